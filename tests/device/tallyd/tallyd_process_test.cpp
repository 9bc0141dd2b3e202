// tallyd as a process on the bus beside the broker, the connection manager
// and the Wi-Fi service, on scaled time.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "device/support/device_test_support.h"
#include "tallyd_fixture.h"

using devtest::Process;

namespace {

// The same address appears without separators here and with colons in the ARP table and the lease
// file; matching the three gives the station its IP address and its name.
const char kStation[] = "    hwaddr: aabbccddeeff\n    sta_in_firmware: yes\n";

// Builds a device root with the files tallyd reads, then runs the real broker and tallyd between
// fake services that record the calls they receive. The root is declared first, so it is destroyed
// last, after the processes that use it.
struct TallydProcess : ::testing::Test {
    devtest::DeviceRoot root;
    std::unique_ptr<Process> broker, cm, wireless, tallyd;
    std::string cmRecord = root / "/cm.calls";
    std::string wirelessRecord = root / "/wireless.calls";

    // Files and shims come first, then the broker, then the services. tallyd is left to start(),
    // since each test picks its own time scale and start date, and one test first takes the
    // connection manager away.
    void SetUp() override
    {
        for (const char* dir : {"/etc/stat/monitor/daily/", "/etc/stat/monitor/idle_daily/",
                                "/etc/stat/monitor/period_daily/", "/etc/stat/client/client_manage/",
                                "/etc/stat/client/client_daily/"})
            root.write(std::string(dir) + ".keep", "");
        root.write("/etc/config/wireless", "config wifi-iface\n\toption device 'radio0'\n\toption ifname 'wlan0'\n");
        // The month plan allows 1000 bytes and the switch-off comes above 100 percent, so a few
        // hundred bytes stay within the plan and 1500 go past it.
        root.write("/etc/config/statistics",
                   "config stat_ctrl\n\toption type 'basic_mon'\n\toption enable '1'\n\toption avl_data '1000'\n\n"
                   "config stat_ctrl\n\toption type 'general'\n\toption warn_percent '50'\n"
                   "\toption dis_enable '1'\n\toption dis_percent '100'\n");
        root.write("/proc/wlan0/sta_info", kStation);
        root.write("/proc/net/arp", "IP address HW type Flags HW address Mask Device\n"
                                    "192.168.1.20 0x1 0x2 aa:bb:cc:dd:ee:ff * br-lan\n");
        root.write("/tmp/dhcp.leases", "1700000000 aa:bb:cc:dd:ee:ff 192.168.1.20 pixel *\n");
        // Starting from zero makes the traffic a test writes later equal to the traffic tallyd
        // should count.
        counters(0, 0);
        // The tools tallyd runs: shims, never the host's own.
        shim("/shims/ifconfig", "echo 'ccinet0   Link encap:UNSPEC'");
        shim("/shims/arping", "exit 1");
        shim("/lib/stat/clients_stat.sh", "exit 0");
        shim("/lib/wifi_ctrl/wifi_auto_off.sh", "exit 0");

        broker = std::make_unique<Process>(std::vector<std::string>{MINIBUSD_PROGRAM});
        std::string sock = root / "/var/run/ubus/ubus.sock";
        // The services connect when they start, so the socket has to be there before them.
        ASSERT_TRUE(devtest::waitFor([&] { return access(sock.c_str(), F_OK) == 0; }));
        cm = std::make_unique<Process>(std::vector<std::string>{FAKE_CM_PROGRAM, "-o", cmRecord});
        wireless = std::make_unique<Process>(std::vector<std::string>{FAKE_WIRELESS_PROGRAM, "-o", wirelessRecord});
        // Generous: on a loaded machine the sanitizer build starts slowly.
        ASSERT_EQ(bus({"-t", "60", "wait_for", "cm", "wireless"}).exitCode, 0);
    }
    void TearDown() override
    {
        // Clients stop before the broker, tallyd first, so that it shuts down with the bus still
        // there. Pointers a test has reset are skipped.
        for (auto* p : {&tallyd, &wireless, &cm, &broker})
            if (*p)
                (*p)->stop();
        // tallyd ends cleanly on SIGTERM: threads joined, nothing leaked.
        if (tallyd) {
            // Sanitizers report leaks when a process exits, so the error text is complete only
            // after the stop above.
            EXPECT_EQ(tallyd->err().find("Sanitizer"), std::string::npos) << tallyd->err();
        }
    }
    void shim(const std::string& devicePath, const std::string& body)
    {
        root.write(devicePath, "#!/bin/sh\n" + body + "\n");
        // The shim is run as a program, so it needs the execute bits.
        chmod((root / devicePath).c_str(), 0755);
    }
    void counters(int64_t rx, int64_t tx)
    {
        root.write("/sys/class/net/ccinet0/statistics/rx_bytes", std::to_string(rx) + "\n");
        root.write("/sys/class/net/ccinet0/statistics/tx_bytes", std::to_string(tx) + "\n");
    }
    // Starts tallyd with `scale` device seconds to each real second, from the given date, and
    // returns once its "statistics" object is on the bus. The shim directory leads PATH so that a
    // bare name such as ifconfig finds the shim; the ubus directory follows for tallyd's own "ubus
    // call".
    void start(double scale, int64_t wallStart)
    {
        std::map<std::string, std::string> env = {
            {"DEVICE_TIME_SCALE", std::to_string(scale)},
            {"DEVICE_WALL_START", std::to_string(wallStart)},
            {"TZ", "UTC"},
            {"PATH", root / "/shims" + ":" + UBUS_BIN_DIR + ":/usr/bin:/bin"},
        };
        tallyd = std::make_unique<Process>(std::vector<std::string>{TALLYD_PROGRAM, "-c"}, env);
        ASSERT_EQ(bus({"-t", "60", "wait_for", "statistics"}).exitCode, 0) << tallyd->err();
    }
    static devtest::Result bus(std::vector<std::string> args)
    {
        args.insert(args.begin(), MINIBUS_PROGRAM);
        // Longer than the 60 seconds given to wait_for, so a wait that fails ends by itself with
        // an exit code instead of being cut off here.
        return devtest::run(args, {}, std::chrono::seconds(90));
    }
    std::string read(const std::string& path) const
    {
        // Takes a full path under the root and cuts the root off again for root.read. A file that
        // is not there yet gives an empty string, so the waiting loops can poll before the first
        // write.
        return access(path.c_str(), F_OK) == 0 ? root.read(path.substr(root.path().size())) : std::string();
    }
};

// One run through settings, client tracking, notification, switch-off and blocking. The steps
// build on each other: the station found first is the one blocked last, and the plan set up in
// SetUp is the one exceeded.
TEST_F(TallydProcess, AnswersOnTheBusTracksClientsAndSwitchesOffOnce)
{
    start(10, tallytest::epoch(2024, 5, 10));
    Process subscriber({MINIBUS_PROGRAM, "-t", "60", "subscribe", "statistics"});

    auto set = bus({"call", "statistics", "stat_set_settings", "{\"general\":{\"warn_percent\":\"80\"}}"});
    EXPECT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(set.out, "{\"statistics\":{\"setting_response\":\"OK\"}}\n");
    EXPECT_NE(root.read("/etc/config/statistics").find("option warn_percent '80'"), std::string::npos);

    // The refresh thread starts after 30 device seconds and finds the station.
    std::string clients;
    // At scale 10 the 30 device seconds pass in 3 real ones; the rest of the limit is for slow
    // machines.
    EXPECT_TRUE(devtest::waitFor(
        [&] {
            clients = bus({"call", "statistics", "get_all_clients_info"}).out;
            return clients.find("\"name\":\"pixel\"") != std::string::npos;
        },
        std::chrono::seconds(30)))
        << clients;
    EXPECT_NE(clients.find("\"mac\":\"AA:BB:CC:DD:EE:FF\",\"type\":\"WIFI\",\"ip\":\"192.168.1.20\""),
              std::string::npos);
    auto notified = [&] { return subscriber.out().find("{\"stat_client_change\":{\"id\":2}}") != std::string::npos; };
    if (!devtest::waitFor(notified, std::chrono::seconds(5))) {
        // The subscriber came after the first change (a loaded machine):
        // the station leaves, and the total changes again.
        root.write("/proc/wlan0/sta_info", "");
    }
    EXPECT_TRUE(devtest::waitFor(notified, std::chrono::seconds(20))) << subscriber.out();

    // Past the month plan: one switch-off through tallyd's own "ubus call".
    counters(1500, 0);
    EXPECT_TRUE(devtest::waitFor([&] { return read(cmRecord).find("disabled") != std::string::npos; },
                                 std::chrono::seconds(20)));
    std::this_thread::sleep_for(std::chrono::seconds(2));  // a few more 10-s cycles
    // The whole record is compared, so a second switch-off during the extra cycles would show as a
    // second line.
    std::string calls = read(cmRecord);
    EXPECT_EQ(calls, "connection_switch {\"connect_switch\":{\"proto\":\"cellular\",\"dial_switch\":\"disabled\"}}\n");
    EXPECT_NE(root.read("/etc/config/statistics").find("option been_disconn '1'"), std::string::npos);

    // Blocking reaches the Wi-Fi service.
    EXPECT_EQ(bus({"call", "statistics", "block_clients", "{\"clients_mac\":\"AA:BB:CC:DD:EE:FF\"}"}).out,
              "{\"clients_info\":{\"setting_response\":\"OK\"}}\n");
    // Waits for the second of the two calls; by then the first is recorded too, and the exact
    // comparison below also proves their order.
    EXPECT_TRUE(devtest::waitFor([&] { return read(wirelessRecord).find("wifi_set_mac_filter") != std::string::npos; }));
    EXPECT_EQ(read(wirelessRecord),
              "wifi_add_mac_filter {\"macfilter\":\"deny\",\"add_maclist_deny\":\"AA:BB:CC:DD:EE:FF\"}\n"
              "wifi_set_mac_filter {\"macfilter\":\"deny\"}\n");
    subscriber.stop();
}

TEST_F(TallydProcess, AStepAfterMidnightOfTheMonthsLastDayGoesToTheNewMonth)
{
    // Two device seconds per real second: the flush at start falls on May 31
    // (tallyd has 10 real seconds to start).
    start(2, tallytest::epoch(2024, 5, 31, 23, 59, 40));
    // The May file shows that tallyd counted in the old month before the date changed; without it
    // the test could pass on a late start alone.
    ASSERT_TRUE(devtest::waitFor([&] {
        return read(root / "/etc/stat/monitor/daily/mon_2024-5").find("option day '31'") != std::string::npos;
    }));
    // From 23:59:40 midnight is 20 device seconds away, 10 real seconds at scale 2. Eleven real
    // seconds are 22 device seconds, so midnight has passed however early the wait above ended.
    std::this_thread::sleep_for(std::chrono::seconds(11));
    counters(200, 100);
    // The file is read right after this call with no further wait, so the 200 + 100 bytes must be
    // in it by the time the call is answered.
    EXPECT_EQ(bus({"call", "statistics", "stat_get_common_data"}).exitCode, 0);
    std::string june = read(root / "/etc/stat/monitor/daily/mon_2024-6");
    EXPECT_NE(june.find("option data '300'"), std::string::npos) << june;
    EXPECT_NE(june.find("option day '1'"), std::string::npos);
}

TEST_F(TallydProcess, TheSubscriptionFollowsTheConnectionManagerWhenItComesBack)
{
    // Started without the connection manager, then with it, then again
    // after it restarted: the notifications reach tallyd each time.
    cm->stop();
    cm.reset();
    start(10, tallytest::epoch(2024, 5, 10));
    for (int round = 0; round < 2; ++round) {
        // The broker lets the stopped manager's objects go before the new one comes.
        ASSERT_TRUE(devtest::waitFor([&] { return bus({"list", "cm.nwactivity"}).exitCode != 0; },
                                     std::chrono::seconds(30)));
        cm = std::make_unique<Process>(std::vector<std::string>{FAKE_CM_PROGRAM, "-o", cmRecord});
        ASSERT_EQ(bus({"-t", "60", "wait_for", "cm.nwactivity"}).exitCode, 0);
        // The bus counts cid from 1 and tallyd's log from 0: in round 1 the message carries cid 2
        // and the log says "cid 1". A different number per round keeps the first round's line from
        // satisfying the second.
        std::string seen = "cid " + std::to_string(round) + ", iptype 1, status 1";
        std::string msg = "{\"connectstatus\":1,\"cid\":" + std::to_string(round + 1) + ",\"iptype\":1}";
        // The message is sent again on every try, because tallyd may subscribe some time after the
        // object appears and would miss a single early one.
        EXPECT_TRUE(devtest::waitFor([&] {
            bus({"call", "cm.nwactivity", "activity", msg});
            return tallyd->err().find(seen) != std::string::npos;
        })) << round;
        cm->stop();
    }
    // Leaves a null pointer, so TearDown does not stop the same process again.
    cm.reset();
}

TEST(TallydStart, NoBrokerOnTheSocketEndsWith255)
{
    devtest::DeviceRoot root;
    // Needs no broker, so it does without the fixture. The error text is compared whole: nothing
    // else may be printed.
    auto r = devtest::run({TALLYD_PROGRAM, "-s", root / "/nosuch.sock", "-c"});
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.err, "Failed to connect to ubus\n");
}

}  // namespace

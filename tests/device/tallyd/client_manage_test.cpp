/*
 * Runs the client scan against files under a test root, a command runner with prepared answers and
 * a clock moved by hand. A test writes what the scan reads (station lists, ARP table, leases, USB
 * state), scans through cycle(), then checks the nodes in the shared client list and the commands
 * recorded. The list, the scan's own state and the daemon configuration outlive a test, so the
 * fixture resets them. Connection times follow from the two seconds cycle() adds after a scan.
 */
#include "device/tallyd/client_manage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "device/platform/keyshelf.h"
#include "device/tallyd/tally_config.h"
#include "device/tallyd/tally_util.h"
#include "tallyd_fixture.h"

namespace {

class Clients : public tallytest::TallyTest {
protected:
    client_list& list = clients();
    void SetUp() override
    {
        TallyTest::SetUp();
        // The scan keeps state outside the list, so emptying the list alone would not give a test
        // a fresh start.
        client_scan_reset();
        list.nodes.clear();
        tally::daemonConfig() = {};
        tally::daemonConfig().wifiIfaces = {"wlan0"};
        // By default a host answers arping with one response; a test for a silent host replaces
        // this answer.
        runner.answer("arping", {0, "ARPING 192.168.1.x\nSent 3 probe(s)\nReceived 1 response(s)\n"});
    }
    void TearDown() override
    {
        list.nodes.clear();
        tally::daemonConfig() = {};
        TallyTest::TearDown();
    }
    // One station block in the form parse_sta_info reads. The MAC is twelve hex digits without
    // colons, and inFirmware = false makes a station that must be ignored.
    static std::string station(const char* mac12, bool inFirmware = true)
    {
        return std::string("    hwaddr: ") + mac12 + "\n    sta_in_firmware: " + (inFirmware ? "yes" : "no") + "\n";
    }
    void arp(const std::vector<std::string>& lines)
    {
        std::string text = "IP address       HW type     Flags       HW address            Mask     Device\n";
        for (const auto& l : lines)
            text += l + "\n";
        root.write("/proc/net/arp", text);
    }
    static std::string arpLine(const std::string& ip, const char* flags, const std::string& mac)
    {
        return ip + "  0x1  " + flags + "  " + mac + "  *  br-lan";
    }
    // Scans first and moves the clock afterwards. The scan that finds a client connected therefore
    // counts 0 seconds, and the n-th scan in a row counts 2 * (n - 1).
    int cycle()
    {
        int total = update_clients_info_period_cb();
        clock->advance(2 * device::kNsPerSec);
        return total;
    }
    // Takes valid MAC text in either case. Tests keep the returned pointer over later scans, so a
    // node must stay in place while it is listed.
    const client_node* node(const char* mac)
    {
        uint8_t b[6];
        tally::macFromText(mac, b);
        return find_client(list, b);
    }
    int arpings() const
    {
        int n = 0;
        for (const auto& r : runner.runs())
            n += !r.empty() && r[0] == "arping";
        return n;
    }
};

TEST_F(Clients, AStationIsConnectedOnlyWhileItsAddressIsFound)
{
    root.write("/proc/wlan0/sta_info", station("aabbccddeeff"));
    root.write("/tmp/dhcp.leases", "1700000000 aa:bb:cc:dd:ee:ff 192.168.1.20 phone *\n");
    // With a lease but no ARP entry, the first scan still adds the station as connected; the
    // second finds no address again and marks it disconnected.
    arp({});
    EXPECT_EQ(cycle(), 1);
    const client_node* n = node("AA:BB:CC:DD:EE:FF");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->status, CLIENT_CONN);
    EXPECT_EQ(n->type, CLIENT_WIFI);
    EXPECT_STREQ(n->name, "phone");
    cycle();
    EXPECT_EQ(n->status, CLIENT_DISCONN);

    arp({arpLine("192.168.1.20", "0x2", "aa:bb:cc:dd:ee:ff")});
    cycle();
    EXPECT_EQ(n->status, CLIENT_CONN);
    EXPECT_EQ(tally::ipToText(n->ip), "192.168.1.20");
    EXPECT_EQ(n->cur_conn_time, 0);
    for (int i = 0; i < 3; ++i)
        cycle();
    // Three scans after the one that reconnected it: 3 * 2 = 6 seconds.
    EXPECT_EQ(n->cur_conn_time, 6);
    EXPECT_EQ(arpings(), 0);  // a station's address needs no arping
    // The Wi-Fi switch-off time-out is reset while stations are there.
    EXPECT_EQ(runner.runs().front(), (std::vector<std::string>{"/lib/wifi_ctrl/wifi_auto_off.sh", "reset_timeout_time"}));

    // Away for 90 seconds: the gap adds nothing.
    root.write("/proc/wlan0/sta_info", "");
    arp({});
    cycle();
    EXPECT_EQ(n->status, CLIENT_DISCONN);
    clock->advance(90 * device::kNsPerSec);
    root.write("/proc/wlan0/sta_info", station("aabbccddeeff"));
    arp({arpLine("192.168.1.20", "0x2", "aa:bb:cc:dd:ee:ff")});
    cycle();
    cycle();
    // The scan that sees the station return starts the current time at 0 and the next adds 2. The
    // total keeps the earlier 6 seconds: 6 + 2 = 8.
    EXPECT_EQ(n->cur_conn_time, 2);
    EXPECT_EQ(n->total_conn_time, 8);
}

TEST_F(Clients, WiredHostsAnswerArpingAtMostFourAndTheUsbHostIsNoneOfThem)
{
    tally::daemonConfig().wifiIfaces.clear();
    root.write("/sys/class/android_usb/android0/state", "CONFIGURED\n");
    root.write("/sys/class/android_usb/android0/hostEthaddr", "ethaddr=02:00:00:00:00:99\n");
    // The first entry is the USB host, which must not use up one of the four LAN places. The other
    // two must be dropped before any arping, one for flags 0x6 and one for its all-zero MAC.
    std::vector<std::string> lines = {arpLine("192.168.1.99", "0x2", "02:00:00:00:00:99"),
                                      arpLine("192.168.1.50", "0x6", "02:00:00:00:00:50"),
                                      arpLine("192.168.1.60", "0x2", "00:00:00:00:00:00")};
    for (int i = 1; i <= 5; ++i)
        lines.push_back(arpLine("192.168.1." + std::to_string(i), "0x2", "02:00:00:00:00:0" + std::to_string(i)));
    arp(lines);
    EXPECT_EQ(cycle(), 5);  // the USB host and four LAN hosts
    const client_node* usb = node("02:00:00:00:00:99");
    ASSERT_NE(usb, nullptr);
    EXPECT_EQ(usb->type, CLIENT_USB);
    EXPECT_EQ(tally::ipToText(usb->ip), "192.168.1.99");
    for (int i = 1; i <= 4; ++i) {
        const client_node* n = node(("02:00:00:00:00:0" + std::to_string(i)).c_str());
        ASSERT_NE(n, nullptr) << i;
        EXPECT_EQ(n->type, CLIENT_LAN);
    }
    // Host 5 is as valid as hosts 1 to 4 but comes after the limit is reached.
    EXPECT_EQ(node("02:00:00:00:00:05"), nullptr);
    EXPECT_EQ(node("02:00:00:00:00:50"), nullptr);
    EXPECT_EQ(list.nodes.size(), 5u);
    auto runs = runner.runs();
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs[0], (std::vector<std::string>{"arping", "-I", "br-lan", "192.168.1.1", "-c", "3", "-w", "2"}));
    EXPECT_EQ(arpings(), 4);

    // Hosts that answered are not asked again in the next cycles.
    cycle();
    // Host 5 is still in the table, so the unchanged count also shows that the four known hosts
    // keep their places.
    EXPECT_EQ(arpings(), 4);
    EXPECT_EQ(node("02:00:00:00:00:01")->status, CLIENT_CONN);
    // A host that does not answer is no client.
    runner.answer("arping", {1, "Sent 3 probe(s)\nReceived 0 response(s)\n"});
    arp({arpLine("192.168.1.77", "0x2", "02:00:00:00:00:77")});
    cycle();
    EXPECT_EQ(node("02:00:00:00:00:77"), nullptr);
}

TEST_F(Clients, StationListsAndInterfaceTypes)
{
    std::vector<client_scan_entry> st;
    // Three blocks give one entry: the second station is not in the firmware and the third has zz
    // where hex digits belong. The type passed in is copied to the entry.
    parse_sta_info(station("aabbccddeeff") + station("001122334455", false) + station("0011223344zz"), 3, st);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].mac, "aa:bb:cc:dd:ee:ff");
    EXPECT_EQ(st[0].type, 3);

    // wlan0 gives 2 and wlan1 gives 6; a va suffix adds 1 plus its number, 3 at most. So wlan0-va1
    // is 2 + 1 + 1 = 4, and wlan0-va7 stops at 5. A suffix without a number, as in vxa, counts
    // like va0.
    struct Case {
        const char* name;
        int type;
    } cases[] = {{"wlan0", 2}, {"wlan1", 6}, {"wlan0-va0", 3}, {"wlan0-va1", 4}, {"wlan0-va2", 5},
                 {"wlan0-va7", 5}, {"wlan1-va0", 7}, {"wlan1-va2", 9}, {"wlan0-vxa", 3}};
    for (const Case& c : cases)
        EXPECT_EQ(client_type_of_iface(c.name), c.type) << c.name;
    EXPECT_STREQ(client_type_text(9), "5G_WIFI-SSID-3");
    EXPECT_STREQ(client_type_text(12), "WIFI");

    std::string many;
    for (int i = 0; i < 70; ++i) {
        char mac[13];
        // The last two digits keep all 70 MACs distinct, so the limit cuts the list and not a
        // check for duplicates.
        snprintf(mac, sizeof mac, "0000000000%02x", i);
        many += station(mac);
    }
    st.clear();
    parse_sta_info(many, 2, st);
    EXPECT_EQ(st.size(), kMaxStations);
}

TEST_F(Clients, LeaseTimeAndItsRemainder)
{
    struct Case {
        const char* text;
        int64_t seconds;
    } cases[] = {{"config dhcp 'lan'\n\toption interface 'lan'\n\toption leasetime '12h'\n", 43200},
                 {"config dhcp 'lan'\n\toption interface 'lan'\n\toption leasetime '30m'\n", 1800},
                 {"config dhcp 'lan'\n\toption interface 'lan'\n\toption leasetime '1d'\n", 1},
                 {"config dhcp 'lan'\n\toption interface 'wan'\n\toption leasetime '12h'\n", 0},
                 {"config dhcp 'lan'\n\toption interface 'lan'\n", 0}};
    for (const Case& c : cases) {
        root.write("/etc/config/dhcp", c.text);
        EXPECT_EQ(stat_dhcp_get_info_cb(), c.seconds) << c.text;
    }
    // stat_dhcp_get_info_cb last returned 0 and is not called after this write, so the scan itself
    // must pick up the 5 seconds.
    root.write("/etc/config/dhcp", "config dhcp 'lan'\n\toption interface 'lan'\n\toption leasetime '5'\n");
    root.write("/proc/wlan0/sta_info", station("aabbccddeeff"));
    arp({arpLine("192.168.1.20", "0x2", "aa:bb:cc:dd:ee:ff")});
    cycle();
    cycle();
    const client_node* n = node("AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(n->lease_remain_time, 3);  // 5 - 2
    cycle();
    cycle();
    EXPECT_EQ(n->lease_remain_time, 4);  // 5 - 6 % 5
    EXPECT_EQ(nx_get_hostname_by_dhcpFile("aa:bb:cc:dd:ee:ff"), "unknow");
}

TEST_F(Clients, BridgeModeCombinesTheDataPathWithTheLongestClient)
{
    const std::string combine = "/sys/kernel/mpipe/devices/ccinet0/combineif";
    root.write(combine, "eth0\n");
    tally::daemonConfig().bridgeMode = 1;
    tally::daemonConfig().wifiIfaces.clear();
    property_set("DEVICE_LAN_SWITCH", "1");
    arp({});
    cycle();
    EXPECT_EQ(root.read(combine), "eth0.2\n");
    struct stat before {};
    ::stat((root / combine).c_str(), &before);
    // An unchanged target must not be written again, which the file's modification time shows.
    cycle();
    struct stat after {};
    ::stat((root / combine).c_str(), &after);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

    tally::daemonConfig().wifiIfaces = {"wlan1"};
    root.write("/proc/wlan1/sta_info", station("aabbccddeeff"));
    arp({arpLine("192.168.1.20", "0x2", "aa:bb:cc:dd:ee:ff")});
    // After two scans the station has been connected for 2 seconds, and its interface replaces
    // eth0.2.
    cycle();
    cycle();
    EXPECT_EQ(root.read(combine), "wlan1\n");
    EXPECT_EQ(setcombineif(std::string(65, 'x').c_str()), -1);
}

}  // namespace

/*
 * Calls the statistics object's bus methods with JSON text and compares the reply text, along with
 * the files, monitor fields and commands a call leaves behind. Requests go through call(); the
 * object then works on the shared monitor and the shared client list, which tests also fill or
 * read directly. Accounting tests set interface counters, move the clock and run accountingCycle,
 * where rates are worked out and the data limit is enforced. Object, service and client list are
 * reset between tests because they outlive the fixture.
 */
#include "device/tallyd/stat_object.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "device/platform/bus_test.h"
#include "device/tallyd/client_manage.h"
#include "device/tallyd/stat_files.h"
#include "device/tallyd/tally_util.h"
#include "device/tallyd/tallyd_service.h"
#include "device/tallyd/traffic_monitor.h"
#include "tallyd_fixture.h"

namespace {

// A limit of 1000 with a warning at 50 percent. The dis_ options are left out on purpose: the
// settings reply must still list them as 0.
const char kSettings[] =
    "config stat_ctrl\n\toption type 'basic_mon'\n\toption enable '1'\n\toption avl_data '1000'\n"
    "\toption payday '1'\n\n"
    "config stat_ctrl\n\toption type 'general'\n\toption warn_enable '1'\n\toption warn_percent '50'\n";

class StatObject : public tallytest::TallyTest {
protected:
    void SetUp() override
    {
        TallyTest::SetUp();
        clients().nodes.clear();
        tally::statObjectReset();
    }
    void TearDown() override
    {
        tally::statObjectReset();
        tally::serviceReset();
        clients().nodes.clear();
        TallyTest::TearDown();
    }
    // Returns the reply without its trailing newlines, or an empty string if there is none. The
    // reply belongs to the caller and is freed after copying. The return code must be 0 even for
    // refused requests, because a refusal shows only in the reply's text.
    std::string call(const char* method, const char* json = nullptr)
    {
        char* reply = nullptr;
        int rc = bus_test_call(tally::statisticsObject(), method, json, &reply);
        EXPECT_EQ(rc, 0) << method;
        std::string out = reply ? reply : "";
        std::free(reply);
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    client_node& addClient(const char* mac, const char* ip, int status, int type = CLIENT_WIFI)
    {
        client_node n;
        tally::macFromText(mac, n.mac);
        tally::ipFromText(ip, n.ip);
        n.status = status;
        n.type = type;
        clients().nodes.push_back(n);
        return clients().nodes.back();
    }
};

TEST_F(StatObject, SettingsAreReadAndWrittenByTheirKeys)
{
    EXPECT_EQ(call("stat_get_settings"), "{\"statistics\":{}}");
    // The first call ran without a settings file; the reset lets the next one start from the file
    // written now.
    tally::statObjectReset();
    config(kSettings);
    EXPECT_EQ(call("stat_get_settings"),
              "{\"statistics\":{\"basic_mon\":{\"enable\":\"1\",\"avl_data\":\"1000\",\"payday\":\"1\"},"
              "\"general\":{\"warn_enable\":\"1\",\"warn_percent\":\"50\",\"dis_enable\":\"0\",\"dis_percent\":\"0\"}}}");

    EXPECT_EQ(call("stat_set_settings", "{\"general\":{\"warn_percent\":\"80\"}}"),
              "{\"statistics\":{\"setting_response\":\"OK\"}}");
    std::string text = file("/etc/config/statistics");
    EXPECT_NE(text.find("option warn_percent '80'"), std::string::npos);
    // Changing one key must leave the other options of its section as they were.
    EXPECT_NE(text.find("option warn_enable '1'"), std::string::npos);
    EXPECT_EQ(stat_monitor()->warn.warn_percent, 80);

    // "payday" is no key of the basic table here: nothing changes, still OK.
    EXPECT_EQ(call("stat_set_settings", "{\"basic_mon\":{\"payday\":\"9\"}}"),
              "{\"statistics\":{\"setting_response\":\"OK\"}}");
    EXPECT_NE(file("/etc/config/statistics").find("option payday '1'"), std::string::npos);

    EXPECT_EQ(call("stat_set_settings", "{\"adjust_value\":\"1\"}"), "{\"statistics\":{\"setting_response\":\"ERROR\"}}");
    // The text was taken before the pay day request, so this covers both calls: neither the
    // ignored key nor the refused request changed a byte.
    EXPECT_EQ(file("/etc/config/statistics"), text);

    // The pay day has its own method, which updates the file and the monitor together; without the
    // key it answers ERROR.
    EXPECT_EQ(call("stat_adjust_payday", "{\"payday\":\"15\"}"), "{\"statistics\":{\"setting_response\":\"OK\"}}");
    EXPECT_NE(file("/etc/config/statistics").find("option payday '15'"), std::string::npos);
    EXPECT_EQ(stat_monitor()->data_month.payday, 15);
    EXPECT_EQ(call("stat_adjust_payday", "{}"), "{\"statistics\":{\"setting_response\":\"ERROR\"}}");
}

TEST_F(StatObject, AdjustedUseIsReportedAndSurvivesAReload)
{
    config(kSettings);
    // The settings file must exist before this call, which prepares the monitor for the
    // adjustment.
    stat_monitor_init(stat_monitor());
    EXPECT_EQ(call("stat_adjust_used_mon", "{\"adjust_value\":\"500\"}"),
              "{\"statistics\":{\"setting_response\":\"OK\"}}");
    const char* expected =
        "{\"statistics\":{\"basic_mon_used\":\"500\",\"idle_used\":\"0\",\"period_used\":\"0\","
        "\"total_mon_used\":\"500\",\"warning\":\"0\"}}";
    EXPECT_EQ(call("stat_get_cur_value"), expected);
    // Setting the time loads the history again. The same reply afterwards shows that the 500 came
    // back from the files and was neither lost nor added twice.
    EXPECT_EQ(call("time_settings"), "{\"statistics\":{\"setting_response\":\"OK\"}}");
    EXPECT_EQ(call("stat_get_cur_value"), expected);
    EXPECT_EQ(call("stat_adjust_used_idle", "{}"), "{\"statistics\":{\"setting_response\":\"ERROR\"}}");
}

TEST_F(StatObject, ANewDateReadsTheClientsMonthAndThreeDaysAgain)
{
    client_node& c = addClient("AA:BB:CC:DD:EE:01", "192.168.1.10", CLIENT_CONN);
    c.unsaved_rx = 40;
    call("get_all_clients_info");  // stores today's (May 10) use
    // Storing the 40 bytes does not touch the month's sum in memory; that is read from the files
    // when time_settings comes in.
    EXPECT_EQ(c.mon_rx, 0);
    EXPECT_EQ(call("time_settings"), "{\"statistics\":{\"setting_response\":\"OK\"}}");
    EXPECT_EQ(c.mon_rx, 40);
    EXPECT_EQ(c.last3_rx, 40);
    // On 20 June, 10 May lies outside both the current month and the last three days, so both sums
    // must fall back to 0 instead of keeping 40.
    startAt(tallytest::epoch(2024, 6, 20));
    call("time_settings");
    EXPECT_EQ(c.mon_rx, 0);
    EXPECT_EQ(c.last3_rx, 0);
}

TEST_F(StatObject, ConnectionSlots)
{
    // ccinet62 holds the IPv6 counters for slot 2. ccinet5 is there so that the sum over all slots
    // differs from slot 2 alone.
    counters("ccinet2", 100, 20);
    counters("ccinet62", 7, 3);
    counters("ccinet5", 1, 1);
    // Slot 255 asks for the sum: 100 + 1 = 101 received and 20 + 1 = 21 sent. Slot 16 is still
    // valid and reads as zeros without an interface, while 17 and -1 are refused. The slot must be
    // a JSON number, so the string "2" fails like a missing argument.
    struct Case {
        const char* json;
        const char* reply;
    } cases[] = {
        {"{\"ccinet_cid\":2}",
         "{\"wstat\":{\"rx_bytes\":\"100\",\"tx_bytes\":\"20\",\"error_bytes\":\"0\",\"v6_rx_bytes\":\"7\","
         "\"v6_tx_bytes\":\"3\",\"v6_error_bytes\":\"0\",\"status\":\"OK\"}}"},
        {"{\"ccinet_cid\":255}",
         "{\"wstat\":{\"rx_bytes\":\"101\",\"tx_bytes\":\"21\",\"error_bytes\":\"0\",\"v6_rx_bytes\":\"7\","
         "\"v6_tx_bytes\":\"3\",\"v6_error_bytes\":\"0\",\"status\":\"OK\"}}"},
        {"{\"ccinet_cid\":16}",
         "{\"wstat\":{\"rx_bytes\":\"0\",\"tx_bytes\":\"0\",\"error_bytes\":\"0\",\"v6_rx_bytes\":\"0\","
         "\"v6_tx_bytes\":\"0\",\"v6_error_bytes\":\"0\",\"status\":\"OK\"}}"},
        {"{\"ccinet_cid\":17}", "{\"wstat\":{\"status\":\"ERROR\"}}"},
        {"{\"ccinet_cid\":-1}", "{\"wstat\":{\"status\":\"ERROR\"}}"},
        {"{\"ccinet_cid\":\"2\"}", "{\"wstat\":{\"status\":\"ERROR\"}}"},
        {nullptr, "{\"wstat\":{\"status\":\"ERROR\"}}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call("stat_get_ccinet_data", c.json), c.reply) << (c.json ? c.json : "none");
}

TEST_F(StatObject, ClientListings)
{
    // One client for each case the listings treat differently: connected, disconnected, blocked,
    // and connected without an address.
    addClient("AA:BB:CC:DD:EE:01", "192.168.1.10", CLIENT_CONN, 3);
    addClient("AA:BB:CC:DD:EE:02", "192.168.1.11", CLIENT_DISCONN);
    addClient("AA:BB:CC:DD:EE:03", "192.168.1.12", CLIENT_BLOCK, 1);
    addClient("AA:BB:CC:DD:EE:04", "0.0.0.0", CLIENT_CONN);
    std::string tr = call("get_tr069_clients_info");
    EXPECT_NE(tr.find("\"client1\":{\"mac\":\"AA:BB:CC:DD:EE:01\",\"type\":\"WIFI-SSID-1\",\"ip\":\"192.168.1.10\""),
              std::string::npos);
    // Numbers are given out while listing, so the blocked client becomes client2 although it is
    // third in the list. The disconnected client and the one without an address are left out and
    // use no number.
    EXPECT_NE(tr.find("\"client2\":{\"mac\":\"AA:BB:CC:DD:EE:03\",\"type\":\"LAN\""), std::string::npos);
    EXPECT_EQ(tr.find("client3"), std::string::npos);
    std::string conn = call("get_conn_clients_info");
    EXPECT_NE(conn.find("AA:BB:CC:DD:EE:03"), std::string::npos);  // blocked, still there
    EXPECT_EQ(conn.find("AA:BB:CC:DD:EE:02"), std::string::npos);
    std::string all = call("get_all_clients_info");
    EXPECT_NE(all.find("\"status\":\"block\""), std::string::npos);
    EXPECT_NE(all.find("\"status\":\"dis_conn\""), std::string::npos);
    // The client without an address, missing from the first listing, is still stored in the file.
    EXPECT_NE(file("/etc/stat/client/client_manage/conn_info").find("AA:BB:CC:DD:EE:04"), std::string::npos);

    // Only the two clients with status CLIENT_CONN count. The blocked LAN client is left out, so
    // the LAN number is 0 although the connected listing shows that client.
    EXPECT_EQ(call("get_active_clients_num"),
              "{\"clients_info\":{\"active_clients_num\":\"2\",\"active_lan_clients_num\":\"0\","
              "\"active_usb_clients_num\":\"0\",\"wifi_total_num\":\"2\",\"active_wifi_ssid1_num\":\"1\","
              "\"active_wifi_ssid2_num\":\"1\",\"active_wifi_ssid3_num\":\"0\",\"active_wifi_ssid4_num\":\"0\","
              "\"active_24g_wifi_clients_num\":\"2\",\"active_wifi_5g_ssid1_num\":\"0\","
              "\"active_wifi_5g_ssid2_num\":\"0\",\"active_wifi_5g_ssid3_num\":\"0\","
              "\"active_wifi_5g_ssid4_num\":\"0\",\"active_5g_wifi_clients_num\":\"0\"}}");

    // The MAC list may mix upper and lower case, have a space after a comma and end in a comma. A
    // client that is not connected can be blocked too.
    EXPECT_EQ(call("block_clients", "{\"clients_mac\":\"aa:bb:cc:dd:ee:01, AA:BB:CC:DD:EE:02,\"}"),
              "{\"clients_info\":{\"setting_response\":\"OK\"}}");
    EXPECT_EQ(clients().nodes.front().status, CLIENT_BLOCK);
    EXPECT_EQ(std::next(clients().nodes.begin())->status, CLIENT_BLOCK);
    EXPECT_EQ(call("unblock_clients", "{\"clients_mac\":\"AA:BB:CC:DD:EE:01\"}"),
              "{\"clients_info\":{\"setting_response\":\"OK\"}}");
    // Unblocking gives the disconnected state, not the connected one, even though this client was
    // connected before it was blocked.
    EXPECT_EQ(clients().nodes.front().status, CLIENT_DISCONN);
    EXPECT_EQ(call("block_clients", "{}"), "{\"clients_info\":{\"setting_response\":\"ERROR\"}}");
}

TEST_F(StatObject, FixedRepliesAndClearing)
{
    EXPECT_EQ(call("get_wifi_status"), "{\"statistics\":{\"wifi_status\":\"off\"}}");
    EXPECT_EQ(call("get_lan_status"), "{\"statistics\":{\"port1\":0,\"port2\":0,\"port3\":0,\"port4\":0,\"port5\":0}}");
    stat_monitor()->max_up_rate = 9;
    EXPECT_EQ(call("stat_clean_max_rate"), "{\"statistics\":{\"setting_response\":\"OK\"}}");
    EXPECT_EQ(stat_monitor()->max_up_rate, 0);
    addClient("AA:BB:CC:DD:EE:02", "192.168.1.11", CLIENT_DISCONN);
    EXPECT_EQ(call("clear_history_clients_info"), "{\"statistics\":{\"setting_response\":\"OK\"}}");
    EXPECT_TRUE(clients().nodes.empty());
}

TEST_F(StatObject, AccountingCycleRatesAndMaxima)
{
    counters("ccinet0", 0, 0);
    stat_monitor_init(stat_monitor());
    // Marks the connection as up; the cycles below need it for their rates.
    update_iface_status(0, 0, 1);
    monitor* m = stat_monitor();
    // The first cycle only sets the reference point for counters and time. Ten seconds later the
    // rates are 1000 / 10 = 100 down and 500 / 10 = 50 up.
    tally::accountingCycle();
    clock->advance(10 * device::kNsPerSec);
    counters("ccinet0", 1000, 500);
    tally::accountingCycle();
    EXPECT_FLOAT_EQ(m->down_rate, 100.0f);
    EXPECT_FLOAT_EQ(m->up_rate, 50.0f);
    EXPECT_FLOAT_EQ(m->max_down_rate, 100.0f);
    // No time passed: the rates and references stay.
    counters("ccinet0", 5000, 500);
    tally::accountingCycle();
    EXPECT_FLOAT_EQ(m->down_rate, 100.0f);
    // A maximum is never below its average.
    m->avg_up_rate = 5;
    m->max_up_rate = 3;
    clock->advance(10 * device::kNsPerSec);
    tally::accountingCycle();
    // The sent counter still stands at 500, so the current rate is 0. The maximum rises from 3 to
    // 5 because of the average, not because of traffic.
    EXPECT_FLOAT_EQ(m->up_rate, 0.0f);
    EXPECT_FLOAT_EQ(m->max_up_rate, 5.0f);
}

TEST_F(StatObject, TheDisconnectStepSavesBeforeTheLinksGoDown)
{
    config("config stat_ctrl\n\toption type 'basic_mon'\n\toption enable '1'\n\toption avl_data '1000'\n\n"
           "config stat_ctrl\n\toption type 'general'\n\toption dis_enable '1'\n\toption dis_percent '100'\n");
    counters("ccinet0", 0, 0);
    stat_monitor_init(stat_monitor());
    update_iface_status(0, 0, 1);
    // 1500 bytes against a limit of 1000 with dis_percent 100 is past the switch-off point.
    counters("ccinet0", 1500, 0);
    tally::accountingCycle();
    EXPECT_EQ(get_all_ifaces_down(), 1);
    EXPECT_EQ(runner.countRuns("dial_switch\":\"disabled\""), 1);
    // The use that caused the switch-off must already be in the day's file; otherwise a later load
    // would start below the limit again.
    EXPECT_EQ(get_data_from_uci_file("/etc/stat/monitor/daily/mon_2024-5"), 1500);
    tally::accountingCycle();
    // A second cycle over the limit must not send the command again.
    EXPECT_EQ(runner.countRuns("dial_switch"), 1);

    // A higher limit brings the connection back.
    EXPECT_EQ(call("stat_set_settings", "{\"basic_mon\":{\"avl_data\":\"5000\"}}"),
              "{\"statistics\":{\"setting_response\":\"OK\"}}");
    // The use of 1500 is now below 5000, so the settings call itself switches the connection on,
    // without waiting for an accounting cycle.
    EXPECT_EQ(runner.countRuns("dial_switch\":\"cellular\""), 1);
    const std::vector<std::string> switchOn = {
        "ubus", "call", "cm", "connection_switch",
        "{\"connect_switch\":{\"proto\":\"cellular\",\"dial_switch\":\"cellular\"}}"};
    const auto runs = runner.runs();
    EXPECT_EQ(std::count(runs.begin(), runs.end(), switchOn), 1);
    // The command has to be run as a list of arguments, so its JSON needs no shell quoting.
    EXPECT_TRUE(runner.shellLines().empty());
    EXPECT_EQ(get_all_ifaces_down(), 0);
}

TEST_F(StatObject, ASettingsChangeSwitchesOnOnlyWhatTallydSwitchedOff)
{
    // The link is down for another reason: a new setting leaves it so.
    config(kSettings);
    stat_monitor_init(stat_monitor());
    // No interface was reported up, so this flag is 1 here just as after a switch-off by tallyd.
    // The flag alone therefore cannot decide whether to switch on.
    ASSERT_EQ(get_all_ifaces_down(), 1);
    EXPECT_EQ(call("stat_set_settings", "{\"basic_mon\":{\"avl_data\":\"5000\"}}"),
              "{\"statistics\":{\"setting_response\":\"OK\"}}");
    EXPECT_EQ(runner.countRuns("dial_switch"), 0);
}

}  // namespace

namespace {

// Every regular file under a folder with its change time.
std::map<std::string, int64_t> changeTimes(const std::string& dir)
{
    std::map<std::string, int64_t> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file())
            continue;
        struct stat st {};
        ::stat(e.path().c_str(), &st);
        // The inode number is mixed in so that a file replaced by another counts as changed even
        // when both carry the same time. The time is the file system's own and does not follow the
        // test clock.
        out[e.path().string()] = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec + static_cast<int64_t>(st.st_ino);
    }
    return out;
}

TEST_F(StatObject, PollingWithoutTrafficLeavesTheFilesAlone)
{
    config(kSettings);
    counters("ccinet0", 100, 100);
    stat_monitor_init(stat_monitor());
    update_iface_status(0, 0, 1);
    addClient("AA:BB:CC:DD:EE:01", "192.168.1.10", CLIENT_CONN);
    const char* polled[] = {"stat_get_common_data", "stat_get_cur_value", "stat_get_connect_time",
                            "get_all_clients_info", "stat_get_settings"};
    // The first round may create or update files, so the snapshot is taken after it.
    for (const char* method : polled)
        call(method);
    auto before = changeTimes(root / "/etc");
    for (int round = 0; round < 3; ++round) {
        // Time moves on while the link is up and a client is connected, but the counters stay at
        // 100. Passing time alone must not make a polled method write.
        clock->advance(5 * device::kNsPerSec);
        for (const char* method : polled)
            call(method);
    }
    EXPECT_EQ(changeTimes(root / "/etc"), before);
}

}  // namespace

/*
 * Tests the client list's files mostly by round trip: nodes go into a list, the writers save them,
 * and the tests inspect the text or load it back. The window tests first write a known amount for
 * each day across month and year ends, then set the clock and compare the loaded sums with daySum,
 * which adds up the same days without the files. The remaining tests work on the list in memory:
 * blocking by address, clearing history and trimming to the size limit.
 */
#include "device/tallyd/client_files.h"

#include <gtest/gtest.h>

#include <chrono>

#include "device/tallyd/tally_util.h"
#include "device/tallyd/traffic_monitor.h"
#include "tallyd_fixture.h"

namespace {

using namespace std::chrono;

class ClientFiles : public tallytest::TallyTest {
protected:
    client_list list;
    // Tests keep the returned reference while they add further nodes, so the list must not move
    // its nodes as it grows.
    client_node& add(const char* mac, int status = CLIENT_CONN, int type = CLIENT_WIFI)
    {
        client_node n;
        tally::macFromText(mac, n.mac);
        n.status = status;
        n.type = type;
        list.nodes.push_back(n);
        return list.nodes.back();
    }
    void at(year_month_day d)
    {
        // One hour past midnight UTC on the given day.
        startAt(sys_days{d}.time_since_epoch().count() * 86400LL + 3600);
    }
    // rx = the day's number, tx = the month's number, for one client, for
    // every day from `from` to `to`, written through the writer.
    void fill(const char* mac, sys_days from, sys_days to)
    {
        client_list one;
        client_node n;
        tally::macFromText(mac, n.mac);
        n.type = CLIENT_WIFI;
        one.nodes.push_back(n);
        // Stepping in sys_days gets month lengths and leap days right: the day after 2024-02-28 is
        // 02-29.
        for (sys_days d = from; d <= to; d += days{1}) {
            year_month_day ymd{d};
            int y = static_cast<int>(ymd.year());
            int m = static_cast<int>(static_cast<unsigned>(ymd.month()));
            int day = static_cast<int>(static_cast<unsigned>(ymd.day()));
            // Set anew on each pass because a save resets the unsaved counters.
            one.nodes.front().unsaved_rx = day;
            one.nodes.front().unsaved_tx = 1;
            ASSERT_EQ(save_client_data_into_uci_file(tally::clientDailyFile(y, m).c_str(), one, day), 0);
        }
    }
    // Both ends count: 2024-02-29 to 2024-03-02 gives 29 + 1 + 2 = 32.
    static int64_t daySum(sys_days from, sys_days to)
    {
        int64_t s = 0;
        for (sys_days d = from; d <= to; d += days{1})
            s += static_cast<unsigned>(year_month_day{d}.day());
        return s;
    }
};

TEST_F(ClientFiles, ClientsMacTexts)
{
    // Commas, spaces and tabs separate entries, and empty ones vanish. An entry with extra
    // characters is dropped whole rather than cut to 17, without affecting the valid one after it.
    struct Case {
        const char* text;
        std::vector<std::string> macs;
    } cases[] = {
        {"AA:BB:CC:DD:EE:01, AA:BB:CC:DD:EE:02", {"AA:BB:CC:DD:EE:01", "AA:BB:CC:DD:EE:02"}},
        {"\t,AA:BB:CC:DD:EE:01,", {"AA:BB:CC:DD:EE:01"}},
        {"AA:BB:CC:DD:EE:01x", {}},
        {"AA:BB:CC:DD:EE:01-too-long,AA:BB:CC:DD:EE:02", {"AA:BB:CC:DD:EE:02"}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_clients_mac(c.text), c.macs) << c.text;

    client_node& a = add("AA:BB:CC:DD:EE:01");
    // Lower-case text must match the stored address. Unblocking leads to disconnected, not back to
    // the connected state the node began with.
    set_clients_block_status(list, "aa:bb:cc:dd:ee:01");
    EXPECT_EQ(a.status, CLIENT_BLOCK);
    clear_clients_block_status(list, "AA:BB:CC:DD:EE:01");
    EXPECT_EQ(a.status, CLIENT_DISCONN);
    // Nothing is expected of the list here; the call only has to return with a null text.
    set_clients_block_status(list, nullptr);
}

TEST_F(ClientFiles, TheConnectionFileRebuildsTheList)
{
    client_node& a = add("AA:BB:CC:DD:EE:01", CLIENT_BLOCK, 7);
    a.total_conn_time = 300;
    a.total_rx = 1000;
    a.last_conn_time = 1700000000;
    snprintf(a.name, sizeof a.name, "laptop");
    add("02:00:00:00:00:99", CLIENT_CONN, CLIENT_USB);
    add("AA:BB:CC:DD:EE:02", CLIENT_CONN, 1);
    ASSERT_EQ(save_client_conn_time_into_uci_file(CLIENT_CONN_FILE, list), 0);
    // A second save must reuse the sections; duplicates would show in the size check after
    // loading.
    ASSERT_EQ(save_client_conn_time_into_uci_file(CLIENT_CONN_FILE, list), 0);  // same sections again
    std::string text = file(CLIENT_CONN_FILE);
    EXPECT_EQ(text.find("02:00:00:00:00:99"), std::string::npos);  // never the USB host
    EXPECT_NE(text.find("option block '1'"), std::string::npos);

    client_list loaded;
    load_client_conn_time(loaded);
    // Three nodes were saved, but the USB host is left out of the file.
    ASSERT_EQ(loaded.nodes.size(), 2u);
    const client_node& b = loaded.nodes.front();
    EXPECT_EQ(tally::macToText(b.mac), "AA:BB:CC:DD:EE:01");
    EXPECT_EQ(b.status, CLIENT_BLOCK);
    EXPECT_EQ(b.type, 7);
    EXPECT_STREQ(b.name, "laptop");
    EXPECT_EQ(b.total_conn_time, 300);
    EXPECT_EQ(b.total_rx, 1000);
    EXPECT_EQ(b.last_conn_time, 1700000000u);
    // This client was saved as connected; loading brings it back as disconnected, while a block
    // survives the reload.
    EXPECT_EQ(loaded.nodes.back().status, CLIENT_DISCONN);

    // Unblocked, the option goes.
    a.status = CLIENT_DISCONN;
    save_client_conn_time_into_uci_file(CLIENT_CONN_FILE, list);
    EXPECT_EQ(file(CLIENT_CONN_FILE).find("block"), std::string::npos);
}

TEST_F(ClientFiles, TheSameDayAddsToItsSection)
{
    client_node& a = add("AA:BB:CC:DD:EE:01");
    a.unsaved_rx = 10;
    a.unsaved_tx = 5;
    std::string path = tally::clientDailyFile(2024, 5);
    save_client_data_into_uci_file(path.c_str(), list, 10);
    // The save must zero the counter, or the next one would add the same bytes again. Here 10 and
    // then 7 make the 17 expected below.
    EXPECT_EQ(a.unsaved_rx, 0);
    a.unsaved_rx = 7;
    save_client_data_into_uci_file(path.c_str(), list, 10);
    std::string text = file(path);
    // Equal first and last positions mean the word occurs once, so both saves went into one
    // section.
    EXPECT_EQ(text.find("client_daily_use"), text.rfind("client_daily_use"));
    EXPECT_NE(text.find("option rx_bytes '17'"), std::string::npos);
}

TEST_F(ClientFiles, ThreeDayAndMonthWindows)
{
    const char* mac = "AA:BB:CC:DD:EE:01";
    // The ranges cover a leap February, a year's end and an ordinary February. They reach beyond
    // most windows below, so a window opening too early would give a larger sum.
    fill(mac, sys_days{2023y / 12 / 1}, sys_days{2024y / 3 / 31});
    fill(mac, sys_days{2024y / 12 / 25}, sys_days{2025y / 1 / 3});
    fill(mac, sys_days{2023y / 2 / 20}, sys_days{2023y / 3 / 5});
    struct Case {
        // The window is today and the two days before it. For 2023-03-01 that is 27 + 28 + 1 = 56,
        // and for 2025-01-01 it is 30 + 31 + 1 = 62.
        year_month_day today;
        year_month_day first;
    } threeDays[] = {
        {2024y / 3 / 2, 2024y / 2 / 29}, {2025y / 1 / 1, 2024y / 12 / 30}, {2024y / 3 / 20, 2024y / 3 / 18},
        {2024y / 3 / 3, 2024y / 3 / 1},  {2023y / 3 / 1, 2023y / 2 / 27},
    };
    for (const Case& c : threeDays) {
        at(c.today);
        // A fresh node for each case keeps the previous case's sum out of last3_rx.
        list.nodes.clear();
        add(mac);
        reload_clients_3days_data(list);
        EXPECT_EQ(list.nodes.front().last3_rx, daySum(sys_days{c.first}, sys_days{c.today}))
            << static_cast<unsigned>(c.today.month()) << "/" << static_cast<unsigned>(c.today.day());
    }

    // Pay day 15 on the 10th: days 1 to 10, then 15 to 31 of the month before.
    at(2024y / 3 / 10);
    stat_monitor()->data_month.payday = 15;
    list.nodes.clear();
    add(mac);
    load_clients_mon_used_data(list);
    // February 2024 ends on the 29th, so the sum is 330 for days 15 to 29 plus 55 for March 1 to
    // 10, 385 in all.
    EXPECT_EQ(list.nodes.front().mon_rx, daySum(sys_days{2024y / 2 / 15}, sys_days{2024y / 3 / 10}));

    // Pay day 31 applies on April's last day.
    at(2024y / 4 / 30);
    stat_monitor()->data_month.payday = 31;
    EXPECT_EQ(get_payday_of_month(), 30);
    at(2024y / 2 / 20);
    EXPECT_EQ(get_payday_of_month(), 29);
    // A pay day of 0 counts as the first of the month.
    stat_monitor()->data_month.payday = 0;
    EXPECT_EQ(get_payday_of_month(), 1);
}

TEST_F(ClientFiles, ClearingAndTheBoundOnTheList)
{
    client_node& a = add("AA:BB:CC:DD:EE:01", CLIENT_CONN);
    a.total_rx = 5;
    a.total_conn_time = 9;
    add("AA:BB:CC:DD:EE:02", CLIENT_DISCONN);
    // With true, traffic totals are zeroed but both clients and the connection time stay. With
    // false, the disconnected client is removed as well. Each call runs the script with its own
    // argument, checked below.
    clear_clients_history(list, true);
    EXPECT_EQ(list.nodes.size(), 2u);
    EXPECT_EQ(list.nodes.front().total_rx, 0);
    EXPECT_EQ(list.nodes.front().total_conn_time, 9);
    clear_clients_history(list, false);
    EXPECT_EQ(list.nodes.size(), 1u);
    auto runs = runner.runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], (std::vector<std::string>{"/lib/stat/clients_stat.sh", "cl_client_data"}));
    EXPECT_EQ(runs[1], (std::vector<std::string>{"/lib/stat/clients_stat.sh", "cl_client_info"}));

    list.nodes.clear();
    for (int i = 0; i < 85; ++i) {
        char mac[18];
        snprintf(mac, sizeof mac, "02:00:00:00:00:%02X", i);
        // Even numbers are connected and odd ones disconnected, giving 43 and 42 clients.
        add(mac, i % 2 ? CLIENT_DISCONN : CLIENT_CONN);
    }
    clean_clients_over_limit(list);
    EXPECT_EQ(list.nodes.size(), kMaxClients);
    // The first five disconnected clients went, in list order.
    std::string head;
    for (auto it = list.nodes.begin(); it != std::next(list.nodes.begin(), 7); ++it)
        head += tally::macToText(it->mac).substr(15) + " ";
    // 01, 03, 05, 07 and 09 are gone; 0B is disconnected too but stays, since five removals
    // already bring 85 down to the limit.
    EXPECT_EQ(head, "00 02 04 06 08 0A 0B ");
}

}  // namespace

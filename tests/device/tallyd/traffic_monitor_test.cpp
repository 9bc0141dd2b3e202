/*
 * Drives the traffic accounting inside the test process. Tests write kernel counters and settings
 * under the device root, call init, refresh, flush and check functions in the order tallyd would
 * need, then look at the monitor's fields, the stored files and the recorded commands. The monitor
 * is one shared state that the fixture resets around each test. Traffic and connection time count
 * only once a link is marked up, so most accounting tests call init, then up(), then change the
 * counters.
 */
#include "device/tallyd/traffic_monitor.h"

#include <gtest/gtest.h>

#include "device/tallyd/stat_files.h"
#include "tallyd_fixture.h"

namespace {

using tallytest::epoch;

// The span of a 32-bit counter, which is what one wrap adds to the corrected total.
constexpr int64_t k2p32 = 4294967296LL;

// A reading below the one before is either a wrap or a restart. After 4294967290, a reading of 10
// is a wrap and the total goes on at 2^32 + 10; after 5000, the same reading is a restart and the
// total goes on at 5000 + 10. Taking a restart for a wrap would add about 4 GiB that never flowed.
TEST(CounterTrack, AWrapOnlyFromTheTopHalfElseACounterThatStartedAgain)
{
    struct Case {
        const char* what;
        std::vector<int64_t> readings;
        int64_t corrected;  // after the last reading
    } cases[] = {
        {"plain increases", {10, 20, 35}, 35},
        {"wrap from near the top adds 2^32 once", {4294967290LL, 10, 30}, k2p32 + 30},
        {"drop from a low reading is a reset: the new value is new traffic", {5000, 10, 30}, 5000 + 30},
        {"drop from just under 2^31 is a reset", {2147483647LL, 100}, 2147483647LL + 100},
        {"two wraps", {4000000000LL, 5, 4000000000LL, 7}, 2 * k2p32 + 7},
        {"a 64-bit counter that drops past 2^32 started again", {8000000000LL, 3}, 8000000003LL},
    };
    for (const Case& c : cases) {
        // A new track for each case, as it carries its earlier readings from call to call.
        counter_track t;
        int64_t v = 0, prev = 0;
        for (int64_t r : c.readings) {
            v = t.correct(r);
            EXPECT_GE(v, prev) << c.what;  // never goes back
            prev = v;
        }
        EXPECT_EQ(v, c.corrected) << c.what;
    }
}

class Monitor : public tallytest::TallyTest {
protected:
    // Taken once per test and still used after stat_monitor_reset, so the reset has to clear the
    // state in place.
    monitor* m = stat_monitor();
    // Marks slot 0 up, the slot whose counters are those of ccinet0 and ccinet60.
    void up()
    {
        update_iface_status(0, 0, 1);
    }
};

TEST_F(Monitor, RefreshCountsIncreasesIntoThePlansAndNothingWhileDown)
{
    config("config stat_ctrl\n\toption type 'basic_mon'\n\toption enable '1'\n\toption avl_data '1000000'\n");
    counters("ccinet0", 1000, 500);
    stat_monitor_init(m);
    stat_refresh_used(m);  // all down: nothing
    counters("ccinet0", 3000, 700);
    stat_refresh_used(m);
    EXPECT_EQ(m->data_month._used_basic_data, 0);

    up();
    stat_refresh_used(m);  // what came while down is not this plan's
    // (3000 - 1000) + (700 - 500): the rise since init. Refreshing while down left the reference
    // where it was, so the first refresh with the link up counts all of it.
    EXPECT_EQ(m->data_month._used_basic_data, 2200);
    counters("ccinet6" "0", 100, 0);  // the IPv6 side of slot 0 adds to the sums
    stat_refresh_used(m);
    EXPECT_EQ(m->data_month._used_basic_data, 2300);
    // A counter that started again after a reconnect counts from 0, not as 4 GiB.
    counters("ccinet0", 50, 20);
    // Both interfaces drop from low readings, which counts as a restart: the new traffic is 50 +
    // 20 + 0 = 70.
    counters("ccinet60", 0, 0);
    stat_refresh_used(m);
    EXPECT_EQ(m->data_month._used_basic_data, 2300 + 70);
    EXPECT_EQ(m->data_month._used_total_data, 2370);
}

TEST_F(Monitor, IdleHoursAndPeriod)
{
    // 1 means inside the idle hours, 2 outside. The start hour belongs to them, the end hour does
    // not: with 22 to 6, 5:30 is inside and 6:30 outside. A start later than the end spans
    // midnight, and equal hours give an empty span.
    struct Case {
        int start, end, hour, idle;
    } cases[] = {
        {22, 6, 23, 1}, {22, 6, 5, 1}, {22, 6, 6, 2}, {22, 6, 12, 2}, {1, 5, 1, 1}, {1, 5, 5, 2}, {3, 3, 3, 2},
    };
    for (const Case& c : cases) {
        startAt(epoch(2024, 5, 10, c.hour, 30));
        m->data_idle.start_hour = c.start;
        m->data_idle.end_hour = c.end;
        EXPECT_EQ(stat_in_idle_hours(m), c.idle) << c.start << "-" << c.end << " at " << c.hour;
    }
    config("config stat_ctrl\n\toption type 'period'\n\toption enable '1'\n"
           "\toption start_date '2024-5-10'\n\toption end_date '2024-5-12'\n");
    stat_load_settings(m, 0);
    // Both dates belong to the period whole: it runs from 0:00:00 on the first to 23:59:59 on the
    // last, and one second beyond either end is outside.
    struct PCase {
        int64_t at;
        int out;
    } pcases[] = {{epoch(2024, 5, 10, 0, 0, 0), 0}, {epoch(2024, 5, 12, 23, 59, 59), 0},
                  {epoch(2024, 5, 13, 0, 0, 0), 1}, {epoch(2024, 5, 9, 23, 59, 59), 1}};
    for (const PCase& c : pcases) {
        startAt(c.at);
        EXPECT_EQ(stat_out_of_period(m), c.out) << c.at;
    }
}

TEST_F(Monitor, WarningAboveThePercentOnlyAndThePeriodCountsOnItsOwn)
{
    m->warn.warn_enable = 1;
    m->warn.warn_percent = 80;
    m->data_month.enable = 1;
    m->data_month.avl_data = 1000;
    // Exactly 80 percent of 1000 does not warn; one byte more does.
    m->data_month._used_basic_data = 800;
    EXPECT_EQ(stat_check_warn(&m->warn), 0);
    m->data_month._used_basic_data = 801;
    EXPECT_EQ(stat_check_warn(&m->warn), 1);

    // The period plan on, the idle plan off: the period's use counts.
    m->data_month.enable = 0;
    config("config stat_ctrl\n\toption type 'period'\n\toption enable '1'\n\toption avl_data '100'\n"
           "\toption start_date '2024-5-1'\n\toption end_date '2024-5-31'\n");
    stat_load_settings(m, 0);
    // 90 of 100 is above the 80 percent still set, and the fixture's date, May 10, lies within the
    // period. The use is set after loading the settings, straight in the monitor.
    m->data_period._used_data = 90;
    EXPECT_EQ(stat_check_warn(&m->warn), 1);
    m->warn.warn_enable = 0;
    EXPECT_EQ(stat_check_warn(&m->warn), 0);
}

TEST_F(Monitor, OverTheLimitSwitchesOffOnceThroughTheConnectionManager)
{
    config("config stat_ctrl\n\toption type 'general'\n\toption dis_enable '1'\n\toption dis_percent '100'\n");
    stat_monitor_init(m);
    up();
    m->data_month.enable = 1;
    m->data_month.avl_data = 1000;
    m->data_month._used_basic_data = 1000;
    // As with the warning, reaching the limit is not enough: 1000 of 1000 stays connected, 1001
    // does not.
    EXPECT_EQ(stat_check_disconn(&m->disconn), 0);
    m->data_month._used_basic_data = 1001;
    ASSERT_EQ(stat_check_disconn(&m->disconn), 1);
    // 0 switches the connection off and 1 switches it on. The runner's default status 0 makes the
    // switch succeed, and that success is what marks the links down and stores been_disconn.
    stat_conn_handler(&m->disconn, 0);
    stat_conn_handler(&m->disconn, 0);  // already off: only logged
    EXPECT_EQ(runner.countRuns("dial_switch\":\"disabled\""), 1);
    EXPECT_TRUE(runner.shellLines().empty());
    ASSERT_FALSE(runner.runs().empty());
    // The JSON travels as one argument of its own, with no shell between, so its quotes need no
    // escaping.
    EXPECT_EQ(runner.runs().back(),
              (std::vector<std::string>{"ubus", "call", "cm", "connection_switch",
                                        "{\"connect_switch\":{\"proto\":\"cellular\",\"dial_switch\":\"disabled\"}}"}));
    EXPECT_EQ(get_all_ifaces_down(), 1);
    EXPECT_EQ(m->disconn.been_disconn, 1);
    EXPECT_NE(file("/etc/config/statistics").find("option been_disconn '1'"), std::string::npos);

    // A failed switch leaves the links as they were.
    runner.answer("ubus call cm", {4, ""});
    stat_conn_handler(&m->disconn, 1);
    EXPECT_EQ(get_all_ifaces_down(), 1);
    runner.answer("ubus call cm", {0, ""});
    stat_conn_handler(&m->disconn, 1);
    EXPECT_EQ(get_all_ifaces_down(), 0);
    EXPECT_NE(file("/etc/config/statistics").find("option been_disconn '0'"), std::string::npos);
}

TEST_F(Monitor, TheCommonFileIsWrittenOnlyPastTenMebibytes)
{
    counters("ccinet0", 0, 0);
    stat_monitor_init(m);
    up();
    // Exactly 10 MiB, which is not yet enough; the single byte added below is.
    counters("ccinet0", 10485760, 0);
    stat_state_machine(m);
    EXPECT_TRUE(file(STAT_COMMON_FILE).empty());
    counters("ccinet0", 10485761, 0);
    stat_state_machine(m);
    EXPECT_NE(file(STAT_COMMON_FILE).find("option history_rx_bytes '10485761'"), std::string::npos);
    // Writing the file starts the unsaved amount again from 0.
    EXPECT_EQ(m->unsaved_data, 0);
}

// Refresh and flush read the same counters at different times, so a flush has to find the
// increases that earlier refreshes already counted for the plan. A restart then has to take the
// stored 550 bytes back without adding the unchanged counters again.
TEST_F(Monitor, DayFilesKeepEveryByteAndARestartCountsNothingTwice)
{
    config("config stat_ctrl\n\toption type 'basic_mon'\n\toption enable '1'\n\toption avl_data '100000'\n");
    counters("ccinet0", 7000, 3000);  // counted by an earlier run
    stat_monitor_init(m);
    up();
    for (int i = 1; i <= 5; ++i) {
        counters("ccinet0", 7000 + i * 100, 3000 + i * 10);
        stat_refresh_used(m);  // the 10-s refresh runs between the flushes
    }
    stat_state_machine(m);
    // Five steps raise rx by 500 and tx by 50; the 10000 bytes present at init are not counted.
    // The up data of the day file is the tx part.
    EXPECT_EQ(m->data_month._used_basic_data, 550);
    EXPECT_EQ(get_data_from_uci_file("/etc/stat/monitor/daily/mon_2024-5"), 550);
    EXPECT_EQ(get_up_data_from_uci_file("/etc/stat/monitor/daily/mon_2024-5"), 50);
    // Stored before the reset, since the totals checked at the end continue from this file.
    update_common_counters(&m->common);
    save_stat_common_into_uci_file(STAT_COMMON_FILE, &m->common);

    // tallyd starts again with the link up and the counters where they were.
    stat_monitor_reset();
    stat_monitor_init(m);
    up();
    stat_refresh_used(m);
    stat_state_machine(m);
    EXPECT_EQ(m->data_month._used_basic_data, 550);
    EXPECT_EQ(get_data_from_uci_file("/etc/stat/monitor/daily/mon_2024-5"), 550);
    // The common totals go on from what was stored, counting only what is new.
    counters("ccinet0", 7700, 3100);
    update_common_counters(&m->common);
    save_stat_common_into_uci_file(STAT_COMMON_FILE, &m->common);
    std::string common = file(STAT_COMMON_FILE);
    // 500 stored plus 7700 - 7500 = 200 new ones; for tx, 50 stored plus 3100 - 3050 = 50.
    EXPECT_NE(common.find("option history_rx_bytes '700'"), std::string::npos) << common;
    EXPECT_NE(common.find("option history_tx_bytes '100'"), std::string::npos) << common;
}

TEST_F(Monitor, AStepAfterMidnightOfTheMonthsLastDayGoesToTheNewMonth)
{
    startAt(epoch(2024, 5, 31, 23, 59, 50));
    counters("ccinet0", 0, 0);
    stat_monitor_init(m);
    up();
    counters("ccinet0", 100, 0);
    stat_state_machine(m);
    // Ten seconds after 23:59:50 is 0:00:00 on June 1. The flush before it puts 100 bytes in May;
    // the one after it puts the rise of 300 - 100 = 200 on day 1 of June.
    clock->advance(10 * device::kNsPerSec);
    counters("ccinet0", 300, 0);
    stat_state_machine(m);
    EXPECT_EQ(get_data_from_uci_file("/etc/stat/monitor/daily/mon_2024-5"), 100);
    EXPECT_EQ(get_data_of_spec_days("/etc/stat/monitor/daily/mon_2024-6", 1, 1), 200);
}

TEST_F(Monitor, ConnectionTimeCountsOnlyWhileUp)
{
    stat_monitor_init(m);
    clock->advance(30 * device::kNsPerSec);
    stat_update_conn_time(m);
    EXPECT_EQ(m->cur_conn_time, 0);
    up();
    // The first update after the link comes up only sets the starting point, so the 30 seconds
    // spent down are not added.
    stat_update_conn_time(m);
    clock->advance(25 * device::kNsPerSec);
    stat_update_conn_time(m);
    EXPECT_EQ(m->cur_conn_time, 25);
    EXPECT_EQ(m->total_conn_time, 25);
    EXPECT_EQ(m->unsaved_conn_time, 25);
}

TEST_F(Monitor, ConnectionSlotsKeepTheirOwnWrapsAndSlotsPast15AreRefused)
{
    counters("ccinet3", 4294967290LL, 0);
    // Each slot has its own record with its own reference. Slot 3 wraps here, and slot 0, starting
    // from an empty record, still reads a plain 5.
    cid_counters rec{};
    update_cid_counters(3, &rec);
    counters("ccinet3", 10, 0);
    update_cid_counters(3, &rec);
    EXPECT_EQ(rec.corrected[0], k2p32 + 10);
    counters("ccinet0", 5, 0);
    cid_counters zero{};
    update_cid_counters(0, &zero);
    EXPECT_EQ(zero.corrected[0], 5);
    EXPECT_EQ(update_cid_counters(16, &rec), -1);
}

TEST_F(Monitor, ClearingRestartsTheCountsAndRunsTheScript)
{
    counters("ccinet0", 0, 0);
    stat_monitor_init(m);
    up();
    counters("ccinet0", 400, 100);
    update_common_counters(&m->common);
    EXPECT_EQ(m->common.total_rx, 400);
    // Clearing makes the present readings the new zero: after it, 450 counts as 450 - 400 = 50, in
    // the current bytes as well as in the total.
    stat_clear_common_data(m);
    counters("ccinet0", 450, 100);
    update_common_counters(&m->common);
    EXPECT_EQ(m->common.rx_bytes, 50);
    EXPECT_EQ(m->common.total_rx, 50);
    m->data_month._used_basic_data = 9;
    stat_clear_monitor_data(m);
    EXPECT_EQ(m->data_month._used_basic_data, 0);
    auto runs = runner.runs();
    // Guards the index from the end below. The runs are checked from both ends, so other commands
    // between setup and the two clearing calls do not matter.
    ASSERT_GE(runs.size(), 3u);
    EXPECT_EQ(runs[0], (std::vector<std::string>{"/lib/stat/clients_stat.sh", "setup"}));
    EXPECT_EQ(runs[runs.size() - 2], (std::vector<std::string>{"/lib/stat/clients_stat.sh", "cl_common_data"}));
    EXPECT_EQ(runs.back(), (std::vector<std::string>{"/lib/stat/clients_stat.sh", "cl_monitor_data"}));
}

}  // namespace

/*
 * Checks the monthly use files and the totals loaded back from them into the monitor. Most tests
 * write day sections through the save functions, set the clock or the pay day, run a load function
 * and compare the monitor's fields with sums worked out separately. The monitor comes from
 * stat_monitor() and is shared state, so its settings must be in place before a load. The fixture
 * records the days it fills, which lets expected sums be taken over ranges that are only partly
 * filled.
 */
#include "device/tallyd/stat_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <functional>
#include <set>

#include "device/tallyd/tally_util.h"
#include "tallyd_fixture.h"

namespace {

using namespace std::chrono;
using tallytest::epoch;

// The month in the file name has no leading zero: 2024-5, not 2024-05.
const std::string kMay = "/etc/stat/monitor/daily/mon_2024-5";

// A distinct amount for every calendar day.
int64_t weight(year_month_day d)
{
    // 10 May 2024 becomes 20240510, so a window that starts or ends a day off gives another sum.
    return static_cast<int>(d.year()) * 10000LL + static_cast<unsigned>(d.month()) * 100 +
           static_cast<unsigned>(d.day());
}

class StatFiles : public tallytest::TallyTest {
protected:
    monitor* m = stat_monitor();
    // Writes weight(d) for every day from `from` to `to` through the writer.
    void fill(const char* prefix, sys_days from, sys_days to)
    {
        for (sys_days d = from; d <= to; d += days{1}) {
            year_month_day ymd{d};
            std::string path = tally::monthFile(prefix, static_cast<int>(ymd.year()),
                                                static_cast<int>(static_cast<unsigned>(ymd.month())));
            filled.insert(d);
            // A failing ASSERT leaves fill() but not the test that called it. Up and down are
            // fixed at 1 and 2 because the tests that use fill() compare only the total amount.
            ASSERT_EQ(save_data_into_uci_file(path.c_str(), weight(ymd), 1, 2,
                                              static_cast<int>(static_cast<unsigned>(ymd.day()))),
                      0);
        }
    }
    // The amounts of the days written, from `from` to `to`.
    int64_t sum(sys_days from, sys_days to) const
    {
        // Days that were not filled add nothing, so the range may reach past the written days.
        int64_t s = 0;
        for (sys_days d = from; d <= to; d += days{1})
            if (filled.count(d))
                s += weight(year_month_day{d});
        return s;
    }
    std::set<sys_days> filled;
};

TEST_F(StatFiles, DayWritesCreateTheFileAndAddUpInOneSection)
{
    EXPECT_EQ(save_data_into_uci_file(kMay.c_str(), 100, 60, 40, 10), 0);
    // The second write for day 10 adds to its section instead of making another: 100 + 50 = 150,
    // 60 + 20 = 80 up and 40 + 30 = 70 down.
    EXPECT_EQ(save_data_into_uci_file(kMay.c_str(), 50, 20, 30, 10), 0);
    std::string text = file(kMay);
    EXPECT_EQ(text,
              "\nconfig daily_use\n\toption data '150'\n\toption up_data '80'\n\toption down_data '70'\n"
              "\toption day '10'\n\n");
    EXPECT_EQ(get_data_from_uci_file(kMay.c_str()), 150);
    EXPECT_EQ(get_up_data_from_uci_file(kMay.c_str()), 80);
    EXPECT_EQ(get_down_data_from_uci_file(kMay.c_str()), 70);
    save_time_into_uci_file(kMay.c_str(), 30, 10);
    save_time_into_uci_file(kMay.c_str(), 12, 11);
    // The time is summed over the days of the file: 30 on day 10 and 12 on day 11.
    EXPECT_EQ(get_time_from_uci_file(kMay.c_str()), 42);

    // Nothing new on an existing day leaves the file as it was.
    struct stat before {};
    ::stat((root / kMay).c_str(), &before);
    clock->advance(5 * device::kNsPerSec);
    EXPECT_EQ(save_data_into_uci_file(kMay.c_str(), 0, 0, 0, 10), 0);
    struct stat after {};
    ::stat((root / kMay).c_str(), &after);
    // An equal inode shows that the file was not replaced by a new one, and the equal modification
    // time that it was not written in place.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

    // A file whose folder is missing is an error, and nothing is made.
    EXPECT_EQ(save_data_into_uci_file("/etc/stat/nowhere/mon_2024-5", 1, 1, 0, 1), -1);
    EXPECT_EQ(get_data_from_uci_file("/etc/stat/nowhere/mon_2024-5"), 0);
    // A path that ends in a slash names no file and is refused as well.
    EXPECT_EQ(save_data_into_uci_file("/etc/stat/monitor/daily/", 1, 1, 0, 1), -1);
}

TEST_F(StatFiles, TheBillingMonthIsTheWindowFromTheLastPayDay)
{
    // Every day of late 2023 to mid 2025 holds its own amount; the loaded
    // month use must be the days from the billing month's first day, as the
    // calendar places it, to today.
    fill(STAT_MONTH_PREFIX, sys_days{2024y / 1 / 1}, sys_days{2024y / 5 / 31});
    fill(STAT_MONTH_PREFIX, sys_days{2024y / 11 / 25}, sys_days{2025y / 1 / 10});
    fill(STAT_MONTH_PREFIX, sys_days{2023y / 2 / 1}, sys_days{2023y / 3 / 5});
    // A pay day of 0 or 1 means the first of the month, and one past the month's end falls on its
    // last day. So 31 gives 30 April, and 30 gives 28 February in 2023 but 29 February in 2024.
    struct Case {
        year_month_day today;
        int payday;
        year_month_day first;  // the billing month's first day
    } cases[] = {
        {2024y / 3 / 3, 15, 2024y / 2 / 15},  {2024y / 5 / 10, 0, 2024y / 5 / 1},
        {2024y / 5 / 10, 1, 2024y / 5 / 1},   {2024y / 4 / 30, 31, 2024y / 4 / 30},
        {2024y / 4 / 15, 31, 2024y / 3 / 31}, {2023y / 3 / 1, 30, 2023y / 2 / 28},
        {2024y / 3 / 1, 30, 2024y / 2 / 29},  {2025y / 1 / 5, 10, 2024y / 12 / 10},
        {2024y / 5 / 15, 15, 2024y / 5 / 15},
    };
    for (const Case& c : cases) {
        // Days since 1970 times 86400 gives midnight; 3600 more puts the clock an hour into the
        // day.
        startAt(sys_days{c.today}.time_since_epoch().count() * 86400LL + 3600);
        m->data_month.payday = c.payday;
        stat_load_mon_history_data(m);
        // The billing month ends the day before the next one starts, and the
        // files read are those of this month and the month before.
        year_month next = c.first.year() / c.first.month() + months{1};
        unsigned lastOfNext = static_cast<unsigned>(year_month_day_last{next.year(), month_day_last{next.month()}}.day());
        unsigned p = c.payday <= 1 ? 1u : std::min(static_cast<unsigned>(c.payday), lastOfNext);
        // The files also hold days after today, so the expected range runs on to the window's end.
        // For 3 March 2024 and pay day 15 it is 15 February to 14 March. For 15 May the window
        // would end on 14 June, but June's file is not read, so it stops at 31 May.
        sys_days end = std::min(sys_days{next / day{p}} - days{1},
                                sys_days{year_month_day_last{c.today.year(), month_day_last{c.today.month()}}});
        EXPECT_EQ(m->data_month._used_basic_data, sum(sys_days{c.first}, end))
            << static_cast<int>(c.today.year()) << "-" << static_cast<unsigned>(c.today.month()) << "-"
            << static_cast<unsigned>(c.today.day()) << " payday " << c.payday;
    }
}

TEST_F(StatFiles, APeriodOverAYearsEndReadsItsDaysOfEachMonth)
{
    // Whole months are filled on both sides, so reading a day outside 20 November to 5 January
    // would change the sum. December has to count in full.
    fill(STAT_PERIOD_PREFIX, sys_days{2024y / 11 / 1}, sys_days{2025y / 1 / 31});
    config("config stat_ctrl\n\toption type 'period'\n\toption enable '1'\n"
           "\toption start_date '2024-11-20'\n\toption end_date '2025-01-05'\n");
    // The settings come first because they give the monitor the period's start and end dates.
    stat_load_settings(m, 0);
    data_period_init(m);
    EXPECT_EQ(m->data_period._used_data, sum(sys_days{2024y / 11 / 20}, sys_days{2025y / 1 / 5}));
}

TEST_F(StatFiles, AnAdjustmentIsWhatReportAndReloadBothGive)
{
    save_data_into_uci_file(kMay.c_str(), 300, 0, 0, 9);
    save_data_into_uci_file(kMay.c_str(), 700, 0, 0, 10);
    stat_load_mon_history_data(m);
    ASSERT_EQ(m->data_month._used_basic_data, 1000);

    // Kind 2 adjusts the basic month and kind 3, used below, the idle data. The value is the use
    // to be reported from now on, not an amount to add.
    adjust_request req{2, 500};
    stat_adjust_used(m, &req);
    EXPECT_EQ(m->data_month._used_basic_data + m->data_month.adjusted_value, 500);
    // The 300 and 700 already stored no longer count; the 500 is kept separately as the
    // adjustment. If the days stayed, a reload would give 1500.
    EXPECT_EQ(get_data_from_uci_file(kMay.c_str()), 0);
    EXPECT_EQ(get_adjust_value_from_file(kMay.c_str()), 500);

    stat_load_mon_history_data(m);
    EXPECT_EQ(m->data_month._used_basic_data + m->data_month.adjusted_value, 500);
    EXPECT_EQ(m->data_month._used_total_data, 500);

    // On a day without a section the adjustment's day starts at 0.
    std::string idle = tally::monthFile(STAT_IDLE_PREFIX, 2024, 5);
    req = {3, 77};
    stat_adjust_used(m, &req);
    EXPECT_EQ(get_data_of_spec_days(idle.c_str(), 10, 10), 0);
    EXPECT_EQ(get_adjust_value_from_file(idle.c_str()), 77);
    stat_load_mon_history_data(m);
    EXPECT_EQ(m->data_idle._used_data + m->data_idle.adjusted_value, 77);
}

TEST_F(StatFiles, APaydayChangeDropsTheAdjustmentWhereverItWasKept)
{
    startAt(epoch(2025, 1, 20));
    std::string jan = tally::monthFile(STAT_MONTH_PREFIX, 2025, 1);
    std::string dec = tally::monthFile(STAT_MONTH_PREFIX, 2024, 12);
    set_used_data_into_uci_file(jan.c_str(), 11, 20);
    set_used_data_into_uci_file(dec.c_str(), 22, 15);
    // With pay day 10 and today 20 January, the billing month starts on 10 January. December lies
    // outside it, yet its adjustment must go too, across the change of year.
    m->data_month.payday = 10;
    stat_clear_adjust_data(m, 0);
    EXPECT_EQ(get_adjust_value_from_file(jan.c_str()), 0);
    EXPECT_EQ(get_adjust_value_from_file(dec.c_str()), 0);
    // The option is removed from the file, not set to 0.
    EXPECT_EQ(file(dec).find("adjusted_value"), std::string::npos);
}

TEST_F(StatFiles, CommonTotalsAddTheIncreaseSinceTheLastWrite)
{
    common_counters c{};
    c.total_rx = 1000;
    c.total_tx = 400;
    save_stat_common_into_uci_file(STAT_COMMON_FILE, &c);
    c.total_rx = 1500;
    // The counters passed in are running totals, so the second write adds 1500 - 1000 = 500 to the
    // stored 1000. The unchanged 400 sent bytes add nothing.
    save_stat_common_into_uci_file(STAT_COMMON_FILE, &c);
    std::string text = file(STAT_COMMON_FILE);
    EXPECT_NE(text.find("option history_rx_bytes '1500'"), std::string::npos);
    EXPECT_NE(text.find("option history_rx_increase_bytes '1500'"), std::string::npos);
    EXPECT_NE(text.find("option history_tx_bytes '400'"), std::string::npos);
    data_common_init(m);
    EXPECT_EQ(m->common.total_rx_tx, 1900);

    // The average rate is the increase over the seconds since the last write.
    c.total_rx = 7200 * 10;
    c.total_tx = 7200 * 3;
    // The rate file has no earlier write, so the whole counters are the increase: 72000 / 7200 =
    // 10 and 21600 / 7200 = 3.
    save_avg_rate_into_uci_file(STAT_AVG_RATE_FILE, &c, 7200);
    get_avg_rate_data(m);
    EXPECT_FLOAT_EQ(m->avg_down_rate, 10.0f);
    EXPECT_FLOAT_EQ(m->avg_up_rate, 3.0f);

    save_network_conn_time_into_uci_file(STAT_NETWORK_FILE, 100);
    save_network_conn_time_into_uci_file(STAT_NETWORK_FILE, 20);
    // A leftover value shows that loading replaces the field: 100 + 20 = 120, not 125.
    m->total_conn_time = 5;
    get_total_network_conn_time(m);
    EXPECT_EQ(m->total_conn_time, 120);
}

TEST_F(StatFiles, DeletingDaysZeroesOnlyTheRange)
{
    for (int d = 1; d <= 5; ++d)
        save_data_into_uci_file(kMay.c_str(), 10, 5, 5, d);
    // Both ends of the range are included, so days 1 and 5 remain: 2 * 10 = 20 in total and 2 * 5
    // = 10 up.
    EXPECT_EQ(delete_data_into_uci_file(kMay.c_str(), 2, 4), 0);
    EXPECT_EQ(get_data_from_uci_file(kMay.c_str()), 20);
    EXPECT_EQ(get_up_data_from_uci_file(kMay.c_str()), 10);
    EXPECT_EQ(delete_data_into_uci_file("/etc/stat/monitor/daily/mon_1999-1", 1, 31), -1);
}

}  // namespace

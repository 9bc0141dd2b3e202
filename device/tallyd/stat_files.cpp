/*
 * Keeps traffic, time and adjustment figures in UCI files and loads them back into a monitor. A
 * saver opens a StatFile, which creates the file if needed, edits its sections in memory and
 * writes them out with commit. Daily figures sit in daily_use sections of one file per month, so a
 * billing month or period is read as a sum over day ranges from one or more files. Functions that
 * work on a monitor lock monitor_mutex first and open files after that; new code has to keep this
 * order, or two threads could deadlock.
 */
#include "device/tallyd/stat_files.h"

#include <cstdlib>
#include <cstring>
#include <functional>

#include "device/tallyd/tally_util.h"

namespace {

using tally::option;
using tally::optionNumber;
using tally::setOption;
using tally::StatFile;

std::string num(int64_t v)
{
    return std::to_string(static_cast<long long>(v));
}

// Both ends count: with first 15 and last 31, day 15 is in and day 14 is out. A section without a
// day option belongs to no range.
bool dayIn(const StatFile& f, uci_section* s, int first, int last)
{
    if (!f.has(s, "day"))
        return false;
    int64_t day = f.get(s, "day");
    return day >= first && day <= last;
}

// Adds up one option over the daily_use sections. With anyDay set, first and last are ignored and
// sections without a day count too. A file that does not open counts as 0, so callers can't tell
// it from a month without use.
int64_t sumOption(const char* path, const char* name, int first = 1, int last = 31, bool anyDay = true)
{
    StatFile f(path, false);
    if (!f)
        return 0;
    int64_t sum = 0;
    f.forEach("daily_use", [&](uci_section* s) {
        if (anyDay || dayIn(f, s, first, last))
            sum += f.get(s, name);
    });
    return sum;
}

// Turns running totals into increments. The "increase" option holds the total seen at the previous
// write, so only the difference is added to the history. With 1000 stored as the increase, 5000 as
// the history and a total of 1500, 500 is added: the history becomes 5500 and the increase 1500.
int saveCommon(const char* path, const common_counters* c, int64_t elapsed, bool rates)
{
    StatFile f(path, true);
    if (!f)
        return -1;
    uci_section* s = tally::firstSection(f.pkg(), "common_use");
    if (!s)
        s = f.add("common_use");
    struct Kind {
        int64_t total;
        const char* history;
        const char* increase;
    } kinds[] = {
        {c->total_rx, "history_rx_bytes", "history_rx_increase_bytes"},
        {c->total_tx, "history_tx_bytes", "history_tx_increase_bytes"},
        {c->total_error, "history_error_bytes", "history_error_increase_bytes"},
    };
    int64_t increases[3];
    for (int i = 0; i < 3; ++i) {
        // The old total has to be read here, before it is overwritten two lines down, or the
        // difference would come out as 0.
        increases[i] = kinds[i].total - f.get(s, kinds[i].increase);
        f.set(s, kinds[i].history, f.get(s, kinds[i].history) + increases[i]);
        f.set(s, kinds[i].increase, kinds[i].total);
    }
    // An elapsed time of zero or less counts as one second, which keeps the divisions below from
    // dividing by zero.
    if (rates) {
        // The average over the time since the previous write.
        int64_t secs = elapsed > 0 ? elapsed : 1;
        float dn = static_cast<float>(increases[0] / secs);
        float up = static_cast<float>(increases[1] / secs);
        TLOG("sec value %d; dn seepd %f", static_cast<int>(secs), static_cast<double>(dn));
        TLOG("sec value %d; up seepd %f", static_cast<int>(secs), static_cast<double>(up));
        char buf[64];
        snprintf(buf, sizeof buf, "%.2f", static_cast<double>(dn));
        // Kept as text with two decimals; get_avg_rate_data parses it back with strtof.
        setOption(f.ctx(), s, "history_dn_mate", buf);
        snprintf(buf, sizeof buf, "%.2f", static_cast<double>(up));
        setOption(f.ctx(), s, "history_up_mate", buf);
    }
    return f.commit();
}

struct Today {
    int year, month, day;
};

// struct tm counts years from 1900 and months from 0; the file names and month arithmetic here
// need the full year and months from 1.
Today today()
{
    struct tm t = tally::localNow();
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday};
}

// The windows of a billing month with pay day P (clamped for each month):
// calls fn(path year, month, first day, last day) for each piece.
void billingWindow(int payday, const Today& t, const std::function<void(int, int, int, int)>& fn, int* adjustYear,
                   int* adjustMonth)
{
    *adjustYear = t.year;
    *adjustMonth = t.month;
    // A pay day of 1 or less makes the billing month the calendar month. The 31 serves as an open
    // end for shorter months too, since it only selects among the days that were stored.
    if (payday <= 1) {
        fn(t.year, t.month, 1, 31);
        return;
    }
    int p = tally::paydayOfMonth(payday, t.year, t.month);
    // The pay day has been reached, so the window opened this month: with pay day 15 on 20 March
    // it is one piece, 15 to 31 March.
    if (t.day >= p) {
        fn(t.year, t.month, p, 31);
        return;
    }
    // Before the pay day the window spans two files. With pay day 31 on 10 March 2023 the pieces
    // are 1 to 30 March and then 28 to 31 February, because the pay day is clamped again for the
    // shorter month. The adjustment month then becomes February, where the window opened.
    fn(t.year, t.month, 1, p - 1);
    int py = t.year, pm = t.month;
    tally::previousMonth(py, pm);
    fn(py, pm, tally::paydayOfMonth(payday, py, pm), 31);
    *adjustYear = py;
    *adjustMonth = pm;
}

}  // namespace

// Shared by all StatFile objects. It is recursive so that a thread already holding it can open
// another file without blocking itself.
std::recursive_mutex& stat_files_mutex()
{
    static std::recursive_mutex m;
    return m;
}

namespace tally {

// m_lock is set up on the shared mutex before the body touches the file. Each failure returns
// early without a loaded package, so callers must test the object before they use it: the other
// methods use m_pkg unchecked.
StatFile::StatFile(const char* path, bool create) : m_lock(stat_files_mutex())
{
    if (!path)
        return;
    std::string name;
    if (!baseName(path, name)) {
        TLOG_ERR("fata error, can't get filename");
        return;
    }
    // Only writers ask for creation, and it has to come before the load below so that there is a
    // file to load.
    if (create && !createIfMissing(path))
        return;
    if (!m_ctx) {
        TLOG_ERR("fatal error,can't get ctx");
        return;
    }
    m_pkg = loadFile(m_ctx.get(), path);
}

// The walk reads the next link from the current section after fn returns, so fn may change options
// but must not delete the section it is given.
void StatFile::forEach(const char* type, const std::function<void(uci_section*)>& fn) const
{
    uci_element* e;
    uci_foreach_element(&m_pkg->sections, e)
    {
        uci_section* s = uci_to_section(e);
        if (std::strcmp(s->type, type) == 0)
            fn(s);
    }
}

// The new section has no name and is found again by its type and options. It exists only in memory
// until commit.
uci_section* StatFile::add(const char* type) const
{
    uci_section* s = nullptr;
    uci_add_section(m_ctx.get(), m_pkg, type, &s);
    return s;
}

// libuci may reload the package while committing and so takes the address of m_pkg. Section
// pointers obtained earlier must not be used afterwards.
int StatFile::commit(bool logName)
{
    if (logName)
        TLOG("package name is %s", m_pkg->e.name);
    return uci_commit(m_ctx.get(), &m_pkg, false) == UCI_OK ? 0 : -1;
}

const char* StatFile::text(uci_section* s, const char* name) const
{
    return option(m_ctx.get(), s, name);
}

int64_t StatFile::get(uci_section* s, const char* name) const
{
    return optionNumber(m_ctx.get(), s, name);
}

void StatFile::set(uci_section* s, const char* name, int64_t v) const
{
    setOption(m_ctx.get(), s, name, num(v));
}

void StatFile::setText(uci_section* s, const char* name, const std::string& v) const
{
    setOption(m_ctx.get(), s, name, v);
}

// The month is not padded with a zero: March 2024 gives the prefix followed by "2024-3". Savers
// and loaders must build names the same way, or they would miss each other's files.
std::string monthFile(const char* prefix, int year, int month)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%s%d-%d", prefix, year, month);
    return buf;
}

// Changes both arguments in place: January 2024 becomes December 2023.
void previousMonth(int& year, int& month)
{
    if (month == 1) {
        month = 12;
        --year;
    } else {
        --month;
    }
}

// Clamps the pay day to the length of the month, so 31 gives 30 in April. Zero or less gives 1.
int paydayOfMonth(int payday, int year, int month)
{
    if (payday <= 0)
        return 1;
    int last = monthDays(year, month);
    return payday > last ? last : payday;
}

}  // namespace tally

// Adds to the day's figures rather than replacing them: a stored 700 and a total of 300 give 1000.
// A day without a section gets one that starts with the given values.
int save_data_into_uci_file(const char* path, int64_t total, int64_t up, int64_t down, int day)
{
    StatFile f(path, true);
    if (!f)
        return -1;
    uci_section* found = nullptr;
    f.forEach("daily_use", [&](uci_section* s) {
        // forEach can't be stopped early, so the test of found is what keeps the first match.
        if (!found && f.has(s, "day") && f.get(s, "day") == day)
            found = s;
    });
    if (found) {
        // Adding nothing to an existing day skips the commit and so saves a file write. A day not
        // yet present still gets its section, even with zeros.
        if (total == 0 && up == 0 && down == 0)
            return 0;
        int64_t data = f.get(found, "data") + total;
        f.set(found, "data", data);
        f.set(found, "up_data", f.get(found, "up_data") + up);
        f.set(found, "down_data", f.get(found, "down_data") + down);
        TLOG("find the inday:%d, add data %lld, new data %lld", day, static_cast<long long>(total),
             static_cast<long long>(data));
    } else {
        uci_section* s = f.add("daily_use");
        f.set(s, "data", total);
        f.set(s, "up_data", up);
        f.set(s, "down_data", down);
        f.set(s, "day", day);
    }
    return f.commit(false);
}

// The seconds are an increment. They go into the same daily_use section as the day's traffic if
// the file holds both, leaving the data options alone.
int save_time_into_uci_file(const char* path, int64_t seconds, int day)
{
    TLOG("add time:%lld", static_cast<long long>(seconds));
    StatFile f(path, true);
    if (!f)
        return -1;
    bool any = false;
    f.forEach("daily_use", [&](uci_section* s) {
        if (f.has(s, "day") && f.get(s, "day") == day) {
            TLOG("find the inday:%d", day);
            f.set(s, "time", f.get(s, "time") + seconds);
            any = true;
        }
    });
    if (!any) {
        uci_section* s = f.add("daily_use");
        f.set(s, "time", seconds);
        f.set(s, "day", day);
    }
    return f.commit();
}

// Moves the used amount out of the daily data and into the adjustment. With 5000 used, the day's
// data becomes 0 and adjusted_value 5000; traffic saved later adds to data and leaves the
// adjustment as it is. Only the given day is zeroed, so callers clear the other days with
// delete_data_into_uci_file.
int set_used_data_into_uci_file(const char* path, int64_t used, int day)
{
    StatFile f(path, true);
    if (!f)
        return -1;
    bool dayFound = false, adjustFound = false;
    f.forEach("daily_use", [&](uci_section* s) {
        if (f.has(s, "day") && f.get(s, "day") == day) {
            f.set(s, "data", 0);
            dayFound = true;
        }
    });
    f.forEach("stat_adjust", [&](uci_section* s) {
        f.set(s, "adjusted_value", used);
        adjustFound = true;
    });
    if (!dayFound) {
        // The day starts from nothing: the adjustment stands for all that
        // was used before it.
        uci_section* s = f.add("daily_use");
        f.set(s, "day", day);
        f.set(s, "data", 0);
    }
    // Sections are added only after the walks have ended, so the list does not grow while it is
    // being read.
    if (!adjustFound)
        f.set(f.add("stat_adjust"), "adjusted_value", used);
    TLOG("find the inday:%d data:%lld", day, static_cast<long long>(used));
    return f.commit();
}

// Zeroes the traffic of the days from first to last, both included, but keeps the sections and
// their time option, so connection time survives. A file that can't be opened is not created and
// gives -1.
int delete_data_into_uci_file(const char* path, int first, int last)
{
    StatFile f(path, false);
    if (!f)
        return -1;
    f.forEach("daily_use", [&](uci_section* s) {
        int day = static_cast<int>(f.get(s, "day"));
        TLOG("read_day:%d", day);
        if (f.has(s, "day") && day >= first && day <= last) {
            f.set(s, "data", 0);
            f.set(s, "up_data", 0);
            f.set(s, "down_data", 0);
        }
    });
    return f.commit();
}

// Without rates the elapsed time is never read, so 0 will do.
int save_stat_common_into_uci_file(const char* path, const common_counters* c)
{
    return saveCommon(path, c, 0, false);
}

// The elapsed time is in seconds since the previous write, because the increments it divides also
// run from that write.
int save_avg_rate_into_uci_file(const char* path, const common_counters* c, int64_t elapsed)
{
    return saveCommon(path, c, elapsed, true);
}

// The seconds are added to the stored time, so callers must pass only what has passed since their
// last save.
int save_network_conn_time_into_uci_file(const char* path, int64_t seconds)
{
    TLOG("enter");
    StatFile f(path, true);
    if (!f)
        return -1;
    uci_section* s = tally::firstSection(f.pkg(), "network_use");
    if (s && f.has(s, "network_connect_time")) {
        f.set(s, "network_connect_time", f.get(s, "network_connect_time") + seconds);
    } else {
        f.set(f.add("network_use"), "network_connect_time", seconds);
    }
    int ret = f.commit();
    TLOG("leave");
    return ret;
}

// Removes only the option. The empty stat_adjust section stays, and set_used_data_into_uci_file
// fills it again.
int stat_delete_adjust_from_file(const char* path)
{
    StatFile f(path, false);
    if (!f)
        return -1;
    TLOG("filebuf:%s,fname:%s", path, f.pkg()->e.name);
    if (uci_section* s = tally::firstSection(f.pkg(), "stat_adjust"))
        tally::deleteOption(f.ctx(), s, "adjusted_value");
    return f.commit();
}

int64_t get_data_from_uci_file(const char* path)
{
    return sumOption(path, "data");
}

int64_t get_up_data_from_uci_file(const char* path)
{
    return sumOption(path, "up_data");
}

int64_t get_down_data_from_uci_file(const char* path)
{
    return sumOption(path, "down_data");
}

int64_t get_time_from_uci_file(const char* path)
{
    return sumOption(path, "time");
}

// Days count from first to last, both included, and sections without a day are left out, unlike in
// the whole-month sums above.
int64_t get_data_of_spec_days(const char* path, int first, int last)
{
    return sumOption(path, "data", first, last, false);
}

// Gives 0 both for a file that does not open and for one without a stat_adjust section.
int64_t get_adjust_value_from_file(const char* path)
{
    StatFile f(path, false);
    if (!f)
        return 0;
    uci_section* s = tally::firstSection(f.pkg(), "stat_adjust");
    return s ? f.get(s, "adjusted_value") : 0;
}

int stat_load_mon_history_data(monitor* m)
{
    std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
    Today t = today();
    int64_t month = 0, idle = 0;
    int ay, am;
    // Monthly and idle use are summed over the same window. The callback may run twice, so it adds
    // to the sums instead of setting them.
    billingWindow(
        m->data_month.payday, t,
        [&](int y, int mo, int first, int last) {
            month += get_data_of_spec_days(tally::monthFile(STAT_MONTH_PREFIX, y, mo).c_str(), first, last);
            idle += get_data_of_spec_days(tally::monthFile(STAT_IDLE_PREFIX, y, mo).c_str(), first, last);
        },
        &ay, &am);
    m->data_month._used_basic_data = month;
    m->data_idle._used_data = idle;
    // billingWindow has filled ay and am by now with the month in which the window opened.
    m->data_month.adjusted_value = get_adjust_value_from_file(tally::monthFile(STAT_MONTH_PREFIX, ay, am).c_str());
    m->data_idle.adjusted_value = get_adjust_value_from_file(tally::monthFile(STAT_IDLE_PREFIX, ay, am).c_str());
    // The month's total use, as the bus reports it.
    m->data_month._used_total_data = m->data_month._used_basic_data + m->data_month.adjusted_value;
    TLOG("monitor->data_month._used_basic_data :%lld", static_cast<long long>(m->data_month._used_basic_data));
    TLOG("monitor->data_month._used_total_data :%lld", static_cast<long long>(m->data_month._used_total_data));
    return 0;
}

// Calls fn(year, month, first day, last day) for every month of the period.
static void forEachPeriodMonth(const monitor* m, const std::function<void(int, int, int, int)>& fn)
{
    int sy = m->data_period.start.tm_year + 1900, sm = m->data_period.start.tm_mon + 1;
    int ey = m->data_period.end.tm_year + 1900, em = m->data_period.end.tm_mon + 1;
    TLOG("start_year:%d,end_year:%d", sy, ey);
    TLOG("start_mon:%d,end_mon:%d", sm, em);
    // Year times 12 plus month puts months in one running order: December 2023 is 24288 and
    // February 2024 is 24290, so three months are visited. A period that ends before it starts
    // visits none, and the limit on the years bounds the loop.
    if (sy * 12 + sm > ey * 12 + em || ey - sy > 100)
        return;
    for (int y = sy, mo = sm; y * 12 + mo <= ey * 12 + em;) {
        TLOG("mon_index:%d", mo);
        // Only the outer months are cut. A period from 20 December to 5 February gives 20 to 31, 1
        // to 31 and 1 to 5; within a single month both cuts apply.
        int first = (y == sy && mo == sm) ? m->data_period.start.tm_mday : 1;
        int last = (y == ey && mo == em) ? m->data_period.end.tm_mday : 31;
        fn(y, mo, first, last);
        if (++mo > 12) {
            mo = 1;
            ++y;
        }
    }
}

// The sum restarts from 0, so the function can be called again, for instance after the period has
// changed. The adjustment is read from the start month's file only, which is where
// stat_adjust_used stores it. If no month is visited, the old adjustment stays.
int data_period_init(monitor* m)
{
    std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
    m->data_period._used_data = 0;
    int sy = m->data_period.start.tm_year + 1900, sm = m->data_period.start.tm_mon + 1;
    forEachPeriodMonth(m, [&](int y, int mo, int first, int last) {
        std::string file = tally::monthFile(STAT_PERIOD_PREFIX, y, mo);
        m->data_period._used_data += get_data_of_spec_days(file.c_str(), first, last);
        if (y == sy && mo == sm)
            m->data_period.adjusted_value = get_adjust_value_from_file(file.c_str());
    });
    return 0;
}

// Options missing from the file leave the matching counters as they are, and a file that can't be
// opened leaves them all untouched. The combined total is always computed from the two counters,
// not stored.
int data_common_init(monitor* m)
{
    std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
    StatFile f(STAT_COMMON_FILE, false);
    if (!f)
        return -1;
    if (uci_section* s = tally::firstSection(f.pkg(), "common_use")) {
        if (f.has(s, "history_rx_bytes"))
            m->common.total_rx = f.get(s, "history_rx_bytes");
        if (f.has(s, "history_tx_bytes"))
            m->common.total_tx = f.get(s, "history_tx_bytes");
        if (f.has(s, "history_error_bytes"))
            m->common.total_error = f.get(s, "history_error_bytes");
    }
    m->common.total_rx_tx = m->common.total_rx + m->common.total_tx;
    return 0;
}

// The loaders lock monitor_mutex again, which works because it is recursive; holding it here keeps
// others from seeing a half-loaded monitor. Their results are ignored, so a missing common file
// still gives 0.
int stat_load_history_data(monitor* m)
{
    std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
    stat_load_mon_history_data(m);
    data_period_init(m);
    data_common_init(m);
    TLOG("data_month._used_total_data %lld, data_idle._used_data %lld, data_period._mon_used_data %lld",
         static_cast<long long>(m->data_month._used_total_data), static_cast<long long>(m->data_idle._used_data),
         static_cast<long long>(m->data_period._mon_used_data));
    return 0;
}

// Sets the used amount by hand for the month (kind 2), the idle data (3) or the period (4). The
// monitor and the files are changed together, so a later load does not bring the old daily figures
// back. Other kinds change nothing and also return 0.
int stat_adjust_used(monitor* m, const adjust_request* req)
{
    std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
    Today t = today();
    int64_t x = req->value;
    switch (req->kind) {
    case 2: {
        m->data_month.adjusted_value = x;
        // The adjustment stands for everything used so far in the window.
        m->data_month._used_basic_data = 0;
        m->data_month._used_total_data = x;
        int ay, am;
        billingWindow(
            m->data_month.payday, t,
            [&](int y, int mo, int first, int last) {
                // In the current month clearing stops at today; a piece from the month before
                // keeps its full range. With pay day 15 on 10 March, 1 to 10 March and 15 to 31
                // February are cleared.
                if (y == t.year && mo == t.month)
                    last = last > t.day ? t.day : last;
                delete_data_into_uci_file(tally::monthFile(STAT_MONTH_PREFIX, y, mo).c_str(), first, last);
            },
            &ay, &am);
        set_used_data_into_uci_file(tally::monthFile(STAT_MONTH_PREFIX, t.year, t.month).c_str(), x, t.day);
        break;
    }
    case 3: {
        m->data_idle.adjusted_value = x;
        m->data_idle._used_data = 0;
        std::string file = tally::monthFile(STAT_IDLE_PREFIX, t.year, t.month);
        delete_data_into_uci_file(file.c_str(), 1, t.day);
        set_used_data_into_uci_file(file.c_str(), x, t.day);
        break;
    }
    case 4: {
        m->data_period.adjusted_value = x;
        m->data_period._used_data = 0;
        // All months of the period are cleared first; the value then goes into the start month's
        // file under the start day, where data_period_init looks for it.
        forEachPeriodMonth(m, [&](int y, int mo, int first, int last) {
            delete_data_into_uci_file(tally::monthFile(STAT_PERIOD_PREFIX, y, mo).c_str(), first, last);
        });
        int sy = m->data_period.start.tm_year + 1900, sm = m->data_period.start.tm_mon + 1;
        set_used_data_into_uci_file(tally::monthFile(STAT_PERIOD_PREFIX, sy, sm).c_str(), x,
                                    m->data_period.start.tm_mday);
        break;
    }
    default:
        break;
    }
    return 0;
}

// 0 clears the month and idle adjustments, 1 the period's and 2 both. Only the files change; the
// monitor keeps its values until it is loaded again. Files that don't exist are passed over.
int stat_clear_adjust_data(monitor* m, int which)
{
    std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
    if (which == 0 || which == 2) {
        // A pay day change ends the billing month the adjustment was made
        // for, wherever it was kept: this month's files, and with a pay day
        // past the 1st also the month before.
        Today t = today();
        stat_delete_adjust_from_file(tally::monthFile(STAT_MONTH_PREFIX, t.year, t.month).c_str());
        stat_delete_adjust_from_file(tally::monthFile(STAT_IDLE_PREFIX, t.year, t.month).c_str());
        // With a pay day of 1 or less the window never reaches back into the previous month, so
        // its files need no clearing.
        if (m->data_month.payday > 1) {
            int y = t.year, mo = t.month;
            tally::previousMonth(y, mo);
            stat_delete_adjust_from_file(tally::monthFile(STAT_MONTH_PREFIX, y, mo).c_str());
            stat_delete_adjust_from_file(tally::monthFile(STAT_IDLE_PREFIX, y, mo).c_str());
        }
    }
    if (which == 1 || which == 2) {
        int sy = m->data_period.start.tm_year + 1900, sm = m->data_period.start.tm_mon + 1;
        stat_delete_adjust_from_file(tally::monthFile(STAT_PERIOD_PREFIX, sy, sm).c_str());
    }
    return 0;
}

int get_avg_rate_data(monitor* m)
{
    std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
    StatFile f(STAT_AVG_RATE_FILE, false);
    // Reset before the file is tested, so a missing file or option reads as a rate of 0 and not as
    // the previous one.
    m->avg_down_rate = m->avg_up_rate = 0;
    if (f) {
        if (uci_section* s = tally::firstSection(f.pkg(), "common_use")) {
            const char* dn = option(f.ctx(), s, "history_dn_mate");
            const char* up = option(f.ctx(), s, "history_up_mate");
            m->avg_down_rate = dn ? std::strtof(dn, nullptr) : 0;
            m->avg_up_rate = up ? std::strtof(up, nullptr) : 0;
        }
    }
    TLOG("avg up data:%f", static_cast<double>(m->avg_up_rate));
    TLOG("avg down data:%f", static_cast<double>(m->avg_down_rate));
    return 0;
}

// Covers the calendar month and takes no notice of the pay day. Up counts as tx and down as rx. No
// monitor mutex is taken here, so a caller that shares c has to guard it.
int get_month_up_down_data(common_counters* c)
{
    Today t = today();
    std::string file = tally::monthFile(STAT_MONTH_PREFIX, t.year, t.month);
    c->month_tx_bytes = get_up_data_from_uci_file(file.c_str());
    c->month_rx_bytes = get_down_data_from_uci_file(file.c_str());
    return 0;
}

int get_total_network_conn_time(monitor* m)
{
    std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
    StatFile f(STAT_NETWORK_FILE, false);
    if (f) {
        if (uci_section* s = tally::firstSection(f.pkg(), "network_use")) {
            int64_t stored = f.get(s, "network_connect_time");
            // The larger value wins: with 4000 seconds in memory and 3600 stored, 4000 stays, so a
            // reload never takes back time not yet saved.
            if (stored > m->total_conn_time)
                m->total_conn_time = stored;
        }
    }
    TLOG("total_conn_time:%lld", static_cast<long long>(m->total_conn_time));
    return 0;
}

// Works on the calendar month and, like the total above, only ever raises the count. A missing
// file sums to 0 and so leaves a running count alone.
int get_month_conn_time(monitor* m)
{
    std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
    Today t = today();
    int64_t stored = get_time_from_uci_file(tally::monthFile(STAT_MONTH_PREFIX, t.year, t.month).c_str());
    if (stored > m->month_conn_time)
        m->month_conn_time = stored;
    return 0;
}

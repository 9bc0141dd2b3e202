/*
 * Turns the byte counters under /sys/class/net into traffic use per plan and decides from it when
 * to warn or cut the connection. update_iface_status records which connections are up; while none
 * is, the refresh, file and common-counter updates do nothing. stat_monitor_init must run first,
 * since it loads the settings and history and sets the trackers' starting readings. Then
 * stat_refresh_used adds new bytes to memory, stat_state_machine also writes them to the month
 * files, and two checks compare use with the limits. The state is one Process under a recursive
 * mutex, as locked methods call each other.
 */
#include "device/tallyd/traffic_monitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "device/platform/command.h"
#include "device/platform/devroot.h"
#include "device/tallyd/stat_files.h"
#include "device/tallyd/tally_util.h"

namespace {

constexpr int kSlots = 16;
constexpr int64_t kUnsavedLimit = 10485760;
constexpr int64_t kWrap = 4294967296LL;

struct Process {
    monitor mon{};
    int ipv4[kSlots] = {};
    int ipv6[kSlots] = {};
    // Derived from ipv4 and ipv6 by recomputeAllDown, which must therefore run after a change to
    // either array.
    int allDown = 1;
    int startCounting = 1;
    counter_track commonRx, commonTx, commonErr;
    // The 10-s refresh counts into memory; the state machine keeps its own
    // readings for what it writes into the day files, so each byte reaches
    // both memory and the files once.
    counter_track refreshTotal;
    counter_track fileTotal, fileTx, fileRx;
    counter_track cid[kSlots][6];
};

Process& proc()
{
    static Process p;
    return p;
}

std::string netFile(const char* iface, const char* counter)
{
    return std::string("/sys/class/net/") + iface + "/statistics/" + counter;
}

// A counter file's value; false when the file is not there.
bool readCounter(const std::string& devicePath, int64_t& value)
{
    // Set before the open, so callers that ignore the result, such as readNet and get_stat_data,
    // see 0 for a missing interface.
    value = 0;
    int fd = open(devroot_path(devicePath).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[128];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    buf[n > 0 ? n : 0] = '\0';
    // The first line, as far as it is a number.
    value = std::strtoll(buf, nullptr, 10);
    return true;
}

int64_t readNet(const char* iface, const char* counter)
{
    int64_t v;
    readCounter(netFile(iface, counter), v);
    return v;
}

int64_t slot0Sum(const char* counter)
{
    int64_t v4;
    // ccinet0 decides: without its counter file the sum is 0 and ccinet60 is not read, while a
    // missing ccinet60 just adds 0.
    if (!readCounter(netFile("ccinet0", counter), v4))
        return 0;
    return v4 + readNet("ccinet60", counter);
}

int runScript(const char* arg)
{
    return device::commandRunner().run({"/lib/stat/clients_stat.sh", arg}, nullptr);
}

// The caller holds monitor_mutex. Only a state of exactly 1 counts as up, and one such slot in
// either family is enough to clear allDown.
void recomputeAllDown()
{
    Process& p = proc();
    int down = 1;
    for (int i = 0; i < kSlots; ++i)
        if (p.ipv4[i] == 1 || p.ipv6[i] == 1)
            down = 0;
    p.allDown = down;
}

int64_t threshold(int64_t avl, int percent)
{
    // Multiplying first keeps the result exact to the unit: 150 at 33 percent gives 49, where
    // dividing first would give 33.
    return avl * percent / 100;
}

}  // namespace

int64_t counter_track::correct(int64_t raw)
{
    // With last 4294967000 and raw 200, the offset grows by 2^32 and the corrected value rises by
    // 496. With last 5000 and raw 300, the offset grows by 5000, giving 5300, a rise of 300.
    if (started && raw < last) {
        if (last > kWrap / 2 && last < kWrap)
            offset += kWrap;
        else
            offset += last;
    }
    started = true;
    last = raw;
    return raw + offset;
}

// The offset stays as it is, so the corrected value still includes the starting reading: after a
// baseline of 7000, a raw 7500 corrects to 7500, and callers get the 500 by subtracting an earlier
// value or a base.
void counter_track::baseline(int64_t raw)
{
    last = raw;
    started = true;
}

monitor* stat_monitor(void)
{
    return &proc().mon;
}

std::recursive_mutex& monitor_mutex()
{
    static std::recursive_mutex m;
    return m;
}

void stat_monitor_reset(void)
{
    std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
    proc() = Process{};
}

int64_t get_stat_data(const char* devicePath)
{
    int64_t v;
    readCounter(devicePath, v);
    return v;
}

int64_t get_ccinet_rx_bytes(void)
{
    return slot0Sum("rx_bytes");
}

int64_t get_ccinet_tx_bytes(void)
{
    return slot0Sum("tx_bytes");
}

int64_t get_ccinet_total_bytes(void)
{
    return get_ccinet_rx_bytes() + get_ccinet_tx_bytes();
}

// Reads only the slot 0 families whose recorded state is nonzero, so marking an interface down
// takes its errors out of the sum even if the kernel still has them.
int64_t get_ccinet_errors(void)
{
    std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
    Process& p = proc();
    int64_t sum = 0;
    if (p.ipv4[0])
        sum += readNet("ccinet0", "rx_errors") + readNet("ccinet0", "tx_errors");
    if (p.ipv6[0])
        sum += readNet("ccinet60", "rx_errors") + readNet("ccinet60", "tx_errors");
    return sum;
}

static int64_t packets(const char* counter)
{
    std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
    Process& p = proc();
    int64_t sum = 0;
    if (p.ipv4[0])
        sum += readNet("ccinet0", counter);
    if (p.ipv6[0])
        sum += readNet("ccinet60", counter);
    return sum;
}

int64_t get_ccinet_rx_packets(void)
{
    return packets("rx_packets");
}

int64_t get_ccinet_tx_packets(void)
{
    return packets("tx_packets");
}

int stat_load_settings(monitor* m, int reload)
{
    std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
    time_t oldStart = 0, oldEnd = 0;
    if (reload) {
        struct tm s = m->data_period.start, e = m->data_period.end;
        oldStart = mktime(&s);
        oldEnd = mktime(&e);
    }
    tally::UciContext ctx;
    uci_package* p = nullptr;
    // Nothing in m has changed yet, so a package that cannot be loaded leaves the previous
    // settings in force.
    if (!ctx || uci_load(ctx.get(), "statistics", &p) != UCI_OK || !p) {
        TLOG_ERR("can't get package:%s", "statistics");
        return -1;
    }
    tally::forEachStatCtrl(ctx.get(), p, [&](uci_section* s, const char* type) {
        auto num = [&](const char* name) { return tally::optionNumber(ctx.get(), s, name); };
        if (std::strcmp(type, "basic_mon") == 0) {
            m->data_month.enable = static_cast<int>(num("enable"));
            m->data_month.avl_data = num("avl_data");
            m->data_month.payday = static_cast<int>(num("payday"));
            TLOG("data_mon payday :%d", m->data_month.payday);
        } else if (std::strcmp(type, "period") == 0) {
            m->data_period.enable = static_cast<int>(num("enable"));
            m->data_period.avl_data = num("avl_data");
            const char* sd = tally::option(ctx.get(), s, "start_date");
            const char* ed = tally::option(ctx.get(), s, "end_date");
            int y, mo, d;
            // A date that is present but does not parse leaves the stored one alone. struct tm
            // counts years from 1900 and months from 0, so month 3 becomes tm_mon 2.
            if (sd && sscanf(sd, "%d-%d-%d", &y, &mo, &d) == 3) {
                m->data_period.start = tm{};
                m->data_period.start.tm_year = y - 1900;
                m->data_period.start.tm_mon = mo - 1;
                m->data_period.start.tm_mday = d;
                m->data_period.start.tm_isdst = -1;
            }
            if (ed && sscanf(ed, "%d-%d-%d", &y, &mo, &d) == 3) {
                m->data_period.end = tm{};
                m->data_period.end.tm_year = y - 1900;
                m->data_period.end.tm_mon = mo - 1;
                m->data_period.end.tm_mday = d;
                // The last second of the day, so the end date itself still belongs to the period.
                m->data_period.end.tm_hour = 23;
                m->data_period.end.tm_min = 59;
                m->data_period.end.tm_sec = 59;
                m->data_period.end.tm_isdst = -1;
            }
            if (!sd || !ed)
                m->data_period.enable = 0;
        } else if (std::strcmp(type, "idle") == 0) {
            m->data_idle.enable = static_cast<int>(num("enable"));
            m->data_idle.avl_data = num("avl_data");
            m->data_idle.start_hour = static_cast<int>(num("start_hour"));
            m->data_idle.end_hour = static_cast<int>(num("end_hour"));
            // Without both hours there is no window to test, so the plan goes off whatever its
            // enable option says.
            if (!tally::option(ctx.get(), s, "start_hour") || !tally::option(ctx.get(), s, "end_hour"))
                m->data_idle.enable = 0;
            TLOG("start hour:%d,end_hour:%d", m->data_idle.start_hour, m->data_idle.end_hour);
        } else if (std::strcmp(type, "general") == 0) {
            m->warn.warn_enable = static_cast<int>(num("warn_enable"));
            m->warn.warn_percent = static_cast<int>(num("warn_percent"));
            m->disconn.dis_enable = static_cast<int>(num("dis_enable"));
            m->disconn.dis_percent = static_cast<int>(num("dis_percent"));
        }
    });
    if (reload) {
        struct tm s = m->data_period.start, e = m->data_period.end;
        // Reached only when the start or end has moved; a change of limits or switches alone does
        // not clear the adjustments.
        if (mktime(&s) != oldStart || mktime(&e) != oldEnd)
            stat_clear_adjust_data(m, 1);
    }
    return 0;
}

int update_common_counters(common_counters* c)
{
    std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
    Process& p = proc();
    if (p.allDown == 1)
        return 0;
    struct Kind {
        int64_t raw;
        counter_track* track;
        int64_t* last;
        int64_t* base;
        int64_t* current;
        int64_t* total;
    } kinds[] = {
        {get_ccinet_rx_bytes(), &p.commonRx, &c->last_rx, &c->base_rx, &c->rx_bytes, &c->total_rx},
        {get_ccinet_tx_bytes(), &p.commonTx, &c->last_tx, &c->base_tx, &c->tx_bytes, &c->total_tx},
        {get_ccinet_errors(), &p.commonErr, &c->last_error, &c->base_error, &c->error_bytes, &c->total_error},
    };
    for (int i = 0; i < 3; ++i) {
        Kind& k = kinds[i];
        int64_t corrected = k.track->correct(k.raw);
        *k.last = k.raw;
        // Traffic since the base. With base 1000, an earlier current of 500 and a total of 800, a
        // corrected 1700 gives current 700 and total 1000. The total must move before *k.current
        // is overwritten, since it grows by the difference between the two.
        int64_t current = corrected - *k.base;
        *k.total += current - *k.current;
        if (*k.total < current)
            *k.total = current;
        *k.current = current;
        if (i == 0)
            c->corrected_rx = corrected;
        if (i == 1)
            c->corrected_tx = corrected;
    }
    c->total_rx_tx = c->total_rx + c->total_tx;
    c->rx_packets = get_ccinet_rx_packets();
    c->tx_packets = get_ccinet_tx_packets();
    c->packets = c->rx_packets + c->tx_packets;
    return 0;
}

int read_cid_counters(int slot, int64_t out[6])
{
    if (slot < 0 || slot >= kSlots)
        return -1;
    std::string v4 = "ccinet" + std::to_string(slot);
    std::string v6 = "ccinet6" + std::to_string(slot);
    out[0] = readNet(v4.c_str(), "rx_bytes");
    out[1] = readNet(v4.c_str(), "tx_bytes");
    out[2] = readNet(v4.c_str(), "rx_errors") + readNet(v4.c_str(), "tx_errors");
    out[3] = readNet(v6.c_str(), "rx_bytes");
    out[4] = readNet(v6.c_str(), "tx_bytes");
    out[5] = readNet(v6.c_str(), "rx_errors") + readNet(v6.c_str(), "tx_errors");
    return 0;
}

int update_cid_counters(int slot, cid_counters* rec)
{
    if (slot < 0 || slot >= kSlots)
        return -1;
    std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
    // An interface that is gone reads 0. With a last reading of 5000 the tracker takes that as a
    // restart and keeps the corrected value at 5000; a return at 300 then makes it 5300.
    int64_t raw[6];
    read_cid_counters(slot, raw);
    // Each slot keeps its own wrap offsets: a wrap on one connection is no
    // traffic of another.
    for (int k = 0; k < 6; ++k) {
        rec->raw[k] = raw[k];
        rec->corrected[k] = proc().cid[slot][k].correct(raw[k]);
        rec->last[k] = raw[k];
    }
    return 0;
}

// Returns 1 inside the window and 2 outside, never 0, so callers must compare with 1. The end hour
// is excluded: from 8 to 12, hour 11 is inside and 12 is not. Equal hours make an empty window.
int stat_in_idle_hours(monitor* m)
{
    int hour = tally::localNow().tm_hour;
    int start = m->data_idle.start_hour, end = m->data_idle.end_hour;
    if (start <= end)
        return start <= hour && hour < end ? 1 : 2;
    // The window crosses midnight: with 22 to 6, hours 23 and 3 give 1, while 6 gives 2.
    return hour >= start || hour < end ? 1 : 2;
}

// Zero means inside, with both bounds inclusive. The copies keep mktime, which normalises its
// argument, from rewriting the stored dates.
int stat_out_of_period(monitor* m)
{
    struct tm s = m->data_period.start, e = m->data_period.end;
    s.tm_isdst = -1;
    e.tm_isdst = -1;
    time_t now = tally::now();
    return mktime(&s) <= now && now <= mktime(&e) ? 0 : 1;
}

namespace tally {
bool inPeriod(monitor* m)
{
    return stat_out_of_period(m) == 0;
}
}  // namespace tally

int stat_refresh_used(monitor* m)
{
    std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
    Process& p = proc();
    if (p.allDown == 1)
        return 0;
    int64_t tx = get_ccinet_tx_bytes();
    int64_t rx = get_ccinet_rx_bytes();
    int64_t total = rx + tx;
    // Taken before correct() moves the tracker, so the difference is only the new traffic. With a
    // last reading of 7000 and a total of 7500, the increase is 500; a tracker never started would
    // count the whole reading.
    int64_t before = p.refreshTotal.started ? p.refreshTotal.last + p.refreshTotal.offset : 0;
    int64_t increase = p.refreshTotal.correct(total) - before;
    m->last_total = total;
    m->last_tx = tx;
    m->last_rx = rx;
    m->unsaved_data += increase;
    m->refresh_count++;
    if (m->data_idle.enable == 1 && stat_in_idle_hours(m) == 1)
        m->data_idle._used_data += increase;
    // The month amounts grow whether or not the month plan is enabled, and they include the bytes
    // counted for the idle and period plans.
    m->data_month._used_basic_data += increase;
    m->data_month._used_total_data += increase;
    if (m->data_period.enable == 1 && stat_out_of_period(m) == 0)
        m->data_period._used_data += increase;
    return 0;
}

// Returns the traffic since the tracker's previous reading and moves the tracker on, so a second
// call with the same reading returns 0.
static int64_t advance(counter_track& t, int64_t raw)
{
    int64_t before = t.started ? t.last + t.offset : 0;
    return t.correct(raw) - before;
}

int stat_state_machine(monitor* m)
{
    std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
    Process& p = proc();
    if (p.allDown == 1)
        return 0;
    // Memory first, through the refresh's own readings.
    stat_refresh_used(m);
    struct tm now = tally::localNow();
    int year = now.tm_year + 1900, month = now.tm_mon + 1, day = now.tm_mday;
    int64_t txNow = get_ccinet_tx_bytes(), rxNow = get_ccinet_rx_bytes();
    int64_t total = advance(p.fileTotal, rxNow + txNow);
    int64_t up = advance(p.fileTx, txNow);
    int64_t down = advance(p.fileRx, rxNow);
    if (m->data_idle.enable == 1 && stat_in_idle_hours(m) == 1) {
        save_data_into_uci_file(tally::monthFile(STAT_IDLE_PREFIX, year, month).c_str(), total, up, down, day);
        TLOG("save idle");
    }
    save_data_into_uci_file(tally::monthFile(STAT_MONTH_PREFIX, year, month).c_str(), total, up, down, day);
    TLOG("save month");
    if (m->data_period.enable == 1 && stat_out_of_period(m) == 0) {
        save_data_into_uci_file(tally::monthFile(STAT_PERIOD_PREFIX, year, month).c_str(), total, up, down, day);
        TLOG("save period");
    }
    // unsaved_data grows in each stat_refresh_used call, the one above included. Exactly 10485760
    // does not yet trigger the save; one byte more does, and counting restarts from 0.
    if (m->unsaved_data > kUnsavedLimit) {
        update_common_counters(&m->common);
        save_stat_common_into_uci_file(STAT_COMMON_FILE, &m->common);
        m->unsaved_data = 0;
        m->refresh_count = 0;
    }
    return 0;
}

void stat_update_conn_time(monitor* m)
{
    std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
    Process& p = proc();
    int64_t now = tally::now();
    if (p.allDown == 1) {
        // Moving the tick along while down keeps offline time out of the totals when a connection
        // returns.
        m->last_tick = now;
        return;
    }
    if (p.startCounting == 1) {
        m->last_tick = now;
        p.startCounting = 0;
    }
    // A clock set back counts as 0 seconds: from tick 100, a now of 110 adds 10 to each of the
    // four times, while a now of 90 adds nothing and counting goes on from 90.
    int64_t seconds = now > m->last_tick ? now - m->last_tick : 0;
    m->cur_conn_time += seconds;
    m->month_conn_time += seconds;
    m->total_conn_time += seconds;
    m->unsaved_conn_time += seconds;
    m->last_tick = now;
}

int stat_check_warn(warn_limits* limits)
{
    monitor* m = stat_monitor();
    std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
    if (limits->warn_enable == 0) {
        TLOG("warn disabled");
        return 0;
    }
    // The active plans are pooled: allowances and use are summed before a single comparison,
    // unlike in stat_check_disconn, which tests each plan on its own.
    int64_t available = 0, used = 0;
    if (m->data_month.enable == 1) {
        available = m->data_month.avl_data;
        used = m->data_month._used_basic_data;
    }
    if (m->data_idle.enable == 1) {
        available += m->data_idle.avl_data;
        used += m->data_idle._used_data;
    }
    // The period plan counts when it is on and today lies in it, whatever
    // the idle plan says.
    if (m->data_period.enable == 1 && tally::inPeriod(m)) {
        available += m->data_period.avl_data;
        used += m->data_period._used_data;
    }
    // Use must exceed the threshold: 80 percent of 1000 is 800, so 800 returns 0 and 801 returns
    // 1. With no plan active both sides are 0 and no warning comes.
    if (used <= threshold(available, limits->warn_percent)) {
        TLOG("return 0");
        return 0;
    }
    TLOG("used data %lld reached warning percent %d of avaiable data %lld ", static_cast<long long>(used),
         limits->warn_percent, static_cast<long long>(available));
    return 1;
}

int stat_check_disconn(disconn_limits* limits)
{
    monitor* m = stat_monitor();
    std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
    if (limits->dis_enable == 0) {
        TLOG("disconnect not enable");
        return 0;
    }
    TLOG("enter,m_used_data:%ld", static_cast<long>(m->data_month._used_basic_data));
    TLOG("enter,m_total_data:%ld", static_cast<long>(m->data_month.avl_data));
    int pct = limits->dis_percent;
    // One plan over its own threshold is enough. The period plan counts only within its dates and
    // the idle plan only within its hours.
    bool over = (m->data_month.enable == 1 && m->data_month._used_basic_data > threshold(m->data_month.avl_data, pct)) ||
                (m->data_period.enable == 1 &&
                 m->data_period._used_data > threshold(m->data_period.avl_data, pct) && tally::inPeriod(m)) ||
                (m->data_idle.enable == 1 && m->data_idle._used_data > threshold(m->data_idle.avl_data, pct) &&
                 stat_in_idle_hours(m) == 1);
    if (over) {
        TLOG("return 1");
        return 1;
    }
    TLOG("disconnect enable and traffic in limit");
    return 0;
}

static void storeBeenDisconn(int value)
{
    std::lock_guard<std::recursive_mutex> lock(stat_files_mutex());
    tally::UciContext ctx;
    uci_package* p = nullptr;
    if (!ctx || uci_load(ctx.get(), "statistics", &p) != UCI_OK || !p) {
        TLOG_ERR("can't get package:%s", "statistics");
        return;
    }
    tally::forEachStatCtrl(ctx.get(), p, [&](uci_section* s, const char* type) {
        if (std::strcmp(type, "general") == 0)
            tally::setOption(ctx.get(), s, "been_disconn", std::to_string(value));
    });
    uci_commit(ctx.get(), &p, false);
}

int stat_conn_handler(disconn_limits* limits, int connect)
{
    const char* word = "cellular";
    int been;
    {
        std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
        if (connect) {
            limits->been_disconn = 0;
        } else {
            // Nothing is left to disconnect, so neither the flag nor the stored option changes and
            // no request is sent.
            if (proc().allDown == 1) {
                TLOG("stat_conn_handler:  ccinet has been disabled, no need disable again");
                return 0;
            }
            limits->been_disconn = 1;
            word = "disabled";
        }
        // A copy taken under the lock, which ends here so that the config write and the ubus call
        // do not hold up other users of the monitor.
        been = limits->been_disconn;
    }
    storeBeenDisconn(been);
    const std::string request =
        std::string("{\"connect_switch\":{\"proto\":\"cellular\",\"dial_switch\":\"") + word + "\"}}";
    int ret = my_system({"ubus", "call", "cm", "connection_switch", request});
    TLOG("stat_conn_handler:  trigger [ubus call cm connection_switch '%s']  done with ret %d", request.c_str(), ret);
    // The interface state follows only a successful request, for slot 0 in both families. The flag
    // was stored beforehand, and the return value is 0 either way.
    if (ret == 0)
        update_iface_status(0, 0, connect ? 1 : 0);
    return 0;
}

// iptype 1 sets IPv4, 2 sets IPv6 and 0 sets both. A slot outside 0 to 15 changes nothing and
// still returns 0.
int update_iface_status(int slot, int iptype, int state)
{
    TLOG("cid %d, iptype %d, status %d", slot, iptype, state);
    std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
    Process& p = proc();
    if (slot >= 0 && slot < kSlots) {
        if (iptype == 1 || iptype == 0)
            p.ipv4[slot] = state;
        if (iptype == 2 || iptype == 0)
            p.ipv6[slot] = state;
    }
    recomputeAllDown();
    return 0;
}

void check_ccinet_if_up(void)
{
    char out[513] = "";
    int ret = stat_systemEx({"ifconfig"}, out, sizeof out, "ccinet");
    // This can only mark slot 0 up, never down. The text ccinet60 does not contain ccinet0, so
    // that interface alone does not match.
    if (ret == 0 && std::strstr(out, "ccinet0"))
        update_iface_status(0, 0, 1);
    TLOG("cm_conn_status=%d", get_all_ifaces_down());
}

int get_all_ifaces_down(void)
{
    std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
    return proc().allDown;
}

// Zeroes use and adjustments but keeps the plans' limits, dates and switches. The script runs only
// after this method's lock is released.
int stat_clear_monitor_data(monitor* m)
{
    {
        std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
        m->data_month._used_basic_data = 0;
        m->data_month._used_total_data = 0;
        m->data_month.adjusted_value = 0;
        m->data_idle._used_data = 0;
        m->data_idle.adjusted_value = 0;
        m->data_period._used_data = 0;
        m->data_period._mon_used_data = 0;
        m->data_period.adjusted_value = 0;
    }
    runScript("cl_monitor_data");
    TLOG("leave");
    return 0;
}

int stat_clear_common_data(monitor* m)
{
    {
        std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
        common_counters& c = m->common;
        // Moving the base up by the current amount restarts counting at 0 without touching the
        // trackers: base 1000 and current 500 give base 1500, so a later corrected 1700 counts as
        // 200.
        c.base_rx += c.rx_bytes;
        c.base_tx += c.tx_bytes;
        c.base_error += c.error_bytes;
        c.rx_bytes = c.tx_bytes = c.error_bytes = c.reserved = 0;
        c.total_rx = c.total_tx = c.total_error = c.total_rx_tx = 0;
    }
    runScript("cl_common_data");
    return 0;
}

// Gives -1 when the package cannot be loaded and 0 when it has no general section, so the two
// cases stay distinct in been_disconn.
static int readBeenDisconn()
{
    tally::UciContext ctx;
    uci_package* p = nullptr;
    if (!ctx || uci_load(ctx.get(), "statistics", &p) != UCI_OK || !p)
        return -1;
    int value = 0;
    tally::forEachStatCtrl(ctx.get(), p, [&](uci_section* s, const char* type) {
        if (std::strcmp(type, "general") == 0)
            value = static_cast<int>(tally::optionNumber(ctx.get(), s, "been_disconn"));
    });
    return value;
}

int stat_monitor_init(monitor* m)
{
    std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
    Process& p = proc();
    m->last_total = m->unsaved_data = 0;
    m->refresh_count = 0;
    stat_load_settings(m, 0);
    stat_load_history_data(m);
    runScript("setup");
    m->last_total = m->unsaved_data = 0;
    m->refresh_count = 0;
    m->warn.stat_check_warn = stat_check_warn;
    m->disconn.stat_check_disconn = stat_check_disconn;
    m->disconn.stat_conn_handler = stat_conn_handler;
    m->disconn.get_ccinet_rx_bytes = get_ccinet_rx_bytes;
    m->disconn.get_ccinet_tx_bytes = get_ccinet_tx_bytes;
    m->disconn.get_ccinet_total_bytes = get_ccinet_total_bytes;
    m->disconn.been_disconn = readBeenDisconn();
    TLOG("disconn:%d", m->disconn.been_disconn);
    m->last_tick = tally::now();
    m->reserved_time = m->cur_conn_time = m->month_conn_time = m->total_conn_time = m->unsaved_conn_time = 0;
    // What the kernel counted before this start was counted by the run
    // before it: every reading starts from the counters as they are now.
    int64_t rx = get_ccinet_rx_bytes(), tx = get_ccinet_tx_bytes();
    p.refreshTotal.baseline(rx + tx);
    p.fileTotal.baseline(rx + tx);
    p.fileTx.baseline(tx);
    p.fileRx.baseline(rx);
    p.commonRx.baseline(rx);
    p.commonTx.baseline(tx);
    p.commonErr.baseline(0);
    // The trackers keep the starting reading in their corrected values, so the bases must hold the
    // same number: after a start at 7000, a reading of 7500 counts as 500.
    m->common.base_rx = rx;
    m->common.base_tx = tx;
    m->common.last_rx = rx;
    m->common.last_tx = tx;
    return 0;
}

#pragma once
/* The statistics files under "/etc/stat/monitor/": day files per month of
 * the monthly, idle and period plans, the common totals, the average rates
 * and the connection time; their loads into the monitor, the user's
 * adjustments and their clearing.
 *
 * Every operation works on a context of its own from load to commit and
 * runs under stat_files_mutex(), so two writers never interleave a
 * load-add-commit on one file. */

#include <stdint.h>

#include <functional>
#include <mutex>
#include <string>

#include "device/tallyd/tally_util.h"
#include "device/tallyd/traffic_monitor.h"

#define STAT_MONTH_PREFIX "/etc/stat/monitor/daily/mon_"
#define STAT_IDLE_PREFIX "/etc/stat/monitor/idle_daily/idle_"
#define STAT_PERIOD_PREFIX "/etc/stat/monitor/period_daily/period_"
#define STAT_COMMON_FILE "/etc/stat/monitor/common_stat"
#define STAT_AVG_RATE_FILE "/etc/stat/monitor/avg_rate_stat"
#define STAT_NETWORK_FILE "/etc/stat/monitor/network_stat"

std::recursive_mutex &stat_files_mutex();

int save_data_into_uci_file(const char *path, int64_t total, int64_t up, int64_t down, int day);
int save_time_into_uci_file(const char *path, int64_t seconds, int day);
int set_used_data_into_uci_file(const char *path, int64_t used, int day);
int delete_data_into_uci_file(const char *path, int first, int last);
int save_stat_common_into_uci_file(const char *path, const common_counters *c);
/* elapsed: seconds since the previous average write, the divisor of the rates. */
int save_avg_rate_into_uci_file(const char *path, const common_counters *c, int64_t elapsed);
int save_network_conn_time_into_uci_file(const char *path, int64_t seconds);
int stat_delete_adjust_from_file(const char *path);

int64_t get_data_from_uci_file(const char *path);
int64_t get_up_data_from_uci_file(const char *path);
int64_t get_down_data_from_uci_file(const char *path);
int64_t get_time_from_uci_file(const char *path);
int64_t get_data_of_spec_days(const char *path, int first, int last);
int64_t get_adjust_value_from_file(const char *path);

struct adjust_request {
    int kind;  // 2 month, 3 idle, 4 period
    int64_t value;
};

int stat_load_history_data(monitor *m);
int stat_load_mon_history_data(monitor *m);
int data_period_init(monitor *m);
int data_common_init(monitor *m);
int stat_adjust_used(monitor *m, const adjust_request *req);
int stat_clear_adjust_data(monitor *m, int which);
int get_avg_rate_data(monitor *m);
int get_month_up_down_data(common_counters *c);
int get_total_network_conn_time(monitor *m);
int get_month_conn_time(monitor *m);

namespace tally {

// One statistics or client file open in a context of its own, under the
// files' mutex, for the life of the object. `create` makes a missing file
// first (the writers do). False when it could not be loaded (logged).
class StatFile {
public:
    StatFile(const char *path, bool create);
    StatFile(const StatFile &) = delete;
    StatFile &operator=(const StatFile &) = delete;
    explicit operator bool() const { return m_pkg != nullptr; }
    uci_context *ctx() const { return m_ctx.get(); }
    uci_package *pkg() const { return m_pkg; }
    // fn(section) for every section of the type, in file order.
    void forEach(const char *type, const std::function<void(uci_section *)> &fn) const;
    uci_section *add(const char *type) const;
    // Commits the package (logging its name, as the writers do).
    int commit(bool logName = true);
    const char *text(uci_section *s, const char *name) const;
    int64_t get(uci_section *s, const char *name) const;
    bool has(uci_section *s, const char *name) const { return text(s, name) != nullptr; }
    void set(uci_section *s, const char *name, int64_t v) const;
    void setText(uci_section *s, const char *name, const std::string &v) const;

private:
    std::lock_guard<std::recursive_mutex> m_lock;
    UciContext m_ctx;
    uci_package *m_pkg = nullptr;
};

// "<prefix><year>-<month>" with the month 1 to 12.
std::string monthFile(const char *prefix, int year, int month);
// The month before (year, month), over a year's end.
void previousMonth(int &year, int &month);
// The pay day that applies in the given month: 0 gives 1; past the
// month's end, the month's last day.
int paydayOfMonth(int payday, int year, int month);
}  // namespace tally

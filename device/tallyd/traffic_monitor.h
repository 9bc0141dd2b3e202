#pragma once
/* The in-memory traffic accounting: the kernel's counters of the cellular
 * data interfaces turned into growing totals, the monthly, period and idle
 * plans, the connection times, and the warning and disconnect decisions.
 *
 * One `monitor` for the process. Its amounts, readings and times are
 * changed only under monitor_mutex(); the statistics files (stat_files.h)
 * under their own mutex, always taken after this one. */

#include <stdint.h>
#include <time.h>

#include <mutex>

struct stat_monitor;

struct data_month_t {
    int64_t avl_data;
    int64_t _used_basic_data;
    int64_t _used_total_data;
    int64_t adjusted_value;
    int payday;
    int enable;
};

struct data_period_t {
    int64_t avl_data;
    int64_t _used_data;
    int64_t _mon_used_data;
    int64_t adjusted_value;
    struct tm start;
    struct tm end;
    int enable;
};

struct data_idle_t {
    int64_t avl_data;
    int64_t _used_data;
    int64_t adjusted_value;
    int start_hour;
    int end_hour;
    int enable;
};

/* The common counters record, as the statistics files and the bus report
 * read it. */
struct common_counters {
    int64_t rx_bytes, tx_bytes, error_bytes;  // corrected reading minus base
    int64_t reserved;
    int64_t base_rx, base_tx, base_error;
    int64_t month_rx_bytes, month_tx_bytes;
    int64_t total_rx, total_tx, total_error, total_rx_tx;
    int64_t last_rx, last_tx, last_error;  // last raw readings
    int64_t corrected_rx, corrected_tx;
    int64_t rx_packets, tx_packets, packets;
    float rate_slots[6];
};
static_assert(sizeof(common_counters) == 192, "the common counters record is 192 bytes");

/* One connection slot: raw, corrected and last raw readings of ccinet<n>
 * (received, sent, errors) and of ccinet6<n>. */
struct cid_counters {
    int64_t raw[6];
    int64_t corrected[6];
    int64_t last[6];
};

struct warn_limits {
    int warn_enable;
    int warn_percent;
    int (*stat_check_warn)(warn_limits *limits);
};

struct disconn_limits {
    int dis_enable;
    int dis_percent;
    int been_disconn;
    int (*stat_conn_handler)(disconn_limits *limits, int connect);
    int (*stat_check_disconn)(disconn_limits *limits);
    int64_t (*get_ccinet_rx_bytes)(void);
    int64_t (*get_ccinet_tx_bytes)(void);
    int64_t (*get_ccinet_total_bytes)(void);
};

/* A reading kept between two looks at a counter. A decrease is a 32-bit
 * wrap only when the last reading lay in the upper half of the 32-bit
 * range (the counter went past 2^32), and adds 2^32; any other decrease is
 * a counter that started again (an interface made anew), whose new value
 * is all new traffic. So the corrected value only grows. */
struct counter_track {
    int64_t last = 0;
    int64_t offset = 0;
    bool started = false;
    // The corrected value of a raw reading.
    int64_t correct(int64_t raw);
    // Takes the reading as the starting point without counting it.
    void baseline(int64_t raw);
};

struct monitor {
    data_month_t data_month;
    data_period_t data_period;
    data_idle_t data_idle;
    common_counters common;
    float up_rate, down_rate, avg_up_rate, avg_down_rate, max_up_rate, max_down_rate;
    warn_limits warn;
    disconn_limits disconn;
    cid_counters cid[16];
    int64_t last_total, last_rx, last_tx;
    int64_t unsaved_data;
    int32_t refresh_count;
    int64_t last_tick;
    int64_t reserved_time, cur_conn_time, month_conn_time, total_conn_time, unsaved_conn_time;
};

/* The process's monitor and the lock over it. */
monitor *stat_monitor(void);
std::recursive_mutex &monitor_mutex();
/* Back to the state of a process that just started (tests). */
void stat_monitor_reset(void);

int stat_monitor_init(monitor *m);
int stat_load_settings(monitor *m, int reload);
int update_common_counters(common_counters *c);
int update_cid_counters(int slot, cid_counters *rec);
int read_cid_counters(int slot, int64_t out[6]);
int stat_refresh_used(monitor *m);
int stat_state_machine(monitor *m);
void stat_update_conn_time(monitor *m);
int stat_check_warn(warn_limits *limits);
int stat_check_disconn(disconn_limits *limits);
int stat_conn_handler(disconn_limits *limits, int connect);
int update_iface_status(int slot, int iptype, int state);
void check_ccinet_if_up(void);
int get_all_ifaces_down(void);
int stat_in_idle_hours(monitor *m);
int stat_out_of_period(monitor *m);
int stat_clear_monitor_data(monitor *m);
int stat_clear_common_data(monitor *m);

int64_t get_stat_data(const char *devicePath);
int64_t get_ccinet_rx_bytes(void);
int64_t get_ccinet_tx_bytes(void);
int64_t get_ccinet_total_bytes(void);
int64_t get_ccinet_errors(void);
int64_t get_ccinet_rx_packets(void);
int64_t get_ccinet_tx_packets(void);

namespace tally {
// Today lies in the period (start <= now <= end).
bool inPeriod(monitor *m);
}

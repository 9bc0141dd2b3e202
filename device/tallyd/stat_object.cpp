/*
 * Serves the ubus object "statistics": a table of handlers that report and change the traffic
 * totals, the plan settings and the client list. A handler parses its request against a blobmsg
 * policy, works on the monitor, the client list or the "statistics" package, and answers with one
 * named table built by send(). Failures travel as text inside that table, while the handlers
 * themselves return 0. Settings go through one uci context kept between calls and freed after a
 * write. Where locks nest here, the order is client list, then monitor, then files, and new code
 * has to keep it.
 */
#include "device/tallyd/stat_object.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "device/platform/ubus.h"
#include "device/tallyd/client_files.h"
#include "device/tallyd/client_manage.h"
#include "device/tallyd/stat_files.h"
#include "device/tallyd/tallyd_service.h"
#include "device/tallyd/tally_util.h"
#include "device/tallyd/traffic_monitor.h"

namespace tally {
namespace {

// One buffer serves every reply. Being static it starts zeroed, which blob_buf_init() needs the
// first time, and send() frees it after each use. A fill callback must therefore not call send()
// or respond() itself.
blob_buf g_reply;
uci_context* g_shared = nullptr;

// The shared context of the methods that read and write "statistics".
uci_context* sharedContext()
{
    // Allocated on first use. A failed allocation leaves the pointer null, so the next call tries
    // again.
    if (!g_shared)
        g_shared = uci_alloc_context();
    return g_shared;
}

// Freeing the context also frees the packages loaded in it, so no uci_package or uci_section taken
// from it may be used afterwards. The null makes a second call harmless and lets sharedContext()
// start anew.
void freeShared()
{
    if (g_shared)
        uci_free_context(g_shared);
    g_shared = nullptr;
}

// Returns the package, owned by the shared context, or null when there is no context or the load
// fails. Without `fresh` a copy loaded by an earlier call is good enough. The callers hold
// stat_files_mutex() while they use the result.
uci_package* sharedStatistics(bool fresh)
{
    uci_context* ctx = sharedContext();
    if (!ctx)
        return nullptr;
    uci_package* p = uci_lookup_package(ctx, "statistics");
    // A writer starts from the file as it is now: another thread may have
    // stored the disconnect state since the package was read.
    if (p && fresh) {
        uci_unload(ctx, p);
        // The unloaded package is gone from memory, and the null is what makes the load below run.
        p = nullptr;
    }
    if (!p && uci_load(ctx, "statistics", &p) != UCI_OK)
        return nullptr;
    return p;
}

std::string lld(int64_t v)
{
    return std::to_string(static_cast<long long>(v));
}

// Two decimals: 1.5 is sent as "1.50".
std::string rate(float v)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%.2f", static_cast<double>(v));
    return buf;
}

// Builds a message holding one table named `table` and sends it as the answer to `req`. `fill`
// runs before this returns, so callers may capture locals by reference, and a caller that reads
// shared data in it must still hold the lock.
void send(ubus_context* ctx, ubus_request_data* req, const char* table,
          const std::function<void(blob_buf*)>& fill)
{
    blob_buf_init(&g_reply, 0);
    void* t = blobmsg_open_table(&g_reply, table);
    fill(&g_reply);
    blobmsg_close_table(&g_reply, t);
    ubus_send_reply(ctx, req, g_reply.head);
    blob_buf_free(&g_reply);
}

// The answer to a change: "setting_response" is "OK" or "ERROR" in the body.
void respond(ubus_context* ctx, ubus_request_data* req, const char* table, bool ok)
{
    send(ctx, req, table, [&](blob_buf* b) { blobmsg_add_string(b, "setting_response", ok ? "OK" : "ERROR"); });
}

void add(blob_buf* b, const char* name, const std::string& v)
{
    blobmsg_add_string(b, name, v.c_str());
}

// Settings policy.
enum { S_BASIC, S_IDLE, S_PERIOD, S_GENERAL, S_ADJUST, S_PAYDAY, __S_MAX };
// The entries stand in the order of the S_ constants, because blobmsg_parse() puts the attribute
// matching entry i into tb[i]. A new setting needs its constant and its entry at the same
// position. A missing attribute, or one of another type, leaves its slot null.
const blobmsg_policy kSettings[] = {
    {"basic_mon", BLOBMSG_TYPE_TABLE}, {"idle", BLOBMSG_TYPE_TABLE},        {"period", BLOBMSG_TYPE_TABLE},
    {"general", BLOBMSG_TYPE_TABLE},   {"adjust_value", BLOBMSG_TYPE_STRING}, {"payday", BLOBMSG_TYPE_STRING},
};
// The keys of all four plan tables together, so one policy can parse any of them. Which keys count
// for which table is decided in writeSettings().
const char* const kTableKeys[] = {"enable",     "avl_data", "start_hour",   "end_hour",   "start_date",
                                  "end_date",   "warn_enable", "warn_percent", "dis_enable", "dis_percent"};
// Must equal the length of kTableKeys: it sizes the policy and the result array and bounds the
// loops over them.
constexpr int kTableKeyCount = 10;

// Success only means that the message was well formed. An empty message passes with every slot
// null, so the callers still test the slots they need.
bool parseSettings(blob_attr* msg, blob_attr** tb)
{
    if (blobmsg_parse(kSettings, __S_MAX, tb, blob_data(msg), blob_len(msg)) != 0) {
        TLOG_ERR("Parse failed\n");
        return false;
    }
    return true;
}

// Run after a change to settings, pay day or used amounts, since that may alter what
// stat_check_disconn() answers. The handler is called only if all interfaces are down, the monitor
// had disconnected, and the check now returns 0.
void switchOnWhenDue()
{
    monitor* m = stat_monitor();
    bool been;
    {
        // Held just to copy the flag. The callers also release their own lock first, so the
        // interface calls below run without the monitor's mutex.
        std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
        been = m->disconn.been_disconn == 1;
    }
    if (get_all_ifaces_down() == 1 && been && stat_check_disconn(&m->disconn) == 0)
        stat_conn_handler(&m->disconn, 1);
}

// Refreshes the counters before writing them, so the file gets the current totals and not those of
// the last update. The mutex is recursive, so handlers that already hold it can call this.
void saveCommon()
{
    monitor* m = stat_monitor();
    std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
    update_common_counters(&m->common);
    save_stat_common_into_uci_file(STAT_COMMON_FILE, &m->common);
}

// The amounts in memory are set from the files: what was counted since the
// last step goes into the files first.
void reloadHistory()
{
    monitor* m = stat_monitor();
    std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
    stat_state_machine(m);
    stat_load_history_data(m);
}

// Reports the plan settings, one table per section, with the keys its type calls for. An option
// that is not set reads "0". If the package cannot be loaded the reply is an empty "statistics"
// table. The context is kept, so the next read uses the same loaded package until it is freed.
int stat_get_settings(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*, blob_attr*)
{
    std::lock_guard<std::recursive_mutex> files(stat_files_mutex());
    // Checked apart from the load: without a context the process aborts here, while a package that
    // fails to load only empties the reply.
    if (!sharedContext())
        __android_log_assert("ctx", "traffic_service", "can't get uci context");
    uci_package* p = sharedStatistics(false);
    send(ctx, req, "statistics", [&](blob_buf* b) {
        if (!p)
            return;
        forEachStatCtrl(g_shared, p, [&](uci_section* s, const char* type) {
            std::vector<const char*> keys;
            if (std::strcmp(type, "basic_mon") == 0)
                keys = {"enable", "avl_data", "payday"};
            else if (std::strcmp(type, "idle") == 0)
                keys = {"enable", "avl_data", "start_hour", "end_hour"};
            else if (std::strcmp(type, "period") == 0)
                keys = {"enable", "avl_data", "start_date", "end_date"};
            else if (std::strcmp(type, "general") == 0)
                keys = {"warn_enable", "warn_percent", "dis_enable", "dis_percent"};
            else
                return;
            void* t = blobmsg_open_table(b, type);
            for (const char* k : keys) {
                const char* v = option(g_shared, s, k);
                blobmsg_add_string(b, k, v ? v : "0");
            }
            blobmsg_close_table(b, t);
        });
    });
    return 0;
}

// Used amounts are the counted bytes plus the user's adjustment: 500 counted with an adjustment of
// 200 reads 700. "total_mon_used" carries the same sum as "basic_mon_used". The refresh runs first
// so that the sums include recent traffic.
int stat_get_cur_value(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*, blob_attr*)
{
    monitor* m = stat_monitor();
    stat_refresh_used(m);
    std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
    send(ctx, req, "statistics", [&](blob_buf* b) {
        add(b, "basic_mon_used", lld(m->data_month._used_basic_data + m->data_month.adjusted_value));
        add(b, "idle_used", lld(m->data_idle._used_data + m->data_idle.adjusted_value));
        add(b, "period_used", lld(m->data_period._used_data + m->data_period.adjusted_value));
        add(b, "total_mon_used", lld(m->data_month._used_basic_data + m->data_month.adjusted_value));
        add(b, "warning", std::to_string(warningFlag()));
    });
    return 0;
}

// Brings counters, rates and month amounts up to date in turn, then reports them all. The mutex is
// held from the first update to the reply, so the sums in it, such as rx_tx_bytes, agree with
// their parts.
int stat_get_common_data(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*, blob_attr*)
{
    monitor* m = stat_monitor();
    std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
    saveCommon();
    updateRates(true);
    // Comes before the month's amounts are fetched, because this step puts what was counted since
    // the last one into the files.
    stat_state_machine(m);
    get_month_up_down_data(&m->common);
    get_avg_rate_data(m);
    // A reference and not a copy, so the lock has to last until the reply is built.
    const common_counters& c = m->common;
    send(ctx, req, "statistics", [&](blob_buf* b) {
        add(b, "rx_bytes", lld(c.rx_bytes));
        add(b, "tx_bytes", lld(c.tx_bytes));
        add(b, "rx_tx_bytes", lld(c.rx_bytes + c.tx_bytes));
        add(b, "error_bytes", lld(c.error_bytes));
        add(b, "month_rx_bytes", lld(c.month_rx_bytes));
        add(b, "month_tx_bytes", lld(c.month_tx_bytes));
        add(b, "total_rx_bytes", lld(c.total_rx));
        add(b, "total_tx_bytes", lld(c.total_tx));
        add(b, "total_rx_tx_bytes", lld(c.total_rx + c.total_tx));
        add(b, "total_error_bytes", lld(c.total_error));
        add(b, "total_rx_packets", lld(c.rx_packets));
        add(b, "total_tx_packets", lld(c.tx_packets));
        add(b, "total_rx_tx_packets", lld(c.rx_packets + c.tx_packets));
        add(b, "upthrpt", rate(m->up_rate));
        add(b, "dnthrpt", rate(m->down_rate));
        add(b, "avg_upthrpt", rate(m->avg_up_rate));
        add(b, "avg_dnthrpt", rate(m->avg_down_rate));
        add(b, "max_upthrpt", rate(m->max_up_rate));
        add(b, "max_dnthrpt", rate(m->max_down_rate));
    });
    return 0;
}

// The three times are brought up to date and sent under one lock, so another thread cannot change
// one of them in between.
int stat_get_connect_time(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*, blob_attr*)
{
    monitor* m = stat_monitor();
    std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
    get_total_network_conn_time(m);
    get_month_conn_time(m);
    stat_update_conn_time(m);
    send(ctx, req, "statistics", [&](blob_buf* b) {
        add(b, "cur_conn_time", lld(m->cur_conn_time));
        add(b, "month_conn_time", lld(m->month_conn_time));
        add(b, "total_conn_time", lld(m->total_conn_time));
    });
    return 0;
}

// Writes the tables present in the request into the sections of the same type. Keys that are
// absent from a table keep their stored value, and keys that do not belong to the type are
// dropped: a start_hour sent inside "period" is parsed but not written. Returns whether the commit
// succeeded.
bool writeSettings(blob_attr** tb)
{
    // Released on return, before stat_set_settings() takes the monitor's mutex. Elsewhere the
    // files' mutex is taken while the monitor's is held, so holding this one longer would reverse
    // the order and could deadlock.
    std::lock_guard<std::recursive_mutex> files(stat_files_mutex());
    uci_package* p = sharedStatistics(true);
    if (!p) {
        TLOG_ERR("can't get package:%s", "statistics");
        return false;
    }
    struct Kind {
        const char* type;
        int slot;
        std::vector<const char*> keys;
        const char* logText;
    } kinds[] = {
        {"basic_mon", S_BASIC, {"enable", "avl_data"}, "Parse OK,BASIC_MON"},
        {"idle", S_IDLE, {"enable", "avl_data", "start_hour", "end_hour"}, "Parse OK,IDLE"},
        {"period", S_PERIOD, {"enable", "avl_data", "start_date", "end_date"}, "Parse OK,period"},
        {"general", S_GENERAL, {"warn_enable", "warn_percent", "dis_enable", "dis_percent"}, "Parse OK,GENERAL"},
    };
    forEachStatCtrl(g_shared, p, [&](uci_section* s, const char* type) {
        for (const Kind& k : kinds) {
            if (std::strcmp(type, k.type) != 0 || !tb[k.slot])
                continue;
            blob_attr* tt[kTableKeyCount] = {};
            blobmsg_policy policy[kTableKeyCount];
            for (int i = 0; i < kTableKeyCount; ++i)
                policy[i] = {kTableKeys[i], BLOBMSG_TYPE_STRING};
            // A nested table carries its own name in front of its content. blobmsg_data() and
            // blobmsg_len() skip that name, where the outer message is read with blob_data() and
            // blob_len().
            if (blobmsg_parse(policy, kTableKeyCount, tt, blobmsg_data(tb[k.slot]), blobmsg_len(tb[k.slot])) != 0)
                continue;
            TLOG("%s", k.logText);
            // tt[i] belongs to kTableKeys[i], as the policy was filled in that order. The inner
            // loop checks whether the key is one this type may store.
            for (int i = 0; i < kTableKeyCount; ++i) {
                bool listed = false;
                for (const char* key : k.keys)
                    listed |= std::strcmp(key, kTableKeys[i]) == 0;
                // An empty text removes the option, which reads as "0".
                if (listed && tt[i])
                    setOption(g_shared, s, kTableKeys[i], blobmsg_get_string(tt[i]));
            }
        }
    });
    // The commit may replace the package behind `p`, so neither it nor its sections are used after
    // this.
    return uci_commit(g_shared, &p, false) == UCI_OK;
}

// Needs at least one of the four plan tables; adjust_value or payday alone is refused. The
// conditions run left to right, so nothing is written unless the message parsed and a context
// exists.
int stat_set_settings(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*, blob_attr* msg)
{
    blob_attr* tb[__S_MAX] = {};
    bool ok = parseSettings(msg, tb) && (tb[S_BASIC] || tb[S_IDLE] || tb[S_PERIOD] || tb[S_GENERAL]) &&
              sharedContext() && writeSettings(tb);
    if (ok) {
        monitor* m = stat_monitor();
        {
            std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
            // The step runs before the new settings are loaded, so traffic counted until now is
            // still handled under the old ones. The history is loaded last, once settings and
            // common totals are in place.
            stat_state_machine(m);
            stat_load_settings(m, 1);
            saveCommon();
            stat_load_history_data(m);
        }
        switchOnWhenDue();
    }
    respond(ctx, req, "statistics", ok);
    // Done on failure too: it discards options changed in memory but not committed, and the next
    // read loads the file again.
    freeShared();
    return 0;
}

// Shared by the three adjust methods, which differ only in the `kind` put into adjust_request. The
// state machine steps first so the adjustment meets an up-to-date count, and the disconnect state
// is looked at again afterwards.
int adjust(ubus_context* ctx, ubus_request_data* req, blob_attr* msg, int kind)
{
    blob_attr* tb[__S_MAX] = {};
    if (!parseSettings(msg, tb) || !tb[S_ADJUST]) {
        respond(ctx, req, "statistics", false);
        return 0;
    }
    // Decimal text: "1048576" gives 1048576, text without leading digits gives 0, and a number
    // beyond 64 bits is clamped to the nearest limit.
    adjust_request r{kind, std::strtoll(blobmsg_get_string(tb[S_ADJUST]), nullptr, 10)};
    monitor* m = stat_monitor();
    {
        std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
        stat_state_machine(m);
        stat_adjust_used(m, &r);
    }
    switchOnWhenDue();
    respond(ctx, req, "statistics", true);
    return 0;
}

int stat_adjust_used_mon(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*, blob_attr* msg)
{
    return adjust(ctx, req, msg, 2);
}
int stat_adjust_used_idle(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*, blob_attr* msg)
{
    return adjust(ctx, req, msg, 3);
}
int stat_adjust_used_period(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*, blob_attr* msg)
{
    return adjust(ctx, req, msg, 4);
}

// Stores the pay day in the file first and touches the monitor only if the commit worked, so
// memory does not run ahead of the file.
int stat_adjust_payday(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*, blob_attr* msg)
{
    blob_attr* tb[__S_MAX] = {};
    bool ok = parseSettings(msg, tb) && tb[S_PAYDAY] && sharedContext();
    if (ok) {
        // The scope ends before the monitor's mutex is taken below, for the same lock order as in
        // writeSettings().
        std::lock_guard<std::recursive_mutex> files(stat_files_mutex());
        uci_package* p = sharedStatistics(true);
        ok = p != nullptr;
        if (ok) {
            forEachStatCtrl(g_shared, p, [&](uci_section* s, const char* type) {
                if (std::strcmp(type, "basic_mon") == 0)
                    setOption(g_shared, s, "payday", blobmsg_get_string(tb[S_PAYDAY]));
            });
            ok = uci_commit(g_shared, &p, false) == UCI_OK;
        }
    }
    if (ok) {
        monitor* m = stat_monitor();
        {
            std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
            // Set before the reload below, which depends on where the month begins. The number is
            // kept as given; fitting it to a short month, such as 31 to 30 in April, is the work
            // of paydayOfMonth().
            m->data_month.payday = std::atoi(blobmsg_get_string(tb[S_PAYDAY]));
            stat_clear_adjust_data(m, 0);
            saveCommon();
            // The billing month moved: its use comes from the files again.
            reloadHistory();
        }
        switchOnWhenDue();
    }
    respond(ctx, req, "statistics", ok);
    freeShared();
    return 0;
}

int stat_clear_monitor(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*, blob_attr*)
{
    // Traffic not yet booked goes into the files first and is then cleared with the rest. Cleared
    // the other way round, it would reappear as new use.
    stat_state_machine(stat_monitor());
    stat_clear_monitor_data(stat_monitor());
    respond(ctx, req, "statistics", true);
    return 0;
}

int stat_clear_common(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*, blob_attr*)
{
    stat_state_machine(stat_monitor());
    stat_clear_common_data(stat_monitor());
    respond(ctx, req, "statistics", true);
    return 0;
}

int stat_clean_max_rate(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*, blob_attr*)
{
    stat_state_machine(stat_monitor());
    {
        // Both peaks drop to 0 under one lock, so stat_get_common_data() cannot report one cleared
        // and the other not.
        std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
        stat_monitor()->max_up_rate = stat_monitor()->max_down_rate = 0;
    }
    respond(ctx, req, "statistics", true);
    return 0;
}

const blobmsg_policy kCidPolicy[] = {{"ccinet_cid", BLOBMSG_TYPE_INT32}};

// Sums six counters for one cid or for all. A cid of 0 to 15 picks one slot, 255 adds up slots 0
// to 15, and 16 is accepted but reads no slot, so its sums stay 0. Anything else, or a missing
// cid, gets the status "ERROR".
int stat_get_ccinet_data(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*, blob_attr* msg)
{
    blob_attr* tb[1] = {};
    int cid = -1;
    bool ok = blobmsg_parse(kCidPolicy, 1, tb, blob_data(msg), blob_len(msg)) == 0 && tb[0];
    if (ok) {
        // The cast back to signed turns 0xFFFFFFFF into -1, which the range check then refuses.
        cid = static_cast<int32_t>(blobmsg_get_u32(tb[0]));
        ok = (cid >= 0 && cid <= 16) || cid == 255;
    }
    if (!ok) {
        send(ctx, req, "wstat", [](blob_buf* b) { blobmsg_add_string(b, "status", "ERROR"); });
        return 0;
    }
    int64_t sums[6] = {};
    monitor* m = stat_monitor();
    if (cid != 16) {
        std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
        // For 255 the loop runs from 0 to 15; for 5 it runs from 5 to 5. Each slot is updated
        // before its corrected values are added.
        for (int slot = cid == 255 ? 0 : cid; slot <= (cid == 255 ? 15 : cid); ++slot) {
            update_cid_counters(slot, &m->cid[slot]);
            for (int k = 0; k < 6; ++k)
                sums[k] += m->cid[slot].corrected[k];
        }
    }
    send(ctx, req, "wstat", [&](blob_buf* b) {
        // In the order of corrected[], since names[k] labels sums[k].
        const char* names[] = {"rx_bytes", "tx_bytes", "error_bytes", "v6_rx_bytes", "v6_tx_bytes", "v6_error_bytes"};
        for (int k = 0; k < 6; ++k)
            add(b, names[k], lld(sums[k]));
        blobmsg_add_string(b, "status", "OK");
    });
    return 0;
}

// Counts connected clients by type: 0 is USB, 1 is LAN, 2 to 5 are the four 2.4 GHz networks and 6
// to 9 the four 5 GHz ones. Type 7 lands in g5[1] and shows as "active_wifi_5g_ssid2_num". Other
// types are in no count, not even the total. The numbers are copied under the lock, so the reply
// is built without it.
int get_active_clients_num(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*, blob_attr*)
{
    int usb = 0, lan = 0, g24[4] = {}, g5[4] = {};
    {
        client_list& list = clients();
        std::lock_guard<std::mutex> lock(list.mutex);
        for (const client_node& n : list.nodes) {
            if (n.status != CLIENT_CONN)
                continue;
            if (n.type == 0)
                ++usb;
            else if (n.type == 1)
                ++lan;
            else if (n.type >= 2 && n.type <= 5)
                ++g24[n.type - 2];
            else if (n.type >= 6 && n.type <= 9)
                ++g5[n.type - 6];
        }
    }
    int b24 = g24[0] + g24[1] + g24[2] + g24[3], b5 = g5[0] + g5[1] + g5[2] + g5[3];
    send(ctx, req, "clients_info", [&](blob_buf* b) {
        add(b, "active_clients_num", std::to_string(lan + usb + b24 + b5));
        add(b, "active_lan_clients_num", std::to_string(lan));
        add(b, "active_usb_clients_num", std::to_string(usb));
        add(b, "wifi_total_num", std::to_string(b24 + b5));
        // The index is zero-based and the name one-based. The joined name is a temporary that
        // lives until add() returns, by which time the text is in the buffer.
        for (int i = 0; i < 4; ++i)
            add(b, ("active_wifi_ssid" + std::to_string(i + 1) + "_num").c_str(), std::to_string(g24[i]));
        add(b, "active_24g_wifi_clients_num", std::to_string(b24));
        for (int i = 0; i < 4; ++i)
            add(b, ("active_wifi_5g_ssid" + std::to_string(i + 1) + "_num").c_str(), std::to_string(g5[i]));
        add(b, "active_5g_wifi_clients_num", std::to_string(b5));
    });
    return 0;
}

// Full lists every client with its history. Connected and Numbered list the same filtered clients
// with the short set of fields and differ only in the table names.
enum class Listing { Full, Connected, Numbered };

// Keeps the list locked until the reply is sent, as the callback reads the nodes directly.
void listClients(ubus_context* ctx, ubus_request_data* req, Listing mode)
{
    client_list& list = clients();
    std::lock_guard<std::mutex> lock(list.mutex);
    // Full also reports month, three-day and total amounts, so today's are stored before the nodes
    // are read.
    if (mode == Listing::Full)
        store_clients_today(list);
    send(ctx, req, "clients_info", [&](blob_buf* b) {
        int number = 0;
        for (const client_node& n : list.nodes) {
            bool noIp = n.ip[0] == 0 && n.ip[1] == 0 && n.ip[2] == 0 && n.ip[3] == 0;
            // The short listings leave out disconnected clients and those with the address
            // 0.0.0.0. A blocked client that has an address is still listed.
            if (mode != Listing::Full && (n.status == CLIENT_DISCONN || noIp))
                continue;
            ++number;
            // Only listed clients are numbered: if the second of three is skipped, the others are
            // client1 and client2. In the other modes the tables share the name "one_client", so a
            // reader has to walk them in order and not look them up by name.
            std::string name = mode == Listing::Numbered ? "client" + std::to_string(number) : "one_client";
            void* t = blobmsg_open_table(b, name.c_str());
            add(b, "mac", macToText(n.mac));
            add(b, "type", client_type_text(n.type));
            add(b, "ip", ipToText(n.ip));
            add(b, "name", n.name);
            add(b, "cur_conn_time", lld(n.cur_conn_time));
            add(b, "lease_remain_time", lld(n.lease_remain_time));
            if (mode == Listing::Full) {
                // Any status other than connected or blocked is reported as "dis_conn".
                const char* status = n.status == CLIENT_CONN ? "conn" : n.status == CLIENT_BLOCK ? "block" : "dis_conn";
                add(b, "status", status);
                add(b, "total_conn_time", lld(n.total_conn_time));
                time_t last = n.last_conn_time;
                struct tm tm {};
                localtime_r(&last, &tm);
                char buf[64];
                // Local time without leading zeros: five past seven prints as 7:5:0. tm_year
                // counts from 1900 and tm_mon from 0, hence the additions.
                snprintf(buf, sizeof buf, "%d-%d-%d %d:%d:%d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                         tm.tm_hour, tm.tm_min, tm.tm_sec);
                add(b, "last_conn_time", buf);
                add(b, "mon_rx_bytes", lld(n.mon_rx));
                add(b, "mon_tx_bytes", lld(n.mon_tx));
                add(b, "mon_total_bytes", lld(n.mon_rx + n.mon_tx));
                add(b, "last_3days_rx_bytes", lld(n.last3_rx));
                add(b, "last_3days_tx_bytes", lld(n.last3_tx));
                add(b, "last_3days_total_bytes", lld(n.last3_rx + n.last3_tx));
                add(b, "total_rx_bytes", lld(n.total_rx));
                add(b, "total_tx_bytes", lld(n.total_tx));
                add(b, "total_bytes", lld(n.total_rx + n.total_tx));
            }
            blobmsg_close_table(b, t);
        }
    });
}

int get_conn_clients_info(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*, blob_attr*)
{
    listClients(ctx, req, Listing::Connected);
    return 0;
}
int get_tr069_clients_info(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*, blob_attr*)
{
    listClients(ctx, req, Listing::Numbered);
    return 0;
}
int get_all_clients_info(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*, blob_attr*)
{
    listClients(ctx, req, Listing::Full);
    return 0;
}

const blobmsg_policy kClientsPolicy[] = {{"clients_mac", BLOBMSG_TYPE_STRING}, {"address", BLOBMSG_TYPE_STRING}};

// Marks each address of "clients_mac" in the list, then hands the whole text to the wireless side.
// Without that attribute it answers "ERROR" and changes nothing.
int blockUnblock(ubus_context* ctx, ubus_request_data* req, blob_attr* msg, bool block)
{
    blob_attr* tb[2] = {};
    if (blobmsg_parse(kClientsPolicy, 2, tb, blob_data(msg), blob_len(msg)) != 0 || !tb[0]) {
        respond(ctx, req, "clients_info", false);
        return 0;
    }
    std::string text = blobmsg_get_string(tb[0]);
    {
        client_list& list = clients();
        std::lock_guard<std::mutex> lock(list.mutex);
        for (const std::string& mac : parse_clients_mac(text.c_str())) {
            if (block)
                set_clients_block_status(list, mac.c_str());
            else
                clear_clients_block_status(list, mac.c_str());
        }
    }
    // By now the list is unlocked, and the reply goes out before the wireless call, so neither the
    // caller nor other users of the list wait for it.
    respond(ctx, req, "clients_info", true);
    invoke_wireless_block_mac(ctx, text.c_str(), block);
    return 0;
}

int block_clients(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*, blob_attr* msg)
{
    return blockUnblock(ctx, req, msg, true);
}
int unblock_clients(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*, blob_attr* msg)
{
    return blockUnblock(ctx, req, msg, false);
}

// `dataOnly` tells the two clear methods apart. The answer comes under "statistics", not under
// "clients_info" as for block_clients.
int clearClients(ubus_context* ctx, ubus_request_data* req, bool dataOnly)
{
    {
        client_list& list = clients();
        std::lock_guard<std::mutex> lock(list.mutex);
        clear_clients_history(list, dataOnly);
    }
    respond(ctx, req, "statistics", true);
    return 0;
}

int clear_history_clients_info(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*, blob_attr*)
{
    return clearClients(ctx, req, false);
}
int clear_history_clients_data(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*, blob_attr*)
{
    return clearClients(ctx, req, true);
}

int get_wifi_status(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*, blob_attr*)
{
    send(ctx, req, "statistics", [](blob_buf* b) { blobmsg_add_string(b, "wifi_status", "off"); });
    return 0;
}

int get_lan_status(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*, blob_attr*)
{
    send(ctx, req, "statistics", [](blob_buf* b) {
        for (const char* port : {"port1", "port2", "port3", "port4", "port5"})
            blobmsg_add_u32(b, port, 0);
    });
    return 0;
}

// Moves the clients' three-day amounts on to the new day, and on the pay day also starts their
// month anew and reloads the monitor's history.
int day_change(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*, blob_attr*)
{
    {
        client_list& list = clients();
        // This mutex is not recursive, so nothing called in this block may lock the list again;
        // the helpers get the list as an argument. The monitor's mutex is taken inside it by
        // saveCommon() and reloadHistory().
        std::lock_guard<std::mutex> lock(list.mutex);
        reload_clients_3days_data(list);
        // With a pay day of 15 the month is reset only when the local date is the 15th.
        if (get_payday_of_month() == localNow().tm_mday) {
            reset_clients_month_data(list);
            saveCommon();
            reloadHistory();
        }
    }
    respond(ctx, req, "statistics", true);
    return 0;
}

// For a changed clock. Unlike day_change it reloads the month whatever the date, since the new
// time may lie in another billing month.
int time_settings(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*, blob_attr*)
{
    {
        client_list& list = clients();
        std::lock_guard<std::mutex> lock(list.mutex);
        reload_clients_3days_data(list);
        // The month is read again for the new date, as the three days are.
        for (client_node& n : list.nodes)
            n.mon_rx = n.mon_tx = 0;
        // Runs after the zeroing, so a client the load does not reach stays at 0 and does not keep
        // its old amount.
        load_clients_mon_used_data(list);
        saveCommon();
        reloadHistory();
    }
    respond(ctx, req, "statistics", true);
    return 0;
}

// Callers use the quoted names, which differ from the function names for stat_clear_monitor_data
// and stat_clear_common_data. The methods with kSettings share one policy, and each checks for the
// attributes it needs.
const ubus_method kMethods[] = {
    UBUS_METHOD_NOARG("stat_get_settings", stat_get_settings),
    UBUS_METHOD_NOARG("stat_get_cur_value", stat_get_cur_value),
    UBUS_METHOD_NOARG("stat_get_common_data", stat_get_common_data),
    UBUS_METHOD_NOARG("stat_get_connect_time", stat_get_connect_time),
    UBUS_METHOD("stat_set_settings", stat_set_settings, kSettings),
    UBUS_METHOD("stat_adjust_used_mon", stat_adjust_used_mon, kSettings),
    UBUS_METHOD("stat_adjust_used_idle", stat_adjust_used_idle, kSettings),
    UBUS_METHOD("stat_adjust_used_period", stat_adjust_used_period, kSettings),
    UBUS_METHOD("stat_adjust_payday", stat_adjust_payday, kSettings),
    UBUS_METHOD_NOARG("stat_clear_monitor_data", stat_clear_monitor),
    UBUS_METHOD_NOARG("stat_clear_common_data", stat_clear_common),
    UBUS_METHOD_NOARG("stat_clean_max_rate", stat_clean_max_rate),
    UBUS_METHOD("stat_get_ccinet_data", stat_get_ccinet_data, kCidPolicy),
    UBUS_METHOD_NOARG("get_active_clients_num", get_active_clients_num),
    UBUS_METHOD_NOARG("get_conn_clients_info", get_conn_clients_info),
    UBUS_METHOD_NOARG("get_tr069_clients_info", get_tr069_clients_info),
    UBUS_METHOD_NOARG("get_all_clients_info", get_all_clients_info),
    UBUS_METHOD("block_clients", block_clients, kClientsPolicy),
    UBUS_METHOD("unblock_clients", unblock_clients, kClientsPolicy),
    UBUS_METHOD_NOARG("clear_history_clients_info", clear_history_clients_info),
    UBUS_METHOD_NOARG("clear_history_clients_data", clear_history_clients_data),
    UBUS_METHOD_NOARG("get_wifi_status", get_wifi_status),
    UBUS_METHOD_NOARG("get_lan_status", get_lan_status),
    UBUS_METHOD_NOARG("day_change", day_change),
    UBUS_METHOD_NOARG("time_settings", time_settings),
};
// Adding or removing a method means changing this number; the count given to ubus below follows
// the array by itself.
static_assert(sizeof kMethods / sizeof kMethods[0] == 25, "the object has 25 methods");

ubus_object_type g_type = UBUS_OBJECT_TYPE("statistics", kMethods);
ubus_object g_object = {"statistics", 0, nullptr, &g_type, kMethods, UBUS_ARRAY_SIZE(kMethods), false};

}  // namespace

// Points to a static object that lives as long as the program, so the caller must not free it.
ubus_object* statisticsObject()
{
    return &g_object;
}

// Drops the shared context, so the next settings call reads the file again. It may be called when
// no context exists.
void statObjectReset()
{
    freeShared();
}

}  // namespace tally

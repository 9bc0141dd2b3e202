/*
 * Runs the daemon: an event loop on the main thread and three worker threads, which refresh the
 * client list, do the accounting and write the files. Workers repeat a cycle and then wait in
 * pause, which stopWorkers cuts short. When the number of clients changes, the refresh thread
 * writes to a socket pair; the loop wakes, waits a second and sends a bus notification. Rates and
 * the warning flag are shared under monitor_mutex(). stat_server_main sets the order: bus and
 * stored data first, then workers, then the loop, with the workers joined before the channel and
 * bus connection go away.
 */
#include "device/tallyd/tallyd_service.h"

#include <getopt.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "device/platform/clock.h"
#include "device/platform/ubus.h"
#include "device/platform/uloop.h"
#include "device/tallyd/client_files.h"
#include "device/tallyd/client_manage.h"
#include "device/tallyd/stat_files.h"
#include "device/tallyd/stat_object.h"
#include "device/tallyd/tally_config.h"
#include "device/tallyd/tally_util.h"
#include "device/tallyd/traffic_monitor.h"

namespace tally {
namespace {

// The ref fields hold the counters and uptime of the previous updateRates call, while lastAvgWrite
// and avgStarted belong to flushCycle. Worker threads share the object, so it is used under
// monitor_mutex() while they run.
struct Rates {
    uint32_t refUptime = 0;
    int64_t refRx = 0, refTx = 0;
    uint32_t curUptime = 0;
    int warning = 0;
    uint32_t lastAvgWrite = 0;
    bool avgStarted = false;
};

// The mutex guards stop and threads. previousTotal is outside it: refreshCycle uses it, and
// serviceReset clears it after the workers have been joined.
struct Workers {
    std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
    std::vector<std::thread> threads;
    int previousTotal = 0;
};

// Null until stat_server_main has connected and again during shutdown, so users of busContext()
// have to check it.
std::atomic<ubus_context*> g_ctx{nullptr};

Rates& rates()
{
    static Rates r;
    return r;
}

Workers& workers()
{
    static Workers w;
    return w;
}

// Waits out `seconds` on the device clock; false when the workers stop.
bool pause(int64_t seconds)
{
    Workers& w = workers();
    std::unique_lock<std::mutex> lock(w.mutex);
    // The wait starts when a cycle has ended, so the work adds to the period: a cycle of 2 seconds
    // with a pause of 10 starts every 12 seconds.
    int64_t deadline = device::clock().monotonicNs() + seconds * device::kNsPerSec;
    device::clock().waitUntil(lock, w.cv, deadline, [&] { return w.stop; });
    // The result depends on stop and not on the deadline, so a stop that coincides with the end of
    // the wait still ends the worker.
    return !w.stop;
}

// The body must return soon after pause gives false, because stopWorkers joins the thread and
// would otherwise hang.
template <typename F>
void startWorker(F body)
{
    Workers& w = workers();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.threads.push_back(device::startThread(body));
}

// The notify channel.
struct Channel {
    // -1 means there is no channel, and refreshCycle then skips its message.
    int writeEnd = -1;
    uloop_fd readEnd{};
    uloop_timeout delay{};
};

// The event loop keeps pointers to readEnd and delay, so the object has static storage and stays
// at one address.
Channel& channel()
{
    static Channel c;
    return c;
}

blob_buf g_notifyBuf;

void sendClientChange(uloop_timeout*)
{
    ubus_context* ctx = busContext();
    if (!ctx)
        return;
    blob_buf_init(&g_notifyBuf, 0);
    // The message carries a fixed id and not the new count, so a subscriber that wants the number
    // has to ask for it.
    blobmsg_add_u32(&g_notifyBuf, "id", 2);
    ubus_notify(ctx, statisticsObject(), "stat_client_change", g_notifyBuf.head, 1000);
    blob_buf_free(&g_notifyBuf);
}

void notify_client_num_change_event(uloop_fd* u, unsigned int)
{
    char buf[256];
    // The descriptor is registered edge-triggered, so everything must be read now; bytes left
    // behind would not wake the loop again by themselves. The loop ends because uloop_fd_add makes
    // the descriptor non-blocking. The values read are discarded, since the wake-up is the
    // message.
    while (read(u->fd, buf, sizeof buf) > 0) {
    }
    TLOG("*********stat_client_change notify********");
    // The notification goes out a second later, without holding the loop.
    Channel& c = channel();
    // A running timer is not restarted, so a burst gives one notification: changes at 0 and 0.4
    // seconds are both reported at 1.0, and one at 1.2 is reported at 2.2.
    if (!c.delay.pending)
        uloop_timeout_set(&c.delay, 1000);
}

// Bus events.
enum { NW_CONNECTSTATUS, NW_CID, NW_IPTYPE, __NW_MAX };
// The entries must stay in the order of the enum above, whose values index the parsed attributes.
const blobmsg_policy kNwPolicy[] = {
    {"connectstatus", BLOBMSG_TYPE_INT32}, {"cid", BLOBMSG_TYPE_INT32}, {"iptype", BLOBMSG_TYPE_INT32}};

// Logs the event and changes no state. A message that can't be parsed is answered with an error
// status, one that merely lacks a field with 0.
int nw_activity_event_cb(ubus_context*, ubus_object*, ubus_request_data*, const char* method, blob_attr* msg)
{
    blob_attr* tb[__NW_MAX] = {};
    if (blobmsg_parse(kNwPolicy, __NW_MAX, tb, blob_data(msg), blob_len(msg)) != 0) {
        TLOG_ERR("Parse failed");
        return UBUS_STATUS_INVALID_ARGUMENT;
    }
    if (!tb[NW_CONNECTSTATUS] || !tb[NW_CID] || !tb[NW_IPTYPE]) {
        TLOG_ERR("no enough info\n");
        return 0;
    }
    if (method && std::strcmp(method, "cm.nwactivity") == 0)
        TLOG("cid %d, iptype %d, status %d", static_cast<int>(blobmsg_get_u32(tb[NW_CID])) - 1,
             static_cast<int>(blobmsg_get_u32(tb[NW_IPTYPE])), static_cast<int>(blobmsg_get_u32(tb[NW_CONNECTSTATUS])));
    return 0;
}

// The bus library keeps pointers to these objects, so they have to outlive the connection.
ubus_subscriber g_subscriber{};
ubus_event_handler g_objAdd{}, g_powerOff{}, g_dhcpAction{};

void obj_add_event_cb(ubus_context*, ubus_event_handler*, const char*, blob_attr* msg)
{
    const blobmsg_policy policy[] = {{"path", BLOBMSG_TYPE_STRING}};
    blob_attr* tb[1] = {};
    blobmsg_parse(policy, 1, tb, blob_data(msg), blob_len(msg));
    if (!tb[0])
        return;
    const char* path = blobmsg_get_string(tb[0]);
    TLOG("obj:%s connect", path);
    // Covers a "cm.nwactivity" object that appears after startup, when the listen_to_cm call in
    // stat_server_main found nothing to subscribe to.
    if (std::strcmp(path, "hostapd.uap0") == 0)
        TLOG("wifi ready");
    else if (std::strcmp(path, "cm.nwactivity") == 0)
        listen_to_cm();
}

void onkey_event_cb(ubus_context*, ubus_event_handler*, const char*, blob_attr* msg)
{
    const blobmsg_policy policy[] = {{"poweroff", BLOBMSG_TYPE_STRING}};
    blob_attr* tb[1] = {};
    blobmsg_parse(policy, 1, tb, blob_data(msg), blob_len(msg));
    if (!tb[0])
        TLOG("NO param for event");
}

void dhcp_action_event_cb(ubus_context*, ubus_event_handler*, const char*, blob_attr* msg)
{
    const blobmsg_policy policy[] = {{"action", BLOBMSG_TYPE_STRING},
                                     {"mac", BLOBMSG_TYPE_STRING},
                                     {"ip", BLOBMSG_TYPE_STRING},
                                     {"name", BLOBMSG_TYPE_STRING}};
    blob_attr* tb[4] = {};
    blobmsg_parse(policy, 4, tb, blob_data(msg), blob_len(msg));
    // An event needs action, mac and ip; name may be missing.
    if (!tb[0] || !tb[1] || !tb[2]) {
        TLOG_ERR("%s param wrong", "dhcp_action");
        return;
    }
    if (std::strcmp(blobmsg_get_string(tb[0]), "del") == 0)
        TLOG("action:del");
}

}  // namespace

ubus_context* busContext()
{
    return g_ctx.load();
}

void setBusContext(ubus_context* ctx)
{
    g_ctx.store(ctx);
}

// Turns the growth of the corrected counters since the previous call into rates per second. If
// corrected_tx goes from 1000 to 6000 while uptime goes from 100 to 110, up_rate is 500. On the
// first call the references are zero, so the rates are averages since boot.
void updateRates(bool renewReferences)
{
    (void)renewReferences;
    std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
    monitor* m = stat_monitor();
    Rates& r = rates();
    r.curUptime = uptime();
    // Uptime has whole seconds, so a second call within the same one would divide by zero; the
    // earlier rates stay in place instead.
    if (r.curUptime > r.refUptime) {
        int64_t elapsed = r.curUptime - r.refUptime;
        m->up_rate = static_cast<float>((m->common.corrected_tx - r.refTx) / elapsed);
        m->down_rate = static_cast<float>((m->common.corrected_rx - r.refRx) / elapsed);
        r.refTx = m->common.corrected_tx;
        r.refRx = m->common.corrected_rx;
    }
    r.refUptime = uptime();
}

// Returns what the last accountingCycle found and does not check the limits again.
int warningFlag()
{
    std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
    return rates().warning;
}

// Gives the lock back before returning, so accountingCycle does not hold it while it calls the
// disconnect check and the handler.
static bool beenDisconnected()
{
    std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
    return stat_monitor()->disconn.been_disconn == 1;
}

// The order matters: rates come from the counters just updated, peaks from those rates, and the
// warning and disconnect checks run after the used amounts are refreshed.
void accountingCycle()
{
    monitor* m = stat_monitor();
    update_common_counters(&m->common);
    stat_update_conn_time(m);
    for (int slot = 0; slot < 16; ++slot)
        update_cid_counters(slot, &m->cid[slot]);
    updateRates(true);
    {
        std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
        // The averages are compared as well as the current rates, so a peak is never below the
        // average seen in the same cycle.
        if (m->up_rate > m->max_up_rate)
            m->max_up_rate = m->up_rate;
        if (m->down_rate > m->max_down_rate)
            m->max_down_rate = m->down_rate;
        if (m->avg_down_rate > m->max_down_rate)
            m->max_down_rate = m->avg_down_rate;
        if (m->avg_up_rate > m->max_up_rate)
            m->max_up_rate = m->avg_up_rate;
    }
    stat_refresh_used(m);
    // A check installed in the warn object takes precedence over the default stat_check_warn.
    int warn = m->warn.stat_check_warn ? m->warn.stat_check_warn(&m->warn) : stat_check_warn(&m->warn);
    {
        std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
        // Any result other than 1 is stored as 0, so warningFlag returns just these two values.
        rates().warning = warn == 1 ? 1 : 0;
    }
    if (warn == 1)
        TLOG("need to warn");
    if (get_all_ifaces_down() == 0 && stat_check_disconn(&m->disconn) == 1) {
        // What was counted goes into the day files before the links count
        // as down (a step while down writes nothing).
        stat_state_machine(m);
        stat_conn_handler(&m->disconn, 0);
        TLOG("need to disconn");
        stat_state_machine(m);
    } else if (get_all_ifaces_down() == 1 && beenDisconnected() && stat_check_disconn(&m->disconn) == 0) {
        // Links are brought back only when been_disconn is set and the check no longer asks for a
        // disconnect; links that are down without that mark are left alone.
        stat_conn_handler(&m->disconn, 1);
        TLOG("need to conn");
        stat_state_machine(m);
    }
    TLOG("update ddr data every 10 seconds......");
}

// Brings the counters up to date, then writes average rates, today's clients and connection time.
// Values are copied under monitor_mutex() and saved after it is released, so these writes don't
// block the accounting thread.
void flushCycle()
{
    monitor* m = stat_monitor();
    stat_state_machine(m);
    update_common_counters(&m->common);
    common_counters copy;
    int64_t elapsed;
    {
        std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
        copy = m->common;
        Rates& r = rates();
        // The first write has no predecessor and covers the time since boot: at uptime 300 elapsed
        // is 300, and at the next write, at 7500, it is 7200.
        uint32_t now = uptime();
        // The averages are over the time since the previous write.
        elapsed = r.avgStarted ? static_cast<int64_t>(now - r.lastAvgWrite) : static_cast<int64_t>(now);
        r.lastAvgWrite = now;
        r.avgStarted = true;
    }
    save_avg_rate_into_uci_file(STAT_AVG_RATE_FILE, &copy, elapsed);
    {
        client_list& list = clients();
        std::lock_guard<std::mutex> lock(list.mutex);
        store_clients_today(list);
    }
    int64_t seconds;
    {
        std::lock_guard<std::recursive_mutex> lock(monitor_mutex());
        // Read and cleared under one lock, so time added by another thread in between is neither
        // lost nor saved twice.
        seconds = m->unsaved_conn_time;
        m->unsaved_conn_time = 0;
    }
    struct tm t = localNow();
    save_network_conn_time_into_uci_file(STAT_NETWORK_FILE, seconds);
    // tm_year counts from 1900 and tm_mon from 0, so March 2024 is stored as 124 and 2 and passed
    // on as 2024 and 3. The same seconds also go into the network file.
    save_time_into_uci_file(monthFile(STAT_MONTH_PREFIX, t.tm_year + 1900, t.tm_mon + 1).c_str(), seconds, t.tm_mday);
    TLOG("update flash data every 7200 seconds......");
}

int refreshCycle()
{
    int total = update_clients_info_period_cb();
    Workers& w = workers();
    // Only the total is compared: one client leaving as another joins sends nothing, and neither
    // does a first cycle that finds no clients.
    if (total != w.previousTotal) {
        TLOG("*********g_total_clients_num=%d,  new client_num=%d********", w.previousTotal, total);
        int fd = channel().writeEnd;
        if (fd >= 0) {
            int32_t v = total;
            // A full channel already holds a wake-up; the write is dropped.
            ssize_t n = send(fd, &v, sizeof v, MSG_DONTWAIT | MSG_NOSIGNAL);
            (void)n;
        }
        w.previousTotal = total;
    }
    return total;
}

void startRefreshThread()
{
    startWorker([] {
        TLOG("%s: delay 30 seconds to work", "update_clients_info_period");
        // A stop during the initial delay ends the thread without a single refresh.
        if (!pause(kRefreshDelaySec))
            return;
        do {
            refreshCycle();
        } while (pause(kRefreshPeriodSec));
    });
}

// Starts two independent threads. Both run their first cycle at once and pause afterwards, unlike
// the refresh thread, so the monitor and client list must be loaded before this call.
void startAccountingThreads()
{
    startWorker([] {
        do {
            accountingCycle();
        } while (pause(kAccountingPeriodSec));
    });
    startWorker([] {
        do {
            flushCycle();
        } while (pause(kFlushPeriodSec));
    });
}

void stopWorkers()
{
    Workers& w = workers();
    std::vector<std::thread> threads;
    {
        // The handles are moved out under the lock but joined without it, because a worker waking
        // in pause needs the same mutex to finish. Joining with the lock held would deadlock, and
        // so would a call from a worker itself.
        std::lock_guard<std::mutex> lock(w.mutex);
        w.stop = true;
        threads.swap(w.threads);
    }
    w.cv.notify_all();
    for (std::thread& t : threads)
        t.join();
    // Clearing stop after the joins lets workers be started again; clearing it earlier could let
    // one miss the request.
    std::lock_guard<std::mutex> lock(w.mutex);
    w.stop = false;
}

// Needs an initialised event loop, since the read end is registered here. If the pair can't be
// created, the channel is left as it was.
int traffic_create_internal_socket(void)
{
    Channel& c = channel();
    int sv[2];
    // A pair of connected sockets: nothing else can reach the channel.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        TLOG_ERR("usock failed\n");
        return -1;
    }
    c.writeEnd = sv[0];
    TLOG("client fd %d", c.writeEnd);
    c.readEnd = uloop_fd{};
    c.readEnd.fd = sv[1];
    c.readEnd.cb = notify_client_num_change_event;
    c.delay = uloop_timeout{};
    c.delay.cb = sendClientChange;
    uloop_fd_add(&c.readEnd, ULOOP_READ | ULOOP_EDGE_TRIGGER);
    TLOG("accept client fd %d", c.readEnd.fd);
    return 0;
}

// The read end leaves the loop and the timer is cancelled before the descriptors are closed, so no
// callback runs on a closed one. Workers have to be stopped first, because refreshCycle sends on
// the write end.
void traffic_close_internal_socket(void)
{
    Channel& c = channel();
    if (c.readEnd.registered)
        uloop_fd_delete(&c.readEnd);
    uloop_timeout_cancel(&c.delay);
    if (c.readEnd.fd >= 0)
        close(c.readEnd.fd);
    if (c.writeEnd >= 0)
        close(c.writeEnd);
    c.readEnd.fd = -1;
    c.writeEnd = -1;
}

// Needs g_subscriber to be registered already. Returns -1 without a connection or when the object
// is not on the bus, otherwise the status of the subscription, 0 for success.
int listen_to_cm(void)
{
    ubus_context* ctx = busContext();
    uint32_t id = 0;
    if (!ctx || ubus_lookup_id(ctx, "cm.nwactivity", &id) != UBUS_STATUS_OK) {
        TLOG_ERR("Failed to look up cm.nwactivity object\n");
        return -1;
    }
    int ret = ubus_subscribe(ctx, &g_subscriber, id);
    TLOG("watching object 0x%lx: %s", static_cast<unsigned long>(id), ubus_strerror(ret));
    return ret;
}

// A failed registration is logged and the rest still go ahead, so the daemon can run with some
// events missing.
void registerBusEvents(ubus_context* ctx)
{
    g_subscriber = ubus_subscriber{};
    g_subscriber.cb = nw_activity_event_cb;
    if (int ret = ubus_register_subscriber(ctx, &g_subscriber))
        TLOG_ERR("Failed to register subscriber: %s", ubus_strerror(ret));
    g_objAdd = ubus_event_handler{};
    g_objAdd.cb = obj_add_event_cb;
    if (int ret = ubus_register_event_handler(ctx, &g_objAdd, "ubus.object.add"))
        TLOG_ERR("register event ubus.object.add error:%d", ret);
    g_powerOff = ubus_event_handler{};
    g_powerOff.cb = onkey_event_cb;
    if (int ret = ubus_register_event_handler(ctx, &g_powerOff, "power_off"))
        TLOG_ERR("register event power_off error:%d", ret);
    g_dhcpAction = ubus_event_handler{};
    g_dhcpAction.cb = dhcp_action_event_cb;
    if (int ret = ubus_register_event_handler(ctx, &g_dhcpAction, "dhcp_action"))
        TLOG_ERR("register event dhcp_action error:%d", ret);
}

// The workers are joined first, which is why the shared values can then be replaced without a
// lock.
void serviceReset()
{
    stopWorkers();
    rates() = Rates{};
    workers().previousTotal = 0;
}

}  // namespace tally

int stat_server_main(int argc, char** argv)
{
    device::ClockThread participant;
    set_service_log_tag(TRAFFIC_TAG);
    prctl(PR_SET_NAME, "tallyd", 0, 0, 0);
    const char* socketPath = nullptr;
    int opt;
    // "-c" is accepted and has no effect; without "-s" the path stays null and ubus_connect uses
    // its default socket.
    while ((opt = getopt(argc, argv, "cs:")) != -1) {
        if (opt == 's')
            socketPath = optarg;
    }
    uloop_init();
    // Writing to a bus socket whose other end has closed then fails with an error instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);
    ubus_context* ctx = ubus_connect(socketPath);
    if (!ctx) {
        fprintf(stderr, "Failed to connect to ubus\n");
        return 255;
    }
    ubus_add_uloop(ctx);
    tally::setBusContext(ctx);
    tally::daemonConfig().bridgeMode = tally::readBridgeMode();
    if (int ret = ubus_add_object(ctx, tally::statisticsObject()))
        TLOG_ERR("Failed to add object: %s\n", ubus_strerror(ret));
    tally::registerBusEvents(ctx);
    // The monitor and the client history are loaded before any worker starts, as the first
    // accounting and flush cycles use them straight away.
    stat_monitor_init(stat_monitor());
    {
        client_list& list = clients();
        std::lock_guard<std::mutex> lock(list.mutex);
        load_clients_history(list);
    }
    // Called to fill the interface table in daemonConfig(); the count is not needed here.
    get_wifi_ssid_num();
    tally::startRefreshThread();
    tally::listen_to_cm();
    check_ccinet_if_up();
    tally::startAccountingThreads();
    tally::traffic_create_internal_socket();
    uloop_run();
    // Reached when the loop ends. The workers go first because they use the channel, and the
    // shared context is cleared before it is freed so busContext() never returns a freed one.
    tally::stopWorkers();
    tally::traffic_close_internal_socket();
    tally::setBusContext(nullptr);
    ubus_free(ctx);
    uloop_done();
    return 0;
}

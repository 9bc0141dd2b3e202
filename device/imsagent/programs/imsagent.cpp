// imsagent: the bus object "ims". Each method becomes one call of the IMS
// client interface; results of supplementary-service requests come back as
// events of the IMS daemon, which the waiting method picks up.
#include <getopt.h>
#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "device/imsagent/ims_client.h"
#include "device/platform/blob.h"
#include "device/platform/clock.h"
#include "device/platform/log.h"
#include "device/platform/ubus.h"
#include "device/platform/uloop.h"

namespace {

// Serves bus methods that read and change supplementary-service settings, turning the asynchronous
// answers of the IMS daemon into one reply per call. A handler makes sure the stack is connected,
// claims the single request slot, sends the request and blocks until ims_event_handler delivers
// the matching event or the wait runs out. The slot and the event results are shared under mut;
// the reply buffer ims_b is outside that lock and is restarted at the beginning of each request.
// The service status query and ims_poweron call the interface directly and use no slot.
const char P[] = "";

// An event holds a kind word followed by the record, so its offsets are those written by
// ims_set_action plus four: a forwarding status goes out at 4 and is read back at 8, the number
// type at 16 and 20, the text at 18 and 22.
constexpr size_t kSsInfoSize = 1084;
constexpr size_t kForwardSize = 856;
constexpr size_t kBarringSize = 1080;
constexpr size_t kWaitingSize = 8;
constexpr int64_t kEventWaitNs = 5 * device::kNsPerSec;

// Covers the furthest word ims_set_action writes, at 824, and keeps the subtraction kSsInfoSize -
// 278 in send_get_response from wrapping around.
static_assert(kForwardSize > 824 + 4 && kSsInfoSize > 278, "record layouts");

ubus_context *ims_ctx = nullptr;
// Non-null only while an application is registered; stackReady uses this to decide whether to
// connect.
IMSApp_t *ims_app = nullptr;
blob_buf ims_b;

// One mutex for the claim, the event copy and the reset: a late event of
// an earlier request can never answer the next one.
std::mutex mut;
std::condition_variable cond;
// -1 means the slot is free, 1 that a get waits for a notify event, 2 that a set waits for a
// completion event.
int expect_type = -1;
// Becomes 1 when the awaited event has arrived; waitEvent resets it on the way out.
int g_status = 0;
// Starts each request at -1, so only a completion that really carried 0 counts as success.
int g_ret = -1;
uint8_t ss_info[kSsInfoSize];

/* Numbers in the log keep only their last four characters. */
std::string masked(const char *number)
{
    // A std::string must not be built from a null pointer, so null becomes the empty text.
    std::string s = number ? number : "";
    // Adding to i instead of subtracting from the size avoids unsigned wraparound on short texts.
    // "+123456" becomes "***3456"; four characters or fewer stay as they are.
    for (size_t i = 0; i + 4 < s.size(); ++i)
        s[i] = '*';
    return s;
}

// Copies the bytes because a record offset need not be aligned for an int32_t. There is no bounds
// check: the caller must keep offset + 4 within the record.
int32_t word(const uint8_t *record, size_t offset)
{
    int32_t v;
    memcpy(&v, record + offset, sizeof v);
    return v;
}

void putWord(uint8_t *record, size_t offset, int32_t v)
{
    memcpy(record + offset, &v, sizeof v);
}

// Stores the answer and wakes the waiting method, but only if the event is of the sort the slot
// expects; other events are logged and dropped. It must run on another thread than the bus
// handler, which is blocked in waitEvent meanwhile.
int ims_event_handler(IMSAppConn *, void *, int32_t event, void *data, uint32_t length)
{
    SysDebug_Print(6, "%sEvent:: %d", P, event);
    if (event == IMS_MSG_CALL_SS_NOTIFY) {
        SysDebug_Print(6, "%sEvent:: IMS_MSG_CALL_SS_NOTIFY", P);
        std::lock_guard<std::mutex> guard(mut);
        if (expect_type != 1)
            return 0;
        // Clamps the copy to the buffer, and a null pointer copies nothing whatever length says.
        size_t take = data ? (length < kSsInfoSize ? length : kSsInfoSize) : 0;
        // Clearing first makes the bytes after a short payload read as zero instead of as remains
        // of the previous answer.
        memset(ss_info, 0, sizeof ss_info);
        if (take)
            memcpy(ss_info, data, take);
        g_status = 1;
        cond.notify_all();
    } else if (event == IMS_MSG_REQUEST_COMPLETE || event == IMS_MSG_CALL_REQUEST_COMPLETE) {
        SysDebug_Print(6, "%sEvent:: %s", P,
                       event == IMS_MSG_REQUEST_COMPLETE ? "IMS_MSG_REQUEST_COMPLETE" : "IMS_MSG_CALL_REQUEST_COMPLETE");
        std::lock_guard<std::mutex> guard(mut);
        if (expect_type != 2)
            return 0;
        // For completions the pointer value is itself the result code and must not be
        // dereferenced.
        g_ret = static_cast<int>(reinterpret_cast<intptr_t>(data));
        g_status = 1;
        cond.notify_all();
    }
    return 0;
}

// Initialises, allocates and registers in that order; a failing step undoes the earlier ones and
// returns -4, so a later call can start afresh.
int connect_stack()
{
    SysDebug_Print(6, "%sStart connect to IMS stack...", P);
    int ret = IMS_Initialize(0);
    if (ret != 0) {
        SysDebug_Print(5, "%sConnect to IMS stack failed, IMS_Initialize error - %d.", P, ret);
        return -4;
    }
    auto *app = static_cast<IMSApp_t *>(Sys_Calloc(sizeof(IMSApp_t)));
    if (!app) {
        SysDebug_Print(5, "%sConnect to IMS stack failed, can't Sys_Malloc memery for IMSApp_t.", P);
        IMS_Shutdown(0);
        return -4;
    }
    ret = IMS_RegisterApp(0, app, ims_event_handler, nullptr);
    if (ret != 0) {
        SysDebug_Print(5, "%sConnect to IMS stack failed, IMS_RegisterApp error - %d.", P, ret);
        Sys_Free(app);
        ims_app = nullptr;
        // The next request tries again from the start.
        IMS_Shutdown(0);
        return -4;
    }
    // Published only after registration succeeded, so no handler sees a half-connected
    // application.
    ims_app = app;
    SysDebug_Print(6, "%sIMS stack connected!", P);
    return 0;
}

// Connects on demand, which lets a request recover from a failed connection at startup. On false
// the handlers return -1 without building a reply.
bool stackReady()
{
    if (!ims_app && connect_stack() != 0) {
        SysDebug_Print(5, "%sims_app is NULL ,can not execute any command", P);
        return false;
    }
    return true;
}

/* Claims the one request slot; a fresh request starts with no event. */
bool claim(int type)
{
    // Does not wait for a busy slot. Claiming comes before the request is sent, so an event that
    // arrives before waitEvent starts is already recorded and ends the wait at once.
    std::lock_guard<std::mutex> guard(mut);
    if (expect_type != -1)
        return false;
    expect_type = type;
    g_status = 0;
    g_ret = -1;
    return true;
}

// Every path after a successful claim must come through here, or all later get and set calls
// answer "task busy".
void release()
{
    std::lock_guard<std::mutex> guard(mut);
    expect_type = -1;
    g_status = 0;
}

/* Waits up to 5 s for the awaited event; true when it came. */
bool waitEvent(std::unique_lock<std::mutex> &lock)
{
    // A fixed deadline, so wakeups without the event do not lengthen the wait.
    int64_t deadline = device::clock().monotonicNs() + kEventWaitNs;
    // The caller passes a lock on mut and keeps it after the return, so it can read ss_info or
    // g_ret before another event changes them.
    bool got = device::clock().waitUntil(lock, cond, deadline, [] { return g_status == 1; });
    g_status = 0;
    return got;
}

int reply(ubus_request_data *req)
{
    return ubus_send_reply(ims_ctx, req, ims_b.head);
}

int replyStatus(ubus_request_data *req, const char *status)
{
    blobmsg_add_string(&ims_b, "response_status", status);
    return reply(req);
}

// Must not call release: the slot belongs to the request that is still running.
int replyBusy(ubus_request_data *req)
{
    blobmsg_add_string(&ims_b, "response_status", "ERROR");
    blobmsg_add_string(&ims_b, "reason", "task busy");
    return reply(req);
}

// Gives the size of the record for an action code. A code outside the ranges, such as the -1 of
// codeOf, gives 0, which ims_get_action turns into an ERROR reply.
size_t dataSize(int code)
{
    if (code >= 2 && code <= 5)
        return kForwardSize;
    if (code == 14 || code == 15 || code == 17)
        return kBarringSize;
    if (code >= 19 && code <= 22)
        return 4;
    if (code == 23)
        return kWaitingSize;
    return 0;
}

// Adds the fields of a successful get to ims_b; the caller sends it. The layout is chosen by the
// kind word inside the event, not by the requested code, and an unlisted kind yields only the OK
// status.
void send_get_response(const uint8_t *info, const char *method)
{
    blobmsg_add_string(&ims_b, "response_status", "OK");
    int kind = word(info, 0);
    int status = 0;
    if (kind == 0) {
        status = word(info, 8) != 0;
        blobmsg_add_string(&ims_b, "status", status ? "1" : "0");
        // A nonzero word selects the text at 22 for the reply, otherwise the one at 278 is used.
        // The first field is 256 bytes long and so ends exactly where the second begins.
        int uri = word(info, 12);
        int ton = info[20];
        SysDebug_Print(6, "%s%s bURI=%d, TON=%d", P, method, uri, ton);
        // Texts are read only inside their fields.
        std::string uriText(reinterpret_cast<const char *>(info + 22), strnlen(reinterpret_cast<const char *>(info + 22), 256));
        std::string number(reinterpret_cast<const char *>(info + 278),
                           strnlen(reinterpret_cast<const char *>(info + 278), kSsInfoSize - 278));
        if (uri) {
            blobmsg_add_string(&ims_b, "number", uriText.c_str());
        } else if (ton == 145) {
            // The setter uses 145 for numbers starting with a plus, so the plus is put back here:
            // "123" becomes "+123". The result, plus included, is cut to 256 characters.
            std::string ret = ("+" + number).substr(0, 256);
            SysDebug_Print(6, "%s%s retNumber = %s", P, method, masked(ret.c_str()).c_str());
            blobmsg_add_string(&ims_b, "number", ret.c_str());
        } else {
            SysDebug_Print(6, "%s%s number = %s", P, method, masked(number.c_str()).c_str());
            blobmsg_add_string(&ims_b, "number", number.c_str());
        }
    } else if (kind >= 19 && kind <= 23) {
        status = word(info, 4) != 0;
        blobmsg_add_string(&ims_b, "status", status ? "1" : "0");
    } else if (kind == 14 || kind == 15) {
        status = word(info, 8) != 0;
        blobmsg_add_string(&ims_b, "status", status ? "1" : "0");
    }
    SysDebug_Print(6, "%s%s response is OK, status = %d", P, method, status);
}

// Sends one configuration entry with an empty record, waits for the notify event and answers from
// its copy. Everything after the claim runs to the common end, which releases the slot and frees
// both allocations.
int ims_get_action(ubus_request_data *req, int code, const char *method)
{
    blob_buf_init(&ims_b, 0);
    if (!claim(1))
        return replyBusy(req);
    size_t size = dataSize(code);
    auto *record = static_cast<IMS_SSConfig_t *>(Sys_Calloc(sizeof(IMS_SSConfig_t)));
    void *data = size ? Sys_Calloc(size) : nullptr;
    bool ok = false;
    // Left uninitialised; it is read only when ok is set, after the copy.
    uint8_t info[kSsInfoSize];
    int ret = -1;
    if (!record) {
        SysDebug_Print(5, "%sims_get_cfb data failed, calloc memory for IMS_SSConfig_t error.", P);
    } else if (!data) {
        SysDebug_Print(5, "%sims_get_cfb data failed, calloc memory for action %d error.", P, code);
    } else {
        record->Action = code;
        record->pData = data;
        record->Length = static_cast<uint16_t>(size);
        // Called without holding mut, since the event handler needs that lock and may run before
        // this call returns.
        ret = IMS_GetSSConfig(ims_app, record, 1);
        if (ret == 0) {
            std::unique_lock<std::mutex> lock(mut);
            // The lock stays held through the copy, so a second notify cannot alter ss_info
            // halfway.
            ok = waitEvent(lock);
            if (ok)
                memcpy(info, ss_info, sizeof info);
        }
    }
    if (ok) {
        send_get_response(info, method);
    } else {
        SysDebug_Print(5, "%sims_get_action: failed! ims_ret[%d]", P, ret);
        blobmsg_add_string(&ims_b, "response_status", "ERROR");
    }
    release();
    if (record)
        Sys_Free(record);
    if (data)
        Sys_Free(data);
    return reply(req);
}

// These values index both the policy table and the parsed attributes, so their order must match
// kSetPolicy.
enum { ARG_STATUS, ARG_NUMBER, ARG_MAX };
const blobmsg_policy kSetPolicy[ARG_MAX] = {{"status", BLOBMSG_TYPE_STRING}, {"number", BLOBMSG_TYPE_STRING}};

// Builds the record for the code, sends it and waits for the completion event. The reply is OK
// only if the call was accepted, the event came in time and its result was 0.
int ims_set_action(ubus_request_data *req, blob_attr *msg, int code)
{
    blob_buf_init(&ims_b, 0);
    if (!claim(2))
        return replyBusy(req);
    blob_attr *tb[ARG_MAX] = {};
    blobmsg_parse(kSetPolicy, ARG_MAX, tb, blob_data(msg), blob_len(msg));
    // Without a status no request is sent and the answer is OK; the slot still has to be given
    // back.
    if (!tb[ARG_STATUS]) {
        release();
        return replyStatus(req, "OK");
    }
    // Text that is not a number parses as 0, which means off.
    int value = static_cast<int>(strtol(blobmsg_get_string(tb[ARG_STATUS]), nullptr, 10));
    SysDebug_Print(6, "%sstatus = %d , action = %d", P, value, code);
    char number[32] = {};
    // Only switching a forward on needs a number; switching it off ignores the argument.
    if (code <= 6 && value != 0) {
        if (!tb[ARG_NUMBER]) {
            release();
            return replyStatus(req, "OK");
        }
        Sys_StringnCpy(number, blobmsg_get_string(tb[ARG_NUMBER]), 31, sizeof number);
        SysDebug_Print(6, "%snumber = %s", P, masked(number).c_str());
    }
    auto *record = static_cast<IMS_SSConfig_t *>(Sys_Calloc(sizeof(IMS_SSConfig_t)));
    // Codes 19 to 22 need no buffer when setting, although dataSize gives 4 for reading them.
    size_t size = code >= 19 && code <= 22 ? 0 : dataSize(code);
    uint8_t *data = size ? static_cast<uint8_t *>(Sys_Calloc(size)) : nullptr;
    const char *result = "ERROR";
    if (!record) {
        SysDebug_Print(5, "%snative_update_call_forward data failed, calloc memory for IMS_SSConfig_t error.", P);
    } else if (size && !data) {
        SysDebug_Print(5, "%snative_update_call_forward data failed, calloc memory for IMS_SSConfig_CFWD_t error.",
                       P);
    } else {
        record->Action = code;
        // For set_cfu with status "1" and number "+123" this writes 2 at offset 0, 1 at 4, 145 at
        // 16, "tel:+123" at 18 and 1 at 824. When switching off, type and text stay zero.
        if (size == kForwardSize) {
            putWord(data, 0, code);
            putWord(data, 4, value != 0);
            if (value != 0) {
                data[16] = number[0] == '+' ? 145 : 129;
                snprintf(reinterpret_cast<char *>(data + 18), 256, "tel:%s", number);
            }
            putWord(data, 824, 1);
        } else if (size == kBarringSize) {
            putWord(data, 4, value != 0);
            putWord(data, 8, 1);
        } else if (size == kWaitingSize) {
            putWord(data, 0, value != 0);
            putWord(data, 4, 1);
        }
        if (size) {
            record->pData = data;
            record->Length = static_cast<uint16_t>(size);
        } else {
            // The status travels in the pointer field itself.
            record->pData = reinterpret_cast<void *>(static_cast<intptr_t>(value));
            record->Length = 0;
        }
        int ret = IMS_SetSSConfig(ims_app, record, 1);
        if (ret != 0) {
            SysDebug_Print(5, "%sIMS_SetSSConfig: failed ! ims_ret[%d]", P, ret);
        } else {
            std::unique_lock<std::mutex> lock(mut);
            // No completion within the wait is a failure, never an earlier result.
            bool got = waitEvent(lock);
            result = got && g_ret == 0 ? "OK" : "ERROR";
        }
    }
    release();
    SysDebug_Print(6, "%sIMS_SetSSConfig: response status = %s", P, result);
    if (record)
        Sys_Free(record);
    if (data)
        Sys_Free(data);
    return replyStatus(req, result);
}

// The query fills the status before returning, so no event and no slot are involved.
int ims_reg_status(ubus_request_data *req)
{
    blob_buf_init(&ims_b, 0);
    uint8_t status[IMS_SERVICE_STATUS_SIZE] = {};
    int ret = IMS_QueryServiceStatus(ims_app, status);
    if (ret != 0) {
        SysDebug_Print(5, "%sims_reg_status:send reply fail = %d", P, ret);
        return replyStatus(req, "ERROR");
    }
    // State 10 counts as both: 9 gives normal only, 8 emergency only, 10 both, and other values
    // neither.
    int state = word(status, 4);
    bool normal = state == 9 || state == 10;
    bool emergency = state == 8 || state == 10;
    blobmsg_add_string(&ims_b, "response_status", "OK");
    blobmsg_add_string(&ims_b, "normal_status", normal ? "TRUE" : "FALSE");
    blobmsg_add_string(&ims_b, "emergency_status", emergency ? "TRUE" : "FALSE");
    SysDebug_Print(6, "%sims_reg_status:send reply success = %d,%d", P, normal, emergency);
    return reply(req);
}

int ims_poweron(ubus_request_data *req, blob_attr *msg)
{
    blob_buf_init(&ims_b, 0);
    blob_attr *tb[ARG_MAX] = {};
    blobmsg_parse(kSetPolicy, ARG_MAX, tb, blob_data(msg), blob_len(msg));
    if (!tb[ARG_STATUS]) {
        SysDebug_Print(5, "%sims_set_power: response erro,status = %d", P, -1);
        return replyStatus(req, "ERROR");
    }
    int value = static_cast<int>(strtol(blobmsg_get_string(tb[ARG_STATUS]), nullptr, 10));
    // Only the value 1 selects mode 0; others, including text that parses as 0, select mode 3.
    IMS_SelectNetwork(ims_app, value == 1 ? 0 : 3);
    SysDebug_Print(6, "%sims_set_power: response success,new status = %d", P, value);
    return replyStatus(req, "OK");
}

struct MethodCode {
    const char *name;
    int code;
};
// A get and its set share one code. Each method served by getHandler or setHandler needs an entry
// here, because the handlers find their code by the method name.
const MethodCode kCodes[] = {
    {"get_cfu", 2},     {"get_cfb", 3},     {"get_cfnr", 4},  {"get_cfnrc", 5}, {"get_cw", 23},
    {"get_baic", 15},   {"get_bicroam", 17}, {"get_oip", 19}, {"get_oir", 20},  {"get_tip", 21},
    {"get_tir", 22},    {"set_cfu", 2},     {"set_cfb", 3},   {"set_cfnr", 4},  {"set_cfnrc", 5},
    {"set_cw", 23},     {"set_baic", 15},   {"set_bicroam", 17}, {"set_oip", 19}, {"set_oir", 20},
    {"set_tip", 21},    {"set_tir", 22},
};

int codeOf(const char *method)
{
    for (const auto &m : kCodes)
        if (strcmp(m.name, method) == 0)
            return m.code;
    return -1;
}

// One handler serves all the get methods; the name under which it was called decides the action.
int getHandler(ubus_context *, ubus_object *, ubus_request_data *req, const char *method, blob_attr *)
{
    if (!stackReady())
        return -1;
    return ims_get_action(req, codeOf(method), method);
}

int setHandler(ubus_context *, ubus_object *, ubus_request_data *req, const char *method, blob_attr *msg)
{
    if (!stackReady())
        return -1;
    return ims_set_action(req, msg, codeOf(method));
}

int statusHandler(ubus_context *, ubus_object *, ubus_request_data *req, const char *, blob_attr *)
{
    if (!stackReady())
        return -1;
    return ims_reg_status(req);
}

int poweronHandler(ubus_context *, ubus_object *, ubus_request_data *req, const char *, blob_attr *msg)
{
    if (!stackReady())
        return -1;
    return ims_poweron(req, msg);
}

// For methods that take no number; the handlers themselves still parse with kSetPolicy.
const blobmsg_policy kStatusPolicy[] = {{"status", BLOBMSG_TYPE_STRING}};

const ubus_method kMethods[] = {
    UBUS_METHOD_NOARG("get_cfu", getHandler),
    UBUS_METHOD_NOARG("get_cfb", getHandler),
    UBUS_METHOD_NOARG("get_cfnr", getHandler),
    UBUS_METHOD_NOARG("get_cfnrc", getHandler),
    UBUS_METHOD_NOARG("get_cw", getHandler),
    UBUS_METHOD_NOARG("get_baic", getHandler),
    UBUS_METHOD_NOARG("get_bicroam", getHandler),
    UBUS_METHOD_NOARG("get_oip", getHandler),
    UBUS_METHOD_NOARG("get_oir", getHandler),
    UBUS_METHOD_NOARG("get_tip", getHandler),
    UBUS_METHOD_NOARG("get_tir", getHandler),
    UBUS_METHOD_NOARG("ims_status_query", statusHandler),
    UBUS_METHOD("set_cfu", setHandler, kSetPolicy),
    UBUS_METHOD("set_cfb", setHandler, kSetPolicy),
    UBUS_METHOD("set_cfnr", setHandler, kSetPolicy),
    UBUS_METHOD("set_cfnrc", setHandler, kSetPolicy),
    UBUS_METHOD("set_cw", setHandler, kStatusPolicy),
    UBUS_METHOD("set_baic", setHandler, kStatusPolicy),
    UBUS_METHOD("set_bicroam", setHandler, kStatusPolicy),
    UBUS_METHOD("set_oip", setHandler, kStatusPolicy),
    UBUS_METHOD("set_oir", setHandler, kStatusPolicy),
    UBUS_METHOD("set_tip", setHandler, kStatusPolicy),
    UBUS_METHOD("set_tir", setHandler, kStatusPolicy),
    UBUS_METHOD("ims_poweron", poweronHandler, kStatusPolicy),
};
static_assert(sizeof kMethods / sizeof kMethods[0] == 24, "the object has 24 methods");

ubus_object_type kType = UBUS_OBJECT_TYPE("test", kMethods);
ubus_object kObject = {"ims", 0, nullptr, &kType, kMethods, UBUS_ARRAY_SIZE(kMethods), false};

}  // namespace

// Connects to the bus, publishes the object and runs the loop, then tears down in reverse order.
// The -s option gives the bus path, which otherwise stays null; an unknown option exits with 1
// before anything is opened.
int main(int argc, char **argv)
{
    set_log_tag("ims");
    const char *busPath = nullptr;
    int opt;
    while ((opt = getopt(argc, argv, "s:")) != -1) {
        if (opt == 's')
            busPath = optarg;
        else
            return 1;
    }
    SysDebug_Print(6, "%sStart IMS task,time:%s, date:%s\n", P, __TIME__, __DATE__);
    uloop_init();
    ims_ctx = ubus_connect(busPath);
    if (!ims_ctx) {
        SysDebug_Print(5, "%sFailed to connect to ubus", P);
        uloop_done();
        SysDebug_Print(6, "%smain: exitl\n", P);
        return 0;
    }
    ubus_add_uloop(ims_ctx);
    if (ubus_add_object(ims_ctx, &kObject) != 0) {
        SysDebug_Print(5, "%smain: Failed to add CM object\n", P);
    } else {
        // The result is ignored on purpose of startup: the object stays available and stackReady
        // tries again on the next request.
        connect_stack();
        uloop_run();
        // Removed before the stack goes down, so no method call arrives for an application that is
        // being freed.
        ubus_remove_object(ims_ctx, &kObject);
        // The stack's module threads must be gone before the process's
        // statics (the clock among them) are torn down at exit.
        if (ims_app) {
            // Unregistering comes before the free, because the interface was given this structure
            // at registration.
            IMS_UnregisterApp(ims_app);
            Sys_Free(ims_app);
            ims_app = nullptr;
            IMS_Shutdown(0);
        }
    }
    ubus_free(ims_ctx);
    uloop_done();
    blob_buf_free(&ims_b);
    SysDebug_Print(6, "%smain: exitl\n", P);
    return 0;
}

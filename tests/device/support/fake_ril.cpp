// The radio daemon's bus side, for castlink's tests:
//   "ril"       ril_request: appends the request number and the command to
//               the log file, answers "OK\r\n" (error 1 when the command
//               holds "FAIL")
//   "ril.unsol" send: notifies its subscribers with {"data": ...} as an
//               unsolicited radio answer
// Usage: fake_ril -s <socket> -l <log file>; ends on SIGTERM.
#include <cstdio>
#include <cstring>
#include <string>

#include "device/platform/rilutil.h"
#include "device/platform/ubus.h"

namespace {

// Both handlers build their messages in this one buffer; they run one at a time on the uloop
// thread, so neither overwrites a message the other is still building.
blob_buf g_buf;
const char* g_log = nullptr;

// Missing fields fall back to 0 and an empty string, because blobmsg_parse leaves their table
// entries null. A caller without use for the number passes null for request.
std::string dataOf(blob_attr* msg, uint32_t* request)
{
    static const blobmsg_policy policy[] = {{"request", BLOBMSG_TYPE_INT32}, {"data", BLOBMSG_TYPE_STRING}};
    blob_attr* tb[2] = {};
    blobmsg_parse(policy, 2, tb, blob_data(msg), blob_len(msg));
    if (request)
        *request = tb[0] ? blobmsg_get_u32(tb[0]) : 0;
    return tb[1] ? blobmsg_get_string(tb[1]) : "";
}

int rilRequest(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*, blob_attr* msg)
{
    uint32_t request = 0;
    std::string data = dataOf(msg, &request);
    // Opened and closed for each request, so the line is written out before the reply leaves and a
    // test holding its answer can read it.
    if (FILE* f = std::fopen(g_log, "a")) {
        std::fprintf(f, "%u %s\n", request, data.c_str());
        std::fclose(f);
    }
    const char answer[] = "OK\r\n";
    // sizeof counts the closing NUL, so 5 bytes go out for "OK\r\n"; send passes size() + 1 for
    // the same reason.
    rilutil_makeRequestBlob(&g_buf, request, answer, sizeof answer);
    blobmsg_add_u32(&g_buf, "error", data.find("FAIL") != std::string::npos ? 1 : 0);
    ubus_send_reply(ctx, req, g_buf.head);
    return 0;
}

const ubus_method g_rilMethods[] = {UBUS_METHOD_NOARG("ril_request", rilRequest)};
ubus_object_type g_rilType = UBUS_OBJECT_TYPE("ril", g_rilMethods);
ubus_object g_ril = {"ril", 0, nullptr, &g_rilType, g_rilMethods, UBUS_ARRAY_SIZE(g_rilMethods), false};

// Declared ahead because send needs the object, while the object's method table needs send.
ubus_object* unsolObject();

int send(ubus_context* ctx, ubus_object*, ubus_request_data*, const char*, blob_attr* msg)
{
    std::string data = dataOf(msg, nullptr);
    rilutil_makeRequestBlob(&g_buf, 1000, data.c_str(), data.size() + 1);
    blobmsg_add_u32(&g_buf, "error", 0);
    // The last argument is a timeout in milliseconds, and the notify status becomes the result of
    // the send call.
    return ubus_notify(ctx, unsolObject(), "unsol", g_buf.head, 1000);
}

const ubus_method g_unsolMethods[] = {UBUS_METHOD_NOARG("send", send)};
ubus_object_type g_unsolType = UBUS_OBJECT_TYPE("ril.unsol", g_unsolMethods);
ubus_object g_unsol = {"ril.unsol", 0, nullptr, &g_unsolType, g_unsolMethods, UBUS_ARRAY_SIZE(g_unsolMethods), false};

ubus_object* unsolObject()
{
    return &g_unsol;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5 || std::strcmp(argv[1], "-s") != 0 || std::strcmp(argv[3], "-l") != 0)
        return 2;
    g_log = argv[4];
    uloop_init();
    ubus_context* ctx = ubus_connect(argv[2]);
    if (!ctx)
        return 10;
    if (ubus_add_object(ctx, &g_ril) != UBUS_STATUS_OK || ubus_add_object(ctx, &g_unsol) != UBUS_STATUS_OK)
        return 1;
    // Hooks the bus socket into uloop; without it uloop_run would not dispatch calls to the two
    // objects.
    ubus_add_uloop(ctx);
    uloop_run();
    ubus_free(ctx);
    uloop_done();
    blob_buf_free(&g_buf);
    return 0;
}

// A bus peer for tests: object "echo" with
//   ping        replies with the message it got
//   one_client  replies with three "one_client" tables in order
//   silent      answers only after 3 seconds, with no data
//   hang        prints "hang", answers only after 60 seconds
//   fail        returns "invalid argument"
//   notify      notifies its subscribers with the message ("ping")
// Usage: bus_echo_server -s <socket>; ends on SIGTERM.
#include <cstdio>
#include <cstring>

#include "device/platform/clock.h"
#include "device/platform/ubus.h"

namespace {

blob_buf g_buf;

int ping(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*, blob_attr* msg)
{
    blob_buf_init(&g_buf, 0);
    blob_attr* pos;
    size_t rem;
    blob_for_each_attr(pos, msg, rem) blobmsg_add_blob(&g_buf, pos);
    ubus_send_reply(ctx, req, g_buf.head);
    return 0;
}

int oneClient(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*, blob_attr*)
{
    blob_buf_init(&g_buf, 0);
    void* list = blobmsg_open_table(&g_buf, "clients");
    for (const char* mac : {"00:00:00:00:00:01", "00:00:00:00:00:02", "00:00:00:00:00:03"}) {
        void* c = blobmsg_open_table(&g_buf, "one_client");
        blobmsg_add_string(&g_buf, "mac", mac);
        blobmsg_close_table(&g_buf, c);
    }
    blobmsg_close_table(&g_buf, list);
    ubus_send_reply(ctx, req, g_buf.head);
    return 0;
}

int silent(ubus_context*, ubus_object*, ubus_request_data*, const char*, blob_attr*)
{
    dev_clock_sleep_ns(3 * device::kNsPerSec);
    return 0;
}

int hang(ubus_context*, ubus_object*, ubus_request_data*, const char*, blob_attr*)
{
    // Tells the test the call has arrived.
    std::printf("hang\n");
    std::fflush(stdout);
    dev_clock_sleep_ns(60 * device::kNsPerSec);
    return 0;
}

int fail(ubus_context*, ubus_object*, ubus_request_data*, const char*, blob_attr*)
{
    return UBUS_STATUS_INVALID_ARGUMENT;
}

int notify(ubus_context* ctx, ubus_object* obj, ubus_request_data*, const char*, blob_attr* msg)
{
    return ubus_notify(ctx, obj, "ping", msg, 1000);
}

const ubus_method g_methods[] = {
    UBUS_METHOD_NOARG("ping", ping),     UBUS_METHOD_NOARG("one_client", oneClient),
    UBUS_METHOD_NOARG("silent", silent), UBUS_METHOD_NOARG("hang", hang),
    UBUS_METHOD_NOARG("fail", fail),     UBUS_METHOD_NOARG("notify", notify),
};
ubus_object_type g_type = UBUS_OBJECT_TYPE("echo", g_methods);
ubus_object g_object = {"echo", 0, nullptr, &g_type, g_methods, UBUS_ARRAY_SIZE(g_methods), false};

}  // namespace

int main(int argc, char** argv)
{
    const char* socket = argc == 3 && std::strcmp(argv[1], "-s") == 0 ? argv[2] : nullptr;
    uloop_init();
    ubus_context* ctx = ubus_connect(socket);
    if (!ctx)
        return 10;
    if (ubus_add_object(ctx, &g_object) != UBUS_STATUS_OK)
        return 1;
    ubus_add_uloop(ctx);
    uloop_run();
    ubus_free(ctx);
    uloop_done();
    blob_buf_free(&g_buf);
    return 0;
}

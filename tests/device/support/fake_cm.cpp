// The connection manager's bus objects, for tallyd's tests:
//   cm             connection_switch: records its message as one JSON line
//                  in the record file and answers with the status given
//                  by -x (default 0)
//   cm.nwactivity  activity: notifies its subscribers ("cm.nwactivity")
//                  with the message it got
// Usage: fake_cm [-s <socket>] -o <record file> [-x <status>]; ends on SIGTERM.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/platform/ubus.h"

namespace {

const char* g_record = nullptr;
int g_status = 0;

void record(const char* method, blob_attr* msg)
{
    char* json = blobmsg_format_json(msg, false);
    if (FILE* f = std::fopen(g_record, "a")) {
        std::fprintf(f, "%s %s\n", method, json ? json : "{}");
        std::fclose(f);
    }
    std::free(json);
}

int connectionSwitch(ubus_context*, ubus_object*, ubus_request_data*, const char* method, blob_attr* msg)
{
    record(method, msg);
    return g_status;
}

const ubus_method g_cmMethods[] = {UBUS_METHOD_NOARG("connection_switch", connectionSwitch)};
ubus_object_type g_cmType = UBUS_OBJECT_TYPE("cm", g_cmMethods);
ubus_object g_cm = {"cm", 0, nullptr, &g_cmType, g_cmMethods, UBUS_ARRAY_SIZE(g_cmMethods), false};

ubus_object g_nw;
int activity(ubus_context* ctx, ubus_object*, ubus_request_data*, const char*, blob_attr* msg)
{
    return ubus_notify(ctx, &g_nw, "cm.nwactivity", msg, 1000);
}
const ubus_method g_nwMethods[] = {UBUS_METHOD_NOARG("activity", activity)};
ubus_object_type g_nwType = UBUS_OBJECT_TYPE("cm.nwactivity", g_nwMethods);

}  // namespace

int main(int argc, char** argv)
{
    const char* socket = nullptr;
    int opt;
    while ((opt = getopt(argc, argv, "s:o:x:")) != -1) {
        if (opt == 's')
            socket = optarg;
        else if (opt == 'o')
            g_record = optarg;
        else if (opt == 'x')
            g_status = std::atoi(optarg);
    }
    if (!g_record)
        return 2;
    g_nw = {"cm.nwactivity", 0, nullptr, &g_nwType, g_nwMethods, UBUS_ARRAY_SIZE(g_nwMethods), false};
    uloop_init();
    ubus_context* ctx = ubus_connect(socket);
    if (!ctx)
        return 10;
    if (ubus_add_object(ctx, &g_cm) != UBUS_STATUS_OK || ubus_add_object(ctx, &g_nw) != UBUS_STATUS_OK)
        return 1;
    ubus_add_uloop(ctx);
    uloop_run();
    ubus_free(ctx);
    uloop_done();
    return 0;
}

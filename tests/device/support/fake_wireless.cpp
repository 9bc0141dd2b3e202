// The Wi-Fi service object "wireless", for tallyd's tests: each of
// wifi_add_mac_filter, wifi_set_mac_filter and wifi_del_mac_filter records
// "<method> <message as JSON>" as one line in the record file.
// Usage: fake_wireless [-s <socket>] -o <record file>; ends on SIGTERM.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "device/platform/ubus.h"

namespace {

const char* g_record = nullptr;

int recordCall(ubus_context*, ubus_object*, ubus_request_data*, const char* method, blob_attr* msg)
{
    char* json = blobmsg_format_json(msg, false);
    if (FILE* f = std::fopen(g_record, "a")) {
        std::fprintf(f, "%s %s\n", method, json ? json : "{}");
        std::fclose(f);
    }
    std::free(json);
    return 0;
}

const ubus_method g_methods[] = {
    UBUS_METHOD_NOARG("wifi_add_mac_filter", recordCall),
    UBUS_METHOD_NOARG("wifi_set_mac_filter", recordCall),
    UBUS_METHOD_NOARG("wifi_del_mac_filter", recordCall),
};
ubus_object_type g_type = UBUS_OBJECT_TYPE("wireless", g_methods);
ubus_object g_object = {"wireless", 0, nullptr, &g_type, g_methods, UBUS_ARRAY_SIZE(g_methods), false};

}  // namespace

int main(int argc, char** argv)
{
    const char* socket = nullptr;
    int opt;
    while ((opt = getopt(argc, argv, "s:o:")) != -1) {
        if (opt == 's')
            socket = optarg;
        else if (opt == 'o')
            g_record = optarg;
    }
    if (!g_record)
        return 2;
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
    return 0;
}

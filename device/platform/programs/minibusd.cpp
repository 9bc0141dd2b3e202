// The message bus broker: minibusd [-s <socket>]; the default socket is
// the device root's "/var/run/ubus/ubus.sock". Ends on SIGINT or SIGTERM.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "device/platform/busd_core.h"
#include "device/platform/devroot.h"
#include "device/platform/ubus.h"

namespace {
device::BusBroker* g_broker;
void onSignal(int)
{
    if (g_broker)
        g_broker->stop();
}
}  // namespace

int main(int argc, char** argv)
{
    std::string path = devroot_path(UBUS_DEFAULT_SOCKET);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-s") == 0 && i + 1 < argc) {
            path = argv[++i];
        } else {
            std::fprintf(stderr, "Usage: minibusd [-s <socket>]\n");
            return 1;
        }
    }
    if (argc == 1) {
        // The default folder may not exist yet on a fresh root.
        std::string dir = path.substr(0, path.rfind('/'));
        for (size_t at = 1; (at = dir.find('/', at)) != std::string::npos; ++at)
            mkdir(dir.substr(0, at).c_str(), 0755);
        mkdir(dir.c_str(), 0755);
    }
    device::BusBroker broker(path);
    if (!broker.listen())
        return 1;
    g_broker = &broker;
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    broker.run();
    g_broker = nullptr;
    return 0;
}

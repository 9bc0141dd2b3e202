/*
 * Reports a crashed telephony process, or starts the modem data service, depending on the single
 * argument. run compares the name with pppmodem first and then with the watched table, and passes
 * a match to the caller's notify with its kind. Any other name or argument count prints the usage
 * and returns -1.
 */
#include "device/tools/linewatch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "device/platform/command.h"
#include "device/platform/devroot.h"
#include "device/platform/log.h"

namespace linewatch {
namespace {

struct Watched {
    char name[257];
    int kind;
};

const Watched kWatched[] = {{"atcmdsrv", 1}, {"nvm", 1}, {"diag", 1}};

void usage()
{
    std::printf("linewatch  --  Telephony monitor.  Call with linewatch [inputs [output]]\nUsage: linewatch "
                "<ProcessName>\nProcessName:");
    for (const auto& w : kWatched)
        std::printf(" %s", w.name);
    std::printf("\n");
}

// The first 99 bytes of a file; nothing when it cannot be read.
bool readHead(const char* devicePath, std::string& head)
{
    int fd = open(devroot_path(devicePath).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[99];
    ssize_t n;
    do {
        n = read(fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n < 0)
        return false;
    head.assign(buf, static_cast<size_t>(n));
    return true;
}

int startModem()
{
    std::string functions;
    // The second path is tried only when the first cannot be read. If neither can, functions stays
    // empty, nothing is started, and the result is still 0.
    if (!readHead("/sys/devices/virtual/android_usb/android0/functions", functions))
        readHead("/sys/class/android_usb/android0/functions", functions);
    if (functions.find("acm") != std::string::npos)
        device::commandRunner().run({"start", "pppmodem"}, nullptr);
    return 0;
}

}  // namespace

int run(int argc, const char* const argv[], CrashNotify notify)
{
    if (argc != 2) {
        usage();
        return -1;
    }
    const char* name = argv[1];
    if (std::strcmp(name, "pppmodem") == 0)
        return startModem();
    for (const auto& w : kWatched) {
        if (std::strcmp(name, w.name) != 0)
            continue;
        // notify must return 0 for success; any other value is logged and becomes -2, distinct
        // from the -1 of a usage error.
        if (notify(w.name, w.kind) == 0)
            return 0;
        __android_log_print(DEVICE_LOG_INFO, "LINEWATCH", "%s: crash notify error\n", "main");
        return -2;
    }
    usage();
    return -1;
}

}  // namespace linewatch

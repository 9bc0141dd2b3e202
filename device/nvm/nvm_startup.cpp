// nvm's main: process set-up, the command line, the services in order.
#include "device/nvm/nvm_startup.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "device/nvm/diag_client.h"
#include "device/nvm/nvm_log.h"
#include "device/nvm/nvm_proxy.h"
#include "device/platform/clock.h"
#include "device/platform/devroot.h"

namespace {

constexpr const char* kNvmFolder = "/NVM/";
constexpr size_t kLogFileMax = 259;
constexpr int64_t kDayNs = 86400 * device::kNsPerSec;

void usage()
{
    printf("NVM Task\n");
    printf("Usage: nvm  [-h] [-L loglevel] [-A] [-S] [-f logfile]\n");
    printf("Options:\n");
    printf("    -h\t\t Print this message\n");
    printf("    -L\t\t debug level (same as log level:0-7, default: 5) \n");
    printf("    -A\t\t AP only mode\n");
    printf("    -S\t\t synchronous close\n");
    printf("    -f\t\t Specify a log file to log to\n");
    fflush(stdout);
}

// Parses the options left to right; -2 to go on, else the exit status.
int parse(int argc, char** argv, int* apOnly)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!arg || (arg[0] != '-' && arg[0] != '/'))
            continue;
        const char letter = static_cast<char>(tolower(static_cast<unsigned char>(arg[1])));
        switch (letter) {
        case 'h':
        case 'u':
        case '?':
            usage();
            return 0;
        case 'a':
            *apOnly = 1;
            NVM_LOGD("Enter AP only mode.\n");
            break;
        case 'l':
        case 'f': {
            if (i + 1 >= argc) {
                NVM_LOGD("Not enough argument.\n");
                return -1;
            }
            const char* value = argv[++i];
            if (letter == 'l') {
                set_log_level(atoi(value));
                break;
            }
            // A longer name would not fit the name's buffer; it is refused
            // rather than cut to another file's name.
            FILE* f = strlen(value) <= kLogFileMax ? fopen(value, "w") : nullptr;
            if (!f) {
                NVM_LOGD("can't open logfile `%s'\n", value);
                return -1;
            }
            set_log_file(f);
            break;
        }
        default:
            NVM_LOGD("Invalid argument %s.\n", arg + 1);
            return -1;
        }
    }
    return -2;
}

}  // namespace

extern "C" int nvm_main(int argc, char** argv)
{
    device::ClockThread self;  // time stands still while the services start
    // NVM files are the CP's alone: nobody else writes them.
    umask(022);
    if (chdir(devroot_path(kNvmFolder).c_str()) != 0)
        NVM_LOGE("chdir %s failed", kNvmFolder);
    set_log_tag("NVM");
    set_process_tag("nvm");
    int apOnly = 0;
    int status = parse(argc, argv, &apOnly);
    if (status != -2)
        return status;
    NVM_LOGD("async mode = %d", 1);
    NvmProxyStart(apOnly, 1, kNvmFolder);
    diag_client_init();
    NVM_LOGD("diag_client_init complete\n");
    for (;;)
        device::clock().sleepNs(kDayNs);
}

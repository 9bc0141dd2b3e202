// Burnhold: the desktop downloader, on real USB devices only (the simulated
// ones are for the demo form).
#include "burnhold/core/command_line.h"
#include "burnhold/core/program_log.h"
#include "burnhold/program/program_main.h"
#include "download/linux/netlink_hotplug.h"
#include "download/linux/usb_id_file.h"
#include "download/linux/usbfs_backend.h"
#include "imagetools/base/program_folder.h"
#include "imagetools/base/zmrbhd_exception.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The accepted USB ids are a deployment setting: rows in a file beside the
// program, as for the other download programs. Without them no board is
// ever seen; the program still serves its BLF editing. Returns what the
// program log should say about it (empty: nothing).
std::string InstallUsbIds()
{
    const std::string path = GetExeDirectory() + "/" + kOrvlinkUsbIdFileName;
    std::vector<OrvlinkUsbId> rows;
    std::string error;
    bool found = false;
    std::string line;
    if (!ReadOrvlinkUsbIdFile(path, rows, error, found)) {
        rows.clear();
        line = error + ": no device will be accepted.";
    } else if (rows.empty()) {
        line = "No USB ids in " + path + ": no device will be accepted.";
    }
    SetOrvlinkUsbIdTable(rows);
    if (!line.empty())
        std::fprintf(stderr, "Burnhold: %s\n", line.c_str());
    return line;
}

}  // namespace

int main(int argc, char** argv)
{
    UsbfsBackend backend;
    NetlinkHotplugSource hotplug;
    burnhold_engine::EngineEnvironment environment;
    environment.backend = &backend;
    environment.hotplug = &hotplug;
    environment.clock = &SystemClock();
    // Before the window: a BLF named at start starts its run at once.
    const bool help = commandline::AsksForHelp(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    const std::string notice = help ? std::string() : InstallUsbIds();
    BurnholdProgramHooks hooks;
    if (!notice.empty()) {
        hooks.started = [notice](CBurnholdApp&) {
            try {
                CLog::GetInstance(nullptr)->Print(0, "/%s/", notice.c_str());
            } catch (const CZMRBHDexception&) {
                // The log could not be opened; the main frame said so at start.
            }
        };
    }
    return RunBurnhold(argc, argv, environment, hooks);
}

// Burnhold: the desktop downloader, on real USB devices only (the simulated
// ones are for the demo form).
#include "burnhold/core/program_log.h"
#include "burnhold/program/program_main.h"
#include "download/linux/netlink_hotplug.h"
#include "download/linux/usb_id_file.h"
#include "download/linux/usbfs_backend.h"
#include "imagetools/base/program_folder.h"
#include "imagetools/base/zmrbhd_exception.h"

#include <string>

int main(int argc, char** argv)
{
    // The accepted USB ids are a deployment setting: rows in a file beside
    // the program, as for the other download programs. Without them no
    // board is ever seen; the program log says so.
    std::string notice;
    if (!InstallOrvlinkUsbIdFile(GetExeDirectory() + "/" + kOrvlinkUsbIdFileName, notice))
        return 1;
    UsbfsBackend backend;
    NetlinkHotplugSource hotplug;
    burnhold_engine::EngineEnvironment environment;
    environment.backend = &backend;
    environment.hotplug = &hotplug;
    environment.clock = &SystemClock();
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

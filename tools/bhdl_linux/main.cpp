// bhdl_linux: downloads a BLF to a device on USB, or reads flash areas back.

#include "download/linux/usb_id_file.h"
#include "imagetools/base/program_folder.h"
#include "tools/bhdl_linux/engine_callback.h"

namespace {

// The accepted USB ids are a deployment setting: rows in a file beside the
// program.
bool InstallUsbIds(std::string& notice) {
    return InstallOrvlinkUsbIdFile(GetExeDirectory() + "/" + kOrvlinkUsbIdFileName, notice);
}

}  // namespace

int main(int argc, char** argv) {
    bhdl::BhdlEngine engine;
    engine.setup = InstallUsbIds;
    engine.initialize = [](InstanceParam* param) { return InitializeBL(param); };
    engine.terminate = [] { return TerminateBL(); };
    engine.callback = bhdl::OnDownloadNotify;
    return bhdl::Run(argc, argv, engine);
}

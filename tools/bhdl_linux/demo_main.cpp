// bhdl_linux_demo: bhdl_linux against simulated devices. The scenario file
// (--sim-scenario FILE, the first two arguments) gives the devices and the
// USB ids they answer to; the rest of the command line is bhdl_linux's.

#include "sim/sim_station.h"
#include "tools/bhdl_linux/engine_callback.h"

int main(int argc, char** argv) {
    sim::DemoStation station(argc, argv, "bhdl_linux");
    if (!station.Ok())
        return 1;
    CDownloadEngine& engine = station.Engine();
    bhdl::BhdlEngine entries;
    entries.initialize = [&](InstanceParam* param) { return engine.InitializeBL(param); };
    entries.terminate = [&] { return engine.TerminateBL(); };
    entries.callback = bhdl::OnDownloadNotify;
    std::vector<const char*>& args = station.ProgramArgs();
    return bhdl::Run(static_cast<int>(args.size()), args.data(), entries);
}

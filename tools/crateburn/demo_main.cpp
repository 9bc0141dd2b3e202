// Crateburn_demo: Crateburn against simulated devices, for tests and the
// example run. The scenario file (--sim-scenario FILE, the first two
// arguments) gives the devices; the rest of the command line is Crateburn's.

#include "sim/sim_station.h"
#include "tools/crateburn/crateburn.h"

int main(int argc, char** argv)
{
    sim::DemoStation station(argc, argv, "Crateburn");
    if (!station.Ok())
        return 1;
    CDownloadEngine& engine = station.Engine();
    CrateburnApi api = CrateburnApi::Default();
    api.InitializeBL = [&](InstanceParam* param) { return engine.InitializeBL(param); };
    api.TerminateBL = [&] { return engine.TerminateBL(); };
    // The scenario's ids are the station's.
    api.LoadUsbIds = nullptr;
    std::vector<const char*>& args = station.ProgramArgs();
    CCrateburn crateburn(api);
    return crateburn.Run(static_cast<int>(args.size()), args.data());
}

// Crateburn_demo: Crateburn against simulated devices, for tests and the
// example run. The scenario file (--sim-scenario FILE, the first two
// arguments) gives the devices; the rest of the command line is Crateburn's.

#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "download/linux/download_engine.h"
#include "sim/sim_bus.h"
#include "sim/virtual_clock.h"
#include "tools/crateburn/crateburn.h"

int main(int argc, char** argv)
{
    if (argc < 3 || std::strcmp(argv[1], "--sim-scenario") != 0) {
        std::puts("usage: Crateburn_demo --sim-scenario SCENARIO.json <Crateburn options>");
        return 1;
    }
    sim::VirtualClock clock;
    sim::SimBus bus(clock);
    try {
        sim::LoadScenario(bus, argv[2]);
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        return 1;
    }
    CDownloadEngine engine(bus.Backend(), bus.Hotplug(), clock);
    CrateburnApi api = CrateburnApi::Default();
    api.InitializeBL = [&](InstanceParam* param) { return engine.InitializeBL(param); };
    api.TerminateBL = [&] { return engine.TerminateBL(); };
    std::vector<const char*> args{argv[0]};
    for (int i = 3; i < argc; ++i)
        args.push_back(argv[i]);
    CCrateburn crateburn(api);
    return crateburn.Run(static_cast<int>(args.size()), args.data());
}

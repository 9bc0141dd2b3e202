// bhdl_linux_demo: bhdl_linux against simulated devices. The scenario file
// (--sim-scenario FILE, the first two arguments) gives the devices and the
// USB ids they answer to; the rest of the command line is bhdl_linux's.

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "sim/sim_bus.h"
#include "sim/virtual_clock.h"
#include "tools/bhdl_linux/engine_callback.h"

int main(int argc, char** argv) {
    if (argc < 3 || std::strcmp(argv[1], "--sim-scenario") != 0) {
        std::puts("usage: bhdl_linux_demo --sim-scenario SCENARIO.json <bhdl_linux options>");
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
    bhdl::BhdlEngine entries;
    entries.initialize = [&](InstanceParam* param) { return engine.InitializeBL(param); };
    entries.terminate = [&] { return engine.TerminateBL(); };
    entries.callback = bhdl::OnDownloadNotify;
    std::vector<const char*> args{argv[0]};
    for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
    return bhdl::Run(static_cast<int>(args.size()), args.data(), entries);
}

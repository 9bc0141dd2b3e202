// The simulated station behind the demo forms of the download programs:
// the scenario named by "--sim-scenario FILE" (the first two arguments), the
// Linux engine over its devices, and the program's own arguments after them.
#pragma once

#include <memory>
#include <vector>

#include "download/linux/download_engine.h"
#include "sim/sim_bus.h"
#include "sim/virtual_clock.h"

namespace sim {

class DemoStation {
public:
    // Reads the scenario. On a bad command line or scenario it prints one
    // line (the usage names `program` and its demo form) and Ok() is false.
    DemoStation(int argc, char** argv, const char* program);
    DemoStation(const DemoStation&) = delete;
    DemoStation& operator=(const DemoStation&) = delete;

    bool Ok() const { return m_engine != nullptr; }
    CDownloadEngine& Engine() { return *m_engine; }
    // argv[0], then the arguments after the scenario.
    std::vector<const char*>& ProgramArgs() { return m_args; }

private:
    VirtualClock m_clock;
    SimBus m_bus{m_clock};
    std::unique_ptr<CDownloadEngine> m_engine;
    std::vector<const char*> m_args;
};

}  // namespace sim

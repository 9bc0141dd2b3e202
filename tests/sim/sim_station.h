// The simulated station behind the demo forms of the download programs:
// the scenario named by "--sim-scenario FILE" (the first two arguments),
// the simulated bus and its clock, and the program's own arguments after
// them. The Linux engine's form makes that engine over the bus; the bus
// form leaves the engine to the program (Burnhold's: burnhold_station.h).
#pragma once

#include <memory>
#include <vector>

#include "download/linux/download_engine.h"
#include "sim/sim_bus.h"
#include "sim/virtual_clock.h"

namespace sim {

class DemoStation {
public:
    enum class Form { LinuxEngine, Bus };

    // Reads the scenario. On a bad command line or scenario it prints one
    // line (the usage names `program` and its demo form) and Ok() is false.
    DemoStation(int argc, char** argv, const char* program, Form form = Form::LinuxEngine);
    DemoStation(const DemoStation&) = delete;
    DemoStation& operator=(const DemoStation&) = delete;

    bool Ok() const { return m_ok; }
    // The Linux engine's form only.
    CDownloadEngine& Engine() { return *m_engine; }
    // The scenario's devices behind the USB seam, and the clock every wait
    // goes through (virtual; paced when the scenario asks for real time).
    SimBus& Bus() { return m_bus; }
    VirtualClock& Clock() { return m_clock; }
    // argv[0], then the arguments after the scenario.
    std::vector<const char*>& ProgramArgs() { return m_args; }

private:
    VirtualClock m_clock;
    SimBus m_bus{m_clock};
    std::unique_ptr<CDownloadEngine> m_engine;
    std::vector<const char*> m_args;
    bool m_ok = false;
};

}  // namespace sim

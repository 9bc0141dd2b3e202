/*
 * Turns a demo command line into a loaded scenario, the program's own arguments and, in one form,
 * an engine; Ok() is true only after all of these steps.
 */
#include "sim/sim_station.h"

#include <cstdio>
#include <cstring>
#include <exception>

namespace sim {

DemoStation::DemoStation(int argc, char** argv, const char* program, Form form)
{
    if (argc < 3 || std::strcmp(argv[1], "--sim-scenario") != 0) {
        std::printf("usage: %s_demo --sim-scenario SCENARIO.json <%s options>\n", program, program);
        return;
    }
    try {
        LoadScenario(m_bus, argv[2]);
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        return;
    }
    m_args.push_back(argv[0]);
    for (int i = 3; i < argc; ++i)
        m_args.push_back(argv[i]);
    // In the Bus form m_engine stays null, so Engine() must not be called.
    if (form == Form::LinuxEngine)
        m_engine = std::make_unique<CDownloadEngine>(m_bus.Backend(), m_bus.Hotplug(), m_clock);
    m_ok = true;
}

}  // namespace sim

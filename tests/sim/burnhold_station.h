// Burnhold's form of the simulated station: the engine's environment with
// the station's bus as the USB backend and hot-plug source and its clock.
// The program fills in the rest (folders, notifier, callback).
#pragma once

#include "download/burnhold/download_engine_win.h"
#include "sim/sim_station.h"

namespace sim {

inline burnhold_engine::EngineEnvironment BurnholdEnvironment(DemoStation& station)
{
    burnhold_engine::EngineEnvironment environment;
    environment.backend = &station.Bus().Backend();
    environment.hotplug = &station.Bus().Hotplug();
    environment.clock = &station.Clock();
    return environment;
}

}  // namespace sim

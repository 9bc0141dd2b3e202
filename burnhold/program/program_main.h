// What the program `burnhold` and its demo form share: everything after the
// choice of where the devices come from.
#pragma once

#include "download/burnhold/download_engine_win.h"

#include <functional>

class CBurnholdApp;
namespace bhctl {
class Prompter;
}

struct BurnholdProgramHooks {
    // The message boxes; null: the program's own boxes on the screen.
    bhctl::Prompter* prompter = nullptr;
    // Called once the main window is up, before the event loop runs.
    std::function<void(CBurnholdApp&)> started;
};

// Runs Burnhold on the engine `environment` leads to (its backend, hot-plug
// source and clock set; the program fills in the rest). Returns the exit
// status.
int RunBurnhold(int argc, char** argv, burnhold_engine::EngineEnvironment environment,
                const BurnholdProgramHooks& hooks = {});

// Start-up: the settings the program reads from the file beside it, and the
// run of the sheet.
#pragma once

#include <filesystem>

class CMainSheet;

struct StartupSettings {
    int mode = 1;               // "Mode": bit 1 lets band, device and RF be chosen
    int maxFlashTxPower = 100;  // "MaxFlashTxPower", handed to the 11n page
};

// Reads section "General" of the settings file (only reads it).
StartupSettings ReadStartupSettings(const std::filesystem::path& settingsFile);
// Caption, "Mode" and the 11n page's bound; before OnInitDialog.
void ApplyStartupSettings(CMainSheet& sheet, const StartupSettings& settings);
// The whole program: settings of `program`'s INI file, then the sheet until
// it closes. Returns the process exit code.
int InitInstance(const std::filesystem::path& program);

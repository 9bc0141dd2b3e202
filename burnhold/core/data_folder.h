#pragma once

#include <string>

// Where Burnhold keeps its log and its crash report: beside the program,
// or, when that folder is not writable (an installed copy), in the user's
// data folder ($XDG_DATA_HOME/Burnhold, else ~/.local/share/Burnhold),
// made owner-only when missing.
struct ProgramDataFolder {
    std::string folder;
    bool usesUserFolder = false;
};
ProgramDataFolder GetProgramDataFolder();

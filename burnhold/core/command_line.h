#pragma once

// Burnhold's command line: at most one BLF file; "--help" prints the usage
// and anything else that looks like an option is refused with it.

#include <string>
#include <vector>

namespace commandline {

inline constexpr const char* kUsage = "Usage: burnhold [BLF file]";

enum class Action { Run, Help, Refuse };

struct Parsed {
    Action action = Action::Run;
    // Refuse: the one line that says why.
    std::string error;
};

// True when the arguments ask for the usage ("--help", "-h"); checked
// before the window system is touched.
bool AsksForHelp(const std::vector<std::string>& arguments);

// The arguments left after the toolkit took its own (no program name).
Parsed Parse(const std::vector<std::string>& arguments);

}  // namespace commandline

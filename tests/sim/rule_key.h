// The key of a simulator's scripted rule: an exact command, or a prefix
// followed by '*'.
#pragma once

#include <string>

namespace sim {

inline bool RuleKeyMatches(const std::string& key, const std::string& command)
{
    if (!key.empty() && key.back() == '*')
        return command.compare(0, key.size() - 1, key, 0, key.size() - 1) == 0;
    return key == command;
}

}  // namespace sim

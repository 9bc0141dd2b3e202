#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "imagetools/toolapi/mep_record.h"

namespace toolapi_test {

// Every item below a folder (links not followed) as paths relative to it;
// empty when the folder does not exist.
std::set<std::string> Tree(const std::string& folder);
// What the action printed on standard output (the library's log).
std::string CapturedStdout(const std::function<void()>& action);
std::vector<uint8_t> Bytes(const std::string& text);
// The MEP record writer's defaults: network cells FF, subset FFFF, provider
// and corporate FFFFFFFF, SIM/USIM fifteen F, trial limit 10.
MEPRecord MepDefaults();

}  // namespace toolapi_test

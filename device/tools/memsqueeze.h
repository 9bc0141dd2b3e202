#pragma once
// memsqueeze: fills memory chunk by chunk up to a total (or without end) to
// see how the kernel behaves when memory runs out, or fragments memory in a
// fixed pattern and stays resident.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace memsqueeze {

struct Options {
    bool help = false;
    size_t chunkSize = 1024;
    uint64_t totalKiB = 0;  // 0: without end
    uint64_t printStepKiB = 10;
    std::string mode;
};
Options parseOptions(int argc, const char* const argv[]);

// The fragmentation test's plan from its mode text; nothing for a first
// character it does not know.
struct FragPlan {
    size_t chunkSize = 0;
    int count = 0;
    bool reallocate = false;
};
std::optional<FragPlan> fragPlan(const std::string& mode);

int run(int argc, const char* const argv[]);

}  // namespace memsqueeze

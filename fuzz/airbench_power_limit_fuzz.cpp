// fuzz-lib: airbench_gui airbenchapi_core
// Arbitrary power-limit files through both readers: no crash, no write past
// the channel slots, and the limits of every channel and bandwidth read
// from the tables only. The first byte chooses format, chip type, band and
// column, the rest is the file.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz/fuzz_check.h"
#include "wifitest/airbench/power_limit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    general::PowerLimits limits;
    general::PowerByRate targets;
    if (mode & 1) {
        const int rows = general::ReadTxPwrLmtTable(in, limits, targets);
        Check(rows >= 0 && static_cast<size_t>(rows) <= size);
    } else {
        const int chip = static_cast<int>((mode >> 1) % 20) - 1;
        const int band = (mode >> 6) & 1;
        const int column = ((mode >> 3) & 7) - 1;
        const int stored = general::ReadTxPwrLmtTableCH(in, column, chip, band, mode >> 7 ? 22 : 0, limits);
        Check(stored >= 0 && static_cast<size_t>(stored) <= size);
    }
    for (int channel = -2; channel <= 200; ++channel) {
        const int slot = general::ChannelToLmtIndex(channel);
        Check(slot >= -1 && slot < general::kLmtSlots);
        for (int bw = -1; bw <= 4; ++bw)
            for (int limit : general::LimitsAt(limits, channel, bw))
                Check(limit >= 0 && limit <= 255);
    }
    return 0;
}

// The file server's statistics counters.
#include "device/nvm/diag_statistics.h"

#include <atomic>

namespace {
// Indexed by NvmStatCounter, whose values run from 0 to 5, so a new enumerator needs a larger
// array.
std::atomic<uint32_t> g_counters[6];
}

void NvmServerStatisticsCount(NvmStatCounter counter)
{
    // Relaxed order suffices: no other data is published through a counter.
    g_counters[counter].fetch_add(1, std::memory_order_relaxed);
}

NvmServerStatistics NvmServerStatisticsGet(void)
{
    // Six separate loads in the struct's field order, not one snapshot: requests counted meanwhile
    // may show in part.
    return {g_counters[kNvmStatOpenRO].load(), g_counters[kNvmStatOpenWO].load(), g_counters[kNvmStatOpenRW].load(),
            g_counters[kNvmStatRead].load(),   g_counters[kNvmStatWrite].load(),  g_counters[kNvmStatFindFirst].load()};
}

void NvmServerStatisticsReset(void)
{
    for (auto& counter : g_counters)
        counter.store(0);
}

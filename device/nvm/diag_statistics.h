#pragma once
/* The file server's statistics: six counters of the CP's requests, which
 * the server counts and the diagnostics commands print and reset. */

#include <cstdint>

struct NvmServerStatistics {
    uint32_t openRO;
    uint32_t openWO;
    uint32_t openRW;
    uint32_t read;
    uint32_t write;
    uint32_t findFirst;
};

enum NvmStatCounter {
    kNvmStatOpenRO,
    kNvmStatOpenWO,
    kNvmStatOpenRW,
    kNvmStatRead,
    kNvmStatWrite,
    kNvmStatFindFirst,
};

void NvmServerStatisticsCount(NvmStatCounter counter);
NvmServerStatistics NvmServerStatisticsGet(void);
void NvmServerStatisticsReset(void);

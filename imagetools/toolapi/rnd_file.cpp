/*
 * Does the arithmetic for RD files: the running checksum, the size limit, and the padding of
 * lengths and MEP records. The limit is one atomic value for the whole process; the other
 * functions keep no state.
 */
#include "imagetools/toolapi/rnd_file.h"

#include <algorithm>
#include <atomic>
#include <iterator>

namespace {
std::atomic<uint32_t> g_rndSizeLimit{rnd::kMaxSizeLimit};
}  // namespace

uint32_t rnd::Adler32(uint32_t adler, const uint8_t* data, size_t size)
{
    constexpr uint32_t kBase = 65521;
    // 5552 bytes is the most the sums can take before they could pass 2^32.
    constexpr size_t kBlock = 5552;
    uint32_t a = adler & 0xFFFF;
    uint32_t b = adler >> 16;
    while (size > 0) {
        const size_t n = std::min(size, kBlock);
        for (size_t i = 0; i < n; ++i) {
            a += data[i];
            b += a;
        }
        a %= kBase;
        b %= kBase;
        data += n;
        size -= n;
    }
    return (b << 16) | a;
}

uint32_t GetRndSizeLimit()
{
    return g_rndSizeLimit.load();
}

void SetRndSizeLimit(uint32_t limit)
{
    g_rndSizeLimit.store(std::min(limit, rnd::kMaxSizeLimit));
}

uint32_t GetPadSize16(uint32_t length)
{
    // The outer remainder turns the 16 of an aligned length into 0: 13 gives 3, 32 gives 0.
    return (16 - length % 16) % 16;
}

bool rnd::IsAllowedMepSize(uint32_t recordSize)
{
    return std::find(std::begin(kMepRecordSizes), std::end(kMepRecordSizes), recordSize) != std::end(kMepRecordSizes);
}

uint32_t rnd::MepDataLength(uint32_t recordSize)
{
    return recordSize + GetPadSize16(recordSize - kMepTailSize);
}

uint32_t rnd::MepRecordSize(uint32_t dataLength)
{
    // The sizes give 165, 181, 261, 2037 and 2053, all different, so a length matches at most one
    // record size.
    for (const uint32_t size : kMepRecordSizes)
        if (MepDataLength(size) == dataLength)
            return size;
    return 0;
}

/*
 * Turns the counts and sizes of a transfer into figures and decisions, with arithmetic that widens
 * to 64 bits where a product could wrap and tests a variable divisor for zero first. Only
 * AreaRestart carries state from call to call.
 */
#include "download/burnhold/burn_rules.h"

#include "download/linux/clock.h"

#include <algorithm>

namespace burn_rules {

bool StoresImageId(uint32_t imageId)
{
    constexpr uint32_t kTim = 0x54494D48;        // 'TIMH'
    constexpr uint32_t kPartition = 0x50415254;  // 'PART'
    return imageId != kTim && imageId != kPartition;
}

uint64_t ImageSendSize(uint64_t storedSize, uint32_t imageId)
{
    if (!StoresImageId(imageId))
        return storedSize;
    // Without the test a stored size of 3 would wrap to a huge unsigned number.
    return storedSize < 4 ? 0 : storedSize - 4;
}

uint32_t Percent(uint64_t done, uint64_t size)
{
    if (size == 0 || done >= size)
        return 100;
    // done < size, so done * 100 overflows only for sizes beyond 2^57 bytes.
    return static_cast<uint32_t>(done * 100 / size);
}

double NextErasePercent(double current, int flashType, uint32_t eraseSize)
{
    double step = 49;
    if (flashType == kFlashEmmc || flashType == kFlashSpiNand)
        step = 96;
    else if (flashType == kFlashSpiNor)
        step = eraseSize == 32u * 1024 * 1024 ? 0.52 : 1.3;
    return std::min(current + step, 99.0);
}

uint64_t AddBurnedBytes(uint64_t burned, uint32_t value)
{
    const uint64_t sum = burned + value;
    return (sum + 4095) / 4096 * 4096;
}

uint32_t BurnWaitSeconds(int platformType)
{
    return platformType == 1 ? 300 : 320;
}

bool BadBlockRateOutOfRange(uint32_t badBlocks, uint32_t allBlocks, uint32_t limit)
{
    // The division rounds down: a limit of 50 on 100 blocks allows 0, so one bad block is already
    // too many.
    const uint64_t allowed = uint64_t(limit) * allBlocks / 10000;
    return badBlocks > allowed;
}

uint32_t GrantFromReply(const uint8_t* data, uint32_t length)
{
    uint32_t grant = 0;
    // The bytes 00 40 give 0x4000, or 16384, the largest grant GrantFits takes in normal mode; an
    // empty reply gives 0, which it refuses.
    for (uint32_t i = 0; i < std::min<uint32_t>(length, 4); ++i)
        grant |= uint32_t(data[i]) << (8 * i);
    return grant;
}

bool GrantFits(uint32_t grant, bool fast)
{
    return grant != 0 && grant <= (fast ? kFastBufferSize : kNormalChunkBufferSize);
}

bool UploadBufferSizeFits(uint32_t bufferSize)
{
    return bufferSize >= kMinUploadBufferSize && bufferSize <= kMaxUploadBufferSize;
}

uint64_t UploadTotalBytes(uint32_t dataSize, uint32_t pageSize, uint8_t spareFlag)
{
    uint64_t total = dataSize;
    // 10000 bytes in 4096-byte pages hold two whole pages and add 2 * 128 = 256; the partial page
    // adds nothing.
    if (pageSize != 0 && spareFlag == 1)
        total += uint64_t(dataSize / pageSize) * (pageSize / 32);
    return total;
}

bool ProtocolVersionNotReady(uint8_t major, uint8_t minor, uint16_t build)
{
    return major == 0 || minor == 0 || build >= 0x8000;
}

bool AreaRestart::TryAgain()
{
    ++m_tries;
    // The 50th call fails without a pause, so one object sleeps at most 49 times, 9.8 s in all.
    if (m_tries >= kMaxTries)
        return false;
    m_clock.SleepMs(kPauseMs);
    return true;
}

}  // namespace burn_rules

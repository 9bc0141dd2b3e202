#include "download/burnhold/burn_rules.h"
#include "sim/virtual_clock.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using namespace burn_rules;

TEST(BurnRules, PercentIsTakenInSixtyFourBitsAndCountsAnEmptyImageAsDone)
{
    struct Case {
        uint64_t done, size;
        uint32_t percent;
    };
    const Case cases[] = {
        {0, 0, 100},                                 // an entry holding only its id
        {5, 0, 100},                                 // and whatever was estimated for it
        {0, 1000, 0},
        {999, 1000, 99},                             // truncated, not rounded
        {1000, 1000, 100},
        {3000, 1000, 100},                           // an estimate past the end shows 100
        {3000000000ull, 4000000000ull, 75},          // 3e9 * 100 wraps 32 bits
        {0x180000000ull, 0x200000000ull, 75},        // an image over 4 GiB
        {(1ull << 40) - 1, 1ull << 40, 99},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Percent(c.done, c.size), c.percent) << c.done << " of " << c.size;
}

TEST(BurnRules, OnlyTheTimAndThePartitionTableAreSentWithTheirFirstFourBytes)
{
    // Ids as the TIM stores them: the four characters, first one highest.
    const uint32_t tim = ('T' << 24) | ('I' << 16) | ('M' << 8) | 'H';
    const uint32_t part = ('P' << 24) | ('A' << 16) | ('R' << 8) | 'T';
    const uint32_t fbf = ('F' << 24) | ('B' << 16) | ('F' << 8) | 'D';
    EXPECT_EQ(ImageSendSize(3000, tim), 3000u);
    EXPECT_EQ(ImageSendSize(512, part), 512u);
    EXPECT_EQ(ImageSendSize(300004, fbf), 300000u);
    EXPECT_EQ(ImageSendSize(4, fbf), 0u);  // only its id
    EXPECT_EQ(ImageSendSize(2, fbf), 0u);  // not even that: nothing, not 4 GiB
    EXPECT_EQ(ImageSendSize(0x100000004ull, fbf), 0x100000000ull);
    EXPECT_FALSE(StoresImageId(tim));
    EXPECT_TRUE(StoresImageId(fbf));
}

TEST(BurnRules, BadBlockLimitTakesItsProductInSixtyFourBits)
{
    struct Case {
        uint32_t bad, all, limit;
        bool outOfRange;
    };
    const Case cases[] = {
        {2048, 8192, 2500, false},  // 2500 * 8192 / 10000 = 2048: not above
        {2049, 8192, 2500, true},
        {20, 1000, 100, true},      // 10 allowed
        {10, 1000, 100, false},
        {0, 0, 100, false},         // no blocks reported, none bad
        {1, 0, 100, true},
        // 4295 * 1000000 passes 2^32: in 32 bits only 3 would be allowed.
        {10, 4295, 1000000, false},
        {429500, 4295, 1000000, false},
        {429501, 4295, 1000000, true},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 10000, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BadBlockRateOutOfRange(c.bad, c.all, c.limit), c.outOfRange)
            << c.bad << " of " << c.all << " at " << c.limit;
}

TEST(BurnRules, EraseDisplayStepsByFlashTypeAndStopsAt99)
{
    constexpr uint32_t k32MiB = 32u * 1024 * 1024;
    EXPECT_DOUBLE_EQ(NextErasePercent(0, kFlashSpiNor, k32MiB), 0.52);
    EXPECT_DOUBLE_EQ(NextErasePercent(0, kFlashSpiNor, 16u * 1024 * 1024), 1.3);
    EXPECT_DOUBLE_EQ(NextErasePercent(0, kFlashEmmc, 0), 96);
    EXPECT_DOUBLE_EQ(NextErasePercent(0, kFlashSpiNand, 0), 96);
    EXPECT_DOUBLE_EQ(NextErasePercent(0, kFlashNand, 0), 49);
    EXPECT_DOUBLE_EQ(NextErasePercent(0, 10, 0), 49);
    EXPECT_DOUBLE_EQ(NextErasePercent(49, kFlashNand, 0), 98);
    EXPECT_DOUBLE_EQ(NextErasePercent(96, kFlashEmmc, 0), 99);

    // A 32 MiB SPI-NOR erase shown once a second: 0.52 a step, the integer
    // part displayed, never past 99 however long the erase takes.
    double percent = 0;
    int shown = 0;
    for (int second = 1; second <= 400; ++second) {
        percent = NextErasePercent(percent, kFlashSpiNor, k32MiB);
        shown = static_cast<int>(percent);
        if (second == 2) {
            EXPECT_EQ(shown, 1);
        }
        if (second == 100) {
            EXPECT_EQ(shown, 52);
        }
    }
    EXPECT_EQ(shown, 99);
}

TEST(BurnRules, BurnWaitLimitsAndBurnedBytes)
{
    EXPECT_EQ(BurnWaitSeconds(1), 300u);
    EXPECT_EQ(BurnWaitSeconds(14), 320u);
    EXPECT_EQ(BurnWaitSeconds(0), 320u);

    EXPECT_EQ(AddBurnedBytes(4096, 1), 8192u);
    EXPECT_EQ(AddBurnedBytes(4096, 4096), 8192u);
    EXPECT_EQ(AddBurnedBytes(4096, 0), 4096u);
    EXPECT_EQ(AddBurnedBytes(0xFFFFF000ull, 0xFFFFFFFFu), 0x1FFFFF000ull);  // past 4 GiB
}

TEST(BurnRules, GrantsMustFitTheirBuffer)
{
    EXPECT_FALSE(GrantFits(0, true));
    EXPECT_FALSE(GrantFits(0, false));
    EXPECT_TRUE(GrantFits(0x10000, true));
    EXPECT_TRUE(GrantFits(1u << 20, true));
    EXPECT_FALSE(GrantFits((1u << 20) + 1, true));
    EXPECT_TRUE(GrantFits(16384, false));
    EXPECT_FALSE(GrantFits(16385, false));
    EXPECT_FALSE(GrantFits(0x10000, false));

    // The grant is the reply's data bytes as a little-endian number; bytes
    // past the fourth cannot widen it.
    const uint8_t data[8] = {0x00, 0x00, 0x10, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(GrantFromReply(data, 4), 0x100000u);
    EXPECT_EQ(GrantFromReply(data, 8), 0x100000u);
    EXPECT_EQ(GrantFromReply(data, 2), 0u);
    EXPECT_EQ(GrantFromReply(data, 0), 0u);
    const uint8_t small[1] = {0x40};
    EXPECT_EQ(GrantFromReply(small, 1), 0x40u);
}

TEST(BurnRules, UploadSizesAndBufferBounds)
{
    EXPECT_EQ(UploadTotalBytes(0, 2048, 1), 0u);        // an empty output file
    EXPECT_EQ(UploadTotalBytes(4096, 2048, 1), 4224u);  // two pages, 64 spare bytes each
    EXPECT_EQ(UploadTotalBytes(4096, 2048, 0), 4096u);
    EXPECT_EQ(UploadTotalBytes(4096, 0, 1), 4096u);     // no page size: no spare area
    EXPECT_EQ(UploadTotalBytes(5000, 2048, 1), 5128u);  // only whole pages carry spare bytes
    EXPECT_EQ(UploadTotalBytes(0xFFFFF800u, 2048, 1), 0xFFFFF800ull + 0x1FFFFFull * 64);

    EXPECT_FALSE(UploadBufferSizeFits(0));
    EXPECT_FALSE(UploadBufferSizeFits(6));  // a chunk of 0 would never end
    EXPECT_TRUE(UploadBufferSizeFits(7));
    EXPECT_TRUE(UploadBufferSizeFits(0x4006));
    EXPECT_FALSE(UploadBufferSizeFits(16391));
    EXPECT_EQ(UploadChunkLimit(0x4006), 16384u);
    EXPECT_EQ(UploadChunkLimit(7), 1u);

    EXPECT_FALSE(ProtocolVersionNotReady(1, 1, 0));
    EXPECT_TRUE(ProtocolVersionNotReady(0, 1, 0));
    EXPECT_TRUE(ProtocolVersionNotReady(1, 0, 0));
    EXPECT_TRUE(ProtocolVersionNotReady(1, 1, 0x8000));
    EXPECT_FALSE(ProtocolVersionNotReady(1, 1, 0x7FFF));
}

TEST(BurnRules, AreaRestartPausesBetweenTriesAndGivesUpAfterFifty)
{
    sim::VirtualClock clock;
    AreaRestart restart(clock);
    int tries = 1;  // the first try is not a restart
    while (restart.TryAgain())
        ++tries;
    EXPECT_EQ(tries, 50);
    EXPECT_EQ(restart.Tries(), 50u);
    // 49 pauses of 200 ms between the 50 tries, none after the last.
    EXPECT_EQ(clock.SleptUs(), 49u * 200 * 1000);
}

}  // namespace

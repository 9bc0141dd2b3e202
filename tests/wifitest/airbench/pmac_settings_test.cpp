#include "wifitest/airbench/pmac_settings.h"

#include <gtest/gtest.h>

#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/page_globals.h"

using namespace general;

namespace pmac_settings_test {

// The record's fields as its layout places them (byte 0: enable bit 0, mode
// bits 1-3, Ntx bits 4-7; byte 4: SGI, short preamble, STBC, LDPC, NDP,
// bandwidth in bits 5-7; little-endian period, count and length).
struct Fields {
    explicit Fields(const PMacTxInfo& r) : record(r) {}
    unsigned En() const { return b[0] & 1u; }
    unsigned Mode() const { return (b[0] >> 1) & 7u; }
    unsigned Ntx() const { return b[0] >> 4; }
    unsigned Rate() const { return b[1]; }
    unsigned Sc() const { return b[3]; }
    unsigned Bit(int i) const { return (b[4] >> i) & 1u; }
    unsigned Bandwidth() const { return b[4] >> 5; }
    unsigned Period() const { return b[6] | b[7] << 8; }
    uint32_t Word(int o) const
    {
        return static_cast<uint32_t>(b[o]) | static_cast<uint32_t>(b[o + 1]) << 8 |
               static_cast<uint32_t>(b[o + 2]) << 16 | static_cast<uint32_t>(b[o + 3]) << 24;
    }
    PMacTxInfo record;
    const uint8_t* b = record.bytes;
};

class PMacSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        theApp.m_curDev = 0;
        g_pmacFlags = 0;
        g_pmacBandwidth = 0;
        g_pmacPeriod = 1000;
        g_pmacPattern = 0;
        g_pmacPacketCount = 0;
        g_pmacPacketLength = 1000;
        g_testSel = 0;
    }
    void TearDown() override
    {
        theApp.ResetWlanTables();
        g_testSel = 0;
    }
    // The record of `rate` on the current device of chip type `chip`.
    PMacTxInfo Record(int chip, int rate, PMacTxInfo r = {})
    {
        theApp.m_chipType[static_cast<size_t>(theApp.m_curDev.load())] = chip;
        g_pmacRate = rate;
        PMAC_Get_TX_Param(r);
        return r;
    }
};

TEST_F(PMacSettings, RateAndStreams)
{
    struct Case {
        int chip, rate;
        unsigned txRate, ntx;
    };
    const Case cases[] = {
        {16, 150, 166, 1},  // VHT 1S MCS6 in the list's numbering from 144
        {8, 144, 160, 1},
        {18, 159, 175, 2},
        {7, 150, 150, 3},   // other chips keep the code: HT MCS 22 to the record
        {7, 139, 139, 2},   // HT MCS11
        {16, 139, 139, 2},  // below 144: no renumbering
        {7, 22, 22, 1},     // CCK
        {7, 108, 108, 1},
        {16, 135, 135, 1},
        {16, 136, 136, 2},
        {7, 152, 152, 4},
        {7, 199, 199, 4},
    };
    for (const Case& c : cases) {
        const Fields f(Record(c.chip, c.rate));
        EXPECT_EQ(f.Rate(), c.txRate) << c.chip << "/" << c.rate;
        EXPECT_EQ(f.Ntx(), c.ntx) << c.chip << "/" << c.rate;
    }
    // A code outside every stream range keeps the count the record had, and
    // the low half of byte 0 is not this step's.
    PMacTxInfo before{};
    before.bytes[0] = 0x3B;
    const PMacTxInfo r = Record(7, 200, before);
    EXPECT_EQ(r.bytes[0], 0x3B);
    EXPECT_EQ(Fields(r).Rate(), 200u);
    // The device index picks the chip.
    theApp.m_curDev = 1;
    theApp.m_chipType[0] = 7;
    EXPECT_EQ(Fields(Record(16, 150)).Rate(), 166u);
}

TEST_F(PMacSettings, FlagsBandwidthAndTheRest)
{
    g_pmacFlags = 1 | 4;  // short GI, STBC
    g_pmacBandwidth = 2;
    g_pmacPeriod = 0x1234;
    g_pmacPattern = 0xA5;
    g_pmacPacketCount = 300;
    g_pmacPacketLength = 2000;
    PMacTxInfo in{};
    in.bytes[3] = 9;
    in.bytes[4] = 0xFF;
    const PMacTxInfo r = Record(7, 22, in);
    const Fields f(r);
    EXPECT_EQ(f.Ntx(), 1u);
    EXPECT_EQ(f.Sc(), 0u);
    EXPECT_EQ(f.Bit(0), 1u);  // bSGI
    EXPECT_EQ(f.Bit(1), 0u);  // bSPreamble
    EXPECT_EQ(f.Bit(2), 1u);  // bSTBC
    EXPECT_EQ(f.Bit(3), 0u);  // bLDPC
    EXPECT_EQ(f.Bit(4), 0u);  // NDP_sound
    EXPECT_EQ(f.Bandwidth(), 2u);
    EXPECT_EQ(f.Period(), 0x1234u);
    EXPECT_EQ(r.bytes[16], 0xA5);
    EXPECT_EQ(f.Word(8), 300u);
    EXPECT_EQ(f.Word(12), 2000u);
    for (int i = 50; i < 56; ++i)
        EXPECT_EQ(r.bytes[i], 0xFF) << i;

    g_pmacFlags = 2;
    for (const auto& [bandwidth, sent] : {std::pair{3, 3u}, std::pair{4, 0u}, std::pair{-1, 0u}, std::pair{1, 1u}}) {
        g_pmacBandwidth = bandwidth;
        const Fields g(Record(7, 12));
        EXPECT_EQ(g.Bandwidth(), sent) << bandwidth;
        EXPECT_EQ(g.Bit(3), 1u);
        EXPECT_EQ(g.Bit(0), 0u);
    }
}

TEST_F(PMacSettings, StartAndStopRecords)
{
    g_testSel = 2;
    theApp.m_chipType[0] = 7;
    g_pmacRate = 139;
    PMacTxInfo r{};
    PMacTxStartParam(r);
    EXPECT_EQ(Fields(r).En(), 1u);
    EXPECT_EQ(Fields(r).Mode(), 2u);
    EXPECT_EQ(Fields(r).Ntx(), 2u);
    const PMacTxInfo started = r;
    PMacTxStopParam(r);
    EXPECT_EQ(Fields(r).En(), 0u);
    EXPECT_EQ(r.bytes[0], started.bytes[0] & 0xFE);
    for (size_t i = 1; i < sizeof r.bytes; ++i)
        EXPECT_EQ(r.bytes[i], started.bytes[i]) << i;
}

// Which register counts the sent packets and which half of it is the count.
TEST(PMacCount, RegisterAndHalf)
{
    EXPECT_STREQ(PMacCountRegister(7, 2), "f50");
    EXPECT_STREQ(PMacCountRegister(7, 108), "f50");
    EXPECT_STREQ(PMacCountRegister(4, 11), "9d0");
    EXPECT_STREQ(PMacCountRegister(6, 12), "9cc");
    EXPECT_STREQ(PMacCountRegister(16, 22), "2de4");
    EXPECT_STREQ(PMacCountRegister(18, 130), "2de0");
    EXPECT_TRUE(IsCckRate(2) && IsCckRate(11) && IsCckRate(22));
    EXPECT_FALSE(IsCckRate(12) || IsCckRate(1) || IsCckRate(108));

    // Upper half 161, lower half 50: 1M shows the lower half on a 5306, 54M
    // the upper one; the 4643E and the 4674F count in the upper half always.
    const std::string value = "a10032";
    EXPECT_EQ(PMacCountOf(7, 2, value), 50u);
    EXPECT_EQ(PMacCountOf(7, 108, value), 161u);
    EXPECT_EQ(PMacCountOf(16, 22, value), 50u);
    EXPECT_EQ(PMacCountOf(4, 2, value), 161u);
    EXPECT_EQ(PMacCountOf(14, 11, value), 161u);
    EXPECT_EQ(PMacCountOf(7, 2, "ffff"), 65535u);
    EXPECT_EQ(PMacCountOf(7, 2, ""), std::nullopt);
    EXPECT_EQ(PMacCountOf(7, 2, "123456789"), std::nullopt);
    EXPECT_EQ(PMacCountOf(7, 2, "xyz"), std::nullopt);
}

}  // namespace pmac_settings_test

// Power indexes from flash and efuse without widgets: the table parsers,
// the channel groups and the derivations of the 11n and 11ac chips.
#include "wifitest/airbench/flash_power.h"

#include <gtest/gtest.h>

#include "wifitest/airbench/power_by_rate.h"

using namespace general;

namespace flash_power_test {

// A table text of `pairs` entries "00" with entry `at` (1-based) set.
std::string Table(size_t pairs, std::initializer_list<std::pair<int, const char*>> entries)
{
    std::string t(2 * pairs, '0');
    // `at` is one-based, so entry 1 replaces offset 0 and entry 6 offset 10. Each replacement must
    // be exactly two characters long, or every entry after it would shift.
    for (const auto& [at, pair] : entries)
        t.replace(2 * static_cast<size_t>(at - 1), 2, pair);
    return t;
}

TEST(FlashPower, TwoPointFourGigahertzParsers)
{
    // The "x" marks make it visible which slots a parser left alone, as opposed to writing a zero
    // there.
    std::array<std::string, 3> index{"x", "x", "x"};
    // Entries 1, 6 and 11 stand for the three groups, and the hex bytes come out as decimal text:
    // 0x28 is 40.
    ParseChannelTable24G(Table(14, {{1, "28"}, {6, "1e"}, {11, "0a"}}), index);
    EXPECT_EQ(index, (std::array<std::string, 3>{"40", "30", "10"}));
    std::array<std::string, 3> shortText{"x", "x", "x"};
    ParseChannelTable24G("2811a", shortText);  // channel 6 lies past the end
    EXPECT_EQ(shortText, (std::array<std::string, 3>{"40", "x", "x"}));
    // Each bad digit counts as 255, so "zz" gives 255 * 16 + 255 = 4335 instead of being rejected.
    ParseChannelTable24G("zz", shortText);
    EXPECT_EQ(shortText[0], "4335");  // not hex digits: 255 each

    std::array<std::string, 6> diff;
    // The low digit of entries 1, 4 and 10 fills slots 0-2 and the high digit slots 3-5, each as a
    // signed nibble: "3f" puts f = -1 in slot 0 and 3 in slot 3.
    ParseDiffTable24G(Table(14, {{1, "3f"}, {4, "80"}, {10, "e2"}}), diff);
    EXPECT_EQ(diff, (std::array<std::string, 6>{"-1", "00", "02", "03", "-8", "-2"}));
}

TEST(FlashPower, FiveGigahertzParsers)
{
    std::array<std::string, 9> index;
    ParseChannelTable5G(Table(196, {{36, "20"}, {46, "21"}, {161, "29"}}), index);
    EXPECT_EQ(index[0], "32");
    EXPECT_EQ(index[1], "33");
    EXPECT_EQ(index[2], "00");
    EXPECT_EQ(index[8], "41");
    std::array<std::string, 18> diff;
    // The 18 slots are three blocks of six, path A's three values before path B's. Entry 161 is
    // the last column of the third block, so "e2" lands in slots 14 (low digit) and 17 (high
    // digit).
    ParseDiffTable5G(Table(196, {{100, "3f"}, {161, "e2"}}), diff);
    EXPECT_EQ(diff[6], "-1");  // 100: path A of the second block
    EXPECT_EQ(diff[9], "03");  // 100: path B
    EXPECT_EQ(diff[14], "02");
    EXPECT_EQ(diff[17], "-2");
}

TEST(FlashPower, ChannelGroups)
{
    // Each row is channel, flash group, efuse group. The two groupings have different borders:
    // channel 3 is still flash group 1 but already efuse group 2, and channel 9 is flash group 2
    // but efuse group 3.
    const std::array<int, 3> flash24[] = {{3, 1, 2}, {4, 2, 2}, {8, 2, 2}, {9, 2, 3}, {10, 3, 3}, {14, 3, 3}, {2, 1, 1}};
    for (const auto& [channel, flash, efuse] : flash24) {
        EXPECT_EQ(FlashGroup24G(channel), flash) << channel;
        EXPECT_EQ(EfuseGroup24G(channel), efuse) << channel;
    }
    // Each row is channel index, bandwidth, group. Bandwidth matters at some borders: index 2 is
    // group 1 at bandwidth 0 and group 2 at bandwidth 1.
    const std::array<int, 3> flash5[] = {{0, 0, 1}, {2, 0, 1}, {2, 1, 2}, {21, 0, 8}, {21, 1, 8},
                                         {18, 1, 7}, {18, 0, 6}, {22, 0, 9}, {27, 0, 9}};
    for (const auto& [index, bw, group] : flash5)
        EXPECT_EQ(FlashGroup5G(index, bw), group) << index << " " << bw;
    // These groups count from 0, and the pairs sit around the borders, such as 99 and 100 or 172
    // and 173.
    const std::pair<int, int> ac[] = {{36, 0},  {40, 0},  {42, 0},   {44, 1},   {50, 1},   {52, 2},   {60, 3},
                                      {99, 3},  {100, 4}, {116, 6},  {140, 9},  {148, 9},  {149, 10}, {157, 11},
                                      {165, 12}, {172, 12}, {173, 13}, {177, 13}};
    for (const auto& [channel, group] : ac)
        EXPECT_EQ(ChannelToACGroup(channel), group) << channel;
}

TEST(FlashPower, ElevenNIndexes)
{
    Tables11n t;
    t.cckA = Table(14, {{6, "22"}});
    t.cckB = Table(14, {{6, "23"}});
    t.ht40A = Table(14, {{6, "20"}});
    t.ht40B = Table(14, {{6, "22"}});
    // Group 2 takes its indexes from entry 6 but its differences from entry 4. In each difference
    // byte the low digit is path A's and the high digit path B's, so "2e" is -2 for A and 2 for B.
    t.diff20 = Table(14, {{4, "2e"}});
    t.diff2S = Table(14, {{4, "f1"}});
    t.diffOfdm = Table(14, {{4, "13"}});
    const auto v = Values24G(t, FlashGroup24G(6));
    EXPECT_EQ(v[0].i40, 32);
    EXPECT_EQ(v[0].d20, -2);
    EXPECT_EQ(v[1].d20, 2);
    EXPECT_EQ(v[1].cck, 35);
    PathIndexes idx;
    // A non-zero preset shows that Derive11n does not even clear the three-stream values.
    idx.m_ht40_3S = {7, 7, 7, 7};
    Derive11n(v, true, idx);
    EXPECT_EQ(idx.m_cck11M[0], 34);
    EXPECT_EQ(idx.m_ofdm54M[0], 35);
    EXPECT_EQ(idx.m_ht20_1S[0], 30);
    // Two streams at 20 MHz add both differences: 32 - 2 + 1 = 31. At 40 MHz only the stream
    // difference counts: 32 + 1 = 33.
    EXPECT_EQ(idx.m_ht20_2S[0], 31);
    EXPECT_EQ(idx.m_ht40_2S[0], 33);
    EXPECT_EQ(idx.m_ht20_1S[1], 36);
    EXPECT_EQ(idx.m_ht40_2S[1], 33);  // 34 + SignedNibble(f)
    EXPECT_EQ(idx.m_ht40_3S[0], 7);   // the 11n chips leave the rest
}

TEST(FlashPower, PowerIndexByRateSection)
{
    const Group11n v{40, 2, -1, 3, 30};
    // At bandwidth 0 the 5 GHz form adds the 20 MHz difference to OFDM too: 40 + 3 + 2 = 45. The
    // efuse form below does not, and gives 43 for OFDM.
    EXPECT_EQ(PowerIndex5G(v, 3, 0), 45);
    EXPECT_EQ(PowerIndex5G(v, 3, 1), 43);
    EXPECT_EQ(PowerIndex5G(v, 10, 0), 42);
    EXPECT_EQ(PowerIndex5G(v, 10, 1), 40);
    EXPECT_EQ(PowerIndex5G(v, 16, 0), 41);
    EXPECT_EQ(PowerIndex5G(v, 16, 1), 39);
    EXPECT_EQ(PowerIndexEfuse(v, 2, 0), 30);
    EXPECT_EQ(PowerIndexEfuse(v, 5, 0), 43);
    EXPECT_EQ(PowerIndexEfuse(v, 12, 1), 40);
    EXPECT_EQ(PowerIndexEfuse(v, 19, 0), 42);
    EXPECT_EQ(PowerIndexEfuse(v, 20, 0), 41);
    // Get_From_Efuse: "f2" in the HT20 differences, rate index 15 at 20 MHz.
    Tables11n t;
    t.ht40A = Table(14, {{6, "20"}});
    t.ht40B = Table(14, {{6, "20"}});
    t.diff20 = Table(14, {{4, "f2"}});
    // Channel 3 is efuse group 2, hence entries 6 and 4 above. The base is 32 on both paths, and
    // "f2" adds 2 on path A and -1 on path B.
    const auto e = Values24G(t, EfuseGroup24G(3));
    EXPECT_EQ(PowerIndexEfuse(e[0], 15, 0), 34);
    EXPECT_EQ(PowerIndexEfuse(e[1], 15, 0), 31);
    EXPECT_EQ(RateTextGroup11n(11), kCCK);
    EXPECT_EQ(RateTextGroup11n(12), kOFDM);
    EXPECT_EQ(RateTextGroup11n(135), kHT1S);
    EXPECT_EQ(RateTextGroup11n(143), kHT2S);
    EXPECT_EQ(RateTextGroup11n(153), kVHT1S);
    EXPECT_EQ(RateTextGroup11n(230), kVHT2S);
}

TEST(FlashPower, ElevenAcParsers)
{
    std::array<std::string, 14> g24;
    // The last argument selects the band: 1 reads 14 entries one to one, 0 picks one entry per 5
    // GHz group. The hex text is kept as it is, not turned into decimal.
    ParseACIndexTable(Table(14, {{1, "2a"}, {14, "2f"}}), g24, 1);
    EXPECT_EQ(g24[0], "2a");
    EXPECT_EQ(g24[13], "2f");
    std::array<std::string, 14> g5;
    ParseACIndexTable(Table(196, {{36, "28"}, {50, "2c"}, {173, "30"}}), g5, 0);
    EXPECT_EQ(g5[0], "28");
    EXPECT_EQ(g5[2], "2c");  // channel 50's entry is group 2's value
    EXPECT_EQ(g5[13], "30");
    // g5 still holds the full table's values, so the empty slot 4 proves that a group past the end
    // of the text is cleared, not left stale.
    ParseACIndexTable(Table(99, {}), g5, 0);
    EXPECT_EQ(g5[3], "00");
    EXPECT_EQ(g5[4], "");  // channel 100 lies past the text
    std::array<std::string, 14> first, second;
    // Here the high digit goes to `first`, and the odd digit left at the end is dropped.
    ParseACDiffTable("e2f", first, second);
    EXPECT_EQ(first[0], "e");
    EXPECT_EQ(second[0], "2");
    EXPECT_EQ(first[1], "");
}

TEST(FlashPower, ElevenAcIndexes)
{
    AcPathTables t;
    ParseACIndexTable(Table(196, {{36, "28"}, {44, "2b"}, {173, "30"}}), t.ht40, 0);
    ParseACDiffTable(Table(14, {{1, "21"}}), t.first[0], t.second[0]);
    ParseACDiffTable(Table(14, {{1, "e2"}}), t.first[1], t.second[1]);
    ParseACDiffTable(Table(14, {{1, "1f"}}), t.first[4], t.second[4]);
    ParseACDiffTable(Table(14, {{1, "f0"}}), t.first[5], t.second[5]);
    PathIndexes idx;
    // Only path 1's slots are written. Channel 42 is group 0, with base 0x28 = 40.
    DeriveAc(t, 1, ChannelToACGroup(42), 0, 2, idx);
    EXPECT_EQ(idx.m_ht40_1S[1], 40);
    EXPECT_EQ(idx.m_ofdm54M[1], 41);
    EXPECT_EQ(idx.m_ht20_1S[1], 42);
    EXPECT_EQ(idx.m_ht40_2S[1], 38);
    // Both 20 MHz and two-stream differences apply: 40 + 2 + 2 = 44.
    EXPECT_EQ(idx.m_ht20_2S[1], 44);
    EXPECT_EQ(idx.m_ht80_1S[1], 42);  // (40 + 43) / 2 = 41, plus 1
    EXPECT_EQ(idx.m_ht80_2S[1], 41);
    EXPECT_EQ(idx.m_ht80_3S[1], 0);   // two paths: no three streams
    EXPECT_EQ(idx.m_ht40_1S[0], 0);
    // The last group has no next one: its own index twice.
    DeriveAc(t, 2, ChannelToACGroup(177), 0, 4, idx);
    // 0x30 is 48, and (48 + 48) / 2 stays 48; this group's difference digits are zero.
    EXPECT_EQ(idx.m_ht80_1S[2], 48);
    EXPECT_EQ(idx.m_ht80_4S[2], 48);

    AcPathTables g24;
    ParseACIndexTable(Table(14, {{14, "25"}}), g24.ht40, 1);
    ParseACIndexTable(Table(14, {{14, "2a"}}), g24.cck, 1);
    for (size_t d = 0; d < 4; ++d)
        ParseACDiffTable(Table(14, {{14, "11"}}), g24.first[d], g24.second[d]);
    // At 2.4 GHz the group is simply the channel less one. The 4 is a number of paths, not an RF
    // type: NumPathsOf(4) is 3, which would leave no four-stream value.
    DeriveAc(g24, 0, 14 - 1, 1, 4, idx);
    EXPECT_EQ(idx.m_cck11M[0], 42);
    // Stream differences accumulate: 0x25 = 37, plus one each for 20 MHz, the second and the third
    // stream.
    EXPECT_EQ(idx.m_ht20_3S[0], 37 + 1 + 1 + 1);
    EXPECT_EQ(idx.m_ht40_4S[0], 37 + 3);
    EXPECT_EQ(idx.m_ht80_1S[0], 0);  // 2.4 GHz has no 80 MHz
    idx.ClearPath(0);
    EXPECT_EQ(idx.m_ht40_4S[0], 0);
    // RF type codes are not path counts: 4 means three paths and 5 means four.
    EXPECT_EQ(NumPathsOf(2), 2);
    EXPECT_EQ(NumPathsOf(4), 3);
    EXPECT_EQ(NumPathsOf(5), 4);
    EXPECT_EQ(NumPathsOf(1), 1);
}

}  // namespace flash_power_test

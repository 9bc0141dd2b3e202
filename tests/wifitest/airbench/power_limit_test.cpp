// Power-limit tables without widgets: channel slots, both file formats and
// the limits of a channel and bandwidth.
#include "wifitest/airbench/power_limit.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sstream>

using namespace general;

namespace power_limit_test {

// A channel-format file of `tables` tables; table t holds the rows `rows(t)`.
template <class Rows>
std::string ChannelFile(int tables, Rows rows)
{
    std::string text = "// limits\n";
    // Every table is framed by its title, START, the column header and END. The text from rows(t)
    // must end in a newline, or END would be glued to the last row.
    for (int t = 1; t <= tables; ++t)
        text += fmt::format("## table {}\n##  START\n##  #3#  FCC  ETSI  MKK\n{}##  END\n\n", t, rows(t));
    return text;
}

// Builds a new stream on each call, so one text can be read again for another chip, band or
// column. In the cases below band 1 fills the 2.4 GHz slots and band 0 the 5 GHz ones.
int ReadCH(const std::string& text, int column, int chip, int band, PowerLimits& l, int board = 0)
{
    std::istringstream in(text);
    return ReadTxPwrLmtTableCH(in, column, chip, band, board, l);
}

TEST(PowerLimit, ChannelSlots)
{
    // Channels 1 to 14 take slots 0 to 13. Above them a slot covers a step of two channel numbers,
    // and the three ranges follow each other without a gap: 64 gives 14 + (64 - 36) / 2 = 28, and
    // 100 goes on with 29. Numbers between or beyond the ranges give -1.
    const std::pair<int, int> cases[] = {{1, 0},    {6, 5},    {14, 13},   {36, 14},  {38, 15},  {40, 16},
                                         {64, 28},  {100, 29}, {140, 49},  {149, 50}, {165, 58}, {0, -1},
                                         {-4, -1},  {15, -1},  {35, -1},   {65, -1},  {99, -1},  {141, -1},
                                         {144, -1}, {148, -1}, {166, -1},  {177, -1}};
    for (const auto& [channel, slot] : cases)
        EXPECT_EQ(ChannelToLmtIndex(channel), slot) << channel;
}

TEST(PowerLimit, RangeFormatOfThe43c)
{
    PowerLimits l;
    l.m_lmtBW20[2].fill(7);  // three streams: not this format's business
    PowerByRate targets;
    // A nonzero start value, so that the 0 expected after the read shows that old targets are
    // cleared, while the limit seeded above survives.
    targets.txpwr_pg_HT1S = 9;
    std::istringstream in("// 43c limits\n\ttable CCK\n1:13 20 16 \n14 10 15 \ntable OFDM\n1:14 17.5 15.25 \n"
                          "table\ntable\ntable\ntable\ntable 7\n1:14 1 1 \n");
    // The count takes in the row under the seventh table too, although that table has no place
    // among the limits.
    EXPECT_EQ(ReadTxPwrLmtTable(in, l, targets), 4);
    // Limits are stored doubled, 20 as 40 and 17.5 as 35; the range 1:13 covers slots 0 to 12.
    for (int slot = 0; slot < 13; ++slot)
        EXPECT_EQ(l.m_lmtCCK[static_cast<size_t>(slot)], 40) << slot;
    EXPECT_EQ(l.m_lmtCCK[13], 20);
    EXPECT_EQ(l.m_lmtCCK[14], 255);
    EXPECT_EQ(l.m_lmtOFDM[0], 35);
    EXPECT_EQ(targets.txpwr_pg_CCK, 30);  // the last row of the table wins
    // 15.25 doubles to 30.5 and is stored as 30.
    EXPECT_EQ(targets.txpwr_pg_OFDM, 30);
    EXPECT_EQ(targets.txpwr_pg_HT1S, 0);
    EXPECT_EQ(l.m_lmtBW20[2][0], 7);
    const GroupLimits at6 = LimitsAt(l, 6, 0);
    EXPECT_EQ(at6[kCCK], 40);
    EXPECT_EQ(at6[kOFDM], 35);
    EXPECT_EQ(at6[kHT1S], 255);
}

TEST(PowerLimit, RangeRowsOnlyReachChannelsWithASlot)
{
    PowerLimits l;
    PowerByRate targets;
    // The huge range must end up in the existing slots only. Channel 0 has no slot, so its limit 3
    // goes nowhere and slot 0 keeps 12 doubled. The last row has no readable channel, is not
    // counted and leaves the target at 2 doubled.
    std::istringstream in("table\n-5:2000000000 12 1 \n0 3 3 \n150:160 x 2 \nfifteen 9 9 \n");
    EXPECT_EQ(ReadTxPwrLmtTable(in, l, targets), 3);
    EXPECT_EQ(l.m_lmtCCK[0], 24);
    EXPECT_EQ(l.m_lmtCCK[13], 24);
    EXPECT_EQ(targets.txpwr_pg_CCK, 4);  // a row whose limit does not parse still has its target
}

TEST(PowerLimit, ChannelFormatFillsTheTableOfChipAndBand)
{
    // Tables 1 to 7 repeat their own number in every column, so a stored value tells which table
    // it came from. Table 8 has different columns, parted by tabs or spaces.
    const std::string file = ChannelFile(8, [](int t) {
        return t == 8 ? std::string("CH36\t15.5\t14\t13\nCH40  NA  12  11\nCH177\t9\t9\t9\n")
                      : fmt::format("CH36\t{}\t{}\t{}\n", t, t, t);
    });
    PowerLimits l;
    EXPECT_EQ(ReadCH(file, LmtColumn(0, 0), 13, 0, l), 3);
    EXPECT_EQ(l.m_lmtBW20[0][14], 31);
    EXPECT_EQ(l.m_lmtBW20[0][16], 255);  // "NA"
    EXPECT_EQ(l.m_lmtOFDM[14], 14);      // table 7
    EXPECT_EQ(l.m_lmtCCK[0], 255);
    PowerLimits etsi;
    ReadCH(file, LmtColumn(0, 1), 13, 0, etsi);
    // The second column holds 14, stored doubled.
    EXPECT_EQ(etsi.m_lmtBW20[0][14], 28);
    EXPECT_EQ(LmtColumn(3, 1), 3);
}

TEST(PowerLimit, ChannelFormatTablesOfTheFourPathChips)
{
    const auto rows = [](int t) { return fmt::format("CH01 {} \nCH36 {}\n", t, t); };
    // Each table again holds its number, which makes the expected values readable: with quarter
    // steps table 6 gives 24, with doubled values table 23 gives 46.
    const std::string file = ChannelFile(23, rows);
    PowerLimits g24;
    ReadCH(file, 1, 14, 1, g24);
    EXPECT_EQ(g24.m_lmtCCK[0], 4);       // quarter-dB steps
    EXPECT_EQ(g24.m_lmtBW20[3][0], 24);  // table 6
    EXPECT_EQ(g24.m_lmtBW40[3][0], 40);  // table 10
    PowerLimits chip5;
    ReadCH(file, 1, 5, 1, chip5);
    // Table 4 doubled, the two-stream table at 20 MHz.
    EXPECT_EQ(chip5.m_lmtBW20[1][0], 8);
    EXPECT_EQ(chip5.m_lmtBW20[2][0], 255);  // 3S and 4S tables skipped
    PowerLimits g5;
    ReadCH(file, 1, 11, 0, g5);
    // Table 11 doubled: the ten 2.4 GHz tables come first.
    EXPECT_EQ(g5.m_lmtOFDM[14], 22);
    EXPECT_EQ(g5.m_lmtBW80[3][14], 46);
    EXPECT_EQ(g5.m_lmtCCK[0], 255);
    PowerLimits board22;
    ReadCH(file, 1, 11, 0, board22, 22);
    // Table 21 doubled; on board 22 the three-stream table after it is not stored.
    EXPECT_EQ(board22.m_lmtBW80[1][14], 42);
    EXPECT_EQ(board22.m_lmtBW80[2][14], 255);
    PowerLimits other;
    ReadCH(file, 1, 10, 1, other);
    EXPECT_EQ(other.m_lmtBW40[1][0], 12);  // table 6
    EXPECT_EQ(other.m_lmtBW80[0][14], 255);
}

TEST(PowerLimit, RowsWithoutChannelOrColumnStoreNothing)
{
    // Column 2 is asked for: the first row has it, the second has no channel number and the third
    // ends after column 1.
    const std::string file = ChannelFile(1, [](int) { return std::string("CH01 10 20\nCHx 30 30\nCH02 11\n"); });
    PowerLimits l;
    EXPECT_EQ(ReadCH(file, 2, 0, 1, l), 1);
    EXPECT_EQ(l.m_lmtCCK[0], 40);
    EXPECT_EQ(l.m_lmtCCK[1], 255);
}

TEST(PowerLimit, LimitsByBandwidth)
{
    PowerLimits l;
    for (size_t s = 0; s < 4; ++s) {
        // The tens give the bandwidth and the units the stream index, so 42 is 40 MHz with index
        // 2. Slot 16 is channel 40.
        l.m_lmtBW20[s][16] = static_cast<uint8_t>(20 + s);
        l.m_lmtBW40[s][16] = static_cast<uint8_t>(40 + s);
        l.m_lmtBW80[s][16] = static_cast<uint8_t>(80 + s);
    }
    l.m_lmtCCK[16] = 1;
    l.m_lmtOFDM[16] = 2;
    // CCK and OFDM limits count at 20 MHz only.
    EXPECT_EQ(LimitsAt(l, 40, 0), (GroupLimits{1, 2, 20, 21, 22, 23, 255, 255, 255, 255}));
    EXPECT_EQ(LimitsAt(l, 40, 1), (GroupLimits{255, 255, 40, 41, 42, 43, 255, 255, 255, 255}));
    // At 80 MHz the same four limits fill both stream groups.
    EXPECT_EQ(LimitsAt(l, 40, 2), (GroupLimits{255, 255, 80, 81, 82, 83, 80, 81, 82, 83}));
    EXPECT_EQ(LimitsAt(l, 40, 3), kNoLimits);   // 80M+80M
    EXPECT_EQ(LimitsAt(l, 169, 0), kNoLimits);  // no slot
}

TEST(PowerLimit, FileFormatAndChipNameByPath)
{
    EXPECT_TRUE(IsRangeFormatPath("/tables/43c/limits.txt"));
    EXPECT_TRUE(IsRangeFormatPath("/t/PHY_43d.txt"));
    // A name at the very start of the path does not match; two lines below, the second 43c in the
    // path does. The case of the letter matters.
    EXPECT_FALSE(IsRangeFormatPath("43c.txt"));
    EXPECT_FALSE(IsRangeFormatPath("/t/43C.txt"));
    EXPECT_TRUE(IsRangeFormatPath("43c/43c.txt"));
    EXPECT_TRUE(PathNamesChip("/t/TXPWR_LMT_5329B.txt", 15));
    EXPECT_FALSE(PathNamesChip("/t/TXPWR_LMT_5329B.txt", 14));
    EXPECT_FALSE(PathNamesChip("/t/43ee.txt", 4));
    EXPECT_FALSE(PathNamesChip("5342A.txt", 13));
    // For chip 8 and for no chip (-1) any name passes.
    EXPECT_TRUE(PathNamesChip("/t/any.txt", 8));
    EXPECT_TRUE(PathNamesChip("/t/any.txt", -1));
}

}  // namespace power_limit_test

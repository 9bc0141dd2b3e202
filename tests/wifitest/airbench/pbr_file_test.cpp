// The power-by-rate table file: families, formats, table counting and the
// register maps, read from streams as the page hands them over.
#include "wifitest/airbench/pbr_file.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sstream>

using namespace general;

namespace pbr_file_test {

PbrFileResult Read(const std::string& text, int chip, int band, PowerByRate& pbr, int board = 0)
{
    std::istringstream in(text);
    return ReadPowerByRateFile(in, ChoosePbrFileSettings(chip, band, board), pbr);
}

// Exact-format lines of four values 1, 2, 3 ... (value w is w + 1): the
// first register opens the table, the others open none.
std::string CountingLines(const char* first, const char* other, int lines)
{
    std::string text;
    for (int line = 0; line < lines; ++line)
        text += fmt::format("{} 0xffffffff {} {} {} {} \n", line == 0 ? first : other, 4 * line + 1, 4 * line + 2,
                            4 * line + 3, 4 * line + 4);
    return text;
}

TEST(PbrFile, FamilyRegistersAndTableByChipAndBand)
{
    struct Case {
        int chip, band, family;
        const char* start;
        const char* stop;
        int table;
    };
    // In families 1 to 3 band 0 starts one register later than band 1, past the CCK line. Families
    // 1 and 2 then also take table 1 of the file, while family 3 stays at table 0. Family 0 has
    // one start for both bands and an empty stop register.
    const Case cases[] = {
        {-1, 1, 0, "0xe00", "", 0},          {6, 0, 0, "0xe00", "", 0},           {7, 1, 1, "0xc20", "0xe38", 0},
        {9, 0, 1, "0xc24", "0xe4c", 1},      {10, 1, 1, "0xc20", "0xe38", 0},     {13, 0, 2, "0xc24", "0xe4c", 1},
        {8, 1, 2, "0xc20", "0x1ae8", 0},     {11, 0, 2, "0xc24", "0x1ae8", 1},    {12, 1, 2, "0xc20", "0x1ae8", 0},
        {14, 1, 3, "0x3a00", "0x3a50", 0},   {15, 0, 3, "0x3a04", "0x3a50", 0},   {18, 0, 3, "0x3a04", "0x3a50", 0},
    };
    for (const Case& c : cases) {
        const PbrFileSettings s = ChoosePbrFileSettings(c.chip, c.band, 0);
        EXPECT_EQ(s.file_format, c.family) << c.chip;
        EXPECT_EQ(s.start_reg, c.start) << c.chip;
        EXPECT_EQ(s.stop_reg, c.stop) << c.chip;
        EXPECT_EQ(s.pg_tbl_idx, c.table) << c.chip;
    }
}

TEST(PbrFile, ExactLineOfThe5329A)
{
    const std::string head = "// table of the 5329A\nExact power\n[2.4G]\n";
    PowerByRate pbr;
    const auto r = Read(head + "[1Tx] 0xc20 0xffffffff 13 12.5 12 11.5 \n", 11, 1, pbr);
    EXPECT_TRUE(r.exact);
    EXPECT_EQ(r.stored, 4);
    // Exact values are stored doubled and the columns run backwards: 13 in column 1 becomes 26 in
    // entry 3, 11.5 in column 4 becomes 23 in entry 0.
    EXPECT_EQ(pbr.CCKTxAgcOffset[0], (std::array<int, 4>{23, 24, 25, 26}));
    // Without its blank the last value is no token: one column less.
    PowerByRate cut;
    Read(head + "[1Tx] 0xc20 0xffffffff 13 12.5 12 11.5\n", 11, 1, cut);
    EXPECT_EQ(cut.CCKTxAgcOffset[0], (std::array<int, 4>{0, 24, 25, 26}));
    // A mask the reader does not know is value 1 itself.
    PowerByRate masked;
    Read(head + "0xc20 14 13 12 11.5 \r\n", 11, 1, masked);
    // The columns shift left by one, so 14 is column 1 and lands doubled in entry 3 as 28.
    EXPECT_EQ(masked.CCKTxAgcOffset[0], (std::array<int, 4>{23, 24, 26, 28}));
}

TEST(PbrFile, RelativeBytesLowestFirst)
{
    PowerByRate pbr;
    // With no Exact line the values are packed bytes, stored unscaled: 0x06080808 fills entries 0
    // to 3 with 8, 8, 8, 6. The 0x11 bytes of the 0xff line must not reach the tables.
    const auto r = Read("0xe00 0xffffffff 0x06080808 \n"
                        "0xe04 0xffffffff 0x01020304 \n"
                        "0xe08 0xffffffff 0x0d0c0b0a \n"
                        "0xff 0xffffffff 0x11111111 \n",
                        3, 1, pbr);
    EXPECT_FALSE(r.exact);
    EXPECT_EQ(pbr.OFDMTxAgcOffset[0], (std::array<int, 8>{8, 8, 8, 6, 4, 3, 2, 1}));
    // Bytes 8 to 11: the CCK entries of path A, 11M first after 1M.
    EXPECT_EQ(pbr.CCKTxAgcOffset[0], (std::array<int, 4>{10, 13, 12, 11}));
    EXPECT_EQ(pbr.HT1S_TxAgcOffset[0][0], 0);
}

TEST(PbrFile, RelativeBytesOfThe11acFamilies)
{
    // Bytes 24 to 33 are VHT one stream of path A; 88 and beyond are past
    // the tables.
    std::string text;
    // Byte n of the table holds n + 1, so an expected number names its source: 25 in VHT1S entry 0
    // is byte 24. The 24 lines carry 96 bytes, eight more than the tables take, which also tries
    // the upper bound.
    for (int line = 0; line < 24; ++line)
        text += fmt::format("{} 0xffffffff 0x{:02x}{:02x}{:02x}{:02x} \n", line == 0 ? "0xc20" : "0xc30",
                            4 * line + 4, 4 * line + 3, 4 * line + 2, 4 * line + 1);
    PowerByRate pbr;
    Read(text, 7, 1, pbr);
    EXPECT_EQ(pbr.OFDMTxAgcOffset[0][0], 1);
    EXPECT_EQ(pbr.VHT1S_TxAgcOffset[0][0], 25);
    EXPECT_EQ(pbr.VHT1S_TxAgcOffset[0][9], 34);
    // Byte 87, the last one that has a place.
    EXPECT_EQ(pbr.VHT2S_TxAgcOffset[1][9], 88);
}

TEST(PbrFile, ExactValuesOfFamilyZeroByCount)
{
    PowerByRate pbr;
    Read("Exact\n" + CountingLines("0xe00", "0xe10", 17), 4, 1, pbr);
    // Each line is reversed: the values 1 to 4, doubled, fill entries 3 down to 0, and 5 to 8 fill
    // entries 7 down to 4.
    EXPECT_EQ(pbr.OFDMTxAgcOffset[0], (std::array<int, 8>{8, 6, 4, 2, 16, 14, 12, 10}));
    // Only value 10 of 8..11 and only 47 of 44..47 reach the CCK tables.
    EXPECT_EQ(pbr.CCKTxAgcOffset[0], (std::array<int, 4>{22, 30, 28, 26}));
    // Entry 3 is the value 48 doubled; entries 0 to 2 are 43, 42 and 41 doubled, from the line
    // before.
    EXPECT_EQ(pbr.CCKTxAgcOffset[1], (std::array<int, 4>{86, 84, 82, 96}));
    EXPECT_EQ(pbr.HT2S_TxAgcOffset[1][4], 128);
    EXPECT_EQ(pbr.HT2S_TxAgcOffset[1][7], 122);
}

TEST(PbrFile, ExactValuesOfFamilyOneByBand)
{
    PowerByRate g5;
    // The first 0xc24 opens table 0, which band 0 skips; counting starts at the 0xc24 below [5G].
    // Entries of this family go by position in the table, so counting the skipped lines too would
    // move every value checked below.
    Read("Exact\n[2.4G]\n0xc20 0xffffffff 1 1 1 1 \n0xc24 0xffffffff 1 1 1 1 \n[5G]\n" +
             CountingLines("0xc24", "0xc30", 22),
         7, 0, g5);
    // Table 1 of the file: values 33 to 36 are VHT2S MCS1, MCS0 and VHT1S
    // MCS9, MCS8 of path A.
    EXPECT_EQ(g5.VHT2S_TxAgcOffset[0][1], 66);
    EXPECT_EQ(g5.VHT2S_TxAgcOffset[0][0], 68);
    EXPECT_EQ(g5.VHT1S_TxAgcOffset[0][9], 70);
    EXPECT_EQ(g5.VHT1S_TxAgcOffset[0][8], 72);
    EXPECT_EQ(g5.OFDMTxAgcOffset[0][3], 2);
    EXPECT_EQ(g5.CCKTxAgcOffset[0][3], 0);
    PowerByRate g24;
    // Band 1 starts at 0xc20, so the first line fills CCK and the second OFDM: 5 in column 1 is 10
    // in entry 3.
    Read("Exact\n0xc20 0xffffffff 1 2 3 4 \n0xc24 0xffffffff 5 6 7 8 \n", 7, 1, g24);
    EXPECT_EQ(g24.CCKTxAgcOffset[0], (std::array<int, 4>{8, 6, 4, 2}));
    EXPECT_EQ(g24.OFDMTxAgcOffset[0][3], 10);
}

TEST(PbrFile, FiveGigahertzSkipsTheTwoPointFourTable)
{
    PowerByRate pbr;
    // The start register 0xc24 occurs in both blocks, and only its second occurrence may count:
    // the 2s of the first block would show as 4 instead of 6. 0xc2c stands behind the stop
    // register 0x1ae8, so its 7s are dropped.
    Read("Exact\n[2.4G]\n0xc20 0xffffffff 1 1 1 1 \n0xc24 0xffffffff 2 2 2 2 \n[END]\n"
         "[5G]\n0xc24 0xffffffff 3 3 3 3 \n0xc28 0xffffffff 4 4 4 4 \n"
         "0x1ae8 0xffffffff 5 5 6 6 \n0xc2c 0xffffffff 7 7 7 7 \n",
         11, 0, pbr);
    EXPECT_EQ(pbr.OFDMTxAgcOffset[0], (std::array<int, 8>{6, 6, 6, 6, 8, 8, 8, 8}));
    EXPECT_EQ(pbr.CCKTxAgcOffset[0][0], 0);
    // The stop register's line is read, nothing after it.
    EXPECT_EQ(pbr.VHT3S_TxAgcOffset[3][9], 12);
    EXPECT_EQ(pbr.HT1S_TxAgcOffset[0][0], 0);
}

TEST(PbrFile, The5329BBlockFillsAllFourPaths)
{
    PowerByRate pbr;
    // Band 0 starts at 0x3a04 and stops after 0x3a50, so the 9s before and after that range are
    // ignored. This family stores quarter steps: 15.25 becomes 61.
    const auto r = Read("Exact\n0x3a00 0xffffffff 9 9 9 9 \n"
                        "0x3a04 0xffffffff 15.25 15.25 15.25 15.25 \n"
                        "0x3a50 0xffffffff 1 2 3 4 \n"
                        "0x3a08 0xffffffff 9 9 9 9 \n",
                        15, 0, pbr);
    // Two lines of four values: a value counts once, although it is written to four paths.
    EXPECT_EQ(r.stored, 8);
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(pbr.OFDMTxAgcOffset[p], (std::array<int, 8>{61, 61, 61, 61, 0, 0, 0, 0})) << p;
        EXPECT_EQ(pbr.VHT4S_TxAgcOffset[p][9], 4) << p;
        EXPECT_EQ(pbr.CCKTxAgcOffset[p][0], 0) << p;
    }
}

TEST(PbrFile, PerPathRegisters)
{
    struct Case {
        const char* reg;
        int column, chip, board;
        bool stored;
        int group, path, k;
    };
    // Column 1 is the highest entry of a register, and one register can span two groups: c44 holds
    // VHT2S entry 1 in column 1 and VHT1S entry 9 in column 3. Whether a register is accepted also
    // depends on chip and board: 1a20 works for chip 11 but not for chip 8, and board 22 refuses
    // ed8 and 18dc.
    const Case cases[] = {
        {"c20", 1, 11, 0, true, kCCK, 0, 3},       {"e28", 4, 8, 0, true, kOFDM, 1, 4},
        {"c44", 1, 8, 0, true, kVHT2S, 0, 1},      {"c44", 3, 8, 0, true, kVHT1S, 0, 9},
        {"1a20", 1, 8, 0, false, 0, 0, 0},         {"1a20", 1, 11, 0, true, kCCK, 3, 3},
        {"f03", 1, 11, 0, true, kHT4S, 1, 7},      {"f06", 4, 12, 0, true, kHT4S, 3, 0},
        {"cd8", 1, 8, 0, false, 0, 0, 0},          {"ed8", 2, 11, 22, false, 0, 0, 0},
        {"18dc", 1, 11, 22, false, 0, 0, 0},       {"cd8", 2, 11, 22, true, kHT3S, 0, 2},
        {"1ae4", 1, 11, 22, true, kVHT3S, 3, 7},   {"ce8", 1, 11, 0, false, 0, 0, 0},
        {"ce8", 3, 11, 0, true, kVHT3S, 0, 9},     {"c20", 5, 11, 0, false, 0, 0, 0},
        {"zz", 1, 11, 0, false, 0, 0, 0},          {"", 1, 11, 0, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        PowerByRate pbr;
        EXPECT_EQ(SetPGValueByReg(pbr, c.reg, 42, c.column, c.chip, c.board), c.stored) << c.reg << " " << c.column;
        // Refused rows carry zeros for group, path and entry that mean nothing, so only stored
        // ones are looked up.
        if (c.stored) {
            EXPECT_EQ(pbr.At(c.group, c.path, c.k), 42) << c.reg;
        }
    }
}

TEST(PbrFile, RegisterBlockOfAllPaths)
{
    PowerByRate pbr;
    // One call writes the same entry on all four paths. 3a48 spans two groups, column 1 being
    // VHT4S entry 1 and column 4 VHT3S entry 8, and the register text may be in upper case.
    EXPECT_TRUE(SetPGValueByRegTSSI(pbr, "3a48", 7, 1));
    EXPECT_TRUE(SetPGValueByRegTSSI(pbr, "3a48", 8, 4));
    EXPECT_TRUE(SetPGValueByRegTSSI(pbr, "3A00", 9, 2));
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(pbr.VHT4S_TxAgcOffset[p][1], 7);
        EXPECT_EQ(pbr.VHT3S_TxAgcOffset[p][8], 8);
        EXPECT_EQ(pbr.CCKTxAgcOffset[p][2], 9);
    }
    // 3a54 lies one step past the last register, 3a50, and columns count from 1.
    EXPECT_FALSE(SetPGValueByRegTSSI(pbr, "3a54", 1, 1));
    EXPECT_FALSE(SetPGValueByRegTSSI(pbr, "3a00", 1, 0));
}

TEST(PbrFile, ValuesThatDoNotParseStoreNothing)
{
    PowerByRate pbr;
    pbr.CCKTxAgcOffset[0][2] = 5;
    // A bad value costs only its own entry: 13 and 12 still land in entries 3 and 1, abc leaves
    // the 5 in entry 2, and 1e30, far beyond an int, leaves entry 0 at 0.
    const auto r = Read("Exact\n0xc20 0xffffffff 13 abc 12 1e30 \n", 11, 1, pbr);
    EXPECT_EQ(r.stored, 2);
    EXPECT_EQ(pbr.CCKTxAgcOffset[0], (std::array<int, 4>{0, 24, 5, 26}));
    PowerByRate rel;
    Read("0xe00 0xffffffff 0x06zz08 \n", 3, 1, rel);
    // The unreadable pair keeps its place: 08 goes to entry 0, zz leaves entry 1 alone and 06
    // still goes to entry 2. The missing fourth byte leaves entry 3 at 0.
    EXPECT_EQ(rel.OFDMTxAgcOffset[0], (std::array<int, 8>{8, 0, 6, 0, 0, 0, 0, 0}));
}

}  // namespace pbr_file_test

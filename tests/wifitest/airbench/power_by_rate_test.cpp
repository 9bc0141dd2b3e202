// Power by rate without widgets: UpdateTxPower's arithmetic, the rate
// codes' slots, the driver's register lines and the difference step.
#include "wifitest/airbench/power_by_rate.h"

#include <gtest/gtest.h>

#include <climits>

using namespace general;

namespace power_by_rate_test {

// One row of the arithmetic test. An empty element in expected means that the plan sets nothing
// for that path, which differs from setting the value it already has.
struct TxCase {
    const char* name;
    TxPowerInputs in;
    PowerByRate pbr;
    std::array<std::optional<int>, 4> expected;
    bool needFlashFirst = false;
};

// Base inputs that a case then changes. All references are 30 and all current selections 11, so an
// 11 in a result means the selection was kept and a 30 means a bare reference. Rate codes up to
// 108 count in half Mbps: 22 is 11M.
TxPowerInputs Inputs(int chip, int rate, int selection, int band)
{
    TxPowerInputs in;
    in.chip = chip;
    in.rate = rate;
    in.rateSelection = selection;
    in.band = band;
    in.powerByRate = true;
    in.ht1sReference = "32";
    for (auto& texts : in.pathTexts)
        texts = {"30", "30", "30", "30"};
    in.current = {11, 11, 11, 11};
    return in;
}

std::vector<TxCase> TxCases()
{
    std::vector<TxCase> cases;
    {
        TxCase c{"11M takes the CCK reference alone", Inputs(8, 22, 3, 1), {}, {30, 30, {}, {}}};
        // A decoy: 11M is the CCK reference, so its entry is no offset. Adding it would give 37 on
        // path A.
        c.pbr.CCKTxAgcOffset[0][3] = 7;
        cases.push_back(c);
    }
    {
        TxCase c{"1M adds its CCK offset", Inputs(8, 2, 0, 1), {}, {26, 30, {}, {}}};
        // Path A gets 30 - 4 = 26; path B has no offset and stays at 30.
        c.pbr.CCKTxAgcOffset[0][0] = -4;
        cases.push_back(c);
    }
    {
        TxCase c{"54M takes the OFDM reference alone", Inputs(8, 108, 11, 1), {}, {40, 40, {}, {}}};
        c.in.pathTexts[kOFDM] = {"40", "40", "40", "40"};
        c.pbr.OFDMTxAgcOffset[0][7] = 9;
        cases.push_back(c);
    }
    for (int band : {0, 1}) {
        // In the 2.4 GHz list four CCK rates come first, so 6M is selection 4 there and 0 at 5
        // GHz. Both must reach entry 0: 40 + 3 = 43.
        TxCase c{"6M reads OFDM entry 0 in either band", Inputs(8, 12, band == 1 ? 4 : 0, band), {}, {43, 40, {}, {}}};
        c.in.pathTexts[kOFDM] = {"40", "40", "40", "40"};
        c.pbr.OFDMTxAgcOffset[0][0] = 3;
        cases.push_back(c);
    }
    {
        TxCase c{"VHT one stream MCS9 subtracts its entry", Inputs(8, 169, 9, 0), {}, {34, 40, {}, {}}};
        c.in.mpVersion = 1;
        c.in.pathTexts[kVHT1S] = {"40", "40", "40", "40"};
        // Entries of MCS8 and MCS9 hold reference minus power, the opposite sign of the lower
        // rates, hence 40 - 6 = 34.
        c.pbr.VHT1S_TxAgcOffset[0][9] = 6;
        cases.push_back(c);
    }
    {
        TxCase c{"HT MCS7 is the reference", Inputs(8, 135, 19, 0), {}, {32, 32, {}, {}}};
        c.in.pathTexts[kHT1S] = {"32", "32", "32", "32"};
        // The entry of MCS7 holds an absolute power, not an offset, and must not be added to the
        // 32.
        c.pbr.HT1S_TxAgcOffset[0][7] = 34;
        cases.push_back(c);
    }
    for (int byRate : {30, 20}) {
        // max = 32 + 28 - 34 = 26
        TxCase c{"the limit caps 30 and keeps 20", Inputs(8, 128, 12, 0), {}, {byRate == 30 ? 26 : 20, 26, {}, {}}};
        c.in.txPwrLimit = true;
        c.in.pathTexts[kHT1S] = {"32", "32", "32", "32"};
        c.in.limits[kHT1S] = 28;
        // The offset is -2 or -12, so path A comes to 30 or 20 before the cap. Path B has offset
        // 0, comes to 32 and is capped to 26 in both runs.
        c.pbr.HT1S_TxAgcOffset[0][0] = byRate - 32;
        c.pbr.HT1S_TxAgcOffset[0][7] = 34;
        c.pbr.HT1S_TxAgcOffset[1][7] = 34;
        cases.push_back(c);
    }
    {
        TxCase c{"255 is no limit", Inputs(8, 128, 12, 0), {}, {30, 32, {}, {}}};
        c.in.txPwrLimit = true;
        c.in.pathTexts[kHT1S] = {"32", "32", "32", "32"};
        c.pbr.HT1S_TxAgcOffset[0][0] = -2;
        c.pbr.HT1S_TxAgcOffset[0][7] = 34;
        cases.push_back(c);
    }
    {
        TxCase c{"clamped to the 0..63 list below chip 14", Inputs(8, 22, 3, 1), {}, {63, 0, {}, {}}};
        c.in.pathTexts[kCCK] = {"70", "-3", "0", "0"};
        cases.push_back(c);
    }
    {
        TxCase c{"chip 14 lists 0..127", Inputs(14, 22, 3, 1), {}, {100, 127, 0, 30}};
        c.in.pathTexts[kCCK] = {"100", "200", "-1", "30"};
        cases.push_back(c);
    }
    {
        // Paths A and D stay empty although they have texts; 99 on path B is clamped to 63.
        TxCase c{"5329A on board 22 writes B and C only", Inputs(11, 22, 3, 1), {},
                 {std::nullopt, 63, 5, std::nullopt}};
        c.in.board = 22;
        c.in.pathTexts[kCCK] = {"9", "99", "5", "7"};
        cases.push_back(c);
    }
    {
        // With no slot for the code there is no offset to apply, so both paths are given the 11
        // they already had.
        TxCase c{"a rate past its table keeps the selection", Inputs(8, 170, 0, 0), {}, {11, 11, {}, {}}};
        c.in.current = {11, 11, 11, 11};
        cases.push_back(c);
    }
    {
        // The cap is again 32 + 28 - 34 = 26, now applied to the current selection: 40 drops to 26
        // and 20 stays.
        TxCase c{"the limit alone caps the current selection", Inputs(8, 128, 12, 0), {}, {26, 20, {}, {}}};
        c.in.powerByRate = false;
        c.in.txPwrLimit = true;
        c.in.current = {40, 20, 11, 11};
        c.in.pathTexts[kHT1S] = {"32", "32", "32", "32"};
        c.in.limits[kHT1S] = 28;
        c.pbr.HT1S_TxAgcOffset[0][7] = 34;
        c.pbr.HT1S_TxAgcOffset[1][7] = 34;
        cases.push_back(c);
    }
    {
        // Without a group there is no reference to build a cap from, so even 40 passes.
        TxCase c{"a code of no group keeps the selection under the limit", Inputs(8, 200, 0, 0), {}, {40, 20, {}, {}}};
        c.in.mpVersion = 1;
        c.in.powerByRate = false;
        c.in.txPwrLimit = true;
        c.in.current = {40, 20, 11, 11};
        cases.push_back(c);
    }
    {
        TxCase c{"the limit before Get_From_Flash keeps the by-rate values", Inputs(8, 22, 3, 1), {}, {30, 30, {}, {}},
                 true};
        c.in.txPwrLimit = true;
        // A zero HT reference raises needFlashFirst and no cap is applied, but the by-rate result
        // of 30 is still planned.
        c.in.ht1sReference = "0";
        cases.push_back(c);
    }
    {
        TxCase c{"neither option leaves the combos", Inputs(8, 22, 3, 1), {}, {}};
        c.in.powerByRate = false;
        cases.push_back(c);
    }
    return cases;
}

TEST(PowerByRate, UpdateTxPowerArithmetic)
{
    for (const TxCase& c : TxCases()) {
        const TxPowerPlan plan = PlanTxPower(c.in, c.pbr);
        EXPECT_EQ(plan.select, c.expected) << c.name;
        EXPECT_EQ(plan.needFlashFirst, c.needFlashFirst) << c.name;
    }
}

TEST(PowerByRate, RateCodesAndTheirSlots)
{
    struct Case {
        int rate, mp;
        std::optional<std::pair<int, int>> slot;
    };
    // The second column changes what a code from 144 up means. With 0 the VHT one stream rates
    // start there, ten per stream, up to 163. With 1 the codes 144 to 159 are HT three and four
    // streams and VHT starts at 160, so 185 is VHT3S entry 5.
    const Case cases[] = {
        {127, 1, std::nullopt},      {128, 0, {{kHT1S, 0}}},  {143, 0, {{kHT2S, 7}}},  {144, 0, {{kVHT1S, 0}}},
        {163, 0, {{kVHT2S, 9}}},     {164, 0, std::nullopt},  {144, 1, {{kHT3S, 0}}},  {159, 1, {{kHT4S, 7}}},
        {169, 1, {{kVHT1S, 9}}},     {185, 1, {{kVHT3S, 5}}}, {199, 1, {{kVHT4S, 9}}}, {200, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto slot = RateSlotOf(c.rate, c.mp);
        ASSERT_EQ(slot.has_value(), c.slot.has_value()) << c.rate;
        if (slot) {
            EXPECT_EQ(slot->group, c.slot->first) << c.rate;
            EXPECT_EQ(slot->k, c.slot->second) << c.rate;
        }
    }
}

TEST(PowerByRate, DriverLinesCarryPathAsAbsolutePowers)
{
    PowerByRate pbr;
    // The tables are in relative form here: the last CCK and OFDM entries and MCS7 are absolute,
    // the rest differences to them. CCK entry 0 is sent as 26 - 3 = 23.
    pbr.CCKTxAgcOffset[0] = {-3, -2, -1, 26};
    pbr.OFDMTxAgcOffset[0] = {4, 3, 3, 2, 2, 1, 1, 20};
    pbr.VHT1S_TxAgcOffset[0] = {1, 1, 1, 1, 1, 1, 1, 30, 2, 4};
    pbr.VHT2S_TxAgcOffset[0][0] = 5;
    pbr.VHT2S_TxAgcOffset[0][7] = 28;
    pbr.CCKTxAgcOffset[1] = {9, 9, 9, 9};  // path B is not sent
    const auto lines = PowerByRateTSSILines(pbr);
    // Path A has 4 CCK, 8 OFDM, 32 HT and 40 VHT entries, 84 in all, which makes 21 lines of four;
    // the last line is all zeros.
    ASSERT_EQ(lines.size(), 22u);
    for (size_t i = 0; i < 21; ++i)
        EXPECT_EQ(lines[i].offset, static_cast<int32_t>(0x3a00 + 4 * i));
    EXPECT_EQ(lines[0].values, (std::array<int32_t, 4>{23, 24, 25, 26}));
    EXPECT_EQ(lines[1].values, (std::array<int32_t, 4>{24, 23, 23, 22}));
    EXPECT_EQ(lines[2].values, (std::array<int32_t, 4>{22, 21, 21, 20}));
    EXPECT_EQ(lines[11].values, (std::array<int32_t, 4>{31, 31, 31, 31}));
    EXPECT_EQ(lines[12].values, (std::array<int32_t, 4>{31, 31, 31, 30}));
    // 0x3a34: VHT1S MCS8 and MCS9 below the reference, VHT2S MCS0 and MCS1.
    EXPECT_EQ(lines[13].values, (std::array<int32_t, 4>{28, 26, 33, 28}));
    EXPECT_EQ(lines[21].offset, 0);
    EXPECT_EQ(lines[21].values, (std::array<int32_t, 4>{0, 0, 0, 0}));
}

TEST(PowerByRate, DifferencesToTheReference)
{
    // The two chips differ only in the four-stream tables: chip 14 turns 10 into 10 - 12 = -2,
    // chip 11 leaves it.
    for (int chip : {11, 14}) {
        PowerByRate pbr;
        pbr.CCKTxAgcOffset[0] = {23, 24, 25, 26};
        pbr.VHT2S_TxAgcOffset[1] = {20, 21, 22, 23, 24, 25, 26, 30, 27, 26};
        pbr.HT4S_TxAgcOffset[0] = {10, 10, 10, 10, 10, 10, 10, 12};
        pbr.OFDMTxAgcOffset[2] = {5, 5, 5, 5, 5, 5, 5, 8};  // a path past the count
        MakeRelativeToReference(pbr, chip, 2);
        EXPECT_EQ(pbr.CCKTxAgcOffset[0], (std::array<int, 4>{-3, -2, -1, 26}));
        // MCS0 becomes 20 - 30 = -10, while MCS8 turns the sign round, 30 - 27 = 3. MCS7 keeps its
        // 30, because the other entries need it to get back to absolute powers.
        EXPECT_EQ(pbr.VHT2S_TxAgcOffset[1], (std::array<int, 10>{-10, -9, -8, -7, -6, -5, -4, 30, 3, 4}));
        EXPECT_EQ(pbr.HT4S_TxAgcOffset[0][0], chip == 14 ? -2 : 10) << chip;
        EXPECT_EQ(pbr.OFDMTxAgcOffset[2][0], 5);
    }
}

TEST(PowerByRate, EntriesStayInsideTheTables)
{
    PowerByRate pbr;
    // The last valid CCK entry; the lookups below each leave the range by one index and must give
    // a null pointer.
    EXPECT_NE(pbr.Entry(kCCK, 3, 3), nullptr);
    EXPECT_EQ(pbr.Entry(kCCK, 0, 4), nullptr);
    EXPECT_EQ(pbr.Entry(kOFDM, 4, 0), nullptr);
    EXPECT_EQ(pbr.Entry(kVHT4S, 0, 10), nullptr);
    EXPECT_EQ(pbr.Entry(kHT1S, -1, 0), nullptr);
    EXPECT_EQ(pbr.Entry(10, 0, 0), nullptr);
    // HT has eight entries per stream, so entry 8 does not exist and At returns the fallback given
    // as its last argument.
    EXPECT_EQ(pbr.At(kHT2S, 0, 8, -7), -7);
}

TEST(PowerByRate, DecimalTextsNeverOverflow)
{
    EXPECT_EQ(DecimalValue("30"), 30);
    // Leading blanks are skipped and reading ends at the first character that is no digit; text
    // without a number gives 0.
    EXPECT_EQ(DecimalValue(" -3x"), -3);
    EXPECT_EQ(DecimalValue(""), 0);
    EXPECT_EQ(DecimalValue("abc"), 0);
    // Numbers too long for an int stop at its limits instead of wrapping round.
    EXPECT_EQ(DecimalValue("99999999999999999999"), INT_MAX);
    EXPECT_EQ(DecimalValue("-99999999999999999999"), INT_MIN);
}

}  // namespace power_by_rate_test

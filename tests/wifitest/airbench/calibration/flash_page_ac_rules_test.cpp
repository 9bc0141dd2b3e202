// The 11ac page's enabling rules as tables: which controls a chip, band,
// path pair, RF type, router board and TSSI mode leave enabled.
#include "wifitest/airbench/calibration/flash_page_ac_rules.h"

#include <gtest/gtest.h>

#include "wifitest/airbench/calibration/flash_page_ac_ids.h"

namespace flashac {
namespace {

AcFacts Facts(int chip, bool band2G, int pair = 0, int rfType = 2, bool router = false, bool tssi = false,
              std::optional<std::string> rfe = std::nullopt)
{
    AcFacts f;
    f.chip = chip;
    f.band2G = band2G;
    f.pair = pair;
    f.rfType = rfType;
    f.router = router;
    f.tssi = tssi;
    f.readRfeType = [rfe] { return rfe; };
    return f;
}

// The state a rule left for every id given; ids no rule touched fail.
std::vector<bool> States(const AcEffects& e, const std::vector<int>& ids)
{
    std::vector<bool> out;
    for (int id : ids) {
        const auto it = e.enable.find(id);
        EXPECT_NE(it, e.enable.end()) << "no rule touched " << id;
        out.push_back(it != e.enable.end() && it->second);
    }
    return out;
}

bool AllOn(const AcEffects& e, const std::vector<int>& ids)
{
    for (bool on : States(e, ids))
        if (!on)
            return false;
    return true;
}

bool AllOff(const AcEffects& e, const std::vector<int>& ids)
{
    for (bool on : States(e, ids))
        if (on)
            return false;
    return true;
}

std::vector<int> RowIds(DiffRow row, Half half)
{
    const DiffHalfIds& h = DiffRows()[row].half[half];
    std::vector<int> ids(h.cells.begin(), h.cells.end());
    ids.push_back(h.selector);
    return ids;
}

std::vector<int> HalfIds(Half half)
{
    std::vector<int> ids;
    for (int r = 0; r < kDiffRowCount; ++r)
        for (int id : RowIds(static_cast<DiffRow>(r), half))
            ids.push_back(id);
    return ids;
}

TEST(FlashPageAcRules, RunInTheirOrder)
{
    const AcEffects e = RunAcControlRules(Facts(8, false));
    const std::vector<std::string> order = {"interface and thermals",
                                            "crystal lists and thermal fields",
                                            "not an 11ac chip",
                                            "11ac rows",
                                            "2.4 GHz group columns",
                                            "receive gain",
                                            "single path",
                                            "no 80 MHz",
                                            "thermal and crystal of the band",
                                            "three streams",
                                            "four streams",
                                            "router board",
                                            "shared table",
                                            "TSSI allowed",
                                            "TSSI mode"};
    EXPECT_EQ(e.ran, order);
    EXPECT_EQ(e.crystal5G, 64);
    EXPECT_EQ(e.crystal2G, 64);
    EXPECT_EQ(e.emptied, (std::vector<int>{kThermal5G, kThermal2G}));
    EXPECT_EQ(e.ht40Caption, "HT40_1S");
}

TEST(FlashPageAcRules, ChipBandAndPair)
{
    // No 11ac chip: the table area, single values and addresses are off.
    AcEffects none = RunAcControlRules(Facts(0, false));
    EXPECT_TRUE(AllOff(none, {kRegion, kPAType, kThermal5G, kXCap2G, kMacAddress, kLanAddress}));
    EXPECT_TRUE(AllOff(none, HalfIds(kUpper)));
    EXPECT_TRUE(AllOff(none, {CckCells()[kUpper][0], Ht40Cells()[kLower][5]}));

    // An ordinary two-path chip at 5 GHz: 80 MHz rows on, CCK off, no 3S/4S.
    AcEffects c8 = RunAcControlRules(Facts(8, false));
    EXPECT_TRUE(AllOn(c8, RowIds(kHT80_1S, kLower)));
    EXPECT_TRUE(AllOn(c8, RowIds(kOFDM, kUpper)));
    EXPECT_TRUE(AllOff(c8, RowIds(kHT20_3S, kUpper)));
    EXPECT_TRUE(AllOff(c8, RowIds(kHT80_4S, kLower)));
    EXPECT_TRUE(AllOff(c8, {CckCells()[kUpper][0], kThermal2G, kXCap2G, kThermalB}));
    EXPECT_TRUE(AllOn(c8, {Ht40Cells()[kLower][7], kThermal5G, kXCap5G, kRegion, kVAPIndex, kICInterface}));
    // At 2.4 GHz: no 80 MHz, the 2.4 GHz thermal and crystal.
    AcEffects c8g = RunAcControlRules(Facts(8, true));
    EXPECT_TRUE(AllOff(c8g, RowIds(kHT80_2S, kUpper)));
    EXPECT_TRUE(AllOn(c8g, {CckCells()[kLower][2], CckCells()[kUpper][13], kThermal2G, kXCap2G}));
    EXPECT_TRUE(AllOff(c8g, {kThermal5G, kXCap5G}));
    // ... and only the group columns take power indexes, whatever ran before.
    EXPECT_TRUE(AllOff(c8g, {CckCells()[kLower][3], Ht40Cells()[kUpper][13], Ht40Cells()[kLower][1]}));
    EXPECT_TRUE(AllOn(c8g, {Ht40Cells()[kLower][11]}));

    // Single-path chips have no lower half; chip 9 has no 80 MHz.
    AcEffects c10 = RunAcControlRules(Facts(10, false));
    EXPECT_TRUE(AllOff(c10, RowIds(kHT80_1S, kLower)));
    EXPECT_TRUE(AllOff(c10, {Ht40Cells()[kLower][0]}));
    EXPECT_TRUE(AllOn(c10, RowIds(kHT80_1S, kUpper)));
    AcEffects c9 = RunAcControlRules(Facts(9, false));
    EXPECT_TRUE(AllOff(c9, RowIds(kHT80_2S, kUpper)));

    // Chip 15: four thermal fields, 3S and 4S rows, the lower half unused.
    AcEffects c15 = RunAcControlRules(Facts(15, false));
    EXPECT_TRUE(AllOn(c15, {kThermalB, kThermalC, kThermalD}));
    EXPECT_TRUE(AllOn(c15, RowIds(kHT80_3S, kUpper)));
    EXPECT_TRUE(AllOn(c15, RowIds(kHT40_4S, kUpper)));
    EXPECT_TRUE(AllOff(c15, HalfIds(kLower)));
    EXPECT_EQ(c15.crystal5G, 128);
    // Chip 18: the second thermal only.
    AcEffects c18 = RunAcControlRules(Facts(18, false));
    EXPECT_TRUE(AllOn(c18, {kThermalB}));
    EXPECT_TRUE(AllOff(c18, {kThermalC, kThermalD}));

    // Chip 14 on the second pair: the whole upper half off, OFDM at -8.
    AcEffects c14 = RunAcControlRules(Facts(14, true, 1));
    EXPECT_TRUE(AllOff(c14, HalfIds(kUpper)));
    EXPECT_TRUE(AllOff(c14, HalfIds(kLower)));
    for (int id : RowIds(kOFDM, kUpper))
        EXPECT_EQ(c14.select.at(id), 0) << id;
    EXPECT_EQ(c14.select.size(), 15u);
    // On its first pair the upper half is the pair's table.
    AcEffects c14a = RunAcControlRules(Facts(14, true, 0));
    EXPECT_TRUE(AllOn(c14a, RowIds(kHT20_4S, kUpper)));
    EXPECT_TRUE(c14a.select.empty());

    // Receive gain of chips 11 and 12 at 5 GHz only.
    EXPECT_TRUE(AllOn(RunAcControlRules(Facts(11, false)), {RxGainRows()[kLower].cells[6]}));
    EXPECT_TRUE(AllOff(RunAcControlRules(Facts(12, true)), {RxGainRows()[kUpper].cells[0]}));

    // Router boards keep VAP and WAN to the host processor.
    EXPECT_TRUE(AllOff(RunAcControlRules(Facts(8, false, 0, 2, true)), {kVAPIndex, kVapAddress, kWanAddress}));
    EXPECT_TRUE(AllOn(RunAcControlRules(Facts(8, false, 0, 2, true)), {kLanAddress, kMacAddress}));
}

TEST(FlashPageAcRules, TssiByChipAndRfeType)
{
    struct Row {
        int chip;
        std::optional<std::string> rfe;
        bool allowed;
    };
    const Row rows[] = {
        {18, "3", false}, {18, "1", false}, {18, "2", true},   {18, std::nullopt, false}, {18, "x", false},
        {15, "4", false}, {15, "5", false}, {15, "1", false},  {15, "3", true},           {15, "2\a", true},
        {8, "2", false},  {14, "2", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "chip " << r.chip << " rfe " << r.rfe.value_or("(failed)"));
        const AcEffects e = RunAcControlRules(Facts(r.chip, false, 0, 2, false, true, r.rfe));
        EXPECT_EQ(e.enable.at(kTSSI), r.allowed);
        EXPECT_EQ(e.tssi, r.allowed);
        EXPECT_EQ(e.tssiChecked, r.allowed);
    }
    // In TSSI mode only the one-stream indexes stay.
    const AcEffects on = RunAcControlRules(Facts(18, false, 0, 2, false, true, "2"));
    EXPECT_EQ(on.ht40Caption, "TSSI_HT40_1S");
    EXPECT_TRUE(AllOff(on, HalfIds(kUpper)));
    EXPECT_TRUE(AllOff(on, {CckCells()[kUpper][0]}));
    EXPECT_TRUE(AllOn(on, {Ht40Cells()[kUpper][0], Ht40Cells()[kLower][13]}));
    // The RFE type is asked only of chips 15 and 18.
    int asked = 0;
    AcFacts f = Facts(8, false);
    f.readRfeType = [&asked] {
        ++asked;
        return std::optional<std::string>("2");
    };
    RunAcControlRules(f);
    EXPECT_EQ(asked, 0);
}

TEST(FlashPageAcRules, BandColumns)
{
    // 2.4 GHz: columns 0, 2, 5, 8, 11 (and 13 for CCK) take values.
    const std::map<int, bool> c14 = BandColumns(14, true);
    for (int k = 0; k < kColumns; ++k) {
        const auto col = static_cast<size_t>(k);
        const bool group = k == 0 || k == 2 || k == 5 || k == 8 || k == 11;
        EXPECT_EQ(c14.at(Ht40Cells()[kUpper][col]), group) << k;
        EXPECT_EQ(c14.at(Ht40Cells()[kLower][col]), group) << k;
        EXPECT_EQ(c14.at(CckCells()[kUpper][col]), group || k == 13) << k;
        EXPECT_EQ(c14.at(CckCells()[kLower][col]), group || k == 13) << k;
    }
    // Other chips' lower group cells stay as the rules left them.
    const std::map<int, bool> c18 = BandColumns(18, true);
    EXPECT_EQ(c18.count(Ht40Cells()[kLower][0]), 0u);
    EXPECT_FALSE(c18.at(Ht40Cells()[kLower][1]));
    EXPECT_FALSE(c18.at(CckCells()[kLower][13]));
    // 5 GHz: no CCK cell.
    const std::map<int, bool> c5 = BandColumns(8, false);
    EXPECT_EQ(c5.size(), 28u);
    for (const auto& [id, on] : c5)
        EXPECT_FALSE(on) << id;
    EXPECT_TRUE(BandColumns(3, true).empty());
}

}  // namespace
}  // namespace flashac

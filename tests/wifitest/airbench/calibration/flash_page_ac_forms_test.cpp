// The 11ac page's text forms and conditions, without widgets: columns
// against channels, difference codes, the flash and efuse texts.
#include "wifitest/airbench/calibration/flash_page_ac_forms.h"

#include <gtest/gtest.h>

#include <set>

#include "../table_text.h"

namespace flashac {
namespace {

using airbench::testing::Bytes;

std::array<std::string, kColumns> ColumnTexts(std::initializer_list<const char*> texts)
{
    std::array<std::string, kColumns> out{};
    size_t k = 0;
    for (const char* t : texts)
        out[k++] = t;
    return out;
}

TEST(FlashPageAcIds, EveryControlOfTheGridHasItsOwnId)
{
    std::set<int> ids;
    size_t count = 0;
    auto add = [&](int id) {
        ids.insert(id);
        ++count;
    };
    for (const DiffRowIds& row : DiffRows())
        for (const DiffHalfIds& half : row.half) {
            for (int id : half.cells)
                add(id);
            add(half.selector);
        }
    for (const RxGainIds& half : RxGainRows()) {
        for (int id : half.cells)
            add(id);
        add(half.selector);
    }
    for (const auto* rows : {&CckCells(), &Ht40Cells(), &ColumnLabels()})
        for (const auto& half : *rows)
            for (int id : half)
                add(id);
    for (int id : {kRegion, kPAType, kICInterface, kPathPair, kBand, kVAPIndex, kFlashRead, kFlashWrite, kEfuseRead,
                   kEfuseWrite, kEfuseSync, kMacAddress, kWanAddress, kLanAddress, kVapAddress, kSelectiveMode, kTSSI,
                   kThermal5G, kThermal2G, kThermalB, kThermalC, kThermalD, kXCap5G, kXCap2G, kTitle, kBandCaption,
                   kPairCaption, kUpperCaption, kLowerCaption, kResetUpper, kResetLower, kKFreeOn, kKFreeOff,
                   kHt40CaptionUpper, kHt40CaptionLower, kRfeType, kRfeTypeWrite})
        add(id);
    EXPECT_EQ(ids.size(), count);
    // 12 rows x 14 cells x 2 halves, 26 selectors, 2 x 7 receive-gain cells,
    // 4 text rows and 2 label rows of 14.
    EXPECT_EQ(count, 12u * 14 * 2 + 26 + 14 + 4 * 14 + 2 * 14 + 37);
    EXPECT_EQ(AllSelectors().size(), 26u);
    // Spot checks against the dialog's table.
    EXPECT_EQ(DiffRows()[kHT20_1S].half[kUpper].cells[4], 1164);
    EXPECT_EQ(DiffRows()[kHT40_3S].half[kUpper].cells[10], 1367);
    EXPECT_EQ(DiffRows()[kHT80_4S].half[kUpper].cells[3], 1506);
    EXPECT_EQ(DiffRows()[kOFDM].half[kLower].selector, 1212);
    EXPECT_EQ(CckCells()[kLower][13], 1365);
    EXPECT_EQ(ColumnLabels()[kUpper][13], 1453);
}

TEST(FlashPageAcForms, ConditionsByChipAndRfType)
{
    struct Row {
        int rf, chip;
        bool multiPath, fourStream, shared, multiStream, multiStream80, cckByPair, secondPair;
    };
    const Row rows[] = {
        {2, 7, false, false, false, false, false, false, false},
        {4, 7, true, false, false, true, true, true, true},
        {5, 8, true, false, false, true, true, true, true},
        {4, 11, true, false, false, true, true, true, true},
        {2, 11, true, false, false, false, false, false, true},
        {2, 12, false, false, false, false, false, false, true},
        {2, 14, true, true, true, true, false, true, true},
        {2, 15, true, true, true, true, true, false, true},
        {2, 16, false, false, true, false, false, false, false},
        {2, 18, false, false, true, false, false, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "rf " << r.rf << " chip " << r.chip);
        EXPECT_EQ(MultiPath(r.rf, r.chip), r.multiPath);
        EXPECT_EQ(FourStream(r.chip), r.fourStream);
        EXPECT_EQ(SharedTable(r.chip), r.shared);
        EXPECT_EQ(MultiStream(r.rf, r.chip), r.multiStream);
        EXPECT_EQ(MultiStream80(r.rf, r.chip), r.multiStream80);
        EXPECT_EQ(CckByPair(r.rf, r.chip), r.cckByPair);
        EXPECT_EQ(SecondPairOffered(r.rf, r.chip), r.secondPair);
    }
}

TEST(FlashPageAcForms, ChoiceListsAndNames)
{
    ASSERT_EQ(DifferenceChoices().size(), 16u);
    EXPECT_EQ(DifferenceChoices().front().text, "-8");
    EXPECT_EQ(DifferenceChoices()[kZeroEntry].text, "0");
    EXPECT_EQ(DifferenceChoices().back().text, "7");
    EXPECT_EQ(RxGainChoices()[kRxGainDefault].text, "0x20");
    EXPECT_EQ(RegionChoices().size(), 17u);
    EXPECT_EQ(RegionChoices()[14].text, "WORLD_WIDE");
    EXPECT_EQ(PATypeChoices()[1].text, "RFMD-4501/Skyworks-85703");
    EXPECT_EQ(CrystalCount5G(15), 128);
    EXPECT_EQ(CrystalCount5G(16), 128);
    EXPECT_EQ(CrystalCount5G(18), 128);
    EXPECT_EQ(CrystalCount5G(14), 64);

    const auto aux = PathPairChoices(2, 11);
    ASSERT_EQ(aux.size(), 2u);
    EXPECT_EQ(aux[0].text, "Path Aux and Path 1");
    EXPECT_EQ(aux[1].text, "Path 2 and Path 3");
    EXPECT_EQ(aux[1].data, 1);
    EXPECT_EQ(PathPairChoices(2, 8).size(), 1u);
    EXPECT_EQ(PathPairChoices(5, 8)[1].text, "Path C/D");
    const PairCaptions second = PathPairCaptions(12, 1);
    EXPECT_EQ(second.pair, "Path 2 and 3");
    EXPECT_EQ(second.upper, "Path 2");
    EXPECT_EQ(second.lower, "Path 3");
    EXPECT_EQ(PathPairCaptions(15, 0).lower, "Path B");

    const char* const labels5G[] = {"  36-40", "  44-48", "  52-56", "  60-64", "100-104", "108-112", "116-120",
                                    "124-128", "132-136", "140-144", "149-153", "157-161", "165-169", "173-177"};
    for (int k = 0; k < kColumns; ++k)
        EXPECT_EQ(ColumnLabel(k, false), labels5G[k]);
    const char* const labels2G[] = {" Group1", "", " Group2", "", "", " Group3", "", "", " Group4", "", "",
                                    " Group5", "", " Group6"};
    for (int k = 0; k < kColumns; ++k)
        EXPECT_EQ(ColumnLabel(k, true), labels2G[k]);
}

TEST(FlashPageAcForms, ReadColumnsFromChannels)
{
    // 2.4 GHz: byte k in column k-1; a fifteenth byte is not shown.
    const Columns c24 = FlashIndexColumns(Bytes(15, [](int k) { return 20 + k; }) + "\a", true);
    for (int k = 0; k < kColumns; ++k)
        EXPECT_EQ(c24[static_cast<size_t>(k)], 21 + k);
    // 5 GHz: a 177-byte table, channel p at position p; the columns show the
    // representative channels.
    const Columns c5 = FlashIndexColumns(Bytes(177, [](int k) { return k; }), false);
    const int channels[] = {36, 44, 52, 60, 100, 108, 116, 124, 132, 140, 149, 157, 165, 173};
    for (int k = 0; k < kColumns; ++k)
        EXPECT_EQ(c5[static_cast<size_t>(k)], channels[k]);
    // Reading stops at the first character that is not a hexadecimal digit;
    // the columns beyond it keep what they show.
    const Columns cut = FlashIndexColumns("0a0b0cz00d0e", true);
    EXPECT_EQ(cut[2], 12);
    EXPECT_FALSE(cut[3].has_value());
    EXPECT_FALSE(FlashIndexColumns("", false)[0].has_value());
    EXPECT_FALSE(FlashIndexColumns(Bytes(99, [](int) { return 1; }), false)[4].has_value());
    EXPECT_EQ(FlashIndexColumns(Bytes(99, [](int) { return 1; }), false)[3], 1);
    // Efuse: byte k in column k-1 in both bands, 14 at most.
    const Columns e = EfuseIndexColumns(Bytes(20, [](int k) { return k; }));
    EXPECT_EQ(e[0], 1);
    EXPECT_EQ(e[13], 14);
    EXPECT_EQ(IndexText(5), "05");
    EXPECT_EQ(IndexText(130), "130");
}

TEST(FlashPageAcForms, WriteChannelsFromColumns)
{
    const auto cols = ColumnTexts({"10", "11", "12", "13", "14", "15", "16", "17", "18", "19", "20", "21", "22", "23"});
    // 2.4 GHz: channels 1-14 from columns 0,0,2,2,2,5,5,5,8,8,8,11,11 and,
    // for channel 14, column 13 (CCK) or 11 (HT40).
    EXPECT_EQ(DecimalList(FlashIndexChannels(cols, true, true)), "10 10 12 12 12 15 15 15 18 18 18 21 21 23");
    EXPECT_EQ(DecimalList(FlashIndexChannels(cols, true, false)), "10 10 12 12 12 15 15 15 18 18 18 21 21 21");
    EXPECT_EQ(HexRun(FlashIndexChannels(cols, true, false)), "0a0a0c0c0c0f0f0f121212151515");
    // 5 GHz: 177 channels, 1-35 zero, every channel of a group its column.
    const std::vector<int> ch = FlashIndexChannels(cols, false, false);
    ASSERT_EQ(ch.size(), 177u);
    for (int c = 1; c <= 35; ++c)
        EXPECT_EQ(ch[static_cast<size_t>(c - 1)], 0) << c;
    const int groupStart[] = {36, 41, 49, 57, 65, 105, 113, 121, 129, 137, 145, 154, 162, 170, 178};
    for (int k = 0; k < kColumns; ++k)
        for (int c = groupStart[k]; c < groupStart[k + 1]; ++c)
            EXPECT_EQ(ch[static_cast<size_t>(c - 1)], 10 + k) << c;
    EXPECT_EQ(DecimalList(ch).substr(0, 9), "00 00 00 ");
    // Efuse: one value per column at 5 GHz, the channel form at 2.4 GHz.
    EXPECT_EQ(HexRun(EfuseIndexValues(cols, false)), "0a0b0c0d0e0f1011121314151617");
    EXPECT_EQ(HexRun(EfuseIndexValues(cols, true)), "0a0a0c0c0c0f0f0f121212151515");
    // A column's value: the decimal digits it starts with; none is 0.
    EXPECT_EQ(ColumnValue(""), 0);
    EXPECT_EQ(ColumnValue("37abc"), 37);
    EXPECT_EQ(ColumnValue("-5"), 0);
    EXPECT_EQ(ColumnValue("99999999999999999999"), ColumnValue("9999999999"));
    EXPECT_EQ(DecimalList({5, 47, 130}), "05 47 130");
}

TEST(FlashPageAcForms, DifferenceCodesBothWays)
{
    // 7F read into (HT20_1S, OFDM): 7 and -1.
    const auto d = DifferenceColumns("7f\a");
    ASSERT_TRUE(d[0].has_value());
    EXPECT_EQ(DifferenceChoices()[static_cast<size_t>(EntryOfCode(d[0]->first))].text, "7");
    EXPECT_EQ(DifferenceChoices()[static_cast<size_t>(EntryOfCode(d[0]->second))].text, "-1");
    EXPECT_FALSE(d[1].has_value());
    // Back: the codes of those entries give 127.
    RowCodes first{};
    RowCodes second{};
    first.fill(CodeOfEntry(kZeroEntry));
    second.fill(CodeOfEntry(kZeroEntry));
    first[0] = CodeOfEntry(15);  // shows 7
    second[0] = CodeOfEntry(7);  // shows -1
    EXPECT_EQ(FlashDifferenceText(first, &second), "127 00 00 00 00 00 00 00 00 00 00 00 00 00");
    // 80 MHz: the code alone, shifted; efuse: a 0 in every second digit.
    first[1] = CodeOfEntry(0);  // -8
    EXPECT_EQ(FlashDifferenceText(first, nullptr), "112 128 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(EfuseDifferenceText(first, nullptr), "7080000000000000000000000000");
    EXPECT_EQ(EfuseDifferenceText(first, &second), "7f80000000000000000000000000");
    EXPECT_EQ(EfuseDifferenceText(first, nullptr).size(), 28u);
    // No selection packs like the difference 7.
    EXPECT_EQ(CodeOfEntry(-1), 7);
    // A text of more than 14 bytes fills 14 columns.
    const auto many = DifferenceColumns(Bytes(20, [](int k) { return k; }));
    EXPECT_EQ(many[13]->second, 14);
}

}  // namespace
}  // namespace flashac

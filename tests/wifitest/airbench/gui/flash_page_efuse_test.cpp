// The 11n page's efuse group against the simulated device: values written
// as efuse byte texts and read back, the checks before anything is burnt,
// Sync, and the chips whose efuse the page does not read.
#include <gtest/gtest.h>

#include "flash_page_fixture.h"

using airbench::testing::DeviceSetup;

namespace flash_page_efuse_test {

using namespace flash11n;

// Drives the page's efuse controls the way an operator would and checks both ends: the simulated
// device's efuse map after a write, and the page's fields after a read. Show comes first in each
// test, since it builds and connects the page and then empties the command log, so later command
// checks see just what the clicks sent. Warning boxes are announced before the click that raises
// them.
class FlashPageEfuseTest : public airbench::testing::FlashPageFixture {
protected:
    // Fills one row with consecutive decimal numbers: six fields starting at 30 get 30 to 35. The
    // CCK rows have six fields and the HT-1S rows five, hence the two overloads.
    void TypeAll(const std::array<int, 6>& ids, int first)
    {
        for (size_t i = 0; i < ids.size(); ++i)
            Type(ids[i], std::to_string(first + static_cast<int>(i)));
    }
    void TypeAll(const std::array<int, 5>& ids, int first)
    {
        for (size_t i = 0; i < ids.size(); ++i)
            Type(ids[i], std::to_string(first + static_cast<int>(i)));
    }
    // Blanks the edit fields so that a later Read has to fill them again. Combo boxes are left
    // alone; a test that wants them empty selects index -1 itself.
    void ClearAll()
    {
        for (const auto* ids : {&kEfuseCCKAIds, &kEfuseCCKBIds})
            for (int id : *ids)
                Type(id, "");
        for (const auto* ids : {&kEfuseHT1SAIds, &kEfuseHT1SBIds})
            for (int id : *ids)
                Type(id, "");
        for (int id : {kEfuseThermal, kEfuseXCap, kEfuseMAC})
            Type(id, "");
    }
};

TEST_F(FlashPageEfuseTest, TwoPathChipRoundTrip)
{
    Show(3, {4}, true, true);
    TypeAll(kEfuseCCKAIds, 30);
    TypeAll(kEfuseCCKBIds, 40);
    TypeAll(kEfuseHT1SAIds, 50);
    TypeAll(kEfuseHT1SBIds, 0);
    Type(kEfuseThermal, "31");
    Type(kEfuseXCap, "200");
    Type(kEfuseMAC, "00e04c112233");
    // Item i stands for the difference i - 8, and is stored as a four-bit two's complement code:
    // -1 is f, 2 is 2, -5 is b.
    page->combo(kEfuseDiffHT20A)->setCurrentIndex(7);     // -1
    page->combo(kEfuseDiffOFDMA)->setCurrentIndex(10);    // 2
    page->combo(kEfuseDiffHT40_2SA)->setCurrentIndex(3);  // -5, sent for both halves
    Click(kEfuseWrite);
    // Each decimal field becomes two hex digits, in row order: 30 is 1e, 35 is 23.
    EXPECT_EQ(GetEfuse(0, "HW_TX_POWER_CCK_A"), "1e1f20212223");
    EXPECT_EQ(GetEfuse(0, "HW_TX_POWER_CCK_B"), "28292a2b2c2d");
    EXPECT_EQ(GetEfuse(0, "HW_TX_POWER_HT40_1S_A"), "3233343536");
    EXPECT_EQ(GetEfuse(0, "HW_TX_POWER_HT40_1S_B"), "0001020304");
    // HT20 takes the high nibble and OFDM the low one.
    EXPECT_EQ(GetEfuse(0, "HW_TX_POWER_DIFF_20BW1S_OFDM1T_A"), "f2");
    // Index -1 gives -1 - 8 = -9, whose low four bits are 7.
    EXPECT_EQ(GetEfuse(0, "HW_TX_POWER_DIFF_20BW1S_OFDM1T_B"), "77");  // boxes without a selection
    EXPECT_EQ(GetEfuse(0, "HW_TX_POWER_DIFF_40BW2S_20BW2S_A"), "bb");
    EXPECT_EQ(GetEfuse(0, "HW_11N_THER"), "1f");
    EXPECT_EQ(GetEfuse(0, "HW_11N_XCAP"), "c8");
    EXPECT_EQ(GetEfuse(0, "HW_WLAN0_WLAN_ADDR"), "00e04c112233");

    ClearAll();
    page->combo(kEfuseDiffHT20A)->setCurrentIndex(-1);
    page->combo(kEfuseDiffOFDMA)->setCurrentIndex(-1);
    page->combo(kEfuseDiffHT40_2SA)->setCurrentIndex(-1);
    Click(kEfuseRead);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(Text(kEfuseCCKAIds[i]), std::to_string(30 + i));
        EXPECT_EQ(Text(kEfuseCCKBIds[i]), std::to_string(40 + i));
    }
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(Text(kEfuseHT1SAIds[i]), std::to_string(50 + i));
        // Values below ten come back padded to two digits, so the typed "0" reads as "00".
        EXPECT_EQ(Text(kEfuseHT1SBIds[i]), "0" + std::to_string(i));
    }
    EXPECT_EQ(Selected(kEfuseDiffHT20A), 7);
    EXPECT_EQ(Selected(kEfuseDiffOFDMA), 10);
    EXPECT_EQ(Selected(kEfuseDiffHT40_2SA), 3);
    // This box was never set by the test; it shows item 3 because the write put b in both nibbles.
    EXPECT_EQ(Selected(kEfuseDiffHT20_2SA), 3);
    EXPECT_EQ(Text(kEfuseThermal), "31");
    EXPECT_EQ(Text(kEfuseXCap), "200");
    EXPECT_EQ(Text(kEfuseMAC), "00e04c112233");
    // Set-up labels this chip's level "13dB"; the efuse clicks leave it at "13dBm".
    EXPECT_EQ(page->m_cPowerLevel->text(), QStringLiteral("13dBm"));

    sim.ClearCommands();
    Click(kEfuseSync);
    EXPECT_EQ(Lines("iwpriv wlan0 efuse_sync"), std::vector<std::string>{"iwpriv wlan0 efuse_sync"});
}

TEST_F(FlashPageEfuseTest, OnePathChipSpreadsItsValuesOverFourteenChannels)
{
    Show(2, {3}, true, true);
    TypeAll(kEfuseCCKAIds, 1);
    TypeAll(kEfuseHT1SAIds, 1);
    Type(kEfuseThermal, "20");
    Type(kEfuseXCap, "10");
    Type(kEfuseMAC, "00e04c112233");
    page->combo(kEfuseDiffHT20A)->setCurrentIndex(9);  // 1
    page->combo(kEfuseDiffOFDMA)->setCurrentIndex(6);  // -2
    Click(kEfuseWrite);
    // One byte per channel: channels 1-2 take the first field, 3-5 the second, 6-8 the third, 9-11
    // the fourth, 12-13 the fifth and 14 the sixth. The HT-1S row has no sixth field, so its fifth
    // covers 12-14.
    EXPECT_EQ(GetEfuse(0, "HW_TX_POWER_CCK_A"), "0101020202030303040404050506");
    EXPECT_EQ(GetEfuse(0, "HW_TX_POWER_HT40_1S_A"), "0101020202030303040404050505");
    // HT20 +1 is the high nibble 1, OFDM -2 the low nibble e.
    EXPECT_EQ(GetEfuse(0, "HW_TX_POWER_DIFF_HT20_OFDM"), "1e");
    ClearAll();
    Click(kEfuseRead);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(Text(kEfuseCCKAIds[i]), "0" + std::to_string(1 + i));
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(Text(kEfuseHT1SAIds[i]), "0" + std::to_string(1 + i));
    EXPECT_EQ(Selected(kEfuseDiffHT20A), 9);
    EXPECT_EQ(Selected(kEfuseDiffOFDMA), 6);
    EXPECT_EQ(Text(kEfuseThermal), "20");
}

TEST_F(FlashPageEfuseTest, NothingOutOfRangeIsBurnt)
{
    Show(3, {4}, true, true);
    TypeAll(kEfuseCCKAIds, 30);
    TypeAll(kEfuseCCKBIds, 40);
    TypeAll(kEfuseHT1SAIds, 50);
    TypeAll(kEfuseHT1SBIds, 59);  // the last is 63
    // 64, 32 and 256 are each the first value past their limit, while 63 above is still allowed.
    Type(1377, "64");
    Type(kEfuseThermal, "32");
    Type(kEfuseXCap, "256");
    Type(kEfuseMAC, "00:e0:4c:11");
    // One click reports all four problems; the first bad field does not hide the others.
    boxes.Expect("Wrong MAC formate", "Warnning", MsgIcon::Error);
    boxes.Expect("Thermal should < 32", "Warnning", MsgIcon::Error);
    boxes.Expect("XCAP should > -1 and < 256", "Warnning", MsgIcon::Error);
    boxes.Expect("Tx power should < 64 and >= 0", "Warnning", MsgIcon::Error);
    Click(kEfuseWrite);
    EXPECT_TRUE(sim.Commands().empty());
    // A text that is no number is no value either.
    Type(1377, "");
    // Zero is the lowest accepted value for both fields.
    Type(kEfuseThermal, "0");
    Type(kEfuseXCap, "0");
    Type(kEfuseMAC, "00e04c112233");
    boxes.Expect("Tx power should < 64 and >= 0", "Warnning", MsgIcon::Error);
    Click(kEfuseWrite);
    // The groups are checked separately: the valid single values are written although the power
    // values are refused.
    EXPECT_EQ(sim.Commands().size(), 3u);  // MAC, thermal, crystal
    EXPECT_TRUE(Lines("iwpriv wlan0 efuse_set HW_TX_POWER").empty());
}

TEST_F(FlashPageEfuseTest, ChipsAndBandsOfTheEfuseRead)
{
    // The dual-band chip at 5 GHz reads wlan0's 5 GHz efuse; its crystal
    // value 0x4b selects In 11 and Out 4.
    Show(1, {2}, true, true);
    sim.WithModel([](dutsim::Model& m) {
        auto& e = m.wlan[0].efuse;
        // One byte per channel for 180 channels, with channel 36 set to 0x15, shown below as 21.
        e["HW_TX_POWER_5G_HT40_1S_A"] = airbench::testing::Table(180, "00", {{36, "15"}});
        e["HW_TX_POWER_5G_HT40_1S_B"] = airbench::testing::Table(180, "00");
        e["HW_TX_POWER_DIFF_5G_HT40_2S"] = airbench::testing::Table(180, "00", {{36, "2f"}});
        e["HW_TX_POWER_DIFF_5G_HT20"] = airbench::testing::Table(180, "00");
        e["HW_TX_POWER_DIFF_5G_OFDM"] = airbench::testing::Table(180, "00");
        e["HW_11N_THER"] = "1a";
        e["HW_11N_XCAP"] = "4b";
    });
    Click(kEfuseRead);
    EXPECT_EQ(Text(5437), "21");
    // 0x2f holds path A in the low nibble (f, -1, item 7) and path B in the high one (2, item 10).
    EXPECT_EQ(Selected(4410), 7);
    EXPECT_EQ(Selected(4419), 10);
    EXPECT_EQ(Text(kThermalA), "26");
    EXPECT_EQ(Selected(kXCapIn), 11);
    EXPECT_EQ(Selected(kXCapOut), 4);
    EXPECT_EQ(Selected(kRegion), 0);  // the efuse reports no region: kept
    // Show closes the old connection before it replaces the page, so the first page is destroyed
    // here while its connection is still open.
    page.reset();

    // The 11ac chips' efuse is not this page's: nothing is sent.
    Show(11, {16}, true, true);
    Click(kEfuseRead);
    EXPECT_TRUE(sim.Commands().empty());
}

}  // namespace flash_page_efuse_test

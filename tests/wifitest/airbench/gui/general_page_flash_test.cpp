// Get_From_Flash and Get_From_Efuse against the simulated device: the
// calibration tables in its flash and efuse become the page's reference
// indexes and Power Index selections, then one power line.
#include "wifitest/airbench/general_page.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

#include <gtest/gtest.h>

#include "airbench_gui_fixture.h"
#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/page_globals.h"

using airbench::testing::DeviceSetup;

namespace general_page_flash_test {

using namespace general;

// A table text of `pairs` entries `fill` with entry `at` (1-based) set.
std::string Table(size_t pairs, std::initializer_list<std::pair<int, const char*>> entries, const char* fill = "00")
{
    // Every string passed in must be exactly two characters, because entries are located by
    // position alone; a longer or shorter one would shift all the entries behind it.
    std::string t;
    for (size_t i = 0; i < pairs; ++i)
        t += fill;
    // Entry `at` starts at character 2 * (at - 1), so entry 6 overwrites characters 10 and 11.
    // Valid positions run from 1 to `pairs`; the text keeps its length of 2 * `pairs`.
    for (const auto& [at, pair] : entries)
        t.replace(2 * static_cast<size_t>(at - 1), 2, pair);
    return t;
}

class FlashPageTest : public airbench::testing::GeneralPageFixture {
protected:
    void Flash(std::initializer_list<std::pair<std::string, std::string>> values)
    {
        // This overload hides the fixture's two-argument Flash, so the call has to name the base
        // class.
        for (const auto& [key, value] : values)
            GeneralPageFixture::Flash(key, value);
    }
};

TEST_F(FlashPageTest, ElevenNChipOnChannelSix)
{
    ConnectPage(DeviceSetup{7, {5}, {}, "2T2R", 0, 1});
    // The power tables hold hex bytes, while the thermal and crystal values are read as decimal.
    // In these three difference tables the low digit belongs to path A and the high digit to path
    // B, each a signed 4-bit number: "2e" is -2 for A and +2 for B.
    Flash({{"11N_THER", "25"},
           {"11N_XCAP", "40"},
           {"REG_DOMAIN", "1"},
           {"TX_POWER_CCK_A", Table(14, {{6, "22"}})},
           {"TX_POWER_CCK_B", Table(14, {{6, "23"}})},
           {"TX_POWER_HT40_1S_A", Table(14, {{6, "20"}}, "2a")},
           {"TX_POWER_HT40_1S_B", Table(14, {{6, "22"}})},
           {"TX_POWER_DIFF_HT40_2S", Table(14, {{4, "f1"}})},
           {"TX_POWER_DIFF_HT20", Table(14, {{4, "2e"}})},
           {"TX_POWER_DIFF_OFDM", Table(14, {{4, "13"}})}});
    // Channel and rate are chosen before the click because the handler works out the indexes for
    // the current selections.
    SelectData(kChannel, 6);
    SelectData(kRate, 128);  // MCS0
    Click(1207);

    EXPECT_EQ(Text(kPGThermalA), "25");
    EXPECT_EQ(Selected(kXCAP), 40);
    // Path A is 0x20 = 32 with -2 from "2e", giving 30; path B is 0x22 = 34 with +2, giving 36.
    EXPECT_EQ(page->m_idx.m_ht20_1S, (std::array<int, 4>{30, 36, 0, 0}));
    EXPECT_EQ(page->m_strPbrPath[kCCK][0], "34");
    EXPECT_EQ(page->m_strPbrPath[kCCK][1], "35");
    // OFDM on path B is the one-stream base 34 plus the high digit of "13", so 35.
    EXPECT_EQ(page->m_strPbrPath[kOFDM][1], "35");
    // Two streams add both differences: A is 32 + 1 - 2 = 31 and B is 34 - 1 + 2 = 35, with "f1"
    // supplying the +1 and -1.
    EXPECT_EQ(page->m_strPbrPath[kHT2S][0], "31");
    EXPECT_EQ(page->m_strPbrPath[kHT2S][1], "35");
    EXPECT_EQ(Text(1239), "34");
    EXPECT_EQ(Text(1240), "35");
    EXPECT_EQ(Text(1241), "30");
    EXPECT_EQ(Text(1242), "31");
    EXPECT_EQ(Selected(kPowerA), 30);
    EXPECT_EQ(Selected(kPowerB), 36);
    // One power line, the last of the exchange.
    size_t power = 0;
    // rfind with position 0 matches only at the start of the line, so this counts lines that begin
    // with the power command. Both Power Index lists change, yet a single line may go out.
    for (const std::string& c : sim.Commands())
        power += c.rfind("iwpriv wlan0 mp_txpower", 0) == 0 ? 1 : 0;
    EXPECT_EQ(power, 1u);
    EXPECT_EQ(sim.Commands().back(), "iwpriv wlan0 mp_txpower patha=30,pathb=36");
}

TEST_F(FlashPageTest, ElevenAcChipAtEightyMegahertz)
{
    ConnectPage(DeviceSetup{11, {8}, {}, "2T2R", 0, 0});
    Flash({{"11N_THER", "30"},
           {"11N_XCAP", "33"},
           {"TX_POWER_5G_HT40_1S_A", Table(196, {{36, "28"}}, "2b")},
           {"TX_POWER_5G_HT40_1S_B", Table(196, {{36, "2c"}}, "30")}});
    // Here each byte holds two settings of one path: the high digit goes with the first name in
    // the key, the low digit with the second. The entries of pathA line up with these by index.
    const char* const diffs[] = {"20BW1S_OFDM1T", "40BW2S_20BW2S", "40BW3S_20BW3S", "40BW4S_20BW4S",
                                 "80BW1S_160BW1S", "80BW2S_160BW2S", "80BW3S_160BW3S", "80BW4S_160BW4S"};
    const char* const pathA[] = {"21", "e2", "00", "00", "1f", "f0", "00", "00"};
    for (size_t d = 0; d < 8; ++d)
        Flash({{std::string("TX_POWER_DIFF_5G_") + diffs[d] + "_A", Table(14, {{1, pathA[d]}})},
               {std::string("TX_POWER_DIFF_5G_") + diffs[d] + "_B", Table(14, {})}});
    // The channel and rate lists depend on the bandwidth, so they are refilled before use; the two
    // assertions below pin the selections on which the expected numbers rest.
    page->combo(kBandwidth)->setCurrentIndex(2);  // 80M
    page->FillChannelCombo();
    page->FillRateCombo();
    sim.ClearCommands();
    ASSERT_EQ(page->combo(kChannel)->currentData().toInt(), 42);
    ASSERT_EQ(page->combo(kRate)->currentData().toInt(), 144);  // VHT one stream MCS0
    Click(1207);

    // (40 + 43) / 2 + 1 and (44 + 48) / 2.
    EXPECT_EQ(page->m_idx.m_ht80_1S, (std::array<int, 4>{42, 46, 0, 0}));
    // The two-stream index starts from the one-stream one: "f0" has high digit f, or -1, so A goes
    // from 42 to 41. The B differences are all zero, so B stays 46.
    EXPECT_EQ(page->m_idx.m_ht80_2S, (std::array<int, 4>{41, 46, 0, 0}));
    EXPECT_EQ(page->m_strPbrPath[kVHT1S][0], "42");
    EXPECT_EQ(page->m_strPbrPath[kVHT1S][1], "46");
    EXPECT_EQ(page->m_strPbrPath[kHT1S][0], "40");  // HT at 80 MHz: the 40 MHz index
    // 40 from entry 36, less 2 for the high digit of "e2".
    EXPECT_EQ(page->m_strPbrPath[kHT2S][0], "38");
    EXPECT_EQ(page->m_strPbrPath[kCCK][0], "0");  // reset; 5 GHz has no CCK
    EXPECT_EQ(Text(1243), "42");
    EXPECT_EQ(Text(1244), "41");
    EXPECT_EQ(Text(1245), "0");
    EXPECT_EQ(Selected(kPowerA), 42);
    EXPECT_EQ(Selected(kPowerB), 46);
    EXPECT_EQ(sim.Commands().back(), "iwpriv wlan0 mp_txpower patha=42,pathb=46");
    // The per-path reads name the Dev index as interface.
    const auto& c = sim.Commands();
    EXPECT_NE(std::find(c.begin(), c.end(), "flash get HW_WLAN0_TX_POWER_5G_HT40_1S_B"), c.end());
}

TEST_F(FlashPageTest, ElevenAcOnBoard14WithTssiTracking)
{
    ConnectPage(DeviceSetup{14, {9}, {}, "1T1R", 0, 1});
    // Channel 14 takes entry 14 of both the base and the difference tables.
    Flash({{"11N_THER", "30"}, {"11N_XCAP", "33"}, {"TX_POWER_HT40_1S_A", Table(14, {{14, "25"}})},
           {"TX_POWER_CCK_A", Table(14, {{14, "2a"}})}});
    Flash({{"TX_POWER_HT40_1S_B", Table(14, {})}, {"TX_POWER_CCK_B", Table(14, {})}});
    for (const char* d : {"20BW1S_OFDM1T", "40BW2S_20BW2S", "40BW3S_20BW3S", "40BW4S_20BW4S"})
        Flash({{std::string("TX_POWER_DIFF_") + d + "_A", Table(14, {{14, "11"}})},
               {std::string("TX_POWER_DIFF_") + d + "_B", Table(14, {})}});
    SelectData(kChannel, 14);
    page->combo(kThermal)->setCurrentIndex(3);  // "tssi on"
    // 20 differs from both computed indexes, 42 and 38, so an overwritten selection would show.
    SetSelection(page->combo(kPowerA), 20);
    Click(1207);
    EXPECT_EQ(page->m_strPbrPath[kCCK][0], "42");
    // 0x25 = 37 plus 1 from the high digit of "11".
    EXPECT_EQ(page->m_strPbrPath[kHT1S][0], "38");
    EXPECT_EQ(Text(1239), "42");
    // Board 14 has no VHT texts; "tssi on" leaves the Power Index alone.
    EXPECT_EQ(page->m_strPbrPath[kVHT1S][0], "0");
    EXPECT_EQ(Text(1243), "0");
    EXPECT_EQ(Selected(kPowerA), 20);
    // The power line is still sent, but with the selections as they stood before the click.
    EXPECT_EQ(sim.Commands().back(), "iwpriv wlan0 mp_txpower patha=20,pathb=11");
}

TEST_F(FlashPageTest, FailedReads)
{
    // Without a connection nothing is called.
    boxes.Expect("Please Open the DUT first!!", "Airbench", MsgIcon::None);
    // The handlers are called directly because button 1207 is disabled while the page is
    // unconnected.
    page->OnGetFromFlash();
    boxes.Expect("Please Open the DUT first!!", "Airbench", MsgIcon::None);
    page->OnGetFromEfuse();
    EXPECT_TRUE(sim.Commands().empty());

    ConnectPage(DeviceSetup{7, {5}, {}, "2T2R", 0, 1});
    // No thermal: the handler ends at once.
    boxes.Expect("Read Thermal from flash failed!", "Error", MsgIcon::Error);
    Click(1207);
    // No crystal: the list keeps its selection and the tables are read.
    Flash({{"11N_THER", "21"}});
    // With the thermal value now present the handler gets as far as the crystal, whose failure
    // raises two boxes, in this order.
    boxes.Expect("Read XCAP from flash failed!", "Error", MsgIcon::Error);
    boxes.Expect("ReadFCW_38CD failed!", "Error", MsgIcon::Error);
    Click(1207);
    EXPECT_EQ(Selected(kXCAP), 32);
    EXPECT_EQ(Text(kPGThermalA), "21");
}

TEST_F(FlashPageTest, SecondThermalReadsOfThe5370AGoOn)
{
    ConnectPage(DeviceSetup{16, {10}, {}, "1T1R", 0, 1});
    boxes.Expect("Read Thermal2 from flash failed!", "Error", MsgIcon::Error);
    boxes.Expect("Read XCAP2 from flash failed!", "Error", MsgIcon::Error);
    // This third box can only appear if the handler went on to the power tables after both second
    // reads failed.
    boxes.Expect("Read HT-40 1S power index failed!", "Error", MsgIcon::Error);
    Click(1207);
    const auto& c = sim.Commands();
    EXPECT_NE(std::find(c.begin(), c.end(), "flash get HW_WLAN0_TX_POWER_HT40_1S_A"), c.end());
}

TEST_F(FlashPageTest, EfuseTablesOfChannelThree)
{
    ConnectPage(DeviceSetup{0, {0}, {}, "2T2R", 0, 1});
    sim.WithModel([](dutsim::Model& m) {
        auto& e = m.wlan[0].efuse;
        // Channel 3 is served by entry 6 of the base tables and entry 4 of the difference tables.
        e["HW_TX_POWER_CCK_A"] = Table(14, {{6, "1a"}});
        e["HW_TX_POWER_CCK_B"] = Table(14, {{6, "1b"}});
        e["HW_TX_POWER_HT40_1S_A"] = Table(14, {{6, "20"}});
        e["HW_TX_POWER_HT40_1S_B"] = Table(14, {{6, "20"}});
        e["HW_TX_POWER_DIFF_HT40_2S"] = Table(14, {});
        e["HW_TX_POWER_DIFF_HT20"] = Table(14, {{4, "f2"}});
        e["HW_TX_POWER_DIFF_OFDM"] = Table(14, {});
    });
    SelectData(kChannel, 3);
    page->combo(kRate)->setCurrentIndex(15);  // MCS3
    page->Controls().button(1068)->click();   // the hidden button
    // The base is 0x20 = 32 on both paths; "f2" adds 2 for A and -1 for B, giving 34 and 31.
    EXPECT_EQ(Selected(kPowerA), 34);
    EXPECT_EQ(Selected(kPowerB), 31);
    page->combo(kRate)->setCurrentIndex(1);  // 2M: the CCK index
    page->OnGetFromEfuse();
    // A CCK rate takes its table value without a difference: 0x1a = 26 and 0x1b = 27.
    EXPECT_EQ(Selected(kPowerA), 26);
    EXPECT_EQ(Selected(kPowerB), 27);
    EXPECT_EQ(page->m_strPbrPath[kCCK][0], "");  // no texts, no members
    // Unlike the flash handler, the efuse one only moves the list selections; the loop covers both
    // runs above.
    for (const std::string& c : sim.Commands())
        EXPECT_EQ(c.find("mp_txpower"), std::string::npos) << c;
}

}  // namespace general_page_flash_test

// The 11n page's set-up by board and chip: its lists, the two band layouts,
// the efuse group, and the switches (band, power level, India, TSSI) and
// Reset, against the simulated device the page asks at set-up.
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "flash_page_fixture.h"
#include "wifitest/airbench/base/font_static.h"
#include "wifitest/airbench/base/page_globals.h"

using airbench::testing::DeviceSetup;

namespace flash_page_setup_test {

using namespace flash11n;

using FlashPageSetupTest = airbench::testing::FlashPageFixture;

std::vector<int> GroupBoxIds(int group)
{
    std::vector<int> ids;
    for (const auto& row : kDiffIds[static_cast<size_t>(group)])
        for (const auto& path : row)
            ids.insert(ids.end(), path.begin(), path.end());
    return ids;
}

std::vector<int> HT40Ids(int group)
{
    std::vector<int> ids;
    for (const auto& path : kHT40Ids[static_cast<size_t>(group)])
        ids.insert(ids.end(), path.begin(), path.end());
    return ids;
}

std::vector<int> CCKIds()
{
    return {5434, 5435, 5436, 5440, 5441, 5442};
}

TEST_F(FlashPageSetupTest, DualBandChipStartsInTheFiveGigahertzLayout)
{
    Show(1, {2});
    EXPECT_EQ(page->combo(kWlanPort)->count(), 1);
    EXPECT_EQ(page->combo(kWlanPort)->itemText(0), QStringLiteral("WLAN0"));
    EXPECT_EQ(page->m_nChipType, 2);
    EXPECT_EQ(page->m_nEfuseTypeSupport, 1);
    EXPECT_EQ(page->m_cBandTitle->text(), QStringLiteral("5G"));
    EXPECT_EQ(page->m_cBandTitle->TextColour(), FromColorref(0xFFFF00));
    EXPECT_EQ(page->m_cPowerLevel->text(), QStringLiteral("13dBm"));
    EXPECT_EQ(page->m_cPowerLevel->TextColour(), QColor(0, 255, 0));
    EXPECT_EQ(page->m_cPowerLevel->FontHeight(), 25);
    EXPECT_TRUE(page->m_cPowerLevel->isEnabled());
    EXPECT_TRUE(Enabled(kBandButton));
    EXPECT_TRUE(page->m_cPowerLevel->IsBold() && page->m_cPowerLevel->IsItalic());
    // The 5 GHz layout: no CCK, all three groups, the 5 GHz switches.
    for (int id : CCKIds())
        EXPECT_FALSE(Enabled(id)) << id;
    for (int g = 0; g < 3; ++g) {
        for (int id : HT40Ids(g))
            EXPECT_TRUE(Enabled(id)) << id;
        for (int id : GroupBoxIds(g))
            EXPECT_TRUE(Enabled(id)) << id;
    }
    for (int id : {kMaxChannel165, kRegionIndia, kC9, kCC, kMACAddr, kVAPIndex})
        EXPECT_TRUE(Enabled(id)) << id;
    EXPECT_FALSE(Enabled(kThermalB));
    // Lists: crystal 0-15 for the dual-band chip, 7 VAPs, 17 regions,
    // differences -8..7 on "0" in the grid and without selection in efuse.
    EXPECT_EQ(page->combo(kXCapIn)->count(), 16);
    EXPECT_EQ(page->combo(kXCapOut)->count(), 16);
    EXPECT_EQ(page->combo(kVAPIndex)->count(), 7);
    EXPECT_EQ(page->combo(kVAPIndex)->itemText(6), QStringLiteral("VAP6"));
    EXPECT_EQ(page->combo(kRegion)->count(), 17);
    EXPECT_EQ(page->combo(kRegion)->itemText(0), QStringLiteral("FCC"));
    EXPECT_EQ(page->combo(kRegion)->itemText(16), QStringLiteral("5M10M"));
    EXPECT_EQ(Selected(4404), 8);
    EXPECT_EQ(page->combo(4404)->itemText(0), QStringLiteral("-8"));
    EXPECT_EQ(page->combo(4404)->itemText(15), QStringLiteral("7"));
    EXPECT_EQ(Selected(kEfuseDiffHT20A), -1);
    EXPECT_EQ(page->combo(kEfuseDiffHT20A)->count(), 16);
    EXPECT_EQ(Text(kRFEType), "0");
    EXPECT_EQ(page->edit(kMACAddr)->maxLength(), 12);
    // No answer to the efuse query: the efuse group is off.
    EXPECT_FALSE(Enabled(kEfuseRead));
    EXPECT_FALSE(Enabled(1359));
}

TEST_F(FlashPageSetupTest, TwoPointFourGigahertzChip)
{
    Show(3, {4}, true, true);
    EXPECT_EQ(page->m_cBandTitle->text(), QStringLiteral("2.4G"));
    EXPECT_FALSE(Enabled(kBandButton));
    EXPECT_FALSE(page->m_cPowerLevel->isEnabled());
    EXPECT_EQ(page->m_cPowerLevel->text(), QStringLiteral("13dB"));
    EXPECT_EQ(page->combo(kXCapIn)->count(), 64);
    EXPECT_EQ(page->combo(kXCapOut)->itemText(63), QStringLiteral("63"));
    for (int id : CCKIds())
        EXPECT_TRUE(Enabled(id)) << id;
    for (int g = 1; g < 3; ++g) {
        for (int id : HT40Ids(g))
            EXPECT_FALSE(Enabled(id)) << id;
        for (int id : GroupBoxIds(g))
            EXPECT_FALSE(Enabled(id)) << id;
    }
    for (int id : {kMaxChannel165, kRegionIndia, kC9, kCC})
        EXPECT_FALSE(Enabled(id)) << id;
    // Calibration kept in efuse: the group is on, K-Free with it (chip 4).
    for (int id : {kEfuseRead, kEfuseWrite, kEfuseSync, 1359, 1383, kEfuseDiffHT40_2SB, kKFreeOn, kKFreeOff})
        EXPECT_TRUE(Enabled(id)) << id;
}

TEST_F(FlashPageSetupTest, BoardsChooseTheFirstWlanAndWarn)
{
    // Board 23 carries three WLANs: the page starts on the third.
    Show(23, {4, 8, 8});
    EXPECT_EQ(Selected(kWlanPort), 2);
    EXPECT_EQ(page->combo(kWlanPort)->itemText(2), QStringLiteral("WLAN2"));
    EXPECT_EQ(page->m_nChipType, 8);
    page.reset();

    // Board 20 is calibrated on the other page: the warning comes before
    // any list is filled, and the set-up goes on.
    bool listsEmpty = false;
    boxes.onShow = [&](const airbench::testing::Box&) { listsEmpty = page->combo(kVAPIndex)->count() == 0; };
    boxes.Expect("5329 or 4625 should use Flash_AC for calibration!", "Warnning", MsgIcon::None);
    Show(20, {12});
    EXPECT_TRUE(listsEmpty);
    EXPECT_EQ(page->combo(kVAPIndex)->count(), 7);
    boxes.onShow = nullptr;
}

TEST_F(FlashPageSetupTest, WithoutTheEfuseTypeSettingsC9AndCCAreReadOnly)
{
    boxes.Expect("OnInitDialog:Unable to get WLAN0 EFUSE TYPE!\nThis nfjrom May Not Support", "Warn",
                 MsgIcon::None);
    Show(1, {2}, false);
    EXPECT_EQ(page->m_nEfuseTypeSupport, 0);
    EXPECT_TRUE(page->edit(kC9)->isReadOnly());
    EXPECT_TRUE(page->edit(kCC)->isReadOnly());
}

TEST_F(FlashPageSetupTest, BandSwitchAndPowerLevel)
{
    Show(1, {2});
    Click(kBandButton);
    EXPECT_TRUE(page->m_bBand2G);
    EXPECT_EQ(page->m_cBandTitle->text(), QStringLiteral("2.4G : Wlan0 (TNL4643D)"));
    EXPECT_EQ(page->button(kBandButton)->text(), QStringLiteral("&5G support"));
    EXPECT_FALSE(Enabled(kRegionIndia));
    EXPECT_TRUE(page->m_cPowerLevel->isEnabled());
    for (int id : CCKIds())
        EXPECT_TRUE(Enabled(id)) << id;
    // The label switches the level; at 2.4 GHz the 6 dBm level has no CCK.
    emit page->m_cPowerLevel->clicked();
    EXPECT_EQ(page->m_cPowerLevel->text(), QStringLiteral("6dBm"));
    EXPECT_EQ(page->m_cPowerLevel->FontHeight(), 30);
    EXPECT_FALSE(Enabled(5434));
    emit page->m_cPowerLevel->clicked();
    EXPECT_EQ(page->m_cPowerLevel->text(), QStringLiteral("13dBm"));
    EXPECT_TRUE(Enabled(5434));
    Click(kBandButton);
    EXPECT_FALSE(page->m_bBand2G);
    EXPECT_EQ(page->m_cBandTitle->text(), QStringLiteral("5G : Wlan0 (TNL4643D)"));
    EXPECT_EQ(page->button(kBandButton)->text(), QStringLiteral("&2.4G support"));
    EXPECT_TRUE(Enabled(kRegionIndia));
    EXPECT_TRUE(sim.Commands().empty());
}

TEST_F(FlashPageSetupTest, BoardFiveSwitchesToTheWlanOfTheBand)
{
    Show(5, {0, 2});
    EXPECT_EQ(Selected(kWlanPort), 1);
    EXPECT_EQ(page->m_nChipType, 2);
    Click(kBandButton);
    EXPECT_EQ(Selected(kWlanPort), 0);
    EXPECT_EQ(page->m_cBandTitle->text(), QStringLiteral("2.4G : Wlan0 (TNL4643C)"));
    EXPECT_FALSE(page->m_cPowerLevel->isEnabled());
    EXPECT_EQ(page->m_nChipType, 2);  // the operator's choice, not the switch's
    Click(kBandButton);
    EXPECT_EQ(Selected(kWlanPort), 1);
    EXPECT_EQ(page->m_cBandTitle->text(), QStringLiteral("5G : Wlan1 (TNL4643D)"));
    page.reset();

    // No 2.4 GHz WLAN on the board: "Wlan port" keeps its selection.
    Show(5, {2, 2});
    Click(kBandButton);
    EXPECT_EQ(Selected(kWlanPort), 1);
    EXPECT_EQ(page->m_cBandTitle->text(), QStringLiteral("2.4G : Wlan1 (TNL4643D)"));
}

TEST_F(FlashPageSetupTest, RegionIndiaToggles)
{
    Show(1, {2});
    Click(kRegionIndia);
    EXPECT_TRUE(page->button(kRegionIndia)->isChecked());
    EXPECT_FALSE(page->m_bBand2G);
    for (int id : HT40Ids(1))
        EXPECT_TRUE(Enabled(id)) << id;
    for (int id : HT40Ids(2))
        EXPECT_FALSE(Enabled(id)) << id;
    for (int id : GroupBoxIds(2))
        EXPECT_FALSE(Enabled(id)) << id;
    Click(kRegionIndia);
    EXPECT_FALSE(page->button(kRegionIndia)->isChecked());
    for (int id : GroupBoxIds(2))
        EXPECT_TRUE(Enabled(id)) << id;
    EXPECT_EQ(page->m_cBandTitle->text(), QStringLiteral("5G"));
    // "MAX Channel > 165" is a switch of its own.
    Click(kMaxChannel165);
    EXPECT_TRUE(page->button(kMaxChannel165)->isChecked());
    Click(kMaxChannel165);
    EXPECT_FALSE(page->button(kMaxChannel165)->isChecked());
}

TEST_F(FlashPageSetupTest, TssiOnlyOnItsChip)
{
    Show(3, {4});
    Click(kTSSI);
    EXPECT_FALSE(Enabled(kTSSI));
    EXPECT_FALSE(page->button(kTSSI)->isChecked());
    EXPECT_FALSE(page->m_bTSSI);
    page.reset();

    Show(8, {17});
    EXPECT_TRUE(Enabled(kThermalB));
    for (int id : {4413, 4416, 4419, 4421})  // group 1, path B: path A stands for both
        EXPECT_FALSE(Enabled(id)) << id;
    Click(kTSSI);
    EXPECT_TRUE(page->m_bTSSI);
    auto caption = [&](int id) { return qobject_cast<QLabel*>(page->control(id))->text(); };
    EXPECT_EQ(caption(kCaptionCCK), QStringLiteral("TSSI CCK"));
    EXPECT_EQ(caption(kCaptionHT1S), QStringLiteral("TSSI HT-1S"));
    for (int id : {4404, 4407, 4410, 4412})
        EXPECT_FALSE(Enabled(id)) << id;
    Click(kTSSI);
    EXPECT_FALSE(page->m_bTSSI);
    EXPECT_EQ(caption(kCaptionCCK), QStringLiteral("CCK"));
    EXPECT_TRUE(Enabled(4404));
}

TEST_F(FlashPageSetupTest, RouterBoardHasNoAddressFields)
{
    Show(9, {4});
    for (int band : {0, 1}) {
        page->SetBandLayout(band);
        for (int id : {kMACAddr, kVAPAddr, kWANAddr, kLANAddr, kVAPIndex})
            EXPECT_FALSE(Enabled(id)) << id << " band " << band;
    }
}

TEST_F(FlashPageSetupTest, ResetAndTheDataExchange)
{
    Show(1, {2});
    Type(5437, "33");
    Type(kThermalA, "25");
    Type(kC9, "7");
    Click(kRegionIndia);
    page->combo(4440)->setCurrentIndex(2);
    Click(kReset);
    for (int id : {5434, 5437, 5449, 5463, kThermalA, kThermalB, kC9, kCC, kRFEType, kByteValue})
        EXPECT_EQ(Text(id), "0") << id;
    EXPECT_EQ(Selected(4440), 8);
    // The 5 GHz WLAN: India is cleared and group 3 is back.
    EXPECT_FALSE(page->button(kRegionIndia)->isChecked());
    EXPECT_TRUE(Enabled(4440));
    EXPECT_TRUE(sim.Commands().empty());

    // The hidden byte-mode fields take part in every update, with their
    // first values without complaint.
    EXPECT_EQ(Text(kByteOffset), "0");
    EXPECT_EQ(Text(kByteLength), "1");
    EXPECT_TRUE(page->UpdateData(true));
    Type(kByteLength, "-1");
    boxes.Expect("Please enter a positive integer.", kAppCaption, MsgIcon::Warning);
    EXPECT_FALSE(page->UpdateData(true));
    Type(kByteLength, "1");
    // The first CCK field (a 2.4 GHz one) takes at most 63 characters.
    Click(kBandButton);
    page->show();
    page->edit(5434)->clear();
    QTest::keyClicks(page->edit(5434), QString(64, QLatin1Char('1')));
    EXPECT_EQ(page->edit(5434)->text().size(), 63);
    EXPECT_TRUE(page->UpdateData(true));
    EXPECT_EQ(page->m_sCCK_A_Low.size(), 63u);
}

}  // namespace flash_page_setup_test

// The General page on its own: initialisation, data exchange, and the
// chip-dependent set-up against the simulated device.
#include "wifitest/airbench/general_page.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>

#include <gtest/gtest.h>

#include "airbench_gui_fixture.h"
#include "support/qt/screenshot.h"
#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/font_static.h"
#include "wifitest/airbench/base/page_globals.h"

namespace general_page_test {

using namespace general;

// Item data in list order. QVariant::toInt gives 0 for an entry without integer data, so a missing
// value shows up as 0 instead of shortening the result.
std::vector<int> Data(QComboBox* c)
{
    std::vector<int> d;
    for (int i = 0; i < c->count(); ++i)
        d.push_back(c->itemData(i).toInt());
    return d;
}

// Flash power-index text of 5 GHz: two hex digits for each of channels 1..177.
std::string PowerText(int nonzeroChannel)
{
    // All channels start as "00" and one becomes "2A". Channel n takes characters 2(n-1) and
    // 2(n-1)+1: channel 1 is 0 and 1, channel 177 is 352 and 353, the last two of 354. The index
    // is not checked, so the argument has to lie in 1..177.
    std::string t(2 * 177, '0');
    t[2 * (nonzeroChannel - 1)] = '2';
    t[2 * (nonzeroChannel - 1) + 1] = 'A';
    return t;
}

class GeneralPageTest : public airbench::testing::GeneralPageFixture {
protected:
    // A connection to the simulator on which wlan0 is `chip` on `board`.
    void ConnectChip(int chip, int board)
    {
        // Connecting comes first, so the chip and board set below are what the page sees, whatever
        // connecting stored in theApp.
        Connect();
        theApp.m_chipType[0] = chip;
        theApp.m_boardType = board;
    }
};

TEST_F(GeneralPageTest, UnconnectedAfterStartUp)
{
    EXPECT_EQ(page->GetCurChipType(), -1);
    EXPECT_EQ(theApp.m_hwRFType, 2);
    for (int id : {kStart, kStop, kReset, kChannel, kRate, kPowerA, kTestMode, kDev, kBand, kRF, 1207, 1069})
        EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_TRUE(Enabled(kIpAddress));
    EXPECT_TRUE(Enabled(kOpen));
    EXPECT_EQ(page->edit(kIpAddress)->text().toStdString(), CGeneralPage::DefaultDeviceAddress());
    EXPECT_EQ(page->edit(kPacketCount)->text(), QStringLiteral("1000"));
    EXPECT_EQ(page->edit(kPacketLength)->text(), QStringLiteral("1000"));
    EXPECT_EQ(page->combo(kICType)->count(), 31);
    EXPECT_EQ(page->combo(kICType)->itemText(23), QStringLiteral("4643ER + 5351B + 5351B"));
    EXPECT_EQ(page->combo(kTestMode)->count(), 6);
    EXPECT_EQ(page->combo(kPowerA)->currentText(), QStringLiteral("11"));
    EXPECT_EQ(page->combo(1260)->itemData(2).toInt(), 6);
    EXPECT_EQ(page->edit(kPGThermalA)->text(), QStringLiteral("32"));
    EXPECT_EQ(page->edit(1528)->text(), QStringLiteral("200"));
    EXPECT_EQ(page->m_txpwrLmt[9], 255);
    EXPECT_EQ(g_bStopThreads, 1);
}

// UpdateData(true) takes the fields in a fixed order, packet length, then packet count, then the
// thermal values. At a bad field it shows one box and returns false: earlier fields are already
// stored, while the bad one and those after it keep their old members.
TEST_F(GeneralPageTest, DataExchangeStopsAtTheFirstBadValue)
{
    // One above the upper limit of 60000. The count typed below is valid, so its unchanged member
    // proves that the exchange ended at the length.
    page->edit(kPacketLength)->setText(QStringLiteral("60001"));
    page->edit(kPacketCount)->setText(QStringLiteral("5"));
    boxes.Expect("Please enter an integer between 0 and 60000.", "Airbench", MsgIcon::Warning);
    EXPECT_FALSE(page->UpdateData(true));
    EXPECT_EQ(page->m_nPacketLength, 1000);
    EXPECT_EQ(page->m_nPacketCount, 1000);  // not reached

    // The limit itself is accepted. Text that is no number gets the message without a range.
    page->edit(kPacketLength)->setText(QStringLiteral("60000"));
    page->edit(kPacketCount)->setText(QStringLiteral("many"));
    boxes.Expect("Please enter an integer.", "Airbench", MsgIcon::Warning);
    EXPECT_FALSE(page->UpdateData(true));
    EXPECT_EQ(page->m_nPacketLength, 60000);  // exchanged before the failure

    // The packet count has no lower limit of 0: -1 passes and is stored. The exchange then fails
    // further on, at a thermal value one above its maximum of 63.
    page->edit(kPacketCount)->setText(QStringLiteral("-1"));
    page->edit(kPGThermalC)->setText(QStringLiteral("64"));
    boxes.Expect("Please enter an integer between 0 and 63.", "Airbench", MsgIcon::Warning);
    EXPECT_FALSE(page->UpdateData(true));
    EXPECT_EQ(page->m_nPacketCount, -1);
    EXPECT_EQ(page->m_PGThermal[2], 32u);

    // With the last bad field corrected the whole exchange runs through, so a field not reached
    // before, 1241, now arrives in its member, kept as text and not as a number.
    page->edit(kPGThermalC)->setText(QStringLiteral("63"));
    page->edit(1241)->setText(QStringLiteral("7"));
    EXPECT_TRUE(page->UpdateData(true));
    EXPECT_EQ(page->m_PGThermal[2], 63u);
    EXPECT_EQ(page->m_strPbrRef[2][0], "7");
}

// With no connection the lists are built from defaults or left empty, and filling them must not
// send anything to a device.
TEST_F(GeneralPageTest, ListsWithoutConnection)
{
    page->FillRateCombo();
    EXPECT_EQ(page->m_mpVersion, 0);
    // Eight legacy rates and sixteen HT rates make 24 entries. findText returns -1 for text that
    // is not in the list, which confirms below that VHT rates are absent.
    EXPECT_EQ(page->combo(kRate)->count(), 8 + 16);  // 5G legacy and HT, no VHT
    EXPECT_EQ(page->combo(kRate)->findText(QStringLiteral("NSS1 MCS0")), -1);
    page->FillPATypeCombo();
    EXPECT_EQ(page->combo(kPAType)->count(), 0);
    page->FillRFETypeCombo();
    EXPECT_EQ(page->combo(kRFEType)->count(), 0);
    EXPECT_TRUE(sim.Commands().empty());
}

// Compares the page's widgets with PlanEnableControls for 4 chips, 6 states and both values of the
// flag, 48 cases in all. It shows that the page applies the plan, not that the plan itself is
// right.
TEST_F(GeneralPageTest, EnablingFollowsThePlanForEachChipAndState)
{
    ConnectChip(8, 11);
    for (int chip : {2, 8, 15, 17})
        for (int state = 0; state <= 5; ++state)
            for (bool en : {true, false}) {
                // The chip is switched under the existing connection, so the cases differ in chip,
                // state and flag alone.
                theApp.m_chipType[0] = chip;
                // Start from everything enabled so "left alone" shows too.
                for (const auto& [id, w] : page->Controls().All())
                    w->setEnabled(true);
                page->EnableControls(en, state);
                // These facts have to describe the same situation the page is in, or the plan
                // would answer for another case. The board repeats the 11 given to ConnectChip,
                // and the mode is taken from the page.
                PageFacts f;
                f.chip = chip;
                f.board = 11;
                f.connected = true;
                f.mode = page->m_mode;
                f.macPhy = 0;
                // When the plan names a control twice, the later entry replaces the earlier one,
                // as successive setEnabled calls would.
                std::map<int, bool> expected;
                for (const auto& [id, on] : PlanEnableControls(en, state, f).enable)
                    expected[id] = on;
                for (const auto& [id, w] : page->Controls().All()) {
                    const auto e = expected.find(id);
                    // A control the plan does not mention must still be enabled, as it was set
                    // before the call.
                    EXPECT_EQ(w->isEnabled(), e == expected.end() ? true : e->second)
                        << "chip " << chip << " state " << state << " en " << en << " control " << id;
                }
            }
}

// Follows the set-up in the order its steps depend on each other: RF type, band, bandwidth,
// channel, then rate. Each list is filled from the selections made before it, so changing the
// order changes what the later lists contain.
TEST_F(GeneralPageTest, SetUpFor5351B)
{
    ConnectChip(8, 11);
    sim.WithModel([](dutsim::Model& m) {
        m.wlan[0].mibRf["MIMO_TR_hw_support"] = "2T2R";
        m.wlan[0].mibRf["rfe_type"] = "5";
        m.wlan[0].mpVersion = "1";
        m.flash["HW_WLAN0_TX_POWER_5G_HT40_1S_A"] = PowerText(36);
    });
    // The buffer keeps its full size after the read, so the text is passed on with c_str(), which
    // ends at the first NUL. A return value of 0 means the read failed.
    std::string rf(AIRBENCH_TEXT_MAX, '\0');
    ASSERT_NE(ReadHW_RF_D(g_hDUT, 0, rf.data()), 0);
    page->ApplyRFType(rf.c_str());
    EXPECT_EQ(page->m_grpSOC->title(), QStringLiteral("TNL5351B : 2T2R"));
    EXPECT_EQ(theApp.m_hwRFType, 2);
    EXPECT_TRUE(Enabled(kPowerB));
    EXPECT_FALSE(Enabled(kPowerC));

    // The third bandwidth is 80 MHz: the channel list then starts at 42, the centre of the block
    // formed by channels 36, 40, 44 and 48.
    page->combo(kBand)->setCurrentIndex(0);
    page->FillBandwidthCombo();
    ASSERT_EQ(page->combo(kBandwidth)->count(), 3);
    page->combo(kBandwidth)->setCurrentIndex(2);
    page->FillChannelCombo();
    EXPECT_EQ(page->combo(kChannel)->currentData().toInt(), 42);
    page->FillRateCombo();
    EXPECT_EQ(page->m_mpVersion, 1);
    // Two streams of ten rates, numbered without a gap from 0xA0: the first stream ends at 0xA9,
    // the second runs from 0xAA to 0xB3.
    std::vector<int> vht;
    for (int k = 0; k < 2; ++k)
        for (int m = 0; m < 10; ++m)
            vht.push_back(0xA0 + k * 10 + m);
    EXPECT_EQ(Data(page->combo(kRate)), vht);
    // FillRateCombo picks up the changed version on the next fill. With version 0 the codes start
    // 16 lower, so entry 19 is 0x90 + 19 = 0xA3.
    sim.WithModel([](dutsim::Model& m) { m.wlan[0].mpVersion = "0"; });
    page->FillRateCombo();
    EXPECT_EQ(page->combo(kRate)->itemData(0).toInt(), 0x90);
    EXPECT_EQ(page->combo(kRate)->itemData(19).toInt(), 0xA3);

    page->FillRFETypeCombo();
    EXPECT_EQ(page->combo(kRFEType)->currentText(), QStringLiteral("Type 5"));
    page->FillXCAPCombos();
    EXPECT_EQ(page->combo(kXCAP)->count(), 64);
    EXPECT_EQ(page->combo(kXCAP)->currentIndex(), 32);
    page->InitRegisterControls();
    EXPECT_EQ(page->combo(kRegPath)->count(), 2);
    EXPECT_FALSE(Enabled(kRegPath));
    page->FillPatternCombo();
    EXPECT_EQ(g_pmacPeriod, 1000);
    page->FillAntPathCombo();
    page->FillPathCombo();
    EXPECT_EQ(page->combo(kPath)->count(), 2);
    // This chip gets no PA types even when connected, unlike chips 7 and 10 in PATypeSelection.
    page->FillPATypeCombo();
    EXPECT_EQ(page->combo(kPAType)->count(), 0);

    // Channel 36 of the 5 GHz power text is characters 70 and 71.
    page->combo(kBandwidth)->setCurrentIndex(0);
    page->FillChannelCombo();
    // Earlier fills have sent commands of their own. Clearing them makes the flash read the first
    // one recorded.
    sim.ClearCommands();
    EXPECT_TRUE(page->HasFlashPowerIndex());
    EXPECT_EQ(sim.Commands().front(), "flash get HW_WLAN0_TX_POWER_5G_HT40_1S_A");
    // The next channel in the list still has "00" in the power text, and a zero index counts as
    // none.
    page->combo(kChannel)->setCurrentIndex(1);
    EXPECT_FALSE(page->HasFlashPowerIndex());

    // At the narrowest bandwidth the list begins with the legacy rates, which the 80 MHz list
    // above did not contain.
    page->combo(kChannel)->setCurrentIndex(0);
    page->FillRateCombo();
    EXPECT_EQ(page->combo(kRate)->currentText(), QStringLiteral("6 Mbps"));
    // Gives the three status lines a typical look for the picture: text in the first, the other
    // two empty.
    for (int i = 0; i < 3; ++i) {
        page->m_stWlan[i]->SetTextFont(QStringLiteral("Arial"), 18, i == 0 ? 0x008000 : 0x808080, 0x23);
        page->m_stWlan[i]->setText(i == 0 ? QStringLiteral("WLAN0: TNL5351B 2T2R") : QString());
    }
    page->resize(page->sizeHint());
    EXPECT_FALSE(it::gui::SaveScreenshot(*page, "airbench_general_5351b").empty());
}

// For chip 11 on board 22 the page does not take the RF type it is given: 1T1R is passed in, yet
// the title says 3T3R and the paths enabled are B and C, not A or D.
TEST_F(GeneralPageTest, RFTypeOfA5329AOnBoard22)
{
    ConnectChip(11, 22);
    // The power text is stored for path B alone, so a read of path A would fail.
    sim.WithModel([](dutsim::Model& m) {
        m.flash["HW_WLAN0_TX_POWER_5G_HT40_1S_B"] = PowerText(36);
    });
    page->ApplyRFType("1T1R");
    EXPECT_EQ(page->m_grpSOC->title(), QStringLiteral("TNL5329A : 3T3R"));
    EXPECT_EQ(theApp.m_hwRFType, 4);
    EXPECT_FALSE(Enabled(kPowerA));
    EXPECT_TRUE(Enabled(kPowerB));
    EXPECT_TRUE(Enabled(kPowerC));
    EXPECT_FALSE(Enabled(kPowerD));
    // The 5329A's power index is read from path B.
    page->FillChannelCombo();
    sim.ClearCommands();
    EXPECT_TRUE(page->HasFlashPowerIndex());
    EXPECT_EQ(sim.Commands().front(), "flash get HW_WLAN0_TX_POWER_5G_HT40_1S_B");

    // An unknown type is still refused on this chip, although 1T1R was replaced. The title stays
    // and Start remains usable.
    boxes.Expect("Unknown RF Type!", "Error", MsgIcon::Error);
    page->ApplyRFType("8T8R");
    EXPECT_EQ(page->m_grpSOC->title(), QStringLiteral("TNL5329A : 3T3R"));
    EXPECT_TRUE(Enabled(kStart));
}

TEST_F(GeneralPageTest, DeviceFailuresReported)
{
    ConnectChip(8, 11);
    page->FillChannelCombo();
    // No power text in flash: the read fails.
    boxes.Expect("Read HT-40 1S PathA power index failed!", "Error", MsgIcon::Error);
    // The result is false both for a failed read and for a zero index; the box is what tells the
    // two apart.
    EXPECT_FALSE(page->HasFlashPowerIndex());
    boxes.Expect("Error: get RFE_Type fail", "", MsgIcon::None);
    page->FillRFETypeCombo();
    EXPECT_EQ(page->combo(kRFEType)->count(), 0);
}

TEST_F(GeneralPageTest, PATypeSelection)
{
    ConnectChip(7, 11);
    // The value the device reports is used as the list index, so "2" selects the third of the four
    // entries.
    sim.WithModel([](dutsim::Model& m) { m.wlan[0].mib["pa_type"] = "2"; });
    page->FillPATypeCombo();
    EXPECT_EQ(page->combo(kPAType)->count(), 4);
    EXPECT_EQ(page->combo(kPAType)->currentIndex(), 2);
    // 9 lies outside the four entries, so nothing is selected. This differs from a failed query,
    // which falls back to entry 0.
    sim.WithModel([](dutsim::Model& m) { m.wlan[0].mib["pa_type"] = "9"; });
    page->FillPATypeCombo();
    EXPECT_EQ(page->combo(kPAType)->currentIndex(), -1);
    // A failed query selects the first entry.
    sim.Reply("flash read", "error", 1);
    page->FillPATypeCombo();
    EXPECT_EQ(page->combo(kPAType)->currentIndex(), 0);
    // Chip 10 takes its PA type from another setting, use_intpa5370A.
    theApp.m_chipType[0] = 10;
    sim.WithModel([](dutsim::Model& m) { m.wlan[0].mib["use_intpa5370A"] = "1"; });
    page->FillPATypeCombo();
    EXPECT_EQ(page->combo(kPAType)->currentText(), QStringLiteral("Internal PA"));
}

}  // namespace general_page_test

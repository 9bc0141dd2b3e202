// What the General page addresses, against the simulated device: the Dev
// switch on multi-WLAN boards, the IC Type table, MAC/PHY on the dual-band
// board, the left column's check boxes and the saved device selections.
#include "wifitest/airbench/general_page.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>

#include <gtest/gtest.h>

#include "airbench_gui_fixture.h"
#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbenchapi/test_hooks.h"

using airbench::testing::DeviceSetup;

namespace general_page_devices_test {

using namespace general;

class DevicePageTest : public airbench::testing::GeneralPageFixture {
protected:
    void SetUp() override
    {
        GeneralPageFixture::SetUp();
        // The library's pause between an interface's down and up is not waited.
        airbench::SetSleep([](int) {});
    }
    void TearDown() override
    {
        GeneralPageFixture::TearDown();
        airbench::ResetHooks();
    }
    // The lines since the last call but the query exchanges' "flash read".
    std::vector<std::string> SentWithoutReads()
    {
        std::vector<std::string> lines;
        for (const std::string& c : Sent())
            if (c != "flash read")
                lines.push_back(c);
        return lines;
    }
    void Wlan(int n, const std::string& field, const std::string& value)
    {
        sim.WithModel([&](dutsim::Model& m) { m.wlan[static_cast<size_t>(n)].mibRf[field] = value; });
    }
};

TEST_F(DevicePageTest, DevSwitchRebuildsThePageForTheOtherInterface)
{
    // "43ER + 5370A": a 4643E on wlan0, a 5370A with antenna diversity on wlan1.
    ConnectPage(DeviceSetup{18, {4, 10}, {}, "2T2R", 0, 0});
    Wlan(1, "MIMO_TR_hw_support", "1T1R");
    Wlan(1, "Antdiv_Type", "TRX_ANTDIV");
    Wlan(1, "Antdiv switch", "A1");
    Click(kPowerByRate);
    page->m_bTxPwrLimit = true;
    page->SetDevTestState(1, -1);
    page->Controls().button(kEnableDIG)->setChecked(true);
    SetSelection(page->combo(kPowerA), 30);
    sim.ClearCommands();

    Choose(kDev, 1);
    // DIG off on the interface being left, then the new interface's RF type
    // and diversity, the lists, the bandwidth (with its channel and power),
    // the power, and the antenna with its diversity entry.
    EXPECT_EQ(SentWithoutReads(), (std::vector<std::string>{
                          "iwpriv wlan0 mp_dig off",
                          "cat .//proc//wlan1//mib_rf |grep MIMO_TR_hw_support",
                          "cat .//proc//wlan1//mib_rf |grep Antdiv_Type",
                          "iwpriv wlan1 mp_version >//tmp//MP.txt",
                          "cat .//proc//wlan1//mib_rf |grep Antdiv |grep switch",
                          "iwpriv wlan1 get_mib use_intpa5370A >//tmp//MP.txt",
                          "iwpriv wlan1 mp_bandwidth 40M=0,shortGI=0,txsc=0",
                          "iwpriv wlan1 mp_channel 36,channel2=-1,syn=0",
                          "iwpriv wlan1 mp_txpower patha=11,pathb=11",
                          "iwpriv wlan1 mp_version >//tmp//MP.txt",
                          "iwpriv wlan1 mp_txpower patha=11,pathb=11",
                          "iwpriv wlan1 set_mib antdiv_select=1",
                          "iwpriv wlan1 mp_ant_tx a",
                      }));
    EXPECT_EQ(theApp.m_curDev, 1);
    EXPECT_EQ(page->m_wlanIf, 1);
    EXPECT_EQ(page->m_bDIG, 0);
    EXPECT_FALSE(Checked(kEnableDIG));
    EXPECT_FALSE(page->m_bPowerByRate);
    EXPECT_FALSE(page->m_bTxPwrLimit);
    EXPECT_FALSE(Checked(kPowerByRate));
    EXPECT_EQ(theApp.m_hwRFType, 3);
    EXPECT_EQ(page->m_antDivType, 1);
    EXPECT_TRUE(page->m_bAntDiv);
    EXPECT_TRUE(Enabled(kAntDiv));
    EXPECT_EQ(Selected(kAntDiv), 0);
    EXPECT_EQ(Selected(kBand), 0);  // the 5370A's 2.4 GHz flag
    EXPECT_EQ(Selected(kPowerA), 11);
    EXPECT_TRUE(Enabled(kPAType));
    EXPECT_FALSE(Enabled(kTRSwitch));
    EXPECT_FALSE(Enabled(kPowerTrim));
    EXPECT_EQ(page->combo(kPowerA)->count(), 64);

    // Saving the settings when the list gets the focus.
    QFocusEvent focus(QEvent::FocusIn);
    QApplication::sendEvent(page->control(kDev), &focus);
    EXPECT_EQ(page->m_devSetting[1].dev, 1);
    EXPECT_EQ(page->m_devSetting[1].powerA, 11);
    EXPECT_EQ(page->m_devSetting[1].packetLength, 1000);
    EXPECT_EQ(page->m_devSetting[1].test, -1);
}

TEST_F(DevicePageTest, DevSwitchFailures)
{
    ConnectPage(DeviceSetup{18, {4, 10}, {}, "2T2R", 0, 0});
    Wlan(1, "Antdiv_Type", "NONE");
    // A device that refuses DIG off: the warning, and the switch goes on.
    sim.Reply("iwpriv wlan0 mp_dig off", "ok", 1);
    boxes.Expect("Set mp_dig_enable=0 failed!", "Warning", MsgIcon::Error);
    Choose(kDev, 1);
    EXPECT_EQ(page->m_wlanIf, 1);
    EXPECT_EQ(page->m_antDivType, 255);
    EXPECT_FALSE(Enabled(kAntDiv));

    // No RF type: the box, and the lists stay those of the interface before.
    sim.WithModel([](dutsim::Model& m) { m.wlan[0].mibRf.erase("MIMO_TR_hw_support"); });
    page->combo(kPowerA)->clear();
    boxes.Expect("Cannot get MIMO_TR_hw_support !!", "Airbench", MsgIcon::None);
    Choose(kDev, 0);
    EXPECT_EQ(page->m_wlanIf, 0);
    EXPECT_EQ(theApp.m_curDev, 0);
    EXPECT_EQ(page->combo(kPowerA)->count(), 0);
}

TEST_F(DevicePageTest, OneInterfaceOnlyShowsItsBox)
{
    ConnectPage(DeviceSetup{3, {4}, {}, "2T2R", 0, 1});
    Click(kPowerByRate);
    page->Controls().button(kTxPowerLimit)->setChecked(true);
    page->Controls().Enable(kPacketLength, false);
    boxes.Expect("Cannot OnSelchangecbDev : Only one interface !!", "Airbench", MsgIcon::None);
    Choose(kDev, 0);
    EXPECT_TRUE(sim.Commands().empty());
    EXPECT_FALSE(Checked(kPowerByRate));
    EXPECT_FALSE(Checked(kTxPowerLimit));
    EXPECT_FALSE(page->m_bPowerByRate);
    EXPECT_TRUE(Enabled(kPacketLength));
}

TEST_F(DevicePageTest, DevSwitchByBoardAndChip)
{
    // Board 1 in DualMac: device 1 takes 2.4 GHz whatever its flag says.
    ConnectPage(DeviceSetup{1, {2, 2}, {}, "2T2R", 0, 0});
    Choose(kDev, 1);
    EXPECT_EQ(Selected(kBand), 1);
    EXPECT_TRUE(Enabled(kTRSwitch));
    EXPECT_FALSE(Enabled(1516));
}

TEST_F(DevicePageTest, PowerTrimAndHardwareTxOfTheNewChip)
{
    ConnectPage(DeviceSetup{13, {7, 8}, {}, "2T2R", 0, 0});
    Wlan(1, "kfree_enable", "1");
    Choose(kDev, 1);
    EXPECT_TRUE(Enabled(kPowerTrim));
    EXPECT_TRUE(Checked(kPowerTrim));
    EXPECT_FALSE(Checked(kHardwareTx));
    Wlan(0, "kfree_enable", "0");
    theApp.m_chipType[0] = 18;
    Choose(kDev, 0);
    EXPECT_FALSE(Checked(kPowerTrim));
    // The 4661G transmits through its own generator.
    theApp.m_chipType[1] = 17;
    Choose(kDev, 1);
    EXPECT_TRUE(Checked(kHardwareTx));
    EXPECT_TRUE(Enabled(kPattern));
    EXPECT_FALSE(Enabled(kPowerTrim));
}

TEST_F(DevicePageTest, ICTypeTable)
{
    Choose(kICType, 23);
    EXPECT_EQ(theApp.m_boardType, 23);
    EXPECT_EQ(page->combo(kDev)->count(), 4);
    EXPECT_EQ(page->combo(kDev)->itemText(3), QStringLiteral("WLAN2"));
    EXPECT_EQ(page->combo(kMacPhy)->currentText(), QStringLiteral("TriMac"));
    EXPECT_FALSE(Enabled(kMacPhy));
    EXPECT_FALSE(Enabled(kBand));
    EXPECT_EQ(g_bSoc74x, 0);

    Choose(kICType, 9);
    EXPECT_EQ(g_bSoc74x, 1);
    EXPECT_EQ(Selected(kBand), 1);
    // 2.4 GHz channels (before Open the bandwidth list has no 20M selection).
    EXPECT_EQ(page->combo(kChannel)->itemText(page->combo(kChannel)->count() - 1), QStringLiteral("12"));

    Choose(kICType, 1);
    EXPECT_EQ(g_bSoc74x, 0);
    EXPECT_TRUE(Enabled(kMacPhy));
    EXPECT_TRUE(Enabled(kBand));
    EXPECT_EQ(Selected(kBand), 0);
    for (int id = 1082; id <= 1086; ++id)
        EXPECT_TRUE(Enabled(id)) << id;
    Choose(kICType, 2);
    EXPECT_EQ(Selected(kDev), 0);
    EXPECT_FALSE(Enabled(1082));
    EXPECT_TRUE(sim.Commands().empty());
}

TEST_F(DevicePageTest, MacPhyOfTheDualBandBoard)
{
    // Without a connection nothing happens.
    Choose(kMacPhy, 1);
    EXPECT_EQ(theApp.m_macPhyMode, 0);

    ConnectPage(DeviceSetup{1, {2}, {}, "2T2R", 0, 0});
    Choose(kMacPhy, 1);
    EXPECT_EQ(SentWithoutReads(), (std::vector<std::string>{
                          "iwpriv wlan0 set_mib macPhyMode=2", "iwpriv wlan0 set_mib mp_specific=1",
                          "iwpriv wlan0 set_mib phyBandSelect=2", "iwpriv wlan1 set_mib macPhyMode=2",
                          "iwpriv wlan1 set_mib mp_specific=1", "iwpriv wlan1 set_mib phyBandSelect=1",
                          "ifconfig wlan0 down", "ifconfig wlan0 up", "iwpriv wlan0 mp_start",
                          "ifconfig wlan1 down", "ifconfig wlan1 up", "iwpriv wlan1 mp_start"}));
    EXPECT_EQ(theApp.m_macPhyMode, 1);
    EXPECT_TRUE(Enabled(kDev));
    EXPECT_FALSE(Enabled(kBand));

    Choose(kMacPhy, 2);
    const std::vector<std::string> tri = SentWithoutReads();
    ASSERT_EQ(tri.size(), 9u + 9u);  // three MAC and three band commands, three restarts
    EXPECT_EQ(tri[6], "iwpriv wlan2 set_mib macPhyMode=2");
    EXPECT_EQ(tri[8], "iwpriv wlan2 set_mib phyBandSelect=1");
    EXPECT_EQ(tri[17], "iwpriv wlan2 mp_start");
    EXPECT_EQ(theApp.m_macPhyMode, 2);

    // A refused MAC command ends it; what was sent stays sent.
    sim.Reply("iwpriv wlan1 set_mib macPhyMode=2", "ok", 1);
    boxes.Expect("Fail: SetHW_RF_MAC !!", "Airbench", MsgIcon::None);
    Choose(kMacPhy, 1);
    EXPECT_EQ(SentWithoutReads().size(), 4u);
    EXPECT_EQ(theApp.m_macPhyMode, 2);
    sim.Reply("iwpriv wlan0 set_mib mp_specific=1", "ok", 1);
    boxes.Expect("Fail: SetHW_RF_BandSelect !!", "Airbench", MsgIcon::None);
    Choose(kMacPhy, 1);
    EXPECT_EQ(SentWithoutReads().size(), 2u);

    // SingleMac: its one MAC command's result does not count; then Dev 0,
    // whose switch stops at the single interface.
    sim.Reply("iwpriv wlan0 set_mib macPhyMode=0", "ok", 1);
    boxes.Expect("Cannot OnSelchangecbDev : Only one interface !!", "Airbench", MsgIcon::None);
    Choose(kMacPhy, 0);
    EXPECT_EQ(SentWithoutReads(), (std::vector<std::string>{"iwpriv wlan0 set_mib macPhyMode=0", "ifconfig wlan0 down",
                                                "ifconfig wlan0 up", "iwpriv wlan0 mp_start"}));
    EXPECT_EQ(theApp.m_macPhyMode, 0);
    EXPECT_FALSE(Enabled(kDev));
}

TEST_F(DevicePageTest, MacPhyOnOtherBoardsSendsNothing)
{
    ConnectPage(DeviceSetup{3, {4}, {}, "2T2R", 0, 1});
    Choose(kMacPhy, 2);
    EXPECT_TRUE(SentWithoutReads().empty());
    EXPECT_EQ(theApp.m_macPhyMode, 2);
}

TEST_F(DevicePageTest, LeftColumnCheckBoxes)
{
    page->Controls().Enable(kTRSwitch, true);
    Click(kTRSwitch);  // without a connection only the flag
    EXPECT_TRUE(page->m_bTRSwitch);
    EXPECT_TRUE(sim.Commands().empty());

    ConnectPage(DeviceSetup{2, {2}, {}, "2T2R", 0, 0});
    Click(kTRSwitch);
    Click(kTRSwitch);
    EXPECT_EQ(SentWithoutReads(), (std::vector<std::string>{"iwpriv wlan0 write_reg b,40,0", "iwpriv wlan0 write_reg b,40,4"}));

    Click(kPowerByRate);
    EXPECT_TRUE(page->m_bPowerByRate);
    EXPECT_TRUE(Enabled(1210));
    EXPECT_TRUE(Enabled(kPath));
    Click(kPowerByRate);
    EXPECT_FALSE(page->m_bPowerByRate);
    EXPECT_FALSE(Enabled(1209));

    Click(kSilentMode);
    EXPECT_EQ(page->m_bSilentMode, 1);
    Click(kSilentMode);
    EXPECT_EQ(page->m_bSilentMode, 0);

    page->SetDevTestState(1, 1);
    EXPECT_EQ(page->m_devSetting[1].test, 1);
    EXPECT_EQ(theApp.m_devTest[1], 1);
    page->SetDevTestState(5, 1);  // any other index: the third record
    EXPECT_EQ(page->m_devSetting[2].test, 1);
    EXPECT_EQ(theApp.m_devTest[2], 1);
}

}  // namespace general_page_devices_test

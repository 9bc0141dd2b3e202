// The General page's radio setting handlers against the simulated device:
// each change sends its setting at once, and the lists follow the chip.
#include "wifitest/airbench/general_page.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include "airbench_gui_fixture.h"
#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbench/general_controls.h"

using airbench::testing::DeviceSetup;

namespace general_page_radio_test {

using namespace general;

class RadioPageTest : public airbench::testing::GeneralPageFixture {
protected:
    std::vector<std::string> Entries(int id) const
    {
        std::vector<std::string> texts;
        for (int i = 0; i < page->combo(id)->count(); ++i)
            texts.push_back(page->combo(id)->itemText(i).toStdString());
        return texts;
    }
    std::string Label(int id) const { return qobject_cast<QLabel*>(page->control(id))->text().toStdString(); }
    // Another device in place of the open one.
    void Reconnect(const DeviceSetup& setup)
    {
        if (DUTContext* h = g_hDUT.exchange(nullptr))
            CloseDUT(h, 0);
        ConnectPage(setup);
    }
};

TEST_F(RadioPageTest, ChannelSendsTheChannelThenThePower)
{
    ConnectPage(DeviceSetup{16, {10}, {}, "1T1R", 0, 0});  // a 5370A, 5 GHz
    Choose(kChannel, 3);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"iwpriv wlan0 mp_channel 48,channel2=-1,syn=0",
                                                "iwpriv wlan0 mp_txpower patha=11,pathb=11"}));
    EXPECT_EQ(g_devChannel[0], 48);

    // "SYN 1" flips its member; the next channel line carries it. A failed
    // channel line is reported and the power still follows.
    Click(1058);
    EXPECT_TRUE(page->m_bSyn1);
    sim.Reply("iwpriv wlan0 mp_channel*", "ok", 1);
    boxes.Expect("Set channel failed!", "Error", MsgIcon::Error);
    Choose(kChannel, 0);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"iwpriv wlan0 mp_channel 36,channel2=-1,syn=1",
                                                "iwpriv wlan0 mp_txpower patha=11,pathb=11"}));
}

TEST_F(RadioPageTest, EightyPlusEightyKeepsTheSecondChannelApart)
{
    ConnectPage(DeviceSetup{3, {15}, {}, "4T4R", 0, 0});  // a 5329B
    ASSERT_EQ(page->combo(kBandwidth)->itemText(3), QStringLiteral("80M+80M"));
    EXPECT_FALSE(Enabled(kChannel2));
    EXPECT_EQ(Selected(kChannel2), -1);
    Choose(kBandwidth, 3);
    // The channel line of the bandwidth change still has the old second
    // channel; afterwards the second list sits one entry off the first.
    EXPECT_EQ(Lines("iwpriv wlan0 mp_bandwidth"),
              std::vector<std::string>{"iwpriv wlan0 mp_bandwidth 40M=3,shortGI=0,txsc=0"});
    EXPECT_EQ(Lines("iwpriv wlan0 mp_channel"),
              std::vector<std::string>{"iwpriv wlan0 mp_channel 42,channel2=-1,syn=0"});
    EXPECT_EQ(g_pmacBandwidth, 3);
    EXPECT_TRUE(Enabled(kChannel2));
    EXPECT_EQ(Selected(kChannel), 0);
    EXPECT_EQ(Selected(kChannel2), 1);
    sim.ClearCommands();

    // Picking the first list's entry in the second moves it off again, and
    // the second list sends no power.
    Choose(kChannel2, 0);
    EXPECT_EQ(Selected(kChannel2), 1);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"iwpriv wlan0 mp_channel 42,channel2=58,syn=0"}));
    Choose(kChannel2, 4);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"iwpriv wlan0 mp_channel 42,channel2=138,syn=0"}));
    // The first list onto the second's entry: the second moves one down.
    Choose(kChannel, 4);
    EXPECT_EQ(Selected(kChannel2), 3);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"iwpriv wlan0 mp_channel 138,channel2=122,syn=0",
                                                "iwpriv wlan0 mp_txpower patha=11,pathb=11,pathc=11,pathd=11"}));
    Choose(kBandwidth, 2);
    EXPECT_FALSE(Enabled(kChannel2));
}

TEST_F(RadioPageTest, CrystalRangeByBoardAndChip)
{
    ConnectPage(DeviceSetup{5, {4}, {}, "2T2R", 0, 1});
    ASSERT_EQ(page->combo(kXCAP)->count(), 64);
    for (int index : {0, 63}) {
        boxes.Expect("Outof Range!!!", "Error", MsgIcon::Error);
        Choose(kXCAP, index);
        EXPECT_TRUE(Sent().empty());
        EXPECT_EQ(Selected(kXCAP), index);  // the refused entry stays chosen
    }
    Choose(kXCAP, 5);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"iwpriv wlan0 mp_phypara xcap=5"}));
    sim.Reply("iwpriv wlan0 mp_phypara*", "ok", 1);
    boxes.Expect("Set XCAP failed!", "Error", MsgIcon::Error);
    Choose(kXCAP, 6);
}

TEST_F(RadioPageTest, CrystalOfBoard1UsesBothListsWithoutRange)
{
    ConnectPage(DeviceSetup{1, {2}, {}, "2T2R", 0, 0});
    SetSelection(page->combo(kXCAP2), 0);
    Choose(kXCAP, 0);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"iwpriv wlan0 mp_phypara xcap=0"}));
    SetSelection(page->combo(kXCAP2), 2);
    Choose(kXCAP, 5);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"iwpriv wlan0 mp_phypara xcap=37"}));
}

TEST_F(RadioPageTest, PowerIndexListsByChip)
{
    ConnectPage(DeviceSetup{24, {14}, {}, "4T4R", 0, 1});  // a 4674F
    for (int id : {kPowerA, kPowerB, kPowerC, kPowerD}) {
        EXPECT_EQ(page->combo(id)->count(), 128) << id;
        EXPECT_EQ(page->combo(id)->itemText(127), QStringLiteral("127"));
        EXPECT_EQ(Selected(id), 11) << id;
    }
    EXPECT_EQ(page->combo(1111)->count(), 41);
    EXPECT_EQ(page->combo(1182)->count(), 41);
    EXPECT_EQ(Selected(1182), 0);

    // Without a connection (and for chip 8) the smaller ranges.
    theApp.m_chipType[0] = 8;
    page->FillPowerIndexCombos();
    EXPECT_EQ(page->combo(kPowerD)->count(), 64);
    EXPECT_EQ(page->combo(1111)->count(), 21);
    theApp.m_chipType[0] = 17;
    page->FillPowerIndexCombos();
    EXPECT_TRUE(Enabled(kPGThermalB));
    EXPECT_FALSE(Enabled(kPGThermalC));
    theApp.m_chipType[0] = 15;
    page->FillPowerIndexCombos();
    EXPECT_TRUE(Enabled(kPGThermalD));
    EXPECT_EQ(page->combo(kPowerA)->count(), 128);
}

TEST_F(RadioPageTest, Board22With5329A)
{
    ConnectPage(DeviceSetup{22, {11, 4}, {}, "3T3R", 0, 0});
    page->FillAntennaCombo();
    EXPECT_EQ(Entries(kAnt), (std::vector<std::string>{"1", "2", "12"}));
    EXPECT_EQ(page->combo(kAnt)->itemData(2).toInt(), 7);
    page->ShowPowerPaths();
    EXPECT_FALSE(Enabled(kPowerA));
    EXPECT_TRUE(Enabled(kPowerB));
    EXPECT_TRUE(Enabled(kPowerC));
    EXPECT_FALSE(Enabled(kPowerD));
    EXPECT_EQ((std::vector<std::string>{Label(1472), Label(1473), Label(1474), Label(1475)}),
              (std::vector<std::string>{"A", "1", "2", "3"}));
    // Single tone too; the receive list of the 5329A is the full one.
    SetSelection(page->combo(kTestMode), 2);
    page->FillAntennaCombo();
    EXPECT_EQ(Entries(kAnt), (std::vector<std::string>{"1", "2", "12"}));
    SetSelection(page->combo(kTestMode), 1);
    page->FillAntennaCombo();
    EXPECT_EQ(page->combo(kAnt)->count(), 10);

    // Path labels of the other panels follow the chip; their edits empty.
    page->edit(1040)->setText(QStringLiteral("0x3c"));
    page->ShowGainPathLabels();
    page->ShowRssiPathLabels();
    EXPECT_EQ(Text(1040), "");
    EXPECT_EQ(Label(1484), "3");
    EXPECT_EQ(Label(1536), "1");
}

TEST_F(RadioPageTest, PathsOfATwoPathChip)
{
    ConnectPage(DeviceSetup{16, {8}, {}, "2T2R", 0, 0});
    page->ShowPowerPaths();
    page->ShowGainPathLabels();
    EXPECT_TRUE(Enabled(kPowerA));
    EXPECT_TRUE(Enabled(kPowerB));
    EXPECT_FALSE(Enabled(kPowerC));
    EXPECT_EQ((std::vector<std::string>{Label(1472), Label(1473), Label(1474), Label(1475)}),
              (std::vector<std::string>{"A", "B", "", ""}));
    EXPECT_EQ(Label(1482), "B");
    EXPECT_EQ(Label(1483), "");
}

TEST_F(RadioPageTest, RateRebuildsTheTransmitAntennasAndKeepsTheReceiveOnes)
{
    ConnectPage(DeviceSetup{16, {8}, {}, "1T2R", 0, 1});  // RF type 1, 2.4 GHz
    page->FillAntennaCombo();
    ASSERT_EQ(Entries(kAnt), (std::vector<std::string>{"A", "B"}));
    SetSelection(page->combo(kAnt), 1);
    // From rate index 20 on, the two-path entry; the chosen entry stays.
    Choose(kRate, 20);
    EXPECT_EQ(Entries(kAnt), (std::vector<std::string>{"A", "B", "AB"}));
    EXPECT_EQ(Selected(kAnt), 1);
    const int rate = page->combo(kRate)->itemData(20).toInt();
    EXPECT_EQ(g_pmacRate, rate);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"iwpriv wlan0 mp_rate " + std::to_string(rate),
                                                "iwpriv wlan0 mp_txpower patha=11,pathb=11"}));
    SetSelection(page->combo(kAnt), 2);
    Choose(kRate, 3);
    EXPECT_EQ(Entries(kAnt), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(Selected(kAnt), 0);  // the chosen entry is gone: the first

    // A receive test keeps its list over a rate change.
    SetSelection(page->combo(kTestMode), 1);
    page->FillAntennaCombo();
    const std::vector<std::string> receive = Entries(kAnt);
    Choose(kRate, 20);
    EXPECT_EQ(Entries(kAnt), receive);
}

TEST_F(RadioPageTest, AntennaAndItsDiversityEntry)
{
    ConnectPage(DeviceSetup{16, {8}, {}, "2T2R", 0, 0});
    page->FillAntennaCombo();
    Choose(kAnt, 2);  // "AB" = 4
    EXPECT_EQ(Sent(), (std::vector<std::string>{"iwpriv wlan0 mp_ant_tx ab"}));

    // With diversity: the "[Div]" list, and its entry with the first antenna.
    sim.WithModel([](dutsim::Model& m) { m.wlan[0].mibRf["Antdiv switch"] = "A2"; });
    page->m_bAntDiv = true;
    page->m_antDivType = 1;
    page->FillAntennaCombo();
    EXPECT_EQ(Entries(kAntDiv), (std::vector<std::string>{"A1", "A2"}));
    EXPECT_EQ(Selected(kAntDiv), 1);
    sim.ClearCommands();
    Choose(kAnt, 0);
    EXPECT_TRUE(Enabled(kAntDiv));
    // The device echoes the first line, so the second one is not sent.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"iwpriv wlan0 set_mib antdiv_select=2", "iwpriv wlan0 mp_ant_tx a"}));
    Choose(kAnt, 1);
    EXPECT_FALSE(Enabled(kAntDiv));
    EXPECT_EQ(Sent(), (std::vector<std::string>{"iwpriv wlan0 mp_ant_tx b"}));

    // The device reports "A2" while only "A1" is listed: no selection, and
    // then no diversity command.
    page->m_antDivType = 2;
    page->FillAntennaCombo();
    EXPECT_EQ(Selected(kAntDiv), -1);
    sim.ClearCommands();
    Choose(kAnt, 0);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"iwpriv wlan0 mp_ant_tx a"}));

    // An antenna list without selection sends the empty path.
    SetSelection(page->combo(kAnt), -1);
    page->OnSelchangeAnt();
    EXPECT_EQ(Sent(), (std::vector<std::string>{"iwpriv wlan0 mp_ant_tx "}));
    // A failed read of the switch shows what it read: nothing.
    sim.Reply("flash read", "error", 1);
    boxes.Expect("", "Airbench", MsgIcon::None);
    page->FillAntennaCombo();
}

TEST_F(RadioPageTest, PowerCombosSendTheirPaths)
{
    ConnectPage(DeviceSetup{19, {11}, {}, "3T3R", 0, 0});
    SetSelection(page->combo(kPowerB), 20);
    Choose(kPowerA, 30);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"iwpriv wlan0 mp_txpower patha=30,pathb=20,pathc=11,pathd=11"}));
    Choose(kPowerD, 40);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"iwpriv wlan0 mp_txpower patha=30,pathb=20,pathc=11,pathd=40"}));
    sim.Reply("iwpriv wlan0 mp_txpower*", "ok", 1);
    boxes.Expect("Set TxPower failed!", "Error", MsgIcon::Error);
    Choose(kPowerC, 1);

    // Paths C and D always use the four-path line.
    Reconnect(DeviceSetup{16, {8}, {}, "2T2R", 0, 0});
    Choose(kPowerB, 12);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"iwpriv wlan0 mp_txpower patha=11,pathb=12"}));
    Choose(kPowerC, 13);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"iwpriv wlan0 mp_txpower patha=11,pathb=12,pathc=13,pathd=11"}));
}

TEST_F(RadioPageTest, PhyBandOnlyWithAConnection)
{
    page->Controls().Enable(kBand, true);
    const int channels = page->combo(kChannel)->count();
    Choose(kBand, 1);
    EXPECT_EQ(page->combo(kChannel)->count(), channels);
    EXPECT_TRUE(sim.Commands().empty());

    // Board 19 in SingleMac: the 5370A form, then the lists of the band.
    ConnectPage(DeviceSetup{19, {11}, {}, "3T3R", 0, 0});
    Choose(kBand, 1);
    const std::vector<std::string> lines = Sent();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{"iwpriv wlan0 set_mib phyBandSelect=1", "ifconfig wlan0 down",
                                        "ifconfig wlan0 up", "iwpriv wlan0 mp_start"}));
    EXPECT_EQ(page->combo(kChannel)->itemText(0), QStringLiteral("1"));

    // Other boards: the plain band line.
    Reconnect(DeviceSetup{3, {4}, {}, "2T2R", 0, 1});
    Choose(kBand, 0);
    EXPECT_EQ(Sent().front(), "iwpriv wlan0 mp_phyband a");
}

TEST_F(RadioPageTest, PhyBandOfTwoDevicesKeepsThemApart)
{
    ConnectPage(DeviceSetup{18, {4, 10}, {}, "2T2R", 0, 0});
    SetSelection(page->combo(kDev), 1);
    Choose(kBand, 0);
    EXPECT_EQ(page->m_devSetting[1].band, 0);
    EXPECT_EQ(page->m_devSetting[0].band, 1);
    EXPECT_TRUE(Lines("iwpriv wlan1 mp_phyband").empty());
}

TEST_F(RadioPageTest, CheckBoxesAndThermal)
{
    ConnectPage(DeviceSetup{16, {8}, {}, "2T2R", 0, 0});
    Click(kInfiniteTx);
    EXPECT_TRUE(page->m_bInfiniteTx);
    EXPECT_FALSE(Enabled(kPacketCount));
    Click(kInfiniteTx);
    EXPECT_TRUE(Enabled(kPacketCount));

    sim.WithModel([](dutsim::Model& m) { m.wlan[0].ther = "30,31"; });
    Click(1066);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"iwpriv wlan0 mp_ther"}));
    // Values the reply did not hold show 0.
    EXPECT_EQ((std::vector<std::string>{Text(1027), Text(1060), Text(1061), Text(1064)}),
              (std::vector<std::string>{"30", "31", "0", "0"}));
}

}  // namespace general_page_radio_test

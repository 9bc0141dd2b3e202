// Open and Close of the General page against the simulated device: chips,
// interfaces, bands, test mode, efuse type, and the way back.
#include "wifitest/airbench/general_page.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "support/qt/screenshot.h"

#include "airbench_gui_fixture.h"
#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/font_static.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbench/base/ui_clock.h"
#include "wifitest/airbenchapi/test_hooks.h"

namespace general_page_open_test {

using namespace general;

class OpenPageTest : public airbench::testing::GeneralPageFixture {
protected:
    void SetUp() override
    {
        GeneralPageFixture::SetUp();
        // The library's pauses between lines and the page's polls and
        // waits: recorded, not waited for (a worker's poll yields briefly).
        airbench::SetSleep([](int) {});
        uiclock::SetClock(nullptr, [this](int ms) {
            {
                std::lock_guard lock(sleepsMutex);
                sleeps.push_back(ms);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        g_testSel = 0;
    }
    std::vector<int> Sleeps()
    {
        std::lock_guard lock(sleepsMutex);
        return sleeps;
    }
    void TearDown() override
    {
        page.reset();
        airbench::ResetHooks();
        uiclock::SetClock(nullptr, nullptr);
        g_testSel = 0;
        GeneralPageFixture::TearDown();
    }
    std::mutex sleepsMutex;
    std::vector<int> sleeps;
    // The library's clock where a test replaces it; it outlives the page.
    std::atomic<int64_t> seconds{0};
    // The simulated device has these chip names on wlan0, wlan1, ...
    void Chips(const std::vector<std::string>& names, const std::string& rf = "2T2R")
    {
        sim.WithModel([&](dutsim::Model& m) {
            for (size_t i = 0; i < names.size(); ++i) {
                if (names[i].empty())
                    continue;
                m.wlan[i].mibRf["chipVersion"] = names[i];
                m.wlan[i].mibRf["MIMO_TR_hw_support"] = rf;
                m.wlan[i].mibRf["rfe_type"] = "2";
            }
        });
    }
    void Open(int board, int macPhy = 0)
    {
        page->edit(kIpAddress)->setText(QString::fromStdString(sim.Address()));
        SetSelection(page->combo(kICType), board);
        SetSelection(page->combo(kMacPhy), macPhy);
        Click(kOpen);
    }
    std::string Button(int id) const { return page->Controls().button(id)->text().toStdString(); }
    std::string ChipLine(int k) const { return page->m_stWlan[k]->text().toStdString(); }
    static bool Has(const std::vector<std::string>& lines, const std::string& prefix)
    {
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
};

TEST_F(OpenPageTest, TypicalTestRunsAgainstTheSimulator)
{
    Chips({"TNL4643C"});
    Open(0);
    const std::vector<std::string> openLines = Sent();
    const std::vector<std::string> expected = {
        // One probe (a one-WLAN board stops at its first interface), the chip
        // of slot 0, RF type, antenna diversity.
        "cat .//proc//wlan0//mib_rf |grep chipVersion", "flash read",
        "cat .//proc//wlan0//mib_rf |grep chipVersion", "flash read",
        "cat .//proc//wlan0//mib_rf |grep MIMO_TR_hw_support", "flash read",
        "cat .//proc//wlan0//mib_rf |grep Antdiv_Type", "flash read",
        // Test mode of wlan0 only, then the driver's version.
        "ifconfig wlan0 down", "ifconfig wlan0 up", "iwpriv wlan0 mp_start",
        "iwpriv wlan0 mp_version >//tmp//MP.txt", "flash read"};
    ASSERT_GE(openLines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(openLines.begin(), openLines.begin() + static_cast<long>(expected.size())),
              expected);
    for (const std::string& line : openLines) {
        EXPECT_EQ(line.find("macPhyMode"), std::string::npos) << line;
        EXPECT_EQ(line.find("phyBandSelect"), std::string::npos) << line;
        EXPECT_EQ(line.find("wlan1"), std::string::npos) << line;
    }
    EXPECT_EQ(Button(kOpen), "&Close");
    EXPECT_EQ(ChipLine(0), "WLAN0 : TNL4643C\n");
    EXPECT_NE(g_hDUT.load(), nullptr);
    EXPECT_EQ(theApp.m_chipType[0], 0);
    EXPECT_FALSE(Enabled(kDev));
    EXPECT_FALSE(Enabled(kMacPhy));
    EXPECT_FALSE(Enabled(kBand));
    EXPECT_FALSE(Enabled(kICType));
    EXPECT_TRUE(Enabled(1207));
    EXPECT_EQ(Text(kPacketCount), "1000");

    // Packets TX, 100 packets: the worker polls every 50 ms and stops the
    // transmission on the poll that counts 100 (the simulator adds 10 a poll).
    Type(kPacketCount, "100");
    Click(kStart);
    EXPECT_EQ(Lines("iwpriv wlan0 mp_ctx ").size(), 1u);
    EXPECT_NE(Lines("iwpriv wlan0 mp_ctx ")[0].find("count=100"), std::string::npos);
    EXPECT_FALSE(Enabled(kStart));
    ASSERT_TRUE(Until([&] { return Enabled(kStart) && !page->m_hThrdPacketTx.Running(); }));
    EXPECT_EQ(Text(1014), "100");
    EXPECT_FALSE(Enabled(kStop));
    EXPECT_EQ(Lines("iwpriv wlan0 mp_query").size(), 10u);
    EXPECT_EQ(Lines("iwpriv wlan0 mp_ctx stop").size(), 1u);
    const std::vector<std::string> all = sim.Commands();
    EXPECT_EQ(all.back(), "iwpriv wlan0 mp_ctx stop");
    const std::vector<int> pauses = Sleeps();
    EXPECT_EQ(std::count(pauses.begin(), pauses.end(), 50), 10);
    EXPECT_EQ(g_bTesting, 0);
    EXPECT_EQ(g_bStopThreads, 1);

    // Packets RX: the receive counters on the timer's ticks.
    Choose(kTestMode, 1);
    Click(kStart);
    EXPECT_EQ(Lines("iwpriv wlan0 mp_arx start").size(), 1u);
    EXPECT_EQ(page->m_testTimer, 1025);
    EXPECT_TRUE(page->m_timers.IsRunning(1025));
    EXPECT_EQ(page->m_timers.Interval(1025), 400);
    sim.WithModel([](dutsim::Model& m) { m.wlan[0].crcError = 3; });
    page->OnTimer(1025);
    EXPECT_EQ(Text(1015), "7");
    EXPECT_EQ(Text(1016), "3");
    page->OnTimer(1025);
    EXPECT_EQ(Text(1015), "14");
    Click(kStop);
    EXPECT_EQ(Lines("iwpriv wlan0 mp_arx stop").size(), 1u);
    EXPECT_EQ(page->m_testTimer, -1);
    EXPECT_TRUE(Enabled(kStart));

    page->resize(page->sizeHint());
    EXPECT_FALSE(it::gui::SaveScreenshot(*page, "airbench_general_open_rx_counted").empty());

    // Close: test mode left, the interface restarted, the page unconnected.
    sim.ClearCommands();
    Click(kOpen);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"iwpriv wlan0 mp_stop", "ifconfig wlan0 down", "ifconfig wlan0 up"}));
    EXPECT_EQ(Button(kOpen), "&Open");
    EXPECT_EQ(g_hDUT.load(), nullptr);
    EXPECT_EQ(ChipLine(0), "");
    EXPECT_FALSE(page->m_hThrdPacketTx.Running());
    EXPECT_FALSE(page->m_hTestThread.Running());
    EXPECT_FALSE(page->m_hThrdReadReg.Running());
    EXPECT_TRUE(Enabled(kICType));
    EXPECT_FALSE(Enabled(1207));
    EXPECT_FALSE(Enabled(kPowerA));
    EXPECT_FALSE(page->m_timers.IsRunning(1025));
    EXPECT_FALSE(it::gui::SaveScreenshot(*page, "airbench_general_after_close").empty());
}

TEST_F(OpenPageTest, ChipTablesByBoardAndSlot)
{
    struct Case {
        const char* what;
        int board;
        int macPhy;
        std::vector<std::string> names;
        std::vector<int> chips;
        std::vector<int> is2G;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"5329A on board 19: 5 GHz", 19, 0, {"TNL5329A"}, {11}, {0}, {"WLAN0 : TNL5329A\n"}},
        {"5329A on board 20: a 2.4 GHz 4625A", 20, 0, {"TNL5329A"}, {12}, {1}, {"WLAN0 : TNL4625A\n"}},
        {"13 characters of row 9 and more", 10, 0, {"TNL5306AR-VNcQ"}, {9}, {0}, {}},
        {"row 11 after rows 9 and 10", 10, 0, {"TNL5306AR"}, {7}, {0}, {}},
        {"row 13 whatever follows", 16, 0, {"TNL5342XYZ"}, {13}, {0}, {}},
        {"board 1 DualMac: two 4643D interfaces", 1, 1, {"TNL4643C", "TNL4617R"}, {2, 2}, {0, 1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim.WithModel([](dutsim::Model& m) {
            for (auto& w : m.wlan)
                w.mibRf.clear();
        });
        Chips(c.names);
        if (c.board == 1)
            boxes.Expect("Efuse Type not Chosen. Using Default.", "", MsgIcon::None);
        Open(c.board, c.macPhy);
        ASSERT_EQ(Button(kOpen), "&Close");
        for (size_t k = 0; k < c.chips.size(); ++k) {
            EXPECT_EQ(theApp.m_chipType[k], c.chips[k]) << k;
            EXPECT_EQ(theApp.m_is2G[k], c.is2G[k]) << k;
        }
        for (size_t k = 0; k < c.lines.size(); ++k)
            EXPECT_EQ(ChipLine(static_cast<int>(k)), c.lines[k]);
        Click(kOpen);
        ASSERT_EQ(Button(kOpen), "&Open");
        sim.ClearCommands();
    }
}

TEST_F(OpenPageTest, DualMacBoardSetsBothInterfaces)
{
    Chips({"TNL4643D", "TNL4643D"});
    boxes.Expect("Efuse Type not Chosen. Using Default.", "", MsgIcon::None);
    Open(1, 1);
    ASSERT_EQ(Button(kOpen), "&Close");
    // MAC mode and band of both interfaces, then both into test mode.
    EXPECT_EQ(Lines("iwpriv wlan0 set_mib macPhyMode=2").size(), 1u);
    EXPECT_EQ(Lines("iwpriv wlan1 set_mib phyBandSelect=1").size(), 1u);
    EXPECT_EQ(Lines("iwpriv wlan0 set_mib phyBandSelect=2").size(), 1u);
    EXPECT_EQ(Lines("iwpriv wlan1 mp_start").size(), 1u);
    EXPECT_EQ(page->m_bMultiWlan, 1);
    EXPECT_EQ(theApp.m_macPhyMode, 1);
    EXPECT_EQ(page->m_devSetting[0].band, 0);
    EXPECT_EQ(page->m_devSetting[1].band, 1);
    EXPECT_TRUE(Enabled(kDev));
}

TEST_F(OpenPageTest, ManualEfuseTypeOutOfRangeEndsUnconnected)
{
    Chips({"TNL4643D"});
    page->Controls().button(1086)->setChecked(true);
    page->edit(1089)->setReadOnly(false);
    page->edit(1089)->setText(QStringLiteral("300"));
    page->edit(1090)->setText(QStringLiteral("0"));
    boxes.Expect("ERROR!!! Value of Efuse Type Error!!", "", MsgIcon::None);
    Open(1);
    EXPECT_EQ(Button(kOpen), "&Open");
    EXPECT_EQ(g_hDUT.load(), nullptr);
    EXPECT_EQ(Lines("iwpriv wlan0 set_mib trsw_pape").size(), 0u);
    for (int id : {1066, 1211, 1208, 1207, 1534, 1391, 1392, 1471, 1399, 1069, 1077, 1071})
        EXPECT_FALSE(Enabled(id)) << id;
}

TEST_F(OpenPageTest, EfuseTypeChosenIsSetOnTheDevice)
{
    Chips({"TNL4643D"});
    sim.WithModel([](dutsim::Model& m) { m.wlan[0].mib["trsw_pape_C9"] = "0"; });
    // No type chosen: the default, and its box.
    boxes.Expect("Efuse Type not Chosen. Using Default.", "", MsgIcon::None);
    Open(1);
    ASSERT_EQ(Button(kOpen), "&Close");
    EXPECT_EQ(Lines("iwpriv wlan0 set_mib trsw_pape_C9=0").size(), 1u);
    EXPECT_TRUE(Checked(1082));
}

TEST_F(OpenPageTest, SilentDeviceEndsWithTheChipReadError)
{
    // The library's wait measures on a clock that jumps a second a look.
    airbench::SetClock([&] { return seconds.fetch_add(1); });
    Chips({"TNL4643C"});
    sim.Silent("*");
    boxes.Expect("Error: get wlan0 chip version fail", "", MsgIcon::None);
    Open(0);
    EXPECT_EQ(Button(kOpen), "&Open");
    EXPECT_EQ(g_hDUT.load(), nullptr);
    // Nine interfaces probed, none beyond wlan8.
    for (int i = 0; i <= 8; ++i)
        EXPECT_FALSE(Lines(fmt::format("cat .//proc//wlan{}//mib_rf", i)).empty()) << i;
    EXPECT_TRUE(Lines("cat .//proc//wlan9//").empty());
}

TEST_F(OpenPageTest, UnknownChipAndFailedOpen)
{
    Chips({"TNL9999"});
    boxes.Expect("Can't find wlan0 chip name", "", MsgIcon::None);
    Open(0);
    EXPECT_EQ(Button(kOpen), "&Open");
    EXPECT_EQ(g_hDUT.load(), nullptr);
    // No address: no connection, and the buttons that need one stay off.
    page->edit(kIpAddress)->setText(QString());
    boxes.Expect("ERROR!!! Open DUT Error!!", "", MsgIcon::None);
    Click(kOpen);
    EXPECT_EQ(g_hDUT.load(), nullptr);
    EXPECT_FALSE(Enabled(1207));
}

TEST_F(OpenPageTest, CloseWithAFailingStopTestStillDropsTheConnection)
{
    Chips({"TNL4643C"});
    Open(0);
    ASSERT_EQ(Button(kOpen), "&Close");
    sim.ClearCommands();
    sim.Reply("iwpriv wlan0 mp_stop", "refused");
    Click(kOpen);
    // No close was confirmed: nothing more is sent, the context is freed
    // (the sanitiser build's leak check sees one that stays).
    EXPECT_EQ(Sent(), std::vector<std::string>{"iwpriv wlan0 mp_stop"});
    EXPECT_EQ(g_hDUT.load(), nullptr);
    EXPECT_EQ(ChipLine(0), "");
    EXPECT_EQ(Button(kOpen), "&Open");
}

TEST_F(OpenPageTest, CloseSendsTrackingOffBeforeTheConnectionCloses)
{
    Chips({"TNL4643C"});
    Open(0);
    page->m_thermalState = 1;
    page->m_pwrTrackTimer = 1027;
    page->m_PGThermal[0] = 30;
    sim.ClearCommands();
    Click(kOpen);
    const std::vector<std::string> lines = Sent();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "iwpriv wlan0 mp_stop");
    EXPECT_NE(lines[1].find("mp_pwrtrk"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "ifconfig wlan0 down");
    EXPECT_EQ(page->m_pwrTrackTimer, -1);
    EXPECT_EQ(page->m_thermalState, -1);
}

TEST_F(OpenPageTest, PageEndWithAFailingCloseFreesTheConnection)
{
    Chips({"TNL4643C"});
    Open(0);
    sim.Reply("ifconfig wlan0 down", "ok", 1);
    page.reset();
    EXPECT_EQ(g_hDUT.load(), nullptr);
}

// A three-WLAN board: the probe keeps the first three interfaces that
// answer, each slot gets its own chip, line, MAC mode 0 and band, all three
// enter test mode, and the page is in TriMac. A 5329A in slot 2 matches but
// writes nothing: the slot keeps its tables (0 after start-up).
TEST_F(OpenPageTest, ThreeWlanBoardOpensEveryInterfaceWithItsOwnBand)
{
    Chips({"TNL5306AR", "", "TNL4643C", "", "", "TNL5329A"});
    Open(23);
    ASSERT_EQ(Button(kOpen), "&Close");
    EXPECT_EQ(g_wlanCount, 3);
    EXPECT_EQ((std::vector<int>{g_wlanIf[0], g_wlanIf[1], g_wlanIf[2]}), (std::vector<int>{0, 2, 5}));
    ASSERT_EQ(page->combo(kDev)->count(), 3);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(page->combo(kDev)->itemText(k).toStdString(), fmt::format("WLAN{}", g_wlanIf[k].load()));
    // Interfaces past the third that answers are not probed.
    EXPECT_TRUE(Lines("cat .//proc//wlan6//").empty());
    EXPECT_EQ((std::vector<int>{theApp.m_chipType[0], theApp.m_chipType[1], theApp.m_chipType[2]}),
              (std::vector<int>{7, 0, 0}));
    EXPECT_EQ((std::vector<int>{theApp.m_is2G[0], theApp.m_is2G[1], theApp.m_is2G[2]}), (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(ChipLine(0), "WLAN0 : TNL5306E\n");
    EXPECT_EQ(ChipLine(1), "WLAN2 : TNL4643C\n");
    EXPECT_EQ(ChipLine(2), "WLAN5 : TNL4643C\n");
    // MAC mode 0 on every interface, then each one's band, then test mode.
    const std::vector<std::string> expected = {
        "iwpriv wlan0 set_mib macPhyMode=0",   "iwpriv wlan2 set_mib macPhyMode=0",
        "iwpriv wlan5 set_mib macPhyMode=0",   "iwpriv wlan0 set_mib mp_specific=1",
        "iwpriv wlan0 set_mib phyBandSelect=2", "iwpriv wlan2 set_mib mp_specific=1",
        "iwpriv wlan2 set_mib phyBandSelect=1", "iwpriv wlan5 set_mib mp_specific=1",
        "iwpriv wlan5 set_mib phyBandSelect=2", "iwpriv wlan0 mp_start",
        "iwpriv wlan2 mp_start",                "iwpriv wlan5 mp_start"};
    std::vector<std::string> sent;
    for (const std::string& line : sim.Commands())
        if (line.find("macPhyMode") != std::string::npos || line.find("mp_specific") != std::string::npos ||
            line.find("phyBandSelect") != std::string::npos || line.find("mp_start") != std::string::npos)
            sent.push_back(line);
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(theApp.m_macPhyMode, 2);
    EXPECT_EQ(Selected(kMacPhy), 2);
    EXPECT_FALSE(Enabled(kMacPhy));
    EXPECT_TRUE(Enabled(kDev));
    EXPECT_FALSE(Enabled(kBand));
    EXPECT_EQ(Selected(kBand), 0);
    EXPECT_EQ(page->m_bMultiWlan, 1);
    EXPECT_EQ((std::vector<int>{page->m_devSetting[0].band, page->m_devSetting[1].band, page->m_devSetting[2].band}),
              (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(page->m_acDev, 0);

    Click(kOpen);
    EXPECT_EQ(Button(kOpen), "&Open");
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(ChipLine(k), "") << k;
}

// The chips that track power with TSSI have their tables copied from flash
// into the driver at Open, each as flash holds it (without the reply's 0x07
// terminator), then TSSI switched on.
TEST_F(OpenPageTest, TssiTablesAreLoadedAtOpen)
{
    struct Case {
        const char* chip;
        std::vector<std::string> loads;
    };
    const Case cases[] = {
        {"TNL5306F",
         {"iwpriv wlan0 set_mib pwrlevel_TSSI5GHT40_1S_A=5a5a", "iwpriv wlan0 set_mib pwrlevel_TSSI5GHT40_1S_B=5b5b",
          "iwpriv wlan0 set_mib tssi_enable=1"}},
        {"TNL5329B",
         {"iwpriv wlan0 set_mib pwrlevel_TSSI5GHT40_1S_A=5a5a", "iwpriv wlan0 set_mib pwrlevel_TSSI5GHT40_1S_B=5b5b",
          "iwpriv wlan0 set_mib tssi_enable=1", "iwpriv wlan0 set_mib pwrlevel_TSSI5GHT40_1S_C=5c5c",
          "iwpriv wlan0 set_mib pwrlevel_TSSI5GHT40_1S_D=5d5d", "iwpriv wlan0 set_mib tssi_enable=1"}},
        // The 2.4 GHz tables restart the interface in test mode.
        {"TNL4661G",
         {"iwpriv wlan0 set_mib pwrlevel_TSSICCK_A=cca", "iwpriv wlan0 set_mib pwrlevel_TSSICCK_B=ccb",
          "iwpriv wlan0 set_mib pwrlevel_TSSIHT40_1S_A=a1a1", "iwpriv wlan0 set_mib pwrlevel_TSSIHT40_1S_B=b1b1",
          "ifconfig wlan0 down", "ifconfig wlan0 up", "iwpriv wlan0 mp_start", "iwpriv wlan0 set_mib tssi_enable=1"}},
        {"TNL4643C", {}},
    };
    for (const char path : {'A', 'B', 'C', 'D'}) {
        const char lower = static_cast<char>(path + ('a' - 'A'));
        Flash(std::string("TX_POWER_TSSI_5G_HT40_1S_") + path, std::string{'5', lower, '5', lower});
    }
    Flash("REG_DOMAIN", "1");
    Flash("TX_POWER_TSSI_CCK_A", "cca");
    Flash("TX_POWER_TSSI_CCK_B", "ccb");
    Flash("TX_POWER_TSSI_HT40_1S_A", "a1a1");
    Flash("TX_POWER_TSSI_HT40_1S_B", "b1b1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        Chips({c.chip});
        sim.ClearCommands();
        Open(0);
        ASSERT_EQ(Button(kOpen), "&Close");
        // The loads come before the RF type is read.
        std::vector<std::string> loads;
        for (const std::string& line : sim.Commands()) {
            if (line.find("MIMO_TR_hw_support") != std::string::npos)
                break;
            if (line.find("pwrlevel_TSSI") != std::string::npos || line.find("tssi_enable") != std::string::npos ||
                line.rfind("ifconfig", 0) == 0 || line.find("mp_start") != std::string::npos)
                loads.push_back(line);
        }
        EXPECT_EQ(loads, c.loads);
        Click(kOpen);
        ASSERT_EQ(Button(kOpen), "&Open");
    }
}

// A four-path chip whose Open fails closes in the four-path form: the
// connection, chip lines, checks and Efuse Type radios go, but "Test Log",
// the connection's twelve buttons, the Power Index lists and the thermal
// list are left as they were.
TEST_F(OpenPageTest, FourPathOpenFailureClosesInTheFourPathForm)
{
    struct Case {
        const char* what;
        std::function<void()> fault;
        const char* box;
    };
    const Case cases[] = {
        {"no RF type", [&] { sim.WithModel([](dutsim::Model& m) { m.wlan[0].mibRf.erase("MIMO_TR_hw_support"); }); },
         "Cannot get MIMO_TR_hw_support !!"},
        {"band refused", [&] { sim.Reply("iwpriv wlan0 set_mib mp_specific=1", "ok"); },
         "Fail: SetHW_RF_BandSelect !!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim.ClearRules();
        Chips({"TNL5329A"}, "4T4R");
        c.fault();
        page->Controls().button(1500)->setChecked(true);
        SetSelection(page->combo(kThermal), 2);
        boxes.Expect(c.box, "", MsgIcon::None);
        Open(19);
        boxes.VerifyAllShown();
        EXPECT_EQ(Button(kOpen), "&Open");
        EXPECT_EQ(g_hDUT.load(), nullptr);
        EXPECT_EQ(ChipLine(0), "");
        EXPECT_EQ(theApp.m_chipType[0], 0);
        EXPECT_TRUE(Enabled(kICType));
        EXPECT_FALSE(Enabled(1063));
        for (int id : {1066, 1211, 1208, 1207, 1534, 1391, 1392, 1471, 1399, 1069, 1077, 1071})
            EXPECT_TRUE(Enabled(id)) << id;
        EXPECT_EQ(Selected(kThermal), 2);
        // "Power Trim" keeps its tick in this form; the other checks go.
        EXPECT_TRUE(Checked(1500));
        EXPECT_FALSE(Checked(1477));
        for (int id : {1082, 1083, 1084, 1085, 1086})
            EXPECT_FALSE(Enabled(id)) << id;
        EXPECT_EQ(Lines("iwpriv wlan0 mp_start").size(), 0u);
        EXPECT_EQ(Lines("iwpriv wlan0 set_mib macPhyMode").size(), 0u);
        sim.ClearCommands();
    }
}

// The 4643D's efuse type at Open: values other than 0 ask whether an
// internal PA may be configured, a failed support check asks whether to go
// on; "No" to either ends unconnected, and only a supported check sets the
// type on the device.
TEST_F(OpenPageTest, EfuseTypeQuestionsDecideWhetherOpenGoesOn)
{
    const char* const internalPa = "May config as INTERNAL PA, Continue ?";
    const char* const checkFailed = "Check_EFUSE_TYPE_Support FAIL,\nContinue ?";
    struct Case {
        const char* what;
        bool manual;      // C9 5 and CC 0 typed, else type "1" (both 0)
        int support;      // the support check: -1 failed, 0 no setting, 1 supported
        const char* question;
        MsgAnswer answer;
        bool open;
        bool set;
    };
    const Case cases[] = {
        {"internal PA refused", true, 1, internalPa, MsgAnswer::No, false, false},
        {"internal PA accepted", true, 1, internalPa, MsgAnswer::Yes, true, true},
        {"failed check, stop", false, -1, checkFailed, MsgAnswer::No, false, false},
        {"failed check, go on", false, -1, checkFailed, MsgAnswer::Yes, true, false},
        {"no such setting", false, 0, nullptr, MsgAnswer::Ok, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim.ClearRules();
        Chips({"TNL4643D"});
        sim.WithModel([&](dutsim::Model& m) {
            if (c.support == 0)
                m.wlan[0].mib.erase("trsw_pape_C9");
            else
                m.wlan[0].mib["trsw_pape_C9"] = "0";
        });
        if (c.support < 0)
            sim.Reply("iwpriv wlan0 get_mib trsw_pape_C9 > //tmp//MP.txt", "ok");
        if (c.manual) {
            page->OnEfuseTypeManual();
            page->edit(1089)->setText(QStringLiteral("5"));
            page->edit(1090)->setText(QStringLiteral("0"));
        } else {
            page->OnEfuseType1();
        }
        if (c.question)
            boxes.Expect(c.question, "WARNING", MsgIcon::None, MsgButtons::YesNo, c.answer);
        sim.ClearCommands();
        Open(1);
        boxes.VerifyAllShown();
        EXPECT_EQ(Button(kOpen), c.open ? "&Close" : "&Open");
        EXPECT_EQ(g_hDUT.load() != nullptr, c.open);
        const std::vector<std::string> set = Lines("iwpriv wlan0 set_mib trsw_pape_");
        EXPECT_EQ(set, c.set ? (std::vector<std::string>{"iwpriv wlan0 set_mib trsw_pape_C9=5",
                                                         "iwpriv wlan0 set_mib trsw_pape_CC=0"})
                             : std::vector<std::string>{});
        if (c.open)
            Click(kOpen);
        ASSERT_EQ(Button(kOpen), "&Open");
    }
}

}  // namespace general_page_open_test

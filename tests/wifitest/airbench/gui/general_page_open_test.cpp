// Open and Close of the General page against the simulated device: chips,
// interfaces, bands, test mode, efuse type, and the way back.
#include "wifitest/airbench/general_page.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

}  // namespace general_page_open_test

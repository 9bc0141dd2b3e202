// The General page's calibration commands against the simulated device:
// PHY tables, power tracking, DE, LA mode and the Rx gain from flash.
#include "wifitest/airbench/general_page.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>

#include "airbench_gui_fixture.h"
#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/file_chooser.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbench/base/ui_clock.h"
#include "wifitest/airbenchapi/test_hooks.h"

using airbench::testing::DeviceSetup;

namespace general_page_calib_test {

using namespace general;

class CalibPageTest : public airbench::testing::GeneralPageFixture {
protected:
    void SetUp() override
    {
        GeneralPageFixture::SetUp();
        airbench::SetSleep([](int) {});
        uiclock::SetClock(nullptr, [this](int ms) { pauses.push_back(ms); });
        airbench::SetProgramFolder(std::filesystem::path(folder.path()));
        std::filesystem::create_directories(std::filesystem::path(folder.path()) / "Data");
    }
    void TearDown() override
    {
        page.reset();
        airbench::ResetHooks();
        uiclock::SetClock(nullptr, nullptr);
        airbench::SetProgramFolder({});
        GeneralPageFixture::TearDown();
    }
    void DataFile(const std::string& name, const std::string& text)
    {
        std::ofstream(std::filesystem::path(folder.path()) / "Data" / name) << text;
    }
    std::vector<int> pauses;
    // The library's clock where a test replaces it; it outlives the page.
    std::atomic<int64_t> seconds{0};
};

TEST_F(CalibPageTest, PhyTableEndsAtFfff)
{
    ConnectPage(DeviceSetup{0, {0}, {}, "2T2R", 0, -1});
    DataFile("PHY_REG.txt", "// table\r\n0x800\t0x8004 // a\r\n0xc04 0x33\r\n0xffff 0xffff\r\n0x900 0x1\r\n");
    page->Controls().button(kPhyReg)->setChecked(true);
    Click(kLoad);
    const auto writes = Lines("iwpriv wlan0 write_reg");
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_NE(writes[0].find("800"), std::string::npos) << writes[0];
    EXPECT_NE(writes[1].find("c04"), std::string::npos) << writes[1];
    EXPECT_TRUE(Enabled(kLoad));
}

TEST_F(CalibPageTest, MissingTableAndTablesBeyondThePaths)
{
    ConnectPage(DeviceSetup{0, {0}, {}, "2T2R", 0, -1});
    // Radio C on a two-path chip: beyond the tables of its paths.
    DataFile("RadioC.txt", "0x1 0x2\n");
    page->Controls().button(kRadioC)->setChecked(true);
    Click(kLoad);
    EXPECT_TRUE(Lines("iwpriv wlan0 write").empty());
    page->Controls().button(kPhyReg)->setChecked(true);
    boxes.Expect("Can't open PHY_REG.txt !", "Error", MsgIcon::Error);
    boxes.Expect("No such file or directory", "Error", MsgIcon::Error);
    Click(kLoad);
    EXPECT_TRUE(Enabled(kLoad));
    EXPECT_TRUE(Lines("iwpriv wlan0 write").empty());
}

TEST_F(CalibPageTest, ThermalOnRangeByBoard)
{
    ConnectPage(DeviceSetup{1, {2}, {}, "2T2R", 0, -1});
    page->edit(kPGThermalA)->setText(QStringLiteral("41"));
    boxes.Expect("enter THER value 7-40 !!!", "Error", MsgIcon::Error);
    Choose(kThermal, 1);
    EXPECT_TRUE(Lines("iwpriv wlan0 mp_pwrtrk").empty());
    EXPECT_EQ(page->m_thermalState, -1);
    theApp.m_boardType = 2;
    Choose(kThermal, 1);
    EXPECT_EQ(Lines("iwpriv wlan0 mp_pwrtrk").size(), 1u);
    EXPECT_EQ(page->m_thermalState, 1);
}

TEST_F(CalibPageTest, ReadDE)
{
    ConnectPage(DeviceSetup{0, {17}, {}, "2T2R", 0, -1});
    page->edit(kDE)->setText(QStringLiteral("keep"));
    // 0x000123: bit 16 clear, the edit stays.
    sim.WithModel([](dutsim::Model& m) { m.wlan[0].de = "0  0  1  35"; });
    Click(1399);
    EXPECT_EQ(Text(kDE), "keep");
    sim.WithModel([](dutsim::Model& m) { m.wlan[0].de = "0  1  1  35"; });
    Click(1399);
    EXPECT_EQ(Text(kDE), "35");
    EXPECT_TRUE(pauses.empty());
    // A device that never answers the read: ten tries 200 ms apart.
    sim.WithModel([](dutsim::Model& m) { m.wlan[0].de = ""; });
    boxes.Expect("Read DE failed!", "Error", MsgIcon::Error);
    Click(1399);
    EXPECT_EQ(pauses, std::vector<int>(10, 200));
}

TEST_F(CalibPageTest, LaModeWaitsItsEightySeconds)
{
    ConnectPage(DeviceSetup{0, {0}, {}, "2T2R", 0, -1});
    airbench::SetClock([&] { return seconds.fetch_add(1); });
    sim.Silent("echo lamode*");
    // The capture's reply is not examined: a silent device ends the wait.
    page->OnLAModeStart();
    // The limit is 80 s on the library's clock, not a real wait.
    EXPECT_GE(seconds.load(), 80);
    EXPECT_LT(seconds.load(), 200);
    EXPECT_TRUE(Enabled(kLAModeStart));
    EXPECT_EQ(Lines("echo lamode").size(), 1u);
}

TEST_F(CalibPageTest, RxGainFromFlashBeforeThePower)
{
    ConnectPage(DeviceSetup{19, {11}, {}, "4T4R", 0, 0});
    const std::string table(392, '2');
    for (const char* p : {"A", "B", "C", "D"}) {
        Flash(std::string("TX_POWER_5G_HT40_1S_") + p, table);
        for (const char* d : {"20BW1S_OFDM1T", "40BW2S_20BW2S", "40BW3S_20BW3S", "40BW4S_20BW4S", "80BW1S_160BW1S",
                              "80BW2S_160BW2S", "80BW3S_160BW3S", "80BW4S_160BW4S"})
            Flash(std::string("TX_POWER_DIFF_5G_") + d + "_" + p, std::string(28, '0'));
    }
    Flash("11N_THER", "30");
    Flash("11N_XCAP", "33");
    page->Controls().button(1516)->setChecked(true);
    sim.ClearCommands();
    Click(1207);
    std::vector<std::string> order;
    for (const std::string& c : sim.Commands())
        if (c.find("set_mib pwrlevel5GHT40_1S_") != std::string::npos || c.find("mp_channel") != std::string::npos ||
            c.find("mp_txpower") != std::string::npos)
            order.push_back(c.substr(0, c.find('=') == std::string::npos ? c.size() : c.find('=')));
    ASSERT_GE(order.size(), 6u);
    EXPECT_EQ(order[0], "iwpriv wlan0 set_mib pwrlevel5GHT40_1S_D");
    EXPECT_EQ(order[1], "iwpriv wlan0 set_mib pwrlevel5GHT40_1S_C");
    EXPECT_EQ(order[2], "iwpriv wlan0 set_mib pwrlevel5GHT40_1S_B");
    EXPECT_EQ(order[3], "iwpriv wlan0 set_mib pwrlevel5GHT40_1S_A");
    EXPECT_EQ(order[4].rfind("iwpriv wlan0 mp_channel", 0), 0u) << order[4];
    EXPECT_EQ(order.back().rfind("iwpriv wlan0 mp_txpower", 0), 0u) << order.back();
}

// "thermal off" and "tssi off" end tracking (the tracking export only while
// its timer runs) and restart a running test around what they send: "thermal
// off" puts the interface into test mode again and re-applies Power Index A,
// "tssi off" sends its export once more and leaves test mode alone.
TEST_F(CalibPageTest, TrackingOffRestartsARunningTest)
{
    struct Case {
        int selection;
        bool tracking;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {0, true,
         {"iwpriv wlan0 mp_pwrtrk stop", "iwpriv wlan0 mp_arx stop", "ifconfig wlan0 down", "ifconfig wlan0 up",
          "iwpriv wlan0 mp_start", "iwpriv wlan0 mp_txpower", "ifconfig wlan0 up", "iwpriv wlan0 mp_arx start"}},
        {0, false,
         {"iwpriv wlan0 mp_arx stop", "ifconfig wlan0 down", "ifconfig wlan0 up", "iwpriv wlan0 mp_start",
          "iwpriv wlan0 mp_txpower", "ifconfig wlan0 up", "iwpriv wlan0 mp_arx start"}},
        {2, true,
         {"iwpriv wlan0 mp_pwrtrk tssi_off", "iwpriv wlan0 mp_arx stop", "iwpriv wlan0 mp_pwrtrk tssi_off",
          "ifconfig wlan0 up", "iwpriv wlan0 mp_arx start"}},
        {2, false, {"iwpriv wlan0 mp_arx stop", "iwpriv wlan0 mp_pwrtrk tssi_off", "ifconfig wlan0 up", "iwpriv wlan0 mp_arx start"}},
    };
    ConnectPage(DeviceSetup{0, {0}, {}, "2T2R", 0, -1});
    Choose(kTestMode, 1);
    Click(kStart);
    ASSERT_EQ(g_bTesting, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "selection " << c.selection << (c.tracking ? ", tracking" : ""));
        page->m_thermalState = 1;
        page->m_pwrTrackTimer = c.tracking ? 1027 : -1;
        sim.ClearCommands();
        Choose(kThermal, c.selection);
        std::vector<std::string> lines;
        for (const std::string& line : sim.Commands())
            for (const char* kept : {"iwpriv wlan0 mp_pwrtrk", "iwpriv wlan0 mp_arx", "ifconfig", "iwpriv wlan0 mp_start",
                                     "iwpriv wlan0 mp_txpower"})
                if (line.rfind(kept, 0) == 0)
                    lines.push_back(kept == std::string("iwpriv wlan0 mp_txpower") ? kept : line);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(page->m_thermalState, -1);
        EXPECT_EQ(page->m_pwrTrackTimer, -1);
        EXPECT_EQ(g_bTesting, 1);
        EXPECT_EQ(page->m_testTimer, 1025);
        EXPECT_TRUE(page->m_timers.IsRunning(1025));
    }
    Click(kStop);
    // Without a running test nothing is stopped or started.
    sim.ClearCommands();
    Choose(kThermal, 2);
    EXPECT_EQ(Sent(), std::vector<std::string>{"iwpriv wlan0 mp_pwrtrk tssi_off"});
    EXPECT_EQ(g_bTesting, 0);
}

// "Apply Rx Gain" cleared: c50, e50, 1850 and 1a50 each read and written
// back as (value AND 0x80) OR 0x20, in that order; the first failure names
// its register and ends the sequence. Ticked, it applies the channel.
TEST_F(CalibPageTest, RxGainClearedRestoresTheFourRegisters)
{
    ConnectPage(DeviceSetup{0, {0}, {}, "2T2R", 0, -1});
    airbench::SetClock([&] { return seconds.fetch_add(1); });
    const std::vector<std::string> all = {
        "iwpriv wlan0 read_reg b,c50",  "iwpriv wlan0 write_reg b,c50,a0",  "iwpriv wlan0 read_reg b,e50",
        "iwpriv wlan0 write_reg b,e50,20", "iwpriv wlan0 read_reg b,1850", "iwpriv wlan0 write_reg b,1850,a0",
        "iwpriv wlan0 read_reg b,1a50", "iwpriv wlan0 write_reg b,1a50,a0"};
    // A read fails when its "flash read" gets no answer (the reply before it
    // is answered by hand, as the device would); a write fails only on the
    // link, here a reply longer than its buffer.
    const std::string c50Data = "data:wlan0     read_reg:165\a";
    struct Case {
        const char* box;
        std::function<void()> fault;
        size_t sent;
    };
    const Case cases[] = {
        {nullptr, [] {}, 8},
        {"Read reg 0xc50 failed!", [&] { sim.Silent("flash read", 1); }, 1},
        {"Read reg 0xe50 failed!",
         [&] {
             sim.Silent("flash read", 1);
             sim.Reply("flash read", c50Data, 1);
         },
         3},
        {"Write reg 0x1850 failed!", [&] { sim.Reply("iwpriv wlan0 write_reg b,1850*", std::string(5000, 'x')); }, 6},
    };
    page->Controls().button(1516)->setChecked(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box ? c.box : "all four");
        sim.ClearRules();
        SetRegister(0, "reg:c50", 0xA5);
        SetRegister(0, "reg:e50", 0x1F);
        SetRegister(0, "reg:1850", 0x80);
        SetRegister(0, "reg:1a50", 0xFF);
        c.fault();
        if (c.box)
            boxes.Expect(c.box, "Error", MsgIcon::Error);
        sim.ClearCommands();
        page->OnApplyRxGain();
        boxes.VerifyAllShown();
        std::vector<std::string> registers;
        for (const std::string& line : sim.Commands())
            if (line.find("_reg ") != std::string::npos)
                registers.push_back(line);
        EXPECT_EQ(registers, std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(c.sent)));
    }
    sim.ClearRules();
    sim.ClearCommands();
    page->Controls().button(1516)->setChecked(true);
    page->OnApplyRxGain();
    EXPECT_FALSE(Lines("iwpriv wlan0 mp_channel").empty());
    EXPECT_TRUE(Lines("iwpriv wlan0 read_reg").empty());
}

// "tssi on" sends the four PG thermals, then puts all four Power Index lists
// on entry 100 for the chips 15, 17 and 18, else on entry 64 where the list
// has one: the lists of the chips below 14 end at 63, and there the chosen
// index stays and is sent again (never -1).
TEST_F(CalibPageTest, TssiOnSendsTheThermalsAndSelectsThePowerIndexOfTheChip)
{
    ConnectPage(DeviceSetup{0, {8}, {}, "2T2R", 0, -1});
    const int ids[4] = {kPGThermalA, kPGThermalB, kPGThermalC, kPGThermalD};
    for (int p = 0; p < 4; ++p)
        page->edit(ids[p])->setText(QString::number(20 + p));
    struct Case {
        int chip;
        int entry;
        const char* power;
    };
    const Case cases[] = {
        {8, 30, "iwpriv wlan0 mp_txpower patha=30,pathb=30"},
        {17, 100, "iwpriv wlan0 mp_txpower patha=100,pathb=100"},
        {15, 100, "iwpriv wlan0 mp_txpower patha=100,pathb=100,pathc=100,pathd=100"},
        {14, 64, "iwpriv wlan0 mp_txpower patha=64,pathb=64,pathc=64,pathd=64"},
        {4, 30, "iwpriv wlan0 mp_txpower patha=30,pathb=30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        theApp.m_chipType[0] = c.chip;
        page->FillPowerIndexCombos();
        for (int id : {kPowerA, kPowerB, kPowerC, kPowerD})
            SetSelection(page->combo(id), 30);
        sim.ClearCommands();
        Choose(kThermal, 3);
        EXPECT_EQ(Lines("iwpriv wlan0 mp_pwrtrk"),
                  (std::vector<std::string>{"iwpriv wlan0 mp_pwrtrk tssi_on,ther=20", "iwpriv wlan0 mp_pwrtrk tssi_on,therb=21",
                                            "iwpriv wlan0 mp_pwrtrk tssi_on,therc=22",
                                            "iwpriv wlan0 mp_pwrtrk tssi_on,therd=23"}));
        for (int id : {kPowerA, kPowerB, kPowerC, kPowerD})
            EXPECT_EQ(Selected(id), c.entry) << id;
        // Power Index A and B handlers: the power goes out twice.
        EXPECT_EQ(Lines("iwpriv wlan0 mp_txpower"), (std::vector<std::string>{c.power, c.power}));
        EXPECT_EQ(page->m_thermalState, 1);
    }
}

// RSSI: paths D, C, B, A of a four-path chip (B, A of a two-path one), each
// value shown in its path's edit; the first failure names its path and ends.
TEST_F(CalibPageTest, RssiIsReadFromTheHighestPathDown)
{
    ConnectPage(DeviceSetup{19, {11}, {}, "4T4R", 0, 0});
    for (int path = 0; path < 4; ++path)
        sim.Reply(fmt::format("iwpriv wlan0 mp_rssi path={}", path), fmt::format("{} ", -40 - path));
    Click(1534);
    EXPECT_EQ(Lines("iwpriv wlan0 mp_rssi"),
              (std::vector<std::string>{"iwpriv wlan0 mp_rssi path=3", "iwpriv wlan0 mp_rssi path=2",
                                        "iwpriv wlan0 mp_rssi path=1", "iwpriv wlan0 mp_rssi path=0"}));
    EXPECT_EQ((std::vector<std::string>{Text(1530), Text(1531), Text(1532), Text(1533)}),
              (std::vector<std::string>{"-40", "-41", "-42", "-43"}));

    // Path B answers nothing a number can be read from: A is not asked.
    sim.Reply("iwpriv wlan0 mp_rssi path=1", "none");
    sim.ClearCommands();
    boxes.Expect("Query RSSI path B failed!", "Error", MsgIcon::Error);
    Click(1534);
    EXPECT_EQ(Lines("iwpriv wlan0 mp_rssi").size(), 3u);
}

// DPK: without driver support every button says so; a start counts paths
// A and B, and all four on chip 14 only; on and off send their switch.
TEST_F(CalibPageTest, DpkButtonsAskTheDriverFirst)
{
    ConnectPage(DeviceSetup{0, {0}, {}, "2T2R", 0, -1});
    sim.WithModel([](dutsim::Model& m) { dutsim::DefaultDpkResults(m.wlan[0]); });
    const auto pathOk = [&](char path, int ok) {
        sim.WithModel([&](dutsim::Model& m) {
            m.wlan[0].dpk[std::string("RF_DPK_DP_PATH_") + path + "_OK"] = {ok};
        });
    };
    const auto chip = [&](int type) { theApp.m_chipType[0] = type; };
    struct Case {
        const char* what;
        std::function<void()> setup;
        const char* box;
        MsgIcon icon;
    };
    const Case cases[] = {
        {"all paths calibrated", [] {}, "DPK calibration succeeded", MsgIcon::None},
        {"path D is not, two paths", [&] { pathOk('D', 0); }, "DPK calibration succeeded", MsgIcon::None},
        {"path D is not, chip 14", [&] { chip(14); }, "DPK calibration failed", MsgIcon::Error},
        {"path B is not", [&] {
             chip(0);
             pathOk('B', 0);
         },
         "DPK calibration failed", MsgIcon::Error},
        {"no driver support", [&] { sim.WithModel([](dutsim::Model& m) { m.wlan[0].dpk.clear(); }); },
         "Not support DPK", MsgIcon::Error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.setup();
        boxes.Expect(c.box, c.icon == MsgIcon::None ? "Airbench" : "Error", c.icon);
        Click(1069);
        boxes.VerifyAllShown();
    }
    EXPECT_TRUE(Lines("iwpriv wlan0 mp_dpk on").empty());
    boxes.Expect("Not support DPK", "Error", MsgIcon::Error);
    Click(1077);
    EXPECT_TRUE(Lines("iwpriv wlan0 mp_dpk on").empty());
    pathOk('A', 1);
    Click(1077);
    Click(1071);
    EXPECT_EQ(Lines("iwpriv wlan0 mp_dpk o"),
              (std::vector<std::string>{"iwpriv wlan0 mp_dpk on", "iwpriv wlan0 mp_dpk off"}));
}

}  // namespace general_page_calib_test

// The General page's calibration commands against the simulated device:
// PHY tables, power tracking, DE, LA mode and the Rx gain from flash.
#include "wifitest/airbench/general_page.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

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

}  // namespace general_page_calib_test

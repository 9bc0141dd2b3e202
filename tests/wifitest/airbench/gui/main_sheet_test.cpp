// The sheet as start-up builds it: its tabs and their guard, the handle it
// hands to the calibration pages, scrolling, and closing a connection when
// the program ends.
#include "wifitest/airbench/main_sheet.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QStyle>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <fstream>

#include <gtest/gtest.h>

#include "../table_text.h"
#include "airbench_gui_fixture.h"
#include "support/qt/screenshot.h"
#include "support/test_support.h"
#include "wifitest/airbench/base/controls.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbench/base/ui_clock.h"
#include "wifitest/airbench/calibration/flash_page_controls.h"
#include "wifitest/airbenchapi/test_hooks.h"
#include "wifitest/airbench/program_look.h"
#include "wifitest/airbench/startup.h"

using airbench::testing::AirbenchGuiTest;

namespace main_sheet_test {

using namespace general;

class MainSheetTest : public AirbenchGuiTest {
protected:
    // Start-up with the given settings file text, the sheet shown.
    std::unique_ptr<CMainSheet> Start(const std::string& ini)
    {
        const std::filesystem::path file = std::filesystem::path(dir.path()) / "Airbench.INI";
        std::ofstream(file) << ini;
        auto sheet = std::make_unique<CMainSheet>(QString(), nullptr, 0);
        ApplyStartupSettings(*sheet, ReadStartupSettings(file));
        sheet->OnInitDialog();
        sheet->show();
        return sheet;
    }
    // A user's click on a tab, and the events it posts.
    static void ClickTab(CMainSheet& sheet, int index)
    {
        QTabBar* bar = sheet.Tabs()->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    it::TempDir dir;
};

TEST_F(MainSheetTest, StartsUnconnectedOnGeneral)
{
    auto sheet = Start("[General]\nMode=2\nMaxFlashTxPower=80\n");
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("TNL46xx 3.6 - 2018/11/14"));
    QTabWidget* tabs = sheet->Tabs();
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->widget(0), &sheet->m_general);
    EXPECT_EQ(tabs->widget(1), &sheet->m_flash);
    EXPECT_EQ(tabs->widget(2), &sheet->m_flashAC);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Gernrral"));
    EXPECT_EQ(tabs->currentIndex(), 0);
    // Built with the sheet, never shown.
    EXPECT_EQ(tabs->indexOf(&sheet->m_register), -1);
    EXPECT_EQ(tabs->indexOf(&sheet->m_bluetooth), -1);
    EXPECT_FALSE(sheet->m_register.isVisible());
    EXPECT_EQ(sheet->m_flash.DialogId(), 130);
    EXPECT_EQ(sheet->m_flashAC.DialogId(), 137);
    EXPECT_EQ(sheet->m_general.m_mode, 2);
    EXPECT_EQ(sheet->m_flash.m_nMaxFlashTxPower, 80);
    EXPECT_EQ(sheet->m_flash.GeneralState(), &sheet->m_general);
    EXPECT_EQ(sheet->ExitButton()->text(), QStringLiteral("E&xit"));
    EXPECT_FALSE(sheet->windowIcon().isNull());

    CGeneralPage& page = sheet->m_general;
    EXPECT_EQ(page.combo(kICType)->count(), 31);
    EXPECT_EQ(page.combo(kTestMode)->count(), 6);
    EXPECT_EQ(page.edit(kPacketCount)->text(), QStringLiteral("1000"));
    EXPECT_EQ(page.edit(kPacketLength)->text(), QStringLiteral("1000"));
    EXPECT_EQ(page.GetCurChipType(), -1);
    EXPECT_FALSE(it::gui::SaveScreenshot(*sheet, "airbench_sheet_unconnected").empty());

    // Any tab before Open: one box, and General again.
    boxes.Expect("Please open connection first!", "Error", MsgIcon::Error);
    ClickTab(*sheet, 1);
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(boxes.Shown().size(), 1u);
    boxes.Expect("Please open connection first!", "Error", MsgIcon::Error);
    ClickTab(*sheet, 2);
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(boxes.Shown().size(), 2u);
    EXPECT_EQ(sheet->m_flash.m_hDUT, nullptr);
    EXPECT_FALSE(sheet->m_flash.Initialised());  // a refused tab sets up nothing
}

TEST_F(MainSheetTest, HandsTheConnectionToTheCalibrationPages)
{
    auto sheet = Start("");
    EXPECT_EQ(sheet->m_general.m_mode, 1);
    DUTContext* h = Connect();
    sim.WithModel([](dutsim::Model& m) {
        m.flash["HW_WLAN0_11N_TRSWPAPE_C9"] = "1";
        m.flash["HW_WLAN0_11N_TRSWPAPE_CC"] = "2";
    });
    EXPECT_FALSE(sheet->m_flash.Initialised());
    ClickTab(*sheet, 1);
    EXPECT_EQ(sheet->Tabs()->currentIndex(), 1);
    EXPECT_EQ(sheet->m_flash.m_hDUT, h);
    // The page set itself up on its first showing, with the handle in place.
    EXPECT_TRUE(sheet->m_flash.Initialised());
    EXPECT_EQ(sheet->m_flash.m_nEfuseTypeSupport, 1);
    EXPECT_EQ(sheet->m_flashAC.m_hDUT, h);
    EXPECT_EQ(sheet->m_register.m_hDUT, h);

    // While a test runs the 11n page is refused, the 11ac page is not.
    ClickTab(*sheet, 0);
    g_bTesting = 1;
    boxes.Expect("Please stop testing first!", "Error", MsgIcon::Error);
    ClickTab(*sheet, 1);
    EXPECT_EQ(sheet->Tabs()->currentIndex(), 0);
    // The 11ac page sets itself up when first shown: this device has no
    // 11ac interface.
    boxes.Expect("NOT Support AC Type!!", "Airbench", MsgIcon::None);
    ClickTab(*sheet, 2);
    EXPECT_EQ(sheet->Tabs()->currentIndex(), 2);
    EXPECT_TRUE(sheet->m_flashAC.Initialised());
    EXPECT_EQ(boxes.Shown().size(), 2u);
    g_bTesting = 0;
}

// The way a user gets there: Open on the General page, then the Flash tab
// and its Read show what the device keeps in flash.
TEST_F(MainSheetTest, OpenThenTheFlashTabReadsTheDevicesFlash)
{
    // The library's pauses and the page's waits take no time here.
    airbench::SetSleep([](int) {});
    uiclock::SetClock(nullptr, [](int) {});
    auto sheet = Start("");
    sim.WithModel([](dutsim::Model& m) {
        m.wlan[0].mibRf["chipVersion"] = "TNL4643D";
        m.wlan[0].mibRf["MIMO_TR_hw_support"] = "2T2R";
        m.wlan[0].mibRf["rfe_type"] = "2";
        m.flash["HW_WLAN0_11N_TRSWPAPE_C9"] = "1";
        m.flash["HW_WLAN0_11N_TRSWPAPE_CC"] = "2";
        m.flash["HW_WLAN0_11N_THER"] = "28";
        m.flash["HW_WLAN0_WLAN_ADDR"] = "001122334455";
        m.flash["HW_WLAN0_WLAN_ADDR1"] = "001122334456";
        m.flash["HW_WLAN0_REG_DOMAIN"] = "3";
        m.flash["HW_NIC1_ADDR"] = "00aabbccdd01";
        m.flash["HW_NIC0_ADDR"] = "00aabbccdd02";
        m.flash["HW_WLAN0_11N_XCAP"] = "75";
        using airbench::testing::Table;
        for (const char* key : {"TX_POWER_CCK_A", "TX_POWER_CCK_B", "TX_POWER_HT40_1S_A", "TX_POWER_HT40_1S_B"})
            m.flash[std::string("HW_WLAN0_") + key] = Table(14, "1e");
        for (const char* key : {"TX_POWER_DIFF_HT40_2S", "TX_POWER_DIFF_HT20", "TX_POWER_DIFF_OFDM"})
            m.flash[std::string("HW_WLAN0_") + key] = Table(14, "00");
        for (const char* key : {"TX_POWER_5G_HT40_1S_A", "TX_POWER_5G_HT40_1S_B"})
            m.flash[std::string("HW_WLAN0_") + key] = Table(180, "0d");
        for (const char* key : {"TX_POWER_DIFF_5G_HT40_2S", "TX_POWER_DIFF_5G_HT20", "TX_POWER_DIFF_5G_OFDM"})
            m.flash[std::string("HW_WLAN0_") + key] = Table(180, "00");
    });
    // The settings file chose no efuse type.
    boxes.Expect("Efuse Type not Chosen. Using Default.", "", MsgIcon::None);
    sheet->m_general.edit(kIpAddress)->setText(QString::fromStdString(sim.Address()));
    SetSelection(sheet->m_general.combo(kICType), 1);
    QTest::mouseClick(sheet->m_general.Controls().button(kOpen), Qt::LeftButton);
    DUTContext* h = g_hDUT.load();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(sheet->m_general.Controls().button(kOpen)->text(), "&Close");

    ClickTab(*sheet, 1);
    ASSERT_EQ(sheet->Tabs()->currentIndex(), 1);
    EXPECT_EQ(sheet->m_flash.m_hDUT, h);
    EXPECT_TRUE(sheet->m_flash.Initialised());
    QTest::mouseClick(sheet->m_flash.button(flash11n::kRead), Qt::LeftButton);
    EXPECT_EQ(sheet->m_flash.edit(flash11n::kThermalA)->text(), "28");
    EXPECT_EQ(sheet->m_flash.edit(flash11n::kMACAddr)->text(), "001122334455");
    EXPECT_EQ(sheet->m_flash.edit(flash11n::kC9)->text(), "1");

    QTest::mouseClick(sheet->m_general.Controls().button(kOpen), Qt::LeftButton);
    EXPECT_EQ(g_hDUT.load(), nullptr);
    sheet.reset();
    uiclock::SetClock(nullptr, nullptr);
    airbench::ResetHooks();
}

TEST_F(MainSheetTest, ExitWhileConnectedLeavesTestModeAndRestartsTheInterface)
{
    auto sheet = Start("");
    Connect();
    sim.ClearCommands();
    QTest::mouseClick(sheet->ExitButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_EQ(sim.Commands(),
              (std::vector<std::string>{"iwpriv wlan0 mp_stop", "ifconfig wlan0 down", "ifconfig wlan0 up"}));
    EXPECT_EQ(g_hDUT.load(), nullptr);
    sheet.reset();
    EXPECT_EQ(sim.Commands().size(), 3u);  // nothing more when the sheet goes
}

TEST_F(MainSheetTest, ConnectionFreedWithoutMoreLinesWhenTheDeviceRefusesToStop)
{
    auto sheet = Start("");
    Connect();
    sim.Reply("iwpriv wlan0 mp_stop", "busy", 1);
    sheet->reject();
    // Dropped and freed (the sanitiser build's leak check sees one that stays).
    EXPECT_EQ(g_hDUT.load(), nullptr);
    EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"iwpriv wlan0 mp_stop"}));
}

TEST_F(MainSheetTest, ScrollsItsContents)
{
    auto sheet = Start("");
    const QPoint start = sheet->Tabs()->pos();
    sheet->OnVScroll(SB_LINEUP, 0);  // at the minimum: nothing moves
    EXPECT_EQ(sheet->Tabs()->pos(), start);
    EXPECT_EQ(sheet->VScroll().Position(), 0);
    sheet->OnVScroll(SB_LINEDOWN, 0);
    EXPECT_EQ(sheet->Tabs()->pos(), start + QPoint(0, -1));
    sheet->OnHScroll(SB_PAGERIGHT, 0);
    EXPECT_EQ(sheet->Tabs()->pos(), start + QPoint(-50, -1));
    sheet->OnHScroll(SB_LEFT, 0);
    EXPECT_EQ(sheet->Tabs()->pos(), start + QPoint(0, -1));
}

TEST_F(MainSheetTest, TheProgramLooksTheSameOnEveryDesktop)
{
    SetProgramLook();
    EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    QLabel icon;
    icon.setPixmap(AirbenchIcon().pixmap(64, 64));
    icon.resize(64, 64);
    EXPECT_FALSE(it::gui::SaveScreenshot(icon, "airbench_icon").empty());
}

}  // namespace main_sheet_test

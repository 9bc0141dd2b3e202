// Test execution on the General page against the simulated device: the
// packet worker, the receive timer, the stop of each mode and aggregation.
#include "wifitest/airbench/general_page.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "airbench_gui_fixture.h"
#include "support/qt/screenshot.h"
#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbench/base/ui_clock.h"
#include "wifitest/airbench/pmac_settings.h"
#include "wifitest/airbenchapi/test_hooks.h"

using airbench::testing::DeviceSetup;

namespace general_page_testrun_test {

using namespace general;

// Runs tests on the page with real worker threads but shortened waits. The test state lives in
// globals that outlast a page, so it is cleared before and after each test.
class TestRunPageTest : public airbench::testing::GeneralPageFixture {
protected:
    void SetUp() override
    {
        GeneralPageFixture::SetUp();
        airbench::SetSleep([](int) {});
        // Each wait of the page lasts 1 ms whatever was asked for. It is not zero, so a polling
        // loop still gives way to other threads.
        uiclock::SetClock(nullptr, [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
        g_testSel = 0;
        g_pmacPacketCount = 0;
        // A register text left from an earlier test would be kept in place of the new one, since
        // the saved flag blocks a second save.
        g_strReg455.clear();
        g_bReg455Saved = 0;
    }
    void TearDown() override
    {
        // The page goes first, while the short waits are still installed and the globals it uses
        // are untouched. The base class cleans up last.
        page.reset();
        airbench::ResetHooks();
        uiclock::SetClock(nullptr, nullptr);
        g_testSel = 0;
        g_strReg455.clear();
        g_bReg455Saved = 0;
        GeneralPageFixture::TearDown();
    }
    // Counts by prefix, so "iwpriv wlan0 mp_ctx " also matches the stop command. The cast lets the
    // result be compared with plain int literals.
    int Count(const std::string& prefix) const { return static_cast<int>(Lines(prefix).size()); }
};

TEST_F(TestRunPageTest, InfiniteTransmissionRunsUntilStop)
{
    ConnectPage(DeviceSetup{0, {0}, {}, "2T2R", 0, -1});
    Click(kInfiniteTx);
    Click(kStart);
    // As the prefix also covers "mp_ctx stop", a count of 1 means one start and no stop so far.
    ASSERT_EQ(Count("iwpriv wlan0 mp_ctx "), 1);
    EXPECT_EQ(Lines("iwpriv wlan0 mp_ctx ")[0], "iwpriv wlan0 mp_ctx len=1000,background,pkt");
    // The Infinite choice puts -1 in the page's count but leaves the global count at 0. A typed -1
    // reaches the global as -1, as the next test shows.
    EXPECT_EQ(page->m_nPacketCount, -1);
    EXPECT_EQ(g_pmacPacketCount, 0);
    // Far past any count: the worker goes on counting and stops nothing.
    ASSERT_TRUE(Until([&] { return Text(1014).size() >= 4; })) << Text(1014);
    EXPECT_EQ(Count("iwpriv wlan0 mp_ctx stop"), 0);
    EXPECT_TRUE(page->m_hThrdPacketTx.Running());
    EXPECT_TRUE(Enabled(kStop));
    EXPECT_FALSE(Enabled(kStart));
    page->resize(page->sizeHint());
    EXPECT_FALSE(it::gui::SaveScreenshot(*page, "airbench_general_tx_running").empty());
    Click(kStop);
    EXPECT_EQ(Count("iwpriv wlan0 mp_ctx stop"), 1);
    // Stop sends its command at once, but the worker ends on its own thread a little later, so its
    // end and the re-enabled Start button are waited for.
    ASSERT_TRUE(Until([&] { return !page->m_hThrdPacketTx.Running(); }));
    EXPECT_TRUE(Until([&] { return Enabled(kStart); }));
    EXPECT_EQ(g_bTesting, 0);
    EXPECT_EQ(page->m_nPacketCount, 1000);
}

TEST_F(TestRunPageTest, TypedMinusOneIsPassedOnAndNeverReachedWithOneMac)
{
    ConnectPage(DeviceSetup{0, {0}, {}, "2T2R", 0, -1});
    Type(kPacketCount, "-1");
    Click(kStart);
    EXPECT_EQ(Lines("iwpriv wlan0 mp_ctx ").at(0), "iwpriv wlan0 mp_ctx len=1000,background,pkt");
    EXPECT_EQ(g_pmacPacketCount, -1);
    // Three digits mean the worker has counted at least 100 packets without taking -1 as reached.
    ASSERT_TRUE(Until([&] { return Text(1014).size() >= 3; })) << Text(1014);
    EXPECT_EQ(Count("iwpriv wlan0 mp_ctx stop"), 0);
    Click(kStop);
    ASSERT_TRUE(Until([&] { return !page->m_hThrdPacketTx.Running(); }));
}

// With two MACs the same -1 counts as reached on the first comparison, so one query is followed by
// one stop and no click is needed.
TEST_F(TestRunPageTest, TypedMinusOneStopsAtTheFirstPollWithTwoMacs)
{
    ConnectPage(DeviceSetup{6, {3, 3}, {}, "2T2R", 0, -1});
    Type(kPacketCount, "-1");
    Click(kStart);
    // Waits for both conditions, as the button may be enabled at another moment than the thread
    // ends.
    ASSERT_TRUE(Until([&] { return !page->m_hThrdPacketTx.Running() && Enabled(kStart); }));
    EXPECT_EQ(Count("iwpriv wlan0 mp_query"), 1);
    EXPECT_EQ(Count("iwpriv wlan0 mp_ctx stop"), 1);
    EXPECT_EQ(theApp.m_devTest[0], -1);
    EXPECT_EQ(g_bTesting, 0);
}

TEST_F(TestRunPageTest, ReceptionForEmiHasNoTimerAndShowsTheCountersAtStop)
{
    ConnectPage(DeviceSetup{0, {0}, {}, "2T2R", 0, -1});
    Choose(kTestMode, 5);
    Click(kStart);
    EXPECT_EQ(Count("iwpriv wlan0 mp_arx start"), 1);
    // -1 means no timer is running. Nothing polls the counters during this test, so their fields
    // stay empty until Stop.
    EXPECT_EQ(page->m_testTimer, -1);
    EXPECT_EQ(g_bTesting, 1);
    EXPECT_EQ(Text(1015), "");
    Click(kStop);
    EXPECT_EQ(Count("iwpriv wlan0 mp_arx stop"), 1);
    // One query after the stop, its counts shown.
    EXPECT_EQ(Text(1015), "0");
    EXPECT_EQ(Text(1016), "0");
    EXPECT_EQ(g_bTesting, 0);
}

// g_bTesting and the timer are shared by both devices. Stopping one device sets its own state to
// -1, and the shared ones end when no device is testing any more.
TEST_F(TestRunPageTest, ReceiveStopOnOneDeviceKeepsTheOtherTesting)
{
    ConnectPage(DeviceSetup{6, {3, 3}, {}, "2T2R", 0, -1});
    Choose(kTestMode, 1);
    Click(kStart);
    ASSERT_EQ(page->m_testTimer, 1025);
    // Device 1 receives as well.
    page->SetDevTestState(1, 1);
    Click(kStop);
    EXPECT_EQ(g_bTesting, 1);
    EXPECT_EQ(page->m_testTimer, 1025);
    EXPECT_TRUE(page->m_timers.IsRunning(1025));
    EXPECT_EQ(page->m_devSetting[0].test, -1);
    // Device 1 ends too: the selection is device 0's, so its stop is what
    // the user does on device 1 after switching to it.
    page->SetDevTestState(1, -1);
    page->OnStop();
    EXPECT_EQ(g_bTesting, 0);
    EXPECT_EQ(page->m_testTimer, -1);
}

TEST_F(TestRunPageTest, FailedStartsAndStopsKeepTheirState)
{
    ConnectPage(DeviceSetup{0, {0}, {}, "2T2R", 0, -1});
    // A plain "ok" is not the answer the start expects, so it counts as a failure. The reply is
    // used once, and later commands get the simulator's normal answer.
    sim.Reply("iwpriv wlan0 mp_ctx *", "ok", 1);
    boxes.Expect("Start Packets TX failed!", "Error", MsgIcon::Error);
    Click(kStart);
    EXPECT_EQ(g_bTesting, 0);
    EXPECT_FALSE(page->m_hThrdPacketTx.Running());
    EXPECT_FALSE(Enabled(kThermal));  // left disabled until a test ends, as before
    // A failing counter reset does not stop the start.
    sim.Reply("iwpriv wlan0 mp_reset_stats", "ok", 1);
    boxes.Expect("Reset counter failed!", "Error", MsgIcon::Error);
    Choose(kTestMode, 3);
    Click(kStart);
    EXPECT_EQ(g_bTesting, 1);
    EXPECT_EQ(page->m_testTimer, 1025);
    // A failed stop leaves the test marked as running, so the user can press Stop again. The
    // second click succeeds because the altered reply is used up.
    sim.Reply("iwpriv wlan0 mp_ctx stop", "ok", 1);
    boxes.Expect("Stop TX Test failed!", "Error", MsgIcon::Error);
    Click(kStop);
    EXPECT_EQ(g_bTesting, 1);
    Click(kStop);
    EXPECT_EQ(g_bTesting, 0);
    EXPECT_EQ(page->m_testTimer, -1);
}

TEST_F(TestRunPageTest, AggregationKeepsRegister455OnceAndRestoresIt)
{
    ConnectPage(DeviceSetup{11, {8}, {}, "2T2R", 0, -1});
    // Switching aggregation on sets the low byte to 7f and keeps the rest: 0x1200 is written back
    // as 0x127f.
    SetRegister(0, "reg:455", 0x1200);
    SetSelection(page->combo(kAggEn), 1);
    Choose(kTestMode, 3);
    Click(kStart);
    EXPECT_EQ(g_bReg455Saved, 1);
    const std::string saved = g_strReg455;
    EXPECT_FALSE(saved.empty());
    ASSERT_EQ(Lines("iwpriv wlan0 write_reg").size(), 1u);
    EXPECT_NE(Lines("iwpriv wlan0 write_reg")[0].find("127f"), std::string::npos) << Lines("iwpriv wlan0 write_reg")[0];
    Click(kStop);
    // A second start reads again but keeps the first text.
    SetRegister(0, "reg:455", 0x0);
    Click(kStart);
    EXPECT_EQ(g_strReg455, saved);
    Click(kStop);
    // Drops the writes of the earlier starts, so the one write counted below belongs to the start
    // with aggregation off, which puts the kept text back.
    sim.ClearCommands();
    SetSelection(page->combo(kAggEn), 0);
    Click(kStart);
    const auto writes = Lines("iwpriv wlan0 write_reg");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_NE(writes[0].find(saved), std::string::npos) << writes[0];
    Click(kStop);
    // A kept text that is no register value is not sent back.
    sim.ClearCommands();
    // The kept text is checked before it goes into a command. When it fails the check nothing is
    // written and the start is given up, so g_bTesting stays 0.
    g_strReg455 = "0;reboot";
    boxes.Expect("Write register failed!", "Error", MsgIcon::Error);
    Click(kStart);
    EXPECT_TRUE(Lines("iwpriv wlan0 write_reg").empty());
    EXPECT_EQ(g_bTesting, 0);
}

// This mode uses timer 1028 and its own test thread. The tick compares the count shown in field
// 1014 with the requested one: 99 of 100 goes on, 100 ends the test.
TEST_F(TestRunPageTest, HardwareTransmissionEndsOnTheTimerTick)
{
    ConnectPage(DeviceSetup{11, {8}, {}, "2T2R", 0, -1});

    page->Controls().button(kHardwareTx)->setChecked(true);
    Type(kPacketCount, "100");
    Click(kStart);
    EXPECT_EQ(page->m_testTimer, 1028);
    EXPECT_TRUE(page->m_hTestThread.Running());
    page->edit(1014)->setText(QStringLiteral("99"));
    page->OnTimer(1028);
    EXPECT_EQ(g_bTesting, 1);
    page->edit(1014)->setText(QStringLiteral("100"));
    page->OnTimer(1028);
    EXPECT_EQ(g_bTesting, 0);
    EXPECT_EQ(page->m_testTimer, -1);
    // The tick has ended the test, but nothing above waits for the thread, so the workers are
    // stopped before the page is destroyed.
    page->StopWorkers();
}

}  // namespace general_page_testrun_test

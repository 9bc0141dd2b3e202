// The General page's hardware (PMAC) transmission against the simulated
// device: its controls, the records sent at start and stop, the counting
// worker started by the page, the packet-length cap and the counters' reset.
#include "wifitest/airbench/general_page.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "airbench_gui_fixture.h"
#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbench/base/ui_clock.h"
#include "wifitest/airbench/pmac_settings.h"

using airbench::testing::DeviceSetup;

namespace general_page_pmac_test {

using namespace general;

// Gives each test the same starting globals, since these outlive the page and would carry flags or
// lengths from one test into the next. A test then connects the page to a simulated device, works
// its controls or calls it directly, and compares the logged commands, the edits and the globals.
// RecordOf turns a logged record line into numbers that can be checked by position.
class PMacPageTest : public airbench::testing::GeneralPageFixture {
protected:
    void SetUp() override
    {
        GeneralPageFixture::SetUp();
        g_pmacFlags = 0;
        g_pmacPacketCount = 0;
        g_pmacPacketLength = 1000;
        g_testSel = 0;
    }
    void TearDown() override
    {
        // The page goes first, while the clock hooks a test installed are still in place; then
        // both hooks are cleared.
        page.reset();
        uiclock::SetClock(nullptr, nullptr);
        g_testSel = 0;
        GeneralPageFixture::TearDown();
    }
    // The 56 record bytes of a "mp_pmac_ctx" line (the line ends in ",204").
    static std::vector<int> RecordOf(const std::string& line)
    {
        const std::string prefix = "iwpriv wlan0 mp_pmac_ctx ";
        // rfind from position 0 can match only at the start, so this is a prefix test. A failed
        // EXPECT does not end the helper: the parsing goes on.
        EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
        std::vector<int> bytes;
        std::istringstream in(line.substr(prefix.size()));
        std::string number;
        while (std::getline(in, number, ','))
            bytes.push_back(std::stoi(number));
        EXPECT_EQ(bytes.size(), 57u);
        EXPECT_EQ(bytes.back(), 204);
        bytes.pop_back();
        return bytes;
    }
};

TEST_F(PMacPageTest, StartAndStopRecords)
{
    ConnectPage(DeviceSetup{26, {16}, {}, "2T2R", 0, 0});  // a 5351C, 5 GHz
    const int rate150 = page->combo(kRate)->findData(150);  // "NSS1 MCS6" from 144
    ASSERT_GE(rate150, 0);
    Choose(kRate, rate150);
    EXPECT_EQ(g_pmacRate, 150);
    g_pmacPacketCount = 100;
    page->edit(1014)->setText(QStringLiteral("77"));
    sim.ClearCommands();

    page->StartTesting_PMacPacketTx(1);
    // The counters are reset first (this chip also has MAC/PHY counters).
    EXPECT_EQ(Lines("ifconfig wlan0 up").size() + Lines("iwpriv wlan0 mp_reset").size(), 4u);
    EXPECT_EQ(Text(1014), "");
    const std::vector<std::string> starts = Lines("iwpriv wlan0 mp_pmac_ctx");
    ASSERT_EQ(starts.size(), 1u);
    // The record is the last command, so the resets cannot wipe counts of the new run.
    EXPECT_EQ(sim.Commands().back(), starts[0]);
    const std::vector<int> start = RecordOf(starts[0]);
    EXPECT_EQ(start[0], 0x11);  // on, mode 0 (packets), one stream
    EXPECT_EQ(start[1], 166);   // VHT 1S MCS6 in the record's numbering
    sim.ClearCommands();

    page->StartTesting_PMacPacketTx(0);
    const std::vector<std::string> stops = Lines("iwpriv wlan0 mp_pmac_ctx");
    ASSERT_EQ(sim.Commands(), stops);  // no reset at the stop
    const std::vector<int> stop = RecordOf(stops[0]);
    // 0x11 with its lowest bit, the on bit, cleared; the stream count in the upper digit stays.
    EXPECT_EQ(stop[0], 0x10);
    EXPECT_EQ(stop[1], 166);

    sim.Reply("iwpriv wlan0 mp_pmac_ctx*", "ok", 1);
    boxes.Expect("Set PMAC Packet Tx  FAIL", "Airbench", MsgIcon::None);
    page->StartTesting_PMacPacketTx(0);
}

TEST_F(PMacPageTest, ConfigurationControls)
{
    ConnectPage(DeviceSetup{16, {8}, {}, "2T2R", 0, 0});
    for (int id : {1478, 1479, kPattern, kPeriod})
        EXPECT_FALSE(Enabled(id)) << id;
    Click(kHardwareTx);
    for (int id : {1478, 1479, kPattern, kPeriod})
        EXPECT_TRUE(Enabled(id)) << id;
    // Each control owns one bit: 1478 is 4, 1479 is 2 and item 1 of kGI is 1. So the flags run 4,
    // 6, 7, and taking back 1478 and kGI leaves 2.
    Click(1478);
    EXPECT_EQ(g_pmacFlags, 4);
    Click(1479);
    EXPECT_EQ(g_pmacFlags, 6);
    Choose(kGI, 1);
    EXPECT_EQ(g_pmacFlags, 7);
    Click(1478);
    Choose(kGI, 0);
    EXPECT_EQ(g_pmacFlags, 2);
    // Item 10 is the hex digit A twice: 10 * 0x11 = 170 = 0xAA.
    Choose(kPattern, 10);
    EXPECT_EQ(g_pmacPattern, 0xAA);
    EXPECT_EQ(page->combo(kPattern)->itemText(10), QStringLiteral("0xAA"));
    Choose(kBandwidth, 1);
    EXPECT_EQ(g_pmacBandwidth, 1);
    Click(kHardwareTx);
    EXPECT_FALSE(Enabled(kPattern));
}

TEST_F(PMacPageTest, PacketLengthCapOnlyWithoutHardwareTx)
{
    ConnectPage(DeviceSetup{16, {8}, {}, "2T2R", 0, 0});
    // The text being typed does not count, the stored length does.
    page->edit(kPacketLength)->setText(QStringLiteral("2000"));
    EXPECT_TRUE(page->UpdateData(true));
    EXPECT_EQ(page->m_nPacketLength, 2000);
    boxes.Expect("Maximum of packet length is 1500!", "Error", MsgIcon::Error);
    // The 2000 stored by UpdateData is over 1500, so this edit raises the box and puts both text
    // and member back to 1500. The typed 20001 does not reach the member.
    page->edit(kPacketLength)->setText(QStringLiteral("20001"));
    EXPECT_EQ(Text(kPacketLength), "1500");
    EXPECT_EQ(page->m_nPacketLength, 1500);

    Click(kHardwareTx);
    page->edit(kPacketLength)->setText(QStringLiteral("4000"));
    EXPECT_TRUE(page->UpdateData(true));
    // Typed but not taken over by UpdateData, so the member keeps 4000. With hardware transmission
    // on, no box is expected.
    page->edit(kPacketLength)->setText(QStringLiteral("4001"));
    EXPECT_EQ(page->m_nPacketLength, 4000);
    EXPECT_EQ(Text(kPacketLength), "4001");
}

TEST_F(PMacPageTest, CounterStartedByThePageShowsInItsEdit)
{
    // The hook ignores the requested wait and sleeps 1 ms, so waiting costs little time yet still
    // yields.
    uiclock::SetClock(nullptr, [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    ConnectPage(DeviceSetup{16, {7}, {}, "2T2R", 0, 0});
    // One register holds two counts: the upper half 0x00A1 is 161, shown for rate 108, and the
    // lower half 0x0032 is 50, shown for rate 2. The number thus tells which half was used.
    sim.WithModel([](dutsim::Model& m) { m.wlan[0].registers["reg:f50"] = 0x00A10032; });
    g_pmacRate = 108;
    // Has to be 0 before the start; StopWorkers leaves it at 1, as the end of this test checks.
    g_bStopThreads = 0;
    page->StartPMacTxCount();
    EXPECT_TRUE(page->m_hTestThread.Running());
    // The edit belongs to the GUI thread, so its events must be run here for the worker's count to
    // appear. The loop gives up after 10000 turns of at least 1 ms.
    for (int i = 0; i < 10000 && Text(1014) != "161"; ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(Text(1014), "161");
    // A new start replaces the running counter (its rate may have changed).
    g_pmacRate = 2;
    page->StartPMacTxCount();
    for (int i = 0; i < 10000 && Text(1014) != "50"; ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(Text(1014), "50");
    page->StopWorkers();
    EXPECT_FALSE(page->m_hTestThread.Running());
    EXPECT_EQ(g_bStopThreads, 1);
}

TEST_F(PMacPageTest, ResetClearsTheCountersOrReportsTheFailure)
{
    ConnectPage(DeviceSetup{16, {8}, {}, "2T2R", 0, 0});
    for (int id : {1014, 1046, 1022, 1051})
        page->edit(id)->setText(QStringLiteral("9"));
    Click(kReset);
    EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"ifconfig wlan0 up", "iwpriv wlan0 mp_reset_stats",
                                                        "iwpriv wlan0 mp_reset_rx", "iwpriv wlan0 mp_reset_rx"}));
    for (int id : {1014, 1046, 1022, 1051})
        EXPECT_EQ(Text(id), "") << id;

    for (int id : {1014, 1022})
        page->edit(id)->setText(QStringLiteral("9"));
    // Two steps of the reset are made to fail, and two boxes are expected. 1014 keeps its 9, while
    // 1022 is emptied in spite of the failure.
    sim.Reply("ifconfig wlan0 up", "ok", 1);
    sim.Reply("iwpriv wlan0 mp_reset_rx", "ok", 1);
    boxes.Expect("Reset counter failed!", "Error", MsgIcon::Error);
    boxes.Expect("Reset counter failed!", "Error", MsgIcon::Error);
    Click(kReset);
    EXPECT_EQ(Text(1014), "9");
    EXPECT_EQ(Text(1022), "");
}

}  // namespace general_page_pmac_test

// The General page's register monitor and PMAC counter against the simulated
// device, with a plain sink in place of the page and the page clock replaced
// (no Qt on the workers' side, so the tests also run under ThreadSanitizer).
#include "wifitest/airbench/general_workers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/dut/dut_sim.h"
#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbench/base/ui_clock.h"
#include "wifitest/airbench/general_setup.h"
#include "wifitest/airbench/pmac_settings.h"

using namespace general;
using airbench::WorkerThread;

namespace general_workers_test {

// The page as the workers see it: two mirrors the test sets, and every text
// a worker sets, in order.
class SinkPage : public airbench::WorkerPage {
public:
    bool Checked(int id) const override
    {
        std::lock_guard lock(m_mutex);
        return id == kEnableMonitor && m_monitor;
    }
    std::string Text(int id) const override
    {
        std::lock_guard lock(m_mutex);
        return id == kMonOffset ? m_offset : std::string();
    }
    void SetText(int id, const std::string& text) override
    {
        std::lock_guard lock(m_mutex);
        m_texts.emplace_back(id, text);
        m_changed.notify_all();
    }
    void Enable(int id, bool on) override
    {
        std::lock_guard lock(m_mutex);
        m_enables.emplace_back(id, on);
    }
    std::vector<std::pair<int, bool>> Enables() const
    {
        std::lock_guard lock(m_mutex);
        return m_enables;
    }

    void SetMonitor(bool on, const std::string& offset = "c58")
    {
        std::lock_guard lock(m_mutex);
        m_monitor = on;
        m_offset = offset;
    }
    std::vector<std::pair<int, std::string>> Texts() const
    {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }
    // Waits (at most 10 s of real time) until `count` texts were set.
    bool WaitForTexts(size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_texts.size() >= count; });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_monitor = false;
    std::string m_offset;
    std::vector<std::pair<int, std::string>> m_texts;
    std::vector<std::pair<int, bool>> m_enables;
};

class WorkersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pauses are counted, not slept: a short real yield lets the
        // test's own thread run between passes.
        uiclock::SetClock(nullptr, [this](int ms) {
            {
                std::lock_guard lock(m_mutex);
                m_pauses.push_back(ms);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        });
        g_hDUT = OpenDUT(sim.Address().c_str());
        ASSERT_NE(g_hDUT.load(), nullptr);
        theApp.m_curDev = 0;
        g_bStopThreads = 1;
        g_pmacPacketCount = 0;
    }
    void TearDown() override
    {
        worker.Stop();
        CloseDUT(g_hDUT.exchange(nullptr), 0);
        uiclock::SetClock(nullptr, nullptr);
        theApp.ResetWlanTables();
        theApp.m_curDev = 0;
        theApp.m_monType = 0;
        theApp.m_monPath = 0;
        g_bStopThreads = 1;
        g_pmacPacketCount = 0;
        g_bTesting = 0;
        theApp.m_macPhyMode = 0;
        for (auto& t : theApp.m_devTest)
            t = -1;
    }
    std::vector<int> Pauses()
    {
        std::lock_guard lock(m_mutex);
        return m_pauses;
    }
    size_t Lines(const std::string& line) const
    {
        size_t n = 0;
        for (const std::string& c : sim.Commands())
            n += c == line ? 1 : 0;
        return n;
    }
    void SetRegister(int wlan, const std::string& key, uint32_t value)
    {
        sim.WithModel([&](dutsim::Model& m) { m.wlan[static_cast<size_t>(wlan)].registers[key] = value; });
    }
    // Waits (at most 10 s of real time) until the worker has ended by itself.
    bool WaitForEnd()
    {
        for (int i = 0; i < 10000 && worker.Running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return !worker.Running();
    }

    dutsim::DutSim sim;
    SinkPage page;
    WorkerThread worker;
    std::mutex m_mutex;
    std::vector<int> m_pauses;
};

TEST_F(WorkersTest, MonitorShowsTheRegisterEveryPauseAndEndsWithinOneReadOfUnticking)
{
    // RF path 2 of the second device, whose index is also its interface number.
    theApp.m_curDev = 1;
    theApp.m_monType = 1;
    theApp.m_monPath = 2;
    SetRegister(1, "rf2:c58", 0x1a);
    page.SetMonitor(true, "c58");
    ASSERT_TRUE(worker.Start([this](WorkerThread& self) { ThrdReadReg(page, self); }));
    ASSERT_TRUE(page.WaitForTexts(3));
    // A running monitor is left alone.
    EXPECT_FALSE(worker.Start([](WorkerThread&) { ADD_FAILURE() << "a second monitor"; }));
    // The value changes while it runs; the next passes show it.
    SetRegister(1, "rf2:c58", 0xdeadbeef);
    const size_t before = page.Texts().size();
    ASSERT_TRUE(page.WaitForTexts(before + 2));

    page.SetMonitor(false);
    const size_t readsAtUntick = Lines("iwpriv wlan1 read_rf 2,c58");
    ASSERT_TRUE(WaitForEnd());
    const size_t reads = Lines("iwpriv wlan1 read_rf 2,c58");
    EXPECT_LE(reads, readsAtUntick + 1);

    const auto texts = page.Texts();
    EXPECT_EQ(texts.front(), (std::pair<int, std::string>{kMonValue, "0000001a"}));
    EXPECT_EQ(texts.back(), (std::pair<int, std::string>{kMonValue, "deadbeef"}));
    EXPECT_EQ(texts.size(), reads);
    // One 50 ms pause after every read.
    const std::vector<int> pauses = Pauses();
    EXPECT_EQ(pauses.size(), reads);
    for (int ms : pauses)
        EXPECT_EQ(ms, 50);
    for (const std::string& c : sim.Commands())
        EXPECT_TRUE(c == "iwpriv wlan1 read_rf 2,c58" || c == "flash read") << c;
}

TEST_F(WorkersTest, MonitorLeavesTheValueAloneWhenAReadFails)
{
    // An offset that is no register number: the library sends nothing and
    // the read fails at every pass.
    page.SetMonitor(true, "0;reboot");
    ASSERT_TRUE(worker.Start([this](WorkerThread& self) { ThrdReadReg(page, self); }));
    while (Pauses().size() < 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    page.SetMonitor(false);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_TRUE(page.Texts().empty());
    EXPECT_TRUE(sim.Commands().empty());
}

TEST_F(WorkersTest, MonitorTickedAgainBeforeItEndedKeepsRunning)
{
    SetRegister(0, "reg:c58", 7);
    page.SetMonitor(true);
    ASSERT_TRUE(worker.Start([this](WorkerThread& self) { ThrdReadReg(page, self); }));
    ASSERT_TRUE(page.WaitForTexts(1));
    // Unticked and ticked again at once: either the first thread saw the
    // box ticked and goes on, or it has ended and a new one starts; never
    // neither.
    page.SetMonitor(false);
    page.SetMonitor(true);
    worker.Start([this](WorkerThread& self) { ThrdReadReg(page, self); });
    const size_t shown = page.Texts().size();
    EXPECT_TRUE(page.WaitForTexts(shown + 3));
    EXPECT_TRUE(worker.Running());
}

TEST_F(WorkersTest, PMacCounterShowsItsHalfOfTheRegisterAndEndsAtTheCount)
{
    // A 5306 on device 0: upper half 161, lower half 50.
    theApp.m_chipType[0] = 7;
    SetRegister(0, "reg:f50", 0x00A10032);
    g_pmacRate = 2;  // 1M: the lower half
    g_pmacPacketCount = 50;
    g_bStopThreads = 0;
    ASSERT_TRUE(worker.Start([this](WorkerThread& self) { ThrdPMacTxCount(page, self); }));
    ASSERT_TRUE(WaitForEnd());
    // The count reached ends it at its first read, before any pause.
    EXPECT_EQ(page.Texts(), (std::vector<std::pair<int, std::string>>{{1014, "50"}}));
    EXPECT_TRUE(Pauses().empty());
    EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"iwpriv wlan0 read_reg dw,f50", "flash read"}));
    EXPECT_EQ(g_bStopThreads, 0);  // the counter leaves the stop request alone
}

TEST_F(WorkersTest, PMacCounterWithoutEndRunsUntilStopOnTheSecondDevice)
{
    theApp.m_curDev = 1;
    theApp.m_chipType[1] = 7;
    SetRegister(1, "reg:f50", 0x00A10032);
    g_pmacRate = 108;  // 54M: the upper half
    g_pmacPacketCount = 0;
    g_bStopThreads = 0;
    ASSERT_TRUE(worker.Start([this](WorkerThread& self) { ThrdPMacTxCount(page, self); }));
    ASSERT_TRUE(page.WaitForTexts(3));
    EXPECT_TRUE(worker.Running());
    g_bStopThreads = 1;
    ASSERT_TRUE(WaitForEnd());
    for (const auto& [id, text] : page.Texts()) {
        EXPECT_EQ(id, 1029);
        EXPECT_EQ(text, "161");
    }
    for (int ms : Pauses())
        EXPECT_EQ(ms, 50);
}

TEST_F(WorkersTest, StopEndsAWorkerWhoseConditionStillHolds)
{
    SetRegister(0, "reg:c58", 1);
    page.SetMonitor(true);
    ASSERT_TRUE(worker.Start([this](WorkerThread& self) { ThrdReadReg(page, self); }));
    ASSERT_TRUE(page.WaitForTexts(2));
    worker.Stop();
    EXPECT_FALSE(worker.Running());
    const size_t shown = page.Texts().size();
    // A stopped worker can be started again.
    EXPECT_TRUE(worker.Start([this](WorkerThread& self) { ThrdReadReg(page, self); }));
    EXPECT_TRUE(page.WaitForTexts(shown + 1));
}

TEST_F(WorkersTest, PacketCounterStopsTheTransmissionAtTheCountAndGivesStartBack)
{
    sim.WithModel([](dutsim::Model& m) { m.wlan[0].transmitting = true; });
    g_pmacPacketCount = 100;
    g_bTesting = 1;
    g_bStopThreads = 0;
    g_testSel = 0;
    worker.Start([this](WorkerThread& self) { ThrdPacketTx(page, self); });
    ASSERT_TRUE(WaitForEnd());
    // The simulator counts 10 a poll: the tenth poll reaches 100.
    EXPECT_EQ(Lines("iwpriv wlan0 mp_query"), 10u);
    EXPECT_EQ(Lines("iwpriv wlan0 mp_ctx stop"), 1u);
    EXPECT_EQ(page.Texts().back(), std::make_pair(1014, std::string("100")));
    EXPECT_EQ(Pauses(), std::vector<int>(10, 50));
    EXPECT_EQ(g_bTesting, 0);
    EXPECT_EQ(g_bStopThreads, 1);
    EXPECT_EQ(page.Enables(), (std::vector<std::pair<int, bool>>{
                                  {kStop, false}, {kStart, true}, {kAnt, true}, {kRate, true}, {kTestMode, true},
                                  {kThermal, true}}));
}

TEST_F(WorkersTest, PacketCounterOfTwoMacsStopsEachDeviceAtItsCount)
{
    sim.WithModel([](dutsim::Model& m) {
        m.wlan[0].transmitting = true;
        m.wlan[1].transmitting = true;
    });
    g_wlanIf[1] = 1;
    theApp.m_macPhyMode = 1;
    theApp.m_devTest[0] = 1;
    theApp.m_devTest[1] = 1;
    g_pmacPacketCount = 30;
    g_bTesting = 1;
    g_bStopThreads = 0;
    worker.Start([this](WorkerThread& self) { ThrdPacketTx(page, self); });
    // Device 0 (the current one) stops at 30; device 1 still transmits.
    for (int i = 0; i < 10000 && Lines("iwpriv wlan0 mp_ctx stop") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(Lines("iwpriv wlan0 mp_ctx stop"), 1u);
    EXPECT_TRUE(worker.Running());
    EXPECT_EQ(g_bTesting, 1);
    // Device 1 becomes the current one: its count is past 30 at once.
    theApp.m_curDev = 1;
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(Lines("iwpriv wlan1 mp_ctx stop"), 1u);
    EXPECT_EQ(g_bTesting, 0);
    g_wlanIf[1] = 0;
}

}  // namespace general_workers_test

/*
 * Polls the radio from worker threads and shows what it reads in edits of the page, in rounds
 * about 50 ms apart. The page and the threads share their settings through atomics, so a change
 * can take effect while a loop runs. The packet test goes through PollOnce, which reads the counts
 * and, once the target is met, stops the transmission. g_bStopThreads ties the two counting loops
 * together: setting it to 1 ends both.
 */
#include "wifitest/airbench/general_workers.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbench/base/trace.h"
#include "wifitest/airbench/base/ui_clock.h"
#include "wifitest/airbench/device_text.h"
#include "wifitest/airbench/general_setup.h"
#include "wifitest/airbench/pmac_settings.h"
#include "wifitest/airbench/radio_setup.h"

namespace general {
namespace {

constexpr int kPollMs = 50;

}  // namespace

int ThrdReadReg(airbench::WorkerPage& page, airbench::WorkerThread& self)
{
    TextBuffer value;
    while (self.Continue([&page] { return page.Checked(kEnableMonitor); })) {
        // The edit takes at most 8 characters; the mirror is cut the same way.
        const std::string offset = page.Text(kMonOffset).substr(0, 8);
        if (ReadRegBBRF(g_hDUT, theApp.m_curDev, theApp.m_monType, theApp.m_monPath, offset.c_str(), value.out()) ==
            0)
            AirbenchTrace("Read register failed!");
        else
            page.SetText(kMonValue, PadRegisterValue(value.Text()));
        uiclock::Sleep(kPollMs);
    }
    return 0;
}

int ThrdPMacTxCount(airbench::WorkerPage& page, airbench::WorkerThread& self)
{
    // Device, chip and rate are read once, so a change on the page counts only from the next start
    // of this thread; the target below is read again after each good count.
    const int dev = theApp.m_curDev;
    // The clamp covers the table lookup alone; dev itself goes to the device unchanged.
    const int chip = theApp.m_chipType[static_cast<size_t>(std::clamp(dev, 0, 7))];
    const int rate = g_pmacRate;
    const char* const reg = PMacCountRegister(chip, rate);
    const int countEdit = dev == 0 ? 1014 : 1029;
    TextBuffer value;
    while (self.Continue([] { return g_bStopThreads == 0; })) {
        if (ReadRegBBRF(g_hDUT, dev, 0, 0, reg, value.out()) == 0) {
            AirbenchTrace("Read register failed!");
        } else if (const auto count = PMacCountOf(chip, rate, value.Text())) {
            page.SetText(countEdit, std::to_string(*count));
            const int target = g_pmacPacketCount;
            if (target != 0 && *count >= static_cast<unsigned>(target))
                break;
        }
        uiclock::Sleep(kPollMs);
    }
    return 0;
}

namespace {

// Go asks for another round, Leave ends the loop and gives the controls back, Abort returns from
// the thread without touching them.
enum class PollEnd { Go, Leave, Abort };

int32_t TxCount(int n)
{
    int32_t count = 0;
    int32_t shortValue = 0;
    if (QueryTxPacket_TSSI_D(g_hDUT, &count, &shortValue, n) == 0) {
        AirbenchTrace("Query TX count failed!\n");
        return -1;
    }
    return count;
}

// Multi-MAC: the current device's transmission stops at its count; the
// test ends when no device of the mode tests any more.
PollEnd StopDeviceAtCount(const std::array<int32_t, 3>& tx, int devices)
{
    const int target = g_pmacPacketCount;
    const int dev = std::clamp(theApp.m_curDev.load(), 0, devices - 1);
    // A value of -1 in m_devTest marks a finished device, so its transmission is stopped once and
    // not again in later rounds.
    if (tx[dev] >= target && theApp.m_devTest[dev] != -1) {
        theApp.m_devTest[dev] = -1;
        if (StopTxPacket_D(g_hDUT, g_wlanIf[dev]) == 0) {
            AirbenchTrace("Stop TX Test failed!\n");
            return PollEnd::Abort;
        }
    }
    for (int k = 0; k < devices; ++k)
        if (theApp.m_devTest[k] != -1)
            return PollEnd::Go;
    g_bTesting = 0;
    g_bStopThreads = 1;
    return PollEnd::Leave;
}

PollEnd PollOnce(airbench::WorkerPage& page)
{
    // A slot that is not polled or fails to read stays 0, which is below a positive target.
    std::array<int32_t, 3> tx{0, 0, 0};
    auto poll = [&](int slot, int n, int edit) {
        const int32_t count = TxCount(n);
        if (count < 0)
            return false;
        tx[slot] = count;
        page.SetText(edit, std::to_string(count));
        return true;
    };
    // Without the count of device 0 the round is given up; a failure of another device just leaves
    // its slot at 0.
    if (!poll(0, g_wlanIf[0], 1014))
        return PollEnd::Go;
    const int macPhy = theApp.m_macPhyMode;
    const int curDev = theApp.m_curDev;
    if (macPhy == 2) {
        if (curDev == 1 && theApp.m_devTest[1] != -1) {
            poll(1, g_wlanIf[1], 1029);
        } else if (curDev == 2 && theApp.m_devTest[2] != -1) {
            poll(1, g_wlanIf[1], 1029);
            poll(2, g_wlanIf[2], 1045);
        }
    } else if (macPhy == 1 && theApp.m_devTest[1] != -1) {
        poll(1, g_wlanIf[1], 1029);
    }
    const int target = g_pmacPacketCount;
    // Target 0 means no limit: the counts are shown and nothing is stopped here.
    if (target == 0)
        return PollEnd::Go;
    if (macPhy == 2)
        return StopDeviceAtCount(tx, 3);
    if (macPhy == 1)
        return StopDeviceAtCount(tx, 2);
    // One MAC: an unsigned comparison, so a typed -1 never ends the test.
    if (static_cast<uint32_t>(tx[0]) < static_cast<uint32_t>(target))
        return PollEnd::Go;
    g_bTesting = 0;
    g_bStopThreads = 1;
    if (StopTxPacket_D(g_hDUT, g_wlanIf[0]) == 0) {
        AirbenchTrace("Stop TX Test failed!\n");
        return PollEnd::Abort;
    }
    // Go does not prolong the test: g_bStopThreads is already 1, so the loop condition in
    // ThrdPacketTx ends it.
    return PollEnd::Go;
}

}  // namespace

int ThrdPacketTx(airbench::WorkerPage& page, airbench::WorkerThread& self)
{
    while (self.Continue([] { return g_bStopThreads == 0 && g_testSel == 0; })) {
        uiclock::Sleep(kPollMs);
        // A stop may arrive during the pause; asking again here keeps a stopped thread from
        // querying the device once more.
        if (self.StopRequested())
            break;
        const PollEnd end = PollOnce(page);
        if (end == PollEnd::Abort)
            return 0;
        if (end == PollEnd::Leave)
            break;
    }
    page.Enable(kStop, false);
    for (int id : {kStart, kAnt, kRate, kTestMode, kThermal})
        page.Enable(id, true);
    return 0;
}

}  // namespace general

#include "wifitest/airbench/general_workers.h"

#include <algorithm>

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
    const int dev = theApp.m_curDev;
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

}  // namespace general

// The General page's hardware (PMAC) transmission: the "HW Tx Configuration"
// controls, the transmit record sent at start and stop, its counting worker,
// and the counters' reset.
#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

#include <algorithm>
#include <initializer_list>

#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/message_sink.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbench/base/page_worker_link.h"
#include "wifitest/airbench/base/trace.h"
#include "wifitest/airbench/base/wait_cursor.h"
#include "wifitest/airbench/general_page.h"
#include "wifitest/airbench/general_workers.h"
#include "wifitest/airbench/pmac_settings.h"

using namespace general;

namespace {

// The Statistics edits of the three devices: Tx Count, Rx OK, Rx Error.
constexpr int kCounterEdits[] = {1014, 1029, 1045, 1015, 1030, 1046, 1016, 1031, 1047};
// MAC and PHY Rx OK / Rx Error of the three devices.
constexpr int kMacPhyEdits[] = {1022, 1033, 1048, 1023, 1034, 1049, 1035, 1037, 1050, 1036, 1038, 1051};

bool HasMacPhyCounters(int chip)
{
    for (int c : {11, 12, 8, 5, 4, 6, 14, 15, 16, 17, 18})
        if (chip == c)
            return true;
    return false;
}

void SetFlag(int bit, bool on)
{
    if (on)
        g_pmacFlags |= bit;
    else
        g_pmacFlags &= ~bit;
}

}  // namespace

void CGeneralPage::StartTesting_PMacPacketTx(int start)
{
    AirbenchTrace("StartTesting_PMacPacketTx()\n");
    if (start != 0) {
        AirbenchTrace("Start HW Tx\n");
        OnReset();
        PMacTxStartParam(g_PMacTxInfo);
    } else {
        AirbenchTrace("Stop HW Tx\n");
        PMacTxStopParam(g_PMacTxInfo);
    }
    if (SetPMacPacketTx(g_hDUT, WlanIf(), &g_PMacTxInfo) == 0)
        AppMessages().Show("Set PMAC Packet Tx  FAIL", kAppCaption, MsgIcon::None);
}

void CGeneralPage::StartPMacTxCount()
{
    m_hTestThread.Stop();
    m_hTestThread.Start([link = m_workerLink.get()](airbench::WorkerThread& self) { ThrdPMacTxCount(*link, self); });
}

void CGeneralPage::OnHardwareTx()
{
    const bool on = Checked(kHardwareTx);
    for (int id : {1478, 1479, kPattern, kPeriod})
        m_controls.Enable(id, on);
}

void CGeneralPage::OnSTBC()
{
    SetFlag(4, Checked(1478));
}

void CGeneralPage::OnLDPC()
{
    SetFlag(2, Checked(1479));
}

void CGeneralPage::OnSelchangeGI()
{
    SetFlag(1, (Selection(kGI) & 1) != 0);
}

void CGeneralPage::OnSelchangePattern()
{
    const int index = Selection(kPattern);
    if (index >= 0 && index < static_cast<int>(std::size(kPMacPatterns)))
        g_pmacPattern = kPMacPatterns[index];
}

void CGeneralPage::OnChangePacketLength()
{
    // The driver's own transmission takes at most 1500 bytes; the value
    // checked is the one of the last exchange, not the text being typed.
    if (Checked(kHardwareTx) || m_nPacketLength <= 1500)
        return;
    m_nPacketLength = 1500;
    edit(kPacketLength)->setText(QStringLiteral("1500"));
    AppMessages().Show("Maximum of packet length is 1500!", "Error", MsgIcon::Error);
}

void CGeneralPage::OnReset()
{
    WaitCursor wait;
    DUTContext* h = g_hDUT;
    const int n = WlanIf();
    if (ResetPacketCount_D(h, n) != 0) {
        for (int id : kCounterEdits)
            edit(id)->clear();
    } else {
        AppMessages().Show("Reset counter failed!", "Error", MsgIcon::Error);
    }
    if (!HasMacPhyCounters(GetCurChipType()))
        return;
    if (ResetRxCount_MACPHY(h, n) == 0)
        AppMessages().Show("Reset counter failed!", "Error", MsgIcon::Error);
    if (ResetRxCount_MACPHY(h, n) == 0) {
        AppMessages().Show("Reset counter failed!", "Error", MsgIcon::Error);
        return;
    }
    for (int id : kMacPhyEdits)
        edit(id)->clear();
}

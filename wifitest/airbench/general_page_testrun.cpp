// Test execution on the General page: Start, Stop and the counters of the
// six test modes (the packet worker, the receive and PMAC timers).
#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

#include <fmt/format.h>

#include <algorithm>

#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/message_sink.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbench/base/page_worker_link.h"
#include "wifitest/airbench/base/trace.h"
#include "wifitest/airbench/base/ui_clock.h"
#include "wifitest/airbench/base/wait_cursor.h"
#include "wifitest/airbench/device_text.h"
#include "wifitest/airbench/general_page.h"
#include "wifitest/airbench/general_workers.h"
#include "wifitest/airbench/pmac_settings.h"
#include "wifitest/airbench/power_by_rate.h"

using namespace general;

namespace {

// OnTimer tells the ticks apart by these ids. The receive and PMAC timers share the handle
// m_testTimer, so each is started only while that handle is -1, and one KillTimer in OnStop ends
// whichever runs.
constexpr int kRxTimer = 1025;
constexpr int kPwrTrackTimer = 1027;
constexpr int kPMacTxTimer = 1028;

void ErrorBox(const char* text)
{
    AppMessages().Show(text, "Error", MsgIcon::Error);
}

// The chips whose start commands carry the third and fourth path.
bool FourPathExports(int chip)
{
    return chip == 5 || chip == 8 || (chip >= 11 && chip <= 12) || (chip >= 14 && chip <= 18);
}

// Chips for which a receive tick also asks for the separate MAC and PHY counters. The set is
// narrower than the one above: 5 and 17 take four-path starts but get no such query.
bool MacPhyCounters(int chip)
{
    return chip == 11 || chip == 12 || chip == 8 || chip == 14 || chip == 15 || chip == 16 || chip == 18;
}

int EditOf(int dev, std::array<int, 3> ids)
{
    return ids[static_cast<size_t>(std::clamp(dev, 0, 2))];
}

}  // namespace

// Sends the crystal setting chosen by board. On board 1 two lists hold the low and high part: 5 in
// the first and 3 in the second give 5 + 16 * 3 = 53.
bool CGeneralPage::ApplyXcap()
{
    const int board = theApp.m_boardType;
    int value = Selection(kXCAP);
    if (board == 0)
        value = 0;
    else if (board == 1)
        value = Selection(kXCAP) + 16 * Selection(kXCAP2);
    WriteWLAN_XCAP_XCAP_Dynaic(g_hDUT, WlanIf(), value);
    return true;
}

// Sets up aggregation before a start. Switching it on raises the low seven bits of register 455,
// switching it off writes the remembered text back. A false result comes after an error box and
// makes OnStart give up before a test begins.
bool CGeneralPage::ApplyAggregation(int n)
{
    const int path = ItemDataOrErr(combo(kRegPath));
    TextBuffer value;
    if (Selection(kAggEn) != 0) {
        if (ReadRegBBRF(g_hDUT, n, 0, path, "455", value.out()) == 0) {
            ErrorBox("Read register failed!");
            return false;
        }
        const std::string text = value.Text();
        // Only the first reading is kept. A second start with aggregation on would read the raised
        // value, and saving that would lose the text needed to undo the change.
        if (g_bReg455Saved == 0) {
            g_strReg455 = text;
            g_bReg455Saved = 1;
        }
        const std::optional<uint32_t> reg = HexRegisterValue(text);
        // Bits above the low seven survive: 1200 becomes 127f. Text that is no register value is
        // formatted as if it were 0, but the !reg test below comes first in the condition, so that
        // number is not written.
        const std::string raised = fmt::format("{:x}", reg.value_or(0) | 0x7Fu);
        if (!reg || WriteRegBBRF(g_hDUT, n, 0, path, "455", raised.c_str()) == 0) {
            ErrorBox("Write register failed!");
            return false;
        }
        SetAggEn(g_hDUT, n, 1);
        return true;
    }
    if (g_bReg455Saved == 1) {
        // The saved text came from the device: it goes back only as a
        // register value.
        if (!HexRegisterValue(g_strReg455) ||
            WriteRegBBRF(g_hDUT, n, 0, path, "455", g_strReg455.c_str()) == 0) {
            ErrorBox("Write register failed!");
            return false;
        }
    }
    SetAggEn(g_hDUT, n, 0);
    return true;
}

void CGeneralPage::StartTestTimer(int id)
{
    if (m_testTimer == -1)
        m_testTimer = SetTimer(id, 400);
}

// Transmits through the PMAC route in place of the other start calls, then marks device and page
// as testing. It starts neither timer nor thread; StartPacketsTx adds those for the counted mode.
void CGeneralPage::StartHardwareTx(int dev, bool applySettings, const char* trace)
{
    if (applySettings) {
        OnSelchangeRate();
        OnSelchangeChannel();
        OnSelchangeAnt();
        OnSelchangePowerA();
    }
    AirbenchTrace(trace);
    StartTesting_PMacPacketTx(1);
    SaveDevSetting(dev);
    SetDevTestState(dev, 1);
    EnableControls(false, 1);
    g_bTesting = 1;
}

// The worker gets the link and not the page. The pointer it captures owns nothing, so m_workerLink
// has to outlive the thread.
void CGeneralPage::StartPacketTxCount()
{
    m_hThrdPacketTx.Start([link = m_workerLink.get()](airbench::WorkerThread& self) { ThrdPacketTx(*link, self); });
}

void CGeneralPage::StartPacketsTx(int dev, int n)
{
    if (m_bPowerByRate)
        UpdateTxPower();
    // Endless sending is written in two ways: -1 for the packet call, 0 for the PMAC side, where
    // OnPMacTxTimer takes a target of 0 as no limit. This overrides the count OnStart has just
    // copied.
    if (m_bInfiniteTx) {
        m_nPacketCount = -1;
        g_pmacPacketCount = 0;
    }
    if (Checked(kHardwareTx)) {
        StartHardwareTx(dev, true, "Hardware TX\n");
        AirbenchTrace("Start thread\n");
        StartPMacTxCount();
        if (m_testTimer == -1) {
            m_testTimer = SetTimer(kPMacTxTimer, 400);
            AirbenchTrace("Start [Timer] EVENT_PMacTx_TIMER\n");
        }
        return;
    }
    const int chip = GetCurChipType();
    const int channel = ItemDataOrErr(combo(kChannel));
    const int ant = ItemDataOrErr(combo(kAnt));
    const int rate = ItemDataOrErr(combo(kRate));
    int ok = 0;
    if (FourPathExports(chip))
        ok = StartTxPacket_5329(g_hDUT, channel, Selection(kPowerA), ant, rate, m_nPacketCount, m_nPacketLength,
                                Band(), n, Rf(), Selection(kPowerB), Selection(kBandwidth), Selection(kGI),
                                Selection(kPowerC), Selection(kPowerD), Selection(kTXSC), Channel2(), m_bSyn1);
    else
        ok = StartTxPacket(g_hDUT, channel, Selection(kPowerA), ant, rate, m_nPacketCount, m_nPacketLength, Band(),
                           n, Rf(), Selection(kPowerB), Selection(kBandwidth), Selection(kGI));
    if (ok == 0) {
        ErrorBox("Start Packets TX failed!");
        return;
    }
    SaveDevSetting(dev);
    SetDevTestState(dev, 1);
    EnableControls(false, 1);
    g_bTesting = 1;
    // Silent mode sends without the counting thread. The Running test keeps a second start from
    // launching another worker beside one that has not ended yet.
    if (m_bSilentMode == 0 && !m_hThrdPacketTx.Running()) {
        AirbenchTrace("Start thread ThrdPacketTx\n");
        StartPacketTxCount();
    }
}

// Serves both receive modes. With the timer, mode 1 refreshes the counters while it runs; mode 5
// has no ticks, so its counters appear when OnStop makes its final query.
void CGeneralPage::StartPacketsRx(int dev, int n, bool withTimer)
{
    if (StartRxPacket(g_hDUT, ItemDataOrErr(combo(kChannel)), Selection(kPowerA), ItemDataOrErr(combo(kAnt)), Band(),
                      n, Rf(), Selection(kBandwidth), Selection(kGI)) == 0) {
        ErrorBox("Start Packets RX failed!");
        return;
    }
    SaveDevSetting(dev);
    SetDevTestState(dev, 1);
    EnableControls(false, 1);
    g_bTesting = 1;
    if (withTimer)
        StartTestTimer(kRxTimer);
}

void CGeneralPage::StartOtherTx(int mode, int dev, int n)
{
    if (Checked(kHardwareTx) && mode != 4) {
        StartHardwareTx(dev, mode == 2, mode == 2 ? "\nHardware TX single tone\n" : "Hardware TX\n");
        return;
    }
    const bool four = FourPathExports(GetCurChipType());
    const int channel = ItemDataOrErr(combo(kChannel));
    const int ant = ItemDataOrErr(combo(kAnt));
    const int rate = ItemDataOrErr(combo(kRate));
    const int a = Selection(kPowerA);
    const int b = Selection(kPowerB);
    const int c = Selection(kPowerC);
    const int d = Selection(kPowerD);
    const int bw = Selection(kBandwidth);
    const int gi = Selection(kGI);
    int ok = 0;
    // The control state that goes with the mode: 4 and 3 leave the antenna lists alone in
    // PlanEnableControls, while the 1 kept for carrier suppression sets them too.
    int state = 1;
    const char* failure = "";
    if (mode == 2) {
        ok = four ? StartTxContPacket_5329(g_hDUT, channel, a, ant, rate, m_nPacketLength, Band(), n, Rf(), b, bw, gi,
                                           c, d)
                  : StartTxContPacket(g_hDUT, channel, a, ant, rate, m_nPacketLength, Band(), n, Rf(), b, bw, gi);
        state = 4;
        failure = "Start Continuous Packets TX failed!";
    } else if (mode == 3) {
        ok = four ? StartContinuousTx_5329(g_hDUT, channel, a, ant, rate, Band(), n, Rf(), b, bw, gi, c, d)
                  : StartContinuousTx(g_hDUT, channel, a, ant, rate, Band(), n, Rf(), b, bw, gi);
        state = 3;
        failure = "Start Continuous TX failed!";
    } else {
        ok = four ? StartCarrierSuppressionTx_5329(g_hDUT, channel, a, ant, rate, Band(), n, Rf(), b, bw, gi, c, d)
                  : StartCarrierSuppressionTx(g_hDUT, channel, a, ant, rate, Band(), n, Rf(), b, bw, gi);
        failure = "Start Carrier Suppression TX failed!";
    }
    if (ok == 0) {
        ErrorBox(failure);
        return;
    }
    EnableControls(false, state);
    g_bTesting = 1;
    StartTestTimer(kRxTimer);
}

// Prepares everything the start branches share, then hands over by test mode. Each early return
// comes before g_bStopThreads is cleared and before a start call, so no test begins after a failed
// check.
void CGeneralPage::OnStart()
{
    WaitCursor wait;
    if (g_hDUT.load() == nullptr)
        return;
    KillTimer(m_pwrTrackTimer);
    if (!UpdateData(true))
        return;
    ApplyXcap();
    const int dev = std::clamp(Selection(kDev), 0, 2);
    const int n = WlanIf();
    if (GetCurChipType() == 8 && !ApplyAggregation(n))
        return;
    // OnStop leaves this flag at 1, so it goes back to 0 before StartPacketsTx can launch a
    // worker.
    g_bStopThreads = 0;
    OnReset();
    m_controls.Enable(kThermal, false);
    // OnStop sets the member to 1000, so the length is taken afresh from the edit. Text that is no
    // number gives 0.
    m_nPacketLength = edit(kPacketLength)->text().trimmed().toInt();
    g_pmacPacketCount = m_nPacketCount;
    g_pmacPacketLength = m_nPacketLength;
    g_pmacPeriod = static_cast<uint16_t>(edit(kPeriod)->text().trimmed().toInt());
    switch (Selection(kTestMode)) {
    case 0: StartPacketsTx(dev, n); break;
    case 1: StartPacketsRx(dev, n, true); break;
    case 5: StartPacketsRx(dev, n, false); break;
    case 2:
    case 3:
    case 4: StartOtherTx(Selection(kTestMode), dev, n); break;
    default: break;
    }
}

void CGeneralPage::ShowRxCounters(int dev, int rxOk, int crcError)
{
    edit(EditOf(dev, {1015, 1030, 1046}))->setText(QString::number(rxOk));
    edit(EditOf(dev, {1016, 1031, 1047}))->setText(QString::number(crcError));
}

// Ends the test of the selected mode and brings the controls back. The receive branch stops one
// device and may leave others testing; the transmit branch ends testing for the whole page. Both
// can put back the power tracking timer that OnStart killed, unless the device refuses to stop.
void CGeneralPage::OnStop()
{
    WaitCursor wait;
    DUTContext* h = g_hDUT;
    m_nPacketLength = 1000;
    m_nPacketCount = 1000;
    g_bStopThreads = 1;
    const int dev = std::clamp(Selection(kDev), 0, 2);
    const int n = WlanIf();
    const int mode = Selection(kTestMode);
    if (mode == 1 || mode == 5) {
        SetDevTestState(dev, -1);
        EnableControls(true, 1);
        m_controls.Enable(kThermal, true);
        const int macPhy = Selection(kMacPhy);
        // How many devices can test side by side. With macPhy 1, stopping device 0 while device 1
        // still tests leaves g_bTesting set and the timer alive. A value other than 1 or 2 gives
        // 0, so the loop is skipped and testing ends.
        const int devices = macPhy == 2 ? 3 : macPhy == 1 ? 2 : 0;
        bool anyTesting = false;
        for (int k = 0; k < devices; ++k)
            anyTesting = anyTesting || m_devSetting[k].test != -1;
        if (!anyTesting)
            g_bTesting = 0;
        if (g_bTesting == 0) {
            KillTimer(m_testTimer);
            uiclock::Sleep(200);
        }
        if (StopRxPacket_D(h, n) == 0) {
            ErrorBox("Stop Packets RX failed!");
            return;
        }
        EnableControls(true, 1);
        // Counters start at a value no reply gives, so only what the query
        // wrote is shown.
        int rxOk = -1;
        int crcError = -1;
        if (QueryCorrectRxPacket_D(h, n, &rxOk, &crcError) == 0)
            ErrorBox("Query RX count failed!");
        else if (rxOk >= 0 && crcError >= 0)
            ShowRxCounters(dev, rxOk, crcError);
        UpdateData(false);
    } else if (mode >= 0 && mode <= 4) {
        if (Checked(kHardwareTx)) {
            AirbenchTrace("Stop Hardware TX\n");
            StartTesting_PMacPacketTx(0);
        } else if (StopTxPacket_D(h, n) == 0) {
            ErrorBox("Stop TX Test failed!");
            return;
        }
        SetDevTestState(dev, -1);
        g_bTesting = 0;
        EnableControls(true, 1);
        m_controls.Enable(kThermal, true);
        KillTimer(m_testTimer);
        uiclock::Sleep(200);
    } else {
        return;
    }
    if (m_thermalState != -1 && m_pwrTrackTimer == -1)
        m_pwrTrackTimer = SetTimer(kPwrTrackTimer, 30000);
}

void CGeneralPage::OnTimer(int id)
{
    DUTContext* h = g_hDUT;
    // A timer that outlived its connection sends nothing.
    if (h == nullptr)
        return;
    if (id == kPMacTxTimer) {
        OnPMacTxTimer();
        return;
    }
    if (id != kRxTimer || g_bTesting == 0 || Selection(kTestMode) != 1)
        return;
    if (m_devSetting[0].test != -1 && m_devSetting[1].test != -1 && m_devSetting[2].test != -1) {
        const int macPhy = Selection(kMacPhy);
        const int queried = macPhy == 2 ? 3 : macPhy == 1 ? 2 : 1;
        // Entries start at 0, and the loop after the queries writes all three devices: with macPhy
        // 1 two are queried and the third shows 0.
        std::array<int32_t, 3> txOk{}, txFail{}, rxOk{}, crc{};
        for (int k = 0; k < queried; ++k)
            QueryCurrentStatus_D(h, k, &txOk[k], &txFail[k], &rxOk[k], &crc[k]);
        const int tx[3] = {1014, 1029, 1045};
        for (int k = 0; k < 3; ++k) {
            edit(tx[k])->setText(QString::number(txOk[k]));
            ShowRxCounters(k, rxOk[k], crc[k]);
        }
        UpdateData(false);
        return;
    }
    const int dev = std::clamp(Selection(kDev), 0, 2);
    const int n = WlanIf();
    int rxOk = -1;
    int crcError = -1;
    if (QueryCorrectRxPacket_D(h, n, &rxOk, &crcError) != 0) {
        if (rxOk >= 0 && crcError >= 0)
            ShowRxCounters(dev, rxOk, crcError);
        if (MacPhyCounters(GetCurChipType())) {
            uint64_t macOk = 0, macError = 0, phyOk = 0, phyError = 0;
            QueryRxStatus_MACPHY(h, n, &macOk, &macError, &phyOk, &phyError);
            edit(EditOf(dev, {1022, 1033, 1048}))->setText(QString::number(macOk));
            edit(EditOf(dev, {1023, 1034, 1049}))->setText(QString::number(macError));
            edit(EditOf(dev, {1035, 1037, 1050}))->setText(QString::number(phyOk));
            edit(EditOf(dev, {1036, 1038, 1051}))->setText(QString::number(phyError));
        }
    } else {
        ErrorBox("Query RX count failed!");
    }
    UpdateData(false);
}

// Decides from the sent count shown in the edit, not from a device query: a finished run is
// stopped, a full counter restarted. With a target of 1000, a tick that finds 1000 or more calls
// OnStop.
void CGeneralPage::OnPMacTxTimer()
{
    const int dev = std::clamp(Selection(kDev), 0, 2);
    const std::string sent = Shown(edit(EditOf(dev, {1014, 1029, 1045}))->text().toStdString());
    const int count = DecimalValue(sent);
    const int target = g_pmacPacketCount;
    AirbenchTrace(fmt::format("AP.PacketCount={},atoi((char *)sTxOK)={},(int)AP.PacketCount={}\n", target, count,
                              target));
    if (target != 0 && count >= target) {
        AirbenchTrace("Packet's full. Kill timer PMacTx\n");
        OnStop();
        KillTimer(m_testTimer);
        return;
    }
    const int rate = g_pmacRate;
    if (((target == 0 && rate >= 2 && rate <= 11) || rate == 22) && sent == "65535") {
        // The device's counter stands still when full: restarting lets an
        // endless CCK transmission go on counting.
        AirbenchTrace("Restart CCK Tx\n");
        StartTesting_PMacPacketTx(0);
        StartTesting_PMacPacketTx(1);
    }
}

void CGeneralPage::OnSelchangeTest()
{
    const int sel = Selection(kTestMode);
    g_testSel = sel;
    // The fields follow what the start calls take: receiving needs no rate, the count matters for
    // packet mode alone, and the length goes to modes 0 and 2.
    m_controls.Enable(kRate, sel != 1 && sel != 5);
    m_controls.Enable(kPacketCount, sel == 0);
    m_controls.Enable(kPacketLength, sel == 0 || sel == 2);
    // The lists are filled after the switches above because for mode 2 PlanRateList wants the rate
    // list disabled, while the test above turns it on.
    FillRateCombo();
    FillAntennaCombo();
}

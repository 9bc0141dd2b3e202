// What the General page addresses: the board configuration (IC Type), the
// MAC mode of the dual-band board (MAC/PHY), and on multi-WLAN boards the
// interface itself (Dev), with the left column's check boxes and the saved
// selections of each device.
#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>

#include <algorithm>

#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/message_sink.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbench/base/trace.h"
#include "wifitest/airbench/device_text.h"
#include "wifitest/airbench/general_page.h"
#include "wifitest/airbench/radio_setup.h"

using namespace general;

namespace {

// Any selection other than 0 and 1, including -1 for none, shares record 2, so the result stays
// within 0 to 2.
size_t RecordOf(int d)
{
    return d == 0 ? 0 : d == 1 ? 1 : 2;
}

}  // namespace

// Focus reaches the Dev list before the user picks another entry, so the settings are saved while
// the list still names the device they belong to. The event is then passed on, as the list needs
// it too.
bool CGeneralPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == control(kDev) && event->type() == QEvent::FocusIn)
        OnSetfocusDev();
    return QWidget::eventFilter(watched, event);
}

void CGeneralPage::OnSetfocusDev()
{
    SaveDevSetting(Selection(kDev));
}

// Most values come from the lists as they stand, but packet count and length come from the
// members, so they are as fresh as the last UpdateData(true). The test state is not touched;
// SetDevTestState keeps it.
void CGeneralPage::SaveDevSetting(int d)
{
    DevSetting& s = m_devSetting[RecordOf(d)];
    s.channel = Selection(kChannel);
    s.powerA = Selection(kPowerA);
    s.ant = Selection(kAnt);
    s.rate = Selection(kRate);
    s.packetCount = m_nPacketCount;
    s.packetLength = m_nPacketLength;
    s.band = Selection(kBand);
    s.dev = Selection(kDev);
    s.rf = Selection(kRF);
    s.powerB = Selection(kPowerB);
    s.bandwidth = Selection(kBandwidth);
    s.gi = Selection(kGI);
}

// The state is held in the page's record and in theApp; writing both here keeps them equal.
void CGeneralPage::SetDevTestState(int d, int value)
{
    const size_t k = RecordOf(d);
    m_devSetting[k].test = value;
    theApp.m_devTest[k] = value;
}

// Moves the page to another interface: the old one is left, the new one's RF type and antenna
// diversity are read, the lists are rebuilt for them, and defaults are selected and sent. The
// order matters, as the lists must be filled before a default can be selected in them.
// OnSelchangeMacPhy also calls this to return to device 0.
void CGeneralPage::OnSelchangecbDev()
{
    DUTContext* h = g_hDUT;
    const int dev = Selection(kDev);
    const int iface = g_wlanIf[RecordOf(dev)];
    // Steps 1 and 2 hold also when the switch goes no further.
    theApp.m_curDev = dev;
    m_controls.Enable(kPacketLength, true);
    m_controls.Enable(kPacketCount, true);
    // Box and member are cleared together because OnPowerByRate flips its member without reading
    // the box; clearing just one would leave them opposite from then on.
    SetChecked(kPowerByRate, false);
    SetChecked(kTxPowerLimit, false);
    m_bPowerByRate = false;
    m_bTxPwrLimit = false;
    if (m_bMultiWlan == 0) {
        AppMessages().Show("Cannot OnSelchangecbDev : Only one interface !!", kAppCaption, MsgIcon::None);
        return;
    }
    // The interface being left stops its dynamic gain control.
    if (StopDIG(h, m_wlanIf) != 0)
        m_bDIG = 0;
    else
        AppMessages().Show("Set mp_dig_enable=0 failed!", "Warning", MsgIcon::Error);
    SetChecked(kEnableDIG, false);
    // Changed only after StopDIG, which needs the number of the interface being left.
    m_wlanIf = iface;
    TextBuffer text;
    if (ReadHW_RF_D(h, iface, text.out()) == 0) {
        AppMessages().Show("Cannot get MIMO_TR_hw_support !!", kAppCaption, MsgIcon::None);
        return;
    }
    ApplyRFType(text.Text());

    TextBuffer divType;
    const bool read = ReadHW_ANTDIV_TYPE(h, iface, divType.out()) != 0;
    if (!read)
        AirbenchTrace("ReadHW_ANTDIV_TYPE fail!");
    // A failed read does not end the switch: it is traced, and AntDivTypeOf is told of it and
    // settles the type and availability.
    const AntDivType div = AntDivTypeOf(read, Shown(divType.Text()));
    m_antDivType = div.type;
    m_bAntDiv = div.available;
    m_controls.Enable(kAntDiv, m_bAntDiv);
    SetSelection(combo(kAntDiv), 0);

    // On board type 1 the device fixes the band entry: device 0 gives entry 0, any other gives 1.
    // Other boards take the flag kept for the device's record.
    SetSelection(combo(kBand), theApp.m_boardType == 1 ? (dev == 0 ? 0 : 1) : theApp.m_is2G[RecordOf(dev)].load());
    const int chip = GetCurChipType();
    if (chip == 5 || chip == 8 || chip == 18) {
        m_controls.Enable(kPowerTrim, true);
        int32_t value = 0;
        // Only a value of 1 checks the box. A failed read leaves the box as it was.
        if (ReadEFUSE_KFREE_ENABLE(h, iface, &value) != 0)
            SetChecked(kPowerTrim, value == 1);
    } else {
        m_controls.Enable(kPowerTrim, false);
    }
    m_controls.Enable(1516, chip == 11 || chip == 12);
    if (chip == 17) {
        SetChecked(kHardwareTx, true);
        OnHardwareTx();
    }

    FillPowerIndexCombos();
    FillBandwidthCombo();
    FillChannelCombo();
    FillRateCombo();
    FillAntennaCombo();
    FillAntPathCombo();
    ShowPowerPaths();
    ShowGainPathLabels();
    ShowRssiPathLabels();
    FillPATypeCombo();
    FillRFETypeCombo();
    InitRegisterControls();
    FillPatternCombo();
    FillXCAPCombos();
    OnResetPowerByRate();
    EnablePowerByRateControls(false);
    ClearLimitPowerEdits();
    EnablePowerLimitControls(false);

    if (chip == 7 || chip == 10 || chip == 13)
        m_controls.Enable(kPAType, true);
    m_controls.Enable(kTRSwitch, chip <= 2);
    // The handlers are called directly so that the new interface receives the bandwidth, power and
    // antenna now shown.
    OnSelchangeBandwidth();
    for (int id : {kPowerA, kPowerB, kPowerC, kPowerD})
        SetSelection(combo(id), kDefaultPowerIndex);
    OnSelchangePowerA();
    SetSelection(combo(kAnt), 0);
    OnSelchangeAnt();
}

// The mode commands go out on board type 1 only; other boards just get their controls changed. A
// failed command returns at once, before the interfaces are opened and before m_macPhyMode takes
// the new mode.
void CGeneralPage::OnSelchangeMacPhy()
{
    DUTContext* h = g_hDUT;
    if (h == nullptr)
        return;
    const int selection = Selection(kMacPhy);
    if (theApp.m_boardType == 1) {
        for (const MacPhyCommand& c : MacPhyCommands(selection)) {
            if (c.kind == MacPhyCommand::Mac) {
                // SingleMac's one command goes without a look at its result.
                if (SetHW_RF_MAC(h, c.n, c.value) == 0 && selection != 0) {
                    AppMessages().Show("Fail: SetHW_RF_MAC !!", kAppCaption, MsgIcon::None);
                    return;
                }
            } else if (SetHW_RF_BandSelect(h, c.n, c.value) == 0) {
                AppMessages().Show("Fail: SetHW_RF_BandSelect !!", kAppCaption, MsgIcon::None);
                return;
            }
        }
        // The interfaces are opened only after every mode command has been sent.
        for (int n : MacPhyInterfaces(selection))
            OpenDualIf(h, n);
    }
    if (selection == 1 || selection == 2) {
        m_controls.Enable(kDev, true);
        m_controls.Enable(kBand, false);
        theApp.m_macPhyMode = selection;
    } else if (selection == 0) {
        SetSelection(combo(kDev), 0);
        // The Dev handler runs for device 0 before the list is disabled, so the page is already
        // set up for the one device left to choose.
        OnSelchangecbDev();
        m_controls.Enable(kDev, false);
        theApp.m_macPhyMode = 0;
    }
    UpdateData(false);
}

// Applies the board's plan. Each optional part acts only when present; an absent one leaves its
// control as it is.
void CGeneralPage::OnSelchangeICType()
{
    const int board = Selection(kICType);
    theApp.m_boardType = board;
    // Cleared first, so that changing from a board that sets it to one that doesn't leaves no old
    // 1 behind.
    g_bSoc74x = 0;
    const BoardPlan plan = BoardPlanOf(board);
    if (plan.macPhy)
        SetSelection(combo(kMacPhy), *plan.macPhy);
    // This tests whether the plan says anything, not what it says: a present "false" disables the
    // list.
    if (plan.macPhyEnabled)
        m_controls.Enable(kMacPhy, *plan.macPhyEnabled);
    if (plan.band)
        SetSelection(combo(kBand), *plan.band);
    if (plan.bandEnabled)
        m_controls.Enable(kBand, *plan.bandEnabled);
    if (plan.efuseRadios)
        EnablePARadios(*plan.efuseRadios);
    if (plan.devFirst)
        SetSelection(combo(kDev), 0);
    if (plan.soc74x)
        g_bSoc74x = 1;
    if (plan.addWlan2)
        combo(kDev)->addItem(QStringLiteral("WLAN2"), 2);
    FillChannelCombo();
}

// The member flips even without a connection; the command is sent only when there is one.
void CGeneralPage::OnTRSwitch()
{
    m_bTRSwitch = !m_bTRSwitch;
    if (DUTContext* h = g_hDUT)
        SetTRxS(h, WlanIf(), m_bTRSwitch ? 1 : 0);
}

void CGeneralPage::OnPowerByRate()
{
    m_bPowerByRate = !m_bPowerByRate;
    EnablePowerByRateControls(m_bPowerByRate);
}

void CGeneralPage::OnSilentMode()
{
    m_bSilentMode = m_bSilentMode == 0 ? 1 : 0;
}

// The General page's radio settings: each combo sends its setting as soon as
// the user changes it, and the lists behind the antenna, "[Div]" and Power
// Index combos follow the detected chip.
#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <fmt/format.h>

#include <algorithm>

#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/message_sink.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbench/base/trace.h"
#include "wifitest/airbench/base/wait_cursor.h"
#include "wifitest/airbench/device_text.h"
#include "wifitest/airbench/general_controls.h"
#include "wifitest/airbench/general_page.h"
#include "wifitest/airbench/radio_setup.h"

using namespace general;

namespace {

void Error(const char* text)
{
    AppMessages().Show(text, "Error", MsgIcon::Error);
}

// In path order A to D; PathLabels, PowerPathsEnabled and the label ids in ShowPowerPaths are
// matched to it by index.
constexpr std::array<int, 4> kPowerCombos = {kPowerA, kPowerB, kPowerC, kPowerD};

}  // namespace

// Returns the row's item data and not its position. SendChannel passes it on for every bandwidth,
// also when the second list is disabled.
int CGeneralPage::Channel2() const
{
    return ItemDataOrErr(combo(kChannel2));
}

// An id without a button counts as not ticked, so callers need no check of their own.
bool CGeneralPage::Checked(int id) const
{
    const QAbstractButton* b = m_controls.button(id);
    return b != nullptr && b->isChecked();
}

// A missing button is ignored. Qt emits toggled() but not clicked() for a change made this way.
void CGeneralPage::SetChecked(int id, bool checked)
{
    if (QAbstractButton* b = m_controls.button(id))
        b->setChecked(checked);
}

// qobject_cast gives null for a missing control as well as for one that is no label, and both are
// ignored.
void CGeneralPage::SetLabel(int id, const std::string& text)
{
    if (auto* label = qobject_cast<QLabel*>(control(id)))
        label->setText(QString::fromStdString(text));
}

// Sends the diversity antenna first, if there is one, and then the antenna itself; a failure of
// the first does not stop the second. The "[Div]" list can be used only while the first antenna
// row is chosen.
void CGeneralPage::OnSelchangeAnt()
{
    WaitCursor wait;
    UpdateData(true);
    DUTContext* h = g_hDUT;
    const int n = WlanIf();
    if (m_bAntDiv) {
        const int ant = Selection(kAnt);
        m_controls.Enable(kAntDiv, ant == 0);
        // A "[Div]" list without selection names no diversity antenna.
        if (const auto value = DiversityValue(ItemDataOrErr(combo(kAntDiv))); ant == 0 && value) {
            if (SetAntennaDiv(h, *value, n) == 0)
                Error("Set antenna failed!");
        }
    }
    if (SetAntenna(h, ItemDataOrErr(combo(kAnt)), Band(), n, Rf(), Selection(kTestMode)) == 0)
        Error("Set antenna failed!");
}

// Keeps the two channels apart for bandwidth choice 3. It compares list positions and not channel
// numbers, so it needs both lists to hold the same rows in the same order. If both stand at 5 the
// second moves to 4; if both stand at 0 it moves to 1.
void CGeneralPage::SeparateSecondChannel()
{
    if (Selection(kBandwidth) != 3)
        return;
    m_controls.Enable(kChannel2, true);
    const int second = Selection(kChannel2);
    if (Selection(kChannel) == second)
        SetSelection(combo(kChannel2), second == 0 ? 1 : second - 1);
}

// Sends both channels and then what depends on them. The limits are looked up per channel, so they
// are refreshed after each change, which also sends the power.
void CGeneralPage::SendChannel()
{
    const int n = WlanIf();
    if (SetChannel(g_hDUT, ItemDataOrErr(combo(kChannel)), Band(), n, Rf(), Channel2(), m_bSyn1 ? 1 : 0) == 0)
        Error("Set channel failed!");
    if (m_bTxPwrLimit)
        UpdatePowerLimit();
    const int chip = GetCurChipType();
    // The export runs only when the chip and the tick allow it, because && stops at the first
    // false part; the box therefore means that the call itself failed.
    if ((chip == 11 || chip == 12 || chip == 14) && Checked(1516) && SetRxGain_On(g_hDUT, n) == 0)
        Error("Set rx gain failed!");
}

// The second channel must be moved aside before SendChannel reads it. The power goes out
// afterwards because its exports take the channel as an argument.
void CGeneralPage::OnSelchangeChannel()
{
    WaitCursor wait;
    SeparateSecondChannel();
    // There are three slots, so a device selection of -1 is stored in slot 0 and one above 2 in
    // slot 2 instead of outside the array.
    g_devChannel[static_cast<size_t>(std::clamp(Selection(kDev), 0, 2))] = ItemDataOrErr(combo(kChannel));
    SendChannel();
    OnSelchangePowerA();
}

void CGeneralPage::OnSelchangeChannel2()
{
    WaitCursor wait;
    SeparateSecondChannel();
    SendChannel();
}

// The antenna rows depend on the rate, so the list is rebuilt before the rate is sent, except in
// test modes 1 and 5. The power follows the rate, since UpdateTxPower plans it from the rate
// selection.
void CGeneralPage::OnSelchangeRate()
{
    WaitCursor wait;
    const int test = Selection(kTestMode);
    if (test != 1 && test != 5)
        FillAntennaCombo();
    const int rate = ItemDataOrErr(combo(kRate));
    if (SetDataRate(g_hDUT, rate, Band(), WlanIf(), Rf()) == 0)
        Error("Set DataRate failed!");
    OnSelchangePowerA();
    if (m_bPowerByRate)
        UpdateTxPower();
    if (m_bTxPwrLimit)
        UpdatePowerLimit();
    g_pmacRate = rate;
}

// Shared by the four Power combos. C and D pass true because only SetTxPower_5329 carries their
// values; A and B leave the choice to the chip.
void CGeneralPage::SetTxPowerOfPaths(bool always5329)
{
    WaitCursor wait;
    // The export takes an OFDM flag it does not use.
    const int ofdm = Selection(kRate) >= 4 ? 1 : 0;
    // Must run before the selections are read: UpdatePowerLimit ends in UpdateTxPower, which may
    // move the Power combos, and the send below has to use the moved values.
    if (m_bTxPwrLimit)
        UpdatePowerLimit();
    const int chip = GetCurChipType();
    const int channel = ItemDataOrErr(combo(kChannel));
    int result = 0;
    if (always5329 || chip == 11 || chip == 12 || chip == 14 || chip == 15)
        result = SetTxPower_5329(g_hDUT, ofdm, channel, Selection(kPowerA), Band(), WlanIf(), Rf(), Selection(kPowerB),
                                 Selection(kPowerC), Selection(kPowerD));
    else
        result = SetTxPower(g_hDUT, ofdm, channel, Selection(kPowerA), Band(), WlanIf(), Rf(), Selection(kPowerB));
    if (result == 0)
        Error("Set TxPower failed!");
}

void CGeneralPage::OnSelchangePowerA()
{
    SetTxPowerOfPaths(false);
}

void CGeneralPage::OnSelchangePowerB()
{
    SetTxPowerOfPaths(false);
}

void CGeneralPage::OnSelchangePowerC()
{
    SetTxPowerOfPaths(true);
}

void CGeneralPage::OnSelchangePowerD()
{
    SetTxPowerOfPaths(true);
}

// Sends the band and rebuilds the lists that depend on it. When kMacPhy is not at its first choice
// no mode export is called; the bands are only noted in m_devSetting.
void CGeneralPage::OnSelchangeMode()
{
    // The Phy Band list can be the user's before a connection exists.
    DUTContext* h = g_hDUT;
    if (h == nullptr)
        return;
    const int band = Band();
    const int board = theApp.m_boardType;
    if (Selection(kMacPhy) == 0) {
        if (board == 19 || board == 16 || board == 10 || board == 14 || board == 11) {
            SetMode_5370A(h, band, WlanIf());
            FillBandwidthCombo();
        } else {
            SetMode(h, band, WlanIf());
        }
    } else {
        // Two devices keep opposite bands.
        const int dev = Selection(kDev);
        if (dev == 0 || dev == 1) {
            // If device 0 takes band 1, device 1 is given band 0, and the other way round. A
            // device selection other than 0 or 1 changes neither entry.
            m_devSetting[static_cast<size_t>(dev)].band = band;
            m_devSetting[static_cast<size_t>(1 - dev)].band = 1 - band;
            FillChannelCombo();
        }
    }
    FillChannelCombo();
    FillRateCombo();
    FillPATypeCombo();
    FillPatternCombo();
}

// The order matters: the bandwidth decides which channels are listed, so the list is filled before
// OnSelchangeChannel reads and sends the selection. Rates and limits follow.
void CGeneralPage::OnSelchangeBandwidth()
{
    WaitCursor wait;
    const int bandwidth = Selection(kBandwidth);
    if (SetBandwidth(g_hDUT, bandwidth, Selection(kGI), WlanIf(), Selection(kTXSC)) == 0)
        Error("Set bandwidth failed!");
    FillChannelCombo();
    OnSelchangeChannel();
    FillRateCombo();
    if (m_bTxPwrLimit)
        UpdatePowerLimit();
    g_pmacBandwidth = bandwidth;
    // The channel line above still carried the second channel as it was.
    if (bandwidth == 3) {
        // The second channel starts at the first row, or at the second row when the first channel
        // already holds the first, so the two never start out equal.
        SetSelection(combo(kChannel2), 0);
        m_controls.Enable(kChannel2, true);
        if (Selection(kChannel) == 0)
            SetSelection(combo(kChannel2), 1);
    } else {
        m_controls.Enable(kChannel2, false);
    }
}

// Joins the two crystal selections in the way the board needs. A refused value gives a box and is
// not written, but the combos keep showing it.
void CGeneralPage::OnSelchangeXcap()
{
    const int board = theApp.m_boardType;
    const int value = XcapValue(board, Selection(kXCAP), Selection(kXCAP2));
    if (XcapRefused(board, GetCurChipType(), value)) {
        Error("Outof Range!!!");
        return;
    }
    if (WriteWLAN_XCAP_XCAP_Dynaic(g_hDUT, WlanIf(), value) == 0)
        Error("Set XCAP failed!");
}

// The packet count has a meaning only for a limited run, so its field is open exactly while the
// flag is off.
void CGeneralPage::OnInfiniteTx()
{
    m_bInfiniteTx = !m_bInfiniteTx;
    m_controls.Enable(kPacketCount, !m_bInfiniteTx);
}

// Nothing is sent here; the flag goes out with the next SetChannel call.
void CGeneralPage::OnSyn1()
{
    m_bSyn1 = !m_bSyn1;
}

void CGeneralPage::OnReadThermal()
{
    DUTContext* h = ConnectionOrBox();
    if (h == nullptr)
        return;
    // Starting at zero gives a path that the export does not fill a reading of 0. A negative
    // reading would turn into a large number by the casts below: -1 becomes 4294967295.
    int32_t a = 0, b = 0, c = 0, d = 0;
    QueryTHER_D(h, WlanIf(), &a, &b, &c, &d);
    m_curThermal = {static_cast<unsigned>(a), static_cast<unsigned>(b), static_cast<unsigned>(c),
                    static_cast<unsigned>(d)};
    UpdateData(false);
}

// The rows count up from 0, so a row's position equals its value. That is why other methods can
// send Selection() of these combos directly as a power.
void CGeneralPage::FillPowerIndexCombos()
{
    const int chip = GetCurChipType();
    for (int id : kPowerCombos)
        combo(id)->clear();
    const std::array<bool, 3> pg = PGThermalEnabled(chip);
    m_controls.Enable(kPGThermalB, pg[0]);
    m_controls.Enable(kPGThermalC, pg[1]);
    m_controls.Enable(kPGThermalD, pg[2]);
    const PowerIndexRange range = PowerIndexRangeOf(chip);
    for (int id : kPowerCombos) {
        FillCombo(combo(id), NumberRows(0, range.powerLast));
        SetSelection(combo(id), kDefaultPowerIndex);
    }
    for (const PbrGroupIds& g : PbrGroups())
        for (int id : g.combos) {
            FillCombo(combo(id), NumberRows(0, range.pbrLast));
            SetSelection(combo(id), 0);
            // ShowEntry may have left a number here for an entry outside the list; with row 0
            // selected it would be out of date. The entries in m_pbr are not changed.
            combo(id)->setPlaceholderText(QString());
        }
}

// Rebuilds the antenna rows from the test mode, chip, board, rate and band, and also the "[Div]"
// list when diversity is on, with the state read from the device selected.
void CGeneralPage::FillAntennaCombo()
{
    // Has to be read before clear(), which drops the selection.
    const int remembered = Selection(kAnt);
    combo(kAnt)->clear();
    const int test = Selection(kTestMode);
    if (m_bAntDiv) {
        FillCombo(combo(kAntDiv), AntennaDivRows(test, m_antDivType));
        TextBuffer state;
        if (ReadHW_ANTDIV_STATUS(g_hDUT, WlanIf(), state.out()) != 0) {
            // A state the list does not hold ("A2" with only "A1" listed)
            // leaves the list without selection.
            SetSelection(combo(kAntDiv), AntennaDivSelection(state.Text()));
        } else {
            AppMessages().Show(state.Text(), kAppCaption, MsgIcon::None);
            AirbenchTrace("ReadHW_ANTDIV_STATUS fail!\n");
        }
    }
    AirbenchTrace(fmt::format("!!!test_sel_idx {} , theApp.m_hwRFType {}!!!\n", test, theApp.m_hwRFType.load()));
    AntennaFacts facts;
    facts.test = test;
    facts.chip = GetCurChipType();
    facts.rfType = theApp.m_hwRFType;
    facts.board = theApp.m_boardType;
    facts.rateSelection = Selection(kRate);
    facts.band = Band();
    const std::vector<ComboRow> rows = AntennaRows(facts);
    FillCombo(combo(kAnt), rows);
    // With three rows a remembered 2 stays and a remembered 5 falls back to 0. A remembered -1
    // stays, so the list is left without selection.
    SetSelection(combo(kAnt), remembered >= static_cast<int>(rows.size()) ? 0 : remembered);
    UpdateData(false);
}

// Everything is switched off and blanked first, so nothing of an earlier chip stays. The labels of
// all four paths are then set, even where the combo remains disabled.
void CGeneralPage::ShowPowerPaths()
{
    static constexpr std::array<int, 4> kLabels = {1472, 1473, 1474, 1475};
    for (size_t i = 0; i < 4; ++i) {
        m_controls.Enable(kPowerCombos[i], false);
        SetLabel(kLabels[i], "");
    }
    const int chip = GetCurChipType();
    const std::array<std::string, 4> labels = PathLabels(chip);
    const std::array<bool, 4> enabled = PowerPathsEnabled(chip, theApp.m_boardType);
    for (size_t i = 0; i < 4; ++i) {
        SetLabel(kLabels[i], labels[i]);
        if (enabled[i])
            m_controls.Enable(kPowerCombos[i], true);
    }
}

// The two arrays are matched by path, entry 0 being the first. The fields are emptied because
// their readings belong to whatever was read before.
void CGeneralPage::ShowLabels(const std::array<int, 4>& edits, const std::array<int, 4>& labels)
{
    const std::array<std::string, 4> names = PathLabels(GetCurChipType());
    for (size_t i = 0; i < 4; ++i) {
        edit(edits[i])->clear();
        SetLabel(labels[i], names[i]);
    }
}

void CGeneralPage::ShowGainPathLabels()
{
    // The edit ids skip 1041, so they are listed and not counted up. OnReadInitialGain writes its
    // results into the same four fields.
    ShowLabels({1039, 1040, 1042, 1043}, {1476, 1482, 1483, 1484});
}

void CGeneralPage::ShowRssiPathLabels()
{
    ShowLabels({1530, 1531, 1532, 1533}, {1535, 1536, 1537, 1538});
}

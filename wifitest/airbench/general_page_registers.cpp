// The General page's direct access to the radio: register read and write,
// the register monitor, the calibrations, DIG, RFE type, the diversity
// antenna and the test log; and the front-end groups: efuse type, PA type,
// second XCAP and initial gain.
#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>

#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/message_sink.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbench/base/page_worker_link.h"
#include "wifitest/airbench/base/trace.h"
#include "wifitest/airbench/device_text.h"
#include "wifitest/airbench/general_page.h"
#include "wifitest/airbench/general_workers.h"
#include "wifitest/airbench/radio_setup.h"

using namespace general;

namespace {

void Error(const std::string& text)
{
    AppMessages().Show(text, "Error", MsgIcon::Error);
}

void Box(const char* text)
{
    AppMessages().Show(text, kAppCaption, MsgIcon::None);
}

bool OneOf(int v, std::initializer_list<int> set)
{
    return std::find(set.begin(), set.end(), v) != set.end();
}

}  // namespace

// The buttons that Open enables before it connects (and a failed connect
// leaves enabled) call no export without a connection.
DUTContext* CGeneralPage::ConnectionOrBox() const
{
    DUTContext* h = g_hDUT;
    if (h == nullptr)
        Box("Please Open the DUT first!!");
    return h;
}

// Collects what a register read and a write have in common. The connection is checked before the
// offset so that the user gets one box at most, and after nullopt the caller has nothing more to
// report.
std::optional<CGeneralPage::RegisterAccess> CGeneralPage::RegisterAccessOrBox() const
{
    DUTContext* h = ConnectionOrBox();
    if (h == nullptr)
        return std::nullopt;
    const std::string offset = edit(kRegOffset)->text().toStdString();
    if (RegisterTextRefused(offset)) {
        Box("Offset is empty or Offset  < 0!");
        return std::nullopt;
    }
    return RegisterAccess{h, ItemDataOrErr(combo(kRegType)), ItemDataOrErr(combo(kRegPath)), offset};
}

// On failure the value field keeps its earlier text, so it may then belong to another register
// than the offset shows.
void CGeneralPage::OnRegRead()
{
    const auto r = RegisterAccessOrBox();
    if (!r)
        return;
    // The texts go to the library as typed: it sends only register numbers.
    TextBuffer value;
    if (ReadRegBBRF(r->h, WlanIf(), r->kind, r->path, r->offset.c_str(), value.out()) == 0) {
        Error("Read register failed!");
        return;
    }
    edit(kRegValue)->setText(QString::fromStdString(PadRegisterValue(value.Text())));
}

// The value is checked only after the offset has passed. It is not read back after the write, so
// the field goes on showing what was typed.
void CGeneralPage::OnRegWrite()
{
    const auto r = RegisterAccessOrBox();
    if (!r)
        return;
    const std::string value = edit(kRegValue)->text().toStdString();
    if (RegisterTextRefused(value)) {
        Box("Value is empty or Value < 0!");
        return;
    }
    if (WriteRegBBRF(r->h, WlanIf(), r->kind, r->path, r->offset.c_str(), value.c_str()) == 0)
        Error("Write register failed!");
}

void CGeneralPage::OnSelchangeRegType()
{
    // Choice 1 offers the chip's own paths, choice 2 the fixed paths 0 and 1. Anything else, a
    // missing selection included, disables the path list; its rows stay, and RegisterAccessOrBox
    // still takes the path from them.
    switch (Selection(kRegType)) {
    case 1: {
        const int chip = GetCurChipType();
        FillCombo(combo(kRegType), RegTypeRows(chip));
        FillCombo(combo(kRegPath), RegPathRows(chip, theApp.m_hwRFType));
        SetSelection(combo(kRegPath), 0);
        m_controls.Enable(kRegPath, true);
        // Filling the type list above replaces the rows the user chose from, so the choice has to
        // be made again.
        SetSelection(combo(kRegType), 1);
        break;
    }
    case 2:
        m_controls.Enable(kRegPath, true);
        FillCombo(combo(kRegPath), {{"0", 0}, {"1", 1}});
        SetSelection(combo(kRegPath), 0);
        break;
    default:
        m_controls.Enable(kRegPath, false);
        break;
    }
}

// A tick with a refused offset is taken back, so the box does not claim a monitor that was not
// started.
void CGeneralPage::OnEnableMonitor()
{
    const bool ticked = Checked(kEnableMonitor);
    if (ticked && RegisterTextRefused(edit(kMonOffset)->text().toStdString())) {
        Box("Offset is empty or Offset < 0!");
        SetChecked(kEnableMonitor, false);
        return;
    }
    // A running monitor is left alone: it reads the box at its next pass.
    if (m_hThrdReadReg.Running())
        return;
    AirbenchTrace("Start thread ThrdReadReg\n");
    // Stored before the thread starts, so that the path is already in theApp when the worker
    // begins.
    theApp.m_monPath = ItemDataOrErr(combo(kMonPath));
    // The worker gets a plain pointer to the link and not to the page, so m_workerLink must live
    // longer than the thread.
    m_hThrdReadReg.Start([link = m_workerLink.get()](airbench::WorkerThread& self) { ThrdReadReg(*link, self); });
}

// The type goes into theApp at once, also while a monitor runs. The path list is enabled for type
// 1 only.
void CGeneralPage::OnSelchangeMonType()
{
    const int type = Selection(kMonType);
    theApp.m_monType = type;
    m_controls.Enable(kMonPath, type == 1);
}

void CGeneralPage::OnSelchangeMonPath()
{
    theApp.m_monPath = ItemDataOrErr(combo(kMonPath));
}

void CGeneralPage::OnIQK()
{
    if (DoIQK(g_hDUT, WlanIf()) == 0)
        Error("IQK failed!");
}

void CGeneralPage::OnLCK()
{
    if (DoLCK(g_hDUT, WlanIf()) == 0)
        Error("LCK failed!");
}

// m_bDIG changes only after the driver has accepted the switch. After a refusal it still tells the
// driver's last known state, while the tick stays where the user put it.
void CGeneralPage::OnEnableDIG()
{
    if (Checked(kEnableDIG)) {
        if (StartDIG(g_hDUT, WlanIf()) != 0)
            m_bDIG = 1;
        else
            AppMessages().Show("Set mp_dig_enable=1 failed!", "Warning", MsgIcon::Error);
    } else {
        if (StopDIG(g_hDUT, WlanIf()) != 0)
            m_bDIG = 0;
        else
            AppMessages().Show("Set mp_dig_enable=0 failed!", "Warning", MsgIcon::Error);
    }
}

void CGeneralPage::OnSelchangeRFEType()
{
    DUTContext* h = ConnectionOrBox();
    if (h == nullptr)
        return;
    // For other chips, such as 10, the choice is ignored without a message.
    if (!OneOf(GetCurChipType(), {5, 8, 11, 12, 14, 15, 16, 17, 18}))
        return;
    if (SetRFEType(h, WlanIf(), static_cast<uint32_t>(ItemDataOrErr(combo(kRFEType)))) == 0)
        Error("Set RFE type failed!");
}

// OnSelchangeAnt sends the diversity antenna before SetAntenna; the value is sent again here so
// that the diversity switch comes last.
void CGeneralPage::OnSelchangeAntDiv()
{
    UpdateData(true);
    OnSelchangeAnt();
    if (!m_bAntDiv)
        return;
    const int n = WlanIf();
    const auto value = DiversityValue(ItemDataOrErr(combo(kAntDiv)));
    // The box below appears both when another antenna row than the first is chosen and when the
    // "[Div]" row names no diversity antenna.
    if (Selection(kAnt) == 0 && value) {
        AirbenchTrace(fmt::format("ANT_DIV switch to {}\n", *value));
        if (SetAntennaDiv(g_hDUT, *value, n) == 0)
            Error("Set antenna failed!");
    } else {
        Box("Not Diversity Antenna !!!");
    }
    // Reached with diversity on whether the switch was sent, failed or was turned down with the
    // box.
    OpenDualIf(g_hDUT, n);
}

void CGeneralPage::OnTestLog()
{
    // The library ignores the handle: the switch also names the log of the
    // next connection, so it works before Open.
    EnableTestLog(g_hDUT, Checked(1063) ? 1 : 0);
}

// Reads register f0 on chips 4 and 6 and takes the cut from its text. Other chips and a failed
// read both give 0, so a caller cannot tell the two apart by the result.
int CGeneralPage::GetChipCutVersion()
{
    const int chip = GetCurChipType();
    if (chip != 4 && chip != 6)
        return 0;
    TextBuffer text;
    if (ReadRegBBRF(g_hDUT, WlanIf(), 0, 0, "f0", text.out()) == 0) {
        Error("Read register failed!");
        return 0;
    }
    return ChipCutOf(text.Text());
}

// ---- Efuse type, PA type, second XCAP, initial gain ----

void CGeneralPage::SelectPARadio(int type)
{
    for (int id = 1082; id <= 1086; ++id) {
        // Radios of one group cannot be cleared while they exclude each other.
        QAbstractButton* radio = m_controls.button(id);
        radio->setAutoExclusive(false);
        radio->setChecked(false);
        radio->setAutoExclusive(true);
    }
    if (type >= 1 && type <= 5)
        SetChecked(1081 + type, true);
}

// Puts one preset on the page: the two efuse values, their fields, the text and the matching PA
// radio. It writes nothing to the device.
void CGeneralPage::ChooseEfuseType(int type)
{
    const EfusePreset& preset = EfusePresetOf(type);
    m_efuseC9 = preset.c9;
    m_efuseCC = preset.cc;
    // Both fields get the same treatment, and the read-only state also decides how the value is
    // written out. A read-only QLineEdit still accepts setText, so the order of the two calls does
    // not matter.
    for (const auto& [id, value] : {std::pair{1089, m_efuseC9}, std::pair{1090, m_efuseCC}}) {
        edit(id)->setReadOnly(preset.readOnly);
        edit(id)->setText(QString::fromStdString(EfuseEditText(value, preset.readOnly)));
    }
    if (auto* text = qobject_cast<QPlainTextEdit*>(control(1220)))
        text->setPlainText(QString::fromUtf8(preset.text));
    SelectPARadio(type);
}

void CGeneralPage::OnEfuseType1()
{
    ChooseEfuseType(1);
}

void CGeneralPage::OnEfuseType2()
{
    ChooseEfuseType(2);
}

void CGeneralPage::OnEfuseType3()
{
    ChooseEfuseType(3);
}

void CGeneralPage::OnEfuseType4()
{
    ChooseEfuseType(4);
}

// The manual type is number 5, the last that SelectPARadio has a radio for.
void CGeneralPage::OnEfuseTypeManual()
{
    ChooseEfuseType(5);
}

void CGeneralPage::OnSelchangeXCAP2()
{
    DUTContext* h = ConnectionOrBox();
    if (h == nullptr)
        return;
    // Interface 0 always: the second crystal value belongs to the first WLAN.
    const int value = Selection(kXCAP) + 16 * Selection(kXCAP2);
    if (WriteWLAN_XCAP_XCAP_Dynaic(h, 0, value) == 0)
        Error("Set XCAP failed!");
}

// Chips 10 and 13 have an export of their own. Both exports take the device in m_acDev and not the
// interface number that the other settings use.
void CGeneralPage::OnSelchangePAType()
{
    DUTContext* h = ConnectionOrBox();
    if (h == nullptr)
        return;
    const int type = ItemDataOrErr(combo(kPAType));
    const int chip = GetCurChipType();
    if (chip == 10 || chip == 13) {
        if (SetPAType_5370A(h, m_acDev, type) == 0)
            Error("Set 5370A/5342A PA TYPE failed!");
    } else if (SetPAType(h, m_acDev, type) == 0) {
        Error("Set PA TYPE failed!");
    }
}

// Reads one gain register for each transmit path and shows it in the field that ShowGainPathLabels
// labels. The first failure ends the reading, so fields already filled keep their new values and
// the rest keep their old ones.
void CGeneralPage::OnReadInitialGain()
{
    DUTContext* h = ConnectionOrBox();
    if (h == nullptr)
        return;
    const int iface = WlanIf();
    const int chip = GetCurChipType();
    struct Read {
        const char* reg;
        int edit;
    };
    std::vector<Read> reads = {{"c50", 1039}};
    const int paths = GetTxPathCount(chip);
    // The conditions add up: one path reads only c50, two add the register of path B, three also
    // read 1850, and four read 1a50 as well.
    if (paths == 4)
        reads.push_back({"1a50", 1043});
    if (paths >= 3)
        reads.push_back({"1850", 1042});
    if (paths >= 2)
        reads.push_back({GainRegisterB(chip), 1040});
    for (const Read& r : reads) {
        int32_t value = 0;
        if (ReadReg(h, iface, r.reg, 1, &value) == 0) {
            Error(fmt::format("Read reg 0x{} failed!", r.reg));
            return;
        }
        // The cast prints the bits of the register without a sign, so a value of -1 shows as
        // 0xffffffff.
        edit(r.edit)->setText(QString::fromStdString(fmt::format("0x{:x}", static_cast<uint32_t>(value))));
    }
    UpdateData(false);
}

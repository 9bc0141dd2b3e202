// The General page's calibration and diagnosis commands: PHY parameter
// tables, power trim, Rx gain, power tracking, DPK, LA mode, RSSI, DE, TXSC
// and aggregation.
#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

#include <fmt/format.h>

#include <sstream>

#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/file_chooser.h"
#include "wifitest/airbench/base/message_sink.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbench/base/regular_file.h"
#include "wifitest/airbench/base/trace.h"
#include "wifitest/airbench/base/ui_clock.h"
#include "wifitest/airbench/base/wait_cursor.h"
#include "wifitest/airbench/device_text.h"
#include "wifitest/airbench/general_page.h"
#include "wifitest/airbench/phy_table.h"
#include "wifitest/airbench/table_text.h"

using namespace general;

std::string g_strReg455;
int g_bReg455Saved = 0;

// Accepts the text with or without a "0x" prefix: "0x1a" loses the prefix and gives 26, as "1a"
// does. Callers must test the result, as an unusable text gives no value rather than 0.
std::optional<uint32_t> HexRegisterValue(const std::string& text)
{
    std::string digits = Shown(text);
    if (digits.rfind("0x", 0) == 0)
        digits.erase(0, 2);
    // A lone "0x" has no digits left here and is refused. Eight hex digits fill exactly 32 bits,
    // so the cast at the end loses nothing.
    if (digits.empty() || digits.size() > 8)
        return std::nullopt;
    const auto value = HexNumber(digits);
    if (!value)
        return std::nullopt;
    return static_cast<uint32_t>(*value);
}

namespace {

constexpr size_t kMaxPhyTable = 4 * 1024 * 1024;

void ErrorBox(const std::string& text)
{
    AppMessages().Show(text, "Error", MsgIcon::Error);
}

// Blanks around the number are ignored. Empty text, text that is not a decimal number and a number
// beyond the range of int all give 0, which the caller cannot tell from a typed 0.
int SignedNumber(const QLineEdit* edit)
{
    bool ok = false;
    const int value = edit->text().trimmed().toInt(&ok);
    return ok ? value : 0;
}

}  // namespace

// The file name alone decides the register kind and the path; the stream supplies just the offset
// and value pairs. Each entry is written to the device as it is parsed. A failed write shows its
// box, and the callback has no means of stopping the reader, so one load can show several boxes.
void CGeneralPage::LoadRegTable(std::istream& file, const std::filesystem::path& name)
{
    const auto [kind, path] = PhyTableKind(name);
    const int n = WlanIf();
    ReadPhyTable(file, [&](const PhyEntry& e) {
        // Kind 0 is the baseband, which has no path of its own, so path 0 is sent for it.
        if (WriteRegBBRF(g_hDUT, n, kind, kind == 0 ? 0 : path, e.offset.c_str(), e.value.c_str()) == 0)
            ErrorBox(kind == 0 ? "Write BB register failed!" : "Write RF register failed!");
    });
}

// Loads the checked tables in row order, each one read whole before its first register is written.
// The first file that can't be read ends the run; tables loaded before it stay written in the
// device. The button is off while this runs, so every way out has to turn it on again.
void CGeneralPage::OnLoadPhyParameters()
{
    m_controls.Enable(kLoad, false);
    const std::filesystem::path folder = airbench::ProgramFolder() / "Data";
    // The loop includes this row: a chip with 2 transmit paths gives 3, so rows 0 to 3 are looked
    // at. The size test in the loop guards against a table list shorter than that.
    const int last = GetTxPathCount(GetCurChipType()) + 1;
    const auto& tables = PhyTables();
    for (int row = 0; row <= last && row < static_cast<int>(tables.size()); ++row) {
        if (!Checked(tables[row].checkBox))
            continue;
        const std::filesystem::path file = folder / tables[row].file;
        const airbench::FileText read = airbench::ReadRegularFile(file, kMaxPhyTable);
        if (!read.ok) {
            ErrorBox(fmt::format("Can't open {} !", tables[row].file));
            ErrorBox(read.missing ? "No such file or directory" : read.regular ? "Input/output error" : "Not a regular file");
            m_controls.Enable(kLoad, true);
            return;
        }
        std::istringstream in(read.text);
        LoadRegTable(in, file);
    }
    m_controls.Enable(kLoad, true);
}

// The box decides which command goes out. A refused command gives a warning and leaves the box as
// the user set it.
void CGeneralPage::OnPowerTrim()
{
    if (Checked(kPowerTrim)) {
        if (StartKFREE(g_hDUT, WlanIf()) == 0)
            AppMessages().Show("Set mp_kfree on failed!", "Warning", MsgIcon::Error);
    } else if (StopKFREE(g_hDUT, WlanIf()) == 0) {
        AppMessages().Show("Set mp_kfree off failed!", "Warning", MsgIcon::Error);
    }
}

// With the box checked, the channel handler does the work, since sending the channel also sends
// the Rx gain where it applies. Unchecked, a fixed gain is written to four registers in turn; a
// failure stops there, with the registers before it already changed.
void CGeneralPage::OnApplyRxGain()
{
    if (Checked(1516)) {
        OnSelchangeChannel();
        return;
    }
    const int n = WlanIf();
    for (const char* reg : {"c50", "e50", "1850", "1a50"}) {
        int32_t value = 0;
        if (ReadReg(g_hDUT, n, reg, 1, &value) == 0) {
            ErrorBox(fmt::format("Read reg 0x{} failed!", reg));
            return;
        }
        // Bit 7 is kept as read and the rest is replaced by 0x20: 0xB6 becomes 0xA0, and 0x36
        // becomes 0x20.
        if (WriteReg(g_hDUT, n, reg, 1, (value & 0x80) | 0x20) == 0) {
            ErrorBox(fmt::format("Write reg 0x{} failed!", reg));
            return;
        }
    }
}

// Copies each path's gain from flash into the driver's setting, from the last path down to A: with
// 2 paths, B and then A. It sends no channel itself; FinishGetFromFlash calls the channel handler
// afterwards.
void CGeneralPage::ApplyRxGainFromFlash()
{
    const int n = WlanIf();
    const int paths = GetTxPathCount(GetCurChipType());
    TextBuffer text;
    for (int path = paths - 1; path >= 0; --path) {
        const char letter = static_cast<char>('A' + path);
        if (ReadFCW_RX_GAIN_PATH(g_hDUT, n, letter, text.out()) == 0) {
            ErrorBox(fmt::format("Read Rx Gain Path-{} failed!", letter));
            return;
        }
        // The value without the reply's line terminator.
        const std::string value = Shown(text.Text());
        if (SetRxGainMib(g_hDUT, n, letter, value.c_str()) == 0) {
            ErrorBox(fmt::format("Set Rx Gain Path-{} mib failed!", letter));
            return;
        }
    }
}

// Entries 0 and 2 end tracking; 1, 3 and 4 start it with the typed thermal values; another
// selection does nothing. The two "off" entries are handled before UpdateData, so a field that
// fails its check cannot keep tracking from being switched off. They use the thermal value stored
// last.
void CGeneralPage::OnSelchangeThermal()
{
    const int n = WlanIf();
    const int sel = Selection(kThermal);
    const int chip = GetCurChipType();
    auto enablePowerCombos = [&] {
        EnableControls(true, 5);
        const int rf = theApp.m_hwRFType;
        // RF type 2 has two paths, types 4 and 5 have four, and the rest count as one. Lists
        // beyond that number are not enabled here.
        const int paths = rf == 2 ? 2 : (rf == 4 || rf == 5) ? 4 : 1;
        const int ids[4] = {kPowerA, kPowerB, kPowerC, kPowerD};
        for (int p = 0; p < 4; ++p)
            if (p < paths)
                m_controls.Enable(ids[p], true);
    };
    // "thermal off" and "tssi off": tracking ends, a running test restarts.
    auto trackingOff = [&](auto off) {
        // The "off" command goes out here only while the tracking timer runs. The test flag is
        // read before OnStop, and the result tells the caller to start the test again after its
        // own commands.
        enablePowerCombos();
        m_thermalState = -1;
        if (m_pwrTrackTimer != -1) {
            off(g_hDUT, n, static_cast<int>(m_PGThermal[0]));
            KillTimer(m_pwrTrackTimer);
        }
        KillTimer(m_thermalTimer);
        KillTimer(m_testTimer);
        const bool wasTesting = g_bTesting != 0;
        if (wasTesting)
            OnStop();
        return wasTesting;
    };
    if (sel == 0) {
        const bool wasTesting = trackingOff(TxPowerTrackOFF_D);
        OpenDualIf(g_hDUT, n);
        OnSelchangePowerA();
        if (wasTesting)
            OnStart();
        return;
    }
    if (sel == 2) {
        const bool wasTesting = trackingOff(TxPowerTrackTSSI_OFF_D);
        // Sent whether or not the tracking timer was running, which the helper above does not do.
        TxPowerTrackTSSI_OFF_D(g_hDUT, n, static_cast<int>(m_PGThermal[0]));
        if (wasTesting)
            OnStart();
        return;
    }
    if (sel < 1 || sel > 4 || !UpdateData(true))
        return;
    WaitCursor wait;
    if (sel == 1) {
        const int board = theApp.m_boardType;
        // Boards 0 and 1 accept 7 to 40, the others 7 to 55: a value of 48 passes on board 2, but
        // on board 0 it brings up the "7-40" box.
        const unsigned high = (board == 0 || board == 1) ? 40 : 55;
        const std::string message = fmt::format("enter THER value 7-{} !!!", high);
        auto inRange = [&](unsigned v) { return v >= 7 && v <= high; };
        if (!inRange(m_PGThermal[0])) {
            ErrorBox(message);
            return;
        }
        if (board != 0 && board != 1 && (chip == 18 || chip == 15)) {
            if (!inRange(m_PGThermal[1])) {
                ErrorBox(message);
                return;
            }
            TxPowerTrack_D2(g_hDUT, n, static_cast<int>(m_PGThermal[1]));
            if (chip == 15) {
                if (!inRange(m_PGThermal[2]) || !inRange(m_PGThermal[3])) {
                    ErrorBox(message);
                    return;
                }
                TxPowerTrack_D3(g_hDUT, n, static_cast<int>(m_PGThermal[2]));
                TxPowerTrack_D4(g_hDUT, n, static_cast<int>(m_PGThermal[3]));
            }
        }
        TxPowerTrack_D(g_hDUT, n, static_cast<int>(m_PGThermal[0]));
    } else if (sel == 3) {
        static const char* const kKeys[4] = {"ther", "therb", "therc", "therd"};
        // Builds texts such as "ther=30" and "therb=28". All four go out whatever the number of
        // paths, and the 7 to 55 range is not applied to them.
        for (int p = 0; p < 4; ++p)
            TxPowerTrackTSSI_ON_D(g_hDUT, n, fmt::format("{}={}", kKeys[p], m_PGThermal[p]).c_str());
    } else {
        TxPowerTrackCAL_D(g_hDUT, n, static_cast<int>(m_PGThermal[0]));
    }
    // Reached only when no range check has returned, so a refused value leaves the earlier state
    // in place.
    m_thermalState = 1;
    EnableControls(true, 5);
    if (sel == 3) {
        const int entry = (chip == 15 || chip == 17 || chip == 18) ? 100 : 64;
        // The lists of the chips below 14 end at 63: there the power index
        // stays as chosen, where selecting past the end would send -1.
        for (int id : {kPowerA, kPowerB, kPowerC, kPowerD})
            if (entry < combo(id)->count())
                SetSelection(combo(id), entry);
        OnSelchangePowerA();
        OnSelchangePowerB();
    }
}

void CGeneralPage::OnDPKStart()
{
    const int n = WlanIf();
    if (IsSupportDPK(g_hDUT, n) == 0) {
        ErrorBox("Not support DPK");
        return;
    }
    // Chip type 14 is calibrated with a last argument of 1, the other types with 0.
    if (StartDPK(g_hDUT, n, GetCurChipType() == 14 ? 1 : 0) != 0)
        AppMessages().Show("DPK calibration succeeded", kAppCaption, MsgIcon::None);
    else
        ErrorBox("DPK calibration failed");
}

// The support query comes first, so a device without DPK is never sent the setting and the user
// sees one box, not two.
void CGeneralPage::SetDPK(int on)
{
    const int n = WlanIf();
    if (IsSupportDPK(g_hDUT, n) == 0)
        ErrorBox("Not support DPK");
    else if (SetDPKOn(g_hDUT, n, on) == 0)
        ErrorBox(on != 0 ? "Set DPK On failed" : "Set DPK Off failed");
}

void CGeneralPage::OnDPKOn()
{
    SetDPK(1);
}

void CGeneralPage::OnDPKOff()
{
    SetDPK(0);
}

// The button stays off until StartLAmode returns, then comes on again after success and failure
// alike. An unreadable number in an edit is sent as 0.
void CGeneralPage::OnLAModeStart()
{
    const int trigSig = SignedNumber(edit(1521));
    const int dmaData = SignedNumber(edit(1522));
    const int triggerTime = SignedNumber(edit(1523));
    const int pollingTime = SignedNumber(edit(1528));
    const int dbgPort = SignedNumber(edit(1526));
    m_controls.Enable(kLAModeStart, false);
    if (StartLAmode(g_hDUT, static_cast<int8_t>(Selection(1520)), trigSig, dmaData, triggerTime, pollingTime, dbgPort,
                    static_cast<int8_t>(Selection(1527)), static_cast<int8_t>(WlanIf())) == 0)
        ErrorBox("Start LA mode failed!");
    m_controls.Enable(kLAModeStart, true);
}

// Reads from the last path down to A and shows each value at once, so after a failure the paths
// already read keep their new values. The four edits limit this to chips with at most four paths.
void CGeneralPage::OnReadRSSI()
{
    const int n = WlanIf();
    const int paths = GetTxPathCount(GetCurChipType());
    const int edits[4] = {1530, 1531, 1532, 1533};
    for (int path = paths - 1; path >= 0; --path) {
        int32_t value = 0;
        if (QueryRSSI(g_hDUT, n, path, &value) == 0) {
            ErrorBox(fmt::format("Query RSSI path {} failed!", static_cast<char>('A' + path)));
            return;
        }
        edit(edits[path])->setText(QString::number(value));
    }
    UpdateData(false);
}

void CGeneralPage::OnReadDE()
{
    const int n = WlanIf();
    TextBuffer text;
    int32_t value = 0;
    bool read = false;
    // Up to ten tries with a pause of 200 ms after each failed one, the last included, so the
    // error box comes after at least 2 seconds of pauses.
    for (int attempt = 0; attempt < 10 && !read; ++attempt) {
        read = ReadRegDE(g_hDUT, n, &value, text.out()) != 0;
        if (!read)
            uiclock::Sleep(200);
    }
    if (!read) {
        ErrorBox("Read DE failed!");
        return;
    }
    const int chip = GetCurChipType();
    // On these chips bit 16 tells whether the reply carries a value, which is in the low byte:
    // 0x1002A shows 42. Without that bit the edit keeps its former text.
    if (chip == 17 || chip == 18) {
        if ((value & 0x10000) != 0)
            edit(kDE)->setText(QString::number(value & 0xFF));
        return;
    }
    edit(kDE)->setText(QString::number(value));
}

// TXSC has no command of its own: the whole bandwidth setting is sent again with the new choice.
void CGeneralPage::OnSelchangeTXSC()
{
    if (SetBandwidth(g_hDUT, Selection(kBandwidth), Selection(kGI), WlanIf(), Selection(kTXSC)) == 0)
        ErrorBox("Set bandwidth failed!");
}

// Acts at once on chip type 8 alone; on other chips the choice sends nothing from here.
void CGeneralPage::OnSelchangeAggEn()
{
    if (GetCurChipType() == 8)
        ApplyAggregation(WlanIf());
}

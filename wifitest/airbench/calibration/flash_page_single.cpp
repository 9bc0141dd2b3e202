// The 11n page's single values and switches: the four addresses, the
// crystal capacitor value, K-Free and the stored DPK results.
#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

#include <fmt/format.h>

#include <algorithm>
#include <sstream>

#include "imagetools/base/staged_file.h"
#include "wifitest/airbench/base/file_chooser.h"
#include "wifitest/airbench/base/message_sink.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbench/base/regular_file.h"
#include "wifitest/airbench/base/text_buffer.h"
#include "wifitest/airbench/base/trace.h"
#include "wifitest/airbench/calibration/flash_page.h"
#include "wifitest/airbench/calibration/page_helpers.h"
#include "wifitest/airbench/calibration/flash_page_controls.h"

using airbench::TextBuffer;
using namespace flash11n;

namespace {

// An address row: the field, the interface and index of its device setting
// (interface -1: the selected one), and its two messages.
struct AddressRow {
    QLineEdit* field;
    int interface;
    int index;
    // WriteAddresses leaves readFailed empty and ReadAddresses leaves the other two empty, so a
    // row built for one direction must not be used for the other.
    const char* readFailed;
    const char* writeFailed;
    const char* invalid;
};

// A DPK file is one setting per line; anything this long is no DPK file.
constexpr size_t kDpkFileMax = 1 << 20;
// The refused lines a box names, each cut to a readable length.
constexpr size_t kListedLines = 20;
// A longer line is shown as its first 60 characters followed by "...".
constexpr size_t kListedChars = 60;

}  // namespace

// ---- Addresses ----

bool CFlashPage::ReadAddresses(int n)
{
    // currentIndex() is -1 when the list has no selection; that counts as the first entry. Index 0
    // of the interface belongs to the MAC address, so list entry 0 is stored at index 1 and entry
    // 3 at index 4.
    const int vap = std::max(m_cVAPIndex->currentIndex(), 0);
    const AddressRow rows[] = {
        {m_cMACAddr, n, 0, "Read MAC address failed!", "", ""},
        {m_cVAPAddr, n, vap + 1, "Read VAP address failed!", "", ""},
        {m_cWANAddr, 0, 9, "Read WAN address failed!", "", ""},
        {m_cLANAddr, 0, 8, "Read LAN address failed!", "", ""},
    };
    for (const AddressRow& row : rows) {
        TextBuffer text;
        // The first read that fails ends the loop. Rows before it already show the new text, and
        // rows after it keep what they showed.
        if (ReadMACAddress_New(m_hDUT, row.interface, row.index, text.out()) == 0) {
            ShowError(row.readFailed);
            return false;
        }
        row.field->setText(QString::fromStdString(text.Value()));
    }
    return true;
}

// The rows are independent: an invalid or failed address is reported and the next row is still
// tried. Nothing is returned, so OnFlashWrite goes on with the region whatever happened here.
void CFlashPage::WriteAddresses(int n)
{
    const int vap = std::max(m_cVAPIndex->currentIndex(), 0);
    const AddressRow rows[] = {
        {m_cMACAddr, n, 0, "", "Write MAC address failed!", "Invalid MAC Address!"},
        {m_cVAPAddr, n, vap + 1, "", "Write VAP address failed!", "Invalid VAP Address!"},
        {m_cWANAddr, 0, 9, "", "Write WAN address failed!", "Invalid WAN Address!"},
        {m_cLANAddr, 0, 8, "", "Write ETH address failed!", "Invalid ETH Address!"},
    };
    for (const AddressRow& row : rows) {
        // Only the first twelve characters count: "001122334455FF" is written as "001122334455". A
        // shorter text stays short and fails the check.
        const std::string text = row.field->text().left(12).toStdString();
        if (!calibration::IsValidAddress(text)) {
            ShowError(row.invalid);
            // With several invalid rows the focus ends on the last of them.
            row.field->setFocus();
            row.field->selectAll();
            continue;
        }
        if (WriteMACAddress_New(m_hDUT, row.interface, row.index, text.c_str()) == 0)
            ShowError(row.writeFailed);
    }
}

void CFlashPage::OnSelchangeVAP()
{
    TextBuffer text;
    // The index mapping must match ReadAddresses and WriteAddresses: entry k of the list is stored
    // at index k + 1. A failed read leaves the old address in the field.
    if (ReadMACAddress_New(m_hDUT, SelectedInterface(), std::max(m_cVAPIndex->currentIndex(), 0) + 1, text.out()) ==
        0) {
        ShowError("Read MAC address failed!");
        return;
    }
    m_cVAPAddr->setText(QString::fromStdString(text.Value()));
}

// ---- Crystal ----

void CFlashPage::OnReadXCap()
{
    // Chip types below 2 have no crystal value on this page, so the lists are disabled and the
    // device is not asked.
    if (m_nChipType < 2) {
        EnableIds({kXCapIn, kXCapOut}, false);
        return;
    }
    int32_t value = 0;
    TextBuffer reply;
    if (ReadXCAP(m_hDUT, SelectedInterface(), &value, reply.out()) == 0) {
        ShowError("Read XCap failed!");
        ShowError(reply.Text());
        ShowError(std::to_string(value));
        return;
    }
    if (m_nChipType == 2) {
        // In is the low nibble, Out the high one.
        if (value < 0 || value > 255) {
            ShowError("43D Read XCap error! Out of range");
            return;
        }
        // A value of 90 (0x5A) selects 90 % 16 = 10 for In and 90 / 16 = 5 for Out. OnWriteXCap
        // packs them back as 10 + 16 * 5 = 90.
        SetSelection(m_cXCapIn, value % 16);
        SetSelection(m_cXCapOut, value / 16);
        return;
    }
    // The remaining chips hold a single value from 0 to 63, which both lists show.
    if (value < 0 || value > 63) {
        ShowError("Read XCap error! Out of range");
        return;
    }
    SetSelection(m_cXCapIn, value);
    SetSelection(m_cXCapOut, value);
    UpdateData(false);
}

// Runs as a step of OnFlashWrite too. It reports its own failures and returns nothing, so a
// crystal error does not stop that write.
void CFlashPage::OnWriteXCap()
{
    UpdateData(true);
    const int chip = SelectedChip();
    if (chip < 2) {
        EnableIds({kXCapIn, kXCapOut}, false);
        return;
    }
    const int in = m_cXCapIn->currentIndex();
    const int out = m_cXCapOut->currentIndex();
    int value = 0;
    if (chip == 2) {
        value = in + 16 * out;
    } else {
        // These chips store only the In value. Out is disabled and follows In, so the page shows
        // the same pair OnReadXCap would show.
        m_cXCapOut->setEnabled(false);
        value = in;
        SetSelection(m_cXCapOut, in);
        UpdateData(false);
    }
    // A list without a selection has no value to store: nothing is written.
    if (in < 0 || (chip == 2 && out < 0)) {
        ShowError("Write wlan0 XCap error!");
        return;
    }
    AirbenchTrace(fmt::format("Write WLAN0_XCAP : {}\n", value));
    if (WriteXCAP(m_hDUT, SelectedInterface(), value) == 0)
        ShowError("Write wlan0 XCap error!");
}

// ---- K-Free ----

void CFlashPage::OnKFreeOn()
{
    // The two buttons swap their enabled state before the setting is sent, so the one for the
    // state just chosen cannot be pressed again. OnKFreeOff does the reverse.
    EnableIds({kKFreeOn}, false);
    EnableIds({kKFreeOff}, true);
    const int n = SelectedInterface();
    SetKFreeOnOff(m_hDUT, n, 1);
    ConfirmWrite(n);
}

void CFlashPage::OnKFreeOff()
{
    EnableIds({kKFreeOff}, false);
    EnableIds({kKFreeOn}, true);
    const int n = SelectedInterface();
    SetKFreeOnOff(m_hDUT, n, 0);
    ConfirmWrite(n);
}

// ---- DPK ----

void CFlashPage::OnDPKWrite()
{
    const int n = SelectedInterface();
    // The three steps depend on each other: the interface must support DPK, then have a usable
    // result, and only then is that result stored.
    if (IsSupportDPK(m_hDUT, n) == 0) {
        ShowError("Not support DPK");
        return;
    }
    const int four = SelectedChip() == 14 ? 1 : 0;
    if (IsDPKOK(m_hDUT, n, four) == 0) {
        ShowError("Need to do DPK first");
        return;
    }
    if (WriteFlashDPK(m_hDUT, n, four) == 0)
        ShowError("Writ DPK to flash failed");
}

void CFlashPage::OnDPKExport()
{
    const int n = SelectedInterface();
    if (IsSupportDPK(m_hDUT, n) == 0) {
        ShowError("Not support DPK");
        return;
    }
    // Chip 14 passes 1 and the others 0. OnDPKImport makes the same choice, where it adds the
    // names of paths C and D to those accepted.
    const int four = SelectedChip() == 14 ? 1 : 0;
    // The device call fills this buffer as C text. The listing is then cut at the first zero byte,
    // so the file gets the text without the padding.
    std::string listing(AIRBENCH_DPK_LISTING_MAX, '\0');
    if (ReadFlashDPK(m_hDUT, n, four, listing.data()) == 0) {
        ShowError("Read from flash failed");
        return;
    }
    listing.resize(listing.find('\0'));
    const auto file = airbench::AppFiles().SaveFile(airbench::ProgramFolder(), "dpk.txt", "txt", "*.txt");
    if (!file)
        return;
    // Written beside the target and renamed into place: a failed export
    // leaves an older file as it was.
    CStagedFile out;
    // The steps run in this order and stop at the first that fails, so Commit is reached only
    // after a complete write.
    if (!out.Open(file->string()) || !out.Write(listing.data(), listing.size()) || !out.Commit())
        ShowError("Can't write file " + file->string() + " !");
}

void CFlashPage::OnDPKImport()
{
    const int n = SelectedInterface();
    if (IsSupportDPK(m_hDUT, n) == 0) {
        ShowError("Not support DPK");
        return;
    }
    const auto file = airbench::AppFiles().OpenFile(airbench::ProgramFolder(), "*.txt");
    if (!file)
        return;
    const airbench::FileText text = airbench::ReadRegularFile(*file, kDpkFileMax);
    // A file cut at the size limit is refused as a whole, because its last line could be half a
    // setting.
    if (!text.ok || text.cut) {
        ShowError("Can't open file !");
        return;
    }
    const bool four = SelectedChip() == 14;
    UpdateData(true);
    // Collects the lines the check refused and those the device did not take, so one box after the
    // loop names both kinds and a bad line does not stop the rest.
    std::vector<std::string> notWritten;
    bool sent = false;
    std::istringstream lines(text.text);
    for (std::string line; std::getline(lines, line);) {
        // Empty and Unknown lines are passed over without a message. On a chip other than 14,
        // "RF_DPK_PWSF_2G_C 12" is Unknown, since only the names of paths A and B are accepted.
        const DpkLineCheck check = CheckDpkLine(line, four);
        if (check.kind == DpkLine::Refused) {
            notWritten.push_back(check.setting);
        } else if (check.kind == DpkLine::Send) {
            // Marks an attempt, not a success: ConfirmWrite runs after the loop once any line has
            // gone to the device.
            sent = true;
            if (WriteFlashCMD(m_hDUT, check.setting.c_str()) == 0)
                notWritten.push_back(check.setting);
        }
    }
    if (!notWritten.empty()) {
        std::string box = "Lines not written to flash:";
        for (size_t i = 0; i < std::min(notWritten.size(), kListedLines); ++i) {
            const std::string& l = notWritten[i];
            box += "\n" + (l.size() > kListedChars ? l.substr(0, kListedChars) + "..." : l);
        }
        // With 25 lines the box lists 20 and ends with "(and 5 more)".
        if (notWritten.size() > kListedLines)
            box += fmt::format("\n(and {} more)", notWritten.size() - kListedLines);
        ShowError(box);
    }
    if (sent)
        ConfirmWrite(n);
}

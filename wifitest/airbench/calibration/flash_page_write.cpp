// The 11n page's write commands: "Write" of the "Flash" group (addresses,
// region, thermal, crystal, efuse type and the power tables in the device's
// flash settings), and "Write" and "Sync" of the efuse group.
#include <QComboBox>
#include <QLineEdit>
#include <QAbstractButton>

#include <optional>

#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/message_sink.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbench/base/text_buffer.h"
#include "wifitest/airbench/base/wait_cursor.h"
#include "wifitest/airbench/calibration/flash_page.h"
#include "wifitest/airbench/calibration/page_helpers.h"

using airbench::TextBuffer;
using namespace flash11n;

namespace {

// The tables a write reads first, to keep the entries it does not own.
struct Current {
    // One device call fills all seven tables. The merges use the HT40 and difference tables; the
    // CCK pair is read along with them.
    TextBuffer cckA, cckB, ht40A, ht40B, diff2S, diff20, diffOfdm;
    // The domain the device reports goes back to it with the merged tables, in place of the page's
    // region selection.
    int32_t domain = 0;
    bool Read(DUTContext* h, int n)
    {
        // The device call returns 0 on failure; the callers then stop without using the buffers.
        return ReadFCW_6dB_13dB(h, n, 0, &domain, cckA.out(), cckB.out(), ht40A.out(), ht40B.out(), diff2S.out(),
                                diff20.out(), diffOfdm.out()) != 0;
    }
};

// The three difference lists, always passed as HT 2S, HT20, OFDM.
struct DiffLists {
    std::string ht2S, ht20, ofdm;
};

// Both interfaces of the dual-band chip, whatever "Wlan port" shows.
constexpr int kDualBandInterfaces[2] = {0, 1};

std::string Text(const QLineEdit* edit)
{
    return edit->text().toStdString();
}

// An efuse power value: a number from 0 to 63.
std::optional<int> EfusePower(const std::string& text)
{
    // "63" gives 63, while "64", "-1", "12a" and an empty text give nothing, so the caller can
    // tell a bad entry from a real 0.
    const auto v = WholeNumber(text);
    return v && *v >= 0 && *v <= 63 ? v : std::nullopt;
}

void Warn(const char* text)
{
    AppMessages().Show(text, "Warnning", MsgIcon::Error);
}

}  // namespace

// Returns the selections of one difference row of group 1: path A's Low, Mid, High in elements 0
// to 2 and path B's in 3 to 5, the order PackedRow expects. With pathAForBoth, path A's selections
// fill both halves, so each packed byte carries the same code in both nibbles.
flash11n::DiffBoxes6 CFlashPage::Group1Row(int row, bool pathAForBoth) const
{
    DiffBoxes6 boxes{};
    for (int r = 0; r < 3; ++r) {
        boxes[static_cast<size_t>(r)] = DiffBox(0, row, 0, r)->currentIndex();
        boxes[static_cast<size_t>(3 + r)] = DiffBox(0, row, pathAForBoth ? 0 : 1, r)->currentIndex();
    }
    return boxes;
}

// Shared by the two merging writes, for when a merge returned nothing because a device table could
// not be used.
void CFlashPage::ReportBadCurrentTable()
{
    ShowError("The table read from the device is too short or not hexadecimal!");
}

// ---- Flash write ----

void CFlashPage::OnFlashWrite()
{
    // The settings go out one after another, and what was sent before a stop stays sent. Failures
    // in the addresses, the crystal value and the efuse type write are only reported. A failed
    // thermal write, C9 or CC out of range, or a failed table write ends the command before
    // ConfirmWrite.
    if (AppMessages().Show("Make sure to write?", "Flash Write", MsgIcon::None, MsgButtons::YesNo) != MsgAnswer::Yes)
        return;
    WaitCursor wait;
    const int n = SelectedInterface();
    if (g_bSoc74x == 0)
        WriteAddresses(n);
    // Domains count from 1 and list entries from 0: the first entry is sent as 1.
    const int domain = m_cRegion->currentIndex() + 1;
    WriteRegionDomain(m_hDUT, n, domain);
    // PowerValue reads the leading number and gives 0 when there is none, so an empty thermal
    // field is sent as 0.
    if (WriteThermalTSSI(m_hDUT, n, PowerValue(Text(m_cThermalA))) == 0) {
        ShowError("Write wlan thermal failed!");
        return;
    }
    // Only chip 17 has a second thermal value; for the others the left side of the && keeps the
    // call from being made.
    if (m_nChipType == 17 && WriteThermalTSSI2(m_hDUT, n, PowerValue(Text(m_cThermalB))) == 0) {
        ShowError("Write wlan thermal failed!");
        return;
    }
    OnWriteXCap();
    if (m_nEfuseTypeSupport == 1) {
        const int c9 = PowerValue(Text(m_cC9));
        const int cc = PowerValue(Text(m_cCC));
        // Each value must fit one byte. A number too large for an int arrives as INT_MAX and fails
        // here, while an empty field counts as 0 and passes.
        if (c9 < 0 || c9 > 255 || cc < 0 || cc > 255) {
            ShowError("Invalid C9 and CC!!!");
            return;
        }
        if (WriteFCW_43D_EFUSE_TYPE(m_hDUT, n, c9, cc) == 0)
            ShowError("Write Efuse Type Fail!!!");
    }
    const bool level13 = Level13();
    const bool max165 = m_cMaxChannel165->isChecked();
    const bool india = m_cRegionIndia->isChecked();
    if (!UpdateData(true))
        return;
    if (!WriteFlashTables(n, domain, level13, max165, india))
        return;
    ConfirmWrite(n);
}

// Picks one table writer and returns its result. Chip type 2 is decided first, by band and then by
// power level, so it never reaches the TSSI branch. The india switch matters only for its 5 GHz
// tables, and max165 only for the 6 dBm and 5 GHz ones.
bool CFlashPage::WriteFlashTables(int n, int domain, bool level13, bool max165, bool india)
{
    if (m_nChipType == 2 && m_bBand2G && level13)
        return Write2GTables(domain);
    if (m_nChipType == 2 && m_bBand2G)
        return Write2GTables6dBm(n, max165);
    if (m_nChipType == 2)
        return Write5GTables(level13, max165, india);
    if (m_bTSSI)
        return WriteTSSITables(n, domain);
    return WriteOtherChipTables(n, domain);
}

// Builds every list from the page alone, without reading the device, because this case fills all
// 14 channels itself.
bool CFlashPage::Write2GTables(int domain)
{
    const PowerList cckA = Format2GPower(m_sCCK_A_Low, m_sCCK_A_Mid, m_sCCK_A_High);
    const PowerList cckB = Format2GPower(m_sCCK_B_Low, m_sCCK_B_Mid, m_sCCK_B_High);
    const PowerList htA = Format2GPower(m_HT40_1S_A_Low, m_HT40_1S_A_Mid, m_HT40_1S_A_High);
    const PowerList htB = Format2GPower(m_HT40_1S_B_Low, m_HT40_1S_B_Mid, m_HT40_1S_B_High);
    // Power goes to both interfaces before the differences go to either. A failure ends the write,
    // and an interface already written keeps its new values.
    for (const int i : kDualBandInterfaces)
        if (WriteFCW_38CD(m_hDUT, i, 1, domain, cckA.list.c_str(), cckB.list.c_str(), htA.list.c_str(),
                          htB.list.c_str()) == 0) {
            ShowError("Write FCW failed!");
            return false;
        }
    const DiffLists d{Format2GDiff(Group1Row(kRowHT2S)), Format2GDiff(Group1Row(kRowHT20)),
                      Format2GDiff(Group1Row(kRowOFDM))};
    for (const int i : kDualBandInterfaces)
        if (WriteDiff_38C(m_hDUT, i, d.ht2S.c_str(), d.ht20.c_str(), d.ofdm.c_str()) == 0) {
            ShowError("Write FCW failed!");
            return false;
        }
    return true;
}

bool CFlashPage::Write2GTables6dBm(int n, bool max165)
{
    // The tables of interface n are the base of the merge, and the merged result is written to
    // both interfaces.
    Current cur;
    if (!cur.Read(m_hDUT, n)) {
        ShowError("ReadFCW_6dB_13dB failed!");
        return false;
    }
    // Every table is made before the first one is sent: a bad table from
    // the device stops the write with nothing of it sent.
    const auto a = Merge2GPowerTo5G(max165, cur.ht40A.Text(), m_HT40_1S_A_Low, m_HT40_1S_A_Mid, m_HT40_1S_A_High);
    // Channels 1 to 14 take the page's values and channels 36 and up keep the device's bytes, so a
    // 2.4 GHz write leaves the 5 GHz power as it was.
    const auto b = Merge2GPowerTo5G(max165, cur.ht40B.Text(), m_HT40_1S_B_Low, m_HT40_1S_B_Mid, m_HT40_1S_B_High);
    const auto d2S = Merge2GDiffTo5G(max165, cur.diff2S.Text(), Group1Row(kRowHT2S));
    const auto d20 = Merge2GDiffTo5G(max165, cur.diff20.Text(), Group1Row(kRowHT20));
    const auto dOfdm = Merge2GDiffTo5G(max165, cur.diffOfdm.Text(), Group1Row(kRowOFDM));
    // A merge is empty when its table holds fewer than 360 characters (180 channels of two digits)
    // or a character among them that is no hexadecimal digit.
    if (!a || !b || !d2S || !d20 || !dOfdm) {
        ReportBadCurrentTable();
        return false;
    }
    for (const int i : kDualBandInterfaces)
        if (WriteFCW_38CD_2G_6dB(m_hDUT, i, 1, cur.domain, a->c_str(), b->c_str()) == 0) {
            ShowError("WriteFCW_38CD_2G_6dB failed!");
            return false;
        }
    for (const int i : kDualBandInterfaces)
        if (WriteDiff_38CD_2G_6dB(m_hDUT, i, d2S->c_str(), d20->c_str(), dOfdm->c_str()) == 0) {
            ShowError("Write FCW failed!");
            return false;
        }
    return true;
}

// Makes two power lists and three difference lists, then sends them to both interfaces. Normally
// the page's three groups are merged into the tables read from interface 0. In India mode the
// lists come from the page alone, and level13 and max165 have no effect.
bool CFlashPage::Write5GTables(bool level13, bool max165, bool india)
{
    Current cur;
    // India mode needs this read as well: the domain sent with the power lists comes from it.
    if (!cur.Read(m_hDUT, 0)) {
        ShowError("ReadFCW_6dB_13dB failed!");
        return false;
    }
    std::optional<std::string> power[2];
    std::optional<std::string> diff[3];
    // diff is filled by row number and read back through kRowHT2S, kRowHT20 and kRowOFDM, so the
    // order of this array has to match those constants.
    const TextBuffer* currentDiff[3] = {&cur.diff2S, &cur.diff20, &cur.diffOfdm};
    for (int path = 0; path < 2; ++path) {
        const TextBuffer& table = path == 0 ? cur.ht40A : cur.ht40B;
        if (india) {
            // India mode uses the first two groups only: i = 4 is the Mid text of group 2.
            std::array<std::string, 6> texts;
            for (int i = 0; i < 6; ++i)
                texts[static_cast<size_t>(i)] = HT40Text(i / 3, path, i % 3);
            power[path] = FormatIndia5GPower(texts);
        } else {
            // Three groups of Low, Mid, High: i = 5 is the High text of group 2, and i = 6 the Low
            // text of group 3.
            std::array<std::string, 9> texts;
            for (int i = 0; i < 9; ++i)
                texts[static_cast<size_t>(i)] = HT40Text(i / 3, path, i % 3);
            power[path] = Merge5GPower(level13, max165, table.Text(), texts);
        }
    }
    // In box, i / 6 is the group, (i / 3) % 2 the path and i % 3 the range. For i = 10 that is
    // group 2, path B, Mid.
    for (int row = 0; row < 3; ++row) {
        // Per group: path A Low, Mid, High, then path B Low, Mid, High.
        auto box = [&](int i) { return DiffBox(i / 6, row, (i / 3) % 2, i % 3)->currentIndex(); };
        if (india) {
            std::array<int, 12> boxes{};
            for (int i = 0; i < 12; ++i)
                boxes[static_cast<size_t>(i)] = box(i);
            diff[row] = FormatIndia5GDiff(boxes);
        } else {
            std::array<int, 18> boxes{};
            for (int i = 0; i < 18; ++i)
                boxes[static_cast<size_t>(i)] = box(i);
            diff[row] = Merge5GDiff(level13, max165, currentDiff[row]->Text(), boxes);
        }
    }
    // The India forms always return a list, so in that mode this test passes. In the other mode
    // one unusable table stops the write before anything is sent.
    if (!power[0] || !power[1] || !diff[0] || !diff[1] || !diff[2]) {
        ReportBadCurrentTable();
        return false;
    }
    // Shows each path's India power list before it is sent. The lists may be dereferenced here
    // only because the test above has passed.
    if (india)
        for (const auto& list : power)
            AppMessages().Show(*list, "", MsgIcon::None);
    // The 2.4 GHz call in Write2GTables passes 1 and two CCK lists; here the argument is 0 and the
    // CCK texts are empty, as CCK is not used at 5 GHz.
    for (const int i : kDualBandInterfaces)
        if (WriteFCW_38CD(m_hDUT, i, 0, cur.domain, "", "", power[0]->c_str(), power[1]->c_str()) == 0) {
            ShowError("Write FCW failed!");
            return false;
        }
    for (const int i : kDualBandInterfaces)
        if (WriteDiff_38CD(m_hDUT, i, 0, diff[kRowHT2S]->c_str(), diff[kRowHT20]->c_str(),
                           diff[kRowOFDM]->c_str()) == 0) {
            ShowError("Write FCW failed!");
            return false;
        }
    return true;
}

// Each table is sent in two forms made by the same Format2GPower call: decimal lists first, then
// runs of hexadecimal digits. The second call is made only if the first succeeded, and either
// failure leaves the TSSI switch and the channel untouched.
bool CFlashPage::WriteTSSITables(int n, int domain)
{
    // The CCK and HT-1S rows of group 1 hold the TSSI tables.
    const PowerList cckA = Format2GPower(m_sCCK_A_Low, m_sCCK_A_Mid, m_sCCK_A_High);
    const PowerList cckB = Format2GPower(m_sCCK_B_Low, m_sCCK_B_Mid, m_sCCK_B_High);
    const PowerList htA = Format2GPower(m_HT40_1S_A_Low, m_HT40_1S_A_Mid, m_HT40_1S_A_High);
    const PowerList htB = Format2GPower(m_HT40_1S_B_Low, m_HT40_1S_B_Mid, m_HT40_1S_B_High);
    if (WriteFCW_38C_TSSI(m_hDUT, n, domain, cckA.list.c_str(), cckB.list.c_str(), htA.list.c_str(),
                          htB.list.c_str()) == 0 ||
        WriteFCW_38C_TSSI_MIPS(m_hDUT, n, cckA.hexRun.c_str(), cckB.hexRun.c_str(), htA.hexRun.c_str(),
                               htB.hexRun.c_str(), 0) == 0) {
        ShowError("Write FCW failed!");
        return false;
    }
    // TSSI is switched on only once both forms of its tables are stored.
    SetTSSIOnOff(m_hDUT, n, 1);
    // The driver restarted: tune the interface to the General page's channel again.
    SetChannel(m_hDUT, g_devChannel[static_cast<size_t>(SelectedSlot())], 0, n, 0, 0, 0);
    return true;
}

bool CFlashPage::WriteOtherChipTables(int n, int domain)
{
    const PowerList cckA = Format2GPower(m_sCCK_A_Low, m_sCCK_A_Mid, m_sCCK_A_High);
    const PowerList cckB = Format2GPower(m_sCCK_B_Low, m_sCCK_B_Mid, m_sCCK_B_High);
    const PowerList htA = Format2GPower(m_HT40_1S_A_Low, m_HT40_1S_A_Mid, m_HT40_1S_A_High);
    const PowerList htB = Format2GPower(m_HT40_1S_B_Low, m_HT40_1S_B_Mid, m_HT40_1S_B_High);
    // Chip 17 differs in two ways: TSSI is switched off before its power tables are written, and
    // path A's difference selections serve for both paths.
    const bool chip17 = SelectedChip() == 17;
    if (chip17)
        SetTSSIOnOff(m_hDUT, n, 0);
    if (WriteFCW_38C(m_hDUT, n, domain, cckA.list.c_str(), cckB.list.c_str(), htA.list.c_str(), htB.list.c_str()) ==
        0) {
        ShowError("Write FCW failed!");
        return false;
    }
    const DiffLists d{Format2GDiff(Group1Row(kRowHT2S, chip17)), Format2GDiff(Group1Row(kRowHT20, chip17)),
                      Format2GDiff(Group1Row(kRowOFDM, chip17))};
    // The differences follow the power lists, so a failure here leaves the new power in place with
    // the old differences.
    if (WriteDiff_38C(m_hDUT, n, d.ht2S.c_str(), d.ht20.c_str(), d.ofdm.c_str()) == 0) {
        ShowError("Write FCW failed!");
        return false;
    }
    return true;
}

// ---- Efuse write and sync ----

void CFlashPage::OnEfuseWrite()
{
    // The address, thermal and crystal values are judged one by one: a bad one brings a message
    // and is skipped, and the others are still sent. Only a failure in the power tables keeps
    // ConfirmWrite from running.
    if (!UpdateData(true))
        return;
    const int n = SelectedInterface();
    const std::string mac = Text(m_cEfuseMAC);
    // The text is checked uncut, unlike in WriteAddresses, so a thirteenth character makes it
    // invalid.
    if (calibration::IsValidAddress(mac)) {
        if (WriteEfuseMACAddress(m_hDUT, n, mac.c_str()) == 0)
            ShowError("Write MAC address failed!");
    } else {
        Warn("Wrong MAC formate");
    }
    // Efuse is written once: a value outside its range, or no number at
    // all, is never sent.
    const auto thermal = WholeNumber(Text(m_cEfuseThermal));
    // "31" is sent; "32", "1x" and an empty field only bring the warning.
    if (thermal && *thermal >= 0 && *thermal <= 31) {
        if (WriteThermalTSSI_Efuse(m_hDUT, n, *thermal) == 0)
            ShowError("Write Thermal failed!");
    } else {
        Warn("Thermal should < 32");
    }
    const auto xcap = WholeNumber(Text(m_cEfuseXCap));
    if (xcap && *xcap >= 0 && *xcap < 256) {
        if (WriteXCAP_Efuse(m_hDUT, n, *xcap) == 0)
            Warn("Write XCAP failed!");
    } else {
        Warn("XCAP should > -1 and < 256");
    }
    if (!WriteEfuseTables(n))
        return;
    ConfirmWrite(n);
}

// Chip 4 takes separate tables for paths A and B, with one byte for each text of the page. The
// other chips take path A only, with the page's few values spread over 14 channels. Returns false
// when a text is out of range or the device call fails.
bool CFlashPage::WriteEfuseTables(int n)
{
    // Every power text is checked before any power byte is sent.
    auto values = [](const auto& texts) -> std::optional<std::vector<int>> {
        // The first text that is not a number from 0 to 63 makes the whole list empty. The numbers
        // keep the order of the fields.
        std::vector<int> out;
        for (const std::string& t : texts) {
            const auto v = EfusePower(t);
            if (!v)
                return std::nullopt;
            out.push_back(*v);
        }
        return out;
    };
    if (SelectedChip() == 4) {
        const auto cckA = values(m_sEfuseCCK_A);
        const auto cckB = values(m_sEfuseCCK_B);
        const auto htA = values(m_sEfuseHT1S_A);
        const auto htB = values(m_sEfuseHT1S_B);
        if (!cckA || !cckB || !htA || !htB) {
            Warn("Tx power should < 64 and >= 0");
            return false;
        }
        // One byte per path: the HT20 code is its first hexadecimal digit and the OFDM code its
        // second.
        const std::string d1A = EfuseDiffByte(m_cEfuseDiffHT20_A->currentIndex(), m_cEfuseDiffOFDM_A->currentIndex());
        const std::string d1B = EfuseDiffByte(m_cEfuseDiffHT20_B->currentIndex(), m_cEfuseDiffOFDM_B->currentIndex());
        // The page has one HT40 2S selection per path, which is passed twice below and fills both
        // digits of the byte.
        const int ht40A = m_cEfuseDiffHT40_2S_A->currentIndex();
        const int ht40B = m_cEfuseDiffHT40_2S_B->currentIndex();
        // The strings built inside the call live until it returns, so their c_str() pointers are
        // valid only for the call itself.
        if (WriteFCW_43E_Efuse(m_hDUT, n, EfuseBytes(*cckA).c_str(), EfuseBytes(*cckB).c_str(),
                               EfuseBytes(*htA).c_str(), EfuseBytes(*htB).c_str(), d1A.c_str(), d1B.c_str(),
                               EfuseDiffByte(ht40A, ht40A).c_str(), EfuseDiffByte(ht40B, ht40B).c_str()) == 0) {
            ShowError("Write Tx Power failed!");
            return false;
        }
        return true;
    }
    const auto cck = values(m_sEfuseCCK_A);
    const auto ht = values(m_sEfuseHT1S_A);
    if (!cck || !ht) {
        Warn("Tx power should < 64 and >= 0");
        return false;
    }
    // The copies below do no bounds check: the page may hold at most 6 CCK and 5 HT 1S texts.
    std::array<int, 6> cck6{};
    std::array<int, 5> ht5{};
    std::copy(cck->begin(), cck->end(), cck6.begin());
    std::copy(ht->begin(), ht->end(), ht5.begin());
    const std::string diff = EfuseDiffByte(m_cEfuseDiffHT20_A->currentIndex(), m_cEfuseDiffOFDM_A->currentIndex());
    if (WriteFCW_17E_Efuse(m_hDUT, n, EfuseBytes(SpreadEfuseCCK(cck6)).c_str(),
                           EfuseBytes(SpreadEfuseHT1S(ht5)).c_str(), diff.c_str()) == 0) {
        ShowError("Write Tx Power failed!");
        return false;
    }
    return true;
}

// The device does the whole sync in one call. ConfirmWrite follows only if that call succeeded.
void CFlashPage::OnEfuseSync()
{
    if (!UpdateData(true))
        return;
    const int n = SelectedInterface();
    if (WriteFCW_38C_Efuse_Sync(m_hDUT, n) == 0) {
        ShowError("Efuse sync failed!");
        return;
    }
    ConfirmWrite(n);
}

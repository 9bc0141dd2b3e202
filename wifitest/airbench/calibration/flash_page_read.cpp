// The 11n page's two read commands: the calibration the device keeps in its
// flash settings ("Read" of the "Flash" group) and in efuse ("Read" of the
// efuse group), decoded into the page's fields by the read forms.
#include <QComboBox>
#include <QLineEdit>
#include <QAbstractButton>

#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/controls.h"
#include "wifitest/airbench/base/font_static.h"
#include "wifitest/airbench/base/message_sink.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbench/base/text_buffer.h"
#include "wifitest/airbench/base/wait_cursor.h"
#include "wifitest/airbench/calibration/flash_page.h"

using airbench::TextBuffer;
using namespace flash11n;

namespace {

// The seven tables of the 11n table reads.
struct Tables {
    // The names follow the argument order of the read commands: CCK and HT40 power per path, then
    // one difference table per row. A command that has no use for a table leaves its buffer alone,
    // so a branch may parse only the tables its own command was given.
    TextBuffer cckA, cckB, ht40A, ht40B, diff2S, diff20, diffOfdm;
};

// Copies a fixed channel list into the vector that ReadPowers and ReadDiffs take. The order must
// be kept, because the parsers below map a result to its field by its position in this list and
// not by the channel number.
template <size_t N>
std::vector<int> Channels(const std::array<int, N>& channels)
{
    return std::vector<int>(channels.begin(), channels.end());
}

}  // namespace

// ---- Read forms ----

void CFlashPage::Parse2GPower(const std::string& table, std::string& low, std::string& mid, std::string& high)
{
    // The result is indexed like k2GChannels, and its first three entries become Low, Mid and
    // High. An entry without a value leaves its text as it was, so a partial table changes only
    // the fields it covers.
    const auto values = ReadPowers(table, Channels(k2GChannels));
    std::string* fields[3] = {&low, &mid, &high};
    for (size_t i = 0; i < 3; ++i)
        if (values[i])
            *fields[i] = *values[i];
    // The references point at page members, so the new texts become visible only when the members
    // are copied to the controls. This copies every bound field, which is why the read handlers
    // first call UpdateData(true): otherwise older member values would replace what the user
    // typed.
    UpdateData(false);
}

// Fills one row of the first group from a table that carries both paths. Each entry holds a pair:
// a goes to path 0 and b to path 1 of the same sub-range.
void CFlashPage::Parse2GDiff(const std::string& table, int row)
{
    const auto items = ReadDiffs(table, Channels(k2GChannels));
    for (int r = 0; r < 3; ++r)
        if (const auto& it = items[static_cast<size_t>(r)]) {
            // SetSelection takes a row number of the list, not the difference itself. The lists
            // run from -8 to 7, so an item of 8 shows "0" and an item of 15 shows "7".
            SetSelection(DiffBox(0, row, 0, r), it->a);
            SetSelection(DiffBox(0, row, 1, r), it->b);
        }
    UpdateData(false);
}

namespace {

// Power texts of groups 1.. by channel index: group i / 3, sub-range i % 3.
template <class Page>
void SpreadPowers(Page& page, const std::vector<std::optional<std::string>>& values, int path)
{
    // With i = 4 the value lands in group index 1, sub-range 1 (Mid). The channel list must not
    // exceed nine entries, since the grid has three groups of three sub-ranges; a shorter list
    // leaves the later groups untouched.
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i])
            page.HT40Text(static_cast<int>(i / 3), path, static_cast<int>(i % 3)) = *values[i];
}

// Uses the same index split as SpreadPowers, but one table serves both paths, so the caller passes
// the row instead of the path.
template <class Page>
void SpreadDiffs(Page& page, const std::vector<std::optional<DiffItems>>& items, int row)
{
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i]) {
            const int group = static_cast<int>(i / 3);
            const int range = static_cast<int>(i % 3);
            SetSelection(page.DiffBox(group, row, 0, range), items[i]->a);
            SetSelection(page.DiffBox(group, row, 1, range), items[i]->b);
        }
}

}  // namespace

// Takes the table of one path, so a full read calls it twice, with 0 and 1. The channel list alone
// decides which entries of the table are used; the 6 dBm and India forms differ from this one only
// in that list.
void CFlashPage::Parse5GPower13dBm(const std::string& table, int path)
{
    SpreadPowers(*this, ReadPowers(table, Channels(k5GChannels13dBm)), path);
    UpdateData(false);
}

// Needs one call per difference row, with the row constant that belongs to the table; both paths
// come out of the same call.
void CFlashPage::Parse5GDiff13dBm(const std::string& table, int row)
{
    SpreadDiffs(*this, ReadDiffs(table, Channels(k5GChannels13dBm)), row);
    UpdateData(false);
}

// The 6 dBm values go to the same fields as the 13 dBm ones, so the page holds one level at a time
// and a read replaces the other level's figures.
void CFlashPage::Parse5GPower6dBm(const std::string& table, int path)
{
    SpreadPowers(*this, ReadPowers(table, Channels(k5GChannels6dBm)), path);
    UpdateData(false);
}

void CFlashPage::Parse5GDiff6dBm(const std::string& table, int row)
{
    SpreadDiffs(*this, ReadDiffs(table, Channels(k5GChannels6dBm)), row);
    UpdateData(false);
}

// Shares the grid fields with the other 5 GHz forms. The length of kIndiaChannels decides how many
// groups are written, and fields beyond it keep their former text.
void CFlashPage::ParseIndia5GPower(const std::string& table, int path)
{
    SpreadPowers(*this, ReadPowers(table, Channels(kIndiaChannels)), path);
    UpdateData(false);
}

void CFlashPage::ParseIndia5GDiff(const std::string& table, int row)
{
    SpreadDiffs(*this, ReadDiffs(table, Channels(kIndiaChannels)), row);
    UpdateData(false);
}

// Here the list passed to ReadPowers holds byte positions instead of channels, and the result is
// again matched by index. The caller chooses path A or B through the array it passes, which has to
// be a page member for UpdateData to show it.
void CFlashPage::ParseEfuseCCK(const std::string& table, std::array<std::string, 6>& texts)
{
    const auto values = ReadPowers(table, Channels(kEfuseCCKBytes));
    for (size_t i = 0; i < texts.size(); ++i)
        if (values[i])
            texts[i] = *values[i];
    UpdateData(false);
}

void CFlashPage::ParseEfuseHT1S(const std::string& table, std::array<std::string, 5>& texts)
{
    const auto values = ReadPowers(table, Channels(kEfuseHT1SBytes));
    for (size_t i = 0; i < texts.size(); ++i)
        if (values[i])
            texts[i] = *values[i];
    UpdateData(false);
}

// The single-path variant: the table is keyed by channel, and the values always go to the path A
// array. The path B texts are not touched.
void CFlashPage::ParseEfuse2GCCK(const std::string& table)
{
    const auto values = ReadPowers(table, Channels(kEfuse2GCCKChannels));
    for (size_t i = 0; i < m_sEfuseCCK_A.size(); ++i)
        if (values[i])
            m_sEfuseCCK_A[i] = *values[i];
    UpdateData(false);
}

void CFlashPage::ParseEfuse2GHT1S(const std::string& table)
{
    const auto values = ReadPowers(table, Channels(kEfuse2GHT1SChannels));
    for (size_t i = 0; i < m_sEfuseHT1S_A.size(); ++i)
        if (values[i])
            m_sEfuseHT1S_A[i] = *values[i];
    UpdateData(false);
}

// Splits one efuse byte into two list rows, a for the first box and b for the second. If the byte
// can't be read, both boxes keep their selection. No UpdateData is needed because the boxes are
// set directly.
void CFlashPage::ParseEfuseDiffByte(const std::string& byte, QComboBox* first, QComboBox* second)
{
    if (const auto items = ReadEfuseDiffByte(byte)) {
        SetSelection(first, items->a);
        SetSelection(second, items->b);
    }
}

// ---- Flash read ----

void CFlashPage::ShowRegion(int domain)
{
    // A domain outside 1..17 leaves the list without a selection.
    SetSelection(m_cRegion, domain - 1);
}

// Reads in steps that each show their result at once, so values from before a failure stay on the
// page. A failed thermal, address or table read ends the command, while a failed region or efuse
// type read is only reported.
void CFlashPage::OnFlashRead()
{
    WaitCursor wait;
    // Fields no table reaches keep what the user sees.
    if (!UpdateData(true))
        return;
    const int n = SelectedInterface();
    int32_t value = 0;
    TextBuffer reply;
    // The read commands used in this file return 0 for failure, so a non-zero result means the
    // output arguments may be used.
    if (ReadThermalTSSI(m_hDUT, n, &value, reply.out()) == 0) {
        ShowError("Read wlan thermal failed!");
        return;
    }
    m_cThermalA->setText(QString::number(value));
    // Only chip type 17 has a second thermal value; SetBandLayout enables the second field by the
    // same test.
    if (m_nChipType == 17) {
        if (ReadThermalTSSI2(m_hDUT, n, &value) == 0) {
            ShowError("Read wlan thermal failed!");
            return;
        }
        m_cThermalB->setText(QString::number(value));
    }
    int32_t domain = 0;
    if (ReadRegionDomain(m_hDUT, n, &domain) == 0) {
        ShowError("Read reg domain failed!");
    } else {
        // The domain number starts at 1 and the list rows at 0, so domain 3 selects row 2, "ETSI".
        ShowRegion(domain);
        UpdateData(false);
    }
    // OnInitDialog sets this flag by trying the same command once. Where that attempt failed, the
    // read is skipped here and the user is not warned again on every read.
    if (m_nEfuseTypeSupport == 1) {
        int32_t c9 = 0;
        int32_t cc = 0;
        if (ReadFCW_43D_EFUSE_TYPE(m_hDUT, n, &c9, &cc) != 0) {
            m_cC9->setText(QString::number(c9));
            m_cCC->setText(QString::number(cc));
        } else {
            AppMessages().Show("Unable to get EFUSE TYPE!\nThis nfjrom May Not Support", "Warn", MsgIcon::None);
        }
    }
    const bool level13 = Level13();
    const bool india = m_cRegionIndia->isChecked();
    // When g_bSoc74x is set the addresses are not read at all, in line with SetBandLayout, which
    // disables their fields in that case.
    if (g_bSoc74x == 0 && !ReadAddresses(n))
        return;
    OnReadXCap();
    if (!ReadFlashTables(n, level13, india))
        return;
    UpdateData(false);
}

// Picks the command and the parsers from board, band, power level and India setting. The tests run
// from special to general: TSSI is looked at only on boards that are not dual band. A false return
// means the error was already shown and no table was parsed.
bool CFlashPage::ReadFlashTables(int n, bool level13, bool india)
{
    const int board = theApp.m_boardType;
    const bool dualBand = board == 1 || board == 5;
    Tables t;
    int32_t domain = 0;
    // Binds the seven tables in the fixed argument order, so a branch names only its command and
    // band. Apart from the 6 dBm command, band 1 asks for 2.4 GHz and 0 for 5 GHz.
    auto read = [&](auto command, int band) {
        return command(m_hDUT, n, band, &domain, t.cckA.out(), t.cckB.out(), t.ht40A.out(), t.ht40B.out(),
                       t.diff2S.out(), t.diff20.out(), t.diffOfdm.out()) != 0;
    };
    // Keeps each difference table tied to its grid row. Any parser that takes a table and a row
    // fits here, so the bands share one mapping.
    auto diffRows = [&](void (CFlashPage::*form)(const std::string&, int)) {
        (this->*form)(t.diff2S.Text(), kRowHT2S);
        (this->*form)(t.diff20.Text(), kRowHT20);
        (this->*form)(t.diffOfdm.Text(), kRowOFDM);
    };
    // The accessor returns references to the page's strings, so Parse2GPower writes straight into
    // the members for path and sub-range.
    auto group1Power = [&](TextBuffer& table, std::string& (CFlashPage::*texts)(int, int), int path) {
        Parse2GPower(table.Text(), (this->*texts)(path, 0), (this->*texts)(path, 1), (this->*texts)(path, 2));
    };
    auto cck = &CFlashPage::CCKText;
    // HT40Text also takes a group, so it doesn't fit the member pointer that group1Power expects.
    // This wrapper fixes the group at 0, which is why HT40 has its own helper.
    auto ht40 = [this](int path, int range) -> std::string& { return HT40Text(0, path, range); };
    auto group1HT40 = [&](TextBuffer& table, int path) {
        Parse2GPower(table.Text(), ht40(path, 0), ht40(path, 1), ht40(path, 2));
    };

    if (dualBand && m_bBand2G && level13) {
        if (!read(ReadFCW_38CD, 1)) {
            ShowError("ReadFCW_38C failed!");
            return false;
        }
        ShowRegion(domain);
        group1Power(t.cckA, cck, 0);
        group1Power(t.cckB, cck, 1);
        group1HT40(t.ht40A, 0);
        group1HT40(t.ht40B, 1);
        diffRows(&CFlashPage::Parse2GDiff);
    } else if (dualBand && m_bBand2G) {
        // The 6 dBm values of 2.4 GHz sit in the first entries of the 5 GHz tables.
        if (!read(ReadFCW_6dB_13dB, 0)) {
            ShowError("ReadFCW_6dB_13dB failed!");
            return false;
        }
        // Only the HT40 and difference tables are used on this path. The CCK texts stay as they
        // are, matching OnPowerLevelSwitch, which disables them at 6 dBm, and the region shown
        // earlier by OnFlashRead remains.
        group1HT40(t.ht40A, 0);
        group1HT40(t.ht40B, 1);
        diffRows(&CFlashPage::Parse2GDiff);
    } else if (dualBand) {
        if (!read(ReadFCW_38CD, 0)) {
            ShowError("ReadFCW_38CD failed!");
            return false;
        }
        ShowRegion(domain);
        // One reply serves three layouts, and only the channel list used to decode it differs.
        // India is tested first, so it takes precedence over the chosen power level.
        if (india) {
            ParseIndia5GPower(t.ht40A.Text(), 0);
            ParseIndia5GPower(t.ht40B.Text(), 1);
            diffRows(&CFlashPage::ParseIndia5GDiff);
        } else if (level13) {
            Parse5GPower13dBm(t.ht40A.Text(), 0);
            Parse5GPower13dBm(t.ht40B.Text(), 1);
            diffRows(&CFlashPage::Parse5GDiff13dBm);
        } else {
            Parse5GPower6dBm(t.ht40A.Text(), 0);
            Parse5GPower6dBm(t.ht40B.Text(), 1);
            diffRows(&CFlashPage::Parse5GDiff6dBm);
        }
    } else if (m_bTSSI) {
        // This command delivers no difference tables, so the difference boxes keep their
        // selections.
        if (ReadFCW_38CD_TSSI(m_hDUT, n, &domain, t.cckA.out(), t.cckB.out(), t.ht40A.out(), t.ht40B.out()) == 0) {
            ShowError("ReadFCW_38C failed!");
            return false;
        }
        group1Power(t.cckA, cck, 0);
        group1Power(t.cckB, cck, 1);
        group1HT40(t.ht40A, 0);
        group1HT40(t.ht40B, 1);
        ShowRegion(domain);
    } else {
        if (!read(ReadFCW_38CD, 1)) {
            ShowError("ReadFCW_38C failed!");
            return false;
        }
        group1HT40(t.ht40A, 0);
        group1HT40(t.ht40B, 1);
        diffRows(&CFlashPage::Parse2GDiff);
        ShowRegion(domain);
        group1Power(t.cckA, cck, 0);
        group1Power(t.cckB, cck, 1);
    }
    return true;
}

// ---- Efuse read ----

void CFlashPage::OnEfuseRead()
{
    WaitCursor wait;
    if (!UpdateData(true))
        return;
    const int n = SelectedInterface();
    // These chip types get no efuse read from this page: the command ends quietly, with the fields
    // unchanged.
    if (m_nChipType == 7 || m_nChipType == 16 || m_nChipType == 11)
        return;
    if (!ReadEfuseTables(n))
        return;
    UpdateData(false);
    if (!ReadEfuseSingles(n))
        return;
    // The 5 GHz efuse tables are decoded with the 13 dBm channel list, so the caption is set to
    // the level that the figures now shown belong to.
    ShowPowerLevel(30, "13dBm");
    UpdateData(false);
}

bool CFlashPage::ReadEfuseTables(int n)
{
    Tables t;
    if (m_nChipType == 2 && !m_bBand2G) {
        // The 5 GHz efuse of wlan0, whatever the selection.
        if (ReadFCW_38C_Efuse_5G(m_hDUT, 0, 0, 0, 0, t.ht40A.out(), t.ht40B.out(), t.diff2S.out(), t.diff20.out(),
                                 t.diffOfdm.out()) == 0) {
            ShowError("ReadFCW_38C_Efuse_5G failed!");
            return false;
        }
        Parse5GPower13dBm(t.ht40A.Text(), 0);
        Parse5GPower13dBm(t.ht40B.Text(), 1);
        Parse5GDiff13dBm(t.diff2S.Text(), kRowHT2S);
        Parse5GDiff13dBm(t.diff20.Text(), kRowHT20);
        Parse5GDiff13dBm(t.diffOfdm.Text(), kRowOFDM);
        return true;
    }
    const int chip = SelectedChip();
    if (chip == 4) {
        // These hold one byte each, not a table: d1 packs the HT20 and OFDM differences of a path,
        // d2 the HT40 2S and HT20 2S ones.
        TextBuffer d1A, d1B, d2A, d2B;
        if (ReadFCW_43E_Efuse(m_hDUT, n, 0, t.cckA.out(), t.cckB.out(), t.ht40A.out(), t.ht40B.out(), d1A.out(),
                              d1B.out(), d2A.out(), d2B.out()) == 0) {
            ShowError("ReadFCW_43E_Efuse failed!");
            return false;
        }
        ParseEfuseCCK(t.cckA.Text(), m_sEfuseCCK_A);
        ParseEfuseCCK(t.cckB.Text(), m_sEfuseCCK_B);
        ParseEfuseHT1S(t.ht40A.Text(), m_sEfuseHT1S_A);
        ParseEfuseHT1S(t.ht40B.Text(), m_sEfuseHT1S_B);
        ParseEfuseDiffByte(d1A.Text(), m_cEfuseDiffHT20_A, m_cEfuseDiffOFDM_A);
        ParseEfuseDiffByte(d1B.Text(), m_cEfuseDiffHT20_B, m_cEfuseDiffOFDM_B);
        ParseEfuseDiffByte(d2A.Text(), m_cEfuseDiffHT40_2S_A, m_cEfuseDiffHT20_2S_A);
        ParseEfuseDiffByte(d2B.Text(), m_cEfuseDiffHT40_2S_B, m_cEfuseDiffHT20_2S_B);
        return true;
    }
    if (chip == 3) {
        if (ReadFCW_17E_Efuse(m_hDUT, n, 0, t.cckA.out(), t.ht40A.out(), t.diff20.out()) == 0) {
            ShowError("ReadFCW_17E_Efuse failed!");
            return false;
        }
        ParseEfuse2GCCK(t.cckA.Text());
        ParseEfuse2GHT1S(t.ht40A.Text());
        // The diff20 buffer carries a single packed byte here, so it goes through
        // ParseEfuseDiffByte and not through the table parsers.
        ParseEfuseDiffByte(t.diff20.Text(), m_cEfuseDiffHT20_A, m_cEfuseDiffOFDM_A);
        return true;
    }
    const int board = theApp.m_boardType;
    // The interface is derived from the board and not from the selection: 1 on a dual-band board
    // with several WLANs, otherwise 0. On board 1 that matches the slot SelectWlanOfBand picks for
    // 2.4 GHz.
    const int k = (board == 1 || board == 5) && MultiWlan() != 0 ? 1 : 0;
    if (ReadFCW_38C_Efuse_2G(m_hDUT, k, 0, t.cckA.out(), t.cckB.out(), t.ht40A.out(), t.ht40B.out(),
                             t.diff2S.out(), t.diff20.out(), t.diffOfdm.out()) == 0) {
        ShowError("ReadFCW_38C_Efuse_2G failed!");
        return false;
    }
    Parse2GPower(t.cckA.Text(), m_sCCK_A_Low, m_sCCK_A_Mid, m_sCCK_A_High);
    Parse2GPower(t.cckB.Text(), m_sCCK_B_Low, m_sCCK_B_Mid, m_sCCK_B_High);
    Parse2GPower(t.ht40A.Text(), m_HT40_1S_A_Low, m_HT40_1S_A_Mid, m_HT40_1S_A_High);
    Parse2GPower(t.ht40B.Text(), m_HT40_1S_B_Low, m_HT40_1S_B_Mid, m_HT40_1S_B_High);
    Parse2GDiff(t.diff2S.Text(), kRowHT2S);
    Parse2GDiff(t.diff20.Text(), kRowHT20);
    Parse2GDiff(t.diffOfdm.Text(), kRowOFDM);
    return true;
}

// Chip types 3 and 4 show thermal, crystal and MAC values in the efuse group. The other chips
// reuse the fields of the flash read and have no MAC read here.
bool CFlashPage::ReadEfuseSingles(int n)
{
    const int chip = SelectedChip();
    int32_t value = 0;
    if (chip == 3 || chip == 4) {
        if (ReadThermalTSSI_Efuse(m_hDUT, n, &value) == 0) {
            ShowError("Read THER failed!");
            return false;
        }
        m_cEfuseThermal->setText(QString::number(value));
        if (ReadXCAP_Efuse(m_hDUT, n, &value) == 0) {
            ShowError("Read XCAP failed!");
            return false;
        }
        // A value that doesn't fit in a byte is ignored without a message, and the old text stays.
        if (value >= 0 && value <= 255)
            m_cEfuseXCap->setText(QString::number(value));
        TextBuffer mac;
        if (ReadEfuseMACAddress_17e(m_hDUT, n, mac.out()) == 0) {
            ShowError("Read MAC address failed!");
            return false;
        }
        m_cEfuseMAC->setText(QString::fromStdString(mac.Value()));
        return true;
    }
    if (ReadThermalTSSI_Efuse(m_hDUT, 0, &value) == 0) {
        ShowError("Read THER failed!");
        return false;
    }
    m_cThermalA->setText(QString::number(value));
    if (ReadXCAP_Efuse(m_hDUT, n, &value) == 0) {
        ShowError("Read XCAP failed!");
        return false;
    }
    if (value >= 0 && value <= 255) {
        // The byte packs two crystal values: the low four bits for In and the high four for Out. A
        // value of 90 selects row 10 and row 5, and as the lists start at 0 the row equals the
        // value.
        SetSelection(m_cXCapIn, value % 16);
        SetSelection(m_cXCapOut, value / 16);
    }
    return true;
}

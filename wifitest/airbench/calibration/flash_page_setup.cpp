// The 11n page's set-up by board, chip and band: its lists, the layout of
// each band, the efuse group, and the switches (band, power level, India,
// maximum channel, TSSI, "Wlan port") and Reset.
#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <fmt/format.h>

#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/board.h"
#include "wifitest/airbench/base/font_static.h"
#include "wifitest/airbench/base/message_sink.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbench/calibration/flash_page.h"
#include "wifitest/airbench/calibration/flash_page_controls.h"

using namespace flash11n;

namespace {

constexpr COLORREF kGreen = 0x00FF00;
// COLORREF stores its bytes as 0x00BBGGRR, so this is full blue plus full green. Read as RGB it
// would be yellow.
constexpr COLORREF kCyan = 0xFFFF00;
// Bold, italic and centred.
constexpr unsigned kCaptionStyle = 0x23;
// The selection "0" of a difference list (items -8..7).
constexpr int kDiffZero = 8;

// Builds the sixteen rows shared by all difference lists. Row d + 8 holds difference d, so -8 is
// row 0 and 7 is row 15; kDiffZero and the parsed items rely on this order.
std::vector<ComboRow> DiffRows()
{
    std::vector<ComboRow> rows;
    for (int d = -8; d <= 7; ++d)
        rows.push_back({fmt::format("{}", d), d});
    return rows;
}

}  // namespace

void CFlashPage::FillLists()
{
    std::vector<ComboRow> vaps;
    for (int v = 0; v < 7; ++v)
        vaps.push_back({fmt::format("VAP{}", v), v});
    FillCombo(m_cVAPIndex, vaps);
    SetSelection(m_cVAPIndex, 0);
    static const char* const kRegions[17] = {"FCC",  "IC",    "ETSI",   "SPAIN", "FRANCE",     "MKK",
                                             "ISRAEL", "MKK1", "MKK2",  "MKK3",  "NCC",        "RUSSIAN",
                                             "CN",   "GLOBAL", "WORLD_WIDE", "TEST", "5M10M"};
    // The table order is part of the protocol with the device: row k stands for domain k + 1, and
    // ShowRegion subtracts 1 to get back. Inserting or moving a name would show the wrong region.
    std::vector<ComboRow> regions;
    for (int k = 0; k < 17; ++k)
        regions.push_back({kRegions[k], k + 1});
    FillCombo(m_cRegion, regions);
    SetSelection(m_cRegion, 0);
    const std::vector<ComboRow> diffs = DiffRows();
    for (const auto& group : m_cDiff)
        for (const auto& row : group)
            for (const auto& path : row)
                for (QComboBox* box : path) {
                    FillCombo(box, diffs);
                    SetSelection(box, kDiffZero);
                }
    // The efuse boxes stay without a selection until a read fills them.
    for (QComboBox* box : {m_cEfuseDiffHT20_A, m_cEfuseDiffOFDM_A, m_cEfuseDiffHT20_B, m_cEfuseDiffOFDM_B,
                           m_cEfuseDiffHT20_2S_A, m_cEfuseDiffHT20_2S_B, m_cEfuseDiffHT40_2S_A,
                           m_cEfuseDiffHT40_2S_B}) {
        // Row -1 clears the selection, so an efuse box that was never read can't be mistaken for a
        // difference of 0.
        FillCombo(box, diffs);
        SetSelection(box, -1);
    }
    m_cRFEType->setText(QStringLiteral("0"));
}

// The order of the steps matters: the port must be selected before SelectedChip is asked,
// m_nChipType must be set before the layout uses it, and the lists must be filled before a row can
// be selected.
bool CFlashPage::OnInitDialog()
{
    // Step 1: the controls are attached; members shown.
    UpdateData(false);
    m_bTSSI = false;
    // Step 2.
    for (QLineEdit* e : m_addressEdits) {
        e->clear();
        // Twelve characters are the six bytes of a MAC address in hex without separators.
        e->setMaxLength(12);
    }
    // Step 3.
    const int board = theApp.m_boardType;
    // Row k stands for WLAN slot k, while the label shows the interface number stored for that
    // slot, so the two may differ. The count is limited to 3, and a count of 0 leaves the list
    // empty.
    std::vector<ComboRow> ports;
    for (int k = 0; k < std::clamp(g_wlanCount.load(), 0, 3); ++k)
        ports.push_back({fmt::format("WLAN{}", g_wlanIf[static_cast<size_t>(k)].load()), k});
    FillCombo(m_cWlanPort, ports);
    SetSelection(m_cWlanPort, IsThreeWlanBoard(board) ? 2 : IsTwoWlanBoard(board) ? 1 : 0);
    // Step 4.
    if (board >= 19 && board <= 21)
        AppMessages().Show("5329 or 4625 should use Flash_AC for calibration!", "Warnning", MsgIcon::None);
    // Step 5.
    m_nChipType = SelectedChip();
    // Step 6.
    FillLists();
    // Step 7.
    int32_t c9 = 0;
    int32_t cc = 0;
    // This probe finds out whether the device answers the efuse type command. If it doesn't, the
    // two fields become read-only and OnFlashRead skips the command.
    if (ReadFCW_43D_EFUSE_TYPE(m_hDUT, g_wlanIf[0], &c9, &cc) != 0) {
        m_nEfuseTypeSupport = 1;
    } else {
        m_nEfuseTypeSupport = 0;
        AppMessages().Show("OnInitDialog:Unable to get WLAN0 EFUSE TYPE!\nThis nfjrom May Not Support", "Warn",
                           MsgIcon::None);
        m_cC9->setReadOnly(true);
        m_cCC->setReadOnly(true);
    }
    // Step 8.
    if (m_nChipType == 2) {
        // Only chip type 2 has a choice of power level; for the others the switch is disabled and
        // gets no caption here.
        ShowPowerLevel(25, "13dBm");
        m_cPowerLevel->setEnabled(true);
    } else {
        m_cPowerLevel->setEnabled(false);
    }
    // Step 9.
    m_cBandTitle->SetTextFont(QStringLiteral("Arial"), 20, kCyan, kCaptionStyle);
    m_cBandTitle->SetBackColor(0);
    // Chip type 2 gets 0..15, the others 0..63. The rows start at 0, so a crystal value can be
    // used directly as its row.
    const std::vector<ComboRow> crystal = NumberRows(0, SelectedChip() == 2 ? 15 : 63);
    // No crystal value is shown until one is read.
    for (QComboBox* list : {m_cXCapIn, m_cXCapOut}) {
        FillCombo(list, crystal);
        SetSelection(list, -1);
    }
    // Step 10.
    ShowChipLayout();
    // Step 11: a failed query counts as "not kept in efuse".
    if (QueryEfuseUsage(m_hDUT, SelectedInterface()) == 0)
        EnableEfuseGroup(false);
    return true;
}

void CFlashPage::ShowPowerLevel(int height, const char* text)
{
    m_cPowerLevel->SetTextFont(QStringLiteral("Arial"), height, kGreen, kCaptionStyle);
    m_cPowerLevel->SetBackColor(0);
    m_cPowerLevel->setText(QString::fromUtf8(text));
    m_cPowerLevel->update();
}

void CFlashPage::SetBandCaption(const QString& text)
{
    m_cBandTitle->setText(text);
    m_cBandTitle->update();
}

// Works by control id over both paths and all three sub-ranges. It changes only whether the texts
// can be edited, not their contents.
void CFlashPage::EnableCCK(bool enable)
{
    for (const auto& path : kCCKIds)
        for (const int id : path)
            m_controls.Enable(id, enable);
}

void CFlashPage::EnableGroupHT40(int group, bool enable)
{
    for (const auto& path : kHT40Ids[static_cast<size_t>(group)])
        for (const int id : path)
            m_controls.Enable(id, enable);
}

void CFlashPage::EnableGroupBoxes(int group, bool enable)
{
    for (const auto& row : m_cDiff[static_cast<size_t>(group)])
        for (const auto& path : row)
            for (QComboBox* box : path)
                box->setEnabled(enable);
}

// Band 0 is 5 GHz, anything else 2.4 GHz. On 5 GHz all three channel groups are open and CCK is
// closed, as CCK rates exist only on 2.4 GHz; on 2.4 GHz only the first group and CCK are open.
void CFlashPage::SetBandLayout(int band)
{
    const bool five = band == 0;
    EnableCCK(!five);
    EnableGroupHT40(0, true);
    EnableGroupHT40(1, five);
    EnableGroupHT40(2, five);
    EnableGroupBoxes(0, true);
    EnableGroupBoxes(1, five);
    EnableGroupBoxes(2, five);
    EnableIds({kThermalA, kXCapIn, kXCapOut, kRegion}, true);
    EnableIds({kMaxChannel165, kRegionIndia}, five);
    m_controls.Enable(kThermalB, m_nChipType == 17);
    EnableIds({kC9, kCC}, m_nChipType == 2);
    const bool router = g_bSoc74x != 0;
    // The address fields follow the same flag that makes OnFlashRead skip reading the addresses.
    EnableIds({kMACAddr, kVAPAddr, kWANAddr, kLANAddr, kVAPIndex}, !router);
    // Chip type 17 edits one difference per sub-range: path A's stands for both.
    const bool pathB = SelectedChip() != 17;
    // Must run after EnableGroupBoxes(0, true) above, which would otherwise open the path B boxes
    // again.
    for (const auto& row : m_cDiff[0])
        for (QComboBox* box : row[1])
            box->setEnabled(pathB);
}

// The buttons are switched along with the fields, so no efuse command can be started from a
// disabled group. OnInitDialog turns the group off when the device reports no efuse use.
void CFlashPage::EnableEfuseGroup(bool enable)
{
    for (const auto* ids : {&kEfuseCCKAIds, &kEfuseCCKBIds})
        for (const int id : *ids)
            m_controls.Enable(id, enable);
    for (const auto* ids : {&kEfuseHT1SAIds, &kEfuseHT1SBIds})
        for (const int id : *ids)
            m_controls.Enable(id, enable);
    EnableIds({kEfuseThermal, kEfuseXCap, kEfuseMAC, kEfuseDiffHT20A, kEfuseDiffOFDMA, kEfuseDiffHT20_2SA,
               kEfuseDiffHT20_2SB, kEfuseDiffHT20B, kEfuseDiffOFDMB, kEfuseDiffHT40_2SA, kEfuseDiffHT40_2SB,
               kEfuseRead, kEfuseWrite, kEfuseSync},
              enable);
    const int chip = SelectedChip();
    // The two KFree controls follow the group only on chip types 4 and 6; on others their state is
    // left alone.
    if (chip == 4 || chip == 6)
        EnableIds({kKFreeOn, kKFreeOff}, enable);
}

// Board 1 has fixed places: slot 0 for 5 GHz and slot 1 for 2.4 GHz, provided there is more than
// one WLAN. Board 5 looks the slot up by band, and other boards keep the selection.
void CFlashPage::SelectWlanOfBand(bool band2G)
{
    const int board = theApp.m_boardType;
    if (board == 1 && MultiWlan() != 0) {
        SetSelection(m_cWlanPort, band2G ? 1 : 0);
    } else if (board == 5) {
        // A board without a WLAN of that band keeps its selection.
        const int slot = theApp.FindWlanBy2G(band2G ? 1 : 0);
        if (slot >= 0)
            SetSelection(m_cWlanPort, slot);
    }
}

void CFlashPage::OnBandSwitch()
{
    m_bBand2G = !m_bBand2G;
    SetBandLayout(m_bBand2G ? 1 : 0);
    SelectWlanOfBand(m_bBand2G);
    // The slot is read only after SelectWlanOfBand may have moved the selection, so that the
    // caption names the WLAN of the new band, for example "2.4G : Wlan1" followed by its chip
    // name.
    const auto slot = static_cast<size_t>(SelectedSlot());
    SetBandCaption(QString::fromStdString(fmt::format("{} : Wlan{} ({})", m_bBand2G ? "2.4G" : "5G",
                                                      g_wlanIf[slot].load(), ChipName(theApp.m_chipType[slot]))));
    if (m_bBand2G) {
        // SetBandLayout has just opened the CCK texts, which belong to 13 dBm, so the level
        // caption goes back to 13 dBm with them.
        ShowPowerLevel(25, "13dBm");
        // The button names the band a further press leads to, not the current one.
        button(kBandButton)->setText(QStringLiteral("&5G support"));
        m_controls.Enable(kRegionIndia, false);
    } else {
        button(kBandButton)->setText(QStringLiteral("&2.4G support"));
        m_controls.Enable(kRegionIndia, true);
    }
    m_cPowerLevel->setEnabled(SelectedChip() == 2);
}

void CFlashPage::OnPowerLevelSwitch()
{
    // Level13 is asked before the caption changes, so to6 means the page was at 13 dBm and now
    // goes to 6.
    const bool to6 = Level13();
    ShowPowerLevel(30, to6 ? "6dBm" : "13dBm");
    // CCK is edited only at 13 dBm on 2.4 GHz. On 5 GHz it is already closed and must not be
    // opened by a return to 13 dBm.
    if (m_bBand2G)
        EnableCCK(!to6);
}

void CFlashPage::OnRegionIndia()
{
    // The handler flips the mark itself, so wasSet is the state on entry. The last group is
    // therefore closed when India is switched on and opened when it is switched off.
    const bool wasSet = m_cRegionIndia->isChecked();
    m_cRegionIndia->setChecked(!wasSet);
    // The India layout is a 5 GHz one, and the flash read reaches its parsers only with this flag
    // cleared.
    m_bBand2G = false;
    EnableCCK(false);
    EnableGroupHT40(1, true);
    EnableGroupBoxes(1, true);
    // The India layout has two channel groups; the second is edited in the
    // group 2 fields.
    EnableGroupHT40(2, wasSet);
    EnableGroupBoxes(2, wasSet);
}

void CFlashPage::OnMaxChannel165()
{
    m_cMaxChannel165->setChecked(!m_cMaxChannel165->isChecked());
}

// Resets the page only; nothing is sent to the device. Texts held in members need the UpdateData
// at the end, while lists and directly set edits change at once. Region, crystal, addresses and
// the efuse group keep their contents.
void CFlashPage::OnReset()
{
    for (int path = 0; path < 2; ++path)
        for (int r = 0; r < 3; ++r) {
            CCKText(path, r) = "0";
            for (int g = 0; g < 3; ++g)
                HT40Text(g, path, r) = "0";
        }
    m_sByteValue = "0";
    for (const auto& group : m_cDiff)
        for (const auto& row : group)
            for (const auto& path : row)
                for (QComboBox* box : path)
                    SetSelection(box, kDiffZero);
    for (QLineEdit* e : {m_cThermalA, m_cThermalB, m_cRFEType, m_cC9, m_cCC})
        e->setText(QStringLiteral("0"));
    if (theApp.m_is2G[static_cast<size_t>(SelectedSlot())] == 0) {
        m_cRegionIndia->setChecked(false);
        EnableGroupBoxes(2, true);
    }
    UpdateData(false);
}

void CFlashPage::ShowChipLayout()
{
    // Only the dual-band chip has a 5 GHz layout and a band to switch to.
    if (m_nChipType == 2) {
        SetBandLayout(0);
        SetBandCaption(QStringLiteral("5G"));
    } else {
        SetBandLayout(1);
        m_controls.Enable(kBandButton, false);
        SetBandCaption(QStringLiteral("2.4G"));
    }
}

// The chip type is cached, so it has to be renewed for the newly selected WLAN before
// ShowChipLayout reads it.
void CFlashPage::OnSelchangeWlanPort()
{
    m_nChipType = SelectedChip();
    ShowChipLayout();
}

void CFlashPage::OnTSSI()
{
    QAbstractButton* box = button(kTSSI);
    // Only chip type 17 supports this mode. On any other chip the box is cleared and disabled, and
    // m_bTSSI and the captions stay as they are.
    if (SelectedChip() != 17) {
        box->setEnabled(false);
        box->setChecked(false);
        return;
    }
    m_bTSSI = !m_bTSSI;
    qobject_cast<QLabel*>(control(kCaptionCCK))->setText(m_bTSSI ? QStringLiteral("TSSI CCK") : QStringLiteral("CCK"));
    qobject_cast<QLabel*>(control(kCaptionHT1S))
        ->setText(m_bTSSI ? QStringLiteral("TSSI HT-1S") : QStringLiteral("HT-1S"));
    // The TSSI read returns no differences, so the path A boxes are closed while the mode is on.
    // Path B needs nothing here, as SetBandLayout keeps it closed for chip type 17.
    for (const auto& row : m_cDiff[0])
        for (QComboBox* box : row[0])
            box->setEnabled(!m_bTSSI);
}

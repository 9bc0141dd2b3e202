// Open and Close of the General page: the connection, the chips and
// interfaces of the board, their tables, efuse type, MAC mode and bands,
// test mode; and the way back to the unconnected page.
#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>

#include <fmt/format.h>

#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/board.h"
#include "wifitest/airbench/base/font_static.h"
#include "wifitest/airbench/base/message_sink.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbench/base/trace.h"
#include "wifitest/airbench/base/wait_cursor.h"
#include "wifitest/airbench/chip_names.h"
#include "wifitest/airbench/device_text.h"
#include "wifitest/airbench/general_page.h"
#include "wifitest/airbench/radio_setup.h"

using namespace general;

namespace {

// The buttons that need a connection.
constexpr int kConnectionButtons[] = {1066, 1211, 1208, 1207, 1534, 1391, 1392, 1471, 1399, 1069, 1077, 1071};

// An empty list gives false, so callers can use it for plain membership tests on board and chip
// numbers.
bool InList(int value, std::initializer_list<int> list)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

void Box(const std::string& text)
{
    AppMessages().Show(text, "", MsgIcon::None);
}

// Tells whether slot 1 is in use beside slot 0. Board 1 counts only while its MAC/PHY choice is 1,
// so the answer can change with the combo; boards known to IsTwoWlanBoard count whatever the combo
// says.
bool TwoWlanOrDualMac(int board, int macPhy)
{
    return IsTwoWlanBoard(board) != 0 || (board == 1 && macPhy == 1);
}

}  // namespace

// Returns 0 for a name that MatchChipName does not know and leaves the tables alone, otherwise 1.
// It relies on theApp.m_boardType, so OnOpen has to store the board before any chip is detected.
int CGeneralPage::ChipNameToWlanType(int slot, const std::string& name)
{
    const std::optional<WlanType> type = MatchChipName(slot, name, theApp.m_boardType);
    if (!type)
        return 0;
    // A match whose write flag is off still counts as known but leaves the slot's entries as they
    // were. The range test keeps a bad slot from indexing outside the three-entry tables.
    if (type->write && slot >= 0 && slot < 3) {
        theApp.m_is2G[slot] = type->is2G;
        theApp.m_isAC[slot] = type->isAC;
        theApp.m_chipType[slot] = type->chipType;
    }
    // A 4643D in DualMac works as one 5 GHz and one 2.4 GHz interface.
    if (theApp.m_boardType == 1 && Selection(kMacPhy) == 1) {
        // This overrides what was just stored, whichever slot was asked for, so detecting slot 0
        // and then slot 1 ends with the same pair: slot 0 with is2G 0, slot 1 with is2G 1, both
        // chip type 2.
        theApp.m_is2G[0] = 0;
        theApp.m_is2G[1] = 1;
        theApp.m_chipType[0] = 2;
        theApp.m_chipType[1] = 2;
    }
    return 1;
}

// Copies one set of 5 GHz TSSI tables from flash back to the device, then turns TSSI on for
// interface n. The selector must be the same for read and write, or one set would land in the
// place of another.
void CGeneralPage::LoadTssi5GFromFlash(int n, int selector, int restart)
{
    TextBuffer first;
    TextBuffer second;
    ReadFCW_TSSI_HT40_1S_D_3SS(g_hDUT, n, 0, selector, first.out(), second.out());
    // The tables as flash holds them: the reply's 0x07 terminator is no part
    // of a table, and the library loads no value that is not all hex digits.
    WriteFCW_TSSI_HT40_1S_D_3SS_MIPS(g_hDUT, n, 0, selector, first.Value().c_str(), second.Value().c_str(), restart);
    SetTSSI(g_hDUT, n, 1);
}

// The 2.4 GHz counterpart of LoadTssi5GFromFlash: four tables, CCK and HT40 for two paths, are
// read and written back in the same order before TSSI is switched on.
void CGeneralPage::LoadTssi24GFromFlash(int n)
{
    int domain = 0;
    TextBuffer cckA;
    TextBuffer cckB;
    TextBuffer ht40A;
    TextBuffer ht40B;
    ReadFCW_38CD_TSSI(g_hDUT, n, &domain, cckA.out(), cckB.out(), ht40A.out(), ht40B.out());
    WriteFCW_38C_TSSI_MIPS(g_hDUT, n, cckA.Value().c_str(), cckB.Value().c_str(), ht40A.Value().c_str(),
                           ht40B.Value().c_str(), 1);
    SetTSSI(g_hDUT, n, 1);
}

// The label shows the interface number from g_wlanIf, not the slot. With slot 1 found on interface
// 2, the second line reads "WLAN2 : " and the chip name.
void CGeneralPage::ShowChipLine(int slot)
{
    CFontStatic* line = m_stWlan[slot];
    line->SetTextFont(QStringLiteral("Arial"), 20, 0x00FFFF, 0x23);
    line->SetBackColor(0x000000);
    line->setText(QString::fromStdString(
        fmt::format("WLAN{} : {}\n", g_wlanIf[slot].load(), ChipName(theApp.m_chipType[slot]))));
    update();
}

// Reads the chip name of one slot, records its type, loads the TSSI tables and shows the result.
// Each failure has already been reported when false comes back, so callers add no message.
// unknownText replaces only the message for an unknown name, not the one for a failed read.
bool CGeneralPage::DetectChip(int slot, const char* unknownText)
{
    TextBuffer name;
    const int n = g_wlanIf[slot];
    if (ReadHW_CHIP(g_hDUT, n, name.out()) == 0) {
        Box(fmt::format("Error: get wlan{} chip version fail", n));
        return false;
    }
    const std::string text = name.Text();
    if (ChipNameToWlanType(slot, text) == 0) {
        Box(unknownText != nullptr ? std::string(unknownText) : fmt::format("Can't find wlan{} chip name", n));
        return false;
    }
    // Only the first eight characters choose the tables, so a suffix after the chip name does not
    // matter. A shorter name is taken whole and simply matches none of the three. TNL5329B needs
    // two loads, selectors 0 and 1.
    const std::string head = text.substr(0, 8);
    if (head == "TNL5306F") {
        LoadTssi5GFromFlash(n, 0, 0);
    } else if (head == "TNL5329B") {
        LoadTssi5GFromFlash(n, 0, 0);
        LoadTssi5GFromFlash(n, 1, 0);
    } else if (head == "TNL4661G") {
        LoadTssi24GFromFlash(n);
    }
    if (slot == 0)
        AirbenchTrace("2457 szName " + text + "\n");
    ShowChipLine(slot);
    return true;
}

// Maps slots to the interfaces that really answer. With g_wlanCount 2 and interface 0 silent while
// 1 and 2 answer, g_wlanIf becomes {1, 2, ...} and the combo lists WLAN1 and WLAN2 with slots 0
// and 1 as data. Slots left unfilled keep the numbers OnOpen gave them.
void CGeneralPage::ProbeInterfaces()
{
    combo(kDev)->clear();
    int found = 0;
    TextBuffer name;
    // Stopping at g_wlanCount keeps found within the slots the board type allows; at most
    // interfaces 0 to 8 are tried.
    for (int i = 0; i <= 8 && found < g_wlanCount; ++i) {
        if (ReadHW_CHIP(g_hDUT, i, name.out()) == 0)
            continue;
        g_wlanIf[found] = i;
        combo(kDev)->addItem(QStringLiteral("WLAN%1").arg(i), found);
        ++found;
    }
    SetSelection(combo(kDev), 0);
}

// Slot 0 is checked on every board, slots 1 and 2 only where the board has them. The short-circuit
// tests stop at the first failing slot, so the user sees one message, not several.
bool CGeneralPage::DetectChips()
{
    const int board = theApp.m_boardType;
    if (!DetectChip(0, nullptr))
        return false;
    if (TwoWlanOrDualMac(board, Selection(kMacPhy)) && !DetectChip(1, nullptr))
        return false;
    if (IsThreeWlanBoard(board) != 0 && (!DetectChip(1, nullptr) || !DetectChip(2, "Can't find wlan2 chip name")))
        return false;
    return true;
}

void CGeneralPage::SetUpChipControls(int chip)
{
    m_controls.Enable(kIQK, true);
    m_controls.Enable(kLCK, true);
    // Power Trim where the chip can trim its power.
    if ((chip == 4 && GetChipCutVersion() == 3) || InList(chip, {5, 8, 18})) {
        m_controls.Enable(kPowerTrim, true);
        int value = 0;
        // The box follows the efuse only after a successful read; if the read fails it keeps its
        // earlier state.
        if (ReadEFUSE_KFREE_ENABLE(g_hDUT, 0, &value) != 0)
            SetChecked(kPowerTrim, value == 1);
    } else {
        m_controls.Enable(kPowerTrim, false);
    }
    if (chip == 8)
        for (int id : {1478, 1479, kPattern, kPeriod})
            m_controls.Enable(id, true);
    FillPowerIndexCombos();
    OnHardwareTx();
    // Chip 17 opens with hardware Tx ticked. OnHardwareTx runs again because it copies the box's
    // state to the STBC, LDPC, pattern and period controls.
    if (chip == 17) {
        SetChecked(kHardwareTx, true);
        OnHardwareTx();
    }
}

// Settles the C9 and CC values and writes them to the interfaces; false makes FinishOpen give up.
// It runs for chip type 2 only, before the RF type is read.
bool CGeneralPage::SetEfuseTypeAtOpen()
{
    EnablePARadios(true);
    // With 1086 ticked the user types both values. They must be decimal numbers from 0 to 255;
    // empty text, hex text or 256 ends the open before either member is changed.
    if (Checked(1086)) {
        bool okC9 = false;
        bool okCC = false;
        const int c9 = edit(1089)->text().trimmed().toInt(&okC9);
        const int cc = edit(1090)->text().trimmed().toInt(&okCC);
        if (!okC9 || !okCC || c9 < 0 || c9 > 255 || cc < 0 || cc > 255) {
            Box("ERROR!!! Value of Efuse Type Error!!");
            return false;
        }
        m_efuseC9 = c9;
        m_efuseCC = cc;
        for (const auto& [id, value] : {std::pair{1089, c9}, std::pair{1090, cc}}) {
            edit(id)->setReadOnly(true);
            // The accepted number is shown in both bases, so 200 becomes "200(0xC8)". The members
            // keep the plain values used below.
            edit(id)->setText(QString::fromStdString(fmt::format("{}(0x{:X})", value, value)));
        }
    } else if (!Checked(1082) && !Checked(1083) && !Checked(1084) && !Checked(1085)) {
        ChooseEfuseType(1);
        Box("Efuse Type not Chosen. Using Default.");
    }
    // Any non-zero value asks for consent first. An answer other than Yes abandons the open before
    // anything is written to the efuse type.
    if ((m_efuseC9 != 0 || m_efuseCC != 0) &&
        AppMessages().Show("May config as INTERNAL PA, Continue ?", "WARNING", MsgIcon::None, MsgButtons::YesNo) !=
            MsgAnswer::Yes)
        return false;
    // Three outcomes: a negative result is a failed check and the user decides, zero means there
    // is nothing to write, and a positive result goes on to the write loop. Continuing after a
    // failed check also skips the write.
    const int r = Check_EFUSE_TYPE_Support(g_hDUT);
    if (r < 0)
        return AppMessages().Show("Check_EFUSE_TYPE_Support FAIL,\nContinue ?", "WARNING", MsgIcon::None,
                                  MsgButtons::YesNo) == MsgAnswer::Yes;
    if (r == 0)
        return true;
    const int board = theApp.m_boardType;
    // last is the highest interface number to write: 0 for one interface, 1 for two, 2 for three.
    int last = 0;
    if (TwoWlanOrDualMac(board, Selection(kMacPhy)))
        last = 1;
    if (IsThreeWlanBoard(board) != 0)
        last = 2;
    for (int n = 0; n <= last; ++n) {
        if (SetHW_EFUSE_TYPE(g_hDUT, n, m_efuseC9, m_efuseCC) == 0) {
            Box(fmt::format("Error!! iwpriv wlan{} set_mib trsw_pape_C9/set mib trsw_pape_CC", n));
            return false;
        }
    }
    return true;
}

bool CGeneralPage::ReadRFTypeAtOpen()
{
    // m_wlanIf is set here from the chosen device and is read by ReadAntennaDiversity, so this
    // method must run first. The clamp turns a selection of -1 into slot 0 instead of an index
    // outside the array.
    m_wlanIf = g_wlanIf[std::clamp(Selection(kDev), 0, 2)];
    TextBuffer text;
    if (ReadHW_RF_D(g_hDUT, m_wlanIf, text.out()) == 0) {
        Box("Cannot get MIMO_TR_hw_support !!");
        return false;
    }
    ApplyRFType(text.Text());
    return true;
}

void CGeneralPage::ReadAntennaDiversity()
{
    TextBuffer text;
    // 255 and false are the values that remain when the read fails or the reply names neither
    // diversity type.
    m_antDivType = 255;
    m_bAntDiv = false;
    if (ReadHW_ANTDIV_TYPE(g_hDUT, m_wlanIf, text.out()) == 0) {
        AirbenchTrace("ReadHW_ANTDIV_TYPE fail!\n");
    } else if (text.Text().rfind("RX_ANTDIV", 0) == 0) {
        m_antDivType = 2;
        m_bAntDiv = true;
    } else if (text.Text().rfind("TRX_ANTDIV", 0) == 0) {
        m_antDivType = 1;
        m_bAntDiv = true;
    }
    m_controls.Enable(kAntDiv, m_bAntDiv);
    SetSelection(combo(kAntDiv), 0);
}

// The page and the application each keep a test state per device; both are set to -1 together so
// that they agree for all three.
void CGeneralPage::ClearTestStates()
{
    for (int k = 0; k < 3; ++k) {
        m_devSetting[k].test = -1;
        theApp.m_devTest[k] = -1;
    }
}

// Turns the board type into a MAC/PHY mode of 0, 1 or 2, and sets the device and band choices.
// SetDeviceMacAndBands and EnterTestMode read these combos, so it has to run before them.
void CGeneralPage::ChooseMacModeAndBands()
{
    const int board = theApp.m_boardType;
    const int dev = std::clamp(Selection(kDev), 0, 2);
    // Keeps the combo and theApp.m_macPhyMode in step and locks the combo, since the mode follows
    // from the board while connected.
    auto lockMacPhy = [&](int mode) {
        SetSelection(combo(kMacPhy), mode);
        m_controls.Enable(kMacPhy, false);
        theApp.m_macPhyMode = mode;
    };
    if (IsThreeWlanBoard(board) != 0) {
        m_bMultiWlan = 1;
        m_controls.Enable(kDev, true);
        lockMacPhy(2);
        SetSelection(combo(kBand), theApp.m_is2G[dev]);
        for (int k = 0; k < 3; ++k)
            m_devSetting[k].band = theApp.m_is2G[k];
        m_controls.Enable(kBand, false);
    } else if (TwoWlanOrDualMac(board, Selection(kMacPhy))) {
        m_bMultiWlan = 1;
        m_controls.Enable(kDev, true);
        lockMacPhy(1);
        SetSelection(combo(kBand), theApp.m_is2G[dev]);
        m_devSetting[0].band = theApp.m_is2G[dev];
        // Each device keeps its own band, as on three-WLAN boards.
        m_devSetting[1].band = theApp.m_is2G[1];
        m_controls.Enable(kBand, false);
    } else {
        // Board 1 keeps the band the user chose before opening; for other boards the band comes
        // from the detected chip. The setting below is taken from the combo afterwards, so it
        // covers both cases.
        if (board != 1)
            SetSelection(combo(kBand), theApp.m_is2G[dev]);
        m_bMultiWlan = 0;
        lockMacPhy(0);
        SetSelection(combo(kDev), 0);
        m_controls.Enable(kDev, false);
        m_controls.Enable(kBand, false);
        m_devSetting[0].band = Selection(kBand);
    }
    // This must come last: each branch above disables the band combo, and these boards need it
    // open again.
    if (InList(board, {19, 16, 10, 14, 11}))
        m_controls.Enable(kBand, true);
}

// Sends the mode and band choices to the hardware. The helpers turn the library's zero-for-failure
// into false and show the message, and the && chains stop at the first call that fails.
bool CGeneralPage::SetDeviceMacAndBands(int chip)
{
    const int board = theApp.m_boardType;
    auto mac = [&](int n, int mode) {
        if (SetHW_RF_MAC(g_hDUT, n, mode) != 0)
            return true;
        Box("Fail: SetHW_RF_MAC !!");
        return false;
    };
    auto band = [&](int n, int is2G) {
        if (SetHW_RF_BandSelect(g_hDUT, n, is2G) != 0)
            return true;
        Box("Fail: SetHW_RF_BandSelect !!");
        return false;
    };
    // In DualMac both interfaces get MAC mode 2, with band 0 on interface 0 and band 1 on
    // interface 1, the same split that ChipNameToWlanType stores in the tables.
    if (chip == 2 && Selection(kMacPhy) == 1)
        return mac(0, 2) && band(0, 0) && mac(1, 2) && band(1, 1);
    if (chip == 2)
        return mac(0, 0) && band(0, Selection(kBand) != 0 ? 1 : 0);
    const int wlans = IsThreeWlanBoard(board) != 0 ? 3 : IsTwoWlanBoard(board) != 0 ? 2 : 0;
    if (wlans > 0) {
        // All interfaces get their MAC mode before any of them gets its band. A failure returns at
        // once and leaves the rest unset; the caller then closes the connection.
        for (int k = 0; k < wlans; ++k)
            if (!mac(g_wlanIf[k], 0))
                return false;
        for (int k = 0; k < wlans; ++k)
            if (!band(g_wlanIf[k], theApp.m_is2G[k]))
                return false;
        return true;
    }
    if (InList(board, {19, 10, 16, 14, 11}))
        return mac(g_wlanIf[0], 0) && band(g_wlanIf[0], 0);
    // Boards outside these cases need no call here, which counts as success.
    return true;
}

// The MAC/PHY mode gives the number of interfaces: 2 opens three, 1 opens two, anything else one.
// With g_wlanIf {1, 2, ...} and mode 1, the detected form opens interfaces 1 and 2, the literal
// form 0 and 1.
void CGeneralPage::EnterTestMode(bool literalInterfaces)
{
    const int macPhy = Selection(kMacPhy);
    const int count = macPhy == 2 ? 3 : macPhy == 1 ? 2 : 1;
    for (int k = 0; k < count; ++k)
        OpenDualIf(g_hDUT, literalInterfaces ? k : g_wlanIf[k].load());
}

void CGeneralPage::ReadVersionAndCount()
{
    int version = 0;
    // A failed query stores 0, so a version from an earlier connection cannot linger.
    m_mpVersion = QueryMPVersion(g_hDUT, g_wlanIf[0], &version) != 0 ? version : 0;
    edit(kPacketCount)->setText(QStringLiteral("1000"));
}

// The part of the list setup that both ways of opening share. The bandwidth combo is filled before
// its change handler is called, so that the handler finds a selection to work from.
void CGeneralPage::PrepareCommonLists()
{
    FillBandwidthCombo();
    OnSelchangeBandwidth();
    FillAntennaCombo();
    ShowPowerPaths();
    ShowGainPathLabels();
    ShowRssiPathLabels();
    EnablePowerLimitControls(false);
    m_bTxPwrLimit = false;
    SetSelection(combo(kAnt), 0);
}

void CGeneralPage::PrepareListsAtOpen(int chip)
{
    PrepareCommonLists();
    // These chips also get the RFE type list and the antenna handler at the end; chips 4 and 6
    // share only the pattern list with them.
    const bool rfeChip = InList(chip, {8, 5, 14, 15, 16, 17, 18});
    if (rfeChip || InList(chip, {4, 6}))
        FillPatternCombo();
    FillXCAPCombos();
    FillPATypeCombo();
    if (rfeChip)
        FillRFETypeCombo();
    InitRegisterControls();
    FillAntPathCombo();
    OnSelchangePowerA();
    FillPathCombo();
    if (rfeChip)
        OnSelchangeAnt();
}

// One button serves both directions: a live g_hDUT means close, otherwise open. Once the handle is
// stored, every failure must go through CloseSequence, which drops the handle and restores the
// controls.
void CGeneralPage::OnOpen()
{
    WaitCursor wait;
    g_wlanCount = 1;
    if (g_hDUT.load() != nullptr) {
        CloseSequence(CloseForm::Full);
        return;
    }
    // Start with slot k on interface k; ProbeInterfaces then replaces the entries of those it
    // finds.
    for (int k = 0; k < 3; ++k)
        g_wlanIf[k] = k;
    // Open: a handle first, then the buttons that use it.
    const std::string address = DeviceAddress();
    DUTContext* h = OpenDUT(address.c_str());
    if (h == nullptr) {
        Box("ERROR!!! Open DUT Error!!");
        return;
    }
    // The handle has to be stored before probing, because the detection methods take it from
    // g_hDUT and not as a parameter.
    g_hDUT = h;
    for (int id : kConnectionButtons)
        m_controls.Enable(id, true);
    // The board type is locked while connected, since the tables and interface count are derived
    // from it. ResetPageAfterClose unlocks it.
    m_controls.Enable(kICType, false);
    m_controls.Enable(1063, false);
    const int board = Selection(kICType);
    theApp.m_boardType = board;
    if (IsTwoWlanBoard(board) != 0)
        g_wlanCount = 2;
    else if (IsThreeWlanBoard(board) != 0)
        g_wlanCount = 3;
    ProbeInterfaces();
    if (!DetectChips()) {
        CloseSequence(CloseForm::Full);
        return;
    }
    const int chip = theApp.m_chipType[std::clamp(Selection(kDev), 0, 2)];
    SetUpChipControls(chip);
    // These chip types have their own ending, which closes the connection itself on failure and
    // therefore returns nothing to test.
    if (InList(chip, {11, 12, 14})) {
        FinishOpenFourPath();
        m_controls.Enable(kDev, true);
        return;
    }
    m_controls.Enable(kDev, true);
    if (!FinishOpen(chip))
        CloseSequence(CloseForm::Full);
}

// The steps after detection for the other chips. It only reports failure; OnOpen does the closing,
// so a new step here should return false and not close anything itself.
bool CGeneralPage::FinishOpen(int chip)
{
    const int board = theApp.m_boardType;
    if (chip == 2 && !SetEfuseTypeAtOpen())
        return false;
    // Boards from 10 up must have an AC device. The lookup depends on the tables that DetectChips
    // has filled, so it cannot move ahead of detection.
    if (board >= 10) {
        m_acDev = theApp.FindWlanByAC(1);
        if (m_acDev < 0) {
            Box("Get PAGE FLASH_AC DEV failed !!");
            return false;
        }
        FillPATypeCombo();
    }
    if (!ReadRFTypeAtOpen())
        return false;
    ReadAntennaDiversity();
    ClearTestStates();
    ChooseMacModeAndBands();
    if (!SetDeviceMacAndBands(chip))
        return false;
    EnterTestMode(false);
    if (chip <= 2)
        m_controls.Enable(kTRSwitch, false);
    if (InList(chip, {7, 10, 13}))
        m_controls.Enable(kPAType, true);
    ReadVersionAndCount();
    PrepareListsAtOpen(chip);
    // The caption changes only after the steps that can fail have passed.
    m_controls.button(kOpen)->setText(QStringLiteral("&Close"));
    return true;
}

void CGeneralPage::FinishOpenFourPath()
{
    const int board = theApp.m_boardType;
    const int chip = theApp.m_chipType[std::clamp(Selection(kDev), 0, 2)];
    // Reports and closes in one go with the FourPath form. It returns void, which lets callers
    // write "return fail(...)" to leave the method.
    auto fail = [&](const std::string& text) {
        Box(text);
        CloseSequence(CloseForm::FourPath);
    };
    if (board >= 10) {
        m_acDev = theApp.FindWlanByAC(1);
        if (m_acDev < 0)
            return fail("Get PAGE FLASH_AC DEV failed !!");
    }
    if (!ReadRFTypeAtOpen()) {
        CloseSequence(CloseForm::FourPath);
        return;
    }
    m_controls.Enable(kAntDiv, false);
    SetSelection(combo(kAntDiv), 0);
    ClearTestStates();
    m_bMultiWlan = 0;
    SetSelection(combo(kMacPhy), 0);
    m_controls.Enable(kMacPhy, false);
    theApp.m_macPhyMode = 0;
    SetSelection(combo(kDev), 0);
    m_controls.Enable(kDev, false);
    const int dev = 0;
    // Each pair is an interface number and its is2G value. The -1 marks the second entry as
    // unused, and the loop below skips it unless a two-WLAN board fills it in.
    std::pair<int, int> bands[2] = {{0, theApp.m_is2G[0]}, {-1, 0}};
    if (IsTwoWlanBoard(board) != 0) {
        m_bMultiWlan = 1;
        m_controls.Enable(kDev, true);
        SetSelection(combo(kMacPhy), 1);
        theApp.m_macPhyMode = 1;
        SetSelection(combo(kBand), theApp.m_is2G[dev]);
        m_devSetting[0].band = theApp.m_is2G[dev];
        m_devSetting[1].band = theApp.m_is2G[1];
        m_controls.Enable(kBand, false);
        bands[1] = {1, theApp.m_is2G[1]};
    } else {
        // On a single-WLAN board, chip 11 starts at band 0 and leaves the choice open, while chips
        // 12 and 14 are fixed to band 1.
        SetSelection(combo(kBand), chip == 11 ? 0 : 1);
        m_controls.Enable(kBand, chip == 11);
        m_devSetting[0].band = Selection(kBand);
    }
    for (const auto& [n, is2G] : bands)
        if (n >= 0 && SetHW_RF_BandSelect(g_hDUT, n, is2G) == 0)
            return fail("Fail: SetHW_RF_BandSelect !!");
    // Literal numbering matches the band calls above, which also address interfaces 0 and 1
    // directly.
    EnterTestMode(true);
    ReadVersionAndCount();
    PrepareCommonLists();
    FillXCAPCombos();
    FillPATypeCombo();
    FillRFETypeCombo();
    InitRegisterControls();
    FillPatternCombo();
    FillAntPathCombo();
    OnSelchangePowerA();
    FillPathCombo();
    m_controls.button(kOpen)->setText(QStringLiteral("&Close"));
    SetChecked(kHardwareTx, true);
    for (int id : {1478, 1479, kPattern, kPeriod, 1516})
        m_controls.Enable(id, true);
}

// Returns true only when both StopTest and CloseDUT succeed; with no connection it returns false.
// If StopTest fails, CloseDUT is not tried and the handle goes straight to ReleaseDUT. In all
// cases g_hDUT ends as null, so the next press of the button opens again.
bool CGeneralPage::DropConnection(bool stopTracking)
{
    DUTContext* h = g_hDUT;
    bool closed = false;
    if (h != nullptr && StopTest(h, g_wlanIf[0]) != 0) {
        // Tracking is switched off while the connection still exists.
        if (stopTracking && m_pwrTrackTimer != -1)
            TxPowerTrackOFF_D(h, g_wlanIf[std::clamp(Selection(kDev), 0, 2)], static_cast<int>(m_PGThermal[0]));
        closed = CloseDUT(h, g_wlanIf[0]) != 0;
    }
    // A connection whose close failed is freed all the same: the page drops
    // it either way.
    if (h != nullptr && !closed)
        ReleaseDUT(h);
    g_hDUT = nullptr;
    return closed;
}

// Puts the controls and flags back to the unconnected state. The Full form resets the whole page;
// the FourPath form does the shared part and returns before the power, band and connection button
// steps.
void CGeneralPage::ResetPageAfterClose(CloseForm form)
{
    const bool full = form == CloseForm::Full;
    EnablePowerByRateControls(false);
    EnablePowerLimitControls(false);
    EnableControls(false, 0);
    m_controls.Enable(kICType, true);
    if (full) {
        m_controls.Enable(1063, true);
        m_controls.Enable(kChannel2, false);
    }
    for (CFontStatic* line : m_stWlan)
        if (line != nullptr)
            line->setText(QString());
    if (full && m_grpSOC != nullptr)
        m_grpSOC->setTitle(QStringLiteral("Tindrel SOC"));
    m_controls.button(kOpen)->setText(QStringLiteral("&Open"));
    OnResetPowerByRate();
    ClearLimitPowerEdits();
    // Box 1500 keeps its tick in the FourPath form, although the loop below disables it in both
    // forms.
    for (int id : {1057, 1354, 1055, 1075, 1261, 1393, 1500, 1516, 1477})
        if (full || id != 1500)
            SetChecked(id, false);
    for (int id : {1478, 1479, 1481, 1480, 1500, 1516})
        m_controls.Enable(id, false);
    for (int id : {1039, 1040, 1042, 1043})
        edit(id)->clear();
    m_bSilentMode = 0;
    m_bInfiniteTx = false;
    m_bPowerByRate = false;
    m_bTxPwrLimit = false;
    m_bAntDiv = false;
    UpdateData(true);
    if (!full) {
        EnablePARadios(false);
        return;
    }
    for (int id : {kPowerA, kPowerB, kPowerC, kPowerD})
        m_controls.Enable(id, false);
    // The board chosen in IC Type: the tables have just been reset.
    const int board = Selection(kICType);
    // Only boards 1 and 5 offer the PA type and band choice before a connection is made.
    EnablePARadios(board == 1 || board == 5);
    if (board == 1 || board == 5)
        m_controls.Enable(kBand, true);
    for (int id : kConnectionButtons)
        m_controls.Enable(id, false);
    SetSelection(combo(kThermal), 0);
}

// The order matters: workers stop first, then the connection goes, then the timers, the tables and
// the page. Both a user's close and a failed open come through here, so it must cope with a partly
// prepared page.
void CGeneralPage::CloseSequence(CloseForm form)
{
    // No worker may use the connection once it is gone.
    StopWorkers();
    const bool closed = DropConnection(true);
    if (closed) {
        m_thermalState = -1;
        // The timers are stopped after DropConnection because it looks at m_pwrTrackTimer to
        // decide whether tracking must be switched off; clearing the id earlier would skip that
        // call.
        for (int* timer : {&m_pwrTrackTimer, &m_thermalTimer, &m_testTimer})
            KillTimer(*timer);
        if (form == CloseForm::FourPath)
            EnableControls(true, 6);
    }
    AirbenchTrace("Close thread\n");
    theApp.ResetWlanTables();
    ResetPageAfterClose(form);
}

// The id is taken by reference and set to -1, the mark for a timer that is not running, so a
// repeated call does nothing more.
void CGeneralPage::KillTimer(int& timer)
{
    if (timer != -1)
        m_timers.Stop(timer);
    timer = -1;
}

int CGeneralPage::SetTimer(int id, int intervalMs)
{
    // The callback keeps a plain pointer to the page, so a timer must not outlive it. The id is
    // captured by value and tells OnTimer which timer fired.
    return m_timers.Start(id, intervalMs, [this, id] { OnTimer(id); });
}

// The General page's transmit power: power by rate, its table files, the
// power-limit tables and UpdateTxPower, which sends the result.
#include <QComboBox>
#include <QLineEdit>

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <sstream>
#include <vector>

#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/file_chooser.h"
#include "wifitest/airbench/base/message_sink.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbench/base/regular_file.h"
#include "wifitest/airbench/base/trace.h"
#include "wifitest/airbench/general_controls.h"
#include "wifitest/airbench/general_page.h"
#include "wifitest/airbench/pbr_file.h"

using namespace general;

namespace {

// A table file is a few kilobytes; anything far longer is read no further.
constexpr size_t kMaxTableFile = 4u << 20;

// Indexed by rate group number, like kLimitEdits and the table groups, so the order must follow
// kCCK, kOFDM and the rest. The names go only into trace lines.
const char* const kGroupNames[kRateGroupCount] = {"CCK",  "OFDM",  "HT1S",  "HT2S",  "HT3S",
                                                  "HT4S", "VHT1S", "VHT2S", "VHT3S", "VHT4S"};

bool OneOf(int v, std::initializer_list<int> set)
{
    return std::find(set.begin(), set.end(), v) != set.end();
}

// Which groups of the power-by-rate table a load shows, the Path combo
// shows and "Update" stores.
enum class TableUse { Load, Path, Update };

// The three uses differ only in the four-stream groups. With chip 14, board 22 and band24 set,
// Load and Update return all ten groups, while Path leaves out kHT4S and kVHT4S. Without band24
// the same chip loses kCCK from each list.
std::vector<int> TableGroups(TableUse use, int chip, int board, bool band24)
{
    // These chips get the same four groups whatever the band, the board or the use, so kCCK stays
    // in the list even when band24 is false.
    if (chip < 7)
        return {kCCK, kOFDM, kHT1S, kHT2S};
    std::vector<int> groups;
    if (band24)
        groups.push_back(kCCK);
    groups.insert(groups.end(), {kOFDM, kHT1S, kHT2S, kHT3S});
    // Chips 17 and 18 show their HT4S entries after a load, but Update does not store those combos
    // back into m_pbr.
    if ((use == TableUse::Load && OneOf(chip, {14, 15, 17, 18})) ||
        (use == TableUse::Update && (chip == 14 || chip == 15)))
        groups.push_back(kHT4S);
    if (board != 14 && board != 15) {
        groups.insert(groups.end(), {kVHT1S, kVHT2S, kVHT3S});
        if (use != TableUse::Path && (chip == 14 || chip == 15))
            groups.push_back(kVHT4S);
    }
    return groups;
}

// Table combo j of a group shows entry j; the VHT rows have no combo for
// the reference MCS7, so their last two combos show MCS8 and MCS9.
int EntryOfCombo(size_t j)
{
    // Combo 6 shows entry 6, combo 7 entry 8 and combo 8 entry 9. Both directions, ShowPathTable
    // and OnUpdatePowerByRate, must go through this mapping, or a value would be stored beside the
    // entry it was shown for.
    return j < 7 ? static_cast<int>(j) : static_cast<int>(j) + 1;
}

// A table combo lists 0 to 20 and shows an entry by selection; an entry
// outside the list is shown as its number, over no selection.
void ShowEntry(QComboBox* combo, int value)
{
    // With a list of 0 to 20, the value 25 leaves the combo without selection and puts "25" in the
    // placeholder; a value of 12 is selected and clears any older placeholder. OnUpdatePowerByRate
    // relies on the missing selection to leave such an entry alone.
    SetSelection(combo, value);
    combo->setPlaceholderText(combo->currentIndex() < 0 ? QString::number(value) : QString());
}

// The path whose table a load shows and the Antenna Path targets read: on
// board 22 the 5329A's list starts at its second path.
int ShownPath(int index, int board, int chip)
{
    return board == 22 && chip == 11 ? index + 1 : index;
}

}  // namespace

// Sends the selections of the four Power combos. Where HasFlashPowerIndex holds, PlanTxPower first
// decides from the page's state and m_pbr which of those combos to move, and the send then reads
// the moved selections back from the combos.
void CGeneralPage::UpdateTxPower()
{
    // Without a connection there is nobody to send to.
    DUTContext* h = g_hDUT;
    if (h == nullptr)
        return;
    UpdateData(true);
    const int chip = GetCurChipType();
    if (HasFlashPowerIndex()) {
        TxPowerInputs in;
        in.chip = chip;
        in.board = theApp.m_boardType;
        in.rate = ItemDataOrErr(combo(kRate));
        in.rateSelection = Selection(kRate);
        in.band = Selection(kBand);
        in.mpVersion = m_mpVersion;
        in.powerByRate = m_bPowerByRate;
        in.txPwrLimit = m_bTxPwrLimit;
        in.ht1sReference = m_strPbrRef[kHT1S][0];
        in.pathTexts = m_strPbrPath;
        in.limits = m_txpwrLmt;
        for (int i = 0; i < 4; ++i)
            in.current[static_cast<size_t>(i)] = Selection(PowerCombo(i));
        const TxPowerPlan plan = PlanTxPower(in, m_pbr);
        // A path for which the plan holds no value keeps its present selection. The combos must be
        // set before the send below, since that takes its powers from them and not from the plan.
        for (int i = 0; i < 4; ++i)
            if (plan.select[static_cast<size_t>(i)])
                SetSelection(combo(PowerCombo(i)), *plan.select[static_cast<size_t>(i)]);
        if (m_bPowerByRate || m_bTxPwrLimit)
            UpdateData(false);
        // Nothing is sent in this case, though combos the plan named have already moved.
        if (plan.needFlashFirst) {
            AppMessages().Show("Please press [Get_From_Flash] button first!", "Error", MsgIcon::Error);
            return;
        }
    }
    const int channel = ItemDataOrErr(combo(kChannel));
    const int band = Selection(kBand);
    const int rf = Selection(kRF);
    int result = 0;
    // Chips with one or two paths send only powers A and B; from three paths on, all four
    // selections go out, D included.
    if (GetTxPathCount(chip) >= 3)
        result = SetTxPower_5329(h, 0, channel, Selection(kPowerA), band, WlanIf(), rf, Selection(kPowerB),
                                 Selection(kPowerC), Selection(kPowerD));
    else
        result = SetTxPower(h, 0, channel, Selection(kPowerA), band, WlanIf(), rf, Selection(kPowerB));
    if (result == 0)
        AppMessages().Show("Set TxPower failed!", "Error", MsgIcon::Error);
}

// Fills the combos of one group from m_pbr. A path outside 0 to 3, which a Path combo without a
// usable choice can give, leaves the combos as they are.
void CGeneralPage::ShowPathTable(int group, int path)
{
    if (path < 0 || path > 3)
        return;
    const std::vector<int>& ids = PbrGroups()[static_cast<size_t>(group)].combos;
    for (size_t j = 0; j < ids.size(); ++j)
        ShowEntry(combo(ids[j]), m_pbr.At(group, path, EntryOfCombo(j)));
}

void CGeneralPage::ShowTargets()
{
    for (int g = 0; g < kRateGroupCount; ++g)
        edit(kTargetEdits[static_cast<size_t>(g)])->setText(QString::number(m_pbr.Target(g)));
}

// Shows the tables of the chosen path and copies that path's texts from m_strPbrPath into the
// first reference slot. It changes only the page: m_pbr stays as it is and no power is sent.
void CGeneralPage::OnSelchangePath()
{
    const int c = ItemDataOrErr(combo(kPath));
    const int chip = GetCurChipType();
    const int board = theApp.m_boardType;
    const bool band24 = Selection(kBand) == 1;
    for (int g : TableGroups(TableUse::Path, chip, board, band24))
        ShowPathTable(g, c);
    if (c >= 0 && c <= 3) {
        const int rf = theApp.m_hwRFType;
        const bool vht = board != 14 && board != 15;
        // One flag per group, in group number order. With rf 4 on board 22 the HT3S and VHT3S
        // references follow the path, but HT4S and VHT4S need rf 5. A group whose flag is false
        // keeps its earlier reference text.
        const bool shown[kRateGroupCount] = {band24, true, true, true, rf > 3, rf == 5, vht, vht, vht && rf > 3,
                                             vht && rf == 5};
        for (int g = 0; g < kRateGroupCount; ++g)
            if (shown[g])
                m_strPbrRef[static_cast<size_t>(g)][0] = m_strPbrPath[static_cast<size_t>(g)][static_cast<size_t>(c)];
    }
    UpdateData(false);
}

// Serves both table loaders. A cancelled dialog returns nullopt silently and an unreadable file
// returns it after a box, so callers just return without a message of their own.
std::optional<CGeneralPage::TableFile> CGeneralPage::ChooseTableFile()
{
    const std::filesystem::path folder = airbench::ProgramFolder();
    AirbenchTrace(fmt::format("Dir: {}\n", folder.string()));
    const auto chosen = airbench::AppFiles().OpenFile(folder, "*.txt");
    if (!chosen)
        return std::nullopt;
    AirbenchTrace(fmt::format("FileNzme: {}\n", chosen->string()));
    airbench::FileText read = airbench::ReadRegularFile(*chosen, kMaxTableFile);
    if (!read.ok) {
        AppMessages().Show("Can't open PHY_REG_PG_XX.txt !", "Error", MsgIcon::Error);
        return std::nullopt;
    }
    // A cut file is still used: its first 4,194,304 bytes are parsed and the loss shows only in
    // the trace.
    if (read.cut)
        AirbenchTrace(fmt::format("{} is longer than a table file; its end is not read\n", chosen->string()));
    return TableFile{*chosen, std::move(read.text)};
}

// Works without a connection too: the table is read and shown, SendPowerByRateTSSI returns on the
// null handle, and so does UpdateTxPower.
void CGeneralPage::OnLoadPowerByRateTable()
{
    const auto file = ChooseTableFile();
    if (!file)
        return;
    const int chip = GetCurChipType();
    const int board = theApp.m_boardType;
    const int band = Selection(kBand);
    const PbrFileSettings settings = ChoosePbrFileSettings(chip, band, board);
    AirbenchTrace(fmt::format("file_format={}, pg_tbl_idx={}, start_reg={}, start_reg={}, m_cbMode={}\n",
                              settings.file_format, settings.pg_tbl_idx, settings.start_reg, settings.stop_reg, band));
    std::istringstream in(file->text);
    const PbrFileResult result = ReadPowerByRateFile(in, settings, m_pbr);
    const int shown = ShownPath(ItemDataOrErr(combo(kPath)), board, chip);
    // The targets must be copied before MakeRelativeToReference changes the table, because they
    // are the reference entries as the file gave them. When the result is not exact, both the
    // targets and the entries stay as the reader left them.
    if (result.exact) {
        for (int g = 0; g < kRateGroupCount; ++g)
            m_pbr.Target(g) = m_pbr.At(g, shown, ReferenceIndex(g));
        ShowTargets();
        MakeRelativeToReference(m_pbr, chip, GetTxPathCount(chip));
    }
    AirbenchTrace(fmt::format("antenna = {}\n", shown));
    // Comes after the table is made relative, so the combos show the same values that go to the
    // driver below.
    for (int g : TableGroups(TableUse::Load, chip, board, band == 1))
        ShowPathTable(g, shown);
    SendPowerByRateTSSI(g_hDUT, Selection(kDev));
    UpdateData(false);
    OnUpdatePowerByRate();
}

void CGeneralPage::SendPowerByRateTSSI(DUTContext* handle, int n)
{
    if (handle == nullptr)
        return;
    // The driver's answers are not examined: a register it refuses keeps
    // its old powers and the page's own value still applies.
    for (const PgRegisterLine& line : PowerByRateTSSILines(m_pbr))
        SetPowerByRateTSSI(handle, n, line.offset, line.values.data());
}

// Clears the page's side only: the method calls no export, so the driver keeps the powers it was
// last given until something sends again.
void CGeneralPage::OnResetPowerByRate()
{
    for (auto& ref : m_strPbrRef)
        ref = {"0", "0"};
    for (const PbrGroupIds& g : PbrGroups())
        for (int id : g.combos)
            ShowEntry(combo(id), 0);
    m_pbr.ClearTables();
    for (int id : kTargetEdits)
        edit(id)->clear();
    for (int path = 0; path < 4; ++path)
        SetSelection(combo(PowerCombo(path)), 11);
    UpdateData(false);
}

// Stores the table combos into m_pbr for the path chosen in the Path combo, then sends the power
// anew. Combos of groups outside TableGroups for Update are ignored.
void CGeneralPage::OnUpdatePowerByRate()
{
    const int c = ItemDataOrErr(combo(kPath));
    const int chip = GetCurChipType();
    for (int g : TableGroups(TableUse::Update, chip, theApp.m_boardType, Selection(kBand) == 1)) {
        const std::vector<int>& ids = PbrGroups()[static_cast<size_t>(g)].combos;
        for (size_t j = 0; j < ids.size(); ++j) {
            // A combo without selection shows an entry its list lacks; the
            // entry keeps its value.
            const int selected = Selection(ids[j]);
            // Entry gives a null pointer where the table has no such place, so the pointer is
            // tested before the store.
            int* e = m_pbr.Entry(g, c, EntryOfCombo(j));
            if (e != nullptr && selected >= 0)
                *e = selected;
        }
    }
    // With the fourth Thermal choice the table is stored but no power is sent.
    if (Selection(kThermal) != 3)
        UpdateTxPower();
}

// The limits in m_lmt stay loaded, so the next UpdatePowerLimit fills these fields again.
void CGeneralPage::ClearLimitPowerEdits()
{
    for (int id : kLimitEdits)
        edit(id)->clear();
    UpdateData(false);
}

// Checks the chip against the whole path, folders included, and chooses the parser by the path as
// well, not by the file's content. A file refused here leaves m_lmt untouched.
void CGeneralPage::OnLoadTable()
{
    const auto file = ChooseTableFile();
    if (!file)
        return;
    const std::string path = file->path.string();
    if (!PathNamesChip(path, GetCurChipType())) {
        AppMessages().Show("Wrong PWR LMT table!", "Error", MsgIcon::Error);
        return;
    }
    std::istringstream in(file->text);
    if (IsRangeFormatPath(path))
        ReadTxPwrLmtTable(in);
    else
        ReadTxPwrLmtTableCH(in);
}

void CGeneralPage::ReadTxPwrLmtTable(std::istream& file)
{
    UpdateData(true);
    // The qualifier is needed: inside the class the bare name finds this member function first and
    // hides the free function.
    general::ReadTxPwrLmtTable(file, m_lmt, m_pbr);
    UpdatePowerLimit();
}

void CGeneralPage::ReadTxPwrLmtTableCH(std::istream& file)
{
    UpdateData(true);
    // The column is fixed while the file is read, from the two selections at that moment. A later
    // change of 1256 therefore needs the table loaded again, which OnSelchangeTxPwrLmtIdx asks
    // for.
    general::ReadTxPwrLmtTableCH(file, LmtColumn(Selection(1256), Selection(1260)), GetCurChipType(),
                                 Selection(kBand), theApp.m_boardType, m_lmt);
    UpdatePowerLimit();
}

// Looks up the limits for the present channel and bandwidth in m_lmt, shows them and sends the
// power. Whatever changes the channel, the bandwidth or m_lmt has to call it, or m_txpwrLmt stays
// at the old place in the table.
void CGeneralPage::UpdatePowerLimit()
{
    UpdateData(true);
    AirbenchTrace("/" + std::string(50, '*') + "/\n");
    const int channel = ItemDataOrErr(combo(kChannel));
    m_txpwrLmt = LimitsAt(m_lmt, channel, Selection(kBandwidth));
    AirbenchTrace(fmt::format("channel {} , idx {}\n", channel, ChannelToLmtIndex(channel)));
    for (int g = 0; g < kRateGroupCount; ++g) {
        AirbenchTrace(fmt::format("txpwr_lmt_{} = {}\n", kGroupNames[g], m_txpwrLmt[static_cast<size_t>(g)]));
        edit(kLimitEdits[static_cast<size_t>(g)])->setText(QString::number(m_txpwrLmt[static_cast<size_t>(g)]));
    }
    UpdateData(false);
    // Must come last: UpdateTxPower passes m_txpwrLmt on to PlanTxPower, so the new limits have to
    // be in place.
    UpdateTxPower();
}

void CGeneralPage::OnUpdatePowerLimit()
{
    UpdatePowerLimit();
}

void CGeneralPage::OnSelchangeTxPwrLmtIdx()
{
    m_controls.Enable(1260, Selection(1256) == 0);
    AppMessages().Show("Please reload tx power limit again!\n", kAppCaption, MsgIcon::None);
}

// Only the export needs a connection. Without one the user gets the box, and the limits are still
// looked up and shown.
void CGeneralPage::OnSelchangeRegionDomain()
{
    if (DUTContext* h = ConnectionOrBox()) {
        if (SetRegDomain(h, WlanIf(), ItemDataOrErr(combo(1260))) == 0)
            AppMessages().Show("Set Tx Power Limit Index failed!", "Error", MsgIcon::Error);
    }
    UpdatePowerLimit();
}

// The flag is flipped and not read from its control, so the two must start out alike. The power is
// sent when the limit goes off as well as on, so that the change takes effect at once.
void CGeneralPage::OnTxPowerLimit()
{
    m_bTxPwrLimit = !m_bTxPwrLimit;
    EnablePowerLimitControls(m_bTxPwrLimit);
    UpdateTxPower();
}

// Takes the reference entry of every group from the chosen path as its target and shows it. On
// board 22 with chip 11, the first choice reads path 1, as ShownPath explains.
void CGeneralPage::OnSelchangeAntPath()
{
    const int p = ShownPath(Selection(kAntPath), theApp.m_boardType, GetCurChipType());
    for (int g = 0; g < kRateGroupCount; ++g)
        m_pbr.Target(g) = m_pbr.At(g, p, ReferenceIndex(g));
    AirbenchTrace(fmt::format("Path: {} , txpwr_pg_CCK : {}\n", p, m_pbr.txpwr_pg_CCK));
    for (int g = 0; g < kRateGroupCount; ++g)
        AirbenchTrace(fmt::format("txpwr_pg_{} = {}\n", kGroupNames[g], m_pbr.Target(g)));
    ShowTargets();
}

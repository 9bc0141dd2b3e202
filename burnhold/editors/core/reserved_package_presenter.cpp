/*
 * Runs the dialog for one classic reserved package, shown as a list of values, parameter names and
 * comments. Init fills the list from the package's field pairs and OnKindChosen from the default
 * rows of the new kind, while the customised-information package is edited in a dialog of its own
 * and its pairs are then listed here. Row commands change the list alone; OnOk has StoreRows turn
 * the rows into the package's words, but only if the list is flagged as modified, and then checks
 * them. Lists that may grow end in an add row, which is never stored and whose presence allows
 * inserting and deleting.
 */
#include "burnhold/editors/core/reserved_package_presenter.h"

#include "burnhold/editors/core/nera_presenters.h"

#include "imagetools/base/text_utils.h"
#include "imagetools/base/tim_lib.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

using bhctl::EditListModel;

namespace {

// A position in Kinds(), like the case numbers in DefaultRows. Reordering that table without
// changing them would give kinds the wrong rows and enable the tag for the wrong entry.
constexpr int kCustEntry = 5;
constexpr int kNeraEntry = 45;
constexpr int kMcpMapEntry = 44;
constexpr const char* kAddRowName = "Item1";

using Row = ReservedPackagePresenter::DefaultRow;

const std::vector<Row> kAddressValue = {{"0x00000000", "Address", ""}, {"0x00000000", "Value", ""}};

// One row per name, in the order given, with a zero value and no comment. That order becomes the
// order of the package's words.
std::vector<Row> Zeros(std::initializer_list<const char*> names)
{
    std::vector<Row> rows;
    for (const char* name : names)
        rows.push_back({"0x00000000", name, ""});
    return rows;
}

}  // namespace

// Looks for the family name anywhere in the processor type, so longer type names match as well.
// The answer decides the columns of the flash map and whether its vendors must differ.
bool IsVestapFamily(const std::string& processorType)
{
    return Contains(processorType, "VESTAP") || Contains(processorType, "VESTAS") ||
           Contains(processorType, "VESTAT");
}

// Entry 0 stands for no kind chosen. The last member marks a fixed set of rows: UpdateRowButtons
// gives such a kind no add row, so its words can be edited but not added to or removed.
const std::vector<ReservedPackagePresenter::Kind>& ReservedPackagePresenter::Kinds()
{
    static const std::vector<Kind> kinds = {
        {"", "", false},
        {"AUTOBIND", "0x42494E44", true},
        {"DDRID", "0x44447248", true},
        {"ESCAPE_SEQUENCE", "0x45534353", true},
        {"GPIOID", "0x4750494F", false},
        {"CUST", "0x43555354", true},
        {"RESUMEBLID", "0x52736D32", true},
        {"TBR_XFER", "0x54425258", false},
        {"UARTID", "0x55415254", true},
        {"USBID", "0x00555342", true},
        {"COREID", "0x434F5245", true},
        {"eUSB_CONFIG_DESCRIPTOR", "0x55534201", false},
        {"eUSB_DEFAULT_STRING_DESCRIPTOR", "0x55534208", false},
        {"eUSB_DEVICE_DESCRIPTOR", "0x55534200", false},
        {"eUSB_ENDPOINT_DESCRIPTOR", "0x55534209", false},
        {"eUSB_INTERFACE_DESCRIPTOR", "0x55534202", false},
        {"eUSB_INTERFACE_STRING_DESCRIPTOR", "0x55534207", false},
        {"eUSB_LANGUAGE_STRING_DESCRIPTOR", "0x55534203", false},
        {"eUSB_MANUFACTURER_STRING_DESCRIPTOR", "0x55534204", false},
        {"eUSB_PRODUCT_STRING_DESCRIPTOR", "0x55534205", false},
        {"eUSB_SERIAL_STRING_DESCRIPTOR", "0x55534206", false},
        {"USB_VENDORREQ", "0x56524551", false},
        {"NOMONITORID", "0x4E4F4D43", false},
        {"Clock Enable", "0x434C4B45", false},
        {"Configure Memory Control", "0x434D4343", false},
        {"DDR Geometry", "0x44445247", false},
        {"DDR Timing", "0x44445254", false},
        {"DDR Custom", "0x44445243", false},
        {"Frequency", "0x46524551", false},
        {"OpDiv", "0x4F504456", false},
        {"OpMode", "0x4D4F4445", false},
        {"Trust Zone", "0x545A4944", false},
        {"Trust Zone Regid", "0x545A4F4E", false},
        {"Voltages", "0x564F4C54", false},
        {"FUNC", "0x46554E43", false},
        {"PROI", "0x50524F49", false},
        {"ESCAPESEQUENCE_V2", "0x45537632", false},
        {"NOFC", "0x4E4F4643", true},
        {"NOKD", "0x4E4F4B44", true},
        {"TR069_Control_Info", "0x54524655", true},
        {"DDR_Type", "0x44545950", true},
        {"LTG_LWG_SELECT", "0x4C545753", true},
        {"FOTA_Info", "0x4F544149", true},
        {"DDR_Byte_Select", "0x44444253", true},
        {"DDR_Flash_Mcp_Map", "0x44464D50", false},
        {kNeraPackageName, "0x4E455241", false},
        {"BBMTYPEID", "0x42424D54", false},
        {"FLASH_GEO_PKG_ID", "0x46475049", false},
        {"CRCS", "0x43524353", false},
    };
    return kinds;
}

// The index is a position in Kinds(). These rows are only a start; FillKindDefaults puts them in
// the list and StoreRows later makes them words.
std::vector<ReservedPackagePresenter::DefaultRow> ReservedPackagePresenter::DefaultRows(int index,
                                                                                      const std::string& processorType)
{
    switch (index) {
    case 1: return Zeros({"Autobind"});
    case 2: return Zeros({"ACCR_VALUE", "MDCNFG_VALUE", "DDR_HCAL_VALUE", "MDREFR_VALUE"});
    case 3: return Zeros({"EscSeqTimeOutMS"});
    case 4:
        // The first word counts the pairs that follow, so it starts at 1 to match the single pair
        // given here.
        return {{"0x00000001", "Number of GPIO Address & Value Pairs below", ""},
                {"0x00000000", "Address", ""},
                {"0x00000000", "Value", ""}};
    case 5: return Zeros({"Enable DDR overwrite setting"});
    case 6: return Zeros({"DDRResumeRecordAddr", "DDRScratchAreaAddr", "DDRScratchAreaLength"});
    case 7:
        return {{"0x00000000", "XFER_TABLE_LOCATION", ""},
                {"0x00000001", "Number_of_Data_Pairs", ""},
                {"0x00000001", "Data_ID#1", ""},
                {"0x00000000", "Location#1", ""}};
    case 8: return {{"0x00004646", "Port(FFIDENTIFIER)", ""}, {"0x00000000", "Enabled", ""}};
    case 9: return {{"0x00434932", "Port(CI2IDENTIFIER)", ""}, {"0x00000000", "Enabled", ""}};
    case 10: return Zeros({"CORE_ID", "ADDRESS_MAPPING"});
    case 21: return Zeros({"bm Request Type", "b Request", "wValue", "wIndex", "wLength", "wData"});
    case 36: return Zeros({"GPIO_Number", "GPIO_Trigger_Value", "MFPR_pairs_num", "MFPR_address", "MFPR_value"});
    case 37: return Zeros({"Enable no frequency change"});
    case 38: return Zeros({"Enable no key detect"});
    case 39:
    case 42: return Zeros({"Enabled", "Flash_Address", "Magic"});
    case 40: return Zeros({"DDR_Type"});
    case 41: return Zeros({"LTG_LWG_Select"});
    case 43: return Zeros({"DDR_Byte_Select"});
    // The defaults already satisfy the count check in OnOk: three words hold (3 - 1) / 2 = 1 pair,
    // and the first word is 1. The second half of a pair is a NAND id for the VESTA processors and
    // an eMMC size for the others.
    case kMcpMapEntry:
        if (IsVestapFamily(processorType))
            return {{"0x00000001", "DDR_Flash_Map_Number", ""},
                    {"0x0000", "Vendor_DDR_PID#1", ""},
                    {"0x0000", "Nand_Id#1", ""}};
        return {{"0x00000001", "DDR_Flash_Map_Number", ""},
                {"0x0000", "Vendor_DDR_PID#1", ""},
                {"0x00000000", "eMMC_Size#1", "Uint is GB"}};
    case 46: return Zeros({"Version"});
    case 47: return Zeros({"PageSize", "BlockSize", "BlockNumber", "ReservedData1", "ReservedData2", "ReservedData3"});
    default: break;
    }
    // Entries 23 to 33 run from "Clock Enable" to "Voltages" and all start with one address and
    // value pair.
    if (index >= 23 && index <= 33)
        return kAddressValue;
    // Kinds that get here start empty and are filled through the add row. Each fixed kind has its
    // own case above; without one it would have neither rows nor a way to add them.
    return {};
}

ReservedPackagePresenter::ReservedPackagePresenter(EditorServices services, std::string processorType,
                                                   CReservedPackageData& package)
    : m_services(services), m_processorType(std::move(processorType)), m_package(package)
{
}

void ReservedPackagePresenter::Init()
{
    m_state = {};
    m_state.list.SetColumnCount(3);
    m_state.list.SetColumnEditKind(kValue, EditListModel::kHexEdit);
    m_state.list.SetColumnEditKind(kParam, EditListModel::kNotEditable);
    // Copied into the state because an entry may be added below for a package that the table does
    // not know.
    for (const Kind& kind : Kinds()) {
        m_state.kindEntries.emplace_back(kind.text);
        m_state.kindIds.emplace_back(kind.id);
    }
    m_state.kindIndex = 0;
    if (!m_package.GetPackageName().empty()) {
        // A package named by its four-character tag finds its entry; one
        // with a longer derived name ("AUTOBIND") gets an entry of its own.
        const uint32_t tag = CTimLib::ParseNumber(CTimLib::TagToHex(m_package.GetPackageName()));
        // Ids are compared as numbers, so their spelling does not matter, and the first match
        // wins. The letters GPIO are 47 50 49 4F in ASCII, which is the id of entry 4.
        int found = -1;
        for (size_t i = 0; i < m_state.kindIds.size() && found < 0; ++i)
            if (CTimLib::ParseNumber(m_state.kindIds[i]) == tag)
                found = static_cast<int>(i);
        if (found < 0) {
            m_state.kindEntries.push_back(m_package.GetPackageName());
            m_state.kindIds.push_back(m_package.GetPackageId());
            // The table has entries 0 to 48, so this one becomes 49. Code that looks up Kinds() by
            // kindIndex must check the bound first.
            found = static_cast<int>(m_state.kindEntries.size()) - 1;
        }
        m_state.kindIndex = found;
    }
    m_state.tag = m_state.kindIds[static_cast<size_t>(m_state.kindIndex)];
    // Remembers the accepted kind, so that OnKindChosen can ask before replacing it and restore it
    // if the user declines.
    m_currentKind = m_state.kindIndex;
    m_state.tagEnabled = false;

    if (m_package.GetPackageName() == kNeraPackageName) {
        m_state.valueEditable = false;
        m_state.commentEditable = false;
        // The package's own dialog opens while this one is still being set up. After a Cancel the
        // package is unchanged, and its existing pairs are listed.
        EditNera();
        FillFromFieldPairs();
    } else {
        m_state.commentEditable = true;
        AddPairRows();
        UpdateRowButtons();
        // Must follow the filling and the add row, so that neither counts as an edit. An OK
        // without changes then leaves the package's words alone.
        m_state.list.SetModified(false);
    }
    // Set only now because both flags depend on the kind found above.
    m_state.list.SetColumnEditKind(kValue, m_state.valueEditable ? EditListModel::kHexEdit : EditListModel::kNotEditable);
    m_state.list.SetColumnEditKind(kComment, m_state.commentEditable ? 1 : EditListModel::kNotEditable);
}

void ReservedPackagePresenter::AddPairRows()
{
    // Comments are looked up by field name and not by position, so two pairs with the same name
    // show the same comment.
    for (const auto& [name, value] : m_package.GetFieldPairList()) {
        const int row = m_state.list.InsertRow(m_state.list.RowCount(), value);
        m_state.list.SetText(row, kParam, name);
        std::string comment;
        if (m_package.GetFieldComment(name, comment))
            m_state.list.SetText(row, kComment, comment);
    }
}

// Adds no add row, so OnInsert and OnDelete have no effect on such a list. It is flagged as
// modified to make StoreRows write the listed pairs back.
void ReservedPackagePresenter::FillFromFieldPairs()
{
    m_state.list.Clear();
    AddPairRows();
    m_state.list.SetModified(true);
}

void ReservedPackagePresenter::EditNera()
{
    // The dialog works on a copy, which replaces the package only after OK.
    CReservedPackageData copy(m_package);
    if (m_services.children.NeraPackage(copy) == DialogResult::Ok)
        m_package = copy;
}

// Recognises the add row by the text in its value column. It has to be the last row, so the move
// commands must not push it up; an empty list has none.
bool ReservedPackagePresenter::LastIsAddRow() const
{
    const int count = m_state.list.RowCount();
    return count > 0 && m_state.list.Text(count - 1, kValue) == EditListModel::kAddItemText;
}

void ReservedPackagePresenter::OnKindChosen(int index)
{
    if (index < 0 || index >= static_cast<int>(m_state.kindEntries.size()))
        return;
    // With entry 0 there is nothing to lose and no question is asked. Otherwise a refusal sets the
    // chooser back and leaves package and rows untouched, while a Yes drops the old contents
    // before the new name is set.
    if (m_currentKind > 0) {
        if (m_services.prompter.Ask(kChangePackageKind, {}, bhctl::BoxIcon::Warning, false) != bhctl::BoxAnswer::Yes) {
            m_state.kindIndex = m_currentKind;
            return;
        }
        m_package.Discard();
    }
    const size_t at = static_cast<size_t>(index);
    m_currentKind = index;
    m_state.kindIndex = index;
    m_package.SetPackageName(m_state.kindEntries[at]);
    m_package.SetChanged(true);
    m_state.tag = m_state.kindIds[at];
    m_package.SetPackageId(m_state.tag);
    m_state.tagEnabled = false;

    // The comparison works for a chosen entry because Kinds() uses the same constant as its text.
    if (m_package.GetPackageName() == kNeraPackageName) {
        m_state.valueEditable = false;
        m_state.commentEditable = true;
        CReservedPackageData copy(m_package);
        if (m_services.children.NeraPackage(copy) == DialogResult::Ok) {
            m_package = copy;
            FillFromFieldPairs();
        } else {
            // Rows of the kind chosen before must never be stored as this
            // package's words: the list is emptied, as the package is.
            m_state.list.Clear();
            // An empty list flagged as modified makes StoreRows discard the words and store none.
            m_state.list.SetModified(true);
        }
    } else {
        m_state.valueEditable = true;
        m_state.commentEditable = true;
        FillKindDefaults();
    }
    m_state.list.SetColumnEditKind(kValue, m_state.valueEditable ? EditListModel::kHexEdit : EditListModel::kNotEditable);
    m_state.list.SetColumnEditKind(kComment, m_state.commentEditable ? 1 : EditListModel::kNotEditable);
}

// Relies on kindIndex being set already. The list is flagged as modified so that OK stores the
// defaults even if the user edits none of them.
void ReservedPackagePresenter::FillKindDefaults()
{
    m_state.list.Clear();
    for (const DefaultRow& row : DefaultRows(m_state.kindIndex, m_processorType)) {
        const int at = m_state.list.InsertRow(m_state.list.RowCount(), row.value);
        m_state.list.SetText(at, kParam, row.name);
        m_state.list.SetText(at, kComment, row.comment);
    }
    UpdateRowButtons();
    m_state.list.SetModified(true);
}

// Besides setting the buttons this appends the add row, so it must run just once after each
// filling of the list; a second call would append another.
void ReservedPackagePresenter::UpdateRowButtons()
{
    const int index = m_state.kindIndex;
    if (index == 0)
        return;
    // An entry added by Init lies beyond the table and counts as not fixed, so its rows may grow.
    if (index < static_cast<int>(Kinds().size()) && Kinds()[static_cast<size_t>(index)].fixed) {
        m_state.insertEnabled = false;
        m_state.deleteEnabled = false;
        return;
    }
    const int row = m_state.list.InsertRow(m_state.list.RowCount(), EditListModel::kAddItemText);
    m_state.list.SetText(row, kParam, kAddRowName);
    m_state.insertEnabled = true;
    m_state.deleteEnabled = true;
}

void ReservedPackagePresenter::OnInsert()
{
    if (!LastIsAddRow())
        return;
    m_state.list.AddItem();
}

void ReservedPackagePresenter::OnDelete()
{
    // Without an add row the set of rows is fixed, and deleting is refused even with a row
    // selected.
    if (m_state.list.SelectionMark() < 0 || !LastIsAddRow())
        return;
    // The row's item data is never one of the package's words: nothing is
    // removed from the package, it is only marked.
    m_package.SetChanged(true);
    m_state.list.DeleteSelectedItem();
}

// Exchanges the three column texts only; anything else a row holds, such as its item data, stays
// at its position.
void ReservedPackagePresenter::SwapRows(int a, int b)
{
    for (int c = 0; c < 3; ++c) {
        const std::string first = m_state.list.Text(a, c);
        m_state.list.SetText(a, c, m_state.list.Text(b, c));
        m_state.list.SetText(b, c, first);
    }
    m_state.list.SetModified(true);
}

void ReservedPackagePresenter::OnMoveUp()
{
    const int mark = m_state.list.SelectionMark();
    // The top row has nowhere to go, and the add row must stay last.
    if (mark <= 0 || mark >= m_state.list.RowCount() ||
        m_state.list.Text(mark, kValue) == EditListModel::kAddItemText)
        return;
    SwapRows(mark, mark - 1);
    m_state.list.SetSelectionMark(mark - 1);
}

void ReservedPackagePresenter::OnMoveDown()
{
    const int mark = m_state.list.SelectionMark();
    // A row directly above the add row may not move down, as the swap would leave the add row in
    // the middle and LastIsAddRow would no longer find it.
    if (mark < 0 || mark + 1 >= m_state.list.RowCount() ||
        m_state.list.Text(mark + 1, kValue) == EditListModel::kAddItemText)
        return;
    SwapRows(mark, mark + 1);
    m_state.list.SetSelectionMark(mark + 1);
}

void ReservedPackagePresenter::StoreRows()
{
    // An unmodified list leaves the package's words as they are. The flag is not cleared here, so
    // another OK after a refused one builds the words again from the rows.
    if (m_state.list.Modified()) {
        m_package.Discard();
        // Read after Discard, so the code relies on the name surviving it; OnOk tests the name
        // once more.
        const std::string& name = m_package.GetPackageName();
        const bool xfer = Contains(name, "TBR_XFER");
        const bool map = Contains(name, "DDR_Flash_Mcp_Map");
        for (int i = 0; i < m_state.list.RowCount(); ++i) {
            const std::string value = m_state.list.Text(i, kValue);
            if (value == EditListModel::kAddItemText)
                continue;
            std::string param = m_state.list.Text(i, kParam);
            const std::string comment = m_state.list.Text(i, kComment);
            // Rows 0 and 1 hold the table location and the count, so pairs start at row 2. Added
            // rows without a name are numbered to match: row 4 becomes "Data_ID#2" and row 5
            // "Location#2".
            if (xfer && param.empty())
                param = i % 2 == 0 ? fmt::format("Data_ID#{}", i / 2) : fmt::format("Location#{}", i / 2);
            // Here a single count row comes first, hence the shift by one. Row 3 gives k = 4 and
            // "Vendor_DDR_PID#2"; row 4 gives k = 5 and, by whole division, the second half of the
            // same pair.
            if (map && param.empty()) {
                const int k = i + 1;
                if (k % 2 == 0)
                    param = fmt::format("Vendor_DDR_PID#{}", k / 2);
                else if (IsVestapFamily(m_processorType))
                    param = fmt::format("Nand_Id#{}", k / 2);
                else
                    param = fmt::format("eMMC_Size#{}", k / 2);
            }
            // Each row is stored as a field pair, which AddPairRows lists, and as a data word,
            // which OnOk checks. The comment is filed under the name, so the numbered names keep
            // comments apart.
            m_package.AddFieldPair(param, value);
            m_package.AddData(value, param);
            m_package.SetFieldComment(param, comment);
        }
    }
    UpdateButtons();
}

void ReservedPackagePresenter::UpdateButtons()
{
    if (!LastIsAddRow()) {
        m_state.insertEnabled = m_state.deleteEnabled = m_state.moveUpEnabled = m_state.moveDownEnabled = false;
    } else {
        // Counts the stored words, which do not include the add row, so this must run after they
        // are written. Moving needs at least two of them.
        const size_t words = m_package.GetDataList().size();
        m_state.insertEnabled = !m_package.GetPackageName().empty();
        m_state.deleteEnabled = words >= 1;
        m_state.moveUpEnabled = m_state.moveDownEnabled = words >= 2;
    }
    // The tag can be typed only for the CUST kind.
    m_state.tagEnabled = m_state.kindIndex == kCustEntry;
}

OkAnswer ReservedPackagePresenter::OnOk()
{
    // Comes first because the checks below read the package's words and not the rows.
    StoreRows();
    const std::string& name = m_package.GetPackageName();
    const auto& values = m_package.GetDataList();
    if (Contains(name, "DDR_Flash_Mcp_Map") && !values.empty()) {
        // The first word must equal the number of pairs after it: with five words that is (5 - 1)
        // / 2 = 2. The test for an empty list above protects both the access to word 0 and the
        // subtraction.
        if (CTimLib::ParseNumberCStr(values[0].c_str()) != (values.size() - 1) / 2) {
            m_services.prompter.Show(kDdrFlashMapError, {}, bhctl::BoxIcon::Warning);
            return OkAnswer::Stay;
        }
        if (IsVestapFamily(m_processorType)) {
            // Compared as texts: "0x1" and "0x0001" are two vendors here.
            std::set<std::string> vendors;
            // Vendor ids are the words at 1, 3, 5 and so on. Other processors skip this check, so
            // there a vendor may appear in several pairs.
            for (size_t i = 1; i < values.size(); i += 2)
                if (!vendors.insert(values[i]).second) {
                    m_services.prompter.Show(kSameVendorDdr, {}, bhctl::BoxIcon::Warning);
                    return OkAnswer::Stay;
                }
        }
    }
    // Reached with an empty name when no kind was chosen, since the flash-map checks above do not
    // apply to it.
    if (name.empty()) {
        m_services.prompter.Show(kNoPackageKind, {}, bhctl::BoxIcon::Warning);
        return OkAnswer::Stay;
    }
    return OkAnswer::Accept;
}

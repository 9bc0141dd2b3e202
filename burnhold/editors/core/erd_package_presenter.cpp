/*
 * Edits one piece of the extended reserved data: a core list of register records, a package with
 * named fields, a child of a GPIO or transfer set, or the data words of a USB vendor request. The
 * parent, m_core and the slot together decide which of these applies. Refresh rebuilds the display
 * from the data, creates a package when the slot is empty, and finishes with UpdateControls. Field
 * edits run from WorkingRecords through the field dialog to ApplyRecords and back to Refresh,
 * while nested packages open a further dialog with the current package as parent.
 */
#include "burnhold/editors/core/erd_package_presenter.h"

#include "burnhold/editors/core/erd_common.h"

#include "imagetools/base/tim_lib.h"
#include "imagetools/erd/ddr_initialization.h"
#include "imagetools/erd/gpp_initialization.h"
#include "imagetools/erd/image_maps.h"
#include "imagetools/erd/set_packages.h"
#include "imagetools/erd/single_record_packages.h"
#include "imagetools/erd/trustzone.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

namespace {

constexpr const char* kSelectField = "Select a field to edit.";

// The processor families that have the trust-zone and the OpDiv/OpMode lists.
bool HasTrustZone(const std::string& processor)
{
    return processor == "VESTAE" || processor == "VESTAK" || processor == "LUMEN2";
}
bool HasOpDiv(const std::string& processor)
{
    return processor == "VESTAA" || processor == "LUMEN1";
}
// On these processors the DDR_Custom entry is the TDDR list.
bool IsOrmondx(const std::string& processor)
{
    return processor.find("ORMONDx") != std::string::npos;
}

// Cuts the tag off an entry's text: "Clock_Enable (CLKE)" gives "Clock_Enable", and a text without
// " (" comes back whole.
std::string SectionOf(const std::string& text)
{
    const size_t cut = text.find(" (");
    return cut == std::string::npos ? text : text.substr(0, cut);
}

bool BeginsWithNoCase(const std::string& text, const std::string& prefix)
{
    // The length test comes first so that std::equal cannot read past the end of text. The casts
    // are needed because toupper is undefined for negative char values.
    return prefix.size() <= text.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
           });
}

std::string Hex(uint32_t value)
{
    return CTimLib::ToHex32String(value);
}

// Answers false for null, so m_parent can be passed unchecked.
bool IsType(const CErdBase* package, ErdPackageType type)
{
    return package && package->GetErdType() == static_cast<int>(type);
}

}  // namespace

// Ties a core list to its section name and entry tag. The member pointers name the register names
// and records inside CExtendedReservedData, so one static table serves whichever object they are
// applied to.
struct ExtPackagePresenter::CoreInfo {
    Core core;
    const char* section;
    const char* suffix;
    RegisterNames CExtendedReservedData::*names;
    CoreList CExtendedReservedData::*records;
};

const std::vector<ExtPackagePresenter::CoreInfo>& ExtPackagePresenter::Cores()
{
    using E = CExtendedReservedData;
    // Indexed by the numeric value of Core, so the rows must stay in the order of the enumerators;
    // a row out of place would pair a core with another list's records. DDR_Custom appears twice
    // and only the tag tells the two apart.
    static const std::vector<CoreInfo> cores = {
        {Core::ClockEnable, "Clock_Enable", " (CLKE)", &E::ClockNames, &E::ClockEnableList},
        {Core::DdrGeometry, "DDR_Geometry", " (DDRG)", &E::SdramSpecNames, &E::DdrGeometryList},
        {Core::DdrTiming, "DDR_Timing", " (DDRT)", &E::SdramSpecNames, &E::DdrTimingList},
        {Core::DdrCustom, "DDR_Custom", " (DDRC)", &E::DdrCustomNames, &E::DdrCustomList},
        {Core::Tddr, "DDR_Custom", " (TDDR)", &E::OrmondxDdrCustomNames, &E::OrmondxDdrCustomList},
        {Core::Frequency, "Frequency", " (FREQ)", &E::FrequencyNames, &E::FrequencyList},
        {Core::Voltages, "Voltages", " (VOLT)", &E::VoltageNames, &E::VoltagesList},
        {Core::MemoryControl, "Configure_Memory_Control", " (CCMC)", &E::MemoryControlNames, &E::MemoryControlList},
        {Core::TrustZone, "Trust_Zone", " (TZID)", &E::TrustZoneNames, &E::TrustZoneList},
        {Core::TrustZoneRegid, "Trust_Zone_Regid", " (TZON)", &E::TrustZoneRegidNames, &E::TrustZoneRegidList},
        {Core::OpDiv, "OpDiv", " (OPDV)", &E::OpDivNames, &E::OpDivList},
        {Core::OpMode, "OpMode", " (MODE)", &E::OpModeNames, &E::OpModeList},
    };
    return cores;
}

CoreList& ExtPackagePresenter::Records(Core core)
{
    // On ORMONDx processors the DDR_Custom entry shows and edits the TDDR
    // list itself, which is the one the BLF keeps for them.
    if (core == Core::DdrCustom && IsOrmondx(m_processorType))
        core = Core::Tddr;
    // Returns a reference into m_working, so callers change the working data directly.
    return m_working.*(Cores()[static_cast<size_t>(core)].records);
}

RegisterNames& ExtPackagePresenter::Names(Core core)
{
    // Must make the same switch as Records, since a record's FieldIndex is a position in the names
    // that belong to its own list.
    if (core == Core::DdrCustom && IsOrmondx(m_processorType))
        core = Core::Tddr;
    return m_working.*(Cores()[static_cast<size_t>(core)].names);
}

// Builds the choices for a processor in display order: the common core lists, those that depend on
// the processor, then the packages. "LUMEN2" gets both trust-zone lists and TZ_Initialization,
// while "LUMEN1" gets OpDiv and OpMode instead.
std::vector<ExtPackagePresenter::Entry> ExtPackagePresenter::TopLevelEntries(const CExtendedReservedData& working,
                                                                              const std::string& processor)
{
    std::vector<Entry> entries;
    const auto core = [&](Core id) {
        const CoreInfo& info = Cores()[static_cast<size_t>(id)];
        // Takes the names of the core as listed, without the ORMONDx switch; OpenFieldDialog
        // therefore asks Names() for a core list rather than using these.
        entries.push_back({std::string(info.section) + info.suffix, id, working.*(info.names)});
    };
    const auto package = [&](const char* section, const char* suffix, const char* text = nullptr) {
        // A temporary package is created just to read its section name and field names. The result
        // is used unchecked, so a section added here must be one CreateBySectionName knows. A
        // given text replaces the whole label.
        const auto templ = CErdBase::CreateBySectionName(section);
        entries.push_back({text ? std::string(text) : templ->GetSectionName() + suffix, std::nullopt,
                           templ->GetFieldNames()});
    };
    for (Core id : {Core::ClockEnable, Core::DdrGeometry, Core::DdrTiming, Core::DdrCustom, Core::Tddr,
                    Core::Frequency, Core::Voltages, Core::MemoryControl})
        core(id);
    if (HasTrustZone(processor)) {
        core(Core::TrustZone);
        core(Core::TrustZoneRegid);
    }
    if (processor == "LUMEN2")
        package("TZ_Initialization", " (TZRI)");
    if (HasOpDiv(processor)) {
        core(Core::OpDiv);
        core(Core::OpMode);
    }
    package("AutoBind", " (BIND)");
    package("Core_Reset", " (CORE)");
    package("Escape_Sequence", " (ESCS)");
    package("GpioSet", "");
    package("Resume_DDR", " (Rsm2)");
    package("TBR_Xfer_Set", "");
    package("Uart", " (UART)");
    package("Usb", " (USB)");
    package("Usb_Vendor_Request", " (VREQ)");
    package("Consumer_ID", " (CIDP)");
    package("DDR_Initialization", " (DDRn)");
    package("GPP", " (GPPn)");
    package("Image_Maps", " (IMAP)");
    package("Vendor_DDR_Initialization", "", "Vendor_DDR_Initialization (IDxx)");
    return entries;
}

// The references and the parent pointer are kept, so what they refer to must outlive the
// presenter. A parent fixes what can be edited and yields a single entry; without one the entries
// come from TopLevelEntries.
ExtPackagePresenter::ExtPackagePresenter(EditorServices services, const CTimDescriptor& descriptor,
                                         const std::string& name, CExtendedReservedData& working, bool locked,
                                         const std::string& processorType, ErdSlot& slot, CErdBase* parent)
    : m_services(services), m_descriptor(descriptor), m_working(working), m_processorType(processorType),
      m_slot(slot), m_parent(parent), m_locked(locked), m_name(SectionOf(name))
{
    if (IsType(m_parent, ErdPackageType::GpioSet)) {
        m_entries.push_back({"Gpio (GPIO)", std::nullopt, CGpio().GetFieldNames()});
    } else if (IsType(m_parent, ErdPackageType::TBRXferSet)) {
        m_entries.push_back({"Xfer (TBRX)", std::nullopt, CXfer().GetFieldNames()});
    } else if (IsType(m_parent, ErdPackageType::UsbVendorReq)) {
        // The data words belong to the parent: there is no child package.
        m_entries.push_back(
            {"DATA", std::nullopt, dynamic_cast<CUsbVendorReq&>(*m_parent).GetDataFieldNames()});
        m_slot.edited = nullptr;
        m_slot.created.reset();
    } else if (m_parent) {
        m_parent = nullptr;  // no other package has children
        m_entries = TopLevelEntries(working, processorType);
    } else {
        m_entries = TopLevelEntries(working, processorType);
    }
    for (const Entry& entry : m_entries)
        m_state.entries.push_back(entry.text);
    // The entry the name stands for: its exact text first ("DDR_Custom
    // (TDDR)"), else the first core list of that section name.
    if (!m_parent && !m_slot.Get()) {
        // Matches the full text including its tag, and core entries only. "DDR_Custom (TDDR)"
        // selects Tddr here, whereas a plain "DDR_Custom" matches nothing and is left to
        // CoreOfName, which answers DdrCustom.
        for (size_t i = 0; i < m_entries.size(); ++i)
            if (m_entries[i].text == name && m_entries[i].core) {
                m_core = m_entries[i].core;
                m_state.entry = static_cast<int>(i);
            }
        if (!m_core)
            m_core = CoreOfName();
        // A core that this processor does not list, such as Trust_Zone on "LUMEN1", keeps its
        // m_core but finds no entry, so the entry stays negative.
        if (m_core && m_state.entry < 0)
            for (size_t i = 0; i < m_entries.size(); ++i)
                if (m_entries[i].core == m_core)
                    m_state.entry = static_cast<int>(i);
    }
}

// Tddr is left out because it shares its section name with DdrCustom and could not be told apart
// here. The comparison is for equality, so "Trust_Zone" does not catch "Trust_Zone_Regid".
std::optional<ExtPackagePresenter::Core> ExtPackagePresenter::CoreOfName() const
{
    for (Core id : {Core::ClockEnable, Core::DdrGeometry, Core::DdrTiming, Core::DdrCustom, Core::Frequency,
                    Core::Voltages, Core::MemoryControl, Core::TrustZoneRegid, Core::TrustZone, Core::OpDiv,
                    Core::OpMode})
        if (m_name == Cores()[static_cast<size_t>(id)].section)
            return id;
    return std::nullopt;
}

// The first match wins, so the order of the entries matters: "Trust_Zone" finds the (TZID) entry
// because it stands before "Trust_Zone_Regid (TZON)". An empty text would match the first entry.
// Returns -1 when nothing matches.
int ExtPackagePresenter::EntryBeginningWith(const std::string& text) const
{
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (BeginsWithNoCase(m_entries[i].text, text))
            return static_cast<int>(i);
    return -1;
}

bool ExtPackagePresenter::UsbParent() const
{
    return IsType(m_parent, ErdPackageType::UsbVendorReq);
}

void ExtPackagePresenter::Init()
{
    Refresh();
}

void ExtPackagePresenter::OnEntryChosen(int entry)
{
    if (entry < 0 || entry >= static_cast<int>(m_entries.size()))
        return;
    m_state.entry = entry;
    m_name = SectionOf(m_entries[static_cast<size_t>(entry)].text);
    m_core = m_entries[static_cast<size_t>(entry)].core;
    // A choice locks the entry list, since UpdateControls disables it when m_locked is set.
    // Refresh then shows the core list or creates the chosen package.
    m_locked = true;
    Refresh();
}

// Rebuilds the display after each change. A core list is tested first, then a package already in
// the slot, then a name to create one from, and last a parent whose child or data words are
// edited. It can open another dialog, so it is more than a redraw.
void ExtPackagePresenter::Refresh()
{
    m_state.nested.clear();
    CErdBase* current = Current();
    if (!m_parent && m_core) {
        ShowCore(*m_core);
    } else if (current && !m_parent) {
        if (current->GetSectionName() == m_name) {
            SyncCount(*current);
            ShowFields(*current);
            ShowNested(*current);
        }
    } else if (!current && !m_parent && !m_name.empty()) {
        // With an empty slot the section name alone decides what is created. Consumer,
        // initialisation and image-map packages are handed to dialogs of their own, whose answer
        // goes into endWith; the others are shown here field by field.
        m_slot.created = CErdBase::CreateBySectionName(m_name);
        CErdBase* created = m_slot.created.get();
        if (!created) {
            m_state.fields.clear();
        } else if (IsType(created, ErdPackageType::ConsumerID)) {
            m_state.endWith =
                m_services.children.ConsumerPackage(m_descriptor, dynamic_cast<CConsumerID&>(*created));
        } else if (IsType(created, ErdPackageType::GPPInitialization) ||
                   IsType(created, ErdPackageType::DDRInitialization) ||
                   IsType(created, ErdPackageType::VendorDDRInitialization)) {
            m_state.endWith = m_services.children.InitializationPackage(m_descriptor, *created);
        } else if (IsType(created, ErdPackageType::ImageMaps)) {
            m_state.endWith =
                m_services.children.ImageMapsPackage(m_descriptor, dynamic_cast<CImageMaps&>(*created));
        } else {
            SyncCount(*created);
            ShowFields(*created);
            ShowNested(*created);
        }
        // A new package survives only if its own dialog answered Ok; otherwise the slot is emptied
        // again, so the caller finds nothing created.
        if (m_state.endWith && *m_state.endWith != DialogResult::Ok)
            m_slot.created.reset();
    } else if (m_parent) {
        SyncCount(*m_parent);
        if (UsbParent()) {
            ShowDataWords();
        } else {
            if (!current) {
                // A parent with an empty slot means a child is being added. The constructor clears
                // a parent of any type but three, and the USB request is handled above, so what is
                // not a GpioSet here is a TBRXferSet.
                const auto type = IsType(m_parent, ErdPackageType::GpioSet) ? ErdPackageType::Gpio
                                                                            : ErdPackageType::Xfer;
                m_slot.created = CErdBase::CreateByType(static_cast<int>(type));
                current = m_slot.created.get();
            }
            ShowFields(*current);
        }
    }
    // The rows may have become fewer, so a selection past the end is dropped before UpdateControls
    // runs.
    if (m_state.fieldRow >= static_cast<int>(m_state.fields.size()))
        m_state.fieldRow = -1;
    if (m_state.nestedRow >= static_cast<int>(m_state.nested.size()))
        m_state.nestedRow = -1;
    UpdateControls();
    m_state.changed = m_working.IsChanged();
}

void ExtPackagePresenter::ShowCore(Core core)
{
    CoreList& records = Records(core);
    const RegisterNames& names = Names(core);
    // A record whose register has no name under this processor has nothing
    // to be shown or written under: it leaves the list.
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [&names](const CoreRecord& r) { return r.FieldIndex >= names.size(); }),
                  records.end());
    // After the removal each FieldIndex is a valid position in names, so the lookup needs no
    // check. Row i is also record i, which moving and deleting rely on.
    m_state.fields.clear();
    for (const CoreRecord& record : records)
        m_state.fields.push_back({names[record.FieldIndex], Hex(record.Value)});
}

void ExtPackagePresenter::ShowFields(const CErdBase& package)
{
    m_state.fields.clear();
    const auto& names = package.GetFieldNames();
    const auto& values = package.GetFieldValues();
    size_t count = names.size();
    // The DATA field of a USB vendor request is the nested DATA row.
    if (IsType(&package, ErdPackageType::UsbVendorReq) && count > 0)
        --count;
    // The stored text is parsed and formatted again, so the display is uniform however the value
    // was written. Row i is field i.
    for (size_t i = 0; i < count; ++i)
        m_state.fields.push_back({names[i], Hex(CTimLib::ParseNumber(values[i]))});
}

void ExtPackagePresenter::ShowDataWords()
{
    auto& usb = dynamic_cast<CUsbVendorReq&>(*m_parent);
    const auto& names = usb.GetDataFieldNames();
    const auto& words = usb.GetDataList();
    m_state.fields.clear();
    // The words are shown exactly as stored. Words beyond the list of names have no label and get
    // no row.
    for (size_t i = 0; i < words.size() && i < names.size(); ++i)
        m_state.fields.push_back({names[i], words[i]});
}

// Adds a row for each child of a GPIO or transfer set, in list order, because NestedChild uses the
// row as the index. The last column joins the child's fields as "name:value;". Other packages get
// no rows, apart from the USB vendor request.
void ExtPackagePresenter::ShowNested(CErdBase& package)
{
    const auto childRow = [this](const CErdBase& child) {
        std::string text;
        const auto& names = child.GetFieldNames();
        const auto& values = child.GetFieldValues();
        for (size_t i = 0; i < names.size(); ++i)
            text += names[i] + ":" + values[i] + ";";
        m_state.nested.push_back({child.GetSectionName(), std::to_string(child.GetSize() / 4), text});
    };
    if (auto* gpio = dynamic_cast<CGpioSet*>(&package)) {
        for (const auto& child : gpio->GetGpioList())
            childRow(*child);
    } else if (auto* xfer = dynamic_cast<CTBRXferSet*>(&package)) {
        for (const auto& child : xfer->GetXferList())
            childRow(*child);
    } else if (auto* usb = dynamic_cast<CUsbVendorReq*>(&package)) {
        // However many words there are, they share one row, and through that row OnEditPackage
        // opens them for editing.
        std::string text;
        for (const std::string& word : usb->GetDataList())
            text += word + ";";
        m_state.nested.push_back({"DATA", std::to_string(usb->GetDataList().size() / 4), text});
    }
}

// Field 0 of a GPIO set and field 1 of a transfer set hold the number of children. They are
// rewritten from the list at each Refresh, so with three children the field becomes Hex(3), and a
// count typed by hand does not last. Other packages are left alone.
void ExtPackagePresenter::SyncCount(CErdBase& set)
{
    if (auto* gpio = dynamic_cast<CGpioSet*>(&set))
        gpio->SetFieldValue(0, Hex(static_cast<uint32_t>(gpio->GetGpioList().size())));
    else if (auto* xfer = dynamic_cast<CTBRXferSet*>(&set))
        xfer->SetFieldValue(1, Hex(static_cast<uint32_t>(xfer->GetXferList().size())));
}

void ExtPackagePresenter::UpdateControls()
{
    State& s = m_state;
    // Everything starts disabled and the branches below only switch on what applies, so a control
    // left out of a branch stays off.
    s.insertField = s.editField = s.moveField = s.deleteField = false;
    s.addPackage = s.editPackage = s.deletePackage = s.nestedEnabled = false;
    const int rows = static_cast<int>(s.fields.size());
    CErdBase* current = Current();
    if (m_parent) {
        // With one of the three parents there is exactly one entry, so it is always position 0.
        s.entry = 0;
        s.editField = true;
        // A Gpio or Xfer child has a fixed set of fields and can only be edited. The data words
        // form a list, so they can also grow and shrink.
        if (UsbParent() && m_name == "DATA") {
            s.insertField = s.entry >= 0;
            s.moveField = rows >= 2;
            s.deleteField = rows >= 1;
        }
    } else if (current && !m_core) {
        s.entry = EntryBeginningWith(current->GetSectionName());
        s.editField = true;
        if (IsType(current, ErdPackageType::GpioSet) || IsType(current, ErdPackageType::TBRXferSet)) {
            s.addPackage = s.editPackage = s.deletePackage = s.nestedEnabled = true;
        } else if (IsType(current, ErdPackageType::UsbVendorReq)) {
            // The data words are always part of the request, so their row can be edited but not
            // added or deleted.
            s.editPackage = s.nestedEnabled = true;
        }
    } else {
        // A chosen entry stays chosen: two entries share "DDR_Custom".
        if (s.entry < 0 && !m_name.empty())
            s.entry = EntryBeginningWith(m_name);
        s.insertField = s.entry >= 0;
        // An empty list offers insertion only: there is nothing to edit or delete below one row,
        // and nothing to swap below two.
        s.editField = s.deleteField = rows >= 1;
        s.moveField = rows >= 2;
    }
    s.entryEnabled = !m_locked;
}

// Brings core records, data words and package fields into one form, so the field dialog needs to
// know only CoreRecord. For words and fields the FieldIndex is simply the position. The result is
// a copy, so a cancelled dialog leaves the data untouched.
std::vector<CoreRecord> ExtPackagePresenter::WorkingRecords()
{
    std::vector<CoreRecord> records;
    if (!m_parent && m_core)
        return Records(*m_core);
    if (UsbParent()) {
        const auto& words = dynamic_cast<CUsbVendorReq&>(*m_parent).GetDataList();
        for (size_t i = 0; i < words.size(); ++i)
            records.push_back({static_cast<uint32_t>(i), CTimLib::ParseNumberCStr(words[i].c_str())});
    } else if (CErdBase* current = Current()) {
        const auto& values = current->GetFieldValues();
        for (size_t i = 0; i < values.size(); ++i)
            records.push_back({static_cast<uint32_t>(i), CTimLib::ParseNumberCStr(values[i].c_str())});
    }
    return records;
}

// The way back from WorkingRecords, with the same order of cases so that records return to where
// they came from. A core list is replaced whole, while words and fields are written one by one as
// hex text.
void ExtPackagePresenter::ApplyRecords(const std::vector<CoreRecord>& records)
{
    if (!m_parent && m_core) {
        Records(*m_core) = records;
    } else if (UsbParent()) {
        auto& words = dynamic_cast<CUsbVendorReq&>(*m_parent).GetDataList();
        // Adds one word at most, enough for a single insertion: with two words and three records a
        // third word is appended and then filled by the loop.
        if (words.size() < records.size())
            words.push_back("0x00000000");
        for (size_t i = 0; i < records.size() && i < words.size(); ++i)
            words[i] = Hex(records[i].Value);
    } else if (CErdBase* current = Current()) {
        // A record writes its value into the field of its position; a
        // record out of step (an inserted one) is passed over.
        size_t next = 0;
        for (unsigned i = 0; i < current->GetFieldCount() && next < records.size(); ++i)
            if (records[next].FieldIndex == i)
                current->SetFieldValue(i, Hex(records[next++].Value));
    }
    // Set even if the accepted values equal the old ones.
    m_working.SetChanged(true);
}

void ExtPackagePresenter::OpenFieldDialog(bool insert)
{
    if (m_state.entry < 0 || m_state.entry >= static_cast<int>(m_entries.size()))
        return;
    const Entry& entry = m_entries[static_cast<size_t>(m_state.entry)];
    // Only an edit needs a marked row. An insertion goes on with fieldRow at -1 and leaves m_name
    // as it is.
    if (!insert) {
        m_name = SectionOf(entry.text);
        if (m_state.fieldRow < 0) {
            m_services.prompter.Show(kSelectField, {}, bhctl::BoxIcon::Warning);
            return;
        }
    }
    std::vector<CoreRecord> records = WorkingRecords();
    // The names of the list edited now (DDR_Custom on ORMONDx: the TDDR
    // names), the data words' names, or the entry's.
    std::vector<std::string> names = entry.fieldNames;
    if (!m_parent && m_core)
        names = Names(*m_core);
    else if (UsbParent())
        names = dynamic_cast<CUsbVendorReq&>(*m_parent).GetDataFieldNames();
    // A local copy, so the selection in the state does not change whatever the dialog does with
    // it.
    int row = m_state.fieldRow;
    if (m_services.children.PackageField(insert, m_name, row, &names, records) == DialogResult::Ok) {
        ApplyRecords(records);
        Refresh();
    }
}

void ExtPackagePresenter::OnInsertField()
{
    OpenFieldDialog(true);
}

void ExtPackagePresenter::OnEditField()
{
    OpenFieldDialog(false);
}

void ExtPackagePresenter::OnMoveUp()
{
    const int row = m_state.fieldRow;
    if (m_state.entry < 0 || row <= 0)
        return;
    if (!m_parent && m_core) {
        CoreList& records = Records(*m_core);
        // Tested against the records themselves, because the row comes from the dialog's state and
        // could be out of date.
        if (static_cast<size_t>(row) < records.size()) {
            std::swap(records[static_cast<size_t>(row)], records[static_cast<size_t>(row) - 1]);
            m_working.SetChanged(true);
            Refresh();
            // Set after Refresh so that the selection follows the record: moving row 2 up swaps
            // records 2 and 1 and leaves row 1 marked.
            m_state.fieldRow = row - 1;
        }
    }
    m_state.changed = m_working.IsChanged();
}

void ExtPackagePresenter::OnMoveDown()
{
    const int row = m_state.fieldRow;
    if (m_state.entry < 0 || row < 0)
        return;
    if (!m_parent && m_core) {
        CoreList& records = Records(*m_core);
        // The last record has no successor: with three records, row 2 gives 3 < 3 and nothing is
        // swapped or marked as changed.
        if (static_cast<size_t>(row) + 1 < records.size()) {
            std::swap(records[static_cast<size_t>(row)], records[static_cast<size_t>(row) + 1]);
            m_working.SetChanged(true);
            Refresh();
            m_state.fieldRow = row + 1;
        }
    }
    m_state.changed = m_working.IsChanged();
}

void ExtPackagePresenter::OnDeleteField()
{
    const int row = m_state.fieldRow;
    if (m_state.entry < 0 || row < 0)
        return;
    if (!m_parent && m_core) {
        CoreList& records = Records(*m_core);
        // The row serves directly as the record index, which holds because ShowCore has already
        // removed the records it cannot show.
        if (static_cast<size_t>(row) < records.size())
            records.erase(records.begin() + row);
    } else if (UsbParent()) {
        auto& words = dynamic_cast<CUsbVendorReq&>(*m_parent).GetDataList();
        if (static_cast<size_t>(row) < words.size())
            words.erase(words.begin() + row);
    }
    m_working.SetChanged(true);
    Refresh();
    // The selection keeps its position and so lands on the next record. Deleting row 2 of three
    // leaves two rows, 2 < 2 fails, and nothing stays marked.
    m_state.fieldRow = row < static_cast<int>(m_state.fields.size()) ? row : -1;
}

// Returns a borrowed pointer, still owned by the set's list, or null when the row is out of range
// or the package has no child list.
CErdBase* ExtPackagePresenter::NestedChild(int row) const
{
    CErdBase* current = Current();
    if (row < 0 || !current)
        return nullptr;
    const auto index = static_cast<size_t>(row);
    if (auto* gpio = dynamic_cast<CGpioSet*>(current))
        return index < gpio->GetGpioList().size() ? gpio->GetGpioList()[index].get() : nullptr;
    if (auto* xfer = dynamic_cast<CTBRXferSet*>(current))
        return index < xfer->GetXferList().size() ? xfer->GetXferList()[index].get() : nullptr;
    return nullptr;
}

void ExtPackagePresenter::OnAddPackage()
{
    CErdBase* current = Current();
    // Only one level of nesting exists, so a presenter that itself has a parent adds nothing.
    if (!current || m_parent)
        return;
    CExtendedReservedData copy(m_working);
    // The empty slot is what asks for a new child: a presenter built with it and with current as
    // parent creates the matching Gpio or Xfer in its Refresh.
    ErdSlot child;
    const DialogResult result = m_services.children.ExtReservedDataPackage(m_descriptor, "", copy, false,
                                                                           m_processorType, child, current);
    if (result == DialogResult::Ok) {
        if (child.created) {
            // Both the set and the child are checked before release(), which passes ownership to
            // the set's list. A child that does not fit stays in the slot and is destroyed with
            // it.
            if (auto* gpio = dynamic_cast<CGpioSet*>(current); gpio && dynamic_cast<CGpio*>(child.created.get()))
                gpio->GetGpioList().emplace_back(static_cast<CGpio*>(child.created.release()));
            else if (auto* xfer = dynamic_cast<CTBRXferSet*>(current);
                     xfer && dynamic_cast<CXfer*>(child.created.get()))
                xfer->GetXferList().emplace_back(static_cast<CXfer*>(child.created.release()));
        } else if (!IsType(current, ErdPackageType::UsbVendorReq)) {
            m_working = copy;
        }
    }
    // Brings the count field and the nested rows into line with the list.
    Refresh();
}

void ExtPackagePresenter::OnEditPackage()
{
    CErdBase* current = Current();
    const int row = m_state.nestedRow;
    if (!current || m_parent || row < 0 || row >= static_cast<int>(m_state.nested.size()))
        return;
    CExtendedReservedData copy(m_working);
    ErdSlot child;
    child.edited = NestedChild(row);  // null for the DATA row
    // The first column holds the child's section name, or "DATA" for the words of a vendor
    // request; UpdateControls compares m_name with that very text to allow inserting and deleting.
    const std::string name = m_state.nested[static_cast<size_t>(row)][0];
    if (m_services.children.ExtReservedDataPackage(m_descriptor, name, copy, true, m_processorType, child,
                                                   current) == DialogResult::Ok)
        m_working = copy;
    Refresh();
}

void ExtPackagePresenter::OnDeletePackage()
{
    CErdBase* current = Current();
    const int row = m_state.nestedRow;
    if (!current || m_parent || row < 0)
        return;
    const auto index = static_cast<size_t>(row);
    // The index is checked against the set's own list before erasing, so a stale row does nothing.
    if (auto* gpio = dynamic_cast<CGpioSet*>(current); gpio && index < gpio->GetGpioList().size())
        gpio->GetGpioList().erase(gpio->GetGpioList().begin() + row);
    else if (auto* xfer = dynamic_cast<CTBRXferSet*>(current); xfer && index < xfer->GetXferList().size())
        xfer->GetXferList().erase(xfer->GetXferList().begin() + row);
    // Writes the lower count into the set's field and clears nestedRow if the last row was the one
    // removed.
    Refresh();
}

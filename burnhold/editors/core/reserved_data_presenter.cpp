/*
 * Turns a descriptor's reserved data into two tables of text rows and carries the user's commands
 * back into that descriptor. Refresh builds the rows, and beside each extended row an entry naming
 * the container and index behind it; edit and delete find their target through that entry, so rows
 * and entries must be filled in step. Classic rows match the descriptor's list one to one and are
 * indexed directly. A command that changes something ends in Mark, which sets the change flags and
 * rebuilds both tables, so indexes taken before it may no longer fit afterwards.
 */
#include "burnhold/editors/core/reserved_data_presenter.h"

#include "burnhold/editors/core/erd_common.h"

#include "imagetools/base/text_utils.h"
#include "imagetools/base/tim_lib.h"
#include "imagetools/erd/image_maps.h"
#include "imagetools/erd/set_packages.h"
#include "imagetools/erd/single_record_packages.h"

#include <fmt/format.h>

#include <algorithm>

namespace {

using Erd = CExtendedReservedData;

bool IsType(const CErdBase& package, ErdPackageType type)
{
    return package.GetErdType() == static_cast<int>(type);
}

// The two types whose PID is added to the consumer ids when the package is added and taken out
// again when it is deleted. Both commands must use the same test, or PIDs would be left behind.
bool IsDdrOrGpp(const CErdBase& package)
{
    return IsType(package, ErdPackageType::DDRInitialization) || IsType(package, ErdPackageType::GPPInitialization);
}

// Names and values are separate lists that may differ in length, so an index past the end gives an
// empty text. Returning by value keeps that empty text valid for the caller.
std::string Field(const CErdBase& package, size_t i, bool value)
{
    const auto& list = value ? package.GetFieldValues() : package.GetFieldNames();
    return i < list.size() ? list[i] : std::string();
}

// Field 0 gives the leading name and value, while field 1 lends only its name as the label of each
// PID. With names A and B, value 7 and PIDs x and y the text is "A:7;B:x;B:y;".
std::string ConsumerText(const CConsumerID& consumer)
{
    std::string text = Field(consumer, 0, false) + ":" + Field(consumer, 0, true) + ";";
    for (const std::string& pid : consumer.GetPIDList())
        text += Field(consumer, 1, false) + ":" + pid + ";";
    return text;
}

}  // namespace

// An entry's position is its identity: extended entries store it as their index and kTddrCoreList
// is the fixed position 4. A list inserted before the second "DDR_Custom" needs that constant
// changed as well.
const std::vector<CoreListRef>& CoreLists()
{
    static const std::vector<CoreListRef> lists = {
        {"Clock_Enable", &Erd::ClockEnableList, &Erd::ClockNames},
        {"DDR_Geometry", &Erd::DdrGeometryList, &Erd::SdramSpecNames},
        {"DDR_Timing", &Erd::DdrTimingList, &Erd::SdramSpecNames},
        {"DDR_Custom", &Erd::DdrCustomList, &Erd::DdrCustomNames},
        {"DDR_Custom", &Erd::OrmondxDdrCustomList, &Erd::OrmondxDdrCustomNames},
        {"Frequency", &Erd::FrequencyList, &Erd::FrequencyNames},
        {"Voltages", &Erd::VoltagesList, &Erd::VoltageNames},
        {"Configure_Memory_Control", &Erd::MemoryControlList, &Erd::MemoryControlNames},
        {"Trust_Zone_Regid", &Erd::TrustZoneRegidList, &Erd::TrustZoneRegidNames},
        {"Trust_Zone", &Erd::TrustZoneList, &Erd::TrustZoneNames},
        {"OpDiv", &Erd::OpDivList, &Erd::OpDivNames},
        {"OpMode", &Erd::OpModeList, &Erd::OpModeNames},
    };
    return lists;
}

ReservedDataPresenter::ReservedDataPresenter(EditorServices services, CTimDescriptor& descriptor)
    : m_services(services), m_descriptor(descriptor)
{
}

// Types with a layout of their own return from the switch. The rest, and a package whose type
// number does not match its class, reach the plain "name:value;" loop at the end.
std::string ReservedDataPresenter::PackageText(const CErdBase& package)
{
    std::string text;
    switch (static_cast<ErdPackageType>(package.GetErdType())) {
    case ErdPackageType::DDRInitialization:
    case ErdPackageType::GPPInitialization:
    case ErdPackageType::TzInitialization:
    case ErdPackageType::VendorDDRInitialization: {
        // The PID lookup may give null; the row then shows the field name with nothing after the
        // colon.
        const std::string* pid = InitPackagePid(package);
        return Field(package, 0, false) + ":" + (pid ? *pid : std::string()) + ";";
    }
    case ErdPackageType::ConsumerID:
        if (const auto* consumer = dynamic_cast<const CConsumerID*>(&package))
            return ConsumerText(*consumer);
        break;
    case ErdPackageType::UsbVendorReq:
        if (const auto* request = dynamic_cast<const CUsbVendorReq*>(&package)) {
            const size_t fields = package.GetFieldCount();
            // The last field is left out because the data list is written in its place, after
            // "DATA:" and separated by commas. Written as i + 1 < fields, the test also holds for
            // a count of zero, where fields - 1 would wrap around.
            for (size_t i = 0; i + 1 < fields; ++i)
                text += Field(package, i, false) + ":" + Field(package, i, true) + ";";
            text += "DATA:";
            const auto& data = request->GetDataList();
            for (size_t i = 0; i < data.size(); ++i)
                text += (i > 0 ? "," : "") + data[i];
            return text;
        }
        break;
    default: break;
    }
    for (size_t i = 0; i < package.GetFieldCount(); ++i)
        text += Field(package, i, false) + ":" + Field(package, i, true) + ";";
    return text;
}

// Rebuilds rather than patches, so it may follow any change. It can itself alter the descriptor,
// since it erases core records that have no register name.
void ReservedDataPresenter::Refresh()
{
    m_state.classicRows.clear();
    for (const auto& package : m_descriptor.GetReservedDataList()) {
        std::string data;
        const uint32_t size = package->GetValuesText(data);
        m_state.classicRows.push_back({package->GetPackageName(), fmt::format("{}", size), data});
    }
    const uint32_t reservedTotal = m_descriptor.GetSizeOfReserved();

    CExtendedReservedData& erd = m_descriptor.GetExtendedReservedData();
    m_state.extendedRows.clear();
    m_state.extendedEntries.clear();
    const auto& cores = CoreLists();
    for (size_t c = 0; c < cores.size(); ++c) {
        CoreList& records = erd.*(cores[c].records);
        // Empty lists get no row, so a row number says nothing about the position in CoreLists().
        if (records.empty())
            continue;
        const RegisterNames& names = erd.*(cores[c].names);
        const size_t count = records.size();
        std::string text;
        // A record whose register has no name could not be written under
        // one: it leaves the list.
        std::erase_if(records, [&](const CoreRecord& record) {
            const std::string* name = CExtendedReservedData::FindRegisterName(names, record.FieldIndex);
            if (name == nullptr)
                return true;
            text += *name + ":" + CTimLib::ToHex32String(record.Value) + ";";
            return false;
        });
        m_state.extendedRows.push_back({cores[c].label, fmt::format("{}", count), text});
        // Keeps the list's position, not the row's: if only lists 0 and 5 hold records, the second
        // row carries index 5.
        m_state.extendedEntries.push_back({ExtendedEntry::Kind::Core, c});
    }
    for (size_t i = 0; i < erd.Packages.size(); ++i) {
        const CErdBase& package = *erd.Packages[i];
        m_state.extendedRows.push_back(
            {package.GetSectionName(), fmt::format("{}", package.GetSize()), PackageText(package)});
        m_state.extendedEntries.push_back({ExtendedEntry::Kind::Package, i});
    }
    for (size_t i = 0; i < erd.ConsumerIds.size(); ++i) {
        const CConsumerID& consumer = *erd.ConsumerIds[i];
        // The first carries the header of the consumer-id package.
        const uint32_t size = consumer.GetSize() + (i == 0 ? 12 : 0);
        m_state.extendedRows.push_back({consumer.GetSectionName(), fmt::format("{}", size), ConsumerText(consumer)});
        m_state.extendedEntries.push_back({ExtendedEntry::Kind::Consumer, i});
    }
    // Read after the unnamed core records were erased, so the size is that of the data as it now
    // stands.
    const uint32_t erdSize = erd.GetSize();
    // The extra 16 are counted only when there is extended data but the classic total is zero:
    // totals of 0 and 40 show 56, totals of 24 and 40 show 40.
    const uint32_t extendedTotal = erdSize + (reservedTotal == 0 && erdSize > 0 ? 16 : 0);
    m_state.reservedTotal = fmt::format("{}", reservedTotal);
    m_state.extendedTotal = fmt::format("{}", extendedTotal);
    // A selection past the end moves to the last row: 3 with three rows becomes 2. With no rows it
    // becomes -1, which the commands take as nothing selected.
    const auto clamp = [](int& selection, size_t rows) {
        if (selection >= static_cast<int>(rows))
            selection = static_cast<int>(rows) - 1;
    };
    clamp(m_state.classicSelection, m_state.classicRows.size());
    clamp(m_state.extendedSelection, m_state.extendedRows.size());
}

// Call this after the change is complete, because the rows are rebuilt from the descriptor at
// once. It also replaces the extended entries, so references into them do not survive it.
void ReservedDataPresenter::Mark()
{
    m_descriptor.SetReservedDataChanged(true);
    m_descriptor.SetTimChanged(true);
    Refresh();
}

// ---- Classic packages -------------------------------------------------------------

void ReservedDataPresenter::OnAddClassic()
{
    auto& list = m_descriptor.GetReservedDataList();
    // The new package goes right after the selected one, or at the end without a selection. With
    // row 1 of four selected it is inserted at 2; the minimum keeps a selection beyond the list
    // from passing its end.
    const size_t at = m_state.classicSelection >= 0
                          ? std::min(list.size(), static_cast<size_t>(m_state.classicSelection) + 1)
                          : list.size();
    // The dialog fills a local package, so Cancel leaves the list as it was.
    CReservedPackageData package;
    if (m_services.children.ReservedPackage(m_descriptor.GetProcessorType(), package) != DialogResult::Ok)
        return;
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::make_unique<CReservedPackageData>(package));
    m_state.titleMark = true;
    Mark();
}

void ReservedDataPresenter::OnEditClassic()
{
    auto& list = m_descriptor.GetReservedDataList();
    if (m_state.classicSelection < 0 || m_state.classicSelection >= static_cast<int>(list.size()))
        return;
    CReservedPackageData& target = *list[static_cast<size_t>(m_state.classicSelection)];
    // The dialog gets a copy, and the original is overwritten only after OK with a reported
    // change. An OK that changed nothing therefore does not mark the descriptor.
    CReservedPackageData package;
    package = target;
    if (m_services.children.ReservedPackage(m_descriptor.GetProcessorType(), package) != DialogResult::Ok ||
        !package.IsChanged())
        return;
    target = package;
    Mark();
}

void ReservedDataPresenter::OnMoveUp()
{
    auto& list = m_descriptor.GetReservedDataList();
    const int i = m_state.classicSelection;
    if (i > 0 && i < static_cast<int>(list.size())) {
        std::swap(list[static_cast<size_t>(i)], list[static_cast<size_t>(i - 1)]);
        // The selection follows the moved package and is set before Mark, whose Refresh checks it
        // against the new rows.
        m_state.classicSelection = i - 1;
        Mark();
        return;
    }
    // Nothing could move, so the rows are rebuilt without setting the change flags.
    Refresh();
}

void ReservedDataPresenter::OnMoveDown()
{
    auto& list = m_descriptor.GetReservedDataList();
    const int i = m_state.classicSelection;
    // The last row has no neighbour below. The sum is compared as a signed number, so a selection
    // of -1 is ruled out by the first test and not by wrapping.
    if (i >= 0 && i + 1 < static_cast<int>(list.size())) {
        std::swap(list[static_cast<size_t>(i)], list[static_cast<size_t>(i + 1)]);
        m_state.classicSelection = i + 1;
        Mark();
        return;
    }
    Refresh();
}

void ReservedDataPresenter::OnDeleteClassic()
{
    auto& list = m_descriptor.GetReservedDataList();
    if (m_state.classicSelection < 0 || m_state.classicSelection >= static_cast<int>(list.size()))
        return;
    // The selection keeps its number and so lands on the package that followed; after deleting the
    // last one, Refresh moves it up.
    list.erase(list.begin() + m_state.classicSelection);
    Mark();
}

// ---- Extended reserved data -----------------------------------------------------------

void ReservedDataPresenter::RenamePid(const std::string& from, const std::string& to)
{
    // Consumer ids refer to a package by the text of its PID, so a changed PID has to be replaced
    // here too. The whole text must match, and repeated entries in one list are all replaced.
    for (auto& consumer : m_descriptor.GetExtendedReservedData().ConsumerIds)
        for (std::string& pid : consumer->GetPIDList())
            if (pid == from)
                pid = to;
}

void ReservedDataPresenter::OnAddExtended()
{
    CExtendedReservedData& erd = m_descriptor.GetExtendedReservedData();
    // The dialog answers in one of two ways: a new object in slot.created, which is added to the
    // live data while this copy is dropped, or changes made in this copy, which then replaces the
    // live data.
    CExtendedReservedData working(erd);
    ErdSlot slot;
    if (m_services.children.ExtReservedDataPackage(m_descriptor, {}, working, false, m_descriptor.GetProcessorType(),
                                                   slot, nullptr) != DialogResult::Ok)
        return;
    if (slot.created) {
        std::unique_ptr<CErdBase> package = std::move(slot.created);
        // The cast gives a plain pointer to the object that package owns. It is released before
        // the consumer list takes it over, so that it never has two owners.
        if (auto* consumer = dynamic_cast<CConsumerID*>(package.get())) {
            package.release();
            erd.ConsumerIds.emplace_back(consumer);
        } else {
            // A new DDR or GPP package is entered in every existing consumer id. OnDeleteExtended
            // undoes this.
            if (IsDdrOrGpp(*package))
                if (const std::string* pid = InitPackagePid(*package))
                    for (auto& each : erd.ConsumerIds)
                        each->GetPIDList().push_back(*pid);
            if (IsType(*package, ErdPackageType::ImageMaps))
                erd.SetImageMapsChanged(true);
            // This comes last because the move leaves package null, and the steps above still read
            // it.
            erd.Packages.push_back(std::move(package));
        }
    } else {
        // A core register list was edited in the working copy.
        erd = working;
    }
    Mark();
}

// Returns true when the edited copy has replaced the live data; the caller then marks the change.
bool ReservedDataPresenter::EditCore(size_t core, const std::string& name)
{
    CExtendedReservedData& erd = m_descriptor.GetExtendedReservedData();
    CExtendedReservedData working(erd);
    // The TDDR row carries the label of the first DDR_Custom list; the
    // package dialog knows it by a name of its own, so the row never edits
    // the other list.
    const std::string entry = core == kTddrCoreList ? std::string(kTddrEntryName) : name;
    ErdSlot slot;
    if (m_services.children.ExtReservedDataPackage(m_descriptor, entry, working, true, m_descriptor.GetProcessorType(),
                                                   slot, nullptr) != DialogResult::Ok)
        return false;
    erd = working;
    return true;
}

void ReservedDataPresenter::EditConsumer(size_t index)
{
    auto& consumers = m_descriptor.GetExtendedReservedData().ConsumerIds;
    // The dialog edits the package in place; its Cancel puts it back.
    auto snapshot = std::make_unique<CConsumerID>(*consumers[index]);
    if (m_services.children.ConsumerPackage(m_descriptor, *consumers[index]) != DialogResult::Ok) {
        // The old object returns to its place in the list. The rows were built from the same
        // values, so no rebuild is needed.
        consumers[index] = std::move(snapshot);
        return;
    }
    Mark();
}

void ReservedDataPresenter::EditPackage(size_t index)
{
    CExtendedReservedData& erd = m_descriptor.GetExtendedReservedData();
    CErdBase& package = *erd.Packages[index];
    switch (static_cast<ErdPackageType>(package.GetErdType())) {
    case ErdPackageType::DDRInitialization:
    case ErdPackageType::GPPInitialization:
    case ErdPackageType::TzInitialization: {
        const std::string* pid = InitPackagePid(package);
        // Kept as a copy of the text, since the pointer may refer to the very string that the
        // dialog edits.
        const std::string before = pid ? *pid : std::string();
        if (m_services.children.InitializationPackage(m_descriptor, package) != DialogResult::Ok)
            return;
        const std::string* after = InitPackagePid(package);
        if (after && *after != before)
            RenamePid(before, *after);
        Mark();
        return;
    }
    // Uses the same dialog as the types above, but a changed PID is not carried over to the
    // consumer ids.
    case ErdPackageType::VendorDDRInitialization:
        if (m_services.children.InitializationPackage(m_descriptor, package) == DialogResult::Ok)
            Mark();
        return;
    case ErdPackageType::ImageMaps:
        if (auto* maps = dynamic_cast<CImageMaps*>(&package);
            maps && m_services.children.ImageMapsPackage(m_descriptor, *maps) == DialogResult::Ok) {
            erd.SetImageMapsChanged(true);
            // Taken by OK: marked, whatever the dialog after it answers.
            Mark();
        }
        // Leaving by break and not by return means that the general dialog below opens next, after
        // OK and Cancel alike.
        break;
    default: break;
    }
    // The general dialog edits the package in place; its Cancel puts it
    // back as it was before it opened.
    CExtendedReservedData working(erd);
    // Taken after the image-maps dialog, so a Cancel in the general dialog keeps map changes
    // already accepted. Clone may give null, in which case the package stays as the dialog left
    // it.
    std::unique_ptr<CErdBase> snapshot = erd.Packages[index]->Clone();
    ErdSlot slot;
    // A pointer without ownership to the live package. The edit arrives through it; the working
    // copy is not written back here.
    slot.edited = erd.Packages[index].get();
    const std::string name = m_state.extendedRows[static_cast<size_t>(m_state.extendedSelection)][0];
    if (m_services.children.ExtReservedDataPackage(m_descriptor, name, working, true, m_descriptor.GetProcessorType(),
                                                   slot, nullptr) != DialogResult::Ok) {
        if (snapshot)
            erd.Packages[index] = std::move(snapshot);
        return;
    }
    Mark();
}

void ReservedDataPresenter::OnEditExtended()
{
    const int selection = m_state.extendedSelection;
    if (selection < 0 || selection >= static_cast<int>(m_state.extendedEntries.size())) {
        m_services.prompter.Show(kSelectPackageToEdit, {}, bhctl::BoxIcon::None);
        return;
    }
    // Copied, not referenced, because Mark rebuilds the vector it comes from.
    const ExtendedEntry entry = m_state.extendedEntries[static_cast<size_t>(selection)];
    switch (entry.kind) {
    case ExtendedEntry::Kind::Core:
        if (EditCore(entry.index, CoreLists()[entry.index].label))
            Mark();
        return;
    case ExtendedEntry::Kind::Consumer: EditConsumer(entry.index); return;
    case ExtendedEntry::Kind::Package: EditPackage(entry.index); return;
    }
}

void ReservedDataPresenter::OnDeleteExtended()
{
    const int selection = m_state.extendedSelection;
    if (selection < 0 || selection >= static_cast<int>(m_state.extendedEntries.size()))
        return;
    CExtendedReservedData& erd = m_descriptor.GetExtendedReservedData();
    const ExtendedEntry entry = m_state.extendedEntries[static_cast<size_t>(selection)];
    switch (entry.kind) {
    // The list itself is a fixed member, so deleting its row means emptying it; Refresh then shows
    // no row for it.
    case ExtendedEntry::Kind::Core: (erd.*(CoreLists()[entry.index].records)).clear(); break;
    case ExtendedEntry::Kind::Consumer: erd.ConsumerIds.erase(erd.ConsumerIds.begin() + static_cast<std::ptrdiff_t>(entry.index)); break;
    case ExtendedEntry::Kind::Package: {
        const CErdBase& package = *erd.Packages[entry.index];
        // Must run before the erase below, which destroys the package that is still being read.
        // One matching PID is removed from each consumer id, the counterpart of the one added by
        // OnAddExtended.
        if (IsDdrOrGpp(package))
            if (const std::string* pid = InitPackagePid(package))
                for (auto& consumer : erd.ConsumerIds) {
                    auto& pids = consumer->GetPIDList();
                    if (const auto at = std::find(pids.begin(), pids.end(), *pid); at != pids.end())
                        pids.erase(at);
                }
        if (IsType(package, ErdPackageType::ImageMaps))
            erd.SetImageMapsChanged(true);
        erd.Packages.erase(erd.Packages.begin() + static_cast<std::ptrdiff_t>(entry.index));
        break;
    }
    }
    Mark();
}

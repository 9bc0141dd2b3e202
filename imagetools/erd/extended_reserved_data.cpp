/*
 * Collects a TIM's core register records, extended packages and consumer ids, and turns them into
 * reserved-area packages. BuildReservedPackages emits the core lists, then the consumer ids, then
 * the packages, while GetSize adds up the same pieces without building them. Records hold
 * positions in name vectors that LoadRegisterNames refills per processor family, so reloading
 * names leaves the records alone. Copies are deep, and assignment swaps a finished copy in.
 * Several methods name the twelve lists or eleven name vectors one by one, so a new one must be
 * added to each of them.
 */
#include "imagetools/erd/extended_reserved_data.h"

#include <algorithm>
#include <array>

#include "imagetools/base/text_utils.h"
#include "imagetools/base/tim_definitions.h"
#include "imagetools/erd/gpp_initialization.h"
#include "imagetools/erd/image_maps.h"
#include "imagetools/erd/register_names.h"

namespace {

constexpr uint32_t kConsumerIdsId = 0x43494450;  // CIDP

// Selects the register-name class that LoadRegisterNames runs; None runs none of them.
enum class Family { None, Placeholder, Slk2, Slk3, Kefir };

struct ProcessorFamily {
    const char* processorType;
    Family family;
};

// In comparison order; the first match decides.
constexpr std::array<ProcessorFamily, 31> kProcessorFamilies = {{
    {"VESTABx", Family::None},        {"VESTACx", Family::None},     {"VESTADx", Family::None},
    {"VESTAA", Family::Placeholder},  {"VESTAE", Family::Slk2},      {"VESTAFx", Family::Kefir},
    {"ORMONDx", Family::Kefir},       {"VESTAGx", Family::Kefir},    {"VESTAHx", Family::Kefir},
    {"VESTAJx", Family::Kefir},       {"LUMEN1", Family::Placeholder}, {"VESTAK", Family::Slk2},
    {"LX1", Family::Slk3},            {"BRISA_PV_LX2", Family::Slk3}, {"ALDER", Family::Slk3},
    {"VESTAL", Family::Slk3},         {"VESTAM", Family::Slk3},      {"LUMEN2", Family::Slk3},
    {"ALDER_LTE", Family::Slk3},      {"LUMEN3", Family::Slk3},      {"TIRANO", Family::Slk3},
    {"VESTAN", Family::Slk3},         {"VESTAP", Family::Slk3},      {"VESTAQ", Family::Slk3},
    {"VESTAR", Family::Slk3},         {"VESTAS", Family::Slk3},      {"VESTAT", Family::Slk3},
    {"VESTAU", Family::Slk3},         {"VESTAV", Family::Slk3},      {"VESTAW", Family::Slk3},
    {"VESTAY", Family::Slk3},
}};

// Bytes of one core package: 8 for the id and size words, then 8 per record for its index and
// value. Three records give 8 + 24 = 32. An empty list counts 0, not 8, because
// BuildReservedPackages makes no package for it.
uint32_t CoreSize(const CoreList& list)
{
    return list.empty() ? 0 : 8 + 8 * static_cast<uint32_t>(list.size());
}

}  // namespace

// The processor type is only stored here. The vectors hold the default names until
// SetProcessorType or LoadRegisterNames replaces them.
CExtendedReservedData::CExtendedReservedData(const std::string& processorType) : ProcessorType(processorType)
{
    // Default names whatever the processor: the later family wins where two
    // fill the same vector.
    CSdramSpecNames sdram(*this);
    CSLK2RegisterNames slk2(*this);
    CKEFIRRegisterNames kefir(*this);
}

CExtendedReservedData::CExtendedReservedData(const CExtendedReservedData& other) : CTimLib(other)
{
    CopyFrom(other);
}

CExtendedReservedData& CExtendedReservedData::operator=(const CExtendedReservedData& other)
{
    if (&other == this)
        return *this;
    // Copy first, then swap: a copy that fails leaves this one as it was.
    CExtendedReservedData copy(other);
    // The former contents move into `copy` and are released when it goes out of scope.
    Swap(copy);
    return *this;
}

// Exchanges all data members this class declares. Only flags, vectors and strings change places,
// so nothing is allocated and the noexcept holds. Assignment relies on this method alone, so a
// member left out here would keep its old value after an assignment.
void CExtendedReservedData::Swap(CExtendedReservedData& other) noexcept
{
    std::swap(Changed, other.Changed);
    std::swap(ImageMapsChanged, other.ImageMapsChanged);
    for (auto list : {&CExtendedReservedData::ClockEnableList, &CExtendedReservedData::DdrGeometryList,
                      &CExtendedReservedData::DdrTimingList, &CExtendedReservedData::DdrCustomList,
                      &CExtendedReservedData::OrmondxDdrCustomList, &CExtendedReservedData::FrequencyList,
                      &CExtendedReservedData::VoltagesList, &CExtendedReservedData::MemoryControlList,
                      &CExtendedReservedData::TrustZoneList, &CExtendedReservedData::TrustZoneRegidList,
                      &CExtendedReservedData::OpDivList, &CExtendedReservedData::OpModeList})
        (this->*list).swap(other.*list);
    for (auto names : {&CExtendedReservedData::ClockNames, &CExtendedReservedData::DdrCustomNames,
                       &CExtendedReservedData::OrmondxDdrCustomNames, &CExtendedReservedData::FrequencyNames,
                       &CExtendedReservedData::SdramSpecNames, &CExtendedReservedData::VoltageNames,
                       &CExtendedReservedData::MemoryControlNames, &CExtendedReservedData::TrustZoneNames,
                       &CExtendedReservedData::TrustZoneRegidNames, &CExtendedReservedData::OpDivNames,
                       &CExtendedReservedData::OpModeNames})
        (this->*names).swap(other.*names);
    Packages.swap(other.Packages);
    ConsumerIds.swap(other.ConsumerIds);
    ProcessorType.swap(other.ProcessorType);
}

CExtendedReservedData::~CExtendedReservedData()
{
    DiscardAll();
}

// Expects a newly constructed object: the lists and names are overwritten, but packages and
// consumer ids are appended to what is already there. The new objects belong to this container, so
// later edits to either side do not reach the other's packages.
void CExtendedReservedData::CopyFrom(const CExtendedReservedData& other)
{
    Changed = other.Changed;
    ImageMapsChanged = other.ImageMapsChanged;

    ClockEnableList = other.ClockEnableList;
    DdrGeometryList = other.DdrGeometryList;
    DdrTimingList = other.DdrTimingList;
    DdrCustomList = other.DdrCustomList;
    OrmondxDdrCustomList = other.OrmondxDdrCustomList;
    FrequencyList = other.FrequencyList;
    VoltagesList = other.VoltagesList;
    MemoryControlList = other.MemoryControlList;
    TrustZoneList = other.TrustZoneList;
    TrustZoneRegidList = other.TrustZoneRegidList;
    OpDivList = other.OpDivList;
    OpModeList = other.OpModeList;

    ClockNames = other.ClockNames;
    DdrCustomNames = other.DdrCustomNames;
    OrmondxDdrCustomNames = other.OrmondxDdrCustomNames;
    FrequencyNames = other.FrequencyNames;
    SdramSpecNames = other.SdramSpecNames;
    VoltageNames = other.VoltageNames;
    MemoryControlNames = other.MemoryControlNames;
    TrustZoneNames = other.TrustZoneNames;
    TrustZoneRegidNames = other.TrustZoneRegidNames;
    OpDivNames = other.OpDivNames;
    OpModeNames = other.OpModeNames;

    for (const auto& package : other.Packages) {
        // A package no factory can copy stays out of the copy.
        if (auto clone = package->Clone())
            Packages.push_back(std::move(clone));
    }
    // The element type is already CConsumerID, so its copy constructor serves and no factory
    // lookup is needed.
    for (const auto& consumerId : other.ConsumerIds)
        ConsumerIds.push_back(std::make_unique<CConsumerID>(*consumerId));

    ProcessorType = other.ProcessorType;
}

// The text is kept even when the result is false, so GetProcessorType may return a type that has
// no names loaded.
bool CExtendedReservedData::SetProcessorType(const std::string& processorType)
{
    ProcessorType = processorType;
    return LoadRegisterNames(processorType);
}

void CExtendedReservedData::ClearNames()
{
    for (RegisterNames* names : {&ClockNames, &DdrCustomNames, &OrmondxDdrCustomNames, &FrequencyNames,
                                 &SdramSpecNames, &VoltageNames, &MemoryControlNames, &TrustZoneNames,
                                 &TrustZoneRegidNames, &OpDivNames, &OpModeNames})
        names->clear();
}

// Replaces the names and never touches the records. A stored index may therefore point to another
// name afterwards, or past the end of a shorter vector, which is why lookups go through
// FindRegisterName.
bool CExtendedReservedData::LoadRegisterNames(const std::string& processorType)
{
    // Cleared before the lookup, so an unknown type cannot leave the previous processor's names
    // behind.
    ClearNames();
    // Without a processor type only the SDRAM spec names are loaded, and that counts as success.
    if (processorType.empty()) {
        CSdramSpecNames sdram(*this);
        return true;
    }
    // Both sides are upper-cased, since the table holds mixed case: "vestabx" and "VESTABx" both
    // become "VESTABX". The whole text must match, so "ALDER_LTE" does not stop at the "ALDER"
    // row.
    const std::string wanted = ToUpper(processorType);
    const auto match = std::find_if(kProcessorFamilies.begin(), kProcessorFamilies.end(),
                                    [&wanted](const ProcessorFamily& row) {
                                        return ToUpper(std::string(row.processorType)) == wanted;
                                    });
    if (match == kProcessorFamilies.end())
        return false;
    switch (match->family) {
    // A listed type of this family succeeds with all vectors empty; it returns before the SDRAM
    // spec names are loaded below.
    case Family::None:
        return true;
    case Family::Placeholder: {
        // The object is needed only for its constructor, which receives this container and fills
        // its vectors; the same holds for the other name classes.
        CPlaceholderRegisterNames names(*this);
        break;
    }
    case Family::Slk2: {
        CSLK2RegisterNames names(*this);
        break;
    }
    case Family::Slk3: {
        CSLK3RegisterNames names(*this);
        break;
    }
    case Family::Kefir: {
        CKEFIRRegisterNames names(*this);
        break;
    }
    }
    CSdramSpecNames sdram(*this);
    return true;
}

// Like the other Add methods, appends the record in call order and marks the container changed.
// The index is not checked against the loaded names, and a repeated index is kept as a second
// record.
void CExtendedReservedData::AddClockEnableRecord(CoreRecord record)
{
    ClockEnableList.push_back(record);
    Changed = true;
}

void CExtendedReservedData::AddDdrGeometryRecord(CoreRecord record)
{
    DdrGeometryList.push_back(record);
    Changed = true;
}

void CExtendedReservedData::AddDdrTimingRecord(CoreRecord record)
{
    DdrTimingList.push_back(record);
    Changed = true;
}

void CExtendedReservedData::AddDdrCustomRecord(CoreRecord record)
{
    DdrCustomList.push_back(record);
    Changed = true;
}

// Kept apart from DdrCustomList because it has its own name vector, although both lists are packed
// under the same package id.
void CExtendedReservedData::AddOrmondxDdrCustomRecord(CoreRecord record)
{
    OrmondxDdrCustomList.push_back(record);
    Changed = true;
}

void CExtendedReservedData::AddFrequencyRecord(CoreRecord record)
{
    FrequencyList.push_back(record);
    Changed = true;
}

void CExtendedReservedData::AddVoltagesRecord(CoreRecord record)
{
    VoltagesList.push_back(record);
    Changed = true;
}

void CExtendedReservedData::AddMemoryControlRecord(CoreRecord record)
{
    MemoryControlList.push_back(record);
    Changed = true;
}

void CExtendedReservedData::AddTrustZoneRecord(CoreRecord record)
{
    TrustZoneList.push_back(record);
    Changed = true;
}

void CExtendedReservedData::AddTrustZoneRegidRecord(CoreRecord record)
{
    TrustZoneRegidList.push_back(record);
    Changed = true;
}

void CExtendedReservedData::AddOpDivRecord(CoreRecord record)
{
    OpDivList.push_back(record);
    Changed = true;
}

void CExtendedReservedData::AddOpModeRecord(CoreRecord record)
{
    OpModeList.push_back(record);
    Changed = true;
}

// Must stay in step with BuildReservedPackages, which adds up the same shares as it builds. Two
// clock records and nothing else give 8 + 16 = 24 bytes.
uint32_t CExtendedReservedData::GetSize() const
{
    uint32_t size = 0;
    for (const CoreList* list : {&ClockEnableList, &DdrGeometryList, &DdrTimingList, &DdrCustomList,
                                 &OrmondxDdrCustomList, &FrequencyList, &VoltagesList, &MemoryControlList,
                                 &TrustZoneList, &TrustZoneRegidList, &OpDivList, &OpModeList})
        size += CoreSize(*list);
    for (const auto& package : Packages)
        size += package->GetSize();
    if (!ConsumerIds.empty()) {
        // The consumer ids share one package, so its id, size and count words are paid once: 3
        // words of 4 bytes. Two consumer ids of 12 and 16 bytes would make 12 + 28 = 40.
        size += 12;
        for (const auto& consumerId : ConsumerIds)
            size += consumerId->GetSize();
    }
    return size;
}

// Adds a package even for an empty record list; BuildReservedPackages filters those out before
// calling. Because it also sets Changed, building a container with any core record marks it as
// changed.
uint32_t CExtendedReservedData::AddCorePackage(const std::string& packageId, const CoreList& records,
                                          ReservedPackageList& packages)
{
    auto package = std::make_unique<CReservedPackageData>();
    package->SetPackageId(packageId);
    auto& data = package->GetDataList();
    for (const CoreRecord& record : records) {
        data.push_back(ToHex32String(record.FieldIndex));
        data.push_back(ToHex32String(record.Value));
    }
    // Read before the move below, which leaves `package` null.
    const uint32_t size = package->GetSize();
    packages.push_back(std::move(package));
    Changed = true;
    return size;
}

uint32_t CExtendedReservedData::BuildReservedPackages(ReservedPackageList& packages, int flag)
{
    using Defs = CoreTimDefinitions;
    // The row order is the order of the core packages in the output. DdrCustomId appears twice, so
    // filling both custom lists yields two packages with the same id.
    const std::array<std::pair<const std::string*, const CoreList*>, 12> cores = {{
        {&Defs::ClockEnableId, &ClockEnableList},
        {&Defs::DdrGeometryId, &DdrGeometryList},
        {&Defs::DdrTimingId, &DdrTimingList},
        {&Defs::DdrCustomId, &DdrCustomList},
        {&Defs::DdrCustomId, &OrmondxDdrCustomList},
        {&Defs::FrequencyId, &FrequencyList},
        {&Defs::VoltagesId, &VoltagesList},
        {&Defs::ConfigureMemoryControlId, &MemoryControlList},
        {&Defs::TrustZoneId, &TrustZoneList},
        {&Defs::TrustZoneRegidId, &TrustZoneRegidList},
        {&Defs::OpDivId, &OpDivList},
        {&Defs::OpModeId, &OpModeList},
    }};
    uint32_t total = 0;
    for (const auto& [id, list] : cores) {
        if (!list->empty())
            total += AddCorePackage(*id, *list, packages);
    }

    if (!ConsumerIds.empty()) {
        // The count goes in first, ahead of the words each consumer id appends to this same
        // package.
        auto package = std::make_unique<CReservedPackageData>();
        package->SetPackageId(ToHex32String(kConsumerIdsId));
        package->AddData(ToHex32String(static_cast<uint32_t>(ConsumerIds.size())), "num CIDs");
        total += 12;
        for (const auto& consumerId : ConsumerIds) {
            // A consumer id reports the words of the whole shared package so
            // far; its own share is its size.
            consumerId->ToReservedPackage(*package);
            total += consumerId->GetSize();
        }
        packages.push_back(std::move(package));
    }

    for (const auto& erd : Packages) {
        auto package = std::make_unique<CReservedPackageData>();
        // The type code is tested first, so the cast below is tried only on image maps; if code
        // and class disagreed, it would throw std::bad_cast.
        if (erd->GetErdType() == static_cast<int>(ErdPackageType::ImageMaps) && flag != 0) {
            // The boot ROM wants 512-byte block numbers; the container's own
            // maps keep their byte addresses.
            CImageMaps blocks;
            blocks = dynamic_cast<const CImageMaps&>(*erd);
            for (auto& map : blocks.GetMapList()) {
                // A reference into the copied map, so the assignment below replaces the field
                // text. Shifting right by 9 divides by 512: 0x00100000 becomes 0x00000800, and an
                // address inside a block rounds down, so 0x3FF gives 1.
                std::string& lo = map->GetFieldValues()[CImageMapInfo::kFlashAddressLo];
                lo = ToHex32String(static_cast<uint32_t>(StringToUInt64(lo) >> 9));
            }
            total += blocks.ToReservedPackage(*package);
        } else {
            total += erd->ToReservedPackage(*package);
        }
        packages.push_back(std::move(package));
    }
    return total;
}

// The result is the package's own size plus 4 bytes for each consumer id that listed its PID. A
// 40-byte package listed by two consumer ids gives 48; with no GPP package nothing changes and the
// result is 0.
uint32_t CExtendedReservedData::RemoveGppPackage()
{
    const auto gpp = std::find_if(Packages.begin(), Packages.end(), [](const std::unique_ptr<CErdBase>& package) {
        return package->GetErdType() == static_cast<int>(ErdPackageType::GPPInitialization);
    });
    if (gpp == Packages.end())
        return 0;
    // PID and size are taken before the erase, which destroys the package and invalidates the
    // iterator.
    const std::string pid = dynamic_cast<const CGPPInitialization&>(**gpp).GetPid();
    uint32_t removed = (*gpp)->GetSize();
    Packages.erase(gpp);
    for (const auto& consumerId : ConsumerIds) {
        auto& pids = consumerId->GetPIDList();
        // Only the first match in each consumer id is removed; a PID listed twice there keeps its
        // second entry.
        const auto match = std::find(pids.begin(), pids.end(), pid);
        if (match != pids.end()) {
            pids.erase(match);
            removed += 4;
        }
    }
    return removed;
}

// The register names stay loaded, so the container can be filled again for the same processor
// without a reload.
void CExtendedReservedData::DiscardPackages()
{
    for (CoreList* list : {&ClockEnableList, &DdrGeometryList, &DdrTimingList, &DdrCustomList,
                           &OrmondxDdrCustomList, &FrequencyList, &VoltagesList, &MemoryControlList,
                           &TrustZoneList, &TrustZoneRegidList, &OpDivList, &OpModeList})
        list->clear();
    Packages.clear();
    ConsumerIds.clear();
    Changed = false;
}

// After this, FindRegisterName returns null for any index into these vectors until names are
// loaded again.
void CExtendedReservedData::DiscardAll()
{
    DiscardPackages();
    ClearNames();
}

// With five names, index 4 gives the last one and index 5 gives null. The pointer refers into the
// vector itself, so it must not be kept across a reload or clearing of the names.
const std::string* CExtendedReservedData::FindRegisterName(const RegisterNames& names, uint32_t index)
{
    return index < names.size() ? &names[index] : nullptr;
}

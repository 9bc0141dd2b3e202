/*
 * Edits one initialisation package through a clone, which OnOk assigns to the caller's package.
 * The package type decides the caption, the default id and whether the id is typed or composed. A
 * typed id goes through OnPackageIdTyped; a vendor id is split by Init into a vendor and a size
 * choice, and Compose joins them again after each change. Init has to run before the vendor and
 * size handlers, as it fills the lists they index. The operation and instruction dialogs work on
 * the clone too.
 */
#include "burnhold/editors/core/erd_init_presenters.h"

#include "burnhold/editors/core/erd_common.h"

#include "imagetools/base/tim_definitions.h"
#include "imagetools/base/tim_lib.h"
#include "imagetools/erd/ddr_initialization.h"
#include "imagetools/erd/gpp_initialization.h"
#include "imagetools/erd/trustzone.h"
#include "imagetools/tim/tim_descriptor.h"

#include <fmt/format.h>

namespace {

constexpr const char* kGppIdTooShort = "GPP_PID should be GPPn (eg: GPP1,GPP2,...)";

bool IsVestapFamily(const std::string& processorType)
{
    for (const char* name : {"VESTAP", "VESTAS", "VESTAT"})
        if (processorType.find(name) != std::string::npos)
            return true;
    return false;
}

// Picks the concrete class that owns the operations. The default branch takes the package for a
// DDR one, and a reference dynamic_cast throws std::bad_cast on a mismatch, so callers check
// Usable first. A new type needs a case here and in ScriptOf.
CErdBase& OperationsOf(CErdBase& package)
{
    switch (static_cast<ErdPackageType>(package.GetErdType())) {
    case ErdPackageType::GPPInitialization:
        return dynamic_cast<CGPPInitialization&>(package).GetOperations();
    case ErdPackageType::TzInitialization:
        return dynamic_cast<CTzInitialization&>(package).GetOperations();
    case ErdPackageType::VendorDDRInitialization:
        return dynamic_cast<CVendorDDRInitialization&>(package).GetOperations();
    default:
        return dynamic_cast<CDDRInitialization&>(package).GetOperations();
    }
}

CInstructions& ScriptOf(CErdBase& package)
{
    switch (static_cast<ErdPackageType>(package.GetErdType())) {
    case ErdPackageType::GPPInitialization:
        return dynamic_cast<CGPPInitialization&>(package).GetScript();
    case ErdPackageType::TzInitialization:
        return dynamic_cast<CTzInitialization&>(package).GetScript();
    case ErdPackageType::VendorDDRInitialization:
        return dynamic_cast<CVendorDDRInitialization&>(package).GetScript();
    default:
        return dynamic_cast<CDDRInitialization&>(package).GetScript();
    }
}

}  // namespace

std::vector<InitPackagePresenter::SizeEntry> InitPackagePresenter::SizeEntries(const std::string& processorType)
{
    // In this list a code counts steps of 16M, so 32 is 512M.
    if (IsVestapFamily(processorType))
        return {{"16M", 1}, {"32M", 2}, {"64M", 4}, {"128M", 8}, {"256M", 16}, {"512M", 32}};
    std::vector<SizeEntry> sizes{{"512M", 1}};
    // In this list a code counts halves of a gigabyte: 3 gives 1.5G and 20 gives 10.0G.
    for (int code = 2; code <= 20; ++code)
        sizes.push_back({fmt::format("{:2.1f}G", code * 0.5), code});
    return sizes;
}

InitPackagePresenter::InitPackagePresenter(EditorServices services, const CTimDescriptor& descriptor,
                                           CErdBase& package)
    : m_services(services), m_processorType(descriptor.GetProcessorType()), m_package(package),
      m_working(package.Clone())
{
    const char* defaultId = "DDR";
    switch (static_cast<ErdPackageType>(package.GetErdType())) {
    case ErdPackageType::GPPInitialization:
        m_state.caption = "General Purpose Patch";
        defaultId = "GPP";
        break;
    case ErdPackageType::TzInitialization:
        m_state.caption = "Trust Zone Initialization Package";
        defaultId = "TZRI";
        break;
    case ErdPackageType::VendorDDRInitialization:
        m_state.caption = "Vendor DDR Initialization Dialog";
        m_state.vendor = true;
        defaultId = "0x0304";
        break;
    default:
        m_state.caption = "DDR_Initialization Dialog";
        break;
    }
    // Only the clone gets the default, so an empty id in the caller's package stays empty until
    // OK. A package that yields no id pointer is left alone.
    if (const std::string* pid = m_working ? InitPackagePid(*m_working) : nullptr; pid && pid->empty())
        SetInitPackagePid(*m_working, defaultId);
}

bool InitPackagePresenter::Usable() const
{
    return m_working && InitPackagePid(*m_working);
}

// Defined here and not in the header because deleting the clone through unique_ptr needs the
// complete CErdBase.
InitPackagePresenter::~InitPackagePresenter() = default;

void InitPackagePresenter::Init()
{
    if (!Usable())
        return;
    const std::string pid = *InitPackagePid(*m_working);
    if (!m_state.vendor) {
        m_state.packageId = pid;
        m_state.tag = CTimLib::TagToHex(pid);
        return;
    }
    std::string text = pid;
    // An id without a prefix is hexadecimal too: 0304 becomes 0x0304 and is not read as decimal.
    if (text.find("0x") == std::string::npos && text.find("0X") == std::string::npos)
        text = "0x" + text;
    const uint32_t number = CTimLib::ParseNumberCStr(text.c_str());
    // The high byte is the vendor and the low byte the size code: 0x0304 gives vendor 3 and code
    // 4, which is 64M in the VESTAP list and 2.0G in the other.
    const uint32_t vendorId = (number >> 8) & 0xFF;
    const int sizeCode = static_cast<int>(number & 0xFF);

    m_state.vendors.clear();
    m_state.vendorChoice = -1;
    for (size_t i = 0; i < TimDefinitions::DdrVendorTable.size(); ++i) {
        m_state.vendors.push_back(TimDefinitions::DdrVendorTable[i].name);
        if (m_state.vendorChoice < 0 && TimDefinitions::DdrVendorTable[i].id == vendorId)
            m_state.vendorChoice = static_cast<int>(i);
    }
    // An unlisted vendor falls back to the first entry, as an unlisted size does below, and
    // Compose then writes the resulting id into the clone.
    if (m_state.vendorChoice < 0)
        m_state.vendorChoice = 0;
    m_sizes = SizeEntries(m_processorType);
    m_state.sizes.clear();
    m_state.sizeChoice = -1;
    for (size_t i = 0; i < m_sizes.size(); ++i) {
        m_state.sizes.push_back(m_sizes[i].text);
        if (m_state.sizeChoice < 0 && m_sizes[i].code == sizeCode)
            m_state.sizeChoice = static_cast<int>(i);
    }
    if (m_state.sizeChoice < 0)
        m_state.sizeChoice = 0;
    Compose();
}

void InitPackagePresenter::Compose()
{
    if (!Usable() || m_state.vendorChoice < 0 || m_state.sizeChoice < 0 ||
        static_cast<size_t>(m_state.sizeChoice) >= m_sizes.size())
        return;
    const uint32_t vendorId = TimDefinitions::DdrVendorTable[static_cast<size_t>(m_state.vendorChoice)].id;
    const auto code = static_cast<unsigned>(m_sizes[static_cast<size_t>(m_state.sizeChoice)].code);
    // Each part takes two lower-case hex digits: vendor 3 with code 10 gives 0x030a.
    const std::string pid = fmt::format("0x{:02x}{:02x}", vendorId, code);
    SetInitPackagePid(*m_working, pid);
    m_state.packageId = pid;
    m_state.tag = CTimLib::TagToHex(pid);
}

void InitPackagePresenter::OnPackageIdTyped()
{
    if (m_state.vendor || !Usable())
        return;
    // The field keeps the text as typed.
    const std::string pid = CTimLib::ToUpper(static_cast<const std::string&>(m_state.packageId));
    // The clone and the tag take the upper-case form, so gpp1 is stored as GPP1.
    SetInitPackagePid(*m_working, pid);
    m_state.tag = CTimLib::TagToHex(pid);
}

void InitPackagePresenter::OnVendorChosen(int vendor)
{
    if (vendor < 0 || vendor >= static_cast<int>(m_state.vendors.size()))
        return;
    m_state.vendorChoice = vendor;
    Compose();
}

void InitPackagePresenter::OnSizeChosen(int size)
{
    if (size < 0 || size >= static_cast<int>(m_state.sizes.size()))
        return;
    m_state.sizeChoice = size;
    Compose();
}

void InitPackagePresenter::OnInstructions()
{
    if (Usable())
        m_services.children.Instructions(ScriptOf(*m_working).GetInstructions());
}

void InitPackagePresenter::OnOperations()
{
    if (Usable())
        m_services.children.Operations(OperationsOf(*m_working));
}

OkAnswer InitPackagePresenter::OnOk()
{
    // Only the length is tested: the default id GPP is refused and GPP1 passes.
    if (m_package.GetErdType() == static_cast<int>(ErdPackageType::GPPInitialization) &&
        m_state.packageId.size() <= 3) {
        m_services.prompter.Show(kGppIdTooShort, {}, bhctl::BoxIcon::Warning);
        return OkAnswer::Stay;
    }
    // The contents are assigned into the caller's object, so references to that package stay
    // valid.
    if (Usable())
        AssignErdPackage(m_package, *m_working);
    return OkAnswer::Accept;
}

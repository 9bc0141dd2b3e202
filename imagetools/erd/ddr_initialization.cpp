#include "imagetools/erd/ddr_initialization.h"

#include <cstdlib>
#include <istream>
#include <ostream>

#include "imagetools/base/tim_definitions.h"

namespace {

const std::string kOperationSection = "DDROperation";
const std::string kOperationEnd = "End_DDROperation";
const std::string kOperationsSection = "DDROperations";
const std::string kOperationsEnd = "End_DDROperations";
const std::string kDdrSection = "DDR_Initialization";
const std::string kDdrEnd = "End_DDR_Initialization";
const std::string kVendorSection = "Vendor_DDR_Initialization";
const std::string kVendorEnd = "END_Vendor_DDR_Initialization";
const std::string kVendorNameSuffix = "_DDR_Initialization";
const std::string kDdrPid = "DDR_PID";

bool HasHexPrefix(const std::string& text)
{
    return text.find("0x") != std::string::npos || text.find("0X") != std::string::npos;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared by the initialization packages

namespace erd_init {

bool ParseSection(std::istream& in, const std::string& line, const SectionText& text, CErdBase& operations,
                  CInstructions& script, std::string& pid)
{
    if (line.find(text.open) == std::string::npos)
        return true;
    std::string current;
    for (;;) {
        const CTimLib::LineStatus status = CTimLib::ReadNextLine(in, current);
        if (status == CTimLib::LineStatus::TooLong)
            return false;
        if (status == CTimLib::LineStatus::End)
            return true;
        if (current.find(text.close) != std::string::npos)
            return true;
        if (current.find(text.operations) != std::string::npos) {
            if (!operations.ParseText(in, current))
                return false;
        } else if (current.find("Instructions") != std::string::npos) {
            if (!script.ParseText(in, current))
                return false;
        } else {
            std::string key;
            std::string value;
            if (!CTimLib::SplitKeyValue(current, key, value) || key != text.pidKey)
                continue;
            pid = value;
            if (text.hexPid && !HasHexPrefix(pid))
                pid.insert(0, "0x");
        }
    }
}

bool WriteSection(std::ostream& out, const std::string& open, const std::string& close,
                  const std::string& pidKey, const std::string& pid, const CErdBase& operations,
                  const CInstructions& script)
{
    bool ok = WriteErdLine(out, open);
    ok = WriteErdLine(out, pidKey + " = " + pid) && ok;
    // A sub-section that could not be written whole would leave a package
    // that reads back different: report it.
    ok = operations.WriteText(out, 0) && ok;
    ok = script.WriteText(out, 0) && ok;
    return WriteErdLine(out, close) && ok;
}

void Pack(CReservedPackageData& package, const std::string& pid, size_t operationCount, CErdBase& operations,
          CInstructions& script)
{
    package.SetPackageId(CTimLib::TagToHex(pid));
    package.AddData(CTimLib::ToHex32String(static_cast<uint32_t>(operationCount)), "NumOps");
    package.AddData(CTimLib::ToHex32String(static_cast<uint32_t>(script.GetInstructionCount())), "NumInst");
    operations.ToReservedPackage(package);
    script.ToReservedPackage(package);
}

}  // namespace erd_init

// ---------------------------------------------------------------------------
// CDDROperation

const std::vector<CDDROperation>& CDDROperation::DDROperationTable()
{
    static const std::vector<CDDROperation> table = {
        {0, "NOP"},
        {1, "DDR_INIT_ENABLE"},
        {2, "DDR_MEMTEST_ENABLE"},
        {3, "DDR_MEMTEST_START_ADDR"},
        {4, "DDR_MEMTEST_SIZE"},
        {5, "DDR_INIT_LOOP_COUNT"},
        {6, "DDR_IGNORE_INST_TO"},
    };
    return table;
}

const std::string& CDDROperation::GetSectionName() const
{
    return kOperationSection;
}

const std::string& CDDROperation::GetEndSectionName() const
{
    return kOperationEnd;
}

bool CDDROperation::WriteText(std::ostream& out) const
{
    return WriteErdLine(out, m_name + " = " + ToHex32String(m_value));
}

bool CDDROperation::SetByName(const std::string& name)
{
    if (const CDDROperation* entry = erd_init::FindByName(DDROperationTable(), name))
        *this = *entry;
    return true;
}

bool CDDROperation::SetById(int id)
{
    if (const CDDROperation* entry = erd_init::FindById(DDROperationTable(), id))
        *this = *entry;
    return true;
}

// ---------------------------------------------------------------------------
// CDDROperations

CDDROperations::CDDROperations() : CErdBase(ErdPackageType::DDROperations, 0)
{
}

CDDROperations& CDDROperations::operator=(const CDDROperations& other)
{
    if (&other == this)
        return *this;
    CErdBase::operator=(other);
    m_operations = other.m_operations;
    return *this;
}

void CDDROperations::Reset()
{
    m_operations.clear();
}

bool CDDROperations::ParseText(std::istream& in, std::string line)
{
    if (line.find(kOperationsSection) == std::string::npos)
        return true;
    return erd_init::ParseOperations(in, kOperationsEnd, CDDROperation::DDROperationTable(), m_operations);
}

bool CDDROperations::WriteText(std::ostream& out, int) const
{
    return erd_init::WriteOperations(out, kOperationsSection, kOperationsEnd, m_operations);
}

uint32_t CDDROperations::GetSize() const
{
    return static_cast<uint32_t>(8 * m_operations.size());
}

const std::string& CDDROperations::GetSectionName() const
{
    return kOperationsSection;
}

const std::string& CDDROperations::GetEndSectionName() const
{
    return kOperationsEnd;
}

uint32_t CDDROperations::ToReservedPackage(CReservedPackageData& package)
{
    erd_init::PackOperations(package, m_operations);
    return GetSize();
}

// ---------------------------------------------------------------------------
// CDDRInitialization

CDDRInitialization::CDDRInitialization() : CErdBase(ErdPackageType::DDRInitialization, 1)
{
    m_fieldNames[0] = kDdrPid;
}

CDDRInitialization& CDDRInitialization::operator=(const CDDRInitialization& other)
{
    if (&other == this)
        return *this;
    CErdBase::operator=(other);
    m_pid = other.m_pid;
    m_operations = other.m_operations;
    m_script = other.m_script;
    return *this;
}

bool CDDRInitialization::ParseText(std::istream& in, std::string line)
{
    const erd_init::SectionText text{kDdrSection, kDdrEnd, kOperationsSection, kDdrPid, false};
    return erd_init::ParseSection(in, line, text, m_operations, m_script, m_pid);
}

bool CDDRInitialization::WriteText(std::ostream& out, int) const
{
    return erd_init::WriteSection(out, kDdrSection, kDdrEnd, kDdrPid, m_pid, m_operations, m_script);
}

uint32_t CDDRInitialization::GetSize() const
{
    return 16 + m_operations.GetSize() + m_script.GetSize();
}

const std::string& CDDRInitialization::GetSectionName() const
{
    return kDdrSection;
}

const std::string& CDDRInitialization::GetEndSectionName() const
{
    return kDdrEnd;
}

uint32_t CDDRInitialization::ToReservedPackage(CReservedPackageData& package)
{
    erd_init::Pack(package, m_pid, m_operations.GetOperations().size(), m_operations, m_script);
    return GetSize();
}

bool CDDRInitialization::AssignVendorDdr(const CVendorDDRInitialization& vendor, const std::string& pid)
{
    m_pid = pid;
    m_operations = vendor.GetOperations();
    m_script = vendor.GetScript();
    return true;
}

// ---------------------------------------------------------------------------
// CVendorDDRInitialization

CVendorDDRInitialization::CVendorDDRInitialization() : CErdBase(ErdPackageType::VendorDDRInitialization, 1)
{
    m_fieldNames[0] = kDdrPid;
}

CVendorDDRInitialization::CVendorDDRInitialization(const CVendorDDRInitialization& other)
    : CErdBase(other), m_operations(other.m_operations), m_script(other.m_script), m_pid(other.m_pid)
{
}

CVendorDDRInitialization& CVendorDDRInitialization::operator=(const CVendorDDRInitialization& other)
{
    if (&other == this)
        return *this;
    CErdBase::operator=(other);
    m_operations = other.m_operations;
    m_script = other.m_script;
    m_pid = other.m_pid;
    return *this;
}

bool CVendorDDRInitialization::ParseText(std::istream& in, std::string line)
{
    // The operations open on "DDROperation"; their own reader still wants
    // "DDROperations", so a line with only the singular is taken and dropped.
    const erd_init::SectionText text{kVendorSection, kVendorEnd, kOperationSection, kDdrPid, true};
    return erd_init::ParseSection(in, line, text, m_operations, m_script, m_pid);
}

bool CVendorDDRInitialization::WriteText(std::ostream& out, int) const
{
    return erd_init::WriteSection(out, kVendorSection, kVendorEnd, kDdrPid, m_pid, m_operations, m_script);
}

uint32_t CVendorDDRInitialization::GetSize() const
{
    return 16 + m_operations.GetSize() + m_script.GetSize();
}

const std::string& CVendorDDRInitialization::GetSectionName() const
{
    if (!HasHexPrefix(m_pid))
        m_pid.insert(0, "0x");
    const uint32_t vendorId = (ParseNumberCStr(m_pid.c_str()) >> 8) & 0xFF;
    const TimDefinitions::DdrVendor* vendor = TimDefinitions::FindDdrVendor(vendorId);
    m_sectionName = vendor ? vendor->name : "";
    m_sectionName += kVendorNameSuffix;
    return m_sectionName;
}

const std::string& CVendorDDRInitialization::GetEndSectionName() const
{
    return kVendorEnd;
}

uint32_t CVendorDDRInitialization::ToReservedPackage(CReservedPackageData& package)
{
    erd_init::Pack(package, m_pid, m_operations.GetOperations().size(), m_operations, m_script);
    return GetSize();
}

bool CVendorDDRInitialization::GetVendorIdAndSize(uint8_t& vendor, uint8_t& size) const
{
    const unsigned long value = std::strtoul(m_pid.c_str(), nullptr, 16);
    vendor = static_cast<uint8_t>((value >> 8) & 0xFF);
    size = static_cast<uint8_t>(value & 0xFF);
    return true;
}

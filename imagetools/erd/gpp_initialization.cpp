#include "imagetools/erd/gpp_initialization.h"

#include <istream>
#include <ostream>

#include "imagetools/erd/ddr_initialization.h"

namespace {

const std::string kOperationSection = "GPPOperation";
const std::string kOperationEnd = "End_GPPOperation";
const std::string kOperationsSection = "GPPOperations";
const std::string kOperationsEnd = "End_GPPOperations";
const std::string kGppSection = "GPP";
const std::string kGppEnd = "End_GPP";
const std::string kGppPid = "GPP_PID";

}  // namespace

// ---------------------------------------------------------------------------
// CGPPOperation

const std::vector<CGPPOperation>& CGPPOperation::GPPOperationTable()
{
    static const std::vector<CGPPOperation> table = {
        {0, "NOP"},
        {6, "GPP_IGNORE_INST_TO"},
    };
    return table;
}

const std::string& CGPPOperation::GetSectionName() const
{
    return kOperationSection;
}

const std::string& CGPPOperation::GetEndSectionName() const
{
    return kOperationEnd;
}

bool CGPPOperation::WriteText(std::ostream& out) const
{
    return WriteErdLine(out, m_name + " = " + ToHex32String(m_value));
}

bool CGPPOperation::SetByName(const std::string& name)
{
    if (const CGPPOperation* entry = erd_init::FindByName(GPPOperationTable(), name))
        *this = *entry;
    return true;
}

bool CGPPOperation::SetById(int id)
{
    if (const CGPPOperation* entry = erd_init::FindById(GPPOperationTable(), id))
        *this = *entry;
    return true;
}

// ---------------------------------------------------------------------------
// CGPPOperations

CGPPOperations::CGPPOperations() : CErdBase(ErdPackageType::GPPOperations, 0)
{
}

CGPPOperations& CGPPOperations::operator=(const CGPPOperations& other)
{
    if (&other == this)
        return *this;
    CErdBase::operator=(other);
    m_operations = other.m_operations;
    return *this;
}

void CGPPOperations::Reset()
{
    m_operations.clear();
}

bool CGPPOperations::ParseText(std::istream& in, std::string line)
{
    if (line.find(kOperationsSection) == std::string::npos)
        return true;
    return erd_init::ParseOperations(in, kOperationsEnd, CGPPOperation::GPPOperationTable(), m_operations);
}

bool CGPPOperations::WriteText(std::ostream& out, int) const
{
    return erd_init::WriteOperations(out, kOperationsSection, kOperationsEnd, m_operations);
}

uint32_t CGPPOperations::GetSize() const
{
    return static_cast<uint32_t>(8 * m_operations.size());
}

const std::string& CGPPOperations::GetSectionName() const
{
    return kOperationsSection;
}

const std::string& CGPPOperations::GetEndSectionName() const
{
    return kOperationsEnd;
}

uint32_t CGPPOperations::ToReservedPackage(CReservedPackageData& package)
{
    erd_init::PackOperations(package, m_operations);
    return GetSize();
}

// ---------------------------------------------------------------------------
// CGPPInitialization

CGPPInitialization::CGPPInitialization() : CErdBase(ErdPackageType::GPPInitialization, 1)
{
    m_fieldNames[0] = kGppPid;
}

CGPPInitialization& CGPPInitialization::operator=(const CGPPInitialization& other)
{
    if (&other == this)
        return *this;
    CErdBase::operator=(other);
    m_pid = other.m_pid;
    m_operations = other.m_operations;
    m_script = other.m_script;
    return *this;
}

bool CGPPInitialization::ParseText(std::istream& in, std::string line)
{
    const erd_init::SectionText text{kGppSection, kGppEnd, kOperationsSection, kGppPid, false};
    return erd_init::ParseSection(in, line, text, m_operations, m_script, m_pid);
}

bool CGPPInitialization::WriteText(std::ostream& out, int) const
{
    return erd_init::WriteSection(out, kGppSection, kGppEnd, kGppPid, m_pid, m_operations, m_script);
}

uint32_t CGPPInitialization::GetSize() const
{
    return 16 + m_operations.GetSize() + m_script.GetSize();
}

const std::string& CGPPInitialization::GetSectionName() const
{
    return kGppSection;
}

const std::string& CGPPInitialization::GetEndSectionName() const
{
    return kGppEnd;
}

uint32_t CGPPInitialization::ToReservedPackage(CReservedPackageData& package)
{
    erd_init::Pack(package, m_pid, m_operations.GetOperations().size(), m_operations, m_script);
    return GetSize();
}

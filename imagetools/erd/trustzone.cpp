#include "imagetools/erd/trustzone.h"

#include "imagetools/erd/ddr_initialization.h"

namespace {

const std::string kOperationsSection = "TZ_Operations";
const std::string kOperationsEnd = "End_TZ_Operations";
const std::string kTzSection = "TZ_Initialization";
const std::string kTzEnd = "End_TZ_Initialization";

}  // namespace

// ---------------------------------------------------------------------------
// CTzOperation

const std::vector<CTzOperation>& CTzOperation::TzOperationTable()
{
    static const std::vector<CTzOperation> table = {
        {0, "NOP"},
        {1, "TZ_CONFIG_ENABLE"},
    };
    return table;
}

bool CTzOperation::SetByName(const std::string& name)
{
    if (const CTzOperation* entry = erd_init::FindByName(TzOperationTable(), name))
        *this = *entry;
    return true;
}

bool CTzOperation::SetById(int id)
{
    if (const CTzOperation* entry = erd_init::FindById(TzOperationTable(), id))
        *this = *entry;
    return true;
}

// ---------------------------------------------------------------------------
// CTzOperations

CTzOperations::CTzOperations() : CErdBase(ErdPackageType::TzOperations, 0)
{
}

CTzOperations& CTzOperations::operator=(const CTzOperations& other)
{
    if (&other == this)
        return *this;
    CErdBase::operator=(other);
    m_operations = other.m_operations;
    return *this;
}

void CTzOperations::Reset()
{
    m_operations.clear();
}

uint32_t CTzOperations::GetSize() const
{
    return static_cast<uint32_t>(8 * m_operations.size());
}

const std::string& CTzOperations::GetSectionName() const
{
    return kOperationsSection;
}

const std::string& CTzOperations::GetEndSectionName() const
{
    return kOperationsEnd;
}

uint32_t CTzOperations::ToReservedPackage(CReservedPackageData& package)
{
    erd_init::PackOperations(package, m_operations);
    return GetSize();
}

// ---------------------------------------------------------------------------
// CTzInitialization

CTzInitialization::CTzInitialization() : CErdBase(ErdPackageType::TzInitialization, 1)
{
    m_fieldNames[0] = "TZ_PID";
}

CTzInitialization& CTzInitialization::operator=(const CTzInitialization& other)
{
    if (&other == this)
        return *this;
    CErdBase::operator=(other);
    m_pid = other.m_pid;
    m_operations = other.m_operations;
    m_script = other.m_script;
    return *this;
}

uint32_t CTzInitialization::GetSize() const
{
    return 16 + m_operations.GetSize() + m_script.GetSize();
}

const std::string& CTzInitialization::GetSectionName() const
{
    return kTzSection;
}

const std::string& CTzInitialization::GetEndSectionName() const
{
    return kTzEnd;
}

uint32_t CTzInitialization::ToReservedPackage(CReservedPackageData& package)
{
    erd_init::Pack(package, m_pid, m_operations.GetOperations().size(), m_operations, m_script);
    return GetSize();
}

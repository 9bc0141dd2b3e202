#include "imagetools/erd/set_packages.h"

#include <istream>
#include <ostream>

#include "imagetools/erd/reserved_package_data.h"

namespace {

constexpr uint32_t kGpioId = 0x4750494F;  // GPIO
constexpr uint32_t kTbrXferId = 0x54425258;  // TBRX

void NameTwoFields(CErdBase& erd, const char* first, const char* second)
{
    erd.GetFieldNames().at(0) = first;
    erd.GetFieldNames().at(1) = second;
}

// A set sets the id, then appends its own fields under their names.
void PackSetFields(CReservedPackageData& package, uint32_t id, const CErdBase& set)
{
    package.SetPackageId(CTimLib::ToHex32String(id));
    const auto& names = set.GetFieldNames();
    const auto& values = set.GetFieldValues();
    for (size_t i = 0; i < values.size(); ++i)
        package.AddData(values[i], names[i]);
}

// A child adds its two values under its field names into its set's package.
uint32_t PackChild(CReservedPackageData& package, const CErdBase& child)
{
    const auto& names = child.GetFieldNames();
    const auto& values = child.GetFieldValues();
    for (size_t i = 0; i < values.size(); ++i)
        package.AddData(values[i], names[i]);
    return 4 * static_cast<uint32_t>(values.size());
}

template <class T>
std::vector<std::unique_ptr<T>> CopyChildren(const std::vector<std::unique_ptr<T>>& source)
{
    std::vector<std::unique_ptr<T>> copy;
    copy.reserve(source.size());
    for (const auto& child : source)
        copy.push_back(std::make_unique<T>(*child));
    return copy;
}

template <class T>
T& AssignChild(T& self, const T& other)
{
    if (&other != &self)
        self.CErdBase::operator=(other);
    return self;
}

// From a package's data texts: the count, then address and value pairs. An
// odd number of texts is the only shape that holds a count and whole pairs.
template <class Set, class Child, class List>
std::unique_ptr<Set> SetFromPackage(const CReservedPackageData& package, List Set::*list)
{
    auto set = std::make_unique<Set>();
    const auto& data = package.GetDataList();
    const size_t n = data.size();
    if (n == 0 || n % 2 == 0)
        return set;
    set->SetFieldValue(0, data[0]);
    for (size_t k = 1; k + 1 < n; k += 2) {
        auto child = std::make_unique<Child>();
        child->SetAddressValue(data[k], data[k + 1]);
        ((*set).*list).push_back(std::move(child));
    }
    return set;
}

}  // namespace

// -------------------------------------------------------------------- CGpio

CGpio::CGpio() : CErdBase(ErdPackageType::Gpio, 2)
{
    NameTwoFields(*this, "ADDRESS", "VALUE");
}

CGpio& CGpio::operator=(const CGpio& other)
{
    return AssignChild(*this, other);
}

uint32_t CGpio::GetSize() const
{
    return 4 * static_cast<uint32_t>(m_fieldValues.size());
}

const std::string& CGpio::GetSectionName() const
{
    static const std::string name("Gpio");
    return name;
}

const std::string& CGpio::GetEndSectionName() const
{
    static const std::string name("End_Gpio");
    return name;
}

uint32_t CGpio::ToReservedPackage(CReservedPackageData& package)
{
    return PackChild(package, *this);
}

void CGpio::SetAddressValue(const std::string& address, const std::string& value)
{
    m_fieldValues[0] = address;
    m_fieldValues[1] = value;
}

// ----------------------------------------------------------------- CGpioSet

CGpioSet::CGpioSet() : CErdBase(ErdPackageType::GpioSet, 1)
{
    m_fieldNames.at(0) = "NUM_GPIOS";
}

CGpioSet::CGpioSet(const CGpioSet& other) : CErdBase(other), m_gpios(CopyChildren(other.m_gpios))
{
}

CGpioSet::~CGpioSet() = default;

CGpioSet& CGpioSet::operator=(const CGpioSet& other)
{
    if (&other == this)
        return *this;
    CErdBase::operator=(other);
    Reset();
    m_gpios = CopyChildren(other.m_gpios);
    return *this;
}

void CGpioSet::Reset()
{
    m_gpios.clear();
}

uint32_t CGpioSet::GetSize() const
{
    return 12 + 8 * static_cast<uint32_t>(m_gpios.size());
}

const std::string& CGpioSet::GetSectionName() const
{
    static const std::string name("GpioSet");
    return name;
}

const std::string& CGpioSet::GetEndSectionName() const
{
    static const std::string name("End GpioSet");
    return name;
}

uint32_t CGpioSet::ToReservedPackage(CReservedPackageData& package)
{
    PackSetFields(package, kGpioId, *this);
    for (const auto& gpio : m_gpios)
        gpio->ToReservedPackage(package);
    return GetSize();
}

std::unique_ptr<CGpioSet> CGpioSet::CreateFromPackage(const CReservedPackageData& package)
{
    return SetFromPackage<CGpioSet, CGpio>(package, &CGpioSet::m_gpios);
}

// -------------------------------------------------------------------- CXfer

CXfer::CXfer() : CErdBase(ErdPackageType::Xfer, 2)
{
    NameTwoFields(*this, "DATA_ID", "LOCATION");
}

CXfer& CXfer::operator=(const CXfer& other)
{
    return AssignChild(*this, other);
}

uint32_t CXfer::GetSize() const
{
    return 4 * static_cast<uint32_t>(m_fieldValues.size());
}

const std::string& CXfer::GetSectionName() const
{
    static const std::string name("Xfer");
    return name;
}

const std::string& CXfer::GetEndSectionName() const
{
    static const std::string name("End_Xfer");
    return name;
}

uint32_t CXfer::ToReservedPackage(CReservedPackageData& package)
{
    return PackChild(package, *this);
}

// -------------------------------------------------------------- CTBRXferSet

CTBRXferSet::CTBRXferSet() : CErdBase(ErdPackageType::TBRXferSet, 2)
{
    NameTwoFields(*this, "XFER_LOC", "NUM_DATA_PAIRS");
}

CTBRXferSet::CTBRXferSet(const CTBRXferSet& other) : CErdBase(other), m_xfers(CopyChildren(other.m_xfers))
{
}

CTBRXferSet::~CTBRXferSet() = default;

CTBRXferSet& CTBRXferSet::operator=(const CTBRXferSet& other)
{
    if (&other == this)
        return *this;
    CErdBase::operator=(other);
    Reset();
    m_xfers = CopyChildren(other.m_xfers);
    return *this;
}

void CTBRXferSet::Reset()
{
    m_xfers.clear();
}

uint32_t CTBRXferSet::GetSize() const
{
    return 4 * static_cast<uint32_t>(m_fieldValues.size() + 2 * m_xfers.size() + 2);
}

const std::string& CTBRXferSet::GetSectionName() const
{
    static const std::string name("TBR_Xfer_Set");
    return name;
}

const std::string& CTBRXferSet::GetEndSectionName() const
{
    static const std::string name("End TBR Xfer Set");
    return name;
}

uint32_t CTBRXferSet::ToReservedPackage(CReservedPackageData& package)
{
    PackSetFields(package, kTbrXferId, *this);
    for (const auto& xfer : m_xfers)
        xfer->ToReservedPackage(package);
    return GetSize();
}

// ------------------------------------------------------ CCustTransferAPInfo

CCustTransferAPInfo::CCustTransferAPInfo() : CErdBase(ErdPackageType::CustTransferAPInfo, 2)
{
    NameTwoFields(*this, "ADDRESS", "VALUE");
}

CCustTransferAPInfo& CCustTransferAPInfo::operator=(const CCustTransferAPInfo& other)
{
    return AssignChild(*this, other);
}

uint32_t CCustTransferAPInfo::GetSize() const
{
    return 4 * static_cast<uint32_t>(m_fieldValues.size());
}

const std::string& CCustTransferAPInfo::GetSectionName() const
{
    static const std::string name("TRANSFER_AP_INFO");
    return name;
}

const std::string& CCustTransferAPInfo::GetEndSectionName() const
{
    static const std::string name("End_TRANSFER_AP_INFO");
    return name;
}

uint32_t CCustTransferAPInfo::ToReservedPackage(CReservedPackageData& package)
{
    return PackChild(package, *this);
}

void CCustTransferAPInfo::SetAddressValue(const std::string& address, const std::string& value)
{
    m_fieldValues[0] = address;
    m_fieldValues[1] = value;
}

// --------------------------------------------------- CCustTransferAPInfoSet

CCustTransferAPInfoSet::CCustTransferAPInfoSet() : CErdBase(ErdPackageType::CustTransferAPInfoSet, 1)
{
    m_fieldNames.at(0) = "NUM_TRANSFERTAPINFOCFGS";
}

CCustTransferAPInfoSet::CCustTransferAPInfoSet(const CCustTransferAPInfoSet& other)
    : CErdBase(other), m_infos(CopyChildren(other.m_infos))
{
}

CCustTransferAPInfoSet::~CCustTransferAPInfoSet() = default;

CCustTransferAPInfoSet& CCustTransferAPInfoSet::operator=(const CCustTransferAPInfoSet& other)
{
    if (&other == this)
        return *this;
    CErdBase::operator=(other);
    Reset();
    m_infos = CopyChildren(other.m_infos);
    return *this;
}

void CCustTransferAPInfoSet::Reset()
{
    m_infos.clear();
}

uint32_t CCustTransferAPInfoSet::GetSize() const
{
    return 12 + 8 * static_cast<uint32_t>(m_infos.size());
}

const std::string& CCustTransferAPInfoSet::GetSectionName() const
{
    static const std::string name("CustTransferAPInfoSet");
    return name;
}

const std::string& CCustTransferAPInfoSet::GetEndSectionName() const
{
    static const std::string name("End CustTransferAPInfoSet");
    return name;
}

uint32_t CCustTransferAPInfoSet::ToReservedPackage(CReservedPackageData& package)
{
    PackSetFields(package, kGpioId, *this);
    for (const auto& info : m_infos)
        info->ToReservedPackage(package);
    return GetSize();
}

std::unique_ptr<CCustTransferAPInfoSet> CCustTransferAPInfoSet::CreateFromPackage(
    const CReservedPackageData& package)
{
    return SetFromPackage<CCustTransferAPInfoSet, CCustTransferAPInfo>(package,
                                                                      &CCustTransferAPInfoSet::m_infos);
}

// -------------------------------------------------------------- CConsumerID

CConsumerID::CConsumerID() : CErdBase(ErdPackageType::ConsumerID, 2)
{
    NameTwoFields(*this, "CID", "PID");
}

CConsumerID::CConsumerID(const CConsumerID& other) : CErdBase(other), m_pids(other.m_pids)
{
}

CConsumerID::~CConsumerID() = default;

CConsumerID& CConsumerID::operator=(const CConsumerID& other)
{
    if (&other == this)
        return *this;
    Reset();
    CErdBase::operator=(other);
    m_pids = other.m_pids;
    return *this;
}

void CConsumerID::Reset()
{
    m_pids.clear();
}

bool CConsumerID::ParseText(std::istream& in, std::string line)
{
    const std::string& cidKey = m_fieldNames[0];
    const std::string& pidKey = m_fieldNames[1];
    for (;;) {
        if (!in.good())
            return true;
        const LineStatus status = ReadNextLine(in, line);
        if (status == LineStatus::TooLong)
            return false;
        if (status == LineStatus::End)
            return true;
        if (line.find(GetEndSectionName()) != std::string::npos)
            return true;
        std::string key;
        std::string value;
        SplitKeyValue(line, key, value);
        if (key == cidKey)
            m_fieldValues[0] = value;
        else if (key == pidKey)
            m_pids.push_back(value);
        else
            return false;
    }
}

bool CConsumerID::WriteText(std::ostream& out, int) const
{
    std::string text = GetSectionName() + "\n";
    auto addLine = [&text](const std::string& key, const std::string& value) {
        const std::string line = key + " = " + value;
        // A line the readers would cut must not reach a BLF.
        if (line.size() > kMaxLineLength)
            return false;
        text += line + "\n";
        return true;
    };
    if (!addLine(m_fieldNames[0], m_fieldValues[0]))
        return false;
    for (const auto& pid : m_pids) {
        if (!addLine(m_fieldNames[1], pid))
            return false;
    }
    text += GetEndSectionName() + "\n";
    WriteString(out, text);
    return true;
}

uint32_t CConsumerID::GetSize() const
{
    return 8 + 4 * static_cast<uint32_t>(m_pids.size());
}

const std::string& CConsumerID::GetSectionName() const
{
    static const std::string name("Consumer_ID");
    return name;
}

const std::string& CConsumerID::GetEndSectionName() const
{
    static const std::string name("End_Consumer_ID");
    return name;
}

uint32_t CConsumerID::ToReservedPackage(CReservedPackageData& package)
{
    const std::string& cid = m_fieldValues[0];
    package.AddData(TagToHex(cid), cid);
    package.AddData(ToHex32String(static_cast<uint32_t>(m_pids.size())), "num PIDs");
    for (const auto& pid : m_pids)
        package.AddData(TagToHex(pid), pid);
    return 8 + 4 * static_cast<uint32_t>(package.GetDataList().size());
}

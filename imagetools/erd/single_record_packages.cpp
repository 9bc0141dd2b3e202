#include "imagetools/erd/single_record_packages.h"

#include <initializer_list>

#include "imagetools/erd/reserved_package_data.h"

namespace {

// Package id words: the tag's first character is the most significant byte.
constexpr uint32_t kAutoBindId = 0x42494E44;     // BIND
constexpr uint32_t kEscapeSeqId = 0x45534353;    // ESCS
constexpr uint32_t kResumeId = 0x5265736D;       // Resm
constexpr uint32_t kResumeDdrId = 0x52736D32;    // Rsm2
constexpr uint32_t kUartId = 0x55415254;         // UART
constexpr uint32_t kUsbId = 0x00555342;          // a zero byte, then USB
constexpr uint32_t kUsbVendorReqId = 0x56524551; // VREQ
constexpr uint32_t kCoreResetId = 0x434F5245;    // CORE
constexpr uint32_t kBbmtId = 0x42424D54;         // BBMT
constexpr uint32_t kEscapeSeqV2Id = 0x45537632;  // ESv2

void NameFields(CErdBase& erd, std::initializer_list<const char*> names)
{
    auto& fieldNames = erd.GetFieldNames();
    size_t i = 0;
    for (const char* name : names)
        fieldNames.at(i++) = name;
}

// Sets the id and appends the field values in order under the given names
// (which may differ from the field names); the values go in as they stand.
void PackFields(CReservedPackageData& package, uint32_t id, const CErdBase& erd,
                std::initializer_list<const char*> wordNames)
{
    package.SetPackageId(CTimLib::ToHex32String(id));
    const auto& values = erd.GetFieldValues();
    size_t i = 0;
    for (const char* name : wordNames)
        package.AddData(values.at(i++), name);
}

uint32_t RecordSize(const CErdBase& erd)
{
    return 8 + 4 * static_cast<uint32_t>(erd.GetFieldValues().size());
}

template <class T>
T& AssignRecord(T& self, const T& other)
{
    if (&other != &self)
        self.CErdBase::operator=(other);
    return self;
}

}  // namespace

// ---------------------------------------------------------------- CAutoBind

CAutoBind::CAutoBind() : CErdBase(ErdPackageType::AutoBind, 1)
{
    NameFields(*this, {"AUTOBIND"});
}

CAutoBind& CAutoBind::operator=(const CAutoBind& other)
{
    return AssignRecord(*this, other);
}

uint32_t CAutoBind::GetSize() const
{
    return RecordSize(*this);
}

const std::string& CAutoBind::GetSectionName() const
{
    static const std::string name("AutoBind");
    return name;
}

const std::string& CAutoBind::GetEndSectionName() const
{
    static const std::string name("End_AutoBind");
    return name;
}

uint32_t CAutoBind::ToReservedPackage(CReservedPackageData& package)
{
    PackFields(package, kAutoBindId, *this, {"AUTOBIND"});
    return GetSize();
}

std::unique_ptr<CAutoBind> CAutoBind::CreateFromPackage(const CReservedPackageData& package)
{
    auto autoBind = std::make_unique<CAutoBind>();
    const auto& data = package.GetDataList();
    if (data.size() == 1)
        autoBind->SetFieldValue(0, data[0]);
    return autoBind;
}

// --------------------------------------------------------------- CEscapeSeq

CEscapeSeq::CEscapeSeq() : CErdBase(ErdPackageType::EscapeSeq, 1)
{
    NameFields(*this, {"ESCAPE_SEQ_TIMEOUT_MS"});
}

CEscapeSeq& CEscapeSeq::operator=(const CEscapeSeq& other)
{
    return AssignRecord(*this, other);
}

uint32_t CEscapeSeq::GetSize() const
{
    return RecordSize(*this);
}

const std::string& CEscapeSeq::GetSectionName() const
{
    static const std::string name("Escape_Sequence");
    return name;
}

const std::string& CEscapeSeq::GetEndSectionName() const
{
    static const std::string name("End_Escape_Sequence");
    return name;
}

uint32_t CEscapeSeq::ToReservedPackage(CReservedPackageData& package)
{
    PackFields(package, kEscapeSeqId, *this, {"ESCAPE_SEQ_TIMEOUT_MS"});
    return GetSize();
}

// ------------------------------------------------------------------ CResume

CResume::CResume() : CErdBase(ErdPackageType::Resume, 1)
{
    NameFields(*this, {"IMAGE_ADDRESS"});
}

CResume& CResume::operator=(const CResume& other)
{
    return AssignRecord(*this, other);
}

uint32_t CResume::GetSize() const
{
    return RecordSize(*this);
}

const std::string& CResume::GetSectionName() const
{
    static const std::string name("Resume");
    return name;
}

const std::string& CResume::GetEndSectionName() const
{
    static const std::string name("End_Resume");
    return name;
}

uint32_t CResume::ToReservedPackage(CReservedPackageData& package)
{
    PackFields(package, kResumeId, *this, {"IMAGE_ADDRESS"});
    return GetSize();
}

// --------------------------------------------------------------- CResumeDdr

CResumeDdr::CResumeDdr() : CErdBase(ErdPackageType::ResumeDdr, 3)
{
    NameFields(*this, {"RESUME_DDR_ADDRESS", "RESUME_DDR_PARAM", "RESUME_DDR_FLAG"});
}

CResumeDdr& CResumeDdr::operator=(const CResumeDdr& other)
{
    return AssignRecord(*this, other);
}

uint32_t CResumeDdr::GetSize() const
{
    return RecordSize(*this);
}

const std::string& CResumeDdr::GetSectionName() const
{
    static const std::string name("Resume_DDR");
    return name;
}

const std::string& CResumeDdr::GetEndSectionName() const
{
    static const std::string name("End_Resume_DDR");
    return name;
}

uint32_t CResumeDdr::ToReservedPackage(CReservedPackageData& package)
{
    // The boot ROM's record calls the first word RESUME_DDR_ADDR.
    PackFields(package, kResumeDdrId, *this,
               {"RESUME_DDR_ADDR", "RESUME_DDR_PARAM", "RESUME_DDR_FLAG"});
    return GetSize();
}

// -------------------------------------------------------------------- CUart

CUart::CUart() : CErdBase(ErdPackageType::Uart, 2)
{
    NameFields(*this, {"PORT", "ENABLED"});
}

CUart& CUart::operator=(const CUart& other)
{
    return AssignRecord(*this, other);
}

uint32_t CUart::GetSize() const
{
    return RecordSize(*this);
}

const std::string& CUart::GetSectionName() const
{
    static const std::string name("Uart");
    return name;
}

const std::string& CUart::GetEndSectionName() const
{
    static const std::string name("End_Uart");
    return name;
}

uint32_t CUart::ToReservedPackage(CReservedPackageData& package)
{
    PackFields(package, kUartId, *this, {"PORT", "ENABLED"});
    return GetSize();
}

std::unique_ptr<CUart> CUart::CreateFromPackage(const CReservedPackageData& package)
{
    auto uart = std::make_unique<CUart>();
    const auto& data = package.GetDataList();
    if (data.size() == 2) {
        uart->SetFieldValue(0, data[0]);
        uart->SetFieldValue(1, data[1]);
    }
    return uart;
}

// --------------------------------------------------------------------- CUsb

CUsb::CUsb() : CErdBase(ErdPackageType::Usb, 2)
{
    NameFields(*this, {"PORT", "ENABLED"});
}

CUsb& CUsb::operator=(const CUsb& other)
{
    return AssignRecord(*this, other);
}

uint32_t CUsb::GetSize() const
{
    return RecordSize(*this);
}

const std::string& CUsb::GetSectionName() const
{
    static const std::string name("Usb");
    return name;
}

const std::string& CUsb::GetEndSectionName() const
{
    static const std::string name("End_Usb");
    return name;
}

uint32_t CUsb::ToReservedPackage(CReservedPackageData& package)
{
    PackFields(package, kUsbId, *this, {"PORT", "ENABLED"});
    return GetSize();
}

std::unique_ptr<CUsb> CUsb::CreateFromPackage(const CReservedPackageData& package)
{
    auto usb = std::make_unique<CUsb>();
    const auto& data = package.GetDataList();
    if (data.size() == 2) {
        usb->SetFieldValue(0, data[0]);
        usb->SetFieldValue(1, data[1]);
    }
    return usb;
}

// ------------------------------------------------------------ CUsbVendorReq

namespace {
enum UsbVendorReqField : unsigned { kRequestType, kRequest, kValue, kIndex, kLength, kData };
}

CUsbVendorReq::CUsbVendorReq() : CErdBase(ErdPackageType::UsbVendorReq, 6)
{
    NameFields(*this, {"REQUEST_TYPE", "REQUEST", "VALUE", "INDEX", "LENGTH", "DATA"});
}

// The display names are rebuilt on demand, so a copy starts without them.
CUsbVendorReq::CUsbVendorReq(const CUsbVendorReq& other) : CErdBase(other), m_dataList(other.m_dataList)
{
}

CUsbVendorReq::~CUsbVendorReq() = default;

CUsbVendorReq& CUsbVendorReq::operator=(const CUsbVendorReq& other)
{
    if (&other == this)
        return *this;
    CErdBase::operator=(other);
    Reset();
    m_dataList = other.m_dataList;
    return *this;
}

void CUsbVendorReq::Reset()
{
    m_dataList.clear();
    m_dataFieldNames.clear();
}

uint32_t CUsbVendorReq::GetSize() const
{
    return 16 + 4 * static_cast<uint32_t>(m_dataList.size());
}

const std::string& CUsbVendorReq::GetSectionName() const
{
    static const std::string name("Usb_Vendor_Request");
    return name;
}

const std::string& CUsbVendorReq::GetEndSectionName() const
{
    static const std::string name("End_Usb_Vendor_Request");
    return name;
}

uint32_t CUsbVendorReq::ToReservedPackage(CReservedPackageData& package)
{
    package.SetPackageId(ToHex32String(kUsbVendorReqId));
    auto number = [this](unsigned field) {
        std::string text = m_fieldValues.at(field);
        return ParseNumber(text);
    };
    const uint32_t value = number(kValue);
    const uint32_t request = number(kRequest);
    const uint32_t requestType = number(kRequestType);
    const uint32_t length = number(kLength);
    const uint32_t index = number(kIndex);
    // Little-endian these two words are the USB setup packet: bmRequestType,
    // bRequest, wValue, wIndex, wLength. Wider values lose their upper bits.
    const uint32_t word1 = (value << 16) | ((request << 8) & 0xFFFF) | (requestType & 0xFF);
    const uint32_t word2 = (length << 16) | (index & 0xFFFF);
    package.AddData(ToHex32String(word1), "wVALUE, bREQUEST, bREQUEST_TYPE");
    package.AddData(ToHex32String(word2), "wLENGTH, wINDEX");
    for (const auto& data : m_dataList)
        package.AddData(data, "data");
    return GetSize();
}

std::vector<std::string>& CUsbVendorReq::GetDataFieldNames()
{
    if (m_dataFieldNames.size() == m_dataList.size())
        return m_dataFieldNames;
    m_dataFieldNames.clear();
    for (size_t i = 0; i < m_dataList.size(); ++i)
        m_dataFieldNames.push_back("DATA[" + std::to_string(i) + "]");
    return m_dataFieldNames;
}

// --------------------------------------------------------------- CCoreReset

CCoreReset::CCoreReset() : CErdBase(ErdPackageType::CoreReset, 2)
{
    NameFields(*this, {"CORE ID", "ADDRESS_MAPPING"});
}

CCoreReset& CCoreReset::operator=(const CCoreReset& other)
{
    return AssignRecord(*this, other);
}

uint32_t CCoreReset::GetSize() const
{
    return 16;
}

const std::string& CCoreReset::GetSectionName() const
{
    static const std::string name("Core_Reset");
    return name;
}

const std::string& CCoreReset::GetEndSectionName() const
{
    static const std::string name("End_Core_Reset");
    return name;
}

uint32_t CCoreReset::ToReservedPackage(CReservedPackageData& package)
{
    PackFields(package, kCoreResetId, *this, {"Core ID", "Address Mapping"});
    return GetSize();
}

// -------------------------------------------------------------------- CBbmt

CBbmt::CBbmt() : CErdBase(ErdPackageType::Bbmt, 1)
{
    NameFields(*this, {"BBMT_TYPE"});
}

CBbmt& CBbmt::operator=(const CBbmt& other)
{
    return AssignRecord(*this, other);
}

bool CBbmt::ParseText(std::istream&, std::string)
{
    return true;
}

uint32_t CBbmt::GetSize() const
{
    return 12;
}

const std::string& CBbmt::GetSectionName() const
{
    static const std::string name("BBMT");
    return name;
}

const std::string& CBbmt::GetEndSectionName() const
{
    static const std::string name("End_BBMT");
    return name;
}

uint32_t CBbmt::ToReservedPackage(CReservedPackageData& package)
{
    PackFields(package, kBbmtId, *this, {"BBMT Type"});
    return GetSize();
}

// ------------------------------------------------------------- CEscapeSeqV2

CEscapeSeqV2::CEscapeSeqV2() : CErdBase(ErdPackageType::EscapeSeqV2, 5)
{
    NameFields(*this, {"ESCAPE_SEQV2_GPIONUMBER", "ESCAPE_SEQV2_GPIO_TRIGGERVAL", "ESCAPE_SEQV2_MFPR_NUM",
                       "ESCAPE_SEQV2_MFPR_ADDR", "ESCAPE_SEQV2_MFPR_VALUE"});
}

CEscapeSeqV2& CEscapeSeqV2::operator=(const CEscapeSeqV2& other)
{
    return AssignRecord(*this, other);
}

uint32_t CEscapeSeqV2::GetSize() const
{
    return RecordSize(*this);
}

const std::string& CEscapeSeqV2::GetSectionName() const
{
    static const std::string name("Escape_SequenceV2");
    return name;
}

const std::string& CEscapeSeqV2::GetEndSectionName() const
{
    static const std::string name("End_Escape_SequenceV2");
    return name;
}

uint32_t CEscapeSeqV2::ToReservedPackage(CReservedPackageData& package)
{
    PackFields(package, kEscapeSeqV2Id, *this,
               {"ESCAPE_SEQV2_GPIONUMBER", "ESCAPE_SEQV2_GPIO_TRIGGERVAL", "ESCAPE_SEQV2_MFPR_NUM",
                "ESCAPE_SEQV2_MFPR_ADDR", "ESCAPE_SEQV2_MFPR_VALUE"});
    return GetSize();
}

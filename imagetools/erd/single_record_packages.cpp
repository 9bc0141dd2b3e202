/*
 * Builds records from reserved packages and packs the USB vendor request into one. The three
 * CreateFromPackage factories share a template that copies data texts into fields by position.
 * CUsbVendorReq keeps a data list beside its fields: packing writes two words made from the first
 * five fields, then the data texts, and GetSize must count the same words.
 */
#include "imagetools/erd/single_record_packages.h"

#include <initializer_list>

#include "imagetools/erd/reserved_package_data.h"

namespace {

constexpr uint32_t kUsbVendorReqId = 0x56524551;  // VREQ

void NameFields(CErdBase& erd, std::initializer_list<const char*> names)
{
    auto& fieldNames = erd.GetFieldNames();
    size_t i = 0;
    // at() throws when there are more names than fields; with fewer, the remaining names stay as
    // they were.
    for (const char* name : names)
        fieldNames.at(i++) = name;
}

// Takes the values only from a package with exactly one data text per field;
// any other package gives a default record.
template <class T>
std::unique_ptr<T> RecordFromPackage(const CReservedPackageData& package)
{
    auto record = std::make_unique<T>();
    const auto& data = package.GetDataList();
    if (data.size() == record->GetFieldCount()) {
        // Text i goes to field i, the order in which Record::ToReservedPackage appends them, so a
        // packed record reads back into the same fields.
        for (unsigned i = 0; i < data.size(); ++i)
            record->SetFieldValue(i, data[i]);
    }
    return record;
}

}  // namespace

std::unique_ptr<CAutoBind> CAutoBind::CreateFromPackage(const CReservedPackageData& package)
{
    return RecordFromPackage<CAutoBind>(package);
}

std::unique_ptr<CUart> CUart::CreateFromPackage(const CReservedPackageData& package)
{
    return RecordFromPackage<CUart>(package);
}

std::unique_ptr<CUsb> CUsb::CreateFromPackage(const CReservedPackageData& package)
{
    return RecordFromPackage<CUsb>(package);
}

bool CBbmt::ParseText(std::istream&, std::string)
{
    return true;
}

// ------------------------------------------------------------ CUsbVendorReq

namespace {
// Indexes into m_fieldValues, so the order must match the names given in the constructor.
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
    // Without this check a self-assignment would lose its data texts, as Reset() clears the list
    // before it is copied.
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
    // Id and size words plus the two setup words make 16 bytes; three data texts give 16 + 12 =
    // 28.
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
    // For example, VALUE 0x1234, REQUEST 0x01 and REQUEST_TYPE 0x40 give word1 0x12340140, stored
    // as bytes 40 01 34 12.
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
    // Unlike the fields, which are parsed and rewritten as hex, these texts go in unchanged.
    for (const auto& data : m_dataList)
        package.AddData(data, "data");
    return GetSize();
}

std::vector<std::string>& CUsbVendorReq::GetDataFieldNames()
{
    // A name depends only on its index, so an equal count means the names still fit, even if texts
    // were replaced.
    if (m_dataFieldNames.size() == m_dataList.size())
        return m_dataFieldNames;
    m_dataFieldNames.clear();
    for (size_t i = 0; i < m_dataList.size(); ++i)
        m_dataFieldNames.push_back("DATA[" + std::to_string(i) + "]");
    return m_dataFieldNames;
}

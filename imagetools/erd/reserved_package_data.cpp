/*
 * Keeps one reserved-data package as texts and derives readable names for the package and its
 * values from the package id. SetPackageId comes first: it settles the id that AddData later uses,
 * through GetDefaultFieldName and DefaultName, to name a value added without one. Values and field
 * names are parallel lists matched by index, while field pairs and comments stand apart and do not
 * count towards the size. Edits raise the changed flag, but Discard leaves it as it is and
 * assignment takes over the flag of the source.
 */
#include "imagetools/erd/reserved_package_data.h"

#include "imagetools/base/tim_definitions.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace {

struct NameByValue {
    uint32_t value;
    const char* name;
};

// Packages named by their id value, tested in this order.
constexpr std::array<NameByValue, 28> kNamesByValue = {{
    {0x42494E44, "AUTOBIND"},
    {0x44447248, "DDRID"},
    {0x4750494F, "GPIOID"},
    {0x52736D32, "RESUMEBLID"},
    {0x54425258, "TBR_XFER"},
    {0x55415254, "UARTID"},
    {0x00555342, "USBID"},
    {0x55534201, "eUSB_CONFIG_DESCRIPTOR"},
    {0x55534208, "eUSB_DEFAULT_STRING_DESCRIPTOR"},
    {0x55534200, "eUSB_DEVICE_DESCRIPTOR"},
    {0x55534209, "eUSB_ENDPOINT_DESCRIPTOR"},
    {0x55534202, "eUSB_INTERFACE_DESCRIPTOR"},
    {0x55534207, "eUSB_INTERFACE_STRING_DESCRIPTOR"},
    {0x55534203, "eUSB_LANGUAGE_STRING_DESCRIPTOR"},
    {0x55534204, "eUSB_MANUFACTURER_STRING_DESCRIPTOR"},
    {0x55534205, "eUSB_PRODUCT_STRING_DESCRIPTOR"},
    {0x55534206, "eUSB_SERIAL_STRING_DESCRIPTOR"},
    {0x56524551, "USB_VENDORREQ"},
    {0x45534353, "ESCAPE_SEQUENCE"},
    {0x45537632, "ESCAPESEQUENCE_V2"},
    {0x43555354, "CUST"},
    {0x4E4F4643, "NOFC"},
    {0x4E4F4B44, "NOKD"},
    {0x4E4F4D43, "NOMONITORID"},
    {0x434F5245, "COREID"},
    {0x494D4150, "IMAPID"},
    {0x44464D50, "DDR_Flash_Mcp_Map"},
    {0x4E455241, "NERA_CUMIZED_INFO_TRANSFER_TOAP_ID"},
}};

// Has no entry in kNamesByValue, so SetPackageId tests for it only after both name lookups have
// failed.
constexpr uint32_t kCidpValue = 0x43494450;

// Upper-cases an id text and keeps a leading "0x" lower-case.
std::string CanonicalIdText(const std::string& text)
{
    return CTimLib::ToUpper(text, true);
}

using Names = std::initializer_list<const char*>;

// Default names for positions 1..n of a package.
const char* NameAt(Names names, unsigned position)
{
    // Positions count from 1, so 0 must be refused here; otherwise position - 1 would wrap round
    // to a huge offset.
    if (position == 0 || position > names.size())
        return nullptr;
    // The pointer stays valid after the list is gone, because its elements point at string
    // literals.
    return *(names.begin() + (position - 1));
}

// Counts from 0, unlike NameAt, so callers subtract the position of the first key.
const char* ProtectionKeyName(unsigned index)
{
    static const std::array<const char*, 8> kNames = {
        "Protection Key[0]", "Protection Key[1]", "Protection Key[2]", "Protection Key[3]",
        "Protection Key[4]", "Protection Key[5]", "Protection Key[6]", "Protection Key[7]"};
    return index < kNames.size() ? kNames[index] : nullptr;
}

// Most packages are matched by the parsed value, but three by the exact id text. Those three need
// the form SetPackageId stores, upper-case digits after a lower-case "0x"; the same number spelt
// with an extra leading zero would get no names. A null result means the position has no default.
const char* DefaultName(uint32_t v, const std::string& idText, unsigned n)
{
    if (v == 0x42494E44)
        return NameAt({"Autobind"}, n);
    if (v == 0x44447248)
        return NameAt({"ACCR_VALUE", "MDCNFG_VALUE", "DDR_HCAL_VALUE", "MDREFR_VALUE"}, n);
    // Covers the count and the first pair only. From position 4 on there is no default, so AddData
    // stores an empty name unless the caller gives one.
    if (v == 0x4750494F)
        return NameAt({"Number of GPIO Address & Value Pairs below", "Address", "Value"}, n);
    if (v == 0x52736D32)
        return NameAt({"ResumeAddr", "ResumeParam", "ResumeFlag"}, n);
    if (idText == "0x6D42944E") {
        // The list below ends at position 12, and the eight keys follow it: position 13 gives key
        // 0 and position 20 gives key 7. Adding a name to the list means moving these bounds and
        // the 21 below.
        if (n >= 13 && n <= 20)
            return ProtectionKeyName(n - 13);
        if (n == 21)
            return "Protection Type";
        return NameAt({"Length", "Length Type", "sign[0]", "sign[1]", "sign[2]", "sign[3]", "Flags",
                       "Spare Blocks", "BDKFP_0_RFU_0", "BDKFP_1_RFU_0", "BDKFP_2_RFU_0",
                       "BDKFP_3_RFU_0"},
                      n);
    }
    if (idText == "0x6D424454") {
        // Same layout as the block above with a list of ten names, so position 11 gives key 0,
        // position 18 gives key 7 and the type follows at 19.
        if (n >= 11 && n <= 18)
            return ProtectionKeyName(n - 11);
        if (n == 19)
            return "Protection Type";
        return NameAt({"Length", "Fast Area Length", "Length Type", "Fast Area Length Type",
                       "Fast Area Virtual Factor", "Number of Spare Units", "BDTLFP_0_RFU_0",
                       "BDTLFP_1_RFU_0", "BDTLFP_2_RFU_0", "BDTLFP_3_RFU_0"},
                      n);
    }
    if (idText == "0x6D444F43")
        return NameAt({"Percent Use", "Number of BDTL Partitions", "Number of Binary Partitions",
                       "Cascaded Device Number", "Number of Cacaded Devices", "Progress Callback",
                       "FP_0_RFU_0", "FP_1_RFU_0", "Boot Image Len", "vm Addressing Limit",
                       "embedded CIS length", "embedded CIS"},
                      n);
    if (v == 0x5265736D)
        return NameAt({"Image Address"}, n);
    if (v == 0x55415254 || v == 0x00555342)
        return NameAt({"Port", "Enabled"}, n);
    if (v >= 0x55534200 && v <= 0x55534209)
        return nullptr;
    if (v == 0x56524551)
        return NameAt({"bm Request Type", "bm Request", "wValue", "wIndex", "wLength", "wData"}, n);
    if (v == 0x45534353)
        return NameAt({"EscSeqTimeOutMS"}, n);
    if (v == 0x45537632)
        return NameAt({"GPIO_Number", "GPIO_Trigger_Value", "MFPR_pairs_num", "MFPR_address",
                       "MFPR_value"},
                      n);
    if (v == 0x43555354)
        return NameAt({"Enable DDR overwrite setting"}, n);
    if (v == 0x4E4F4643)
        return NameAt({"Enable no frequency change"}, n);
    if (v == 0x4E4F4B44)
        return NameAt({"Enable no key detect"}, n);
    // Names the count and the five words of the first map, positions 2 to 6; later maps get no
    // default names.
    if (v == 0x494D4150)
        return NameAt({"Number of Image Maps below", "IMAGE_ID", "IMAGE_TYPE", "FLASH_ADDRESS_LO",
                       "FLASH_ADDRESS_HI", "PARTITION_NUM"},
                      n);
    // The count sits at position 1 and pair k at positions 2k and 2k + 1. Only pair 1 (2 and 3)
    // and pair 32 (64 and 65) have names, hence a switch instead of a long list with gaps.
    if (v == 0x4E455241) {
        switch (n) {
        case 1: return "Number_cfg_ID_Value_Pairs_below";
        case 2: return "CFGB";
        case 3: return "CFGB_Cfg_Value";
        case 64: return "CFGE";
        case 65: return "CFGE_Cfg_Value";
        default: return nullptr;
        }
    }
    return nullptr;
}

}  // namespace

CReservedPackageData& CReservedPackageData::operator=(const CReservedPackageData& other)
{
    // Without this check Discard would empty the very lists that are about to be copied.
    if (&other == this)
        return *this;
    Discard();
    m_packageName = other.m_packageName;
    m_packageId = other.m_packageId;
    m_values = other.m_values;
    m_fieldNames = other.m_fieldNames;
    m_fieldPairs = other.m_fieldPairs;
    m_comments = other.m_comments;
    m_changed = other.m_changed;
    return *this;
}

void CReservedPackageData::SetPackageName(const std::string& name)
{
    // Replaces only the name. A later SetPackageId derives the name afresh and overwrites this
    // one.
    m_packageName = name;
    m_changed = true;
}

void CReservedPackageData::SetPackageId(const std::string& id)
{
    m_packageId = CanonicalIdText(id);
    // Parsing works on a copy, so the stored id text stays as it was canonicalised.
    std::string idText = m_packageId;
    const uint32_t v = ParseNumber(idText);

    m_packageName.clear();
    bool named = false;
    // The value table is searched before the core packages, so its name wins when an id is in
    // both. Field names already stored are not derived again when the id changes.
    for (const NameByValue& entry : kNamesByValue) {
        if (entry.value == v) {
            m_packageName = entry.name;
            named = true;
            break;
        }
    }
    if (!named) {
        // The core packages of the extended reserved data are named by their
        // id text; both sides upper-cased alike, so digit case does not matter.
        for (const auto& entry : CoreTimDefinitions::CorePackages) {
            if (CanonicalIdText(entry.idText) == m_packageId) {
                m_packageName = entry.sectionName;
                named = true;
                break;
            }
        }
    }
    if (!named) {
        // The CIDP package has always been called "CIPD"; stored files and
        // the editor know it by that name.
        m_packageName = v == kCidpValue ? std::string("CIPD") : HexToTag(m_packageId);
    }
    m_changed = true;
}

void CReservedPackageData::AddData(std::string value, std::string name)
{
    // The position is taken before the value is appended: with two values held, the new one is
    // number 3. A name is stored even when no default exists, as an empty text, so that both lists
    // grow together.
    if (name.empty())
        GetDefaultFieldName(static_cast<unsigned>(m_values.size() + 1), name);
    m_values.push_back(std::move(value));
    m_fieldNames.push_back(std::move(name));
    m_changed = true;
}

void CReservedPackageData::AddFieldPair(std::string key, std::string value)
{
    // Pairs keep the order they were added in, and a repeated key makes a second entry instead of
    // replacing the first.
    m_fieldPairs.emplace_back(std::move(key), std::move(value));
    m_changed = true;
}

void CReservedPackageData::SetFieldComment(const std::string& key, const std::string& comment)
{
    m_comments[key] = comment;
    m_changed = true;
}

bool CReservedPackageData::GetFieldComment(const std::string& key, std::string& comment) const
{
    const auto it = m_comments.find(key);
    if (it == m_comments.end())
        return false;
    // A comment stored as empty text still overwrites the output, although the result is then
    // false.
    comment = it->second;
    return !comment.empty();
}

void CReservedPackageData::GetDefaultFieldName(unsigned position, std::string& name) const
{
    std::string idText = m_packageId;
    const uint32_t v = ParseNumber(idText);
    // The text comparisons get m_packageId itself, not the copy that was handed to ParseNumber.
    if (const char* found = DefaultName(v, m_packageId, position))
        name = found;
}

uint32_t CReservedPackageData::GetSize() const
{
    // The 8 bytes are the id and size words. A GPIO package with a count and two pairs holds five
    // values and so takes 28 bytes.
    return static_cast<uint32_t>(8 + 4 * m_values.size());
}

void CReservedPackageData::Discard()
{
    m_values.clear();
    m_fieldNames.clear();
    m_fieldPairs.clear();
}

void CReservedPackageData::SetDataList(std::vector<std::string> values)
{
    // Replaces the values alone. If their number or order changes, the caller must also set
    // matching field names, since the two lists are paired only by index.
    m_values = std::move(values);
    m_changed = true;
}

void CReservedPackageData::SetFieldNameList(std::vector<std::string> names)
{
    m_fieldNames = std::move(names);
    m_changed = true;
}

void CReservedPackageData::RemoveData(const std::string* value)
{
    for (size_t i = 0; i < m_values.size(); ++i) {
        // Compares addresses, not texts, so among equal values exactly the one meant is removed.
        // Null matches no element.
        if (&m_values[i] != value)
            continue;
        // The erase shifts later elements down, so pointers to this value or to later ones must
        // not be used for another removal.
        m_values.erase(m_values.begin() + static_cast<std::ptrdiff_t>(i));
        // The name list can be shorter than the value list after SetDataList or SetFieldNameList,
        // so the index is checked first.
        if (i < m_fieldNames.size())
            m_fieldNames.erase(m_fieldNames.begin() + static_cast<std::ptrdiff_t>(i));
        m_changed = true;
        return;
    }
}

uint32_t CReservedPackageData::GetValuesText(std::string& text) const
{
    text.clear();
    for (const std::string& value : m_values) {
        text += value;
        text += ' ';
    }
    // This is the packed size in bytes, not the text length: "0x1" and "0x2" give the eight
    // characters "0x1 0x2 " but return 16.
    return GetSize();
}

/*
 * Reads, writes and packs a list of image maps. CImageMaps::ParseText fills one CImageMapInfo per
 * block and appends it at the block's end line; the text writer, the packer and the number writer
 * then walk that list. Field values are kept as text and turned into numbers only where needed,
 * while image types become hexadecimal codes on reading and names again on writing. The number of
 * maps put out comes from the list itself, not from the stored NUM_MAPS value.
 */
#include "imagetools/erd/image_maps.h"

#include <array>
#include <istream>
#include <ostream>

#include <fmt/format.h>

#include "imagetools/base/text_utils.h"
#include "imagetools/erd/reserved_package_data.h"

namespace {

constexpr uint32_t kImageMapsId = 0x494D4150;  // IMAP

// Image types with a name of their own in the BLF; the spelling is what
// stored BLFs hold.
constexpr std::array<const char*, 4> kNamedTypes = {"PRIMARYIMAGE", "RECOVERYIMAGE", "CPIMAGE", "PPSETINGIMAG"};
constexpr const char* kCustomTypePrefix = "CUSTMOZIEDIMAGE_TYPE";
constexpr uint32_t kFirstCustomType = 10;  // CUSTMOZIEDIMAGE_TYPE1
constexpr uint32_t kLastCustomType = 29;   // CUSTMOZIEDIMAGE_TYPE20

// The BLF name of an image type. A code without a name is written as its
// number, which reads back unchanged.
std::string TypeName(uint32_t code)
{
    // The code is the index into the names, so 2 gives CPIMAGE.
    if (code < kNamedTypes.size())
        return kNamedTypes[code];
    // The custom names count from 1: code 12 gives 12 - 9 = 3, the name ending in TYPE3.
    if (code >= kFirstCustomType && code <= kLastCustomType)
        return fmt::format("{}{}", kCustomTypePrefix, code - (kFirstCustomType - 1));
    // Reached by the codes 4 to 9 and those above 29; code 4 becomes "0x4".
    return fmt::format("0x{:X}", code);
}

// A type name back to its code as hexadecimal text; any other text (a number
// among them) is kept as it stands.
std::string TypeText(const std::string& value)
{
    // The name may stand anywhere in the value; RECOVERYIMAGE at index 1 gives "0x1".
    for (size_t code = 0; code < kNamedTypes.size(); ++code) {
        if (Contains(value, kNamedTypes[code]))
            return fmt::format("0x{:X}", code);
    }
    // Longest numbers first: TYPE1 is contained in TYPE10 to TYPE19.
    for (uint32_t n = kLastCustomType - kFirstCustomType + 1; n >= 1; --n) {
        // For n = 20 the code is 20 + 10 - 1 = 29, written as "0x1D". This is the reverse of the
        // subtraction in TypeName, so both must change together.
        if (Contains(value, fmt::format("{}{}", kCustomTypePrefix, n).c_str()))
            return fmt::format("0x{:X}", n + kFirstCustomType - 1);
    }
    return value;
}

}  // namespace

// ------------------------------------------------------------ CImageMapInfo

CImageMapInfo::CImageMapInfo() : CErdBase(ErdPackageType::ImageMapInfo, 6), m_timId("TIM1")
{
    // The names and the defaults stand in the order of the enum Field, whose values index them
    // everywhere else. A field that is added or moved has to change in all three places.
    static const std::array<const char*, 6> names = {"Image_ID", "Image_Type", "Flash_Address_Lo",
                                                     "Flash_Address_Hi", "Partition", "Enable"};
    static const std::array<const char*, 6> values = {"0", "PRIMARY", "0xFFFFFFFF", "0xFFFFFFFF", "0", "1"};
    for (size_t i = 0; i < names.size(); ++i) {
        m_fieldNames[i] = names[i];
        m_fieldValues[i] = values[i];
    }
}

CImageMapInfo::CImageMapInfo(const CImageMapInfo& other) : CErdBase(other)
{
}

CImageMapInfo& CImageMapInfo::operator=(const CImageMapInfo& other)
{
    if (&other != this)
        CErdBase::operator=(other);
    return *this;
}

// Takes nothing from the stream: CImageMaps::ParseText reads the lines of a block and sets the
// fields directly.
bool CImageMapInfo::ParseText(std::istream&, std::string)
{
    return true;
}

bool CImageMapInfo::WriteText(std::ostream& out, int) const
{
    WriteString(out, GetSectionName() + "\n" + GetEndSectionName() + "\n");
    return true;
}

uint32_t CImageMapInfo::GetSize() const
{
    return 4 * static_cast<uint32_t>(m_fieldValues.size());
}

const std::string& CImageMapInfo::GetSectionName() const
{
    static const std::string name("Image_Map_Info");
    return name;
}

const std::string& CImageMapInfo::GetEndSectionName() const
{
    static const std::string name("End_Image_Map_Info");
    return name;
}

// The order of the calls is the order of a map's words in the package. The values are handed over
// as text.
uint32_t CImageMapInfo::ToReservedPackage(CReservedPackageData& package)
{
    package.AddData(m_fieldValues[kImageId], "Image_ID");
    package.AddData(m_fieldValues[kImageType], "Type_ID");
    package.AddData(m_fieldValues[kFlashAddressLo], "Flash_Address_Lo");
    package.AddData(m_fieldValues[kFlashAddressHi], "Flash_Address_Hi");
    package.AddData(m_fieldValues[kPartition], "Partition");
    return GetSize();
}

bool CImageMapInfo::WriteNumbers(std::ostream& out) const
{
    if (m_fieldCount != m_fieldValues.size())
        return false;
    for (const auto& value : m_fieldValues)
        out << ParseNumber(value);
    return out.good();
}

// --------------------------------------------------------------- CImageMaps

CImageMaps::CImageMaps() : CErdBase(ErdPackageType::ImageMaps, 1)
{
    m_fieldNames[0] = "NUM_MAPS";
}

CImageMaps::CImageMaps(const CImageMaps& other) : CErdBase(other)
{
    // The list owns its maps through unique_ptr, so each one is duplicated; the copy shares none
    // with the original.
    for (const auto& map : other.m_maps)
        m_maps.push_back(std::make_unique<CImageMapInfo>(*map));
    SetCountFromMaps();
}

CImageMaps::~CImageMaps() = default;

CImageMaps& CImageMaps::operator=(const CImageMaps& other)
{
    // Without this return, Reset below would drop the very maps that are to be copied.
    if (&other == this)
        return *this;
    CErdBase::operator=(other);
    Reset();
    for (const auto& map : other.m_maps)
        m_maps.push_back(std::make_unique<CImageMapInfo>(*map));
    // Has to come after the copying, since the count is taken from the list.
    SetCountFromMaps();
    return *this;
}

// Called when a list is copied or assigned. ParseText does not call it, so after reading, the
// field holds what the NUM_MAPS line said.
void CImageMaps::SetCountFromMaps()
{
    m_fieldNames[0] = "NUM_MAPS";
    m_fieldValues[0] = ToHex32String(static_cast<uint32_t>(m_maps.size()));
}

void CImageMaps::Reset()
{
    CErdBase::Reset();
    m_maps.clear();
}

// The opening line is not examined; its parameter serves as the buffer for the lines that follow.
// Whether a map is open decides how a line is understood: outside a map only the section's end, a
// new block and the count matter, inside one the block's end and the fields.
bool CImageMaps::ParseText(std::istream& in, std::string line)
{
    // The map being read; it joins the list only when its end line comes.
    std::unique_ptr<CImageMapInfo> map;
    bool haveCount = false;
    for (;;) {
        const LineStatus status = ReadNextLine(in, line);
        if (status == LineStatus::TooLong) {
            ReportTooLongLine(line);
            return false;
        }
        if (status == LineStatus::End)
            return true;

        if (!map) {
            if (Contains(line, "End_Image_Maps"))
                return true;
            // Contained rather than equal, because WriteText puts a number in front, as in
            // "1_Image_Map_Info".
            if (Contains(line, "Image_Map_Info")) {
                map = std::make_unique<CImageMapInfo>();
            } else if (!haveCount && Contains(line, "NUM_MAPS")) {
                std::string key;
                std::string value;
                if (SplitKeyValue(line, key, value)) {
                    // Only the first NUM_MAPS line that splits into key and value counts. The
                    // value is stored as it stands and is not compared with the blocks that
                    // follow.
                    m_fieldValues[0] = value;
                    haveCount = true;
                }
            }
            continue;
        }

        if (Contains(line, "End_Image_Map_Info")) {
            // Moving the pointer out leaves map null, which puts the loop back to looking for the
            // next block.
            m_maps.push_back(std::move(map));
            continue;
        }
        // The section ends inside a map: the map is cut short. Stop here, so
        // the lines after the section stay with whoever reads them.
        if (Contains(line, "End_Image_Maps"))
            return false;

        std::string key;
        std::string value;
        // A comment, or a line that is no key = value line, sets no field.
        if (!SplitKeyValue(line, key, value))
            continue;
        // The keys carry the map's number in front, as in "2_Partition", so they are searched for
        // in the line. A field that has no line keeps its default from the constructor.
        auto& values = map->GetFieldValues();
        if (Contains(line, "Image_ID"))
            values[CImageMapInfo::kImageId] = value;
        else if (Contains(line, "Image_Type"))
            values[CImageMapInfo::kImageType] = TypeText(value);
        else if (Contains(line, "Flash_Address_Lo"))
            values[CImageMapInfo::kFlashAddressLo] = value;
        else if (Contains(line, "Flash_Address_Hi"))
            values[CImageMapInfo::kFlashAddressHi] = value;
        else if (Contains(line, "Partition"))
            values[CImageMapInfo::kPartition] = value;
        else if (Contains(line, "Enable"))
            values[CImageMapInfo::kEnable] = value;
    }
}

bool CImageMaps::WriteText(std::ostream& out, int flag) const
{
    std::string text = GetSectionName() + "\n";
    bool fits = true;
    // A line that is too long is only remembered here; the text is built to its end and dropped as
    // a whole before anything reaches the stream.
    auto add = [&text, &fits](std::string line) {
        // A line the readers would cut must not reach a BLF.
        if (line.size() > kMaxLineLength)
            fits = false;
        text += line;
        text += '\n';
    };
    add(fmt::format("{} = {}", m_fieldNames[0], m_maps.size()));
    int g = 0;
    for (const auto& map : m_maps) {
        // Maps are numbered from 1, and the number stands before each line of the block, the two
        // section lines included.
        ++g;
        const auto& names = map->GetFieldNames();
        const auto& values = map->GetFieldValues();
        add(fmt::format("{}_{}", g, map->GetSectionName()));
        add(fmt::format("{}_{} = {}", g, names[CImageMapInfo::kImageId], values[CImageMapInfo::kImageId]));
        // The stored text goes through a number to its name: "0x1" is written as RECOVERYIMAGE,
        // which TypeText turns back into "0x1".
        add(fmt::format("{}_{} = {}", g, names[CImageMapInfo::kImageType],
                        TypeName(ParseNumber(values[CImageMapInfo::kImageType]))));
        for (unsigned field : {CImageMapInfo::kFlashAddressLo, CImageMapInfo::kFlashAddressHi,
                               CImageMapInfo::kPartition})
            add(fmt::format("{}_{} = {}", g, names[field], values[field]));
        add(fmt::format("{}_{} = {}", g, names[CImageMapInfo::kEnable],
                        flag != 0 ? values[CImageMapInfo::kEnable] : std::string("1")));
        add(fmt::format("{}_{}", g, map->GetEndSectionName()));
    }
    text += GetEndSectionName() + "\n";
    if (!fits)
        return false;
    WriteString(out, text);
    return true;
}

uint32_t CImageMaps::GetSize() const
{
    // The tag, the size and the count take 12 bytes, and the five packed words of a map take 20,
    // so two maps give 52. The enable flag is not packed, which is why CImageMapInfo::GetSize,
    // with its six fields, is not used here.
    return 12 + 20 * static_cast<uint32_t>(m_maps.size());
}

const std::string& CImageMaps::GetSectionName() const
{
    static const std::string name("Image_Maps");
    return name;
}

const std::string& CImageMaps::GetEndSectionName() const
{
    static const std::string name("End_Image_Maps");
    return name;
}

uint32_t CImageMaps::ToReservedPackage(CReservedPackageData& package)
{
    package.SetPackageId(ToHex32String(kImageMapsId));
    // The boot ROM reads as many maps as this word says, so it is the real
    // number of maps, whatever the NUM_MAPS line of the BLF claimed.
    package.AddData(ToHex32String(static_cast<uint32_t>(m_maps.size())), "NUM_MAPS");
    // The words of the maps follow the count in list order.
    for (const auto& map : m_maps)
        map->ToReservedPackage(package);
    return GetSize();
}

bool CImageMaps::WriteNumbers(std::ostream& out) const
{
    if (m_fieldCount != m_fieldValues.size())
        return false;
    // Nothing separates the numbers. With two maps and a stream in its default decimal format,
    // 1229799760, 52 and 2 run together as 1229799760522.
    out << static_cast<int32_t>(kImageMapsId) << GetSize() << m_maps.size();
    bool result = true;
    for (const auto& map : m_maps) {
        // The first map that fails ends the loop; what was written before it stays in the stream.
        result = map->WriteNumbers(out);
        if (!result)
            break;
    }
    if (!out.good())
        return false;
    return result;
}

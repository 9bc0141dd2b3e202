/*
 * Builds one flash device of an FBF file: it turns the settings of a BLF into a device header,
 * takes over the image sources, and produces the header, the entries and the image data.
 * Construction fills one of two header forms, and IsOldForm picks the matching record sizes in
 * every later step. The image list is filled from outside through Images(); byte totals, header
 * block size and stored entries all derive from it. WriteImageData comes last: it needs numbered
 * sources, a header block already laid out and its offset set, because it patches checksums into
 * that block. It finds an entry by position, so the list must hold the erase-only entries first
 * and then the sources in their order.
 */
#include "imagetools/flash/flash_device.h"

#include "imagetools/base/log.h"
#include "imagetools/base/text_utils.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/flash/flash_image.h"
#include "imagetools/flash/flasher_binary.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <utility>

namespace {

constexpr char kFlashProperties[] = "Flash_Properties";
constexpr char kTimConfiguration[] = "TIM_Configuration";
// Passed to the parser as the default so that an absent key can be recognised. A BLF that really
// gives 0xFFFFFFFF cannot be told apart from one without the key.
constexpr uint32_t kMissing = 0xFFFFFFFF;

// Each code equals the last two hex digits of its text, for example "0x4E414E0D" gives 0x0D = 13.
// The codes have gaps (20, 23, 26), so a position in the table cannot stand in for the code.
const std::array<std::pair<const char*, uint32_t>, 25> kFlashTypeIds = {{
    {"0x00000000", 0},  {"0x4E414E01", 1},  {"0x4E414E02", 2},  {"0x58495003", 3},  {"0x4E414E04", 4},
    {"0x58495005", 5},  {"0x4E414E06", 6},  {"0x4D4D4307", 7},  {"0x4D4D4308", 8},  {"0x4D4D4309", 9},
    {"0x5350490A", 10}, {"0x4D4D430B", 11}, {"0x4D4D430C", 12}, {"0x4E414E0D", 13}, {"0x4E414E0E", 14},
    {"0x5849500F", 15}, {"0x4E414E10", 16}, {"0x4E414E11", 17}, {"0x4E414E12", 18}, {"0x4E414E13", 19},
    {"0x53444914", 20}, {"0x53504917", 23}, {"0x5350491A", 26}, {"0x5350491B", 27}, {"0x5350491C", 28},
}};

// A decimal number as atoi reads it, without its undefined overflow.
int64_t ReadDecimal(const std::string& text)
{
    // Text without a leading number gives 0, and reading stops at the first character that is not
    // a digit. Too large a number saturates at the 64-bit limit instead of being undefined.
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    // Keeps the low 32 bits and reads them as signed, so "4294967295" comes back as -1. The 64-bit
    // return type lets callers subtract two results without overflow.
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

}  // namespace

// The form code must be stored before the body runs, since IsOldForm reads it there. An exception
// from a set-up function leaves no device behind.
CFlashDevice::CFlashDevice(const std::string& blfPath, uint32_t index, uint32_t sectorSize, uint32_t sourceListValue,
                           uint32_t eraseAllFlash, uint32_t resetBbt, uint32_t flashNandId, uint32_t productionMode,
                           uint8_t ueBootOption, uint32_t processorCode)
    : m_blfPath(blfPath),
      m_sectorSize(sectorSize),
      m_sourceListValue(sourceListValue),
      m_eraseAllFlash(eraseAllFlash),
      m_resetBbt(resetBbt),
      m_flashNandId(flashNandId),
      m_productionMode(productionMode),
      m_ueBootOption(ueBootOption),
      m_processorCode(processorCode)
{
    if (IsOldForm())
        SetUpOrmondxDevice(index);
    else
        SetUpDevice();
}

// Defined here, where flash_image.h is included: the header only forward-declares CFlashImage, and
// destroying the unique_ptrs in m_images needs the complete type.
CFlashDevice::~CFlashDevice() = default;

uint32_t CFlashDevice::GetFlashTypeId(const std::string& bootFlashSignature)
{
    // Table order decides, not the position in the text: when several texts occur, the earliest
    // table row wins. The match is case-sensitive, so lower-case hex digits are not found.
    for (const auto& [text, code] : kFlashTypeIds)
        if (bootFlashSignature.find(text) != std::string::npos)
            return code;
    return 255;
}

// Works on a trimmed copy, cuts it at commas and expands each item through add. Duplicates are
// kept and each takes one of the 32 slots. A negative number is stored as its unsigned 32-bit
// value, so "-5" becomes 0xFFFFFFFB.
std::vector<uint32_t> CFlashDevice::ParseSkipBlocks(const std::string& text)
{
    std::vector<uint32_t> blocks;
    std::string list = CTimLib::TrimWSCopy(text);
    if (list.empty())
        return blocks;
    auto add = [&](int64_t low, int64_t high) {
        if (low > high)
            std::swap(low, high);
        // Checked before the loop, so a huge range is refused without first filling memory. The
        // size is computed in 64 bits because a range can span up to 2^32 numbers. "0-31" just
        // fits an empty list; "0-32" names 33 blocks and throws.
        if (uint64_t(high - low) + 1 + blocks.size() > fbf::kMaxSkipBlocks)
            ThrowZmrbhd("Skip_Blocks_Number lists more than %u blocks: %s", fbf::kMaxSkipBlocks, text.c_str());
        for (int64_t b = low; b <= high; ++b)
            blocks.push_back(static_cast<uint32_t>(b));
    };
    size_t start = 0;
    // The comparison is <= because start may equal the size after a trailing comma; that last item
    // is empty and skipped. Without a further comma, start becomes size + 1 and the loop ends.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos)
            comma = list.size();
        const std::string item = CTimLib::TrimWSCopy(list.substr(start, comma - start));
        start = comma + 1;
        // An empty item names no block ("3,5," or "3,,5"): block 0 is
        // skipped only when the list says so.
        if (item.empty())
            continue;
        // A dash after the first character separates a range; a leading one
        // is the number's sign.
        const size_t dash = item.size() > 1 ? item.find('-', 1) : std::string::npos;
        if (dash == std::string::npos) {
            const int64_t n = ReadDecimal(item);
            add(n, n);
        } else {
            // Blanks around the dash need no trimming: strtoll skips leading ones and stops at
            // trailing ones. "10 - 12" gives 10, 11, 12, and "7-5" gives 5, 6, 7 because add swaps
            // the ends.
            add(ReadDecimal(item.substr(0, dash)), ReadDecimal(item.substr(dash + 1)));
        }
    }
    return blocks;
}

// Packs the text into one word, the first four characters in the low half and the rest in the high
// half. "AB1234C" starts at the 1, gives digits 0x1234 and tail 0x43, and returns 0x00431234.
uint32_t CFlashDevice::GetProcessorNumber(const std::string& processorType)
{
    const auto digit = std::find_if(processorType.begin(), processorType.end(),
                                    [](unsigned char c) { return std::isdigit(c) != 0; });
    if (digit == processorType.end())
        return 0;
    const size_t first = static_cast<size_t>(digit - processorType.begin());
    // A text with fewer than four characters from its first digit packs the
    // ones it has; each missing one counts as the digit 0.
    uint32_t digits = 0;
    for (size_t i = 0; i < 4; ++i) {
        const size_t at = first + i;
        // The mask keeps a non-digit within its own 4 bits: 'A' - '0' is 17 and becomes 1. The
        // result is then not a decimal reading of the text, but neighbouring digits stay intact.
        const uint32_t value =
            at < processorType.size() ? (static_cast<uint32_t>(static_cast<unsigned char>(processorType[at]) - '0') & 0xF) : 0;
        digits = (digits << 4) | value;
    }
    uint32_t tail = 0;
    for (size_t i = first + 4; i < processorType.size(); ++i)
        tail = (tail << 8) + static_cast<unsigned char>(processorType[i]);
    // Just 16 bits remain for the tail, so of a longer tail only the last two characters survive.
    return digits | ((tail & 0xFFFF) << 16);
}

uint32_t CFlashDevice::GetOsType(const std::string& ffosType)
{
    static const std::array<std::pair<const char*, uint32_t>, 5> kOsTypes = {
        {{"NONE", 0}, {"OWRT", 1}, {"RTOS", 2}, {"KRNL", 3}, {"ANDROID", 4}}};
    // As in GetFlashTypeId, the first table row found anywhere in the text wins. An empty or
    // unknown text gives 255, whereas the "NONE" that SetUpDevice passes for an absent key gives
    // 0.
    for (const auto& [text, code] : kOsTypes)
        if (ffosType.find(text) != std::string::npos)
            return code;
    return 255;
}

void CFlashDevice::SetUpDevice()
{
    DeviceHeader& h = m_header;
    h.DeviceFlags = 0;
    h.UE_Boot_Option = m_ueBootOption;
    h.Platform_Code = static_cast<uint8_t>(m_processorCode);
    h.Erase_All_Flash = m_eraseAllFlash;
    h.Reset_BBT = m_resetBbt;
    h.Flash_NandID = m_flashNandId;
    h.ProductionMode = m_productionMode;
    h.BBCS_Enabled = static_cast<uint8_t>(m_parser.GetReservedPackageValue("BBCS", "Enabled", "End_BBCS", 0, m_blfPath));
    h.CRCS_Enabled = static_cast<uint8_t>(m_parser.GetReservedPackageValue("CRCS", "Enabled", "End_CRCS", 0, m_blfPath));
    h.OS_Type = GetOsType(m_parser.GetProfileString(kTimConfiguration, "FFOS_Type", "NONE", m_blfPath));
    h.Processor_Number =
        GetProcessorNumber(m_parser.GetProfileString(kTimConfiguration, "Processor_Type", "NOT AVAILABLE", m_blfPath));
    const std::vector<uint32_t> skip =
        ParseSkipBlocks(m_parser.GetProfileString(kFlashProperties, "Skip_Blocks_Number", "", m_blfPath));
    h.Skip_Blocks = {};
    // ParseSkipBlocks returns at most 32 numbers, which is what keeps this copy inside the fixed
    // array. Unused slots stay zero, so Skip_Blocks_Count is what tells a listed block 0 from an
    // empty slot.
    std::copy(skip.begin(), skip.end(), h.Skip_Blocks.begin());
    h.Skip_Blocks_Count = static_cast<uint32_t>(skip.size());
    // m_workText holds the flash family in the old form only; GetFlashFamily reads m_flashFamily
    // for this one.
    m_workText.clear();
    m_flashFamily = m_parser.GetProfileString(kFlashProperties, "Flash_Family", "", m_blfPath);
    m_spareAreaSize = m_parser.GetProfileInt(kFlashProperties, "Spare_Area_Size", kMissing, m_blfPath);
    m_dataAreaSize = m_parser.GetProfileInt(kFlashProperties, "Data_Area_Size", kMissing, m_blfPath);
    m_flashBlockSize = m_parser.GetProfileInt(kFlashProperties, "Flash_Block_Size", 0x20000, m_blfPath);
}

void CFlashDevice::SetUpOrmondxDevice(uint32_t index)
{
    OrmondxDeviceHeader& h = m_oldHeader;
    h.DeviceFlags = 0;
    uint32_t reservedBlocks = m_parser.GetProfileInt(kFlashProperties, "Number_of_Blocks_0", 0, m_blfPath);
    m_spareAreaSize = m_parser.GetProfileInt(kFlashProperties, "Spare_Area_Size", 0, m_blfPath);
    m_dataAreaSize = m_parser.GetProfileInt(kFlashProperties, "Data_Area_Size", 0, m_blfPath);
    m_flashBlockSize = m_parser.GetProfileInt(kFlashProperties, "Flash_Block_Size", kMissing, m_blfPath);
    h.Sections[0][5] = m_spareAreaSize;

    const uint32_t flashType =
        GetFlashTypeId(m_parser.GetProfileString("TIM Configuration", "Boot_Flash_Signature", "NOT AVAILABLE", m_blfPath));
    m_workText = m_parser.GetProfileString(kFlashProperties, "Flash_Family", "NOT AVAILABLE", m_blfPath);

    const bool nand = m_workText == "NAND";
    const bool oneNand = m_workText == "ONENAND";
    // The subtype depends on data area size, family and, for NAND, flash type. With 2048 bytes
    // NAND gives 0 or 1 and ONENAND 4; with 4096 bytes NAND gives 2 or 3 and ONENAND 6; other
    // families give 30. Any other size, or a NAND type other than 4 and 13, leaves the initial 0.
    if (m_dataAreaSize == 2048) {
        if (nand) {
            if (flashType == 4)
                h.NAND_Subtype = 0;
            else if (flashType == 13)
                h.NAND_Subtype = 1;
        } else {
            h.NAND_Subtype = oneNand ? 4 : 30;
        }
    } else if (m_dataAreaSize == 4096) {
        if (nand) {
            if (flashType == 4)
                h.NAND_Subtype = 2;
            else if (flashType == 13)
                h.NAND_Subtype = 3;
        } else {
            h.NAND_Subtype = oneNand ? 6 : 30;
        }
    }

    // Reads numbered sections until the first absent Number_of_Blocks key. Section 0 must be
    // complete, so m_sections holds at least one element once the loop ends. The block size comes
    // from the same key for every section.
    for (uint32_t i = 0;; ++i) {
        const std::string startKey = "Start_Address_" + std::to_string(i);
        const std::string blocksKey = "Number_of_Blocks_" + std::to_string(i);
        FlashSection section;
        section.startAddress = m_parser.GetProfileInt(kFlashProperties, startKey, kMissing, m_blfPath);
        section.blockSize =
            CTimLib::ParseNumber(m_parser.GetProfileString(kFlashProperties, "Flash_Block_Size", "0x20000", m_blfPath));
        section.numberOfBlocks = m_parser.GetProfileInt(kFlashProperties, blocksKey, kMissing, m_blfPath);
        if (i == 0 && section.startAddress == kMissing) {
            PrintLog("pszDEV_HEADER_I=%s, pszStart_Address_I=%s", ("DEV_HEADER_" + std::to_string(index)).c_str(),
                     startKey.c_str());
            ThrowZmrbhd("%s", "Missing Start_Address field in flash ini");
        }
        if (section.blockSize == kMissing)
            ThrowZmrbhd("%s", "Missing Block_Size field in flash ini");
        if (section.numberOfBlocks == kMissing) {
            if (i == 0)
                ThrowZmrbhd("%s", "Missing Number_of_Blocks field in flash ini");
            break;
        }
        // Tested after the end-of-list check, so a BLF with exactly three sections leaves the loop
        // at i = 3 instead of throwing. It also guards the writes to h.Sections below.
        if (i >= kMaxSections)
            ThrowZmrbhd("%s", "Flasher support only 3 Flash Sections!");
        m_sections.push_back(section);
        h.Sections[i][0] = section.numberOfBlocks;
        h.Sections[i][1] = section.blockSize;
        h.Sections[i][2] = section.startAddress;
    }
    h.Sections[1][0] = 0;
    h.Sections[1][1] = 0;
    h.Sections[1][2] = 0;
    if (reservedBlocks == kMissing)
        reservedBlocks = (2 * m_sections[0].numberOfBlocks) / 100;
    h.Sections[0][4] = reservedBlocks;
}

// The device becomes the owner, and pointers handed out earlier by GetSources dangle after this
// call. The argument must not be the device's own Sources() list, because the first step would
// empty it.
void CFlashDevice::AttachSources(std::vector<std::unique_ptr<CFlasherBinary>>& sources)
{
    m_sources.clear();
    for (auto& source : sources) {
        if (!source)
            continue;
        source->SetAttached();
        m_sources.push_back(std::move(source));
    }
    sources.clear();
}

// Appends to the list without clearing it. The pointers stay owned by the device.
void CFlashDevice::GetSources(std::vector<CFlasherBinary*>& out) const
{
    for (const auto& source : m_sources)
        if (source)
            out.push_back(source.get());
}

// Replaces the earlier areas with copies, so the caller's list may be destroyed afterwards.
void CFlashDevice::SetEraseAreas(const std::vector<std::unique_ptr<EraseOnlyArea>>& areas)
{
    m_eraseAreas.clear();
    for (const auto& area : areas)
        if (area)
            m_eraseAreas.push_back(*area);
}

// Each source starts one sector past the value the previous AssignSectors returned: if that is 12,
// the next starts at 13. The result is the first free sector, or firstSector itself without
// sources. Source order matters here, so any sorting has to happen before.
uint32_t CFlashDevice::NumberSectors(uint32_t firstSector)
{
    uint32_t next = firstSector;
    for (auto& source : m_sources)
        next = source->AssignSectors(next) + 1;
    return next;
}

namespace {
// Adds the lengths of the images whose command word satisfies pred. The 64-bit sum does not wrap
// when several large images pass 4 GiB together. The list must not hold null images.
template <class Pred>
uint64_t SumLengths(const std::vector<std::unique_ptr<CFlashImage>>& images, Pred pred)
{
    uint64_t sum = 0;
    for (const auto& image : images)
        if (pred(image->GetCommands()))
            sum += image->GetLength();
    return sum;
}
}  // namespace

uint64_t CFlashDevice::GetBytesToProgram() const
{
    // The mask covers the verify, erase and no-data bits; an image with any of them counts once,
    // one with none adds nothing. The totals overlap: commands 0x3 count here and in both the
    // verify and the erase total.
    return SumLengths(m_images, [](uint32_t c) { return (c & 0x7) != 0; });
}
uint64_t CFlashDevice::GetBytesToVerify() const
{
    return SumLengths(m_images, [](uint32_t c) { return (c & fbf::kCommandVerify) != 0; });
}
uint64_t CFlashDevice::GetBytesToErase() const
{
    return SumLengths(m_images, [](uint32_t c) { return (c & fbf::kCommandErase) != 0; });
}
uint64_t CFlashDevice::GetTotalLength() const
{
    return SumLengths(m_images, [](uint32_t) { return true; });
}

void CFlashDevice::SetImageCount(uint32_t count)
{
    if (IsOldForm()) {
        // The old header stores the count in a single byte, where 256 would turn into 0.
        if (count > 0xFF)
            ThrowZmrbhd("An ORMONDx FBF device holds at most 255 images, %u were placed", count);
        m_oldHeader.nOfImages = static_cast<uint8_t>(count);
    } else {
        m_header.nOfImages = count;
    }
}

uint32_t CFlashDevice::GetImageCount() const
{
    return IsOldForm() ? m_oldHeader.nOfImages : m_header.nOfImages;
}

uint64_t CFlashDevice::HeaderBlockSize() const
{
    // Counts the entries in the image list, not the number set by SetImageCount, so the two must
    // agree before the header is stored. Three images take 244 + 3 * 52 = 400 bytes in the current
    // form and 132 + 3 * 28 = 216 in the old one.
    return IsOldForm() ? fbf::kOrmondxDeviceHeaderSize + uint64_t(fbf::kOrmondxImageEntrySize) * m_images.size()
                       : fbf::kDeviceHeaderSize + uint64_t(fbf::kImageEntrySize) * m_images.size();
}

// The destination needs room for the whole header of the active form. The return value is the
// distance from there to the first image entry. The image count must be set beforehand, as it is
// stored with the header.
uint32_t CFlashDevice::CopyDeviceHeader(uint8_t* destination)
{
    char text[1024];
    if (IsOldForm()) {
        std::snprintf(text, sizeof text, "\nWriting Device Header:\nm_Ormondxdev.nOfImages = %d\nm_Ormondxdev.DeviceFlags = %d\n",
                      m_oldHeader.nOfImages, static_cast<int>(m_oldHeader.DeviceFlags));
        PrintLog("%s", text);
        m_oldHeader.Store(destination);
        return fbf::kOrmondxDeviceHeaderSize;
    }
    std::snprintf(text, sizeof text, "\nWriting Device Header:\nm_dev.nOfImages = %d\nm_dev.DeviceFlags = %d\n",
                  static_cast<int>(m_header.nOfImages), static_cast<int>(m_header.DeviceFlags));
    PrintLog("%s", text);
    m_header.Store(destination);
    return fbf::kDeviceHeaderSize;
}

// The destination is the first byte after the device header, with room for every entry. Position
// in the list fixes the place: entry 2 of the current form starts at byte 104.
void CFlashDevice::CopyImageEntries(uint8_t* destination) const
{
    const uint32_t size = IsOldForm() ? fbf::kOrmondxImageEntrySize : fbf::kImageEntrySize;
    for (size_t i = 0; i < m_images.size(); ++i) {
        PrintLog("\nImage file name:%s", m_images[i]->GetFileName().c_str());
        m_images[i]->CopyEntry(destination + i * size);
    }
}

bool CFlashDevice::WritesPlain(size_t i) const
{
    const size_t n = m_sources.size();
    const uint32_t id = i < n ? m_sources[i]->GetImageId() : 0;
    // With a single source the answer is false whatever its id. The n > 1 test also keeps n - 1
    // from wrapping when there are no sources.
    return n > 1 && ((i == 0 && id == fbf::kImageIdTim4) || (i == n - 1 && id == fbf::kImageIdTimh));
}

// Goes through the sources in order, with sectorCounter carried from one to the next and on to the
// caller. Checksums are final in headerBlock only after the return, so the block has to be written
// out after this call. When it throws, data of earlier sources may already be written.
int CFlashDevice::WriteImageData(uint32_t& sectorCounter, std::vector<uint8_t>& buffer,
                                 std::vector<uint8_t>& headerBlock, const std::string& entryName, uint32_t slot,
                                 bool share, const std::string& key, const FbfByteSink* sink)
{
    const size_t n = m_sources.size();
    const size_t eraseEntries = m_eraseOnlySources.size();
    for (size_t i = 0; i < n; ++i) {
        CFlasherBinary& source = *m_sources[i];
        // The data go exactly where the entry says, or the FBF is not made.
        if (source.HasData() && source.HasFile() && sectorCounter != source.GetFirstSector())
            ThrowZmrbhd("FBF file %s: data of %s would start at sector %u, its entry names sector %u",
                        entryName.c_str(), source.GetPath().c_str(), sectorCounter, source.GetFirstSector());
        // A sink takes precedence over share, slot and key, which are then ignored.
        if (sink)
            source.WriteSourceDataTo(sectorCounter, buffer, entryName, *sink);
        else if (!share || WritesPlain(i))
            source.WriteSourceData(sectorCounter, buffer, entryName);
        else
            source.WriteSourceDataShared(sectorCounter, buffer, entryName, slot, key);
        if (!source.HasData())
            continue;
        // Confirms that the write consumed exactly the sectors up to the entry's last one. A
        // source whose first sector is 0 is exempt.
        if (source.GetFirstSector() != 0 && sectorCounter != source.GetLastSector() + 1)
            ThrowZmrbhd("FBF file %s: data of %s end before sector %u, its entry ends with sector %u",
                        entryName.c_str(), source.GetPath().c_str(), sectorCounter, source.GetLastSector());
        // Checksums are summed while the data are written; each goes into
        // the source's own entry, which follows the erase-only entries.
        const size_t entry = eraseEntries + i;
        // Example for the current form with the header at 76 and one erase-only entry: source 0
        // has entry 1, so its checksum lies at 76 + 244 + 52 + 48 = 420. The 64-bit sum keeps the
        // bounds check below free of wrap-around.
        const uint64_t offset =
            IsOldForm() ? uint64_t(m_headerOffset) + fbf::kOrmondxDeviceHeaderSize +
                              uint64_t(fbf::kOrmondxImageEntrySize) * entry + ormondx_image_struct::kChecksumOffset
                        : uint64_t(m_headerOffset) + fbf::kDeviceHeaderSize + uint64_t(fbf::kImageEntrySize) * entry +
                              image_struct::kChecksumOffset;
        if (entry >= m_images.size() || offset + 4 > headerBlock.size())
            ThrowZmrbhd("FBF file %s has no header entry for %s", entryName.c_str(), source.GetPath().c_str());
        // The checksum goes to both the image object and the bytes already laid out, so the two
        // stay in step.
        m_images[entry]->SetChecksum(source.GetChecksum());
        fbf::PutU32(headerBlock.data() + offset, source.GetChecksum());
    }
    return 0;
}

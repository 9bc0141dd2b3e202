// Old-platform BLFs: the old format (blank-separated keys, a flash
// configuration file of its own, reserved data as raw words) converted into
// a current-format BLF at m_CvtBlfPath, which the BLF reader then parses.
#include <fmt/format.h>

#include <array>
#include <fstream>
#include <optional>
#include <sstream>

#include "imagetools/base/file_utils.h"
#include "imagetools/base/log.h"
#include "imagetools/erd/reserved_package_data.h"
#include "imagetools/imgprep/blf_info.h"
#include "imagetools/imgprep/image_preparer.h"

namespace {

// Turns an old-format BLF and the flash configuration file it names into text in the current
// format. ConvertOldBlf2New drives the run: WriteConvertedBlf reads the settings, then sends the
// header sections, the reserved data, the extended reserved data and the image list to one stream,
// in that order. Values pass between the steps through m_BlfSettings, m_OldBlfTimDescriptor and
// the OldBlfCounts record, so the reading steps must come before the writing ones. Where an old
// key is missing, a default such as NOT AVAILABLE stands in for its value.
constexpr const char* kNotAvailable = "NOT AVAILABLE";
constexpr const char* kFlasherSection = "Brisa Flasher Properties";
constexpr const char* kTimSection = "TIM Configuration";
constexpr const char* kDeviceSection = "DEV_HEADER_0";
constexpr const char* kSlashes = "////////////////////////////////////////////////////////////";

// Packs four characters into a word, the first in the top byte, so "OPTH" gives 0x4F505448. The
// parameter takes four characters and the closing zero; a literal of another length does not
// compile. The step through uint8_t keeps a character above 0x7F from spreading its sign into the
// upper bytes.
constexpr uint32_t Tag(const char (&text)[5])
{
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 | uint32_t(uint8_t(text[2])) << 8 |
           uint8_t(text[3]);
}

// The reserved data must start with this word, and the terminator tag below must follow the
// packages.
constexpr uint32_t kHeaderTag = Tag("OPTH");
constexpr uint32_t kTerminatorTag = Tag("Term");
constexpr uint32_t kErasTag = Tag("ERAS");

// The match is exact and case counts: "DDrH" is listed, "DDRH" is not. A word that is not listed
// is not lost, as ParseOldReservedData still opens a package for it when no data is due.
bool IsKnownPackageTag(uint32_t word)
{
    static constexpr std::array kTags = {
        Tag("GPIO"), Tag("DDrH"), Tag("UART"), Tag("BIND"), Tag("Resm"), uint32_t{0x00555342}, Tag("DDRG"),
        Tag("DDRC"), Tag("DDRT"), Tag("TZID"), Tag("CMCC"), Tag("OPDV"), Tag("TZON"), Tag("Rsm2"), Tag("MODE"),
        Tag("ESCS"), Tag("VREQ"), Tag("CUST"), Tag("ESv2"), Tag("NOKD"), Tag("NOFC"), uint32_t{0x6D42944E},
        Tag("mDOC"), Tag("ERAS"), Tag("mBDT"), Tag("NERA"), Tag("SKIP")};
    // Ten tags that share the letters USB and differ in the last byte, 0 to 9.
    if (word >= 0x55534200 && word <= 0x55534209)
        return true;
    for (uint32_t tag : kTags)
        if (tag == word)
            return true;
    return false;
}

// The blocks of the old extended reserved data, in the order they are
// tried: a longer name before the shorter one it contains.
struct OldBlock {
    // Looked for anywhere in a line, and also used after "End " to recognise the block's closing
    // line.
    const char* oldName;
    const char* newName;
};
// "Trust_Zone_Regid" stands before "Trust_Zone" and "Usb Vendor Request" before "Usb"; the other
// way round the shorter entry would take the longer block's line. A new entry has to be placed by
// the same rule.
constexpr OldBlock kOldBlocks[] = {
    {"Clock Enable", "Clock_Enable"},
    {"DDR Geometry", "DDR_Geometry"},
    {"DDR Timing", "DDR_Timing"},
    {"DDR Custom", "DDR_Custom"},
    {"Frequency", "Frequency"},
    {"Voltages", "Voltages"},
    {"Configure Memory Control", "Configure_Memory_Control"},
    {"Trust_Zone_Regid", "Trust_Zone_Regid"},
    {"Trust_Zone", "Trust_Zone"},
    {"OpDiv", "OpDiv"},
    {"OpMode", "OpMode"},
    {"GpioSet", "GpioSet"},
    {"Usb Vendor Request", "Usb_Vendor_Request"},
    {"Usb", "Usb"},
    {"Uart", "Uart"},
    {"AutoBind", "AutoBind"},
    {"Resume DDR", "Resume_DDR"},
    {"Resume", "Resume"},
    {"Xfer", "Xfer"},
    {"Escape Sequence", "Escape_Sequence"},
    {"Core Reset", "Core_Reset"},
    {"BBMT", "BBMT"},
    {"Consumer ID", "Consumer_ID"},
    {"DDR Initialization", "DDR_Initialization"},
    {"TZ Initialization", "TZ_Initialization"},
    {"TZ Operations", "TZ_Operations"},
};

bool Contains(const std::string& text, const std::string& part)
{
    return FindText(text, part).has_value();
}

// A name taken from the old BLF and joined to the program folder must stay
// in that folder's tree.
bool StaysInFolder(const std::string& relative)
{
    // A name that starts at the root is refused outright.
    if (!relative.empty() && relative.front() == '/')
        return false;
    std::istringstream parts(relative);
    std::string part;
    // Only a whole part equal to ".." is refused: "a/../b" fails, while "a..b/c" passes.
    while (std::getline(parts, part, '/'))
        if (part == "..")
            return false;
    return true;
}

}  // namespace

// Turns npos into an empty optional, so that a failed search cannot be used as a position by
// mistake. An empty search text is found at 0.
std::optional<size_t> FindText(const std::string& text, const std::string& search)
{
    const size_t at = text.find(search);
    return at == std::string::npos ? std::nullopt : std::optional<size_t>(at);
}

std::optional<size_t> FindLastText(const std::string& text, const std::string& search)
{
    const size_t at = text.rfind(search);
    return at == std::string::npos ? std::nullopt : std::optional<size_t>(at);
}

// "Rate:5" with position 4 becomes "Rate = 5". Blanks already there stay, so "Rate: 5" ends up
// with two after the sign. A position at or past the end changes nothing.
void ReplaceWithEquals(std::string& text, size_t position)
{
    if (position < text.size())
        text.replace(position, 1, " = ");
}

// Succeeds only when both the conversion and the write do. A false result does not mean that
// m_CvtBlfPath is untouched, since the text of a failed conversion is written too.
bool CImagePreparer::ConvertOldBlf2New(const std::string& blfPath)
{
    // The old BLF and its CFG are read as they are now, not as an earlier
    // lookup cached them.
    m_BlfParser.ClearBlfCache();
    // The converted file holds what was gathered up to a failure, as the
    // text is written at each stage.
    std::ostringstream out;
    const bool converted = WriteConvertedBlf(blfPath, out);
    std::string text = out.str();
    if (!WriteBlfFile(m_CvtBlfPath, text, 0666, 0)) {
        PrintErrorLog("Write converted blf file %s failed\n", m_CvtBlfPath.c_str());
        return false;
    }
    return converted;
}

// The header text needs the settings and counts read just before it, and the image list relies on
// the limit ReadOldBlfSettings puts on counts.images. A failure in the reserved data leaves the
// header sections in `out`.
bool CImagePreparer::WriteConvertedBlf(const std::string& blfPath, std::ostream& out)
{
    OldBlfCounts counts;
    if (!ReadOldBlfSettings(blfPath, counts))
        return false;
    out << OldBlfHeaderText(blfPath, counts);
    if (!ParseOldReservedData(blfPath)) {
        PrintErrorLog("ParseORMONDx_ReservedData failed..\n");
        return false;
    }
    WriteReservedData(out);
    ConvertOldExtendedReservedData(blfPath, out);
    out << OldBlfImageListText(blfPath, counts.images);
    return true;
}

// The file is passed on each call because one section name can occur in both files: the flasher
// properties are read from the BLF and from the CFG.
std::string CImagePreparer::OldText(const char* section, const std::string& key, const std::string& defaultValue,
                                    const std::string& file)
{
    return m_BlfParser.GetProfileString(section, key, defaultValue, file);
}

uint32_t CImagePreparer::OldNumber(const char* section, const std::string& key, uint32_t defaultValue,
                                   const std::string& file)
{
    return m_BlfParser.GetProfileInt(section, key, defaultValue, file);
}

// The CFG has to be found first, as the BLF only names it and the flash values are in it. Returns
// false when it is not found, the flash family is not one of the three known ones, or a count is
// too large; members set up to that point keep their new values.
bool CImagePreparer::ReadOldBlfSettings(const std::string& blfPath, OldBlfCounts& counts)
{
    const std::string cfgName = OldText(kFlasherSection, "Flash Configuration File Path", kNotAvailable, blfPath);
    // A BLF without the path key gives "<program folder>/NOT AVAILABLE", so unless a file of that
    // name exists the run ends at the check below.
    m_FlashConfigFilePath = fmt::format("{}/{}", m_ExeFolder, cfgName);
    if (!StaysInFolder(cfgName) || !IsFileExist(m_FlashConfigFilePath)) {
        PrintLog("file %s is not exist", m_FlashConfigFilePath.c_str());
        return false;
    }
    const std::string& cfg = m_FlashConfigFilePath;
    BlfSettings& settings = m_BlfSettings;
    settings.Flash_Block_Size = CTimLib::ParseNumber(OldText(kDeviceSection, "Block_Size_0", kNotAvailable, cfg));
    settings.FBF_Sector_Size = OldNumber("KARST_FLASHER_INPUT_FILE", "FBF_Sector_Size", 0xFFFFFFFF, cfg);
    const std::string family = OldText(kDeviceSection, "FlashFamily", kNotAvailable, cfg);
    // The comparison is exact: "eMMC" passes, "EMMC" is unknown.
    if (family != "ONENAND" && family != "NAND" && family != "eMMC") {
        settings.Flash_Family = "Unknown";
        PrintErrorLog("ERROR:Unknown flash family:%s!\n", settings.Flash_Family.c_str());
        return false;
    }
    settings.Flash_Family = family;
    m_OldBlfBlockCount = static_cast<int32_t>(OldNumber(kDeviceSection, "Number_of_Blocks_0", 0, cfg));
    m_OldBlfStartAddress =
        static_cast<int32_t>(CTimLib::ParseNumber(OldText(kDeviceSection, "Start_Address_0", kNotAvailable, blfPath)));
    settings.FlasherLoadAddress = OldText(kFlasherSection, "FlasherLoadAddress", kNotAvailable, blfPath);
    settings.Data_Area_Size = OldText(kDeviceSection, "Data Area Size", kNotAvailable, cfg);
    settings.Spare_Area_Size = OldText(kDeviceSection, "Spare Area Size", kNotAvailable, cfg);
    // Only the value 1 counts as set; a missing key or any other number means not trusted. The
    // erase-all flag below follows the same rule.
    counts.trusted = OldNumber(kTimSection, "Trusted", 0, blfPath) == 1;
    CTimDescriptor& tim = m_OldBlfTimDescriptor;
    tim.SetTimVersion(OldText(kTimSection, "Version", kNotAvailable, blfPath));
    tim.SetIssueDate(OldText(kTimSection, "Issue Date", kNotAvailable, blfPath));
    tim.SetOemUniqueId(OldText(kTimSection, "OEM UniqueID", kNotAvailable, blfPath));
    tim.SetProcessorType(OldText(kTimSection, "Processor Type", kNotAvailable, blfPath));
    tim.SetBootFlashSignature(OldText(kTimSection, "Boot Flash Signature", kNotAvailable, blfPath));
    // OldBlfHeaderText writes these three values under the same flag, so the two conditions must
    // change together.
    if (counts.trusted) {
        tim.SetQsmSaveStateBackupEntryAddress(
            OldText(kTimSection, "QSM Save State BackUp Entry Address", kNotAvailable, blfPath));
        tim.SetQsmSaveStateFlashSignature(
            OldText(kTimSection, "QSM Save State Flash Signature", kNotAvailable, blfPath));
        tim.SetQsmSaveStateFlashEntryAddress(
            OldText(kTimSection, "QSM Save State Flash Entry Address", kNotAvailable, blfPath));
    }
    counts.eraseAll = OldNumber(kTimSection, "Erase All Flash", 0, blfPath) == 1;
    m_FlasherPath =
        fmt::format("{}/{}", m_ExeFolder, OldText(kFlasherSection, "Flasher Path", kNotAvailable, blfPath));
    m_MepFilePath = OldText(kFlasherSection, "MEP File Path", "", blfPath);
    m_ImeiFilePath = OldText(kFlasherSection, "IMEI File Path", "", blfPath);
    settings.Skip_Blocks_Number = OldText(kFlasherSection, "Skip Block Number", "", cfg);
    // The default is given as text because the value goes through ParseNumber in either case;
    // without the key, 0x10000000 applies.
    settings.Max_FBF_Split_Size =
        CTimLib::ParseNumber(OldText(kFlasherSection, "Max_FBF_Split_Size", "0x10000000", cfg));
    counts.images = OldNumber(kTimSection, "Number of Images", 0, blfPath);
    counts.keys = OldNumber(kTimSection, "Number of Keys", 0, blfPath);
    counts.areas = OldNumber("Erase only Area", "Erase Area Num", 0, blfPath);
    // These two counts drive the loops that look up and write several lines per area or image, so
    // a broken number has to be stopped before they run.
    if (counts.images > uint32_t(CBlfParser::kMaxBlfCount) || counts.areas > uint32_t(CBlfParser::kMaxBlfCount)) {
        PrintErrorLog("ERROR:Too many images or erase areas in %s!\n", blfPath.c_str());
        return false;
    }
    return true;
}

// Works mostly from values already read, but looks up the erase-only areas in the BLF itself. It
// also sets m_Trusted, so a call does more than format text.
std::string CImagePreparer::OldBlfHeaderText(const std::string& blfPath, const OldBlfCounts& counts)
{
    const BlfSettings& settings = m_BlfSettings;
    const CTimDescriptor& tim = m_OldBlfTimDescriptor;
    std::string lines;
    auto line = [&lines](const char* key, const auto& value) { lines += fmt::format("{} = {}\n", key, value); };
    // Writes lower-case digits without padding: 131072 comes out as 0x20000.
    auto hexLine = [&lines](const char* key, uint32_t value) { lines += fmt::format("{} = 0x{:x}\n", key, value); };
    lines += "[BLF_Version]\n";
    line("Blf_Version_Number", "V2.0.0");
    lines += "[UE_Options]\n";
    // The download and TIM entry points run without a BLF record.
    line("UE_Boot_Option", m_BlfInfo ? m_BlfInfo->UE_Boot_Option : 0);
    lines += "[Flash_Properties]\n";
    // An exact match, so ONENAND does not get these two lines.
    if (settings.Flash_Family == "NAND") {
        hexLine("Flash_Block_Size", settings.Flash_Block_Size);
        hexLine("Flash_NandID", settings.Flash_NandID);
    }
    line("Number_of_Blocks_0", m_OldBlfBlockCount);
    // The member is signed, and the cast restores the unsigned value: an address of 0x80000000,
    // negative in the member, is printed as 0x80000000.
    hexLine("Start_Address_0", static_cast<uint32_t>(m_OldBlfStartAddress));
    hexLine("Max_Upload_Split_Size", settings.Max_Upload_Split_Size);
    hexLine("Max_FBF_Split_Size", settings.Max_FBF_Split_Size);
    line("Flash_Family", settings.Flash_Family);
    line("Spare_Area_Size", settings.Spare_Area_Size);
    line("Data_Area_Size", settings.Data_Area_Size);
    // 0xFFFFFFFF, the default for a missing key, is written as -1.
    line("FBF_Sector_Size", static_cast<int32_t>(settings.FBF_Sector_Size));
    lines += "[Flash_Options]\n";
    line("Skip_Blocks_Number", settings.Skip_Blocks_Number);
    line("Erase_All_Flash", counts.eraseAll ? 1 : 0);
    line("Reset_BBT", 0);
    lines += "[TIM_Configuration]\n";
    line("Number_of_Images", counts.images);
    line("Number_of_Keys", counts.keys);
    line("FlasherLoadAddress", settings.FlasherLoadAddress);
    if (counts.trusted) {
        line("QSM_Save_State_Flash_Signature", tim.GetQsmSaveStateFlashSignature());
        line("QSM_Save_State_Flash_Entry_Address", tim.GetQsmSaveStateFlashEntryAddress());
        line("QSM_Save_State_BackUp_Entry_Address", tim.GetQsmSaveStateBackupEntryAddress());
    }
    line("Boot_Flash_Signature", tim.GetBootFlashSignature());
    line("Processor_Type", tim.GetProcessorType());
    line("FFOS_Type", tim.GetFfosType());
    line("OEM_UniqueID", tim.GetOemUniqueId());
    line("Issue_Date", tim.GetIssueDate());
    line("Version", tim.GetTimVersion());
    line("Trusted", counts.trusted ? 1 : 0);
    // NtimFileName and BuildFbfNtim read this member, so the old BLF's flag also decides how the
    // NTIM is named and built later.
    m_Trusted = counts.trusted;

    if (counts.areas > 0) {
        lines += "[EraseOnly_Option]\n";
        line("Total_Eraseonly_Areas", counts.areas);
        for (uint32_t i = 1; i <= counts.areas; ++i) {
            // The old keys have a blank after the area number, which starts at 1: area 2 is read
            // from "2 Erase Length" and written as "2_Eraseonly_Area_Size".
            const std::string n = std::to_string(i) + " ";
            lines += fmt::format("{}_Eraseonly_Area_Size = {}\n", i,
                                 OldText("Erase only Area", n + "Erase Length", kNotAvailable, blfPath));
            lines += fmt::format("{}_Eraseonly_Area_FlashStartAddress = {}\n", i,
                                 OldText("Erase only Area", n + "Erase Flash Start Address", kNotAvailable, blfPath));
            lines += fmt::format("{}_Eraseonly_Area_Partition = {}\n", i,
                                 static_cast<int32_t>(OldNumber("Erase only Area", n + "Erase Area Partition",
                                                                0xFFFFFFFF, blfPath)));
            // An area without this key counts as enabled, while a missing partition above is
            // written as -1.
            lines += fmt::format(
                "{}_Eraseonly_Area_Enable = {}\n", i,
                static_cast<int32_t>(OldNumber("Erase only Area", n + "Erase Area Enable", 1, blfPath)));
        }
    }
    return lines;
}

// Looks up each image by its number, starting at 1: "2 Image Load Address" becomes
// "2_Image_Load_Address". A line is written for each key of the table even when the old BLF lacks
// it, with NOT AVAILABLE as its value.
std::string CImagePreparer::OldBlfImageListText(const std::string& blfPath, uint32_t images)
{
    // Old key and new key, in the order the lines are written. The last pair is more than a swap
    // of blanks for underscores, as its new name drops the leading word "Image".
    static constexpr std::pair<const char*, const char*> kImageKeys[] = {
        {"Enable", "Enable"},
        {"ID Name", "ID_Name"},
        {"Image ID", "Image_ID"},
        {"Next Image ID", "Next_Image_ID"},
        {"Path", "Path"},
        {"Flash Entry Address", "Flash_Entry_Address"},
        {"Load Address", "Load_Address"},
        {"Type", "Type"},
        {"Erase Size", "Erase_Size"},
        {"Partition Number", "Partition_Number"},
        {"Image Size To CRC in bytes", "Size_To_CRC_in_bytes"},
    };
    std::string lines;
    for (uint32_t i = 1; i <= images; ++i) {
        // The section title is written only when there is at least one image.
        if (i == 1)
            lines += "[Image_List]\n";
        for (const auto& [oldKey, newKey] : kImageKeys)
            lines += fmt::format("{}_Image_{} = {}\n", i, newKey,
                                 OldText("Image List", fmt::format("{} Image {}", i, oldKey), kNotAvailable, blfPath));
    }
    return lines;
}

// Reads one word per line: OPTH, the package count, packages of tag, size and data, then Term. The
// words OPTH, 2, UART, 0x10, a, b, Term give one package with two data words, and Term counts as
// the second package. A BLF without the section, or with another first word, gives an empty list
// and true. An unreadable file, or a missing Term after OPTH, gives false.
bool CImagePreparer::ParseOldReservedData(const std::string& blfPath)
{
    PrintLog("Parsing Reserved data.....\n");
    std::ifstream in(blfPath);
    if (!in) {
        PrintErrorLog("\nOpen blf file %s failed\n", blfPath.c_str());
        return false;
    }
    PrintLog("begin to parsing reserved data\n");
    // A repeated parse must not add to the packages of an earlier one.
    m_OldBlfTimDescriptor.GetReservedDataList().clear();

    bool header = false;
    bool terminator = false;
    bool sizeExpected = false;
    uint32_t declared = 0;
    uint32_t packages = 0;
    uint64_t words = 0;
    // Data bytes still due to the open package; at 0 the next word may start a new one.
    int64_t remaining = 0;
    CReservedPackageData* current = nullptr;
    auto start = [&](uint32_t tag) {
        ++packages;
        auto package = std::make_unique<CReservedPackageData>();
        package->SetPackageId(CTimLib::ToHex32String(tag));
        // Taken before the move below, which empties the local pointer. The package itself stays
        // where it is on the heap, so `current` remains valid as the list grows.
        current = package.get();
        m_OldBlfTimDescriptor.GetReservedDataList().push_back(std::move(package));
        sizeExpected = true;
        remaining = 0;
    };

    std::string line;
    while (CTimLib::GetNextLine(in, line)) {
        if (Contains(line, "End Reserved Data"))
            break;
        // The opening bracket matters: "[Extended Reserved Data]" does not match, because
        // "Reserved" does not follow the bracket directly.
        if (!Contains(line, "[Reserved Data]"))
            continue;
        while (CTimLib::GetNextLine(in, line) && !Contains(line, "End Reserved Data")) {
            const uint32_t w = CTimLib::ParseNumber(line);
            ++words;
            if (words == 1 && w == kHeaderTag) {
                header = true;
                continue;
            }
            // When the first word was not OPTH, the remaining words are read past and nothing is
            // kept.
            if (!header)
                continue;
            if (words == 2) {
                declared = w;
                continue;
            }
            // A tag counts only when no data is due, since a data word may happen to have the same
            // value as a tag.
            if (IsKnownPackageTag(w) && remaining == 0) {
                // The erase package also changes the preparer's own erase mode, an effect outside
                // the descriptor being filled.
                if (w == kErasTag)
                    m_EraseAllFlash = 1;
                start(w);
                continue;
            }
            // Tested before the data count, so Term ends the section even inside a package;
            // `remaining` then stays above 0 and is reported after the loop.
            if (w == kTerminatorTag) {
                ++packages;
                current = nullptr;
                terminator = true;
                break;
            }
            // With no package open, even an unlisted word is taken as a tag, and the word after it
            // is read as the size.
            if (!current) {
                if (remaining == 0)
                    start(w);
                continue;
            }
            if (sizeExpected) {
                // A size below the tag and size words leaves no data words.
                remaining = w > 8 ? int64_t(w) - 8 : 0;
                sizeExpected = false;
                continue;
            }
            if (remaining != 0) {
                const std::string value = CTimLib::ToHex32String(w);
                current->AddData(value, "");
                current->AddFieldPair("item", value);
                // A size that is no multiple of 4 still takes a whole last word: 10 leaves 2
                // bytes, and one word brings that to 0.
                remaining = remaining > 4 ? remaining - 4 : 0;
                continue;
            }
            // The package has all its data and the word is no listed tag, so it opens a package
            // under its own value.
            start(w);
        }
        if (!in)
            break;
    }
    in.close();
    if (remaining != 0)
        PrintLog("%s\n  Error: Package size not consistent with supplied field values.\n%s\n", kSlashes, kSlashes);
    // Of the three checks only this one fails the conversion; a wrong package size or package
    // count is logged and the parse still succeeds.
    if (header && !terminator) {
        PrintErrorLog("%s\n", kSlashes);
        PrintErrorLog("  Error: Terminator ID is incorrect or is missing.\n");
        PrintErrorLog("%s\n", kSlashes);
        return false;
    }
    // The declared number includes the terminator, which is why Term raised `packages` as well.
    if (header && packages != declared)
        PrintLog("%s\n  Error: Number of Reserved Area Packages %d does not equal the number of headers %d\n%s\n",
                 kSlashes, packages, declared, kSlashes);
    PrintLog("complete to parsing reserved data\n");
    return true;
}

// Reads the BLF again from its start and gathers the section in one text, written at the end.
// Lines outside the known blocks, and lines in a block that have no colon, are left out. Without
// the section the text stays empty.
bool CImagePreparer::ConvertOldExtendedReservedData(const std::string& blfPath, std::ostream& out)
{
    PrintLog("Parsing ExtendedReservedData\n");
    std::ifstream in(blfPath);
    if (!in) {
        PrintErrorLog("\nOpen blf file failed\n");
        return false;
    }
    std::string text;
    std::string line;
    bool inSection = false;
    while (CTimLib::GetNextLine(in, line)) {
        if (!inSection) {
            if (Contains(line, "Extended Reserved Data")) {
                text += "[Extended_Reserved_Data]\n";
                inSection = true;
            }
            continue;
        }
        if (Contains(line, "End Extended Reserved Data")) {
            text += "End_Extended_Reserved_Data\n";
            break;
        }
        const OldBlock* block = nullptr;
        for (const OldBlock& candidate : kOldBlocks) {
            if (Contains(line, candidate.oldName)) {
                block = &candidate;
                break;
            }
        }
        if (!block)
            continue;
        text += fmt::format("{}\n", block->newName);
        const std::string endLine = fmt::format("End {}", block->oldName);
        // This loop also takes the closing line. Left to the outer loop, "End Usb" would match the
        // name "Usb" and open the block again.
        while (CTimLib::GetNextLine(in, line)) {
            if (Contains(line, endLine))
                break;
            // Only the last colon is replaced, so one inside the key stays: "A:B:5" becomes "A:B =
            // 5".
            if (const auto colon = FindLastText(line, ":")) {
                ReplaceWithEquals(line, *colon);
                text += line + "\n";
            }
        }
        // Written even when the file ends before the old closing line, so a block opened in the
        // text is also closed.
        text += fmt::format("End_{}\n", block->newName);
    }
    CTimLib::WriteString(out, text);
    PrintLog("complete to parse ExtendedReservedData\n");
    return true;
}

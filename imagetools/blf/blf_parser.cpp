/*
 * Turns the text of one BLF into a filled TIM descriptor and a set of flash settings. ParseBlfFile
 * drives the work: it clears the last results, stores the path that the lookup helpers read from,
 * and settles platform, flash type and TIM version before reserved data, keys, erase areas and
 * images, because later steps consult the earlier results. The numeric header fields that depend
 * on those sections are worked out at the end. Failure reaches the caller in two ways, as a false
 * return or as an exception, so both must be handled.
 */
#include "imagetools/blf/blf_parser.h"

#include <cstdio>
#include <iterator>

#include "imagetools/base/path_utils.h"
#include "imagetools/base/text_utils.h"
#include "imagetools/blf/blf_reader_lines.h"
#include "imagetools/erd/image_maps.h"

using blfreader::Contains;
using blfreader::PrintLine;

namespace {

constexpr const char* kNotAvailable = "NOT AVAILABLE";

// The code ends up in m_platformType, where ParseBlfFile compares it by number (above 6, equal to
// 14), so the values carry meaning beyond this table. The message is only printed.
struct PlatformName {
    const char* processor;
    int32_t code;
    const char* message;
};

// Names are compared whole, so "VESTAM" does not catch "VESTAMU" and the order of entries does not
// matter. Codes 0, 254 and 255 are given out by GetPlatFormType itself.
constexpr PlatformName kPlatforms[] = {
    {"VESTAE", 2, "SLK2 platform type"},         {"VESTAN", 3, "TIRANO platform type"},
    {"VESTAK", 5, "SLK3 platform type"},         {"VESTAP", 6, "BELFRY platform type"},
    {"VESTAL", 8, "HOLS platform type"},         {"VESTAM", 9, "CORVID platform type"},
    {"VESTAQ", 10, "MRLW platform type"},        {"VESTAR", 11, "CORVID_LTE platform type"},
    {"VESTAS", 12, "BELFRY2 platform type"},     {"VESTAMU", 13, "CORVID2 platform type"},
    {"VESTAQ_A0", 14, "MRLW_A0 platform type"},  {"VESTAT", 15, "BELFRY3 platform type"},
    {"VESTAU", 16, "PTL1 platform type"},        {"VESTAV", 17, "CORVID3 platform type"},
    {"VESTAW", 18, "CORVID4 platform type"},     {"VESTAY", 19, "PTL2 platform type"},
    {"TALLISS", 20, "TALLISS platform type"},    {"TALLISSL", 21, "TALLISSL platform type"},
    {"CASTORS", 22, "CASTORS platform type"},    {"BRENNA", 23, "BRENNA platform type"},
    {"DORIAN", 24, "DORIAN platform type"},
};

// Never returns, which is why GetPlatFormType can end on a call to it without a return statement.
[[noreturn]] void Fail(const char* text)
{
    PrintLine(text);
    ThrowZmrbhd("%s", text);
}

}  // namespace

// Fields are listed by hand, so a new setting must be added here too or assignment will silently
// leave it behind. The defaulted copy constructor differs: it takes the engine paths along as
// well.
BlfSettings& BlfSettings::operator=(const BlfSettings& other)
{
    if (this == &other)
        return *this;
    const std::string engine1 = EnginePath1;
    const std::string engine2 = EnginePath2;
    ObmImagePath = other.ObmImagePath;
    DkbTimHeaderPath = other.DkbTimHeaderPath;
    Blf_Version_Number = other.Blf_Version_Number;
    Flash_Family = other.Flash_Family;
    DkbBinPath = other.DkbBinPath;
    Skip_Blocks_Number = other.Skip_Blocks_Number;
    Data_Area_Size = other.Data_Area_Size;
    Spare_Area_Size = other.Spare_Area_Size;
    FlasherLoadAddress = other.FlasherLoadAddress;
    OTA_Image_Split_Size = other.OTA_Image_Split_Size;
    Flash_Block_Size = other.Flash_Block_Size;
    FBF_Sector_Size = other.FBF_Sector_Size;
    Max_FBF_Split_Size = other.Max_FBF_Split_Size;
    Max_OTA_Image_Size = other.Max_OTA_Image_Size;
    ProductionMode = other.ProductionMode;
    Max_Upload_Split_Size = other.Max_Upload_Split_Size;
    Flash_NandID = other.Flash_NandID;
    Erase_All_Flash = other.Erase_All_Flash;
    UE_Boot_Option = other.UE_Boot_Option;
    Reset_BBT = other.Reset_BBT;
    BbcsEnabled = other.BbcsEnabled;
    CrcsEnabled = other.CrcsEnabled;
    Trusted = other.Trusted;
    SkipTimBuilder = other.SkipTimBuilder;
    FlashAddress40Bit = other.FlashAddress40Bit;
    FlashBlockSizeGiven = other.FlashBlockSizeGiven;
    EnginePath1 = engine1;
    EnginePath2 = engine2;
    return *this;
}

CBlfParser::CBlfParser() = default;

CBlfParser::~CBlfParser()
{
    ClearParseResults();
}

// Reads from m_blfPath, so that must be set first. The signature and DTIM sections bypass this
// helper because they may live in a separate key file.
std::string CBlfParser::Lookup(const char* section, const std::string& key, const std::string& defaultValue)
{
    return GetProfileString(section, key, defaultValue, m_blfPath);
}

uint32_t CBlfParser::LookupInt(const char* section, const std::string& key, uint32_t defaultValue)
{
    return GetProfileInt(section, key, defaultValue, m_blfPath);
}

// Settings, platform and flash codes, paths and the key file choice survive this. A key file named
// before ParseBlfFile is therefore still used by that parse.
void CBlfParser::ClearParseResults()
{
    m_bbcsEnabled = false;
    m_crcsEnabled = false;
    m_downloadMode = false;
    m_timFlagPartition1 = false;
    m_timFlagPartition2 = false;
    m_timFlagPartition3 = false;
    m_imageMapsPresent = false;
    m_emmcListsPresent = false;
    m_timDescriptor.Reset();
    m_eraseOnlyAreas.clear();
    m_emmcImageLists.clear();
    m_nandImageLists.clear();
}

// Has three outcomes: true with a code, an exception for an unknown processor, or false when that
// processor appears in a V2.0.0 BLF. In the false case `platformType` is not written.
bool CBlfParser::GetPlatFormType(const std::string& blfPath, int32_t& platformType)
{
    const std::string processor = GetProfileString("TIM_Configuration", "Processor_Type", kNotAvailable, blfPath);
    for (const PlatformName& entry : kPlatforms) {
        if (processor == entry.processor) {
            platformType = entry.code;
            PrintLine(entry.message);
            return true;
        }
    }
    if (Contains(processor, "Quarn")) {
        platformType = 254;
        PrintLine("ELDEXT platform type");
        return true;
    }
    // A BLF converted from the old format keeps its old processor name.
    if (Contains(processor, "ORMONDx") || Contains(processor, "ORMONDX")) {
        platformType = 0;
        PrintLine("ORMONDx platform type");
        return true;
    }
    const std::string version = GetProfileString("BLF_Version", "Blf_Version_Number", kNotAvailable, blfPath);
    if (Contains(version, "V2.0.0"))
        return false;
    // The old format spells section and key with spaces instead of underscores, so it needs a
    // lookup of its own.
    const std::string oldProcessor = GetProfileString("TIM Configuration", "Processor Type", kNotAvailable, blfPath);
    if (Contains(oldProcessor, "ORMONDx") || Contains(oldProcessor, "ORMONDX")) {
        platformType = 0;
        PrintLine("ORMONDx platform type");
        return true;
    }
    // Stored before the throw, so after a failed parse the caller's variable holds 255 and not the
    // code of an earlier file.
    platformType = 255;
    Fail("Unknown platform type");
}

// The match is exact and case-sensitive: "EMMC" is refused. An unknown or missing family sets 10
// and throws, so this does not return false.
bool CBlfParser::GetFlashType(const std::string& flashFamily, uint32_t& flashType)
{
    if (flashFamily == "NAND")
        flashType = 0;
    else if (flashFamily == "eMMC")
        flashType = 1;
    else if (flashFamily == "SPI-NOR")
        flashType = 2;
    else if (flashFamily == "SPI-NAND")
        flashType = 4;
    else {
        flashType = 10;
        Fail("Unknown flash Type to support....");
    }
    return true;
}

std::string CBlfParser::GetBlockAddressText(const std::string& byteAddressText)
{
    // The all-ones address is a marker, not a position, so it is passed on unshifted.
    if (Contains(byteAddressText, "0xFFFFFFFF") || Contains(byteAddressText, "0xffffffff"))
        return "0xFFFFFFFF";
    std::string text = byteAddressText;
    // Converts bytes to 512-byte blocks: 0x100000 becomes 0x800. The shift comes before the
    // narrowing to 32 bits, so a byte address such as 0x100000000 still fits, as block 0x800000.
    return ToHex32String(static_cast<uint32_t>(StringToUInt64(text) >> 9));
}

void CBlfParser::SetSignatureKeyFile(const std::string& path)
{
    std::string absolute = path;
    if (!SetAbsolutePath(absolute, false))
        ThrowZmrbhd("%s", "SetAbsolutePath failed ");
    // Only a resolved key file is remembered: a later parse must not go
    // looking for one that could not be named.
    m_keyFilePath = absolute;
    m_keyFileSet = true;
}

bool CBlfParser::ParseExtendedReservedData()
{
    return m_timDescriptor.GetExtendedReservedData().ParseBlfSection(m_blfPath);
}

// The two read flags matter only for a trusted BLF; otherwise no key section is read.
bool CBlfParser::ParseBlfFile(const std::string& blfPath, bool downloadMode, bool readSignature, bool readDtimKey)
{
    ClearParseResults();
    // Must follow ClearParseResults, which resets this flag to false.
    m_downloadMode = downloadMode;
    PrintLog("\nParsing Blf file: %s\n", blfPath.c_str());
    m_blfPath = blfPath;

    CTimDescriptor& tim = m_timDescriptor;
    CExtendedReservedData& erd = tim.GetExtendedReservedData();
    TimHeaderRecord& header = tim.GetTimHeader();

    const std::string processor = Lookup("TIM_Configuration", "Processor_Type", kNotAvailable);
    tim.SetProcessorType(processor);
    // The extended reserved data gets the processor name here, ahead of the parse of its section
    // further down.
    erd.SetProcessorType(processor);
    tim.SetFfosType(Lookup("TIM_Configuration", "FFOS_Type", "NONE"));

    if (!GetPlatFormType(m_blfPath, m_platformType))
        return false;

    BlfSettings& s = m_settings;
    s.Blf_Version_Number = Lookup("BLF_Version", "Blf_Version_Number", kNotAvailable);
    if (Contains(s.Blf_Version_Number, "V2.0.0") || Contains(s.Blf_Version_Number, "V3.0.0"))
        s.FlashAddress40Bit = 0;
    else if (Contains(s.Blf_Version_Number, "V2.1.0") || Contains(s.Blf_Version_Number, "V2.2.0"))
        s.FlashAddress40Bit = 1;
    else
        s.FlashAddress40Bit = 0;

    s.FBF_Sector_Size = LookupInt("Flash_Properties", "FBF_Sector_Size", 0xFFFFFFFF);
    s.Data_Area_Size = Lookup("Flash_Properties", "Data_Area_Size", kNotAvailable);
    s.Spare_Area_Size = Lookup("Flash_Properties", "Spare_Area_Size", kNotAvailable);
    s.Flash_Family = Lookup("Flash_Properties", "Flash_Family", kNotAvailable);
    if (!GetFlashType(s.Flash_Family, m_flashType))
        ThrowZmrbhd("%s", "GetFlashType failed");

    s.Skip_Blocks_Number = Lookup("Flash_Options", "Skip_Blocks_Number", "");
    s.Erase_All_Flash = LookupInt("Flash_Options", "Erase_All_Flash", 0);
    s.UE_Boot_Option = LookupInt("UE_Options", "UE_Boot_Option", 0);
    // Only the value 1 switches these flags on; a 2 reads as off.
    s.Reset_BBT = LookupInt("Flash_Options", "Reset_BBT", 0) == 1;
    s.Trusted = LookupInt("TIM_Configuration", "Trusted", 0) == 1;
    s.SkipTimBuilder = LookupInt("TIM_Configuration", "SkipTimBuilder", 0) == 1;
    s.ProductionMode = m_platformType > 6 ? LookupInt("Flash_Options", "ProductionMode", 0) : 0;

    // The cast keeps the low 16 bits of the written number.
    s.Flash_NandID = static_cast<uint16_t>(ParseNumber(Lookup("Flash_Properties", "Flash_NandID", kNotAvailable)));
    s.Max_FBF_Split_Size = ParseNumber(Lookup("Flash_Properties", "Max_FBF_Split_Size", "0x10000000"));
    s.Max_OTA_Image_Size = ParseNumber(Lookup("Flash_Properties", "Max_OTA_Image_Size", "0x2000000"));
    s.OTA_Image_Split_Size = Lookup("Flash_Properties", "OTA_Image_Split_Size", "");
    s.Max_Upload_Split_Size = ParseNumber(Lookup("Flash_Properties", "Max_Upload_Split_Size", "0x10000000"));
    s.Flash_Block_Size = ParseNumber(Lookup("Flash_Properties", "Flash_Block_Size", "0x20000"));
    // Looked up a second time with another default, since a written 0x20000 could not be told from
    // the default above.
    s.FlashBlockSizeGiven = Lookup("Flash_Properties", "Flash_Block_Size", kNotAvailable) != kNotAvailable;

    tim.SetTrusted(s.Trusted);
    header.Trusted = s.Trusted ? 1 : 0;

    tim.SetTimVersion(Lookup("TIM_Configuration", "Version", kNotAvailable));
    // The key parsers choose their entry names by this number, so it has to be set before they
    // run.
    header.Version = ParseNumber(tim.GetTimVersion());
    tim.SetIssueDate(Lookup("TIM_Configuration", "Issue_Date", kNotAvailable));
    header.IssueDate = ParseNumber(tim.GetIssueDate());
    tim.SetOemUniqueId(Lookup("TIM_Configuration", "OEM_UniqueID", kNotAvailable));
    header.OEMUniqueID = ParseNumber(tim.GetOemUniqueId());
    s.FlasherLoadAddress = m_platformType == 1 ? Lookup("TIM_Configuration", "FlasherLoadAddress", kNotAvailable)
                                               : std::string();
    tim.SetBootFlashSignature(Lookup("TIM_Configuration", "Boot_Flash_Signature", kNotAvailable));

    if (!ParseReservedData()) {
        PrintLine("ParseReservedData failed");
        return false;
    }
    // Copied after the reserved data has been read; any earlier, they would carry the false left
    // by ClearParseResults.
    s.BbcsEnabled = m_bbcsEnabled;
    s.CrcsEnabled = m_crcsEnabled;

    if (!ParseExtendedReservedData()) {
        PrintLine("ParseExtendedReservedData failed");
        return false;
    }
    // An image maps package with an empty list does not count. The flag gates the DTIM key below,
    // so this must come before the key sections.
    if (erd.GetSize() != 0) {
        for (const auto& package : erd.Packages) {
            const auto* maps = dynamic_cast<const CImageMaps*>(package.get());
            if (package->GetErdType() == static_cast<int>(ErdPackageType::ImageMaps) && maps &&
                !maps->GetMapList().empty()) {
                m_imageMapsPresent = true;
                break;
            }
        }
    }

    if (s.Trusted) {
        tim.SetQsmSaveStateBackupEntryAddress(
            Lookup("TIM_Configuration", "QSM_Save_State_BackUp_Entry_Address", kNotAvailable));
        tim.SetQsmSaveStateFlashSignature(Lookup("TIM_Configuration", "QSM_Save_State_Flash_Signature", kNotAvailable));
        tim.SetQsmSaveStateFlashEntryAddress(
            Lookup("TIM_Configuration", "QSM_Save_State_Flash_Entry_Address", kNotAvailable));
        ParseKeyInfo();
        if (readSignature)
            ParseDSAInfo();
        // The DTIM key needs all three: a platform code above 6, the caller's request and image
        // maps found above.
        if (m_platformType > 6 && readDtimKey && m_imageMapsPresent)
            ParseDtimKeyInfo();
    } else if (m_platformType == 14) {
        // An untrusted BLF for VESTAQ_A0 gets all-ones texts here, which the header assignments at
        // the end turn into numbers.
        tim.SetQsmSaveStateBackupEntryAddress("0xffffffff");
        tim.SetQsmSaveStateFlashSignature("0xffffffff");
        tim.SetQsmSaveStateFlashEntryAddress("0xffffffff");
    }

    ParseEraseOnlyArea();
    if (!ParseImageInfo()) {
        PrintLine("\nParseImageInfo failed");
        return false;
    }

    // ParseKeyInfo fills this count for trusted files only, so it is set to zero here for the
    // others.
    if (!s.Trusted)
        header.NumKeys = 0;
    header.Identifier = TimFormat::kTimIdentifier;
    const uint32_t classic = tim.GetSizeOfReserved();
    const uint32_t extended = static_cast<uint32_t>(erd.GetSize());
    // The sizes are added, with 16 more only when extended data stands without classic data: 0x40
    // and 0x20 give 0x60, 0 and 0x20 give 0x30, and 0 and 0 give 0.
    header.SizeOfReserved = (classic != 0 || extended == 0) ? classic + extended : extended + 16;
    // Converted this late because the trusted and VESTAQ_A0 branches above may still change the
    // save-state texts.
    header.BootFlashSign = ParseNumber(tim.GetBootFlashSignature());
    header.QsmSaveStateFlashSignature = ParseNumber(tim.GetQsmSaveStateFlashSignature());
    header.QsmSaveStateFlashEntryAddress = ParseNumber(tim.GetQsmSaveStateFlashEntryAddress());
    header.QsmSaveStateBackupEntryAddress = ParseNumber(tim.GetQsmSaveStateBackupEntryAddress());
    header.Reserved0 = 0xFFFFFFFF;
    header.Reserved1 = 0xFFFFFFFF;

    PrintLog("complete to parsing blf file\n");
    // Pushes the messages out at once even when stdout is a buffered pipe or file.
    std::fflush(stdout);
    return true;
}

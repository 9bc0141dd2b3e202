// The classic reserved-data section: "[Reserved_Data]" ... "[End_Reserved_Data]".
#include <cstdio>
#include <fstream>
#include <vector>

#include "imagetools/base/file_utils.h"
#include "imagetools/base/path_utils.h"
#include "imagetools/blf/blf_parser.h"
#include "imagetools/blf/blf_reader_lines.h"
#include "imagetools/erd/reserved_package_data.h"

using blfreader::Contains;
using blfreader::NextLine;
using blfreader::PrintLine;

namespace {

struct ClassicPackage {
    const char* name;
    uint32_t id;
};

// The end tag of every package is "End_" and its name.
constexpr ClassicPackage kClassicPackages[] = {
    {"ERAS", 0x45524153},
    {"AUTOBIND", 0x42494E44},
    {"DDRID", 0x44447248},
    {"ESCAPESEQUENCE_V2", 0x45537632},
    {"ESCAPE_SEQUENCE", 0x45534353},
    {"GPIOID", 0x4750494F},
    {"CUST", 0x43555354},
    {"NOFC", 0x4E4F4643},
    {"NOKD", 0x4E4F4B44},
    {"RESUMEBLID", 0x5265736D},
    {"TBR_XFER", 0x54425258},
    {"UARTID", 0x55415254},
    {"USBID", 0x00555342},
    {"COREID", 0x434F5245},
    {"USB_CONFIG_DESCRIPTOR", 0x55534201},
    {"USB_DEFAULT_STRING_DESCRIPTOR", 0x55534208},
    {"USB_DEVICE_DESCRIPTOR", 0x55534200},
    {"USB_ENDPOINT_DESCRIPTOR", 0x55534209},
    {"USB_INTERFACE_DESCRIPTOR", 0x55534202},
    {"USB_INTERFACE_STRING_DESCRIPTOR", 0x55534207},
    {"USB_LANGUAGE_STRING_DESCRIPTOR", 0x55534203},
    {"USB_MANUFACTURER_STRING_DESCRIPTOR", 0x55534204},
    {"USB_PRODUCT_STRING_DESCRIPTOR", 0x55534205},
    {"USB_SERIAL_STRING_DESCRIPTOR", 0x55534206},
    {"USB_VENDORREQ", 0x56524551},
    {"NOMONITORID", 0x4E4F4D43},
    {"Clock_Enable", 0x434C4B45},
    {"Configure_Memory_Control", 0x434D4343},
    {"DDR_Geometry", 0x44445247},
    {"DDR_Timing", 0x44445254},
    {"DDR_Custom", 0x44445243},
    {"Frequency", 0x46524551},
    {"OpDiv", 0x4F504456},
    {"OpMode", 0x4D4F4445},
    {"Trust_Zone", 0x545A4944},
    {"Trust_Zone_Regid", 0x545A4F4E},
    {"Voltages", 0x564F4C54},
    {"PROI", 0x50524F49},
    {"FUNC", 0x46554E43},
    {"TRFU", 0x54524655},
    {"OTAI", 0x4F544149},
    {"DTYP", 0x44545950},
    {"FUSE", 0x46555345},
    {"LTWS", 0x4C545753},
    {"DDBS", 0x44444253},
    {"DDR_Flash_Mcp_Map", 0x44464D50},
    {"NERA_CUMIZED_INFO_TRANSFER_TOAP_ID", 0x4E455241},
    {"BBMT", 0x42424D54},
    {"FGPI", 0x46475049},
    {"BBCS", 0x42424353},
    {"CRCS", 0x43524353},
    {"HTFX", 0x48544658},
};

// Compares the whole trimmed line with each name, so the table order does not matter and a name
// that contains another cannot be mistaken for it. The result points into the static table and
// stays valid; null means the line opens no known package.
const ClassicPackage* FindPackage(const std::string& line)
{
    for (const ClassicPackage& package : kClassicPackages) {
        if (line == package.name)
            return &package;
    }
    return nullptr;
}

constexpr const char* kSectionStart = "[Reserved_Data]";
constexpr const char* kSectionEnd = "[End_Reserved_Data]";
// The boot ROM reads this package as a fixed table of 65 key-value pairs.
constexpr size_t kNeraPairs = 65;

}  // namespace

// Stores one "key = value ; comment" line in the package. A line that does not split is dropped
// without a message. For the value "0x10 ; boot" the comment "boot" is set on the key first, then
// "0x10 " goes to both AddData and AddFieldPair; only the comment is trimmed here.
void CBlfParser::ParseReservedLine(const std::string& line, CReservedPackageData& package)
{
    std::string key;
    std::string value;
    if (!SplitKeyValue(line, key, value))
        return;
    const size_t semicolon = value.find(';');
    if (semicolon != std::string::npos) {
        std::string comment = value.substr(semicolon + 1);
        TrimWS(comment);
        package.SetFieldComment(key, comment);
        value.erase(semicolon);
    }
    package.AddData(value, std::string());
    package.AddFieldPair(key, value);
}

// Puts the HTFX patch into the descriptor's extra reserved bytes. A missing file is only logged
// and leaves those bytes as they were, while a file that exists but is too large or cannot be read
// in full ends the parse with an exception.
void CBlfParser::LoadPatchFile(const std::string& value)
{
    std::string path = value;
    if (IsRelativePath(path)) {
        // Relative to the folder of the BLF the user gave.
        std::string folder;
        // Without a folder the path stays as written, which makes it relative to the working
        // directory.
        if (!ConvertToAbsolutePath(folder, m_sourceBlfPath.empty() ? m_blfPath : m_sourceBlfPath, false))
            folder.clear();
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
        path = folder + value;
    }
    if (!IsFileExist(path)) {
        PrintLog("Open file %s %s failed!", path.c_str(), m_sourceBlfPath.c_str());
        return;
    }
    if (!IsReadableRegularFile(path))
        ThrowZmrbhd("Cannot read HTFX patch %s", path.c_str());
    uint64_t size = 0;
    if (!QueryFileSize(path, size))
        ThrowZmrbhd("Cannot read HTFX patch %s", path.c_str());
    // The patch travels in a fixed area of the reserved data; it is padded
    // to whole words here, in memory, and the file itself is never written.
    const uint64_t padded = (size + 3) & ~uint64_t{3};
    // Checked before the buffer is allocated, so a huge file costs no memory. The padded size
    // counts: 10 bytes become (10 + 3) & ~3 = 12.
    if (padded > CTimDescriptor::kExtraReservedCapacity) {
        PrintErrorLog("Error: HTFX patch %s has %llu bytes, at most %zu fit\n", path.c_str(),
                      static_cast<unsigned long long>(size), CTimDescriptor::kExtraReservedCapacity);
        ThrowZmrbhd("HTFX patch too large: %s", path.c_str());
    }
    // Zero-filled, while the read below asks for the unpadded size, so the up to three padding
    // bytes stay zero. A file that became shorter since its size was taken fails that read.
    std::vector<uint8_t> bytes(static_cast<size_t>(padded), 0);
    std::ifstream file(path, std::ios::binary);
    if (!file || !file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
        ThrowZmrbhd("Cannot read HTFX patch %s", path.c_str());
    m_timDescriptor.SetExtraReservedBytes(bytes.data(), bytes.size());
}

// Three nested loops, for the file, a section and a package, read from one stream; `more` carries
// the end of the input from the package loop to the section loop. A missing end tag is no error:
// the package takes the remaining lines. The result is true whenever the function returns, since
// failures are thrown.
bool CBlfParser::ParseReservedData()
{
    PrintLine("Parsing Reserved data.....");
    std::ifstream in = blfreader::OpenBlfText(m_blfPath, "ParseReservedData");

    std::string line;
    while (NextLine(in, line, m_blfPath)) {
        if (line != kSectionStart)
            continue;
        bool more = true;
        while (more && (more = NextLine(in, line, m_blfPath))) {
            if (line == kSectionEnd)
                break;
            const ClassicPackage* known = FindPackage(line);
            // An unknown package is skipped line by line, contents and end tag included, until a
            // known name or the section end turns up.
            if (!known)
                continue;
            auto owned = std::make_unique<CReservedPackageData>();
            CReservedPackageData& package = *owned;
            // The list takes ownership before the package is filled. `owned` is null from here on,
            // so the code below uses the reference, which stays valid because the object itself
            // does not move.
            m_timDescriptor.GetReservedDataList().push_back(std::move(owned));
            package.SetPackageId(ToHex32String(known->id));
            const std::string name = known->name;
            const std::string endTag = "End_" + name;
            while ((more = NextLine(in, line, m_blfPath))) {
                if (line == endTag)
                    break;
                // The flag is set in addition to storing the line: "Enabled = 1" turns it on and
                // still reaches ParseReservedLine below.
                if (name == "BBCS" || name == "CRCS") {
                    std::string key;
                    std::string value;
                    if (Contains(line, "Enabled") && SplitKeyValue(line, key, value))
                        (name == "BBCS" ? m_bbcsEnabled : m_crcsEnabled) = ParseNumber(value) != 0;
                } else if (name == "HTFX") {
                    // The size written in the file is ignored and replaced by the descriptor's
                    // current count. HTFX_PATH therefore has to come before Patch_Size for the
                    // count to cover the patch loaded here.
                    if (Contains(line, "Patch_Size")) {
                        char text[32];
                        std::snprintf(text, sizeof text, "Patch_Size = 0x%X",
                                      m_timDescriptor.GetExtraReservedCount());
                        ParseReservedLine(text, package);
                        continue;
                    }
                    std::string key;
                    std::string value;
                    if (Contains(line, "HTFX_PATH") && SplitKeyValue(line, key, value))
                        LoadPatchFile(value);
                }
                ParseReservedLine(line, package);
            }
            if (name == "NERA_CUMIZED_INFO_TRANSFER_TOAP_ID") {
                // With 60 pairs read, five fillers are added; a list that already has 65 or more
                // is left alone. The fillers share one key, so the loop ends only because
                // AddFieldPair lengthens the list for a repeated key too.
                while (package.GetFieldPairList().size() < kNeraPairs)
                    ParseReservedLine("0x00000000 = 0x00000000", package);
            }
        }
    }
    PrintLine("complete to parsing reserved data");
    std::fflush(stdout);
    return true;
}

// Looks up one value by reading the file again, without touching the descriptor. The scan runs to
// the end of the file, so the last matching line wins, and `defaultValue` comes back when none
// matches. The key may stand anywhere in the line: "Size" also matches "Patch_Size = 4".
uint32_t CBlfParser::GetReservedPackageValue(const std::string& packageName, const std::string& key,
                                             const std::string& endTag, uint32_t defaultValue,
                                             const std::string& file)
{
    std::ifstream in = blfreader::OpenBlfText(file, "ParseReservedData");
    uint32_t result = defaultValue;
    std::string line;
    bool inSection = false;
    bool inPackage = false;
    while (NextLine(in, line, file)) {
        // Tested first, so inside a package only its end tag is recognized and a section end there
        // changes nothing.
        if (inPackage) {
            std::string k;
            std::string value;
            if (line == endTag)
                inPackage = false;
            else if (Contains(line, key) && SplitKeyValue(line, k, value))
                result = ParseNumber(value);
        } else if (!inSection) {
            inSection = line == kSectionStart;
        } else if (line == kSectionEnd) {
            inSection = false;
        } else if (line == packageName) {
            inPackage = true;
        }
    }
    return result;
}

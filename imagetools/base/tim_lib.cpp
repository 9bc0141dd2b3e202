#include "imagetools/base/tim_lib.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

#include <strings.h>

#include <fmt/format.h>

#include "imagetools/base/file_utils.h"
#include "imagetools/base/image_description.h"
#include "imagetools/base/little_endian.h"
#include "imagetools/base/log.h"
#include "imagetools/base/text_utils.h"
#include "imagetools/base/unique_file.h"

namespace {

constexpr const char* kWhiteSpace = " \t\n\v\f\r";

bool IsWhiteSpace(char c)
{
    return std::strchr(kWhiteSpace, c) != nullptr && c != '\0';
}

// strtoull keeps the low 32 bits of what it read; a value past 64 bits
// saturates, which is as good as any answer for such a text.
uint32_t ScanNumber(const char* text, int base)
{
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, base);
    if (end == text)
        return 0;
    return static_cast<uint32_t>(value);
}

void PrintDeclarationWarning(const std::string& name)
{
    const std::string rule(60, '/');
    PrintLog("%s\n", rule.c_str());
    PrintLog("%s\n", "  Warning: Declaration statement is missing or corrupted in descriptor file!");
    PrintLog("  <%s>\n", name.c_str());
    PrintLog("%s\n", rule.c_str());
}

}  // namespace

// ---- Formatting -----------------------------------------------------------

namespace {

// "0x" and the low `digits` hex digits of `value`, upper case, zero padded:
// written by hand because the BLF reader formats several addresses for every
// image it reads.
std::string HexDigits(uint64_t value, int digits)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(static_cast<size_t>(digits) + 2, '0');
    text[1] = 'x';
    for (int i = digits + 1; i >= 2; --i, value >>= 4)
        text[static_cast<size_t>(i)] = kDigits[value & 0xF];
    return text;
}

}  // namespace

std::string CTimLib::ToHex32String(uint32_t value)
{
    return HexDigits(value, 8);
}

std::string CTimLib::ToHex40String(uint64_t value)
{
    // Wider values keep all their digits, as the format width is a minimum.
    return value >> 40 ? fmt::format("0x{:010X}", value) : HexDigits(value, 10);
}

std::string CTimLib::ToHex64String(uint64_t value)
{
    return fmt::format("0x{:016X}", value);
}

std::string CTimLib::GroupHex32Text(const std::string& text)
{
    if (text.size() <= 9)
        return text;
    return text.substr(0, 6) + "_" + text.substr(6, 4);
}

std::string CTimLib::GroupHex40Text(const std::string& text)
{
    if (text.size() <= 11)
        return text;
    return text.substr(0, 4) + "_" + text.substr(4, 4) + "_" + text.substr(8, 4);
}

// ---- Parsing --------------------------------------------------------------

uint32_t CTimLib::ParseNumber(std::string& text)
{
    TrimWS(text);
    // The whole text decides the base: "12 (0x10)" is read as 0x12. Hand
    // written BLFs rely on this, so it stays.
    return ScanNumber(text.c_str(), ContainsHexPrefix(text) ? 16 : 0);
}

uint32_t CTimLib::ParseNumber(const std::string& text)
{
    std::string copy(text);
    return ParseNumber(copy);
}

uint32_t CTimLib::ParseNumberCStr(const char* text)
{
    return StringToUInt32(text);
}

bool CTimLib::IsNumberString(const std::string& text)
{
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        if (text.size() == 2)
            return false;
        return text.find_first_not_of("ABCDEFabcdef0123456789", 2) == std::string::npos;
    }
    if (text.empty() || text[0] == '0')
        return false;
    return text.find_first_not_of("0123456789") == std::string::npos;
}

bool CTimLib::IsAlphaString(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
}

// ---- Tags -----------------------------------------------------------------

std::string CTimLib::TagToHex(const std::string& tag)
{
    uint32_t word = 0;
    const size_t count = std::min<size_t>(tag.size(), 4);
    for (size_t i = 0; i < count; ++i)
        word = word << 8 | static_cast<uint8_t>(tag[i]);
    return ToHex32String(word);
}

void CTimLib::AssignTagHex(std::string& destination, const std::string& tag)
{
    destination = TagToHex(tag);
}

std::string CTimLib::HexToTag(const std::string& hex)
{
    if (hex.compare(0, 2, "0x") != 0)
        return "0x0";
    const uint32_t value = ParseNumberCStr(hex.c_str());
    if (value == 0)
        return "0x0";
    std::string tag;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((value >> shift) & 0xFF);
        if (c == '\0')
            break;
        tag += c;
    }
    return tag;
}

// ---- Case and trimming ----------------------------------------------------

std::string CTimLib::ToUpper(std::string& text, bool keepHexPrefix)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (keepHexPrefix && text.compare(0, 2, "0X") == 0)
        text[1] = 'x';
    return text;
}

std::string CTimLib::ToUpper(const std::string& text, bool keepHexPrefix)
{
    std::string copy(text);
    return ToUpper(copy, keepHexPrefix);
}

std::string CTimLib::ToLower(std::string& text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string CTimLib::ToLower(const std::string& text)
{
    std::string copy(text);
    return ToLower(copy);
}

void CTimLib::TrimWS(std::string& text)
{
    // In place: the line readers trim every line of a file.
    size_t end = text.size();
    while (end > 0 && IsWhiteSpace(text[end - 1]))
        --end;
    size_t start = 0;
    while (start < end && IsWhiteSpace(text[start]))
        ++start;
    text.erase(end);
    text.erase(0, start);
}

std::string CTimLib::TrimWSCopy(const std::string& text)
{
    return TrimTrailingWSCopy(TrimLeadingWSCopy(text));
}

std::string CTimLib::TrimLeadingWSCopy(const std::string& text)
{
    size_t start = 0;
    while (start < text.size() && IsWhiteSpace(text[start]))
        ++start;
    return text.substr(start);
}

std::string CTimLib::TrimTrailingWSCopy(const std::string& text)
{
    size_t end = text.size();
    while (end > 0 && IsWhiteSpace(text[end - 1]))
        --end;
    return text.substr(0, end);
}

std::string CTimLib::QuotePath(const std::string& path)
{
    if (!path.empty() && path.find(' ') != std::string::npos && path.find('"') == std::string::npos)
        return "\"" + path + "\"";
    return path;
}

// ---- Lines ----------------------------------------------------------------

CTimLib::LineStatus CTimLib::ReadNextLine(std::istream& in, std::string& line)
{
    char buffer[kMaxLineLength + 1];
    while (in.good()) {
        // getline stores at most kMaxLineLength characters and always ends
        // them with a NUL; a longer line sets failbit with nothing of its
        // line feed consumed.
        buffer[0] = '\0';
        in.getline(buffer, sizeof buffer, '\n');
        const bool tooLong = in.fail() && !in.eof() && in.gcount() == std::streamsize(kMaxLineLength);
        line.assign(buffer, std::strlen(buffer));
        TrimWS(line);
        if (tooLong)
            return LineStatus::TooLong;
        if (!line.empty())
            return LineStatus::Ok;
    }
    // A stream that only reached its end still converts to true; mark it
    // failed so that `while (GetNextLine(in, line))` ends instead of spinning
    // after a last line without a line feed.
    in.setstate(std::ios::failbit);
    return LineStatus::End;
}

std::string CTimLib::TooLongLineMessage(const std::string& line, const std::string& file)
{
    constexpr size_t kShown = 40;
    std::string message = fmt::format("the line \"{}{}\" is longer than {} characters", line.substr(0, kShown),
                                      line.size() > kShown ? "..." : "", kMaxLineLength);
    if (!file.empty())
        message += " in " + file;
    return message;
}

void CTimLib::ReportTooLongLine(const std::string& line, const std::string& file)
{
    PrintErrorLog("Error: %s\n", TooLongLineMessage(line, file).c_str());
}

std::istream& CTimLib::GetNextLine(std::istream& in, std::string& line, LineStatus& status)
{
    status = ReadNextLine(in, line);
    return in;
}

std::istream& CTimLib::GetNextLine(std::istream& in, std::string& line)
{
    ReadNextLine(in, line);
    return in;
}

std::ostream& CTimLib::WriteString(std::ostream& out, const std::string& text)
{
    if (out.good())
        out << text;
    out.flush();
    return out;
}

bool CTimLib::SplitKeyValue(const std::string& line, std::string& key, std::string& value)
{
    if (!line.empty() && line[0] == ';')
        return false;
    const size_t equals = line.find('=');
    if (equals == std::string::npos)
        return false;
    key = TrimWSCopy(line.substr(0, equals));
    value = TrimWSCopy(line.substr(equals + 1));
    return true;
}

void CTimLib::SplitOffComment(std::string& line, std::string& comment)
{
    const size_t close = line.find('>');
    if (close == std::string::npos) {
        comment = line;
        line.clear();
    } else {
        comment = line.substr(close + 1);
        line.erase(close + 1);
    }
    const size_t semicolon = comment.find(';');
    if (semicolon != std::string::npos)
        comment.erase(0, semicolon + 1);
}

void CTimLib::StripAngleBrackets(std::string& text)
{
    const size_t open = text.find('<');
    if (open == std::string::npos)
        throw std::out_of_range("StripAngleBrackets: no '<'");
    text.erase(open, 1);
    const size_t close = text.find('>');
    if (close == std::string::npos)
        throw std::out_of_range("StripAngleBrackets: no '>'");
    text.erase(close, 1);
}

bool CTimLib::GetTextAfterKey(const std::string& line, const std::string& key, std::string& value)
{
    value.clear();
    if ((!line.empty() && line[0] == ';') || line.find(key) == std::string::npos)
        return false;
    const size_t start = line.find_first_not_of("= \n\t", key.size());
    if (start == std::string::npos)
        return false;
    value = TrimWSCopy(line.substr(start));
    return !value.empty();
}

bool CTimLib::GetNumberAfterKey(const std::string& line, const std::string& key, uint32_t& value)
{
    value = 0;
    if ((!line.empty() && line[0] == ';') || line.find(key) == std::string::npos)
        return false;
    const size_t start = line.find_first_not_of("= \n\t", key.size());
    if (start == std::string::npos)
        return false;
    value = ParseNumber(line.substr(start));
    return true;
}

bool CTimLib::FindDeclaration(std::istream& in, const std::string& name, std::string& rest, bool warn)
{
    rest.clear();
    in.clear();
    in.seekg(0);
    std::string line;
    while (ReadNextLine(in, line) == LineStatus::Ok) {
        if (line.compare(0, name.size(), name) == 0) {
            rest = TrimWSCopy(line.substr(name.size()));
            return true;
        }
    }
    if (warn)
        PrintDeclarationWarning(name);
    return false;
}

bool CTimLib::GetDeclarationValue(std::istream& in, const std::string& name, uint32_t& value)
{
    value = 0;
    std::string line;
    do {
        if (ReadNextLine(in, line) != LineStatus::Ok)
            return false;
    } while (line[0] == ';');
    const size_t at = line.find(name);
    if (at == std::string::npos) {
        PrintDeclarationWarning(name);
        return false;
    }
    value = ParseNumber(line.substr(at + name.size()));
    return true;
}

// ---- Word lists -----------------------------------------------------------

uint32_t CTimLib::GetKeyComponentBits(const WordList& list)
{
    if (list.empty())
        return 0;
    uint64_t bits = 32 * uint64_t{list.size()};
    for (size_t i = list.size() - 1; i > 0 && strcasecmp(list[i].c_str(), "0x00000000") == 0; --i)
        bits -= 32;
    return static_cast<uint32_t>(std::min<uint64_t>(bits, UINT32_MAX));
}

bool CTimLib::StringListToWords(const WordList& list, uint32_t* words, size_t count)
{
    if (list.size() > count)
        return false;
    for (size_t i = 0; i < list.size(); ++i)
        words[i] = ParseNumber(list[i]);
    return true;
}

bool CTimLib::WordsToStringList(const uint32_t* words, WordList& list, size_t count)
{
    if (list.size() < count)
        return false;
    for (size_t i = 0; i < count; ++i)
        list[i] = ToHex32String(words[i]);
    return true;
}

bool CTimLib::ResizeWordList(WordList& list, size_t count, bool& changed)
{
    if (list.size() != count) {
        list.resize(count, "0x00000000");
        changed = true;
    }
    return true;
}

// ---- Files and image lists ------------------------------------------------

namespace {

// The expanded size of a sparse image from its 32-byte header (`got` bytes
// of it read); false after the message naming `path`.
bool SparseRawSize(const uint8_t* header, size_t got, const std::string& path, uint64_t& size)
{
    if (got < 32 || le::Get32(header) != 0xED26FF3A) {
        PrintErrorLog("Parse sparse file error:Sparse_BadMagic.SparseFile:%s\n", path.c_str());
        return false;
    }
    const uint32_t blockSize = le::Get32(header + 12);
    const uint32_t blocks = le::Get32(header + 16);
    const uint32_t chunks = le::Get32(header + 20);
    // Chunks that expand to nothing, or blocks of no size, describe no image
    // that could be placed: a size of 0 would hide it from every check.
    const bool impossible = (blocks == 0 && chunks != 0) || (blockSize == 0 && blocks != 0);
    if (impossible || le::Get16(header + 4) != 1 || le::Get16(header + 8) != 32 || le::Get16(header + 10) != 16) {
        PrintErrorLog("Parse sparse file error:Sparse_IncompatibleFormat.SparseFile:%s\n", path.c_str());
        return false;
    }
    size = uint64_t(blockSize) * blocks;
    return true;
}

}  // namespace

bool CTimLib::GetSparseFileRawSize(const std::string& path, uint64_t& size)
{
    UniqueFile file(OpenRegularFile(path, "rb"));
    if (!file) {
        PrintErrorLog("Open sparse file failed:%s", path.c_str());
        return false;
    }
    uint8_t header[32];
    const size_t got = std::fread(header, 1, sizeof header, file.get());
    return SparseRawSize(header, got, path, size);
}

bool CTimLib::CheckImageOverlapList(const std::vector<const CImageDescription*>& images, std::string& error)
{
    // A sparse image's header is read once per check, not once per pair.
    std::map<std::string, uint64_t> sparseSizes;
    auto sparseRawSize = [&sparseSizes](const CImageDescription& image, uint64_t& size) {
        const std::string& path = image.GetImageFilePath();
        // A piece without a file of its own carries its sparse header.
        const ImagePiece* piece = image.GetPiece();
        if (piece != nullptr && piece->head.size() >= 32) {
            if (!SparseRawSize(piece->head.data(), piece->head.size(), path, size)) {
                PrintErrorLog("GetSparseFileRawSize failed.%s", path.c_str());
                return false;
            }
            return true;
        }
        auto found = sparseSizes.find(path);
        if (found != sparseSizes.end()) {
            size = found->second;
            return true;
        }
        if (!GetSparseFileRawSize(path, size)) {
            PrintErrorLog("GetSparseFileRawSize failed.%s", path.c_str());
            return false;
        }
        sparseSizes.emplace(path, size);
        return true;
    };

    for (const CImageDescription* image : images) {
        if (image->GetImageEraseSize() == 0 || image->GetImageEraseSize() >= image->GetImageSize())
            continue;
        // A sparse file carries chunk headers the flash never holds: one
        // whose expansion fits its erase size fits, however dense it is (a
        // piece cut from a sparse image erases just its expanded size).
        uint64_t raw = 0;
        if (image->GetImageFileType() == "SPARSE" && sparseRawSize(*image, raw) && raw <= image->GetImageEraseSize())
            continue;
        error = "Error: ImageFileSize is larger than ImageEraseSize,ImageID: " + image->GetImageId() + "\n";
        return false;
    }

    auto extent = [&sparseRawSize](const CImageDescription& image, uint64_t& size) {
        if (image.GetImageEraseSize() != 0) {
            size = image.GetImageEraseSize();
            return true;
        }
        if (image.GetImageFileType() == "SPARSE")
            return sparseRawSize(image, size);
        size = image.GetImageSize();
        return true;
    };
    // False, with the reason in `error`, when the image would end past the
    // 64-bit address space: a wrapped end would hide every overlap.
    auto range = [&error](const CImageDescription& image, uint64_t size, uint64_t& start, uint64_t& end) {
        std::string address = image.GetFlashEntryAddress();
        start = StringToUInt64(address);
        // YAFFS images carry their spare area in the file: the part in the
        // data area is 31/32 of it.
        const uint64_t extent = size - (image.GetImageFileType() == "YAFFS" ? size / 32 : 0);
        if (!__builtin_add_overflow(start, extent, &end))
            return true;
        error = "Error: Image " + image.GetImageId() + " ends past the flash address space\n";
        PrintLog("%s", error.c_str());
        return false;
    };

    for (size_t i = 0; i < images.size(); ++i) {
        for (size_t j = images.size() - 1; j > i; --j) {
            const CImageDescription& a = *images[i];
            const CImageDescription& b = *images[j];
            uint64_t sizeA = 0;
            uint64_t sizeB = 0;
            if (!extent(a, sizeA) || !extent(b, sizeB))
                return false;
            if (a.GetPartitionNumber() != b.GetPartitionNumber())
                continue;
            uint64_t startA, endA, startB, endB;
            if (!range(a, sizeA, startA, endA) || !range(b, sizeB, startB, endB))
                return false;
            const bool overlap = startA <= startB ? startB < endA : startA < endB;
            if (overlap) {
                error = "Error: Images " + a.GetImageId() + " and " + b.GetImageId() + " overlap in flash\n";
                PrintLog("%s", error.c_str());
                return false;
            }
        }
    }
    return true;
}

// ---- Other ----------------------------------------------------------------

void CTimLib::SwapEndian32(uint32_t value, uint32_t& out)
{
    out = (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
}

uint32_t CTimLib::CalcCrc32(const uint8_t* buffer, uint32_t length)
{
    uint32_t crc = 0xFFFFFFFF;
    for (uint32_t i = 0; i < length; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            const uint32_t in = (buffer[i] >> bit) & 1;
            const uint32_t top = crc >> 31;
            crc <<= 1;
            if (in != top)
                crc ^= 0x04C11DB7;
        }
    }
    return crc;
}

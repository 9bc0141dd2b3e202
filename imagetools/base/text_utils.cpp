#include "imagetools/base/text_utils.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool IsLeadingTrim(char c) { return c == ' ' || c == '\n'; }
bool IsTrailingTrim(char c) { return c == ' ' || c == '\n' || c == '\r'; }
// The "C" white-space class.
bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

char* TrimLine(char* text)
{
    if (text == nullptr)
        return nullptr;
    while (IsLeadingTrim(*text))
        ++text;
    size_t length = std::strlen(text);
    while (length > 0 && IsTrailingTrim(text[length - 1]))
        --length;
    text[length] = '\0';
    return text;
}

void TrimString(std::string& text)
{
    size_t end = text.size();
    while (end > 0 && IsTrailingTrim(text[end - 1]))
        --end;
    size_t begin = 0;
    while (begin < end && IsLeadingTrim(text[begin]))
        ++begin;
    text = text.substr(begin, end - begin);
}

size_t StringContains(const std::string& text, const std::string& part)
{
    return text.find(part);
}

namespace {

// The numbers scanf's "%llx" and "%lli" read (leading blanks, a sign, a
// base prefix), with the library's defined result where scanf's is not: a
// value out of range saturates. 0 when no digit was read.
uint64_t ScanUnsigned(const char* text, int base)
{
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, base);
    return end == text ? 0 : value;
}

int64_t ScanSigned(const char* text)
{
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 0);
    return end == text ? 0 : value;
}

}  // namespace

uint64_t StringToUInt64(std::string& text)
{
    // The all-ones forms mark "no address" in BLF files and are recognised
    // anywhere in the text, before it is trimmed or read.
    if (text.find("0xffffffffff") != std::string::npos || text.find("0xFFFFFFFFFF") != std::string::npos)
        return 0xFFFFFFFFFFull;
    if (text.find("0xffffffff") != std::string::npos || text.find("0xFFFFFFFF") != std::string::npos)
        return 0xFFFFFFFFull;

    size_t end = text.size();
    while (end > 0 && IsCSpace(text[end - 1]))
        --end;
    size_t begin = 0;
    while (begin < end && IsCSpace(text[begin]))
        ++begin;
    text = text.substr(begin, end - begin);

    if (ContainsHexPrefix(text))
        return ScanUnsigned(text.c_str(), 16);
    return static_cast<uint64_t>(ScanSigned(text.c_str()));
}

uint32_t StringToUInt32(const char* text)
{
    if (text == nullptr)
        return 0;
    // The low 32 bits of what was read, as a 32-bit reader keeps them.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return static_cast<uint32_t>(ScanUnsigned(text, 16));
    return static_cast<uint32_t>(ScanSigned(text));
}

std::string ToHex40String(uint64_t value)
{
    return fmt::format("0x{:010X}", value);
}

#include "imagetools/base/text_utils.h"

#include <fmt/format.h>

#include <cstdio>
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

    if (text.find("0x") != std::string::npos || text.find("0X") != std::string::npos) {
        unsigned long long value = 0;
        if (std::sscanf(text.c_str(), "%llx", &value) != 1)
            return 0;
        return value;
    }
    long long value = 0;
    if (std::sscanf(text.c_str(), "%lli", &value) != 1)
        return 0;
    return static_cast<uint64_t>(value);
}

uint32_t StringToUInt32(const char* text)
{
    if (text == nullptr)
        return 0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        unsigned int value = 0;
        if (std::sscanf(text, "%x", &value) != 1)
            return 0;
        return value;
    }
    int value = 0;
    if (std::sscanf(text, "%i", &value) != 1)
        return 0;
    return static_cast<uint32_t>(value);
}

std::string ToHex40String(uint64_t value)
{
    return fmt::format("0x{:010X}", value);
}

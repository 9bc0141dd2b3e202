#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Text and number helpers shared by the whole library. They hold no state
// and are safe to call from any thread.

// Trims a NUL-terminated buffer in place: leading blanks and line feeds are
// skipped, trailing blanks, line feeds and carriage returns are cut by
// writing a NUL. Tabs stay, and so does a carriage return at the start.
// Returns a pointer to the first kept character of the same buffer; a null
// buffer gives null.
char* TrimLine(char* text);

// The same rules applied to a string, which keeps only the trimmed part.
void TrimString(std::string& text);

// Position of the first occurrence of part in text, or std::string::npos.
size_t StringContains(const std::string& text, const std::string& part);
// Whether part occurs anywhere in text.
inline bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}
inline bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}
// Whether "0x" or "0X" occurs anywhere in text: the number rules read such a
// text as hexadecimal.
inline bool ContainsHexPrefix(const std::string& text)
{
    return Contains(text, "0x") || Contains(text, "0X");
}

// Reads a value text. "0xFFFFFFFFFF" (40-bit all ones) or "0xFFFFFFFF"
// (32-bit all ones) anywhere in the text, in either case, yield that value
// before any parsing. Otherwise the caller's string is trimmed of white
// space at both ends and read as hexadecimal when it contains "0x"/"0X",
// else as an integer with automatic base (a leading 0 means octal).
// Unreadable text gives 0; it never fails.
uint64_t StringToUInt64(std::string& text);

// Reads hexadecimal when the first two characters are "0x"/"0X", else an
// integer with automatic base. No trimming beyond leading white space;
// trailing characters are ignored; 0 when nothing can be read (also null).
uint32_t StringToUInt32(const char* text);
inline uint32_t StringToUInt32(const std::string& text) { return StringToUInt32(text.c_str()); }

// A 40-bit flash address as "0x%010llX".
std::string ToHex40String(uint64_t value);

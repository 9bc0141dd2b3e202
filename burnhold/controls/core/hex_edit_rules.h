#pragma once

// The rules of the hexadecimal edit fields: a "0x" prefix that cannot be
// erased followed by at most a limit of hex digits (8, or 10 for 40-bit
// values).

#include <optional>
#include <string>

namespace bhctl::hexedit {

inline constexpr int kDigitLimit = 8;
inline constexpr int kDigitLimit40 = 10;
inline constexpr const char* kPrefix = "0x";

bool IsHexDigit(char32_t c);

// A typed character, judged by the length of the whole text before it goes
// in (a selection it would replace does not count): a hex digit while
// 2 <= length < limit + 2, a control character (backspace and the like)
// while 3 <= length <= limit + 2, nothing else.
bool AcceptTyped(int textLength, char32_t c, int digitLimit);

// What the field shows after any change: a text shorter than the prefix
// becomes the prefix.
std::string AfterUpdate(const std::string& text);

// A pasted text goes in only as a whole hex number (blanks around it and
// its own "0x" are dropped) that keeps the prefix and fits the limit;
// anything else leaves the field as it was (nullopt). The selection
// [selStart, selEnd) is replaced; the prefix is never part of it.
struct PasteResult {
    std::string text;
    int cursor = 0;
};
std::optional<PasteResult> Paste(const std::string& text, int selStart, int selEnd, const std::string& pasted,
                                 int digitLimit);

// A complete field text: the prefix and 0 to limit hex digits.
bool IsWellFormed(const std::string& text, int digitLimit);

}  // namespace bhctl::hexedit

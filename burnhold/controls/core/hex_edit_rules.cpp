/*
 * Pure functions that judge typed and pasted input for a "0x" field and keep no state. Typing is
 * judged by text length alone, while Paste builds the whole resulting text and lets IsWellFormed
 * decide on it.
 */
#include "burnhold/controls/core/hex_edit_rules.h"

#include <algorithm>

namespace bhctl::hexedit {

bool IsHexDigit(char32_t c)
{
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}

bool AcceptTyped(int textLength, char32_t c, int digitLimit)
{
    // With a limit of 8, a digit is taken at lengths 2 to 9, so the text ends at 10 characters at
    // most.
    if (IsHexDigit(c))
        return textLength >= 2 && textLength < digitLimit + 2;
    // At length 2 just the prefix is left, and refusing backspace there protects it.
    if (c < 32)
        return textLength >= 3 && textLength <= digitLimit + 2;
    return false;
}

std::string AfterUpdate(const std::string& text)
{
    return text.size() < 2 ? std::string(kPrefix) : text;
}

std::optional<PasteResult> Paste(const std::string& text, int selStart, int selEnd, const std::string& pasted,
                                 int digitLimit)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t first = 0;
    size_t last = pasted.size();
    while (first < last && blank(pasted[first]))
        ++first;
    while (last > first && blank(pasted[last - 1]))
        --last;
    std::string digits = pasted.substr(first, last - first);
    if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits.erase(0, 2);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return IsHexDigit(c); }))
        return std::nullopt;
    const int size = static_cast<int>(text.size());
    // The selection ends may come in either order, and both are kept behind the prefix. Pasting
    // "FF" over positions 0 to 4 of "0x12AB" replaces 2 to 4 and gives "0xFFAB" with the cursor at
    // 4.
    const int start = std::clamp(std::min(selStart, selEnd), 2, std::max(size, 2));
    const int end = std::clamp(std::max(selStart, selEnd), start, std::max(size, 2));
    std::string result = text.size() < 2 ? std::string(kPrefix) : text;
    result.replace(static_cast<size_t>(start), static_cast<size_t>(end - start), digits);
    // Checked after the replacement, since selected digits that go away make room for pasted ones.
    if (!IsWellFormed(result, digitLimit))
        return std::nullopt;
    return PasteResult{result, start + static_cast<int>(digits.size())};
}

bool IsWellFormed(const std::string& text, int digitLimit)
{
    if (text.size() < 2 || text.compare(0, 2, kPrefix) != 0)
        return false;
    if (static_cast<int>(text.size()) > digitLimit + 2)
        return false;
    return std::all_of(text.begin() + 2, text.end(), [](char c) { return IsHexDigit(c); });
}

}  // namespace bhctl::hexedit

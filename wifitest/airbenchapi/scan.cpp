/*
 * Turns the text of a device reply into typed fields by walking the pattern and the reply side by
 * side. Scan drives the walk and hands numeric conversions to ConvertNumber, which lets Reader
 * collect sign and magnitude and then fits them to the target width. The Reader's position is the
 * only shared state, and it moves forward only, so whatever one step consumes is gone for the
 * next. LeadingInt uses the same number reader without a pattern.
 */
#include "wifitest/airbenchapi/scan.h"

#include <limits>

namespace airbench {
namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Letters always get 10 or more, so the final comparison with base turns them into -1 for decimal
// numbers; a character that is no digit at all is already -1.
int DigitValue(char c, int base)
{
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    return v < base ? v : -1;
}

class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}
    bool AtEnd() const { return m_pos >= m_text.size(); }
    // Must not be called at the end of the text; callers test AtEnd first.
    char Peek() const { return m_text[m_pos]; }
    void Next() { ++m_pos; }
    void SkipSpace()
    {
        while (!AtEnd() && IsSpace(Peek()))
            Next();
    }
    // Sign and digits of one number; magnitude saturates at 2^64-1.
    bool Number(int base, bool& negative, uint64_t& magnitude)
    {
        SkipSpace();
        negative = false;
        if (!AtEnd() && (Peek() == '+' || Peek() == '-')) {
            negative = Peek() == '-';
            Next();
        }
        // The prefix is skipped only when a hex digit follows it. For "0xg" the number is the
        // single 0, and the x stays in the reply for the next pattern character.
        if (base == 16 && m_pos + 2 < m_text.size() && m_text[m_pos] == '0' &&
            (m_text[m_pos + 1] == 'x' || m_text[m_pos + 1] == 'X') && DigitValue(m_text[m_pos + 2], 16) >= 0)
            m_pos += 2;
        magnitude = 0;
        bool any = false;
        const uint64_t limit = std::numeric_limits<uint64_t>::max();
        while (!AtEnd()) {
            const int d = DigitValue(Peek(), base);
            if (d < 0)
                break;
            any = true;
            // The test comes before the multiplication, so the product cannot wrap. Once the limit
            // is reached it stays there, yet the remaining digits are still consumed, which keeps
            // the text after a huge number in line with the pattern.
            if (magnitude > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
                magnitude = limit;
            else
                magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
            Next();
        }
        // False means that no digit was found, although white space and a sign may already have
        // been consumed.
        return any;
    }

private:
    std::string_view m_text;
    size_t m_pos = 0;
};

int64_t SaturateSigned32(bool negative, uint64_t magnitude)
{
    // The negative side reaches one further than the positive: "-2147483648" is kept,
    // "-3000000000" becomes -2147483648 and "3000000000" becomes 2147483647.
    if (negative)
        return magnitude > 2147483648ULL ? std::numeric_limits<int32_t>::min() : -static_cast<int64_t>(magnitude);
    return magnitude > 2147483647ULL ? std::numeric_limits<int32_t>::max() : static_cast<int64_t>(magnitude);
}

// scanf negates unsigned conversions given with a minus sign (modulo the width).
uint64_t Unsigned(bool negative, uint64_t magnitude, uint64_t max)
{
    if (magnitude > max)
        magnitude = max;
    // With the 32-bit maximum, "-1" gives 4294967295. The mask brings "-0" back to 0, where max +
    // 1 would not fit the width.
    return negative ? (max - magnitude + 1) & max : magnitude;
}

bool ConvertNumber(Reader& in, char kind, ScanField& field)
{
    bool negative = false;
    uint64_t magnitude = 0;
    if (!in.Number(kind == 'x' ? 16 : 10, negative, magnitude))
        return false;
    if (kind == 'd') {
        field.number = SaturateSigned32(negative, magnitude);
    } else if (kind == 'L') {
        field.unsigned64 = Unsigned(negative, magnitude, std::numeric_limits<uint64_t>::max());
        // The signed copy holds just the low 63 bits; the full value is in unsigned64.
        field.number = static_cast<int64_t>(field.unsigned64 & 0x7FFFFFFFFFFFFFFFULL);
    } else {
        field.unsigned64 = Unsigned(negative, magnitude, 0xFFFFFFFFULL);
        field.number = static_cast<int64_t>(field.unsigned64);
    }
    return true;
}

}  // namespace

// Stops at the first mismatch and keeps the fields converted so far, so callers must look at count
// before they rely on a field.
ScanResult Scan(std::string_view reply, std::string_view pattern)
{
    ScanResult result;
    Reader in(reply);
    size_t p = 0;
    while (p < pattern.size()) {
        const char pc = pattern[p];
        if (IsSpace(pc)) {
            while (p < pattern.size() && IsSpace(pattern[p]))
                ++p;
            in.SkipSpace();
            continue;
        }
        if (pc != '%' || (p + 1 < pattern.size() && pattern[p + 1] == '%')) {
            if (in.AtEnd() || in.Peek() != pc)
                break;
            in.Next();
            p += pc == '%' ? 2 : 1;
            continue;
        }
        ++p;
        size_t width = 0;
        while (p < pattern.size() && pattern[p] >= '0' && pattern[p] <= '9')
            width = width * 10 + static_cast<size_t>(pattern[p++] - '0');
        // A pattern that ends right after the percent sign leaves kind at 0, which ends the scan
        // below.
        char kind = 0;
        if (pattern.substr(p, 3) == "llu") {
            kind = 'L';
            p += 3;
        } else if (pattern.substr(p, 2) == "lu") {
            kind = 'l';
            p += 2;
        } else if (p < pattern.size()) {
            kind = pattern[p++];
        }
        ScanField field;
        field.conversion = kind;
        if (kind == 'd' || kind == 'u' || kind == 'x' || kind == 'l' || kind == 'L') {
            if (!ConvertNumber(in, kind, field))
                break;
        } else if (kind == 's') {
            in.SkipSpace();
            // Width 0 means no limit. A longer word is cut at the width, and its rest stays in the
            // reply for the next pattern item.
            while (!in.AtEnd() && !IsSpace(in.Peek()) && (width == 0 || field.text.size() < width)) {
                field.text.push_back(in.Peek());
                in.Next();
            }
            if (field.text.empty())
                break;
        } else if (kind == 'c') {
            if (in.AtEnd())
                break;
            field.text.assign(1, in.Peek());
            in.Next();
        } else {
            break;  // a conversion the library never uses
        }
        result.fields.push_back(std::move(field));
        ++result.count;
    }
    return result;
}

int32_t LeadingInt(std::string_view text)
{
    Reader in(text);
    bool negative = false;
    uint64_t magnitude = 0;
    if (!in.Number(10, negative, magnitude))
        return 0;
    return static_cast<int32_t>(SaturateSigned32(negative, magnitude));
}

}  // namespace airbench

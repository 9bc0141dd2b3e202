/*
 * Runs the text helpers over tables of input and expected result: trimming a line, reading
 * unsigned numbers, formatting hexadecimal and finding a substring. One trim table drives both the
 * char buffer form and the std::string form, so the two cannot drift apart unnoticed. The 64-bit
 * reader is also checked for what it does to the caller's string, which it may trim in place. The
 * 32-bit reader is expected to give the low half of the 64-bit reading.
 */
#include "imagetools/base/text_utils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace text_utils_test {

struct TrimCase {
    std::string input;
    std::string expected;
};

// The two ends follow different rules: blanks and line feeds go from both, a carriage return only
// from the end, a tab from neither.
const std::vector<TrimCase> kTrimCases = {
    {"\t a \r\n", "\t a"},         // a tab is kept, trailing CR LF goes
    {"  \n \r\n", ""},             // only blanks and line ends
    {"", ""},
    {"\r a", "\r a"},              // a leading carriage return stays
    {"\n\n  x  y \n", "x  y"},     // inner blanks stay
    {"a\t", "a\t"},                // a trailing tab stays
};

TEST(TextUtils, TrimLineTrimsInsideTheCallersBuffer)
{
    for (const auto& c : kTrimCases) {
        std::vector<char> buffer(c.input.begin(), c.input.end());
        // The terminator also keeps the buffer from being empty, so for "" the result can point at
        // data() and still lie below data() + size().
        buffer.push_back('\0');
        char* kept = TrimLine(buffer.data());
        ASSERT_GE(kept, buffer.data()) << c.input;
        ASSERT_LT(kept, buffer.data() + buffer.size()) << c.input;
        EXPECT_EQ(std::string(kept), c.expected) << '"' << c.input << '"';
    }
    EXPECT_EQ(TrimLine(nullptr), nullptr);
}

TEST(TextUtils, TrimStringUsesTheSameRulesWithoutALengthLimit)
{
    for (const auto& c : kTrimCases) {
        std::string text = c.input;
        TrimString(text);
        EXPECT_EQ(text, c.expected) << '"' << c.input << '"';
    }
    std::string longText = "  " + std::string(5000, 'v') + " \r\n";
    TrimString(longText);
    EXPECT_EQ(longText, std::string(5000, 'v'));
}

TEST(TextUtils, StringToUInt64)
{
    struct Case {
        std::string input;
        uint64_t value;
        std::string after;  // the caller's string afterwards
    };
    // This reader strips tabs, vertical tabs and form feeds too, unlike TrimLine. The ten-F
    // sentinel has to win over the eight-F one it contains: " 0xFFFFFFFFFF1 " gives 0xFFFFFFFFFF,
    // and the string stays untrimmed. Otherwise reading stops at the first character that does not
    // fit, and a leading 0 means octal, so "010" is 8.
    const std::vector<Case> cases = {
        {"  0x1F\r\n", 31, "0x1F"},
        {"0xffffffffff", 0xFFFFFFFFFFull, "0xffffffffff"},
        {"0xFFFFFFFF", 0x00000000FFFFFFFFull, "0xFFFFFFFF"},
        // The sentinels are found by containment, before trimming.
        {" 0xFFFFFFFFFF1 ", 0xFFFFFFFFFFull, " 0xFFFFFFFFFF1 "},
        {" 0x1FFFFFFFFFF ", 0x1FFFFFFFFFFull, "0x1FFFFFFFFFF"},  // no sentinel inside
        {"0xFFFFFFFF00", 0xFFFFFFFFull, "0xFFFFFFFF00"},
        {"010", 8, "010"},
        {"12ab", 12, "12ab"},
        {"abc", 0, "abc"},
        {"", 0, ""},
        {"\t\v42\f", 42, "42"},
        {"0X1a", 26, "0X1a"},
        {"0x123456789A", 0x123456789Aull, "0x123456789A"},
        // Text that holds "0x" anywhere is read as hexadecimal.
        {"12 0x5", 0x12, "12 0x5"},
        {"-1", UINT64_MAX, "-1"},
        // Out of range: saturated, never undefined.
        {"0x1FFFFFFFFFFFFFFFF1", UINT64_MAX, "0x1FFFFFFFFFFFFFFFF1"},
        {"99999999999999999999", 0x7FFFFFFFFFFFFFFFull, "99999999999999999999"},
        {"-99999999999999999999", 0x8000000000000000ull, "-99999999999999999999"},
    };
    for (const auto& c : cases) {
        // The reader edits its argument, so each case works on a copy.
        std::string text = c.input;
        EXPECT_EQ(StringToUInt64(text), c.value) << '"' << c.input << '"';
        EXPECT_EQ(text, c.after) << '"' << c.input << '"';
    }
}

TEST(TextUtils, StringToUInt32)
{
    struct Case {
        const char* input;
        uint32_t value;
    };
    const std::vector<Case> cases = {
        {"0X10", 16}, {"16", 16},  {"010", 8},   {" 0x10", 16},       {"0x", 0},
        {"zz", 0},    {"0x1G", 1}, {"7 trailing", 7}, {"-1", 0xFFFFFFFFu}, {"0xFFFFFFFF", 0xFFFFFFFFu},
        {"", 0},
        // Out of range: the low 32 bits of the saturated 64-bit reading.
        {"0x123456789", 0x23456789u}, {"4294967296", 0}, {"99999999999999999999", 0xFFFFFFFFu},
        {"0x1FFFFFFFFFFFFFFFF1", 0xFFFFFFFFu},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StringToUInt32(c.input), c.value) << '"' << c.input << '"';
    // The cast gives the null pointer a type, which selects the const char* form rather than the
    // std::string one.
    EXPECT_EQ(StringToUInt32(static_cast<const char*>(nullptr)), 0u);
    EXPECT_EQ(StringToUInt32(std::string("0x20")), 32u);
}

TEST(TextUtils, ToHex40String)
{
    EXPECT_EQ(ToHex40String(0x12345), "0x0000012345");
    EXPECT_EQ(ToHex40String(0), "0x0000000000");
    EXPECT_EQ(ToHex40String(0xFFFFFFFFFFull), "0xFFFFFFFFFF");
    // Ten digits are the least width, not a limit: a 48-bit value keeps all twelve.
    EXPECT_EQ(ToHex40String(0xABCDEF012345ull), "0xABCDEF012345");
}

TEST(TextUtils, StringContains)
{
    EXPECT_EQ(StringContains("[Image_List]", "Image"), 1u);
    EXPECT_EQ(StringContains("abc", "x"), std::string::npos);
    EXPECT_EQ(StringContains("abc", ""), 0u);
}

}  // namespace text_utils_test

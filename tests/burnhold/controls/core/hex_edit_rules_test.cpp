#include "burnhold/controls/core/hex_edit_rules.h"

#include <gtest/gtest.h>

namespace {

using namespace bhctl;

struct TypedCase {
    const char* text;
    char32_t key;
    int limit;
    bool accepted;
};

// The length rules of a typed key, judged on the text before it goes in.
TEST(HexEditRules, TypedKeysFollowTheLengthRules)
{
    const TypedCase cases[] = {
        {"0x", U'\b', 8, false},          // the prefix alone keeps its x
        {"0x1", U'\b', 8, true},          // back to the prefix
        {"0x12345678", U'9', 8, false},   // a ninth digit
        {"0x12345678", U'\b', 8, true},   // but a backspace
        {"0x", U'g', 8, false},           // never a g
        {"0x1", U'G', 8, false},
        {"0x", U'a', 8, true},
        {"0x", U'F', 8, true},
        {"0x1234567", U'0', 8, true},
        {"0x123456789", U'A', 10, true},  // ten digits for 40-bit values
        {"0x123456789A", U'1', 10, false},
        {"0x123456789A", U'\b', 10, true},
        {"0x1", U' ', 8, false},
        {"0", U'1', 8, false},            // no prefix, nothing typed
    };
    for (const TypedCase& c : cases) {
        EXPECT_EQ(hexedit::AcceptTyped(static_cast<int>(std::string(c.text).size()), c.key, c.limit), c.accepted)
            << c.text << " + " << static_cast<int>(c.key);
    }
}

TEST(HexEditRules, ShortTextFallsBackToThePrefix)
{
    EXPECT_EQ(hexedit::AfterUpdate(""), "0x");
    EXPECT_EQ(hexedit::AfterUpdate("0"), "0x");
    EXPECT_EQ(hexedit::AfterUpdate("0x"), "0x");
    EXPECT_EQ(hexedit::AfterUpdate("0x1F"), "0x1F");
}

struct PasteCase {
    const char* text;
    int start;
    int end;
    const char* pasted;
    const char* result;  // null: refused, the field stays
    int cursor;
};

// A paste goes in only as a whole hex number that fits; a refused paste
// never leaves part of itself behind.
TEST(HexEditRules, PasteTakesOnlyAWholeHexNumberThatFits)
{
    const PasteCase cases[] = {
        {"0x", 2, 2, "1F", "0x1F", 4},
        {"0x", 2, 2, " 0XdeadBEEF \n", "0xdeadBEEF", 10},
        {"0x12", 3, 3, "AB", "0x1AB2", 5},
        {"0x1234", 2, 6, "5", "0x5", 3},          // over a selection
        {"0x1234", 0, 6, "77", "0x77", 4},        // the prefix is never replaced
        {"0x1234567", 9, 9, "89", nullptr, 0},    // nine digits
        {"0x", 2, 2, "12 34", nullptr, 0},
        {"0x", 2, 2, "xyz", nullptr, 0},
        {"0x", 2, 2, "", nullptr, 0},
        {"0x", 2, 2, "0x", nullptr, 0},
        {"0x12", 4, 4, "-1", nullptr, 0},
    };
    for (const PasteCase& c : cases) {
        const auto result = hexedit::Paste(c.text, c.start, c.end, c.pasted, 8);
        if (c.result == nullptr) {
            EXPECT_FALSE(result) << c.pasted;
            continue;
        }
        ASSERT_TRUE(result) << c.pasted;
        EXPECT_EQ(result->text, c.result);
        EXPECT_EQ(result->cursor, c.cursor);
    }
    ASSERT_TRUE(hexedit::Paste("0x12345678", 10, 10, "9A", 10));
}

TEST(HexEditRules, WellFormedTexts)
{
    EXPECT_TRUE(hexedit::IsWellFormed("0x", 8));
    EXPECT_TRUE(hexedit::IsWellFormed("0xABCDEF01", 8));
    EXPECT_FALSE(hexedit::IsWellFormed("0xABCDEF012", 8));
    EXPECT_FALSE(hexedit::IsWellFormed("x1", 8));
    EXPECT_FALSE(hexedit::IsWellFormed("0X1", 8));
    EXPECT_FALSE(hexedit::IsWellFormed("0x1g", 8));
}

}  // namespace

// The chip-name table: first matching prefix wins, the 5329A by slot and
// board.
#include "wifitest/airbench/chip_names.h"

#include <gtest/gtest.h>

using general::MatchChipName;

TEST(ChipNames, PrefixesInTableOrder)
{
    struct Case {
        const char* name;
        int is2G, isAC, chip;
    };
    const Case cases[] = {
        {"TNL4643C", 1, 0, 0},          {"TNL4617R", 1, 0, 1},     {"TNL4643D", 0, 0, 2},
        {"TNL4617E", 1, 0, 3},          {"TNL4643E", 1, 0, 4},     {"TNL4643F", 1, 0, 6},
        {"TNL4661F", 1, 0, 5},          {"TNL4661G", 1, 0, 17},    {"TNL5370A", 0, 1, 10},
        {"TNL5351B", 0, 1, 8},          {"TNL5351C", 0, 1, 16},    {"TNL4674F", 1, 1, 14},
        {"TNL5329B", 0, 1, 15},         {"TNL5306F", 0, 1, 18},
        // Row 9 takes all 13 characters and whatever follows them.
        {"TNL5306AR-VNc", 0, 1, 9},     {"TNL5306AR-VNcXYZ", 0, 1, 9},
        // Row 11 (7 characters) takes what rows 9 and 10 leave.
        {"TNL5306", 0, 1, 7},           {"TNL5306AR-VN", 0, 1, 7}, {"TNL5306G", 0, 1, 7},
        // Row 13 (7 characters) whatever follows.
        {"TNL5342", 0, 1, 13},          {"TNL5342ZZ", 0, 1, 13},
        // A name that goes on after the row's text still matches it.
        {"TNL4643C-b\a", 1, 0, 0},
    };
    for (const Case& c : cases) {
        const auto t = MatchChipName(0, c.name, 0);
        ASSERT_TRUE(t.has_value()) << c.name;
        EXPECT_EQ(t->is2G, c.is2G) << c.name;
        EXPECT_EQ(t->isAC, c.isAC) << c.name;
        EXPECT_EQ(t->chipType, c.chip) << c.name;
        EXPECT_TRUE(t->write) << c.name;
    }
    for (const char* unknown : {"", "TNL", "TNL530", "tnl4643c", "TNL4643", "XTNL4643C"})
        EXPECT_FALSE(MatchChipName(0, unknown, 0).has_value()) << unknown;
}

TEST(ChipNames, The5329ABySlotAndBoard)
{
    auto match = [](int slot, int board) { return *MatchChipName(slot, "TNL5329A", board); };
    EXPECT_EQ(match(0, 19).is2G, 0);
    EXPECT_EQ(match(0, 19).chipType, 11);
    EXPECT_EQ(match(0, 20).is2G, 1);
    EXPECT_EQ(match(0, 20).chipType, 12);
    EXPECT_EQ(match(1, 19).is2G, 1);
    EXPECT_EQ(match(1, 19).chipType, 12);
    // Slot 2: a match that writes nothing.
    EXPECT_FALSE(match(2, 19).write);
}

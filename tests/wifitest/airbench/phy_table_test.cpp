// The PHY parameter table reader: entries, comments, the "ffff" end, the
// lines without a value and fields that are no register text.
#include "wifitest/airbench/phy_table.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

using general::PhyEntry;

namespace phy_table_test {

std::vector<std::string> Read(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> entries;
    general::ReadPhyTable(in, [&](const PhyEntry& e) { entries.push_back(e.offset + "=" + e.value); });
    return entries;
}

TEST(PhyTable, EntriesAndTheLinesThatAreNone)
{
    const std::string table =
        "// PHY_REG of the chip\r\n"
        "0x800\t0x8004 // comment\r\n"
        "   \t0xc04  0x33\n"
        "\n"
        "  // indented comment\n"
        "0x808 0x12//no blank before the comment\n"
        "0x900 0x0000000A\n"
        "0xfe\n"          // a delay line: offset alone
        "0x1234\n"        // an offset alone that is no delay line: skipped too
        "0x902 value\n"   // value without 0x
        "x0x903 0x1\n"    // no 0x at the start
        "0x904\t\t0xAbC \t// end\n";
    EXPECT_EQ(Read(table), (std::vector<std::string>{"800=8004", "c04=33", "808=12", "900=0000000A", "904=AbC"}));
}

TEST(PhyTable, FfffEndsTheTable)
{
    EXPECT_EQ(Read("0x1 0x2\n0x3 0x4\n0xffff 0xffff\n0x5 0x6\n"), (std::vector<std::string>{"1=2", "3=4"}));
    EXPECT_EQ(Read("0x1 0x2\n0xffff\n0x5 0x6\n"), (std::vector<std::string>{"1=2"}));
}

TEST(PhyTable, FieldsThatAreNoRegisterTextAreSkipped)
{
    // Nothing but 1-8 hex digits reaches the device's command line.
    const std::string table =
        "0x800;reboot 0x1\n"
        "0x800 0x1;reboot\n"
        "0x123456789 0x1\n"
        "0x1 0x123456789\n"
        "0x 0x1\n"
        "0x1 0x\n"
        "0x80g 0x1\n"
        "0x10 0x20\n";
    EXPECT_EQ(Read(table), std::vector<std::string>{"10=20"});
}

TEST(PhyTable, KindByFileName)
{
    EXPECT_EQ(general::PhyTableKind("/x/Data/PHY_REG.txt"), std::make_pair(0, 0));
    EXPECT_EQ(general::PhyTableKind("/x/Data/AGC_TAB.txt"), std::make_pair(0, 0));
    EXPECT_EQ(general::PhyTableKind("/RadioA/Data/RadioB.txt"), std::make_pair(1, 1));
    EXPECT_EQ(general::PhyTableKind("RadioD.txt"), std::make_pair(1, 3));
    ASSERT_EQ(general::PhyTables().size(), 6u);
    EXPECT_STREQ(general::PhyTables()[4].file, "RadioC.txt");
    EXPECT_EQ(general::PhyTables()[4].checkBox, 1498);
}

}  // namespace phy_table_test

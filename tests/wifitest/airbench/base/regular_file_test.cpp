/*
 * Checks that a regular file is read up to a byte limit, and that a missing path, a device and a
 * directory are refused with flags that tell the cases apart.
 */
#include "wifitest/airbench/base/regular_file.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

using airbench::ReadRegularFile;

TEST(RegularFile, ReadsUpToTheBound)
{
    it::TempDir dir;
    const std::string file = dir / "table.txt";
    it::WriteText(file, "0123456789");
    const auto whole = ReadRegularFile(file, 10);
    EXPECT_TRUE(whole.ok);
    EXPECT_FALSE(whole.cut);
    EXPECT_EQ(whole.text, "0123456789");
    // Hitting the limit is still a success: ok stays true and cut reports that text holds only the
    // first 4 bytes.
    const auto cut = ReadRegularFile(file, 4);
    EXPECT_TRUE(cut.ok);
    EXPECT_TRUE(cut.cut);
    EXPECT_EQ(cut.text, "0123");
}

TEST(RegularFile, AnythingElseIsRefused)
{
    it::TempDir dir;
    const auto missing = ReadRegularFile(dir / "none.txt", 10);
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.missing);
    for (const std::string& other : {std::string("/dev/zero"), dir.path()}) {
        const auto r = ReadRegularFile(other, 10);
        EXPECT_FALSE(r.ok) << other;
        EXPECT_FALSE(r.missing) << other;
        EXPECT_TRUE(r.text.empty()) << other;
    }
    // An existing path of the wrong type shows in regular, not in missing.
    EXPECT_FALSE(ReadRegularFile("/dev/zero", 10).regular);
}

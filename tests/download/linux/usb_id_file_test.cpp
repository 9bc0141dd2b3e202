/*
 * Feeds the reader of accepted USB ids small text files from a temporary folder, from a missing
 * one to a FIFO. One rows vector, error string and found flag are passed to the calls in turn, so
 * each check sees what the latest call left in them.
 */
#include "download/linux/usb_id_file.h"

#include "support/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace usb_id_file_test {

using ::testing::HasSubstr;
using it::TempDir;
using it::WriteText;

TEST(UsbIdFile, RowsFile) {
    TempDir dir;
    std::vector<OrvlinkUsbId> rows;
    std::string error;
    // Starts true so that the check below shows the call cleared it.
    bool found = true;
    EXPECT_TRUE(ReadOrvlinkUsbIdFile(dir / "none.txt", rows, error, found));
    EXPECT_FALSE(found);
    EXPECT_TRUE(rows.empty());

    WriteText(dir / "ids.txt", "# vendor product interface\n0x1a2b 0x3c4d -1\n\n  6789 0x0001 2  # comment\n");
    ASSERT_TRUE(ReadOrvlinkUsbIdFile(dir / "ids.txt", rows, error, found)) << error;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].vendorId, 0x1a2b);
    EXPECT_EQ(rows[0].productId, 0x3c4d);
    EXPECT_EQ(rows[0].interfaceNumber, -1);
    EXPECT_EQ(rows[1].vendorId, 6789);
    EXPECT_EQ(rows[1].interfaceNumber, 2);

    // In order: a missing field, an extra one, no number, 65536 (one above 16 bits), vendor 0, and
    // a number with trailing text.
    for (const char* bad : {"0x1a2b 0x3c4d\n", "0x1a2b 0x3c4d 1 7\n", "0x1a2b zz 1\n", "0x10000 1 1\n",
                            "0 1 -1\n", "1 2 3x\n"}) {
        WriteText(dir / "bad.txt", bad);
        EXPECT_FALSE(ReadOrvlinkUsbIdFile(dir / "bad.txt", rows, error, found)) << bad;
        EXPECT_THAT(error, HasSubstr("bad.txt:1")) << bad;
    }
    std::string many;
    // The <= writes one row more than the limit.
    for (size_t i = 0; i <= kMaxOrvlinkUsbIdRows; ++i) many += "1 2 -1\n";
    WriteText(dir / "many.txt", many);
    EXPECT_FALSE(ReadOrvlinkUsbIdFile(dir / "many.txt", rows, error, found));

    // A FIFO would hold the program before its first line.
    ASSERT_EQ(::mkfifo((dir / "fifo.txt").c_str(), 0600), 0);
    EXPECT_FALSE(ReadOrvlinkUsbIdFile(dir / "fifo.txt", rows, error, found));
    EXPECT_EQ(error, dir / "fifo.txt" + ": not a regular file");
}

}  // namespace usb_id_file_test

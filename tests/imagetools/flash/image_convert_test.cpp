/*
 * Runs yaffs images through CImageConvert and compares the bytes that reach the output entry with
 * a layout built by hand. An image is a row of units, each a data area followed by its spare area,
 * and the subtype decides the unit size and where spare bytes go. The converter writes through the
 * shared file writer, so the fixture must open a container before a conversion and reset the
 * writer afterwards.
 */
#include "imagetools/flash/image_convert.h"

#include "imagetools/base/bin_file_writer.h"
#include "imagetools/base/unique_file.h"

#include "fbf_board_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace image_convert_test {

class ImageConvert : public ::testing::Test {
protected:
    void SetUp() override { fbftest::OpenContainer(dir); }
    void TearDown() override { GetBinFileWriter().Reset(); }

    // Converts `image` with the subtype into a fresh entry; returns it.
    std::vector<uint8_t> Convert(const std::vector<uint8_t>& image, uint32_t subtype, bool& ok, uint32_t& checksum,
                                 std::string& message)
    {
        const std::string path = dir / "image.yaffs";
        it::WriteFile(path, image);
        UniqueFile file(std::fopen(path.c_str(), "rb"));
        // The counter gives each conversion its own entry, so output from an earlier call can't
        // mix in.
        const std::string entry = dir / ("temp/out" + std::to_string(count++));
        // A write of zero items sets up the entry before the conversion, so a refused image can be
        // read back as empty.
        GetBinFileWriter().Write(nullptr, 1, 0, entry);
        CImageConvert convert;
        ok = convert.Convert(file.get(), subtype, 4096, message, checksum, entry);
        return fbftest::EntryBytes(entry);
    }

    it::TempDir dir;
    int count = 0;
};

// Subtype 4 spreads 20 spare bytes over eight pieces; every other spare
// byte written is 0xFF.
TEST_F(ImageConvert, SplitSparePlacementLeavesTheRest0xFF)
{
    // Three units of 2048 data and 64 spare bytes make 6336, which needs 1856 bytes of padding to
    // reach 8192.
    const auto image = it::RandomBytes(3 * 2112, 9);
    bool ok = false;
    uint32_t checksum = 0;
    std::string message;
    const auto out = Convert(image, 4, ok, checksum, message);
    ASSERT_TRUE(ok);
    ASSERT_EQ(out.size(), 8192u);  // 6336 bytes, padded to two sectors
    std::vector<uint8_t> expected;
    // Pairs of offset and length in the output spare area. The pattern repeats every 16 bytes, and
    // the lengths add up to 20.
    const std::pair<int, int> pieces[] = {{2, 3}, {14, 2}, {18, 3}, {30, 2}, {34, 3}, {46, 2}, {50, 3}, {62, 2}};
    for (int unit = 0; unit < 3; ++unit) {
        const uint8_t* in = image.data() + unit * 2112;
        expected.insert(expected.end(), in, in + 2048);
        std::vector<uint8_t> spare(64, 0xFF);
        int from = 0;
        // The input is read without gaps while the output has them: spare bytes 0 to 2 go to
        // offsets 2 to 4, and byte 3 goes to 14.
        for (const auto& [offset, length] : pieces)
            for (int i = 0; i < length; ++i)
                spare[offset + i] = in[2048 + from++];
        EXPECT_EQ(from, 20);
        expected.insert(expected.end(), spare.begin(), spare.end());
    }
    EXPECT_EQ(checksum, fbftest::XorWords(expected));
    expected.resize(8192, 0xFF);
    EXPECT_EQ(out, expected);
}

TEST_F(ImageConvert, GeometryAndSizeChecks)
{
    // Starts as true, so a refusal has to set it to false to pass.
    bool ok = true;
    uint32_t checksum = 0;
    std::string message;
    EXPECT_TRUE(Convert(it::RandomBytes(2112, 1), 8, ok, checksum, message).empty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(Convert(it::RandomBytes(2113, 1), 0, ok, checksum, message).empty());
    EXPECT_FALSE(ok);
    EXPECT_EQ(message, " Yaffs2 image size is not multiple of page size and oob area size");
    EXPECT_TRUE(Convert({}, 0, ok, checksum, message).empty());
    EXPECT_FALSE(ok);
    // Subtype 7 writes the spare area as 0xFF; a 4224-byte unit, padded.
    const auto image = it::RandomBytes(4224, 2);
    const auto out = Convert(image, 7, ok, checksum, message);
    ASSERT_TRUE(ok);
    ASSERT_EQ(out.size(), 8192u);
    // After the 4096 data bytes come 128 spare bytes and 3968 bytes of padding, all 0xFF.
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 4096, out.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + 4096, out.end(), [](uint8_t b) { return b == 0xFF; }));
}

}  // namespace image_convert_test

// Reading an image as the FBF writer takes it: a file, or a piece's new
// bytes followed by its range of the image it was cut from.
#include "imagetools/base/image_description.h"
#include "imagetools/base/image_piece.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "support/test_support.h"

namespace image_piece_test {

std::vector<uint8_t> ReadAll(const CImageReader& reader, uint64_t offset, size_t size)
{
    std::vector<uint8_t> out(size);
    EXPECT_TRUE(reader.ReadAt(offset, out.data(), size));
    return out;
}

TEST(ImageReader, APieceReadsItsHeadThenItsRangeOfTheSource)
{
    it::TempDir tmp;
    const std::string path = tmp.path() + "/image.bin";
    const auto bytes = it::RandomBytes(1000, 7);
    it::WriteFile(path, bytes);
    const ImagePiece piece{path, 300, 500, {0xA1, 0xA2, 0xA3}, {}};

    CImageReader reader;
    ASSERT_TRUE(reader.Open(tmp.path() + "/no_such_piece", &piece));
    EXPECT_EQ(reader.Size(), 503u);
    EXPECT_EQ(reader.Stream(), nullptr);
    std::vector<uint8_t> want = {0xA1, 0xA2, 0xA3};
    want.insert(want.end(), bytes.begin() + 300, bytes.begin() + 800);
    EXPECT_EQ(ReadAll(reader, 0, 503), want);
    // Across the head's end, inside the range, and its last byte.
    EXPECT_EQ(ReadAll(reader, 2, 4), std::vector<uint8_t>(want.begin() + 2, want.begin() + 6));
    EXPECT_EQ(ReadAll(reader, 100, 50), std::vector<uint8_t>(want.begin() + 100, want.begin() + 150));
    EXPECT_EQ(ReadAll(reader, 502, 1), std::vector<uint8_t>{bytes[799]});
    // Nothing past the piece, though the source goes on.
    uint8_t byte = 0;
    EXPECT_FALSE(reader.ReadAt(503, &byte, 1));
    EXPECT_FALSE(reader.ReadAt(400, want.data(), 104));

    // Two ranges of one file are not the same bytes.
    CImageReader other;
    const ImagePiece next{path, 800, 200, {}, {}};
    ASSERT_TRUE(other.Open(path, &next));
    EXPECT_NE(other.Identity(), reader.Identity());
    CImageReader whole;
    ASSERT_TRUE(whole.Open(path));
    EXPECT_EQ(whole.Size(), 1000u);
    EXPECT_NE(whole.Stream(), nullptr);
    EXPECT_EQ(ReadAll(whole, 0, 1000), bytes);

    // The image grew: the piece's bytes may have moved.
    EXPECT_TRUE(reader.Unchanged());
    it::WriteFile(path, it::RandomBytes(1001, 7));
    EXPECT_FALSE(reader.Unchanged());
}

TEST(ImageReader, ASourceTooShortForThePieceIsRefused)
{
    it::TempDir tmp;
    const std::string path = tmp.path() + "/image.bin";
    it::WriteFile(path, it::RandomBytes(100, 1));
    CImageReader reader;
    for (const ImagePiece& piece : {ImagePiece{path, 50, 51, {}, {}}, ImagePiece{path, 101, 0, {}, {}}}) {
        errno = 0;
        EXPECT_FALSE(reader.Open(path, &piece));
        EXPECT_EQ(errno, EINVAL);
        EXPECT_FALSE(reader.IsOpen());
    }
    const ImagePiece missing{tmp.path() + "/gone.bin", 0, 1, {}, {}};
    EXPECT_FALSE(reader.Open(path, &missing));
}

TEST(ImageReader, APieceOfAnImageChangedSinceItWasCutIsRefused)
{
    it::TempDir tmp;
    const std::string path = tmp.path() + "/image.bin";
    it::WriteFile(path, it::RandomBytes(100, 1));
    ImagePiece piece{path, 10, 20, {}, {}};
    {
        CImageReader whole;
        ASSERT_TRUE(whole.Open(path));
        piece.sourceIdentity = FileIdentity(fileno(whole.Stream()));
    }
    CImageReader reader;
    EXPECT_TRUE(reader.Open(path, &piece));
    // The same size, other bytes: only the modification time tells.
    it::WriteFile(path, it::RandomBytes(100, 2));
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - std::chrono::seconds(5));
    errno = 0;
    EXPECT_FALSE(reader.Open(path, &piece));
    EXPECT_EQ(errno, ESTALE);
}

TEST(ImageDescription, APieceFollowsCopiesAndGoesWithANewPath)
{
    CImageDescription image;
    image.SetImageFilePath("/work/TempSplit/1_rootfs.bin");
    image.SetPiece({"/boards/rootfs.bin", 4096, 8192, {1, 2}, {}});
    EXPECT_EQ(image.GetImageFileSize(), 8194u);
    CImageDescription copy(image);
    CImageDescription assigned;
    assigned = image;
    for (const CImageDescription* d : {&copy, &assigned}) {
        ASSERT_NE(d->GetPiece(), nullptr);
        EXPECT_EQ(d->GetPiece()->offset, 4096u);
    }
    copy.SetImageFilePath("/boards/other.bin");
    EXPECT_EQ(copy.GetPiece(), nullptr);
    EXPECT_NE(image.GetPiece(), nullptr);
}

}  // namespace image_piece_test

#include "imagetools/flash/flasher_binary.h"

#include "imagetools/base/bin_file_writer.h"
#include "imagetools/base/zmrbhd_exception.h"

#include "fbf_board_fixture.h"

#include <gtest/gtest.h>

namespace flasher_binary_test {

class FlasherBinary : public ::testing::Test {
protected:
    void SetUp() override { fbftest::OpenContainer(dir); }
    void TearDown() override { GetBinFileWriter().Reset(); }
    it::TempDir dir;
};

TEST_F(FlasherBinary, RawSourceLengthChecksumAndPadding)
{
    // A 10-byte image: length 12 in the current form, 10 in the old one;
    // the checksum's last word is bytes 8 and 9 and two 0xFF bytes.
    const auto bytes = it::RandomBytes(10, 4);
    it::WriteFile(dir / "ten.bin", bytes);
    for (const uint32_t form : {8u, 1u}) {
        SCOPED_TRACE(form);
        CFlasherBinary source(dir / "ten.bin", "RAW", 8, form, 1, 0x41424344, 0x1000, 4096, 0, 3, 0, 0, 0, 0, 0,
                              0x20000, 0xFFFFFFFF);
        EXPECT_EQ(source.GetLength(), form == 1 ? 10u : 12u);
        EXPECT_EQ(source.AssignSectors(5), 5u);
        uint32_t first = 1;
        uint32_t second = 0;
        source.ComputeChecksum(0, source.GetLength(), first, second);
        EXPECT_EQ(first, 0u);
        EXPECT_EQ(second, fbftest::XorWords(bytes));
        const std::string entry = dir / ("temp/raw" + std::to_string(form));
        GetBinFileWriter().Write(nullptr, 1, 0, entry);
        std::vector<uint8_t> buffer;
        uint32_t counter = 5;
        EXPECT_EQ(source.WriteSourceData(counter, buffer, entry), 1);
        EXPECT_EQ(counter, 6u);
        auto expected = bytes;
        expected.resize(4096, 0xFF);
        EXPECT_EQ(fbftest::EntryBytes(entry), expected);
        EXPECT_EQ(source.GetChecksum(), fbftest::XorWords(bytes));
        EXPECT_FALSE(source.HasFile());
    }
    // An erase-only source: no file, length 0, the configured erase size.
    CFlasherBinary erase("Erase Only Image", "ERASEONLY", 8, 8, 0, 0, 0x4000, 4096, 0, 2, 0, 0, 0, 0, 0x8000,
                         0x20000, 0xFFFFFFFF);
    EXPECT_FALSE(erase.HasFile());
    EXPECT_EQ(erase.GetLength(), 0u);
    EXPECT_EQ(erase.GetEraseSize(), 0x8000u);
    EXPECT_THROW(
        { CFlasherBinary missing(dir / "missing.bin", "RAW", 8, 8, 0, 0, 0, 4096, 0, 3, 0, 0, 0, 0, 0, 0, 0); },
        CZMRBHDexception);
}

TEST_F(FlasherBinary, APieceIsWrittenFromItsImageAndRefusedWhenTheImageNoLongerHoldsIt)
{
    // A piece of 10 bytes: a 2-byte head and bytes 100..107 of the image;
    // its data key differs from that of the next range of the same length.
    const auto bytes = it::RandomBytes(200, 6);
    it::WriteFile(dir / "image.bin", bytes);
    const ImagePiece piece{dir / "image.bin", 100, 8, {0x5A, 0xA5}, {}};
    const std::string piecePath = dir / "TempSplit/0_image.bin";
    CFlasherBinary source(piecePath, "RAW", 8, 8, 0, 0, 0, 4096, 0, 3, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF, &piece);
    EXPECT_EQ(source.GetPath(), piecePath);
    EXPECT_EQ(source.GetLength(), 12u);
    EXPECT_EQ(source.AssignSectors(1), 1u);
    const ImagePiece next{dir / "image.bin", 108, 8, {0x5A, 0xA5}, {}};
    CFlasherBinary nextSource(piecePath, "RAW", 8, 8, 0, 0, 0, 4096, 0, 3, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF, &next);
    nextSource.AssignSectors(1);
    EXPECT_NE(source.GetDataKey(), nextSource.GetDataKey());
    std::vector<uint8_t> want = {0x5A, 0xA5};
    want.insert(want.end(), bytes.begin() + 100, bytes.begin() + 108);
    uint32_t first = 1;
    uint32_t second = 0;
    source.ComputeChecksum(0, source.GetLength(), first, second);
    EXPECT_EQ(second, fbftest::XorWords(want));
    const std::string entry = dir / "temp/piece";
    GetBinFileWriter().Write(nullptr, 1, 0, entry);
    std::vector<uint8_t> buffer;
    uint32_t counter = 1;
    source.WriteSourceData(counter, buffer, entry);
    EXPECT_EQ(source.GetChecksum(), fbftest::XorWords(want));
    want.resize(4096, 0xFF);
    EXPECT_EQ(fbftest::EntryBytes(entry), want);

    // The image changed before the data pass, or was cut short before the
    // source was built: no bytes of another range go out.
    it::WriteFile(dir / "image.bin", it::RandomBytes(150, 6));
    counter = 1;
    EXPECT_THROW(nextSource.WriteSourceData(counter, buffer, entry), CZMRBHDexception);
    it::WriteFile(dir / "image.bin", it::RandomBytes(107, 6));
    EXPECT_THROW(
        { CFlasherBinary cut(piecePath, "RAW", 8, 8, 0, 0, 0, 4096, 0, 3, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF, &piece); },
        CZMRBHDexception);
    // Cut from an image that was rewritten since.
    const ImagePiece stale{dir / "image.bin", 0, 8, {}, "0:0:107:0.0"};
    try {
        CFlasherBinary cut(piecePath, "RAW", 8, 8, 0, 0, 0, 4096, 0, 3, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF, &stale);
        ADD_FAILURE() << "a stale piece was taken";
    } catch (const CZMRBHDexception& e) {
        EXPECT_EQ(e.GetMessage(), "Image file " + (dir / "image.bin") +
                                      " changed after it was cut into pieces for its FBF files");
    }
}

TEST_F(FlasherBinary, ImageOfExactlyOneChunkHasNoPadding)
{
    const auto bytes = it::RandomBytes(size_t(2048) * 4096, 7);
    it::WriteFile(dir / "chunk.bin", bytes);
    CFlasherBinary source(dir / "chunk.bin", "RAW", 8, 8, 0, 0, 0, 4096, 0, 3, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF);
    EXPECT_EQ(source.AssignSectors(1), 2048u);
    const std::string entry = dir / "temp/chunk";
    GetBinFileWriter().Write(nullptr, 1, 0, entry);
    std::vector<uint8_t> buffer;
    uint32_t counter = 1;
    source.WriteSourceDataShared(counter, buffer, entry, 11);
    EXPECT_EQ(counter, 2049u);
    EXPECT_EQ(fbftest::EntryBytes(entry), bytes);
}

// A source with a file that the layout gave no sectors (never numbered, or
// a command without data) writes nothing: its bytes would shift every later
// image of the file.
TEST_F(FlasherBinary, SourceWithoutSectorsWritesNothing)
{
    it::WriteFile(dir / "img.bin", it::RandomBytes(100, 1));
    const std::string entry = dir / "temp/nosectors";
    GetBinFileWriter().Write(nullptr, 1, 0, entry);
    for (const uint32_t commands : {3u, 4u}) {
        SCOPED_TRACE(commands);
        CFlasherBinary source(dir / "img.bin", "RAW", 8, 8, 0, 0, 0, 4096, 0, commands, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF);
        if (commands == 4) {
            EXPECT_EQ(source.AssignSectors(1), 0u);
        }
        std::vector<uint8_t> buffer;
        uint32_t counter = 1;
        EXPECT_THROW(source.WriteSourceData(counter, buffer, entry), CZMRBHDexception);
        EXPECT_EQ(counter, 1u);
        EXPECT_EQ(GetBinFileWriter().GetEntrySize(entry), 0u);
    }
}

// The sectors were counted for the size the file had at layout; a file that
// grew or shrank since is refused instead of shifting every later image.
TEST_F(FlasherBinary, FileChangedAfterLayoutIsRefused)
{
    for (const size_t size : {size_t(5000), size_t(9000)}) {
        SCOPED_TRACE(size);
        it::WriteFile(dir / "img.bin", it::RandomBytes(7000, 1));
        CFlasherBinary source(dir / "img.bin", "RAW", 8, 8, 0, 0, 0, 4096, 0, 3, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF);
        source.AssignSectors(1);
        it::WriteFile(dir / "img.bin", it::RandomBytes(size, 2));
        const std::string entry = dir / ("temp/changed" + std::to_string(size));
        GetBinFileWriter().Write(nullptr, 1, 0, entry);
        std::vector<uint8_t> buffer;
        uint32_t counter = 1;
        EXPECT_THROW(source.WriteSourceData(counter, buffer, entry), CZMRBHDexception);
    }
}

}  // namespace flasher_binary_test

// The sparse image form of the rom-copy tools: headers of 32 and 16 bytes,
// raw and don't-care chunks. Files are written here from the layout.
#include "imagetools/flash/sparse_image.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace {

struct Bytes {
    std::vector<uint8_t> v;
    Bytes& U16(uint16_t x) { return v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)}), *this; }
    Bytes& U32(uint32_t x) { return U16(uint16_t(x)).U16(uint16_t(x >> 16)); }
    Bytes& Data(const std::vector<uint8_t>& d) { return v.insert(v.end(), d.begin(), d.end()), *this; }
};

TEST(SparseImage, ExpandsRawAndDontCareChunksIntoAStagedFile)
{
    it::TempDir dir;
    const std::vector<uint8_t> a = it::RandomBytes(8, 1), b = it::RandomBytes(16, 2);
    Bytes sparse;
    sparse.U32(0xED26FF3A).U16(1).U16(0).U16(32).U16(16).U32(8).U32(7).U32(4).U32(0).U32(0);
    sparse.U16(0xCAC1).U16(0).U32(0).U32(1).U32(24).Data(a);
    sparse.U16(0xCAC3).U16(0).U32(0).U32(2).U32(16);
    sparse.U16(0xCAC1).U16(0).U32(0).U32(2).U32(32).Data(b);
    sparse.U16(0xCAC3).U16(0).U32(0).U32(2).U32(16);
    it::WriteFile(dir / "s.simg", sparse.v);

    const sparse::FileHeader header = sparse::DecodeFileHeader(sparse.v.data());
    EXPECT_EQ(header.blockSize, 8u);
    EXPECT_EQ(header.totalBlocks, 7u);
    EXPECT_EQ(header.totalChunks, 4u);
    EXPECT_EQ(sparse::CheckFileHeader(header), nullptr);
    uint8_t encoded[sparse::kFileHeaderSize];
    sparse::EncodeFileHeader(header, encoded);
    EXPECT_TRUE(std::equal(encoded, encoded + sizeof encoded, sparse.v.begin()));

    ASSERT_TRUE(ExpandSparseImage(dir / "s.simg", dir / "raw.bin"));
    std::vector<uint8_t> expected = a;
    expected.resize(24, 0);
    expected.insert(expected.end(), b.begin(), b.end());
    expected.resize(56, 0);  // trailing don't-care blocks still count
    EXPECT_EQ(it::ReadFile(dir / "raw.bin"), expected);

    // A failure leaves the earlier output as it was and nothing beside it.
    sparse.v[32 + 16 + 8] = 0xC2;  // the second chunk becomes a fill chunk
    it::WriteFile(dir / "s.simg", sparse.v);
    EXPECT_FALSE(ExpandSparseImage(dir / "s.simg", dir / "raw.bin"));
    EXPECT_EQ(it::ReadFile(dir / "raw.bin"), expected);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(SparseImage, HeadersWithoutAUsableBlockSizeAreRefused)
{
    sparse::FileHeader header;
    header.blockSize = 4096;
    header.totalBlocks = 1;
    header.totalChunks = 1;
    EXPECT_EQ(sparse::CheckFileHeader(header), nullptr);
    for (uint32_t size : {0u, 4094u}) {
        header.blockSize = size;
        EXPECT_STREQ(sparse::CheckFileHeader(header), "Parse sparse file error:Sparse_IncompatibleFormat.\n");
    }
    header.blockSize = 4096;
    header.magic = 0;
    EXPECT_STREQ(sparse::CheckFileHeader(header), "Parse sparse file error:Sparse_BadMagic.\n");
}

}  // namespace

// The sparse image form of the rom-copy tools: headers of 32 and 16 bytes,
// raw and don't-care chunks. Files are written here from the layout.
#include "imagetools/flash/sparse_image.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "support/test_support.h"

namespace sparse_image_test {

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

// The chunk list of a sparse file and its expansion, as the rom-copy tools'
// python3 model of the format reads them.
std::string ModelChunks(const std::string& sparsePath)
{
    const it::RunResult r = it::Run({"python3", ROM_ORACLE_PATH, "chunks", sparsePath});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return r.out;
}

std::vector<uint8_t> ModelExpansion(const std::string& sparsePath, const std::string& rawPath)
{
    const it::RunResult r = it::Run({"python3", ROM_ORACLE_PATH, "expand", sparsePath, rawPath});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return it::ReadFile(rawPath);
}

// Blocks of 4096 bytes: 'r' random, 'z' zero; `tail` bytes of a last,
// partial block (random, its first byte never zero).
std::vector<uint8_t> BlocksOf(const std::string& kinds, size_t tail = 0)
{
    std::vector<uint8_t> bytes;
    uint32_t seed = 7;
    for (char kind : kinds) {
        const std::vector<uint8_t> block = kind == 'r' ? it::RandomBytes(4096, seed++) : std::vector<uint8_t>(4096);
        bytes.insert(bytes.end(), block.begin(), block.end());
    }
    std::vector<uint8_t> last = it::RandomBytes(tail, 99);
    if (tail > 0)
        last[0] = 0x5A;
    bytes.insert(bytes.end(), last.begin(), last.end());
    return bytes;
}

// Maximal runs of zero blocks become don't-care chunks and runs of other
// blocks raw chunks; a length that is no whole number of blocks counts as
// padded with zeros; each file expands back to the padded input.
TEST(RawToSparse, MaximalRunsOfBlocksExpandBackToThePaddedInput)
{
    std::vector<uint8_t> firstZeroLastByte(4097, 0);
    firstZeroLastByte[4096] = 0x01;
    const struct Case {
        const char* what;
        std::vector<uint8_t> raw;
        uint64_t sparseSize;
        const char* chunks;
    } cases[] = {
        {"4097 bytes, first block zero", firstZeroLastByte, 32 + 16 + 16 + 4096, "dontcare:1 raw:1\n"},
        {"all zeros", std::vector<uint8_t>(3 * 4096), 48, "dontcare:3\n"},
        {"alternating runs", BlocksOf("rrzzzrzr", 100), 32 + 5 * 16 + 5 * 4096,
         "raw:2 dontcare:3 raw:1 dontcare:1 raw:2\n"},
        {"runs across the read buffer", BlocksOf(std::string(300, 'r') + std::string(200, 'z')),
         32 + 2 * 16 + 300 * 4096, "raw:300 dontcare:200\n"},
        {"empty", {}, 32, "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        it::TempDir dir;
        it::WriteFile(dir / "raw.bin", c.raw);
        ASSERT_TRUE(ConvertRawToSparse(dir / "raw.bin", dir / "s.simg", 4096));
        EXPECT_EQ(std::filesystem::file_size(dir / "s.simg"), c.sparseSize);
        EXPECT_EQ(ModelChunks(dir / "s.simg"), c.chunks);
        std::vector<uint8_t> padded = c.raw;
        padded.resize((padded.size() + 4095) / 4096 * 4096, 0);
        EXPECT_EQ(ModelExpansion(dir / "s.simg", dir / "model.bin"), padded);
        // The library's own expander reads it too; the source stays as it was.
        ASSERT_TRUE(ExpandSparseImage(dir / "s.simg", dir / "ours.bin"));
        EXPECT_EQ(it::ReadFile(dir / "ours.bin"), padded);
        EXPECT_EQ(it::ReadFile(dir / "raw.bin"), c.raw);
    }
}

// A source with holes: the holes are zero blocks (not read), data between
// them raw blocks, a data run that ends inside a block pads that block.
TEST(RawToSparse, HolesOfTheSourceAreDontCareBlocks)
{
    it::TempDir dir;
    const std::vector<uint8_t> data = it::RandomBytes(3 * 4096 + 10, 3);
    {
        std::FILE* f = std::fopen((dir / "holes.bin").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fseeko(f, 2 << 20, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
        ASSERT_EQ(ftruncate(fileno(f), 6 << 20), 0);
        std::fclose(f);
    }
    ASSERT_TRUE(ConvertRawToSparse(dir / "holes.bin", dir / "s.simg", 4096));
    EXPECT_EQ(ModelChunks(dir / "s.simg"), "dontcare:512 raw:4 dontcare:1020\n");
    EXPECT_EQ(ModelExpansion(dir / "s.simg", dir / "model.bin"), it::ReadFile(dir / "holes.bin"));
}

TEST(RawToSparse, FailuresLeaveNoDestination)
{
    it::TempDir dir;
    it::WriteFile(dir / "raw.bin", BlocksOf("rz"));
    const struct Case {
        const char* what;
        std::string source, destination;
        uint32_t blockSize;
    } cases[] = {
        {"missing source", dir / "nothere.bin", dir / "a.simg", 4096},
        {"folder as source", dir.path(), dir / "b.simg", 4096},
        {"destination in a missing folder", dir / "raw.bin", dir / "no/c.simg", 4096},
        {"block size not a word multiple", dir / "raw.bin", dir / "d.simg", 4094},
        {"block size 0", dir / "raw.bin", dir / "e.simg", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ConvertRawToSparse(c.source, c.destination, c.blockSize));
        EXPECT_FALSE(std::filesystem::exists(c.destination));
    }
    // An older destination stays as it was after a failure.
    it::WriteText(dir / "old.simg", "old");
    EXPECT_FALSE(ConvertRawToSparse(dir / "nothere.bin", dir / "old.simg", 4096));
    EXPECT_EQ(it::ReadText(dir / "old.simg"), "old");
}

// The image streams through one buffer: a half-zero image of 64 MiB costs
// far less than 16 MiB of memory.
TEST(RawToSparse, MemoryStaysBoundedWhateverTheImageSize)
{
    it::TempDir dir;
    {
        std::FILE* f = std::fopen((dir / "big.bin").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::vector<uint8_t> chunk = it::RandomBytes(1 << 20, 5);
        const std::vector<uint8_t> zero(1 << 20);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(std::fwrite((i % 2 ? zero : chunk).data(), 1, chunk.size(), f), chunk.size());
        std::fclose(f);
    }
    const int64_t growth = it::PeakMemoryGrowth([&] {
        if (!ConvertRawToSparse(dir / "big.bin", dir / "big.simg", 4096))
            throw std::runtime_error("conversion failed");
    });
    ASSERT_GE(growth, 0);
    EXPECT_LT(growth, 16 << 20);
    EXPECT_EQ(std::filesystem::file_size(dir / "big.simg"), 32u + 64 * 16 + 32 * (1u << 20));
}

}  // namespace sparse_image_test

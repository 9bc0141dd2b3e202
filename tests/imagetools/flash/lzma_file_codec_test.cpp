/*
 * Exercises the .lzma file functions and the buffer encoder: round trips, damaged headers and
 * streams, limits on output and dictionary, and the text printed on the way. Most cases compress
 * generated data, change single header bytes and decompress the result, checking the return value,
 * the captured stdout and what is left on disk. The xz program serves as an independent decoder
 * and as a source of streams without a stated size. The header offsets used throughout are byte 0
 * for the properties, 1 to 4 for the dictionary size and 5 to 12 for the unpacked size, low byte
 * first.
 */
#include "imagetools/flash/lzma_file_codec.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lzma_file_codec_test {

// Program output arrives as a string, so byte vectors are converted to be compared with it or fed
// to it.
std::string AsString(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Data that compresses a little and has long repeats.
std::vector<uint8_t> MixedData(size_t size)
{
    std::vector<uint8_t> data = it::RandomBytes(size / 4, 7);
    std::vector<uint8_t> out;
    while (out.size() < size) {
        out.insert(out.end(), data.begin(), data.end());
        // These 1000 bytes also guarantee that the loop ends: for sizes 1 to 3 the random part is
        // empty and adds nothing. The fill value is the low byte of the length so far, so runs can
        // differ.
        out.insert(out.end(), 1000, uint8_t(out.size()));
    }
    // The loop overshoots, so the result is cut to the exact size.
    out.resize(size);
    return out;
}

// The outcome of one decompression together with what it printed, since the messages are part of
// what is tested.
struct Captured {
    bool ok;
    std::string out;
};

Captured Decompress(const std::string& in, const std::string& out,
                    uint64_t limit = kDefaultLzmaOutputLimit)
{
    // The capture starts before the call and is fetched after it, so the text belongs to this call
    // alone.
    testing::internal::CaptureStdout();
    const bool ok = LzmaDecompressFile(in, out, limit);
    return {ok, testing::internal::GetCapturedStdout()};
}

TEST(LzmaFileCodec, CompressedFilesHaveTheImageHeaderAndDecodeWithXz)
{
    it::TempDir dir;
    // Size 0 is included: an empty input must still give a full 13-byte header and decode back to
    // an empty file.
    for (const size_t size : {size_t(0), size_t(1), size_t(5000), size_t(300000)}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> input = MixedData(size);
        it::WriteFile(dir / "in", input);
        ASSERT_TRUE(LzmaCompressFile(dir / "in", dir / "in.lzma"));
        const std::vector<uint8_t> packed = it::ReadFile(dir / "in.lzma");
        ASSERT_GE(packed.size(), 13u);
        // Property byte 0x5D is lc 3, lp 0, pb 2, as (2 * 5 + 0) * 9 + 3 = 93. The next four bytes
        // are the dictionary size 0x01000000, 16 MiB.
        std::vector<uint8_t> header = {0x5D, 0x00, 0x00, 0x00, 0x01};
        for (int i = 0; i < 8; ++i)
            header.push_back(uint8_t(uint64_t(size) >> (8 * i)));
        EXPECT_EQ(std::vector<uint8_t>(packed.begin(), packed.begin() + 13), header);

        // Decoding with another implementation catches an error that our encoder and decoder
        // share, which the round trip below can't.
        if (it::RequireProgram("xz")) {
            const it::RunResult xz = it::Run({"xz", "--format=lzma", "-dc", dir / "in.lzma"});
            EXPECT_EQ(xz.exitCode, 0) << xz.err;
            EXPECT_TRUE(xz.out == AsString(input));
        }
        const Captured back = Decompress(dir / "in.lzma", dir / "back");
        EXPECT_TRUE(back.ok);
        EXPECT_EQ(it::ReadFile(dir / "back"), input);
        char expect[64];
        // The size is printed in hex, so 5000 appears as 1388.
        std::snprintf(expect, sizeof expect, "___unpackSize=%x___\n", unsigned(size));
        EXPECT_EQ(back.out, expect);
    }
}

TEST(LzmaFileCodec, ReadsStreamsWithUnstatedSizeAndEndMarker)
{
    if (!it::RequireProgram("xz"))
        return;
    it::TempDir dir;
    const std::vector<uint8_t> input = MixedData(200000);
    const it::RunResult xz = it::Run({"xz", "--format=lzma", "-c"}, AsString(input));
    ASSERT_EQ(xz.exitCode, 0);
    it::WriteText(dir / "x.lzma", xz.out);
    // Confirms the premise of the test: eight 0xFF bytes in the size field mean that the size is
    // not stated.
    ASSERT_EQ(xz.out.substr(5, 8), std::string(8, '\xFF'));
    const Captured back = Decompress(dir / "x.lzma", dir / "back");
    EXPECT_TRUE(back.ok);
    EXPECT_EQ(it::ReadFile(dir / "back"), input);
}

TEST(LzmaFileCodec, BadInputsFailWithTheirMessageAndLeaveNoOutput)
{
    it::TempDir dir;
    const std::vector<uint8_t> input = MixedData(100000);
    it::WriteFile(dir / "in", input);
    ASSERT_TRUE(LzmaCompressFile(dir / "in", dir / "good.lzma"));
    const std::vector<uint8_t> good = it::ReadFile(dir / "good.lzma");

    std::vector<uint8_t> sizeTooLarge = good;
    // The size 100000 is 0x186A0, so its low byte goes from A0 to A1 without a carry.
    sizeTooLarge[5] += 1;  // one byte more than the stream holds
    // Half the file still holds the whole header, so the failure comes from the stream and not
    // from the header check.
    std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
    std::vector<uint8_t> badProps = good;
    // Valid property bytes end at 9 * 5 * 5 - 1 = 224, so 225 is the first invalid one.
    badProps[0] = 225;  // lc/lp/pb out of range
    std::vector<uint8_t> unknownSizeNoMarker = good;
    // With no stated size just an end marker can finish the stream, and the stream from
    // LzmaCompressFile has none.
    std::fill(unknownSizeNoMarker.begin() + 5, unknownSizeNoMarker.begin() + 13, 0xFF);

    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        std::string message;  // after the unpack-size text
    };
    const std::vector<Case> cases = {
        {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 12), ""},
        {"empty", {}, ""},
        {"stated size larger than stream", sizeTooLarge, "Data error\n"},
        {"truncated stream", truncated, "Data error\n"},
        {"unsupported properties", badProps, ""},
        {"unstated size without end marker", unknownSizeNoMarker, "Data error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        it::WriteFile(dir / "bad.lzma", c.file);
        // An output file that already exists must keep its content when decompression fails.
        it::WriteText(dir / "out", "previous");
        const Captured r = Decompress(dir / "bad.lzma", dir / "out");
        EXPECT_FALSE(r.ok);
        // Files under 13 bytes print nothing at all. For the others the search starts at 3 to skip
        // the opening underscores, finds the closing ones and compares what follows them.
        if (c.file.size() >= 13)
            EXPECT_EQ(r.out.substr(r.out.find("___", 3) + 3), "\n" + c.message);
        else
            EXPECT_EQ(r.out, "");
        EXPECT_EQ(it::ReadText(dir / "out"), "previous");
    }
    // Failed runs must not leave temporary files behind either.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos);
}

TEST(LzmaFileCodec, OpenFailuresPrintTheirMessage)
{
    it::TempDir dir;
    it::WriteText(dir / "in", "data");
    // Open failures must read the same in both modes, and the return value is 0. The content
    // "data" is no valid .lzma file, yet the output message is the only one expected.
    for (const int mode : {0, 1}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(LzmaFileCodec(dir / "missing", dir / "out", mode), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can not open input file\n");
        testing::internal::CaptureStdout();
        EXPECT_EQ(LzmaFileCodec(dir / "in", dir / "no/such/folder/out", mode), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can not open output file\n");
    }
}

TEST(LzmaFileCodec, DecompressionStopsAtTheCallersLimit)
{
    it::TempDir dir;
    const std::vector<uint8_t> input(100000, 0x11);
    it::WriteFile(dir / "in", input);
    ASSERT_TRUE(LzmaCompressFile(dir / "in", dir / "in.lzma"));
    // The limit is inclusive: exactly 100000 bytes pass, and one less is refused below.
    EXPECT_TRUE(Decompress(dir / "in.lzma", dir / "out", input.size()).ok);

    // Stated size above the limit: refused before decoding.
    Captured r = Decompress(dir / "in.lzma", dir / "out2", input.size() - 1);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.out.find("exceed the limit of 99999 bytes"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "out2"));

    // Unstated size: stopped while decoding.
    if (it::RequireProgram("xz")) {
        const it::RunResult xz = it::Run({"xz", "--format=lzma", "-c"}, AsString(input));
        it::WriteText(dir / "x.lzma", xz.out);
        r = Decompress(dir / "x.lzma", dir / "out3", 50000);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.out.find("exceed the limit"), std::string::npos);
        // The output had already begun to be decoded when the limit was hit, yet no partial file
        // may remain.
        EXPECT_FALSE(std::filesystem::exists(dir / "out3"));
    }
}

// An .lzma file of `zeros` zero bytes from xz (unstated size, end marker)
// whose header then names the largest dictionary there is.
std::string HugeDictionaryFile(const it::TempDir& dir, uint64_t zeros)
{
    // resize_file needs an existing file, so callers create "zeros" first. Cutting it to 0 drops
    // old content before it grows.
    std::filesystem::resize_file((dir / "zeros"), 0);
    std::filesystem::resize_file((dir / "zeros"), zeros);  // a hole: nothing on disk
    const it::RunResult xz = it::Run({"xz", "--format=lzma", "-0", "-c", dir / "zeros"});
    // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns a string.
    EXPECT_EQ(xz.exitCode, 0) << xz.err;
    std::string file = xz.out;
    EXPECT_GE(file.size(), 13u);
    // Bytes 1 to 4 become 0xFFFFFFFF. The stream stays decodable, as its matches reach back no
    // further than the smaller dictionary it was made with.
    file.replace(1, 4, "\xFF\xFF\xFF\xFF");
    it::WriteText(dir / "huge.lzma", file);
    return dir / "huge.lzma";
}

// The dictionary is bounded on its own, apart from the output: a header
// naming 4 GiB with no stated size is refused unless the caller allows it
// (here through a small output limit, which the dictionary never passes); a
// stated size keeps the dictionary at that size.
TEST(LzmaFileCodec, HugeDictionariesAreRefusedUnlessTheCallerAllowsThem)
{
    it::TempDir dir;
    it::WriteText(dir / "zeros", "");
    const std::string huge = HugeDictionaryFile(dir, 1 << 20);

    // The default dictionary limit applies here: 268435456 bytes, or 256 MiB.
    Captured r = Decompress(huge, dir / "out");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.out.find("LZMA dictionary of 4294967295 bytes exceeds the limit of 268435456 bytes"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));

    // Called directly because the Decompress helper has no parameter for the dictionary limit; the
    // capture just keeps the printed text out of the test log.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(LzmaDecompressFile(huge, dir / "out", 2 << 20, UINT64_MAX));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::filesystem::file_size(dir / "out"), 1u << 20);

    std::string stated = it::ReadText(huge);
    const uint64_t size = 1 << 20;
    // Overwrites the unstated size with 1 MiB: 0x100000 puts 0x10 at offset 7 and zeros elsewhere.
    // The header still names the huge dictionary and the end marker stays in the stream, and both
    // are accepted.
    for (int i = 0; i < 8; ++i)
        stated[5 + i] = static_cast<char>(size >> (8 * i));
    it::WriteText(dir / "stated.lzma", stated);
    EXPECT_TRUE(Decompress(dir / "stated.lzma", dir / "out2").ok);
    EXPECT_EQ(std::filesystem::file_size(dir / "out2"), 1u << 20);
}

// 320 MiB of zeros in 50 KB: with the 4 GiB dictionary the header asked
// for, decoding it once took 320 MiB of memory.
TEST(LzmaFileCodec, HugeDictionaryHeaderKeepsTheDecoderSmall)
{
    it::TempDir dir;
    it::WriteText(dir / "zeros", "");
    const std::string huge = HugeDictionaryFile(dir, uint64_t(320) << 20);
    // The result of the call is ignored; what counts is peak memory. Holding the 320 MiB of output
    // in memory would go far past the 64 MiB bound.
    const int64_t growth = it::PeakMemoryGrowth([&] { LzmaDecompressFile(huge, dir / "out"); });
    EXPECT_GE(growth, 0);
    EXPECT_LT(growth, int64_t(64) << 20);
}

// The log names the whole 64-bit stated size, not its low 32 bits.
TEST(LzmaFileCodec, LogShowsTheWholeStatedSize)
{
    it::TempDir dir;
    it::WriteFile(dir / "in", MixedData(1000));
    ASSERT_TRUE(LzmaCompressFile(dir / "in", dir / "in.lzma"));
    std::vector<uint8_t> file = it::ReadFile(dir / "in.lzma");
    // Byte 9 is the fifth byte of the size, worth 2^32. With 1000 = 0x3E8 below it, the log must
    // show 1000003e8; the low 32 bits alone would show 3e8.
    file[9] = 1;  // 2^32 + 1000
    it::WriteFile(dir / "big.lzma", file);
    const Captured r = Decompress(dir / "big.lzma", dir / "out");
    EXPECT_FALSE(r.ok);
    // Finding the text at position 0 makes this a test of how the output starts; the error text
    // after it is left open.
    EXPECT_EQ(r.out.rfind("___unpackSize=1000003e8___", 0), 0u) << r.out;
}

TEST(LzmaBufferEncoder, ReusedEncoderGivesTheSameStreamAndHonoursCapacity)
{
    const std::vector<uint8_t> a = MixedData(50000);
    const std::vector<uint8_t> b = it::RandomBytes(20000, 3);
    std::vector<uint8_t> first(200000);
    std::vector<uint8_t> again(200000);
    uint8_t props[5];
    size_t firstLen = 0;
    size_t againLen = 0;
    {
        CLzmaBufferEncoder fresh;
        ASSERT_EQ(fresh.Encode(a.data(), a.size(), props, first.data(), first.size(), firstLen),
                  CLzmaBufferEncoder::Result::kOk);
    }
    EXPECT_EQ(std::vector<uint8_t>(props, props + 5), (std::vector<uint8_t>{0x5D, 0, 0, 0, 1}));
    CLzmaBufferEncoder reused;
    size_t unused = 0;
    // Other data goes first, so state left over in the encoder would change the stream that
    // follows.
    ASSERT_EQ(reused.Encode(b.data(), b.size(), props, again.data(), again.size(), unused),
              CLzmaBufferEncoder::Result::kOk);
    ASSERT_EQ(reused.Encode(a.data(), a.size(), props, again.data(), again.size(), againLen),
              CLzmaBufferEncoder::Result::kOk);
    ASSERT_EQ(againLen, firstLen);
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + long(firstLen), again.begin()));
    // One byte less than the stream needs must be reported as too large, not cut short or written
    // past the end.
    EXPECT_EQ(reused.Encode(a.data(), a.size(), props, again.data(), firstLen - 1, unused),
              CLzmaBufferEncoder::Result::kTooLarge);
}

}  // namespace lzma_file_codec_test

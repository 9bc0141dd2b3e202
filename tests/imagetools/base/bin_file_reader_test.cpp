#include "imagetools/base/bin_file_reader.h"

#include "imagetools/base/bin_file_writer.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace bin_file_reader_test {

using Bytes = std::vector<uint8_t>;

void PutU32(Bytes& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

void PutEntry(Bytes& out, const std::string& name, const std::array<uint32_t, 6>& bounds)
{
    PutU32(out, uint32_t(name.size() + 1));
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
    for (uint32_t b : bounds)
        PutU32(out, b);
}

// A container laid out by hand from a data area and its index entries.
Bytes Container(const Bytes& data, const std::vector<std::pair<std::string, std::array<uint32_t, 6>>>& items)
{
    Bytes out = data;
    PutU32(out, uint32_t(items.size()));
    for (const auto& [name, bounds] : items)
        PutEntry(out, name, bounds);
    PutU32(out, uint32_t(data.size()));
    return out;
}

Bytes Pattern(size_t size)
{
    Bytes out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = uint8_t(i * 7 + (i >> 8));
    return out;
}

TEST(BinFileReader, ReadsBackWhatTheWriterWrote)
{
    it::TempDir dir;
    CBinFileWriter writer;
    ASSERT_TRUE(writer.Open("wb", dir.path()));
    const Bytes big = it::RandomBytes(70000, 11);
    ASSERT_TRUE(writer.Write(big.data(), 1, big.size(), "zz_big"));
    ASSERT_TRUE(writer.Write("HH", 1, 2, "owner"));
    ASSERT_TRUE(writer.WriteSegment("RANGE", 1, 5, "owner", 1));
    ASSERT_TRUE(writer.Write("hh", 1, 2, "user"));
    ASSERT_TRUE(writer.WriteSegment("", 1, 0, "user", 1));
    ASSERT_TRUE(writer.Write("tt", 1, 2, "user"));
    ASSERT_TRUE(writer.WriteIndex());
    // Extended after its index: the new index at the end is the one that counts.
    ASSERT_TRUE(writer.Write("late", 1, 4, "a_late"));
    ASSERT_TRUE(writer.WriteIndex());

    CBinFileReader reader;
    std::vector<std::string> names;
    ASSERT_TRUE(reader.LoadIndex(dir / "BinFile.bin", names));
    EXPECT_EQ(names, (std::vector<std::string>{"a_late", "owner", "user", "zz_big"}));

    Bytes got(big.size());
    EXPECT_EQ(reader.Read(got.data(), 1, got.size(), "zz_big"), big.size());
    EXPECT_EQ(got, big);
    char text[16] = {};
    EXPECT_EQ(reader.Read(text, 1, 9, "user"), 9u);
    EXPECT_EQ(std::string(text, 9), "hhRANGEtt");
    ASSERT_EQ(reader.Seek("a_late", -3, SEEK_END), 0);
    EXPECT_EQ(reader.Read(text, 1, 3, "a_late"), 3u);
    EXPECT_EQ(std::string(text, 3), "ate");
    EXPECT_EQ(reader.Read(text, 1, 1, "nothing"), 0u);
    EXPECT_EQ(reader.Seek("nothing", 0, SEEK_SET), -1);
}

// An entry with no bytes of its own before its shared range begins with the
// range; a read that ends where the range ends, or where the entry's last
// extent ends on its empty first one, goes on after it, never back.
TEST(BinFileReader, AnEntryThatBeginsWithItsSharedRangeIsReadOnce)
{
    it::TempDir dir;
    CBinFileWriter writer;
    ASSERT_TRUE(writer.Open("wb", dir.path()));
    ASSERT_TRUE(writer.Write("HH", 1, 2, "owner"));
    ASSERT_TRUE(writer.WriteSegment("RANGE", 1, 5, "owner", 1));
    ASSERT_TRUE(writer.Write(nullptr, 1, 0, "user"));
    ASSERT_TRUE(writer.WriteSegment("", 1, 0, "user", 1));
    ASSERT_TRUE(writer.Write("tail", 1, 4, "user"));
    ASSERT_TRUE(writer.WriteIndex());

    CBinFileReader reader;
    std::vector<std::string> names;
    ASSERT_TRUE(reader.LoadIndex(dir / "BinFile.bin", names));
    char text[8] = {};
    EXPECT_EQ(reader.Read(text, 1, 5, "user"), 5u);
    EXPECT_EQ(std::string(text, 5), "RANGE");
    EXPECT_EQ(reader.Read(text, 1, 5, "user"), 4u);
    EXPECT_EQ(std::string(text, 4), "tail");
    EXPECT_EQ(reader.Read(text, 1, 5, "user"), 0u);
    // Sought to its start again, it begins with the range again.
    ASSERT_EQ(reader.Seek("user", 0, SEEK_SET), 0);
    EXPECT_EQ(reader.Read(text, 1, 7, "user"), 7u);
    EXPECT_EQ(std::string(text, 7), "RANGEta");

    // Bounds (8, 8, 0, 0, 0, 8): the last extent ends on the empty first.
    const Bytes data = Pattern(8);
    it::WriteFile(dir / "hand.bin", Container(data, {{"a", {8, 8, 0, 0, 0, 8}}}));
    names.clear();
    ASSERT_TRUE(reader.LoadIndex(dir / "hand.bin", names));
    Bytes got(16);
    EXPECT_EQ(reader.Read(got.data(), 1, got.size(), "a"), 8u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 8), data);
    EXPECT_EQ(reader.Read(got.data(), 1, got.size(), "a"), 0u);
}

TEST(BinFileReader, FollowsTheBoundsOfAHandBuiltContainer)
{
    const Bytes data = Pattern(5096);
    it::TempDir dir;
    it::WriteFile(dir / "BinFile.bin", Container(data, {{"one", {4096, 0, 0, 0, 0, 5096}},
                                                         {"two", {100, 200, 300, 350, 0, 0}}}));
    CBinFileReader reader;
    std::vector<std::string> names;
    ASSERT_TRUE(reader.LoadIndex(dir / "BinFile.bin", names));

    // One piece: 10 bytes from offset 4100, the next read from 4110.
    Bytes got(10);
    ASSERT_EQ(reader.Seek("one", 4, SEEK_SET), 0);
    EXPECT_EQ(reader.Read(got.data(), 1, 10, "one"), 10u);
    EXPECT_EQ(got, Bytes(data.begin() + 4100, data.begin() + 4110));
    EXPECT_EQ(reader.Read(got.data(), 1, 10, "one"), 10u);
    EXPECT_EQ(got, Bytes(data.begin() + 4110, data.begin() + 4120));

    // Two extents: 120 bytes asked from 150 give 50 from each; then nothing
    // until the entry is sought again.
    got.assign(120, 0);
    ASSERT_EQ(reader.Seek("two", 50, SEEK_SET), 0);
    EXPECT_EQ(reader.Read(got.data(), 1, 120, "two"), 100u);
    Bytes expected(data.begin() + 150, data.begin() + 200);
    expected.insert(expected.end(), data.begin() + 300, data.begin() + 350);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 100), expected);
    EXPECT_EQ(reader.Read(got.data(), 1, 10, "two"), 0u);
}

// A read asking for more than is left of an entry stops at the entry's
// end; the bytes after it belong to the next entry or to the index.
TEST(BinFileReader, NeverReadsPastTheEndOfAnEntry)
{
    const Bytes data = Pattern(400);
    it::TempDir dir;
    it::WriteFile(dir / "BinFile.bin", Container(data, {{"one", {0, 0, 0, 0, 0, 100}},
                                                         {"split", {100, 110, 300, 310, 200, 220}},
                                                         {"tail", {390, 0, 0, 0, 0, 400}},
                                                         {"stray", {100, 110, 210, 210, 200, 220}}}));
    CBinFileReader reader;
    std::vector<std::string> names;
    ASSERT_TRUE(reader.LoadIndex(dir / "BinFile.bin", names));
    EXPECT_EQ(reader.GetEntrySize("one"), 100u);
    EXPECT_EQ(reader.GetEntrySize("split"), 40u);
    EXPECT_EQ(reader.GetEntrySize("nothing"), 0u);

    Bytes got(64, 0xEE);
    ASSERT_EQ(reader.Seek("one", 96, SEEK_SET), 0);
    EXPECT_EQ(reader.Read(got.data(), 1, 64, "one"), 4u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), Bytes(data.begin() + 96, data.begin() + 100));
    EXPECT_EQ(got[4], 0xEE);
    // Whole items only: 6 bytes left hold one 4-byte item.
    ASSERT_EQ(reader.Seek("one", 94, SEEK_SET), 0);
    EXPECT_EQ(reader.Read(got.data(), 4, 3, "one"), 1u);
    // The last extent of a split entry ends where its bounds say.
    got.assign(64, 0xEE);
    ASSERT_EQ(reader.Seek("split", 0, SEEK_SET), 0);
    EXPECT_EQ(reader.Read(got.data(), 1, 64, "split"), 40u);
    Bytes expected(data.begin() + 100, data.begin() + 110);
    expected.insert(expected.end(), data.begin() + 300, data.begin() + 310);
    expected.insert(expected.end(), data.begin() + 200, data.begin() + 220);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 40), expected);
    EXPECT_EQ(got[40], 0xEE);
    // A split entry whose empty middle range points into its last extent
    // reads that extent only up to the extent's end.
    got.assign(64, 0xEE);
    EXPECT_EQ(reader.Read(got.data(), 1, 64, "stray"), 20u);
    expected.assign(data.begin() + 100, data.begin() + 110);
    expected.insert(expected.end(), data.begin() + 210, data.begin() + 220);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 20), expected);
    EXPECT_EQ(got[20], 0xEE);
    // The last entry of the data area stops before the index.
    got.assign(64, 0xEE);
    EXPECT_EQ(reader.Read(got.data(), 1, 64, "tail"), 10u);
    EXPECT_EQ(got[10], 0xEE);
}

TEST(BinFileReader, RefusesAMalformedIndex)
{
    const Bytes data = Pattern(64);
    auto withIndex = [&](const std::function<void(Bytes&)>& index, uint32_t offset = 64) {
        Bytes out = data;
        index(out);
        PutU32(out, offset);
        return out;
    };
    const std::array<uint32_t, 6> fine = {0, 0, 0, 0, 0, 10};
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"too short", Bytes{1, 2, 3}},
        {"offset past the end", withIndex([](Bytes& b) { PutU32(b, 0); }, 1000)},
        {"offset on the offset word", withIndex([](Bytes&) {}, 64)},
        {"impossible count", withIndex([](Bytes& b) { PutU32(b, 0xFFFFFFFF); })},
        {"index cut after its first entry", withIndex([&](Bytes& b) {
             PutU32(b, 2);
             PutEntry(b, "a", fine);
         })},
        {"name length 0", withIndex([&](Bytes& b) {
             PutU32(b, 1);
             PutU32(b, 0);
             b.insert(b.end(), 30, 0);
         })},
        {"name length above 1024", withIndex([&](Bytes& b) {
             PutU32(b, 1);
             PutU32(b, 2000);
             b.insert(b.end(), 2030, 'n');
         })},
        {"name length past the index", withIndex([&](Bytes& b) {
             PutU32(b, 1);
             PutU32(b, 200);
             b.insert(b.end(), 30, 'n');
         })},
        {"name without its zero", withIndex([&](Bytes& b) {
             PutU32(b, 1);
             PutU32(b, 2);
             b.push_back('a');
             b.push_back('b');
             b.insert(b.end(), 24, 0);
         })},
        {"wide-text name", withIndex([&](Bytes& b) {
             PutU32(b, 1);
             PutU32(b, 4);
             b.insert(b.end(), {'a', 0, 0, 0});
             b.insert(b.end(), 24, 0);
         })},
        {"end past the data area", withIndex([&](Bytes& b) {
             PutU32(b, 1);
             PutEntry(b, "a", {0, 0, 0, 0, 0, 65});
         })},
        {"start after end", withIndex([&](Bytes& b) {
             PutU32(b, 1);
             PutEntry(b, "a", {20, 0, 0, 0, 0, 10});
         })},
        {"split range past the data area", withIndex([&](Bytes& b) {
             PutU32(b, 1);
             PutEntry(b, "a", {0, 4, 60, 0x7FFFFFFF, 4, 8});
         })},
        // A read would go on at the entry's first byte again, and again.
        {"empty later segments starting inside the first", withIndex([&](Bytes& b) {
             PutU32(b, 1);
             PutEntry(b, "a", {0, 38, 0, 0, 0, 0});
         })},
        {"segments sharing bytes", withIndex([&](Bytes& b) {
             PutU32(b, 1);
             PutEntry(b, "a", {10, 20, 30, 40, 15, 25});
         })},
        {"name listed twice", withIndex([&](Bytes& b) {
             PutU32(b, 2);
             PutEntry(b, "a", fine);
             PutEntry(b, "a", fine);
         })},
    };
    it::TempDir dir;
    const std::string path = dir / "BinFile.bin";
    for (const auto& [what, bytes] : cases) {
        it::WriteFile(path, bytes);
        CBinFileReader reader;
        std::vector<std::string> names;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(reader.LoadIndex(path, names)) << what;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(path), std::string::npos) << what << ": " << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << what << ": " << out;
        EXPECT_TRUE(names.empty()) << what;
        char byte;
        EXPECT_EQ(reader.Read(&byte, 1, 1, "a"), 0u) << what;
    }

    // The smallest sound container: no entries.
    it::WriteFile(path, Bytes(8, 0));
    CBinFileReader reader;
    std::vector<std::string> names;
    EXPECT_TRUE(reader.LoadIndex(path, names));
    EXPECT_TRUE(names.empty());
}

}  // namespace bin_file_reader_test

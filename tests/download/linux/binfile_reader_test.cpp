#include "download/linux/binfile_reader.h"

#include "imagetools/base/bin_file_writer.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace binfile_reader_test {

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// A container of `dataSize` bytes (byte i = i & 0xFF) and an index of the
// given entries; `count` overrides the entry count when not negative.
std::string Container(const std::vector<std::pair<std::string, std::array<uint32_t, 6>>>& entries,
                      uint32_t dataSize, int64_t count = -1, uint32_t nameLength = 0) {
    std::vector<uint8_t> file(dataSize);
    for (uint32_t i = 0; i < dataSize; ++i) file[i] = uint8_t(i);
    Put32(file, count < 0 ? uint32_t(entries.size()) : uint32_t(count));
    for (const auto& [name, w] : entries) {
        Put32(file, nameLength ? nameLength : uint32_t(name.size()));
        file.insert(file.end(), name.begin(), name.end());
        for (uint32_t word : w) Put32(file, word);
    }
    Put32(file, dataSize);
    static int serial = 0;
    const std::string path =
        ::testing::TempDir() + "binfile_" + std::to_string(getpid()) + "_" + std::to_string(serial++) + ".bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    return path;
}

TEST(DownloadBinFileReader, OnePieceAndExtentsReadFromTheirPositions) {
    const std::string path =
        Container({{"one", {4096, 0, 0, 0, 0, 5096}}, {"two", {100, 200, 300, 350, 0, 0}}}, 6000);
    CDownloadBinFileReader reader;
    ASSERT_TRUE(reader.LoadIndex(path));
    EXPECT_EQ(reader.GetEntrySize("one"), 1000u);
    EXPECT_EQ(reader.GetEntrySize("two"), 150u);
    EXPECT_EQ(reader.GetEntrySize("none"), 0u);
    EXPECT_FALSE(reader.Exists("none"));

    uint8_t buffer[200] = {};
    reader.Seek("one", 4, SEEK_SET);
    ASSERT_EQ(reader.Read(buffer, 1, 10, "one"), 10u);
    EXPECT_EQ(buffer[0], uint8_t(4100));
    ASSERT_EQ(reader.Read(buffer, 1, 1, "one"), 1u);
    EXPECT_EQ(buffer[0], uint8_t(4110));

    reader.Seek("two", 50, SEEK_SET);
    ASSERT_EQ(reader.Read(buffer, 1, 120, "two"), 100u);
    EXPECT_EQ(buffer[0], uint8_t(150));
    EXPECT_EQ(buffer[49], uint8_t(199));
    EXPECT_EQ(buffer[50], uint8_t(300));
    EXPECT_EQ(buffer[99], uint8_t(349));
    EXPECT_EQ(reader.Read(buffer, 1, 10, "two"), 0u);

    reader.RewindAll();
    ASSERT_EQ(reader.Read(buffer, 1, 1, "two"), 1u);
    EXPECT_EQ(buffer[0], uint8_t(100));
}

// A read never returns bytes past its entry's end (the next entry's or the
// index's); the position still moves by the whole request.
TEST(DownloadBinFileReader, ReadsEndAtTheEntry) {
    const std::string path =
        Container({{"one", {1000, 0, 0, 0, 0, 1100}}, {"three", {100, 200, 300, 350, 400, 420}}}, 2000);
    CDownloadBinFileReader reader;
    ASSERT_TRUE(reader.LoadIndex(path));
    uint8_t buffer[300] = {};
    reader.Seek("one", 90, SEEK_SET);
    EXPECT_EQ(reader.Read(buffer, 1, 20, "one"), 10u);
    EXPECT_EQ(buffer[9], uint8_t(1099));
    EXPECT_EQ(buffer[10], 0) << "nothing of the bytes after the entry";
    EXPECT_EQ(reader.Read(buffer, 1, 20, "one"), 0u);
    EXPECT_EQ(reader.Read(buffer, 4, 30, "one"), 0u);

    reader.Seek("three", 310, SEEK_SET);  // 10 bytes into the third extent
    EXPECT_EQ(reader.Read(buffer, 1, 100, "three"), 10u);
    EXPECT_EQ(buffer[0], uint8_t(410));
}

TEST(DownloadBinFileReader, ViewsKeepTheirOwnPositions) {
    const std::string path = Container({{"img", {0, 0, 0, 0, 0, 64}}}, 64);
    CDownloadBinFileReader shared;
    ASSERT_TRUE(shared.LoadIndex(path));
    CDownloadBinFileReader a, b;
    ASSERT_TRUE(a.OpenView(shared));
    ASSERT_TRUE(b.OpenView(shared));
    uint8_t x[8], y[8];
    ASSERT_EQ(a.Read(x, 1, 8, "img"), 8u);
    ASSERT_EQ(b.Read(y, 1, 8, "img"), 8u);
    EXPECT_EQ(x[0], 0);
    EXPECT_EQ(y[0], 0);  // b did not move on because a read
}

TEST(DownloadBinFileReader, IndexOutsideTheFileIsRefused) {
    struct Case {
        const char* what;
        std::string path;
    };
    const Case cases[] = {
        {"count too large", Container({{"a", {0, 0, 0, 0, 0, 8}}}, 16, 1000)},
        {"extent past the index", Container({{"a", {0, 0, 0, 0, 0, 900}}}, 16)},
        {"name longer than its buffer", Container({{"a", {0, 0, 0, 0, 0, 8}}}, 16, -1, 5000)},
        // Empty later extents at the entry's start: a read would go on at
        // its first byte again, and again.
        {"later extents starting inside the first", Container({{"a", {0, 38, 0, 0, 0, 0}}}, 64)},
        {"last extent starting inside the second", Container({{"a", {0, 8, 20, 30, 25, 25}}}, 64)},
        {"extents sharing bytes", Container({{"a", {10, 20, 30, 40, 15, 25}}}, 64)},
    };
    for (const Case& c : cases) {
        CDownloadBinFileReader reader;
        EXPECT_FALSE(reader.LoadIndex(c.path)) << c.what;
        EXPECT_FALSE(reader.Exists("a")) << c.what;
    }
}

// A split entry whose last extent lies before another one: a read that
// runs past the entry's end never lands in the other extent and reads it
// again.
TEST(DownloadBinFileReader, ReadsPastTheEndStayPastIt) {
    const std::string path = Container({{"split", {100, 110, 300, 310, 200, 220}}}, 400);
    CDownloadBinFileReader reader;
    ASSERT_TRUE(reader.LoadIndex(path));
    uint8_t buffer[200] = {};
    reader.Seek("split", 0, SEEK_SET);
    EXPECT_EQ(reader.Read(buffer, 1, 30, "split"), 30u);
    EXPECT_EQ(buffer[10], uint8_t(300));
    EXPECT_EQ(buffer[20], uint8_t(200));
    // 95 asked, 10 left: the position would be 305, inside the second extent.
    EXPECT_EQ(reader.Read(buffer, 1, 95, "split"), 10u);
    EXPECT_EQ(reader.Read(buffer, 1, 100, "split"), 0u);
}

// The extents the container's writer makes for an image that shares its
// data with another one read back as the writer wrote them.
TEST(DownloadBinFileReader, ReadsTheSharedRangesTheWriterMakes) {
    it::TempDir dir;
    CBinFileWriter writer;
    ASSERT_TRUE(writer.Open("wb", dir.path()));
    ASSERT_TRUE(writer.Write("HEAD", 1, 4, "owner"));
    ASSERT_TRUE(writer.WriteSegment("SHARED-DATA", 1, 11, "owner", 1, "k"));
    ASSERT_TRUE(writer.Write("tail", 1, 4, "owner"));
    ASSERT_TRUE(writer.Write("head", 1, 4, "user"));
    ASSERT_TRUE(writer.WriteSegment("SHARED-DATA", 1, 11, "user", 1, "k"));
    ASSERT_TRUE(writer.Write("TAIL", 1, 4, "user"));
    ASSERT_TRUE(writer.Write("id", 1, 2, "alone"));
    ASSERT_TRUE(writer.WriteSegment("", 1, 0, "alone", 1, "k"));
    ASSERT_TRUE(writer.WriteIndex());
    CDownloadBinFileReader reader;
    ASSERT_TRUE(reader.LoadIndex(dir / "BinFile.bin"));
    const std::pair<const char*, std::string> expected[] = {
        {"owner", "HEADSHARED-DATAtail"}, {"user", "headSHARED-DATATAIL"}, {"alone", "idSHARED-DATA"}};
    for (const auto& [name, text] : expected) {
        SCOPED_TRACE(name);
        EXPECT_EQ(reader.GetEntrySize(name), text.size());
        char buffer[64] = {};
        size_t got = 0;
        for (int i = 0; i < 4; ++i) got += reader.Read(buffer + got, 1, 7, name);
        EXPECT_EQ(std::string(buffer, got), text);
    }
}

// An entry whose own bytes begin after the range it shares (created empty,
// then given the range) is read range first, once, in every chunk size, from
// a fresh index, a view, a rewind and a seek to its start.
TEST(DownloadBinFileReader, AnEntryThatBeginsWithItsSharedRangeIsReadRangeFirst) {
    it::TempDir dir;
    CBinFileWriter writer;
    ASSERT_TRUE(writer.Open("wb", dir.path()));
    ASSERT_TRUE(writer.Write("HH", 1, 2, "owner"));
    ASSERT_TRUE(writer.WriteSegment("RANGE", 1, 5, "owner", 1, "k"));
    ASSERT_TRUE(writer.Write(nullptr, 1, 0, "user"));
    ASSERT_TRUE(writer.WriteSegment("", 1, 0, "user", 1, "k"));
    ASSERT_TRUE(writer.Write("tail", 1, 4, "user"));
    ASSERT_TRUE(writer.Write(nullptr, 1, 0, "bare"));
    ASSERT_TRUE(writer.WriteSegment("", 1, 0, "bare", 1, "k"));
    ASSERT_TRUE(writer.WriteIndex());

    CDownloadBinFileReader reader;
    ASSERT_TRUE(reader.LoadIndex(dir / "BinFile.bin"));
    const auto readAll = [](CDownloadBinFileReader& from, const std::string& name, size_t chunk) {
        std::string text;
        char buffer[16] = {};
        for (int i = 0; i < 12; ++i) text.append(buffer, from.Read(buffer, 1, chunk, name));
        return text;
    };
    const std::pair<const char*, std::string> expected[] = {{"user", "RANGEtail"}, {"bare", "RANGE"}};
    for (const auto& [name, text] : expected) {
        EXPECT_EQ(reader.GetEntrySize(name), text.size()) << name;
        for (size_t chunk : {1u, 2u, 5u, 9u, 16u}) {
            SCOPED_TRACE(std::string(name) + " in chunks of " + std::to_string(chunk));
            CDownloadBinFileReader view;
            ASSERT_TRUE(view.OpenView(reader));
            EXPECT_EQ(readAll(view, name, chunk), text);
            view.RewindAll();
            EXPECT_EQ(readAll(view, name, chunk), text);
            ASSERT_EQ(view.Seek(name, 0, SEEK_SET), 0);
            EXPECT_EQ(readAll(view, name, chunk), text);
            ASSERT_EQ(view.Seek(name, 2, SEEK_SET), 0);
            EXPECT_EQ(readAll(view, name, chunk), text.substr(2));
        }
    }
}

}  // namespace binfile_reader_test

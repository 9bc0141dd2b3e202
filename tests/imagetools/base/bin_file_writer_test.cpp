/*
 * Drives the container writer on real files and compares the outcome with containers laid out by
 * hand. A container is a data area in writing order, an index of names with their bounds, and the
 * offset of that index. The fixture supplies an empty open container; tests add entries with Write
 * and WriteSegment, then go through Seek and Read, WriteIndex or extraction. The writer keeps a
 * position per entry, so reading an entry from its start needs a seek first. Several refusals are
 * also checked by their message on stdout.
 */
#include "imagetools/base/bin_file_writer.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace bin_file_writer_test {

using Bytes = std::vector<uint8_t>;

// Takes the characters without an ending zero, so the length equals what Put stores.
Bytes B(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Low byte first whatever the host order: 0x105 becomes 05 01 00 00.
void PutU32(Bytes& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// A container laid out by hand: data area, count, entries, index offset.
struct IndexItem {
    std::string name;
    // Three start and end pairs: the entry's bytes before the shared range, the range itself, and
    // the bytes after it. An entry in one piece uses only the first start and the last end, so
    // bytes 3 to 5 are {3, 0, 0, 0, 0, 5}. Ends are exclusive.
    std::array<uint32_t, 6> bounds;
};
Bytes Container(const Bytes& data, const std::vector<IndexItem>& items)
{
    Bytes out = data;
    PutU32(out, uint32_t(items.size()));
    for (const auto& item : items) {
        // The stored length counts the ending zero, so entry "a" takes 4 + 2 + 24 = 30 bytes of
        // index.
        PutU32(out, uint32_t(item.name.size() + 1));
        out.insert(out.end(), item.name.begin(), item.name.end());
        out.push_back(0);
        for (uint32_t b : item.bounds)
            PutU32(out, b);
    }
    // The index begins right after the data, so the data size is its offset. It goes last, where
    // it can be found from the end of the file.
    PutU32(out, uint32_t(data.size()));
    return out;
}

// A writer on a fresh, empty container in <work>/temp, as a preparation
// starts one.
struct Fixture {
    // Must stay declared before temp and container, which are built from it in declaration order.
    it::TempDir work;
    std::string temp = work / "temp";
    std::string container = temp + "/BinFile.bin";
    CBinFileWriter writer;

    // Opening with "wb" creates the file and sets the folder; the second open needs no folder and,
    // being "rb+", allows reads and writes without truncating.
    Fixture()
    {
        fs::create_directory(temp);
        EXPECT_TRUE(writer.Open("wb", temp));
        writer.Close();
        EXPECT_TRUE(writer.Open("rb+"));
    }
    // Writes at the entry's current position, so repeated calls append until a seek moves it. The
    // first call for a name creates the entry.
    bool Put(const std::string& name, const std::string& text)
    {
        return writer.Write(text.data(), 1, text.size(), name);
    }
    // The entry's whole content through Read, from its start.
    Bytes Content(const std::string& name)
    {
        // Sized from the entry, so a short read shows up as a mismatch below. Afterwards the
        // entry's position is at its end, and a following Put appends.
        Bytes out(writer.GetEntrySize(name));
        EXPECT_EQ(writer.Seek(name, 0, SEEK_SET), 0);
        EXPECT_EQ(writer.Read(out.data(), 1, out.size(), name), out.size());
        return out;
    }
};

// The count includes the descriptor the directory iterator itself holds. That adds the same to
// each count, so comparing two counts still works.
size_t OpenDescriptors()
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

TEST(BinFileWriter, LaysOutEntriesInWritingOrderAndIndexInNameOrder)
{
    Fixture f;
    // Writing "b" first makes the two orders differ: it fills bytes 0 to 3 and "a" bytes 3 to 5,
    // yet "a" is listed first.
    ASSERT_TRUE(f.Put("b", "xyz"));
    ASSERT_TRUE(f.Put("a", "pq"));
    ASSERT_TRUE(f.writer.WriteIndex());
    // "a" is stored with length 2 (its terminating zero counts).
    EXPECT_EQ(it::ReadFile(f.container),
              Container(B("xyzpq"), {{"a", {3, 0, 0, 0, 0, 5}}, {"b", {0, 0, 0, 0, 0, 3}}}));

    Fixture empty;
    ASSERT_TRUE(empty.writer.WriteIndex());
    // A count of 0 and an index offset of 0, four bytes each.
    EXPECT_EQ(it::ReadFile(empty.container), Bytes(8, 0));
}

TEST(BinFileWriter, WritesAppendSeekOverwritesAndEndSeekAppends)
{
    Fixture f;
    const Bytes first = it::RandomBytes(50, 1), second = it::RandomBytes(50, 2), patch = it::RandomBytes(76, 3);
    ASSERT_TRUE(f.writer.Write(first.data(), 1, first.size(), "e"));
    // Five items of 10 bytes: the size in bytes is the product of both arguments.
    ASSERT_TRUE(f.writer.Write(second.data(), 10, 5, "e"));
    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(f.Content("e"), expected);

    // The 76 bytes from offset 4 end at 80, inside the 100 already there, so the size must not
    // change and the last 20 bytes must survive.
    ASSERT_EQ(f.writer.Seek("e", 4, SEEK_SET), 0);
    ASSERT_TRUE(f.writer.Write(patch.data(), 1, patch.size(), "e"));
    std::copy(patch.begin(), patch.end(), expected.begin() + 4);
    EXPECT_EQ(f.writer.GetEntrySize("e"), 100u);
    EXPECT_EQ(f.Content("e"), expected);

    ASSERT_EQ(f.writer.Seek("e", 0, SEEK_END), 0);
    ASSERT_TRUE(f.Put("e", "zz"));
    expected.push_back('z');
    expected.push_back('z');
    EXPECT_EQ(f.Content("e"), expected);

    // A whole-entry read in one item counts items; with item size 1, bytes.
    Bytes whole(102);
    f.writer.Seek("e", 0, SEEK_SET);
    EXPECT_EQ(f.writer.Read(whole.data(), whole.size(), 1, "e"), 1u);
    EXPECT_EQ(whole, expected);
}

// Below its start an entry's position would lie in the entry before it.
TEST(BinFileWriter, SeekBelowTheEntryStartIsRefused)
{
    Fixture f;
    ASSERT_TRUE(f.Put("first", "AAAAAAAA"));
    ASSERT_TRUE(f.Put("second", "bbbb"));
    ASSERT_EQ(f.writer.Seek("second", 2, SEEK_SET), 0);
    testing::internal::CaptureStdout();
    // With 4 bytes and the position at 2, these lead to -3, 4 - 5 = -1 and 2 - 3 = -1. Offset -1
    // would be the last "A" of the entry before.
    EXPECT_EQ(f.writer.Seek("second", -3, SEEK_SET), -1);
    EXPECT_EQ(f.writer.Seek("second", -5, SEEK_END), -1);
    EXPECT_EQ(f.writer.Seek("second", -3, SEEK_CUR), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: "), std::string::npos);
    // The refused seeks kept the position: the write lands at offset 2.
    ASSERT_TRUE(f.Put("second", "ZZ"));
    EXPECT_EQ(f.Content("first"), B("AAAAAAAA"));
    EXPECT_EQ(f.Content("second"), B("bbZZ"));
    ASSERT_EQ(f.writer.Seek("second", -4, SEEK_END), 0);  // the start itself is fine
}

// A slot is keyed by what its range holds: an entry with other data cannot
// take the range, and may share it only when key and size match.
TEST(BinFileWriter, SharedRangeServesOnlyTheDataItWasClaimedFor)
{
    Fixture f;
    const std::string a = f.temp + "/FBF0_h.bin", b = f.temp + "/FBF1_h.bin";
    EXPECT_TRUE(f.writer.CanShareRange(3, "images-1", 6));
    ASSERT_TRUE(f.Put(a, "H"));
    // The first segment claims the slot together with its key and size. The entry must exist by
    // then, which the Put above sees to.
    ASSERT_TRUE(f.writer.WriteSegment("SHARED", 1, 6, a, 3, "images-1"));
    EXPECT_TRUE(f.writer.CanShareRange(3, "images-1", 6));
    // Key and size must both match; one byte more is enough for a no.
    EXPECT_FALSE(f.writer.CanShareRange(3, "images-1", 7));
    EXPECT_FALSE(f.writer.CanShareRange(3, "images-2", 6));
    EXPECT_TRUE(f.writer.CanShareRange(4, "images-2", 6));

    ASSERT_TRUE(f.Put(b, "h"));
    testing::internal::CaptureStdout();
    // "OTHERS" has the same 6 bytes of length as "SHARED", so only the key tells them apart. The
    // refusal must leave the entry unchanged, so that it can still take the matching range
    // afterwards.
    EXPECT_FALSE(f.writer.WriteSegment("OTHERS", 1, 6, b, 3, "images-2"));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: "), std::string::npos);
    EXPECT_EQ(f.Content(b), B("h"));
    ASSERT_TRUE(f.writer.WriteSegment("SHARED", 1, 6, b, 3, "images-1"));
    EXPECT_EQ(f.Content(b), B("hSHARED"));
}

TEST(BinFileWriter, SharedRangeIsWrittenOnceAndIncludedByLaterEntries)
{
    Fixture f;
    const std::string a = f.temp + "/FBF0_h.bin", b = f.temp + "/FBF1_h.bin", c = f.temp + "/FBF2_h.bin";
    const uint32_t slot = 20;  // any number names a slot
    ASSERT_TRUE(f.Put(a, "HDR1"));
    ASSERT_TRUE(f.writer.WriteSegment("SHARED", 1, 6, a, slot));
    // The entry that claimed the slot may extend it: the range grows from bytes 4 to 10 to bytes 4
    // to 14.
    ASSERT_TRUE(f.writer.WriteSegment("MORE", 1, 4, a, slot));
    ASSERT_TRUE(f.Put(a, "t1"));

    ASSERT_TRUE(f.Put(b, "hd"));
    // For an entry that did not claim the slot the passed bytes are dropped and the whole range is
    // linked. The second call adds nothing more.
    ASSERT_TRUE(f.writer.WriteSegment("ignored!!!", 1, 10, b, slot));
    ASSERT_TRUE(f.writer.WriteSegment("ignored!!!", 1, 10, b, slot));
    ASSERT_TRUE(f.Put(b, "tail2"));

    // An entry with no bytes of its own before the range.
    ASSERT_TRUE(f.writer.Write(nullptr, 1, 0, c));
    ASSERT_TRUE(f.writer.WriteSegment("ignored", 1, 7, c, slot));
    ASSERT_TRUE(f.Put(c, "x"));

    // Sizes include the shared 10 bytes: 4 + 10 + 2, 2 + 10 + 5 and 0 + 10 + 1.
    EXPECT_EQ(f.writer.GetEntrySize(a), 16u);
    EXPECT_EQ(f.writer.GetEntrySize(b), 17u);
    EXPECT_EQ(f.writer.GetEntrySize(c), 11u);
    EXPECT_EQ(fs::file_size(f.container), 16u + 7u + 1u);  // the range is stored once

    const std::map<std::string, std::string> expected = {
        {a, "HDR1SHAREDMOREt1"}, {b, "hdSHAREDMOREtail2"}, {c, "SHAREDMOREx"}};
    for (const auto& [name, text] : expected) {
        // Reads in small steps cross every segment boundary; steps of 5 end
        // a read where the range ends, which for c is where c itself began.
        for (const uint32_t step : {3u, 5u}) {
            ASSERT_EQ(f.writer.Seek(name, 0, SEEK_SET), 0);
            std::string got;
            char chunk[5];
            // Stops once enough text has arrived, so an entry that jumped back to its start would
            // give a wrong string and not an endless loop.
            for (uint32_t n; got.size() < text.size() && (n = f.writer.Read(chunk, 1, step, name)) > 0;)
                got.append(chunk, std::min<size_t>(n, text.size() - got.size()));
            EXPECT_EQ(got, text) << name << " in steps of " << step;
        }
        // The entry names are full paths in the temp folder, and extraction writes to the path
        // that is the name.
        ASSERT_TRUE(f.writer.ExtractEntry(name));
        EXPECT_EQ(it::ReadText(name), text) << name;
    }

    ASSERT_TRUE(f.writer.WriteIndex());
    // The middle pair is 4 to 14 in all three entries and points into the bytes stored with the
    // first. The first pair of the last entry, 23 to 23, is empty.
    EXPECT_EQ(it::ReadFile(f.container),
              Container(B("HDR1SHAREDMOREt1hdtail2x"), {{a, {0, 4, 4, 14, 14, 16}},
                                                       {b, {16, 18, 4, 14, 18, 23}},
                                                       {c, {23, 23, 4, 14, 23, 24}}}));
}

TEST(BinFileWriter, FillEntryReservesRoomThatOnlyItsEntryMayUse)
{
    Fixture f;
    const std::string tim = f.temp + "/TIM.bin", img = f.temp + "/img_h.bin";
    ASSERT_TRUE(f.writer.Write(nullptr, 1, 0, tim));
    // Filling puts 0xFF bytes in the file but leaves the entry's size and position at 0, so the
    // next write starts at the front of the room.
    ASSERT_TRUE(f.writer.FillEntry(tim, 32768));
    EXPECT_EQ(f.writer.GetEntrySize(tim), 0u);
    EXPECT_EQ(it::ReadFile(f.container), Bytes(32768, 0xFF));

    ASSERT_TRUE(f.Put(tim, std::string(100, 'T')));
    ASSERT_TRUE(f.Put(img, "IMAGE"));  // begins after the filled room
    // Continues at offset 100 inside the reserved room, although another entry has been written
    // since.
    ASSERT_TRUE(f.Put(tim, std::string(200, 'U')));
    EXPECT_EQ(f.writer.GetEntrySize(tim), 300u);
    EXPECT_EQ(f.Content(img), B("IMAGE"));

    testing::internal::CaptureStdout();
    // 32760 + 16 = 32776 would run 8 bytes into the image entry, which starts at 32768.
    ASSERT_EQ(f.writer.Seek(tim, 32760, SEEK_SET), 0);
    EXPECT_FALSE(f.Put(tim, std::string(16, 'V')));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("overwrite the entry after it"), std::string::npos);
    EXPECT_EQ(f.Content(img), B("IMAGE"));
    const Bytes file = it::ReadFile(f.container);
    // Bytes 300 to 32768 still hold the filling, so the refused write did not store even the 8
    // bytes that would have fitted.
    EXPECT_EQ(Bytes(file.begin() + 300, file.begin() + 32768), Bytes(32768 - 300, 0xFF));
}

TEST(BinFileWriter, NameWithoutEntryGivesNothing)
{
    Fixture f;
    ASSERT_TRUE(f.Put("other", "data"));
    // Lies in the temp folder, so extraction fails for want of an entry and not because of the
    // path.
    const std::string name = f.temp + "/missing.bin";
    char buffer[8];
    EXPECT_FALSE(f.writer.Exists(name));
    EXPECT_EQ(f.writer.GetEntrySize(name), 0u);
    EXPECT_EQ(f.writer.Read(buffer, 1, sizeof buffer, name), 0u);
    EXPECT_EQ(f.writer.Seek(name, 0, SEEK_SET), -1);
    // Neither filling nor a segment creates an entry; a Write has to come first, if only of zero
    // bytes.
    EXPECT_FALSE(f.writer.FillEntry(name, 1024));
    EXPECT_FALSE(f.writer.WriteSegment("x", 1, 1, name, 0));
    EXPECT_FALSE(f.writer.ExtractEntry(name));
    EXPECT_FALSE(fs::exists(name));
}

TEST(BinFileWriter, ResetClosesTheFileAndFreesEverything)
{
    // Taken before the fixture opens its container, so an equal count later means that the file
    // was closed.
    const size_t before = OpenDescriptors();
    {
        Fixture f;
        ASSERT_TRUE(f.Put("a", "1234"));
        ASSERT_TRUE(f.writer.WriteSegment("SS", 1, 2, "a", 0));
        f.writer.Reset();
        EXPECT_EQ(OpenDescriptors(), before);
        EXPECT_FALSE(f.writer.Exists("a"));

        // Slot 0 is free again: a new entry owns it and writes its bytes.
        ASSERT_TRUE(f.writer.Open("wb"));
        f.writer.Close();
        ASSERT_TRUE(f.Put("b", "h"));  // reopens the container for update
        // Were the slot still held by the old entry, these bytes would be dropped as in a later
        // sharer, and the content below would lack "RR".
        ASSERT_TRUE(f.writer.WriteSegment("RR", 1, 2, "b", 0));
        EXPECT_EQ(f.Content("b"), B("hRR"));
        EXPECT_TRUE(f.writer.CloseAndClean());
        EXPECT_EQ(OpenDescriptors(), before);
    }
}

TEST(BinFileWriter, FullDiskIsReportedAsFailure)
{
    it::TempDir dir;
    // Linux fails writes to /dev/full with a full-disk error. Buffered output may accept the bytes
    // and fail only when flushed, so Write has to notice that too before it reports success.
    fs::create_symlink("/dev/full", dir / "BinFile.bin");
    CBinFileWriter writer;
    ASSERT_TRUE(writer.Open("rb+", dir.path()));
    const Bytes block(4096, 0x5A);
    EXPECT_FALSE(writer.Write(block.data(), 1, block.size(), "tim"));
    EXPECT_FALSE(writer.WriteIndex());
}

TEST(BinFileWriter, RefusesOffsetsBeyondFourGiB)
{
    Fixture f;
    ASSERT_TRUE(f.Put("e", "x"));
    EXPECT_EQ(f.writer.Seek("e", -1, SEEK_SET), -1);
    // 0x100000000 is one more than a 32-bit bound can hold.
    EXPECT_EQ(f.writer.Seek("e", 0x100000000L, SEEK_SET), -1);
    // The highest position that is accepted. The seek alone writes nothing, but one byte written
    // there would end at 4 GiB exactly, which no longer fits the index.
    ASSERT_EQ(f.writer.Seek("e", 0xFFFFFFFFL, SEEK_SET), 0);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(f.Put("e", "y"));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("4 GiB"), std::string::npos);
    // The refusal comes before the file is touched: it has not grown to the far position.
    EXPECT_EQ(fs::file_size(f.container), 1u);
}

TEST(BinFileWriter, ExtractsOnlyPathsInsideTheWorkFolder)
{
    Fixture f;
    it::TempDir elsewhere;
    // In order: a relative path, a climb out with "..", a path in another folder, the container
    // itself, a folder without a file name, and two spellings that lead into the temp folder but
    // are not in plain form.
    const std::vector<std::string> refused = {
        "relative/x.bin",
        f.temp + "/../../" + fs::path(elsewhere.path()).filename().string() + "/x.bin",
        elsewhere / "x.bin",
        f.container,
        f.temp + "/sub/",
        f.temp + "//x.bin",
        f.temp + "/./x.bin",
    };
    for (const auto& name : refused) {
        // Storing such a name is allowed; the path is checked only on extraction.
        ASSERT_TRUE(f.Put(name, "bad")) << name;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(f.writer.ExtractEntry(name)) << name;
        EXPECT_NE(testing::internal::GetCapturedStdout().find("not extracted"), std::string::npos) << name;
    }
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    std::string stored;
    for (size_t i = 0; i < refused.size(); ++i)
        stored += "bad";
    // The container is among the refused names, so its bytes must still be the seven stored pieces
    // and nothing else.
    EXPECT_EQ(it::ReadText(f.container), stored);

    // The writer's own names: the temp folder and the work folder beside it.
    const std::string tim = f.temp + "/a_h.bin", ota = f.work / "fbf.bin";
    ASSERT_TRUE(f.Put(tim, "TIM"));
    ASSERT_TRUE(f.Put(ota, "OTA"));
    // Longer than the new content, so leftovers would show if the old file were overwritten in
    // place.
    it::WriteText(ota, "an older fbf.bin that is replaced");
    testing::internal::CaptureStdout();
    // One failure makes the result false but does not stop the loop over the other entries.
    EXPECT_FALSE(f.writer.ExtractAll());  // the refused names fail; the rest are written
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(it::ReadText(tim), "TIM");
    EXPECT_EQ(it::ReadText(ota), "OTA");
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST(BinFileWriter, ExtractsNothingThroughALinkedFolder)
{
    Fixture f;
    it::TempDir elsewhere;
    // By their text the names below stay inside the work folder; only following the links shows
    // that they lead out of it.
    fs::create_directory_symlink(elsewhere.path(), f.work / "out");
    fs::create_directory_symlink(elsewhere.path(), f.temp + "/deep");
    fs::create_directories(f.work / "real/sub");
    for (const std::string& name : {f.work / "out/x.bin", f.temp + "/deep/x.bin"}) {
        ASSERT_TRUE(f.Put(name, "bad")) << name;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(f.writer.ExtractEntry(name)) << name;
        EXPECT_NE(testing::internal::GetCapturedStdout().find("not extracted"), std::string::npos) << name;
    }
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));

    // A link that stays inside the work folder is no escape.
    fs::create_directory_symlink(f.work / "real/sub", f.work / "inner");
    ASSERT_TRUE(f.Put(f.work / "inner/y.bin", "ok"));
    EXPECT_TRUE(f.writer.ExtractEntry(f.work / "inner/y.bin"));
    // Read through the real path, which proves where the link led.
    EXPECT_EQ(it::ReadText(f.work / "real/sub/y.bin"), "ok");
}

TEST(BinFileWriter, ExtractOfADamagedContainerLeavesNoFile)
{
    Fixture f;
    const std::string name = f.temp + "/big_h.bin";
    const Bytes data = it::RandomBytes(5000, 7);
    ASSERT_TRUE(f.writer.Write(data.data(), 1, data.size(), name));
    // Closing keeps the entries in memory, unlike Reset, so after the reopening the writer still
    // expects 5000 bytes where the file has 1000.
    f.writer.Close();
    fs::resize_file(f.container, 1000);
    ASSERT_TRUE(f.writer.Open("rb+"));
    EXPECT_FALSE(f.writer.ExtractEntry(name));
    EXPECT_FALSE(fs::exists(name));
    size_t files = 0;
    // Counting the files also catches a partial output left under some other name.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(f.temp))
        ++files;
    EXPECT_EQ(files, 1u);  // only the container: no partial output left behind
}

TEST(BinFileWriter, RefusesNamesTheReadersCannotHold)
{
    Fixture f;
    const std::string longest(1023, 'n');  // 1024 bytes with its zero
    ASSERT_TRUE(f.Put(longest, "ok"));
    testing::internal::CaptureStdout();
    // 1024 characters and the zero make 1025 bytes, one above what the reader takes.
    EXPECT_FALSE(f.Put(longest + "n", "no"));
    EXPECT_FALSE(f.Put("", "no"));
    // The explicit length keeps the inner zero; without it the string would end at "a" and be a
    // valid name.
    EXPECT_FALSE(f.Put(std::string("a\0b", 3), "no"));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(f.writer.WriteIndex());

    CBinFileReader reader;
    std::vector<std::string> names;
    ASSERT_TRUE(reader.LoadIndex(f.container, names));
    // The refused names left no entry behind, and the reader accepts the longest one.
    EXPECT_EQ(names, std::vector<std::string>{longest});
}

}  // namespace bin_file_writer_test

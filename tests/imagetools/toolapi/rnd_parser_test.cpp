#include "imagetools/toolapi/rnd_parser.h"

#include "imagetools/toolapi/mep_record.h"
#include "imagetools/toolapi/rnd_builder.h"
#include "rd_image_fixture.h"
#include "support/test_support.h"
#include "toolapi_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <list>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using toolapi_test::Bytes;
using toolapi_test::CapturedStdout;
using toolapi_test::Tree;
using rdimage::Entry;

namespace rnd_parser_test {

// The record writer's defaults with a network password: the record starts
// with network data (FF 00 FF 00), not with its length.
std::vector<uint8_t> DefaultMepRecord(bool oldLayout)
{
    MEPRecord r = toolapi_test::MepDefaults();
    r.Passwords[MEPRecord::Network] = "12345678";
    r.OldLayout = oldLayout;
    return r.Build();
}

// Every layout the builder writes comes back as the same files: a 15-byte
// serial number, a 256-byte IMEI (plus its NUL), MEP records of both record
// layouts as the record writer makes them and of the other allowed sizes,
// an NVM folder with a sub-folder.
TEST(RndParser, RoundTripOfEveryLayout)
{
    it::TempDir tmp;
    const auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        fs::create_directories(fs::path(tmp / name).parent_path());
        it::WriteFile(tmp / name, bytes);
        return bytes;
    };
    const auto sn = write("in/sn.bin", it::RandomBytes(15, 1));
    const auto imei = write("in/imei.bin", it::RandomBytes(256, 2));
    const auto mep166 = write("in/mep166.bin", DefaultMepRecord(false));
    const auto mep162 = write("in/mep162.bin", DefaultMepRecord(true));
    ASSERT_EQ(mep166.size(), 166u);
    ASSERT_EQ(mep162.size(), 162u);
    const auto mep258 = write("in/mep258.bin", it::RandomBytes(258, 10));
    const auto mep2036 = write("in/mep2036.bin", it::RandomBytes(2036, 11));
    const auto mep2040 = write("in/mep2040.bin", it::RandomBytes(2040, 12));
    const auto a = write("nvm/a.bin", it::RandomBytes(9, 5));
    const auto b = write("nvm/sub/b.bin", it::RandomBytes(100, 6));

    RndBuildRequest request;
    request.EntryCount = 4;
    request.Entries[0] = {1, 0xCAFE0025, {tmp / "in/sn.bin"}};
    request.Entries[1] = {1, 0xCAFE0010, {tmp / "in/imei.bin"}};
    request.Entries[2] = {5, 0xCAFE0015,
                          {tmp / "in/mep166.bin", tmp / "in/mep162.bin", tmp / "in/mep258.bin",
                           tmp / "in/mep2036.bin", tmp / "in/mep2040.bin"}};
    request.Entries[3] = {1, 0xCAFE0020, {tmp / "nvm"}};
    ASSERT_TRUE(RNDBuilder(request, tmp / "rd.bin"));

    std::list<RndEntryInfo> entries;
    ASSERT_TRUE(ParseRndFile(tmp / "rd.bin", tmp / "out", entries));
    EXPECT_EQ(Tree(tmp / "out"), (std::set<std::string>{"sn.bin", "IMEI.bin", "mep166.bin", "mep162.bin", "mep258.bin",
                                                        "mep2036.bin", "mep2040.bin", "a.bin", "sub", "sub/b.bin"}));
    EXPECT_EQ(it::ReadFile(tmp / "out/sn.bin"), sn);
    std::vector<uint8_t> terminated = imei;
    terminated.push_back(0);
    EXPECT_EQ(it::ReadFile(tmp / "out/IMEI.bin"), terminated);
    EXPECT_EQ(it::ReadFile(tmp / "out/mep166.bin"), mep166);
    EXPECT_EQ(it::ReadFile(tmp / "out/mep162.bin"), mep162);
    EXPECT_EQ(it::ReadFile(tmp / "out/mep258.bin"), mep258);
    EXPECT_EQ(it::ReadFile(tmp / "out/mep2036.bin"), mep2036);
    EXPECT_EQ(it::ReadFile(tmp / "out/mep2040.bin"), mep2040);
    EXPECT_EQ(it::ReadFile(tmp / "out/a.bin"), a);
    EXPECT_EQ(it::ReadFile(tmp / "out/sub/b.bin"), b);

    ASSERT_EQ(entries.size(), 9u);
    auto it = entries.begin();
    EXPECT_EQ(it->EntryId, 0xCAFE0025u);
    EXPECT_EQ(it->Name, "sn.bin");
    EXPECT_EQ(it->Size, 15u);
    ++it;
    EXPECT_EQ(it->Name, "IMEI.bin");
    EXPECT_EQ(it->Size, 257u);
    ++it;
    EXPECT_EQ(it->EntryId, 0xCAFE0015u);
    EXPECT_EQ(it->Size, 166u);
    ++it;
    EXPECT_EQ(it->Size, 162u);
    for (const unsigned long size : {258u, 2036u, 2040u})
        EXPECT_EQ((++it)->Size, size);
    std::set<std::string> nvmNames;
    for (++it; it != entries.end(); ++it) {
        EXPECT_EQ(it->EntryId, 0xCAFE0020u);
        nvmNames.insert(it->Name);
    }
    EXPECT_EQ(nvmNames, (std::set<std::string>{"a.bin", "sub\\b.bin"}));
}

// Hand-made files: a web-data entry lands in nested folders; a larger-than-
// limit file is taken only when it is web data; erased flash ends the walk;
// a wrong checksum is not examined; words A and B are reported.
TEST(RndParser, HandMadeFiles)
{
    it::TempDir tmp;
    const std::vector<uint8_t> logo = it::RandomBytes(0x21000, 7);
    it::WriteFile(tmp / "web.bin", rdimage::Build({rdimage::Plain(0xCAFE1000, "web\\img\\logo.png", logo)}, 0));
    std::list<RndEntryInfo> entries;
    ASSERT_TRUE(ParseRndFile(tmp / "web.bin", tmp / "out", entries));
    EXPECT_EQ(it::ReadFile(tmp / "out/web/img/logo.png"), logo);

    it::WriteFile(tmp / "big.bin", rdimage::Build({rdimage::Plain(0xCAFE0020, "nvm.bin", logo)}, 0));
    entries.clear();
    const std::string log = CapturedStdout([&] { EXPECT_FALSE(ParseRndFile(tmp / "big.bin", tmp / "out2", entries)); });
    EXPECT_NE(log.find("exceeds 0x20000 bytes limit!"), std::string::npos) << log;
    EXPECT_NE(log.find("InitRndParser failed.\n"), std::string::npos) << log;

    // Two entries, then erased flash where the third would be.
    std::vector<uint8_t> erased = rdimage::Build({rdimage::Plain(0xCAFE0025, "sn.bin", Bytes("0123456789")),
                                                  rdimage::Plain(0xCAFE0030, "cal.bin", Bytes("cal"))},
                                                 0);
    erased.resize(erased.size() - 4);
    erased.resize(0x400, 0xFF);
    erased[4] ^= 0x55;  // a wrong checksum
    erased[20 + 124] = 0x11;  // word A of the first entry
    erased[20 + 128] = 0x22;  // word B
    it::WriteFile(tmp / "erased.bin", erased);
    entries.clear();
    ASSERT_TRUE(ParseRndFile(tmp / "erased.bin", tmp / "out3", entries));
    EXPECT_EQ(Tree(tmp / "out3"), (std::set<std::string>{"sn.bin", "cal.bin"}));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.front().WordA, 0x11u);
    EXPECT_EQ(entries.front().WordB, 0x22u);
    EXPECT_EQ(entries.back().Size, 3u);
}

// Hostile files: names that would leave the output folder, names without
// an end, lengths past the end of the file and MEP records that do not fit
// are refused with one line; nothing is written outside the output folder
// and the parse reports false.
TEST(RndParser, HostileFilesAreRefused)
{
    const auto withLengthWord = [](Entry e, uint32_t word) {
        e.lengthWord = word;
        return e;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        const char* reason;
    };
    const Entry sn = rdimage::Plain(0xCAFE0025, "sn.bin", Bytes("serial"));
    std::vector<uint8_t> truncated = rdimage::Build({sn}, 0);
    truncated.resize(20 + 136 + 3);
    std::vector<uint8_t> halfHeader = rdimage::Build({sn}, 0);
    halfHeader.resize(20 + 6);
    // MEP data lengths of no allowed record: the 166-byte record without
    // its gap, one byte short of the 162-byte form, and a record whose first
    // word claims the data's own length.
    std::vector<uint8_t> claimsItsLength = it::RandomBytes(40, 1);
    claimsItsLength[0] = 40;
    claimsItsLength[1] = claimsItsLength[2] = claimsItsLength[3] = 0;
    const std::vector<Case> cases = {
        {"parent parts", rdimage::Build({rdimage::Plain(1, "..\\..\\evil.bin", Bytes("x"))}, 0), "leaves the output folder"},
        {"inner parent", rdimage::Build({rdimage::Plain(1, "a\\..\\..\\evil.bin", Bytes("x"))}, 0), "leaves the output folder"},
        {"absolute name", rdimage::Build({rdimage::Plain(1, "\\tmp\\evil.bin", Bytes("x"))}, 0), "leaves the output folder"},
        {"slash name", rdimage::Build({rdimage::Plain(1, "../evil.bin", Bytes("x"))}, 0), "leaves the output folder"},
        {"empty name", rdimage::Build({rdimage::Plain(1, "", Bytes("x"))}, 0), "leaves the output folder"},
        {"name without end", rdimage::Build({rdimage::Plain(1, std::string(120, 'n'), Bytes("x"))}, 0), "no end"},
        {"length past the end", rdimage::Build({withLengthWord(sn, 0x00001000)}, 0), "past the end"},
        {"entry cut short", truncated, "past the end"},
        {"header cut short", halfHeader, "past the end"},
        {"padding beyond data", rdimage::Build({withLengthWord(sn, 0x09000008)}, 0), "padding"},
        {"MEP of 166 bytes without its gap", rdimage::Build({rdimage::Plain(0xCAFE0015, "mep.bin", it::RandomBytes(166, 2))}, 0), "MEP"},
        {"MEP a byte short", rdimage::Build({rdimage::Plain(0xCAFE0015, "mep.bin", it::RandomBytes(164, 3))}, 0), "MEP"},
        {"MEP claiming a length", rdimage::Build({rdimage::Plain(0xCAFE0015, "mep.bin", claimsItsLength)}, 0), "MEP"},
        {"MEP of two bytes", rdimage::Build({rdimage::Plain(0xCAFE0015, "mep.bin", Bytes("ab"))}, 0), "MEP"},
        {"shorter than a header", Bytes("\xFE\xCA\xFE\xCA"), "shorter than its header"},
        // A refused entry takes the earlier ones with it; a second entry of
        // one name is refused, not written over the first.
        {"refused after a sound entry",
         rdimage::Build({sn, rdimage::Plain(1, "..\\evil.bin", Bytes("x"))}, 0), "leaves the output folder"},
        {"two entries of one name", rdimage::Build({sn, rdimage::Plain(2, "sn.bin", Bytes("other"))}, 0),
         "a second entry is named"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        it::TempDir tmp;
        it::WriteFile(tmp / "rd.bin", c.file);
        std::list<RndEntryInfo> entries;
        const std::string log = CapturedStdout([&] { EXPECT_FALSE(ParseRndFile(tmp / "rd.bin", tmp / "a/b/out", entries)); });
        EXPECT_EQ(Tree(tmp.path()), (std::set<std::string>{"rd.bin", "a", "a/b", "a/b/out"}));
        EXPECT_TRUE(entries.empty());
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    }
}

// A link planted in the output folder is never followed: as a folder part
// it refuses the entry, as the file's own name it is replaced.
TEST(RndParser, PlantedLinksAreNeverFollowed)
{
    it::TempDir tmp;
    fs::create_directories(tmp / "outside");
    fs::create_directories(tmp / "out");
    it::WriteText(tmp / "victim.txt", "keep me");
    fs::create_directory_symlink(tmp / "outside", tmp / "out/web");
    fs::create_symlink(tmp / "victim.txt", tmp / "out/sn.bin");

    it::WriteFile(tmp / "sn.bin.rd", rdimage::Build({rdimage::Plain(0xCAFE0025, "sn.bin", Bytes("serial"))}, 0));
    std::list<RndEntryInfo> entries;
    EXPECT_TRUE(ParseRndFile(tmp / "sn.bin.rd", tmp / "out", entries));
    EXPECT_EQ(it::ReadText(tmp / "victim.txt"), "keep me");
    EXPECT_FALSE(fs::is_symlink(tmp / "out/sn.bin"));
    EXPECT_EQ(it::ReadText(tmp / "out/sn.bin"), "serial");

    it::WriteFile(tmp / "web.rd", rdimage::Build({rdimage::Plain(0xCAFE1000, "web\\index.html", Bytes("<p>"))}, 0));
    EXPECT_FALSE(ParseRndFile(tmp / "web.rd", tmp / "out", entries));
    EXPECT_TRUE(fs::is_empty(tmp / "outside"));
}

// A FIFO under the RD file's name is refused at once, never waited on.
TEST(RndParser, AFifoIsNoRdFile)
{
    it::TempDir tmp;
    ASSERT_EQ(::mkfifo((tmp / "rd.bin").c_str(), 0600), 0);
    std::list<RndEntryInfo> entries;
    bool ok = true;
    const std::string log = CapturedStdout([&] { ok = ParseRndFile(tmp / "rd.bin", tmp / "out", entries); });
    EXPECT_FALSE(ok);
    EXPECT_NE(log.find("Open Reliable Data File Failed!"), std::string::npos) << log;
}

// An RD file of many entries waits for the disk once, not per entry.
TEST(RndParser, ParsingWaitsForTheDiskOnce)
{
    it::TempDir tmp;
    fs::create_directories(tmp / "nvm");
    for (int i = 0; i < 40; ++i)
        it::WriteFile(tmp / ("nvm/n" + std::to_string(i) + ".bin"), it::RandomBytes(20, static_cast<uint32_t>(i)));
    RndBuildRequest request;
    request.EntryCount = 1;
    request.Entries[0] = {1, 0xCAFE0020, {tmp / "nvm"}};
    toolapi_test::CountingDiskSync sync;
    ASSERT_TRUE(RNDBuilder(request, tmp / "rd.bin"));
    EXPECT_EQ(sync.files, 1);  // the RD file itself
    sync.files = 0;
    std::list<RndEntryInfo> entries;
    ASSERT_TRUE(ParseRndFile(tmp / "rd.bin", tmp / "out", entries));
    EXPECT_EQ(entries.size(), 40u);
    EXPECT_EQ(sync.files, 0);
    EXPECT_EQ(sync.fileSystems, 1);
}

// An RD file made by the builder with an entry named like the RD file
// itself, taken apart into its own folder: the entry would replace the file
// being read, so the parse is refused with one line and the RD file stays
// byte for byte; nothing of it is left in the folder.
TEST(RndParser, AnEntryNamedLikeTheRdFileNeverReplacesIt)
{
    it::TempDir tmp;
    fs::create_directories(tmp / "src");
    it::WriteText(tmp / "src/rd.bin", "an NVM file named like the RD file");
    it::WriteText(tmp / "src/first.bin", "first");
    fs::create_directories(tmp / "out");
    RndBuildRequest request;
    request.EntryCount = 1;
    request.Entries[0].EntryId = 0xCAFE0020;
    request.Entries[0].Files = {tmp / "src/first.bin", tmp / "src/rd.bin"};
    ASSERT_TRUE(RNDBuilder(request, tmp / "out/rd.bin"));
    const std::vector<uint8_t> before = it::ReadFile(tmp / "out/rd.bin");

    std::list<RndEntryInfo> entries;
    bool parsed = true;
    const std::string log = CapturedStdout([&] { parsed = ParseRndFile(tmp / "out/rd.bin", tmp / "out", entries); });
    EXPECT_FALSE(parsed);
    EXPECT_NE(log.find("refused: \"rd.bin\" would replace the RD file " + tmp / "out/rd.bin" + "\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(it::ReadFile(tmp / "out/rd.bin"), before);
    EXPECT_EQ(Tree(tmp / "out"), std::set<std::string>{"rd.bin"});
    EXPECT_TRUE(entries.empty());
}

}  // namespace rnd_parser_test

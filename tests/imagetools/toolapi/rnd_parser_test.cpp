#include "imagetools/toolapi/rnd_parser.h"

#include "imagetools/toolapi/rnd_builder.h"
#include "rd_image_fixture.h"
#include "support/test_support.h"
#include "toolapi_fixture.h"

#include <gtest/gtest.h>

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

namespace {




}  // namespace

// Every layout the builder writes comes back as the same files: a 15-byte
// serial number, a 256-byte IMEI (plus its NUL), 166- and 162-byte MEP
// records, an NVM folder with a sub-folder and a web folder.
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
    const auto mep166 = write("in/mep166.bin", rdimage::MepRecord(166, 3));
    const auto mep162 = write("in/mep162.bin", rdimage::MepRecord(162, 4));
    const auto a = write("nvm/a.bin", it::RandomBytes(9, 5));
    const auto b = write("nvm/sub/b.bin", it::RandomBytes(100, 6));

    RndBuildRequest request;
    request.EntryCount = 4;
    request.Entries[0] = {1, 0xCAFE0025, {tmp / "in/sn.bin"}};
    request.Entries[1] = {1, 0xCAFE0010, {tmp / "in/imei.bin"}};
    request.Entries[2] = {2, 0xCAFE0015, {tmp / "in/mep166.bin", tmp / "in/mep162.bin"}};
    request.Entries[3] = {1, 0xCAFE0020, {tmp / "nvm"}};
    ASSERT_TRUE(RNDBuilder(request, tmp / "rd.bin"));

    std::list<RndEntryInfo> entries;
    ASSERT_TRUE(ParseRndFile(tmp / "rd.bin", tmp / "out", entries));
    EXPECT_EQ(Tree(tmp / "out"), (std::set<std::string>{"sn.bin", "IMEI.bin", "mep166.bin", "mep162.bin", "a.bin",
                                                        "sub", "sub/b.bin"}));
    EXPECT_EQ(it::ReadFile(tmp / "out/sn.bin"), sn);
    std::vector<uint8_t> terminated = imei;
    terminated.push_back(0);
    EXPECT_EQ(it::ReadFile(tmp / "out/IMEI.bin"), terminated);
    EXPECT_EQ(it::ReadFile(tmp / "out/mep166.bin"), mep166);
    EXPECT_EQ(it::ReadFile(tmp / "out/mep162.bin"), mep162);
    EXPECT_EQ(it::ReadFile(tmp / "out/a.bin"), a);
    EXPECT_EQ(it::ReadFile(tmp / "out/sub/b.bin"), b);

    ASSERT_EQ(entries.size(), 6u);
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
    const std::vector<uint8_t> mepData = rdimage::MepRecord(40, 1);
    std::vector<uint8_t> shortMep = mepData;
    shortMep[0] = 20;  // record length below 21
    std::vector<uint8_t> longMep = mepData;
    longMep[0] = 41;  // record length beyond the entry's data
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
        {"MEP shorter than its tail", rdimage::Build({rdimage::Plain(0xCAFE0015, "mep.bin", shortMep)}, 0), "MEP"},
        {"MEP longer than its data", rdimage::Build({rdimage::Plain(0xCAFE0015, "mep.bin", longMep)}, 0), "MEP"},
        {"MEP without a length word", rdimage::Build({rdimage::Plain(0xCAFE0015, "mep.bin", Bytes("ab"))}, 0), "MEP"},
        {"shorter than a header", Bytes("\xFE\xCA\xFE\xCA"), "shorter than its header"},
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

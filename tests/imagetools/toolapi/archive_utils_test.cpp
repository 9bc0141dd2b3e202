#include "imagetools/toolapi/archive_utils.h"

#include "support/test_support.h"
#include "toolapi_fixture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;
using toolapi_test::Bytes;
using toolapi_test::CapturedStdout;
using toolapi_test::Tree;

namespace archive_utils_test {



std::set<std::string> ZipInfoNames(const std::string& archive)
{
    const it::RunResult listed = it::Run({"zipinfo", "-1", archive});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    std::set<std::string> names;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);)
        names.insert(line);
    return names;
}

void ExpectUnzipTestAccepts(const std::string& archive)
{
    const it::RunResult tested = it::Run({"unzip", "-t", archive});
    EXPECT_EQ(tested.exitCode, 0) << tested.out << tested.err;
}

// ---- A zip writer of our own, independent of libzip, that can say things
// a well-behaved archiver never would. -------------------------------------

struct HandEntry {
    HandEntry(std::string entryName, std::vector<uint8_t> bytes, uint32_t mode = S_IFREG | 0644,
              bool deflated = false, std::optional<uint32_t> declared = std::nullopt)
        : name(std::move(entryName)), data(std::move(bytes)), unixMode(mode), deflate(deflated),
          declaredSize(declared)
    {
    }
    std::string name;
    std::vector<uint8_t> data;
    uint32_t unixMode;
    bool deflate;
    std::optional<uint32_t> declaredSize;  // in both headers
};

void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& data)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, data.size()));
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::vector<uint8_t> HandZip(const std::vector<HandEntry>& entries)
{
    std::vector<uint8_t> out, central;
    for (const HandEntry& e : entries) {
        const std::vector<uint8_t> stored = e.deflate ? RawDeflate(e.data) : e.data;
        const uint32_t crc = static_cast<uint32_t>(crc32(0, e.data.data(), static_cast<uInt>(e.data.size())));
        const uint32_t size = e.declaredSize.value_or(static_cast<uint32_t>(e.data.size()));
        const uint32_t offset = static_cast<uint32_t>(out.size());
        const auto common = [&](std::vector<uint8_t>& v) {
            Put16(v, 20);  // version needed
            Put16(v, 0);   // flags
            Put16(v, e.deflate ? 8 : 0);
            Put16(v, 0);     // time
            Put16(v, 0x21);  // date 1980-01-01
            Put32(v, crc);
            Put32(v, static_cast<uint32_t>(stored.size()));
            Put32(v, size);
            Put16(v, static_cast<uint32_t>(e.name.size()));
            Put16(v, 0);  // extra
        };
        Put32(out, 0x04034b50);
        common(out);
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), stored.begin(), stored.end());

        Put32(central, 0x02014b50);
        Put16(central, (3 << 8) | 20);  // made on Unix
        common(central);
        Put16(central, 0);  // comment
        Put16(central, 0);  // disk
        Put16(central, 0);  // internal attributes
        Put32(central, e.unixMode << 16);
        Put32(central, offset);
        central.insert(central.end(), e.name.begin(), e.name.end());
    }
    const uint32_t centralOffset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<uint32_t>(entries.size()));
    Put16(out, static_cast<uint32_t>(entries.size()));
    Put32(out, static_cast<uint32_t>(central.size()));
    Put32(out, centralOffset);
    Put16(out, 0);
    return out;
}


// A package folder whose own name and file names a shell would split or
// run: zipped flat, accepted by Info-ZIP's own tester, and unpacked back to
// the same bytes; no command ever ran.
TEST(ArchiveUtils, CompressAndExtractRoundTripWithHostilePathNames)
{
    it::TempDir tmp;
    it::ScopedCwd cwd(tmp.path());
    const std::string folder = tmp / "-pkg a;$(touch X)'\"";
    fs::create_directories(folder + "/sub dir");
    it::WriteText(folder + "/cfg.ini", "[DownloadPackageCfg]\nCfgVersion = V1.3\n");
    it::WriteFile(folder + "/BinFile.bin", it::RandomBytes(300000, 7));
    it::WriteFile(folder + "/sub dir/-n `touch Y`.bin", it::RandomBytes(5000, 8));
    const std::string archive = tmp / "out pkg;touch Z.zip";

    ASSERT_TRUE(CompressFile(folder, archive));
    ExpectUnzipTestAccepts(archive);
    EXPECT_EQ(ZipInfoNames(archive), (std::set<std::string>{"cfg.ini", "BinFile.bin", "-n `touch Y`.bin"}));

    const std::string out = tmp / "-x y;$(touch W)";
    std::string log = CapturedStdout([&] { EXPECT_TRUE(ExtractFile(archive, out)); });
    EXPECT_NE(log.find("Extract file success."), std::string::npos) << log;
    EXPECT_EQ(it::ReadFile(out + "/BinFile.bin"), it::ReadFile(folder + "/BinFile.bin"));
    EXPECT_EQ(it::ReadFile(out + "/-n `touch Y`.bin"), it::ReadFile(folder + "/sub dir/-n `touch Y`.bin"));
    EXPECT_EQ(it::ReadText(out + "/cfg.ini"), it::ReadText(folder + "/cfg.ini"));
    for (const char* planted : {"X", "Y", "Z", "W"})
        EXPECT_FALSE(fs::exists(tmp / planted)) << planted;

    // Info-ZIP's own archive unpacks the same way.
    const std::string theirs = tmp / "theirs.zip";
    ASSERT_EQ(it::Run({"zip", "-q", "-r", "-j", theirs, folder}).exitCode, 0);
    const std::string out2 = tmp / "out2";
    EXPECT_TRUE(ExtractFile(theirs, out2));
    EXPECT_EQ(Tree(out2), Tree(out));
    EXPECT_EQ(it::ReadFile(out2 + "/BinFile.bin"), it::ReadFile(folder + "/BinFile.bin"));
}

// Failures are failures: the archive is not made and an older one stays.
TEST(ArchiveUtils, CompressRefusesWhatCannotBeStoredFlat)
{
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
    };
    const std::vector<Case> cases = {
        {"two files of one name", [](const std::string& f) {
             fs::create_directories(f + "/a");
             fs::create_directories(f + "/b");
             it::WriteText(f + "/a/x.bin", "1");
             it::WriteText(f + "/b/x.bin", "2");
         }},
        {"a symbolic link", [](const std::string& f) {
             fs::create_directories(f);
             it::WriteText(f + "/ok.bin", "1");
             fs::create_symlink("/etc/hostname", f + "/link.bin");
         }},
        {"an empty folder", [](const std::string& f) { fs::create_directories(f + "/empty"); }},
        {"a missing source", [](const std::string&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        it::TempDir tmp;
        c.make(tmp / "src");
        const std::string archive = tmp / "pkg.zip";
        it::WriteText(archive, "older archive");
        EXPECT_FALSE(CompressFile(tmp / "src", archive));
        EXPECT_EQ(it::ReadText(archive), "older archive");
        EXPECT_EQ(Tree(tmp.path()).count("pkg.zip"), 1u);
    }
}

// The rom-copy package's sources: two files and two "folder/*" wild cards,
// which take every item not beginning with "." and recurse into folders.
TEST(ArchiveUtils, RunCompressCommandExpandsWildCardsInProcess)
{
    it::TempDir tmp;
    it::WriteText(tmp / "dkb tim.bin", "dkb");
    it::WriteText(tmp / "fbf;tim.bin", "fbf");
    fs::create_directories(tmp / "exe/temp/nested");
    it::WriteText(tmp / "exe/temp/cfg.ini", "[DownloadPackageCfg]\n");
    it::WriteText(tmp / "exe/temp/.hidden", "h");
    it::WriteText(tmp / "exe/temp/nested/QSM_h.bin", "q");
    fs::create_directories(tmp / "images");
    it::WriteText(tmp / "images/FBF_h.bin", "f");
    const std::string archive = tmp / "rom copy.zip";

    ASSERT_TRUE(RunCompressCommand(
        {tmp / "dkb tim.bin", tmp / "fbf;tim.bin", tmp / "exe/temp/*", tmp / "images/*"}, archive));
    ExpectUnzipTestAccepts(archive);
    EXPECT_EQ(ZipInfoNames(archive),
              (std::set<std::string>{"dkb tim.bin", "fbf;tim.bin", "cfg.ini", "QSM_h.bin", "FBF_h.bin"}));

    // A duplicate name across the sources fails, as zip itself refuses it.
    it::WriteText(tmp / "images/cfg.ini", "again");
    std::string log = CapturedStdout([&] { EXPECT_FALSE(RunCompressCommand({tmp / "exe/temp/*", tmp / "images/*"}, tmp / "b.zip")); });
    EXPECT_NE(log.find("Compress file to " + tmp / "b.zip" + " failed"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(tmp / "b.zip"));
}

// Hostile packages: each is refused as a whole with one line, and nothing
// is written, neither in the output folder nor beside it.
TEST(ArchiveUtils, ExtractRefusesHostilePackages)
{
    const std::vector<uint8_t> zeros(2 << 20, 0);
    struct Case {
        const char* what;
        std::vector<HandEntry> entries;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"symbolic link", {{"cfg.ini", Bytes("x")}, {"BinFile.bin", Bytes("/etc/passwd"), S_IFLNK | 0777}},
         "not a regular file"},
        {"parent entry", {{"cfg.ini", Bytes("x")}, {"../evil.bin", Bytes("x")}}, "not a plain file name"},
        {"deep parent entry", {{"a/../../evil.bin", Bytes("x")}}, "not a plain file name"},
        {"absolute name", {{"/tmp/evil.bin", Bytes("x")}}, "not a plain file name"},
        {"folder name", {{"sub/cfg.ini", Bytes("x")}}, "not a plain file name"},
        {"backslash name", {{"..\\evil.bin", Bytes("x")}}, "not a plain file name"},
        {"dot dot", {{"..", Bytes("x")}}, "not a plain file name"},
        {"folder entry", {{"dir/", std::vector<uint8_t>{}, S_IFDIR | 0755}}, "not a plain file name"},
        {"fifo entry", {{"pipe", std::vector<uint8_t>{}, S_IFIFO | 0644}}, "not a regular file"},
        {"duplicate base names", {{"BinFile.bin", Bytes("one")}, {"BinFile.bin", Bytes("two")}}, "two entries"},
        {"zip bomb", {{"cfg.ini", Bytes("x")}, {"bomb.bin", zeros, S_IFREG | 0644, true}}, "more than 1048576 bytes"},
        {"size understated", {{"bomb.bin", zeros, S_IFREG | 0644, true, 1000}}, "more than its declared size"},
    };
    ArchiveLimits limits;
    limits.maxTotalSize = 1 << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        it::TempDir tmp;
        const std::string archive = tmp / "pkg.zip";
        it::WriteFile(archive, HandZip(c.entries));
        const std::string out = tmp / "deep/TmpDownloadPackage";
        fs::create_directories(out);
        const std::string log = CapturedStdout([&] { EXPECT_FALSE(ExtractFile(archive, out, limits)); });
        EXPECT_EQ(Tree(tmp.path()), (std::set<std::string>{"pkg.zip", "deep", "deep/TmpDownloadPackage"}));
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;  // the start line, a blank, the reason
        EXPECT_NE(log.find("Extract file " + archive + " failed: "), std::string::npos) << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    }
}

// A declared size far beyond the default bound is refused before a byte is
// written, and so are too many entries.
TEST(ArchiveUtils, ExtractBoundsDeclaredSizesAndEntryCounts)
{
    it::TempDir tmp;
    std::vector<HandEntry> huge;
    for (int i = 0; i < 20; ++i)
        huge.push_back({"part" + std::to_string(i), Bytes("x"), S_IFREG | 0644, false, 0xFFFFFFF0u});
    it::WriteFile(tmp / "huge.zip", HandZip(huge));
    EXPECT_FALSE(ExtractFile(tmp / "huge.zip", tmp / "out"));
    EXPECT_TRUE(Tree(tmp / "out").empty());

    std::vector<HandEntry> many;
    for (int i = 0; i < 5; ++i)
        many.push_back({"f" + std::to_string(i), Bytes("x")});
    it::WriteFile(tmp / "many.zip", HandZip(many));
    ArchiveLimits limits;
    limits.maxEntries = 4;
    EXPECT_FALSE(ExtractFile(tmp / "many.zip", tmp / "out", limits));
    EXPECT_TRUE(Tree(tmp / "out").empty());
    limits.maxEntries = 5;
    EXPECT_TRUE(ExtractFile(tmp / "many.zip", tmp / "out", limits));
    EXPECT_EQ(Tree(tmp / "out").size(), 5u);

    // Past the floor, an archive may unpack to its own size times the ratio
    // and no more: a few kilobytes of deflated zeros may not become
    // megabytes when the ratio forbids it.
    const std::vector<uint8_t> zeros(2 << 20, 0);
    it::WriteFile(tmp / "bomb.zip", HandZip({{"bomb.bin", zeros, S_IFREG | 0644, true}}));
    ASSERT_LT(fs::file_size(tmp / "bomb.zip"), 20000u);
    ArchiveLimits ratio;
    ratio.ratioFloor = 64 << 10;
    ratio.maxRatio = 100;
    std::string log = CapturedStdout([&] { EXPECT_FALSE(ExtractFile(tmp / "bomb.zip", tmp / "bomb", ratio)); });
    EXPECT_NE(log.find("unpacks to more than"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(tmp / "bomb/bomb.bin"));
    ratio.maxRatio = 1032;
    EXPECT_TRUE(ExtractFile(tmp / "bomb.zip", tmp / "bomb", ratio));
    EXPECT_EQ(it::ReadFile(tmp / "bomb/bomb.bin"), zeros);
    // The defaults: deflate's ceiling past 1 GiB, 64 GiB at most.
    EXPECT_EQ(ArchiveLimits{}.maxRatio, 1032u);
    EXPECT_EQ(ArchiveLimits{}.ratioFloor, uint64_t(1) << 30);
}

// A package of under 1 KB whose one entry unpacks to 1 GiB of zeros with
// bzip2, a form no maker of ours writes (made by Python's zipfile:
// tests/data/toolapi/make_bzip2_bomb.py). It is held to deflate's ratio from
// its first byte and refused before anything is unpacked, in well under a
// second of the process's time; nothing is written.
TEST(ArchiveUtils, ForeignFormBombIsRefusedAtOnce)
{
    const std::string bomb = std::string(IT_TEST_DATA) + "/toolapi/bzip2_bomb.zip";
    ASSERT_LT(fs::file_size(bomb), 1024u);
    it::TempDir tmp;
    const std::clock_t start = std::clock();
    const std::string log = CapturedStdout([&] { EXPECT_FALSE(ExtractFile(bomb, tmp / "out")); });
    EXPECT_LT(double(std::clock() - start) / CLOCKS_PER_SEC, 1.0);
    EXPECT_NE(log.find("failed: it unpacks to more than 954600 bytes."), std::string::npos) << log;
    EXPECT_TRUE(Tree(tmp.path()).empty());
}

// A link planted in the output folder under an entry's name is replaced by
// the entry; its target is never written. Existing files are overwritten.
TEST(ArchiveUtils, ExtractReplacesPlantedLinksAndOverwritesFiles)
{
    it::TempDir tmp;
    it::WriteText(tmp / "victim.txt", "keep me");
    const std::string out = tmp / "out";
    fs::create_directories(out);
    fs::create_symlink(tmp / "victim.txt", out + "/cfg.ini");
    it::WriteText(out + "/BinFile.bin", "old");
    it::WriteFile(tmp / "pkg.zip", HandZip({{"cfg.ini", Bytes("new cfg")}, {"BinFile.bin", Bytes("new bin")}}));

    EXPECT_TRUE(ExtractFile(tmp / "pkg.zip", out));
    EXPECT_EQ(it::ReadText(tmp / "victim.txt"), "keep me");
    EXPECT_FALSE(fs::is_symlink(out + "/cfg.ini"));
    EXPECT_EQ(it::ReadText(out + "/cfg.ini"), "new cfg");
    EXPECT_EQ(it::ReadText(out + "/BinFile.bin"), "new bin");
}

// A missing or unreadable archive is a failure even into an existing
// folder, and a damaged entry leaves none of this run's files behind.
TEST(ArchiveUtils, ExtractFailuresAreReported)
{
    it::TempDir tmp;
    fs::create_directories(tmp / "out");
    EXPECT_FALSE(ExtractFile(tmp / "missing.zip", tmp / "out"));
    it::WriteText(tmp / "pkg.rar", "Rar!\x1a\x07");
    EXPECT_FALSE(ExtractFile(tmp / "pkg.rar", tmp / "out"));

    std::vector<uint8_t> damaged = HandZip({{"a.bin", Bytes("first")}, {"b.bin", std::vector<uint8_t>(4000, 'b'), S_IFREG | 0644, true}});
    const std::string key = "b.bin";
    const auto at = std::search(damaged.begin(), damaged.end(), key.begin(), key.end());
    ASSERT_NE(at, damaged.end());
    at[5] ^= 0xFF;  // the first byte of b.bin's compressed data
    it::WriteFile(tmp / "damaged.zip", damaged);
    EXPECT_FALSE(ExtractFile(tmp / "damaged.zip", tmp / "out"));
    EXPECT_TRUE(Tree(tmp / "out").empty());
}

TEST(ArchiveUtils, MoveAndRenameFolderWithHostileNames)
{
    it::TempDir tmp;
    it::ScopedCwd cwd(tmp.path());
    const std::string source = tmp / "-temp a;$(touch X)";
    fs::create_directories(source + "/sub");
    it::WriteText(source + "/sub/f.bin", "data");
    const std::string moved = tmp / "out `touch Y`'\"";
    std::string log = CapturedStdout([&] { EXPECT_TRUE(MoveFolder(source, moved)); });
    EXPECT_NE(log.find("Successfully to move folder " + source + " to " + moved + "\n"), std::string::npos);
    EXPECT_EQ(it::ReadText(moved + "/sub/f.bin"), "data");

    const std::string renamed = tmp / "DownloadPackage";
    log = CapturedStdout([&] { EXPECT_TRUE(RenameFolder(moved, renamed)); });
    EXPECT_NE(log.find("Successfully to rename folder " + moved + " to " + renamed + "\n"), std::string::npos);
    EXPECT_EQ(Tree(tmp.path()), (std::set<std::string>{"DownloadPackage", "DownloadPackage/sub", "DownloadPackage/sub/f.bin"}));

    // A move that fails is a failure, never reported as success.
    log = CapturedStdout([&] { EXPECT_FALSE(MoveFolder(tmp / "missing", tmp / "elsewhere")); });
    EXPECT_EQ(log.find("Successfully"), std::string::npos) << log;
    EXPECT_FALSE(RenameFolder(renamed, tmp / "no such folder/x"));
    EXPECT_TRUE(fs::exists(renamed + "/sub/f.bin"));
}

TEST(ArchiveUtils, ConvertToUnixTextDropsEveryCarriageReturn)
{
    it::TempDir tmp;
    const std::string text = "[BLF_Version]\r\nBlf_Version_Number = V3.0.0\r\nlone\rcr\r\n\r\nend";
    it::WriteText(tmp / "in.blf", text);
    EXPECT_TRUE(ConvertToUnixText(tmp / "in.blf", tmp / "out.blf"));
    const it::RunResult oracle = it::Run({"tr", "-d", "\\r"}, text);
    EXPECT_EQ(it::ReadText(tmp / "out.blf"), oracle.out);
    EXPECT_EQ(it::ReadText(tmp / "out.blf"), "[BLF_Version]\nBlf_Version_Number = V3.0.0\nlonecr\n\nend");

    it::WriteText(tmp / "keep.blf", "old");
    EXPECT_FALSE(ConvertToUnixText(tmp / "missing.blf", tmp / "keep.blf"));
    EXPECT_EQ(it::ReadText(tmp / "keep.blf"), "old");
    EXPECT_FALSE(ConvertToUnixText("", tmp / "keep.blf"));
    EXPECT_FALSE(ConvertToUnixText(tmp / "in.blf", ""));
}

// A package of many small entries waits for the disk once, not per entry.
TEST(ArchiveUtils, ExtractionWaitsForTheDiskOnce)
{
    it::TempDir tmp;
    const std::string folder = tmp / "pkg";
    fs::create_directories(folder);
    for (int i = 0; i < 50; ++i)
        it::WriteFile(folder + "/e" + std::to_string(i) + ".bin", it::RandomBytes(10, static_cast<uint32_t>(i)));
    ASSERT_TRUE(CompressFile(folder, tmp / "pkg.zip"));
    toolapi_test::CountingDiskSync sync;
    EXPECT_TRUE(ExtractFile(tmp / "pkg.zip", tmp / "out"));
    EXPECT_EQ(Tree(tmp / "out").size(), 50u);
    EXPECT_EQ(sync.files, 0);
    EXPECT_EQ(sync.fileSystems, 1);
}

}  // namespace archive_utils_test

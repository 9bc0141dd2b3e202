// Linkweave runs as a real process; its file is read by the independent
// reader (rd_reader.py).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "rd_tool_support.h"
#include "support/test_support.h"

namespace {

// Packs a small folder, packs a single file at a very long path, and tries argument lists that
// must be refused. Successful output goes through rdtest::ReadRd, and the entries' id, name and
// data and the image size are compared with what was put in. Every packed entry must carry this
// id. Each test builds its paths from its own temp folder.
constexpr uint32_t kApn = 0xCAFE0170;

TEST(Linkweave, PacksAFolderUnderNamesWithinItInTheHeronSize)
{
    it::TempDir dir;
    std::filesystem::create_directories(dir / "apn/sub");
    it::WriteText(dir / "apn/a.txt", "apn=internet");
    it::WriteText(dir / "apn/sub/b.txt", "apn=ims\n");

    const it::RunResult r = rdtest::RunIn("/", LINKWEAVE_PATH, {"-i", dir / "apn", "-o", dir / "apn.bin"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // Start and end are checked separately, which leaves the lines printed between them free to
    // vary.
    EXPECT_TRUE(r.out.starts_with("\n\nLinkweave Version: 4.9.1.3\nLinkweave Release Date: 2021-9-7\n\n")) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n\n\nGenerate AdditionalApn file successfully....\n")) << r.out;

    const rdtest::Image image = rdtest::ReadRd(dir / "apn.bin");
    // The two files hold 12 + 8 = 20 bytes, so the size is a fixed one and does not follow the
    // content.
    EXPECT_EQ(image.size, 65536u);
    EXPECT_TRUE(image.filled);
    // Keyed by name so that the order of entries in the image does not matter.
    std::map<std::string, std::vector<uint8_t>> entries;
    for (const rdtest::Entry& entry : image.entries) {
        EXPECT_EQ(entry.id, kApn) << entry.name;
        entries[entry.name] = entry.data;
    }
    // Names are relative to the -i folder and use a backslash between levels: apn/sub/b.txt is
    // stored as sub\b.txt.
    const std::map<std::string, std::vector<uint8_t>> expected = {{"a.txt", rdtest::Bytes("apn=internet")},
                                                                  {"sub\\b.txt", rdtest::Bytes("apn=ims\n")}};
    EXPECT_EQ(entries, expected);
}

// Paths are held whole, whatever their length.
TEST(Linkweave, TakesPathsLongerThan1023Bytes)
{
    it::TempDir dir;
    std::string folder = dir.path();
    // Each round adds 101 bytes until the path reaches 1100. The length comes from depth because a
    // single name that long would exceed the usual 255-byte limit.
    while (folder.size() < 1100)
        folder += "/" + std::string(100, 'd');
    std::filesystem::create_directories(folder);
    it::WriteText(folder + "/apn.dat", "apn=long");

    const it::RunResult r = rdtest::RunIn("/", LINKWEAVE_PATH, {"-i", folder + "/apn.dat", "-o", folder + "/apn.bin"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const rdtest::Image image = rdtest::ReadRd(folder + "/apn.bin");
    // Stops the test before entries[0] is read from an empty list.
    ASSERT_EQ(image.entries.size(), 1u);
    EXPECT_EQ(image.entries[0].id, kApn);
    // A file given directly to -i is stored under its bare name, without its folders.
    EXPECT_EQ(image.entries[0].name, "apn.dat");
    EXPECT_EQ(image.entries[0].data, rdtest::Bytes("apn=long"));
    EXPECT_EQ(image.size, 65536u);
}

TEST(Linkweave, RefusesOtherArgumentCountsAndFailedBuilds)
{
    it::TempDir dir;
    // The first row has too few arguments, the second a source that was never created, the third
    // an unknown option. The third also names the missing source, so its expected text shows that
    // options are checked before the build.
    const struct {
        std::vector<std::string> args;
        std::string tail;
    } cases[] = {
        {{"-i", dir / "apn"},
         "Invalid parameters input\nFunction: Generate AdditionalApn Bin File\n"
         "Usage:  Linkweave -i SourceCodePath(absolute path) -o AdditionalApnName\n"},
        {{"-i", dir / "missing", "-o", dir / "apn.bin"}, "\nGenerate AdditionalApn file failed....\n"},
        {{"-i", dir / "missing", "-x", dir / "apn.bin"},
         "\n  Error: Command line option -x is invalid!\nParseCommandLine failed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        const it::RunResult r = rdtest::RunIn("/", LINKWEAVE_PATH, c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.out.ends_with(c.tail)) << r.out;
        // No row may leave an output file, which is also why one folder can serve them all.
        EXPECT_FALSE(std::filesystem::exists(dir / "apn.bin"));
    }
}

}  // namespace

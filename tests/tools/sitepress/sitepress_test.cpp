// Sitepress runs as a real process; its web-data file is read by the
// independent reader (rd_reader.py).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "rd_tool_support.h"
#include "support/test_support.h"

namespace {

// Used both as part of the expected success banner and as the text counted in the refusals.
constexpr const char* kUsage = "Usage:  Sitepress -s Source_Code_Path -w WebData_FileName\n";

// The search resumes one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(Sitepress, PacksEveryFileOfTheFolderUnderItsNameFromTheFoldersParent)
{
    it::TempDir dir;
    std::filesystem::create_directories(dir / "site/web/img");
    it::WriteText(dir / "site/web/index.html", "<html>home</html>\n");
    const std::vector<uint8_t> logo = it::RandomBytes(70000, 7);  // web data is not held to the RD size
    it::WriteFile(dir / "site/web/img/logo.png", logo);

    // The paths are relative to the temporary folder the program runs in, which is why the result
    // is looked up there afterwards.
    const it::RunResult r = rdtest::RunIn(dir.path(), SITEPRESS_PATH, {"-s", "site/web", "-w", "web.bin"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(r.out.starts_with("\n\nSitepress Version: 4.9.1.3\nSitepress Release Date: 2021-9-7\n\n"
                                  "Function: Generate Web Data Bin File\n" +
                                  std::string(kUsage)))
        << r.out;
    EXPECT_TRUE(r.out.ends_with("\n\n\nGenerate WebData file successfully....\n")) << r.out;

    const rdtest::Image image = rdtest::ReadRd(dir / "web.bin");
    // The file ends four bytes after the end offset.
    EXPECT_EQ(image.size, image.endOffset + 4);  // not padded
    // Keyed by name, so the comparison does not depend on the order in which the folder was
    // walked.
    std::map<std::string, std::vector<uint8_t>> entries;
    for (const rdtest::Entry& entry : image.entries) {
        EXPECT_EQ(entry.id, 0xCAFE1000u) << entry.name;
        entries[entry.name] = entry.data;
    }
    // The order is the file system's; the names and contents are fixed.
    const std::map<std::string, std::vector<uint8_t>> expected = {
        {"web\\index.html", rdtest::Bytes("<html>home</html>\n")}, {"web\\img\\logo.png", logo}};
    // The source was site/web, yet names begin at web and use backslashes.
    EXPECT_EQ(entries, expected);
}

TEST(Sitepress, RefusesOtherArgumentCountsAndMissingPaths)
{
    it::TempDir dir;
    const struct {
        std::vector<std::string> args;
        // A wrong argument count prints the usage twice, a parse failure once. Repeating -s keeps
        // the count right but leaves -w without a value, so the parser fails without naming an
        // option.
        size_t usages;
        const char* line;
    } cases[] = {
        {{"-s", "web", "-w"}, 2, "Invalid parameters input\n"},
        {{"-s", "web", "-w", "web.bin", "extra"}, 2, "Invalid parameters input\n"},
        {{"-s", "web", "-s", "web"}, 1, "ParseCommandLine failed\n"},
        {{"-s", "web", "-x", "web.bin"}, 1, "\n  Error: Command line option -x is invalid!\nParseCommandLine failed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const it::RunResult r = rdtest::RunIn(dir.path(), SITEPRESS_PATH, c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(Count(r.out, kUsage), c.usages) << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        // A refused call must leave no output file behind, even where web.bin was named.
        EXPECT_FALSE(std::filesystem::exists(dir / "web.bin"));
    }
}

}  // namespace

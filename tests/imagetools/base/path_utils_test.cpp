/*
 * Checks the path functions against a temporary tree in which the program folder and the working
 * directory are kept apart. SetAbsolutePath and GetPathFromExeDir start from the program folder,
 * ConvertToAbsolutePath from the folder of a base file, and CombinePath joins two given strings.
 * Several functions rewrite their argument in place, and failures surface either as a false result
 * with a printed line or as CZMRBHDexception. The program folder and working directory are state
 * shared by the whole process, so the fixture and the tests hold them in scoped objects or reset
 * them by hand.
 */
#include "imagetools/base/path_utils.h"

#include "imagetools/base/program_folder.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace path_utils_test {

// A program folder with a few entries, and a working directory elsewhere,
// so a result taken against the working directory shows up at once.
class PathUtilsTest : public ::testing::Test {
protected:
    PathUtilsTest()
        : m_root(fs::canonical(m_tmp.path()).string()),
          m_prog(m_root + "/prog"),
          m_elsewhere(m_root + "/elsewhere")
    {
        fs::create_directories(m_prog + "/sub/inner");
        fs::create_directories(m_prog + "/temp");
        fs::create_directories(m_elsewhere + "/deep");
        // The link leaves the program folder, so "link/.." means m_elsewhere when links are
        // followed but m_prog when the text is merely collapsed. The cases below rely on that
        // difference.
        fs::create_directory_symlink(m_elsewhere + "/deep", m_prog + "/link");
        m_folder = std::make_unique<it::ScopedProgramFolder>(m_prog);
        m_cwd = std::make_unique<it::ScopedCwd>(m_elsewhere);
    }

    // Resolves against the program folder and checks that the working
    // directory is the same afterwards.
    std::string Resolve(const std::string& input, bool createFolder = false, bool* ok = nullptr)
    {
        // SetAbsolutePath overwrites its argument, so it works on a copy and the input stays
        // available for messages.
        std::string path = input;
        const bool result = SetAbsolutePath(path, createFolder);
        EXPECT_EQ(fs::current_path().string(), m_elsewhere) << input;
        // A caller that passes no ok pointer expects success, and a false result then fails the
        // test; passing one lets the caller check for failure itself.
        if (ok)
            *ok = result;
        else
            EXPECT_TRUE(result) << input;
        return path;
    }

    // Members are built in this order and destroyed in reverse. The strings depend on m_tmp and on
    // each other, and m_cwd and m_folder must go before the tree they refer to.
    it::TempDir m_tmp;
    std::string m_root;
    std::string m_prog;
    std::string m_elsewhere;
    std::unique_ptr<it::ScopedProgramFolder> m_folder;
    std::unique_ptr<it::ScopedCwd> m_cwd;
};

TEST_F(PathUtilsTest, SetAbsolutePathResolvesAgainstTheProgramFolder)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    // For "link/../x.bin" the link leads to m_elsewhere/deep, ".." steps up to m_elsewhere, and
    // the result is m_elsewhere/x.bin. Backslashes count as separators, and an empty path stays
    // empty instead of becoming the program folder.
    const std::vector<Case> cases = {
        {"", ""},
        {"/opt/x.blf", "/opt/x.blf"},
        {"x.bin", m_prog + "/x.bin"},
        {"sub\\x.bin", m_prog + "/sub/x.bin"},
        // A missing folder part is kept: the path names nothing rather than
        // a file of the same name beside the program.
        {"nosub\\x.bin", m_prog + "/nosub/x.bin"},
        {"nosub/sub/x.bin", m_prog + "/nosub/sub/x.bin"},
        {"sub/nosub/x.bin", m_prog + "/sub/nosub/x.bin"},
        {"x/.zip", m_prog + "/x/.zip"},
        {"temp", m_prog + "/temp"},  // an existing folder resolves to itself
        {"sub/inner", m_prog + "/sub/inner"},
        {"sub/", m_prog + "/sub/"},
        {"../x.bin", m_root + "/x.bin"},
        {"..", m_root},
        {"sub/../x.bin", m_prog + "/x.bin"},
        {"sub//inner/./y", m_prog + "/sub/inner/y"},
        // Symbolic links are followed as the system follows them.
        {"link/x.bin", m_elsewhere + "/deep/x.bin"},
        {"link/../x.bin", m_elsewhere + "/x.bin"},
        {"link", m_elsewhere + "/deep"},
        {"  /abs", "  /abs"},  // absolute once trimmed: left as it is
    };
    for (const auto& c : cases)
        EXPECT_EQ(Resolve(c.input), c.expected) << c.input;
}

TEST_F(PathUtilsTest, ResolutionMatchesTheSystemWhereEveryFolderExists)
{
    if (!it::RequireProgram("realpath"))
        return;
    for (const std::string input : {"sub/inner/../x.bin", "link/../deep/../x", "sub/inner", "link/y.img", "../prog/sub/z"}) {
        // With -m, realpath accepts parts that do not exist, which is needed because files such as
        // sub/x.bin are never created.
        const auto oracle = it::Run({"realpath", "-m", m_prog + "/" + input});
        ASSERT_EQ(oracle.exitCode, 0);
        std::string expected = oracle.out;
        // realpath ends its output with a line feed that is not part of the path.
        while (!expected.empty() && expected.back() == '\n')
            expected.pop_back();
        EXPECT_EQ(Resolve(input), expected) << input;
    }
}

TEST_F(PathUtilsTest, CreateFolderFlagMakesOneMissingLevel)
{
    // The flag creates the folder that would hold the file, never the file itself.
    EXPECT_EQ(Resolve("out/rd.bin", true), m_prog + "/out/rd.bin");
    EXPECT_TRUE(fs::is_directory(m_prog + "/out"));

    // A bare file name has no folder part, so the number of entries must not change. Each count
    // needs a new iterator, because std::distance runs it to the end.
    const auto before = std::distance(fs::directory_iterator(m_prog), fs::directory_iterator());
    EXPECT_EQ(Resolve("rd.bin", true), m_prog + "/rd.bin");
    EXPECT_EQ(std::distance(fs::directory_iterator(m_prog), fs::directory_iterator()), before);

    // Two missing levels are not made: the call fails, and says so.
    bool ok = true;
    ::testing::internal::CaptureStdout();
    Resolve("a/b/rd.bin", true, &ok);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    // The first line names the folder as it was given, relative, and the second reports the failed
    // call.
    EXPECT_EQ(printed, "Create folder a/b failed\nSetAbsolutePath failed.\n");
    EXPECT_FALSE(fs::exists(m_prog + "/a"));
}

TEST_F(PathUtilsTest, ConvertToAbsolutePathUsesTheFolderOfTheBase)
{
    fs::create_directories(m_root + "/blfs/img");
    // The .blf file is never written: only the folder part of the base matters, so the base need
    // not exist.
    const std::string blf = m_root + "/blfs/board.blf";
    struct Case {
        std::string input;
        std::string base;
        std::string expected;
    };
    // "C:\x\y" becomes C:/x/y, which has no leading slash and so counts as relative; its folders
    // are not found and only "y" is kept, beside the base. SetAbsolutePath differs here, keeping
    // missing folders in the result.
    const std::vector<Case> cases = {
        {"img\\a.bin", blf, m_root + "/blfs/img/a.bin"},
        {"a.bin", blf, m_root + "/blfs/a.bin"},
        {"", blf, m_root + "/blfs/"},
        // A BLF's image names under folders that do not exist here (made
        // on another machine) are found beside it.
        {"C:\\x\\y", blf, m_root + "/blfs/y"},
        {"nosub/a.bin", blf, m_root + "/blfs/a.bin"},
        {"/abs\\dir\\f", blf, "/abs/dir/f"},      // separators turned even when absolute
        {"a.bin", "board.blf", m_elsewhere + "/a.bin"},  // a bare base name lies in the working directory
        // A base folder that does not exist is still the folder meant.
        {"a.bin", m_root + "/missing/board.blf", m_root + "/missing/a.bin"},
        {"a.bin", "/board.blf", "/a.bin"},
    };
    for (const auto& c : cases) {
        std::string path = c.input;
        EXPECT_TRUE(ConvertToAbsolutePath(path, c.base, false)) << c.input;
        EXPECT_EQ(path, c.expected) << c.input << " against " << c.base;
        EXPECT_EQ(fs::current_path().string(), m_elsewhere);
    }
}

// The output rule: refused outputs name themselves and the input in one
// line; nothing is created or removed by the check.
TEST_F(PathUtilsTest, CheckOutputPathRefusesOutputsOverInputsAndMissingFolders)
{
    const std::string board = m_root + "/board";
    fs::create_directories(board + "/images");
    it::WriteText(board + "/board.blf", "blf");
    it::WriteText(board + "/images/a.bin", "a");
    // The hard link shares no path text with images/a.bin, so only comparing the files themselves
    // can reveal that they are one.
    fs::create_hard_link(board + "/images/a.bin", board + "/hard.bin");
    fs::create_symlink(board + "/board.blf", board + "/link.blf");
    const std::vector<std::string> inputs{board + "/board.blf", board + "/images/a.bin"};
    struct Case {
        std::string output;
        OutputKind kind;
        std::string line;  // empty: allowed
    };
    // Order matters when several reasons apply: board is a folder, yet as a File output it is
    // refused for holding an input, and the first input listed is the one named. A File output
    // needs an existing parent folder, while a Folder output may have several missing levels, as
    // in a/b/c. The name a.bin.out only begins like an input and is allowed.
    const std::vector<Case> cases = {
        {board + "/board.blf", OutputKind::File, "it is the input " + board + "/board.blf"},
        {board + "/images/../board.blf", OutputKind::File, "it is the input " + board + "/board.blf"},
        {board + "/link.blf", OutputKind::File, "it is the input " + board + "/board.blf"},
        {board + "/hard.bin", OutputKind::File, "it is the input " + board + "/images/a.bin"},
        {board + "/images", OutputKind::Folder, "it holds the input " + board + "/images/a.bin"},
        {board, OutputKind::File, "it holds the input " + board + "/board.blf"},
        {m_root + "/nothere/pkg.zip", OutputKind::File, "the folder " + m_root + "/nothere does not exist"},
        {board + "/board.blf/x", OutputKind::File, "the folder " + board + "/board.blf does not exist"},
        {m_prog + "/sub", OutputKind::File, "it is a folder"},
        {board + "/images/a.bin.out", OutputKind::Folder, ""},
        {m_root + "/a/b/c", OutputKind::Folder, ""},
        {m_prog + "/x.bin", OutputKind::File, ""},
        {m_prog + "/sub", OutputKind::Folder, ""},
    };
    it::WriteText(m_prog + "/file", "f");
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        const bool allowed = CheckOutputPath(c.output, c.kind, inputs);
        // Capturing ends before the expectations run, so that their own failure messages are not
        // swallowed.
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(allowed, c.line.empty()) << c.output;
        if (c.line.empty())
            EXPECT_EQ(printed, "") << c.output;
        else
            EXPECT_EQ(printed, "Refusing to write " + c.output + ": " + c.line + "\n") << c.output;
    }
    ::testing::internal::CaptureStdout();
    // With no inputs to collide with, the refusal comes from the kind alone.
    EXPECT_FALSE(CheckOutputPath(m_prog + "/file", OutputKind::Folder, {}));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Refusing to write " + m_prog + "/file: it is a file, not a folder\n");
    EXPECT_FALSE(fs::exists(m_root + "/a")) << "the check makes nothing";
    EXPECT_EQ(it::ReadText(board + "/board.blf"), "blf");
}

TEST_F(PathUtilsTest, LongPathsAreNotCut)
{
    // A single name of 3000 characters exceeds what common file systems allow, so looking the file
    // up cannot succeed, yet the text has to come through whole.
    const std::string name(3000, 'n');
    EXPECT_EQ(Resolve("sub/" + name), m_prog + "/sub/" + name);
    EXPECT_EQ(CombinePath(m_prog, "./" + name), m_prog + "/" + name);
}

TEST_F(PathUtilsTest, GetPathFromExeDirJoinsToTheProgramFolder)
{
    EXPECT_EQ(GetPathFromExeDir("temp/BinFile.bin"), m_prog + "/temp/BinFile.bin");
    // One ".." climbs from m_prog to m_root; the working directory plays no part.
    EXPECT_EQ(GetPathFromExeDir("../x"), m_root + "/x");
    EXPECT_EQ(GetPathFromExeDir("/abs"), "/abs");
    EXPECT_EQ(fs::current_path().string(), m_elsewhere);
}

TEST(PathUtils, UnreadableProgramFolderThrowsTheLibraryException)
{
    // The return type is spelled out because the body has no return statement and would otherwise
    // be deduced as void.
    SetProgramFolderProvider([]() -> std::string { ThrowZmrbhd("%s", "***Error***\nno program path"); });
    EXPECT_THROW(GetPathFromExeDir("x"), CZMRBHDexception);
    std::string path = "x.bin";
    ::testing::internal::CaptureStdout();
    // The same failure that leaves GetPathFromExeDir as an exception is turned into false and a
    // printed line here.
    EXPECT_FALSE(SetAbsolutePath(path, false));
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("SetAbsolutePath failed.\n"), std::string::npos);
    // Without this the throwing provider would stay installed for tests that run later in the same
    // process.
    SetProgramFolderProvider({});
}

TEST(PathUtils, CombinePath)
{
    struct Case {
        std::string base;
        std::string relative;
        std::string expected;
    };
    // Each leading "../" removes one level of the base: "/a/b" with "../../x" loses b, then a, and
    // gives "/x". A trailing slash on the base is not a level of its own. A "./" is dropped at the
    // very start but stays after a "../", hence "/a/./x".
    const std::vector<Case> cases = {
        {"/a/b/", "../c", "/a/c"},
        {"/a/b", "./c", "/a/b/c"},
        {"/a", "/x", "/x"},
        {"/a", "x/../y", "/a/x/../y"},  // only leading parts are resolved
        {"/a/b", "../../x", "/x"},
        {"/a/b", ".././x", "/a/./x"},
        {"/a/b", "", "/a/b/"},
        {"/", "x", "/x"},
        {"a/b", "../c", "a/c"},
        {"", "/x", "/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CombinePath(c.base, c.relative), c.expected) << c.base << " + " << c.relative;

    // Climbing above the base, or a relative path with no base, is a
    // library failure that an entry guard reports, never a crash.
    for (const auto& [base, relative] : std::vector<std::pair<std::string, std::string>>{
             {"/a", "../../x"}, {"/", "../x"}, {"a", "../x"}, {"", "x"}}) {
        // "/a" has one level to give and "../../x" asks for two. An empty base is refused only for
        // a relative path; "/x" passes above.
        EXPECT_THROW(CombinePath(base, relative), CZMRBHDexception) << base << " + " << relative;
    }
}

TEST(PathUtils, RelativeTests)
{
    struct Case {
        std::string path;
        bool relative;        // IsRelativePath (trims blanks and line feeds)
        bool relativeString;  // IsRelativePathString (no trimming)
    };
    // A tab is not trimmed, so "\t/x" is relative for both functions, whereas " /x" is absolute
    // for the trimming one only. Empty and blank strings count as relative.
    const std::vector<Case> cases = {
        {"", true, true},        {"x", true, true},          {"/x", false, false},
        {" /x", false, true},    {"\n/x", false, true},      {"\t/x", true, true},
        {"  ", true, true},      {"./x", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsRelativePath(c.path), c.relative) << '"' << c.path << '"';
        EXPECT_EQ(IsRelativePathString(c.path), c.relativeString) << '"' << c.path << '"';
    }
}

TEST(PathUtils, PathPieces)
{
    // GetFolderOfPath keeps the final slash and GetParentPath drops it, which turns the parent of
    // "/c.bin" into an empty string. Without any slash both return the input unchanged, so callers
    // cannot take the result to be a folder.
    EXPECT_EQ(GetFolderOfPath("/a/b/c.bin"), "/a/b/");
    EXPECT_EQ(GetFolderOfPath("c.bin"), "c.bin");
    EXPECT_EQ(GetParentPath("/a/b/c.bin"), "/a/b");
    EXPECT_EQ(GetParentPath("/c.bin"), "");
    EXPECT_EQ(GetParentPath("c.bin"), "c.bin");
    EXPECT_EQ(GetSiblingPath("x.bin", "/a/b/c.blf"), "/a/b/x.bin");
    // This follows from GetParentPath returning "c.blf" itself when there is no slash.
    EXPECT_EQ(GetSiblingPath("x.bin", "c.blf"), "c.blf/x.bin");
    EXPECT_EQ(GetSiblingPath("", "/a/b/c.blf"), "");

    for (const auto& [input, expected] : std::vector<std::pair<std::string, std::string>>{
             {"/a/b/c.bin", "c.bin"}, {"c.bin", "c.bin"}, {"/a/", ""}}) {
        std::string path = input;
        StripFolder(path);
        EXPECT_EQ(path, expected) << input;
    }
}

TEST(PathUtils, GetCurrentDir)
{
    // The folder is declared before the ScopedCwd, so the working directory object is destroyed
    // first and the folder after it.
    it::TempDir dir;
    it::ScopedCwd cwd(dir.path());
    EXPECT_EQ(GetCurrentDir(), fs::canonical(dir.path()).string());
}

}  // namespace path_utils_test

#include "imagetools/base/file_utils.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace file_utils_test {

// Every entry below a folder, as paths relative to it.
std::set<std::string> Tree(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.insert(fs::relative(entry.path(), folder).string());
    return names;
}

std::string Captured(const std::function<void()>& action)
{
    ::testing::internal::CaptureStdout();
    action();
    return ::testing::internal::GetCapturedStdout();
}


// Names a shell would split, expand or run, and one that looks like an
// option: they must reach the file system exactly as given.
TEST(FileUtils, HostileNamesStayIntactAndNothingElseChanges)
{
    it::TempDir tmp;
    it::ScopedCwd cwd(tmp.path());  // where a shell's "touch X" would land
    const std::string folder = tmp / "-a b;$(touch X)'\"";
    const std::string file = folder + "/-f x;`touch Y`'\".bin";
    const std::string copies = tmp / "--out $(touch Z)";

    ASSERT_TRUE(CreateFolder(folder));
    EXPECT_TRUE(IsDirectory(folder));
    it::WriteFile(file, it::RandomBytes(1234, 1));

    uint64_t size64 = 0;
    uint32_t size32 = 0;
    EXPECT_EQ(GetFileSizeByStat(file), 1234u);
    EXPECT_TRUE(QueryFileSize(file, size64));
    EXPECT_EQ(size64, 1234u);
    EXPECT_TRUE(ReadFileSize(file, size32));
    EXPECT_EQ(size32, 1234u);
    EXPECT_EQ(GetFileLength(file), 1234u);

    EXPECT_TRUE(CopyFileToFolder(file, copies));
    const std::string copied = copies + "/-f x;`touch Y`'\".bin";
    EXPECT_EQ(it::ReadFile(copied), it::ReadFile(file));

    EXPECT_EQ(Tree(tmp.path()), (std::set<std::string>{"-a b;$(touch X)'\"", "-a b;$(touch X)'\"/-f x;`touch Y`'\".bin",
                                                        "--out $(touch Z)", "--out $(touch Z)/-f x;`touch Y`'\".bin"}));

    RemoveFile(file);
    EXPECT_FALSE(IsFileExist(file));
    it::WriteFile(folder + "/left", {1});
    EXPECT_TRUE(RecreateFolder(folder, false));
    EXPECT_TRUE(IsDirectory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_TRUE(DeleteTempFolder(copies));
    EXPECT_EQ(Tree(tmp.path()), (std::set<std::string>{"-a b;$(touch X)'\""}));
}

TEST(FileUtils, CreateFolder)
{
    it::TempDir tmp;
    EXPECT_TRUE(CreateFolder(tmp.path()));
    EXPECT_TRUE(CreateFolder(tmp / "a/b/c"));
    EXPECT_TRUE(IsDirectory(tmp / "a/b/c"));

    it::WriteText(tmp / "plain", "x");
    std::string printed = Captured([&] { EXPECT_FALSE(CreateFolder(tmp / "plain")); });
    EXPECT_EQ(printed, "File " + (tmp / "plain") + " has exist,don't create the same name folder\n");
    EXPECT_EQ(it::ReadText(tmp / "plain"), "x");

    // Made with the default mode under the umask, never world-writable.
    const mode_t old = ::umask(022);
    EXPECT_TRUE(CreateFolder(tmp / "m"));
    ::umask(old);
    EXPECT_EQ(fs::status(tmp / "m").permissions() & fs::perms::others_write, fs::perms::none);
}

TEST(FileUtils, RecreateAndDeleteFolders)
{
    it::TempDir tmp;
    EXPECT_TRUE(DeleteTempFolder(tmp / "missing"));
    EXPECT_FALSE(fs::exists(tmp / "missing"));

    fs::create_directories(tmp / "t/x/y");
    it::WriteText(tmp / "t/x/y/f", "1");
    EXPECT_TRUE(DeleteTempFolder(tmp / "t"));
    EXPECT_FALSE(fs::exists(tmp / "t"));

    EXPECT_TRUE(RecreateFolder(tmp / "fresh", false));
    EXPECT_TRUE(IsDirectory(tmp / "fresh"));

    // A folder that is a symbolic link: the link goes, the tree it points
    // to stays whole.
    fs::create_directories(tmp / "target/keep");
    it::WriteText(tmp / "target/keep/f", "data");
    fs::create_directory_symlink(tmp / "target", tmp / "linked");
    EXPECT_TRUE(RecreateFolder(tmp / "linked", false));
    EXPECT_FALSE(fs::is_symlink(tmp / "linked"));
    EXPECT_TRUE(fs::is_empty(tmp / "linked"));
    EXPECT_EQ(it::ReadText(tmp / "target/keep/f"), "data");

    // Like "rm", never a tree named by "." or "..".
    fs::create_directories(tmp / "p/q");
    Captured([&] {
        EXPECT_FALSE(RecreateFolder(tmp / "p/q/..", true));
        EXPECT_FALSE(RecreateFolder(tmp / "p/.", true));
        EXPECT_FALSE(RecreateFolder("", true));
    });
    EXPECT_TRUE(IsDirectory(tmp / "p/q"));
}

TEST(FileUtils, RemoveFileNeverTouchesALinkTarget)
{
    it::TempDir tmp;
    it::WriteText(tmp / "victim", "precious");
    fs::permissions(tmp / "victim", fs::perms::owner_read | fs::perms::group_read);
    fs::create_symlink(tmp / "victim", tmp / "link");

    RemoveFile(tmp / "link");
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "link")));
    EXPECT_EQ(it::ReadText(tmp / "victim"), "precious");
    EXPECT_EQ(fs::status(tmp / "victim").permissions(), fs::perms::owner_read | fs::perms::group_read);

    RemoveFile(tmp / "victim");  // read-only files go too
    EXPECT_FALSE(fs::exists(tmp / "victim"));
    RemoveFile(tmp / "missing");
    fs::create_directory(tmp / "dir");
    RemoveFile(tmp / "dir");
    EXPECT_TRUE(IsDirectory(tmp / "dir"));
}

// Files a program writes beside itself (logs): a link planted under the
// name is not followed and a FIFO is refused at once; a regular file is
// emptied by the writing form and kept by the appending one.
TEST(FileUtils, WrittenFilesNeverFollowALinkNorWaitOnAFifo)
{
    it::TempDir tmp;
    it::WriteText(tmp / "target", "precious");
    fs::create_symlink(tmp / "target", tmp / "link");
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    using Opener = std::FILE* (*)(const std::string&);
    for (const Opener open : {&CreateRegularFile, &AppendRegularFile}) {
        errno = 0;
        EXPECT_EQ(open(tmp / "link"), nullptr);
        EXPECT_EQ(errno, ELOOP);
        // No reader: the open fails at once (ENXIO) instead of waiting for one.
        errno = 0;
        EXPECT_EQ(open(tmp / "fifo"), nullptr);
        EXPECT_TRUE(errno == ENXIO || errno == EINVAL) << errno;
        EXPECT_EQ(it::ReadText(tmp / "target"), "precious");
    }
    it::WriteText(tmp / "log", "earlier run\n");
    std::FILE* appended = AppendRegularFile(tmp / "log");
    ASSERT_NE(appended, nullptr);
    std::fputs("this run\n", appended);
    std::fclose(appended);
    EXPECT_EQ(it::ReadText(tmp / "log"), "earlier run\nthis run\n");
    std::FILE* created = CreateRegularFile(tmp / "log");
    ASSERT_NE(created, nullptr);
    std::fputs("fresh\n", created);
    std::fclose(created);
    EXPECT_EQ(it::ReadText(tmp / "log"), "fresh\n");
    std::FILE* made = AppendRegularFile(tmp / "new.log");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    EXPECT_TRUE(fs::is_regular_file(tmp / "new.log"));
}

TEST(FileUtils, CheckWritePermission)
{
    it::TempDir tmp;
    EXPECT_TRUE(CheckWritePermission(tmp.path(), true));
    EXPECT_TRUE(fs::is_empty(tmp.path()));

    // A test file left behind earlier is cleared.
    it::WriteText(tmp / "velkorabhd_testfile", "");
    EXPECT_TRUE(CheckWritePermission(tmp.path(), true));
    EXPECT_TRUE(fs::is_empty(tmp.path()));

    // A planted link under the test name is removed, its target untouched.
    it::WriteText(tmp / "victim", "precious");
    fs::create_symlink(tmp / "victim", tmp / "velkorabhd_testfile");
    EXPECT_TRUE(CheckWritePermission(tmp.path(), true));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "velkorabhd_testfile")));
    EXPECT_EQ(it::ReadText(tmp / "victim"), "precious");

    // Files: an existing one keeps its content; a missing one is not left.
    EXPECT_TRUE(CheckWritePermission(tmp / "victim", false));
    EXPECT_EQ(it::ReadText(tmp / "victim"), "precious");
    EXPECT_TRUE(CheckWritePermission(tmp / "new.bin", false));
    EXPECT_FALSE(fs::exists(tmp / "new.bin"));
    EXPECT_FALSE(CheckWritePermission(tmp / "missing/new.bin", false));
    EXPECT_FALSE(CheckWritePermission(tmp / "missing", true));

    fs::create_directory(tmp / "ro");
    fs::permissions(tmp / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_TRUE(it::RunUnprivileged(tmp.path(), [&] { return !CheckWritePermission(tmp / "ro", true); }));
    fs::permissions(tmp / "ro", fs::perms::owner_all);

    // No path is true for both kinds, and nothing is probed (as an
    // unprivileged user "/" cannot take a test file).
    EXPECT_TRUE(it::RunUnprivileged(tmp.path(), [] {
        return CheckWritePermission("", true) && CheckWritePermission("", false);
    }));
    EXPECT_FALSE(fs::exists("/velkorabhd_testfile"));
}

TEST(FileUtils, NoReadWriteAccess)
{
    it::TempDir tmp;
    it::WriteText(tmp / "f", "x");
    EXPECT_FALSE(NoReadWriteAccess(tmp / "f"));
    EXPECT_TRUE(NoReadWriteAccess(tmp / "missing"));
    fs::permissions(tmp / "f", fs::perms::owner_read);
    EXPECT_TRUE(it::RunUnprivileged(tmp.path(), [&] { return NoReadWriteAccess(tmp / "f"); }));
}

TEST(FileUtils, SizeFailuresAreReported)
{
    it::TempDir tmp;
    const std::string missing = tmp / "missing.bin";
    uint64_t size64 = 7;
    uint32_t size32 = 7;
    EXPECT_EQ(Captured([&] { EXPECT_EQ(GetFileSizeByStat(missing), 0u); }), "Get file size failed: " + missing + ".\n");
    EXPECT_EQ(Captured([&] { EXPECT_FALSE(QueryFileSize(missing, size64)); }),
              "Get file size failed: " + missing + ". error:  No such file or directory with errno: 2\n");
    EXPECT_EQ(Captured([&] { EXPECT_FALSE(ReadFileSize(missing, size32)); }),
              "Open file " + missing + " failed when get file size.\n");
    EXPECT_EQ(Captured([&] { EXPECT_EQ(GetFileLength(missing), 0u); }),
              "Open file " + missing + " failed when get file size.\n");
    // A folder has no file length.
    Captured([&] { EXPECT_FALSE(ReadFileSize(tmp.path(), size32)); });

    it::WriteFile(tmp / "empty", {});
    EXPECT_EQ(GetFileLength(tmp / "empty"), 0u);
    EXPECT_TRUE(QueryFileSize(tmp / "empty", size64));
    EXPECT_EQ(size64, 0u);
}

TEST(FileUtils, LargeSizesAre64BitWhereThePartSaysSo)
{
    it::TempDir tmp;
    const std::string big = tmp / "sparse.img";
    it::WriteFile(big, {});
    fs::resize_file(big, (1ull << 32) + 5);  // sparse: no disk space used
    uint64_t size64 = 0;
    EXPECT_TRUE(QueryFileSize(big, size64));
    EXPECT_EQ(size64, (1ull << 32) + 5);
    EXPECT_EQ(GetFileSizeByStat(big), (1ull << 32) + 5);
    EXPECT_EQ(GetFileLength(big), 5u);  // the 32-bit readers wrap
}

TEST(FileUtils, CopyFileContent)
{
    it::TempDir tmp;
    const auto bytes = it::RandomBytes(3 * 1024 * 1024 + 17, 7);  // several buffer rounds
    it::WriteFile(tmp / "src.bin", bytes);

    std::string printed = Captured([&] { EXPECT_TRUE(CopyFileContent(tmp / "src.bin", tmp / "dst.bin")); });
    EXPECT_EQ(printed, "pSourceFile:" + (tmp / "src.bin") + "\npDstFile:" + (tmp / "dst.bin") + "\n");
    EXPECT_EQ(it::ReadFile(tmp / "dst.bin"), bytes);

    // Replacing keeps the destination's mode and leaves no temp file.
    it::WriteText(tmp / "old.bin", "old content that is longer than nothing");
    fs::permissions(tmp / "old.bin", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    Captured([&] { EXPECT_TRUE(CopyBinaryFile(tmp / "src.bin", tmp / "old.bin")); });
    EXPECT_EQ(it::ReadFile(tmp / "old.bin"), bytes);
    EXPECT_EQ(fs::status(tmp / "old.bin").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Tree(tmp.path()), (std::set<std::string>{"src.bin", "dst.bin", "old.bin"}));

    // The same text twice: nothing happens. The same file under another
    // spelling keeps its content instead of being emptied.
    EXPECT_EQ(Captured([&] { EXPECT_TRUE(CopyFileContent(tmp / "src.bin", tmp / "src.bin")); }), "");
    Captured([&] { EXPECT_TRUE(CopyFileContent(tmp / "src.bin", tmp.path() + "/./src.bin")); });
    EXPECT_EQ(it::ReadFile(tmp / "src.bin"), bytes);

    printed = Captured([&] { EXPECT_FALSE(CopyFileContent(tmp / "none.bin", tmp / "x.bin")); });
    EXPECT_NE(printed.find("Error: Fail to open the source file. " + (tmp / "none.bin") + "\n"), std::string::npos);
    printed = Captured([&] { EXPECT_FALSE(CopyFileContent(tmp / "src.bin", tmp / "nofolder/x.bin")); });
    EXPECT_NE(printed.find("Error: Fail to creat  file. " + (tmp / "nofolder/x.bin") + "\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(tmp / "x.bin"));
}

TEST(FileUtils, CopyFileToFolderCreatesTheFolder)
{
    it::TempDir tmp;
    it::WriteText(tmp / "a.img", "image");
    Captured([&] { EXPECT_TRUE(CopyFileToFolder(tmp / "a.img", tmp / "out/deep")); });
    EXPECT_EQ(it::ReadText(tmp / "out/deep/a.img"), "image");
}

TEST(FileUtils, CopyRefusesAReadOnlyDestination)
{
    it::TempDir tmp;
    it::WriteText(tmp / "src", "new");
    it::WriteText(tmp / "ro", "kept");
    fs::permissions(tmp / "ro", fs::perms::owner_read);
    Captured([&] {
        EXPECT_TRUE(it::RunUnprivileged(tmp.path(), [&] { return !CopyFileContent(tmp / "src", tmp / "ro"); }));
    });
    EXPECT_EQ(it::ReadText(tmp / "ro"), "kept");
}

TEST(FileUtils, PrintErrnoText)
{
    EXPECT_EQ(Captured([] { PrintErrnoText("open", ENOENT); }), "open:No such file or directory\n");
}

}  // namespace file_utils_test

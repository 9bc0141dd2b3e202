#include "imagetools/base/staged_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace staged_file_test {

std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

mode_t Mode(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }

private:
    mode_t m_old;
};

TEST(StagedFile, TargetKeepsItsOldBytesUntilCommitAndOnlyTheTargetRemains)
{
    it::TempDir tmp;
    const std::string target = tmp / "out.bin";
    it::WriteText(target, "old");
    {
        CStagedFile out;
        ASSERT_TRUE(out.Open(target));
        ASSERT_TRUE(out.Write("new bytes", 9));
        EXPECT_EQ(it::ReadText(target), "old");
        EXPECT_EQ(Names(tmp.path()).size(), 2u);  // the target and its staged copy, side by side
        ASSERT_TRUE(out.Close());
        EXPECT_FALSE(out.Write("x", 1));  // closed: nothing more goes in
        ASSERT_TRUE(out.Commit());
        EXPECT_FALSE(out.Commit());
    }
    EXPECT_EQ(it::ReadText(target), "new bytes");
    EXPECT_EQ(Names(tmp.path()), (std::set<std::string>{"out.bin"}));
}

TEST(StagedFile, NothingIsLeftBehindWhenTheOutputIsNotCommitted)
{
    it::TempDir tmp;
    const std::string target = tmp / "out.bin";
    it::WriteText(target, "old");
    {
        CStagedFile dropped;
        ASSERT_TRUE(dropped.Open(target));
        ASSERT_TRUE(dropped.Write("partial", 7));
    }
    {
        CStagedFile discarded;
        ASSERT_TRUE(discarded.Open(target));
        discarded.Discard();
        EXPECT_FALSE(discarded.Commit());
    }
    EXPECT_EQ(it::ReadText(target), "old");
    EXPECT_EQ(Names(tmp.path()), (std::set<std::string>{"out.bin"}));

    // A rename that cannot happen (a folder with files holds the name) fails
    // with the reason in errno and removes the staged copy.
    CStagedFile blocked;
    ASSERT_TRUE(blocked.Open(tmp / "busy"));
    fs::create_directory(tmp / "busy");
    it::WriteText(tmp / "busy/inside", "x");
    errno = 0;
    EXPECT_FALSE(blocked.Commit());
    EXPECT_NE(errno, 0);
    EXPECT_EQ(Names(tmp.path()), (std::set<std::string>{"out.bin", "busy"}));

    CStagedFile nowhere;
    errno = 0;
    EXPECT_FALSE(nowhere.Open(tmp / "missing/out.bin"));
    EXPECT_EQ(errno, ENOENT);
}

TEST(StagedFile, FinalModeFollowsTheCreateModeOrTheModeSet)
{
    const ScopedUmask mask(027);
    struct Case {
        mode_t create;
        bool set;
        mode_t final;
        mode_t expected;
    };
    const Case cases[] = {
        {0666, false, 0, 0640},     // as fopen "w" makes it, under the umask
        {0600, false, 0, 0600},     // owner-only
        {0600, true, 0644, 0644},   // a fixed mode, not cut by the umask
        {0666, true, 0755, 0755},
    };
    for (const Case& c : cases) {
        it::TempDir tmp;
        const std::string target = tmp / "out.bin";
        CStagedFile out;
        ASSERT_TRUE(out.Open(target, c.create));
        if (c.set)
            out.SetFinalMode(c.final);
        ASSERT_TRUE(out.Write("abc", 3));
        ASSERT_TRUE(out.Commit());
        EXPECT_EQ(Mode(target), c.expected) << std::oct << c.create << " " << c.final;
    }
}

TEST(StagedFile, ReplacedFileKeepsItsModeAndAnUnwritableOneIsRefused)
{
    const ScopedUmask mask(022);
    it::TempDir tmp;
    const std::string target = tmp / "out.bin";
    for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0755)}) {
        it::WriteText(target, "old");
        ::chmod(target.c_str(), mode);
        CStagedFile out;
        ASSERT_TRUE(out.Open(target));
        out.SetFinalMode(0644);  // for a new file only
        ASSERT_TRUE(out.Write("new", 3));
        ASSERT_TRUE(out.Commit());
        EXPECT_EQ(Mode(target), mode) << std::oct << mode;
    }

    // An owner-only output (it may hold secrets) stays owner-only over a
    // file others could read; a link under the name is replaced by the new
    // file with the mode asked for, and what it points at is left alone.
    for (const bool viaSetMode : {false, true}) {
        it::WriteText(target, "old");
        ::chmod(target.c_str(), 0644);
        CStagedFile out;
        ASSERT_TRUE(out.Open(target, viaSetMode ? 0666 : 0600));
        if (viaSetMode)
            out.SetFinalMode(0600);
        ASSERT_TRUE(out.Write("secret", 6));
        ASSERT_TRUE(out.Commit());
        EXPECT_EQ(Mode(target), mode_t(0600)) << viaSetMode;
    }
    it::WriteText(tmp / "pointed.txt", "pointed");
    ::chmod((tmp / "pointed.txt").c_str(), 0666);
    fs::remove(target);
    fs::create_symlink(tmp / "pointed.txt", target);
    {
        CStagedFile out;
        ASSERT_TRUE(out.Open(target, 0600));
        out.SetFinalMode(0600);
        ASSERT_TRUE(out.Write("secret", 6));
        ASSERT_TRUE(out.Commit());
    }
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(Mode(target), mode_t(0600));
    EXPECT_EQ(it::ReadText(tmp / "pointed.txt"), "pointed");
    fs::remove(tmp / "pointed.txt");

    // A read-only file in a writable folder, and a folder under the name,
    // stay as they are.
    it::WriteText(target, "keep");
    ::chmod(target.c_str(), 0444);
    fs::create_directory(tmp / "folder");
    EXPECT_TRUE(it::RunUnprivileged(tmp.path(), [&] {
        CStagedFile out;
        errno = 0;
        return !out.Open(target) && errno == EACCES;
    }));
    EXPECT_EQ(it::ReadText(target), "keep");
    CStagedFile folder;
    errno = 0;
    EXPECT_FALSE(folder.Open(tmp / "folder"));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(Names(tmp.path()), (std::set<std::string>{"out.bin", "folder"}));
}

TEST(StagedFile, NameAtTheLengthLimitIsStaged)
{
    it::TempDir tmp;
    const std::string target = tmp / std::string(NAME_MAX, 'n');
    CStagedFile out;
    ASSERT_TRUE(out.Open(target)) << std::strerror(errno);
    ASSERT_TRUE(out.Write("abc", 3));
    ASSERT_TRUE(out.Commit());
    EXPECT_EQ(it::ReadText(target), "abc");
    EXPECT_EQ(Names(tmp.path()), (std::set<std::string>{std::string(NAME_MAX, 'n')}));
}

TEST(StagedFile, AppendingStartsFromWhatTheTargetHoldsAndLeavesItUntilCommit)
{
    it::TempDir dir;
    const std::string target = dir / "out.bin";
    it::WriteText(target, "old");
    {
        CStagedFile out;
        ASSERT_TRUE(out.OpenAppending(target));
        ASSERT_TRUE(out.Write("new", 3));
        // Not committed: the target keeps its bytes, no temporary is left.
    }
    EXPECT_EQ(it::ReadText(target), "old");
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"out.bin"});

    CStagedFile out;
    ASSERT_TRUE(out.OpenAppending(target));
    ASSERT_TRUE(out.Write("new", 3));
    ASSERT_TRUE(out.Commit());
    EXPECT_EQ(it::ReadText(target), "oldnew");

    // No target yet: the file starts empty.
    CStagedFile fresh;
    ASSERT_TRUE(fresh.OpenAppending(dir / "fresh.bin"));
    ASSERT_TRUE(fresh.Write("x", 1));
    ASSERT_TRUE(fresh.Commit());
    EXPECT_EQ(it::ReadText(dir / "fresh.bin"), "x");
}

}  // namespace staged_file_test

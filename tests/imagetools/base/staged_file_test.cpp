#include "imagetools/base/staged_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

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

}  // namespace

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
    fs::create_directory(tmp / "busy");
    it::WriteText(tmp / "busy/inside", "x");
    CStagedFile blocked;
    ASSERT_TRUE(blocked.Open(tmp / "busy"));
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

// The file layer on a temporary NVM folder: commits at close, discards on
// link-down, confined names, searches against gmtime, the watchdog in
// virtual time.
#include "device/nvm/nvm_file_layer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include "device/nvm/nvm_fixture.h"

namespace {

using nvmtest::NvmRootTest;

class FileLayerTest : public NvmRootTest {
protected:
    void SetUp() override
    {
        NvmRootTest::SetUp();
        initLayer();
    }
    uint32_t open(int source, const std::string& path, const char* mode)
    {
        uint32_t h = 0;
        EXPECT_EQ(FileOpen(source, path.c_str(), mode, &h), NVM_STATUS_OK) << path << " " << mode;
        return h;
    }
    void write(int source, uint32_t h, const std::string& data)
    {
        uint32_t n = 0;
        EXPECT_EQ(FileWrite(source, h, data.data(), 1, static_cast<uint32_t>(data.size()), &n), NVM_STATUS_OK);
        EXPECT_EQ(n, data.size());
    }
    std::string read(const std::string& name) { return root.read("/NVM/" + name); }
};

TEST_F(FileLayerTest, WriteGoesToTemporaryAndCommitsAtCloseWithTwoSyncs)
{
    root.write("/NVM/a.nvm", "old contents");
    NvmFileLayerCounters before = FileLayerCounters();
    uint32_t h = open(NVM_SOURCE_CP, "/NVM/a.nvm", "wb");
    ASSERT_TRUE(exists("a.nvm.tmp"));
    write(NVM_SOURCE_CP, h, "new");
    EXPECT_EQ(read("a.nvm"), "old contents");
    EXPECT_EQ(FileClose(NVM_SOURCE_CP, h), NVM_STATUS_OK);
    EXPECT_EQ(read("a.nvm"), "new");
    EXPECT_FALSE(exists("a.nvm.tmp"));
    NvmFileLayerCounters after = FileLayerCounters();
    EXPECT_EQ(after.fsyncs - before.fsyncs, 2u);  // the file and the folder
    EXPECT_EQ(after.copies - before.copies, 0u);  // a truncating mode needs no copy
    EXPECT_EQ(FileLayerOpenCount(), 0u);
}

TEST_F(FileLayerTest, OpenModes)
{
    // "r+" of a missing file fails, even with a temporary left behind.
    root.write("/NVM/gone.tmp", "stale");
    uint32_t h = 99;
    EXPECT_EQ(FileOpen(NVM_SOURCE_CP, "gone", "r+", &h), NVM_STATUS_FAIL);
    EXPECT_EQ(h, 0u);
    // "wb" of a missing file makes only the temporary until close.
    h = open(NVM_SOURCE_CP, "fresh.nvm", "wb");
    EXPECT_TRUE(exists("fresh.nvm.tmp"));
    EXPECT_FALSE(exists("fresh.nvm"));
    write(NVM_SOURCE_CP, h, "abc");
    EXPECT_EQ(FileClose(NVM_SOURCE_CP, h), NVM_STATUS_OK);
    EXPECT_EQ(read("fresh.nvm"), "abc");
    // "r+" works on a full copy: an overwrite in the middle keeps the rest.
    const std::string big(100 * 1024, 'x');
    root.write("/NVM/big.nvm", big);
    NvmFileLayerCounters before = FileLayerCounters();
    h = open(NVM_SOURCE_CP, "/NVM/big.nvm", "r+");
    EXPECT_EQ(FileSeek(NVM_SOURCE_CP, h, 50000, 0), NVM_STATUS_OK);
    write(NVM_SOURCE_CP, h, "MID");
    EXPECT_EQ(read("big.nvm"), big);
    EXPECT_EQ(FileClose(NVM_SOURCE_CP, h), NVM_STATUS_OK);
    std::string expect = big;
    expect.replace(50000, 3, "MID");
    EXPECT_EQ(read("big.nvm"), expect);
    NvmFileLayerCounters after = FileLayerCounters();
    EXPECT_EQ(after.copies - before.copies, 1u);
    EXPECT_EQ(after.copyPieces - before.copyPieces, 2u);  // 100 KB in 64 KiB pieces
    // "a" appends to a copy.
    h = open(NVM_SOURCE_DIAG, "fresh.nvm", "a");
    write(NVM_SOURCE_DIAG, h, "def");
    EXPECT_EQ(FileClose(NVM_SOURCE_DIAG, h), NVM_STATUS_OK);
    EXPECT_EQ(read("fresh.nvm"), "abcdef");
    // Reading: items read, then OK with 0 at the end of the file.
    h = open(NVM_SOURCE_CP, "fresh.nvm", "rb");
    char buf[8] = {};
    uint32_t n = 0;
    EXPECT_EQ(FileRead(NVM_SOURCE_CP, h, 2, 4, buf, &n), NVM_STATUS_OK);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(std::string(buf, 6), "abcdef");
    EXPECT_EQ(FileRead(NVM_SOURCE_CP, h, 1, 4, buf, &n), NVM_STATUS_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(FileClose(NVM_SOURCE_CP, h), NVM_STATUS_OK);
    EXPECT_FALSE(exists("fresh.nvm.tmp"));
    EXPECT_FALSE(exists("big.nvm.tmp"));
}

// A read that fails is not the end of the file: a plain read reports it,
// and a copy for "r+" or "a" fails the open rather than commit a short copy.
// (A folder opened as a file fails every read.)
TEST_F(FileLayerTest, ReadErrorsAreNotTheEndOfTheFile)
{
    std::filesystem::create_directory(nvm("folder.nvm"));
    uint32_t h = open(NVM_SOURCE_CP, "folder.nvm", "rb");
    char buf[4];
    uint32_t n = 7;
    EXPECT_EQ(FileRead(NVM_SOURCE_CP, h, 1, 4, buf, &n), NVM_STATUS_FAIL);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(FileClose(NVM_SOURCE_CP, h), NVM_STATUS_OK);
    for (const char* mode : {"r+", "a", "ab+"}) {
        EXPECT_EQ(FileOpen(NVM_SOURCE_CP, "folder.nvm", mode, &h), NVM_STATUS_FAIL) << mode;
        EXPECT_FALSE(exists("folder.nvm.tmp")) << mode;
    }
    EXPECT_EQ(FileLayerOpenCount(), 0u);
}

TEST_F(FileLayerTest, LinkDownDiscardsOnlyTheCpsWrites)
{
    root.write("/NVM/cp.nvm", "cp old");
    root.write("/NVM/diag.nvm", "diag old");
    uint32_t cp = open(NVM_SOURCE_CP, "cp.nvm", "wb");
    write(NVM_SOURCE_CP, cp, "cp new");
    uint32_t diag = open(NVM_SOURCE_DIAG, "diag.nvm", "wb");
    write(NVM_SOURCE_DIAG, diag, "diag new");
    NvmFindInfo info {};
    uint32_t attr = 0;
    int32_t search = -1;
    ASSERT_EQ(FileFindFirst(NVM_SOURCE_CP, "/NVM/*.nvm", &info, &attr, &search), NVM_STATUS_OK);

    FileCloseAll();
    EXPECT_EQ(read("cp.nvm"), "cp old");
    EXPECT_FALSE(exists("cp.nvm.tmp"));
    EXPECT_EQ(FileClose(NVM_SOURCE_CP, cp), NVM_STATUS_FAIL);
    EXPECT_EQ(FileFindNext(NVM_SOURCE_CP, search, &info, &attr), NVM_STATUS_FAIL);
    // The diagnostics side's file is still open and commits.
    EXPECT_EQ(FileLayerOpenCount(), 1u);
    EXPECT_TRUE(exists("diag.nvm.tmp"));
    EXPECT_EQ(NVM_Fclose(diag), NVM_STATUS_OK);
    EXPECT_EQ(read("diag.nvm"), "diag new");
}

// A close-all lets go of the files it took off the list after the list
// lock: by then the same name may have been opened again, with a new
// temporary of its own. Only the closed file's own temporary goes.
TEST_F(FileLayerTest, LinkDownLeavesATemporaryThatIsNoLongerItsOwn)
{
    uint32_t cp = open(NVM_SOURCE_CP, "again.nvm", "wb");
    write(NVM_SOURCE_CP, cp, "old writer");
    // What a second open makes under the same name: another file.
    root.write("/NVM/again.nvm.next", "new writer");
    ASSERT_EQ(::rename(nvm("again.nvm.next").c_str(), nvm("again.nvm.tmp").c_str()), 0);

    FileCloseAll();
    EXPECT_EQ(FileLayerOpenCount(), 0u);
    ASSERT_TRUE(exists("again.nvm.tmp"));
    EXPECT_EQ(root.read("/NVM/again.nvm.tmp"), "new writer");
}

TEST_F(FileLayerTest, HandlesBelongToTheirSide)
{
    uint32_t h = 0;
    ASSERT_EQ(NVM_Fopen("d.nvm", "wb", &h), NVM_STATUS_OK);
    uint32_t n = 0;
    EXPECT_EQ(FileWrite(NVM_SOURCE_CP, h, "x", 1, 1, &n), NVM_STATUS_FAIL);
    EXPECT_EQ(FileClose(NVM_SOURCE_CP, h), NVM_STATUS_FAIL);
    EXPECT_EQ(FileClose(NVM_SOURCE_CP, 12345), NVM_STATUS_FAIL);
    EXPECT_EQ(FileWrite(NVM_SOURCE_DIAG, h, "x", 0, 1, &n), NVM_STATUS_FAIL);
    EXPECT_EQ(NVM_Fclose(h), NVM_STATUS_OK);
    EXPECT_EQ(NVM_Fclose(h), NVM_STATUS_FAIL);
}

TEST_F(FileLayerTest, NamesStayInsideTheFolder)
{
    const std::string outside = root / "/outside";
    root.write("/outside", "secret");
    ASSERT_EQ(::symlink(outside.c_str(), nvm("link").c_str()), 0);
    std::filesystem::create_directory(nvm("sub"));
    ASSERT_EQ(::symlink((root / "/").c_str(), nvm("dirlink").c_str()), 0);
    for (const char* bad : {"../outside", "/outside", "/NVM/../outside", "sub/../../outside", "link",
                            "dirlink/outside", "/NVMx/a", "/etc/passwd"}) {
        uint32_t h = 0, attr = 0;
        EXPECT_EQ(FileOpen(NVM_SOURCE_CP, bad, "rb", &h), NVM_STATUS_FAIL) << bad;
        EXPECT_EQ(FileOpen(NVM_SOURCE_CP, bad, "r+", &h), NVM_STATUS_FAIL) << bad;
        EXPECT_EQ(FileChangeMode(bad, 0777), NVM_STATUS_FAIL) << bad;
        if (std::string(bad) != "link") {  // the link itself lies in the folder
            EXPECT_EQ(FileGetAttributes(bad, &attr), NVM_STATUS_FAIL) << bad;
            EXPECT_EQ(FileRename(bad, "taken"), NVM_STATUS_FAIL) << bad;
        }
    }
    for (const char* folder : {"/NVM/", "/NVM", ".", "sub/.."}) {
        uint32_t h = 0;
        EXPECT_EQ(FileOpen(NVM_SOURCE_CP, folder, "wb", &h), NVM_STATUS_FAIL) << folder;
    }
    EXPECT_FALSE(exists("..tmp"));
    EXPECT_EQ(root.read("/outside"), "secret");
    EXPECT_EQ(FileRemove("/NVM/../outside"), NVM_STATUS_FAIL);
    EXPECT_EQ(DirCreate("../made", 0755), NVM_STATUS_FAIL);
    EXPECT_FALSE(std::filesystem::exists(root / "/made"));
    // Both forms of a good name work, also in a subfolder.
    uint32_t h = 0;
    ASSERT_EQ(FileOpen(NVM_SOURCE_CP, "/NVM/sub/x.nvm", "wb", &h), NVM_STATUS_OK);
    EXPECT_EQ(FileClose(NVM_SOURCE_CP, h), NVM_STATUS_OK);
    EXPECT_EQ(FileRename("sub/x.nvm", "/NVM/y.nvm"), NVM_STATUS_OK);
    EXPECT_TRUE(exists("y.nvm"));
    EXPECT_EQ(FileRemove("y.nvm"), NVM_STATUS_OK);
    EXPECT_EQ(FileRemove("y.nvm"), NVM_STATUS_FAIL);
}

TEST_F(FileLayerTest, FailedCommitKeepsTheFileAndReportsCloseFailOnBothSides)
{
    // A folder in the way: the rename fails.
    std::filesystem::create_directory(nvm("dir.nvm"));
    for (int source : {NVM_SOURCE_CP, NVM_SOURCE_DIAG}) {
        uint32_t h = open(source, "dir.nvm", "wb");
        write(source, h, "data");
        EXPECT_EQ(FileClose(source, h), NVM_STATUS_CLOSE_FAIL) << source;
        EXPECT_TRUE(std::filesystem::is_directory(nvm("dir.nvm")));
    }
    // A flush that fails (the file-size limit stands in for a full disk):
    // nothing is renamed over the good file and the temporary goes.
    root.write("/NVM/keep.nvm", "good");
    for (int source : {NVM_SOURCE_CP, NVM_SOURCE_DIAG}) {
        uint32_t h = open(source, "keep.nvm", "wb");
        write(source, h, std::string(3000, 'z'));
        struct rlimit old {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        struct sigaction ign {}, prev {};
        ign.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ign, &prev);
        struct rlimit small = old;
        small.rlim_cur = 1000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        uint32_t status = FileClose(source, h);
        setrlimit(RLIMIT_FSIZE, &old);
        sigaction(SIGXFSZ, &prev, nullptr);
        EXPECT_EQ(status, NVM_STATUS_CLOSE_FAIL) << source;
        EXPECT_EQ(read("keep.nvm"), "good");
        EXPECT_FALSE(exists("keep.nvm.tmp"));
    }
}

TEST_F(FileLayerTest, StaleTemporariesGoAtStart)
{
    root.write("/NVM/a.nvm.tmp", "x");
    root.write("/NVM/.tmp", "four characters: kept");
    root.write("/NVM/b.nvm", "kept");
    std::filesystem::create_directory(nvm("d.tmp"));
    initLayer();
    EXPECT_FALSE(exists("a.nvm.tmp"));
    EXPECT_TRUE(exists(".tmp"));
    EXPECT_TRUE(exists("b.nvm"));
    EXPECT_TRUE(exists("d.tmp"));
}

// The packed time and date, worked out from gmtime.
void expectPacked(const NvmFindInfo& info, time_t mtime)
{
    struct tm tm {};
    ASSERT_NE(gmtime_r(&mtime, &tm), nullptr);
    EXPECT_EQ(info.time, static_cast<uint32_t>(tm.tm_hour * 4096 + tm.tm_min * 64 + tm.tm_sec));
    EXPECT_EQ(info.date, static_cast<uint32_t>(tm.tm_mday * 65536 + (tm.tm_mon + 1) * 4096 + tm.tm_year + 1900));
}

void setMtime(const std::string& path, time_t t)
{
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
}

TEST_F(FileLayerTest, FindWalksMatchesWithPackedTimes)
{
    // 2024-02-29 23:59:58 UTC and 1999-12-31 00:00:07 UTC
    const time_t t1 = 1709251198, t2 = 946598407;
    root.write("/NVM/one.nvm", std::string(1234, 'a'));
    root.write("/NVM/two.nvm", "");
    root.write("/NVM/other.bin", "");
    std::filesystem::create_directory(nvm("folder.nvm"));
    const std::string longName = std::string(80, 'L') + ".nvm";
    root.write("/NVM/" + longName, "");
    setMtime(nvm("one.nvm"), t1);
    setMtime(nvm("two.nvm"), t2);
    setMtime(nvm("folder.nvm"), t1);
    setMtime(nvm(longName), t2);

    NvmFindInfo info {};
    uint32_t attr = 0;
    int32_t search = -1;
    std::map<std::string, std::pair<NvmFindInfo, uint32_t>> seen;
    ASSERT_EQ(FileFindFirst(NVM_SOURCE_CP, "/NVM/*.nvm", &info, &attr, &search), NVM_STATUS_OK);
    EXPECT_GE(search, 0);
    do {
        ASSERT_EQ(info.name[67], 0);
        EXPECT_TRUE(seen.emplace(info.name, std::make_pair(info, attr)).second) << info.name;
    } while (FileFindNext(NVM_SOURCE_CP, search, &info, &attr) == NVM_STATUS_OK);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen["one.nvm"].first.size, 1234u);
    expectPacked(seen["one.nvm"].first, t1);
    expectPacked(seen["two.nvm"].first, t2);
    EXPECT_EQ(seen["one.nvm"].second, NVM_ATTR_FILE);
    EXPECT_EQ(seen["folder.nvm"].second, NVM_ATTR_FOLDER);
    expectPacked(seen["folder.nvm"].first, t1);
    EXPECT_EQ(seen.count(longName.substr(0, 66)), 1u);
    EXPECT_EQ(FileFindClose(NVM_SOURCE_CP, search), NVM_STATUS_OK);
    EXPECT_EQ(FileFindClose(NVM_SOURCE_CP, search), NVM_STATUS_OK);  // not open: still OK
    EXPECT_EQ(FileLayerOpenCount(), 0u);

    EXPECT_EQ(FileFindFirst(NVM_SOURCE_CP, "/NVM/*.none", &info, &attr, &search), NVM_STATUS_FAIL);
    EXPECT_EQ(search, -1);
    EXPECT_EQ(FileFindFirst(NVM_SOURCE_CP, "/NVM/../*", &info, &attr, &search), NVM_STATUS_FAIL);
    EXPECT_EQ(FileLayerOpenCount(), 0u);
}

TEST_F(FileLayerTest, FolderOperations)
{
    EXPECT_EQ(DirCreate("/NVM/made", 0755), NVM_STATUS_OK);
    uint32_t attr = 0;
    EXPECT_EQ(NVM_Fstatus("made", &attr), NVM_STATUS_OK);
    EXPECT_EQ(attr, NVM_ATTR_FOLDER);
    EXPECT_EQ(DirCreate("/NVM/made", 0755), NVM_STATUS_FAIL);
    EXPECT_EQ(DirRemove("made"), NVM_STATUS_OK);
    EXPECT_EQ(DirRemove("made"), NVM_STATUS_FAIL);
    root.write("/NVM/f", "12345");
    uint32_t size = 0;
    EXPECT_EQ(FileGetSize("/NVM/f", &size), NVM_STATUS_OK);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(FileChangeMode("f", 0600), NVM_STATUS_OK);
    struct stat st {};
    ASSERT_EQ(stat(nvm("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    uint64_t total = 0, avail = 0;
    EXPECT_EQ(FileSystemSize(&total), NVM_STATUS_OK);
    EXPECT_EQ(FileFreeSpace(&avail), NVM_STATUS_OK);
    EXPECT_GT(total, 0u);
    EXPECT_LE(avail, total);
}

// A read that hangs 9 seconds of device time leaves the lines of passes 1
// and 2, and no more once it returns.
TEST_F(FileLayerTest, WatchdogReportsAHangingReadEveryFourSeconds)
{
    vclock = std::make_unique<device::VirtualClock>();
    initLayer();
    device::ClockThread holdTime;  // time moves only by hand below
    ASSERT_EQ(mkfifo(nvm("slow").c_str(), 0600), 0);
    int writer = ::open(nvm("slow").c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    uint32_t h = open(NVM_SOURCE_CP, "slow", "rb");
    uint64_t watchedBefore = FileLayerCounters().watched;
    std::atomic<uint32_t> status{0}, items{0};
    std::thread reader([&] {
        char buf[4];
        uint32_t n = 0;
        status = FileRead(NVM_SOURCE_CP, h, 1, 4, buf, &n);
        items = n;
    });
    ASSERT_TRUE(devtest::waitFor([&] { return FileLayerCounters().watched > watchedBefore; }));
    vclock->advance(9 * device::kNsPerSec);
    const std::string expected =
        "[NVMS] file opTrackNo_4 TimeOut (1*4sec)\n[NVMS] file opTrackNo_4 TimeOut (2*4sec)\n";
    EXPECT_TRUE(devtest::waitFor([&] { return kmsg() == expected; })) << kmsg();
    ASSERT_EQ(::write(writer, "data", 4), 4);
    reader.join();
    EXPECT_EQ(status, NVM_STATUS_OK);
    EXPECT_EQ(items, 4u);
    vclock->advance(20 * device::kNsPerSec);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(kmsg(), expected);
    ::close(writer);
    EXPECT_EQ(FileClose(NVM_SOURCE_CP, h), NVM_STATUS_OK);
}

}  // namespace

/*
 * Checks the log calls, the kernel log descriptor, a few device files and the copying of whole
 * files, all under a temporary device root. A Sink catches the log lines in memory while the file
 * named by DEVICE_LOG receives them too, so the two forms can be compared. Tags, level, sink and
 * tlogFd belong to the whole process: tests that open tlogFd close it and set it back to -1, as
 * the next one requires.
 */
#include "device/platform/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "device/support/device_test_support.h"

namespace log_test {

struct Line {
    int prio;
    std::string tag;
    std::string text;
};

// Registers its own address, so it must stay in place until the destructor takes the registration
// back. Each Line copies tag and text into strings, which do not depend on the caller's buffers
// after the callback.
struct Sink {
    Sink() { device_log_set_sink(&Sink::catchLine, this); }
    ~Sink() { device_log_set_sink(nullptr, nullptr); }
    static void catchLine(int prio, const char* tag, const char* text, void* priv)
    {
        static_cast<Sink*>(priv)->lines.push_back({prio, tag, text});
    }
    std::vector<Line> lines;
};

TEST(DeviceLog, RoutesFormsTagsAndLevel)
{
    devtest::DeviceRoot root;
    setenv("DEVICE_LOG", (root / "/log.txt").c_str(), 1);
    Sink sink;
    set_service_log_tag("TRAFFIC");
    setenv("DEVICE_LOG_ROUTE", "2", 1);
    EXPECT_EQ(__android_log_option(), 2);
    EXPECT_EQ(telephony_log_option(), 2);
    __android_log_printf(4, 3, "%s: Failed to connect to ubus\n\n", "main");
    // The route is looked up again at each call: without the variable the answer falls from 2 to
    // 1.
    unsetenv("DEVICE_LOG_ROUTE");
    EXPECT_EQ(__android_log_option(), 1);
    // A larger number is less urgent here: at level 4 the line of priority 6 is dropped and the
    // one of priority 4 is kept.
    set_log_level(4);
    eeh_log(0, 6, "%s: dropped\n", "f");
    eeh_log(0, 4, "%s: kept %d(%s)\n", "f", 2, "No such file or directory");
    set_log_level(7);
    __android_log_print(6, "LINEWATCH", "%s: crash notify error\n", "main");
    set_process_tag("NVM");
    EXPECT_STREQ(get_process_tag(), "NVM");
    set_service_log_tag(nullptr);

    ASSERT_EQ(sink.lines.size(), 3u);
    EXPECT_EQ(sink.lines[0].text, "main: Failed to connect to ubus\n\n");
    EXPECT_EQ(sink.lines[0].tag, "TRAFFIC");
    EXPECT_EQ(sink.lines[1].prio, 4);
    EXPECT_EQ(sink.lines[1].text, "f: kept 2(No such file or directory)\n");
    EXPECT_EQ(sink.lines[2].tag, "LINEWATCH");
    // One line per call in the file, whatever the route's line ends.
    std::string file = root.read("/log.txt");
    // The three kept calls end in four newlines between them, since the first has two; the sink
    // keeps these, the file does not.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 3);
    EXPECT_NE(file.find("E/TRAFFIC("), std::string::npos);
    unsetenv("DEVICE_LOG");
}

TEST(DeviceLog, KernelCmdlineProductionFlagAndKmsg)
{
    devtest::DeviceRoot root;
    char buf[1024];
    // The new root has no /proc/cmdline yet, and that gives a negative result.
    EXPECT_LT(get_kernel_cmdline(buf, sizeof buf), 0);
    root.write("/proc/cmdline", "console=ttyS0 androidboot.mode=normal\n");
    // 14 characters up to and including the space, then 23, make 37: the final newline is not
    // counted or kept.
    EXPECT_EQ(get_kernel_cmdline(buf, sizeof buf), 37);
    EXPECT_STREQ(buf, "console=ttyS0 androidboot.mode=normal");
    char tiny[8];
    // Eight bytes hold seven characters and the terminating zero.
    EXPECT_EQ(get_kernel_cmdline(tiny, sizeof tiny), 7);
    EXPECT_STREQ(tiny, "console");

    EXPECT_EQ(InProduction_Mode(), 0);
    // The file is empty, so its presence alone switches the flag.
    root.write("/etc/production_mode", "");
    EXPECT_NE(InProduction_Mode(), 0);

    root.write("/dev/.keep", "");
    ASSERT_LT(tlogFd, 0);
    ASSERT_GE(tlog_open(), 0);
    EXPECT_EQ(write(tlogFd, "<3>nvm: x\n", 10), 10);
    close(tlogFd);
    tlogFd = -1;
    // Under the root the node is a plain file, which lets the test read back what was written.
    EXPECT_EQ(root.read("/dev/kmsg"), "<3>nvm: x\n");
    EXPECT_EQ(eeh_crash_notify("nvm", 1), 0);
}

// A daemon's threads log from their first moments: all that open the kernel
// log at once get the one descriptor (no second open left behind).
TEST(DeviceLog, ThreadsOpeningTheKernelLogAtOnceShareOneDescriptor)
{
    devtest::DeviceRoot root;
    root.write("/dev/.keep", "");
    ASSERT_LT(tlogFd, 0);
    for (int round = 0; round < 20; ++round) {
        std::atomic<bool> go{false};
        // One slot for each thread, so the results need no lock; they are read after the joins.
        std::vector<int> fds(8, -1);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < fds.size(); ++t)
            threads.emplace_back([&go, &fds, t] {
                // The threads spin until all have been created, so that their opens fall as close
                // together as possible.
                while (!go.load())
                    std::this_thread::yield();
                fds[t] = tlog_open();
            });
        go = true;
        for (auto& thread : threads)
            thread.join();
        ASSERT_GE(fds[0], 0);
        for (int fd : fds)
            EXPECT_EQ(fd, fds[0]) << "round " << round;
        EXPECT_EQ(tlogFd, fds[0]);
        // One descriptor on the node: a lost second open would be another.
        int onNode = 0;
        // The links in /proc/self/fd hold resolved paths, so the node's path must be resolved
        // before comparing.
        const std::string node = std::filesystem::canonical(root / "/dev/kmsg").string();
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            // With an error code, an entry that cannot be read counts as no match instead of
            // throwing.
            std::error_code error;
            onNode += std::filesystem::read_symlink(entry.path(), error).string() == node;
        }
        EXPECT_EQ(onNode, 1) << "round " << round;
        // The next round must start with the log closed, or its threads would have nothing to
        // open.
        close(tlogFd);
        tlogFd = -1;
    }
}

TEST(DeviceLog, FileCopyReplacesWholeOrNotAtAll)
{
    devtest::DeviceRoot root;
    root.write("/NVM/a.nvm", std::string(100000, 'a'));
    root.write("/NVM/b.nvm", "old");
    chmod((root / "/NVM/a.nvm").c_str(), 0640);
    // Device paths, under the device root like every other path of the service.
    EXPECT_EQ(nvm_file_copy("/NVM/a.nvm", "/NVM/b.nvm", 1), 0);
    EXPECT_EQ(root.read("/NVM/b.nvm"), std::string(100000, 'a'));
    struct stat st{};
    stat((root / "/NVM/b.nvm").c_str(), &st);
    // The copy takes over the source's mode as well as its content.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A failed copy must leave the old target whole, as the next check shows.
    EXPECT_LT(nvm_file_copy("/NVM/missing", "/NVM/b.nvm", 1), 0);
    EXPECT_EQ(root.read("/NVM/b.nvm"), std::string(100000, 'a'));
    EXPECT_LT(nvm_file_copy("/NVM/a.nvm", "/nofolder/b", 1), 0);
    // A name that climbs out of the root stays inside it.
    EXPECT_EQ(nvm_file_copy("/NVM/a.nvm", "/../../NVM/c.nvm", 1), 0);
    EXPECT_EQ(root.read("/NVM/c.nvm"), std::string(100000, 'a'));
}

TEST(DeviceLogDeathTest, AssertAndPanicDoNotReturn)
{
    // EXPECT_DEATH runs the call in a child process. The empty pattern accepts any message, so
    // what is tested is that the call ends the process.
    EXPECT_DEATH(__android_log_assert("!(x)", "V-O-X-D", "%s:%d:%s", "sys.c", 12, "x"), "");
    EXPECT_DEATH(eeh_panic("nvm.c", 40, "main", "fd >= 0"), "");
}

}  // namespace log_test

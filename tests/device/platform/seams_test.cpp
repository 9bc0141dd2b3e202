// Device root, commands, device nodes and whole-device actions.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "device/platform/command.h"
#include "device/platform/device_actions.h"
#include "device/platform/devnode.h"
#include "device/platform/devroot.h"
#include "device/support/device_test_support.h"

using devtest::DeviceRoot;

TEST(DevRoot, JoinsAbsolutePathsUnderTheRoot)
{
    DeviceRoot root;
    // Two slashes are added at the end of the root; the checks below show that they do not reach
    // the joined path.
    setenv("DEVICE_ROOT", (root.path() + "//").c_str(), 1);
    EXPECT_EQ(devroot_path("/etc/config"), root.path() + "/etc/config");
    EXPECT_EQ(devroot_path("relative/x"), "relative/x");
    EXPECT_STREQ(devroot(), root.path().c_str());
    char small[8];
    // A path that does not fit is refused with -1 and not returned cut short.
    EXPECT_EQ(devroot_path_buf("/etc/config", small, sizeof small), -1);
    char big[256];
    // The result is the length without the terminating zero: the root plus the 9 characters of
    // "/dev/kmsg".
    EXPECT_EQ(devroot_path_buf("/dev/kmsg", big, sizeof big), static_cast<int>(root.path().size() + 9));
    // Unlike devroot_path, which returns a relative path unchanged, this form refuses it.
    EXPECT_EQ(devroot_path_buf("dev/kmsg", big, sizeof big), -1);
}

TEST(DevRootDeathTest, RequiredRootMissingAborts)
{
    // The environment is changed in the child process that EXPECT_DEATH starts, so the later tests
    // keep theirs.
    EXPECT_DEATH(
        {
            setenv("DEVICE_ROOT_REQUIRED", "1", 1);
            unsetenv("DEVICE_ROOT");
            devroot_path("/etc/config");
        },
        "DEVICE_ROOT_REQUIRED");
}

TEST(Command, ArgumentsReachTheProgramUntouched)
{
    DeviceRoot root;
    // An absolute program comes from under the root: the test's shim.
    root.write("/bin/tool", "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>' \"$a\"; done\nexit 3\n");
    chmod((root / "/bin/tool").c_str(), 0755);
    std::string out;
    // No shell stands between caller and program: the space, the semicolon and the dollar sign
    // arrive as plain characters, one pair of brackets for each argument.
    int rc = device::commandRunner().run({"/bin/tool", "a b", "x;rm -rf /", "$HOME"}, &out);
    EXPECT_EQ(rc, 3);
    EXPECT_EQ(out, "<a b><x;rm -rf /><$HOME>");

    out.clear();
    // A bare name is not looked up under the root, where this test has put nothing but its own
    // tool.
    EXPECT_EQ(device::commandRunner().run({"printf", "%s", "path"}, &out), 0);
    EXPECT_EQ(out, "path");
    EXPECT_EQ(device::commandRunner().runShell("exit 7", nullptr), 7);
    // The shell kills itself, and death by a signal is reported the way shells do it: 128 + 15 =
    // 143.
    EXPECT_EQ(device::commandRunner().runShell("kill -TERM $$", nullptr), 128 + SIGTERM);
    // A program that cannot be started gives -1, which no exit status can be mistaken for.
    EXPECT_EQ(device::commandRunner().run({"/bin/not-there"}, nullptr), -1);
    const char* argv[] = {"true", nullptr};
    EXPECT_EQ(dev_run(argv), 0);
}

TEST(Command, ProgramsComeFromUnderTheRootAndOutputEndsWithTheChild)
{
    DeviceRoot root;
    // A program named with ".." is still looked up under the root.
    root.write("/bin/echo", "#!/bin/sh\nprintf 'shim %s' \"$1\"\n");
    chmod((root / "/bin/echo").c_str(), 0755);
    std::string out;
    // The climbing parts stop at the root, leaving /bin/echo below it. The word "shim" proves that
    // the system's own echo did not answer.
    EXPECT_EQ(device::commandRunner().run({"/../../bin/echo", "x"}, &out), 0);
    EXPECT_EQ(out, "shim x");
    // "/a/.." is back at the root, the next ".." cannot go higher, then "b" stays and "c/.."
    // cancels itself.
    EXPECT_EQ(devroot_path("/a/../../b/./c/.."), root.path() + "/b");

    // A child that leaves a grandchild holding its output: the caller goes
    // on when the child ends, not when the grandchild lets go.
    root.write("/bin/forks", "#!/bin/sh\necho started\nsleep 30 &\necho $! > \"$1\"\nexit 4\n");
    chmod((root / "/bin/forks").c_str(), 0755);
    out.clear();
    auto start = std::chrono::steady_clock::now();
    // The script gets the real path of a file, where it stores the process id of its sleeping
    // child.
    EXPECT_EQ(device::commandRunner().run({"/bin/forks", root / "/grandchild"}, &out), 4);
    // The sleeper holds the output open for 30 s, so a runner that waited for end of file would
    // miss this limit by far.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(out, "started\n");
    pid_t grandchild = static_cast<pid_t>(std::atoi(root.read("/grandchild").c_str()));
    ASSERT_GT(grandchild, 0);
    // Ends the sleeper, which would otherwise outlive the test.
    kill(grandchild, SIGTERM);

    // Output is kept up to its bound; the child still runs to its end.
    root.write("/bin/flood", "#!/bin/sh\nhead -c 3000000 /dev/zero\nexit 5\n");
    chmod((root / "/bin/flood").c_str(), 0755);
    out.clear();
    // The exit code 5 comes from the line after the flood, so the script got past its 3000000
    // bytes although part of them was dropped.
    EXPECT_EQ(device::commandRunner().run({"/bin/flood"}, &out), 5);
    EXPECT_EQ(out.size(), static_cast<size_t>(DEV_RUN_OUTPUT_MAX));
}

TEST(DevNode, FakeDriverServesReadWriteAndIoctl)
{
    DeviceRoot root;
    std::vector<uint8_t> written;
    // Plays the driver's side: each request comes as an operation, an argument and a payload, and
    // the returned reply decides what the devnode call gives its caller.
    devtest::FakeNodeDriver driver(root / "/dev/fake", [&](uint32_t op, uint32_t arg, const std::vector<uint8_t>& p) {
        if (op == DEVNODE_OP_WRITE) {
            written = p;
            return device::makeNodeReply(static_cast<int32_t>(p.size()));
        }
        if (op == DEVNODE_OP_READ) {
            // For a read the argument is the number of bytes wanted, so a request for 3 gets "rep"
            // out of "reply".
            std::string text = "reply";
            return device::makeNodeReply(static_cast<int32_t>(std::min<size_t>(arg, text.size())), text.data(),
                                         std::min<size_t>(arg, text.size()));
        }
        // For an ioctl the argument is the request code. Adding one to each byte turns 0x01020304
        // into 0x02030405 whatever the byte order, and shows that the data travels both ways.
        if (arg == 0xD201) {
            std::vector<uint8_t> out = p;
            for (auto& b : out)
                b = static_cast<uint8_t>(b + 1);
            return device::makeNodeReply(0, out.data(), out.size());
        }
        // A negative error number in the reply becomes -1 with errno set at the caller.
        return device::makeNodeReply(-ENOTTY);
    });
    int fd = devnode_open("/dev/fake", O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(devnode_write(fd, "abc", 3), 3);
    EXPECT_EQ(written, (std::vector<uint8_t>{'a', 'b', 'c'}));
    char buf[16] = {};
    EXPECT_EQ(devnode_read(fd, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "rep");
    uint32_t word = 0x01020304;
    EXPECT_EQ(devnode_ioctl(fd, 0xD201, &word, sizeof word), 0);
    EXPECT_EQ(word, 0x02030405u);
    EXPECT_EQ(devnode_ioctl(fd, 0x1234, &word, sizeof word), -1);
    EXPECT_EQ(errno, ENOTTY);
    devnode_close(fd);
}

TEST(DevNode, PlainFilesGetRealCallsAndAGoneDriverFails)
{
    DeviceRoot root;
    root.write("/dev/plain", "data");
    int fd = devnode_open("/dev/plain", O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[8] = {};
    // A plain file behaves as with read(): 4 bytes are there, so 4 come back although 8 were asked
    // for.
    EXPECT_EQ(devnode_read(fd, buf, sizeof buf), 4);
    devnode_close(fd);

    int fake;
    {
        devtest::FakeNodeDriver driver(root / "/dev/gone", [](uint32_t, uint32_t, const std::vector<uint8_t>&) {
            return device::makeNodeReply(0);
        });
        // Opened while the driver lives but used after the block has destroyed it, so the
        // descriptor outlasts its other end.
        fake = devnode_open("/dev/gone", O_RDWR);
        ASSERT_GE(fake, 0);
    }
    EXPECT_EQ(devnode_write(fake, "x", 1), -1);
    devnode_close(fake);
    EXPECT_EQ(devnode_open("/dev/none", O_RDONLY), -1);
}

TEST(DevNode, ParserRefusesMalformedRecords)
{
    // A request starts with three 32-bit words, the sequence number, the operation and the
    // argument. These 8 bytes end before the third.
    uint8_t shortRecord[8] = {1, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_FALSE(device::parseNodeRequest(shortRecord, sizeof shortRecord));
    uint32_t badOp[3] = {1, 9, 0};
    EXPECT_FALSE(device::parseNodeRequest(reinterpret_cast<uint8_t*>(badOp), 12));
    // One byte over the limit: a read is refused for the size it asks for, although the record
    // itself is well formed.
    uint32_t hugeRead[3] = {1, DEVNODE_OP_READ, DEVNODE_MAX_PAYLOAD + 1};
    EXPECT_FALSE(device::parseNodeRequest(reinterpret_cast<uint8_t*>(hugeRead), 12));
    // 16 bytes less the 12 of the header leave a payload of 4.
    uint32_t ok[4] = {5, DEVNODE_OP_IOCTL, 0xD101, 7};
    auto r = device::parseNodeRequest(reinterpret_cast<uint8_t*>(ok), 16);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->seq, 5u);
    EXPECT_EQ(r->arg, 0xD101u);
    EXPECT_EQ(r->payload.size(), 4u);
}

TEST(DevNode, AReadHeldOpenGetsItsOwnBytesWhileWritesAreAnswered)
{
    DeviceRoot root;
    // Ten nodes side by side, ten rounds each: a hundred runs.
    constexpr int kNodes = 10;
    std::vector<std::unique_ptr<devtest::FakeNodeDriver>> drivers;
    std::mutex mutex;
    std::condition_variable readArrived;
    // One slot for each node, filled by its driver and emptied by its run; the mutex guards them
    // all.
    std::vector<std::optional<devtest::FakeNodeDriver::Call>> heldRead(kNodes);
    for (int n = 0; n < kNodes; ++n) {
        // A handler needs its own driver to reply, but is made before that driver is in the
        // vector, so it looks the driver up when called. No call can come earlier, since the nodes
        // are opened after this loop.
        auto* self = &drivers;
        drivers.push_back(std::make_unique<devtest::FakeNodeDriver>(
            root / ("/dev/n" + std::to_string(n)), [&, n, self](const devtest::FakeNodeDriver::Call& call) {
                if (call.op == DEVNODE_OP_WRITE) {
                    (*self)[n]->reply(call, device::makeNodeReply(static_cast<int32_t>(call.payload.size())));
                    return;
                }
                std::lock_guard<std::mutex> lock(mutex);
                // The read is stored without a reply, which keeps the caller blocked until the
                // test answers.
                heldRead[n] = call;
                readArrived.notify_all();
            }));
    }
    int good = 0;
    for (int round = 0; round < 10; ++round) {
        std::vector<std::thread> runs;
        std::atomic<int> ok{0};
        for (int n = 0; n < kNodes; ++n) {
            runs.emplace_back([&, n] {
                int fd = devnode_open(("/dev/n" + std::to_string(n)).c_str(), O_RDWR);
                ASSERT_GE(fd, 0);
                char got[16] = {};
                long readResult = 0;
                std::thread reader([&] { readResult = devnode_read(fd, got, sizeof got); });
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    // The predicate also covers a read that arrived before this wait began.
                    readArrived.wait(lock, [&] { return heldRead[n].has_value(); });
                }
                // The driver holds the read; a write on the same descriptor
                // is answered at once.
                EXPECT_EQ(devnode_write(fd, "abc", 3), 3);
                // Leaves time for the write's answer to end the waiting read by mistake, which the
                // check on the bytes would reveal.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                devtest::FakeNodeDriver::Call read;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    read = *heldRead[n];
                    // Emptied so that the next round waits for its own read and does not answer
                    // this one again.
                    heldRead[n].reset();
                }
                EXPECT_EQ(read.arg, sizeof got);
                drivers[n]->reply(read, device::makeNodeReply(10, "0123456789", 10));
                reader.join();
                // The result is a plain variable, so it may be read once the reader has been
                // joined.
                if (readResult == 10 && std::string(got, 10) == "0123456789")
                    ++ok;
                devnode_close(fd);
            });
        }
        for (auto& t : runs)
            t.join();
        good += ok;
    }
    // 10 nodes x 10 rounds. A run counts when its read got exactly the ten bytes sent for it.
    EXPECT_EQ(good, 100);
}

TEST(DevNode, ADriverThatHangsUpFailsEveryCallInProgress)
{
    DeviceRoot root;
    std::atomic<int> calls{0};
    // The handler counts the calls but sends no reply, so the read and the write both stay in
    // progress.
    auto driver = std::make_unique<devtest::FakeNodeDriver>(
        root / "/dev/quiet", [&](const devtest::FakeNodeDriver::Call&) { ++calls; });
    int fd = devnode_open("/dev/quiet", O_RDWR);
    ASSERT_GE(fd, 0);
    long results[2] = {0, 0};
    std::thread reader([&] {
        char buf[4];
        results[0] = devnode_read(fd, buf, sizeof buf);
    });
    std::thread writer([&] { results[1] = devnode_write(fd, "x", 1); });
    // Both calls must have reached the driver before it goes, or the test would not show what
    // happens to calls already waiting.
    ASSERT_TRUE(devtest::waitFor([&] { return calls.load() == 2; }));
    driver.reset();
    reader.join();
    writer.join();
    EXPECT_EQ(results[0], -1);
    EXPECT_EQ(results[1], -1);
    // A call begun after the hang-up fails as well, with EIO.
    EXPECT_EQ(devnode_write(fd, "x", 1), -1);
    EXPECT_EQ(errno, EIO);
    devnode_close(fd);
}

TEST(DeviceActions, UnderARootTheyOnlyRecord)
{
    DeviceRoot root;  // a fresh root: no "/var/log" yet
    // With a device root in place, each action below adds one line to the record instead of
    // touching the machine.
    EXPECT_EQ(dev_reboot(), 0);
    EXPECT_EQ(dev_set_wall_time(1700000000), 0);
    EXPECT_EQ(dev_set_rtc("/dev/rtc0", 1700000001), 0);
    EXPECT_EQ(dev_mtd_erase("/dev/mtd5", 0x20000, 0x20000), 0);
    EXPECT_EQ(dev_set_rt_priority(55), 0);
    EXPECT_EQ(dev_wake_lock("nvm"), 0);
    EXPECT_EQ(dev_wake_unlock("nvm"), 0);
    // The lines stand in the order of the calls, with numbers in decimal: 0x20000 is written as
    // 131072. The folder for the record was created on the way.
    EXPECT_EQ(root.read("/var/log/device-actions"),
              "reboot\nset_time 1700000000\nset_rtc /dev/rtc0 1700000001\nmtd_erase /dev/mtd5 131072 131072\n"
              "rt_priority 55\nwake_lock nvm\nwake_unlock nvm\n");
}

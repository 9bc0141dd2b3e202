// Device root, commands, device nodes and whole-device actions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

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
    setenv("DEVICE_ROOT", (root.path() + "//").c_str(), 1);
    EXPECT_EQ(devroot_path("/etc/config"), root.path() + "/etc/config");
    EXPECT_EQ(devroot_path("relative/x"), "relative/x");
    EXPECT_STREQ(devroot(), root.path().c_str());
    char small[8];
    EXPECT_EQ(devroot_path_buf("/etc/config", small, sizeof small), -1);
    char big[256];
    EXPECT_EQ(devroot_path_buf("/dev/kmsg", big, sizeof big), static_cast<int>(root.path().size() + 9));
    EXPECT_EQ(devroot_path_buf("dev/kmsg", big, sizeof big), -1);
}

TEST(DevRootDeathTest, RequiredRootMissingAborts)
{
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
    int rc = device::commandRunner().run({"/bin/tool", "a b", "x;rm -rf /", "$HOME"}, &out);
    EXPECT_EQ(rc, 3);
    EXPECT_EQ(out, "<a b><x;rm -rf /><$HOME>");

    out.clear();
    EXPECT_EQ(device::commandRunner().run({"printf", "%s", "path"}, &out), 0);
    EXPECT_EQ(out, "path");
    EXPECT_EQ(device::commandRunner().runShell("exit 7", nullptr), 7);
    EXPECT_EQ(device::commandRunner().runShell("kill -TERM $$", nullptr), 128 + SIGTERM);
    EXPECT_EQ(device::commandRunner().run({"/bin/not-there"}, nullptr), -1);
    const char* argv[] = {"true", nullptr};
    EXPECT_EQ(dev_run(argv), 0);
}

TEST(DevNode, FakeDriverServesReadWriteAndIoctl)
{
    DeviceRoot root;
    std::vector<uint8_t> written;
    devtest::FakeNodeDriver driver(root / "/dev/fake", [&](uint32_t op, uint32_t arg, const std::vector<uint8_t>& p) {
        if (op == DEVNODE_OP_WRITE) {
            written = p;
            return device::makeNodeReply(static_cast<int32_t>(p.size()));
        }
        if (op == DEVNODE_OP_READ) {
            std::string text = "reply";
            return device::makeNodeReply(static_cast<int32_t>(std::min<size_t>(arg, text.size())), text.data(),
                                         std::min<size_t>(arg, text.size()));
        }
        if (arg == 0xD201) {
            std::vector<uint8_t> out = p;
            for (auto& b : out)
                b = static_cast<uint8_t>(b + 1);
            return device::makeNodeReply(0, out.data(), out.size());
        }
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
    EXPECT_EQ(devnode_read(fd, buf, sizeof buf), 4);
    devnode_close(fd);

    int fake;
    {
        devtest::FakeNodeDriver driver(root / "/dev/gone", [](uint32_t, uint32_t, const std::vector<uint8_t>&) {
            return device::makeNodeReply(0);
        });
        fake = devnode_open("/dev/gone", O_RDWR);
        ASSERT_GE(fake, 0);
    }
    EXPECT_EQ(devnode_write(fake, "x", 1), -1);
    devnode_close(fake);
    EXPECT_EQ(devnode_open("/dev/none", O_RDONLY), -1);
}

TEST(DevNode, ParserRefusesMalformedRecords)
{
    uint8_t shortRecord[4] = {1, 0, 0, 0};
    EXPECT_FALSE(device::parseNodeRequest(shortRecord, sizeof shortRecord));
    uint32_t badOp[2] = {9, 0};
    EXPECT_FALSE(device::parseNodeRequest(reinterpret_cast<uint8_t*>(badOp), 8));
    uint32_t hugeRead[2] = {DEVNODE_OP_READ, DEVNODE_MAX_PAYLOAD + 1};
    EXPECT_FALSE(device::parseNodeRequest(reinterpret_cast<uint8_t*>(hugeRead), 8));
    uint32_t ok[3] = {DEVNODE_OP_IOCTL, 0xD101, 7};
    auto r = device::parseNodeRequest(reinterpret_cast<uint8_t*>(ok), 12);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->arg, 0xD101u);
    EXPECT_EQ(r->payload.size(), 4u);
}

TEST(DeviceActions, UnderARootTheyOnlyRecord)
{
    DeviceRoot root;
    root.write("/var/log/.keep", "");
    EXPECT_EQ(dev_reboot(), 0);
    EXPECT_EQ(dev_set_wall_time(1700000000), 0);
    EXPECT_EQ(dev_set_rtc("/dev/rtc0", 1700000001), 0);
    EXPECT_EQ(dev_mtd_erase("/dev/mtd5", 0x20000, 0x20000), 0);
    EXPECT_EQ(dev_set_rt_priority(55), 0);
    EXPECT_EQ(dev_wake_lock("nvm"), 0);
    EXPECT_EQ(dev_wake_unlock("nvm"), 0);
    EXPECT_EQ(root.read("/var/log/device-actions"),
              "reboot\nset_time 1700000000\nset_rtc /dev/rtc0 1700000001\nmtd_erase /dev/mtd5 131072 131072\n"
              "rt_priority 55\nwake_lock nvm\nwake_unlock nvm\n");
}

/*
 * Runs the hotplug source on the test machine's real netlink socket, so genuine kernel events may
 * arrive during a test and must not make it fail. The receive checks therefore accept silence as
 * well as data, and count only an error, or bytes known to be forged, as wrong.
 */
#include "download/linux/netlink_hotplug.h"

#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace netlink_hotplug_test {

TEST(NetlinkHotplug, OpensOnThisMachineAndWaitsWithATimeOut)
{
    NetlinkHotplugSource source;
    ASSERT_TRUE(source.Open());
    EXPECT_NE(source.PortId(), 0u) << "the kernel assigned a port id";
    uint8_t buffer[4096];
    // Nothing, or a real kernel event: never a failure, never a hang.
    EXPECT_GE(source.Receive(buffer, sizeof(buffer), 20), 0);
    source.Close();
    EXPECT_EQ(source.Receive(buffer, sizeof(buffer), 20), -1);
}

TEST(NetlinkHotplug, DropsMessagesThatDoNotComeFromTheKernel)
{
    NetlinkHotplugSource source;
    ASSERT_TRUE(source.Open());
    // Another process's socket sends a forged arrival straight to our port.
    const int forger = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    ASSERT_GE(forger, 0);
    // The port id stays zero, which makes bind let the kernel pick a free one, so the forger
    // cannot collide with the source's port.
    sockaddr_nl self{};
    self.nl_family = AF_NETLINK;
    ASSERT_EQ(bind(forger, reinterpret_cast<sockaddr*>(&self), sizeof(self)), 0);
    // The explicit length carries the string past its embedded NULs; without it the text would end
    // after add@/x.
    const std::string forged = std::string("add@/x\0DEVNAME=bus/usb/001/002\0PRODUCT=1a2b/3c4d/100\0", 52);
    sockaddr_nl target{};
    target.nl_family = AF_NETLINK;
    target.nl_pid = source.PortId();
    const ssize_t sent = sendto(forger, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&target),
                                sizeof(target));
    ASSERT_EQ(sent, static_cast<ssize_t>(forged.size())) << std::strerror(errno);
    uint8_t buffer[4096];
    // Real events may come in between, so each read is compared with the forged bytes rather than
    // expected to be empty.
    for (int i = 0; i < 20; ++i) {
        const int n = source.Receive(buffer, sizeof(buffer), 20);
        ASSERT_GE(n, 0);
        if (n > 0) {
            EXPECT_NE(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(n)), forged)
                << "a forged message was passed on";
        }
    }
    close(forger);
}

TEST(NetlinkHotplug, DumpUeventsReturnsWithinItsWait)
{
    EXPECT_EQ(DumpUevents(), 0);
}

}  // namespace netlink_hotplug_test

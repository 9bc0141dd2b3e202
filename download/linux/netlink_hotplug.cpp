/*
 * Opens a netlink socket for the kernel's device events and hands them out one datagram at a time.
 * OpenUeventSocket does the set-up both for NetlinkHotplugSource, by way of init_hotplug_sock, and
 * for DumpUevents. In Receive, 0 covers a timeout as well as a dropped message, so the caller can
 * simply ask again, while -1 is a failure with errno set.
 */
#include "download/linux/netlink_hotplug.h"

#include "imagetools/base/log.h"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kReceiveBufferSize = 0x40000;

int OpenUeventSocket(int receiveBuffer)
{
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) {
        std::fprintf(stderr, "socket:%s\n", std::strerror(errno));
        return -1;
    }
    // A refused buffer size is reported but not fatal; the socket goes on with the size it has.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer)) < 0)
        std::fprintf(stderr, "setsockopt:%s\n", std::strerror(errno));
    // Makes the kernel attach the sender's credentials to each datagram, which Receive reads back
    // as SCM_CREDENTIALS.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_pid = 0;  // let the kernel choose a port id no one else holds
    address.nl_groups = 1;
    const int result = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    if (result < 0) {
        // Kept because printing may change errno before its second use.
        const int error = errno;
        PrintLog("bind return %d... , errno  %d\n", result, error);
        PrintLog("strerror: %s\n", std::strerror(error));
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int init_hotplug_sock()
{
    PrintLog("init_hotplug_sock\n");
    std::fflush(stdout);
    const int fd = OpenUeventSocket(kReceiveBufferSize);
    std::fflush(stdout);
    return fd;
}

NetlinkHotplugSource::~NetlinkHotplugSource()
{
    Close();
}

bool NetlinkHotplugSource::Open()
{
    // Opening twice must not leak the earlier descriptor.
    Close();
    m_fd = init_hotplug_sock();
    return m_fd >= 0;
}

void NetlinkHotplugSource::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    // -1 marks the source as closed, so closing again, as the destructor may, does nothing.
    m_fd = -1;
}

unsigned NetlinkHotplugSource::PortId() const
{
    if (m_fd < 0)
        return 0;
    sockaddr_nl address{};
    socklen_t length = sizeof(address);
    if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) < 0)
        return 0;
    return address.nl_pid;
}

int NetlinkHotplugSource::Receive(uint8_t* buffer, size_t capacity, unsigned timeoutMs)
{
    if (m_fd < 0 || capacity == 0) {
        errno = EBADF;
        return -1;
    }
    pollfd waiter{m_fd, POLLIN, 0};
    const int ready = poll(&waiter, 1, static_cast<int>(timeoutMs));
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    if (ready == 0)
        return 0;

    sockaddr_nl sender{};
    iovec io{buffer, capacity};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof(sender);
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    // MSG_DONTWAIT keeps the call within its timeout: if the datagram that poll announced is gone,
    // this gives EAGAIN, turned into 0, and does not block.
    const ssize_t n = recvmsg(m_fd, &message, MSG_DONTWAIT);
    if (n < 0)
        return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
    // A message cut to the capacity has lost its end, so it is dropped whole.
    if (message.msg_flags & MSG_TRUNC)
        return 0;

    // Only the kernel (port 0, sent with root credentials) may announce
    // devices; anything else is dropped as if nothing had come.
    bool fromKernel = sender.nl_pid == 0;
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (header && header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS) {
        ucred credentials;
        std::memcpy(&credentials, CMSG_DATA(header), sizeof(credentials));
        fromKernel = fromKernel && credentials.uid == 0;
    }
    return fromKernel ? static_cast<int>(n) : 0;
}

int DumpUevents()
{
    const int fd = OpenUeventSocket(2048);
    if (fd < 0)
        return 0;
    pollfd waiter{fd, POLLIN, 0};
    if (poll(&waiter, 1, 100) > 0) {
        // One byte more than recv may fill keeps the text terminated even after a full 2048 bytes.
        char buffer[2049] = {};
        const ssize_t n = recv(fd, buffer, 2048, MSG_DONTWAIT);
        // A uevent is a run of zero-terminated strings, of which only the first would print
        // otherwise. A failed recv gives -1 and skips both the loop and the print.
        for (ssize_t i = 0; i < n; ++i)
            if (buffer[i] == '\0')
                buffer[i] = '\n';
        if (n > 0)
            PrintLog("%s\n", buffer);
    }
    close(fd);
    return 0;
}

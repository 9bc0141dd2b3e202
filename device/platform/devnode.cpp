#include "device/platform/devnode.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "device/platform/devroot.h"

namespace {

std::mutex g_mutex;
std::set<int> g_fakeNodes;

bool isFake(int fd)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_fakeNodes.count(fd) != 0;
}

int connectFake(const std::string& path)
{
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_fakeNodes.insert(fd);
    return fd;
}

// One request out, one reply back. Returns the driver's result; the reply
// payload goes to `out` (at most outSize bytes).
long exchange(int fd, uint32_t op, uint32_t arg, const void* payload, size_t size, void* out, size_t outSize,
              size_t* got)
{
    if (size > DEVNODE_MAX_PAYLOAD) {
        errno = EINVAL;
        return -1;
    }
    std::vector<uint8_t> request(8 + size);
    std::memcpy(request.data(), &op, 4);
    std::memcpy(request.data() + 4, &arg, 4);
    if (size)
        std::memcpy(request.data() + 8, payload, size);
    ssize_t sent;
    do {
        sent = send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(request.size())) {
        if (sent >= 0)
            errno = EIO;
        return -1;
    }
    std::vector<uint8_t> reply(4 + DEVNODE_MAX_PAYLOAD);
    ssize_t n;
    do {
        n = recv(fd, reply.data(), reply.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 4) {
        // The driver went away or sent nothing usable.
        if (n >= 0)
            errno = EIO;
        return -1;
    }
    int32_t result;
    std::memcpy(&result, reply.data(), 4);
    size_t payloadSize = static_cast<size_t>(n) - 4;
    size_t copy = payloadSize < outSize ? payloadSize : outSize;
    if (copy && out)
        std::memcpy(out, reply.data() + 4, copy);
    if (got)
        *got = copy;
    if (result < 0) {
        errno = -result;
        return -1;
    }
    return result;
}

}  // namespace

extern "C" int devnode_open(const char* path, int flags)
{
    if (!path || path[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    std::string full = devroot_path(path);
    struct stat st{};
    if (stat(full.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        return connectFake(full);
    return open(full.c_str(), flags | O_CLOEXEC);
}

extern "C" long devnode_read(int fd, void* buf, size_t count)
{
    if (!isFake(fd))
        return read(fd, buf, count);
    if (count > DEVNODE_MAX_PAYLOAD)
        count = DEVNODE_MAX_PAYLOAD;
    size_t got = 0;
    long rc = exchange(fd, DEVNODE_OP_READ, static_cast<uint32_t>(count), nullptr, 0, buf, count, &got);
    // A driver can claim more than it sent: only what arrived counts.
    return rc < 0 ? rc : static_cast<long>(got);
}

extern "C" long devnode_write(int fd, const void* buf, size_t count)
{
    if (!isFake(fd))
        return write(fd, buf, count);
    long rc = exchange(fd, DEVNODE_OP_WRITE, static_cast<uint32_t>(count), buf, count, nullptr, 0, nullptr);
    if (rc > static_cast<long>(count))
        rc = static_cast<long>(count);
    return rc;
}

extern "C" int devnode_ioctl(int fd, unsigned long request, void* arg, size_t size)
{
    if (!isFake(fd))
        return ioctl(fd, request, arg);
    return static_cast<int>(
        exchange(fd, DEVNODE_OP_IOCTL, static_cast<uint32_t>(request), arg, arg ? size : 0, arg, size, nullptr));
}

extern "C" int devnode_close(int fd)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_fakeNodes.erase(fd);
    }
    return close(fd);
}

namespace device {

std::optional<NodeRequest> parseNodeRequest(const uint8_t* data, size_t size)
{
    if (!data || size < 8 || size > 8 + DEVNODE_MAX_PAYLOAD)
        return std::nullopt;
    NodeRequest r;
    std::memcpy(&r.op, data, 4);
    std::memcpy(&r.arg, data + 4, 4);
    if (r.op < DEVNODE_OP_READ || r.op > DEVNODE_OP_IOCTL)
        return std::nullopt;
    r.payload.assign(data + 8, data + size);
    if (r.op == DEVNODE_OP_READ && (!r.payload.empty() || r.arg > DEVNODE_MAX_PAYLOAD))
        return std::nullopt;
    return r;
}

std::vector<uint8_t> makeNodeReply(int32_t result, const void* payload, size_t size)
{
    std::vector<uint8_t> out(4 + size);
    std::memcpy(out.data(), &result, 4);
    if (size)
        std::memcpy(out.data() + 4, payload, size);
    return out;
}

}  // namespace device

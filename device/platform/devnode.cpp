/*
 * Gives callers read, write and ioctl on a device node, whether a real node or a fake driver's
 * socket stands behind it. devnode_open registers a Connection for a descriptor that leads to a
 * socket; the other calls look it up and fall back to the plain system call when there is none.
 * For a fake node, exchange() sends one record and awaitReply() returns the matching answer, with
 * the calling threads taking turns at reading the socket. The functions at the end are the
 * driver's half of the same format. Descriptors from devnode_open must be closed with
 * devnode_close, or the map keeps a stale entry.
 */
#include "device/platform/devnode.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <poll.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "device/platform/clock.h"
#include "device/platform/devroot.h"

namespace {

constexpr size_t kRequestHeader = 12;
constexpr size_t kReplyHeader = 8;

// One connection to a fake driver, shared by every thread that uses the
// descriptor. One caller at a time reads the socket and hands each reply
// to the caller whose request number it carries.
struct Connection {
    // Guards the fields below. It is released during send and receive, so a caller blocked on the
    // driver does not stop others from starting requests.
    std::mutex mutex;
    std::condition_variable changed;
    uint32_t nextSeq = 0;
    // Numbers of requests still in progress; a reply is stored only if its number is in here.
    std::set<uint32_t> waiting;
    std::map<uint32_t, std::vector<uint8_t>> replies;
    bool reading = false;
    // Never cleared: once set, new requests on this connection fail with EIO until the node is
    // opened again.
    bool broken = false;
};

std::mutex g_mutex;
std::map<int, std::shared_ptr<Connection>> g_fakeNodes;

// The caller gets its own share of the Connection, so it stays valid even if another thread closes
// the descriptor during a call.
std::shared_ptr<Connection> connectionOf(int fd)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_fakeNodes.find(fd);
    return it == g_fakeNodes.end() ? nullptr : it->second;
}

int connectFake(const std::string& path)
{
    sockaddr_un addr{};
    // A path as long as sun_path is refused too, because the copy below includes the terminating
    // zero.
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Sequenced packets keep record boundaries, so one recv yields one whole record and no length
    // field is needed.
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
    g_fakeNodes[fd] = std::make_shared<Connection>();
    return fd;
}

// One record from the driver, waiting through the device clock; its length,
// or -1 when the driver went away.
ssize_t receiveRecord(int fd, std::vector<uint8_t>& record)
{
    device::DescriptorWait wait;
    for (;;) {
        // Tries without blocking first, and only an empty socket leads to the wait, which then
        // goes through the device clock and not through a blocking recv.
        ssize_t n = recv(fd, record.data(), record.size(), MSG_DONTWAIT);
        if (n > 0)
            return n;
        if (n == 0)
            return -1;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        pollfd p{fd, POLLIN, 0};
        if (wait.poll(&p, 1) < 0)
            return -1;
    }
}

// Waits for the reply to request `seq`, reading for the others meanwhile.
bool awaitReply(int fd, Connection& c, uint32_t seq, std::vector<uint8_t>& reply)
{
    // Expects seq to be in c.waiting already, and takes it out on both ways of returning.
    std::unique_lock<std::mutex> lock(c.mutex);
    for (;;) {
        // Looked up before the broken flag, so a reply that arrived before the driver hung up is
        // still delivered.
        auto mine = c.replies.find(seq);
        if (mine != c.replies.end()) {
            reply = std::move(mine->second);
            c.replies.erase(mine);
            c.waiting.erase(seq);
            return true;
        }
        if (c.broken) {
            c.waiting.erase(seq);
            return false;
        }
        if (c.reading) {
            // Waking on !c.reading matters: the reader leaves once it has its own reply, and one
            // of the sleepers must then take over the socket.
            device::clock().waitUntil(lock, c.changed, device::kNoDeadline,
                                      [&] { return c.replies.count(seq) || c.broken || !c.reading; });
            continue;
        }
        c.reading = true;
        lock.unlock();
        std::vector<uint8_t> record(kReplyHeader + DEVNODE_MAX_PAYLOAD);
        ssize_t n = receiveRecord(fd, record);
        lock.lock();
        c.reading = false;
        if (n < static_cast<ssize_t>(kReplyHeader)) {
            // The driver went away or sent nothing usable: no reply will come.
            c.broken = true;
        } else {
            uint32_t got;
            std::memcpy(&got, record.data(), 4);
            record.resize(static_cast<size_t>(n));
            // A record with an unknown number is dropped here, which keeps the map from filling
            // with replies that would never be collected.
            if (c.waiting.count(got))
                c.replies[got] = std::move(record);
        }
        c.changed.notify_all();
    }
}

// One request out, its reply back. Returns the driver's result; the reply
// payload goes to `out` (at most outSize bytes).
long exchange(int fd, Connection& c, uint32_t op, uint32_t arg, const void* payload, size_t size, void* out,
              size_t outSize, size_t* got)
{
    if (size > DEVNODE_MAX_PAYLOAD) {
        errno = EINVAL;
        return -1;
    }
    uint32_t seq;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (c.broken) {
            errno = EIO;
            return -1;
        }
        // After 4294967295 the counter wraps to 0, which is skipped, as is any number a
        // long-running request still holds.
        do {
            seq = ++c.nextSeq;
        } while (seq == 0 || c.waiting.count(seq));
        // Registered before sending: another thread may read the reply before this one reaches
        // awaitReply, and would drop it if the number were unknown.
        c.waiting.insert(seq);
    }
    std::vector<uint8_t> request(kRequestHeader + size);
    std::memcpy(request.data(), &seq, 4);
    std::memcpy(request.data() + 4, &op, 4);
    std::memcpy(request.data() + 8, &arg, 4);
    if (size)
        std::memcpy(request.data() + kRequestHeader, payload, size);
    ssize_t sent;
    do {
        // MSG_NOSIGNAL turns a vanished driver into an error return instead of a SIGPIPE that
        // could end the process.
        sent = send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    std::vector<uint8_t> reply;
    if (sent != static_cast<ssize_t>(request.size())) {
        std::lock_guard<std::mutex> lock(c.mutex);
        c.waiting.erase(seq);
        errno = EIO;
        return -1;
    }
    if (!awaitReply(fd, c, seq, reply)) {
        errno = EIO;
        return -1;
    }
    int32_t result;
    std::memcpy(&result, reply.data() + 4, 4);
    // Cannot underflow, since awaitReply rejects records shorter than the header. A 20-byte reply
    // holds 12 payload bytes; with outSize 8, 8 are copied and *got is 8.
    size_t payloadSize = reply.size() - kReplyHeader;
    size_t copy = payloadSize < outSize ? payloadSize : outSize;
    if (copy && out)
        std::memcpy(out, reply.data() + kReplyHeader, copy);
    if (got)
        *got = copy;
    if (result < 0) {
        // The driver sends a negated errno: a result of -5 becomes errno 5 and a return of -1.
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
    // Only a socket leads to the fake driver, and flags play no part there. If stat fails, open
    // below runs anyway and sets errno.
    if (stat(full.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        return connectFake(full);
    return open(full.c_str(), flags | O_CLOEXEC);
}

extern "C" long devnode_read(int fd, void* buf, size_t count)
{
    auto c = connectionOf(fd);
    if (!c)
        return read(fd, buf, count);
    // A larger read is shortened, not refused, as read(2) may return less than asked: 100000
    // becomes 65536. A write above the limit fails with EINVAL in exchange().
    if (count > DEVNODE_MAX_PAYLOAD)
        count = DEVNODE_MAX_PAYLOAD;
    size_t got = 0;
    long rc = exchange(fd, *c, DEVNODE_OP_READ, static_cast<uint32_t>(count), nullptr, 0, buf, count, &got);
    // A driver can claim more than it sent: only what arrived counts.
    return rc < 0 ? rc : static_cast<long>(got);
}

extern "C" long devnode_write(int fd, const void* buf, size_t count)
{
    auto c = connectionOf(fd);
    if (!c)
        return write(fd, buf, count);
    long rc = exchange(fd, *c, DEVNODE_OP_WRITE, static_cast<uint32_t>(count), buf, count, nullptr, 0, nullptr);
    if (rc > static_cast<long>(count))
        rc = static_cast<long>(count);
    return rc;
}

extern "C" int devnode_ioctl(int fd, unsigned long request, void* arg, size_t size)
{
    auto c = connectionOf(fd);
    if (!c)
        return ioctl(fd, request, arg);
    // The same buffer serves both ways: exchange() copies the argument into the request before the
    // reply overwrites it.
    return static_cast<int>(exchange(fd, *c, DEVNODE_OP_IOCTL, static_cast<uint32_t>(request), arg, arg ? size : 0,
                                     arg, size, nullptr));
}

extern "C" int devnode_close(int fd)
{
    {
        // The entry goes before the descriptor is closed. Afterwards another thread could be given
        // the same number, and the erase would remove its new connection.
        std::lock_guard<std::mutex> lock(g_mutex);
        g_fakeNodes.erase(fd);
    }
    return close(fd);
}

namespace device {

std::optional<NodeRequest> parseNodeRequest(const uint8_t* data, size_t size)
{
    if (!data || size < kRequestHeader || size > kRequestHeader + DEVNODE_MAX_PAYLOAD)
        return std::nullopt;
    NodeRequest r;
    std::memcpy(&r.seq, data, 4);
    std::memcpy(&r.op, data + 4, 4);
    std::memcpy(&r.arg, data + 8, 4);
    if (r.op < DEVNODE_OP_READ || r.op > DEVNODE_OP_IOCTL)
        return std::nullopt;
    r.payload.assign(data + kRequestHeader, data + size);
    // A read carries no bytes of its own, and may not ask for more than one reply record can hold.
    if (r.op == DEVNODE_OP_READ && (!r.payload.empty() || r.arg > DEVNODE_MAX_PAYLOAD))
        return std::nullopt;
    return r;
}

// Leaves out the request number, which nodeReplyRecord puts in front: a 5-byte payload makes a
// 9-byte body and a 13-byte record, matching kReplyHeader plus payload.
std::vector<uint8_t> makeNodeReply(int32_t result, const void* payload, size_t size)
{
    std::vector<uint8_t> out(4 + size);
    std::memcpy(out.data(), &result, 4);
    if (size)
        std::memcpy(out.data() + 4, payload, size);
    return out;
}

std::vector<uint8_t> nodeReplyRecord(uint32_t seq, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> out(4 + body.size());
    std::memcpy(out.data(), &seq, 4);
    if (!body.empty())
        std::memcpy(out.data() + 4, body.data(), body.size());
    return out;
}

}  // namespace device

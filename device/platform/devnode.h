#pragma once
/* Device nodes ("/dev/msocket", "/dev/geu", "/dev/embms", ...). A node is
 * opened by its device path (looked up under the device root). When a Unix
 * socket sits at that path, a fake driver listens there and every read,
 * write and ioctl becomes one record on a sequenced-packet connection:
 *
 *   request: u32 seq, u32 op (1 read, 2 write, 3 ioctl), u32 arg, payload
 *            (read: arg = bytes wanted, no payload; write: the bytes;
 *             ioctl: arg = request number, payload = the argument bytes)
 *   reply:   u32 seq (the request's), i32 result (negative = -errno),
 *            payload (read: the bytes; ioctl: the argument bytes as the
 *            driver left them)
 *
 * Several threads may use one descriptor at once, as with a real driver: a
 * read may wait for data while another thread writes. Each call gets its
 * own request number and takes only the reply that carries it, in whatever
 * order the driver answers; a reply nobody waits for is dropped. A call
 * waits through the device clock (idle in virtual time). A driver that
 * hangs up fails every call in progress (EIO).
 *
 * Words are in host order: both ends live on the same machine. Anything
 * else at the path gets the real system calls. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { DEVNODE_OP_READ = 1, DEVNODE_OP_WRITE = 2, DEVNODE_OP_IOCTL = 3 };
/* The largest payload one record carries. */
#define DEVNODE_MAX_PAYLOAD 65536

int devnode_open(const char *path, int flags);
/* Results as read(2), write(2), ioctl(2): -1 with errno on failure. */
long devnode_read(int fd, void *buf, size_t count);
long devnode_write(int fd, const void *buf, size_t count);
/* `size` is the size of the ioctl's argument; a real node is given `arg`. */
int devnode_ioctl(int fd, unsigned long request, void *arg, size_t size);
int devnode_close(int fd);

#ifdef __cplusplus
}

#include <optional>
#include <vector>

namespace device {

// The fake driver's side of the record protocol.
struct NodeRequest {
    uint32_t seq = 0;
    uint32_t op = 0;
    uint32_t arg = 0;
    std::vector<uint8_t> payload;
};
// Null for a record too short or with an unknown op.
std::optional<NodeRequest> parseNodeRequest(const uint8_t* data, size_t size);
// A reply's body (result and payload)...
std::vector<uint8_t> makeNodeReply(int32_t result, const void* payload = nullptr, size_t size = 0);
// ...and the record that carries it back for request `seq`.
std::vector<uint8_t> nodeReplyRecord(uint32_t seq, const std::vector<uint8_t>& body);

}  // namespace device
#endif

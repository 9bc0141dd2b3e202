/*
 * Packs messages into length-prefixed frames and recovers them from a byte stream. A sender joins
 * encodeFrame and sendAll; a receiver calls readFrom when the socket has data, then next until it
 * returns nothing, and parseFields on each frame. FrameReader keeps unparsed bytes between calls
 * from m_start on, and once m_broken is set neither readFrom nor next does any more work.
 */
#include "device/platform/bus_wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <poll.h>

namespace device::bus {

// The length at offset 0 counts the header too; type is at 4, seq at 8 and peer at 12, in host
// order, and the bytes between stay zero. Only the root's children are sent, not its own header,
// which is why the receiver checks a run of attributes. Null attrs gives a bare header.
std::vector<uint8_t> encodeFrame(uint8_t type, uint32_t seq, uint32_t peer, const blob_buf* attrs)
{
    size_t payload = attrs && attrs->head ? blob_len(attrs->head) : 0;
    std::vector<uint8_t> out(kHeaderSize + payload);
    uint32_t len = static_cast<uint32_t>(out.size());
    std::memcpy(out.data(), &len, 4);
    out[4] = type;
    std::memcpy(out.data() + 8, &seq, 4);
    std::memcpy(out.data() + 12, &peer, 4);
    if (payload)
        std::memcpy(out.data() + kHeaderSize, blob_data(attrs->head), payload);
    return out;
}

void FrameReader::append(const uint8_t* data, size_t size)
{
    m_buffer.insert(m_buffer.end(), data, data + size);
}

// True means the connection is still open, even if no byte came; false means it was closed or
// failed.
bool FrameReader::readFrom(int fd)
{
    if (m_broken)
        return false;
    if (m_start > 0 && m_start == m_buffer.size()) {
        m_buffer.clear();
        m_start = 0;
    }
    char chunk[65536];
    for (;;) {
        ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            append(reinterpret_cast<const uint8_t*>(chunk), static_cast<size_t>(n));
            // Never hold more than one frame's worth beyond what is parsed.
            if (m_buffer.size() - m_start > 2 * kMaxFrame)
                break;
            continue;
        }
        if (n == 0) {
            m_broken = true;
            return false;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return true;
        m_broken = true;
        return false;
    }
    return true;
}

// An empty result means either that more bytes are needed or that the stream is broken; m_broken
// tells them apart.
std::optional<Frame> FrameReader::next()
{
    if (m_broken)
        return std::nullopt;
    size_t avail = m_buffer.size() - m_start;
    if (avail < kHeaderSize)
        return std::nullopt;
    const uint8_t* p = m_buffer.data() + m_start;
    uint32_t len;
    std::memcpy(&len, p, 4);
    // Checked as soon as the header is there, before waiting for the rest, so a bad length never
    // makes the reader collect bytes for it. Lengths must be multiples of 4: 18 more than a
    // multiple of 4 would fail.
    if (len < kHeaderSize || len > kMaxFrame || (len & 3) || p[4] == 0 || p[4] >= kFrameTypeLast) {
        m_broken = true;
        return std::nullopt;
    }
    if (avail < len)
        return std::nullopt;
    Frame f;
    f.type = p[4];
    std::memcpy(&f.seq, p + 8, 4);
    std::memcpy(&f.peer, p + 12, 4);
    // The payload is copied, so the frame stays valid when the buffer is cleared or shifted below.
    f.payload.assign(p + kHeaderSize, p + len);
    m_start += len;
    if (m_start == m_buffer.size()) {
        m_buffer.clear();
        // Consumed bytes are skipped by offset and erased only once they exceed kMaxFrame, which
        // avoids moving the remainder for every small frame.
        m_start = 0;
    } else if (m_start > kMaxFrame) {
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<long>(m_start));
        m_start = 0;
    }
    if (!blob_check_attrs(f.payload.data(), f.payload.size())) {
        m_broken = true;
        return std::nullopt;
    }
    return f;
}

// After false, part of the bytes may already be sent, so the peer could no longer find the next
// frame's start.
bool sendAll(int fd, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // With MSG_NOSIGNAL a closed peer gives an error here instead of a SIGPIPE that would end
        // the process.
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            // A peer that takes nothing for a long time is as good as gone.
            if (poll(&p, 1, 5000) <= 0)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

Fields parseFields(const Frame& frame)
{
    // The order must match policy, because tb[i] answers policy[i]; N, kept last, sizes both
    // arrays.
    enum { OBJID, OBJPATH, OBJTYPE, METHOD, DATA, STATUS, SIGNATURE, PATTERN, ID, SUBSCRIBER, N };
    static const blobmsg_policy policy[N] = {
        {"objid", BLOBMSG_TYPE_INT32},  {"objpath", BLOBMSG_TYPE_STRING},  {"objtype", BLOBMSG_TYPE_STRING},
        {"method", BLOBMSG_TYPE_STRING}, {"data", BLOBMSG_TYPE_TABLE},      {"status", BLOBMSG_TYPE_INT32},
        {"signature", BLOBMSG_TYPE_TABLE}, {"pattern", BLOBMSG_TYPE_STRING}, {"id", BLOBMSG_TYPE_STRING},
        {"subscriber", BLOBMSG_TYPE_INT32},
    };
    blob_attr* tb[N];
    blobmsg_parse(policy, N, tb, frame.data(), frame.size());
    Fields f;
    // These point into the frame's payload, so the frame must outlive them. A field that is absent
    // or of the wrong type is null.
    f.objid = tb[OBJID];
    f.objpath = tb[OBJPATH];
    f.objtype = tb[OBJTYPE];
    f.method = tb[METHOD];
    f.data = tb[DATA];
    f.status = tb[STATUS];
    f.signature = tb[SIGNATURE];
    f.pattern = tb[PATTERN];
    f.id = tb[ID];
    f.subscriber = tb[SUBSCRIBER];
    return f;
}

bool eventMatches(const std::string& pattern, const std::string& name)
{
    // Only a final '*' is a wildcard: "ubus.object.*" compares the first 12 characters and accepts
    // "ubus.object.add", while "*" compares none and accepts any name.
    if (!pattern.empty() && pattern.back() == '*')
        return name.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return pattern == name;
}

}  // namespace device::bus

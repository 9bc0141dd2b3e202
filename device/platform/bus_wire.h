#pragma once
// The bus's frames on its Unix stream socket (our own format):
//   u32 len   whole frame, header included (16 .. kMaxFrame)
//   u8  type  FrameType
//   u8  pad[3]
//   u32 seq   request number of the sender; replies carry the request's
//   u32 peer  client or object id, by type
// then the payload: blob attributes (see blob.h), checked before use.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/platform/blob.h"

namespace device::bus {

constexpr size_t kHeaderSize = 16;
constexpr size_t kMaxFrame = 1024 * 1024;

enum FrameType : uint8_t {
    kHello = 1,          // broker -> client: peer = the client's id
    kStatus = 2,         // reply end: "status"
    kData = 3,           // reply data: "data" table (or lookup entries)
    kLookup = 4,         // "objpath" (absent: every object)
    kAddObject = 5,      // "objpath" (absent: a subscriber), "objtype", "signature"
    kRemoveObject = 6,   // "objid"
    kInvoke = 7,         // "objid", "method", "data"; seq 0: no reply wanted
    kSubscribe = 8,      // "objid" (target), "subscriber"
    kUnsubscribe = 9,    // "objid", "subscriber"
    kNotify = 10,        // "objid", "method", "data"
    kRegisterEvent = 11, // "pattern"
    kSendEvent = 12,     // "id", "data"
    kEvent = 13,         // broker -> client: "id", "data"
    kFrameTypeLast = 14,
};

struct Frame {
    uint8_t type = 0;
    uint32_t seq = 0;
    uint32_t peer = 0;
    std::vector<uint8_t> payload;  // 4-byte aligned in memory via the vector
    const void* data() const { return payload.data(); }
    size_t size() const { return payload.size(); }
};

std::vector<uint8_t> encodeFrame(uint8_t type, uint32_t seq, uint32_t peer, const blob_buf* attrs);

// Collects bytes from a stream and hands out whole, checked frames.
class FrameReader {
public:
    // Reads what the descriptor has (non-blocking). False when the peer
    // closed or the stream broke a rule (the connection must go).
    bool readFrom(int fd);
    // Takes bytes that arrived by other means.
    void append(const uint8_t* data, size_t size);
    std::optional<Frame> next();
    bool broken() const { return m_broken; }

private:
    std::vector<uint8_t> m_buffer;
    size_t m_start = 0;
    bool m_broken = false;
};

// Sends the whole buffer on a blocking or non-blocking socket; false on error.
bool sendAll(int fd, const std::vector<uint8_t>& bytes);

// Attribute access for frame payloads.
struct Fields {
    const blob_attr* objid = nullptr;
    const blob_attr* objpath = nullptr;
    const blob_attr* objtype = nullptr;
    const blob_attr* method = nullptr;
    const blob_attr* data = nullptr;
    const blob_attr* status = nullptr;
    const blob_attr* signature = nullptr;
    const blob_attr* pattern = nullptr;
    const blob_attr* id = nullptr;
    const blob_attr* subscriber = nullptr;
};
Fields parseFields(const Frame& frame);

// "pattern" matches "name" exactly, or by prefix when it ends in "*".
bool eventMatches(const std::string& pattern, const std::string& name);

}  // namespace device::bus

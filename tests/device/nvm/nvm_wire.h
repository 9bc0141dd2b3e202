/*
 * Builds the request payloads that the tests send as the CP, and reads 32-bit words out of the
 * replies. Each builder starts from four bytes with the op code in the first, then places its
 * arguments at fixed byte offsets or appends text and data. Words are copied in the host's byte
 * order.
 */
#pragma once
// CP file requests built from their documented layout, and reply words.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace nvmtest {

using Bytes = std::vector<uint8_t>;

inline void put32(Bytes& b, size_t at, uint32_t v)
{
    // Growing fills with zeros, so a field skipped on the way reads as zero.
    if (b.size() < at + 4)
        b.resize(at + 4);
    std::memcpy(&b[at], &v, 4);
}

inline uint32_t get32(const Bytes& b, size_t at)
{
    uint32_t v = 0;
    // A reply too short for the word gives 0, the same as a real zero; check the size where that
    // matters.
    if (b.size() >= at + 4)
        std::memcpy(&v, &b[at], 4);
    return v;
}

inline Bytes opRequest(uint8_t op)
{
    return Bytes{op, 0, 0, 0};
}

// OPEN: +4 name[66], +70 mode text.
inline Bytes openRequest(const std::string& name, const std::string& mode)
{
    Bytes b = opRequest(1);
    b.resize(70, 0);
    // The name field covers bytes 4 to 69. A name of 66 bytes or more fills it and leaves no
    // terminating zero.
    std::memcpy(&b[4], name.data(), std::min<size_t>(name.size(), 66));
    b.insert(b.end(), mode.begin(), mode.end());
    b.push_back(0);
    return b;
}

inline Bytes closeRequest(uint32_t handle)
{
    Bytes b = opRequest(2);
    put32(b, 4, handle);
    return b;
}

inline Bytes seekRequest(uint32_t handle, int32_t offset, uint32_t origin)
{
    Bytes b = opRequest(3);
    put32(b, 4, handle);
    // A negative offset keeps its bit pattern: -1 travels as 0xFFFFFFFF.
    put32(b, 8, static_cast<uint32_t>(offset));
    put32(b, 12, origin);
    return b;
}

inline Bytes textRequest(uint8_t op, const std::string& text)
{
    Bytes b = opRequest(op);
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
    return b;
}

inline Bytes findNextRequest(int32_t handle)
{
    Bytes b = opRequest(5);
    // Bytes 4 to 87 stay zero and the request ends up 92 bytes long.
    put32(b, 88, static_cast<uint32_t>(handle));
    return b;
}

// WRITE: +4 handle, +8 item count, +12 item size, +16 data.
inline Bytes writeRequest(uint32_t handle, uint32_t count, uint32_t size, const Bytes& data)
{
    Bytes b = opRequest(6);
    put32(b, 4, handle);
    put32(b, 8, count);
    put32(b, 12, size);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// READ: +4 item size, +8 handle, +12 item count.
inline Bytes readRequest(uint32_t handle, uint32_t size, uint32_t count)
{
    Bytes b = opRequest(7);
    put32(b, 4, size);
    put32(b, 8, handle);
    put32(b, 12, count);
    return b;
}

}  // namespace nvmtest

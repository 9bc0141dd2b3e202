#pragma once

// Little-endian words in byte buffers, as every file format of the tool set
// stores them, and the XOR checksum of such words.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace le {

inline void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void Put32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint16_t Get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t Get32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void Append32(std::vector<uint8_t>& out, uint32_t v)
{
    uint8_t b[4];
    Put32(b, v);
    out.insert(out.end(), b, b + 4);
}

// XOR of the little-endian 32-bit words of `data`; bytes after the last
// whole word do not count. Thirty-two bytes at a time in four lanes, folded
// to 32 bits at the end, at memory speed (the lanes hold the words in host
// order, which is little-endian on every target of the tool set).
inline uint32_t XorWords(const uint8_t* data, size_t size)
{
    uint64_t lane[4] = {0, 0, 0, 0};
    size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        uint64_t w[4];
        std::memcpy(w, data + i, 32);
        lane[0] ^= w[0];
        lane[1] ^= w[1];
        lane[2] ^= w[2];
        lane[3] ^= w[3];
    }
    uint64_t x = lane[0] ^ lane[1] ^ lane[2] ^ lane[3];
    for (; i + 8 <= size; i += 8) {
        uint64_t w;
        std::memcpy(&w, data + i, 8);
        x ^= w;
    }
    uint32_t r = static_cast<uint32_t>(x) ^ static_cast<uint32_t>(x >> 32);
    for (; i + 4 <= size; i += 4)
        r ^= Get32(data + i);
    return r;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "XorWords folds words in host order");

}  // namespace le

#pragma once

#include <cstdint>
#include <string>
#include <vector>

// RD files written and read by the test itself, straight from the format's
// layout: 20-byte header, 136-byte entry headers, little-endian words, the
// Adler-32 from zlib. Independent of the library's builder and parser.
namespace rdimage {

struct Entry {
    uint32_t id = 0;
    std::string name;           // stored as is (up to 128 bytes written)
    std::vector<uint8_t> data;  // with its padding
    uint32_t lengthWord = 0;
};

// The file: header with checksum, entries, end word, then 0xFF up to
// fillTo bytes (0: no fill).
std::vector<uint8_t> Build(const std::vector<Entry>& entries, uint32_t fillTo);
// A plain entry: data padded with 0xFF to 4 bytes, padding count in the top byte.
Entry Plain(uint32_t id, const std::string& name, std::vector<uint8_t> data);
// Reads the entries back (stops at the end word or an erased length word).
std::vector<Entry> Read(const std::vector<uint8_t>& file);
// Adler-32 of the bytes from offset 8 up to the end word, by zlib.
uint32_t ZlibChecksum(const std::vector<uint8_t>& file);
uint32_t Le32(const std::vector<uint8_t>& bytes, size_t offset);

}  // namespace rdimage

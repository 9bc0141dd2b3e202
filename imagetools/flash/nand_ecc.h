#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The error-correcting codes a NAND rom-copy image carries in its spare
// areas, bit for bit as the boot ROM checks them.

constexpr size_t kNandHammingSectorSize = 512;
constexpr size_t kNandHammingEccSize = 6;
constexpr size_t kNandBchDataSize = 2080;  // a 2048-byte page and the first 32 spare bytes
constexpr size_t kNandBchEccSize = 30;

// The Hamming code of one 512-byte sector: the sector read as 256
// little-endian 16-bit words, split into the sequence of their even bits
// and that of their odd bits, each with its 256-byte line and column
// parities; nothing inverted.
std::array<uint8_t, kNandHammingEccSize> NandHammingEcc(std::span<const uint8_t, kNandHammingSectorSize> sector);

// The parity of the binary BCH code over GF(2^15) (x^15 + x + 1) that
// corrects 16 bit errors: 240 bits of m(x)·x^240 mod g(x), where the first
// message bit (the highest power) is bit 0 of byte 0, and the first parity
// bit (x^239) goes to bit 0 of byte 0.
std::array<uint8_t, kNandBchEccSize> NandBchEcc(std::span<const uint8_t, kNandBchDataSize> data);

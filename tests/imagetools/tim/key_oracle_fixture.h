#pragma once

// Numbers of the checked-in test keys as openssl prints them, and the
// conversions between big-endian numbers and the TIM's little-endian words,
// written here without the code under test.

#include <cstdint>
#include <string>
#include <vector>

#include "imagetools/base/tim_lib.h"

namespace it {

struct OpensslRsaNumbers {
    std::vector<uint8_t> modulus;   // big-endian
    std::vector<uint8_t> exponent;  // big-endian
};
OpensslRsaNumbers ReadOpensslRsaNumbers(const std::string& pemPath);

struct OpensslEcPoint {
    std::vector<uint8_t> x;  // big-endian, the curve's byte length
    std::vector<uint8_t> y;
};
OpensslEcPoint ReadOpensslEcPublicPoint(const std::string& pemPath);

// A big-endian number as `words` "0x%08X" texts, least significant first.
WordList BigEndianToWordTexts(const std::vector<uint8_t>& number, size_t words);
// The low `bytes` bytes of a little-endian word array as a big-endian number.
std::vector<uint8_t> WordsToBigEndian(const uint32_t* words, size_t count, size_t bytes);
inline std::vector<uint8_t> WordsToBigEndian(const uint32_t* words, size_t count)
{
    return WordsToBigEndian(words, count, count * 4);
}

}  // namespace it

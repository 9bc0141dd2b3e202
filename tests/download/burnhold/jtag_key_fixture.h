#pragma once

// RSA keys for the JTAG tests: made by the openssl command, their numbers
// read by Python's cryptography package (never through the code under
// test), and written as a JTAG key file the way the key generators write
// their blocks.

#include "support/test_support.h"

#include <cstdint>
#include <string>
#include <vector>

namespace jtagtest {

struct OracleKey {
    uint32_t bits = 0;
    std::string pem;
    std::vector<uint32_t> n, e, d;  // 64 words each, least significant first
};

OracleKey MakeKey(const it::TempDir& dir, uint32_t bits);
// "[Keys_Data]" with the key size, then the exponent, modulus and private
// exponent blocks.
std::string KeyFileText(const OracleKey& key);
// One block: the name, "#i = 0x..." per word, the end line.
std::string Block(const std::string& name, const std::vector<uint32_t>& words);
std::vector<uint32_t> HexToWords(std::string hex, size_t words);
// Lower-case hexadecimal without leading zeros, as Python prints numbers.
std::string WordsToHex(const uint32_t* words, size_t count);
// The first `bytes` bytes of a word array, least significant first.
std::vector<uint8_t> WordsToBytes(const uint32_t* words, size_t bytes);

}  // namespace jtagtest

/*
 * Turns openssl's output into numbers that key tests can compare with, and converts between
 * big-endian bytes and lists of 32-bit words. The two readers run openssl on a PEM file and pick
 * the values out of its text or DER output, leaving them empty when the expected pattern is not
 * found. The two converters put the least significant word first, the reverse of openssl's byte
 * order.
 */
#include "tests/imagetools/tim/key_oracle_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "support/test_support.h"

namespace it {

namespace {

// Skips whatever is not a hex digit, such as line ends. An odd count gets a leading zero so that
// the pairs line up from the right: "10001" becomes 01 00 01.
std::vector<uint8_t> HexToBytes(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    std::string digits;
    for (char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    if (digits.size() % 2)
        digits.insert(digits.begin(), '0');
    for (size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

}  // namespace

OpensslRsaNumbers ReadOpensslRsaNumbers(const std::string& pemPath)
{
    OpensslRsaNumbers numbers;
    const RunResult mod = Run({"openssl", "rsa", "-in", pemPath, "-noout", "-modulus"});
    EXPECT_EQ(mod.exitCode, 0) << mod.err;
    const size_t eq = mod.out.find('=');
    if (eq != std::string::npos)
        numbers.modulus = HexToBytes(mod.out.substr(eq + 1));
    const RunResult text = Run({"openssl", "pkey", "-in", pemPath, "-noout", "-text"});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    // The line reads like "publicExponent: 65537 (0x10001)", and the part between "(0x" and ")" is
    // taken.
    const size_t at = text.out.find("publicExponent:");
    const size_t open = text.out.find("(0x", at);
    const size_t close = text.out.find(')', open);
    if (at != std::string::npos && open != std::string::npos && close != std::string::npos)
        numbers.exponent = HexToBytes(text.out.substr(open + 3, close - open - 3));
    return numbers;
}

OpensslEcPoint ReadOpensslEcPublicPoint(const std::string& pemPath)
{
    OpensslEcPoint point;
    const RunResult der = Run({"openssl", "ec", "-in", pemPath, "-pubout", "-outform", "DER"});
    EXPECT_EQ(der.exitCode, 0) << der.err;
    // The public key info ends with the uncompressed point 04 || X || Y.
    const std::string& out = der.out;
    // A coordinate has 66 bytes on P-521 and 32 on P-256. The bytes before the point must be the
    // bit string's length, pointSize + 1 (134 or 66), and its zero count of unused bits. Checking
    // them keeps a chance 04 from being taken for the start of a point.
    for (size_t len : {size_t{66}, size_t{32}}) {
        const size_t pointSize = 1 + 2 * len;
        if (out.size() > pointSize + 2 && static_cast<uint8_t>(out[out.size() - pointSize]) == 0x04 &&
            static_cast<uint8_t>(out[out.size() - pointSize - 1]) == 0x00 &&
            static_cast<uint8_t>(out[out.size() - pointSize - 2]) == pointSize + 1) {
            const auto* p = reinterpret_cast<const uint8_t*>(out.data()) + out.size() - 2 * len;
            point.x.assign(p, p + len);
            point.y.assign(p + len, p + 2 * len);
            break;
        }
    }
    return point;
}

// Bytes 01 00 01 with two words give "0x00010001" and "0x00000000". Short numbers are filled up
// with zeros, and bytes beyond the requested words are dropped without notice.
WordList BigEndianToWordTexts(const std::vector<uint8_t>& number, size_t words)
{
    WordList list;
    for (size_t w = 0; w < words; ++w) {
        uint32_t value = 0;
        for (size_t b = 0; b < 4; ++b) {
            const size_t fromEnd = w * 4 + b;
            if (fromEnd < number.size())
                value |= uint32_t{number[number.size() - 1 - fromEnd]} << (8 * b);
        }
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", value);
        list.push_back(text);
    }
    return list;
}

std::vector<uint8_t> WordsToBigEndian(const uint32_t* words, size_t count, size_t bytes)
{
    std::vector<uint8_t> little;
    for (size_t i = 0; i < count; ++i)
        for (size_t b = 0; b < 4; ++b)
            little.push_back(static_cast<uint8_t>(words[i] >> (8 * b)));
    // Cuts from the most significant end, since the bytes are still little-endian here: 17 words
    // make 68 bytes, of which a 66-byte coordinate keeps the low 66. With too few words the result
    // is shorter than asked for, not padded.
    little.resize(std::min(bytes, little.size()));
    return std::vector<uint8_t>(little.rbegin(), little.rend());
}

}  // namespace it

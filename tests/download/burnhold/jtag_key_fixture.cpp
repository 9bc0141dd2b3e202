/*
 * Makes RSA keys with outside tools and converts their numbers between hexadecimal text, words and
 * bytes. MakeKey has openssl write a PEM file and Python print its numbers, which HexToWords
 * spreads over 64 words each. KeyFileText turns such a key into the text of a key file, one Block
 * per number.
 */
#include "jtag_key_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace jtagtest {

// A big number in hexadecimal (as Python prints it) as 32-bit words, least
// significant first.
std::vector<uint32_t> HexToWords(std::string hex, size_t words)
{
    if (hex.rfind("0x", 0) == 0)
        hex = hex.substr(2);
    // Words beyond the end of the text stay zero, so "0x10001" gives 0x10001 followed by zeros.
    std::vector<uint32_t> out(words, 0);
    for (size_t w = 0; w < words && !hex.empty(); ++w) {
        // Eight digits at a time come off the end: "123456789" gives 0x23456789 and then 1.
        const size_t take = std::min<size_t>(8, hex.size());
        out[w] = static_cast<uint32_t>(std::stoul(hex.substr(hex.size() - take), nullptr, 16));
        hex.resize(hex.size() - take);
    }
    return out;
}

std::string WordsToHex(const uint32_t* words, size_t count)
{
    std::string hex;
    char buf[9];
    for (size_t i = count; i-- > 0;) {
        // Padding to eight digits keeps the zeros inside the number: {1, 2} gives
        // "0000000200000001", which is cut to "200000001".
        std::snprintf(buf, sizeof buf, "%08x", words[i]);
        hex += buf;
    }
    const size_t first = hex.find_first_not_of('0');
    // A number that is all zeros would leave nothing, so it becomes "0", as Python prints it.
    return first == std::string::npos ? "0" : hex.substr(first);
}

// A key block as the key generators write it: the name, "#i = 0x..." per
// word, least significant first, and the end line.
std::string Block(const std::string& name, const std::vector<uint32_t>& words)
{
    std::ostringstream text;
    text << name << "\n";
    char buf[48];
    for (size_t i = 0; i < words.size(); ++i) {
        // The file counts words from 1, so words[0] is written as "#1".
        std::snprintf(buf, sizeof buf, "#%zu = 0x%08X\n", i + 1, words[i]);
        text << buf;
    }
    text << "End_" << name << "\n";
    return text.str();
}

// A key made by openssl, its numbers read by Python's cryptography package,
// never through the code under test.
OracleKey MakeKey(const it::TempDir& dir, uint32_t bits)
{
    OracleKey key;
    key.bits = bits;
    key.pem = dir / ("jtag" + std::to_string(bits) + ".pem");
    // The key goes back with n, e and d empty, which is what callers test before they index them.
    if (!it::RequireProgram("openssl") || !it::RequireProgram("python3"))
        return key;
    it::RunResult gen = it::Run({"openssl", "genrsa", "-out", key.pem, std::to_string(bits)});
    EXPECT_EQ(gen.exitCode, 0) << gen.err;
    it::RunResult numbers = it::Run(
        {"python3", "-c",
         "import sys\n"
         "from cryptography.hazmat.primitives import serialization\n"
         "k = serialization.load_pem_private_key(open(sys.argv[1], 'rb').read(), None)\n"
         "p = k.private_numbers()\n"
         "print(hex(p.public_numbers.n)); print(hex(p.public_numbers.e)); print(hex(p.d))\n",
         key.pem});
    EXPECT_EQ(numbers.exitCode, 0) << numbers.err;
    std::istringstream lines(numbers.out);
    std::string n, e, d;
    // The order has to match the print calls in the script above.
    lines >> n >> e >> d;
    key.n = HexToWords(n, 64);
    key.e = HexToWords(e, 64);
    key.d = HexToWords(d, 64);
    return key;
}

std::string KeyFileText(const OracleKey& key)
{
    // The vectors hold 64 words at every key size, so only the used ones are written: 32 for 1024
    // bits. The public exponent goes out as its lowest word alone.
    const size_t words = key.bits / 32;
    return "[Keys_Data]\nKey_Size_in_bits = " + std::to_string(key.bits) + "\n" +
           Block("RSA_Public_Exponent", {key.e[0]}) +
           Block("RSA_System_Modulus", std::vector<uint32_t>(key.n.begin(), key.n.begin() + words)) +
           Block("RSA_Private_Key", std::vector<uint32_t>(key.d.begin(), key.d.begin() + words));
}

std::vector<uint8_t> WordsToBytes(const uint32_t* words, size_t bytes)
{
    std::vector<uint8_t> out(bytes);
    // Shifting gives the same bytes on any host: byte 5 is word 1 shifted right by 8.
    for (size_t i = 0; i < bytes; ++i)
        out[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
    return out;
}

}  // namespace jtagtest

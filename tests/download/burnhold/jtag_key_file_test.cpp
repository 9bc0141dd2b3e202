/*
 * Checks the reading of a JTAG key file and the raw RSA signing done with its numbers. Real keys
 * go through Parse and SignDataWithKeyFile, and each signature is compared with results from
 * Python and from openssl for the same password. Hand-written key texts then cover line syntax,
 * key sizes, the 64-word limit of a block and a missing file. A small 64-bit modulus serves to try
 * the arguments that signing has to refuse.
 */
#include "download/burnhold/jtag_key_file.h"
#include "jtag_key_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace jtagtest;

// pow(m, d, n) in Python, with m the password as the low bytes of a
// little-endian number.
std::string PythonSignature(const OracleKey& key, const std::vector<uint8_t>& password)
{
    std::string passwordHex;
    char buf[3];
    for (uint8_t b : password) {
        // Two digits per byte keep a leading zero, so 0x01 becomes "01" and bytes.fromhex sees
        // whole bytes.
        std::snprintf(buf, sizeof buf, "%02x", b);
        passwordHex += buf;
    }
    // The key numbers go in as ordinary hexadecimal, but the password goes in memory order and is
    // read as little-endian: {0x5A, 0x01, 0x00, 0xC3} is passed as "5a0100c3" and becomes
    // 0xC300015A.
    it::RunResult r = it::Run({"python3", "-c",
                               "import sys\n"
                               "n, d = int(sys.argv[1], 16), int(sys.argv[2], 16)\n"
                               "m = int.from_bytes(bytes.fromhex(sys.argv[3]), 'little')\n"
                               "print('%x' % pow(m, d, n))\n",
                               WordsToHex(key.n.data(), 64), WordsToHex(key.d.data(), 64), passwordHex});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // print ends its line with a newline, which would spoil the comparison with WordsToHex.
    while (!r.out.empty() && r.out.back() == '\n')
        r.out.pop_back();
    return r.out;
}

// `openssl pkeyutl -decrypt` without padding is RSADP itself: it takes the
// number most significant byte first.
std::vector<uint8_t> OpensslRsadp(const it::TempDir& dir, const OracleKey& key, const std::vector<uint8_t>& password)
{
    const uint32_t length = key.bits / 8;
    // Without padding the input has to be as long as the modulus, so the password sits at the end
    // of a zeroed buffer. With a 1024-bit key, password byte 0 lands at index 127 and byte 3 at
    // index 124.
    std::vector<uint8_t> be(length, 0);
    for (size_t i = 0; i < password.size(); ++i)
        be[length - 1 - i] = password[i];
    it::WriteFile(dir / "m.bin", be);
    it::RunResult r = it::Run({"openssl", "pkeyutl", "-decrypt", "-inkey", key.pem, "-pkeyopt",
                               "rsa_padding_mode:none", "-in", dir / "m.bin"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The result also comes most significant byte first, so it is reversed to match WordsToBytes.
    std::vector<uint8_t> le(r.out.rbegin(), r.out.rend());
    return le;
}

TEST(JtagKeyFile, SignatureEqualsPythonPowAndOpensslRawDecrypt)
{
    it::TempDir dir;
    for (uint32_t bits : {1024u, 2048u}) {
        SCOPED_TRACE(bits);
        const OracleKey key = MakeKey(dir, bits);
        // MakeKey leaves the numbers empty when openssl or python3 is missing, and the code below
        // indexes them.
        ASSERT_FALSE(key.n.empty());
        it::WriteText(dir / "key.txt", KeyFileText(key));
        CJtagKeyFile file(dir / "key.txt");
        ASSERT_TRUE(file.Parse());
        ASSERT_EQ(file.keyLength(), bits / 8);
        EXPECT_EQ(file.GetKeySizeInBits(), bits);
        EXPECT_EQ(file.exponent()[0], key.e[0]);
        EXPECT_EQ(file.exponent()[1], 0u);
        // All 64 words are compared at both sizes: for the 1024-bit key the upper 32 have to be
        // zero, or extra digits would appear in front.
        EXPECT_EQ(WordsToHex(file.modulus().data(), 64), WordsToHex(key.n.data(), 64));

        // The boot ROM's 8-byte password, and a shorter one: both are the
        // low bytes of the number, zero above.
        for (const auto& password : {it::RandomBytes(8, bits), std::vector<uint8_t>{0x5A, 0x01, 0x00, 0xC3}}) {
            // The longest signature is 64 words, so the word just behind it, index 32 or 64, is
            // still inside the array and shows whether signing wrote too far.
            uint32_t signature[256] = {};
            ASSERT_TRUE(SignDataWithKeyFile(password.data(), password.size(), signature, file.privateKey().data(),
                                            file.modulus().data(), file.keyLength()));
            EXPECT_EQ(WordsToHex(signature, bits / 32), PythonSignature(key, password));
            EXPECT_EQ(WordsToBytes(signature, bits / 8), OpensslRsadp(dir, key, password));
            EXPECT_EQ(signature[bits / 32], 0u) << "written past the key length";
        }
        // This comes after the last signing because it zeroes the arrays that signing reads.
        file.Cleanse();
        for (const auto* words : {&file.exponent(), &file.privateKey(), &file.modulus()})
            for (uint32_t w : *words)
                ASSERT_EQ(w, 0u);
    }
}

// Puts the same blocks behind different section heads, so the words read must be the same whatever
// the key size turns out to be.
TEST(JtagKeyFile, BlockLinesAndKeySizes)
{
    it::TempDir dir;
    // The exponent words must come out as 16, 17 and then 0: spaces around a line are ignored, and
    // the ";" line, the line without a word and the "#9" line add nothing. The modulus block has
    // CRLF line ends. There is no private key block, so those words must stay zero.
    const std::string blocks =
        "RSA_Public_Exponent\n"
        "  #1 = 0x10  \n"
        ";#2 = 0x99\n"
        "#2 = 17\n"
        "not a word line\n"
        "End_RSA_Public_Exponent\n"
        "#9 = 0x55\n"  // outside every block
        "RSA_System_Modulus\r\n"
        "#1 = 0xFFFFFFFF\r\n"
        "End_RSA_System_Modulus\r\n";
    struct Case {
        const char* name;
        std::string head;
        bool parses;
        uint32_t keyLength;
    };
    // A size that is absent, misplaced or not a plain number parses with length 0, while a number
    // that cannot be used is refused. Octal 02000 is 1024 bits, or 128 bytes; read as decimal,
    // 2000 would be 62.5 words and fail. Of the refused sizes, 1000 bits is 31.25 words, 2080 is
    // 65 words, 0x100000000 would be 0 if cut to 32 bits, and 32 bits is only 4 bytes.
    const Case cases[] = {
        {"no Keys_Data", "", true, 0},
        {"decimal", "[Keys_Data]\nKey_Size_in_bits = 1024\n", true, 128},
        {"hexadecimal", "[ Keys_Data ]\n Key_Size_in_bits=0x800 \n", true, 256},
        {"octal", "[Keys_Data]\nKey_Size_in_bits = 02000\n", true, 128},
        {"smallest", "[Keys_Data]\nKey_Size_in_bits = 64\n", true, 8},
        {"size before the section", "Key_Size_in_bits = 1024\n[Keys_Data]\n", true, 0},
        {"other name", "[Keys_Data]\nMy_Key_Size_in_bits = 1024\nKey_Size_in_bits = 512\n", true, 64},
        {"not found", "[Keys_Data]\nKey_Size_in_bits = NOT_FOUND\n", true, 0},
        {"not a number", "[Keys_Data]\nKey_Size_in_bits = 1024 bits\n", true, 0},
        {"not whole words", "[Keys_Data]\nKey_Size_in_bits = 1000\n", false, 0},
        {"over 2048", "[Keys_Data]\nKey_Size_in_bits = 2080\n", false, 0},
        {"past 32 bits", "[Keys_Data]\nKey_Size_in_bits = 0x100000000\n", false, 0},
        {"shorter than a password", "[Keys_Data]\nKey_Size_in_bits = 32\n", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        it::WriteText(dir / "key.txt", c.head + blocks);
        CJtagKeyFile file(dir / "key.txt");
        testing::internal::CaptureStdout();
        const bool parsed = file.Parse();
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(parsed, c.parses) << out;
        if (!parsed) {
            // The message has to name the setting that caused the refusal.
            EXPECT_NE(out.find("Key_Size_in_bits"), std::string::npos) << out;
            continue;
        }
        EXPECT_EQ(out, "");
        EXPECT_EQ(file.keyLength(), c.keyLength);
        EXPECT_EQ(file.exponent()[0], 16u);
        EXPECT_EQ(file.exponent()[1], 17u);
        EXPECT_EQ(file.exponent()[2], 0u);
        const std::vector<uint8_t> keyData = file.PublicKeyData();
        // The data is twice the key length and holds the exponent but not the modulus. For the
        // 64-bit key that is 16 bytes: 0x10 at index 0, 17 at index 4, and 14 zeros. With length 0
        // it is empty, so nothing may be indexed.
        ASSERT_EQ(keyData.size(), 2u * c.keyLength);
        if (c.keyLength) {
            EXPECT_EQ(keyData[0], 0x10);
            EXPECT_EQ(keyData[4], 17);
            EXPECT_EQ(std::count(keyData.begin(), keyData.end(), 0), static_cast<long>(keyData.size()) - 2);
        }
        EXPECT_EQ(file.modulus()[0], 0xFFFFFFFFu);
        EXPECT_EQ(file.modulus()[1], 0u);
        EXPECT_EQ(file.privateKey()[0], 0u);
    }
}

TEST(JtagKeyFile, RefusesOverfullBlocksAndMissingFilesWithoutShowingTheKey)
{
    it::TempDir dir;
    // Each word carries its own index, so a word stored in the wrong place shows: "#64" must land
    // at index 63 as 0xC0DE003F.
    std::vector<uint32_t> words(64);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = 0xC0DE0000u + static_cast<uint32_t>(i);
    const std::string head = "[Keys_Data]\nKey_Size_in_bits = 2048\n";

    it::WriteText(dir / "full.txt", head + Block("RSA_Private_Key", words));
    CJtagKeyFile full(dir / "full.txt");
    ASSERT_TRUE(full.Parse());
    EXPECT_EQ(full.privateKey()[63], 0xC0DE003Fu);

    words.push_back(0xC0DE0040u);  // a 65th word
    it::WriteText(dir / "over.txt", head + Block("RSA_Private_Key", words));
    CJtagKeyFile over(dir / "over.txt");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(over.Parse());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("RSA_Private_Key holds more than 64 words"), std::string::npos) << out;
    // Every word starts with C0DE, so one search per letter case finds a word printed in
    // hexadecimal.
    EXPECT_EQ(out.find("C0DE"), std::string::npos) << "a key word was printed: " << out;
    EXPECT_EQ(out.find("c0de"), std::string::npos) << "a key word was printed: " << out;
    for (uint32_t w : over.privateKey())
        ASSERT_EQ(w, 0u) << "a refused key keeps no words";

    CJtagKeyFile missing(dir / "none.txt");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(missing.Parse());
    // The two messages differ only in the leading newline, and both are compared exactly.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nOpen blf file failed\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(missing.GetKeySizeInBits(), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Open blf file failed\n");
}

TEST(JtagKeyFile, SigningRefusesWhatRsadpCannotTake)
{
    // The arrays have the full 64 words, though only the first two matter for an 8-byte key. The
    // modulus is 0x80000000FFFFFFF1.
    std::vector<uint32_t> n(64, 0), d(64, 0);
    n[0] = 0xFFFFFFF1u;  // an odd 64-bit modulus
    n[1] = 0x80000000u;
    d[0] = 3;
    uint32_t out[256] = {};
    const uint8_t password[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The password reads as 0x0807060504030201, which is below the modulus. This accepted call is
    // the base for the refusals below, each of which changes one argument.
    EXPECT_TRUE(SignDataWithKeyFile(password, 8, out, d.data(), n.data(), 8));
    EXPECT_FALSE(SignDataWithKeyFile(password, 8, out, d.data(), n.data(), 0));  // no Keys_Data
    EXPECT_FALSE(SignDataWithKeyFile(password, 8, out, d.data(), n.data(), 4));  // shorter than the password
    EXPECT_FALSE(SignDataWithKeyFile(password, 8, out, d.data(), n.data(), 6));  // not whole words
    // 260 bytes would be 65 words, one more than the arrays hold.
    EXPECT_FALSE(SignDataWithKeyFile(password, 8, out, d.data(), n.data(), 260));
    const uint8_t high[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // not below the modulus
    EXPECT_FALSE(SignDataWithKeyFile(high, 8, out, d.data(), n.data(), 8));
    std::vector<uint32_t> zero(64, 0);
    EXPECT_FALSE(SignDataWithKeyFile(password, 8, out, d.data(), zero.data(), 8));
}

}  // namespace

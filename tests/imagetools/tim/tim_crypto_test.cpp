/*
 * Checks the TimCrypto digest, RSA and ECDSA functions against the openssl command line, so that a
 * mistake shared by signing and verifying cannot go unnoticed. Signatures from TimCrypto have
 * their least significant byte first, and openssl expects them the other way round, so the tests
 * reverse or repack the bytes between the two. Other tests pass wrong names, sizes, buffers and
 * keys and expect a refusal.
 */
#include "imagetools/tim/tim_crypto.h"
#include "imagetools/tim/tim_signing_fixture.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tim_crypto_test {

// The raw digest bytes are taken from the program's output. The input file is written anew on each
// call, so one directory serves several digests.
std::vector<uint8_t> OpensslDigest(const it::TempDir& dir, const std::string& md,
                                   const std::vector<uint8_t>& data)
{
    it::WriteFile(dir / "dgst_in.bin", data);
    it::RunResult r = it::Run({"openssl", "dgst", "-" + md, "-binary", dir / "dgst_in.bin"});
    return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

// The streamed digest must depend only on the bytes and not on how they are split. The 100000 data
// bytes go in as 1 and 99999, and then 70000 filler bytes follow, 170000 in all.
TEST(TimCrypto, StreamedDigestsEqualOpensslWithFillTail)
{
    it::TempDir dir;
    const auto data = it::RandomBytes(100000, 7);
    struct Case {
        const char* name;
        const char* md;
    } cases[] = {{"SHA-160", "sha1"}, {"SHA-256", "sha256"}, {"SHA-512", "sha512"}};
    for (const auto& c : cases) {
        TimCrypto::CDigestStream d;
        ASSERT_TRUE(d.Init(c.name));
        // Fed in uneven pieces and with a 0xFF tail, as an image shorter than
        // its size to hash is digested.
        ASSERT_TRUE(d.Update(data.data(), 1));
        ASSERT_TRUE(d.Update(data.data() + 1, data.size() - 1));
        ASSERT_TRUE(d.UpdateFill(70000));
        // The buffer fits the longest of the three digests, the 64 bytes of SHA-512; len gives the
        // part actually used.
        uint8_t out[64];
        unsigned len = 0;
        ASSERT_TRUE(d.Final(out, &len));
        auto expectedInput = data;
        expectedInput.insert(expectedInput.end(), 70000, 0xFF);
        EXPECT_EQ(std::vector<uint8_t>(out, out + len), OpensslDigest(dir, c.md, expectedInput)) << c.name;
    }
}

// Case and hyphen both count, and neither a near match nor an empty name falls back to a default
// digest.
TEST(TimCrypto, DigestNamesAreExact)
{
    TimCrypto::CDigestStream d;
    for (const char* bad : {"sha-256", "SHA256", "", "MD5"})
        EXPECT_FALSE(d.Init(bad)) << bad;
}

TEST(TimCrypto, RsaSignatureEqualsOpensslAndVerifies)
{
    if (!it::RequireProgram("openssl"))
        return;
    it::TempDir dir;
    for (uint32_t bits : {1024u, 2048u}) {
        it::RsaTestKey key = it::MakeRsaKey(dir.path(), bits);
        const auto data = it::RandomBytes(1000, bits);
        uint8_t sig[256] = {};
        // On input this is the room in the buffer, and after the call it is the signature's
        // length: 128 bytes for 1024 bits and 256 for 2048.
        uint32_t sigLen = sizeof sig;
        ASSERT_TRUE(TimCrypto::RsaSign(data.data(), data.size(), sig, &sigLen, "SHA-256", key.d.data(),
                                       key.e.data(), key.n.data(), bits / 8));
        ASSERT_EQ(sigLen, bits / 8);

        // PKCS #1 v1.5 is deterministic: the bytes must be openssl's, reversed.
        it::WriteFile(dir / "data.bin", data);
        it::RunResult r = it::Run({"openssl", "dgst", "-sha256", "-sign", key.keyPem, dir / "data.bin"});
        ASSERT_EQ(r.exitCode, 0);
        std::vector<uint8_t> be(sig, sig + sigLen);
        std::reverse(be.begin(), be.end());
        EXPECT_EQ(be, std::vector<uint8_t>(r.out.begin(), r.out.end()));
        EXPECT_TRUE(it::OpensslVerify(dir.path(), "sha256", key.pubPem, data, be));

        // Verification takes the signature as RsaSign left it, without the reversal.
        EXPECT_TRUE(TimCrypto::RsaVerify(data.data(), data.size(), sig, sigLen, "SHA-256", key.e.data(),
                                         key.n.data(), bits / 8));
        // A single flipped bit must be enough to make verification fail.
        sig[5] ^= 1;
        EXPECT_FALSE(TimCrypto::RsaVerify(data.data(), data.size(), sig, sigLen, "SHA-256",
                                          key.e.data(), key.n.data(), bits / 8));
    }
}

TEST(TimCrypto, RsaRefusesBadInput)
{
    it::TempDir dir;
    it::RsaTestKey key = it::MakeRsaKey(dir.path(), 1024);
    const uint8_t data[4] = {1, 2, 3, 4};
    uint8_t sig[256];
    uint32_t room = 64;  // too small for a 128-byte signature
    EXPECT_FALSE(TimCrypto::RsaSign(data, 4, sig, &room, "SHA-256", key.d.data(), key.e.data(),
                                    key.n.data(), 128));
    // The length is set again because signing uses it for output too. With enough room, the
    // unsupported digest name is the remaining reason to refuse.
    room = sizeof sig;
    EXPECT_FALSE(TimCrypto::RsaSign(data, 4, sig, &room, "SHA-384", key.d.data(), key.e.data(),
                                    key.n.data(), 128));
    // 128 words are 512 bytes, so the arrays are as long as the size passed and the refusal
    // concerns the 4096-bit key itself.
    std::vector<uint32_t> big(128, 1);
    EXPECT_FALSE(TimCrypto::RsaSign(data, 4, sig, &room, "SHA-256", big.data(), big.data(), big.data(),
                                    512));
}

TEST(TimCrypto, RsaVerifyDigestAcceptsOpensslSignature)
{
    it::TempDir dir;
    it::RsaTestKey key = it::MakeRsaKey(dir.path(), 2048);
    const auto data = it::RandomBytes(333, 3);
    const auto digest = OpensslDigest(dir, "sha256", data);
    it::WriteFile(dir / "digest.bin", digest);
    // pkeyutl signs the finished digest instead of hashing its input again, and the digest option
    // makes it add the SHA-256 identifier to the padding that RsaVerifyDigest expects.
    it::RunResult r = it::Run({"openssl", "pkeyutl", "-sign", "-inkey", key.keyPem, "-pkeyopt",
                               "digest:sha256", "-in", dir / "digest.bin"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Reverse iterators turn openssl's most-significant-first signature into the order TimCrypto
    // reads.
    std::vector<uint8_t> le(r.out.rbegin(), r.out.rend());
    EXPECT_TRUE(TimCrypto::RsaVerifyDigest(digest.data(), digest.size(), le.data(),
                                           static_cast<uint32_t>(le.size()), key.e.data(), key.n.data(), 256));
    le[0] ^= 0x80;
    EXPECT_FALSE(TimCrypto::RsaVerifyDigest(digest.data(), digest.size(), le.data(),
                                            static_cast<uint32_t>(le.size()), key.e.data(), key.n.data(), 256));
}

TEST(TimCrypto, EcdsaSignaturesVerifyWithOpenssl)
{
    it::TempDir dir;
    for (uint32_t bits : {256u, 521u}) {
        it::EcTestKey key = it::MakeEcKey(dir.path(), bits);
        const uint32_t words = TimCrypto::EcdsaWords(bits);
        const auto data = it::RandomBytes(777, bits);
        // 521 bits need 17 words or 68 bytes, and a signature holds two such numbers, r and then
        // s. For 256 bits the same sum gives 2 * 32 = 64 bytes.
        uint8_t sig[2 * 68];
        uint32_t sigLen = sizeof sig;
        ASSERT_TRUE(TimCrypto::EcdsaSign(data.data(), data.size(), sig, &sigLen, "SHA-256", key.d.data(),
                                         key.x.data(), key.y.data(), bits));
        ASSERT_EQ(sigLen, 8 * words);
        std::vector<uint32_t> r(words), s(words);
        for (uint32_t i = 0; i < words; ++i) {
            // The top byte is widened before the shift, since moving a byte of 0x80 or more up by
            // 24 would not fit a signed int.
            r[i] = sig[4 * i] | sig[4 * i + 1] << 8 | sig[4 * i + 2] << 16 | uint32_t(sig[4 * i + 3]) << 24;
            const uint8_t* p = sig + 4 * words + 4 * i;
            s[i] = p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
        }
        // openssl wants r and s as a DER structure, so the words are converted for it, while
        // EcdsaVerify takes them directly.
        EXPECT_TRUE(it::OpensslVerify(dir.path(), "sha256", key.pubPem, data,
                                      it::EcdsaWordsToDer(r.data(), s.data(), words)))
            << bits;
        EXPECT_TRUE(TimCrypto::EcdsaVerify(data.data(), data.size(), r.data(), s.data(), "SHA-256",
                                           key.x.data(), key.y.data(), bits));

        // Two signatures of the same data differ: the nonce is random.
        uint8_t sig2[2 * 68];
        uint32_t sigLen2 = sizeof sig2;
        ASSERT_TRUE(TimCrypto::EcdsaSign(data.data(), data.size(), sig2, &sigLen2, "SHA-256",
                                         key.d.data(), key.x.data(), key.y.data(), bits));
        EXPECT_FALSE(std::equal(sig, sig + sigLen, sig2));
    }
}

// Three separate refusals: a private key that does not belong to the public point, a curve size of
// 384, and a buffer of 40 bytes where a 256-bit signature needs 64. The length is set before each
// call because the call may write to it.
TEST(TimCrypto, EcdsaRefusesMismatchedKeyAndOddSizes)
{
    it::TempDir dir, dir2;
    it::EcTestKey a = it::MakeEcKey(dir.path(), 256);
    it::EcTestKey b = it::MakeEcKey(dir2.path(), 256);
    const uint8_t data[3] = {1, 2, 3};
    uint8_t sig[136];
    uint32_t len = sizeof sig;
    // Private key of one pair with the public point of another.
    EXPECT_FALSE(TimCrypto::EcdsaSign(data, 3, sig, &len, "SHA-256", a.d.data(), b.x.data(), b.y.data(), 256));
    len = sizeof sig;
    EXPECT_FALSE(TimCrypto::EcdsaSign(data, 3, sig, &len, "SHA-256", a.d.data(), a.x.data(), a.y.data(), 384));
    len = 40;
    EXPECT_FALSE(TimCrypto::EcdsaSign(data, 3, sig, &len, "SHA-256", a.d.data(), a.x.data(), a.y.data(), 256));
}

}  // namespace tim_crypto_test

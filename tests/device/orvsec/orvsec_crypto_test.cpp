/*
 * Checks the digest, random, lifecycle, signature and fixed-answer calls of orvsec.h, with OpenSSL
 * as the reference where there is one. The digests are driven from a table, so one test body
 * serves the three algorithms. The signature test makes a fresh key with OpenSSL, signs with it,
 * and breaks one input at a time before handing the parts to the verify call. Output variables
 * often start at a value that no correct answer has, which shows whether a call wrote to them.
 */
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstring>

#include "device/orvsec/orvsec.h"
#include "orvsec_test_support.h"

namespace {

using namespace orvsectest;

// Contexts are passed as void*, which lets functions of different algorithms share one signature.
// `contextSize` is the size expected from `size` and also sets how much memory the test gives the
// context.
struct DigestCase {
    const char* name;
    const EVP_MD* (*md)();
    uint32_t (*size)();
    int (*init)(void*);
    int (*update)(const uint8_t*, uint32_t, void*);
    int (*final)(uint8_t*, void*);
    int (*oneShot)(const uint8_t*, uint32_t, uint8_t*);
    uint32_t contextSize;
};

const DigestCase kDigests[] = {
    {"SHA-1", EVP_sha1, OrvsecSha1BufferSize, OrvsecSha1Init, OrvsecSha1Update, OrvsecSha1Final,
     OrvsecSha1MessageDigest, 96},
    {"SHA-224", EVP_sha224, OrvsecSha224BufferSize, OrvsecSha224Init, OrvsecSha224Update, OrvsecSha224Final,
     OrvsecSha224MessageDigest, 112},
    {"SHA-256", EVP_sha256, OrvsecSha256BufferSize, OrvsecSha256Init, OrvsecSha256Update, OrvsecSha256Final,
     OrvsecSha256MessageDigest, 112},
};

using CryptoTest = OrvsecTest;

// Each digest, whole and in pieces through a context at an odd address,
// equals EVP_Digest.
TEST_F(CryptoTest, DigestsEqualEvpDigest)
{
    for (const auto& d : kDigests) {
        SCOPED_TRACE(d.name);
        EXPECT_EQ(d.size(), d.contextSize);
        // 55 is the longest message whose padding still fits one 64-byte block (55 + 1 + 8), and
        // 64 forces a further block for the padding alone.
        for (size_t length : {0, 3, 55, 64, 1000}) {
            Bytes data = pattern(length, 11);
            Bytes expected(EVP_MD_get_size(d.md()));
            unsigned int n = 0;
            ASSERT_EQ(EVP_Digest(data.data(), length, expected.data(), &n, d.md(), nullptr), 1);

            Bytes got(expected.size());
            EXPECT_EQ(d.oneShot(data.data(), static_cast<uint32_t>(length), got.data()), ORVSEC_OK);
            EXPECT_EQ(got, expected);

            // One spare byte lets the context start at offset 1, off the allocator's alignment.
            Bytes context(d.contextSize + 1);
            void* ctx = context.data() + 1;
            ASSERT_EQ(d.init(ctx), ORVSEC_OK);
            // An uneven cut leaves a partial block in the context for the second update to
            // complete: 1000 is cut into 333 and 667, and 333 is five blocks and 13 bytes.
            size_t half = length / 3;
            ASSERT_EQ(d.update(data.data(), static_cast<uint32_t>(half), ctx), ORVSEC_OK);
            ASSERT_EQ(d.update(data.data() + half, static_cast<uint32_t>(length - half), ctx), ORVSEC_OK);
            // Clears the one-shot digest, so that a final that writes nothing cannot pass.
            got.assign(got.size(), 0);
            ASSERT_EQ(d.final(got.data(), ctx), ORVSEC_OK);
            EXPECT_EQ(got, expected);
        }
        EXPECT_EQ(d.oneShot(nullptr, 4, nullptr), ORVSEC_ERR_NULL);
        EXPECT_EQ(d.init(nullptr), ORVSEC_ERR_NULL);
    }
}

TEST_F(CryptoTest, RandomBytesAndTheirRefusals)
{
    Bytes a(64), b(64);
    EXPECT_EQ(OrvsecDRBGGen(a.data(), 64), ORVSEC_OK);
    EXPECT_EQ(OrvsecDRBGGen(b.data(), 64), ORVSEC_OK);
    // Two equal draws of 64 random bytes are too unlikely to matter, so equality means the
    // generator repeats itself or wrote nothing.
    EXPECT_NE(a, b);
    EXPECT_NE(a, Bytes(64, 0));
    EXPECT_EQ(OrvsecDRBGGen(nullptr, 4), ORVSEC_ERR_NULL);
    EXPECT_EQ(OrvsecDRBGGen(a.data(), 0), ORVSEC_ERR_SIZE);
}

// The state is that of the last group of three bits that is all set.
TEST_F(CryptoTest, LifecycleStateFollowsTheLastGroupSet)
{
    // The first word holds groups 0 and 1 and the second holds 2 and 3. "0x3f 7" fills groups 0, 1
    // and 2 and gives 2, while "0 0x38" gives 3 with the lower groups clear. "0x30 0x18" has only
    // two bits in each group it touches, so none counts and the 99 set before the call remains,
    // with ORVSEC_OK.
    struct {
        const char* words;
        uint32_t expected;
    } cases[] = {
        {"0 0", 99}, {"7 0", 0}, {"3 0", 99}, {"0x38 0", 1}, {"0x3f 0", 1},
        {"0x3f 7", 2}, {"0 0x38", 3}, {"0x3f 0x3f", 3}, {"0x30 0x18", 99},
    };
    for (const auto& c : cases) {
        m_root.write("/etc/config/orvsec", std::string("config geu 'geu'\n\toption lifecycle '") + c.words + "'\n");
        auto backend = orvsec::makeSoftBackend();
        orvsec::setGeuBackend(backend.get());
        uint32_t state = 99;
        EXPECT_EQ(OrvsecLifecycleRead(0, &state), ORVSEC_OK);
        EXPECT_EQ(state, c.expected) << c.words;
    }
    // Each backend of the loop dies at the end of its turn and was installed by raw pointer, so
    // the fixture's own has to be put back before the next call.
    orvsec::setGeuBackend(m_backend.get());
    EXPECT_EQ(OrvsecLifecycleRead(0, nullptr), ORVSEC_ERR_NULL);
}

// An ECDSA P-256 signature is checked with OpenSSL: a good one is valid,
// anything else is not.
TEST_F(CryptoTest, EcdsaVerifyChecksTheSignature)
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    ASSERT_NE(key, nullptr);
    // An uncompressed P-256 point is one format byte, then X and Y of 32 bytes each.
    uint8_t point[65];
    size_t pointSize = 0;
    ASSERT_EQ(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &pointSize), 1);
    ASSERT_EQ(pointSize, 65u);
    Bytes digest = pattern(32, 77);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    uint8_t der[80];
    size_t derSize = sizeof der;
    ASSERT_EQ(EVP_PKEY_sign_init(ctx), 1);
    // The input is signed as a finished digest and not hashed again. `derSize` goes in as the
    // capacity and comes back as the length used.
    ASSERT_EQ(EVP_PKEY_sign(ctx, der, &derSize, digest.data(), digest.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    // d2i_ECDSA_SIG moves the pointer it is given, so it gets a copy.
    const uint8_t* p = der;
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derSize));
    ASSERT_NE(sig, nullptr);
    uint8_t r[32], s[32];
    // r and s are integers that may need fewer than 32 bytes. The padded form adds leading zeros
    // to reach the fixed width that verify takes.
    ASSERT_EQ(BN_bn2binpad(ECDSA_SIG_get0_r(sig), r, 32), 32);
    ASSERT_EQ(BN_bn2binpad(ECDSA_SIG_get0_s(sig), s, 32), 32);
    ECDSA_SIG_free(sig);

    const uint8_t* x = point + 1;
    const uint8_t* y = point + 33;
    // 7 is neither answer, so a 0 or 1 afterwards was written by the call.
    uint32_t valid = 7;
    ASSERT_EQ(OrvsecEccpDsaSha256Verify(x, 32, y, 32, digest.data(), 32, r, s, 32, &valid), ORVSEC_OK);
    EXPECT_EQ(valid, 1u);
    Bytes other = digest;
    other[0] ^= 1;
    // A signature that does not match is no error: the call returns ORVSEC_OK and the verdict is
    // in `valid` alone.
    ASSERT_EQ(OrvsecEccpDsaSha256Verify(x, 32, y, 32, other.data(), 32, r, s, 32, &valid), ORVSEC_OK);
    EXPECT_EQ(valid, 0u);
    uint8_t bent[32];
    std::memcpy(bent, s, 32);
    bent[31] ^= 1;
    valid = 7;
    ASSERT_EQ(OrvsecEccpDsaSha256Verify(x, 32, y, 32, digest.data(), 32, r, bent, 32, &valid), ORVSEC_OK);
    EXPECT_EQ(valid, 0u);
    Bytes offCurve(32, 1);
    valid = 7;
    // Coordinates that give no usable key are also answered with ORVSEC_OK and a 0, not with an
    // error code.
    ASSERT_EQ(OrvsecEccpDsaSha256Verify(offCurve.data(), 32, offCurve.data(), 32, digest.data(), 32, r, s, 32,
                                        &valid),
              ORVSEC_OK);
    EXPECT_EQ(valid, 0u);
    // ECDSA requires r and s to be at least 1, so a signature of zeros has to be turned down.
    Bytes zero(32, 0);
    valid = 7;
    ASSERT_EQ(OrvsecEccpDsaSha256Verify(x, 32, y, 32, digest.data(), 32, zero.data(), zero.data(), 32, &valid),
              ORVSEC_OK);
    EXPECT_EQ(valid, 0u);
    valid = 7;
    EXPECT_EQ(OrvsecEccpDsaSha256Verify(x, 32, y, 32, digest.data(), 20, r, s, 32, &valid), ORVSEC_ERR_SIZE);
    EXPECT_EQ(OrvsecEccpDsaSha256Verify(x, 32, y, 32, digest.data(), 32, r, nullptr, 32, &valid), ORVSEC_ERR_NULL);
    // Argument errors leave `valid` untouched, so it means something only after ORVSEC_OK.
    EXPECT_EQ(valid, 7u);
}

TEST_F(CryptoTest, FixedAnswers)
{
    EXPECT_STREQ(OrvsecGetVersion(), "Version: 1.0.7");
    uint32_t status = 0;
    EXPECT_EQ(OrvsecTrustStatusRegisterRead(&status), ORVSEC_OK);
    EXPECT_EQ(status, 0x400u);
    EXPECT_EQ(OrvsecEccpDsaSha256SignBufferSize(), 4u);
    EXPECT_EQ(OrvsecInit(), ORVSEC_OK);
    EXPECT_EQ(OrvsecExit(), ORVSEC_OK);
    // This and the two calls below come after OrvsecExit and still succeed.
    EXPECT_EQ(OrvsecDRBGReseed(), ORVSEC_OK);
    EXPECT_EQ(OrvsecRkekProvision(), ORVSEC_OK);
    EXPECT_EQ(OrvsecLifecycleAdvance(), ORVSEC_OK);
}

}  // namespace

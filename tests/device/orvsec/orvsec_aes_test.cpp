/*
 * Runs the AES calls of orvsec.h and compares their bytes with OpenSSL's EVP results. A run has a
 * fixed order: init starts an operation in a context the caller owns, process takes whole blocks,
 * and finish takes the tail, handles the padding and ends the operation. The fixture's two helpers
 * wrap that order, so the comparison tests differ only in cipher, length, split and padding mode.
 * The remaining tests call the functions directly to check what the context holds after errors,
 * which arguments init refuses, and that an odd address or a shared input and output buffer works.
 */
#include <openssl/evp.h>

#include <cstring>

#include "device/orvsec/orvsec.h"
#include "orvsec_test_support.h"

namespace {

using namespace orvsectest;

// `bits` goes to init as it stands and gives the key length as bits / 8, so 192 needs a 24-byte
// key. `cipher` is a function because EVP hands out its cipher objects through calls.
struct CipherCase {
    uint32_t bits;
    bool cbc;
    const EVP_CIPHER* (*cipher)();
};

// TwentyBytesPadToThirtyTwoAndAChangedFillIsRefused takes entry 0 and pairs it with a 16-byte key
// and EVP_aes_128_ecb by name, so 128-bit ECB has to stay first.
const CipherCase kCiphers[] = {
    {128, false, EVP_aes_128_ecb}, {192, false, EVP_aes_192_ecb}, {256, false, EVP_aes_256_ecb},
    {128, true, EVP_aes_128_cbc},  {192, true, EVP_aes_192_cbc},  {256, true, EVP_aes_256_cbc},
};

class AesTest : public OrvsecTest {
protected:
    // The iv is read only for CBC, so ECB callers may pass an empty one. The result is returned
    // unchecked and the two helpers below expect ORVSEC_OK from it.
    int init(const CipherCase& c, bool encrypt, const Bytes& key, const Bytes& iv, OrvsecAesContext* ctx)
    {
        if (c.cbc)
            return encrypt ? OrvsecAesEncryptCBCInitNonFips(key.data(), c.bits, iv.data(), ctx)
                           : OrvsecAesDecryptCBCInitNonFips(key.data(), c.bits, iv.data(), ctx);
        return encrypt ? OrvsecAesEncryptECBInitNonFips(key.data(), c.bits, ctx)
                       : OrvsecAesDecryptECBInitNonFips(key.data(), c.bits, ctx);
    }

    // Encrypts `plain` with one process call over its first `split` bytes
    // and a finish over the rest.
    Bytes encrypt(const CipherCase& c, const Bytes& key, const Bytes& iv, const Bytes& plain, size_t split,
                  uint32_t padding)
    {
        OrvsecAesContext ctx{};
        EXPECT_EQ(init(c, true, key, iv, &ctx), ORVSEC_OK);
        // Padding adds at most one block, so 16 spare bytes are enough in each mode. The result is
        // cut to its true size at the end.
        Bytes out(plain.size() + 16);
        auto process = c.cbc ? OrvsecAesEncryptCBCProcess : OrvsecAesEncryptECBProcess;
        auto finish = c.cbc ? OrvsecAesEncryptCBCFinish : OrvsecAesEncryptECBFinish;
        // `split` must be a multiple of 16, since process refuses a partial block. A split of 0
        // makes this a call with no data, which has to succeed too.
        EXPECT_EQ(process(plain.data(), out.data(), static_cast<uint32_t>(split), &ctx), ORVSEC_OK);
        uint32_t rest = static_cast<uint32_t>(plain.size() - split);
        EXPECT_EQ(finish(plain.data() + split, out.data() + split, rest, padding, &ctx), ORVSEC_OK);
        // Finish clears the marker, which is how the context shows that no operation is running.
        EXPECT_EQ(ctx.marker, 0u);
        // Both padding modes round up to the next block and add a whole one to an exact multiple:
        // 20 gives 20 - 4 + 16 = 32, and 32 gives 48.
        out.resize(padding == ORVSEC_PAD_NONE ? plain.size() : plain.size() - plain.size() % 16 + 16);
        return out;
    }

    // `plainLength` is the length before padding, so finish is told 20 for a ciphertext of 32 and
    // has to read the whole last block itself. `out` has room for the plaintext alone, so the fill
    // must not be written there. The result of finish is returned rather than expected, because
    // some callers want a padding error.
    int decrypt(const CipherCase& c, const Bytes& key, const Bytes& iv, const Bytes& cipherText, size_t split,
                uint32_t plainLength, uint32_t padding, Bytes& out)
    {
        OrvsecAesContext ctx{};
        EXPECT_EQ(init(c, false, key, iv, &ctx), ORVSEC_OK);
        // A fixed fill makes bytes that finish leaves unwritten show up in the caller's
        // comparison.
        out.assign(plainLength, 0xEE);
        auto process = c.cbc ? OrvsecAesDecryptCBCProcess : OrvsecAesDecryptECBProcess;
        auto finish = c.cbc ? OrvsecAesDecryptCBCFinish : OrvsecAesDecryptECBFinish;
        EXPECT_EQ(process(cipherText.data(), out.data(), static_cast<uint32_t>(split), &ctx), ORVSEC_OK);
        return finish(cipherText.data() + split, out.data() + split, static_cast<uint32_t>(plainLength - split),
                      padding, &ctx);
    }
};

// Mode 1 is PKCS#7 (a whole block of 16s when the length is a multiple of
// 16), mode 2 a zero fill, mode 0 none: each against EVP, for every key
// size, ECB and CBC, with the data split between process and finish.
TEST_F(AesTest, EncryptionAndDecryptionMatchOpenSsl)
{
    for (const auto& c : kCiphers) {
        Bytes key = pattern(c.bits / 8, 3);
        Bytes iv = pattern(16, 90);
        // The lengths cover no data, a partial block, exact blocks, and tails after one or more
        // whole blocks.
        for (size_t length : {0, 1, 15, 16, 20, 32, 47, 64, 100}) {
            SCOPED_TRACE(testing::Message() << c.bits << (c.cbc ? " CBC " : " ECB ") << length);
            Bytes plain = pattern(length, static_cast<uint8_t>(length));
            // From 32 bytes on, one block goes through process and the rest through finish: 47 is
            // split into 16 and 31. With CBC this also checks that the chaining value carries over
            // between the two calls.
            size_t split = length >= 32 ? 16 : 0;
            const uint8_t* ivp = c.cbc ? iv.data() : nullptr;

            Bytes pkcs = evpRun(c.cipher(), key, ivp, plain, true, true);
            EXPECT_EQ(encrypt(c, key, iv, plain, split, ORVSEC_PAD_COUNT), pkcs);

            Bytes zeroFilled = plain;
            // EVP has no zero fill, so the input is filled by hand and enciphered without padding.
            // An exact multiple still gains a block of zeros: 16 becomes 32, and 0 becomes 16.
            zeroFilled.resize(length - length % 16 + 16, 0);
            Bytes zero = evpRun(c.cipher(), key, ivp, zeroFilled, true, false);
            EXPECT_EQ(encrypt(c, key, iv, plain, split, ORVSEC_PAD_ZERO), zero);

            Bytes back;
            EXPECT_EQ(decrypt(c, key, iv, pkcs, split, static_cast<uint32_t>(length), ORVSEC_PAD_COUNT, back),
                      ORVSEC_OK);
            EXPECT_EQ(back, plain);
            EXPECT_EQ(decrypt(c, key, iv, zero, split, static_cast<uint32_t>(length), ORVSEC_PAD_ZERO, back),
                      ORVSEC_OK);
            EXPECT_EQ(back, plain);

            // Without padding only whole blocks can be finished, so the other lengths are left out
            // here.
            if (length % 16 == 0) {
                Bytes raw = evpRun(c.cipher(), key, ivp, plain, true, false);
                EXPECT_EQ(encrypt(c, key, iv, plain, split, ORVSEC_PAD_NONE), raw);
                EXPECT_EQ(decrypt(c, key, iv, raw, split, static_cast<uint32_t>(length), ORVSEC_PAD_NONE, back),
                          ORVSEC_OK);
                EXPECT_EQ(back, plain);
            }
        }
    }
}

TEST_F(AesTest, TwentyBytesPadToThirtyTwoAndAChangedFillIsRefused)
{
    const CipherCase& c = kCiphers[0];
    Bytes key = pattern(16, 1), iv;
    Bytes plain = pattern(20, 5);
    Bytes sealed = encrypt(c, key, iv, plain, 0, ORVSEC_PAD_COUNT);
    ASSERT_EQ(sealed.size(), 32u);
    // Opened without padding removal, so the fill stays visible: 32 - 20 = 12 bytes, each holding
    // 12.
    Bytes opened = evpRun(EVP_aes_128_ecb(), key, nullptr, sealed, false, false);
    EXPECT_EQ(Bytes(opened.begin() + 20, opened.end()), Bytes(12, 12));

    Bytes back;
    ASSERT_EQ(decrypt(c, key, iv, sealed, 0, 20, ORVSEC_PAD_COUNT, back), ORVSEC_OK);
    EXPECT_EQ(back, plain);

    // A fill byte changed: the last block enciphered again with one 12 as 13.
    opened[31] = 13;
    // ECB blocks do not depend on each other, so only the second block differs from `sealed`. The
    // 20 data bytes are intact, and the refusal can come only from the fill.
    Bytes tampered = evpRun(EVP_aes_128_ecb(), key, nullptr, opened, true, false);
    EXPECT_EQ(decrypt(c, key, iv, tampered, 0, 20, ORVSEC_PAD_COUNT, back), ORVSEC_ERR_PADDING);
    // The same bytes read as zero fill are wrong too.
    EXPECT_EQ(decrypt(c, key, iv, sealed, 0, 20, ORVSEC_PAD_ZERO, back), ORVSEC_ERR_PADDING);

    Bytes whole = encrypt(c, key, iv, pattern(32, 9), 0, ORVSEC_PAD_COUNT);
    ASSERT_EQ(whole.size(), 48u);
    // In ECB the third block can be opened by itself, without the two before it.
    Bytes lastBlock = evpRun(EVP_aes_128_ecb(), key, nullptr, Bytes(whole.begin() + 32, whole.end()), false, false);
    EXPECT_EQ(lastBlock, Bytes(16, 16));
}

TEST_F(AesTest, OperationStateIsKeptInTheContext)
{
    Bytes key = pattern(32, 2);
    Bytes block = pattern(32, 4), out(48);
    // A zeroed context means that no operation is running, so init accepts it while process and
    // finish do not.
    OrvsecAesContext ctx{};

    // Process and finish need a running operation.
    EXPECT_EQ(OrvsecAesEncryptECBProcess(block.data(), out.data(), 16, &ctx), ORVSEC_ERR_STATE);
    EXPECT_EQ(OrvsecAesEncryptECBFinish(block.data(), out.data(), 16, 0, &ctx), ORVSEC_ERR_STATE);

    ASSERT_EQ(OrvsecAesEncryptECBInitNonFips(key.data(), 256, &ctx), ORVSEC_OK);
    EXPECT_EQ(ctx.marker, 0xA82D05B3u);
    // A call with no data is accepted and leaves the operation running.
    EXPECT_EQ(OrvsecAesEncryptECBProcess(block.data(), out.data(), 0, &ctx), ORVSEC_OK);
    // A second init on the running context fails it, and so every later step.
    EXPECT_EQ(OrvsecAesEncryptECBInitNonFips(key.data(), 256, &ctx), ORVSEC_ERR_STATE);
    // The failure is remembered in the context, and later process calls report it instead of
    // touching the data.
    EXPECT_EQ(ctx.failed, 1u);
    EXPECT_EQ(OrvsecAesEncryptECBProcess(block.data(), out.data(), 16, &ctx), ORVSEC_ERR_AES_FAILED);
    // A failed operation finishes with 0, writes nothing and ends.
    out.assign(48, 0xAB);
    EXPECT_EQ(OrvsecAesEncryptECBFinish(block.data(), out.data(), 20, ORVSEC_PAD_COUNT, &ctx), ORVSEC_OK);
    EXPECT_EQ(out, Bytes(48, 0xAB));
    EXPECT_EQ(ctx.marker, 0u);
    // Both words are cleared, so the same context can be started again below without zeroing it by
    // hand.
    EXPECT_EQ(ctx.failed, 0u);

    // A bad length or buffer fails the operation as it runs.
    ASSERT_EQ(OrvsecAesDecryptECBInitNonFips(key.data(), 256, &ctx), ORVSEC_OK);
    EXPECT_EQ(OrvsecAesDecryptECBProcess(block.data(), out.data(), 17, &ctx), ORVSEC_ERR_SIZE);
    EXPECT_EQ(OrvsecAesDecryptECBProcess(block.data(), out.data(), 16, &ctx), ORVSEC_ERR_AES_FAILED);
    // Finish reports ORVSEC_OK for an operation that has already failed, so a caller has to look
    // at the result of each process call.
    EXPECT_EQ(OrvsecAesDecryptECBFinish(block.data(), out.data(), 16, 0, &ctx), ORVSEC_OK);
    ASSERT_EQ(OrvsecAesDecryptECBInitNonFips(key.data(), 256, &ctx), ORVSEC_OK);
    EXPECT_EQ(OrvsecAesDecryptECBProcess(nullptr, out.data(), 16, &ctx), ORVSEC_ERR_NULL);
    EXPECT_EQ(ctx.failed, 1u);
    EXPECT_EQ(OrvsecAesDecryptECBFinish(block.data(), out.data(), 16, 0, &ctx), ORVSEC_OK);

    // Finish refuses a padding mode or a tail it cannot take, and still ends.
    ASSERT_EQ(OrvsecAesEncryptECBInitNonFips(key.data(), 256, &ctx), ORVSEC_OK);
    // 3 is outside the modes 0 to 2. The marker is cleared even on this error, or the init that
    // follows would be refused as a second one.
    EXPECT_EQ(OrvsecAesEncryptECBFinish(block.data(), out.data(), 16, 3, &ctx), ORVSEC_ERR_PADDING);
    EXPECT_EQ(ctx.marker, 0u);
    ASSERT_EQ(OrvsecAesEncryptECBInitNonFips(key.data(), 256, &ctx), ORVSEC_OK);
    EXPECT_EQ(OrvsecAesEncryptECBFinish(block.data(), out.data(), 20, ORVSEC_PAD_NONE, &ctx), ORVSEC_ERR_SIZE);
    EXPECT_EQ(ctx.marker, 0u);
}

TEST_F(AesTest, InitRefusesBadArguments)
{
    Bytes key = pattern(32, 2), iv = pattern(16, 1);
    OrvsecAesContext ctx{};
    // The calls run in the order written while the array is built, and share one context. If one
    // of them started an operation, later inits would meet a running context. The two Fips CBC
    // rows pass null for the key info and the ring and still expect ORVSEC_ERR_NOT_SUPPORTED, so
    // that answer comes before the null checks.
    struct {
        int rc;
        int expected;
    } cases[] = {
        {OrvsecAesEncryptECBInitNonFips(nullptr, 128, &ctx), ORVSEC_ERR_NULL},
        {OrvsecAesEncryptECBInitNonFips(key.data(), 128, nullptr), ORVSEC_ERR_NULL},
        {OrvsecAesEncryptCBCInitNonFips(key.data(), 128, nullptr, &ctx), ORVSEC_ERR_NULL},
        {OrvsecAesEncryptECBInitNonFips(key.data(), 64, &ctx), ORVSEC_ERR_SIZE},
        {OrvsecAesDecryptCBCInitNonFips(key.data(), 255, iv.data(), &ctx), ORVSEC_ERR_SIZE},
        // The processor's own key is offered for ECB only.
        {OrvsecAesEncryptCBCInitFips(nullptr, nullptr, iv.data(), &ctx), ORVSEC_ERR_NOT_SUPPORTED},
        {OrvsecAesDecryptCBCInitFips(nullptr, nullptr, iv.data(), &ctx), ORVSEC_ERR_NOT_SUPPORTED},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].rc, cases[i].expected) << "case " << i;
    EXPECT_EQ(ctx.marker, 0u);
    EXPECT_EQ(OrvsecAesBufferSize(), 8u);
}

// The context is any 8 bytes of the caller's, and in-place runs work.
TEST_F(AesTest, UnalignedContextAndInPlaceData)
{
    Bytes key = pattern(16, 8);
    // Nine bytes aligned to 8 make `raw + 1` an odd address with 8 bytes behind it. The zeros
    // matter, as init needs a context with no operation running.
    alignas(8) uint8_t raw[9] = {};
    auto* ctx = reinterpret_cast<OrvsecAesContext*>(raw + 1);
    Bytes data = pattern(20, 1);
    Bytes expected = evpRun(EVP_aes_128_ecb(), key, nullptr, data, true, true);
    // Finish writes the padded length, so the shared buffer has to grow from 20 to 32 first.
    data.resize(32);
    ASSERT_EQ(OrvsecAesEncryptECBInitNonFips(key.data(), 128, ctx), ORVSEC_OK);
    ASSERT_EQ(OrvsecAesEncryptECBFinish(data.data(), data.data(), 20, ORVSEC_PAD_COUNT, ctx), ORVSEC_OK);
    EXPECT_EQ(data, expected);
    ASSERT_EQ(OrvsecAesDecryptECBInitNonFips(key.data(), 128, ctx), ORVSEC_OK);
    ASSERT_EQ(OrvsecAesDecryptECBFinish(data.data(), data.data(), 20, ORVSEC_PAD_COUNT, ctx), ORVSEC_OK);
    // Only the first 20 bytes are plaintext, so what the buffer holds after them is not compared.
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 20), pattern(20, 1));
}

}  // namespace

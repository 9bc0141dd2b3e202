// Digests, random numbers, identity, the ECDSA check, and the entry points
// this processor offers no work for.

// The digest contexts live in the caller's buffers at the sizes the
// interface fixes (96 and 112 bytes): those are the sizes of libcrypto's
// own SHA contexts, so the classic digest calls serve them directly.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/sha.h>

#include <cstring>
#include <memory>

#include "device/orvsec/orvsec.h"

namespace {

// Offers SHA-1, SHA-224 and SHA-256 in streaming and one-call form, reads of random bytes and
// device identity, and a P-256 signature check. Streaming digests keep their whole state in the
// caller's buffer, so an init must come before updates and a final after them. Device reads check
// their arguments and then go through the Vk functions to the processor, while digests and
// signature checks are done in libcrypto. The remaining entry points return fixed results and keep
// no state.
static_assert(sizeof(SHA_CTX) == 96, "SHA-1 context size is part of the interface");
static_assert(sizeof(SHA256_CTX) == 112, "SHA-224/256 context size is part of the interface");

// A caller's context buffer need not be aligned for libcrypto's struct:
// the state is worked on in an aligned copy.
template <typename Ctx, typename Fn>
int withContext(void* buffer, Fn fn)
{
    // The buffer must be at least as large as the matching BufferSize function reports, since the
    // full struct is copied in and out.
    if (!buffer)
        return ORVSEC_ERR_NULL;
    Ctx ctx;
    std::memcpy(&ctx, buffer, sizeof ctx);
    int ok = fn(&ctx);
    // The state is written back whatever fn returned, and the local copy is then wiped because it
    // holds buffered message bytes.
    std::memcpy(buffer, &ctx, sizeof ctx);
    OPENSSL_cleanse(&ctx, sizeof ctx);
    return ok == 1 ? ORVSEC_OK : ORVSEC_ERR_IOCTL;
}

int oneShot(const EVP_MD* md, const uint8_t* data, uint32_t length, uint8_t* digest)
{
    // Null data with length 0 is a valid empty message. The digest buffer must fit the algorithm's
    // output: 20, 28 or 32 bytes for the three callers here.
    if (!digest || (length && !data))
        return ORVSEC_ERR_NULL;
    return EVP_Digest(data, length, digest, nullptr, md, nullptr) == 1 ? ORVSEC_OK : ORVSEC_ERR_IOCTL;
}

// Deleters that let unique_ptr release libcrypto objects on the early returns below.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct ParamBldFree {
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct SigFree {
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};

// A P-256 public key from its coordinates; null when they are no point of
// the curve.
std::unique_ptr<EVP_PKEY, PkeyFree> p256PublicKey(const uint8_t* x, const uint8_t* y)
{
    // Uncompressed point encoding: the byte 0x04, then 32 bytes of x and 32 of y, 65 in all.
    uint8_t point[65];
    point[0] = 0x04;
    std::memcpy(point + 1, x, 32);
    std::memcpy(point + 33, y, 32);
    std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
    // The builder keeps a reference to the pushed data until OSSL_PARAM_BLD_to_param, so point
    // must stay alive up to that call.
    if (!bld || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point) != 1)
        return nullptr;
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    std::unique_ptr<EVP_PKEY, PkeyFree> key(raw);
    // A separate check on the finished key, so that coordinates which build a key but do not pass
    // libcrypto's validation also end in null.
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> check(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1)
        return nullptr;
    return key;
}

}  // namespace

extern "C" {

uint32_t OrvsecSha1BufferSize(void)
{
    return sizeof(SHA_CTX);
}

uint32_t OrvsecSha224BufferSize(void)
{
    return sizeof(SHA256_CTX);
}

uint32_t OrvsecSha256BufferSize(void)
{
    return sizeof(SHA256_CTX);
}

// Overwrites whatever the buffer held, so a used context can be started again without clearing it.
int OrvsecSha1Init(void* ctx)
{
    return withContext<SHA_CTX>(ctx, [](SHA_CTX* c) { return SHA1_Init(c); });
}

int OrvsecSha1Update(const uint8_t* data, uint32_t length, void* ctx)
{
    // Zero bytes with a null pointer is allowed and leaves the hash unchanged.
    if (length && !data)
        return ORVSEC_ERR_NULL;
    return withContext<SHA_CTX>(ctx, [&](SHA_CTX* c) { return SHA1_Update(c, data, length); });
}

// Writes 20 bytes. The context needs a new init before it can hash another message.
int OrvsecSha1Final(uint8_t* digest, void* ctx)
{
    if (!digest)
        return ORVSEC_ERR_NULL;
    return withContext<SHA_CTX>(ctx, [&](SHA_CTX* c) { return SHA1_Final(digest, c); });
}

int OrvsecSha1MessageDigest(const uint8_t* data, uint32_t length, uint8_t* digest)
{
    return oneShot(EVP_sha1(), data, length, digest);
}

// SHA-224 shares its struct with SHA-256 but starts from other values and yields 28 bytes. Nothing
// in the buffer is checked for this, so a caller must stay with one family of calls from init to
// final.
int OrvsecSha224Init(void* ctx)
{
    return withContext<SHA256_CTX>(ctx, [](SHA256_CTX* c) { return SHA224_Init(c); });
}

int OrvsecSha224Update(const uint8_t* data, uint32_t length, void* ctx)
{
    if (length && !data)
        return ORVSEC_ERR_NULL;
    return withContext<SHA256_CTX>(ctx, [&](SHA256_CTX* c) { return SHA224_Update(c, data, length); });
}

int OrvsecSha224Final(uint8_t* digest, void* ctx)
{
    if (!digest)
        return ORVSEC_ERR_NULL;
    return withContext<SHA256_CTX>(ctx, [&](SHA256_CTX* c) { return SHA224_Final(digest, c); });
}

int OrvsecSha224MessageDigest(const uint8_t* data, uint32_t length, uint8_t* digest)
{
    return oneShot(EVP_sha224(), data, length, digest);
}

int OrvsecSha256Init(void* ctx)
{
    return withContext<SHA256_CTX>(ctx, [](SHA256_CTX* c) { return SHA256_Init(c); });
}

int OrvsecSha256Update(const uint8_t* data, uint32_t length, void* ctx)
{
    if (length && !data)
        return ORVSEC_ERR_NULL;
    return withContext<SHA256_CTX>(ctx, [&](SHA256_CTX* c) { return SHA256_Update(c, data, length); });
}

int OrvsecSha256Final(uint8_t* digest, void* ctx)
{
    if (!digest)
        return ORVSEC_ERR_NULL;
    return withContext<SHA256_CTX>(ctx, [&](SHA256_CTX* c) { return SHA256_Final(digest, c); });
}

int OrvsecSha256MessageDigest(const uint8_t* data, uint32_t length, uint8_t* digest)
{
    return oneShot(EVP_sha256(), data, length, digest);
}

int OrvsecDRBGGen(uint8_t* buffer, uint32_t length)
{
    if (!buffer)
        return ORVSEC_ERR_NULL;
    // A zero length is an error here, unlike in the digest calls, and the processor is not asked.
    if (length == 0)
        return ORVSEC_ERR_SIZE;
    return VkDRBGGen(buffer, length);
}

int OrvsecOEMHashKeyRead(uint8_t* buffer, uint32_t length)
{
    if (!buffer)
        return ORVSEC_ERR_NULL;
    // Alignment is tested before length, so a misaligned buffer with a bad length reports
    // ORVSEC_ERR_ALIGN.
    if (reinterpret_cast<uintptr_t>(buffer) % 4 != 0)
        return ORVSEC_ERR_ALIGN;
    if (length != 20 && length != 28 && length != 32)
        return ORVSEC_ERR_SIZE;
    return VkOEMHashKeyRead(buffer, length);
}

int OrvsecOemUuidRead(uint8_t* buffer, uint32_t length)
{
    if (!buffer)
        return ORVSEC_ERR_NULL;
    if (length == 0)
        return ORVSEC_ERR_SIZE;
    return VkOemUuidRead(buffer, length);
}

// Turns two words of burnt bits into a state from 0 to 3. If no group is completely set, *result
// keeps the caller's value.
int OrvsecLifecycleRead(uint32_t word, uint32_t* result)
{
    if (!result)
        return ORVSEC_ERR_NULL;
    uint32_t words[2] = {0, 0};
    if (int rc = VkLifecycleRead(word, words); rc != ORVSEC_OK)
        return rc;
    // Each state burns a group of three bits; the latest group set wins.
    if ((words[0] & 0x07) == 0x07)
        *result = 0;
    // The order of the four tests matters, as later ones overwrite earlier ones. With words[0] =
    // 0x3F and words[1] = 0x07 the result goes 0, 1, 2 and stays 2. A partly set group does not
    // count: words[0] = 0x0F gives 0, since 0x0F & 0x38 is 0x08.
    if ((words[0] & 0x38) == 0x38)
        *result = 1;
    if ((words[1] & 0x07) == 0x07)
        *result = 2;
    if ((words[1] & 0x38) == 0x38)
        *result = 3;
    return ORVSEC_OK;
}

// The return value says whether the check could be carried out, *valid whether the signature
// holds, so a caller must look at both. Null or wrongly sized arguments return before *valid is
// written.
int OrvsecEccpDsaSha256Verify(const uint8_t* publicX, uint32_t publicXLength, const uint8_t* publicY,
                              uint32_t publicYLength, const uint8_t* digest, uint32_t digestLength,
                              const uint8_t* signatureR, const uint8_t* signatureS, uint32_t signatureLength,
                              uint32_t* valid)
{
    if (!publicX || !publicY || !digest || !signatureR || !signatureS || !valid)
        return ORVSEC_ERR_NULL;
    if (publicXLength != 32 || publicYLength != 32 || digestLength != 32 || signatureLength != 32)
        return ORVSEC_ERR_SIZE;
    // Anything short of a checked signature is "not valid".
    *valid = 0;
    // Coordinates that give no usable key count as an invalid signature, not as an error.
    auto key = p256PublicKey(publicX, publicY);
    if (!key)
        return ORVSEC_OK;
    std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(signatureR, 32, nullptr);
    BIGNUM* s = BN_bin2bn(signatureS, 32, nullptr);
    // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds, so on this path they are
    // freed by hand. BN_free accepts null.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return ORVSEC_ERR_IOCTL;
    }
    // EVP_PKEY_verify expects a DER signature, so the raw 32-byte halves are encoded first. With a
    // null der, libcrypto allocates the buffer, which is released below.
    unsigned char* der = nullptr;
    int derLength = i2d_ECDSA_SIG(sig.get(), &der);
    if (derLength <= 0)
        return ORVSEC_ERR_IOCTL;
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    // The digest is verified as given, with no hashing here. A result of 1 means a match; 0 and
    // negative results both end as not valid.
    int rc = ctx && EVP_PKEY_verify_init(ctx.get()) == 1
                 ? EVP_PKEY_verify(ctx.get(), der, static_cast<size_t>(derLength), digest, 32)
                 : -1;
    OPENSSL_free(der);
    *valid = rc == 1 ? 1 : 0;
    return ORVSEC_OK;
}

// Nothing needs setting up: digest state lives with the caller and the processor backend is made
// on first use.
int OrvsecInit(void)
{
    return ORVSEC_OK;
}

// The backend is left in place, so calls made afterwards still work.
int OrvsecExit(void)
{
    return ORVSEC_OK;
}

int OrvsecDRBGReseed(void)
{
    return ORVSEC_OK;
}

// The parameters are unnamed and unused, so output arguments keep what the caller had in them.
int OrvsecPlayReadyKeyBind(const OrvsecPasswordInfo*, const OrvsecPasswordInfo*, const uint8_t*, uint32_t, uint32_t,
                           uint32_t, uint32_t, uint32_t*, void*)
{
    return ORVSEC_OK;
}

int OrvsecOemTransitKeyProvision(uint32_t, uint32_t, const void*)
{
    return ORVSEC_OK;
}

int OrvsecRkekProvision(void)
{
    return ORVSEC_OK;
}

int OrvsecLifecycleAdvance(void)
{
    return ORVSEC_OK;
}

uint32_t OrvsecEccpDsaSha256SignBufferSize(void)
{
    return 4;
}

int OrvsecEccpDsaSha256SignInitFips(const OrvsecKeyInfo*, const void*, void*)
{
    return ORVSEC_OK;
}

int OrvsecEccpDsaSha256SignUpdate(const uint8_t*, uint32_t, void*)
{
    return ORVSEC_OK;
}

int OrvsecEccpDsaSha256SignFinal(uint8_t*, uint32_t*, void*)
{
    return ORVSEC_OK;
}

// Reports a constant without a request to the processor.
int OrvsecTrustStatusRegisterRead(uint32_t* status)
{
    if (!status)
        return ORVSEC_ERR_NULL;
    *status = 0x400;
    return ORVSEC_OK;
}

}  // extern "C"

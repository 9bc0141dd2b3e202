/*
 * Signs, verifies and raw-decrypts with RSA and ECDSA keys given as 32-bit words, lowest word
 * first, and computes streamed digests, through OpenSSL. Signing looks up the digest by name,
 * builds a key from the words, hashes and signs in one step, then converts the result to
 * little-endian bytes; verifying converts back first. No key outlives the call that built it.
 * CDigestStream does keep state: Init, then updates, then Final.
 */
#include "imagetools/tim/tim_crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace TimCrypto {
namespace {

struct BnFree {
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct ParamBldFree {
    void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct EcdsaSigFree {
    void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// A byte buffer that is wiped when it goes: it may hold private key bytes.
class SecretBytes {
public:
    explicit SecretBytes(size_t n) : m_bytes(n, 0) {}
    ~SecretBytes() { OPENSSL_cleanse(m_bytes.data(), m_bytes.size()); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    uint8_t* data() { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }

private:
    std::vector<uint8_t> m_bytes;
};

// The first `bytes` bytes of a little-endian word array as a number.
BnPtr WordsToBn(const uint32_t* words, uint32_t bytes)
{
    SecretBytes le(bytes);
    // Shifting gives the same bytes on any host: byte 5 is bits 8 to 15 of word 1. A count need
    // not be a multiple of 4; 66 bytes use 16 words and the low half of the 17th.
    for (uint32_t i = 0; i < bytes; ++i)
        le.data()[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
    return BnPtr(BN_lebin2bn(le.data(), static_cast<int>(bytes), nullptr));
}

// Builds a key pair, or a public key when d is null. The arrays are read over the full keyBytes,
// so a short exponent needs zero words at its high end.
PkeyPtr RsaKeyFromWords(const uint32_t* d, const uint32_t* e, const uint32_t* n, uint32_t keyBytes)
{
    if (keyBytes == 0 || keyBytes > kMaxRsaKeyBytes)
        return nullptr;
    BnPtr bnN = WordsToBn(n, keyBytes);
    BnPtr bnE = WordsToBn(e, keyBytes);
    BnPtr bnD = d ? WordsToBn(d, keyBytes) : nullptr;
    if (!bnN || !bnE || (d && (!bnD || BN_is_zero(bnD.get()))) || BN_is_zero(bnN.get()) || BN_is_zero(bnE.get()))
        return nullptr;
    std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
    if (!bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bnN.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bnE.get()))
        return nullptr;
    // d is given without the primes, so private operations run on the full exponent and not by
    // CRT.
    if (d && !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, bnD.get()))
        return nullptr;
    // The builder holds pointers to the pushed numbers until this call copies their values, so the
    // BnPtrs must still be alive here.
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0)
        return nullptr;
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &key, d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        return nullptr;
    return PkeyPtr(key);
}

// Takes the exact curve size in bits, not one rounded up to words: 521 is accepted, 544 gives
// null, and the callers refuse a null.
const char* CurveForBits(uint32_t keyBits)
{
    if (keyBits == 256)
        return "prime256v1";
    if (keyBits == 521)
        return "secp521r1";
    return nullptr;
}

PkeyPtr EcKeyFromWords(const uint32_t* d, const uint32_t* x, const uint32_t* y, uint32_t keyBits)
{
    const char* curve = CurveForBits(keyBits);
    if (!curve)
        return nullptr;
    const uint32_t fieldBytes = (keyBits + 7) / 8;
    BnPtr bnX = WordsToBn(x, fieldBytes);
    BnPtr bnY = WordsToBn(y, fieldBytes);
    if (!bnX || !bnY)
        return nullptr;
    // Uncompressed point: 04, X, Y, each big-endian over the field width.
    std::vector<uint8_t> point(1 + 2 * fieldBytes);
    point[0] = 0x04;
    // Padding to the fixed width keeps Y at offset 1 + fieldBytes even when X has leading zero
    // bytes; without it the two halves would shift.
    if (BN_bn2binpad(bnX.get(), point.data() + 1, static_cast<int>(fieldBytes)) < 0 ||
        BN_bn2binpad(bnY.get(), point.data() + 1 + fieldBytes, static_cast<int>(fieldBytes)) < 0)
        return nullptr;
    BnPtr bnD = d ? WordsToBn(d, fieldBytes) : nullptr;
    if (d && (!bnD || BN_is_zero(bnD.get())))
        return nullptr;

    std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
    if (!bld ||
        !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve, 0) ||
        !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()))
        return nullptr;
    if (d && !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, bnD.get()))
        return nullptr;
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0)
        return nullptr;
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &raw, d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        return nullptr;
    PkeyPtr key(raw);
    // A point off the curve, or a private key that is not the public
    // point's, would sign something no boot ROM accepts.
    PkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check)
        return nullptr;
    if (d ? EVP_PKEY_pairwise_check(check.get()) <= 0 : EVP_PKEY_public_check(check.get()) <= 0)
        return nullptr;
    return key;
}

// Hashes and signs in one step. No padding is set, so an RSA key uses OpenSSL's default, PKCS #1
// v1.5, and gives a big-endian block; an EC key gives DER.
bool SignData(EVP_PKEY* key, const EVP_MD* md, const uint8_t* data, size_t length,
              std::vector<uint8_t>& sig)
{
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, EVP_MD_get0_name(md), nullptr, nullptr, key,
                                      nullptr) <= 0)
        return false;
    size_t sigLen = 0;
    if (EVP_DigestSign(ctx.get(), nullptr, &sigLen, data, length) <= 0)
        return false;
    sig.assign(sigLen, 0);
    if (EVP_DigestSign(ctx.get(), sig.data(), &sigLen, data, length) <= 0)
        return false;
    // The first call gave the largest possible size. A DER signature can be shorter, for instance
    // 70 bytes where a 256-bit curve may need 72, and the unused tail must not count as signature.
    sig.resize(sigLen);
    return true;
}

bool VerifyData(EVP_PKEY* key, const EVP_MD* md, const uint8_t* data, size_t length,
                const std::vector<uint8_t>& sig)
{
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit_ex(ctx.get(), nullptr, EVP_MD_get0_name(md), nullptr, nullptr,
                                        key, nullptr) <= 0)
        return false;
    // A wrong signature gives 0 and an error may give a negative value, so the comparison is with
    // 1 and not with nonzero.
    return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), data, length) == 1;
}

}  // namespace

// The spelling must match exactly: SHA-160 is known, SHA-1 is not. For an unknown name
// DigestForName returns null and its callers refuse.
std::string LibraryDigestName(const std::string& hashName)
{
    if (hashName == "SHA-160")
        return "sha1";
    if (hashName == "SHA-256")
        return "sha256";
    if (hashName == "SHA-512")
        return "sha512";
    return {};
}

const EVP_MD* DigestForName(const std::string& hashName)
{
    const std::string lib = LibraryDigestName(hashName);
    if (lib == "sha1")
        return EVP_sha1();
    if (lib == "sha256")
        return EVP_sha256();
    if (lib == "sha512")
        return EVP_sha512();
    return nullptr;
}

void CDigestStream::Deleter::operator()(EVP_MD_CTX* ctx) const
{
    EVP_MD_CTX_free(ctx);
}

CDigestStream::CDigestStream() = default;
CDigestStream::~CDigestStream() = default;

// Starting again drops an unfinished digest. An unknown name returns before that, leaving a
// running digest as it was.
bool CDigestStream::Init(const std::string& hashName)
{
    const EVP_MD* md = DigestForName(hashName);
    if (!md)
        return false;
    m_ctx.reset(EVP_MD_CTX_new());
    return m_ctx && EVP_DigestInit_ex(m_ctx.get(), md, nullptr) == 1;
}

bool CDigestStream::Update(const void* data, size_t length)
{
    return m_ctx && EVP_DigestUpdate(m_ctx.get(), data, length) == 1;
}

// Hashes count bytes of 0xFF from one constant 64 KiB block: 150000 bytes go in as 65536, 65536
// and 18928. A count of 0 succeeds without touching the context.
bool CDigestStream::UpdateFill(uint64_t count)
{
    static const std::vector<uint8_t> fill(64 * 1024, 0xFF);
    while (count > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count, fill.size()));
        if (!Update(fill.data(), n))
            return false;
        count -= n;
    }
    return true;
}

bool CDigestStream::Final(uint8_t* out, unsigned* length)
{
    if (!m_ctx)
        return false;
    const bool ok = EVP_DigestFinal_ex(m_ctx.get(), out, length) == 1;
    // Dropping the context ends the stream even on failure: Update and Final return false until
    // the next Init.
    m_ctx.reset();
    return ok;
}

// sigLength carries the buffer size in and the signature size out, and is changed on success
// alone.
bool RsaSign(const uint8_t* data, size_t length, uint8_t* sig, uint32_t* sigLength,
             const std::string& hashName, const uint32_t* d, const uint32_t* e, const uint32_t* n,
             uint32_t keyBytes)
{
    const EVP_MD* md = DigestForName(hashName);
    if (!md || !sig || !sigLength)
        return false;
    PkeyPtr key = RsaKeyFromWords(d, e, n, keyBytes);
    if (!key)
        return false;
    if (EVP_PKEY_get_size(key.get()) <= 0 || static_cast<uint32_t>(EVP_PKEY_get_size(key.get())) > *sigLength)
        return false;
    std::vector<uint8_t> be;
    if (!SignData(key.get(), md, data, length, be) || be.size() > *sigLength)
        return false;
    // OpenSSL writes the signature most significant byte first, while the caller's buffer runs the
    // other way like the key words, so the last byte goes to sig[0].
    std::reverse_copy(be.begin(), be.end(), sig);
    *sigLength = static_cast<uint32_t>(be.size());
    return true;
}

bool RsaVerify(const uint8_t* data, size_t length, const uint8_t* sig, uint32_t sigLength,
               const std::string& hashName, const uint32_t* e, const uint32_t* n, uint32_t keyBytes)
{
    const EVP_MD* md = DigestForName(hashName);
    if (!md || !sig)
        return false;
    PkeyPtr key = RsaKeyFromWords(nullptr, e, n, keyBytes);
    if (!key)
        return false;
    std::vector<uint8_t> be(sig, sig + sigLength);
    std::reverse(be.begin(), be.end());
    return VerifyData(key.get(), md, data, length, be);
}

// Takes a finished digest and hashes nothing. The hash is chosen by length alone: 20, 32 or 64
// bytes; another length is refused.
bool RsaVerifyDigest(const uint8_t* digest, size_t digestLength, const uint8_t* sig,
                     uint32_t sigLength, const uint32_t* e, const uint32_t* n, uint32_t keyBytes)
{
    const EVP_MD* md = digestLength == 20 ? EVP_sha1()
                       : digestLength == 32 ? EVP_sha256()
                       : digestLength == 64 ? EVP_sha512()
                                            : nullptr;
    if (!md || !sig)
        return false;
    PkeyPtr key = RsaKeyFromWords(nullptr, e, n, keyBytes);
    if (!key)
        return false;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    // The digest type must be set because a PKCS #1 v1.5 block holds the hash's identifier beside
    // the hash value, and both are compared.
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), md) <= 0)
        return false;
    std::vector<uint8_t> be(sig, sig + sigLength);
    std::reverse(be.begin(), be.end());
    return EVP_PKEY_verify(ctx.get(), be.data(), be.size(), digest, digestLength) == 1;
}

bool EcdsaSign(const uint8_t* data, size_t length, uint8_t* sig, uint32_t* sigLength,
               const std::string& hashName, const uint32_t* d, const uint32_t* x, const uint32_t* y,
               uint32_t keyBits)
{
    const EVP_MD* md = DigestForName(hashName);
    if (!md || !sig || !sigLength || !CurveForBits(keyBits))
        return false;
    const uint32_t partBytes = 4 * EcdsaWords(keyBits);
    if (2 * partBytes > *sigLength)
        return false;
    PkeyPtr key = EcKeyFromWords(d, x, y, keyBits);
    if (!key)
        return false;
    // The nonce comes from OpenSSL's own generator: never derived here.
    std::vector<uint8_t> der;
    if (!SignData(key.get(), md, data, length, der))
        return false;
    // d2i_ECDSA_SIG moves the pointer it is given past what it read, so it gets a separate one.
    const uint8_t* p = der.data();
    std::unique_ptr<ECDSA_SIG, EcdsaSigFree> parsed(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
    if (!parsed)
        return false;
    const BIGNUM* r = ECDSA_SIG_get0_r(parsed.get());
    const BIGNUM* s = ECDSA_SIG_get0_s(parsed.get());
    // R goes first, then S, each little-endian with zeros at the high end, so S starts at
    // partBytes even when R is short.
    if (BN_bn2lebinpad(r, sig, static_cast<int>(partBytes)) < 0 ||
        BN_bn2lebinpad(s, sig + partBytes, static_cast<int>(partBytes)) < 0)
        return false;
    *sigLength = 2 * partBytes;
    return true;
}

bool EcdsaVerify(const uint8_t* data, size_t length, const uint32_t* r, const uint32_t* s,
                 const std::string& hashName, const uint32_t* x, const uint32_t* y, uint32_t keyBits)
{
    const EVP_MD* md = DigestForName(hashName);
    if (!md || !CurveForBits(keyBits))
        return false;
    PkeyPtr key = EcKeyFromWords(nullptr, x, y, keyBits);
    if (!key)
        return false;
    const uint32_t partBytes = 4 * EcdsaWords(keyBits);
    BnPtr bnR = WordsToBn(r, partBytes);
    BnPtr bnS = WordsToBn(s, partBytes);
    std::unique_ptr<ECDSA_SIG, EcdsaSigFree> parsed(ECDSA_SIG_new());
    // ECDSA_SIG_set0 takes both numbers over on success alone. Until then the BnPtrs own them, and
    // releasing earlier would leak them on failure.
    if (!bnR || !bnS || !parsed || !ECDSA_SIG_set0(parsed.get(), bnR.get(), bnS.get()))
        return false;
    bnR.release();  // owned by the signature now
    bnS.release();
    unsigned char* der = nullptr;
    // The verify call takes DER, not bare R and S. With a null der the encoder allocates the
    // buffer, which OPENSSL_free must release.
    const int derLen = i2d_ECDSA_SIG(parsed.get(), &der);
    if (derLen <= 0)
        return false;
    std::vector<uint8_t> derSig(der, der + derLen);
    OPENSSL_free(der);
    return VerifyData(key.get(), md, data, length, derSig);
}

// Computes message^d mod n and strips no padding: out receives the whole block, little-endian and
// zero-filled to keyBytes, and must have that much room. message is little-endian too and may be
// shorter.
bool RsaDecryptRaw(const uint8_t* message, size_t messageLength, uint8_t* out, const uint32_t* d, const uint32_t* n,
                   uint32_t keyBytes)
{
    if (keyBytes == 0 || keyBytes > kMaxRsaKeyBytes || messageLength > keyBytes)
        return false;
    BnPtr m(BN_lebin2bn(message, static_cast<int>(messageLength), nullptr));
    BnPtr bnD = WordsToBn(d, keyBytes);
    BnPtr bnN = WordsToBn(n, keyBytes);
    BnPtr result(BN_secure_new());
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_secure_new(), &BN_CTX_free);
    if (!m || !bnD || !bnN || !result || !ctx || BN_is_zero(bnN.get()) || BN_is_zero(bnD.get()))
        return false;
    // The representative must lie below the modulus.
    if (BN_cmp(m.get(), bnN.get()) >= 0)
        return false;
    BN_set_flags(bnD.get(), BN_FLG_CONSTTIME);
    // Montgomery arithmetic needs an odd modulus, so an even n fails here.
    if (!BN_mod_exp_mont_consttime(result.get(), m.get(), bnD.get(), bnN.get(), ctx.get(), nullptr))
        return false;
    return BN_bn2lebinpad(result.get(), out, static_cast<int>(keyBytes)) == static_cast<int>(keyBytes);
}

std::string LastError()
{
    // Takes the oldest entry of the calling thread's queue; the rest is dropped so that a later
    // call does not report stale errors. A refusal made before reaching OpenSSL, such as an
    // unknown hash name, adds no entry.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return {};
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

}  // namespace TimCrypto

#pragma once

// Digests and signatures over OpenSSL 3 (EVP and OSSL_PARAM only), in the
// number form the TIM uses: key numbers and signature parts are arrays of
// 32-bit words, least significant word first; signatures come back with
// their bytes least significant first.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct evp_md_st EVP_MD;

namespace TimCrypto {

// The library digest of a record hash name: "SHA-160" sha1, "SHA-256"
// sha256, "SHA-512" sha512 (exact comparison); empty for any other name.
std::string LibraryDigestName(const std::string& hashName);
const EVP_MD* DigestForName(const std::string& hashName);

// A digest fed piece by piece, so images of any size hash in bounded memory.
class CDigestStream {
public:
    CDigestStream();
    ~CDigestStream();
    CDigestStream(const CDigestStream&) = delete;
    CDigestStream& operator=(const CDigestStream&) = delete;

    bool Init(const std::string& hashName);
    bool Update(const void* data, size_t length);
    // Feeds `count` bytes of 0xFF (the fill for bytes past an image's end).
    bool UpdateFill(uint64_t count);
    // Writes the digest (20, 32 or 64 bytes) and its length.
    bool Final(uint8_t* out, unsigned* length);

private:
    struct Deleter {
        void operator()(EVP_MD_CTX* ctx) const;
    };
    std::unique_ptr<EVP_MD_CTX, Deleter> m_ctx;
};

// Largest RSA key the TIM's 64-word areas hold.
constexpr uint32_t kMaxRsaKeyBytes = 256;
// Words of one ECDSA number for a key size: (bits + 31) / 32.
inline uint32_t EcdsaWords(uint32_t keyBits) { return (keyBits + 31) / 32; }

// PKCS #1 v1.5 signature of `data` with the named digest, key built from
// n, e and d (each keyBytes long, words least significant first). On entry
// *sigLength is the room in `sig`; on success it is the signature's length,
// written least significant byte first.
bool RsaSign(const uint8_t* data, size_t length, uint8_t* sig, uint32_t* sigLength,
             const std::string& hashName, const uint32_t* d, const uint32_t* e, const uint32_t* n,
             uint32_t keyBytes);

// Checks a PKCS #1 v1.5 signature (least significant byte first) over
// `data` with the public key n, e.
bool RsaVerify(const uint8_t* data, size_t length, const uint8_t* sig, uint32_t sigLength,
               const std::string& hashName, const uint32_t* e, const uint32_t* n, uint32_t keyBytes);

// Checks a signature over a digest; the digest's length (20, 32 or 64)
// names the digest algorithm.
bool RsaVerifyDigest(const uint8_t* digest, size_t digestLength, const uint8_t* sig,
                     uint32_t sigLength, const uint32_t* e, const uint32_t* n, uint32_t keyBytes);

// ECDSA over P-256 (keyBits 256) or P-521 (keyBits 521) with the named
// digest and OpenSSL's own random nonce. The key is checked against its
// public point first. Writes R then S, EcdsaWords(keyBits) words each.
bool EcdsaSign(const uint8_t* data, size_t length, uint8_t* sig, uint32_t* sigLength,
               const std::string& hashName, const uint32_t* d, const uint32_t* x, const uint32_t* y,
               uint32_t keyBits);

// Checks R and S (EcdsaWords(keyBits) words each) over `data` with X, Y.
bool EcdsaVerify(const uint8_t* data, size_t length, const uint32_t* r, const uint32_t* s,
                 const std::string& hashName, const uint32_t* x, const uint32_t* y, uint32_t keyBits);

// RSADP of PKCS #1: message^d mod n with no encoding, constant time in d.
// `message` is the low bytes of a keyBytes-byte number, least significant
// first, zero above; `out` receives keyBytes bytes in the same order; d and
// n are words, least significant first. False for a key size of 0 or over
// kMaxRsaKeyBytes, a message longer than the key, a zero d or n, an even n,
// or a message not below n.
bool RsaDecryptRaw(const uint8_t* message, size_t messageLength, uint8_t* out, const uint32_t* d,
                   const uint32_t* n, uint32_t keyBytes);

// Last OpenSSL error as one line (for messages), empty when none.
std::string LastError();

}  // namespace TimCrypto

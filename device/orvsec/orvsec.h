#pragma once
/* liborvsec-1.1: the modem's secure processor for device programs. Random
 * numbers, AES with a caller's key or with the processor's own key, the OEM
 * key hash, life cycle and OEM UUID; SHA-1/224/256; password-protected key
 * rings kept in caller buffers and saved as self-checking images.
 *
 * Results are 0 (or a size) for success and one of the negative codes below
 * for failure. Every record in a caller's buffer holds 32-bit little-endian
 * words; positions inside a key ring are offsets from the ring's start, so a
 * ring and its image look alike and may live at any address.
 *
 * The SHA-256 a key-ring image carries guards against corruption, not
 * against someone who rewrites the image: it is not keyed. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORVSEC_API __attribute__((visibility("default")))

enum {
    ORVSEC_OK = 0,
    ORVSEC_ERR_ALIGN = -65513,         /* buffer not aligned to 4 bytes */
    ORVSEC_ERR_NOT_SUPPORTED = -65518, /* operation not supported */
    ORVSEC_ERR_NULL = -65520,          /* a required pointer is null, or a password length without its text */
    ORVSEC_ERR_AES_FAILED = -65521,    /* the AES operation has already failed */
    ORVSEC_ERR_STATE = -65522,         /* init on a running context, process or finish on one that is not */
    ORVSEC_ERR_KEY_TYPE = -65523,      /* key type outside 6..11, or a non-zero reserved argument */
    ORVSEC_ERR_SIZE = -65524,          /* a size or length that is not allowed */
    ORVSEC_ERR_PADDING = -65526,       /* padding mode not 0, 1 or 2, or padding wrong on decryption */
    ORVSEC_ERR_NO_FREE_SLOT = -65527,  /* no free key slot found */
    ORVSEC_ERR_NOT_KEY_RING = -65529,  /* marker or SHA-256 check failed */
    ORVSEC_ERR_KEY_NOT_FOUND = -65531, /* key number not found */
    ORVSEC_ERR_NO_FREE_COUNT = -65532, /* no free key slot counted */
    ORVSEC_ERR_PASSWORD = -65533,      /* password check failed, or not an endorsement key */
    ORVSEC_ERR_OPEN = -65534,          /* the secure processor cannot be opened */
    ORVSEC_ERR_IOCTL = -65536,         /* the secure processor refused the request */
};

/* Padding modes of the finish functions. */
enum { ORVSEC_PAD_NONE = 0, ORVSEC_PAD_COUNT = 1, ORVSEC_PAD_ZERO = 2 };

/* Key types a caller gives: 6..8 AES-128/192/256, 9..11 the same again. */
enum { ORVSEC_KEY_TYPE_FIRST = 6, ORVSEC_KEY_TYPE_ENDORSEMENT = 8, ORVSEC_KEY_TYPE_LAST = 11 };

typedef struct OrvsecPasswordInfo {
    const char *text;
    uint32_t length;
} OrvsecPasswordInfo;

typedef struct OrvsecKeyInfo {
    OrvsecPasswordInfo ringPassword;
    OrvsecPasswordInfo keyPassword;
    uint32_t keyNumber;
} OrvsecKeyInfo;

/* 8 bytes: word 0 the running marker, word 1 the failed flag. Any 8 bytes
 * of the caller's will do; they need no alignment. */
typedef struct OrvsecAesContext {
    uint32_t marker;
    uint32_t failed;
} OrvsecAesContext;

/* One slot of a key ring (16 bytes): key number (0 = free), type, data
 * length (64), offset of its 64-byte data from the ring's start. */
typedef struct OrvsecKeyEntry {
    uint32_t keyNumber;
    uint32_t type;
    uint32_t length;
    uint32_t data;
} OrvsecKeyEntry;

/* What OrvsecKeyRingGetKey hands back: the two passwords of the request,
 * the ring key's wrapped data and the key's wrapped data (pointers into
 * the ring). */
typedef struct OrvsecKeyData {
    OrvsecPasswordInfo ringPassword;
    OrvsecPasswordInfo keyPassword;
    const uint8_t *ringKeyData;
    uint32_t ringKeyLength;
    const uint8_t *keyData;
    uint32_t keyLength;
} OrvsecKeyData;

ORVSEC_API const char *OrvsecGetVersion(void);

/* Device layer: one request to the secure processor each. */
ORVSEC_API int VkDRBGGen(uint8_t *buffer, uint32_t length);
ORVSEC_API int VkOEMHashKeyRead(uint8_t *buffer, uint32_t length);
ORVSEC_API int VkLifecycleRead(uint32_t word, uint32_t words[2]);
ORVSEC_API int VkOemUuidRead(uint8_t *buffer, uint32_t length);
ORVSEC_API int VkAesEncryptECBInitNonFips(const uint8_t *key, uint32_t keyBytes);
ORVSEC_API int VkAesDecryptECBInitNonFips(const uint8_t *key, uint32_t keyBytes);
ORVSEC_API int VkAesEncryptECBInitFips(void);
ORVSEC_API int VkAesDecryptECBInitFips(void);
ORVSEC_API int VkAesEncryptCBCInitNonFips(const uint8_t *key, uint32_t keyBytes, const uint8_t *iv);
ORVSEC_API int VkAesDecryptCBCInitNonFips(const uint8_t *key, uint32_t keyBytes, const uint8_t *iv);
ORVSEC_API int VkAesProcess(const uint8_t *input, uint8_t *output, uint32_t length);
ORVSEC_API int VkAesFinish(void);

/* AES. Key sizes are in bits (128, 192, 256). */
ORVSEC_API uint32_t OrvsecAesBufferSize(void);
ORVSEC_API int OrvsecAesEncryptECBInitNonFips(const uint8_t *key, uint32_t keyBits, OrvsecAesContext *ctx);
ORVSEC_API int OrvsecAesDecryptECBInitNonFips(const uint8_t *key, uint32_t keyBits, OrvsecAesContext *ctx);
ORVSEC_API int OrvsecAesEncryptCBCInitNonFips(const uint8_t *key, uint32_t keyBits, const uint8_t *iv,
                                              OrvsecAesContext *ctx);
ORVSEC_API int OrvsecAesDecryptCBCInitNonFips(const uint8_t *key, uint32_t keyBits, const uint8_t *iv,
                                              OrvsecAesContext *ctx);
ORVSEC_API int OrvsecAesEncryptECBInitFips(const OrvsecKeyInfo *key, const void *ring, OrvsecAesContext *ctx);
ORVSEC_API int OrvsecAesDecryptECBInitFips(const OrvsecKeyInfo *key, const void *ring, OrvsecAesContext *ctx);
ORVSEC_API int OrvsecAesEncryptCBCInitFips(const OrvsecKeyInfo *key, const void *ring, const uint8_t *iv,
                                           OrvsecAesContext *ctx);
ORVSEC_API int OrvsecAesDecryptCBCInitFips(const OrvsecKeyInfo *key, const void *ring, const uint8_t *iv,
                                           OrvsecAesContext *ctx);
ORVSEC_API int OrvsecAesEncryptECBProcess(const uint8_t *input, uint8_t *output, uint32_t length,
                                          OrvsecAesContext *ctx);
ORVSEC_API int OrvsecAesDecryptECBProcess(const uint8_t *input, uint8_t *output, uint32_t length,
                                          OrvsecAesContext *ctx);
ORVSEC_API int OrvsecAesEncryptCBCProcess(const uint8_t *input, uint8_t *output, uint32_t length,
                                          OrvsecAesContext *ctx);
ORVSEC_API int OrvsecAesDecryptCBCProcess(const uint8_t *input, uint8_t *output, uint32_t length,
                                          OrvsecAesContext *ctx);
/* Encryption: `length` plain bytes in; with padding mode 1 or 2 the output
 * has length - length % 16 + 16 bytes. Decryption: `length` is the plain
 * length wanted; with padding the input holds the whole padded block. */
ORVSEC_API int OrvsecAesEncryptECBFinish(const uint8_t *input, uint8_t *output, uint32_t length,
                                         uint32_t padding, OrvsecAesContext *ctx);
ORVSEC_API int OrvsecAesDecryptECBFinish(const uint8_t *input, uint8_t *output, uint32_t length,
                                         uint32_t padding, OrvsecAesContext *ctx);
ORVSEC_API int OrvsecAesEncryptCBCFinish(const uint8_t *input, uint8_t *output, uint32_t length,
                                         uint32_t padding, OrvsecAesContext *ctx);
ORVSEC_API int OrvsecAesDecryptCBCFinish(const uint8_t *input, uint8_t *output, uint32_t length,
                                         uint32_t padding, OrvsecAesContext *ctx);

/* Digests: the context buffers are the sizes given, any alignment. */
ORVSEC_API uint32_t OrvsecSha1BufferSize(void);
ORVSEC_API uint32_t OrvsecSha224BufferSize(void);
ORVSEC_API uint32_t OrvsecSha256BufferSize(void);
ORVSEC_API int OrvsecSha1Init(void *ctx);
ORVSEC_API int OrvsecSha1Update(const uint8_t *data, uint32_t length, void *ctx);
ORVSEC_API int OrvsecSha1Final(uint8_t *digest, void *ctx);
ORVSEC_API int OrvsecSha1MessageDigest(const uint8_t *data, uint32_t length, uint8_t *digest);
ORVSEC_API int OrvsecSha224Init(void *ctx);
ORVSEC_API int OrvsecSha224Update(const uint8_t *data, uint32_t length, void *ctx);
ORVSEC_API int OrvsecSha224Final(uint8_t *digest, void *ctx);
ORVSEC_API int OrvsecSha224MessageDigest(const uint8_t *data, uint32_t length, uint8_t *digest);
ORVSEC_API int OrvsecSha256Init(void *ctx);
ORVSEC_API int OrvsecSha256Update(const uint8_t *data, uint32_t length, void *ctx);
ORVSEC_API int OrvsecSha256Final(uint8_t *digest, void *ctx);
ORVSEC_API int OrvsecSha256MessageDigest(const uint8_t *data, uint32_t length, uint8_t *digest);

/* Random numbers and identity. */
ORVSEC_API int OrvsecDRBGGen(uint8_t *buffer, uint32_t length);
ORVSEC_API int OrvsecOEMHashKeyRead(uint8_t *buffer, uint32_t length);
ORVSEC_API int OrvsecOemUuidRead(uint8_t *buffer, uint32_t length);
ORVSEC_API int OrvsecLifecycleRead(uint32_t word, uint32_t *result);

/* Key rings: (a + b) x 80 + 248 bytes for a slots of table A and b of table
 * B; 0 when that does not fit in 32 bits. */
ORVSEC_API uint32_t OrvsecKeyRingBufferSize(uint32_t a, uint32_t b);
ORVSEC_API uint32_t OrvsecKeyRingImageBufferSize(uint32_t a, uint32_t b);
ORVSEC_API int OrvsecDmKeyRingInit(const OrvsecPasswordInfo *ringPassword, uint32_t a, uint32_t b, void *buffer);
ORVSEC_API int OrvsecKeyRingInit(const OrvsecKeyInfo *endorsement, const void *endorsementRing,
                                 const OrvsecPasswordInfo *ringPassword, uint32_t a, uint32_t b, void *buffer);
ORVSEC_API int OrvsecDmKeyRingCreateSymUsrKey(const OrvsecPasswordInfo *ringPassword,
                                              const OrvsecPasswordInfo *keyPassword, uint32_t type,
                                              uint32_t *keyNumber, void *ring);
ORVSEC_API int OrvsecDmKeyRingCreateEndorsementKey(const OrvsecPasswordInfo *ringPassword,
                                                   const OrvsecPasswordInfo *keyPassword, uint32_t *keyNumber,
                                                   void *ring);
ORVSEC_API int OrvsecDmKeyRingEnrollAesKey(const OrvsecPasswordInfo *ringPassword,
                                           const OrvsecPasswordInfo *keyPassword, const uint8_t *key,
                                           uint32_t reserved, uint32_t type, uint32_t *keyNumber, void *ring);
ORVSEC_API int OrvsecDmKeyRingEnrollEndorsementKey(const OrvsecPasswordInfo *ringPassword,
                                                   const OrvsecPasswordInfo *keyPassword, const uint8_t *key,
                                                   uint32_t *keyNumber, void *ring);
ORVSEC_API int OrvsecKeyRingCreateSymUsrKey(const OrvsecKeyInfo *endorsement, const void *endorsementRing,
                                            const OrvsecPasswordInfo *ringPassword,
                                            const OrvsecPasswordInfo *keyPassword, uint32_t type,
                                            uint32_t *keyNumber, void *ring);
ORVSEC_API int OrvsecDmKeyRingDeleteUsrKey(const OrvsecKeyInfo *key, void *ring);
ORVSEC_API int OrvsecKeyRingDeleteUsrKey(const OrvsecKeyInfo *key, void *ring);
ORVSEC_API int OrvsecKeyRingGetKey(OrvsecKeyData *result, uint32_t *type, uint32_t reserved,
                                   const OrvsecKeyInfo *key, const void *ring);
ORVSEC_API int OrvsecKeyRingGetEndorsementKey(OrvsecKeyData *result, uint32_t *type, uint32_t reserved,
                                              const OrvsecKeyInfo *key, const void *ring);
ORVSEC_API int OrvsecKeyRingCheckKey(const char *password, uint32_t length, const uint8_t *keyData,
                                     uint32_t dataLength);
ORVSEC_API int OrvsecKeyRingGetTotalKeyNum(uint32_t *aTotal, uint32_t *bTotal, const void *ring);
ORVSEC_API int OrvsecKeyRingImageGetTotalKeyNum(uint32_t *aTotal, uint32_t *bTotal, const void *image);
ORVSEC_API int OrvsecKeyRingGetUsedKeyNum(uint32_t *aUsed, uint32_t *bUsed, const void *ring);
ORVSEC_API int OrvsecKeyRingGetFreeKeyNum(uint32_t *aFree, uint32_t *bFree, const void *ring);
ORVSEC_API int OrvsecKeyRingImageSave(const void *ring, void *destination);
/* Restores into a destination sized with OrvsecKeyRingBufferSize for the
 * image's own counts. */
ORVSEC_API int OrvsecKeyRingImageRestore(const void *image, void *destination);
/* The same for an image of imageSize bytes into a destination of
 * destinationSize bytes: an image longer than either is refused before
 * anything is read past its header. */
ORVSEC_API int OrvsecKeyRingImageRestoreSized(const void *image, uint32_t imageSize, void *destination,
                                              uint32_t destinationSize);

/* ECDSA P-256 over a SHA-256 digest: the public key's X and Y (32 bytes
 * each), the digest (32 bytes), the signature's r and s (32 bytes each).
 * 0 with *valid 1 for a signature that checks out, 0 for any other
 * (a key that is no point of the curve included); a negative code for a
 * null pointer or a wrong length, with *valid untouched. */
ORVSEC_API int OrvsecEccpDsaSha256Verify(const uint8_t *publicX, uint32_t publicXLength, const uint8_t *publicY,
                                         uint32_t publicYLength, const uint8_t *digest, uint32_t digestLength,
                                         const uint8_t *signatureR, const uint8_t *signatureS,
                                         uint32_t signatureLength, uint32_t *valid);

/* Entry points this processor offers no work for. */
ORVSEC_API int OrvsecInit(void);
ORVSEC_API int OrvsecExit(void);
ORVSEC_API int OrvsecDRBGReseed(void);
ORVSEC_API int OrvsecPlayReadyKeyBind(const OrvsecPasswordInfo *ringPassword, const OrvsecPasswordInfo *keyPassword,
                                      const uint8_t *data, uint32_t value, uint32_t type, uint32_t kind,
                                      uint32_t count, uint32_t *keyNumber, void *ring);
ORVSEC_API int OrvsecOemTransitKeyProvision(uint32_t type, uint32_t slot, const void *data);
ORVSEC_API int OrvsecRkekProvision(void);
ORVSEC_API int OrvsecLifecycleAdvance(void);
ORVSEC_API uint32_t OrvsecEccpDsaSha256SignBufferSize(void);
ORVSEC_API int OrvsecEccpDsaSha256SignInitFips(const OrvsecKeyInfo *key, const void *ring, void *ctx);
ORVSEC_API int OrvsecEccpDsaSha256SignUpdate(const uint8_t *data, uint32_t length, void *ctx);
ORVSEC_API int OrvsecEccpDsaSha256SignFinal(uint8_t *signature, uint32_t *length, void *ctx);
/* The trust-status word (0x400). */
ORVSEC_API int OrvsecTrustStatusRegisterRead(uint32_t *status);

#ifdef __cplusplus
}
#endif

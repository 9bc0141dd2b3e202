// The secure store: caller data enciphered by the secure processor, kept
// with the key rings that guard it in one caller buffer, and saved as a
// self-checking image.

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "device/orvsec/orvsec_ss.h"
#include "imagetools/base/little_endian.h"
// The six passwords and the endorsement key, made at build time from the
// key file the build names (see the README).
#include "orvsec_ss_keys.h"

namespace {

constexpr uint32_t kRingSize = 328;  // one slot in table A, none in table B
// The least room a key-ring image needs: ImageRestoreSized refuses an offset that leaves fewer
// bytes than this before the image's end.
constexpr uint32_t kRingHeader = 248;
// End of the header, whose last field, kAesAt, takes bytes 64 to 67. No area may begin before this
// offset.
constexpr uint32_t kFirstArea = 68;
constexpr uint32_t kAesContextSize = 8;
constexpr uint32_t kTrustStatusBit = 0x400;
// PRKeyBind insists on getting this number for its one key, so PRKeyInfoInit can name the key
// without looking at the ring.
constexpr uint32_t kPlayReadyKeyNumber = 0x80000000;

// Byte offsets of the header fields, shared by stores and images. Each is a 32-bit number except
// kHash, which takes 32 bytes (8 to 39). The digest starts at kDataSize, so size, state and the
// hash itself lie outside it.
enum StoreField : uint32_t {
    kSize = 0,
    kState = 4,
    kHash = 8,
    kHashedFrom = 40,
    kDataSize = 40,
    kKeyNumber = 44,
    kDataAt = 48,
    kUserRingAt = 52,
    kImageAreaAt = 56,
    kEndorsementRingAt = 60,
    kAesAt = 64,
};

constexpr uint64_t align8(uint64_t x)
{
    return (x + 7) & ~uint64_t(7);
}

// Room for the data with its padding: at least one byte of padding always fits, so a full last
// block brings a further block. 20 bytes take 32, 16 bytes also take 32, and 0 bytes take 16.
constexpr uint64_t dataAreaSize(uint32_t dataSize)
{
    return (dataSize & ~uint64_t(15)) + 16;
}

// Adds up the data area, three key-ring areas, the AES context and slack, then rounds down to a
// multiple of 8. For 20 bytes of data: 32 + 984 + 8 + 64 + 75 = 1163, which gives 1160. The sum is
// 64 bits wide, so a huge data size comes out too large instead of wrapping.
constexpr uint64_t storeSize(uint32_t dataSize)
{
    return (dataAreaSize(dataSize) + 3 * kRingSize + kAesContextSize + 64 + 75) & ~uint64_t(7);
}
// These pin the formula. An image carries its size, and layoutOf turns down one that differs from
// the formula's result, so a change here would shut out images already saved.
static_assert(storeSize(0) == 1144);
static_assert(storeSize(20) == 1160);

// Where everything lies in a store of the given data size. Positions are
// offsets from the store's start, in memory as in an image.
struct StoreLayout {
    uint32_t size = 0;
    uint32_t dataSize = 0;
    uint32_t dataArea = 0;
    uint32_t data = 0;
    uint32_t userRing = 0;
    uint32_t endorsementRing = 0;
    uint32_t imageArea = 0;
    uint32_t aesAfterInit = 0;
    uint32_t aesAfterRestore = 0;
};

// Places the areas one after another, each on a multiple of 8. For 20 bytes of data: data at 72,
// user ring at 104, endorsement ring at 432, ring image at 760, AES context at 1088, in a store of
// 1160 bytes. Empty when the size does not fit in 32 bits.
std::optional<StoreLayout> storeLayout(uint32_t dataSize)
{
    uint64_t size = storeSize(dataSize);
    if (size > UINT32_MAX)
        return std::nullopt;
    StoreLayout l;
    l.size = static_cast<uint32_t>(size);
    l.dataSize = dataSize;
    l.dataArea = static_cast<uint32_t>(dataAreaSize(dataSize));
    l.data = static_cast<uint32_t>(align8(kFirstArea));
    l.userRing = static_cast<uint32_t>(align8(uint64_t(l.data) + l.dataArea));
    l.endorsementRing = static_cast<uint32_t>(align8(uint64_t(l.userRing) + kRingSize));
    l.imageArea = static_cast<uint32_t>(align8(uint64_t(l.endorsementRing) + kRingSize));
    l.aesAfterInit = static_cast<uint32_t>(align8(uint64_t(l.imageArea) + kRingSize));
    // A restored store holds no endorsement ring, so its AES context takes that place.
    l.aesAfterRestore = l.endorsementRing;
    return l;
}

// Header fields are little-endian whatever the host, so an image means the same on every machine.
uint32_t get32(const void* base, uint32_t offset)
{
    return le::Get32(static_cast<const uint8_t*>(base) + offset);
}

void put32(void* base, uint32_t offset, uint32_t value)
{
    le::Put32(static_cast<uint8_t*>(base) + offset, value);
}

uint8_t* at(void* base, uint32_t offset)
{
    return static_cast<uint8_t*>(base) + offset;
}

const uint8_t* at(const void* base, uint32_t offset)
{
    return static_cast<const uint8_t*>(base) + offset;
}

// The layout of a store whose size field agrees with its data size; a
// store in any other shape is not in a state to work on.
std::optional<StoreLayout> layoutOf(const void* store)
{
    // A zeroed header fails the test below, since data size 0 calls for 1144 bytes and not 0.
    auto l = storeLayout(get32(store, kDataSize));
    if (!l || l->size != get32(store, kSize))
        return std::nullopt;
    return l;
}

// A built-in password: the whole array, which holds no terminator.
template <size_t N>
OrvsecPasswordInfo password(const char (&text)[N])
{
    return OrvsecPasswordInfo{text, static_cast<uint32_t>(N)};
}

OrvsecKeyInfo userKeyInfo(uint32_t keyNumber)
{
    return OrvsecKeyInfo{password(orvsec_ss_keys::kUserRingPassword), password(orvsec_ss_keys::kUserKeyPassword), keyNumber};
}

OrvsecAesContext* aesContext(void* store, uint32_t offset)
{
    // The AES functions read the context byte by byte, so any position will do.
    return reinterpret_cast<OrvsecAesContext*>(at(store, offset));
}

// Hashes from kHashedFrom to the end, 1120 bytes of a 1160-byte image. The caller must have made
// sure that size is at least kHashedFrom and within the buffer.
bool imageDigest(const void* image, uint32_t size, uint8_t digest[32])
{
    unsigned int n = 0;
    return EVP_Digest(at(image, kHashedFrom), size - kHashedFrom, digest, &n, EVP_sha256(), nullptr) == 1 &&
           n == 32;
}

bool validKeyType(uint32_t type)
{
    return type >= ORVSEC_KEY_TYPE_FIRST && type <= ORVSEC_KEY_TYPE_LAST;
}

// Tests two ranges of the same size. Ranges that only touch, one ending where the other begins, do
// not count as overlapping.
bool overlap(const void* a, const void* b, uint32_t size)
{
    auto pa = reinterpret_cast<uintptr_t>(a);
    auto pb = reinterpret_cast<uintptr_t>(b);
    return pa < pb + size && pb < pa + size;
}

}  // namespace

extern "C" {

// Leaves *size alone on failure. A data size whose store would not fit in 32 bits is a range
// error.
int OrvsecGetSecureStoreSize(uint32_t dataSize, uint32_t* size)
{
    if (!size)
        return ORVSEC_ERR_NULL;
    auto l = storeLayout(dataSize);
    if (!l)
        return ORVSEC_SS_ERR_RANGE;
    *size = l->size;
    return ORVSEC_OK;
}

// Builds an empty store: an endorsement ring with the built-in key enrolled, then a user ring with
// a new symmetric key that will encipher the data. The caller's buffer must hold the full size
// from OrvsecGetSecureStoreSize, and whatever was in it is lost.
int OrvsecSecureStoreInit(uint32_t dataSize, void* store)
{
    std::printf("INFO - ORVsec SS Version is %d.%d\n", 2, 0);
    if (!store)
        return ORVSEC_ERR_NULL;
    auto l = storeLayout(dataSize);
    if (!l)
        return ORVSEC_SS_ERR_RANGE;
    // Clearing comes first so that a failure further down leaves size and state at 0, which every
    // later call refuses.
    std::memset(store, 0, l->size);
    put32(store, kDataAt, l->data);
    put32(store, kUserRingAt, l->userRing);
    put32(store, kImageAreaAt, l->imageArea);
    put32(store, kEndorsementRingAt, l->endorsementRing);
    put32(store, kAesAt, l->aesAfterInit);

    OrvsecPasswordInfo endorsementRing = password(orvsec_ss_keys::kEndorsementRingPassword);
    OrvsecPasswordInfo endorsementKey = password(orvsec_ss_keys::kEndorsementKeyPassword);
    OrvsecPasswordInfo userRing = password(orvsec_ss_keys::kUserRingPassword);
    OrvsecPasswordInfo userKey = password(orvsec_ss_keys::kUserKeyPassword);
    uint32_t endorsementNumber = 0;
    uint32_t userNumber = 0;
    if (int rc = OrvsecDmKeyRingInit(&endorsementRing, 1, 0, at(store, l->endorsementRing)); rc != ORVSEC_OK)
        return rc;
    if (int rc = OrvsecDmKeyRingEnrollEndorsementKey(&endorsementRing, &endorsementKey,
                                                     orvsec_ss_keys::kEndorsementKey, &endorsementNumber,
                                                     at(store, l->endorsementRing));
        rc != ORVSEC_OK)
        return rc;
    if (int rc = OrvsecDmKeyRingInit(&userRing, 1, 0, at(store, l->userRing)); rc != ORVSEC_OK)
        return rc;
    // The number given to the new key is kept in the header, because Write and Read need it to
    // name the key.
    if (int rc = OrvsecDmKeyRingCreateSymUsrKey(&userRing, &userKey, ORVSEC_KEY_TYPE_ENDORSEMENT, &userNumber,
                                                at(store, l->userRing));
        rc != ORVSEC_OK)
        return rc;
    // The size and state go in last: only a store with both rings complete passes the checks in
    // Write.
    put32(store, kSize, l->size);
    put32(store, kDataSize, dataSize);
    put32(store, kKeyNumber, userNumber);
    put32(store, kState, ORVSEC_SS_STATE_INIT);
    return ORVSEC_OK;
}

// Enciphers the data into the store, once per Init, since success moves the state on. The length
// may be below the store's data size, but it is not recorded, so the caller has to remember it for
// Read.
int OrvsecSecureStoreWrite(const uint8_t* data, uint32_t length, void* store)
{
    if (!data || !store)
        return ORVSEC_ERR_NULL;
    auto l = layoutOf(store);
    if (get32(store, kState) != ORVSEC_SS_STATE_INIT || !l)
        return ORVSEC_SS_ERR_STATE;
    if (length > l->dataSize)
        return ORVSEC_SS_ERR_RANGE;
    OrvsecKeyInfo key = userKeyInfo(get32(store, kKeyNumber));
    OrvsecAesContext* ctx = aesContext(store, l->aesAfterInit);
    if (int rc = OrvsecAesEncryptECBInitFips(&key, at(store, l->userRing), ctx); rc != ORVSEC_OK)
        return rc;
    if (int rc = OrvsecAesEncryptECBFinish(data, at(store, l->data), length, ORVSEC_PAD_COUNT, ctx);
        rc != ORVSEC_OK)
        return rc;
    // Reached only on success; after a failed encryption the state is still INIT and Write may be
    // called again.
    put32(store, kState, ORVSEC_SS_STATE_WRITTEN);
    return ORVSEC_OK;
}

// Deciphers from a restored store; one that was only written must first go through an image. The
// AES context lives inside the store, so a read changes the store, and two reads of the same store
// must not run at once.
int OrvsecSecureStoreRead(void* store, uint32_t length, uint8_t* output)
{
    if (!store || !output)
        return ORVSEC_ERR_NULL;
    // This comes before the state check, so a zeroed store answers a non-zero length with a range
    // error, not a state error.
    if (length > get32(store, kDataSize))
        return ORVSEC_SS_ERR_RANGE;
    auto l = layoutOf(store);
    if (get32(store, kState) != ORVSEC_SS_STATE_RESTORED || !l)
        return ORVSEC_SS_ERR_STATE;
    OrvsecKeyInfo key = userKeyInfo(get32(store, kKeyNumber));
    OrvsecAesContext* ctx = aesContext(store, l->aesAfterRestore);
    if (int rc = OrvsecAesDecryptECBInitFips(&key, at(store, l->userRing), ctx); rc != ORVSEC_OK)
        return rc;
    return OrvsecAesDecryptECBFinish(at(store, l->data), output, length, ORVSEC_PAD_COUNT, ctx);
}

// Turns a written store into an image of the same size. The image may be the store's own buffer,
// hence memmove, and the store then becomes the image. Otherwise the store stays in the WRITTEN
// state and can be saved again.
int OrvsecSecureStoreImageSave(void* store, void* image)
{
    if (!store || !image)
        return ORVSEC_ERR_NULL;
    auto l = layoutOf(store);
    if (get32(store, kState) != ORVSEC_SS_STATE_WRITTEN || !l)
        return ORVSEC_SS_ERR_STATE;
    // The ring image must be in its area before the copy below, which carries it into the image
    // and under the digest.
    if (int rc = OrvsecKeyRingImageSave(at(store, l->userRing), at(store, l->imageArea)); rc != ORVSEC_OK)
        return rc;
    // The copy covers the whole image, so nothing of an older image stays.
    std::memmove(image, store, l->size);
    // The offsets come from the layout, not from the store's own fields, and must be set before
    // hashing because the digest covers them.
    put32(image, kDataAt, l->data);
    put32(image, kUserRingAt, l->userRing);
    put32(image, kImageAreaAt, l->imageArea);
    uint8_t digest[32];
    if (!imageDigest(image, l->size, digest))
        return ORVSEC_ERR_IOCTL;
    std::memcpy(at(image, kHash), digest, sizeof digest);
    // The state lies outside the digest, so it can change after hashing; setting it last means a
    // failed save is not marked as an image.
    put32(image, kState, ORVSEC_SS_STATE_IMAGE);
    return ORVSEC_OK;
}

// Checks the header against both buffer sizes, then the digest, and only then copies. The
// parameter storeSize is the caller's buffer size and hides the function of that name.
int OrvsecSecureStoreImageRestoreSized(const void* image, uint32_t imageSize, void* store, uint32_t storeSize)
{
    if (!image || !store)
        return ORVSEC_ERR_NULL;
    // Without a whole header even the state and size fields could not be read.
    if (imageSize < kFirstArea)
        return ORVSEC_SS_ERR_RANGE;
    if (get32(image, kState) != ORVSEC_SS_STATE_IMAGE)
        return ORVSEC_SS_ERR_STATE;
    // The size field lies outside the digest: it must be the size the
    // image's own data size gives, and fit both buffers, before anything
    // past the header is read or the store is touched.
    uint32_t size = get32(image, kSize);
    auto l = layoutOf(image);
    if (!l)
        return ORVSEC_SS_ERR_REFUSED;
    // The buffers must not overlap, because the store is cleared before the image is hashed and
    // copied.
    if (size > imageSize || size > storeSize || overlap(image, store, size))
        return ORVSEC_SS_ERR_RANGE;
    // Where the image keeps its data and its key-ring image is its maker's
    // business (a maker that aligned real addresses may have moved them by
    // a few bytes); both must lie inside the image.
    uint32_t dataAt = get32(image, kDataAt);
    uint32_t ringImageAt = get32(image, kImageAreaAt);
    // The sums are 64 bits wide, so an offset near the top of the 32-bit range cannot wrap round
    // and pass.
    if (dataAt < kFirstArea || uint64_t(dataAt) + l->dataArea > size || ringImageAt < kFirstArea ||
        uint64_t(ringImageAt) + kRingHeader > size)
        return ORVSEC_SS_ERR_REFUSED;

    // From here a failure leaves the store with state 0, so Read refuses it.
    std::memset(store, 0, size);
    put32(store, kSize, size);
    put32(store, kDataSize, l->dataSize);
    put32(store, kKeyNumber, get32(image, kKeyNumber));
    uint8_t digest[32];
    if (!imageDigest(image, size, digest) || CRYPTO_memcmp(digest, at(image, kHash), sizeof digest) != 0)
        return ORVSEC_SS_ERR_REFUSED;
    // The data may sit at another offset in the image, but in the store it goes where the layout
    // puts it, which is where Read looks.
    std::memcpy(at(store, l->data), at(image, dataAt), l->dataArea);
    // The ring image may use no more than what remains of the image: at offset 760 of 1160 that is
    // 400 bytes. The result must fit the user ring's area.
    if (int rc = OrvsecKeyRingImageRestoreSized(at(image, ringImageAt), size - ringImageAt, at(store, l->userRing),
                                                kRingSize);
        rc != ORVSEC_OK)
        return rc;
    put32(store, kDataAt, l->data);
    put32(store, kUserRingAt, l->userRing);
    put32(store, kAesAt, l->aesAfterRestore);
    put32(store, kState, ORVSEC_SS_STATE_RESTORED);
    return ORVSEC_OK;
}

int OrvsecSecureStoreImageRestore(const void* image, void* store)
{
    if (!image || !store)
        return ORVSEC_ERR_NULL;
    // Without sizes, both buffers are taken to be as large as the image's
    // data size makes a store.
    auto l = layoutOf(image);
    // Without a layout the sized version cannot be called, so this picks the error it would have
    // given, which tests the state first.
    if (!l)
        return get32(image, kState) != ORVSEC_SS_STATE_IMAGE ? ORVSEC_SS_ERR_STATE : ORVSEC_SS_ERR_REFUSED;
    return OrvsecSecureStoreImageRestoreSized(image, l->size, store, l->size);
}

// Fills in the same two passwords that PRKeyBind uses, so the result names the key bound there.
int OrvsecSecureStorePRKeyInfoInit(OrvsecKeyInfo* info)
{
    if (!info)
        return ORVSEC_ERR_NULL;
    *info = OrvsecKeyInfo{password(orvsec_ss_keys::kContentRingPassword), password(orvsec_ss_keys::kContentKeyPassword),
                          kPlayReadyKeyNumber};
    return ORVSEC_OK;
}

// Makes a new ring with a single slot in table B, binds one key into it and leaves the ring in
// image form. Anything already in the buffer is replaced.
int OrvsecSecureStorePRKeyBind(uint32_t kind, const uint8_t* data, uint32_t type, uint32_t value, void* ring)
{
    if (!data || !ring)
        return ORVSEC_ERR_NULL;
    if (!validKeyType(type) || !(kind == 29 || (kind >= 37 && kind <= 41)))
        return ORVSEC_SS_ERR_RANGE;
    uint32_t status = 0;
    if (int rc = OrvsecTrustStatusRegisterRead(&status); rc != ORVSEC_OK)
        return rc;
    // Binding needs this status bit set, while OrvsecSecureStoreTransitKeyProv needs it clear, so
    // at any one status only one of the two is allowed.
    if (!(status & kTrustStatusBit))
        return ORVSEC_SS_ERR_REFUSED;
    OrvsecPasswordInfo ringPassword = password(orvsec_ss_keys::kContentRingPassword);
    OrvsecPasswordInfo keyPassword = password(orvsec_ss_keys::kContentKeyPassword);
    if (int rc = OrvsecDmKeyRingInit(&ringPassword, 0, 1, ring); rc != ORVSEC_OK)
        return rc;
    uint32_t number = 0;
    // The order differs from this function's own parameters: value, type and kind follow the data.
    if (int rc = OrvsecPlayReadyKeyBind(&ringPassword, &keyPassword, data, value, type, kind, 1, &number, ring);
        rc != ORVSEC_OK)
        return rc;
    // PRKeyInfoInit hands out the fixed number, so a key bound under any other could not be found
    // through it.
    if (number != kPlayReadyKeyNumber)
        return ORVSEC_ERR_KEY_NOT_FOUND;
    // The ring is both source and target, so its image replaces it in place.
    return OrvsecKeyRingImageSave(ring, ring);
}

// Passes a transit key on to the processor for slot 0, 1 or 2, and only while the trust status bit
// is clear.
int OrvsecSecureStoreTransitKeyProv(uint32_t type, uint32_t slot, const void* pointer)
{
    if (!pointer)
        return ORVSEC_ERR_NULL;
    if (!validKeyType(type) || slot > 2)
        return ORVSEC_SS_ERR_RANGE;
    uint32_t status = 0;
    if (int rc = OrvsecTrustStatusRegisterRead(&status); rc != ORVSEC_OK)
        return rc;
    if (status & kTrustStatusBit)
        return ORVSEC_SS_ERR_REFUSED;
    return OrvsecOemTransitKeyProvision(type, slot, pointer);
}

OrvsecPasswordInfo* _OrvsecPasswdInfoInit(OrvsecPasswordInfo* info, const char* text, uint32_t length)
{
    if (info)
        *info = OrvsecPasswordInfo{text, length};
    return info;
}

// Either password may be null and then stays empty, as the whole structure is cleared first.
OrvsecKeyInfo* _OrvsecKeyInfoInit(OrvsecKeyInfo* info, const OrvsecPasswordInfo* ringPassword,
                                  const OrvsecPasswordInfo* keyPassword, uint32_t keyNumber)
{
    if (!info)
        return info;
    *info = OrvsecKeyInfo{};
    if (ringPassword)
        info->ringPassword = *ringPassword;
    if (keyPassword)
        info->keyPassword = *keyPassword;
    info->keyNumber = keyNumber;
    return info;
}

// Reverses the whole buffer in place, not word by word: 01 02 03 04 becomes 04 03 02 01, and the
// middle byte of an odd length stays put. Lengths 0 and 1 are left alone; for 0, length - 1 would
// wrap.
void* _OrvsecSS_ByteSwap(void* buffer, uint32_t length)
{
    if (buffer && length >= 2) {
        auto* p = static_cast<uint8_t*>(buffer);
        for (uint32_t i = 0, j = length - 1; i < j; ++i, --j) {
            uint8_t t = p[i];
            p[i] = p[j];
            p[j] = t;
        }
    }
    return buffer;
}

void __tmp_print_u32_array(const uint32_t* words, uint32_t count)
{
    std::printf("0:  ");
    for (uint32_t i = 0; words && i < count; ++i) {
        // The label is the row number, not the word index: word 8 starts the row marked 1.
        if (i > 0 && i % 8 == 0)
            std::printf("\n%u:  ", i / 8);
        std::printf("0x%08x ", words[i]);
    }
    std::printf("\r\n");
}

}  // extern "C"

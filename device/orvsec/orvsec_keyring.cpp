// Password-protected key rings in their callers' buffers, and their
// self-checking images.

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "device/orvsec/keyring_layout.h"
#include "device/orvsec/orvsec.h"

namespace orvsec {
namespace {

// Keeps password-protected keys in a ring that lives entirely in the caller's buffer, with two
// internal keys and two tables of user slots. An init lays out the ring and sets its marker last;
// create and enroll calls then fill slots of table A, and delete calls free slots in either table.
// A password is checked by deciphering a key's data with the processor's own key and comparing the
// SHA-256 at its front. Saving adds a digest that restoring verifies before it copies. Nothing
// here locks a ring, so callers sharing one must take turns.
constexpr uint32_t kSecretSize = 32;

// Offsets are in bytes and are not checked here; callers take them from a layout or from the fixed
// header positions.
uint8_t* at(void* ring, uint32_t offset)
{
    return static_cast<uint8_t*>(ring) + offset;
}

const uint8_t* at(const void* ring, uint32_t offset)
{
    return static_cast<const uint8_t*>(ring) + offset;
}

bool sha256(const void* data, size_t size, uint8_t digest[32])
{
    unsigned int n = 0;
    return EVP_Digest(data, size, digest, &n, EVP_sha256(), nullptr) == 1 && n == 32;
}

// Runs one operation with the processor's own key over the 64 bytes of a
// wrapped key, each step returning its failure.
int deviceKeyRun(bool encrypt, const uint8_t* input, uint8_t* output)
{
    int rc = encrypt ? VkAesEncryptECBInitFips() : VkAesDecryptECBInitFips();
    if (rc != ORVSEC_OK)
        return rc;
    rc = VkAesProcess(input, output, kKeyDataSize);
    // The finish runs even if processing failed, so the processor is not left with an open
    // operation. The first error is the one returned.
    int end = VkAesFinish();
    return rc != ORVSEC_OK ? rc : end;
}

// Wrapped key data: the password's SHA-256, then the secret, enciphered
// with the processor's own key as one run.
int wrapKey(const OrvsecPasswordInfo& password, const uint8_t secret[kSecretSize], uint8_t* out)
{
    // Bytes 0 to 31 hold the password digest and bytes 32 to 63 the secret. The buffer is wiped on
    // success and failure alike.
    uint8_t plain[kKeyDataSize];
    int rc = ORVSEC_OK;
    // Relies on callers having passed the password through checkPasswordInfo, so the text is not
    // null and not empty.
    if (!sha256(password.text, password.length, plain))
        rc = ORVSEC_ERR_IOCTL;
    else {
        std::memcpy(plain + 32, secret, kSecretSize);
        rc = deviceKeyRun(true, plain, out);
    }
    OPENSSL_cleanse(plain, sizeof plain);
    return rc;
}

// Also guards enrolledKeyBytes, which uses the type as a table index without a check of its own.
bool validKeyType(uint32_t type)
{
    return type >= ORVSEC_KEY_TYPE_FIRST && type <= ORVSEC_KEY_TYPE_LAST;
}

// Lays out an empty ring and makes its two internal keys from the ring
// password; the marker is set only once both exist. `beforeEachKey`
// may refuse a key (OrvsecKeyRingInit checks its endorsement key there).
template <typename Check>
int initRing(const OrvsecPasswordInfo* ringPassword, uint32_t a, uint32_t b, void* buffer, Check beforeEachKey)
{
    if (!buffer)
        return ORVSEC_ERR_NULL;
    if (int rc = checkPasswordInfo(ringPassword); rc != ORVSEC_OK)
        return rc;
    auto l = ringLayout(a, b);
    if (!l)
        return ORVSEC_ERR_SIZE;
    // The buffer must hold at least the size OrvsecKeyRingBufferSize gives for the same a and b.
    // From here on its old contents are gone, even if a later step fails.
    std::memset(buffer, 0, l->size);
    put32(buffer, kRingLength, l->size);
    put32(buffer, kRingInternalCount, 2);
    put32(buffer, kRingFreeA, a);
    put32(buffer, kRingFreeB, b);
    // Internal keys are numbered from 3, so the two made below get 3 and 4 and the field ends at
    // 5.
    put32(buffer, kRingNextInternal, 3);
    put32(buffer, kRingNextUser, kFirstUserKey);
    // Has to come before the loop, which reads each internal entry's data position from the ring
    // to know where to put the wrapped key.
    writeRingPositions(buffer, *l);
    for (uint32_t entry : {kRingInternal1, kRingInternal2}) {
        if (int rc = beforeEachKey(); rc != ORVSEC_OK)
            return rc;
        uint8_t secret[kSecretSize];
        int rc = VkDRBGGen(secret, sizeof secret);
        if (rc == ORVSEC_OK)
            rc = wrapKey(*ringPassword, secret, at(buffer, get32(buffer, entry + kEntryData)));
        // The plain secret is wiped before the result is looked at, so the error path leaves no
        // copy either.
        OPENSSL_cleanse(secret, sizeof secret);
        if (rc != ORVSEC_OK)
            return rc;
        uint32_t number = get32(buffer, kRingNextInternal);
        put32(buffer, entry + kEntryNumber, number);
        put32(buffer, entry + kEntryType, kInternalKeyType);
        put32(buffer, entry + kEntryLength, kKeyDataSize);
        put32(buffer, kRingNextInternal, number + 1);
    }
    // An init that stopped earlier leaves this field zeroed by the memset.
    put32(buffer, kRingMarkerField, kRingMarker);
    return ORVSEC_OK;
}

// Takes the first free slot of table A for a new key: the ring must be
// complete, the type valid and a free slot counted and found. The key
// number handed out is the ring's next user number.
int takeSlot(void* ring, uint32_t type, uint32_t storedType, const OrvsecPasswordInfo& keyPassword,
             const uint8_t secret[kSecretSize], uint32_t* keyNumber)
{
    auto l = validRing(ring);
    if (!l)
        return ORVSEC_ERR_NOT_KEY_RING;
    if (!validKeyType(type))
        return ORVSEC_ERR_KEY_TYPE;
    // The counter and the scan below are separate tests with separate errors: one for a ring whose
    // count is used up, one for a count that promises a slot the table does not have.
    if (get32(ring, kRingFreeA) == 0)
        return ORVSEC_ERR_NO_FREE_COUNT;
    uint32_t slot = 0;
    // A key number of 0 marks a free slot, so slots emptied by a delete are found again, lowest
    // first.
    while (slot < l->a && get32(ring, l->entry(slot) + kEntryNumber) != 0)
        ++slot;
    if (slot == l->a)
        return ORVSEC_ERR_NO_FREE_SLOT;
    // Wrapping comes before any entry field or counter changes, so if it fails the slot still
    // counts as free and no key number is used up.
    if (int rc = wrapKey(keyPassword, secret, at(ring, l->data(slot))); rc != ORVSEC_OK)
        return rc;
    // Taken from a counter that deleting does not step back, so a new key in a reused slot gets a
    // new number instead of the deleted key's.
    uint32_t number = get32(ring, kRingNextUser);
    uint32_t entry = l->entry(slot);
    put32(ring, entry + kEntryNumber, number);
    put32(ring, entry + kEntryType, storedType);
    // The length of the wrapped data, the same for all key types, not the length of the AES key
    // inside.
    put32(ring, entry + kEntryLength, kKeyDataSize);
    put32(ring, entry + kEntryData, l->data(slot));
    // Used and free move together, so their sum stays the table's capacity: with 3 slots, the
    // first key changes 0 and 3 into 1 and 2. The total key count is computed from that sum.
    put32(ring, kRingUsedA, get32(ring, kRingUsedA) + 1);
    put32(ring, kRingFreeA, get32(ring, kRingFreeA) - 1);
    put32(ring, kRingNextUser, number + 1);
    *keyNumber = number;
    return ORVSEC_OK;
}

// Makes a key from 32 random bytes. The type is what gets validated, while storedType is what the
// entry records; callers pass the two separately.
int createKey(const OrvsecPasswordInfo* ringPassword, const OrvsecPasswordInfo* keyPassword, uint32_t type,
              uint32_t storedType, uint32_t* keyNumber, void* ring)
{
    if (!keyNumber || !ring)
        return ORVSEC_ERR_NULL;
    if (int rc = checkPasswordInfo(ringPassword); rc != ORVSEC_OK)
        return rc;
    if (int rc = checkPasswordInfo(keyPassword); rc != ORVSEC_OK)
        return rc;
    uint8_t secret[kSecretSize];
    int rc = ORVSEC_OK;
    // The cheap refusals come before the processor is asked for bytes.
    if (!validRing(ring))
        rc = ORVSEC_ERR_NOT_KEY_RING;
    else if (!validKeyType(type))
        rc = ORVSEC_ERR_KEY_TYPE;
    else
        rc = VkDRBGGen(secret, sizeof secret);
    if (rc == ORVSEC_OK)
        rc = takeSlot(ring, type, storedType, *keyPassword, secret, keyNumber);
    // Reached on the refusals too, where secret was not filled; wiping it anyway keeps a single
    // way out.
    OPENSSL_cleanse(secret, sizeof secret);
    return rc;
}

// The type must have passed validKeyType. The index is the distance from the first type, so the
// second type gives kBytes[1] = 24 bytes.
uint32_t enrolledKeyBytes(uint32_t type)
{
    static constexpr uint32_t kBytes[] = {16, 24, 32, 16, 24, 32};
    return kBytes[type - ORVSEC_KEY_TYPE_FIRST];
}

// The ring password is recognised by the data of the first internal key, which initRing wrapped
// with it.
int checkRingPassword(const OrvsecPasswordInfo& password, const void* ring)
{
    return OrvsecKeyRingCheckKey(password.text, password.length, at(ring, kRingInternal1Data), kKeyDataSize);
}

// Searches both tables. With checkPassword the key's own password must match before anything in
// the ring changes.
int deleteKey(const OrvsecKeyInfo* key, void* ring, bool checkPassword)
{
    if (!key)
        return ORVSEC_ERR_NULL;
    RingLayout l;
    uint32_t slot = 0;
    if (int rc = lookupKey(ring, key->keyNumber, l, slot); rc != ORVSEC_OK)
        return rc;
    if (checkPassword) {
        if (int rc = checkPasswordInfo(&key->keyPassword); rc != ORVSEC_OK)
            return rc;
        if (int rc = OrvsecKeyRingCheckKey(key->keyPassword.text, key->keyPassword.length, at(ring, l.data(slot)),
                                           kKeyDataSize);
            rc != ORVSEC_OK)
            return rc;
        OPENSSL_cleanse(at(ring, l.data(slot)), kKeyDataSize);
    }
    // Number 0 hides the entry from findKey and offers the slot to takeSlot again.
    put32(ring, l.entry(slot) + kEntryNumber, 0);
    // Counted on the table that held the key.
    bool inA = slot < l.a;
    // Slots are numbered through both tables, A first: with l.a = 4, slot 3 belongs to A and slot
    // 5 to B.
    uint32_t used = inA ? kRingUsedA : kRingUsedB;
    uint32_t freeCount = inA ? kRingFreeA : kRingFreeB;
    put32(ring, used, get32(ring, used) - 1);
    put32(ring, freeCount, get32(ring, freeCount) + 1);
    return ORVSEC_OK;
}

// Describes a key without deciphering it. The passwords are carried over from the request and not
// compared with the ring here.
int getKey(OrvsecKeyData* result, uint32_t* type, uint32_t reserved, const OrvsecKeyInfo* key, const void* ring,
           bool endorsementOnly)
{
    if (!result || !type || !key || !ring)
        return ORVSEC_ERR_NULL;
    if (reserved != 0)
        return ORVSEC_ERR_KEY_TYPE;
    RingLayout l;
    uint32_t slot = 0;
    if (int rc = lookupKey(ring, key->keyNumber, l, slot); rc != ORVSEC_OK)
        return rc;
    uint32_t keyType = get32(ring, l.entry(slot) + kEntryType);
    // A key of another type is reported as a password error, as checkEndorsementKey does too.
    if (endorsementOnly && keyType != kInternalKeyType)
        return ORVSEC_ERR_PASSWORD;
    result->ringPassword = key->ringPassword;
    result->keyPassword = key->keyPassword;
    // The result points into the ring instead of copying the wrapped data, so it is good only
    // while the ring stays in place and unchanged.
    result->ringKeyData = at(ring, kRingInternal1Data);
    result->ringKeyLength = get32(ring, kRingInternal1 + kEntryLength);
    result->keyData = at(ring, l.data(slot));
    result->keyLength = get32(ring, l.entry(slot) + kEntryLength);
    *type = keyType;
    return ORVSEC_OK;
}

// Counts of a complete ring or image: the fields added up for table A
// (aField + aField2) and table B (bField + bField2); 0 stands for none.
int counts(uint32_t* aOut, uint32_t* bOut, const void* ring, uint32_t aField, uint32_t aField2, uint32_t bField,
           uint32_t bField2)
{
    if (!aOut || !bOut || !ring)
        return ORVSEC_ERR_NULL;
    if (!validRing(ring))
        return ORVSEC_ERR_NOT_KEY_RING;
    *aOut = get32(ring, aField) + (aField2 ? get32(ring, aField2) : 0);
    *bOut = get32(ring, bField) + (bField2 ? get32(ring, bField2) : 0);
    return ORVSEC_OK;
}

}  // namespace

// Positions are offsets from the start of the ring, so a ring can be moved in memory. They are
// computed from the layout, and saving and restoring write them afresh instead of relying on the
// stored ones.
void writeRingPositions(void* ring, const RingLayout& l)
{
    put32(ring, kRingInternal1At, kRingInternal1);
    put32(ring, kRingInternal2At, kRingInternal2);
    put32(ring, kRingInternal1 + kEntryData, kRingInternal1Data);
    put32(ring, kRingInternal2 + kEntryData, kRingInternal2Data);
    put32(ring, kRingTableAAt, l.tableA);
    put32(ring, kRingTableBAt, l.tableB);
    for (uint32_t i = 0; i < l.slots(); ++i)
        put32(ring, l.entry(i) + kEntryData, l.data(i));
}

// Returns the slot index, or -1 if there is none; the 64-bit result has room for every 32-bit
// index beside the -1.
int64_t findKey(const void* ring, const RingLayout& l, uint32_t n, bool tableAOnly)
{
    // Free slots carry number 0, so a search for 0 would otherwise return an empty slot as a key.
    if (n == 0)
        return -1;
    uint32_t end = tableAOnly ? l.a : l.slots();
    for (uint32_t i = 0; i < end; ++i) {
        if (get32(ring, l.entry(i) + kEntryNumber) == n)
            return i;
    }
    return -1;
}

// Validates the ring before searching it. The layout and slot are written only on success, so
// callers must not use them after an error.
int lookupKey(const void* ring, uint32_t n, RingLayout& layout, uint32_t& slot, bool tableAOnly)
{
    if (!ring)
        return ORVSEC_ERR_NULL;
    auto l = validRing(ring);
    if (!l)
        return ORVSEC_ERR_NOT_KEY_RING;
    int64_t found = findKey(ring, *l, n, tableAOnly);
    if (found < 0)
        return ORVSEC_ERR_KEY_NOT_FOUND;
    layout = *l;
    slot = static_cast<uint32_t>(found);
    return ORVSEC_OK;
}

// Tells two cases apart: a missing struct, or a length without text, is a null error, while an
// empty password is a size error. It looks at the form only, not at whether the password is right.
int checkPasswordInfo(const OrvsecPasswordInfo* p)
{
    if (!p || (p->length && !p->text))
        return ORVSEC_ERR_NULL;
    return p->length ? ORVSEC_OK : ORVSEC_ERR_SIZE;
}

int checkEndorsementKey(const OrvsecKeyInfo* key, const void* ring)
{
    if (!key || !ring)
        return ORVSEC_ERR_NULL;
    if (int rc = checkPasswordInfo(&key->keyPassword); rc != ORVSEC_OK)
        return rc;
    RingLayout l;
    uint32_t slot = 0;
    if (int rc = lookupKey(ring, key->keyNumber, l, slot); rc != ORVSEC_OK)
        return rc;
    // The type is tested before the password, so the processor is not used for a key of the wrong
    // kind.
    if (get32(ring, l.entry(slot) + kEntryType) != kInternalKeyType)
        return ORVSEC_ERR_PASSWORD;
    return OrvsecKeyRingCheckKey(key->keyPassword.text, key->keyPassword.length, at(ring, l.data(slot)),
                                 kKeyDataSize);
}

}  // namespace orvsec

using namespace orvsec;

extern "C" {

// Returns 0 for counts that ringLayout refuses, so a caller must test for 0 before allocating.
uint32_t OrvsecKeyRingBufferSize(uint32_t a, uint32_t b)
{
    auto l = ringLayout(a, b);
    return l ? l->size : 0;
}

// An image has the same layout as a ring, which is also why a ring can be saved over itself.
uint32_t OrvsecKeyRingImageBufferSize(uint32_t a, uint32_t b)
{
    return OrvsecKeyRingBufferSize(a, b);
}

// Makes a ring without an endorsement key: the check run before each internal key accepts every
// time.
int OrvsecDmKeyRingInit(const OrvsecPasswordInfo* ringPassword, uint32_t a, uint32_t b, void* buffer)
{
    return initRing(ringPassword, a, b, buffer, [] { return ORVSEC_OK; });
}

int OrvsecKeyRingInit(const OrvsecKeyInfo* endorsement, const void* endorsementRing,
                      const OrvsecPasswordInfo* ringPassword, uint32_t a, uint32_t b, void* buffer)
{
    if (!endorsement || !endorsementRing)
        return ORVSEC_ERR_NULL;
    // The check runs once before each of the two internal keys. The endorsement ring must be a
    // different buffer from the new one, which is zeroed before the first check reads it.
    return initRing(ringPassword, a, b, buffer,
                    [&] { return checkEndorsementKey(endorsement, endorsementRing); });
}

int OrvsecDmKeyRingCreateSymUsrKey(const OrvsecPasswordInfo* ringPassword, const OrvsecPasswordInfo* keyPassword,
                                   uint32_t type, uint32_t* keyNumber, void* ring)
{
    // A type below the first one makes the subtraction wrap, but createKey refuses such a type
    // before anything is stored.
    return createKey(ringPassword, keyPassword, type, type - ORVSEC_KEY_TYPE_FIRST, keyNumber, ring);
}

int OrvsecDmKeyRingCreateEndorsementKey(const OrvsecPasswordInfo* ringPassword,
                                        const OrvsecPasswordInfo* keyPassword, uint32_t* keyNumber, void* ring)
{
    return OrvsecDmKeyRingCreateSymUsrKey(ringPassword, keyPassword, ORVSEC_KEY_TYPE_ENDORSEMENT, keyNumber, ring);
}

int OrvsecDmKeyRingEnrollAesKey(const OrvsecPasswordInfo* ringPassword, const OrvsecPasswordInfo* keyPassword,
                                const uint8_t* key, uint32_t reserved, uint32_t type, uint32_t* keyNumber,
                                void* ring)
{
    // Stores a key supplied by the caller instead of random bytes. The ring password must match,
    // and the ring and type are checked before the processor is used for that.
    if (!key || !keyNumber || !ring)
        return ORVSEC_ERR_NULL;
    if (int rc = checkPasswordInfo(ringPassword); rc != ORVSEC_OK)
        return rc;
    if (int rc = checkPasswordInfo(keyPassword); rc != ORVSEC_OK)
        return rc;
    if (reserved != 0)
        return ORVSEC_ERR_KEY_TYPE;
    if (!validRing(ring))
        return ORVSEC_ERR_NOT_KEY_RING;
    if (!validKeyType(type))
        return ORVSEC_ERR_KEY_TYPE;
    if (int rc = checkRingPassword(*ringPassword, ring); rc != ORVSEC_OK)
        return rc;
    // Zeroed first because shorter keys fill only the front: a 24-byte key leaves the last 8 bytes
    // as 0. The caller's buffer must hold as many bytes as the type calls for.
    uint8_t secret[kSecretSize] = {};
    std::memcpy(secret, key, enrolledKeyBytes(type));
    int rc = takeSlot(ring, type, type - ORVSEC_KEY_TYPE_FIRST, *keyPassword, secret, keyNumber);
    OPENSSL_cleanse(secret, sizeof secret);
    return rc;
}

int OrvsecDmKeyRingEnrollEndorsementKey(const OrvsecPasswordInfo* ringPassword,
                                        const OrvsecPasswordInfo* keyPassword, const uint8_t* key,
                                        uint32_t* keyNumber, void* ring)
{
    return OrvsecDmKeyRingEnrollAesKey(ringPassword, keyPassword, key, 0, ORVSEC_KEY_TYPE_ENDORSEMENT, keyNumber,
                                       ring);
}

int OrvsecKeyRingCreateSymUsrKey(const OrvsecKeyInfo* endorsement, const void* endorsementRing,
                                 const OrvsecPasswordInfo* ringPassword, const OrvsecPasswordInfo* keyPassword,
                                 uint32_t type, uint32_t* keyNumber, void* ring)
{
    if (!endorsement || !endorsementRing || !ring)
        return ORVSEC_ERR_NULL;
    if (int rc = checkPasswordInfo(ringPassword); rc != ORVSEC_OK)
        return rc;
    if (int rc = checkEndorsementKey(endorsement, endorsementRing); rc != ORVSEC_OK)
        return rc;
    if (!validRing(ring))
        return ORVSEC_ERR_NOT_KEY_RING;
    // createKey looks only at the form of the ring password, so the comparison with the ring is
    // made here.
    if (int rc = checkRingPassword(*ringPassword, ring); rc != ORVSEC_OK)
        return rc;
    // The entry records type 0 whatever type was asked for, so OrvsecKeyRingGetKey reports 0 for
    // such a key.
    return createKey(ringPassword, keyPassword, type, 0, keyNumber, ring);
}

int OrvsecDmKeyRingDeleteUsrKey(const OrvsecKeyInfo* key, void* ring)
{
    return deleteKey(key, ring, false);
}

int OrvsecKeyRingDeleteUsrKey(const OrvsecKeyInfo* key, void* ring)
{
    return deleteKey(key, ring, true);
}

int OrvsecKeyRingGetKey(OrvsecKeyData* result, uint32_t* type, uint32_t reserved, const OrvsecKeyInfo* key,
                        const void* ring)
{
    return getKey(result, type, reserved, key, ring, false);
}

int OrvsecKeyRingGetEndorsementKey(OrvsecKeyData* result, uint32_t* type, uint32_t reserved,
                                   const OrvsecKeyInfo* key, const void* ring)
{
    return getKey(result, type, reserved, key, ring, true);
}

// Deciphers the wrapped key and compares its first 32 bytes with the password's SHA-256. The
// secret in the second half is not returned.
int OrvsecKeyRingCheckKey(const char* password, uint32_t length, const uint8_t* keyData, uint32_t dataLength)
{
    if (!keyData || (length && !password))
        return ORVSEC_ERR_NULL;
    if (dataLength != kKeyDataSize || length == 0)
        return ORVSEC_ERR_SIZE;
    uint8_t plain[kKeyDataSize];
    uint8_t digest[32];
    int rc = deviceKeyRun(false, keyData, plain);
    // Each step runs only if the one before succeeded, so the comparison never sees an unfilled
    // digest or plain buffer.
    if (rc == ORVSEC_OK && !sha256(password, length, digest))
        rc = ORVSEC_ERR_IOCTL;
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not show how
    // much of a guess matched.
    if (rc == ORVSEC_OK && CRYPTO_memcmp(plain, digest, sizeof digest) != 0)
        rc = ORVSEC_ERR_PASSWORD;
    OPENSSL_cleanse(plain, sizeof plain);
    return rc;
}

// Totals are used plus free for each table: 1 used and 2 free give 3.
int OrvsecKeyRingGetTotalKeyNum(uint32_t* aTotal, uint32_t* bTotal, const void* ring)
{
    return counts(aTotal, bTotal, ring, kRingUsedA, kRingFreeA, kRingUsedB, kRingFreeB);
}

int OrvsecKeyRingImageGetTotalKeyNum(uint32_t* aTotal, uint32_t* bTotal, const void* image)
{
    return counts(aTotal, bTotal, image, kRingUsedA, kRingFreeA, kRingUsedB, kRingFreeB);
}

int OrvsecKeyRingGetUsedKeyNum(uint32_t* aUsed, uint32_t* bUsed, const void* ring)
{
    return counts(aUsed, bUsed, ring, kRingUsedA, 0, kRingUsedB, 0);
}

int OrvsecKeyRingGetFreeKeyNum(uint32_t* aFree, uint32_t* bFree, const void* ring)
{
    return counts(aFree, bFree, ring, kRingFreeA, 0, kRingFreeB, 0);
}

int OrvsecKeyRingImageSave(const void* ring, void* destination)
{
    if (!ring || !destination)
        return ORVSEC_ERR_NULL;
    auto l = validRing(ring);
    if (!l)
        return ORVSEC_ERR_NOT_KEY_RING;
    // The ring may be saved over itself.
    std::memmove(destination, ring, l->size);
    // Must come before the digest is taken: a covered byte that changes afterwards would make a
    // restore refuse the image.
    writeRingPositions(destination, *l);
    uint8_t digest[32];
    if (!sha256(at(destination, kRingMarkerField), l->size - kRingMarkerField, digest))
        return ORVSEC_ERR_IOCTL;
    // The digest runs from the marker field to the end of the ring and is stored in the header. It
    // needs no password, so it shows damage but does not prove who made the image.
    std::memcpy(at(destination, kRingHash), digest, sizeof digest);
    return ORVSEC_OK;
}

int OrvsecKeyRingImageRestoreSized(const void* image, uint32_t imageSize, void* destination,
                                   uint32_t destinationSize)
{
    if (!image || !destination)
        return ORVSEC_ERR_NULL;
    // Everything about the length is settled before a byte past the
    // header is read: the image's own length field is not covered by its
    // digest.
    if (imageSize < kRingHeaderSize)
        return ORVSEC_ERR_SIZE;
    uint32_t length = get32(image, kRingLength);
    // The claimed length must fit both buffers: an image that claims 5000 bytes is refused when
    // imageSize is 4096, even if the destination is larger.
    if (length < kRingHeaderSize || length > imageSize || length > destinationSize)
        return ORVSEC_ERR_SIZE;
    auto l = validRing(image);
    if (!l)
        return ORVSEC_ERR_NOT_KEY_RING;
    uint8_t digest[32];
    // Compared before the destination is written, so a refused image leaves the destination as it
    // was.
    if (!sha256(at(image, kRingMarkerField), length - kRingMarkerField, digest) ||
        CRYPTO_memcmp(digest, at(image, kRingHash), sizeof digest) != 0)
        return ORVSEC_ERR_NOT_KEY_RING;
    // memmove allows the image to be restored over itself or into an overlapping buffer.
    std::memmove(destination, image, length);
    writeRingPositions(destination, *l);
    return ORVSEC_OK;
}

int OrvsecKeyRingImageRestore(const void* image, void* destination)
{
    if (!image || !destination)
        return ORVSEC_ERR_NULL;
    // Without sizes, the image and the destination are taken to be as
    // large as the image's own counts say, and its length must agree.
    uint32_t length = get32(image, kRingLength);
    if (length < kRingHeaderSize)
        return ORVSEC_ERR_SIZE;
    // The same length goes in for both buffers, so the upper limits there hold by themselves and
    // the caller must make sure both buffers are really that large.
    return OrvsecKeyRingImageRestoreSized(image, length, destination, length);
}

}  // extern "C"

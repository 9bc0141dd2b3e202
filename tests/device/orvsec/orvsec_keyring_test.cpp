/*
 * Checks the key ring calls of orvsec.h at byte level. A ring is one flat buffer: a 248-byte head
 * with the counts and two internal keys, then table A and table B, each with its 16-byte entries
 * followed by 64 bytes of wrapped data per slot. The tests build rings through the fixture, read
 * words at fixed offsets, and open wrapped data with the device key to see what was stored. Later
 * tests start AES operations through a ring, save it as an image, and restore that image whole,
 * damaged or with foreign positions. A change of the layout therefore breaks offsets throughout
 * these tests.
 */
#include <openssl/evp.h>

#include <cstring>

#include "device/orvsec/orvsec.h"
#include "imagetools/base/little_endian.h"
#include "orvsec_test_support.h"

namespace {

using namespace orvsectest;

// Ring words are little-endian, whatever the byte order of the machine running the test.
uint32_t word(const Bytes& b, size_t offset)
{
    return le::Get32(b.data() + offset);
}

class KeyRingTest : public OrvsecTest {
protected:
    // 64 bytes of wrapped key data opened with the processor's key.
    Bytes unwrap(const uint8_t* data)
    {
        // No padding is involved: the 64 bytes are four whole blocks, which open to a 32-byte
        // password digest and a 32-byte secret.
        return evpRun(EVP_aes_256_ecb(), deviceKey(), nullptr, Bytes(data, data + 64), false, false);
    }

    // The buffer has exactly the size the library asks for, so a ring has no slack at its end.
    Bytes makeRing(uint32_t a, uint32_t b)
    {
        Bytes ring(OrvsecKeyRingBufferSize(a, b));
        EXPECT_EQ(OrvsecDmKeyRingInit(&m_ringPassword, a, b, ring.data()), ORVSEC_OK);
        return ring;
    }

    // The expectation does not stop the test, so after a failed creation the caller gets the
    // initial 0, which is no user key number.
    uint32_t createKey(Bytes& ring, uint32_t type = 8)
    {
        uint32_t number = 0;
        EXPECT_EQ(OrvsecDmKeyRingCreateSymUsrKey(&m_ringPassword, &m_keyPassword, type, &number, ring.data()),
                  ORVSEC_OK);
        return number;
    }

    // The password infos below hold a text pointer and a length. Members are initialised in the
    // order declared, so the strings have to stay above the infos made from them.
    std::string m_ringText = "ring-password";
    std::string m_keyText = "key-password-1";
    OrvsecPasswordInfo m_ringPassword = password(m_ringText);
    OrvsecPasswordInfo m_keyPassword = password(m_keyText);
};

TEST_F(KeyRingTest, SizesFollowTheSlotCounts)
{
    // The size is 248 + 80 for each slot of either table, as a slot takes 16 bytes of entry and 64
    // of data: 248 + 2 * 80 = 408, and 248 + 5 * 80 = 648.
    EXPECT_EQ(OrvsecKeyRingBufferSize(2, 0), 408u);
    EXPECT_EQ(OrvsecKeyRingBufferSize(1, 0), 328u);
    EXPECT_EQ(OrvsecKeyRingImageBufferSize(3, 2), 648u);
    // These counts need far more than 32 bits can hold, and the size call answers 0 instead of a
    // wrapped number. Init has to refuse them before it writes, as `big` has only 16 bytes.
    EXPECT_EQ(OrvsecKeyRingBufferSize(0x7fffffff, 0x7fffffff), 0u);
    Bytes big(16);
    EXPECT_EQ(OrvsecDmKeyRingInit(&m_ringPassword, 0x7fffffff, 0x7fffffff, big.data()), ORVSEC_ERR_SIZE);
}

TEST_F(KeyRingTest, ANewRingHasItsLayoutAndTwoInternalKeysUnderTheRingPassword)
{
    Bytes ring = makeRing(2, 1);
    // Word 0 is the whole length, 248 + 3 * 80 = 488. Word 36 is the marker that tells a ring from
    // other memory.
    EXPECT_EQ(word(ring, 0), 488u);
    EXPECT_EQ(word(ring, 36), 0x8D1A94C6u);
    EXPECT_EQ(word(ring, 40), 5u);
    EXPECT_EQ(word(ring, 44), 2u);
    // Words 48 and 52 are the positions of the two internal entries. Positions are counted from
    // the start of the ring.
    EXPECT_EQ(word(ring, 48), 88u);
    EXPECT_EQ(word(ring, 52), 104u);
    // The number that the next user key will get.
    EXPECT_EQ(word(ring, 56), 0x80000000u);
    EXPECT_EQ(word(ring, 64), 0u);
    EXPECT_EQ(word(ring, 68), 0u);
    EXPECT_EQ(word(ring, 72), 2u);
    EXPECT_EQ(word(ring, 76), 1u);
    EXPECT_EQ(word(ring, 80), 248u);
    // Table B starts where table A's two slots end, at 248 + 160 = 408.
    EXPECT_EQ(word(ring, 84), 248u + 2 * 80);
    // An entry is four words: number, type, data length and data position. The internal keys have
    // numbers 3 and 4, with data at 120 and 184, so the head ends at 248.
    for (uint32_t i = 0; i < 2; ++i) {
        uint32_t entry = 88 + 16 * i;
        EXPECT_EQ(word(ring, entry), 3 + i);
        EXPECT_EQ(word(ring, entry + 4), 5u);
        EXPECT_EQ(word(ring, entry + 8), 64u);
        EXPECT_EQ(word(ring, entry + 12), 120 + 64 * i);
        // The wrapped data: the ring password's digest, then the secret.
        Bytes plain = unwrap(ring.data() + 120 + 64 * i);
        EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 32),
                  sha256(reinterpret_cast<const uint8_t*>(m_ringText.data()), m_ringText.size()));
    }
    // The slots' data lie after each table's entries.
    EXPECT_EQ(word(ring, 248 + 12), 248u + 2 * 16);
    // The second slot's data follow the first's: 280 and 344 in table A. Table B's only slot has
    // its data at 408 + 16 = 424.
    EXPECT_EQ(word(ring, 248 + 16 + 12), 248u + 2 * 16 + 64);
    EXPECT_EQ(word(ring, 408 + 12), 408u + 16);

    EXPECT_EQ(OrvsecKeyRingCheckKey(m_ringText.c_str(), 13, ring.data() + 120, 64), ORVSEC_OK);
    // The wrong password has the right length of 13, so only its content can give it away.
    EXPECT_EQ(OrvsecKeyRingCheckKey("ring-passworX", 13, ring.data() + 120, 64), ORVSEC_ERR_PASSWORD);
    EXPECT_EQ(OrvsecKeyRingCheckKey(m_ringText.c_str(), 13, ring.data() + 120, 63), ORVSEC_ERR_SIZE);
    EXPECT_EQ(OrvsecKeyRingCheckKey(m_ringText.c_str(), 0, ring.data() + 120, 64), ORVSEC_ERR_SIZE);
    EXPECT_EQ(OrvsecKeyRingCheckKey(nullptr, 13, ring.data() + 120, 64), ORVSEC_ERR_NULL);

    // The first result is for table A and the second for table B. Both start at 9 to show that
    // they are written.
    uint32_t a = 9, b = 9;
    EXPECT_EQ(OrvsecKeyRingGetTotalKeyNum(&a, &b, ring.data()), ORVSEC_OK);
    EXPECT_EQ(a, 2u);
    EXPECT_EQ(b, 1u);
    EXPECT_EQ(OrvsecKeyRingGetFreeKeyNum(&a, &b, ring.data()), ORVSEC_OK);
    EXPECT_EQ(a, 2u);
    EXPECT_EQ(OrvsecKeyRingGetUsedKeyNum(&a, &b, ring.data()), ORVSEC_OK);
    EXPECT_EQ(a + b, 0u);
}

TEST_F(KeyRingTest, UserKeysTakeTableASlotsWithNumbersFrom0x80000000)
{
    Bytes ring = makeRing(2, 1);
    EXPECT_EQ(createKey(ring, 6), 0x80000000u);
    EXPECT_EQ(createKey(ring, 11), 0x80000001u);
    // The stored type is the requested one less 6, so 6 is kept as 0 and 11 as 5.
    EXPECT_EQ(word(ring, 248 + 4), 0u);
    EXPECT_EQ(word(ring, 248 + 16 + 4), 5u);
    EXPECT_EQ(word(ring, 56), 0x80000002u);
    // Slot 0's data come after the two entries, at 248 + 32. User data carry the digest of the
    // key's password, where internal data carry that of the ring's.
    Bytes plain = unwrap(ring.data() + 248 + 32);
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 32),
              sha256(reinterpret_cast<const uint8_t*>(m_keyText.data()), m_keyText.size()));

    uint32_t number = 0;
    // Table A is full: table B's free slot does not count.
    EXPECT_EQ(OrvsecDmKeyRingCreateSymUsrKey(&m_ringPassword, &m_keyPassword, 8, &number, ring.data()),
              ORVSEC_ERR_NO_FREE_COUNT);
    // The count calls fill table A's number first, so `unused` receives table B's, both here and
    // in the free counts below.
    uint32_t used = 0, unused = 0;
    EXPECT_EQ(OrvsecKeyRingGetUsedKeyNum(&used, &unused, ring.data()), ORVSEC_OK);
    EXPECT_EQ(used, 2u);

    // Deleting frees the slot (the password-checked form also wipes its
    // data); the next key takes it with a new number.
    OrvsecKeyInfo info{m_ringPassword, m_keyPassword, 0x80000000};
    EXPECT_EQ(OrvsecKeyRingDeleteUsrKey(&info, ring.data()), ORVSEC_OK);
    EXPECT_EQ(Bytes(ring.begin() + 248 + 32, ring.begin() + 248 + 96), Bytes(64, 0));
    // A freed number is no longer found, so deleting twice is an error and not a silent success.
    EXPECT_EQ(OrvsecKeyRingDeleteUsrKey(&info, ring.data()), ORVSEC_ERR_KEY_NOT_FOUND);
    // Numbers are not used again: the freed slot is taken by 0x80000002, the next in the count,
    // and not by 0x80000000.
    EXPECT_EQ(createKey(ring), 0x80000002u);
    EXPECT_EQ(word(ring, 248), 0x80000002u);
    std::string wrong = "not-the-key-pw";
    OrvsecKeyInfo wrongInfo{m_ringPassword, password(wrong), 0x80000001};
    EXPECT_EQ(OrvsecKeyRingDeleteUsrKey(&wrongInfo, ring.data()), ORVSEC_ERR_PASSWORD);
    // The Dm form deletes with the same wrong key password that the call above refused, so it does
    // not depend on that password.
    EXPECT_EQ(OrvsecDmKeyRingDeleteUsrKey(&wrongInfo, ring.data()), ORVSEC_OK);
    EXPECT_EQ(OrvsecKeyRingGetFreeKeyNum(&used, &unused, ring.data()), ORVSEC_OK);
    // Table A has one free slot left: of its two, the first holds 0x80000002 and the second has
    // just been emptied.
    EXPECT_EQ(used, 1u);
    EXPECT_EQ(unused, 1u);
}

TEST_F(KeyRingTest, TakingASlotRefusesWhatItCannotTake)
{
    Bytes ring = makeRing(1, 0);
    uint32_t number = 0;
    std::string empty;
    OrvsecPasswordInfo none{nullptr, 4}, zero{empty.c_str(), 0};
    // Types run from 6 to 11, so 5 and 12 lie just outside. A null password text gives
    // ORVSEC_ERR_NULL even with a length of 4, and a length of 0 gives ORVSEC_ERR_SIZE. The ring
    // has a single slot, and createKey below still finds it free, so these refusals must not take
    // it.
    struct {
        int rc;
        int expected;
    } cases[] = {
        {OrvsecDmKeyRingCreateSymUsrKey(&m_ringPassword, &m_keyPassword, 5, &number, ring.data()),
         ORVSEC_ERR_KEY_TYPE},
        {OrvsecDmKeyRingCreateSymUsrKey(&m_ringPassword, &m_keyPassword, 12, &number, ring.data()),
         ORVSEC_ERR_KEY_TYPE},
        {OrvsecDmKeyRingCreateSymUsrKey(&m_ringPassword, &m_keyPassword, 8, nullptr, ring.data()), ORVSEC_ERR_NULL},
        {OrvsecDmKeyRingCreateSymUsrKey(&none, &m_keyPassword, 8, &number, ring.data()), ORVSEC_ERR_NULL},
        {OrvsecDmKeyRingCreateSymUsrKey(&m_ringPassword, &zero, 8, &number, ring.data()), ORVSEC_ERR_SIZE},
        {OrvsecDmKeyRingEnrollAesKey(&m_ringPassword, &m_keyPassword, ring.data(), 1, 6, &number, ring.data()),
         ORVSEC_ERR_KEY_TYPE},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].rc, cases[i].expected) << "case " << i;

    Bytes notRing(ring.size(), 0);
    EXPECT_EQ(OrvsecDmKeyRingCreateSymUsrKey(&m_ringPassword, &m_keyPassword, 8, &number, notRing.data()),
              ORVSEC_ERR_NOT_KEY_RING);
    // A ring whose length disagrees with its counts is no ring either.
    Bytes bent = ring;
    // The length still says 328, but two slots in table A would need 408.
    le::Put32(bent.data() + 72, 2);
    EXPECT_EQ(OrvsecDmKeyRingCreateSymUsrKey(&m_ringPassword, &m_keyPassword, 8, &number, bent.data()),
              ORVSEC_ERR_NOT_KEY_RING);

    // A free slot counted but none found.
    createKey(ring);
    // Puts both words back to what they were before createKey, while the slot's entry stays taken.
    // The counts agree with the length again and promise a free slot, so the call gets as far as
    // the search and fails there.
    le::Put32(ring.data() + 64, 0);
    le::Put32(ring.data() + 72, 1);
    EXPECT_EQ(OrvsecDmKeyRingCreateSymUsrKey(&m_ringPassword, &m_keyPassword, 8, &number, ring.data()),
              ORVSEC_ERR_NO_FREE_SLOT);
}

TEST_F(KeyRingTest, EnrolledKeysAreWrappedWithTheirBytesZeroFilled)
{
    Bytes ring = makeRing(3, 0);
    Bytes key = pattern(32, 40);
    // `bytes` is how much of the 32-byte pattern each type should take. The rest of the 32-byte
    // secret must be zero: type 6 keeps 16 key bytes and then 16 zeros.
    struct {
        uint32_t type;
        size_t bytes;
    } cases[] = {{6, 16}, {7, 24}, {11, 32}};
    for (uint32_t i = 0; i < 3; ++i) {
        uint32_t number = 0;
        ASSERT_EQ(OrvsecDmKeyRingEnrollAesKey(&m_ringPassword, &m_keyPassword, key.data(), 0, cases[i].type,
                                              &number, ring.data()),
                  ORVSEC_OK);
        EXPECT_EQ(number, 0x80000000u + i);
        EXPECT_EQ(word(ring, 248 + 16 * i + 4), cases[i].type - 6);
        // With three slots the data begin 48 bytes into the table, after three entries of 16.
        Bytes plain = unwrap(ring.data() + 248 + 48 + 64 * i);
        Bytes expected(32, 0);
        std::memcpy(expected.data(), key.data(), cases[i].bytes);
        EXPECT_EQ(Bytes(plain.begin() + 32, plain.end()), expected);
    }
    Bytes other = makeRing(1, 0);
    std::string wrong = "other-ring-pw";
    OrvsecPasswordInfo wrongRing = password(wrong);
    uint32_t number = 0;
    // The refused call must leave the only slot free, since the next one enrolls into it.
    EXPECT_EQ(OrvsecDmKeyRingEnrollEndorsementKey(&wrongRing, &m_keyPassword, key.data(), &number, other.data()),
              ORVSEC_ERR_PASSWORD);
    EXPECT_EQ(OrvsecDmKeyRingEnrollEndorsementKey(&m_ringPassword, &m_keyPassword, key.data(), &number,
                                                  other.data()),
              ORVSEC_OK);
    // An endorsement key goes into table A like a user key and is stored with type 2.
    EXPECT_EQ(word(other, 248 + 4), 2u);
}

TEST_F(KeyRingTest, GetKeyHandsBackTheWrappedData)
{
    Bytes ring = makeRing(1, 0);
    uint32_t number = createKey(ring, 9);
    OrvsecKeyInfo info{m_ringPassword, m_keyPassword, number};
    OrvsecKeyData data{};
    uint32_t type = 99;
    ASSERT_EQ(OrvsecKeyRingGetKey(&data, &type, 0, &info, ring.data()), ORVSEC_OK);
    EXPECT_EQ(type, 3u);
    // The result points into the ring and is not a copy, so `data` is usable only while the ring's
    // buffer lives. With one slot the key's data are at 248 + 16 = 264.
    EXPECT_EQ(data.keyData, ring.data() + 248 + 16);
    EXPECT_EQ(data.keyLength, 64u);
    // The first internal key's data are handed back as well.
    EXPECT_EQ(data.ringKeyData, ring.data() + 120);
    EXPECT_EQ(data.ringKeyLength, 64u);
    EXPECT_EQ(data.keyPassword.text, m_keyPassword.text);
    EXPECT_EQ(OrvsecKeyRingGetKey(&data, &type, 1, &info, ring.data()), ORVSEC_ERR_KEY_TYPE);
    EXPECT_EQ(OrvsecKeyRingGetEndorsementKey(&data, &type, 0, &info, ring.data()), ORVSEC_ERR_PASSWORD);
    info.keyNumber = 3;  // internal keys are not in the tables
    EXPECT_EQ(OrvsecKeyRingGetKey(&data, &type, 0, &info, ring.data()), ORVSEC_ERR_KEY_NOT_FOUND);
}

// The endorsement-checked forms want a key of the internal type in the
// tables, which no key that enters a table has: they refuse.
TEST_F(KeyRingTest, EndorsementCheckedFormsRefuseAnEnrolledEndorsementKey)
{
    Bytes endorsement = makeRing(1, 0);
    Bytes key = pattern(32, 1);
    uint32_t number = 0;
    ASSERT_EQ(OrvsecDmKeyRingEnrollEndorsementKey(&m_ringPassword, &m_keyPassword, key.data(), &number,
                                                  endorsement.data()),
              ORVSEC_OK);
    OrvsecKeyInfo info{m_ringPassword, m_keyPassword, number};
    // The fill is not a valid marker, so the check below can tell whether the refused init started
    // writing a ring.
    Bytes ring(OrvsecKeyRingBufferSize(1, 0), 0xCC);
    EXPECT_EQ(OrvsecKeyRingInit(&info, endorsement.data(), &m_ringPassword, 1, 0, ring.data()),
              ORVSEC_ERR_PASSWORD);
    EXPECT_NE(word(ring, 36), 0x8D1A94C6u);
    // Two rings take part: `endorsement` holds the key that is checked, and `user` is the one that
    // would receive the new key.
    Bytes user = makeRing(1, 0);
    EXPECT_EQ(OrvsecKeyRingCreateSymUsrKey(&info, endorsement.data(), &m_ringPassword, &m_keyPassword, 8, &number,
                                           user.data()),
              ORVSEC_ERR_PASSWORD);
    // No key has this number, and that is reported as such rather than as a password error.
    info.keyNumber = 0x80000009;
    EXPECT_EQ(OrvsecKeyRingInit(&info, endorsement.data(), &m_ringPassword, 1, 0, ring.data()),
              ORVSEC_ERR_KEY_NOT_FOUND);
}

TEST_F(KeyRingTest, FipsOperationsUseTheProcessorsKeyAfterBothPasswordsCheck)
{
    Bytes ring = makeRing(1, 1);
    uint32_t number = createKey(ring);
    OrvsecKeyInfo info{m_ringPassword, m_keyPassword, number};
    OrvsecAesContext ctx{};
    Bytes plain = pattern(20, 3), out(32);
    ASSERT_EQ(OrvsecAesEncryptECBInitFips(&info, ring.data(), &ctx), ORVSEC_OK);
    ASSERT_EQ(OrvsecAesEncryptECBFinish(plain.data(), out.data(), 20, ORVSEC_PAD_COUNT, &ctx), ORVSEC_OK);
    // The ciphertext matches one made with deviceKey(), not with the secret stored in the slot.
    // The ring key serves to check the two passwords.
    EXPECT_EQ(out, evpRun(EVP_aes_256_ecb(), deviceKey(), nullptr, plain, true, true));

    // 13 characters, the length of the ring password, so for the ring only the content is wrong.
    std::string wrong = "wrong-passwor";
    OrvsecKeyInfo badKey{m_ringPassword, password(wrong), number};
    OrvsecKeyInfo badRing{password(wrong), m_keyPassword, number};
    OrvsecKeyInfo missing{m_ringPassword, m_keyPassword, number + 1};
    EXPECT_EQ(OrvsecAesEncryptECBInitFips(&badKey, ring.data(), &ctx), ORVSEC_ERR_PASSWORD);
    EXPECT_EQ(OrvsecAesDecryptECBInitFips(&badRing, ring.data(), &ctx), ORVSEC_ERR_PASSWORD);
    EXPECT_EQ(OrvsecAesDecryptECBInitFips(&missing, ring.data(), &ctx), ORVSEC_ERR_KEY_NOT_FOUND);
    Bytes notRing(ring.size());
    EXPECT_EQ(OrvsecAesDecryptECBInitFips(&info, notRing.data(), &ctx), ORVSEC_ERR_NOT_KEY_RING);
    // None of the refused inits started an operation, and the successful one was ended by its
    // finish.
    EXPECT_EQ(ctx.marker, 0u);
}

TEST_F(KeyRingTest, AnImageCarriesTheDigestOfEverythingAfterItsMarkerWord)
{
    Bytes ring = makeRing(2, 0);
    uint32_t number = createKey(ring);
    Bytes image(408);
    ASSERT_EQ(OrvsecKeyRingImageSave(ring.data(), image.data()), ORVSEC_OK);
    // The digest sits in bytes 4 to 35 and covers the 372 bytes from 36 to the end, with the
    // marker word at 36 included.
    EXPECT_EQ(Bytes(image.begin() + 4, image.begin() + 36), sha256(image.data() + 36, 408 - 36));
    EXPECT_EQ(Bytes(image.begin() + 36, image.end()), Bytes(ring.begin() + 36, ring.end()));

    // Restored anywhere, the ring works: its key opens with its passwords.
    Bytes restored(408, 0x55);
    ASSERT_EQ(OrvsecKeyRingImageRestore(image.data(), restored.data()), ORVSEC_OK);
    OrvsecKeyInfo info{m_ringPassword, m_keyPassword, number};
    OrvsecAesContext ctx{};
    EXPECT_EQ(OrvsecAesEncryptECBInitFips(&info, restored.data(), &ctx), ORVSEC_OK);
    // Ends the operation without data: with a length of 0 and no padding, null buffers are
    // accepted.
    EXPECT_EQ(OrvsecAesEncryptECBFinish(nullptr, nullptr, 0, ORVSEC_PAD_NONE, &ctx), ORVSEC_OK);
    uint32_t a = 0, b = 0;
    EXPECT_EQ(OrvsecKeyRingImageGetTotalKeyNum(&a, &b, image.data()), ORVSEC_OK);
    EXPECT_EQ(a, 2u);

    // Any one byte changed after the first 36 is refused.
    for (size_t i = 36; i < image.size(); ++i) {
        Bytes bad = image;
        // One flipped bit is the smallest change, and the loop tries it in each of the 372 bytes
        // that the digest covers.
        bad[i] ^= 0x01;
        ASSERT_EQ(OrvsecKeyRingImageRestore(bad.data(), restored.data()), ORVSEC_ERR_NOT_KEY_RING) << i;
    }
    Bytes notRing(408);
    EXPECT_EQ(OrvsecKeyRingImageSave(notRing.data(), image.data()), ORVSEC_ERR_NOT_KEY_RING);
}

// The length word is not covered by the digest: it is checked against the
// buffers and the image's own counts before anything else is read.
TEST_F(KeyRingTest, RestoreRefusesALengthThatDoesNotFit)
{
    Bytes ring = makeRing(2, 0);
    Bytes image(408), out(408);
    ASSERT_EQ(OrvsecKeyRingImageSave(ring.data(), image.data()), ORVSEC_OK);
    // The image is a ring of two slots. 247 is one byte short of the head, and 408 fails when
    // either buffer is smaller. 328 fits both buffers and is a proper size for one slot, so it is
    // the comparison with the counts that refuses it.
    struct {
        uint32_t length, imageSize, destinationSize;
        int expected;
    } cases[] = {
        {408, 408, 408, ORVSEC_OK},
        {408, 408, 407, ORVSEC_ERR_SIZE},
        {408, 300, 408, ORVSEC_ERR_SIZE},
        {408, 200, 408, ORVSEC_ERR_SIZE},
        {247, 408, 408, ORVSEC_ERR_SIZE},
        {0, 408, 408, ORVSEC_ERR_SIZE},
        {328, 408, 408, ORVSEC_ERR_NOT_KEY_RING},
        {0xFFFFFFFF, 408, 408, ORVSEC_ERR_SIZE},
    };
    for (const auto& c : cases) {
        Bytes bad = image;
        // Only the length word changes, so the digest still matches and cannot be the reason for a
        // refusal.
        le::Put32(bad.data(), c.length);
        EXPECT_EQ(OrvsecKeyRingImageRestoreSized(bad.data(), c.imageSize, out.data(), c.destinationSize),
                  c.expected)
            << c.length << " " << c.imageSize << " " << c.destinationSize;
    }
    Bytes bad = image;
    // Without buffer sizes, this form can compare the length only with the head and with the
    // counts. 100 is shorter than the head. 488 would be right for three slots, and has to be
    // refused before the digest runs, as the image has only 408 bytes.
    le::Put32(bad.data(), 100);
    EXPECT_EQ(OrvsecKeyRingImageRestore(bad.data(), out.data()), ORVSEC_ERR_SIZE);
    le::Put32(bad.data(), 488);
    EXPECT_EQ(OrvsecKeyRingImageRestore(bad.data(), out.data()), ORVSEC_ERR_NOT_KEY_RING);
}

// An image whose maker kept other positions (addresses of its own memory)
// restores with the positions of this ring's layout.
TEST_F(KeyRingTest, RestoreRebuildsEveryPositionFromTheCounts)
{
    Bytes ring = makeRing(1, 1);
    uint32_t number = createKey(ring);
    Bytes image(ring.size());
    ASSERT_EQ(OrvsecKeyRingImageSave(ring.data(), image.data()), ORVSEC_OK);
    // These are the eight position words of a ring with one slot in each table: two for the
    // internal entries, two for the tables and four for the entries' data. Word 48 becomes
    // 0x20001030, far outside the 408 bytes, so following one instead of rebuilding it could not
    // work.
    for (size_t at : {48, 52, 80, 84, 88 + 12, 104 + 12, 248 + 12, 328 + 12})
        le::Put32(image.data() + at, 0x20001000 + static_cast<uint32_t>(at));
    // The positions lie in the digested part, so the digest is made anew. Otherwise restore would
    // refuse the image before it came to the positions.
    Bytes digest = sha256(image.data() + 36, image.size() - 36);
    std::memcpy(image.data() + 4, digest.data(), 32);
    Bytes restored(ring.size());
    ASSERT_EQ(OrvsecKeyRingImageRestore(image.data(), restored.data()), ORVSEC_OK);
    // Equality from byte 36 on shows that each altered position was rewritten and that nothing
    // else changed.
    EXPECT_EQ(Bytes(restored.begin() + 36, restored.end()), Bytes(ring.begin() + 36, ring.end()));
    OrvsecKeyInfo info{m_ringPassword, m_keyPassword, number};
    OrvsecAesContext ctx{};
    // The key is found and both passwords check through the rebuilt positions.
    EXPECT_EQ(OrvsecAesDecryptECBInitFips(&info, restored.data(), &ctx), ORVSEC_OK);
    EXPECT_EQ(OrvsecAesDecryptECBFinish(nullptr, nullptr, 0, ORVSEC_PAD_NONE, &ctx), ORVSEC_OK);
}

}  // namespace

/*
 * Checks how CRSAKey moves its modulus, exponent and private key between lists of hex texts, word
 * arrays and the key and signature records. A list has to be filled or sized before words can be
 * written into it, so the tests prepare lists first and then check both accepted and refused
 * transfers. Further tests cover copying, clearing and rendering, and the last one compares the
 * records with a modulus read through openssl.
 */
#include "imagetools/tim/rsa_key.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_support.h"
#include "tests/imagetools/tim/key_oracle_fixture.h"

namespace rsa_key_test {

using testing::Each;
using testing::Eq;

// Consecutive values make each word's position visible: Texts(64, 7) starts with "0x00000007" and
// ends with "0x00000046".
WordList Texts(size_t count, uint32_t first)
{
    WordList list;
    for (size_t i = 0; i < count; ++i)
        list.push_back(CTimLib::ToHex32String(first + static_cast<uint32_t>(i)));
    return list;
}

// Both ends are included, so 5 to 148 covers everything after the five leading fields of a
// 149-word record.
void ExpectZero(const KeyRecord& r, size_t from, size_t to)
{
    for (size_t i = from; i <= to; ++i)
        EXPECT_EQ(r.words[i], 0u) << "word " << i;
}

// A new key has empty lists, and they appear in the record as zeros rather than making it fail.
TEST(RsaKey, DefaultKeyRecord)
{
    const CRSAKey key;
    const KeyRecord r = key.GetKeyRecord();
    EXPECT_EQ(sizeof(r.words), 596u);
    EXPECT_EQ(r.KeyID(), 0u);
    EXPECT_EQ(r.HashAlgorithmID(), 20u);
    EXPECT_EQ(r.KeySize(), 1024u);
    EXPECT_EQ(r.PublicKeySize(), 1024u);
    EXPECT_EQ(r.EncryptAlgorithmID(), 3u);
    EXPECT_EQ(key.GetEncryptAlgorithmName(), "PKCS1_v1_5_Ippcp");
    EXPECT_FALSE(key.IsEncrypted());
    ExpectZero(r, 5, 148);
}

TEST(RsaKey, RecordTakesComponentsWithinTheirAreas)
{
    CRSAKey key;
    // 2048 bits are 64 words, which fill the areas exactly: the exponent has words 5 to 68 and the
    // modulus 69 to 132. Words 133 to 148 stay zero in a record made by the key.
    ASSERT_TRUE(key.SetKeySize(2048));
    key.PublicExponentList() = {"0x00010001"};
    key.ModulusList() = Texts(64, 0x11110000);
    KeyRecord r = key.GetKeyRecord();
    EXPECT_EQ(r.words[5], 0x00010001u);
    ExpectZero(r, 6, 68);
    for (size_t i = 0; i < 64; ++i)
        EXPECT_EQ(r.words[69 + i], 0x11110000u + i);
    ExpectZero(r, 133, 148);

    key.PublicExponentList() = {"0x00000003", "0x00000004"};
    r = key.GetKeyRecord();
    EXPECT_EQ(r.words[5], 3u);
    EXPECT_EQ(r.words[6], 4u);
    ExpectZero(r, 7, 68);

    // A list longer than the key's word count leaves its area zero.
    key.PublicExponentList() = Texts(65, 1);
    r = key.GetKeyRecord();
    ExpectZero(r, 5, 68);
    // The list that does not fit affects only its own area; the modulus is still written.
    EXPECT_EQ(r.words[69], 0x11110000u);

    const DsRecord ds = key.GetDsRecord();
    EXPECT_EQ(ds.DSAlgorithmID(), 3u);
    EXPECT_EQ(ds.HashAlgorithmID(), 20u);
    EXPECT_EQ(ds.KeySize(), 2048u);
    // In the signature record the modulus takes words 75 to 138, and the rest up to the end stays
    // zero.
    for (size_t i = 0; i < 64; ++i)
        EXPECT_EQ(ds.words[75 + i], 0x11110000u + i);
    for (size_t i = 139; i < DsRecord::kWordCount; ++i)
        EXPECT_EQ(ds.words[i], 0u);
}

// Reading a record overwrites texts that are already in the lists and never lengthens them. The
// three keys below show empty lists, a modulus list that is too short, and lists of the right
// size.
TEST(RsaKey, SetFromKeyRecordWritesIntoExistingTexts)
{
    KeyRecord r;
    r.KeyID() = 0x50415443;
    r.HashAlgorithmID() = 32;
    r.KeySize() = 1024;
    r.PublicKeySize() = 17;  // not read: the key size is used for both
    r.EncryptAlgorithmID() = 1;
    for (size_t i = 0; i < 32; ++i) {
        r.words[5 + i] = 0xE0000000u + i;
        r.words[69 + i] = 0x90000000u + i;
    }

    // Empty lists: refused, but id, algorithm, hash and sizes are set already.
    CRSAKey empty;
    EXPECT_FALSE(empty.SetFromKeyRecord(r));
    EXPECT_TRUE(empty.ModulusList().empty());
    EXPECT_TRUE(empty.PublicExponentList().empty());
    EXPECT_EQ(empty.GetKeyTag(), "PATC");
    EXPECT_EQ(empty.GetEncryptAlgorithmName(), "PKCS1_v1_5_Tessel");
    EXPECT_EQ(empty.GetHashAlgorithmName(), "SHA-256");
    EXPECT_EQ(empty.GetPublicKeySize(), 1024u);

    // A modulus list too short for a 2048-bit record: the exponent stays untouched.
    CRSAKey shortList;
    shortList.ModulusList() = WordList(32, "0x00000000");
    shortList.PublicExponentList() = {"0xDEADBEEF"};
    KeyRecord big = r;
    big.KeySize() = 2048;
    // 2048 bits need 64 texts and the list has 32. The sizes are checked before anything is
    // written, so the exponent keeps its old text.
    EXPECT_FALSE(shortList.SetFromKeyRecord(big));
    EXPECT_EQ(shortList.PublicExponentList(), WordList{"0xDEADBEEF"});

    CRSAKey key;
    key.ModulusList() = WordList(32, "0x00000000");
    key.PublicExponentList() = WordList(32, "0x00000000");
    ASSERT_TRUE(key.SetFromKeyRecord(r));
    KeyRecord back = key.GetKeyRecord();
    // The key has set its public size to 1024, the key size, so the unread 17 is put back before
    // the whole records are compared.
    back.PublicKeySize() = r.PublicKeySize();
    EXPECT_EQ(back.words, r.words);
}

TEST(RsaKey, OversizeRecordsTouchNoList)
{
    // A 4096-bit key would run its modulus past the end of the record.
    CRSAKey key;
    key.ModulusList() = Texts(128, 0x100);
    key.PublicExponentList() = Texts(128, 0x200);
    // Kept to show that a refused record leaves even a list long enough for 4096 bits as it was.
    const WordList modulus = key.ModulusList();
    KeyRecord r;
    r.KeySize() = 4096;
    r.EncryptAlgorithmID() = 3;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(key.SetFromKeyRecord(r));
    DsRecord ds;
    ds.KeySize() = 4096;
    // The signature record goes through the same size limit as the key record.
    EXPECT_FALSE(key.SetFromDsRecord(ds));
    EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr("RSA key size of 4096 bits"));
    EXPECT_EQ(key.ModulusList(), modulus);
    EXPECT_EQ(key.GetKeySize(), 1024u);
    // The key still writes 1024-bit records; the 128-text lists do not fit one.
    const KeyRecord out = key.GetKeyRecord();
    EXPECT_EQ(out.KeySize(), 1024u);
    ExpectZero(out, 5, 148);
}

TEST(RsaKey, ArrayTransfersAndClears)
{
    CRSAKey key;
    // The list must already have as many texts as the array has words; here that is four, so
    // passing five words is refused.
    key.PrivateKeyList() = WordList(4, "0x00000000");
    const uint32_t words[4] = {1, 2, 3, 4};
    EXPECT_TRUE(key.SetPrivateKey(words, 4));
    EXPECT_FALSE(key.SetPrivateKey(words, 5));  // list too short
    uint32_t out[4] = {};
    EXPECT_TRUE(key.GetPrivateKey(out, 4));
    EXPECT_EQ(out[3], 4u);
    EXPECT_FALSE(key.GetPrivateKey(out, 3));  // list longer than the array
    // Writing through the array call does not mark the key as changed, whereas clearing it does.
    EXPECT_FALSE(key.IsChanged());

    key.ClearPrivateKey();
    EXPECT_TRUE(key.IsChanged());
    EXPECT_THAT(key.PrivateKeyList(), Each(Eq("0x00000000")));
    // Clearing sets each text to zero but keeps the list's length, so the list can still take a
    // key of the same size.
    EXPECT_EQ(key.PrivateKeyList().size(), 4u);

    key.ModulusList() = {"0x1", "0x2"};
    key.ClearModulus();
    EXPECT_THAT(key.ModulusList(), Each(Eq("0x00000000")));
}

// Clone and assignment must give independent lists. The clone counts as changed, and later edits
// to the source do not reach it.
TEST(RsaKey, CloneAndAssignCopyDeeply)
{
    CRSAKey key;
    key.SetKeyIdTag("JTAG");
    ASSERT_TRUE(key.SetKeySize(2048));
    key.SetHashAlgorithmId(64);
    key.ModulusList() = Texts(64, 7);
    key.PrivateKeyList() = Texts(64, 9);

    std::unique_ptr<CKey> copy = key.Clone();
    auto* rsa = dynamic_cast<CRSAKey*>(copy.get());
    ASSERT_NE(rsa, nullptr);
    EXPECT_TRUE(rsa->IsChanged());
    EXPECT_EQ(rsa->GetKeyRecord().words, key.GetKeyRecord().words);
    EXPECT_EQ(rsa->PrivateKeyList(), key.PrivateKeyList());
    key.ModulusList()[0] = "0xFFFFFFFF";
    EXPECT_EQ(rsa->ModulusList()[0], "0x00000007");

    CRSAKey assigned;
    assigned.PublicExponentList() = {"0x3"};
    assigned = key;
    // The source's exponent list is empty, so the target's old "0x3" must go too; assignment
    // replaces lists and does not merge them.
    EXPECT_TRUE(assigned.PublicExponentList().empty());
    EXPECT_EQ(assigned.ModulusList(), key.ModulusList());
    EXPECT_EQ(assigned.GetKeySize(), 2048u);
    // Assigning a key to itself must not empty its lists.
    assigned = assigned;
    EXPECT_EQ(assigned.ModulusList().size(), 64u);
}

// The plain form shows every text, while the significant form drops the high zero word. Empty
// lists render as empty text in both forms.
TEST(RsaKey, RenderingsOfTheLists)
{
    CRSAKey key;
    key.PublicExponentList() = {"0x00010001", "0x00000000"};
    EXPECT_EQ(key.GetPublicExponentText(), "0x00010001 0x00000000 \n");
    EXPECT_EQ(key.GetPublicExponentSignificantText(), "0x00010001\n");
    EXPECT_EQ(key.GetModulusText(), "");
    EXPECT_EQ(key.GetModulusSignificantText(), "");
}

// The record holds an openssl-made modulus least significant word first:
// its bytes, read back to front, are the modulus openssl prints.
TEST(RsaKey, RecordCarriesAnOpensslModulusInTheTimByteOrder)
{
    // Without openssl there is nothing to compare with, so the test ends here.
    if (!it::RequireProgram("openssl"))
        return;
    const std::string pem = std::string(IT_TEST_DATA) + "/tim/test_rsa2048_key.pem";
    const it::OpensslRsaNumbers numbers = it::ReadOpensslRsaNumbers(pem);
    ASSERT_EQ(numbers.modulus.size(), 256u);

    CRSAKey key;
    ASSERT_TRUE(key.SetKeySize(2048));
    key.ModulusList() = it::BigEndianToWordTexts(numbers.modulus, 64);
    // One word is enough for the exponent 65537, which is 0x00010001. It lands in word 11 of the
    // signature record, 64 words before the modulus at 75.
    key.PublicExponentList() = it::BigEndianToWordTexts(numbers.exponent, 1);

    const DsRecord ds = key.GetDsRecord();
    EXPECT_EQ(it::WordsToBigEndian(&ds.words[75], 64), numbers.modulus);
    EXPECT_EQ(ds.words[11], 0x00010001u);
    const KeyRecord kr = key.GetKeyRecord();
    EXPECT_EQ(it::WordsToBigEndian(&kr.words[69], 64), numbers.modulus);
}

}  // namespace rsa_key_test

/*
 * Covers the key whose two encrypted blocks take the place of the plain components in a key
 * record. MakeEncryptKey fills one with counting words; the tests turn it into a record, check the
 * word positions and read it back. The algorithm decides the shape: RSA has one list per block,
 * ECDSA splits each block into two halves. The encrypted flag travels as bit 31 of the algorithm
 * id and decides whether the blocks are written at all.
 */
#include "imagetools/tim/encrypt_key.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace encrypt_key_test {

std::vector<uint32_t> Sequence(size_t count, uint32_t first)
{
    std::vector<uint32_t> words(count);
    for (size_t i = 0; i < count; ++i)
        words[i] = first + static_cast<uint32_t>(i);
    return words;
}

// Filled in the order the TIM writer uses.
CEncryptKey MakeEncryptKey(uint32_t alg, uint32_t bits)
{
    CEncryptKey key;
    key.SetKeyIdTag("ENCK");
    key.SetHashAlgorithmId(32);
    key.SetEncryptAlgorithmId(static_cast<int32_t>(alg));
    // Needs the algorithm set first, since that decides which lists are sized and which sizes are
    // accepted.
    EXPECT_TRUE(key.SetKeySize(bits));
    EXPECT_TRUE(key.SetPublicKeySize(bits));
    // Must follow SetEncryptAlgorithmId, because an id without bit 31 clears the flag.
    key.SetEncrypted(true);
    const uint32_t n = KeyWordCount(bits);
    // An ECDSA block is two halves back to back, so 521 bits take 17 + 17 = 34 words, while the
    // count passed to the setters stays the 17 of one half.
    const uint32_t blockWords = IsEcdsaAlgorithm(alg) ? 2 * n : n;
    EXPECT_TRUE(key.SetEncryptedBlock1(Sequence(blockWords, 0x10000000).data(), n));
    EXPECT_TRUE(key.SetEncryptedBlock2(Sequence(blockWords, 0x20000000).data(), n));
    return key;
}

TEST(EncryptKey, DefaultsAndListSizing)
{
    CEncryptKey key;
    EXPECT_TRUE(key.IsEncrypted());
    EXPECT_EQ(key.GetEncryptAlgorithmName(), "");
    EXPECT_EQ(key.GetKeySize(), 0u);

    key.SetEncryptAlgorithmId(3);
    ASSERT_TRUE(key.SetKeySize(2048));
    EXPECT_EQ(key.RsaBlock1(), WordList(64, "0x00000000"));
    EXPECT_EQ(key.RsaBlock2().size(), 64u);
    EXPECT_TRUE(key.EcdsaBlock1First().empty());
    EXPECT_TRUE(key.IsChanged());
    EXPECT_EQ(key.GetPublicKeySize(), 0u);  // left alone by SetKeySize

    CEncryptKey ecdsa;
    ecdsa.SetEncryptAlgorithmId(6);
    ASSERT_TRUE(ecdsa.SetKeySize(521));
    for (const WordList* list : {&ecdsa.EcdsaBlock1First(), &ecdsa.EcdsaBlock1Second(),
                                 &ecdsa.EcdsaBlock2First(), &ecdsa.EcdsaBlock2Second()})
        EXPECT_EQ(list->size(), 17u);
    EXPECT_TRUE(ecdsa.RsaBlock1().empty());

    // Sizes past the areas are refused by the algorithm's rules.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(key.SetKeySize(4096));
    EXPECT_FALSE(ecdsa.SetKeySize(300));
    EXPECT_FALSE(ecdsa.SetPublicKeySize(1024));
    testing::internal::GetCapturedStdout();
    // A refused size leaves the lists at their old length.
    EXPECT_EQ(key.RsaBlock1().size(), 64u);
    EXPECT_EQ(ecdsa.EcdsaBlock2Second().size(), 17u);
}

TEST(EncryptKey, RsaBlocksInTheKeyRecord)
{
    const CEncryptKey key = MakeEncryptKey(3, 2048);
    const KeyRecord r = key.GetKeyRecord();
    EXPECT_EQ(r.KeyID(), 0x454E434Bu);
    EXPECT_EQ(r.EncryptAlgorithmID(), 0x80000003u);
    EXPECT_EQ(r.KeySize(), 2048u);
    for (size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(r.words[5 + i], 0x10000000u + i);
        // The first block fills words 5 to 68, so the second starts at 5 + 64 = 69.
        EXPECT_EQ(r.words[69 + i], 0x20000000u + i);
    }

    CEncryptKey back;
    ASSERT_TRUE(back.SetFromKeyRecord(r));
    EXPECT_EQ(back.GetKeyTag(), "ENCK");
    EXPECT_TRUE(back.IsEncrypted());
    KeyRecord again = back.GetKeyRecord();
    EXPECT_EQ(again.PublicKeySize(), 0u);  // not read from a record
    // Patched in by hand so that the comparison below can cover the whole record.
    again.PublicKeySize() = r.PublicKeySize();
    EXPECT_EQ(again.words, r.words);
    std::vector<uint32_t> block(64);
    ASSERT_TRUE(back.GetEncryptedBlock2(block.data(), 64));
    EXPECT_EQ(block, Sequence(64, 0x20000000));
}

TEST(EncryptKey, EcdsaHalvesInTheKeyRecord)
{
    const CEncryptKey key = MakeEncryptKey(6, 521);
    const KeyRecord r = key.GetKeyRecord();
    EXPECT_EQ(r.EncryptAlgorithmID(), 0x80000006u);
    // Each half has a 17-word area, which gives starts at 5, 22, 39 and 56. The second half of a
    // block carries on its sequence at 17.
    for (size_t i = 0; i < 17; ++i) {
        EXPECT_EQ(r.words[5 + i], 0x10000000u + i);
        EXPECT_EQ(r.words[22 + i], 0x10000000u + 17 + i);
        EXPECT_EQ(r.words[39 + i], 0x20000000u + i);
        EXPECT_EQ(r.words[56 + i], 0x20000000u + 17 + i);
    }
    // 56 + 17 = 73 is the first word past the halves, and 132 is the last word of the component
    // area.
    for (size_t i = 73; i < 133; ++i)
        EXPECT_EQ(r.words[i], 0u) << i;

    CEncryptKey back;
    ASSERT_TRUE(back.SetFromKeyRecord(r));
    std::vector<uint32_t> block(34);
    ASSERT_TRUE(back.GetEncryptedBlock1(block.data(), 17));
    EXPECT_EQ(block, Sequence(34, 0x10000000));
}

TEST(EncryptKey, ClearedFlagGivesNoComponentsAndComponentCallsFail)
{
    CEncryptKey key = MakeEncryptKey(3, 1024);
    key.SetEncryptAlgorithmId(3);  // without bit 31: no longer encrypted
    const KeyRecord r = key.GetKeyRecord();
    EXPECT_EQ(r.EncryptAlgorithmID(), 3u);
    for (size_t i = 5; i < KeyRecord::kWordCount; ++i)
        EXPECT_EQ(r.words[i], 0u) << i;

    uint32_t words[64] = {};
    EXPECT_FALSE(key.SetPrivateKey(words, 1));
    EXPECT_FALSE(key.GetModulusOrCompX(words, 64));
    EXPECT_FALSE(key.SetExponentOrCompY(words, 1));
    EXPECT_FALSE(key.SetFromDsRecord(DsRecord{}));
    const DsRecord ds = key.GetDsRecord();
    EXPECT_EQ(ds.words, DsRecord{}.words);

    const std::unique_ptr<CKey> copy = key.Clone();
    ASSERT_NE(dynamic_cast<CEncryptKey*>(copy.get()), nullptr);
    // A clone that fell back to the default flag, which is set, would write bit 31 and the blocks
    // and differ here.
    EXPECT_EQ(copy->GetKeyRecord().words, r.words);
}

TEST(EncryptKey, ListRenderingHasNoTrailingLineFeed)
{
    const CEncryptKey key;
    const WordList five = {"0x1", "0x2", "0x3", "0x4", "0x5"};
    EXPECT_EQ(key.GetListText(five), "0x1 0x2 0x3 0x4\n0x5 ");
}

}  // namespace encrypt_key_test

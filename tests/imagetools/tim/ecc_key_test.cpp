/*
 * Checks that an ECDSA key's words land at fixed indexes of the DS record and the key record, and
 * that reading a record back gives the same key. The layout tests fill the X and Y lists with
 * counting words or a real openssl point, ask the key for its records and compare by absolute
 * index. Each coordinate has a 17-word area: X from word 11 and Y from 28 in the DS record, from 5
 * and 22 in the key record.
 */
#include "imagetools/tim/ecc_key.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_support.h"
#include "tests/imagetools/tim/key_oracle_fixture.h"

namespace ecc_key_test {

WordList Texts(size_t count, uint32_t first)
{
    WordList list;
    for (size_t i = 0; i < count; ++i)
        list.push_back(CTimLib::ToHex32String(first + static_cast<uint32_t>(i)));
    return list;
}

template <size_t N>
void ExpectWords(const std::array<uint32_t, N>& words, size_t from, size_t count, uint32_t first)
{
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(words[from + i], first + i) << "word " << from + i;
}

// Both ends are included, so 3 to 10 checks eight words, and 45 to 202 runs to the last word of
// the DS record.
template <size_t N>
void ExpectZero(const std::array<uint32_t, N>& words, size_t from, size_t to)
{
    for (size_t i = from; i <= to; ++i)
        EXPECT_EQ(words[i], 0u) << "word " << i;
}

TEST(EccKey, DefaultKeyRecord)
{
    const CECCKey key;
    const KeyRecord r = key.GetKeyRecord();
    EXPECT_EQ(r.KeySize(), 256u);
    EXPECT_EQ(r.PublicKeySize(), 256u);
    EXPECT_EQ(r.EncryptAlgorithmID(), 5u);
    EXPECT_EQ(r.HashAlgorithmID(), 20u);
    // Everything after the five id and size words is zero: 128 component words and 16 hash words,
    // 5 + 128 + 16 = 149 in all.
    ExpectZero(r.words, 5, 148);
}

TEST(EccKey, Ecdsa521ComponentsSitAtTheirWordPositions)
{
    CECCKey key;
    key.SetKeyIdTag("DSIG");
    key.SetEncryptAlgorithmId(6);
    ASSERT_TRUE(key.SetKeySize(521));
    key.CompXList() = Texts(17, 0xA0000000);
    key.CompYList() = Texts(17, 0xB0000000);
    // The private words get a range of their own, so any that leaked into a record would break the
    // zero checks below.
    key.PrivateKeyList() = Texts(17, 0xC0000000);

    const DsRecord ds = key.GetDsRecord();
    EXPECT_EQ(ds.DSAlgorithmID(), 6u);
    EXPECT_EQ(ds.KeySize(), 521u);
    ExpectZero(ds.words, 3, 10);
    ExpectWords(ds.words, 11, 17, 0xA0000000);
    ExpectWords(ds.words, 28, 17, 0xB0000000);
    ExpectZero(ds.words, 45, 202);  // no signature, no private key

    const KeyRecord kr = key.GetKeyRecord();
    EXPECT_EQ(kr.EncryptAlgorithmID(), 6u);
    ExpectWords(kr.words, 5, 17, 0xA0000000);
    ExpectWords(kr.words, 22, 17, 0xB0000000);
    ExpectZero(kr.words, 39, 148);

    CECCKey back;
    // SetFromDsRecord needs lists that already have enough entries and fails on shorter ones, so
    // the target gets 17 placeholders first.
    back.CompXList() = WordList(17, "0x0");
    back.CompYList() = WordList(17, "0x0");
    ASSERT_TRUE(back.SetFromDsRecord(ds));
    EXPECT_EQ(back.CompXList(), key.CompXList());
    EXPECT_EQ(back.CompYList(), key.CompYList());
    EXPECT_EQ(back.GetEncryptAlgorithmName(), "ECDSA_521");

    CECCKey fromKeyRecord;
    fromKeyRecord.CompXList() = WordList(17, "0x0");
    fromKeyRecord.CompYList() = WordList(17, "0x0");
    ASSERT_TRUE(fromKeyRecord.SetFromKeyRecord(kr));
    EXPECT_EQ(fromKeyRecord.GetKeyRecord().words, kr.words);
}

TEST(EccKey, Ecdsa256FillsEightWordsOfSeventeenWordAreas)
{
    CECCKey key;
    key.CompXList() = Texts(8, 0x10);
    key.CompYList() = Texts(8, 0x20);
    const KeyRecord r = key.GetKeyRecord();
    ExpectWords(r.words, 5, 8, 0x10);
    ExpectZero(r.words, 13, 21);
    // Y starts at 5 + 17 = 22 whatever the key size; the nine words that the shorter X leaves free
    // stay zero.
    ExpectWords(r.words, 22, 8, 0x20);
    ExpectZero(r.words, 30, 38);
}

TEST(EccKey, ShortListsAndOversizeKeysFail)
{
    DsRecord ds;
    ds.DSAlgorithmID() = 6;
    ds.KeySize() = 521;
    CECCKey key;
    key.CompXList() = WordList(8, "0x00000001");
    // 521 bits need 17 words and X offers 8. The algorithm and key size are taken over even so,
    // which leaves the key with the record's ids and its old X.
    EXPECT_FALSE(key.SetFromDsRecord(ds));
    EXPECT_EQ(key.GetEncryptAlgorithmName(), "ECDSA_521");
    EXPECT_EQ(key.GetKeySize(), 521u);
    EXPECT_EQ(key.CompXList(), WordList(8, "0x00000001"));

    // A 300-bit key is refused before anything is copied.
    CECCKey other;
    other.CompXList() = WordList(17, "0x00000001");
    other.CompYList() = WordList(17, "0x00000001");
    DsRecord odd;
    odd.DSAlgorithmID() = 5;
    odd.KeySize() = 300;
    // A marker in the first X word, which would show up in the X list if the refused record were
    // copied in part.
    odd.words[11] = 0x55;
    KeyRecord oddKey;
    oddKey.EncryptAlgorithmID() = 5;
    oddKey.KeySize() = 300;
    oddKey.words[5] = 0x55;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(other.SetFromDsRecord(odd));
    EXPECT_FALSE(other.SetFromKeyRecord(oddKey));
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                testing::HasSubstr("ECDSA key size of 300 bits is not supported"));
    EXPECT_EQ(other.GetKeySize(), 256u);
    EXPECT_EQ(other.CompXList(), WordList(17, "0x00000001"));
}

TEST(EccKey, CloneCopiesListsAndClearsWork)
{
    CECCKey key;
    key.SetEncryptAlgorithmId(6);
    ASSERT_TRUE(key.SetKeySize(521));
    key.CompXList() = Texts(17, 1);
    key.PrivateKeyList() = Texts(17, 2);
    const std::unique_ptr<CKey> copy = key.Clone();
    auto* ecc = dynamic_cast<CECCKey*>(copy.get());
    ASSERT_NE(ecc, nullptr);
    EXPECT_EQ(ecc->PrivateKeyList(), key.PrivateKeyList());
    EXPECT_EQ(ecc->GetKeySize(), 521u);

    key.ClearPrivateKey();
    EXPECT_TRUE(key.IsChanged());
    EXPECT_EQ(key.PrivateKeyList(), WordList(17, "0x00000000"));
    // The clone owns its lists: they start at 2, and zeroing the original's words left that alone.
    EXPECT_EQ(ecc->PrivateKeyList()[0], "0x00000002");
    key.ClearCompY();  // an empty list stays empty
    EXPECT_TRUE(key.CompYList().empty());

    uint32_t x[17] = {};
    EXPECT_TRUE(key.GetModulusOrCompX(x, 17));
    EXPECT_EQ(x[16], 17u);
}

// X and Y of an openssl-made P-521 key, in the TIM's word order, land in
// the records where their bytes read back as the point openssl prints.
TEST(EccKey, OpensslP521PointAtTheRecordPositions)
{
    if (!it::RequireProgram("openssl"))
        return;
    const it::OpensslEcPoint point =
        it::ReadOpensslEcPublicPoint(std::string(IT_TEST_DATA) + "/tim/test_ecdsa521_key.pem");
    // 521 bits round up to 66 bytes while 17 words make 68, so the top two bytes of a coordinate
    // are zero padding, which the 66 given to WordsToBigEndian leaves out.
    ASSERT_EQ(point.x.size(), 66u);

    CECCKey key;
    key.SetEncryptAlgorithmId(6);
    ASSERT_TRUE(key.SetKeySize(521));
    key.CompXList() = it::BigEndianToWordTexts(point.x, 17);
    key.CompYList() = it::BigEndianToWordTexts(point.y, 17);

    const DsRecord ds = key.GetDsRecord();
    EXPECT_EQ(it::WordsToBigEndian(&ds.words[11], 17, 66), point.x);
    EXPECT_EQ(it::WordsToBigEndian(&ds.words[28], 17, 66), point.y);
    const KeyRecord kr = key.GetKeyRecord();
    EXPECT_EQ(it::WordsToBigEndian(&kr.words[5], 17, 66), point.x);
    EXPECT_EQ(it::WordsToBigEndian(&kr.words[22], 17, 66), point.y);

    // The 564-byte layout keeps all 66 bytes of each coordinate.
    const std::vector<uint8_t> old = kr.ToTimBytes(0x30300);
    // X starts at byte 20 and Y at byte 88, the same word offsets as in the full record. The least
    // significant byte comes first, hence the reversal before comparing.
    std::vector<uint8_t> x(old.begin() + 5 * 4, old.begin() + 5 * 4 + 66);
    std::vector<uint8_t> y(old.begin() + 22 * 4, old.begin() + 22 * 4 + 66);
    EXPECT_EQ(std::vector<uint8_t>(x.rbegin(), x.rend()), point.x);
    EXPECT_EQ(std::vector<uint8_t>(y.rbegin(), y.rend()), point.y);
}

}  // namespace ecc_key_test

/*
 * Checks how a key record, an array of 32-bit words, becomes the words and bytes that are hashed:
 * the leading tag, the order and length of the key components, the refusal of oversized keys and
 * the byte order of digest words. NumberedRecord fills component words with their own positions,
 * so an expected value such as 0x1000 + 69 tells which record word was copied.
 */
#include "tools/common/key_hash_input.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using Record = std::array<uint32_t, keyhash::kKeyRecordWords>;

// A record whose component words are their own positions, so that the
// layout shows where each word came from.
Record NumberedRecord(uint32_t algorithm, uint32_t bits, uint32_t hash)
{
    Record r{};
    // Components start at word 5; words 0 and 3 stay zero.
    for (size_t i = 5; i < r.size(); ++i)
        r[i] = 0x1000 + static_cast<uint32_t>(i);
    r[1] = hash;
    r[2] = bits;
    r[4] = algorithm;
    return r;
}

TEST(KeyHashInput, TagByKindLengthAndDigest)
{
    struct Case {
        uint32_t algorithm, bits, hash, tag;
    };
    const Case cases[] = {
        {3, 2048, 20, 0xA200}, {3, 2048, 32, 0xA210}, {1, 1024, 20, 0xA100}, {3, 1024, 32, 0xA110},
        {6, 521, 20, 0xB301},  {6, 521, 32, 0xB311},  {5, 256, 20, 0xB101},  {5, 256, 32, 0xB111},
        {3, 2048, 64, 0xA200},  // any other digest id takes the SHA-1 column
        {2, 2048, 32, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keyhash::KeyHashTag(c.algorithm, c.bits, c.hash), c.tag)
            << c.algorithm << " " << c.bits << " " << c.hash;
}

TEST(KeyHashInput, RsaTakesModulusThenExponentEcdsaXThenY)
{
    // 1024 bits are 32 words per component, so 1 + 32 + 32 = 65. The modulus comes from words 69
    // to 100, the exponent from 5 to 36.
    const std::vector<uint32_t> rsa = keyhash::BuildKeyHashInput(NumberedRecord(3, 1024, 32));
    ASSERT_EQ(rsa.size(), 65u);
    EXPECT_EQ(rsa[0], 0xA110u);
    EXPECT_EQ(rsa[1], 0x1000u + 69);
    EXPECT_EQ(rsa[32], 0x1000u + 100);
    EXPECT_EQ(rsa[33], 0x1000u + 5);
    EXPECT_EQ(rsa[64], 0x1000u + 36);

    // 521 bits round up to 17 words, so 1 + 17 + 17 = 35, and Y follows X directly at word 22.
    const std::vector<uint32_t> ecdsa = keyhash::BuildKeyHashInput(NumberedRecord(6, 521, 20));
    ASSERT_EQ(ecdsa.size(), 35u);
    EXPECT_EQ(ecdsa[0], 0xB301u);
    EXPECT_EQ(ecdsa[1], 0x1000u + 5);
    EXPECT_EQ(ecdsa[17], 0x1000u + 21);
    EXPECT_EQ(ecdsa[18], 0x1000u + 22);
    EXPECT_EQ(ecdsa[34], 0x1000u + 38);

    EXPECT_EQ(keyhash::BuildKeyHashInput(NumberedRecord(0, 2048, 32)), std::vector<uint32_t>{0u});
}

TEST(KeyHashInput, SizesBeyondTheRecordAreasGiveNothing)
{
    EXPECT_TRUE(keyhash::BuildKeyHashInput(NumberedRecord(3, 4096, 32)).empty());
    // Rounding up in 32 bits would wrap: 0xFFFFFFFF + 31 gives 30, thus 0 words. The result must
    // still be empty.
    EXPECT_TRUE(keyhash::BuildKeyHashInput(NumberedRecord(5, 0xFFFFFFFF, 32)).empty());
    EXPECT_EQ(keyhash::BuildKeyHashInput(NumberedRecord(3, 2048, 32)).size(), 129u);
}

TEST(KeyHashInput, DigestWordsAreSwappedForAlgorithmOneOnly)
{
    const uint8_t digest[8] = {0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0};
    EXPECT_EQ(keyhash::DigestToKeyHashWords(digest, 8, 1), (std::vector<uint32_t>{0x01020304, 0xA0B0C0D0}));
    for (uint32_t algorithm : {3u, 5u, 6u})
        EXPECT_EQ(keyhash::DigestToKeyHashWords(digest, 8, algorithm),
                  (std::vector<uint32_t>{0x04030201, 0xD0C0B0A0}));
}

TEST(KeyHashInput, BytesAreLittleEndian)
{
    EXPECT_EQ(keyhash::ToLittleEndianBytes({0xA210, 0x01020304}),
              (std::vector<uint8_t>{0x10, 0xA2, 0, 0, 4, 3, 2, 1}));
}

}  // namespace

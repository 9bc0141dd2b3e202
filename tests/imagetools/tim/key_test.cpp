/*
 * Checks the key setters, the text renderings of word lists, and how a KeyRecord is turned into
 * the byte layouts of different TIM versions. The layout tests fill a record through
 * DistinctRecord, build the expected words by hand, and compare them, passed through LittleEndian,
 * with the result of ToTimBytes. The setter tests read each value back through the getters and, in
 * places, through the records a key produces. Where a call may print a message, stdout is captured
 * around it.
 */
#include "imagetools/tim/key.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imagetools/tim/ecc_key.h"
#include "imagetools/tim/rsa_key.h"

namespace key_test {

using testing::HasSubstr;
using testing::IsEmpty;

// Shifts rather than a memory copy keep the expected bytes independent of the host's byte order:
// 0x4A544147 gives 47 41 54 4A.
std::vector<uint8_t> LittleEndian(const std::vector<uint32_t>& words)
{
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return bytes;
}

// A record whose every word differs, so a word taken from the wrong place shows.
KeyRecord DistinctRecord(uint32_t alg, uint32_t keyBits, uint32_t publicBits)
{
    KeyRecord r;
    // Word 69, for example, becomes 0xA5000045. The named fields occupy words 0 to 4, so they are
    // set after this loop, which would otherwise overwrite them.
    for (size_t i = 0; i < KeyRecord::kWordCount; ++i)
        r.words[i] = 0xA5000000u + static_cast<uint32_t>(i);
    r.KeyID() = 0x4A544147;
    r.HashAlgorithmID() = 32;
    r.KeySize() = keyBits;
    r.PublicKeySize() = publicBits;
    r.EncryptAlgorithmID() = alg;
    return r;
}

// The top bit of an id only marks encryption, and the rest selects the algorithm: 0x80000005 reads
// as 5, ECDSA_256, encrypted. The ids 2, 4 and 7 are not kept but fall back to value 0.
TEST(KeyAlgorithmIds, NamesAndValuesFollowTheTable)
{
    struct Case {
        // The id is signed, so rows with the top bit set need an explicit cast; without it the
        // braces would be a narrowing conversion and not compile.
        int32_t id;
        const char* name;
        uint32_t value;
        bool encrypted;
    };
    const Case cases[] = {
        {0, "Velkora_DS", 0, false},
        {1, "PKCS1_v1_5_Tessel", 1, false},
        {2, "Velkora_DS", 0, false},  // PKCS1_v2_1 names exist only in BLF text
        {3, "PKCS1_v1_5_Ippcp", 3, false},
        {4, "Velkora_DS", 0, false},
        {5, "ECDSA_256", 5, false},
        {6, "ECDSA_521", 6, false},
        {7, "Velkora_DS", 0, false},
        {static_cast<int32_t>(0x80000005u), "ECDSA_256", 5, true},
        {static_cast<int32_t>(0x80000003u), "PKCS1_v1_5_Ippcp", 3, true},
    };
    for (const Case& c : cases) {
        CRSAKey key;
        key.SetEncryptAlgorithmId(c.id);
        EXPECT_EQ(key.GetEncryptAlgorithmName(), c.name) << c.id;
        EXPECT_EQ(key.GetEncryptAlgorithmIdValue(), c.value) << c.id;
        EXPECT_EQ(key.IsEncrypted(), c.encrypted) << c.id;
        // Choosing an algorithm leaves the change flag alone, unlike setting a key id.
        EXPECT_FALSE(key.IsChanged());
    }
}

TEST(KeyAlgorithmIds, EncryptedFlagReachesTheKeyRecordButNeverTheDsRecord)
{
    CECCKey key;
    key.SetEncryptAlgorithmId(static_cast<int32_t>(0x80000005u));
    EXPECT_EQ(key.GetKeyRecord().EncryptAlgorithmID(), 0x80000005u);
    // The signature record gets the bare algorithm number, with the top bit removed.
    EXPECT_EQ(key.GetDsRecord().DSAlgorithmID(), 5u);
    // The flag follows the latest id, so setting a plain 5 after 0x80000005 clears it.
    key.SetEncryptAlgorithmId(5);
    EXPECT_FALSE(key.IsEncrypted());
    EXPECT_EQ(key.GetKeyRecord().EncryptAlgorithmID(), 5u);
}

// A digest can be given by a small number, its byte length or its bit length, and the byte length
// is what is stored: 2, 32 and 256 all yield 32. Another number, such as 48 or 0, selects SHA-160
// with a warning instead of failing.
TEST(KeyHashIds, AcceptedNumbersAndTheWarning)
{
    struct Case {
        uint32_t id;
        const char* name;
        uint32_t value;
        bool warns;
    };
    const Case cases[] = {
        {1, "SHA-160", 20, false},   {20, "SHA-160", 20, false},  {160, "SHA-160", 20, false},
        {2, "SHA-256", 32, false},   {32, "SHA-256", 32, false},  {256, "SHA-256", 32, false},
        {64, "SHA-512", 64, false},  {512, "SHA-512", 64, false}, {48, "SHA-160", 20, true},
        {0, "SHA-160", 20, true},
    };
    for (const Case& c : cases) {
        CRSAKey key;
        key.SetHashAlgorithmId(64);  // start away from the default
        // Capturing starts after the first set, so the text compared below comes from the second
        // call alone.
        testing::internal::CaptureStdout();
        key.SetHashAlgorithmId(c.id);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(key.GetHashAlgorithmName(), c.name) << c.id;
        EXPECT_EQ(key.GetHashAlgorithmIdValue(), c.value) << c.id;
        if (c.warns)
            EXPECT_EQ(out, "\nUnrecognized Hash Algorithm Id. Defaulting to SHA-160.\n") << c.id;
        else
            EXPECT_THAT(out, IsEmpty()) << c.id;
        EXPECT_FALSE(key.IsChanged());
    }
}

// Tag and hex text are two views of one id, with the first character in the highest byte: D, S, I,
// G are 44 53 49 47. Lower-case input is raised, short tags are filled up to four characters and
// longer ones are cut.
TEST(KeyIds, TagsAndHexTexts)
{
    CRSAKey key;
    key.SetKeyIdTag("dsig");
    EXPECT_EQ(key.GetKeyTag(), "DSIG");
    EXPECT_EQ(key.GetKeyIdHex(), "0x44534947");
    EXPECT_TRUE(key.IsChanged());

    // Padding with NULs comes before the conversion: the tag is left-aligned.
    key.SetKeyIdTag("AB");
    // The explicit length keeps the two NULs in the expected string; built from the literal alone
    // it would end after "AB".
    EXPECT_EQ(key.GetKeyTag(), std::string("AB\0\0", 4));
    EXPECT_EQ(key.GetKeyIdHex(), "0x41420000");
    EXPECT_EQ(key.GetKeyRecord().KeyID(), 0x41420000u);

    key.SetKeyIdTag("JTAGX");
    EXPECT_EQ(key.GetKeyTag(), "JTAG");
    EXPECT_EQ(key.GetKeyIdHex(), "0x4A544147");

    // SetKeyId keeps the hex text exactly as given, letter case included, and only the tag is
    // derived from it. The last row shows that a prefix written 0X is not converted: the text is
    // kept but the tag reads "0x0".
    const std::pair<const char*, const char*> ids[] = {
        {"0x4A544147", "JTAG"}, {"0x50415443", "PATC"}, {"0x5443414B", "TCAK"},
        {"0x44534947", "DSIG"}, {"0x454E434B", "ENCK"},
        {"0x4a544147", "JTAG"},  // lower case reaches the same tag through HexToTag
        {"0x4F424D49", "OBMI"},  {"0X4F424D49", "0x0"},
    };
    for (const auto& [hex, tag] : ids) {
        CRSAKey k;
        k.SetKeyId(hex);
        EXPECT_EQ(k.GetKeyIdHex(), hex);
        EXPECT_EQ(k.GetKeyTag(), tag) << hex;
        EXPECT_TRUE(k.IsChanged());
    }
}

// The result is 32 bits for each word up to the last non-zero one, so zeros in between still
// count: 1, 0, 2 gives 3 * 32 = 96. A list holding only a zero still counts one word, and only the
// empty list gives 0.
TEST(GetKeyComponentBits, CountsFromTheMostSignificantNonZeroWord)
{
    EXPECT_EQ(CTimLib::GetKeyComponentBits({}), 0u);
    EXPECT_EQ(CTimLib::GetKeyComponentBits({"0x00000000"}), 32u);
    EXPECT_EQ(CTimLib::GetKeyComponentBits({"0x00010001", "0x00000000", "0x00000000"}), 32u);
    // Zero words are recognised with either prefix case, so the upper 0X word is dropped from the
    // count.
    EXPECT_EQ(CTimLib::GetKeyComponentBits({"0x00000001", "0X00000000"}), 32u);
    EXPECT_EQ(CTimLib::GetKeyComponentBits({"0x00000001", "0x00000000", "0x00000002"}), 96u);
    EXPECT_EQ(CTimLib::GetKeyComponentBits(WordList(64, "0x12345678")), 2048u);
}

// Words are set four to a line, with a space after each one except the fourth, which is followed
// by the newline. The flag matters only when the last line is incomplete: five words get a closing
// newline, while eight look the same either way. The significant form drops high zero words and
// leaves no trailing space.
TEST(KeyRenderings, PlainAndSignificantForms)
{
    const WordList five = {"w1", "w2", "w3", "w4", "w5"};
    EXPECT_EQ(RenderWordListText(five, true), "w1 w2 w3 w4\nw5 \n");
    EXPECT_EQ(RenderWordListText(five, false), "w1 w2 w3 w4\nw5 ");
    const WordList eight(8, "0x00000001");
    const std::string four = "0x00000001 0x00000001 0x00000001 0x00000001\n";
    EXPECT_EQ(RenderWordListText(eight, true), four + four);
    EXPECT_EQ(RenderWordListText(eight, false), four + four);
    EXPECT_EQ(RenderWordListText({}, true), "");

    // 17 texts whose last 9 are zero: only the 8 significant ones, two lines.
    WordList x(8, "0x11111111");
    x.resize(17, "0x00000000");
    const std::string line = "0x11111111 0x11111111 0x11111111 0x11111111\n";
    EXPECT_EQ(RenderSignificantWordText(x), line + line);
    EXPECT_EQ(RenderSignificantWordText({"0x00010001", "0x00000000"}), "0x00010001\n");
    EXPECT_EQ(RenderSignificantWordText({}), "");

    // The key's own rendering must agree with the free function on the same list.
    CECCKey ecc;
    ecc.CompXList() = x;
    EXPECT_EQ(ecc.GetCompXSignificantText(), line + line);
}

// The sizes are 140, 141 and 149 words of four bytes. The rows sit on both sides of each switch:
// 0x302FF is still 560 and 0x30300 is 564, 0x303FF is still 564 and 0x30400 is 596.
TEST(KeyRecordLayouts, SizesByTimVersion)
{
    const std::pair<uint32_t, size_t> sizes[] = {
        {0x30101, 560}, {0x302FF, 560}, {0x30300, 564}, {0x303FF, 564}, {0x30400, 596}, {0x30500, 596},
    };
    for (const auto& [version, size] : sizes) {
        EXPECT_EQ(KeyRecord::SizeForTimVersion(version), size) << std::hex << version;
        EXPECT_EQ(DistinctRecord(3, 1024, 64).ToTimBytes(version).size(), size) << std::hex << version;
    }
}

TEST(KeyRecordLayouts, CurrentLayoutIsTheRecordAsIs)
{
    const KeyRecord r = DistinctRecord(3, 2048, 2048);
    EXPECT_EQ(r.ToTimBytes(0x30500), LittleEndian({r.words.begin(), r.words.end()}));
}

TEST(KeyRecordLayouts, Rsa564TakesTheBytesTheSizesGive)
{
    const KeyRecord r = DistinctRecord(3, 1024, 64);
    // The record has a non-zero value in every word, so the zeros left here prove that words
    // beyond a component's size are cleared and not copied along.
    std::vector<uint32_t> want(141, 0);
    for (size_t i = 0; i <= 4; ++i)
        want[i] = r.words[i];
    want[5] = r.words[5];  // 64-bit public exponent: two words
    want[6] = r.words[6];
    for (size_t i = 0; i < 32; ++i)  // 1024-bit modulus: 32 words from word 69
        want[69 + i] = r.words[69 + i];
    for (size_t i = 0; i < 8; ++i)  // first 32 bytes of the key hash
        want[133 + i] = r.words[133 + i];
    EXPECT_EQ(r.ToTimBytes(0x30300), LittleEndian(want));
}

TEST(KeyRecordLayouts, Rsa560HasByteSizesAndNoAlgorithmWord)
{
    const KeyRecord r = DistinctRecord(3, 1024, 64);
    std::vector<uint32_t> want(140, 0);
    want[0] = 0x4A544147;
    want[1] = 32;
    // This layout stores sizes in bytes, 1024 / 8 = 128 and 64 / 8 = 8. With no algorithm word,
    // everything after word 3 sits one word lower than in the record.
    want[2] = 128;  // bytes
    want[3] = 8;
    want[4] = r.words[5];  // exponent from word 4
    want[5] = r.words[6];
    for (size_t i = 0; i < 32; ++i)  // modulus from word 68
        want[68 + i] = r.words[69 + i];
    for (size_t i = 0; i < 8; ++i)
        want[132 + i] = r.words[133 + i];
    EXPECT_EQ(r.ToTimBytes(0x30201), LittleEndian(want));
}

TEST(KeyRecordLayouts, Ecdsa521In564KeepsTheTopBitOfXAndY)
{
    // 521 bits are 66 bytes: all of words 5-20 and the low two bytes of word 21.
    KeyRecord r = DistinctRecord(6, 521, 521);
    // All ones make the cut visible: any bit masked off or copied too far changes the expected
    // words.
    for (size_t i = 5; i < 133; ++i)
        r.words[i] = 0xFFFFFFFF;
    std::vector<uint32_t> want(141, 0);
    for (size_t i = 0; i <= 4; ++i)
        want[i] = r.words[i];
    for (size_t i = 0; i < 16; ++i) {
        want[5 + i] = 0xFFFFFFFF;
        want[22 + i] = 0xFFFFFFFF;
    }
    // 66 bytes are 16 full words and two bytes, so the upper half of the 17th word is cleared. The
    // second component starts at 5 + 17 = 22 and therefore ends in word 38.
    want[21] = 0x0000FFFF;
    want[38] = 0x0000FFFF;
    for (size_t i = 0; i < 8; ++i)
        want[133 + i] = r.words[133 + i];
    EXPECT_EQ(r.ToTimBytes(0x30300), LittleEndian(want));
}

// With the encryption bit set the stated 256 bits do not limit the copy, and the first 141 words
// are taken unchanged.
TEST(KeyRecordLayouts, Encrypted564TakesTheWholeArea)
{
    const KeyRecord r = DistinctRecord(0x80000005u, 256, 256);
    std::vector<uint32_t> want(r.words.begin(), r.words.begin() + 141);
    EXPECT_EQ(r.ToTimBytes(0x30300), LittleEndian(want));
}

TEST(KeyRecordLayouts, OversizeSizesNeverReachPastAnArea)
{
    // Sizes in a record come from elsewhere: the older layouts still take at
    // most one area's bytes per component.
    const KeyRecord r = DistinctRecord(3, 0xFFFFFFF8u, 0xFFFFFFF8u);
    // 0xFFFFFFF8 bits would be 0x1FFFFFFF bytes, but each component stops at its 64 words, so the
    // result equals the record's first 141 words.
    std::vector<uint32_t> want564(r.words.begin(), r.words.begin() + 141);
    EXPECT_EQ(r.ToTimBytes(0x30300), LittleEndian(want564));

    std::vector<uint32_t> want560(140, 0);
    want560[0] = r.words[0];
    want560[1] = r.words[1];
    // Only the copying is limited; the size fields still carry the stated size, converted to
    // bytes.
    want560[2] = 0xFFFFFFF8u / 8;
    want560[3] = 0xFFFFFFF8u / 8;
    for (size_t i = 0; i < 64; ++i) {
        want560[4 + i] = r.words[5 + i];
        want560[68 + i] = r.words[69 + i];
    }
    for (size_t i = 0; i < 8; ++i)
        want560[132 + i] = r.words[133 + i];
    EXPECT_EQ(r.ToTimBytes(0x30201), LittleEndian(want560));

    // For ECDSA the limit is 17 words per component, so the two areas end before 5 + 2 * 17 = 39.
    // The low byte is enough to check, because a word copied from the same place would have its
    // index there, which is never zero between 39 and 132.
    const KeyRecord e = DistinctRecord(6, 0xFFFFFFF8u, 0xFFFFFFF8u);
    const std::vector<uint8_t> bytes = e.ToTimBytes(0x30300);
    for (size_t i = 39; i < 133; ++i)  // nothing beyond the two 17-word areas
        EXPECT_EQ(bytes[i * 4], 0) << i;
}

TEST(KeySizes, OversizeKeysAreRefusedWithAMessage)
{
    struct Case {
        bool ecdsa;
        uint32_t bits;
        const char* message;
    };
    const Case cases[] = {
        {false, 4096, "RSA key size of 4096 bits is not supported"},
        {false, 1000, "RSA key size of 1000 bits is not supported"},
        {false, 0xFFFFFFE0u, "RSA key size of 4294967264 bits is not supported"},
        {true, 300, "ECDSA key size of 300 bits is not supported"},
        {true, 384, "ECDSA key size of 384 bits is not supported"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CKey> key;
        if (c.ecdsa)
            key = std::make_unique<CECCKey>();
        else
            key = std::make_unique<CRSAKey>();
        // A refused size must change neither the key size nor the public size, which are equal in
        // a new key of either type.
        const uint32_t before = key->GetKeySize();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(key->SetKeySize(c.bits)) << c.bits;
        EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr(c.message));
        EXPECT_EQ(key->GetKeySize(), before);
        EXPECT_EQ(key->GetPublicKeySize(), before);
    }
    CRSAKey rsa;
    testing::internal::CaptureStdout();
    // The public size has its own check: 2080 is refused, while 24 is accepted although it is not
    // a whole number of words. A later SetKeySize replaces it, so 24 becomes 2048.
    EXPECT_FALSE(rsa.SetPublicKeySize(2080));
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("public key size of 2080 bits"));
    EXPECT_TRUE(rsa.SetPublicKeySize(24));
    EXPECT_TRUE(rsa.SetKeySize(2048));
    EXPECT_EQ(rsa.GetPublicKeySize(), 2048u);
    CECCKey ecc;
    EXPECT_TRUE(ecc.SetKeySize(521));
    EXPECT_EQ(ecc.GetPublicKeySize(), 521u);
}

}  // namespace key_test

/*
 * Checks how a signature object, made of an RSA or ECC key and the matching word lists, is sized,
 * filled, copied and written out. Results are observed in two forms: the fixed word layout of a
 * DsRecord and the text blocks of WriteText, which ReadBlocks parses back for comparison. The
 * order of calls matters throughout: the key's kind is chosen first, SetKeySize then creates the
 * signature lists, and only after that can SetSignature store words. Objects whose key was
 * discarded are tested as well, since they must still answer calls.
 */
#include "imagetools/tim/digital_signature.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "imagetools/tim/ecc_key.h"
#include "imagetools/tim/rsa_key.h"

namespace digital_signature_test {

using testing::ElementsAre;

// The values count upwards so that a shifted or swapped word shows up in a comparison: Texts(3,
// 0x100) gives 0x00000100, 0x00000101 and 0x00000102.
WordList Texts(size_t count, uint32_t first)
{
    WordList list;
    for (size_t i = 0; i < count; ++i)
        list.push_back(CTimLib::ToHex32String(first + static_cast<uint32_t>(i)));
    return list;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline yields no extra empty line after a final newline, so a line count cannot tell
    // whether the text ends with one. That has to be checked on the text itself.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Reads component blocks back as the BLF reader does: a line naming the
// block, "#n = value" lines, then "End_" and the name.
std::map<std::string, WordList> ReadBlocks(const std::string& text)
{
    std::map<std::string, WordList> blocks;
    std::string open;
    for (const std::string& line : Lines(text)) {
        if (open.empty()) {
            // Outside a block a line starting with "End_" opens nothing. This lets the closing
            // End_Digital_Signature_Data pass without being taken for a block name.
            if (line.rfind("End_", 0) != 0)
                open = line;
            continue;
        }
        if (line == "End_" + open) {
            open.clear();
            continue;
        }
        const size_t eq = line.find(" = ");
        // Only lines with a hex value are stored, and `eq + 3` steps over " = ". The map entry is
        // made by the first value, so a block without values does not appear in the result at all.
        if (line.find("0x") != std::string::npos && eq != std::string::npos)
            blocks[open].push_back(line.substr(eq + 3));
    }
    return blocks;
}

CDigitalSignature EcdsaSignature(uint32_t alg, uint32_t bits)
{
    CDigitalSignature sig;
    auto key = std::make_unique<CECCKey>();
    key->SetEncryptAlgorithmId(static_cast<int32_t>(alg));
    sig.SetKey(std::move(key));
    // The ECC key must already be in place: SetKeySize sizes the lists of the current kind of key,
    // and with the default RSA key R and S would stay empty.
    EXPECT_TRUE(sig.SetKeySize(bits));
    return sig;
}

TEST(DigitalSignature, NewSignatureHasAnRsaKeyAndWritesOnlyTheEndLine)
{
    CDigitalSignature sig;
    ASSERT_NE(sig.GetKey(), nullptr);
    EXPECT_NE(dynamic_cast<const CRSAKey*>(sig.GetKey()), nullptr);
    EXPECT_EQ(sig.GetKeySize(), 1024u);
    EXPECT_EQ(sig.GetKey()->GetEncryptAlgorithmName(), "PKCS1_v1_5_Ippcp");
    EXPECT_FALSE(sig.IsChanged());
    // The key reports 1024 bits from the start, but its lists are still empty, so no component
    // block is written.
    std::ostringstream out;
    sig.WriteText(out);
    EXPECT_EQ(out.str(), "End_Digital_Signature_Data\n");
}

TEST(DigitalSignature, SetKeySizeSizesTheListsInUse)
{
    CDigitalSignature rsa;
    ASSERT_TRUE(rsa.SetKeySize(2048));
    // 2048 bits are 64 words of 32 bits, all zero until a signature is set.
    EXPECT_EQ(rsa.RsaSignature(), WordList(64, "0x00000000"));
    EXPECT_TRUE(rsa.SignatureR().empty());
    EXPECT_TRUE(rsa.IsChanged());

    CDigitalSignature ecdsa = EcdsaSignature(6, 521);
    // 521 bits do not divide evenly: 16 words hold only 512, so each half is rounded up to 17.
    EXPECT_EQ(ecdsa.SignatureR().size(), 17u);
    EXPECT_EQ(ecdsa.SignatureS().size(), 17u);
    EXPECT_TRUE(ecdsa.RsaSignature().empty());

    // Refused sizes leave key and lists as they were.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(rsa.SetKeySize(4096));
    EXPECT_FALSE(ecdsa.SetKeySize(300));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, testing::HasSubstr("RSA key size of 4096 bits"));
    EXPECT_THAT(out, testing::HasSubstr("ECDSA key size of 300 bits"));
    EXPECT_EQ(rsa.GetKeySize(), 2048u);
    EXPECT_EQ(rsa.RsaSignature().size(), 64u);
    EXPECT_EQ(ecdsa.SignatureR().size(), 17u);

    CDigitalSignature none;
    none.Discard();
    // Without a key there is nothing to size. The call still reports success, and the size stays
    // 0.
    EXPECT_TRUE(none.SetKeySize(2048));
    EXPECT_EQ(none.GetKeySize(), 0u);
}

TEST(DigitalSignature, SignatureWordsInTheDsRecord)
{
    CDigitalSignature ecdsa = EcdsaSignature(5, 256);
    std::vector<uint32_t> rs(16);
    for (uint32_t i = 0; i < 16; ++i)
        rs[i] = 0x70000000u + i;
    // The length counts the words of one half, so 8 here means that 16 words are read: R first,
    // then S.
    ASSERT_TRUE(ecdsa.SetSignature(rs.data(), 8));
    DsRecord r = ecdsa.GetDsRecord();
    EXPECT_EQ(r.DSAlgorithmID(), 5u);
    EXPECT_EQ(r.KeySize(), 256u);
    // The first three words are skipped because the algorithm and the key size are among them. R
    // starts at word 45 and S at 62, a distance of 17 words, which is the length of a 521-bit
    // half. A 256-bit half fills 8 of them and the rest must remain zero.
    for (size_t i = 3; i < DsRecord::kWordCount; ++i) {
        uint32_t want = 0;
        if (i >= 45 && i < 53)
            want = 0x70000000u + static_cast<uint32_t>(i - 45);
        if (i >= 62 && i < 70)
            want = 0x70000008u + static_cast<uint32_t>(i - 62);
        EXPECT_EQ(r.words[i], want) << i;
    }
    std::vector<uint32_t> back(16);
    ASSERT_TRUE(ecdsa.GetSignature(back.data(), 8));
    EXPECT_EQ(back, rs);

    CDigitalSignature rsa;
    ASSERT_TRUE(rsa.SetKeySize(1024));
    std::vector<uint32_t> words(32, 0x5A5A5A5A);
    ASSERT_TRUE(rsa.SetSignature(words.data(), 32));
    EXPECT_FALSE(rsa.SetSignature(words.data(), 33));  // list too short
    r = rsa.GetDsRecord();
    // An RSA signature has its own place from word 139 on; 32 words for 1024 bits end before 171.
    // The refused call with 33 words must not have spilled into word 171.
    for (size_t i = 139; i < DsRecord::kWordCount; ++i)
        EXPECT_EQ(r.words[i], i < 171 ? 0x5A5A5A5Au : 0u) << i;
}

TEST(DigitalSignature, SetFromDsRecordRoundTripsAndReportsAKeyThatCannotLoad)
{
    CDigitalSignature ecdsa = EcdsaSignature(6, 521);
    auto* key = dynamic_cast<CECCKey*>(ecdsa.GetKey());
    key->CompXList() = Texts(17, 0x100);
    key->CompYList() = Texts(17, 0x200);
    std::vector<uint32_t> rs(34, 0xABCDEF01);
    ASSERT_TRUE(ecdsa.SetSignature(rs.data(), 17));
    const DsRecord record = ecdsa.GetDsRecord();

    // The copy brings lists of the right length with it, which loading needs: the words go into
    // existing lists, as the failing case below shows.
    CDigitalSignature copy(ecdsa);
    ASSERT_TRUE(copy.SetFromDsRecord(record));
    EXPECT_EQ(copy.GetDsRecord().words, record.words);

    // A signature without a key makes one of the record's kind; its lists are
    // empty, so the load fails and says so.
    CDigitalSignature discarded;
    discarded.Discard();
    EXPECT_EQ(discarded.GetKey(), nullptr);
    DsRecord small;
    small.DSAlgorithmID() = 5;
    small.KeySize() = 256;
    EXPECT_FALSE(discarded.SetFromDsRecord(small));
    EXPECT_NE(dynamic_cast<const CECCKey*>(discarded.GetKey()), nullptr);
    EXPECT_TRUE(discarded.SignatureR().empty());

    // An oversize record is refused before any word is copied.
    CDigitalSignature rsa;
    auto* rsaKey = dynamic_cast<CRSAKey*>(rsa.GetKey());
    // The lists are given 128 words, exactly what 4096 bits need, so the refusal comes from the
    // key size and not from lists that are too short.
    rsaKey->ModulusList() = WordList(128, "0x00000001");
    rsaKey->PublicExponentList() = WordList(128, "0x00000001");
    DsRecord big;
    big.DSAlgorithmID() = 3;
    big.KeySize() = 4096;
    // The record is zero apart from this word and the two fields above, so copying any of it over
    // the list of ones would be noticed.
    big.words[75] = 0x77;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(rsa.SetFromDsRecord(big));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rsaKey->ModulusList(), WordList(128, "0x00000001"));
    EXPECT_EQ(rsa.GetKeySize(), 1024u);
    EXPECT_TRUE(rsa.RsaSignature().empty());
}

TEST(DigitalSignature, ChangedFlagFollowsTheKey)
{
    CDigitalSignature sig;
    EXPECT_FALSE(sig.IsChanged());
    sig.GetKey()->ClearPrivateKey();
    // The key was changed directly, without going through the signature, so the flag has to take
    // the key's own state into account. Clearing it below must reach the key too, or the signature
    // would at once count as changed again.
    EXPECT_TRUE(sig.IsChanged());
    sig.SetChanged(false);
    EXPECT_FALSE(sig.IsChanged());
    EXPECT_FALSE(sig.GetKey()->IsChanged());
    sig.ClearRsaSignature();
    EXPECT_TRUE(sig.IsChanged());
}

TEST(DigitalSignature, WriteTextOfAnRsaKeyReadsBack)
{
    CDigitalSignature sig;
    ASSERT_TRUE(sig.SetKeySize(2048));
    auto* key = dynamic_cast<CRSAKey*>(sig.GetKey());
    key->PublicExponentList() = {"0x00010001"};
    key->ModulusList() = Texts(64, 0xC0DE0000);
    std::ostringstream out;
    sig.WriteText(out);
    const std::vector<std::string> lines = Lines(out.str());
    // A block has one line per word plus a name and an end line: 3 for the one-word exponent, 66
    // for the modulus, and the closing line make 70. The exponent is written at the length of its
    // list, not padded to the key size.
    ASSERT_EQ(lines.size(), 70u);
    EXPECT_EQ(out.str().back(), '\n');
    EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 4),
                ElementsAre("RSA_Public_Exponent", "#1 = 0x00010001", "End_RSA_Public_Exponent",
                            "RSA_System_Modulus"));
    EXPECT_EQ(lines[4], "#1 = 0xC0DE0000");
    EXPECT_EQ(lines[67], "#64 = 0xC0DE003F");
    EXPECT_EQ(lines[68], "End_RSA_System_Modulus");
    EXPECT_EQ(lines[69], "End_Digital_Signature_Data");

    const auto blocks = ReadBlocks(out.str());
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks.at("RSA_Public_Exponent"), key->PublicExponentList());
    EXPECT_EQ(blocks.at("RSA_System_Modulus"), key->ModulusList());

    // The private key, where the key has one, is written last: key files
    // and stored BLFs carry it there.
    key->PrivateKeyList() = Texts(64, 0xD0000000);
    std::ostringstream withPrivate;
    sig.WriteText(withPrivate);
    const auto all = ReadBlocks(withPrivate.str());
    EXPECT_EQ(all.at("RSA_Private_Key"), key->PrivateKeyList());
    EXPECT_EQ(Lines(withPrivate.str()).size(), 70u + 66u);
}

TEST(DigitalSignature, WriteTextOfAnEcdsaKeyPutsPrivateYThenX)
{
    CDigitalSignature sig = EcdsaSignature(5, 256);
    auto* key = dynamic_cast<CECCKey*>(sig.GetKey());
    key->CompXList() = Texts(8, 0x1);
    key->CompYList() = Texts(8, 0x2);
    key->PrivateKeyList() = Texts(8, 0x3);
    std::ostringstream out;
    sig.WriteText(out);
    const std::vector<std::string> lines = Lines(out.str());
    ASSERT_EQ(lines.size(), 3u * 10u + 1u);
    EXPECT_EQ(lines[0], "ECDSA_Private_Key");
    EXPECT_EQ(lines[10], "ECDSA_Public_Key_CompY");
    EXPECT_EQ(lines[20], "ECDSA_Public_Key_CompX");
    const auto blocks = ReadBlocks(out.str());
    EXPECT_EQ(blocks.at("ECDSA_Public_Key_CompX"), key->CompXList());
    EXPECT_EQ(blocks.at("ECDSA_Private_Key"), key->PrivateKeyList());
}

TEST(DigitalSignature, CopiesAreDeepAndAssignmentKeepsTheFlag)
{
    CDigitalSignature sig = EcdsaSignature(6, 521);
    std::vector<uint32_t> rs(34, 9);
    ASSERT_TRUE(sig.SetSignature(rs.data(), 17));
    CDigitalSignature copy(sig);
    // A copy starts out unchanged even though its source was modified by setting the size and the
    // signature.
    EXPECT_FALSE(copy.IsChanged());
    EXPECT_NE(copy.GetKey(), sig.GetKey());
    EXPECT_EQ(copy.GetDsRecord().words, sig.GetDsRecord().words);

    CDigitalSignature target;
    target.SetChanged(true);
    target = sig;
    // The target began with the default RSA key, so assignment has to replace the kind of key and
    // not just its values.
    EXPECT_NE(dynamic_cast<const CECCKey*>(target.GetKey()), nullptr);
    EXPECT_EQ(target.SignatureS(), sig.SignatureS());
    // Self-assignment must not release the key or lists before they are read, so the 17 words have
    // to survive it.
    target = target;
    EXPECT_EQ(target.SignatureS().size(), 17u);

    CDigitalSignature none;
    none.Discard();
    CDigitalSignature fromNone(none);
    EXPECT_EQ(fromNone.GetKey(), nullptr);
    // A copy of a keyless signature stays keyless and gives blank results: a default record, empty
    // text and, below, a GetSignature that succeeds.
    EXPECT_EQ(fromNone.GetDsRecord().words, DsRecord{}.words);
    EXPECT_EQ(fromNone.GetRsaSignatureSignificantText(), "");
    uint32_t w = 0;
    EXPECT_TRUE(fromNone.GetSignature(&w, 1));
}

TEST(DigitalSignature, SignatureRenderings)
{
    CDigitalSignature sig;
    // 160 bits make 5 words, one more than fits on a line of text, so both the line break and the
    // remainder are covered.
    ASSERT_TRUE(sig.SetKeySize(160));
    const uint32_t words[5] = {1, 2, 0, 0, 0};
    ASSERT_TRUE(sig.SetSignature(words, 5));
    // Four words go on a line. The newline takes the place of the space after the fourth, while
    // the last word keeps its trailing space.
    EXPECT_EQ(sig.GetRsaSignatureText(),
              "0x00000001 0x00000002 0x00000000 0x00000000\n0x00000000 ");
    // The significant form stops after the 2, dropping the three zero words at the most
    // significant end, and closes with a newline.
    EXPECT_EQ(sig.GetRsaSignatureSignificantText(), "0x00000001 0x00000002\n");
}

}  // namespace digital_signature_test

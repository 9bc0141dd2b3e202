/*
 * Builds signed TIMs and checks them against openssl as an independent judge of signatures and
 * digests. MakeTrusted sets up a descriptor with one image and one key, Build runs the builder
 * with its output captured, and the tests then read the file back by byte offset. A signed TIM
 * here is 1656 bytes: 56 of header, two image records of 96, a key record of 596 and a DS record
 * of 812. The later tests call the key hash, the key encryption and single build steps directly,
 * without a whole build.
 */
#include "imagetools/tim/image_builder.h"

#include "imagetools/tim/encrypt_key.h"
#include "imagetools/tim/tim_descriptor.h"
#include "imagetools/tim/tim_signing_fixture.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace image_builder_signing_test {

// No bounds check: off + 3 must lie inside b. The top byte is cast because shifting a byte of 0x80
// or more by 24 would overflow a signed int.
uint32_t Le32(const std::vector<uint8_t>& b, size_t off)
{
    return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | uint32_t(b[off + 3]) << 24;
}

void PutLe(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Half open: the byte at "to" is left out, so a slice from 0 to 1400 ends with byte 1399.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& b, size_t from, size_t to)
{
    return std::vector<uint8_t>(b.begin() + from, b.begin() + to);
}

// A trusted TIM of TIMH and one image, one JTAG key, signed with `signer`;
// the signature block's public part comes from `published`.
void MakeTrusted(CTimDescriptor& d, const it::TempDir& dir, std::unique_ptr<CKey> signer, const CKey& published,
                 uint32_t version = 0x30400)
{
    it::WriteFile(dir / "obm.bin", it::RandomBytes(3000, 21));
    d.SetTrusted(true);
    it::AddWholeImage(d, "TIMH", "OBMI", dir / "tim.bin");
    it::AddWholeImage(d, "OBMI", "<None>", dir / "obm.bin");
    // The published key is only borrowed. The list gets a clone under the JTAG tag, and the DS
    // record below still comes from the original.
    auto jtag = published.Clone();
    jtag->SetKeyIdTag("JTAG");
    d.GetKeyList().push_back(std::move(jtag));
    d.GetDigitalSignature().SetKey(std::move(signer));
    d.SetDsRecord(published.GetDsRecord());
    it::SetTimHeader(d, version);
}

bool Build(CTimDescriptor& d, std::string* output = nullptr)
{
    CImageBuilder builder;
    testing::internal::CaptureStdout();
    const bool ok = builder.BuildTim(d, 0, 0, "", false, true, false);
    const std::string out = testing::internal::GetCapturedStdout();
    if (output)
        *output = out;
    return ok;
}

TEST(ImageBuilderSigning, RsaSignedTimVerifiesWithOpenssl)
{
    it::TempDir dir;
    const it::RsaTestKey k = it::MakeRsaKey(dir.path(), 2048);
    CTimDescriptor d;
    auto published = it::TimRsaKey(k, 3, false);
    MakeTrusted(d, dir, it::TimRsaKey(k, 3, true), *published);
    ASSERT_TRUE(Build(d));

    const auto tim = it::ReadFile(dir / "tim.bin");
    ASSERT_EQ(tim.size(), 56u + 2 * 96 + 596 + 812);
    // Byte 20 of the first image record, which is TIMH's own. It counts what is signed: 1656 - 256
    // = 1400 bytes, without the signature area.
    EXPECT_EQ(Le32(tim, 56 + 20), tim.size() - 256);  // the TIM's own size to hash
    const size_t ds = tim.size() - 812;
    EXPECT_EQ(Le32(tim, ds), 3u);
    EXPECT_EQ(Le32(tim, ds + 4), 32u);
    EXPECT_EQ(Le32(tim, ds + 8), 2048u);
    // Word 75 is 11 + 64: the components start at word 11, and the 64-word exponent area comes
    // before the modulus.
    EXPECT_EQ(Le32(tim, ds + 75 * 4), k.n[0]);  // modulus, least significant word first

    const auto tbs = Slice(tim, 0, tim.size() - 256);
    std::vector<uint8_t> sig(tim.rbegin(), tim.rbegin() + 256);  // reversed: big-endian
    EXPECT_TRUE(it::OpensslVerify(dir.path(), "sha256", k.pubPem, tbs, sig));
    it::WriteFile(dir / "tbs.bin", tbs);
    // openssl signs the same bytes, and since this RSA padding has no random part, its result must
    // equal the TIM's signature byte for byte.
    it::RunResult ref = it::Run({"openssl", "dgst", "-sha256", "-sign", k.keyPem, dir / "tbs.bin"});
    ASSERT_EQ(ref.exitCode, 0);
    EXPECT_EQ(sig, std::vector<uint8_t>(ref.out.begin(), ref.out.end()));

    // The image records carry the images' digests.
    it::RunResult obm = it::Run({"openssl", "dgst", "-sha256", "-binary", dir / "obm.bin"});
    // The second image record starts at 56 + 96 = 152 and its digest 28 bytes in, so the 32 bytes
    // of SHA-256 lie at 180 to 211.
    EXPECT_EQ(Slice(tim, 56 + 96 + 28, 56 + 96 + 60), std::vector<uint8_t>(obm.out.begin(), obm.out.end()));
}

TEST(ImageBuilderSigning, MostSignificantWordFirstAlgorithm)
{
    it::TempDir dir;
    const it::RsaTestKey k = it::MakeRsaKey(dir.path(), 1024);
    CTimDescriptor d;
    auto published = it::TimRsaKey(k, 1, false);
    MakeTrusted(d, dir, it::TimRsaKey(k, 1, true), *published);
    ASSERT_TRUE(Build(d));

    const auto tim = it::ReadFile(dir / "tim.bin");
    const auto area = Slice(tim, tim.size() - 256, tim.size());
    const auto tbs = Slice(tim, 0, tim.size() - 256);
    it::WriteFile(dir / "tbs.bin", tbs);
    it::RunResult ref = it::Run({"openssl", "dgst", "-sha256", "-sign", k.keyPem, dir / "tbs.bin"});
    ASSERT_EQ(ref.out.size(), 128u);
    // 32 words, the most significant first, each in little-endian byte order.
    std::vector<uint8_t> expected;
    for (size_t j = 0; j < 32; ++j)
        for (int b = 3; b >= 0; --b)
            expected.push_back(static_cast<uint8_t>(ref.out[4 * j + b]));
    // A 1024-bit signature fills half of the 256-byte area; the rest must be zero.
    expected.resize(256, 0);
    EXPECT_EQ(area, expected);
}

TEST(ImageBuilderSigning, EcdsaSignedTimsVerifyWithOpenssl)
{
    for (uint32_t bits : {256u, 521u}) {
        it::TempDir dir;
        const it::EcTestKey k = it::MakeEcKey(dir.path(), bits);
        CTimDescriptor d;
        auto published = it::TimEcKey(k, false);
        MakeTrusted(d, dir, it::TimEcKey(k, true), *published);
        ASSERT_TRUE(Build(d)) << bits;

        const auto tim = it::ReadFile(dir / "tim.bin");
        ASSERT_EQ(tim.size(), 56u + 2 * 96 + 596 + 812);
        // For ECDSA the signature area starts at word 45 of the 203-word DS record, so 158 words
        // or 632 bytes are left out of the signed range, against 256 bytes for RSA.
        const size_t area = tim.size() - 632;
        // Rounds up: 256 bits give 8 words, and 521 give 552 / 32 = 17.
        const uint32_t words = (bits + 31) / 32;
        std::vector<uint32_t> r(words), s(words);
        for (uint32_t i = 0; i < words; ++i) {
            r[i] = Le32(tim, area + 4 * i);
            // S begins 68 bytes on, which is 17 words, even when R fills just 8.
            s[i] = Le32(tim, area + 68 + 4 * i);
        }
        for (size_t i = area + 2 * 68; i < tim.size(); ++i)
            ASSERT_EQ(tim[i], 0) << "past S at " << i;
        // openssl takes an ECDSA signature as DER, so the raw words are converted. It is verified
        // and not compared with a reference, since ECDSA signatures normally have a random part.
        EXPECT_TRUE(it::OpensslVerify(dir.path(), "sha256", k.pubPem, Slice(tim, 0, area),
                                      it::EcdsaWordsToDer(r.data(), s.data(), words)))
            << bits;
    }
}

TEST(ImageBuilderSigning, KeyThatDoesNotMatchThePublishedKeyFailsTheBuild)
{
    it::TempDir dir;
    const it::RsaTestKey a = it::MakeRsaKey(dir.path(), 1024);
    it::TempDir other;
    const it::RsaTestKey b = it::MakeRsaKey(other.path(), 1024);
    CTimDescriptor d;
    auto published = it::TimRsaKey(b, 3, false);
    // Both keys have 1024 bits, so the sizes agree and it is the signature that fails against the
    // published key.
    MakeTrusted(d, dir, it::TimRsaKey(a, 3, true), *published);
    std::string out;
    EXPECT_FALSE(Build(d, &out));
    EXPECT_NE(out.find("does not verify"), std::string::npos);
}

TEST(ImageBuilderSigning, SigningKeyWithoutPrivateWordsFailsWithAMessage)
{
    it::TempDir dir;
    const it::RsaTestKey k = it::MakeRsaKey(dir.path(), 1024);
    CTimDescriptor d;
    auto published = it::TimRsaKey(k, 3, false);
    MakeTrusted(d, dir, it::TimRsaKey(k, 3, false), *published);
    std::string out;
    EXPECT_FALSE(Build(d, &out));
    EXPECT_NE(out.find("CalcRsaSign error in EncryptTimImgWithRSA."), std::string::npos) << out;
}

TEST(ImageBuilderSigning, KeyHashInputFollowsVersionAndAlgorithm)
{
    it::TempDir dir;
    std::vector<uint32_t> a(64), b(64);
    // The words differ in value and in their bytes, so a wrong order of words, bytes or components
    // changes the hash.
    for (uint32_t i = 0; i < 64; ++i) {
        a[i] = 0x01020304u * (i + 1);
        b[i] = 0xA0B0C0D0u ^ (i * 0x01010101u);
    }
    auto words = [](std::vector<uint8_t>& out, const std::vector<uint32_t>& src, uint32_t n, bool swap) {
        for (uint32_t i = 0; i < n; ++i)
            PutLe(out, swap ? __builtin_bswap32(src[i]) : src[i]);
    };
    struct Case {
        const char* name;
        uint32_t version, algorithm, bits, hashId;
        const char* md;  // null: the hash fails
        // The bytes that the hash must cover, built by hand for each case. At 0x30400 and 0x30500
        // a prefix word comes first and RSA takes the modulus before the exponent; at 0x30300
        // there is no prefix, the exponent leads, and algorithm 1 has its words byte-swapped.
        std::vector<uint8_t> input;
    };
    std::vector<Case> cases;
    {
        Case c{"rsa2048 new", 0x30400, 3, 2048, 32, "sha256", {}};
        PutLe(c.input, 0xA210);
        words(c.input, b, 64, false);  // modulus first
        words(c.input, a, 64, false);
        cases.push_back(c);
    }
    {
        Case c{"rsa2048 old", 0x30300, 3, 2048, 32, "sha256", {}};
        words(c.input, a, 64, false);  // exponent first, no prefix
        words(c.input, b, 64, false);
        cases.push_back(c);
    }
    {
        Case c{"rsa2048 alg1 old", 0x30300, 1, 2048, 32, "sha256", {}};
        words(c.input, a, 64, true);
        words(c.input, b, 64, true);
        cases.push_back(c);
    }
    {
        Case c{"rsa1024 sha1 new", 0x30500, 1, 1024, 20, "sha1", {}};
        PutLe(c.input, 0xA100);
        words(c.input, b, 32, false);
        words(c.input, a, 32, false);
        cases.push_back(c);
    }
    {
        Case c{"ecdsa521 new", 0x30500, 6, 521, 20, "sha1", {}};
        PutLe(c.input, 0xB301);
        words(c.input, a, 17, false);  // X
        words(c.input, std::vector<uint32_t>(b.begin(), b.end()), 17, false);  // Y
        cases.push_back(c);
    }
    {
        Case c{"ecdsa256 new", 0x30400, 5, 256, 32, "sha256", {}};
        PutLe(c.input, 0xB111);
        words(c.input, a, 8, false);
        words(c.input, b, 8, false);
        cases.push_back(c);
    }
    // Algorithm 0 brings no components to the hash. The old version fails for it, while the new
    // one hashes the prefix word alone, here 0.
    cases.push_back({"alg0 old", 0x30300, 0, 2048, 32, nullptr, {}});
    {
        Case c{"alg0 new", 0x30400, 0, 2048, 64, "sha512", {}};
        PutLe(c.input, 0);
        cases.push_back(c);
    }

    for (const Case& c : cases) {
        KeyRecord record;
        record.KeyID() = 0x4A544147;
        record.HashAlgorithmID() = c.hashId;
        record.KeySize() = c.bits;
        record.PublicKeySize() = c.bits;
        record.EncryptAlgorithmID() = c.algorithm;
        const bool ecdsa = c.algorithm == 5 || c.algorithm == 6;
        // Fills the whole areas, whatever the key size. The 1024-bit RSA case hashes 32 of the 64
        // words and the 256-bit ECDSA case 8 of the 17, so words past the key size that slipped
        // into the hash would show.
        for (uint32_t i = 0; i < (ecdsa ? 17u : 64u); ++i) {
            record.words[5 + i] = a[i];
            record.words[(ecdsa ? 22 : 69) + i] = b[i];
        }
        CTimDescriptor d;
        d.GetTimHeader().Version = c.version;
        const bool ok = CImageBuilder::GenerateKeyHash(d, record);
        if (!c.md) {
            EXPECT_FALSE(ok) << c.name;
            continue;
        }
        ASSERT_TRUE(ok) << c.name;
        it::WriteFile(dir / "keyhash.bin", c.input);
        it::RunResult r = it::Run({"openssl", "dgst", std::string("-") + c.md, "-binary", dir / "keyhash.bin"});
        std::vector<uint8_t> expected(r.out.begin(), r.out.end());
        // The record has 64 hash bytes, in words 133 to 148, so a 20-byte SHA-1 digest must be
        // followed by 44 zero bytes.
        expected.resize(64, 0);
        std::vector<uint8_t> stored;
        for (size_t i = 0; i < 16; ++i)
            PutLe(stored, record.words[133 + i]);
        EXPECT_EQ(stored, expected) << c.name;
    }
}

TEST(ImageBuilderSigning, EncryptPublicKeyWithDs)
{
    it::TempDir dir;
    const it::RsaTestKey signer = it::MakeRsaKey(dir.path(), 2048);
    it::TempDir other;
    const it::RsaTestKey inner = it::MakeRsaKey(other.path(), 1024);
    CTimDescriptor dtim, signing;
    // One descriptor supplies the public half of the signing key, the other the same key with its
    // private words.
    dtim.GetDigitalSignature().SetKey(it::TimRsaKey(signer, 3, false));
    signing.GetDigitalSignature().SetKey(it::TimRsaKey(signer, 3, true));
    auto key = it::TimRsaKey(inner, 3, false);

    CImageBuilder builder;
    CEncryptKey encrypted;
    testing::internal::CaptureStdout();
    const bool ok = builder.EncryptPublicKeyWithDs(dtim, signing, *key, encrypted);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    EXPECT_TRUE(encrypted.IsEncrypted());
    EXPECT_EQ(encrypted.GetKeyTag(), "ENCK");
    // The size is the signer's 2048, not the 1024 of the key being encrypted, as a signature is as
    // long as the key that made it.
    EXPECT_EQ(encrypted.GetKeySize(), 2048u);

    // The second block is the signature over the modulus words as stored.
    std::vector<uint32_t> block(64);
    ASSERT_TRUE(encrypted.GetEncryptedBlock2(block.data(), 64));
    std::vector<uint8_t> sigLe, message;
    for (uint32_t w : block)
        PutLe(sigLe, w);
    for (uint32_t i = 0; i < 32; ++i)
        PutLe(message, inner.n[i]);
    std::vector<uint8_t> sig(sigLe.rbegin(), sigLe.rend());
    EXPECT_TRUE(it::OpensslVerify(dir.path(), "sha256", signer.pubPem, message, sig));

    // Without a private key nothing is signed and nothing is marked.
    CTimDescriptor unsignable;
    unsignable.GetDigitalSignature().SetKey(it::TimRsaKey(signer, 3, false));
    CEncryptKey notEncrypted;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(builder.EncryptPublicKeyWithDs(dtim, unsignable, *key, notEncrypted));
    const std::string out = testing::internal::GetCapturedStdout();
    // A new CEncryptKey starts out marked as encrypted, so the builder has to clear the flag when
    // it fails.
    EXPECT_FALSE(notEncrypted.IsEncrypted());
    EXPECT_NE(out.find("Error: Failed to encrypt Public Key modulus with DS!"), std::string::npos);

    // A DTIM key shorter than the signing key: the signature has more
    // words than the blocks take, nothing may be marked encrypted.
    it::TempDir third;
    const it::RsaTestKey shortKey = it::MakeRsaKey(third.path(), 1024);
    // Run for both word orders. The 2048-bit signer gives 64 words, while the 1024-bit DTIM key
    // makes room for 32.
    for (const uint32_t algorithm : {3u, 1u}) {
        CTimDescriptor shortDtim, longSigning;
        shortDtim.GetDigitalSignature().SetKey(it::TimRsaKey(shortKey, algorithm, false));
        longSigning.GetDigitalSignature().SetKey(it::TimRsaKey(signer, algorithm, true));
        CEncryptKey mismatched;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(builder.EncryptPublicKeyWithDs(shortDtim, longSigning, *key, mismatched)) << algorithm;
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(mismatched.IsEncrypted()) << algorithm;
    }
}

TEST(ImageBuilderSigning, StepsFailWhenTheTimCannotBeReached)
{
    it::TempDir dir;
    CTimDescriptor d;
    // The ids are those of the signed RSA builds above, so they are not what makes the steps fail.
    // No BuildTim has run on this builder, so it has no TIM to work on.
    d.GetDsRecord().DSAlgorithmID() = 3;
    d.GetDsRecord().HashAlgorithmID() = 32;
    CImageBuilder builder;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(builder.ProcessDsaInfo(d));
    EXPECT_FALSE(builder.InstallTimHash());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Blf file Failed,error:"), std::string::npos);
}

}  // namespace image_builder_signing_test

/*
 * Builds signing test keys and TIM inputs, and checks signatures with the openssl command. A key
 * starts as a PEM file generated by the tool; its public half is exported beside it, and its
 * numbers are read back through OpenSSL's library into zero-padded word arrays. Those arrays then
 * fill the TIM model's key objects, so the test key and the model key hold the same values.
 * Signature words go the other way, into DER and then to openssl with the exported public PEM.
 * Images and keys must be in a descriptor before its header is set, because the header copies
 * their counts.
 */
#include "imagetools/tim/tim_signing_fixture.h"

#include "imagetools/tim/ecc_key.h"
#include "imagetools/tim/rsa_key.h"
#include "imagetools/tim/tim_descriptor.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>

namespace it {
namespace {


// Returns the named number with its lowest word first, or all zeros if the key has no such
// parameter.
std::vector<uint32_t> BnParam(EVP_PKEY* key, const char* name, size_t words)
{
    // Must start null: OpenSSL then allocates the number, which is freed below.
    BIGNUM* bn = nullptr;
    std::vector<uint32_t> out(words, 0);
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1)
        return out;
    std::vector<uint8_t> le(words * 4);
    BN_bn2lebinpad(bn, le.data(), static_cast<int>(le.size()));
    BN_clear_free(bn);
    // Byte i lands in word i / 4: bytes 01 00 01 00 give 0x00010001, and byte 5 is shifted by 8
    // into word 1.
    for (size_t i = 0; i < le.size(); ++i)
        out[i / 4] |= static_cast<uint32_t>(le[i]) << (8 * (i % 4));
    return out;
}

// ASSERT_EQ returns from this function only, so a caller carries on after a failed command and has
// to check what it needs itself.
void MustRun(const std::vector<std::string>& argv)
{
    RunResult r = Run(argv);
    ASSERT_EQ(r.exitCode, 0) << argv[0] << " " << argv[1] << ": " << r.err;
}

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using UniquePkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Writes the public half of a generated key beside it and reads the key back.
UniquePkey ExportAndRead(const std::string& keyPem, const std::string& pubPem)
{
    MustRun({"openssl", "pkey", "-in", keyPem, "-pubout", "-out", pubPem});
    FILE* f = std::fopen(keyPem.c_str(), "rb");
    UniquePkey key(f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr);
    if (f)
        std::fclose(f);
    // Not fatal: a null key still reaches the caller, which tests for it before reading numbers.
    EXPECT_NE(key, nullptr);
    return key;
}

}  // namespace

// If the key can't be read back, the result has its paths and size but empty n, e and d.
RsaTestKey MakeRsaKey(const std::string& folder, uint32_t bits)
{
    RsaTestKey k;
    k.bits = bits;
    k.keyPem = folder + "/rsa" + std::to_string(bits) + ".pem";
    k.pubPem = folder + "/rsa" + std::to_string(bits) + "_pub.pem";
    MustRun({"openssl", "genrsa", "-out", k.keyPem, std::to_string(bits)});
    UniquePkey key = ExportAndRead(k.keyPem, k.pubPem);
    if (!key)
        return k;
    // 64 words hold 2048 bits; a 1024-bit key fills the low 32 and leaves the rest zero.
    k.n = BnParam(key.get(), OSSL_PKEY_PARAM_RSA_N, 64);
    k.e = BnParam(key.get(), OSSL_PKEY_PARAM_RSA_E, 64);
    k.d = BnParam(key.get(), OSSL_PKEY_PARAM_RSA_D, 64);
    return k;
}

EcTestKey MakeEcKey(const std::string& folder, uint32_t bits)
{
    EcTestKey k;
    k.bits = bits;
    // Every size but 521 selects the 256-bit curve.
    const std::string curve = bits == 521 ? "secp521r1" : "prime256v1";
    k.keyPem = folder + "/ec" + std::to_string(bits) + ".pem";
    k.pubPem = folder + "/ec" + std::to_string(bits) + "_pub.pem";
    MustRun({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:" + curve,
             "-out", k.keyPem});
    UniquePkey key = ExportAndRead(k.keyPem, k.pubPem);
    if (!key)
        return k;
    k.d = BnParam(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, 17);
    k.x = BnParam(key.get(), OSSL_PKEY_PARAM_EC_PUB_X, 17);
    k.y = BnParam(key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, 17);
    return k;
}

std::unique_ptr<CKey> TimRsaKey(const RsaTestKey& k, uint32_t algorithm, bool withPrivate)
{
    auto key = std::make_unique<CRSAKey>();
    key->SetEncryptAlgorithmId(static_cast<int32_t>(algorithm));
    key->SetHashAlgorithmId(32);
    EXPECT_TRUE(key->SetKeySize(k.bits));
    // 2048 bits give 64 words, the full length of the test key's arrays, so a larger key would
    // read past them.
    const uint32_t words = k.bits / 32;
    // Without `withPrivate`, nothing below replaces the private list's zero words.
    for (WordList* list : {&key->ModulusList(), &key->PublicExponentList(), &key->PrivateKeyList()})
        list->assign(words, "0x00000000");
    EXPECT_TRUE(key->SetModulusOrCompX(k.n.data(), words));
    EXPECT_TRUE(key->SetExponentOrCompY(k.e.data(), words));
    if (withPrivate) {
        EXPECT_TRUE(key->SetPrivateKey(k.d.data(), words));
    }
    return key;
}

std::unique_ptr<CKey> TimEcKey(const EcTestKey& k, bool withPrivate)
{
    auto key = std::make_unique<CECCKey>();
    key->SetEncryptAlgorithmId(k.bits == 521 ? 6 : 5);
    key->SetHashAlgorithmId(32);
    EXPECT_TRUE(key->SetKeySize(k.bits));
    // Rounds up: 521 bits need 17 words, where plain division would give 16 and drop the top 9
    // bits; 256 bits give 8.
    const uint32_t words = (k.bits + 31) / 32;
    for (WordList* list : {&key->CompXList(), &key->CompYList(), &key->PrivateKeyList()})
        list->assign(words, "0x00000000");
    // The setters are shared with RSA: X goes where the modulus would, Y where the exponent would.
    EXPECT_TRUE(key->SetModulusOrCompX(k.x.data(), words));
    EXPECT_TRUE(key->SetExponentOrCompY(k.y.data(), words));
    if (withPrivate) {
        EXPECT_TRUE(key->SetPrivateKey(k.d.data(), words));
    }
    return key;
}

void AddWholeImage(CTimDescriptor& d, const std::string& id, const std::string& next, const std::string& path)
{
    auto image = std::make_unique<CImageDescription>();
    image->SetImageId(id);
    image->SetNextImageId(next);
    image->SetImageFilePath(path);
    image->SetHashAlgorithmId("SHA-256");
    image->SetImageSizeToHash(0xFFFFFFFF);
    image->SetTimIncluded(1);
    image->SetImageEnable(true);
    // The list takes ownership, and images stay in the order of the calls.
    d.GetImageList().push_back(std::move(image));
}

// Trust and counts are copied at the time of the call; a later change to the descriptor needs
// another call.
void SetTimHeader(CTimDescriptor& d, uint32_t version, uint32_t reserved)
{
    TimHeaderRecord& h = d.GetTimHeader();
    h.Version = version;
    // The ASCII letters "TIMH", with T in the highest byte.
    h.Identifier = 0x54494D48;
    h.Trusted = d.IsTrusted() ? 1 : 0;
    h.NumImages = static_cast<uint32_t>(d.GetImageList().size());
    h.NumKeys = static_cast<uint32_t>(d.GetKeyList().size());
    h.SizeOfReserved = reserved;
}

std::vector<uint8_t> EcdsaWordsToDer(const uint32_t* r, const uint32_t* s, uint32_t words)
{
    // One buffer serves both numbers, since BN_lebin2bn copies the bytes out before the next call
    // overwrites them.
    std::vector<uint8_t> le(words * 4);
    auto toBn = [&](const uint32_t* w) {
        for (uint32_t i = 0; i < words * 4; ++i)
            le[i] = static_cast<uint8_t>(w[i / 4] >> (8 * (i % 4)));
        return BN_lebin2bn(le.data(), static_cast<int>(le.size()), nullptr);
    };
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // The signature now owns both numbers, so freeing it frees them too.
    ECDSA_SIG_set0(sig, toBn(r), toBn(s));
    // Null makes the encoder allocate the buffer, which is released after the copy.
    unsigned char* der = nullptr;
    const int n = i2d_ECDSA_SIG(sig, &der);
    // A failed encoding gives an empty vector.
    std::vector<uint8_t> out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    return out;
}

// A rejected signature only returns false, so tests can also expect rejection. The two fixed file
// names are rewritten by each call in the same folder.
bool OpensslVerify(const std::string& folder, const std::string& md, const std::string& pubPem,
                   const std::vector<uint8_t>& data, const std::vector<uint8_t>& sig)
{
    const std::string dataPath = folder + "/verify_data.bin";
    const std::string sigPath = folder + "/verify_sig.bin";
    WriteFile(dataPath, data);
    WriteFile(sigPath, sig);
    RunResult r = Run({"openssl", "dgst", "-" + md, "-verify", pubPem, "-signature", sigPath, dataPath});
    return r.exitCode == 0 && r.out.find("Verified OK") != std::string::npos;
}

}  // namespace it

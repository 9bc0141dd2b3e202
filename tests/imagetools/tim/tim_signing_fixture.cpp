#include "imagetools/tim/tim_signing_fixture.h"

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

EVP_PKEY* ReadKey(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return nullptr;
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return key;
}

std::vector<uint32_t> BnParam(EVP_PKEY* key, const char* name, size_t words)
{
    BIGNUM* bn = nullptr;
    std::vector<uint32_t> out(words, 0);
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1)
        return out;
    std::vector<uint8_t> le(words * 4);
    BN_bn2lebinpad(bn, le.data(), static_cast<int>(le.size()));
    BN_clear_free(bn);
    for (size_t i = 0; i < le.size(); ++i)
        out[i / 4] |= static_cast<uint32_t>(le[i]) << (8 * (i % 4));
    return out;
}

void MustRun(const std::vector<std::string>& argv)
{
    RunResult r = Run(argv);
    ASSERT_EQ(r.exitCode, 0) << argv[0] << " " << argv[1] << ": " << r.err;
}

}  // namespace

RsaTestKey MakeRsaKey(const std::string& folder, uint32_t bits)
{
    RsaTestKey k;
    k.bits = bits;
    k.keyPem = folder + "/rsa" + std::to_string(bits) + ".pem";
    k.pubPem = folder + "/rsa" + std::to_string(bits) + "_pub.pem";
    MustRun({"openssl", "genrsa", "-out", k.keyPem, std::to_string(bits)});
    MustRun({"openssl", "pkey", "-in", k.keyPem, "-pubout", "-out", k.pubPem});
    EVP_PKEY* key = ReadKey(k.keyPem);
    EXPECT_NE(key, nullptr);
    if (!key)
        return k;
    k.n = BnParam(key, OSSL_PKEY_PARAM_RSA_N, 64);
    k.e = BnParam(key, OSSL_PKEY_PARAM_RSA_E, 64);
    k.d = BnParam(key, OSSL_PKEY_PARAM_RSA_D, 64);
    EVP_PKEY_free(key);
    return k;
}

EcTestKey MakeEcKey(const std::string& folder, uint32_t bits)
{
    EcTestKey k;
    k.bits = bits;
    const std::string curve = bits == 521 ? "secp521r1" : "prime256v1";
    k.keyPem = folder + "/ec" + std::to_string(bits) + ".pem";
    k.pubPem = folder + "/ec" + std::to_string(bits) + "_pub.pem";
    MustRun({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:" + curve,
             "-out", k.keyPem});
    MustRun({"openssl", "pkey", "-in", k.keyPem, "-pubout", "-out", k.pubPem});
    EVP_PKEY* key = ReadKey(k.keyPem);
    EXPECT_NE(key, nullptr);
    if (!key)
        return k;
    k.d = BnParam(key, OSSL_PKEY_PARAM_PRIV_KEY, 17);
    k.x = BnParam(key, OSSL_PKEY_PARAM_EC_PUB_X, 17);
    k.y = BnParam(key, OSSL_PKEY_PARAM_EC_PUB_Y, 17);
    EVP_PKEY_free(key);
    return k;
}

std::vector<uint8_t> EcdsaWordsToDer(const uint32_t* r, const uint32_t* s, uint32_t words)
{
    std::vector<uint8_t> le(words * 4);
    auto toBn = [&](const uint32_t* w) {
        for (uint32_t i = 0; i < words * 4; ++i)
            le[i] = static_cast<uint8_t>(w[i / 4] >> (8 * (i % 4)));
        return BN_lebin2bn(le.data(), static_cast<int>(le.size()), nullptr);
    };
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, toBn(r), toBn(s));
    unsigned char* der = nullptr;
    const int n = i2d_ECDSA_SIG(sig, &der);
    std::vector<uint8_t> out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    return out;
}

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

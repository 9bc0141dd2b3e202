#pragma once
// What the liborvsec tests share: a device root with a fresh software
// processor of its own, and OpenSSL as the oracle.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/orvsec/geu_backend.h"
#include "device/orvsec/orvsec.h"
#include "device/support/device_test_support.h"

namespace orvsectest {

using Bytes = std::vector<uint8_t>;

class OrvsecTest : public ::testing::Test {
protected:
    OrvsecTest() : m_backend(orvsec::makeSoftBackend()) { orvsec::setGeuBackend(m_backend.get()); }
    ~OrvsecTest() override { orvsec::setGeuBackend(nullptr); }

    devtest::DeviceRoot m_root;
    std::unique_ptr<orvsec::GeuBackend> m_backend;
};

inline Bytes pattern(size_t size, uint8_t seed)
{
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// One whole EVP run; `padding` as EVP_CIPHER_CTX_set_padding.
inline Bytes evpRun(const EVP_CIPHER* cipher, const Bytes& key, const uint8_t* iv, const Bytes& input, bool encrypt,
                    bool padding)
{
    Bytes out(input.size() + 32);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, tail = 0;
    bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv, encrypt) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx, out.data(), &n, input.data(), static_cast<int>(input.size())) == 1 &&
              EVP_CipherFinal_ex(ctx, out.data() + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_TRUE(ok);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

inline OrvsecPasswordInfo password(const std::string& text)
{
    return OrvsecPasswordInfo{text.c_str(), static_cast<uint32_t>(text.size())};
}

}  // namespace orvsectest

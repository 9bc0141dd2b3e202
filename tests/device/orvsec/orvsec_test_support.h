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

    // The processor's own key as the software processor keeps it.
    Bytes deviceKey()
    {
        std::string text = m_root.read("/etc/orvsec/device.key");
        return Bytes(text.begin(), text.end());
    }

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

inline Bytes sha256(const uint8_t* data, size_t size)
{
    Bytes d(32);
    unsigned int n = 0;
    EXPECT_EQ(EVP_Digest(data, size, d.data(), &n, EVP_sha256(), nullptr), 1);
    return d;
}

// The secure store's steps, linked in or looked up in the shared library.
struct StoreApi {
    int (*sizeOf)(uint32_t, uint32_t*);
    int (*init)(uint32_t, void*);
    int (*write)(const uint8_t*, uint32_t, void*);
    int (*save)(void*, void*);
    int (*restore)(const void*, void*);
    int (*read)(void*, uint32_t, uint8_t*);
};

// Init, Write, ImageSave, ImageRestore, Read: what Read gives back.
inline Bytes storeRoundTrip(const StoreApi& api, const Bytes& data)
{
    auto size32 = static_cast<uint32_t>(data.size());
    uint32_t size = 0;
    EXPECT_EQ(api.sizeOf(size32, &size), 0);
    Bytes store(size), image(size), restored(size), back(data.size());
    testing::internal::CaptureStdout();
    EXPECT_EQ(api.init(size32, store.data()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "INFO - ORVsec SS Version is 2.0\n");
    EXPECT_EQ(api.write(data.data(), size32, store.data()), 0);
    EXPECT_EQ(api.save(store.data(), image.data()), 0);
    EXPECT_EQ(api.restore(image.data(), restored.data()), 0);
    EXPECT_EQ(api.read(restored.data(), size32, back.data()), 0);
    return back;
}

inline OrvsecPasswordInfo password(const std::string& text)
{
    return OrvsecPasswordInfo{text.c_str(), static_cast<uint32_t>(text.size())};
}

}  // namespace orvsectest

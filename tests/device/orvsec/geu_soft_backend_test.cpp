#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "device/orvsec/geu_backend.h"
#include "device/orvsec/orvsec.h"
#include "orvsec_test_support.h"

namespace {

using namespace orvsectest;

using SoftBackendTest = OrvsecTest;

// The software processor's identity comes from the settings; unset it is
// zero, and a setting that does not parse fails the request.
TEST_F(SoftBackendTest, IdentityComesFromTheSettings)
{
    alignas(4) uint8_t hash[36] = {};
    EXPECT_EQ(OrvsecOEMHashKeyRead(hash, 32), ORVSEC_OK);
    EXPECT_EQ(Bytes(hash, hash + 32), Bytes(32, 0));

    m_root.write("/etc/config/orvsec",
                 "config geu 'geu'\n"
                 "\toption oem_hash '000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f'\n"
                 "\toption oem_uuid '11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff:00'\n"
                 "\toption lifecycle '0x38 0x7'\n");
    auto fresh = orvsec::makeSoftBackend();
    orvsec::setGeuBackend(fresh.get());
    for (uint32_t length : {20u, 28u, 32u}) {
        std::memset(hash, 0xEE, sizeof hash);
        ASSERT_EQ(OrvsecOEMHashKeyRead(hash, length), ORVSEC_OK);
        Bytes expected(length);
        for (uint32_t i = 0; i < length; ++i)
            expected[i] = static_cast<uint8_t>(i);
        EXPECT_EQ(Bytes(hash, hash + length), expected);
        EXPECT_EQ(hash[length], 0xEE);
    }
    EXPECT_EQ(OrvsecOEMHashKeyRead(hash, 16), ORVSEC_ERR_SIZE);
    EXPECT_EQ(OrvsecOEMHashKeyRead(hash + 1, 20), ORVSEC_ERR_ALIGN);
    EXPECT_EQ(OrvsecOEMHashKeyRead(nullptr, 20), ORVSEC_ERR_NULL);

    uint8_t uuid[16];
    ASSERT_EQ(OrvsecOemUuidRead(uuid, 16), ORVSEC_OK);
    EXPECT_EQ(uuid[0], 0x11);
    EXPECT_EQ(uuid[15], 0x00);
    EXPECT_EQ(OrvsecOemUuidRead(uuid, 0), ORVSEC_ERR_SIZE);
    EXPECT_EQ(OrvsecOemUuidRead(nullptr, 16), ORVSEC_ERR_NULL);
    EXPECT_EQ(VkOemUuidRead(uuid, 17), ORVSEC_ERR_IOCTL);

    uint32_t state = 99;
    ASSERT_EQ(OrvsecLifecycleRead(0, &state), ORVSEC_OK);
    EXPECT_EQ(state, 2u);

    m_root.write("/etc/config/orvsec", "config geu 'geu'\n\toption oem_hash 'xyz'\n\toption lifecycle '7'\n");
    auto broken = orvsec::makeSoftBackend();
    orvsec::setGeuBackend(broken.get());
    EXPECT_EQ(OrvsecOEMHashKeyRead(hash, 20), ORVSEC_ERR_IOCTL);
    EXPECT_EQ(OrvsecLifecycleRead(0, &state), ORVSEC_ERR_IOCTL);
    orvsec::setGeuBackend(m_backend.get());
}

// The software processor's own key: made once, 0600, under the device
// root, and never replaced when it is there but unusable.
TEST_F(SoftBackendTest, TheProcessorKeyIsMadeOnceAndKeptPrivate)
{
    Bytes data(64);
    uint8_t wrapped[64];
    ASSERT_EQ(VkAesEncryptECBInitFips(), ORVSEC_OK);
    ASSERT_EQ(VkAesProcess(data.data(), wrapped, 64), ORVSEC_OK);
    ASSERT_EQ(VkAesFinish(), ORVSEC_OK);
    struct stat st{};
    std::string keyPath = m_root / "/etc/orvsec/device.key";
    ASSERT_EQ(stat(keyPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    std::string key = m_root.read("/etc/orvsec/device.key");

    // Another process (a fresh backend) uses the same key.
    auto other = orvsec::makeSoftBackend();
    orvsec::setGeuBackend(other.get());
    uint8_t again[64];
    ASSERT_EQ(VkAesEncryptECBInitFips(), ORVSEC_OK);
    ASSERT_EQ(VkAesProcess(data.data(), again, 64), ORVSEC_OK);
    ASSERT_EQ(VkAesFinish(), ORVSEC_OK);
    EXPECT_EQ(Bytes(again, again + 64), Bytes(wrapped, wrapped + 64));

    // A short key file is an error, and stays as it was.
    m_root.write("/etc/orvsec/device.key", "short");
    auto third = orvsec::makeSoftBackend();
    orvsec::setGeuBackend(third.get());
    EXPECT_EQ(VkAesEncryptECBInitFips(), ORVSEC_ERR_OPEN);
    EXPECT_EQ(m_root.read("/etc/orvsec/device.key"), "short");

    // A link in the key's place is not followed.
    std::string elsewhere = m_root / "/elsewhere.key";
    m_root.write("/elsewhere.key", key);
    ASSERT_EQ(unlink(keyPath.c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), keyPath.c_str()), 0);
    auto fourth = orvsec::makeSoftBackend();
    orvsec::setGeuBackend(fourth.get());
    EXPECT_EQ(VkAesEncryptECBInitFips(), ORVSEC_ERR_OPEN);
    orvsec::setGeuBackend(m_backend.get());
}

// Two processes that find no key make theirs at once: both end up using
// the one that got there first.
TEST_F(SoftBackendTest, TwoMakersAtOnceShareOneKey)
{
    Bytes block = pattern(16, 1);
    for (int round = 0; round < 20; ++round) {
        std::filesystem::remove(m_root / "/etc/orvsec/device.key");
        auto a = orvsec::makeSoftBackend();
        auto b = orvsec::makeSoftBackend();
        int rcA = -1, rcB = -1;
        std::thread ta([&] { rcA = a->aesStartDeviceKey(true); });
        std::thread tb([&] { rcB = b->aesStartDeviceKey(true); });
        ta.join();
        tb.join();
        ASSERT_EQ(rcA, ORVSEC_OK);
        ASSERT_EQ(rcB, ORVSEC_OK);
        Bytes outA(16), outB(16);
        ASSERT_EQ(a->aesProcess(block.data(), outA.data(), 16), ORVSEC_OK);
        ASSERT_EQ(b->aesProcess(block.data(), outB.data(), 16), ORVSEC_OK);
        EXPECT_EQ(outA, outB) << round;
        EXPECT_EQ(outA, evpRun(EVP_aes_256_ecb(), deviceKey(), nullptr, block, true, false));
    }
    // No private name is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(m_root / "/etc/orvsec"))
        EXPECT_EQ(entry.path().filename(), "device.key");
}

}  // namespace

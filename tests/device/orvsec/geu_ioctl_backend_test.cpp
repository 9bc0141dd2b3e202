/*
 * Checks the backend that turns device-layer calls into ioctls, against a fake driver at /dev/geu.
 * The fixture installs the backend globally, so both the Vk and the Orvsec calls pass through it.
 * Backend and driver share one handle table, which lets a buffer address travel in a 32-bit
 * request word. The tests look at the recorded words, at the results and at the error codes.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "device/orvsec/geu_ioctl_backend.h"
#include "device/orvsec/orvsec.h"
#include "device/orvsec/orvsec_ss.h"
#include "device/support/fake_geu_driver.h"
#include "orvsec_test_support.h"

namespace {

using namespace orvsectest;
using devtest::FakeGeuDriver;

class GeuIoctlBackendTest : public ::testing::Test {
protected:
    GeuIoctlBackendTest()
    {
        m_driver = std::make_unique<FakeGeuDriver>(m_root / "/dev/geu", *m_processor, m_table);
        m_backend = std::make_unique<orvsec::GeuIoctlBackend>(devtest::makeHandleCodec(m_table));
        orvsec::setGeuBackend(m_backend.get());
    }
    ~GeuIoctlBackendTest() override
    {
        // The global pointer is cleared first, so that it never points at a destroyed backend.
        orvsec::setGeuBackend(nullptr);
        m_backend.reset();
        m_driver.reset();
    }

    // Tells a handle from a small plain number. The lifecycle argument 0x1234 would pass as well,
    // so the table of expected words has to say which words are handles.
    static bool isHandle(uint32_t w) { return w >= 0x1000; }

    // The root, the processor and the table are declared ahead of the driver and the backend that
    // are built from them, so they also outlive them.
    devtest::DeviceRoot m_root;
    std::unique_ptr<orvsec::GeuBackend> m_processor = orvsec::makeSoftBackend();
    devtest::GeuHandleTable m_table;
    std::unique_ptr<FakeGeuDriver> m_driver;
    std::unique_ptr<orvsec::GeuIoctlBackend> m_backend;
};

// Each device-layer call is one ioctl of type 'g' whose four words are laid
// out as the driver takes them.
TEST_F(GeuIoctlBackendTest, EachRequestCarriesItsWords)
{
    // The 24-byte key serves both sizes: calls with length 16 use only its front part.
    Bytes key = pattern(24, 1), iv = pattern(16, 2), in = pattern(32, 3), out(32);
    uint8_t buffer[32];
    uint32_t words[2];
    ASSERT_EQ(VkAesEncryptECBInitNonFips(key.data(), 16), ORVSEC_OK);
    ASSERT_EQ(VkAesProcess(in.data(), out.data(), 32), ORVSEC_OK);
    ASSERT_EQ(VkAesFinish(), ORVSEC_OK);
    ASSERT_EQ(VkAesDecryptECBInitNonFips(key.data(), 24), ORVSEC_OK);
    ASSERT_EQ(VkAesDecryptCBCInitNonFips(key.data(), 24, iv.data()), ORVSEC_OK);
    ASSERT_EQ(VkAesEncryptCBCInitNonFips(key.data(), 16, iv.data()), ORVSEC_OK);
    ASSERT_EQ(VkAesEncryptECBInitFips(), ORVSEC_OK);
    ASSERT_EQ(VkAesDecryptECBInitFips(), ORVSEC_OK);
    ASSERT_EQ(VkAesFinish(), ORVSEC_OK);
    ASSERT_EQ(VkDRBGGen(buffer, 32), ORVSEC_OK);
    ASSERT_EQ(VkOEMHashKeyRead(buffer, 28), ORVSEC_OK);
    ASSERT_EQ(VkLifecycleRead(0x1234, words), ORVSEC_OK);
    ASSERT_EQ(VkOemUuidRead(buffer, 16), ORVSEC_OK);

    auto r = m_driver->requests();
    // Thirteen calls above, thirteen rows below in the same order; a different count must stop the
    // test before the loop indexes the rows.
    ASSERT_EQ(r.size(), 13u);
    struct {
        unsigned op;
        // For example, 0b0101 in the CBC starts marks words 0 and 2, the key and the IV. Word 1 is
        // then the key length in bytes and word 3 the direction, 1 for encrypting; the ECB start
        // has its direction in word 2.
        int handles;  // bit i: word i is a buffer
        std::array<uint32_t, 4> words;
    } expected[] = {
        {1, 0b0001, {0, 16, 1, 0}}, {2, 0b0011, {0, 0, 32, 0}}, {3, 0, {0, 0, 0, 0}},
        {1, 0b0001, {0, 24, 0, 0}}, {5, 0b0101, {0, 24, 0, 0}}, {5, 0b0101, {0, 16, 0, 1}},
        {4, 0, {1, 0, 0, 0}},       {4, 0, {0, 0, 0, 0}},       {3, 0, {0, 0, 0, 0}},
        {6, 0b0001, {0, 32, 0, 0}}, {7, 0b0001, {0, 28, 0, 0}}, {8, 0b0010, {0x1234, 0, 0, 0}},
        {9, 0b0001, {0, 16, 0, 0}},
    };
    for (size_t i = 0; i < r.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r[i].op, expected[i].op);
        for (int w = 0; w < 4; ++w) {
            // A handle's value is not fixed, so it is only tested for being one; the 0 in the
            // table at that place is a filler.
            if (expected[i].handles & (1 << w))
                EXPECT_TRUE(isHandle(r[i].words[w])) << w;
            else
                EXPECT_EQ(r[i].words[w], expected[i].words[w]) << w;
        }
    }
}

// The API over the node gives what OpenSSL gives: the buffers reached the
// driver whole.
TEST_F(GeuIoctlBackendTest, OperationsThroughTheNodeMatchOpenSsl)
{
    Bytes key = pattern(24, 9), iv = pattern(16, 4), plain = pattern(40, 6), out(48);
    OrvsecAesContext ctx{};
    // The key size is given in bits here, 192 for the 24 bytes, while the Vk calls take bytes.
    ASSERT_EQ(OrvsecAesEncryptCBCInitNonFips(key.data(), 192, iv.data(), &ctx), ORVSEC_OK);
    ASSERT_EQ(OrvsecAesEncryptCBCProcess(plain.data(), out.data(), 16, &ctx), ORVSEC_OK);
    // 16 bytes went through above. The remaining 24 are padded to 32, which makes the 48 bytes of
    // out.
    ASSERT_EQ(OrvsecAesEncryptCBCFinish(plain.data() + 16, out.data() + 16, 24, ORVSEC_PAD_COUNT, &ctx), ORVSEC_OK);
    EXPECT_EQ(out, evpRun(EVP_aes_192_cbc(), key, iv.data(), plain, true, true));
}

// The secure store on the node: init, write, save, restore, read.
TEST_F(GeuIoctlBackendTest, TheSecureStoreRunsOverTheNode)
{
    StoreApi api{OrvsecGetSecureStoreSize, OrvsecSecureStoreInit,         OrvsecSecureStoreWrite,
                 OrvsecSecureStoreImageSave, OrvsecSecureStoreImageRestore, OrvsecSecureStoreRead};
    // The 20 bytes must come back unchanged, although they are no multiple of the 16-byte AES
    // block.
    EXPECT_EQ(storeRoundTrip(api, pattern(20, 42)), pattern(20, 42));
}

TEST_F(GeuIoctlBackendTest, ARefusedRequestAndAMissingNodeAreReported)
{
    uint8_t buffer[16];
    // Only the random request is refused, so the UUID read that follows still succeeds on the same
    // node.
    m_driver->refuse(orvsec::kGeuRandom);
    EXPECT_EQ(OrvsecDRBGGen(buffer, 16), ORVSEC_ERR_IOCTL);
    EXPECT_EQ(VkOemUuidRead(buffer, 16), ORVSEC_OK);

    // This root has no /dev/geu. A new backend is used with it because m_backend has already
    // reached its node.
    devtest::DeviceRoot empty;
    orvsec::GeuIoctlBackend orphan(devtest::makeHandleCodec(m_table));
    orvsec::setGeuBackend(&orphan);
    EXPECT_EQ(OrvsecDRBGGen(buffer, 16), ORVSEC_ERR_OPEN);
    // orphan is a local, so the global pointer must leave it before the test returns.
    orvsec::setGeuBackend(m_backend.get());
}

// Where addresses are wider than a request word, the node's own form of
// the words cannot name a buffer: nothing reaches the driver. (A build with
// 32-bit addresses has no such address, so the case exists only on wider
// builds.)
#if UINTPTR_MAX > 0xFFFFFFFFu
TEST_F(GeuIoctlBackendTest, AddressesThatDoNotFitAWordAreNeverSent)
{
    orvsec::GeuIoctlBackend direct(orvsec::makeDirectAddressCodec());
    // The case relies on the heap giving an address above 0xFFFFFFFF.
    auto buffer = std::make_unique<uint8_t[]>(16);
    EXPECT_EQ(direct.random(buffer.get(), 16), ORVSEC_ERR_IOCTL);
    // These two requests carry no buffer address, so they go through even with the direct codec.
    EXPECT_EQ(direct.aesStartDeviceKey(true), ORVSEC_OK);
    EXPECT_EQ(direct.aesFinish(), ORVSEC_OK);
    // Three calls but two requests: the random one was turned down before it reached the driver.
    EXPECT_EQ(m_driver->requests().size(), 2u);
}
#endif

}  // namespace

/*
 * Runs the secure store through sizing, init, write, save, restore and read, and checks the raw
 * bytes each step leaves behind. Ciphers and digests are compared with OpenSSL, and passwords with
 * the build's key file. The state word at offset 4 reads 170 after init, 187 after write, 204 in a
 * saved image and 221 after restore, and a step asked for in the wrong state is refused. The
 * SecureStoreTest cases share the fixture's device root and processor; the last test needs neither
 * and runs the key-header script as a separate process.
 */
#include <dlfcn.h>
#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "device/orvsec/orvsec.h"
#include "device/orvsec/orvsec_ss.h"
#include "imagetools/base/little_endian.h"
#include "orvsec_test_support.h"

namespace {

using namespace orvsectest;

// The build's key file, as the test reads it on its own.
std::map<std::string, std::string> keyFile()
{
    std::map<std::string, std::string> values;
    std::ifstream in(ORVSEC_SS_KEY_FILE);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        // The check for a missing '=' also protects the split below: npos + 1 wraps to 0, so the
        // whole line would become the value.
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        // A string of blanks ends up empty: the first erase removes everything, and then npos + 1
        // is 0, which is a valid erase position.
        auto trim = [](std::string s) {
            s.erase(0, s.find_first_not_of(" \t"));
            s.erase(s.find_last_not_of(" \t") + 1);
            return s;
        };
        // Splits at the first '=', so a value may itself contain one. If a name is repeated, the
        // later line wins.
        values[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    return values;
}

// Takes two digits per byte, so "00ff" gives {0x00, 0xFF}. The bound i + 1 < size drops an odd
// last digit instead of reading a short pair.
Bytes fromHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

class SecureStoreTest : public OrvsecTest {
protected:
    // Returns a store in state 170, ready for one write. The caller's dataSize must be one that
    // OrvsecGetSecureStoreSize accepts, or the buffer stays empty.
    Bytes initStore(uint32_t dataSize)
    {
        uint32_t size = 0;
        EXPECT_EQ(OrvsecGetSecureStoreSize(dataSize, &size), ORVSEC_OK);
        // A non-zero fill, so that Init cannot pass merely because the memory happened to be zero.
        Bytes store(size, 0xA5);
        // Init prints its version line to stdout. The capture has to be closed by
        // GetCapturedStdout before another can start, so it wraps this one call.
        testing::internal::CaptureStdout();
        EXPECT_EQ(OrvsecSecureStoreInit(dataSize, store.data()), ORVSEC_OK);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "INFO - ORVsec SS Version is 2.0\n");
        return store;
    }

    // A saved image of `data` in a store of data size `dataSize`.
    Bytes savedImage(uint32_t dataSize, const Bytes& data)
    {
        Bytes store = initStore(dataSize);
        EXPECT_EQ(OrvsecSecureStoreWrite(data.data(), static_cast<uint32_t>(data.size()), store.data()), ORVSEC_OK);
        Bytes image(store.size(), 0x5A);
        EXPECT_EQ(OrvsecSecureStoreImageSave(store.data(), image.data()), ORVSEC_OK);
        return image;
    }

    // Reads a little-endian 32-bit header word at a byte offset; at + 4 must not pass the end of
    // b.
    static uint32_t word(const Bytes& b, size_t at) { return le::Get32(b.data() + at); }
};

TEST_F(SecureStoreTest, StoreSizesFollowTheDataSize)
{
    // A store is 72 bytes of header, the padded data, three areas of 328 and a last one of 72.
    // Padding always adds at least one byte, so 15 bytes take 16 but 16 take 32: 72 + 32 + 984 +
    // 72 = 1160. For 100 bytes the data area is 112, which gives 1240. A data size of 0xFFFFFFF0
    // would overflow 32 bits, so it is refused and the size comes back as 0.
    struct {
        uint32_t dataSize, size;
    } cases[] = {{0, 1144}, {15, 1144}, {16, 1160}, {20, 1160}, {100, 1240}, {0xFFFFFFF0, 0}};
    for (const auto& c : cases) {
        uint32_t size = 0;
        EXPECT_EQ(OrvsecGetSecureStoreSize(c.dataSize, &size), c.size ? int(ORVSEC_OK) : int(ORVSEC_SS_ERR_RANGE));
        EXPECT_EQ(size, c.size) << c.dataSize;
    }
    EXPECT_EQ(OrvsecGetSecureStoreSize(0, nullptr), ORVSEC_ERR_NULL);
}

// Init lays out the areas and makes both rings under the build's
// passwords; the endorsement ring holds the build's endorsement key.
TEST_F(SecureStoreTest, InitMakesBothRingsFromTheBuildsSecrets)
{
    Bytes store = initStore(20);
    EXPECT_EQ(word(store, 0), 1160u);
    EXPECT_EQ(word(store, 4), 170u);
    EXPECT_EQ(word(store, 40), 20u);
    EXPECT_EQ(word(store, 44), 0x80000000u);
    // The data area starts at 72 and takes 32 bytes for 20 bytes of data, so the first ring area
    // starts at 104. The other areas follow in steps of 328: 432, 760 and 1088.
    EXPECT_EQ(word(store, 48), 72u);
    EXPECT_EQ(word(store, 52), 104u);
    EXPECT_EQ(word(store, 60), 104u + 328);
    EXPECT_EQ(word(store, 56), 104u + 2 * 328);
    EXPECT_EQ(word(store, 64), 104u + 3 * 328);

    auto keys = keyFile();
    const std::string& endorsementRing = keys["endorsement_ring_password"];
    const std::string& endorsementKey = keys["endorsement_key_password"];
    const std::string& userRing = keys["user_ring_password"];
    const std::string& userKey = keys["user_key_password"];
    // Indexing the map creates an empty string for a missing name, so this stops the test if the
    // key file was not read.
    ASSERT_FALSE(endorsementRing.empty());
    // The endorsement ring is at 104 + 328 = 432 and the user ring at 104. Within a ring, the
    // block that checks the ring password is at 120 and the single key entry at 248. The entry has
    // a 16-byte head and then a 64-byte block, which ends the ring at 328.
    const uint8_t* eRing = store.data() + 432;
    const uint8_t* uRing = store.data() + 104;
    EXPECT_EQ(OrvsecKeyRingCheckKey(endorsementRing.c_str(), static_cast<uint32_t>(endorsementRing.size()),
                                    eRing + 120, 64),
              ORVSEC_OK);
    EXPECT_EQ(OrvsecKeyRingCheckKey(endorsementKey.c_str(), static_cast<uint32_t>(endorsementKey.size()),
                                    eRing + 248 + 16, 64),
              ORVSEC_OK);
    EXPECT_EQ(OrvsecKeyRingCheckKey(userRing.c_str(), static_cast<uint32_t>(userRing.size()), uRing + 120, 64),
              ORVSEC_OK);
    EXPECT_EQ(OrvsecKeyRingCheckKey(userKey.c_str(), static_cast<uint32_t>(userKey.size()), uRing + 248 + 16, 64),
              ORVSEC_OK);
    // Deciphers the 64-byte key block directly with the processor's key, without padding. The
    // endorsement key is the second half, bytes 32 to 63.
    Bytes wrapped(eRing + 248 + 16, eRing + 248 + 80);
    Bytes plain = evpRun(EVP_aes_256_ecb(), deviceKey(), nullptr, wrapped, false, false);
    EXPECT_EQ(Bytes(plain.begin() + 32, plain.end()), fromHex(keys["endorsement_key"]));
    EXPECT_EQ(le::Get32(eRing + 248 + 4), 2u);  // enrolled with type 8
    EXPECT_EQ(le::Get32(uRing + 248 + 4), 2u);
}

// Init(20), Write(20), ImageSave, ImageRestore, Read(20): the bytes come back.
TEST_F(SecureStoreTest, WrittenDataComesBackAfterSaveAndRestore)
{
    Bytes data = pattern(20, 17);
    Bytes store = initStore(20);
    ASSERT_EQ(OrvsecSecureStoreWrite(data.data(), 20, store.data()), ORVSEC_OK);
    EXPECT_EQ(word(store, 4), 187u);
    // The data area holds the 20 bytes enciphered with the processor's key,
    // padded to 32.
    EXPECT_EQ(Bytes(store.begin() + 72, store.begin() + 104),
              evpRun(EVP_aes_256_ecb(), deviceKey(), nullptr, data, true, true));

    // The image needs a buffer as large as the store, because saving keeps the same layout and
    // size.
    Bytes image(store.size());
    ASSERT_EQ(OrvsecSecureStoreImageSave(store.data(), image.data()), ORVSEC_OK);
    EXPECT_EQ(word(image, 4), 204u);
    // The digest sits at 8 to 39 and covers everything from 40 to the end, so the size and state
    // words in front of it are outside its reach.
    EXPECT_EQ(Bytes(image.begin() + 8, image.begin() + 40), sha256(image.data() + 40, image.size() - 40));
    EXPECT_EQ(word(image, 56), 104u + 2 * 328);

    Bytes restored(store.size(), 0xC3);
    ASSERT_EQ(OrvsecSecureStoreImageRestore(image.data(), restored.data()), ORVSEC_OK);
    EXPECT_EQ(word(restored, 4), 221u);
    // Restoring rewrites this offset: it was 1088 after init and is now 432, the start of the
    // second ring area.
    EXPECT_EQ(word(restored, 64), 104u + 328);
    Bytes back(20);
    // Reading twice shows that a read leaves the restored store in a state that can be read again.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(OrvsecSecureStoreRead(restored.data(), 20, back.data()), ORVSEC_OK);
        EXPECT_EQ(back, data);
    }
    // A read shorter than the data is allowed and gives the leading bytes.
    Bytes first(16);
    ASSERT_EQ(OrvsecSecureStoreRead(restored.data(), 16, first.data()), ORVSEC_OK);
    EXPECT_EQ(first, Bytes(data.begin(), data.begin() + 16));
    // More than was written reads the fill as data: refused.
    Bytes more(21);
    EXPECT_EQ(OrvsecSecureStoreRead(restored.data(), 21, more.data()), ORVSEC_SS_ERR_RANGE);
}

TEST_F(SecureStoreTest, EachStepWantsItsState)
{
    Bytes data = pattern(20, 1), out(20);
    Bytes store = initStore(20);
    Bytes image(store.size());
    // The refused write of 21 bytes must leave the store in its initial state, since the write of
    // 20 below still has to succeed.
    EXPECT_EQ(OrvsecSecureStoreWrite(data.data(), 21, store.data()), ORVSEC_SS_ERR_RANGE);
    EXPECT_EQ(OrvsecSecureStoreImageSave(store.data(), image.data()), ORVSEC_SS_ERR_STATE);
    ASSERT_EQ(OrvsecSecureStoreWrite(data.data(), 20, store.data()), ORVSEC_OK);
    // Written once; not readable before a restore.
    EXPECT_EQ(OrvsecSecureStoreWrite(data.data(), 20, store.data()), ORVSEC_SS_ERR_STATE);
    EXPECT_EQ(OrvsecSecureStoreRead(store.data(), 20, out.data()), ORVSEC_SS_ERR_STATE);
    // The source here is a written store, not a saved image, so restore turns it down for its
    // state.
    EXPECT_EQ(OrvsecSecureStoreImageRestore(store.data(), image.data()), ORVSEC_SS_ERR_STATE);
    ASSERT_EQ(OrvsecSecureStoreImageSave(store.data(), image.data()), ORVSEC_OK);
    Bytes restored(store.size());
    ASSERT_EQ(OrvsecSecureStoreImageRestore(image.data(), restored.data()), ORVSEC_OK);
    EXPECT_EQ(OrvsecSecureStoreWrite(data.data(), 20, restored.data()), ORVSEC_SS_ERR_STATE);
    EXPECT_EQ(OrvsecSecureStoreRead(nullptr, 20, out.data()), ORVSEC_ERR_NULL);
    // This store has already been written once, yet a null source still answers ORVSEC_ERR_NULL
    // and not the state error.
    EXPECT_EQ(OrvsecSecureStoreWrite(nullptr, 20, store.data()), ORVSEC_ERR_NULL);
    EXPECT_EQ(OrvsecSecureStoreImageSave(store.data(), nullptr), ORVSEC_ERR_NULL);
    EXPECT_EQ(OrvsecSecureStoreInit(20, nullptr), ORVSEC_ERR_NULL);
}

// Any one byte changed after offset 40, the key-ring image included, is
// refused, and so is a size word that disagrees with the data size.
TEST_F(SecureStoreTest, AChangedImageIsRefused)
{
    Bytes image = savedImage(20, pattern(20, 5));
    Bytes restored(image.size());
    // Starts at 40 because that is where the digested part begins. One flipped bit per byte is
    // enough to change the SHA-256.
    for (size_t i = 40; i < image.size(); ++i) {
        Bytes bad = image;
        bad[i] ^= 0x80;
        ASSERT_EQ(OrvsecSecureStoreImageRestore(bad.data(), restored.data()), ORVSEC_SS_ERR_REFUSED) << i;
    }
    // Data size 20 needs exactly 1160. The value 1144 would be right for a smaller data size and
    // 1168 is 8 too many. The digest does not cover this word, so it needs a check of its own.
    for (uint32_t size : {1144u, 1168u, 0u, 0xFFFFFFFFu}) {
        Bytes bad = image;
        le::Put32(bad.data(), size);
        EXPECT_EQ(OrvsecSecureStoreImageRestore(bad.data(), restored.data()), ORVSEC_SS_ERR_REFUSED) << size;
    }
    // The untouched image still restores, so the refusals above come from the changes and not from
    // the setup.
    ASSERT_EQ(OrvsecSecureStoreImageRestore(image.data(), restored.data()), ORVSEC_OK);
}

// The sized restore takes only what both buffers hold.
TEST_F(SecureStoreTest, SizedRestoreChecksBothBuffers)
{
    Bytes image = savedImage(20, pattern(20, 5));
    // Eight spare bytes past the 1160 of the store show whether restore writes beyond its end.
    Bytes restored(image.size() + 8, 0x77);
    EXPECT_EQ(OrvsecSecureStoreImageRestoreSized(image.data(), 1160, restored.data(), 1159), ORVSEC_SS_ERR_RANGE);
    EXPECT_EQ(OrvsecSecureStoreImageRestoreSized(image.data(), 1159, restored.data(), 1168), ORVSEC_SS_ERR_RANGE);
    // 60 bytes do not even hold the 72-byte header, so the size must be checked before the header
    // words are relied on.
    EXPECT_EQ(OrvsecSecureStoreImageRestoreSized(image.data(), 60, restored.data(), 1168), ORVSEC_SS_ERR_RANGE);
    // A refused restore leaves the target as it was, down to the last byte.
    EXPECT_EQ(restored, Bytes(image.size() + 8, 0x77));
    // The same buffer as source and target is refused even though both sizes fit.
    EXPECT_EQ(OrvsecSecureStoreImageRestoreSized(image.data(), 1160, image.data(), 1160), ORVSEC_SS_ERR_RANGE);
    ASSERT_EQ(OrvsecSecureStoreImageRestoreSized(image.data(), 1160, restored.data(), 1168), ORVSEC_OK);
    EXPECT_EQ(restored[1160], 0x77);
    Bytes back(20);
    ASSERT_EQ(OrvsecSecureStoreRead(restored.data(), 20, back.data()), ORVSEC_OK);
    EXPECT_EQ(back, pattern(20, 5));
}

// An image is bound to the processor that made it: another device's
// processor restores it but cannot open its key.
TEST_F(SecureStoreTest, AnotherDeviceCannotReadTheImage)
{
    Bytes image = savedImage(20, pattern(20, 5));
    // The second device root is made before the second processor, in the same order as the
    // fixture's members, so that the processor gets a key of its own there.
    devtest::DeviceRoot otherDevice;
    auto otherProcessor = orvsec::makeSoftBackend();
    orvsec::setGeuBackend(otherProcessor.get());
    Bytes restored(image.size()), back(20);
    // Restore succeeds because its digest is a plain SHA-256 that needs no device key. The
    // mismatch only shows in Read, as a password error.
    ASSERT_EQ(OrvsecSecureStoreImageRestore(image.data(), restored.data()), ORVSEC_OK);
    EXPECT_EQ(OrvsecSecureStoreRead(restored.data(), 20, back.data()), ORVSEC_ERR_PASSWORD);
    // otherProcessor is destroyed when this test returns, so the global pointer must go back to
    // the fixture's processor first.
    orvsec::setGeuBackend(m_backend.get());
}

TEST_F(SecureStoreTest, ProtectedContentAndTransitKeys)
{
    OrvsecKeyInfo info{};
    ASSERT_EQ(OrvsecSecureStorePRKeyInfoInit(&info), ORVSEC_OK);
    auto keys = keyFile();
    // Built from pointer and length, so the comparison does not depend on a terminating NUL.
    EXPECT_EQ(std::string(info.ringPassword.text, info.ringPassword.length), keys["content_ring_password"]);
    EXPECT_EQ(std::string(info.keyPassword.text, info.keyPassword.length), keys["content_key_password"]);
    EXPECT_EQ(info.keyNumber, 0x80000000u);

    Bytes ring(OrvsecKeyRingBufferSize(0, 1)), data(16);
    // The binding makes no key, so its number never comes back.
    EXPECT_EQ(OrvsecSecureStorePRKeyBind(29, data.data(), 8, 0, ring.data()), ORVSEC_ERR_KEY_NOT_FOUND);
    // The ring is written even though the call reports an error, so its contents can still be
    // checked.
    EXPECT_EQ(le::Get32(ring.data() + 36), 0x8D1A94C6u);
    EXPECT_EQ(le::Get32(ring.data() + 76), 1u);
    // Type 8 gets past the range check with kind 29 above, so in the first three rows it is the
    // kind that is refused. The last two rows try types 5 and 12.
    struct {
        uint32_t kind, type;
    } outOfRange[] = {{28, 8}, {36, 8}, {42, 8}, {37, 5}, {41, 12}};
    for (const auto& c : outOfRange)
        EXPECT_EQ(OrvsecSecureStorePRKeyBind(c.kind, data.data(), c.type, 0, ring.data()), ORVSEC_SS_ERR_RANGE);
    EXPECT_EQ(OrvsecSecureStorePRKeyBind(29, nullptr, 8, 0, ring.data()), ORVSEC_ERR_NULL);

    // The trust status has its bit set: transit keys are refused.
    EXPECT_EQ(OrvsecSecureStoreTransitKeyProv(6, 0, data.data()), ORVSEC_SS_ERR_REFUSED);
    // The range checks come before the trust status: these calls answer ORVSEC_SS_ERR_RANGE, while
    // (6, 0) gets as far as the refusal.
    EXPECT_EQ(OrvsecSecureStoreTransitKeyProv(6, 3, data.data()), ORVSEC_SS_ERR_RANGE);
    EXPECT_EQ(OrvsecSecureStoreTransitKeyProv(12, 0, data.data()), ORVSEC_SS_ERR_RANGE);
    EXPECT_EQ(OrvsecSecureStoreTransitKeyProv(6, 0, nullptr), ORVSEC_ERR_NULL);
}

TEST_F(SecureStoreTest, SmallHelpers)
{
    OrvsecPasswordInfo ring{}, key{};
    // Both init helpers return their first argument, so a call can be used directly as an
    // expression.
    EXPECT_EQ(_OrvsecPasswdInfoInit(&ring, "abc", 3), &ring);
    _OrvsecPasswdInfoInit(&key, "de", 2);
    OrvsecKeyInfo info{};
    EXPECT_EQ(_OrvsecKeyInfoInit(&info, &ring, &key, 7), &info);
    EXPECT_EQ(info.ringPassword.length, 3u);
    EXPECT_STREQ(info.keyPassword.text, "de");
    EXPECT_EQ(info.keyNumber, 7u);

    for (size_t n : {0, 1, 2, 5, 8}) {
        // The swap works in place, so the reversed copy is taken first. For n = 5 the bytes 1, 8,
        // 15, 22, 29 become 29, 22, 15, 8, 1; sizes 0 and 1 must come back unchanged.
        Bytes b = pattern(n, 1), r(b.rbegin(), b.rend());
        EXPECT_EQ(_OrvsecSS_ByteSwap(b.data(), static_cast<uint32_t>(n)), b.data());
        EXPECT_EQ(b, r) << n;
    }

    // Rows hold eight words and are labelled by row number, so 17 words make two full rows and a
    // third with a single word.
    uint32_t words[17];
    for (uint32_t i = 0; i < 17; ++i)
        words[i] = i * 0x11;
    testing::internal::CaptureStdout();
    __tmp_print_u32_array(words, 17);
    std::string expected = "0:  ";
    char w[16];
    for (uint32_t i = 0; i < 17; ++i) {
        if (i == 8)
            expected += "\n1:  ";
        if (i == 16)
            expected += "\n2:  ";
        std::snprintf(w, sizeof w, "0x%08x ", i * 0x11);
        expected += w;
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected + "\r\n");
}

// The shared libraries as a device program loads them: only the interface's
// names are there, and the store works through them.
TEST_F(SecureStoreTest, SharedLibrariesExportTheInterfaceOnly)
{
    void* ss = dlopen(ORVSEC_SS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(ss, nullptr) << dlerror();
    // RTLD_NOLOAD loads nothing: it gives a handle only if the library is already in the process.
    void* core = dlopen(ORVSEC_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    ASSERT_NE(core, nullptr) << "liborvsec_ss.so loads liborvsec-1.1.so";
    for (const char* name : {"OrvsecGetVersion", "VkAesProcess", "OrvsecKeyRingImageRestoreSized"})
        EXPECT_NE(dlsym(core, name), nullptr) << name;
    // C++ functions have to be looked up by their mangled names; the first is
    // orvsec::geuBackend().
    for (const char* name : {"_ZN6orvsec10geuBackendEv", "_ZN6orvsec13setGeuBackendEPNS_10GeuBackendE",
                             "devroot_path_buf", "devnode_open"})
        EXPECT_EQ(dlsym(core, name), nullptr) << name;

    StoreApi api{};
    api.sizeOf = reinterpret_cast<decltype(api.sizeOf)>(dlsym(ss, "OrvsecGetSecureStoreSize"));
    api.init = reinterpret_cast<decltype(api.init)>(dlsym(ss, "OrvsecSecureStoreInit"));
    api.write = reinterpret_cast<decltype(api.write)>(dlsym(ss, "OrvsecSecureStoreWrite"));
    api.save = reinterpret_cast<decltype(api.save)>(dlsym(ss, "OrvsecSecureStoreImageSave"));
    api.restore = reinterpret_cast<decltype(api.restore)>(dlsym(ss, "OrvsecSecureStoreImageRestore"));
    api.read = reinterpret_cast<decltype(api.read)>(dlsym(ss, "OrvsecSecureStoreRead"));
    // Stops before the round trip, which would otherwise call through a null pointer.
    ASSERT_TRUE(api.sizeOf && api.init && api.write && api.save && api.restore && api.read);
    EXPECT_EQ(storeRoundTrip(api, pattern(20, 3)), pattern(20, 3));
    // The library's own processor keeps its key under the device root.
    EXPECT_EQ(m_root.read("/etc/orvsec/device.key").size(), 32u);
    // The RTLD_NOLOAD handle counts as a reference too, so both handles are closed.
    dlclose(core);
    dlclose(ss);
}

// The key file is checked line by line; a bad line is named, never shown.
TEST(SecureStoreKeyFile, BadKeyFilesAreRefusedWithoutShowingTheirValues)
{
    devtest::DeviceRoot dir;
    std::string good =
        "endorsement_ring_password = Secret-Ring-1\n"
        "endorsement_key_password = Secret-Key-123\n"
        "user_ring_password = Secret-Ring-2\n"
        "user_key_password = Secret-Key-456\n"
        "content_ring_password = Secret-C1\n"
        "content_key_password = Secret-C2\n"
        "endorsement_key = 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n";
    struct {
        std::string text;
        std::string message;
    } cases[] = {
        {good, ""},
        {good + "spare = Secret-X\n", "keys:8: unknown name 'spare'"},
        {good + "user_key_password = Secret-Again\n", "keys:8: 'user_key_password' given twice"},
        {good.substr(0, good.find("endorsement_key =")), "missing endorsement_key"},
        {good + "Secret-Line\n", "keys:8: not a 'name = value' line"},
        {good.substr(0, good.find("endorsement_key =")) + "endorsement_key = 00zz\n",
         "keys:7: 'endorsement_key' must be 64 hexadecimal digits"},
    };
    for (const auto& c : cases) {
        dir.write("/keys", c.text);
        auto r = devtest::run({"/usr/bin/python3", MAKE_SS_KEYS, "header", dir / "/keys", dir / "/keys.h"});
        // An empty message marks the good file: the script must succeed, and the hex digits 0001
        // must open the array in the header as 0x00, 0x01.
        if (c.message.empty()) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_NE(dir.read("/keys.h").find("kEndorsementKey[32] = {0x00, 0x01"), std::string::npos);
            continue;
        }
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Secret"), std::string::npos) << r.err;
    }
}

}  // namespace

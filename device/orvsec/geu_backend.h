#pragma once
// The seam under the device layer: what the secure processor does for one
// request. The device node's ioctls stand behind it on the modem; a
// software processor on OpenSSL stands behind it where there is no node.

#include <cstdint>
#include <memory>
#include <string>

namespace orvsec {

// What a backend returns: 0, ORVSEC_ERR_OPEN when the processor cannot be
// reached, ORVSEC_ERR_IOCTL when it refused the request.
class GeuBackend {
public:
    virtual ~GeuBackend() = default;
    // Starts an AES operation with the caller's key (16, 24 or 32 bytes);
    // CBC when iv is given, else ECB.
    virtual int aesStart(const uint8_t* key, uint32_t keyBytes, const uint8_t* iv, bool encrypt) = 0;
    // Starts AES-ECB with the processor's own key.
    virtual int aesStartDeviceKey(bool encrypt) = 0;
    // Whole blocks of the running operation.
    virtual int aesProcess(const uint8_t* input, uint8_t* output, uint32_t length) = 0;
    virtual int aesFinish() = 0;
    virtual int random(uint8_t* buffer, uint32_t length) = 0;
    virtual int oemHash(uint8_t* buffer, uint32_t length) = 0;
    virtual int lifecycle(uint32_t word, uint32_t words[2]) = 0;
    virtual int oemUuid(uint8_t* buffer, uint32_t length) = 0;
};

// The process's backend, made on first use: the device node's where
// request words can carry addresses (32-bit builds), else the software one.
GeuBackend& geuBackend();
// A backend of the test's own for the life of a test; null restores the
// process's own.
void setGeuBackend(GeuBackend* backend);

// The software processor. Its own key is 32 random bytes kept in a 0600
// file under the device root ("/etc/orvsec/device.key", made on first
// use); the OEM key hash, the OEM UUID and the life-cycle words come from
// the configuration package "orvsec", section "geu" (options "oem_hash",
// "oem_uuid": hexadecimal bytes; "lifecycle": two words), zero when unset.
std::unique_ptr<GeuBackend> makeSoftBackend();
inline constexpr const char* kDeviceKeyPath = "/etc/orvsec/device.key";
inline constexpr uint32_t kDeviceKeyBytes = 32;

}  // namespace orvsec

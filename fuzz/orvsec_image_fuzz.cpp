// fuzz-lib: device_orvsec_ss
// Key-ring and secure-store images as they come back from a file or flash.
// The first byte picks the image kind, whether the harness makes the
// digest agree (so the checks behind it are reached) and how much room the
// destination has; every restore stays inside both buffers, and a ring
// that restores is a complete ring.
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "device/orvsec/orvsec.h"
#include "device/orvsec/orvsec_ss.h"
#include "fuzz/fuzz_check.h"

namespace {

void fixDigest(std::vector<uint8_t>& image, size_t digestAt, size_t from)
{
    if (image.size() < from)
        return;
    unsigned int n = 0;
    EVP_Digest(image.data() + from, image.size() - from, image.data() + digestAt, &n, EVP_sha256(), nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    uint8_t how = data[0];
    std::vector<uint8_t> image(data + 1, data + size);
    bool store = how & 1;
    if (how & 2)
        fixDigest(image, store ? 8 : 4, store ? 40 : 36);
    // The destination: as large as the image, or a little smaller or larger.
    size_t room = image.size() + (how >> 4) - 8;
    if (room > image.size() + 8)
        room = 0;
    std::vector<uint8_t> destination(room ? room : 1);
    auto imageSize = static_cast<uint32_t>(image.size());
    auto destinationSize = static_cast<uint32_t>(room);
    if (store) {
        int rc = OrvsecSecureStoreImageRestoreSized(image.data(), imageSize, destination.data(), destinationSize);
        if (rc == ORVSEC_OK)
            Check(destinationSize >= 1144);
    } else {
        int rc = OrvsecKeyRingImageRestoreSized(image.data(), imageSize, destination.data(), destinationSize);
        if (rc == ORVSEC_OK) {
            uint32_t a = 0, b = 0;
            Check(OrvsecKeyRingGetTotalKeyNum(&a, &b, destination.data()) == ORVSEC_OK);
            Check(uint64_t(a + b) * 80 + 248 <= destinationSize);
        }
    }
    return 0;
}

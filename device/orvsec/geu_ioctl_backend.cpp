/*
 * Carries AES, random-number and device-identity requests to the secure processor through ioctls
 * on "/dev/geu". An operation sets plain values such as lengths and flags in a zeroed request and
 * lists the words that stand for buffers; send() has the codec fill those in, and GeuIoctl()
 * issues the request. One mutex covers encoding, ioctl and the codec's clean-up, but only for a
 * single request: an AES start, process and finish sequence is not held together by it.
 */
#include "device/orvsec/geu_ioctl_backend.h"

#include <fcntl.h>

#include "device/orvsec/orvsec.h"
#include "device/platform/devnode.h"

namespace orvsec {
namespace {

class DirectAddressCodec : public GeuAddressCodec {
public:
    bool encode(const void* p, uint32_t, uint32_t& word) override
    {
        // 0xFFFFFFFF is the highest address that fits; 0x100000000 is refused, and send() then
        // fails without issuing the ioctl.
        auto address = reinterpret_cast<uintptr_t>(p);
        // A wider address would reach the driver cut short, and it would
        // read or write someone else's memory.
        if (address > UINT32_MAX)
            return false;
        word = static_cast<uint32_t>(address);
        return true;
    }
};

}  // namespace

std::unique_ptr<GeuAddressCodec> makeDirectAddressCodec()
{
    return std::make_unique<DirectAddressCodec>();
}

GeuIoctlBackend::GeuIoctlBackend(std::unique_ptr<GeuAddressCodec> codec) : m_codec(std::move(codec)) {}

GeuIoctlBackend::~GeuIoctlBackend()
{
    if (m_fd >= 0)
        devnode_close(m_fd);
}

int GeuIoctlBackend::GeuIoctl(unsigned op, GeuRequest& request)
{
    // Runs under send()'s lock, which also guards m_fd. The node is opened on first use and kept
    // until destruction; a failed open leaves m_fd negative, so the next request tries again.
    if (m_fd < 0) {
        m_fd = devnode_open("/dev/geu", O_RDWR);
        if (m_fd < 0)
            return ORVSEC_ERR_OPEN;
    }
    if (devnode_ioctl(m_fd, geuIoctlNumber(op), &request, sizeof request) < 0)
        return ORVSEC_ERR_IOCTL;
    return ORVSEC_OK;
}

int GeuIoctlBackend::send(unsigned op, GeuRequest& request, std::initializer_list<BufferWord> buffers)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int rc = ORVSEC_OK;
    for (const auto& b : buffers) {
        if (!m_codec->encode(b.p, b.size, request.word[b.index])) {
            rc = ORVSEC_ERR_IOCTL;
            break;
        }
    }
    if (rc == ORVSEC_OK)
        rc = GeuIoctl(op, request);
    // Reached on failure too, so the codec can finish with buffers it encoded before a later one
    // was refused. It must follow the ioctl, which still needs the encoded words.
    m_codec->done();
    return rc;
}

int GeuIoctlBackend::aesStart(const uint8_t* key, uint32_t keyBytes, const uint8_t* iv, bool encrypt)
{
    GeuRequest r{};
    r.word[1] = keyBytes;
    // The direction flag comes after the last address: word 2 for ECB, but word 3 for CBC, where
    // word 2 carries the IV. The IV is one AES block, 16 bytes, whatever the key size.
    if (!iv) {
        r.word[2] = encrypt ? 1 : 0;
        return send(kGeuAesEcbStart, r, {{0, key, keyBytes}});
    }
    r.word[3] = encrypt ? 1 : 0;
    return send(kGeuAesCbcStart, r, {{0, key, keyBytes}, {2, iv, 16}});
}

int GeuIoctlBackend::aesStartDeviceKey(bool encrypt)
{
    GeuRequest r{};
    r.word[0] = encrypt ? 1 : 0;
    return send(kGeuAesDeviceKeyStart, r, {});
}

int GeuIoctlBackend::aesProcess(const uint8_t* input, uint8_t* output, uint32_t length)
{
    GeuRequest r{};
    r.word[2] = length;
    return send(kGeuAesProcess, r, {{0, input, length}, {1, output, length}});
}

int GeuIoctlBackend::aesFinish()
{
    GeuRequest r{};
    return send(kGeuAesFinish, r, {});
}

int GeuIoctlBackend::random(uint8_t* buffer, uint32_t length)
{
    GeuRequest r{};
    r.word[1] = length;
    return send(kGeuRandom, r, {{0, buffer, length}});
}

int GeuIoctlBackend::oemHash(uint8_t* buffer, uint32_t length)
{
    GeuRequest r{};
    r.word[1] = length;
    return send(kGeuOemHash, r, {{0, buffer, length}});
}

int GeuIoctlBackend::lifecycle(uint32_t word, uint32_t words[2])
{
    GeuRequest r{};
    // Word 0 is the caller's input value, so the result buffer moves to word 1; its 8 bytes are
    // the two 32-bit words.
    r.word[0] = word;
    return send(kGeuLifecycle, r, {{1, words, 8}});
}

int GeuIoctlBackend::oemUuid(uint8_t* buffer, uint32_t length)
{
    GeuRequest r{};
    r.word[1] = length;
    return send(kGeuOemUuid, r, {{0, buffer, length}});
}

}  // namespace orvsec

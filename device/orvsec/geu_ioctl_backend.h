#pragma once
// The secure processor behind its device node "/dev/geu": every request is
// one ioctl whose argument is four 32-bit words, some of them addresses of
// the caller's buffers.

#include <cstdint>
#include <memory>
#include <initializer_list>
#include <mutex>

#include "device/orvsec/geu_backend.h"

namespace orvsec {

struct GeuRequest {
    uint32_t word[4];
};
static_assert(sizeof(GeuRequest) == 16, "the driver takes four 32-bit words");

// Request n: the Linux encoding of a write request of type 'g' with a
// 4-byte argument.
constexpr unsigned long geuIoctlNumber(unsigned n)
{
    return (1UL << 30) | (4UL << 16) | (static_cast<unsigned long>('g') << 8) | n;
}
static_assert(geuIoctlNumber(1) == 0x40046701UL);

enum GeuOp : unsigned {
    kGeuAesEcbStart = 1,
    kGeuAesProcess = 2,
    kGeuAesFinish = 3,
    kGeuAesDeviceKeyStart = 4,
    kGeuAesCbcStart = 5,
    kGeuRandom = 6,
    kGeuOemHash = 7,
    kGeuLifecycle = 8,
    kGeuOemUuid = 9,
};

// How a buffer's address travels in a request word. On the modem the word
// is the address itself; where addresses are wider than 32 bits a request
// cannot name a buffer, and encode() says so.
class GeuAddressCodec {
public:
    virtual ~GeuAddressCodec() = default;
    // The word for `size` bytes at p (0 for null); false when p cannot be
    // put into a word.
    virtual bool encode(const void* p, uint32_t size, uint32_t& word) = 0;
    // After the request: the words of this request are no longer used.
    virtual void done() {}
};

// The address as the word: usable only where addresses fit in 32 bits.
std::unique_ptr<GeuAddressCodec> makeDirectAddressCodec();

class GeuIoctlBackend : public GeuBackend {
public:
    explicit GeuIoctlBackend(std::unique_ptr<GeuAddressCodec> codec);
    ~GeuIoctlBackend() override;
    int aesStart(const uint8_t* key, uint32_t keyBytes, const uint8_t* iv, bool encrypt) override;
    int aesStartDeviceKey(bool encrypt) override;
    int aesProcess(const uint8_t* input, uint8_t* output, uint32_t length) override;
    int aesFinish() override;
    int random(uint8_t* buffer, uint32_t length) override;
    int oemHash(uint8_t* buffer, uint32_t length) override;
    int lifecycle(uint32_t word, uint32_t words[2]) override;
    int oemUuid(uint8_t* buffer, uint32_t length) override;

    // One request to the node, which is opened read-write on first use and
    // kept open for the life of the backend.
    int GeuIoctl(unsigned op, GeuRequest& request);

private:
    // A request naming up to two buffers: their words are filled in
    // through the codec, then the request goes to the node.
    struct BufferWord {
        int index;
        const void* p;
        uint32_t size;
    };
    int send(unsigned op, GeuRequest& request, std::initializer_list<BufferWord> buffers);

    std::unique_ptr<GeuAddressCodec> m_codec;
    std::mutex m_mutex;
    int m_fd = -1;
};

}  // namespace orvsec

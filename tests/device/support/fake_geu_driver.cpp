/*
 * Answers secure-processor ioctls by passing them to a processor object that the test supplies.
 * The codec replaces each buffer address with a handle from the shared table; answer() checks and
 * records the request, and serve() turns the handles back into pointers and calls the processor on
 * the caller's own buffers. Results are thus written straight into those buffers, while the
 * request words go back unchanged. Handles are valid until the codec's done() empties the table,
 * and table and processor must outlive the driver.
 */
#include "device/support/fake_geu_driver.h"

#include <cerrno>
#include <cstring>

#include "device/orvsec/orvsec.h"
#include "device/platform/devnode.h"

namespace devtest {

// Handles go up in steps of 0x10: 0x1000, then 0x1010. clear() does not reset the counter, so a
// handle kept from an earlier request is not given out again for the next buffer.
uint32_t GeuHandleTable::add(const void* p, uint32_t size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    uint32_t handle = m_next;
    m_next += 0x10;
    m_buffers[handle] = {p, size};
    return handle;
}

// Only the exact handle is found, not an address inside the buffer such as 0x1004. A size below
// the registered one is accepted, a larger one gives null. The const is cast away because add()
// takes input and output buffers alike.
void* GeuHandleTable::find(uint32_t handle, uint32_t size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_buffers.find(handle);
    if (it == m_buffers.end() || it->second.second < size)
        return nullptr;
    return const_cast<void*>(it->second.first);
}

void GeuHandleTable::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_buffers.clear();
}

namespace {

class HandleCodec : public orvsec::GeuAddressCodec {
public:
    explicit HandleCodec(GeuHandleTable& table) : m_table(table) {}
    bool encode(const void* p, uint32_t size, uint32_t& word) override
    {
        // A null pointer becomes the word 0 and is not entered in the table.
        word = p ? m_table.add(p, size) : 0;
        return true;
    }
    void done() override { m_table.clear(); }

private:
    GeuHandleTable& m_table;
};

}  // namespace

std::unique_ptr<orvsec::GeuAddressCodec> makeHandleCodec(GeuHandleTable& table)
{
    return std::make_unique<HandleCodec>(table);
}

FakeGeuDriver::FakeGeuDriver(const std::string& socketPath, orvsec::GeuBackend& processor, GeuHandleTable& table)
    : m_processor(processor), m_table(table)
{
    // Made after the references are set, since calls to answer() can come from here on.
    m_node = std::make_unique<FakeNodeDriver>(
        socketPath, [this](uint32_t op, uint32_t arg, const std::vector<uint8_t>& payload) {
            return answer(op, arg, payload);
        });
}

std::vector<FakeGeuDriver::Request> FakeGeuDriver::requests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void FakeGeuDriver::refuse(unsigned op)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Lasts for the driver's lifetime. Refused requests still show up in requests().
    m_refused.insert(op);
}

std::vector<uint8_t> FakeGeuDriver::answer(uint32_t op, uint32_t arg, const std::vector<uint8_t>& payload)
{
    // Only ioctls of type 'g' with a 4-byte argument and the four words.
    unsigned n = arg & 0xff;
    // The low byte only proposes an op from 1 to 9; the whole number must then equal that op's
    // ioctl number. What fails here is not recorded.
    if (op != DEVNODE_OP_IOCTL || payload.size() != sizeof(orvsec::GeuRequest) || n < 1 || n > 9 ||
        arg != orvsec::geuIoctlNumber(n))
        return device::makeNodeReply(-EINVAL);
    std::array<uint32_t, 4> words;
    std::memcpy(words.data(), payload.data(), sizeof words);
    bool refused;
    {
        // The lock covers only the record and the lookup, so requests() and refuse() do not wait
        // while the processor works.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back({n, words});
        refused = m_refused.count(n) != 0;
    }
    if (refused)
        return device::makeNodeReply(-EIO, payload.data(), payload.size());
    int rc = serve(n, words);
    // A processor error and a fault in the words both come back as EIO; the test has to look at
    // requests() to see what was sent.
    return device::makeNodeReply(rc == ORVSEC_OK ? 0 : -EIO, payload.data(), payload.size());
}

int FakeGeuDriver::serve(unsigned op, const std::array<uint32_t, 4>& w)
{
    auto buffer = [&](uint32_t handle, uint32_t size) { return static_cast<uint8_t*>(m_table.find(handle, size)); };
    constexpr int kFault = -1;
    switch (op) {
    case orvsec::kGeuAesEcbStart: {
        uint8_t* key = buffer(w[0], w[1]);
        // The null in the IV's place tells the processor that this is ECB. The flag counts as set
        // only when w[2] is exactly 1, and the spare word must be zero.
        return key && w[3] == 0 ? m_processor.aesStart(key, w[1], nullptr, w[2] == 1) : kFault;
    }
    case orvsec::kGeuAesCbcStart: {
        uint8_t* key = buffer(w[0], w[1]);
        // The IV has no length word, so its buffer must hold one AES block of 16 bytes.
        uint8_t* iv = buffer(w[2], 16);
        return key && iv ? m_processor.aesStart(key, w[1], iv, w[3] == 1) : kFault;
    }
    case orvsec::kGeuAesProcess: {
        // One length applies to both buffers, so the request faults when either is shorter than
        // w[2].
        uint8_t* in = buffer(w[0], w[2]);
        uint8_t* out = buffer(w[1], w[2]);
        return in && out && w[3] == 0 ? m_processor.aesProcess(in, out, w[2]) : kFault;
    }
    case orvsec::kGeuAesFinish:
        return w == std::array<uint32_t, 4>{} ? m_processor.aesFinish() : kFault;
    case orvsec::kGeuAesDeviceKeyStart:
        return w[1] == 0 && w[2] == 0 && w[3] == 0 ? m_processor.aesStartDeviceKey(w[0] == 1) : kFault;
    case orvsec::kGeuRandom:
    case orvsec::kGeuOemHash:
    case orvsec::kGeuOemUuid: {
        // These three ops share one layout: output handle, its size, two zero words.
        uint8_t* out = buffer(w[0], w[1]);
        if (!out || w[2] != 0 || w[3] != 0)
            return kFault;
        if (op == orvsec::kGeuRandom)
            return m_processor.random(out, w[1]);
        return op == orvsec::kGeuOemHash ? m_processor.oemHash(out, w[1]) : m_processor.oemUuid(out, w[1]);
    }
    case orvsec::kGeuLifecycle: {
        // The result is two 32-bit words, hence the 8 bytes. w[0] is passed on as a plain value,
        // not looked up as a handle.
        auto* words = reinterpret_cast<uint32_t*>(buffer(w[1], 8));
        return words && w[2] == 0 && w[3] == 0 ? m_processor.lifecycle(w[0], words) : kFault;
    }
    default:
        return kFault;
    }
}

}  // namespace devtest

/*
 * Plays the processor's side of a message node. Node calls arrive in onCall(), which parks reads,
 * echoes ioctls and takes writes apart, while the test's thread queues messages through send() and
 * sendRaw(). deliverLocked() pairs queued messages with parked reads, whichever came first. Both
 * sides share the queues, counters and flags under one mutex, and the condition variable wakes
 * tests that wait for a handshake or a reply.
 */
#include "device/support/fake_cp.h"

#include <cerrno>
#include <cstring>

#include "device/platform/devnode.h"

namespace devtest {

namespace {

// The header is three 32-bit words in host byte order, so message(2, 2, 0, {}) gives 12 bytes with
// no payload behind them.
std::vector<uint8_t> message(uint32_t channel, uint32_t procId, uint32_t length, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> bytes(12);
    std::memcpy(bytes.data(), &channel, 4);
    std::memcpy(bytes.data() + 4, &procId, 4);
    std::memcpy(bytes.data() + 8, &length, 4);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

}  // namespace

FakeCp::FakeCp(const std::string& nodePath)
{
    // This handler returns nothing: the answer goes through reply(), now or later, which is what
    // lets a read stay open until there is a message.
    m_driver = std::make_unique<FakeNodeDriver>(nodePath,
                                                FakeNodeDriver::LaterHandler([this](const FakeNodeDriver::Call& c) { onCall(c); }));
}

FakeCp::~FakeCp()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the lock so that onCall() and sendRaw() stop using m_driver. The lock is
        // released before the reset, because a handler waiting for it would keep the driver's
        // thread from ending.
        m_closing = true;
    }
    // Calls still arriving are left unanswered: hanging up fails them.
    m_driver.reset();
}

void FakeCp::setAnswerHandshake(bool answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answerHandshake = answer;
}

void FakeCp::setFailWrites(bool fail)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failWrites = fail;
}

void FakeCp::send(uint32_t procId, const std::vector<uint8_t>& payload)
{
    sendRaw(message(2, procId, static_cast<uint32_t>(payload.size()), payload));
}

void FakeCp::sendRaw(std::vector<uint8_t> bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closing)
        return;
    m_toNvm.push_back(std::move(bytes));
    deliverLocked();
}

// Each pending read takes one message, as the driver gives one per read.
void FakeCp::deliverLocked()
{
    while (!m_toNvm.empty() && !m_pendingReads.empty()) {
        FakeNodeDriver::Call read = std::move(m_pendingReads.front());
        m_pendingReads.pop_front();
        std::vector<uint8_t> bytes = std::move(m_toNvm.front());
        m_toNvm.pop_front();
        // A message longer than the read asked for is cut and its rest is dropped: 20 bytes for a
        // read of 16 give 16 bytes and the result 16.
        if (bytes.size() > read.arg)
            bytes.resize(read.arg);
        m_driver->reply(read, device::makeNodeReply(static_cast<int32_t>(bytes.size()), bytes.data(), bytes.size()));
    }
}

void FakeCp::onCall(const FakeNodeDriver::Call& call)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closing)
        return;
    switch (call.op) {
    case DEVNODE_OP_READ:
        m_pendingReads.push_back(call);
        deliverLocked();
        return;
    case DEVNODE_OP_IOCTL:
        m_ioctls.push_back(call.arg);
        m_driver->reply(call, device::makeNodeReply(0, call.payload.data(), call.payload.size()));
        return;
    case DEVNODE_OP_WRITE:
        break;
    default:
        m_driver->reply(call, device::makeNodeReply(-EINVAL));
        return;
    }
    // A failed write is only counted: it is not in written(), and a handshake request among them
    // does not raise m_handshakes.
    if (m_failWrites) {
        ++m_failedWrites;
        m_driver->reply(call, device::makeNodeReply(-EIO));
        m_cv.notify_all();
        return;
    }
    Message m;
    // A write shorter than the header is still recorded, with all fields zero, and so counts
    // neither as handshake nor as reply. payloadLength is what the header claims and may differ
    // from payload.size().
    if (call.payload.size() >= 12) {
        std::memcpy(&m.channel, call.payload.data(), 4);
        std::memcpy(&m.procId, call.payload.data() + 4, 4);
        std::memcpy(&m.payloadLength, call.payload.data() + 8, 4);
        m.payload.assign(call.payload.begin() + 12, call.payload.end());
    }
    m_written.push_back(m);
    if (m.procId == 1) {
        ++m_handshakes;
        if (m_answerHandshake) {
            // Only queued here: the write is answered first, then deliverLocked() hands the
            // response to a parked read, or leaves it for the next one.
            m_toNvm.push_back(message(2, 2, 0, {}));
        }
    } else if (m.procId == 4) {
        m_replies.push_back(m);
    }
    m_driver->reply(call, device::makeNodeReply(static_cast<int32_t>(call.payload.size())));
    deliverLocked();
    m_cv.notify_all();
}

std::optional<std::vector<uint8_t>> FakeCp::request(const std::vector<uint8_t>& payload,
                                                     std::chrono::milliseconds deadline)
{
    // Replies are not matched to requests. takeReply() gives the oldest one, so replies to earlier
    // requests must have been taken before.
    send(3, payload);
    auto reply = takeReply(deadline);
    if (!reply)
        return std::nullopt;
    return reply->payload;
}

std::optional<FakeCp::Message> FakeCp::takeReply(std::chrono::milliseconds deadline)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_cv.wait_for(lock, deadline, [&] { return !m_replies.empty(); }))
        return std::nullopt;
    Message m = std::move(m_replies.front());
    m_replies.pop_front();
    return m;
}

bool FakeCp::waitHandshakes(int count, std::chrono::milliseconds deadline)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The count runs from construction, not from this call: to wait for a second handshake after
    // the first, pass 2.
    return m_cv.wait_for(lock, deadline, [&] { return m_handshakes >= count; });
}

int FakeCp::handshakeRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handshakes;
}

int FakeCp::failedWrites()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failedWrites;
}

std::vector<FakeCp::Message> FakeCp::written()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written;
}

std::vector<uint32_t> FakeCp::ioctls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ioctls;
}

size_t FakeCp::unread()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_toNvm.size();
}

}  // namespace devtest

#pragma once
// A fake communication processor behind "/dev/msocket": a fake node driver
// that answers the proxy's reads with the CP's messages (held open until
// there is one), takes its writes (handshake requests, file-server
// replies) and its ioctls, and sends the driver's link-up and link-down
// messages on demand.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/support/device_test_support.h"

namespace devtest {

class FakeCp {
public:
    struct Message {
        uint32_t channel = 0;
        uint32_t procId = 0;
        uint32_t payloadLength = 0;
        std::vector<uint8_t> payload;
    };
    explicit FakeCp(const std::string& nodePath);
    ~FakeCp();
    FakeCp(const FakeCp&) = delete;
    FakeCp& operator=(const FakeCp&) = delete;

    // Whether handshake requests get a response (procedure 2); on by default.
    void setAnswerHandshake(bool answer);
    // Writes fail with EIO while set.
    void setFailWrites(bool fail);

    // A message to nvm with the header's length equal to the payload's.
    void send(uint32_t procId, const std::vector<uint8_t>& payload);
    // A message as raw bytes (for a header that lies).
    void sendRaw(std::vector<uint8_t> bytes);
    void linkDown() { send(0xFFFE, {}); }
    void linkUp() { send(0xFFFD, {}); }

    // Sends a file request and waits for its reply's payload.
    std::optional<std::vector<uint8_t>> request(const std::vector<uint8_t>& payload,
                                                std::chrono::milliseconds deadline = std::chrono::seconds(10));
    // The next file-server reply not yet taken.
    std::optional<Message> takeReply(std::chrono::milliseconds deadline = std::chrono::seconds(10));
    // Waits until `count` handshake requests have arrived.
    bool waitHandshakes(int count, std::chrono::milliseconds deadline = std::chrono::seconds(10));
    int handshakeRequests();
    int failedWrites();
    // Every message nvm wrote, in order.
    std::vector<Message> written();
    std::vector<uint32_t> ioctls();
    // Messages sent but not yet read by nvm.
    size_t unread();

private:
    void onCall(const FakeNodeDriver::Call& call);
    void deliverLocked();

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::vector<uint8_t>> m_toNvm;
    std::deque<FakeNodeDriver::Call> m_pendingReads;
    std::vector<Message> m_written;
    std::deque<Message> m_replies;
    std::vector<uint32_t> m_ioctls;
    int m_handshakes = 0;
    int m_failedWrites = 0;
    bool m_answerHandshake = true;
    bool m_failWrites = false;
    bool m_closing = false;
    std::unique_ptr<FakeNodeDriver> m_driver;  // last: its thread stops first
};

}  // namespace devtest

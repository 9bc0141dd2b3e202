#pragma once
// A fake IMS daemon on its local stream socket: it takes one client,
// records every frame the client sends (a 4-byte big-endian length, then
// the message) and sends the frames a test gives it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devtest {

class FakeImsServer {
public:
    explicit FakeImsServer(const std::string& socketPath);
    ~FakeImsServer();
    FakeImsServer(const FakeImsServer&) = delete;
    FakeImsServer& operator=(const FakeImsServer&) = delete;

    // Waits (real time) until `count` frames have arrived; false at the deadline.
    bool waitForFrames(size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(10));
    std::vector<std::vector<uint8_t>> frames();
    // Sends one frame to the client once it is there; false when there is none.
    bool send(const std::vector<uint8_t>& message, std::chrono::milliseconds deadline = std::chrono::seconds(10));
    // Ends the client's connection.
    void closeClient();

private:
    void serve();

    std::string m_path;
    int m_listen = -1;
    int m_stop[2] = {-1, -1};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_client = -1;
    std::vector<std::vector<uint8_t>> m_frames;
    std::thread m_thread;
};

}  // namespace devtest

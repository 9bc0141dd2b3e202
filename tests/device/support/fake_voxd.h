#pragma once
// A fake IMS daemon on its local stream socket (the root's "/dev/voxd0"):
// it reads framed requests, answers vector requests with a scripted result
// word and output chunks, sends scripted notifications and records every
// request. Faults on demand: silence, a mismatched response number, a
// disconnect, an oversized frame.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devtest {

class FakeVoxd {
public:
    struct Request {
        int32_t number = 0;  // request number inside the vector payload (-1: not a vector request)
        int32_t message = 0; // frame message number
        uint32_t responseLength = 0;
        std::vector<std::vector<uint8_t>> inputs;
        std::vector<uint32_t> outputs;  // expected output lengths
        std::vector<uint8_t> raw;       // the whole frame payload
    };
    struct Notification {
        int32_t event;
        std::vector<uint8_t> data;
    };
    struct Answer {
        int32_t result = 0;
        // Output chunks after the result word; missing ones are zero bytes
        // of the expected length.
        std::vector<std::vector<uint8_t>> outputs;
        std::vector<Notification> after;  // sent after the response
    };
    enum class Fault { None, Silence, Mismatch, Disconnect, Oversized };

    explicit FakeVoxd(const std::string& socketPath);
    ~FakeVoxd();
    FakeVoxd(const FakeVoxd&) = delete;
    FakeVoxd& operator=(const FakeVoxd&) = delete;

    void script(int32_t number, Answer answer);
    // Consulted before the script: true when it filled the answer.
    using Responder = std::function<bool(const Request&, Answer&)>;
    void responder(Responder responder);
    // Sends any bytes to the connected client (a response by hand).
    bool sendRaw(const std::vector<uint8_t>& bytes);
    void fault(Fault fault);
    // Sends a notification to the connected client now.
    bool notify(int32_t event, const std::vector<uint8_t>& data);
    bool waitForRequests(size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(10));
    std::vector<Request> requests();
    bool connected();
    void closeClient();

    // Frame and payload helpers, written out from the layouts.
    static std::vector<uint8_t> frame(int32_t message, uint32_t third, const std::vector<uint8_t>& payload);
    static std::vector<uint8_t> chunks(const std::vector<std::vector<uint8_t>>& pieces);
    static bool parseVector(const std::vector<uint8_t>& payload, Request& out);
    // The 1084-byte supplementary-service notification.
    static std::vector<uint8_t> ssInfo(int32_t kind, int32_t statusA, int32_t statusB, bool uri, uint8_t ton,
                                       const std::string& uriText, const std::string& number);

private:
    void serve();
    void handle(int fd, const Request& request);
    bool sendAll(int fd, const std::vector<uint8_t>& bytes);

    std::string m_path;
    int m_listen = -1;
    int m_stop[2] = {-1, -1};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_client = -1;
    Fault m_fault = Fault::None;
    std::map<int32_t, Answer> m_script;
    Responder m_responder;
    std::vector<Request> m_requests;
    std::thread m_thread;
};

}  // namespace devtest

#pragma once
// The diagnostics master as nvm's diagnostics client meets it: a datagram
// socket at the root's "/tmp/master_cmi_socket" that collects what the
// client sends and sends commands to the client's socket.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devtest {

// One message the client sent, split into its 16-byte header and the rest.
struct DiagMessage {
    std::vector<uint8_t> bytes;
    uint16_t length() const;
    uint16_t kind() const;  // report kind word (0x8000 | kind)
    uint16_t moduleId() const;
    uint16_t reportId() const;
    uint32_t timeStamp() const;
    std::vector<uint8_t> data() const;  // behind the header
};

class FakeDiagMaster {
public:
    // Binds the master's socket under the current device root.
    FakeDiagMaster();
    ~FakeDiagMaster();
    FakeDiagMaster(const FakeDiagMaster&) = delete;
    FakeDiagMaster& operator=(const FakeDiagMaster&) = delete;

    // The next message, waited for up to the deadline (real time, it comes
    // from another thread); false when none came.
    bool next(DiagMessage& message, std::chrono::milliseconds deadline = std::chrono::seconds(10));
    // Every message that comes until `quiet` passes without one.
    std::vector<DiagMessage> drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(300));
    // The next report with this id, skipping others; false when none came.
    bool nextReport(uint16_t reportId, DiagMessage& message,
                    std::chrono::milliseconds deadline = std::chrono::seconds(10));

    // A command message for the command server (service 1).
    static std::vector<uint8_t> command(uint32_t id, const std::vector<uint8_t>& data = {});
    // Sends bytes as one datagram to the client's socket ("/tmp/client_<tag>").
    bool send(const std::vector<uint8_t>& datagram, const std::string& clientTag = "nvm");
    // The same from another socket than the master's.
    static bool sendFromStranger(const std::vector<uint8_t>& datagram, const std::string& clientTag = "nvm");
    // How a stranger's socket is named: not at all, in the abstract name
    // space (`name` without its leading zero byte) or at a file path (`name`
    // as it is, outside any device root).
    enum class StrangerName { Unnamed, Abstract, Path };
    static bool sendFromSocketNamed(const std::vector<uint8_t>& datagram, StrangerName form, const std::string& name,
                                    const std::string& clientTag = "nvm");

private:
    void receive();
    int m_sock = -1;
    int m_stop[2] = {-1, -1};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<DiagMessage> m_messages;
    std::thread m_thread;
};

// Reads the arguments of a text report in turn.
class DiagReportReader {
public:
    explicit DiagReportReader(std::vector<uint8_t> data) : m_data(std::move(data)) {}
    uint32_t u8();
    uint32_t u16();
    uint32_t u32();
    std::string text();
    size_t left() const { return m_data.size() - m_pos; }

private:
    uint32_t word(size_t width);
    std::vector<uint8_t> m_data;
    size_t m_pos = 0;
};

}  // namespace devtest

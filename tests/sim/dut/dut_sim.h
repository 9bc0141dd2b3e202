// A simulated device under test: the command service on UDP port 9034 of its
// own loopback address (127.0.0.N, N free at start), answering every datagram
// from the device model or from per-test rules. See README.md.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>

#include "sim/dut/dut_model.h"

namespace dutsim {

class DutSim {
public:
    DutSim();  // binds and starts serving; throws std::runtime_error when no address is free
    ~DutSim();
    DutSim(const DutSim&) = delete;
    DutSim& operator=(const DutSim&) = delete;

    // "127.0.0.N", the text to give OpenDUT.
    const std::string& Address() const { return m_address; }

    // Every datagram received, exactly as its bytes came, in order.
    std::vector<std::string> Commands() const;
    void ClearCommands();
    // Waits until at least `count` datagrams arrived; false on time-out.
    bool WaitForCommands(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(2)) const;

    // Rules, checked newest first before the model answers. A key is an
    // exact line, or a prefix followed by '*' ("*" matches every line). A
    // rule with a count is dropped after answering that many lines.
    void Reply(const std::string& key, const std::string& reply, int times = -1);  // this text
    void Echo(const std::string& key, int times = -1);    // the line followed by " ok"
    void Silent(const std::string& key, int times = -1);  // no answer at all
    void Hold(const std::string& key, int times = -1);    // the model's answer, sent at ReleaseHeld()
    // First a datagram `text` from another loopback address, then the
    // model's answer from the device's own address.
    void Stray(const std::string& key, const std::string& text, int times = -1);
    void ReleaseHeld();
    void ClearRules();

    // Runs `f` on the device model under the simulator's lock.
    template <class F>
    auto WithModel(F&& f)
    {
        std::lock_guard lock(m_mutex);
        return f(m_model);
    }

private:
    enum class Kind { Text, Echo, Silent, Hold, Stray };
    struct Rule {
        std::string key;
        Kind kind;
        std::string text;
        int times;
    };
    struct Held {
        std::string reply;
        sockaddr_in to;
    };

    void Add(const std::string& key, Kind kind, const std::string& text, int times);
    void Serve();
    void Handle(const std::string& line, const sockaddr_in& from);
    void SendTo(int sock, const std::string& text, const sockaddr_in& to) const;

    std::string m_address;
    int m_sock = -1;
    int m_straySock = -1;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<std::string> m_commands;
    std::vector<Rule> m_rules;
    std::vector<Held> m_held;
    Model m_model;
    std::thread m_thread;
};

}  // namespace dutsim

// A fake of the device's Bluetooth test server: TCP port 6666 on its own
// loopback address (127.0.0.N, N free at start), one client at a time. Each
// read of the client's bytes is one command; it is answered from per-test
// rules or in the three forms the test page relies on. See README.md.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace btsim {

class BtSim {
public:
    BtSim();  // binds and starts serving; throws std::runtime_error when no address is free
    ~BtSim();
    BtSim(const BtSim&) = delete;
    BtSim& operator=(const BtSim&) = delete;

    // "127.0.0.N", the server address to give the page.
    const std::string& Address() const { return m_address; }

    // Every command received, exactly as its bytes came, in order.
    std::vector<std::string> Commands() const;
    void ClearCommands();

    // Rules, checked newest first. A key is an exact command, or a prefix
    // followed by '*'. A rule with a count is dropped after that many.
    void Reply(const std::string& key, const std::string& reply, int times = -1);
    void Silent(const std::string& key, int times = -1);  // no answer at all
    void ClearRules();

    // What the default answers report (see README.md).
    void SetGeneration(char digit);
    void SetPowerIndexes(const std::string& maximum, const std::string& current);

    // Returns once every connection the client made has been accepted and
    // every byte it sent has been read and answered (or left unanswered by
    // a rule): a test's clock advances only past a settled server.
    void Settle() const;
    // A client is connected.
    bool Connected() const;

private:
    struct Rule {
        std::string key;
        bool silent;
        std::string reply;
        int times;
    };
    void Serve();
    bool Serving(int client);
    // The answer to one command; false for none.
    bool Answer(const std::string& command, std::string& reply);

    std::string m_address;
    int m_listen = -1;
    int m_client = -1;  // guarded by m_mutex for Settle; owned by the thread
    bool m_busy = false;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_commands;
    std::vector<Rule> m_rules;
    char m_generation = '8';
    std::string m_maxIndex = "12";
    std::string m_curIndex = "10";
    std::thread m_thread;
};

}  // namespace btsim

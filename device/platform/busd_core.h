#pragma once
// The message bus broker: clients connect on a Unix stream socket (mode
// 0600, so only the socket's owner may talk), register objects, call each
// other's methods, subscribe to objects' notifications and exchange
// events. Runs as the minibusd program or, in tests, on a thread.

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace device {

class BusBroker {
public:
    explicit BusBroker(std::string socketPath);
    ~BusBroker();
    BusBroker(const BusBroker&) = delete;
    BusBroker& operator=(const BusBroker&) = delete;

    // Binds and listens (an old socket file at the path is replaced);
    // false with a line on standard error when it cannot.
    bool listen();
    // Serves until stop() (callable from any thread or a signal handler).
    void run();
    void stop();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// A broker on its own thread for the life of a test.
class BusBrokerThread {
public:
    explicit BusBrokerThread(const std::string& socketPath);
    ~BusBrokerThread();
    bool ok() const { return m_ok; }

private:
    BusBroker m_broker;
    bool m_ok = false;
    std::thread m_thread;
};

}  // namespace device

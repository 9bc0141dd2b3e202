#pragma once
// The message bus broker: clients connect on a Unix stream socket (mode
// 0600, so only the socket's owner may talk), register objects, call each
// other's methods, subscribe to objects' notifications and exchange
// events. Runs as the minibusd program or, in tests, on a thread.
//
// One thread serves every client and never waits on one: what a client
// has not read yet is queued for it, up to a bound past which that client
// is dropped; what a client may hold (objects, signatures, calls, event
// patterns, a partial frame) is bounded too.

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

    // Binds and listens; false with a line on standard error when it
    // cannot. Only a socket left by a broker that is gone is replaced: a
    // running broker's socket or anything that is not a socket is refused.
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

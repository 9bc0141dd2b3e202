#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devtest {

// A short temporary device root (socket paths must fit in 108 bytes), set
// as DEVICE_ROOT for the life of the object and removed with its contents.
class DeviceRoot {
public:
    DeviceRoot();
    ~DeviceRoot();
    DeviceRoot(const DeviceRoot&) = delete;
    DeviceRoot& operator=(const DeviceRoot&) = delete;
    const std::string& path() const { return m_path; }
    // root + device path
    std::string operator/(const std::string& devicePath) const;
    // Writes a file under the root, making its folders.
    void write(const std::string& devicePath, const std::string& text) const;
    std::string read(const std::string& devicePath) const;

private:
    std::string m_path;
    std::string m_saved;
    bool m_hadSaved = false;
};

// A child process started with an argument vector (no shell), its output
// captured to files; stopped by its PID, SIGTERM first, SIGKILL at the
// deadline.
class Process {
public:
    Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    pid_t pid() const { return m_pid; }
    // Waits for the exit; -1 when the deadline passed (the child is killed).
    int wait(std::chrono::milliseconds deadline = std::chrono::seconds(10));
    void stop(std::chrono::milliseconds deadline = std::chrono::seconds(5));
    void kill9();
    std::string out() const;
    std::string err() const;

private:
    pid_t m_pid = -1;
    int m_status = -1;
    std::string m_outPath;
    std::string m_errPath;
};

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};
// Runs a program to its end within the deadline.
Result run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
           std::chrono::milliseconds deadline = std::chrono::seconds(20));

// Waits (real time, polling) until `ready` holds; false at the deadline.
bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds deadline = std::chrono::seconds(10));

// A fake device driver: a sequenced-packet socket at a path, one thread
// taking the request records. A Handler answers each at once with a reply
// body (device::makeNodeReply); a LaterHandler only receives the call and
// answers it when it likes, from any thread, with reply(): a read may stay
// open while writes are answered. The thread takes part in virtual time
// when a virtual clock is set before the driver is made.
class FakeNodeDriver {
public:
    struct Call {
        int connection = -1;
        uint32_t seq = 0;
        uint32_t op = 0;
        uint32_t arg = 0;
        std::vector<uint8_t> payload;
    };
    using Handler = std::function<std::vector<uint8_t>(uint32_t op, uint32_t arg, const std::vector<uint8_t>& payload)>;
    using LaterHandler = std::function<void(const Call& call)>;
    FakeNodeDriver(const std::string& socketPath, Handler handler);
    FakeNodeDriver(const std::string& socketPath, LaterHandler handler);
    ~FakeNodeDriver();
    FakeNodeDriver(const FakeNodeDriver&) = delete;
    FakeNodeDriver& operator=(const FakeNodeDriver&) = delete;
    // Answers a call with a reply body; false when its caller is gone.
    bool reply(const Call& call, const std::vector<uint8_t>& body);

private:
    void listen(const std::string& socketPath);
    void serve();
    int m_listen = -1;
    int m_stop[2] = {-1, -1};
    LaterHandler m_handler;
    std::mutex m_mutex;  // the open connections, against replies from other threads
    std::vector<int> m_connections;
    std::thread m_thread;
};

}  // namespace devtest

#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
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
// answering each request record with `handler`.
class FakeNodeDriver {
public:
    using Handler = std::function<std::vector<uint8_t>(uint32_t op, uint32_t arg, const std::vector<uint8_t>& payload)>;
    FakeNodeDriver(const std::string& socketPath, Handler handler);
    ~FakeNodeDriver();
    FakeNodeDriver(const FakeNodeDriver&) = delete;
    FakeNodeDriver& operator=(const FakeNodeDriver&) = delete;

private:
    void serve();
    int m_listen = -1;
    int m_stop[2] = {-1, -1};
    Handler m_handler;
    std::thread m_thread;
};

}  // namespace devtest

/*
 * Gives device tests a temporary root, child processes with captured output, a polling wait and a
 * socket that plays a device driver. A DeviceRoot publishes its path through the environment,
 * which a Process copies for its child at the start, so the root has to exist first. A
 * FakeNodeDriver serves requests on its own thread and shares its connection list with reply()
 * under one mutex.
 */
#include "device/support/device_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "device/platform/clock.h"
#include "device/platform/devnode.h"

extern char** environ;

namespace devtest {
namespace fs = std::filesystem;

namespace {
// Every device test binary refuses to run device code without a temporary
// root: a forgotten DeviceRoot aborts instead of touching the host's
// configuration, NVM folder or flash.
const bool g_rootRequired = [] { return setenv("DEVICE_ROOT_REQUIRED", "1", 0) == 0; }();
}  // namespace

DeviceRoot::DeviceRoot()
{
    // Memory-backed where the machine has it: the store syncs every commit,
    // and tests need the behaviour, not the disk.
    char shm[] = "/dev/shm/dvXXXXXX";
    // mkdtemp replaces the Xs in place, so the templates are writable arrays and not string
    // literals.
    char tmp[] = "/tmp/dvXXXXXX";
    if (const char* made = mkdtemp(shm))
        m_path = made;
    else if (const char* made2 = mkdtemp(tmp))
        m_path = made2;
    else
        throw std::runtime_error("cannot make a device root");
    // Remembering the earlier value lets roots nest, provided they are destroyed in reverse order.
    // The flag tells an unset variable from an empty one.
    if (const char* old = std::getenv("DEVICE_ROOT")) {
        m_saved = old;
        m_hadSaved = true;
    }
    setenv("DEVICE_ROOT", m_path.c_str(), 1);
}

DeviceRoot::~DeviceRoot()
{
    if (m_hadSaved)
        setenv("DEVICE_ROOT", m_saved.c_str(), 1);
    else
        unsetenv("DEVICE_ROOT");
    // The error_code form reports failure without throwing, which a destructor must not do.
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

std::string DeviceRoot::operator/(const std::string& devicePath) const
{
    // Joins as text, so "/a" and "a" both give root/a and "" gives the root itself. The / of
    // std::filesystem would let an absolute path replace the root.
    return m_path + (devicePath.empty() || devicePath[0] == '/' ? "" : "/") + devicePath;
}

void DeviceRoot::write(const std::string& devicePath, const std::string& text) const
{
    fs::path p = *this / devicePath;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string DeviceRoot::read(const std::string& devicePath) const
{
    std::ifstream in(*this / devicePath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

namespace {

// A file that cannot be opened reads as an empty string. On a child that is still running this
// returns what it has written so far.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env)
{
    // mkstemp creates the file and thereby reserves a unique name. The descriptor is not needed,
    // as the child opens the path itself, and the stderr path is derived from the same name.
    char tmpl[] = "/tmp/dvoutXXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    m_outPath = tmpl;
    m_errPath = m_outPath + ".err";
    std::vector<std::string> envStrings;
    // Inherited entries whose key is in env are left out, so the child sees one value per
    // overridden key. For "DEVICE_ROOT=/a" the key is "DEVICE_ROOT".
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string key = entry.substr(0, entry.find('='));
        if (!env.count(key))
            envStrings.push_back(entry);
    }
    for (auto& [k, v] : env)
        envStrings.push_back(k + "=" + v);
    // The pointers are taken once the string list is complete; a later push_back could move the
    // strings and leave them dangling.
    std::vector<char*> envp;
    for (auto& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_outPath.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // posix_spawn does not search PATH, so argv[0] must be a path to the program. If the start
    // fails, m_pid is -1 and wait() returns -1 at once.
    int rc = posix_spawn(&m_pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        m_pid = -1;
}

Process::~Process()
{
    stop();
    unlink(m_outPath.c_str());
    unlink(m_errPath.c_str());
}

// Polls without blocking so the deadline can be kept. The result is stored and m_pid cleared once
// the child is reaped, so later calls return the same status. Death by a signal gives 128 plus its
// number, for example 143 for SIGTERM. On a timeout this call returns -1, but a later one returns
// the 137 stored by kill9().
int Process::wait(std::chrono::milliseconds deadline)
{
    if (m_pid <= 0)
        return m_status;
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_pid = -1;
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return m_status;
        }
        if (std::chrono::steady_clock::now() >= end) {
            kill9();
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// wait() does the escalation: a child that outlasts the deadline after SIGTERM is killed there.
// Does nothing once the child has been reaped.
void Process::stop(std::chrono::milliseconds deadline)
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    wait(deadline);
}

void Process::kill9()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    // May block, since SIGKILL cannot be caught or ignored. Reaping and then clearing m_pid keeps
    // a later signal from reaching another process that got the same PID.
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    m_status = 128 + SIGKILL;
}

std::string Process::out() const
{
    return slurp(m_outPath);
}

std::string Process::err() const
{
    return slurp(m_errPath);
}

Result run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
           std::chrono::milliseconds deadline)
{
    Process p(argv, env);
    Result r;
    r.exitCode = p.wait(deadline);
    // Read while p is alive, because its destructor deletes both files. After a timeout they hold
    // whatever the child had written.
    r.out = p.out();
    r.err = p.err();
    return r;
}

bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds deadline)
{
    auto end = std::chrono::steady_clock::now() + deadline;
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // zero deadline. It may be called many times.
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

FakeNodeDriver::FakeNodeDriver(const std::string& socketPath, Handler handler)
{
    // Turns the answering kind of handler into the deferred kind, so serve() has one path. It must
    // be in place before listen(), which starts the thread that uses it.
    m_handler = [this, handler = std::move(handler)](const Call& call) {
        reply(call, handler(call.op, call.arg, call.payload));
    };
    listen(socketPath);
}

FakeNodeDriver::FakeNodeDriver(const std::string& socketPath, LaterHandler handler) : m_handler(std::move(handler))
{
    listen(socketPath);
}

// Starts the thread last, because serve() uses the socket and the pipe. A client may connect as
// soon as this returns, as the kernel queues connections until the thread accepts them.
void FakeNodeDriver::listen(const std::string& socketPath)
{
    fs::create_directories(fs::path(socketPath).parent_path());
    m_listen = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 4) != 0)
        throw std::runtime_error("fake driver cannot listen at " + socketPath);
    if (pipe2(m_stop, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    m_thread = device::startThread([this] { serve(); });
}

// The byte in the pipe wakes the thread from its poll. Joining comes before closing, so the thread
// does not poll descriptors that are already closed.
FakeNodeDriver::~FakeNodeDriver()
{
    (void)!write(m_stop[1], "x", 1);
    m_thread.join();
    close(m_listen);
    close(m_stop[0]);
    close(m_stop[1]);
}

bool FakeNodeDriver::reply(const Call& call, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> record = device::nodeReplyRecord(call.seq, body);
    // Held across both the lookup and the send, so serve() cannot close the connection in between.
    // MSG_NOSIGNAL turns a vanished peer into a failed send instead of a SIGPIPE.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (std::find(m_connections.begin(), m_connections.end(), call.connection) == m_connections.end())
        return false;
    return send(call.connection, record.data(), record.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(record.size());
}

void FakeNodeDriver::serve()
{
    device::DescriptorWait wait;
    for (;;) {
        // Rebuilt on every pass: slot 0 is the stop pipe, slot 1 the listener, and connections
        // start at 2. A client accepted in this pass is polled from the next one.
        std::vector<pollfd> fds{{m_stop[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (int c : m_connections)
                fds.push_back({c, POLLIN, 0});
        }
        if (wait.poll(fds.data(), fds.size()) <= 0)
            continue;
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN) {
            int c = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_connections.push_back(c);
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            std::vector<uint8_t> buf(12 + DEVNODE_MAX_PAYLOAD);
            // Sequenced packets keep their boundaries, so one recv takes one request record.
            ssize_t got = recv(fds[i].fd, buf.data(), buf.size(), 0);
            auto request = got > 0 ? device::parseNodeRequest(buf.data(), static_cast<size_t>(got)) : std::nullopt;
            // A closed peer, a receive error and an unparsable record all end the connection.
            // Closing and erasing under one lock keeps reply() from using a closed descriptor.
            if (!request) {
                std::lock_guard<std::mutex> lock(m_mutex);
                close(fds[i].fd);
                m_connections.erase(std::find(m_connections.begin(), m_connections.end(), fds[i].fd));
                continue;
            }
            // Called without m_mutex, because reply() takes it and a std::mutex cannot be locked
            // twice by one thread. A handler that blocks here holds up all connections.
            m_handler(Call{fds[i].fd, request->seq, request->op, request->arg, std::move(request->payload)});
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int c : m_connections)
        close(c);
    // With the list empty, a late reply() returns false.
    m_connections.clear();
}

}  // namespace devtest

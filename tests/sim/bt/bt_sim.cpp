/*
 * A fake Bluetooth test server on a loopback TCP address. The constructor claims an address and
 * starts one thread, which accepts a single client at a time, records what it receives and answers
 * from the rules a test has set, or else from built-in replies. Rules, commands and the client
 * descriptor are shared with the test thread under one mutex. A test normally sets its rules, lets
 * the client send, calls Settle and then reads the commands.
 */
#include "sim/bt/bt_sim.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "sim/rule_key.h"

namespace btsim {
namespace {

// The port is the same for all instances, so servers running in parallel must differ in their
// address.
constexpr uint16_t kPort = 6666;

int ListenTcp(const std::string& address)
{
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (sock < 0)
        return -1;
    const int on = 1;
    // Lets an address be bound again while closed connections of an earlier run still linger in
    // TIME_WAIT.
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kPort);
    inet_aton(address.c_str(), &addr.sin_addr);
    if (bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(sock, 4) != 0) {
        close(sock);
        return -1;
    }
    return sock;
}

bool Readable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    // Hang-up and error count as readable, so that the following recv runs and reports them.
    return poll(&p, 1, timeoutMs) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

}  // namespace

BtSim::BtSim()
{
    // Tests run in parallel processes: each takes the first free 127.0.0.N.
    const int start = static_cast<int>(getpid() % 250);
    for (int i = 0; i < 250 && m_listen < 0; ++i) {
        m_address = "127.0.0." + std::to_string(2 + (start + i) % 250);
        m_listen = ListenTcp(m_address);
    }
    if (m_listen < 0)
        throw std::runtime_error("no free loopback address for the fake Bluetooth test server");
    // Started last, when the listening socket is ready; a throw above leaves no thread to join.
    m_thread = std::thread([this] { Serve(); });
}

BtSim::~BtSim()
{
    m_stop = true;
    // The thread uses both sockets, so it must have ended before they are closed. Its waits for
    // input last 20 ms at most, which keeps the join short.
    m_thread.join();
    if (m_client >= 0)
        close(m_client);
    close(m_listen);
}

std::vector<std::string> BtSim::Commands() const
{
    std::lock_guard lock(m_mutex);
    return m_commands;
}

void BtSim::ClearCommands()
{
    std::lock_guard lock(m_mutex);
    m_commands.clear();
}

// Rules are appended and searched from the back, so a newer rule hides an older one that matches
// the same command. A positive count limits the uses; zero or less keeps the rule until
// ClearRules.
void BtSim::Reply(const std::string& key, const std::string& reply, int times)
{
    std::lock_guard lock(m_mutex);
    m_rules.push_back({key, false, reply, times});
}

// The command is still recorded, but the client gets no reply.
void BtSim::Silent(const std::string& key, int times)
{
    std::lock_guard lock(m_mutex);
    m_rules.push_back({key, true, {}, times});
}

void BtSim::ClearRules()
{
    std::lock_guard lock(m_mutex);
    m_rules.clear();
}

void BtSim::SetGeneration(char digit)
{
    std::lock_guard lock(m_mutex);
    m_generation = digit;
}

void BtSim::SetPowerIndexes(const std::string& maximum, const std::string& current)
{
    std::lock_guard lock(m_mutex);
    m_maxIndex = maximum;
    m_curIndex = current;
}

bool BtSim::Connected() const
{
    std::lock_guard lock(m_mutex);
    return m_client >= 0;
}

// Waits until no command is being handled, no bytes are unread and no connection is waiting to be
// accepted. After ten seconds it returns anyway, without telling the caller.
void BtSim::Settle() const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(m_mutex);
            int pending = 0;
            if (m_client >= 0)
                ioctl(m_client, FIONREAD, &pending);
            const bool unaccepted = Readable(m_listen, 0);
            if (!m_busy && pending == 0 && !unaccepted)
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool BtSim::Answer(const std::string& command, std::string& reply)
{
    std::lock_guard lock(m_mutex);
    m_commands.push_back(command);
    for (auto rule = m_rules.rbegin(); rule != m_rules.rend(); ++rule) {
        if (!sim::RuleKeyMatches(rule->key, command))
            continue;
        // Both values are copied before the rule may be erased below.
        const bool silent = rule->silent;
        reply = rule->reply;
        // With a count of 2 the first use leaves 1 and the second reaches 0 and erases the rule.
        // The base of the next reverse iterator is the forward iterator to this same element.
        if (rule->times > 0 && --rule->times == 0)
            m_rules.erase(std::next(rule).base());
        return !silent;
    }
    // The forms the page relies on: the generation as the last character of
    // the fourth field of "bt_mp_Report 9", the maximum and current power
    // index as the fourth and fifth fields of "bt_mp_Report 17".
    if (command == "bt_mp_Report 9")
        reply = command + ",0x00,0x01,hci" + m_generation + ",ok";
    else if (command == "bt_mp_Report 17")
        reply = command + ",0,0," + m_maxIndex + "," + m_curIndex + ",ok";
    else
        reply = command + ",ok";
    return true;
}

void BtSim::Serve()
{
    char buffer[4096];
    while (!m_stop) {
        int client = -1;
        {
            // Copied under the lock so that the waits below run without holding it.
            std::lock_guard lock(m_mutex);
            client = m_client;
        }
        if (client < 0) {
            if (!Readable(m_listen, 20))
                continue;
            const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            std::lock_guard lock(m_mutex);
            // A failed accept stores -1, which simply sends the loop back to waiting for a client.
            m_client = fd;
            continue;
        }
        if (!Readable(client, 20))
            continue;
        {
            std::lock_guard lock(m_mutex);
            // Set before recv empties the socket; otherwise Settle could see no unread bytes and
            // return before the command is recorded.
            m_busy = true;
        }
        const ssize_t got = recv(client, buffer, sizeof buffer, 0);
        // Zero means the client closed the connection, a negative value an error; both make room
        // for the next client.
        if (got <= 0) {
            std::lock_guard lock(m_mutex);
            close(m_client);
            m_client = -1;
            m_busy = false;
            continue;
        }
        std::string reply;
        // Whatever one recv returns is taken as one command. MSG_NOSIGNAL keeps a client that has
        // already gone from ending the process with SIGPIPE.
        if (Answer(std::string(buffer, static_cast<size_t>(got)), reply))
            send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        // Cleared after the send, so a settled server has also finished its reply.
        std::lock_guard lock(m_mutex);
        m_busy = false;
    }
}

}  // namespace btsim

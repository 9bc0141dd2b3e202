/*
 * Serves the device model over UDP from one background thread. The constructor binds the sockets
 * and starts Serve, which passes each datagram to Handle; Handle records it, walks the rules from
 * newest to oldest and falls back on Answer. The calls that touch commands, rules or held replies
 * take the same m_mutex as Handle, so a test's change falls between two datagrams and not in the
 * middle of one. The destructor ends the thread before it closes the sockets.
 */
#include "sim/dut/dut_sim.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "sim/rule_key.h"

namespace dutsim {
namespace {

int BindUdp(const std::string& address, uint16_t port)
{
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (sock < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_aton(address.c_str(), &addr.sin_addr);
    if (bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        close(sock);
        return -1;
    }
    return sock;
}

}  // namespace

DutSim::DutSim()
{
    // Tests run in parallel processes: each takes the first free 127.0.0.N.
    const int start = static_cast<int>(getpid() % 250);
    for (int i = 0; i < 250 && m_sock < 0; ++i) {
        const int n = 2 + (start + i) % 250;
        m_address = "127.0.0." + std::to_string(n);
        m_sock = BindUdp(m_address, 9034);
        // Port 0 lets the system choose a port; the neighbouring address makes a stray datagram
        // differ from the device by its source.
        if (m_sock >= 0)
            m_straySock = BindUdp("127.0.0." + std::to_string(n == 251 ? 2 : n + 1), 0);
    }
    if (m_sock < 0 || m_straySock < 0)
        throw std::runtime_error("no free loopback address for the simulated device");
    // Started last, because Serve reads m_sock without a lock.
    m_thread = std::thread([this] { Serve(); });
}

DutSim::~DutSim()
{
    m_stop = true;
    // Joined before the sockets close, so the thread cannot use a closed descriptor; an idle loop
    // sees m_stop after one 10 ms poll at the latest.
    m_thread.join();
    close(m_sock);
    close(m_straySock);
}

std::vector<std::string> DutSim::Commands() const
{
    std::lock_guard lock(m_mutex);
    return m_commands;
}

void DutSim::ClearCommands()
{
    std::lock_guard lock(m_mutex);
    m_commands.clear();
}

bool DutSim::WaitForCommands(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_arrived.wait_for(lock, timeout, [&] { return m_commands.size() >= count; });
}

void DutSim::Add(const std::string& key, Kind kind, const std::string& text, int times)
{
    std::lock_guard lock(m_mutex);
    m_rules.push_back({key, kind, text, times});
}

void DutSim::Reply(const std::string& key, const std::string& reply, int times)
{
    Add(key, Kind::Text, reply, times);
}
void DutSim::Echo(const std::string& key, int times)
{
    Add(key, Kind::Echo, {}, times);
}
void DutSim::Silent(const std::string& key, int times)
{
    Add(key, Kind::Silent, {}, times);
}
void DutSim::Hold(const std::string& key, int times)
{
    Add(key, Kind::Hold, {}, times);
}
void DutSim::Stray(const std::string& key, const std::string& text, int times)
{
    Add(key, Kind::Stray, text, times);
}

void DutSim::ClearRules()
{
    std::lock_guard lock(m_mutex);
    m_rules.clear();
}

void DutSim::ReleaseHeld()
{
    std::lock_guard lock(m_mutex);
    for (const auto& h : m_held)
        SendTo(m_sock, h.reply, h.to);
    m_held.clear();
}

void DutSim::SendTo(int sock, const std::string& text, const sockaddr_in& to) const
{
    sendto(sock, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void DutSim::Serve()
{
    std::string buffer(65536, '\0');
    while (!m_stop) {
        pollfd pfd{m_sock, POLLIN, 0};
        if (poll(&pfd, 1, 10) <= 0)
            continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t got =
            recvfrom(m_sock, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (got < 0)
            continue;
        Handle(std::string(buffer.data(), static_cast<size_t>(got)), from);
    }
}

void DutSim::Handle(const std::string& line, const sockaddr_in& from)
{
    std::lock_guard lock(m_mutex);
    // Recorded before any reply goes out, so a test that has its reply also finds the command in
    // the list.
    m_commands.push_back(line);
    m_arrived.notify_all();
    // Newest rule first; a stray rule sends its datagram and lets the next
    // matching rule (or the model) answer.
    for (size_t i = m_rules.size(); i-- > 0;) {
        if (!sim::RuleKeyMatches(m_rules[i].key, line))
            continue;
        // A copy, as the erase below may remove the original.
        const Rule rule = m_rules[i];
        // A count of 2 drops the rule on its second match; -1 and 0 do not count down. Erasing at
        // i does not disturb the walk, which goes on to lower indexes.
        if (m_rules[i].times > 0 && --m_rules[i].times == 0)
            m_rules.erase(m_rules.begin() + static_cast<std::ptrdiff_t>(i));
        switch (rule.kind) {
        case Kind::Text:
            SendTo(m_sock, rule.text, from);
            return;
        case Kind::Echo:
            SendTo(m_sock, line + " ok", from);
            return;
        case Kind::Silent:
            return;
        case Kind::Hold:
            // The answer is worked out now, with the model as it stands, and sent to this sender
            // later by ReleaseHeld.
            if (const auto reply = Answer(m_model, line))
                m_held.push_back({*reply, from});
            return;
        case Kind::Stray:
            SendTo(m_straySock, rule.text, from);
            continue;
        }
    }
    if (const auto reply = Answer(m_model, line))
        SendTo(m_sock, *reply, from);
}

}  // namespace dutsim

/*
 * Turns the text of a client's command into a reply, keeping track of which clients share which
 * service. Commands it does not know go to the radio unchanged. A service is activated at the
 * radio for its first member and deactivated for its last; members in between change only the
 * table and the driver's records. Members are known by address, not by slot. The client table has
 * a mutex because another thread walks it, and that mutex is not held during radio or driver
 * calls. The services and the echo switch have no lock, so handle must stay on one thread.
 */
#include "device/castlink/embms_service.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace castlink {
namespace {

const char kOk[] = "OK\r\n";
const char kError[] = "ERROR\r\n";

bool contains(const std::string& text, const char* what)
{
    return text.find(what) != std::string::npos;
}

// With ACTIVATE, id 0x12F and network 00101 the last argument becomes "00012f00101": the id is
// padded to six lower-case digits, whatever case the client used. The longest head, for
// DEACTIVATE, has 31 characters with a six-digit id and fits the buffer.
std::string serviceCommand(const char* verb, uint32_t id, const std::string& network)
{
    char head[64];
    snprintf(head, sizeof head, "AT%%MBMSCMD=\"%s\",\"%06x", verb, id);
    return head + network + "\"\r";
}

}  // namespace

// Starting at the comma skips the quoted verb before it. From AT%MBMSCMD="ACTIVATE","00012F00101"
// the argument has 11 characters, giving id 0x12F and network 00101; with 12 characters the
// network has six. The outputs are left alone when the result is false.
bool parseServiceArgument(const std::string& command, uint32_t& id, std::string& network)
{
    size_t comma = command.find(',');
    if (comma == std::string::npos)
        return false;
    size_t open = command.find('"', comma);
    if (open == std::string::npos)
        return false;
    size_t close = command.find('"', open + 1);
    if (close == std::string::npos)
        return false;
    std::string arg = command.substr(open + 1, close - open - 1);
    if (arg.size() != 11 && arg.size() != 12)
        return false;
    id = static_cast<uint32_t>(strtoul(arg.substr(0, 6).c_str(), nullptr, 16));
    network = arg.substr(6);
    return true;
}

EmbmsService::EmbmsService(Seams seams)
    : m_seams(std::move(seams))
{
}

// Takes the lowest free slot, with the preference off. The descriptor stays the caller's to close,
// also when the result is -1.
int EmbmsService::addClient(int fd, uint32_t addr)
{
    std::lock_guard<std::mutex> lock(m_clientsMutex);
    for (int i = 0; i < kMaxClients; ++i) {
        if (m_clients[i].fd < 0) {
            m_clients[i] = Client{fd, false, addr};
            return i;
        }
    }
    return -1;
}

void EmbmsService::removeClient(int slot)
{
    uint32_t addr = 0;
    {
        std::lock_guard<std::mutex> lock(m_clientsMutex);
        if (slot < 0 || slot >= kMaxClients || m_clients[slot].fd < 0)
            return;
        // The address is saved before the slot is cleared, because the drop request needs it after
        // the lock is released. A slot that is already free sends no request.
        addr = m_clients[slot].addr;
        m_clients[slot] = Client{};
    }
    drop(addr);
}

std::vector<int> EmbmsService::clientFds() const
{
    std::vector<int> fds;
    forEachClient([&](int fd) { fds.push_back(fd); });
    return fds;
}

// The mutex is not recursive, so fn must not call a method of this class that locks the client
// table; it would wait for itself.
void EmbmsService::forEachClient(const std::function<void(int fd)>& fn) const
{
    std::lock_guard<std::mutex> lock(m_clientsMutex);
    for (const auto& c : m_clients) {
        if (c.fd >= 0)
            fn(c.fd);
    }
}

int EmbmsService::clientFd(int slot) const
{
    std::lock_guard<std::mutex> lock(m_clientsMutex);
    return slot >= 0 && slot < kMaxClients ? m_clients[slot].fd : -1;
}

std::string EmbmsService::handle(int slot, const std::string& received)
{
    std::string command = received.substr(0, kMaxCommand);
    uint32_t addr = 0;
    {
        std::lock_guard<std::mutex> lock(m_clientsMutex);
        if (slot < 0 || slot >= kMaxClients || m_clients[slot].fd < 0)
            return {};
        addr = m_clients[slot].addr;
    }
    // The reply grows with what it holds: an echoed command of any length fits.
    std::string reply = m_echo ? command + "\n" : std::string();
    if (contains(command, "ATE0")) {
        m_echo = false;
        reply += kOk;
    } else if (contains(command, "ATE1")) {
        m_echo = true;
        reply += kOk;
    } else if (contains(command, "AT%MBMSCMD=\"MBMS_PREFERENCE\"")) {
        reply += preference(slot, command);
    } else if (contains(command, "AT%MBMSCMD=\"ACTIVATE\"")) {
        // The quotes in the patterns keep the verbs apart: "ACTIVATE" with its opening quote does
        // not match inside "DEACTIVATE", nor does "DEACTIVATE" with its closing quote match
        // "DEACTIVATE_ALL".
        reply += activate(addr, command);
    } else if (contains(command, "AT%MBMSCMD=\"DEACTIVATE_ALL\"")) {
        reply += deactivateAll(addr);
    } else if (contains(command, "AT%MBMSCMD=\"DEACTIVATE\"")) {
        reply += deactivate(addr, command);
    } else if (contains(command, "AT%MBMSCMD=\"DEVICE INFO\"")) {
        reply += deviceInfo();
    } else {
        reply += m_seams.radio(command);
    }
    return reply;
}

// Switching on always asks the radio, and its answer sets or clears the client's flag; an answer
// with neither OK nor ERROR leaves it as it was. Switching off reaches the radio only when a
// single flag is left. With two clients on, the first to switch off gets a local OK and the radio
// stays on; the second one's command is sent.
std::string EmbmsService::preference(int slot, const std::string& command)
{
    if (contains(command, "AT%MBMSCMD=\"MBMS_PREFERENCE\",1")) {
        std::string answer = m_seams.radio(command);
        std::lock_guard<std::mutex> lock(m_clientsMutex);
        if (contains(answer, "OK"))
            m_clients[slot].preference = true;
        else if (contains(answer, "ERROR"))
            m_clients[slot].preference = false;
        return answer;
    }
    if (!contains(command, "AT%MBMSCMD=\"MBMS_PREFERENCE\",0"))
        return kError;
    int on = 0;
    bool mine = false;
    uint32_t addr = 0;
    {
        std::lock_guard<std::mutex> lock(m_clientsMutex);
        for (const auto& c : m_clients)
            on += c.fd >= 0 && c.preference;
        mine = m_clients[slot].preference;
        addr = m_clients[slot].addr;
    }
    if (on == 0)
        return kError;
    if (on == 1) {
        std::string answer = m_seams.radio(command);
        if (contains(answer, "OK")) {
            drop(addr);
            std::lock_guard<std::mutex> lock(m_clientsMutex);
            m_clients[slot].preference = false;
        }
        return answer;
    }
    if (!mine)
        return kError;
    {
        std::lock_guard<std::mutex> lock(m_clientsMutex);
        m_clients[slot].preference = false;
    }
    drop(addr);
    return kOk;
}

// Joining a service that is already active needs no radio command. Otherwise the first free entry
// is used, and it is filled only if the radio answers OK, so a refused service leaves no trace in
// the table. With all entries taken by other services the reply is ERROR.
std::string EmbmsService::activate(uint32_t addr, const std::string& command)
{
    uint32_t id = 0;
    std::string network;
    if (!parseServiceArgument(command, id, network))
        return kError;
    add(id, addr);
    for (auto& s : m_services) {
        if (s.count > 0 && s.id == id) {
            // A count of 5 leaves one free address entry, which this client takes; at 6 the array
            // is full and the next one is refused.
            if (s.count > 5)
                return kError;
            for (auto& a : s.addrs) {
                if (a == 0) {
                    a = addr;
                    break;
                }
            }
            ++s.count;
            add(id, addr);
            return kOk;
        }
    }
    for (auto& s : m_services) {
        if (s.count == 0) {
            std::string answer = m_seams.radio(serviceCommand("ACTIVATE", id, network));
            if (contains(answer, "OK")) {
                add(id, addr);
                s = Service{};
                s.id = id;
                s.count = 1;
                s.addrs[0] = addr;
                s.network = network;
            }
            return answer;
        }
    }
    return kError;
}

std::string EmbmsService::deactivate(uint32_t addr, const std::string& command)
{
    uint32_t id = 0;
    std::string network;
    if (!parseServiceArgument(command, id, network))
        return kError;
    remove(id, addr);
    for (auto& s : m_services) {
        if (s.count == 0 || s.id != id)
            continue;
        // While others remain, leaving only zeroes the client's own entry, which activate can then
        // fill again. The radio is not asked.
        if (s.count > 1) {
            for (auto& a : s.addrs) {
                if (a == addr) {
                    a = 0;
                    --s.count;
                    remove(id, addr);
                    return kOk;
                }
            }
            return kError;
        }
        // The last member ends the service; another client may not end it.
        if (std::find(s.addrs.begin(), s.addrs.end(), addr) == s.addrs.end())
            return kError;
        std::string answer = m_seams.radio(serviceCommand("DEACTIVATE", id, network));
        // Without an OK the entry stays, so the client can try again.
        if (contains(answer, "OK")) {
            remove(id, addr);
            s = Service{};
        }
        return answer;
    }
    return kError;
}

// Goes through every service the client belongs to and does not stop at a refusal: a refused
// service stays in the table, the others are still left, and the reply is ERROR at the end. A
// client with no service gets OK.
std::string EmbmsService::deactivateAll(uint32_t addr)
{
    bool failed = false;
    for (auto& s : m_services) {
        if (s.count == 0)
            continue;
        auto held = std::find(s.addrs.begin(), s.addrs.end(), addr);
        if (held == s.addrs.end())
            continue;
        if (s.count == 1) {
            // The network code stored at activation goes with it.
            std::string answer = m_seams.radio(serviceCommand("DEACTIVATE", s.id, s.network));
            if (contains(answer, "ERROR")) {
                failed = true;
                continue;
            }
            remove(s.id, addr);
            s = Service{};
        } else {
            remove(s.id, addr);
            *held = 0;
            --s.count;
        }
    }
    return failed ? kError : kOk;
}

std::string EmbmsService::deviceInfo()
{
    uint8_t mac[6] = {};
    if (!m_seams.mac || !m_seams.mac(mac))
        return "ERROR\r";
    char text[40];
    // Each byte gives two digits, so the text has 22 characters and fits. It ends in a bare
    // carriage return, as does the error above.
    snprintf(text, sizeof text, "%%MBMSCMD:%02X%02X%02X%02X%02X%02X\r", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

void EmbmsService::add(uint32_t id, uint32_t addr)
{
    // The padding is set to zero explicitly, so the driver gets defined bytes in all twelve.
    AddClientRecord r{id, addr, 0, {0, 0, 0}};
    m_seams.driver(kAddClient, &r, sizeof r);
}

void EmbmsService::remove(uint32_t id, uint32_t addr)
{
    ClientRecord r{id, addr};
    m_seams.driver(kRemoveClient, &r, sizeof r);
}

void EmbmsService::drop(uint32_t addr)
{
    ClientRecord r{0, addr};
    m_seams.driver(kDropClient, &r, sizeof r);
}

}  // namespace castlink

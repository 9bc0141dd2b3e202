/*
 * Acts as the master's end of a pair of datagram sockets. A thread in receive() queues each
 * datagram under the mutex, and next() takes them out for the test; drain() and nextReport() are
 * loops over next(), so what they pass over is gone from the queue. Commands go the other way,
 * from the master's socket or from a short-lived one with another name. DiagReportReader then
 * walks through a report's data field by field.
 */
#include "device/support/fake_diag_master.h"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <stdexcept>

#include "device/platform/devroot.h"

namespace devtest {

namespace {

// Reads little-endian and takes missing bytes as zero: 34 12 with width 2 gives 0x1234, and 34
// alone gives 0x34. The header getters can therefore be called on a datagram of any size.
uint32_t wordAt(const std::vector<uint8_t>& bytes, size_t offset, size_t width)
{
    uint32_t value = 0;
    for (size_t i = 0; i < width && offset + i < bytes.size(); ++i)
        value |= uint32_t{bytes[offset + i]} << (8 * i);
    return value;
}

sockaddr_un addressOf(const std::string& devicePath)
{
    std::string path = devroot_path(devicePath);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // Equal size is refused too, since the copy below includes the terminating zero.
    if (path.size() >= sizeof addr.sun_path)
        throw std::runtime_error("socket path too long: " + path);
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

bool sendFrom(int sock, const std::vector<uint8_t>& datagram, const std::string& clientTag)
{
    sockaddr_un to = addressOf("/tmp/client_" + clientTag);
    // With no socket bound at the client's path sendto() returns -1, which differs from the size,
    // so the caller gets false.
    return sendto(sock, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(datagram.size());
}

}  // namespace

uint16_t DiagMessage::length() const { return static_cast<uint16_t>(wordAt(bytes, 0, 2)); }
uint16_t DiagMessage::kind() const { return static_cast<uint16_t>(wordAt(bytes, 4, 2)); }
uint16_t DiagMessage::moduleId() const { return static_cast<uint16_t>(wordAt(bytes, 8, 2)); }
uint16_t DiagMessage::reportId() const { return static_cast<uint16_t>(wordAt(bytes, 10, 2)); }
uint32_t DiagMessage::timeStamp() const { return wordAt(bytes, 12, 4); }
std::vector<uint8_t> DiagMessage::data() const
{
    return bytes.size() > 16 ? std::vector<uint8_t>(bytes.begin() + 16, bytes.end()) : std::vector<uint8_t>();
}

FakeDiagMaster::FakeDiagMaster()
{
    std::string folder = devroot_path("/tmp");
    // The result is ignored because the folder may already exist; if it is really missing, bind()
    // fails below.
    mkdir(folder.c_str(), 0755);
    sockaddr_un addr = addressOf("/tmp/master_cmi_socket");
    // bind() fails on an existing path, so a socket file left by an earlier run has to go first.
    unlink(addr.sun_path);
    m_sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_sock < 0 || bind(m_sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot bind the diagnostics master's socket");
    if (pipe2(m_stop, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    // Started last, since receive() polls both the socket and the stop pipe at once.
    m_thread = std::thread([this] { receive(); });
}

FakeDiagMaster::~FakeDiagMaster()
{
    (void)!write(m_stop[1], "x", 1);
    // The byte written above ends the thread's poll(). The descriptors are closed only after the
    // join, because receive() uses them until it returns.
    m_thread.join();
    close(m_stop[0]);
    close(m_stop[1]);
    close(m_sock);
}

void FakeDiagMaster::receive()
{
    std::vector<uint8_t> buffer(65536);
    for (;;) {
        pollfd fds[2] = {{m_sock, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            continue;
        // Checked before the socket, so datagrams still waiting when the object is destroyed are
        // not collected.
        if (fds[1].revents)
            return;
        // Without MSG_DONTWAIT a wakeup with no datagram behind it would block here, where the
        // stop pipe is not seen. An empty datagram gives 0 and is queued as an empty message.
        ssize_t n = recv(m_sock, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0)
            continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back(DiagMessage{std::vector<uint8_t>(buffer.begin(), buffer.begin() + n)});
        m_cv.notify_all();
    }
}

// On a timeout `message` keeps its old content.
bool FakeDiagMaster::next(DiagMessage& message, std::chrono::milliseconds deadline)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_cv.wait_for(lock, deadline, [this] { return !m_messages.empty(); }))
        return false;
    message = std::move(m_messages.front());
    m_messages.pop_front();
    return true;
}

std::vector<DiagMessage> FakeDiagMaster::drain(std::chrono::milliseconds quiet)
{
    std::vector<DiagMessage> all;
    DiagMessage message;
    // The quiet time starts anew with each message: at 300 ms, a client that sends every 200 ms
    // keeps this loop running.
    while (next(message, quiet))
        all.push_back(std::move(message));
    return all;
}

bool FakeDiagMaster::nextReport(uint16_t reportId, DiagMessage& message, std::chrono::milliseconds deadline)
{
    // One end time covers the whole search, so skipped messages do not prolong it.
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (!next(message, left))
            return false;
        // The size check matters for id 0: a datagram too short to hold an id reads as 0 and would
        // match.
        if (message.reportId() == reportId && message.bytes.size() >= 16)
            return true;
    }
    return false;
}

std::vector<uint8_t> FakeDiagMaster::command(uint32_t id, const std::vector<uint8_t>& data)
{
    // Bytes not set below stay zero. Four bytes of data make a length of 20, stored as 14 00, and
    // the id 0x0102 is stored as 02 01 00 00 from byte 8.
    std::vector<uint8_t> message(16 + data.size());
    size_t length = message.size();
    message[0] = static_cast<uint8_t>(length);
    message[1] = static_cast<uint8_t>(length >> 8);
    message[4] = 0x80 | 1;
    for (int i = 0; i < 4; ++i)
        message[8 + i] = static_cast<uint8_t>(id >> (8 * i));
    std::copy(data.begin(), data.end(), message.begin() + 16);
    return message;
}

bool FakeDiagMaster::send(const std::vector<uint8_t>& datagram, const std::string& clientTag)
{
    return sendFrom(m_sock, datagram, clientTag);
}

bool FakeDiagMaster::sendFromStranger(const std::vector<uint8_t>& datagram, const std::string& clientTag)
{
    return sendFromSocketNamed(datagram, StrangerName::Path, devroot_path("/tmp/stranger"), clientTag);
}

bool FakeDiagMaster::sendFromSocketNamed(const std::vector<uint8_t>& datagram, StrangerName form,
                                         const std::string& name, const std::string& clientTag)
{
    sockaddr_un self = {};
    self.sun_family = AF_UNIX;
    // An abstract name starts with a zero byte. The zeroed structure supplies it, and the name is
    // copied in behind it.
    const size_t offset = form == StrangerName::Abstract ? 1 : 0;
    if (offset + name.size() >= sizeof self.sun_path)
        throw std::runtime_error("socket name too long: " + name);
    memcpy(self.sun_path + offset, name.data(), name.size());
    // The length is part of an abstract name, so no terminator is counted there, as it would
    // become one more byte of the name. A path includes its terminator.
    const auto selfLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size() +
                                                   (form == StrangerName::Path ? 1 : 0));
    int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (form == StrangerName::Path)
        unlink(self.sun_path);
    // An unnamed socket skips bind(), so the receiver gets no sender address. A failure at any
    // step ends the chain and gives false.
    bool sent = sock >= 0 &&
                (form == StrangerName::Unnamed || bind(sock, reinterpret_cast<sockaddr*>(&self), selfLength) == 0) &&
                sendFrom(sock, datagram, clientTag);
    if (sock >= 0)
        close(sock);
    // Closing a socket does not remove its file.
    if (form == StrangerName::Path)
        unlink(self.sun_path);
    return sent;
}

uint32_t DiagReportReader::word(size_t width)
{
    uint32_t value = wordAt(m_data, m_pos, width);
    // The position stops at the end of the data: u32() with two bytes left returns those two as
    // the low half, and left() is then 0.
    m_pos = std::min(m_data.size(), m_pos + width);
    return value;
}

uint32_t DiagReportReader::u8() { return word(1); }
uint32_t DiagReportReader::u16() { return word(2); }
uint32_t DiagReportReader::u32() { return word(4); }

std::string DiagReportReader::text()
{
    std::string s;
    while (m_pos < m_data.size() && m_data[m_pos] != 0)
        s.push_back(static_cast<char>(m_data[m_pos++]));
    // Steps over the terminating zero so that the next read starts at the following field. Text
    // without a terminator runs to the end of the data.
    if (m_pos < m_data.size())
        ++m_pos;
    return s;
}

}  // namespace devtest

// The Bluetooth page's TCP connection to the device's test server. Every
// wait (connecting, a reply becoming readable) polls the socket and pauses
// on the pages' clock, so a test runs a 15-second wait at once.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class QTcpSocket;

namespace bt {

class Link {
public:
    Link();
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Connects to a dotted IPv4 address; false when the address is none or
    // the connection is refused or not made within the time.
    bool Connect(const std::string& address, unsigned short port, int timeoutMs);
    bool IsOpen() const;
    void Close();

    // The whole text in one write, without terminator or line end.
    bool Send(const std::string& text);

    enum class Wait { Ready, TimedOut, Failed };
    // Until something can be read, the connection fails, or the time is up.
    Wait WaitReadable(int timeoutMs);
    // What has arrived, at most `maxBytes` bytes (the rest stays for the
    // next receive); "" when nothing has.
    std::string Receive(size_t maxBytes);

private:
    std::unique_ptr<QTcpSocket> m_socket;
};

}  // namespace bt

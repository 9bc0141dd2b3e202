/*
 * Drives one QTcpSocket synchronously. Connect creates the socket, Close drops it, and a null
 * pointer means there is nothing to use. The waits let Qt work briefly, check the state and the
 * elapsed time, then pause on uiclock, whose hooks therefore govern their limits.
 */
#include "wifitest/airbench/calibration/bluetooth_link.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <cstdint>

#include "wifitest/airbench/base/ui_clock.h"

namespace bt {

namespace {

// The poll step of every wait.
constexpr int kPollMs = 10;

}  // namespace

Link::Link() = default;

Link::~Link()
{
    Close();
}

bool Link::Connect(const std::string& address, unsigned short port, int timeoutMs)
{
    // An earlier connection is dropped first, even if the new address then proves invalid.
    Close();
    QHostAddress host;
    if (!host.setAddress(QString::fromStdString(address)) || host.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    m_socket = std::make_unique<QTcpSocket>();
    m_socket->connectToHost(host, port);
    const int64_t start = uiclock::Now();
    for (;;) {
        // Qt's wait makes no progress with no time at all; a poll step of
        // its own returns as soon as the connection is made or refused.
        m_socket->waitForConnected(kPollMs);
        if (m_socket->state() == QAbstractSocket::ConnectedState)
            return true;
        // A refusal shows as UnconnectedState and ends the wait early.
        if (m_socket->state() == QAbstractSocket::UnconnectedState || uiclock::Now() - start >= timeoutMs)
            break;
        uiclock::Sleep(kPollMs);
    }
    Close();
    return false;
}

bool Link::IsOpen() const
{
    return m_socket != nullptr && m_socket->state() == QAbstractSocket::ConnectedState;
}

void Link::Close()
{
    if (m_socket == nullptr)
        return;
    // abort closes at once and discards unsent data.
    m_socket->abort();
    m_socket.reset();
}

bool Link::Send(const std::string& text)
{
    if (!IsOpen())
        return false;
    const qint64 written = m_socket->write(text.data(), static_cast<qint64>(text.size()));
    m_socket->flush();
    // Success means that Qt accepted every byte, not that the server has received it.
    return written == static_cast<qint64>(text.size());
}

Link::Wait Link::WaitReadable(int timeoutMs)
{
    if (m_socket == nullptr)
        return Wait::Failed;
    const int64_t start = uiclock::Now();
    for (;;) {
        // Data is checked before the state, so a reply that arrived just before the server closed
        // is still read.
        if (m_socket->bytesAvailable() > 0 || m_socket->waitForReadyRead(0))
            return Wait::Ready;
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return Wait::Failed;
        if (uiclock::Now() - start >= timeoutMs)
            return Wait::TimedOut;
        uiclock::Sleep(kPollMs);
    }
}

std::string Link::Receive(size_t maxBytes)
{
    if (m_socket == nullptr)
        return {};
    const QByteArray bytes = m_socket->read(static_cast<qint64>(maxBytes));
    return bytes.toStdString();
}

}  // namespace bt

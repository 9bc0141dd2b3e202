#include "burnhold/widgets/single_instance.h"

#include "burnhold/core/blf_path.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

namespace {

QString RuntimeFolder(const QString& folder)
{
    if (!folder.isEmpty())
        return folder;
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

// Only the user's own processes may hand a file over.
bool PeerIsThisUser(const QLocalSocket& socket)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    const int fd = static_cast<int>(socket.socketDescriptor());
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == getuid();
}

}  // namespace

SingleInstance::SingleInstance(const QString& folder, QObject* parent)
    : QObject(parent), m_folder(RuntimeFolder(folder)), m_lock(RuntimeFolder(folder) + QStringLiteral("/burnhold.lock"))
{
    // A lock is stale only when its owner is gone, never by age.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    if (m_server != nullptr)
        m_server->close();
}

bool SingleInstance::TryBecomeFirst()
{
    return m_lock.tryLock(0);
}

bool SingleInstance::Listen()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock: a socket left by a crashed run is ours to remove.
    QLocalServer::removeServer(ServerPath());
    if (!m_server->listen(ServerPath()))
        return false;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::OnConnection);
    return true;
}

void SingleInstance::OnConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!PeerIsThisUser(*socket)) {
            socket->abort();
            continue;
        }
        // A sender that never finishes is dropped.
        QTimer::singleShot(kHandOverTimeoutMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadable(socket); });
        if (socket->bytesAvailable() > 0)
            OnReadable(socket);
    }
}

void SingleInstance::OnReadable(QLocalSocket* socket)
{
    if (socket->property("handled").toBool())
        return;
    const qint64 limit = static_cast<qint64>(blfpath::kMaxHandOverPath) + 1;
    QByteArray received = socket->property("received").toByteArray();
    received += socket->read(limit + 1 - received.size());
    const qsizetype end = received.indexOf('\n');
    if (end < 0) {
        if (received.size() > limit)
            socket->abort();
        else
            socket->setProperty("received", received);
        return;
    }
    socket->setProperty("handled", true);
    emit HandOver(received.left(end));
    socket->write("1", 1);
    socket->flush();
    socket->disconnectFromServer();
}

bool SingleInstance::SendToFirst(const QByteArray& path, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // The first may hold the lock a moment before it listens.
    for (;;) {
        socket.connectToServer(ServerPath());
        if (socket.waitForConnected(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0))))
            break;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(100);
    }
    socket.write(path + '\n');
    if (!socket.waitForBytesWritten(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0))))
        return false;
    while (socket.bytesAvailable() == 0) {
        if (deadline.hasExpired() ||
            !socket.waitForReadyRead(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0))))
            return false;
    }
    return socket.read(1) == "1";
}

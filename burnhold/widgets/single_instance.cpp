#include "burnhold/widgets/single_instance.h"

#include "burnhold/core/blf_path.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// A folder only `owner` can reach: a folder itself (not a link), owned by
// the user, with no access for anyone else.
bool IsPrivateFolder(const QString& folder, uid_t owner)
{
    struct stat info {};
    const QByteArray path = QFile::encodeName(folder);
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == owner &&
           (info.st_mode & 077) == 0;
}

// The folder of the lock and the socket; empty when no private one can be
// had. Never the shared temp folder: another user could hold the lock and
// listen there first, and receive every BLF path this user opens.
QString PrivateFolder(const QString& given, uid_t owner, QString& tried)
{
    tried = given;
    if (!given.isEmpty())
        return IsPrivateFolder(given, owner) ? given : QString();
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && IsPrivateFolder(runtime, owner))
        return runtime;
    // A folder of the user's own in the temp folder, made owner-only; one
    // someone else made first, or opened to others, is not used.
    tried = QDir::tempPath() + QStringLiteral("/burnhold-%1").arg(owner);
    if (::mkdir(QFile::encodeName(tried).constData(), 0700) != 0 && errno != EEXIST)
        return {};
    return IsPrivateFolder(tried, owner) ? tried : QString();
}

// Only the user's own processes may hand a file over, or be handed one.
bool PeerIs(const QLocalSocket& socket, uid_t owner)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    const int fd = static_cast<int>(socket.socketDescriptor());
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == owner;
}

}  // namespace

SingleInstance::SingleInstance(const QString& folder, QObject* parent) : QObject(parent), m_owner(::getuid())
{
    QString tried;
    m_folder = PrivateFolder(folder, m_owner, tried);
    if (m_folder.isEmpty()) {
        std::fprintf(stderr,
                     "Burnhold: %s is not a folder of this user's own; this start does not hand files over to a "
                     "running Burnhold\n",
                     QFile::encodeName(tried).constData());
        return;
    }
    m_lock = std::make_unique<QLockFile>(LockPath());
    // A lock is stale only when its owner is gone, never by age.
    m_lock->setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    if (m_server != nullptr)
        m_server->close();
}

bool SingleInstance::TryBecomeFirst()
{
    return !m_lock || m_lock->tryLock(0);
}

bool SingleInstance::Listen()
{
    if (!Available())
        return true;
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
        if (!PeerIs(*socket, m_owner)) {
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
    if (!Available())
        return false;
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
    if (!PeerIs(socket, m_owner)) {
        socket.abort();
        return false;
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

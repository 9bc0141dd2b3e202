#pragma once

// One Burnhold per user: the first start holds a lock in the user's
// runtime folder and listens on a socket there that only the user can
// reach; a later start hands its BLF path over that socket and ends.

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr int kHandOverTimeoutMs = 10000;

    // `folder`: the user's runtime folder (empty: the system's choice).
    explicit SingleInstance(const QString& folder = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the first: it holds the lock (a lock whose
    // owner is gone is taken over).
    bool TryBecomeFirst();
    // The first listens for hand-overs.
    bool Listen();
    // A later start: sends `path` (may be empty) and waits, at most
    // `timeoutMs`, until the first has handled it.
    bool SendToFirst(const QByteArray& path, int timeoutMs = kHandOverTimeoutMs) const;

    QString LockPath() const { return m_folder + QStringLiteral("/burnhold.lock"); }
    QString ServerPath() const { return m_folder + QStringLiteral("/burnhold.socket"); }

signals:
    // What a later start sent, as it sent it; the receiver checks it.
    void HandOver(const QByteArray& path);

private:
    void OnConnection();
    void OnReadable(QLocalSocket* socket);

    QString m_folder;
    QLockFile m_lock;
    QLocalServer* m_server = nullptr;
};

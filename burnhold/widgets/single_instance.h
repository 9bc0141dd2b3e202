#pragma once

// One Burnhold per user: the first start holds a lock in a folder only the
// user can reach and listens on a socket there; a later start hands its BLF
// path over that socket and ends. The folder is the user's runtime folder
// ($XDG_RUNTIME_DIR), else a folder of the user's own in the temp folder;
// never the shared temp folder itself, where another user could listen
// first. Without such a folder the program runs without the hand-over.

#include <QLockFile>
#include <QObject>
#include <QString>

#include <sys/types.h>

#include <memory>

class QLocalServer;
class QLocalSocket;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr int kHandOverTimeoutMs = 10000;

    // `folder`: the user's runtime folder (empty: as above). A folder that
    // is not the user's own (a link, another owner, open to others) is not
    // used.
    explicit SingleInstance(const QString& folder = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // False when no private folder could be had: every start is then a
    // first one, without hand-over (said once on the standard error).
    bool Available() const { return !m_folder.isEmpty(); }
    // True when this process is the first: it holds the lock (a lock whose
    // owner is gone is taken over), or there is no private folder.
    bool TryBecomeFirst();
    // The first listens for hand-overs.
    bool Listen();
    // A later start: sends `path` (may be empty) and waits, at most
    // `timeoutMs`, until the first has handled it. Nothing is sent to a
    // listener that is not one of the user's own processes.
    bool SendToFirst(const QByteArray& path, int timeoutMs = kHandOverTimeoutMs) const;
    // The user whose processes may listen and hand over: the running user
    // unless a test says otherwise.
    void SetOwner(uid_t uid) { m_owner = uid; }

    QString LockPath() const { return m_folder + QStringLiteral("/burnhold.lock"); }
    QString ServerPath() const { return m_folder + QStringLiteral("/burnhold.socket"); }

signals:
    // What a later start sent, as it sent it; the receiver checks it.
    void HandOver(const QByteArray& path);

private:
    void OnConnection();
    void OnReadable(QLocalSocket* socket);

    QString m_folder;  // empty: no private folder
    uid_t m_owner;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};

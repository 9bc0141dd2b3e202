#include "burnhold/widgets/single_instance.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The record lines of the children, without their process ids, and the
// ids of the lines that say `what`.
struct Record {
    std::vector<std::string> lines;
    std::vector<std::string> pids;
};

Record ReadRecord(const std::string& path, const std::string& what = {})
{
    Record record;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return record;
    std::istringstream in(it::ReadText(path));
    for (std::string line; std::getline(in, line);) {
        const size_t blank = line.find(' ');
        const std::string text = line.substr(blank + 1);
        record.lines.push_back(text);
        if (!what.empty() && text == what)
            record.pids.push_back(line.substr(0, blank));
    }
    return record;
}

bool Contains(const Record& record, const std::string& line)
{
    return std::find(record.lines.begin(), record.lines.end(), line) != record.lines.end();
}

class SingleInstanceTest : public ::testing::Test {
protected:
    SingleInstanceTest()
    {
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(m_runtime.path()));
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        it::WriteText(m_folder / "Board.BLF", "[BLF_Version]\n");
    }
    std::unique_ptr<QProcess> Start(const QStringList& extra)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(m_env);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral(BURNHOLD_INSTANCE_CHILD),
                       QStringList{QString::fromStdString(m_folder.path())} + extra);
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }
    // Waits, with a deadline, until `count` lines say `what`.
    bool WaitForLines(const std::string& what, size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (ReadRecord(RecordPath(), what).pids.size() >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // A later start: it hands over and ends by itself.
    void RunSecond(const QStringList& extra)
    {
        auto second = Start(extra);
        ASSERT_TRUE(second->waitForFinished(60000));
        EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second->exitCode(), 0);
    }
    // Ends a first instance by its process id, within a deadline.
    static void Stop(QProcess& process)
    {
        process.kill();
        EXPECT_TRUE(process.waitForFinished(10000));
    }
    std::string RecordPath() const { return m_folder / "record.txt"; }

    it::TempDir m_runtime;
    it::TempDir m_folder;
    QProcessEnvironment m_env;
};

TEST_F(SingleInstanceTest, ALaterStartHandsItsBlfToTheFirstAndEnds)
{
    auto first = Start({});
    ASSERT_TRUE(WaitForLines("Ready", 1));

    // A bare name from the program folder, in any case of ".blf".
    RunSecond({QStringLiteral("Board.BLF")});
    const std::string board = m_folder / "Board.BLF";
    ASSERT_TRUE(WaitForLines("HandOver " + board, 1));
    Record record = ReadRecord(RecordPath());
    EXPECT_TRUE(Contains(record, "OpenBlf " + board));
    EXPECT_FALSE(Contains(record, "StartDownload"));  // a hand-over never downloads
    EXPECT_EQ(ReadRecord(RecordPath(), "Ready").pids.size(), 1u);

    // No argument, a text file, or a FIFO named like a BLF: only raised.
    RunSecond({});
    RunSecond({QStringLiteral("notes.txt")});
    ASSERT_EQ(::mkfifo((m_folder / "x.blf").c_str(), 0600), 0);
    RunSecond({QStringLiteral("x.blf")});
    ASSERT_TRUE(WaitForLines("HandOver ", 3));
    record = ReadRecord(RecordPath());
    EXPECT_FALSE(Contains(record, "OpenBlf " + (m_folder / "x.blf")));
    EXPECT_EQ(ReadRecord(RecordPath(), "Ended").pids.size(), 4u);
    EXPECT_EQ(first->state(), QProcess::Running);
    Stop(*first);
}

TEST_F(SingleInstanceTest, TheLockOfADeadFirstIsTakenOver)
{
    auto first = Start({});
    ASSERT_TRUE(WaitForLines("Ready", 1));
    first->kill();
    ASSERT_TRUE(first->waitForFinished(10000));
    struct stat info {};
    ASSERT_EQ(::stat((m_runtime / "burnhold.lock").c_str(), &info), 0);  // left behind

    auto next = Start({});
    ASSERT_TRUE(WaitForLines("Ready", 2));
    RunSecond({QStringLiteral("Board.BLF")});
    ASSERT_TRUE(WaitForLines("HandOver " + (m_folder / "Board.BLF"), 1));
    const Record handed = ReadRecord(RecordPath(), "HandOver " + (m_folder / "Board.BLF"));
    EXPECT_EQ(handed.pids.front(), std::to_string(next->processId()));
    Stop(*next);
}

// Another user's process in the shared temp folder: it holds the lock
// there and listens on the socket a start would hand its BLF to, and keeps
// in <folder>/received whatever it is sent. Run as nobody when the test
// runs as root.
class SquatterInSharedFolder {
public:
    explicit SquatterInSharedFolder(const std::string& shared) : m_shared(shared)
    {
        ::chmod(shared.c_str(), 01777);
        std::fflush(stdout);
        m_pid = ::fork();
        if (m_pid == 0)
            ::_exit(Run() ? 0 : 1);
    }
    ~SquatterInSharedFolder()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool WaitUntilListening() const
    {
        for (int i = 0; i < 600; ++i) {
            if (::access((m_shared + "/listening").c_str(), F_OK) == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::string Received() const
    {
        const std::string path = m_shared + "/received";
        return std::filesystem::exists(path) ? it::ReadText(path) : std::string();
    }

private:
    bool Run()
    {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            return false;
        QLockFile lock(QString::fromStdString(m_shared + "/burnhold.lock"));
        if (!lock.tryLock(0))
            return false;
        const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s/burnhold.socket", m_shared.c_str());
        ::chmod(m_shared.c_str(), 01777);
        if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::chmod(address.sun_path, 0777) != 0 || ::listen(server, 4) != 0)
            return false;
        it::WriteText(m_shared + "/listening", "");
        pollfd wait{server, POLLIN, 0};
        if (::poll(&wait, 1, 60000) <= 0)
            return true;
        const int peer = ::accept(server, nullptr, nullptr);
        char buffer[4096];
        pollfd readable{peer, POLLIN, 0};
        if (::poll(&readable, 1, 10000) > 0) {
            const ssize_t n = ::read(peer, buffer, sizeof buffer);
            if (n > 0) {
                it::WriteText(m_shared + "/received", std::string(buffer, size_t(n)));
                if (::write(peer, "1", 1) < 0)
                    return false;
            }
        }
        return true;
    }

    std::string m_shared;
    pid_t m_pid = -1;
};

// With XDG_RUNTIME_DIR unset and the runtime-<user> folder in the temp
// folder taken, a start never falls back to the shared temp folder, where
// another user holds the lock and listens first: it starts as the first
// in a folder of its own, and the other user receives no path.
TEST_F(SingleInstanceTest, AnotherUserListeningInTheSharedTempFolderReceivesNothing)
{
    it::TempDir shared;
    const std::string user = ::geteuid() == 0 ? "root" : std::to_string(::geteuid());
    ASSERT_EQ(::mkdir((shared / ("runtime-" + user)).c_str(), 0755), 0);
    SquatterInSharedFolder squatter(shared.path());
    ASSERT_TRUE(squatter.WaitUntilListening());
    m_env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    m_env.insert(QStringLiteral("TMPDIR"), QString::fromStdString(shared.path()));

    auto first = Start({QStringLiteral("Board.BLF")});
    // It either starts as the first or hands its BLF over and ends.
    ASSERT_TRUE(first->waitForFinished(3000) || WaitForLines("Ready", 1));
    EXPECT_EQ(squatter.Received(), "");
    EXPECT_EQ(ReadRecord(RecordPath(), "Ready").pids.size(), 1u);
    struct stat info {};
    ASSERT_EQ(::lstat((shared / ("burnhold-" + std::to_string(::getuid()))).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::getuid());
    Stop(*first);
}

// A later start hands nothing to a listener that is not one of the user's
// own processes; a folder open to others is not used at all.
TEST(SingleInstanceFolder, NothingGoesToAnotherUsersListenerNorThroughAnOpenFolder)
{
    it::TempDir folder;
    const QString path = QString::fromStdString(folder.path());
    SingleInstance first(path);
    ASSERT_TRUE(first.Available());
    ASSERT_TRUE(first.TryBecomeFirst());
    ASSERT_TRUE(first.Listen());
    QByteArray handed;
    QObject::connect(&first, &SingleInstance::HandOver, [&](const QByteArray& p) { handed = p; });
    SingleInstance second(path);
    second.SetOwner(::getuid() + 1);
    EXPECT_FALSE(second.TryBecomeFirst());
    EXPECT_FALSE(second.SendToFirst("/boards/Board.blf", 2000));
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(handed.isEmpty());

    it::TempDir open;
    ASSERT_EQ(::chmod(open.path().c_str(), 0755), 0);
    SingleInstance unused(QString::fromStdString(open.path()));
    EXPECT_FALSE(unused.Available());
    EXPECT_TRUE(unused.TryBecomeFirst());
    EXPECT_TRUE(unused.Listen());
    EXPECT_FALSE(unused.SendToFirst("/boards/Board.blf", 100));
    EXPECT_FALSE(std::filesystem::exists(open / "burnhold.lock"));
}

}  // namespace

#include "support/test_support.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace

#include "burnhold/core/program_log.h"

#include "imagetools/base/log.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

const std::string kSeparator =
    "\r\n======================================================================\r\n";

class FakePane : public LogPaneSink {
public:
    bool IsShown() const override { return shown; }
    void AddLine(const std::string& line) override { lines.push_back(line); }
    bool shown = true;
    std::vector<std::string> lines;
};

class ProgramLogTest : public ::testing::Test {
protected:
    ProgramLogTest() : m_folder(m_dir.path())
    {
        CLog::SetClock([] { return LogTime{2026, 3, 7, 9, 5, 3, 7}; });
    }
    ~ProgramLogTest() override
    {
        CLog::DeleteInstance();
        CLog::SetClock({});
    }
    std::string LogText() const { return it::ReadText(m_dir / "Burnhold.log"); }

    it::TempDir m_dir;
    it::ScopedProgramFolder m_folder;
    FakePane m_pane;
};

TEST_F(ProgramLogTest, BothLineFormatsOnAFrozenClock)
{
    EXPECT_EQ(FormatLogStamp({2026, 12, 17, 14, 0, 9, 123}), "2026/12/17 14:00:09:123 \n");
    CLog* log = CLog::GetInstance(&m_pane);
    log->Print(0, "/Open %s/", "Board.blf");
    log->Print(3, "%s", "Burning");
    const std::string first = "[2026/03/07 9:05:03:7 \n] - /Open Board.blf/\r\n";
    const std::string second = "[2026/03/07 9:05:03:7 \n] - Device: 3, Burning\r\n";
    EXPECT_EQ(m_pane.lines, (std::vector<std::string>{first, second}));
    CLog::DeleteInstance();
    EXPECT_EQ(LogText(), kSeparator + first + second + kSeparator);
}

TEST_F(ProgramLogTest, LibraryTextIsDataNeverAFormat)
{
    CLog::GetInstance(&m_pane);
    EXPECT_TRUE(PrintZMRBHDLog("width %d of %s%n"));
    // The library's own log reaches the same place through the sink.
    SetLibraryLogSink([](const char* text) { PrintZMRBHDLog(text); });
    PrintLog("Load %s\n", "%d.bin");
    SetLibraryLogSink(nullptr);
    ASSERT_EQ(m_pane.lines.size(), 2u);
    EXPECT_EQ(m_pane.lines[0], "[2026/03/07 9:05:03:7 \n] - width %d of %s%n\r\n");
    EXPECT_EQ(m_pane.lines[1], "[2026/03/07 9:05:03:7 \n] - Load %d.bin\n\r\n");
}

TEST_F(ProgramLogTest, NothingIsWrittenWhileThePaneIsHiddenOrGone)
{
    CLog* log = CLog::GetInstance(&m_pane);
    m_pane.shown = false;
    log->Print(0, "%s", "hidden");
    PrintZMRBHDLog("hidden too");
    EXPECT_TRUE(m_pane.lines.empty());
    EXPECT_EQ(LogText(), kSeparator);
    m_pane.shown = true;
    CLog::DetachPane(&m_pane);
    log->Print(0, "%s", "gone");
    EXPECT_TRUE(m_pane.lines.empty());
    EXPECT_EQ(LogText(), kSeparator);
}

TEST_F(ProgramLogTest, ALaterStartAppendsAfterANewSeparator)
{
    CLog::GetInstance(&m_pane)->Print(0, "%s", "first run");
    CLog::DeleteInstance();
    CLog::GetInstance(&m_pane)->Print(0, "%s", "second run");
    CLog::DeleteInstance();
    EXPECT_EQ(LogText(), kSeparator + "[2026/03/07 9:05:03:7 \n] - first run\r\n" + kSeparator + kSeparator +
                             "[2026/03/07 9:05:03:7 \n] - second run\r\n" + kSeparator);
}

TEST_F(ProgramLogTest, WithoutAPaneTheExportCreatesAPanelessLog)
{
    // A log the library created first keeps having no pane; the frame's
    // pane given later is ignored.
    EXPECT_TRUE(PrintZMRBHDLog("early"));
    CLog::GetInstance(&m_pane)->Print(0, "%s", "later");
    EXPECT_TRUE(m_pane.lines.empty());
    EXPECT_EQ(LogText(), kSeparator);
}

TEST_F(ProgramLogTest, AnUnopenableLogThrowsAndKeepsNoInstance)
{
    it::WriteText(m_dir / "Burnhold.log", "");
    ASSERT_EQ(::chmod((m_dir / "Burnhold.log").c_str(), 0400), 0);
    const bool refused = it::RunUnprivileged(m_dir.path(), [&] {
        try {
            CLog::GetInstance(&m_pane);
            return false;
        } catch (const CZMRBHDexception& e) {
            return e.GetMessage() == "Open Burnhold.log " && PrintZMRBHDLog("lost");
        }
    });
    EXPECT_TRUE(refused);
}

// A link planted under the log's name is never followed, and a FIFO there
// does not hold the program before its window: the log is refused as an
// unopenable one is, and the link's target stays as it was.
TEST_F(ProgramLogTest, APlantedLinkOrFifoIsRefusedNotFollowed)
{
    it::TempDir elsewhere;
    it::WriteText(elsewhere / "target", "precious");
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link");
        std::filesystem::remove(m_dir / "Burnhold.log");
        if (fifo)
            ASSERT_EQ(::mkfifo((m_dir / "Burnhold.log").c_str(), 0600), 0);
        else
            std::filesystem::create_symlink(elsewhere / "target", m_dir / "Burnhold.log");
        try {
            CLog::GetInstance(&m_pane);
            ADD_FAILURE() << "the log was opened";
        } catch (const CZMRBHDexception& e) {
            EXPECT_EQ(e.GetMessage(), "Open Burnhold.log ");
        }
        EXPECT_TRUE(PrintZMRBHDLog("lost"));
        EXPECT_EQ(it::ReadText(elsewhere / "target"), "precious");
    }
}

}  // namespace

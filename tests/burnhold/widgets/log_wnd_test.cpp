/*
 * Checks that log lines reach both the dock pane and Burnhold.log, and how the two differ: the
 * pane drops control characters while the file keeps them. Lines come in through CLog directly,
 * through PrintZMRBHDLog and through the library's log sink, also from several threads at once.
 * The pane's list is read after the events were processed. Clearing and saving work on the pane's
 * list and leave the log file alone.
 */
#include "burnhold/widgets/log_wnd.h"

#include "burnhold/core/program_log.h"
#include "imagetools/base/log.h"
#include "support/qt/screenshot.h"
#include "burnhold/support/scripted_ports.h"
#include "support/test_support.h"

#include <QApplication>
#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace {

const std::string kSeparator =
    "\r\n======================================================================\r\n";

class LogWndTest : public ::testing::Test {
protected:
    // The clock is fixed first so that stamps can be compared exactly. The log is then created
    // with the shown pane; the tests later pass nullptr to reach that same instance.
    LogWndTest() : m_folder(m_dir.path())
    {
        CLog::SetClock([] { return LogTime{2026, 12, 17, 13, 4, 5, 60}; });
        // The window is the parent and deletes the pane, so the fixture holds a plain pointer.
        m_pane = new CLogWnd(m_prompter, m_files, &m_window);
        m_window.addDockWidget(Qt::BottomDockWidgetArea, m_pane);
        m_window.resize(640, 300);
        m_window.show();
        QApplication::processEvents();
        CLog::GetInstance(m_pane);
    }
    ~LogWndTest() override
    {
        // This runs before the members are destroyed, so the log goes while its pane and folder
        // still exist. The clock is reset so that the fixed time does not leak into other tests.
        CLog::DeleteInstance();
        CLog::SetClock({});
    }
    std::string LogText() const { return it::ReadText(m_dir / "Burnhold.log"); }
    QStringList Entries() const
    {
        QStringList entries;
        for (int row = 0; row < m_pane->List()->count(); ++row)
            entries.append(m_pane->List()->item(row)->text());
        return entries;
    }

    // The directory comes first because the program folder is built from its path, and it is
    // therefore also the last to go.
    it::TempDir m_dir;
    it::ScopedProgramFolder m_folder;
    bhtest::ScriptedPrompter m_prompter;
    bhtest::ScriptedFileChooser m_files;
    QMainWindow m_window;
    CLogWnd* m_pane;
};

TEST_F(LogWndTest, LinesReachPaneAndFileWhileThePaneIsShown)
{
    EXPECT_EQ(m_pane->windowTitle(), QStringLiteral("Debug Log"));
    // Device 0 adds nothing to the line, while 2 puts "Device: 2, " in front of the text.
    CLog::GetInstance(nullptr)->Print(0, "%s", "/Open Board.blf/");
    CLog::GetInstance(nullptr)->Print(2, "%s", "Burning 40%");
    // The text is not used as a format, so %d must come out unchanged. The bell character at the
    // end tests the filtering.
    PrintZMRBHDLog("library: width %d\x07");
    QApplication::processEvents();
    // Control characters are not shown; the file keeps the lines whole.
    EXPECT_EQ(Entries(), (QStringList{QStringLiteral("/Add Burnhold debug message here/"),
                                      QStringLiteral("[2026/12/17 13:04:05:60 ] - /Open Board.blf/"),
                                      QStringLiteral("[2026/12/17 13:04:05:60 ] - Device: 2, Burning 40%"),
                                      QStringLiteral("[2026/12/17 13:04:05:60 ] - library: width %d")}));
    // The newest of the four entries is the current one.
    EXPECT_EQ(m_pane->List()->currentRow(), 3);
    // In the file the stamp has a line feed before its bracket, which the pane leaves out.
    EXPECT_EQ(LogText(), kSeparator + "[2026/12/17 13:04:05:60 \n] - /Open Board.blf/\r\n" +
                             "[2026/12/17 13:04:05:60 \n] - Device: 2, Burning 40%\r\n" +
                             "[2026/12/17 13:04:05:60 \n] - library: width %d\x07\r\n");
    EXPECT_FALSE(it::gui::SaveScreenshot(m_window, "burnhold_log_pane").empty());

    // While the pane is hidden a line is dropped altogether, from the file as well as from the
    // list.
    m_pane->hide();
    QApplication::processEvents();
    CLog::GetInstance(nullptr)->Print(0, "%s", "while hidden");
    PrintZMRBHDLog("while hidden");
    QApplication::processEvents();
    EXPECT_EQ(Entries().size(), 4);
    EXPECT_EQ(LogText().find("while hidden"), std::string::npos);
}

// Eight library threads at once: every line once and whole, in the file and
// in the pane.
TEST_F(LogWndTest, EightThreadsLeaveEveryLineOnceAndWhole)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 1000;
    // The sink sends PrintLog lines on to PrintZMRBHDLog, so even lines take the direct way and
    // odd lines the way through the library.
    SetLibraryLogSink([](const char* text) { PrintZMRBHDLog(text); });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, as the loop changes it while the threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                if (i % 2 == 0)
                    PrintZMRBHDLog(("thread " + std::to_string(t) + " line " + std::to_string(i)).c_str());
                else
                    PrintLog("thread %d line %d", t, i);
            }
        });
    }
    // All writers must have finished before the sink is removed and the results are read.
    for (std::thread& thread : threads)
        thread.join();
    SetLibraryLogSink(nullptr);
    QApplication::processEvents();

    std::set<std::string> expected;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i)
            expected.insert("thread " + std::to_string(t) + " line " + std::to_string(i));

    const std::string prefix = "[2026/12/17 13:04:05:60 \n] - ";
    std::string text = LogText();
    ASSERT_EQ(text.compare(0, kSeparator.size(), kSeparator), 0);
    text.erase(0, kSeparator.size());
    // A multiset keeps duplicates: its size of 8000 shows a line written twice, and the set
    // comparison below shows one that is lost or torn.
    std::multiset<std::string> inFile;
    for (size_t at = 0; at < text.size();) {
        // Lines are split at CR LF, since a lone line feed also occurs inside each stamp.
        const size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(at, end - at);
        ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
        inFile.insert(line.substr(prefix.size()));
        at = end + 2;
    }
    EXPECT_EQ(inFile.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(inFile.begin(), inFile.end()), expected);

    const QStringList entries = Entries();
    // The pane's greeting line makes 8001 entries, and the loop below starts at row 1 to skip it.
    ASSERT_EQ(entries.size(), kThreads * kLines + 1);
    std::multiset<std::string> inPane;
    const std::string shownPrefix = "[2026/12/17 13:04:05:60 ] - ";
    for (int row = 1; row < entries.size(); ++row) {
        const std::string entry = entries[row].toStdString();
        ASSERT_EQ(entry.compare(0, shownPrefix.size(), shownPrefix), 0) << entry;
        inPane.insert(entry.substr(shownPrefix.size()));
    }
    // The threads' lines may interleave in any order, so only the contents are compared.
    EXPECT_EQ(inPane, inFile);
}

TEST_F(LogWndTest, ClearAndSaveToFile)
{
    CLog::GetInstance(nullptr)->Print(0, "%s", "kept in the file");
    QApplication::processEvents();
    const std::string saved = m_dir / "out.txt";
    // The answer is queued first, because triggering the action asks for the file name at once.
    m_files.Answer(saved);
    m_pane->List()->SaveAction()->trigger();
    EXPECT_EQ(it::ReadText(saved),
              "/Add Burnhold debug message here/\n[2026/12/17 13:04:05:60 ] - kept in the file\n");
    EXPECT_EQ(m_files.requests.back(), "Save Output||Text Files (*.txt)|txt");

    m_pane->List()->FreezeAction()->trigger();  // offered, does nothing
    EXPECT_EQ(m_pane->List()->count(), 2);
    m_pane->List()->ClearAction()->trigger();
    EXPECT_EQ(m_pane->List()->count(), 0);
    // Clearing empties the list on screen only.
    EXPECT_NE(LogText().find("kept in the file"), std::string::npos);

    // An empty list saves an empty file; a file that cannot be made says so.
    m_files.Answer(saved);
    m_pane->List()->SaveAction()->trigger();
    // The same path held two lines before, so this also shows that saving replaces the old
    // contents.
    EXPECT_EQ(it::ReadText(saved), "");
    // The folder "missing" was never made, so the file cannot be opened.
    m_files.Answer(m_dir / "missing/out.txt");
    m_prompter.ExpectShow("Error opening file.", bhctl::BoxIcon::Error);
    m_pane->List()->SaveAction()->trigger();
}

}  // namespace

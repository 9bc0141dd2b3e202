// The program's documents in the main window: a BLF given at start stays
// open on its tab, another BLF handed over asks before the changed one
// goes, the document menu runs on the BLF, and closing asks first.
#include "burnhold/widgets/qt_document_templates.h"

#include "burnhold/core/blf_document_state.h"
#include "burnhold/support/boards.h"
#include "burnhold/support/scripted_ports.h"
#include "burnhold/widgets/burnhold_app.h"
#include "burnhold/widgets/file_property_frame.h"
#include "burnhold/widgets/file_property_view.h"
#include "burnhold/widgets/main_frame.h"
#include "support/qt/screenshot.h"
#include "support/test_support.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabBar>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

// Each test starts one Program on scripted ports. m_dir holds the settings and m_runtime is the
// folder through which a second application finds the first, so both sides of a hand-over must be
// given the same m_runtime.
class DocumentsTest : public ::testing::Test {
protected:
    DocumentsTest() : m_settings(QString::fromStdString(m_dir / "settings.ini"), QSettings::IniFormat)
    {
        bhtest::UseProgramFolder();
    }
    // The application with the program's own document templates.
    struct Program {
        // The two objects need each other: the application takes the documents when it is built,
        // and the documents need the application's main frame. The frame is therefore passed as a
        // function that is asked later. The lambda keeps this object's address, so a Program must
        // not be moved; Start holds it by unique_ptr.
        Program(DocumentsTest& test, const std::string& runtime)
            : documents(test.m_prompter, test.m_files, test.m_dialogs),
              app(AppServices{test.m_prompter, test.m_files, test.m_dialogs, documents, test.m_settings,
                              QString::fromStdString(runtime), {}})
        {
            documents.SetMainFrameSource([this] { return app.MainFrame(); });
            // The documents are the point here: a BLF named at start is
            // opened without the download it would start (the download
            // tests run that).
            app.SetStartDownload([] {});
        }
        // Has to come before app, whose initializer passes it on. Destruction runs the other way,
        // so the application goes while its documents still exist.
        QtDocumentTemplates documents;
        CBurnholdApp app;
    };
    // An empty runtime means the fixture's m_runtime. The start must succeed, but the frame is
    // still checked for null before it is sized, so a failed start is reported and does not crash
    // here.
    std::unique_ptr<Program> Start(const QStringList& arguments, const std::string& runtime = {})
    {
        auto program = std::make_unique<Program>(*this, runtime.empty() ? m_runtime.path() : runtime);
        EXPECT_TRUE(program->app.InitInstance(arguments));
        if (CMainFrame* frame = program->app.MainFrame()) {
            frame->resize(1000, 600);
            QApplication::processEvents();
        }
        return program;
    }
    // Reads the menu bar afresh on every call, because opening and closing a BLF exchanges the
    // whole set of menus.
    static QStringList MenuTitles(CMainFrame& frame)
    {
        QStringList titles;
        for (QAction* action : frame.menuBar()->actions())
            titles.append(action->text());
        return titles;
    }

    it::TempDir m_dir;
    it::TempDir m_runtime;
    QSettings m_settings;
    bhtest::ScriptedPrompter m_prompter;
    bhtest::ScriptedFileChooser m_files;
    bhtest::ScriptedDialogLauncher m_dialogs;
};

TEST_F(DocumentsTest, ABlfGivenAtStartStaysOpenOnItsTab)
{
    it::TempDir boards;
    // The file is a copy in a temporary folder, so tests can save to it. Asking for "example"
    // yields a file called board.blf, which is the title checked below.
    const std::string blf = bhtest::CopyBoard(boards, "example");
    auto program = Start({QString::fromStdString(blf)});
    CMainFrame& frame = *program->app.MainFrame();
    const QList<QMdiSubWindow*> windows = frame.MdiArea()->subWindowList();
    // A single BLF brings two windows: the download status first, with its tab hidden, then the
    // BLF. ASSERT stops here because the indexes below need both.
    ASSERT_EQ(windows.size(), 2);
    EXPECT_EQ(windows[0]->windowTitle(), QStringLiteral("Download Status"));
    EXPECT_FALSE(frame.MdiTabBar()->isTabVisible(0));
    EXPECT_TRUE(frame.MdiTabBar()->isTabVisible(1));
    CFilePropertyFrame* blfFrame = program->documents.BlfFrame();
    ASSERT_NE(blfFrame, nullptr);
    EXPECT_EQ(frame.ActiveBlfFrame(), blfFrame);
    EXPECT_EQ(windows[1]->windowTitle(), QStringLiteral("board.blf"));
    EXPECT_EQ(frame.BlfTitle(), "board.blf");
    EXPECT_EQ(frame.CurrentBlfPath(), blf);
    // Compares addresses: the frame has to remember the document's own image list and not a copy.
    EXPECT_EQ(frame.RememberedImageListView(), &blfFrame->Document().ImageList());
    EXPECT_EQ(blfFrame->View()->model()->rowCount(), 4);
    EXPECT_EQ(frame.Pane(4)->text(), QStringLiteral("Production Mode(Only Burn Fuse)"));
    EXPECT_EQ(frame.Pane(5)->text(), QStringLiteral("Reset UE after Burning flash"));
    // Checks the whole value and not one bit, so any further option flag would fail the test.
    EXPECT_EQ(frame.OptionFlags(), 0x40u);
    EXPECT_EQ(MenuTitles(frame), (QStringList{"File", "Mode", "View", "Edit", "Options", "Property", "Upload ",
                                              "EnabledJTAG", "Help"}));

    // Every text of the status bar is readable at 1,000 pixels.
    for (int pane : {1, 4, 5}) {
        SCOPED_TRACE(pane);
        StatusPane* label = frame.Pane(pane);
        // contentsRect leaves out the label's frame and margins, so this compares the room really
        // left for the text with the width the font needs. A narrower label would cut the text
        // off.
        EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(label->text()));
        EXPECT_TRUE(label->isVisible());
    }
    EXPECT_GT(frame.ProgressPane()->width(), 100);
    EXPECT_FALSE(it::gui::SaveScreenshot(frame, "burnhold_example_board_window").empty());
}

TEST_F(DocumentsTest, TheDocumentMenuRunsOnTheBlf)
{
    it::TempDir boards;
    const std::string blf = bhtest::CopyBoard(boards, "board_nand.blf");
    auto program = Start({QString::fromStdString(blf)});
    CMainFrame& frame = *program->app.MainFrame();
    // Refers into the BLF's document, so it must not be used after the BLF window is closed
    // further down.
    BlfDocumentState& doc = program->documents.BlfFrame()->Document();
    EXPECT_TRUE(frame.Action(cmd::kFileSave)->isEnabled());
    EXPECT_FALSE(frame.Action(cmd::kTimIncluded)->isEnabled());
    EXPECT_EQ(frame.Action(cmd::kMultipleConfiguration)->text(), QStringLiteral("Multiple Nand Configuration"));

    // Follows one command all the way: the action sets the erase mode in the document, the frame
    // shows it as a check mark and in pane 4, and Save writes it to the file the BLF came from.
    frame.Action(cmd::kEraseAllFlash)->trigger();
    EXPECT_EQ(doc.Frame().eraseMode, 1);
    EXPECT_TRUE(frame.Action(cmd::kEraseAllFlash)->isChecked());
    EXPECT_EQ(frame.Pane(4)->text(), QStringLiteral("Erase All Flash"));
    frame.Action(cmd::kFileSave)->trigger();
    EXPECT_FALSE(doc.IsModified());
    EXPECT_NE(it::ReadText(blf).find("Erase_All_Flash = 1"), std::string::npos);

    // While a download is prepared the options wait.
    frame.SetDownloadState(2);
    // Run by hand so that the checks below read enabled flags worked out for state 2. Auto-save
    // stays available in that state while the erase and add commands do not.
    frame.UpdateCommandUi();
    EXPECT_FALSE(frame.Action(cmd::kEraseAllFlash)->isEnabled());
    EXPECT_FALSE(frame.Action(cmd::kAdd)->isEnabled());
    EXPECT_TRUE(frame.Action(cmd::kAutoSaveBlf)->isEnabled());
    frame.SetDownloadState(0);

    // Closing the BLF's tab in single-device mode closes every document.
    frame.MdiArea()->subWindowList().back()->close();
    // Lets the work that closing has posted run before the window list is read. No save question
    // is scripted, since the document was saved above and not changed afterwards.
    QApplication::processEvents();
    EXPECT_TRUE(frame.MdiArea()->subWindowList().isEmpty());
    // The image list goes away with its document, so a pointer kept here would dangle.
    EXPECT_EQ(frame.RememberedImageListView(), nullptr);
    EXPECT_TRUE(frame.Pane(4)->text().isEmpty());
    // The frame's own three menus are back; unlike the BLF's titles, theirs carry the "&" mnemonic
    // mark.
    EXPECT_EQ(MenuTitles(frame), (QStringList{"&File", "&View", "&Help"}));
    EXPECT_FALSE(frame.Action(cmd::kFileSave)->isEnabled());
}

// A later start hands another BLF over while the open one has unsaved
// changes: the question comes first, and Cancel keeps the first BLF.
TEST_F(DocumentsTest, AHandOverAsksBeforeTheChangedBlfGoes)
{
    it::TempDir boards;
    const std::string first = bhtest::CopyBoard(boards, "board_nand.blf");
    it::TempDir others;
    const std::string second = bhtest::CopyBoard(others, "example");
    auto program = Start({QString::fromStdString(first)});
    program->documents.BlfFrame()->Document().OnResetBbt();
    // This is the file's text on disk before any save, without the change just made in memory. The
    // last check compares against it to show that answering No left the file alone.
    const std::string unsaved = it::ReadText(first);
    QSignalSpy handled(&program->app, &CBurnholdApp::HandOverHandled);

    // The later start runs on a thread of its own, as in a process of its
    // own: it waits for the first to answer while the first handles it.
    auto handOver = [&] {
        // Starts as true so that the check after the join fails unless InitInstance really
        // returned false, which is how a start that handed its BLF over ends. It is read only
        // after the join, so the two threads never touch it at once.
        bool started = true;
        std::thread later([&] {
            // The later start has its own settings and ports; the runtime folder is the one thing
            // it shares with the first application. It also gets recording documents, since Qt
            // allows windows on the GUI thread only.
            QSettings settings(QString::fromStdString(m_dir / "later.ini"), QSettings::IniFormat);
            bhtest::ScriptedPrompter prompter;
            bhtest::ScriptedFileChooser files;
            bhtest::ScriptedDialogLauncher dialogs;
            bhtest::RecordingDocuments documents;
            CBurnholdApp app(AppServices{prompter, files, dialogs, documents, settings,
                                         QString::fromStdString(m_runtime.path()), {}});
            started = app.InitInstance({QString::fromStdString(second)});
        });
        // Must come before the join. The wait runs this thread's event loop, in which the first
        // application handles the hand-over. Joining first would block this thread while the later
        // start waits for its answer.
        EXPECT_TRUE(handled.wait(10000));
        later.join();
        EXPECT_FALSE(started);
    };
    m_prompter.ExpectAsk(BlfDocumentState::kSaveQuestion, bhctl::BoxAnswer::Cancel, bhctl::BoxIcon::Warning, true);
    handOver();
    ASSERT_EQ(handled.size(), 1);
    // An empty path in the signal says that the handed-over BLF was not opened. takeFirst also
    // empties the spy, so the next round can expect exactly one signal again.
    EXPECT_TRUE(handled.takeFirst().at(0).toString().isEmpty());
    ASSERT_NE(program->documents.BlfFrame(), nullptr);
    EXPECT_EQ(program->documents.BlfFrame()->Document().PathName(), first);

    m_prompter.ExpectAsk(BlfDocumentState::kSaveQuestion, bhctl::BoxAnswer::No, bhctl::BoxIcon::Warning, true);
    handOver();
    ASSERT_EQ(handled.size(), 1);
    // After No the signal carries the path that was opened, here the second BLF.
    EXPECT_EQ(handled.takeFirst().at(0).toString(), QString::fromStdString(second));
    EXPECT_EQ(program->documents.BlfFrame()->Document().PathName(), second);
    EXPECT_EQ(it::ReadText(first), unsaved) << "No writes nothing";
}

// Closing the program asks while the BLF is modified; Cancel keeps it.
TEST_F(DocumentsTest, ClosingTheProgramAsksFirst)
{
    it::TempDir boards;
    const std::string blf = bhtest::CopyBoard(boards, "board_nand.blf");
    auto program = Start({QString::fromStdString(blf)});
    CMainFrame& frame = *program->app.MainFrame();
    // The question is expected although the test has run no command on the document yet.
    // OnEraseAllFlash follows only before the second close, so that the saved file has a text to
    // look for.
    m_prompter.ExpectAsk(BlfDocumentState::kSaveQuestion, bhctl::BoxAnswer::Cancel, bhctl::BoxIcon::Warning, true);
    // close() returns false when the window refuses its close event. After Cancel the frame must
    // also not count as closing, or the second attempt would start from the wrong state.
    EXPECT_FALSE(frame.close());
    EXPECT_TRUE(frame.isVisible());
    EXPECT_FALSE(frame.Closing());
    program->documents.BlfFrame()->Document().OnEraseAllFlash();
    m_prompter.ExpectAsk(BlfDocumentState::kSaveQuestion, bhctl::BoxAnswer::Yes, bhctl::BoxIcon::Warning, true);
    EXPECT_TRUE(frame.close());
    EXPECT_TRUE(frame.Closing());
    EXPECT_NE(it::ReadText(blf).find("Erase_All_Flash = 1"), std::string::npos);
}

TEST_F(DocumentsTest, FileOpenAsksBeforeTheChangedBlfGoes)
{
    it::TempDir boards;
    const std::string first = bhtest::CopyBoard(boards, "board_nand.blf");
    const std::string second = bhtest::CopyBoard(boards, "board_emmc_maps.blf");
    auto program = Start({QString::fromStdString(first)});
    program->documents.BlfFrame()->Document().OnEraseAllFlash();
    // The chosen file and the answer to the question are both set before OnFileOpen, which uses
    // them before it returns.
    m_files.Answer(second);
    m_prompter.ExpectAsk(BlfDocumentState::kSaveQuestion, bhctl::BoxAnswer::Cancel, bhctl::BoxIcon::Warning, true);
    program->app.OnFileOpen();
    EXPECT_EQ(program->documents.BlfFrame()->Document().PathName(), first);
    // The download status and the first BLF make two; a third would mean that the cancelled open
    // had left a document behind.
    EXPECT_EQ(program->documents.DocumentCount(), 2);

    // Asked once, then the other BLF replaces it.
    m_files.Answer(second);
    m_prompter.ExpectAsk(BlfDocumentState::kSaveQuestion, bhctl::BoxAnswer::Yes, bhctl::BoxIcon::Warning, true);
    program->app.OnFileOpen();
    EXPECT_EQ(program->documents.BlfFrame()->Document().PathName(), second);
    // Yes saves to the old path before the new BLF takes over, so the change is found in the first
    // file.
    EXPECT_NE(it::ReadText(first).find("Erase_All_Flash = 1"), std::string::npos);
}

// The download-status tab names the BLF while it is the active tab, and
// only its own title otherwise; the tab label follows.
TEST_F(DocumentsTest, TheDownloadStatusTabNamesTheBlfWhileActive)
{
    it::TempDir boards;
    const std::string blf = bhtest::CopyBoard(boards, "example");
    auto program = Start({QString::fromStdString(blf)});
    CMainFrame& frame = *program->app.MainFrame();
    // With one device the status tab is hidden, as the first test shows. This command brings it
    // up, which the tab label checks need.
    frame.Action(cmd::kMultiPhones)->trigger();
    ASSERT_TRUE(frame.MdiTabBar()->isTabVisible(0));
    QMdiSubWindow* status = program->documents.DownloadStatusWindow();
    QMdiSubWindow* board = program->documents.BlfWindow();
    ASSERT_NE(status, nullptr);
    ASSERT_NE(board, nullptr);
    // Reads the title anew on each call, and as a std::string, which gtest prints readably when a
    // check fails.
    const auto caption = [&] { return status->windowTitle().toStdString(); };
    EXPECT_EQ(caption(), "Download Status");
    frame.MdiArea()->setActiveSubWindow(status);
    EXPECT_EQ(caption(), "Download Status of board.blf");
    // The tab bar holds its own text, so a right window title does not prove a right label.
    EXPECT_EQ(frame.MdiTabBar()->tabText(0).toStdString(), "Download Status of board.blf");
    frame.MdiArea()->setActiveSubWindow(board);
    EXPECT_EQ(caption(), "Download Status");
    EXPECT_EQ(frame.MdiTabBar()->tabText(0).toStdString(), "Download Status");
    // Without a BLF title the caption is the document's title alone.
    frame.ForgetActiveBlf();
    // The board tab was active until here, so this is a real activation, and it must not add " of
    // " with nothing after it.
    frame.MdiArea()->setActiveSubWindow(status);
    EXPECT_EQ(caption(), "Download Status");
}

}  // namespace

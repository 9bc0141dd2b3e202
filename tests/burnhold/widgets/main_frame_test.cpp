/*
 * Checks the main frame through its accessors and simulated keys, with scripted or cancelling
 * ports where it would otherwise show boxes, choosers or dialogs. MakeFrame gives most tests a
 * created, shown frame of 1000 by 600 pixels with its pending events processed. The settings file
 * lives in the fixture's temporary folder, so what one frame keeps is there for a second frame of
 * the same test and gone for the next test.
 */
#include "burnhold/widgets/main_frame.h"

#include "burnhold/widgets/anim_ctrl_ex.h"
#include "burnhold/widgets/log_wnd.h"
#include "support/qt/screenshot.h"
#include "burnhold/support/scripted_ports.h"
#include "support/test_support.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QToolBar>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Counts only the call that leaving debug mode is expected to make; the other hooks do nothing
// because no check here depends on them.
class FakeImageListView : public ImageListViewHooks {
public:
    void EnableTimIncludedImages() override { ++enabled; }
    void RefreshDtimItems() override {}
    void ApplyStatusMode(bool) override {}
    int enabled = 0;
};

class MainFrameTest : public ::testing::Test {
protected:
    MainFrameTest()
        : m_folder(m_dir.path()),
          m_settings(QString::fromStdString(m_dir / "settings.ini"), QSettings::IniFormat)
    {
    }
    std::unique_ptr<CMainFrame> MakeFrame()
    {
        auto frame = std::make_unique<CMainFrame>(FrameServices{m_prompter, m_files, m_dialogs, m_settings});
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot
        // be used in a function that returns the frame.
        EXPECT_TRUE(frame->Create());
        frame->resize(1000, 600);
        frame->show();
        QApplication::processEvents();
        return frame;
    }
    void Chord(CMainFrame& frame)
    {
        QWindow* window = frame.windowHandle();
        // S goes down and stays down while D is clicked, so the frame sees both keys held. The
        // keys go to the QWindow and not to a widget, which takes them through Qt's shortcut
        // handling like real input.
        QTest::keyPress(window, Qt::Key_S, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_D, Qt::ControlModifier);
        QTest::keyRelease(window, Qt::Key_S, Qt::ControlModifier);
        QApplication::processEvents();
    }

    // Must stay declared before m_folder and m_settings: members are built in this order, and both
    // take their paths from it.
    it::TempDir m_dir;
    it::ScopedProgramFolder m_folder;
    QSettings m_settings;
    bhtest::ScriptedPrompter m_prompter;
    bhtest::ScriptedFileChooser m_files;
    CancellingDialogLauncher m_dialogs;
};

TEST_F(MainFrameTest, EmptyWindowWithItsBarsPanesAndLogo)
{
    auto frame = MakeFrame();
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Burnhold 4.9.1.3"));
    EXPECT_EQ(frame->Pane(1)->text(), QStringLiteral(" Setup settings and press 'Start' button..."));
    EXPECT_FALSE(frame->ProgressPane()->isEnabled());
    EXPECT_EQ(frame->ToolBar()->windowTitle(), QStringLiteral("Standard"));
    ASSERT_EQ(frame->ToolBar()->actions().size(), 4);
    EXPECT_EQ(frame->ToolBar()->actions()[0]->statusTip(), QStringLiteral("Open an existing document"));
    EXPECT_TRUE(frame->Logo()->Running());
    EXPECT_EQ(frame->Logo()->FrameCount(), 2);
    EXPECT_EQ(frame->LogPane()->windowTitle(), QStringLiteral("Debug Log"));
    EXPECT_TRUE(frame->LogPane()->IsShown());
    EXPECT_TRUE(frame->MdiArea()->subWindowList().isEmpty());
    // With an empty settings file the look is 214; LookSurvivesARestart picks 216 so that a kept
    // value differs from this default.
    EXPECT_EQ(frame->LookId(), 214);
    // The pane widths follow a 1,000-pixel client width.
    EXPECT_EQ(frame->Pane(1)->PaneWidth(), 250);
    EXPECT_EQ(frame->ProgressPane()->PaneWidth(), 500);
    EXPECT_EQ(frame->Pane(4)->PaneWidth(), 250);
    EXPECT_FALSE(it::gui::SaveScreenshot(*frame, "burnhold_empty_window").empty());
    frame->resize(1203, 600);
    QApplication::processEvents();
    // Half of 1203 is 601.5 and the pane gets 601, so the width is cut down and not rounded up.
    EXPECT_EQ(frame->ProgressPane()->PaneWidth(), 601);
}

// A first start, with no size kept, opens at the size the image list and
// the status panes need (within the screen).
TEST_F(MainFrameTest, FirstStartSizeAndOwnIcons)
{
    // Built without MakeFrame, whose resize to 1000 by 600 would replace the very size under test.
    CMainFrame frame(FrameServices{m_prompter, m_files, m_dialogs, m_settings});
    ASSERT_TRUE(frame.Create());
    QSize expected(CMainFrame::kFirstWidth, CMainFrame::kFirstHeight);
    // boundedTo takes the smaller width and the smaller height separately, so a small screen may
    // limit just one of them.
    expected = expected.boundedTo(QGuiApplication::primaryScreen()->availableGeometry().size());
    EXPECT_EQ(frame.size(), expected);
    EXPECT_FALSE(frame.windowIcon().isNull());
    // Start and Stop look different when they cannot be pressed.
    for (int id : {32793, 32814}) {
        const QIcon icon = frame.Action(id)->icon();
        EXPECT_NE(icon.pixmap(16, QIcon::Normal).toImage(), icon.pixmap(16, QIcon::Disabled).toImage()) << id;
    }
}

TEST_F(MainFrameTest, OptionsTextInPaneFour)
{
    auto frame = MakeFrame();
    // Two bits give both texts joined by " & " in one pane. Each later call replaces the text: 0x4
    // leaves nothing of the earlier pair, and 0 empties the pane.
    frame->ShowOptionsText(0x1 | 0x2);
    EXPECT_EQ(frame->Pane(4)->text(), QStringLiteral("Erase All Flash & Reset BBT"));
    frame->ShowOptionsText(0x4);
    EXPECT_EQ(frame->Pane(4)->text(), QStringLiteral("Upload Data"));
    frame->ShowOptionsText(0);
    EXPECT_TRUE(frame->Pane(4)->text().isEmpty());
}

TEST_F(MainFrameTest, DebugChordOnlyWithTheToolbarShown)
{
    auto frame = MakeFrame();
    FakeImageListView view;
    frame->RememberImageListView(&view);
    auto* child = frame->MdiArea()->addSubWindow(new QWidget);
    child->setWindowTitle(QStringLiteral("Board.blf"));
    child->show();
    frame->MdiArea()->setActiveSubWindow(child);
    QApplication::processEvents();

    frame->ToolBar()->hide();
    Chord(*frame);  // nothing: no box, no mode
    EXPECT_FALSE(frame->DebugMode());

    frame->ToolBar()->show();
    // Scripted before the chord, because the box comes up while the keys are being handled.
    m_prompter.ExpectShow("You Press Ctrl+S+D, it will set BHD to debug mode, it will have lower level of security",
                          bhctl::BoxIcon::Warning);
    Chord(*frame);
    EXPECT_TRUE(frame->DebugMode());
    EXPECT_EQ(child->windowTitle(), QStringLiteral("Board.blf- Debug Mode"));
    // Entering debug mode must not call the view; the count becomes 1 only after the second chord,
    // which leaves the mode.
    EXPECT_EQ(view.enabled, 0);

    // A D without S held does nothing.
    QTest::keyClick(frame->windowHandle(), Qt::Key_D, Qt::ControlModifier);
    EXPECT_TRUE(frame->DebugMode());

    m_prompter.ExpectShow("You Press Ctrl+S+D second time, it will exit BHD from debug mode", bhctl::BoxIcon::Warning);
    Chord(*frame);
    EXPECT_FALSE(frame->DebugMode());
    EXPECT_EQ(child->windowTitle(), QStringLiteral("Board.blf"));
    EXPECT_EQ(view.enabled, 1);
}

TEST_F(MainFrameTest, LookSurvivesARestart)
{
    {
        // The inner scope destroys the first frame before the second is built. Both work on
        // m_settings, which carries the look from one to the other.
        auto frame = MakeFrame();
        frame->Action(216)->trigger();
        EXPECT_EQ(frame->LookId(), 216);
        frame->close();
    }
    auto frame = MakeFrame();
    EXPECT_EQ(frame->LookId(), 216);
    EXPECT_TRUE(frame->Action(216)->isChecked());
    EXPECT_EQ(frame->palette().color(QPalette::Window), QColor(0x3B, 0x3B, 0x3B));
    EXPECT_FALSE(it::gui::SaveScreenshot(*frame, "burnhold_look_216").empty());
}

TEST_F(MainFrameTest, ClosingDuringADownloadStopsItWithoutAsking)
{
    auto frame = MakeFrame();
    int finished = 0;
    frame->SetFinishDownload([&] { ++finished; });
    frame->close();
    EXPECT_EQ(finished, 0);
    EXPECT_TRUE(frame->Closing());
    // The same frame is shown again for a second close, now in download state 1. The callback
    // count goes from 0 to 1, so closing calls it only when a download is under way.
    frame->show();
    frame->SetDownloadState(1);
    frame->close();
    EXPECT_EQ(finished, 1);
}

}  // namespace

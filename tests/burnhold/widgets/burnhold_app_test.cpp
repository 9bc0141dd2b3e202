/*
 * Tests how the application starts, opens documents and reports a crash, then its About box and
 * its command line. The fixture hands the application scripted ports: answers and expected boxes
 * are set first, an action is run, and the recorded document calls are compared in order. The
 * crash test and the command-line tests start real processes, because a fatal signal or an exit
 * code can only be seen from outside.
 */
#include "burnhold/widgets/burnhold_app.h"

#include "burnhold/core/crash_report.h"
#include "burnhold/widgets/main_frame.h"
#include "burnhold/support/scripted_ports.h"
#include "support/test_support.h"

#include <QApplication>
#include <QLabel>
#include <QSettings>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class BurnholdAppTest : public ::testing::Test {
protected:
    BurnholdAppTest()
        : m_folder(m_dir.path()),
          m_settings(QString::fromStdString(m_dir / "settings.ini"), QSettings::IniFormat)
    {
    }
    // Applications built within one test share the same ports, settings and runtime folder, so a
    // second one meets what the first left behind. The crash folder is empty unless the caller
    // names one.
    AppServices Services(const std::string& crashFolder = {})
    {
        return AppServices{m_prompter,  m_files,
                           m_dialogs,   m_documents,
                           m_settings,  QString::fromStdString(m_runtime.path()),
                           crashFolder};
    }

    // Must stay ahead of m_folder and m_settings: members are built in declaration order, and both
    // are initialised from this folder's path.
    it::TempDir m_dir;
    it::TempDir m_runtime;
    it::ScopedProgramFolder m_folder;
    QSettings m_settings;
    bhtest::ScriptedPrompter m_prompter;
    bhtest::ScriptedFileChooser m_files;
    CancellingDialogLauncher m_dialogs;
    bhtest::RecordingDocuments m_documents;
};

TEST_F(BurnholdAppTest, StartWithoutArgumentsLeavesTheWindowEmpty)
{
    CBurnholdApp app(Services());
    ASSERT_TRUE(app.InitInstance({}));
    EXPECT_EQ(m_documents.calls, std::vector<std::string>{"OpenDownloadStatus"});
    EXPECT_FALSE(app.DownloadStatusPending());
    ASSERT_NE(app.MainFrame(), nullptr);
    EXPECT_TRUE(app.MainFrame()->isVisible());
    EXPECT_FALSE(app.MainFrame()->MultipleDevices());
    // File New while the download-status document exists does nothing.
    app.OnFileNew();
    // The one call is the OpenDownloadStatus made by the start itself.
    EXPECT_EQ(m_documents.calls.size(), 1u);
}

TEST_F(BurnholdAppTest, StartWithABlfOpensItAndStartsTheDownload)
{
    it::WriteText(m_dir / "Board.blf", "");
    CBurnholdApp app(Services());
    int started = 0;
    // Set before InitInstance, because the download is started inside that call; a hook set
    // afterwards would count nothing.
    app.SetStartDownload([&] { ++started; });
    ASSERT_TRUE(app.InitInstance({QStringLiteral("Board.blf")}));
    EXPECT_EQ(started, 1);
    EXPECT_EQ(m_documents.calls,
              (std::vector<std::string>{"QueryCloseBlf", "CloseAll", "OpenDownloadStatus",
                                        "OpenBlf " + (m_dir / "Board.blf")}));
    // The recent list holds the full path, although the argument was the bare name.
    EXPECT_EQ(m_settings.value(QStringLiteral("Recent File List")).toStringList(),
              QStringList{QString::fromStdString(m_dir / "Board.blf")});
}

TEST_F(BurnholdAppTest, ABlfThatCannotBeOpenedAtStartEndsTheStart)
{
    // Makes the recording documents refuse the BLF, so InitInstance returns false and the start
    // hook is not reached.
    m_documents.opens = false;
    CBurnholdApp app(Services());
    int started = 0;
    app.SetStartDownload([&] { ++started; });
    EXPECT_FALSE(app.InitInstance({QStringLiteral("/nowhere/Board.blf")}));
    EXPECT_EQ(started, 0);
}

// A bare name is taken from the program folder (whatever the program is
// called); a path is used as it is.
TEST_F(BurnholdAppTest, OpenDocumentFileResolvesBareNames)
{
    CBurnholdApp app(Services());
    // InitInstance has not run here; opening works on the document ports alone. Each open repeats
    // the whole sequence, from the close question to OpenBlf.
    EXPECT_TRUE(app.OpenDocumentFile("x.blf"));
    EXPECT_TRUE(app.OpenDocumentFile("/data/y.blf"));
    EXPECT_EQ(m_documents.calls,
              (std::vector<std::string>{"QueryCloseBlf", "CloseAll", "OpenDownloadStatus", "OpenBlf " + (m_dir / "x.blf"),
                                        "QueryCloseBlf", "CloseAll", "OpenDownloadStatus", "OpenBlf /data/y.blf"}));
}

TEST_F(BurnholdAppTest, FileOpenRefusesOtherFormatsAndKeepsTheDocuments)
{
    CBurnholdApp app(Services());
    ASSERT_TRUE(app.InitInstance({}));
    // Drops the OpenDownloadStatus of the start, so the checks below see only what File Open
    // causes.
    m_documents.calls.clear();
    m_files.Answer(m_dir / "image.bin");
    m_prompter.ExpectShow("No appropriate file format!", bhctl::BoxIcon::Warning);
    app.OnFileOpen();
    EXPECT_TRUE(m_documents.calls.empty());
    EXPECT_EQ(m_files.requests.back(), "Open|" + m_dir.path() + "|Burnhold Files (*.blf)");

    // The upper-case extension is accepted too, and the name reaches OpenBlf with its case
    // unchanged.
    m_files.Answer(m_dir / "Board.BLF");
    app.OnFileOpen();
    EXPECT_EQ(m_documents.calls, (std::vector<std::string>{"QueryCloseBlf", "CloseAll", "OpenDownloadStatus",
                                                           "OpenBlf " + (m_dir / "Board.BLF")}));
    m_files.Answer(std::nullopt);  // cancelled
    app.OnFileOpen();
    // Still the four calls of the Board.BLF open: a cancelled chooser adds none.
    EXPECT_EQ(m_documents.calls.size(), 4u);

    // The open BLF is kept when the user cancels its save question.
    m_documents.calls.clear();
    m_documents.closes = false;
    m_files.Answer(m_dir / "Other.blf");
    app.OnFileOpen();
    // The refused question comes first in the sequence, so neither CloseAll nor OpenBlf follows
    // and the open document survives.
    EXPECT_EQ(m_documents.calls, std::vector<std::string>{"QueryCloseBlf"});
    EXPECT_FALSE(app.OpenDocumentFile("Other.blf"));
}

// After a crash the next start says where the report is, once.
TEST_F(BurnholdAppTest, TheNextStartShowsTheCrashReport)
{
    // The crash has to kill a process, so it happens in a child that becomes the crash helper and
    // leaves its report in m_dir.
    const pid_t child = fork();
    if (child == 0) {
        // Resource limits survive exec, so the helper's crash leaves no core file.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        // The alarm survives exec as well: a helper that hangs is killed after 30 seconds, and
        // waitpid below cannot block forever.
        alarm(30);
        execl(BURNHOLD_CRASH_CHILD, BURNHOLD_CRASH_CHILD, m_dir.path().c_str(), "4.9.1.3", "segv", nullptr);
        // Reached only if execl fails. A normal exit is not a signal, so the WIFSIGNALED check
        // then stops the test; _exit also skips the exit handlers inherited from the test program.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    {
        // The version in the file name is the one passed to the helper. The box is scripted before
        // the start that shows it.
        m_prompter.ExpectShow(crashreport::ReportMessage(m_dir / "Burnhold4.9.1.3_Minidump.dmp"),
                              bhctl::BoxIcon::Information);
        CBurnholdApp app(Services(m_dir.path()));
        ASSERT_TRUE(app.InitInstance({}));
    }
    CBurnholdApp again(Services(m_dir.path()));
    ASSERT_TRUE(again.InitInstance({}));  // no second box
}

TEST(AboutBox, CaptionAndVersion)
{
    CAboutDlg about;
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Burnhold"));
    auto* text = about.findChild<QLabel*>(QStringLiteral("versionText"));
    ASSERT_NE(text, nullptr);
    // The trailing space is part of the compared text.
    EXPECT_EQ(text->text(), QStringLiteral("Burnhold, Version 4.9.1.3 "));
    auto* icon = about.findChild<QLabel*>(QStringLiteral("programIcon"));
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon->pixmap().isNull());
}

// The program answers --help and refuses what it does not know with its
// usage, before any window.
TEST(BurnholdProgram, HelpAndUnknownArgumentsPrintTheUsage)
{
    // Help is an answer, so it goes to standard output with status 0; the refusals below go to
    // standard error with status 2.
    const it::RunResult help = it::Run({BURNHOLD_PROGRAM, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out, "Usage: burnhold [BLF file]\n");
    // The toolkit's own options are its; what is left must be ours.
    const it::RunResult unknown = it::Run({BURNHOLD_PROGRAM, "-platform", "offscreen", "--bogus"});
    EXPECT_EQ(unknown.exitCode, 2);
    // (The toolkit may say a word of its own first.)
    EXPECT_TRUE(unknown.err.ends_with("\nburnhold: unknown option --bogus\nUsage: burnhold [BLF file]\n") ||
                unknown.err == "burnhold: unknown option --bogus\nUsage: burnhold [BLF file]\n")
        << unknown.err;
    const it::RunResult two = it::Run({BURNHOLD_PROGRAM, "-platform", "offscreen", "a.blf", "b.blf"});
    EXPECT_EQ(two.exitCode, 2);
    // Searched for rather than compared whole, so other text around the message does not matter.
    EXPECT_NE(two.err.find("burnhold: one BLF file at most\nUsage: burnhold [BLF file]\n"), std::string::npos)
        << two.err;
}

}  // namespace

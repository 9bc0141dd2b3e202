/*
 * Takes the program from its arguments to a visible main window and carries out the document
 * commands behind the menu, the recent list and later starts. Opening a BLF comes down to one
 * routine that closes all documents, opens the download-status document, then the BLF, and records
 * it as recent. Callers must settle unsaved changes before that routine runs. A flag remembers
 * whether the download-status document is still to be opened.
 */
#include "burnhold/widgets/burnhold_app.h"

#include "burnhold/core/blf_path.h"
#include "burnhold/core/crash_report.h"
#include "burnhold/core/data_folder.h"
#include "burnhold/core/main_frame_rules.h"
#include "burnhold/core/program_log.h"
#include "burnhold/widgets/main_frame.h"
#include "burnhold/widgets/program_icons.h"
#include "burnhold/widgets/single_instance.h"
#include "imagetools/base/program_folder.h"
#include "imagetools/base/zmrbhd_exception.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiArea>
#include <QSettings>
#include <QStyle>
#include <QTabBar>
#include <QVBoxLayout>

namespace {

// The settings key under which the recent list is both read and written; changing it loses the
// users' stored lists.
const char* const kRecentKey = "Recent File List";
const char* const kBlfFilter = "Burnhold Files (*.blf)";
const char* const kWrongFormat = "No appropriate file format!";

}  // namespace

std::vector<std::string> ToStrings(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& item : list)
        out.push_back(item.toStdString());
    return out;
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Burnhold"));
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("programIcon"));
    icon->setPixmap(programicons::ProgramIcon().pixmap(32, 32));
    auto* text = new QLabel(QString::fromLatin1(kVersionText), this);
    text->setObjectName(QStringLiteral("versionText"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addWidget(text, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
}

CBurnholdApp::CBurnholdApp(AppServices services, QObject* parent) : QObject(parent), m_services(std::move(services))
{
    // A missing key gives an empty list; a stored list longer than the limit is cut from its end.
    m_recentFiles = ToStrings(m_services.settings.value(kRecentKey).toStringList());
    if (m_recentFiles.size() > mainframe::kRecentFiles)
        m_recentFiles.resize(mainframe::kRecentFiles);
}

CBurnholdApp::~CBurnholdApp()
{
    // The window goes before the instance lock is let go.
    m_frame.reset();
    m_instance.reset();
}

bool CBurnholdApp::InitInstance(const QStringList& arguments)
{
    // The lock comes before any window, so a second start never shows one.
    m_instance = std::make_unique<SingleInstance>(m_services.runtimeFolder);
    if (!m_instance->TryBecomeFirst()) {
        // Start-up ends here whether or not the hand-over succeeded; the result is not looked at.
        ActivateFirstInstance(arguments);
        return false;
    }

    m_frame = std::make_unique<CMainFrame>(
        FrameServices{m_services.prompter, m_services.files, m_services.dialogs, m_services.settings});
    if (!m_frame->Create())
        return false;
    connect(m_frame.get(), &CMainFrame::FileNewRequested, this, &CBurnholdApp::OnFileNew);
    connect(m_frame.get(), &CMainFrame::FileOpenRequested, this, &CBurnholdApp::OnFileOpen);
    connect(m_frame.get(), &CMainFrame::AboutRequested, this, &CBurnholdApp::OnAppAbout);
    connect(m_frame.get(), &CMainFrame::RecentFileRequested, this,
            [this](const QString& path) { OpenDocumentFile(path.toStdString()); });
    m_frame->SetRecentFiles(m_recentFiles);
    m_frame->SetCloseAllDocuments([this] { m_services.documents.CloseAllDocuments(); });
    // An engine must come with a clock, which is dereferenced here; the link is passed as a
    // pointer.
    if (m_services.engine != nullptr)
        m_frame->AttachEngine(*m_services.engine, m_services.engineLink, *m_services.clock);

    // Without arguments only the download-status document is opened, giving one window; with a BLF
    // both are, giving two. The window count below relies on this.
    if (arguments.isEmpty())
        OnFileNew();
    else if (!OpenDocumentFile(arguments.front().toStdString()))
        return false;

    m_frame->ApplyDeviceModeLogo(false);
    // Single-device layout: the download-status tab stays out of sight
    // beside a BLF; alone it is closed.
    const QList<QMdiSubWindow*> windows = m_frame->MdiArea()->subWindowList();
    if (windows.size() == 1) {
        m_services.documents.CloseAllDocuments();
    } else if (windows.size() >= 2) {
        // Tab 0 is the download-status document because it is opened before the BLF.
        if (QTabBar* tabs = m_frame->MdiTabBar())
            tabs->setTabVisible(0, false);
        // The image list learns the device mode (one device).
        if (ImageListViewHooks* view = m_frame->RememberedImageListView())
            view->ApplyStatusMode(false);
    }
    m_frame->show();

    // A failure to listen is only reported: this instance works on, but later starts cannot reach
    // it.
    if (!m_instance->Listen())
        std::fprintf(stderr, "Burnhold: cannot listen for later starts at %s\n",
                     m_instance->ServerPath().toLocal8Bit().constData());
    connect(m_instance.get(), &SingleInstance::HandOver, this, &CBurnholdApp::OnHandOver);

    const ProgramDataFolder data = GetProgramDataFolder();
    if (data.usesUserFolder)
        CLog::GetInstance(nullptr)->Print(0, "/The program folder is not writable: the log goes to %s/",
                                          data.folder.c_str());
    // Shown before the download starts, so the message about an earlier crash does not come up in
    // the middle of a run.
    ShowPendingCrashReport();

    // A BLF named at start is downloaded at once.
    if (!arguments.isEmpty()) {
        // A function set through SetStartDownload replaces the frame's own start command.
        if (m_startDownload)
            m_startDownload();
        else
            m_frame->StartDownload();
    }
    return true;
}

// Sends the first argument to the running instance, or an empty text when there is none, which
// only brings its window forward. The program folder and the current folder are both passed along
// because the receiving process may have been started from a different folder.
bool CBurnholdApp::ActivateFirstInstance(const QStringList& arguments)
{
    std::string path;
    if (!arguments.isEmpty()) {
        path = blfpath::HandOverArgument(arguments.front().toStdString(), GetExeDirectory(),
                                         QDir::currentPath().toStdString());
        // A path with a line break is dropped, and the hand-over is sent as if no BLF had been
        // named.
        if (path.find('\n') != std::string::npos)
            path.clear();
    }
    return m_instance->SendToFirst(QByteArray::fromStdString(path));
}

void CBurnholdApp::OnHandOver(const QByteArray& received)
{
    // Stays empty when the path is refused, the user keeps the open BLF or opening fails, so the
    // signal tells these apart from a real opening.
    QString opened;
    // Only an existing BLF file is opened; anything else only brings the
    // window forward. A hand-over never starts a download.
    if (const auto path = blfpath::AcceptHandOver(received.toStdString())) {
        if (OpenDocumentFile(*path))
            opened = QString::fromStdString(*path);
    }
    m_frame->BringToFront();
    emit HandOverHandled(opened);
}

// Used for the start argument, recent files and hand-overs. OnFileOpen asks the question itself
// and goes straight to OpenAfterQuestion, so the user is not asked twice.
bool CBurnholdApp::OpenDocumentFile(const std::string& path)
{
    // Closing the documents saves nothing: unsaved changes are asked
    // about first, and Cancel keeps the BLF that is open.
    if (!m_services.documents.QueryCloseBlf())
        return false;
    return OpenAfterQuestion(path);
}

// Closes everything without asking, so QueryCloseBlf must have agreed beforehand. If the BLF
// cannot be opened, the previous one is already gone, the download-status document stays open and
// the recent list is unchanged.
bool CBurnholdApp::OpenAfterQuestion(const std::string& path)
{
    m_services.documents.CloseAllDocuments();
    // Closing the download-status document made it pending again.
    m_downloadStatusPending = true;
    // The resolved path is also what goes into the recent list, so a bare name given at start is
    // stored with its folder.
    const std::string resolved = blfpath::ResolveAgainstProgramFolder(path, GetExeDirectory());
    m_services.documents.OpenDownloadStatus();
    m_downloadStatusPending = false;
    if (!m_services.documents.OpenBlf(resolved))
        return false;
    m_recentFiles = mainframe::AddRecentFile(m_recentFiles, resolved);
    QStringList stored;
    for (const std::string& file : m_recentFiles)
        stored.append(QString::fromStdString(file));
    // Written at each successful opening rather than at exit, so the list does not depend on how
    // the program ends.
    m_services.settings.setValue(kRecentKey, stored);
    if (m_frame)
        m_frame->SetRecentFiles(m_recentFiles);
    return true;
}

void CBurnholdApp::OnFileNew()
{
    // Does nothing once the download-status document has been opened, so repeated File New
    // commands do not add a second one.
    if (!m_downloadStatusPending)
        return;
    m_downloadStatusPending = false;
    m_services.documents.OpenDownloadStatus();
}

void CBurnholdApp::OnFileOpen()
{
    // The chooser starts at the open BLF, or in the program folder when none is open.
    const std::string start = m_frame && !m_frame->CurrentBlfPath().empty() ? m_frame->CurrentBlfPath()
                                                                            : GetExeDirectory();
    const auto chosen = m_services.files.ChooseOpen("Open", start, kBlfFilter);
    if (!chosen)
        return;
    // The extension is checked before the question about unsaved changes, so a wrong choice leaves
    // the open BLF untouched.
    if (!blfpath::HasBlfExtension(*chosen)) {
        m_services.prompter.Show(kWrongFormat, {}, bhctl::BoxIcon::Warning);
        return;
    }
    if (!m_services.documents.QueryCloseBlf())
        return;
    // Two or more windows mean a BLF is open beside the download-status document. The frame has to
    // forget it once its document is closed; OpenAfterQuestion then closes again with nothing left
    // to close.
    if (m_frame && m_frame->MdiArea()->subWindowList().size() >= 2) {
        m_services.documents.CloseAllDocuments();
        m_frame->ForgetActiveBlf();
    }
    OpenAfterQuestion(*chosen);
}

void CBurnholdApp::OnAppAbout()
{
    CAboutDlg about(m_frame.get());
    about.exec();
}

void CBurnholdApp::ShowPendingCrashReport()
{
    // An empty folder means no crash reports were set up, so there is nothing to look for.
    if (m_services.crashReportFolder.empty())
        return;
    if (const auto report = crashreport::TakePendingReport(m_services.crashReportFolder))
        m_services.prompter.Show(crashreport::ReportMessage(*report), {}, bhctl::BoxIcon::Information);
}

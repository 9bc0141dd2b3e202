#include "burnhold/widgets/qt_document_templates.h"

#include "burnhold/core/main_frame_rules.h"
#include "burnhold/core/program_log.h"
#include "burnhold/widgets/file_property_frame.h"
#include "burnhold/widgets/file_property_view.h"
#include "burnhold/widgets/file_transfer_view.h"
#include "burnhold/widgets/main_frame.h"
#include "imagetools/base/zmrbhd_exception.h"

#include <QCloseEvent>
#include <QMdiArea>
#include <QTimer>
#include <QMdiSubWindow>

namespace {

void LogLine(const std::string& line)
{
    try {
        CLog::GetInstance(nullptr)->PrintText(0, line);
    } catch (const CZMRBHDexception&) {
        // The log could not be opened; the main frame said so at start.
    }
}

// A document window goes before its document: the window lets go of the
// frame first, so nothing it signals on its way out reaches a half-gone
// frame.
void CloseWindow(QMdiSubWindow* window)
{
    if (window == nullptr)
        return;
    QWidget* widget = window->widget();
    window->setWidget(nullptr);
    delete window;
    delete widget;
}

}  // namespace

QtDocumentTemplates::QtDocumentTemplates(bhctl::Prompter& prompter, BlfFileChooser& files, DialogLauncher& dialogs,
                                         QObject* parent)
    : QObject(parent), m_prompter(prompter), m_files(files), m_dialogs(dialogs)
{
}

QtDocumentTemplates::~QtDocumentTemplates()
{
    CloseWindow(m_blf);
    CloseWindow(m_status);
}

CFilePropertyFrame* QtDocumentTemplates::BlfFrame() const
{
    return m_blf ? qobject_cast<CFilePropertyFrame*>(m_blf->widget()) : nullptr;
}

int QtDocumentTemplates::DocumentCount() const
{
    return (m_blf ? 1 : 0) + (m_status ? 1 : 0);
}

bool QtDocumentTemplates::QueryCloseBlf()
{
    CFilePropertyFrame* frame = BlfFrame();
    return frame == nullptr || frame->Document().QueryCloseBlf();
}

void QtDocumentTemplates::CloseAllDocuments()
{
    if (CMainFrame* main = MainFrame()) {
        if (m_blf)
            main->ForgetActiveBlf();
    }
    // Closed directly: nothing is asked or saved.
    CloseWindow(m_blf);
    CloseWindow(m_status);
    if (CMainFrame* main = MainFrame())
        main->UpdateCommandUi();
}

bool QtDocumentTemplates::OpenDownloadStatus()
{
    CMainFrame* main = MainFrame();
    if (main == nullptr || m_status)
        return false;
    auto* view = new CFileTransferView;
    m_status = main->MdiArea()->addSubWindow(view);
    m_status->setObjectName(QStringLiteral("downloadStatusFrame"));
    m_status->setWindowTitle(QString::fromLatin1(kDownloadStatusTitle));
    m_status->setAttribute(Qt::WA_DeleteOnClose);
    m_status->installEventFilter(this);
    main->RememberDownloadStatusView(view);
    // After the main frame's own handler, which takes the activated BLF's
    // title; held by the main frame, which drops its area's connections as
    // it goes.
    disconnect(m_captionConnection);
    m_captionConnection =
        connect(main->MdiArea(), &QMdiArea::subWindowActivated, main, [this] { UpdateStatusCaption(); });
    m_status->showMaximized();
    main->UpdateCommandUi();
    return true;
}

bool QtDocumentTemplates::OpenBlf(const std::string& path)
{
    CMainFrame* main = MainFrame();
    if (main == nullptr)
        return false;
    auto* frame = new CFilePropertyFrame(BlfDocumentServices{m_prompter, m_files, m_dialogs, *main, LogLine});
    frame->SetDocumentCount([this] { return DocumentCount(); });
    frame->SetCloseAllDocuments([this] { CloseAllDocuments(); });
    frame->SetForgetActiveBlf([main] { main->ForgetActiveBlf(); });
    connect(frame, &CFilePropertyFrame::CommandRan, main, &CMainFrame::UpdateCommandUi);
    frame->Document().OnOpenDocument(path);

    m_blf = main->MdiArea()->addSubWindow(frame);
    m_blf->setAttribute(Qt::WA_DeleteOnClose);
    m_blf->setWindowTitle(QString::fromStdString(frame->Document().Title()));
    main->SetBlfTitle(frame->Document().Title());
    UpdateStatusCaption();
    main->ShowOptionsText(frame->Document().OptionFlags());
    m_blf->showMaximized();
    main->MdiArea()->setActiveSubWindow(m_blf);
    main->UpdateDebugTitle();
    main->UpdateCommandUi();
    return true;
}

void QtDocumentTemplates::UpdateStatusCaption()
{
    CMainFrame* main = MainFrame();
    if (!m_status || main == nullptr)
        return;
    const bool active = main->MdiArea()->activeSubWindow() == m_status;
    m_status->setWindowTitle(QString::fromStdString(
        mainframe::DownloadStatusCaption(kDownloadStatusTitle, active, main->BlfTitle())));
}

bool QtDocumentTemplates::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Close || watched != m_status)
        return QObject::eventFilter(watched, event);
    // The download-status tab closes only when it is the one tab left in
    // single-device mode, and then takes every document with it.
    CMainFrame* main = MainFrame();
    const bool alone = main != nullptr && main->MdiArea()->subWindowList().size() == 1;
    event->ignore();
    if (alone && !main->MultipleDevices())
        QTimer::singleShot(0, this, [this] { CloseAllDocuments(); });
    return true;
}

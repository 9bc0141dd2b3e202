#include "burnhold/widgets/main_frame.h"

#include "burnhold/core/program_log.h"
#include "burnhold/widgets/anim_ctrl_ex.h"
#include "burnhold/widgets/log_wnd.h"
#include "imagetools/base/program_folder.h"
#include "imagetools/base/zmrbhd_exception.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QToolBar>
#include <QUrl>
#include <QWindow>

namespace {

constexpr int kSingleDeviceStrip = 404;
constexpr int kMultipleDeviceStrip = 403;
const char* const kLookKey = "ApplicationLook";
const char* const kGeometryKey = "Workspace/Geometry";
const char* const kStateKey = "Workspace/State";

QColor Rgb(uint32_t rgb)
{
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

}  // namespace

CMainFrame::CMainFrame(FrameServices services, QWidget* parent) : QMainWindow(parent), m_services(services)
{
    // The caption is the program's, never a document's.
    setWindowTitle(QString::fromLatin1(mainframe::kProgramTitle));
    setObjectName(QStringLiteral("mainFrame"));
    m_look = mainframe::ValidLook(m_services.settings.value(kLookKey, mainframe::kDefaultLook).toInt());
}

CMainFrame::~CMainFrame()
{
    CLog::DeleteInstance();
}

bool CMainFrame::Create()
{
    m_mdi = new QMdiArea(this);
    m_mdi->setObjectName(QStringLiteral("mdiArea"));
    m_mdi->setViewMode(QMdiArea::TabbedView);
    m_mdi->setTabPosition(QTabWidget::North);
    m_mdi->setTabsClosable(true);
    m_mdi->setDocumentMode(true);
    setCentralWidget(m_mdi);

    CreateMenus();
    CreateToolBar();
    CreateStatusBar();

    m_logo = new CAnimCtrlEx(this);
    m_logo->setObjectName(QStringLiteral("logo_59394"));
    m_logo->resize(20, 20);
    if (!m_logo->LoadStrip(kSingleDeviceStrip))
        return false;
    m_logo->Play();
    menuBar()->setCornerWidget(m_logo, Qt::TopRightCorner);

    m_logPane = new CLogWnd(m_services.prompter, m_services.files, this);
    addDockWidget(Qt::BottomDockWidgetArea, m_logPane);
    if (QMenu* bars = menuBar()->findChild<QMenu*>(QStringLiteral("toolbarsMenu")))
        bars->addAction(m_logPane->toggleViewAction());

    OnApplicationLook(m_look);
    restoreGeometry(m_services.settings.value(kGeometryKey).toByteArray());
    restoreState(m_services.settings.value(kStateKey).toByteArray());

    try {
        CLog::GetInstance(m_logPane);
    } catch (const CZMRBHDexception&) {
        m_services.prompter.Show("Failed to create log file ", "Error Message", BoxIcon::Error);
    }
    return true;
}

QAction* CMainFrame::AddCommand(QMenu* menu, int id, const QString& text)
{
    QAction* action = menu->addAction(text);
    action->setObjectName(QStringLiteral("command_%1").arg(id));
    m_commands[id] = action;
    return action;
}

QAction* CMainFrame::Action(int commandId) const
{
    const auto found = m_commands.find(commandId);
    return found == m_commands.end() ? nullptr : found->second;
}

void CMainFrame::CreateMenus()
{
    m_fileMenu = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* fileNew = AddCommand(m_fileMenu, 57600, QStringLiteral("&New"));
    fileNew->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    connect(fileNew, &QAction::triggered, this, &CMainFrame::FileNewRequested);
    QAction* open = AddCommand(m_fileMenu, 57601, QStringLiteral("&Open..."));
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    open->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
    open->setStatusTip(QStringLiteral("Open an existing document"));
    open->setToolTip(QStringLiteral("Open"));
    connect(open, &QAction::triggered, this, &CMainFrame::FileOpenRequested);
    QAction* close = AddCommand(m_fileMenu, 57602, QStringLiteral("&Close"));
    connect(close, &QAction::triggered, this, [this] { m_mdi->closeActiveSubWindow(); });
    m_recentSeparator = m_fileMenu->addSeparator();
    for (size_t i = 0; i < mainframe::kRecentFiles; ++i) {
        QAction* recent = m_fileMenu->addAction(QString());
        recent->setVisible(false);
        connect(recent, &QAction::triggered, this,
                [this, recent] { emit RecentFileRequested(recent->data().toString()); });
        m_recentActions.push_back(recent);
    }
    m_fileMenu->addSeparator();
    QAction* exit = AddCommand(m_fileMenu, 57665, QStringLiteral("E&xit"));
    connect(exit, &QAction::triggered, this, &QWidget::close);

    // Save, Start and Stop belong to the BLF document and the download
    // control; without them they stay disabled.
    QAction* save = new QAction(style()->standardIcon(QStyle::SP_DialogSaveButton), QStringLiteral("&Save"), this);
    save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    save->setStatusTip(QStringLiteral("Save the active document"));
    save->setToolTip(QStringLiteral("Save"));
    save->setEnabled(false);
    m_commands[57603] = save;
    QAction* start = new QAction(style()->standardIcon(QStyle::SP_MediaPlay), QStringLiteral("Start"), this);
    start->setStatusTip(QStringLiteral("Start download"));
    start->setEnabled(false);
    m_commands[32793] = start;
    QAction* stop = new QAction(style()->standardIcon(QStyle::SP_MediaStop), QStringLiteral("Stop"), this);
    stop->setStatusTip(QStringLiteral("Stop download"));
    stop->setEnabled(false);
    m_commands[32814] = stop;

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    QMenu* bars = view->addMenu(QStringLiteral("&Toolbars and Docking Windows"));
    bars->setObjectName(QStringLiteral("toolbarsMenu"));
    QAction* statusBarShown = AddCommand(view, 59393, QStringLiteral("&Status Bar"));
    statusBarShown->setCheckable(true);
    statusBarShown->setChecked(true);
    connect(statusBarShown, &QAction::toggled, this, [this](bool on) { statusBar()->setVisible(on); });
    QMenu* looks = view->addMenu(QStringLiteral("&Application Look"));
    m_looks = new QActionGroup(this);
    for (const mainframe::Look& look : mainframe::Looks()) {
        QAction* item = AddCommand(looks, look.id, QString::fromLatin1(look.menuText));
        item->setCheckable(true);
        m_looks->addAction(item);
        connect(item, &QAction::triggered, this, [this, id = look.id] { OnApplicationLook(id); });
    }
    // The list-view items have no handler and show disabled.
    for (const char* text : {"Lar&ge Icons", "S&mall Icons", "&List", "&Details"})
        view->addAction(QString::fromLatin1(text))->setEnabled(false);
    QMenu* arrange = view->addMenu(QStringLiteral("Arrange &Icons"));
    arrange->addAction(QStringLiteral("By &Name"))->setEnabled(false);
    arrange->addAction(QStringLiteral("&Auto Arrange"))->setEnabled(false);
    view->addAction(QStringLiteral("Lin&e up Icons"))->setEnabled(false);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    QAction* about = AddCommand(help, 57664, QStringLiteral("&About Burnhold..."));
    connect(about, &QAction::triggered, this, &CMainFrame::AboutRequested);
    QMenu* platforms = help->addMenu(QStringLiteral("Supported platforms..."));
    for (const char* name : {"VESTAFx", "ORMONDx", "VESTAE", "VESTAN", "VESTAP", "VESTAK", "VESTAL", "VESTAM",
                             "VESTAR", "VESTAMU", "VESTAQ", "VESTAS", "VESTAT", "VESTAU", "VESTAV", "VESTAW",
                             "VESTAY"})
        platforms->addAction(QString::fromLatin1(name))->setEnabled(false);
    QAction* location = AddCommand(help, 32932, QStringLiteral("Open Burnhold Location"));
    connect(location, &QAction::triggered, this, [] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(GetExeDirectory())));
    });
}

void CMainFrame::CreateToolBar()
{
    m_toolbar = addToolBar(QStringLiteral("Standard"));
    m_toolbar->setObjectName(QStringLiteral("toolbar_358"));
    m_toolbar->addAction(Action(57601));
    m_toolbar->addAction(Action(57603));
    m_toolbar->addAction(Action(32793));
    m_toolbar->addAction(Action(32814));
    if (QMenu* bars = menuBar()->findChild<QMenu*>(QStringLiteral("toolbarsMenu")))
        bars->addAction(m_toolbar->toggleViewAction());
}

void CMainFrame::CreateStatusBar()
{
    QStatusBar* bar = statusBar();
    m_pane1 = new StatusPane(200, bar);
    m_pane1->setObjectName(QStringLiteral("statusPane1"));
    m_pane1->setText(QString::fromLatin1(kInitialStatus));
    m_progress = new StatusProgress(500, bar);
    m_progress->setObjectName(QStringLiteral("statusProgress2"));
    m_progress->setEnabled(false);
    m_progress->setTextVisible(false);
    m_pane3 = new StatusPane(5, bar);
    m_pane4 = new StatusPane(200, bar);
    m_pane4->setObjectName(QStringLiteral("statusPane4"));
    m_pane4->setStyleSheet(QStringLiteral("color: rgb(100, 0, 200);"));
    m_pane5 = new StatusPane(0, bar);
    m_pane5->setObjectName(QStringLiteral("statusPane5"));
    m_pane5->setStyleSheet(QStringLiteral("color: rgb(66, 66, 255);"));
    m_pane5->setFrameStyle(QFrame::Panel | QFrame::Raised);
    bar->addWidget(m_pane1);
    bar->addWidget(m_progress);
    bar->addWidget(m_pane3);
    bar->addWidget(m_pane4);
    bar->addWidget(m_pane5, 1);
}

StatusPane* CMainFrame::Pane(int index) const
{
    switch (index) {
    case 1: return m_pane1;
    case 3: return m_pane3;
    case 4: return m_pane4;
    case 5: return m_pane5;
    default: return nullptr;
    }
}

QTabBar* CMainFrame::MdiTabBar() const
{
    return m_mdi != nullptr ? m_mdi->findChild<QTabBar*>() : nullptr;
}

void CMainFrame::ShowOptionsText(uint32_t flags)
{
    m_pane4->setText(QString::fromStdString(mainframe::OptionsText(flags)));
}

void CMainFrame::UpdateDebugTitle()
{
    QWidget* frame = m_mdi != nullptr && m_mdi->currentSubWindow() != nullptr ? m_mdi->currentSubWindow()
                                                                                 : static_cast<QWidget*>(this);
    const std::string caption = frame->windowTitle().toStdString();
    frame->setWindowTitle(QString::fromStdString(mainframe::DebugCaption(caption, DebugMode())));
}

void CMainFrame::ForgetActiveBlf()
{
    m_imageListView = nullptr;
    m_blfTitle.clear();
    m_blfTitle2.clear();
}

void CMainFrame::OnApplicationLook(int id)
{
    m_look = mainframe::ValidLook(id);
    for (const mainframe::Look& look : mainframe::Looks()) {
        if (look.id != m_look)
            continue;
        QPalette palette = QApplication::palette();
        palette.setColor(QPalette::Window, Rgb(look.window));
        palette.setColor(QPalette::Base, Rgb(look.base));
        palette.setColor(QPalette::AlternateBase, Rgb(look.window));
        palette.setColor(QPalette::Button, Rgb(look.button));
        palette.setColor(QPalette::WindowText, Rgb(look.text));
        palette.setColor(QPalette::ButtonText, Rgb(look.text));
        palette.setColor(QPalette::Text, Rgb(look.text));
        palette.setColor(QPalette::Highlight, Rgb(look.highlight));
        setPalette(palette);
        if (m_mdi != nullptr)
            m_mdi->setBackground(Rgb(look.window).darker(125));
    }
    if (QAction* item = Action(m_look))
        item->setChecked(true);
    m_services.settings.setValue(kLookKey, m_look);
}

void CMainFrame::ApplyDeviceModeLogo(bool multipleDevices)
{
    m_multipleDevices = multipleDevices;
    if (m_logo->LoadStrip(multipleDevices ? kMultipleDeviceStrip : kSingleDeviceStrip))
        m_logo->Play();
}

void CMainFrame::BringToFront()
{
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

void CMainFrame::SetRecentFiles(const std::vector<std::string>& files)
{
    for (size_t i = 0; i < m_recentActions.size(); ++i) {
        QAction* action = m_recentActions[i];
        if (i < files.size()) {
            const QString path = QString::fromStdString(files[i]);
            action->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(path));
            action->setData(path);
            action->setVisible(true);
        } else {
            action->setVisible(false);
        }
    }
}

void CMainFrame::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (m_pane1 == nullptr)
        return;
    const mainframe::PaneWidths widths = mainframe::PaneWidthsFor(width());
    m_pane1->SetPaneWidth(widths.pane1);
    m_progress->SetPaneWidth(widths.pane2);
    m_pane4->SetPaneWidth(widths.pane4);
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    if (m_downloadState == 1 && m_finishDownload)
        m_finishDownload();
    m_closing = true;
    m_services.settings.setValue(kGeometryKey, saveGeometry());
    m_services.settings.setValue(kStateKey, saveState());
    event->accept();
}

void CMainFrame::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Keys reach the window first: the debug chord is watched there, each
    // key press seen once whichever control has the focus.
    if (!m_keysWatched && windowHandle() != nullptr) {
        windowHandle()->installEventFilter(this);
        m_keysWatched = true;
    }
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == windowHandle() && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease))
        OnKey(static_cast<QKeyEvent*>(event), event->type() == QEvent::KeyPress);
    // The key goes on to its control either way.
    return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::OnKey(QKeyEvent* key, bool pressed)
{
    if (key->isAutoRepeat())
        return;
    if (key->key() == Qt::Key_S) {
        m_chord.KeyS(pressed);
        return;
    }
    if (!pressed || key->key() != Qt::Key_D)
        return;
    const bool wasDebug = m_chord.DebugMode();
    if (!m_chord.KeyD(key->modifiers().testFlag(Qt::ControlModifier), m_toolbar->isVisible()))
        return;
    m_services.prompter.Show(wasDebug ? mainframe::kLeaveDebugText : mainframe::kEnterDebugText, {},
                             BoxIcon::Warning);
    UpdateDebugTitle();
    if (wasDebug && m_imageListView != nullptr)
        m_imageListView->EnableTimIncludedImages();
}

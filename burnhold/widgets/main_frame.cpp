/*
 * Builds the main window and stands between the user, the open BLF documents and the download
 * control. Menu and toolbar actions are kept by command id; a triggered action goes either to the
 * active BLF frame or to the control, and UpdateCommandUi then sets the menus and buttons again
 * from what those two report. The constructor installs a control with a refusing engine,
 * AttachEngine swaps in a real one, and Create must run before documents are added because the
 * command code relies on the actions it makes. Records from the engine come back through the link
 * to the control, which drives the status panes, progress bar and status view through this frame.
 * The list of the last activated BLF document is remembered, so that a run can find its document
 * while another tab is in front.
 */
#include "burnhold/widgets/main_frame.h"

#include "burnhold/core/program_log.h"
#include "burnhold/widgets/anim_ctrl_ex.h"
#include "burnhold/widgets/engine_link.h"
#include "burnhold/widgets/file_transfer_view.h"
#include "burnhold/widgets/file_property_frame.h"
#include "burnhold/widgets/file_property_view.h"
#include "burnhold/widgets/log_wnd.h"
#include "burnhold/widgets/program_icons.h"
#include "imagetools/base/program_folder.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/toolapi/tool_entries.h"

#include <QActionGroup>
#include <QCursor>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QToolBar>
#include <QUrl>
#include <QWindow>

namespace {

// Strip numbers handed to LoadStrip; ApplyDeviceModeLogo picks between them by device mode, and
// Create starts with the single-device one.
constexpr int kSingleDeviceStrip = 404;
constexpr int kMultipleDeviceStrip = 403;
// Written back by OnApplicationLook, read by the constructor. Renaming a key loses the setting
// users have stored under it.
const char* const kLookKey = "ApplicationLook";
// Both are written in closeEvent and read in Create, so a close that the user cancels leaves the
// stored layout as it was.
const char* const kGeometryKey = "Workspace/Geometry";
const char* const kStateKey = "Workspace/State";

// Until the program attaches its engine, a start is refused.
class NoEngine final : public DownloadEngine {
public:
    // False makes a start fail in the ordinary way, so the control needs no null test for its
    // engine.
    bool InitializeBL(const InstanceParam*) override { return false; }
    bool TerminateBL() override { return true; }
};

// A function-local static outlives the frames, so the reference the first control holds stays
// valid until AttachEngine replaces that control.
NoEngine& NoEngineAtAll()
{
    static NoEngine none;
    return none;
}

// Splits a 0xRRGGBB number; the top byte is ignored. 0x336699 gives red 0x33 = 51, green 0x66 =
// 102, blue 0x99 = 153.
QColor Rgb(uint32_t rgb)
{
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

}  // namespace

// Makes no child widgets; that is left to Create. Until then m_mdi is null, which several methods
// test for, while m_control exists from here on.
CMainFrame::CMainFrame(FrameServices services, QWidget* parent) : QMainWindow(parent), m_services(services)
{
    // The caption is the program's, never a document's.
    setWindowTitle(QString::fromLatin1(mainframe::kProgramTitle));
    setWindowIcon(programicons::ProgramIcon());
    setObjectName(QStringLiteral("mainFrame"));
    // The settings can hold any number, so the id passes through ValidLook before use. With
    // nothing stored, kDefaultLook is taken.
    m_look = mainframe::ValidLook(m_services.settings.value(kLookKey, mainframe::kDefaultLook).toInt());
    MakeControl(NoEngineAtAll(), SystemClock());
}

// Replaces the control with one bound to this engine and clock. The starter keeps a reference to
// the engine, so the engine must outlive the control. The three callables below are evaluated at
// the time of use, not now, and so see later changes of document, link and mode.
void CMainFrame::MakeControl(DownloadEngine& engine, Clock& clock)
{
    // A log failure is swallowed here so that it cannot break off a download; each line simply
    // goes unlogged.
    auto log = [](int32_t device, const std::string& line) {
        try {
            CLog::GetInstance(nullptr)->PrintText(device, line);
        } catch (const CZMRBHDexception&) {
            // The log could not be opened; the frame said so at start.
        }
    };
    // Finds the document a run works on. The active BLF frame wins; if another kind of tab is in
    // front, such as the download status, the frame whose image list was activated last is used.
    // Null when neither exists.
    auto frame = [this]() -> BlfDocumentState* {
        CFilePropertyFrame* found = ActiveBlfFrame();
        if (found == nullptr && m_mdi != nullptr)
            for (QMdiSubWindow* window : m_mdi->subWindowList())
                if (auto* blf = qobject_cast<CFilePropertyFrame*>(window->widget()))
                    if (&blf->Document().ImageList() == m_imageListView)
                        found = blf;
        return found != nullptr ? &found->Document() : nullptr;
    };
    // Device mode, debug mode and temp folder are read afresh for each start. The callback user is
    // held by shared pointer, so it stays alive as long as the start services keep it; without a
    // link it is empty.
    auto starter = [this, &engine](BlfDocumentState& document) {
        std::shared_ptr<void> user = m_link ? m_link->CallbackUser() : std::shared_ptr<void>();
        return downloadstart::StartDownload(
            document, downloadstart::StartServices{m_services.prompter, engine, MultipleDevices(), DebugMode(),
                                                   user, GetDownloadTempFolder()});
    };
    // The mode is read from the old control before the assignment below destroys it. On the first
    // call there is no old control and the mode is single.
    const bool multiple = m_control && m_control->MultipleDevices();
    m_control = std::make_unique<DownloadControl>(
        DownloadControl::Services{m_services.prompter, engine, *this, clock, log, GetExeDirectory()}, frame,
        starter);
    // Carries the user's choice over: switching to Multi Phones before the engine is attached
    // would otherwise be lost.
    if (multiple)
        m_control->SetDeviceMode(true);
}

// Can be called again with another engine. A null link is allowed: the control is still replaced,
// but no records or messages arrive.
void CMainFrame::AttachEngine(DownloadEngine& engine, QtEngineLink* link, Clock& clock)
{
    // Without this, records from the former engine would still reach OnDownloadMessage and be fed
    // to the new control.
    if (m_link)
        disconnect(m_link, nullptr, this, nullptr);
    m_link = link;
    MakeControl(engine, clock);
    if (link == nullptr)
        return;
    // The link hands records on from the GUI thread's own event loop; the
    // engine thread only queued them, never waiting (the GUI thread may be
    // waiting in TerminateBL for the very thread that delivers).
    connect(link, &QtEngineLink::RecordArrived, this, &CMainFrame::OnDownloadMessage);
    // Queued, so the box opens from a later turn of the event loop and not inside the emitting
    // call, which would otherwise be held up until the user answers.
    connect(
        link, &QtEngineLink::MessageArrived, this,
        [this](const QString& text, const QString& title) {
            m_services.prompter.Show(text.toStdString(), title.toStdString(), bhctl::BoxIcon::None);
        },
        Qt::QueuedConnection);
}

CMainFrame::~CMainFrame()
{
    // The document windows go with the window: their leaving reaches no
    // part of this frame that is already gone.
    if (m_mdi != nullptr)
        disconnect(m_mdi, nullptr, this, nullptr);
    // The log pane is a child widget and is still alive here; the base class deletes it
    // afterwards, and its destructor then calls the static CLog::DetachPane.
    CLog::DeleteInstance();
}

// Builds the window once, after construction. False means the logo strip could not be loaded, and
// the steps after it have then not run. A log that cannot be opened is reported to the user but
// does not fail the call.
bool CMainFrame::Create()
{
    m_mdi = new QMdiArea(this);
    m_mdi->setObjectName(QStringLiteral("mdiArea"));
    m_mdi->setViewMode(QMdiArea::TabbedView);
    m_mdi->setTabPosition(QTabWidget::North);
    m_mdi->setTabsClosable(true);
    m_mdi->setDocumentMode(true);
    setCentralWidget(m_mdi);
    // Documents must not be added until Create is done: activation ends in UpdateCommandUi, which
    // uses the actions made below without testing each for null.
    connect(m_mdi, &QMdiArea::subWindowActivated, this, &CMainFrame::OnSubWindowActivated);

    // The order matters. The document menus and the toolbar reuse actions that CreateMenus
    // registers, and the toolbar also looks up the "toolbarsMenu" made there.
    CreateMenus();
    CreateDocumentMenus();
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

    // Called only now because it colours the document area and ticks the menu item of the look,
    // and both must exist.
    OnApplicationLook(m_look);
    // With nothing stored the byte array is empty and restoreGeometry returns false, which leads
    // to the first-start size.
    if (!restoreGeometry(m_services.settings.value(kGeometryKey).toByteArray())) {
        // A first start: room for the image list's columns and readable
        // status panes, within the screen.
        QSize size(kFirstWidth, kFirstHeight);
        // boundedTo takes the smaller value of each dimension separately, so a wide but low screen
        // cuts only the height.
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            size = size.boundedTo(screen->availableGeometry().size());
        resize(size);
    }
    // Qt matches the toolbar and dock pane by object name, so both must already exist, and
    // changing their names would make the stored layout miss them.
    restoreState(m_services.settings.value(kStateKey).toByteArray());
    // The first call also fills the menu bar with the main menus, other than the toolbar and
    // status bar, which stand on their own.
    UpdateCommandUi();

    try {
        // Passing the pane connects it to the log. If opening fails, later log lines hit the same
        // exception in the control's log callable and are dropped there.
        CLog::GetInstance(m_logPane);
    } catch (const CZMRBHDexception&) {
        m_services.prompter.Show("Failed to create log file ", "Error Message", bhctl::BoxIcon::Error);
    }
    return true;
}

// Registers the action under its id, which is how the rest of the class finds it. Ids must be
// unique: a second action with the same id would replace the first in m_commands.
QAction* CMainFrame::AddCommand(QMenu* menu, int id, const QString& text)
{
    QAction* action = menu->addAction(text);
    action->setObjectName(QStringLiteral("command_%1").arg(id));
    m_commands[id] = action;
    return action;
}

// Null for an unregistered id. Callers that pass fixed ids use the result directly, so those ids
// must stay registered by the two menu builders.
QAction* CMainFrame::Action(int commandId) const
{
    const auto found = m_commands.find(commandId);
    return found == m_commands.end() ? nullptr : found->second;
}

void CMainFrame::CreateMenus()
{
    m_fileMenu = menuBar()->addMenu(QStringLiteral("&File"));
    m_mainMenus.append(m_fileMenu);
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
    // A fixed set of hidden actions is made once; SetRecentFiles later fills and shows as many as
    // there are files, so the menu is never rebuilt.
    for (size_t i = 0; i < mainframe::kRecentFiles; ++i) {
        QAction* recent = m_fileMenu->addAction(QString());
        recent->setVisible(false);
        // The path comes from the action's data at the moment of the click, not from its text,
        // which carries a number and a mnemonic mark.
        connect(recent, &QAction::triggered, this,
                [this, recent] { emit RecentFileRequested(recent->data().toString()); });
        m_recentActions.push_back(recent);
    }
    m_fileMenu->addSeparator();
    QAction* exit = AddCommand(m_fileMenu, 57665, QStringLiteral("E&xit"));
    // Goes through closeEvent, so the questions about unsaved documents and the saving of the
    // layout apply here too.
    connect(exit, &QAction::triggered, this, &QWidget::close);

    // Save, Start and Stop belong to the BLF document and the download
    // control; without them they stay disabled.
    QAction* save = new QAction(style()->standardIcon(QStyle::SP_DialogSaveButton), QStringLiteral("&Save"), this);
    save->setObjectName(QStringLiteral("command_57603"));
    save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    save->setStatusTip(QStringLiteral("Save the active document"));
    save->setToolTip(QStringLiteral("Save"));
    save->setEnabled(false);
    m_commands[cmd::kFileSave] = save;
    // Puts Save among the commands whose state UpdateCommandUi asks of the active BLF frame. Start
    // and Stop are not listed, since the control decides theirs.
    m_documentCommands.push_back(cmd::kFileSave);
    connect(save, &QAction::triggered, this, [this] { RouteCommand(cmd::kFileSave); });
    QAction* start = new QAction(programicons::StartIcon(), QStringLiteral("Start"), this);
    start->setObjectName(QStringLiteral("command_32793"));
    start->setStatusTip(QStringLiteral("Start download"));
    start->setEnabled(false);
    m_commands[cmd::kStart] = start;
    // The refresh right after the call lets Start and Stop change places at once, without waiting
    // for the first record of the run.
    connect(start, &QAction::triggered, this, [this] {
        OnStartDownload();
        UpdateCommandUi();
    });
    QAction* stop = new QAction(programicons::StopIcon(), QStringLiteral("Stop"), this);
    stop->setObjectName(QStringLiteral("command_32814"));
    stop->setStatusTip(QStringLiteral("Stop download"));
    stop->setEnabled(false);
    m_commands[cmd::kStop] = stop;
    connect(stop, &QAction::triggered, this, [this] {
        OnStopDownload();
        UpdateCommandUi();
    });

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    m_mainMenus.append(view);
    QMenu* bars = view->addMenu(QStringLiteral("&Toolbars and Docking Windows"));
    bars->setObjectName(QStringLiteral("toolbarsMenu"));
    QAction* statusBarShown = AddCommand(view, 59393, QStringLiteral("&Status Bar"));
    statusBarShown->setCheckable(true);
    statusBarShown->setChecked(true);
    connect(statusBarShown, &QAction::toggled, this, [this](bool on) { statusBar()->setVisible(on); });
    QMenu* looks = view->addMenu(QStringLiteral("&Application Look"));
    // An action group is exclusive by default, so ticking one look unticks the previous one and
    // OnApplicationLook need not clear it.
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
    m_mainMenus.append(help);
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

// Adds a command that belongs to the active BLF frame: disabled at first, routed by id, and
// refreshed with the others. Qt flips the mark of a checkable item on a click; the UpdateCommandUi
// at the end of RouteCommand then sets it to what the frame reports, so the mark follows the
// document.
QAction* CMainFrame::AddDocumentCommand(QMenu* menu, int id, const QString& text, bool checkable)
{
    QAction* action = AddCommand(menu, id, text);
    action->setCheckable(checkable);
    action->setEnabled(false);
    m_documentCommands.push_back(id);
    connect(action, &QAction::triggered, this, [this, id] { RouteCommand(id); });
    return action;
}

// Menu 322: the menu of the documents, while any is open. Its commands
// go to the active BLF frame; without one they show disabled.
void CMainFrame::CreateDocumentMenus()
{
    // These menus belong to the frame and stay out of the bar until UpdateCommandUi swaps the
    // sets. They appear there in the order they are made here.
    auto menu = [this](const char* title) {
        auto* added = new QMenu(QString::fromLatin1(title), this);
        m_documentMenus.append(added);
        return added;
    };
    QMenu* file = menu("File");
    // The same action objects as in the main File menu, so state and shortcuts are shared.
    // Separate actions with the same keys would make the shortcuts ambiguous.
    file->addAction(Action(cmd::kFileNew));
    file->addAction(Action(cmd::kFileOpen));
    file->addAction(Action(cmd::kFileClose));
    file->addAction(Action(cmd::kFileSave));
    AddDocumentCommand(file, cmd::kSaveAs, QStringLiteral("Save As"));

    // The device modes and Clear View belong to the download control.
    QMenu* mode = menu("Mode");
    // The two modes are in no action group. Clicking the mode already ticked would untick it, but
    // OnDeviceMode ends in UpdateCommandUi, which sets both marks from the control again.
    QAction* single = AddCommand(mode, cmd::kSinglePhones, QStringLiteral("Single Phones"));
    single->setCheckable(true);
    connect(single, &QAction::triggered, this, [this] { OnDeviceMode(false); });
    QAction* multi = AddCommand(mode, cmd::kMultiPhones, QStringLiteral("Multi Phones"));
    multi->setCheckable(true);
    connect(multi, &QAction::triggered, this, [this] { OnDeviceMode(true); });
    QMenu* view = menu("View");
    QAction* clear = AddCommand(view, cmd::kClearView, QStringLiteral("Clear View"));
    connect(clear, &QAction::triggered, this, &CMainFrame::OnClearView);

    QMenu* edit = menu("Edit");
    AddDocumentCommand(edit, cmd::kAdd, QStringLiteral("Add"));
    AddDocumentCommand(edit, cmd::kModify, QStringLiteral("Modify"));
    AddDocumentCommand(edit, cmd::kDelete, QStringLiteral("Delete"));
    AddDocumentCommand(edit, cmd::kMoveUp, QStringLiteral("Move Up"));
    AddDocumentCommand(edit, cmd::kMoveDown, QStringLiteral("Move Down"));
    AddDocumentCommand(edit, cmd::kEnableItem, QStringLiteral("Enable Item"));
    AddDocumentCommand(edit, cmd::kTimIncluded, QStringLiteral("Tim Included"));

    QMenu* options = menu("Options");
    QMenu* production = options->addMenu(QStringLiteral("Production Mode"));
    QMenu* burn = production->addMenu(QStringLiteral("Burn Flash"));
    // The labels repeat in the "Don't Burn Flash" submenu below; only the ids tell the six
    // commands apart.
    AddDocumentCommand(burn, cmd::kBurnOnlyReadFuse, QStringLiteral("Only Read Fuse"), true);
    AddDocumentCommand(burn, cmd::kBurnOnlyBurnFuse, QStringLiteral("Only Burn Fuse"), true);
    AddDocumentCommand(burn, cmd::kBurnBurnReadFuse, QStringLiteral("Burn/Read Fuse"), true);
    QMenu* noBurn = production->addMenu(QStringLiteral("Don't Burn Flash"));
    AddDocumentCommand(noBurn, cmd::kNoBurnOnlyReadFuse, QStringLiteral("Only Read Fuse"), true);
    AddDocumentCommand(noBurn, cmd::kNoBurnOnlyBurnFuse, QStringLiteral("Only Burn Fuse"), true);
    AddDocumentCommand(noBurn, cmd::kNoBurnBurnReadFuse, QStringLiteral("Burn/Read Fuse"), true);
    AddDocumentCommand(options, cmd::kEraseAllFlash, QStringLiteral("Erase All Flash"), true);
    AddDocumentCommand(options, cmd::kResetBbt, QStringLiteral("Reset BBT"), true);
    AddDocumentCommand(options, cmd::kEraseAllFlashOnly, QStringLiteral("EraseAllFlash Only"), true);
    AddDocumentCommand(options, cmd::kResetUeAfterBurning, QStringLiteral("ResetUE After Burning"), true);

    QMenu* property = menu("Property");
    AddDocumentCommand(property, cmd::kGeneralConfiguration, QStringLiteral("General Configuration"));
    AddDocumentCommand(property, cmd::kTimHeaderConfiguration, QStringLiteral("(N)TimHeader Configuration"));
    AddDocumentCommand(property, cmd::kEraseOnlyConfiguration, QStringLiteral("Erase Only Area(s) Configuration"));
    AddDocumentCommand(property, cmd::kSkipBlockConfiguration, QStringLiteral("Skip Block(s) Configuration"));
    AddDocumentCommand(property, cmd::kMultipleConfiguration, QStringLiteral("Multiple eMMC Configuration"));

    AddDocumentCommand(menu("Upload "), cmd::kUploadAreas, QStringLiteral("Upload Area(s) Configuration"), true);
    AddDocumentCommand(menu("EnabledJTAG"), cmd::kEnabledJtag, QStringLiteral("Enabled JTAG Configuration"), true);

    QMenu* help = menu("Help");
    QAction* about = AddCommand(help, cmd::kAboutDocument, QStringLiteral("About Burnhold..."));
    connect(about, &QAction::triggered, this, &CMainFrame::AboutRequested);
    QAction* location = AddCommand(help, cmd::kOpenLocationDocument, QStringLiteral("Open Burnhold Location"));
    // Forwards to the action of the main Help menu, so the folder is opened in one place. That
    // action must exist already, hence CreateMenus first.
    connect(location, &QAction::triggered, Action(cmd::kOpenLocation), &QAction::trigger);
    AddDocumentCommand(help, cmd::kAutoSaveBlf, QStringLiteral("Auto Save Blf"), true);
    QMenu* platforms = help->addMenu(QStringLiteral(" Supported Platforms..."));
    for (const char* name : {"VESTAFx", "ORMONDx", "VESTAE", "VESTAL", "VESTAN", "VESTAP", "VESTAK", "VESTAM",
                             "VESTAR", "VESTAQ", "VESTAS", "VESTAT", "VESTAU", "VESTAV", "VESTAW", "VESTAY"})
        platforms->addAction(QString::fromLatin1(name))->setEnabled(false);

    // A menu shows what its commands can do at the moment it opens.
    for (QMenu* top : m_documentMenus)
        connect(top, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUi);
}

// Null when there is no document area, no open window, or when the current window holds something
// other than a BLF frame.
CFilePropertyFrame* CMainFrame::ActiveBlfFrame() const
{
    // The current child stays the active one while another program's
    // window has the focus.
    QMdiSubWindow* active = m_mdi != nullptr ? m_mdi->currentSubWindow() : nullptr;
    return active != nullptr ? qobject_cast<CFilePropertyFrame*>(active->widget()) : nullptr;
}

// Does nothing but refresh when no BLF frame is active. The refresh follows the command because
// running it can change what the other commands allow.
void CMainFrame::RouteCommand(int id)
{
    if (CFilePropertyFrame* frame = ActiveBlfFrame())
        frame->RunCommand(id);
    UpdateCommandUi();
}

QList<QMenu*> CMainFrame::ShownMenus() const
{
    return m_documentMenusShown ? m_documentMenus : m_mainMenus;
}

// Brings the menu bar and commands in line with the control and the active document. It is cheap
// to repeat and is called after anything that may change them; before Create it returns at once.
void CMainFrame::UpdateCommandUi()
{
    if (m_mdi == nullptr)
        return;
    const bool documents = !m_mdi->subWindowList().isEmpty();
    // The bar is rebuilt only when the first document opens, the last one closes, or the bar is
    // still empty. This method also runs as a menu is about to open, and clearing the bar each
    // time would disturb that menu.
    if (documents != m_documentMenusShown || menuBar()->actions().isEmpty()) {
        // Set before the loop, because ShownMenus chooses the set by this flag.
        m_documentMenusShown = documents;
        menuBar()->clear();
        for (QMenu* top : ShownMenus())
            menuBar()->addMenu(top);
    }
    // The device mode can be changed only while no run is on; both mode items are disabled
    // otherwise.
    const bool idle = m_control->DownloadState() == 0;
    Action(cmd::kStart)->setEnabled(m_control->CanStart());
    Action(cmd::kStop)->setEnabled(m_control->CanStop());
    Action(cmd::kSinglePhones)->setEnabled(idle);
    Action(cmd::kSinglePhones)->setChecked(!m_control->MultipleDevices());
    Action(cmd::kMultiPhones)->setEnabled(idle);
    Action(cmd::kMultiPhones)->setChecked(m_control->MultipleDevices());
    Action(cmd::kClearView)->setEnabled(m_statusView && m_statusView->Model().rowCount() > 0);
    CFilePropertyFrame* frame = ActiveBlfFrame();
    for (int id : m_documentCommands) {
        QAction* action = Action(id);
        if (action == nullptr)
            continue;
        const CommandUi ui = frame != nullptr ? frame->UpdateCommand(id) : CommandUi{};
        action->setEnabled(ui.enabled);
        // setChecked emits toggled, not triggered, so refreshing a mark does not run the command.
        if (action->isCheckable())
            action->setChecked(ui.checked);
        // A null text keeps the present label; a frame gives one only where the wording has to
        // change.
        if (ui.text != nullptr)
            action->setText(QString::fromLatin1(ui.text));
    }
}

// Called with null when no window is active. Activating a window that is not a BLF frame leaves
// the remembered image list and title alone, which is what lets a run find its document from the
// status tab.
void CMainFrame::OnSubWindowActivated(QMdiSubWindow* window)
{
    auto* frame = window != nullptr ? qobject_cast<CFilePropertyFrame*>(window->widget()) : nullptr;
    // While ProgressSeen() holds, a change of tab does not move the remembered document, so the
    // list and title stay with the earlier one.
    if (frame != nullptr && !ProgressSeen()) {
        ImageListViewHooks* view = &frame->Document().ImageList();
        // Tells the document whether it was already the remembered one. The comparison must come
        // before m_imageListView is overwritten below, or it would hold every time.
        frame->Document().OnActivated(view == m_imageListView);
        // A document without a title keeps the previous title in place.
        if (!frame->Document().Title().empty())
            m_blfTitle = frame->Document().Title();
        m_imageListView = view;
    }
    UpdateCommandUi();
}

// Uses the installed hook if there is one, otherwise goes straight to the control.
void CMainFrame::StartDownload()
{
    if (m_startDownload)
        m_startDownload();
    else
        OnStartDownload();
    UpdateCommandUi();
}

void CMainFrame::OnStartDownload()
{
    // The caption is read at the moment of the start, since UpdateDebugTitle can change it while
    // no document window is open.
    m_control->OnStartDownload(windowTitle().toStdString());
}

void CMainFrame::OnStopDownload()
{
    m_control->StopDownload();
}

// The control switches first, then the views follow; the closing refresh reads the mode back from
// the control for the menu marks.
void CMainFrame::OnDeviceMode(bool multipleDevices)
{
    SetWaitCursor(true);
    m_control->SetDeviceMode(multipleDevices);
    SetWaitCursor(false);
    ApplyDeviceMode(multipleDevices);
    UpdateCommandUi();
}

// Fits the windows to the mode. With one window and single mode, everything is closed. With two
// windows and single mode, the first tab and the status view are hidden and the image list is
// told; multi mode shows them again. The logo changes even when no window is open.
void CMainFrame::ApplyDeviceMode(bool multipleDevices)
{
    ApplyDeviceModeLogo(multipleDevices);
    const QList<QMdiSubWindow*> windows = m_mdi->subWindowList();
    if (windows.isEmpty())
        return;
    if (windows.size() == 1 && !multipleDevices) {
        // Only the download-status document was open.
        if (m_closeAllDocuments)
            m_closeAllDocuments();
        return;
    }
    // Index 0 relies on the download-status window being the first tab.
    if (QTabBar* tabs = MdiTabBar())
        tabs->setTabVisible(0, multipleDevices);
    if (m_statusView)
        m_statusView->setVisible(multipleDevices);
    if (m_imageListView != nullptr)
        m_imageListView->ApplyStatusMode(multipleDevices);
}

void CMainFrame::OnClearView()
{
    if (m_statusView)
        m_statusView->Model().ClearRows();
    // With the rows gone, this disables Clear View.
    UpdateCommandUi();
}

// Compares run state and presence of rows before and after the control takes the record. A record
// that leaves the state at 1 and the rows at 3 refreshes nothing; going from no rows to one
// enables Clear View. Refreshing for each record would repeat the whole command update throughout
// a run.
void CMainFrame::OnDownloadMessage(const RunRecord& record)
{
    // The commands change with the run's state and the rows only.
    const int state = m_control->DownloadState();
    const bool rows = m_statusView && m_statusView->Model().rowCount() > 0;
    m_control->OnDownloadMessage(record);
    if (state != m_control->DownloadState() || rows != (m_statusView && m_statusView->Model().rowCount() > 0))
        UpdateCommandUi();
}

// Null forgets the view. Call it once for a view: a repeat would add a second connection and
// double the refresh on each clear.
void CMainFrame::RememberDownloadStatusView(CFileTransferView* view)
{
    m_statusView = view;
    if (view != nullptr)
        connect(view, &CFileTransferView::RowsCleared, this, &CMainFrame::UpdateCommandUi);
}

void CMainFrame::SetStatusText(const std::string& text)
{
    const QString shown = QString::fromStdString(text);
    m_pane1->setText(shown);
    // A run's texts can be longer than a quarter of the window.
    m_pane1->setToolTip(shown);
}

void CMainFrame::SetStatusTextWhite(bool white)
{
    // An empty style sheet removes the override, so the text returns to the colour of the current
    // look.
    m_pane1->setStyleSheet(white ? QStringLiteral("color: rgb(255, 255, 255);") : QString());
}

// Readies the bar for a run and undoes RemoveProgressBar. The range is set before the value,
// because the value is checked against it.
void CMainFrame::ShowProgressBar()
{
    m_progress->setEnabled(true);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(true);
    m_progress->setFormat(QStringLiteral("%p%"));
    m_progress->setAlignment(Qt::AlignCenter);
}

void CMainFrame::RemoveProgressBar()
{
    // reset() leaves the bar with no progress at all, not at 0%. The widget stays in the status
    // bar, so the other panes do not move.
    m_progress->reset();
    m_progress->setTextVisible(false);
    m_progress->setEnabled(false);
}

void CMainFrame::SetProgress(int32_t percent)
{
    // QProgressBar ignores a value outside its range and would stay at the last one; clamped, 130
    // shows as 100 and -5 as 0.
    m_progress->setValue(std::clamp(percent, 0, 100));
    // Paints at once, so progress is seen even if the caller does not return to the event loop
    // soon.
    statusBar()->repaint();
}

// Finds the sub-window that wraps the status view, as the area activates wrappers and not their
// contents. Without a status view nothing happens.
void CMainFrame::ActivateStatusTab()
{
    for (QMdiSubWindow* window : m_mdi->subWindowList())
        if (m_statusView && window->widget() == m_statusView) {
            m_mdi->setActiveSubWindow(window);
            return;
        }
}

// Null while no status view is open, so the caller has to test the result.
StatusBoard* CMainFrame::StatusView()
{
    return m_statusView ? &m_statusView->Board() : nullptr;
}

// Qt keeps override cursors on a stack: each call with true needs exactly one with false, or the
// wait cursor remains.
void CMainFrame::SetWaitCursor(bool waiting)
{
    if (waiting)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void CMainFrame::ShowResetUe(bool reset)
{
    m_pane5->setText(reset ? QString::fromLatin1(BlfDocumentState::kResetUeText) : QString());
}

// Asks the BLF documents in turn and stops at the first refusal, so the later ones are not asked.
// True when none is open.
bool CMainFrame::QueryDocumentsOnExit()
{
    for (QMdiSubWindow* window : m_mdi->subWindowList())
        if (auto* frame = qobject_cast<CFilePropertyFrame*>(window->widget()))
            if (!frame->Document().QuerySaveOnExit())
                return false;
    return true;
}

// Shows the same actions as the menus, found by id, so a disabled command is disabled in both
// places. CreateMenus must have run.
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

// The widths given here are starting values; resizeEvent replaces those of pane 1, the progress
// bar and pane 4 in proportion to the window.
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
    // Stretch 1 gives the last pane whatever width the others leave.
    bar->addWidget(m_pane5, 1);
}

// Index 2 is the progress bar, which is not a StatusPane, so it yields null like any index out of
// range.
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

// The area makes its tab bar itself in tabbed view and offers no accessor, so it is looked up
// among the children. Null before Create.
QTabBar* CMainFrame::MdiTabBar() const
{
    return m_mdi != nullptr ? m_mdi->findChild<QTabBar*>() : nullptr;
}

void CMainFrame::ShowOptionsText(uint32_t flags)
{
    m_pane4->setText(QString::fromStdString(mainframe::OptionsText(flags)));
}

// Changes the caption of the current document window, or of the main window if none is open.
// DebugMode() must already hold the new mode, so OnKey calls this after the chord has switched.
void CMainFrame::UpdateDebugTitle()
{
    QWidget* frame = m_mdi != nullptr && m_mdi->currentSubWindow() != nullptr ? m_mdi->currentSubWindow()
                                                                                 : static_cast<QWidget*>(this);
    const std::string caption = frame->windowTitle().toStdString();
    frame->setWindowTitle(QString::fromStdString(mainframe::DebugCaption(caption, DebugMode())));
}

// Must be called when the remembered document goes away: m_imageListView points into it, and
// ApplyDeviceMode and OnKey would otherwise use a list that no longer exists.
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
        // Starts from the application's palette and not the window's own, so nothing of the
        // previous look is carried over.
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
        // darker(125) divides the brightness by 1.25, for example 200 to 160, which sets the empty
        // document area off from the window.
        if (m_mdi != nullptr)
            m_mdi->setBackground(Rgb(look.window).darker(125));
    }
    if (QAction* item = Action(m_look))
        item->setChecked(true);
    // Stores the id after ValidLook, so an unusable request is not written back.
    m_services.settings.setValue(kLookKey, m_look);
}

void CMainFrame::ApplyDeviceModeLogo(bool multipleDevices)
{
    if (m_logo->LoadStrip(multipleDevices ? kMultipleDeviceStrip : kSingleDeviceStrip))
        m_logo->Play();
}

void CMainFrame::BringToFront()
{
    // show() alone leaves a minimized window minimized, so it is restored first.
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

// Fills the prepared actions in order, such as "&1 path" for the first, where the digit is the
// mnemonic. Files beyond the number of actions are ignored, and actions without a file are hidden.
void CMainFrame::SetRecentFiles(const std::vector<std::string>& files)
{
    for (size_t i = 0; i < m_recentActions.size(); ++i) {
        QAction* action = m_recentActions[i];
        if (i < files.size()) {
            const QString path = QString::fromStdString(files[i]);
            // The number is put in first and the path last, so a percent sign followed by a digit
            // in a path is not taken for a placeholder.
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
    // Resize events can arrive before the status bar is made. The panes are made together, so
    // testing the first covers the others.
    if (m_pane1 == nullptr)
        return;
    const mainframe::PaneWidths widths = mainframe::PaneWidthsFor(width());
    m_pane1->SetPaneWidth(widths.pane1);
    m_progress->SetPaneWidth(widths.pane2);
    m_pane4->SetPaneWidth(widths.pane4);
}

// The order is query, finish the run, save the layout. A cancelled close therefore neither stops a
// download nor touches the settings.
void CMainFrame::closeEvent(QCloseEvent* event)
{
    // Raised before the documents are asked and lowered again if one refuses, so it does not stay
    // set in a program that goes on running.
    m_closing = true;
    // A BLF with unsaved changes asks first; Cancel keeps the program.
    if (!QueryDocumentsOnExit()) {
        m_closing = false;
        event->ignore();
        return;
    }
    // State 1 is a run in progress; it is ended before the window goes, by the installed hook if
    // there is one, otherwise by the control.
    if (m_control->DownloadState() == 1) {
        if (m_finishDownload)
            m_finishDownload();
        else
            m_control->FinishDownload();
    }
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
    // The type test is what makes the cast to QKeyEvent valid. Events of other objects are left
    // alone.
    if (watched == windowHandle() && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease))
        OnKey(static_cast<QKeyEvent*>(event), event->type() == QEvent::KeyPress);
    // The key goes on to its control either way.
    return QMainWindow::eventFilter(watched, event);
}

// Feeds the debug chord of S, D and Ctrl. Auto-repeat is dropped, so a held key counts once.
void CMainFrame::OnKey(QKeyEvent* key, bool pressed)
{
    if (key->isAutoRepeat())
        return;
    if (key->key() == Qt::Key_S) {
        // S is reported on press and on release, so the chord can tell whether it is down when D
        // arrives. D matters on press alone.
        m_chord.KeyS(pressed);
        return;
    }
    if (!pressed || key->key() != Qt::Key_D)
        return;
    // Read before KeyD, which may switch the mode; afterwards it could no longer tell entering
    // from leaving.
    const bool wasDebug = m_chord.DebugMode();
    // False means the press did not complete the chord. Ctrl and the toolbar's visibility are
    // passed in as they are at this press.
    if (!m_chord.KeyD(key->modifiers().testFlag(Qt::ControlModifier), m_toolbar->isVisible()))
        return;
    m_services.prompter.Show(wasDebug ? mainframe::kLeaveDebugText : mainframe::kEnterDebugText, {},
                             bhctl::BoxIcon::Warning);
    UpdateDebugTitle();
    // Only on leaving debug mode, and only if a BLF document is remembered.
    if (wasDebug && m_imageListView != nullptr)
        m_imageListView->EnableTimIncludedImages();
}

// Null while no status view is remembered.
CFileTransferView* CMainFrame::DownloadStatusView() const
{
    return m_statusView.data();
}

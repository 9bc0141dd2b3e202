#pragma once

// Burnhold's main window: menu bar, toolbar, logo, status panes, the
// tabbed documents and the "Debug Log" pane, the application looks, the
// options text and the hidden debug mode.

#include "burnhold/core/blf_frame_state.h"
#include "burnhold/core/command_ids.h"
#include "burnhold/core/download_control.h"
#include "burnhold/core/main_frame_rules.h"
#include "burnhold/core/ports.h"

#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

class CAnimCtrlEx;
class CFileTransferView;
class Clock;
class QtEngineLink;
class CFilePropertyFrame;
class CLogWnd;
class QActionGroup;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QSettings;
class QTabBar;
class QToolBar;

// A status pane that asks for its width. When the bar is short of room
// the progress bar gives way; a text pane never gets narrower than its
// text, so what it says stays readable.
template <class Widget>
class StatusPaneOf : public Widget {
public:
    explicit StatusPaneOf(int width, QWidget* parent = nullptr) : Widget(parent), m_width(width) {}
    void SetPaneWidth(int width)
    {
        m_width = width;
        this->updateGeometry();
    }
    int PaneWidth() const { return m_width; }
    QSize sizeHint() const override
    {
        if constexpr (std::is_base_of_v<QLabel, Widget>)
            return {std::max(m_width, Widget::minimumSizeHint().width()), Widget::sizeHint().height()};
        return {m_width, Widget::sizeHint().height()};
    }
    QSize minimumSizeHint() const override
    {
        if constexpr (std::is_base_of_v<QLabel, Widget>)
            return Widget::minimumSizeHint();
        return {0, Widget::minimumSizeHint().height()};
    }

private:
    int m_width;
};
using StatusPane = StatusPaneOf<QLabel>;
using StatusProgress = StatusPaneOf<QProgressBar>;

struct FrameServices {
    bhctl::Prompter& prompter;
    BlfFileChooser& files;
    DialogLauncher& dialogs;
    QSettings& settings;
};

class CMainFrame : public QMainWindow, public MainFrameHooks, private RunDisplay {
    Q_OBJECT
public:
    static constexpr const char* kInitialStatus = " Setup settings and press 'Start' button...";
    // The size of a first start, before any size was kept.
    static constexpr int kFirstWidth = 1000;
    static constexpr int kFirstHeight = 700;

    explicit CMainFrame(FrameServices services, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // Builds the bars, panes, logo and log. False when a part cannot be
    // made; the program then ends.
    bool Create();

    // Status pane 4: the download options of `flags`.
    void ShowOptionsText(uint32_t flags) override;
    void UpdateDebugTitle();
    void ForgetActiveBlf();
    void OnApplicationLook(int id);
    void ApplyDeviceModeLogo(bool multipleDevices);
    // Shows the window in front, restored when minimised.
    void BringToFront();
    void SetRecentFiles(const std::vector<std::string>& files);

    // State the views, the BLF frame and the application share.
    bool DebugMode() const override { return m_chord.DebugMode(); }
    int LookId() const { return m_look; }
    bool Closing() const override { return m_closing; }
    int DownloadState() const override { return m_control->DownloadState(); }
    void SetDownloadState(int state) override { m_control->SetDownloadState(state); }
    bool DownloadRunning() const override { return m_control->DownloadRunning(); }
    bool ProgressSeen() const override { return m_control->ProgressSeen(); }
    bool MultipleDevices() const override { return m_control->MultipleDevices(); }
    uint32_t OptionFlags() const { return m_optionFlags; }
    void SetOptionFlags(uint32_t flags) override { m_optionFlags = flags; }
    void ShowResetUe(bool reset) override;
    void SetCurrentBlfPath(const std::string& path) override { m_currentBlfPath = path; }
    // The Start command (the download control sets it).
    void StartDownload() override;
    void SetStartDownload(std::function<void()> start) { m_startDownload = std::move(start); }
    const std::string& BlfTitle() const { return m_blfTitle; }
    void SetBlfTitle(const std::string& title) { m_blfTitle = title; }
    const std::string& CurrentBlfPath() const { return m_currentBlfPath; }
    void RememberImageListView(ImageListViewHooks* view) { m_imageListView = view; }
    ImageListViewHooks* RememberedImageListView() const { return m_imageListView; }
    // Stops a running download without a question (the download control).
    void SetFinishDownload(std::function<void()> finish) { m_finishDownload = std::move(finish); }

    // ---- Downloads -----------------------------------------------------------
    // The engine the Start command drives, the link its records and boxes
    // come through (queued to this window), and the clock of the elapsed
    // times. Without one, Start prepares and the start fails.
    void AttachEngine(DownloadEngine& engine, QtEngineLink* link, Clock& clock);
    DownloadControl& Control() { return *m_control; }
    // The download-status view of the open download-status document.
    void RememberDownloadStatusView(CFileTransferView* view);
    CFileTransferView* DownloadStatusView() const;
    // What closing every document means (the application's templates).
    void SetCloseAllDocuments(std::function<void()> closeAll) { m_closeAllDocuments = std::move(closeAll); }
    void OnStartDownload();
    void OnStopDownload();
    // Single Phones (false) and Multi Phones (true).
    void OnDeviceMode(bool multipleDevices);
    void ApplyDeviceMode(bool multipleDevices);
    void OnClearView();
    // One engine record, on the GUI thread.
    void OnDownloadMessage(const RunRecord& record);

    QMdiArea* MdiArea() const { return m_mdi; }
    QTabBar* MdiTabBar() const;
    QToolBar* ToolBar() const { return m_toolbar; }
    CLogWnd* LogPane() const { return m_logPane; }
    CAnimCtrlEx* Logo() const { return m_logo; }
    StatusPane* Pane(int index) const;
    StatusProgress* ProgressPane() const { return m_progress; }
    QAction* Action(int commandId) const;
    // The BLF frame of the active MDI child, or null.
    CFilePropertyFrame* ActiveBlfFrame() const;
    // The menu bar of the documents (while any is open) or the main one,
    // and every command's enabled, checked and text as its target says.
    void UpdateCommandUi();
    // The top-level menus shown now.
    QList<QMenu*> ShownMenus() const;

signals:
    void FileNewRequested();
    void FileOpenRequested();
    void RecentFileRequested(const QString& path);
    void AboutRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateMenus();
    void CreateDocumentMenus();
    void CreateToolBar();
    void CreateStatusBar();
    void OnKey(QKeyEvent* key, bool pressed);
    QAction* AddCommand(QMenu* menu, int id, const QString& text);
    // A command of the document menu that the active BLF frame runs.
    QAction* AddDocumentCommand(QMenu* menu, int id, const QString& text, bool checkable = false);
    void RouteCommand(int id);
    void OnSubWindowActivated(QMdiSubWindow* window);
    // Asks the open BLF before the program ends; false keeps it running.
    bool QueryDocumentsOnExit();
    void MakeControl(DownloadEngine& engine, Clock& clock);

    // RunDisplay: what a run shows.
    void SetStatusText(const std::string& text) override;
    void SetStatusTextWhite(bool white) override;
    void ShowProgressBar() override;
    void RemoveProgressBar() override;
    void SetProgress(int32_t percent) override;
    void ActivateStatusTab() override;
    StatusBoard* StatusView() override;
    void SetWaitCursor(bool waiting) override;

    FrameServices m_services;
    QMdiArea* m_mdi = nullptr;
    QToolBar* m_toolbar = nullptr;
    CAnimCtrlEx* m_logo = nullptr;
    CLogWnd* m_logPane = nullptr;
    StatusPane* m_pane1 = nullptr;
    StatusProgress* m_progress = nullptr;
    StatusPane* m_pane3 = nullptr;
    StatusPane* m_pane4 = nullptr;
    StatusPane* m_pane5 = nullptr;
    QActionGroup* m_looks = nullptr;
    QMenu* m_fileMenu = nullptr;
    QList<QMenu*> m_mainMenus;
    QList<QMenu*> m_documentMenus;
    std::vector<int> m_documentCommands;
    bool m_documentMenusShown = false;
    QAction* m_recentSeparator = nullptr;
    std::vector<QAction*> m_recentActions;
    std::map<int, QAction*> m_commands;
    bool m_keysWatched = false;

    mainframe::DebugChord m_chord;
    int m_look = mainframe::kDefaultLook;
    ImageListViewHooks* m_imageListView = nullptr;
    std::function<void()> m_finishDownload;
    std::function<void()> m_startDownload;
    std::string m_blfTitle;
    std::string m_blfTitle2;
    std::string m_currentBlfPath;
    std::unique_ptr<DownloadControl> m_control;
    QPointer<CFileTransferView> m_statusView;
    QPointer<QtEngineLink> m_link;
    std::function<void()> m_closeAllDocuments;
    uint32_t m_optionFlags = 0;
    bool m_closing = false;
};

#pragma once

// Burnhold's main window: menu bar, toolbar, logo, status panes, the
// tabbed documents and the "Debug Log" pane, the application looks, the
// options text and the hidden debug mode.

#include "burnhold/core/main_frame_rules.h"
#include "burnhold/core/ports.h"

#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>

#include <functional>
#include <map>
#include <string>

class CAnimCtrlEx;
class CLogWnd;
class QActionGroup;
class QMdiArea;
class QSettings;
class QTabBar;
class QToolBar;

// The image list view the frame remembers (the BLF document's).
class ImageListViewHooks {
public:
    virtual ~ImageListViewHooks() = default;
    virtual void EnableTimIncludedImages() = 0;
};

// A status pane that asks for its width and gives way when the bar is
// short of room.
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
    QSize sizeHint() const override { return {m_width, Widget::sizeHint().height()}; }
    QSize minimumSizeHint() const override { return {0, Widget::minimumSizeHint().height()}; }

private:
    int m_width;
};
using StatusPane = StatusPaneOf<QLabel>;
using StatusProgress = StatusPaneOf<QProgressBar>;

struct FrameServices {
    Prompter& prompter;
    FileChooser& files;
    DialogLauncher& dialogs;
    QSettings& settings;
};

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    static constexpr const char* kInitialStatus = " Setup settings and press 'Start' button...";

    explicit CMainFrame(FrameServices services, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // Builds the bars, panes, logo and log. False when a part cannot be
    // made; the program then ends.
    bool Create();

    // Status pane 4: the download options of `flags`.
    void ShowOptionsText(uint32_t flags);
    void UpdateDebugTitle();
    void ForgetActiveBlf();
    void OnApplicationLook(int id);
    void ApplyDeviceModeLogo(bool multipleDevices);
    // Shows the window in front, restored when minimised.
    void BringToFront();
    void SetRecentFiles(const std::vector<std::string>& files);

    // State the views, the BLF frame and the application share.
    bool DebugMode() const { return m_chord.DebugMode(); }
    int LookId() const { return m_look; }
    bool Closing() const { return m_closing; }
    int DownloadState() const { return m_downloadState; }
    void SetDownloadState(int state) { m_downloadState = state; }
    bool MultipleDevices() const { return m_multipleDevices; }
    const std::string& BlfTitle() const { return m_blfTitle; }
    void SetBlfTitle(const std::string& title) { m_blfTitle = title; }
    const std::string& CurrentBlfPath() const { return m_currentBlfPath; }
    void SetCurrentBlfPath(const std::string& path) { m_currentBlfPath = path; }
    void RememberImageListView(ImageListViewHooks* view) { m_imageListView = view; }
    ImageListViewHooks* RememberedImageListView() const { return m_imageListView; }
    // Stops a running download without a question (the download control).
    void SetFinishDownload(std::function<void()> finish) { m_finishDownload = std::move(finish); }

    QMdiArea* MdiArea() const { return m_mdi; }
    QTabBar* MdiTabBar() const;
    QToolBar* ToolBar() const { return m_toolbar; }
    CLogWnd* LogPane() const { return m_logPane; }
    CAnimCtrlEx* Logo() const { return m_logo; }
    StatusPane* Pane(int index) const;
    StatusProgress* ProgressPane() const { return m_progress; }
    QAction* Action(int commandId) const;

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
    void CreateToolBar();
    void CreateStatusBar();
    void OnKey(QKeyEvent* key, bool pressed);
    QAction* AddCommand(QMenu* menu, int id, const QString& text);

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
    QAction* m_recentSeparator = nullptr;
    std::vector<QAction*> m_recentActions;
    std::map<int, QAction*> m_commands;
    bool m_keysWatched = false;

    mainframe::DebugChord m_chord;
    int m_look = mainframe::kDefaultLook;
    ImageListViewHooks* m_imageListView = nullptr;
    std::function<void()> m_finishDownload;
    std::string m_blfTitle;
    std::string m_blfTitle2;
    std::string m_currentBlfPath;
    bool m_multipleDevices = false;
    int m_downloadState = 0;
    uint32_t m_optionFlags = 0;
    bool m_closing = false;
};

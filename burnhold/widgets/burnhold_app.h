#pragma once

// Burnhold's start-up and its document commands: one instance per user,
// the main window, File New and File Open, and the one operation that
// opens a BLF.

#include "burnhold/core/ports.h"

#include <QDialog>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CMainFrame;
class Clock;
class DownloadEngine;
class QtEngineLink;
class QSettings;
class SingleInstance;

// A list of the toolkit's texts as the program's own (UTF-8).
std::vector<std::string> ToStrings(const QStringList& list);

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kVersionText = "Burnhold, Version 4.9.1.3 ";
    explicit CAboutDlg(QWidget* parent = nullptr);
};

struct AppServices {
    bhctl::Prompter& prompter;
    BlfFileChooser& files;
    DialogLauncher& dialogs;
    DocumentTemplates& documents;
    QSettings& settings;
    // The user's runtime folder for the instance lock (empty: the system's).
    QString runtimeFolder;
    // The crash report folder and version the program installed, if any.
    std::string crashReportFolder;
    // The download engine, the link its records come through and the clock
    // of a run's times; without an engine a start is refused.
    DownloadEngine* engine = nullptr;
    QtEngineLink* engineLink = nullptr;
    Clock* clock = nullptr;
};

class CBurnholdApp : public QObject {
    Q_OBJECT
public:
    explicit CBurnholdApp(AppServices services, QObject* parent = nullptr);
    ~CBurnholdApp() override;

    // Start-up with the program's arguments (without the program name).
    // False ends the process: another Burnhold runs (it got the BLF), or
    // the window or the command line failed.
    bool InitInstance(const QStringList& arguments);
    // A later start's side of the hand-over.
    bool ActivateFirstInstance(const QStringList& arguments);

    // Closes every document and opens `path` (a bare name from the program
    // folder). A BLF changed since it was loaded is asked about first.
    // False when the BLF could not be opened or the user kept the open one.
    bool OpenDocumentFile(const std::string& path);
    void OnFileNew();
    void OnFileOpen();
    void OnAppAbout();

    CMainFrame* MainFrame() const { return m_frame.get(); }
    bool DownloadStatusPending() const { return m_downloadStatusPending; }
    // The Start command, run once for a BLF given at start (download control).
    void SetStartDownload(std::function<void()> start) { m_startDownload = std::move(start); }

signals:
    // A later start's hand-over was handled; `opened` is the BLF that was
    // opened, empty when it only brought the window to the front.
    void HandOverHandled(const QString& opened);

private:
    bool OpenAfterQuestion(const std::string& path);
    void OnHandOver(const QByteArray& received);
    void ShowPendingCrashReport();

    AppServices m_services;
    std::unique_ptr<SingleInstance> m_instance;
    std::unique_ptr<CMainFrame> m_frame;
    std::function<void()> m_startDownload;
    std::vector<std::string> m_recentFiles;
    bool m_downloadStatusPending = true;
};

#pragma once

// The main frame's control of a run, without a window: Start and Stop, the
// device modes, and what each engine record does to the status bar, the
// download-status board and the program log. The main frame shows what it
// decides through RunDisplay; records reach it on the GUI thread, in the
// order the engine delivered them.

#include "burnhold/controls/core/ports.h"
#include "burnhold/core/download_start.h"
#include "burnhold/core/transfer_rows.h"
#include "download/burnhold/download_engine_win.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

class BlfDocumentState;
class Clock;

using RunRecord = burnhold_engine::DownloadNotification;

// The main frame's status bar and windows as a run changes them.
class RunDisplay {
public:
    virtual ~RunDisplay() = default;
    // Status pane 1, and its text colour: white after a failed
    // preparation, the normal colour again with the next run.
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void SetStatusTextWhite(bool white) = 0;
    // Pane 2 as a progress bar (range 100, at 0), or back to a plain pane.
    virtual void ShowProgressBar() = 0;
    virtual void RemoveProgressBar() = 0;
    virtual void SetProgress(int32_t percent) = 0;
    // The download-status tab comes to the front (a device connected).
    virtual void ActivateStatusTab() = 0;
    // The download-status view, or null when none is open.
    virtual StatusBoard* StatusView() = 0;
    virtual void SetWaitCursor(bool waiting) = 0;
};

class DownloadControl {
public:
    static constexpr const char* kStatusTexts[] = {
        " Setup settings and press 'Start' button...", " Perform Target reset to start processing...",
        " Detect BootRom Device...", " Waiting for Device, please Connect Device ..."};
    static constexpr const char* kNoFrame =
        "Process can not be started!\nPlease open Image Property Page with appropriated *.blf file!";
    static constexpr const char* kCrcFileName = "crcs.txt";
    // At most this many CRC pairs fit a record's report.
    static constexpr uint32_t kMaxCrcPairs = 32;

    struct Services {
        bhctl::Prompter& prompter;
        DownloadEngine& engine;
        RunDisplay& display;
        // Wall time for the start of a device and its elapsed time.
        Clock& clock;
        // One program-log line with its device number.
        std::function<void(int32_t device, const std::string& line)> log;
        // Where crcs.txt goes (the program folder).
        std::string crcFolder;
    };
    // The BLF frame a run starts from (null: none open), and the start
    // itself: 1 when the engine runs.
    using FrameSource = std::function<BlfDocumentState*()>;
    using Starter = std::function<int(BlfDocumentState&)>;

    DownloadControl(Services services, FrameSource frame, Starter starter);

    // ---- Commands --------------------------------------------------------
    void OnStartDownload(const std::string& windowTitle);
    bool PrepareDownload();
    void StopDownload();
    void FinishDownload();
    void ResetAfterRun();
    // The engine stops first; then the mode becomes the given one.
    void SetDeviceMode(bool multipleDevices);
    bool CanStart() const { return m_downloadState == 0 && m_frame() != nullptr; }
    bool CanStop() const { return m_downloadState >= 1; }

    // ---- Records -----------------------------------------------------------
    // One engine record on the GUI thread; ignored while idle. A record
    // that arrives while another is handled (a message box waits for the
    // user and the GUI thread goes on delivering) waits its turn, so
    // records are always handled whole and in the order they came.
    void OnDownloadMessage(const RunRecord& record);

    // ---- State -------------------------------------------------------------
    int DownloadState() const { return m_downloadState; }
    void SetDownloadState(int state) { m_downloadState = state; }
    bool DownloadRunning() const { return m_downloadRunning; }
    bool ProgressSeen() const { return m_progressSeen; }
    bool MultipleDevices() const { return m_multipleDevices; }
    int32_t HighestPercent() const { return m_highestPercent; }
    int32_t LastKind() const { return m_lastKind; }

    // "Elapsed time: %H:%M:%S" from a record's start time (the engine's
    // local reading of the UTC clock) to now.
    std::string ElapsedText(int64_t recordStartTime);

private:
    void ShowProgress(int32_t percent, const std::string& text);
    void ShowProgressBar();
    void Log(int32_t device, const std::string& line);
    void WriteCrcs(const RunRecord& record);
    void OnResultZero(const RunRecord& record, const std::string& text);
    void OnPassed(const RunRecord& record);
    void Handle(const RunRecord& record);

    Services m_services;
    FrameSource m_frame;
    Starter m_starter;
    int m_downloadState = 0;
    bool m_downloadRunning = false;
    bool m_progressSeen = false;
    bool m_progressBarShown = false;
    bool m_multipleDevices = false;
    int32_t m_highestPercent = 0;
    int32_t m_lastKind = 0;
    int32_t m_lastResult = 0;
    int32_t m_lastDeviceType = 0;
    // Milliseconds of the wall time at the last device connection.
    int64_t m_startMs = 0;
    bool m_handling = false;
    std::deque<RunRecord> m_waiting;
};

#pragma once

// Burnhold's program log: "Burnhold.log" beside the program and the same
// lines in the "Debug Log" pane, written only while that pane is shown.
// The program's own lines come through CLog::Print, the library's through
// PrintZMRBHDLog, from any thread.

#include "imagetools/base/unique_file.h"

#include <functional>
#include <string>

// The pane side of the log. IsShown and AddLine are called on the thread
// that logs, under the log's lock: AddLine must hand the line to the GUI
// thread without waiting for it.
class LogPaneSink {
public:
    virtual ~LogPaneSink() = default;
    virtual bool IsShown() const = 0;
    virtual void AddLine(const std::string& line) = 0;
};

struct LogTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};
using LogClock = std::function<LogTime()>;

// "2026/12/17 9:05:03:7 \n": the stamp as the log has always written it.
std::string FormatLogStamp(const LogTime& time);
// "[stamp] - Device: 3, text\r\n", or "[stamp] - text\r\n" for device 0.
std::string FormatLogLine(const std::string& stamp, int device, const std::string& message);

// The export the library's log reaches: the text is a finished line and is
// logged as it is, with device number 0. Always true.
extern "C" bool PrintZMRBHDLog(const char* text);

class CLog {
public:
    static constexpr const char* kFileName = "Burnhold.log";
    static const char* const kSeparator;

    // The one instance, made with `pane` on the first call (later calls
    // ignore it). Throws CZMRBHDexception "Open Burnhold.log " when the
    // file cannot be opened; no instance is kept then.
    static CLog* GetInstance(LogPaneSink* pane);
    // Writes the closing separator and closes the file.
    static void DeleteInstance();
    // A pane that goes away first: later lines are lost, as when hidden.
    static void DetachPane(LogPaneSink* pane);
    // The local time by default; tests freeze it.
    static void SetClock(LogClock clock);

    // Appends one line; the message is the format applied to the arguments.
    void Print(int device, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Appends one line whose message is `message` itself.
    void PrintText(int device, const std::string& message);
    const std::string& FilePath() const { return m_path; }

    ~CLog();
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

private:
    friend bool ::PrintZMRBHDLog(const char* text);
    explicit CLog(LogPaneSink* pane);
    void PrintLocked(int device, const std::string& message);
    void WriteAll(const std::string& text);

    LogPaneSink* m_pane;
    std::string m_path;
    // Written with write(2) on its descriptor: each line goes out whole at
    // once, whatever thread logs it; the stream only owns the file.
    UniqueFile m_file;
    int m_fd = -1;
};

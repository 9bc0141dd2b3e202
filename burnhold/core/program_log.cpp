/*
 * Formats log lines and sends each to the pane and then to the log file, through a single lazily
 * made instance. Print formats its arguments and hands over to PrintText, which takes the lock and
 * calls PrintLocked; the library's entry point reaches PrintLocked directly. Functions ending in
 * Locked expect g_mutex to be held already. The separators at opening and closing go straight to
 * the file, whether or not a pane is shown.
 */
#include "burnhold/core/program_log.h"

#include "burnhold/core/data_folder.h"
#include "imagetools/base/file_utils.h"
#include "imagetools/base/zmrbhd_exception.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

const char* const CLog::kSeparator =
    "\r\n======================================================================\r\n";

namespace {

// One lock for the instance and every line: the library logs from its own
// threads while the GUI thread logs and, at the end, deletes the instance.
std::mutex g_mutex;
std::unique_ptr<CLog> g_instance;
LogClock g_clock;

LogTime LocalNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
            static_cast<int>(ms)};
}

// If make throws, g_instance stays empty and the next call tries to open the file again.
CLog* InstanceLocked(LogPaneSink* pane, const std::function<CLog*(LogPaneSink*)>& make)
{
    if (!g_instance)
        g_instance.reset(make(pane));
    return g_instance.get();
}

}  // namespace

std::string FormatLogStamp(const LogTime& t)
{
    std::string stamp = fmt::format("{}/{:02}/{:02} {}:{:02}:{:02}:{} \n", t.year, t.month, t.day, t.hour,
                                    t.minute, t.second, t.millisecond);
    // Fields in their normal ranges with a four-digit year give at most 25 characters, so the cut
    // only matters for values far out of range.
    if (stamp.size() > 39)
        stamp.resize(39);
    return stamp;
}

std::string FormatLogLine(const std::string& stamp, int device, const std::string& message)
{
    if (device != 0)
        return fmt::format("[{}] - Device: {}, {}\r\n", stamp, device, message);
    return fmt::format("[{}] - {}\r\n", stamp, message);
}

CLog::CLog(LogPaneSink* pane) : m_pane(pane)
{
    m_path = GetProgramDataFolder().folder + "/" + kFileName;
    // Never through a link planted under its name; a FIFO there is refused
    // rather than waited on before the window shows.
    m_file.reset(AppendRegularFile(m_path));
    if (!m_file)
        ThrowZmrbhd("%s", "Open Burnhold.log ");
    m_fd = ::fileno(m_file.get());
    WriteAll(kSeparator);
}

CLog::~CLog()
{
    // The body runs before m_file is destroyed, so the descriptor is still open for this last
    // write.
    if (m_fd >= 0)
        WriteAll(kSeparator);
}

CLog* CLog::GetInstance(LogPaneSink* pane)
{
    // The lock covers only the lookup; the returned pointer is good until DeleteInstance.
    std::lock_guard lock(g_mutex);
    return InstanceLocked(pane, [](LogPaneSink* p) { return new CLog(p); });
}

void CLog::DeleteInstance()
{
    std::lock_guard lock(g_mutex);
    g_instance.reset();
}

void CLog::DetachPane(LogPaneSink* pane)
{
    // Lines are logged under this same lock, so once this returns no thread is still using the
    // pane. A pane other than the attached one is left alone.
    std::lock_guard lock(g_mutex);
    if (g_instance && g_instance->m_pane == pane)
        g_instance->m_pane = nullptr;
}

void CLog::SetClock(LogClock clock)
{
    std::lock_guard lock(g_mutex);
    g_clock = std::move(clock);
}

void CLog::Print(int device, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The first vsnprintf only measures and uses up its argument list, so it gets a copy and the
    // second pass reads the original. The extra byte holds the terminator and is trimmed
    // afterwards. An empty or failed format still logs a line with an empty message.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message;
    if (n > 0) {
        message.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(message.data(), message.size(), format, args);
        message.resize(static_cast<size_t>(n));
    }
    va_end(args);
    PrintText(device, message);
}

void CLog::PrintText(int device, const std::string& message)
{
    std::lock_guard lock(g_mutex);
    PrintLocked(device, message);
}

// The mutex is not recursive: the clock and the pane's IsShown and AddLine run under it and must
// not log through CLog, or the thread would block on itself.
void CLog::PrintLocked(int device, const std::string& message)
{
    // The program has always logged only what its pane shows.
    if (m_pane == nullptr || !m_pane->IsShown())
        return;
    const std::string line = FormatLogLine(FormatLogStamp(g_clock ? g_clock() : LocalNow()), device, message);
    m_pane->AddLine(line);
    WriteAll(line);
}

void CLog::WriteAll(const std::string& text)
{
    // write may take only part of the text, so the loop continues from what was accepted and
    // retries after a signal. Any other failure drops the rest silently.
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(m_fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

extern "C" bool PrintZMRBHDLog(const char* text)
{
    // Held across both lookup and printing, so DeleteInstance cannot free the log in between;
    // calling GetInstance or PrintText here would lock twice.
    std::lock_guard lock(g_mutex);
    try {
        CLog* log = InstanceLocked(nullptr, [](LogPaneSink* p) { return new CLog(p); });
        log->PrintLocked(0, text != nullptr ? text : "");
    } catch (const CZMRBHDexception&) {
        // No log file: the line is lost, as it is while the pane is hidden.
    }
    return true;
}

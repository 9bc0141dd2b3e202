/*
 * Keeps paths, the version text and a signal stack in static storage from start-up on, so that a
 * crash can be written out with plain system calls. Install has to run first; OnSignal and
 * OnTerminate then both go through Report, which lets one caller in and has WriteReport build the
 * file. A finished report leaves a pending note, which TakePendingReport reads and removes at a
 * later start.
 */
#include "burnhold/core/crash_report.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>

namespace crashreport {
namespace {

constexpr const char* kPendingName = "Burnhold_crash.pending";
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Everything the handler needs is made before any crash: it may not
// allocate or format with the C library.
char g_reportPath[PATH_MAX];
// Report and note are each written under a temporary name and renamed after closing, so the final
// name does not show a file still being written.
char g_reportTemp[PATH_MAX];
char g_pendingPath[PATH_MAX];
char g_pendingTemp[PATH_MAX];
char g_version[128];
// After a stack overflow the thread's own stack has no room for a handler, so it runs on this one.
// sigaltstack applies to the thread that calls Install.
alignas(16) char g_altStack[64 * 1024];
// Set by the first crash and not cleared again, so a second failing thread adds no report of its
// own.
std::atomic<bool> g_entered{false};

// write may take part of the text or be interrupted, so the loop goes on from where it stopped.
// Any other failure ends it silently.
void Put(int fd, const char* text)
{
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(fd, text, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

// Fills the buffer from its end backwards, because division yields the lowest digit first: 26 in
// base 16 stores "a", then "1" before it. The do loop makes 0 print as "0". A 64-bit value has at
// most 20 decimal digits, so 32 places are enough for bases 10 and 16.
void PutNumber(int fd, uintmax_t value, unsigned base, const char* prefix)
{
    char digits[32];
    size_t at = sizeof digits;
    digits[--at] = '\0';
    do {
        digits[--at] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0 && at > 0);
    Put(fd, prefix);
    Put(fd, digits + at);
}

const char* SignalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// Copies in blocks through a stack buffer, since the heap may be damaged and files under /proc do
// not tell their size beforehand.
void CopyFile(int out, const char* path)
{
    const int in = ::open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        size_t done = 0;
        while (done < static_cast<size_t>(n)) {
            const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n) - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                break;
            done += static_cast<size_t>(w);
        }
    }
    ::close(in);
}

bool WriteReport(int sig, const void* address, const char* reason)
{
    // O_NOFOLLOW makes the open fail when a symbolic link stands under the name, and 0600 gives a
    // newly created report to the owner alone.
    const int fd = ::open(g_reportTemp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    Put(fd, "Burnhold crash report\nVersion: ");
    Put(fd, g_version);
    Put(fd, "\nReason: ");
    Put(fd, reason);
    PutNumber(fd, static_cast<uintmax_t>(sig), 10, "\nSignal: ");
    Put(fd, " (");
    Put(fd, SignalName(sig));
    PutNumber(fd, reinterpret_cast<uintptr_t>(address), 16, ")\nAddress: 0x");
    PutNumber(fd, static_cast<uintmax_t>(::getpid()), 10, "\nProcess: ");
    Put(fd, "\nBacktrace:\n");
    void* frames[64];
    const int count = ::backtrace(frames, static_cast<int>(std::size(frames)));
    ::backtrace_symbols_fd(frames, count, fd);
    Put(fd, "Memory map:\n");
    CopyFile(fd, "/proc/self/maps");
    const bool closed = ::close(fd) == 0;
    // close can still return a write error, so the rename waits for its result.
    if (!closed || ::rename(g_reportTemp, g_reportPath) != 0) {
        ::unlink(g_reportTemp);
        return false;
    }
    // The next start reads this note and shows the path.
    const int note = ::open(g_pendingTemp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    // The note is optional: without it the report stands and the result is still true, but the
    // next start will not mention it.
    if (note >= 0) {
        Put(note, g_reportPath);
        if (::close(note) == 0)
            ::rename(g_pendingTemp, g_pendingPath);
        else
            ::unlink(g_pendingTemp);
    }
    return true;
}

void Report(int sig, const void* address, const char* reason)
{
    if (g_entered.exchange(true))
        return;
    // The caller gets errno back as it was, whatever the writing did to it.
    const int saved = errno;
    if (WriteReport(sig, address, reason)) {
        Put(STDERR_FILENO, "The dump file path: ");
        Put(STDERR_FILENO, g_reportPath);
        Put(STDERR_FILENO, "\n");
    } else {
        const int code = errno;
        Put(STDERR_FILENO,
            "Burnhold encounter a fatal error in Burnhold_MiniDump_Unhandled(), will exit! Write MiniDump file "
            "Fail! ErrCode: ");
        PutNumber(STDERR_FILENO, static_cast<uintmax_t>(code), 10, "");
        Put(STDERR_FILENO, "\n");
    }
    errno = saved;
}

void OnSignal(int sig, siginfo_t* info, void*)
{
    Report(sig, info != nullptr ? info->si_addr : nullptr, "fatal signal");
    // The handler was reset on entry: the signal, raised again, ends the
    // process the way it would have without us once this returns.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void OnTerminate()
{
    // abort raises SIGABRT and so enters OnSignal, but g_entered is set by then, and the report
    // keeps this reason.
    Report(SIGABRT, nullptr, "exception not handled");
    std::abort();
}

bool Keep(char* target, size_t size, const std::string& text)
{
    // The ending zero must fit too, so a text of exactly size bytes is refused. A shortened path
    // would name a different file.
    if (text.size() >= size)
        return false;
    std::memcpy(target, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

std::string ReportFileName(const std::string& version)
{
    return "Burnhold" + version + "_Minidump.dmp";
}

std::string ReportMessage(const std::string& reportPath)
{
    return "The dump file path: " + reportPath +
           "\nPlease Send the dump file to us to help us improve the Burnhold. Thank you!";
}

bool Install(const std::string& folder, const std::string& version)
{
    const std::string report = folder + "/" + ReportFileName(version);
    if (!Keep(g_reportPath, sizeof g_reportPath, report) ||
        !Keep(g_reportTemp, sizeof g_reportTemp, report + ".tmp") ||
        !Keep(g_pendingPath, sizeof g_pendingPath, folder + "/" + kPendingName) ||
        !Keep(g_pendingTemp, sizeof g_pendingTemp, folder + "/" + kPendingName + ".tmp") ||
        !Keep(g_version, sizeof g_version, version))
        return false;
    // The first backtrace loads what it needs; in the handler it must not.
    void* warm[1];
    ::backtrace(warm, 1);

    stack_t stack{};
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof g_altStack;
    if (::sigaltstack(&stack, nullptr) != 0)
        return false;
    struct sigaction action {};
    action.sa_sigaction = &OnSignal;
    // SA_SIGINFO selects the three-argument handler that receives the fault address, SA_ONSTACK
    // moves it to g_altStack, and SA_RESETHAND restores the default action, so the same signal
    // inside the handler does not start it again.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int sig : kSignals) {
        if (::sigaction(sig, &action, nullptr) != 0)
            return false;
    }
    std::set_terminate(&OnTerminate);
    return true;
}

std::optional<std::string> TakePendingReport(const std::string& folder)
{
    const std::string note = folder + "/" + kPendingName;
    std::ifstream in(note);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    in.close();
    ::unlink(note.c_str());
    // The note is already gone when its text is judged, so an empty or overlong one is not met
    // again at every start.
    const std::string path = text.str();
    if (path.empty() || path.size() > PATH_MAX)
        return std::nullopt;
    return path;
}

}  // namespace crashreport

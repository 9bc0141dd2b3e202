/*
 * Provides the process-wide base of the agent: start and stop, signal handling, logging, bounded
 * string helpers, shell commands and error mapping. Sys_Init counts its callers and on the first
 * brings up modules, then signal handlers, events and timers; Sys_Shutdown takes them down in
 * reverse on the last. A log line is formatted into one shared buffer under g_SysDebug_Mutex, then
 * sys_printnl sends it out in pieces and empties the buffer. The signal handlers stay off that
 * path: they write straight to descriptors opened during start.
 */
#include "device/imsagent/sys/sysapi.h"
#include "device/imsagent/sys/sysdump.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>

#include "device/imsagent/sys/sysevent.h"
#include "device/imsagent/sys/sysmod.h"
#include "device/imsagent/sys/systimer.h"
#include "device/platform/clock.h"
#include "device/platform/command.h"

extern "C" {
// Initialised statically so that lines can be logged before Sys_Init has run.
pthread_mutex_t g_SysDebug_Mutex = PTHREAD_MUTEX_INITIALIZER;
/* The threshold starts at 3: the level-2 request dumps stay off unless raised. */
int g_sysDebug_LogLevel = 3;
}

namespace {

// Changed without a lock, so calls to Sys_Init and Sys_Shutdown must not overlap.
int g_initCount = 0;
// Shared by all log lines and guarded by g_SysDebug_Mutex. The sys_ functions that use it take no
// lock themselves, so their caller must hold it.
SysDebugLogBuf g_logBuf = {0, nullptr, 0};

// The position of a signal here is also its index in g_savedActions and g_savedValid.
const int kSignals[] = {SIGSEGV, SIGILL, SIGBUS, SIGSTKFLT, SIGFPE, SIGABRT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
struct sigaction g_savedActions[kSignalCount];
struct sigaction g_savedUsr1;
bool g_savedValid[kSignalCount] = {};
/* The back-trace goes here from the signal path: opened at start, so the
 * handler neither allocates nor locks. */
int g_traceFd = -1;

int priorityOf(int level)
{
    switch (level) {
    case 2:
        return DEVICE_LOG_INFO;
    case 3:
        return DEVICE_LOG_DEBUG;
    case 4:
        return DEVICE_LOG_WARNING;
    default:
        return DEVICE_LOG_ERROR;
    }
}

// The option picks the log the piece goes to; with a value other than 1 or 2 the piece is dropped.
// The text is passed as an argument, so percent signs in it are not read as a format.
void writePiece(int priority, const char *piece)
{
    int route = __android_log_option();
    if (route == 1)
        __android_log_printf(1, priority, "%s", piece);
    else if (route == 2)
        __android_log_printf(4, priority, "%s\n", piece);
}

/* ---- signal-safe writing ---- */

void safeWrite(const char *text)
{
    if (g_traceFd < 0)
        return;
    size_t left = strlen(text);
    while (left > 0) {
        // A write may take only part of the text, so the loop goes on from where it stopped. An
        // interrupted write is repeated; another error, or 0, gives up, as a handler has nowhere
        // to report it.
        ssize_t n = write(g_traceFd, text, left);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        text += n;
        left -= static_cast<size_t>(n);
    }
}

void safeWriteInt(int value)
{
    char digits[16];
    int pos = sizeof digits - 1;
    digits[pos] = '\0';
    // Negating as unsigned also works for INT_MIN, whose positive value does not fit an int.
    // Digits are filled from the end backwards: -11 stores 1, 1, then the sign.
    unsigned v = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        digits[--pos] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && pos > 1);
    if (value < 0)
        digits[--pos] = '-';
    safeWrite(&digits[pos]);
}

int signalIndex(int sig)
{
    for (int i = 0; i < kSignalCount; ++i)
        if (kSignals[i] == sig)
            return i;
    return -1;
}

}  // namespace

// Hands out the shared buffer without locking, so the mutex must be held while it is in use.
SysDebugLogBuf *SysDumpGlobalBuf()
{
    return &g_logBuf;
}

// A flag and not a count: several signals that arrive before it is cleared ask for one dump.
std::atomic<int> g_sysUsr1Pending{0};
// Written by the SIGUSR1 handler; every module thread's epoll set watches
// it (edge-triggered, so each signal wakes each thread once), so an idle
// agent dumps too. Made once and kept for the life of the process: the
// handler may run at any time.
std::atomic<int> g_sysUsr1Fd{-1};

extern "C" {

/* Fatal signals: a line and the execution path go to the descriptor opened
 * at start; then the action that was there before takes the signal again.
 * Nothing here allocates, locks or sleeps. */
static void bt_sighandler(int sig, siginfo_t *, void *)
{
    // The handler may interrupt code that is about to read errno, so its value is put back before
    // leaving.
    int saved = errno;
    safeWrite("Got signal ");
    safeWriteInt(sig);
    safeWrite("\n");
    if (sig != SIGABRT) {
        void *frames[16];
        int n = backtrace(frames, 16);
        safeWrite("======= Execution path ========\n");
        if (g_traceFd >= 0)
            backtrace_symbols_fd(frames, n, g_traceFd);
    }
    // The earlier action must be back in place before the signal is raised again, or this handler
    // would receive it once more.
    int idx = signalIndex(sig);
    if (idx >= 0 && g_savedValid[idx])
        sigaction(sig, &g_savedActions[idx], nullptr);
    else
        signal(sig, SIG_DFL);
    errno = saved;
    // abort() unblocks SIGABRT and ends the process even if the restored action returns. For the
    // others, the signal is blocked while this handler runs, so the raised one is delivered on
    // return.
    if (sig == SIGABRT)
        abort();
    raise(sig);
}

/* SIGUSR1 asks for a dump of every module thread's objects; the dump itself
 * takes locks, so it runs on the next module thread that wakes. */
static void sys_usr1_handler(int, siginfo_t *, void *)
{
    int saved = errno;
    // The flag is set before the write, so a thread woken by the descriptor finds it set.
    g_sysUsr1Pending.store(1);
    int fd = g_sysUsr1Fd.load();
    if (fd >= 0) {
        uint64_t one = 1;
        (void)!write(fd, &one, sizeof one);
    }
    errno = saved;
}

SysRet Sys_PortApiInit(void)
{
    // The descriptor is kept across shutdown, so a later start reuses it.
    if (g_traceFd < 0) {
        const char *path = getenv("DEVICE_LOG");
        if (path && *path)
            g_traceFd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        // Without a usable log path, a private duplicate of stderr is taken. It is numbered 3 or
        // higher, clear of the standard streams, and stays open if stderr is closed later.
        if (g_traceFd < 0)
            g_traceFd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        // The first back-trace loads the unwinder; done here, not in a handler.
        void *frame[1];
        backtrace(frame, 1);
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets many system calls interrupted by SIGUSR1 carry on instead of failing with
    // EINTR.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    action.sa_sigaction = bt_sighandler;
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction previous;
        // Shutdown leaves the handlers installed, so a second start finds bt_sighandler as the
        // previous action. Saving that would make the handler hand the signal back to itself.
        if (sigaction(kSignals[i], &action, &previous) == 0 && previous.sa_sigaction != bt_sighandler) {
            g_savedActions[i] = previous;
            g_savedValid[i] = true;
        }
    }
    if (g_sysUsr1Fd.load() < 0)
        g_sysUsr1Fd.store(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    action.sa_sigaction = sys_usr1_handler;
    struct sigaction previousUsr1;
    if (sigaction(SIGUSR1, &action, &previousUsr1) == 0 && previousUsr1.sa_sigaction != sys_usr1_handler)
        g_savedUsr1 = previousUsr1;

    // Events come up before timers; if the timers fail, the events are taken down again so that
    // nothing is left half started.
    SysRet ret = SysEvent_Initialize();
    if (ret == SYS_RET_OK) {
        ret = SysTimer_Initialize();
        if (ret != SYS_RET_OK)
            SysEvent_Shutdown();
    }
    if (ret != SYS_RET_OK)
        SysDebug_Print(5, "%sSys_PortApiInit() failed: %d", "", ret);
    return ret;
}

SysRet Sys_PortApiShutdown(void)
{
    // Both shutdowns run even if the first fails; the timer's error is the one reported when both
    // do.
    SysRet timerRet = SysTimer_Shutdown();
    SysRet eventRet = SysEvent_Shutdown();
    SysRet ret = timerRet != SYS_RET_OK ? timerRet : eventRet;
    if (ret != SYS_RET_OK)
        SysDebug_Print(5, "%sSys_PortApiShutdown() failed: %d", "", ret);
    return ret;
}

SysRet Sys_Init(void)
{
    // Later calls only raise the count, and each needs its own Sys_Shutdown. A failed first call
    // sets the count back to 0, so it can be tried again.
    if (g_initCount++ > 0)
        return SYS_RET_OK;
    set_service_log_tag(SYS_LOG_TAG);
    if (pthread_mutex_init(&g_SysDebug_Mutex, nullptr) != 0) {
        g_initCount = 0;
        return SYS_EFAIL;
    }
    SysRet ret = SysModule_Initialize();
    if (ret == SYS_RET_OK) {
        ret = Sys_PortApiInit();
        if (ret != SYS_RET_OK)
            SysModule_Shutdown();
    }
    if (ret != SYS_RET_OK) {
        // Logged before the mutex is destroyed, since printing locks it. The static initialiser
        // then makes it usable for later lines.
        SysDebug_Print(5, "%sSys_Init() failed: %d", "", ret);
        pthread_mutex_destroy(&g_SysDebug_Mutex);
        g_SysDebug_Mutex = PTHREAD_MUTEX_INITIALIZER;
        g_initCount = 0;
    }
    return ret;
}

SysRet Sys_Shutdown(void)
{
    SysDebug_Print(2, "%s%s", "", "Sys_Shutdown");
    if (g_initCount == 0)
        return SYS_EALREADY;
    // After two Sys_Init calls the first shutdown only lowers the count to 1; the second does the
    // work. One more returns SYS_EALREADY.
    if (--g_initCount > 0)
        return SYS_RET_OK;
    SysRet portRet = Sys_PortApiShutdown();
    SysRet modRet = SysModule_Shutdown();
    SysRet ret = SYS_RET_OK;
    // All the steps have run by now; this only ranks their errors: mutex, then modules, then port.
    if (pthread_mutex_destroy(&g_SysDebug_Mutex) != 0)
        ret = SYS_EFAIL;
    else if (modRet != SYS_RET_OK)
        ret = modRet;
    else
        ret = portRet;
    // The log outlives the layer: later lines still find a working mutex.
    g_SysDebug_Mutex = PTHREAD_MUTEX_INITIALIZER;
    if (ret != SYS_RET_OK)
        SysDebug_Print(5, "%sSys_Shutdown() failed: %d", "", ret);
    return ret;
}

// Already true while the first Sys_Init is running, because the count is raised before the work
// starts.
int Sys_IsInit(void)
{
    return g_initCount != 0 ? 1 : 0;
}

/* ---- log buffers ---- */

int sys_realloc_log_buf(SysDebugLogBuf *buf, uint32_t extra)
{
    // The extra byte is for the terminator, and 64 bits keep the sum from wrapping.
    uint64_t needed = static_cast<uint64_t>(buf->Length) + extra + 1;
    if (buf->Capacity >= needed)
        return 1;
    if (needed > UINT32_MAX)
        return 0;
    // Starts at 1024 bytes or more, then at least doubles, so repeated appends seldom reallocate.
    // With Length 1000 and extra 100, 1101 bytes are needed and 1024 becomes 2048. If doubling
    // passes 32 bits, the exact need is used.
    uint64_t capacity = buf->Capacity == 0 ? (needed > 1024 ? needed : 1024)
                                           : (2ull * buf->Capacity > needed ? 2ull * buf->Capacity : needed);
    if (capacity > UINT32_MAX)
        capacity = needed;
    // Log buffers use the plain allocator: the recorder logs through here.
    char *text = static_cast<char *>(realloc(buf->pText, capacity));
    // A failed realloc leaves the old block valid, so the buffer keeps its text.
    if (!text)
        return 0;
    buf->pText = text;
    buf->Capacity = static_cast<uint32_t>(capacity);
    return 1;
}

void sys_vprintf_buf(SysDebugLogBuf *buf, const char *format, va_list args)
{
    if (buf->Capacity == 0 && !sys_realloc_log_buf(buf, 0))
        return;
    va_list copy;
    // vsnprintf uses up its argument list, so the first try works on a copy and args stays fresh
    // for the second.
    va_copy(copy, args);
    uint32_t room = buf->Capacity - buf->Length;
    int n = vsnprintf(buf->pText + buf->Length, room, format, copy);
    va_end(copy);
    if (n < 0)
        return;
    // n leaves out the terminator, so n equal to room is already a cut: with 24 bytes of room, 24
    // characters lose their last one.
    if (static_cast<uint32_t>(n) >= room) {
        if (!sys_realloc_log_buf(buf, static_cast<uint32_t>(n))) {
            // No room to grow: keep what fitted.
            buf->Length = buf->Capacity - 1;
            return;
        }
        n = vsnprintf(buf->pText + buf->Length, buf->Capacity - buf->Length, format, args);
        if (n < 0)
            return;
    }
    buf->Length += static_cast<uint32_t>(n);
}

void sys_printstr_buf(SysDebugLogBuf *buf, const char *text)
{
    size_t len = strlen(text);
    // Text that is too long or finds no memory is dropped whole, leaving the buffer as it was.
    if (len > UINT32_MAX / 2 || !sys_realloc_log_buf(buf, static_cast<uint32_t>(len)))
        return;
    memcpy(buf->pText + buf->Length, text, len + 1);
    buf->Length += static_cast<uint32_t>(len);
}

void sys_printnl_buf(SysDebugLogBuf *, int) {}

void sys_vprintf(int, const char *format, va_list args)
{
    sys_vprintf_buf(&g_logBuf, format, args);
}

void sys_printstr(int, const char *text)
{
    sys_printstr_buf(&g_logBuf, text);
}

void sys_printnl(int level)
{
    int priority = priorityOf(level);
    uint32_t left = g_logBuf.Length;
    char *p = g_logBuf.pText;
    // Long text goes out in pieces of at most 1000 bytes, cut after the last newline in reach.
    // With none, 2500 bytes go out as 1000, 1000 and 500; a last newline at index 799 makes the
    // first piece 800.
    while (p && left > 1000) {
        uint32_t end = 1000;
        for (int i = 999; i >= 0; --i) {
            if (p[i] == '\n') {
                end = static_cast<uint32_t>(i) + 1;
                break;
            }
        }
        // The piece is terminated in place. The byte under the terminator is the first of the next
        // piece, so it has to be restored.
        char saved = p[end];
        p[end] = '\0';
        writePiece(priority, p);
        p[end] = saved;
        p += end;
        left -= end;
    }
    if (p)
        writePiece(priority, p);
    // The text is emptied but the allocation stays for the next line.
    g_logBuf.Length = 0;
    if (g_logBuf.pText)
        g_logBuf.pText[0] = '\0';
}

// For callers that already hold g_SysDebug_Mutex; it is not recursive, so SysDebug_Print would
// block there.
void sys_print_unlocked(int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    sys_vprintf(level, format, args);
    va_end(args);
    sys_printnl(level);
}

void SysDebug_Print(int level, const char *format, ...)
{
    // The lock covers both formatting and output, as lines from other threads would otherwise mix
    // in the shared buffer. The level only selects the priority.
    pthread_mutex_lock(&g_SysDebug_Mutex);
    va_list args;
    va_start(args, format);
    sys_vprintf(level, format, args);
    va_end(args);
    sys_printnl(level);
    pthread_mutex_unlock(&g_SysDebug_Mutex);
}

// With release 0 the memory is kept and the next text starts at offset 0; otherwise the buffer
// returns to its unallocated state and can still be used again.
void SysDebug_LogBuf_Cleanup(SysDebugLogBuf *buf, int release)
{
    buf->Length = 0;
    if (release) {
        free(buf->pText);
        buf->pText = nullptr;
        buf->Capacity = 0;
    }
}

void SysDebug_Flush(SysDebugLogBuf *) {}

char *SysDebug_GetLogName(char *buffer, int size)
{
    if (!buffer || size <= 0)
        return buffer;
    // readlink adds no terminator, so one byte is held back for it. On failure the name is empty.
    // The result points into buffer, after the last separator, and must not be freed or outlive
    // it.
    ssize_t n = readlink("/proc/self/exe", buffer, static_cast<size_t>(size - 1));
    buffer[n > 0 ? n : 0] = '\0';
    char *name = buffer;
    for (char *c = buffer; *c; ++c)
        if (*c == '/' || *c == '\\')
            name = c + 1;
    return name;
}

/* ---- strings ---- */

SysRet Sys_StringnCpy(char *dst, const char *src, size_t n, size_t size)
{
    if (!dst || !src) {
        SysDebug_Print(5, "%s%s error, dst %p, src %p", "", "Sys_StringnCpy", static_cast<void *>(dst),
                       static_cast<const void *>(src));
        return SYS_EINVAL;
    }
    if (size == 0)
        return SYS_EINVAL;
    // Copies at most n characters and leaves room for the terminator. Looking one character past
    // the limit tells an exact fit from a cut: "abcdef" with size 4 and n 10 stores "abc" and
    // returns SYS_EINVAL. The destination is terminated even then.
    size_t limit = n < size - 1 ? n : size - 1;
    size_t len = strnlen(src, limit + 1);
    size_t copy = len < limit ? len : limit;
    memmove(dst, src, copy);
    dst[copy] = '\0';
    return len <= limit ? SYS_RET_OK : SYS_EINVAL;
}

SysRet Sys_StringCpy(char *dst, const char *src, size_t size)
{
    return Sys_StringnCpy(dst, src, size, size);
}

SysRet Sys_StringCat(char *dst, const char *src, size_t size)
{
    if (!dst || !src) {
        SysDebug_Print(5, "%s%s error, dst %p, src %p", "", "Sys_StringCat", static_cast<void *>(dst),
                       static_cast<const void *>(src));
        return SYS_EINVAL;
    }
    size_t len = strlen(dst);
    if (len >= size) {
        SysDebug_Print(5, "%s%s no enough buffer %d %d", "", "Sys_StringCat", static_cast<int>(size),
                       static_cast<int>(len));
        return SYS_EINVAL;
    }
    // Only the space behind the existing text is offered: "ab" in 5 bytes leaves 3, so two more
    // characters fit. Longer text is cut and reported as SYS_EINVAL.
    return Sys_StringCpy(dst + len, src, size - len);
}

char *Sys_StringDup_imp(const char *src, const char *func, int line)
{
    if (!src)
        return nullptr;
    size_t len = strlen(src);
    char *copy = static_cast<char *>(Sys_Calloc_CC(len + 1, func, line));
    // Only the characters are copied; the terminator depends on the allocated block being zeroed.
    if (copy)
        memcpy(copy, src, len);
    return copy;
}

SysRet Sys_StringMallocCpy_CC(char **pDst, const char *src, size_t maxSize, const char *func, int line)
{
    // A null source counts as success and leaves *pDst as it is.
    if (!src)
        return SYS_RET_OK;
    // The old string is freed before the source is read, so src must not point into it.
    if (*pDst) {
        Sys_Free_CC(*pDst, func, line);
        *pDst = nullptr;
    }
    size_t want = strlen(src) + 1;
    size_t size = want < maxSize ? want : maxSize;
    if (size == 0)
        return SYS_EINVAL;
    *pDst = static_cast<char *>(Sys_Calloc_CC(size, func, line));
    if (!*pDst)
        return SYS_ENOMEM;
    // With maxSize 4, "hello" is stored as "hel" and SYS_EINVAL is returned, yet *pDst holds a new
    // block that the caller owns.
    return Sys_StringnCpy(*pDst, src, size, size);
}

int Sys_StringIsEmpty(const char *text)
{
    return !text || !*text ? 1 : 0;
}

int Sys_StringCaseCmp(const char *Str1, const char *Str2)
{
    SYS_CONTRACT(Str1 && Str2, "!(Str1 != ((void *)0) && Str2 != ((void *)0))");
    return strcasecmp(Str1, Str2);
}

int Sys_StringnCaseCmp(const char *Str1, const char *Str2, size_t n)
{
    SYS_CONTRACT(Str1 && Str2, "!(Str1 != ((void *)0) && Str2 != ((void *)0))");
    return strncasecmp(Str1, Str2, n);
}

/* ---- helpers ---- */

int Sys_System(const char *command, char *out, int outSize)
{
    static const char prefix[] = "Sys_System: ";
    // Cleared first, so the early returns leave an empty string and not old contents.
    if (out && outSize > 0)
        memset(out, 0, static_cast<size_t>(outSize));
    if (!command)
        return -1;
    char line[2048];
    int need = snprintf(line, sizeof line, "%s 2>&1", command);
    if (need < 0 || static_cast<size_t>(need) >= sizeof line) {
        // A cut command line would run something else: refuse it.
        SysDebug_Print(5, "%scmd %s too long", prefix, command);
        return -1;
    }
    int last = -1;
    // Tries again, up to five times and 50 microseconds apart, if the command could not be started
    // or ended with exit code 4. Another failure returns -1 at once.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt > 0)
            dev_clock_sleep_ns(50 * 1000);
        // The platform's shell runner: one place where a command line is
        // run, and the one a test replaces.
        std::string output;
        const int code = device::commandRunner().runShell(line, &output);
        if (code < 0) {
            SysDebug_Print(3, "%scmd %s could not be started, errno = %d", prefix, command, errno);
            continue;
        }
        if (out && outSize > 1) {
            const size_t got = std::min(output.size(), static_cast<size_t>(outSize - 1));
            memcpy(out, output.data(), got);
            out[got] = '\0';
        }
        // Callers know the status as the wait status: the exit code above
        // the low byte.
        const int status = code << 8;
        const char *msg = out ? out : "";
        if (status == 0) {
            SysDebug_Print(3, "%scmd %s success with msg = %s", prefix, command, msg);
            return 0;
        }
        SysDebug_Print(3, "%scmd %s fail with retcode = %d,msg = %s", prefix, command, status, msg);
        last = status;
        // 1024 is exit code 4 shifted by 8. If it persists, the caller gets 1024 back and not -1.
        if (status != 1024)
            return -1;
    }
    return last;
}

uint32_t Sys_GetTime(void)
{
    int64_t ns = dev_clock_wall_ns();
    int64_t sec = ns / 1000000000;
    int64_t usec = (ns % 1000000000) / 1000;
    // Wall-clock milliseconds cut to 32 bits, so the value wraps about every 49.7 days: 1234567890
    // ns gives 1000 + 234 = 1234. Compare times by unsigned difference, and expect jumps when the
    // clock is set.
    return static_cast<uint32_t>(static_cast<uint64_t>(sec * 1000 + usec / 1000));
}

void osa_sleep_ms(int ms)
{
    // Widened before multiplying, as 2148 ms in nanoseconds already exceeds an int.
    dev_clock_sleep_ns(static_cast<int64_t>(ms) * 1000000);
}

void osa_sleep_sec(int seconds)
{
    SysDebug_Print(2, "%s%s, sec: %d.", "", "osa_sleep_sec", seconds);
    osa_sleep_ms(seconds * 1000);
    SysDebug_Print(2, "%s%s, sec: %d, weekup.", "", "osa_sleep_sec", seconds);
}

// Expects a positive errno value. Several values may share one result, and unlisted ones become
// SYS_EFAIL. EWOULDBLOCK needs no case, as it equals EAGAIN on Linux.
SysRet SysUtil_MapErrCode(int err)
{
    switch (err) {
    case 0:
        return SYS_RET_OK;
    case EIO:
        return SYS_EIO;
    case EINVAL:
        return SYS_EINVAL;
    case EAGAIN:
        return SYS_EWOULDBLOCK;
    case EINTR:
        return SYS_EINTR;
    case ENETDOWN:
        return SYS_ENETDOWN;
    case EADDRINUSE:
    case EADDRNOTAVAIL:
        return SYS_EADDR;
    case EACCES:
    case EFAULT:
        return SYS_EACCESS;
    case ENOTSOCK:
        return SYS_ENOTSOCK;
    case EINPROGRESS:
        return SYS_EINPROGRESS;
    case ENOTCONN:
        return SYS_ENOTCONN;
    case ECONNRESET:
        return SYS_ECONNRESET;
    case EALREADY:
        return SYS_EALREADY;
    case EISCONN:
        return SYS_EISCONN;
    case ECONNREFUSED:
        return SYS_ECONNREFUSED;
    case EMSGSIZE:
        return SYS_EMSGSIZE;
    default:
        return SYS_EFAIL;
    }
}

// Each bit is translated on its own, so combined events stay combined; epoll bits not listed here
// are dropped.
uint32_t SysUtil_MapEventCode(uint32_t events)
{
    uint32_t bits = 0;
    if (events & EPOLLIN)
        bits |= SYS_EVT_READ;
    if (events & EPOLLPRI)
        bits |= SYS_EVT_PRI;
    if (events & EPOLLOUT)
        bits |= SYS_EVT_WRITE;
    if (events & EPOLLERR)
        bits |= SYS_EVT_ERROR;
    if (events & EPOLLHUP)
        bits |= SYS_EVT_HUP;
    return bits;
}

SysRet SysUtil_SetBlockingMode(int fd, int blocking)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        // errno is copied first because the logging call may change it.
        int err = errno;
        SysDebug_Print(5, "%sSetBlock: Flags get failed %d", "", err);
        return SysUtil_MapErrCode(err);
    }
    // Starting from the current flags keeps the others, such as O_APPEND, unchanged.
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (fcntl(fd, F_SETFL, flags) < 0) {
        int err = errno;
        SysDebug_Print(5, "%sSetBlock: Flags set failed %d", "", err);
        return SysUtil_MapErrCode(err);
    }
    return SYS_RET_OK;
}

int SysUtil_ReallocIfNeeded(void **pBuf, uint32_t *pSize, uint32_t needed)
{
    // The buffer never shrinks, and grows to exactly the size asked for. If that fails, 0 is
    // returned and the old buffer and size still belong together.
    if (*pSize >= needed)
        return 1;
    void *grown = Sys_Realloc_CC(*pBuf, needed, "SysUtil_ReallocIfNeeded", __LINE__);
    if (!grown)
        return 0;
    *pBuf = grown;
    *pSize = needed;
    return 1;
}

}  // extern "C"

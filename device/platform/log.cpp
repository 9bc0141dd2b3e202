/*
 * Builds each log line once and delivers it to an optional test sink, to the DEVICE_LOG file or
 * standard error, and to an optional stream. The printf-style calls format their text first and
 * pass it to emit, which applies the level, picks the tag and writes while holding the one mutex
 * of the shared LogState. The setters change that same state under the same mutex, so they may run
 * while other threads log. Beside the log stand small helpers on device paths: the kernel log
 * descriptor, the kernel command line, the production marker and a file copy that replaces its
 * target by rename.
 */
#include "device/platform/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "device/platform/devroot.h"

// tlog_open reads and writes it atomically and keeps a non-negative value as it is.
int tlogFd = -1;

namespace {

// Guarded by its own mutex. An empty tag counts as unset; the stream and sinkPriv are borrowed and
// never closed or freed here.
struct LogState {
    std::mutex mutex;
    std::string serviceTag;
    std::string logTag;
    std::string processTag;
    int level = 7;
    FILE* file = nullptr;
    device_log_sink sink = nullptr;
    void* sinkPriv = nullptr;
};

LogState& state()
{
    // Built on first use, so a log call from another file's static constructor already finds it
    // ready.
    static LogState s;
    return s;
}

// A line longer than this is cut: a log call must never allocate without bound.
constexpr size_t kMaxLine = 8192;

std::string formatText(const char* fmt, va_list args)
{
    if (!fmt)
        return {};
    char stackBuf[512];
    va_list copy;
    // A va_list can be walked once only: the copy pays for the measuring pass and args stays fresh
    // for the second.
    va_copy(copy, args);
    int n = std::vsnprintf(stackBuf, sizeof stackBuf, fmt, copy);
    va_end(copy);
    if (n < 0)
        return {};
    // n leaves out the NUL, so 511 characters still fit the 512 bytes and 512 need the second
    // pass.
    if (static_cast<size_t>(n) < sizeof stackBuf)
        return std::string(stackBuf, static_cast<size_t>(n));
    // The extra character takes the NUL that vsnprintf writes and is cut off again below. A result
    // of 600 gets 601 bytes and keeps 600; one of 10000 is cut to 8192.
    std::string text(std::min<size_t>(static_cast<size_t>(n), kMaxLine) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, args);
    text.resize(text.size() - 1);
    return text;
}

char prioLetter(int prio)
{
    // 3 error, 4 warning, 5 progress (notice), 6 information, 7 debug.
    static const char letters[] = "???EWNID";
    // The priority is the index itself, so the range test keeps a number such as 9 from reading
    // past the array.
    return prio >= 3 && prio <= 7 ? letters[prio] : '?';
}

// The mutex is held until the last output is written, so lines of two threads cannot mix. It is
// not recursive: a sink that logs or calls a setter would block itself.
void emit(int prio, const char* tagOverride, const std::string& text)
{
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Lower numbers are more severe: at level 4, errors (3) and warnings (4) pass and information
    // (6) is dropped.
    if (prio > s.level)
        return;
    // Only a null override falls back to the configured tags; an empty one stays empty.
    std::string tag = tagOverride ? tagOverride : (!s.serviceTag.empty() ? s.serviceTag : s.logTag);
    if (s.sink)
        s.sink(prio, tag.c_str(), text.c_str(), s.sinkPriv);
    // The formats bring their own line ends (two on route 2); one line is
    // written per call.
    std::string body = text;
    // Formats with one, two or no line ends all give the same line. The sink above has already
    // received the text untrimmed.
    while (!body.empty() && body.back() == '\n')
        body.pop_back();
    // Priority 4, tag "ril", process 812 and text "no SIM" give "W/ril(812): no SIM".
    std::string line = std::string(1, prioLetter(prio)) + "/" + tag + "(" + std::to_string(getpid()) + "): " + body + "\n";
    const char* path = std::getenv("DEVICE_LOG");
    if (path && *path) {
        // Opened anew for every line, so a file that was moved away is created again. Append mode
        // lets several processes share it. When the open fails, the line does not go to standard
        // error instead.
        int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            (void)!write(fd, line.data(), line.size());
            close(fd);
        }
    } else {
        (void)!write(STDERR_FILENO, line.data(), line.size());
    }
    if (s.file) {
        std::fwrite(line.data(), 1, line.size(), s.file);
        // Flushed at once because abort, which the assert and panic calls use, need not write out
        // buffered streams.
        std::fflush(s.file);
    }
}

// Returns the length of the formatted text, also when the level dropped the line.
int logv(int prio, const char* tag, const char* fmt, va_list args)
{
    std::string text = formatText(fmt, args);
    emit(prio, tag, text);
    return static_cast<int>(text.size());
}

int routeFromEnv()
{
    const char* route = std::getenv("DEVICE_LOG_ROUTE");
    if (!route || !*route)
        return 1;
    // Text that is no number gives 0, a route on which callers log nothing.
    return std::atoi(route);
}

// The member pointer lets the three tag setters share one locked assignment. The text is copied,
// and null clears the tag.
void setTag(std::string LogState::*member, const char* tag)
{
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.*member = tag ? tag : "";
}

}  // namespace

extern "C" {

int tlog_open(void)
{
    // A daemon's threads log from their first moments: the node is opened
    // once, and a thread that finds it open sees the descriptor whole.
    int fd = __atomic_load_n(&tlogFd, __ATOMIC_ACQUIRE);
    // The acquire load pairs with the release store below, so the usual call takes no lock.
    if (fd >= 0)
        return fd;
    static std::mutex openLock;
    std::lock_guard<std::mutex> lock(openLock);
    // Another thread may have opened the node while this one waited; without the second look its
    // descriptor would be overwritten and lost.
    fd = __atomic_load_n(&tlogFd, __ATOMIC_ACQUIRE);
    if (fd < 0) {
        // Under a device root the node is a plain file the test reads back.
        int flags = O_RDWR | O_SYNC | O_CLOEXEC;
        if (devroot_set())
            flags |= O_CREAT | O_APPEND;
        fd = open(devroot_path("/dev/kmsg").c_str(), flags, 0600);
        // A failed open stores a negative value again, so the next call tries once more.
        __atomic_store_n(&tlogFd, fd, __ATOMIC_RELEASE);
    }
    return fd;
}

int __android_log_option(void)
{
    return routeFromEnv();
}

int telephony_log_option(void)
{
    return routeFromEnv();
}

// Both routes' forms write the same line here: the route's extra line end
// is in the caller's format already.
int __android_log_printf(int form, int prio, const char* fmt, ...)
{
    (void)form;
    va_list args;
    va_start(args, fmt);
    int n = logv(prio, nullptr, fmt, args);
    va_end(args);
    return n;
}

int eeh_log(int form, int prio, const char* fmt, ...)
{
    (void)form;
    va_list args;
    va_start(args, fmt);
    int n = logv(prio, nullptr, fmt, args);
    va_end(args);
    return n;
}

int __android_log_print(int prio, const char* tag, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // A null tag becomes an empty one here, so the configured tags are not used in this form.
    int n = logv(prio, tag ? tag : "", fmt, args);
    va_end(args);
    return n;
}

void __android_log_assert(const char* cond, const char* tag, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string text = formatText(fmt, args);
    va_end(args);
    emit(DEVICE_LOG_ERROR, tag ? tag : "", std::string("assertion failed: ") + (cond ? cond : "") + ": " + text);
    std::abort();
}

void eeh_panic(const char* file, int line, const char* func, const char* cond)
{
    std::string text = std::string("panic at ") + (file ? file : "?") + ":" + std::to_string(line) + " " +
                       (func ? func : "?") + ": " + (cond ? cond : "");
    emit(DEVICE_LOG_ERROR, nullptr, text);
    std::abort();
}

void set_service_log_tag(const char* tag)
{
    setTag(&LogState::serviceTag, tag);
}

void set_log_tag(const char* tag)
{
    setTag(&LogState::logTag, tag);
}

void set_process_tag(const char* tag)
{
    setTag(&LogState::processTag, tag);
}

const char* get_process_tag(void)
{
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The pointer outlives the lock and later changes of the tag by other threads; the next call
    // on the same thread may overwrite its text.
    thread_local std::string copy;
    copy = s.processTag;
    return copy.c_str();
}

void set_log_level(int level)
{
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.level = level < 0 ? 0 : (level > 7 ? 7 : level);
}

void set_log_file(FILE* stream)
{
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.file = stream;
}

int eeh_crash_notify(const char* process_name, int kind)
{
    if (!process_name || !*process_name)
        return -1;
    emit(DEVICE_LOG_INFO, "EEH", std::string("crash notify: watching ") + process_name + " kind " + std::to_string(kind));
    return 0;
}

int get_kernel_cmdline(char* buf, int size)
{
    if (!buf || size <= 0)
        return -1;
    int fd = open(devroot_path("/proc/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n;
    do {
        // One byte is held back for the NUL, so a longer command line is cut to size - 1
        // characters.
        n = read(fd, buf, static_cast<size_t>(size - 1));
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n < 0)
        return -1;
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\0'))
        --n;
    buf[n] = '\0';
    return static_cast<int>(n);
}

int InProduction_Mode(void)
{
    return access(devroot_path("/etc/production_mode").c_str(), F_OK) == 0 ? 1 : 0;
}

int nvm_file_copy(const char* src, const char* dst, int sync)
{
    if (!src || !dst)
        return -1;
    // Device paths, like every other path of the service.
    std::string from = devroot_path(src);
    std::string to = devroot_path(dst);
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    // The temporary file lies in the target's own folder because rename cannot cross file systems;
    // readers of dst see the old content or the complete new one.
    std::string temp = to + ".copyXXXXXX";
    int out = mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        close(in);
        return -1;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        // write may take fewer bytes than offered, so the rest is offered again.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    struct stat st{};
    // mkostemp creates the file with mode 0600, so the source's permission bits are put on before
    // the rename.
    if (ok && (fstat(in, &st) != 0 || fchmod(out, st.st_mode & 07777) != 0))
        ok = false;
    close(in);
    // The data must reach storage before the new name does, or a power cut could leave dst
    // incomplete.
    if (ok && sync && fsync(out) != 0)
        ok = false;
    // close can still report a failed write, so its result decides too.
    if (close(out) != 0)
        ok = false;
    if (ok && rename(temp.c_str(), to.c_str()) != 0)
        ok = false;
    if (!ok) {
        unlink(temp.c_str());
        return -1;
    }
    return 0;
}

void device_log_set_sink(device_log_sink sink, void* priv)
{
    // Both fields change under one lock, so emit never pairs a new sink with the old priv.
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sink = sink;
    s.sinkPriv = priv;
}

}  // extern "C"

// The NVM file layer: handles over streams in the NVM folder, writes
// through temporary copies committed at close, and the hang watchdog.
#include "device/nvm/nvm_file_layer.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/nvm/nvm_log.h"
#include "device/platform/clock.h"
#include "device/platform/devroot.h"

namespace {

constexpr uint32_t kFlagCp = 1u;
constexpr uint32_t kFlagSearch = 2u;
constexpr uint32_t kFlagReadOnly = 4u;
constexpr size_t kRootMax = 79;
constexpr size_t kFindPartMax = 127;
constexpr size_t kFindNameKept = 66;
// A whole-file copy reads in pieces of this size.
constexpr size_t kCopyPiece = 64 * 1024;
constexpr int64_t kWatchdogPeriodNs = 4 * device::kNsPerSec;
constexpr uint32_t kWatchdogMaxPasses = 5;
// Diagnostics-side closes and searches pause briefly, as the diagnostics
// tool expects of the layer.
constexpr int64_t kDiagPauseNs = 10 * device::kNsPerMs;

enum WatchdogOp : int {
    kOpOpenWrite = 1,
    kOpOpenRead = 2,
    kOpWrite = 3,
    kOpRead = 4,
    kOpClose = 6,
};

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept
    {
        if (this != &o) {
            reset();
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    int release()
    {
        int f = fd;
        fd = -1;
        return f;
    }
    bool ok() const { return fd >= 0; }
};

// One open file or open search. The list holds it by shared pointer and
// every operation takes its own reference under the list lock, so a close
// from another thread never frees a stream that an operation still uses:
// the stream is touched only under `io`, and `closed` tells a late caller
// that the entry is gone.
struct Entry {
    std::mutex io;
    FILE* stream = nullptr;
    DIR* dir = nullptr;
    bool closed = false;
    std::string name;        // the caller's path (write) or pattern (search); empty when read-only
    Fd parent;               // write entries: the folder of the file
    std::string leaf;        // write entries: the file's name in that folder
    std::string namePattern; // searches: the name part of the pattern
    uint32_t handle = 0;
    uint32_t flags = 0;
};
using EntryPtr = std::shared_ptr<Entry>;

struct Layer {
    std::mutex listLock;
    std::vector<EntryPtr> list;
    // Entries taken off the list by a close-all whose streams and
    // temporaries are still being let go (under listLock).
    size_t closing = 0;
    std::string root = "/NVM/";  // the device path, with its trailing slash
    Fd rootFd;
    std::atomic<uint64_t> copies{0};
    std::atomic<uint64_t> copyPieces{0};
    std::atomic<uint64_t> fsyncs{0};
    std::atomic<uint64_t> watched{0};
};

Layer& layer()
{
    static Layer* l = new Layer;  // lives as long as the threads that use it
    return *l;
}

std::string errnoText(int err)
{
    char buf[128];
    return strerror_r(err, buf, sizeof buf);
}

// ---------------------------------------------------------------- watchdog

// One process-wide timer: the last started operation owns it. A thread on
// the device clock plays the alarm signal, so the lines come at 4, 8, ...
// 20 seconds of device time.
class Watchdog {
public:
    void setKmsg(int fd)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_kmsg >= 0)
            ::close(m_kmsg);
        m_kmsg = fd;
    }
    void start(int op)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deadline = device::clock().monotonicNs() + kWatchdogPeriodNs;
        m_op = op;
        ++m_passes;
        ++m_generation;
        m_cv.notify_all();
        layer().watched.fetch_add(1);
    }
    void stop()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_passes == 0)
            return;
        m_passes = 0;
        m_deadline = device::kNoDeadline;
        ++m_generation;
        m_cv.notify_all();
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_passes = 0;
        m_op = 0;
        m_deadline = device::kNoDeadline;
        ++m_generation;
        m_cv.notify_all();
    }

    // The timer thread runs on the clock in force when it starts.
    void startThread()
    {
        std::lock_guard<std::mutex> guard(m_threadMutex);
        if (m_thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = false;
        }
        m_thread = device::startThread([this] { run(); });
    }
    void stopThread()
    {
        std::lock_guard<std::mutex> guard(m_threadMutex);
        if (!m_thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
            ++m_generation;
            m_cv.notify_all();
        }
        m_thread.join();
    }

private:
    void run()
    {
        device::Clock& clock = device::clock();
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_quit) {
            uint64_t seen = m_generation;
            int64_t deadline = m_deadline;
            bool changed = clock.waitUntil(lock, m_cv, deadline, [&] { return m_generation != seen; });
            if (changed || m_deadline == device::kNoDeadline)
                continue;
            if (clock.monotonicNs() < m_deadline)
                continue;
            fire();
        }
    }
    // The alarm: one line, then armed again until the fifth pass. The next
    // expiry counts from this one, as a re-armed timer's would.
    void fire()
    {
        if (m_passes == 0) {
            m_deadline = device::kNoDeadline;
            return;
        }
        char line[128];
        int n = snprintf(line, sizeof line, "[NVMS] file opTrackNo_%d TimeOut (%d*%dsec)\n", m_op,
                         static_cast<int>(m_passes), static_cast<int>(kWatchdogPeriodNs / device::kNsPerSec));
        if (m_kmsg >= 0 && n > 0)
            (void)!::write(m_kmsg, line, static_cast<size_t>(n));
        if (m_passes < kWatchdogMaxPasses) {
            ++m_passes;
            m_deadline += kWatchdogPeriodNs;
        } else {
            m_passes = 0;
            m_deadline = device::kNoDeadline;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::mutex m_threadMutex;
    std::thread m_thread;
    bool m_quit = false;
    int m_kmsg = -1;
    int m_op = 0;
    uint32_t m_passes = 0;
    uint64_t m_generation = 0;
    int64_t m_deadline = device::kNoDeadline;
};

Watchdog& watchdog()
{
    static Watchdog* w = new Watchdog;  // its thread outlives every caller
    return *w;
}

// Runs one watched operation.
template <typename F>
auto watched(int op, F&& fn)
{
    watchdog().start(op);
    auto result = fn();
    watchdog().stop();
    return result;
}

// ------------------------------------------------------------------- paths

// A name resolved under the NVM folder: the folder that holds it and its
// last component ("." for the NVM folder itself).
struct Resolved {
    Fd parent;
    std::string leaf;
};

// Splits a caller's name into components below the NVM folder. Absolute
// names must lie under the folder's device path; "." is skipped and ".."
// refused, so nothing leads out of the folder by name.
std::optional<std::vector<std::string>> components(const char* path)
{
    if (!path)
        return std::nullopt;
    std::string_view p(path);
    const std::string& root = layer().root;  // ends in '/'
    if (!p.empty() && p.front() == '/') {
        std::string_view bare(root.data(), root.size() - 1);
        if (p == bare)
            p = {};
        else if (p.substr(0, root.size()) == root)
            p.remove_prefix(root.size());
        else
            return std::nullopt;
    }
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos)
            j = p.size();
        std::string_view part = p.substr(i, j - i);
        if (part == "..")
            return std::nullopt;
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        i = j + 1;
    }
    return parts;
}

// Opens the folders on the way without following links, so a link inside
// the NVM folder cannot lead out of it either.
std::optional<Resolved> resolve(const char* path)
{
    auto parts = components(path);
    Layer& l = layer();
    if (!parts || !l.rootFd.ok())
        return std::nullopt;
    Fd dir(::fcntl(l.rootFd.fd, F_DUPFD_CLOEXEC, 0));
    if (!dir.ok())
        return std::nullopt;
    if (parts->empty())
        return Resolved{std::move(dir), "."};
    for (size_t i = 0; i + 1 < parts->size(); ++i) {
        Fd next(::openat(dir.fd, (*parts)[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.ok())
            return std::nullopt;
        dir = std::move(next);
    }
    return Resolved{std::move(dir), parts->back()};
}

// fopen's mode text as open flags; nullopt for a mode fopen would refuse.
std::optional<int> modeFlags(const char* mode)
{
    if (!mode)
        return std::nullopt;
    bool plus = strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r':
        return plus ? O_RDWR : O_RDONLY;
    case 'w':
        return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a':
        return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default:
        return std::nullopt;
    }
}

// A stream on a name in a folder, opened without following a link; a
// temporary we write must be a regular file.
FILE* openStream(int dirFd, const std::string& name, const char* mode)
{
    auto flags = modeFlags(mode);
    if (!flags)
        return nullptr;
    int fd = ::openat(dirFd, name.c_str(), *flags | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (*flags != O_RDONLY && !S_ISREG(st.st_mode))) {
        ::close(fd);
        errno = EINVAL;
        return nullptr;
    }
    FILE* f = ::fdopen(fd, mode);
    if (!f)
        ::close(fd);
    return f;
}

int countedFsync(int fd)
{
    layer().fsyncs.fetch_add(1);
    return ::fsync(fd);
}

// ------------------------------------------------------ temporary copies

// Makes path + ".tmp" and opens it with the caller's mode. A mode that
// truncates needs nothing of the file, so only "r+" and the append modes
// copy it; a copy that cannot read the whole file fails the open rather
// than leave a shortened copy to be committed.
FILE* copyToTemp(const Resolved& r, const char* path, const char* mode)
{
    const std::string temp = r.leaf + ".tmp";
    const bool truncating = mode[0] == 'w';
    Fd src;
    if (!truncating)
        src = Fd(::openat(r.parent.fd, r.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (src.ok()) {
        Fd dst(::openat(r.parent.fd, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
        bool good = dst.ok();
        layer().copies.fetch_add(1);
        std::vector<char> buf(kCopyPiece);
        while (good) {
            ssize_t n = ::read(src.fd, buf.data(), buf.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                good = false;
                break;
            }
            if (n == 0)
                break;
            layer().copyPieces.fetch_add(1);
            ssize_t done = 0;
            while (good && done < n) {
                ssize_t w = ::write(dst.fd, buf.data() + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    good = false;
                else
                    done += w;
            }
        }
        if (!good) {
            NVM_LOGE("ERR: fopen: %s \"%s\" COPY-to-TMP failed\n", path, mode);
            ::unlinkat(r.parent.fd, temp.c_str(), 0);
            return nullptr;
        }
    } else if (mode[0] == 'r') {
        // "r+" of a file that is not there fails, whatever temporary an
        // earlier run may have left.
        return nullptr;
    }
    return openStream(r.parent.fd, temp, mode);
}

// Removes the ".tmp" files a crash or a link-down left in the folder.
void removeStaleTemporaries()
{
    Layer& l = layer();
    int fd = l.rootFd.ok() ? ::openat(l.rootFd.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0)
            ::close(fd);
        NVM_LOGE("failed to open dir %s", l.root.c_str());
        return;
    }
    while (struct dirent* e = ::readdir(d)) {
        size_t n = strlen(e->d_name);
        if (n <= 4 || strcmp(e->d_name + n - 4, ".tmp") != 0)
            continue;
        struct stat st {};
        if (::fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

// Flushes, syncs and closes the temporary and renames it over the file,
// then syncs the folder. Any failure before the rename leaves the file as
// it was and removes the temporary. 0, or -1.
int commitTemp(Entry& e)
{
    const std::string temp = e.leaf + ".tmp";
    int result = 0;
    if (::fflush(e.stream) != 0) {
        NVM_LOGE("fflush %p failed:%s", static_cast<void*>(e.stream), errnoText(errno).c_str());
        result = -1;
    }
    if (countedFsync(fileno(e.stream)) != 0) {
        NVM_LOGE("fsync %p failed:%s", static_cast<void*>(e.stream), errnoText(errno).c_str());
        result = -1;
    }
    if (::fclose(e.stream) != 0) {
        NVM_LOGE("fclose %p failed:%s", static_cast<void*>(e.stream), errnoText(errno).c_str());
        result = -1;
    }
    e.stream = nullptr;
    if (result != 0) {
        ::unlinkat(e.parent.fd, temp.c_str(), 0);
        return -1;
    }
    if (::renameat(e.parent.fd, temp.c_str(), e.parent.fd, e.leaf.c_str()) != 0) {
        NVM_LOGE("ERR: fclose: rename %s > %s failed\n", temp.c_str(), e.name.c_str());
        return -1;
    }
    Fd dir(::openat(e.parent.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok())
        NVM_LOGE("ERR: DIR fopen(%s) fail:%s", layer().root.c_str(), errnoText(errno).c_str());
    else if (countedFsync(dir.fd) != 0)
        NVM_LOGE("ERR: DIR fsync(%d) fail:%s", dir.fd, errnoText(errno).c_str());
    return 0;
}

// ------------------------------------------------------------------- list

void listInsert(const EntryPtr& e)
{
    Layer& l = layer();
    std::lock_guard<std::mutex> lock(l.listLock);
    l.list.push_back(e);
}

// The entry with this handle that the source may use.
EntryPtr listFind(int source, uint32_t handle)
{
    Layer& l = layer();
    std::lock_guard<std::mutex> lock(l.listLock);
    for (const EntryPtr& e : l.list)
        if (e->handle == handle)
            return (source == NVM_SOURCE_CP && !(e->flags & kFlagCp)) ? nullptr : e;
    return nullptr;
}

// Takes the entry out of the list: a file, or a search when `search`.
EntryPtr listTake(int source, uint32_t handle, bool search)
{
    Layer& l = layer();
    std::lock_guard<std::mutex> lock(l.listLock);
    for (auto it = l.list.begin(); it != l.list.end(); ++it) {
        if ((*it)->handle != handle)
            continue;
        if ((source == NVM_SOURCE_CP && !((*it)->flags & kFlagCp)) || bool((*it)->flags & kFlagSearch) != search)
            return nullptr;
        EntryPtr e = *it;
        l.list.erase(it);
        return e;
    }
    return nullptr;
}

void closeEntryPlain(Entry& e)
{
    if (e.stream)
        ::fclose(e.stream);
    if (e.dir)
        ::closedir(e.dir);
    e.stream = nullptr;
    e.dir = nullptr;
    e.closed = true;
}

// ------------------------------------------------------------------ search

void fillFindInfo(const char* name, const struct stat& st, NvmFindInfo* info, uint32_t* attribute)
{
    NvmFindInfo out {};
    size_t n = std::min(strlen(name), kFindNameKept);
    memcpy(out.name, name, n);
    struct tm tm {};
    time_t mtime = st.st_mtime;
    if (::gmtime_r(&mtime, &tm)) {
        out.time = static_cast<uint32_t>(tm.tm_hour) << 12 | static_cast<uint32_t>(tm.tm_min) << 6 |
                   static_cast<uint32_t>(tm.tm_sec);
        out.date = static_cast<uint32_t>(tm.tm_mday) << 16 | static_cast<uint32_t>(tm.tm_mon + 1) << 12 |
                   static_cast<uint32_t>(tm.tm_year + 1900);
    }
    out.size = static_cast<uint32_t>(st.st_size);
    if (info)
        *info = out;
    if (attribute)
        *attribute = S_ISDIR(st.st_mode) ? NVM_ATTR_FOLDER : NVM_ATTR_FILE;
}

// Reads on in the folder until a name matches; true with the match filled.
bool nextMatch(DIR* d, const std::string& folder, const std::string& pattern, NvmFindInfo* info,
               uint32_t* attribute)
{
    while (struct dirent* e = ::readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        if (::fnmatch(pattern.c_str(), e->d_name, 0) != 0)
            continue;
        struct stat st {};
        if (::fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            std::string full = (folder + "/" + e->d_name).substr(0, kFindPartMax);
            NVM_LOGE("Failed to get file info[%s]: %s\n", full.c_str(), errnoText(errno).c_str());
            continue;
        }
        fillFindInfo(e->d_name, st, info, attribute);
        return true;
    }
    return false;
}

std::string dirName(const std::string& p)
{
    size_t slash = p.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return p.substr(0, slash);
}

std::string baseName(const std::string& p)
{
    size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// A simple call on a resolved name; OK when it returns 0.
template <typename F>
uint32_t onResolved(const char* path, F&& fn)
{
    auto r = resolve(path);
    if (!r)
        return NVM_STATUS_FAIL;
    return fn(*r) == 0 ? NVM_STATUS_OK : NVM_STATUS_FAIL;
}

// The status of a name in the folder (a link's own, not its target's),
// handed to `use`; OK when there is one.
template <typename F>
uint32_t withStatus(const char* path, F&& use)
{
    return onResolved(path, [&](Resolved& r) {
        struct stat st {};
        if (::fstatat(r.parent.fd, r.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return -1;
        use(st);
        return 0;
    });
}

// The size (blocks x block size) or the free room (available blocks x
// block size) of the volume that holds the folder.
uint32_t fileSystemBytes(bool total, uint64_t* bytes)
{
    if (bytes)
        *bytes = 0;
    struct statvfs vfs {};
    if (!layer().rootFd.ok() || ::fstatvfs(layer().rootFd.fd, &vfs) != 0) {
        NVM_LOGE("failed to get filesystem info for %s", layer().root.c_str());
        return NVM_STATUS_FAIL;
    }
    if (bytes)
        *bytes = static_cast<uint64_t>(total ? vfs.f_blocks : vfs.f_bavail) * vfs.f_bsize;
    return NVM_STATUS_OK;
}

}  // namespace

// ==================================================================== API

extern "C" {

int FileSystemInit(const char* root)
{
    Layer& l = layer();
    std::string r = root ? std::string(root).substr(0, kRootMax) : "/NVM/";
    if (r.empty() || r.front() != '/')
        return -1;
    if (r.back() != '/')
        r += '/';
    l.root = r;
    const std::string real = devroot_path(r);
    l.rootFd = Fd(::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!l.rootFd.ok()) {
        NVM_LOGE("failed to open dir %s", r.c_str());
        return -1;
    }
    if (::fchdir(l.rootFd.fd) != 0)
        NVM_LOGE("chdir %s failed:%s", r.c_str(), errnoText(errno).c_str());
    removeStaleTemporaries();
    watchdog().clear();
    // Under a device root the node is a plain file that the kernel-log
    // writers share, so each line goes to its end.
    watchdog().setKmsg(::open(devroot_path("/dev/kmsg").c_str(),
                              O_WRONLY | O_SYNC | O_CLOEXEC | (devroot_set() ? O_APPEND : 0)));
    watchdog().startThread();
    return 0;
}

void FileSystemDeinit(void)
{
    watchdog().stopThread();
    watchdog().setKmsg(-1);
    FileCloseAll();
    Layer& l = layer();
    std::vector<EntryPtr> rest;
    {
        std::lock_guard<std::mutex> lock(l.listLock);
        rest.swap(l.list);
    }
    for (const EntryPtr& e : rest) {
        std::lock_guard<std::mutex> io(e->io);
        closeEntryPlain(*e);
    }
    l.rootFd.reset();
}

uint32_t FileOpen(int source, const char* path, const char* mode, uint32_t* handle)
{
    if (handle)
        *handle = 0;
    auto r = resolve(path);
    // The folder itself is no file to open.
    if (!r || r->leaf == "." || !mode || !modeFlags(mode)) {
        NVM_LOGE("Cannot add file [%s] with attrib [%s] to file list\n", path ? path : "", mode ? mode : "");
        return NVM_STATUS_FAIL;
    }
    auto e = std::make_shared<Entry>();
    const bool writing = mode[0] == 'w' || mode[0] == 'a' || (mode[1] == '+' || (mode[1] && mode[2] == '+'));
    if (writing) {
        e->name = path;
        e->stream = watched(kOpOpenWrite, [&] { return copyToTemp(*r, path, mode); });
        e->leaf = r->leaf;
        e->parent = std::move(r->parent);
    } else {
        e->flags |= kFlagReadOnly;
        e->stream = watched(kOpOpenRead, [&] { return openStream(r->parent.fd, r->leaf, mode); });
    }
    if (!e->stream)
        return NVM_STATUS_FAIL;
    e->handle = static_cast<uint32_t>(fileno(e->stream));
    if (source == NVM_SOURCE_CP)
        e->flags |= kFlagCp;
    listInsert(e);
    if (handle)
        *handle = e->handle;
    return NVM_STATUS_OK;
}

uint32_t FileClose(int source, uint32_t handle)
{
    EntryPtr e = listTake(source, handle, false);
    if (!e) {
        NVM_LOGE("FileClose: cannot find file handler [%u].\n", handle);
        return NVM_STATUS_FAIL;
    }
    int commit = 0;
    {
        std::lock_guard<std::mutex> io(e->io);
        if (e->flags & kFlagReadOnly) {
            closeEntryPlain(*e);
        } else {
            commit = watched(kOpClose, [&] { return commitTemp(*e); });
            e->closed = true;
        }
    }
    if (source == NVM_SOURCE_DIAG)
        device::clock().sleepNs(kDiagPauseNs);
    return commit == 0 ? NVM_STATUS_OK : NVM_STATUS_CLOSE_FAIL;
}

void FileCloseAll(void)
{
    std::vector<EntryPtr> taken;
    {
        Layer& l = layer();
        std::lock_guard<std::mutex> lock(l.listLock);
        auto keep = std::stable_partition(l.list.begin(), l.list.end(),
                                          [](const EntryPtr& e) { return !(e->flags & kFlagCp); });
        taken.assign(keep, l.list.end());
        l.list.erase(keep, l.list.end());
        l.closing += taken.size();
    }
    // Only the temporaries of the files closed here go: a diagnostics-side
    // file still open keeps its own, and so does a file opened again under
    // the same name since it was taken off the list (its temporary is
    // another file by now).
    for (const EntryPtr& e : taken) {
        std::lock_guard<std::mutex> io(e->io);
        struct stat own {};
        const bool known = e->stream && ::fstat(fileno(e->stream), &own) == 0;
        closeEntryPlain(*e);
        if (!(e->flags & (kFlagReadOnly | kFlagSearch)) && e->parent.ok()) {
            const std::string temp = e->leaf + ".tmp";
            struct stat named {};
            const bool same = !known || (::fstatat(e->parent.fd, temp.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                                         named.st_dev == own.st_dev && named.st_ino == own.st_ino);
            if (same)
                ::unlinkat(e->parent.fd, temp.c_str(), 0);
        }
        std::lock_guard<std::mutex> lock(layer().listLock);
        --layer().closing;
    }
}

uint32_t FileRead(int source, uint32_t handle, uint32_t size, uint32_t count, void* buffer, uint32_t* itemsRead)
{
    if (itemsRead)
        *itemsRead = 0;
    EntryPtr e = listFind(source, handle);
    if (!e || (e->flags & kFlagSearch) || (!buffer && size && count))
        return NVM_STATUS_FAIL;
    std::lock_guard<std::mutex> io(e->io);
    if (e->closed || !e->stream)
        return NVM_STATUS_FAIL;
    if (::feof(e->stream))
        NVM_LOGE("FileRead: File pointer is at the end of the file!.[%p].\n", static_cast<void*>(e->stream));
    size_t n = watched(kOpRead, [&] { return ::fread(buffer, size, count, e->stream); });
    if (itemsRead)
        *itemsRead = static_cast<uint32_t>(n);
    if (::ferror(e->stream)) {
        // A read error is not the end of the file: the caller hears of it.
        NVM_LOGE("FileRead(%s) error", e->name.c_str());
        ::clearerr(e->stream);
        return NVM_STATUS_FAIL;
    }
    return NVM_STATUS_OK;
}

uint32_t FileWrite(int source, uint32_t handle, const void* data, uint32_t size, uint32_t count,
                   uint32_t* itemsWritten)
{
    if (itemsWritten)
        *itemsWritten = 0;
    if (size == 0 || count == 0 || !data)
        return NVM_STATUS_FAIL;
    EntryPtr e = listFind(source, handle);
    if (!e || (e->flags & kFlagSearch))
        return NVM_STATUS_FAIL;
    std::lock_guard<std::mutex> io(e->io);
    if (e->closed || !e->stream)
        return NVM_STATUS_FAIL;
    size_t n = watched(kOpWrite, [&] { return ::fwrite(data, size, count, e->stream); });
    if (itemsWritten)
        *itemsWritten = static_cast<uint32_t>(n);
    if (::ferror(e->stream) || n != count) {
        NVM_LOGE("FileWrite: File write error %d, %s.[%p].\n", static_cast<int>(n), errnoText(errno).c_str(),
                   static_cast<void*>(e->stream));
        ::clearerr(e->stream);
        return NVM_STATUS_FAIL;
    }
    return NVM_STATUS_OK;
}

uint32_t FileSeek(int source, uint32_t handle, int32_t offset, uint32_t origin)
{
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (origin > 2)
        return NVM_STATUS_FAIL;
    EntryPtr e = listFind(source, handle);
    if (!e || (e->flags & kFlagSearch))
        return NVM_STATUS_FAIL;
    std::lock_guard<std::mutex> io(e->io);
    if (e->closed || !e->stream)
        return NVM_STATUS_FAIL;
    return ::fseek(e->stream, offset, whence[origin]) == 0 ? NVM_STATUS_OK : NVM_STATUS_FAIL;
}

uint32_t FileFlush(int source, uint32_t handle)
{
    EntryPtr e = listFind(source, handle);
    if (!e || (e->flags & kFlagSearch))
        return NVM_STATUS_FAIL;
    std::lock_guard<std::mutex> io(e->io);
    if (e->closed || !e->stream)
        return NVM_STATUS_FAIL;
    return ::fflush(e->stream) == 0 ? NVM_STATUS_OK : NVM_STATUS_FAIL;
}

uint32_t FileFindFirst(int source, const char* pattern, NvmFindInfo* info, uint32_t* attribute,
                       int32_t* searchHandle)
{
    if (searchHandle)
        *searchHandle = -1;
    if (info)
        *info = NvmFindInfo{};
    if (!pattern)
        return NVM_STATUS_FAIL;
    const std::string pat(pattern);
    const std::string folder = dirName(pat).substr(0, kFindPartMax);
    const std::string namePattern = baseName(pat).substr(0, kFindPartMax);
    auto r = resolve(folder.c_str());
    if (!r)
        return NVM_STATUS_FAIL;
    int fd = ::openat(r->parent.fd, r->leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0)
            ::close(fd);
        return NVM_STATUS_FAIL;
    }
    if (!nextMatch(d, folder, namePattern, info, attribute)) {
        ::closedir(d);
        return NVM_STATUS_FAIL;
    }
    auto e = std::make_shared<Entry>();
    e->name = pat;
    e->namePattern = namePattern;
    e->dir = d;
    e->handle = static_cast<uint32_t>(dirfd(d));
    e->flags = kFlagSearch | (source == NVM_SOURCE_CP ? kFlagCp : 0);
    listInsert(e);
    if (source == NVM_SOURCE_DIAG)
        device::clock().sleepNs(kDiagPauseNs);
    if (searchHandle)
        *searchHandle = static_cast<int32_t>(e->handle);
    return NVM_STATUS_OK;
}

uint32_t FileFindNext(int source, int32_t searchHandle, NvmFindInfo* info, uint32_t* attribute)
{
    if (info)
        *info = NvmFindInfo{};
    EntryPtr e = searchHandle < 0 ? nullptr : listFind(source, static_cast<uint32_t>(searchHandle));
    if (!e || !(e->flags & kFlagSearch) || e->name.empty() || !e->dir) {
        NVM_LOGE("Invalid dir item\n");
        return NVM_STATUS_FAIL;
    }
    std::lock_guard<std::mutex> io(e->io);
    if (e->closed || !e->dir)
        return NVM_STATUS_FAIL;
    return nextMatch(e->dir, dirName(e->name), e->namePattern, info, attribute) ? NVM_STATUS_OK
                                                                                 : NVM_STATUS_FAIL;
}

uint32_t FileFindClose(int source, int32_t searchHandle)
{
    EntryPtr e = searchHandle < 0 ? nullptr : listTake(source, static_cast<uint32_t>(searchHandle), true);
    if (!e) {
        NVM_LOGE("cannot find dir handle %d", static_cast<int>(searchHandle));
        return NVM_STATUS_OK;
    }
    std::lock_guard<std::mutex> io(e->io);
    bool good = e->dir && !e->name.empty();
    closeEntryPlain(*e);
    return good ? NVM_STATUS_OK : NVM_STATUS_FAIL;
}

uint32_t FileRemove(const char* path)
{
    uint32_t st = onResolved(path, [](Resolved& r) { return ::unlinkat(r.parent.fd, r.leaf.c_str(), 0); });
    if (st != NVM_STATUS_OK)
        NVM_LOGE("unlink %s failed:%s\n", path ? path : "", errnoText(errno).c_str());
    return st;
}

uint32_t FileRename(const char* oldPath, const char* newPath)
{
    auto from = resolve(oldPath);
    auto to = resolve(newPath);
    if (!from || !to || ::renameat(from->parent.fd, from->leaf.c_str(), to->parent.fd, to->leaf.c_str()) != 0) {
        NVM_LOGE("rename %s to %s failed\n", oldPath ? oldPath : "", newPath ? newPath : "");
        return NVM_STATUS_FAIL;
    }
    return NVM_STATUS_OK;
}

uint32_t FileGetAttributes(const char* path, uint32_t* attribute)
{
    return withStatus(path, [&](const struct stat& st) {
        if (attribute)
            *attribute = S_ISDIR(st.st_mode) ? NVM_ATTR_FOLDER : NVM_ATTR_FILE;
    });
}

uint32_t FileGetSize(const char* path, uint32_t* size)
{
    return withStatus(path, [&](const struct stat& st) {
        if (size)
            *size = static_cast<uint32_t>(st.st_size);
    });
}

uint32_t FileChangeMode(const char* path, uint32_t mode)
{
    return onResolved(path, [&](Resolved& r) {
        struct stat st {};
        // A link is refused rather than followed out of the folder.
        if (::fstatat(r.parent.fd, r.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode))
            return -1;
        return ::fchmodat(r.parent.fd, r.leaf.c_str(), static_cast<mode_t>(mode & 07777), 0);
    });
}

uint32_t FileFreeSpace(uint64_t* freeBytes)
{
    return fileSystemBytes(false, freeBytes);
}

uint32_t FileSystemSize(uint64_t* totalBytes)
{
    return fileSystemBytes(true, totalBytes);
}

uint32_t DirCreate(const char* path, uint32_t mode)
{
    return onResolved(path, [&](Resolved& r) {
        return ::mkdirat(r.parent.fd, r.leaf.c_str(), static_cast<mode_t>(mode & 07777));
    });
}

uint32_t DirRemove(const char* path)
{
    return onResolved(path, [](Resolved& r) { return ::unlinkat(r.parent.fd, r.leaf.c_str(), AT_REMOVEDIR); });
}

NvmFileLayerCounters FileLayerCounters(void)
{
    Layer& l = layer();
    return NvmFileLayerCounters{l.copies.load(), l.copyPieces.load(), l.fsyncs.load(), l.watched.load()};
}

size_t FileLayerOpenCount(void)
{
    Layer& l = layer();
    std::lock_guard<std::mutex> lock(l.listLock);
    return l.list.size() + l.closing;
}

// ------------------------------------------------- the diagnostics side

uint32_t NVM_Fopen(const char* path, const char* mode, uint32_t* handle)
{
    return FileOpen(NVM_SOURCE_DIAG, path, mode, handle);
}
uint32_t NVM_Fclose(uint32_t handle) { return FileClose(NVM_SOURCE_DIAG, handle); }
uint32_t NVM_Fread(uint32_t handle, uint32_t size, uint32_t count, void* buffer, uint32_t* itemsRead)
{
    return FileRead(NVM_SOURCE_DIAG, handle, size, count, buffer, itemsRead);
}
uint32_t NVM_Fwrite(uint32_t handle, const void* data, uint32_t size, uint32_t count, uint32_t* itemsWritten)
{
    return FileWrite(NVM_SOURCE_DIAG, handle, data, size, count, itemsWritten);
}
uint32_t NVM_Fseek(uint32_t handle, int32_t offset, uint32_t origin)
{
    return FileSeek(NVM_SOURCE_DIAG, handle, offset, origin);
}
uint32_t NVM_FindFirst(const char* pattern, NvmFindInfo* info, uint32_t* attribute, int32_t* searchHandle)
{
    return FileFindFirst(NVM_SOURCE_DIAG, pattern, info, attribute, searchHandle);
}
uint32_t NVM_FindNext(int32_t searchHandle, NvmFindInfo* info, uint32_t* attribute)
{
    return FileFindNext(NVM_SOURCE_DIAG, searchHandle, info, attribute);
}
uint32_t NVM_FindClose(int32_t searchHandle) { return FileFindClose(NVM_SOURCE_DIAG, searchHandle); }
uint32_t NVM_Fremove(const char* path) { return FileRemove(path); }
uint32_t NVM_Frename(const char* oldPath, const char* newPath) { return FileRename(oldPath, newPath); }
uint32_t NVM_Fstatus(const char* path, uint32_t* attribute) { return FileGetAttributes(path, attribute); }
uint32_t NVM_Fchmod(const char* path, uint32_t mode) { return FileChangeMode(path, mode); }
uint32_t NVM_TotalSize(uint64_t* totalBytes) { return FileSystemSize(totalBytes); }
uint32_t NVM_FreeSpace(uint64_t* freeBytes) { return FileFreeSpace(freeBytes); }
uint32_t NVM_Mkdir(const char* path, uint32_t mode) { return DirCreate(path, mode); }
uint32_t NVM_Rmdir(const char* path) { return DirRemove(path); }

}  // extern "C"

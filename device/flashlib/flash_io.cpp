/*
 * Moves bytes between memory and files or flash devices, and adds helpers for flag files, file
 * replacement, lock paths and logging. Paths are device paths, placed under the device root when a
 * file is opened. The transfer functions share one loop but differ in what they demand:
 * vrd_flash_write reads its data back, readFromMTD and writetomtd need the full length, and
 * read_file accepts an early end. Some also frame the transfer with two MTD driver requests.
 */
#include "device/flashlib/flash_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device/flashlib/flash_log.h"
#include "device/platform/devnode.h"
#include "device/platform/devroot.h"

namespace {

constexpr unsigned long kMtdRequestA = 0x4D1A;
constexpr unsigned long kMtdRequestB = 0x4D19;
constexpr size_t kMtdPathMax = 127;

// "/dev/mtdblock2" -> "/dev/mtd2"; "" for a path that names no MTD block
// device or would be too long.
std::string mtdCharPath(const char* path)
{
    std::string text(path);
    const size_t at = text.find("mtdblock");
    if (at == std::string::npos)
        return {};
    text.replace(at, 8, "mtd");
    return text.size() > kMtdPathMax ? std::string() : text;
}

// The MTD character device of a block-device path gets one driver request
// before a transfer and another after it. The driver may lack them: every
// failure here is ignored.
class MtdRequests {
public:
    // The caller gives both requests because their order differs: the vrd_flash functions send A
    // before and B after, read_file and write_file the reverse.
    MtdRequests(const char* path, unsigned long before, unsigned long after) : m_after(after)
    {
        const std::string node = mtdCharPath(path);
        if (node.empty())
            return;
        m_fd = devnode_open(node.c_str(), O_RDWR | O_CLOEXEC);
        if (m_fd >= 0)
            (void)devnode_ioctl(m_fd, before, nullptr, 0);
    }
    ~MtdRequests()
    {
        if (m_fd < 0)
            return;
        (void)devnode_ioctl(m_fd, m_after, nullptr, 0);
        devnode_close(m_fd);
    }
    MtdRequests(const MtdRequests&) = delete;
    MtdRequests& operator=(const MtdRequests&) = delete;

private:
    int m_fd = -1;
    unsigned long m_after;
};

// Owns one descriptor, -1 for none. Copying is barred because two owners would close the same
// number twice.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    void reset(int fd)
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// Moves len bytes with read or write until all went or the file ended,
// retrying interrupted calls; the count moved, or -1 on an error (errno).
template <typename Buffer, typename Call>
ssize_t transferFull(int fd, Buffer* buf, size_t len, const char* who, Call call)
{
    // One call may move less than asked: with len 10, results of 6, EINTR and 4 end at 10. An
    // error after partial progress gives -1 and the count is lost. A null who keeps the end of
    // file out of the log.
    size_t done = 0;
    while (done < len) {
        ssize_t n = call(fd, buf + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0) {
            if (who)
                FLASH_LOGD("%s: EOF\n", who);
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

ssize_t readFull(int fd, void* buf, size_t len, const char* who)
{
    return transferFull(fd, static_cast<uint8_t*>(buf), len, who, ::read);
}

ssize_t writeFull(int fd, const void* data, size_t len, const char* who)
{
    return transferFull(fd, static_cast<const uint8_t*>(data), len, who, ::write);
}

// An offset above INT64_MAX would turn negative in off_t, so it is refused before lseek.
bool seekTo(int fd, uint64_t offset)
{
    return offset <= static_cast<uint64_t>(INT64_MAX) && lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

enum class Opened { Ok, OpenFailed, SeekFailed };

// Opens a device path (writes create it, 0644) and seeks to offset; a
// failure is logged in the form every caller shares.
Opened openAt(const char* who, const char* path, int flags, uint64_t offset, Fd& fd)
{
    // The mode counts only with O_CREAT. After a failed seek the descriptor stays open until the
    // caller's Fd goes.
    fd.reset(open(devroot_path(path).c_str(), flags | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        FLASH_LOGE("%s: open %s error %d(%s)\n", who, path, errno, strerror(errno));
        return Opened::OpenFailed;
    }
    if (!seekTo(fd.get(), offset)) {
        FLASH_LOGE("%s: lseek %s error %d(%s)\n", who, path, errno, strerror(errno));
        return Opened::SeekFailed;
    }
    return Opened::Ok;
}

}  // namespace

extern "C" {

int vrd_flash_read(const char* path, uint64_t offset, void* buf, size_t len)
{
    // Declared before fd and so destroyed after it: the file is closed by the time the second
    // request goes out.
    MtdRequests mtd(path, kMtdRequestA, kMtdRequestB);
    Fd fd;
    const Opened opened = openAt(__func__, path, O_RDONLY, offset, fd);
    // 19 means the open failed; 21 covers a failed seek, a failed read and a file that ends before
    // len bytes.
    if (opened != Opened::Ok)
        return opened == Opened::OpenFailed ? 19 : 21;
    ssize_t got = readFull(fd.get(), buf, len, __func__);
    if (got < 0) {
        FLASH_LOGE("%s: read %s error %d(%s)\n", __func__, path, errno, strerror(errno));
        return 21;
    }
    return static_cast<size_t>(got) == len ? 0 : 21;
}

int vrd_flash_write(const char* path, uint64_t offset, const void* data, size_t len)
{
    {
        // The enclosing block closes the file and sends the second request before vrd_flash_read
        // opens the same path with requests of its own.
        MtdRequests mtd(path, kMtdRequestA, kMtdRequestB);
        Fd fd;
        const Opened opened = openAt(__func__, path, O_WRONLY | O_CREAT | O_SYNC, offset, fd);
        if (opened != Opened::Ok)
            return opened == Opened::OpenFailed ? 19 : 20;
        ssize_t done = writeFull(fd.get(), data, len, __func__);
        if (done < 0) {
            FLASH_LOGE("%s: write %s error %d(%s)\n", __func__, path, errno, strerror(errno));
            return 20;
        }
        if (static_cast<size_t>(done) != len)
            return 20;
    }
    // Flash that took a write without an error may still hold other bytes:
    // only what reads back counts as written.
    std::vector<uint8_t> back(len);
    if (vrd_flash_read(path, offset, back.data(), len) != 0 || std::memcmp(back.data(), data, len) != 0) {
        FLASH_LOGE("%s: verify %s failed\n", __func__, path);
        return 20;
    }
    return 0;
}

int append_data_to_file(int fd, const void* data, size_t length)
{
    ssize_t done = writeFull(fd, data, length, nullptr);
    if (done < 0 || static_cast<size_t>(done) != length) {
        FLASH_LOGE("%s: write %d error %d(%s)\n", __func__, fd, errno, strerror(errno));
        return -1;
    }
    return 0;
}

int read_file(const char* path, void* buffer, uint64_t offset, size_t length)
{
    MtdRequests mtd(path, kMtdRequestB, kMtdRequestA);
    Fd fd;
    if (openAt(__func__, path, O_RDONLY, offset, fd) != Opened::Ok)
        return -1;
    // An early end is no error: asking for 508 bytes where 100 remain gives 0 and leaves the last
    // 408 of the buffer untouched.
    if (readFull(fd.get(), buffer, length, nullptr) < 0) {
        FLASH_LOGE("%s: read %s error %d(%s)\n", __func__, path, errno, strerror(errno));
        return -1;
    }
    return 0;
}

int write_file(const char* path, const void* data, uint64_t offset, size_t length)
{
    MtdRequests mtd(path, kMtdRequestB, kMtdRequestA);
    Fd fd;
    // Without O_TRUNC, an existing file keeps its bytes outside the written range.
    if (openAt(__func__, path, O_WRONLY | O_CREAT, offset, fd) != Opened::Ok)
        return -1;
    return append_data_to_file(fd.get(), data, length);
}

// Unlike read_file, this sends no MTD requests and fails on a short read.
int readFromMTD(const char* path, uint64_t offset, void* buffer, size_t size)
{
    Fd fd(open(devroot_path(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        FLASH_LOGE("readFromMTD open error,%d\n", errno);
        return -1;
    }
    if (!seekTo(fd.get(), offset)) {
        FLASH_LOGE("readFromMTD lseek error,%d\n", errno);
        return -1;
    }
    ssize_t got = readFull(fd.get(), buffer, size, nullptr);
    if (got < 0 || static_cast<size_t>(got) != size) {
        FLASH_LOGE("readFromMTD read error,%d\n", errno);
        return -1;
    }
    return 0;
}

int writetomtd(const char* path, uint64_t offset, const void* data, size_t length)
{
    Fd fd(open(devroot_path(path).c_str(), O_WRONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        FLASH_LOGE("writetomtd:open error:%d\n", errno);
        return -1;
    }
    if (!seekTo(fd.get(), offset)) {
        FLASH_LOGE("writetomtd:lseek error:%d\n", errno);
        return -1;
    }
    ssize_t done = writeFull(fd.get(), data, length, nullptr);
    // fsync must succeed too, so 0 isn't returned while a flush error is pending.
    if (done < 0 || static_cast<size_t>(done) != length || fsync(fd.get()) != 0) {
        FLASH_LOGE("writetomtd:write error:%d\n", errno);
        return -1;
    }
    return 0;
}

}  // extern "C"

namespace flashlib {

// lstat looks at the link itself, so a symbolic link fails the regular-file test whatever it
// points to.
bool trustedFlagFile(const char* devicePath)
{
    struct stat st {};
    if (lstat(devroot_path(devicePath).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return st.st_uid == 0 || st.st_uid == geteuid();
}

bool readTrustedFlagFile(const char* devicePath, void* buf, size_t len)
{
    // The checks use the open descriptor, so the file checked is the one read. O_NOFOLLOW refuses
    // a symbolic link as the last component, and O_NONBLOCK keeps the open from waiting on a FIFO,
    // which then fails the regular-file test.
    Fd fd(open(devroot_path(devicePath).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (st.st_uid != 0 && st.st_uid != geteuid())
        return false;
    ssize_t got = readFull(fd.get(), buf, len, nullptr);
    return got >= 0 && static_cast<size_t>(got) == len;
}

// A path under /dev/ counts even if nothing exists there; elsewhere the node must exist and be
// neither regular file nor directory.
bool isDevicePath(const std::string& devicePath)
{
    if (devicePath.rfind("/dev/", 0) == 0)
        return true;
    struct stat st {};
    return stat(devroot_path(devicePath).c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

int replaceFile(const std::string& devicePath, const void* data, size_t len, mode_t mode)
{
    const std::string full = devroot_path(devicePath);
    // A device is written in place because a rename would put a regular file where the node was;
    // mode isn't applied here.
    if (isDevicePath(devicePath)) {
        Fd fd(open(full.c_str(), O_WRONLY | O_CLOEXEC));
        if (fd.get() < 0)
            return kReplaceOpenFailed;
        ssize_t done = writeFull(fd.get(), data, len, nullptr);
        return done >= 0 && static_cast<size_t>(done) == len && fsync(fd.get()) == 0 ? 0 : kReplaceWriteFailed;
    }
    // The temporary file lies in the target's directory so that rename can swap it in as one step,
    // and a reader sees either the old bytes or the new. mkostemp creates it with 0600, hence the
    // fchmod below.
    std::string temp = full + ".XXXXXX";
    int raw = mkostemp(temp.data(), O_CLOEXEC);
    if (raw < 0)
        return kReplaceOpenFailed;
    bool ok;
    {
        Fd fd(raw);
        ssize_t done = writeFull(fd.get(), data, len, nullptr);
        ok = done >= 0 && static_cast<size_t>(done) == len && fchmod(fd.get(), mode) == 0 && fsync(fd.get()) == 0;
    }
    if (ok && rename(temp.c_str(), full.c_str()) == 0)
        return 0;
    // unlink may change errno, so the cause of the failure is kept for the caller.
    int saved = errno;
    unlink(temp.c_str());
    errno = saved;
    return kReplaceWriteFailed;
}

std::string lockFilePath(const char* name)
{
    // Missing parents are made only under a device root; a device has them.
    if (devroot_set()) {
        mkdir(devroot_path("/var").c_str(), 0755);
        mkdir(devroot_path("/var/run").c_str(), 0755);
    }
    const std::string folder = devroot_path("/var/run/vrd");
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    // An existing folder is accepted only if it is a real directory, owned by the process's
    // effective user and not writable by group or others. Failure gives an empty string, success a
    // path without the device root.
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 022) != 0)
        return {};
    return std::string("/var/run/vrd/") + name;
}

int copyDeviceFile(const char* from, const char* to)
{
    // The log service's copy takes device paths and looks them up under the
    // device root itself.
    return nvm_file_copy(from, to, 1);
}

void kernelLog(const char* fmt, ...)
{
    char line[2048];
    va_list args;
    va_start(args, fmt);
    // vsnprintf returns the full length even when it cuts the text: for 3000 characters n is 3000
    // while line holds 2047, which is why the write below is limited.
    int n = std::vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    const int fd = n < 0 ? -1 : tlog_open();
    if (fd < 0)
        return;
    (void)!write(fd, line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1));
}

}  // namespace flashlib

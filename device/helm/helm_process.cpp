// Processes, the firmware-update flag and named pipes.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/helm/helm.h"
#include "device/helm/helm_internal.h"
#include "device/platform/clock.h"
#include "device/platform/command.h"
#include "device/platform/device_actions.h"
#include "device/platform/devroot.h"

using helm::kRetries;

namespace {

// Runs shell lines and argument vectors under a deadline, stores a four-word flag record in the
// flash partition named misc, and passes short text messages through named pipes. hl_nand sets the
// last word of the shared info array and hl_flash_flag_write the other three; the record goes to a
// temporary file, the partition is erased, and dd copies the file onto it. The pipe calls share an
// hl_fifo, and hl_create_fifo must succeed first, since it fills the two descriptors that
// hl_write_fifo and hl_read_fifo use.
constexpr int kMaxTimeoutSec = 1800;
constexpr int kFlagTimeoutSec = 10;
const char kFlagFile[] = "/tmp/FOTA_FLAG.bin";
// busybox on the device; under a device root the runner takes it from there.
const char kBusybox[] = "/bin/busybox";

// Serves only the duration in hl_system's log line. Deadlines are built from monotonicNs, so
// values of the two clocks must not be mixed.
int64_t uptimeSec()
{
    return device::clock().boottimeNs() / device::kNsPerSec;
}

// Writes the 16 flag bytes to the fixed file, which outside watchers read
// by its name: whatever stands under the name is removed and the file made
// anew, never opened through a link.
int writeFlagFile(const std::string& path)
{
    // ENOENT is the normal first case. Any other failure stops here, because the O_EXCL open below
    // needs the name to be free.
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        return -1;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    // A short write, a failed fsync or a failed close all count as failure: the caller erases
    // flash next and then copies this file, so it has to be complete.
    ssize_t n = write(fd, info, sizeof info);
    int rc = n == static_cast<ssize_t>(sizeof info) && fsync(fd) == 0 ? 0 : -1;
    if (close(fd) != 0)
        rc = -1;
    return rc;
}

// Runs one flash command with its own 10-second limit. Success needs a start, no forced end, no
// wait error, a normal exit and code 0; sync runs whatever the outcome.
int runFlagStep(const std::vector<std::string>& argv)
{
    device::TimedRun run = device::commandRunner().runUntil(
        argv, device::clock().monotonicNs() + kFlagTimeoutSec * device::kNsPerSec);
    sync();
    return run.started && !run.forced && run.waitErrno == 0 && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0
               ? 0
               : -1;
}

}  // namespace

extern "C" {

int hl_system(int timeout_sec, const char* cmd)
{
    // Zero, negative and overlong values become the maximum instead of an error: a time-out of 0
    // waits up to 1800 seconds.
    if (timeout_sec < 1 || timeout_sec > kMaxTimeoutSec)
        timeout_sec = kMaxTimeoutSec;
    char tag[24];
    snprintf(tag, sizeof tag, "[%d]", static_cast<int>(getpid()));
    if (!cmd) {
        HL_INFO("%s Got empty cmd line", tag);
        return -1;
    }
    HL_INFO("%s cmdstart (timo %d sec): ==%s==", tag, timeout_sec, cmd);
    int64_t start = uptimeSec();
    device::TimedRun run =
        device::commandRunner().runShellUntil(cmd, device::clock().monotonicNs() + timeout_sec * device::kNsPerSec);
    if (!run.started) {
        HL_INFO("%s Failed to fork", tag);
        return -1;
    }
    char outcome[96];
    int result = -1;
    // The status is decoded only when the wait itself succeeded.
    if (run.waitErrno != 0) {
        snprintf(outcome, sizeof outcome, "waitpid() fail: %s (%d)", strerror(run.waitErrno), run.waitErrno);
    } else if (WIFEXITED(run.status)) {
        snprintf(outcome, sizeof outcome, "terminated by exit(%d)", WEXITSTATUS(run.status));
        // A run that had to be killed failed, whatever its exit code.
        result = WEXITSTATUS(run.status) == 0 && !run.forced ? 0 : -1;
    } else if (WIFSIGNALED(run.status)) {
        snprintf(outcome, sizeof outcome, "terminated by signal %d", WTERMSIG(run.status));
    } else {
        snprintf(outcome, sizeof outcome, "stopped by signal %d", WSTOPSIG(run.status));
    }
    // A run that starts and ends within the same clock second gives 0 and is logged as 1 second.
    int64_t took = uptimeSec() - start;
    HL_INFO("%s cmdend: %s (%s) : %d seconds", tag, outcome, run.forced ? "forced_kill" : "self exited",
            static_cast<int>(took > 0 ? took : 1));
    return result;
}

int hl_system_retry(int count, int timeout_sec, const char* cmd)
{
    int rc = -1;
    // A count below 1 still gives one run. There is no pause between attempts and each gets the
    // full time-out, so 3 attempts of 10 seconds can take about 30.
    for (int i = 0; i < (count > 1 ? count : 1); ++i) {
        rc = hl_system(timeout_sec, cmd);
        if (rc == 0)
            break;
    }
    return rc;
}

int hl_reboot_service(int flag)
{
    // Only flag 0 flushes and force-unmounts the external storage first. The unmount's result is
    // ignored, so a failure there does not hold up the reboot.
    if (flag == 0) {
        sync();
        const char* storage = getenv("EXTERNAL_STORAGE");
        device::commandRunner().run({"/system/bin/vdc", "volume", "unmount", storage ? storage : "", "force"},
                                    nullptr);
    }
    int rc = dev_reboot();
    if (rc != 0)
        fprintf(stderr, "%s: reboot failed: %s\n", "hl_reboot_service", strerror(errno));
    return rc;
}

// Returns -2 when the temporary file fails, with flash still untouched, and -1 for a missing
// partition, a failed erase or a failed copy. After a failed copy the partition is already erased.
// info[3] is written out as it stands.
int hl_flash_flag_write(int value)
{
    info[0] = HL_FOTA_MAGIC;
    info[1] = static_cast<uint32_t>(value);
    info[2] = 0;
    std::string file = devroot_path(kFlagFile);
    if (writeFlagFile(file) != 0)
        return -2;
    sync();
    int part = hl_get_mtd_block_num("misc");
    if (part < 0)
        return -1;
    // Argument vectors: no shell sees the paths.
    if (runFlagStep({kBusybox, "flash_eraseall", devroot_path("/dev/mtd" + std::to_string(part))}) != 0)
        return -1;
    // For partition 3 the erase goes to /dev/mtd3 and the copy to /dev/mtdblock3. One block of up
    // to 1024 bytes is read, but the file ends after 16.
    return runFlagStep({kBusybox, "dd", "if=" + file, "of=" + devroot_path("/dev/mtdblock" + std::to_string(part)),
                        "bs=1024", "count=1", "seek=0", "conv=fsync"});
}

int hl_nand(int count, char** params)
{
    if (count < 2 || !params || !params[0] || !params[1]) {
        printf("please enter 2 params\n");
        return -1;
    }
    // Must be set before the call below, which writes the whole array. Parameters "1" and "5" give
    // the words magic, 1, 0, 5; text without a leading number counts as 0.
    info[3] = static_cast<uint32_t>(atoi(params[1]));
    return hl_flash_flag_write(atoi(params[0]));
}

int hl_create_fifo(hl_fifo* fifo)
{
    if (!fifo || !fifo->path)
        return -1;
    std::string path = devroot_path(fifo->path);
    // Readers and writers are the device's own programs: no one else.
    if (mkfifo(path.c_str(), 0660) != 0) {
        if (errno != EEXIST) {
            HL_ERROR("fifo not created %s", fifo->path);
            return -1;
        }
        struct stat st{};
        // EEXIST says only that the name is taken. lstat looks at the name itself, so a symbolic
        // link is refused even when it leads to a pipe.
        if (lstat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
            HL_ERROR("%s is not fifo", fifo->path);
            return -1;
        }
    }
    int fd = -1;
    // The read end comes first: a non-blocking open for writing fails with ENXIO while nobody has
    // the pipe open for reading. Only EINTR is tried again.
    for (int i = 0; i < kRetries && (fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == EINTR;
         ++i) {
    }
    if (fd < 0) {
        HL_ERROR("failed open %s %s", fifo->path, strerror(errno));
        return -1;
    }
    fifo->rfd = fd;
    fd = -1;
    for (int i = 0; i < kRetries && (fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == EINTR;
         ++i) {
    }
    if (fd < 0) {
        HL_ERROR("failed open %s %s", fifo->path, strerror(errno));
        close(fifo->rfd);
        fifo->rfd = -1;
        return -1;
    }
    fifo->wfd = fd;
    return 0;
}

int hl_flock(int fd, const char* name, int operation)
{
    for (int i = 0; i < kRetries; ++i) {
        if (flock(fd, operation) == 0)
            return 0;
        if (errno != EINTR)
            break;
    }
    HL_ERROR("failed flock [%d %s mode %d] on %s", fd, strerror(errno), operation, name ? name : "");
    return -1;
}

// Returns the bytes written, which may be fewer than length: the descriptor is non-blocking, so a
// full pipe ends the loop. The exclusive lock spans all partial writes, keeping messages of
// writers that take the same lock apart.
int hl_write_fifo(hl_fifo* fifo, const void* data, int length)
{
    if (!fifo || (!data && length > 0) || length < 0)
        return 0;
    if (hl_flock(fifo->wfd, fifo->path, LOCK_EX) != 0)
        return 0;
    const char* bytes = static_cast<const char*>(data);
    int done = 0;
    int interrupted = 0;
    while (done < length) {
        ssize_t n = write(fifo->wfd, bytes + done, static_cast<size_t>(length - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        // Interrupts are counted over the whole message, not per write; the fifth ends the loop.
        if (n < 0 && errno == EINTR && ++interrupted < kRetries)
            continue;
        HL_ERROR("failed write to %s %s", fifo->path, strerror(n < 0 ? errno : EIO));
        break;
    }
    fflush(nullptr);
    hl_flock(fifo->wfd, fifo->path, LOCK_UN);
    if (done == 0)
        HL_ERROR("data not written ok to %s - %d/%d bytes written", fifo->path, done, length);
    return done;
}

// Takes one byte at a time so that nothing behind the terminator is consumed. An empty message
// returns buf as an empty string, not null; a CR LF pair therefore ends one message and yields an
// empty one after it.
char* hl_read_fifo(hl_fifo* fifo, char* buf, int size, const struct timeval* timeout)
{
    if (!fifo || !buf || size < 2)
        return nullptr;
    // One deadline for the whole message, however many waits it takes.
    int64_t deadline = device::kNoDeadline;
    if (timeout)
        deadline = device::clock().monotonicNs() + timeout->tv_sec * device::kNsPerSec +
                   static_cast<int64_t>(timeout->tv_usec) * 1000;
    device::DescriptorWait wait(deadline);
    int pos = 0;
    for (;;) {
        pollfd fd{fifo->rfd, POLLIN, 0};
        int n = wait.poll(&fd, 1);
        if (n < 0) {
            // The caller hears of it; the library never ends its process.
            HL_ERROR("select failed with '%s'", strerror(errno));
            buf[0] = '\0';
            return nullptr;
        }
        if (n == 0) {
            buf[0] = '\0';
            return nullptr;
        }
        char c = 0;
        ssize_t got = read(fifo->rfd, &c, 1);
        if (got != 1) {
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                continue;  // another reader took it
            HL_ERROR("read interrupted ? '%s'", got < 0 ? strerror(errno) : "end of file");
            if (got == 0) {
                // Every writer has gone: the pipe stays readable, so waiting
                // again would only spin until the deadline.
                buf[0] = '\0';
                return nullptr;
            }
            continue;
        }
        if (c == '\0' || c == '\n' || c == '\r') {
            buf[pos] = '\0';
            return buf;
        }
        buf[pos++] = c;
        // With size 8, six characters are accepted; the seventh makes pos 7 and the message is
        // refused.
        if (pos >= size - 1) {
            buf[pos] = '\0';
            HL_ERROR("Message to big '%s'", buf);
            buf[0] = '\0';
            return nullptr;
        }
    }
}

}  // extern "C"

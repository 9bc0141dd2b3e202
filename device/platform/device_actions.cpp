/*
 * Carries out actions that change the state of the whole machine, or just notes them when a device
 * root is set. The public functions follow one path: null names are refused with EINVAL, then
 * devroot_set() picks between record() and the real system call. The root is asked for on each
 * call, so the choice is never remembered between calls. Both branches report failure as -1, which
 * lets callers treat a noted action like a real one.
 */
#include "device/platform/device_actions.h"

#include <fcntl.h>
#include <linux/rtc.h>
#include <mtd/mtd-user.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "device/platform/devroot.h"

namespace {

// One line per action, appended whole so lines of concurrent callers never mix.
int record(const std::string& line)
{
    // Shared by the threads of this process; O_APPEND below places each write at the end of the
    // file even when another process appends too.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    // A fresh root has no "/var/log" yet: make it, as a device has one.
    for (const char* folder : {"/var", "/var/log"}) {
        // mkdir makes one level at a time, so the parent comes first in the list. A folder that
        // already exists counts as success.
        if (mkdir(devroot_path(folder).c_str(), 0755) != 0 && errno != EEXIST)
            return -1;
    }
    std::string path = devroot_path("/var/log/device-actions");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    std::string text = line + "\n";
    ssize_t n = write(fd, text.data(), text.size());
    close(fd);
    // A short write counts as failure, since the line would be incomplete.
    return n == static_cast<ssize_t>(text.size()) ? 0 : -1;
}

// Writes the text in one call, without newline or terminator. There is no O_CREAT, so a kernel
// without this file gives -1 instead of a stray regular file.
int writeSysfs(const char* path, const char* text)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t len = std::strlen(text);
    ssize_t n = write(fd, text, len);
    close(fd);
    return n == static_cast<ssize_t>(len) ? 0 : -1;
}

}  // namespace

extern "C" int dev_reboot(void)
{
    if (devroot_set())
        return record("reboot");
    // RB_AUTOBOOT restarts at once without flushing, so data still in the page cache would be lost
    // without this.
    sync();
    return reboot(RB_AUTOBOOT);
}

extern "C" int dev_set_wall_time(int64_t epoch_seconds)
{
    if (devroot_set())
        return record("set_time " + std::to_string(epoch_seconds));
    timespec ts{static_cast<time_t>(epoch_seconds), 0};
    return clock_settime(CLOCK_REALTIME, &ts);
}

extern "C" int dev_set_rtc(const char* rtc_path, int64_t epoch_seconds)
{
    if (!rtc_path) {
        errno = EINVAL;
        return -1;
    }
    if (devroot_set())
        return record(std::string("set_rtc ") + rtc_path + " " + std::to_string(epoch_seconds));
    time_t t = static_cast<time_t>(epoch_seconds);
    tm parts{};
    if (!gmtime_r(&t, &parts))
        return -1;
    // rtc_time counts like tm, months from 0 and years from 1900, so the fields are copied
    // unchanged: 86400 gives tm_mday 2, tm_mon 0, tm_year 70.
    rtc_time rtc{};
    rtc.tm_sec = parts.tm_sec;
    rtc.tm_min = parts.tm_min;
    rtc.tm_hour = parts.tm_hour;
    rtc.tm_mday = parts.tm_mday;
    rtc.tm_mon = parts.tm_mon;
    rtc.tm_year = parts.tm_year;
    int fd = open(rtc_path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int rc = ioctl(fd, RTC_SET_TIME, &rtc);
    close(fd);
    return rc;
}

extern "C" int dev_mtd_erase(const char* mtd_path, uint32_t offset, uint32_t length)
{
    if (!mtd_path) {
        errno = EINVAL;
        return -1;
    }
    if (devroot_set())
        return record(std::string("mtd_erase ") + mtd_path + " " + std::to_string(offset) + " " +
                      std::to_string(length));
    int fd = open(mtd_path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    erase_info_user erase{offset, length};
    int rc = ioctl(fd, MEMERASE, &erase);
    close(fd);
    return rc;
}

extern "C" int dev_set_rt_priority(int priority)
{
    if (devroot_set())
        return record("rt_priority " + std::to_string(priority));
    sched_param param{};
    param.sched_priority = priority;
    return sched_setscheduler(0, SCHED_FIFO, &param);
}

// The kernel knows a wake lock by its name, so dev_wake_unlock needs the same text to release it.
extern "C" int dev_wake_lock(const char* name)
{
    if (!name) {
        errno = EINVAL;
        return -1;
    }
    if (devroot_set())
        return record(std::string("wake_lock ") + name);
    return writeSysfs("/sys/power/wake_lock", name);
}

extern "C" int dev_wake_unlock(const char* name)
{
    if (!name) {
        errno = EINVAL;
        return -1;
    }
    if (devroot_set())
        return record(std::string("wake_unlock ") + name);
    return writeSysfs("/sys/power/wake_unlock", name);
}

#pragma once
/* Acts on the whole device: reboot, clock and RTC setting, MTD erase,
 * real-time priority and wake locks. With a device root set none of them
 * touches the host: each appends one line to the root's
 * "/var/log/device-actions" instead (tests read that file). */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int dev_reboot(void);
int dev_set_wall_time(int64_t epoch_seconds);
/* Sets the RTC behind rtc_path ("/dev/rtc0") to the given UTC time. */
int dev_set_rtc(const char *rtc_path, int64_t epoch_seconds);
/* Erases [offset, offset + length) of the MTD device at mtd_path. */
int dev_mtd_erase(const char *mtd_path, uint32_t offset, uint32_t length);
/* Runs the calling thread at SCHED_FIFO with the given priority. */
int dev_set_rt_priority(int priority);
int dev_wake_lock(const char *name);
int dev_wake_unlock(const char *name);

#ifdef __cplusplus
}
#endif

#pragma once
/* The device root: every absolute device path ("/etc/config", "/dev/kmsg",
 * "/NVM/...") is looked up under it. DEVICE_ROOT names it; unset or empty
 * means the real root "/". When DEVICE_ROOT_REQUIRED is set (the test
 * runner sets it) a missing root ends the process at once, so a test can
 * never touch the host's own configuration, NVM folder or flash. */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The root folder without a trailing slash; "" for the real root. */
const char *devroot(void);
/* Non-zero when a device root other than "/" is in force. */
int devroot_set(void);
/* Writes root + path into buf (size bytes). Returns the length, or -1 when
 * path is null or not absolute or the result does not fit. */
int devroot_path_buf(const char *path, char *buf, size_t size);

#ifdef __cplusplus
}

#include <string>
#include <string_view>

/* root + path; a path that is not absolute is returned unchanged. Under a
 * root, "." and ".." are worked out by name first, with ".." at the top
 * staying at the top: no device path leads out of the root. */
std::string devroot_path(std::string_view path);
#endif

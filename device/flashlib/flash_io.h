#pragma once
/* Whole transfers on flash partitions and plain files. Every path is a
 * device path, looked up under the device root; a path that names an MTD
 * block device also gets its MTD character device's driver requests around
 * the transfer. */

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reliable-data flash access. Reads: 0, 19 (open), 21 (seek, read or a
 * short read). Writes (created 0644, synchronous): 0, 19 (open), 20 (seek,
 * write, short write, or the bytes read back differ from those written). */
int vrd_flash_read(const char *path, uint64_t offset, void *buf, size_t len);
int vrd_flash_write(const char *path, uint64_t offset, const void *data, size_t len);

/* The CP image helpers' file access: 0 or -1. read_file accepts a short end
 * of file (the rest of the buffer stays as it was). */
int read_file(const char *path, void *buffer, uint64_t offset, size_t length);
int write_file(const char *path, const void *data, uint64_t offset, size_t length);
int append_data_to_file(int fd, const void *data, size_t length);
/* Plain seek and read or write on a flag partition; 0 or -1. */
int readFromMTD(const char *path, uint64_t offset, void *buffer, size_t size);
int writetomtd(const char *path, uint64_t offset, const void *data, size_t length);

#ifdef __cplusplus
}

#include <string>

namespace flashlib {

// A flag file an outside tool drops in a shared folder ("/tmp/cp_mode",
// "/tmp/imei_in_operate"): it counts only as a regular file, not a link,
// owned by root or by this process's own user.
bool trustedFlagFile(const char* devicePath);
// Reads the first len bytes of such a file; false when it does not count
// or is shorter.
bool readTrustedFlagFile(const char* devicePath, void* buf, size_t len);

// Makes the file hold exactly these bytes: written beside it under a fresh
// name, put on disk and renamed into place, so a failure leaves the old
// file as it was and a link under the name is replaced, never followed.
// A device (a partition) is written in place instead.
// Returns 0, kReplaceOpenFailed or kReplaceWriteFailed (errno tells why).
constexpr int kReplaceOpenFailed = 1;
constexpr int kReplaceWriteFailed = 2;
int replaceFile(const std::string& devicePath, const void* data, size_t len, mode_t mode);

// True when the device path names a device: a path under "/dev/" (a
// partition under a test's device root is a plain file) or an existing
// file that is neither a regular file nor a folder.
bool isDevicePath(const std::string& devicePath);

// The device path of a lock file in the folder the lock files of nvm and
// sealtool share: "/var/run/vrd", made 0700 when missing and used only when
// it is a real folder of this user that no one else may write. "" when it
// cannot be used.
std::string lockFilePath(const char* name);

// Copies a file over another with the log service's copy, which replaces
// its destination whole; 0 or negative.
int copyDeviceFile(const char* from, const char* to);

// One line to the kernel log: formatted into a 2048-byte buffer and
// written with one write to the log service's kernel-log descriptor.
void kernelLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace flashlib
#endif

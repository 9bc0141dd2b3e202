#pragma once
/* libhelm: small services for device programs. A levelled logger, typed
 * properties, the device's identity texts, file and folder helpers, a
 * shell-command runner with a time-out, the firmware-update flag in flash
 * and named-pipe messages.
 *
 * Every absolute path the library opens goes through the device root. */

#include <pthread.h>
#include <stdint.h>
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HL_EXPORT __attribute__((visibility("default")))

/* A line of priority p is produced only when hl_max_log <= p (starts at 4). */
HL_EXPORT extern int hl_max_log;
/* Serialises every log output and the filling of the process-name cache. */
HL_EXPORT extern pthread_mutex_t hll_log_plock;
/* The firmware-update flag record: magic "FOTA", flag value, 0, extra value
 * (set by hl_nand). Four little-endian words. */
HL_EXPORT extern uint32_t info[4];

#define HL_FOTA_MAGIC 0x41544F46u

/* Output mask of hl_log. */
#define HL_LOG_SERVICE 1
#define HL_LOG_KMSG 2
#define HL_LOG_STDERR 4
#define HL_LOG_CONSOLE 8

HL_EXPORT int hl_set_log_level(int level);
HL_EXPORT int hl_get_log_level(void);
HL_EXPORT const char *hl_get_local_tag(void);
HL_EXPORT void hl_log(int mask, int prio, const char *tag, const char *fmt, ...) __attribute__((format(printf, 4, 5)));

HL_EXPORT int hl_set_property(const char *key, int value);
HL_EXPORT int hl_set_long_property(const char *key, long value);
HL_EXPORT int hl_set_ulong_long_property(const char *key, unsigned long long value);
HL_EXPORT int hl_get_property(const char *key);
HL_EXPORT long hl_get_long_property(const char *key);
HL_EXPORT unsigned long long hl_get_ulong_long_property(const char *key);
HL_EXPORT int hl_get_boot_sequence(void);
/* buf: at least 5 bytes; receives the sequence before the step. */
HL_EXPORT char *hl_get_mseq(char *buf);

HL_EXPORT char *hl_get_vers(char *buf);     /* 128 bytes */
HL_EXPORT char *hl_get_bld_vers(char *buf); /* 5 bytes: at most 4 characters */
HL_EXPORT char *hl_get_imei(char *buf);     /* 16 bytes */
HL_EXPORT char *hl_get_cp_ver(char *buf);   /* 16 bytes */
HL_EXPORT char *hl_update_imei(const char *imei);
HL_EXPORT char *hl_update_cp_ver(const char *cp_ver);
/* The communication-processor version from the version text's field
 * persist.sys.current.cp + 2; null (nothing stored) when there is none. */
HL_EXPORT char *hl_extract_cp_from_full_vers(void);
HL_EXPORT char *hl_get_uniqid(char *buf); /* at least 31 bytes */

HL_EXPORT char *hl_file2str(const char *path, char *buf, int size, int pad);
/* Writes `length` bytes: the text padded with '0', its last byte the
 * terminator. The caller's text is not changed. */
HL_EXPORT char *hl_str2file(const char *path, const char *text, int length);
HL_EXPORT unsigned long long hl_get_dir_size(const char *path);
HL_EXPORT unsigned long long hl_get_files_size(char *list);
HL_EXPORT int hl_check_path(const char *path, int read, int write);
HL_EXPORT int hl_dir_update(const char *path);
HL_EXPORT int hl_mounted_update(const char *mount_point, const char *dir);
HL_EXPORT int hl_get_mtd_block_num(const char *name);

HL_EXPORT char *hl_chomp(char *text);
HL_EXPORT int hl_pad_string(char pad, char *text, int width);

/* Runs the line with "sh -c". Never pass it outside input: the line is a
 * shell program. The time-out (1..1800 s, else 1800) ends it. 0 when it
 * exited with 0, else -1. */
HL_EXPORT int hl_system(int timeout_sec, const char *cmd);
HL_EXPORT int hl_system_retry(int count, int timeout_sec, const char *cmd);
HL_EXPORT int hl_reboot_service(int flag);

HL_EXPORT int hl_flash_flag_write(int value);
HL_EXPORT int hl_nand(int count, char **params);

typedef struct hl_fifo {
    const char *path;
    int rfd;
    int wfd;
} hl_fifo;

HL_EXPORT int hl_create_fifo(hl_fifo *fifo);
HL_EXPORT int hl_flock(int fd, const char *name, int operation);
HL_EXPORT int hl_write_fifo(hl_fifo *fifo, const void *data, int length);
/* One message (ended by NUL, LF or CR) of at most size - 2 characters;
 * null at the time-out (null: none) or for a longer message. */
HL_EXPORT char *hl_read_fifo(hl_fifo *fifo, char *buf, int size, const struct timeval *timeout);

#ifdef __cplusplus
}
#endif

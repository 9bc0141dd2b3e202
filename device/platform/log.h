#pragma once
/* The device log service every device program writes through.
 *
 * A caller asks for the route first (1 or 2; anything else logs nothing),
 * then makes one call in the form that route selects; formats for route 2
 * carry one more line end. Lines go to standard error, or to the file named
 * by DEVICE_LOG, and to a stream given with set_log_file; a test can catch
 * them with a sink. DEVICE_LOG_ROUTE picks the route (default 1). */

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#define DEVICE_LOG_NORETURN [[noreturn]]
#else
#define DEVICE_LOG_NORETURN _Noreturn
#endif

#define DEVICE_LOG_PRINTF(f, a) __attribute__((format(printf, f, a)))

enum {
    DEVICE_LOG_ERROR = 3,
    DEVICE_LOG_WARNING = 4,
    DEVICE_LOG_PROGRESS = 5,
    DEVICE_LOG_INFO = 6,
    DEVICE_LOG_DEBUG = 7,
};

/* The kernel-log descriptor, negative until opened. */
extern int tlogFd;
/* Opens the root's "/dev/kmsg" into tlogFd when it is negative; returns tlogFd. */
int tlog_open(void);

int __android_log_option(void);
int telephony_log_option(void);
int __android_log_printf(int form, int prio, const char *fmt, ...) DEVICE_LOG_PRINTF(3, 4);
int eeh_log(int form, int prio, const char *fmt, ...) DEVICE_LOG_PRINTF(3, 4);
int __android_log_print(int prio, const char *tag, const char *fmt, ...) DEVICE_LOG_PRINTF(3, 4);
DEVICE_LOG_NORETURN void __android_log_assert(const char *cond, const char *tag, const char *fmt, ...)
    DEVICE_LOG_PRINTF(3, 4);
DEVICE_LOG_NORETURN void eeh_panic(const char *file, int line, const char *func, const char *cond);

void set_service_log_tag(const char *tag);
void set_log_tag(const char *tag);
void set_process_tag(const char *tag);
const char *get_process_tag(void);
/* Lines above this priority (0-7) are dropped; 7 keeps everything. */
void set_log_level(int level);
/* Lines also go to this stream (null stops it). */
void set_log_file(FILE *stream);

int eeh_crash_notify(const char *process_name, int kind);
/* The root's "/proc/cmdline" without its line end; its length, or -1. */
int get_kernel_cmdline(char *buf, int size);
/* Non-zero when the root's "/etc/production_mode" exists. */
int InProduction_Mode(void);
/* dst becomes a copy of src (written beside it and renamed into place);
 * 0, or -1 on failure with dst untouched. Both are device paths (under the
 * device root). */
int nvm_file_copy(const char *src, const char *dst, int sync);

/* For tests: every line that passes the level also reaches the sink. */
typedef void (*device_log_sink)(int prio, const char *tag, const char *text, void *priv);
void device_log_set_sink(device_log_sink sink, void *priv);

#ifdef __cplusplus
}
#endif

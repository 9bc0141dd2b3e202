#pragma once
/* imsagent's platform layer: status codes, start-up and shut-down, the debug
 * log, dump printers, strings, helpers, the memory recorder and the socket
 * and proxy registries. Every export is a plain C function. */

#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    SYS_RET_OK = 0,
    SYS_EIO = -3,
    SYS_EFAIL = -4,
    SYS_EINVAL = -5,
    SYS_EFAMILY = -7,
    SYS_ENOMEM = -8,
    SYS_ETIMEOUT = -10,
    SYS_ECANCELLED = -11,
    SYS_EWOULDBLOCK = -12,
    SYS_EPENDING = -13,
    SYS_EINTR = -14,
    SYS_ENETDOWN = -15,
    SYS_EADDR = -16,
    SYS_EACCESS = -17,
    SYS_ENOTSOCK = -18,
    SYS_EINPROGRESS = -19,
    SYS_ENOTCONN = -20,
    SYS_ECONNRESET = -21,
    SYS_EALREADY = -22,
    SYS_EISCONN = -23,
    SYS_ECONNREFUSED = -25,
    SYS_EMSGSIZE = -27,
    SYS_ERESETPENDING = -30,
};

typedef int Sys_Bool;
typedef int SysRet;

/* Layer event bits, translated from epoll's. */
enum {
    SYS_EVT_READ = 1,
    SYS_EVT_PRI = 2,
    SYS_EVT_WRITE = 4,
    SYS_EVT_ERROR = 8,
    SYS_EVT_HUP = 16,
};

/* The tag every line and assertion of the layer carries. */
#define SYS_LOG_TAG "V-O-X-D"

/* A caller contract: stops the process through the device log's assertion
 * with the condition text, the source unit and the line. */
#define SYS_CONTRACT(cond, text)                                                                 \
    do {                                                                                       \
        if (!(cond))                                                                           \
            __android_log_assert(text, SYS_LOG_TAG, "%s:%d:%s", __FILE__, __LINE__, text);    \
    } while (0)

/* ---- start-up and shut-down ---- */
SysRet Sys_Init(void);
SysRet Sys_Shutdown(void);
int Sys_IsInit(void);
SysRet Sys_PortApiInit(void);
SysRet Sys_PortApiShutdown(void);

/* ---- debug log ---- */
typedef struct SysDebugLogBuf {
    uint32_t Length;
    char *pText;
    uint32_t Capacity;
} SysDebugLogBuf;

extern pthread_mutex_t g_SysDebug_Mutex;
/* Low four bits: the dump threshold; bits 4-5: the default chunk mode. */
extern int g_sysDebug_LogLevel;

void SysDebug_Print(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void sys_vprintf(int level, const char *format, va_list args);
void sys_printstr(int level, const char *text);
void sys_printnl(int level);
void sys_vprintf_buf(SysDebugLogBuf *buf, const char *format, va_list args);
void sys_printstr_buf(SysDebugLogBuf *buf, const char *text);
void sys_printnl_buf(SysDebugLogBuf *buf, int level);
void sys_print_unlocked(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
int sys_realloc_log_buf(SysDebugLogBuf *buf, uint32_t extra);
void SysDebug_LogBuf_Cleanup(SysDebugLogBuf *buf, int release);
void SysDebug_Flush(SysDebugLogBuf *buf);
char *SysDebug_GetLogName(char *buffer, int size);

/* Chunks of a vector dump, laid out like struct iovec. */
typedef struct SysChunk {
    void *pAddr;
    size_t Length;
} SysChunk;
struct SysBuf;

void SysDebug_DumpBytes_Print(uint32_t flags, const void *data, int size, const char *format, ...);
void SysDebug_DumpVector_Print(uint32_t flags, const SysChunk *chunks, int chunkCount, const char *format, ...);
void SysDebug_DumpBuffer_Print(uint32_t flags, struct SysBuf *buffer, const char *format, ...);

/* ---- strings ---- */
SysRet Sys_StringnCpy(char *dst, const char *src, size_t n, size_t size);
SysRet Sys_StringCpy(char *dst, const char *src, size_t size);
SysRet Sys_StringCat(char *dst, const char *src, size_t size);
char *Sys_StringDup_imp(const char *src, const char *func, int line);
SysRet Sys_StringMallocCpy_CC(char **pDst, const char *src, size_t maxSize, const char *func, int line);
int Sys_StringIsEmpty(const char *text);
int Sys_StringCaseCmp(const char *a, const char *b);
int Sys_StringnCaseCmp(const char *a, const char *b, size_t n);

/* ---- helpers ---- */
/* Runs a command line through the shell. The command is the caller's own
 * constant text: never build it from outside input. */
int Sys_System(const char *command, char *out, int outSize);
uint32_t Sys_GetTime(void);
void osa_sleep_sec(int seconds);
void osa_sleep_ms(int ms);
SysRet SysUtil_MapErrCode(int err);
uint32_t SysUtil_MapEventCode(uint32_t events);
SysRet SysUtil_SetBlockingMode(int fd, int blocking);
int SysUtil_ReallocIfNeeded(void **pBuf, uint32_t *pSize, uint32_t needed);

/* ---- memory recorder ---- */
extern int32_t total_memory;
extern pthread_mutex_t g_SysLogger_Mutex;

void *Sys_Malloc_CC(size_t size, const char *func, int line);
void *Sys_Calloc_CC(size_t size, const char *func, int line);
void *Sys_Realloc_CC(void *old, size_t size, const char *func, int line);
void Sys_Free_CC(void *address, const char *func, int line);
int32_t Sys_ims_memory_used(void);
void logging_memory_using(void);
void do_memory_dump(void);
void memory_usage_dump(void);
void release_ims_memory(void);
void sys_set_force_dump_mem_use_once(int once);

#define Sys_Malloc(size) Sys_Malloc_CC((size), __func__, __LINE__)
#define Sys_Calloc(size) Sys_Calloc_CC((size), __func__, __LINE__)
#define Sys_Realloc(p, size) Sys_Realloc_CC((p), (size), __func__, __LINE__)
#define Sys_Free(p) Sys_Free_CC((p), __func__, __LINE__)
#define Sys_StringDup(s) Sys_StringDup_imp((s), __func__, __LINE__)

/* ---- registries ---- */
extern int prxyIdx_num;
extern int32_t prxyIdx_array[10][2];

int ims_socket_create(int domain, int type, int protocol);
void ims_socket_insert(int fd);
int ims_socket_close(int fd);
void ims_socket_close_all(void);
void insertRequestPrxyIdx(int prxyIdx, int simId);
void removeRequestPrxyIdx(int prxyIdx);

#ifdef __cplusplus
}
#endif

#include "device/platform/log.h"

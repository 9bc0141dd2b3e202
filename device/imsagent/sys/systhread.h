#pragma once
/* Threads with a priority class and an owner module told when they end,
 * thread data keys, and semaphores whose timed waits run on the device clock. */
#include <pthread.h>
#include <stdint.h>

#include "device/imsagent/sys/sysapi.h"

#ifdef __cplusplus
extern "C" {
#endif

struct SysModuleInfo;
struct SysThread;
typedef void *(*SysThreadEntry)(struct SysThread *thread);

typedef struct SysThread {
    pthread_t Handle;
    struct SysModuleInfo *pOwner;
    SysThreadEntry Entry;
    int32_t PriorityClass;
} SysThread;

typedef struct SysThreadParams {
    const char *Name;
    uint32_t StackSize;
    int32_t PriorityClass;
} SysThreadParams;

SysRet SysThread_Create(SysThreadEntry entry, struct SysModuleInfo *owner, const SysThreadParams *params,
                        SysThread *thread);
SysRet SysThread_Destroy(SysThread *thread, void **pExit);
SysRet SysThread_CreateDataKey(pthread_key_t *pKey);
void *SysThread_GetData(pthread_key_t *pKey);
SysRet SysThread_SetData(pthread_key_t *pKey, void *value);
SysRet SysThread_DeleteDataKey(pthread_key_t *pKey);

/* A counting semaphore. Its storage holds a mutex, a condition variable and
 * the count, so waits take their deadlines from the device clock. */
#ifdef __cplusplus
#define SYS_ALIGN16 alignas(16)
#else
#define SYS_ALIGN16 _Alignas(16)
#endif
typedef struct SysSem {
    SYS_ALIGN16 unsigned char Storage[128];
} SysSem;

SysRet SysSem_Init(SysSem *sem, uint32_t value);
SysRet SysSem_Post(SysSem *sem);
SysRet SysSem_Destroy(SysSem *sem);
/* timeoutMs 0: try; -1: no limit; else wait until now + timeoutMs. */
SysRet SysSem_Take(SysSem *sem, int32_t timeoutMs);

#ifdef __cplusplus
}
#endif

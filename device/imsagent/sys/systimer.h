#pragma once
/* Timers: a timer descriptor from the device clock, an object of the module layer. */
#include "device/imsagent/sys/sysapi.h"
#include "device/imsagent/sys/sysqueue.h"

#ifdef __cplusplus
extern "C" {
#endif

struct SysModuleInfo;
struct SysTimer;
typedef SysRet (*SysLocalTimerFunc)(struct SysTimer *timer);

typedef struct SysTimer {
    SysObjBase ObjBase;
    uint32_t Interval;
    uint8_t bRunning : 1;
    uint8_t bPeriodic : 1;
    SysLocalTimerFunc LocalFunc;
    /* The next expiry on the device clock (monotonic nanoseconds). */
    int64_t NextDeadline;
} SysTimer;

SysRet SysTimer_Initialize(void);
SysRet SysTimer_Shutdown(void);
SysRet SysTimer_Create(uint32_t intervalMs, Sys_Bool periodic, struct SysModuleInfo *owner, void *userData,
                       SysTimer *timer);
void SysTimer_Set(SysTimer *timer, uint32_t intervalMs);
SysRet SysTimer_Start(SysTimer *timer);
SysRet SysTimer_Stop(SysTimer *timer);
int SysTimer_IsRunning(SysTimer *timer);
SysRet SysTimer_SetLocalTimer(SysTimer *timer, SysLocalTimerFunc function);
SysRet SysTimer_Delete(SysTimer *timer);
SysRet SysTimer_SendMessage(SysWaitResult *waitResult);
SysRet SysTimer_HandleSysMessage(int id, void *param, uint32_t size);

#ifdef __cplusplus
}
#endif

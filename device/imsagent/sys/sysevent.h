/*
 * Declares an event whose descriptor wakes a waiter while its flag word says why.
 */
#pragma once
/* Events: an eventfd with an atomic flag word, an object of the module layer. */
#include "device/imsagent/sys/sysapi.h"
#include "device/imsagent/sys/sysqueue.h"

#ifdef __cplusplus
extern "C" {
#endif

struct SysModuleInfo;

typedef struct SysEvent {
    /* Must stay first: SendMessage casts the object pointer back to the event. */
    SysObjBase ObjBase;
    /* Collects bits from several SetFlag calls until GetFlag swaps in 0. */
    uint32_t Flags;
} SysEvent;

SysRet SysEvent_Initialize(void);
SysRet SysEvent_Shutdown(void);
SysRet SysEvent_Create(struct SysModuleInfo *owner, void *userData, SysEvent *event);
SysRet SysEvent_Signal(SysEvent *event);
SysRet SysEvent_SetFlag(SysEvent *event, uint32_t bits);
SysRet SysEvent_Reset(SysEvent *event);
SysRet SysEvent_GetFlag(SysEvent *event, uint32_t *pFlags);
SysRet SysEvent_Delete(SysEvent *event);
SysRet SysEvent_SendMessage(SysWaitResult *waitResult);

#ifdef __cplusplus
}
#endif

#pragma once
/* The module layer: modules on module threads exchanging messages. */
#include <stdint.h>

#include "device/imsagent/sys/sysapi.h"
#include "device/imsagent/sys/sysqueue.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SysMessage {
    void *pModule;
    int32_t MsgId;
    void *Param;
    uint32_t Size;
    uintptr_t Tag;
    uint32_t Priority;
} SysMessage;

typedef intptr_t (*SysMsgHandler)(SysMessage *message, void *userData);

typedef struct SysWaitFilter SysWaitFilter;
typedef struct SysThreadInfo SysThreadInfo;

typedef struct SysModuleInfo {
    int32_t bSubModule;
    SysThreadInfo *pThread;
    const char *Name;
    int32_t Id;
    int32_t Priority;
    int32_t PriorityBase;
    SysMsgHandler MsgHandler;
    void *UserData;
    int32_t CbDepth;
    SysWaitFilter *pWaitFilter;
    struct SysModuleInfo *pNext;
} SysModuleInfo;

SysRet SysModule_Initialize(void);
SysRet SysModule_Shutdown(void);
void SysModule_InitObject(SysObjBase *object, int type);
/* The module's name, or null for a nameless one. */
const char *SysModule_GetName(SysModuleInfo *module);

#ifdef __cplusplus
}
#endif

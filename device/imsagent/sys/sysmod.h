#pragma once
/* The module layer: modules are message handlers with a priority living on
 * module threads; a module thread waits on one epoll set for its wake-up
 * event and the objects its modules own. Messages are posted (copied,
 * asynchronous) or sent (the sender waits for the handler's result). */
#include <stdint.h>

#include "device/imsagent/sys/sysapi.h"
#include "device/imsagent/sys/sysqueue.h"
#include "device/imsagent/sys/systhread.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Message ids of the layer. */
enum {
    SYS_MSG_CREATE = -32,
    SYS_MSG_DESTROY = -31,
    SYS_MSG_EVENT_SIGNALLED = -40,
    SYS_MSG_TIMER_EXPIRED = -48,
    SYS_MSG_THREAD_ENDED = -56,
};

/* The view of a message handed to handlers. */
typedef struct SysMessage {
    void *pModule;
    int32_t MsgId;
    void *Param;
    uint32_t Size;
    uintptr_t Tag;
    int32_t Priority;
} SysMessage;

/* Built by object types for SysModule_SendEvent: the first five words of a view. */
typedef struct SysEventMsg {
    void *pModule;
    int32_t MsgId;
    void *Param;
    uint32_t Size;
    void *pObject;
} SysEventMsg;

typedef intptr_t (*SysMsgHandler)(SysMessage *message, void *userData);

typedef struct SysWaitFilter SysWaitFilter;
typedef struct SysThreadInfo SysThreadInfo;

typedef struct SysModuleDesc {
    int32_t Id;
    const char *Name;
    int32_t PriorityBase;
    int32_t Priority;
} SysModuleDesc;

/* One less than the running module's priority on the chosen thread. */
#define SYS_MODULE_PRIO_BELOW_CURRENT ((int32_t)0x80000001)

enum {
    SYS_THREAD_NEW = -1,
    SYS_THREAD_CURRENT = -2,
    SYS_THREAD_CURRENT_RUN = -3,
    SYS_THREAD_CURRENT_ADOPT = -4,
};

typedef struct SysThreadSel {
    int32_t ThreadId;
    const char *ThreadName;
    int32_t PriorityClass;
    uint32_t StackSize;
    int32_t SimNum;
} SysThreadSel;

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

typedef struct SysSubModuleInfo {
    int32_t bSubModule;
    SysModuleInfo *pParent;
    SysMsgHandler Handler;
    void *UserData;
} SysSubModuleInfo;

/* kind: 0 about to be handled, 1 handled, 2 removed without handling. */
typedef void (*SysPostCallback)(SysMessage *view, int kind, intptr_t result, void *context);

enum { SYS_POST_PRIORITY = 1, SYS_POST_TAG = 2, SYS_POST_CALLBACK = 4 };
typedef struct SysPostOptions {
    uint32_t Flags;
    int32_t Priority;
    uintptr_t Tag;
    SysPostCallback Callback;
    void *Context;
} SysPostOptions;

enum { SYS_SEND_PRIORITY = 1, SYS_SEND_TAG = 2, SYS_SEND_REPORT_NOMEM = 4, SYS_SEND_CLASS = 0x8000 };
typedef struct SysSendOptions {
    uint32_t Flags;
    int32_t Priority;
    intptr_t Result;
    uintptr_t Tag;
    int32_t Class;
} SysSendOptions;

/* Wait filter types. */
enum { SYS_WAIT_NONE = 0, SYS_WAIT_ID = 1, SYS_WAIT_NOT_ID = 2, SYS_WAIT_PREDICATE = 3, SYS_WAIT_ALL = 4 };
typedef int (*SysWaitPredicate)(SysMessage *view, void *argument);

SysRet SysModule_Initialize(void);
SysRet SysModule_Shutdown(void);
void my_SysModule_SetCurrThreadInfo(SysThreadInfo *thread);
SysThreadInfo *my_SysModule_GetCurrThreadInfo(void);

SysRet SysModule_Register(const SysModuleDesc *desc, const SysThreadSel *selector, SysMsgHandler handler,
                          void *userData, SysModuleInfo *module, void *param, uint32_t size);
SysRet SysModule_Unregister(SysModuleInfo *module, void *param, uint32_t size);
intptr_t SysSubModule_Register(SysModuleInfo *parent, SysMsgHandler handler, void *userData, SysSubModuleInfo *sub,
                               void *param, uint32_t size);
intptr_t SysSubModule_Unregister(SysSubModuleInfo *sub, void *param, uint32_t size);
void SysModule_CleanupThread(void);

SysRet SysModule_PostMessage(void *module, int32_t id, void *param, uint32_t size, const SysPostOptions *options);
intptr_t SysModule_SendMessageImpl(void *module, int32_t id, void *param, uint32_t size, SysSendOptions *options,
                                   Sys_Bool forced);
SysRet SysModule_SendEvent(void *ignored, const SysEventMsg *record, intptr_t *pResult);
/* For type 3 the value is the predicate (a SysWaitPredicate). */
intptr_t SysModule_WaitMessage(int32_t type, intptr_t value, void *argument);
SysRet SysModule_RemovePostedMsgs(void *module, uintptr_t tag);
int SysModule_CheckIfBlocked(void *module, SysMessage *view);

void SysModule_InitObject(SysObjBase *object, int type);
SysRet SysModule_RegisterObject(SysObjBase *object, SysModuleInfo *owner, void *userData);
SysRet SysModule_ModifyObject(SysObjBase *object, Sys_Bool block, const SysWaitResult *info);
SysRet SysModule_UnregisterObject(SysObjBase *object);

void SysModule_Dump(void);
void SysObject_Dump(void);

/* The module's name, or null for a nameless one. */
const char *SysModule_GetName(SysModuleInfo *module);

#ifdef __cplusplus
}
#endif

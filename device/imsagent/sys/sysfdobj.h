#pragma once
/* Any descriptor watched by a module: the layer only reports readiness, as
 * an event message carrying the ready events, and the module does its own
 * reads and writes. */
#include <stdint.h>

#include "device/imsagent/sys/sysmod.h"
#include "device/imsagent/sys/sysqueue.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Event message to the owner: the parameter is the ready events (layer
 * bits), the tag the descriptor object. */
enum { SYS_MSG_FD_READY = -128 };

typedef struct SysFdObject {
    SysObjBase ObjBase;
    /* The descriptor's file status flags as they were before attaching. */
    int32_t OldFlags;
} SysFdObject;

SysRet SysFdObject_Attach(int fd, uint32_t eventMask, SysModuleInfo *owner, void *userData, SysFdObject *object);
SysRet SysFdObject_Detach(SysFdObject *object);
SysRet SysFdObject_SetEvtMask(SysFdObject *object, uint32_t mask);

/* Object table entry: the owner's loop hands over one ready event set. */
SysRet SysFdObject_SendMessage(SysWaitResult *waitResult);

#ifdef __cplusplus
}
#endif

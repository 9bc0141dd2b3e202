#pragma once
/* I/O contexts: the per-direction queue of buffers an I/O object fills or
 * drains on its owner's thread, and the completion messages that hand each
 * finished buffer back to the owner module. */
#include <stdint.h>

#include "device/imsagent/sys/sysbuf.h"
#include "device/imsagent/sys/sysmod.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Completion message ids. */
enum {
    SYS_MSG_IO_RECV_DONE = -64,
    SYS_MSG_IO_SEND_DONE = -63,
    SYS_MSG_IO_ERROR = -62,
    SYS_MSG_IO_RESET_DONE = -61,
};

/* Direction masks of Cancel and Reset. */
enum { SYS_IO_DIR_RECV = 1, SYS_IO_DIR_SEND = 2 };

struct SysIo;
typedef void (*SysIoDoneFunc)(struct SysIo *io, void *userContext, SysBuf *buffer);

typedef struct SysIoEvtInfo {
    void *pObject;
    void *UserContext;
    SysIoDoneFunc DoneFunc;
    uint8_t bErrReported : 1;
    uint8_t ResetPendCnt : 4;
    uint8_t bObjIsModule : 1;
    uint8_t bResetReport : 1;
    uint8_t bReserved : 1;
} SysIoEvtInfo;

typedef struct SysIo {
    SysBuf *pFirst;
    SysBuf *pLast;
    SysBuf *WorkingBuf;
    SysIoEvtInfo *pEvtInfo;
    int32_t ErrorState;
    uint8_t bStopped : 1;
    uint8_t bWouldBlock : 1;
    uint8_t bLastPiece : 1;
    uint8_t bSend : 1;
    uint8_t ResetPend : 2;
    uint8_t bReserved6 : 1;
    uint8_t bReserved7 : 1;
} SysIo;

/* The upper interface every I/O object offers, in slot order. */
typedef struct SysIoIntf {
    SysRet (*Register)(void *object, SysModuleInfo *module);
    SysRet (*Send)(void *object, SysBuf *buffer);
    SysRet (*Recv)(void *object, SysBuf *buffer);
    SysRet (*Cancel)(void *object, uint32_t directionMask);
    SysRet (*Reset)(void *object, uint32_t directionMask);
} SysIoIntf;

void SysIo_InitContext(SysIo *io);
void SysIo_InitEvtInfo(SysIoEvtInfo *info, void *object, void *userContext, SysIoDoneFunc doneFunction);
void SysIo_EnableEvents(SysIo *io, SysIoEvtInfo *info, int direction);
SysRet SysIo_AddBuffer(SysIo *io, SysBuf *buffer);
int SysIo_GetIoVector(SysIo *io, SysBuf **pBuffer, SysChunk *chunks, int *pChunkCount, uint32_t *pTotal);
void SysIo_SetIoResult(SysIo *io, int result, uint32_t length, Sys_Bool endOfMessage);
void SysIo_SetErrorState(SysIo *io, int status);
void SysIo_CancelIo(SysIo *io);
void SysIo_ResetIo(SysIo *io);
void SysIo_SetResetComplete(SysIo *io);
SysRet SysIo_SendCompletion(SysIo *io, Sys_Bool asEvent);
SysBuf *SysIo_GetFirstBufComplete(SysIo *io);
SysBuf *SysIo_GetNextBufComplete(SysIo *io);
/* Takes every completed buffer off the queue without reporting it: for
 * objects nobody is registered to take completions from. */
void SysIo_DropCompleted(SysIo *io);

#ifdef __cplusplus
}
#endif

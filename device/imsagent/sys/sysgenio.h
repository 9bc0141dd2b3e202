#pragma once
/* Generic I/O: a two-direction buffer queue whose transfers a lower layer
 * does through an operations table, reporting finished buffers to the owner
 * with the completion messages of the I/O contexts. The loopback object is
 * a generic object whose lower layer joins it to a peer: what one side
 * sends, the other side receives. */
#include <pthread.h>
#include <stdint.h>

#include "device/imsagent/sys/sysbuf.h"
#include "device/imsagent/sys/sysio.h"
#include "device/imsagent/sys/sysmod.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SysGenericIo SysGenericIo;

/* The lower layer, in slot order. */
typedef struct SysGenericIoOps {
    void (*GetOwner)(SysGenericIo *io, uintptr_t *pTag, SysModuleInfo **pModule, int32_t *pPriority);
    SysRet (*StartIo)(SysGenericIo *io, uint32_t directionMask, SysBuf *buffer);
    SysRet (*Register)(SysGenericIo *io, void *argument, SysModuleInfo *module);
    void (*Cancel)(SysGenericIo *io, uint32_t directionMask);
    void (*Reset)(SysGenericIo *io, uint32_t directionMask);
    void (*BufferDone)(SysGenericIo *io, uint32_t directionMask, SysBuf *buffer);
    void *pUnused;
    /* A wait predicate: true for the message that may end a cancel's wait. */
    SysWaitPredicate CancelWait;
} SysGenericIoOps;

/* One direction. The queue holds every buffer not yet handed back; buffers
 * before pPendHead are done and await reporting; buffers from pPendHead up
 * to pCurrBuf that are not done are in the lower layer's hands. */
typedef struct SysGenericIoDir {
    SysBuf *pFirst;
    SysBuf *pLast;
    SysBuf *pPendHead;
    SysBuf *pCurrBuf;
    uint8_t bBusy : 1;
    uint8_t bNoBuf : 1;
    uint8_t bResetPend : 1;
    uint8_t Nesting : 2;
    uint8_t bReserved : 3;
} SysGenericIoDir;

/* A block the object holds a reference to until it is deleted. */
typedef struct SysGenericIoSmartLink {
    struct SysGenericIoSmartLink *pNext;
    SysSmartBuf *pBlock;
} SysGenericIoSmartLink;

struct SysGenericIo {
    const SysGenericIoOps *pOps;
    SysGenericIoDir Recv;
    SysGenericIoDir Send;
    int32_t ErrorState;
    uint8_t bFlag15 : 1;
    uint8_t bErrInForce : 1;
    uint8_t bReserved : 6;
    SysGenericIoSmartLink *pSmartList;
    SysSmartBuf *pSmartBlock;
};

/* SysGenericIo_GetFlags bits. */
enum { SYS_GENIO_BUSY = 2, SYS_GENIO_NO_BUF = 4, SYS_GENIO_IN_CANCEL = 8 };
/* SysGenericIo_GetBuf / GetVector flags. */
enum { SYS_GENIO_MOVE_ON = 1, SYS_GENIO_MARK_BUSY = 2 };

SysRet SysGenericIo_Create(SysGenericIo *io, const SysGenericIoOps *ops, uint32_t flags);
SysRet SysGenericIo_Register(SysGenericIo *io, void *argument);
SysRet SysGenericIo_Send(SysGenericIo *io, SysBuf *buffer);
SysRet SysGenericIo_Recv(SysGenericIo *io, SysBuf *buffer);
SysRet SysGenericIo_SetIoResult(SysGenericIo *io, uint32_t directionMask, int result);
SysBuf *SysGenericIo_GetBuf(SysGenericIo *io, uint32_t directionMask, uint32_t flags);
SysBuf *SysGenericIo_GetVector(SysGenericIo *io, uint32_t directionMask, SysChunk *chunks, int *pChunkCount,
                               int *pLast, uint32_t *pTotal, uint32_t flags);
uint32_t SysGenericIo_GetFlags(SysGenericIo *io, uint32_t directionMask);
SysRet SysGenericIo_SetIoState(SysGenericIo *io, uint32_t directionMask, int status, Sys_Bool report);
int SysGenericIo_Cancel(SysGenericIo *io, uint32_t directionMask);
SysRet SysGenericIo_Reset(SysGenericIo *io, uint32_t directionMask);
SysRet SysGenericIo_Delete(SysGenericIo *io);
SysRet SysGenericIo_SendMessage(SysGenericIo *io, int32_t id, void *buffer);
const SysIoIntf *SysGenericIo_GetIoInterface(void);

/* A loopback side. Both sides of a pair name each other as peer. */
typedef struct SysLoopbackIo {
    SysGenericIo Generic;
    struct SysLoopbackIo *pPeer;
    SysModuleInfo *pModule;
    int32_t Priority;
    void *UserContext;
    pthread_mutex_t Mutex;
} SysLoopbackIo;

SysRet SysLoopbackIo_Create(SysLoopbackIo *io, SysLoopbackIo *peer, SysModuleInfo *module, int32_t priority,
                            void *userContext);
SysRet SysLoopbackIo_Delete(SysLoopbackIo *io);
const SysIoIntf *SysLoopbackIo_GetIoInterface(void);

#ifdef __cplusplus
}
#endif

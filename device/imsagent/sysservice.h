#pragma once
/* Service requestors: the client end of a remote service. The default
 * requestor opens one local stream socket per application connection to
 * "/dev/<service>" and hands it to an I/O-interface requestor, which frames
 * requests, matches responses in order and passes notifications on. */
#include <stdint.h>

#include "device/imsagent/sys/sysbuf.h"
#include "device/imsagent/sys/sysio.h"
#include "device/imsagent/sys/sysmod.h"
#include "device/imsagent/sys/syssocket.h"
#include "device/imsagent/sys/systimer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Circular singly linked list; nodes begin with their next pointer. */
typedef struct SysList {
    void *pFirst;
    void *pLast;
} SysList;

void SysList_Insert(SysList *list, void *reference, void *node, int flag);
void *SysList_Delete(SysList *list, void *node, void *predecessor);
void *SysList_GetNext(SysList *list, void *node);
void *SysList_Cycle(SysList *list);
void *SysList_Find(SysList *list, void *value, int (*match)(void *node, void *value));

typedef struct SysServiceRequestor SysServiceRequestor;

/* An application's connection to a requestor. */
typedef struct SysServiceHandle {
    void *pNext;
    SysServiceRequestor *pRequestor;
    void *pApp;
    void *pTransport;
} SysServiceHandle;

typedef struct SysServiceOwnerOps {
    int (*Notify)(SysServiceHandle *handle, void *appUserData, int32_t event, void *data, uint32_t length);
    int (*ServiceState)(SysServiceRequestor *requestor, int32_t status);
} SysServiceOwnerOps;

typedef struct SysServiceTransportOps {
    SysRet (*Connect)(SysServiceRequestor *requestor, SysServiceHandle *handle);
    SysRet (*SendRequest)(SysServiceHandle *handle, int32_t message, const void *data, uint32_t length,
                          void *response, uint32_t *pResponseLength);
    void *Unused;
    SysRet (*Disconnect)(SysServiceHandle *handle);
} SysServiceTransportOps;

#define SYS_SERVICE_NAME_MAX 108

struct SysServiceRequestor {
    const SysServiceTransportOps *pTransport;
    const SysServiceOwnerOps *pOwner;
    SysList Apps;
    char Name[SYS_SERVICE_NAME_MAX];
};

/* The application's user data for its notify callback: the owner of the
 * handle (pApp) starts with it. */
typedef struct SysServiceApp {
    void *UserData;
} SysServiceApp;

typedef struct SysIoIntfRequestor {
    SysServiceRequestor Requestor;
    const SysIoIntf *pIoIntf;
    void *pObject;
    SysModuleInfo *pOwner;
    SysModuleInfo Module;
    int32_t bOwnRequestor;
    uint8_t *RecvData;
    uint32_t RecvSize;
    SysByteBuffer RecvBuf;
    int32_t bClosed;
    SysList Pending;
    SysTimer Timer;
    void *pWaiting;
    SysServiceHandle *pHandle;
} SysIoIntfRequestor;

typedef struct SysDefaultRequestor {
    SysServiceRequestor Requestor;
    SysModuleInfo Module;
} SysDefaultRequestor;

/* Frames over this size, or under the 8 bytes of their header words, end
 * the connection. */
#define SYS_SERVICE_FRAME_MAX (1024u * 1024u)
/* How long a request waits for its response. */
#define SYS_SERVICE_REQUEST_TIMEOUT_MS 10000u
/* The message number of a vector request. */
#define SYS_SERVICE_VECTOR_MSG (-99)
/* The notification of a connection state change. */
#define SYS_SERVICE_EVENT_STATE (-1)

SysRet SysService_RegisterRequestor(SysServiceRequestor *requestor, const SysServiceTransportOps *transport,
                                    const SysServiceOwnerOps *owner);
SysRet SysService_UnregisterRequestor(SysServiceRequestor *requestor);
SysRet SysService_Connect(SysServiceRequestor *requestor, void *app, SysServiceHandle *handle);
SysRet SysService_Disconnect(SysServiceHandle *handle);
SysRet SysService_SendRequest(SysServiceHandle *handle, int32_t message, const void *data, uint32_t length,
                              void *response, uint32_t *pResponseLength);
SysRet SysService_SendVectorRequest(SysServiceHandle *handle, int32_t request, const SysChunk *in, uint32_t inCount,
                                    SysChunk *out, uint32_t outCount);
void SysService_FreeOutBuf(SysServiceHandle *handle, void *buffer);
void SysService_OnTransportAppNotify(SysServiceHandle *handle, int32_t event, void *data, uint32_t length);
SysRet SysService_OnTransportServiceStatusNotify(SysServiceRequestor *requestor, int32_t status);

SysRet SysService_RegisterDefaultRequestor(const SysServiceOwnerOps *owner, const char *serviceName,
                                           SysDefaultRequestor *storage);
SysRet SysService_UnregisterDefaultRequestor(SysDefaultRequestor *storage);
SysRet SysService_RegisterIoIntfRequestor(int32_t ownRequestor, const SysIoIntf *intf, void *object,
                                          SysModuleInfo *owner, SysIoIntfRequestor *record);
SysRet SysService_UnregisterIoIntfRequestor(SysIoIntfRequestor *record);
SysRet SysService_IoIntfRequestor_SendRequest(SysIoIntfRequestor *record, int32_t message, const void *data,
                                              uint32_t length, void *response, uint32_t *pResponseLength);

/* Layout helpers of the vector payload, shared with its readers. */
uint32_t SysService_VectorPayloadSize(const SysChunk *in, uint32_t inCount, uint32_t outCount);
/* The first 8 bytes of a received frame: 0 and the whole frame's size in
 * *pNeed, or -27 for a length word under 8 or past the frame limit. */
SysRet SysService_CheckFrameHeader(const uint8_t *header, uint32_t *pNeed);
/* Places the chunks of a response payload for outCount outputs (fixed
 * lengths, 0 = any): 0 with each chunk's offset and length, or -27 when a
 * chunk passes the payload or differs from its fixed length. */
SysRet SysService_PlaceResponseChunks(const uint8_t *payload, uint32_t length, const SysChunk *out,
                                      uint32_t outCount, uint32_t *offsets, uint32_t *lengths);

#ifdef __cplusplus
}
#endif

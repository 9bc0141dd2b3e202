#pragma once
/* Sockets as objects of the module layer. A socket registered with an
 * owner module is non-blocking and served on the owner's thread: buffers
 * queue on its receive and send contexts and come back as completion
 * messages, connection events arrive as event messages. An unregistered
 * socket is blocking and its calls complete at once. */
#include <stdint.h>

#include "device/imsagent/sys/sysio.h"
#include "device/imsagent/sys/sysmod.h"
#include "device/imsagent/sys/sysqueue.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Event messages to the owner; the tag is the socket. */
enum {
    SYS_MSG_SOCKET_CONNECTED = -72,
    SYS_MSG_SOCKET_ACCEPT = -71,
};

enum { SYS_SOCKET_CONNECTING = 1, SYS_SOCKET_PEER_CLOSED = 8 };

typedef struct SysSocket {
    SysObjBase ObjBase;
    int32_t SockType;
    void *UserData;
    SysIoEvtInfo EvtInfo;
    SysIo RecvIo;
    SysIo SendIo;
    uint8_t *RecvStage;
    uint32_t RecvStageSize;
    uint32_t RecvStageLen;
    uint32_t RecvStageOff;
    SysCache RecvCache;
    uint8_t *SendStage;
    uint32_t SendStageSize;
    uint32_t SendStageLen;
    uint32_t SendStageOff;
    SysCache SendCache;
    uint32_t Flags;
} SysSocket;

typedef struct SysSocketIfInfo {
    int32_t Family;
    uint8_t Address[16];
    uint8_t Netmask[16];
    uint8_t BroadcastOrPeer[16];
} SysSocketIfInfo;

typedef struct SysSocketIfIterator {
    void *pBlock;
    int Fd;
    int32_t Current;
    int32_t Count;
} SysSocketIfIterator;

typedef struct SysSocketHints {
    int32_t Flags;
    int32_t Family;
    int32_t SockType;
    int32_t Protocol;
} SysSocketHints;

/* Size of one address slot of SysSocket_GetAddressInfo. */
#define SYS_SOCKET_ADDR_SLOT 128

SysRet SysSocket_Create(int family, int type, int protocol, SysModuleInfo *owner, void *userData, SysSocket *socket);
SysRet SysSocket_Attach(int fd, SysModuleInfo *owner, void *userData, SysSocket *socket);
SysRet SysSocket_Close(SysSocket *socket);
SysRet SysSocket_Bind(SysSocket *socket, const void *address, uint32_t length);
SysRet SysSocket_Connect(SysSocket *socket, const void *address, uint32_t length);
SysRet SysSocket_Listen(SysSocket *socket, int backlog);
SysRet SysSocket_Accept(SysSocket *listenSocket, SysSocket *acceptSocket, SysModuleInfo *owner, void *userData,
                        void *address, uint32_t *pLength);

SysRet SysSocket_Send(SysSocket *socket, SysBuf *buffer, int flags);
SysRet SysSocket_SendTo(SysSocket *socket, SysBuf *buffer, int flags, const void *address, uint32_t length);
SysRet SysSocket_Recv(SysSocket *socket, SysBuf *buffer, int flags);
SysRet SysSocket_RecvFrom(SysSocket *socket, SysBuf *buffer, int flags, void *addressBuffer, uint32_t *pLength);
SysRet SysSocket_CancelIo(SysSocket *socket, uint32_t directionMask);
const SysIoIntf *SysSocket_GetIoInterface(void);

SysRet SysSocket_SetOptions(SysSocket *socket, int level, int option, const void *value, uint32_t length);
SysRet SysSocket_GetOptions(SysSocket *socket, int level, int option, void *value, uint32_t *pLength);
SysRet SysSocket_GetSockName(SysSocket *socket, void *address, uint32_t *pLength);
SysRet SysSocket_GetPeerName(SysSocket *socket, void *address, uint32_t *pLength);
SysRet SysSocket_GetHostName(char *buffer, uint32_t size);

SysRet SysSocket_SetInetAddress(void *address, int family, const uint8_t *bytes, uint16_t port);
SysRet SysSocket_GetInetAddress(const void *address, int *pFamily, uint8_t *bytesOut, uint16_t *pPort);
SysRet SysSocket_GetAddressInfo(const char *host, const char *service, const SysSocketHints *hints, void *out,
                                uint32_t *pCount);
SysRet SysSocket_Inet_Pton(const char *text, uint8_t *bytesOut, int *pFamily);
SysRet SysSocket_Inet_Pton2(const char *text, uint8_t *bytesOut, int *pFamily);
SysRet SysSocket_GetNameInfo(const void *address, uint32_t length, char *host, uint32_t hostSize, char *service,
                             uint32_t serviceSize, int flags);
SysRet SysSocket_Inet_Ntop(int family, const uint8_t *bytes, char *text, uint32_t size);

SysRet SysSocket_StartGetInterfaceInfo(SysSocketIfIterator *iterator);
int SysSocket_GetNextInterfaceInfo(SysSocketIfIterator *iterator, SysSocketIfInfo *info);
void SysSocket_CleanupGetInterfaceInfo(SysSocketIfIterator *iterator);

/* Object table entry: the owner's loop hands over one ready event set. */
SysRet SysSocket_SendMessage(SysWaitResult *ready);

#ifdef __cplusplus
}
#endif

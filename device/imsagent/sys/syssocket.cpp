/*
 * Wraps a socket as a waitable object whose send and receive buffers are queued and pumped through
 * sendmsg and recvmsg. With an owning module the descriptor is non-blocking: sends and receives
 * that were queued return SYS_EPENDING, and readiness events passed to SysSocket_SendMessage
 * resume the pumps. Without an owner the same calls work on the blocking descriptor and return the
 * buffer's result. A queued buffer carries a record in its user data until completion puts the old
 * value back. Datagrams spread over chained buffers go through staging blocks, and the remaining
 * functions convert addresses, set options and list interfaces.
 */
#include "device/imsagent/sys/syssocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char kPrefix[] = "Sys.Socket: ";
// The longest destination address a send record can hold; SysSocket_SendTo refuses longer ones.
constexpr uint32_t kAddrRoom = sizeof(sockaddr_storage);
// A private bit in SysSocket.Flags, which must stay clear of the SYS_SOCKET bits. It is set on a
// socket that is attached, or connected before it has an owner, and is used up by the first
// registration.
constexpr uint32_t kWatchOnRegister = 0x100;

/* Replaces the buffer's user data while it is queued. */
struct RecvRecord {
    // Has to be the first member, because the cache writes its list link into the first word of a
    // free record.
    void *CacheLink;
    int Flags;
    // Address and length belong to the caller. They are read and written when the pump runs, so on
    // a registered socket they must outlive the call that queued the buffer.
    void *AddressBuffer;
    uint32_t *pAddressLength;
    // The user data the buffer came with, given back on completion.
    void *PrevUserData;
};

struct SendRecord {
    void *CacheLink;
    int Flags;
    // Null, or the Address array of this same record.
    void *pAddress;
    uint32_t AddressLength;
    uint32_t AddressRoom;
    void *PrevUserData;
    // A copy of the destination, so the caller's address may go away once the send call returns.
    uint8_t Address[kAddrRoom];
};

// Only new records start zeroed; recycled ones keep old values, so the queuing functions fill in
// the fields the pumps read.
void *allocRecv(void *)
{
    return Sys_Calloc(sizeof(RecvRecord));
}
void *allocSend(void *)
{
    return Sys_Calloc(sizeof(SendRecord));
}
void releaseRecord(void *record, void *)
{
    Sys_Free(record);
}

// The owner pointer decides the mode throughout: set means events and SYS_EPENDING, null means
// blocking calls with a direct result.
bool registered(const SysSocket *s)
{
    return s->ObjBase.pOwner != nullptr;
}
bool isStream(const SysSocket *s)
{
    return s->SockType == SOCK_STREAM;
}
bool isSeqPacket(const SysSocket *s)
{
    return s->SockType == SOCK_SEQPACKET;
}

// Must directly follow the failing call, before anything else can change errno.
SysRet lastError()
{
    return SysUtil_MapErrCode(errno);
}

// Withholds the events when block is true and asks for them otherwise. An unregistered socket is
// in no handle list, so there is nothing to change.
void modify(SysSocket *s, bool block, uint32_t events)
{
    if (!registered(s))
        return;
    SysWaitResult info{&s->ObjBase, events, 0};
    SysModule_ModifyObject(&s->ObjBase, block ? 1 : 0, &info);
}

/* The buffer goes back to its owner with its own user data. */
void doneFunc(SysIo *io, void *userContext, SysBuf *buffer)
{
    auto *s = static_cast<SysSocket *>(userContext);
    void *record = buffer->UserData;
    // The queue tells which record type the user data holds, and which cache it goes back to.
    if (io == &s->RecvIo) {
        auto *r = static_cast<RecvRecord *>(record);
        // Taken out before the record is freed, as another send or receive may reuse the record
        // after that.
        buffer->UserData = r->PrevUserData;
        SysCache_Free(&s->RecvCache, r);
    } else {
        auto *r = static_cast<SendRecord *>(record);
        buffer->UserData = r->PrevUserData;
        SysCache_Free(&s->SendCache, r);
    }
}

/* On an unregistered socket nobody takes completions: drop them from the
 * queue so the caller may queue the buffer again. */
void dropCompleted(SysSocket *s, SysIo *io)
{
    if (!registered(s))
        SysIo_DropCompleted(io);
}

// Wipes the whole record, so it must not run on an open socket: the descriptor, queued buffers and
// staging blocks would be lost.
void initRecord(SysSocket *s, int type, void *userData)
{
    memset(s, 0, sizeof *s);
    SysUtil_InitObject(&s->ObjBase, SYS_OBJ_SOCKET, 0);
    // Comes after the init call, which clears the mask. Linux reports a hang-up on a stream socket
    // that is not connected yet; blocking these two keeps the socket out of the epoll set until it
    // is connected, listening or attached.
    s->ObjBase.BlockedMask = SYS_EVT_ERROR | SYS_EVT_HUP;
    s->SockType = type;
    s->UserData = userData;
    SysIo_InitContext(&s->RecvIo);
    SysIo_InitContext(&s->SendIo);
    SysIo_InitEvtInfo(&s->EvtInfo, s, s, doneFunc);
    SysIo_EnableEvents(&s->RecvIo, &s->EvtInfo, 0);
    SysIo_EnableEvents(&s->SendIo, &s->EvtInfo, 1);
    SysCache_Init(&s->RecvCache);
    SysCache_Init(&s->SendCache);
}

// Forgets the contents but keeps the blocks, which the next message can reuse.
void emptyStaging(SysSocket *s)
{
    s->RecvStageLen = s->RecvStageOff = 0;
    s->SendStageLen = s->SendStageOff = 0;
}

SysRet sendEvent(SysSocket *s, int32_t id, SysRet status)
{
    // The status travels in the pointer-sized Param and the socket in the last word. The return
    // value tells whether the event was delivered; the handler's own result is dropped.
    SysEventMsg record = {s->ObjBase.pOwner, id, reinterpret_cast<void *>(static_cast<intptr_t>(status)), 0, s};
    intptr_t result = 0;
    return SysModule_SendEvent(nullptr, &record, &result);
}

SysRet growStage(uint8_t **block, uint32_t *size, uint32_t needed)
{
    // The pointer passes through a local, so *block is replaced only after success.
    void *p = *block;
    if (!SysUtil_ReallocIfNeeded(&p, size, needed))
        return SYS_ENOMEM;
    *block = static_cast<uint8_t *>(p);
    return SYS_RET_OK;
}

/* ---- send pump ---- */
SysRet sys_socket_send(SysSocket *s)
{
    SysIo *io = &s->SendIo;
    // Each round handles the next piece of the buffer at the head of the queue. The pump stops
    // when no piece is left, when a registered socket is full, or on an error without an owner.
    for (;;) {
        SysChunk chunks[8];
        int count = 8;
        SysBuf *buf = nullptr;
        uint32_t total = 0;
        if (!SysIo_GetIoVector(io, &buf, chunks, &count, &total))
            return SYS_RET_OK;
        auto *rec = static_cast<SendRecord *>(buf->UserData);
        bool last = io->bLastPiece != 0;
        // Applies to datagrams alone. Pieces of 10 and 20 bytes are both staged and leave in one
        // sendmsg of 30; a single last piece with nothing staged is sent directly from the buffer.
        bool gather = !isStream(s) && !isSeqPacket(s) && (!last || s->SendStageLen > 0);
        // No byte of the staged message has left yet, so this piece still has to be appended.
        if (gather && s->SendStageOff == 0) {
            // A datagram written through chained buffers leaves as one.
            if (growStage(&s->SendStage, &s->SendStageSize, s->SendStageLen + total) != SYS_RET_OK) {
                SysIo_SetIoResult(io, SYS_ENOMEM, 0, 1);
                emptyStaging(s);
                continue;
            }
            for (int i = 0; i < count; ++i) {
                memcpy(s->SendStage + s->SendStageLen, chunks[i].pAddr, chunks[i].Length);
                s->SendStageLen += static_cast<uint32_t>(chunks[i].Length);
            }
            if (!last) {
                // The copied piece counts as done so the queue moves to the next one, but the
                // buffer stays unfinished until the message is sent.
                SysIo_SetIoResult(io, SYS_RET_OK, total, 0);
                continue;
            }
            // The last piece is staged; its bytes leave with the whole message.
            buf->pOps->SeekPosition(buf, 1, static_cast<int32_t>(total));
        }
        msghdr msg{};
        iovec staged{};
        if (gather) {
            staged.iov_base = s->SendStage + s->SendStageOff;
            staged.iov_len = s->SendStageLen - s->SendStageOff;
            msg.msg_iov = &staged;
            msg.msg_iovlen = 1;
        } else {
            // The chunks are passed on without copying, so SysChunk must match iovec: the address
            // first, then the length.
            msg.msg_iov = reinterpret_cast<iovec *>(chunks);
            msg.msg_iovlen = static_cast<size_t>(count);
        }
        // Without an address the message goes to the connected peer.
        if (rec->AddressLength) {
            msg.msg_name = rec->pAddress;
            msg.msg_namelen = rec->AddressLength;
        }
        // Sending on a closed connection then fails with an error instead of raising SIGPIPE,
        // which by default ends the process.
        int flags = rec->Flags | MSG_NOSIGNAL;
        // The record mark goes on the last piece only; setting it earlier would split one message
        // into several.
        if (isSeqPacket(s) && last)
            flags |= MSG_EOR;
        ssize_t n = sendmsg(s->ObjBase.Fd, &msg, flags);
        if (n < 0) {
            int err = errno;
            // The buffer stays at the head and the write event is armed; SysSocket_SendMessage
            // calls the pump again once there is room. Without an owner no event would come, so
            // the same errno is handled as a failure below.
            if ((err == EAGAIN || err == EWOULDBLOCK) && registered(s)) {
                SysIo_SetIoResult(io, SYS_EWOULDBLOCK, 0, 0);
                modify(s, false, SYS_EVT_WRITE);
                return SYS_EWOULDBLOCK;
            }
            SysRet status = SysUtil_MapErrCode(err);
            // A message too large to send is reported as SYS_EFAIL, while the receive side uses
            // SYS_EMSGSIZE for data that was cut short.
            if (status == SYS_EMSGSIZE)
                status = SYS_EFAIL;
            SysDebug_Print(5, "%sWrite failed %d %d", kPrefix, status, err);
            // Staged bytes left over from the failed message would otherwise be put in front of
            // the next datagram.
            emptyStaging(s);
            SysIo_SetIoResult(io, status, 0, 1);
            // A blocking caller gets the error at once. With an owner, the failure is recorded on
            // this buffer and the pump goes on with the next one.
            if (!registered(s))
                return status;
            continue;
        }
        if (gather) {
            s->SendStageOff += static_cast<uint32_t>(n);
            if (s->SendStageOff >= s->SendStageLen) {
                s->SendStageLen = s->SendStageOff = 0;
                // Reports 0 bytes because they were counted before: earlier pieces when they were
                // staged, the last one by the seek.
                SysIo_SetIoResult(io, SYS_RET_OK, 0, 1);
            }
            continue;
        }
        // Ends the buffer only when its last piece went out whole. If 600 of 1000 bytes were
        // taken, the position moves by 600 and the next round offers the other 400.
        SysIo_SetIoResult(io, SYS_RET_OK, static_cast<uint32_t>(n), last && static_cast<uint32_t>(n) == total);
    }
}

/* ---- receive pump ---- */
SysRet sys_socket_recv(SysSocket *s)
{
    SysIo *io = &s->RecvIo;
    // The chained stream buffer that received bytes in this call and is not full yet. If the
    // socket then runs dry, the buffer is ended with what it holds instead of waiting for more.
    SysBuf *chainingWithData = nullptr;
    for (;;) {
        SysChunk chunks[3];
        int count = 3;
        SysBuf *buf = nullptr;
        uint32_t total = 0;
        if (!SysIo_GetIoVector(io, &buf, chunks, &count, &total))
            return SYS_RET_OK;
        auto *rec = static_cast<RecvRecord *>(buf->UserData);
        bool last = io->bLastPiece != 0;
        uint8_t scratch[16];
        bool noRoom = false;
        // A message still has to be taken off the socket when the buffer has no space. It is read
        // into scratch and dropped, and the buffer ends with 0 bytes and SYS_EMSGSIZE.
        if (total == 0 && !isStream(s)) {
            chunks[0].pAddr = scratch;
            chunks[0].Length = sizeof scratch;
            count = 1;
            noRoom = true;
        }
        // Staged bytes belong to a datagram already read, so they are used up before the socket is
        // read again. With 1500 bytes staged and two pieces of 1000, the first gets 1000, the
        // second gets 500 and the message is complete.
        if (!noRoom && s->RecvStageLen > s->RecvStageOff) {
            uint32_t left = s->RecvStageLen - s->RecvStageOff;
            uint32_t copied = 0;
            for (int i = 0; i < count && copied < left; ++i) {
                uint32_t take = left - copied < chunks[i].Length ? left - copied : static_cast<uint32_t>(chunks[i].Length);
                memcpy(chunks[i].pAddr, s->RecvStage + s->RecvStageOff + copied, take);
                copied += take;
            }
            s->RecvStageOff += copied;
            bool whole = s->RecvStageOff == s->RecvStageLen;
            int result = SYS_RET_OK;
            // If the second piece in that case had been a last one of 400 bytes, 100 bytes would
            // find no place.
            if (!whole && last) {
                // The buffer ends the message: the rest of the datagram is lost.
                result = SYS_EMSGSIZE;
                whole = true;
            }
            if (whole)
                s->RecvStageLen = s->RecvStageOff = 0;
            SysIo_SetIoResult(io, result, copied, whole || last);
            continue;
        }
        msghdr msg{};
        iovec whole{};
        bool viaStage = false;
        // More pieces follow this one, and a direct read would lose whatever does not fit here. On
        // a UDP socket FIONREAD gives the size of the next datagram: 800 bytes for a piece of 1000
        // are read directly, while 1500 go through the stage.
        if (!isStream(s) && !last && !noRoom) {
            int pending = 0;
            if (ioctl(s->ObjBase.Fd, FIONREAD, &pending) == 0 && pending > 0 &&
                static_cast<uint32_t>(pending) >= total) {
                if (growStage(&s->RecvStage, &s->RecvStageSize, static_cast<uint32_t>(pending)) != SYS_RET_OK) {
                    // Only this buffer fails; the datagram has not been read and remains on the
                    // socket.
                    SysIo_SetIoResult(io, SYS_ENOMEM, 0, 1);
                    continue;
                }
                whole.iov_base = s->RecvStage;
                whole.iov_len = static_cast<size_t>(pending);
                viaStage = true;
            }
        }
        if (viaStage) {
            msg.msg_iov = &whole;
            msg.msg_iovlen = 1;
        } else {
            msg.msg_iov = reinterpret_cast<iovec *>(chunks);
            msg.msg_iovlen = static_cast<size_t>(count);
        }
        // Both pointers are needed: the length gives the room beforehand and receives the address
        // size afterwards.
        if (rec->AddressBuffer && rec->pAddressLength) {
            msg.msg_name = rec->AddressBuffer;
            msg.msg_namelen = *rec->pAddressLength;
        }
        ssize_t n = recvmsg(s->ObjBase.Fd, &msg, rec->Flags);
        if (n < 0) {
            int err = errno;
            if ((err == EAGAIN || err == EWOULDBLOCK) && registered(s)) {
                // The buffer got data earlier in this call, so it ends successfully with no
                // further bytes. The loop then tries the next buffer, which can run into the same
                // condition and arm the read event.
                if (chainingWithData == buf) {
                    SysIo_SetIoResult(io, SYS_RET_OK, 0, 1);
                    chainingWithData = nullptr;
                    continue;
                }
                // The buffer stays queued and the read event is armed, so arriving data starts the
                // pump again.
                SysIo_SetIoResult(io, SYS_EWOULDBLOCK, 0, 0);
                modify(s, false, SYS_EVT_READ);
                return SYS_EWOULDBLOCK;
            }
            SysRet status = SysUtil_MapErrCode(err);
            SysDebug_Print(5, "%sRead failed %d %d", kPrefix, status, err);
            SysIo_SetIoResult(io, status, 0, 1);
            if (!registered(s))
                return status;
            continue;
        }
        if (rec->AddressBuffer && rec->pAddressLength)
            *rec->pAddressLength = msg.msg_namelen;
        // Zero bytes mean the peer has closed only on connection-based sockets; an empty datagram
        // is a valid message and passes on below.
        if (n == 0 && (isStream(s) || isSeqPacket(s)) && !noRoom) {
            s->Flags |= SYS_SOCKET_PEER_CLOSED;
            if (isStream(s) && chainingWithData == buf)
                SysIo_SetIoResult(io, SYS_RET_OK, 0, 1);
            // Read readiness stays set at the end of the stream: hold it
            // back so the hang-up is what the owner hears of next.
            modify(s, true, SYS_EVT_READ);
            // A buffer that got nothing is still queued; on a registered socket the error or
            // hang-up branch of SysSocket_SendMessage fails it later.
            return SYS_ECONNRESET;
        }
        // So far only the stage is filled. The next round copies from it into the same buffer.
        if (viaStage) {
            s->RecvStageLen = static_cast<uint32_t>(n);
            s->RecvStageOff = 0;
            continue;
        }
        // The kernel sets MSG_TRUNC when the message was longer than the space offered.
        bool truncated = (msg.msg_flags & MSG_TRUNC) != 0 || noRoom;
        uint32_t got = noRoom ? 0 : static_cast<uint32_t>(n);
        if (isStream(s)) {
            // A blocking read hands over what it got, as recv does.
            bool end = (last && got == total) || !registered(s);
            // Take 600 bytes read into a last piece of 1000 on a registered socket. The buffer is
            // not ended; if it allows chaining, a dry socket in the next round ends it at 600,
            // otherwise it waits for the remaining 400.
            chainingWithData = !end && buf->Chaining ? buf : nullptr;
            SysIo_SetIoResult(io, SYS_RET_OK, got, end);
        } else if (isSeqPacket(s)) {
            // A record may arrive over several reads. It ends at its end mark, when it is cut, or
            // when the last piece has been used.
            bool end = truncated || (msg.msg_flags & MSG_EOR) != 0 || last;
            SysIo_SetIoResult(io, truncated ? SYS_EMSGSIZE : SYS_RET_OK, got, end);
        } else {
            // One direct read is one whole datagram, so the buffer ends even if space is left.
            SysIo_SetIoResult(io, truncated ? SYS_EMSGSIZE : SYS_RET_OK, got, 1);
        }
        // Without an owner the pump stops after one direct read; another could block although data
        // has been delivered.
        if (!registered(s))
            return buf->IoResult;
    }
}

// Switches between the two modes. An owner puts the socket on the module's thread and makes the
// descriptor non-blocking; a null owner takes it off again and restores blocking mode.
SysRet sys_socket_register(void *object, SysModuleInfo *owner)
{
    auto *s = static_cast<SysSocket *>(object);
    if (owner) {
        // Read before the registration, which sets the owner. Calling again with an owner does not
        // repeat the first-time arming.
        bool first = !registered(s);
        SysRet ret = SysModule_RegisterObject(&s->ObjBase, owner, s->UserData);
        if (ret == SYS_RET_OK)
            ret = SysUtil_SetBlockingMode(s->ObjBase.Fd, 0);
        if (ret != SYS_RET_OK) {
            SysDebug_Print(5, "%sRegister failed %d", kPrefix, ret);
            return ret;
        }
        if (first && (s->Flags & kWatchOnRegister)) {
            // A descriptor connected or attached before: watch it now.
            s->Flags &= ~kWatchOnRegister;
            modify(s, false, SYS_EVT_ERROR | SYS_EVT_HUP | SYS_EVT_READ);
        }
        return SYS_RET_OK;
    }
    if (registered(s))
        SysModule_UnregisterObject(&s->ObjBase);
    return SysUtil_SetBlockingMode(s->ObjBase.Fd, 1);
}

// Starts a reset of both queues and drops staged bytes. It is finished at once when the receive
// queue has failed or has no working buffer; otherwise SYS_ERESETPENDING tells the caller it is
// still under way.
SysRet sys_socket_reset(void *object, uint32_t)
{
    auto *s = static_cast<SysSocket *>(object);
    SysIo_ResetIo(&s->RecvIo);
    SysIo_ResetIo(&s->SendIo);
    emptyStaging(s);
    if (s->RecvIo.ErrorState != SYS_RET_OK || !s->RecvIo.WorkingBuf) {
        // Nothing is left to drain (or the connection failed): the reset is done.
        SysIo_SetResetComplete(&s->RecvIo);
        SysIo_SetResetComplete(&s->SendIo);
        return SYS_RET_OK;
    }
    return SYS_ERESETPENDING;
}

// The next three adapt the socket functions to the interface table. The object must be a
// SysSocket, and I/O through the table uses no flags.
SysRet ioSend(void *object, SysBuf *buffer)
{
    return SysSocket_Send(static_cast<SysSocket *>(object), buffer, 0);
}
SysRet ioRecv(void *object, SysBuf *buffer)
{
    return SysSocket_Recv(static_cast<SysSocket *>(object), buffer, 0);
}
SysRet ioCancel(void *object, uint32_t mask)
{
    return SysSocket_CancelIo(static_cast<SysSocket *>(object), mask);
}

// The entries are positional: register, send, receive, cancel, reset, as SysIoIntf expects them.
const SysIoIntf kIoIntf = {sys_socket_register, ioSend, ioRecv, ioCancel, sys_socket_reset};

// Lets the resolver parse the text and takes the first IPv4 or IPv6 result. Unless the family is
// restricted to IPv4, bytesOut needs room for 16 bytes.
SysRet pton(const char *text, uint8_t *bytesOut, int *pFamily, int flags, int family)
{
    SysSocketHints hints = {flags, family, 0, 0};
    uint8_t slot[SYS_SOCKET_ADDR_SLOT];
    uint32_t count = 1;
    SysRet ret = SysSocket_GetAddressInfo(text, nullptr, &hints, slot, &count);
    if (ret != SYS_RET_OK)
        return ret;
    // The lookup can succeed without a usable entry, since other address families are skipped.
    if (count == 0)
        return SYS_EFAIL;
    return SysSocket_GetInetAddress(slot, pFamily, bytesOut, nullptr);
}

}  // namespace

extern "C" {

SysRet SysSocket_Create(int family, int type, int protocol, SysModuleInfo *owner, void *userData, SysSocket *socket)
{
    SYS_CONTRACT(socket != nullptr, "!(pSocket != ((void *)0))");
    // Done before the socket call, so after a failure the record is still a valid one with
    // descriptor -1.
    initRecord(socket, type, userData);
    // Close-on-exec keeps the descriptor out of programs this process starts.
    int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        int err = errno;
        SysRet ret = SysUtil_MapErrCode(err);
        SysDebug_Print(5, "%sCreate %p failed %d %d %d %d %d", kPrefix, static_cast<void *>(socket), ret, err, family,
                       type, protocol);
        return ret;
    }
    socket->ObjBase.Fd = fd;
    if (owner) {
        SysRet ret = sys_socket_register(socket, owner);
        if (ret != SYS_RET_OK) {
            SysDebug_Print(5, "%sCreate %p failed %d %d %d %d %d", kPrefix, static_cast<void *>(socket), ret, 0,
                           family, type, protocol);
            // The registration may have worked and only the switch to non-blocking mode failed. It
            // is undone before the descriptor is closed.
            if (registered(socket))
                SysModule_UnregisterObject(&socket->ObjBase);
            close(fd);
            socket->ObjBase.Fd = -1;
            return ret;
        }
    }
    return SYS_RET_OK;
}

SysRet SysSocket_Attach(int fd, SysModuleInfo *owner, void *userData, SysSocket *socket)
{
    SYS_CONTRACT(socket != nullptr, "!(pSocket != ((void *)0))");
    // The pumps choose their path by socket type, so it is asked from the kernel. If that fails,
    // the caller's record has not been touched.
    int type = 0;
    socklen_t len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) {
        SysRet ret = lastError();
        SysDebug_Print(5, "%sGetSocketType failed %d", kPrefix, ret);
        return ret;
    }
    initRecord(socket, type, userData);
    socket->ObjBase.Fd = fd;
    // Set before the registration, which looks for it. Without an owner it waits for a later one.
    socket->Flags |= kWatchOnRegister;
    if (owner)
        return sys_socket_register(socket, owner);
    return SYS_RET_OK;
}

SysRet SysSocket_Close(SysSocket *socket)
{
    SYS_CONTRACT(socket != nullptr, "!(pSocket != ((void *)0))");
    // Cancelling comes first, while the caches exist, because completed buffers hand their records
    // back to them.
    SysSocket_CancelIo(socket, SYS_IO_DIR_RECV | SYS_IO_DIR_SEND);
    if (registered(socket)) {
        // Unregistering also drops the owner's queued messages tagged with it.
        SysModule_UnregisterObject(&socket->ObjBase);
    }
    if (socket->ObjBase.Fd >= 0) {
        // Linger is on with a time of 0: close does not wait, unsent data is discarded and a TCP
        // connection is reset.
        linger off = {1, 0};
        setsockopt(socket->ObjBase.Fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
        if (close(socket->ObjBase.Fd) != 0) {
            int err = errno;
            SysRet ret = SysUtil_MapErrCode(err);
            SysDebug_Print(5, "%sClose failed %d %d", kPrefix, ret, err);
            return ret;
        }
        // Marks the descriptor as gone, so a further call cannot close a number that has been
        // reused.
        socket->ObjBase.Fd = -1;
    }
    // Records must be back in the caches by now; one still attached to a buffer is not released
    // here.
    SysCache_ClearCache(&socket->RecvCache, releaseRecord, nullptr);
    SysCache_ClearCache(&socket->SendCache, releaseRecord, nullptr);
    if (socket->RecvStage)
        Sys_Free(socket->RecvStage);
    if (socket->SendStage)
        Sys_Free(socket->SendStage);
    socket->RecvStage = socket->SendStage = nullptr;
    socket->RecvStageSize = socket->SendStageSize = 0;
    return SYS_RET_OK;
}

SysRet SysSocket_Bind(SysSocket *socket, const void *address, uint32_t length)
{
    SYS_CONTRACT(socket != nullptr, "!(pSocket != ((void *)0))");
    if (bind(socket->ObjBase.Fd, static_cast<const sockaddr *>(address), length) != 0) {
        int err = errno;
        SysRet ret = SysUtil_MapErrCode(err);
        SysDebug_Print(5, "%sBind failed %d %d", kPrefix, ret, err);
        return ret;
    }
    return SYS_RET_OK;
}

SysRet SysSocket_Connect(SysSocket *socket, const void *address, uint32_t length)
{
    SYS_CONTRACT(socket != nullptr, "!(pSocket != ((void *)0))");
    if (connect(socket->ObjBase.Fd, static_cast<const sockaddr *>(address), length) == 0) {
        // Incoming bytes are reported from now on (held back while no
        // receive buffer waits); a socket registered later is watched from
        // its registration on.
        if (registered(socket))
            modify(socket, false, SYS_EVT_ERROR | SYS_EVT_HUP | SYS_EVT_READ);
        else
            socket->Flags |= kWatchOnRegister;
        return SYS_RET_OK;
    }
    int err = errno;
    SysRet ret = SysUtil_MapErrCode(err);
    // The connection is still being set up. It becomes writable when the attempt ends, so write is
    // armed too, and SysSocket_SendMessage then reports SYS_MSG_SOCKET_CONNECTED or an error to
    // the owner. A non-blocking local socket can give EAGAIN here.
    if ((ret == SYS_EINPROGRESS || err == EAGAIN) && registered(socket)) {
        socket->Flags |= SYS_SOCKET_CONNECTING;
        modify(socket, false, SYS_EVT_ERROR | SYS_EVT_HUP | SYS_EVT_READ | SYS_EVT_WRITE);
        return SYS_EWOULDBLOCK;
    }
    SysDebug_Print(5, "%sConnect failed %d %d", kPrefix, ret, err);
    return ret;
}

SysRet SysSocket_Listen(SysSocket *socket, int backlog)
{
    SYS_CONTRACT(socket != nullptr, "!(pSocket != ((void *)0))");
    if (listen(socket->ObjBase.Fd, backlog) != 0) {
        int err = errno;
        SysRet ret = SysUtil_MapErrCode(err);
        SysDebug_Print(5, "%sListen failed %d %d", kPrefix, ret, err);
        return ret;
    }
    // On a listening socket, read readiness means that a connection is waiting to be accepted.
    modify(socket, false, SYS_EVT_ERROR | SYS_EVT_HUP | SYS_EVT_READ);
    return SYS_RET_OK;
}

SysRet SysSocket_Accept(SysSocket *listenSocket, SysSocket *acceptSocket, SysModuleInfo *owner, void *userData,
                        void *address, uint32_t *pLength)
{
    SYS_CONTRACT(listenSocket != nullptr, "!(pListenSock != ((void *)0))");
    SYS_CONTRACT(acceptSocket != nullptr, "!(pAcceptSock != ((void *)0))");
    // The new socket takes its type from the listener. The record is wiped even if the accept then
    // fails, so it must not be one in use.
    initRecord(acceptSocket, listenSocket->SockType, userData);
    // In: the room at address; out: the size of the peer's address. Without pLength the room is 0
    // and no address bytes are stored.
    socklen_t len = pLength ? *pLength : 0;
    int fd = accept4(listenSocket->ObjBase.Fd, static_cast<sockaddr *>(address), address ? &len : nullptr,
                     SOCK_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        SysRet ret = SysUtil_MapErrCode(err);
        SysDebug_Print(5, "%sAccept on %p failed %d %d", kPrefix, static_cast<void *>(listenSocket), ret, err);
        // Nothing is waiting, so the read event is armed again for the next connection.
        if (registered(listenSocket) && ret == SYS_EWOULDBLOCK)
            modify(listenSocket, false, SYS_EVT_READ);
        return ret;
    }
    if (pLength)
        *pLength = len;
    acceptSocket->ObjBase.Fd = fd;
    if (owner) {
        SysRet ret = sys_socket_register(acceptSocket, owner);
        if (ret != SYS_RET_OK) {
            close(fd);
            acceptSocket->ObjBase.Fd = -1;
            return ret;
        }
        // An accepted socket is already connected, so it is watched straight away.
        modify(acceptSocket, false, SYS_EVT_ERROR | SYS_EVT_HUP | SYS_EVT_READ);
    }
    // Read was held back when the connection was announced. Arming it again also announces further
    // waiting connections, because readiness is level-triggered.
    if (registered(listenSocket))
        modify(listenSocket, false, SYS_EVT_READ);
    return SYS_RET_OK;
}

SysRet SysSocket_SendTo(SysSocket *socket, SysBuf *buffer, int flags, const void *address, uint32_t length)
{
    SYS_CONTRACT(socket != nullptr, "!(pSocket != ((void *)0))");
    // Refused before a record is taken or the buffer is touched.
    if (length > kAddrRoom)
        return SYS_EINVAL;
    auto *rec = static_cast<SendRecord *>(SysCache_Alloc(&socket->SendCache, allocSend, nullptr));
    if (!rec)
        return SYS_ENOMEM;
    rec->Flags = flags;
    rec->AddressRoom = kAddrRoom;
    rec->AddressLength = address ? length : 0;
    rec->pAddress = address ? rec->Address : nullptr;
    if (address)
        memcpy(rec->Address, address, length);
    // The record must be in place before the buffer is queued, as the pump and the completion both
    // find it through the user data.
    rec->PrevUserData = SysBuffer_SetUserData(buffer, rec);
    SysIo_AddBuffer(&socket->SendIo, buffer);
    SysRet ret = SYS_RET_OK;
    // If an earlier buffer is waiting for room, this one is only queued, which keeps the sending
    // order; the write event runs the pump.
    if (!socket->SendIo.bWouldBlock)
        ret = sys_socket_send(socket);
    // Returned even if the data has already left or failed; the outcome is recorded on the buffer.
    if (registered(socket))
        return SYS_EPENDING;
    // A successful pump just means the queue ran empty, so the result is taken from the buffer.
    if (ret == SYS_RET_OK)
        ret = buffer->IoResult;
    dropCompleted(socket, &socket->SendIo);
    return ret;
}

SysRet SysSocket_Send(SysSocket *socket, SysBuf *buffer, int flags)
{
    return SysSocket_SendTo(socket, buffer, flags, nullptr, 0);
}

SysRet SysSocket_RecvFrom(SysSocket *socket, SysBuf *buffer, int flags, void *addressBuffer, uint32_t *pLength)
{
    SYS_CONTRACT(socket != nullptr, "!(pSocket != ((void *)0))");
    auto *rec = static_cast<RecvRecord *>(SysCache_Alloc(&socket->RecvCache, allocRecv, nullptr));
    if (!rec)
        return SYS_ENOMEM;
    rec->Flags = flags;
    rec->AddressBuffer = addressBuffer;
    rec->pAddressLength = pLength;
    rec->PrevUserData = SysBuffer_SetUserData(buffer, rec);
    // A held read event cannot wake the pump. This happens when data arrived while no buffer was
    // queued.
    bool held = (socket->ObjBase.BlockedMask & SYS_EVT_READ) != 0;
    SysIo_AddBuffer(&socket->RecvIo, buffer);
    SysRet ret = SYS_RET_OK;
    // With the event held, the pump has to run from here even though the queue is marked as
    // blocked; otherwise data already waiting would not be picked up.
    if (!socket->RecvIo.bWouldBlock || held)
        ret = sys_socket_recv(socket);
    if (registered(socket))
        return SYS_EPENDING;
    // SYS_EMSGSIZE comes from the buffer itself, so reading it there gives the same answer; other
    // errors are returned as the pump gave them.
    if (ret == SYS_RET_OK || ret == SYS_EMSGSIZE)
        ret = buffer->IoResult;
    dropCompleted(socket, &socket->RecvIo);
    return ret;
}

SysRet SysSocket_Recv(SysSocket *socket, SysBuf *buffer, int flags)
{
    return SysSocket_RecvFrom(socket, buffer, flags, nullptr, nullptr);
}

// Cancels the chosen directions. Without an owner, finished buffers are also taken off the queues,
// so the caller can use them again.
SysRet SysSocket_CancelIo(SysSocket *socket, uint32_t directionMask)
{
    SYS_CONTRACT(socket != nullptr, "!(pSocket != ((void *)0))");
    if (directionMask & SYS_IO_DIR_RECV)
        SysIo_CancelIo(&socket->RecvIo);
    if (directionMask & SYS_IO_DIR_SEND)
        SysIo_CancelIo(&socket->SendIo);
    emptyStaging(socket);
    dropCompleted(socket, &socket->RecvIo);
    dropCompleted(socket, &socket->SendIo);
    return SYS_RET_OK;
}

const SysIoIntf *SysSocket_GetIoInterface(void)
{
    return &kIoIntf;
}

SysRet SysSocket_SendMessage(SysWaitResult *ready)
{
    // The cast depends on ObjBase being the first member of SysSocket.
    auto *s = reinterpret_cast<SysSocket *>(ready->pObj);
    uint32_t events = ready->Events;
    // Read is handled before an error or hang-up, so bytes that arrived ahead of a close are
    // delivered first. The error and hang-up conditions persist and are reported by a later wait.
    if (events & SYS_EVT_READ) {
        int listening = 0;
        socklen_t len = sizeof listening;
        // A listening socket has no bytes to read; its readiness is passed to the owner as a
        // connection to accept.
        if (getsockopt(s->ObjBase.Fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening) {
            SysRet r = sendEvent(s, SYS_MSG_SOCKET_ACCEPT, SYS_RET_OK);
            // Held back only after delivery. If sending the event failed, the readiness remains
            // and is reported again.
            if (r == SYS_RET_OK)
                modify(s, true, SYS_EVT_READ);  // until the owner accepts
            return r;
        }
        if (s->RecvIo.WorkingBuf) {
            sys_socket_recv(s);
            return SYS_RET_OK;
        }
        SysDebug_Print(5, "%sno buffer , block the event on fd %d", kPrefix, s->ObjBase.Fd);
        // With no buffer to fill, the level-triggered event would wake the thread again and again.
        // SysSocket_RecvFrom notices the held event and reads directly.
        modify(s, true, SYS_EVT_READ);
        return SYS_RET_OK;
    }
    if (events & (SYS_EVT_ERROR | SYS_EVT_HUP)) {
        int pending = 0;
        if (events & SYS_EVT_ERROR) {
            socklen_t len = sizeof pending;
            // Reading SO_ERROR also clears it, so this is the one chance to learn the cause.
            getsockopt(s->ObjBase.Fd, SOL_SOCKET, SO_ERROR, &pending, &len);
            SysDebug_Print(5, "%sError Event %d", kPrefix, pending);
        }
        // A hang-up alone, or an error without a stored cause, counts as SYS_ECONNRESET.
        SysRet status = pending ? SysUtil_MapErrCode(pending) : SYS_ECONNRESET;
        // These conditions do not go away by themselves. Blocking them takes the descriptor out of
        // the epoll set and ends the repeated reports.
        modify(s, true, SYS_EVT_ERROR | SYS_EVT_HUP);
        s->Flags &= ~static_cast<uint32_t>(SYS_SOCKET_CONNECTING);
        // Queued buffers fail with the status; the owner hears -62 once.
        SysIo_SetErrorState(&s->RecvIo, status);
        SysIo_SetErrorState(&s->SendIo, status);
        return SYS_RET_OK;
    }
    if (events & SYS_EVT_WRITE) {
        if (s->Flags & SYS_SOCKET_CONNECTING) {
            // Writability only says that the attempt is over; SO_ERROR tells how: 0 is a
            // connection, anything else is the reason it failed.
            int pending = 0;
            socklen_t len = sizeof pending;
            getsockopt(s->ObjBase.Fd, SOL_SOCKET, SO_ERROR, &pending, &len);
            SysRet r;
            if (pending) {
                SysRet status = SysUtil_MapErrCode(pending);
                SysDebug_Print(5, "%sConnect error %d %d", kPrefix, status, pending);
                r = sendEvent(s, SYS_MSG_IO_ERROR, status);
            } else {
                r = sendEvent(s, SYS_MSG_SOCKET_CONNECTED, SYS_RET_OK);
            }
            // The connecting state ends only once the owner has received the outcome.
            if (r == SYS_RET_OK)
                s->Flags &= ~static_cast<uint32_t>(SYS_SOCKET_CONNECTING);
            return r;
        }
        // The wait has already blocked the write event, so the pump runs only if it had stopped
        // for lack of room.
        if (s->SendIo.bWouldBlock)
            sys_socket_send(s);
        return SYS_RET_OK;
    }
    return SYS_RET_OK;
}

/* ---- options and names ---- */

SysRet SysSocket_SetOptions(SysSocket *socket, int level, int option, const void *value, uint32_t length)
{
    SYS_CONTRACT(socket != nullptr, "!(pSocket != ((void *)0))");
    SYS_CONTRACT(value != nullptr, "!(pOptVal != ((void *)0))");
    // Declared out here because value may point to it until setsockopt has run.
    unsigned index = 0;
    // Callers pass this option as an interface name, but the kernel wants an index. The option
    // number alone selects the branch, so the same number at another level fails the contract
    // below.
    if (option == IPV6_MULTICAST_IF) {
        SYS_CONTRACT(level == IPPROTO_IPV6, "!(Level == 41)");
        char name[IF_NAMESIZE] = {};
        // The name need not be terminated. At most one character less than the array is copied
        // into zeroed memory, so a terminator remains.
        size_t n = strnlen(static_cast<const char *>(value), length < sizeof name ? length : sizeof name - 1);
        memcpy(name, value, n);
        index = if_nametoindex(name);
        if (index == 0) {
            SysDebug_Print(5, "%sFailed to get interface index for %s", kPrefix, name);
            return SYS_EINVAL;
        }
        value = &index;
        length = sizeof index;
    }
    if (setsockopt(socket->ObjBase.Fd, level, option, value, length) != 0) {
        int err = errno;
        SysRet ret = SysUtil_MapErrCode(err);
        SysDebug_Print(5, "%sSetOptions %d failed %d %d", kPrefix, option, ret, err);
        return ret;
    }
    return SYS_RET_OK;
}

SysRet SysSocket_GetOptions(SysSocket *socket, int level, int option, void *value, uint32_t *pLength)
{
    SYS_CONTRACT(socket != nullptr, "!(pSocket != ((void *)0))");
    // The length is the room at value on entry and the size stored on success; a failure leaves it
    // unchanged.
    socklen_t len = *pLength;
    if (getsockopt(socket->ObjBase.Fd, level, option, value, &len) != 0) {
        int err = errno;
        SysRet ret = SysUtil_MapErrCode(err);
        SysDebug_Print(5, "%sGetOptions %d failed %d %d", kPrefix, option, ret, err);
        return ret;
    }
    *pLength = len;
    return SYS_RET_OK;
}

SysRet SysSocket_GetSockName(SysSocket *socket, void *address, uint32_t *pLength)
{
    SYS_CONTRACT(socket != nullptr, "!(pSocket != ((void *)0))");
    socklen_t len = *pLength;
    if (getsockname(socket->ObjBase.Fd, static_cast<sockaddr *>(address), &len) != 0) {
        int err = errno;
        SysRet ret = SysUtil_MapErrCode(err);
        SysDebug_Print(5, "%sGetSockName failed %d %d", kPrefix, ret, err);
        return ret;
    }
    *pLength = len;
    return SYS_RET_OK;
}

SysRet SysSocket_GetPeerName(SysSocket *socket, void *address, uint32_t *pLength)
{
    SYS_CONTRACT(socket != nullptr, "!(pSocket != ((void *)0))");
    socklen_t len = *pLength;
    if (getpeername(socket->ObjBase.Fd, static_cast<sockaddr *>(address), &len) != 0) {
        int err = errno;
        SysRet ret = SysUtil_MapErrCode(err);
        SysDebug_Print(5, "%sGetPeerName failed %d %d", kPrefix, ret, err);
        return ret;
    }
    *pLength = len;
    return SYS_RET_OK;
}

SysRet SysSocket_GetHostName(char *buffer, uint32_t size)
{
    if (gethostname(buffer, size) != 0) {
        int err = errno;
        SysRet ret = SysUtil_MapErrCode(err);
        SysDebug_Print(5, "%sGetHostName failed %d %d", kPrefix, ret, err);
        return ret;
    }
    return SYS_RET_OK;
}

/* ---- address helpers ---- */

SysRet SysSocket_SetInetAddress(void *address, int family, const uint8_t *bytes, uint16_t port)
{
    // Writes only the family, port and address bytes, so the caller has to zero the rest. The port
    // is stored as given and must already be in network byte order. bytes holds 4 bytes for IPv4
    // and 16 for IPv6.
    if (family == AF_INET) {
        auto *a = static_cast<sockaddr_in *>(address);
        a->sin_family = AF_INET;
        a->sin_port = port;
        memcpy(&a->sin_addr, bytes, 4);
        return SYS_RET_OK;
    }
    if (family == AF_INET6) {
        auto *a = static_cast<sockaddr_in6 *>(address);
        a->sin6_family = AF_INET6;
        a->sin6_port = port;
        memcpy(&a->sin6_addr, bytes, 16);
        return SYS_RET_OK;
    }
    return SYS_EFAMILY;
}

// Each output may be null. IPv4 fills just the first 4 of bytesOut, and the port stays in network
// byte order. An unknown family leaves all outputs alone.
SysRet SysSocket_GetInetAddress(const void *address, int *pFamily, uint8_t *bytesOut, uint16_t *pPort)
{
    int family = static_cast<const sockaddr *>(address)->sa_family;
    if (family == AF_INET) {
        auto *a = static_cast<const sockaddr_in *>(address);
        if (bytesOut)
            memcpy(bytesOut, &a->sin_addr, 4);
        if (pPort)
            *pPort = a->sin_port;
    } else if (family == AF_INET6) {
        auto *a = static_cast<const sockaddr_in6 *>(address);
        if (bytesOut)
            memcpy(bytesOut, &a->sin6_addr, 16);
        if (pPort)
            *pPort = a->sin6_port;
    } else {
        return SYS_EFAMILY;
    }
    if (pFamily)
        *pFamily = family;
    return SYS_RET_OK;
}

SysRet SysSocket_GetAddressInfo(const char *host, const char *service, const SysSocketHints *hints, void *out,
                                uint32_t *pCount)
{
    // out must have room for *pCount slots of SYS_SOCKET_ADDR_SLOT bytes. On success the count
    // becomes the number filled, which can be 0; on failure it is unchanged.
    addrinfo want{};
    if (hints) {
        want.ai_flags = hints->Flags;
        want.ai_family = hints->Family;
        want.ai_socktype = hints->SockType;
        want.ai_protocol = hints->Protocol;
    }
    addrinfo *result = nullptr;
    int rc = getaddrinfo(host, service, &want, &result);
    if (rc != 0) {
        // Only this code leaves the cause in errno; the others have their own numbering and become
        // SYS_EFAIL.
        if (rc == EAI_SYSTEM)
            return SysUtil_MapErrCode(errno);
        SysDebug_Print(5, "%sGetAddressInfo failed %d %s", kPrefix, rc, gai_strerror(rc));
        return SYS_EFAIL;
    }
    uint32_t copied = 0;
    for (addrinfo *p = result; p && copied < *pCount; p = p->ai_next) {
        // Skipped entries use up no slot, so the results stay contiguous.
        if (p->ai_family != AF_INET && p->ai_family != AF_INET6)
            continue;
        uint8_t *slot = static_cast<uint8_t *>(out) + copied * SYS_SOCKET_ADDR_SLOT;
        // Cleared first, as an address may be shorter than its slot.
        memset(slot, 0, SYS_SOCKET_ADDR_SLOT);
        memcpy(slot, p->ai_addr, p->ai_addrlen < SYS_SOCKET_ADDR_SLOT ? p->ai_addrlen : SYS_SOCKET_ADDR_SLOT);
        ++copied;
    }
    freeaddrinfo(result);
    *pCount = copied;
    return SYS_RET_OK;
}


// Accepts numeric addresses only, so it does no name lookup.
SysRet SysSocket_Inet_Pton(const char *text, uint8_t *bytesOut, int *pFamily)
{
    return pton(text, bytesOut, pFamily, AI_NUMERICHOST, AF_UNSPEC);
}

// Also accepts host names, so it can block on a lookup. *pFamily is read first as the wanted
// family and must be set; on success it holds the one found.
SysRet SysSocket_Inet_Pton2(const char *text, uint8_t *bytesOut, int *pFamily)
{
    return pton(text, bytesOut, pFamily, 0, pFamily ? *pFamily : AF_UNSPEC);
}

SysRet SysSocket_GetNameInfo(const void *address, uint32_t length, char *host, uint32_t hostSize, char *service,
                             uint32_t serviceSize, int flags)
{
    // A length of a full slot says nothing about the address inside, and getnameinfo expects the
    // size that goes with the family. An IPv4 address is therefore passed on as
    // sizeof(sockaddr_in).
    if (length == SYS_SOCKET_ADDR_SLOT) {
        int family = static_cast<const sockaddr *>(address)->sa_family;
        length = family == AF_INET ? sizeof(sockaddr_in) : family == AF_INET6 ? sizeof(sockaddr_in6) : length;
    }
    int rc = getnameinfo(static_cast<const sockaddr *>(address), length, host, hostSize, service, serviceSize, flags);
    if (rc != 0) {
        SysRet ret = rc == EAI_SYSTEM ? SysUtil_MapErrCode(errno) : SYS_EFAIL;
        SysDebug_Print(5, "%sGetNameInfo-1 failed %d %d", kPrefix, ret, rc);
        return ret;
    }
    return SYS_RET_OK;
}

SysRet SysSocket_Inet_Ntop(int family, const uint8_t *bytes, char *text, uint32_t size)
{
    sockaddr_storage address{};
    SysRet ret = SysSocket_SetInetAddress(&address, family, bytes, 0);
    if (ret != SYS_RET_OK)
        return ret;
    // The slot length makes the call above work out the size from the family; the flag asks for
    // digits instead of a lookup.
    ret = SysSocket_GetNameInfo(&address, SYS_SOCKET_ADDR_SLOT, text, size, nullptr, 0, NI_NUMERICHOST);
    if (ret != SYS_RET_OK)
        return ret;
    // Cuts the text at the percent sign, which would introduce an interface scope.
    if (char *scope = strchr(text, '%'))
        *scope = '\0';
    return SYS_RET_OK;
}

/* ---- interface enumeration ---- */

SysRet SysSocket_StartGetInterfaceInfo(SysSocketIfIterator *iterator)
{
    // Prepares a walk: this call collects the entries, and SysSocket_GetNextInterfaceInfo then
    // returns them one by one. The socket is needed just to issue the interface ioctls.
    memset(iterator, 0, sizeof *iterator);
    iterator->Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (iterator->Fd < 0) {
        int err = errno;
        SysRet ret = SysUtil_MapErrCode(err);
        SysDebug_Print(5, "%sGet Interface fail %d %d", kPrefix, ret, err);
        return ret;
    }
    // SIOCGIFCONF does not say when entries were left out, so a completely filled block is taken
    // as possibly cut short. With 40-byte entries, four interfaces fill 160 bytes; the second
    // round with 320 returns 160 again, which is less than offered, and Count becomes 4.
    for (int size = 160;; size += 160) {
        // Kept in a local, because a failed realloc leaves the old block allocated and the cleanup
        // still has to free it.
        void *block = realloc(iterator->pBlock, static_cast<size_t>(size));
        if (!block) {
            SysSocket_CleanupGetInterfaceInfo(iterator);
            return SYS_ENOMEM;
        }
        iterator->pBlock = block;
        ifconf conf{};
        conf.ifc_len = size;
        conf.ifc_buf = static_cast<char *>(block);
        if (ioctl(iterator->Fd, SIOCGIFCONF, &conf) != 0) {
            int err = errno;
            SysRet ret = SysUtil_MapErrCode(err);
            SysDebug_Print(5, "%sGet Interface fail %d %d", kPrefix, ret, err);
            SysSocket_CleanupGetInterfaceInfo(iterator);
            return ret;
        }
        if (conf.ifc_len < size) {
            iterator->Count = conf.ifc_len / static_cast<int>(sizeof(ifreq));
            return SYS_RET_OK;
        }
    }
}

// Returns 1 for each IPv4 interface that is up and has a peer or broadcast address, skipping those
// whose queries fail. At the end it releases the iterator itself and returns 0, as do later calls.
// A caller that stops early must call the cleanup function.
int SysSocket_GetNextInterfaceInfo(SysSocketIfIterator *iterator, SysSocketIfInfo *info)
{
    auto *entries = static_cast<ifreq *>(iterator->pBlock);
    while (entries && iterator->Current < iterator->Count) {
        // Moves on before any check, so a skipped entry cannot be visited again.
        ifreq req = entries[iterator->Current++];
        if (req.ifr_addr.sa_family != AF_INET)
            continue;
        memset(info, 0, sizeof *info);
        info->Family = AF_INET;
        auto addrOf = [](const sockaddr &a) { return reinterpret_cast<const sockaddr_in &>(a).sin_addr; };
        in_addr address = addrOf(req.ifr_addr);
        memcpy(info->Address, &address, 4);
        // The ioctls find the interface by name and write their answers into one shared union, so
        // each query starts from a fresh copy of the entry.
        ifreq q = req;
        if (ioctl(iterator->Fd, SIOCGIFNETMASK, &q) != 0)
            continue;
        in_addr mask = addrOf(q.ifr_netmask);
        memcpy(info->Netmask, &mask, 4);
        q = req;
        if (ioctl(iterator->Fd, SIOCGIFFLAGS, &q) != 0 || !(q.ifr_flags & IFF_UP))
            continue;
        short flags = q.ifr_flags;
        in_addr other{};
        if (flags & IFF_POINTOPOINT) {
            q = req;
            if (ioctl(iterator->Fd, SIOCGIFDSTADDR, &q) != 0)
                continue;
            other = addrOf(q.ifr_dstaddr);
        } else if (flags & IFF_LOOPBACK) {
            // Loopback has no broadcast address to ask for, so one is computed: a mask byte of 255
            // keeps the address byte, and a mask byte of 0 gives 255.
            other.s_addr = ~mask.s_addr | address.s_addr;
        } else if (flags & IFF_BROADCAST) {
            q = req;
            if (ioctl(iterator->Fd, SIOCGIFBRDADDR, &q) != 0)
                continue;
            other = addrOf(q.ifr_broadaddr);
        } else {
            continue;
        }
        memcpy(info->BroadcastOrPeer, &other, 4);
        return 1;
    }
    SysSocket_CleanupGetInterfaceInfo(iterator);
    return 0;
}

// Needs an iterator that was started. The block came from realloc and so goes to free, not to
// Sys_Free.
void SysSocket_CleanupGetInterfaceInfo(SysSocketIfIterator *iterator)
{
    free(iterator->pBlock);
    if (iterator->Fd >= 0)
        close(iterator->Fd);
    memset(iterator, 0, sizeof *iterator);
    // Zero is a valid descriptor number, so after the wipe -1 must mark it as closed; a repeated
    // cleanup would otherwise close descriptor 0.
    iterator->Fd = -1;
}

}  // extern "C"

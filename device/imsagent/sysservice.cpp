/*
 * Sends numbered requests over a byte stream and blocks the caller until the answer, a time-out or
 * a connection failure; frames that answer no request are passed on as notifications. Each
 * connection is a module of its own with a receive buffer, a timer and a list of requests in
 * flight, and its handler matches answers to that list oldest first. The default requestor sits on
 * top and opens one Unix-domain socket per connected handle. Callers enter through the public
 * functions at the end, which go through the requestor's transport table. Connected handles and
 * requests in flight are both kept in the circular list implemented here.
 */
#include "device/imsagent/sysservice.h"

#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "device/platform/devroot.h"

namespace {

const char kPrefix[] = "ServiceReq: ";

// Overlay for whatever is put in a SysList: the link must be the first member of the real
// structure, as pNext is in Pending, because the list casts the node pointer straight to this
// type.
struct Node {
    Node *pNext;
};

// Each byte is widened to 32 bits before the shift, since a first byte of 0x80 or more shifted by
// 24 as a plain int would run into the sign bit. The bytes 00 00 00 0D give 13.
uint32_t be32(const uint8_t *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void putBe32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Rounds up to a multiple of four: 13 becomes 16, and 16 stays 16.
uint32_t align4(uint32_t v)
{
    return (v + 3u) & ~3u;
}

/* ---- I/O-interface requestor ---- */

/* One request in flight: the frame it sends and where its answer goes. */
struct Pending {
    Pending *pNext;
    int32_t MsgNum;
    void *Response;
    uint32_t *pResponseLength;
    // The caller's *pResponseLength at the time of sending. Zero with a length pointer present
    // means that Response is a void ** which receives a newly allocated block.
    uint32_t ResponseLimit;
    int32_t Done;
    // Meaningful only once Done is set.
    int32_t Status;
    bool Abandoned;  // its waiter left (time-out): a late answer is dropped
    bool Listed;
    // Set when the transport no longer holds SendBuf. The send buffer, its header and its data all
    // live in or hang from this record, so it must outlast the send even if the answer comes
    // first.
    bool SendDone;
    bool Waiting;
    uint8_t Header[12];
    // Own copy of the request data, as a caller that timed out may be gone while the send is still
    // under way.
    uint8_t *Data;
    uint32_t Length;
    SysVector2Buffer SendBuf;
};

// Carries one call to the connection's handler. The pointers remain the caller's and are good only
// while that call blocks, which is why a request whose waiter has left must not be delivered.
struct SendArgs {
    int32_t MsgNum;
    const void *Data;
    uint32_t Length;
    void *Response;
    uint32_t *pResponseLength;
};

// Three parties can hold a request: the pending list, the waiting caller and the transport's send.
// Each clears its own flag and then calls this, so the last one to let go frees the record, in
// whatever order they finish. After the call the pointer must be taken as gone.
void maybeFree(Pending *p)
{
    if (p->Listed || p->Waiting || !p->SendDone)
        return;
    if (p->Data)
        Sys_Free(p->Data);
    Sys_Free(p);
}

void finish(Pending *p, int32_t status)
{
    p->Status = status;
    p->Done = 1;
}

/* The connection failed: every request still waiting ends with a reset
 * and the owner hears of it once. */
void failConnection(SysIoIntfRequestor *r, int32_t status)
{
    // A repeated failure still empties the list, but the owner is told only by the call that finds
    // the connection open.
    bool first = !r->bClosed;
    r->bClosed = 1;
    while (auto *p = static_cast<Pending *>(r->Pending.pFirst)) {
        SysList_Delete(&r->Pending, p, nullptr);
        p->Listed = false;
        // An abandoned request already has its final status, or nobody left to read one.
        if (!p->Abandoned)
            finish(p, SYS_ECONNRESET);
        maybeFree(p);
    }
    if (first && r->pOwner) {
        SysPostOptions options = {};
        options.Flags = SYS_POST_TAG;
        options.Tag = reinterpret_cast<uintptr_t>(r);
        SysModule_PostMessage(r->pOwner, SYS_MSG_IO_ERROR, r, 0, &options);
        (void)status;
    }
}

// Asks for the length word and the message number only. The shortest valid frame is 12 bytes, so
// reading 8 can never take bytes from the frame that follows.
SysRet queueHeaderReceive(SysIoIntfRequestor *r)
{
    SysByteBuffer_Init(&r->RecvBuf, r->RecvData, 8, 0);
    return r->pIoIntf->Recv(r->pObject, &r->RecvBuf.SysBuf);
}

// Places an answer by what the caller asked for. Without a length pointer the payload is ignored
// and only the status counts. With a limit the payload is cut to fit: 10 bytes against a limit of
// 4 copy 4 and report 4, still with success. With limit zero the caller receives a block that it
// must free.
void deliver(Pending *p, const uint8_t *payload, uint32_t length)
{
    if (p->pResponseLength) {
        if (p->ResponseLimit != 0) {
            uint32_t n = length < p->ResponseLimit ? length : p->ResponseLimit;
            memcpy(p->Response, payload, n);
            *p->pResponseLength = n;
        } else {
            // An empty answer still allocates one byte, so a null result can only mean that memory
            // ran out.
            void *copy = Sys_Malloc(length ? length : 1);
            if (!copy) {
                finish(p, SYS_ENOMEM);
                return;
            }
            memcpy(copy, payload, length);
            *static_cast<void **>(p->Response) = copy;
            *p->pResponseLength = length;
        }
    }
    finish(p, SYS_RET_OK);
}

// Takes one complete frame from RecvData; frameLength is the value of the length word, which
// leaves out its own 4 bytes. Taking off 8 for the number and the kind leaves the payload, so 13
// means 5 payload bytes starting at offset 12.
void handleFrame(SysIoIntfRequestor *r, uint32_t frameLength)
{
    const uint8_t *data = r->RecvData;
    int32_t number = static_cast<int32_t>(be32(data + 4));
    uint32_t kind = be32(data + 8);
    const uint8_t *payload = data + 12;
    uint32_t length = frameLength - 8;
    if (kind == 0) {
        // The payload lies in the receive buffer and is overwritten by later frames, so a
        // notification handler must copy what it wants to keep.
        SysService_OnTransportAppNotify(r->pHandle, number, const_cast<uint8_t *>(payload), length);
        return;
    }
    // Answers are expected in the order of the requests. If request 7 timed out and 8 is now
    // waiting, 7 is still first in the list: its late answer is taken off here and dropped, and
    // the next frame then meets 8.
    auto *p = static_cast<Pending *>(r->Pending.pFirst);
    if (p) {
        SysList_Delete(&r->Pending, p, nullptr);
        p->Listed = false;
    }
    if (!p || p->MsgNum != number) {
        SysDebug_Print(5, "%sProtocol mismatch: Recv/Exp Message=%d/%p:%d", kPrefix, number,
                       static_cast<void *>(p), p ? p->MsgNum : 0);
        if (p) {
            // Taken off the list: it ends with the connection.
            if (!p->Abandoned)
                finish(p, SYS_ECONNRESET);
            maybeFree(p);
        }
        // A wrong number means that the two sides no longer agree on the order, so no later answer
        // could be assigned either and the whole connection is given up.
        failConnection(r, SYS_EFAIL);
        return;
    }
    if (!p->Abandoned)
        deliver(p, payload, length);
    maybeFree(p);
}

// Runs at least twice for each good frame. With 5 payload bytes the length word is 13 and need is
// 17: the first completion brings 8 bytes, so the buffer is set to 17 and received into again, and
// only when 17 are present does the frame go to handleFrame. Exactly one receive is outstanding at
// a time, as RecvBuf and RecvData are shared by all of them.
void onReceive(SysIoIntfRequestor *r, SysBuf *buf)
{
    if (buf->IoResult != SYS_RET_OK) {
        failConnection(r, buf->IoResult);
        return;
    }
    if (r->bClosed)
        return;
    uint32_t have = buf->CurrPosition;
    if (have < 8) {
        failConnection(r, SYS_ECONNRESET);
        return;
    }
    uint32_t need = 0;
    // The length comes from the peer and is checked before it decides how far the buffer grows.
    if (SysService_CheckFrameHeader(r->RecvData, &need) != SYS_RET_OK) {
        SysDebug_Print(5, "%sBad frame length %u", kPrefix, be32(r->RecvData));
        failConnection(r, SYS_EMSGSIZE);
        return;
    }
    uint32_t wordLength = need - 4;
    if (have < need) {
        void *grown = r->RecvData;
        if (!SysUtil_ReallocIfNeeded(&grown, &r->RecvSize, need)) {
            failConnection(r, SYS_ENOMEM);
            return;
        }
        // Growing may move the block, so RecvData has to be updated before the receive buffer is
        // pointed at it again.
        r->RecvData = static_cast<uint8_t *>(grown);
        SysByteBuffer_Set(&r->RecvBuf, r->RecvData, need, 0);
        SysRet ret = r->pIoIntf->Recv(r->pObject, &r->RecvBuf.SysBuf);
        if (ret != SYS_EPENDING && ret != SYS_RET_OK)
            failConnection(r, ret);
        return;
    }
    handleFrame(r, wordLength);
    // handleFrame closes the connection on a mismatch; no further receive may be queued then.
    if (r->bClosed)
        return;
    SysRet ret = queueHeaderReceive(r);
    if (ret != SYS_EPENDING && ret != SYS_RET_OK)
        failConnection(r, ret);
}

// Lets the nested wait take only what can move a request forward: completions, errors and the
// timer. A new send request (message 1) does not match, which suits pWaiting having room for a
// single waiter.
int waitPredicate(SysMessage *view, void *)
{
    int32_t id = view->MsgId;
    return id == SYS_MSG_IO_RECV_DONE || id == SYS_MSG_IO_SEND_DONE || id == SYS_MSG_IO_ERROR ||
           id == SYS_MSG_TIMER_EXPIRED;
}

// Runs in the connection's handler and does not return until the request has ended. It copies the
// data, builds the frame, arms the timer, sends, and then handles messages in a nested wait until
// finish has been called or the connection is closed. The result is the request's status, or a
// reset if it was closed without one.
intptr_t sendRequestHere(SysIoIntfRequestor *r, const SendArgs *a)
{
    if (r->bClosed)
        return SYS_ECONNRESET;
    auto *p = static_cast<Pending *>(Sys_Calloc(sizeof(Pending)));
    if (!p)
        return SYS_ENOMEM;
    if (a->Length) {
        p->Data = static_cast<uint8_t *>(Sys_Malloc(a->Length));
        if (!p->Data) {
            Sys_Free(p);
            return SYS_ENOMEM;
        }
        memcpy(p->Data, a->Data, a->Length);
    }
    p->Length = a->Length;
    p->MsgNum = a->MsgNum;
    p->Response = a->Response;
    p->pResponseLength = a->pResponseLength;
    p->ResponseLimit = a->pResponseLength ? *a->pResponseLength : 0;
    // The length word counts the number and the limit (8 bytes) plus the data, but not itself: 5
    // data bytes give 13 in a frame of 17.
    putBe32(p->Header, a->Length + 8);
    putBe32(p->Header + 4, static_cast<uint32_t>(a->MsgNum));
    putBe32(p->Header + 8, p->ResponseLimit);
    SysVector2Buffer_Init(&p->SendBuf, 0);
    p->SendBuf.Chunks[0] = {p->Header, sizeof p->Header};
    p->SendBuf.Chunks[1] = {p->Data, p->Length};
    SysVector2Buffer_Set(&p->SendBuf, 0);
    SysBuffer_SetUserData(&p->SendBuf.Vector.SysBuf, p);
    // The time-out runs from before the frame leaves, so an answer (or a
    // test's clock) can never come before it is armed.
    SysTimer_Set(&r->Timer, SYS_SERVICE_REQUEST_TIMEOUT_MS);
    SysTimer_Start(&r->Timer);
    SysRet sent = r->pIoIntf->Send(r->pObject, &p->SendBuf.Vector.SysBuf);
    // Only a pending send counts as accepted; even immediate success is turned into SYS_EFAIL. No
    // completion is expected for this buffer, and the record is neither listed nor waited for yet,
    // so maybeFree releases it at once.
    if (sent != SYS_EPENDING) {
        SysTimer_Stop(&r->Timer);
        p->SendDone = true;
        maybeFree(p);
        failConnection(r, SYS_RET_OK);
        return sent == SYS_RET_OK ? SYS_EFAIL : sent;
    }
    // Appended at the end, which keeps the list in sending order as handleFrame needs it.
    SysList_Insert(&r->Pending, nullptr, p, 1);
    p->Listed = true;
    p->Waiting = true;
    r->pWaiting = p;
    while (!p->Done && !r->bClosed)
        SysModule_WaitMessage(SYS_WAIT_PREDICATE, reinterpret_cast<intptr_t>(&waitPredicate), nullptr);
    SysTimer_Stop(&r->Timer);
    r->pWaiting = nullptr;
    p->Waiting = false;
    intptr_t status = p->Done ? p->Status : SYS_ECONNRESET;
    // Once this returns, the caller's response pointers may no longer exist, so an unfinished
    // request is marked to keep a later answer from being written through them.
    if (!p->Done)
        p->Abandoned = true;
    maybeFree(p);
    return status;
}

intptr_t ioIntfHandler(SysMessage *m, void *userData)
{
    auto *r = static_cast<SysIoIntfRequestor *>(userData);
    switch (m->MsgId) {
    case SYS_MSG_CREATE: {
        // 64 bytes hold a whole frame with up to 52 bytes of payload after the 12 header bytes;
        // onReceive grows the buffer for longer ones.
        r->RecvSize = 64;
        r->RecvData = static_cast<uint8_t *>(Sys_Malloc(r->RecvSize));
        if (!r->RecvData)
            return SYS_ENOMEM;
        r->Pending = {nullptr, nullptr};
        SysRet ret = SysTimer_Create(SYS_SERVICE_REQUEST_TIMEOUT_MS, 0, &r->Module, r, &r->Timer);
        if (ret == SYS_RET_OK)
            ret = r->pIoIntf->Register(r->pObject, &r->Module);
        if (ret == SYS_RET_OK) {
            ret = queueHeaderReceive(r);
            if (ret == SYS_EPENDING)
                return SYS_RET_OK;
            r->pIoIntf->Register(r->pObject, nullptr);
        }
        SysTimer_Delete(&r->Timer);
        Sys_Free(r->RecvData);
        r->RecvData = nullptr;
        return ret;
    }
    case SYS_MSG_DESTROY: {
        SysModule_RemovePostedMsgs(&r->Module, 0);
        r->pIoIntf->Cancel(r->pObject, SYS_IO_DIR_RECV | SYS_IO_DIR_SEND);
        r->pIoIntf->Register(r->pObject, nullptr);
        SysTimer_Delete(&r->Timer);
        r->bClosed = 1;
        // Requests still listed are released by force. The transport has been cancelled and
        // unregistered above, so no send completion will come to set SendDone.
        while (auto *p = static_cast<Pending *>(r->Pending.pFirst)) {
            SysList_Delete(&r->Pending, p, nullptr);
            p->Listed = false;
            p->SendDone = true;
            p->Waiting = false;
            maybeFree(p);
        }
        Sys_Free(r->RecvData);
        r->RecvData = nullptr;
        return SYS_RET_OK;
    }
    case 1:
        return sendRequestHere(r, static_cast<const SendArgs *>(m->Param));
    case SYS_MSG_IO_RECV_DONE:
        onReceive(r, static_cast<SysBuf *>(m->Param));
        return SYS_RET_OK;
    case SYS_MSG_IO_SEND_DONE: {
        auto *buf = static_cast<SysBuf *>(m->Param);
        auto *p = static_cast<Pending *>(buf->UserData);
        // Read before maybeFree, because the buffer is part of the record that may be freed there.
        int32_t result = buf->IoResult;
        p->SendDone = true;
        maybeFree(p);
        if (result != SYS_RET_OK)
            failConnection(r, result);
        return SYS_RET_OK;
    }
    case SYS_MSG_IO_ERROR:
        failConnection(r, static_cast<int32_t>(reinterpret_cast<intptr_t>(m->Param)));
        return SYS_RET_OK;
    case SYS_MSG_TIMER_EXPIRED:
        // pWaiting is null when the request ended while the expiry was already on its way; there
        // is nothing to time out then.
        if (auto *p = static_cast<Pending *>(r->pWaiting)) {
            SysDebug_Print(5, "%sRequest %d timed out", kPrefix, p->MsgNum);
            // It stays listed, so its late answer is matched and dropped.
            p->Abandoned = true;
            finish(p, SYS_ETIMEOUT);
        }
        return SYS_RET_OK;
    default:
        return SYS_RET_OK;
    }
}

// Ties one handle to the record: pTransport lets requests find the connection, pHandle lets
// notifications find the handle. The cast holds only while Requestor is at the very start of
// SysIoIntfRequestor.
SysRet ioIntfConnect(SysServiceRequestor *requestor, SysServiceHandle *handle)
{
    auto *r = reinterpret_cast<SysIoIntfRequestor *>(requestor);
    handle->pTransport = r;
    r->pHandle = handle;
    return static_cast<SysRet>(SysModule_SendMessageImpl(&r->Module, 0, nullptr, 0, nullptr, 0));
}

SysRet ioIntfSendRequest(SysServiceHandle *handle, int32_t message, const void *data, uint32_t length,
                         void *response, uint32_t *pResponseLength)
{
    return SysService_IoIntfRequestor_SendRequest(static_cast<SysIoIntfRequestor *>(handle->pTransport), message,
                                                  data, length, response, pResponseLength);
}

SysRet ioIntfDisconnect(SysServiceHandle *handle)
{
    auto *r = static_cast<SysIoIntfRequestor *>(handle->pTransport);
    return static_cast<SysRet>(SysModule_SendMessageImpl(&r->Module, 2, nullptr, 0, nullptr, 0));
}

const SysServiceTransportOps kIoIntfTransport = {ioIntfConnect, ioIntfSendRequest, nullptr, ioIntfDisconnect};

/* ---- default requestor ---- */

struct DefaultConnection {
    SysSocket Socket;
    // Handles point at this member rather than at the block, so that ioIntfSendRequest works for
    // them unchanged; disconnecting subtracts the member's offset to get the block back.
    SysIoIntfRequestor IoReq;
};

struct CreateArgs {
    const SysServiceOwnerOps *Owner;
    const char *Name;
};

// Opens the socket named after the service below /dev, mapped through devroot_path, and starts a
// connection module on it with the requestor's module as owner, so a lost connection is reported
// to defaultHandler. The handle gets its transport only when everything has succeeded; otherwise
// the socket is closed and the block freed.
intptr_t defaultConnect(SysDefaultRequestor *d, SysServiceHandle *handle)
{
    auto *c = static_cast<DefaultConnection *>(Sys_Calloc(sizeof(DefaultConnection)));
    if (!c)
        return SYS_ENOMEM;
    SysRet ret = SysSocket_Create(AF_UNIX, SOCK_STREAM, 0, nullptr, nullptr, &c->Socket);
    if (ret != SYS_RET_OK) {
        Sys_Free(c);
        return ret;
    }
    char devicePath[SYS_SERVICE_NAME_MAX + 8];
    snprintf(devicePath, sizeof devicePath, "/dev/%s", d->Requestor.Name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = devroot_path(devicePath);
    // One byte must remain for the terminating zero: where sun_path has 108 bytes, as on Linux,
    // the longest path accepted is 107.
    if (path.size() >= sizeof address.sun_path) {
        SysDebug_Print(5, "%sService path too long %s", kPrefix, path.c_str());
        ret = SYS_EINVAL;
    } else {
        memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ret = SysSocket_Connect(&c->Socket, &address, sizeof address);
    }
    if (ret == SYS_RET_OK) {
        // Set before registering, which clears the record but carries this pointer over.
        c->IoReq.pHandle = handle;
        ret = SysService_RegisterIoIntfRequestor(0, SysSocket_GetIoInterface(), &c->Socket, &d->Module, &c->IoReq);
    }
    if (ret != SYS_RET_OK) {
        SysSocket_Close(&c->Socket);
        Sys_Free(c);
        return ret;
    }
    handle->pTransport = &c->IoReq;
    return SYS_RET_OK;
}

intptr_t defaultDisconnect(SysServiceHandle *handle)
{
    auto *r = static_cast<SysIoIntfRequestor *>(handle->pTransport);
    auto *c = reinterpret_cast<DefaultConnection *>(reinterpret_cast<uint8_t *>(r) -
                                                    offsetof(DefaultConnection, IoReq));
    // The order matters: unregistering cancels the I/O and detaches the module from the socket, so
    // the socket must still be open, and the block holding both can only go last.
    SysService_UnregisterIoIntfRequestor(r);
    SysSocket_Close(&c->Socket);
    Sys_Free(c);
    handle->pTransport = nullptr;
    return SYS_RET_OK;
}

// Connecting and disconnecting are sent as messages 0 and 1 to the requestor's module, so the work
// is done in defaultHandler. Requests skip that module and go directly to the module of the
// connection.
SysRet defaultTransportConnect(SysServiceRequestor *requestor, SysServiceHandle *handle)
{
    auto *d = reinterpret_cast<SysDefaultRequestor *>(requestor);
    return static_cast<SysRet>(SysModule_SendMessageImpl(&d->Module, 0, handle, 0, nullptr, 0));
}

SysRet defaultTransportDisconnect(SysServiceHandle *handle)
{
    auto *d = reinterpret_cast<SysDefaultRequestor *>(handle->pRequestor);
    return static_cast<SysRet>(SysModule_SendMessageImpl(&d->Module, 1, handle, 0, nullptr, 0));
}

const SysServiceTransportOps kDefaultTransport = {defaultTransportConnect, ioIntfSendRequest, nullptr,
                                                  defaultTransportDisconnect};

intptr_t defaultHandler(SysMessage *m, void *userData)
{
    auto *d = static_cast<SysDefaultRequestor *>(userData);
    switch (m->MsgId) {
    case SYS_MSG_CREATE: {
        auto *args = static_cast<const CreateArgs *>(m->Param);
        SysService_RegisterRequestor(&d->Requestor, &kDefaultTransport, args->Owner);
        // The name is copied because defaultConnect needs it for each later connection, while args
        // lies on the stack of the registering call.
        Sys_StringnCpy(d->Requestor.Name, args->Name, SYS_SERVICE_NAME_MAX - 1, SYS_SERVICE_NAME_MAX);
        return SYS_RET_OK;
    }
    case SYS_MSG_DESTROY:
        return SysService_UnregisterRequestor(&d->Requestor);
    case 0:
        return defaultConnect(d, static_cast<SysServiceHandle *>(m->Param));
    case 1:
        return defaultDisconnect(static_cast<SysServiceHandle *>(m->Param));
    case SYS_MSG_IO_ERROR: {
        // Param is the connection record that failConnection posted, so only the handle of that
        // connection is told, not every app of the requestor.
        auto *r = static_cast<SysIoIntfRequestor *>(m->Param);
        int32_t value = 1;
        if (r && r->pHandle)
            SysService_OnTransportAppNotify(r->pHandle, SYS_SERVICE_EVENT_STATE, &value, sizeof value);
        return SYS_RET_OK;
    }
    default:
        return SYS_RET_OK;
    }
}

// Each handle gets a fresh copy of the status, as the callback receives a writable pointer. A
// handle has to stay in the list during its own callback, because its link is read afterwards to
// find the next one.
void notifyAll(SysServiceRequestor *requestor, int32_t status)
{
    for (void *n = SysList_GetNext(&requestor->Apps, nullptr); n; n = SysList_GetNext(&requestor->Apps, n)) {
        int32_t value = status;
        SysService_OnTransportAppNotify(static_cast<SysServiceHandle *>(n), SYS_SERVICE_EVENT_STATE, &value,
                                        sizeof value);
    }
}

}  // namespace

extern "C" {

/* ---- SysList ---- */

void SysList_Insert(SysList *list, void *reference, void *node, int flag)
{
    // The list is a ring: pLast always links back to pFirst. Without a reference, flag 1 appends
    // and any other value prepends. With one, flag 1 inserts before it and any other value after
    // it: in A, B with reference B, X goes to A, X, B or to A, B, X.
    auto *n = static_cast<Node *>(node);
    auto *first = static_cast<Node *>(list->pFirst);
    auto *last = static_cast<Node *>(list->pLast);
    if (!first) {
        n->pNext = n;
        list->pFirst = list->pLast = n;
        return;
    }
    if (!reference) {
        n->pNext = first;
        last->pNext = n;
        if (flag == 1)
            list->pLast = n;
        else
            list->pFirst = n;
        return;
    }
    auto *ref = static_cast<Node *>(reference);
    if (flag == 1) {
        // Starting from the last node finds the predecessor of the first one at once. The
        // reference must be in the list, or this search never ends.
        Node *pred = last;
        while (pred->pNext != ref)
            pred = pred->pNext;
        pred->pNext = n;
        n->pNext = ref;
        if (ref == first)
            list->pFirst = n;
    } else {
        n->pNext = ref->pNext;
        ref->pNext = n;
        if (ref == last)
            list->pLast = n;
    }
}

// Unlinks a node without freeing it and returns it, or null if the list is empty or the node is
// not found. A predecessor saves the search but is not checked, so it must really be the node
// before.
void *SysList_Delete(SysList *list, void *node, void *predecessor)
{
    auto *first = static_cast<Node *>(list->pFirst);
    if (!first || !node)
        return nullptr;
    auto *n = static_cast<Node *>(node);
    auto *pred = static_cast<Node *>(predecessor);
    if (!pred) {
        Node *p = static_cast<Node *>(list->pLast);
        do {
            if (p->pNext == n) {
                pred = p;
                break;
            }
            p = p->pNext;
        } while (p != list->pLast);
        if (!pred)
            return nullptr;
    }
    // A node linked to itself is the only one in the ring.
    if (n->pNext == n) {
        list->pFirst = list->pLast = nullptr;
    } else {
        pred->pNext = n->pNext;
        if (list->pFirst == n)
            list->pFirst = n->pNext;
        if (list->pLast == n)
            list->pLast = pred;
    }
    n->pNext = nullptr;
    return n;
}

// Null starts the walk. The end is recognised by comparing with pLast, since the links themselves
// go round without end.
void *SysList_GetNext(SysList *list, void *node)
{
    if (!node)
        return list->pFirst;
    if (node == list->pLast)
        return nullptr;
    return static_cast<Node *>(node)->pNext;
}

// Moves the first node to the end by shifting both ends one step along the ring, with no link
// changed: A, B, C becomes B, C, A.
void *SysList_Cycle(SysList *list)
{
    if (!list->pFirst)
        return nullptr;
    list->pLast = list->pFirst;
    list->pFirst = static_cast<Node *>(list->pFirst)->pNext;
    return list->pFirst;
}

void *SysList_Find(SysList *list, void *value, int (*match)(void *node, void *value))
{
    for (void *n = SysList_GetNext(list, nullptr); n; n = SysList_GetNext(list, n))
        if (match(n, value))
            return n;
    return nullptr;
}

/* ---- requestor objects ---- */

SysRet SysService_RegisterRequestor(SysServiceRequestor *requestor, const SysServiceTransportOps *transport,
                                    const SysServiceOwnerOps *owner)
{
    SysDebug_Print(6, "%sRequestor Registration %p", kPrefix, static_cast<void *>(requestor));
    requestor->pTransport = transport;
    requestor->pOwner = owner;
    requestor->Apps = {nullptr, nullptr};
    return SYS_RET_OK;
}

SysRet SysService_UnregisterRequestor(SysServiceRequestor *requestor)
{
    SysDebug_Print(6, "%sRequestor Unregistration %p", kPrefix, static_cast<void *>(requestor));
    notifyAll(requestor, 1);
    return SYS_RET_OK;
}

// The handle's storage is the caller's and must last until it is disconnected, as it becomes a
// list node itself. It is filled in before the transport connects, so a notification can already
// reach the app, but it joins the list only on success.
SysRet SysService_Connect(SysServiceRequestor *requestor, void *app, SysServiceHandle *handle)
{
    SysDebug_Print(6, "%sApp connect %p", kPrefix, app);
    handle->pRequestor = requestor;
    handle->pApp = app;
    handle->pNext = nullptr;
    SysRet ret = requestor->pTransport->Connect(requestor, handle);
    if (ret != SYS_RET_OK)
        return ret;
    SysDebug_Print(6, "%sConnected app %p", kPrefix, app);
    SysList_Insert(&requestor->Apps, nullptr, handle, 1);
    return SYS_RET_OK;
}

SysRet SysService_Disconnect(SysServiceHandle *handle)
{
    SysDebug_Print(6, "%sApp disconnect %p %p", kPrefix, static_cast<void *>(handle), handle->pApp);
    SysServiceRequestor *requestor = handle->pRequestor;
    // Taken off first, so that a status sent to all apps no longer reaches a handle whose
    // connection is being torn down.
    SysList_Delete(&requestor->Apps, handle, nullptr);
    return requestor->pTransport->Disconnect(handle);
}

SysRet SysService_SendRequest(SysServiceHandle *handle, int32_t message, const void *data, uint32_t length,
                              void *response, uint32_t *pResponseLength)
{
    SysDebug_DumpBytes_Print(0xC0002, data, static_cast<int>(length), "%sSend Request %p:%p:%d:%d", kPrefix,
                             static_cast<void *>(handle), data, message, static_cast<int>(length));
    SysRet ret = handle->pRequestor->pTransport->SendRequest(handle, message, data, length, response,
                                                            pResponseLength);
    if (ret == SYS_RET_OK && pResponseLength)
        SysDebug_DumpBytes_Print(0xC0002, nullptr, 0, "%sResponse %p:%p:%d", kPrefix, static_cast<void *>(handle),
                                 response, static_cast<int>(*pResponseLength));
    return ret;
}

// The word counts what follows it, so 8 is the least (number and kind), and adding 4 gives the
// size of the whole frame. *pNeed is written only on success.
SysRet SysService_CheckFrameHeader(const uint8_t *header, uint32_t *pNeed)
{
    uint32_t wordLength = be32(header);
    if (wordLength < 8 || wordLength > SYS_SERVICE_FRAME_MAX)
        return SYS_EMSGSIZE;
    *pNeed = wordLength + 4;
    return SYS_RET_OK;
}

// Finds each output chunk in the answer without copying. A chunk is a 4-byte length, padding up to
// a multiple of four, then the data. If the first has 5 bytes, its data is at 4 to 8, the next
// length at 9 and its data at 16. An expected length of zero takes any size; any other must match
// exactly.
SysRet SysService_PlaceResponseChunks(const uint8_t *payload, uint32_t length, const SysChunk *out,
                                      uint32_t outCount, uint32_t *offsets, uint32_t *lengths)
{
    // 64 bits wide, so a length near the 32-bit limit cannot wrap round and pass the range check.
    uint64_t at = 0;
    for (uint32_t i = 0; i < outCount; ++i) {
        uint32_t chunk = 0;
        if (at + 4 > length)
            return SYS_EMSGSIZE;
        memcpy(&chunk, payload + at, 4);
        uint64_t data = (at + 4 + 3) & ~uint64_t{3};
        if (data + chunk > length || (out[i].Length != 0 && out[i].Length != chunk))
            return SYS_EMSGSIZE;
        offsets[i] = static_cast<uint32_t>(data);
        lengths[i] = chunk;
        at = data + chunk;
    }
    return SYS_RET_OK;
}

// Must follow the same layout as the packing in SysService_SendVectorRequest. One input of 5 bytes
// and one output: 12 for the three leading words, 16 after the length, 21 after the data, 25 with
// the output's size word. A total too big for 32 bits is held at the maximum instead of wrapping
// to a small one.
uint32_t SysService_VectorPayloadSize(const SysChunk *in, uint32_t inCount, uint32_t outCount)
{
    uint64_t size = 12;
    for (uint32_t i = 0; i < inCount; ++i)
        size = ((size + 4 + 3) & ~uint64_t{3}) + in[i].Length;
    size += 4ull * outCount;
    return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

SysRet SysService_SendVectorRequest(SysServiceHandle *handle, int32_t request, const SysChunk *in, uint32_t inCount,
                                    SysChunk *out, uint32_t outCount)
{
    SysDebug_DumpVector_Print(0xC0002, in, static_cast<int>(inCount), "%sSend vector Request %p:%p:%d", kPrefix,
                              static_cast<void *>(handle), static_cast<const void *>(in), request);
    uint32_t size = SysService_VectorPayloadSize(in, inCount, outCount);
    if (size > SYS_SERVICE_FRAME_MAX)
        return SYS_EMSGSIZE;
    // Zeroed memory, as the padding between chunks is never written but is sent.
    auto *payload = static_cast<uint8_t *>(Sys_Calloc(size));
    if (!payload)
        return SYS_ENOMEM;
    uint32_t words[3] = {static_cast<uint32_t>(request), inCount, outCount};
    memcpy(payload, words, sizeof words);
    uint32_t pos = 12;
    for (uint32_t i = 0; i < inCount; ++i) {
        uint32_t length = static_cast<uint32_t>(in[i].Length);
        memcpy(payload + pos, &length, 4);
        pos = align4(pos + 4);
        // An empty chunk may have a null address, which memcpy must not be given.
        if (length)
            memcpy(payload + pos, in[i].pAddr, length);
        pos += length;
    }
    for (uint32_t i = 0; i < outCount; ++i) {
        uint32_t expected = static_cast<uint32_t>(out[i].Length);
        memcpy(payload + pos, &expected, 4);
        pos += 4;
    }
    void *response = nullptr;
    // Zero asks the transport to allocate the answer, whose size is not known beforehand; the
    // block is freed here once the chunks are copied out.
    uint32_t responseLength = 0;
    SysRet ret = SysService_SendRequest(handle, SYS_SERVICE_VECTOR_MSG, payload, size, &response, &responseLength);
    Sys_Free(payload);
    if (ret != SYS_RET_OK)
        return ret;
    // The answer is outside input: every chunk must lie in it and match a
    // fixed size before anything is written.
    auto *bytes = static_cast<const uint8_t *>(response);
    uint32_t offsets[64];
    uint32_t lengths[64];
    if (outCount > 64) {
        Sys_Free(response);
        return SYS_EINVAL;
    }
    ret = SysService_PlaceResponseChunks(bytes, responseLength, out, outCount, offsets, lengths);
    // Marks the outputs that were given a block here, so that cleanup frees those and leaves the
    // caller's own fixed-size buffers alone. Such a buffer may already be overwritten when a later
    // allocation fails.
    bool allocated[64] = {};
    for (uint32_t i = 0; ret == SYS_RET_OK && i < outCount; ++i) {
        if (out[i].Length == 0) {
            void *copy = Sys_Malloc(lengths[i] ? lengths[i] : 1);
            if (!copy) {
                ret = SYS_ENOMEM;
                break;
            }
            memcpy(copy, bytes + offsets[i], lengths[i]);
            out[i].pAddr = copy;
            out[i].Length = lengths[i];
            allocated[i] = true;
        } else {
            memcpy(out[i].pAddr, bytes + offsets[i], lengths[i]);
        }
    }
    if (ret != SYS_RET_OK) {
        // Blocks handed out so far go back: the request failed.
        for (uint32_t i = 0; i < outCount; ++i) {
            if (allocated[i]) {
                Sys_Free(out[i].pAddr);
                out[i].pAddr = nullptr;
                out[i].Length = 0;
            }
        }
    }
    Sys_Free(response);
    return ret;
}

void SysService_FreeOutBuf(SysServiceHandle *, void *buffer)
{
    if (buffer)
        Sys_Free(buffer);
}

// Hands an event straight to the owner's Notify in the calling thread. pApp is passed around as
// void *, but must point to a SysServiceApp when set, as its UserData is read here. Without an
// owner or a Notify the event is dropped.
void SysService_OnTransportAppNotify(SysServiceHandle *handle, int32_t event, void *data, uint32_t length)
{
    if (!handle)
        return;
    SysDebug_DumpBytes_Print(0xC0002, data, static_cast<int>(length), "%sNotify %p:%p:%d", kPrefix,
                             static_cast<void *>(handle), data, event);
    const SysServiceOwnerOps *owner = handle->pRequestor ? handle->pRequestor->pOwner : nullptr;
    if (owner && owner->Notify) {
        void *user = handle->pApp ? static_cast<SysServiceApp *>(handle->pApp)->UserData : nullptr;
        owner->Notify(handle, user, event, data, length);
    }
}

// The connected apps hear the status before the owner does, and the owner's answer becomes the
// result.
SysRet SysService_OnTransportServiceStatusNotify(SysServiceRequestor *requestor, int32_t status)
{
    notifyAll(requestor, status);
    if (requestor->pOwner && requestor->pOwner->ServiceState)
        return requestor->pOwner->ServiceState(requestor, status);
    return SYS_RET_OK;
}

SysRet SysService_RegisterDefaultRequestor(const SysServiceOwnerOps *owner, const char *serviceName,
                                           SysDefaultRequestor *storage)
{
    static const SysModuleDesc desc = {57075, "Default requestor", 0, 30};
    SysThreadSel sel = {};
    sel.ThreadId = SYS_THREAD_CURRENT;
    sel.ThreadName = "requestor";
    CreateArgs args = {owner, serviceName};
    return SysModule_Register(&desc, &sel, defaultHandler, storage, &storage->Module, &args, sizeof args);
}

SysRet SysService_UnregisterDefaultRequestor(SysDefaultRequestor *storage)
{
    return SysModule_Unregister(&storage->Module, nullptr, 0);
}

SysRet SysService_RegisterIoIntfRequestor(int32_t ownRequestor, const SysIoIntf *intf, void *object,
                                          SysModuleInfo *owner, SysIoIntfRequestor *record)
{
    static const SysModuleDesc desc = {992, "IoIntf requestor", 0, SYS_MODULE_PRIO_BELOW_CURRENT};
    // Saved across the memset, so the caller must have set pHandle beforehand, to null if there is
    // no handle yet.
    SysServiceHandle *handle = record->pHandle;
    memset(record, 0, sizeof *record);
    record->pHandle = handle;
    record->pIoIntf = intf;
    record->pObject = object;
    record->pOwner = owner;
    record->bOwnRequestor = ownRequestor;
    // With its own requestor the record can be passed to SysService_Connect through its Requestor
    // member. That requestor has no owner operations, so notifications for handles connected to it
    // are dropped.
    if (ownRequestor)
        SysService_RegisterRequestor(&record->Requestor, &kIoIntfTransport, nullptr);
    SysThreadSel sel = {};
    sel.ThreadId = SYS_THREAD_CURRENT;
    return SysModule_Register(&desc, &sel, ioIntfHandler, record, &record->Module, nullptr, 0);
}

SysRet SysService_UnregisterIoIntfRequestor(SysIoIntfRequestor *record)
{
    return SysModule_Unregister(&record->Module, nullptr, 0);
}

// Blocks until the request has ended. A null record, as a handle has after defaultDisconnect,
// gives SYS_ENOTCONN. *pResponseLength is read as the limit and written with the size delivered.
SysRet SysService_IoIntfRequestor_SendRequest(SysIoIntfRequestor *record, int32_t message, const void *data,
                                              uint32_t length, void *response, uint32_t *pResponseLength)
{
    if (!record)
        return SYS_ENOTCONN;
    SendArgs args = {message, data, length, response, pResponseLength};
    return static_cast<SysRet>(SysModule_SendMessageImpl(&record->Module, 1, &args, sizeof args, nullptr, 0));
}

}  // extern "C"

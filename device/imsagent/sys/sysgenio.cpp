#include "device/imsagent/sys/sysgenio.h"

#include <string.h>

#include <utility>

namespace {

/* The tail's link: non-null, so a queued buffer always has a ListNode. */
SysBuf *const kQueueEnd = reinterpret_cast<SysBuf *>(uintptr_t{1});

/* A buffer finished while others before it were still in the lower layer's
 * hands stays queued until they are done too: the mark tells it apart. It
 * lives in the buffer's reserved word only while the buffer is queued. */
constexpr uint32_t kDoneMark = 0x444f4e45u;

constexpr uint32_t kBothDirections = SYS_IO_DIR_RECV | SYS_IO_DIR_SEND;

SysBuf *nextOf(SysBuf *buf)
{
    auto *next = static_cast<SysBuf *>(buf->ListNode);
    return next == kQueueEnd ? nullptr : next;
}

bool isDone(const SysBuf *buf)
{
    return buf->Reserved == kDoneMark;
}

SysBuf *firstNotDone(SysBuf *from)
{
    while (from && isDone(from))
        from = nextOf(from);
    return from;
}

SysGenericIoDir *dirOf(SysGenericIo *io, uint32_t directionMask)
{
    return directionMask == SYS_IO_DIR_SEND ? &io->Send : &io->Recv;
}

void pushBack(SysGenericIoDir *d, SysBuf *buf)
{
    buf->ListNode = kQueueEnd;
    if (d->pLast)
        d->pLast->ListNode = buf;
    else
        d->pFirst = buf;
    d->pLast = buf;
}

SysBuf *popFront(SysGenericIoDir *d)
{
    SysBuf *buf = d->pFirst;
    d->pFirst = nextOf(buf);
    if (!d->pFirst)
        d->pLast = nullptr;
    buf->ListNode = nullptr;
    return buf;
}

void pushFront(SysGenericIoDir *d, SysBuf *buf)
{
    buf->ListNode = d->pFirst ? d->pFirst : kQueueEnd;
    d->pFirst = buf;
    if (!d->pLast)
        d->pLast = buf;
}

/* A buffer between the pending head and the current buffer that is not
 * done is still the lower layer's. */
bool inFlight(const SysGenericIoDir *d)
{
    for (SysBuf *b = d->pPendHead; b && b != d->pCurrBuf; b = nextOf(b))
        if (!isDone(b))
            return true;
    return false;
}

bool reportable(const SysGenericIoDir *d)
{
    return d->pFirst && d->pFirst != d->pPendHead;
}

/* Hands the owner everything that is ready, in the order the owner must
 * see it: the error state first, then receive buffers, then send buffers.
 * A report the owner cannot take now stays and goes with the next one. */
void reportAll(SysGenericIo *io)
{
    for (;;) {
        if (io->ErrorState != SYS_RET_OK && !io->bErrInForce) {
            io->bErrInForce = 1;
            void *status = reinterpret_cast<void *>(static_cast<intptr_t>(io->ErrorState));
            if (SysGenericIo_SendMessage(io, SYS_MSG_IO_ERROR, status) != SYS_RET_OK) {
                io->bErrInForce = 0;
                return;
            }
            continue;
        }
        SysGenericIoDir *d = nullptr;
        int32_t id = 0;
        if (reportable(&io->Recv)) {
            d = &io->Recv;
            id = SYS_MSG_IO_RECV_DONE;
        } else if (reportable(&io->Send)) {
            d = &io->Send;
            id = SYS_MSG_IO_SEND_DONE;
        } else {
            return;
        }
        SysBuf *buf = popFront(d);
        buf->Reserved = 0;
        if (SysGenericIo_SendMessage(io, id, buf) != SYS_RET_OK) {
            buf->Reserved = kDoneMark;
            pushFront(d, buf);
            return;
        }
    }
}

void sys_generic_io_complete(SysGenericIo *io, uint32_t directionMask, SysBuf *buf, int result)
{
    SysGenericIoDir *d = dirOf(io, directionMask);
    buf->pOps->SetIoResult(buf, result);
    buf->Reserved = kDoneMark;
    if (d->pCurrBuf == buf)
        d->pCurrBuf = firstNotDone(nextOf(buf));
    if (d->pPendHead == buf) {
        while (d->pPendHead && isDone(d->pPendHead)) {
            SysBuf *done = d->pPendHead;
            d->pPendHead = nextOf(done);
            if (io->pOps->BufferDone)
                io->pOps->BufferDone(io, directionMask, done);
        }
    }
    reportAll(io);
}

SysRet queueBuffer(SysGenericIo *io, uint32_t directionMask, SysBuf *buffer)
{
    SYS_CONTRACT(buffer != nullptr, "!(pBuffer != ((void *)0))");
    SYS_CONTRACT(buffer->ListNode == nullptr, "!(pBuffer->ListNode == ((void *)0))");
    SysGenericIoDir *d = dirOf(io, directionMask);
    buffer->Reserved = 0;
    pushBack(d, buffer);
    if (!d->pPendHead)
        d->pPendHead = buffer;
    if (!d->pCurrBuf)
        d->pCurrBuf = buffer;
    if (io->ErrorState != SYS_RET_OK) {
        sys_generic_io_complete(io, directionMask, buffer, io->ErrorState);
    } else if (buffer->IoResult != SYS_RET_OK) {
        sys_generic_io_complete(io, directionMask, buffer, buffer->IoResult);
    } else if (io->pOps->StartIo) {
        SysRet r = io->pOps->StartIo(io, directionMask, buffer);
        // The lower layer may have finished the buffer already.
        if (r != SYS_RET_OK && r != SYS_EPENDING && buffer->ListNode && !isDone(buffer))
            sys_generic_io_complete(io, directionMask, buffer, r);
    }
    return SYS_EPENDING;
}

void bumpNesting(SysGenericIo *io, uint32_t directionMask, int step)
{
    for (uint32_t m : {uint32_t{SYS_IO_DIR_RECV}, uint32_t{SYS_IO_DIR_SEND}}) {
        if (!(directionMask & m))
            continue;
        SysGenericIoDir *d = dirOf(io, m);
        int n = d->Nesting + step;
        d->Nesting = static_cast<uint8_t>(n < 0 ? 0 : (n > 3 ? 3 : n));
    }
}

uint32_t busyMask(SysGenericIo *io, uint32_t directionMask)
{
    uint32_t busy = 0;
    if ((directionMask & SYS_IO_DIR_RECV) && io->Recv.bBusy)
        busy |= SYS_IO_DIR_RECV;
    if ((directionMask & SYS_IO_DIR_SEND) && io->Send.bBusy)
        busy |= SYS_IO_DIR_SEND;
    return busy;
}

/* Withdraws the completions the owner has not taken yet; returns the owner. */
SysModuleInfo *removeOwnersMessages(SysGenericIo *io)
{
    uintptr_t tag = 0;
    SysModuleInfo *module = nullptr;
    int32_t priority = 0;
    io->pOps->GetOwner(io, &tag, &module, &priority);
    if (module && tag)
        SysModule_RemovePostedMsgs(module, tag);
    return module;
}

/* ---- the upper interface ---- */

SysRet genRegister(void *object, SysModuleInfo *module)
{
    return SysGenericIo_Register(static_cast<SysGenericIo *>(object), module);
}
SysRet genSend(void *object, SysBuf *buffer)
{
    return SysGenericIo_Send(static_cast<SysGenericIo *>(object), buffer);
}
SysRet genRecv(void *object, SysBuf *buffer)
{
    return SysGenericIo_Recv(static_cast<SysGenericIo *>(object), buffer);
}
SysRet genCancel(void *object, uint32_t directionMask)
{
    return SysGenericIo_Cancel(static_cast<SysGenericIo *>(object), directionMask);
}
SysRet genReset(void *object, uint32_t directionMask)
{
    return SysGenericIo_Reset(static_cast<SysGenericIo *>(object), directionMask);
}

const SysIoIntf kGenericIntf = {genRegister, genSend, genRecv, genCancel, genReset};

}  // namespace

extern "C" {

SysRet SysGenericIo_Create(SysGenericIo *io, const SysGenericIoOps *ops, uint32_t flags)
{
    memset(static_cast<void *>(io), 0, sizeof *io);
    io->pOps = ops;
    // Stored for the lower layer; nothing here reads it.
    io->bFlag15 = (flags >> 15) & 1;
    return SYS_RET_OK;
}

SysRet SysGenericIo_Register(SysGenericIo *io, void *argument)
{
    SysGenericIo_Cancel(io, kBothDirections);
    SysModuleInfo *module = removeOwnersMessages(io);
    return io->pOps->Register ? io->pOps->Register(io, argument, module) : SYS_RET_OK;
}

SysRet SysGenericIo_Send(SysGenericIo *io, SysBuf *buffer)
{
    return queueBuffer(io, SYS_IO_DIR_SEND, buffer);
}

SysRet SysGenericIo_Recv(SysGenericIo *io, SysBuf *buffer)
{
    return queueBuffer(io, SYS_IO_DIR_RECV, buffer);
}

SysRet SysGenericIo_SetIoResult(SysGenericIo *io, uint32_t directionMask, int result)
{
    SysGenericIoDir *d = dirOf(io, directionMask);
    // The oldest buffer the lower layer holds; else the one it looked at.
    SysBuf *buf = d->pPendHead && d->pPendHead != d->pCurrBuf ? d->pPendHead : d->pCurrBuf;
    if (!buf)
        return SYS_EINVAL;
    if (result == SYS_ECANCELLED && buf->CurrPosition != 0)
        d->bResetPend = 1;  // a message was cut: the lower layer must resynchronise
    else if ((result == SYS_RET_OK || result == SYS_EMSGSIZE) && !SysBuffer_IsFull(buf))
        d->bResetPend = 0;
    sys_generic_io_complete(io, directionMask, buf, result);
    d->bBusy = inFlight(d) ? 1 : 0;
    return SYS_RET_OK;
}

SysBuf *SysGenericIo_GetBuf(SysGenericIo *io, uint32_t directionMask, uint32_t flags)
{
    SysGenericIoDir *d = dirOf(io, directionMask);
    SysBuf *buf = d->pCurrBuf;
    d->bNoBuf = buf ? 0 : 1;
    if (!buf)
        return nullptr;
    if (flags & SYS_GENIO_MOVE_ON)
        d->pCurrBuf = firstNotDone(nextOf(buf));
    if (flags & (SYS_GENIO_MOVE_ON | SYS_GENIO_MARK_BUSY))
        d->bBusy = 1;
    return buf;
}

SysBuf *SysGenericIo_GetVector(SysGenericIo *io, uint32_t directionMask, SysChunk *chunks, int *pChunkCount,
                               int *pLast, uint32_t *pTotal, uint32_t flags)
{
    SysGenericIoDir *d = dirOf(io, directionMask);
    int room = *pChunkCount;
    *pChunkCount = 0;
    for (;;) {
        SysBuf *buf = d->pCurrBuf;
        if (!buf) {
            d->bNoBuf = 1;
            return nullptr;
        }
        int n = room;
        int last = 0;
        int usable = SysBuffer_GetVector(buf, chunks, &n, &last);
        if (!usable && !pLast) {
            // A chaining buffer with no room left is done; the next one goes on.
            sys_generic_io_complete(io, directionMask, buf, buf->IoResult);
            continue;
        }
        d->bNoBuf = 0;
        *pChunkCount = n;
        if (pLast)
            *pLast = last;
        if (pTotal)
            for (int i = 0; i < n; ++i)
                *pTotal += static_cast<uint32_t>(chunks[i].Length);
        if (flags & SYS_GENIO_MOVE_ON)
            d->pCurrBuf = firstNotDone(nextOf(buf));
        if (flags & (SYS_GENIO_MOVE_ON | SYS_GENIO_MARK_BUSY))
            d->bBusy = 1;
        return buf;
    }
}

uint32_t SysGenericIo_GetFlags(SysGenericIo *io, uint32_t directionMask)
{
    uint32_t flags = 0;
    for (uint32_t m : {uint32_t{SYS_IO_DIR_RECV}, uint32_t{SYS_IO_DIR_SEND}}) {
        if (!(directionMask & m))
            continue;
        const SysGenericIoDir *d = dirOf(io, m);
        flags |= static_cast<uint32_t>(d->bBusy | (d->bNoBuf << 1)) * 2;
        if (d->Nesting)
            flags |= SYS_GENIO_IN_CANCEL;
    }
    return flags;
}

SysRet SysGenericIo_SetIoState(SysGenericIo *io, uint32_t directionMask, int status, Sys_Bool report)
{
    if (status == SYS_RET_OK) {
        io->ErrorState = SYS_RET_OK;
        io->bErrInForce = 0;
        return SYS_RET_OK;
    }
    io->ErrorState = status;
    // An error to report is not in force until the owner has been told.
    io->bErrInForce = report ? 0 : 1;
    if (directionMask & kBothDirections)
        SysGenericIo_Cancel(io, directionMask);
    reportAll(io);
    return SYS_RET_OK;
}

int SysGenericIo_Cancel(SysGenericIo *io, uint32_t directionMask)
{
    directionMask &= kBothDirections;
    bumpNesting(io, directionMask, 1);
    for (uint32_t m : {uint32_t{SYS_IO_DIR_RECV}, uint32_t{SYS_IO_DIR_SEND}}) {
        if (!(directionMask & m))
            continue;
        // Buffers the lower layer has not taken; the ones it holds come
        // back through SetIoResult once it lets go of them.
        SysGenericIoDir *d = dirOf(io, m);
        while (d->pCurrBuf)
            sys_generic_io_complete(io, m, d->pCurrBuf, SYS_ECANCELLED);
    }
    int receiveBusy = (busyMask(io, directionMask) & SYS_IO_DIR_RECV) ? 1 : 0;
    for (uint32_t busy = busyMask(io, directionMask); busy; busy = busyMask(io, directionMask)) {
        if (io->pOps->Cancel)
            io->pOps->Cancel(io, busy);
        if (!io->pOps->CancelWait)
            break;
        SysModule_WaitMessage(SYS_WAIT_PREDICATE, reinterpret_cast<intptr_t>(io->pOps->CancelWait), io);
    }
    bumpNesting(io, directionMask, -1);
    return receiveBusy;
}

SysRet SysGenericIo_Reset(SysGenericIo *io, uint32_t directionMask)
{
    directionMask &= kBothDirections;
    bumpNesting(io, directionMask, 1);
    SysGenericIo_Cancel(io, directionMask);
    uint32_t pending = 0;
    for (uint32_t m : {uint32_t{SYS_IO_DIR_RECV}, uint32_t{SYS_IO_DIR_SEND}}) {
        SysGenericIoDir *d = dirOf(io, m);
        if ((directionMask & m) && d->bResetPend) {
            d->bResetPend = 0;
            pending |= m;
        }
    }
    if (pending && io->pOps->Reset)
        io->pOps->Reset(io, pending);
    bumpNesting(io, directionMask, -1);
    return SYS_RET_OK;
}

SysRet SysGenericIo_Delete(SysGenericIo *io)
{
    SysGenericIo_Cancel(io, kBothDirections);
    for (uint32_t m : {uint32_t{SYS_IO_DIR_RECV}, uint32_t{SYS_IO_DIR_SEND}}) {
        SysGenericIoDir *d = dirOf(io, m);
        // Buffers before the pending head went to BufferDone when they
        // finished; the rest (still the lower layer's) go now, once each.
        bool handed = true;
        while (d->pFirst) {
            if (d->pFirst == d->pPendHead)
                handed = false;
            SysBuf *buf = popFront(d);
            buf->Reserved = 0;
            if (!handed && io->pOps->BufferDone)
                io->pOps->BufferDone(io, m, buf);
        }
        d->pPendHead = d->pCurrBuf = nullptr;
        d->bBusy = 0;
    }
    while (io->pSmartList) {
        SysGenericIoSmartLink *link = io->pSmartList;
        io->pSmartList = link->pNext;
        Sys_SmartBuf_FreeImpl(link->pBlock);
    }
    if (io->pSmartBlock) {
        Sys_SmartBuf_FreeImpl(io->pSmartBlock);
        io->pSmartBlock = nullptr;
    }
    removeOwnersMessages(io);
    return SYS_RET_OK;
}

SysRet SysGenericIo_SendMessage(SysGenericIo *io, int32_t id, void *buffer)
{
    uintptr_t tag = 0;
    SysModuleInfo *module = nullptr;
    int32_t priority = 0;
    io->pOps->GetOwner(io, &tag, &module, &priority);
    if (!module)
        return SYS_EFAIL;
    SysPostOptions options = {};
    options.Flags = SYS_POST_PRIORITY | SYS_POST_TAG;
    options.Priority = priority;
    options.Tag = tag;
    return SysModule_PostMessage(module, id, buffer, 0, &options);
}

const SysIoIntf *SysGenericIo_GetIoInterface(void)
{
    return &kGenericIntf;
}

}  // extern "C"

/* ---- loopback ---- */

namespace {

SysLoopbackIo *loopbackOf(SysGenericIo *io)
{
    return reinterpret_cast<SysLoopbackIo *>(io);
}

/* Both sides' queues take part in every transfer and every report, and the
 * two sides may run on different threads: an operation on either side
 * holds both mutexes, taken in address order so two threads cannot wait
 * on each other. */
class PairLock {
public:
    explicit PairLock(SysLoopbackIo *io) : m_first(io), m_second(io->pPeer)
    {
        if (!m_second || m_second == m_first)
            m_second = nullptr;
        else if (m_second < m_first)
            std::swap(m_first, m_second);
        pthread_mutex_lock(&m_first->Mutex);
        if (m_second)
            pthread_mutex_lock(&m_second->Mutex);
    }
    ~PairLock()
    {
        if (m_second)
            pthread_mutex_unlock(&m_second->Mutex);
        pthread_mutex_unlock(&m_first->Mutex);
    }
    PairLock(const PairLock &) = delete;
    PairLock &operator=(const PairLock &) = delete;

private:
    SysLoopbackIo *m_first;
    SysLoopbackIo *m_second;
};

/* Moves data from the sender's send buffers into the receiver's receive
 * buffers until either side runs out of buffers. */
void transfer(SysGenericIo *sender, SysGenericIo *receiver)
{
    for (;;) {
        SysBuf *r = SysGenericIo_GetBuf(receiver, SYS_IO_DIR_RECV, 0);
        SysBuf *s = SysGenericIo_GetBuf(sender, SYS_IO_DIR_SEND, 0);
        if (!r || !s)
            return;
        int more = 1;
        SysBuffer_Bufcpy(r, s, &more);
        bool noRoom = r->CurrPosition >= r->BufSize;
        bool drained = s->CurrPosition >= s->BufSize;
        bool sendDone = more == 0 || drained || !noRoom;
        bool recvDone = noRoom || more == 0;
        if (!sendDone && !recvDone)
            return;  // nothing moved: wait for the next buffer
        if (recvDone) {
            int result = r->IoResult;
            // A buffer that ends the message yet filled up before the
            // sender's message did: the rest goes on into the next buffer.
            if (more != 0 && !r->Chaining && result == SYS_RET_OK)
                result = SYS_EMSGSIZE;
            sys_generic_io_complete(receiver, SYS_IO_DIR_RECV, r, result);
        }
        if (sendDone)
            sys_generic_io_complete(sender, SYS_IO_DIR_SEND, s, SYS_RET_OK);
    }
}

void loopGetOwner(SysGenericIo *io, uintptr_t *pTag, SysModuleInfo **pModule, int32_t *pPriority)
{
    SysLoopbackIo *lb = loopbackOf(io);
    *pTag = reinterpret_cast<uintptr_t>(lb->UserContext);
    *pModule = lb->pModule;
    *pPriority = lb->Priority;
}

SysRet loopStartIo(SysGenericIo *io, uint32_t directionMask, SysBuf *)
{
    SysLoopbackIo *peer = loopbackOf(io)->pPeer;
    if (!peer)
        return SYS_ENOTCONN;  // the other side is gone: nothing will ever move
    if (directionMask == SYS_IO_DIR_SEND)
        transfer(io, &peer->Generic);
    else
        transfer(&peer->Generic, io);
    return SYS_EPENDING;
}

SysRet loopRegister(SysGenericIo *io, void *argument, SysModuleInfo *)
{
    loopbackOf(io)->pModule = static_cast<SysModuleInfo *>(argument);
    return SYS_RET_OK;
}

void loopReset(SysGenericIo *, uint32_t)
{
}

const SysGenericIoOps kLoopbackOps = {loopGetOwner, loopStartIo, loopRegister, nullptr, loopReset, nullptr, nullptr,
                                      nullptr};

SysRet lbRegister(void *object, SysModuleInfo *module)
{
    auto *lb = static_cast<SysLoopbackIo *>(object);
    PairLock lock(lb);
    return SysGenericIo_Register(&lb->Generic, module);
}
SysRet lbSend(void *object, SysBuf *buffer)
{
    auto *lb = static_cast<SysLoopbackIo *>(object);
    PairLock lock(lb);
    return SysGenericIo_Send(&lb->Generic, buffer);
}
SysRet lbRecv(void *object, SysBuf *buffer)
{
    auto *lb = static_cast<SysLoopbackIo *>(object);
    PairLock lock(lb);
    return SysGenericIo_Recv(&lb->Generic, buffer);
}
SysRet lbCancel(void *object, uint32_t directionMask)
{
    auto *lb = static_cast<SysLoopbackIo *>(object);
    PairLock lock(lb);
    return SysGenericIo_Cancel(&lb->Generic, directionMask);
}
SysRet lbReset(void *object, uint32_t directionMask)
{
    auto *lb = static_cast<SysLoopbackIo *>(object);
    PairLock lock(lb);
    return SysGenericIo_Reset(&lb->Generic, directionMask);
}

const SysIoIntf kLoopbackIntf = {lbRegister, lbSend, lbRecv, lbCancel, lbReset};

}  // namespace

extern "C" {

SysRet SysLoopbackIo_Create(SysLoopbackIo *io, SysLoopbackIo *peer, SysModuleInfo *module, int32_t priority,
                            void *userContext)
{
    io->pPeer = peer;
    io->pModule = module;
    io->Priority = priority;
    io->UserContext = userContext;
    if (pthread_mutex_init(&io->Mutex, nullptr) != 0)
        return SYS_EFAIL;
    return SysGenericIo_Create(&io->Generic, &kLoopbackOps, 0);
}

SysRet SysLoopbackIo_Delete(SysLoopbackIo *io)
{
    {
        PairLock lock(io);
        SysGenericIo_Delete(&io->Generic);
        // The peer must not reach into this side once it is gone.
        if (io->pPeer && io->pPeer != io && io->pPeer->pPeer == io)
            io->pPeer->pPeer = nullptr;
        io->pPeer = nullptr;
    }
    pthread_mutex_destroy(&io->Mutex);
    return SYS_RET_OK;
}

const SysIoIntf *SysLoopbackIo_GetIoInterface(void)
{
    return &kLoopbackIntf;
}

}  // extern "C"

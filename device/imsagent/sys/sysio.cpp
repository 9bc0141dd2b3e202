/*
 * Runs a one-direction queue of I/O buffers and tells an owning module when each is finished.
 * Buffers ahead of WorkingBuf are finished and wait to be reported; WorkingBuf and those behind it
 * still wait for data to move. The transfer code asks SysIo_GetIoVector for memory, moves the data
 * and passes the outcome to SysIo_SetIoResult, which steps WorkingBuf on when the buffer is
 * complete. Errors, finished buffers and completed resets all go out through SysIo_SendCompletion,
 * one message a call. SysIo_InitContext must come before SysIo_EnableEvents, because it clears the
 * event info.
 */
#include "device/imsagent/sys/sysio.h"

namespace {

// Bits of ResetPend. A reset ends only when both are clear: SysIo_SetResetComplete drops the
// first, and sys_io_complete drops the second once no working buffer is left.
enum : uint8_t { kResetRequested = 1, kResetWhileStopped = 2 };

/* The tail's link: non-null, so a queued buffer always has a ListNode. */
SysBuf *const kQueueEnd = reinterpret_cast<SysBuf *>(uintptr_t{1});

SysBuf *nextOf(SysBuf *buf)
{
    auto *next = static_cast<SysBuf *>(buf->ListNode);
    return next == kQueueEnd ? nullptr : next;
}

// SYS_EMSGSIZE does not count as an error here: such a buffer goes on taking data until its
// message ends.
bool carriesError(const SysBuf *buf)
{
    return buf->IoResult != SYS_RET_OK && buf->IoResult != SYS_EMSGSIZE;
}

void pushBack(SysIo *io, SysBuf *buf)
{
    buf->ListNode = kQueueEnd;
    if (io->pLast)
        io->pLast->ListNode = buf;
    else
        io->pFirst = buf;
    io->pLast = buf;
}

SysBuf *popFront(SysIo *io)
{
    SysBuf *buf = io->pFirst;
    if (!buf)
        return nullptr;
    io->pFirst = nextOf(buf);
    if (!io->pFirst)
        io->pLast = nullptr;
    // A cleared link lets the buffer pass the contract in SysIo_AddBuffer when it is queued again.
    buf->ListNode = nullptr;
    return buf;
}

void pushFront(SysIo *io, SysBuf *buf)
{
    buf->ListNode = io->pFirst ? io->pFirst : kQueueEnd;
    io->pFirst = buf;
    if (!io->pLast)
        io->pLast = buf;
}

SysModuleInfo *ownerOf(const SysIoEvtInfo *info)
{
    if (info->bObjIsModule)
        return static_cast<SysModuleInfo *>(info->pObject);
    return static_cast<SysObjBase *>(info->pObject)->pOwner;
}

SysRet report(SysIo *io, int32_t id, void *param, Sys_Bool asEvent)
{
    SysIoEvtInfo *info = io->pEvtInfo;
    SysModuleInfo *owner = ownerOf(info);
    // Without an owner the report fails, so SysIo_SendCompletion keeps the item for a later call.
    if (!owner)
        return SYS_EWOULDBLOCK;
    if (asEvent == 1 || info->bObjIsModule) {
        SysPostOptions options = {};
        options.Flags = SYS_POST_TAG;
        options.Tag = reinterpret_cast<uintptr_t>(info->UserContext);
        return SysModule_PostMessage(owner, id, param, 0, &options);
    }
    SysEventMsg record = {owner, id, param, 0, info->UserContext};
    intptr_t result = 0;
    return SysModule_SendEvent(nullptr, &record, &result);
}

void finishReset(SysIo *io)
{
    io->ErrorState = SYS_RET_OK;
    SysIoEvtInfo *info = io->pEvtInfo;
    info->bErrReported = 0;
    SYS_CONTRACT(info->ResetPendCnt > 0, "!(pIo->pEvtInfo->ResetPendCnt > 0)");
    info->ResetPendCnt = static_cast<uint8_t>(info->ResetPendCnt - 1);
    // The count lives in the event info, so contexts sharing one info raise a single message: with
    // two resets pending, the first to finish leaves 1 and stays silent, the second reaches 0 and
    // reports.
    if (info->ResetPendCnt == 0) {
        info->bResetReport = 1;
        SysIo_SendCompletion(io, 1);
    }
}

/* Hands the working buffer back and moves on; buffers behind it that
 * already failed follow at once. */
void sys_io_complete(SysIo *io)
{
    do {
        SysBuf *done = io->WorkingBuf;
        if (!done)
            return;
        // Moving on first is what makes the buffer count as finished; SysIo_SendCompletion would
        // otherwise see it as still working.
        io->WorkingBuf = nextOf(done);
        io->bLastPiece = 0;
        if (io->pEvtInfo && io->pEvtInfo->DoneFunc)
            io->pEvtInfo->DoneFunc(io, io->pEvtInfo->UserContext, done);
        if (io->pEvtInfo)
            SysIo_SendCompletion(io, 1);
        if (!io->WorkingBuf && io->ResetPend) {
            io->ResetPend &= static_cast<uint8_t>(~kResetWhileStopped);
            if (!io->ResetPend)
                finishReset(io);
        }
    } while (io->WorkingBuf && carriesError(io->WorkingBuf) && !io->bStopped);
}

void failPending(SysIo *io, int status)
{
    // Every buffer is marked before the first is completed, because sys_io_complete carries on
    // only while the next one has failed. With three waiting and bStopped clear, one call hands
    // back all three.
    for (SysBuf *b = io->WorkingBuf; b; b = nextOf(b))
        b->pOps->SetIoResult(b, status);
    if (io->WorkingBuf)
        sys_io_complete(io);
}

}  // namespace

extern "C" {

void SysIo_InitContext(SysIo *io)
{
    SYS_CONTRACT(io, "!(pIo != ((void *)0))");
    io->pFirst = io->pLast = io->WorkingBuf = nullptr;
    // Without event info, finished buffers stay queued until SysIo_GetNextBufComplete or
    // SysIo_DropCompleted removes them.
    io->pEvtInfo = nullptr;
    io->ErrorState = SYS_RET_OK;
    io->bStopped = 0;
    io->bWouldBlock = 0;
    io->bLastPiece = 0;
    io->ResetPend = 0;
}

void SysIo_InitEvtInfo(SysIoEvtInfo *info, void *object, void *userContext, SysIoDoneFunc doneFunction)
{
    info->pObject = object;
    info->UserContext = userContext;
    info->DoneFunc = doneFunction;
    info->bErrReported = 0;
    info->ResetPendCnt = 0;
    info->bResetReport = 0;
}

void SysIo_EnableEvents(SysIo *io, SysIoEvtInfo *info, int direction)
{
    io->pEvtInfo = info;
    io->bSend = direction ? 1 : 0;
    // A caller whose pObject is itself a module has to set this flag after this call.
    info->bObjIsModule = 0;
}

SysRet SysIo_AddBuffer(SysIo *io, SysBuf *buffer)
{
    SYS_CONTRACT(buffer && buffer->ListNode == nullptr, "!(pBuffer->ListNode == ((void *)0))");
    buffer->IoResult = SYS_RET_OK;
    pushBack(io, buffer);
    if (!io->WorkingBuf)
        io->WorkingBuf = buffer;
    // While an error state is in force, a new buffer fails at once, yet the call still returns
    // SYS_RET_OK; the failure shows in the buffer's result.
    if (io->ErrorState != SYS_RET_OK)
        failPending(io, io->ErrorState);
    return SYS_RET_OK;
}

// Returns 1 with the chunks of the working buffer, or 0 with a count of zero when nothing is
// queued or a reset is pending. On entry *pChunkCount is the capacity of chunks.
int SysIo_GetIoVector(SysIo *io, SysBuf **pBuffer, SysChunk *chunks, int *pChunkCount, uint32_t *pTotal)
{
    io->bWouldBlock = 0;
    io->bLastPiece = 0;
    int room = *pChunkCount;
    *pChunkCount = 0;
    if (pTotal)
        *pTotal = 0;
    if (io->ResetPend)
        return 0;
    while (io->WorkingBuf) {
        SysBuf *buf = io->WorkingBuf;
        int n = room;
        int r = buf->pOps->GetVector(buf, chunks, &n);
        uint64_t total = 0;
        for (int i = 0; i < n; ++i)
            total += chunks[i].Length;
        if (total == 0 && r == SYS_BUF_CHAINED) {
            // A chaining buffer with no room left is done; the next one goes on.
            sys_io_complete(io);
            continue;
        }
        if (r == SYS_BUF_END)
            io->bLastPiece = 1;
        *pChunkCount = n;
        if (pTotal)
            *pTotal = static_cast<uint32_t>(total);
        if (pBuffer)
            *pBuffer = buf;
        return 1;
    }
    return 0;
}

void SysIo_SetIoResult(SysIo *io, int result, uint32_t length, Sys_Bool endOfMessage)
{
    SYS_CONTRACT(io->WorkingBuf, "!(pIo->WorkingBuf != ((void *)0))");
    // The transfer is still under way and holds the buffer; a later call with the final result
    // clears bStopped.
    if (result == SYS_EPENDING) {
        io->bStopped = 1;
        return;
    }
    io->bStopped = 0;
    SysBuf *buf = io->WorkingBuf;
    bool complete = false;
    if (result == SYS_RET_OK || result == SYS_EMSGSIZE) {
        if (result == SYS_EMSGSIZE && buf->IoResult == SYS_RET_OK)
            buf->pOps->SetIoResult(buf, SYS_EMSGSIZE);
        buf->pOps->SeekPosition(buf, 1, static_cast<int32_t>(length));
        // A success of 100 bytes without endOfMessage leaves the buffer working, so the next
        // SysIo_GetIoVector call asks it again.
        complete = endOfMessage != 0;
    } else if (result == SYS_EWOULDBLOCK) {
        io->bWouldBlock = 1;
    } else {
        buf->pOps->SetIoResult(buf, result);
        complete = true;
    }
    // Catches a buffer cancelled while the transfer was stopped: SysIo_CancelIo only marked it, so
    // even a late success completes it here.
    if (!complete && carriesError(buf))
        complete = true;
    if (complete)
        sys_io_complete(io);
}

void SysIo_SetErrorState(SysIo *io, int status)
{
    io->ErrorState = status;
    SysIo_SendCompletion(io, 1);
    failPending(io, status);
}

// Earlier failures keep their own result. While stopped, buffers are only marked, since the
// transfer still holds the working one.
void SysIo_CancelIo(SysIo *io)
{
    for (SysBuf *b = io->WorkingBuf; b; b = nextOf(b)) {
        if (!carriesError(b))
            b->pOps->SetIoResult(b, SYS_ECANCELLED);
    }
    if (io->WorkingBuf && !io->bStopped)
        sys_io_complete(io);
}

// Needs event info to be set. When stopped, ResetPend starts at 3; SysIo_SetResetComplete takes it
// to 2 and the emptied queue to 0, or in the reverse order through 1, and then finishReset runs.
void SysIo_ResetIo(SysIo *io)
{
    io->ResetPend = io->bStopped ? (kResetRequested | kResetWhileStopped) : kResetRequested;
    io->pEvtInfo->ResetPendCnt = static_cast<uint8_t>(io->pEvtInfo->ResetPendCnt + 1);
    SysIo_CancelIo(io);
}

void SysIo_SetResetComplete(SysIo *io)
{
    io->ResetPend &= static_cast<uint8_t>(~kResetRequested);
    if (!io->ResetPend)
        finishReset(io);
}

// Sends at most one message, so a backlog needs further calls: if A could not be posted and B then
// finishes, B's call sends A and B waits.
SysRet SysIo_SendCompletion(SysIo *io, Sys_Bool asEvent)
{
    SysIoEvtInfo *info = io->pEvtInfo;
    if (!info)
        return SYS_EINVAL;
    if (io->ErrorState != SYS_RET_OK && !info->bErrReported) {
        // Set ahead of the report so that a nested call does not send the same error twice.
        info->bErrReported = 1;
        SysRet r = report(io, SYS_MSG_IO_ERROR, reinterpret_cast<void *>(static_cast<intptr_t>(io->ErrorState)),
                          asEvent);
        if (r != SYS_RET_OK)
            info->bErrReported = 0;
        return r;
    }
    if (io->pFirst && io->pFirst != io->WorkingBuf) {
        SysBuf *buf = popFront(io);
        SysRet r = report(io, io->bSend ? SYS_MSG_IO_SEND_DONE : SYS_MSG_IO_RECV_DONE, buf, asEvent);
        // Back at the head, the buffer keeps its place in the completion order.
        if (r != SYS_RET_OK)
            pushFront(io, buf);
        return r;
    }
    // Reached only when no finished buffer is queued, so the owner gets those before the reset
    // message.
    if (info->bResetReport) {
        SysRet r = report(io, SYS_MSG_IO_RESET_DONE, nullptr, asEvent);
        if (r == SYS_RET_OK)
            info->bResetReport = 0;
        return r;
    }
    return SYS_RET_OK;
}

SysBuf *SysIo_GetFirstBufComplete(SysIo *io)
{
    return io->pFirst && io->pFirst != io->WorkingBuf ? io->pFirst : nullptr;
}

// Call only while SysIo_GetFirstBufComplete returns a buffer: the head is removed without checking
// that it is finished.
SysBuf *SysIo_GetNextBufComplete(SysIo *io)
{
    popFront(io);
    return SysIo_GetFirstBufComplete(io);
}

// Unlinks finished buffers without reporting or freeing them; the working buffer and those behind
// it stay.
void SysIo_DropCompleted(SysIo *io)
{
    for (SysBuf *b = SysIo_GetFirstBufComplete(io); b; b = SysIo_GetNextBufComplete(io)) {
    }
}

}  // extern "C"

/*
 * Moves queued buffers over a serial line and decides where a received message ends: at a pause, a
 * short read or a full buffer, depending on the receive time. A line with an owner is
 * non-blocking; a call starts a pump, which stops when the line would block, and readiness events
 * or one-shot timers on the owner's thread carry on from there. A line without an owner is
 * blocking, leans on the terminal's VMIN and VTIME settings, and has its result when the call
 * returns. Both kinds share the pumps and I/O contexts, so a change of owner must also change the
 * descriptor's blocking mode and the timers.
 */
#include "device/imsagent/sys/sysuart.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>

namespace {

const char kPrefix[] = "Sys.Uart: ";
constexpr uint32_t kScratchSize = 16;
constexpr int kFirstChunks = 3;
constexpr int kMaxChunks = 8;
// The receive time from which the terminal's own inter-byte timer (tenths
// of a second) ends a message on an unregistered line.
constexpr int32_t kTerminalTimerMs = 100;

const SysUartTermOps kLibcOps = {tcgetattr, tcsetattr, tcflush};
// Loaded with acquire and stored with release, so a thread that sees a new table pointer also sees
// the table's contents.
std::atomic<const SysUartTermOps *> g_termOps{&kLibcOps};

const SysUartTermOps &term()
{
    return *g_termOps.load(std::memory_order_acquire);
}

bool registered(const SysUart *u)
{
    // The owner pointer alone decides between the non-blocking and the blocking behaviour in the
    // code below.
    return u->ObjBase.pOwner != nullptr;
}

// With block set, the given events are held back; otherwise they may arrive again. It does nothing
// without an owner, so callers need not check.
void modify(SysUart *u, bool block, uint32_t events)
{
    if (!registered(u))
        return;
    SysWaitResult info{&u->ObjBase, events, 0};
    SysModule_ModifyObject(&u->ObjBase, block ? 1 : 0, &info);
}

SysUart *fromRecvTimer(SysTimer *timer)
{
    // The expiry callback gets only the timer. Since the timer is a member of SysUart, subtracting
    // its offset leads back to the line; this holds only for a line's own RecvTimer.
    return reinterpret_cast<SysUart *>(reinterpret_cast<char *>(timer) - offsetof(SysUart, RecvTimer));
}

SysUart *fromSendTimer(SysTimer *timer)
{
    return reinterpret_cast<SysUart *>(reinterpret_cast<char *>(timer) - offsetof(SysUart, SendTimer));
}

void stopTimer(SysUart *u, uint8_t which)
{
    // TimerFlags tells which timers exist, bRunning which of them are armed; both are checked so
    // that a timer never created is left alone.
    SysTimer *timer = which == SYS_UART_RECV_TIMER ? &u->RecvTimer : &u->SendTimer;
    if ((u->TimerFlags & which) && timer->bRunning)
        SysTimer_Stop(timer);
}

void deleteTimer(SysUart *u, uint8_t which)
{
    // The cleared bit makes a second call do nothing, so clean-up paths can call this without
    // knowing what was created.
    if (!(u->TimerFlags & which))
        return;
    SysTimer_Delete(which == SYS_UART_RECV_TIMER ? &u->RecvTimer : &u->SendTimer);
    u->TimerFlags = static_cast<uint8_t>(u->TimerFlags & ~which);
}

/* On an unregistered line nobody takes completions: drop them from the
 * queue so the caller may queue the buffer again. */
void dropCompleted(SysUart *u, SysIo *io)
{
    if (!registered(u))
        SysIo_DropCompleted(io);
}

void initRecord(SysUart *u, int fd, void *userData)
{
    memset(u, 0, sizeof *u);
    SysUtil_InitObject(&u->ObjBase, SYS_OBJ_UART, 0);
    u->ObjBase.Fd = fd;
    u->UserData = userData;
    // The zeroed record would otherwise name descriptor 0 as belonging to the timers.
    u->RecvTimer.ObjBase.Fd = -1;
    u->SendTimer.ObjBase.Fd = -1;
    SysIo_InitContext(&u->RecvIo);
    SysIo_InitContext(&u->SendIo);
    SysIo_InitEvtInfo(&u->EvtInfo, u, u, nullptr);
    SysIo_EnableEvents(&u->RecvIo, &u->EvtInfo, 0);
    SysIo_EnableEvents(&u->SendIo, &u->EvtInfo, 1);
}

void makeRaw(struct termios *t, const SysUartParams *p)
{
    // Switches off translation, echo, line editing, signal characters and software flow control,
    // so bytes pass unchanged. The control bits are cleared before the wanted ones are set, so
    // nothing remains from the line's former settings.
    t->c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t->c_cflag |= p->DataBits == 7 ? CS7 : p->DataBits == 8 ? CS8 : CS5;
    // PARENB alone gives even parity and PARODD makes it odd; a value other than 1 or 2 leaves
    // parity off.
    if (p->Parity == 1)
        t->c_cflag |= PARENB;
    else if (p->Parity == 2)
        t->c_cflag |= PARENB | PARODD;
    if (p->StopBits == 2)
        t->c_cflag |= CSTOPB;
    if (p->FlowControl == 1)
        t->c_cflag |= CRTSCTS;
    // A read returns from the first byte on. applyBlockingRead replaces this pair later on a line
    // without an owner.
    t->c_cc[VTIME] = 0;
    t->c_cc[VMIN] = 1;
    // Baud is passed on unconverted, so the caller must give it in the form that speed_t uses.
    cfsetispeed(t, static_cast<speed_t>(p->Baud));
    cfsetospeed(t, static_cast<speed_t>(p->Baud));
}

/* What a blocking read waits for: at a message start the first byte (and,
 * with a long receive time, the terminal's inter-byte pause ends the
 * message); inside a message only the pause. A registered line reads
 * without blocking and only notes the mode. */
void applyBlockingRead(SysUart *u)
{
    int32_t time = u->EofParams.RecvTime;
    uint8_t mode = u->bRecvIdle || time == -1 ? SYS_UART_MODE_MSG_START : SYS_UART_MODE_IN_MSG;
    if (registered(u)) {
        u->TimeoutMode = mode;
        return;
    }
    // Saves the terminal calls when the mode is already in force. SysUart_SetEofParams resets the
    // mode to make the next call program the terminal again.
    if (mode == u->TimeoutMode)
        return;
    cc_t vmin = 0;
    cc_t vtime = 0;
    if (time == -1) {
        vmin = 255;
    } else if (time >= kTerminalTimerMs) {
        // 250 ms becomes 2 tenths of a second, and the limit of 255 stands for 25.5 s. At a
        // message start, VMIN 255 makes the terminal's timer begin only after the first byte;
        // inside a message, VMIN 0 lets a read return empty once the pause has passed.
        vtime = static_cast<cc_t>(time / 100 > 255 ? 255 : time / 100);
        vmin = mode == SYS_UART_MODE_MSG_START ? 255 : 0;
    } else {
        // Times below 100 ms are too short for the terminal's timer: the first read waits for one
        // byte, and later ones return at once with whatever is there.
        vmin = mode == SYS_UART_MODE_MSG_START ? 1 : 0;
    }
    struct termios t;
    // Reads the present settings first, so only VMIN and VTIME change. If either call fails,
    // TimeoutMode keeps its old value and the next read tries again.
    if (term().GetAttr(u->ObjBase.Fd, &t) == 0) {
        t.c_cc[VMIN] = vmin;
        t.c_cc[VTIME] = vtime;
        if (term().SetAttr(u->ObjBase.Fd, TCSANOW, &t) == 0) {
            u->TimeoutMode = mode;
            return;
        }
    }
    int err = errno;
    SysDebug_Print(5, "%sSetting Timeout fail %d %d", kPrefix, SysUtil_MapErrCode(err), err);
}

/* ---- receive pump ---- */

/* Hands one read's outcome to the working buffer; true when it completed. */
bool takeRead(SysUart *u, SysIo *io, bool noRoom, uint32_t got, bool end)
{
    SysBuf *buf = io->WorkingBuf;
    // Bytes past a full buffer are dropped and mark it as cut (-27).
    SysIo_SetIoResult(io, noRoom ? SYS_EMSGSIZE : SYS_RET_OK, noRoom ? 0 : got, end ? 1 : 0);
    // Completion shows as a changed WorkingBuf, because the context moves on from a finished
    // buffer. The next byte then begins a new message, which bRecvIdle records.
    bool completed = io->WorkingBuf != buf;
    u->bRecvIdle = completed ? 1 : 0;
    return completed;
}

/* Nothing to read now on a registered line: ends a message that only a
 * pause ends at once, or waits for readiness with the end-of-data timer
 * running. False when the pump goes on with the next buffer. */
bool waitForData(SysUart *u, SysIo *io)
{
    if (u->EofParams.RecvTime == 0 && !u->bRecvIdle) {
        takeRead(u, io, false, 0, true);
        return false;
    }
    // The timer runs only inside a message that has begun; an idle line waits for its first byte
    // without a limit.
    if ((u->TimerFlags & SYS_UART_RECV_TIMER) && !u->bRecvIdle)
        SysTimer_Start(&u->RecvTimer);
    modify(u, false, SYS_EVT_READ | SYS_EVT_ERROR | SYS_EVT_HUP);
    // Leaves the buffer in place and marked as waiting, the state SysUart_Recv looks for before it
    // starts the pump.
    SysIo_SetIoResult(io, SYS_EWOULDBLOCK, 0, 0);
    return true;
}

// Reads until no buffer is left or, with an owner, the line has nothing more. Without an owner it
// returns after one buffer has completed. With an owner a failed buffer does not end the loop; its
// status travels with the buffer.
SysRet sys_uart_recv(SysUart *u)
{
    SysIo *io = &u->RecvIo;
    int32_t time = u->EofParams.RecvTime;
    // Stopped while bytes are being read; waitForData starts it afresh, so the pause is measured
    // from the latest data.
    if (registered(u))
        stopTimer(u, SYS_UART_RECV_TIMER);
    for (int pass = 0;; ++pass) {
        if (!registered(u))
            applyBlockingRead(u);
        SysChunk chunks[kMaxChunks];
        // On entry count is the room in chunks, afterwards the number filled in, which readv
        // needs.
        int count = pass == 0 ? kFirstChunks : kMaxChunks;
        SysBuf *buf = nullptr;
        uint32_t total = 0;
        if (!SysIo_GetIoVector(io, &buf, chunks, &count, &total))
            return SYS_RET_OK;
        // Set when these pieces reach the end of the buffer. It is read now because reporting a
        // result may move the context to another buffer.
        bool last = io->bLastPiece != 0;
        bool noRoom = total == 0;
        uint8_t scratch[kScratchSize];
        // The buffer is full but its message has not ended. Reading goes on into scratch, so the
        // surplus leaves the line and the end of the message can still be noticed.
        if (noRoom) {
            if (time == -1) {
                // Waiting without limit ends a message only with a full
                // buffer: this one is.
                if (takeRead(u, io, false, 0, true) && !registered(u))
                    return buf->IoResult;
                continue;
            }
            chunks[0].pAddr = scratch;
            chunks[0].Length = sizeof scratch;
            count = 1;
        }
        uint32_t room = noRoom ? kScratchSize : total;
        // SysChunk is passed as iovec, so its address and length members must keep that struct's
        // layout.
        ssize_t n = readv(u->ObjBase.Fd, reinterpret_cast<iovec *>(chunks), count);
        if (n < 0) {
            int err = errno;
            if (err == EINTR)
                continue;
            // EIO counts as nothing to read here. The error or hang-up event that follows puts the
            // receive context into its error state in SysUart_SendMessage.
            if (registered(u) && (err == EAGAIN || err == EWOULDBLOCK || err == EIO)) {
                if (waitForData(u, io))
                    return SYS_EWOULDBLOCK;
                continue;
            }
            SysRet status = SysUtil_MapErrCode(err);
            SysDebug_Print(5, "%sRecv failed %d %d", kPrefix, status, err);
            // Completes the buffer with the error. A registered line then tries the next queued
            // buffer, while an unregistered one returns the status to its caller.
            SysIo_SetIoResult(io, status, 0, 1);
            u->bRecvIdle = 1;
            if (!registered(u))
                return status;
            continue;
        }
        uint32_t got = static_cast<uint32_t>(n);
        if (registered(u)) {
            if (got == 0) {
                // A hung-up line reads nothing; its hang-up is reported next.
                if (waitForData(u, io))
                    return SYS_EWOULDBLOCK;
                continue;
            }
            // With receive time 0, getting 40 bytes into room for 64 ends the message, as the line
            // had no more. With -1 only filling the last piece ends it. With a positive time,
            // neither does: the receive timer reports the pause.
            bool end = (time == 0 && got < room) || (time == -1 && last && got == room);
            takeRead(u, io, noRoom, got, end);
            continue;
        }
        // A blocking read that returns nothing is the terminal's time-out;
        // one that returns less than it could at a message start is the
        // inter-byte pause.
        bool end = got == 0 ||
                   (u->TimeoutMode == SYS_UART_MODE_MSG_START && time >= kTerminalTimerMs &&
                    got < (room < 255 ? room : 255)) ||
                   (time == -1 && last && got == room);
        // The 255 in the test above matches the VMIN in force: 255 bytes into room for 1000 may
        // only have met that count, while 200 bytes show that the pause came. buf still names the
        // finished buffer, though the context has moved on.
        if (takeRead(u, io, noRoom, got, end))
            return buf->IoResult;
    }
}

/* ---- send pump ---- */

SysRet sys_uart_send(SysUart *u)
{
    // Writes until the queue is empty or the line takes no more; without an owner, until one
    // buffer is finished.
    SysIo *io = &u->SendIo;
    for (;;) {
        SysChunk chunks[kMaxChunks];
        int count = kMaxChunks;
        SysBuf *buf = nullptr;
        uint32_t total = 0;
        if (!SysIo_GetIoVector(io, &buf, chunks, &count, &total))
            return SYS_RET_OK;
        bool last = io->bLastPiece != 0;
        // An empty buffer skips the system call and goes through the success path below with 0
        // bytes.
        ssize_t n = total == 0 ? 0 : writev(u->ObjBase.Fd, reinterpret_cast<iovec *>(chunks), count);
        int err = n < 0 ? errno : 0;
        if (err == EINTR)
            continue;
        if (registered(u) && (err == EAGAIN || err == EWOULDBLOCK || (n == 0 && total > 0))) {
            if (u->TimerFlags & SYS_UART_SEND_TIMER) {
                // The line takes nothing: give it the send time, then give up.
                SysTimer_Start(&u->SendTimer);
                // This stops the context instead of leaving it waiting for write readiness.
                // SysUart_SendMessage continues only a context with bWouldBlock set, so the timer,
                // a cancel or resumeStoppedSend has to release this one.
                SysIo_SetIoResult(io, SYS_EPENDING, 0, 0);
                return SYS_EPENDING;
            }
            SysIo_SetIoResult(io, SYS_EWOULDBLOCK, 0, 0);
            modify(u, false, SYS_EVT_WRITE);
            return SYS_EWOULDBLOCK;
        }
        // A blocking write that takes nothing although there was data is reported as EIO;
        // otherwise the loop could repeat it without end.
        if (n < 0 || (n == 0 && total > 0)) {
            SysRet status = n < 0 ? SysUtil_MapErrCode(err) : SYS_EIO;
            SysDebug_Print(5, "%sSend failed %d %d", kPrefix, status, err);
            SysIo_SetIoResult(io, status, 0, 1);
            if (!registered(u))
                return status;
            continue;
        }
        // If 100 of 300 bytes were written, end stays false and the next pass maps the remaining
        // 200.
        bool end = last && static_cast<uint32_t>(n) == total;
        SysIo_SetIoResult(io, SYS_RET_OK, static_cast<uint32_t>(n), end ? 1 : 0);
        if (end && !registered(u))
            return buf->IoResult;
    }
}

/* ---- end-of-data timers (run on the owner's thread) ---- */

SysRet recvTimerExpired(SysTimer *timer)
{
    // Still running: the owner could not take the expiry now, so it was not
    // read; the loop holds the timer back and brings it again.
    if (timer->bRunning)
        return SYS_EWOULDBLOCK;
    SysUart *u = fromRecvTimer(timer);
    u->bRecvIdle = 1;
    // The pause completes the buffer with the bytes it already holds. Without a working buffer,
    // only the idle mark matters: the next byte starts a new message.
    if (u->RecvIo.WorkingBuf)
        SysIo_SetIoResult(&u->RecvIo, SYS_RET_OK, 0, 1);
    return SYS_RET_OK;
}

SysRet sendTimerExpired(SysTimer *timer)
{
    if (timer->bRunning)
        return SYS_EWOULDBLOCK;
    SysUart *u = fromSendTimer(timer);
    SysIo *io = &u->SendIo;
    if (io->bStopped && io->WorkingBuf) {
        // What the line did not take is not sent: the buffer does not come
        // back as complete.
        SysIo_SetIoResult(io, SYS_ETIMEOUT, 0, 1);
        // The pump goes on with the next queued buffer, which gets a send time of its own if the
        // line is still stuck.
        sys_uart_send(u);
    }
    return SYS_RET_OK;
}

/* A send context stopped for a timer that goes away waits for write
 * readiness instead. */
void resumeStoppedSend(SysUart *u)
{
    SysIo *io = &u->SendIo;
    if (!io->bStopped || !io->WorkingBuf)
        return;
    // Turns the stop into an ordinary wait, which the write branch of SysUart_SendMessage can pick
    // up.
    SysIo_SetIoResult(io, SYS_EWOULDBLOCK, 0, 0);
    modify(u, false, SYS_EVT_WRITE);
}

SysRet createTimer(SysUart *u, uint8_t which, int32_t timeMs)
{
    SysTimer *timer = which == SYS_UART_RECV_TIMER ? &u->RecvTimer : &u->SendTimer;
    // One-shot, and registered with the line's own owner, so its expiry is handled on the same
    // thread as the line's events. The flag is set only once the timer exists.
    SysRet ret = SysTimer_Create(static_cast<uint32_t>(timeMs), 0, u->ObjBase.pOwner, u->UserData, timer);
    if (ret != SYS_RET_OK)
        return ret;
    SysTimer_SetLocalTimer(timer, which == SYS_UART_RECV_TIMER ? recvTimerExpired : sendTimerExpired);
    u->TimerFlags = static_cast<uint8_t>(u->TimerFlags | which);
    return SYS_RET_OK;
}

SysRet sys_uart_register(void *object, SysModuleInfo *owner)
{
    auto *u = static_cast<SysUart *>(object);
    SysRet ret = SYS_RET_OK;
    if (owner) {
        ret = SysModule_RegisterObject(&u->ObjBase, owner, u->UserData);
    } else {
        // Must come before the owner is dropped: modify does nothing without one. The timers go as
        // well, since they are registered with that same owner.
        resumeStoppedSend(u);
        deleteTimer(u, SYS_UART_RECV_TIMER);
        deleteTimer(u, SYS_UART_SEND_TIMER);
        if (registered(u))
            ret = SysModule_UnregisterObject(&u->ObjBase);
    }
    if (ret == SYS_RET_OK)
        ret = SysUtil_SetBlockingMode(u->ObjBase.Fd, owner ? 0 : 1);
    // Applies the stored times again. This creates the timers under a new owner, or none without
    // an owner, and makes the next blocking read program the terminal anew.
    if (ret == SYS_RET_OK)
        ret = SysUart_SetEofParams(u, &u->EofParams);
    if (ret != SYS_RET_OK)
        SysDebug_Print(5, "%sRegister failed %d", kPrefix, ret);
    return ret;
}

void flushFor(SysUart *u, uint32_t directionMask)
{
    // Both directions flush both queues: what was read before the cancel
    // belongs to no buffer any more.
    int queues = TCIFLUSH;
    // Send and receive together give TCIOFLUSH, send alone gives TCOFLUSH, and a mask without the
    // send bit flushes only input.
    if (directionMask & SYS_IO_DIR_SEND)
        queues = (directionMask & SYS_IO_DIR_RECV) ? TCIOFLUSH : TCOFLUSH;
    term().Flush(u->ObjBase.Fd, queues);
}

/* Cancels (or resets) the chosen directions; a send context stopped for its
 * timer is released so its buffers come back. */
void stopDirections(SysUart *u, uint32_t directionMask, bool reset)
{
    if (directionMask & SYS_IO_DIR_RECV) {
        if (reset)
            SysIo_ResetIo(&u->RecvIo);
        else
            SysIo_CancelIo(&u->RecvIo);
        stopTimer(u, SYS_UART_RECV_TIMER);
        // Whatever arrives next starts a new message, even if the cancelled one was cut off in the
        // middle.
        u->bRecvIdle = 1;
    }
    if (directionMask & SYS_IO_DIR_SEND) {
        // Noted before the cancel or reset, which may change the flag.
        bool stopped = u->SendIo.bStopped != 0;
        if (reset)
            SysIo_ResetIo(&u->SendIo);
        else
            SysIo_CancelIo(&u->SendIo);
        if (stopped) {
            stopTimer(u, SYS_UART_SEND_TIMER);
            // A stopped send has no write under way that could still finish its buffer, so the
            // buffer is completed here as cancelled.
            if (u->SendIo.WorkingBuf)
                SysIo_SetIoResult(&u->SendIo, SYS_ECANCELLED, 0, 1);
        }
    }
    flushFor(u, directionMask);
}

SysRet ioSend(void *object, SysBuf *buffer)
{
    return SysUart_Send(static_cast<SysUart *>(object), buffer);
}
SysRet ioRecv(void *object, SysBuf *buffer)
{
    return SysUart_Recv(static_cast<SysUart *>(object), buffer);
}
SysRet ioCancel(void *object, uint32_t mask)
{
    return SysUart_CancelIo(static_cast<SysUart *>(object), mask);
}
SysRet ioReset(void *object, uint32_t mask)
{
    return SysUart_Reset(static_cast<SysUart *>(object), mask);
}

// Lets generic I/O code drive a line through untyped pointers. The entries must follow the member
// order of SysIoIntf.
const SysIoIntf kIoIntf = {sys_uart_register, ioSend, ioRecv, ioCancel, ioReset};

}  // namespace

extern "C" {

void SysUart_SetTermOps(const SysUartTermOps *ops)
{
    // Null brings back the C library's calls. Only the pointer is kept, so a table passed in must
    // outlive its use.
    g_termOps.store(ops ? ops : &kLibcOps, std::memory_order_release);
}

SysRet SysUart_Open(const char *path, const SysUartParams *params, SysModuleInfo *owner, void *userData,
                    SysUart *uart)
{
    SYS_CONTRACT(uart != nullptr, "!(pUart != ((void *)0))");
    SYS_CONTRACT(params != nullptr, "!(pParams != ((void *)0))");
    SYS_CONTRACT(path != nullptr, "!(pPath != ((void *)0))");
    // Done before opening, so a failed open leaves a valid record with descriptor -1, on which
    // SysUart_Close closes nothing.
    initRecord(uart, -1, userData);
    // O_NONBLOCK keeps open from waiting for a carrier signal; SysUart_Attach sets the final
    // blocking mode. O_NOCTTY prevents the line from becoming the process's controlling terminal.
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        SysRet ret = SysUtil_MapErrCode(err);
        SysDebug_Print(5, "%sOpening %s failed: %d %d", kPrefix, path, ret, err);
        return ret;
    }
    SysRet ret = SysUart_Attach(fd, params, owner, userData, uart);
    if (ret != SYS_RET_OK) {
        SysDebug_Print(5, "%sOpening %s failed: %d %d", kPrefix, path, ret, 0);
        // SysUart_Attach leaves the descriptor open when it fails, because it belongs to the
        // caller, which is this function here.
        close(fd);
    }
    return ret;
}

SysRet SysUart_Attach(int fd, const SysUartParams *params, SysModuleInfo *owner, void *userData, SysUart *uart)
{
    SYS_CONTRACT(uart != nullptr, "!(pUart != ((void *)0))");
    SYS_CONTRACT(params != nullptr, "!(pParams != ((void *)0))");
    initRecord(uart, fd, userData);
    // Drops bytes queued before this record took over the line, so they cannot appear in the first
    // message.
    term().Flush(fd, TCIOFLUSH);
    struct termios t;
    SysRet ret = SYS_RET_OK;
    int err = 0;
    if (term().GetAttr(fd, &t) != 0) {
        err = errno;
        ret = SysUtil_MapErrCode(err);
    } else {
        makeRaw(&t, params);
        // A line that refuses the settings is still attached; only failing to read them ends the
        // attach.
        if (term().SetAttr(fd, TCSANOW, &t) != 0) {
            int setErr = errno;
            SysDebug_Print(5, "%sSetting params for %p failed: %d. Ignoring this error...", kPrefix,
                           static_cast<void *>(uart), setErr);
        }
        // Set before the next call, which uses it to choose the mode for a message start.
        uart->bRecvIdle = 1;
        applyBlockingRead(uart);
        ret = owner ? sys_uart_register(uart, owner) : SysUtil_SetBlockingMode(fd, 1);
        if (ret != SYS_RET_OK && owner) {
            // Nothing of a half-made registration stays with the owner.
            deleteTimer(uart, SYS_UART_RECV_TIMER);
            deleteTimer(uart, SYS_UART_SEND_TIMER);
            if (registered(uart))
                SysModule_UnregisterObject(&uart->ObjBase);
        }
    }
    if (ret != SYS_RET_OK) {
        SysDebug_Print(5, "%sAttach %d failed for %p: %d %d", kPrefix, fd, static_cast<void *>(uart), ret, err);
        // The record lets go of the descriptor, so a later SysUart_Close on it cannot close what
        // the caller still owns.
        uart->ObjBase.Fd = -1;
    }
    return ret;
}

SysRet SysUart_SetEofParams(SysUart *uart, const SysUartEofParams *params)
{
    SYS_CONTRACT(uart != nullptr, "!(pUart != ((void *)0))");
    SYS_CONTRACT(params != nullptr, "!(pEofParams != ((void *)0))");
    // params may point at this line's own EofParams, as it does from sys_uart_register, so the
    // values are copied first.
    SysUartEofParams wanted = *params;
    SysRet ret = SYS_RET_OK;
    if (registered(uart)) {
        // The old timer goes even if the time is unchanged, since SysTimer_Create always sets up a
        // new one. A receive time of 0 or -1 needs no timer.
        deleteTimer(uart, SYS_UART_RECV_TIMER);
        if (wanted.RecvTime > 0)
            ret = createTimer(uart, SYS_UART_RECV_TIMER, wanted.RecvTime);
        if (!(wanted.SendTime > 0))
            resumeStoppedSend(uart);
        deleteTimer(uart, SYS_UART_SEND_TIMER);
        if (wanted.SendTime > 0) {
            SysRet sendRet = createTimer(uart, SYS_UART_SEND_TIMER, wanted.SendTime);
            if (ret == SYS_RET_OK)
                ret = sendRet;
        }
        if (ret != SYS_RET_OK)
            SysDebug_Print(5, "%sSetting EOF for %p failed: %d", kPrefix, static_cast<void *>(uart), ret);
    }
    // Stored even if a timer could not be created; the returned error is then the only sign of it.
    uart->EofParams = wanted;
    uart->TimeoutMode = SYS_UART_MODE_NONE;
    return ret;
}

SysRet SysUart_Send(SysUart *uart, SysBuf *buffer)
{
    SYS_CONTRACT(uart != nullptr, "!(pUart != ((void *)0))");
    SYS_CONTRACT(buffer != nullptr, "!(pBuffer != ((void *)0))");
    SysIo *io = &uart->SendIo;
    // The first buffer is already waiting for readiness or its send timer. Running the pump now
    // would write ahead of that event, so the new buffer only joins the queue.
    bool waits = io->WorkingBuf && (io->bWouldBlock || io->bStopped);
    SysIo_AddBuffer(io, buffer);
    SysRet ret = SYS_RET_OK;
    if (!waits)
        ret = sys_uart_send(uart);
    // The result is pending even if the pump finished the buffer just now, because an owner learns
    // of it through the completion.
    if (registered(uart))
        return SYS_EPENDING;
    dropCompleted(uart, io);
    return ret;
}

SysRet SysUart_Recv(SysUart *uart, SysBuf *buffer)
{
    SYS_CONTRACT(uart != nullptr, "!(pUart != ((void *)0))");
    SYS_CONTRACT(buffer != nullptr, "!(pBuffer != ((void *)0))");
    SysIo *io = &uart->RecvIo;
    // A buffer already waiting for data keeps its end-of-data timer: the
    // new one only queues behind it.
    bool waits = io->WorkingBuf && io->bWouldBlock;
    SysIo_AddBuffer(io, buffer);
    SysRet ret = SYS_RET_OK;
    if (!waits)
        ret = sys_uart_recv(uart);
    if (registered(uart))
        return SYS_EPENDING;
    // A finished or cut-off message is reported by the buffer's own result; other errors come back
    // as the pump's status.
    if (ret == SYS_RET_OK || ret == SYS_EMSGSIZE)
        ret = buffer->IoResult;
    dropCompleted(uart, io);
    return ret;
}

SysRet SysUart_CancelIo(SysUart *uart, uint32_t directionMask)
{
    SYS_CONTRACT(uart != nullptr, "!(pUart != ((void *)0))");
    stopDirections(uart, directionMask, false);
    dropCompleted(uart, &uart->RecvIo);
    dropCompleted(uart, &uart->SendIo);
    return SYS_RET_OK;
}

SysRet SysUart_Reset(SysUart *uart, uint32_t directionMask)
{
    SYS_CONTRACT(uart != nullptr, "!(pUart != ((void *)0))");
    stopDirections(uart, directionMask, true);
    // Nothing is left in flight: the resets are done at once.
    if (directionMask & SYS_IO_DIR_RECV)
        SysIo_SetResetComplete(&uart->RecvIo);
    if (directionMask & SYS_IO_DIR_SEND)
        SysIo_SetResetComplete(&uart->SendIo);
    dropCompleted(uart, &uart->RecvIo);
    dropCompleted(uart, &uart->SendIo);
    return SYS_RET_OK;
}

SysRet SysUart_Detach(SysUart *uart)
{
    SYS_CONTRACT(uart != nullptr, "!(pUart != ((void *)0))");
    // Kept before unregistering, which may clear it, because the posted messages are removed from
    // this owner afterwards, found by the line's address as their tag.
    SysModuleInfo *owner = uart->ObjBase.pOwner;
    SysRet ret = SYS_RET_OK;
    deleteTimer(uart, SYS_UART_RECV_TIMER);
    deleteTimer(uart, SYS_UART_SEND_TIMER);
    if (owner) {
        ret = SysModule_UnregisterObject(&uart->ObjBase);
        // Completions already posted name a line the owner no longer has.
        SysModule_RemovePostedMsgs(owner, reinterpret_cast<uintptr_t>(uart));
    }
    if (ret != SYS_RET_OK)
        SysDebug_Print(5, "%sDetach Failed for %p: %d %d", kPrefix, static_cast<void *>(uart), ret, 0);
    return ret;
}

// The descriptor is closed even if detaching failed, and the first error is the one returned.
// Setting it to -1 keeps a second call from closing a number that has been reused since.
SysRet SysUart_Close(SysUart *uart)
{
    SYS_CONTRACT(uart != nullptr, "!(pUart != ((void *)0))");
    SysRet ret = SysUart_Detach(uart);
    if (uart->ObjBase.Fd >= 0 && close(uart->ObjBase.Fd) != 0) {
        int err = errno;
        SysRet closeRet = SysUtil_MapErrCode(err);
        SysDebug_Print(5, "%sClose Failed %d %d", kPrefix, closeRet, err);
        if (ret == SYS_RET_OK)
            ret = closeRet;
    }
    uart->ObjBase.Fd = -1;
    return ret;
}

const SysIoIntf *SysUart_GetIoInterface(void)
{
    return &kIoIntf;
}

SysRet SysUart_HandleSysMessage(int, void *, uint32_t)
{
    return SYS_RET_OK;
}

SysRet SysUart_SendMessage(SysWaitResult *ready)
{
    auto *u = reinterpret_cast<SysUart *>(ready->pObj);
    uint32_t events = ready->Events;
    // Reading comes before the error branch, so bytes that arrived ahead of a hang-up still reach
    // a buffer before the receive context is put into its error state.
    if (events & SYS_EVT_READ) {
        if (u->RecvIo.WorkingBuf)
            sys_uart_recv(u);
        else
            modify(u, true, SYS_EVT_READ);  // no buffer: until one is queued
    }
    if (events & (SYS_EVT_ERROR | SYS_EVT_HUP)) {
        // Every receive buffer fails until the owner resets the line.
        stopTimer(u, SYS_UART_RECV_TIMER);
        // A hang-up is a lasting condition; holding these events back keeps the owner's loop from
        // being woken for it again and again.
        modify(u, true, SYS_EVT_ERROR | SYS_EVT_HUP);
        SysIo_SetErrorState(&u->RecvIo, SYS_EIO);
    }
    // A context stopped for its send timer has bWouldBlock clear and is passed over here.
    if ((events & SYS_EVT_WRITE) && u->SendIo.WorkingBuf && u->SendIo.bWouldBlock)
        sys_uart_send(u);
    return SYS_RET_OK;
}

}  // extern "C"

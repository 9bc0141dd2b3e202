/*
 * Implements an event as an eventfd for waking and a flag word for the reason. SetFlag adds bits
 * and then writes the descriptor; the owner's loop passes the ready event to SendMessage, and
 * GetFlag empties the counter and takes the bits. Both sides depend on that order, so that no bit
 * is left behind without a wake-up.
 */
#include "device/imsagent/sys/sysevent.h"

#include <errno.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "device/imsagent/sys/sysmod.h"

namespace {
const char kPrefix[] = "Sys.Event: ";
}

extern "C" {

SysRet SysEvent_Initialize(void)
{
    return SYS_RET_OK;
}

SysRet SysEvent_Shutdown(void)
{
    return SYS_RET_OK;
}

// Without an owner the event is not registered, and its user has to watch the descriptor itself.
SysRet SysEvent_Create(SysModuleInfo *owner, void *userData, SysEvent *event)
{
    SysUtil_InitObject(&event->ObjBase, SYS_OBJ_EVENT, SYS_EVT_READ);
    int fd = eventfd(0, EFD_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        SysDebug_Print(5, "%sCreate Failed: %d", kPrefix, err);
        return SysUtil_MapErrCode(err);
    }
    // Reset depends on this: on a blocking descriptor, reading a zero counter would hang instead
    // of giving EAGAIN.
    SysRet ret = SysUtil_SetBlockingMode(fd, 0);
    if (ret != SYS_RET_OK) {
        SysDebug_Print(5, "%sSet async failed %d", kPrefix, ret);
        close(fd);
        return ret;
    }
    event->ObjBase.Fd = fd;
    if (owner) {
        ret = SysModule_RegisterObject(&event->ObjBase, owner, userData);
        if (ret != SYS_RET_OK) {
            SysDebug_Print(5, "%sRegister failed %d", kPrefix, ret);
            close(fd);
            event->ObjBase.Fd = -1;
            return ret;
        }
    }
    __atomic_store_n(&event->Flags, 0u, __ATOMIC_SEQ_CST);
    return SYS_RET_OK;
}

// Signals add up in the counter: three before a read make it 3, and a single Reset takes it back
// to 0.
SysRet SysEvent_Signal(SysEvent *event)
{
    uint64_t one = 1;
    for (;;) {
        ssize_t n = write(event->ObjBase.Fd, &one, sizeof one);
        if (n == static_cast<ssize_t>(sizeof one))
            return SYS_RET_OK;
        if (n < 0 && errno == EINTR)
            continue;
        int err = n < 0 ? errno : EIO;
        SysDebug_Print(5, "%sSignal could not write eventfd %d", kPrefix, err);
        return SysUtil_MapErrCode(err);
    }
}

SysRet SysEvent_SetFlag(SysEvent *event, uint32_t bits)
{
    // The bits go in before the write, so a woken reader finds them. SetFlag(1) and SetFlag(4)
    // before one GetFlag yield 5. If the write fails, the bits stay for a later GetFlag.
    __atomic_fetch_or(&event->Flags, bits, __ATOMIC_SEQ_CST);
    SysRet ret = SysEvent_Signal(event);
    if (ret != SYS_RET_OK)
        SysDebug_Print(5, "%sSignal Failed %d", kPrefix, ret);
    return ret;
}

SysRet SysEvent_Reset(SysEvent *event)
{
    uint64_t count = 0;
    ssize_t n = read(event->ObjBase.Fd, &count, sizeof count);
    if (n == static_cast<ssize_t>(sizeof count))
        return SYS_RET_OK;
    // Nothing was signalled since the last read; this is an ordinary answer, so it isn't logged
    // here.
    if (n < 0 && errno == EAGAIN)
        return SYS_EWOULDBLOCK;
    int err = errno;
    SysDebug_Print(5, "%sReset could not read event %d", kPrefix, n < 0 ? err : 0);
    return n < 0 ? SysUtil_MapErrCode(err) : SYS_EFAIL;
}

SysRet SysEvent_GetFlag(SysEvent *event, uint32_t *pFlags)
{
    // Drain first, then take the bits. The other way round, a SetFlag in between would lose its
    // wake-up while its bit stayed set. In this order the worst case is a later wake-up that
    // yields 0. On failure *pFlags is left untouched.
    SysRet ret = SysEvent_Reset(event);
    if (ret != SYS_RET_OK) {
        SysDebug_Print(5, "%sReset Failed %d", kPrefix, ret);
        return ret;
    }
    *pFlags = __atomic_exchange_n(&event->Flags, 0u, __ATOMIC_SEQ_CST);
    return SYS_RET_OK;
}

SysRet SysEvent_Delete(SysEvent *event)
{
    SysRet ret = SYS_RET_OK;
    // Unregister while the descriptor is still open; a failure here doesn't stop the close, and
    // the first error is the one returned.
    if (event->ObjBase.pOwner) {
        ret = SysModule_UnregisterObject(&event->ObjBase);
        if (ret != SYS_RET_OK)
            SysDebug_Print(5, "%sUnregister Fail %d", kPrefix, ret);
    }
    if (event->ObjBase.Fd >= 0 && close(event->ObjBase.Fd) != 0) {
        int err = errno;
        SysDebug_Print(5, "%sClose read-fd Fail %d", kPrefix, err);
        if (ret == SYS_RET_OK)
            ret = SysUtil_MapErrCode(err);
    }
    event->ObjBase.Fd = -1;
    return ret;
}

SysRet SysEvent_SendMessage(SysWaitResult *waitResult)
{
    // Nothing here drains the counter, so the receiver has to call GetFlag or Reset.
    auto *event = reinterpret_cast<SysEvent *>(waitResult->pObj);
    SysEventMsg record = {event->ObjBase.pOwner, SYS_MSG_EVENT_SIGNALLED, nullptr, 0, event};
    intptr_t result = 0;
    return SysModule_SendEvent(nullptr, &record, &result);
}

}  // extern "C"

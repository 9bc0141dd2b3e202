/*
 * Turns a boot-time timer descriptor of the device clock into an object of a module, whose expiry
 * reaches the owner through a local function or as an event message. A timer is created stopped;
 * starting it arms the descriptor for an absolute deadline, and a periodic one is armed again when
 * its expiry is read. If the owner cannot take the message yet, the expiry stays unread and the
 * running bit stays set, which is how a local function can tell. Deleting unregisters the object
 * before closing its descriptor.
 */
#include "device/imsagent/sys/systimer.h"

#include <errno.h>
#include <unistd.h>

#include "device/imsagent/sys/sysmod.h"
#include "device/platform/clock.h"

namespace {

const char kPrefix[] = "Sys.Timer: ";

int64_t intervalNs(const SysTimer *timer)
{
    // Interval is in milliseconds. Widening comes first because 5000 ms is already 5,000,000,000
    // ns, too much for 32 bits.
    return static_cast<int64_t>(timer->Interval) * 1000000;
}

/* The next expiry of a periodic timer after its last one, skipping the
 * periods that passed while nobody read it. */
void rearmPeriodic(SysTimer *timer)
{
    int64_t step = intervalNs(timer);
    int64_t now = dev_clock_boottime_ns();
    int64_t next = timer->NextDeadline + step;
    // Keeps the original rhythm and lands after now. With a step of 10, a last deadline of 100 and
    // now at 137, next starts at 110, (137 - 110) / 10 + 1 gives 3 steps, and the result is 140.
    // The step divides here, so it must not be zero.
    if (next <= now)
        next += ((now - next) / step + 1) * step;
    timer->NextDeadline = next;
    dev_clock_timer_arm(timer->ObjBase.Fd, next);
}

}  // namespace

extern "C" {

SysRet SysTimer_Initialize(void)
{
    return SYS_RET_OK;
}

SysRet SysTimer_Shutdown(void)
{
    return SYS_RET_OK;
}

SysRet SysTimer_Create(uint32_t Interval, Sys_Bool bPeriodic, SysModuleInfo *pOwner, void *userData,
                       SysTimer *pTimer)
{
    SYS_CONTRACT(pTimer, "!(pTimer != ((void *)0))");
    SYS_CONTRACT(pOwner, "!(pOwner != ((void *)0))");
    SYS_CONTRACT((!bPeriodic) || Interval != 0, "!((!bPeriodic) || Interval != 0)");
    SysUtil_InitObject(&pTimer->ObjBase, SYS_OBJ_TIMER, SYS_EVT_READ);
    pTimer->Interval = Interval;
    pTimer->bPeriodic = bPeriodic ? 1 : 0;
    pTimer->bRunning = 0;
    pTimer->LocalFunc = nullptr;
    pTimer->NextDeadline = 0;
    // The device clock's boot-time alarm: it runs on through suspend and
    // wakes the device where the process may; virtual time in tests.
    int fd = dev_clock_boot_timer_create();
    if (fd < 0) {
        int err = errno;
        SysDebug_Print(5, "%sTimerfd failed: %d", kPrefix, err);
        return SysUtil_MapErrCode(err);
    }
    pTimer->ObjBase.Fd = fd;
    SysRet ret = SysModule_RegisterObject(&pTimer->ObjBase, pOwner, userData);
    // On failure the descriptor is closed and marked -1, so a later SysTimer_Delete does not close
    // it again.
    if (ret != SYS_RET_OK) {
        SysDebug_Print(5, "%sRegister failed %d", kPrefix, ret);
        dev_clock_timer_close(fd);
        pTimer->ObjBase.Fd = -1;
    }
    return ret;
}

// Only stores the new length, which the next SysTimer_Start uses. The timer has to be stopped.
void SysTimer_Set(SysTimer *pTimer, uint32_t intervalMs)
{
    SYS_CONTRACT(!pTimer->bRunning, "!(!pTimer->bRunning)");
    pTimer->Interval = intervalMs;
}

SysRet SysTimer_Start(SysTimer *timer)
{
    // Counted from this call, so an interval of 0 gives a deadline that is already due.
    int64_t deadline = dev_clock_boottime_ns() + intervalNs(timer);
    if (dev_clock_timer_arm(timer->ObjBase.Fd, deadline) != 0) {
        int err = errno;
        SysDebug_Print(5, "%sStart settime failed: %d", kPrefix, err);
        return SysUtil_MapErrCode(err);
    }
    timer->NextDeadline = deadline;
    timer->bRunning = 1;
    return SYS_RET_OK;
}

SysRet SysTimer_Stop(SysTimer *timer)
{
    // A deadline of 0 disarms the descriptor.
    if (dev_clock_timer_arm(timer->ObjBase.Fd, 0) != 0) {
        int err = errno;
        SysDebug_Print(5, "%sStop failed: %d", kPrefix, err);
        return SysUtil_MapErrCode(err);
    }
    // A disarmed descriptor may still hold an expiry nobody read.
    uint64_t drop;
    (void)!read(timer->ObjBase.Fd, &drop, sizeof drop);
    timer->bRunning = 0;
    return SYS_RET_OK;
}

int SysTimer_IsRunning(SysTimer *timer)
{
    return timer->bRunning;
}

SysRet SysTimer_SetLocalTimer(SysTimer *timer, SysLocalTimerFunc function)
{
    // A function set here takes the place of the owner's event message; null goes back to the
    // message.
    timer->LocalFunc = function;
    return SYS_RET_OK;
}

SysRet SysTimer_Delete(SysTimer *timer)
{
    SysRet ret = SYS_RET_OK;
    // The object leaves its owner before the descriptor is closed. A failed unregistration is
    // reported, but the descriptor is closed all the same.
    if (timer->ObjBase.pOwner) {
        ret = SysModule_UnregisterObject(&timer->ObjBase);
        if (ret != SYS_RET_OK)
            SysDebug_Print(5, "%sUnregister Fail %d", kPrefix, ret);
    }
    if (timer->ObjBase.Fd >= 0)
        dev_clock_timer_close(timer->ObjBase.Fd);
    timer->ObjBase.Fd = -1;
    timer->bRunning = 0;
    return ret;
}

SysRet SysTimer_SendMessage(SysWaitResult *waitResult)
{
    auto *timer = reinterpret_cast<SysTimer *>(waitResult->pObj);
    SysEventMsg record = {timer->ObjBase.pOwner, SYS_MSG_TIMER_EXPIRED, nullptr, 0, timer};
    // Describes the message that would be sent, so the owner can be asked whether it takes it now.
    // If not, the read below is skipped and the descriptor stays readable.
    SysMessage view = {record.pModule, record.MsgId, nullptr, 0, reinterpret_cast<uintptr_t>(timer), 0};
    if (SysModule_CheckIfBlocked(record.pModule, &view) == 0) {
        uint64_t expiries = 0;
        ssize_t n = read(timer->ObjBase.Fd, &expiries, sizeof expiries);
        if (n != static_cast<ssize_t>(sizeof expiries)) {
            SysDebug_Print(5, "%sCould not read 0x%x", kPrefix, errno);
            // Nothing expired (a stop raced the readiness): nothing to report.
            if (n < 0 && errno == EAGAIN)
                return SYS_RET_OK;
        }
        // A one-shot timer counts as stopped before its expiry is reported, so the handler may
        // start it again.
        if (!timer->bPeriodic)
            timer->bRunning = 0;
        else if (timer->bRunning)
            rearmPeriodic(timer);
    }
    // Called even when the expiry was not read, so a function on a one-shot timer has to look at
    // bRunning first.
    if (timer->LocalFunc)
        return timer->LocalFunc(timer);
    intptr_t result = 0;
    return SysModule_SendEvent(nullptr, &record, &result);
}

SysRet SysTimer_HandleSysMessage(int, void *, uint32_t)
{
    return SYS_RET_OK;
}

}  // extern "C"

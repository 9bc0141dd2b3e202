#include "device/imsagent/sys/sysfdobj.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace {

const char kPrefix[] = "Sys.FdObject: ";

/* The owner thread's set takes the descriptor only if epoll can watch it;
 * one it refuses (a regular file, a directory) would stop the process in
 * the registration's contract, so it is tried on a set of our own first. */
int probeWatchable(int fd)
{
    int probe = epoll_create1(EPOLL_CLOEXEC);
    if (probe < 0)
        return errno;
    epoll_event ev{};
    int err = epoll_ctl(probe, EPOLL_CTL_ADD, fd, &ev) == 0 ? 0 : errno;
    close(probe);
    return err;
}

SysRet modify(SysFdObject *object, bool block, uint32_t events)
{
    SysWaitResult info{&object->ObjBase, events, 0};
    return SysModule_ModifyObject(&object->ObjBase, block ? 1 : 0, &info);
}

}  // namespace

extern "C" {

SysRet SysFdObject_Attach(int fd, uint32_t eventMask, SysModuleInfo *owner, void *userData, SysFdObject *object)
{
    SYS_CONTRACT(object != nullptr, "!(pFdObj != ((void *)0))");
    SYS_CONTRACT(owner != nullptr, "!(pOwner != ((void *)0))");
    SysUtil_InitObject(&object->ObjBase, SYS_OBJ_FDOBJECT, eventMask);
    object->ObjBase.Fd = fd;
    object->OldFlags = fcntl(fd, F_GETFL);
    int err = 0;
    bool changed = false;
    if (object->OldFlags < 0) {
        err = errno;
    } else if (fcntl(fd, F_SETFL, object->OldFlags | O_NONBLOCK) != 0) {
        err = errno;
    } else {
        changed = true;
        err = probeWatchable(fd);
    }
    SysRet ret = SysUtil_MapErrCode(err);
    if (err == 0)
        ret = SysModule_RegisterObject(&object->ObjBase, owner, userData);
    if (ret != SYS_RET_OK) {
        if (changed)
            fcntl(fd, F_SETFL, object->OldFlags);
        SysDebug_Print(5, "%sFdObj: Attach failed %d %d", kPrefix, ret, err);
        object->ObjBase.Fd = -1;
    }
    return ret;
}

SysRet SysFdObject_Detach(SysFdObject *object)
{
    SYS_CONTRACT(object != nullptr, "!(pFdObj != ((void *)0))");
    SysRet ret = SysModule_UnregisterObject(&object->ObjBase);
    int err = 0;
    if (object->ObjBase.Fd >= 0 && object->OldFlags >= 0 && fcntl(object->ObjBase.Fd, F_SETFL, object->OldFlags) != 0)
        err = errno;
    if (ret == SYS_RET_OK)
        ret = SysUtil_MapErrCode(err);
    if (ret != SYS_RET_OK)
        SysDebug_Print(5, "%sFdObj: Detach failed %d %d", kPrefix, ret, err);
    return ret;
}

SysRet SysFdObject_SetEvtMask(SysFdObject *object, uint32_t mask)
{
    SYS_CONTRACT(object != nullptr, "!(pFdObj != ((void *)0))");
    uint32_t wanted = object->ObjBase.EventMask;
    uint32_t held = object->ObjBase.BlockedMask;
    // An event asked for and not wanted now comes back even when it is held
    // back: write readiness is held back after every report, and asking for
    // it again is how a module hears of it again.
    uint32_t add = mask & ~wanted;
    uint32_t drop = (wanted | held) & ~mask;
    SysRet ret = SYS_RET_OK;
    if (add)
        ret = modify(object, false, add);
    if (drop && ret == SYS_RET_OK)
        ret = modify(object, true, drop);
    return ret;
}

SysRet SysFdObject_SendMessage(SysWaitResult *waitResult)
{
    auto *object = reinterpret_cast<SysFdObject *>(waitResult->pObj);
    SysEventMsg record = {object->ObjBase.pOwner, SYS_MSG_FD_READY,
                          reinterpret_cast<void *>(static_cast<uintptr_t>(waitResult->Events)), 0, object};
    intptr_t result = 0;
    return SysModule_SendEvent(nullptr, &record, &result);
}

}  // extern "C"

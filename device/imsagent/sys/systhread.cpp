/*
 * Runs POSIX threads whose end is reported to an owner module as a message, and adds thread data
 * keys and a counting semaphore. A new thread starts in a small wrapper that calls the entry kept
 * in the caller's SysThread record and then posts to the owner, if there is one, so the record has
 * to stay valid while the entry runs. Joining is a separate step that collects the entry's return
 * value. The semaphore is built inside the caller's storage, and a timed take ends by a post or by
 * a deadline on the device clock.
 */
#include "device/imsagent/sys/systhread.h"

#include <errno.h>
#include <sched.h>
#include <string.h>

#include <condition_variable>
#include <mutex>
#include <new>

#include "device/imsagent/sys/sysmod.h"
#include "device/platform/clock.h"

namespace {

const char kPrefix[] = "Sys.Thread: ";

// count is the number of takes that can succeed without waiting. Once the semaphore is set up,
// post and take change it only with the mutex held.
struct SemImpl {
    std::mutex mutex;
    std::condition_variable cv;
    uint32_t count = 0;
};
static_assert(sizeof(SemImpl) <= sizeof(SysSem::Storage), "semaphore storage too small");
static_assert(alignof(SemImpl) <= 16, "semaphore storage alignment");

// The storage is a byte array in which SysSem_Init built the object; launder gives a valid pointer
// to that object. It may be used only between SysSem_Init and SysSem_Destroy.
SemImpl *impl(SysSem *sem)
{
    return std::launder(reinterpret_cast<SemImpl *>(sem->Storage));
}

// Classes run from -2, the most urgent, to 3. The steps are 20 apart (-2 gives 99, 0 gives 59, 2
// gives 19) until class 3 ends at 0. An unknown class returns false and leaves *priority
// untouched.
bool priorityOfClass(int32_t cls, int *priority)
{
    switch (cls) {
    case -2:
        *priority = 99;
        return true;
    case -1:
        *priority = 79;
        return true;
    case 0:
        *priority = 59;
        return true;
    case 1:
        *priority = 39;
        return true;
    case 2:
        *priority = 19;
        return true;
    case 3:
        *priority = 0;
        return true;
    default:
        return false;
    }
}

void *sys_thread_main(void *arg)
{
    auto *thread = static_cast<SysThread *>(arg);
    // The record may be freed by the owner once it hears of the end.
    SysModuleInfo *owner = thread->pOwner;
    int32_t priority = thread->PriorityClass;
    void *result = thread->Entry(thread);
    if (owner) {
        SysPostOptions options = {};
        options.Flags = SYS_POST_PRIORITY | SYS_POST_TAG;
        options.Priority = priority;
        // The tag is the record's address used as a plain number, so the record is not read here
        // after the entry has returned.
        options.Tag = reinterpret_cast<uintptr_t>(thread);
        SysModule_PostMessage(owner, SYS_MSG_THREAD_ENDED, nullptr, 0, &options);
    }
    return result;
}

}  // namespace

extern "C" {

SysRet SysThread_Create(SysThreadEntry entry, SysModuleInfo *owner, const SysThreadParams *params, SysThread *pThread)
{
    SYS_CONTRACT(pThread, "!(pThread != ((void *)0))");
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Without params the thread keeps default attributes and class 0, which is later also the
    // priority of its end message.
    int32_t cls = 0;
    if (params) {
        int priority = 0;
        if (!priorityOfClass(params->PriorityClass, &priority)) {
            pthread_attr_destroy(&attr);
            return SYS_EINVAL;
        }
        cls = params->PriorityClass;
        sched_param sp{};
        sp.sched_priority = priority;
        // Applied only where the thread does not inherit its scheduling;
        // a host that refuses the value keeps its own.
        (void)pthread_attr_setschedparam(&attr, &sp);
        if (params->StackSize)
            pthread_attr_setstacksize(&attr, params->StackSize);
    }
    // Filled in before the thread exists, because it may read these fields before the create call
    // returns.
    pThread->pOwner = owner;
    pThread->Entry = entry;
    pThread->PriorityClass = cls;
    // The program's thread: virtual time waits for it while it works.
    int err = dev_clock_thread_create(&pThread->Handle, &attr, sys_thread_main, pThread);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        SysDebug_Print(5, "%sCreate Failed %d", kPrefix, err);
        return SysUtil_MapErrCode(err);
    }
    return SYS_RET_OK;
}

// With a thread, blocks until it ends and passes on the entry's return value. With null, the
// calling thread detaches itself, so nobody has to join it. A failed join or detach is only
// logged, and *pExit is then null.
SysRet SysThread_Destroy(SysThread *thread, void **pExit)
{
    if (thread) {
        void *value = nullptr;
        int err = pthread_join(thread->Handle, &value);
        if (err != 0)
            SysDebug_Print(5, "%sJoin fail %d", kPrefix, err);
        if (pExit)
            *pExit = value;
        return SYS_RET_OK;
    }
    int err = pthread_detach(pthread_self());
    if (err != 0)
        SysDebug_Print(5, "%sDetach fail %d", kPrefix, err);
    if (pExit)
        *pExit = nullptr;
    return SYS_RET_OK;
}

SysRet SysThread_CreateDataKey(pthread_key_t *pKey)
{
    // No destructor is given, so a value still set when its thread exits is not released through
    // the key.
    int err = pthread_key_create(pKey, nullptr);
    if (err != 0) {
        SysDebug_Print(5, "%sCreate key failed %d", kPrefix, err);
        return SYS_EFAIL;
    }
    return SYS_RET_OK;
}

void *SysThread_GetData(pthread_key_t *pKey)
{
    return pthread_getspecific(*pKey);
}

SysRet SysThread_SetData(pthread_key_t *pKey, void *value)
{
    int err = pthread_setspecific(*pKey, value);
    // Reading the value back makes success mean that this thread now really gets that value from
    // the key.
    void *back = pthread_getspecific(*pKey);
    if (err != 0 || back != value) {
        SysDebug_Print(5, "%sSet TLS key %p(%d) to %p failed %d %p", kPrefix, static_cast<void *>(pKey),
                       static_cast<int>(*pKey), value, err, back);
        return SYS_EFAIL;
    }
    return SYS_RET_OK;
}

SysRet SysThread_DeleteDataKey(pthread_key_t *pKey)
{
    return pthread_key_delete(*pKey) == 0 ? SYS_RET_OK : SYS_EFAIL;
}

SysRet SysSem_Init(SysSem *sem, uint32_t value)
{
    // Builds the object in place without allocating. This must be finished before another thread
    // uses the semaphore.
    new (sem->Storage) SemImpl();
    impl(sem)->count = value;
    return SYS_RET_OK;
}

SysRet SysSem_Post(SysSem *sem)
{
    SemImpl *s = impl(sem);
    std::lock_guard<std::mutex> lock(s->mutex);
    ++s->count;
    // One post adds one unit, so waking one waiter is enough.
    s->cv.notify_one();
    return SYS_RET_OK;
}

SysRet SysSem_Destroy(SysSem *sem)
{
    // Only the object ends here; the bytes belong to the caller. No thread may still be waiting on
    // the semaphore.
    impl(sem)->~SemImpl();
    return SYS_RET_OK;
}

SysRet SysSem_Take(SysSem *sem, int32_t timeoutMs)
{
    SemImpl *s = impl(sem);
    std::unique_lock<std::mutex> lock(s->mutex);
    auto available = [s] { return s->count > 0; };
    bool got;
    if (timeoutMs == 0) {
        got = available();
    } else {
        // A timeout of 250 becomes the present time plus 250 ms in nanoseconds, widened to 64 bits
        // before the multiplication. Any negative value waits without a deadline.
        int64_t deadline = timeoutMs < 0 ? device::kNoDeadline
                                         : device::clock().monotonicNs() + int64_t{timeoutMs} * device::kNsPerMs;
        got = device::clock().waitUntil(lock, s->cv, deadline, available);
    }
    if (!got)
        return SYS_ETIMEOUT;
    --s->count;
    return SYS_RET_OK;
}

}  // extern "C"

/*
 * Runs message-driven modules on threads that each have a queue, a wake event and an epoll handle
 * list, served one item per pass by my_SysModule_MessageLoop. A post hands over a cached record
 * and returns, while a send queues a record from the caller's stack and blocks until complete()
 * marks it done, running a nested loop if the caller is a module thread. SysModule_CheckIfBlocked
 * decides whether a target may run now, and dispatch then calls its handler. A smaller priority
 * number wins. SysModule_Initialize has to come first, since it makes the key that ties a thread
 * to its SysThreadInfo.
 */
#include "device/imsagent/sys/sysmod.h"

#include <limits.h>
#include <sys/epoll.h>
#include <string.h>

#include <atomic>
#include <new>

#include "device/imsagent/sys/sysevent.h"
#include "device/imsagent/sys/systimer.h"
#include "device/imsagent/sys/sysfdobj.h"
#include "device/imsagent/sys/syssocket.h"
#include "device/imsagent/sys/sysuart.h"
#include "device/platform/clock.h"

extern std::atomic<int> g_sysUsr1Pending;
extern std::atomic<int> g_sysUsr1Fd;

// Describes what a waiting module accepts. It lives on the waiter's stack and hangs off the
// module's pWaitFilter only while the nested loop runs, so the previous filter has to be put back
// before that frame ends.
struct SysWaitFilter {
    int32_t Type;
    intptr_t Value;
    void *Argument;
    std::atomic<int> Done;
    // Where dispatch puts the handler's result; null when the waiter takes the result from its
    // message record instead.
    intptr_t *pResult;
};

namespace {

const char kPrefix[] = "Sys.Module: ";

enum : uint8_t {
    kOwned = 1 << 0,
    kPosted = 1 << 1,
    kEvent = 1 << 2,
};
enum { kWakeNone = 0, kWakeEvent = 1, kWakeSem = 2 };
enum { kClassUser = 0, kClassInternal = -1 };
enum { kOpRegisterObject = 0, kOpModifyObject = 1, kOpUnregisterObject = 2, kOpUnregisterModule = 3 };

// One queued or running message. Posted records come from the target thread's cache and go back to
// it; sent records and events sit on a caller's stack, which is why kPosted decides how complete()
// disposes of one.
struct SysMessageInfo {
    SysQueueNode Node;  // first: the queue works on the record itself
    SysMessage View;
    SysPostCallback Callback;
    std::atomic<int> Done;
    void *pWakeObj;
    void *Context;
    intptr_t Result;
    int32_t Class;
    uint8_t Flags;
    uint8_t WakeKind;
    // 0 is an ordinary message, 1 one that was forced or sent from inside a callback. dispatch
    // stores 2 when such a message is delivered although its target is blocked.
    uint8_t Mode;
    // Links the stack of messages being handled. removeQueued borrows it for its private list,
    // which works because a queued message is not on that stack yet.
    SysMessageInfo *pNextHandled;
};

struct SemNode {
    void *pLink;  // the cache's link word
    SysSem Sem;
};

}  // namespace

// State of one module thread. Mutex guards the queue, MsgCount and the cursor, which other threads
// reach when they post; pModules is changed under g_moduleMutex. The held list, pCurrModule,
// pHandled and BlockLevel have no lock and are changed only on the thread itself.
struct SysThreadInfo {
    // Has to stay the first member: my_SysModule_Start casts the SysThread pointer it gets back to
    // the whole record.
    SysThread Thread;
    int32_t SimNum;
    int32_t ThreadId;
    SysQueue Queue;
    uint32_t MsgCount;
    // Next message to look at. It moves past blocked messages one per pass, and null means the
    // queue has been gone through.
    SysQueueNode *pCursor;
    SysCache MsgCache;
    SysMessageInfo *pHandled;  // newest first
    SysEvent WakeEvent;
    pthread_mutex_t Mutex;
    SysModuleInfo *pModules;
    SysHandleList HdList;
    SysObjBase *pHeldLast;  // circular through pLink: last->pLink is the first
    SysModuleInfo *pCurrModule;
    // Lowest priority number among the owners of messages and objects passed over as blocked,
    // INT_MAX when there are none. SysModule_WaitMessage uses it to tell whether retrying the held
    // objects is worthwhile.
    int32_t BlockLevel;
    SysCache SemCache;
    // 0 while the thread is in use, 1 once its last module is gone, 2 when the loop's own thread
    // has to clean up and free this record after leaving the loop.
    std::atomic<int> Stop;
    SysThreadInfo *pNext;
    bool SystemThread;
};

namespace {

// Guards g_threads and the module list of each thread. Where both locks are needed, as in
// SysModule_Dump, this one is taken before a thread's Mutex.
pthread_mutex_t g_moduleMutex = PTHREAD_MUTEX_INITIALIZER;
SysThreadInfo *g_threads = nullptr;
pthread_key_t g_threadKey;
bool g_keyValid = false;

// Maps a module or submodule pointer to the module that carries thread, priority and filter. The
// flag is read before it is known which of the two was passed, so both layouts must keep it at the
// same place, and it must read 0 in a module.
SysModuleInfo *resolve(void *module)
{
    auto *sub = static_cast<SysSubModuleInfo *>(module);
    return sub->bSubModule ? sub->pParent : static_cast<SysModuleInfo *>(module);
}

SysMessageInfo *fromNode(SysQueueNode *node)
{
    return reinterpret_cast<SysMessageInfo *>(node);
}

// Compares by View.Priority, with the existing element on the left: existing 3 against new 7 gives
// -1, existing 7 against new 3 gives 1, equal values give 0.
int byPriority(const SysQueueNode *newElement, const SysQueueNode *existing)
{
    int32_t a = reinterpret_cast<const SysMessageInfo *>(existing)->View.Priority;
    int32_t b = reinterpret_cast<const SysMessageInfo *>(newElement)->View.Priority;
    return a < b ? -1 : (a > b ? 1 : 0);
}

void enqueue(SysThreadInfo *t, SysMessageInfo *msg)
{
    pthread_mutex_lock(&t->Mutex);
    // The cursor goes along by address, so that the queue can keep it in step with the insertion
    // while the lock is held.
    SysQueue_Add(&t->Queue, &msg->Node, byPriority, &t->pCursor);
    ++t->MsgCount;
    pthread_mutex_unlock(&t->Mutex);
    SysEvent_Signal(&t->WakeEvent);
}

// Returns 0 when the filter lets the message through and 2 when it doesn't. SYS_WAIT_NONE holds
// nothing back, while a type without a case here, such as the SYS_WAIT_ALL that dispatch sets,
// holds back everything. When called from serveOneMessage, a predicate runs with the thread mutex
// held, so it must not post to that thread.
int filterVerdict(SysWaitFilter *filter, SysMessage *view)
{
    switch (filter->Type) {
    case SYS_WAIT_NONE:
        return 0;
    case SYS_WAIT_ID:
        return view->MsgId == filter->Value ? 0 : 2;
    case SYS_WAIT_NOT_ID:
        return view->MsgId != filter->Value ? 0 : 2;
    case SYS_WAIT_PREDICATE:
        return reinterpret_cast<SysWaitPredicate>(filter->Value)(view, filter->Argument) ? 0 : 2;
    default:
        return 2;
    }
}

/* ---- completion ---- */

void *allocMessage(void *)
{
    // Cached records are reused as they are, so the atomic is constructed only here, on first
    // allocation, and SysModule_PostMessage assigns the other fields anew for each message.
    void *record = Sys_Calloc_CC(sizeof(SysMessageInfo), "SysModule_PostMessage", __LINE__);
    if (record)
        new (&static_cast<SysMessageInfo *>(record)->Done) std::atomic<int>(0);
    return record;
}

// Ends a message's life. For a post the callback gets 1 if a handler ran and 2 if the message was
// taken off the queue, and the payload is freed only after that, so the callback can still read
// it. For a send the result is stored and the sender released.
void complete(SysThreadInfo *t, SysMessageInfo *msg, bool handled, intptr_t result)
{
    if (msg->Flags & kPosted) {
        if (msg->Callback)
            msg->Callback(&msg->View, handled ? 1 : 2, result, msg->Context);
        if ((msg->Flags & kOwned) && msg->View.Param)
            Sys_Free_CC(msg->View.Param, "my_SysModule_SetMsgProcessComplete", __LINE__);
        msg->Done.store(0);
        SysCache_Free(&t->MsgCache, msg);
        return;
    }
    // A sender is waiting for a real result, so a sent message may not be dropped. That is why the
    // match functions for unregistering and RemovePostedMsgs test kPosted.
    SYS_CONTRACT(handled, "!(bProcessed != ((Sys_Bool) 0))");
    // The sender's record lives on its stack: nothing of it is touched
    // after the done flag is set.
    int kind = msg->WakeKind;
    void *wake = msg->pWakeObj;
    msg->Result = result;
    // The release store pairs with the acquire load in the message loop: a sender that sees 1 also
    // sees Result, which therefore has to be written first.
    msg->Done.store(1, std::memory_order_release);
    if (kind == kWakeEvent)
        SysEvent_Signal(static_cast<SysEvent *>(wake));
    else if (kind == kWakeSem)
        SysSem_Post(static_cast<SysSem *>(wake));
}

/* Takes the queued messages that match off the queue (under the thread
 * mutex) and completes them as not handled (outside it). */
template <typename Match>
void removeQueued(SysThreadInfo *t, Match match)
{
    // Callbacks run after the unlock because they may post to this same thread, and enqueue would
    // then lock a mutex its own thread already holds.
    SysMessageInfo *removed = nullptr;
    pthread_mutex_lock(&t->Mutex);
    SysQueueNode *node = SysQueue_GetNext(&t->Queue, nullptr);
    while (node) {
        // Fetched before the delete, since the node's links can't be relied on once it is off the
        // queue.
        SysQueueNode *next = SysQueue_GetNext(&t->Queue, node);
        SysMessageInfo *msg = fromNode(node);
        if (match(msg)) {
            SysQueue_Delete(&t->Queue, node, &t->pCursor);
            --t->MsgCount;
            msg->pNextHandled = removed;
            removed = msg;
        }
        node = next;
    }
    t->pCursor = SysQueue_GetNext(&t->Queue, nullptr);
    pthread_mutex_unlock(&t->Mutex);
    // Completed in queue order.
    SysMessageInfo *ordered = nullptr;
    // Pushing to the front reversed the matches, so they are reversed once more: A, B, C were
    // collected as C, B, A and leave this loop as A, B, C.
    while (removed) {
        SysMessageInfo *next = removed->pNextHandled;
        removed->pNextHandled = ordered;
        ordered = removed;
        removed = next;
    }
    while (ordered) {
        SysMessageInfo *next = ordered->pNextHandled;
        complete(t, ordered, false, 0);
        ordered = next;
    }
}

/* ---- held-back objects ---- */

bool inHeldList(SysObjBase *object)
{
    // Even a lone object links to itself, so a non-null pLink means listed. SysModule_InitObject
    // has to clear it before an object is first used.
    return object->pLink != nullptr;
}

// Appends at the end of the ring and does nothing for an object already in it. With A alone, A
// links to A; adding B gives A to B and B to A, with pHeldLast at B, so the first is found through
// the last.
void holdBack(SysThreadInfo *t, SysObjBase *object)
{
    if (inHeldList(object))
        return;
    if (!t->pHeldLast) {
        object->pLink = object;
    } else {
        object->pLink = t->pHeldLast->pLink;
        t->pHeldLast->pLink = object;
    }
    t->pHeldLast = object;
}

// Unlinks one object, if it is held. The object must be in this thread's ring, because the search
// for its predecessor stops only on finding it.
void dropHeld(SysThreadInfo *t, SysObjBase *object)
{
    if (!inHeldList(object) || !t->pHeldLast)
        return;
    SysObjBase *prev = t->pHeldLast;
    while (prev->pLink != object)
        prev = static_cast<SysObjBase *>(prev->pLink);
    // The search starts at the last element, so predecessor and object are the same only when the
    // ring has a single member.
    if (prev == object) {
        t->pHeldLast = nullptr;
    } else {
        prev->pLink = object->pLink;
        if (t->pHeldLast == object)
            t->pHeldLast = prev;
    }
    object->pLink = nullptr;
}

// Gives the held objects another chance, oldest first. Each is unlinked before its events are
// turned back on, so that it can be held back again if its owner is still blocked.
void releaseHeld(SysThreadInfo *t)
{
    while (t->pHeldLast) {
        auto *first = static_cast<SysObjBase *>(t->pHeldLast->pLink);
        dropHeld(t, first);
        SysHandleList_UnblockEvents(&t->HdList, first, nullptr);
    }
}

/* ---- dispatch ---- */

intptr_t runInternal(SysThreadInfo *t, SysMessageInfo *msg);

// Runs one message on the current thread, making its module the running one and restoring the
// previous afterwards, so calls nest. The message class picks between the module's handler, the
// internal operations and the timer code; another class gives 0.
intptr_t dispatch(SysThreadInfo *t, SysMessageInfo *msg, int32_t cls, int mode)
{
    SysModuleInfo *module = resolve(msg->View.pModule);
    SysModuleInfo *previous = t->pCurrModule;
    t->pCurrModule = module;
    if (mode != 0)
        ++module->CbDepth;
    msg->Mode = static_cast<uint8_t>(mode);
    msg->pNextHandled = t->pHandled;
    t->pHandled = msg;

    intptr_t *resultSlot = nullptr;
    intptr_t result = 0;
    if (cls == kClassUser) {
        // This message is what the module waits for. Marking the filter done and closing it to
        // further messages before the handler runs keeps a second match from slipping in during
        // that handler. Mode 2 skips this, since such a message was let in past the block and must
        // not end the wait.
        if (mode != 2 && module->pWaitFilter) {
            module->pWaitFilter->Type = SYS_WAIT_ALL;
            module->pWaitFilter->Done.store(1);
            // Read now because the handler may itself wait and swap pWaitFilter for a while.
            resultSlot = module->pWaitFilter->pResult;
        }
        auto *sub = static_cast<SysSubModuleInfo *>(msg->View.pModule);
        // A submodule whose handler has been cleared ignores the message and yields 0, whereas a
        // module must still have one.
        if (sub->bSubModule) {
            if (sub->Handler)
                result = sub->Handler(&msg->View, sub->UserData);
        } else {
            SYS_CONTRACT(module->MsgHandler, "!(pModuleInfo->MsgHandler != ((void *)0))");
            result = module->MsgHandler(&msg->View, module->UserData);
        }
    } else if (cls == kClassInternal) {
        result = runInternal(t, msg);
    } else if (cls == SYS_OBJ_TIMER + 1) {
        result = SysTimer_HandleSysMessage(msg->View.MsgId, msg->View.Param, msg->View.Size);
    }

    t->pHandled = msg->pNextHandled;
    if (mode != 0)
        --module->CbDepth;
    t->pCurrModule = previous;
    // With this handler finished, messages and objects passed over earlier may have become
    // eligible. The cursor goes back to the head, the held objects are released and the wake event
    // is set, so that the loop looks at all of them again.
    pthread_mutex_lock(&t->Mutex);
    bool pending = t->MsgCount > 0 || t->pHeldLast;
    if (pending)
        t->pCursor = SysQueue_GetNext(&t->Queue, nullptr);
    pthread_mutex_unlock(&t->Mutex);
    if (pending) {
        releaseHeld(t);
        SysEvent_Signal(&t->WakeEvent);
        t->BlockLevel = INT_MAX;
    }
    if (resultSlot)
        *resultSlot = result;
    return result;
}

/* ---- the message loop ---- */

typedef SysRet (*ObjectSendMessage)(SysWaitResult *);
// Indexed by the object's Type, so the order must follow the type numbers and the bound of 5 in
// handleObject must match the table's length.
const ObjectSendMessage kObjectTable[] = {SysEvent_SendMessage, SysTimer_SendMessage, SysSocket_SendMessage,
                                          SysUart_SendMessage, SysFdObject_SendMessage};

// Passes a ready object to the send function of its type. If the owner can't take the event now,
// the object is held back and its events are blocked until releaseHeld, so the loop isn't handed
// the same readiness over and over.
void handleObject(SysThreadInfo *t, SysWaitResult *ready)
{
    SysObjBase *object = ready->pObj;
    ObjectSendMessage send = object->Type >= 0 && object->Type < 5 ? kObjectTable[object->Type] : nullptr;
    SysRet r = send ? send(ready) : SYS_EWOULDBLOCK;
    if (r != SYS_EWOULDBLOCK)
        return;
    SysDebug_Print(6, "%sresult SYS_EWOULDBLOCK blocked ", kPrefix);
    holdBack(t, object);
    SysHandleList_BlockEvents(&t->HdList, object, ready);
    if (object->pOwner && object->pOwner->Priority < t->BlockLevel)
        t->BlockLevel = object->pOwner->Priority;
}

/* One pass over the queue: false when there was nothing to hand out. */
void serveOneMessage(SysThreadInfo *t)
{
    // Picks at most one message, starting at the cursor. An empty cursor resets the wake event
    // under the same lock that enqueue takes for adding; as enqueue signals after adding, a
    // message that arrives later sets the event again.
    pthread_mutex_lock(&t->Mutex);
    SysQueueNode *node = t->pCursor;
    if (!node) {
        SysEvent_Reset(&t->WakeEvent);
        pthread_mutex_unlock(&t->Mutex);
        return;
    }
    SysMessageInfo *chosen = fromNode(node);
    int mode = chosen->Mode;
    if (SysModule_CheckIfBlocked(chosen->View.pModule, &chosen->View) != 0) {
        // A forced or callback message goes through in spite of the block. Its target may be the
        // very module that waits for the sender, and holding it back would leave both waiting.
        if (chosen->Mode != 0) {
            mode = 2;
        } else {
            chosen = nullptr;
            // The head is blocked, so the rest is searched for the first message that is either
            // exempt or deliverable. Say the running module has priority 5 and the queue holds
            // targets 7, 6 and 4, without filters or forced messages: the third is chosen and
            // BlockLevel is at most 4.
            for (SysQueueNode *scan = node; scan; scan = SysQueue_GetNext(&t->Queue, scan)) {
                SysMessageInfo *msg = fromNode(scan);
                SysModuleInfo *module = resolve(msg->View.pModule);
                if (module->Priority < t->BlockLevel)
                    t->BlockLevel = module->Priority;
                if (msg->Mode != 0) {
                    chosen = msg;
                    mode = 2;
                    break;
                }
                if (SysModule_CheckIfBlocked(msg->View.pModule, &msg->View) == 0) {
                    chosen = msg;
                    mode = 0;
                    break;
                }
            }
            if (!chosen) {
                // The wake-up event stays set: the next pass goes on from here.
                t->pCursor = SysQueue_GetNext(&t->Queue, node);
                pthread_mutex_unlock(&t->Mutex);
                return;
            }
        }
    }
    SysQueue_Delete(&t->Queue, &chosen->Node, &t->pCursor);
    --t->MsgCount;
    // Released before callback and handler run, since both may post to or send on this thread.
    pthread_mutex_unlock(&t->Mutex);

    // Phase 0 tells the poster that handling is about to start; complete() later reports phase 1.
    if ((chosen->Flags & kPosted) && chosen->Callback)
        chosen->Callback(&chosen->View, 0, 0, chosen->Context);
    intptr_t result = dispatch(t, chosen, chosen->Class, mode);
    complete(t, chosen, true, result);
}

// What SysHandleList_Wait hands back for the dump request of SIGUSR1: it
// is no object of any module.
SysObjBase g_usr1Request = {nullptr, -1, nullptr, -1, SYS_EVT_READ, 0, -1};

// Serves the thread until *pStop is non-zero. The outermost call watches the thread's Stop; a
// nested one watches a message's or filter's Done flag, so the same loop serves for sends and
// waits. A failed wait ends it with the error.
SysRet my_SysModule_MessageLoop(SysThreadInfo *t, const std::atomic<int> *pStop)
{
    while (!pStop->load(std::memory_order_acquire)) {
        // The exchange lets a single thread take the request, even though every watching thread is
        // woken.
        if (g_sysUsr1Pending.exchange(0))
            SysObject_Dump();
        SysWaitResult ready;
        SysRet r = SysHandleList_Wait(&t->HdList, &ready, nullptr);
        if (r != SYS_RET_OK) {
            SysDebug_Print(5, "%s%s Result  is %d", kPrefix, "my_SysModule_MessageLoop", r);
            return r;
        }
        if (ready.pObj == &g_usr1Request)
            continue;  // the dump runs at the top of the loop
        // One message per pass is enough: the wake event stays set while the cursor has work, and
        // in between the stop flag and other ready objects get their turn.
        if (ready.pObj != &t->WakeEvent.ObjBase) {
            handleObject(t, &ready);
            continue;
        }
        serveOneMessage(t);
    }
    return SYS_RET_OK;
}

/* ---- module threads ---- */

void *allocSemNode(void *)
{
    auto *node = static_cast<SemNode *>(Sys_Calloc_CC(sizeof(SemNode), "SysModule_SendMessageImpl", __LINE__));
    // Starts at 0, so the sender's take blocks until complete() posts. One post and one take per
    // send bring it back to 0 for the next user of the cached node.
    if (node)
        SysSem_Init(&node->Sem, 0);
    return node;
}

void releaseMessage(void *record, void *)
{
    Sys_Free_CC(record, "my_SysModule_CleanupThread", __LINE__);
}

void releaseSemNode(void *record, void *)
{
    SysSem_Destroy(&static_cast<SemNode *>(record)->Sem);
    Sys_Free_CC(record, "my_SysModule_CleanupThread", __LINE__);
}

bool watchUsr1(SysThreadInfo *t)
{
    int fd = g_sysUsr1Fd.load();
    if (fd < 0)
        return true;  // the layer's port is not up: no signal handler either
    epoll_event ev{};
    // Edge-triggered because the loop doesn't read this descriptor: with level triggering, one
    // request would end every later wait at once.
    ev.events = EPOLLIN | EPOLLET;
    ev.data.ptr = &g_usr1Request;
    return epoll_ctl(t->HdList.EpollFd, EPOLL_CTL_ADD, fd, &ev) == 0;
}

// Builds the thread record, or returns null after undoing what was done. Queue, cursor and lists
// get no set-up call and rely on the zeroed allocation.
SysThreadInfo *newThreadInfo(int32_t id, int32_t sim)
{
    auto *t = static_cast<SysThreadInfo *>(Sys_Calloc_CC(sizeof(SysThreadInfo), "SysModule_Register", __LINE__));
    if (!t)
        return nullptr;
    new (&t->Stop) std::atomic<int>(0);
    t->ThreadId = id;
    t->SimNum = sim;
    t->BlockLevel = INT_MAX;
    SysCache_Init(&t->MsgCache);
    SysCache_Init(&t->SemCache);
    pthread_mutex_init(&t->Mutex, nullptr);
    if (SysHandleList_Create(&t->HdList) != SYS_RET_OK || SysEvent_Create(nullptr, nullptr, &t->WakeEvent) != SYS_RET_OK ||
        SysHandleList_AddHandle(&t->HdList, &t->WakeEvent.ObjBase, 0, nullptr) != SYS_RET_OK ||
        !watchUsr1(t)) {
        // The record was zeroed, so a descriptor above 0 shows that the wake event was created
        // before the failing step.
        if (t->WakeEvent.ObjBase.Fd > 0)
            SysEvent_Delete(&t->WakeEvent);
        SysHandleList_Delete(&t->HdList);
        pthread_mutex_destroy(&t->Mutex);
        SysCache_ClearCache(&t->MsgCache, nullptr, nullptr);
        SysCache_ClearCache(&t->SemCache, nullptr, nullptr);
        Sys_Free_CC(t, "SysModule_Register", __LINE__);
        return nullptr;
    }
    return t;
}

// Tears down what the record holds but leaves the record itself to freeThreadInfo. The queue is
// emptied first, because completing a posted message returns it to MsgCache and takes the mutex,
// both of which go away afterwards.
void my_SysModule_CleanupThread(SysThreadInfo *t)
{
    dev_clock_sleep_ns(1000000);
    removeQueued(t, [](SysMessageInfo *) { return true; });
    SysCache_ClearCache(&t->MsgCache, releaseMessage, nullptr);
    SysCache_ClearCache(&t->SemCache, releaseSemNode, nullptr);
    pthread_mutex_destroy(&t->Mutex);
    SysHandleList_RemoveHandle(&t->HdList, &t->WakeEvent.ObjBase);
    SysEvent_Delete(&t->WakeEvent);
    SysHandleList_Delete(&t->HdList);
}

void freeThreadInfo(SysThreadInfo *t)
{
    t->Stop.~atomic<int>();
    Sys_Free_CC(t, "my_SysModule_CleanupThread", __LINE__);
}

void *my_SysModule_Start(SysThread *thread)
{
    auto *t = reinterpret_cast<SysThreadInfo *>(thread);
    my_SysModule_SetCurrThreadInfo(t);
    {
        // Also a caller's own thread that runs the loop: virtual time waits
        // for it while it serves a message.
        device::ClockThread participant;
        my_SysModule_MessageLoop(t, &t->Stop);
    }
    my_SysModule_SetCurrThreadInfo(nullptr);
    // With 2, nobody else will free the record, so this thread does it. With 1,
    // SysModule_Unregister on another thread destroys the thread and then frees it.
    if (t->Stop.load() == 2) {
        if (t->ThreadId != SYS_THREAD_CURRENT_RUN && t->SystemThread)
            SysThread_Destroy(nullptr, nullptr);
        my_SysModule_CleanupThread(t);
        freeThreadInfo(t);
    }
    return nullptr;
}

void unlinkThread(SysThreadInfo *t)
{
    for (SysThreadInfo **p = &g_threads; *p; p = &(*p)->pNext) {
        if (*p == t) {
            *p = t->pNext;
            return;
        }
    }
}

/* ---- internal operations ---- */

struct ObjectOp {
    SysObjBase *object;
    SysModuleInfo *owner;
    Sys_Bool block;
    const SysWaitResult *info;
};

struct UnregisterOp {
    SysModuleInfo *pModule;
    void *param;
    uint32_t size;
};

// Runs an operation on the thread that owns the module, so its handle list and held list are
// changed from one thread only. It is forced, so priorities don't matter, and since the call
// waits, param may point to the caller's stack. The size only satisfies the non-null check; the
// operations read param by its own type.
intptr_t sendInternal(SysModuleInfo *module, int op, void *param)
{
    SysSendOptions options = {};
    options.Flags = SYS_SEND_CLASS;
    options.Class = kClassInternal;
    return SysModule_SendMessageImpl(module, op, param, sizeof(void *), &options, 1);
}

// Must run on thread t. Posted messages whose Tag is the object's address go too, so that no
// handler later gets one for an object that has left.
void unregisterObjectHere(SysThreadInfo *t, SysObjBase *object)
{
    SysHandleList_RemoveHandle(&t->HdList, object);
    uintptr_t tag = reinterpret_cast<uintptr_t>(object);
    removeQueued(t, [tag](SysMessageInfo *msg) { return msg->View.Tag == tag && (msg->Flags & kPosted); });
    object->pOwner = nullptr;
    dropHeld(t, object);
}

intptr_t runInternal(SysThreadInfo *t, SysMessageInfo *msg)
{
    switch (msg->View.MsgId) {
    case kOpRegisterObject: {
        auto *op = static_cast<ObjectOp *>(msg->View.Param);
        // An object moves between modules by first leaving its old owner, on that owner's thread.
        // The same op can be passed on because the unregister operation reads only its object
        // field.
        if (op->object->pOwner) {
            if (op->object->pOwner->pThread == t)
                unregisterObjectHere(t, op->object);
            else
                sendInternal(op->object->pOwner, kOpUnregisterObject, op);
        }
        op->object->pOwner = op->owner;
        return SysHandleList_AddHandle(&t->HdList, op->object, 0, nullptr);
    }
    case kOpModifyObject: {
        auto *op = static_cast<ObjectOp *>(msg->View.Param);
        return op->block ? SysHandleList_BlockEvents(&t->HdList, op->object, op->info)
                         : SysHandleList_UnblockEvents(&t->HdList, op->object, op->info);
    }
    case kOpUnregisterObject:
        unregisterObjectHere(t, static_cast<ObjectOp *>(msg->View.Param)->object);
        return SYS_RET_OK;
    case kOpUnregisterModule: {
        auto *op = static_cast<UnregisterOp *>(msg->View.Param);
        SysModuleInfo *module = op->pModule;
        if (module->MsgHandler) {
            // The handler is called directly for its last message, outside dispatch, but still as
            // the running module. It has to unregister the module's objects, as the contract below
            // checks that none are left in the handle list.
            SysMessage view = {module, SYS_MSG_DESTROY, op->param, op->size, 0, 0};
            SysModuleInfo *previous = t->pCurrModule;
            t->pCurrModule = module;
            module->MsgHandler(&view, module->UserData);
            t->pCurrModule = previous;
            module->MsgHandler = nullptr;
        }
        SYS_CONTRACT(!SysHandleList_Dump(&t->HdList, module),
                     "!(!SysHandleList_Dump(&pThreadInfo->HdList, pDelParams->pModule))");
        pthread_mutex_lock(&g_moduleMutex);
        for (SysModuleInfo **p = &t->pModules; *p; p = &(*p)->pNext) {
            if (*p == module) {
                *p = module->pNext;
                break;
            }
        }
        // The last module takes the thread out of g_threads under the same lock, so that a
        // concurrent SysModule_Register can't find the thread and join it while it is ending.
        bool last = t->pModules == nullptr;
        if (last)
            unlinkThread(t);
        pthread_mutex_unlock(&g_moduleMutex);
        // Compares resolved modules, so posts to its submodules are dropped as well.
        removeQueued(t, [module](SysMessageInfo *m) { return resolve(m->View.pModule) == module && (m->Flags & kPosted); });
        if (last)
            t->Stop.store(1);
        return SYS_RET_OK;
    }
    default:
        SysDebug_Print(5, "%sInvalid Message %d", kPrefix, msg->View.MsgId);
        SYS_CONTRACT(false, "!(Invalid internal operation)");
        return SYS_EINVAL;
    }
}

}  // namespace

extern "C" {

SysRet SysModule_Initialize(void)
{
    if (pthread_mutex_init(&g_moduleMutex, nullptr) != 0)
        return SYS_EFAIL;
    SysRet ret = SysThread_CreateDataKey(&g_threadKey);
    if (ret != SYS_RET_OK) {
        pthread_mutex_destroy(&g_moduleMutex);
        return ret;
    }
    g_keyValid = true;
    return SYS_RET_OK;
}

SysRet SysModule_Shutdown(void)
{
    SysModule_Dump();
    if (g_keyValid)
        SysThread_DeleteDataKey(&g_threadKey);
    // From here on the lookup of the current thread gives null, so any caller counts as being
    // outside the module threads.
    g_keyValid = false;
    pthread_mutex_destroy(&g_moduleMutex);
    g_moduleMutex = PTHREAD_MUTEX_INITIALIZER;
    return SYS_RET_OK;
}

void my_SysModule_SetCurrThreadInfo(SysThreadInfo *thread)
{
    if (g_keyValid)
        SysThread_SetData(&g_threadKey, thread);
}

SysThreadInfo *my_SysModule_GetCurrThreadInfo(void)
{
    return g_keyValid ? static_cast<SysThreadInfo *>(SysThread_GetData(&g_threadKey)) : nullptr;
}

void SysModule_InitObject(SysObjBase *object, int type)
{
    object->pLink = nullptr;
    object->Type = type;
    object->pOwner = nullptr;
}

const char *SysModule_GetName(SysModuleInfo *module)
{
    return module ? module->Name : nullptr;
}

// Adds a module to an existing or new thread and returns after its SYS_MSG_CREATE was handled;
// with SYS_THREAD_CURRENT_RUN on a new record it returns only when the loop has ended. pNewModule
// is the caller's storage and stays linked into the thread's list, so it must live until it is
// unregistered.
SysRet SysModule_Register(const SysModuleDesc *desc, const SysThreadSel *selector, SysMsgHandler handler,
                          void *userData, SysModuleInfo *pNewModule, void *param, uint32_t size)
{
    SYS_CONTRACT(pNewModule, "!(pNewModule)");
    SysThreadInfo *current = my_SysModule_GetCurrThreadInfo();
    int32_t id = selector ? selector->ThreadId : SYS_THREAD_NEW;
    int32_t sim = selector ? selector->SimNum : 0;
    SysThreadInfo *t = nullptr;
    bool created = false;

    // Held across both the search and the creation, so two callers naming the same id end up on
    // one thread instead of making two.
    pthread_mutex_lock(&g_moduleMutex);
    if (id == SYS_THREAD_CURRENT || id == SYS_THREAD_CURRENT_RUN || id == SYS_THREAD_CURRENT_ADOPT) {
        t = current;
    } else if (id != SYS_THREAD_NEW) {
        for (SysThreadInfo *p = g_threads; p; p = p->pNext)
            if (p->ThreadId == id)
                t = p;
    }
    if (!t) {
        // A thread made from a module thread inherits that thread's SimNum and ignores the
        // selector's. The selector counts for SYS_THREAD_CURRENT_RUN or when the caller is no
        // module thread.
        t = newThreadInfo(id, id == SYS_THREAD_CURRENT_RUN || !current ? sim : current->SimNum);
        if (!t) {
            pthread_mutex_unlock(&g_moduleMutex);
            return SYS_ENOMEM;
        }
        created = true;
        SysDebug_Print(2, "%spThreadInfo %p pCurrModuleInfo = %p", kPrefix, static_cast<void *>(t),
                       static_cast<void *>(current ? current->pCurrModule : nullptr));
    }
    memset(pNewModule, 0, sizeof *pNewModule);
    pNewModule->pThread = t;
    pNewModule->Name = desc->Name;
    pNewModule->Id = desc->Id;
    pNewModule->PriorityBase = desc->PriorityBase;
    pNewModule->Priority = desc->Priority;
    // One less than the module now running on the thread, so the newcomer can interrupt it: a
    // current 10 gives 9. With none running, the priority is a very large number, which nearly any
    // other module outranks.
    if (desc->Priority == SYS_MODULE_PRIO_BELOW_CURRENT)
        pNewModule->Priority = t->pCurrModule ? t->pCurrModule->Priority - 1 : 0x7FFFFF7F;
    pNewModule->MsgHandler = handler;
    pNewModule->UserData = userData;
    pNewModule->pNext = t->pModules;
    t->pModules = pNewModule;
    if (created) {
        t->pNext = g_threads;
        g_threads = t;
    }
    // Has to be released before the create message is sent: the handler may register modules
    // itself, and that takes this lock.
    pthread_mutex_unlock(&g_moduleMutex);

    bool inCaller = created && (id == SYS_THREAD_CURRENT_RUN || id == SYS_THREAD_CURRENT_ADOPT);
    if (inCaller) {
        t->Thread.Handle = pthread_self();
        // Must precede the create message: with the record set, the send below finds itself on the
        // target thread and serves its own queue, since no other thread runs this one's loop.
        my_SysModule_SetCurrThreadInfo(t);
    } else if (created) {
        SysThreadParams params = {selector ? selector->ThreadName : nullptr, selector ? selector->StackSize : 0,
                                  selector ? selector->PriorityClass : 0};
        t->SystemThread = true;
        SysRet ret = SysThread_Create(my_SysModule_Start, nullptr, &params, &t->Thread);
        if (ret != SYS_RET_OK) {
            pthread_mutex_lock(&g_moduleMutex);
            unlinkThread(t);
            pthread_mutex_unlock(&g_moduleMutex);
            my_SysModule_CleanupThread(t);
            freeThreadInfo(t);
            return ret;
        }
        SysDebug_Print(2, "%screate thread %p for sim %d", kPrefix, static_cast<void *>(t), t->SimNum);
    }

    SysSendOptions options = {};
    // Lack of memory comes back in options.Result with a return value of 0, so both have to be
    // looked at before the creation counts as successful.
    options.Flags = SYS_SEND_REPORT_NOMEM;
    intptr_t result = SysModule_SendMessageImpl(pNewModule, SYS_MSG_CREATE, param, size, &options, 1);
    if (result == 0 && options.Result != 0)
        result = options.Result;
    if (result != 0) {
        // The create handler refused, so the handler is cleared first to keep the unregister
        // operation from sending SYS_MSG_DESTROY to a module that was never set up.
        pNewModule->MsgHandler = nullptr;
        SysModule_Unregister(pNewModule, nullptr, 0);
        if (inCaller && id == SYS_THREAD_CURRENT_RUN && t->Stop.load() == 2) {
            // Its loop never ran: nothing else would free it.
            my_SysModule_CleanupThread(t);
            freeThreadInfo(t);
            my_SysModule_SetCurrThreadInfo(nullptr);
        }
        return static_cast<SysRet>(result);
    }
    // An adopted thread gets no loop, so its module is made the running one for good;
    // SysModule_WaitMessage, for one, insists on a running module.
    if (inCaller && id == SYS_THREAD_CURRENT_ADOPT)
        t->pCurrModule = pNewModule;
    if (inCaller && id == SYS_THREAD_CURRENT_RUN)
        my_SysModule_Start(&t->Thread);
    return SYS_RET_OK;
}

// Removes the module on its own thread and, if it was the last, ends the thread too. While other
// modules remain, Stop is still 0 and nothing more happens. The module's storage isn't freed here.
SysRet SysModule_Unregister(SysModuleInfo *module, void *param, uint32_t size)
{
    SysThreadInfo *t = module->pThread;
    UnregisterOp op = {module, param, size};
    sendInternal(module, kOpUnregisterModule, &op);
    if (t->Stop.load() == 0)
        return SYS_RET_OK;
    SysThreadInfo *current = my_SysModule_GetCurrThreadInfo();
    if (t != current) {
        if (t->SystemThread) {
            SysThread_Destroy(&t->Thread, nullptr);
            my_SysModule_CleanupThread(t);
            freeThreadInfo(t);
        } else {
            // A caller's own thread runs its loop to the end and frees itself.
            t->Stop.store(2);
            SysEvent_Signal(&t->WakeEvent);
        }
    } else if (t->ThreadId == SYS_THREAD_CURRENT_ADOPT) {
        my_SysModule_CleanupThread(t);
        freeThreadInfo(t);
        my_SysModule_SetCurrThreadInfo(nullptr);
    } else {
        t->Stop.store(2);
    }
    return SYS_RET_OK;
}

// Gives a handler of its own to a part of a module. It joins no list and shares the parent's
// thread, priority and wait filter through resolve(); the return value is what the handler makes
// of SYS_MSG_CREATE.
intptr_t SysSubModule_Register(SysModuleInfo *parent, SysMsgHandler handler, void *userData, SysSubModuleInfo *sub,
                               void *param, uint32_t size)
{
    sub->bSubModule = 1;
    sub->pParent = parent;
    sub->Handler = handler;
    sub->UserData = userData;
    return SysModule_SendMessageImpl(sub, SYS_MSG_CREATE, param, size, nullptr, 1);
}

intptr_t SysSubModule_Unregister(SysSubModuleInfo *sub, void *param, uint32_t size)
{
    intptr_t result = SysModule_SendMessageImpl(sub, SYS_MSG_DESTROY, param, size, nullptr, 1);
    sub->Handler = nullptr;
    return result;
}

void SysModule_CleanupThread(void)
{
    SysThreadInfo *t = my_SysModule_GetCurrThreadInfo();
    if (t)
        my_SysModule_CleanupThread(t);
}

// Queues a message without waiting, from any thread. With a size above 0 the payload is copied, so
// the caller may reuse its buffer right away; with size 0 the pointer is passed through as it is
// and whatever it points to must outlive the handling.
SysRet SysModule_PostMessage(void *module, int32_t id, void *param, uint32_t size, const SysPostOptions *options)
{
    SYS_CONTRACT(module, "!(pModuleInfo != ((void *)0))");
    SYS_CONTRACT(size == 0 || param, "!(Size == 0 || Param != 0)");
    SysModuleInfo *target = resolve(module);
    SysThreadInfo *t = target->pThread;
    auto *msg = static_cast<SysMessageInfo *>(SysCache_Alloc(&t->MsgCache, allocMessage, nullptr));
    SYS_CONTRACT(msg, "!(pMsgInfo != ((void *)0))");
    void *copy = param;
    uint8_t flags = kPosted;
    if (size > 0) {
        copy = Sys_Malloc_CC(size, "SysModule_PostMessage", __LINE__);
        SYS_CONTRACT(copy, "!(pMsgInfo->Msg.Param != ((void *)0))");
        memcpy(copy, param, size);
        flags |= kOwned;
    }
    uint32_t opt = options ? options->Flags : 0;
    msg->View = {module, id, copy, size, (opt & SYS_POST_TAG) ? options->Tag : 0,
                 (opt & SYS_POST_PRIORITY) ? options->Priority : 0};
    msg->Callback = (opt & SYS_POST_CALLBACK) ? options->Callback : nullptr;
    msg->Context = (opt & SYS_POST_CALLBACK) ? options->Context : nullptr;
    msg->Done.store(0);
    msg->pWakeObj = nullptr;
    msg->Result = 0;
    msg->Class = kClassUser;
    msg->Flags = flags;
    msg->WakeKind = kWakeNone;
    msg->Mode = 0;
    msg->pNextHandled = nullptr;
    enqueue(t, msg);
    return SYS_RET_OK;
}

namespace {
// Compares addresses, so of several messages with the same id only the one being sent matches.
int onlyThisMessage(SysMessage *view, void *argument)
{
    return view == argument ? 1 : 0;
}
}  // namespace

// Sends a message and returns the handler's result. On a module thread the wait is a nested loop,
// so handlers of other modules can run before this returns and state shared with them may change.
intptr_t SysModule_SendMessageImpl(void *pModuleInfo, int32_t id, void *Param, uint32_t Size, SysSendOptions *options,
                                   Sys_Bool forced)
{
    SYS_CONTRACT(pModuleInfo != nullptr, "!(pModuleInfo != ((void *)0))");
    SYS_CONTRACT(Size == 0 || Param != nullptr, "!(Size == 0 || Param != 0)");
    SysModuleInfo *target = resolve(pModuleInfo);
    SysThreadInfo *t = target->pThread;
    if (options)
        options->Result = 0;
    SysThreadInfo *self = my_SysModule_GetCurrThreadInfo();

    SysMessageInfo msg;
    memset(static_cast<void *>(&msg), 0, sizeof msg);
    new (&msg.Done) std::atomic<int>(0);
    SemNode *semNode = nullptr;
    SysModuleInfo *running = self ? self->pCurrModule : nullptr;
    if (self) {
        // An unforced send may only go to a smaller number: from a running 5 to 4 is fine, to 5 or
        // 6 trips the contract. Together with the blocking rule this means the target isn't held
        // up by the sender. A module sending to itself is exempt.
        if (target != running) {
            int32_t runningPriority = running ? running->Priority : INT_MAX;
            if (!(target->Priority < runningPriority) && !forced) {
                SysDebug_Print(5, "%sDest:%d Src:%d", kPrefix, target->Priority, runningPriority);
                SYS_CONTRACT(false, "!(pModuleInfo->Priority < CurrPriority)");
            }
        }
        // The receiver runs elsewhere and has to interrupt this thread's wait. On the same thread
        // no wake-up is needed, as the nested loop checks Done after each message it serves.
        if (t != self) {
            msg.WakeKind = kWakeEvent;
            msg.pWakeObj = &self->WakeEvent;
        }
    } else {
        // The caller has no loop or wake event of its own, so it borrows a semaphore from the
        // target thread's cache and sleeps on that.
        semNode = static_cast<SemNode *>(SysCache_Alloc(&t->SemCache, allocSemNode, nullptr));
        if (!semNode) {
            SysDebug_Print(5, "%sSendMessage failed: %p, %d", kPrefix, pModuleInfo, SYS_ENOMEM);
            if (options && (options->Flags & SYS_SEND_REPORT_NOMEM)) {
                options->Result = SYS_ENOMEM;
                return 0;
            }
            SYS_CONTRACT(false, "!(pSemNode != ((void *)0))");
        }
        msg.WakeKind = kWakeSem;
        msg.pWakeObj = &semNode->Sem;
    }
    uint32_t opt = options ? options->Flags : 0;
    msg.View.pModule = pModuleInfo;
    msg.View.MsgId = id;
    msg.View.Param = Param;
    msg.View.Size = Size;
    msg.View.Tag = (opt & SYS_SEND_TAG) ? options->Tag : 0;
    // The module's base fills the bits from 3 up and the option the ones below: base 2 with option
    // 3 gives 16 | 3 = 19. An option above 7 would run into the base.
    msg.View.Priority = ((opt & SYS_SEND_PRIORITY) ? options->Priority : 0) |
                        static_cast<int32_t>(static_cast<uint32_t>(target->PriorityBase) << 3);
    msg.Class = (opt & SYS_SEND_CLASS) ? options->Class : kClassUser;
    // Callback depth is inherited: a module handling a forced message sends in mode 1 itself, so
    // its calls can reach back into a module that is waiting for it.
    msg.Mode = (forced || (running && running->CbDepth != 0)) ? 1 : 0;

    // Internal operations on the own thread run at once, bypassing the queue, so they also work
    // where no loop is running.
    if (t == self && msg.Class != kClassUser)
        return dispatch(t, &msg, msg.Class, msg.Mode);

    enqueue(t, &msg);
    if (!self) {
        SysSem_Take(&semNode->Sem, -1);
        SysCache_Free(&t->SemCache, semNode);
        return msg.Result;
    }
    SysWaitFilter filter;
    SysWaitFilter *previous = nullptr;
    // A running module is blocked for its own messages, so a send to itself needs a filter that
    // admits just this one record. The loop below waits on the message's Done, not on the
    // filter's.
    bool ownFilter = target == running;
    if (ownFilter) {
        filter.Type = SYS_WAIT_PREDICATE;
        filter.Value = reinterpret_cast<intptr_t>(&onlyThisMessage);
        filter.Argument = &msg.View;
        filter.Done.store(0);
        filter.pResult = nullptr;
        previous = running->pWaitFilter;
        running->pWaitFilter = &filter;
    }
    SysRet r = my_SysModule_MessageLoop(self, &msg.Done);
    if (ownFilter)
        running->pWaitFilter = previous;
    if (r != SYS_RET_OK) {
        SysDebug_Print(5, "%sSendMessage wait failed: %d", kPrefix, r);
        SYS_CONTRACT(false, "!(RetVal == SYS_RET_OK)");
    }
    return msg.Result;
}

// Delivers an object's event straight to the handler, without queue or completion. It must be
// called on the module's own thread, as dispatch changes that thread's unlocked state.
// SYS_EWOULDBLOCK means nothing was delivered; handleObject reacts to that result by holding the
// object back.
SysRet SysModule_SendEvent(void *, const SysEventMsg *record, intptr_t *pResult)
{
    SysMessageInfo msg;
    memset(static_cast<void *>(&msg), 0, sizeof msg);
    new (&msg.Done) std::atomic<int>(0);
    msg.View.pModule = record->pModule;
    msg.View.MsgId = record->MsgId;
    msg.View.Param = record->Param;
    msg.View.Size = record->Size;
    msg.View.Tag = reinterpret_cast<uintptr_t>(record->pObject);
    msg.Flags = kEvent;
    if (SysModule_CheckIfBlocked(record->pModule, &msg.View) != 0)
        return SYS_EWOULDBLOCK;
    SysThreadInfo *t = resolve(record->pModule)->pThread;
    intptr_t result = dispatch(t, &msg, kClassUser, 0);
    if (pResult)
        *pResult = result;
    return SYS_RET_OK;
}

// Lets the running module wait inside its handler until a message passing the filter has been
// handled, and returns that handler's result. Waits can nest, so the outer filter is saved and
// restored.
intptr_t SysModule_WaitMessage(int32_t type, intptr_t value, void *argument)
{
    SysThreadInfo *self = my_SysModule_GetCurrThreadInfo();
    SYS_CONTRACT(self && self->pCurrModule, "!(pThreadInfo && pThreadInfo->pCurrModule)");
    SysModuleInfo *module = self->pCurrModule;
    // The new filter may admit events that were refused while the module was busy. With module
    // priority 5 and an object held for an owner of 5, BlockLevel is 5 and the object is released;
    // if the held owners are all at 7, they stay blocked by this module and aren't tried.
    if (module->Priority >= self->BlockLevel) {
        releaseHeld(self);
        self->BlockLevel = INT_MAX;
    }
    intptr_t result = 0;
    SysWaitFilter filter;
    filter.Type = type;
    filter.Value = value;
    filter.Argument = argument;
    filter.Done.store(0);
    filter.pResult = &result;
    SysWaitFilter *previous = module->pWaitFilter;
    module->pWaitFilter = &filter;
    SysRet r = my_SysModule_MessageLoop(self, &filter.Done);
    module->pWaitFilter = previous;
    if (r != SYS_RET_OK) {
        SysDebug_Print(5, "%sWait failed: %d", kPrefix, r);
        SYS_CONTRACT(false, "!(RetVal == SYS_RET_OK)");
    }
    return result;
}

// Drops posts to exactly this module or submodule that carry the tag; a parent's call leaves its
// submodules' messages alone. Tag 0 is refused because untagged posts carry it, so it would match
// them all.
SysRet SysModule_RemovePostedMsgs(void *module, uintptr_t tag)
{
    if (!module || !tag)
        return SYS_EINVAL;
    SysThreadInfo *t = resolve(module)->pThread;
    removeQueued(t, [module, tag](SysMessageInfo *m) {
        return m->View.pModule == module && m->View.Tag == tag && (m->Flags & kPosted);
    });
    return SYS_RET_OK;
}

// Returns 0 if the target can take the message now, 1 if the running module stands in the way and
// 2 if the target's wait filter rejects it. A module already running accepts messages only through
// a filter.
int SysModule_CheckIfBlocked(void *module, SysMessage *view)
{
    SysModuleInfo *target = resolve(module);
    SysModuleInfo *running = target->pThread->pCurrModule;
    if (running == target) {
        if (!target->pWaitFilter)
            return 1;
        return filterVerdict(target->pWaitFilter, view);
    }
    // Equal priority doesn't interrupt: with 5 running, a target of 5 or more is blocked and a 4
    // goes on to the filter check.
    if (running && running->Priority <= target->Priority)
        return 1;
    if (target->pWaitFilter)
        return filterVerdict(target->pWaitFilter, view);
    return 0;
}

SysRet SysModule_RegisterObject(SysObjBase *pObjBase, SysModuleInfo *pOwner, void *)
{
    SYS_CONTRACT(pOwner && pObjBase, "!(pOwner && pObjBase)");
    ObjectOp op = {pObjBase, pOwner, 0, nullptr};
    intptr_t RetVal = sendInternal(pOwner, kOpRegisterObject, &op);
    SYS_CONTRACT(RetVal == SYS_RET_OK, "!(RetVal == SYS_RET_OK)");
    return SYS_RET_OK;
}

// Turns an object's events off or on from any thread by passing the request to the owner's thread.
// An object without an owner has no such thread and gives SYS_EINVAL.
SysRet SysModule_ModifyObject(SysObjBase *object, Sys_Bool block, const SysWaitResult *info)
{
    if (!object || !object->pOwner)
        return SYS_EINVAL;
    ObjectOp op = {object, object->pOwner, block, info};
    return static_cast<SysRet>(sendInternal(object->pOwner, kOpModifyObject, &op));
}

SysRet SysModule_UnregisterObject(SysObjBase *pObjBase)
{
    SYS_CONTRACT(pObjBase, "!(pObjBase)");
    // Unregistering an object that has no owner succeeds, so calling this twice does no harm.
    if (!pObjBase->pOwner)
        return SYS_RET_OK;
    ObjectOp op = {pObjBase, pObjBase->pOwner, 0, nullptr};
    sendInternal(pObjBase->pOwner, kOpUnregisterObject, &op);
    return SYS_RET_OK;
}

void SysModule_Dump(void)
{
    SysThreadInfo *self = my_SysModule_GetCurrThreadInfo();
    pthread_mutex_lock(&g_moduleMutex);
    for (SysThreadInfo *t = g_threads; t; t = t->pNext) {
        SysDebug_Print(6, "%s%s[Thread] %p CurrMod:%p CurrMsg:%p Blk:%d %d", kPrefix, t == self ? "*" : " ",
                       static_cast<void *>(t), static_cast<void *>(t->pCurrModule), static_cast<void *>(t->pCursor),
                       t->BlockLevel, t->Stop.load());
        auto name = [](void *m) -> const char * {
            if (!m)
                return "NULL";
            const char *n = resolve(m)->Name;
            return n ? n : "Unknown";
        };
        auto flagsOf = [](const SysMessageInfo *m, int *f) {
            // Printed as five digits: owned payload, posted, event, wake kind, mode. A queued post
            // with a copied payload shows 11000, a forced send from another module thread 00011.
            f[0] = (m->Flags & kOwned) ? 1 : 0;
            f[1] = (m->Flags & kPosted) ? 1 : 0;
            f[2] = (m->Flags & kEvent) ? 1 : 0;
            f[3] = m->WakeKind;
            f[4] = m->Mode;
        };
        // The handled stack is shown for the calling thread alone: other threads change theirs
        // without a lock, and its records can be on their stacks.
        if (t == self) {
            for (SysMessageInfo *m = t->pHandled; m; m = m->pNextHandled) {
                int f[5];
                flagsOf(m, f);
                SysDebug_Print(6, "%s\t [MSG] %p %s Msg:%d Prm:%x %u %p %u %d%d%d%d%d", kPrefix,
                               static_cast<void *>(m), name(m->View.pModule), m->View.MsgId,
                               static_cast<unsigned>(reinterpret_cast<uintptr_t>(m->View.Param)), m->View.Size,
                               reinterpret_cast<void *>(m->View.Tag), static_cast<unsigned>(m->View.Priority), f[0],
                               f[1], f[2], f[3], f[4]);
            }
        }
        pthread_mutex_lock(&t->Mutex);
        for (SysQueueNode *n = SysQueue_GetNext(&t->Queue, nullptr); n; n = SysQueue_GetNext(&t->Queue, n)) {
            SysMessageInfo *m = fromNode(n);
            int f[5];
            flagsOf(m, f);
            SysDebug_Print(6, "%s\t%s[QMsg] %p %s Msg:%d Prm:%x %u %p %u %d%d%d%d%d", kPrefix,
                           n == t->pCursor ? ">" : " ", static_cast<void *>(m), name(m->View.pModule), m->View.MsgId,
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(m->View.Param)), m->View.Size,
                           reinterpret_cast<void *>(m->View.Tag), static_cast<unsigned>(m->View.Priority), f[0], f[1],
                           f[2], f[3], f[4]);
        }
        pthread_mutex_unlock(&t->Mutex);
        for (SysModuleInfo *m = t->pModules; m; m = m->pNext) {
            SysDebug_Print(6, "%s\t%s[Module] %p %s(%d/%d/%d) T:%p W:%p Cb:%u", kPrefix,
                           m == t->pCurrModule ? "*" : " ", static_cast<void *>(m), m->Name ? m->Name : "Unknown",
                           m->Id, m->Priority, m->PriorityBase, static_cast<void *>(t),
                           static_cast<void *>(m->pWaitFilter), static_cast<unsigned>(m->CbDepth));
        }
    }
    pthread_mutex_unlock(&g_moduleMutex);
}

// Lists the objects of every thread by passing no module to filter on. It takes the module mutex,
// so it must not be called with that held; the message loop calls it between two passes, where it
// holds neither lock.
void SysObject_Dump(void)
{
    pthread_mutex_lock(&g_moduleMutex);
    for (SysThreadInfo *t = g_threads; t; t = t->pNext)
        SysHandleList_Dump(&t->HdList, nullptr);
    pthread_mutex_unlock(&g_moduleMutex);
}

}  // extern "C"

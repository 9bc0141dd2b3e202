/*
 * Keeps waitable objects in one array and one epoll set, orders elements in an intrusive AVL tree,
 * and recycles records through a locked free list. The object array is split: positions below
 * ActiveCount are in the epoll set, the others are parked because their error or hang-up event is
 * blocked. Blocking and unblocking move an object across that border or change its epoll mask, and
 * waiting hands back one ready object with its events. The handle list and the tree take no lock
 * themselves, so calls on one list or tree must not overlap.
 */
#include "device/imsagent/sys/sysqueue.h"

#include <errno.h>
#include <string.h>
#include <sys/epoll.h>
#include <unistd.h>

#include "device/imsagent/sys/sysmod.h"
#include "device/platform/clock.h"

namespace {

const char kPrefix[] = "";

// Bits outside these five are dropped. epoll reports errors and hang-ups even when the mask does
// not ask for them, so leaving those two out does not silence a descriptor; it has to leave the
// set.
uint32_t epollEvents(uint32_t bits)
{
    uint32_t events = 0;
    if (bits & SYS_EVT_READ)
        events |= EPOLLIN;
    if (bits & SYS_EVT_PRI)
        events |= EPOLLPRI;
    if (bits & SYS_EVT_WRITE)
        events |= EPOLLOUT;
    if (bits & SYS_EVT_ERROR)
        events |= EPOLLERR;
    if (bits & SYS_EVT_HUP)
        events |= EPOLLHUP;
    return events;
}

bool holdsErrorOrHangup(uint32_t mask)
{
    return (mask & (SYS_EVT_ERROR | SYS_EVT_HUP)) != 0;
}

// With Count 5 and ActiveCount 3, position 2 is active and position 3 is parked; -1 means the
// object is in no list.
bool isActive(const SysHandleList *list, const SysObjBase *object)
{
    return object->ListPos >= 0 && static_cast<uint32_t>(object->ListPos) < list->ActiveCount;
}

// Keeps Items[ListPos] equal to the object for both entries. With a equal to b it changes nothing.
void swapItems(SysHandleList *list, uint32_t a, uint32_t b)
{
    SysObjBase *objA = list->Items[a];
    list->Items[a] = list->Items[b];
    list->Items[b] = objA;
    list->Items[a]->ListPos = static_cast<int32_t>(a);
    list->Items[b]->ListPos = static_cast<int32_t>(b);
}

/* Adds the object's descriptor to the set or changes its mask there. */
SysRet control(SysHandleList *list, SysObjBase *object, int op)
{
    epoll_event ev{};
    ev.events = epollEvents(object->EventMask);
    // The wait gets this address back with the event, so the object must not move or be released
    // while it is in the set.
    ev.data.ptr = object;
    if (epoll_ctl(list->EpollFd, op, object->Fd, &ev) != 0) {
        // Saved before the print, which may itself change errno.
        int err = errno;
        if (op == EPOLL_CTL_ADD)
            SysDebug_Print(5, "%sHdList.Add: Add fail %d %d", kPrefix, object->Fd, err);
        else
            SysDebug_Print(5, "%sHdList.Mod: fail %d %d", kPrefix, object->Fd, err);
        return SysUtil_MapErrCode(err);
    }
    return SYS_RET_OK;
}

// Expects a parked object. epoll comes first, so a failure leaves the split as it was. With
// ActiveCount 3 and the object at 5, it trades places with entry 3 and ActiveCount becomes 4.
SysRet activate(SysHandleList *list, SysObjBase *object)
{
    SysRet ret = control(list, object, EPOLL_CTL_ADD);
    if (ret != SYS_RET_OK)
        return ret;
    swapItems(list, static_cast<uint32_t>(object->ListPos), list->ActiveCount);
    ++list->ActiveCount;
    return SYS_RET_OK;
}

// The reverse of activate, for an active object: at position 1 with ActiveCount 4 it trades places
// with entry 3, and the lowered count of 3 makes that the first parked slot.
void deactivate(SysHandleList *list, SysObjBase *object)
{
    swapItems(list, static_cast<uint32_t>(object->ListPos), list->ActiveCount - 1);
    --list->ActiveCount;
    epoll_ctl(list->EpollFd, EPOLL_CTL_DEL, object->Fd, nullptr);
}

SysRet modify(SysHandleList *list, SysObjBase *object)
{
    return control(list, object, EPOLL_CTL_MOD);
}

// Gives the print calls a printable text for a null owner and for a nameless one, so that %s does
// not get a null pointer.
const char *ownerName(SysModuleInfo *owner)
{
    if (!owner)
        return "NULL";
    const char *name = SysModule_GetName(owner);
    return name ? name : "Unknown";
}

}  // namespace

extern "C" {

void SysUtil_InitObject(SysObjBase *object, int type, uint32_t eventMask)
{
    SysModule_InitObject(object, type);
    object->Fd = -1;
    object->EventMask = eventMask;
    object->BlockedMask = 0;
    // Zero would be a valid position, so an object outside any list needs -1 here; removal and
    // blocking test for it.
    object->ListPos = -1;
}

/* ---- handle list ---- */

SysRet SysHandleList_Create(SysHandleList *list)
{
    // Zero counts and a null array are a valid empty list; the first add allocates the slots.
    memset(list, 0, sizeof *list);
    list->EpollFd = epoll_create1(EPOLL_CLOEXEC);
    if (list->EpollFd < 0) {
        int err = errno;
        SysDebug_Print(5, "%sHdList.Create: Epoll create fail: %d", kPrefix, err);
        return SysUtil_MapErrCode(err);
    }
    return SYS_RET_OK;
}

// The object enters at the end, in the parked part, and is activated unless its error or hang-up
// event is blocked. When the epoll call fails, the error is returned but the object stays listed
// as parked, and RemoveHandle can still take it out.
SysRet SysHandleList_AddHandle(SysHandleList *list, SysObjBase *object, uint32_t, void *)
{
    if (object->ListPos >= 0 && static_cast<uint32_t>(object->ListPos) < list->Count &&
        list->Items[object->ListPos] == object) {
        // Kept once: a second entry would break the position invariant.
        SysDebug_Print(5, "%sError Object %p type %d, owner[%p][%s]", kPrefix, static_cast<void *>(object),
                       object->Type, static_cast<void *>(object->pOwner), ownerName(object->pOwner));
        SysHandleList_Dump(list, object->pOwner);
        return SYS_RET_OK;
    }
    if (list->Count == list->Capacity) {
        // The growth works on local copies, so after a failure the list still has its old array
        // and capacity. It adds eight slots at a time: a full list of 8 grows to 16.
        void *items = list->Items;
        uint32_t bytes = list->Capacity * static_cast<uint32_t>(sizeof(SysObjBase *));
        uint32_t want = (list->Capacity + 8) * static_cast<uint32_t>(sizeof(SysObjBase *));
        if (!SysUtil_ReallocIfNeeded(&items, &bytes, want)) {
            SysDebug_Print(5, "%sHdList.Add: Realloc fail: %d", kPrefix, SYS_ENOMEM);
            return SYS_ENOMEM;
        }
        list->Items = static_cast<SysObjBase **>(items);
        list->Capacity += 8;
    }
    list->Items[list->Count] = object;
    object->ListPos = static_cast<int32_t>(list->Count);
    ++list->Count;
    if (!holdsErrorOrHangup(object->BlockedMask))
        return activate(list, object);
    return SYS_RET_OK;
}

// Does nothing for an unlisted object. An active one is first moved to the border, then the last
// entry fills its slot. With Count 5, ActiveCount 3 and the object at 0, it goes to 2, ActiveCount
// drops to 2 and entry 4 moves to 2. Filling slot 0 directly would put a parked object in the
// active part.
SysRet SysHandleList_RemoveHandle(SysHandleList *list, SysObjBase *object)
{
    if (object->ListPos < 0)
        return SYS_RET_OK;
    if (isActive(list, object))
        deactivate(list, object);
    uint32_t pos = static_cast<uint32_t>(object->ListPos);
    uint32_t last = list->Count - 1;
    list->Items[pos] = list->Items[last];
    list->Items[pos]->ListPos = static_cast<int32_t>(pos);
    list->Items[last] = nullptr;
    --list->Count;
    // Must come last: if the object was the final entry, the move above has just written its own
    // position back.
    object->ListPos = -1;
    return SYS_RET_OK;
}

// Moves the given bits from EventMask to BlockedMask. The masks change for an unlisted object too
// and take effect when it is added. A null info blocks nothing new.
SysRet SysHandleList_BlockEvents(SysHandleList *list, SysObjBase *object, const SysWaitResult *info)
{
    uint32_t events = info ? info->Events : 0;
    object->BlockedMask |= events;
    object->EventMask &= ~events;
    if (object->ListPos < 0)
        return SYS_RET_OK;
    // Blocking an error or hang-up takes the whole descriptor out of the set, so its other events
    // stop as well until both are unblocked.
    if (holdsErrorOrHangup(object->BlockedMask)) {
        if (isActive(list, object))
            deactivate(list, object);
        return SYS_RET_OK;
    }
    return isActive(list, object) ? modify(list, object) : SYS_RET_OK;
}

// A null info releases everything blocked. The bits are added to EventMask even if they were not
// blocked before, so this is also how an event is first asked for. With error and hang-up blocked,
// unblocking those two plus read gives a mask of three bits and activates the object; unblocking
// read alone leaves it parked.
SysRet SysHandleList_UnblockEvents(SysHandleList *list, SysObjBase *object, const SysWaitResult *info)
{
    uint32_t events = info ? info->Events : object->BlockedMask;
    object->EventMask |= events;
    object->BlockedMask &= ~events;
    if (holdsErrorOrHangup(object->BlockedMask) || object->ListPos < 0)
        return SYS_RET_OK;
    return isActive(list, object) ? modify(list, object) : activate(list, object);
}

// Returns one event per call. On failure pObj stays null, since it is filled in just before a
// successful return.
SysRet SysHandleList_Wait(SysHandleList *list, SysWaitResult *result, void *)
{
    result->pObj = nullptr;
    result->Events = 0;
    result->Reserved = 0;
    // No time-out of its own; through the device clock, so virtual time
    // knows the module thread is idle while it waits here.
    device::DescriptorWait wait;
    for (;;) {
        epoll_event ev{};
        if (wait.epollWait(list->EpollFd, &ev, 1) < 0) {
            int err = errno;
            SysDebug_Print(5, "%sHdList.Wait: Failed: %d", kPrefix, err);
            return SysUtil_MapErrCode(err);
        }
        uint32_t events = SysUtil_MapEventCode(ev.events);
        // Nothing in the event maps to a bit of this layer, so the wait starts again.
        if (!events)
            continue;
        auto *object = static_cast<SysObjBase *>(ev.data.ptr);
        result->pObj = object;
        result->Events = events;
        // The set is level-triggered, so a writable descriptor left armed would end the next wait
        // at once. The result still carries the write bit for this round.
        if (events & SYS_EVT_WRITE) {
            // Write readiness is reported once; the owner re-arms it.
            SysWaitResult block{object, SYS_EVT_WRITE, 0};
            SysHandleList_BlockEvents(list, object, &block);
        }
        return SYS_RET_OK;
    }
}

// Start with *pIndex at 0; active and parked objects both come up, and null marks the end. Adding,
// removing or blocking during the walk can reorder the array and make it skip or repeat an object.
SysObjBase *SysHandleList_GetNextHandle(SysHandleList *list, uint32_t *pIndex)
{
    if (*pIndex >= list->Count)
        return nullptr;
    return list->Items[(*pIndex)++];
}

// Returns 1 if it printed at least one object. A heading appears when the owner differs from that
// of the previously printed object, so an owner whose objects are scattered gets several headings.
int SysHandleList_Dump(SysHandleList *list, SysModuleInfo *module)
{
    static const char *const names[] = {"Event", "Timer", "Socket", "Uart", "FdObject"};
    int printed = 0;
    SysModuleInfo *lastOwner = nullptr;
    // lastOwner starts as null, so without this flag a leading object with no owner would get no
    // heading.
    bool first = true;
    for (uint32_t i = 1; i < list->Count; ++i) {
        SysObjBase *object = list->Items[i];
        if (module && object->pOwner != module)
            continue;
        if (first || object->pOwner != lastOwner) {
            SysDebug_Print(5, "%s[Module] %p %s Objects dumped", kPrefix, static_cast<void *>(object->pOwner),
                           ownerName(object->pOwner));
            lastOwner = object->pOwner;
            first = false;
        }
        const char *type = object->Type >= 0 && object->Type <= 4 ? names[object->Type] : "Unknown!";
        SysDebug_Print(5, "%s    [%s] %p ", kPrefix, type, static_cast<void *>(object));
        printed = 1;
    }
    return printed;
}

// Releases the array and the epoll descriptor but not the objects, which belong to others. The
// list must have gone through Create, because in a merely zeroed one EpollFd is 0 and counts as
// open here. A second call finds nothing to release.
void SysHandleList_Delete(SysHandleList *list)
{
    if (list->Items)
        Sys_Free_CC(list->Items, "SysHandleList_Delete", __LINE__);
    list->Items = nullptr;
    list->Count = list->Capacity = list->ActiveCount = 0;
    if (list->EpollFd >= 0)
        close(list->EpollFd);
    list->EpollFd = -1;
}

}  // extern "C"

/* ---- AVL queue ---- */

namespace {

// Redirects the one link that pointed to old, which is the root when there is no parent. node may
// be null, as when a leaf is removed; old keeps its own links.
void replaceChild(SysQueue *root, SysQueueNode *parent, SysQueueNode *old, SysQueueNode *node)
{
    if (!parent)
        root->pRoot = node;
    else if (parent->pLeft == old)
        parent->pLeft = node;
    else
        parent->pRight = node;
    if (node)
        node->pParent = parent;
}

int maxOf(int a, int b)
{
    return a > b ? a : b;
}
int minOf(int a, int b)
{
    return a < b ? a : b;
}

// Needs a right child. It moves up, its left subtree passes to x, and order is kept since that
// subtree lies between the two.
SysQueueNode *rotateLeft(SysQueue *root, SysQueueNode *x)
{
    SysQueueNode *y = x->pRight;
    replaceChild(root, x->pParent, x, y);
    x->pRight = y->pLeft;
    if (x->pRight)
        x->pRight->pParent = x;
    y->pLeft = x;
    x->pParent = y;
    // Balance is right height minus left height. With x at 2 and y at 1 both become 0; with y at
    // 0, x becomes 1 and y becomes -1. The new value for x must come first because the one for y
    // depends on it.
    int xb = x->Balance - 1 - maxOf(y->Balance, 0);
    int yb = y->Balance - 1 + minOf(xb, 0);
    x->Balance = static_cast<int8_t>(xb);
    y->Balance = static_cast<int8_t>(yb);
    return y;
}

SysQueueNode *rotateRight(SysQueue *root, SysQueueNode *x)
{
    SysQueueNode *y = x->pLeft;
    replaceChild(root, x->pParent, x, y);
    x->pLeft = y->pRight;
    if (x->pLeft)
        x->pLeft->pParent = x;
    y->pRight = x;
    x->pParent = y;
    // The mirror of the left rotation: x at -2 and y at -1 both end at 0.
    int xb = x->Balance + 1 - minOf(y->Balance, 0);
    int yb = y->Balance + 1 + maxOf(xb, 0);
    x->Balance = static_cast<int8_t>(xb);
    y->Balance = static_cast<int8_t>(yb);
    return y;
}

/* Restores a node whose balance reached +2 or -2; returns the subtree's new root. */
SysQueueNode *rebalance(SysQueue *root, SysQueueNode *x)
{
    if (x->Balance > 1) {
        // A right child leaning left needs a rotation of its own first. With x at 2 and the child
        // at -1, a single left rotation would leave 1 and -2, still out of balance.
        if (x->pRight->Balance < 0)
            rotateRight(root, x->pRight);
        return rotateLeft(root, x);
    }
    if (x->pLeft->Balance > 0)
        rotateLeft(root, x->pLeft);
    return rotateRight(root, x);
}

SysQueueNode *leftmost(SysQueueNode *node)
{
    while (node && node->pLeft)
        node = node->pLeft;
    return node;
}

}  // namespace

extern "C" {

// Overwrites the node's links, so the element must not be in a tree already. When pFirst is given,
// it keeps the first element at hand without a search.
void SysQueue_Add(SysQueue *root, SysQueueNode *element, SysQueueCmp cmp, SysQueueNode **pFirst)
{
    memset(element, 0, sizeof *element);
    SysQueueNode *parent = nullptr;
    SysQueueNode *node = root->pRoot;
    bool left = false;
    while (node) {
        parent = node;
        // Equal elements go right, behind those already there, which keeps their arrival order.
        left = cmp(element, node) < 0;
        node = left ? node->pLeft : node->pRight;
    }
    element->pParent = parent;
    if (!parent)
        root->pRoot = element;
    else if (left)
        parent->pLeft = element;
    else
        parent->pRight = element;

    // Climbs while the subtree has grown. A balance of 0 means the shorter side was filled and the
    // height is unchanged; at 2 or -2 one rebalance brings back the height from before the
    // insertion. Both end the climb.
    for (SysQueueNode *child = element; parent; child = parent, parent = parent->pParent) {
        parent->Balance = static_cast<int8_t>(parent->Balance + (parent->pLeft == child ? -1 : 1));
        if (parent->Balance == 0)
            break;
        if (parent->Balance == 2 || parent->Balance == -2) {
            rebalance(root, parent);
            break;
        }
    }
    if (pFirst && (!*pFirst || cmp(element, *pFirst) < 0))
        *pFirst = element;
}

// A null element asks for the first one; null comes back after the last or for an empty tree.
// Without a right subtree, the successor is the first ancestor reached from its left side.
SysQueueNode *SysQueue_GetNext(SysQueue *root, SysQueueNode *element)
{
    if (!element)
        return leftmost(root->pRoot);
    if (element->pRight)
        return leftmost(element->pRight);
    SysQueueNode *node = element;
    while (node->pParent && node->pParent->pRight == node)
        node = node->pParent;
    return node->pParent;
}

// Only unlinks the element; its memory stays with the caller.
void SysQueue_Delete(SysQueue *root, SysQueueNode *z, SysQueueNode **pCursor)
{
    // The cursor must move on while z is still linked, since its successor is found through those
    // links.
    if (pCursor && *pCursor == z)
        *pCursor = SysQueue_GetNext(root, z);

    // retrace is the lowest node whose subtree lost height, and fromLeft tells on which side.
    SysQueueNode *retrace;
    bool fromLeft;
    if (!z->pLeft || !z->pRight) {
        SysQueueNode *child = z->pLeft ? z->pLeft : z->pRight;
        retrace = z->pParent;
        fromLeft = retrace && retrace->pLeft == z;
        replaceChild(root, z->pParent, z, child);
    } else {
        // With two children, the successor s takes the place of z. If s is the right child itself,
        // the loss is on its own right side; otherwise its old parent lost height on the left.
        SysQueueNode *s = leftmost(z->pRight);
        if (s->pParent == z) {
            retrace = s;
            fromLeft = false;
        } else {
            retrace = s->pParent;
            fromLeft = true;
            retrace->pLeft = s->pRight;
            if (s->pRight)
                s->pRight->pParent = retrace;
            s->pRight = z->pRight;
            s->pRight->pParent = s;
        }
        s->pLeft = z->pLeft;
        s->pLeft->pParent = s;
        // s now stands where z stood, so it starts from the balance of z before the climb corrects
        // it.
        s->Balance = z->Balance;
        replaceChild(root, z->pParent, z, s);
    }
    z->pLeft = z->pRight = z->pParent = nullptr;
    z->Balance = 0;

    // Climbs while the subtree has shrunk. A result of 1 or -1 means the node was even before and
    // its height is unchanged. A rebalance keeps the height only if the sibling was even;
    // otherwise the climb goes on.
    for (SysQueueNode *node = retrace; node;) {
        // Parent and side are read before the rebalance, which gives the node another parent.
        SysQueueNode *parent = node->pParent;
        bool nodeIsLeft = parent && parent->pLeft == node;
        node->Balance = static_cast<int8_t>(node->Balance + (fromLeft ? 1 : -1));
        if (node->Balance == 1 || node->Balance == -1)
            break;
        if (node->Balance == 2 || node->Balance == -2) {
            SysQueueNode *sibling = node->Balance > 0 ? node->pRight : node->pLeft;
            int siblingBalance = sibling->Balance;
            rebalance(root, node);
            if (siblingBalance == 0)
                break;
        }
        fromLeft = nodeIsLeft;
        node = parent;
    }
}

/* ---- cache ---- */

void SysCache_Init(SysCache *cache)
{
    cache->pHead = nullptr;
    pthread_mutex_init(&cache->Mutex, nullptr);
    cache->Valid = 1;
}

// Takes the record freed last, or calls allocate outside the lock when the list is empty. A reused
// record keeps its old contents, so the caller must set all fields it relies on. Null comes back
// when the list is empty and allocate is null or fails.
void *SysCache_Alloc(SysCache *cache, SysCacheAllocFunc allocate, void *arg)
{
    pthread_mutex_lock(&cache->Mutex);
    void *record = cache->pHead;
    if (record)
        cache->pHead = *static_cast<void **>(record);
    pthread_mutex_unlock(&cache->Mutex);
    if (!record && allocate)
        record = allocate(arg);
    return record;
}

// The first word of the record becomes the list link, so records must begin with a pointer-sized
// field kept for this.
void SysCache_Free(SysCache *cache, void *record)
{
    pthread_mutex_lock(&cache->Mutex);
    *static_cast<void **>(record) = cache->pHead;
    cache->pHead = record;
    pthread_mutex_unlock(&cache->Mutex);
}

// Walks the list without the lock, so no other thread may still use the cache. Records handed out
// and not yet freed are not reached. Init is needed before further use.
void SysCache_ClearCache(SysCache *cache, SysCacheReleaseFunc release, void *arg)
{
    void *record = cache->pHead;
    while (record) {
        // Read before release, which may free the record holding the link.
        void *next = *static_cast<void **>(record);
        if (release)
            release(record, arg);
        record = next;
    }
    cache->pHead = nullptr;
    // Stops a second clear from destroying the mutex twice.
    if (cache->Valid) {
        pthread_mutex_destroy(&cache->Mutex);
        cache->Valid = 0;
    }
}

}  // extern "C"

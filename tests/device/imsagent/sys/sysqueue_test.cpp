/*
 * Checks three building blocks: a priority queue kept as a balanced tree, a handle list on top of
 * epoll, and a cache of reusable records. The queue is compared with a std::set after each random
 * step while its links and balance are recomputed. The handle list is fed eventfd objects, whose
 * readiness the test controls by writing to them. The cache gets callbacks that count how many
 * records are made and released. Queue nodes and handle objects belong to the tests, which take
 * them out of their container before freeing them.
 */
#include "device/imsagent/sys/sysqueue.h"

#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <random>
#include <set>

namespace sysqueue_test {

// ---- queue ----

struct Elem {
    // Must stay the first member: byPriority and keyOf cast a node pointer straight to Elem.
    SysQueueNode node;
    int prio;
    int seq;
};

// Positive places the new element after the existing one: 30 against an existing 40 gives 10, 40
// against 30 gives -10. Equal priorities give 0, and the queue then puts the newcomer behind.
int byPriority(const SysQueueNode* newElement, const SysQueueNode* existing)
{
    return reinterpret_cast<const Elem*>(existing)->prio - reinterpret_cast<const Elem*>(newElement)->prio;
}

using Key = std::pair<int, int>;  // (-priority, arrival)

// The priority is negated so that ascending key order equals queue order: priority 40 with arrival
// 2 gives (-40, 2), which sorts before (-30, 0). The arrival number makes each key unique, so a
// std::set can hold them.
Key keyOf(const SysQueueNode* n)
{
    auto* e = reinterpret_cast<const Elem*>(n);
    return {-e->prio, e->seq};
}

// Checks parent links, balance bytes and order; returns the subtree height.
int checkSubtree(const SysQueueNode* n, const SysQueueNode* parent, std::vector<Key>& inorder)
{
    if (!n)
        return 0;
    EXPECT_EQ(n->pParent, parent);
    int lh = checkSubtree(n->pLeft, n, inorder);
    inorder.push_back(keyOf(n));
    int rh = checkSubtree(n->pRight, n, inorder);
    // Balance is the right height minus the left one. It is compared with heights computed afresh
    // here, so a stale value left by a rotation shows up.
    EXPECT_EQ(n->Balance, rh - lh);
    EXPECT_LE(std::abs(rh - lh), 1);
    return 1 + std::max(lh, rh);
}

// The last argument of add and delete is a cursor to the front element. Adding c with priority 40
// moves it to c, deleting c moves it on to a, and deleting the last element leaves it null.
TEST(SysQueue, EqualPrioritiesKeepArrivalOrderAndTheCursorMovesOn)
{
    SysQueue q{nullptr};
    SysQueueNode* first = nullptr;
    Elem a{{}, 30, 0}, b{{}, 30, 1}, c{{}, 40, 2};
    SysQueue_Add(&q, &a.node, byPriority, &first);
    SysQueue_Add(&q, &b.node, byPriority, &first);
    SysQueue_Add(&q, &c.node, byPriority, &first);
    EXPECT_EQ(first, &c.node);
    std::vector<const SysQueueNode*> order;
    // Passing null asks for the front element, and a null result ends the walk.
    for (SysQueueNode* n = SysQueue_GetNext(&q, nullptr); n; n = SysQueue_GetNext(&q, n))
        order.push_back(n);
    EXPECT_EQ(order, (std::vector<const SysQueueNode*>{&c.node, &a.node, &b.node}));
    SysQueue_Delete(&q, &c.node, &first);
    EXPECT_EQ(first, &a.node);
    SysQueue_Delete(&q, &a.node, &first);
    SysQueue_Delete(&q, &b.node, &first);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(q.pRoot, nullptr);
}

TEST(SysQueue, RandomOperationsAgreeWithAnOrderedMultiset)
{
    // A fixed seed, so a failing step number can be reproduced.
    std::mt19937 rng(40);
    SysQueue q{nullptr};
    SysQueueNode* cursor = nullptr;
    std::set<Key> model;
    std::optional<Key> modelCursor;
    std::vector<std::unique_ptr<Elem>> live;
    int seq = 0;
    for (int step = 0; step < 4000; ++step) {
        int op = static_cast<int>(rng() % 10);
        // Of ten values five add, four delete and one moves the cursor; an empty queue always gets
        // an addition, so the delete branch has an element to pick.
        if (op < 5 || live.empty()) {
            auto e = std::make_unique<Elem>();
            e->prio = static_cast<int>(rng() % 8);  // few priorities: many equal keys
            e->seq = seq++;
            SysQueue_Add(&q, &e->node, byPriority, &cursor);
            Key k = keyOf(&e->node);
            model.insert(k);
            // An addition moves the cursor only if the new key sorts before it, or if the cursor
            // had run off the end; then the new element becomes the cursor wherever it sorts.
            if (!modelCursor || k < *modelCursor)
                modelCursor = k;
            live.push_back(std::move(e));
        } else if (op < 9) {
            size_t at = rng() % live.size();
            Key k = keyOf(&live[at]->node);
            // Taken out of the tree before live frees the Elem, because the node is stored inside
            // it.
            SysQueue_Delete(&q, &live[at]->node, &cursor);
            auto it = model.find(k);
            if (modelCursor && *modelCursor == k) {
                // The successor is looked up before the erase below, which invalidates the
                // iterator.
                auto next = std::next(it);
                modelCursor = next == model.end() ? std::nullopt : std::optional<Key>(*next);
            }
            model.erase(it);
            live.erase(live.begin() + static_cast<long>(at));
        } else if (cursor) {
            cursor = SysQueue_GetNext(&q, cursor);
            auto next = std::next(model.find(*modelCursor));
            modelCursor = next == model.end() ? std::nullopt : std::optional<Key>(*next);
        }
        std::vector<Key> inorder;
        checkSubtree(q.pRoot, nullptr, inorder);
        ASSERT_EQ(inorder, std::vector<Key>(model.begin(), model.end())) << "step " << step;
        ASSERT_EQ(cursor != nullptr, modelCursor.has_value()) << "step " << step;
        if (cursor) {
            ASSERT_EQ(keyOf(cursor), *modelCursor) << "step " << step;
        }
        // Failures inside checkSubtree are EXPECTs and don't stop the loop, so this ends the test
        // at the first bad step.
        if (HasFailure())
            return;
    }
}

// ---- handle list ----

struct FdObject {
    // An eventfd with count 0 is writable but not readable, so a fresh object is ready for writing
    // at once and becomes readable when the test writes to it.
    SysObjBase base;
    FdObject()
    {
        SysUtil_InitObject(&base, SYS_OBJ_EVENT, SYS_EVT_READ | SYS_EVT_WRITE);
        base.Fd = eventfd(0, EFD_NONBLOCK);
    }
    ~FdObject() { close(base.Fd); }
};

void checkPositions(const SysHandleList& list)
{
    // Each object remembers its own index, which has to stay correct when a removal rearranges the
    // array.
    for (uint32_t i = 0; i < list.Count; ++i)
        EXPECT_EQ(list.Items[i]->ListPos, static_cast<int32_t>(i));
}

TEST(SysHandleList, GrowsByEightAndRemovesOnce)
{
    SysHandleList list;
    ASSERT_EQ(SysHandleList_Create(&list), 0);
    std::vector<std::unique_ptr<FdObject>> objects(10);
    std::vector<uint32_t> capacities{list.Capacity};
    for (auto& o : objects) {
        o = std::make_unique<FdObject>();
        ASSERT_EQ(SysHandleList_AddHandle(&list, &o->base, 0, nullptr), 0);
        if (capacities.back() != list.Capacity)
            capacities.push_back(list.Capacity);
    }
    // The list starts with no room, grows to 8 on the first addition and to 16 on the ninth.
    EXPECT_EQ(capacities, (std::vector<uint32_t>{0, 8, 16}));
    EXPECT_EQ(list.ActiveCount, 10u);
    checkPositions(list);
    EXPECT_EQ(SysHandleList_RemoveHandle(&list, &objects[3]->base), 0);
    // Removing an object that is no longer listed succeeds and changes nothing, so both counts
    // stay at 9.
    EXPECT_EQ(SysHandleList_RemoveHandle(&list, &objects[3]->base), 0);
    EXPECT_EQ(list.Count, 9u);
    EXPECT_EQ(list.ActiveCount, 9u);
    EXPECT_EQ(objects[3]->base.ListPos, -1);
    checkPositions(list);
    for (auto& o : objects)
        SysHandleList_RemoveHandle(&list, &o->base);
    EXPECT_EQ(list.Count, 0u);
    SysHandleList_Delete(&list);
}

TEST(SysHandleList, HeldBackObjectsLeaveTheSetAndWriteReadinessIsReportedOnce)
{
    SysHandleList list;
    ASSERT_EQ(SysHandleList_Create(&list), 0);
    FdObject wake, held;
    // One blocked event keeps the whole object out of the epoll set, even though the event it asks
    // for is a different one.
    held.base.BlockedMask = SYS_EVT_HUP;
    held.base.EventMask = SYS_EVT_READ;
    ASSERT_EQ(SysHandleList_AddHandle(&list, &wake.base, 0, nullptr), 0);
    ASSERT_EQ(SysHandleList_AddHandle(&list, &held.base, 0, nullptr), 0);
    EXPECT_EQ(list.ActiveCount, 1u);
    uint64_t one = 1;
    ASSERT_EQ(write(held.base.Fd, &one, sizeof one), 8);
    epoll_event ev;
    EXPECT_EQ(epoll_wait(list.EpollFd, &ev, 1, 0), 1);  // wake: writable
    // There is room for one event only, so the count can't tell the two objects apart. The pointer
    // shows that held stays out although it is readable by now.
    EXPECT_EQ(ev.data.ptr, &wake.base);

    // The first wait reports wake writable and takes its write interest away.
    SysWaitResult result;
    ASSERT_EQ(SysHandleList_Wait(&list, &result, nullptr), 0);
    EXPECT_EQ(result.pObj, &wake.base);
    EXPECT_EQ(result.Events, static_cast<uint32_t>(SYS_EVT_WRITE));
    EXPECT_EQ(wake.base.BlockedMask, static_cast<uint32_t>(SYS_EVT_WRITE));
    // wake is still writable, so the empty result comes from its write interest having been
    // removed.
    EXPECT_EQ(epoll_wait(list.EpollFd, &ev, 1, 0), 0);

    SysWaitResult hup{nullptr, SYS_EVT_HUP, 0};
    // The second field of the result names the events to release. With HUP gone, held joins the
    // set and the data written earlier is reported.
    ASSERT_EQ(SysHandleList_UnblockEvents(&list, &held.base, &hup), 0);
    EXPECT_EQ(list.ActiveCount, 2u);
    ASSERT_EQ(SysHandleList_Wait(&list, &result, nullptr), 0);
    EXPECT_EQ(result.pObj, &held.base);
    EXPECT_EQ(result.Events, static_cast<uint32_t>(SYS_EVT_READ));

    SysWaitResult write4{nullptr, SYS_EVT_WRITE, 0};
    ASSERT_EQ(SysHandleList_UnblockEvents(&list, &wake.base, &write4), 0);
    SysWaitResult read1{nullptr, SYS_EVT_READ, 0};
    // The count in held was never read, so it would still be readable; blocking it leaves wake as
    // the only object the next wait can report.
    ASSERT_EQ(SysHandleList_BlockEvents(&list, &held.base, &read1), 0);
    ASSERT_EQ(SysHandleList_Wait(&list, &result, nullptr), 0);
    EXPECT_EQ(result.pObj, &wake.base);
    checkPositions(list);

    SysHandleList_RemoveHandle(&list, &wake.base);
    SysHandleList_RemoveHandle(&list, &held.base);
    SysHandleList_Delete(&list);
}

// ---- cache ----

TEST(SysCache, RecyclesRecordsAndReleasesThemAtTheEnd)
{
    SysCache cache;
    SysCache_Init(&cache);
    // With no free record and no function to make one, the cache returns null.
    EXPECT_EQ(SysCache_Alloc(&cache, nullptr, nullptr), nullptr);
    int made = 0;
    auto make = [](void* arg) -> void* {
        ++*static_cast<int*>(arg);
        return Sys_Malloc(32);
    };
    void* a = SysCache_Alloc(&cache, make, &made);
    void* b = SysCache_Alloc(&cache, make, &made);
    SysCache_Free(&cache, a);
    SysCache_Free(&cache, b);
    // The record freed last comes back first: a was freed, then b, so b is returned and made stays
    // at 2.
    EXPECT_EQ(SysCache_Alloc(&cache, make, &made), b);
    // Handed back so that both records lie in the cache when it is cleared and the release count
    // can reach 2.
    SysCache_Free(&cache, b);
    EXPECT_EQ(made, 2);
    int released = 0;
    SysCache_ClearCache(
        &cache,
        [](void* record, void* arg) {
            ++*static_cast<int*>(arg);
            Sys_Free(record);
        },
        &released);
    EXPECT_EQ(released, 2);
    EXPECT_EQ(cache.Valid, 0);
}

}  // namespace sysqueue_test

/*
 * Drives modules through their public calls: registration, posted and synchronous messages,
 * timers, events, owned threads, the signal-triggered dump and the argument checks that end the
 * process. A test gives a TestModule its lambdas, starts it, then posts, sends or advances the
 * virtual clock from the test thread. The module's handler records what it saw in Seen or in an
 * atomic, and the test polls that with eventually, because posted work finishes on another thread.
 * Handlers reach test locals by reference, so those tests unregister their modules before the
 * locals leave scope.
 */
#include "device/imsagent/sys/sysmod.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "device/imsagent/sys/sysevent.h"
#include "device/imsagent/sys/systimer.h"
#include "device/platform/clock.h"
#include "sys_test_support.h"

namespace sysmod_test {

using namespace std::chrono_literals;

// Waits in real time for something another thread does.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s)
{
    // Measured on the steady clock, so the limit keeps running while the fixture's virtual clock
    // stands still.
    auto end = std::chrono::steady_clock::now() + limit;
    // The predicate is tried before the deadline is looked at, so a condition that already holds
    // succeeds even with a limit of zero.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(200us);
    }
    return true;
}

// What a module saw, in order.
struct Seen {
    // Guards events, which the module's thread appends to while the test thread reads.
    std::mutex mutex;
    std::vector<std::string> events;
    void add(std::string e)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(e));
    }
    // Hands out a copy, so callers can compare or search it without holding the lock.
    std::vector<std::string> get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    size_t count(const std::string& e)
    {
        // Counts in the copy from get() and takes no lock here; std::mutex is not recursive, so
        // locking around this call would deadlock.
        auto v = get();
        return static_cast<size_t>(std::count(v.begin(), v.end(), e));
    }
};

// A module whose behaviour per message id a test sets.
struct TestModule {
    // Filled in by registration; tests pass its address to name the module in later calls.
    SysModuleInfo info{};
    Seen seen;
    // Set before start(), because the handler reads it without a lock.
    std::function<intptr_t(SysMessage*)> onMessage;
    // The answer to the create message. A declining value makes start() return an error, as
    // DeclinedCreateLeavesNoModule shows with SYS_EINVAL.
    intptr_t createResult = 0;
    // Runs while the destroy message is handled, which gives tests a place to delete timers and
    // events that belong to the module.
    std::function<void()> onDestroy;

    // Create and destroy are answered before onMessage is consulted, so a test's lambda doesn't
    // have to deal with those two ids.
    static intptr_t handler(SysMessage* m, void* user)
    {
        auto* self = static_cast<TestModule*>(user);
        if (m->MsgId == SYS_MSG_CREATE)
            return self->createResult;
        if (m->MsgId == SYS_MSG_DESTROY) {
            if (self->onDestroy)
                self->onDestroy();
            return 0;
        }
        // A lambda replaces the default recording altogether; with one set, an id appears in seen
        // only if the lambda adds it.
        if (self->onMessage)
            return self->onMessage(m);
        self->seen.add(std::to_string(m->MsgId));
        return 0;
    }
    // Registers this object's address as the handler's context, so a TestModule must neither move
    // nor go out of scope before it is unregistered.
    SysRet start(const char* name, int32_t priority, int32_t threadId = SYS_THREAD_NEW)
    {
        SysModuleDesc desc = {1, name, 0, priority};
        SysThreadSel sel = {};
        sel.ThreadId = threadId;
        return SysModule_Register(&desc, &sel, handler, this, &info, nullptr, 0);
    }
};

// A gate a handler waits at until the test opens it.
struct Gate {
    // Starts at zero, so pass() blocks until open() posts.
    SysSem sem;
    std::atomic<bool> entered{false};
    Gate() { SysSem_Init(&sem, 0); }
    ~Gate() { SysSem_Destroy(&sem); }
    void pass()
    {
        // Set before the wait, since tests poll this flag to learn that the handler is occupied.
        // Set afterwards, it would stay false until open(), and a test that waits for it before
        // opening would time out.
        entered = true;
        SysSem_Take(&sem, -1);
    }
    void open() { SysSem_Post(&sem); }
};

class SysModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock goes in before Sys_Init and comes out after Sys_Shutdown, so both start and
        // shutdown happen with it installed.
        device::setClock(&clock);
        // The test's thread takes part: time moves only by its hand.
        dev_clock_thread_enter();
        ASSERT_EQ(Sys_Init(), 0);
        // Taken after Sys_Init, so the system's own allocations are part of it. Equality after the
        // last unregister means the test's modules and messages left nothing allocated.
        baseline = Sys_ims_memory_used();
    }
    void TearDown() override
    {
        EXPECT_EQ(Sys_Shutdown(), 0);
        dev_clock_thread_leave();
        device::setClock(nullptr);
    }
    device::VirtualClock clock;
    int32_t baseline = 0;
};

// Message 1 parks the handler at the gate, so the next four posts are all queued before one can be
// taken. Ids 10 to 13 get priorities 10, 30, 30 and 20. The larger priority runs first and equal
// ones keep their order: 30:11, 30:12, 20:13, 10:10.
TEST_F(SysModuleTest, PostedMessagesRunByPriorityThenArrival)
{
    TestModule m;
    Gate gate;
    m.onMessage = [&](SysMessage* msg) -> intptr_t {
        if (msg->MsgId == 1)
            gate.pass();
        else
            m.seen.add(std::to_string(msg->Priority) + ":" + std::to_string(msg->MsgId));
        return 0;
    };
    ASSERT_EQ(m.start("order", 30), 0);
    ASSERT_EQ(SysModule_PostMessage(&m.info, 1, nullptr, 0, nullptr), 0);
    // Without this wait the posts could overtake message 1 in the queue, and the one at a higher
    // priority might run before the gate is reached.
    ASSERT_TRUE(eventually([&] { return gate.entered.load(); }));
    int id = 10;
    for (int prio : {10, 30, 30, 20}) {
        SysPostOptions opts = {SYS_POST_PRIORITY, prio, 0, nullptr, nullptr};
        SysModule_PostMessage(&m.info, id++, nullptr, 0, &opts);
    }
    // Opened after the last post; any sooner and the handler could take a message before its
    // rivals had arrived.
    gate.open();
    ASSERT_TRUE(eventually([&] { return m.seen.get().size() == 4; }));
    EXPECT_EQ(m.seen.get(), (std::vector<std::string>{"30:11", "30:12", "20:13", "10:10"}));
    EXPECT_EQ(SysModule_Unregister(&m.info, nullptr, 0), 0);
}

TEST_F(SysModuleTest, PostedParameterIsACopyFreedAfterTheHandler)
{
    TestModule m;
    char original[12];
    std::memcpy(original, "twelve bytes", 12);
    std::atomic<bool> sawCopy{false};
    m.onMessage = [&](SysMessage* msg) -> intptr_t {
        // The pointer comparison is needed besides the content: the handler may run before the
        // caller overwrites its buffer, and then the bytes would match even if no copy had been
        // made.
        sawCopy = msg->Param != original && msg->Size == 12 && std::memcmp(msg->Param, "twelve bytes", 12) == 0;
        m.seen.add("got");
        return 5;
    };
    ASSERT_EQ(m.start("copy", 30), 0);
    std::atomic<int> handledKind{-1};
    std::atomic<intptr_t> handledResult{0};
    // The callback captures nothing, so it converts to a plain function pointer; its state travels
    // through Context instead.
    SysPostOptions opts = {SYS_POST_CALLBACK, 0, 0,
                           [](SysMessage*, int kind, intptr_t result, void* ctx) {
                               auto* pair = static_cast<std::pair<std::atomic<int>*, std::atomic<intptr_t>*>*>(ctx);
                               if (kind != 0) {
                                   // The result is stored before the kind. The test waits for kind
                                   // 1 and then reads the result, so the opposite order could show
                                   // it the new kind with the old result 0.
                                   pair->second->store(result);
                                   pair->first->store(kind);
                               }
                           },
                           nullptr};
    std::pair<std::atomic<int>*, std::atomic<intptr_t>*> ctx{&handledKind, &handledResult};
    opts.Context = &ctx;
    ASSERT_EQ(SysModule_PostMessage(&m.info, 7, original, 12, &opts), 0);
    std::memset(original, 'x', sizeof original);  // the caller may reuse its buffer at once
    ASSERT_TRUE(eventually([&] { return handledKind.load() == 1; }));
    EXPECT_TRUE(sawCopy.load());
    EXPECT_EQ(handledResult.load(), 5);
    EXPECT_EQ(SysModule_Unregister(&m.info, nullptr, 0), 0);
    // The 12-byte copy counts as allocated until it is freed, so a forgotten one would leave the
    // figure above the baseline.
    EXPECT_EQ(Sys_ims_memory_used(), baseline);
}

// A synchronous send returns what the handler returned: 8 sent to b gives 16. Sending 3 to a makes
// a's thread send 21 on to b, which has the same priority 30, so the last argument is 1 to force
// it; a records 42 and then returns 3.
TEST_F(SysModuleTest, SynchronousSendsFromPlainAndModuleThreads)
{
    TestModule a, b;
    b.onMessage = [](SysMessage* msg) -> intptr_t { return msg->MsgId * 2; };
    a.onMessage = [&](SysMessage* msg) -> intptr_t {
        // Same priority on another thread: allowed only when forced.
        intptr_t r = SysModule_SendMessageImpl(&b.info, 21, nullptr, 0, nullptr, 1);
        a.seen.add("forced:" + std::to_string(r));
        return msg->MsgId;
    };
    ASSERT_EQ(a.start("a", 30), 0);
    ASSERT_EQ(b.start("b", 30), 0);
    EXPECT_EQ(SysModule_SendMessageImpl(&b.info, 8, nullptr, 0, nullptr, 0), 16);  // from a plain thread
    EXPECT_EQ(SysModule_SendMessageImpl(&a.info, 3, nullptr, 0, nullptr, 0), 3);
    // Read without polling, because the send to a returns only after its handler has finished and
    // added the entry.
    EXPECT_EQ(a.seen.get(), (std::vector<std::string>{"forced:42"}));
    EXPECT_EQ(SysModule_Unregister(&a.info, nullptr, 0), 0);
    EXPECT_EQ(SysModule_Unregister(&b.info, nullptr, 0), 0);
}

// Runs in the child process of a death test. Module a, at priority 30, sends to b, also at 30,
// with the force argument 0. The modules are static so that the captureless lambda can name b.
void sendToAnEquallyUrgentModule()
{
    static TestModule a, b;
    a.onMessage = [](SysMessage*) -> intptr_t { return SysModule_SendMessageImpl(&b.info, 1, nullptr, 0, nullptr, 0); };
    a.start("a", 30);
    b.start("b", 30);
    SysModule_SendMessageImpl(&a.info, 1, nullptr, 0, nullptr, 0);
}

using SysModuleDeathTest = SysModuleTest;

TEST_F(SysModuleDeathTest, UnforcedSendToAnEquallyUrgentModuleStopsTheProcess)
{
    EXPECT_DEATH(sendToAnEquallyUrgentModule(), "Dest:30 Src:30");
    SysModuleInfo* none = nullptr;
    // EXPECT_DEATH takes a regular expression, so the parentheses and the asterisk of the printed
    // condition are escaped.
    EXPECT_DEATH(SysModule_SendMessageImpl(none, 1, nullptr, 0, nullptr, 0), "!\\(pModuleInfo != \\(\\(void \\*\\)0\\)\\)");
}

// With the handler parked on message 1, the tagged messages 100 to 102 and the untagged 200 all
// stay queued. Removing tag 0xBEEF must call the three callbacks with kind 2 and leave 200 in
// place, so the handler sees just 1 and 200.
TEST_F(SysModuleTest, RemovedPostedMessagesAreCompletedUnhandledAndFreed)
{
    TestModule m;
    Gate gate;
    m.onMessage = [&](SysMessage* msg) -> intptr_t {
        if (msg->MsgId == 1)
            gate.pass();
        m.seen.add(std::to_string(msg->MsgId));
        return 0;
    };
    ASSERT_EQ(m.start("remove", 30), 0);
    SysModule_PostMessage(&m.info, 1, nullptr, 0, nullptr);
    ASSERT_TRUE(eventually([&] { return gate.entered.load(); }));
    // Static, because a callback without captures can't reach a local. The reset matters when the
    // test is repeated in one process, where a static keeps its last value.
    static std::atomic<int> removedKinds;
    removedKinds = 0;
    int payload = 9;
    for (int i = 0; i < 3; ++i) {
        SysPostOptions opts = {SYS_POST_TAG | SYS_POST_CALLBACK, 0, 0xBEEF,
                               [](SysMessage*, int kind, intptr_t, void*) {
                                   if (kind == 2)
                                       ++removedKinds;
                               },
                               nullptr};
        SysModule_PostMessage(&m.info, 100 + i, &payload, sizeof payload, &opts);
    }
    SysModule_PostMessage(&m.info, 200, nullptr, 0, nullptr);
    EXPECT_EQ(SysModule_RemovePostedMsgs(&m.info, 0xBEEF), 0);
    // A null module gives an error code here, whereas SysModule_SendMessageImpl ends the process
    // on one.
    EXPECT_EQ(SysModule_RemovePostedMsgs(nullptr, 0xBEEF), SYS_EINVAL);
    // No polling: the callbacks must have run by the time the removal returns, while the handler
    // is still parked.
    EXPECT_EQ(removedKinds.load(), 3);
    gate.open();
    // 200 was posted after the tagged messages and none of them sets a priority, so a tagged one
    // that survived would have been recorded before it.
    ASSERT_TRUE(eventually([&] { return m.seen.count("200") == 1; }));
    EXPECT_EQ(m.seen.get(), (std::vector<std::string>{"1", "200"}));
    EXPECT_EQ(SysModule_Unregister(&m.info, nullptr, 0), 0);
    EXPECT_EQ(Sys_ims_memory_used(), baseline);
}

TEST_F(SysModuleTest, DeclinedCreateLeavesNoModule)
{
    systest::LogCatcher log;
    TestModule m;
    m.createResult = SYS_EINVAL;
    EXPECT_EQ(m.start("declined", 30), SYS_EINVAL);
    // Drops what the failed registration itself logged, which could contain the name.
    log.clear();
    SysModule_Dump();
    EXPECT_FALSE(log.contains("declined"));
    TestModule kept;
    ASSERT_EQ(kept.start("kept", 30), 0);
    SysModule_Dump();
    // Shows that the dump does list live modules, without which the absence of the declined one
    // would prove nothing.
    EXPECT_TRUE(log.contains("kept(1/30/0)"));
    EXPECT_EQ(SysModule_Unregister(&kept.info, nullptr, 0), 0);
}

TEST_F(SysModuleTest, TimersOneShotAndPeriodic)
{
    TestModule m;
    SysTimer once{}, every{};
    // Starts as true, so the later check for false passes only if the expiry handler has really
    // asked the timer.
    std::atomic<bool> onceRunningAfter{true};
    m.onMessage = [&](SysMessage* msg) -> intptr_t {
        if (msg->MsgId == 1) {
            // The second argument chooses the kind: 0 expires once, 1 repeats every 100 ms.
            EXPECT_EQ(SysTimer_Create(100, 0, &m.info, nullptr, &once), 0);
            EXPECT_EQ(SysTimer_Create(100, 1, &m.info, nullptr, &every), 0);
            SysTimer_Start(&once);
            SysTimer_Start(&every);
        } else if (msg->MsgId == SYS_MSG_TIMER_EXPIRED) {
            // The expiry message carries the timer's address in its tag, which is how one handler
            // tells two timers apart.
            if (msg->Tag == reinterpret_cast<uintptr_t>(&once)) {
                onceRunningAfter = SysTimer_IsRunning(&once) != 0;
                m.seen.add("once");
            } else {
                m.seen.add("every");
            }
        }
        return 0;
    };
    m.onDestroy = [&] {
        SysTimer_Delete(&once);
        SysTimer_Delete(&every);
    };
    ASSERT_EQ(m.start("timers", 30), 0);
    // Sent synchronously so that both timers are running before the clock moves. With a post, the
    // advance could come first and the timers would start at 100 ms instead of 0.
    SysModule_SendMessageImpl(&m.info, 1, nullptr, 0, nullptr, 0);
    clock.advance(100 * device::kNsPerMs);
    ASSERT_TRUE(eventually([&] { return m.seen.count("once") == 1 && m.seen.count("every") == 1; }));
    EXPECT_FALSE(onceRunningAfter.load());
    clock.advance(100 * device::kNsPerMs);
    ASSERT_TRUE(eventually([&] { return m.seen.count("every") == 2; }));
    // Several periods at once are one message.
    clock.advance(350 * device::kNsPerMs);
    // The clock jumps from 200 to 550 ms and so passes the expiries at 300, 400 and 500, yet the
    // count rises only from 2 to 3.
    ASSERT_TRUE(eventually([&] { return m.seen.count("every") == 3; }));
    // A real pause that gives a surplus message time to arrive before the exact counts are
    // checked.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(m.seen.count("every"), 3u);
    EXPECT_EQ(m.seen.count("once"), 1u);
    EXPECT_EQ(SysModule_Unregister(&m.info, nullptr, 0), 0);
}

TEST_F(SysModuleTest, AWaitingModuleHoldsBackItsTimerUntilTheWaitEnds)
{
    systest::LogCatcher log;
    TestModule m;
    SysTimer timer{};
    m.onMessage = [&](SysMessage* msg) -> intptr_t {
        if (msg->MsgId == 1) {
            SysTimer_Create(100, 0, &m.info, nullptr, &timer);
            SysTimer_Start(&timer);
            m.seen.add("waiting");
            // Waits inside the handler of message 1. The awaited message is handled by a nested
            // call of this same lambda, and the 7 it returns becomes the result of the wait.
            intptr_t r = SysModule_WaitMessage(SYS_WAIT_ID, -62, nullptr);
            m.seen.add("wait ended " + std::to_string(r));
        } else if (msg->MsgId == -62) {
            m.seen.add("-62");
            return 7;
        } else if (msg->MsgId == SYS_MSG_TIMER_EXPIRED) {
            m.seen.add("timer");
        }
        return 0;
    };
    m.onDestroy = [&] { SysTimer_Delete(&timer); };
    ASSERT_EQ(m.start("waiter", 30), 0);
    // Posted, not sent: this handler returns only after the -62 message below, so a synchronous
    // send would block the test thread before it could post that one.
    SysModule_PostMessage(&m.info, 1, nullptr, 0, nullptr);
    ASSERT_TRUE(eventually([&] { return m.seen.count("waiting") == 1; }));
    clock.advance(100 * device::kNsPerMs);
    // The log line proves that the expiry was tried and held back; without it, a count of zero
    // could just mean that the timer had not fired yet.
    ASSERT_TRUE(eventually([&] { return log.contains("result SYS_EWOULDBLOCK blocked"); }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(m.seen.count("timer"), 0u);
    SysModule_PostMessage(&m.info, -62, nullptr, 0, nullptr);
    ASSERT_TRUE(eventually([&] { return m.seen.count("timer") == 1; }));
    // The timer comes last although it expired before -62 was posted: the nested message and the
    // rest of the outer handler go first.
    EXPECT_EQ(m.seen.get(), (std::vector<std::string>{"waiting", "-62", "wait ended 7", "timer"}));
    EXPECT_EQ(SysModule_Unregister(&m.info, nullptr, 0), 0);
}

TEST_F(SysModuleTest, EventsAndThreadsReportToTheirOwner)
{
    TestModule m;
    SysEvent event{};
    SysThread worker{};
    std::atomic<uint32_t> flags{0};
    m.onMessage = [&](SysMessage* msg) -> intptr_t {
        if (msg->MsgId == SYS_MSG_EVENT_SIGNALLED) {
            uint32_t f = 0;
            if (SysEvent_GetFlag(&event, &f) == 0)
                flags |= f;
            m.seen.add("event");
        } else if (msg->MsgId == SYS_MSG_THREAD_ENDED) {
            EXPECT_EQ(msg->Tag, reinterpret_cast<uintptr_t>(&worker));
            m.seen.add("ended");
        }
        return 0;
    };
    m.onDestroy = [&] { SysEvent_Delete(&event); };
    ASSERT_EQ(m.start("owner", 30), 0);
    ASSERT_EQ(SysEvent_Create(&m.info, nullptr, &event), 0);
    SysEvent_SetFlag(&event, 0x2);
    ASSERT_TRUE(eventually([&] { return flags.load() == 0x2; }));
    // The thread function is a plain function pointer and can't capture, so it finds the event
    // through this static.
    static SysEvent* s_event;
    s_event = &event;
    ASSERT_EQ(SysThread_Create(
                  [](SysThread*) -> void* {
                      SysEvent_SetFlag(s_event, 0x8);
                      return nullptr;
                  },
                  &m.info, nullptr, &worker),
              0);
    ASSERT_TRUE(eventually([&] { return m.seen.count("ended") == 1; }));
    SysThread_Destroy(&worker, nullptr);
    // Polled separately, since nothing here fixes the order in which the worker's event and its
    // end are reported.
    ASSERT_TRUE(eventually([&] { return flags.load() == 0xA; }));
    EXPECT_EQ(SysModule_Unregister(&m.info, nullptr, 0), 0);
}

// Two plain threads each post to slow and send synchronously to fast, while slow relays every
// tenth number to fast from its own thread. Every number is kept, so a lost, doubled or mixed-up
// message shows in the final comparison.
TEST_F(SysModuleTest, StressTwoModuleThreadsAndTwoPlainThreads)
{
    set_log_level(3);  // the allocation trace would dominate the run
    constexpr int kPerSender = 2500;  // 2 plain threads x 2 kinds x 2500 = 10,000
    TestModule fast, slow;
    std::mutex mutex;
    // Multisets, because a plain set would swallow a message delivered twice.
    std::multiset<int> fastGot, slowGot;
    std::atomic<int> relayed{0};
    fast.onMessage = [&](SysMessage* msg) -> intptr_t {
        int seq = 0;
        // The plain threads send the number as a parameter; slow relays it as a tag with no
        // parameter, so the size tells the two apart.
        if (msg->Size == sizeof seq)
            std::memcpy(&seq, msg->Param, sizeof seq);
        else
            seq = static_cast<int>(msg->Tag);
        std::lock_guard<std::mutex> lock(mutex);
        fastGot.insert(seq);
        return seq + 1;
    };
    slow.onMessage = [&](SysMessage* msg) -> intptr_t {
        int seq = 0;
        std::memcpy(&seq, msg->Param, sizeof seq);
        {
            // Released before the send below. The handler of fast takes the same mutex, so holding
            // it through a synchronous send would deadlock.
            std::lock_guard<std::mutex> lock(mutex);
            slowGot.insert(seq);
        }
        if (seq % 10 == 0) {
            // A module thread sending to a more urgent module on another thread.
            SysSendOptions opts = {SYS_SEND_TAG, 0, 0, static_cast<uintptr_t>(seq + 1000000), 0};
            // For 0 the tag is 1000000 and the answer must be 1000001. The offset keeps relayed
            // numbers apart from those sent directly.
            if (SysModule_SendMessageImpl(&fast.info, 2, nullptr, 0, &opts, 0) == seq + 1000001)
                ++relayed;
        }
        return 0;
    };
    ASSERT_EQ(fast.start("fast", 10), 0);
    ASSERT_EQ(slow.start("slow", 20), 0);
    std::atomic<int> badResults{0};
    // Bases 0 and 100000 give the threads the ranges 0 to 2499 and 100000 to 102499, which don't
    // overlap.
    auto sender = [&](int base) {
        for (int i = 0; i < kPerSender; ++i) {
            int seq = base + i;
            SysModule_PostMessage(&slow.info, 1, &seq, sizeof seq, nullptr);
            int sent = seq;
            if (SysModule_SendMessageImpl(&fast.info, 1, &sent, sizeof sent, nullptr, 0) != seq + 1)
                ++badResults;
        }
    };
    auto start = std::chrono::steady_clock::now();
    std::thread p1(sender, 0), p2(sender, 100000);
    p1.join();
    p2.join();
    // The joins only show that the posts were made; the last of the 5000 may still be waiting in
    // slow's queue.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return slowGot.size() == 2 * kPerSender;
    }));
    // slow goes first, because its handler sends to fast.
    EXPECT_EQ(SysModule_Unregister(&slow.info, nullptr, 0), 0);
    EXPECT_EQ(SysModule_Unregister(&fast.info, nullptr, 0), 0);
    set_log_level(7);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);

    EXPECT_EQ(badResults.load(), 0);
    // 5000 numbers reach slow and every tenth is relayed, which makes 500; fast therefore gets
    // 5500 in all.
    EXPECT_EQ(relayed.load(), 2 * kPerSender / 10);
    std::multiset<int> expectSlow, expectFast;
    for (int base : {0, 100000})
        for (int i = 0; i < kPerSender; ++i) {
            expectSlow.insert(base + i);
            expectFast.insert(base + i);
            if ((base + i) % 10 == 0)
                expectFast.insert(base + i + 1000000);
        }
    EXPECT_TRUE(slowGot == expectSlow);  // none lost, none twice
    EXPECT_TRUE(fastGot == expectFast);
    EXPECT_EQ(Sys_ims_memory_used(), baseline);  // every posted copy freed
}

TEST_F(SysModuleTest, Usr1DumpsTheObjectsOfAnIdleAgentWithinASecond)
{
    // On virtual time the module thread waits through the clock; on real
    // time it sleeps in epoll_wait. Neither is woken by anything but the
    // signal.
    for (bool realTime : {false, true}) {
        if (realTime)
            device::setClock(nullptr);
        systest::LogCatcher log;
        TestModule m;
        SysEvent event{};
        m.onDestroy = [&] { SysEvent_Delete(&event); };
        ASSERT_EQ(m.start("dumped", 30), 0);
        ASSERT_EQ(SysEvent_Create(&m.info, nullptr, &event), 0);
        // Lets the module's thread go idle, so that the signal meets a waiting thread and not one
        // still starting up.
        std::this_thread::sleep_for(20ms);
        // raise directs the signal at the test thread, so the module's thread prints only if the
        // system passes the request on to it.
        raise(SIGUSR1);
        // The module thread prints its line, then one per object.
        EXPECT_TRUE(eventually([&] { return log.contains(" dumped Objects dumped") && log.contains("    [Event] "); },
                               1s))
            << realTime;
        EXPECT_EQ(SysModule_Unregister(&m.info, nullptr, 0), 0);
    }
    // Puts the fixture's clock back for the shutdown in TearDown.
    device::setClock(&clock);
}

void createTimerWithoutOwner()
{
    SysTimer timer;
    SysTimer_Create(100, 0, nullptr, nullptr, &timer);
}

// Only the repeating kind is refused an interval of zero: the condition in the expected text holds
// for a one-shot timer whatever its interval.
void periodicTimerOfZero()
{
    static TestModule m;
    m.start("t", 30);
    SysTimer timer;
    SysTimer_Create(0, 1, &m.info, nullptr, &timer);
}

void fatalSignal()
{
    Sys_Init();
    raise(SIGSEGV);
}

TEST_F(SysModuleDeathTest, CallerContractsAndFatalSignals)
{
    EXPECT_DEATH(createTimerWithoutOwner(), "!\\(pOwner != \\(\\(void \\*\\)0\\)\\)");
    EXPECT_DEATH(periodicTimerOfZero(), "!\\(\\(!bPeriodic\\) \\|\\| Interval != 0\\)");
    EXPECT_DEATH(SysModule_RegisterObject(nullptr, nullptr, nullptr), "!\\(pOwner && pObjBase\\)");
    // The fatal-signal path writes from the descriptor opened at start; a
    // fresh process opens it onto the captured standard error.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Signal 11 is SIGSEGV on Linux. googletest restores its flags after each test, so the style
    // set above doesn't carry over to others.
    EXPECT_DEATH(fatalSignal(), "Got signal 11\n======= Execution path ========");
}

}  // namespace sysmod_test

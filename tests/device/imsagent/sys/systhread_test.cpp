/*
 * Exercises the event, thread, data-key and semaphore wrappers through their return codes and
 * outputs. The event and key tests need no clock of their own. The timeout tests install a local
 * VirtualClock with device::setClock, so waits pass in simulated time, and take it out again
 * before it goes out of scope.
 */
#include "device/imsagent/sys/systhread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "device/imsagent/sys/sysevent.h"
#include "device/platform/clock.h"

namespace systhread_test {

TEST(SysEvent, ResetReadsTheWholeCounterAndFlagsAccumulate)
{
    SysEvent event;
    ASSERT_EQ(SysEvent_Create(nullptr, nullptr, &event), 0);
    // The 77 is a marker: a read that finds no flags must leave the output untouched.
    uint32_t flags = 77;
    EXPECT_EQ(SysEvent_GetFlag(&event, &flags), SYS_EWOULDBLOCK);
    EXPECT_EQ(flags, 77u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(SysEvent_Signal(&event), 0);
    // One reset takes all three signals, 3 to 0, so the second finds nothing.
    EXPECT_EQ(SysEvent_Reset(&event), 0);
    EXPECT_EQ(SysEvent_Reset(&event), SYS_EWOULDBLOCK);

    EXPECT_EQ(SysEvent_SetFlag(&event, 0x1), 0);
    EXPECT_EQ(SysEvent_SetFlag(&event, 0x4), 0);
    EXPECT_EQ(SysEvent_GetFlag(&event, &flags), 0);
    // 0x1 | 0x4 gives 0x5, and reading clears both bits.
    EXPECT_EQ(flags, 0x5u);
    EXPECT_EQ(SysEvent_GetFlag(&event, &flags), SYS_EWOULDBLOCK);
    EXPECT_EQ(SysEvent_Delete(&event), 0);
}

TEST(SysThread, PriorityClassesAndTheEndOfAThread)
{
    SysThread thread;
    SysThreadParams bad = {"x", 0, 4};
    auto entry = [](SysThread*) -> void* { return reinterpret_cast<void*>(42); };
    EXPECT_EQ(SysThread_Create(entry, nullptr, &bad, &thread), SYS_EINVAL);
    SysThreadParams ok = {"x", 256 * 1024, 3};
    ASSERT_EQ(SysThread_Create(entry, nullptr, &ok, &thread), 0);
    void* exitValue = nullptr;
    EXPECT_EQ(SysThread_Destroy(&thread, &exitValue), 0);
    EXPECT_EQ(exitValue, reinterpret_cast<void*>(42));
}

TEST(SysThread, DataKeysHoldOneValuePerThread)
{
    pthread_key_t key;
    ASSERT_EQ(SysThread_CreateDataKey(&key), 0);
    int here = 1;
    EXPECT_EQ(SysThread_SetData(&key, &here), 0);
    SysThread other;
    // A lambda without captures can become a plain function pointer, so it reaches the key through
    // a static.
    static pthread_key_t* s_key;
    s_key = &key;
    ASSERT_EQ(SysThread_Create([](SysThread*) -> void* { return SysThread_GetData(s_key); }, nullptr, nullptr, &other), 0);
    // Starts non-null, so a null afterwards must have come from the other thread.
    void* seen = &here;
    SysThread_Destroy(&other, &seen);
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(SysThread_GetData(&key), &here);
    EXPECT_EQ(SysThread_DeleteDataKey(&key), 0);
}

TEST(SysSem, TimedTakeRunsOnTheDeviceClock)
{
    device::VirtualClock clock;
    device::setClock(&clock);
    SysSem sem;
    SysSem_Init(&sem, 0);
    auto realStart = std::chrono::steady_clock::now();
    EXPECT_EQ(SysSem_Take(&sem, 0), SYS_ETIMEOUT);
    EXPECT_EQ(clock.monotonicNs(), 1000 * device::kNsPerSec);

    int64_t before = clock.monotonicNs();
    EXPECT_EQ(SysSem_Take(&sem, 1500), SYS_ETIMEOUT);
    EXPECT_EQ(clock.monotonicNs() - before, 1500 * device::kNsPerMs);
    // 1.5 s passed on the virtual clock in under 1 s of real time, so the take did not sleep it
    // out.
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(1));

    SysSem_Post(&sem);
    EXPECT_EQ(SysSem_Take(&sem, 0), 0);
    SysSem_Post(&sem);
    EXPECT_EQ(SysSem_Take(&sem, -1), 0);
    SysSem_Destroy(&sem);
    device::setClock(nullptr);
}

TEST(SysThread, AThreadAtWorkHoldsVirtualTime)
{
    device::VirtualClock clock;
    device::setClock(&clock);
    int64_t start = clock.monotonicNs();
    static std::atomic<int64_t> seen;
    seen = 0;
    SysThread worker;
    ASSERT_EQ(SysThread_Create(
                  [](SysThread*) -> void* {
                      // This sleep is real, leaving the main thread time to enter its wait. Had
                      // virtual time moved meanwhile, seen would hold start plus 10 s.
                      std::this_thread::sleep_for(std::chrono::milliseconds(200));
                      seen = dev_clock_monotonic_ns();
                      return nullptr;
                  },
                  nullptr, nullptr, &worker),
              0);
    // A 10-s wait on this thread ends only once the worker stopped working.
    SysSem sem;
    SysSem_Init(&sem, 0);
    EXPECT_EQ(SysSem_Take(&sem, 10000), SYS_ETIMEOUT);
    // Destroying the worker waits for its end, so seen is final when read below.
    SysThread_Destroy(&worker, nullptr);
    EXPECT_EQ(seen.load(), start);
    EXPECT_EQ(clock.monotonicNs(), start + 10 * device::kNsPerSec);
    SysSem_Destroy(&sem);
    device::setClock(nullptr);
}

}  // namespace systhread_test

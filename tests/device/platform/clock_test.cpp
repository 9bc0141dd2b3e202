/*
 * Drives a virtual, a scaled and the real clock through sleeps, waits and timer descriptors, and
 * measures the outcome against steady_clock, named Real here. The virtual clock tests install a
 * clock through ClockScope, so that the dev_clock_ calls and readableBy reach it, and then check
 * how far its time moved. Threads made with startThread, and a thread holding a ClockThread, take
 * part in the clock: while one of them is busy, virtual time stands still. The scaled and real
 * clocks are called directly, without being installed.
 */
#include "device/platform/clock.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace device;
using Real = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace clock_test {
// Installs a clock for the length of a block. Declare it after the clock it points to: it is then
// destroyed first, and the global pointer is cleared while the clock still exists.
struct ClockScope {
    explicit ClockScope(Clock* c) { setClock(c); }
    ~ClockScope() { setClock(nullptr); }
};

// Waits for fd to become readable through the device clock; false at the
// deadline.
bool readableBy(int fd, int64_t deadline)
{
    // The deadline is a point in device time, not a length, so callers add to a time they have
    // read.
    DescriptorWait wait(deadline);
    pollfd p{fd, POLLIN, 0};
    // Zero at the deadline and a negative error both come back as false.
    return wait.poll(&p, 1) > 0;
}

TEST(VirtualClock, IdleWaitsJumpToTheirDeadline)
{
    // The best of up to fifty runs: a loaded machine may hold any few up.
    auto fastest = Real::duration::max();
    // Ends at the first run under 10 ms. The device-time checks inside must hold in each run; the
    // real time alone may be slow.
    for (int attempt = 0; attempt < 50 && fastest >= 10ms; ++attempt) {
        VirtualClock vc;
        ClockScope scope(&vc);
        std::mutex m;
        std::condition_variable cv;
        auto start = Real::now();
        int64_t t0 = dev_clock_monotonic_ns();
        {
            std::unique_lock<std::mutex> lock(m);
            // The predicate cannot become true, so the wait can end by its deadline alone, and
            // false reports that.
            EXPECT_FALSE(device::clock().waitUntil(lock, cv, t0 + 5 * kNsPerSec, [] { return false; }));
        }
        EXPECT_EQ(dev_clock_monotonic_ns() - t0, 5 * kNsPerSec);
        dev_clock_sleep_ns(7200 * kNsPerSec);
        // The wait took a point in time and the sleep a length, so they add up: 5 s + 7200 s =
        // 7205 s.
        EXPECT_EQ(dev_clock_monotonic_ns() - t0, 7205 * kNsPerSec);
        EXPECT_EQ(dev_clock_boottime_ns(), dev_clock_monotonic_ns());
        fastest = std::min(fastest, Real::now() - start);
    }
    EXPECT_LT(fastest, 10ms);
}

TEST(VirtualClock, ABusyThreadHoldsTimeForEveryKindOfWait)
{
    enum Kind { Sleep, Condition, Descriptor };
    for (Kind kind : {Sleep, Condition, Descriptor}) {
        VirtualClock vc;
        ClockScope scope(&vc);
        int64_t t0 = vc.monotonicNs();
        std::atomic<int64_t> seenByWorker{0};
        // The program's thread, busy for 200 ms of real time.
        std::thread worker = startThread([&] {
            // A sleep on the real clock: the virtual clock is not told of it and must count the
            // thread as busy.
            std::this_thread::sleep_for(200ms);
            seenByWorker = dev_clock_monotonic_ns();
        });
        // Meanwhile a 10-s wait on this (unregistered) thread.
        if (kind == Sleep) {
            dev_clock_sleep_ns(10 * kNsPerSec);
        } else if (kind == Condition) {
            std::mutex m;
            std::condition_variable cv;
            std::unique_lock<std::mutex> lock(m);
            EXPECT_FALSE(vc.waitUntil(lock, cv, t0 + 10 * kNsPerSec, [] { return false; }));
        } else {
            int p[2];
            ASSERT_EQ(pipe(p), 0);
            // Nothing is written to the pipe, so this wait too runs to its deadline.
            EXPECT_FALSE(readableBy(p[0], t0 + 10 * kNsPerSec));
            close(p[0]);
            close(p[1]);
        }
        worker.join();
        // The worker reads the time while the other thread is already in its 10-s wait. A jump
        // made too early would show here as t0 + 10 s.
        EXPECT_EQ(seenByWorker.load(), t0) << kind;
        EXPECT_EQ(vc.monotonicNs(), t0 + 10 * kNsPerSec) << kind;
    }
}

TEST(VirtualClock, WhatAThreadSendsIsSeenBeforeTimeMoves)
{
    VirtualClock vc;
    ClockScope scope(&vc);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    constexpr int kRounds = 200;
    std::vector<std::atomic<int64_t>> written(kRounds);
    std::atomic<int> late{0};
    // Time stands still until both have started.
    std::optional<ClockThread> starting(std::in_place);
    std::thread reader = startThread([&] {
        for (int i = 0; i < kRounds; ++i) {
            // The writer sleeps 10 s after each byte: had time moved before
            // this thread looked, it would see the byte 10 s late.
            ASSERT_TRUE(readableBy(p[0], dev_clock_monotonic_ns() + 15 * kNsPerSec));
            // Byte 0 is written at t0 and byte 1 at t0 + 10 s, so the reader's 15-s deadline lies
            // behind the writer's next wake. Any difference here means that time moved between the
            // write and this look.
            if (dev_clock_monotonic_ns() != written[i].load())
                ++late;
            char c;
            ASSERT_EQ(read(p[0], &c, 1), 1);
        }
    });
    std::thread writer = startThread([&] {
        for (int i = 0; i < kRounds; ++i) {
            // Stored before the byte goes out, so a reader that has byte i finds its time here.
            written[i] = dev_clock_monotonic_ns();
            ASSERT_EQ(write(p[1], "x", 1), 1);
            dev_clock_sleep_ns(10 * kNsPerSec);
        }
    });
    // Gives up this thread's part in the clock. Kept through the joins, it would hold time still
    // and the writer's sleep could not end.
    starting.reset();
    reader.join();
    writer.join();
    EXPECT_EQ(late.load(), 0);
    close(p[0]);
    close(p[1]);
}

TEST(VirtualClock, AWakeBeforeTheDeadlineIsSeen)
{
    VirtualClock vc;
    ClockScope scope(&vc);
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    int64_t t0 = vc.monotonicNs();
    std::thread waker = startThread([&] {
        // The waker is busy for these 20 ms of real time, which keeps the clock from jumping to
        // the 5-s deadline first.
        std::this_thread::sleep_for(20ms);
        std::lock_guard<std::mutex> lock(m);
        ready = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    EXPECT_TRUE(vc.waitUntil(lock, cv, t0 + 5 * kNsPerSec, [&] { return ready; }));
    lock.unlock();
    waker.join();
    // The notification ended the wait, so no device time has passed.
    EXPECT_EQ(vc.monotonicNs(), t0);
}

TEST(VirtualClock, ATestThatTakesPartMovesTimeByHand)
{
    VirtualClock vc;
    ClockScope scope(&vc);
    // From here this thread takes part without waiting on the clock, so time moves by advance()
    // alone.
    ClockThread holding;
    int64_t t0 = vc.monotonicNs();
    std::atomic<bool> woke{false};
    std::thread sleeper = startThread([&] {
        dev_clock_sleep_ns(kNsPerSec);
        woke = true;
    });
    // Real time for the sleeper to reach its sleep, and to show that it stays there.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(woke.load());
    EXPECT_EQ(vc.monotonicNs(), t0);
    vc.advance(kNsPerSec);
    sleeper.join();
    EXPECT_TRUE(woke.load());
}

TEST(VirtualClock, TimerDescriptorsFireWhenTimePasses)
{
    for (bool boot : {false, true}) {
        VirtualClock vc;
        ClockScope scope(&vc);
        int fd = boot ? dev_clock_boot_timer_create() : dev_clock_timer_create();
        ASSERT_GE(fd, 0);
        // One base serves both kinds of timer, since boot time and monotonic time are equal on the
        // virtual clock.
        int64_t t0 = vc.monotonicNs();
        dev_clock_timer_arm(fd, t0 + 10 * kNsPerSec);
        pollfd p{fd, POLLIN, 0};
        // A plain poll with no timeout looks at the descriptor without letting the clock move.
        EXPECT_EQ(poll(&p, 1, 0), 0);
        vc.advance(9 * kNsPerSec);
        EXPECT_EQ(poll(&p, 1, 0), 0);
        // A lone idle wait on the timer moves time to its deadline.
        EXPECT_TRUE(readableBy(fd, kNoDeadline));
        EXPECT_EQ(vc.monotonicNs(), t0 + 10 * kNsPerSec);
        uint64_t count = 0;
        // As with a timerfd, a read gives an eight-byte count of expiries.
        EXPECT_EQ(read(fd, &count, sizeof count), 8);
        EXPECT_EQ(count, 1u);
        // Re-arming drops an expiry not yet read.
        dev_clock_timer_arm(fd, t0);
        dev_clock_timer_arm(fd, 0);
        EXPECT_EQ(poll(&p, 1, 0), 0);
        dev_clock_timer_close(fd);
    }
}

TEST(RealClock, BootTimerFiresOnBootTime)
{
    auto c = makeRealClock();
    int fd = c->bootTimerCreate();
    ASSERT_GE(fd, 0);
    int64_t start = c->boottimeNs();
    ASSERT_EQ(c->timerArm(fd, start + 20 * kNsPerMs), 0);
    pollfd p{fd, POLLIN, 0};
    // The 5000 ms are an upper bound for a slow machine; the check below catches a timer that
    // fires early.
    EXPECT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_GE(c->boottimeNs() - start, 20 * kNsPerMs);
    c->timerClose(fd);
}

TEST(ScaledClock, RunsFasterAndStartsTheWallClockWhereAsked)
{
    auto c = makeScaledClock(1000.0, 1600000000LL * kNsPerSec);
    auto start = Real::now();
    int64_t t0 = c->monotonicNs();
    int64_t b0 = c->boottimeNs();
    c->sleepNs(2 * kNsPerSec);  // 2 ms of real time
    EXPECT_GE(c->monotonicNs() - t0, 2 * kNsPerSec);
    EXPECT_GE(c->boottimeNs() - b0, 2 * kNsPerSec);
    EXPECT_LT(Real::now() - start, 500ms);
    EXPECT_GE(c->wallNs() / kNsPerSec, 1600000000);
    // 600 s of scaled time are 0.6 s of real time, the room this test has to get here.
    EXPECT_LT(c->wallNs() / kNsPerSec, 1600000000 + 600);
    for (bool boot : {false, true}) {
        int fd = boot ? c->bootTimerCreate() : c->timerCreate();
        // Each timer is armed from the clock it runs on. One scaled second is 1 ms of real time,
        // while poll counts its timeout in real milliseconds.
        c->timerArm(fd, (boot ? c->boottimeNs() : c->monotonicNs()) + 1 * kNsPerSec);
        pollfd p{fd, POLLIN, 0};
        auto armed = Real::now();
        EXPECT_EQ(poll(&p, 1, 1000), 1) << boot;
        EXPECT_LT(Real::now() - armed, 500ms) << boot;
        c->timerClose(fd);
    }
}

}  // namespace clock_test

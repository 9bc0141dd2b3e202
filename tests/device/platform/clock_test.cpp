#include "device/platform/clock.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

using namespace device;
using Real = std::chrono::steady_clock;

namespace {
struct ClockScope {
    explicit ClockScope(Clock* c) { setClock(c); }
    ~ClockScope() { setClock(nullptr); }
};
}  // namespace

TEST(VirtualClock, IdleWaitsJumpToTheirDeadline)
{
    // The best of up to fifty runs: a loaded machine may hold any few up.
    auto fastest = std::chrono::steady_clock::duration::max();
    for (int attempt = 0; attempt < 50 && fastest >= std::chrono::milliseconds(10); ++attempt) {
        VirtualClock vc;
        ClockScope scope(&vc);
        std::mutex m;
        std::condition_variable cv;
        auto start = Real::now();
        int64_t t0 = dev_clock_monotonic_ns();
        {
            std::unique_lock<std::mutex> lock(m);
            EXPECT_FALSE(device::clock().waitUntil(lock, cv, t0 + 5 * kNsPerSec, [] { return false; }));
        }
        EXPECT_GE(dev_clock_monotonic_ns() - t0, 5 * kNsPerSec);
        dev_clock_sleep_ns(7200 * kNsPerSec);
        EXPECT_GE(dev_clock_monotonic_ns() - t0, 7205 * kNsPerSec);
        fastest = std::min(fastest, Real::now() - start);
    }
    EXPECT_LT(fastest, std::chrono::milliseconds(10));
}

TEST(VirtualClock, AWakeBeforeTheDeadlineIsSeen)
{
    VirtualClock vc(1700000000LL * kNsPerSec, std::chrono::milliseconds(50));
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    int64_t t0 = vc.monotonicNs();
    std::thread waker([&] {
        std::lock_guard<std::mutex> lock(m);
        ready = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    EXPECT_TRUE(vc.waitUntil(lock, cv, t0 + 5 * kNsPerSec, [&] { return ready; }));
    lock.unlock();
    waker.join();
    EXPECT_LT(vc.monotonicNs() - t0, 5 * kNsPerSec);
}

TEST(VirtualClock, TimerDescriptorFiresWhenTimePasses)
{
    VirtualClock vc;
    int fd = vc.timerCreate();
    ASSERT_GE(fd, 0);
    vc.timerArm(fd, vc.monotonicNs() + 10 * kNsPerSec);
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
    vc.advance(9 * kNsPerSec);
    EXPECT_EQ(poll(&p, 1, 0), 0);
    // An idle poll loop moves time to the timer's deadline.
    EXPECT_GT(vc.pollTimeoutMs(kNoDeadline), 0);
    vc.idle(kNoDeadline);
    EXPECT_EQ(poll(&p, 1, 0), 1);
    uint64_t count = 0;
    EXPECT_EQ(read(fd, &count, sizeof count), 8);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(vc.pollTimeoutMs(kNoDeadline), -1);
    vc.timerClose(fd);
}

TEST(ScaledClock, RunsFasterAndStartsTheWallClockWhereAsked)
{
    auto c = makeScaledClock(1000.0, 1600000000LL * kNsPerSec);
    auto start = Real::now();
    int64_t t0 = c->monotonicNs();
    c->sleepNs(2 * kNsPerSec);  // 2 ms of real time
    EXPECT_GE(c->monotonicNs() - t0, 2 * kNsPerSec);
    EXPECT_LT(Real::now() - start, std::chrono::milliseconds(500));
    EXPECT_GE(c->wallNs() / kNsPerSec, 1600000000);
    EXPECT_LT(c->wallNs() / kNsPerSec, 1600000000 + 600);
    int fd = c->timerCreate();
    c->timerArm(fd, c->monotonicNs() + 1 * kNsPerSec);
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 1000), 1);
    c->timerClose(fd);
}

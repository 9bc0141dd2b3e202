#pragma once
/* The one clock every device wait goes through: monotonic and wall time,
 * sleeping, condition waits, poll time-outs and pollable timer descriptors.
 * Three kinds: real; scaled (DEVICE_TIME_SCALE=N runs time N times faster,
 * DEVICE_WALL_START=<epoch seconds> starts the wall clock there), for whole
 * processes in tests; virtual, for in-process tests, where time stands
 * still while anything is running and jumps to the next deadline when
 * every waiter has been idle for a short real grace. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int64_t dev_clock_monotonic_ns(void);
int64_t dev_clock_wall_ns(void);
void dev_clock_sleep_ns(int64_t ns);
/* A descriptor that becomes readable (8 bytes: the expiry count) when the
 * monotonic clock reaches deadline_ns; -1 on failure. Re-arm with
 * dev_clock_timer_arm (deadline 0 disarms); close with dev_clock_timer_close. */
int dev_clock_timer_create(void);
int dev_clock_timer_arm(int fd, int64_t deadline_ns);
void dev_clock_timer_close(int fd);

#ifdef __cplusplus
}

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace device {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSec = 1000000000;
constexpr int64_t kNoDeadline = INT64_MAX;

class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t monotonicNs() = 0;
    virtual int64_t wallNs() = 0;
    virtual void sleepNs(int64_t ns) = 0;
    // Waits until pred() holds or the monotonic deadline passes; true when
    // pred() held. The lock is held on return.
    virtual bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           int64_t deadlineNs, const std::function<bool()>& pred) = 0;
    // The real milliseconds to pass to poll/epoll for a monotonic deadline
    // (-1 for none); after a wait that returned nothing, idle(deadline) lets
    // a virtual clock move on.
    virtual int pollTimeoutMs(int64_t deadlineNs) = 0;
    virtual void idle(int64_t deadlineNs) { (void)deadlineNs; }
    virtual int timerCreate() = 0;
    virtual int timerArm(int fd, int64_t deadlineNs) = 0;
    virtual void timerClose(int fd) = 0;
};

// The process clock: scaled when DEVICE_TIME_SCALE is set, else real.
Clock& clock();
// Puts a clock in place for the life of a test; null restores the default.
void setClock(Clock* clock);

std::unique_ptr<Clock> makeRealClock();
std::unique_ptr<Clock> makeScaledClock(double scale, int64_t wallStartNs);

// Virtual time for tests in one process.
class VirtualClock : public Clock {
public:
    explicit VirtualClock(int64_t wallStartNs = 1700000000LL * kNsPerSec,
                          std::chrono::microseconds grace = std::chrono::microseconds(500));
    ~VirtualClock() override;
    int64_t monotonicNs() override;
    int64_t wallNs() override;
    void sleepNs(int64_t ns) override;
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   int64_t deadlineNs, const std::function<bool()>& pred) override;
    int pollTimeoutMs(int64_t deadlineNs) override;
    void idle(int64_t deadlineNs) override;
    int timerCreate() override;
    int timerArm(int fd, int64_t deadlineNs) override;
    void timerClose(int fd) override;
    // Moves time on by hand (fires timers that fall due).
    void advance(int64_t ns);

private:
    struct State;
    void advanceTo(int64_t ns);
    std::unique_ptr<State> m_state;
    std::chrono::microseconds m_grace;
};

}  // namespace device
#endif

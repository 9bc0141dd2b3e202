#pragma once
/* The one clock every device wait goes through: monotonic, boot-time and
 * wall time, sleeping, condition waits, waits on descriptors and pollable
 * timer descriptors.
 *
 * Three kinds: real; scaled (DEVICE_TIME_SCALE=N runs time N times faster,
 * DEVICE_WALL_START=<epoch seconds> starts the wall clock there), for whole
 * processes in tests; virtual, for tests in one process.
 *
 * Virtual time stands still while anything runs. It moves only when every
 * thread that takes part is waiting on the clock and none of them can go
 * on without time passing; then it jumps to the nearest deadline (a sleep,
 * a timed wait, a descriptor wait's deadline, an armed timer). A thread
 * takes part
 *   - for its whole life when it is started through the clock
 *     (dev_clock_thread_create, device::startThread): the program's own
 *     threads, so a daemon's 10-s and 7,200-s threads, its watchdogs and
 *     its module threads never see time move while one of them works;
 *   - between dev_clock_thread_enter and dev_clock_thread_leave (or for the
 *     life of a device::ClockThread): a thread that is already running,
 *     such as a test's own thread that wants time to move only by hand
 *     (VirtualClock::advance) while it looks on;
 *   - for the length of one wait, otherwise.
 * A program's main thread takes part too (a ClockThread at the top of
 * main), so that time stands still while it sets up and starts its
 * threads; the event loop's thread takes part while uloop_run runs.
 * A thread that takes part and blocks outside the clock (a join, a blocking
 * read of a descriptor it did not wait on through DescriptorWait, a long
 * computation) holds time still meanwhile, as a busy thread should. What
 * other processes do is outside the clock: their answers are seen within a
 * short real interval, but time may move before they come.
 *
 * On a real or scaled clock all of this costs nothing: the thread calls
 * only count, and a descriptor wait is one poll. */

#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <sys/epoll.h>

#ifdef __cplusplus
extern "C" {
#endif

int64_t dev_clock_monotonic_ns(void);
int64_t dev_clock_wall_ns(void);
/* Like the monotonic clock, but it also counts time the device spent
 * suspended (CLOCK_BOOTTIME); the virtual clock has no suspend, so there
 * it runs with the monotonic clock. */
int64_t dev_clock_boottime_ns(void);
void dev_clock_sleep_ns(int64_t ns);
/* A descriptor that becomes readable (8 bytes: the expiry count) when the
 * monotonic clock reaches deadline_ns; -1 on failure. Arm with
 * dev_clock_timer_arm (deadline 0 disarms; re-arming drops an expiry not
 * yet read); close with dev_clock_timer_close. */
int dev_clock_timer_create(void);
/* The same on the boot-time clock: it runs on through suspend and, where
 * the process may (CAP_WAKE_ALARM), wakes the device for its expiry
 * (CLOCK_BOOTTIME_ALARM); else on CLOCK_BOOTTIME, which the device log
 * says once. Its deadlines are on dev_clock_boottime_ns. */
int dev_clock_boot_timer_create(void);
int dev_clock_timer_arm(int fd, int64_t deadline_ns);
void dev_clock_timer_close(int fd);

/* pthread_create, with the new thread taking part in virtual time from
 * this call until fn returns (see above). Same results as pthread_create. */
int dev_clock_thread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*fn)(void *), void *arg);
/* The calling thread takes part in virtual time until the matching
 * dev_clock_thread_leave; calls nest. */
void dev_clock_thread_enter(void);
void dev_clock_thread_leave(void);

#ifdef __cplusplus
}

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace device {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSec = 1000000000;
constexpr int64_t kNoDeadline = INT64_MAX;

class DescriptorWait;

class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t monotonicNs() = 0;
    virtual int64_t wallNs() = 0;
    virtual int64_t boottimeNs() = 0;
    virtual void sleepNs(int64_t ns) = 0;
    // Waits until pred() holds or the monotonic deadline passes; true when
    // pred() held. The lock is held on return. Whoever makes pred() true
    // notifies cv, as for any condition variable.
    virtual bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           int64_t deadlineNs, const std::function<bool()>& pred) = 0;
    virtual int timerCreate() = 0;
    virtual int bootTimerCreate() = 0;
    virtual int timerArm(int fd, int64_t deadlineNs) = 0;
    virtual void timerClose(int fd) = 0;

    // Taking part in virtual time (see the top of this file); nothing on
    // real clocks. participantAdd counts a busy participant and returns
    // its number (0 when the clock keeps none).
    virtual uint64_t participantAdd() { return 0; }
    virtual void participantRemove(uint64_t id) { (void)id; }

    // The steps of a DescriptorWait.
    virtual int descriptorTimeoutMs(DescriptorWait& wait) = 0;
    virtual void descriptorIdle(DescriptorWait& wait) { (void)wait; }
    virtual void descriptorDone(DescriptorWait& wait) { (void)wait; }
};

// The process clock: scaled when DEVICE_TIME_SCALE is set, else real.
Clock& clock();
// Puts a clock in place for the life of a test; null restores the default.
// Set it before starting the threads that use it.
void setClock(Clock* clock);

std::unique_ptr<Clock> makeRealClock();
std::unique_ptr<Clock> makeScaledClock(double scale, int64_t wallStartNs);

// One wait on descriptors (poll, epoll_wait) through the device clock:
//
//   device::DescriptorWait wait(deadline);      // or kNoDeadline
//   int n = wait.poll(fds, count);              // or wait.epollWait(...)
//   // n > 0: that many ready; 0: the deadline passed; -1: errno
//
// poll and epollWait look at the descriptors first (even past the
// deadline), retry after EINTR and return only with something ready, at
// the deadline or on an error. A loop that handles what was ready and
// waits again keeps its DescriptorWait (and may move its deadline with
// setDeadline, as an event loop does for its next time-out).
//
// On a real clock this is poll with the time left. On the virtual clock
// the thread looks without blocking and then tells the clock it found
// nothing to do (idle), so time may move to the nearest deadline; handling
// what was ready counts as work. timeoutMs() and idle() are those two
// steps, for a wait built by hand.
class DescriptorWait {
public:
    explicit DescriptorWait(int64_t deadlineNs = kNoDeadline);
    ~DescriptorWait();
    DescriptorWait(const DescriptorWait&) = delete;
    DescriptorWait& operator=(const DescriptorWait&) = delete;
    void setDeadline(int64_t deadlineNs) { m_deadline = deadlineNs; }
    int64_t deadline() const { return m_deadline; }
    // True once the device clock has reached the deadline.
    bool expired();
    int poll(struct pollfd* fds, unsigned long count);
    int epollWait(int epfd, struct epoll_event* events, int maxEvents);
    int timeoutMs();
    void idle();

    // The clock's own record of this wait.
    struct State {
        uint64_t participant = 0;
        bool implicit = false;  // counted only while the wait lasts
        bool looked = false;    // timeoutMs() was called since the last idle()
        bool quiet = false;     // the last idle() ended with nothing for this thread to do
        uint64_t lookedAt = 0;  // the clock's generation when it looked
    };
    State& state() { return m_state; }

private:
    Clock& m_clock;
    int64_t m_deadline;
    State m_state;
};

// The calling thread takes part in virtual time for the life of the object.
class ClockThread {
public:
    ClockThread() { dev_clock_thread_enter(); }
    ~ClockThread() { dev_clock_thread_leave(); }
    ClockThread(const ClockThread&) = delete;
    ClockThread& operator=(const ClockThread&) = delete;
};

// A participant counted busy now, for a thread about to be started; the
// new thread claims it first thing (its scope ends with the thread's
// work). Used by startThread and dev_clock_thread_create.
struct ClockTicket {
    Clock* clock = nullptr;
    uint64_t id = 0;
};
ClockTicket clockTicket();
class ClockTicketScope {
public:
    explicit ClockTicketScope(ClockTicket ticket);
    ~ClockTicketScope();
    ClockTicketScope(const ClockTicketScope&) = delete;
    ClockTicketScope& operator=(const ClockTicketScope&) = delete;
};

// std::thread running fn, taking part in virtual time from this call until
// fn returns.
template <typename F>
std::thread startThread(F&& fn)
{
    ClockTicket ticket = clockTicket();
    return std::thread([ticket, fn = std::forward<F>(fn)]() mutable {
        ClockTicketScope scope(ticket);
        fn();
    });
}

// Virtual time for tests in one process (see the top of this file).
class VirtualClock : public Clock {
public:
    // `recheck`: how often a thread idle on descriptors looks at them again
    // for what other processes (or threads that take no part) sent it.
    explicit VirtualClock(int64_t wallStartNs = 1700000000LL * kNsPerSec,
                          std::chrono::microseconds recheck = std::chrono::milliseconds(1));
    ~VirtualClock() override;
    int64_t monotonicNs() override;
    int64_t wallNs() override;
    int64_t boottimeNs() override;
    void sleepNs(int64_t ns) override;
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t deadlineNs,
                   const std::function<bool()>& pred) override;
    int timerCreate() override;
    int bootTimerCreate() override;
    int timerArm(int fd, int64_t deadlineNs) override;
    void timerClose(int fd) override;
    uint64_t participantAdd() override;
    void participantRemove(uint64_t id) override;
    int descriptorTimeoutMs(DescriptorWait& wait) override;
    void descriptorIdle(DescriptorWait& wait) override;
    void descriptorDone(DescriptorWait& wait) override;
    // Moves time on by hand (fires timers that fall due), whoever runs.
    void advance(int64_t ns);

    struct State;

private:
    std::unique_ptr<State> m_state;
    std::chrono::microseconds m_recheck;
};

}  // namespace device
#endif

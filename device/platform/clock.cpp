#include "device/platform/clock.h"

#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include "device/platform/log.h"

namespace device {
namespace {

int64_t readClock(clockid_t id)
{
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNsPerSec + ts.tv_nsec;
}

void realSleep(int64_t ns)
{
    if (ns <= 0)
        return;
    timespec ts{static_cast<time_t>(ns / kNsPerSec), static_cast<long>(ns % kNsPerSec)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int msUntil(int64_t nowNs, int64_t deadlineNs)
{
    if (deadlineNs == kNoDeadline)
        return -1;
    int64_t left = deadlineNs - nowNs;
    if (left <= 0)
        return 0;
    int64_t ms = (left + kNsPerMs - 1) / kNsPerMs;
    return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

// The boot-time timer descriptor: an alarm that wakes the device where the
// process may set one, else plain boot time, said once.
int bootTimerDescriptor()
{
    int fd = timerfd_create(CLOCK_BOOTTIME_ALARM, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd >= 0)
        return fd;
    int err = errno;
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
        __android_log_print(DEVICE_LOG_WARNING, "clock", "%s: no wake-up alarm %d(%s), timers run on boot time\n",
                            "dev_clock_boot_timer_create", err, std::strerror(err));
    return timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
}

// Real time, optionally running `scale` times faster: a scaled process sees
// a 7200-second period pass in 7200/scale real seconds.
class ScaledClock : public Clock {
public:
    ScaledClock(double scale, int64_t wallStartNs)
        : m_scale(scale > 0 ? scale : 1.0), m_realStart(readClock(CLOCK_MONOTONIC)),
          m_bootStart(readClock(CLOCK_BOOTTIME)),
          m_wallStart(wallStartNs ? wallStartNs : readClock(CLOCK_REALTIME))
    {
    }
    int64_t monotonicNs() override { return toVirtual(readClock(CLOCK_MONOTONIC), m_realStart); }
    int64_t boottimeNs() override { return toVirtual(readClock(CLOCK_BOOTTIME), m_bootStart); }
    int64_t wallNs() override
    {
        if (m_scale == 1.0 && !m_fixedWall)
            return readClock(CLOCK_REALTIME);
        return m_wallStart + (monotonicNs() - m_realStart);
    }
    void sleepNs(int64_t ns) override { realSleep(toReal(ns)); }
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t deadlineNs,
                   const std::function<bool()>& pred) override
    {
        if (deadlineNs == kNoDeadline) {
            cv.wait(lock, pred);
            return true;
        }
        auto realDeadline = std::chrono::steady_clock::time_point(
            std::chrono::nanoseconds(m_realStart + toReal(deadlineNs - m_realStart)));
        return cv.wait_until(lock, realDeadline, pred);
    }
    int descriptorTimeoutMs(DescriptorWait& wait) override
    {
        int64_t deadline = wait.deadline();
        if (deadline == kNoDeadline)
            return -1;
        int64_t now = monotonicNs();
        int64_t left = deadline > now ? toReal(deadline - now) : 0;
        return msUntil(0, left);
    }
    int timerCreate() override { return timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC); }
    int bootTimerCreate() override
    {
        int fd = bootTimerDescriptor();
        if (fd >= 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bootTimers.insert(fd);
        }
        return fd;
    }
    int timerArm(int fd, int64_t deadlineNs) override
    {
        itimerspec timerValue{};
        if (deadlineNs > 0) {
            bool boot;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                boot = m_bootTimers.count(fd) != 0;
            }
            // Absolute real time of the deadline on the timer's own clock; a
            // time already past fires at once (one nanosecond, since zero
            // disarms).
            int64_t start = boot ? m_bootStart : m_realStart;
            int64_t real = start + toReal(deadlineNs - start);
            if (real <= 0)
                real = 1;
            timerValue.it_value.tv_sec = real / kNsPerSec;
            timerValue.it_value.tv_nsec = real % kNsPerSec;
        }
        return timerfd_settime(fd, TFD_TIMER_ABSTIME, &timerValue, nullptr);
    }
    void timerClose(int fd) override
    {
        if (fd < 0)
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bootTimers.erase(fd);
        }
        close(fd);
    }
    void fixWall() { m_fixedWall = true; }

private:
    int64_t toVirtual(int64_t real, int64_t start) const
    {
        if (m_scale == 1.0)
            return real;
        return start + static_cast<int64_t>(std::llround(static_cast<double>(real - start) * m_scale));
    }
    int64_t toReal(int64_t ns) const
    {
        if (m_scale == 1.0)
            return ns;
        return static_cast<int64_t>(std::llround(static_cast<double>(ns) / m_scale));
    }

    double m_scale;
    int64_t m_realStart;
    int64_t m_bootStart;
    int64_t m_wallStart;
    bool m_fixedWall = false;
    std::mutex m_mutex;
    std::set<int> m_bootTimers;
};

std::atomic<Clock*> g_override{nullptr};

Clock& defaultClock()
{
    static std::unique_ptr<Clock> clock = [] {
        const char* scale = std::getenv("DEVICE_TIME_SCALE");
        const char* wall = std::getenv("DEVICE_WALL_START");
        double s = scale && *scale ? std::strtod(scale, nullptr) : 1.0;
        int64_t w = wall && *wall ? std::strtoll(wall, nullptr, 10) * kNsPerSec : 0;
        auto c = std::make_unique<ScaledClock>(s, w);
        if (w)
            c->fixWall();
        return std::unique_ptr<Clock>(std::move(c));
    }();
    return *clock;
}

// The participant this thread is, on the clock it took part on. Explicit
// takes (dev_clock_thread_enter, a ticket) and the waits of an unregistered
// thread (implicit) share one record while any of them lasts.
struct ThreadSlot {
    Clock* clock = nullptr;
    uint64_t id = 0;
    int explicitDepth = 0;
    int implicitDepth = 0;
};
thread_local ThreadSlot t_slot;

void leaveSlot()
{
    if (t_slot.explicitDepth == 0 && t_slot.implicitDepth == 0) {
        if (t_slot.clock)
            t_slot.clock->participantRemove(t_slot.id);
        t_slot = ThreadSlot{};
    }
}

}  // namespace

Clock& clock()
{
    Clock* c = g_override.load();
    return c ? *c : defaultClock();
}

void setClock(Clock* c)
{
    g_override.store(c);
}

std::unique_ptr<Clock> makeRealClock()
{
    return std::make_unique<ScaledClock>(1.0, 0);
}

std::unique_ptr<Clock> makeScaledClock(double scale, int64_t wallStartNs)
{
    auto c = std::make_unique<ScaledClock>(scale, wallStartNs);
    if (wallStartNs)
        c->fixWall();
    return c;
}

// ---- taking part ----

ClockTicket clockTicket()
{
    Clock& c = clock();
    return ClockTicket{&c, c.participantAdd()};
}

ClockTicketScope::ClockTicketScope(ClockTicket ticket)
{
    if (!t_slot.clock && t_slot.explicitDepth == 0 && t_slot.implicitDepth == 0) {
        t_slot = ThreadSlot{ticket.clock, ticket.id, 1, 0};
        return;
    }
    // Only a thread that already takes part gets here (a ticket claimed
    // twice): its own record stands; the ticket's goes.
    if (ticket.clock)
        ticket.clock->participantRemove(ticket.id);
    ++t_slot.explicitDepth;
}

ClockTicketScope::~ClockTicketScope()
{
    dev_clock_thread_leave();
}

DescriptorWait::DescriptorWait(int64_t deadlineNs) : m_clock(clock()), m_deadline(deadlineNs) {}

DescriptorWait::~DescriptorWait()
{
    m_clock.descriptorDone(*this);
}

bool DescriptorWait::expired()
{
    return m_deadline != kNoDeadline && m_clock.monotonicNs() >= m_deadline;
}

namespace {
// Rounds of looking (`look` gets the time-out to pass) until something is
// ready (its count), the deadline passed (0) or an error (-1).
template <typename Look>
int lookUntilReady(DescriptorWait& wait, Look look)
{
    for (;;) {
        int n = look(wait.timeoutMs());
        if (n > 0)
            return n;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (wait.expired())
            return 0;
        wait.idle();
    }
}
}  // namespace

int DescriptorWait::poll(pollfd* fds, unsigned long count)
{
    return lookUntilReady(*this, [&](int timeout) { return ::poll(fds, count, timeout); });
}

int DescriptorWait::epollWait(int epfd, epoll_event* events, int maxEvents)
{
    return lookUntilReady(*this, [&](int timeout) { return ::epoll_wait(epfd, events, maxEvents, timeout); });
}

int DescriptorWait::timeoutMs()
{
    return m_clock.descriptorTimeoutMs(*this);
}

void DescriptorWait::idle()
{
    m_clock.descriptorIdle(*this);
}

// ---- virtual time ----

struct VirtualClock::State {
    struct Participant {
        bool waiting = false;
        bool timeOnly = false;  // a sleep: nothing but time ends it
        int64_t deadline = kNoDeadline;
        uint64_t lookedAt = 0;  // the generation at which it found nothing to do
        std::condition_variable* cv = nullptr;  // a timed wait's own, poked when others act
    };

    std::mutex mutex;
    std::condition_variable moved;  // generation or time changed
    int64_t now = 1000 * kNsPerSec;
    int64_t wallStart = 0;
    // Bumped whenever a participant may have acted (it comes to wait after
    // running) and whenever time moves: a waiter that looked before the
    // last bump must look again before time may move on, since what the
    // other did may be waiting for it.
    uint64_t generation = 0;
    uint64_t nextId = 1;
    std::map<uint64_t, Participant> participants;
    std::map<int, int64_t> timers;  // eventfd -> deadline (0 = disarmed)

    void bump()
    {
        ++generation;
        moved.notify_all();
        for (auto& entry : participants) {
            if (entry.second.waiting && entry.second.cv)
                entry.second.cv->notify_all();
        }
    }

    void fireDue()
    {
        for (auto& [fd, deadline] : timers) {
            if (deadline && deadline <= now) {
                deadline = 0;
                uint64_t one = 1;
                (void)!write(fd, &one, sizeof one);
            }
        }
    }

    // Moves time to the nearest deadline when every participant waits and
    // none can go on without it.
    void tryAdvance()
    {
        if (participants.empty())
            return;
        int64_t target = kNoDeadline;
        for (auto& entry : participants) {
            const Participant& p = entry.second;
            if (!p.waiting || (!p.timeOnly && p.lookedAt != generation))
                return;
            if (p.deadline < target)
                target = p.deadline;
        }
        for (auto& t : timers) {
            if (t.second && t.second < target)
                target = t.second;
        }
        // A deadline already reached belongs to a waiter that has yet to
        // wake and act on it: time waits for it.
        if (target == kNoDeadline || target <= now)
            return;
        now = target;
        fireDue();
        bump();
    }
};

namespace {

// The participant of the calling thread for one wait on `clock`.
struct WaitParticipant {
    VirtualClock& clock;
    uint64_t id = 0;
    bool own = false;  // a record for this wait alone (the thread takes part on another clock)

    explicit WaitParticipant(VirtualClock& c) : clock(c)
    {
        if (t_slot.clock == &c) {
            ++t_slot.implicitDepth;
            id = t_slot.id;
        } else if (!t_slot.clock) {
            id = c.participantAdd();
            t_slot = ThreadSlot{&c, id, 0, 1};
        } else {
            id = c.participantAdd();
            own = true;
        }
    }
    ~WaitParticipant()
    {
        if (own) {
            clock.participantRemove(id);
            return;
        }
        --t_slot.implicitDepth;
        leaveSlot();
    }
};

}  // namespace

VirtualClock::VirtualClock(int64_t wallStartNs, std::chrono::microseconds recheck)
    : m_state(std::make_unique<State>()), m_recheck(recheck)
{
    m_state->wallStart = wallStartNs;
}

VirtualClock::~VirtualClock() = default;

int64_t VirtualClock::monotonicNs()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->now;
}

int64_t VirtualClock::boottimeNs()
{
    return monotonicNs();
}

int64_t VirtualClock::wallNs()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->wallStart + (m_state->now - 1000 * kNsPerSec);
}

void VirtualClock::advance(int64_t ns)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (ns <= 0)
        return;
    m_state->now += ns;
    m_state->fireDue();
    m_state->bump();
}

uint64_t VirtualClock::participantAdd()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    uint64_t id = m_state->nextId++;
    m_state->participants[id];
    return id;
}

void VirtualClock::participantRemove(uint64_t id)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (!m_state->participants.erase(id))
        return;
    // What it did last may be waiting for another; and it no longer holds
    // time.
    m_state->bump();
    m_state->tryAdvance();
}

void VirtualClock::sleepNs(int64_t ns)
{
    if (ns <= 0)
        return;
    WaitParticipant self(*this);
    State& s = *m_state;
    std::unique_lock<std::mutex> lock(s.mutex);
    s.bump();
    State::Participant& p = s.participants[self.id];
    int64_t deadline = s.now + ns;
    p.waiting = true;
    p.timeOnly = true;
    p.deadline = deadline;
    s.tryAdvance();
    s.moved.wait(lock, [&] { return s.now >= deadline; });
    p.waiting = false;
    p.timeOnly = false;
}

bool VirtualClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t deadlineNs,
                             const std::function<bool()>& pred)
{
    WaitParticipant self(*this);
    State& s = *m_state;
    bool first = true;
    for (;;) {
        uint64_t generation;
        int64_t now;
        {
            std::lock_guard<std::mutex> state(s.mutex);
            // Coming to wait after running: others look again.
            if (first)
                s.bump();
            first = false;
            generation = s.generation;
            now = s.now;
        }
        if (pred())
            return true;
        if (deadlineNs != kNoDeadline && now >= deadlineNs)
            return false;
        bool acted;
        {
            std::lock_guard<std::mutex> state(s.mutex);
            if (s.generation != generation)
                continue;
            State::Participant& p = s.participants[self.id];
            p.waiting = true;
            p.timeOnly = false;
            p.deadline = deadlineNs;
            p.lookedAt = generation;
            p.cv = &cv;
            s.tryAdvance();
            acted = s.generation != generation;
            if (acted) {
                p.waiting = false;
                p.cv = nullptr;
            }
        }
        if (acted)
            continue;
        // The clock pokes cv without the caller's lock, so a poke can slip
        // in before this wait begins: look again after a short while anyway.
        cv.wait_for(lock, m_recheck);
        std::lock_guard<std::mutex> state(s.mutex);
        State::Participant& p = s.participants[self.id];
        p.waiting = false;
        p.cv = nullptr;
    }
}

int VirtualClock::descriptorTimeoutMs(DescriptorWait& wait)
{
    DescriptorWait::State& w = wait.state();
    if (!w.participant) {
        // The wait holds the thread's participant until it ends.
        if (t_slot.clock == this) {
            ++t_slot.implicitDepth;
            w.participant = t_slot.id;
            w.implicit = true;
        } else if (!t_slot.clock) {
            w.participant = participantAdd();
            t_slot = ThreadSlot{this, w.participant, 0, 1};
            w.implicit = true;
        } else {
            w.participant = participantAdd();
            w.implicit = false;
        }
    }
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // Unless the last round ended idle with nothing to do, the thread has
    // handled something since it last looked: others look again.
    if (w.looked || !w.quiet)
        m_state->bump();
    w.lookedAt = m_state->generation;
    w.looked = true;
    w.quiet = false;
    // Look without blocking: idle() is where the thread waits.
    return 0;
}

void VirtualClock::descriptorIdle(DescriptorWait& wait)
{
    DescriptorWait::State& w = wait.state();
    State& s = *m_state;
    std::unique_lock<std::mutex> lock(s.mutex);
    w.looked = false;
    w.quiet = false;
    if (!w.participant || s.now >= wait.deadline())
        return;
    State::Participant& p = s.participants[w.participant];
    p.waiting = true;
    p.timeOnly = false;
    p.deadline = wait.deadline();
    p.lookedAt = w.lookedAt;
    p.cv = nullptr;
    int64_t then = s.now;
    s.tryAdvance();
    // Until another acts or time moves; or a short while, for what comes
    // from outside the clock.
    s.moved.wait_for(lock, m_recheck, [&] { return s.generation != w.lookedAt || s.now != then; });
    p.waiting = false;
    // Time that reached the deadline leaves the caller work to do.
    w.quiet = s.now < wait.deadline();
}

void VirtualClock::descriptorDone(DescriptorWait& wait)
{
    DescriptorWait::State& w = wait.state();
    if (!w.participant)
        return;
    if (!w.implicit) {
        participantRemove(w.participant);
        return;
    }
    --t_slot.implicitDepth;
    leaveSlot();
}

int VirtualClock::timerCreate()
{
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0)
        return -1;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->timers[fd] = 0;
    return fd;
}

int VirtualClock::bootTimerCreate()
{
    return timerCreate();
}

int VirtualClock::timerArm(int fd, int64_t deadlineNs)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    auto it = m_state->timers.find(fd);
    if (it == m_state->timers.end()) {
        errno = EBADF;
        return -1;
    }
    // Re-arming clears an expiry not yet read, as timerfd_settime does.
    uint64_t drop;
    (void)!read(fd, &drop, sizeof drop);
    it->second = deadlineNs;
    if (deadlineNs && deadlineNs <= m_state->now) {
        it->second = 0;
        uint64_t one = 1;
        (void)!write(fd, &one, sizeof one);
    }
    // Armed by a thread that takes no part, while every participant waits.
    m_state->tryAdvance();
    return 0;
}

void VirtualClock::timerClose(int fd)
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->timers.erase(fd);
    }
    if (fd >= 0)
        close(fd);
}

}  // namespace device

using device::t_slot;

extern "C" int64_t dev_clock_monotonic_ns(void)
{
    return device::clock().monotonicNs();
}
extern "C" int64_t dev_clock_wall_ns(void)
{
    return device::clock().wallNs();
}
extern "C" int64_t dev_clock_boottime_ns(void)
{
    return device::clock().boottimeNs();
}
extern "C" void dev_clock_sleep_ns(int64_t ns)
{
    device::clock().sleepNs(ns);
}
extern "C" int dev_clock_timer_create(void)
{
    return device::clock().timerCreate();
}
extern "C" int dev_clock_boot_timer_create(void)
{
    return device::clock().bootTimerCreate();
}
extern "C" int dev_clock_timer_arm(int fd, int64_t deadline_ns)
{
    return device::clock().timerArm(fd, deadline_ns);
}
extern "C" void dev_clock_timer_close(int fd)
{
    device::clock().timerClose(fd);
}

extern "C" void dev_clock_thread_enter(void)
{
    if (!t_slot.clock && t_slot.explicitDepth == 0 && t_slot.implicitDepth == 0) {
        device::Clock& c = device::clock();
        t_slot = device::ThreadSlot{&c, c.participantAdd(), 1, 0};
        return;
    }
    ++t_slot.explicitDepth;
}

extern "C" void dev_clock_thread_leave(void)
{
    if (t_slot.explicitDepth == 0)
        return;
    --t_slot.explicitDepth;
    device::leaveSlot();
}

namespace {
struct ThreadStart {
    void* (*fn)(void*);
    void* arg;
    device::ClockTicket ticket;
};

void* clockThreadMain(void* raw)
{
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
    device::ClockTicketScope scope(start->ticket);
    return start->fn(start->arg);
}
}  // namespace

extern "C" int dev_clock_thread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*fn)(void*), void* arg)
{
    auto* start = new ThreadStart{fn, arg, device::clockTicket()};
    int rc = pthread_create(thread, attr, clockThreadMain, start);
    if (rc != 0) {
        if (start->ticket.clock)
            start->ticket.clock->participantRemove(start->ticket.id);
        delete start;
    }
    return rc;
}

#include "device/platform/clock.h"

#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <thread>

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

// Real time, optionally running `scale` times faster: a scaled process sees
// a 7200-second period pass in 7200/scale real seconds.
class ScaledClock : public Clock {
public:
    ScaledClock(double scale, int64_t wallStartNs)
        : m_scale(scale > 0 ? scale : 1.0), m_realStart(readClock(CLOCK_MONOTONIC)),
          m_wallStart(wallStartNs ? wallStartNs : readClock(CLOCK_REALTIME))
    {
    }
    int64_t monotonicNs() override { return toVirtual(readClock(CLOCK_MONOTONIC)); }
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
    int pollTimeoutMs(int64_t deadlineNs) override
    {
        if (deadlineNs == kNoDeadline)
            return -1;
        int64_t now = monotonicNs();
        int64_t left = deadlineNs > now ? toReal(deadlineNs - now) : 0;
        return msUntil(0, left);
    }
    int timerCreate() override { return timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC); }
    int timerArm(int fd, int64_t deadlineNs) override
    {
        itimerspec timerValue{};
        if (deadlineNs > 0) {
            // Absolute real time of the virtual deadline; a time already
            // past fires at once (one nanosecond, since zero disarms).
            int64_t real = m_realStart + toReal(deadlineNs - m_realStart);
            if (real <= 0)
                real = 1;
            timerValue.it_value.tv_sec = real / kNsPerSec;
            timerValue.it_value.tv_nsec = real % kNsPerSec;
        }
        return timerfd_settime(fd, TFD_TIMER_ABSTIME, &timerValue, nullptr);
    }
    void timerClose(int fd) override
    {
        if (fd >= 0)
            close(fd);
    }
    void fixWall() { m_fixedWall = true; }

private:
    int64_t toVirtual(int64_t real) const
    {
        return m_realStart + static_cast<int64_t>(std::llround((real - m_realStart) * m_scale));
    }
    int64_t toReal(int64_t ns) const { return static_cast<int64_t>(std::llround(ns / m_scale)); }

    double m_scale;
    int64_t m_realStart;
    int64_t m_wallStart;
    bool m_fixedWall = false;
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

// ---- virtual time ----

struct VirtualClock::State {
    std::mutex mutex;
    std::condition_variable moved;
    int64_t now = 0;
    int64_t wallStart = 0;
    std::map<int, int64_t> timers;  // eventfd -> deadline (0 = disarmed)
};

VirtualClock::VirtualClock(int64_t wallStartNs, std::chrono::microseconds grace)
    : m_state(std::make_unique<State>()), m_grace(grace)
{
    m_state->now = 1000 * kNsPerSec;
    m_state->wallStart = wallStartNs;
}

VirtualClock::~VirtualClock() = default;

int64_t VirtualClock::monotonicNs()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->now;
}

int64_t VirtualClock::wallNs()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->wallStart + (m_state->now - 1000 * kNsPerSec);
}

void VirtualClock::advanceTo(int64_t ns)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (ns <= m_state->now)
        return;
    m_state->now = ns;
    for (auto& [fd, deadline] : m_state->timers) {
        if (deadline && deadline <= ns) {
            deadline = 0;
            uint64_t one = 1;
            (void)!write(fd, &one, sizeof one);
        }
    }
    m_state->moved.notify_all();
}

void VirtualClock::advance(int64_t ns)
{
    advanceTo(monotonicNs() + ns);
}

void VirtualClock::sleepNs(int64_t ns)
{
    // Give other threads their grace to act first, as a real sleep would.
    std::this_thread::sleep_for(m_grace);
    advanceTo(monotonicNs() + ns);
}

bool VirtualClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, int64_t deadlineNs,
                             const std::function<bool()>& pred)
{
    while (!pred()) {
        if (deadlineNs != kNoDeadline && monotonicNs() >= deadlineNs)
            return false;
        if (cv.wait_for(lock, m_grace, pred))
            return true;
        // Nobody acted within the grace: the wait is idle, so time moves on.
        if (deadlineNs != kNoDeadline) {
            lock.unlock();
            idle(deadlineNs);
            lock.lock();
        }
    }
    return true;
}

int VirtualClock::pollTimeoutMs(int64_t deadlineNs)
{
    if (deadlineNs == kNoDeadline) {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        bool armed = false;
        for (auto& t : m_state->timers)
            armed = armed || t.second != 0;
        if (!armed)
            return -1;
    }
    int ms = static_cast<int>(m_grace.count() / 1000);
    return ms < 1 ? 1 : ms;
}

void VirtualClock::idle(int64_t deadlineNs)
{
    int64_t target = deadlineNs;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        for (auto& t : m_state->timers)
            if (t.second && t.second < target)
                target = t.second;
    }
    if (target != kNoDeadline)
        advanceTo(target);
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

int VirtualClock::timerArm(int fd, int64_t deadlineNs)
{
    bool due = false;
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
            due = true;
        }
    }
    if (due) {
        uint64_t one = 1;
        (void)!write(fd, &one, sizeof one);
    }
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

extern "C" int64_t dev_clock_monotonic_ns(void)
{
    return device::clock().monotonicNs();
}
extern "C" int64_t dev_clock_wall_ns(void)
{
    return device::clock().wallNs();
}
extern "C" void dev_clock_sleep_ns(int64_t ns)
{
    device::clock().sleepNs(ns);
}
extern "C" int dev_clock_timer_create(void)
{
    return device::clock().timerCreate();
}
extern "C" int dev_clock_timer_arm(int fd, int64_t deadline_ns)
{
    return device::clock().timerArm(fd, deadline_ns);
}
extern "C" void dev_clock_timer_close(int fd)
{
    device::clock().timerClose(fd);
}

/*
 * Keeps time as one atomic microsecond counter, which Advance moves and the readers convert to
 * milliseconds or wall time. Advance picks the due alarms under the mutex, then calls the observer
 * and the alarms after releasing it.
 */
#include "sim/virtual_clock.h"

#include <chrono>
#include <thread>

namespace sim {

VirtualClock::VirtualClock(std::time_t wallStart) : m_wallStart(wallStart) {}

uint64_t VirtualClock::NowMs()
{
    return NowUs() / 1000;
}

uint64_t VirtualClock::NowUs()
{
    return m_us.load(std::memory_order_acquire);
}

int64_t VirtualClock::WallTimeMs()
{
    // Milliseconds come from the counter alone: 1500000 us adds 1500 ms here but 1 s in WallTime.
    return int64_t(m_wallStart) * 1000 + int64_t(NowUs() / 1000);
}

std::time_t VirtualClock::WallTime()
{
    return m_wallStart + static_cast<std::time_t>(NowUs() / 1000000);
}

uint64_t VirtualClock::SleptUs()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slept;
}

void VirtualClock::Advance(uint64_t microseconds)
{
    if (m_paced.load())
        std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
    std::vector<std::function<void()>> due;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint64_t now = m_us.load(std::memory_order_relaxed) + microseconds;
        m_us.store(now, std::memory_order_release);
        m_slept += microseconds;
        for (size_t i = 0; i < m_alarms.size();) {
            if (m_alarms[i].us <= now) {
                due.push_back(std::move(m_alarms[i].action));
                m_alarms.erase(m_alarms.begin() + static_cast<long>(i));
            }
            else {
                ++i;
            }
        }
    }
    if (m_observer)
        m_observer(microseconds);
    // The mutex is free by now, so an action may call At or SleptUs without a deadlock.
    for (auto& action : due)
        action();
}

void VirtualClock::At(uint64_t ms, std::function<void()> action)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A time already past still waits for the next Advance.
    m_alarms.push_back(Alarm{ms * 1000, std::move(action)});
}

}  // namespace sim

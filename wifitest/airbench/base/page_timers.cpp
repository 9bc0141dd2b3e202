/*
 * Keeps one QTimer per id in a map, where a stopped timer stays until it is started again.
 */
#include "wifitest/airbench/base/page_timers.h"

int PageTimers::Start(int id, int intervalMs, std::function<void()> tick)
{
    auto& timer = m_timers[id];
    if (timer)
        timer->stop();
    // Replacing the old timer also destroys its connection, so a restart never ticks twice.
    timer = std::make_unique<QTimer>();
    QObject::connect(timer.get(), &QTimer::timeout, [tick = std::move(tick)] { tick(); });
    timer->start(intervalMs);
    return id;
}

void PageTimers::Stop(int id)
{
    const auto t = m_timers.find(id);
    if (t != m_timers.end())
        t->second->stop();
}

bool PageTimers::IsRunning(int id) const
{
    const auto t = m_timers.find(id);
    return t != m_timers.end() && t->second->isActive();
}

int PageTimers::Interval(int id) const
{
    const auto t = m_timers.find(id);
    // -1 means the id was never started.
    return t == m_timers.end() ? -1 : t->second->interval();
}

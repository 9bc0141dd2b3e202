/*
 * Runs one routine at a time on its own thread, with m_running guarded by the mutex and the old
 * handle joined before it is reused or destroyed.
 */
#include "wifitest/airbench/base/page_worker.h"

namespace airbench {

bool WorkerThread::Start(std::function<void(WorkerThread&)> routine)
{
    std::thread finished;
    {
        std::lock_guard lock(m_mutex);
        if (m_running)
            return false;
        // Moved out so the join happens without the lock, which the ending thread still needs to
        // clear m_running.
        finished = std::move(m_thread);
    }
    // The routine has decided to end; it only returns from here.
    if (finished.joinable())
        finished.join();
    std::lock_guard lock(m_mutex);
    m_stop = false;
    m_running = true;
    m_thread = std::thread([this, routine = std::move(routine)] {
        routine(*this);
        std::lock_guard end(m_mutex);
        m_running = false;
    });
    return true;
}

void WorkerThread::Stop()
{
    // Set before the join, so the worker's next Continue returns false.
    m_stop = true;
    std::thread running;
    {
        std::lock_guard lock(m_mutex);
        running = std::move(m_thread);
    }
    if (running.joinable())
        running.join();
}

bool WorkerThread::Running() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

}  // namespace airbench

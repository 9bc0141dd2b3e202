#include "download/burnhold/event.h"

namespace burnhold_engine {

void Event::Set()
{
    // Notified under the lock: a waiter that returns may free the event at
    // once (a device record goes when its done event is set).
    std::lock_guard<std::mutex> lock(m_mutex);
    m_flag.store(1);
    m_changed.notify_all();
}

void Event::Reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_flag.store(0);
}

void Event::Wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_flag.load() != 0; });
    if (!m_manualReset)
        m_flag.store(0);
}

}  // namespace burnhold_engine

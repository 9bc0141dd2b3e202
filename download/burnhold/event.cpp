#include "download/burnhold/event.h"

namespace burnhold_engine {

void Event::Set()
{
    // Woken under the lock: a waiter that frees the event once it is set
    // (the engine frees a device record after its done event) cannot do so
    // while the notification is still touching it.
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

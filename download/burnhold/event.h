#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace burnhold_engine {

// An event a thread waits for and another sets: manual reset (stays set
// until Reset) or auto reset (a wait that returns takes the signal). Its flag
// is what the USB transfers look at between their slices, so setting a
// device's exit event ends a transfer within one slice.
class Event {
public:
    explicit Event(bool manualReset = true) : m_manualReset(manualReset) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    bool IsSet() const { return m_flag.load() != 0; }
    // Waits without limit.
    void Wait();
    const std::atomic<int>& Flag() const { return m_flag; }

private:
    const bool m_manualReset;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::atomic<int> m_flag{0};
};

}  // namespace burnhold_engine

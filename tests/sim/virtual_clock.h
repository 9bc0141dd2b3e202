#pragma once

#include "download/linux/clock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace sim {

// Virtual time for tests: a sleep returns at once and moves the clock on.
// Alarms run once when the clock reaches their time (from the thread that
// moved it), e.g. to stop a session that waits for a reply that never comes.
// Reading the time takes no lock: every transfer of every device reads it.
class VirtualClock final : public Clock {
public:
    // 2021-01-02 09:05:03 UTC by default.
    explicit VirtualClock(std::time_t wallStart = 1609578303);

    uint64_t NowMs() override;
    std::time_t WallTime() override;
    int64_t WallTimeMs() override;
    void SleepUs(uint64_t microseconds) override { Advance(microseconds); }

    uint64_t NowUs();
    void Advance(uint64_t microseconds);
    void At(uint64_t ms, std::function<void()> action);
    // Total of all sleeps and advances.
    uint64_t SleptUs();
    // Paced: every sleep and advance also takes its time for real, for the
    // runs that show a behaviour in real time (time-outs of a program).
    void SetPaced(bool paced) { m_paced.store(paced); }
    bool Paced() const { return m_paced.load(); }
    // Told of every sleep and advance, on the thread that made it, after
    // the clock moved: to learn whose time it was. Set before any other
    // thread uses the clock.
    void OnAdvance(std::function<void(uint64_t microseconds)> observer) { m_observer = std::move(observer); }

private:
    std::mutex m_mutex;
    std::atomic<uint64_t> m_us{0};  // written under m_mutex
    uint64_t m_slept = 0;
    std::time_t m_wallStart;
    std::atomic<bool> m_paced{false};
    struct Alarm {
        uint64_t us;
        std::function<void()> action;
    };
    std::vector<Alarm> m_alarms;
    std::function<void(uint64_t)> m_observer;
};

}  // namespace sim

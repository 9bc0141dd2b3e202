/*
 * Backs Clock with the standard library: intervals come from the steady clock, which calendar
 * adjustments never move, and dates from the system clock.
 */
#include "download/linux/clock.h"

#include <chrono>
#include <thread>

namespace {

class RealClock final : public Clock {
public:
    uint64_t NowMs() override
    {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    }
    std::time_t WallTime() override { return std::time(nullptr); }
    // Replaces the base's whole-second default, which would always end in 000.
    int64_t WallTimeMs() override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    void SleepUs(uint64_t microseconds) override
    {
        std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
    }
};

}  // namespace

Clock& SystemClock()
{
    // Built once, on the first call, even when threads race; it holds no state to lock.
    static RealClock clock;
    return clock;
}

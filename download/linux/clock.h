#pragma once

#include <cstdint>
#include <ctime>

// Every wait of the download engine goes through a Clock, so that tests run
// in virtual time: a 2-second pause or a 300-second limit costs nothing.
class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time in milliseconds since an arbitrary start.
    virtual uint64_t NowMs() = 0;
    // Calendar time (seconds since the epoch) for names made from the date.
    virtual std::time_t WallTime() = 0;
    // Calendar time in milliseconds, for names that carry the milliseconds.
    virtual int64_t WallTimeMs() { return int64_t(WallTime()) * 1000; }
    virtual void SleepUs(uint64_t microseconds) = 0;
    void SleepMs(uint64_t milliseconds) { SleepUs(milliseconds * 1000); }
};

// The system's steady clock and real sleeps.
Clock& SystemClock();

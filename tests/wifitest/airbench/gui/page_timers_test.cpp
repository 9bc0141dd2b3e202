// One timer per id on the page, and the replaceable clock of the pages.
#include "wifitest/airbench/base/page_timers.h"

#include <QTest>

#include <gtest/gtest.h>

#include "wifitest/airbench/base/ui_clock.h"

// A second Start on a running id swaps the handler instead of adding a timer beside the first, and
// Stop on an id that was never started has to return quietly.
TEST(PageTimers, OneTimerPerId)
{
    PageTimers timers;
    int ticksA = 0;
    int ticksB = 0;
    timers.Start(1025, 1, [&] { ++ticksA; });
    // Thirty seconds outlast the 5 s wait below, so ticksB staying 0 shows that the ticks of 1025
    // never run this handler.
    timers.Start(1027, 30000, [&] { ++ticksB; });
    EXPECT_TRUE(timers.IsRunning(1025));
    EXPECT_EQ(timers.Interval(1027), 30000);
    EXPECT_FALSE(timers.IsRunning(1028));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticksA > 0; }, 5000));
    EXPECT_EQ(ticksB, 0);
    // Restarting an id replaces its handler.
    int ticksC = 0;
    timers.Start(1025, 1, [&] { ++ticksC; });
    const int before = ticksA;
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticksC > 1; }, 5000));
    EXPECT_EQ(ticksA, before);
    timers.Stop(1025);
    EXPECT_FALSE(timers.IsRunning(1025));
    timers.Stop(1999);  // an id never started
}

TEST(UiClock, ReplaceableNowAndSleep)
{
    int64_t now = 5000;
    std::vector<int> slept;
    uiclock::SetClock([&] { return now; }, [&](int ms) {
        slept.push_back(ms);
        now += ms;
    });
    uiclock::Sleep(200);
    EXPECT_EQ(uiclock::Now(), 5200);
    EXPECT_EQ(slept, std::vector<int>{200});
    // Both lambdas hold references to locals of this test, so they must be replaced before it
    // returns.
    uiclock::SetClock({}, {});
    const int64_t real = uiclock::Now();
    uiclock::Sleep(1);
    EXPECT_GE(uiclock::Now(), real + 1);
}

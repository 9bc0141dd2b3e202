/*
 * Forwards time and sleeping to the installed hooks, or to the steady clock and a real sleep where
 * a hook is empty.
 */
#include "wifitest/airbench/base/ui_clock.h"

#include <chrono>
#include <thread>

namespace uiclock {
namespace {
NowMs g_now;
SleepMs g_sleep;
}  // namespace

int64_t Now()
{
    if (g_now)
        return g_now();
    // Steady, so a change of the system time cannot stretch a wait.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Sleep(int ms)
{
    if (g_sleep)
        g_sleep(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SetClock(NowMs now, SleepMs sleep)
{
    g_now = std::move(now);
    g_sleep = std::move(sleep);
}

}  // namespace uiclock

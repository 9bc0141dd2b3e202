// Time for the pages: the milliseconds their polls and pauses measure and
// the sleeps themselves, replaceable so a test runs a long wait at once.
#pragma once

#include <cstdint>
#include <functional>

namespace uiclock {

using NowMs = std::function<int64_t()>;
using SleepMs = std::function<void(int)>;

int64_t Now();
void Sleep(int ms);
// Empty functions restore the steady clock and the real sleep. The page's
// workers pause through Sleep: set the hooks before a worker starts and
// change them only once it has been stopped.
void SetClock(NowMs now, SleepMs sleep);

}  // namespace uiclock

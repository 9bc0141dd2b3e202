// Seams for the tests: the whole-second clock of the reply wait, the pauses
// between command lines and the trace channel. The time limits themselves are
// fixed; only the clock that measures them can be replaced. Not exported from
// the shared library: tests link the static core.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace airbench {

using SecondsClock = std::function<int64_t()>;
using SleepMs = std::function<void(int)>;
using TraceSink = std::function<void(std::string_view)>;

// Each setter replaces one hook; an empty function restores the default
// (monotonic seconds, a real sleep, trace lines to standard error only when
// the environment variable AIRBENCHAPI_TRACE is set). Set them while no
// export runs.
void SetClock(SecondsClock clock);
void SetSleep(SleepMs sleep);
void SetTraceSink(TraceSink sink);
void ResetHooks();

}  // namespace airbench

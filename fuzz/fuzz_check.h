#pragma once

#include <cstdlib>

// A property a fuzz target asserts: a failure aborts, which libFuzzer and the
// corpus replay both report as a crash with the input that caused it.
inline void Check(bool condition)
{
    if (!condition)
        std::abort();
}

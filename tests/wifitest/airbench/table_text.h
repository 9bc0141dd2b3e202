// Device table texts for the calibration page tests: bytes as the device
// stores them, two hexadecimal digits each.
#pragma once

#include <cstdio>
#include <string>

namespace airbench::testing {

// A table text of `count` bytes, byte k (1-based) given by value(k).
template <class Value>
std::string Bytes(int count, Value value)
{
    std::string text;
    char pair[3];
    for (int k = 1; k <= count; ++k) {
        std::snprintf(pair, sizeof pair, "%02x", value(k) & 0xFF);
        text += pair;
    }
    return text;
}

// `piece` `times` over.
inline std::string Repeat(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

}  // namespace airbench::testing

// Device table texts for the calibration page tests: bytes as the device
// stores them, two hexadecimal digits each, channel 1 first.
#pragma once

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>

namespace airbench::testing {

// A reported table of `count` entries `fill`, with entries set per channel.
inline std::string Table(int count, const char* fill, std::initializer_list<std::pair<int, const char*>> at = {})
{
    std::string t;
    for (int i = 0; i < count; ++i)
        t += fill;
    for (const auto& [channel, pair] : at)
        t.replace(2 * static_cast<size_t>(channel - 1), 2, pair);
    return t;
}

// The byte of channel c (from 1) in a stored table; -1 past its end.
inline int ByteAt(const std::string& table, int channel)
{
    const size_t at = 2 * static_cast<size_t>(channel - 1);
    return at + 1 < table.size() ? std::stoi(table.substr(at, 2), nullptr, 16) : -1;
}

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

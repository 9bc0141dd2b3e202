// Channel tables as the device reports them (two hexadecimal digits per
// entry, channel 1 first), for the 11n page's tests with and without widgets.
#pragma once

#include <cstddef>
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

}  // namespace airbench::testing

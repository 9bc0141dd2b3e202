// The texts the WiFi test library writes into the page's buffers, and the
// form in which the page shows them.
#pragma once

#include <string>

#include "wifitest/airbenchapi/airbenchapi.h"

namespace general {

// A buffer for one text an export writes: room for the longest value a
// reply can carry, and empty until the export writes it.
struct TextBuffer {
    std::string data = std::string(AIRBENCH_TEXT_MAX, '\0');
    char* out() { return data.data(); }
    std::string Text() const { return std::string(data.c_str()); }
};

// Texts the device reports may end in the line's 0x07 terminator; it is no
// part of what the page shows.
inline std::string Shown(std::string text)
{
    while (!text.empty() && (text.back() == '\a' || text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

}  // namespace general

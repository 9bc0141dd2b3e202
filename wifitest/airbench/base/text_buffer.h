// A buffer for one text an export of the WiFi test library writes, and the
// form in which a page shows such a text. Here, below the pages, so that the
// General page and the calibration pages share them.
#pragma once

#include <string>

#include "wifitest/airbenchapi/airbenchapi.h"

namespace airbench {

// Texts the device reports may end in the line's 0x07 terminator (and a
// line end); they are no part of what a page shows.
inline std::string Shown(std::string text)
{
    while (!text.empty() && (text.back() == '\a' || text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

// Room for the longest value a reply can carry, and empty until the export
// writes it.
struct TextBuffer {
    std::string data = std::string(AIRBENCH_TEXT_MAX, '\0');
    char* out() { return data.data(); }
    std::string Text() const { return std::string(data.c_str()); }
    // The text as a field shows it.
    std::string Value() const { return Shown(Text()); }
};

}  // namespace airbench

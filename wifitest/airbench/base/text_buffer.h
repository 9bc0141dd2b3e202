// A buffer for one text an export of the WiFi test library writes: room
// for the longest value a reply can carry, and empty until the export
// writes it.
#pragma once

#include <string>

#include "wifitest/airbenchapi/airbenchapi.h"

namespace airbench {

struct TextBuffer {
    std::string data = std::string(AIRBENCH_TEXT_MAX, '\0');
    char* out() { return data.data(); }
    std::string Text() const { return std::string(data.c_str()); }
    // The text without the 0x07 that ends a value in the device's replies
    // (and any line end): what a field shows.
    std::string Value() const
    {
        std::string text = Text();
        while (!text.empty() && (text.back() == '\a' || text.back() == '\r' || text.back() == '\n'))
            text.pop_back();
        return text;
    }
};

}  // namespace airbench

// A text without the white space around it (blanks, tabs, line ends).
#pragma once

#include <cctype>
#include <string>

namespace airbench {

inline std::string Trimmed(const std::string& text)
{
    size_t b = 0;
    size_t e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1])))
        --e;
    return text.substr(b, e - b);
}

}  // namespace airbench

#include "wifitest/airbench/calibration/page_helpers.h"

#include <QComboBox>

#include <cstdint>

#include "wifitest/airbenchapi/airbenchapi.h"

namespace calibration {

std::string DeviceText(const char* text)
{
    std::string s = text != nullptr ? text : "";
    while (!s.empty() && (s.back() == '\a' || s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    return s;
}

bool IsValidAddress(const std::string& text)
{
    uint8_t bytes[6];
    return text.size() == 12 && HexToBin(text.c_str(), bytes, 6) == 6;
}

void SelectListed(QComboBox* combo, int index)
{
    if (combo != nullptr && index >= 0 && index < combo->count())
        combo->setCurrentIndex(index);
}

TextOutputs::TextOutputs(size_t count) : m_text(count, std::string(AIRBENCH_TEXT_MAX, '\0'))
{
    for (auto& t : m_text)
        t[0] = '\0';
}

}  // namespace calibration

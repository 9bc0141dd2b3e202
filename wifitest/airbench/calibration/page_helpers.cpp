/*
 * Checks an address text by its length and its conversion to six bytes, and changes a list's
 * selection only to an entry that exists.
 */
#include "wifitest/airbench/calibration/page_helpers.h"

#include <QComboBox>

#include <cstdint>

#include "wifitest/airbenchapi/airbenchapi.h"

namespace calibration {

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

}  // namespace calibration

// Small pieces both calibration pages use: the address check and list
// selections a device value may miss.
#pragma once

#include <string>

class QComboBox;

namespace calibration {

// An address text is exactly twelve hexadecimal digits (six bytes).
bool IsValidAddress(const std::string& text);

// Selects entry `index` when the list has it; any other value leaves the
// selection as it was (a device value outside the list is not shown as one
// of its entries).
void SelectListed(QComboBox* combo, int index);

}  // namespace calibration

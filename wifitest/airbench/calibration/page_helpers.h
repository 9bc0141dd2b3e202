// Small pieces both calibration pages use: the texts the command library
// hands back, the address check, list selections a device value may miss,
// and the caller buffers of the library's text outputs.
#pragma once

#include <string>
#include <vector>

class QComboBox;

namespace calibration {

// A text the library copied out of a device reply, without the reply's
// closing 0x07 and line ends (what the page shows).
std::string DeviceText(const char* text);

// An address text is exactly twelve hexadecimal digits (six bytes).
bool IsValidAddress(const std::string& text);

// Selects entry `index` when the list has it; any other value leaves the
// selection as it was (a device value outside the list is not shown as one
// of its entries).
void SelectListed(QComboBox* combo, int index);

// Caller buffers for the library's text outputs, each big enough for any
// value a reply can carry.
class TextOutputs {
public:
    explicit TextOutputs(size_t count);
    char* operator[](size_t i) { return m_text[i].data(); }
    std::string Text(size_t i) const { return m_text[i].c_str(); }

private:
    std::vector<std::string> m_text;
};

}  // namespace calibration

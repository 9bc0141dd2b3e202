// The MEP record a test expects, built from the record's byte table (not by
// the record writer): the all-defaults record of the dialog, with the
// changes a test makes on top.
#pragma once

#include <cstdint>
#include <vector>

namespace lockforgetest {

inline std::vector<uint8_t> DefaultRecord(bool oldLayout = false)
{
    std::vector<uint8_t> bytes(oldLayout ? 162 : 166, 0);
    // Three network entries: FF, FF, FF as u16 each, no three-digit code.
    for (int entry = 0; entry < 3; ++entry) {
        bytes[entry * 8 + 0] = 0xFF;
        bytes[entry * 8 + 2] = 0xFF;
        bytes[entry * 8 + 4] = 0xFF;
    }
    bytes[24] = 0xFF;  // network subset FFFF: its high byte
    bytes[25] = 0xFF;  // service provider FFFFFFFF: its low byte
    bytes[26] = 0xFF;  // corporate
    bytes[27] = 8;     // "9" and fifteen F: eight pairs
    bytes[28] = 0xF9;
    for (int i = 29; i < 36; ++i)
        bytes[i] = 0xFF;
    bytes[36] = 0x00;  // nothing locked
    bytes[37] = 0xE0;  // nothing enabled
    // Passwords empty; the trial limit 10, five times (once when old).
    for (int i = 140; i < (oldLayout ? 141 : 145); ++i)
        bytes[i] = 10;
    return bytes;
}

}  // namespace lockforgetest

// The chip names the device reports ("TNL4643C", ...) and the per-WLAN
// tables they give: 2.4 GHz flag, 11ac flag and chip-type code.
#pragma once

#include <optional>
#include <string>

namespace general {

struct WlanType {
    int is2G = 0;
    int isAC = 0;
    int chipType = 0;
    // False for a name that matches but writes nothing (the 5329A in slot 2).
    bool write = true;
};

// The first row of the chip-name table whose text begins `name`; none when no
// row does. The 5329A's row depends on the slot and the board configuration.
std::optional<WlanType> MatchChipName(int slot, const std::string& name, int board);

}  // namespace general

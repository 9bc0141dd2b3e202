#include "wifitest/airbench/chip_names.h"

#include <string_view>

namespace general {

namespace {

struct ChipRow {
    std::string_view text;  // compared over its whole length, in this order
    int is2G;
    int isAC;
    int chipType;
};

// Longer names come before the shorter names they begin with, so that
// "TNL5306AR-VNc" and "TNL5306F" are not taken for "TNL5306".
constexpr ChipRow kRows[] = {
    {"TNL4643C", 1, 0, 0},       {"TNL4617R", 1, 0, 1},  {"TNL4643D", 0, 0, 2},  {"TNL4617E", 1, 0, 3},
    {"TNL4643E", 1, 0, 4},       {"TNL4643F", 1, 0, 6},  {"TNL4661F", 1, 0, 5},  {"TNL4661G", 1, 0, 17},
    {"TNL5306AR-VNc", 0, 1, 9},  {"TNL5306F", 0, 1, 18}, {"TNL5306", 0, 1, 7},   {"TNL5370A", 0, 1, 10},
    {"TNL5342", 0, 1, 13},       {"TNL5329A", -1, 1, -1}, {"TNL5351B", 0, 1, 8}, {"TNL5351C", 0, 1, 16},
    {"TNL4674F", 1, 1, 14},      {"TNL5329B", 0, 1, 15},
};

constexpr int kBoard4625A = 20;

}  // namespace

std::optional<WlanType> MatchChipName(int slot, const std::string& name, int board)
{
    for (const ChipRow& row : kRows) {
        if (std::string_view(name).substr(0, row.text.size()) != row.text)
            continue;
        if (row.chipType >= 0)
            return WlanType{row.is2G, row.isAC, row.chipType};
        // The 5329A: a 2.4 GHz 4625A in slot 1 and on the 4625A board.
        if (slot == 0)
            return board == kBoard4625A ? WlanType{1, 1, 12} : WlanType{0, 1, 11};
        if (slot == 1)
            return WlanType{1, 1, 12};
        return WlanType{0, 1, 0, false};
    }
    return std::nullopt;
}

}  // namespace general

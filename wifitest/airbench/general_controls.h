// The control table of the General page's dialog (131): every control with
// its id, kind, text and the group box it sits in.
#pragma once

#include <array>
#include <vector>

#include "wifitest/airbench/base/controls.h"

namespace general {

struct GroupSpec {
    const char* name;    // key the controls name
    const char* title;   // the group box's title ("" for none)
    int cells;           // grid cells per row (a labelled combo or edit takes two)
    int column;          // page column
    int boxId = 0;       // dialog id of the box itself, when the program sets its title
    // A group drawn inside another group's box, above that group's own
    // rows, with columns of its own ("" for a group of its own).
    const char* inside = "";
};

struct ControlEntry {
    ControlSpec control;
    bool newRow = false;  // starts a new row of its group
};

const std::vector<GroupSpec>& GeneralGroups();
const std::vector<ControlEntry>& GeneralControls();

// The power-by-rate table: per rate group its offset combos and its
// reference edit, in the order CCK, OFDM, HT1S .. HT4S, VHT1S .. VHT4S.
struct PbrGroupIds {
    std::vector<int> combos;
    int refEdit;
};
const std::array<PbrGroupIds, 10>& PbrGroups();

}  // namespace general

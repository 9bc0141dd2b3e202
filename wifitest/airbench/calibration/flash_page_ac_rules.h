// Which controls of the 11ac calibration page are enabled, decided without
// widgets: UpdateControls as an ordered list of small rules over the page's
// facts (chip, band, path pair, RF type, router board, TSSI mode), each
// writing its effects; a later rule overrides an earlier one. The band
// change's own column rule is here too.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace flashac {

struct AcFacts {
    int chip = 0;
    bool band2G = false;
    int pair = 0;  // item data of the selected path pair
    int rfType = 0;
    bool router = false;
    bool tssi = false;
    // The driver's RFE type text; nothing when the read fails. Asked only
    // for the chips whose TSSI depends on it.
    std::function<std::optional<std::string>()> readRfeType;
};

struct AcEffects {
    std::map<int, bool> enable;  // final state of every control a rule touched
    std::map<int, int> select;   // list entries a rule chose
    int crystal5G = 0;           // both crystal lists refilled with this many
    int crystal2G = 0;           // entries (0: not refilled)
    std::vector<int> emptied;    // edits emptied
    bool tssi = false;           // the TSSI mode after the rules
    bool tssiChecked = false;    // the check box's mark
    std::string ht40Caption;     // captions of the two HT40_1S rows
    std::vector<std::string> ran;  // the rules that ran, in order
};

struct AcRule {
    const char* name;
    void (*apply)(const AcFacts&, AcEffects&);
};

// The rules of UpdateControls, in the order they apply.
const std::vector<AcRule>& AcControlRules();
AcEffects RunAcControlRules(const AcFacts& facts);

// The band change's columns for chips 7 and above: at 2.4 GHz the group
// columns 0, 2, 5, 8, 11 take CCK and HT40_1S values (the lower half is
// switched on only on chips 7, 8, 11, 12 and 14, and left as it was on the
// others), column 13 a CCK value, every other column none; at 5 GHz no CCK
// cell of any chip takes a value.
std::map<int, bool> BandColumns(int chip, bool band2G);

}  // namespace flashac

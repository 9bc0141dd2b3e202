// The General page's radio settings without widgets: the lists behind the
// antenna, "[Div]" and Power Index combos, the path labels, the crystal
// rule, what the IC Type list does to the other lists, the efuse-type
// presets, the MAC/PHY commands of the dual-band board, and the register
// texts the register controls and the workers read and show.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "wifitest/airbench/base/controls.h"

namespace general {

// ---- Power Index, path labels ----

// Highest entry of the four Power Index combos and of the power-by-rate
// table combos for a chip (without a connection: the chip below 14).
struct PowerIndexRange {
    int powerLast;
    int pbrLast;
};
PowerIndexRange PowerIndexRangeOf(int chip);
// The entry every Power Index combo selects after a refill.
inline constexpr int kDefaultPowerIndex = 11;

// The PG thermal edits of paths B, C and D (1072, 1073, 1074): enabled?
std::array<bool, 3> PGThermalEnabled(int chip);

// Labels of the four paths ("" where a path has none): "A", "1", "2", "3"
// for the 5329A chips, else "A".."D" for the chip's transmit paths.
std::array<std::string, 4> PathLabels(int chip);
// Which Power Index combos ShowPowerPaths enables.
std::array<bool, 4> PowerPathsEnabled(int chip, int board);

// ---- Antenna lists ----

struct AntennaFacts {
    int test = 0;           // test-mode selection
    int chip = -1;          // GetCurChipType
    int rfType = 0;         // the application's m_hwRFType
    int board = 0;          // IC Type selection
    int rateSelection = 0;  // Data Rate selection index
    int band = 0;           // Phy Band selection
};
// The "Ant" list. Item data are the antenna codes sent, also where they do
// not match the entry's text: the device expects these codes.
std::vector<ComboRow> AntennaRows(const AntennaFacts& facts);
// The "[Div]" list: "A1", and "A2" for the receive tests or "TRX_ANTDIV".
std::vector<ComboRow> AntennaDivRows(int test, int antDivType);
// The "[Div]" entry the device's switch state selects ("A1..." 0, "A2..." 1).
int AntennaDivSelection(const std::string& state);
// The value SetAntennaDiv gets for a "[Div]" item: the low four bits of a
// diversity entry; nothing for a list without selection (-1) or an entry
// that is no diversity entry.
std::optional<int> DiversityValue(int itemData);

// What ReadHW_ANTDIV_TYPE's answer makes of m_antDivType and m_bAntDiv.
struct AntDivType {
    int type;  // 1 "TRX_ANTDIV", 2 "RX_ANTDIV", 255 none
    bool available;
};
AntDivType AntDivTypeOf(bool read, const std::string& text);

// ---- Crystal ----

// The crystal value of the XCAP combos: 0 on board 0, both combos on board
// 1 (first + 16 x second), the first combo elsewhere.
int XcapValue(int board, int first, int second);
// Whether the XCAP handler refuses `value` ("Outof Range!!!"): the first and
// last entry of the 64-entry list, on the boards and chips that check them.
bool XcapRefused(int board, int chip, int value);

// ---- IC Type ----

// What a board configuration does to MAC/PHY, Phy Band, Dev, the efuse
// radios and g_bSoc74x; nullopt leaves a control as it is.
struct BoardPlan {
    std::optional<int> macPhy;          // selection
    std::optional<bool> macPhyEnabled;
    std::optional<int> band;            // Phy Band selection
    std::optional<bool> bandEnabled;
    std::optional<bool> efuseRadios;    // EnablePARadios
    bool devFirst = false;              // Dev selects 0
    bool soc74x = false;
    bool addWlan2 = false;              // "WLAN2" appended to Dev
};
BoardPlan BoardPlanOf(int board);

// ---- MAC/PHY of the dual-band board ----

struct MacPhyCommand {
    enum Kind { Mac, Band } kind;
    int n;
    int value;
};
// The commands a MAC/PHY selection sends on board 1, in order. SingleMac's
// one MAC command is sent without looking at its result.
std::vector<MacPhyCommand> MacPhyCommands(int selection);
// The interfaces restarted in test mode afterwards.
std::vector<int> MacPhyInterfaces(int selection);

// ---- Efuse type ----

struct EfusePreset {
    int c9;
    int cc;
    bool readOnly;     // the four presets; "Manual " is editable
    const char* text;  // edit 1220
};
// Radio 1082 + k - 1 for type k = 1..5 ("1".."4", "Manual ").
const EfusePreset& EfusePresetOf(int type);
// What edits 1089 and 1090 show: "%d(0x%X)" for a preset, "%d" for "Manual ".
std::string EfuseEditText(int value, bool readOnly);

// ---- Registers ----

// The register edits' rule: an empty text, or one whose decimal reading
// (leading digits after an optional sign) is below 0, is refused.
bool RegisterTextRefused(const std::string& text);
// A read value as the page shows it: 8 hexadecimal digits, "0" on the left.
std::string PadRegisterValue(const std::string& text);
// The chip cut from register "f0" (hexadecimal text): bits 12-15 when they
// are 1, 2 or 3, else 0 (also for a text that is no number).
int ChipCutOf(const std::string& text);
// The initial-gain register of path B ("e50" above chip 5, "c58" else).
const char* GainRegisterB(int chip);

}  // namespace general

/*
 * Holds the decision tables of the radio settings as functions that take plain values and return
 * lists, flags or texts, without keeping state between calls. AntennaRows picks one of three list
 * builders by test mode, and each of them chooses by chip family, RF type and board. The diversity
 * functions share one item encoding, in which bit 0x100 marks a diversity entry. Board plans and
 * MAC/PHY commands are returned as data for the caller to carry out.
 */
#include "wifitest/airbench/radio_setup.h"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>

#include "wifitest/airbench/general_setup.h"
#include "wifitest/airbench/power_by_rate.h"
#include "wifitest/airbench/table_text.h"

namespace general {
namespace {

bool OneOf(int v, std::initializer_list<int> set)
{
    return std::find(set.begin(), set.end(), v) != set.end();
}

bool Is5329A(int chip)
{
    return chip == 11 || chip == 12;
}

bool IsFourPath11ac(int chip)
{
    return chip == 14 || chip == 15;
}

using Rows = std::vector<ComboRow>;

// "AUX", "1", "2" and "3" carry the codes of "A", "B", "C" and "D" in kList15: "12" is 7 like
// "BC", and "AUX12" is 16 like "ABC".
const Rows kList4x = {{"AUX", 0}, {"1", 1},   {"2", 2},      {"3", 3},     {"AUX1", 4},
                      {"12", 7},  {"23", 9}, {"AUX12", 16}, {"123", 19}, {"AUX123", 20}};
// Board 22 offers neither "AUX" nor "3", in line with PowerPathsEnabled, which turns off the first
// and last path there.
const Rows kList4x22 = {{"1", 1}, {"2", 2}, {"12", 7}};
// Codes run 0 to 3 for one path, 4 to 9 for two, 16 to 19 for three, and 20 for all four.
const Rows kList15 = {{"A", 0},   {"B", 1},   {"C", 2},    {"D", 3},    {"AB", 4},
                      {"AC", 5},  {"AD", 6},  {"BC", 7},   {"BD", 8},   {"CD", 9},
                      {"ABC", 16}, {"ABD", 17}, {"ACD", 18}, {"BCD", 19}, {"ABCD", 20}};
const Rows kA = {{"A", 0}};
const Rows kAB = {{"A", 0}, {"B", 1}};
const Rows kABCD = {{"A", 0}, {"B", 1}, {"C", 2}, {"D", 3}};
const Rows kAB_AB = {{"A", 0}, {"B", 1}, {"AB", 4}};
const Rows kFourWithABC = {{"A", 0}, {"B", 1}, {"C", 2}, {"D", 3}, {"AB", 4}, {"ABC", 16}};

// An RF type without a case gives an empty list.
Rows SingleToneRows(const AntennaFacts& f)
{
    switch (f.rfType) {
    case 3:
        return kA;
    case 2:
        return Is5329A(f.chip) || IsFourPath11ac(f.chip) ? kABCD : kAB;
    case 4:
    case 5:
        if (Is5329A(f.chip))
            return f.board == 22 ? kList4x22 : kList4x;
        if (IsFourPath11ac(f.chip))
            return kList15;
        // "ABC" carries the code of "BC", as the device has always been sent.
        return {{"A", 0}, {"B", 1}, {"C", 2}, {"AB", 4}, {"BC", 7}, {"AC", 5}, {"ABC", 7}};
    default:
        return {};
    }
}

// The chip test comes first, so the 5329A chips get their full list whatever the RF type and
// board. The pairs of RF type 0 have codes of their own: "AC" is 4, which is "AB" in kList15.
Rows ReceiveRows(const AntennaFacts& f)
{
    if (Is5329A(f.chip))
        return kList4x;
    switch (f.rfType) {
    case 0:
        return {{"A", 0}, {"B", 1}, {"C", 2}, {"D", 3}, {"AC", 4}, {"BD", 5}, {"CD", 7}, {"ABCD", 6}};
    case 1:
    case 2:
        return IsFourPath11ac(f.chip) ? kFourWithABC : kAB_AB;
    case 3:
        return kA;
    case 5:
        return IsFourPath11ac(f.chip) ? kList15 : Rows{};
    default:
        return {};
    }
}

// For RF type 1 the list depends on the data rate and band as well, so it goes stale when either
// changes.
Rows TransmitRows(const AntennaFacts& f)
{
    if (Is5329A(f.chip))
        return f.board == 22 ? kList4x22 : kList4x;
    switch (f.rfType) {
    case 0:
        return {{"A", 0}, {"C", 2}, {"AC", 4}};
    case 1: {
        // "AB" first appears at rate index 16 in band 0 and at index 20 in band 1. Its code here
        // is 2, not the 4 of the other lists.
        Rows rows = kAB;
        // Two-stream rates only: the HT rates from MCS8 on.
        if ((f.band == 0 && f.rateSelection > 15) || (f.band == 1 && f.rateSelection > 19))
            rows.push_back({"AB", 2});
        return rows;
    }
    case 2:
        return IsFourPath11ac(f.chip) ? kFourWithABC : kAB_AB;
    case 3:
        return kA;
    case 4:
        return kAB_AB;
    case 5:
        return IsFourPath11ac(f.chip) ? kList15 : kAB_AB;
    default:
        return {};
    }
}

}  // namespace

PowerIndexRange PowerIndexRangeOf(int chip)
{
    return chip >= 14 ? PowerIndexRange{127, 40} : PowerIndexRange{63, 20};
}

std::array<bool, 3> PGThermalEnabled(int chip)
{
    if (chip == 17 || chip == 18)
        return {true, false, false};
    if (chip == 15)
        return {true, true, true};
    return {false, false, false};
}

// A chip with two transmit paths gives "A", "B" and two empty labels. The bound of 4 keeps a
// larger path count inside the array.
std::array<std::string, 4> PathLabels(int chip)
{
    if (Is5329A(chip))
        return {"A", "1", "2", "3"};
    std::array<std::string, 4> labels;
    const char* const letters[4] = {"A", "B", "C", "D"};
    for (int i = 0; i < GetTxPathCount(chip) && i < 4; ++i)
        labels[static_cast<size_t>(i)] = letters[i];
    return labels;
}

// The 5329A chips are settled by board alone; for the others the first GetTxPathCount paths are
// on.
std::array<bool, 4> PowerPathsEnabled(int chip, int board)
{
    if (Is5329A(chip))
        return {board != 22, true, true, board != 22};
    std::array<bool, 4> on{};
    for (int i = 0; i < GetTxPathCount(chip) && i < 4; ++i)
        on[static_cast<size_t>(i)] = true;
    return on;
}

std::vector<ComboRow> AntennaRows(const AntennaFacts& facts)
{
    if (facts.test == 2)
        return SingleToneRows(facts);
    if (facts.test == 1 || facts.test == 5)
        return ReceiveRows(facts);
    return TransmitRows(facts);
}

// Bit 0x100 sets these items apart from antenna codes, which go no higher than 20 in the lists
// above. DiversityValue relies on that bit.
std::vector<ComboRow> AntennaDivRows(int test, int antDivType)
{
    std::vector<ComboRow> rows = {{"A1", 0x101}};
    if (test == 1 || test == 5 || antDivType == 1)
        rows.push_back({"A2", 0x102});
    return rows;
}

int AntennaDivSelection(const std::string& state)
{
    return state.rfind("A2", 0) == 0 ? 1 : 0;
}

// The sign test is needed because -1 has every bit set and would pass the 0x100 test. Item 0x102
// gives 2.
std::optional<int> DiversityValue(int itemData)
{
    if (itemData < 0 || (itemData & 0x100) == 0)
        return std::nullopt;
    return itemData & 0xF;
}

// Each name must match from the first character: "TRX_ANTDIV" contains "RX_ANTDIV" at its second
// one, and a plain search would confuse the two.
AntDivType AntDivTypeOf(bool read, const std::string& text)
{
    if (read && text.rfind("RX_ANTDIV", 0) == 0)
        return {2, true};
    if (read && text.rfind("TRX_ANTDIV", 0) == 0)
        return {1, true};
    return {255, false};
}

// On board 1, a first selection of 5 and a second of 3 give 5 + 16 * 3 = 53.
int XcapValue(int board, int first, int second)
{
    if (board == 0)
        return 0;
    if (board == 1)
        return first + 16 * second;
    return first;
}

bool XcapRefused(int board, int chip, int value)
{
    if (board == 0 || board == 1 || OneOf(chip, {15, 16, 18}))
        return false;
    return value == 0 || value == 63;
}

// The branches start from the locked state and then override single fields, so their assignments
// must follow the call to locked. A board without a branch gets an empty plan, which changes no
// control.
BoardPlan BoardPlanOf(int board)
{
    BoardPlan p;
    auto locked = [&p](int macPhy, int band) {
        p.macPhy = macPhy;
        p.macPhyEnabled = false;
        p.band = band;
        p.bandEnabled = false;
        p.efuseRadios = false;
    };
    if (OneOf(board, {0, 2, 5})) {
        locked(0, 1);
        p.devFirst = true;
    } else if (board == 1) {
        p.macPhyEnabled = true;
        p.band = 0;
        p.bandEnabled = true;
        p.efuseRadios = true;
    } else if (OneOf(board, {12, 13, 15, 17, 18, 21, 22, 26, 27})) {
        locked(1, 0);
    } else if (board == 19) {
        locked(1, 0);
        p.bandEnabled = true;
    } else if (board == 20) {
        locked(1, 1);
    } else if (board == 9) {
        locked(0, 1);
        p.soc74x = true;
    } else if (board == 23) {
        locked(2, 0);
        p.addWlan2 = true;
    } else if (OneOf(board, {24, 25, 28})) {
        locked(1, 0);
        p.soc74x = true;
    } else if (board == 29) {
        locked(2, 0);
        p.soc74x = true;
        p.addWlan2 = true;
    }
    return p;
}

// Each number gets its Mac command before its Band command. Number 0 goes to band 0, the others to
// band 1; selection 0 sends no Band command.
std::vector<MacPhyCommand> MacPhyCommands(int selection)
{
    using C = MacPhyCommand;
    switch (selection) {
    case 2:
        return {{C::Mac, 0, 2}, {C::Band, 0, 0}, {C::Mac, 1, 2}, {C::Band, 1, 1}, {C::Mac, 2, 2}, {C::Band, 2, 1}};
    case 1:
        return {{C::Mac, 0, 2}, {C::Band, 0, 0}, {C::Mac, 1, 2}, {C::Band, 1, 1}};
    case 0:
        return {{C::Mac, 0, 0}};
    default:
        return {};
    }
}

// Must list the same numbers that MacPhyCommands addresses for the selection.
std::vector<int> MacPhyInterfaces(int selection)
{
    switch (selection) {
    case 2: return {0, 1, 2};
    case 1: return {0, 1};
    case 0: return {0};
    default: return {};
    }
}

// A type outside 1 to 5 is clamped, so 0 gives the first preset and 9 the editable one. The table
// is static, so the reference stays valid.
const EfusePreset& EfusePresetOf(int type)
{
    static const EfusePreset kPresets[5] = {
        {0, 0, true, "EXTERNAL PA\n\n5G TR-Switch\n2.4G Co-MA"},
        {170, 160, true, "INTERNAL PA\n\n5G TR-Switch\n2.4G Co-MA"},
        {170, 175, true, "INTERNAL PA\n\n5G SP3-TR-Switch\n2.4G Co-MA"},
        {0, 160, true, "INTERNAL PA\n\n5G TR-Switch\n2.4G TR-Switch"},
        {0, 0, false, "Unknown TYPE ??\n\nPlease enter the Decimal integer(0-255)\nfor C9 and CC"},
    };
    return kPresets[std::clamp(type, 1, 5) - 1];
}

// A read-only 170 shows as "170(0xAA)", an editable one as "170".
std::string EfuseEditText(int value, bool readOnly)
{
    return readOnly ? fmt::format("{}(0x{:X})", value, static_cast<unsigned>(value)) : std::to_string(value);
}

bool RegisterTextRefused(const std::string& text)
{
    return text.empty() || DecimalValue(text) < 0;
}

// "e50" becomes "00000e50"; a text of eight or more characters is returned unchanged, never cut.
std::string PadRegisterValue(const std::string& text)
{
    return text.size() >= 8 ? text : std::string(8 - text.size(), '0') + text;
}

// "00002000" shifted right by 12 bits leaves 2, so the cut is 2; a field of 4 or more gives 0.
int ChipCutOf(const std::string& text)
{
    const std::optional<unsigned long long> value = HexNumber(text);
    if (!value)
        return 0;
    const int v = static_cast<int>((*value >> 12) & 0xF);
    return v >= 1 && v <= 3 ? v : 0;
}

const char* GainRegisterB(int chip)
{
    return chip > 5 ? "e50" : "c58";
}

}  // namespace general

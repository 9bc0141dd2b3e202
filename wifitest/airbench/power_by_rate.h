// Transmit power by rate, apart from the General page's widgets: the
// per-path offset tables of the ten rate groups with their targets, the
// arithmetic of UpdateTxPower (reference index + rate offset, capped by the
// regulatory limit), and the register lines that hand path A's table to the
// driver.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wifitest/airbench/base/general_state.h"

namespace general {

// The ten rate groups (kRateGroupCount), in the order every table, text and
// edit row uses.
enum RateGroup { kCCK = 0, kOFDM, kHT1S, kHT2S, kHT3S, kHT4S, kVHT1S, kVHT2S, kVHT3S, kVHT4S };
// Entries per path of each group, and the entry of its reference rate (11M,
// 54M, the eighth MCS, VHT MCS7).
int GroupSize(int group);
inline constexpr int ReferenceIndex(int group)
{
    return group == kCCK ? 3 : 7;
}

// Per-path tables (path 0..3 = A..D) in half-dB steps (quarter-dB steps for
// chip types 14 and above), and the target power of each rate group.
struct PowerByRate {
    std::array<std::array<int, 4>, 4> CCKTxAgcOffset{};
    std::array<std::array<int, 8>, 4> OFDMTxAgcOffset{};
    std::array<std::array<int, 8>, 4> HT1S_TxAgcOffset{};
    std::array<std::array<int, 8>, 4> HT2S_TxAgcOffset{};
    std::array<std::array<int, 8>, 4> HT3S_TxAgcOffset{};
    std::array<std::array<int, 8>, 4> HT4S_TxAgcOffset{};
    std::array<std::array<int, 10>, 4> VHT1S_TxAgcOffset{};
    std::array<std::array<int, 10>, 4> VHT2S_TxAgcOffset{};
    std::array<std::array<int, 10>, 4> VHT3S_TxAgcOffset{};
    std::array<std::array<int, 10>, 4> VHT4S_TxAgcOffset{};

    int txpwr_pg_CCK = 0;
    int txpwr_pg_OFDM = 0;
    int txpwr_pg_HT20_1S = 0;
    int txpwr_pg_HT20_2S = 0;
    int txpwr_pg_HT40_1S = 0;
    int txpwr_pg_HT40_2S = 0;
    int txpwr_pg_HT1S = 0;
    int txpwr_pg_HT2S = 0;
    int txpwr_pg_HT3S = 0;
    int txpwr_pg_HT4S = 0;
    int txpwr_pg_VHT1S = 0;
    int txpwr_pg_VHT2S = 0;
    int txpwr_pg_VHT3S = 0;
    int txpwr_pg_VHT4S = 0;

    // Entry k of path `path` in `group`; null outside the tables, so no
    // index a file or a list gives can reach past them.
    int* Entry(int group, int path, int k);
    const int* Entry(int group, int path, int k) const;
    // The entry, or `otherwise` outside the tables.
    int At(int group, int path, int k, int otherwise = 0) const;
    // The target shown for a group (txpwr_pg_CCK ... txpwr_pg_VHT4S).
    int& Target(int group);
    int Target(int group) const;
    // Every table entry back to 0 (the targets stay).
    void ClearTables();
};

// The page's regulatory limit of each group at the current channel
// (txpwr_lmt_CCK ... txpwr_lmt_VHT4S); 255 means no limit.
using GroupLimits = std::array<int, kRateGroupCount>;
inline constexpr GroupLimits kNoLimits = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255};

// A decimal text as a number: blanks skipped, an optional sign, the digits
// that follow (saturated to the int range); 0 when no digit starts it.
int DecimalValue(const std::string& text);

// The rate group and the index within it of a rate code; nothing for a
// code whose index lies past the group's table. VHT codes count from 160
// when `mpVersion` is nonzero, from 144 otherwise.
struct RateSlot {
    int group;
    int k;
};
std::optional<RateSlot> RateSlotOf(int rate, int mpVersion);

// What UpdateTxPower starts from.
struct TxPowerInputs {
    int chip = -1;        // chip type of the selected WLAN
    int board = 0;        // IC Type selection
    int rate = -1;        // item data of the Data Rate combo
    int rateSelection = -1;
    int band = 0;         // Phy Band selection: 0 5 GHz, 1 2.4 GHz
    int mpVersion = 0;
    bool powerByRate = false;
    bool txPwrLimit = false;
    std::string ht1sReference;  // m_mcs7[0]
    // m_strPbrPath<group>[path]: the path's reference index of each group.
    std::array<std::array<std::string, 4>, kRateGroupCount> pathTexts{};
    GroupLimits limits = kNoLimits;
    // Current Power Index selections A..D (-1: none).
    std::array<int, 4> current{-1, -1, -1, -1};
};

struct TxPowerPlan {
    // Power Index selections A..D to set; nothing leaves the combo alone.
    std::array<std::optional<int>, 4> select{};
    // Power limit on before Get_From_Flash filled the references: the box
    // "Please press [Get_From_Flash] button first!" and nothing is sent.
    bool needFlashFirst = false;
};

// Steps 3 to 5 of UpdateTxPower (the flash check and the sending stay with
// the page). A rate code without a table entry, and the limit without power
// by rate, start from the path's current selection.
TxPowerPlan PlanTxPower(const TxPowerInputs& in, const PowerByRate& pbr);

// One register line of the driver's power-by-rate table.
struct PgRegisterLine {
    int32_t offset;
    std::array<int32_t, 4> values;
};
// SendPowerByRateTSSI's lines: path A's absolute powers for the 84 rates
// in ascending order, four per register from 0x3a00 to 0x3a50, then
// register 0 with four zeros.
std::vector<PgRegisterLine> PowerByRateTSSILines(const PowerByRate& pbr);

// After an exact-format load: every entry other than the reference becomes
// its difference to the reference (VHT MCS8 and MCS9 the reference minus
// the entry), for paths 0..pathCount-1. HT4S and VHT4S only for chip types
// 14, 15, 17 and 18.
void MakeRelativeToReference(PowerByRate& pbr, int chip, int pathCount);

}  // namespace general

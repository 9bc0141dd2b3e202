// Regulatory power limits, apart from the General page's widgets: the
// per-channel limit tables, the two limit file formats (a range format for
// the 43c/43d chips, a channel format with one column per regulatory domain)
// and the limits of the current channel that cap the transmit power.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <string>

#include "wifitest/airbench/power_by_rate.h"

namespace general {

// One entry per channel slot (ChannelToLmtIndex), 255 = no limit. Half-dB
// steps; quarter-dB steps for chip types 14 and above (channel format).
inline constexpr int kLmtSlots = 59;
using LimitTable = std::array<uint8_t, kLmtSlots>;

struct PowerLimits {
    PowerLimits() { Fill(); }
    LimitTable m_lmtCCK{};
    LimitTable m_lmtOFDM{};
    std::array<LimitTable, 4> m_lmtBW20{};  // one, two, three, four streams
    std::array<LimitTable, 4> m_lmtBW40{};
    std::array<LimitTable, 4> m_lmtBW80{};

    // Every table back to "no limit".
    void Fill();
};

// The slot of a channel: 1-14 -> 0-13, 36-64 -> 14-28, 100-140 -> 29-49,
// 149-165 -> 50-58 (two channels apart share a slot). -1 for every channel
// without a slot of its own (0 and below, 15-35, 65-99, 141-148, above 165),
// so no file line and no channel reaches another channel's limit.
int ChannelToLmtIndex(int channel);

// The limits of the ten rate groups at `channel` for the Bandwidth
// selection (0 20M, 1 40M, 2 80M; anything else, and a channel without a
// slot, gives no limit).
GroupLimits LimitsAt(const PowerLimits& limits, int channel, int bandwidth);

// A limit file whose path holds "43c" or "43d" (not at its first character)
// is in the range format; every other is in the channel format.
bool IsRangeFormatPath(const std::string& path);
// Whether the path names the chip's table ("43c" for chip type 0, ...; not
// at the path's first character); chip types without a name always pass.
bool PathNamesChip(const std::string& path, int chip);

// Range format: "table" lines open tables 1, 2, ...; rows "start:end limit
// target " (or one channel). Tables 1 to 6 fill the CCK, OFDM, 20 MHz and
// 40 MHz one- and two-stream tables (which start as "no limit") and the
// targets txpwr_pg_CCK, _OFDM, _HT20_1S, _HT20_2S, _HT40_1S, _HT40_2S.
// Returns the number of rows read.
int ReadTxPwrLmtTable(std::istream& in, PowerLimits& limits, PowerByRate& targets);

// Which regulatory column of a channel-format file is read: the
// TxPowerLimit index selection, or with index 0 the Region domain
// selection + 1.
int LmtColumn(int lmtIndexSelection, int regionSelection);

// Channel format: "START" lines open tables 1, 2, ...; rows "CHnn cell
// cell ...". Every table starts as "no limit"; the file's tables go to the
// tables of the chip type and band (Phy Band selection, 1 = 2.4 GHz).
// Returns the number of limits stored.
int ReadTxPwrLmtTableCH(std::istream& in, int column, int chip, int band, int board, PowerLimits& limits);

}  // namespace general

// The General page's hardware (PMAC) transmission settings: the values the
// page keeps for the radio's own packet generator, the transmit record the
// library sends, and how the counting worker reads the sent packets from a
// register. No widgets: the worker and its tests use this without Qt.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "wifitest/airbenchapi/airbenchapi.h"

// One instance each, written by the user-interface thread and read by the
// counting worker, so each is atomic. Widths as the record takes them:
// flags, pattern 8 bits; period 16 bits; the others 32.
extern std::atomic<int> g_pmacFlags;         // bit 0 short GI, bit 1 LDPC, bit 2 STBC
extern std::atomic<int> g_pmacRate;          // rate code of the Data Rate list
extern std::atomic<int> g_pmacPacketCount;   // 0: no end
extern std::atomic<int> g_pmacPacketLength;
extern std::atomic<int> g_pmacPeriod;
extern std::atomic<int> g_pmacPattern;
extern std::atomic<int> g_pmacBandwidth;     // 0..3
// The record handed to SetPMacPacketTx; only the user-interface thread
// touches it.
extern PMacTxInfo g_PMacTxInfo;

// The record's fields from the settings (rate with its stream count, flags,
// bandwidth, period, pattern, count, length, broadcast address); the signal
// fields are the library's.
void PMAC_Get_TX_Param(PMacTxInfo& record);
// PMAC_Get_TX_Param, then transmission on in the test mode g_testSel.
void PMacTxStartParam(PMacTxInfo& record);
// Transmission off; every other field as the last start left it.
void PMacTxStopParam(PMacTxInfo& record);

namespace general {

// The data pattern bytes of the "Pattern" list, in its order.
inline constexpr int kPMacPatterns[16] = {0x00, 0x05, 0x0A, 0x0F, 0x50, 0x55, 0x5A, 0x5F,
                                          0xA0, 0xA5, 0xAA, 0xAF, 0xF0, 0xF5, 0xFA, 0xFF};

// The CCK rate codes (1, 2, 5.5 and 11 Mbit/s).
bool IsCckRate(int rate);
// The baseband register that counts the packets the PMAC sent, by chip and
// rate.
const char* PMacCountRegister(int chip, int rate);
// The count in a read of that register (the library's hexadecimal text): 16
// bits of it, the upper or lower half by chip and rate; nothing for a text
// that is no register value.
std::optional<unsigned> PMacCountOf(int chip, int rate, const std::string& valueText);

}  // namespace general

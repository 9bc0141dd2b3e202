// The power-by-rate table file: the chip's power-by-rate register table, in
// the relative format (hexadecimal register values whose bytes are the
// entries) or the exact format (four decimal powers per register line). The
// chip type and the band decide which table of the file is taken and where
// each value goes.
#pragma once

#include <istream>
#include <string>

#include "wifitest/airbench/power_by_rate.h"

namespace general {

// Where a file's values go and which part of it is read.
struct PbrFileSettings {
    int file_format = 0;    // storage family 0..3
    std::string start_reg;  // a token starting so opens a table
    std::string stop_reg;   // the last line read in the taken table ("" none)
    int pg_tbl_idx = 0;     // the table (counted from 0) whose values are kept
    int chip = -1;          // chip type of the selected WLAN
    int board = 0;          // IC Type selection
    int band = 0;           // Phy Band selection: 0 5 GHz, 1 2.4 GHz
};
// The family, registers and table for a chip type (-1: no device) and band.
PbrFileSettings ChoosePbrFileSettings(int chip, int band, int board);

struct PbrFileResult {
    bool exact = false;  // an "Exact" line came before the first table
    int stored = 0;      // values stored into the tables
};

// Reads the file's lines into `pbr` by the settings. Lines of other tables,
// registers without a place and values past the tables' ends are ignored;
// a value that does not parse stores nothing (one trace line). Reading ends
// at the end of the stream or after the stop register's line.
PbrFileResult ReadPowerByRateFile(std::istream& in, const PbrFileSettings& settings, PowerByRate& pbr);

// Store one exact-format value by register (regText: the register without
// "0x", hexadecimal; column 1..4); false when the register has no place.
// Family 2 (per-path registers of the 11ac chips):
bool SetPGValueByReg(PowerByRate& pbr, const std::string& regText, int value, int column, int chip, int board);
// Family 3 (one register block for all four paths):
bool SetPGValueByRegTSSI(PowerByRate& pbr, const std::string& regText, int value, int column);

}  // namespace general

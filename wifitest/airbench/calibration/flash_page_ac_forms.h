// What the 11ac calibration page decides without its widgets: which chips
// share a table, read paths in pairs or carry more streams; the choice
// lists; and the text forms its power tables take on the way to and from
// the device (power-index columns against channels, 4-bit difference codes,
// the decimal lists of flash, the hexadecimal runs of efuse and the driver).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wifitest/airbench/calibration/flash_page_ac_ids.h"

namespace flashac {

// ---- Conditions by chip-type code and RF type code ----

// Reads and writes a path pair with the pair forms: RF type 4 or 5, or chip
// 11, 14 or 15.
bool MultiPath(int rfType, int chip);
// Chips 14 and 15 carry four spatial streams.
bool FourStream(int chip);
// Chips 14 and above keep one difference table per path pair.
bool SharedTable(int chip);
// The 3S and 4S difference lists (HT20, HT40 cells; every 3S and 4S
// selector) hold entries: RF type 4 or 5, or chip 14 or 15.
bool MultiStream(int rfType, int chip);
// The HT80_3S and HT80_4S cells hold entries: RF type 4 or 5, or chip 15.
bool MultiStream80(int rfType, int chip);
// The CCK tables of the pair forms: RF type 4 or 5, or chip 14.
bool CckByPair(int rfType, int chip);
// The second path pair is offered: chips 11, 12, 14, 15, or RF type 4 or 5.
bool SecondPairOffered(int rfType, int chip);

// ---- Choice lists ----

// One entry of a list: its text and item data.
struct Choice {
    std::string text;
    int data;
};
// The sixteen differences -8..7; entry 8 is 0.
const std::vector<Choice>& DifferenceChoices();
inline constexpr int kZeroEntry = 8;
// "0x1a" .. "0x28"; entry 3 is "0x20".
const std::vector<Choice>& RxGainChoices();
inline constexpr int kRxGainDefault = 3;
const std::vector<Choice>& PATypeChoices();
// Region domains 1..17 (entry = domain - 1).
const std::vector<Choice>& RegionChoices();
// 0..63, or 0..127 for chips 15, 16 and 18.
int CrystalCount5G(int chip);
inline constexpr int kCrystalCount2G = 64;

// The path pairs offered and their captions.
std::vector<Choice> PathPairChoices(int rfType, int chip);
struct PairCaptions {
    std::string pair, upper, lower;
};
PairCaptions PathPairCaptions(int chip, int pairData);

// A column's label above the grid: the 5 GHz channel groups, or in 2.4 GHz
// " Group1" .. " Group6" on columns 0, 2, 5, 8, 11, 13 and nothing elsewhere.
std::string ColumnLabel(int column, bool band2G);
// The columns a 2.4 GHz group value lives in.
bool IsGroupColumn2G(int column);

// ---- Difference codes ----

// The list entry showing a 4-bit two's-complement code, and back (the
// command library's TransData both ways; no selection, -1, gives 7).
int EntryOfCode(int code);
int CodeOfEntry(int entry);

// ---- Reading ----

// The bytes of a device text: two hexadecimal digits each, high digit first,
// up to the first character that is not one (the line's 0x07 included).
std::vector<int> HexBytes(const std::string& text);

// A column of a row: a value the device gave, or nothing (the column keeps
// what it shows).
using Columns = std::array<std::optional<int>, kColumns>;

// A flash power-index table: 2.4 GHz byte k is column k-1 (channels 1..14);
// 5 GHz column k is the byte of its representative channel 36, 44, 52, 60,
// 100, 108, 116, 124, 132, 140, 149, 157, 165, 173.
Columns FlashIndexColumns(const std::string& text, bool band2G);
// An efuse power-index table: byte k in column k-1, no channel mapping.
Columns EfuseIndexColumns(const std::string& text);
// A power index as the grid shows it ("%02d").
std::string IndexText(int value);

// A difference text: per column the first digit's code (the first-named
// quantity) and the second digit's; 14 columns at most.
struct CodePair {
    int first;
    int second;
};
std::array<std::optional<CodePair>, kColumns> DifferenceColumns(const std::string& text);

// ---- Writing ----

// A column's power index: the decimal digits it starts with; no digit is 0.
int ColumnValue(const std::string& text);

// Flash power indexes per channel: 2.4 GHz channels 1..14 (CCK takes
// channel 14 from column 13, the others from column 11); 5 GHz channels
// 1..177, 1..35 being 0 and every channel of a group its column's value.
std::vector<int> FlashIndexChannels(const std::array<std::string, kColumns>& columns, bool band2G, bool cck);
// Efuse power indexes: 5 GHz one per column, 2.4 GHz per channel 1..14 as
// the flash form of the one-stream table.
std::vector<int> EfuseIndexValues(const std::array<std::string, kColumns>& columns, bool band2G);
// "%02d" entries a blank apart (flash), and "%02x" entries run together
// (the driver's and the efuse's form).
std::string DecimalList(const std::vector<int>& values);
std::string HexRun(const std::vector<int>& values);

// Codes of one row's 14 columns.
using RowCodes = std::array<int, kColumns>;
// The flash form of a difference setting: per column (first << 4) | second
// as "%02d", a blank apart; an 80 MHz setting passes no second row (its
// second code, the 160 MHz one, is 0).
std::string FlashDifferenceText(const RowCodes& first, const RowCodes* second);
// The efuse form: per column the first code, then the second (0 for an
// 80 MHz setting), "%01x" each: 28 digits.
std::string EfuseDifferenceText(const RowCodes& first, const RowCodes* second);

}  // namespace flashac

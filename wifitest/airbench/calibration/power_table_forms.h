// The 11n page's power tables as text, apart from its widgets: the device
// reports a table as two hexadecimal digits per channel entry (channel 1
// first) and stores the decimal lists the page writes. The page edits one
// value per path and Low, Mid and High sub-range of each channel group;
// these forms spread those values over the channels (write) and take them
// back out of a reported table (read), and build the efuse byte texts.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace flash11n {

// ---- Values of the page's fields ----

// The decimal number a power text starts with (blanks and a sign may lead);
// 0 for a text that starts with no number. Saturates at the int range.
int PowerValue(const std::string& text);
// A whole text that is a decimal number (blanks around it allowed); nothing
// for anything else, also an empty text.
std::optional<int> WholeNumber(const std::string& text);
// The 4-bit code of a difference box from its selected index (the list
// shows -8..7): the shown difference in two's complement; no selection (-1)
// gives 7.
int DiffCode(int index);
// Path B's code in the high nibble, path A's in the low one.
int PackedDiff(int indexA, int indexB);

// ---- Write forms ----

// Boxes of one difference row, per sub-range Low, Mid, High: path A's three
// then path B's three (selected indexes).
using DiffBoxes6 = std::array<int, 6>;

struct PowerList {
    std::string list;    // decimal entries, "%02d", one blank apart
    std::string hexRun;  // the same entries as "%02x" each (2.4 GHz only)
};

// Channels 1-3, 4-9 and 10-14 of a 2.4 GHz table.
PowerList Format2GPower(const std::string& low, const std::string& mid, const std::string& high);
std::string Format2GDiff(const DiffBoxes6& boxes);

// The merging forms keep the entries the page does not own from `current`,
// the table the device reported just before. They need a byte for every
// channel they copy (up to 179 for the 5 GHz forms, 180 for the 2.4 GHz
// ones) as hexadecimal digits; a shorter table or one with another
// character there gives nothing, and nothing may be written.
std::optional<std::string> Merge2GPowerTo5G(bool max165, const std::string& current, const std::string& low,
                                            const std::string& mid, const std::string& high);
std::optional<std::string> Merge2GDiffTo5G(bool max165, const std::string& current, const DiffBoxes6& boxes);
// Texts per group 1, 2, 3: Low, Mid, High.
std::optional<std::string> Merge5GPower(bool level13, bool max165, const std::string& current,
                                        const std::array<std::string, 9>& texts);
// Boxes per group 1, 2, 3: path A Low, Mid, High, then path B Low, Mid, High.
std::optional<std::string> Merge5GDiff(bool level13, bool max165, const std::string& current,
                                       const std::array<int, 18>& boxes);
// The two-group layout: all 180 entries, zero outside its sub-ranges.
std::string FormatIndia5GPower(const std::array<std::string, 6>& texts);
std::string FormatIndia5GDiff(const std::array<int, 12>& boxes);

// ---- Read forms ----

// The channels each read form takes, in the order of its fields.
inline constexpr std::array<int, 3> k2GChannels = {1, 4, 10};
inline constexpr std::array<int, 9> k5GChannels13dBm = {36, 46, 56, 100, 114, 128, 149, 155, 161};
inline constexpr std::array<int, 9> k5GChannels6dBm = {37, 47, 57, 101, 115, 129, 150, 156, 162};
inline constexpr std::array<int, 6> kIndiaChannels = {36, 46, 56, 165, 171, 175};
inline constexpr std::array<int, 6> kEfuseCCKBytes = {1, 2, 3, 4, 5, 6};
inline constexpr std::array<int, 5> kEfuseHT1SBytes = {1, 2, 3, 4, 5};
inline constexpr std::array<int, 6> kEfuse2GCCKChannels = {1, 3, 6, 9, 12, 14};
inline constexpr std::array<int, 5> kEfuse2GHT1SChannels = {1, 3, 6, 9, 12};

// The byte of channel c (from 1) of a reported table. The table is read up
// to its first character that is no hexadecimal digit (the reply's 0x07
// ends it); a channel past that has no byte.
std::optional<int> TableByte(const std::string& table, int channel);
// Power form: each reached channel's byte as "%02d".
std::vector<std::optional<std::string>> ReadPowers(const std::string& table, const std::vector<int>& channels);
// Difference form: each reached channel's list items (path A from the low
// nibble, path B from the high one).
struct DiffItems {
    int a;
    int b;
};
std::vector<std::optional<DiffItems>> ReadDiffs(const std::string& table, const std::vector<int>& channels);
// An efuse difference byte: its first digit's item for the first box, its
// second digit's for the second; nothing unless both are hexadecimal digits.
std::optional<DiffItems> ReadEfuseDiffByte(const std::string& text);

// ---- Efuse byte texts ----

// Each value as "%02x", one after the other.
std::string EfuseBytes(const std::vector<int>& values);
// Two digits, the codes of two boxes ("%01x%01x").
std::string EfuseDiffByte(int firstIndex, int secondIndex);
// The six CCK values of the efuse rows over 14 channels (1-2, 3-5, 6-8,
// 9-11, 12-13, 14) and the five HT40 values (1-2, 3-5, 6-8, 9-11, 12-14).
std::vector<int> SpreadEfuseCCK(const std::array<int, 6>& values);
std::vector<int> SpreadEfuseHT1S(const std::array<int, 5>& values);

// ---- Addresses and DPK files ----

// A line of a DPK file against the DPK setting names of the paths in use.
enum class DpkLine {
    Empty,    // blank: skipped
    Unknown,  // no DPK name of the paths in use starts it: skipped
    Refused,  // a DPK name, but not followed by a blank and values only
    Send,     // name, blank and values: sent
};
struct DpkLineCheck {
    DpkLine kind;
    std::string setting;  // the line without its line end and trailing blanks
};
// The names of paths A and B in the order they are compared; with
// `fourPaths` also those of paths C and D.
std::vector<std::string> DpkNames(bool fourPaths);
// Values are hexadecimal digits, "x", "-", blanks and commas.
DpkLineCheck CheckDpkLine(const std::string& line, bool fourPaths);

}  // namespace flash11n

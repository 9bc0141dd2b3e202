/*
 * Turns the page's power texts and difference selections into the text tables the device takes,
 * and device tables back into page values. The building forms fill an array indexed by channel,
 * range by range, and print it as decimal numbers; the tables that come from the device are
 * hexadecimal, two digits per channel. The merging forms first unpack such a table, so that
 * channels the page does not own keep their bytes, and return nothing if it is unusable. The last
 * functions decide which lines of a DPK file may be sent. No state is kept between calls.
 */
#include "wifitest/airbench/calibration/power_table_forms.h"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "imagetools/base/tim_lib.h"
#include "wifitest/airbenchapi/airbenchapi.h"

namespace flash11n {

namespace {

// Channel entries the building forms fill; index c - 1 holds channel c.
constexpr int kScratch = 180;
using Scratch = std::array<int, kScratch>;

// Both ends are included: {36, 45} covers ten channels.
struct SubRange {
    int first;
    int last;
};

// Group 1, 2, 3, each Low, Mid, High.
constexpr SubRange k5GRanges[9] = {{36, 45},   {46, 55},   {56, 99},   {100, 113}, {114, 127},
                                   {128, 148}, {149, 154}, {155, 160}, {161, 179}};
// Group 1 and the India group 2, each Low, Mid, High.
constexpr SubRange kIndiaRanges[6] = {{36, 45}, {46, 55}, {56, 99}, {165, 170}, {171, 174}, {175, 179}};
constexpr SubRange k2GRanges[3] = {{1, 3}, {4, 9}, {10, 14}};

// A conversion result of 16 or more means the character is no hexadecimal digit and becomes -1,
// which the callers test before using the value.
int HexDigit(char c)
{
    const uint8_t v = Asc2Hex(static_cast<int8_t>(c));
    return v < 16 ? v : -1;
}

// The bytes of channels 1..channels, or nothing when the table does not
// hold them all as hexadecimal digits.
std::optional<std::vector<int>> CurrentBytes(const std::string& table, int channels)
{
    // This test has to come before the indexing below. 179 channels need 358 characters; anything
    // beyond that is ignored.
    if (table.size() < 2 * static_cast<size_t>(channels))
        return std::nullopt;
    std::vector<int> bytes;
    for (int c = 0; c < channels; ++c) {
        const int hi = HexDigit(table[2 * static_cast<size_t>(c)]);
        const int lo = HexDigit(table[2 * static_cast<size_t>(c) + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // The high digit comes first: "2d" is 2 * 16 + 13 = 45.
        bytes.push_back(hi * 16 + lo);
    }
    return bytes;
}

// Two digits are the minimum, not a limit: 7 becomes "07" and 120 stays "120". The blanks separate
// the entries, so their width may vary.
std::string DecimalList(const Scratch& s, int count)
{
    std::string out;
    for (int c = 0; c < count; ++c) {
        if (c > 0)
            out += ' ';
        out += fmt::format("{:02d}", s[static_cast<size_t>(c)]);
    }
    return out;
}

// Channels count from 1 and the array from 0; the channel must lie between 1 and kScratch, as
// nothing checks it here.
int& Entry(Scratch& s, int channel)
{
    return s[static_cast<size_t>(channel - 1)];
}

// The 5 GHz three-group merge: channels 1-14 and the channels of the other
// power level keep the device's bytes.
std::optional<std::string> Merge5G(bool level13, bool max165, const std::string& current,
                                   const std::array<int, 9>& values)
{
    // 179 is the last channel of k5GRanges, so the loops below stay inside the unpacked bytes.
    const auto bytes = CurrentBytes(current, 179);
    if (!bytes)
        return std::nullopt;
    // Channels 15 to 35 belong to no range and stay 0 in the result.
    Scratch s{};
    for (int c = 1; c <= 14; ++c)
        Entry(s, c) = (*bytes)[static_cast<size_t>(c - 1)];
    for (size_t r = 0; r < 9; ++r)
        for (int c = k5GRanges[r].first; c <= k5GRanges[r].last; ++c) {
            const bool even = c % 2 == 0;
            // Up to 148 the 13 dBm values sit on even channels, from 149 on
            // odd ones; the other level takes the channels between.
            const bool ownsLevel13 = c <= 148 ? even : !even;
            // At 13 dBm channel 36 takes the page's value, 37 keeps the device's byte, 149 takes
            // the page's value and 150 keeps its byte. At the other level it is the reverse, so
            // two writes, one per level, fill the whole span.
            const bool take = level13 ? ownsLevel13 : !ownsLevel13;
            Entry(s, c) = take ? values[r] : (*bytes)[static_cast<size_t>(c - 1)];
        }
    // The list ends at channel 175 or 166; the channels filled above that are not printed.
    return DecimalList(s, max165 ? 175 : 166);
}

std::optional<std::string> Merge2GTo5G(bool max165, const std::string& current, const std::array<int, 3>& values)
{
    // The copy loop below runs up to channel 180, one more than in Merge5G, so the table must hold
    // 180 bytes.
    const auto bytes = CurrentBytes(current, 180);
    if (!bytes)
        return std::nullopt;
    Scratch s{};
    for (size_t r = 0; r < 3; ++r)
        for (int c = k2GRanges[r].first; c <= k2GRanges[r].last; ++c)
            Entry(s, c) = values[r];
    for (int c = 36; c <= 180; ++c)
        Entry(s, c) = (*bytes)[static_cast<size_t>(c - 1)];
    return DecimalList(s, max165 ? 175 : 166);
}

std::string India(const std::array<int, 6>& values)
{
    // No device table is involved: a channel outside kIndiaRanges, such as 100 or 180, is written
    // as 0, and all 180 entries are printed.
    Scratch s{};
    for (size_t r = 0; r < 6; ++r)
        for (int c = kIndiaRanges[r].first; c <= kIndiaRanges[r].last; ++c)
            Entry(s, c) = values[r];
    return DecimalList(s, kScratch);
}

// The packed bytes of Low, Mid, High from path A's and path B's boxes.
std::array<int, 3> PackedRow(const DiffBoxes6& boxes)
{
    return {PackedDiff(boxes[0], boxes[3]), PackedDiff(boxes[1], boxes[4]), PackedDiff(boxes[2], boxes[5])};
}

template <size_t N>
std::array<int, N> Powers(const std::array<std::string, N>& texts)
{
    std::array<int, N> values{};
    for (size_t i = 0; i < N; ++i)
        values[i] = PowerValue(texts[i]);
    return values;
}

}  // namespace

// The lenient reading for flash values: "12abc" gives 12 and a text without a leading number gives
// 0. A number outside the int range is held at its limit, so 9999999999 becomes 2147483647. Use
// WholeNumber where a bad text must be noticed.
int PowerValue(const std::string& text)
{
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str())
        return 0;
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// The strict reading: after trimming, the whole text must be one number within the int range.
// "12abc", an empty text and an overflow all give nothing.
std::optional<int> WholeNumber(const std::string& text)
{
    const std::string t = CTimLib::TrimWSCopy(text);
    if (t.empty())
        return std::nullopt;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would make
    // a good number fail below.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(t.c_str(), &end, 10);
    if (end == t.c_str() || *end != '\0' || errno != 0 || v > INT_MAX || v < INT_MIN)
        return std::nullopt;
    return static_cast<int>(v);
}

// The mask keeps the code to four bits, so that two of them fit one byte.
int DiffCode(int index)
{
    return TransData(index) & 0xF;
}

// Path B's code goes into the high nibble and path A's into the low one: codes 3 for A and 14 for
// B give 14 * 16 + 3 = 227.
int PackedDiff(int indexA, int indexB)
{
    return DiffCode(indexB) * 16 + DiffCode(indexA);
}

PowerList Format2GPower(const std::string& low, const std::string& mid, const std::string& high)
{
    const std::array<int, 3> values = Powers(std::array<std::string, 3>{low, mid, high});
    Scratch s{};
    for (size_t r = 0; r < 3; ++r)
        for (int c = k2GRanges[r].first; c <= k2GRanges[r].last; ++c)
            Entry(s, c) = values[r];
    PowerList out;
    out.list = DecimalList(s, 14);
    // The mask holds each channel to exactly two digits. The run has no separators, so a wider
    // entry would shift the channels after it.
    for (int c = 1; c <= 14; ++c)
        out.hexRun += fmt::format("{:02x}", Entry(s, c) & 0xFF);
    return out;
}

std::string Format2GDiff(const DiffBoxes6& boxes)
{
    // The packed bytes are printed in decimal like the powers: 227 appears as "227", not "e3".
    const std::array<int, 3> values = PackedRow(boxes);
    Scratch s{};
    for (size_t r = 0; r < 3; ++r)
        for (int c = k2GRanges[r].first; c <= k2GRanges[r].last; ++c)
            Entry(s, c) = values[r];
    return DecimalList(s, 14);
}

std::optional<std::string> Merge2GPowerTo5G(bool max165, const std::string& current, const std::string& low,
                                            const std::string& mid, const std::string& high)
{
    return Merge2GTo5G(max165, current, Powers(std::array<std::string, 3>{low, mid, high}));
}

std::optional<std::string> Merge2GDiffTo5G(bool max165, const std::string& current, const DiffBoxes6& boxes)
{
    return Merge2GTo5G(max165, current, PackedRow(boxes));
}

std::optional<std::string> Merge5GPower(bool level13, bool max165, const std::string& current,
                                        const std::array<std::string, 9>& texts)
{
    return Merge5G(level13, max165, current, Powers(texts));
}

std::optional<std::string> Merge5GDiff(bool level13, bool max165, const std::string& current,
                                       const std::array<int, 18>& boxes)
{
    // For g = 1 and r = 2 the boxes are 8 (path A) and 11 (path B), and the byte goes to
    // values[5], the High range of group 2.
    std::array<int, 9> values{};
    for (size_t g = 0; g < 3; ++g)
        for (size_t r = 0; r < 3; ++r)
            values[3 * g + r] = PackedDiff(boxes[6 * g + r], boxes[6 * g + 3 + r]);
    return Merge5G(level13, max165, current, values);
}

std::string FormatIndia5GPower(const std::array<std::string, 6>& texts)
{
    return India(Powers(texts));
}

std::string FormatIndia5GDiff(const std::array<int, 12>& boxes)
{
    std::array<int, 6> values{};
    for (size_t g = 0; g < 2; ++g)
        for (size_t r = 0; r < 3; ++r)
            values[3 * g + r] = PackedDiff(boxes[6 * g + r], boxes[6 * g + 3 + r]);
    return India(values);
}

std::optional<int> TableByte(const std::string& table, int channel)
{
    if (channel < 1)
        return std::nullopt;
    // The digits of channel 3 are at positions 4 and 5. The loop checks every character up to
    // them, so one bad digit hides its own channel and all later ones but not those before it.
    const size_t at = 2 * static_cast<size_t>(channel - 1);
    for (size_t i = 0; i <= at + 1; ++i)
        if (i >= table.size() || HexDigit(table[i]) < 0)
            return std::nullopt;
    return HexDigit(table[at]) * 16 + HexDigit(table[at + 1]);
}

std::vector<std::optional<std::string>> ReadPowers(const std::string& table, const std::vector<int>& channels)
{
    // The result has one element per requested channel, in the same order, with an empty one where
    // the table has no usable byte.
    std::vector<std::optional<std::string>> out;
    for (const int c : channels) {
        const auto byte = TableByte(table, c);
        out.push_back(byte ? std::optional<std::string>(fmt::format("{:02d}", *byte)) : std::nullopt);
    }
    return out;
}

std::vector<std::optional<DiffItems>> ReadDiffs(const std::string& table, const std::vector<int>& channels)
{
    std::vector<std::optional<DiffItems>> out;
    for (const int c : channels) {
        const auto byte = TableByte(table, c);
        // Undoes PackedDiff: the low nibble, path A, comes first. TransData also turns a stored
        // code back into a list index.
        out.push_back(byte ? std::optional<DiffItems>(DiffItems{TransData(*byte & 0xF), TransData(*byte >> 4)})
                           : std::nullopt);
    }
    return out;
}

// Here the first digit is the first item, matching EfuseDiffByte. In the packed channel tables the
// first item is the low nibble, which is the second digit.
std::optional<DiffItems> ReadEfuseDiffByte(const std::string& text)
{
    if (text.size() < 2 || HexDigit(text[0]) < 0 || HexDigit(text[1]) < 0)
        return std::nullopt;
    return DiffItems{TransData(HexDigit(text[0])), TransData(HexDigit(text[1]))};
}

std::string EfuseBytes(const std::vector<int>& values)
{
    std::string out;
    for (const int v : values)
        out += fmt::format("{:02x}", v & 0xFF);
    return out;
}

// The first selection gives the first digit: codes 2 and 14 make "2e".
std::string EfuseDiffByte(int firstIndex, int secondIndex)
{
    return fmt::format("{:01x}{:01x}", DiffCode(firstIndex), DiffCode(secondIndex));
}

std::vector<int> SpreadEfuseCCK(const std::array<int, 6>& values)
{
    // Position c - 1 names the value for channel c: channels 1-2, 3-5, 6-8, 9-11 and 12-13 share
    // one value each, and channel 14 has its own.
    static constexpr int kElement[14] = {0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 5};
    std::vector<int> out;
    for (const int e : kElement)
        out.push_back(values[static_cast<size_t>(e)]);
    return out;
}

std::vector<int> SpreadEfuseHT1S(const std::array<int, 5>& values)
{
    // Same spread as for CCK, except that channel 14 shares the last value with channels 12 and
    // 13.
    static constexpr int kElement[14] = {0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
    std::vector<int> out;
    for (const int e : kElement)
        out.push_back(values[static_cast<size_t>(e)]);
    return out;
}

std::vector<std::string> DpkNames(bool fourPaths)
{
    // Gives 16 names per pair of paths: 2 OK flags, 2 PWSF entries and 12 LUT entries (3 indexes,
    // 2 paths, EVEN and ODD). With four paths the names of C and D follow as a second set of 16.
    std::vector<std::string> names;
    const std::vector<std::pair<char, char>> pairs =
        fourPaths ? std::vector<std::pair<char, char>>{{'A', 'B'}, {'C', 'D'}}
                  : std::vector<std::pair<char, char>>{{'A', 'B'}};
    for (const auto& [p, q] : pairs) {
        for (const char path : {p, q})
            names.push_back(fmt::format("RF_DPK_DP_PATH_{}_OK", path));
        for (const char path : {p, q})
            names.push_back(fmt::format("RF_DPK_PWSF_2G_{}", path));
        for (int k = 0; k < 3; ++k)
            for (const char path : {p, q})
                for (const char* half : {"EVEN", "ODD"})
                    names.push_back(fmt::format("RF_DPK_LUT_2G_{}_{}{}", half, path, k));
    }
    return names;
}

DpkLineCheck CheckDpkLine(const std::string& line, bool fourPaths)
{
    std::string setting = line;
    // Lines split at '\n' still carry the '\r' of a Windows file. Without this it would fail the
    // character check below.
    while (!setting.empty() && (setting.back() == '\r' || setting.back() == '\n' || setting.back() == ' ' ||
                                setting.back() == '\t'))
        setting.pop_back();
    if (setting.empty())
        return {DpkLine::Empty, setting};
    for (const std::string& name : DpkNames(fourPaths)) {
        // Only the start of the line is compared, and the next character is judged after that:
        // "RF_DPK_PWSF_2G_AB 1" is Refused, not Unknown.
        if (setting.compare(0, name.size(), name) != 0)
            continue;
        // The device's shell runs the line: a name, one blank and the
        // values, nothing else.
        if (setting.size() <= name.size() + 1 || setting[name.size()] != ' ')
            return {DpkLine::Refused, setting};
        // Lets through hexadecimal digits, 'x', '-', ',' and blanks, so "0x1f,-3" passes. One
        // other character, such as ';' or '$', refuses the whole line.
        for (size_t i = name.size() + 1; i < setting.size(); ++i) {
            const char c = setting[i];
            if (HexDigit(c) < 0 && c != 'x' && c != '-' && c != ' ' && c != ',')
                return {DpkLine::Refused, setting};
        }
        return {DpkLine::Send, setting};
    }
    return {DpkLine::Unknown, setting};
}

}  // namespace flash11n

/*
 * Converts between the device's texts and the 14-column grid, and holds the chip rules and choice
 * lists that go with it. Incoming hex text passes through HexBytes and is then picked apart by
 * channel, by column or into pairs of 4-bit codes. Outgoing column strings become numbers through
 * ColumnValue, are spread over channels where the format needs it, and end as a decimal list or a
 * hex run. The functions keep no state besides choice lists built on first use, so they can be
 * called in any order.
 */
#include "wifitest/airbench/calibration/flash_page_ac_forms.h"

#include <fmt/format.h>

#include "wifitest/airbenchapi/airbenchapi.h"

namespace flashac {

namespace {

bool RfFourOrFive(int rfType)
{
    return rfType == 4 || rfType == 5;
}

// The 5 GHz channel groups of the columns: representative (first) channel
// and last channel; a group starts after the previous group's last channel.
struct Group5G {
    int representative;
    int last;
};
// The groups must stay in ascending order, because FlashIndexChannels walks them with a column
// that moves on by one at a time.
constexpr std::array<Group5G, kColumns> kGroups5G = {{{36, 40},
                                                      {44, 48},
                                                      {52, 56},
                                                      {60, 64},
                                                      {100, 104},
                                                      {108, 112},
                                                      {116, 120},
                                                      {124, 128},
                                                      {132, 136},
                                                      {140, 144},
                                                      {149, 153},
                                                      {157, 161},
                                                      {165, 169},
                                                      {173, 177}}};
// These bounds must equal the first group's start and the last group's end; a larger last channel
// would carry the walk past the array.
constexpr int kFirst5GChannel = 36;
constexpr int kLast5GChannel = 177;

// Column of each 2.4 GHz channel 1..14.
constexpr std::array<int, 14> kCckColumnOfChannel = {0, 0, 2, 2, 2, 5, 5, 5, 8, 8, 8, 11, 11, 13};
// It differs from the CCK map only at channel 14, which uses column 11 here and column 13 there.
constexpr std::array<int, 14> kHt40ColumnOfChannel = {0, 0, 2, 2, 2, 5, 5, 5, 8, 8, 8, 11, 11, 11};

}  // namespace

bool MultiPath(int rfType, int chip)
{
    // Selects the commands that take a path pair, so reads and writes must both ask this function.
    return RfFourOrFive(rfType) || chip == 11 || chip == 14 || chip == 15;
}

bool FourStream(int chip)
{
    return chip == 14 || chip == 15;
}

bool SharedTable(int chip)
{
    // An open range, unlike the lists of chips in the other rules: any higher chip number counts
    // as shared too.
    return chip >= 14;
}

bool MultiStream(int rfType, int chip)
{
    return RfFourOrFive(rfType) || chip == 14 || chip == 15;
}

bool MultiStream80(int rfType, int chip)
{
    return RfFourOrFive(rfType) || chip == 15;
}

bool CckByPair(int rfType, int chip)
{
    // Chip 15 is absent although MultiPath has it, so unless the RF type is 4 or 5 its CCK values
    // go through the commands without a pair.
    return RfFourOrFive(rfType) || chip == 14;
}

bool SecondPairOffered(int rfType, int chip)
{
    return RfFourOrFive(rfType) || chip == 11 || chip == 12 || chip == 14 || chip == 15;
}

const std::vector<Choice>& DifferenceChoices()
{
    static const std::vector<Choice> choices = [] {
        std::vector<Choice> c;
        // The values -8 to 7 are the 16 that a signed 4-bit code can express.
        for (int v = -8; v <= 7; ++v)
            c.push_back({std::to_string(v), v});
        return c;
    }();
    return choices;
}

const std::vector<Choice>& RxGainChoices()
{
    static const std::vector<Choice> choices = {{"0x1a", 0x1a}, {"0x1c", 0x1c}, {"0x1e", 0x1e}, {"0x20", 0x20},
                                                {"0x22", 0x22}, {"0x24", 0x24}, {"0x26", 0x26}, {"0x28", 0x28}};
    return choices;
}

const std::vector<Choice>& PATypeChoices()
{
    static const std::vector<Choice> choices = {
        {"Skyworks-5022", 0}, {"RFMD-4501/Skyworks-85703", 1}, {"Skyworks-5023", 2}, {"RTC-5634", 3}};
    return choices;
}

const std::vector<Choice>& RegionChoices()
{
    static const std::vector<Choice> choices = [] {
        const char* const names[] = {"FCC",    "IC",    "ETSI", "SPAIN", "FRANCE",     "MKK",  "ISRAEL",
                                     "MKK1",   "MKK2",  "MKK3", "NCC",   "RUSSIAN",    "CN",   "GLOBAL",
                                     "WORLD_WIDE", "TEST", "5M10M"};
        std::vector<Choice> c;
        // Numbers follow the order of the names, FCC being 1 and ETSI 3, so a name inserted in the
        // middle would renumber those after it.
        int domain = 1;
        for (const char* name : names)
            c.push_back({name, domain++});
        return c;
    }();
    return choices;
}

int CrystalCount5G(int chip)
{
    return chip == 15 || chip == 16 || chip == 18 ? 128 : 64;
}

std::vector<Choice> PathPairChoices(int rfType, int chip)
{
    const bool auxNames = chip == 11 || chip == 12;
    // The data 0 and 1 are what PathPairCaptions tests and what the page hands to the device as
    // the pair.
    std::vector<Choice> pairs = {{auxNames ? "Path Aux and Path 1" : "Path A/B", 0}};
    if (SecondPairOffered(rfType, chip))
        pairs.push_back({auxNames ? "Path 2 and Path 3" : "Path C/D", 1});
    return pairs;
}

PairCaptions PathPairCaptions(int chip, int pairData)
{
    const bool second = pairData == 1;
    if (chip == 11 || chip == 12)
        return second ? PairCaptions{"Path 2 and 3", "Path 2", "Path 3"}
                      : PairCaptions{"Path Aux and 1", "Path Aux", "Path 1"};
    return second ? PairCaptions{"Path C/D", "Path C", "Path D"} : PairCaptions{"Path A/B", "Path A", "Path B"};
}

std::string ColumnLabel(int column, bool band2G)
{
    if (column < 0 || column >= kColumns)
        return {};
    if (band2G) {
        // The label number is the position in this list plus 1: column 5 is " Group3", and column
        // 1 has no label.
        constexpr std::array<int, 6> groupColumns = {0, 2, 5, 8, 11, 13};
        for (size_t g = 0; g < groupColumns.size(); ++g)
            if (groupColumns[g] == column)
                return fmt::format(" Group{}", g + 1);
        return {};
    }
    const Group5G& g = kGroups5G[static_cast<size_t>(column)];
    // Right-aligned to the width of "100-104".
    return fmt::format("{:>7}", fmt::format("{}-{}", g.representative, g.last));
}

bool IsGroupColumn2G(int column)
{
    // Column 13 is left out although it has a label: only the CCK map uses it, for channel 14.
    return column == 0 || column == 2 || column == 5 || column == 8 || column == 11;
}

int EntryOfCode(int code)
{
    // CodeOfEntry uses the same function for the way back, so a code survives reading and writing
    // only if TransData undoes itself.
    return TransData(code);
}

int CodeOfEntry(int entry)
{
    return TransData(entry);
}

std::vector<int> HexBytes(const std::string& text)
{
    // Two digits make a byte, so an odd last digit is dropped; the size also limits how much
    // HexToBin may write.
    std::vector<uint8_t> bytes(text.size() / 2);
    const int32_t count = bytes.empty() ? 0 : HexToBin(text.c_str(), bytes.data(), static_cast<int32_t>(bytes.size()));
    return std::vector<int>(bytes.begin(), bytes.begin() + count);
}

Columns FlashIndexColumns(const std::string& text, bool band2G)
{
    const std::vector<int> bytes = HexBytes(text);
    Columns columns{};
    for (size_t k = 0; k < columns.size(); ++k) {
        // The byte at 1-based position p belongs to channel p.
        const size_t channel = band2G ? k + 1 : static_cast<size_t>(kGroups5G[k].representative);
        // A text of 40 bytes reaches channel 36 but not 44, so only column 0 gets a value and the
        // others stay empty.
        if (channel <= bytes.size())
            columns[k] = bytes[channel - 1];
    }
    return columns;
}

Columns EfuseIndexColumns(const std::string& text)
{
    const std::vector<int> bytes = HexBytes(text);
    Columns columns{};
    for (size_t k = 0; k < columns.size() && k < bytes.size(); ++k)
        columns[k] = bytes[k];
    return columns;
}

std::string IndexText(int value)
{
    // Two digits are the minimum width: 5 becomes "05" and 100 stays "100".
    return fmt::format("{:02d}", value);
}

std::array<std::optional<CodePair>, kColumns> DifferenceColumns(const std::string& text)
{
    const std::vector<int> bytes = HexBytes(text);
    std::array<std::optional<CodePair>, kColumns> columns{};
    // The byte 0x3f gives first 3 and second 15.
    for (size_t k = 0; k < columns.size() && k < bytes.size(); ++k)
        columns[k] = CodePair{bytes[k] >> 4, bytes[k] & 0x0F};
    return columns;
}

int ColumnValue(const std::string& text)
{
    // Leading digits only; a run too long for any table entry stops growing
    // rather than overflowing.
    long long value = 0;
    // A sign or leading space ends the scan at once, so "-5" and an empty text give 0, while
    // "12ab" gives 12.
    for (const char c : text) {
        if (c < '0' || c > '9')
            break;
        if (value < 1000000000)
            value = value * 10 + (c - '0');
    }
    return static_cast<int>(value);
}

std::vector<int> FlashIndexChannels(const std::array<std::string, kColumns>& columns, bool band2G, bool cck)
{
    std::vector<int> values;
    if (band2G) {
        const auto& map = cck ? kCckColumnOfChannel : kHt40ColumnOfChannel;
        // One value per channel 1 to 14: channels 3, 4 and 5 all repeat column 2.
        for (const int column : map)
            values.push_back(ColumnValue(columns[static_cast<size_t>(column)]));
        return values;
    }
    // The 35 zeros put channel 36 at position 36, the layout FlashIndexColumns expects.
    values.assign(kFirst5GChannel - 1, 0);
    size_t column = 0;
    for (int channel = kFirst5GChannel; channel <= kLast5GChannel; ++channel) {
        // Channel 41 moves on to column 1. Channels between groups belong to the next one, so 65
        // to 99 already take the value of 100-104.
        if (channel > kGroups5G[column].last)
            ++column;
        values.push_back(ColumnValue(columns[column]));
    }
    return values;
}

std::vector<int> EfuseIndexValues(const std::array<std::string, kColumns>& columns, bool band2G)
{
    if (band2G)
        return FlashIndexChannels(columns, true, false);
    std::vector<int> values;
    for (const std::string& column : columns)
        values.push_back(ColumnValue(column));
    return values;
}

std::string DecimalList(const std::vector<int>& values)
{
    std::string text;
    for (const int v : values) {
        if (!text.empty())
            text += ' ';
        text += fmt::format("{:02d}", v);
    }
    return text;
}

std::string HexRun(const std::vector<int>& values)
{
    std::string text;
    // Without separators the positions hold only if each value has two digits, that is, lies
    // between 0 and 255.
    for (const int v : values)
        text += fmt::format("{:02x}", v);
    return text;
}

std::string FlashDifferenceText(const RowCodes& first, const RowCodes* second)
{
    std::vector<int> values;
    // Codes 3 and 15 give 0x3f, listed as 63; without a second row the 3 gives 48. The masks keep
    // higher bits of one code out of the other's half.
    for (size_t k = 0; k < first.size(); ++k)
        values.push_back(((first[k] & 0x0F) << 4) | (second != nullptr ? ((*second)[k] & 0x0F) : 0));
    return DecimalList(values);
}

std::string EfuseDifferenceText(const RowCodes& first, const RowCodes* second)
{
    std::string text;
    // The same packing in hex: 3 and 15 give "3f", 3 alone "30", which makes 28 digits for the 14
    // columns.
    for (size_t k = 0; k < first.size(); ++k)
        text += fmt::format("{:01x}{:01x}", first[k] & 0x0F, second != nullptr ? ((*second)[k] & 0x0F) : 0);
    return text;
}

}  // namespace flashac

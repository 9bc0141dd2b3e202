/*
 * Reads regulatory power limit files into per-channel tables and looks up the limits that hold for
 * one channel and bandwidth. Both readers walk the stream line by line, count table headings to
 * know which table a row belongs to, and store through StoreAt, so ChannelToLmtIndex alone decides
 * where a channel lands. The range reader collects its rows first and fills tables and targets
 * afterwards; the channel reader clears the tables first and stores as it goes. LimitsAt reads the
 * same slots back. A row with an unreadable channel or value is traced, and reading goes on.
 */
#include "wifitest/airbench/power_limit.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include "wifitest/airbench/base/trace.h"
#include "wifitest/airbench/table_text.h"

namespace general {

namespace {

// Rows a limit file may hold; a file far longer is not a limit table and is
// read no further.
constexpr size_t kMaxRows = 100000;

bool OneOf(int v, std::initializer_list<int> set)
{
    return std::find(set.begin(), set.end(), v) != set.end();
}

// Case-sensitive, and matched against the whole path, folder names included.
bool HasName(const std::string& path, const char* name)
{
    return path.find(name, 1) != std::string::npos;
}

// Accepts a text only if it is a number from end to end. from_chars takes no plus sign, so one is
// stepped over first: "+36" gives 36, while "36x", an empty text and a number too large for int
// give nothing.
std::optional<int> WholeInt(const std::string& text)
{
    int v = 0;
    const char* end = text.data() + text.size();
    const char* begin = text.data();
    if (begin != end && *begin == '+')
        ++begin;
    const auto r = std::from_chars(begin, end, v);
    if (r.ec != std::errc() || r.ptr != end || begin == end)
        return std::nullopt;
    return v;
}

// A line of nothing but blanks becomes empty, which both readers then skip.
std::string LeftTrimmed(const std::string& line)
{
    const size_t start = line.find_first_not_of(" \t");
    return start == std::string::npos ? std::string() : line.substr(start);
}

// Channels without a slot are dropped here, so a caller may pass every channel of a range that has
// gaps. The mask keeps the low eight bits, the width of a table entry.
void StoreAt(LimitTable& table, int channel, int value)
{
    const int slot = ChannelToLmtIndex(channel);
    if (slot >= 0)
        table[static_cast<size_t>(slot)] = static_cast<uint8_t>(value & 0xff);
}

// One parsed row of a range file with the number of the table it stood under, 0 if no table line
// had come yet. A limit or target that was not a number stays empty and later changes nothing.
struct RangeRow {
    int start;
    int end;
    std::optional<int> limit;   // × 2
    std::optional<int> target;  // × 2
    int table;
};

// Only unreadable channels drop a row. A bad limit or target just leaves its field empty, and the
// other one is still used.
std::optional<RangeRow> ParseRangeRow(const std::string& line, int table)
{
    Tokens tokens(line);
    const std::string channels = tokens.Next();
    const std::string limit = tokens.Next();
    const std::string target = tokens.Next();
    const size_t colon = channels.find(':');
    // Without a colon the first substr is the whole field and the end copies the start: "36:64"
    // gives 36 and 64, "6" gives 6 and 6.
    const auto start = WholeInt(channels.substr(0, colon));
    const auto end = colon == std::string::npos ? start : WholeInt(channels.substr(colon + 1));
    if (!start || !end) {
        AirbenchTrace(fmt::format("power limit: channels \"{}\" are not numbers, row skipped\n", channels));
        return std::nullopt;
    }
    RangeRow row{*start, *end, std::nullopt, std::nullopt, table};
    if (const auto v = DecimalPrefix(limit))
        row.limit = ScaledPower(*v, 2);
    if (const auto v = DecimalPrefix(target))
        row.target = ScaledPower(*v, 2);
    if (!row.limit || !row.target)
        AirbenchTrace(fmt::format("power limit: \"{}\" has a value that is not a number\n", line));
    return row;
}

// The table a channel-format file's table `t` fills; null for a table the
// chip and band do not take.
LimitTable* ChannelFormatTable(PowerLimits& l, int t, int chip, int band, int board)
{
    // Chips in this list use a layout with four stream counts per bandwidth, the others one with
    // two, so the same number means different tables: in band 1, table 5 is 20 MHz three-stream
    // here but 40 MHz one-stream for the others.
    const bool fourPath = OneOf(chip, {5, 8, 11, 12, 14, 15, 16, 17, 18});
    if (band == 1) {
        if (!fourPath) {
            switch (t) {
            case 1: return &l.m_lmtCCK;
            case 2: return &l.m_lmtOFDM;
            case 3: return &l.m_lmtBW20[0];
            case 4: return &l.m_lmtBW20[1];
            case 5: return &l.m_lmtBW40[0];
            case 6: return &l.m_lmtBW40[1];
            default: return nullptr;
            }
        }
        // These are the three- and four-stream tables. They must be turned away before the range
        // tests below, which would otherwise accept them.
        if (OneOf(t, {5, 6, 9, 10}) && (chip == 5 || chip == 17))
            return nullptr;
        if (t == 1)
            return &l.m_lmtCCK;
        if (t == 2)
            return &l.m_lmtOFDM;
        if (t >= 3 && t <= 6)
            return &l.m_lmtBW20[static_cast<size_t>(t - 3)];
        if (t >= 7 && t <= 10)
            return &l.m_lmtBW40[static_cast<size_t>(t - 7)];
        return nullptr;
    }
    // Outside band 1 the numbers go on where band 1 stopped, at 7 in the two-stream layout and at
    // 11 in the four-stream one, so one file can hold both bands.
    if (!fourPath) {
        switch (t) {
        case 7: return &l.m_lmtOFDM;
        case 8: return &l.m_lmtBW20[0];
        case 9: return &l.m_lmtBW20[1];
        case 10: return &l.m_lmtBW40[0];
        case 11: return &l.m_lmtBW40[1];
        case 12: return &l.m_lmtBW80[0];
        case 13: return &l.m_lmtBW80[1];
        default: return nullptr;
        }
    }
    // Again the three- and four-stream tables, for 20, 40 and 80 MHz in turn; table 22, for one,
    // would be 80 MHz three-stream.
    if (OneOf(t, {14, 15, 18, 19, 22, 23}) && (OneOf(chip, {8, 16, 18}) || board == 22))
        return nullptr;
    if (t == 11)
        return &l.m_lmtOFDM;
    if (t >= 12 && t <= 15)
        return &l.m_lmtBW20[static_cast<size_t>(t - 12)];
    if (t >= 16 && t <= 19)
        return &l.m_lmtBW40[static_cast<size_t>(t - 16)];
    if (t >= 20 && t <= 23)
        return &l.m_lmtBW80[static_cast<size_t>(t - 20)];
    return nullptr;
}

// The cells of a channel-format row after its channel field.
std::vector<std::string> Cells(const std::string& row)
{
    std::vector<std::string> cells;
    // The first blank ends the channel field, so "CH36 30 NA" gives the cells "30" and "NA". A run
    // of blanks is one separator, and trailing blanks add no empty cell.
    size_t pos = row.find_first_of(" \t");
    while (pos != std::string::npos) {
        const size_t begin = row.find_first_not_of(" \t", pos);
        if (begin == std::string::npos)
            break;
        pos = row.find_first_of(" \t", begin);
        cells.push_back(row.substr(begin, pos == std::string::npos ? std::string::npos : pos - begin));
    }
    return cells;
}

std::optional<int> CellValue(const std::string& cell, int scale)
{
    // 255 is the "no limit" entry itself and must not be scaled.
    if (cell.rfind("NA", 0) == 0)
        return 255;
    // The number ends at the first character that is neither a digit nor a point; whatever follows
    // directly is ignored.
    const size_t run = cell.find_first_not_of("0123456789.");
    const auto v = DecimalPrefix(cell.substr(0, run));
    if (!v)
        return std::nullopt;
    return ScaledPower(*v, scale);
}

}  // namespace

void PowerLimits::Fill()
{
    m_lmtCCK.fill(255);
    m_lmtOFDM.fill(255);
    for (auto* set : {&m_lmtBW20, &m_lmtBW40, &m_lmtBW80})
        for (LimitTable& t : *set)
            t.fill(255);
}

// Callers use the result as an array index, so it must stay below kLmtSlots: 165 gives 16 / 2 + 50
// = 58, the last slot. Channels 36 and 37 both give 14.
int ChannelToLmtIndex(int channel)
{
    // The floor of (channel - first) / 2 for the channels of each range.
    if (channel >= 1 && channel <= 14)
        return channel - 1;
    if (channel >= 36 && channel <= 64)
        return (channel - 36) / 2 + 14;
    if (channel >= 100 && channel <= 140)
        return (channel - 100) / 2 + 29;
    if (channel >= 149 && channel <= 165)
        return (channel - 149) / 2 + 50;
    return -1;
}

// Groups the bandwidth does not set keep their entry from kNoLimits, as CCK and OFDM do at 40 MHz.
// The loops add the stream index to the first group, so the groups of one to four streams must be
// numbered consecutively.
GroupLimits LimitsAt(const PowerLimits& l, int channel, int bandwidth)
{
    GroupLimits g = kNoLimits;
    const int slot = ChannelToLmtIndex(channel);
    if (slot < 0)
        return g;
    const auto i = static_cast<size_t>(slot);
    switch (bandwidth) {
    case 0:
        g[kCCK] = l.m_lmtCCK[i];
        g[kOFDM] = l.m_lmtOFDM[i];
        for (size_t s = 0; s < 4; ++s)
            g[kHT1S + s] = l.m_lmtBW20[s][i];
        break;
    case 1:
        for (size_t s = 0; s < 4; ++s)
            g[kHT1S + s] = l.m_lmtBW40[s][i];
        break;
    case 2:
        // At 80 MHz one table caps both the HT and the VHT group of a stream count.
        for (size_t s = 0; s < 4; ++s) {
            g[kHT1S + s] = l.m_lmtBW80[s][i];
            g[kVHT1S + s] = l.m_lmtBW80[s][i];
        }
        break;
    default:
        break;
    }
    return g;
}

bool IsRangeFormatPath(const std::string& path)
{
    return HasName(path, "43c") || HasName(path, "43d");
}

bool PathNamesChip(const std::string& path, int chip)
{
    const char* name = nullptr;
    switch (chip) {
    case 0: name = "43c"; break;
    case 2: name = "43d"; break;
    case 3: name = "17E"; break;
    case 4: name = "43EE"; break;
    case 5: name = "61F"; break;
    case 6: name = "43F"; break;
    case 7: name = "5306"; break;
    case 10: name = "5370A"; break;
    case 13: name = "5342A"; break;
    case 14: name = "74F"; break;
    case 15: name = "5329B"; break;
    case 17: name = "61G"; break;
    default: return true;
    }
    return HasName(path, name);
}

int ReadTxPwrLmtTable(std::istream& in, PowerLimits& limits, PowerByRate& targets)
{
    AirbenchTrace("ReadTxPwrLmtTable ---------->\n");
    // Targets change only where a row carries one, so they are zeroed first and keep nothing from
    // an earlier file.
    for (int g : {kCCK, kOFDM, kHT1S, kHT2S, kVHT1S, kVHT2S})
        targets.Target(g) = 0;
    std::vector<RangeRow> rows;
    int table = 0;
    std::string line;
    while (std::getline(in, line)) {
        // getline leaves the carriage return of a CRLF line, and with it an empty line would not
        // look empty.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        line = LeftTrimmed(line);
        if (line.empty() || line.rfind("//", 0) == 0)
            continue;
        // The word may stand anywhere in the line. Comment lines are already gone, so a commented
        // heading does not shift the table numbers.
        if (line.find("table") != std::string::npos) {
            AirbenchTrace(fmt::format("\n---------- Table : {} ----------\n", ++table));
            continue;
        }
        if (rows.size() >= kMaxRows) {
            AirbenchTrace("power limit: too many rows, the rest of the file is ignored\n");
            break;
        }
        if (auto row = ParseRangeRow(line, table)) {
            AirbenchTrace(fmt::format("[{}] [{}] start:{} end:{} limit:{} target:{}\n", table, rows.size(), row->start,
                                      row->end, row->limit.value_or(0), row->target.value_or(0)));
            rows.push_back(*row);
        }
    }
    limits.m_lmtCCK.fill(255);
    limits.m_lmtOFDM.fill(255);
    // The format has no three- or four-stream tables, so those keep what they held.
    for (size_t s = 0; s < 2; ++s) {
        limits.m_lmtBW20[s].fill(255);
        limits.m_lmtBW40[s].fill(255);
        limits.m_lmtBW80[s].fill(255);
    }
    // This list and the next share one index, the table number less 1, and must stay in the same
    // order.
    LimitTable* tables[] = {&limits.m_lmtCCK,     &limits.m_lmtOFDM,    &limits.m_lmtBW20[0],
                            &limits.m_lmtBW20[1], &limits.m_lmtBW40[0], &limits.m_lmtBW40[1]};
    int* rowTargets[] = {&targets.txpwr_pg_CCK,     &targets.txpwr_pg_OFDM,    &targets.txpwr_pg_HT20_1S,
                         &targets.txpwr_pg_HT20_2S, &targets.txpwr_pg_HT40_1S, &targets.txpwr_pg_HT40_2S};
    // Rows apply in file order: where ranges overlap the later limit stands, and the last readable
    // target of a table wins.
    for (const RangeRow& row : rows) {
        // Rows before the first heading or beyond table 6 are ignored here, yet they are part of
        // the returned count.
        if (row.table < 1 || row.table > 6)
            continue;
        const auto t = static_cast<size_t>(row.table - 1);
        if (row.target)
            *rowTargets[t] = *row.target;
        // The loop below cuts the range to 1 to 165, so a huge end costs no time; a start above
        // the end stores nothing.
        if (!row.limit)
            continue;
        // Only channels with a slot can hold a limit.
        for (int ch = std::max(row.start, 1); ch <= std::min(row.end, 165); ++ch)
            StoreAt(*tables[t], ch, *row.limit);
    }
    AirbenchTrace(fmt::format("txpwr_pg_CCK = {}\ntxpwr_pg_OFDM = {}\ntxpwr_pg_HT20_1S = {}\ntxpwr_pg_HT20_2S = {}\n"
                              "txpwr_pg_HT40_1S = {}\ntxpwr_pg_HT40_2S = {}\n",
                              targets.txpwr_pg_CCK, targets.txpwr_pg_OFDM, targets.txpwr_pg_HT20_1S,
                              targets.txpwr_pg_HT20_2S, targets.txpwr_pg_HT40_1S, targets.txpwr_pg_HT40_2S));
    return static_cast<int>(rows.size());
}

// Columns count from 1. With index 0, region selection 2 gives column 3, and a region of -1 gives
// column 0, for which ReadTxPwrLmtTableCH stores nothing.
int LmtColumn(int lmtIndexSelection, int regionSelection)
{
    return lmtIndexSelection != 0 ? lmtIndexSelection : regionSelection + 1;
}

int ReadTxPwrLmtTableCH(std::istream& in, int column, int chip, int band, int board, PowerLimits& limits)
{
    // Nothing of an earlier file survives, not even in tables this chip and band do not take.
    limits.Fill();
    const int scale = chip >= 14 ? 4 : 2;
    int table = 0;
    int stored = 0;
    size_t rows = 0;
    std::string line;
    while (std::getline(in, line) && rows < kMaxRows) {
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        // Tested before comments are skipped, so a commented line opens a table too. The search
        // starts at the second character; a line that begins with the word needs it again later to
        // count.
        if (line.find("START", 1) != std::string::npos) {
            ++table;
            continue;
        }
        line = LeftTrimmed(line);
        if (line.empty() || line.rfind("//", 0) == 0 || line.rfind("CH", 0) != 0)
            continue;
        // Counts each channel row, stored or not, towards kMaxRows.
        ++rows;
        // The channel number sits in the row's first five characters.
        const std::string field = line.substr(2, 3);
        // For "CH36 30" the field is "36 " and the cut at the first non-digit leaves "36"; "CH165"
        // keeps all three digits.
        const auto channel = WholeInt(field.substr(0, field.find_first_not_of("0123456789")));
        const std::vector<std::string> cells = Cells(line);
        if (!channel || column < 1 || static_cast<size_t>(column) > cells.size()) {
            AirbenchTrace(fmt::format("power limit: row \"{}\" has no channel or no column {}, skipped\n", line, column));
            continue;
        }
        const auto value = CellValue(cells[static_cast<size_t>(column - 1)], scale);
        if (!value) {
            AirbenchTrace(fmt::format("power limit: cell \"{}\" is not a number, skipped\n",
                                      cells[static_cast<size_t>(column - 1)]));
            continue;
        }
        LimitTable* target = ChannelFormatTable(limits, table, chip, band, board);
        // StoreAt would drop such a channel by itself; the test here keeps it out of the returned
        // count. An "NA" cell does count as stored.
        if (target == nullptr || ChannelToLmtIndex(*channel) < 0)
            continue;
        StoreAt(*target, *channel, *value);
        ++stored;
    }
    return stored;
}

}  // namespace general

/*
 * Reads a power-by-rate text file line by line and stores its numbers in a PowerByRate table.
 * ChoosePbrFileSettings fixes the format, the start and stop registers and which table of the file
 * counts; ReadPowerByRateFile then feeds the lines to a Reader, which keeps the position between
 * them. Relative files and exact formats 0 and 1 place a number by its running position, while the
 * other exact formats place it by register and column. Numbers outside the chosen table are passed
 * over.
 */
#include "wifitest/airbench/pbr_file.h"

#include <fmt/format.h>

#include <cstring>
#include <optional>

#include "wifitest/airbench/base/trace.h"
#include "wifitest/airbench/table_text.h"

namespace general {

namespace {

// Relative format: byte w of the file goes to entry k0 + step * (w - first)
// of `group` on `path`.
struct ByteSpan {
    int first, last, group, path, k0, step;
};
// The kCCK bytes of path 0 do not run in order: byte 8 is entry 0, and bytes 9 to 11 go down from
// entry 3, so byte 10 gives 3 - (10 - 9) = 2.
constexpr ByteSpan kRelative0[] = {
    {0, 7, kOFDM, 0, 0, 1},   {8, 8, kCCK, 0, 0, 1},    {9, 11, kCCK, 0, 3, -1},  {12, 19, kHT1S, 0, 0, 1},
    {20, 27, kHT2S, 0, 0, 1}, {28, 35, kOFDM, 1, 0, 1}, {36, 38, kCCK, 1, 3, -1}, {39, 39, kCCK, 1, 0, 1},
    {40, 47, kHT1S, 1, 0, 1}, {48, 55, kHT2S, 1, 0, 1},
};
// Each path takes 44 bytes in the same order of groups, so path 1 starts at byte 44.
constexpr ByteSpan kRelative123[] = {
    {0, 7, kOFDM, 0, 0, 1},   {8, 15, kHT1S, 0, 0, 1},  {16, 23, kHT2S, 0, 0, 1},  {24, 33, kVHT1S, 0, 0, 1},
    {34, 43, kVHT2S, 0, 0, 1}, {44, 51, kOFDM, 1, 0, 1}, {52, 59, kHT1S, 1, 0, 1}, {60, 67, kHT2S, 1, 0, 1},
    {68, 77, kVHT1S, 1, 0, 1}, {78, 87, kVHT2S, 1, 0, 1},
};

// Exact format: value w of the file, in column col (1..4), goes to entry
// base - col of `group` on `path`, or to entry base itself when `fixed`.
struct ValueSpan {
    // Columns count down from the base: with base 8, columns 1 to 4 fill entries 7, 6, 5 and 4.
    int first, last, group, path, base;
    bool fixed = false;
};
// Values 8, 9, 11, 15 and 43 to 46 belong to no span and are dropped, though they still use up a
// position. The fixed spans pick one value out of a line: value 10 is entry 0 and value 47 is
// entry 3.
const ValueSpan kExact0[] = {
    {0, 3, kOFDM, 0, 4},   {4, 7, kOFDM, 0, 8},   {10, 10, kCCK, 0, 0, true}, {12, 14, kCCK, 0, 4},
    {16, 19, kHT1S, 0, 4}, {20, 23, kHT1S, 0, 8}, {24, 27, kHT2S, 0, 4},      {28, 31, kHT2S, 0, 8},
    {32, 35, kOFDM, 1, 4}, {36, 39, kOFDM, 1, 8}, {40, 42, kCCK, 1, 3},       {47, 47, kCCK, 1, 3, true},
    {48, 51, kHT1S, 1, 4}, {52, 55, kHT1S, 1, 8}, {56, 59, kHT2S, 1, 4},      {60, 63, kHT2S, 1, 8},
};
const ValueSpan kExact1Band24[] = {
    {0, 3, kCCK, 0, 4},    {4, 7, kOFDM, 0, 4},   {8, 11, kOFDM, 0, 8},  {12, 15, kHT1S, 0, 4}, {16, 19, kHT1S, 0, 8},
    {20, 23, kHT2S, 0, 4}, {24, 27, kHT2S, 0, 8}, {28, 31, kCCK, 1, 4},  {32, 35, kOFDM, 1, 4}, {36, 39, kOFDM, 1, 8},
    {40, 43, kHT1S, 1, 4}, {44, 47, kHT1S, 1, 8}, {48, 51, kHT2S, 1, 4}, {52, 55, kHT2S, 1, 8},
};
// Values 32 to 35 share one line between two groups: columns 1 and 2 fill entries 1 and 0 of
// kVHT2S, columns 3 and 4 with base 12 fill entries 9 and 8 of kVHT1S. Values 76 to 79 do the same
// for path 1.
const ValueSpan kExact1Band5[] = {
    {0, 3, kOFDM, 0, 4},    {4, 7, kOFDM, 0, 8},    {8, 11, kHT1S, 0, 4},   {12, 15, kHT1S, 0, 8},
    {16, 19, kHT2S, 0, 4},  {20, 23, kHT2S, 0, 8},  {24, 27, kVHT1S, 0, 4}, {28, 31, kVHT1S, 0, 8},
    {32, 33, kVHT2S, 0, 2}, {34, 35, kVHT1S, 0, 12}, {36, 39, kVHT2S, 0, 6}, {40, 43, kVHT2S, 0, 10},
    {44, 47, kOFDM, 1, 4},  {48, 51, kOFDM, 1, 8},  {52, 55, kHT1S, 1, 4},  {56, 59, kHT1S, 1, 8},
    {60, 63, kHT2S, 1, 4},  {64, 67, kHT2S, 1, 8},  {68, 71, kVHT1S, 1, 4}, {72, 75, kVHT1S, 1, 8},
    {76, 77, kVHT2S, 1, 2}, {78, 79, kVHT1S, 1, 12}, {80, 83, kVHT2S, 1, 6}, {84, 87, kVHT2S, 1, 10},
};

// Both ends of a span are inclusive; null means that the position has no entry and its number is
// to be dropped.
template <class Span, size_t N>
const Span* SpanOf(const Span (&spans)[N], int w)
{
    for (const Span& s : spans)
        if (w >= s.first && w <= s.last)
            return &s;
    return nullptr;
}

// One column of a register line: the entry it fills, or none.
struct Slot {
    // A group below 0 marks a column that StoreColumn must skip.
    int group = -1;
    int k = 0;
};
using Columns = std::array<Slot, 4>;

// The first column of a line holds the highest entry: high = 7 gives 7, 6, 5, 4.
Columns Descending(int group, int high)
{
    return {Slot{group, high}, Slot{group, high - 1}, Slot{group, high - 2}, Slot{group, high - 3}};
}

// The per-path register rows of family 2: registers of paths A, B, C, D.
struct PathRow {
    std::array<unsigned, 4> regs;
    Columns columns;
    bool multiStream;  // a three- or four-stream row
};

const std::vector<PathRow>& PathRows()
{
    // Built on the first call and kept from then on. The place of a register within regs is the
    // path, so the order A, B, C, D must hold in each row.
    static const std::vector<PathRow> rows = {
        {{0xc20, 0xe20, 0x1820, 0x1a20}, Descending(kCCK, 3), false},
        {{0xc24, 0xe24, 0x1824, 0x1a24}, Descending(kOFDM, 3), false},
        {{0xc28, 0xe28, 0x1828, 0x1a28}, Descending(kOFDM, 7), false},
        {{0xc2c, 0xe2c, 0x182c, 0x1a2c}, Descending(kHT1S, 3), false},
        {{0xc30, 0xe30, 0x1830, 0x1a30}, Descending(kHT1S, 7), false},
        {{0xc34, 0xe34, 0x1834, 0x1a34}, Descending(kHT2S, 3), false},
        {{0xc38, 0xe38, 0x1838, 0x1a38}, Descending(kHT2S, 7), false},
        {{0xcd8, 0xed8, 0x18d8, 0x1ad8}, Descending(kHT3S, 3), true},
        {{0xcdc, 0xedc, 0x18dc, 0x1adc}, Descending(kHT3S, 7), true},
        {{0xf00, 0xf02, 0xf04, 0xf06}, Descending(kHT4S, 3), true},
        {{0xf01, 0xf03, 0xf05, 0xf07}, Descending(kHT4S, 7), true},
        {{0xc3c, 0xe3c, 0x183c, 0x1a3c}, Descending(kVHT1S, 3), false},
        {{0xc40, 0xe40, 0x1840, 0x1a40}, Descending(kVHT1S, 7), false},
        {{0xc44, 0xe44, 0x1844, 0x1a44}, {Slot{kVHT2S, 1}, Slot{kVHT2S, 0}, Slot{kVHT1S, 9}, Slot{kVHT1S, 8}}, false},
        {{0xc48, 0xe48, 0x1848, 0x1a48}, Descending(kVHT2S, 5), false},
        {{0xc4c, 0xe4c, 0x184c, 0x1a4c}, Descending(kVHT2S, 9), false},
        {{0xce0, 0xee0, 0x18e0, 0x1ae0}, Descending(kVHT3S, 3), true},
        {{0xce4, 0xee4, 0x18e4, 0x1ae4}, Descending(kVHT3S, 7), true},
        {{0xce8, 0xee8, 0x18e8, 0x1ae8}, {Slot{}, Slot{}, Slot{kVHT3S, 9}, Slot{kVHT3S, 8}}, true},
    };
    return rows;
}

// The register block of family 3, shared by all four paths.
struct BlockRow {
    unsigned reg;
    Columns columns;
};

const std::vector<BlockRow>& BlockRows()
{
    // Register 0x3a34 is split between kVHT2S and kVHT1S, and 0x3a48 between kVHT4S and kVHT3S;
    // the other rows hold four neighbouring entries of one group.
    static const std::vector<BlockRow> rows = {
        {0x3a00, Descending(kCCK, 3)},
        {0x3a04, Descending(kOFDM, 3)},
        {0x3a08, Descending(kOFDM, 7)},
        {0x3a0c, Descending(kHT1S, 3)},
        {0x3a10, Descending(kHT1S, 7)},
        {0x3a14, Descending(kHT2S, 3)},
        {0x3a18, Descending(kHT2S, 7)},
        {0x3a1c, Descending(kHT3S, 3)},
        {0x3a20, Descending(kHT3S, 7)},
        {0x3a24, Descending(kHT4S, 3)},
        {0x3a28, Descending(kHT4S, 7)},
        {0x3a2c, Descending(kVHT1S, 3)},
        {0x3a30, Descending(kVHT1S, 7)},
        {0x3a34, {Slot{kVHT2S, 1}, Slot{kVHT2S, 0}, Slot{kVHT1S, 9}, Slot{kVHT1S, 8}}},
        {0x3a38, Descending(kVHT2S, 5)},
        {0x3a3c, Descending(kVHT2S, 9)},
        {0x3a40, Descending(kVHT3S, 3)},
        {0x3a44, Descending(kVHT3S, 7)},
        {0x3a48, {Slot{kVHT4S, 1}, Slot{kVHT4S, 0}, Slot{kVHT3S, 9}, Slot{kVHT3S, 8}}},
        {0x3a4c, Descending(kVHT4S, 5)},
        {0x3a50, Descending(kVHT4S, 9)},
    };
    return rows;
}

// Gives no number for text that is not hexadecimal or does not fit 32 bits, so the cast cannot cut
// off digits.
std::optional<unsigned> RegisterNumber(const std::string& regText)
{
    const auto v = HexNumber(regText);
    if (!v || *v > 0xffffffffull)
        return std::nullopt;
    return static_cast<unsigned>(*v);
}

// Compares at most n characters, including the end of a shorter string. With n = 6, "0xc20"
// matches only the whole token, while a six-character register such as "0x3a00" also matches a
// longer token that starts with it.
bool StartsLike(const std::string& token, const std::string& reg, size_t n)
{
    return std::strncmp(token.c_str(), reg.c_str(), n) == 0;
}

bool Contains(const std::string& s, const char* what)
{
    return s.find(what) != std::string::npos;
}

// Carries the table number and the position from line to line, so one Reader serves one file. It
// holds references: settings, table and result must outlive it.
class Reader {
public:
    Reader(const PbrFileSettings& s, PowerByRate& pbr, PbrFileResult& result) : m_s(s), m_pbr(pbr), m_result(result)
    {
    }

    // false once the stop register's line has been read.
    bool Line(std::string line);

private:
    void Relative(const std::string& line);
    bool Exact(const std::string& line);
    void StoreByte(const std::string& digits);
    void StoreValue(const std::string& regText, const std::string& text, int column);
    // False until the first start register, since m_table is then -1, and false again once a later
    // table begins.
    bool Taken() const { return m_table == m_s.pg_tbl_idx; }
    void Store(int* entry, int value, const std::string& text)
    {
        // A place the table does not have is left out and not counted in stored.
        if (entry == nullptr)
            return;
        *entry = value;
        ++m_result.stored;
        AirbenchTrace(fmt::format("tmp:{} save:{}\n", text, value));
    }

    const PbrFileSettings& m_s;
    PowerByRate& m_pbr;
    PbrFileResult& m_result;
    int m_table = -1;  // tables are counted from 0; -1 before the first
    // Moves on only inside the chosen table, so it is 0 when that table starts.
    int m_w = 0;       // bytes (relative) or values (exact) taken so far
};

bool Reader::Line(std::string line)
{
    // getline leaves the carriage return of files with Windows line ends; it would otherwise stick
    // to the last token.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    AirbenchTrace(fmt::format("line:{} [len:{}]\n", line, line.size()));
    if (line.empty() || line.rfind("//", 0) == 0)
        return true;
    // Leading blanks and slashes are cut so that the register is the first token; a line made of
    // nothing else is ignored.
    const size_t start = line.find_first_not_of(" \t/");
    if (start == std::string::npos)
        return true;
    line.erase(0, start);
    // The word counts only before the first start register; after that the format stays as it is.
    if (m_table == -1 && Contains(line, "Exact")) {
        m_result.exact = true;
        AirbenchTrace(" ABS FORMAT!!!!!!\n");
        return true;
    }
    // These headings are skipped, not evaluated: which band is read follows from counting start
    // registers.
    if (Contains(line, "[2.4G]") || Contains(line, "[5G]")) {
        AirbenchTrace(" Find [2.4G] or [5G], continue\n");
        return true;
    }
    if (Contains(line, "[END]")) {
        AirbenchTrace(" Find [END], continue\n");
        return true;
    }
    if (!m_result.exact) {
        Relative(line);
        return true;
    }
    return Exact(line);
}

void Reader::Relative(const std::string& line)
{
    Tokens tokens(line);
    const std::string reg = tokens.Next();
    if (reg.rfind("0xff", 0) == 0)
        return;
    // Counted before Taken() is asked, so the line with the start register already belongs to its
    // table.
    if (StartsLike(reg, m_s.start_reg, 5)) {
        ++m_table;
        AirbenchTrace("Start reg matched. tbl_num++");
    }
    tokens.Next();  // the mask
    const std::string value = tokens.Next();
    if (!Taken() || value.empty())
        return;
    std::string digits = value;
    if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0)
        digits.erase(0, 2);
    // Two digits at a time from the right: the lowest byte first.
    for (size_t end = digits.size(); end > 0;) {
        // An odd number of digits leaves a single one for the last byte: "123" gives "23" and then
        // "1".
        const size_t begin = end >= 2 ? end - 2 : 0;
        StoreByte(digits.substr(begin, end - begin));
        end = begin;
    }
}

void Reader::StoreByte(const std::string& digits)
{
    // The position is used up even if the byte cannot be read, so the bytes after it keep their
    // places.
    const int w = m_w++;
    const auto byte = HexNumber(digits);
    if (!byte) {
        AirbenchTrace(fmt::format("power by rate: byte \"{}\" is not hexadecimal, not stored\n", digits));
        return;
    }
    const ByteSpan* span = m_s.file_format == 0 ? SpanOf(kRelative0, w) : SpanOf(kRelative123, w);
    if (span == nullptr)
        return;
    Store(m_pbr.Entry(span->group, span->path, span->k0 + span->step * (w - span->first)), static_cast<int>(*byte),
          digits);
}

bool Reader::Exact(const std::string& line)
{
    Tokens tokens(line);
    std::string reg = tokens.Next();
    if (reg.rfind("0xff", 0) == 0)
        return true;
    if (reg == "[1Tx]" || reg == "[2Tx]" || reg == "[3Tx]" || reg == "[4Tx]") {
        AirbenchTrace("\t\tfind [xTx]\n");
        reg = tokens.Next();
    }
    if (StartsLike(reg, m_s.start_reg, 6)) {
        ++m_table;
        AirbenchTrace("Start reg matched. tbl_num++");
    }
    // The stop register ends the reading only inside the chosen table; in an earlier table it is
    // an ordinary line. The values on this line are still stored before false is returned.
    const bool last = Taken() && !m_s.stop_reg.empty() && StartsLike(reg, m_s.stop_reg, 6);
    if (last)
        AirbenchTrace("Stop reg matched. ");
    std::string value = tokens.Next();
    // The mask may be missing. It is recognised by these two spellings alone; other text here is
    // taken as the first value.
    if (value == "0xffffffff" || value == "0x0000ffff") {
        AirbenchTrace("\t\tfind 0xffffffff or 0x0000ffff\n");
        value = tokens.Next();
    }
    const std::string regText = reg.rfind("0x", 0) == 0 ? reg.substr(2) : reg;
    // A missing column does not move m_w, so in the formats placed by position a short line shifts
    // what follows.
    for (int column = 1; column <= 4; ++column) {
        if (!value.empty() && Taken())
            StoreValue(regText, value, column);
        value = tokens.Next();
    }
    return !last;
}

void Reader::StoreValue(const std::string& regText, const std::string& text, int column)
{
    const int w = m_w++;
    // Format 3 is scaled by 4 and the others by 2, so equal stored numbers mean different powers
    // in different formats.
    const int scale = m_s.file_format == 3 ? 4 : 2;
    const auto value = ScaledDecimal(text, scale);
    if (!value) {
        AirbenchTrace(fmt::format("power by rate: value \"{}\" is not a number, not stored\n", text));
        return;
    }
    AirbenchTrace(fmt::format("pwr={}", text));
    switch (m_s.file_format) {
    case 0:
    case 1: {
        // Format 0, position 5, column 2: the span from 4 to 7 has base 8, so the value goes to
        // entry 8 - 2 = 6 of kOFDM on path 0.
        const ValueSpan* span = m_s.file_format == 0        ? SpanOf(kExact0, w)
                                : m_s.band == 1              ? SpanOf(kExact1Band24, w)
                                                             : SpanOf(kExact1Band5, w);
        if (span != nullptr)
            Store(m_pbr.Entry(span->group, span->path, span->fixed ? span->base : span->base - column), *value, text);
        break;
    }
    case 2:
        // From here on the register decides the place and w is not used. These functions write the
        // entry themselves, so a success is counted here and not in Store.
        if (SetPGValueByReg(m_pbr, regText, *value, column, m_s.chip, m_s.board))
            ++m_result.stored;
        break;
    default:
        if (SetPGValueByRegTSSI(m_pbr, regText, *value, column))
            ++m_result.stored;
        break;
    }
}

bool StoreColumn(PowerByRate& pbr, const Columns& columns, int path, int value, int column)
{
    // Columns are numbered from 1 but the array from 0; a number outside 1 to 4 would read past
    // it.
    if (column < 1 || column > 4)
        return false;
    const Slot& slot = columns[static_cast<size_t>(column - 1)];
    if (slot.group < 0)
        return false;
    int* e = pbr.Entry(slot.group, path, slot.k);
    if (e == nullptr)
        return false;
    *e = value;
    return true;
}

}  // namespace

PbrFileSettings ChoosePbrFileSettings(int chip, int band, int board)
{
    PbrFileSettings s;
    s.chip = chip;
    s.band = band;
    s.board = board;
    // Any band other than 1 is treated as 5G.
    const bool g24 = band == 1;
    if (chip < 7) {
        s.file_format = 0;
        s.start_reg = "0xe00";
        s.pg_tbl_idx = 0;
    } else if (chip >= 14) {
        s.file_format = 3;
        s.start_reg = g24 ? "0x3a00" : "0x3a04";
        s.stop_reg = "0x3a50";
        s.pg_tbl_idx = 0;
    } else {
        // Chips 7, 9 and 10 get format 1, placed by position; 8, 11, 12 and 13 get format 2,
        // placed by register.
        s.file_format = chip == 7 || chip == 9 || chip == 10 ? 1 : 2;
        s.start_reg = g24 ? "0xc20" : "0xc24";
        if (chip == 8 || chip == 11 || chip == 12)
            s.stop_reg = "0x1ae8";
        else
            s.stop_reg = g24 ? "0xe38" : "0xe4c";
        // For 5G the second table that starts with 0xc24 is the one taken; the first is only
        // counted.
        s.pg_tbl_idx = g24 ? 0 : 1;
    }
    return s;
}

PbrFileResult ReadPowerByRateFile(std::istream& in, const PbrFileSettings& settings, PowerByRate& pbr)
{
    PbrFileResult result;
    Reader reader(settings, pbr, result);
    std::string line;
    // Ends at the stop register or with the stream. Entries the file does not reach keep the value
    // they had.
    while (std::getline(in, line))
        if (!reader.Line(line))
            break;
    return result;
}

bool SetPGValueByReg(PowerByRate& pbr, const std::string& regText, int value, int column, int chip, int board)
{
    const auto reg = RegisterNumber(regText);
    if (!reg)
        return false;
    // Register e24 with column 2 is found in the second row at path 1, so the value goes to entry
    // 2 of kOFDM on path 1.
    for (const PathRow& row : PathRows()) {
        for (int path = 0; path < 4; ++path) {
            if (row.regs[static_cast<size_t>(path)] != *reg)
                continue;
            AirbenchTrace(fmt::format("reg_int={:x}, pwr={}, i={}\n", *reg, value, column));
            // Paths C and D are filled for chips 11 and 12 alone; for the others their registers
            // are recognised and dropped.
            if (path >= 2 && chip != 11 && chip != 12)
                return false;
            // The rows for three and four streams are dropped on paths A and B for these chips,
            // and below on paths B and C for board 22.
            if (row.multiStream && path <= 1 && (chip == 8 || chip == 16 || chip == 18))
                return false;
            if (row.multiStream && (path == 1 || path == 2) && board == 22)
                return false;
            return StoreColumn(pbr, row.columns, path, value, column);
        }
    }
    return false;
}

bool SetPGValueByRegTSSI(PowerByRate& pbr, const std::string& regText, int value, int column)
{
    const auto reg = RegisterNumber(regText);
    if (!reg)
        return false;
    for (const BlockRow& row : BlockRows()) {
        if (row.reg != *reg)
            continue;
        AirbenchTrace(fmt::format("reg_int={:x}, pwr={}, i={}\n", *reg, value, column));
        bool stored = false;
        // One value goes to all four paths. StoreColumn stands before the ||, since the other way
        // round the first success would keep the remaining paths from being written. The caller
        // counts one stored value, not four.
        for (int path = 0; path < 4; ++path)
            stored = StoreColumn(pbr, row.columns, path, value, column) || stored;
        return stored;
    }
    return false;
}

}  // namespace general

/*
 * Turns the text of a PHY parameter table into register and value pairs. ReadPhyTable passes each
 * line to ReadLine, which drops comments and incomplete lines, checks both fields as hex and hands
 * what passes to the caller's callback. Its result tells the loop whether to go on or stop.
 * PhyTables and PhyTableKind stand apart from the reading and say which files exist and what kind
 * of register each holds.
 */
#include "wifitest/airbench/phy_table.h"

#include <string_view>

#include "wifitest/airbench/base/trace.h"

namespace general {

namespace {

bool IsHexField(std::string_view text)
{
    // Eight digits are the most a 32-bit register or value can have.
    if (text.empty() || text.size() > 8)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

size_t SkipBlanks(std::string_view line, size_t at)
{
    while (at < line.size() && IsBlank(line[at]))
        ++at;
    return at;
}

enum class LineResult { Next, End };

LineResult ReadLine(std::string line, const std::function<void(const PhyEntry&)>& entry)
{
    // IsBlank does not count a carriage return, so one left by a CRLF file would stick to the
    // value and fail the hex check.
    std::erase(line, '\r');
    const std::string_view text(line);
    if (text.substr(0, 2) == "//")
        return LineResult::Next;
    size_t at = SkipBlanks(text, 0);
    if (text.substr(at, 2) != "0x")
        return LineResult::Next;
    at += 2;
    size_t end = at;
    while (end < text.size() && !IsBlank(text[end]))
        ++end;
    const std::string_view offset = text.substr(at, end - at);
    // Tested before the value is looked for, so an end mark without a value still ends the table.
    // The prefix is enough and must be lower case.
    if (offset.substr(0, 4) == "ffff")
        return LineResult::End;
    if (end == text.size()) {
        // An offset alone: the driver's "fe" delay lines and anything else
        // without a value write nothing.
        return LineResult::Next;
    }
    at = SkipBlanks(text, end);
    if (text.substr(at, 2) != "0x")
        return LineResult::Next;
    at += 2;
    end = at;
    // A comment may follow the value directly: "0x12//x" gives "12".
    while (end < text.size() && !IsBlank(text[end]) && text.substr(end, 2) != "//")
        ++end;
    const std::string_view value = text.substr(at, end - at);
    if (!IsHexField(offset) || !IsHexField(value)) {
        AirbenchTrace("PHY table: skipped a line whose fields are not 1-8 hex digits: " + line + "\n");
        return LineResult::Next;
    }
    entry(PhyEntry{std::string(offset), std::string(value)});
    return LineResult::Next;
}

}  // namespace

void ReadPhyTable(std::istream& file, const std::function<void(const PhyEntry&)>& entry)
{
    std::string line;
    while (std::getline(file, line))
        if (ReadLine(std::move(line), entry) == LineResult::End)
            return;
}

const std::vector<PhyTableRow>& PhyTables()
{
    static const std::vector<PhyTableRow> kRows = {
        {"PHY_REG.txt", 1494, 0, 0}, {"AGC_TAB.txt", 1495, 0, 0}, {"RadioA.txt", 1496, 1, 0},
        {"RadioB.txt", 1497, 1, 1},  {"RadioC.txt", 1498, 1, 2},  {"RadioD.txt", 1499, 1, 3},
    };
    return kRows;
}

std::pair<int, int> PhyTableKind(const std::filesystem::path& file)
{
    const std::string name = file.filename().string();
    static constexpr std::string_view kRadios[] = {"RadioA", "RadioB", "RadioC", "RadioD"};
    // Only the first six characters count, case included: "RadioB_new.txt" gives {1, 1}. Any other
    // name falls through to baseband, path 0.
    for (int path = 0; path < 4; ++path)
        if (std::string_view(name).substr(0, 6) == kRadios[path])
            return {1, path};
    return {0, 0};
}

}  // namespace general

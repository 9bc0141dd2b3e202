/*
 * Pure text work between the page and the test server: some functions pick values out of a reply,
 * the others build choice lists and command lines. They share no state, so they can be called in
 * any order. Input that does not fit gives an empty optional or an empty list, and the caller has
 * to test for that before sending. Power indexes arrive as text, and both the choice list and the
 * save line pass them through ByteNumber.
 */
#include "wifitest/airbench/calibration/bluetooth_text.h"

#include <fmt/format.h>

#include <cstdlib>

namespace bt {

namespace {

constexpr int kMaxPowerIndex = 255;

// A decimal number 0..255 that the whole text holds; nothing otherwise.
std::optional<int> ByteNumber(const std::string& text)
{
    // Three digits at most keep atoi far from overflow. Signs, blanks and "0x" are refused, while
    // leading zeros pass: "007" gives 7, and "256" clears the digit test but fails the upper
    // bound.
    if (text.empty() || text.size() > 3)
        return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    const int value = std::atoi(text.c_str());
    return value <= kMaxPowerIndex ? std::optional<int>(value) : std::nullopt;
}

}  // namespace

size_t CommandLimit(const std::string& command)
{
    return command.rfind("bt_mp_SetParam", 0) == 0 ? 199 : 99;
}

std::optional<std::string> Field(const std::string& reply, size_t n)
{
    // After the loop, start is just past the n-th comma. A closing comma is required too: in
    // "a,b,c", n = 1 gives "b", but n = 2 gives nothing because no comma follows "c".
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t comma = reply.find(',', start);
        if (comma == std::string::npos)
            return std::nullopt;
        start = comma + 1;
    }
    const size_t end = reply.find(',', start);
    if (end == std::string::npos)
        return std::nullopt;
    return reply.substr(start, end - start);
}

std::optional<int> Generation(const std::string& reply)
{
    size_t comma = std::string::npos;
    size_t from = 0;
    for (int i = 0; i < 4; ++i) {
        comma = reply.find(',', from);
        if (comma == std::string::npos)
            return std::nullopt;
        from = comma + 1;
    }
    if (comma == 0)
        return std::nullopt;
    const char c = reply[comma - 1];
    if (c == '8')
        return 8;
    if (c == '3')
        return 3;
    return std::nullopt;
}

std::string FreeCommand(const std::string& word, const std::string& text, bool aloneWhenEmpty)
{
    if (text.empty() && aloneWhenEmpty)
        return word;
    return word + " " + text;
}

std::string AnalyzerSetup(const std::string& powerIndex)
{
    return "bt_mp_SetParam 1,39;2,0x08;3,0x00;4,0x00;6,0xFF;7," + powerIndex + ";9,0x3FFFF;11,0x000000c6967e";
}

std::vector<std::string> PowerIndexChoices(const std::string& maximum)
{
    std::vector<std::string> choices;
    const std::optional<int> top = ByteNumber(maximum);
    // The test of top sits in the loop condition, so an unreadable maximum ends the loop before
    // top is dereferenced. A maximum of "8" gives 6, 7 and 8; one below 6 gives an empty list.
    for (int i = 6; top && i <= *top; ++i)
        choices.push_back(std::to_string(i));
    return choices;
}

std::vector<std::string> CrystalChoices()
{
    std::vector<std::string> choices;
    for (int i = 0; i < 64; ++i)
        choices.push_back(fmt::format("0x{:X}", i));
    return choices;
}

std::vector<std::string> TxDacChoices()
{
    return {"0x0B", "0x0C", "0x0D", "0x0E", "0x0F"};
}

std::optional<std::string> SaveTxPowerIndex(const std::string& maximum, const std::string& selected)
{
    const std::optional<int> top = ByteNumber(maximum);
    const std::optional<int> index = ByteNumber(selected);
    if (!top || !index)
        return std::nullopt;
    // With maximum "63" and selected "32" the line ends in 3f2020202001: 63 is 3f, 32 is 20
    // written four times, then 01.
    std::string text = "bt_mp_save_cfg bt_txpwr_idx " + fmt::format("{:02x}", *top);
    for (int i = 0; i < 4; ++i)
        text += fmt::format("{:02x}", *index);
    return text + "01";
}

}  // namespace bt

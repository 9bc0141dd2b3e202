/*
 * Builds command lines, sends them to the device and reduces the replies to the int results of the
 * exported calls. Helpers that take a handle enter through WithDut; those that take a DUTContext
 * are for use inside such a call. A two-step query sends its line, then "flash read" on the same
 * Exchange, and scans that second reply, from which StoreInt and StoreText pick fields. Allowed
 * stands apart from this: it checks a text against the characters its kind permits and touches no
 * device.
 */
#include "wifitest/airbenchapi/exchange.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace airbench {

std::string Format(const char* pattern, ...)
{
    va_list args;
    va_start(args, pattern);
    va_list copy;
    // The measuring pass uses up its argument list, so it works on a copy and leaves args for the
    // pass that writes.
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, pattern, copy);
    va_end(copy);
    std::string text(size > 0 ? static_cast<size_t>(size) : 0U, '\0');
    // The extra byte is the string's own terminator, which vsnprintf overwrites with another zero.
    // A pattern that fails to format yields an empty string.
    if (size > 0)
        std::vsnprintf(text.data(), text.size() + 1, pattern, args);
    va_end(args);
    return text;
}

// Stops at the first line that draws the ok stop, leaving the later ones unsent. What Send returns
// is not looked at, so 1 does not prove delivery.
int32_t OkStopLines(DUTContext& ctx, size_t replySize, std::initializer_list<std::string> lines)
{
    Exchange ex(ctx, replySize);
    for (const auto& line : lines) {
        ex.Send(line);
        if (ex.StoppedByOk())
            return 0;
    }
    return 1;
}

int32_t OkStop(DUTContext* h, size_t replySize, std::initializer_list<std::string> lines)
{
    return WithDut(h, [&](DUTContext& ctx) { return OkStopLines(ctx, replySize, lines); });
}

// A stop at "down" returns before the pause with neither later line sent; a stop at "up" leaves
// out mp_start.
int32_t RestartInterface(DUTContext& ctx, int32_t n, size_t replySize)
{
    Exchange ex(ctx, replySize);
    ex.Send(Format("ifconfig wlan%d down", n));
    if (ex.StoppedByOk())
        return 0;
    PauseMs(300);
    return OkStopLines(ctx, replySize, {Format("ifconfig wlan%d up", n), Format("iwpriv wlan%d mp_start", n)});
}

int32_t Ack(DUTContext* h, size_t replySize, const std::string& line)
{
    return WithDut(h, [&](DUTContext& ctx) {
        Exchange ex(ctx, replySize);
        return ex.Send(line) == 1 && IsAcknowledgement(line, ex.Reply()) ? 1 : 0;
    });
}

// The rule receives the send result along with the reply, so a failed send is judged there too and
// not here.
int32_t PowerTrack(DUTContext* h, const std::string& line)
{
    return WithDut(h, [&](DUTContext& ctx) {
        Exchange ex(ctx, 4500);
        const int32_t core = ex.Send(line);
        return PowerTrackRule(core, ex.Reply());
    });
}

int32_t Delivered(DUTContext* h, size_t replySize, const std::string& line)
{
    return WithDut(h, [&](DUTContext& ctx) {
        Exchange ex(ctx, replySize);
        return ex.Send(line) == 1 ? 1 : 0;
    });
}

// strict decides how a failed "flash read" counts: 0 when set, otherwise 1 with an empty scan.
// Without it, a result of 1 is no proof that a value was read.
QueryOutcome FlashReadScan(Exchange& ex, std::string_view pattern, bool strict)
{
    QueryOutcome out;
    if (ex.Send("flash read") != 1) {
        out.result = strict ? 0 : 1;
        return out;
    }
    out.scan = Scan(ex.Reply(), pattern);
    out.result = out.scan.count > 0 ? 1 : 0;
    return out;
}

QueryOutcome Query(DUTContext& ctx, size_t replySize, const std::string& line, std::string_view pattern,
                   bool strict)
{
    Exchange ex(ctx, replySize);
    ex.Send(line);
    if (ex.StoppedByOk())
        return {};
    return FlashReadScan(ex, pattern, strict);
}

// Scans the reply to the line itself, with no "flash read". Exactly one conversion must succeed,
// where FlashReadScan accepts one or more.
QueryOutcome DirectQuery(DUTContext& ctx, size_t replySize, const std::string& line, std::string_view pattern)
{
    QueryOutcome out;
    Exchange ex(ctx, replySize);
    if (ex.Send(line) != 1)
        return out;
    out.scan = Scan(ex.Reply(), pattern);
    out.result = out.scan.count == 1 ? 1 : 0;
    return out;
}

void StoreInt(const ScanResult& scan, size_t i, int32_t* out)
{
    // Going through uint32_t keeps the low 32 bits, so a scanned 0xFFFFFFFF is stored as -1. A
    // missing field leaves the target unchanged.
    if (out != nullptr && i < scan.fields.size())
        *out = static_cast<int32_t>(static_cast<uint32_t>(scan.fields[i].number));
}

void StoreText(const ScanResult& scan, size_t i, char* out)
{
    if (i < scan.fields.size())
        CopyText(scan.fields[i].text, out);
}

void CopyText(std::string_view text, char* out)
{
    // Every text comes out of one reply, so it is shorter than the largest
    // reply buffer (AIRBENCH_TEXT_MAX); the bound only guards that promise.
    if (out == nullptr)
        return;
    const size_t n = text.size() < AIRBENCH_TEXT_MAX ? text.size() : AIRBENCH_TEXT_MAX - 1;
    // An empty view may hold a null pointer, which memcpy must not receive even for zero bytes.
    if (n > 0)
        std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool IsHex(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsWord(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
// An empty text fails unless the caller allows it; the splitting loops below rely on this to
// refuse empty parts.
bool AllOf(std::string_view s, bool (*ok)(char), bool allowEmpty = false)
{
    if (s.empty())
        return allowEmpty;
    for (const char c : s)
        if (!ok(c))
            return false;
    return true;
}

bool Ipv4(std::string_view s)
{
    int parts = 0;
    for (;;) {
        const size_t dot = s.find('.');
        const std::string_view part = s.substr(0, dot);
        // The length and digit tests come first, so stoi sees one to three digits and can neither
        // throw nor overflow.
        if (part.empty() || part.size() > 3 || !AllOf(part, IsDigit) || std::stoi(std::string(part)) > 255)
            return false;
        ++parts;
        // The last part has no dot after it. "1.2.3" ends here with three parts and is refused;
        // "1.2.3." fails above on its empty part.
        if (dot == std::string_view::npos)
            return parts == 4;
        s = s.substr(dot + 1);
    }
}

// Takes a name, alone or followed by values: "NAME" and "NAME 1 -2" pass, "NAME " does not.
bool FlashSetting(std::string_view s)
{
    const size_t blank = s.find(' ');
    if (!AllOf(s.substr(0, blank), IsWord))
        return false;
    if (blank == std::string_view::npos)
        return true;
    std::string_view rest = s.substr(blank + 1);
    // blank-separated values; no empty value, no trailing blank
    for (;;) {
        const size_t next = rest.find(' ');
        const std::string_view value = rest.substr(0, next);
        if (!AllOf(value, [](char c) { return IsWord(c) || c == '-' || c == '.' || c == ':'; }))
            return false;
        if (next == std::string_view::npos)
            return true;
        rest = rest.substr(next + 1);
    }
}

// The calibration pages store a table either as one run of hexadecimal
// digits or as its entries in decimal, one blank between them; the device's
// flash tool takes both. Nothing else may reach its shell.
bool TableValue(std::string_view s)
{
    if (s.empty())
        return true;
    for (;;) {
        const size_t next = s.find(' ');
        // Decimal digits are hexadecimal digits too, so one test covers both forms.
        if (!AllOf(s.substr(0, next), IsHex))
            return false;  // also an empty entry: a leading, trailing or double blank
        if (next == std::string_view::npos)
            return true;
        s = s.substr(next + 1);
    }
}

}  // namespace

// Null is refused for every kind, and an empty text for all but Hex and TableValue.
bool Allowed(const char* text, TextKind kind)
{
    if (text == nullptr)
        return false;
    const std::string_view s(text);
    switch (kind) {
    case TextKind::Token:
        return AllOf(s, IsWord);
    case TextKind::Parameters:
        return AllOf(s, [](char c) { return IsWord(c) || c == ',' || c == '=' || c == '.' || c == '-'; });
    case TextKind::FlashSetting:
        return FlashSetting(s);
    case TextKind::IwprivArgs:
        return AllOf(s, [](char c) { return IsWord(c) || c == ' ' || c == ',' || c == '=' || c == '.' || c == '-'; });
    case TextKind::Mac:
        return s.size() == 12 && AllOf(s, IsHex);
    case TextKind::Ipv4:
        return Ipv4(s);
    case TextKind::Ssid:
        return AllOf(s, [](char c) { return IsWord(c) || c == '.' || c == '-'; });
    case TextKind::Register: {
        // A bare "0x" leaves no digits and is refused. Eight digits are the most a 32-bit value
        // needs.
        const std::string_view digits = (s.substr(0, 2) == "0x" || s.substr(0, 2) == "0X") ? s.substr(2) : s;
        return digits.size() <= 8 && AllOf(digits, IsHex);
    }
    case TextKind::Hex:
        return AllOf(s, IsHex, true);
    case TextKind::TableValue:
        return TableValue(s);
    }
    return false;
}

}  // namespace airbench

/*
 * Judges device replies as plain text and turns them into log entries, acknowledgement verdicts
 * and small result codes. The functions keep no state and send nothing: the caller passes the
 * command together with the reply it got. AckFailureEntry picks the expected reply by the
 * command's prefix and falls back on IsAcknowledgement, while FourFieldValue and CounterRule work
 * on the result of an earlier Scan.
 */
#include "wifitest/airbenchapi/reply_rules.h"

namespace airbench {
namespace {

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    // substr clamps the length to what is there, so a text shorter than the prefix compares
    // unequal instead of being read past its end.
    return text.substr(0, prefix.size()) == prefix;
}

bool StartsWithAny(std::string_view text, std::initializer_list<std::string_view> prefixes)
{
    for (const auto p : prefixes)
        if (StartsWith(text, p))
            return true;
    return false;
}

std::string Block(std::string_view what)
{
    const std::string frame = "***********************************\n";
    return frame + "** Error! MP Command" + std::string(what) + " ACK failed. **\n" + frame;
}

}  // namespace

const char kReceiveFailedBlock[] =
    "****************************************\n"
    "** Error! Command ACK Receive failed. **\n"
    "****************************************\n";

bool EqualsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

bool IsBareOk(std::string_view reply)
{
    return EqualsIgnoreCase(reply, "ok");
}

bool IsAcknowledgement(std::string_view line, std::string_view reply)
{
    // The 3 is the length of " ok". Testing the sizes first avoids building the joined string for
    // replies that cannot match.
    return reply.size() == line.size() + 3 && EqualsIgnoreCase(reply, std::string(line) + " ok");
}

std::string AckFailureEntry(std::string_view command, std::string_view reply)
{
    if (StartsWith(command, "flash read"))
        return StartsWith(reply, "data:") ? std::string() : Block("(flash read)");
    if (StartsWith(command, "cat") || StartsWith(command, "flash get"))
        return EqualsIgnoreCase(reply, std::string(command) + " > /tmp/MP.txt ok") ? std::string()
                                                                                   : Block("(cat/flash get)");
    if (StartsWithAny(command, {"iwpriv wlan0 mp_query", "iwpriv wlan1 mp_query", "iwpriv wlan2 mp_query"})) {
        if (StartsWith(reply, "Tx OK:"))
            return {};
        return "\n" + std::string(reply) + std::string(command) + "\n" + Block("(mp_query)");
    }
    // LeadingInt gives 0 both for a reply without digits and for a reading of 0, so either one
    // produces the log block.
    if (StartsWithAny(command, {"iwpriv wlan0 mp_ther", "iwpriv wlan1 mp_ther", "iwpriv wlan2 mp_ther"}))
        return LeadingInt(reply) != 0 ? std::string() : Block("(mp_ther)");
    if (StartsWithAny(command, {"iwpriv wlan0 mp_dpk", "iwpriv wlan1 mp_dpk", "iwpriv wlan2 mp_dpk"}))
        return {};
    return IsAcknowledgement(command, reply) ? std::string() : Block("");
}

uint32_t FourFieldValue(const ScanResult& scan)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        // LeadingInt reads the text member, which Scan fills for %s and %c but not for numeric
        // conversions, so the scan must use text fields here. Texts "1", "2", "3", "4" give
        // 0x01020304.
        const uint32_t field =
            i < scan.fields.size() ? static_cast<uint32_t>(LeadingInt(scan.fields[i].text)) : 0U;
        value = (value << 8) + field;  // wraps like the device's 32-bit sum
    }
    return value;
}

int32_t CounterRule(int32_t core, const ScanResult& scan)
{
    return core == 1 && scan.count == 1 ? 0 : 1;
}

int32_t PowerTrackRule(int32_t core, std::string_view reply)
{
    return core == 1 && EqualsIgnoreCase(reply, "iwpriv wlanx mp_pwrtrk ok") ? 1 : 0;
}

}  // namespace airbench

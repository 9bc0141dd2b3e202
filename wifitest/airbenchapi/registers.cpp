// Driver, baseband, RF and synthesizer registers, the device's irf/orf
// commands, IQ/LC calibration and the DE and reg_pg read-outs.
#include "wifitest/airbenchapi/exchange.h"

using namespace airbench;

namespace {

// Maps an access width of 1, 2 or 4 to the driver's word. Any other width gives a null pointer,
// which callers must test before formatting a line with it.
const char* WidthWord(int32_t width)
{
    return width == 1 ? "b" : width == 2 ? "w" : width == 4 ? "dw" : nullptr;
}

// Interface digit of the fixed reply patterns: 0, 1, or 2 for any other.
int32_t PatternIf(int32_t n)
{
    return n == 0 ? 0 : n == 1 ? 1 : 2;
}

// Baseband, RF or synthesizer access word: "read_reg dw", "read_rf <path>"...
std::string SpaceWord(int32_t kind, int32_t path, bool write)
{
    // Kind 0 ignores path; kinds 1 and 2 append it, as in "read_rf 1". An unknown kind gives an
    // empty string, which both callers take as a refusal before any exchange starts.
    switch (kind) {
    case 0:
        return write ? "write_reg dw" : "read_reg dw";
    case 1:
        return Format(write ? "write_rf %d" : "read_rf %d", path);
    case 2:
        return Format(write ? "write_syn %d" : "read_syn %d", path);
    default:
        return {};
    }
}

// "flash read" of a four-field data reply: 1 with the composed value
// (missing fields count 0) when the delivered reply converts a field. A
// "flash read" that failed on the link read nothing: 0, so no register value
// is made up from zeros and no failed reply reaches the caller.
int32_t FourFieldRead(Exchange& ex, const std::string& pattern, uint32_t& value)
{
    if (ex.Send("flash read") != 1)
        return 0;
    const ScanResult scan = Scan(ex.Reply(), pattern);
    if (scan.count == 0)
        return 0;
    // value is assigned only on success, so a caller that gets 0 still holds what it had before.
    value = FourFieldValue(scan);
    return 1;
}

// RegisterRead: value written only when the scan reached its field.
int32_t IrfRead(DUTContext* h, const std::string& line, int32_t patternIf, size_t field, int32_t* value)
{
    return WithDut(h, [&](DUTContext& ctx) {
        Exchange ex(ctx, 4500);
        ex.Send(line);
        if (ex.Send("flash read") != 1)
            return 0;
        const ScanResult scan = Scan(ex.Reply(), Format("data:wlan%d     read_rf:%%d  %%d  %%d  %%d  \a", patternIf));
        // Fields count from 0, so field 2 needs at least three converted numbers and field 3 needs
        // all four. A shorter reply leaves the output untouched.
        if (scan.count <= static_cast<int>(field))
            return 0;
        StoreInt(scan, field, value);
        return 1;
    });
}

int32_t DiagnosticRead(DUTContext* h, int32_t n, bool de, int32_t* value, char* text)
{
    return WithDut(h, [&](DUTContext& ctx) {
        Exchange ex(ctx, 4500);
        if (de) {
            // The order is fixed: clean, then trigger, then the plain read_de whose reply is
            // collected below. Each must be delivered, or the read is given up with 0.
            for (const char* step : {"clean", "trigger"})
                if (ex.Send(Format("iwpriv wlan%d read_de %s", n, step)) != 1)
                    return 0;
            if (ex.Send(Format("iwpriv wlan%d read_de", n)) != 1)
                return 0;
        } else if (ex.Send(Format("iwpriv wlan%d get_reg_pg 0,36,0,36", n)) != 1) {
            return 0;
        }
        // The two patterns pick the interface differently: read_de must name n itself, while
        // get_reg_pg goes through PatternIf, so n = 5 expects wlan5 in the first case and wlan2 in
        // the second.
        const std::string pattern = de ? Format("data:wlan%d     read_de:%%11s  %%11s  %%11s  %%11s", n)
                                       : Format("data:wlan%d     get_reg_pg:%%11s  %%11s  %%11s  %%11s", PatternIf(n));
        uint32_t composed = 0;
        if (FourFieldRead(ex, pattern, composed) == 0)
            return 0;
        // value is optional and may be null. text receives the complete reply, prefix included,
        // not the composed number.
        if (value != nullptr)
            *value = static_cast<int32_t>(composed);
        CopyText(ex.Reply(), text);
        return 1;
    });
}

}  // namespace

extern "C" {

int32_t ReadReg(DUTContext* h, int32_t n, const char* offset, int32_t width, int32_t* value)
{
    const char* word = WidthWord(width);
    // Both checks come before WithDut, so a bad width or offset text sends nothing. The offset is
    // passed on as text: "40" with width 4 on interface 0 becomes "read_reg dw,40".
    if (word == nullptr || !Allowed(offset, TextKind::Register))
        return 0;
    return WithDut(h, [&](DUTContext& ctx) {
        Exchange ex(ctx, 4500);
        if (ex.Send(Format("iwpriv wlan%d read_reg %s,%s", n, word, offset)) != 1)
            return 0;
        const auto q = FlashReadScan(ex, Format("data:wlan%d     read_reg:%%d", PatternIf(n)));
        StoreInt(q.scan, 0, value);
        return q.result;
    });
}

int32_t WriteReg(DUTContext* h, int32_t n, const char* offset, int32_t width, int32_t value)
{
    const char* word = WidthWord(width);
    if (word == nullptr || !Allowed(offset, TextKind::Register))
        return 0;
    // The value is written in hexadecimal and is not cut to the width: 255 goes out as "ff", and
    // -1 as "ffffffff" even for a byte access.
    return Delivered(h, 4500,
                     Format("iwpriv wlan%d write_reg %s,%s,%x", n, word, offset, static_cast<unsigned>(value)));
}

int32_t FlashRead(DUTContext* h, int32_t offset, int32_t width, char* text)
{
    const char* word = WidthWord(width);
    if (word == nullptr)
        return 0;
    return WithDut(h, [&](DUTContext& ctx) {
        Exchange ex(ctx, 4500);
        if (ex.Send(Format("iwpriv wlan0 read_reg %s,%d", word, offset)) != 1)
            return 0;
        // Must stay identical to the pattern below up to its "%s", because its length decides
        // where the copied text starts.
        static constexpr std::string_view kPrefix = "data:wlan0     read_reg:";
        const auto q = FlashReadScan(ex, "data:wlan0     read_reg:%s");
        // When Core() is not 1 the result is still 1 but text is left as it was, so a caller that
        // must tell this case apart should preset text.
        if (ex.Core() != 1)
            return 1;
        if (q.scan.count == 0)
            return 0;
        // Everything after the prefix is taken from the raw reply instead of the scanned field.
        // The size test also keeps substr from throwing on a reply shorter than the prefix.
        if (ex.Reply().size() > kPrefix.size())
            CopyText(std::string_view(ex.Reply()).substr(kPrefix.size()), text);
        return 1;
    });
}

int32_t FlashWrite(DUTContext* h, int32_t offset, int32_t width, const char* value)
{
    const char* word = WidthWord(width);
    if (word == nullptr || !Allowed(value, TextKind::Register))
        return 0;
    // The offset is sent in decimal and the value exactly as the caller wrote it, whereas WriteReg
    // takes a text offset and a numeric value.
    return Ack(h, 256, Format("iwpriv wlan0 write_reg %s,%d,%s", word, offset, value));
}

int32_t ReadRegBBRF(DUTContext* h, int32_t n, int32_t kind, int32_t path, const char* offset, char* valueText)
{
    const std::string word = SpaceWord(kind, path, false);
    if (word.empty() || !Allowed(offset, TextKind::Register))
        return 0;
    return WithDut(h, [&](DUTContext& ctx) {
        Exchange ex(ctx, 4500);
        if (ex.Send(Format("iwpriv wlan%d %s,%s", n, word.c_str(), offset)) != 1)
            return 0;
        static const char* const kSpace[] = {"read_reg", "read_rf", "read_syn"};
        uint32_t composed = 0;
        // Indexing kSpace with kind relies on the empty-word check above, which lets only 0 to 2
        // through. The reply names the space without the path: kind 1 on path 0 sends "read_rf 0,"
        // and expects "read_rf:".
        if (FourFieldRead(ex, Format("data:wlan%d     %s:%%11s  %%11s  %%11s  %%11s", PatternIf(n), kSpace[kind]),
                          composed) == 0)
            return 0;
        // The result is bare hexadecimal, without a prefix or leading zeros, so a composed value
        // of 10 is returned as "a".
        CopyText(Format("%x", composed), valueText);
        return 1;
    });
}

int32_t WriteRegBBRF(DUTContext* h, int32_t n, int32_t kind, int32_t path, const char* offset, const char* value)
{
    const std::string word = SpaceWord(kind, path, true);
    if (word.empty() || !Allowed(offset, TextKind::Register) || !Allowed(value, TextKind::Register))
        return 0;
    return Delivered(h, 4500, Format("iwpriv wlan%d %s,%s,%s", n, word.c_str(), offset, value));
}

int32_t RegisterWrite(DUTContext* h, int32_t path, int32_t address, int32_t value)
{
    // The device's orf takes four fields; the last one is sent as 0.
    const unsigned v = static_cast<unsigned>(value);
    // The address is sent in decimal but the value in hexadecimal: path 1, address 24 and value
    // 255 give "orf1 0 24 ff 0".
    const std::string line = path == 0   ? Format("orf %d %d %x %d", 0, address, v, 0)
                             : path == 1 ? Format("orf1 %d %d %x %d", 0, address, v, 0)
                                         : Format("orf2 %d %d %x %d", 0, address, v, 0);
    return WithDut(h, [&](DUTContext& ctx) {
        Exchange ex(ctx, 4500);
        ex.Send(line);
        // The meaning of "ok" is reversed from the ok-stop commands: here it is the success, and
        // any other outcome gives 0.
        return ex.StoppedByOk() ? 1 : 0;
    });
}

int32_t RegisterRead(DUTContext* h, int32_t path, int32_t address, int32_t* value)
{
    const std::string line = path == 0 || path == 1 ? Format("irf1 %d %d", 0, address) : Format("irf %d %d", 0, address);
    // The interface digit expected in the reply is derived from path, as there is no interface
    // argument. The value is the third number of the reply.
    return IrfRead(h, line, PatternIf(path), 2, value);
}

int32_t RegisterRead_38C(DUTContext* h, int32_t path, int32_t address, int32_t* value)
{
    const std::string line = path == 1 ? Format("irf1 %d %d", 0, address) : Format("irf %d %d", 0, address);
    // Takes the fourth number of the reply, unlike RegisterRead, and expects interface 1 only for
    // path 1, and interface 0 for every other path.
    return IrfRead(h, line, path == 1 ? 1 : 0, 3, value);
}

int32_t DoIQK(DUTContext* h, int32_t n)
{
    return Delivered(h, 4500, Format("iwpriv wlan%d mp_iqc", n));
}

int32_t DoLCK(DUTContext* h, int32_t n)
{
    return Delivered(h, 4500, Format("iwpriv wlan%d mp_lcc", n));
}

int32_t ReadRegDE(DUTContext* h, int32_t n, int32_t* value, char* text)
{
    return DiagnosticRead(h, n, true, value, text);
}

int32_t GetRegPG(DUTContext* h, int32_t n, int32_t* value, char* text)
{
    return DiagnosticRead(h, n, false, value, text);
}

}  // extern "C"

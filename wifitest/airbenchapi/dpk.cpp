// DPK calibration: run it, check each RF path, copy the driver's results
// into flash settings and list the stored results back as text.
#include <algorithm>
#include <array>

#include "wifitest/airbenchapi/exchange.h"

using namespace airbench;

namespace {

constexpr size_t kReply = 1024;

std::vector<char> Paths(int32_t fourPaths)
{
    return fourPaths != 0 ? std::vector<char>{'A', 'B', 'C', 'D'} : std::vector<char>{'A', 'B'};
}

// One query exchange: the query line under the ok-stop rule, then "flash
// read" scanned with the step's pattern; converted numbers come in order.
struct DpkQuery {
    bool stopped = false;     // the query line drew a bare "ok"
    bool linkFailed = false;  // "flash read" failed on the link: nothing was read
    ScanResult scan;
    // A value was read: a delivered data reply converted a number. A reply
    // that failed on the link (one too long for the buffer, say) is no value,
    // so it is never written to flash, listed or taken as a path's flag.
    bool Read() const { return !stopped && !linkFailed && scan.count > 0; }
};

DpkQuery DpkExchange(DUTContext& ctx, const std::string& line, const std::string& pattern)
{
    DpkQuery q;
    Exchange ex(ctx, kReply);
    ex.Send(line);
    if (ex.StoppedByOk()) {
        q.stopped = true;
        return q;
    }
    if (ex.Send("flash read") != 1) {
        q.linkFailed = true;
        return q;
    }
    q.scan = Scan(ex.Reply(), pattern);
    return q;
}

std::string DriverPattern(int32_t n, size_t numbers)
{
    std::string p = Format("data:wlan%d     mp_dpk:", n);
    if (numbers == 1)
        return p + "%d";
    for (size_t i = 0; i < numbers; ++i)
        p += "%d  ";
    return p + "\a";
}

int32_t PathsOk(DUTContext& ctx, int32_t n, int32_t fourPaths)
{
    for (const char path : Paths(fourPaths)) {
        // A path whose flag was not read counts as not calibrated; it never
        // inherits the flag of the path before it.
        const auto q = DpkExchange(ctx, Format("iwpriv wlan%d mp_dpk RF_DPK_DP_PATH_%c_OK", n, path), DriverPattern(n, 1));
        if (!q.Read() || q.scan.fields[0].number == 0)
            return 0;
    }
    return 1;
}

// Copies one driver value set into its flash setting. Numbers the reply
// does not supply are written as 0.
bool CopyToFlash(DUTContext& ctx, int32_t n, const std::string& key, size_t numbers)
{
    const auto q = DpkExchange(ctx, Format("iwpriv wlan%d mp_dpk %s", n, key.c_str()), DriverPattern(n, numbers));
    if (!q.Read())
        return false;
    std::string line = "flash set " + key;
    for (size_t i = 0; i < numbers; ++i)
        line += Format(" %d",
                       i < q.scan.fields.size() ? static_cast<int32_t>(q.scan.fields[i].number) : 0);
    return OkStopLines(ctx, kReply, {line}) == 1;
}

std::vector<std::string> LutKeys(const std::vector<char>& paths, int k)
{
    std::vector<std::string> keys;
    for (const char path : paths)
        for (const char* half : {"EVEN", "ODD"})
            keys.push_back(Format("RF_DPK_LUT_2G_%s_%c%d", half, path, k));
    return keys;
}

// Hexadecimal digits at fixed positions of the stored text; missing or
// non-hexadecimal positions read 0.
uint32_t HexAt(const std::string& text, size_t pos, size_t digits)
{
    uint32_t v = 0;
    for (size_t i = 0; i < digits; ++i) {
        const uint8_t d = pos + i < text.size() ? Asc2Hex(static_cast<int8_t>(text[pos + i])) : 255;
        if (d == 255)
            return 0;
        v = (v << 4) | d;
    }
    return v;
}

// Reads one group of keys (two paths) and appends their lines.
bool ListGroup(DUTContext& ctx, const std::vector<char>& paths, std::string& listing)
{
    auto read = [&](const std::string& key, bool number, std::string& text, int32_t& value) {
        text.clear();
        value = 0;
        const auto q = DpkExchange(ctx, "flash get " + key, "data:" + key + (number ? "=%d\a" : "=%s\a"));
        if (!q.Read())
            return false;
        value = static_cast<int32_t>(q.scan.fields[0].number);
        text = q.scan.fields[0].text;
        return true;
    };
    std::string text;
    int32_t value = 0;
    for (const char path : paths) {
        const std::string key = Format("RF_DPK_DP_PATH_%c_OK", path);
        if (!read(key, true, text, value))
            return false;
        listing += Format("%s %d\n", key.c_str(), value);
    }
    for (const char path : paths) {
        const std::string key = Format("RF_DPK_PWSF_2G_%c", path);
        if (!read(key, false, text, value))
            return false;
        listing += Format("%s %u %u %u\n", key.c_str(), HexAt(text, 0, 2), HexAt(text, 2, 2), HexAt(text, 4, 2));
    }
    bool first = true;
    for (int k = 0; k < 3; ++k)
        for (const auto& key : LutKeys(paths, k)) {
            if (!read(key, false, text, value))
                return false;
            listing += (first ? "" : "\n") + key + " ";
            first = false;
            for (size_t i = 0; i < 64; ++i)
                listing += Format("%u ", HexAt(text, 8 * i, 8));
        }
    return true;
}

}  // namespace

extern "C" {

int32_t IsSupportDPK(DUTContext* h, int32_t n)
{
    return WithDut(h, [&](DUTContext& ctx) {
        // Whether the driver answers DPK queries at all: a "flash read" lost
        // on the link does not say no.
        const auto q = DpkExchange(ctx, Format("iwpriv wlan%d mp_dpk RF_DPK_DP_PATH_A_OK", n), DriverPattern(n, 1));
        return !q.stopped && (q.linkFailed || q.scan.count > 0) ? 1 : 0;
    });
}

int32_t IsDPKOK(DUTContext* h, int32_t n, int32_t fourPaths)
{
    return WithDut(h, [&](DUTContext& ctx) { return PathsOk(ctx, n, fourPaths); });
}

int32_t StartDPK(DUTContext* h, int32_t n, int32_t fourPaths)
{
    return WithDut(h, [&](DUTContext& ctx) {
        Exchange ex(ctx, kReply);
        if (ex.Send(Format("iwpriv wlan%d mp_dpk start", n)) != 1)
            return 0;
        return PathsOk(ctx, n, fourPaths);
    });
}

int32_t SetDPKOn(DUTContext* h, int32_t n, int32_t on)
{
    return Delivered(h, kReply, on != 0 ? Format("iwpriv wlan%d mp_dpk on", n) : Format("iwpriv wlan%d mp_dpk off", n));
}

int32_t WriteFlashDPK(DUTContext* h, int32_t n, int32_t fourPaths)
{
    return WithDut(h, [&](DUTContext& ctx) {
        const auto paths = Paths(fourPaths);
        // The flags stay 0 until every table of this write is stored.
        for (const char path : paths)
            if (OkStopLines(ctx, kReply, {Format("flash set RF_DPK_DP_PATH_%c_OK 0", path)}) == 0)
                return 0;
        for (const char path : paths)
            if (!CopyToFlash(ctx, n, Format("RF_DPK_PWSF_2G_%c", path), 3))
                return 0;
        for (int k = 0; k < 3; ++k)
            for (const auto& key : LutKeys(paths, k))
                if (!CopyToFlash(ctx, n, key, 64))
                    return 0;
        for (const char path : paths)
            if (OkStopLines(ctx, kReply, {Format("flash set RF_DPK_DP_PATH_%c_OK 1", path)}) == 0)
                return 0;
        return 1;
    });
}

int32_t ReadFlashDPK(DUTContext* h, int32_t, int32_t fourPaths, char* listing)
{
    return WithDut(h, [&](DUTContext& ctx) {
        std::string text;
        bool ok = ListGroup(ctx, {'A', 'B'}, text);
        if (ok && fourPaths != 0) {
            text += "\n";
            ok = ListGroup(ctx, {'C', 'D'}, text);
        }
        if (listing != nullptr) {
            const size_t count = std::min(text.size(), size_t{AIRBENCH_DPK_LISTING_MAX - 1});
            std::copy_n(text.data(), count, listing);
            listing[count] = '\0';
        }
        return ok ? 1 : 0;
    });
}

}  // extern "C"

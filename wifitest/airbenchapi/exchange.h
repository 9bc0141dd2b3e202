// Building blocks of the exports: formatting command lines, the result rules
// run over the link, storing scanned values into the caller's outputs, and
// the allow-lists for text that reaches the device's shell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "wifitest/airbenchapi/airbenchapi.h"
#include "wifitest/airbenchapi/link.h"
#include "wifitest/airbenchapi/reply_rules.h"
#include "wifitest/airbenchapi/scan.h"

namespace airbench {

std::string Format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

// Runs an export's body with the connection's exchange lock held from its
// first line to its return; a null handle gives 0 and sends nothing.
template <class Body>
int32_t WithDut(DUTContext* h, Body&& body)
{
    if (h == nullptr)
        return 0;
    std::lock_guard lock(h->lock);
    return body(*h);
}

// One export's conversation: the lines it sends share one reply buffer size.
class Exchange {
public:
    Exchange(DUTContext& ctx, size_t replySize) : m_ctx(ctx), m_size(replySize) {}
    int32_t Send(std::string_view line)
    {
        m_core = SendDUTCommand(m_ctx, line, m_reply, m_size);
        return m_core;
    }
    // The reply was delivered and is exactly "ok": the stop signal.
    bool StoppedByOk() const { return m_core == 1 && IsBareOk(m_reply); }
    int32_t Core() const { return m_core; }
    const std::string& Reply() const { return m_reply; }

private:
    DUTContext& m_ctx;
    size_t m_size;
    std::string m_reply;
    int32_t m_core = 0;
};

// Ok-stop rule: 0 as soon as a reply is exactly "ok", else 1.
int32_t OkStopLines(DUTContext& ctx, size_t replySize, std::initializer_list<std::string> lines);
int32_t OkStop(DUTContext* h, size_t replySize, std::initializer_list<std::string> lines);
// Interface restart into test mode under the ok-stop rule: down, a pause of
// 300 ms, up, mp_start.
int32_t RestartInterface(DUTContext& ctx, int32_t n, size_t replySize);
// Acknowledgement rule: 1 only for the reply "<line> ok" (any case).
int32_t Ack(DUTContext* h, size_t replySize, const std::string& line);
// Power-tracking rule over one line.
int32_t PowerTrack(DUTContext* h, const std::string& line);
// 1 when the core returned 1 (a reply or a time-out), whatever the reply.
int32_t Delivered(DUTContext* h, size_t replySize, const std::string& line);

struct QueryOutcome {
    int32_t result = 0;
    ScanResult scan;
};
// Query rule (strict: a link failure of "flash read" gives 0).
QueryOutcome Query(DUTContext& ctx, size_t replySize, const std::string& line, std::string_view pattern,
                   bool strict = false);
// Step 2 of the query rule alone: "flash read" and the scan.
QueryOutcome FlashReadScan(Exchange& ex, std::string_view pattern, bool strict = false);
// Direct query rule: the reply itself converts exactly one field.
QueryOutcome DirectQuery(DUTContext& ctx, size_t replySize, const std::string& line, std::string_view pattern);

// Store field i when it converted; outputs may be null.
void StoreInt(const ScanResult& scan, size_t i, int32_t* out);
void StoreText(const ScanResult& scan, size_t i, char* out);
void CopyText(std::string_view text, char* out);

// Kinds of caller text that the library puts into a command line. Anything
// outside its kind is refused before a line is built.
enum class TextKind {
    Token,         // letters, digits, underscore
    Parameters,    // letters, digits and _ , = . -
    FlashSetting,  // a setting name, then blank-separated values of [-A-Za-z0-9_.:]
    IwprivArgs,    // letters, digits, blanks and _ , = . -
    Mac,           // twelve hexadecimal digits
    Ipv4,          // dotted decimal, four numbers 0..255
    Ssid,          // letters, digits and _ . -
    Register,      // optional 0x, then 1 to 8 hexadecimal digits
    Hex,           // hexadecimal digits, possibly none
    TableValue,    // a flash table: hexadecimal digits or numbers separated by single blanks, possibly none
};
bool Allowed(const char* text, TextKind kind);

}  // namespace airbench

/*
 * Gathers power-table settings first and talks to the device later. A read's adding methods store
 * a query, a reply pattern and the caller's output pointer, so those outputs must stay valid until
 * a run. A run gives each step its own exchange: the query, then "flash read", whose reply is
 * scanned and stored. A write collects finished lines together with one validity flag, and nothing
 * is sent unless all of them pass the check. Its lines then share a single exchange.
 */
#include "wifitest/airbenchapi/power_tables.h"

#include "wifitest/airbenchapi/exchange.h"

namespace airbench {

Pair PairLetters(int32_t selector)
{
    return selector == 1 ? Pair{'C', 'D'} : selector == 10 ? Pair{'B', 'C'} : Pair{'A', 'B'};
}

Pair PairLettersCD(int32_t selector)
{
    return selector == 1 ? Pair{'C', 'D'} : Pair{'A', 'B'};
}

char PathLetter(int32_t index)
{
    return index == 1 ? 'B' : index == 2 ? 'C' : index == 3 ? 'D' : 'A';
}

// Builds the start of a scan pattern, not of a query. numberFields tells how many converted
// numbers come before the value. It is 1 only for Uncompared with a nonzero n, where "%d" stays in
// the pattern and takes field 0, so the value moves to field 1.
std::string TableRead::FlashPrefix(size_t& numberFields) const
{
    numberFields = 0;
    switch (m_range) {
    case Range::Any:
        return Format("data:HW_WLAN%d_", m_n);
    case Range::Uncompared:
        if (m_n == 0)
            return "data:HW_WLAN0_";
        numberFields = 1;
        return "data:HW_WLAN%d_";
    case Range::UpTo1:
        return m_n == 0 ? "data:HW_WLAN0_" : "data:HW_WLAN1_";
    case Range::UpTo2:
        return m_n == 0 ? "data:HW_WLAN0_" : m_n == 1 ? "data:HW_WLAN1_" : "data:HW_WLAN2_";
    case Range::Zero:
        return "data:HW_WLAN0_";
    }
    return {};
}

// Must agree with FlashPrefix on the clamped ranges: with UpTo1 and n = 3, both expect interface
// 1. Uncompared differs, since an efuse pattern names n itself and adds no number field.
int32_t TableRead::EfuseIf() const
{
    switch (m_range) {
    case Range::UpTo1:
        return m_n == 0 ? 0 : 1;
    case Range::UpTo2:
        return m_n == 0 ? 0 : m_n == 1 ? 1 : 2;
    case Range::Zero:
        return 0;
    default:
        return m_n;
    }
}

void TableRead::Table(const std::string& name, char* out)
{
    size_t numbers = 0;
    const std::string prefix = FlashPrefix(numbers);
    // The query names m_lineIf while the pattern follows m_n and the range, so the two may differ.
    // The pattern is joined with + because its "%d" and "%s" must reach Scan unexpanded.
    m_steps.push_back({Format("flash get HW_WLAN%d_%s", m_lineIf, name.c_str()), prefix + name + "=%s\a",
                       Form::Table, numbers, out, nullptr});
}

void TableRead::PathStyle(const std::string& prefix, char letter, char* out)
{
    size_t numbers = 0;
    const std::string head = FlashPrefix(numbers);
    // The pattern stops before the letter, so a capture such as "A=1f" includes it. Store later
    // cuts two characters and keeps "1f".
    m_steps.push_back({Format("flash get HW_WLAN%d_%s%c", m_lineIf, prefix.c_str(), letter), head + prefix + "%s\a",
                       Form::PathStyle, numbers, out, nullptr});
}

void TableRead::Number(const std::string& name, int32_t* out)
{
    size_t numbers = 0;
    const std::string prefix = FlashPrefix(numbers);
    m_steps.push_back({Format("flash get HW_WLAN%d_%s", m_lineIf, name.c_str()), prefix + name + "=%d\a",
                       Form::Number, numbers, nullptr, out});
}

void TableRead::EfuseTable(const std::string& key, char* out, const char* blanks)
{
    // Format turns "%%s" into the "%s" that Scan needs. The blanks only shape the query; the reply
    // pattern is the same for any of them.
    m_steps.push_back({Format("iwpriv wlan%d efuse_get%s%s", m_lineIf, blanks, key.c_str()),
                       Format("data:wlan%d     efuse_get:%s=%%s\a", EfuseIf(), key.c_str()), Form::Table, 0, out,
                       nullptr});
}

void TableRead::EfusePathStyle(const std::string& prefix, char letter, char* out)
{
    m_steps.push_back({Format("iwpriv wlan%d efuse_get %s%c", m_lineIf, prefix.c_str(), letter),
                       Format("data:wlan%d     efuse_get:%s%%s\a", EfuseIf(), prefix.c_str()), Form::PathStyle, 0,
                       out, nullptr});
}

void TableRead::Store(const Step& step, const ScanResult& scan) const
{
    if (scan.fields.size() <= step.valueField)
        return;  // matched up to the interface number only: output untouched
    if (step.form == Form::Number) {
        StoreInt(scan, step.valueField, step.number);
        return;
    }
    const std::string& captured = scan.fields[step.valueField].text;
    if (step.form == Form::Table)
        CopyText(captured, step.text);
    else  // the capture starts with the path letter and "="
        CopyText(captured.size() < 2 ? std::string_view() : std::string_view(captured).substr(2), step.text);
}

int32_t TableRead::Run(DUTContext& ctx, size_t replySize) const
{
    // Outputs are filled as the steps go, so a return of 0 can leave earlier ones already written.
    for (const auto& step : m_steps) {
        Exchange ex(ctx, replySize);
        ex.Send(step.query);
        if (ex.StoppedByOk())
            return 0;
        if (ex.Send("flash read") != 1)
            continue;  // this value is skipped
        const ScanResult scan = Scan(ex.Reply(), step.pattern);
        if (scan.count == 0)
            return 0;
        Store(step, scan);
    }
    return 1;
}

int32_t TableRead::RunOn(DUTContext* h, size_t replySize) const
{
    return WithDut(h, [&](DUTContext& ctx) { return Run(ctx, replySize); });
}

int32_t TableRead::RunLenient(DUTContext& ctx, size_t replySize) const
{
    for (const auto& step : m_steps) {
        Exchange ex(ctx, replySize);
        ex.Send(step.query);
        if (ex.Send("flash read") == 1)
            Store(step, Scan(ex.Reply(), step.pattern));
    }
    return 1;
}

void TableWrite::Table(const std::string& name, const char* value)
{
    // Once false, m_valid stays false. Later lines may still be added by Number or Line, but Check
    // then refuses the whole write.
    m_valid = m_valid && Allowed(value, TextKind::TableValue);
    if (m_valid)
        m_lines.push_back(Format("flash set HW_WLAN%d_%s %s", m_n, name.c_str(), value));
}

void TableWrite::Number(const std::string& name, int32_t value)
{
    m_lines.push_back(Format("flash set HW_WLAN%d_%s %d", m_n, name.c_str(), value));
}

void TableWrite::Efuse(const std::string& key, const char* value, const char* blanks)
{
    m_valid = m_valid && Allowed(value, TextKind::Hex);
    if (m_valid)
        m_lines.push_back(Format("iwpriv wlan%d efuse_set%s%s=%s", m_n, blanks, key.c_str(), value));
}

void TableWrite::Efuses(std::initializer_list<Setting> settings)
{
    for (const auto& s : settings)
        Efuse(s.key, s.value);
}

void TableWrite::Mib(const std::string& name, const char* value)
{
    m_valid = m_valid && Allowed(value, TextKind::Hex);
    if (m_valid)
        m_lines.push_back(Format("iwpriv wlan%d set_mib %s=%s", m_n, name.c_str(), value));
}

void TableWrite::Line(const std::string& line)
{
    m_lines.push_back(line);
}

bool TableWrite::Check(size_t commandBuffer) const
{
    if (!m_valid)
        return false;
    for (const auto& line : m_lines)
        if (line.size() >= commandBuffer)
            return false;
    return true;
}

int32_t TableWrite::Run(DUTContext* h, size_t commandBuffer, size_t replySize) const
{
    return RunAndRestart(h, commandBuffer, replySize, false);
}

int32_t TableWrite::RunAndRestart(DUTContext* h, size_t commandBuffer, size_t replySize, bool restart) const
{
    if (!Check(commandBuffer))
        return 0;
    return WithDut(h, [&](DUTContext& ctx) {
        Exchange ex(ctx, replySize);
        // Lines sent before an ok-stop are not undone, and the restart is then left out.
        for (const auto& line : m_lines) {
            ex.Send(line);
            if (ex.StoppedByOk())
                return 0;
        }
        return restart ? RestartInterface(ctx, m_n, replySize) : 1;
    });
}

}  // namespace airbench

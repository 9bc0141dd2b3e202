/*
 * Answers one command line at a time from a Model and changes the model as it goes. Answer tries
 * the line forms in order and hands iwpriv lines to AnswerIwpriv. Some queries are answered
 * directly, but many take two steps: the query leaves its output in Model::kept and is answered
 * with an echo and ok, and the next "flash read" returns what was kept. Another such query in
 * between replaces that output. Nothing here takes a lock, so callers must not run two calls on
 * one model at the same time.
 */
#include "sim/dut/dut_model.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>

namespace dutsim {
namespace {

const std::string kRedirectOk = " > /tmp/MP.txt ok";

bool StartsWith(const std::string& s, const std::string& p)
{
    return s.compare(0, p.size(), p) == 0;
}

// Null stands for an interface that is out of range or marked absent; callers test for it before
// they touch its state.
Wlan* Interface(Model& m, const std::string& digit)
{
    const int n = std::atoi(digit.c_str());
    return (n >= 0 && n < static_cast<int>(m.wlan.size()) && m.wlan[static_cast<size_t>(n)].present)
               ? &m.wlan[static_cast<size_t>(n)]
               : nullptr;
}

// Reads hexadecimal with or without 0x, so "10" gives 16. Text that does not start with a number
// gives 0.
uint32_t ParseNumber(const std::string& text)
{
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

// Register bytes in decimal, most significant first, two blanks apart.
std::string Bytes(uint32_t value, int count)
{
    std::string out;
    // Counts down so the high byte comes first: 0x1234 with count 2 gives "18  52". Bytes above
    // count are dropped.
    for (int i = count - 1; i >= 0; --i) {
        if (!out.empty())
            out += "  ";
        out += std::to_string((value >> (8 * i)) & 0xFF);
    }
    return out;
}

// The flash tool keeps DPK lists as hexadecimal words: PWSF numbers as two
// digits (low byte), LUT numbers as eight (32-bit two's complement). Power
// tables given as decimal entries (more than one, a blank apart) are kept as
// two digits per entry (low byte); a table given as one run of hexadecimal
// digits is kept as it came.
std::string StoredForm(const std::string& key, const std::string& values)
{
    // The blank is what marks a decimal table: "45 46" is stored as "2d2e", while "2D2E" has no
    // blank and is returned unchanged below.
    const bool table = key.find("_TX_POWER_") != std::string::npos && values.find(' ') != std::string::npos;
    const bool pwsf = table || StartsWith(key, "RF_DPK_PWSF_2G_");
    if (!pwsf && !StartsWith(key, "RF_DPK_LUT_2G_"))
        return values;
    std::string out;
    size_t pos = 0;
    while (pos < values.size()) {
        const size_t end = std::min(values.find(' ', pos), values.size());
        // -3 becomes fffffffd in 32 bits, which is kept whole for a LUT entry and cut to fd for
        // the two-digit form.
        const auto v = static_cast<uint32_t>(std::strtol(values.substr(pos, end - pos).c_str(), nullptr, 10));
        char digits[16];
        std::snprintf(digits, sizeof digits, pwsf ? "%02x" : "%08x", pwsf ? (v & 0xFF) : v);
        out += digits;
        pos = end + 1;
    }
    return out;
}

std::string MibRfLine(const Wlan& w, const std::string& field)
{
    std::string key = field;
    std::string separator = ":";
    // The caller's pattern takes everything after the first grep as the field, so a second grep
    // arrives as part of it and is mapped to the key used in mibRf.
    if (field == "Antdiv |grep switch") {
        key = "Antdiv switch";
        separator = " : ";
    } else if (field == "Antdiv_Type" || StartsWith(field, "txpwr_lmt_")) {
        separator = " : ";
    }
    const auto it = w.mibRf.find(key);
    return it == w.mibRf.end() ? std::string() : "    " + key + separator + it->second + "\a";
}

bool IsFourByteMib(const std::string& mib)
{
    return mib == "pa_type" || mib == "use_efuse" || mib == "target_pwr";
}

// head holds the interface digit and the rest of the command as positions in line, so line must
// stay unchanged while head is used. Among the settings, "mp_ctx stop" is compared before the
// "mp_ctx " prefix, which would match it too and switch transmitting on.
std::optional<std::string> AnswerIwpriv(Model& m, const std::string& line, const std::smatch& head)
{
    Wlan* w = Interface(m, head[1]);
    const std::string n = head[1];
    const std::string rest = head[2];
    const std::string prefix = "wlan" + n + "     ";
    std::smatch x;
    static const std::regex getMib(R"(get_mib (\w+) ?>.*)");
    static const std::regex efuseGet(R"(efuse_get +(\w+))");
    static const std::regex efuseSet(R"(efuse_set +(\w+)=(.*))");
    static const std::regex readReg(R"(read_reg (b|w|dw),(\w+))");
    static const std::regex writeReg(R"(write_reg (b|w|dw),(\w+),(\w+))");
    static const std::regex rfSyn(R"((read|write)_(rf|syn) (\d+),(\w+)(?:,(\w+))?)");
    static const std::regex setMib(R"(set_mib (\w+)=(.*))");

    if (rest == "mp_query") {
        if (w == nullptr)
            return std::string();
        // Traffic is imitated by counting on each query, before the report: with counters at zero,
        // the first query shows 10 sent or 7 received.
        if (w->transmitting)
            w->txOk += 10;
        if (w->receiving)
            w->rxOk += 7;
        return "Tx OK:" + std::to_string(w->txOk) + ", Tx Fail:" + std::to_string(w->txFail) +
               ", Rx OK:" + std::to_string(w->rxOk) + ", CRC error:" + std::to_string(w->crcError);
    }
    if (StartsWith(rest, "mp_dpk RF_DPK_")) {
        const std::string key = rest.substr(7);
        // Without an interface this is an empty iterator that must not be compared, so the
        // condition below tests for null first.
        const auto it = w ? w->dpk.find(key) : decltype(w->dpk)::iterator{};
        if (w == nullptr || it == w->dpk.end()) {
            m.kept.clear();
        } else if (it->second.size() == 1) {
            m.kept = prefix + "mp_dpk:" + std::to_string(it->second[0]);
        } else {
            // A list has two blanks after each number, the last included, and a closing \a: -3, -2
            // and -1 give "-3  -2  -1  \a". A single number has neither.
            m.kept = prefix + "mp_dpk:";
            for (const int32_t v : it->second)
                m.kept += std::to_string(v) + "  ";
            m.kept += "\a";
        }
        return line + " ok";
    }
    if (StartsWith(rest, "mp_pwrtrk"))
        return std::string("iwpriv wlanx mp_pwrtrk ok");
    if (rest == "mp_ther")
        return w ? w->ther : std::string();
    if (rest == "mp_tssi")
        return w ? w->tssi + " " : std::string();
    if (StartsWith(rest, "mp_rssi"))
        return w ? w->rssi + " " : std::string();

    // Lines whose output the next "flash read" returns.
    if (std::regex_match(rest, x, getMib)) {
        // A name without a value empties kept, as an absent interface does, so the next "flash
        // read" cannot return the output of an older query.
        const auto it = w ? w->mib.find(x[1]) : std::map<std::string, std::string>::iterator{};
        m.kept = (w == nullptr || it == w->mib.end()) ? std::string()
                 : IsFourByteMib(x[1])                ? "wlan" + n + " \tget_mib:0  0  0  " + it->second + "\a"
                                                      : "wlan" + n + " \tget_mib:" + it->second + "\a";
    } else if (StartsWith(rest, "mp_version")) {
        m.kept = w ? prefix + "mp_version:" + w->mpVersion + "\a" : std::string();
    } else if (StartsWith(rest, "mp_que_rx")) {
        m.kept = w ? "wlan" + n + " \tmp_que_rx:Rx MAC OK:" + std::to_string(w->macOk) +
                         ", Rx MAC Error:" + std::to_string(w->macError) + ", Rx PHY OK:" + std::to_string(w->phyOk) +
                         ", Rx PHY Error:" + std::to_string(w->phyError) + "\a"
                   : std::string();
    } else if (std::regex_match(rest, x, efuseGet)) {
        const auto it = w ? w->efuse.find(x[1]) : std::map<std::string, std::string>::iterator{};
        m.kept = (w == nullptr || it == w->efuse.end()) ? std::string()
                                                        : prefix + "efuse_get:" + x[1].str() + "=" + it->second + "\a";
    } else if (std::regex_match(rest, x, readReg)) {
        // The width limits what is shown, not what a write stores: 0x1234 read back as b shows 52.
        // A register not written before reads as zeros, because the lookup creates it with 0.
        const int width = x[1] == "b" ? 1 : x[1] == "w" ? 2 : 4;
        m.kept = w ? prefix + "read_reg:" + Bytes(w->registers["reg:" + x[2].str()], width) : std::string();
    } else if (std::regex_match(rest, x, rfSyn) && x[1] == "read") {
        // The key joins kind, path and offset as text, such as rf0:18, so offsets "18" and "0x18"
        // are two registers. A write fails the test above and is handled among the settings.
        m.kept = w ? prefix + "read_" + x[2].str() + ":" +
                         Bytes(w->registers[x[2].str() + x[3].str() + ":" + x[4].str()], 4)
                   : std::string();
    } else if (rest == "read_de") {
        m.kept = w ? prefix + "read_de:" + w->de : std::string();
    } else if (StartsWith(rest, "get_reg_pg")) {
        m.kept = w ? prefix + "get_reg_pg:" + w->regPg : std::string();
    } else if (StartsWith(rest, "mp_adc")) {
        m.kept = w ? prefix + "mp_adc:" + w->adc : std::string();
    } else if (StartsWith(rest, "mp_probe_psd")) {
        m.kept = "psd_result\a";
    } else if (w != nullptr) {
        // Settings and actions.
        if (std::regex_match(rest, x, efuseSet))
            w->efuse[x[1]] = x[2];
        else if (std::regex_match(rest, x, writeReg))
            w->registers["reg:" + x[2].str()] = ParseNumber(x[3]);
        else if (std::regex_match(rest, x, rfSyn) && x[5].matched)
            w->registers[x[2].str() + x[3].str() + ":" + x[4].str()] = ParseNumber(x[5]);
        else if (std::regex_match(rest, x, setMib))
            w->mib[x[1]] = x[2];
        else if (rest == "mp_ctx stop")
            w->transmitting = false;
        else if (StartsWith(rest, "mp_ctx "))
            w->transmitting = true;
        else if (rest == "mp_arx start")
            w->receiving = true;
        else if (rest == "mp_arx stop")
            w->receiving = false;
        else if (rest == "mp_reset_stats")
            w->txOk = w->txFail = w->rxOk = w->crcError = 0;
    }
    // An unknown command, or a setting for an absent interface, changes nothing and is
    // acknowledged all the same.
    return line + " ok";
}

}  // namespace

void DefaultDpkResults(Wlan& w)
{
    int32_t next = -3;
    for (const char path : {'A', 'B', 'C', 'D'}) {
        w.dpk[std::string("RF_DPK_DP_PATH_") + path + "_OK"] = {1};
        // The counter is not advanced here, so the LUT entries start from the same number. Path A
        // gets -3, -2, -1; path B, 6 lists of 64 entries later, gets 381, 382, 383.
        w.dpk[std::string("RF_DPK_PWSF_2G_") + path] = {next, next + 1, next + 2};
        for (const char* half : {"EVEN", "ODD"})
            for (int k = 0; k < 3; ++k) {
                std::vector<int32_t> lut(64);
                // The first entry is -3 * 7919 = -23757, as the remainder keeps the sign. 7919
                // shares no factor with 100000 and the counter covers far fewer than 100000
                // numbers, so no LUT value repeats.
                for (auto& v : lut)
                    v = (next++ * 7919) % 100000;
                w.dpk[std::string("RF_DPK_LUT_2G_") + half + "_" + path + std::to_string(k)] = lut;
            }
    }
}

// Every path returns text, at times an empty one; the empty optional does not occur here.
std::optional<std::string> Answer(Model& m, const std::string& line)
{
    std::smatch x;
    // The whole line has to match and a dot does not match a line break, so an iwpriv line that
    // ends in one falls through to the plain acknowledgement at the end.
    static const std::regex iwpriv(R"(iwpriv wlan(\d) (.*))");
    static const std::regex cat(R"(cat \.?/+proc/+wlan(\d)/+mib_rf \|grep (.*))");
    static const std::regex ifconfig(R"(ifconfig wlan(\d) (up|down))");

    // Reading does not empty kept: a second "flash read" returns the same text.
    if (line == "flash read")
        return "data:" + m.kept;
    if (line == "d")
        return std::to_string(m.totalRx);
    if (StartsWith(line, "flash get ")) {
        const auto it = m.flash.find(line.substr(10));
        m.kept = it == m.flash.end() ? std::string() : line.substr(10) + "=" + it->second + "\a";
        return line + kRedirectOk;
    }
    if (StartsWith(line, "flash set ")) {
        const std::string setting = line.substr(10);
        // Just the first blank splits, so a value may hold blanks itself; a setting without one is
        // stored with an empty value.
        const size_t blank = setting.find(' ');
        const std::string key = setting.substr(0, blank);
        m.flash[key] = StoredForm(key, blank == std::string::npos ? std::string() : setting.substr(blank + 1));
        return line + " ok";
    }
    if (std::regex_match(line, x, cat)) {
        Wlan* w = Interface(m, x[1]);
        m.kept = w ? MibRfLine(*w, x[2]) : std::string();
        return line + kRedirectOk;
    }
    if (StartsWith(line, "irf")) {
        m.kept = m.irfOutput;
        return line + " ok";
    }
    if (StartsWith(line, "orf"))
        return std::string("ok");  // the device's orf answers a bare "ok"
    if (std::regex_match(line, x, ifconfig)) {
        if (Wlan* w = Interface(m, x[1]))
            w->up = x[2] == "up";
        return line + " ok";
    }
    if (std::regex_match(line, x, iwpriv))
        return AnswerIwpriv(m, line, x);
    return line + " ok";
}

}  // namespace dutsim

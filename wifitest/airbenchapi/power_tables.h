// The engine behind every power-table export: a table read is a list of
// settings, each one query exchange whose data reply is scanned into one
// output; a table write is a list of "flash set" or "efuse_set" lines under
// the ok-stop rule. Each export only lists its settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "wifitest/airbenchapi/link.h"
#include "wifitest/airbenchapi/scan.h"

namespace airbench {

// Which interface a read's data replies must name.
enum class Range {
    Any,         // the interface asked for
    Uncompared,  // interface 0 for n = 0; for any other n any number (read and dropped)
    UpTo1,       // fixed patterns of interfaces 0 and 1 (1 also for any higher n)
    UpTo2,       // fixed patterns of interfaces 0, 1 and 2 (2 also for any higher n)
    Zero,        // always interface 0
};

// Path letters: pair selector 1 gives C, D; 10 gives B, C; any other A, B.
struct Pair {
    char first, second;
};
Pair PairLetters(int32_t selector);
// The two readers and writers that know only selector 1.
Pair PairLettersCD(int32_t selector);
// Path index 1 B, 2 C, 3 D, any other A.
char PathLetter(int32_t index);

// The 11ac difference tables of paths A then B: the 2.4 GHz set (two tables)
// with a nonzero band flag, the 5 GHz set (four) with 0. `step` gets the
// table name with its letter, the output index (A's from 0, B's from 4) and
// whether the efuse query line of that key carries two blanks.
template <class Step>
void ForEachAcDifference(int32_t band, Step step)
{
    static const char* const k2G[] = {"TX_POWER_DIFF_20BW1S_OFDM1T_", "TX_POWER_DIFF_40BW2S_20BW2S_"};
    static const char* const k5G[] = {"TX_POWER_DIFF_5G_20BW1S_OFDM1T_", "TX_POWER_DIFF_5G_40BW2S_20BW2S_",
                                      "TX_POWER_DIFF_5G_80BW1S_160BW1S_", "TX_POWER_DIFF_5G_80BW2S_160BW2S_"};
    const size_t count = band != 0 ? 2 : 4;
    const char* const* names = band != 0 ? k2G : k5G;
    for (const char letter : {'A', 'B'})
        for (size_t i = 0; i < count; ++i)
            step(std::string(names[i]) + letter, (letter == 'A' ? 0 : 4) + i, letter == 'A' && i > 0);
}

class TableRead {
public:
    TableRead(int32_t n, Range range) : m_n(n), m_lineIf(n), m_range(range) {}
    // The interface number written into the following query lines (most
    // readers use n; a few name interface 0 after their first line).
    void LineInterface(int32_t n) { m_lineIf = n; }

    // Flash settings "HW_WLAN<n>_" + name.
    void Table(const std::string& name, char* out);                   // "...=%s" + 0x07
    void PathStyle(const std::string& prefix, char letter, char* out);  // "..._%s" + 0x07, letter and "=" removed
    void Number(const std::string& name, int32_t* out);                // "...=%d" + 0x07
    // Efuse settings: "iwpriv wlan<n> efuse_get" + blanks + key.
    void EfuseTable(const std::string& key, char* out, const char* blanks = " ");
    void EfusePathStyle(const std::string& prefix, char letter, char* out);

    // Table read: 0 at a bare "ok" or a data reply that converts nothing; a
    // link failure of "flash read" skips its value; else 1.
    int32_t Run(DUTContext& ctx, size_t replySize) const;
    // Run under the connection's exchange lock; 0 for a null handle.
    int32_t RunOn(DUTContext* h, size_t replySize) const;
    // Lenient read: every reply ignored; converted values stored; always 1.
    int32_t RunLenient(DUTContext& ctx, size_t replySize) const;

private:
    enum class Form { Table, PathStyle, Number };
    struct Step {
        std::string query;
        std::string pattern;
        Form form;
        size_t valueField;
        char* text;
        int32_t* number;
    };
    std::string FlashPrefix(size_t& numberFields) const;
    int32_t EfuseIf() const;
    void Store(const Step& step, const ScanResult& scan) const;

    int32_t m_n;
    int32_t m_lineIf;
    Range m_range;
    std::vector<Step> m_steps;
};

class TableWrite {
public:
    explicit TableWrite(int32_t n) : m_n(n) {}
    void Table(const std::string& name, const char* value);   // "flash set HW_WLAN<n>_<name> <value>"; blanks allowed
    void Number(const std::string& name, int32_t value);      // "flash set HW_WLAN<n>_<name> <value>"
    void Efuse(const std::string& key, const char* value, const char* blanks = " ");  // efuse_set
    void Mib(const std::string& name, const char* value);     // "iwpriv wlan<n> set_mib <name>=<value>"
    void Line(const std::string& line);
    // A row of efuse keys and their values, in the order sent.
    struct Setting {
        const char* key;
        const char* value;
    };
    void Efuses(std::initializer_list<Setting> settings);

    // Checks every value (hexadecimal digits; a flash table's entries may
    // also be separated by single blanks) and line length against
    // the export's command buffer first: anything else sends nothing and
    // gives 0. Then the lines under the ok-stop rule.
    int32_t Run(DUTContext* h, size_t commandBuffer, size_t replySize) const;
    // As Run, then (restart) down, a pause of 300 ms, up and mp_start, all
    // under the same ok-stop rule.
    int32_t RunAndRestart(DUTContext* h, size_t commandBuffer, size_t replySize, bool restart) const;

private:
    bool Check(size_t commandBuffer) const;
    int32_t m_n;
    bool m_valid = true;
    std::vector<std::string> m_lines;
};

}  // namespace airbench

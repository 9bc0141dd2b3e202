// Power calibration tables in device flash: fixed paths A and B, TSSI tables
// and loading into the driver, per-path tables, 11ac difference tables. Each
// export lists its settings; power_tables.cpp runs them.
#include "wifitest/airbenchapi/exchange.h"
#include "wifitest/airbenchapi/power_tables.h"

using namespace airbench;

namespace {

// Exports C functions that read and write power calibration tables by name, plus a few that load
// TSSI tables into the driver as Mib settings. An export picks names from the band and path
// letters, queues each with the caller's buffer or string in a TableRead or TableWrite, and runs
// the queue as its last step. Older layouts use fixed A and B names, while later ones get letters
// from PairLetters, PairLettersCD or PathLetter. The difference tables of a path pair are walked
// by PairSteps, which fixes the argument slot of each table for reads and writes alike. No state
// survives a call.
std::string Lettered(const char* prefix, char letter)
{
    // Converting to std::string first makes + append the letter; with a bare pointer it would
    // offset the address.
    return std::string(prefix) + letter;
}

// The 11ac difference tables of one letter by stream count, per band:
// four or eight for one path, three or six for a path pair.
const char* const kDiff2G4[] = {"TX_POWER_DIFF_20BW1S_OFDM1T_", "TX_POWER_DIFF_40BW2S_20BW2S_",
                                "TX_POWER_DIFF_40BW3S_20BW3S_", "TX_POWER_DIFF_40BW4S_20BW4S_"};
// Order matters: ReadDiff_AC_Path uses the position in this list as the output number.
const char* const kDiff5G8[] = {"TX_POWER_DIFF_5G_20BW1S_OFDM1T_",  "TX_POWER_DIFF_5G_40BW2S_20BW2S_",
                                "TX_POWER_DIFF_5G_40BW3S_20BW3S_",  "TX_POWER_DIFF_5G_40BW4S_20BW4S_",
                                "TX_POWER_DIFF_5G_80BW1S_160BW1S_", "TX_POWER_DIFF_5G_80BW2S_160BW2S_",
                                "TX_POWER_DIFF_5G_80BW3S_160BW3S_", "TX_POWER_DIFF_5G_80BW4S_160BW4S_"};
// Equal to the first three entries of kDiff2G4; the four-stream name is left to the 4SS exports.
const char* const kDiff2G3[] = {"TX_POWER_DIFF_20BW1S_OFDM1T_", "TX_POWER_DIFF_40BW2S_20BW2S_",
                                "TX_POWER_DIFF_40BW3S_20BW3S_"};
// Not a prefix of kDiff5G8: entry 3 here is the 80BW1S table, whereas entry 3 there is 40BW4S. An
// index into one list must not be used with the other.
const char* const kDiff5G6[] = {"TX_POWER_DIFF_5G_20BW1S_OFDM1T_",  "TX_POWER_DIFF_5G_40BW2S_20BW2S_",
                                "TX_POWER_DIFF_5G_40BW3S_20BW3S_",  "TX_POWER_DIFF_5G_80BW1S_160BW1S_",
                                "TX_POWER_DIFF_5G_80BW2S_160BW2S_", "TX_POWER_DIFF_5G_80BW3S_160BW3S_"};

template <class Step>
void AcOrder(int32_t band, Step step)
{
    // Drops the two-blanks flag, which only the efuse reads use, and keeps the index for the
    // callers' arrays.
    ForEachAcDifference(band, [&](const std::string& name, size_t i, bool) { step(name, i); });
}

}  // namespace

extern "C" {

// ---- Fixed paths A and B ----

int32_t ReadRegionDomain(DUTContext* h, int32_t n, int32_t* domain)
{
    TableRead r(n, Range::Any);
    // The domain is a number, not a table, so it goes to an int32_t instead of a text buffer.
    r.Number("REG_DOMAIN", domain);
    return r.RunOn(h, 1024);
}

int32_t WriteRegionDomain(DUTContext* h, int32_t n, int32_t domain)
{
    TableWrite w(n);
    w.Number("REG_DOMAIN", domain);
    return w.Run(h, 1024, 1024);
}

}  // extern "C"

namespace {

// Shared body of ReadFCW_38CD and ReadFCW_6dB_13dB, which differ only in the Range they pass.
int32_t Read38CD(DUTContext* h, int32_t n, int32_t band, Range range, int32_t* domain, char* cckA, char* cckB,
                 char* ht40A, char* ht40B, char* diff2S, char* diff20, char* diffOfdm)
{
    TableRead r(n, range);
    r.Number("REG_DOMAIN", domain);
    // CCK tables are queued for band 1 only. For other bands cckA and cckB are not queued at all.
    if (band == 1) {
        r.Table("TX_POWER_CCK_A", cckA);
        r.Table("TX_POWER_CCK_B", cckB);
    }
    // Any nonzero band selects the 2.4 GHz names, so band 2 reads those HT40 and difference tables
    // but no CCK.
    const bool g24 = band != 0;
    r.Table(g24 ? "TX_POWER_HT40_1S_A" : "TX_POWER_5G_HT40_1S_A", ht40A);
    r.Table(g24 ? "TX_POWER_HT40_1S_B" : "TX_POWER_5G_HT40_1S_B", ht40B);
    r.Table(g24 ? "TX_POWER_DIFF_HT40_2S" : "TX_POWER_DIFF_5G_HT40_2S", diff2S);
    r.Table(g24 ? "TX_POWER_DIFF_HT20" : "TX_POWER_DIFF_5G_HT20", diff20);
    r.Table(g24 ? "TX_POWER_DIFF_OFDM" : "TX_POWER_DIFF_5G_OFDM", diffOfdm);
    return r.RunOn(h, 4500);
}

}  // namespace

extern "C" {

int32_t ReadFCW_38CD(DUTContext* h, int32_t n, int32_t band, int32_t* domain, char* cckA, char* cckB, char* ht40A,
                     char* ht40B, char* diff2S, char* diff20, char* diffOfdm)
{
    // Range::Any here, against Range::UpTo1 in ReadFCW_6dB_13dB.
    return Read38CD(h, n, band, Range::Any, domain, cckA, cckB, ht40A, ht40B, diff2S, diff20, diffOfdm);
}

int32_t ReadFCW_6dB_13dB(DUTContext* h, int32_t n, int32_t band, int32_t* domain, char* cckA, char* cckB,
                         char* ht40A, char* ht40B, char* diff2S, char* diff20, char* diffOfdm)
{
    return Read38CD(h, n, band, Range::UpTo1, domain, cckA, cckB, ht40A, ht40B, diff2S, diff20, diffOfdm);
}

int32_t ReadFCW_38C(DUTContext* h, int32_t n, int32_t* domain, char* cckA, char* cckB, char* ht40A, char* ht40B,
                    char* diff2S, char* diff20, char* diffOfdm)
{
    // A single-interface chip: n enters only the first two lines.
    TableRead r(n, Range::Zero);
    r.Number("REG_DOMAIN", domain);
    r.Table("TX_POWER_CCK_A", cckA);
    // From here on the lines name interface 0. With n = 1, the domain and CCK A lines use 1 and
    // the six tables below use 0.
    r.LineInterface(0);
    r.Table("TX_POWER_CCK_B", cckB);
    r.Table("TX_POWER_HT40_1S_A", ht40A);
    r.Table("TX_POWER_HT40_1S_B", ht40B);
    r.Table("TX_POWER_DIFF_HT40_2S", diff2S);
    r.Table("TX_POWER_DIFF_HT20", diff20);
    r.Table("TX_POWER_DIFF_OFDM", diffOfdm);
    return r.RunOn(h, 4500);
}

int32_t ReadFCW(DUTContext* h, int32_t n, int32_t* domain, char* cck, char* ofdm1S)
{
    TableRead r(n, Range::Zero);
    r.Number("REG_DOMAIN", domain);
    // Switches after the first line, so n enters the domain line only; ReadFCW_38C switches one
    // line later.
    r.LineInterface(0);
    r.Table("TX_POWER_CCK", cck);
    r.Table("TX_POWER_OFDM_1S", ofdm1S);
    return r.RunOn(h, 4500);
}

int32_t ReadPowerCCK(DUTContext* h, int32_t n, char* cckA, char* cckB)
{
    TableRead r(n, Range::UpTo2);
    r.Table("TX_POWER_CCK_A", cckA);
    r.Table("TX_POWER_CCK_B", cckB);
    return r.RunOn(h, 4500);
}

int32_t ReadPowerHT40_1S(DUTContext* h, int32_t n, int32_t band, char* ht40A)
{
    TableRead r(n, Range::UpTo2);
    // Only band 1 means 2.4 GHz here. Band 2 gives the 5 GHz name, unlike the exports that test
    // for a nonzero band.
    r.Table(band == 1 ? "TX_POWER_HT40_1S_A" : "TX_POWER_5G_HT40_1S_A", ht40A);
    return r.RunOn(h, 1024);
}

int32_t ReadFCW_HT40_1S(DUTContext* h, int32_t n, int32_t, char* ht40A, char* ht40B)
{
    // The unnamed band is ignored and both names are 5 GHz; ReadFCW_HT40_1S_D is the variant that
    // honours it.
    TableRead r(n, Range::UpTo1);
    r.Table("TX_POWER_5G_HT40_1S_A", ht40A);
    r.Table("TX_POWER_5G_HT40_1S_B", ht40B);
    return r.RunOn(h, 1024);
}

int32_t ReadFCW_HT40_1S_D(DUTContext* h, int32_t n, int32_t band, char* ht40A, char* ht40B)
{
    // Uses Range::Uncompared, as do the other flash reads here whose names contain _D, except the
    // TSSI one.
    TableRead r(n, Range::Uncompared);
    r.Table(band != 0 ? "TX_POWER_HT40_1S_A" : "TX_POWER_5G_HT40_1S_A", ht40A);
    r.Table(band != 0 ? "TX_POWER_HT40_1S_B" : "TX_POWER_5G_HT40_1S_B", ht40B);
    return r.RunOn(h, 1024);
}

int32_t WriteFCW_38CD(DUTContext* h, int32_t n, int32_t band, int32_t domain, const char* cckA, const char* cckB,
                      const char* ht40A, const char* ht40B)
{
    TableWrite w(n);
    // The domain is queued ahead of the tables in both branches, so it is written even when band 0
    // skips CCK.
    w.Number("REG_DOMAIN", domain);
    if (band != 0) {
        w.Table("TX_POWER_CCK_A", cckA);
        w.Table("TX_POWER_CCK_B", cckB);
        w.Table("TX_POWER_HT40_1S_A", ht40A);
        w.Table("TX_POWER_HT40_1S_B", ht40B);
    } else {
        // For band 0 the cckA and cckB arguments are not used.
        w.Table("TX_POWER_5G_HT40_1S_A", ht40A);
        w.Table("TX_POWER_5G_HT40_1S_B", ht40B);
    }
    return w.Run(h, 1024, 1024);
}

// Despite its name, this writes the 5 GHz HT40 tables, and the unnamed band parameter does not
// change that.
int32_t WriteFCW_38CD_2G_6dB(DUTContext* h, int32_t n, int32_t, int32_t domain, const char* ht40A, const char* ht40B)
{
    TableWrite w(n);
    w.Number("REG_DOMAIN", domain);
    w.Table("TX_POWER_5G_HT40_1S_A", ht40A);
    w.Table("TX_POWER_5G_HT40_1S_B", ht40B);
    return w.Run(h, 1024, 1024);
}

int32_t WriteFCW_38C(DUTContext* h, int32_t n, int32_t domain, const char* cckA, const char* cckB, const char* ht40A,
                     const char* ht40B)
{
    // Band 1 selects the branch that writes all four tables: CCK and HT40 for paths A and B.
    return WriteFCW_38CD(h, n, 1, domain, cckA, cckB, ht40A, ht40B);
}

int32_t WriteFCW_38B(DUTContext* h, int32_t n, int32_t domain, const char* cck, const char* ofdm1S, const char* ofdm2S)
{
    // One CCK table without a path letter, and OFDM tables by stream count; WriteFCW is the same
    // without the 2S table.
    TableWrite w(n);
    w.Number("REG_DOMAIN", domain);
    w.Table("TX_POWER_CCK", cck);
    w.Table("TX_POWER_OFDM_1S", ofdm1S);
    w.Table("TX_POWER_OFDM_2S", ofdm2S);
    return w.Run(h, 1024, 1024);
}

int32_t WriteFCW(DUTContext* h, int32_t n, int32_t domain, const char* cck, const char* ofdm1S)
{
    TableWrite w(n);
    w.Number("REG_DOMAIN", domain);
    w.Table("TX_POWER_CCK", cck);
    w.Table("TX_POWER_OFDM_1S", ofdm1S);
    return w.Run(h, 1024, 1024);
}

int32_t WriteDiff_38CD(DUTContext* h, int32_t n, int32_t band, const char* diff2S, const char* diff20,
                       const char* diffOfdm)
{
    TableWrite w(n);
    // The same rule as in Read38CD: 0 is 5 GHz and everything else is 2.4 GHz, so a read and a
    // write with equal band use the same names.
    const bool g24 = band != 0;
    w.Table(g24 ? "TX_POWER_DIFF_HT40_2S" : "TX_POWER_DIFF_5G_HT40_2S", diff2S);
    w.Table(g24 ? "TX_POWER_DIFF_HT20" : "TX_POWER_DIFF_5G_HT20", diff20);
    w.Table(g24 ? "TX_POWER_DIFF_OFDM" : "TX_POWER_DIFF_5G_OFDM", diffOfdm);
    return w.Run(h, 1024, 1024);
}

int32_t WriteDiff_38CD_2G_6dB(DUTContext* h, int32_t n, const char* diff2S, const char* diff20, const char* diffOfdm)
{
    // Band 0 means the 5 GHz difference names, matching the tables WriteFCW_38CD_2G_6dB writes.
    return WriteDiff_38CD(h, n, 0, diff2S, diff20, diffOfdm);
}

int32_t WriteDiff_38C(DUTContext* h, int32_t n, const char* diff2S, const char* diff20, const char* diffOfdm)
{
    // Band 1 means the 2.4 GHz names, the counterpart of WriteFCW_38C.
    return WriteDiff_38CD(h, n, 1, diff2S, diff20, diffOfdm);
}

int32_t WritePowerCCK(DUTContext* h, int32_t n, const char* cckA, const char* cckB)
{
    TableWrite w(n);
    w.Table("TX_POWER_CCK_A", cckA);
    w.Table("TX_POWER_CCK_B", cckB);
    // These limits differ from the 1024, 1024 of most table writes; WritePowerCCK_3SS uses the
    // same pair.
    return w.Run(h, 256, 4500);
}

int32_t WriteFCW_HT40_1S_D(DUTContext* h, int32_t n, int32_t band, const char* ht40A, const char* ht40B)
{
    TableWrite w(n);
    w.Table(band != 0 ? "TX_POWER_HT40_1S_A" : "TX_POWER_5G_HT40_1S_A", ht40A);
    w.Table(band != 0 ? "TX_POWER_HT40_1S_B" : "TX_POWER_5G_HT40_1S_B", ht40B);
    return w.Run(h, 1024, 1024);
}

int32_t WriteFCW_HT40_1S(DUTContext* h, int32_t n, int32_t band, const char* ht40A, const char* ht40B)
{
    // Checked before the band, so a null handle gives 0 even where a nonzero band would give 1.
    if (h == nullptr)
        return 0;
    // A nonzero band sends nothing and returns 1; only band 0 reaches the write, with the 5 GHz
    // names.
    return band != 0 ? 1 : WriteFCW_HT40_1S_D(h, n, 0, ht40A, ht40B);
}

// ---- TSSI tables and loading into the driver ----

int32_t ReadFCW_38CD_TSSI(DUTContext* h, int32_t n, int32_t* domain, char* cckA, char* cckB, char* ht40A, char* ht40B)
{
    // TSSI tables have names of their own, so this does not touch the tables read by ReadFCW_38CD.
    TableRead r(n, Range::Any);
    r.Number("REG_DOMAIN", domain);
    r.Table("TX_POWER_TSSI_CCK_A", cckA);
    r.Table("TX_POWER_TSSI_CCK_B", cckB);
    r.Table("TX_POWER_TSSI_HT40_1S_A", ht40A);
    r.Table("TX_POWER_TSSI_HT40_1S_B", ht40B);
    return r.RunOn(h, 4500);
}

// Mirrors ReadFCW_38CD_TSSI: the same five settings in the same order.
int32_t WriteFCW_38C_TSSI(DUTContext* h, int32_t n, int32_t domain, const char* cckA, const char* cckB,
                          const char* ht40A, const char* ht40B)
{
    TableWrite w(n);
    w.Number("REG_DOMAIN", domain);
    w.Table("TX_POWER_TSSI_CCK_A", cckA);
    w.Table("TX_POWER_TSSI_CCK_B", cckB);
    w.Table("TX_POWER_TSSI_HT40_1S_A", ht40A);
    w.Table("TX_POWER_TSSI_HT40_1S_B", ht40B);
    return w.Run(h, 1024, 1024);
}

int32_t ReadFCW_TSSI_HT40_1S_D_3SS(DUTContext* h, int32_t n, int32_t band, int32_t selector, char* first,
                                   char* second)
{
    // The null test comes first so that a missing handle yields 0 and not the 1 of the next test.
    if (h == nullptr)
        return 0;
    // There is only a 5 GHz name below, so other bands return 1 with the output buffers untouched.
    if (band != 0)
        return 1;
    const Pair p = PairLetters(selector);
    TableRead r(n, Range::Any);
    r.PathStyle("TX_POWER_TSSI_5G_HT40_1S_", p.first, first);
    r.PathStyle("TX_POWER_TSSI_5G_HT40_1S_", p.second, second);
    return r.RunOn(h, 1024);
}

int32_t WriteFCW_TSSI_HT40_1S_D_3SS(DUTContext* h, int32_t n, int32_t band, int32_t selector, const char* first,
                                    const char* second)
{
    if (h == nullptr)
        return 0;
    // The same early return as the read: nothing is written for a nonzero band, and the result is
    // 1.
    if (band != 0)
        return 1;
    const Pair p = PairLetters(selector);
    TableWrite w(n);
    // Writes take the complete name, so the letter is joined on here; reads pass prefix and letter
    // separately to PathStyle.
    w.Table(Lettered("TX_POWER_TSSI_5G_HT40_1S_", p.first), first);
    w.Table(Lettered("TX_POWER_TSSI_5G_HT40_1S_", p.second), second);
    return w.Run(h, 4096, 4096);
}

int32_t WriteFCW_38C_TSSI_MIPS(DUTContext* h, int32_t n, const char* cckA, const char* cckB, const char* ht40A,
                               const char* ht40B, int32_t restart)
{
    // Sets driver values through Mib instead of flash tables, so the names differ from those in
    // WriteFCW_38C_TSSI and no domain is sent.
    TableWrite w(n);
    w.Mib("pwrlevel_TSSICCK_A", cckA);
    w.Mib("pwrlevel_TSSICCK_B", cckB);
    w.Mib("pwrlevel_TSSIHT40_1S_A", ht40A);
    w.Mib("pwrlevel_TSSIHT40_1S_B", ht40B);
    // Any nonzero restart counts as true.
    return w.RunAndRestart(h, 1024, 1024, restart != 0);
}

int32_t WriteFCW_TSSI_HT40_1S_D_3SS_MIPS(DUTContext* h, int32_t n, int32_t, int32_t selector, const char* first,
                                         const char* second, int32_t restart)
{
    // Driver settings exist for the pairs A, B and C, D only.
    TableWrite w(n);
    // Selector 0 fills A and B, selector 1 fills C and D. With any other value no setting is
    // queued and both strings go unused.
    if (selector == 0 || selector == 1) {
        w.Mib(selector == 0 ? "pwrlevel_TSSI5GHT40_1S_A" : "pwrlevel_TSSI5GHT40_1S_C", first);
        w.Mib(selector == 0 ? "pwrlevel_TSSI5GHT40_1S_B" : "pwrlevel_TSSI5GHT40_1S_D", second);
    }
    // Reached for every selector, so the restart flag is passed on even when no setting was
    // queued.
    return w.RunAndRestart(h, 4096, 4096, restart != 0);
}

// ---- Per-path tables ----

int32_t ReadPowerCCK_Path(DUTContext* h, int32_t n, int32_t index, char* cck)
{
    TableRead r(n, Range::UpTo2);
    // The index is turned into a letter by PathLetter, so this reads one path where ReadPowerCCK
    // reads A and B.
    r.PathStyle("TX_POWER_CCK_", PathLetter(index), cck);
    return r.RunOn(h, 4500);
}

int32_t ReadPowerCCK_3SS(DUTContext* h, int32_t n, int32_t selector, char* first, char* second)
{
    // Uses PairLettersCD, not the PairLetters of the HT40 and difference exports.
    // WritePowerCCK_3SS must use the same mapping or a pair would be written to other paths than
    // it is read from.
    const Pair p = PairLettersCD(selector);
    TableRead r(n, Range::UpTo1);
    r.PathStyle("TX_POWER_CCK_", p.first, first);
    r.PathStyle("TX_POWER_CCK_", p.second, second);
    return r.RunOn(h, 4500);
}

int32_t WritePowerCCK_3SS(DUTContext* h, int32_t n, int32_t selector, const char* first, const char* second)
{
    const Pair p = PairLettersCD(selector);
    TableWrite w(n);
    w.Table(Lettered("TX_POWER_CCK_", p.first), first);
    w.Table(Lettered("TX_POWER_CCK_", p.second), second);
    return w.Run(h, 256, 4500);
}

int32_t ReadFCW_HT40_1S_Path(DUTContext* h, int32_t n, int32_t band, int32_t index, char* ht40)
{
    TableRead r(n, Range::UpTo1);
    // Band 0 reads the 5 GHz table of the path, any other band the 2.4 GHz one.
    r.PathStyle(band != 0 ? "TX_POWER_HT40_1S_" : "TX_POWER_5G_HT40_1S_", PathLetter(index), ht40);
    return r.RunOn(h, 1024);
}

int32_t ReadFCW_HT40_1S_D_3SS(DUTContext* h, int32_t n, int32_t band, int32_t selector, char* first, char* second)
{
    // The selector fixes both letters and their order: first receives the table of p.first, second
    // that of p.second.
    const Pair p = PairLetters(selector);
    const char* name = band != 0 ? "TX_POWER_HT40_1S_" : "TX_POWER_5G_HT40_1S_";
    TableRead r(n, Range::Uncompared);
    r.PathStyle(name, p.first, first);
    r.PathStyle(name, p.second, second);
    return r.RunOn(h, 1024);
}

int32_t WriteFCW_HT40_1S_D_3SS(DUTContext* h, int32_t n, int32_t band, int32_t selector, const char* first,
                               const char* second)
{
    const Pair p = PairLetters(selector);
    // The band rule has to stay equal to the one in ReadFCW_HT40_1S_D_3SS, so that a written pair
    // can be read back.
    const char* name = band != 0 ? "TX_POWER_HT40_1S_" : "TX_POWER_5G_HT40_1S_";
    TableWrite w(n);
    w.Table(Lettered(name, p.first), first);
    w.Table(Lettered(name, p.second), second);
    return w.Run(h, 1024, 1024);
}

int32_t ReadFCW_RX_GAIN_3SS(DUTContext* h, int32_t n, int32_t, int32_t selector, char* first, char* second)
{
    const Pair p = PairLetters(selector);
    // These are the same 5 GHz HT40 names that ReadFCW_HT40_1S_D_3SS reads for band 0; there is no
    // separate storage for gain values.
    TableRead r(n, Range::UpTo1);
    r.PathStyle("TX_POWER_5G_HT40_1S_", p.first, first);
    r.PathStyle("TX_POWER_5G_HT40_1S_", p.second, second);
    return r.RunOn(h, 1024);
}

int32_t WriteFCW_RX_GAIN_3SS(DUTContext* h, int32_t n, int32_t, int32_t selector, const char* first,
                             const char* second)
{
    // Writes the 5 GHz HT40 power tables of the pair, replacing what WriteFCW_HT40_1S_D_3SS stored
    // there for band 0.
    return WriteFCW_HT40_1S_D_3SS(h, n, 0, selector, first, second);
}

// Takes the path as a character code, not an index: 65 is path A. Other codes return 0 before any
// read is set up.
int32_t ReadFCW_RX_GAIN_PATH(DUTContext* h, int32_t n, int32_t letter, char* value)
{
    // The letter becomes part of the device's command line: A to Z only.
    if (letter < 'A' || letter > 'Z')
        return 0;
    TableRead r(n, Range::UpTo1);
    // The cast loses nothing, as the value is already known to lie between 'A' and 'Z'.
    r.PathStyle("TX_POWER_5G_HT40_1S_", static_cast<char>(letter), value);
    return r.RunOn(h, 1024);
}

int32_t ReadFCW_74F(DUTContext* h, int32_t n, int32_t band, int32_t selector, int32_t* domain, char* cckFirst,
                    char* cckSecond, char* ht40First, char* ht40Second, char* diff1First, char* diff2First,
                    char* diff3First, char* diff1Second, char* diff2Second, char* diff3Second)
{
    const Pair p = PairLetters(selector);
    TableRead r(n, Range::UpTo2);
    r.Number("REG_DOMAIN", domain);
    // CCK needs band 1 exactly, whereas the names below take any nonzero band as 2.4 GHz;
    // otherwise the two CCK buffers are not queued.
    if (band == 1) {
        r.PathStyle("TX_POWER_CCK_", p.first, cckFirst);
        r.PathStyle("TX_POWER_CCK_", p.second, cckSecond);
    }
    const char* ht40 = band != 0 ? "TX_POWER_HT40_1S_" : "TX_POWER_5G_HT40_1S_";
    r.PathStyle(ht40, p.first, ht40First);
    r.PathStyle(ht40, p.second, ht40Second);
    // The 1S/OFDM, 2S and 3S differences: the first three names of either band.
    const char* const* diffs = band != 0 ? kDiff2G3 : kDiff5G6;
    // Regroups the six difference buffers by path, with positions matching the first three names
    // in diffs.
    char* firsts[3] = {diff1First, diff2First, diff3First};
    char* seconds[3] = {diff1Second, diff2Second, diff3Second};
    // All three tables of the first letter are queued before those of the second, the order
    // WriteFCW_74F uses too.
    for (size_t i = 0; i < 3; ++i)
        r.PathStyle(diffs[i], p.first, firsts[i]);
    for (size_t i = 0; i < 3; ++i)
        r.PathStyle(diffs[i], p.second, seconds[i]);
    return r.RunOn(h, 4500);
}

// There is no band parameter: every table written has a 2.4 GHz name, so only reads with band 1
// cover the same set.
int32_t WriteFCW_74F(DUTContext* h, int32_t n, int32_t selector, int32_t domain, const char* cckFirst,
                     const char* cckSecond, const char* ht40First, const char* ht40Second, const char* diff1First,
                     const char* diff2First, const char* diff3First, const char* diff1Second,
                     const char* diff2Second, const char* diff3Second)
{
    const Pair p = PairLetters(selector);
    TableWrite w(n);
    w.Number("REG_DOMAIN", domain);
    w.Table(Lettered("TX_POWER_CCK_", p.first), cckFirst);
    w.Table(Lettered("TX_POWER_CCK_", p.second), cckSecond);
    w.Table(Lettered("TX_POWER_HT40_1S_", p.first), ht40First);
    w.Table(Lettered("TX_POWER_HT40_1S_", p.second), ht40Second);
    const char* firsts[3] = {diff1First, diff2First, diff3First};
    const char* seconds[3] = {diff1Second, diff2Second, diff3Second};
    // The first three of firsts and kDiff2G3 must stay aligned: index 1 pairs diff2First with the
    // 40BW2S table.
    for (size_t i = 0; i < 3; ++i)
        w.Table(Lettered(kDiff2G3[i], p.first), firsts[i]);
    for (size_t i = 0; i < 3; ++i)
        w.Table(Lettered(kDiff2G3[i], p.second), seconds[i]);
    return w.Run(h, 1024, 1024);
}

// ---- 11ac difference tables in flash ----

int32_t ReadDiff_AC(DUTContext* h, int32_t n, char* o1, char* o2, char* o3, char* o4, char* o5, char* o6, char* o7,
                    char* o8)
{
    // The index from AcOrder selects the buffer, so it has to stay within these eight slots.
    char* out[8] = {o1, o2, o3, o4, o5, o6, o7, o8};
    TableRead r(n, Range::UpTo1);
    // Band is fixed at 0; ReadDiff_AC_D offers the choice.
    AcOrder(0, [&](const std::string& name, size_t i) { r.Table(name, out[i]); });
    return r.RunOn(h, 1024);
}

int32_t WriteDiff_AC(DUTContext* h, int32_t n, const char* v1, const char* v2, const char* v3, const char* v4,
                     const char* v5, const char* v6, const char* v7, const char* v8)
{
    const char* in[8] = {v1, v2, v3, v4, v5, v6, v7, v8};
    TableWrite w(n);
    // Walks the names as ReadDiff_AC does, so value k is stored in the table that read returns as
    // output k.
    AcOrder(0, [&](const std::string& name, size_t i) { w.Table(name, in[i]); });
    return w.Run(h, 1024, 1024);
}

int32_t ReadDiff_AC_D(DUTContext* h, int32_t n, int32_t band, char* o1, char* o2, char* o3, char* o4, char* o5,
                      char* o6, char* o7, char* o8)
{
    char* out[8] = {o1, o2, o3, o4, o5, o6, o7, o8};
    TableRead r(n, Range::Uncompared);
    // The band decides which names are visited; a buffer whose index is not visited is not queued.
    AcOrder(band, [&](const std::string& name, size_t i) { r.Table(name, out[i]); });
    return r.RunOn(h, 1024);
}

int32_t WriteDiff_AC_D(DUTContext* h, int32_t n, int32_t band, const char* v1, const char* v2, const char* v3,
                       const char* v4, const char* v5, const char* v6, const char* v7, const char* v8)
{
    const char* in[8] = {v1, v2, v3, v4, v5, v6, v7, v8};
    TableWrite w(n);
    // Must use the same walk as ReadDiff_AC_D, since the index is the only link between a value
    // and its table.
    AcOrder(band, [&](const std::string& name, size_t i) { w.Table(name, in[i]); });
    return w.Run(h, 1024, 1024);
}

int32_t ReadDiff_AC_Path(DUTContext* h, int32_t n, int32_t band, int32_t index, char* o1, char* o2, char* o3,
                         char* o4, char* o5, char* o6, char* o7, char* o8)
{
    char* out[8] = {o1, o2, o3, o4, o5, o6, o7, o8};
    const char letter = PathLetter(index);
    TableRead r(n, Range::UpTo1);
    // Matches the lengths of kDiff2G4 and kDiff5G8. For a nonzero band only o1 to o4 are queued
    // and o5 to o8 are left out.
    const size_t count = band != 0 ? 4 : 8;
    for (size_t i = 0; i < count; ++i)
        r.PathStyle(band != 0 ? kDiff2G4[i] : kDiff5G8[i], letter, out[i]);
    return r.RunOn(h, 1024);
}

}  // extern "C"

namespace {

// The three- and four-stream sets of a path pair: names per band, the
// first letter's tables into the first half of the outputs.
std::vector<const char*> SetOf(int32_t band, bool fourStreams)
{
    // Four streams have one name at 2.4 GHz and two at 5 GHz, so a pair needs two or four slots.
    if (fourStreams)
        return band != 0 ? std::vector<const char*>{"TX_POWER_DIFF_40BW4S_20BW4S_"}
                         : std::vector<const char*>{"TX_POWER_DIFF_5G_40BW4S_20BW4S_", "TX_POWER_DIFF_5G_80BW4S_160BW4S_"};
    // Three names at 2.4 GHz, six at 5 GHz. Only pointers to string literals are copied, and those
    // live for the whole program.
    return band != 0 ? std::vector<const char*>(std::begin(kDiff2G3), std::end(kDiff2G3))
                     : std::vector<const char*>(std::begin(kDiff5G6), std::end(kDiff5G6));
}

// 3SS: all of the first letter (outputs 0..), then all of the second (6..).
// 4SS: per name the first then the second letter (outputs 0, 1, 2, 3).
template <class Step>
void PairSteps(int32_t band, int32_t selector, bool fourStreams, Step step)
{
    const Pair p = PairLetters(selector);
    const auto names = SetOf(band, fourStreams);
    if (fourStreams) {
        // Slots alternate by letter. At 5 GHz, name 1 (80BW4S) goes to slots 2 and 3; at 2.4 GHz
        // the single name uses 0 and 1 only.
        for (size_t i = 0; i < names.size(); ++i) {
            step(Lettered(names[i], p.first), 2 * i);
            step(Lettered(names[i], p.second), 2 * i + 1);
        }
        return;
    }
    for (size_t i = 0; i < names.size(); ++i)
        step(Lettered(names[i], p.first), i);
    // The offset stays 6 for both bands. At 2.4 GHz the three names fill 0 to 2 and 6 to 8,
    // leaving 3 to 5 and 9 to 11 unused; at 5 GHz all twelve are used.
    for (size_t i = 0; i < names.size(); ++i)
        step(Lettered(names[i], p.second), 6 + i);
}

}  // namespace

extern "C" {

int32_t ReadDiff_AC_D_3SS(DUTContext* h, int32_t n, int32_t band, int32_t selector, char* o1, char* o2, char* o3,
                          char* o4, char* o5, char* o6, char* o7, char* o8, char* o9, char* o10, char* o11, char* o12)
{
    // Twelve slots, six for each letter, as PairSteps numbers them when fourStreams is false.
    char* out[12] = {o1, o2, o3, o4, o5, o6, o7, o8, o9, o10, o11, o12};
    TableRead r(n, Range::Uncompared);
    // PairSteps delivers full names, but PathStyle wants prefix and letter apart, so the last
    // character is split off again. The name is never empty because Lettered has just added that
    // letter.
    PairSteps(band, selector, false,
              [&](const std::string& name, size_t i) { r.PathStyle(name.substr(0, name.size() - 1), name.back(), out[i]); });
    return r.RunOn(h, 1024);
}

int32_t WriteDiff_AC_D_3SS(DUTContext* h, int32_t n, int32_t band, int32_t selector, const char* v1, const char* v2,
                           const char* v3, const char* v4, const char* v5, const char* v6, const char* v7,
                           const char* v8, const char* v9, const char* v10, const char* v11, const char* v12)
{
    const char* in[12] = {v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12};
    TableWrite w(n);
    // Passing the same band and selector as ReadDiff_AC_D_3SS gives v1 to v12 the same tables as
    // o1 to o12.
    PairSteps(band, selector, false, [&](const std::string& name, size_t i) { w.Table(name, in[i]); });
    return w.Run(h, 1024, 1024);
}

int32_t ReadDiff_AC_D_4SS(DUTContext* h, int32_t n, int32_t band, int32_t selector, char* o1, char* o2, char* o3,
                          char* o4)
{
    // Four slots are enough: the highest index at 5 GHz is 2 * 1 + 1 = 3.
    char* out[4] = {o1, o2, o3, o4};
    TableRead r(n, Range::Uncompared);
    // For a nonzero band only o1 and o2 are queued, as the first and second letter of the single
    // 40BW4S name.
    PairSteps(band, selector, true,
              [&](const std::string& name, size_t i) { r.PathStyle(name.substr(0, name.size() - 1), name.back(), out[i]); });
    return r.RunOn(h, 1024);
}

int32_t WriteDiff_AC_D_4SS(DUTContext* h, int32_t n, int32_t band, int32_t selector, const char* v1, const char* v2,
                           const char* v3, const char* v4)
{
    const char* in[4] = {v1, v2, v3, v4};
    TableWrite w(n);
    // Values alternate between the two letters, not grouped by letter as in the 3SS write: v1 and
    // v2 belong to the same table name.
    PairSteps(band, selector, true, [&](const std::string& name, size_t i) { w.Table(name, in[i]); });
    return w.Run(h, 1024, 1024);
}

}  // extern "C"

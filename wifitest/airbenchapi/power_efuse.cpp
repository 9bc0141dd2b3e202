// Power calibration tables in efuse, read and written through the driver.
#include "wifitest/airbenchapi/exchange.h"
#include "wifitest/airbenchapi/power_tables.h"

using namespace airbench;

namespace {

// Exports C functions that read and write transmit power calibration tables under efuse keys
// starting with HW_. A table export builds a TableRead or TableWrite for one interface, queues
// keys paired with the caller's buffers or strings, and runs the queue last. Reads go one of two
// ways: through RunLenient, where the interface is 0 or comes from Fixed, or through the ordinary
// run, where the caller's n is passed on with a Range. Nothing is kept between calls, so the queue
// must be complete before the run.
int32_t Lenient(DUTContext* h, const TableRead& read)
{
    return WithDut(h, [&](DUTContext& ctx) { return read.RunLenient(ctx, 4500); });
}

// wlan0, wlan1, or wlan2 for any other number.
int32_t Fixed(int32_t n)
{
    // Negative numbers also end up as 2: Fixed(-1) and Fixed(7) both give 2, so the result can be
    // used with Range::Any.
    return n == 0 ? 0 : n == 1 ? 1 : 2;
}

// The seven 2.4 GHz keys of the lenient 38C reads.
void Keys38C(TableRead& r, char* cckA, char* cckB, char* ht40A, char* ht40B, char* diff2S, char* diff20,
             char* diffOfdm)
{
    // Each key is tied to the buffer of the same meaning; ReadFCW_38C_Efuse and
    // ReadFCW_38C_Efuse_2G both rely on this one pairing.
    r.EfuseTable("HW_TX_POWER_CCK_A", cckA);
    r.EfuseTable("HW_TX_POWER_CCK_B", cckB);
    r.EfuseTable("HW_TX_POWER_HT40_1S_A", ht40A);
    r.EfuseTable("HW_TX_POWER_HT40_1S_B", ht40B);
    r.EfuseTable("HW_TX_POWER_DIFF_HT40_2S", diff2S);
    r.EfuseTable("HW_TX_POWER_DIFF_HT20", diff20);
    r.EfuseTable("HW_TX_POWER_DIFF_OFDM", diffOfdm);
}

// Efuse keys of the 11ac difference tables: "HW_" and the table name.
template <class Step>
void AcKeys(int32_t band, Step step)
{
    // The index i is passed through unchanged, because callers use it to pick the matching slot in
    // their eight-element arrays.
    ForEachAcDifference(band, [&](const std::string& name, size_t i, bool twoBlanks) {
        // The third argument is the separator as text, two blanks or one; the read exports hand it
        // to EfuseTable and the write exports ignore it.
        step("HW_" + name, i, twoBlanks ? "  " : " ");
    });
}

}  // namespace

extern "C" {

// The unnamed third parameter is ignored. Only the four base tables are written here; the
// difference tables go through WriteDiff_38C_Efuse.
int32_t WriteFCW_38C_Efuse(DUTContext* h, int32_t n, int32_t, const char* cckA, const char* cckB, const char* ht40A,
                           const char* ht40B)
{
    TableWrite w(n);
    w.Efuses({{"HW_TX_POWER_CCK_A", cckA},
              {"HW_TX_POWER_CCK_B", cckB},
              {"HW_TX_POWER_HT40_1S_A", ht40A},
              {"HW_TX_POWER_HT40_1S_B", ht40B}});
    return w.Run(h, 1024, 1024);
}

// Takes no CCK tables, since only the two 5 GHz HT40 keys are written.
int32_t WriteFCW_38C_Efuse_5G(DUTContext* h, int32_t n, int32_t, const char* ht40A, const char* ht40B)
{
    TableWrite w(n);
    w.Efuses({{"HW_TX_POWER_5G_HT40_1S_A", ht40A}, {"HW_TX_POWER_5G_HT40_1S_B", ht40B}});
    return w.Run(h, 1024, 1024);
}

int32_t WriteDiff_38C_Efuse(DUTContext* h, int32_t n, const char* diff2S, const char* diff20, const char* diffOfdm)
{
    TableWrite w(n);
    w.Efuses({{"HW_TX_POWER_DIFF_HT40_2S", diff2S}, {"HW_TX_POWER_DIFF_HT20", diff20}, {"HW_TX_POWER_DIFF_OFDM", diffOfdm}});
    return w.Run(h, 1024, 1024);
}

int32_t WriteDiff_38C_Efuse_5G(DUTContext* h, int32_t n, const char* diff2S, const char* diff20, const char* diffOfdm)
{
    TableWrite w(n);
    w.Efuses({{"HW_TX_POWER_DIFF_5G_HT40_2S", diff2S},
              {"HW_TX_POWER_DIFF_5G_HT20", diff20},
              {"HW_TX_POWER_DIFF_5G_OFDM", diffOfdm}});
    return w.Run(h, 1024, 1024);
}

// Path A only, with HT20 and OFDM differences sharing one key, unlike the 38C layout that has a
// key for each.
int32_t WriteFCW_17E_Efuse(DUTContext* h, int32_t n, const char* cckA, const char* ht40A, const char* diff20Ofdm)
{
    TableWrite w(n);
    w.Efuses({{"HW_TX_POWER_CCK_A", cckA}, {"HW_TX_POWER_HT40_1S_A", ht40A}, {"HW_TX_POWER_DIFF_HT20_OFDM", diff20Ofdm}});
    return w.Run(h, 1024, 1024);
}

int32_t WriteFCW_43E_Efuse(DUTContext* h, int32_t n, const char* cckA, const char* cckB, const char* ht40A,
                           const char* ht40B, const char* diff1A, const char* diff1B, const char* diff2A,
                           const char* diff2B)
{
    TableWrite w(n);
    // Rows are paths A and B, and columns follow the four Efuse calls in the loop. Reordering one
    // without the other would store a table under the wrong key.
    const char* values[2][4] = {{cckA, ht40A, diff1A, diff2A}, {cckB, ht40B, diff1B, diff2B}};
    for (int path = 0; path < 2; ++path) {
        const char letter = path == 0 ? 'A' : 'B';
        // The std::string is needed: adding a char to a bare literal would move the pointer
        // instead of appending the letter.
        w.Efuse(std::string("HW_TX_POWER_CCK_") + letter, values[path][0]);
        w.Efuse(std::string("HW_TX_POWER_HT40_1S_") + letter, values[path][1]);
        w.Efuse(std::string("HW_TX_POWER_DIFF_20BW1S_OFDM1T_") + letter, values[path][2]);
        w.Efuse(std::string("HW_TX_POWER_DIFF_40BW2S_20BW2S_") + letter, values[path][3]);
    }
    return w.Run(h, 1024, 1024);
}

int32_t WriteEfuseFCW_HT40_1S_D(DUTContext* h, int32_t n, int32_t band, const char* ht40A, const char* ht40B)
{
    TableWrite w(n);
    // Band 0 selects the 5 GHz keys and any other value the 2.4 GHz keys.
    w.Efuse(band != 0 ? "HW_TX_POWER_HT40_1S_A" : "HW_TX_POWER_5G_HT40_1S_A", ht40A);
    // Path B passes a separator of two blanks, while path A uses the default.
    w.Efuse(band != 0 ? "HW_TX_POWER_HT40_1S_B" : "HW_TX_POWER_5G_HT40_1S_B", ht40B, "  ");
    return w.Run(h, 1024, 1024);
}

int32_t WriteEfuseFCW_HT40_1S(DUTContext* h, int32_t n, const char* ht40A, const char* ht40B)
{
    // Band 0 is fixed, so this entry writes the 5 GHz tables.
    return WriteEfuseFCW_HT40_1S_D(h, n, 0, ht40A, ht40B);
}

int32_t WriteFCW_38C_Efuse_Sync(DUTContext* h, int32_t n)
{
    // Sends one command and no table; for n = 1 the line is "iwpriv wlan1 efuse_sync".
    return OkStop(h, 1024, {Format("iwpriv wlan%d efuse_sync", n)});
}

int32_t WriteFCW_43CD_Efuse_Sync(DUTContext* h, int32_t n)
{
    return WriteFCW_38C_Efuse_Sync(h, n);
}

int32_t ReadFCWEfuse_HT40_1S(DUTContext* h, int32_t n, int32_t, char* ht40A, char* ht40B)
{
    // The unnamed band parameter has no effect: the keys are the 5 GHz ones whatever the caller
    // passes.
    TableRead r(n, Range::UpTo1);
    r.EfuseTable("HW_TX_POWER_5G_HT40_1S_A", ht40A);
    r.EfuseTable("HW_TX_POWER_5G_HT40_1S_B", ht40B);
    return r.RunOn(h, 1024);
}

int32_t ReadFCWEfuse_HT40_1S_D(DUTContext* h, int32_t n, int32_t band, int32_t selector, char* first, char* second)
{
    // The selector picks two path letters, which are appended to the prefix; first and second
    // follow the order of the pair.
    const Pair p = PairLetters(selector);
    const char* prefix = band != 0 ? "HW_TX_POWER_HT40_1S_" : "HW_TX_POWER_5G_HT40_1S_";
    TableRead r(n, Range::UpTo2);
    r.EfusePathStyle(prefix, p.first, first);
    r.EfusePathStyle(prefix, p.second, second);
    return r.RunOn(h, 1024);
}

int32_t ReadFCW_38C_Efuse(DUTContext* h, int32_t, int32_t, char* cckA, char* cckB, char* ht40A, char* ht40B,
                          char* diff2S, char* diff20, char* diffOfdm)
{
    // Both unnamed numbers are ignored, and the read is made for interface 0.
    TableRead r(0, Range::Zero);
    Keys38C(r, cckA, cckB, ht40A, ht40B, diff2S, diff20, diffOfdm);
    return Lenient(h, r);
}

int32_t ReadFCW_38C_Efuse_2G(DUTContext* h, int32_t n, int32_t, char* cckA, char* cckB, char* ht40A, char* ht40B,
                             char* diff2S, char* diff20, char* diffOfdm)
{
    // Fixed has already mapped n to 0, 1 or 2, so the read uses Range::Any.
    TableRead r(Fixed(n), Range::Any);
    Keys38C(r, cckA, cckB, ht40A, ht40B, diff2S, diff20, diffOfdm);
    return Lenient(h, r);
}

int32_t ReadFCW_38C_Efuse_5G(DUTContext* h, int32_t, int32_t, int32_t, int32_t, char* ht40A, char* ht40B,
                             char* diff2S, char* diff20, char* diffOfdm)
{
    // All four unnamed numbers are ignored; like ReadFCW_38C_Efuse, this reads from interface 0.
    TableRead r(0, Range::Zero);
    r.EfuseTable("HW_TX_POWER_5G_HT40_1S_A", ht40A);
    r.EfuseTable("HW_TX_POWER_5G_HT40_1S_B", ht40B);
    r.EfuseTable("HW_TX_POWER_DIFF_5G_HT40_2S", diff2S);
    r.EfuseTable("HW_TX_POWER_DIFF_5G_HT20", diff20);
    r.EfuseTable("HW_TX_POWER_DIFF_5G_OFDM", diffOfdm);
    return Lenient(h, r);
}

int32_t ReadFCW_17E_Efuse(DUTContext* h, int32_t n, int32_t, char* cckA, char* ht40A, char* diff20Ofdm)
{
    TableRead r(Fixed(n), Range::Any);
    r.EfuseTable("HW_TX_POWER_CCK_A", cckA);
    r.EfuseTable("HW_TX_POWER_HT40_1S_A", ht40A);
    r.EfuseTable("HW_TX_POWER_DIFF_HT20_OFDM", diff20Ofdm);
    return Lenient(h, r);
}

int32_t ReadFCW_43E_Efuse(DUTContext* h, int32_t n, int32_t, char* cckA, char* cckB, char* ht40A, char* ht40B,
                          char* diff1A, char* diff1B, char* diff2A, char* diff2B)
{
    // Both reads share one WithDut call and therefore the same context.
    return WithDut(h, [&](DUTContext& ctx) {
        // For n = 5 this part reads from wlan2, whereas the strict part below is given 5 itself.
        TableRead lenient(Fixed(n), Range::Any);
        lenient.EfuseTable("HW_TX_POWER_CCK_A", cckA);
        lenient.EfuseTable("HW_TX_POWER_CCK_B", cckB);
        lenient.EfuseTable("HW_TX_POWER_HT40_1S_A", ht40A);
        lenient.EfuseTable("HW_TX_POWER_HT40_1S_B", ht40B);
        // The result is dropped, so a failure among the CCK and HT40 tables does not stop the
        // difference tables from being read.
        lenient.RunLenient(ctx, 4500);
        TableRead strict(n, Range::UpTo2);
        strict.EfuseTable("HW_TX_POWER_DIFF_20BW1S_OFDM1T_A", diff1A);
        strict.EfuseTable("HW_TX_POWER_DIFF_20BW1S_OFDM1T_B", diff1B);
        strict.EfuseTable("HW_TX_POWER_DIFF_40BW2S_20BW2S_A", diff2A, "  ");
        strict.EfuseTable("HW_TX_POWER_DIFF_40BW2S_20BW2S_B", diff2B, "  ");
        // The return value reflects the four difference tables only.
        return strict.Run(ctx, 4500);
    });
}

int32_t ReadEfuseDiff_AC(DUTContext* h, int32_t n, char* o1, char* o2, char* o3, char* o4, char* o5, char* o6,
                         char* o7, char* o8)
{
    // Slots are filled by the index that AcKeys supplies, which must stay within 0 to 7.
    char* out[8] = {o1, o2, o3, o4, o5, o6, o7, o8};
    TableRead r(n, Range::UpTo1);
    AcKeys(0, [&](const std::string& key, size_t i, const char* blanks) { r.EfuseTable(key, out[i], blanks); });
    return r.RunOn(h, 1024);
}

int32_t WriteEfuseDiff_AC(DUTContext* h, int32_t n, const char* v1, const char* v2, const char* v3, const char* v4,
                          const char* v5, const char* v6, const char* v7, const char* v8)
{
    const char* in[8] = {v1, v2, v3, v4, v5, v6, v7, v8};
    TableWrite w(n);
    // The blanks argument matters to reads only, so it is left unnamed here.
    AcKeys(0, [&](const std::string& key, size_t i, const char*) { w.Efuse(key, in[i]); });
    return w.Run(h, 1024, 1024);
}

int32_t ReadEfuseDiff_AC_D(DUTContext* h, int32_t n, int32_t band, char* o1, char* o2, char* o3, char* o4, char* o5,
                           char* o6, char* o7, char* o8)
{
    char* out[8] = {o1, o2, o3, o4, o5, o6, o7, o8};
    TableRead r(n, Range::UpTo2);
    // The same walk as ReadEfuseDiff_AC, but the caller chooses the band instead of a fixed 0.
    AcKeys(band, [&](const std::string& key, size_t i, const char* blanks) { r.EfuseTable(key, out[i], blanks); });
    return r.RunOn(h, 1024);
}

int32_t WriteEfuseDiff_AC_D(DUTContext* h, int32_t n, int32_t band, const char* v1, const char* v2, const char* v3,
                            const char* v4, const char* v5, const char* v6, const char* v7, const char* v8)
{
    const char* in[8] = {v1, v2, v3, v4, v5, v6, v7, v8};
    TableWrite w(n);
    // Uses the same key order as ReadEfuseDiff_AC_D, so v1 to v8 line up with o1 to o8 for the
    // same band.
    AcKeys(band, [&](const std::string& key, size_t i, const char*) { w.Efuse(key, in[i]); });
    return w.Run(h, 1024, 1024);
}

}  // extern "C"

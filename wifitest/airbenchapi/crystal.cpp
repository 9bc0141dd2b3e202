// Crystal capacitor, antenna and legacy-OFDM differences, thermal references,
// PA and efuse types, K-free, driver settings, test-mode version and the
// logic-analyser capture.
#include "wifitest/airbenchapi/exchange.h"

using namespace airbench;

namespace {

// With n 1, name "11N_XCAP" and value 32 the line is "flash set HW_WLAN1_11N_XCAP 32". The result
// follows the ok-stop rule alone; the setting is not read back, and the value is sent without a
// range check.
int32_t FlashSetInt(DUTContext* h, int32_t n, const char* name, int32_t value)
{
    return OkStop(h, 1024, {Format("flash set HW_WLAN%d_%s %d", n, name, value)});
}

// "flash get HW_WLAN<n>_NAME", then "flash read" scanned as
// "data:HW_WLAN<m>_NAME=%d" + 0x07, where m is n, or 0 for the readers that
// serve only interface 0.
struct FlashIntRead {
    int32_t result;
    std::string reply;  // the data reply when nothing converted
};

// n selects the setting that is asked for, patternIf the interface number expected in the answer.
// The caller's value is written only when a number converted, so it keeps its old content
// otherwise.
FlashIntRead ReadFlashInt(DUTContext& ctx, size_t replySize, int32_t n, int32_t patternIf, const char* name,
                          int32_t* value)
{
    Exchange ex(ctx, replySize);
    ex.Send(Format("flash get HW_WLAN%d_%s", n, name));
    if (ex.StoppedByOk())
        return {0, {}};
    // The doubled percent sign survives Format as a single one, leaving "%d" for the scan to
    // convert.
    const auto q = FlashReadScan(ex, Format("data:HW_WLAN%d_%s=%%d\a", patternIf, name));
    StoreInt(q.scan, 0, value);
    // A failed "flash read" also leaves the count at 0. The test of Core() keeps that case apart,
    // so a reply is handed back only when one arrived and did not match.
    const bool unconverted = ex.Core() == 1 && q.scan.count == 0;
    // The text is returned as a string of its own because ex ends with this function.
    return {q.result, unconverted ? ex.Reply() : std::string()};
}

// For readers that have no use for an unmatched reply: its text is dropped and only the result is
// passed on.
int32_t FlashReadInt(DUTContext* h, size_t replySize, int32_t n, int32_t patternIf, const char* name, int32_t* value)
{
    return WithDut(h, [&](DUTContext& ctx) { return ReadFlashInt(ctx, replySize, n, patternIf, name, value).result; });
}

// Gives the interface number expected in an efuse answer. Anything other than 0 and 1 becomes 2,
// while the command line itself still names n.
int32_t EfuseIf(int32_t n)
{
    return n == 0 ? 0 : n == 1 ? 1 : 2;
}

// The value is scanned as hexadecimal, matching the "%02x" of the efuse writers: "1f" in the
// answer is stored as 31.
int32_t EfuseReadHex(DUTContext* h, int32_t n, const char* name, int32_t* value)
{
    return WithDut(h, [&](DUTContext& ctx) {
        const auto q = Query(ctx, 4500, Format("iwpriv wlan%d efuse_get %s", n, name),
                             Format("data:wlan%d     efuse_get:%s=%%x\a", EfuseIf(n), name));
        StoreInt(q.scan, 0, value);
        return q.result;
    });
}

// get_mib queries: the first number is the interface the device names (read
// and dropped), the second the value.
int32_t GetMib(DUTContext* h, int32_t n, const char* mib, bool fourNumbers, int32_t* value)
{
    return WithDut(h, [&](DUTContext& ctx) {
        // These patterns go to the scan without passing through Format, so their percent signs are
        // single. The four-number form spells out three zeros as fixed text, which keeps the value
        // at index 1 in both forms.
        const auto q = Query(ctx, 1024, Format("iwpriv wlan%d get_mib %s >//tmp//MP.txt", n, mib),
                             fourNumbers ? "data:wlan%d \tget_mib:0  0  0  %d\a" : "data:wlan%d \tget_mib:%d\a");
        // An answer that supplies only the interface number leaves the caller's value as it was.
        StoreInt(q.scan, 1, value);
        return q.result;
    });
}

}  // namespace

extern "C" {

int32_t WriteXCAP(DUTContext* h, int32_t n, int32_t value)
{
    return FlashSetInt(h, n, "11N_XCAP", value);
}

int32_t WriteXCAP2(DUTContext* h, int32_t n, int32_t value)
{
    return FlashSetInt(h, n, "11N_XCAP_2", value);
}

int32_t ReadXCAP(DUTContext* h, int32_t n, int32_t* value, char* text)
{
    return WithDut(h, [&](DUTContext& ctx) {
        const auto r = ReadFlashInt(ctx, 4500, n, n, "11N_XCAP", value);
        // The unmatched reply is given to the caller only for interfaces other than 0 and 1; for
        // those two the text buffer is not touched.
        if (r.result == 0 && !r.reply.empty() && n != 0 && n != 1)
            CopyText(r.reply, text);
        return r.result;
    });
}

int32_t ReadXCAP2(DUTContext* h, int32_t n, int32_t* value)
{
    return FlashReadInt(h, 4500, n, n, "11N_XCAP_2", value);
}

int32_t WriteAntCdiff(DUTContext* h, int32_t n, int32_t value)
{
    return FlashSetInt(h, n, "11N_ANTPWD_C", value);
}

int32_t ReadAntCdiff(DUTContext* h, int32_t n, int32_t* value)
{
    return FlashReadInt(h, 4500, n, 0, "11N_ANTPWD_C", value);
}

int32_t WriteLOFDMdiff(DUTContext* h, int32_t n, int32_t value)
{
    return FlashSetInt(h, n, "11N_LOFDMPWDA", value);
}

int32_t WriteLOFDMdiff_B(DUTContext* h, int32_t n, int32_t value)
{
    return FlashSetInt(h, n, "11N_LOFDMPWDB", value);
}

int32_t ReadLOFDMdiff(DUTContext* h, int32_t n, int32_t* value)
{
    return FlashReadInt(h, 4500, n, 0, "11N_LOFDMPWDA", value);
}

int32_t ReadLOFDMdiff_B(DUTContext* h, int32_t n, int32_t* value)
{
    return FlashReadInt(h, 4500, n, 0, "11N_LOFDMPWDB", value);
}

int32_t WriteThermalTSSI(DUTContext* h, int32_t n, int32_t value)
{
    return FlashSetInt(h, n, "11N_THER", value);
}

int32_t WriteThermalTSSI2(DUTContext* h, int32_t n, int32_t value)
{
    return FlashSetInt(h, n, "11N_THER_2", value);
}

// Writes the same setting as WriteThermalTSSI2, so whichever of the two is called last decides the
// stored value.
int32_t WriteThermal2(DUTContext* h, int32_t n, int32_t value)
{
    return FlashSetInt(h, n, "11N_THER_2", value);
}

int32_t WriteThermalTSSI3(DUTContext* h, int32_t n, int32_t value)
{
    return FlashSetInt(h, n, "11N_THER_3", value);
}

int32_t WriteThermalTSSI4(DUTContext* h, int32_t n, int32_t value)
{
    return FlashSetInt(h, n, "11N_THER_4", value);
}

// On a reply that did not match, the text receives that reply with ">>" in front, for each
// interface number, unlike ReadXCAP. In the other cases the buffer is left alone, so a caller that
// prints it should clear it first.
int32_t ReadThermalTSSI(DUTContext* h, int32_t n, int32_t* value, char* text)
{
    return WithDut(h, [&](DUTContext& ctx) {
        const auto r = ReadFlashInt(ctx, 1024, n, n, "11N_THER", value);
        if (r.result == 0 && !r.reply.empty())
            CopyText(">>" + r.reply, text);
        return r.result;
    });
}

int32_t ReadThermalTSSI2(DUTContext* h, int32_t n, int32_t* value)
{
    return FlashReadInt(h, 1024, n, n, "11N_THER_2", value);
}

int32_t ReadThermal2(DUTContext* h, int32_t n, int32_t* value)
{
    return FlashReadInt(h, 1024, n, n, "11N_THER_2", value);
}

int32_t ReadThermalTSSI3(DUTContext* h, int32_t n, int32_t* value)
{
    return FlashReadInt(h, 1024, n, n, "11N_THER_3", value);
}

int32_t ReadThermalTSSI4(DUTContext* h, int32_t n, int32_t* value)
{
    return FlashReadInt(h, 1024, n, n, "11N_THER_4", value);
}

int32_t WritePAType(DUTContext* h, int32_t n, int32_t value)
{
    return FlashSetInt(h, n, "11N_PA_TYPE", value);
}

int32_t ReadPAType(DUTContext* h, int32_t n, int32_t* value)
{
    return FlashReadInt(h, 1024, n, n, "11N_PA_TYPE", value);
}

int32_t SetKFreeOnOff(DUTContext* h, int32_t n, int32_t value)
{
    return FlashSetInt(h, n, "11N_KFREE_ENABLE", value);
}

// The two lines go out in order, and a stop at C9 means CC is not sent. A result of 0 therefore
// does not mean that nothing was sent.
int32_t WriteFCW_43D_EFUSE_TYPE(DUTContext* h, int32_t n, int32_t c9, int32_t cc)
{
    return OkStop(h, 1024,
                  {Format("flash set HW_WLAN%d_11N_TRSWPAPE_C9 %d", n, c9),
                   Format("flash set HW_WLAN%d_11N_TRSWPAPE_CC %d", n, cc)});
}

// CC is asked for only after C9 succeeded. If CC then fails, the result is 0 although c9 may
// already hold its new value.
int32_t ReadFCW_43D_EFUSE_TYPE(DUTContext* h, int32_t n, int32_t* c9, int32_t* cc)
{
    return WithDut(h, [&](DUTContext& ctx) {
        if (ReadFlashInt(ctx, 4500, n, n, "11N_TRSWPAPE_C9", c9).result == 0)
            return 0;
        return ReadFlashInt(ctx, 4500, n, n, "11N_TRSWPAPE_CC", cc).result;
    });
}

// Two hexadecimal digits are a minimum width, not a limit: 10 is sent as "0a", 300 as "12c". The
// cast gives "%x" the unsigned argument it requires.
int32_t WriteXCAP_Efuse(DUTContext* h, int32_t n, int32_t value)
{
    return OkStop(h, 1024, {Format("iwpriv wlan%d efuse_set HW_11N_XCAP=%02x", n, static_cast<unsigned>(value))});
}

int32_t ReadXCAP_Efuse(DUTContext* h, int32_t n, int32_t* value)
{
    return EfuseReadHex(h, n, "HW_11N_XCAP", value);
}

int32_t WriteThermalTSSI_Efuse(DUTContext* h, int32_t n, int32_t value)
{
    return OkStop(h, 1024, {Format("iwpriv wlan%d efuse_set HW_11N_THER=%02x", n, static_cast<unsigned>(value))});
}

int32_t ReadThermalTSSI_Efuse(DUTContext* h, int32_t n, int32_t* value)
{
    return EfuseReadHex(h, n, "HW_11N_THER", value);
}

// Unlike the flash writers, this needs a reply that acknowledges the line, as judged by Ack.
int32_t WriteWLAN_XCAP_XCAP_Dynaic(DUTContext* h, int32_t n, int32_t xcap)
{
    return Ack(h, 4500, Format("iwpriv wlan%d mp_phypara xcap=%d", n, xcap));
}

// The interface argument has no name because the line addresses wlan0 whatever the caller passes.
int32_t WriteWLAN_XCAP_AntCdiff_Dynaic(DUTContext* h, int32_t, int32_t antBdiff)
{
    return Ack(h, 4500, Format("iwpriv wlan0 mp_phypara  antBdiff=%d", antBdiff));
}

int32_t WriteWLAN_XCAP_AntCdiff(DUTContext* h, int32_t, int32_t xcap, int32_t antBdiff)
{
    return Ack(h, 4500, Format("iwpriv wlan0 mp_phypara xcap=%d,antBdiff=%d", xcap, antBdiff));
}

int32_t QueryPAType(DUTContext* h, int32_t n, int32_t* value)
{
    return GetMib(h, n, "pa_type", true, value);
}

int32_t QueryPAType_5370A(DUTContext* h, int32_t n, int32_t* value)
{
    return GetMib(h, n, "use_intpa5370A", false, value);
}

int32_t QueryRFEType(DUTContext* h, int32_t n, int32_t* value)
{
    return GetMib(h, n, "rfe_type", false, value);
}

// Passing nullptr drops the number, which StoreInt permits. The caller learns only the result of
// the query, not the setting's value.
int32_t QueryEfuseUsage(DUTContext* h, int32_t n)
{
    return GetMib(h, n, "use_efuse", true, nullptr);
}

// The address is scanned but not handed out; the result alone is of use. The interface number in
// the answer is scanned too, so it is not compared with n.
int32_t QueryFlashWlanNum(DUTContext* h, int32_t n)
{
    return WithDut(h, [&](DUTContext& ctx) {
        return Query(ctx, 1024, Format("flash get HW_WLAN%d_WLAN_ADDR", n), "data:HW_WLAN%d_WLAN_ADDR=%s").result;
    });
}

// The version is stored only when the answer carries it as a number. A result of 1 can also come
// from the paths that store nothing, so the caller should set a starting value.
int32_t QueryMPVersion(DUTContext* h, int32_t n, int32_t* version)
{
    return WithDut(h, [&](DUTContext& ctx) {
        Exchange ex(ctx, 1024);
        ex.Send(Format("iwpriv wlan%d mp_version >//tmp//MP.txt", n));
        if (ex.StoppedByOk())
            return 0;
        // For other interfaces the sent command is enough: no "flash read" follows and version
        // stays untouched.
        if (n != 0 && n != 1)
            return 1;
        const auto first = FlashReadScan(ex, Format("data:wlan%d     mp_version:%%d\a", n));
        // The second scan is meant only for a reply that arrived without a number. A failed link
        // or a converted number ends here with 1.
        if (ex.Core() != 1 || first.scan.count > 0) {
            StoreInt(first.scan, 0, version);
            return 1;
        }
        // Some test-mode versions print another separator: accept any.
        return FlashReadScan(ex, Format("data:wlan%d     mp_version%%c\a", n)).result;
    });
}

// The int8_t arguments are promoted to int when passed on to Format, so "%d" prints them as
// numbers and not as characters. A result of 1 says the line was delivered; the reply's content is
// not examined.
int32_t StartLAmode(DUTContext* h, int8_t trigSel, int32_t trigSigSel, int32_t dmaDataSel, int32_t triggerTime,
                    int32_t pollingTime, int32_t dbgPort, int8_t triggerEdge, int8_t n)
{
    return Delivered(h, 4500,
                     Format("echo lamode 1 %d %d %d %d %d %d %d > proc/wlan%d/cmd", trigSel, trigSigSel, dmaDataSel,
                            triggerTime, pollingTime, dbgPort, triggerEdge, n));
}

}  // extern "C"

// Test mode and the radio settings, one setting per export.
#include "wifitest/airbenchapi/antenna.h"
#include "wifitest/airbenchapi/exchange.h"

using namespace airbench;

namespace {

// down, one driver setting, up, mp_start: the settings the driver reads only
// while the interface comes up.
int32_t RestartWith(DUTContext* h, int32_t n, const std::string& setting)
{
    return OkStop(h, 512,
                  {Format("ifconfig wlan%d down", n), setting, Format("ifconfig wlan%d up", n),
                   Format("iwpriv wlan%d mp_start", n)});
}

// A line built around caller text is refused (0, nothing sent) when the text
// is not of its kind or the line would not fit the export's command buffer.
bool Fits(const std::string& line, size_t commandBuffer)
{
    // Strictly less, so that the terminating zero also fits: with a buffer of 128 the longest line
    // is 127 characters.
    return line.size() < commandBuffer;
}

}  // namespace

extern "C" {

// Bound to interface 0; StartTest_DualMac sends the same command to a chosen interface.
int32_t StartTest(DUTContext* h)
{
    return Ack(h, 128, "iwpriv wlan0 mp_start");
}

int32_t StartTest_DualMac(DUTContext* h, int32_t n)
{
    return Ack(h, 128, Format("iwpriv wlan%d mp_start", n));
}

int32_t StopTest(DUTContext* h, int32_t n)
{
    return Ack(h, 128, Format("iwpriv wlan%d mp_stop", n));
}

int32_t SetMode(DUTContext* h, int32_t mode, int32_t n)
{
    // Mode 0 selects "a" and mode 1 "bg". For any other mode the line is still sent, with nothing
    // after "mp_phyband ".
    const char* band = mode == 0 ? "a" : mode == 1 ? "bg" : "";
    return OkStop(h, 4500, {Format("iwpriv wlan%d mp_phyband %s", n, band)});
}

int32_t SetMode_5370A(DUTContext* h, int32_t mode, int32_t n)
{
    // The numbers run against the mode: mode 0 sends 2 and mode 1 sends 1. Unlike in RestartWith,
    // the setting goes out before the interface is taken down, and the down, up and mp_start lines
    // follow it.
    const char* band = mode == 0 ? "2" : mode == 1 ? "1" : "";
    return OkStop(h, 4500,
                  {Format("iwpriv wlan%d set_mib phyBandSelect=%s", n, band), Format("ifconfig wlan%d down", n),
                   Format("ifconfig wlan%d up", n), Format("iwpriv wlan%d mp_start", n)});
}

int32_t SetChannel(DUTContext* h, int32_t channel, int32_t, int32_t n, int32_t, int32_t channel2, int32_t syn)
{
    // The unnamed parameters are accepted but not sent. Channel 36 on interface 0 with channel2 0
    // and syn 1 gives "iwpriv wlan0 mp_channel 36,channel2=0,syn=1".
    return OkStop(h, 4500, {Format("iwpriv wlan%d mp_channel %d,channel2=%d,syn=%d", n, channel, channel2, syn)});
}

int32_t SetBandwidth(DUTContext* h, int32_t bw40, int32_t shortGI, int32_t n, int32_t txsc)
{
    return OkStop(h, 4500,
                  {Format("iwpriv wlan%d mp_bandwidth 40M=%d,shortGI=%d,txsc=%d", n, bw40, shortGI, txsc)});
}

int32_t SetDataRate(DUTContext* h, int32_t rate, int32_t, int32_t n, int32_t)
{
    return OkStop(h, 4500, {Format("iwpriv wlan%d mp_rate %d", n, rate)});
}

// Argument positions matter here, since most parameters are plain integers of one type: patha is
// the fourth, n the sixth and pathb the eighth. The others are ignored.
int32_t SetTxPower(DUTContext* h, int32_t, int32_t, int32_t patha, int32_t, int32_t n, int32_t, int32_t pathb)
{
    return OkStop(h, 4500, {Format("iwpriv wlan%d mp_txpower patha=%d,pathb=%d", n, patha, pathb)});
}

// Keeps the argument positions of SetTxPower and appends pathc and pathd at the end. All four
// powers go out in one line.
int32_t SetTxPower_5329(DUTContext* h, int32_t, int32_t, int32_t patha, int32_t, int32_t n, int32_t, int32_t pathb,
                        int32_t pathc, int32_t pathd)
{
    return OkStop(h, 4500,
                  {Format("iwpriv wlan%d mp_txpower patha=%d,pathb=%d,pathc=%d,pathd=%d", n, patha, pathb, pathc,
                          pathd)});
}

int32_t SetAntenna(DUTContext* h, int32_t antenna, int32_t, int32_t n, int32_t, int32_t mode)
{
    const char* path = AntennaPath(AntennaTable::Long, antenna);
    // Modes 1 and 5 set the receive antenna; every other mode sets the transmit antenna. The path
    // text comes from the same table lookup in both cases.
    return OkStop(h, 4500,
                  {(mode == 1 || mode == 5) ? Format("iwpriv wlan%d mp_ant_rx %s", n, path)
                                            : Format("iwpriv wlan%d mp_ant_tx %s", n, path)});
}

int32_t SetAntennaDiv(DUTContext* h, int32_t value, int32_t n)
{
    return WithDut(h, [&](DUTContext& ctx) {
        Exchange ex(ctx, 4500);
        ex.Send(Format("iwpriv wlan%d set_mib antdiv_select=%d", n, value));
        // Here a bare "ok" to the first command is not the end but the reason to try the second
        // one. The result is 0 only when both commands stop at "ok"; if the first does not,
        // dvyAnt_set is never sent.
        if (!ex.StoppedByOk())
            return 1;
        ex.Send(Format("iwpriv wlan%d dvyAnt_set %d", n, value));
        return ex.StoppedByOk() ? 0 : 1;
    });
}

int32_t SetRxGain_On(DUTContext* h, int32_t n)
{
    return OkStop(h, 4500, {Format("iwpriv wlan%d mp_set_rx_gain on", n)});
}

int32_t SetRxGain_Off(DUTContext* h, int32_t n)
{
    return OkStop(h, 4500, {Format("iwpriv wlan%d mp_set_rx_gain off", n)});
}

int32_t SetRxGainMib(DUTContext* h, int32_t n, int32_t path, const char* value)
{
    // path is a character code, not an index: 65 gives 'A' and the name pwrlevel5GHT40_1S_A. Only
    // the low byte is used. The two-element array makes the letter a string, so that it can pass
    // the same text check as the value.
    const char letter[2] = {static_cast<char>(path & 0xFF), '\0'};
    if (!Allowed(value, TextKind::Token) || !Allowed(letter, TextKind::Token))
        return 0;
    const std::string line = Format("iwpriv wlan%d set_mib pwrlevel5GHT40_1S_%c=%s", n, letter[0], value);
    if (!Fits(line, 1024))
        return 0;
    return OkStop(h, 1024, {line});
}

int32_t StartDIG(DUTContext* h, int32_t n)
{
    return OkStop(h, 512, {Format("iwpriv wlan%d mp_dig on", n)});
}

int32_t StopDIG(DUTContext* h, int32_t n)
{
    return OkStop(h, 512, {Format("iwpriv wlan%d mp_dig off", n)});
}

int32_t StartKFREE(DUTContext* h, int32_t n)
{
    return OkStop(h, 512, {Format("iwpriv wlan%d do_kfree on", n)});
}

int32_t StopKFREE(DUTContext* h, int32_t n)
{
    return OkStop(h, 512, {Format("iwpriv wlan%d do_kfree off", n)});
}

int32_t SetPAType(DUTContext* h, int32_t n, int32_t type)
{
    return RestartWith(h, n, Format("iwpriv wlan%d set_mib pa_type=%d", n, type));
}

int32_t SetPAType_5370A(DUTContext* h, int32_t n, int32_t flag)
{
    return RestartWith(h, n, Format("iwpriv wlan%d set_mib use_intpa5370A=%d", n, flag));
}

int32_t SetRFEType(DUTContext* h, int32_t n, uint32_t type)
{
    // type is unsigned, so a negative number passed by a caller arrives as a large one and is
    // refused here as well.
    if (type > 5)
        return 0;
    // Type 0 switches both the use_ext_pa and use_ext_lna settings to 0; types 1 to 5 switch both
    // to 1. They are sent with rfe_type while the interface is down, three settings in all, which
    // is why RestartWith with its single setting is not used.
    const int external = type == 0 ? 0 : 1;
    return OkStop(h, 512,
                  {Format("ifconfig wlan%d down", n), Format("iwpriv wlan%d set_mib rfe_type=%d", n, static_cast<int>(type)),
                   Format("iwpriv wlan%d set_mib use_ext_pa=%d", n, external),
                   Format("iwpriv wlan%d set_mib use_ext_lna=%d", n, external), Format("ifconfig wlan%d up", n),
                   Format("iwpriv wlan%d mp_start", n)});
}

int32_t SetTxPwrLmtIndex(DUTContext* h, int32_t n, int32_t index)
{
    return RestartWith(h, n, Format("iwpriv wlan%d set_mib txpwr_lmt_index=%d", n, index));
}

int32_t SetRegDomain(DUTContext* h, int32_t n, int32_t domain)
{
    return RestartWith(h, n, Format("iwpriv wlan%d set_mib regdomain=%d", n, domain));
}

int32_t SetTRxS(DUTContext* h, int32_t n, int32_t mode)
{
    // Both format strings take only n; they differ in the value written, 4 for mode 1 and 0 for
    // any other mode.
    return OkStop(h, 128, {Format(mode == 1 ? "iwpriv wlan%d write_reg b,40,4" : "iwpriv wlan%d write_reg b,40,0", n)});
}

int32_t WriteTargetPower(DUTContext* h, int32_t n, int32_t power)
{
    return OkStop(h, 1024, {Format("iwpriv wlan%d set_mib target_pwr=%d", n, power)});
}

int32_t ReadTargetPower(DUTContext* h, int32_t n, int32_t* power)
{
    return WithDut(h, [&](DUTContext& ctx) {
        // The first three numbers are literal zeros in the pattern and only the fourth is
        // converted, so "0  0  0  23" yields 23 in field 0. The two patterns also differ in the
        // white space before "get_mib". The wlan1 form serves every n other than 0.
        const char* pattern = n == 0 ? "data:wlan0     get_mib:0  0  0  %d\a" : "data:wlan1 \tget_mib:0  0  0  %d\a";
        const auto q = Query(ctx, 1024, Format("iwpriv wlan%d get_mib target_pwr>//tmp//MP.txt", n), pattern);
        StoreInt(q.scan, 0, power);
        return q.result;
    });
}

int32_t SetTxPowerByRate(DUTContext* h, int32_t n, int32_t value)
{
    return OkStop(h, 128, {Format("iwpriv wlan%d set_mib pwr_by_rate=%d", n, value)});
}

int32_t SetHW_RF_MAC(DUTContext* h, int32_t n, int32_t mode)
{
    // Mode 1 is sent as 2 and all other values pass unchanged, so modes 1 and 2 have the same
    // effect.
    return OkStop(h, 4500, {Format("iwpriv wlan%d set_mib macPhyMode=%d", n, mode == 1 ? 2 : mode)});
}

int32_t SetHW_RF_BandSelect(DUTContext* h, int32_t n, int32_t is2G)
{
    return OkStop(h, 4500,
                  {Format("iwpriv wlan%d set_mib mp_specific=1", n),
                   Format("iwpriv wlan%d set_mib phyBandSelect=%d", n, is2G != 0 ? 1 : 2)});
}

int32_t SetHW_EFUSE_TYPE(DUTContext* h, int32_t n, int32_t c9, int32_t cc)
{
    return OkStop(h, 4500,
                  {Format("iwpriv wlan%d set_mib trsw_pape_C9=%d", n, c9),
                   Format("iwpriv wlan%d set_mib trsw_pape_CC=%d", n, cc)});
}

// Has three outcomes inside the exchange: -1 when the query stops at "ok" or "flash read" is not
// delivered, 1 when the reply carries a number for trsw_pape_C9, and 0 when it does not. Callers
// must not treat the result as a plain true or false, since -1 is nonzero.
int32_t Check_EFUSE_TYPE_Support(DUTContext* h)
{
    return WithDut(h, [&](DUTContext& ctx) {
        Exchange ex(ctx, 4500);
        ex.Send("iwpriv wlan0 get_mib trsw_pape_C9 > //tmp//MP.txt");
        if (ex.StoppedByOk())
            return -1;
        if (ex.Send("flash read") != 1)
            return -1;
        return Scan(ex.Reply(), "data:wlan0 \tget_mib:%d").count > 0 ? 1 : 0;
    });
}

int32_t WriteFlashCMD(DUTContext* h, const char* setting)
{
    if (!Allowed(setting, TextKind::FlashSetting))
        return 0;
    // The fixed part takes 10 characters, so a setting of up to 1013 characters still fits the
    // 1024-byte limit.
    const std::string line = Format("flash set %s", setting);
    return Fits(line, 1024) ? OkStop(h, 1024, {line}) : 0;
}

int32_t SetAggEn(DUTContext* h, int32_t n, int32_t on)
{
    return OkStop(h, 512, {Format("iwpriv wlan%d set_mib aggEn=%d", n, on)});
}

int32_t WriteRFE(DUTContext* h, int32_t n, const char* type)
{
    if (!Allowed(type, TextKind::Token))
        return 0;
    const std::string line = Format("flash set HW_WLAN%d_11N_RFE_TYPE %s", n, type);
    // The two sizes are independent: 128 limits the command line, while 4500 is handed to the
    // exchange. With a one-digit n the fixed text takes 32 characters, which leaves 95 for the
    // type.
    return Fits(line, 128) ? OkStop(h, 4500, {line}) : 0;
}

int32_t GetHW_ADC(DUTContext* h, int32_t n, char* result)
{
    return WithDut(h, [&](DUTContext& ctx) {
        Exchange ex(ctx, 4500);
        if (ex.Send(Format("iwpriv wlan%d mp_adc lamode,1,1,0,0,0,4,0,0,1,0", n)) != 1)
            return 0;
        // The "%s" serves only as a test that the reply belongs to this command and holds some
        // text. What the caller receives is the whole reply, with the "data:wlan" prefix still in
        // front. Any n other than 0 and 1 expects interface 2.
        const char* pattern = n == 0   ? "data:wlan0     mp_adc:%s"
                              : n == 1 ? "data:wlan1     mp_adc:%s"
                                       : "data:wlan2     mp_adc:%s";
        // What a failed receive leaves in the buffer (part of a reply too
        // long for it, or the reply to the line before) is no ADC text.
        if (ex.Send("flash read") != 1 || Scan(ex.Reply(), pattern).count == 0)
            return 0;
        CopyText(ex.Reply(), result);
        return 1;
    });
}

int32_t GetHW_ADC_Reset(DUTContext* h, int32_t n, const char* command)
{
    if (!Allowed(command, TextKind::IwprivArgs))
        return 0;
    // The caller supplies the driver command itself as well as its arguments. With a one-digit n,
    // 13 characters are fixed, so at most 114 remain under the limit of 128.
    const std::string line = Format("iwpriv wlan%d %s", n, command);
    return Fits(line, 128) ? Delivered(h, 4500, line) : 0;
}

int32_t SetTSSIOnOff(DUTContext* h, int32_t n, int32_t on)
{
    return OkStop(h, 1024, {Format("flash set HW_WLAN%d_11N_TSSI_ENABLE %d", n, on)});
}

int32_t SetPowerByRateTSSI(DUTContext* h, int32_t n, int32_t offset, const int32_t* values)
{
    if (values == nullptr)
        return 0;
    // Exactly four entries are read, so the array must hold at least that many. The numbers are
    // sent in hexadecimal without a prefix: an offset of 3584 becomes "e00", and -1 becomes
    // "ffffffff" through the unsigned cast.
    return OkStop(h, 128,
                  {Format("iwpriv wlan%d set_reg_pg %x,%x,%x,%x,%x", n, static_cast<unsigned>(offset),
                          static_cast<unsigned>(values[0]), static_cast<unsigned>(values[1]),
                          static_cast<unsigned>(values[2]), static_cast<unsigned>(values[3]))});
}

int32_t SetTSSI(DUTContext* h, int32_t n, int32_t enable)
{
    return WithDut(h, [&](DUTContext& ctx) {
        Exchange ex(ctx, 4500);
        if (ex.Send(Format("iwpriv wlan%d set_mib tssi_enable=%i", n, enable)) != 1)
            return 0;
        // The delivery result of this read is not examined; only a stop at "ok" turns the outcome
        // into 0. The setting line before it, by contrast, must be delivered.
        ex.Send("flash read");
        return ex.StoppedByOk() ? 0 : 1;
    });
}

}  // extern "C"

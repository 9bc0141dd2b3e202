// Transmission and reception tests, packet counters, thermal/TSSI/RSSI
// read-outs and transmit-power tracking.
#include "wifitest/airbenchapi/antenna.h"
#include "wifitest/airbenchapi/exchange.h"

using namespace airbench;

namespace {

std::string RateLine(int32_t n, int32_t rate)
{
    return Format("iwpriv wlan%d mp_rate %d", n, rate);
}
std::string BandwidthLine(int32_t n, int32_t bw40, int32_t shortGI)
{
    return Format("iwpriv wlan%d mp_bandwidth 40M=%d,shortGI=%d", n, bw40, shortGI);
}
std::string ChannelLine(int32_t n, int32_t channel)
{
    return Format("iwpriv wlan%d mp_channel %d", n, channel);
}
std::string PowerLine(int32_t n, int32_t a, int32_t b)
{
    return Format("iwpriv wlan%d mp_txpower patha=%d,pathb=%d", n, a, b);
}
std::string PowerLine4(int32_t n, int32_t a, int32_t b, int32_t c, int32_t d)
{
    return Format("iwpriv wlan%d mp_txpower patha=%d,pathb=%d,pathc=%d,pathd=%d", n, a, b, c, d);
}
// The same antenna number is looked up in the table the caller names, so the table argument is
// part of what each export sends.
std::string AntTxLine(int32_t n, AntennaTable table, int32_t antenna)
{
    return Format("iwpriv wlan%d mp_ant_tx %s", n, AntennaPath(table, antenna));
}

// The last line of the packet exports; the four-path form keeps the length
// and "background" where the two-path form drops them.
std::string PacketLine(int32_t n, int32_t count, int32_t length, bool fourPath)
{
    // Lengths of 0 or less and of 1500 or more both fall outside this range; the branches below
    // treat them differently for the four-path form.
    const bool shortFrame = length >= 1 && length <= 1499;
    // A count of -1 leaves the count out of the line. With length 1000 the options are
    // "len=1000,background,pkt"; with 1500 the length is dropped too, in both forms.
    if (count == -1)
        return shortFrame ? Format("iwpriv wlan%d mp_ctx len=%d,background,pkt", n, length)
                          : Format("iwpriv wlan%d mp_ctx background,pkt", n);
    // For count 100 and length 1500 the four-path form sends "count=100,len=1500,background,pkt",
    // while the two-path form falls through to "count=100,pkt".
    if (shortFrame || (fourPath && length >= 1500))
        return Format("iwpriv wlan%d mp_ctx count=%d,len=%d,background,pkt", n, count, length);
    // Reached only with a length of 0 or less, since the four-path form has handled the other
    // lengths above.
    if (fourPath)
        return Format("iwpriv wlan%d mp_ctx count=%d,background,pkt", n, count);
    return Format("iwpriv wlan%d mp_ctx count=%d,pkt", n, count);
}

// StopTxPacket: the acknowledgement, a time-out and a link failure give 1;
// any other delivered reply, a bare "ok" included, gives 0.
int32_t StopTx(DUTContext* h, const std::string& line)
{
    return WithDut(h, [&](DUTContext& ctx) {
        Exchange ex(ctx, 4500);
        if (ex.Send(line) != 1 || ex.Reply().empty())
            return 1;
        // The comparison needs the exact text that was sent, so the same string must go to Send
        // and to IsAcknowledgement; a line formatted differently for the check would turn an
        // acknowledgement into 0.
        return IsAcknowledgement(line, ex.Reply()) ? 1 : 0;
    });
}

// The conversions fix the field indexes used by the readers: 0 Tx OK, 1 Tx Fail, 2 Rx OK, 3 CRC
// error. From "Tx OK:5, Tx Fail:0, Rx OK:120, CRC error:3" the fields are 5, 0, 120 and 3. A
// changed label stops the scan there, and the later counters are missing.
const char kCounterPattern[] = "Tx OK:%d, Tx Fail:%d, Rx OK:%d, CRC error:%d";

// Returns the send result through core because CounterRule needs it next to the scan. After a
// failed send the scan is empty with count 0. The result owns its numbers and strings, so it may
// outlive the local Exchange.
ScanResult CounterPoll(DUTContext& ctx, int32_t n, int32_t& core)
{
    Exchange ex(ctx, 4500);
    core = ex.Send(Format("iwpriv wlan%d mp_query", n));
    return core == 1 ? Scan(ex.Reply(), kCounterPattern) : ScanResult{};
}

int32_t CorrectRx(DUTContext* h, int32_t n, int32_t* rxOk, int32_t* crcError)
{
    return WithDut(h, [&](DUTContext& ctx) {
        int32_t core = 0;
        const ScanResult scan = CounterPoll(ctx, n, core);
        StoreInt(scan, 2, rxOk);
        StoreInt(scan, 3, crcError);
        // The return value does not tell whether the counters arrived: four converted fields and
        // none at all both give 1. It is 0 only when the send succeeded and the scan ended after
        // Tx OK.
        return CounterRule(core, scan);
    });
}

int32_t TxPacketTssi(DUTContext* h, int32_t* txOk, int32_t* shortValue, int32_t n)
{
    return WithDut(h, [&](DUTContext& ctx) {
        Exchange ex(ctx, 256);
        // The poll always reports 1; a count is taken only from a reply that
        // arrived whole, never from the part of one too long for the buffer.
        if (ex.Send(Format("iwpriv wlan%d mp_query", n)) != 1)
            return 1;
        // The reply length decides which output is served. "57" is a bare number and goes to
        // shortValue, while "Tx OK:1200" is longer than three characters and goes to txOk. One
        // call handles only one of the two.
        if (ex.Reply().size() > 3)
            StoreInt(Scan(ex.Reply(), "Tx OK:%d"), 0, txOk);
        else
            StoreInt(Scan(ex.Reply(), "%d "), 0, shortValue);
        return 1;
    });
}

// Shared path of the exports that read a single number. The result of the query is passed on as it
// is, and value is considered only when that result is 1.
int32_t DirectInt(DUTContext* h, const std::string& line, const char* pattern, int32_t* value)
{
    return WithDut(h, [&](DUTContext& ctx) {
        const auto q = DirectQuery(ctx, 4500, line, pattern);
        if (q.result == 1)
            StoreInt(q.scan, 0, value);
        return q.result;
    });
}

}  // namespace

extern "C" {

// The unnamed parameters reach no command line but hold their place in the argument order. With C
// linkage the symbol carries no parameter types, so a changed list would still link with old
// callers and shift their arguments. The rate, bandwidth, channel, power and antenna lines stand
// before the mp_ctx line, so the settings are sent ahead of the transmission command.
int32_t StartTxPacket(DUTContext* h, int32_t channel, int32_t patha, int32_t antenna, int32_t rate, int32_t count,
                      int32_t length, int32_t, int32_t n, int32_t, int32_t pathb, int32_t bw40, int32_t shortGI)
{
    return OkStop(h, 4500,
                  {RateLine(n, rate), BandwidthLine(n, bw40, shortGI), ChannelLine(n, channel),
                   PowerLine(n, patha, pathb), AntTxLine(n, AntennaTable::Short, antenna),
                   PacketLine(n, count, length, false)});
}

// Sends the same sequence as StartTxPacket with more keys: txsc on the bandwidth line, channel2
// and syn on the channel line, and four power paths. It also uses the Long antenna table and the
// four-path form of PacketLine.
int32_t StartTxPacket_5329(DUTContext* h, int32_t channel, int32_t patha, int32_t antenna, int32_t rate,
                           int32_t count, int32_t length, int32_t, int32_t n, int32_t, int32_t pathb, int32_t bw40,
                           int32_t shortGI, int32_t pathc, int32_t pathd, int32_t txsc, int32_t channel2, int32_t syn)
{
    return OkStop(h, 4500,
                  {RateLine(n, rate),
                   Format("iwpriv wlan%d mp_bandwidth 40M=%d,shortGI=%d,txsc=%d", n, bw40, shortGI, txsc),
                   Format("iwpriv wlan%d mp_channel %d,channel2=%d,syn=%d", n, channel, channel2, syn),
                   PowerLine4(n, patha, pathb, pathc, pathd), AntTxLine(n, AntennaTable::Long, antenna),
                   PacketLine(n, count, length, true)});
}

// Takes no count or length into its lines; the mp_ctx line has the fixed options
// "background,stone" instead of a PacketLine result.
int32_t StartTxContPacket(DUTContext* h, int32_t channel, int32_t patha, int32_t antenna, int32_t rate, int32_t,
                          int32_t, int32_t n, int32_t, int32_t pathb, int32_t bw40, int32_t shortGI)
{
    return OkStop(h, 4500,
                  {RateLine(n, rate), BandwidthLine(n, bw40, shortGI), ChannelLine(n, channel),
                   PowerLine(n, patha, pathb), AntTxLine(n, AntennaTable::Short, antenna),
                   Format("iwpriv wlan%d mp_ctx background,stone", n)});
}

// Looks the antenna up in the SingleTone table, unlike the other four-path exports, which use
// Long. Keep this when merging the sequences.
int32_t StartTxContPacket_5329(DUTContext* h, int32_t channel, int32_t patha, int32_t antenna, int32_t rate, int32_t,
                               int32_t, int32_t n, int32_t, int32_t pathb, int32_t bw40, int32_t shortGI,
                               int32_t pathc, int32_t pathd)
{
    return OkStop(h, 4500,
                  {RateLine(n, rate), BandwidthLine(n, bw40, shortGI), ChannelLine(n, channel),
                   PowerLine4(n, patha, pathb, pathc, pathd), AntTxLine(n, AntennaTable::SingleTone, antenna),
                   Format("iwpriv wlan%d mp_ctx background,stone", n)});
}

// Sends bandwidth before rate, the reverse of the packet exports, and its mp_ctx line has
// "background" as the only option.
int32_t StartContinuousTx(DUTContext* h, int32_t channel, int32_t patha, int32_t antenna, int32_t rate, int32_t,
                          int32_t n, int32_t, int32_t pathb, int32_t bw40, int32_t shortGI)
{
    return OkStop(h, 4500,
                  {BandwidthLine(n, bw40, shortGI), RateLine(n, rate), ChannelLine(n, channel),
                   PowerLine(n, patha, pathb), AntTxLine(n, AntennaTable::Continuous, antenna),
                   Format("iwpriv wlan%d mp_ctx background", n)});
}

int32_t StartContinuousTx_5329(DUTContext* h, int32_t channel, int32_t patha, int32_t antenna, int32_t rate, int32_t,
                               int32_t n, int32_t, int32_t pathb, int32_t bw40, int32_t shortGI, int32_t pathc,
                               int32_t pathd)
{
    return OkStop(h, 4500,
                  {BandwidthLine(n, bw40, shortGI), RateLine(n, rate), ChannelLine(n, channel),
                   PowerLine4(n, patha, pathb, pathc, pathd), AntTxLine(n, AntennaTable::Long, antenna),
                   Format("iwpriv wlan%d mp_ctx background", n)});
}

// Shares the Continuous antenna table with StartContinuousTx but sends the rate first, and the
// "cs" option sets its last line apart.
int32_t StartCarrierSuppressionTx(DUTContext* h, int32_t channel, int32_t patha, int32_t antenna, int32_t rate,
                                  int32_t, int32_t n, int32_t, int32_t pathb, int32_t bw40, int32_t shortGI)
{
    return OkStop(h, 4500,
                  {RateLine(n, rate), BandwidthLine(n, bw40, shortGI), ChannelLine(n, channel),
                   PowerLine(n, patha, pathb), AntTxLine(n, AntennaTable::Continuous, antenna),
                   Format("iwpriv wlan%d mp_ctx background,cs", n)});
}

int32_t StartCarrierSuppressionTx_5329(DUTContext* h, int32_t channel, int32_t patha, int32_t antenna, int32_t rate,
                                       int32_t, int32_t n, int32_t, int32_t pathb, int32_t bw40, int32_t shortGI,
                                       int32_t pathc, int32_t pathd)
{
    return OkStop(h, 4500,
                  {RateLine(n, rate), BandwidthLine(n, bw40, shortGI), ChannelLine(n, channel),
                   PowerLine4(n, patha, pathb, pathc, pathd), AntTxLine(n, AntennaTable::Long, antenna),
                   Format("iwpriv wlan%d mp_ctx background,cs", n)});
}

// Receiving needs no rate or power line, so the values passed in those places are ignored. The
// antenna goes out as mp_ant_rx, and the start command follows after all settings.
int32_t StartRxPacket(DUTContext* h, int32_t channel, int32_t, int32_t antenna, int32_t, int32_t n, int32_t,
                      int32_t bw40, int32_t shortGI)
{
    return OkStop(h, 4500,
                  {BandwidthLine(n, bw40, shortGI), ChannelLine(n, channel),
                   Format("iwpriv wlan%d mp_ant_rx %s", n, AntennaPath(AntennaTable::Long, antenna)),
                   Format("iwpriv wlan%d mp_arx start", n)});
}

// Goes through StopTx, not OkStop as StopRxPacket does, so the meaning of its return value follows
// the acknowledgement rule there.
int32_t StopTxPacket(DUTContext* h)
{
    return StopTx(h, "iwpriv wlan0 mp_ctx stop");
}

int32_t StopTxPacket_D(DUTContext* h, int32_t n)
{
    return StopTx(h, Format("iwpriv wlan%d mp_ctx stop", n));
}

int32_t StopRxPacket(DUTContext* h)
{
    return OkStop(h, 4500, {"iwpriv wlan0 mp_arx stop"});
}

int32_t StopRxPacket_D(DUTContext* h, int32_t n)
{
    return OkStop(h, 4500, {Format("iwpriv wlan%d mp_arx stop", n)});
}

// Same as the _D form for interface 0, so it also sends the ifconfig line first.
int32_t ResetPacketCount(DUTContext* h)
{
    return ResetPacketCount_D(h, 0);
}

int32_t ResetPacketCount_D(DUTContext* h, int32_t n)
{
    // The interface is brought up first, and the statistics are reset by the second line. A bare
    // "ok" to the first line ends the sequence before the reset is sent.
    return OkStop(h, 4500, {Format("ifconfig wlan%d up", n), Format("iwpriv wlan%d mp_reset_stats", n)});
}

int32_t ResetRxCount_MACPHY(DUTContext* h, int32_t n)
{
    return OkStop(h, 4500, {Format("iwpriv wlan%d mp_reset_rx", n)});
}

// The second argument has no effect; the line is fixed to wlan0.
int32_t TxPowerTrackOFF(DUTContext* h, int32_t)
{
    return PowerTrack(h, "iwpriv wlan0 mp_pwrtrk stop");
}

int32_t TxPowerTrack(DUTContext* h, int32_t ther)
{
    return PowerTrack(h, Format("iwpriv wlan0 mp_pwrtrk ther=%d", ther));
}

int32_t TxPowerTrackOFF_D(DUTContext* h, int32_t n, int32_t)
{
    return PowerTrack(h, Format("iwpriv wlan%d mp_pwrtrk stop", n));
}

int32_t TxPowerTrackCAL_D(DUTContext* h, int32_t n, int32_t)
{
    return PowerTrack(h, Format("iwpriv wlan%d mp_pwrtrk cal", n));
}

int32_t TxPowerTrackKFREE_D(DUTContext* h, int32_t n, int32_t)
{
    return PowerTrack(h, Format("iwpriv wlan%d mp_pwrtrk kfree", n));
}

int32_t TxPowerTrackTSSI_ON_D(DUTContext* h, int32_t n, const char* parameters)
{
    // The text is inserted into the command line as it stands, so this check has to come before
    // Format. A refused text returns 0 and nothing is sent.
    if (!Allowed(parameters, TextKind::Parameters))
        return 0;
    return PowerTrack(h, Format("iwpriv wlan%d mp_pwrtrk tssi_on,%s", n, parameters));
}

int32_t TxPowerTrackTSSI_OFF_D(DUTContext* h, int32_t n, int32_t)
{
    return PowerTrack(h, Format("iwpriv wlan%d mp_pwrtrk tssi_off", n));
}

int32_t TxPowerTrack_D(DUTContext* h, int32_t n, int32_t ther)
{
    return PowerTrack(h, Format("iwpriv wlan%d mp_pwrtrk ther=%d", n, ther));
}

// The suffixes D2, D3 and D4 select the key therb, therc or therd, not the interface, which still
// comes from n.
int32_t TxPowerTrack_D2(DUTContext* h, int32_t n, int32_t therb)
{
    return PowerTrack(h, Format("iwpriv wlan%d mp_pwrtrk therb=%d", n, therb));
}

int32_t TxPowerTrack_D3(DUTContext* h, int32_t n, int32_t therc)
{
    return PowerTrack(h, Format("iwpriv wlan%d mp_pwrtrk therc=%d", n, therc));
}

int32_t TxPowerTrack_D4(DUTContext* h, int32_t n, int32_t therd)
{
    return PowerTrack(h, Format("iwpriv wlan%d mp_pwrtrk therd=%d", n, therd));
}

int32_t QueryTxPacket(DUTContext* h, int32_t* txOk)
{
    // Scanning ends with the pattern, so the counters that follow Tx OK in the same reply are
    // simply left unread.
    return DirectInt(h, "iwpriv wlan0 mp_query", "Tx OK:%d", txOk);
}

int32_t QueryTxPacket_TSSI(DUTContext* h, int32_t* txOk, int32_t* shortValue)
{
    return TxPacketTssi(h, txOk, shortValue, 0);
}

int32_t QueryTxPacket_TSSI_D(DUTContext* h, int32_t* txOk, int32_t* shortValue, int32_t n)
{
    return TxPacketTssi(h, txOk, shortValue, n);
}

int32_t QueryTSSI(DUTContext* h, int32_t* value)
{
    // The blank after %d matches any run of white space, an empty one included, so a reply of
    // digits alone converts as well.
    return DirectInt(h, "iwpriv wlan0 mp_tssi", "%d ", value);
}

int32_t QueryTSSI_D(DUTContext* h, int32_t n, int32_t* value)
{
    return DirectInt(h, Format("iwpriv wlan%d mp_tssi", n), "%d ", value);
}

int32_t QueryTHER(DUTContext* h, int32_t* value)
{
    return DirectInt(h, "iwpriv wlan0 mp_ther", "%d ", value);
}

int32_t QueryTHER_D(DUTContext* h, int32_t n, int32_t* a, int32_t* b, int32_t* c, int32_t* d)
{
    return WithDut(h, [&](DUTContext& ctx) {
        Exchange ex(ctx, 4500);
        const int32_t core = ex.Send(Format("iwpriv wlan%d mp_ther", n));
        if (core == 1) {
            // The values must be separated by commas. A reply of "31,30" converts two fields and
            // leaves none for c and d, yet the function still returns 1, because the result is
            // that of the send and not the number of values.
            const ScanResult scan = Scan(ex.Reply(), "%d,%d,%d,%d");
            StoreInt(scan, 0, a);
            StoreInt(scan, 1, b);
            StoreInt(scan, 2, c);
            StoreInt(scan, 3, d);
        }
        return core;
    });
}

int32_t QueryRSSI(DUTContext* h, int32_t n, int32_t path, int32_t* value)
{
    return DirectInt(h, Format("iwpriv wlan%d mp_rssi path=%d", n, path), "%d ", value);
}

int32_t QueryTotalRxPacket(DUTContext* h, int32_t* value)
{
    return DirectInt(h, "d", "%d", value);
}

int32_t QueryCorrectRxPacket(DUTContext* h, int32_t* rxOk, int32_t* crcError)
{
    return CorrectRx(h, 0, rxOk, crcError);
}

int32_t QueryCorrectRxPacket_D(DUTContext* h, int32_t n, int32_t* rxOk, int32_t* crcError)
{
    return CorrectRx(h, n, rxOk, crcError);
}

int32_t QueryCurrentStatus_D(DUTContext* h, int32_t n, int32_t* txOk, int32_t* txFail, int32_t* rxOk,
                             int32_t* crcError)
{
    return WithDut(h, [&](DUTContext& ctx) {
        int32_t core = 0;
        // Uses the same poll as CorrectRx but hands out all four counters, so the indexes here
        // must keep to the order in kCounterPattern.
        const ScanResult scan = CounterPoll(ctx, n, core);
        StoreInt(scan, 0, txOk);
        StoreInt(scan, 1, txFail);
        StoreInt(scan, 2, rxOk);
        StoreInt(scan, 3, crcError);
        return CounterRule(core, scan);
    });
}

int32_t QueryErrorRxPacket(DUTContext* h, uint32_t* crcError)
{
    return WithDut(h, [&](DUTContext& ctx) {
        Exchange ex(ctx, 4500);
        const int32_t core = ex.Send("iwpriv wlan0 mp_query");
        const ScanResult scan =
            core == 1 ? Scan(ex.Reply(), "Tx OK:%d, Tx Fail:%d, Rx OK:%lu, CRC error:%lu") : ScanResult{};
        // The count test also guards the index below; fields[3] exists only when all four
        // conversions succeeded.
        if (scan.count == 4 && crcError != nullptr)  // only the last field is kept
            *crcError = static_cast<uint32_t>(scan.fields[3].unsigned64);
        return CounterRule(core, scan);
    });
}

int32_t QueryRxStatus_MACPHY(DUTContext* h, int32_t n, uint64_t* macOk, uint64_t* macError, uint64_t* phyOk,
                             uint64_t* phyError)
{
    return WithDut(h, [&](DUTContext& ctx) {
        Exchange ex(ctx, 4500);
        // The counters take two steps: this line redirects its output to a file on the device, and
        // "flash read" then fetches a reply that starts with "data:". The order matters, since the
        // read would otherwise run before the new output is written.
        ex.Send(Format("iwpriv wlan%d mp_que_rx>//tmp//MP.txt", n));
        // A bare "ok" to the first line ends the sequence here with 0, and the outputs stay
        // untouched.
        if (ex.StoppedByOk())
            return 0;
        if (ex.Send("flash read") == 1) {
            const ScanResult scan = Scan(
                ex.Reply(),
                "data:wlan%d \tmp_que_rx:Rx MAC OK:%llu, Rx MAC Error:%llu, Rx PHY OK:%llu, Rx PHY Error:%llu\a");
            uint64_t* outs[] = {macOk, macError, phyOk, phyError};
            // Field 0 is the interface number from "wlan%d", so the counters start at index 1 and
            // go to outs[i - 1]. A shorter reply fills the leading outputs and leaves the others
            // as they were. The closing \a comes after the last conversion, so its absence loses
            // no value.
            for (size_t i = 1; i < scan.fields.size() && i <= 4; ++i)
                if (outs[i - 1] != nullptr)
                    *outs[i - 1] = scan.fields[i].unsigned64;
        }
        // Also reached when the read fails or nothing converts, so 1 does not prove that an output
        // was written.
        return 1;
    });
}

int32_t QueryCorrectPSD(DUTContext* h, int32_t, int32_t)
{
    return WithDut(h, [&](DUTContext& ctx) {
        // The probe settings are fixed in the line, and neither integer argument changes them.
        // Only the result code is returned; the scanned text is dropped. By the rules of Scan, %s
        // runs up to white space, and \a is not white space, so a closing \a would become part of
        // the text.
        return Query(ctx, 4500, "iwpriv wlan0 mp_probe_psd channel=6,gain=30,10/20M=1,ant=1", "data:%s\a").result;
    });
}

}  // extern "C"

// Transmission, reception, counters and power tracking.
#include "airbench_fixture.h"

namespace airbench::testing {
namespace {

using TxRxTest = AirbenchTest;

// Covers transmit, receive, counter and power-tracking exports on a simulated device. A start
// export sends a fixed series of setting lines and finishes with the line that begins the
// transmission or reception, so the tests look at positions within that series as well as at
// single lines. Query exports send one request and store the numbers found in the reply; some
// report 1 even when nothing was stored. Scripted replies carrying a count of 1 serve one command,
// after which the model answers again.
TEST_F(TxRxTest, LinesAndResultsForEachDeviceBehaviour)
{
    // The query rows store into these by reference, so they must stay alive until the table has
    // run. Since d is a counter here, the lambdas call their device parameter x.
    int32_t a = 0, b = 0, c = 0, d = 0;
    uint32_t crc = 0;
    uint64_t q[4] = {};
    // Settings come before the final mp_ctx or mp_arx line. The packet starts send rate, then
    // bandwidth, while the StartContinuousTx pair sends bandwidth first. A count of -1 with length
    // 0 leaves both out of the mp_ctx line. The _5329 forms add pathc and pathd to the power line,
    // and the packet form can append txsc, channel2 and syn. TxPowerTrackOFF and the stop, cal,
    // kfree and tssi_off variants accept a number that does not appear in the line they send.
    const std::vector<RuleRow> rows = {
        OkStopRow("StartTxPacket", [](DUTContext* x) { return StartTxPacket(x, 36, 11, 2, 135, 100, 1499, 0, 0, 0, 11, 0, 0); },
                  {"iwpriv wlan0 mp_rate 135", "iwpriv wlan0 mp_bandwidth 40M=0,shortGI=0", "iwpriv wlan0 mp_channel 36",
                   "iwpriv wlan0 mp_txpower patha=11,pathb=11", "iwpriv wlan0 mp_ant_tx ab",
                   "iwpriv wlan0 mp_ctx count=100,len=1499,background,pkt"}),
        OkStopRow("StartTxPacket endless", [](DUTContext* x) { return StartTxPacket(x, 1, 5, 3, 2, -1, 0, 0, 1, 0, 6, 1, 1); },
                  {"iwpriv wlan1 mp_rate 2", "iwpriv wlan1 mp_bandwidth 40M=1,shortGI=1", "iwpriv wlan1 mp_channel 1",
                   "iwpriv wlan1 mp_txpower patha=5,pathb=6", "iwpriv wlan1 mp_ant_tx ",
                   "iwpriv wlan1 mp_ctx background,pkt"}),
        OkStopRow("StartTxPacket_5329",
                  [](DUTContext* x) { return StartTxPacket_5329(x, 36, 1, 20, 140, 100, 2000, 0, 1, 0, 2, 1, 0, 3, 4, 1, 42, 1); },
                  {"iwpriv wlan1 mp_rate 140", "iwpriv wlan1 mp_bandwidth 40M=1,shortGI=0,txsc=1",
                   "iwpriv wlan1 mp_channel 36,channel2=42,syn=1",
                   "iwpriv wlan1 mp_txpower patha=1,pathb=2,pathc=3,pathd=4", "iwpriv wlan1 mp_ant_tx abcd",
                   "iwpriv wlan1 mp_ctx count=100,len=2000,background,pkt"}),
        OkStopRow("StartTxContPacket", [](DUTContext* x) { return StartTxContPacket(x, 6, 10, 1, 11, 0, 0, 0, 0, 12, 0, 0); },
                  {"iwpriv wlan0 mp_rate 11", "iwpriv wlan0 mp_bandwidth 40M=0,shortGI=0", "iwpriv wlan0 mp_channel 6",
                   "iwpriv wlan0 mp_txpower patha=10,pathb=12", "iwpriv wlan0 mp_ant_tx b",
                   "iwpriv wlan0 mp_ctx background,stone"}),
        OkStopRow("StartTxContPacket_5329",
                  [](DUTContext* x) { return StartTxContPacket_5329(x, 6, 1, 8, 11, 0, 0, 2, 0, 2, 0, 0, 3, 4); },
                  {"iwpriv wlan2 mp_rate 11", "iwpriv wlan2 mp_bandwidth 40M=0,shortGI=0", "iwpriv wlan2 mp_channel 6",
                   "iwpriv wlan2 mp_txpower patha=1,pathb=2,pathc=3,pathd=4", "iwpriv wlan2 mp_ant_tx bd",
                   "iwpriv wlan2 mp_ctx background,stone"}),
        OkStopRow("StartContinuousTx", [](DUTContext* x) { return StartContinuousTx(x, 6, 1, 3, 11, 0, 0, 0, 2, 0, 0); },
                  {"iwpriv wlan0 mp_bandwidth 40M=0,shortGI=0", "iwpriv wlan0 mp_rate 11", "iwpriv wlan0 mp_channel 6",
                   "iwpriv wlan0 mp_txpower patha=1,pathb=2", "iwpriv wlan0 mp_ant_tx d",
                   "iwpriv wlan0 mp_ctx background"}),
        OkStopRow("StartContinuousTx_5329",
                  [](DUTContext* x) { return StartContinuousTx_5329(x, 6, 1, 9, 11, 0, 0, 0, 2, 0, 0, 3, 4); },
                  {"iwpriv wlan0 mp_bandwidth 40M=0,shortGI=0", "iwpriv wlan0 mp_rate 11", "iwpriv wlan0 mp_channel 6",
                   "iwpriv wlan0 mp_txpower patha=1,pathb=2,pathc=3,pathd=4", "iwpriv wlan0 mp_ant_tx cd",
                   "iwpriv wlan0 mp_ctx background"}),
        OkStopRow("StartCarrierSuppressionTx",
                  [](DUTContext* x) { return StartCarrierSuppressionTx(x, 6, 1, 6, 11, 0, 0, 0, 2, 0, 0); },
                  {"iwpriv wlan0 mp_rate 11", "iwpriv wlan0 mp_bandwidth 40M=0,shortGI=0", "iwpriv wlan0 mp_channel 6",
                   "iwpriv wlan0 mp_txpower patha=1,pathb=2", "iwpriv wlan0 mp_ant_tx abcd",
                   "iwpriv wlan0 mp_ctx background,cs"}),
        OkStopRow("StartCarrierSuppressionTx_5329",
                  [](DUTContext* x) { return StartCarrierSuppressionTx_5329(x, 6, 1, 6, 11, 0, 0, 0, 2, 0, 0, 3, 4); },
                  {"iwpriv wlan0 mp_rate 11", "iwpriv wlan0 mp_bandwidth 40M=0,shortGI=0", "iwpriv wlan0 mp_channel 6",
                   "iwpriv wlan0 mp_txpower patha=1,pathb=2,pathc=3,pathd=4", "iwpriv wlan0 mp_ant_tx ad",
                   "iwpriv wlan0 mp_ctx background,cs"}),
        OkStopRow("StartRxPacket", [](DUTContext* x) { return StartRxPacket(x, 36, 99, 20, 0, 1, 0, 1, 0); },
                  {"iwpriv wlan1 mp_bandwidth 40M=1,shortGI=0", "iwpriv wlan1 mp_channel 36",
                   "iwpriv wlan1 mp_ant_rx abcd", "iwpriv wlan1 mp_arx start"}),
        {"StopTxPacket", [](DUTContext* x) { return StopTxPacket(x); }, {"iwpriv wlan0 mp_ctx stop"}, 1, 0, 1, 1, 1},
        {"StopTxPacket_D", [](DUTContext* x) { return StopTxPacket_D(x, 2); }, {"iwpriv wlan2 mp_ctx stop"}, 1, 0, 1, 1, 1},
        OkStopRow("StopRxPacket", [](DUTContext* x) { return StopRxPacket(x); }, {"iwpriv wlan0 mp_arx stop"}),
        OkStopRow("StopRxPacket_D", [](DUTContext* x) { return StopRxPacket_D(x, 1); }, {"iwpriv wlan1 mp_arx stop"}),
        OkStopRow("ResetPacketCount", [](DUTContext* x) { return ResetPacketCount(x); },
                  {"ifconfig wlan0 up", "iwpriv wlan0 mp_reset_stats"}),
        OkStopRow("ResetPacketCount_D", [](DUTContext* x) { return ResetPacketCount_D(x, 2); },
                  {"ifconfig wlan2 up", "iwpriv wlan2 mp_reset_stats"}),
        OkStopRow("ResetRxCount_MACPHY", [](DUTContext* x) { return ResetRxCount_MACPHY(x, 1); },
                  {"iwpriv wlan1 mp_reset_rx"}),
        ZeroRow("TxPowerTrackOFF", [](DUTContext* x) { return TxPowerTrackOFF(x, 5); }, "iwpriv wlan0 mp_pwrtrk stop"),
        ZeroRow("TxPowerTrack", [](DUTContext* x) { return TxPowerTrack(x, 30); }, "iwpriv wlan0 mp_pwrtrk ther=30"),
        ZeroRow("TxPowerTrackOFF_D", [](DUTContext* x) { return TxPowerTrackOFF_D(x, 1, 5); }, "iwpriv wlan1 mp_pwrtrk stop"),
        ZeroRow("TxPowerTrackCAL_D", [](DUTContext* x) { return TxPowerTrackCAL_D(x, 1, 5); }, "iwpriv wlan1 mp_pwrtrk cal"),
        ZeroRow("TxPowerTrackKFREE_D", [](DUTContext* x) { return TxPowerTrackKFREE_D(x, 0, 5); },
                "iwpriv wlan0 mp_pwrtrk kfree"),
        ZeroRow("TxPowerTrackTSSI_ON_D", [](DUTContext* x) { return TxPowerTrackTSSI_ON_D(x, 0, "1,2,tssi=3"); },
                "iwpriv wlan0 mp_pwrtrk tssi_on,1,2,tssi=3"),
        ZeroRow("TxPowerTrackTSSI_OFF_D", [](DUTContext* x) { return TxPowerTrackTSSI_OFF_D(x, 2, 5); },
                "iwpriv wlan2 mp_pwrtrk tssi_off"),
        ZeroRow("TxPowerTrack_D", [](DUTContext* x) { return TxPowerTrack_D(x, 2, 31); }, "iwpriv wlan2 mp_pwrtrk ther=31"),
        ZeroRow("TxPowerTrack_D2", [](DUTContext* x) { return TxPowerTrack_D2(x, 0, 32); }, "iwpriv wlan0 mp_pwrtrk therb=32"),
        ZeroRow("TxPowerTrack_D3", [](DUTContext* x) { return TxPowerTrack_D3(x, 0, 33); }, "iwpriv wlan0 mp_pwrtrk therc=33"),
        ZeroRow("TxPowerTrack_D4", [](DUTContext* x) { return TxPowerTrack_D4(x, 0, 34); }, "iwpriv wlan0 mp_pwrtrk therd=34"),
        ZeroRow("QueryTxPacket", [&](DUTContext* x) { return QueryTxPacket(x, &a); }, "iwpriv wlan0 mp_query"),
        {"QueryTxPacket_TSSI", [&](DUTContext* x) { return QueryTxPacket_TSSI(x, &a, &b); }, {"iwpriv wlan0 mp_query"}, 1, 1, 1, 1, 1},
        {"QueryTxPacket_TSSI_D", [&](DUTContext* x) { return QueryTxPacket_TSSI_D(x, &a, &b, 2); }, {"iwpriv wlan2 mp_query"}, 1, 1, 1, 1, 1},
        ZeroRow("QueryTSSI", [&](DUTContext* x) { return QueryTSSI(x, &a); }, "iwpriv wlan0 mp_tssi"),
        ZeroRow("QueryTSSI_D", [&](DUTContext* x) { return QueryTSSI_D(x, 1, &a); }, "iwpriv wlan1 mp_tssi"),
        ZeroRow("QueryTHER", [&](DUTContext* x) { return QueryTHER(x, &a); }, "iwpriv wlan0 mp_ther"),
        {"QueryTHER_D", [&](DUTContext* x) { return QueryTHER_D(x, 1, &a, &b, &c, &d); }, {"iwpriv wlan1 mp_ther"}, 1, 1, 1, 0, 1},
        ZeroRow("QueryRSSI", [&](DUTContext* x) { return QueryRSSI(x, 0, 1, &a); }, "iwpriv wlan0 mp_rssi path=1"),
        ZeroRow("QueryTotalRxPacket", [&](DUTContext* x) { return QueryTotalRxPacket(x, &a); }, "d"),
        {"QueryCorrectRxPacket", [&](DUTContext* x) { return QueryCorrectRxPacket(x, &a, &b); }, {"iwpriv wlan0 mp_query"}, 1, 1, 1, 1, 1},
        {"QueryCorrectRxPacket_D", [&](DUTContext* x) { return QueryCorrectRxPacket_D(x, 2, &a, &b); }, {"iwpriv wlan2 mp_query"}, 1, 1, 1, 1, 1},
        {"QueryCurrentStatus_D", [&](DUTContext* x) { return QueryCurrentStatus_D(x, 1, &a, &b, &c, &d); }, {"iwpriv wlan1 mp_query"}, 1, 1, 1, 1, 1},
        {"QueryErrorRxPacket", [&](DUTContext* x) { return QueryErrorRxPacket(x, &crc); }, {"iwpriv wlan0 mp_query"}, 1, 1, 1, 1, 1},
        {"QueryRxStatus_MACPHY", [&](DUTContext* x) { return QueryRxStatus_MACPHY(x, 1, &q[0], &q[1], &q[2], &q[3]); },
         {"iwpriv wlan1 mp_que_rx>//tmp//MP.txt", "flash read"}, 1, 0, 1, 1, 1},
        QueryRow("QueryCorrectPSD", [](DUTContext* x) { return QueryCorrectPSD(x, 1, 2); },
                 {"iwpriv wlan0 mp_probe_psd channel=6,gain=30,10/20M=1,ant=1", "flash read"}),
    };
    // Checks lines and results only; the numbers stored by the query rows are tested further down.
    RunRuleTable(sim, clock, rows);
}

// The two start exports build their mp_ctx line by different rules once a packet count is given,
// so each case carries one expected text for either.
TEST_F(TxRxTest, PacketLineFollowsCountAndLength)
{
    struct Case {
        int32_t count, length;
        const char* twoPath;
        const char* fourPath;
    };
    // With a count of -1 both send len= for 1 to 1499 and drop it at 0 and 1500. With a count, the
    // two-path form needs a length in that same range: at 1500 it shortens the line to
    // "count=100,pkt", without background. The four-path form keeps background and passes on 1500
    // and 2000 too, leaving out the length when it is 0 or negative.
    const Case cases[] = {
        {-1, 1, "len=1,background,pkt", "len=1,background,pkt"},
        {-1, 1499, "len=1499,background,pkt", "len=1499,background,pkt"},
        {-1, 0, "background,pkt", "background,pkt"},
        {-1, 1500, "background,pkt", "background,pkt"},
        {100, 1499, "count=100,len=1499,background,pkt", "count=100,len=1499,background,pkt"},
        {100, 1500, "count=100,pkt", "count=100,len=1500,background,pkt"},
        {100, 2000, "count=100,pkt", "count=100,len=2000,background,pkt"},
        {100, 0, "count=100,pkt", "count=100,background,pkt"},
        {5, -3, "count=5,pkt", "count=5,background,pkt"},
    };
    for (const auto& c : cases) {
        // Two exports are checked per case, so the trace names the count and length that failed.
        SCOPED_TRACE(std::to_string(c.count) + "/" + std::to_string(c.length));
        EXPECT_EQ(StartTxPacket(h, 1, 1, 0, 2, c.count, c.length, 0, 0, 0, 1, 0, 0), 1);
        // The mp_ctx line is the last of the series, hence back().
        EXPECT_EQ(Sent().back(), std::string("iwpriv wlan0 mp_ctx ") + c.twoPath);
        EXPECT_EQ(StartTxPacket_5329(h, 1, 1, 0, 2, c.count, c.length, 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0), 1);
        EXPECT_EQ(Sent().back(), std::string("iwpriv wlan0 mp_ctx ") + c.fourPath);
    }
}

// The same antenna number means different paths depending on the export, so four tables are
// checked side by side. A number outside an export's table does not stop it; the line goes out
// with an empty path list.
TEST_F(TxRxTest, AntennaTables)
{
    struct Case {
        int32_t antenna;
        const char *shortPath, *continuous, *singleTone, *longPath;
    };
    // Number 2 shows the split: StartTxPacket sends "ab", the other three "c". Number 6 gives
    // "abcd" for StartContinuousTx, nothing for StartTxContPacket_5329 and "ad" for StartRxPacket.
    // The values 10, 21 and -1 are outside all four tables.
    const Case cases[] = {
        {0, "a", "a", "a", "a"},       {2, "ab", "c", "c", "c"},      {3, "", "d", "d", "d"},
        {4, "", "ac", "ab", "ab"},     {5, "", "bd", "ac", "ac"},     {6, "", "abcd", "", "ad"},
        {8, "", "", "bd", "bd"},       {9, "", "", "", "cd"},         {10, "", "", "", ""},
        {16, "", "", "abc", "abc"},    {19, "", "", "", "bcd"},       {20, "", "", "abcd", "abcd"},
        {21, "", "", "", ""},          {-1, "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.antenna);
        StartTxPacket(h, 1, 1, c.antenna, 2, 1, 1, 0, 0, 0, 1, 0, 0);
        // The antenna line is the fifth of a transmit series, so it has index 4. Sent() starts
        // afresh for each call, which keeps that index valid for the next export.
        EXPECT_EQ(Sent().at(4), std::string("iwpriv wlan0 mp_ant_tx ") + c.shortPath);
        StartContinuousTx(h, 1, 1, c.antenna, 2, 0, 0, 0, 1, 0, 0);
        EXPECT_EQ(Sent().at(4), std::string("iwpriv wlan0 mp_ant_tx ") + c.continuous);
        StartTxContPacket_5329(h, 1, 1, c.antenna, 2, 0, 0, 0, 0, 1, 0, 0, 1, 1);
        EXPECT_EQ(Sent().at(4), std::string("iwpriv wlan0 mp_ant_tx ") + c.singleTone);
        StartRxPacket(h, 1, 1, c.antenna, 0, 0, 0, 0, 0);
        // Reception sends no rate or power line, so the antenna line is already the third.
        EXPECT_EQ(Sent().at(2), std::string("iwpriv wlan0 mp_ant_rx ") + c.longPath);
    }
}

// For the setting lines a bare "ok" means stop: the export returns 0 and leaves the rest of the
// series unsent.
TEST_F(TxRxTest, StartStopsWhenTheChannelLineIsAnsweredOk)
{
    sim.Reply("iwpriv wlan0 mp_channel 36", "ok", 1);
    EXPECT_EQ(StartTxPacket(h, 36, 11, 2, 135, 100, 1499, 0, 0, 0, 11, 0, 0), 0);
    // Rate, bandwidth and channel went out. Power, antenna and mp_ctx did not, so no transmission
    // was begun.
    EXPECT_EQ(Sent().size(), 3U);
}

// StopTxPacket_D gives 1 for the echoed line followed by OK, in any case, and 0 for a text such as
// "busy".
TEST_F(TxRxTest, StopTxGivesZeroForAnyOtherReply)
{
    sim.Reply("*", "busy", 1);
    EXPECT_EQ(StopTxPacket_D(h, 0), 0);
    sim.Reply("*", "IWPRIV WLAN0 MP_CTX STOP OK", 1);
    EXPECT_EQ(StopTxPacket_D(h, 0), 1);
}

// The expected reply contains the literal word wlanx and not the interface that was addressed.
TEST_F(TxRxTest, PowerTrackingAcceptsOnlyTheFixedReplyInAnyCase)
{
    EXPECT_EQ(TxPowerTrack_D(h, 1, 30), 1);  // the model answers the fixed text
    sim.Reply("*", "IWPRIV WLANX MP_PWRTRK OK", 1);
    EXPECT_EQ(TxPowerTrack_D(h, 1, 30), 1);
    sim.Reply("*", "iwpriv wlan1 mp_pwrtrk ok", 1);
    // Naming the real interface, wlan1, makes the reply fail although it looks more exact.
    EXPECT_EQ(TxPowerTrack_D(h, 1, 30), 0);
}

// Success needs all four numbers, but numbers converted before the reply broke off are stored all
// the same. After a 0 the caller may therefore hold a mix of new and old values.
TEST_F(TxRxTest, CounterRuleStoresWhatConverted)
{
    // -1 stands for "not stored", which also sets a stored 0 apart, as for Tx Fail in the first
    // reply.
    int32_t tx = -1, fail = -1, rx = -1, crc = -1;
    sim.Reply("*", "Tx OK:10, Tx Fail:0, Rx OK:7, CRC error:1", 1);
    EXPECT_EQ(QueryCurrentStatus_D(h, 0, &tx, &fail, &rx, &crc), 1);
    EXPECT_EQ(std::vector<int32_t>({tx, fail, rx, crc}), std::vector<int32_t>({10, 0, 7, 1}));

    tx = fail = rx = crc = -1;
    sim.Reply("*", "Tx OK:10", 1);
    EXPECT_EQ(QueryCurrentStatus_D(h, 0, &tx, &fail, &rx, &crc), 0);
    // One conversion succeeded: tx takes the 10, the other three keep their -1, and the result is
    // 0.
    EXPECT_EQ(std::vector<int32_t>({tx, fail, rx, crc}), std::vector<int32_t>({10, -1, -1, -1}));

    tx = -1;
    sim.Reply("*", "Tx OK:10", 1);
    EXPECT_EQ(QueryCorrectRxPacket_D(h, 0, &rx, &crc), 0);
    // This export stores the third and fourth numbers. The single number that converted is the
    // first, so neither variable changes.
    EXPECT_EQ(std::vector<int32_t>({rx, crc}), std::vector<int32_t>({-1, -1}));

    sim.Reply("*", "Tx OK:1, Tx Fail:2, Rx OK:3, CRC error:4", 1);
    EXPECT_EQ(QueryCorrectRxPacket(h, &rx, &crc), 1);
    // The two Tx numbers are read past and not handed out.
    EXPECT_EQ(std::vector<int32_t>({rx, crc}), std::vector<int32_t>({3, 4}));

    // A 32-bit CRC counter, even where a long would be wider.
    uint32_t errors = 0;
    // The largest 32-bit value appears in both the Rx and the CRC place, so a signed 32-bit
    // conversion of either would not go unnoticed in the CRC result.
    sim.Reply("*", "Tx OK:1, Tx Fail:2, Rx OK:4294967295, CRC error:4294967295", 1);
    EXPECT_EQ(QueryErrorRxPacket(h, &errors), 1);
    EXPECT_EQ(errors, 4294967295U);
}

// Walks through the read-outs one by one. Several of them return 1 whether or not a number
// arrived, so the stored values, preset to -1, are the real evidence.
TEST_F(TxRxTest, ReadOutsFromTheDevice)
{
    int32_t tx = -1, shortValue = -1, a = -1, b = -1, c = -1, d = -1, value = -1;
    sim.Reply("*", "12", 1);
    EXPECT_EQ(QueryTxPacket_TSSI_D(h, &tx, &shortValue, 0), 1);
    // A reply that is just a number goes to the second output, and tx stays untouched.
    EXPECT_EQ(shortValue, 12);
    EXPECT_EQ(tx, -1);
    sim.Silent("*", 1);
    shortValue = -1;
    // The test clock has to move for the wait on the missing reply to run out. It is set back to 0
    // afterwards so that the following calls do not run into the same limit.
    clock.step = 100;
    // Even with no reply at all the result is 1, so a caller cannot tell from it that nothing was
    // read.
    EXPECT_EQ(QueryTxPacket_TSSI_D(h, &tx, &shortValue, 0), 1);
    clock.step = 0;
    sim.WaitForCommands(2);  // the silent line reached the device before new rules
    EXPECT_EQ(shortValue, -1);
    sim.Reply("*", "Tx OK:55, Tx Fail:0", 1);
    EXPECT_EQ(QueryTxPacket_TSSI(h, &tx, &shortValue), 1);
    // With the counter text in place of a bare number, the first output is the one that is filled.
    EXPECT_EQ(tx, 55);
    // A counter text too long for the 256-byte buffer is a failed receive:
    // still 1, and no count is taken from its first part.
    sim.Reply("*", "Tx OK:77, " + std::string(300, 'x'), 1);
    EXPECT_EQ(QueryTxPacket_TSSI(h, &tx, &shortValue), 1);
    // The overlong text begins with a readable "Tx OK:77"; keeping 55 shows that it was not
    // scanned.
    EXPECT_EQ(tx, 55);

    sim.Reply("*", "30,31", 1);
    EXPECT_EQ(QueryTHER_D(h, 1, &a, &b, &c, &d), 1);
    // Two of four readings arrived. They are stored, the others keep -1, and the result is still
    // 1, unlike QueryCurrentStatus_D with a short reply.
    EXPECT_EQ(std::vector<int32_t>({a, b, c, d}), std::vector<int32_t>({30, 31, -1, -1}));

    sim.WithModel([](dutsim::Model& m) {
        m.totalRx = 77;
        m.wlan[1].tssi = "19";
        m.wlan[0].rssi = "-42";
        // 5000000000 is above 4294967295, so it comes through intact only if the whole path uses
        // 64 bits.
        m.wlan[1].macOk = 5000000000ULL;
        m.wlan[1].phyError = 3;
        return 0;
    });
    EXPECT_EQ(QueryTotalRxPacket(h, &value), 1);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(Sent().back(), "d");
    EXPECT_EQ(QueryTSSI_D(h, 1, &value), 1);
    EXPECT_EQ(value, 19);
    EXPECT_EQ(QueryRSSI(h, 0, 2, &value), 1);
    // A negative reading must keep its sign.
    EXPECT_EQ(value, -42);
    EXPECT_EQ(QueryTHER(h, &value), 1);
    // The model's own temperature reading; this test does not set it.
    EXPECT_EQ(value, 30);
    // Preset to 9 because two of the expected counters are 0: this shows that the zeros were
    // written.
    uint64_t counters[4] = {9, 9, 9, 9};
    EXPECT_EQ(QueryRxStatus_MACPHY(h, 1, &counters[0], &counters[1], &counters[2], &counters[3]), 1);
    EXPECT_EQ(std::vector<uint64_t>(counters, counters + 4), std::vector<uint64_t>({5000000000ULL, 0, 0, 3}));
}

// Follows one counter through start, stop and reset in the model, using no scripted replies.
TEST_F(TxRxTest, CountersFollowTheRunningTest)
{
    int32_t tx = 0, fail = 0, rx = 0, crc = 0;
    EXPECT_EQ(StartTxPacket(h, 1, 1, 0, 2, 100, 100, 0, 0, 0, 1, 0, 0), 1);
    EXPECT_EQ(QueryCurrentStatus_D(h, 0, &tx, &fail, &rx, &crc), 1);
    // Asks for more than 0 and not for an exact number, so the check does not depend on how far
    // the test had got.
    EXPECT_GT(tx, 0);
    EXPECT_EQ(StopTxPacket_D(h, 0), 1);
    EXPECT_EQ(ResetPacketCount_D(h, 0), 1);
    EXPECT_EQ(QueryCurrentStatus_D(h, 0, &tx, &fail, &rx, &crc), 1);
    // tx was above 0 before, so this 0 must have come from the second query and not from the
    // initial value.
    EXPECT_EQ(tx, 0);
}

}  // namespace
}  // namespace airbench::testing

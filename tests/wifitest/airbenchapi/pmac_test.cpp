// Hardware packet transmission: the signal fields of IEEE 802.11 computed
// from the transmit record, checked byte for byte, and the command line.
#include "airbench_fixture.h"
#include "wifitest/airbenchapi/pmac.h"

namespace airbench::testing {
namespace {

// The case tables fill this by position, so field order is part of each row: {169, 4000, 2, 1, 1}
// means rate 169, length 4000, bandwidth 2, sgi 1, ldpc 1. Add new fields at the end.
struct Settings {
    unsigned rate;
    uint32_t length;
    unsigned bandwidth = 0, sgi = 0, ldpc = 0, stbc = 0, ndp = 0, shortPreamble = 0;
};

// The setters on r write through to info, which is why info is what gets returned. Zero
// initialisation keeps the bytes that no setter touches predictable.
PMacTxInfo Record(const Settings& s)
{
    PMacTxInfo info{};
    PMacRecord r(info);
    r.SetEnPMacTx(1);
    r.SetMode(1);
    r.SetNtx(1);
    r.SetTxRate(s.rate);
    // The arguments follow a different order from the fields of Settings, and a swap would still
    // compile.
    r.SetFlags(s.sgi, s.shortPreamble, s.stbc, s.ldpc, s.ndp, s.bandwidth);
    r.SetPacketLength(s.length);
    return info;
}

// Widened to unsigned so that failures print as numbers; offset + count must stay inside the
// record.
std::vector<unsigned> Bytes(const PMacTxInfo& info, size_t offset, size_t count)
{
    return std::vector<unsigned>(info.bytes + offset, info.bytes + offset + count);
}

TEST(AirbenchPmac, SignalFieldBytes)
{
    struct Case {
        const char* name;
        Settings s;
        size_t offset;
        std::vector<unsigned> bytes;
    };
    // OFDM 6M joins rate bits 0xB and 100 << 5 into 0x0C8B, stored as 139, 12; its six set bits
    // need no parity, while the nine in 0xBB8C (54M) set bit 17, the final 2. VHT lengths include
    // the 4-byte delimiter: 100 gives 96 in the delimiter and 100 / 4 = 25 in SIG-B. CCK LENGTH is
    // in microseconds: 8000 / 11 rounds up to 728 (216, 2), which would also fit 1001 bytes, so
    // 1000 needs the 0x80 extension bit.
    const Case cases[] = {
        {"OFDM 6M L-SIG", {12, 100}, PMacRecord::kLsig, {139, 12, 0}},
        {"OFDM 54M L-SIG", {108, 1500}, PMacRecord::kLsig, {140, 187, 2}},
        {"HT MCS7 L-SIG", {135, 1000}, PMacRecord::kLsig, {203, 12, 2}},
        {"HT MCS7 HT-SIG", {135, 1000}, PMacRecord::kHtSig, {7, 232, 3, 7, 60, 0}},
        {"HT MCS7 rate index", {135, 1000}, 2, {19}},
        {"VHT MCS0 L-SIG", {160, 100}, PMacRecord::kLsig, {139, 13, 2}},
        {"VHT MCS0 SIG-A", {160, 100}, PMacRecord::kVhtSigA, {4, 0, 128, 0, 46, 0}},
        {"VHT MCS0 SIG-B and CRC", {160, 100}, PMacRecord::kVhtSigB, {25, 0, 14, 0, 172}},
        {"VHT MCS0 delimiter", {160, 100}, PMacRecord::kDelimiter, {1, 6, 157, 78}},
        {"VHT MCS9 80M LDPC SGI SIG-B and CRC", {169, 4000, 2, 1, 1}, PMacRecord::kVhtSigB, {232, 3, 96, 0, 243}},
        {"VHT MCS9 80M LDPC SGI delimiter", {169, 4000, 2, 1, 1}, PMacRecord::kDelimiter, {193, 249, 174, 78}},
        {"NDP 20M SIG-B", {160, 100, 0, 0, 0, 0, 1}, PMacRecord::kVhtSigB, {224, 34, 4, 0, 0}},
        {"NDP 40M SIG-B", {160, 100, 1, 0, 0, 0, 1}, PMacRecord::kVhtSigB, {165, 69, 24, 0, 0}},
        {"NDP 80M SIG-B", {160, 100, 2, 0, 0, 0, 1}, PMacRecord::kVhtSigB, {202, 244, 39, 0, 0}},
        // DSSS/CCK headers: SFD (little-endian while computing), SIGNAL,
        // SERVICE, LENGTH, CRC-16.
        {"CCK 11M length extension", {22, 1000}, 18, {0xA0, 0xF3, 110, 0x80, 216, 2, 125, 117}},
        {"CCK 11M exact length", {22, 1001}, 20, {110, 0, 216, 2}},
        {"DSSS 1M short preamble", {2, 100, 0, 0, 0, 0, 0, 1}, 18, {0xCF, 0x05, 10, 0, 0x20, 0x03}},
    };
    for (const auto& c : cases) {
        PMacTxInfo info = Record(c.s);
        PMAC_Gen_Signal_Fields(info);
        EXPECT_EQ(Bytes(info, c.offset, c.bytes.size()), c.bytes) << c.name;
    }
}

TEST(AirbenchPmac, SymbolCountsAndStreams)
{
    struct Case {
        const char* name;
        Settings s;
        uint32_t nsym;
        uint8_t extra, nsts, mStbc;
    };
    // HT MCS7 carries 260 bits a symbol: 8000 + 22 bits round up to 31. STBC doubles one stream to
    // nsts 2 and sets byte 5 to 2; with two streams the flag leaves nsts at 2 and byte 5 at 1.
    const Case cases[] = {
        {"HT MCS7", {135, 1000}, 31, 0, 1, 1},
        {"VHT MCS0", {160, 100}, 32, 0, 1, 1},
        {"VHT MCS9 80M LDPC SGI", {169, 4000, 2, 1, 1}, 21, 0, 1, 1},
        {"VHT MCS9 one stream 20M: excluded, no count", {169, 1000}, 0, 0, 1, 1},
        {"STBC with one stream", {160, 100, 0, 0, 0, 1}, 32, 0, 2, 2},
        {"STBC with two streams", {170, 100, 0, 0, 0, 1}, 16, 0, 2, 1},
        {"rate outside the tables", {120, 100}, 0, 0, 1, 1},
    };
    for (const auto& c : cases) {
        PMacTxInfo info = Record(c.s);
        const PMacPktInfo pkt = PMAC_Gen_Signal_Fields(info);
        EXPECT_EQ(pkt.Nsym, c.nsym) << c.name;
        EXPECT_EQ(pkt.bLDPCExtra, c.extra) << c.name;
        EXPECT_EQ(pkt.Nsts, c.nsts) << c.name;
        EXPECT_EQ(info.bytes[5], c.mStbc) << c.name;
    }
}

using PmacTest = AirbenchTest;

TEST_F(PmacTest, StartSendsTheFullRecordAndStopOnlySwapsByteOrder)
{
    PMacTxInfo info = Record({22, 1000});
    PMacRecord r(info);
    r.SetPacketCount(100);
    r.SetPacketPeriod(10);
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    r.SetMac(mac);
    // Multi-byte numbers go out high byte first, such as length 1000 as 0,0,3,232, but the CRC
    // bytes 125,117 keep their order.
    EXPECT_EQ(SetPMacPacketTx(h, 0, &info), 1);
    EXPECT_EQ(Sent(), std::vector<std::string>{
                          "iwpriv wlan0 mp_pmac_ctx 19,22,3,0,0,1,0,10,0,0,0,100,0,0,3,232,0,0,243,160,110,128,2,216,"
                          "125,117,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,17,34,51,68,85,204"});
    // The caller's record now holds network order; a stop sends it with the
    // enable bit cleared and the byte order swapped once more, nothing computed.
    r.SetEnPMacTx(0);
    EXPECT_EQ(SetPMacPacketTx(h, 2, &info), 1);
    EXPECT_EQ(Sent(), std::vector<std::string>{
                          "iwpriv wlan2 mp_pmac_ctx 18,22,3,0,0,1,10,0,100,0,0,0,232,3,0,0,0,0,160,243,110,128,216,2,"
                          "125,117,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,17,34,51,68,85,204"});
    // An answer of "OK" makes the call fail, whereas silence until the wait ends counts as
    // success.
    sim.Reply("*", "OK", 1);
    EXPECT_EQ(SetPMacPacketTx(h, 0, &info), 0);
    sim.Silent("*", 1);
    clock.step = 100;
    EXPECT_EQ(SetPMacPacketTx(h, 0, &info), 1);
    clock.step = 0;
    EXPECT_EQ(SetPMacPacketTx(nullptr, 0, &info), 0);
    EXPECT_EQ(SetPMacPacketTx(h, 0, nullptr), 0);
}

}  // namespace
}  // namespace airbench::testing

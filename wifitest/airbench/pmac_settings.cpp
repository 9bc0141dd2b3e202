/*
 * Keeps the packet generator's settings and turns them into the transmit record, then helps read
 * back how many packets went out. A start fills the whole record from the atomics and then sets
 * the enable bit and mode, while a stop clears only the enable bit. For counting,
 * PMacCountRegister names the register and PMacCountOf picks the right half of its value. Both
 * must get the same chip and rate, because together they decide where the count lies.
 */
#include "wifitest/airbench/pmac_settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>

#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbench/base/trace.h"
#include "wifitest/airbench/radio_setup.h"
#include "wifitest/airbench/table_text.h"
#include "wifitest/airbenchapi/pmac.h"

std::atomic<int> g_pmacFlags{0};
std::atomic<int> g_pmacRate{0};
std::atomic<int> g_pmacPacketCount{0};
std::atomic<int> g_pmacPacketLength{0};
std::atomic<int> g_pmacPeriod{0};
std::atomic<int> g_pmacPattern{0};
std::atomic<int> g_pmacBandwidth{0};
PMacTxInfo g_PMacTxInfo{};

namespace {

bool OneOf(int v, std::initializer_list<int> set)
{
    return std::find(set.begin(), set.end(), v) != set.end();
}

// Streams of a rate code in the record's numbering; nothing for a code
// outside the HT and VHT ranges (the record keeps its count then).
std::optional<unsigned> StreamsOf(int c)
{
    // Legacy codes below 128 also land here and count as one stream. Codes above 199 match no
    // range.
    if (c <= 135 || (c >= 160 && c <= 169))
        return 1;
    if ((c >= 136 && c <= 143) || (c >= 170 && c <= 179))
        return 2;
    if ((c >= 144 && c <= 151) || (c >= 180 && c <= 189))
        return 3;
    if ((c >= 152 && c <= 159) || (c >= 190 && c <= 199))
        return 4;
    return std::nullopt;
}

// Reads the values back through the record, so the trace shows them as stored, after masking, and
// not the raw settings.
void TraceRecord(const airbench::PMacRecord& r)
{
    AirbenchTrace("PMAC_Get_TX_Param()\n");
    AirbenchTrace(fmt::format("pPMacTxInfo->TX_RATE={}\npPMacTxInfo->Ntx={}\npPMacTxInfo->TX_SC={}\n"
                              "pPMacTxInfo->BandWidth={}\n",
                              r.TxRate(), r.Ntx(), r.TxSc(), r.BandWidth()));
    AirbenchTrace(fmt::format("pPMacTxInfo->bSTBC={}\npPMacTxInfo->bLDPC={}\npPMacTxInfo->bSPreamble={}\n"
                              "pPMacTxInfo->bSGI={}\n",
                              r.STBC(), r.LDPC(), r.SPreamble(), r.SGI()));
    AirbenchTrace(fmt::format("pPMacTxInfo->NDP_sound={}\npPMacTxInfo->PacketPeriod={}\n"
                              "pPMacTxInfo->PacketPattern={}\npPMacTxInfo->PacketCount={}\n",
                              r.NdpSound(), r.PacketPeriod(), r.PacketPattern(), static_cast<int32_t>(r.PacketCount())));
    AirbenchTrace(fmt::format("pPMacTxInfo->PacketLength={}\n", r.PacketLength()));
    for (int i = 0; i < 6; ++i)
        AirbenchTrace(fmt::format("pPMacTxInfo->MacAddress[{}]={}\n", i, r.MacAddress(static_cast<size_t>(i))));
}

}  // namespace

void PMAC_Get_TX_Param(PMacTxInfo& record)
{
    airbench::PMacRecord r(record);
    // Keeps the device number within 0..7 before it is used as an index.
    const int dev = std::clamp(theApp.m_curDev.load(), 0, 7);
    const int chip = theApp.m_chipType[static_cast<size_t>(dev)];
    int c = g_pmacRate;
    // These chips number the VHT rates of the list from 144; the record's
    // VHT codes start at 160.
    if (OneOf(chip, {8, 16, 18}) && c >= 144)
        c += 16;
    r.SetTxRate(static_cast<unsigned>(c) & 0xFFu);
    // Must follow the shift above: on chip 8, list code 144 becomes 160 and counts as one stream,
    // while unshifted it would count as three.
    if (const auto streams = StreamsOf(c))
        r.SetNtx(*streams);
    r.SetTxSc(0);
    const int flags = g_pmacFlags;
    const int bandwidth = g_pmacBandwidth;
    // The settings' bits are not in the argument order: bit 2 goes before bit 1. Flags 5, for
    // example, turns on short GI and STBC but not LDPC. A bandwidth outside 1..3 is stored as 0.
    r.SetFlags(flags & 1, 0, (flags >> 2) & 1, (flags >> 1) & 1, 0,
               bandwidth >= 1 && bandwidth <= 3 ? static_cast<unsigned>(bandwidth) : 0);
    r.SetPacketPeriod(static_cast<uint16_t>(g_pmacPeriod.load()));
    r.SetPacketPattern(static_cast<unsigned>(g_pmacPattern.load()) & 0xFFu);
    r.SetPacketCount(static_cast<uint32_t>(g_pmacPacketCount.load()));
    r.SetPacketLength(static_cast<uint32_t>(g_pmacPacketLength.load()));
    const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    r.SetMac(broadcast);
    TraceRecord(r);
}

void PMacTxStartParam(PMacTxInfo& record)
{
    PMAC_Get_TX_Param(record);
    airbench::PMacRecord r(record);
    // Set after the fill, so the record is complete before it is marked as transmitting.
    r.SetEnPMacTx(1);
    r.SetMode(static_cast<unsigned>(g_testSel.load()) & 7u);
}

void PMacTxStopParam(PMacTxInfo& record)
{
    airbench::PMacRecord(record).SetEnPMacTx(0);
}

namespace general {

bool IsCckRate(int rate)
{
    // Codes count in 500 kbit/s steps, so 11 is 5.5 Mbit/s and 22 is 11 Mbit/s. 22 stands apart
    // because OFDM codes such as 12 and 18 lie between.
    return (rate >= 2 && rate <= 11) || rate == 22;
}

const char* PMacCountRegister(int chip, int rate)
{
    const bool cck = IsCckRate(rate);
    if (OneOf(chip, {4, 5, 6}))
        return cck ? "9d0" : "9cc";
    if (OneOf(chip, {14, 15, 16, 17, 18}))
        return cck ? "2de4" : "2de0";
    // The remaining chips share one register for both kinds of rate, and PMacCountOf separates
    // them by half.
    return "f50";
}

std::optional<unsigned> PMacCountOf(int chip, int rate, const std::string& valueText)
{
    // The length check comes first, so padding and the fixed cuts below work on at most eight
    // digits.
    if (valueText.size() > 8 || !HexNumber(valueText))
        return std::nullopt;
    const std::string padded = PadRegisterValue(valueText);
    // Chips 16 and 18 use the same registers as 14, yet their CCK count is in the lower half. For
    // "12340056" on chip 16, a CCK rate gives 0x0056 = 86 and other rates give 0x1234 = 4660.
    const bool upper = OneOf(chip, {4, 5, 6, 14, 15, 17}) || !IsCckRate(rate);
    const auto half = HexNumber(upper ? padded.substr(0, 4) : padded.substr(4, 4));
    if (!half)
        return std::nullopt;
    return static_cast<unsigned>(*half);
}

}  // namespace general

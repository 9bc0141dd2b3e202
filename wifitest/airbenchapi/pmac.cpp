/*
 * Derives the physical-layer header fields of a test packet from its rate, length and options, and
 * sends the record as one comma-separated command line. PMAC_Gen_Signal_Fields settles streams and
 * MCS first, then takes either the CCK branch or the OFDM, HT and VHT branch, whose generators
 * read those results. Each header is built as a list of single bits in transmission order and
 * packed into record bytes by PackBits. The symbol count must exist before the legacy and VHT
 * signal fields are made, and the byte swap comes after all generation.
 */
#include "wifitest/airbenchapi/pmac.h"

#include <cmath>

#include "wifitest/airbenchapi/exchange.h"

namespace airbench {
namespace {

using Bits = std::vector<uint8_t>;

// Appends the lowest bits of value, least significant first, and drops the higher ones. Value 10
// with count 8 gives 0,1,0,1,0,0,0,0. count must not exceed 32, the width of the shifted value.
void Append(Bits& bits, uint32_t value, int count)
{
    for (int i = 0; i < count; ++i)
        bits.push_back(static_cast<uint8_t>((value >> i) & 1u));
}

// IEEE 802.11 HT/VHT MCS rows: coded bits per subcarrier and coding rate.
struct McsRow {
    int bits, num, den;
};
// The row number is the MCS within one stream count. Rows 8 and 9, with 8 bits per subcarrier, are
// reached by VHT rates alone, since HT indexes are reduced modulo 8.
constexpr McsRow kMcs[10] = {{1, 1, 2}, {2, 1, 2}, {2, 3, 4}, {4, 1, 2}, {4, 3, 4},
                             {6, 2, 3}, {6, 3, 4}, {6, 5, 6}, {8, 3, 4}, {8, 5, 6}};

// Rates up to 108 are in units of 500 kbit/s, so 22 is 11 Mbit/s CCK although it lies inside the
// OFDM range. Both predicates therefore treat it separately.
bool IsCck(unsigned r)
{
    return (r >= 2 && r <= 11) || r == 22;
}
bool IsOfdm(unsigned r)
{
    return r >= 12 && r <= 108 && r != 22;
}
bool IsHt(unsigned r)
{
    return r >= 128 && r <= 159;
}
bool IsVht(unsigned r)
{
    return r >= 160 && r <= 199;
}

// Must run before the other generators: it sets the MCS and stream counts in info and the STBC
// multiplier in the record. Rate 175, for example, gives 2 streams, MCS 5 and hex code 59.
void GetPktParam(PMacRecord& rec, PMacPktInfo& info)
{
    const unsigned r = rec.TxRate();
    info.Nss = (r >= 136 && r <= 143) || (r >= 170 && r <= 179)   ? 2
               : (r >= 144 && r <= 151) || (r >= 180 && r <= 189) ? 3
               : (r >= 152 && r <= 159) || (r >= 190 && r <= 199) ? 4
                                                                    : 1;
    unsigned mcs = 0, hex = 0;
    if (IsCck(r)) {
        const unsigned codes[4] = {2, 4, 11, 22};
        for (unsigned i = 0; i < 4; ++i)
            if (codes[i] == r)
                mcs = hex = i;
    } else if (r >= 12 && r <= 108) {
        const unsigned codes[8] = {12, 18, 24, 36, 48, 72, 96, 108};
        for (unsigned i = 0; i < 8; ++i)
            if (codes[i] == r) {
                mcs = i;
                // The hex codes form one continuous series: CCK 0 to 3, OFDM 4 to 11, HT 12 to 43,
                // VHT 44 to 83.
                hex = i + 4;
            }
    } else if (IsHt(r)) {
        // An HT MCS keeps its full range 0 to 31, which includes the stream count, while the VHT
        // one below runs from 0 to 9 within its streams.
        mcs = r - 128;
        hex = mcs + 12;
    } else if (IsVht(r)) {
        hex = r - 116;
        mcs = (r - 160) % 10;
    }
    info.MCS = static_cast<uint8_t>(mcs);
    rec.SetTxRateHex(hex);
    info.Nsts = info.Nss;
    // Space-time coding turns one spatial stream into two space-time streams and makes symbols
    // come in pairs. CalcNsym uses the value stored here as a multiplier, so it must be 1 rather
    // than 0 without STBC.
    if (rec.STBC() == 1 && info.Nss == 1) {
        rec.SetMStbc(2);
        info.Nsts = 2;
    } else {
        rec.SetMStbc(1);
    }
    Trace(Format("PMAC_Get_Pkt_Param()\npPMacTxInfo->TX_RATE=%u\n", r));
    Trace(Format("pPMacPktInfo->Nss=%u\npPMacPktInfo->MCS=%u\npPMacTxInfo->TX_RATE_HEX=%u\n", info.Nss, mcs, hex));
    Trace(Format("pPMacPktInfo->Nsts=%u\npPMacTxInfo->m_STBC=%u\n", info.Nsts, rec.b[5]));
}

void GenCckHeader(PMacRecord& rec, const PMacPktInfo& info)
{
    rec.SetSfd(rec.SPreamble() == 1 ? 0x05CF : 0xF3A0);
    const unsigned signal[4] = {10, 20, 55, 110};
    // Microseconds per byte at 1, 2, 5.5 and 11 Mbit/s, because the CCK length field holds a
    // duration and not a byte count.
    const double factor[4] = {8.0, 4.0, 16.0 / 11.0, 8.0 / 11.0};
    const double x = rec.PacketLength() * factor[info.MCS];
    const auto length = static_cast<uint16_t>(static_cast<uint64_t>(std::ceil(x)) & 0xFFFFu);
    // At 11 Mbit/s two byte counts can round up to the same duration, and this bit tells them
    // apart. 1000 bytes take 727.27, rounded to 728; the difference of 0.727 sets the bit. 1001
    // bytes take exactly 728 and leave it clear.
    const unsigned service = (info.MCS == 3 && length - x >= 0.727) ? 0x80 : 0;
    rec.SetSignalField(signal[info.MCS]);
    rec.SetServiceField(service);
    rec.SetLength(length);
    Bits bits;
    Append(bits, signal[info.MCS], 8);
    Append(bits, service, 8);
    Append(bits, length, 16);
    rec.PackBits(PMacRecord::kCrc16, 2, PMAC_CRC16(bits));
}

void CalcNsym(const PMacRecord& rec, PMacPktInfo& info)
{
    const bool vht = IsVht(rec.TxRate());
    // HT repeats the same eight rows for each stream count, so MCS 13 uses row 5 and its second
    // stream enters through Nss.
    const McsRow row = kMcs[vht ? info.MCS : info.MCS % 8];
    const double r = static_cast<double>(row.num) / row.den;
    const unsigned bw = rec.BandWidth();
    // Data subcarriers for 20, 40 and 80 MHz; a bandwidth code other than 0 or 1 counts as 80 MHz.
    const int nsd = bw == 0 ? 52 : bw == 1 ? 108 : 234;
    const int ncbps = row.bits * nsd * info.Nss;
    const int ndbps = static_cast<int>(std::trunc(ncbps * r));
    const double l = rec.PacketLength();
    const int stbc = rec.b[5];
    // The 16 added bits are the service field. Rounding is done in groups of stbc symbols: 1000
    // bytes at 260 bits per symbol need 8016 / 260 = 30.8, so 31.
    const double symbols0 = stbc * std::ceil((8 * l + 16) / (stbc * ndbps));
    int nes = 1;
    uint32_t nsym = 0;
    uint8_t extra = 0;
    if (rec.LDPC() == 0) {
        // Convolutional coding may need several encoders, each adding 6 tail bits to the count
        // below. For VHT, bits per symbol over the symbol time is the rate in Mbit/s, with one
        // encoder for each started 600.
        nes = vht ? static_cast<int>(std::ceil(ndbps / (rec.SGI() == 1 ? 3.6 : 4.0) / 600))
                  : static_cast<int>(std::ceil(info.Nss * ndbps / 4.0 / 300));
        nsym = static_cast<uint32_t>(stbc * std::ceil((8 * l + 16 + 6 * nes) / (stbc * ndbps)));
    } else {
        // VHT pads the payload to fill its symbols before LDPC coding, so the full capacity
        // counts; HT counts the actual bits.
        const double pld = vht ? symbols0 * ndbps : 8 * l + 16;
        extra = PMAC_LDPC_Extra_Symbol(pld, ncbps * symbols0, r);
        nsym = static_cast<uint32_t>(symbols0 + stbc * extra);
    }
    // A combination the VHT tables exclude defines no symbol count.
    if (vht && nes > 0 && (ncbps / nes) % row.den != 0)
        return;
    // For an excluded combination these two fields keep what info held. One is VHT MCS 9 at 20 MHz
    // with one stream: 416 coded bits are not divisible by 6.
    info.Nsym = nsym;
    info.bLDPCExtra = extra;
}

void GenLsig(PMacRecord& rec, const PMacPktInfo& info)
{
    static const uint8_t kRate[8][4] = {{1, 1, 0, 1}, {1, 1, 1, 1}, {0, 1, 0, 1}, {0, 1, 1, 1},
                                        {1, 0, 0, 1}, {1, 0, 1, 1}, {0, 0, 0, 1}, {0, 0, 1, 1}};
    const unsigned r = rec.TxRate();
    const bool ofdm = IsOfdm(r);
    // HT and VHT packets announce row 0, the 6 Mbit/s rate, because older receivers read this
    // field just to learn how long the air is busy.
    Bits bits(kRate[ofdm ? info.MCS : 0], kRate[ofdm ? info.MCS : 0] + 4);
    bits.push_back(0);
    uint32_t length = 0;
    if (ofdm) {
        length = rec.PacketLength() & 0xFFFu;
    } else {
        // Three streams need four training symbols; one, two and four need as many as there are
        // streams.
        const int ltf = info.Nsts <= 2 ? info.Nsts : 4;
        const double t = rec.SGI() == 1 ? 3.6 : 4.0;
        // Packet time in 4 microsecond symbols, turned into a byte count at 3 bytes per symbol.
        // One HT stream with 31 long-interval symbols gives (4 + 12 + 124) / 4 = 35 and a length
        // of 102; VHT has one more header symbol and gives 105.
        const double v = std::ceil((4.0 * ltf + 12 + info.Nsym * t + (IsVht(r) ? 4 : 0)) / 4);
        length = static_cast<uint32_t>(3 * v - 3);
    }
    Append(bits, length, 12);
    uint8_t parity = 0;
    for (const uint8_t bit : bits)
        parity ^= bit;
    // Makes the number of ones among the first 18 bits even. It must be computed before the six
    // zero tail bits complete the 24.
    bits.push_back(parity);
    Append(bits, 0, 6);
    rec.PackBits(PMacRecord::kLsig, 3, bits);
}

void GenHtSig(PMacRecord& rec, const PMacPktInfo& info)
{
    Bits bits;
    Append(bits, info.MCS, 7);
    Append(bits, rec.BandWidth() & 1u, 1);
    Append(bits, rec.PacketLength() & 0xFFFFu, 16);
    Append(bits, 1, 1);
    // This bit is inverted: 1 means the packet is not a sounding packet.
    Append(bits, 1u - rec.NdpSound(), 1);
    Append(bits, 1, 1);
    Append(bits, 0, 1);
    Append(bits, rec.STBC() == 1 ? 1 : 0, 2);
    Append(bits, rec.LDPC(), 1);
    Append(bits, rec.SGI(), 1);
    Append(bits, rec.NdpSound() == 1 ? (rec.Ntx() - info.Nss) & 3u : 0, 2);
    // The checksum covers the 34 bits so far, so a field added or resized above shifts everything
    // after it. With 8 checksum and 6 tail bits the total is 48, the 6 bytes packed below.
    const Bits crc = PMAC_CRC8(bits);
    bits.insert(bits.end(), crc.begin(), crc.end());
    Append(bits, 0, 6);
    rec.PackBits(PMacRecord::kHtSig, 6, bits);
}

void GenVhtSigA(PMacRecord& rec, const PMacPktInfo& info)
{
    Bits bits;
    Append(bits, rec.BandWidth() & 3u, 2);
    Append(bits, 1, 1);
    Append(bits, rec.STBC(), 1);
    Append(bits, 0, 6);
    Append(bits, info.Nsts - 1u, 3);
    Append(bits, 0, 9);
    Append(bits, 0, 1);
    Append(bits, 1, 1);
    Append(bits, rec.SGI(), 1);
    // With short guard intervals a count ending in 9 needs this mark for the receiver to recover
    // the number of symbols. It relies on CalcNsym having run.
    Append(bits, rec.SGI() == 1 && info.Nsym % 10 == 9 ? 1 : 0, 1);
    Append(bits, rec.LDPC(), 1);
    Append(bits, info.bLDPCExtra, 1);
    Append(bits, info.MCS, 4);
    Append(bits, 0, 1);
    Append(bits, 1, 1);
    const Bits crc = PMAC_CRC8(bits);
    bits.insert(bits.end(), crc.begin(), crc.end());
    Append(bits, 0, 6);
    rec.PackBits(PMacRecord::kVhtSigA, 6, bits);
}

Bits FromText(const char* text)
{
    Bits bits;
    for (; *text != '\0'; ++text)
        bits.push_back(static_cast<uint8_t>(*text - '0'));
    return bits;
}

void GenVhtSigB(PMacRecord& rec)
{
    const unsigned bw = rec.BandWidth();
    Bits bits;
    uint8_t crcByte = 0;
    if (rec.NdpSound() == 1) {
        // The fixed VHT-SIG-B of null data packets (IEEE 802.11ac), per bandwidth.
        if (bw == 0)
            bits = FromText("00000111010001000010000000");
        else if (bw == 1)
            bits = FromText("101001011010001000011000000");
        else if (bw == 2)
            bits = FromText("01010011001011111110010000000");
    } else {
        const int len = bw == 0 ? 17 : bw == 1 ? 19 : 21;
        const int res = bw == 0 ? 3 : 2;
        // The length is counted in units of 4 bytes, rounded up: 1001 bytes give 251. Field and
        // reserved ones add up to 20, 21 or 23 bits, and the tail makes 26, 27 or 29, as in the
        // fixed patterns.
        Append(bits, (rec.PacketLength() + 3) / 4, len);
        Append(bits, 0xFFFFFFFFu, res);
        // Taken before the tail is added. This checksum is not part of the packed field; it is
        // kept in a record byte of its own, which stays 0 for null data packets.
        const Bits crc = PMAC_CRC8(bits);
        Append(bits, 0, 6);
        for (size_t i = 0; i < 8; ++i)
            crcByte = static_cast<uint8_t>(crcByte | crc[i] << i);
    }
    rec.PackBits(PMacRecord::kVhtSigB, 4, bits);
    rec.b[PMacRecord::kVhtSigBCrc] = crcByte;
}

void GenVhtDelimiter(PMacRecord& rec)
{
    // The delimiter's own 4 bytes are not part of the length it announces.
    const uint32_t m = rec.PacketLength() - 4;
    Bits bits;
    Append(bits, 1, 1);
    Append(bits, 0, 1);
    // The 14-bit length is split with its top two bits first. A length of 5000 gives 1 here and
    // 904 in the following 12 bits.
    Append(bits, (m >> 12) & 3u, 2);
    Append(bits, m & 0xFFFu, 12);
    const Bits crc = PMAC_CRC8(bits);
    bits.insert(bits.end(), crc.begin(), crc.end());
    // The signature byte that lets a receiver find a delimiter. It follows the checksum, which
    // covers just the first 16 bits.
    Append(bits, 0x4E, 8);
    rec.PackBits(PMacRecord::kDelimiter, 4, bits);
}

}  // namespace

// The first bit becomes bit 0 of the first byte, so 1,1,0,1,0 packs to 0x0B. Exactly the given
// number of bytes is written: missing bits become zero and surplus ones are dropped.
void PMacRecord::PackBits(size_t offset, size_t bytes, const std::vector<uint8_t>& bits)
{
    for (size_t i = 0; i < bytes; ++i) {
        uint8_t v = 0;
        for (size_t j = 0; j < 8 && 8 * i + j < bits.size(); ++j)
            v = static_cast<uint8_t>(v | (bits[8 * i + j] & 1u) << j);
        b[offset + i] = v;
    }
}

// Reverses the 16-bit fields at 6, 18 and 22 and the 32-bit fields at 8 and 12. A second call
// would undo the first.
void PMacRecord::ToNetworkOrder()
{
    for (const size_t o : {size_t{6}, size_t{18}, size_t{22}})
        std::swap(b[o], b[o + 1]);
    for (const size_t o : {size_t{8}, size_t{12}}) {
        std::swap(b[o], b[o + 3]);
        std::swap(b[o + 1], b[o + 2]);
    }
}

namespace {

// A shift register preset to ones: per input bit f = bit XOR the top stage,
// every stage moves up one, stage 0 takes f and the tap stages add it; the
// result is the complement of the stages from the top down.
std::vector<uint8_t> CrcRegister(const std::vector<uint8_t>& bits, size_t width, std::initializer_list<size_t> taps)
{
    std::vector<uint8_t> s(width, 1);
    for (const uint8_t bit : bits) {
        const uint8_t f = static_cast<uint8_t>((bit & 1u) ^ s[width - 1]);
        // Runs from the top down so that each stage takes its neighbour's value from before this
        // step.
        for (size_t i = width - 1; i > 0; --i)
            s[i] = s[i - 1];
        s[0] = f;
        for (const size_t t : taps)
            s[t] ^= f;
    }
    std::vector<uint8_t> out(width);
    for (size_t k = 0; k < width; ++k)
        out[k] = static_cast<uint8_t>(1u - s[width - 1 - k]);
    return out;
}

}  // namespace

std::vector<uint8_t> PMAC_CRC16(const std::vector<uint8_t>& bits)
{
    return CrcRegister(bits, 16, {5, 12});  // x^16 + x^12 + x^5 + 1
}

std::vector<uint8_t> PMAC_CRC8(const std::vector<uint8_t>& bits)
{
    return CrcRegister(bits, 8, {1, 2});  // x^8 + x^2 + x + 1
}

// Returns 1 when fitting the codewords into the available bits would puncture too much parity. For
// 8016 payload bits, 9672 available bits and rate 5/6 there are 5 codewords of 1944: 84 bits are
// shortened, none punctured, and the result is 0.
uint8_t PMAC_LDPC_Extra_Symbol(double nPld, double nAvbits, double r)
{
    double ncw = 1, lldpc = 1944;
    // Short packets use one codeword, and the longer size is chosen when the available bits leave
    // enough room for parity. Above 2592 bits the size stays 1944 and just the number of codewords
    // grows.
    if (nAvbits <= 648)
        lldpc = nAvbits >= nPld + 912 * (1 - r) ? 1296 : 648;
    else if (nAvbits <= 1296)
        lldpc = nAvbits >= nPld + 1464 * (1 - r) ? 1944 : 1296;
    else if (nAvbits <= 1944)
        lldpc = 1944;
    else if (nAvbits <= 2592) {
        ncw = 2;
        lldpc = nAvbits >= nPld + 2916 * (1 - r) ? 1944 : 1296;
    } else {
        ncw = std::ceil(nPld / 1944 / r);
    }
    const double shrt = std::max(0.0, ncw * lldpc * r - nPld);
    const double punc = std::max(0.0, ncw * lldpc - nAvbits - shrt);
    // Puncturing above 10 percent of the parity counts when little was shortened, and above 30
    // percent in any case.
    return ((punc > 0.1 * ncw * lldpc * (1 - r) && shrt < 1.2 * punc * r / (1 - r)) ||
            punc > 0.3 * ncw * lldpc * (1 - r))
               ? 1
               : 0;
}

PMacPktInfo PMAC_Gen_Signal_Fields(PMacTxInfo& record)
{
    PMacRecord rec(record);
    PMacPktInfo info;
    GetPktParam(rec, info);
    const unsigned r = rec.TxRate();
    if (IsCck(r)) {
        GenCckHeader(rec, info);
    } else {
        // Plain OFDM skips the symbol count, since its legacy field carries the packet length
        // directly.
        if (IsHt(r) || IsVht(r))
            CalcNsym(rec, info);
        GenLsig(rec, info);
    }
    if (IsHt(r)) {
        GenHtSig(rec, info);
    } else if (IsVht(r)) {
        GenVhtSigA(rec, info);
        GenVhtSigB(rec);
        GenVhtDelimiter(rec);
    }
    return info;
}

std::string PMacCommandLine(int32_t n, const PMacTxInfo& record)
{
    std::string line = Format("iwpriv wlan%d mp_pmac_ctx %d", n, record.bytes[0]);
    for (size_t i = 1; i < sizeof record.bytes; ++i)
        line += Format(",%d", record.bytes[i]);
    return line + ",204";
}

}  // namespace airbench

extern "C" int32_t SetPMacPacketTx(DUTContext* h, int32_t n, PMacTxInfo* record)
{
    using namespace airbench;
    if (h == nullptr || record == nullptr)
        return 0;
    PMacRecord rec(*record);
    // With another value the header fields are sent as the caller filled them.
    if (rec.EnPMacTx() == 1)
        PMAC_Gen_Signal_Fields(*record);
    Trace("\n************** StartPMACTxPacket() ***********\n");
    // Must follow the generation above, which works on the fields in their unswapped order.
    rec.ToNetworkOrder();
    for (size_t i = 0; i < sizeof record->bytes; ++i)
        Trace(Format("sPMacTxInfo[%zu]=%u\n", i, record->bytes[i]));
    const std::string line = PMacCommandLine(n, *record);
    Trace(line + "\n\n");
    return OkStop(h, 4500, {line});
}

// Hardware (PMAC) packet transmission: the 56-byte transmit record and the
// IEEE 802.11 signal fields computed from it. The record is a byte image
// with explicit offsets and bit positions (no compiler bit-fields); its
// multi-byte fields hold little-endian order while the library computes and
// big-endian (network) order once sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wifitest/airbenchapi/airbenchapi.h"

namespace airbench {

// Field access by the record's layout.
class PMacRecord {
public:
    explicit PMacRecord(PMacTxInfo& info) : b(info.bytes) {}

    unsigned EnPMacTx() const { return b[0] & 1u; }
    unsigned Mode() const { return (b[0] >> 1) & 7u; }
    unsigned Ntx() const { return b[0] >> 4; }
    unsigned TxRate() const { return b[1]; }
    unsigned TxSc() const { return b[3]; }
    unsigned PacketPattern() const { return b[16]; }
    uint8_t MacAddress(size_t i) const { return b[50 + i]; }
    unsigned SGI() const { return b[4] & 1u; }
    unsigned SPreamble() const { return (b[4] >> 1) & 1u; }
    unsigned STBC() const { return (b[4] >> 2) & 1u; }
    unsigned LDPC() const { return (b[4] >> 3) & 1u; }
    unsigned NdpSound() const { return (b[4] >> 4) & 1u; }
    unsigned BandWidth() const { return b[4] >> 5; }
    uint16_t PacketPeriod() const { return Get16(6); }
    uint32_t PacketCount() const { return Get32(8); }
    uint32_t PacketLength() const { return Get32(12); }

    void SetEnPMacTx(unsigned v) { b[0] = static_cast<uint8_t>((b[0] & ~1u) | (v & 1u)); }
    void SetMode(unsigned v) { b[0] = static_cast<uint8_t>((b[0] & ~0x0Eu) | ((v & 7u) << 1)); }
    void SetNtx(unsigned v) { b[0] = static_cast<uint8_t>((b[0] & 0x0Fu) | ((v & 15u) << 4)); }
    void SetTxRate(unsigned v) { b[1] = static_cast<uint8_t>(v); }
    void SetTxRateHex(unsigned v) { b[2] = static_cast<uint8_t>(v); }
    void SetTxSc(unsigned v) { b[3] = static_cast<uint8_t>(v); }
    void SetFlags(unsigned sgi, unsigned sPreamble, unsigned stbc, unsigned ldpc, unsigned ndp, unsigned bandwidth)
    {
        b[4] = static_cast<uint8_t>((sgi & 1u) | (sPreamble & 1u) << 1 | (stbc & 1u) << 2 | (ldpc & 1u) << 3 |
                                    (ndp & 1u) << 4 | (bandwidth & 7u) << 5);
    }
    void SetMStbc(unsigned v) { b[5] = static_cast<uint8_t>(v); }
    void SetPacketPeriod(uint16_t v) { Put16(6, v); }
    void SetPacketCount(uint32_t v) { Put32(8, v); }
    void SetPacketLength(uint32_t v) { Put32(12, v); }
    void SetPacketPattern(unsigned v) { b[16] = static_cast<uint8_t>(v); }
    void SetSfd(uint16_t v) { Put16(18, v); }
    void SetSignalField(unsigned v) { b[20] = static_cast<uint8_t>(v); }
    void SetServiceField(unsigned v) { b[21] = static_cast<uint8_t>(v); }
    void SetLength(uint16_t v) { Put16(22, v); }
    void SetMac(const uint8_t mac[6])
    {
        for (size_t i = 0; i < 6; ++i)
            b[50 + i] = mac[i];
    }
    // Packs a list of bits into the field at `offset`: bit j of byte i is
    // element 8i + j. Bytes beyond the list are cleared up to `bytes`.
    void PackBits(size_t offset, size_t bytes, const std::vector<uint8_t>& bits);

    // Offsets of the bit fields.
    static constexpr size_t kCrc16 = 24, kLsig = 26, kHtSig = 29, kVhtSigA = 35, kVhtSigB = 41, kVhtSigBCrc = 45,
                            kDelimiter = 46;

    // Swaps PacketPeriod, SFD and LENGTH (16 bits) and PacketCount and
    // PacketLength (32 bits) to network order; a second call swaps back.
    void ToNetworkOrder();

    uint8_t* b;

private:
    uint16_t Get16(size_t o) const { return static_cast<uint16_t>(b[o] | b[o + 1] << 8); }
    uint32_t Get32(size_t o) const
    {
        return static_cast<uint32_t>(b[o]) | static_cast<uint32_t>(b[o + 1]) << 8 |
               static_cast<uint32_t>(b[o + 2]) << 16 | static_cast<uint32_t>(b[o + 3]) << 24;
    }
    void Put16(size_t o, uint16_t v)
    {
        b[o] = static_cast<uint8_t>(v);
        b[o + 1] = static_cast<uint8_t>(v >> 8);
    }
    void Put32(size_t o, uint32_t v)
    {
        for (size_t i = 0; i < 4; ++i)
            b[o + i] = static_cast<uint8_t>(v >> (8 * i));
    }
};

// The working values of one computation.
struct PMacPktInfo {
    uint8_t MCS = 0;
    uint8_t Nss = 0;
    uint8_t Nsts = 0;
    uint32_t Nsym = 0;  // 0 where the rate defines none
    uint8_t bLDPCExtra = 0;
};

// Fills the library's fields of the record (rate index, STBC count, DSSS
// header or L-SIG, HT-SIG, VHT-SIG-A/B, delimiter) from the caller's
// fields. No socket, no state.
PMacPktInfo PMAC_Gen_Signal_Fields(PMacTxInfo& record);

// CRCs over bit lists, as the signal fields use them.
std::vector<uint8_t> PMAC_CRC16(const std::vector<uint8_t>& bits);
std::vector<uint8_t> PMAC_CRC8(const std::vector<uint8_t>& bits);
uint8_t PMAC_LDPC_Extra_Symbol(double nPld, double nAvbits, double r);

// "iwpriv wlan<n> mp_pmac_ctx " + the 56 bytes in decimal + ",204".
std::string PMacCommandLine(int32_t n, const PMacTxInfo& record);

}  // namespace airbench

// AirbenchApi: drives the WiFi radio of a device under test through the
// command service on the device (UDP port 9034). Every export turns one
// operation into shell command lines, sends each as one datagram, waits for
// the one reply and reports what it says. Results are 32-bit integers; the
// test program reads nonzero as success.
//
// Text outputs: the library copies a value scanned from a reply into the
// caller's buffer. Such a value is always shorter than the reply buffer of
// the export, so a caller buffer of AIRBENCH_TEXT_MAX bytes always suffices
// (the caller may pass less when it knows the device's values are short).
#pragma once

#include <stdint.h>

#if defined(__GNUC__)
// GCC and Clang builds give the exports default visibility, so they stay in the library's dynamic
// symbol table even under -fvisibility=hidden. With other compilers the macro is empty and the
// declarations carry no attribute.
#define AIRBENCH_API __attribute__((visibility("default")))
#else
#define AIRBENCH_API
#endif

// The signatures pass no buffer length, so the library cannot check one: the caller has to keep
// this bound for every text output except the DPK listing, which has its own. ReadDiff_AC_D_3SS
// has twelve such outputs, at full size 12 * 4500 = 54,000 bytes, which is a lot for a small
// thread stack.
#define AIRBENCH_TEXT_MAX 4500
// The DPK listing never exceeds 17,763 characters and its terminator.
#define AIRBENCH_DPK_LISTING_MAX 17764

#ifdef __cplusplus
extern "C" {
#endif

// Incomplete on purpose of the interface: callers can hold a pointer but cannot allocate, copy or
// measure the object, so its layout can change without rebuilding them. A handle comes from
// OpenDUT and is the first argument of the exports that talk to the device.
typedef struct DUTContext DUTContext;

// Hardware (PMAC) transmit record: the 56-byte image sent to the device.
// Offsets: 0 bEnPMacTx (bit 0), Mode (bits 1-3), Ntx (bits 4-7); 1 TX_RATE;
// 2 TX_RATE_HEX; 3 TX_SC; 4 bSGI (bit 0), bSPreamble, bSTBC, bLDPC,
// NDP_sound (bit 4), BandWidth (bits 5-7); 5 m_STBC; 6 PacketPeriod (16);
// 8 PacketCount (32); 12 PacketLength (32); 16 PacketPattern; 17 Spare;
// 18 SFD (16); 20 SignalField; 21 ServiceField; 22 LENGTH (16); 24 CRC16 (2);
// 26 LSIG (3); 29 HT_SIG (6); 35 VHT_SIG_A (6); 41 VHT_SIG_B (4);
// 45 VHT_SIG_B_CRC; 46 VHT_Delimiter (4); 50 MacAddress (6). Multi-byte
// fields are little-endian when filled and big-endian after sending.
typedef struct PMacTxInfo {
    // A plain byte array has no padding and no alignment need, so its size is 56 with every
    // compiler, but the caller packs the bit fields by hand. With bEnPMacTx 1, Mode 2 and Ntx 1,
    // byte 0 is 1 + (2 << 1) + (1 << 4) = 0x15. A PacketCount of 1000 (0x3E8) is filled in at
    // offsets 8 to 11 as E8 03 00 00 and stands there as 00 00 03 E8 after sending.
    uint8_t bytes[56];
} PMacTxInfo;

// Connection and test log.
AIRBENCH_API DUTContext* OpenDUT(const char* address);
// When this reports 0 the caller still has the connection to dispose of, and ReleaseDUT is the way
// to do so without another exchange with the device.
AIRBENCH_API int32_t CloseDUT(DUTContext* h, int32_t n);
// Frees a connection without sending anything (its socket closed): for a
// caller that drops a connection whose close failed. 1 when h was a handle,
// 0 for null.
AIRBENCH_API int32_t ReleaseDUT(DUTContext* h);
AIRBENCH_API int32_t OpenDualIf(DUTContext* h, int32_t n);
AIRBENCH_API int32_t OpenDut_WLAN(DUTContext* h, int32_t n);
AIRBENCH_API int32_t Set_WLAN_OnOff(DUTContext* h, int32_t n, int32_t on);
// This and EnableTestLog return nothing, so unlike their neighbours they give the caller no result
// to test.
AIRBENCH_API void UpdTimeout(DUTContext* h, int32_t value);
AIRBENCH_API void EnableTestLog(DUTContext* h, int32_t on);

// Test mode and radio settings.
AIRBENCH_API int32_t StartTest(DUTContext* h);
AIRBENCH_API int32_t StartTest_DualMac(DUTContext* h, int32_t n);
AIRBENCH_API int32_t StopTest(DUTContext* h, int32_t n);
AIRBENCH_API int32_t SetMode(DUTContext* h, int32_t mode, int32_t n);
AIRBENCH_API int32_t SetMode_5370A(DUTContext* h, int32_t mode, int32_t n);
// Band comes before n here, while ReadFCW_38CD and the other table calls put n before band. All of
// these are int32_t, so the compiler accepts swapped arguments silently; check the order at each
// call. The second channel and syn come last, after rf.
AIRBENCH_API int32_t SetChannel(DUTContext* h, int32_t channel, int32_t band, int32_t n, int32_t rf,
                                int32_t channel2, int32_t syn);
// The argument n stands between shortGI and txsc, not directly after the handle as in SetAggEn or
// SetPAType.
AIRBENCH_API int32_t SetBandwidth(DUTContext* h, int32_t bw40, int32_t shortGI, int32_t n, int32_t txsc);
AIRBENCH_API int32_t SetDataRate(DUTContext* h, int32_t rate, int32_t band, int32_t n, int32_t rf);
// The argument after the handle is declared as ignored but still takes up a place: leaving it out
// would shift the channel into it. The two path values are not adjacent, since patha follows the
// channel and pathb ends the list.
AIRBENCH_API int32_t SetTxPower(DUTContext* h, int32_t ignored, int32_t channel, int32_t patha, int32_t band,
                                int32_t n, int32_t rf, int32_t pathb);
// The first eight arguments after the handle, counting the ignored one, are those of SetTxPower in
// the same order; pathc and pathd are added at the end. A call can therefore be extended from two
// paths to four without moving anything.
AIRBENCH_API int32_t SetTxPower_5329(DUTContext* h, int32_t ignored, int32_t channel, int32_t patha,
                                     int32_t band, int32_t n, int32_t rf, int32_t pathb, int32_t pathc,
                                     int32_t pathd);
AIRBENCH_API int32_t SetAntenna(DUTContext* h, int32_t antenna, int32_t band, int32_t n, int32_t rf,
                                int32_t mode);
AIRBENCH_API int32_t SetAntennaDiv(DUTContext* h, int32_t value, int32_t n);
AIRBENCH_API int32_t SetRxGain_On(DUTContext* h, int32_t n);
AIRBENCH_API int32_t SetRxGain_Off(DUTContext* h, int32_t n);
// The gain is passed as text, not as a number, and the path precedes it.
AIRBENCH_API int32_t SetRxGainMib(DUTContext* h, int32_t n, int32_t path, const char* value);
AIRBENCH_API int32_t StartDIG(DUTContext* h, int32_t n);
AIRBENCH_API int32_t StopDIG(DUTContext* h, int32_t n);
AIRBENCH_API int32_t StartKFREE(DUTContext* h, int32_t n);
AIRBENCH_API int32_t StopKFREE(DUTContext* h, int32_t n);
AIRBENCH_API int32_t SetPAType(DUTContext* h, int32_t n, int32_t type);
AIRBENCH_API int32_t SetPAType_5370A(DUTContext* h, int32_t n, int32_t flag);
// The type is unsigned, unlike the int32_t settings around it. A negative argument is converted,
// so -1 arrives as 4294967295.
AIRBENCH_API int32_t SetRFEType(DUTContext* h, int32_t n, uint32_t type);
AIRBENCH_API int32_t SetTxPwrLmtIndex(DUTContext* h, int32_t n, int32_t index);
AIRBENCH_API int32_t SetRegDomain(DUTContext* h, int32_t n, int32_t domain);
AIRBENCH_API int32_t SetTRxS(DUTContext* h, int32_t n, int32_t mode);
AIRBENCH_API int32_t WriteTargetPower(DUTContext* h, int32_t n, int32_t power);
// The value comes back through the pointer because the return value is taken by the success
// result. A power of 0 and a failed read are thus different outcomes, but only for a caller that
// tests the result before using the variable.
AIRBENCH_API int32_t ReadTargetPower(DUTContext* h, int32_t n, int32_t* power);
AIRBENCH_API int32_t SetTxPowerByRate(DUTContext* h, int32_t n, int32_t value);
AIRBENCH_API int32_t SetHW_RF_MAC(DUTContext* h, int32_t n, int32_t mode);
AIRBENCH_API int32_t SetHW_RF_BandSelect(DUTContext* h, int32_t n, int32_t is2G);
AIRBENCH_API int32_t SetHW_EFUSE_TYPE(DUTContext* h, int32_t n, int32_t c9, int32_t cc);
AIRBENCH_API int32_t Check_EFUSE_TYPE_Support(DUTContext* h);
AIRBENCH_API int32_t WriteFlashCMD(DUTContext* h, const char* setting);
AIRBENCH_API int32_t SetAggEn(DUTContext* h, int32_t n, int32_t on);
AIRBENCH_API int32_t WriteRFE(DUTContext* h, int32_t n, const char* type);
AIRBENCH_API int32_t GetHW_ADC(DUTContext* h, int32_t n, char* result);
AIRBENCH_API int32_t GetHW_ADC_Reset(DUTContext* h, int32_t n, const char* command);
AIRBENCH_API int32_t SetTSSIOnOff(DUTContext* h, int32_t n, int32_t on);
// The array travels without an element count, so nothing at the call site shows a short one. The
// caller has to supply as many values as the export reads.
AIRBENCH_API int32_t SetPowerByRateTSSI(DUTContext* h, int32_t n, int32_t offset, const int32_t* values);
AIRBENCH_API int32_t SetTSSI(DUTContext* h, int32_t n, int32_t enable);

// Transmission, reception, counters and power tracking.
AIRBENCH_API int32_t StartTxPacket(DUTContext* h, int32_t channel, int32_t patha, int32_t antenna,
                                   int32_t rate, int32_t count, int32_t length, int32_t band, int32_t n,
                                   int32_t rf, int32_t pathb, int32_t bw40, int32_t shortGI);
// Begins with the twelve integers of StartTxPacket in the same order, then adds pathc, pathd,
// txsc, channel2 and syn, seventeen in all. Keep the shared part identical when changing either
// declaration, so that calls can be carried over.
AIRBENCH_API int32_t StartTxPacket_5329(DUTContext* h, int32_t channel, int32_t patha, int32_t antenna,
                                        int32_t rate, int32_t count, int32_t length, int32_t band, int32_t n,
                                        int32_t rf, int32_t pathb, int32_t bw40, int32_t shortGI,
                                        int32_t pathc, int32_t pathd, int32_t txsc, int32_t channel2,
                                        int32_t syn);
// The list of StartTxPacket without the count: length follows rate directly, and the integers from
// band onward move up one place, leaving eleven.
AIRBENCH_API int32_t StartTxContPacket(DUTContext* h, int32_t channel, int32_t patha, int32_t antenna,
                                       int32_t rate, int32_t length, int32_t band, int32_t n, int32_t rf,
                                       int32_t pathb, int32_t bw40, int32_t shortGI);
AIRBENCH_API int32_t StartTxContPacket_5329(DUTContext* h, int32_t channel, int32_t patha, int32_t antenna,
                                            int32_t rate, int32_t length, int32_t band, int32_t n,
                                            int32_t rf, int32_t pathb, int32_t bw40, int32_t shortGI,
                                            int32_t pathc, int32_t pathd);
// Has neither count nor length, so band follows rate and ten integers remain.
// StartCarrierSuppressionTx has exactly the same parameter list, so the compiler cannot notice
// when one is called for the other.
AIRBENCH_API int32_t StartContinuousTx(DUTContext* h, int32_t channel, int32_t patha, int32_t antenna,
                                       int32_t rate, int32_t band, int32_t n, int32_t rf, int32_t pathb,
                                       int32_t bw40, int32_t shortGI);
// The ten integers of StartContinuousTx plus pathc and pathd make twelve. That is also the number
// StartTxPacket takes, with other meanings from the fifth on, so a mistaken function name still
// compiles.
AIRBENCH_API int32_t StartContinuousTx_5329(DUTContext* h, int32_t channel, int32_t patha, int32_t antenna,
                                            int32_t rate, int32_t band, int32_t n, int32_t rf, int32_t pathb,
                                            int32_t bw40, int32_t shortGI, int32_t pathc, int32_t pathd);
AIRBENCH_API int32_t StartCarrierSuppressionTx(DUTContext* h, int32_t channel, int32_t patha,
                                               int32_t antenna, int32_t rate, int32_t band, int32_t n,
                                               int32_t rf, int32_t pathb, int32_t bw40, int32_t shortGI);
AIRBENCH_API int32_t StartCarrierSuppressionTx_5329(DUTContext* h, int32_t channel, int32_t patha,
                                                    int32_t antenna, int32_t rate, int32_t band, int32_t n,
                                                    int32_t rf, int32_t pathb, int32_t bw40, int32_t shortGI,
                                                    int32_t pathc, int32_t pathd);
// Takes a power for one path only and no rate, count or length. Antenna is therefore followed
// directly by band, unlike in the transmit calls.
AIRBENCH_API int32_t StartRxPacket(DUTContext* h, int32_t channel, int32_t powerA, int32_t antenna,
                                   int32_t band, int32_t n, int32_t rf, int32_t bw40, int32_t shortGI);
// The stop and reset calls come in pairs: the plain name takes the handle alone, the name ending
// in _D also takes n.
AIRBENCH_API int32_t StopTxPacket(DUTContext* h);
AIRBENCH_API int32_t StopTxPacket_D(DUTContext* h, int32_t n);
AIRBENCH_API int32_t StopRxPacket(DUTContext* h);
AIRBENCH_API int32_t StopRxPacket_D(DUTContext* h, int32_t n);
AIRBENCH_API int32_t ResetPacketCount(DUTContext* h);
AIRBENCH_API int32_t ResetPacketCount_D(DUTContext* h, int32_t n);
AIRBENCH_API int32_t ResetRxCount_MACPHY(DUTContext* h, int32_t n);
// The only integer here is declared as ignored. In TxPowerTrackOFF_D the ignored one is the second
// and n the first, so an n given to this call would have no effect.
AIRBENCH_API int32_t TxPowerTrackOFF(DUTContext* h, int32_t ignored);
AIRBENCH_API int32_t TxPowerTrack(DUTContext* h, int32_t ther);
AIRBENCH_API int32_t TxPowerTrackOFF_D(DUTContext* h, int32_t n, int32_t ignored);
AIRBENCH_API int32_t TxPowerTrackCAL_D(DUTContext* h, int32_t n, int32_t ignored);
AIRBENCH_API int32_t TxPowerTrackKFREE_D(DUTContext* h, int32_t n, int32_t ignored);
// Takes its settings as one text, while the matching OFF call has an ignored integer in that
// place.
AIRBENCH_API int32_t TxPowerTrackTSSI_ON_D(DUTContext* h, int32_t n, const char* parameters);
AIRBENCH_API int32_t TxPowerTrackTSSI_OFF_D(DUTContext* h, int32_t n, int32_t ignored);
// The thermal values are set one per call: ther here, then therb, therc and therd through the
// calls ending in D2, D3 and D4. A four-path device needs four calls, each with its own result to
// test.
AIRBENCH_API int32_t TxPowerTrack_D(DUTContext* h, int32_t n, int32_t ther);
AIRBENCH_API int32_t TxPowerTrack_D2(DUTContext* h, int32_t n, int32_t therb);
AIRBENCH_API int32_t TxPowerTrack_D3(DUTContext* h, int32_t n, int32_t therc);
AIRBENCH_API int32_t TxPowerTrack_D4(DUTContext* h, int32_t n, int32_t therd);
AIRBENCH_API int32_t QueryTxPacket(DUTContext* h, int32_t* txOk);
AIRBENCH_API int32_t QueryTxPacket_TSSI(DUTContext* h, int32_t* txOk, int32_t* shortValue);
// Here n comes last, after the output pointers, whereas QueryTSSI_D and QueryTHER_D put it
// directly after the handle.
AIRBENCH_API int32_t QueryTxPacket_TSSI_D(DUTContext* h, int32_t* txOk, int32_t* shortValue, int32_t n);
AIRBENCH_API int32_t QueryTSSI(DUTContext* h, int32_t* value);
AIRBENCH_API int32_t QueryTSSI_D(DUTContext* h, int32_t n, int32_t* value);
AIRBENCH_API int32_t QueryTHER(DUTContext* h, int32_t* value);
// Four separate outputs are filled by one call, so the caller passes four variables even when
// fewer values interest it.
AIRBENCH_API int32_t QueryTHER_D(DUTContext* h, int32_t n, int32_t* a, int32_t* b, int32_t* c, int32_t* d);
AIRBENCH_API int32_t QueryRSSI(DUTContext* h, int32_t n, int32_t path, int32_t* value);
AIRBENCH_API int32_t QueryTotalRxPacket(DUTContext* h, int32_t* value);
AIRBENCH_API int32_t QueryCorrectRxPacket(DUTContext* h, int32_t* rxOk, int32_t* crcError);
AIRBENCH_API int32_t QueryCorrectRxPacket_D(DUTContext* h, int32_t n, int32_t* rxOk, int32_t* crcError);
// Four int32_t counters in the order sent, failed, received, CRC error. Each can show at most
// 2,147,483,647.
AIRBENCH_API int32_t QueryCurrentStatus_D(DUTContext* h, int32_t n, int32_t* txOk, int32_t* txFail,
                                          int32_t* rxOk, int32_t* crcError);
// The counter is uint32_t here, while QueryCorrectRxPacket and QueryCurrentStatus_D use int32_t
// for the CRC errors. The pointer types do not convert to each other in C++, so a variable cannot
// be shared between these calls without a cast.
AIRBENCH_API int32_t QueryErrorRxPacket(DUTContext* h, uint32_t* crcError);
// The four counters are 64 bits wide. The caller's variables must be uint64_t too: a cast pointer
// to a 32-bit variable would let the call write four bytes past it.
AIRBENCH_API int32_t QueryRxStatus_MACPHY(DUTContext* h, int32_t n, uint64_t* macOk, uint64_t* macError,
                                          uint64_t* phyOk, uint64_t* phyError);
// Has no output pointer, so whatever it reports has to come in the return value. Both integers are
// declared as ignored.
AIRBENCH_API int32_t QueryCorrectPSD(DUTContext* h, int32_t ignored1, int32_t ignored2);

// Identity, addresses and capabilities.
AIRBENCH_API int32_t WriteWlanMACAddress(DUTContext* h, int32_t n, const char* address);
AIRBENCH_API int32_t WriteMACAddress(DUTContext* h, int32_t index, const char* address);
// Both n and index are int32_t, with n first. Code moved over from WriteMACAddress has to insert n
// before the index, not after it.
AIRBENCH_API int32_t WriteMACAddress_New(DUTContext* h, int32_t n, int32_t index, const char* address);
AIRBENCH_API int32_t WriteEfuseMACAddress(DUTContext* h, int32_t n, const char* address);
// The address comes back as text, so the buffer follows the text output rule above; six bytes, the
// size of a binary MAC address, would be too small.
AIRBENCH_API int32_t ReadWlanMACAddress(DUTContext* h, int32_t n, char* address);
AIRBENCH_API int32_t ReadMACAddress(DUTContext* h, int32_t index, char* address);
AIRBENCH_API int32_t ReadMACAddress_New(DUTContext* h, int32_t n, int32_t index, char* address);
AIRBENCH_API int32_t ReadEfuseMACAddress(DUTContext* h, int32_t n, char* address);
AIRBENCH_API int32_t ReadEfuseMACAddress_17e(DUTContext* h, int32_t n, char* address);
// The network settings take no n: the handle and the text are the whole call.
AIRBENCH_API int32_t WriteIPAddr(DUTContext* h, const char* address);
AIRBENCH_API int32_t ReadIPAddr(DUTContext* h, char* address);
AIRBENCH_API int32_t WriteNetmask(DUTContext* h, const char* mask);
AIRBENCH_API int32_t ReadNetmask(DUTContext* h, char* mask);
AIRBENCH_API int32_t WriteGateway(DUTContext* h, const char* gateway);
AIRBENCH_API int32_t ReadGateway(DUTContext* h, char* gateway);
// The name is a C string, so it ends at its first zero byte. An 802.11 SSID has at most 32 bytes
// but may contain any value, and one with a zero byte inside cannot be passed whole.
AIRBENCH_API int32_t WriteSSID(DUTContext* h, int32_t index, const char* ssid);
AIRBENCH_API int32_t ReadSSID(DUTContext* h, int32_t index, char* ssid);
AIRBENCH_API int32_t ReadHW_CHIP(DUTContext* h, int32_t n, char* chip);
AIRBENCH_API int32_t ReadRFEType(DUTContext* h, int32_t n, char* type);
// Gives a number, while the neighbouring capability reads give text. Do not pass it a character
// buffer.
AIRBENCH_API int32_t ReadEFUSE_KFREE_ENABLE(DUTContext* h, int32_t n, int32_t* enabled);
AIRBENCH_API int32_t ReadHW_ANTDIV_TYPE(DUTContext* h, int32_t n, char* type);
AIRBENCH_API int32_t ReadHW_ANTDIV_STATUS(DUTContext* h, int32_t n, char* state);
// The kind stands between n and the buffer, and a call returns a single limit text; several kinds
// take several calls.
AIRBENCH_API int32_t ReadTX_PWR_LMT(DUTContext* h, int32_t n, int32_t kind, char* limit);
AIRBENCH_API int32_t ReadHW_RF_D(DUTContext* h, int32_t n, char* type);
AIRBENCH_API int32_t ReadHW_RF(DUTContext* h, char* type);
AIRBENCH_API int32_t ReadHW_RF_MAC(DUTContext* h, char* mode);

// Crystal, thermal and front-end settings.
AIRBENCH_API int32_t WriteXCAP(DUTContext* h, int32_t n, int32_t value);
AIRBENCH_API int32_t WriteXCAP2(DUTContext* h, int32_t n, int32_t value);
// Returns the reading twice, as a number and as text, so two outputs are needed. ReadXCAP2 gives
// the number only. ReadThermalTSSI, ReadRegDE and GetRegPG have the same double form.
AIRBENCH_API int32_t ReadXCAP(DUTContext* h, int32_t n, int32_t* value, char* text);
AIRBENCH_API int32_t ReadXCAP2(DUTContext* h, int32_t n, int32_t* value);
AIRBENCH_API int32_t WriteAntCdiff(DUTContext* h, int32_t n, int32_t value);
AIRBENCH_API int32_t ReadAntCdiff(DUTContext* h, int32_t n, int32_t* value);
AIRBENCH_API int32_t WriteLOFDMdiff(DUTContext* h, int32_t n, int32_t value);
AIRBENCH_API int32_t WriteLOFDMdiff_B(DUTContext* h, int32_t n, int32_t value);
AIRBENCH_API int32_t ReadLOFDMdiff(DUTContext* h, int32_t n, int32_t* value);
AIRBENCH_API int32_t ReadLOFDMdiff_B(DUTContext* h, int32_t n, int32_t* value);
AIRBENCH_API int32_t WriteThermalTSSI(DUTContext* h, int32_t n, int32_t value);
AIRBENCH_API int32_t WriteThermalTSSI2(DUTContext* h, int32_t n, int32_t value);
AIRBENCH_API int32_t WriteThermal2(DUTContext* h, int32_t n, int32_t value);
AIRBENCH_API int32_t WriteThermalTSSI3(DUTContext* h, int32_t n, int32_t value);
AIRBENCH_API int32_t WriteThermalTSSI4(DUTContext* h, int32_t n, int32_t value);
AIRBENCH_API int32_t ReadThermalTSSI(DUTContext* h, int32_t n, int32_t* value, char* text);
AIRBENCH_API int32_t ReadThermalTSSI2(DUTContext* h, int32_t n, int32_t* value);
AIRBENCH_API int32_t ReadThermal2(DUTContext* h, int32_t n, int32_t* value);
AIRBENCH_API int32_t ReadThermalTSSI3(DUTContext* h, int32_t n, int32_t* value);
AIRBENCH_API int32_t ReadThermalTSSI4(DUTContext* h, int32_t n, int32_t* value);
AIRBENCH_API int32_t WritePAType(DUTContext* h, int32_t n, int32_t value);
AIRBENCH_API int32_t ReadPAType(DUTContext* h, int32_t n, int32_t* value);
AIRBENCH_API int32_t SetKFreeOnOff(DUTContext* h, int32_t n, int32_t value);
AIRBENCH_API int32_t WriteFCW_43D_EFUSE_TYPE(DUTContext* h, int32_t n, int32_t c9, int32_t cc);
// The two outputs follow the order of the inputs of WriteFCW_43D_EFUSE_TYPE, c9 before cc, so a
// value pair read here can be written back in the same order.
AIRBENCH_API int32_t ReadFCW_43D_EFUSE_TYPE(DUTContext* h, int32_t n, int32_t* c9, int32_t* cc);
AIRBENCH_API int32_t WriteXCAP_Efuse(DUTContext* h, int32_t n, int32_t value);
AIRBENCH_API int32_t ReadXCAP_Efuse(DUTContext* h, int32_t n, int32_t* value);
AIRBENCH_API int32_t WriteThermalTSSI_Efuse(DUTContext* h, int32_t n, int32_t value);
AIRBENCH_API int32_t ReadThermalTSSI_Efuse(DUTContext* h, int32_t n, int32_t* value);
// The exports have C linkage, so their names go into the binary unmangled. The spelling is part of
// the interface, and changing it would break the callers that look it up.
AIRBENCH_API int32_t WriteWLAN_XCAP_XCAP_Dynaic(DUTContext* h, int32_t n, int32_t xcap);
AIRBENCH_API int32_t WriteWLAN_XCAP_AntCdiff_Dynaic(DUTContext* h, int32_t n, int32_t antBdiff);
// Takes in one call the two values that the calls above take singly, xcap first and antBdiff
// second.
AIRBENCH_API int32_t WriteWLAN_XCAP_AntCdiff(DUTContext* h, int32_t n, int32_t xcap, int32_t antBdiff);
AIRBENCH_API int32_t QueryPAType(DUTContext* h, int32_t n, int32_t* value);
AIRBENCH_API int32_t QueryPAType_5370A(DUTContext* h, int32_t n, int32_t* value);
AIRBENCH_API int32_t QueryRFEType(DUTContext* h, int32_t n, int32_t* value);
// With no output pointer, the answer and the success result share the return value. The same holds
// for QueryFlashWlanNum, while QueryMPVersion keeps the two apart.
AIRBENCH_API int32_t QueryEfuseUsage(DUTContext* h, int32_t n);
AIRBENCH_API int32_t QueryFlashWlanNum(DUTContext* h, int32_t n);
AIRBENCH_API int32_t QueryMPVersion(DUTContext* h, int32_t n, int32_t* version);
// Three arguments are int8_t, including n, which is int32_t elsewhere and comes last here. They
// hold -128 to 127, so a 200 typically arrives as 200 - 256 = -56. A function pointer for this
// export has to repeat these narrow types exactly.
AIRBENCH_API int32_t StartLAmode(DUTContext* h, int8_t trigSel, int32_t trigSigSel, int32_t dmaDataSel,
                                 int32_t triggerTime, int32_t pollingTime, int32_t dbgPort, int8_t triggerEdge,
                                 int8_t n);

// Register access and calibrations.
AIRBENCH_API int32_t ReadReg(DUTContext* h, int32_t n, const char* offset, int32_t width, int32_t* value);
AIRBENCH_API int32_t WriteReg(DUTContext* h, int32_t n, const char* offset, int32_t width, int32_t value);
// The forms are the reverse of those in ReadReg: the offset is a number and the result is text.
// FlashWrite accordingly takes its value as text.
AIRBENCH_API int32_t FlashRead(DUTContext* h, int32_t offset, int32_t width, char* text);
AIRBENCH_API int32_t FlashWrite(DUTContext* h, int32_t offset, int32_t width, const char* value);
// Offset and value are both text here. Three integers come before them in the order n, kind, path,
// and the compiler cannot tell them apart.
AIRBENCH_API int32_t ReadRegBBRF(DUTContext* h, int32_t n, int32_t kind, int32_t path, const char* offset,
                                 char* valueText);
AIRBENCH_API int32_t WriteRegBBRF(DUTContext* h, int32_t n, int32_t kind, int32_t path, const char* offset,
                                  const char* value);
// Address and value are both plain integers next to each other, so a swapped pair compiles and
// would write to the wrong register. There is no n; the path comes first.
AIRBENCH_API int32_t RegisterWrite(DUTContext* h, int32_t path, int32_t address, int32_t value);
AIRBENCH_API int32_t RegisterRead(DUTContext* h, int32_t path, int32_t address, int32_t* value);
// Has the same signature as RegisterRead, so the right one for the device must be chosen by the
// caller.
AIRBENCH_API int32_t RegisterRead_38C(DUTContext* h, int32_t path, int32_t address, int32_t* value);
AIRBENCH_API int32_t DoIQK(DUTContext* h, int32_t n);
AIRBENCH_API int32_t DoLCK(DUTContext* h, int32_t n);
AIRBENCH_API int32_t ReadRegDE(DUTContext* h, int32_t n, int32_t* value, char* text);
AIRBENCH_API int32_t GetRegPG(DUTContext* h, int32_t n, int32_t* value, char* text);

// Power calibration tables: flash, efuse, TSSI, per-path and 11ac differences.
AIRBENCH_API int32_t ReadRegionDomain(DUTContext* h, int32_t n, int32_t* domain);
AIRBENCH_API int32_t WriteRegionDomain(DUTContext* h, int32_t n, int32_t domain);
// One call fills the domain and seven text buffers, 7 * 4500 = 31,500 bytes at full size. The
// buffers must be distinct, since each holds a table of its own, and only their order tells the
// library which is which.
AIRBENCH_API int32_t ReadFCW_38CD(DUTContext* h, int32_t n, int32_t band, int32_t* domain, char* cckA, char* cckB, char* ht40A, char* ht40B, char* diff2S, char* diff20, char* diffOfdm);
AIRBENCH_API int32_t ReadFCW_6dB_13dB(DUTContext* h, int32_t n, int32_t band, int32_t* domain, char* cckA, char* cckB, char* ht40A, char* ht40B, char* diff2S, char* diff20, char* diffOfdm);
AIRBENCH_API int32_t ReadFCW_38C(DUTContext* h, int32_t n, int32_t* domain, char* cckA, char* cckB, char* ht40A, char* ht40B, char* diff2S, char* diff20, char* diffOfdm);
AIRBENCH_API int32_t ReadFCW(DUTContext* h, int32_t n, int32_t* domain, char* cck, char* ofdm1S);
AIRBENCH_API int32_t ReadPowerCCK(DUTContext* h, int32_t n, char* cckA, char* cckB);
AIRBENCH_API int32_t ReadPowerHT40_1S(DUTContext* h, int32_t n, int32_t band, char* ht40A);
// The integer after n has no name in this declaration but must still be passed. The variant ending
// in _D names the argument in that place band.
AIRBENCH_API int32_t ReadFCW_HT40_1S(DUTContext* h, int32_t n, int32_t, char* ht40A, char* ht40B);
AIRBENCH_API int32_t ReadFCW_HT40_1S_D(DUTContext* h, int32_t n, int32_t band, char* ht40A, char* ht40B);
// Carries the domain and four of the seven tables that ReadFCW_38CD returns. The three difference
// tables go through WriteDiff_38CD, so writing back a complete set takes two calls, and the first
// can succeed while the second fails.
AIRBENCH_API int32_t WriteFCW_38CD(DUTContext* h, int32_t n, int32_t band, int32_t domain, const char* cckA, const char* cckB, const char* ht40A, const char* ht40B);
AIRBENCH_API int32_t WriteFCW_38CD_2G_6dB(DUTContext* h, int32_t n, int32_t, int32_t domain, const char* ht40A, const char* ht40B);
AIRBENCH_API int32_t WriteFCW_38C(DUTContext* h, int32_t n, int32_t domain, const char* cckA, const char* cckB, const char* ht40A, const char* ht40B);
// Takes three tables, with one text each for cck, ofdm1S and ofdm2S, instead of the A and B pairs
// of WriteFCW_38C.
AIRBENCH_API int32_t WriteFCW_38B(DUTContext* h, int32_t n, int32_t domain, const char* cck, const char* ofdm1S, const char* ofdm2S);
AIRBENCH_API int32_t WriteFCW(DUTContext* h, int32_t n, int32_t domain, const char* cck, const char* ofdm1S);
AIRBENCH_API int32_t WriteDiff_38CD(DUTContext* h, int32_t n, int32_t band, const char* diff2S, const char* diff20, const char* diffOfdm);
// Has no band argument, unlike WriteDiff_38CD, so the first text follows n directly.
AIRBENCH_API int32_t WriteDiff_38CD_2G_6dB(DUTContext* h, int32_t n, const char* diff2S, const char* diff20, const char* diffOfdm);
AIRBENCH_API int32_t WriteDiff_38C(DUTContext* h, int32_t n, const char* diff2S, const char* diff20, const char* diffOfdm);
AIRBENCH_API int32_t WritePowerCCK(DUTContext* h, int32_t n, const char* cckA, const char* cckB);
AIRBENCH_API int32_t WriteFCW_HT40_1S_D(DUTContext* h, int32_t n, int32_t band, const char* ht40A, const char* ht40B);
AIRBENCH_API int32_t WriteFCW_HT40_1S(DUTContext* h, int32_t n, int32_t band, const char* ht40A, const char* ht40B);
AIRBENCH_API int32_t ReadFCW_38CD_TSSI(DUTContext* h, int32_t n, int32_t* domain, char* cckA, char* cckB, char* ht40A, char* ht40B);
AIRBENCH_API int32_t WriteFCW_38C_TSSI(DUTContext* h, int32_t n, int32_t domain, const char* cckA, const char* cckB, const char* ht40A, const char* ht40B);
// A call moves two tables, and the selector comes after band. Reading and writing use the same
// order, so give both calls the same band and selector when changing a table in place.
AIRBENCH_API int32_t ReadFCW_TSSI_HT40_1S_D_3SS(DUTContext* h, int32_t n, int32_t band, int32_t selector, char* first, char* second);
AIRBENCH_API int32_t WriteFCW_TSSI_HT40_1S_D_3SS(DUTContext* h, int32_t n, int32_t band, int32_t selector, const char* first, const char* second);
// Has no domain, unlike WriteFCW_38C_TSSI, and ends with a restart argument that the other form
// does not have.
AIRBENCH_API int32_t WriteFCW_38C_TSSI_MIPS(DUTContext* h, int32_t n, const char* cckA, const char* cckB, const char* ht40A, const char* ht40B, int32_t restart);
AIRBENCH_API int32_t WriteFCW_TSSI_HT40_1S_D_3SS_MIPS(DUTContext* h, int32_t n, int32_t, int32_t selector, const char* first, const char* second, int32_t restart);
// Returns one table for an index, where ReadPowerCCK_3SS returns two for a selector. Index and
// selector are both int32_t but belong to different calls and are not interchangeable.
AIRBENCH_API int32_t ReadPowerCCK_Path(DUTContext* h, int32_t n, int32_t index, char* cck);
AIRBENCH_API int32_t ReadPowerCCK_3SS(DUTContext* h, int32_t n, int32_t selector, char* first, char* second);
AIRBENCH_API int32_t WritePowerCCK_3SS(DUTContext* h, int32_t n, int32_t selector, const char* first, const char* second);
AIRBENCH_API int32_t ReadFCW_HT40_1S_Path(DUTContext* h, int32_t n, int32_t band, int32_t index, char* ht40);
AIRBENCH_API int32_t ReadFCW_HT40_1S_D_3SS(DUTContext* h, int32_t n, int32_t band, int32_t selector, char* first, char* second);
AIRBENCH_API int32_t WriteFCW_HT40_1S_D_3SS(DUTContext* h, int32_t n, int32_t band, int32_t selector, const char* first, const char* second);
AIRBENCH_API int32_t ReadFCW_RX_GAIN_3SS(DUTContext* h, int32_t n, int32_t, int32_t selector, char* first, char* second);
AIRBENCH_API int32_t WriteFCW_RX_GAIN_3SS(DUTContext* h, int32_t n, int32_t, int32_t selector, const char* first, const char* second);
// The letter is an int32_t, so a character constant such as 'A' arrives as its code, 65.
AIRBENCH_API int32_t ReadFCW_RX_GAIN_PATH(DUTContext* h, int32_t n, int32_t letter, char* value);
// Fills the domain and ten texts. The cck and ht40 tables alternate First and Second, but the
// differences are grouped: all three of First, then all three of Second. Passing them alternately
// compiles and mixes up the two sets.
AIRBENCH_API int32_t ReadFCW_74F(DUTContext* h, int32_t n, int32_t band, int32_t selector, int32_t* domain, char* cckFirst, char* cckSecond, char* ht40First, char* ht40Second, char* diff1First, char* diff2First, char* diff3First, char* diff1Second, char* diff2Second, char* diff3Second);
// Has no band, although ReadFCW_74F takes one before the selector. The ten texts keep the order of
// the read.
AIRBENCH_API int32_t WriteFCW_74F(DUTContext* h, int32_t n, int32_t selector, int32_t domain, const char* cckFirst, const char* cckSecond, const char* ht40First, const char* ht40Second, const char* diff1First, const char* diff2First, const char* diff3First, const char* diff1Second, const char* diff2Second, const char* diff3Second);
// The outputs are told apart by number alone. WriteDiff_AC takes its eight texts by number as
// well, so a set read here should go back in the same positions.
AIRBENCH_API int32_t ReadDiff_AC(DUTContext* h, int32_t n, char* o1, char* o2, char* o3, char* o4, char* o5, char* o6, char* o7, char* o8);
AIRBENCH_API int32_t WriteDiff_AC(DUTContext* h, int32_t n, const char* v1, const char* v2, const char* v3, const char* v4, const char* v5, const char* v6, const char* v7, const char* v8);
AIRBENCH_API int32_t ReadDiff_AC_D(DUTContext* h, int32_t n, int32_t band, char* o1, char* o2, char* o3, char* o4, char* o5, char* o6, char* o7, char* o8);
AIRBENCH_API int32_t WriteDiff_AC_D(DUTContext* h, int32_t n, int32_t band, const char* v1, const char* v2, const char* v3, const char* v4, const char* v5, const char* v6, const char* v7, const char* v8);
AIRBENCH_API int32_t ReadDiff_AC_Path(DUTContext* h, int32_t n, int32_t band, int32_t index, char* o1, char* o2, char* o3, char* o4, char* o5, char* o6, char* o7, char* o8);
// Twelve outputs per call, against eight in ReadDiff_AC_D and four in ReadDiff_AC_D_4SS. Band
// comes before selector in both multi-path forms.
AIRBENCH_API int32_t ReadDiff_AC_D_3SS(DUTContext* h, int32_t n, int32_t band, int32_t selector, char* o1, char* o2, char* o3, char* o4, char* o5, char* o6, char* o7, char* o8, char* o9, char* o10, char* o11, char* o12);
AIRBENCH_API int32_t WriteDiff_AC_D_3SS(DUTContext* h, int32_t n, int32_t band, int32_t selector, const char* v1, const char* v2, const char* v3, const char* v4, const char* v5, const char* v6, const char* v7, const char* v8, const char* v9, const char* v10, const char* v11, const char* v12);
AIRBENCH_API int32_t ReadDiff_AC_D_4SS(DUTContext* h, int32_t n, int32_t band, int32_t selector, char* o1, char* o2, char* o3, char* o4);
AIRBENCH_API int32_t WriteDiff_AC_D_4SS(DUTContext* h, int32_t n, int32_t band, int32_t selector, const char* v1, const char* v2, const char* v3, const char* v4);
// Efuse bits can be programmed in one direction only, so a wrong table cannot simply be
// overwritten as in flash. Check the texts before a call that programs them. The unnamed integer
// after n must still be passed.
AIRBENCH_API int32_t WriteFCW_38C_Efuse(DUTContext* h, int32_t n, int32_t, const char* cckA, const char* cckB, const char* ht40A, const char* ht40B);
// Takes HT40 tables only: CCK rates exist in the 2.4 GHz band alone, so a 5 GHz set has no CCK
// table.
AIRBENCH_API int32_t WriteFCW_38C_Efuse_5G(DUTContext* h, int32_t n, int32_t, const char* ht40A, const char* ht40B);
AIRBENCH_API int32_t WriteDiff_38C_Efuse(DUTContext* h, int32_t n, const char* diff2S, const char* diff20, const char* diffOfdm);
AIRBENCH_API int32_t WriteDiff_38C_Efuse_5G(DUTContext* h, int32_t n, const char* diff2S, const char* diff20, const char* diffOfdm);
AIRBENCH_API int32_t WriteFCW_17E_Efuse(DUTContext* h, int32_t n, const char* cckA, const char* ht40A, const char* diff20Ofdm);
// Every kind alternates A and B, differences included, unlike WriteFCW_74F, which groups its
// differences by set.
AIRBENCH_API int32_t WriteFCW_43E_Efuse(DUTContext* h, int32_t n, const char* cckA, const char* cckB, const char* ht40A, const char* ht40B, const char* diff1A, const char* diff1B, const char* diff2A, const char* diff2B);
AIRBENCH_API int32_t WriteEfuseFCW_HT40_1S_D(DUTContext* h, int32_t n, int32_t band, const char* ht40A, const char* ht40B);
AIRBENCH_API int32_t WriteEfuseFCW_HT40_1S(DUTContext* h, int32_t n, const char* ht40A, const char* ht40B);
// Takes no tables, so it can only work with data that is already on the device.
AIRBENCH_API int32_t WriteFCW_38C_Efuse_Sync(DUTContext* h, int32_t n);
AIRBENCH_API int32_t WriteFCW_43CD_Efuse_Sync(DUTContext* h, int32_t n);
AIRBENCH_API int32_t ReadFCWEfuse_HT40_1S(DUTContext* h, int32_t n, int32_t, char* ht40A, char* ht40B);
// Has a selector after band, which WriteEfuseFCW_HT40_1S_D lacks.
AIRBENCH_API int32_t ReadFCWEfuse_HT40_1S_D(DUTContext* h, int32_t n, int32_t band, int32_t selector, char* first, char* second);
AIRBENCH_API int32_t ReadFCW_38C_Efuse(DUTContext* h, int32_t, int32_t, char* cckA, char* cckB, char* ht40A, char* ht40B, char* diff2S, char* diff20, char* diffOfdm);
AIRBENCH_API int32_t ReadFCW_38C_Efuse_2G(DUTContext* h, int32_t n, int32_t, char* cckA, char* cckB, char* ht40A, char* ht40B, char* diff2S, char* diff20, char* diffOfdm);
// Four unnamed integers precede the buffers, against two in ReadFCW_38C_Efuse. As in the 5G write,
// there are no CCK tables, leaving five texts.
AIRBENCH_API int32_t ReadFCW_38C_Efuse_5G(DUTContext* h, int32_t, int32_t, int32_t, int32_t, char* ht40A, char* ht40B, char* diff2S, char* diff20, char* diffOfdm);
AIRBENCH_API int32_t ReadFCW_17E_Efuse(DUTContext* h, int32_t n, int32_t, char* cckA, char* ht40A, char* diff20Ofdm);
AIRBENCH_API int32_t ReadFCW_43E_Efuse(DUTContext* h, int32_t n, int32_t, char* cckA, char* cckB, char* ht40A, char* ht40B, char* diff1A, char* diff1B, char* diff2A, char* diff2B);
AIRBENCH_API int32_t ReadEfuseDiff_AC(DUTContext* h, int32_t n, char* o1, char* o2, char* o3, char* o4, char* o5, char* o6, char* o7, char* o8);
AIRBENCH_API int32_t WriteEfuseDiff_AC(DUTContext* h, int32_t n, const char* v1, const char* v2, const char* v3, const char* v4, const char* v5, const char* v6, const char* v7, const char* v8);
AIRBENCH_API int32_t ReadEfuseDiff_AC_D(DUTContext* h, int32_t n, int32_t band, char* o1, char* o2, char* o3, char* o4, char* o5, char* o6, char* o7, char* o8);
AIRBENCH_API int32_t WriteEfuseDiff_AC_D(DUTContext* h, int32_t n, int32_t band, const char* v1, const char* v2, const char* v3, const char* v4, const char* v5, const char* v6, const char* v7, const char* v8);

// Hardware packet transmission and DPK calibration.
AIRBENCH_API int32_t SetPMacPacketTx(DUTContext* h, int32_t n, PMacTxInfo* record);
AIRBENCH_API int32_t IsSupportDPK(DUTContext* h, int32_t n);
// Question and result share the return value, and there is no output for further detail. Use the
// same fourPaths value here as in the StartDPK call it asks about.
AIRBENCH_API int32_t IsDPKOK(DUTContext* h, int32_t n, int32_t fourPaths);
AIRBENCH_API int32_t StartDPK(DUTContext* h, int32_t n, int32_t fourPaths);
AIRBENCH_API int32_t SetDPKOn(DUTContext* h, int32_t n, int32_t on);
AIRBENCH_API int32_t WriteFlashDPK(DUTContext* h, int32_t n, int32_t fourPaths);
// The listing needs AIRBENCH_DPK_LISTING_MAX bytes; a buffer of AIRBENCH_TEXT_MAX, 4500, is about
// a quarter of that.
AIRBENCH_API int32_t ReadFlashDPK(DUTContext* h, int32_t n, int32_t fourPaths, char* listing);

// Text conversions (no device).
AIRBENCH_API uint8_t Asc2Hex(int8_t ch);
// The count is the only bound passed along with the caller's byte buffer, so it must not exceed
// what that buffer and the text can hold.
AIRBENCH_API int32_t HexToBin(const char* text, uint8_t* bytes, int32_t count);
// This and the two conversions below take one integer and return one, with no separate place to
// report a code they do not know.
AIRBENCH_API int32_t TransData(int32_t code);
AIRBENCH_API int32_t TransRxGainData(int32_t code);
AIRBENCH_API int32_t TransRxGainOffset2IG(int32_t code);

#ifdef __cplusplus
}
#endif

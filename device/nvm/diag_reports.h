#pragma once
/* The reports nvm sends to the PC tool: module 0, report ids 2020 to 2101
 * (2016 to 2019 are the client's own). A text report carries only its
 * arguments; the PC tool holds the text. The text of each report is
 * written beside it. */

#include "device/nvm/diag_client.h"

namespace diag_reports {

constexpr DiagArgShape kInt = {kDiagArgU16, 1};   // "%d"
constexpr DiagArgShape kLong = {kDiagArgU32, 1};  // "%lu", "%lx", "%ld"
constexpr DiagArgShape kText = {kDiagArgText, 1};  // "%s"

constexpr DiagReportDescriptor text(uint16_t id)
{
    return {0, id, 0, {}};
}
constexpr DiagReportDescriptor text(uint16_t id, DiagArgShape a)
{
    return {0, id, 1, {a}};
}
constexpr DiagReportDescriptor text(uint16_t id, DiagArgShape a, DiagArgShape b)
{
    return {0, id, 2, {a, b}};
}
constexpr DiagReportDescriptor text(uint16_t id, DiagArgShape a, DiagArgShape b, DiagArgShape c)
{
    return {0, id, 3, {a, b, c}};
}
constexpr DiagReportDescriptor record(uint16_t id)
{
    return {0, id, 0, {}};
}

inline constexpr DiagReportDescriptor kRootRecord = record(2020);
inline constexpr DiagReportDescriptor kLargestPacket = text(2021, kLong);  // "diag(target) to Probedesk: %ld"
inline constexpr DiagReportDescriptor kOpenRecord = record(2022);
inline constexpr DiagReportDescriptor kOpenError = text(2023, kText);    // "fopen %s error"
inline constexpr DiagReportDescriptor kClosed = text(2024, kLong);       // "File (ID: %lu) was succesfully closed"
inline constexpr DiagReportDescriptor kCloseError = text(2025, kLong);   // "File (ID: %lu) close error"
// "Number of packets to read exceeded the maximal number (%d > %d)"
inline constexpr DiagReportDescriptor kReadTooLong = text(2026, kInt, kInt);
inline constexpr DiagReportDescriptor kReadRecord = record(2027);
inline constexpr DiagReportDescriptor kReadError = text(2028, kLong);  // "File read error (ID: %lu)"
inline constexpr DiagReportDescriptor kReadNoMemory = text(2029);      // "Malloc in Fread failed"
// "The Packet was written successfully (packet size %d)"
inline constexpr DiagReportDescriptor kWritten = text(2030, kInt);
inline constexpr DiagReportDescriptor kWriteError = text(2031, kLong);  // "File write error (ID: %lu)"
inline constexpr DiagReportDescriptor kNoFormat = text(2032);           // "Flash format is NOT supported"
inline constexpr DiagReportDescriptor kRemoved = text(2033);            // "The file was successfully deleted"
inline constexpr DiagReportDescriptor kRemoveError = text(2034);  // "An error occurred while deleting file"
// "Currently there are no files on flash matching wildcard - %s"
inline constexpr DiagReportDescriptor kNoMatch = text(2035, kText);
inline constexpr DiagReportDescriptor kListRecord = record(2036);
inline constexpr DiagReportDescriptor kRenamed = text(2037, kText);  // "The file was successfully renamed to %s"
inline constexpr DiagReportDescriptor kRenameError = text(2038);  // "Error occured while trying to change file name"
inline constexpr DiagReportDescriptor kStatus = text(2039, kInt);  // "(%d)"
inline constexpr DiagReportDescriptor kStatusError = text(2040);   // "An error occurred while checking the file status"
inline constexpr DiagReportDescriptor kModeChanged = text(2041, kText);  // "mode of %s was successfully changed"
// "An error occurred while changing file[%s] to mode %lu"
inline constexpr DiagReportDescriptor kModeError = text(2042, kText, kLong);
// "File (ID: %lu) indicator was offset by %lu from %lu"
inline constexpr DiagReportDescriptor kSeeked = text(2043, kLong, kLong, kLong);
// "Error occured while trying to seek within file (ID: %lu)"
inline constexpr DiagReportDescriptor kSeekError = text(2044, kLong);
inline constexpr DiagReportDescriptor kLongestName = text(2045, kInt);  // "%d"
inline constexpr DiagReportDescriptor kSizeRecord = record(2046);
inline constexpr DiagReportDescriptor kSizeError = text(2047);  // "Error: cannot get NVM size"
inline constexpr DiagReportDescriptor kFreeRecord = record(2048);
inline constexpr DiagReportDescriptor kFreeError = text(2049);   // "Error: cannot get available NVM space"
inline constexpr DiagReportDescriptor kFdiName = text(2050);     // "FDI 71"
inline constexpr DiagReportDescriptor kFdiUpgrade = text(2051);  // "Aug06:upgrade to FDI721"
inline constexpr DiagReportDescriptor kMadeDir = text(2052, kText);     // "Make Directory: %s"
inline constexpr DiagReportDescriptor kMkdirError = text(2053, kText);  // "mkdir %s error"
inline constexpr DiagReportDescriptor kRemovedDir = text(2054, kText);  // "Remove Directory: %s"
inline constexpr DiagReportDescriptor kRmdirError = text(2055, kText);  // "rmdir: %s error"
inline constexpr DiagReportDescriptor kVolumeRecord = record(2056);
inline constexpr DiagReportDescriptor kExtendedMode = text(2057);  // "FDI7 Extendet Mode is ON"
// "NVM CP Statistic: openRO_%lu openWO_%lu openRW_%lu; read_%lu write_%lu findFirst_%lu"
inline constexpr DiagReportDescriptor kStatistics = {0, 2058, 6, {kLong, kLong, kLong, kLong, kLong, kLong}};
// "RTC set failed, check the input parameter validity."
inline constexpr DiagReportDescriptor kRtcSetFailed = text(2059);
inline constexpr DiagReportDescriptor kRtcSet = text(2060);  // "RTC was successfully set."
inline constexpr DiagReportDescriptor kClockRecord = record(2061);
inline constexpr DiagReportDescriptor kClockText = text(2062, kText);  // "%s"
inline constexpr DiagReportDescriptor kOsName = text(2064);            // "Brisa Linux V6.6"
inline constexpr DiagReportDescriptor kResetting = text(2065);         // "Reset..."
inline constexpr DiagReportDescriptor kResetFailed = text(2066);       // "Reset failed."
inline constexpr DiagReportDescriptor kResetTimeout = text(2067);      // "Reset timeout."
// The audio-gain file and its calibration server.
inline constexpr DiagReportDescriptor kNoCodec = text(2068);                // "No codec compiled!"
inline constexpr DiagReportDescriptor kCodecName = text(2069, kText);       // "codec compiled is %s!"
inline constexpr DiagReportDescriptor kCodecError = text(2070, kInt);       // "Error codec:%d!"
// The server's texts; %s is the thread function's name, %d a line.
inline constexpr DiagReportDescriptor kSrvSocketFail = text(2071, kText, kInt);
inline constexpr DiagReportDescriptor kSrvAddr = text(2072, kText, kInt, kText);
inline constexpr DiagReportDescriptor kSrvBindFail = {0, 2073, 4, {kText, kInt, kInt, kText}};  // + errno and its text
inline constexpr DiagReportDescriptor kSrvChmodFail = text(2074, kText, kInt);
inline constexpr DiagReportDescriptor kSrvListenFail = text(2075, kText, kInt);
inline constexpr DiagReportDescriptor kSrvAcceptFail = text(2076, kText, kInt);
inline constexpr DiagReportDescriptor kSrvReadFail = text(2077, kText, kInt);
inline constexpr DiagReportDescriptor kSrvReloadFailed = text(2078, kText, kInt);
// "%s/L%d: No NVM file loaded. g_pGainParamsTable=0x%lx, g_GainParamsCount=%d"
inline constexpr DiagReportDescriptor kSrvNoTable = {0, 2079, 4, {kText, kInt, kLong, kInt}};
inline constexpr DiagReportDescriptor kSrvGetFailed = text(2080, kText, kInt);
inline constexpr DiagReportDescriptor kSrvUnknown = text(2081, kText, kInt);
inline constexpr DiagReportDescriptor kCreateNoCodec = text(2082);  // "no codec is compiled, just return!"
inline constexpr DiagReportDescriptor kCreateOpenFail = text(2083);
inline constexpr DiagReportDescriptor kCreateHeaderWriteFail = text(2084);
inline constexpr DiagReportDescriptor kCreateCodecMissing = text(2085);  // "ACMCreateAudioGainNvm(): no codec!"
inline constexpr DiagReportDescriptor kCreateTableWriteFail = text(2086);
inline constexpr DiagReportDescriptor kCreateCloseFail = text(2087);
inline constexpr DiagReportDescriptor kReloadNoFile = text(2088, kText);
inline constexpr DiagReportDescriptor kReadEnter = text(2089);    // "ACMReadGainNvm(): enter!"
inline constexpr DiagReportDescriptor kReadNoFile = text(2090);   // "Currently there are no files on flash matching wildcard"
inline constexpr DiagReportDescriptor kReadOpenFail = text(2091);
inline constexpr DiagReportDescriptor kReadHeaderFail = text(2092);
inline constexpr DiagReportDescriptor kReadCount = text(2093, kInt);  // "ACMReadGainNvm(): g_GainParamsCount = %d!"
inline constexpr DiagReportDescriptor kReadTableFail = text(2094);
inline constexpr DiagReportDescriptor kReadCloseFail = text(2095);
inline constexpr DiagReportDescriptor kReadProfile = text(2096, kInt, kInt);  // "ACMReadGainNvm(): [%d].Profile_id = %d!"
inline constexpr DiagReportDescriptor kNvmRoot = text(2097, kText);           // "%s" with "/NVM/"
inline constexpr DiagReportDescriptor kReloadEnter = text(2098);              // "ACMReloadFDI(): enter!"
inline constexpr DiagReportDescriptor kReloadFromFile = text(2099, kText);    // "ACMReloadFDI(): reload from NVM file:%s!"
// "ACMReloadFDI(): create %s from default table!"
inline constexpr DiagReportDescriptor kReloadCreate = text(2100, kText);
// "ACMGetSize(): g_GainParamsCount = %d, g_AudioGainDefaultParamsTable size is %d!"
inline constexpr DiagReportDescriptor kGetSize = text(2101, kInt, kInt);

}  // namespace diag_reports

// The General page's decisions on chip, board and RF type, apart from its
// widgets: which control groups each state enables, how an RF type text
// changes the page, and the contents of the lists that depend on band,
// bandwidth, chip, board and RF type.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wifitest/airbench/base/controls.h"

namespace general {

// Dialog ids of the controls the decisions name.
inline constexpr int kTestMode = 1000, kChannel = 1001, kStart = 1002, kStop = 1003, kPowerA = 1004, kAnt = 1005;
inline constexpr int kRate = 1006, kPowerB = 1007, kPacketCount = 1008, kPacketLength = 1009, kAntDiv = 1010, kIpAddress = 1011;
inline constexpr int kOpen = 1012, kBandwidth = 1013, kBand = 1017, kDev = 1018, kRF = 1019, kGI = 1020;
inline constexpr int kICType = 1021, kXCAP = 1024, kPowerC = 1025, kPowerD = 1026, kMacPhy = 1028, kXCAP2 = 1032;
inline constexpr int kReset = 1041, kPath = 1044, kTXSC = 1052, kAggEn = 1053, kChannel2 = 1054, kInfiniteTx = 1055;
inline constexpr int kSocGroup = 1056, kSilentMode = 1057, kThermal = 1059, kPGThermalA = 1062, kPGThermalB = 1072, kPGThermalC = 1073;
inline constexpr int kPGThermalD = 1074, kPowerByRate = 1075, kTRSwitch = 1076, kPAType = 1206, kTxPowerLimit = 1261, kEnableMonitor = 1354;
inline constexpr int kRFEType = 1386, kRegType = 1387, kRegPath = 1388, kRegOffset = 1389, kRegValue = 1390, kEnableDIG = 1393;
inline constexpr int kMonType = 1394, kMonPath = 1395, kMonOffset = 1396, kMonValue = 1397, kDE = 1398, kIQK = 1468;
inline constexpr int kLCK = 1469, kAntPath = 1470, kHardwareTx = 1477, kPeriod = 1480, kPattern = 1481, kLoad = 1493;
inline constexpr int kPhyReg = 1494, kAGC = 1495, kRadioA = 1496, kRadioB = 1497, kRadioC = 1498, kRadioD = 1499;
inline constexpr int kPowerTrim = 1500, kStatus0 = 1222, kStatus1 = 1223, kStatus2 = 1224;

inline constexpr std::array<int, 10> kLimitEdits = {1253, 1254, 1257, 1258, 1485, 1486, 1255, 1259, 1487, 1488};
inline constexpr std::array<int, 10> kTargetEdits = {1262, 1263, 1264, 1265, 1489, 1490, 1266, 1267, 1491, 1492};
inline constexpr std::array<int, 7> kLAModeControls = {1520, 1521, 1522, 1523, 1528, 1526, 1527};
inline constexpr int kLAModeStart = 1529;

// Transmit path count of a chip: 4, 2 or 1 (1 also without a connection).
int GetTxPathCount(int chip);

// "0".."9", "a".."f", "A".."F" to 0..15; anything else 0xFF.
unsigned char HexCharToValue(char c);
// A 4-bit two's-complement code to -8..7.
int SignedNibble(int v);

// What the enabling decisions look at.
struct PageFacts {
    int chip = -1;        // GetCurChipType
    int board = 0;        // IC Type index
    bool connected = false;
    int mode = 1;         // settings value "Mode"
    bool testing = false; // g_bTesting
    int macPhy = 0;       // "MAC/PHY" selection
    int dev = 0;          // "Dev" selection
    std::array<bool, 2> devTesting{};  // a test runs on device 0 / 1
    bool antDiv = false;
};

struct EnablePlan {
    std::vector<std::pair<int, bool>> enable;  // in the order to apply
    std::vector<std::pair<int, int>> select;   // combo id, selection index
};

// The control groups EnableControls(enable, state) switches.
EnablePlan PlanEnableControls(bool enable, int state, const PageFacts& facts);

// What ApplyRFType does with the text ReadHW_RF_D returned.
struct RFTypePlan {
    std::string groupText;                 // text of group box 1056
    bool unknown = false;                  // "Unknown RF Type!" first
    int enableState = 0;                   // EnableControls(TRUE, state)
    std::optional<int> hwRFType;           // new m_hwRFType
    // Power index A..D after the plan: nothing = left as it is.
    std::array<std::optional<bool>, 4> powerEnabled{};
};
RFTypePlan PlanApplyRFType(const std::string& rfType, int chip, int board);

struct ListPlan {
    std::vector<ComboRow> rows;
    int selection = 0;  // -1: none
    bool enabled = true;
};

std::vector<ComboRow> ChannelRows(int band, int bandwidth);
std::vector<ComboRow> BandwidthRows(int band, int boardType, int chip);

struct RatePlan {
    std::vector<ComboRow> rows;
    int selection = 0;
    bool enabled = true;
    // Test mode "Continuous TX SingleTone": the page moves its values into
    // the members and the list stays disabled on "54 Mbps".
    bool singleTone = false;
};
RatePlan PlanRateList(int testMode, int band, int bandwidth, int chip, int rfType, int board, int mpVersion);

// Both XCAP lists: rows, selection, and whether the second one is used.
ListPlan XcapRows(int board, int chip);
// The PA-type entries of a chip (7 or 10), empty for other chips.
std::vector<ComboRow> PATypeRows(int chip);
// Selection after the PA-type query: the first entry when the query failed,
// none when the value lies beyond the list.
int PATypeSelection(bool queried, int value, size_t count);
bool ChipHasRFEType(int chip);
ListPlan AntPathRows(int board, int chip);
ListPlan PathRows(int board, int chip);
std::vector<ComboRow> RegTypeRows(int chip);
std::vector<ComboRow> RegPathRows(int chip, int rfType);
std::vector<ComboRow> PatternRows();

// Whether the power-index text holds a nonzero value for `channel` (two hex
// digits per channel, channel 1 first). False when the text is too short
// for the channel.
bool FlashPowerIndexNonzero(const std::string& text, int channel);

}  // namespace general

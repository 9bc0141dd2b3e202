// The control table of the 11n calibration page's dialog (130): every
// control with its id, kind and text, the box it sits in and its cell there.
// The power grid's cells are generated from the grid's id tables.
#pragma once

#include <array>
#include <vector>

#include "wifitest/airbench/base/controls.h"

namespace flash11n {

// Controls the handlers address by id.
inline constexpr int kRead = 1023;
inline constexpr int kWrite = 1024;
inline constexpr int kEfuseRead = 1238;
inline constexpr int kEfuseWrite = 1239;
inline constexpr int kEfuseSync = 1240;
inline constexpr int kBandButton = 1067;
inline constexpr int kBandTitle = 1074;
inline constexpr int kPowerLevel = 1098;
inline constexpr int kMaxChannel165 = 1099;
inline constexpr int kRegionIndia = 1101;
inline constexpr int kReset = 1106;
inline constexpr int kWlanPort = 1072;
inline constexpr int kVAPIndex = 1036;
inline constexpr int kVAPAddr = 1022;
inline constexpr int kMACAddr = 1018;
inline constexpr int kWANAddr = 1020;
inline constexpr int kLANAddr = 1021;
inline constexpr int kRegion = 1035;
inline constexpr int kThermalA = 1058;
inline constexpr int kThermalB = 1059;
inline constexpr int kXCapIn = 4002;
inline constexpr int kXCapOut = 4003;
inline constexpr int kC9 = 1094;
inline constexpr int kCC = 1078;
inline constexpr int kTSSI = 1061;
inline constexpr int kCaptionCCK = 2463;
inline constexpr int kCaptionHT1S = 2461;
inline constexpr int kKFreeOn = 1498;
inline constexpr int kKFreeOff = 1497;
inline constexpr int kDPKWrite = 1499;
inline constexpr int kDPKExport = 1500;
inline constexpr int kDPKImport = 1501;
inline constexpr int kByteOffset = 1044;
inline constexpr int kByteLength = 1045;
inline constexpr int kByteValue = 1046;
inline constexpr int kRFEType = 5447;
inline constexpr int kEfuseThermal = 1370;
inline constexpr int kEfuseXCap = 1371;
inline constexpr int kEfuseMAC = 1372;
inline constexpr int kEfuseDiffHT20A = 1111;
inline constexpr int kEfuseDiffOFDMA = 1112;
inline constexpr int kEfuseDiffHT20_2SA = 1113;
inline constexpr int kEfuseDiffHT20_2SB = 1114;
inline constexpr int kEfuseDiffHT20B = 1115;
inline constexpr int kEfuseDiffOFDMB = 1116;
inline constexpr int kEfuseDiffHT40_2SA = 1117;
inline constexpr int kEfuseDiffHT40_2SB = 1118;

// Power texts: [group][path][range] for the HT40 one-stream values (Low,
// Mid, High), group 1's CCK values by [path][range].
extern const std::array<std::array<std::array<int, 3>, 2>, 3> kHT40Ids;
extern const std::array<std::array<int, 3>, 2> kCCKIds;
// Difference boxes: [group][row][path][range], rows HT 2S, HT20, OFDM.
extern const std::array<std::array<std::array<std::array<int, 3>, 2>, 3>, 3> kDiffIds;
// The efuse rows, in the order of their array members.
extern const std::array<int, 6> kEfuseCCKAIds;
extern const std::array<int, 6> kEfuseCCKBIds;
extern const std::array<int, 5> kEfuseHT1SAIds;
extern const std::array<int, 5> kEfuseHT1SBIds;

// Where a box goes on the page.
enum class Area { Top, Grid, Lower, Right };

struct BoxSpec {
    const char* name;
    const char* title;  // group box title; "" for a plain container
    Area area;
    bool hidden = false;
};

struct PlacedControl {
    ControlSpec control;
    int row;
    int column;
    int span = 1;       // columns the control takes
    int labelSpan = 1;  // columns its label takes (a combo or edit with text)
    int rowSpan = 1;
};

const std::vector<BoxSpec>& FlashPageBoxes();
const std::vector<PlacedControl>& FlashPageControls();
// Box names of the power grid groups.
inline constexpr const char* kGridBoxes[3] = {"group1", "group2", "group3"};

}  // namespace flash11n

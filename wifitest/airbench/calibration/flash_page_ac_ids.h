// The controls of the 11ac calibration page's dialog (137) by id: the grid
// of 14 channel-group columns in two halves (upper: the first path of the
// pair, lower: the second), its text rows, difference rows with their
// row-fill selectors, the receive-gain row, and the page's other controls.
// Plain data, so the rules and tests name a control by the dialog's own id.
#pragma once

#include <array>
#include <vector>

namespace flashac {

inline constexpr int kColumns = 14;

// The halves of the grid.
enum Half { kUpper = 0, kLower = 1 };

// The twelve difference rows, in the dialog's order.
enum DiffRow {
    kOFDM,
    kHT20_1S,
    kHT20_2S,
    kHT20_3S,
    kHT20_4S,
    kHT40_2S,
    kHT40_3S,
    kHT40_4S,
    kHT80_1S,
    kHT80_2S,
    kHT80_3S,
    kHT80_4S,
    kDiffRowCount
};

struct DiffHalfIds {
    std::array<int, kColumns> cells;
    int selector;
};

struct DiffRowIds {
    const char* label;
    std::array<DiffHalfIds, 2> half;
};

const std::array<DiffRowIds, kDiffRowCount>& DiffRows();

inline constexpr int kRxGainCells = 7;
struct RxGainIds {
    std::array<int, kRxGainCells> cells;
    int selector;
};
const std::array<RxGainIds, 2>& RxGainRows();

// The power-index edits of the "CCK" and "HT_40_1S" rows, per half.
const std::array<std::array<int, kColumns>, 2>& CckCells();
const std::array<std::array<int, kColumns>, 2>& Ht40Cells();
// The column labels above each half.
const std::array<std::array<int, kColumns>, 2>& ColumnLabels();

// The 26 row-fill selectors: twelve difference rows and the receive-gain row
// of each half.
std::vector<int> AllSelectors();

// The page's other controls.
inline constexpr int kRegion = 1035;
inline constexpr int kPAType = 1036;
inline constexpr int kICInterface = 1037;
inline constexpr int kPathPair = 1038;
inline constexpr int kBand = 1039;
inline constexpr int kVAPIndex = 1040;
inline constexpr int kFlashRead = 1041;
inline constexpr int kFlashWrite = 1042;
inline constexpr int kEfuseRead = 1043;
inline constexpr int kEfuseWrite = 1044;
inline constexpr int kEfuseSync = 1045;
inline constexpr int kMacAddress = 1018;
inline constexpr int kWanAddress = 1020;
inline constexpr int kLanAddress = 1021;
inline constexpr int kVapAddress = 1022;
inline constexpr int kSelectiveMode = 1055;
inline constexpr int kTSSI = 1061;
inline constexpr int kThermal5G = 1062;  // 5 GHz thermal of path A
inline constexpr int kThermal2G = 1063;
inline constexpr int kThermalB = 1064;
inline constexpr int kThermalC = 1066;
inline constexpr int kThermalD = 1067;
inline constexpr int kXCap5G = 1111;
inline constexpr int kXCap2G = 1112;
inline constexpr int kTitle = 1166;
inline constexpr int kBandCaption = 1394;
inline constexpr int kPairCaption = 1165;
inline constexpr int kUpperCaption = 1183;
inline constexpr int kLowerCaption = 1215;
inline constexpr int kResetUpper = 1204;
inline constexpr int kResetLower = 1205;
inline constexpr int kKFreeOn = 1527;
inline constexpr int kKFreeOff = 1528;
inline constexpr int kHt40CaptionUpper = 1591;
inline constexpr int kHt40CaptionLower = 1592;
inline constexpr int kRfeType = 5447;      // hidden, never shown
inline constexpr int kRfeTypeWrite = 1025;  // hidden, never shown

}  // namespace flashac

/*
 * Describes the flash page as data: its boxes, and its controls with id, kind, caption, box and
 * position. MakeControls joins fixed entries with a generated power grid and generated efuse
 * cells; the id tables at the top tell those loops which control stands at a given group, antenna
 * and sub-range or channel group. A control is tied to its box by the box's key string. Both lists
 * are built on first use and then shared read-only.
 */
#include "wifitest/airbench/calibration/flash_page_controls.h"

namespace flash11n {

using K = ControlKind;

// Indexed by group, antenna (A, B) and sub-range (Low, Mid, High): [1][1][2] is 5457, the HT-1S
// edit for High on antenna B in group 2.
const std::array<std::array<std::array<int, 3>, 2>, 3> kHT40Ids = {{
    {{{5437, 5438, 5439}, {5443, 5444, 5445}}},
    {{{5449, 5450, 5451}, {5455, 5456, 5457}}},
    {{{5458, 5459, 5460}, {5461, 5462, 5463}}},
}};

// Indexed by antenna and sub-range only, since AddGridGroup places CCK edits in group 1 alone.
const std::array<std::array<int, 3>, 2> kCCKIds = {{{5434, 5435, 5436}, {5440, 5441, 5442}}};

// Indexed by group, line, antenna and sub-range. The ids cannot be computed from the first of a
// triple: HT20 on antenna A in group 2 is 4450, 4429, 4430. The line order differs from the
// page's, and AddGridGroup translates it.
const std::array<std::array<std::array<std::array<int, 3>, 2>, 3>, 3> kDiffIds = {{
    // Group 1: HT 2S, HT20, OFDM; path A then B; Low, Mid, High.
    {{{{{4410, 4411, 4412}, {4419, 4420, 4421}}},
      {{{4407, 4408, 4409}, {4416, 4417, 4418}}},
      {{{4404, 4405, 4406}, {4413, 4414, 4415}}}}},
    {{{{{4422, 4423, 4424}, {4431, 4432, 4433}}},
      {{{4450, 4429, 4430}, {4437, 4438, 4439}}},
      {{{4425, 4426, 4427}, {4434, 4435, 4436}}}}},
    {{{{{4440, 4441, 4442}, {4448, 4449, 4452}}},
      {{{4451, 4446, 4447}, {4456, 4457, 4458}}},
      {{{4443, 4444, 4445}, {4453, 4454, 4455}}}}},
}};

// CCK has six channel groups, with channel 14 on its own; the HT-1S arrays below have five, their
// last group taking channels 12 to 14.
const std::array<int, 6> kEfuseCCKAIds = {1359, 1360, 1361, 1362, 1363, 1364};
const std::array<int, 6> kEfuseCCKBIds = {1373, 1374, 1375, 1376, 1377, 1378};
// Kept in channel-group order, not numeric order: 1366 stands under Ch1-2 and 1365 under Ch3-5,
// and likewise 1380 and 1379 for path B. Sorting the ids would exchange the first two columns.
const std::array<int, 5> kEfuseHT1SAIds = {1366, 1365, 1367, 1368, 1369};
const std::array<int, 5> kEfuseHT1SBIds = {1380, 1379, 1381, 1382, 1383};

const std::vector<BoxSpec>& FlashPageBoxes()
{
    // The first string of an entry is the key that controls repeat as their box, so renaming one
    // means changing its controls too.
    static const std::vector<BoxSpec> boxes = {
        {"port", "", Area::Top},
        {"flash", "Flash", Area::Top},
        {"band", "", Area::Top},
        {"saving", "Saving Setting", Area::Top},
        {"group1", "Group 1-->Tx Power Index", Area::Grid},
        {"group2", "Group 2-->Tx Power Index", Area::Grid},
        {"group3", "Group 3-->Tx Power Index", Area::Grid},
        {"address", "", Area::Lower},
        {"thermal", "Thermal Meter", Area::Lower},
        {"xcap", "XCAP", Area::Lower},
        {"c9cc", "TRSWPAPE_C9_CC", Area::Lower},
        // Byte mode and RFE type: exchanged with the page, never shown.
        {"hidden", "Byte Mode", Area::Lower, true},
        {"efuse", "17e/43e Efuse", Area::Right},
        {"dpk", "", Area::Right},
    };
    return boxes;
}

namespace {

// The power grid of one group: row captions (group 1 only), the antenna
// and sub-range captions, the power texts and the three difference rows.
void AddGridGroup(std::vector<PlacedControl>& out, int group)
{
    const char* box = kGridBoxes[group];
    const int first = group == 0 ? 1 : 0;  // group 1 carries the row captions
    // Three sub-range columns, then one left free: antennas A and B start at columns 1 and 5 in
    // group 1, and at 0 and 4 in the other groups.
    const int pathColumn[2] = {first, first + 4};
    if (group == 0) {
        out.push_back({{kTSSI, K::Check, "TSSI", box}, 0, 0});
        out.push_back({{kCaptionCCK, K::Label, "CCK", box}, 2, 0});
        out.push_back({{kCaptionHT1S, K::Label, "HT-1S", box}, 3, 0});
        // Id 0 is shared by many captions and by the antenna frames, so it cannot be used to find
        // a single control.
        out.push_back({{0, K::Label, "Diff-HT-2S", box}, 4, 0});
        out.push_back({{0, K::Label, "Diff-OFDM", box}, 5, 0});
        out.push_back({{0, K::Label, "Diff-HT20", box}, 6, 0});
    }
    static const char* const kRanges[3] = {"Low", "Mid", "High"};
    for (int path = 0; path < 2; ++path) {
        out.push_back({{0, K::GroupBox, path == 0 ? "Antenna A" : "Antenna B", box}, 0, pathColumn[path], 3});
        for (int r = 0; r < 3; ++r) {
            const int column = pathColumn[path] + r;
            const auto p = static_cast<size_t>(path);
            const auto rr = static_cast<size_t>(r);
            out.push_back({{0, K::Label, kRanges[r], box}, 1, column});
            // Groups 2 and 3 leave row 2 empty, which keeps HT-1S in row 3 and the differences in
            // rows 4 to 6 in all three groups.
            if (group == 0)
                out.push_back({{kCCKIds[p][rr], K::Edit, "", box}, 2, column});
            out.push_back({{kHT40Ids[static_cast<size_t>(group)][p][rr], K::Edit, "", box}, 3, column});
            // Rows on the page: HT 2S, OFDM, HT20.
            static const int kRowOfLine[3] = {0, 2, 1};
            for (int line = 0; line < 3; ++line)
                out.push_back({{kDiffIds[static_cast<size_t>(group)][static_cast<size_t>(kRowOfLine[line])][p][rr],
                                K::Combo, "", box},
                               4 + line,
                               column});
        }
    }
}

std::vector<PlacedControl> MakeControls()
{
    // The first two numbers after the inner braces are row and column; they start from 0 again in
    // each box.
    std::vector<PlacedControl> c = {
        {{kWlanPort, K::Combo, "Wlan port", "port"}, 0, 0},
        {{kRead, K::Button, "Read", "flash"}, 0, 0},
        {{kWrite, K::Button, "Write", "flash"}, 0, 1},
        {{kBandButton, K::Button, "2.4G support", "band"}, 0, 0, 1, 1, 2},
        {{kBandTitle, K::FontStatic, "5G", "band"}, 0, 1, 1, 1, 2},
        {{kPowerLevel, K::FontStatic, "13dB", "band"}, 0, 2, 1, 1, 2},
        {{kMaxChannel165, K::Radio, "MAX Channel > 165", "band"}, 0, 3},
        {{kRegionIndia, K::Radio, "REGION = INDIA", "band"}, 1, 3},
        {{kReset, K::Button, "Reset", "saving"}, 0, 0},
    };
    for (int g = 0; g < 3; ++g)
        AddGridGroup(c, g);
    // For the efuse power cells only the row captions are placed here, in column 0 of rows 2, 3, 5
    // and 6; the loop at the end fills the columns beside them and must keep to the same rows. The
    // flag after the box key is set on the fields of the hidden box and also on the two
    // DIFF_HT20_2S lists, whose own box does not carry it.
    const std::vector<PlacedControl> rest = {
        {{kLANAddr, K::Edit, "LAN Address", "address"}, 0, 0, 2},
        {{kWANAddr, K::Edit, "WAN Address", "address"}, 1, 0, 2},
        {{kMACAddr, K::Edit, "MAC Address", "address"}, 2, 0, 2},
        {{kVAPIndex, K::Combo, "VAP Address", "address"}, 3, 0},
        {{kVAPAddr, K::Edit, "", "address"}, 3, 2},
        {{kRegion, K::Combo, "Region", "address"}, 4, 0, 2},
        {{kThermalA, K::Edit, "A", "thermal"}, 0, 0},
        {{kThermalB, K::Edit, "B", "thermal"}, 1, 0},
        {{kXCapIn, K::Combo, " Crystal Capacitor In", "xcap"}, 0, 0},
        {{kXCapOut, K::Combo, " Crystal Capacitor Out", "xcap"}, 1, 0},
        {{kC9, K::Edit, "C9", "c9cc"}, 0, 0},
        {{kCC, K::Edit, "CC", "c9cc"}, 1, 0},
        {{kByteOffset, K::Edit, "Offset", "hidden", true}, 0, 0},
        {{kByteLength, K::Edit, "Length", "hidden", true}, 1, 0},
        {{kByteValue, K::Edit, "Value (HEX)", "hidden", true}, 2, 0},
        {{kRFEType, K::Edit, "RFE Type", "hidden", true}, 3, 0},
        {{kEfuseRead, K::Button, "Read", "efuse"}, 0, 1, 2},
        {{kEfuseWrite, K::Button, "Write", "efuse"}, 0, 3, 2},
        {{kEfuseSync, K::Button, "Sync", "efuse"}, 0, 5, 2},
        {{0, K::Label, "CCK_A", "efuse"}, 2, 0},
        {{0, K::Label, "CCK_B", "efuse"}, 3, 0},
        {{0, K::Label, "HT1S_A", "efuse"}, 5, 0},
        {{0, K::Label, "HT1S_B", "efuse"}, 6, 0},
        {{kEfuseDiffHT20A, K::Combo, "Diff-HT20_A", "efuse"}, 7, 0, 2},
        {{kEfuseDiffOFDMA, K::Combo, "Diff-OFDM_A", "efuse"}, 7, 3, 2, 2},
        {{kEfuseDiffHT20B, K::Combo, "Diff-HT20_B", "efuse"}, 8, 0, 2},
        {{kEfuseDiffOFDMB, K::Combo, "Diff-OFDM_B", "efuse"}, 8, 3, 2, 2},
        {{kEfuseDiffHT40_2SA, K::Combo, "DIFF_HT40_2S_A", "efuse"}, 9, 0, 2},
        {{kEfuseDiffHT40_2SB, K::Combo, "DIFF_HT40_2S_B", "efuse"}, 9, 3, 2, 2},
        {{kEfuseDiffHT20_2SA, K::Combo, "DIFF_HT20_2S_A", "efuse", true}, 10, 0, 2},
        {{kEfuseDiffHT20_2SB, K::Combo, "DIFF_HT20_2S_B", "efuse", true}, 10, 3, 2, 2},
        {{kEfuseThermal, K::Edit, "Thermal", "efuse"}, 11, 0, 2},
        {{kEfuseXCap, K::Edit, "XCAP ", "efuse"}, 11, 3, 2, 2},
        {{kEfuseMAC, K::Edit, "MAC Address", "efuse"}, 12, 0, 6},
        {{kKFreeOn, K::Button, "K-Free On", "efuse"}, 13, 1, 3},
        {{kKFreeOff, K::Button, "K-Free Off", "efuse"}, 13, 4, 3},
        {{kDPKWrite, K::Button, "DPK Write", "dpk"}, 0, 0},
        {{kDPKExport, K::Button, "DPK Export", "dpk"}, 0, 1},
        {{kDPKImport, K::Button, "DPK Import", "dpk"}, 0, 2},
    };
    c.insert(c.end(), rest.begin(), rest.end());
    static const char* const kCCKChannels[6] = {"Ch1-2", "Ch3-5", "Ch6-8", "Ch9-11", "Ch12-13", "Ch14"};
    static const char* const kHTChannels[5] = {"Ch1-2", "Ch3-5", "Ch6-8", "Ch9-11", "Ch12-14"};
    for (size_t i = 0; i < 6; ++i) {
        // Column 0 holds the row captions, so Ch1-2 lands in column 1 and Ch14 in column 6.
        const int column = 1 + static_cast<int>(i);
        c.push_back({{0, K::Label, kCCKChannels[i], "efuse"}, 1, column});
        c.push_back({{kEfuseCCKAIds[i], K::Edit, "", "efuse"}, 2, column});
        c.push_back({{kEfuseCCKBIds[i], K::Edit, "", "efuse"}, 3, column});
        // The HT-1S arrays end at index 4; without this test the sixth pass would read beyond
        // them.
        if (i < 5) {
            c.push_back({{0, K::Label, kHTChannels[i], "efuse"}, 4, column});
            c.push_back({{kEfuseHT1SAIds[i], K::Edit, "", "efuse"}, 5, column});
            c.push_back({{kEfuseHT1SBIds[i], K::Edit, "", "efuse"}, 6, column});
        }
    }
    return c;
}

}  // namespace

const std::vector<PlacedControl>& FlashPageControls()
{
    // The first call builds the list and later calls return the same vector, so a reference to an
    // entry stays valid while the program runs.
    static const std::vector<PlacedControl> controls = MakeControls();
    return controls;
}

}  // namespace flash11n

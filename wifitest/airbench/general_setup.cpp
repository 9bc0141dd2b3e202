/*
 * Turns chip, board, RF type, band and test mode numbers into plans: control ids to switch, rows
 * and selections for lists, and power paths to enable. The functions touch no widget and hold no
 * state of their own, so the caller applies the result. PlanEnableControls joins the output of
 * ConnectionSteps and TableSteps, and the order of its entries matters, since a later entry for
 * the same id overrides an earlier one. GetTxPathCount feeds both the radio table controls and the
 * path lists.
 */
#include "wifitest/airbench/general_setup.h"

#include <fmt/format.h>

#include "wifitest/airbench/base/airbench_app.h"

#include <algorithm>
#include <initializer_list>

namespace general {
namespace {

bool OneOf(int v, std::initializer_list<int> set)
{
    return std::find(set.begin(), set.end(), v) != set.end();
}

// Steps 1 to 10 of state 0 and the variants state 2 makes of them.
void ConnectionSteps(bool en, bool reduced, const PageFacts& f, EnablePlan& p)
{
    // Entries are appended, not replaced, so an id may occur more than once, as kDev does in the
    // full form when mode bit 1 is set.
    auto set = [&p](int id, bool on) { p.enable.emplace_back(id, on); };
    // Step 1.
    if (!reduced)
        set(kDev, en);
    set(kIpAddress, !en);
    set(kStart, en);
    set(kStop, false);
    set(kReset, en);
    // Step 2: with "Mode" bit 1 the band, device and RF lists are the user's.
    if (f.mode & 2) {
        set(kBand, en);
        set(kDev, en);
        set(kRF, en);
    }
    // Step 3.
    for (int id : {kTestMode, kChannel, kPowerA, kPowerB, kPowerC, kPowerD, kAnt, kAntDiv, kRate, kPacketCount,
                   kPacketLength, kBandwidth, kThermal, kGI, kPowerByRate, kTxPowerLimit})
        set(id, en);
    // Step 4.
    if (f.chip <= 2)
        set(kTRSwitch, en);
    // Step 5: the PG thermal edits of the paths the chip tracks.
    set(kPGThermalA, en);
    // In the reduced form the chip alone decides about the B, C and D edits, whatever en says;
    // otherwise en must be set as well. Chip 15 gets all three, 17 and 18 just B.
    const bool chipRule = reduced || en;
    const bool b = chipRule && (f.chip == 17 || f.chip == 18 || f.chip == 15);
    const bool cd = chipRule && f.chip == 15;
    set(kPGThermalB, b);
    set(kPGThermalC, cd);
    set(kPGThermalD, cd);
    // Step 6.
    for (int id : {kInfiniteTx, kSilentMode, kEnableMonitor})
        set(id, en);
    // Step 7.
    set(kEnableDIG, en && OneOf(f.chip, {2, 7, 11, 12, 14}));
    // Steps 8 and 9.
    if (!reduced) {
        set(kHardwareTx, en);
        set(kPowerTrim, en && OneOf(f.chip, {5, 8}));
    } else {
        // A chip outside the list gets no entry, so the control keeps its state. The full form
        // above always writes one.
        if (OneOf(f.chip, {4, 5, 6, 8, 11, 12, 14, 15, 16, 17, 18}))
            set(kHardwareTx, en);
        if (OneOf(f.chip, {5, 8}))
            set(kPowerTrim, en);
    }
    // Step 10: the crystal lists by board.
    if (f.board == 0) {
        // ApplyXcap sends 0 for this board, so both lists are set to their first row and locked.
        p.select.emplace_back(kXCAP, 0);
        p.select.emplace_back(kXCAP2, 0);
        set(kXCAP, false);
        set(kXCAP2, false);
    } else if (f.board == 1 || f.board == 5) {
        set(kXCAP, en);
        set(kXCAP2, en);
    } else {
        p.select.emplace_back(kXCAP, 32);
        p.select.emplace_back(kXCAP2, 0);
        set(kXCAP, en);
        set(kXCAP2, false);
    }
}

// Steps 14 to 16 of state 0.
void TableSteps(bool en, const PageFacts& f, EnablePlan& p)
{
    auto set = [&p](int id, bool on) { p.enable.emplace_back(id, on); };
    for (int id : {kLoad, kPhyReg, kAGC})
        set(id, en);
    // The count is 4, 2 or 1, which is why C and D share one condition.
    const int paths = GetTxPathCount(f.chip);
    set(kRadioA, en);
    set(kRadioB, en && paths >= 2);
    set(kRadioC, en && paths >= 4);
    set(kRadioD, en && paths >= 4);
    const bool la = en && OneOf(f.chip, {5, 8, 11, 12, 14, 16, 17, 18});
    for (int id : kLAModeControls)
        set(id, la);
    set(kLAModeStart, la);
}

}  // namespace

int GetTxPathCount(int chip)
{
    if (OneOf(chip, {11, 12, 14, 15}))
        return 4;
    if (OneOf(chip, {0, 2, 4, 5, 6, 7, 8, 9, 16, 17, 18}))
        return 2;
    // Left over are chips such as 1, 3, 10 and 13, and the -1 that stands for no chip.
    return 1;
}

unsigned char HexCharToValue(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned char>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned char>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned char>(c - 'A' + 10);
    return 0xFF;
}

int SignedNibble(int v)
{
    // 7 stays 7, 8 becomes -8 and 15 becomes -1. The input must already be cut to four bits, as
    // nothing is masked here.
    return v <= 7 ? v : v - 16;
}

// State 0 takes the full connection steps, state 2 the reduced ones without the register, monitor,
// limit and target edits. An unlisted state yields just the entries common to all.
EnablePlan PlanEnableControls(bool en, int state, const PageFacts& f)
{
    EnablePlan p;
    auto set = [&p](int id, bool on) { p.enable.emplace_back(id, on); };
    // Common to every state: MAC/PHY is chosen before connecting, and only
    // on the dual-band board.
    set(kMacPhy, f.board == 1 && !f.connected);
    set(kPAType, false);
    switch (state) {
    case 0:
        ConnectionSteps(en, false, f, p);
        for (int id : {kRegType, kRegPath, kMonType, kMonPath, kRegOffset, kRegValue, kMonOffset, kMonValue, kDE})
            set(id, en);
        for (int id : kLimitEdits)
            set(id, en);
        for (int id : kTargetEdits)
            set(id, en);
        set(kIQK, en && OneOf(f.board, {19, 20, 21}));
        set(kLCK, en && OneOf(f.board, {19, 20, 21}));
        TableSteps(en, f, p);
        break;
    case 1:
        set(kStart, en);
        set(kStop, !en);
        set(kTestMode, en);
        set(kRate, en);
        set(kAnt, en);
        set(kAntDiv, f.antDiv);
        if (f.testing && f.macPhy == 1) {
            const bool running = f.devTesting[f.dev == 0 ? 0 : 1];
            set(kStart, !running);
            set(kStop, running);
            if (!f.devTesting[0] || !f.devTesting[1]) {
                set(kStart, true);
                set(kStop, false);
            }
        }
        break;
    case 2:
        ConnectionSteps(en, true, f, p);
        TableSteps(en, f, p);
        break;
    case 3:
    case 4:
        set(kStart, en);
        set(kStop, !en);
        set(kTestMode, en);
        set(kRate, en);
        break;
    default:
        break;
    }
    return p;
}

// The RF type text gives a first plan; the chip and board rules after it overwrite parts, so their
// order decides. Chip 11 on board 22 with "2T2R" starts at type 2 with B on, goes to type 4 with C
// and D on, and ends with B and C on, A and D off.
RFTypePlan PlanApplyRFType(const std::string& rfType, int chip, int board)
{
    RFTypePlan p;
    p.groupText = fmt::format("{} : {}", ChipName(chip), board == 22 && chip == 11 ? std::string("3T3R") : rfType);
    // Only the first four characters count, so trailing text does not matter, and a shorter text
    // falls through to unknown.
    const std::string head = rfType.substr(0, 4);
    auto bcd = [&p](bool b, bool c, bool d) {
        p.powerEnabled[1] = b;
        p.powerEnabled[2] = c;
        p.powerEnabled[3] = d;
    };
    if (head == "4T4R") {
        p.hwRFType = chip == 14 || chip == 15 ? 5 : 4;
        bcd(true, true, true);
    } else if (head == "3T3R") {
        p.hwRFType = 4;
        bcd(true, true, true);
    } else if (head == "2T4R") {
        p.hwRFType = 0;
        bcd(true, false, false);
    } else if (head == "2T2R") {
        p.enableState = 2;
        p.hwRFType = 2;
        bcd(true, false, false);
    } else if (head == "1T2R") {
        p.enableState = 2;
        p.hwRFType = 1;
        bcd(false, false, false);
    } else if (head == "1T1R") {
        p.enableState = 2;
        p.hwRFType = 3;
        bcd(false, false, false);
    } else {
        p.unknown = true;
    }
    if (chip == 11 || chip == 12) {
        p.hwRFType = 4;
        p.powerEnabled[2] = true;
        p.powerEnabled[3] = true;
    }
    if (board == 22) {
        p.hwRFType = 4;
        // Replaces all four entries; this is the one place where A is set.
        p.powerEnabled = {false, true, true, false};
    }
    if (chip == 14 || chip == 15) {
        p.hwRFType = 5;
        p.powerEnabled[2] = true;
        p.powerEnabled[3] = true;
    }
    return p;
}

std::vector<ComboRow> ChannelRows(int band, int bandwidth)
{
    std::vector<int> channels;
    if (band == 1) {
        // A 40 MHz channel is named by its centre, two numbers from each half: 3 covers 1 and 5,
        // 12 covers 10 and 14.
        const int first = bandwidth == 0 ? 1 : 3;
        const int last = bandwidth == 0 ? 14 : 12;
        for (int c = first; c <= last; ++c)
            channels.push_back(c);
    } else if (bandwidth == 1) {
        channels = {38, 46, 54, 62, 102, 110, 118, 126, 134, 142, 151, 159, 167, 175};
    } else if (bandwidth == 2 || bandwidth == 3) {
        // Centres again: 42 spans channels 36 to 48.
        channels = {42, 58, 106, 122, 138, 155, 171};
    } else {
        channels = {36, 40, 44, 48, 52, 56, 60, 64, 100, 104, 108, 112, 116, 120,
                    124, 128, 132, 136, 140, 144, 149, 153, 157, 161, 165, 169, 173, 177};
    }
    std::vector<ComboRow> rows;
    for (int c : channels)
        rows.push_back({std::to_string(c), c});
    return rows;
}

std::vector<ComboRow> BandwidthRows(int band, int boardType, int chip)
{
    std::vector<ComboRow> rows = {{"20M", 0}, {"40M", 1}};
    if (band == 0 && boardType != 10 && boardType != 14 && boardType != 15)
        rows.push_back({"80M", 2});
    if (chip == 15)
        rows.push_back({"80M+80M", 3});
    return rows;
}

// Row values are rate codes: twice the speed in Mbps for the old rates (5.5 gives 11), 0x80 plus
// the index for MCS, and a base plus ten per further stream for NSS.
RatePlan PlanRateList(int testMode, int band, int bandwidth, int chip, int rfType, int board, int mpVersion)
{
    RatePlan p;
    p.enabled = testMode != 1 && testMode != 5;
    if (bandwidth != 2) {
        if (band == 1)
            p.rows = {{"1 Mbps", 2}, {"2 Mbps", 4}, {"5.5 Mbps", 11}, {"11 Mbps", 22}};
        for (const ComboRow& r : std::vector<ComboRow>{{"6 Mbps", 12}, {"9 Mbps", 18}, {"12 Mbps", 24},
                                                       {"18 Mbps", 36}, {"24 Mbps", 48}, {"36 Mbps", 72},
                                                       {"48 Mbps", 96}, {"54 Mbps", 108}})
            p.rows.push_back(r);
        if (testMode == 2) {
            // Both indexes point at "54 Mbps", the last row so far: in band 1 the four rows from 1
            // to 11 Mbps precede the eight others.
            p.selection = band == 1 ? 11 : 7;
            p.enabled = false;
            p.singleTone = true;
            return p;
        }
        int ht = 8;
        switch (rfType) {
        case 0: case 2: ht = 16; break;
        case 4: ht = 24; break;
        case 5: ht = 32; break;
        default: ht = 8; break;
        }
        for (int i = 0; i < ht; ++i)
            p.rows.push_back({fmt::format("MCS{}", i), 0x80 + i});
    }
    // These chips get no NSS rows, so at bandwidth 2 their list stays empty.
    if (chip < 7 || chip == 9)
        return p;
    int streams = 0;
    if (chip == 11 || chip == 12) {
        streams = board == 22 ? 2 : 3;
    } else {
        switch (rfType) {
        case 0: case 2: streams = 2; break;
        case 1: case 3: streams = 1; break;
        case 4: streams = 3; break;
        case 5: streams = 4; break;
        default: streams = 0; break;
        }
    }
    // Some driver test-mode versions number the VHT rates from 0xA0.
    const int base = mpVersion == 1 ? 0xA0 : 0x90;
    for (int k = 1; k <= streams; ++k)
        for (int m = 0; m <= 9; ++m) {
            // Skipping the row leaves the codes of the others unchanged, since they are computed
            // from k and m: with base 0x90, NSS3 MCS7 is 0x90 + 20 + 7 = 0xAB.
            if (bandwidth == 2 && k == 3 && m == 6)
                continue;  // not a valid rate at 80 MHz
            p.rows.push_back({fmt::format("NSS{} MCS{}", k, m), base + (k - 1) * 10 + m});
        }
    return p;
}

ListPlan XcapRows(int board, int chip)
{
    ListPlan p;
    if (board == 0) {
        p.selection = -1;
        return p;
    }
    if (chip == 2) {
        p.rows = NumberRows(0, 15);
        p.selection = 0;
    } else if (chip == 15 || chip == 16 || chip == 18) {
        p.rows = NumberRows(0, 127);
        p.selection = 64;
    } else {
        p.rows = NumberRows(0, 63);
        p.selection = 32;
    }
    return p;
}

std::vector<ComboRow> PATypeRows(int chip)
{
    if (chip == 7)
        return {{"Skyworks-5022", 0}, {"RFMD-4501/Skyworks-85703", 1}, {"Skyworks-5023", 2}, {"RTC-5634", 3}};
    if (chip == 10)
        return {{"External PA", 0}, {"Internal PA", 1}, {"RTC-5634", 2}};
    return {};
}

int PATypeSelection(bool queried, int value, size_t count)
{
    if (!queried)
        return 0;
    // With three rows, value 3 gives -1. The sign is tested first, before the cast to an unsigned
    // type.
    if (value < 0 || static_cast<size_t>(value) >= count)
        return -1;
    return value;
}

bool ChipHasRFEType(int chip)
{
    return OneOf(chip, {5, 6, 8, 11, 12, 14, 15, 16, 17, 18});
}

namespace {

ListPlan PathsList(int chip)
{
    ListPlan p;
    const int paths = GetTxPathCount(chip);
    const char* const letters[] = {"A", "B", "C", "D"};
    for (int i = 0; i < paths && i < 4; ++i)
        p.rows.push_back({letters[i], i});
    return p;
}

ListPlan AuxList()
{
    return {{{"AUX", 0}, {"1", 1}, {"2", 2}, {"3", 3}}, 1, true};
}

}  // namespace

ListPlan AntPathRows(int board, int chip)
{
    // Has to precede the chip 11 test below, which would otherwise catch this board as well.
    if (board == 22 && chip == 11)
        return {{{"1", 1}, {"2", 2}}, 0, true};
    if (board == 20 || board == 21 || chip == 11)
        return AuxList();
    return PathsList(chip);
}

ListPlan PathRows(int board, int chip)
{
    if (board == 22 && chip == 11)
        return {{{"1", 1}, {"2", 2}}, 0, true};
    // Chip 12 gets the AUX list here on every board, in AntPathRows only on boards 20 and 21.
    if (chip == 11 || chip == 12)
        return AuxList();
    return PathsList(chip);
}

std::vector<ComboRow> RegTypeRows(int chip)
{
    std::vector<ComboRow> rows = {{"BB", 0}, {"RF", 1}};
    if (chip == 15)
        rows.push_back({"SYN", 2});
    return rows;
}

std::vector<ComboRow> RegPathRows(int chip, int rfType)
{
    // Tested before the RF type, because PlanApplyRFType gives these chips type 4, which would
    // lead to A to D.
    if (chip == 11 || chip == 12)
        return {{"AUX", 0}, {"1", 1}, {"2", 2}, {"3", 3}};
    if (rfType == 4 || rfType == 5)
        return {{"A", 0}, {"B", 1}, {"C", 2}, {"D", 3}};
    if (rfType == 1 || rfType == 2)
        return {{"A", 0}, {"B", 1}};
    return {{"A", 0}};
}

std::vector<ComboRow> PatternRows()
{
    std::vector<ComboRow> rows;
    // Every pair of the hex digits 0, 5, A and F.
    for (int v : {0x00, 0x05, 0x0A, 0x0F, 0x50, 0x55, 0x5A, 0x5F, 0xA0, 0xA5, 0xAA, 0xAF, 0xF0, 0xF5, 0xFA, 0xFF})
        rows.push_back({fmt::format("0x{:02X}", v), v});
    return rows;
}

bool FlashPowerIndexNonzero(const std::string& text, int channel)
{
    if (channel < 1)
        return false;
    // Channel 3 starts at character 4 and needs a text of at least 6. The test for channels below
    // 1 keeps the subtraction from going negative before the cast.
    const size_t at = 2 * static_cast<size_t>(channel - 1);
    if (text.size() < at + 2)
        return false;
    return HexCharToValue(text[at]) * 16 + HexCharToValue(text[at + 1]) != 0;
}

}  // namespace general

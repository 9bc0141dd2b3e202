/*
 * Checks the functions that plan the General page's state, with no page and no device: each call
 * takes plain facts such as chip, board, band or RF type and returns a plan or a list of rows,
 * which is compared with literal tables. Enable plans are first reduced to one final state per
 * control, so that a control switched off and a control not mentioned stay different results. List
 * plans are compared by their item data, their texts or their selected index. The tests share no
 * state and can run in any order.
 */
#include "wifitest/airbench/general_setup.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

using namespace general;

namespace general_setup_test {

// The state each control ends in; a control the plan leaves alone is absent.
std::map<int, bool> Final(const EnablePlan& plan)
{
    // Assigning by key keeps one entry per control: if a plan names a control twice, the later
    // entry wins, as it would when the plan is carried out in order.
    std::map<int, bool> out;
    for (const auto& [id, on] : plan.enable)
        out[id] = on;
    return out;
}

// Turns absence from the map into nullopt, so the result compares directly with Expect::state and
// "not in the plan" never reads as "disabled".
std::optional<bool> At(const std::map<int, bool>& m, int id)
{
    const auto it = m.find(id);
    if (it == m.end())
        return std::nullopt;
    return it->second;
}

// The facts not set here keep the defaults of PageFacts; tests that need a mode, antenna diversity
// or running tests set them on the returned copy.
PageFacts Connected(int chip, int board)
{
    PageFacts f;
    f.chip = chip;
    f.board = board;
    f.connected = true;
    return f;
}

struct Expect {
    int id;
    std::optional<bool> state;  // nullopt: left alone
};

// Compares only the controls listed in expects. A control the plan changes but the table omits
// goes unnoticed, so a control that must stay untouched has to be listed with nullopt.
void Check(const char* name, const EnablePlan& plan, std::initializer_list<Expect> expects)
{
    const auto m = Final(plan);
    for (const Expect& e : expects)
        EXPECT_EQ(At(m, e.id), e.state) << name << ": control " << e.id;
}

// Keeps the item data in list order and drops the texts, so that one comparison covers both the
// content and the order of a list.
std::vector<int> Data(const std::vector<ComboRow>& rows)
{
    std::vector<int> d;
    for (const ComboRow& r : rows)
        d.push_back(r.data);
    return d;
}

// State 0 is the full set of controls: true as first argument stands for an opened connection,
// false for a closed one.
TEST(EnableControls, ConnectionStateByChip)
{
    const auto none = std::nullopt;
    Check("chip 8 open", PlanEnableControls(true, 0, Connected(8, 11)),
          {{kMacPhy, false}, {kPAType, false}, {kDev, true}, {kIpAddress, false}, {kStart, true}, {kStop, false},
           {kReset, true}, {kBand, none}, {kRF, none}, {kChannel, true}, {kTRSwitch, none}, {kPGThermalA, true},
           {kPGThermalB, false}, {kPGThermalC, false}, {kEnableDIG, false}, {kHardwareTx, true}, {kPowerTrim, true},
           {kXCAP, true}, {kXCAP2, false}, {kIQK, false}, {kRadioA, true}, {kRadioB, true}, {kRadioC, false},
           {kRadioD, false}, {kLAModeStart, true}, {1253, true}, {1492, true}, {kRegPath, true}});
    // Against chip 8 above, the thermal edits B, C and D and radio D come on, while power trim and
    // the LA mode start go off.
    Check("chip 15 open", PlanEnableControls(true, 0, Connected(15, 25)),
          {{kPGThermalB, true}, {kPGThermalC, true}, {kPGThermalD, true}, {kRadioD, true}, {kPowerTrim, false},
           {kLAModeStart, false}, {kEnableDIG, false}});
    Check("chip 17 open", PlanEnableControls(true, 0, Connected(17, 8)),
          {{kPGThermalB, true}, {kPGThermalC, false}, {kPGThermalD, false}, {kLAModeStart, true}, {1520, true}});
    // The lambda is called on the spot to add mode 2 to the usual facts. Band, RF and the TR
    // switch come on here, while chip 8 on board 11 must leave the same three alone.
    Check("chip 2 open on board 1 with Mode 2", PlanEnableControls(true, 0, [] {
              PageFacts f = Connected(2, 1);
              f.mode = 2;
              return f;
          }()),
          {{kMacPhy, false}, {kBand, true}, {kDev, true}, {kRF, true}, {kTRSwitch, true}, {kEnableDIG, true},
           {kXCAP, true}, {kXCAP2, true}, {kIQK, false}});
    // Close: everything off, MAC/PHY back on the dual-band board.
    PageFacts closed;
    // Only the board is set; chip and connected flag keep their defaults, as no device is open any
    // more.
    closed.board = 1;
    Check("closed", PlanEnableControls(false, 0, closed),
          {{kMacPhy, true}, {kIpAddress, true}, {kStart, false}, {kReset, false}, {kTRSwitch, false},
           {kPGThermalA, false}, {kPGThermalB, false}, {kXCAP, false}, {kRadioA, false}, {kLCK, false}});
    // IQK depends on more than the connection: it is on here for chip 11 on board 19, but off for
    // chip 8 on board 11.
    const EnablePlan boardIqk = PlanEnableControls(true, 0, Connected(11, 19));
    Check("board 19", boardIqk, {{kIQK, true}, {kLCK, true}});
    // Each pair is a control and the entry to select in it. The 32 equals the selection XcapRows
    // gives for board 11 and chip 8; on board 0, where that list is empty, the expected value is
    // 0.
    EXPECT_EQ(PlanEnableControls(true, 0, Connected(8, 11)).select,
              (std::vector<std::pair<int, int>>{{kXCAP, 32}, {kXCAP2, 0}}));
    EXPECT_EQ(PlanEnableControls(true, 0, Connected(8, 0)).select,
              (std::vector<std::pair<int, int>>{{kXCAP, 0}, {kXCAP2, 0}}));
}

// State 2 touches fewer controls than state 0: for chip 8 on board 11, kDev, 1253 and kIQK had a
// definite state there and must be absent here.
TEST(EnableControls, ReducedSetOfTheRFType)
{
    const auto none = std::nullopt;
    Check("chip 8", PlanEnableControls(true, 2, Connected(8, 11)),
          {{kDev, none}, {kStart, true}, {kHardwareTx, true}, {kPowerTrim, true}, {kRadioB, true},
           {kRegType, none}, {1253, none}, {kIQK, none}, {kLAModeStart, true}});
    Check("chip 2", PlanEnableControls(true, 2, Connected(2, 1)),
          {{kHardwareTx, none}, {kPowerTrim, none}, {kTRSwitch, true}});
    // The chip decides the PG thermal edits whatever the enable argument.
    Check("chip 15 disabling", PlanEnableControls(false, 2, Connected(15, 25)),
          {{kPGThermalA, false}, {kPGThermalB, true}, {kPGThermalC, true}, {kPGThermalD, true}});
}

// In state 1 the first argument is false while a test runs and true once it has stopped, so Start
// follows it and Stop is its opposite, unless the two-device facts below override it.
TEST(EnableControls, TestStates)
{
    const auto none = std::nullopt;
    PageFacts f = Connected(8, 11);
    // kAntDiv is expected on with this flag and off without it.
    f.antDiv = true;
    Check("test started", PlanEnableControls(false, 1, f),
          {{kStart, false}, {kStop, true}, {kTestMode, false}, {kRate, false}, {kAnt, false}, {kAntDiv, true},
           {kChannel, none}});
    f.antDiv = false;
    Check("test stopped", PlanEnableControls(true, 1, f), {{kStart, true}, {kStop, false}, {kAntDiv, false}});
    // DualMac with a test on each device: the selected device's state decides.
    f.testing = true;
    f.macPhy = 1;
    f.dev = 1;
    f.devTesting = {true, true};
    // The argument true would give Start back, but both devices are marked as testing, so Start
    // stays off and Stop on.
    Check("both devices testing", PlanEnableControls(true, 1, f), {{kStart, false}, {kStop, true}});
    f.devTesting = {true, false};
    f.dev = 0;
    // The reverse case: the argument is false, yet one clear entry in devTesting is enough here
    // for Start to be on and Stop off.
    Check("one device idle", PlanEnableControls(false, 1, f), {{kStart, true}, {kStop, false}});
    // Both states share one table. f still holds the facts that gave Start on in state 1, so they
    // must not count here; kAnt is left alone, where state 1 switches it off.
    for (int state : {3, 4})
        Check("continuous", PlanEnableControls(false, state, f),
              {{kStart, false}, {kStop, true}, {kTestMode, false}, {kRate, false}, {kAnt, none}});
    // A state without a set of its own still switches these two controls off. The whole vector is
    // compared, order included, because Check would not notice an extra entry.
    const EnablePlan other = PlanEnableControls(true, 5, Connected(8, 1));
    EXPECT_EQ(other.enable, (std::vector<std::pair<int, bool>>{{kMacPhy, false}, {kPAType, false}}));
}

TEST(ApplyRFType, RowsOfTheRFTypeText)
{
    struct Row {
        const char* text;
        int chip;
        int board;
        int state;
        std::optional<int> hw;
        // Four switches in plan order; nullopt means the plan does not touch that one, which
        // differs from switching it off.
        std::array<std::optional<bool>, 4> power;
    };
    const auto n = std::nullopt;
    // The text alone does not decide: "1T1R" gives hardware type 3 on chip 8 with board 11, but 4
    // on chip 12 with board 20 and on chip 11 with board 22.
    const Row rows[] = {
        {"4T4R", 8, 11, 0, 4, {n, true, true, true}},
        {"4T4R", 14, 24, 0, 5, {n, true, true, true}},
        {"3T3R", 8, 11, 0, 4, {n, true, true, true}},
        {"2T4R", 8, 11, 0, 0, {n, true, false, false}},
        {"2T2R", 8, 11, 2, 2, {n, true, false, false}},
        {"1T2R", 8, 11, 2, 1, {n, false, false, false}},
        {"1T1R", 8, 11, 2, 3, {n, false, false, false}},
        {"1T1Rxyz", 8, 11, 2, 3, {n, false, false, false}},  // four characters decide
        {"1T1R", 12, 20, 2, 4, {n, false, true, true}},
        {"1T1R", 11, 22, 2, 4, {false, true, true, false}},
        {"2T2R", 15, 25, 2, 5, {n, true, true, true}},
    };
    for (const Row& r : rows) {
        const RFTypePlan p = PlanApplyRFType(r.text, r.chip, r.board);
        EXPECT_FALSE(p.unknown) << r.text;
        EXPECT_EQ(p.enableState, r.state) << r.text << " chip " << r.chip;
        EXPECT_EQ(p.hwRFType, r.hw) << r.text << " chip " << r.chip;
        EXPECT_EQ(p.powerEnabled, r.power) << r.text << " chip " << r.chip;
    }
    // The group text names the chip and the effective type. Board 22 with chip 11 shows 3T3R
    // although the text passed in is 1T1R.
    EXPECT_EQ(PlanApplyRFType("2T2R", 8, 11).groupText, "TNL5351B : 2T2R");
    EXPECT_EQ(PlanApplyRFType("1T1R", 11, 22).groupText, "TNL5329A : 3T3R");
    // An unknown text must leave the hardware type and all four power switches unset, so that
    // carrying out the plan changes none of them.
    const RFTypePlan unknown = PlanApplyRFType("5T5R", 8, 11);
    EXPECT_TRUE(unknown.unknown);
    EXPECT_EQ(unknown.enableState, 0);
    EXPECT_FALSE(unknown.hwRFType);
    EXPECT_EQ(unknown.powerEnabled, (std::array<std::optional<bool>, 4>{}));
}

// The first argument of ChannelRows is the band, 1 for 2.4 GHz and 0 for 5 GHz; the second is the
// bandwidth index: 20M, 40M, 80M, 80M+80M.
TEST(ListBuilders, ChannelsAndBandwidths)
{
    std::vector<int> all24;
    for (int c = 1; c <= 14; ++c)
        all24.push_back(c);
    EXPECT_EQ(Data(ChannelRows(1, 0)), all24);
    // At 40M the entries are centre channels, two above the lowest and two below the highest 20M
    // channel: 1 + 2 = 3 and 14 - 2 = 12.
    EXPECT_EQ(Data(ChannelRows(1, 1)), (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    const auto five20 = Data(ChannelRows(0, 0));
    // ASSERT rather than EXPECT, as front() and back() on an empty vector are undefined. The 28
    // channels pair up to 14 at 40M and group by four to 7 at 80M.
    ASSERT_EQ(five20.size(), 28u);
    EXPECT_EQ(five20.front(), 36);
    EXPECT_EQ(five20.back(), 177);
    EXPECT_EQ(Data(ChannelRows(0, 1)).size(), 14u);
    EXPECT_EQ(Data(ChannelRows(0, 2)), (std::vector<int>{42, 58, 106, 122, 138, 155, 171}));
    EXPECT_EQ(Data(ChannelRows(0, 3)), Data(ChannelRows(0, 2)));
    EXPECT_EQ(ChannelRows(0, 2)[0].text, "42");

    auto texts = [](const std::vector<ComboRow>& rows) {
        std::vector<std::string> t;
        for (const auto& r : rows)
            t.push_back(r.text);
        return t;
    };
    EXPECT_EQ(texts(BandwidthRows(0, 11, 15)), (std::vector<std::string>{"20M", "40M", "80M", "80M+80M"}));
    EXPECT_EQ(texts(BandwidthRows(0, 10, 8)), (std::vector<std::string>{"20M", "40M"}));
    EXPECT_EQ(texts(BandwidthRows(0, 14, 8)), (std::vector<std::string>{"20M", "40M"}));
    EXPECT_EQ(texts(BandwidthRows(1, 11, 8)), (std::vector<std::string>{"20M", "40M"}));
}

TEST(ListBuilders, Rates)
{
    // 5G, 80M, chip 8, RF type 2: VHT only, two streams.
    const RatePlan vht = PlanRateList(0, 0, 2, 8, 2, 11, 0);
    // Two streams of ten MCS each. The codes run on without a gap from 0x90: NSS2 MCS0 is 0x90 +
    // 10 = 0x9A and the last is 0x90 + 19 = 0xA3. The ASSERT guards the indexing below.
    ASSERT_EQ(vht.rows.size(), 20u);
    EXPECT_EQ(vht.rows[0].text, "NSS1 MCS0");
    EXPECT_EQ(vht.rows[0].data, 0x90);
    EXPECT_EQ(vht.rows[9].data, 0x99);
    EXPECT_EQ(vht.rows[10].text, "NSS2 MCS0");
    EXPECT_EQ(vht.rows[10].data, 0x9A);
    EXPECT_EQ(vht.rows[19].data, 0xA3);
    // The last argument moves the start of the VHT codes, here from 0x90 to 0xA0.
    EXPECT_EQ(PlanRateList(0, 0, 2, 8, 2, 11, 1).rows[0].data, 0xA0);
    // Three streams at 80M: no NSS3 MCS6.
    const RatePlan three = PlanRateList(0, 0, 2, 8, 4, 11, 0);
    // 3 x 10 rows less the one left out.
    ASSERT_EQ(three.rows.size(), 29u);
    for (const ComboRow& r : three.rows)
        EXPECT_NE(r.text, "NSS3 MCS6");
    // At 40M the list has 8 legacy, 3 x 8 HT and 3 x 10 VHT rows, so the row missing at 80M is
    // present again.
    EXPECT_EQ(PlanRateList(0, 0, 1, 8, 4, 11, 0).rows.size(), 8u + 24u + 30u);
    // 2.4G legacy, HT by RF type; no VHT before chip 7 or on chip 9.
    const RatePlan g = PlanRateList(0, 1, 0, 2, 2, 1, 0);
    // 4 + 8 legacy rows come before the 16 HT rows, which puts MCS0 at index 12. Legacy data
    // counts in units of 0.5 Mbps, so 5.5 Mbps is 11 and 54 Mbps is 108.
    ASSERT_EQ(g.rows.size(), 4u + 8u + 16u);
    EXPECT_EQ(g.rows[2].text, "5.5 Mbps");
    EXPECT_EQ(g.rows[2].data, 11);
    EXPECT_EQ(g.rows[12].text, "MCS0");
    EXPECT_EQ(g.rows[12].data, 0x80);
    EXPECT_EQ(PlanRateList(0, 1, 0, 9, 2, 14, 0).rows.size(), 28u);
    EXPECT_EQ(PlanRateList(0, 0, 0, -1, 2, 0, 0).rows.size(), 8u + 16u);  // no connection: no VHT
    // Chip 11 on board 22 has two streams, elsewhere three.
    EXPECT_EQ(PlanRateList(0, 0, 2, 11, 4, 22, 0).rows.size(), 20u);
    EXPECT_EQ(PlanRateList(0, 0, 2, 11, 4, 19, 0).rows.size(), 29u);
    // Single tone keeps the list on 54 Mbps, disabled.
    const RatePlan tone24 = PlanRateList(2, 1, 0, 8, 2, 11, 0);
    EXPECT_TRUE(tone24.singleTone);
    EXPECT_FALSE(tone24.enabled);
    // selection is an index into rows. On 2.4 GHz the four extra legacy rows come first, so 54
    // Mbps is at 4 + 7 = 11, while on 5 GHz it is at 7.
    EXPECT_EQ(tone24.rows[tone24.selection].text, "54 Mbps");
    const RatePlan tone5 = PlanRateList(2, 0, 0, 8, 2, 11, 0);
    EXPECT_EQ(tone5.selection, 7);
    EXPECT_EQ(tone5.rows[7].data, 108);
    EXPECT_FALSE(PlanRateList(1, 0, 0, 8, 2, 11, 0).enabled);
    EXPECT_FALSE(PlanRateList(5, 0, 0, 8, 2, 11, 0).enabled);
    EXPECT_TRUE(PlanRateList(3, 0, 0, 8, 2, 11, 0).enabled);
}

TEST(ListBuilders, CrystalPaAndPaths)
{
    EXPECT_TRUE(XcapRows(0, 8).rows.empty());
    EXPECT_EQ(XcapRows(1, 2).rows.size(), 16u);
    EXPECT_EQ(XcapRows(1, 2).selection, 0);
    // The list length depends on the chip as well as the board; for board 11 the default is the
    // middle entry, 64 of 128 and 32 of 64.
    EXPECT_EQ(XcapRows(11, 16).rows.size(), 128u);
    EXPECT_EQ(XcapRows(11, 16).selection, 64);
    EXPECT_EQ(XcapRows(11, 8).rows.size(), 64u);
    EXPECT_EQ(XcapRows(11, 8).selection, 32);

    EXPECT_EQ(PATypeRows(7).size(), 4u);
    EXPECT_EQ(PATypeRows(10)[1].text, "Internal PA");
    EXPECT_TRUE(PATypeRows(8).empty());
    EXPECT_EQ(PATypeSelection(false, 3, 4), 0);  // a failed query selects the first entry
    EXPECT_EQ(PATypeSelection(true, 3, 4), 3);
    EXPECT_EQ(PATypeSelection(true, 4, 4), -1);  // beyond the list: none
    EXPECT_EQ(PATypeSelection(true, -1, 4), -1);

    // The item data is not the row index: on board 22 the selected row 0 carries 1.
    const ListPlan b22 = AntPathRows(22, 11);
    EXPECT_EQ(Data(b22.rows), (std::vector<int>{1, 2}));
    EXPECT_EQ(b22.selection, 0);
    const ListPlan aux = AntPathRows(20, 12);
    EXPECT_EQ(aux.rows[0].text, "AUX");
    EXPECT_EQ(aux.selection, 1);
    EXPECT_EQ(Data(AntPathRows(11, 8).rows), (std::vector<int>{0, 1}));
    EXPECT_EQ(Data(AntPathRows(11, 15).rows), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(Data(AntPathRows(11, 10).rows), (std::vector<int>{0}));
    EXPECT_EQ(PathRows(20, 8).rows.size(), 2u);  // the Path list ignores boards 20 and 21
    EXPECT_EQ(PathRows(11, 12).selection, 1);

    EXPECT_EQ(RegTypeRows(15).size(), 3u);
    EXPECT_EQ(RegTypeRows(8).size(), 2u);
    EXPECT_EQ(RegPathRows(11, 2)[0].text, "AUX");
    EXPECT_EQ(RegPathRows(8, 5).size(), 4u);
    EXPECT_EQ(RegPathRows(8, 1).size(), 2u);
    EXPECT_EQ(RegPathRows(8, 3).size(), 1u);

    const auto patterns = PatternRows();
    // Guards the indexing below; a pattern's data is the byte its text shows.
    ASSERT_EQ(patterns.size(), 16u);
    EXPECT_EQ(patterns[0].text, "0x00");
    EXPECT_EQ(patterns[6].text, "0x5A");
    EXPECT_EQ(patterns[6].data, 0x5A);
}

TEST(ListBuilders, PathCountsAndHexHelpers)
{
    for (int chip : {11, 12, 14, 15})
        EXPECT_EQ(GetTxPathCount(chip), 4) << chip;
    // Chip -1, used when nothing is connected, still counts one path.
    for (int chip : {1, 3, 10, 13, -1})
        EXPECT_EQ(GetTxPathCount(chip), 1) << chip;
    for (int chip : {0, 2, 8, 16, 18})
        EXPECT_EQ(GetTxPathCount(chip), 2) << chip;
    EXPECT_EQ(HexCharToValue('0'), 0);
    EXPECT_EQ(HexCharToValue('9'), 9);
    EXPECT_EQ(HexCharToValue('a'), 10);
    EXPECT_EQ(HexCharToValue('F'), 15);
    // 0xFF lies outside 0 to 15 and so marks a character that is no hex digit.
    EXPECT_EQ(HexCharToValue('g'), 0xFF);
    EXPECT_EQ(SignedNibble(7), 7);
    // Four-bit two's complement: from 8 upwards 16 is subtracted, giving 8 - 16 = -8 and 15 - 16 =
    // -1.
    EXPECT_EQ(SignedNibble(8), -8);
    EXPECT_EQ(SignedNibble(15), -1);
}

TEST(ListBuilders, FlashPowerIndexOfAChannel)
{
    // Two characters a channel, counted from channel 1, so 72 characters reach exactly to channel
    // 36: (36 - 1) x 2 = 70.
    std::string text(72, '0');
    EXPECT_FALSE(FlashPowerIndexNonzero(text, 36));
    text[71] = '1';  // channel 36 is characters 70 and 71
    EXPECT_TRUE(FlashPowerIndexNonzero(text, 36));
    // Channel 35 is characters 68 and 69, so its neighbour's digit must not count.
    EXPECT_FALSE(FlashPowerIndexNonzero(text, 35));
    EXPECT_FALSE(FlashPowerIndexNonzero(text.substr(0, 71), 36));  // no second character
    EXPECT_FALSE(FlashPowerIndexNonzero(text, 37));                // beyond the text
    // Channels start at 1; 0 and -1 would give a negative position in the text and must yield
    // false.
    EXPECT_FALSE(FlashPowerIndexNonzero(text, 0));
    EXPECT_FALSE(FlashPowerIndexNonzero(text, -1));
    EXPECT_TRUE(FlashPowerIndexNonzero("1000", 1));
}

}  // namespace general_setup_test

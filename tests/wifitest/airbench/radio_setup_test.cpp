/*
 * Checks the rules that turn chip, board, RF type and test mode into list entries, ranges, labels,
 * register texts and command sequences. The functions under test are called with plain numbers and
 * texts and judged by their return values alone, so no connection is needed and the tests can run
 * in any order. Larger rules are written as case tables, whose name or board number is added to a
 * failure. The expected values are literals on purpose: several follow no formula, and a changed
 * one would change what is sent.
 */
#include "wifitest/airbench/radio_setup.h"

#include <gtest/gtest.h>

#include <utility>

using namespace general;

namespace radio_setup_test {

using Entries = std::vector<std::pair<std::string, int>>;

// Keeps the list order, so the comparisons cover the sequence and the number of entries as well as
// their content.
Entries Of(const std::vector<ComboRow>& rows)
{
    Entries e;
    for (const ComboRow& r : rows)
        e.emplace_back(r.text, r.data);
    return e;
}

// The data match k15 when AUX, 1, 2 and 3 are read as A, B, C and D: 12 is BC and sends 7, AUX12
// is ABC and sends 16. Pairs such as AC and BD have no entry here.
const Entries k4x = {{"AUX", 0}, {"1", 1},  {"2", 2},      {"3", 3},    {"AUX1", 4},
                     {"12", 7},  {"23", 9}, {"AUX12", 16}, {"123", 19}, {"AUX123", 20}};
// Board 22 offers the two middle paths only, in line with PowerPathsEnabled(11, 22) further down.
const Entries k4x22 = {{"1", 1}, {"2", 2}, {"12", 7}};
const Entries k15 = {{"A", 0},  {"B", 1},  {"C", 2},  {"D", 3},  {"AB", 4},  {"AC", 5},   {"AD", 6},  {"BC", 7},
                     {"BD", 8}, {"CD", 9}, {"ABC", 16}, {"ABD", 17}, {"ACD", 18}, {"BCD", 19}, {"ABCD", 20}};

// The antenna list by test mode, chip, RF type and board, item data as the
// device has always been sent them (also where they contradict the text).
TEST(AntennaLists, ByTestChipRfTypeAndBoard)
{
    // The facts are filled by position, so a new or moved member of AntennaFacts changes the
    // meaning of every row below.
    struct Case {
        const char* name;
        AntennaFacts facts;  // test, chip, rfType, board, rateSelection, band
        Entries expected;
    };
    // Test modes 0, 3, 4 and -1 lead to the transmit lists, 2 to the single-tone lists, 1 and 5 to
    // the receive lists. The rate selection matters for RF type 1: AB appears from 20 on band 1
    // and from 16 on band 0, and the rows test both sides of each limit. The same text can carry
    // different data, AB being 2 there and 4 elsewhere, so entries must not be shared between
    // lists by their text. An empty list is a valid result for a combination without antennas.
    const Case cases[] = {
        // Transmit.
        {"5329A on board 22", {0, 11, 2, 22, 0, 1}, k4x22},
        {"5329A elsewhere, any RF type", {3, 12, 0, 19, 0, 1}, k4x},
        {"RF type 0: AC is 4", {0, 8, 0, 16, 0, 0}, {{"A", 0}, {"C", 2}, {"AC", 4}}},
        {"RF type 1, 2.4G, rate 19: no AB", {0, 8, 1, 16, 19, 1}, {{"A", 0}, {"B", 1}}},
        {"RF type 1, 2.4G, rate 20: AB is 2", {0, 8, 1, 16, 20, 1}, {{"A", 0}, {"B", 1}, {"AB", 2}}},
        {"RF type 1, 5G, rate 15: no AB", {4, 8, 1, 16, 15, 0}, {{"A", 0}, {"B", 1}}},
        {"RF type 1, 5G, rate 16: AB is 2", {4, 8, 1, 16, 16, 0}, {{"A", 0}, {"B", 1}, {"AB", 2}}},
        {"RF type 2, 4674F", {0, 14, 2, 24, 0, 1}, {{"A", 0}, {"B", 1}, {"C", 2}, {"D", 3}, {"AB", 4}, {"ABC", 16}}},
        {"RF type 2, other chips", {0, 7, 2, 16, 0, 0}, {{"A", 0}, {"B", 1}, {"AB", 4}}},
        {"RF type 3", {0, 14, 3, 24, 0, 0}, {{"A", 0}}},
        {"RF type 4", {0, 15, 4, 24, 0, 0}, {{"A", 0}, {"B", 1}, {"AB", 4}}},
        {"RF type 5, 5329B", {0, 15, 5, 25, 0, 0}, k15},
        {"RF type 5, other chips", {0, 16, 5, 24, 0, 0}, {{"A", 0}, {"B", 1}, {"AB", 4}}},
        {"no selection counts as transmit", {-1, 8, 0, 16, 0, 0}, {{"A", 0}, {"C", 2}, {"AC", 4}}},
        // Single tone.
        {"tone, RF type 3", {2, 8, 3, 16, 0, 0}, {{"A", 0}}},
        {"tone, RF type 2, 5329A", {2, 11, 2, 19, 0, 0}, {{"A", 0}, {"B", 1}, {"C", 2}, {"D", 3}}},
        {"tone, RF type 2, other chips", {2, 8, 2, 16, 0, 0}, {{"A", 0}, {"B", 1}}},
        {"tone, RF type 4, 5329A on board 22", {2, 11, 4, 22, 0, 0}, k4x22},
        {"tone, RF type 4, 5329A", {2, 12, 4, 19, 0, 0}, k4x},
        {"tone, RF type 5, 4674F", {2, 14, 5, 24, 0, 0}, k15},
        {"tone, RF type 4, other chips: ABC is 7 like BC",
         {2, 10, 4, 16, 0, 0},
         {{"A", 0}, {"B", 1}, {"C", 2}, {"AB", 4}, {"BC", 7}, {"AC", 5}, {"ABC", 7}}},
        {"tone, RF types 0 and 1", {2, 8, 1, 16, 0, 0}, {}},
        // Receive.
        {"receive, 5329A on board 22 too", {1, 11, 4, 22, 0, 0}, k4x},
        {"receive, RF type 0",
         {5, 7, 0, 16, 0, 0},
         {{"A", 0}, {"B", 1}, {"C", 2}, {"D", 3}, {"AC", 4}, {"BD", 5}, {"CD", 7}, {"ABCD", 6}}},
        {"receive, RF type 1, 5329B", {1, 15, 1, 25, 0, 0}, {{"A", 0}, {"B", 1}, {"C", 2}, {"D", 3}, {"AB", 4}, {"ABC", 16}}},
        {"receive, RF type 2, other chips", {1, 8, 2, 16, 0, 0}, {{"A", 0}, {"B", 1}, {"AB", 4}}},
        {"receive, RF type 3", {1, 8, 3, 16, 0, 0}, {{"A", 0}}},
        {"receive, RF type 5, 4674F", {5, 14, 5, 24, 0, 0}, k15},
        {"receive, RF type 5, other chips", {5, 8, 5, 16, 0, 0}, {}},
        {"receive, RF type 4", {1, 8, 4, 16, 0, 0}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Of(AntennaRows(c.facts)), c.expected) << c.name;
}

TEST(AntennaLists, DiversityEntries)
{
    // With the first argument unchanged, the second decides: 2 leaves A1 alone, 1 lists both
    // antennas.
    EXPECT_EQ(Of(AntennaDivRows(0, 2)), (Entries{{"A1", 0x101}}));
    EXPECT_EQ(Of(AntennaDivRows(0, 1)), (Entries{{"A1", 0x101}, {"A2", 0x102}}));
    EXPECT_EQ(Of(AntennaDivRows(5, 255)), (Entries{{"A1", 0x101}, {"A2", 0x102}}));
    // The selection is counted from 0 and goes by the antenna name even with more text behind it;
    // an unknown text falls back to the first entry.
    EXPECT_EQ(AntennaDivSelection("A1"), 0);
    EXPECT_EQ(AntennaDivSelection("A2 (main)"), 1);
    EXPECT_EQ(AntennaDivSelection("none"), 0);
    // A list without selection (-1) sends nothing; its bits would read as
    // diversity antenna 15.
    EXPECT_EQ(DiversityValue(-1), std::nullopt);
    // Diversity entries carry 0x100 above the antenna number, so 0x102 gives 2, while the plain
    // antenna data 2 is no diversity value at all.
    EXPECT_EQ(DiversityValue(0x101), 1);
    EXPECT_EQ(DiversityValue(0x102), 2);
    EXPECT_EQ(DiversityValue(2), std::nullopt);

    struct TypeCase {
        bool read;
        const char* text;
        int type;
        bool available;
    };
    // A failed read gives 255 and unavailable even with a valid text, the same result as a device
    // that reports NONE.
    for (const TypeCase& c : {TypeCase{true, "TRX_ANTDIV", 1, true}, TypeCase{true, "RX_ANTDIV_EXT", 2, true},
                              TypeCase{true, "NONE", 255, false}, TypeCase{false, "RX_ANTDIV", 255, false}}) {
        const AntDivType t = AntDivTypeOf(c.read, c.text);
        EXPECT_EQ(t.type, c.type) << c.text;
        EXPECT_EQ(t.available, c.available) << c.text;
    }
}

TEST(PowerPaths, RangesThermalEditsAndLabels)
{
    // Chip 14 has twice as many power indexes, 0 to 127, as the others tested, and its second
    // range is doubled to 40. Without a connection the smaller ranges apply.
    EXPECT_EQ(PowerIndexRangeOf(14).powerLast, 127);
    EXPECT_EQ(PowerIndexRangeOf(14).pbrLast, 40);
    EXPECT_EQ(PowerIndexRangeOf(8).powerLast, 63);
    EXPECT_EQ(PowerIndexRangeOf(8).pbrLast, 20);
    EXPECT_EQ(PowerIndexRangeOf(-1).powerLast, 63);  // no connection

    // The three flags stand for separate edits: chip 17 enables only the first, chip 15 all and
    // chip 8 none.
    EXPECT_EQ(PGThermalEnabled(17), (std::array<bool, 3>{true, false, false}));
    EXPECT_EQ(PGThermalEnabled(15), (std::array<bool, 3>{true, true, true}));
    EXPECT_EQ(PGThermalEnabled(8), (std::array<bool, 3>{false, false, false}));

    EXPECT_EQ(PathLabels(11), (std::array<std::string, 4>{"A", "1", "2", "3"}));
    EXPECT_EQ(PathLabels(8), (std::array<std::string, 4>{"A", "B", "", ""}));
    EXPECT_EQ(PathLabels(15), (std::array<std::string, 4>{"A", "B", "C", "D"}));
    // An empty label means that the chip shows no such path.
    EXPECT_EQ(PathLabels(10), (std::array<std::string, 4>{"A", "", "", ""}));
    // The same two chips differ by board: board 22 leaves the outer paths disabled, board 19
    // enables all four.
    EXPECT_EQ(PowerPathsEnabled(11, 22), (std::array<bool, 4>{false, true, true, false}));
    EXPECT_EQ(PowerPathsEnabled(12, 19), (std::array<bool, 4>{true, true, true, true}));
    EXPECT_EQ(PowerPathsEnabled(4, 3), (std::array<bool, 4>{true, true, false, false}));
}

TEST(Crystal, ValueAndRange)
{
    EXPECT_EQ(XcapValue(0, 5, 2), 0);
    // 37 is 0x25, the third argument in the high and the second in the low four bits. The first
    // argument picks the form: 0 gives nothing, 5 the second argument alone.
    EXPECT_EQ(XcapValue(1, 5, 2), 37);
    EXPECT_EQ(XcapValue(5, 5, 2), 5);
    // The first and last of the 64 entries, where the board and chip check them.
    EXPECT_TRUE(XcapRefused(5, 4, 0));
    EXPECT_TRUE(XcapRefused(3, 8, 63));
    // One below the last entry is accepted, so only the end itself is refused.
    EXPECT_FALSE(XcapRefused(3, 8, 62));
    // Chip 4 refuses the first entry on board 5 but not on boards 1 and 0; on board 5 the chips 16
    // and 15 accept both ends.
    EXPECT_FALSE(XcapRefused(1, 4, 0));
    EXPECT_FALSE(XcapRefused(0, 4, 0));
    EXPECT_FALSE(XcapRefused(5, 16, 0));
    EXPECT_FALSE(XcapRefused(5, 15, 63));
}

TEST(BoardTable, WhatEachBoardDoesToTheLists)
{
    struct Case {
        int board;
        // An empty optional says that the plan gives no value, which differs from 0 or false:
        // board 1 names no selection but enables the list, board 9 selects 0 and disables it.
        std::optional<int> macPhy;
        std::optional<bool> macPhyEnabled;
        std::optional<int> band;
        std::optional<bool> bandEnabled;
        std::optional<bool> radios;
        bool devFirst, soc74x, wlan2;
    };
    // Board 16 stands for a board without a rule, which changes nothing. Boards 25 and 29 differ
    // in the second interface flag and the MAC/PHY selection though both set soc74x.
    const Case cases[] = {
        {0, 0, false, 1, false, false, true, false, false},
        {5, 0, false, 1, false, false, true, false, false},
        {1, std::nullopt, true, 0, true, true, false, false, false},
        {22, 1, false, 0, false, false, false, false, false},
        {19, 1, false, 0, true, false, false, false, false},
        {20, 1, false, 1, false, false, false, false, false},
        {9, 0, false, 1, false, false, false, true, false},
        {23, 2, false, 0, false, false, false, false, true},
        {25, 1, false, 0, false, false, false, true, false},
        {29, 2, false, 0, false, false, false, true, true},
        {16, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, false, false},
    };
    for (const Case& c : cases) {
        const BoardPlan p = BoardPlanOf(c.board);
        EXPECT_EQ(p.macPhy, c.macPhy) << c.board;
        EXPECT_EQ(p.macPhyEnabled, c.macPhyEnabled) << c.board;
        EXPECT_EQ(p.band, c.band) << c.board;
        EXPECT_EQ(p.bandEnabled, c.bandEnabled) << c.board;
        EXPECT_EQ(p.efuseRadios, c.radios) << c.board;
        EXPECT_EQ(p.devFirst, c.devFirst) << c.board;
        EXPECT_EQ(p.soc74x, c.soc74x) << c.board;
        EXPECT_EQ(p.addWlan2, c.wlan2) << c.board;
    }
}

TEST(EfuseType, PresetsAndTheirTexts)
{
    const EfusePreset& three = EfusePresetOf(3);
    // Read-only presets show the value in decimal with the hexadecimal form behind it.
    EXPECT_EQ(EfuseEditText(three.c9, three.readOnly), "170(0xAA)");
    EXPECT_EQ(EfuseEditText(three.cc, three.readOnly), "175(0xAF)");
    EXPECT_STREQ(three.text, "INTERNAL PA\n\n5G SP3-TR-Switch\n2.4G Co-MA");
    EXPECT_EQ(EfuseEditText(EfusePresetOf(2).cc, true), "160(0xA0)");
    EXPECT_EQ(EfuseEditText(EfusePresetOf(1).c9, true), "0(0x0)");
    const EfusePreset& manual = EfusePresetOf(5);
    EXPECT_FALSE(manual.readOnly);
    // An editable field holds the bare number, since the user types over it.
    EXPECT_EQ(EfuseEditText(manual.c9, manual.readOnly), "0");
}

TEST(RegisterTexts, CheckPadAndChipCut)
{
    // The page refuses only empty and negative texts; "0;reboot" reads as 0
    // and is left to the library, which sends register numbers only.
    for (const char* refused : {"", "-5", " -1"})
        EXPECT_TRUE(RegisterTextRefused(refused)) << refused;
    // Hexadecimal texts pass with or without the 0x prefix.
    for (const char* passed : {"0x18", "c58", "12", "0;reboot"})
        EXPECT_FALSE(RegisterTextRefused(passed)) << passed;
    // Values are filled with zeros on the left up to eight digits; a full text stays as it is.
    EXPECT_EQ(PadRegisterValue("1a"), "0000001a");
    EXPECT_EQ(PadRegisterValue("a10032"), "00a10032");
    EXPECT_EQ(PadRegisterValue("deadbeef"), "deadbeef");

    EXPECT_EQ(ChipCutOf("3000"), 3);
    EXPECT_EQ(ChipCutOf("21abc"), 1);  // bits 12-15 of 0x21abc
    // 4 lies beyond the known cuts and gives 0, as do empty and unreadable texts, so 0 does not
    // prove that a cut was read.
    EXPECT_EQ(ChipCutOf("4000"), 0);
    EXPECT_EQ(ChipCutOf(""), 0);
    EXPECT_EQ(ChipCutOf("zz"), 0);
    EXPECT_STREQ(GainRegisterB(4), "c58");
    EXPECT_STREQ(GainRegisterB(5), "c58");
    EXPECT_STREQ(GainRegisterB(8), "e50");
}

TEST(MacPhy, CommandsOfTheDualBandBoard)
{
    // Joins the commands into one text, so that a comparison covers their order and a failure
    // prints the whole sequence.
    auto text = [](const std::vector<MacPhyCommand>& cs) {
        std::string t;
        for (const MacPhyCommand& c : cs)
            t += (c.kind == MacPhyCommand::Mac ? "MAC(" : "Band(") + std::to_string(c.n) + "," +
                 std::to_string(c.value) + ") ";
        return t;
    };
    // Each interface gets its MAC command before its band. Interface 0 goes to band 0 and the
    // others to band 1; mode 0 sends a single MAC command and no band.
    EXPECT_EQ(text(MacPhyCommands(2)), "MAC(0,2) Band(0,0) MAC(1,2) Band(1,1) MAC(2,2) Band(2,1) ");
    EXPECT_EQ(text(MacPhyCommands(1)), "MAC(0,2) Band(0,0) MAC(1,2) Band(1,1) ");
    EXPECT_EQ(text(MacPhyCommands(0)), "MAC(0,0) ");
    EXPECT_EQ(MacPhyInterfaces(2), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(MacPhyInterfaces(0), (std::vector<int>{0}));
}

}  // namespace radio_setup_test

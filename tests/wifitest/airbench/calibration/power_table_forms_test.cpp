// The 11n page's table texts without a display: the write forms that spread
// the page's Low, Mid and High values over the channel tables (and keep the
// device's other entries), the read forms, the efuse byte texts and the
// checks of addresses and DPK file lines.
#include "wifitest/airbench/calibration/page_helpers.h"
#include "wifitest/airbench/calibration/power_table_forms.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <sstream>

#include "../table_text.h"

using namespace flash11n;
using airbench::testing::Table;

namespace {

std::vector<std::string> Entries(const std::string& list)
{
    std::vector<std::string> out;
    std::istringstream in(list);
    for (std::string e; in >> e;)
        out.push_back(e);
    return out;
}

// The expected decimal list of `count` channels, entry by entry.
std::string Expected(int count, const std::function<int(int)>& entry)
{
    std::string out;
    for (int c = 1; c <= count; ++c)
        out += (c > 1 ? " " : "") + fmt::format("{:02d}", entry(c));
    return out;
}

// Nine group texts (groups 1-3, Low, Mid, High) all holding `text`.
std::array<std::string, 9> Nine(const std::string& text)
{
    std::array<std::string, 9> t;
    t.fill(text);
    return t;
}

}  // namespace

TEST(PowerTableForms, ExamplesAsOneTable)
{
    const std::string current = Table(180, "0a");
    // All texts 20 over a device table of 10s: channels 1-14 keep 10, 15-35
    // are 0, and the channels of the level shown take 20 (13 dBm: even ones
    // up to 148, odd ones from 149), the others keep 10.
    auto merged = [](int count, bool level13) {
        return Expected(count, [=](int ch) {
            if (ch <= 14)
                return 10;
            if (ch < 36)
                return 0;
            const bool level13Channel = ch <= 148 ? ch % 2 == 0 : ch % 2 == 1;
            return level13Channel == level13 ? 20 : 10;
        });
    };
    const std::string india = Expected(180, [](int ch) {
        if (ch >= 36 && ch <= 45) return 11;
        if (ch >= 46 && ch <= 55) return 12;
        if (ch >= 56 && ch <= 99) return 13;
        if (ch >= 165 && ch <= 170) return 21;
        if (ch >= 171 && ch <= 174) return 22;
        if (ch >= 175 && ch <= 179) return 23;
        return 0;  // 1-35, 100-164 and 180
    });
    struct Row {
        const char* name;
        std::optional<std::string> actual;
        std::optional<std::string> want;
    };
    const Row rows[] = {
        {"13 dBm, 166 entries", Merge5GPower(true, false, current, Nine("20")), merged(166, true)},
        {"6 dBm, 166 entries", Merge5GPower(false, false, current, Nine("20")), merged(166, false)},
        {"13 dBm, MAX Channel > 165: 175 entries", Merge5GPower(true, true, current, Nine("20")), merged(175, true)},
        {"India: 180 entries", FormatIndia5GPower({"11", "12", "13", "21", "22", "23"}), india},
        {"5 and 130 (and no digits)", Format2GPower("5", "130", "x").list,
         "05 05 05 130 130 130 130 130 130 00 00 00 00 00"},
        {"30, 31, 32: list", Format2GPower("30", "31", "32").list, "30 30 30 31 31 31 31 31 31 32 32 32 32 32"},
        {"30, 31, 32: hex run", Format2GPower("30", "31", "32").hexRun, "1e1e1e1f1f1f1f1f1f2020202020"},
        {"-1 and 2 pack to 47", Format2GDiff({7, 7, 7, 10, 10, 10}), Expected(14, [](int) { return 47; })},
        {"no selection packs as 7", Format2GDiff({-1, -1, -1, -1, -1, -1}), Expected(14, [](int) { return 0x77; })},
        {"current text too short", Merge5GPower(true, false, Table(178, "0a"), Nine("20")), std::nullopt},
        {"current text not hexadecimal", Merge5GPower(true, false, Table(180, "0a", {{100, "g0"}}), Nine("20")),
         std::nullopt},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.actual, r.want) << r.name;
}

TEST(PowerTableForms, GroupsAndSubRanges)
{
    std::array<std::string, 9> texts = {"11", "12", "13", "21", "22", "23", "31", "32", "33"};
    const auto list = Merge5GPower(true, true, Table(180, "00"), texts);
    ASSERT_TRUE(list);
    const auto e = Entries(*list);
    // Even channels up to 148, odd ones from 149: each the value of its sub-range.
    const std::vector<std::pair<int, const char*>> want = {
        {36, "11"}, {44, "11"}, {46, "12"}, {54, "12"}, {56, "13"},  {98, "13"},  {100, "21"}, {112, "21"},
        {114, "22"}, {126, "22"}, {128, "23"}, {148, "23"}, {149, "31"}, {153, "31"}, {155, "32"}, {159, "32"},
        {161, "33"}, {175, "33"}, {37, "00"}, {147, "00"}, {150, "00"}};
    for (const auto& [channel, value] : want)
        EXPECT_EQ(e[static_cast<size_t>(channel - 1)], value) << "channel " << channel;
}

TEST(PowerTableForms, TwoPointFourGigahertzValuesInTheFiveGigahertzTable)
{
    // A power text is the number it starts with.
    EXPECT_EQ(Format2GPower(" +7", "-3", "47abc").list, "07 07 07 -3 -3 -3 -3 -3 -3 47 47 47 47 47");

    // The dual-band chip keeps its 2.4 GHz 6 dBm values in the first entries
    // of the 5 GHz table: channels 36-180 come from the device, 15-35 are 0.
    const std::string current = Table(180, "0b", {{36, "41"}, {180, "42"}});
    const auto merged = Merge2GPowerTo5G(true, current, "1", "2", "3");
    ASSERT_TRUE(merged);
    EXPECT_EQ(*merged, Expected(175, [](int ch) {
                  if (ch <= 3) return 1;
                  if (ch <= 9) return 2;
                  if (ch <= 14) return 3;
                  if (ch < 36) return 0;
                  return ch == 36 ? 0x41 : 0x0b;
              }));
    EXPECT_EQ(Entries(*Merge2GPowerTo5G(false, current, "1", "2", "3")).size(), 166u);
}

TEST(PowerTableForms, DifferencesPackPathBHighPathALow)
{
    // -1 (item 7, code 15) on path A and 2 (item 10, code 2) on path B: 47.
    EXPECT_EQ(PackedDiff(7, 10), 47);
    // A box without a selection packs like the difference 7.
    EXPECT_EQ(DiffCode(-1), 7);
    EXPECT_EQ(PackedDiff(-1, -1), 0x77);
    EXPECT_EQ(DiffCode(0), 8);   // -8
    EXPECT_EQ(DiffCode(8), 0);   // 0
    EXPECT_EQ(DiffCode(15), 7);  // 7

    EXPECT_EQ(Format2GDiff({7, 8, 0, 10, 8, 15}), "47 47 47 00 00 00 00 00 00 120 120 120 120 120");
    std::array<int, 18> boxes{};
    boxes.fill(8);
    boxes[0] = 7;   // group 1 path A Low: -1
    boxes[3] = 10;  // group 1 path B Low: 2
    const auto merged = Merge5GDiff(true, false, Table(180, "00"), boxes);
    ASSERT_TRUE(merged);
    EXPECT_EQ(Entries(*merged)[35], "47");  // channel 36
    EXPECT_EQ(Entries(*merged)[45], "00");  // channel 46
    std::array<int, 12> india{};
    india.fill(8);
    india[6] = 7;  // group 2 path A Low
    const std::string indiaList = FormatIndia5GDiff(india);
    EXPECT_EQ(Entries(indiaList)[164], "15");  // channel 165
    EXPECT_EQ(Entries(indiaList)[35], "00");
    const auto diff2G = Merge2GDiffTo5G(false, Table(180, "00"), {7, 7, 7, 10, 10, 10});
    ASSERT_TRUE(diff2G);
    EXPECT_EQ(Entries(*diff2G)[0], "47");
}

TEST(PowerTableForms, ACurrentTableTooShortOrNotHexStopsTheMerge)
{
    const std::array<int, 18> boxes{};
    // The 5 GHz forms copy up to channel 179, the 2.4 GHz ones up to 180.
    EXPECT_TRUE(Merge5GPower(true, false, Table(179, "0a"), Nine("1")));
    EXPECT_FALSE(Merge5GPower(true, false, Table(178, "0a"), Nine("1")));
    EXPECT_FALSE(Merge5GPower(true, false, Table(179, "0a").substr(0, 357), Nine("1")));
    EXPECT_FALSE(Merge5GPower(true, false, Table(180, "0a", {{100, "g0"}}), Nine("1")));
    EXPECT_FALSE(Merge5GDiff(false, true, Table(180, "0a", {{1, " 1"}}), boxes));
    EXPECT_TRUE(Merge2GPowerTo5G(false, Table(180, "0a"), "1", "1", "1"));
    EXPECT_FALSE(Merge2GPowerTo5G(false, Table(179, "0a"), "1", "1", "1"));
    EXPECT_FALSE(Merge2GDiffTo5G(false, Table(180, "0a", {{180, "0\a"}}), {}));
    // What the device reports past the entries the form copies does not matter.
    EXPECT_TRUE(Merge5GPower(true, false, Table(196, "0a") + "\a", Nine("1")));
}

TEST(PowerTableForms, ReadForms)
{
    // Channel 36 holds 0x14, channel 37 0x10: 20 at 13 dBm, 16 at 6 dBm.
    const std::string table = Table(180, "00", {{36, "14"}, {37, "10"}}) + "\a";
    EXPECT_EQ(ReadPowers(table, {36, 37}), (std::vector<std::optional<std::string>>{"20", "16"}));
    // The reply's 0x07 ends the table; a channel past it is not reached.
    const std::string shortTable = Table(4, "05") + "\a";
    EXPECT_EQ(ReadPowers(shortTable, {1, 4, 10}),
              (std::vector<std::optional<std::string>>{"05", "05", std::nullopt}));
    EXPECT_EQ(ReadPowers("0a0bz1", {1, 2, 3}), (std::vector<std::optional<std::string>>{"10", "11", std::nullopt}));
    EXPECT_FALSE(TableByte("0a", 0));
    // 0x2F: path A's item from the low nibble (-1, item 7), path B's from the
    // high one (2, item 10).
    const auto d = ReadDiffs("2f", {1});
    ASSERT_TRUE(d[0]);
    EXPECT_EQ(d[0]->a, 7);
    EXPECT_EQ(d[0]->b, 10);
    // Written and read back, a packed byte returns the same items.
    const auto back = ReadDiffs(Format2GPower(std::to_string(PackedDiff(3, 12)), "0", "0").hexRun, {1});
    EXPECT_EQ(back[0]->a, 3);
    EXPECT_EQ(back[0]->b, 12);
    // An efuse difference byte: first digit to the first box.
    const auto e = ReadEfuseDiffByte("2f\a");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->a, 10);
    EXPECT_EQ(e->b, 7);
    EXPECT_FALSE(ReadEfuseDiffByte("2"));
    EXPECT_FALSE(ReadEfuseDiffByte("\a"));
}

TEST(PowerTableForms, EfuseTexts)
{
    EXPECT_EQ(EfuseBytes({30, 31, 32, 33, 34, 35}), "1e1f20212223");
    // Six CCK values over 14 channels: 1-2, 3-5, 6-8, 9-11, 12-13, 14.
    const auto cck = SpreadEfuseCCK({1, 2, 3, 4, 5, 6});
    EXPECT_EQ(cck, (std::vector<int>{1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 6}));
    EXPECT_EQ(EfuseBytes(cck), "0101020202030303040404050506");
    EXPECT_EQ(SpreadEfuseHT1S({1, 2, 3, 4, 5}), (std::vector<int>{1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5}));
    // Two boxes as two digits: -1 and 2, then two boxes without a selection.
    EXPECT_EQ(EfuseDiffByte(7, 10), "f2");
    EXPECT_EQ(EfuseDiffByte(-1, -1), "77");
    EXPECT_EQ(WholeNumber(" 31 "), 31);
    EXPECT_FALSE(WholeNumber(""));
    EXPECT_FALSE(WholeNumber("3a"));
    EXPECT_FALSE(WholeNumber("99999999999"));
}

TEST(PowerTableForms, AddressesAndDpkLines)
{
    EXPECT_TRUE(calibration::IsValidAddress("001122aabbCC"));
    EXPECT_FALSE(calibration::IsValidAddress("00:11:22:aa"));
    EXPECT_FALSE(calibration::IsValidAddress("00:11:22:aa:bb:cc"));
    EXPECT_FALSE(calibration::IsValidAddress("001122aabbc"));
    EXPECT_FALSE(calibration::IsValidAddress("001122aabbcg"));

    EXPECT_EQ(DpkNames(false).size(), 16u);
    EXPECT_EQ(DpkNames(false)[4], "RF_DPK_LUT_2G_EVEN_A0");
    EXPECT_EQ(DpkNames(false)[7], "RF_DPK_LUT_2G_ODD_B0");
    EXPECT_EQ(DpkNames(true).size(), 32u);
    struct Case {
        const char* line;
        bool four;
        DpkLine kind;
        const char* setting;
    };
    const Case cases[] = {
        {"RF_DPK_DP_PATH_A_OK 1", false, DpkLine::Send, "RF_DPK_DP_PATH_A_OK 1"},
        {"RF_DPK_LUT_2G_ODD_B2 12 -3 0x1f 4,5 \r", false, DpkLine::Send, "RF_DPK_LUT_2G_ODD_B2 12 -3 0x1f 4,5"},
        {"RF_DPK_PWSF_2G_A 1 2 3;reboot", false, DpkLine::Refused, "RF_DPK_PWSF_2G_A 1 2 3;reboot"},
        {"RF_DPK_PWSF_2G_A $(reboot)", false, DpkLine::Refused, "RF_DPK_PWSF_2G_A $(reboot)"},
        {"RF_DPK_PWSF_2G_AB 1 2 3", false, DpkLine::Refused, "RF_DPK_PWSF_2G_AB 1 2 3"},
        {"RF_DPK_DP_PATH_A_OK", false, DpkLine::Refused, "RF_DPK_DP_PATH_A_OK"},
        {"RF_DPK_PWSF_2G_C 1 2 3", false, DpkLine::Unknown, "RF_DPK_PWSF_2G_C 1 2 3"},
        {"RF_DPK_PWSF_2G_C 1 2 3", true, DpkLine::Send, "RF_DPK_PWSF_2G_C 1 2 3"},
        {"HW_WLAN0_11N_XCAP 3", false, DpkLine::Unknown, "HW_WLAN0_11N_XCAP 3"},
        {" \r", false, DpkLine::Empty, ""},
    };
    for (const Case& c : cases) {
        const DpkLineCheck check = CheckDpkLine(c.line, c.four);
        EXPECT_EQ(check.kind, c.kind) << c.line;
        EXPECT_EQ(check.setting, c.setting) << c.line;
    }
}

// The 11ac calibration page against the simulated device: its set-up by
// chip, band and path pair, and its flash and efuse round trips, with the
// simulator's flash and efuse stores as the oracle.
#include "wifitest/airbench/calibration/flash_page_ac.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "../table_text.h"
#include "airbench_gui_fixture.h"
#include "support/qt/screenshot.h"
#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/font_static.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbench/calibration/flash_page_ac_ids.h"
#include "wifitest/airbenchapi/test_hooks.h"

using airbench::testing::DeviceSetup;

namespace flash_page_ac_test {

using namespace flashac;

using airbench::testing::Bytes;
using airbench::testing::Repeat;

// The addresses, single values, region and every power table a read asks
// for on wlan0 (tables of zeros).
void Basics(dutsim::Model& m)
{
    for (const char* letter : {"A", "B", "C", "D"}) {
        for (const char* band : {"", "5G_"}) {
            // Each name holds two settings in one byte, the first in the high hex digit and the
            // second in the low one. Four paths, two bands and eight names give 64 tables of 14
            // bytes.
            for (const char* diff : {"20BW1S_OFDM1T_", "40BW2S_20BW2S_", "40BW3S_20BW3S_", "40BW4S_20BW4S_",
                                     "80BW1S_160BW1S_", "80BW2S_160BW2S_", "80BW3S_160BW3S_", "80BW4S_160BW4S_"})
                m.flash[std::string("HW_WLAN0_TX_POWER_DIFF_") + band + diff + letter] = Repeat("00", 14);
        }
        m.flash[std::string("HW_WLAN0_TX_POWER_CCK_") + letter] = Repeat("00", 14);
        m.flash[std::string("HW_WLAN0_TX_POWER_HT40_1S_") + letter] = Repeat("00", 14);
        // The 5 GHz table has one byte for each channel from 1 to 177, while the 2.4 GHz tables
        // have one for each of 14 channels.
        m.flash[std::string("HW_WLAN0_TX_POWER_5G_HT40_1S_") + letter] = Repeat("00", 177);
    }
    m.flash["HW_WLAN0_WLAN_ADDR"] = "00e04c000001";
    m.flash["HW_WLAN0_WLAN_ADDR1"] = "00e04c000002";
    // NIC1 is shown as the WAN address and NIC0 as the LAN address. All four addresses end
    // differently, so a swapped pair shows in a test.
    m.flash["HW_NIC1_ADDR"] = "00e04c000003";
    m.flash["HW_NIC0_ADDR"] = "00e04c000004";
    m.flash["HW_WLAN0_11N_PA_TYPE"] = "2";
    m.flash["HW_WLAN0_REG_DOMAIN"] = "13";
    m.flash["HW_WLAN0_11N_THER"] = "30";
    // Flash holds these single values as decimal text, unlike the tables, which are hex; 41 here
    // selects entry 41 of the crystal list.
    m.flash["HW_WLAN0_11N_XCAP"] = "41";
}

// Tests work on the page through its control numbers and judge it by the simulator: the command
// log tells what was sent, the flash and efuse stores what arrived. Open must come before the
// other helpers, since it creates the page.
class FlashPageAcTest : public airbench::testing::AirbenchGuiTest {
protected:
    void TearDown() override
    {
        // The page goes before the base class takes down the connection it has a handle to.
        page.reset();
        AirbenchGuiTest::TearDown();
    }

    // The connection as Open leaves it, then the page brought up.
    void Open(const DeviceSetup& setup, const std::function<void(dutsim::Model&)>& device = {})
    {
        // A test may bring up several devices one after the other.
        page.reset();
        // exchange() empties the global before the handle is closed, so nothing can pick up a
        // closed handle in between.
        if (DUTContext* h = g_hDUT.exchange(nullptr))
            CloseDUT(h, 0);
        // Otherwise the slots of an earlier device with more interfaces could still be seen by the
        // next one.
        theApp.ResetWlanTables();
        page = std::make_unique<CFlashPage_AC>();
        ConnectDevice(setup);
        // Runs after ConnectDevice has modelled the chips, so the test's own settings come on top,
        // and before Activate, which already looks at some of them (rfe_type, for example).
        if (device)
            sim.WithModel(device);
        // Activate chooses lists, band and enabled controls by the connected chip, so the handle
        // has to be there first.
        page->m_hDUT = g_hDUT;
        page->Activate();
        page->resize(1400, 900);
        // From here on the log holds only what the test itself causes; whatever the set-up sent is
        // forgotten.
        sim.ClearCommands();
    }

    void Click(int id) { page->Controls().button(id)->click(); }
    void Choose(int id, int index)
    {
        QComboBox* c = page->combo(id);
        c->setCurrentIndex(index);
        emit c->activated(index);
    }
    // The band by its text.
    void Band(const char* text) { Choose(kBand, page->combo(kBand)->findText(QString::fromUtf8(text))); }
    std::string Shown(int id) const { return page->combo(id)->currentText().toStdString(); }
    int Selected(int id) const { return page->combo(id)->currentIndex(); }
    std::string Text(int id) const { return page->edit(id)->text().toStdString(); }
    void Type(int id, const std::string& text) { page->edit(id)->setText(QString::fromStdString(text)); }
    bool Enabled(int id) const { return page->control(id)->isEnabled(); }
    std::string Flash(const std::string& key)
    {
        // The key is looked up with count() first because operator[] would add a missing one to
        // the store under test. "(none)" tells a missing key from an empty value.
        return sim.WithModel([&](dutsim::Model& m) { return m.flash.count(key) != 0 ? m.flash[key] : "(none)"; });
    }
    std::string Efuse(const std::string& key)
    {
        return sim.WithModel([&](dutsim::Model& m) {
            // Looks at interface wlan0 only, whichever slot the page has selected.
            auto& e = m.wlan[0].efuse;
            return e.count(key) != 0 ? e[key] : "(none)";
        });
    }
    std::vector<std::string> Lines(const std::string& prefix) const
    {
        // A prefix also matches longer names: "flash set HW_WLAN0_11N_THER" finds the lines for
        // _THER_2 to _THER_4 as well. Several tests use this to show that no further line was
        // sent.
        std::vector<std::string> lines;
        for (const std::string& c : sim.Commands())
            if (c.rfind(prefix, 0) == 0)
                lines.push_back(c);
        return lines;
    }
    bool Sent(const std::string& part) const
    {
        // Finds the text anywhere in a line, reads and writes alike. After a read, clear the log
        // before using it to judge a write.
        for (const std::string& c : sim.Commands())
            if (c.find(part) != std::string::npos)
                return true;
        return false;
    }
    // Addresses every write accepts.
    void TypeAddresses()
    {
        Type(kMacAddress, "00e04c0000a1");
        Type(kVapAddress, "00e04c0000a2");
        Type(kWanAddress, "00e04c0000a3");
        Type(kLanAddress, "00e04c0000a4");
    }
    void WriteYes()
    {
        // The box opens inside the click, so its answer has to be scripted before it.
        boxes.Expect("Make sure to write?", "Flash Write", MsgIcon::None, MsgButtons::YesNo, MsgAnswer::Yes);
        Click(kFlashWrite);
    }
    int CellEntry(DiffRow row, Half half, int column) const
    {
        return page->combo(DiffRows()[row].half[half].cells[static_cast<size_t>(column)])->currentIndex();
    }
    std::string CellText(DiffRow row, Half half, int column) const
    {
        // Gives the signed text of the cell, such as "-8", not the list position; the two differ
        // by 8.
        return page->combo(DiffRows()[row].half[half].cells[static_cast<size_t>(column)])->currentText().toStdString();
    }
    void ForEachDiffCell(const std::function<void(int id, DiffRow row, Half half)>& f) const
    {
        // Visits both halves of every row, whether the cells are enabled or not.
        for (int r = 0; r < kDiffRowCount; ++r)
            for (const Half h : {kUpper, kLower})
                for (int id : DiffRows()[static_cast<size_t>(r)].half[h].cells)
                    f(id, static_cast<DiffRow>(r), h);
    }

    std::unique_ptr<CFlashPage_AC> page;
};

// ---- Set-up ----

TEST_F(FlashPageAcTest, SetUpByChip)
{
    struct Row {
        DeviceSetup setup;
        int slot;           // selected in "IC Interface"
        const char* title;  // the title line
        const char* band;
        int pairs;
        int crystal5G;
        bool tssi;  // check box enabled
    };
    // The page starts on the first slot with an 11ac chip: slot 2 for chips 3, 4, 8, but slot 0
    // for chips 14, 8 although the second one would do too.
    const Row rows[] = {
        // The only 11ac interface is in the third slot.
        {DeviceSetup{23, {3, 4, 8}, {}, "2T2R"}, 2, "TNL5351B WLAN2", "5G", 1, 64, false},
        {DeviceSetup{24, {14, 8}, {}, "4T4R"}, 0, "TNL4674F WLAN0", "2.4G", 2, 64, false},
        {DeviceSetup{30, {5, 15}, {}, "4T4R"}, 1, "TNL5329B WLAN1", "5G", 2, 128, true},
        {DeviceSetup{11, {18}, {}, "2T2R"}, 0, "TNL5306F WLAN0", "5G", 1, 128, true},
        {DeviceSetup{19, {11}, {}, "3T3R"}, 0, "TNL5329A WLAN0", "5G", 2, 64, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.title);
        Open(r.setup);
        EXPECT_EQ(page->combo(kICInterface)->count(), static_cast<int>(r.setup.chips.size()));
        EXPECT_EQ(ItemDataOrErr(page->combo(kICInterface)), r.slot);
        EXPECT_EQ(static_cast<CFontStatic*>(page->control(kTitle))->text().toStdString(), r.title);
        EXPECT_EQ(Shown(kBand), r.band);
        // The caption says "2G" where the list entry says "2.4G", so the two cannot be compared
        // directly.
        EXPECT_EQ(static_cast<CFontStatic*>(page->control(kBandCaption))->text().toStdString(),
                  std::string(r.band) == "5G" ? "5G" : "2G");
        EXPECT_EQ(page->combo(kPathPair)->count(), r.pairs);
        // Only the 5 GHz crystal list varies in length with the chip; the 2.4 GHz one has 64
        // entries in every row.
        EXPECT_EQ(page->combo(kXCap5G)->count(), r.crystal5G);
        EXPECT_EQ(page->combo(kXCap2G)->count(), 64);
        EXPECT_EQ(Enabled(kTSSI), r.tssi);
        EXPECT_EQ(page->combo(kVAPIndex)->currentText().toStdString(), "VAP0");
        EXPECT_EQ(Shown(kRegion), "FCC");
        EXPECT_EQ(Shown(kPAType), "Skyworks-5022");
        EXPECT_FALSE(page->m_bSelectiveMode);
        // Chip type 11 has its own name for the upper path; the others here call it "Path A".
        EXPECT_EQ(static_cast<CFontStatic*>(page->control(kUpperCaption))->text().toStdString(),
                  r.setup.chips[static_cast<size_t>(r.slot)] == 11 ? "Path Aux" : "Path A");
        // Every difference cell starts at 0.
        EXPECT_EQ(CellText(kOFDM, kUpper, 0), "0");
        EXPECT_EQ(CellText(kHT20_2S, kLower, 13), "0");
        // The page is closed inside the row's trace, and the check for boxes follows, so that a
        // failure is reported under the chip it belongs to.
        page.reset();
        boxes.VerifyAllShown();
    }
}

TEST_F(FlashPageAcTest, WithoutAnElevenAcInterface)
{
    page = std::make_unique<CFlashPage_AC>();
    ConnectDevice(DeviceSetup{0, {0}, {}});
    page->m_hDUT = g_hDUT;
    // Expected before Activate, since the box comes while the page is being set up.
    boxes.Expect("NOT Support AC Type!!", "Airbench", MsgIcon::None);
    page->Activate();
    EXPECT_FALSE(Enabled(kRegion));
    EXPECT_FALSE(Enabled(CckCells()[kUpper][0]));
    EXPECT_FALSE(Enabled(DiffRows()[kOFDM].half[kUpper].selector));
    // Nothing reads or writes for such a page.
    Click(kFlashRead);
    // The log is not cleared after Activate, so this covers the set-up as well as the click.
    EXPECT_TRUE(sim.Commands().empty());
}

TEST_F(FlashPageAcTest, TheTNL4674FKeepsTo2GHz)
{
    Open(DeviceSetup{24, {14, 8}, {}, "4T4R"});
    EXPECT_TRUE(page->m_bBand2G);
    // One value in each half, so that the clearing of both can be seen after the band change.
    Type(CckCells()[kUpper][0], "33");
    Type(Ht40Cells()[kLower][2], "34");
    boxes.Expect("4674F not support 5G", "Error", MsgIcon::Error);
    // The refusal is made by putting the list back: the choice of 5 GHz is shown for a moment,
    // then the box comes and the entry is 2.4G again.
    Band("5G");
    EXPECT_EQ(Shown(kBand), "2.4G");
    EXPECT_TRUE(page->m_bBand2G);
    // Both halves were cleared before the refusal.
    EXPECT_EQ(Text(CckCells()[kUpper][0]), "");
    EXPECT_EQ(Text(Ht40Cells()[kLower][2]), "");
    EXPECT_TRUE(sim.Commands().empty());
}

TEST_F(FlashPageAcTest, OnlyTheGroupColumnsTakeValuesAt2GHz)
{
    Open(DeviceSetup{19, {8}, {}});
    Band("2.4G");
    for (int k = 0; k < kColumns; ++k) {
        // At 2.4 GHz a group of channels shares one value, kept in the group's first column: 0, 2,
        // 5, 8 and 11. Column 13, channel 14, is a group of its own for CCK only.
        const bool group = k == 0 || k == 2 || k == 5 || k == 8 || k == 11;
        for (const Half h : {kUpper, kLower}) {
            EXPECT_EQ(Enabled(Ht40Cells()[h][static_cast<size_t>(k)]), group) << k;
            EXPECT_EQ(Enabled(CckCells()[h][static_cast<size_t>(k)]), group || k == 13) << k;
        }
    }
    // The labels stand over the same columns, with " Group6" over column 13, where only the CCK
    // cell is enabled.
    const char* const labels[] = {" Group1", "", " Group2", "", "", " Group3", "", "", " Group4", "", "",
                                  " Group5", "", " Group6"};
    for (int k = 0; k < kColumns; ++k)
        EXPECT_EQ(static_cast<QLabel*>(page->control(ColumnLabels()[kLower][static_cast<size_t>(k)]))->text().toStdString(),
                  labels[k]);
    EXPECT_FALSE(Enabled(DiffRows()[kHT80_1S].half[kUpper].selector));
    EXPECT_TRUE(Enabled(kThermal2G));
    EXPECT_FALSE(Enabled(kThermal5G));
    // Back at 5 GHz every HT40_1S column takes a value and no CCK column.
    Band("5G");
    for (int k = 0; k < kColumns; ++k) {
        EXPECT_TRUE(Enabled(Ht40Cells()[kUpper][static_cast<size_t>(k)]));
        EXPECT_FALSE(Enabled(CckCells()[kLower][static_cast<size_t>(k)]));
    }
    // The label of a column follows the band: "Group1" at 2.4 GHz becomes a range of channels at 5
    // GHz.
    EXPECT_EQ(static_cast<QLabel*>(page->control(ColumnLabels()[kUpper][0]))->text().toStdString(), "  36-40");
}

TEST_F(FlashPageAcTest, BandChangesNeverDoubleTheLists)
{
    Open(DeviceSetup{30, {5, 15}, {}, "4T4R"});
    boxes.Expect("5329B not support 2G", "Error", MsgIcon::Error);
    // The refused change and the three repeated choices below each make the page set the band up
    // again. Lists filled without being emptied first would grow to 32 entries or more.
    Band("2.4G");
    EXPECT_EQ(Shown(kBand), "5G");
    for (int i = 0; i < 3; ++i)
        Band("5G");
    ForEachDiffCell([&](int id, DiffRow, Half) { EXPECT_EQ(page->combo(id)->count(), 16) << id; });
    for (int id : AllSelectors()) {
        // The two receive-gain selectors have entries of their own and not the 16 difference
        // values.
        if (id != RxGainRows()[kUpper].selector && id != RxGainRows()[kLower].selector) {
            EXPECT_EQ(page->combo(id)->count(), 16) << id;
        }
    }
    EXPECT_EQ(page->combo(kXCap5G)->count(), 128);
    EXPECT_EQ(page->combo(kXCap2G)->count(), 64);
    // Entry 0 is -8, so entry i stands for i - 8: entry 8 is 0 and entry 15 is 7. The tests use
    // this wherever they choose a difference by position.
    EXPECT_EQ(page->combo(DiffRows()[kOFDM].half[kUpper].cells[0])->itemText(0).toStdString(), "-8");
}

TEST_F(FlashPageAcTest, APairChangeClearsEveryCell)
{
    Open(DeviceSetup{30, {5, 15}, {}, "4T4R"});
    Type(Ht40Cells()[kUpper][3], "40");
    // Entry 11 is 3, and the row's selector copies it into all 14 cells.
    Choose(DiffRows()[kHT20_1S].half[kUpper].selector, 11);
    Choose(DiffRows()[kHT80_4S].half[kUpper].selector, 2);
    // Makes sure the row really was filled, as otherwise the zeros found after the change would
    // prove nothing.
    ASSERT_EQ(CellText(kHT20_1S, kUpper, 5), "3");
    Choose(kPathPair, 1);
    ForEachDiffCell([&](int id, DiffRow, Half) { EXPECT_EQ(page->combo(id)->currentText().toStdString(), "0") << id; });
    EXPECT_EQ(Text(Ht40Cells()[kUpper][3]), "");
    EXPECT_EQ(static_cast<CFontStatic*>(page->control(kPairCaption))->text().toStdString(), "Path C/D");
    EXPECT_EQ(static_cast<CFontStatic*>(page->control(kLowerCaption))->text().toStdString(), "Path D");
}

TEST_F(FlashPageAcTest, SecondPairOfTheTNL4674F)
{
    Open(DeviceSetup{24, {14, 8}, {}, "4T4R"});
    // In the first pair the enabling differs within one chip: the four-stream row is open, while
    // the lower half of the OFDM row is closed.
    EXPECT_TRUE(Enabled(DiffRows()[kHT20_4S].half[kUpper].cells[0]));
    EXPECT_FALSE(Enabled(DiffRows()[kOFDM].half[kLower].cells[0]));
    Choose(kPathPair, 1);
    ForEachDiffCell([&](int id, DiffRow, Half) { EXPECT_FALSE(Enabled(id)) << id; });
    // The enabling rules alone put its OFDM row at -8.
    page->UpdateControls();
    for (int k = 0; k < kColumns; ++k)
        EXPECT_EQ(CellText(kOFDM, kUpper, k), "-8");
    EXPECT_EQ(Shown(DiffRows()[kOFDM].half[kUpper].selector), "-8");
}

TEST_F(FlashPageAcTest, TssiNeedsAnRfeTypeTheChipAllows)
{
    // The RFE type is put into the model before the page is activated. With 3 this chip's check
    // box is disabled; with the simulator's own value, in the second half, it is enabled.
    Open(DeviceSetup{11, {18}, {}}, [](dutsim::Model& m) { m.wlan[0].mibRf["rfe_type"] = "3"; });
    EXPECT_FALSE(Enabled(kTSSI));
    EXPECT_FALSE(page->Controls().button(kTSSI)->isChecked());
    EXPECT_FALSE(page->m_bTSSI);

    Open(DeviceSetup{11, {18}, {}});
    ASSERT_TRUE(Enabled(kTSSI));
    Click(kTSSI);
    EXPECT_TRUE(page->m_bTSSI);
    EXPECT_EQ(static_cast<QLabel*>(page->control(kHt40CaptionUpper))->text().toStdString(), "TSSI_HT40_1S");
    // In TSSI mode the difference cells are closed and the HT40 row, under its new caption, is the
    // one left to fill.
    EXPECT_FALSE(Enabled(DiffRows()[kOFDM].half[kUpper].cells[0]));
    EXPECT_TRUE(Enabled(Ht40Cells()[kLower][0]));
}

TEST_F(FlashPageAcTest, RowFillKeepsWhatWasTyped)
{
    Open(DeviceSetup{19, {11}, {}, "3T3R"});
    Band("2.4G");
    Type(CckCells()[kUpper][0], "33");
    const int selector = DiffRows()[kHT20_3S].half[kLower].selector;
    ASSERT_TRUE(Enabled(selector));
    // Entry 10 is 2. The fill must reach the lower half of this row only, which the upper cell
    // checked after the loop shows.
    Choose(selector, 10);
    for (int k = 0; k < kColumns; ++k)
        EXPECT_EQ(CellText(kHT20_3S, kLower, k), "2");
    EXPECT_EQ(CellText(kHT20_3S, kUpper, 0), "0");
    EXPECT_EQ(Text(CckCells()[kUpper][0]), "33");
    // The member and the edit must agree: a fill that refreshed the page from old members would
    // wipe out the typed 33.
    EXPECT_EQ(page->m_sCCK_A[0], "33");
    // The receive-gain rows of this chip.
    Band("5G");
    Choose(RxGainRows()[kUpper].selector, 6);
    // The receive-gain list starts at 0x20, so entry 6 is 0x26; the lower row was not touched and
    // still shows the first entry.
    EXPECT_EQ(page->combo(RxGainRows()[kUpper].cells[6])->currentText().toStdString(), "0x26");
    EXPECT_EQ(page->combo(RxGainRows()[kLower].cells[0])->currentText().toStdString(), "0x20");
}

// ---- Flash read and write ----

TEST_F(FlashPageAcTest, RoundTripAt2GHz)
{
    Open(DeviceSetup{19, {8}, {}}, [](dutsim::Model& m) {
        Basics(m);
        // Bytes counts from 1, as the channels do, so channel 1 gets 11 and channel 14 gets 24.
        m.flash["HW_WLAN0_TX_POWER_CCK_A"] = Bytes(14, [](int k) { return 10 + k; });
        m.flash["HW_WLAN0_TX_POWER_CCK_B"] = Bytes(14, [](int k) { return 40 + k; });
        m.flash["HW_WLAN0_TX_POWER_HT40_1S_A"] = Bytes(14, [](int k) { return 20 + k; });
        m.flash["HW_WLAN0_TX_POWER_HT40_1S_B"] = Bytes(14, [](int k) { return 60 + k; });
        // In 7f the high digit 7 is the HT20_1S value and the low digit f is OFDM, -1 in four-bit
        // two's complement. The other bytes, 12, are 18 in decimal.
        m.flash["HW_WLAN0_TX_POWER_DIFF_20BW1S_OFDM1T_A"] = "7f" + Repeat("12", 13);
        m.flash["HW_WLAN0_TX_POWER_DIFF_20BW1S_OFDM1T_B"] = Repeat("e1", 14);
        // 88 is -8 in both digits, the lowest value, and 07 below is 0 and 7, the highest;
        // together they cover both ends of the range.
        m.flash["HW_WLAN0_TX_POWER_DIFF_40BW2S_20BW2S_A"] = Repeat("88", 14);
        m.flash["HW_WLAN0_TX_POWER_DIFF_40BW2S_20BW2S_B"] = Repeat("07", 14);
    });
    // The band is chosen before the read, which fills the page from the tables of the band it
    // shows.
    Band("2.4G");
    Click(kFlashRead);
    // All fourteen channels show, channel k in column k-1.
    for (int k = 0; k < kColumns; ++k) {
        const auto col = static_cast<size_t>(k);
        EXPECT_EQ(page->m_sCCK_A[col], std::to_string(11 + k));
        EXPECT_EQ(Text(CckCells()[kLower][col]), std::to_string(41 + k));
        EXPECT_EQ(Text(Ht40Cells()[kUpper][col]), std::to_string(21 + k));
        EXPECT_EQ(Text(Ht40Cells()[kLower][col]), std::to_string(61 + k));
    }
    // 7F into (HT20_1S, OFDM): 7 and -1.
    EXPECT_EQ(CellText(kHT20_1S, kUpper, 0), "7");
    EXPECT_EQ(CellText(kOFDM, kUpper, 0), "-1");
    // e1 splits into e, which is -2 for HT20_1S, and 1 for OFDM.
    EXPECT_EQ(CellText(kHT20_1S, kLower, 4), "-2");
    EXPECT_EQ(CellText(kHT40_2S, kUpper, 13), "-8");
    EXPECT_EQ(CellText(kHT20_2S, kLower, 1), "7");
    EXPECT_EQ(Text(kMacAddress), "00e04c000001");
    EXPECT_EQ(Text(kVapAddress), "00e04c000002");
    EXPECT_EQ(Text(kWanAddress), "00e04c000003");
    EXPECT_EQ(Text(kLanAddress), "00e04c000004");
    EXPECT_EQ(Selected(kPAType), 2);
    // The stored 13 appears as "CN"; the list translates the number, and the write below must turn
    // it back into 13.
    EXPECT_EQ(Shown(kRegion), "CN");
    EXPECT_EQ(Text(kThermal2G), "30");
    EXPECT_EQ(Selected(kXCap2G), 41);
    EXPECT_TRUE(boxes.Shown().empty());

    sim.ClearCommands();
    WriteYes();
    // Channel 14 takes its CCK value from column 13, its HT40 value from 11.
    EXPECT_EQ(Flash("HW_WLAN0_TX_POWER_CCK_A"), "0b0b0d0d0d101010131313161618");
    EXPECT_EQ(Flash("HW_WLAN0_TX_POWER_CCK_B"), "2929" "2b2b2b" "2e2e2e" "313131" "3434" "36");
    // The last three bytes are 20, the 32 of column 11, for channels 12 to 14. The CCK table
    // differs here, as channel 14 has its own 18.
    EXPECT_EQ(Flash("HW_WLAN0_TX_POWER_HT40_1S_A"), "1515171717" "1a1a1a" "1d1d1d" "202020");
    EXPECT_EQ(Flash("HW_WLAN0_TX_POWER_HT40_1S_B"), "3d3d3f3f3f424242454545484848");
    // The differences come back as they were read: 7 and -1 as 127.
    EXPECT_EQ(Lines("flash set HW_WLAN0_TX_POWER_DIFF_20BW1S_OFDM1T_A"),
              (std::vector<std::string>{"flash set HW_WLAN0_TX_POWER_DIFF_20BW1S_OFDM1T_A 127" + Repeat(" 18", 13)}));
    EXPECT_EQ(Flash("HW_WLAN0_TX_POWER_DIFF_20BW1S_OFDM1T_A"), "7f" + Repeat("12", 13));
    EXPECT_EQ(Flash("HW_WLAN0_TX_POWER_DIFF_20BW1S_OFDM1T_B"), Repeat("e1", 14));
    EXPECT_EQ(Flash("HW_WLAN0_TX_POWER_DIFF_40BW2S_20BW2S_A"), Repeat("88", 14));
    EXPECT_EQ(Flash("HW_WLAN0_TX_POWER_DIFF_40BW2S_20BW2S_B"), Repeat("07", 14));
    // No 80 MHz table at 2.4 GHz; the single values written as shown.
    EXPECT_FALSE(Sent("80BW"));
    EXPECT_EQ(Flash("HW_WLAN0_11N_THER"), "30");
    EXPECT_EQ(Flash("HW_WLAN0_11N_XCAP"), "41");
    EXPECT_EQ(Flash("HW_WLAN0_REG_DOMAIN"), "13");
    EXPECT_EQ(Flash("HW_WLAN0_WLAN_ADDR1"), "00e04c000002");
    // The write ends with the device's answer to a read.
    EXPECT_EQ(sim.Commands().back(), "flash read");
}

TEST_F(FlashPageAcTest, RoundTripAt5GHzByChannelGroup)
{
    Open(DeviceSetup{19, {8}, {}}, [](dutsim::Model& m) {
        Basics(m);
        // Each channel holds its own number, so the value a column shows tells directly which
        // channel it was read from.
        m.flash["HW_WLAN0_TX_POWER_5G_HT40_1S_A"] = Bytes(177, [](int p) { return p; });
        m.flash["HW_WLAN0_TX_POWER_5G_HT40_1S_B"] = Bytes(177, [](int p) { return 200 - p; });
        // The low digit f has no cell on the page, so only the 3 can come back; the write then
        // stores 30.
        m.flash["HW_WLAN0_TX_POWER_DIFF_5G_80BW1S_160BW1S_A"] = Repeat("3f", 14);
        m.flash["HW_WLAN0_TX_POWER_DIFF_5G_80BW2S_160BW2S_B"] = Repeat("c0", 20);
    });
    Click(kFlashRead);
    // The channel whose value stands for the column. It lies inside the group and need not be the
    // first: column 1 covers 41-48 and is read from 44.
    const int representative[] = {36, 44, 52, 60, 100, 108, 116, 124, 132, 140, 149, 157, 165, 173};
    for (int k = 0; k < kColumns; ++k) {
        EXPECT_EQ(page->m_sHT40_1S_A[static_cast<size_t>(k)], std::to_string(representative[k]));
        EXPECT_EQ(page->m_sHT40_1S_B[static_cast<size_t>(k)], std::to_string(200 - representative[k]));
    }
    // 80 MHz: the first digit only; a text of more than 14 bytes fills 14.
    EXPECT_EQ(CellText(kHT80_1S, kUpper, 0), "3");
    EXPECT_EQ(CellText(kHT80_2S, kLower, 13), "-4");
    EXPECT_EQ(Text(kThermal5G), "30");
    EXPECT_EQ(Selected(kXCap5G), 41);

    WriteYes();
    // Every channel of a group takes its column's value; 1-35 are 00.
    const int groupStart[] = {36, 41, 49, 57, 65, 105, 113, 121, 129, 137, 145, 154, 162, 170, 178};
    const std::string a = Flash("HW_WLAN0_TX_POWER_5G_HT40_1S_A");
    // 177 channels at two hex digits each.
    ASSERT_EQ(a.size(), 354u);
    EXPECT_EQ(a.substr(0, 70), Repeat("00", 35));
    std::string want = Repeat("00", 35);
    // For column 0 this adds five bytes of 24, which is 36, for channels 36-40. The lengths of the
    // 14 groups add up to 142 and, with the 35 unused channels, to 177.
    for (int k = 0; k < kColumns; ++k)
        want += Bytes(groupStart[k + 1] - groupStart[k], [&](int) { return representative[k]; });
    EXPECT_EQ(a, want);
    EXPECT_EQ(Flash("HW_WLAN0_TX_POWER_DIFF_5G_80BW1S_160BW1S_A"), Repeat("30", 14));
    // The page writes its 14 entries; the device keeps the entries of a
    // longer stored table past those written.
    EXPECT_EQ(Flash("HW_WLAN0_TX_POWER_DIFF_5G_80BW2S_160BW2S_B"), Repeat("c0", 20));
    EXPECT_EQ(Lines("flash set HW_WLAN0_TX_POWER_DIFF_5G_80BW2S_160BW2S_B").size(), 1u);
}

TEST_F(FlashPageAcTest, TNL5329BKeepsOneTablePerPairWithFourThermals)
{
    // The interface numbers are swapped, so the 11ac chip in the second slot is wlan0 and the
    // HW_WLAN0 settings are its own.
    Open(DeviceSetup{30, {5, 15}, {1, 0}, "4T4R"}, [](dutsim::Model& m) {
        Basics(m);
        m.flash["HW_WLAN0_11N_THER"] = "21";
        m.flash["HW_WLAN0_11N_THER_2"] = "22";
        m.flash["HW_WLAN0_11N_THER_3"] = "23";
        m.flash["HW_WLAN0_11N_THER_4"] = "24";
        // 100 would not fit a list of 64 entries; this chip's 5 GHz list has 128.
        m.flash["HW_WLAN0_11N_XCAP"] = "100";
        m.flash["HW_WLAN0_TX_POWER_DIFF_5G_20BW1S_OFDM1T_A"] = "12" + Repeat("00", 13);
        // Path B holds values different from path A, so a lower half that showed B would give 3
        // and 4 where 1 and 2 are expected.
        m.flash["HW_WLAN0_TX_POWER_DIFF_5G_20BW1S_OFDM1T_B"] = "34" + Repeat("00", 13);
        m.flash["HW_WLAN0_TX_POWER_DIFF_5G_40BW4S_20BW4S_A"] = "56" + Repeat("00", 13);
        m.flash["HW_WLAN0_TX_POWER_DIFF_5G_80BW4S_160BW4S_A"] = "70" + Repeat("00", 13);
    });
    Click(kFlashRead);
    EXPECT_TRUE(boxes.Shown().empty());
    // Its lower half shows the pair's first path.
    for (const Half h : {kUpper, kLower}) {
        EXPECT_EQ(CellText(kHT20_1S, h, 0), "1");
        EXPECT_EQ(CellText(kOFDM, h, 0), "2");
        EXPECT_EQ(CellText(kHT40_4S, h, 0), "5");
        EXPECT_EQ(CellText(kHT20_4S, h, 0), "6");
        EXPECT_EQ(CellText(kHT80_4S, h, 0), "7");
    }
    EXPECT_EQ(Text(kThermal5G), "21");
    EXPECT_EQ(Text(kThermalB), "22");
    EXPECT_EQ(Text(kThermalC), "23");
    EXPECT_EQ(Text(kThermalD), "24");
    EXPECT_EQ(Selected(kXCap5G), 100);

    // Changes one thermal out of four, to see that each edit goes to its own key.
    Type(kThermalD, "29");
    sim.ClearCommands();
    WriteYes();
    // The upper half is written for both paths of the pair.
    EXPECT_EQ(Flash("HW_WLAN0_TX_POWER_DIFF_5G_20BW1S_OFDM1T_B"), "12" + Repeat("00", 13));
    EXPECT_EQ(Flash("HW_WLAN0_TX_POWER_DIFF_5G_40BW4S_20BW4S_B"), "56" + Repeat("00", 13));
    EXPECT_EQ(Flash("HW_WLAN0_TX_POWER_DIFF_5G_80BW4S_160BW4S_B"), "70" + Repeat("00", 13));
    EXPECT_EQ(Lines("flash set HW_WLAN0_11N_THER"),
              (std::vector<std::string>{"flash set HW_WLAN0_11N_THER 21", "flash set HW_WLAN0_11N_THER_2 22",
                                        "flash set HW_WLAN0_11N_THER_3 23", "flash set HW_WLAN0_11N_THER_4 29"}));
    // Outside TSSI mode the write on this chip says so explicitly, with a 0.
    EXPECT_EQ(Lines("flash set HW_WLAN0_11N_TSSI_ENABLE"),
              (std::vector<std::string>{"flash set HW_WLAN0_11N_TSSI_ENABLE 0"}));
    EXPECT_EQ(Flash("HW_WLAN0_11N_XCAP"), "100");
}

TEST_F(FlashPageAcTest, TssiWriteLoadsTheDriverOnTheGeneralPagesChannel)
{
    Open(DeviceSetup{11, {18}, {}}, Basics);
    // Stands for the channel chosen on the General page; it comes back in the mp_channel line
    // checked below.
    g_devChannel[0] = 149;
    Click(kTSSI);
    for (int k = 0; k < kColumns; ++k)
        Type(Ht40Cells()[kUpper][static_cast<size_t>(k)], std::to_string(30 + k));
    // The other cells of the lower half stay empty, which does not stop the write.
    Type(Ht40Cells()[kLower][0], "50");
    TypeAddresses();
    WriteYes();
    const std::string a = Flash("HW_WLAN0_TX_POWER_TSSI_5G_HT40_1S_A");
    ASSERT_EQ(a.size(), 354u);
    // Characters 70-79 are bytes 35-39. As byte 0 is channel 1, these are channels 36-40, and 1e
    // is the 30 typed into column 0.
    EXPECT_EQ(a.substr(70, 10), "1e1e1e1e1e");  // channels 36-40: column 0
    EXPECT_EQ(a.substr(352), "2b");             // channel 177: column 13
    const auto mib = Lines("iwpriv wlan0 set_mib pwrlevel_TSSI5GHT40_1S_A=");
    ASSERT_EQ(mib.size(), 1u);
    // The table goes to two places, to flash and by set_mib to the running driver, and both must
    // get the same hex text.
    EXPECT_EQ(mib[0], "iwpriv wlan0 set_mib pwrlevel_TSSI5GHT40_1S_A=" + a);
    EXPECT_EQ(Lines("iwpriv wlan0 set_mib pwrlevel_TSSI5GHT40_1S_B=").size(), 1u);
    EXPECT_EQ(Lines("flash set HW_WLAN0_11N_TSSI_ENABLE"),
              (std::vector<std::string>{"flash set HW_WLAN0_11N_TSSI_ENABLE 1"}));
    EXPECT_EQ(Lines("iwpriv wlan0 mp_channel"), (std::vector<std::string>{"iwpriv wlan0 mp_channel 149,channel2=0,syn=0"}));
    // No other table in TSSI mode.
    EXPECT_FALSE(Sent("TX_POWER_DIFF"));
    EXPECT_FALSE(Sent("flash set HW_WLAN0_TX_POWER_5G_HT40_1S_A"));
    // The mode-off line of a write outside TSSI is not sent either.
    EXPECT_EQ(Flash("HW_WLAN0_11N_TSSI_ENABLE"), "1");
}

TEST_F(FlashPageAcTest, RouterBoardWritesTheHostProcessorsAddresses)
{
    // Set before Open, because the page decides while it is activated which address fields this
    // board has.
    g_bSoc74x = 1;
    Open(DeviceSetup{9, {8}, {}}, [](dutsim::Model& m) {
        Basics(m);
        m.flash["WLAN_MAC_ADDR"] = "00e04c0000f1";
        m.flash["ELAN_MAC_ADDR"] = "00e04c0000f2";
    });
    EXPECT_FALSE(Enabled(kVapAddress));
    EXPECT_FALSE(Enabled(kWanAddress));
    EXPECT_FALSE(Enabled(kVAPIndex));
    Click(kFlashRead);
    EXPECT_EQ(Text(kMacAddress), "00e04c0000f1");
    EXPECT_EQ(Text(kLanAddress), "00e04c0000f2");
    // On this board the addresses come from WLAN_MAC_ADDR and ELAN_MAC_ADDR; the keys that Basics
    // also provides must not even be asked for.
    EXPECT_FALSE(Sent("HW_NIC") || Sent("WLAN_ADDR1"));

    Type(kLanAddress, "00e04c0000f3");
    sim.ClearCommands();
    WriteYes();
    EXPECT_EQ(Lines("flash set ELAN_MAC_ADDR"), (std::vector<std::string>{"flash set ELAN_MAC_ADDR 00e04c0000f3"}));
    EXPECT_EQ(Lines("flash set WLAN_MAC_ADDR"), (std::vector<std::string>{"flash set WLAN_MAC_ADDR 00e04c0000f1"}));
    // "WLAN_ADDR" does not occur in "WLAN_MAC_ADDR", so the lines checked above do not trip this
    // test.
    EXPECT_FALSE(Sent("HW_NIC") || Sent("WLAN_ADDR"));
}

TEST_F(FlashPageAcTest, AddressChecksOnWrite)
{
    Open(DeviceSetup{19, {8}, {}}, Basics);
    page->show();
    // An empty MAC address is skipped; the other fields must hold one.
    Type(kWanAddress, "00:e0:4c:00");
    Type(kLanAddress, "00e04c0000a4");
    boxes.Expect("Make sure to write?", "Flash Write", MsgIcon::None, MsgButtons::YesNo, MsgAnswer::Yes);
    boxes.Expect("Invalid VAP Address!", "Error", MsgIcon::Error);
    boxes.Expect("Invalid WAN Address!", "Error", MsgIcon::Error);
    Click(kFlashWrite);
    // Two fields were refused, and the focus ends on the last one with its text selected, ready to
    // be typed over.
    EXPECT_EQ(page->focusWidget(), page->edit(kWanAddress));
    EXPECT_EQ(page->edit(kWanAddress)->selectedText().toStdString(), "00:e0:4c:00");
    // A bad field holds back only its own line: the valid LAN address is still written.
    EXPECT_EQ(Lines("flash set HW_NIC0_ADDR"), (std::vector<std::string>{"flash set HW_NIC0_ADDR 00e04c0000a4"}));
    EXPECT_FALSE(Sent("WLAN_ADDR"));
    // The write went on to the tables.
    EXPECT_TRUE(Sent("flash set HW_WLAN0_TX_POWER_5G_HT40_1S_A"));
    // The VAP number picks the address.
    sim.WithModel([](dutsim::Model& m) { m.flash["HW_WLAN0_WLAN_ADDR4"] = "00e04c000044"; });
    Choose(kVAPIndex, 3);
    EXPECT_EQ(Text(kVapAddress), "00e04c000044");
}

TEST_F(FlashPageAcTest, AnswerNoSendsNothing)
{
    Open(DeviceSetup{19, {8}, {}}, Basics);
    // With valid addresses in place the answer No is the only thing that can hold the write back.
    TypeAddresses();
    boxes.Expect("Make sure to write?", "Flash Write", MsgIcon::None, MsgButtons::YesNo, MsgAnswer::No);
    Click(kFlashWrite);
    EXPECT_TRUE(sim.Commands().empty());
}

TEST_F(FlashPageAcTest, AFailedRegionReadStopsTheRead)
{
    Open(DeviceSetup{19, {8}, {}}, [](dutsim::Model& m) {
        Basics(m);
        // Two missing settings with different weight: without the PA type the read reports it and
        // goes on, without the region it stops.
        m.flash.erase("HW_WLAN0_REG_DOMAIN");
        m.flash.erase("HW_WLAN0_11N_PA_TYPE");
    });
    boxes.Expect("Read wlan0 pa type!", "Error", MsgIcon::Error);
    boxes.Expect("Read Region Domain failed!", "Error", MsgIcon::Error);
    Click(kFlashRead);
    EXPECT_EQ(Selected(kPAType), 0);
    EXPECT_FALSE(Sent("THER") || Sent("XCAP") || Sent("TX_POWER"));
    // The closing line is sent even though the read was cut short.
    EXPECT_EQ(sim.Commands().back(), "flash read");
}

TEST_F(FlashPageAcTest, AWriteTheDeviceNeverAnsweredIsReportedFailed)
{
    Open(DeviceSetup{19, {8}, {}}, Basics);
    TypeAddresses();
    // The device has gone: every line times out, on a clock that runs fast.
    sim.Silent("*");
    std::atomic<int64_t> now{0};
    // Every look at the clock moves it 5 ms, so a wait of one second is over after 200 readings
    // and the time-outs of a whole write cost almost no real time.
    airbench::SetClock([&now] { return now += 5; });
    boxes.Expect("Make sure to write?", "Flash Write", MsgIcon::None, MsgButtons::YesNo, MsgAnswer::Yes);
    // One box for the whole write, not one for each line that went unanswered; a second box would
    // fail the test.
    boxes.Expect("No answer from the device: the write may not have reached it!", "Error", MsgIcon::Error);
    Click(kFlashWrite);
    // Every line was sent, and not one was answered.
    EXPECT_TRUE(Sent("flash set HW_WLAN0_TX_POWER_5G_HT40_1S_A"));
    // The hook refers to the local `now`, so it must be removed before this function returns.
    airbench::ResetHooks();
}

TEST_F(FlashPageAcTest, AWriteStopsAtAFailedTable)
{
    struct Row {
        const char* refusedLine;  // the device answers it with a bare "ok"
        const char* box;
        const char* neverSent;
    };
    // The rows follow the order of a 2.4 GHz write: region before thermal, HT40 before CCK, CCK
    // before the differences. The last column names the step that must not be reached.
    const Row rows[] = {
        {"flash set HW_WLAN0_REG_DOMAIN*", "Write Region Domain failed!", "flash set HW_WLAN0_11N_THER"},
        {"flash set HW_WLAN0_TX_POWER_HT40_1S_A*", "Write HT_40 1S failed!", "flash set HW_WLAN0_TX_POWER_CCK"},
        {"flash set HW_WLAN0_TX_POWER_CCK_A*", "Write CCK power index failed!", "flash set HW_WLAN0_TX_POWER_DIFF"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.box);
        Open(DeviceSetup{19, {8}, {}}, Basics);
        Band("2.4G");
        TypeAddresses();
        // A bare "ok" without the rest of the usual answer counts as a refusal, so this makes one
        // chosen line fail while the others work.
        sim.Reply(r.refusedLine, "ok");
        boxes.Expect("Make sure to write?", "Flash Write", MsgIcon::None, MsgButtons::YesNo, MsgAnswer::Yes);
        boxes.Expect(r.box, "Error", MsgIcon::Error);
        Click(kFlashWrite);
        EXPECT_FALSE(Sent(r.neverSent));
        // Nothing after the failure, the closing read included.
        EXPECT_FALSE(Sent("flash get"));
        // The simulator is shared by all rows, so the rule must go or it would refuse the same
        // line in the next one.
        sim.ClearRules();
        boxes.VerifyAllShown();
    }
}

TEST_F(FlashPageAcTest, SelectiveModeKeepsCrystalAndThermalPerBand)
{
    Open(DeviceSetup{19, {8}, {}}, [](dutsim::Model& m) {
        Basics(m);
        // In selective mode these keys hold the 2.4 GHz values. The plain keys still hold 30 and
        // 41 from Basics, so a read from the wrong one shows at once.
        m.flash["HW_WLAN0_11N_THER_2"] = "35";
        m.flash["HW_WLAN0_11N_XCAP_2"] = "50";
    });
    Click(kSelectiveMode);
    EXPECT_TRUE(page->m_bSelectiveMode);
    Band("2.4G");
    Click(kFlashRead);
    EXPECT_EQ(Text(kThermal2G), "35");
    EXPECT_EQ(Selected(kXCap2G), 50);
    const std::vector<std::string> sent = sim.Commands();
    // count() compares whole lines, so the reads of the _2 keys are not counted here, as a search
    // by prefix would do.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "flash get HW_WLAN0_11N_THER"), 0);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "flash get HW_WLAN0_11N_XCAP"), 0);
    TypeAddresses();
    sim.ClearCommands();
    WriteYes();
    // The search by prefix covers the plain key too, and the one line found shows that it was left
    // alone.
    EXPECT_EQ(Lines("flash set HW_WLAN0_11N_THER"), (std::vector<std::string>{"flash set HW_WLAN0_11N_THER_2 35"}));
    EXPECT_EQ(Lines("flash set HW_WLAN0_11N_XCAP"), (std::vector<std::string>{"flash set HW_WLAN0_11N_XCAP_2 50"}));
}

TEST_F(FlashPageAcTest, ChangingTheInterface)
{
    // Two 11ac chips that start on different bands and one chip without 11ac, so each change below
    // has to rebuild the page in another way.
    Open(DeviceSetup{24, {8, 14, 3}, {}, "4T4R"});
    ASSERT_EQ(ItemDataOrErr(page->combo(kICInterface)), 0);
    EXPECT_EQ(Shown(kBand), "5G");
    Choose(kICInterface, 1);
    EXPECT_EQ(page->m_nChipType, 14);
    EXPECT_EQ(Shown(kBand), "2.4G");
    EXPECT_EQ(page->combo(kPathPair)->count(), 2);
    EXPECT_EQ(static_cast<CFontStatic*>(page->control(kTitle))->text().toStdString(), "TNL4674F WLAN1");
    // An interface without 11ac: no tables.
    Choose(kICInterface, 2);
    // No box is scripted for this change, so the page has to close its controls silently, unlike
    // the set-up on a device that has no 11ac chip at all.
    EXPECT_FALSE(Enabled(kRegion));
    EXPECT_FALSE(Enabled(Ht40Cells()[kUpper][0]));
    Click(kFlashRead);
    EXPECT_FALSE(Sent("flash get"));
    Choose(kICInterface, 0);
    EXPECT_EQ(Shown(kBand), "5G");
    // The controls closed for the slot without 11ac must open again, with the first chip's band
    // and title.
    EXPECT_TRUE(Enabled(Ht40Cells()[kUpper][0]));
    EXPECT_EQ(static_cast<CFontStatic*>(page->control(kTitle))->text().toStdString(), "TNL5351B WLAN0");
}

// ---- Efuse ----

TEST_F(FlashPageAcTest, EfuseWriteAndReadBack)
{
    Open(DeviceSetup{19, {8}, {}});
    // The values 20 to 33 are 14 to 21 in hex. All columns count at 5 GHz, and the efuse table
    // keeps one byte for each column, not one for each channel.
    for (int k = 0; k < kColumns; ++k)
        Type(Ht40Cells()[kUpper][static_cast<size_t>(k)], std::to_string(20 + k));
    // 255 is the largest value a byte takes. The 13 cells left empty beside it are written as 00.
    Type(Ht40Cells()[kLower][0], "255");
    Choose(DiffRows()[kHT80_1S].half[kUpper].selector, 11);  // 3
    Choose(DiffRows()[kHT80_2S].half[kLower].selector, 0);   // -8
    Choose(DiffRows()[kHT20_1S].half[kUpper].selector, 9);   // 1
    Choose(DiffRows()[kOFDM].half[kUpper].selector, 7);      // -1
    Type(kMacAddress, "00e04c0000e1");
    Type(kThermal5G, "27");
    // Set without the signal of a user's choice, so the write has to take the value from the list
    // itself.
    page->combo(kXCap5G)->setCurrentIndex(45);
    // No question comes before an efuse write, unlike a flash write; a box here would fail the
    // test as unexpected.
    Click(kEfuseWrite);
    EXPECT_EQ(Efuse("HW_TX_POWER_5G_HT40_1S_A"), "1415161718191a1b1c1d1e1f2021");
    EXPECT_EQ(Efuse("HW_TX_POWER_5G_HT40_1S_B"), "ff" + Repeat("00", 13));
    // 80 MHz settings carry a 0 in every second digit.
    EXPECT_EQ(Efuse("HW_TX_POWER_DIFF_5G_80BW1S_160BW1S_A"), Repeat("30", 14));
    EXPECT_EQ(Efuse("HW_TX_POWER_DIFF_5G_80BW2S_160BW2S_B"), Repeat("80", 14));
    // 1 and -1 share a byte: 1 in the high digit, f in the low one.
    EXPECT_EQ(Efuse("HW_TX_POWER_DIFF_5G_20BW1S_OFDM1T_A"), Repeat("1f", 14));
    EXPECT_EQ(Efuse("HW_WLAN0_WLAN_ADDR"), "00e04c0000e1");
    // Efuse holds the single values in hex, 27 as 1b and 45 as 2d, where flash holds the same
    // settings in decimal.
    EXPECT_EQ(Efuse("HW_11N_THER"), "1b");
    EXPECT_EQ(Efuse("HW_11N_XCAP"), "2d");

    // Read back into a cleared page.
    Click(kResetUpper);
    Click(kResetLower);
    Type(kMacAddress, "");
    Click(kEfuseRead);
    for (int k = 0; k < kColumns; ++k)
        EXPECT_EQ(page->m_sHT40_1S_A[static_cast<size_t>(k)], std::to_string(20 + k));
    EXPECT_EQ(Text(Ht40Cells()[kLower][0]), "255");
    EXPECT_EQ(CellText(kHT80_1S, kUpper, 13), "3");
    EXPECT_EQ(CellText(kHT80_2S, kLower, 0), "-8");
    EXPECT_EQ(CellText(kHT20_1S, kUpper, 6), "1");
    EXPECT_EQ(CellText(kOFDM, kUpper, 6), "-1");
    EXPECT_EQ(Text(kMacAddress), "00e04c0000e1");
    EXPECT_EQ(Text(kThermal5G), "27");
    EXPECT_EQ(Selected(kXCap5G), 45);

    sim.ClearCommands();
    Click(kEfuseSync);
    EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"iwpriv wlan0 efuse_sync"}));
}

TEST_F(FlashPageAcTest, EfuseCrystalOutsideTheListIsNotSelected)
{
    Open(DeviceSetup{19, {8}, {}}, [](dutsim::Model& m) {
        auto& e = m.wlan[0].efuse;
        e["HW_WLAN0_WLAN_ADDR"] = "00e04c0000e1";
        e["HW_TX_POWER_5G_HT40_1S_A"] = Repeat("10", 14);
        e["HW_TX_POWER_5G_HT40_1S_B"] = Repeat("11", 14);
        // The read expects a table for each of these on both paths. With any left out, a box could
        // come that this test does not script.
        for (const char* key : {"HW_TX_POWER_DIFF_5G_20BW1S_OFDM1T_", "HW_TX_POWER_DIFF_5G_40BW2S_20BW2S_",
                                "HW_TX_POWER_DIFF_5G_80BW1S_160BW1S_", "HW_TX_POWER_DIFF_5G_80BW2S_160BW2S_"})
            for (const char* path : {"A", "B"})
                e[std::string(key) + path] = Repeat("00", 14);
        e["HW_11N_THER"] = "1a";
        // 12c is 300, far past the 64 entries of this chip's list.
        e["HW_11N_XCAP"] = "12c";
    });
    // A starting entry other than 0, so that a selection left alone can be told from one that was
    // reset.
    page->combo(kXCap5G)->setCurrentIndex(5);
    Click(kEfuseRead);
    EXPECT_EQ(Text(kThermal5G), "26");
    EXPECT_EQ(Selected(kXCap5G), 5);
    // The unusable crystal value does not spoil the rest: 11 in hex is the 17 shown here.
    EXPECT_EQ(page->m_sHT40_1S_B[13], "17");
}

TEST_F(FlashPageAcTest, KFreeOnTheTNL5351B)
{
    Open(DeviceSetup{19, {8}, {}});
    ASSERT_TRUE(Enabled(kKFreeOn));
    Click(kKFreeOn);
    // The two buttons exclude each other: a click on one closes it and opens the other.
    EXPECT_FALSE(Enabled(kKFreeOn));
    EXPECT_TRUE(Enabled(kKFreeOff));
    Click(kKFreeOff);
    EXPECT_EQ(sim.Commands(), (std::vector<std::string>{"flash set HW_WLAN0_11N_KFREE_ENABLE 1",
                                                        "flash set HW_WLAN0_11N_KFREE_ENABLE 0"}));
    Open(DeviceSetup{11, {18}, {}});
    EXPECT_FALSE(Enabled(kKFreeOn));
    EXPECT_FALSE(Enabled(kKFreeOff));
}

// ---- Screenshots ----

TEST_F(FlashPageAcTest, Screenshots)
{
    Open(DeviceSetup{30, {5, 15}, {1, 0}, "4T4R"}, [](dutsim::Model& m) {
        Basics(m);
        // This chip reads four thermal values, and Basics provides just the first. Without these
        // the read would find three settings missing.
        m.flash["HW_WLAN0_11N_THER_2"] = "31";
        m.flash["HW_WLAN0_11N_THER_3"] = "32";
        m.flash["HW_WLAN0_11N_THER_4"] = "33";
        m.flash["HW_WLAN0_TX_POWER_5G_HT40_1S_A"] = Bytes(177, [](int p) { return 20 + p % 17; });
        m.flash["HW_WLAN0_TX_POWER_5G_HT40_1S_B"] = Bytes(177, [](int p) { return 30 + p % 13; });
        // k * 17 repeats the digit k: 11, 22 and so on up to ee, so both rows of the table show
        // the same rising values, from 1 through 7 and on from -8 to -2.
        m.flash["HW_WLAN0_TX_POWER_DIFF_5G_20BW1S_OFDM1T_A"] = Bytes(14, [](int k) { return k * 17; });
        // The shift leaves the low digit 0, the form in which the page itself writes 80 MHz
        // tables.
        m.flash["HW_WLAN0_TX_POWER_DIFF_5G_80BW1S_160BW1S_A"] = Bytes(14, [](int k) { return k << 4; });
    });
    Click(kFlashRead);
    // Only the saving is checked, by the path returned; the picture is not compared with anything.
    EXPECT_FALSE(it::gui::SaveScreenshot(*page, "airbench_flash_ac_5g_tnl5329b").empty());

    Open(DeviceSetup{24, {14, 8}, {}, "4T4R"}, [](dutsim::Model& m) {
        Basics(m);
        m.flash["HW_WLAN0_TX_POWER_CCK_A"] = Bytes(14, [](int k) { return 30 + k; });
        m.flash["HW_WLAN0_TX_POWER_CCK_B"] = Bytes(14, [](int k) { return 31 + k; });
        m.flash["HW_WLAN0_TX_POWER_HT40_1S_A"] = Bytes(14, [](int k) { return 40 + k; });
        m.flash["HW_WLAN0_TX_POWER_HT40_1S_B"] = Bytes(14, [](int k) { return 41 + k; });
        // Gives 21, 42, 63 and 00 in turn, so the upper of the two rows runs 2, 4, 6, 0 and the
        // lower 1, 2, 3, 0.
        m.flash["HW_WLAN0_TX_POWER_DIFF_20BW1S_OFDM1T_A"] = Bytes(14, [](int k) { return 0x21 * (k % 4); });
        m.flash["HW_WLAN0_TX_POWER_DIFF_40BW4S_20BW4S_A"] = Repeat("f2", 14);
    });
    // No band is chosen first, since this chip already starts at 2.4 GHz.
    Click(kFlashRead);
    EXPECT_TRUE(boxes.Shown().empty());
    EXPECT_FALSE(it::gui::SaveScreenshot(*page, "airbench_flash_ac_2g_tnl4674f").empty());
}

}  // namespace flash_page_ac_test

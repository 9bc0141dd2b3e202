// The General page's transmit power against the simulated device: power-by-
// rate files, power-limit files and the power line UpdateTxPower sends.
#include "wifitest/airbench/general_page.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "airbench_gui_fixture.h"
#include "support/qt/screenshot.h"
#include "wifitest/airbench/base/airbench_app.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbench/general_controls.h"

using airbench::testing::DeviceSetup;

namespace general_page_power_test {

using namespace general;

// A flash power-index text: `pairs` entries of `fill`.
std::string PowerText(size_t pairs, const char* fill = "2a")
{
    std::string t;
    // With the default fill each entry is two characters, so PowerText(14) is 28 characters long.
    for (size_t i = 0; i < pairs; ++i)
        t += fill;
    return t;
}

// Feeds written table files to the page through the file chooser and follows them to the device.
// The file must be queued before the click that opens the chooser: 1208 loads power by rate, 1211
// loads limits. The parsed tables, the edits and the mp_txpower line then show what the load did.
// Powers are in dB in the files but kept as whole steps, of a half or a quarter dB depending on
// the chip.
class PowerPageTest : public airbench::testing::GeneralPageFixture {};

// The 5329A's exact table: path A's CCK line as the Parts give it, the
// other paths 10 dB.
const char* const k5329ATable =
    "// power by rate, 5329A\n"
    "#Exact values\n"
    "[2.4G]\n"
    "[1Tx] 0xc20 0xffffffff 13 12.5 12 11.5 \n"
    "[2Tx] 0xe20 0xffffffff 10 10 10 10 \n"
    "[3Tx] 0x1820 0xffffffff 10 10 10 10 \n"
    "[4Tx] 0x1a20 0xffffffff 10 10 10 10 \n"
    "0x1ae8 0xffffffff 1 1 1 1 \n"
    "[END]\n";

TEST_F(PowerPageTest, ExactFileOfThe5329ASendsItsRegistersThenThePower)
{
    ConnectPage(DeviceSetup{19, {11}, {}, "3T3R", 0, 1});
    Flash("TX_POWER_HT40_1S_B", PowerText(14));
    Click(kPowerByRate);
    page->m_strPbrPath[kCCK] = {"40", "70", "-5", "20"};
    SetSelection(page->combo(kPath), 0);  // "AUX": path A
    ASSERT_EQ(page->combo(kRate)->currentData().toInt(), 2);  // 1 Mbps
    files.Choose(WriteFile("PHY_REG_PG_5329A.txt", k5329ATable));
    Click(1208);

    ASSERT_EQ(files.Shown().size(), 1u);
    EXPECT_EQ(files.Shown()[0].initialFolder, airbench::ProgramFolder());
    EXPECT_EQ(files.Shown()[0].filter, "*.txt");
    // Path A's absolute powers: 1M..11M 11.5, 12, 12.5 and 13 dB.
    std::vector<std::string> expected = {"iwpriv wlan0 set_reg_pg 3a00,17,18,19,1a"};
    // The file gives path A no other line, so the twenty registers from 0x3a04 to 0x3a50 go out as
    // zeros, and a line of five zeros closes the list.
    for (int reg = 0x3a04; reg <= 0x3a50; reg += 4)
        expected.push_back(fmt::format("iwpriv wlan0 set_reg_pg {:x},0,0,0,0", reg));
    expected.push_back("iwpriv wlan0 set_reg_pg 0,0,0,0,0");
    EXPECT_EQ(Lines("iwpriv wlan0 set_reg_pg"), expected);
    // Then the power: 40 - 3; 70 clamped to 63; -5 to 0; 20.
    EXPECT_EQ(Lines("iwpriv wlan0 mp_txpower"),
              std::vector<std::string>{"iwpriv wlan0 mp_txpower patha=37,pathb=63,pathc=0,pathd=20"});
    EXPECT_EQ(sim.Commands().back(), "iwpriv wlan0 mp_txpower patha=37,pathb=63,pathc=0,pathd=20");

    // The last entry keeps the 11M power itself, 13 dB * 2 = 26, and the others their distance
    // from it: 11.5 dB is 23, and 23 - 26 = -3.
    EXPECT_EQ(page->m_pbr.CCKTxAgcOffset[0], (std::array<int, 4>{-3, -2, -1, 26}));
    EXPECT_EQ(page->m_pbr.txpwr_pg_CCK, 26);
    EXPECT_EQ(Text(1262), "26");
    // The combos list 0..20: a negative entry shows as its number, and
    // "Update" does not overwrite it.
    EXPECT_EQ(page->combo(1111)->currentIndex(), -1);
    EXPECT_EQ(page->combo(1111)->placeholderText(), QStringLiteral("-3"));
    EXPECT_EQ(page->combo(1116)->currentIndex(), 0);
    Click(1210);
    EXPECT_EQ(page->m_pbr.CCKTxAgcOffset[0], (std::array<int, 4>{-3, -2, -1, 26}));
    EXPECT_EQ(page->combo(kPowerA)->currentIndex(), 37);
}

TEST_F(PowerPageTest, Board22ShowsTheNextPathAndStoresThePathItself)
{
    ConnectPage(DeviceSetup{22, {11, 4}, {}, "2T2R", 0, 1});
    Flash("TX_POWER_HT40_1S_B", PowerText(14));
    ASSERT_EQ(page->combo(kPath)->currentData().toInt(), 1);
    // Each line lists its rates highest first: 0x1820, path C, gives 11M 6 dB and 1M 9 dB. In half
    // steps that is 12 and 18, so the offsets from 1M on are 6, 4, 2 over a base of 12.
    files.Choose(WriteFile("PHY_REG_PG.txt", "Exact\n0xc20 0xffffffff 4 4 4 4 \n0xe20 0xffffffff 5 5 5 5 \n"
                                              "0x1820 0xffffffff 6 7 8 9 \n"));
    Click(1208);
    // The load shows path C (item 1, plus 1); "Update" stores what it shows
    // into path B (item 1).
    EXPECT_EQ(page->m_pbr.txpwr_pg_CCK, 12);
    EXPECT_EQ(page->combo(1111)->currentIndex(), 6);
    // Path B keeps its own base of 10 (5 dB) but gets path C's three offsets; the file's four
    // equal values for path B would have given 0.
    EXPECT_EQ(page->m_pbr.CCKTxAgcOffset[1], (std::array<int, 4>{6, 4, 2, 10}));
    EXPECT_EQ(page->m_pbr.CCKTxAgcOffset[0], (std::array<int, 4>{0, 0, 0, 8}));
}

TEST_F(PowerPageTest, PathListResetAndAntennaPath)
{
    ConnectPage(DeviceSetup{19, {11}, {}, "3T3R", 0, 1});
    Flash("TX_POWER_HT40_1S_B", PowerText(14));
    // Path B has 5 dB for 11M and 5.5M and 4 dB for 2M and 1M, hence offsets 0 and -2. Its one
    // OFDM line covers the lower four rates; without a line for the upper ones the base is 0, so
    // 6M shows its full 8 dB * 2 = 16 and 18M 5 dB * 2 = 10.
    files.Choose(WriteFile("PHY_REG_PG.txt", "Exact\n0xc20 0xffffffff 4 4 4 4 \n0xe20 0xffffffff 5 5 4 4 \n"
                                              "0xe24 0xffffffff 5 6 7 8 \n"));
    Click(1208);
    page->EnablePowerByRateControls(true);
    page->m_strPbrPath[kOFDM] = {"30", "31", "32", "33"};
    page->m_strPbrPath[kVHT3S] = {"40", "41", "42", "43"};
    Choose(kPath, 1);  // path B
    EXPECT_EQ(page->combo(1112)->placeholderText(), QStringLiteral("-2"));  // 2M of path B
    EXPECT_EQ(page->combo(1113)->currentIndex(), 0);
    EXPECT_EQ(page->combo(1116)->currentIndex(), 16);  // 6M
    EXPECT_EQ(page->combo(1129)->currentIndex(), 10);  // 18M
    EXPECT_EQ(Text(1240), "31");
    EXPECT_EQ(Text(1247), "41");  // three streams: m_hwRFType 4
    EXPECT_EQ(Text(1248), "0");

    Choose(kAntPath, 1);  // "1": path B
    EXPECT_EQ(Text(1262), "10");
    EXPECT_EQ(Text(1263), "0");

    // Set to 30 so that the reset's return to 11 can be seen.
    SetSelection(page->combo(kPowerA), 30);
    Click(1209);
    EXPECT_EQ(page->m_pbr.CCKTxAgcOffset[1][3], 0);
    EXPECT_EQ(page->combo(1116)->currentIndex(), 0);
    EXPECT_EQ(Text(1262), "");
    EXPECT_EQ(Text(1240), "0");
    EXPECT_EQ(page->m_strPbrRef[kHT1S][1], "0");
    EXPECT_EQ(page->combo(kPowerA)->currentIndex(), 11);
}

TEST_F(PowerPageTest, RangeLimitsOfThe43cCapThePower)
{
    ConnectPage(DeviceSetup{0, {0}, {}, "2T2R", 0, -1});
    Flash("TX_POWER_HT40_1S_A", PowerText(14));
    SelectData(kChannel, 6);
    // One line covers channels 1 to 13, slots 0 to 12: the 20 dB limit becomes 40 half steps and
    // the second number, 16 dB, the base of 32. The 11s sent below lie under the limit and stay.
    files.Choose(WriteFile("PHY_43c_limit.txt", "table\n1:13 20 16 \n"));
    Click(1211);
    EXPECT_EQ(page->m_lmt.m_lmtCCK[0], 40);
    EXPECT_EQ(page->m_lmt.m_lmtCCK[12], 40);
    EXPECT_EQ(page->m_pbr.txpwr_pg_CCK, 32);
    EXPECT_EQ(page->m_txpwrLmt[kCCK], 40);
    EXPECT_EQ(Text(1253), "40");
    EXPECT_EQ(Text(1254), "255");
    EXPECT_EQ(Lines("iwpriv wlan0 mp_txpower"), std::vector<std::string>{"iwpriv wlan0 mp_txpower patha=11,pathb=11"});

    // The limit before Get_From_Flash: a box, nothing sent.
    sim.ClearCommands();
    boxes.Expect("Please press [Get_From_Flash] button first!", "Error", MsgIcon::Error);
    Click(kTxPowerLimit);
    EXPECT_TRUE(Lines("iwpriv wlan0 mp_txpower").empty());
    EXPECT_TRUE(page->control(1253)->isEnabled());
    // With references the current selection is capped: 30 + 40 - 50 = 20.
    Click(kTxPowerLimit);
    page->edit(1241)->setText(QStringLiteral("30"));
    page->m_strPbrPath[kCCK] = {"30", "30", "", ""};
    // A base of 50 lies 10 above the limit of 40, so the cap has to end 10 below the reference of
    // 30.
    page->m_pbr.CCKTxAgcOffset[0][3] = 50;
    SelectData(kRate, 22);
    SetSelection(page->combo(kPowerA), 50);
    Click(kTxPowerLimit);
    EXPECT_EQ(Lines("iwpriv wlan0 mp_txpower").back(), "iwpriv wlan0 mp_txpower patha=20,pathb=11");

    // 80M+80M or a channel without a slot: no limit at all.
    page->combo(kChannel)->addItem(QStringLiteral("169"), 169);
    SelectData(kChannel, 169);
    page->OnUpdatePowerLimit();
    EXPECT_EQ(page->m_txpwrLmt, kNoLimits);
}

TEST_F(PowerPageTest, ChannelLimitsByRegionDomain)
{
    ConnectPage(DeviceSetup{16, {13}, {}, "1T1R", 0, 0});
    Flash("TX_POWER_5G_HT40_1S_A", PowerText(196));
    std::string text;
    // Table 8 alone differs from the 9s, so the results show that it was the one read: 15.5 * 2 =
    // 31 from column 1, 14 * 2 = 28 from column 2.
    for (int t = 1; t <= 8; ++t)
        text += fmt::format("##  START\n## 5G table {}\nCH36\t{}\t{}\t{}\n##  END\n", t, t == 8 ? "15.5" : "9",
                            t == 8 ? "14" : "9", "NA");
    const auto file = WriteFile("TXPWR_LMT_5342A.txt", text);
    files.Choose(file);
    Click(1211);
    // Slot 14 belongs to channel 36, the one channel in the file.
    EXPECT_EQ(page->m_lmt.m_lmtBW20[0][14], 31);
    EXPECT_EQ(Text(1257), "31");
    EXPECT_EQ(Lines("iwpriv wlan0 mp_txpower"), std::vector<std::string>{"iwpriv wlan0 mp_txpower patha=11,pathb=11"});

    // ETSI: sent to the device; the new column comes with the next load.
    sim.ClearCommands();
    Choose(1260, 1);
    // Item 1 goes out as 3, so the list position is not the number sent.
    EXPECT_EQ(Lines("iwpriv wlan0 set_mib regdomain"), std::vector<std::string>{"iwpriv wlan0 set_mib regdomain=3"});
    files.Choose(file);
    Click(1211);
    EXPECT_EQ(Text(1257), "28");
    // Another index column: the domain is no longer the user's.
    boxes.Expect("Please reload tx power limit again!\n", "Airbench", MsgIcon::None);
    Choose(1256, 3);
    EXPECT_FALSE(page->control(1260)->isEnabled());
    files.Choose(file);
    Click(1211);
    EXPECT_EQ(Text(1257), "255");  // column 3 holds "NA"
}

TEST_F(PowerPageTest, LimitFilesThatAreNotTheChipsOrNotFiles)
{
    ConnectPage(DeviceSetup{16, {13}, {}, "1T1R", 0, 0});
    // A marker: none of the four loads below succeeds, so the 7 must still be there at the end.
    page->m_lmt.m_lmtOFDM[14] = 7;
    files.Choose(WriteFile("TXPWR_LMT_5329B.txt", "##  START\nCH36 9 \n"));
    boxes.Expect("Wrong PWR LMT table!", "Error", MsgIcon::Error);
    Click(1211);
    // The name fits the chip, so the kind of file is what gets it refused. Opening a FIFO for
    // reading normally blocks until a writer comes, so a plain open would hang the page here.
    const std::string fifo = folder / "TXPWR_LMT_5342A.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    files.Choose(fifo);
    boxes.Expect("Can't open PHY_REG_PG_XX.txt !", "Error", MsgIcon::Error);
    Click(1211);
    files.Choose(folder / "missing_5342A.txt");
    boxes.Expect("Can't open PHY_REG_PG_XX.txt !", "Error", MsgIcon::Error);
    Click(1208);
    // Backing out of the chooser is not an error: no box is expected and nothing changes.
    files.Cancel();
    Click(1208);
    EXPECT_EQ(page->m_lmt.m_lmtOFDM[14], 7);
    EXPECT_TRUE(sim.Commands().empty());
}

TEST_F(PowerPageTest, RegionDomainWithoutAConnection)
{
    // There is no ConnectPage in this test, so the choice ends in this box instead of a regdomain
    // command.
    boxes.Expect("Please Open the DUT first!!", "Airbench", MsgIcon::None);
    Choose(1260, 2);
    EXPECT_TRUE(sim.Commands().empty());
}

TEST_F(PowerPageTest, BothTablesLoadedOnThe5329B)
{
    ConnectPage(DeviceSetup{25, {15, 6}, {}, "4T4R", 1, 0});
    Flash("TX_POWER_5G_HT40_1S_A", PowerText(196));
    Click(kPowerByRate);
    // Per register: the four rates, highest first.
    std::string pbr = "// 5329B\nExact\n[5G]\n";
    int power = 60;
    // The power drops by a quarter dB per register: 0x3a04 starts at 60 / 4 = 15 dB and 0x3a08,
    // with the upper OFDM rates, at 59 / 4 = 14.75 dB. Kept in quarter steps, that is the 59
    // checked below.
    for (int reg = 0x3a04; reg <= 0x3a50; reg += 4, power -= 1)
        pbr += fmt::format("[4Tx] 0x{:x} 0xffffffff {} {} {} {} \n", reg, power / 4.0, (power + 1) / 4.0,
                           (power + 2) / 4.0, (power + 3) / 4.0);
    files.Choose(WriteFile("PHY_REG_PG_5329B.txt", pbr));
    Click(1208);
    std::string lmt;
    // Each table has its own value in a column, so the number shown identifies the table: 10 + 12
    // / 2 = 16 dB for table 12, and 16 * 4 = 64.
    for (int t = 1; t <= 23; ++t)
        lmt += fmt::format("##  START\nCH36\t{}\t{}\t{}\n", 10 + t / 2.0, 12 + t / 2.0, "NA");
    files.Choose(WriteFile("TXPWR_LMT_5329B.txt", lmt));
    Click(1211);
    page->m_bTxPwrLimit = true;
    page->EnablePowerLimitControls(true);
    // setChecked does not emit clicked(), unlike a user's click, so the flag and the enabled state
    // are set by hand above to match the tick.
    page->Controls().button(kTxPowerLimit)->setChecked(true);
    page->Controls().button(1075)->setChecked(true);

    EXPECT_EQ(page->m_pbr.OFDMTxAgcOffset[2][7], 59 * 1);
    EXPECT_EQ(Text(1257), "64");  // table 12: BW20 one stream, 16 dB in quarter steps
    EXPECT_EQ(Text(1263), "59");
    page->resize(page->sizeHint());
    // The group is reached through the parent of one of its edits, so moving 1239 or 1253 to
    // another parent changes the picture taken.
    QWidget* pbrBox = page->control(1239)->parentWidget();
    QWidget* limitBox = page->control(1253)->parentWidget();
    EXPECT_FALSE(it::gui::SaveScreenshot(*page, "airbench_power_tables_5329b").empty());
    EXPECT_FALSE(it::gui::SaveScreenshot(*pbrBox, "airbench_power_by_rate_group").empty());
    EXPECT_FALSE(it::gui::SaveScreenshot(*limitBox, "airbench_power_limit_group").empty());
}

}  // namespace general_page_power_test

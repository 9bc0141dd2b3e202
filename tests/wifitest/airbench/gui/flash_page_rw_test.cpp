// The 11n page's flash Read and Write against the simulated device: the
// tables it keeps are shown, edited, written back (merged with the entries
// the page does not own) and read again; the stops and refusals on the way.
#include <gtest/gtest.h>

#include <functional>

#include "flash_page_fixture.h"
#include "wifitest/airbench/base/font_static.h"
#include "wifitest/airbench/base/page_globals.h"
#include "wifitest/airbenchapi/test_hooks.h"

using airbench::testing::ByteAt;
using airbench::testing::DeviceSetup;
using airbench::testing::Table;

namespace flash_page_rw_test {

using namespace flash11n;

class FlashPageRwTest : public airbench::testing::FlashPageFixture {
protected:
    void Tables2G(int n)
    {
        SetFlash(n, "TX_POWER_CCK_A", Table(14, "1e", {{4, "1f"}, {10, "20"}}));
        SetFlash(n, "TX_POWER_CCK_B", Table(14, "21"));
        SetFlash(n, "TX_POWER_HT40_1S_A", Table(14, "22"));
        SetFlash(n, "TX_POWER_HT40_1S_B", Table(14, "23"));
        SetFlash(n, "TX_POWER_DIFF_HT40_2S", Table(14, "2f"));
        SetFlash(n, "TX_POWER_DIFF_HT20", Table(14, "00"));
        SetFlash(n, "TX_POWER_DIFF_OFDM", Table(14, "00"));
    }
    void Tables5G(int n, const std::string& ht40A, const std::string& ht2S)
    {
        SetFlash(n, "TX_POWER_5G_HT40_1S_A", ht40A);
        SetFlash(n, "TX_POWER_5G_HT40_1S_B", Table(180, "0d"));
        SetFlash(n, "TX_POWER_DIFF_5G_HT40_2S", ht2S);
        SetFlash(n, "TX_POWER_DIFF_5G_HT20", Table(180, "00"));
        SetFlash(n, "TX_POWER_DIFF_5G_OFDM", Table(180, "00"));
    }
    void ClickLevel() { emit page->m_cPowerLevel->clicked(); }
    // A stored table checked entry by entry against the Part's rule.
    void ExpectTable(const std::string& key, int entries, const std::function<int(int)>& want)
    {
        const std::string t = GetFlash(key);
        ASSERT_GE(t.size(), 2u * static_cast<size_t>(entries)) << key;
        for (int c = 1; c <= entries; ++c)
            EXPECT_EQ(ByteAt(t, c), want(c)) << key << " channel " << c;
    }
};

// The channel owns the 13 dBm value: even up to 148, odd from 149.
bool Level13Channel(int c)
{
    return c <= 148 ? c % 2 == 0 : c % 2 == 1;
}

TEST_F(FlashPageRwTest, FiveGigahertzRoundTripKeepsTheOtherLevel)
{
    Show(1, {2});
    Singles(0);
    Tables5G(0, Table(180, "0c", {{36, "14"}, {37, "10"}}), Table(180, "00", {{36, "2f"}}));
    Click(kRead);
    EXPECT_EQ(Text(5437), "20");  // channel 36 at 13 dBm
    EXPECT_EQ(Text(5449), "12");
    EXPECT_EQ(Text(5444), "13");  // path B
    EXPECT_EQ(Text(kThermalA), "28");
    EXPECT_EQ(Selected(kRegion), 2);
    EXPECT_EQ(Text(kMACAddr), "001122334455");
    EXPECT_EQ(Text(kVAPAddr), "001122334456");
    EXPECT_EQ(Text(kWANAddr), "00aabbccdd01");
    EXPECT_EQ(Text(kLANAddr), "00aabbccdd02");
    EXPECT_EQ(Text(kC9), "1");
    EXPECT_EQ(Text(kCC), "2");
    // The crystal value packs In (low nibble) and Out: 75 = 11 + 16 x 4.
    EXPECT_EQ(Selected(kXCapIn), 11);
    EXPECT_EQ(Selected(kXCapOut), 4);
    // 0x2F: path A -1 (item 7), path B 2 (item 10).
    EXPECT_EQ(Selected(4410), 7);
    EXPECT_EQ(Selected(4419), 10);
    ClickLevel();
    Click(kRead);
    EXPECT_EQ(Text(5437), "16");  // channel 37 at 6 dBm
    ClickLevel();
    Click(kRead);

    Type(5437, "30");             // group 1, path A, Low
    Type(5456, "41");             // group 2, path B, Mid
    page->combo(4431)->setCurrentIndex(3);  // group 2, path B, Low, HT 2S: -5
    sim.ClearCommands();
    ExpectWriteQuestion(MsgAnswer::Yes);
    Click(kWrite);
    // The region first, then again with the tables.
    EXPECT_EQ(Lines("flash set HW_WLAN0_REG_DOMAIN"),
              std::vector<std::string>(2, "flash set HW_WLAN0_REG_DOMAIN 3"));
    EXPECT_EQ(Lines("flash set HW_WLAN0_11N_THER"), std::vector<std::string>{"flash set HW_WLAN0_11N_THER 28"});
    EXPECT_EQ(Lines("flash set HW_WLAN0_11N_XCAP"), std::vector<std::string>{"flash set HW_WLAN0_11N_XCAP 75"});
    EXPECT_EQ(Lines("flash set HW_WLAN0_11N_TRSWPAPE_C9"),
              std::vector<std::string>{"flash set HW_WLAN0_11N_TRSWPAPE_C9 1"});
    EXPECT_EQ(Lines("flash set HW_WLAN0_WLAN_ADDR1"),
              std::vector<std::string>{"flash set HW_WLAN0_WLAN_ADDR1 001122334456"});
    // Both interfaces of the dual-band chip get the tables merged with what
    // wlan0 reported: channels 1-14 and the 6 dBm channels kept, 15-35 zero.
    for (int n : {0, 1}) {
        SCOPED_TRACE(n);
        ExpectTable(fmt::format("HW_WLAN{}_TX_POWER_5G_HT40_1S_A", n), 166, [](int c) {
            if (c >= 15 && c <= 35)
                return 0;
            if (c == 37)
                return 0x10;
            if (c >= 36 && c <= 45 && Level13Channel(c))
                return 30;
            return 0x0c;
        });
        ExpectTable(fmt::format("HW_WLAN{}_TX_POWER_5G_HT40_1S_B", n), 166, [](int c) {
            if (c >= 15 && c <= 35)
                return 0;
            return c >= 114 && c <= 127 && Level13Channel(c) ? 41 : 0x0d;
        });
        // HT 2S: group 1 Low packs A -1 and B 2; group 2 Low B -5 (code 11) and A 0.
        ExpectTable(fmt::format("HW_WLAN{}_TX_POWER_DIFF_5G_HT40_2S", n), 166, [](int c) {
            if (c >= 36 && c <= 45 && Level13Channel(c))
                return 0x2f;
            if (c >= 100 && c <= 113 && Level13Channel(c))
                return 0xb0;
            return 0;
        });
    }
    EXPECT_EQ(GetFlash(1, "TX_POWER_5G_HT40_1S_A").size(), 2u * 166);
    EXPECT_EQ(ByteAt(GetFlash(0, "TX_POWER_5G_HT40_1S_A"), 180), 0x0c);  // past the list: as it was

    Type(5437, "0");
    Type(5456, "0");
    page->combo(4431)->setCurrentIndex(8);
    Click(kRead);
    EXPECT_EQ(Text(5437), "30");
    EXPECT_EQ(Text(5456), "41");
    EXPECT_EQ(Selected(4431), 3);
}

TEST_F(FlashPageRwTest, TwoPointFourGigahertzRoundTripsAtBothLevels)
{
    Show(1, {2});
    Click(kBandButton);
    Singles(0);
    Tables2G(0);
    Click(kRead);
    EXPECT_EQ(Text(5434), "30");
    EXPECT_EQ(Text(5435), "31");
    EXPECT_EQ(Text(5436), "32");
    EXPECT_EQ(Text(5440), "33");
    EXPECT_EQ(Text(5437), "34");
    EXPECT_EQ(Selected(4410), 7);
    EXPECT_EQ(Selected(4419), 10);
    Type(5440, "40");
    ExpectWriteQuestion(MsgAnswer::Yes);
    Click(kWrite);
    for (int n : {0, 1}) {
        EXPECT_EQ(GetFlash(n, "TX_POWER_CCK_A"), Table(14, "1e", {{4, "1f"}, {5, "1f"}, {6, "1f"}, {7, "1f"},
                                                               {8, "1f"}, {9, "1f"}, {10, "20"}, {11, "20"},
                                                               {12, "20"}, {13, "20"}, {14, "20"}}))
            << n;
        EXPECT_EQ(GetFlash(n, "TX_POWER_CCK_B"), Table(14, "21", {{1, "28"}, {2, "28"}, {3, "28"}})) << n;
        EXPECT_EQ(GetFlash(n, "TX_POWER_DIFF_HT40_2S"), Table(14, "2f")) << n;
    }
    Type(5440, "0");
    Click(kRead);
    EXPECT_EQ(Text(5440), "40");

    // 6 dBm: the 2.4 GHz values live in the first entries of the 5 GHz tables.
    ClickLevel();
    Tables5G(0, Table(180, "05"), Table(180, "00"));
    Click(kRead);
    EXPECT_EQ(Text(5437), "05");
    EXPECT_EQ(Text(5440), "40");  // CCK is no part of this level
    Type(5437, "09");
    ExpectWriteQuestion(MsgAnswer::Yes);
    Click(kWrite);
    for (int n : {0, 1})
        ExpectTable(fmt::format("HW_WLAN{}_TX_POWER_5G_HT40_1S_A", n), 166, [](int c) {
            if (c <= 3)
                return 9;
            if (c <= 14)
                return 5;
            return c < 36 ? 0 : 5;
        });
    Type(5437, "0");
    Click(kRead);
    EXPECT_EQ(Text(5437), "09");
}

TEST_F(FlashPageRwTest, IndiaShowsItsTwoListsBeforeWriting)
{
    Show(1, {2});
    Singles(0);
    Tables5G(0, Table(180, "07", {{165, "11"}, {171, "12"}, {175, "13"}}), Table(180, "00"));
    Click(kRegionIndia);
    Type(5458, "99");
    Click(kRead);
    EXPECT_EQ(Text(5449), "17");
    EXPECT_EQ(Text(5450), "18");
    EXPECT_EQ(Text(5451), "19");
    EXPECT_EQ(Text(5458), "99");  // group 3 is no part of the India layout
    auto list = [](const std::function<int(int)>& value) {
        std::string out;
        for (int c = 1; c <= 180; ++c)
            out += (c > 1 ? " " : "") + fmt::format("{:02d}", value(c));
        return out;
    };
    auto india = [](int g1, int g2L, int g2M, int g2H) {
        return [=](int c) {
            if (c >= 36 && c <= 99)
                return g1;
            if (c >= 165 && c <= 170)
                return g2L;
            if (c >= 171 && c <= 174)
                return g2M;
            if (c >= 175 && c <= 179)
                return g2H;
            return 0;
        };
    };
    ExpectWriteQuestion(MsgAnswer::Yes);
    boxes.Expect(list(india(7, 17, 18, 19)), "", MsgIcon::None);
    boxes.Expect(list(india(13, 13, 13, 13)), "", MsgIcon::None);
    Click(kWrite);
    for (int n : {0, 1})
        ExpectTable(fmt::format("HW_WLAN{}_TX_POWER_5G_HT40_1S_A", n), 180, india(7, 17, 18, 19));
}

TEST_F(FlashPageRwTest, ChipSeventeenWithAndWithoutTssi)
{
    Show(8, {17});
    Singles(0, "40");
    SetFlash(0, "11N_THER_2", "29");
    Tables2G(0);
    Click(kRead);
    EXPECT_EQ(Text(kThermalB), "29");
    EXPECT_EQ(Selected(kXCapIn), 40);
    EXPECT_EQ(Selected(kXCapOut), 40);
    // Path A's differences stand for both paths: equal nibbles (path B's
    // boxes still show 2, item 10).
    EXPECT_EQ(Selected(4410), 7);
    EXPECT_EQ(Selected(4419), 10);
    page->combo(4411)->setCurrentIndex(8);  // Mid: 0
    sim.ClearCommands();
    ExpectWriteQuestion(MsgAnswer::Yes);
    Click(kWrite);
    EXPECT_EQ(GetFlash(0, "TX_POWER_DIFF_HT40_2S"),
              Table(14, "ff", {{4, "00"}, {5, "00"}, {6, "00"}, {7, "00"}, {8, "00"}, {9, "00"}}));
    EXPECT_EQ(Lines("flash set HW_WLAN0_11N_THER_2"), std::vector<std::string>{"flash set HW_WLAN0_11N_THER_2 29"});
    const auto& sent = sim.Commands();
    const auto off = std::find(sent.begin(), sent.end(), "flash set HW_WLAN0_11N_TSSI_ENABLE 0");
    const auto tables = std::find_if(sent.begin(), sent.end(), [](const std::string& c) {
        return c.rfind("flash set HW_WLAN0_TX_POWER_CCK_A", 0) == 0;
    });
    ASSERT_NE(off, sent.end());
    EXPECT_LT(off, tables);  // TSSI off before the power write

    // TSSI on: the CCK and HT-1S rows hold the TSSI tables; they are loaded
    // into the driver and the interface is tuned to the General page's channel.
    g_devChannel[0] = 6;
    Click(kTSSI);
    SetFlash(0, "TX_POWER_TSSI_CCK_A", Table(14, "14"));
    SetFlash(0, "TX_POWER_TSSI_CCK_B", Table(14, "15"));
    SetFlash(0, "TX_POWER_TSSI_HT40_1S_A", Table(14, "16"));
    SetFlash(0, "TX_POWER_TSSI_HT40_1S_B", Table(14, "17"));
    Click(kRead);
    EXPECT_EQ(Text(5434), "20");
    EXPECT_EQ(Text(5443), "23");
    Type(5434, "25");
    sim.ClearCommands();
    ExpectWriteQuestion(MsgAnswer::Yes);
    Click(kWrite);
    EXPECT_EQ(GetFlash(0, "TX_POWER_TSSI_CCK_A"), Table(14, "14", {{1, "19"}, {2, "19"}, {3, "19"}}));
    std::string mib;
    sim.WithModel([&](dutsim::Model& m) { mib = m.wlan[0].mib["pwrlevel_TSSICCK_A"]; });
    EXPECT_EQ(mib, Table(14, "14", {{1, "19"}, {2, "19"}, {3, "19"}}));
    EXPECT_EQ(Lines("flash set HW_WLAN0_11N_TSSI_ENABLE"),
              std::vector<std::string>{"flash set HW_WLAN0_11N_TSSI_ENABLE 1"});
    EXPECT_EQ(Lines("iwpriv wlan0 mp_channel"), std::vector<std::string>{"iwpriv wlan0 mp_channel 6,channel2=0,syn=0"});
    EXPECT_TRUE(Lines("flash set HW_WLAN0_TX_POWER_DIFF").empty());
    g_devChannel[0] = 0;
}

TEST_F(FlashPageRwTest, WritesThatStopOrNeverStart)
{
    Show(1, {2});
    Singles(0);
    Tables5G(0, Table(180, "0c"), Table(180, "00"));
    Click(kRead);
    // "No" sends nothing at all.
    sim.ClearCommands();
    ExpectWriteQuestion(MsgAnswer::No);
    Click(kWrite);
    EXPECT_TRUE(sim.Commands().empty());

    // An efuse type outside a byte stops before the tables.
    Type(kC9, "256");
    ExpectWriteQuestion(MsgAnswer::Yes);
    boxes.Expect("Invalid C9 and CC!!!", "Error", MsgIcon::Error);
    Click(kWrite);
    EXPECT_FALSE(Lines("flash set HW_WLAN0_REG_DOMAIN").empty());
    EXPECT_TRUE(Lines("flash set HW_WLAN0_11N_TRSWPAPE").empty());
    EXPECT_TRUE(Lines("flash set HW_WLAN0_TX_POWER").empty());
    Type(kC9, "1");

    // A table from the device too short for the merge, or not hexadecimal:
    // nothing of the tables is sent.
    for (const std::string& bad : {Table(100, "0c"), Table(180, "0c", {{120, "0x"}})}) {
        SetFlash(0, "TX_POWER_DIFF_5G_HT20", bad);
        sim.ClearCommands();
        ExpectWriteQuestion(MsgAnswer::Yes);
        boxes.Expect("The table read from the device is too short or not hexadecimal!", "Error", MsgIcon::Error);
        Click(kWrite);
        EXPECT_TRUE(Lines("flash set HW_WLAN0_TX_POWER").empty());
        EXPECT_TRUE(Lines("flash set HW_WLAN1_TX_POWER").empty());
    }

    // 2.4 GHz at 6 dBm without the 5 GHz tables: the read fails, nothing is written.
    Click(kBandButton);
    ClickLevel();
    sim.WithModel([](dutsim::Model& m) { m.flash.erase("HW_WLAN0_TX_POWER_5G_HT40_1S_A"); });
    sim.ClearCommands();
    ExpectWriteQuestion(MsgAnswer::Yes);
    boxes.Expect("ReadFCW_6dB_13dB failed!", "Error", MsgIcon::Error);
    Click(kWrite);
    EXPECT_FALSE(Lines("flash set HW_WLAN0_11N_THER").empty());
    EXPECT_TRUE(Lines("flash set HW_WLAN0_TX_POWER").empty());
}

TEST_F(FlashPageRwTest, ReadStopsAndRouterBoards)
{
    Show(9, {4});
    Singles(0, "63");
    Tables2G(0);
    Type(kMACAddr, "keep");
    Click(kRead);
    // A router board keeps its addresses elsewhere: none is read.
    EXPECT_TRUE(Lines("flash get HW_WLAN0_WLAN_ADDR").empty());
    EXPECT_TRUE(Lines("flash get HW_NIC").empty());
    EXPECT_EQ(Text(kMACAddr), "keep");
    EXPECT_EQ(Text(5434), "30");
    EXPECT_EQ(Selected(kXCapIn), 63);
    page.reset();

    // A failed thermal read stops the read; a failed region read does not.
    Show(3, {4});
    Singles(0);
    Tables2G(0);
    sim.WithModel([](dutsim::Model& m) { m.flash.erase("HW_WLAN0_REG_DOMAIN"); });
    boxes.Expect("Read reg domain failed!", "Error", MsgIcon::Error);
    boxes.Expect("Read XCap error! Out of range", "Error", MsgIcon::Error);  // 75 on a 0-63 chip
    boxes.Expect("ReadFCW_38C failed!", "Error", MsgIcon::Error);           // the domain is part of the tables
    Click(kRead);
    EXPECT_EQ(Text(kMACAddr), "001122334455");
    sim.WithModel([](dutsim::Model& m) { m.flash.erase("HW_WLAN0_11N_THER"); });
    sim.ClearCommands();
    boxes.Expect("Read wlan thermal failed!", "Error", MsgIcon::Error);
    Click(kRead);
    EXPECT_TRUE(Lines("flash get HW_WLAN0_REG_DOMAIN").empty());
}

TEST_F(FlashPageRwTest, AWriteTheDeviceNeverAnsweredIsReported)
{
    Show(3, {4}, true, true);
    // The device goes silent: every plain command counts as done, the
    // closing query tells.
    airbench::SetClock([] {
        static int64_t now = 0;
        return now += 10;
    });
    sim.Silent("*");
    boxes.Expect("No answer from the device: the write may not have reached it!", "Error", MsgIcon::Error);
    Click(kEfuseSync);
    sim.WaitForCommands(3);
    sim.ClearRules();
    airbench::ResetHooks();
    EXPECT_EQ(sim.Commands().front(), "iwpriv wlan0 efuse_sync");
}

}  // namespace flash_page_rw_test

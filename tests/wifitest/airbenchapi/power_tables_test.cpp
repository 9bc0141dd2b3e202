// Power calibration tables: round trips through the simulated device's flash
// and efuse for every family, the exact line sequences, path letters,
// interface ranges and the refusal of values that are not hexadecimal.
#include "airbench_fixture.h"

namespace airbench::testing {
namespace {

using PowerTablesTest = AirbenchTest;

// A caller buffer per output, pre-filled so untouched outputs show.
struct Outs {
    // The marker has exactly the nine characters it replaces, so each buffer keeps its
    // AIRBENCH_TEXT_MAX bytes, and the zeros behind the marker end it as a C string.
    explicit Outs(size_t count) : text(count, std::string(AIRBENCH_TEXT_MAX, '\0'))
    {
        for (auto& t : text)
            t.replace(0, 9, "untouched");
    }
    // Gives an export a writable pointer into the string's own storage; it stays valid as long as
    // text is not resized.
    char* operator[](size_t i) { return text[i].data(); }
    // Copies up to the first zero byte, so the unused rest of the buffer does not take part in
    // comparisons.
    std::string Get(size_t i) const { return text[i].c_str(); }
    std::vector<std::string> text;
};

// Puts one value under several keys straight into the simulated flash. No command line is sent, so
// a following Sent() lists just what the export under test produced. The names come without the
// HW_WLANn_ prefix, which is added here.
void StoreFlash(dutsim::DutSim& sim, int n, const std::vector<std::string>& names, const std::string& value)
{
    sim.WithModel([&](dutsim::Model& m) {
        for (const auto& name : names)
            m.flash["HW_WLAN" + std::to_string(n) + "_" + name] = value;
        return 0;
    });
}

// Values the device keeps come back with the byte 0x07 that follows them.
std::string Kept(const std::string& value)
{
    return value + "\a";
}

TEST_F(PowerTablesTest, FlashTablesRoundTrip)
{
    // Starts at -1 so that a read which fails to fill the domain cannot pass by accident.
    int32_t domain = -1;
    Outs o(7);
    EXPECT_EQ(WriteFCW_38CD(h, 1, 1, 3, "0a0b", "0c0d", "1011", "1213"), 1);
    EXPECT_EQ(WriteDiff_38CD(h, 1, 1, "21", "22", "23"), 1);
    EXPECT_EQ(ReadFCW_38CD(h, 1, 1, &domain, o[0], o[1], o[2], o[3], o[4], o[5], o[6]), 1);
    EXPECT_EQ(domain, 3);
    EXPECT_EQ(o.text.size(), 7U);
    // The four FCW values come first and the three differences after them, the order in which the
    // read fills its outputs. They all differ, so two swapped outputs would fail.
    const std::vector<std::string> want = {"0a0b", "0c0d", "1011", "1213", "21", "22", "23"};
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(o.Get(i), Kept(want[i])) << i;

    // New buffers, because o already holds values and could no longer show that the read left the
    // CCK outputs alone.
    Outs five(7);
    EXPECT_EQ(WriteFCW_38CD(h, 2, 0, 7, "ff", "ff", "5a5a", "a5a5"), 1);  // CCK not sent at 5 GHz
    // These differences come back through the read with flag 0, the first of them in output 4.
    EXPECT_EQ(WriteDiff_38CD_2G_6dB(h, 2, "31", "32", "33"), 1);
    EXPECT_EQ(ReadFCW_38CD(h, 2, 0, &domain, five[0], five[1], five[2], five[3], five[4], five[5], five[6]), 1);
    EXPECT_EQ(five.Get(0), "untouched");
    EXPECT_EQ(five.Get(2), Kept("5a5a"));
    EXPECT_EQ(five.Get(4), Kept("31"));
}

TEST_F(PowerTablesTest, EfuseTsssiPerPathAndDifferenceTablesRoundTrip)
{
    // Twelve buffers because the three-stream read further down fills that many. The blocks in
    // between reuse them, and each one compares against values of its own.
    Outs o(12);
    // Efuse, lenient read on wlan2 (any n above 1).
    EXPECT_EQ(WriteFCW_38C_Efuse(h, 2, 0, "01", "02", "03", "04"), 1);
    // Completes the set for the read below: four FCW values and three differences, numbered so
    // that output i must hold "0" followed by i + 1.
    EXPECT_EQ(WriteDiff_38C_Efuse(h, 2, "05", "06", "07"), 1);
    EXPECT_EQ(ReadFCW_38C_Efuse_2G(h, 5, 0, o[0], o[1], o[2], o[3], o[4], o[5], o[6]), 1);
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(o.Get(i), Kept("0" + std::to_string(i + 1))) << i;
    // Efuse path-style, pair B, C.
    EXPECT_EQ(WriteEfuseFCW_HT40_1S_D(h, 1, 1, "aa", "bb"), 1);
    Outs p(2);
    // The write with selector 1 stored "bb" under letter B but nothing under C. The read with
    // selector 10 wants B and C, so C is put into the model directly.
    sim.WithModel([](dutsim::Model& m) { return m.wlan[1].efuse["HW_TX_POWER_HT40_1S_C"] = "cc"; });
    EXPECT_EQ(ReadFCWEfuse_HT40_1S_D(h, 1, 1, 10, p[0], p[1]), 1);
    EXPECT_EQ(p.Get(0), Kept("bb"));
    EXPECT_EQ(p.Get(1), Kept("cc"));
    // 11ac differences in efuse.
    Outs e(8);
    EXPECT_EQ(WriteEfuseDiff_AC(h, 1, "11", "12", "13", "14", "15", "16", "17", "18"), 1);
    EXPECT_EQ(ReadEfuseDiff_AC(h, 1, e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7]), 1);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(e.Get(i), Kept(std::to_string(11 + i))) << i;
    Outs e2(8);
    // Flag 1 uses values 1, 2, 5 and 6, so "2x" in second place refuses the call. In the next call
    // the "x" texts stand in unused places and do no harm, which shows that values are checked
    // only where they are sent.
    EXPECT_EQ(WriteEfuseDiff_AC_D(h, 2, 1, "21", "2x", "", "", "25", "26", "", ""), 0);  // not hexadecimal
    EXPECT_EQ(WriteEfuseDiff_AC_D(h, 2, 1, "21", "22", "x", "x", "25", "26", "x", "x"), 1);  // 3, 4, 7, 8 unsent
    EXPECT_EQ(ReadEfuseDiff_AC_D(h, 2, 1, e2[0], e2[1], e2[2], e2[3], e2[4], e2[5], e2[6], e2[7]), 1);
    // Output 2 belongs to a value that flag 1 does not read, so it must still hold the marker.
    EXPECT_EQ(std::vector<std::string>({e2.Get(0), e2.Get(1), e2.Get(2), e2.Get(4), e2.Get(5)}),
              std::vector<std::string>({Kept("21"), Kept("22"), "untouched", Kept("25"), Kept("26")}));
    // TSSI tables.
    int32_t domain = -1;
    EXPECT_EQ(WriteFCW_38C_TSSI(h, 0, 4, "a1", "a2", "a3", "a4"), 1);
    Outs t(4);
    EXPECT_EQ(ReadFCW_38CD_TSSI(h, 0, &domain, t[0], t[1], t[2], t[3]), 1);
    EXPECT_EQ(domain, 4);
    EXPECT_EQ(t.Get(3), Kept("a4"));
    EXPECT_EQ(WriteFCW_TSSI_HT40_1S_D_3SS(h, 2, 0, 1, "c1", "d1"), 1);
    Outs t5(2);
    EXPECT_EQ(ReadFCW_TSSI_HT40_1S_D_3SS(h, 2, 0, 1, t5[0], t5[1]), 1);
    EXPECT_EQ(t5.Get(0), Kept("c1"));
    EXPECT_EQ(t5.Get(1), Kept("d1"));
    // Per path, eleven settings.
    EXPECT_EQ(WriteFCW_74F(h, 1, 10, 9, "b0", "c0", "b1", "c1", "b2", "b3", "b4", "c2", "c3", "c4"), 1);
    EXPECT_EQ(ReadFCW_74F(h, 1, 1, 10, &domain, o[0], o[1], o[2], o[3], o[4], o[5], o[6], o[7], o[8], o[9]), 1);
    EXPECT_EQ(domain, 9);
    const std::vector<std::string> want74 = {"b0", "c0", "b1", "c1", "b2", "b3", "b4", "c2", "c3", "c4"};
    for (size_t i = 0; i < want74.size(); ++i)
        EXPECT_EQ(o.Get(i), Kept(want74[i])) << i;
    // 11ac differences in flash, three streams.
    std::vector<std::string> v12;
    // Gives "41" to "52", all different, so an output filled from the wrong key is noticed.
    for (int i = 1; i <= 12; ++i)
        v12.push_back(std::to_string(40 + i));
    EXPECT_EQ(WriteDiff_AC_D_3SS(h, 0, 0, 0, v12[0].c_str(), v12[1].c_str(), v12[2].c_str(), v12[3].c_str(),
                                 v12[4].c_str(), v12[5].c_str(), v12[6].c_str(), v12[7].c_str(), v12[8].c_str(),
                                 v12[9].c_str(), v12[10].c_str(), v12[11].c_str()),
              1);
    EXPECT_EQ(ReadDiff_AC_D_3SS(h, 0, 0, 0, o[0], o[1], o[2], o[3], o[4], o[5], o[6], o[7], o[8], o[9], o[10], o[11]), 1);
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(o.Get(i), Kept(v12[i])) << i;
    Outs ac(8);
    EXPECT_EQ(WriteDiff_AC(h, 1, "1", "2", "3", "4", "5", "6", "7", "8"), 1);
    EXPECT_EQ(ReadDiff_AC(h, 1, ac[0], ac[1], ac[2], ac[3], ac[4], ac[5], ac[6], ac[7]), 1);
    EXPECT_EQ(ac.Get(7), Kept("8"));
}

TEST_F(PowerTablesTest, ReadFCW38CDSendsSixteenLinesInOrder)
{
    int32_t domain = 0;
    Outs o(7);
    EXPECT_EQ(ReadFCW_38CD(h, 0, 1, &domain, o[0], o[1], o[2], o[3], o[4], o[5], o[6]), 0);  // nothing stored yet
    // Discards the lines of the failed read. Sent() hands over the lines collected since its last
    // call, so without this the comparison below would start with old ones.
    Sent();
    sim.WithModel([](dutsim::Model& m) {
        for (const char* name : {"REG_DOMAIN", "TX_POWER_CCK_A", "TX_POWER_CCK_B", "TX_POWER_HT40_1S_A",
                                 "TX_POWER_HT40_1S_B", "TX_POWER_DIFF_HT40_2S", "TX_POWER_DIFF_HT20", "TX_POWER_DIFF_OFDM"})
            m.flash[std::string("HW_WLAN0_") + name] = "1";
        return 0;
    });
    EXPECT_EQ(ReadFCW_38CD(h, 0, 1, &domain, o[0], o[1], o[2], o[3], o[4], o[5], o[6]), 1);
    std::vector<std::string> want;
    // Each value costs two lines, a "flash get" that names the key and a "flash read" that fetches
    // the reply: 8 keys make 16 lines.
    for (const char* name : {"REG_DOMAIN", "TX_POWER_CCK_A", "TX_POWER_CCK_B", "TX_POWER_HT40_1S_A", "TX_POWER_HT40_1S_B",
                             "TX_POWER_DIFF_HT40_2S", "TX_POWER_DIFF_HT20", "TX_POWER_DIFF_OFDM"}) {
        want.push_back(std::string("flash get HW_WLAN0_") + name);
        want.push_back("flash read");
    }
    EXPECT_EQ(Sent(), want);
    // Leaving out the two CCK keys saves four lines, 16 - 4 = 12.
    EXPECT_EQ(ReadFCW_38CD(h, 0, 2, &domain, o[0], o[1], o[2], o[3], o[4], o[5], o[6]), 1);  // no CCK for flag 2
    EXPECT_EQ(Sent().size(), 12U);
}

TEST_F(PowerTablesTest, ReadFCW74FNamesBThenCAndAcceptsOnlyItsInterface)
{
    const std::vector<std::string> names = {
        "REG_DOMAIN",                       "TX_POWER_5G_HT40_1S_B",            "TX_POWER_5G_HT40_1S_C",
        "TX_POWER_DIFF_5G_20BW1S_OFDM1T_B", "TX_POWER_DIFF_5G_40BW2S_20BW2S_B", "TX_POWER_DIFF_5G_40BW3S_20BW3S_B",
        "TX_POWER_DIFF_5G_20BW1S_OFDM1T_C", "TX_POWER_DIFF_5G_40BW2S_20BW2S_C", "TX_POWER_DIFF_5G_40BW3S_20BW3S_C"};
    // All keys hold the same text, so the order of the keys is proved by the lines sent and not by
    // the values. As the domain, the same "12" is parsed as the decimal number 12.
    StoreFlash(sim, 2, names, "12");
    int32_t domain = 0;
    Outs o(10);
    EXPECT_EQ(ReadFCW_74F(h, 2, 0, 10, &domain, o[0], o[1], o[2], o[3], o[4], o[5], o[6], o[7], o[8], o[9]), 1);
    std::vector<std::string> want;
    for (const auto& name : names) {
        want.push_back("flash get HW_WLAN2_" + name);
        want.push_back("flash read");
    }
    EXPECT_EQ(Sent(), want);
    EXPECT_EQ(domain, 12);
    EXPECT_EQ(o.Get(0), "untouched");  // CCK only for band flag 1
    EXPECT_EQ(o.Get(1), "untouched");
    for (size_t i = 2; i < 10; ++i)
        EXPECT_EQ(o.Get(i), Kept("12")) << i;
    // A reply that names another interface ends the read.
    sim.Reply("flash read", "data:HW_WLAN1_TX_POWER_5G_HT40_1S_B=77\a", 1);
    sim.Reply("flash read", "data:HW_WLAN2_REG_DOMAIN=1\a", 1);
    Outs p(10);
    EXPECT_EQ(ReadFCW_74F(h, 2, 0, 10, &domain, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9]), 0);
    EXPECT_EQ(p.Get(2), "untouched");
    EXPECT_EQ(Sent().size(), 4U);
}

TEST_F(PowerTablesTest, WriteFCW74FSendsElevenLinesAndStopsOnBareOk)
{
    // Selector 0 stands for letters A and B, and the 2 after it is the domain, which is sent
    // before any table.
    EXPECT_EQ(WriteFCW_74F(h, 0, 0, 2, "1", "2", "3", "4", "5", "6", "7", "8", "9", "a"), 1);
    const std::vector<std::string> want = {
        "flash set HW_WLAN0_REG_DOMAIN 2",
        "flash set HW_WLAN0_TX_POWER_CCK_A 1",
        "flash set HW_WLAN0_TX_POWER_CCK_B 2",
        "flash set HW_WLAN0_TX_POWER_HT40_1S_A 3",
        "flash set HW_WLAN0_TX_POWER_HT40_1S_B 4",
        "flash set HW_WLAN0_TX_POWER_DIFF_20BW1S_OFDM1T_A 5",
        "flash set HW_WLAN0_TX_POWER_DIFF_40BW2S_20BW2S_A 6",
        "flash set HW_WLAN0_TX_POWER_DIFF_40BW3S_20BW3S_A 7",
        "flash set HW_WLAN0_TX_POWER_DIFF_20BW1S_OFDM1T_B 8",
        "flash set HW_WLAN0_TX_POWER_DIFF_40BW2S_20BW2S_B 9",
        "flash set HW_WLAN0_TX_POWER_DIFF_40BW3S_20BW3S_B a",
    };
    EXPECT_EQ(Sent(), want);
    // The third line gets the bare "ok", so the call gives 0 after 3 of its 11 lines. The domain
    // and the first CCK value have gone out by then and nothing takes them back.
    sim.Reply("flash set HW_WLAN0_TX_POWER_CCK_B 2", "ok", 1);
    EXPECT_EQ(WriteFCW_74F(h, 0, 0, 2, "1", "2", "3", "4", "5", "6", "7", "8", "9", "a"), 0);
    EXPECT_EQ(Sent().size(), 3U);
}

TEST_F(PowerTablesTest, LoadersRestartTheInterface)
{
    // The last argument asks for the restart: down, up, then mp_start, with one pause of 300. With
    // 0, as further down, just the settings are sent.
    EXPECT_EQ(WriteFCW_38C_TSSI_MIPS(h, 1, "01", "02", "03", "04", 1), 1);
    EXPECT_EQ(Sent(), (std::vector<std::string>{
                          "iwpriv wlan1 set_mib pwrlevel_TSSICCK_A=01", "iwpriv wlan1 set_mib pwrlevel_TSSICCK_B=02",
                          "iwpriv wlan1 set_mib pwrlevel_TSSIHT40_1S_A=03", "iwpriv wlan1 set_mib pwrlevel_TSSIHT40_1S_B=04",
                          "ifconfig wlan1 down", "ifconfig wlan1 up", "iwpriv wlan1 mp_start"}));
    EXPECT_EQ(Pauses(), std::vector<int>{300});
    sim.Reply("ifconfig wlan1 down", "ok", 1);
    EXPECT_EQ(WriteFCW_38C_TSSI_MIPS(h, 1, "01", "02", "03", "04", 1), 0);
    // Four settings and the refused "down"; neither "up" nor mp_start follows, so the interface is
    // not started again by this call.
    EXPECT_EQ(Sent().size(), 5U);
    // Pauses() keeps its whole history, unlike Sent(), so the single 300 here is still the one
    // from the first call.
    EXPECT_EQ(Pauses(), std::vector<int>{300});  // stopped before the pause
    EXPECT_EQ(WriteFCW_TSSI_HT40_1S_D_3SS_MIPS(h, 0, 0, 1, "0c", "0d", 0), 1);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"iwpriv wlan0 set_mib pwrlevel_TSSI5GHT40_1S_C=0c",
                                                "iwpriv wlan0 set_mib pwrlevel_TSSI5GHT40_1S_D=0d"}));
    // Returns 1 although nothing is sent, so success alone does not prove that a value was loaded.
    EXPECT_EQ(WriteFCW_TSSI_HT40_1S_D_3SS_MIPS(h, 0, 0, 10, "0c", "0d", 0), 1);  // no settings for B, C
    EXPECT_TRUE(Sent().empty());
    // A loader line may be up to 4095 characters; longer values are refused.
    EXPECT_EQ(WriteFCW_TSSI_HT40_1S_D_3SS_MIPS(h, 0, 0, 0, std::string(4000, 'a').c_str(), "0", 0), 1);
    // The room for a line differs between the loaders: 4000 digits pass in the call above, 1000
    // are too many here. The two lines counted below both come from the call above, as a refused
    // call sends nothing.
    EXPECT_EQ(WriteFCW_38C_TSSI_MIPS(h, 0, std::string(1000, 'a').c_str(), "0", "0", "0", 0), 0);
    EXPECT_EQ(Sent().size(), 2U);
}

TEST_F(PowerTablesTest, EfuseLinesKeepTheirBlanks)
{
    // The second key of each pair has two blanks in front of it. They are part of the exact text
    // compared here, so tidying the format string would break this test.
    EXPECT_EQ(WriteEfuseFCW_HT40_1S_D(h, 0, 0, "01", "02"), 1);
    EXPECT_EQ(WriteEfuseFCW_HT40_1S(h, 1, "01", "02"), 1);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"iwpriv wlan0 efuse_set HW_TX_POWER_5G_HT40_1S_A=01",
                                                "iwpriv wlan0 efuse_set  HW_TX_POWER_5G_HT40_1S_B=02",
                                                "iwpriv wlan1 efuse_set HW_TX_POWER_5G_HT40_1S_A=01",
                                                "iwpriv wlan1 efuse_set  HW_TX_POWER_5G_HT40_1S_B=02"}));
    Outs o(8);
    // The result is ignored because the efuse is still empty; the first line sent is all that
    // matters.
    ReadEfuseDiff_AC(h, 1, o[0], o[1], o[2], o[3], o[4], o[5], o[6], o[7]);
    const auto lines = Sent();
    ASSERT_GE(lines.size(), 1U);
    EXPECT_EQ(lines[0], "iwpriv wlan1 efuse_get HW_TX_POWER_DIFF_5G_20BW1S_OFDM1T_A");
    // With a value under the first key the read gets as far as the second. Each value takes two
    // lines, so the second query stands at index 2.
    sim.WithModel([](dutsim::Model& m) { return m.wlan[1].efuse["HW_TX_POWER_DIFF_5G_20BW1S_OFDM1T_A"] = "1"; });
    ReadEfuseDiff_AC(h, 1, o[0], o[1], o[2], o[3], o[4], o[5], o[6], o[7]);
    EXPECT_EQ(Sent().at(2), "iwpriv wlan1 efuse_get  HW_TX_POWER_DIFF_5G_40BW2S_20BW2S_A");
    EXPECT_EQ(WriteFCW_38C_Efuse_Sync(h, 2), 1);
    EXPECT_EQ(Sent(), std::vector<std::string>{"iwpriv wlan2 efuse_sync"});
}

TEST_F(PowerTablesTest, LenientEfuseReadsAlwaysSucceed)
{
    Outs o(8);
    // This rule has no count, so it answers every fetch. The read still gives 1 and leaves its
    // outputs alone, which means a caller cannot tell from the result whether values arrived.
    sim.Reply("flash read", "error");
    EXPECT_EQ(ReadFCW_38C_Efuse(h, 1, 1, o[0], o[1], o[2], o[3], o[4], o[5], o[6]), 1);
    EXPECT_EQ(o.Get(0), "untouched");
    // Interface argument 1 ends up at wlan0 in this export, whereas the efuse read with 5 in the
    // round trip test reaches wlan2.
    EXPECT_EQ(Sent().at(0), "iwpriv wlan0 efuse_get HW_TX_POWER_CCK_A");
    sim.Reply("*", "ok");
    EXPECT_EQ(ReadFCW_17E_Efuse(h, 1, 0, o[0], o[1], o[2]), 1);
    EXPECT_EQ(ReadFCW_38C_Efuse_5G(h, 0, 0, 0, 0, o[0], o[1], o[2], o[3], o[4]), 1);
    // The "*" rule has no count and would go on answering "ok", so it has to go before the model's
    // own replies can be used again.
    sim.ClearRules();
    Sent();
    // The lenient half fills CCK and HT40; a bare "ok" to the first
    // difference query then ends the read with 0.
    sim.WithModel([](dutsim::Model& m) { return m.wlan[0].efuse["HW_TX_POWER_CCK_A"] = "3c"; });
    sim.Reply("iwpriv wlan0 efuse_get HW_TX_POWER_DIFF_20BW1S_OFDM1T_A", "ok", 1);
    Outs e(8);
    // The result is 0 although output 0 is already filled: values read before the stop stay in the
    // caller's buffers, and output 4, the first difference, keeps its marker.
    EXPECT_EQ(ReadFCW_43E_Efuse(h, 0, 0, e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7]), 0);
    EXPECT_EQ(e.Get(0), Kept("3c"));
    EXPECT_EQ(e.Get(4), "untouched");
}

TEST_F(PowerTablesTest, LettersRangesAndPathStyleValues)
{
    Outs o(8);
    // One key is stored for each distinct letter queried below, so a read that picks another
    // letter finds nothing and fails.
    StoreFlash(sim, 0, {"TX_POWER_5G_HT40_1S_B", "TX_POWER_5G_HT40_1S_C", "TX_POWER_CCK_A", "TX_POWER_CCK_B",
                        "TX_POWER_CCK_C"}, "1");
    StoreFlash(sim, 1, {"TX_POWER_HT40_1S_D"}, "1");
    // Selector 10 gives B, C; the CCK pair exports know only 1; path index 7
    // gives A, 2 gives C, 3 gives D.
    EXPECT_EQ(ReadFCW_HT40_1S_D_3SS(h, 0, 0, 10, o[0], o[1]), 1);
    EXPECT_EQ(ReadPowerCCK_3SS(h, 0, 10, o[0], o[1]), 1);
    EXPECT_EQ(ReadPowerCCK_Path(h, 0, 7, o[0]), 1);
    EXPECT_EQ(ReadPowerCCK_Path(h, 0, 2, o[0]), 1);
    EXPECT_EQ(ReadFCW_HT40_1S_Path(h, 1, 1, 3, o[0]), 1);
    std::vector<std::string> queries;
    // Drops the fetch lines, which are the same for every value, and keeps the queries that show
    // the chosen letters.
    for (const auto& line : Sent())
        if (line != "flash read")
            queries.push_back(line);
    EXPECT_EQ(queries, (std::vector<std::string>{
                           "flash get HW_WLAN0_TX_POWER_5G_HT40_1S_B", "flash get HW_WLAN0_TX_POWER_5G_HT40_1S_C",
                           "flash get HW_WLAN0_TX_POWER_CCK_A", "flash get HW_WLAN0_TX_POWER_CCK_B",
                           "flash get HW_WLAN0_TX_POWER_CCK_A", "flash get HW_WLAN0_TX_POWER_CCK_C",
                           "flash get HW_WLAN1_TX_POWER_HT40_1S_D"}));
    // The letter in the reply is not compared; a capture under two
    // characters leaves an empty text.
    sim.Reply("flash read", "data:HW_WLAN1_TX_POWER_CCK_B=1A2B\a", 1);
    EXPECT_EQ(ReadPowerCCK_Path(h, 1, 0, o[0]), 1);
    EXPECT_EQ(o.Get(0), "1A2B\a");
    sim.Reply("flash read", "data:HW_WLAN1_TX_POWER_CCK_B ", 1);
    EXPECT_EQ(ReadPowerCCK_Path(h, 1, 0, o[0]), 1);
    EXPECT_EQ(o.Get(0), "");
    // The reply ends right after the underscore, so there is not even a letter to capture and the
    // read fails. With "B " above there was something to capture, and the result was an empty text
    // and success.
    sim.Reply("flash read", "data:HW_WLAN1_TX_POWER_CCK_", 1);
    EXPECT_EQ(ReadPowerCCK_Path(h, 1, 0, o[0]), 0);
    // A value followed by a blank comes without the blank.
    sim.Reply("flash read", "data:HW_WLAN1_TX_POWER_CCK_D=1A2B \a", 1);
    EXPECT_EQ(ReadPowerCCK_Path(h, 1, 3, o[0]), 1);
    EXPECT_EQ(o.Get(0), "1A2B");
    Outs p(8);
    StoreFlash(sim, 1, {"TX_POWER_DIFF_5G_20BW1S_OFDM1T_D", "TX_POWER_DIFF_5G_40BW2S_20BW2S_D",
                        "TX_POWER_DIFF_5G_40BW3S_20BW3S_D", "TX_POWER_DIFF_5G_40BW4S_20BW4S_D",
                        "TX_POWER_DIFF_5G_80BW1S_160BW1S_D", "TX_POWER_DIFF_5G_80BW2S_160BW2S_D",
                        "TX_POWER_DIFF_5G_80BW3S_160BW3S_D", "TX_POWER_DIFF_5G_80BW4S_160BW4S_D"}, "0d");
    EXPECT_EQ(ReadDiff_AC_Path(h, 1, 0, 3, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]), 1);
    EXPECT_EQ(p.Get(7), Kept("0d"));
    // Eight differences at two lines each make 16; the other 8 belong to the four single-path
    // reads since the last Sent(), including the one that failed.
    EXPECT_EQ(Sent().size(), 16U + 8U);
    // Number not compared: interface 2 accepts a reply naming interface 5.
    sim.ClearRules();
    // Without a count this same reply answers all eight fetches, so it fits the first key and none
    // of the later ones.
    sim.Reply("flash read", "data:HW_WLAN5_TX_POWER_DIFF_5G_20BW1S_OFDM1T_A=77\a");
    Outs d(8);
    // The later keys match only up to the number: their outputs stay, the read goes on.
    EXPECT_EQ(ReadDiff_AC_D(h, 2, 0, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]), 1);
    EXPECT_EQ(d.Get(0), "77\a");
    EXPECT_EQ(d.Get(1), "untouched");
    // Eight keys at two lines each: the keys without a usable reply were still queried.
    EXPECT_EQ(Sent().size(), 16U);
    sim.ClearRules();
}

TEST_F(PowerTablesTest, OversizedDataReplySkipsOneValue)
{
    Outs o(2);
    sim.WithModel([](dutsim::Model& m) { return m.flash["HW_WLAN0_TX_POWER_CCK_B"] = "0b"; });
    // The rule serves one fetch, the one for the A value. The read skips that value, goes on to B
    // and still gives 1, so an unfilled output does not show in the result.
    sim.Reply("flash read", std::string(4500, 'x'), 1);
    EXPECT_EQ(ReadPowerCCK(h, 0, o[0], o[1]), 1);
    EXPECT_EQ(o.Get(0), "untouched");
    EXPECT_EQ(o.Get(1), Kept("0b"));
}

TEST_F(PowerTablesTest, BandFlagShortcutsAndRefusals)
{
    Outs o(2);
    // A band flag that an export has no table for gives 1 without sending a line, and a read
    // leaves its outputs untouched.
    EXPECT_EQ(WriteFCW_HT40_1S(h, 0, 1, "01", "02"), 1);
    EXPECT_EQ(WriteFCW_TSSI_HT40_1S_D_3SS(h, 0, 2, 0, "01", "02"), 1);
    EXPECT_EQ(ReadFCW_TSSI_HT40_1S_D_3SS(h, 0, 1, 0, o[0], o[1]), 1);
    EXPECT_EQ(o.Get(0), "untouched");
    EXPECT_TRUE(Sent().empty());
    // Values reach the device's shell: hexadecimal digits only, and a line
    // that fits the export's command buffer.
    EXPECT_EQ(WritePowerCCK(h, 0, "0a;reboot", "00"), 0);
    EXPECT_EQ(WritePowerCCK(h, 0, "00", nullptr), 0);
    // "flash set HW_WLAN0_TX_POWER_CCK_A " has 34 characters, so 230 digits make a line of 264.
    EXPECT_EQ(WritePowerCCK(h, 0, std::string(230, 'a').c_str(), "00"), 0);  // over 255 characters
    EXPECT_EQ(WriteFCW_38C_Efuse(h, 0, 0, "01", "02", "03", "0 4"), 0);
    // The bad value is the last of eight, yet no line goes out: all values are checked before the
    // first is sent, so a refusal leaves no half-written table. The same holds for the null second
    // value above.
    EXPECT_EQ(WriteDiff_AC(h, 0, "1", "2", "3", "4", "5", "6", "7", "$(x)"), 0);
    // The path is given as a letter here, not as an index, and it becomes part of the key, so a
    // character that is no path letter is refused.
    EXPECT_EQ(ReadFCW_RX_GAIN_PATH(h, 0, ';', o[0]), 0);
    EXPECT_TRUE(Sent().empty());
    // Selector 1 of the three-stream export writes letters C and D, which is why the read of path
    // 'D' returns the second value.
    EXPECT_EQ(WriteFCW_RX_GAIN_3SS(h, 1, 0, 1, "c", "d"), 1);
    EXPECT_EQ(ReadFCW_RX_GAIN_PATH(h, 1, 'D', o[0]), 1);
    EXPECT_EQ(o.Get(0), Kept("d"));
}

// The calibration pages store a table as its entries in decimal, one blank
// apart; the device's flash tool keeps them as two hexadecimal digits each,
// which is what a read returns.
TEST_F(PowerTablesTest, DecimalEntryListsReachTheFlashTool)
{
    Outs o(2);
    // Entries are decimal here even where they look hexadecimal: "10" is ten. The list goes into
    // the line unchanged, and the conversion happens in the device's flash tool.
    EXPECT_EQ(WriteFCW_HT40_1S_D(h, 0, 1, "01 02 127", "00 10 255"), 1);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"flash set HW_WLAN0_TX_POWER_HT40_1S_A 01 02 127",
                                                "flash set HW_WLAN0_TX_POWER_HT40_1S_B 00 10 255"}));
    EXPECT_EQ(ReadFCW_HT40_1S_D(h, 0, 1, o[0], o[1]), 1);
    // 1, 2 and 127 become 01, 02 and 7f, while 0, 10 and 255 become 00, 0a and ff. The text read
    // back therefore differs from the text written and cannot be passed to a write again as the
    // same list.
    EXPECT_EQ(o.Get(0), Kept("01027f"));
    EXPECT_EQ(o.Get(1), Kept("000aff"));
    // Clears the lines of the write and the read, so the check after the loop sees just what the
    // refused lists might have sent.
    Sent();
    // Only single blanks between entries: no empty entry, nothing else.
    for (const char* bad : {" 01", "01 ", "01  02", "01 02;reboot", "01\t02", "01,02"})
        EXPECT_EQ(WriteFCW_HT40_1S_D(h, 0, 1, bad, "00"), 0) << bad;
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace airbench::testing

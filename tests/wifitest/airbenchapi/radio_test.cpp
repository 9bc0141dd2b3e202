// Test-mode and radio settings: exact lines and results for every export
// against the four device behaviours, and the refusals of unsafe text.
#include "airbench_fixture.h"

namespace airbench::testing {
namespace {

using RadioTest = AirbenchTest;

// Runs the test-mode and radio exports against a simulated device and compares the command lines
// they send and the numbers they return. The first test hands a table of calls, expected lines and
// expected results to RunRuleTable; the later ones script a reply or fill the device model, then
// check what the export does with it. Sent() yields the lines gathered since it was last asked, so
// a test that reads it twice sees two separate batches. Output pointers get a known value
// beforehand, which shows whether a refused or failed call left them alone. The last test covers
// caller text that must be turned down before anything reaches the device.
TEST_F(RadioTest, LinesAndResultsForEachDeviceBehaviour)
{
    // The rows below capture v and text by reference, so both must live until RunRuleTable has
    // returned. What ends up in them is not compared here.
    int32_t v = 0;
    char text[AIRBENCH_TEXT_MAX];
    // These values go out in hexadecimal: 1, 2, 3, 18 with offset 0x3A00 must appear as
    // "set_reg_pg 3a00,1,2,3,12". The 18 is the entry that tells hex from decimal, since the
    // smaller ones look the same in both.
    static const int32_t pg[4] = {1, 2, 3, 18};
    // Order within a row's lines matters. SetPAType takes the interface down before set_mib, while
    // SetMode_5370A sends set_mib first and then cycles the interface; both finish with mp_start.
    // Several arguments are mapped, not copied: SetTRxS turns 1 into 4 and 2 into 0,
    // SetHW_RF_BandSelect turns 5 into band 1 and 0 into band 2, SetHW_RF_MAC turns 1 into 2.
    // SetRxGainMib uses the low byte of its path, so 'A' | 0x4100 still ends the name in A. An
    // unknown SetMode value sends an empty argument, but SetRFEType 6 sends nothing and gives 0.
    const std::vector<RuleRow> rows = {
        AckRow("StartTest", [](DUTContext* d) { return StartTest(d); }, "iwpriv wlan0 mp_start"),
        AckRow("StartTest_DualMac", [](DUTContext* d) { return StartTest_DualMac(d, 2); }, "iwpriv wlan2 mp_start"),
        AckRow("StopTest", [](DUTContext* d) { return StopTest(d, 1); }, "iwpriv wlan1 mp_stop"),
        OkStopRow("SetMode a", [](DUTContext* d) { return SetMode(d, 0, 1); }, {"iwpriv wlan1 mp_phyband a"}),
        OkStopRow("SetMode bg", [](DUTContext* d) { return SetMode(d, 1, 0); }, {"iwpriv wlan0 mp_phyband bg"}),
        OkStopRow("SetMode other", [](DUTContext* d) { return SetMode(d, 2, 0); }, {"iwpriv wlan0 mp_phyband "}),
        OkStopRow("SetMode_5370A", [](DUTContext* d) { return SetMode_5370A(d, 0, 1); },
                  {"iwpriv wlan1 set_mib phyBandSelect=2", "ifconfig wlan1 down", "ifconfig wlan1 up",
                   "iwpriv wlan1 mp_start"}),
        OkStopRow("SetMode_5370A 1", [](DUTContext* d) { return SetMode_5370A(d, 1, 0); },
                  {"iwpriv wlan0 set_mib phyBandSelect=1", "ifconfig wlan0 down", "ifconfig wlan0 up",
                   "iwpriv wlan0 mp_start"}),
        OkStopRow("SetMode_5370A other", [](DUTContext* d) { return SetMode_5370A(d, 7, 0); },
                  {"iwpriv wlan0 set_mib phyBandSelect=", "ifconfig wlan0 down", "ifconfig wlan0 up",
                   "iwpriv wlan0 mp_start"}),
        OkStopRow("SetChannel", [](DUTContext* d) { return SetChannel(d, 36, 1, 0, 0, 42, 1); },
                  {"iwpriv wlan0 mp_channel 36,channel2=42,syn=1"}),
        OkStopRow("SetBandwidth", [](DUTContext* d) { return SetBandwidth(d, 1, 0, 2, 3); },
                  {"iwpriv wlan2 mp_bandwidth 40M=1,shortGI=0,txsc=3"}),
        OkStopRow("SetDataRate", [](DUTContext* d) { return SetDataRate(d, 135, 0, 1, 0); },
                  {"iwpriv wlan1 mp_rate 135"}),
        OkStopRow("SetTxPower", [](DUTContext* d) { return SetTxPower(d, 9, 6, 20, 0, 0, 0, 22); },
                  {"iwpriv wlan0 mp_txpower patha=20,pathb=22"}),
        OkStopRow("SetTxPower_5329", [](DUTContext* d) { return SetTxPower_5329(d, 9, 6, 1, 0, 1, 0, 2, 3, 4); },
                  {"iwpriv wlan1 mp_txpower patha=1,pathb=2,pathc=3,pathd=4"}),
        OkStopRow("SetAntenna 12", [](DUTContext* d) { return SetAntenna(d, 12, 0, 0, 0, 0); },
                  {"iwpriv wlan0 mp_ant_tx "}),
        OkStopRow("SetAntenna 20 rx", [](DUTContext* d) { return SetAntenna(d, 20, 0, 0, 0, 5); },
                  {"iwpriv wlan0 mp_ant_rx abcd"}),
        OkStopRow("SetAntenna 7 rx", [](DUTContext* d) { return SetAntenna(d, 7, 0, 1, 0, 1); },
                  {"iwpriv wlan1 mp_ant_rx bc"}),
        OkStopRow("SetAntenna -1", [](DUTContext* d) { return SetAntenna(d, -1, 0, 0, 0, 2); },
                  {"iwpriv wlan0 mp_ant_tx "}),
        OkStopRow("SetRxGain_On", [](DUTContext* d) { return SetRxGain_On(d, 0); }, {"iwpriv wlan0 mp_set_rx_gain on"}),
        OkStopRow("SetRxGain_Off", [](DUTContext* d) { return SetRxGain_Off(d, 1); },
                  {"iwpriv wlan1 mp_set_rx_gain off"}),
        OkStopRow("SetRxGainMib", [](DUTContext* d) { return SetRxGainMib(d, 0, 'A' | 0x4100, "2a2b"); },
                  {"iwpriv wlan0 set_mib pwrlevel5GHT40_1S_A=2a2b"}),
        OkStopRow("StartDIG", [](DUTContext* d) { return StartDIG(d, 0); }, {"iwpriv wlan0 mp_dig on"}),
        OkStopRow("StopDIG", [](DUTContext* d) { return StopDIG(d, 2); }, {"iwpriv wlan2 mp_dig off"}),
        OkStopRow("StartKFREE", [](DUTContext* d) { return StartKFREE(d, 0); }, {"iwpriv wlan0 do_kfree on"}),
        OkStopRow("StopKFREE", [](DUTContext* d) { return StopKFREE(d, 0); }, {"iwpriv wlan0 do_kfree off"}),
        OkStopRow("SetPAType", [](DUTContext* d) { return SetPAType(d, 1, 2); },
                  {"ifconfig wlan1 down", "iwpriv wlan1 set_mib pa_type=2", "ifconfig wlan1 up",
                   "iwpriv wlan1 mp_start"}),
        OkStopRow("SetPAType_5370A", [](DUTContext* d) { return SetPAType_5370A(d, 0, 1); },
                  {"ifconfig wlan0 down", "iwpriv wlan0 set_mib use_intpa5370A=1", "ifconfig wlan0 up",
                   "iwpriv wlan0 mp_start"}),
        OkStopRow("SetRFEType 3", [](DUTContext* d) { return SetRFEType(d, 0, 3); },
                  {"ifconfig wlan0 down", "iwpriv wlan0 set_mib rfe_type=3", "iwpriv wlan0 set_mib use_ext_pa=1",
                   "iwpriv wlan0 set_mib use_ext_lna=1", "ifconfig wlan0 up", "iwpriv wlan0 mp_start"}),
        OkStopRow("SetRFEType 0", [](DUTContext* d) { return SetRFEType(d, 1, 0); },
                  {"ifconfig wlan1 down", "iwpriv wlan1 set_mib rfe_type=0", "iwpriv wlan1 set_mib use_ext_pa=0",
                   "iwpriv wlan1 set_mib use_ext_lna=0", "ifconfig wlan1 up", "iwpriv wlan1 mp_start"}),
        {"SetRFEType 6", [](DUTContext* d) { return SetRFEType(d, 0, 6); }, {}, 0, 0, 0, 0, 0},
        OkStopRow("SetTxPwrLmtIndex", [](DUTContext* d) { return SetTxPwrLmtIndex(d, 0, 1); },
                  {"ifconfig wlan0 down", "iwpriv wlan0 set_mib txpwr_lmt_index=1", "ifconfig wlan0 up",
                   "iwpriv wlan0 mp_start"}),
        OkStopRow("SetRegDomain", [](DUTContext* d) { return SetRegDomain(d, 0, 3); },
                  {"ifconfig wlan0 down", "iwpriv wlan0 set_mib regdomain=3", "ifconfig wlan0 up",
                   "iwpriv wlan0 mp_start"}),
        OkStopRow("SetTRxS 1", [](DUTContext* d) { return SetTRxS(d, 0, 1); }, {"iwpriv wlan0 write_reg b,40,4"}),
        OkStopRow("SetTRxS 0", [](DUTContext* d) { return SetTRxS(d, 1, 2); }, {"iwpriv wlan1 write_reg b,40,0"}),
        OkStopRow("WriteTargetPower", [](DUTContext* d) { return WriteTargetPower(d, 0, 30); },
                  {"iwpriv wlan0 set_mib target_pwr=30"}),
        QueryRow("ReadTargetPower", [&](DUTContext* d) { return ReadTargetPower(d, 2, &v); },
                 {"iwpriv wlan2 get_mib target_pwr>//tmp//MP.txt", "flash read"}),
        OkStopRow("SetTxPowerByRate", [](DUTContext* d) { return SetTxPowerByRate(d, 1, 1); },
                  {"iwpriv wlan1 set_mib pwr_by_rate=1"}),
        OkStopRow("SetHW_RF_MAC 1", [](DUTContext* d) { return SetHW_RF_MAC(d, 0, 1); },
                  {"iwpriv wlan0 set_mib macPhyMode=2"}),
        OkStopRow("SetHW_RF_MAC 0", [](DUTContext* d) { return SetHW_RF_MAC(d, 0, 0); },
                  {"iwpriv wlan0 set_mib macPhyMode=0"}),
        OkStopRow("SetHW_RF_BandSelect 2G", [](DUTContext* d) { return SetHW_RF_BandSelect(d, 0, 5); },
                  {"iwpriv wlan0 set_mib mp_specific=1", "iwpriv wlan0 set_mib phyBandSelect=1"}),
        OkStopRow("SetHW_RF_BandSelect 5G", [](DUTContext* d) { return SetHW_RF_BandSelect(d, 1, 0); },
                  {"iwpriv wlan1 set_mib mp_specific=1", "iwpriv wlan1 set_mib phyBandSelect=2"}),
        OkStopRow("SetHW_EFUSE_TYPE", [](DUTContext* d) { return SetHW_EFUSE_TYPE(d, 0, 1, 2); },
                  {"iwpriv wlan0 set_mib trsw_pape_C9=1", "iwpriv wlan0 set_mib trsw_pape_CC=2"}),
        {"Check_EFUSE_TYPE_Support", [](DUTContext* d) { return Check_EFUSE_TYPE_Support(d); },
         {"iwpriv wlan0 get_mib trsw_pape_C9 > //tmp//MP.txt", "flash read"}, 0, -1, 0, -1, 1},
        OkStopRow("WriteFlashCMD", [](DUTContext* d) { return WriteFlashCMD(d, "HW_WLAN0_REG_DOMAIN 1"); },
                  {"flash set HW_WLAN0_REG_DOMAIN 1"}),
        OkStopRow("SetAggEn", [](DUTContext* d) { return SetAggEn(d, 0, 1); }, {"iwpriv wlan0 set_mib aggEn=1"}),
        OkStopRow("WriteRFE", [](DUTContext* d) { return WriteRFE(d, 1, "2"); }, {"flash set HW_WLAN1_11N_RFE_TYPE 2"}),
        {"GetHW_ADC", [&](DUTContext* d) { return GetHW_ADC(d, 0, text); },
         {"iwpriv wlan0 mp_adc lamode,1,1,0,0,0,4,0,0,1,0", "flash read"}, 0, 0, 0, 0, 2},
        {"GetHW_ADC_Reset", [](DUTContext* d) { return GetHW_ADC_Reset(d, 0, "mp_adc reset"); },
         {"iwpriv wlan0 mp_adc reset"}, 1, 1, 1, 0, 1},
        OkStopRow("SetTSSIOnOff", [](DUTContext* d) { return SetTSSIOnOff(d, 0, 1); },
                  {"flash set HW_WLAN0_11N_TSSI_ENABLE 1"}),
        OkStopRow("SetPowerByRateTSSI", [](DUTContext* d) { return SetPowerByRateTSSI(d, 0, 0x3A00, pg); },
                  {"iwpriv wlan0 set_reg_pg 3a00,1,2,3,12"}),
        {"SetTSSI", [](DUTContext* d) { return SetTSSI(d, 1, 1); },
         {"iwpriv wlan1 set_mib tssi_enable=1", "flash read"}, 1, 0, 1, 0, 2},
    };
    // Lines and return values are checked by this call. The values stored through the output
    // pointers are covered by TargetPowerAndAdcReadTheirValues.
    RunRuleTable(sim, clock, rows);
}

// SetAntennaDiv goes on to dvyAnt_set when its set_mib line is answered with a bare "ok"; another
// reply ends it at once with 1. The result therefore runs against intuition: 1 after one line, and
// 0 when both lines were answered "ok".
TEST_F(RadioTest, AntennaDiversitySendsItsSecondLineOnlyAfterBareOk)
{
    // With the device's normal reply the call ends after set_mib, so one line is expected.
    EXPECT_EQ(SetAntennaDiv(h, 3, 0), 1);
    EXPECT_EQ(Sent(), std::vector<std::string>{"iwpriv wlan0 set_mib antdiv_select=3"});
    // This rule has no count and has to last: it answers both lines of the next call and the first
    // line of the call after that.
    sim.Reply("*", "ok");
    EXPECT_EQ(SetAntennaDiv(h, 3, 1), 0);
    // The wlan0 line from the first call is absent because the earlier Sent() already took it.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"iwpriv wlan1 set_mib antdiv_select=3", "iwpriv wlan1 dvyAnt_set 3"}));
    // The first line still gets "ok", so the second goes out, and its different answer turns the
    // result from 0 into 1.
    sim.Echo("iwpriv wlan1 dvyAnt_set 3", 1);
    EXPECT_EQ(SetAntennaDiv(h, 3, 1), 1);
}

// A read that matches returns 1 and stores its value; one that does not returns 0 and leaves the
// caller's variable as it was. The checks build on each other, because the value kept after a
// failed read is the one stored by the read before it.
TEST_F(RadioTest, TargetPowerAndAdcReadTheirValues)
{
    // Each interface gets its own number, so a read that asked the wrong interface would show up
    // as a wrong value and not pass by chance.
    sim.WithModel([](dutsim::Model& m) {
        m.wlan[0].mib["target_pwr"] = "28";
        m.wlan[1].mib["target_pwr"] = "29";
        m.wlan[2].mib["target_pwr"] = "30";
        m.wlan[1].adc = "1a2b";
        return 0;
    });
    // Starts at a value the model does not hold, so the first check proves that 28 was stored.
    int32_t power = -1;
    EXPECT_EQ(ReadTargetPower(h, 0, &power), 1);
    EXPECT_EQ(power, 28);
    EXPECT_EQ(ReadTargetPower(h, 1, &power), 1);
    EXPECT_EQ(power, 29);
    EXPECT_EQ(ReadTargetPower(h, 2, &power), 0);  // wlan2's reply, scanned with the wlan1 pattern
    // Still the 29 from the wlan1 read. The 30 held for wlan2 is not stored, because the literal
    // interface name fails to match before the number is reached.
    EXPECT_EQ(power, 29);
    char adc[AIRBENCH_TEXT_MAX] = "";
    EXPECT_EQ(GetHW_ADC(h, 1, adc), 1);
    // The caller receives the whole reply with its "data:wlan1" prefix, not just the 1a2b behind
    // it.
    EXPECT_STREQ(adc, "data:wlan1     mp_adc:1a2b");
    // Neither a reply that is no data reply nor one too long for the buffer
    // (a failed receive) gives ADC text.
    for (const std::string& reply : {std::string(1100, 'x'), "data:wlan1     mp_adc:" + std::string(4500, '1')}) {
        // Replaces the answer to "flash read" for one call; the mp_adc line before it still gets
        // the model's own answer.
        sim.Reply("flash read", reply, 1);
        EXPECT_EQ(GetHW_ADC(h, 1, adc), 0) << reply.size();
        // The text from the successful read above must survive both failures, so the buffer may be
        // written after the reply has been accepted and not earlier.
        EXPECT_STREQ(adc, "data:wlan1     mp_adc:1a2b");
    }
    EXPECT_EQ(Check_EFUSE_TYPE_Support(h), 0);  // the device knows no trsw_pape_C9
    // The export takes no interface argument and asks wlan0, so the entry has to be put into
    // wlan[0]. Together with the -1 expected in the table, the result has three values: 1 present,
    // 0 unknown to the device, and -1 for some of the failing behaviours.
    sim.WithModel([](dutsim::Model& m) { return m.wlan[0].mib["trsw_pape_C9"] = "1"; });
    EXPECT_EQ(Check_EFUSE_TYPE_Support(h), 1);
}

// Text that reaches the device's shell must be of its kind and fit the
// command buffer; anything else is refused before a line is sent.
TEST_F(RadioTest, UnsafeOrOversizedTextIsRefusedUnsent)
{
    // Made of harmless letters, so the calls using it can be refused for their length alone.
    const std::string longToken(1024, 'a');
    // The argument would be fine up to the semicolon, which would start a second command in the
    // device's shell. The next call does the same with a command substitution.
    EXPECT_EQ(WriteFlashCMD(h, "HW_X 1; reboot"), 0);
    EXPECT_EQ(WriteFlashCMD(h, "HW_X $(id)"), 0);
    EXPECT_EQ(WriteFlashCMD(h, ("HW_X " + longToken).c_str()), 0);
    // A null text has to give 0 like any other refused text, without being read.
    EXPECT_EQ(WriteFlashCMD(h, nullptr), 0);
    EXPECT_EQ(SetRxGainMib(h, 0, 'A', "2a|sh"), 0);
    // The path character becomes part of the mib name and so reaches the shell as well; it is
    // checked just like the value text.
    EXPECT_EQ(SetRxGainMib(h, 0, ';', "2a"), 0);
    EXPECT_EQ(SetRxGainMib(h, 0, 'A', longToken.c_str()), 0);
    EXPECT_EQ(WriteRFE(h, 0, "1&&x"), 0);
    // The fixed part "flash set HW_WLAN0_11N_RFE_TYPE " takes 32 characters, so 100 digits make a
    // line of 132.
    EXPECT_EQ(WriteRFE(h, 0, std::string(100, '1').c_str()), 0);  // line over 127 characters
    // This text is placed directly behind "iwpriv wlan0 ", which is why separators and backquotes
    // in it are turned down.
    EXPECT_EQ(GetHW_ADC_Reset(h, 0, "mp_start;reboot"), 0);
    EXPECT_EQ(GetHW_ADC_Reset(h, 0, "a`b`"), 0);
    // Commas, letters and "=" are accepted by this export elsewhere, as in "1,2,tssi=3"; here the
    // space and the ">" are what is refused.
    EXPECT_EQ(TxPowerTrackTSSI_ON_D(h, 0, "1 >/x"), 0);
    // One check for all the calls above: returning 0 is not enough, since a line could have been
    // sent before the refusal.
    EXPECT_TRUE(Sent().empty());
    // The longest lines that fit are sent.
    EXPECT_EQ(WriteRFE(h, 0, std::string(127 - 32, '1').c_str()), 1);
    // 32 fixed characters plus 95 digits give exactly 127, the upper limit. One digit more would
    // be refused.
    EXPECT_EQ(Sent().at(0).size(), 127U);
}

}  // namespace
}  // namespace airbench::testing

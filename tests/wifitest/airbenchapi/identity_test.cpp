// MAC, IP and SSID settings and the driver's capability read-outs.
#include "airbench_fixture.h"

namespace airbench::testing {
namespace {

using IdentityTest = AirbenchTest;

// Rows hold a label, a call and the lines it must send. The index argument selects the key:
// WriteMACAddress 0 goes to HW_NIC0_ADDR and 11 to HW_WLAN1_WLAN_ADDR4, while WriteMACAddress_New
// takes interface and index separately, so (1, 3) gives HW_WLAN1_WLAN_ADDR3. Its index 13 gives
// ELAN_MAC_ADDR, which carries no interface number. SSID indexes from 1 up name the VAP one lower:
// 5 writes WLAN0_VAP4_SSID and 1 reads WLAN0_VAP0_SSID.
TEST_F(IdentityTest, LinesAndResultsForEachDeviceBehaviour)
{
    // The read rows capture this buffer and v by reference, so both must live until RunRuleTable
    // returns. Their contents are not compared in this test; the tests below do that.
    char t[AIRBENCH_TEXT_MAX];
    int32_t v = 0;
    // Indexes past the mapped ones behave differently per function, so those rows are written out
    // in full. WriteMACAddress 12 and WriteSSID 6 send no line, ReadMACAddress 12 and ReadSSID 6
    // skip the query but still send "flash read", and ReadTX_PWR_LMT 7 sends nothing. The efuse
    // rows keep the key HW_WLAN0_WLAN_ADDR for interfaces 0, 1 and 2; there the wlan number after
    // iwpriv chooses the interface.
    const std::vector<RuleRow> rows = {
        OkStopRow("WriteWlanMACAddress", [](DUTContext* d) { return WriteWlanMACAddress(d, 1, "00E04C8196A1"); },
                  {"flash set HW_WLAN1_WLAN_ADDR 00E04C8196A1"}),
        OkStopRow("WriteMACAddress 0", [](DUTContext* d) { return WriteMACAddress(d, 0, "001122334455"); },
                  {"flash set HW_NIC0_ADDR 001122334455"}),
        OkStopRow("WriteMACAddress 11", [](DUTContext* d) { return WriteMACAddress(d, 11, "001122334455"); },
                  {"flash set HW_WLAN1_WLAN_ADDR4 001122334455"}),
        {"WriteMACAddress 12", [](DUTContext* d) { return WriteMACAddress(d, 12, "001122334455"); }, {}, 1, 1, 1, 1, 0},
        OkStopRow("WriteMACAddress_New 3", [](DUTContext* d) { return WriteMACAddress_New(d, 1, 3, "001122334455"); },
                  {"flash set HW_WLAN1_WLAN_ADDR3 001122334455"}),
        OkStopRow("WriteMACAddress_New 0", [](DUTContext* d) { return WriteMACAddress_New(d, 2, 0, "001122334455"); },
                  {"flash set HW_WLAN2_WLAN_ADDR 001122334455"}),
        OkStopRow("WriteMACAddress_New 13", [](DUTContext* d) { return WriteMACAddress_New(d, 0, 13, "001122334455"); },
                  {"flash set ELAN_MAC_ADDR 001122334455"}),
        OkStopRow("WriteEfuseMACAddress", [](DUTContext* d) { return WriteEfuseMACAddress(d, 1, "001122334455"); },
                  {"iwpriv wlan1 efuse_set HW_WLAN0_WLAN_ADDR=001122334455"}),
        QueryRow("ReadWlanMACAddress", [&](DUTContext* d) { return ReadWlanMACAddress(d, 2, t); },
                 {"flash get HW_WLAN2_WLAN_ADDR", "flash read"}),
        QueryRow("ReadMACAddress", [&](DUTContext* d) { return ReadMACAddress(d, 1, t); },
                 {"flash get HW_NIC1_ADDR", "flash read"}, true),
        {"ReadMACAddress 12", [&](DUTContext* d) { return ReadMACAddress(d, 12, t); }, {"flash read"}, 1, 1, 1, 0, 1},
        QueryRow("ReadMACAddress_New", [&](DUTContext* d) { return ReadMACAddress_New(d, 0, 12, t); },
                 {"flash get WLAN_MAC_ADDR", "flash read"}, true),
        QueryRow("ReadEfuseMACAddress", [&](DUTContext* d) { return ReadEfuseMACAddress(d, 2, t); },
                 {"iwpriv wlan2 efuse_get HW_WLAN0_WLAN_ADDR", "flash read"}),
        QueryRow("ReadEfuseMACAddress_17e", [&](DUTContext* d) { return ReadEfuseMACAddress_17e(d, 0, t); },
                 {"iwpriv wlan0 efuse_get HW_WLAN0_WLAN_ADDR", "flash read"}),
        OkStopRow("WriteIPAddr", [](DUTContext* d) { return WriteIPAddr(d, "192.168.1.254"); },
                  {"flash set IP_ADDR 192.168.1.254"}),
        QueryRow("ReadIPAddr", [&](DUTContext* d) { return ReadIPAddr(d, t); }, {"flash get IP_ADDR", "flash read"}),
        OkStopRow("WriteNetmask", [](DUTContext* d) { return WriteNetmask(d, "255.255.255.0"); },
                  {"flash set SUBNET_MASK 255.255.255.0"}),
        QueryRow("ReadNetmask", [&](DUTContext* d) { return ReadNetmask(d, t); }, {"flash get SUBNET_MASK", "flash read"}),
        OkStopRow("WriteGateway", [](DUTContext* d) { return WriteGateway(d, "10.0.0.1"); },
                  {"flash set DEFAULT_GATEWAY 10.0.0.1"}),
        QueryRow("ReadGateway", [&](DUTContext* d) { return ReadGateway(d, t); },
                 {"flash get DEFAULT_GATEWAY", "flash read"}),
        OkStopRow("WriteSSID", [](DUTContext* d) { return WriteSSID(d, 5, "Lab-5G_1"); },
                  {"flash set WLAN0_VAP4_SSID Lab-5G_1"}),
        {"WriteSSID 6", [](DUTContext* d) { return WriteSSID(d, 6, "x"); }, {}, 1, 1, 1, 1, 0},
        QueryRow("ReadSSID", [&](DUTContext* d) { return ReadSSID(d, 1, t); }, {"flash get WLAN0_VAP0_SSID", "flash read"},
                 true),
        {"ReadSSID 6", [&](DUTContext* d) { return ReadSSID(d, 6, t); }, {"flash read"}, 1, 1, 1, 0, 1},
        QueryRow("ReadHW_CHIP", [&](DUTContext* d) { return ReadHW_CHIP(d, 1, t); },
                 {"cat .//proc//wlan1//mib_rf |grep chipVersion", "flash read"}),
        QueryRow("ReadRFEType", [&](DUTContext* d) { return ReadRFEType(d, 0, t); },
                 {"cat .//proc//wlan0//mib_rf |grep rfe_type", "flash read"}),
        QueryRow("ReadEFUSE_KFREE_ENABLE", [&](DUTContext* d) { return ReadEFUSE_KFREE_ENABLE(d, 2, &v); },
                 {"cat .//proc//wlan2//mib_rf |grep kfree_enable", "flash read"}),
        QueryRow("ReadHW_ANTDIV_TYPE", [&](DUTContext* d) { return ReadHW_ANTDIV_TYPE(d, 0, t); },
                 {"cat .//proc//wlan0//mib_rf |grep Antdiv_Type", "flash read"}),
        QueryRow("ReadHW_ANTDIV_STATUS", [&](DUTContext* d) { return ReadHW_ANTDIV_STATUS(d, 0, t); },
                 {"cat .//proc//wlan0//mib_rf |grep Antdiv |grep switch", "flash read"}),
        QueryRow("ReadTX_PWR_LMT", [&](DUTContext* d) { return ReadTX_PWR_LMT(d, 0, 6, t); },
                 {"cat .//proc//wlan0//mib_rf |grep txpwr_lmt_VHT2S", "flash read"}),
        {"ReadTX_PWR_LMT 7", [&](DUTContext* d) { return ReadTX_PWR_LMT(d, 0, 7, t); }, {}, 0, 0, 0, 0, 0},
        QueryRow("ReadHW_RF_D", [&](DUTContext* d) { return ReadHW_RF_D(d, 1, t); },
                 {"cat .//proc//wlan1//mib_rf |grep MIMO_TR_hw_support", "flash read"}),
        QueryRow("ReadHW_RF", [&](DUTContext* d) { return ReadHW_RF(d, t); },
                 {"cat .//proc//wlan0//mib_rf |grep MIMO_TR_hw_support", "flash read"}),
        QueryRow("ReadHW_RF_MAC", [&](DUTContext* d) { return ReadHW_RF_MAC(d, t); },
                 {"cat /proc/wlan0/mib_rf |grep macPhyMode", "flash read"}),
    };
    RunRuleTable(sim, clock, rows);
}

// Round trips: a write stores the value in the simulated device and the matching read fetches it.
// One buffer serves all reads and neighbouring values differ, so a read that returned 1 without
// filling it would fail on the text left by the read before.
TEST_F(IdentityTest, ValuesWrittenReadBackThroughTheDevice)
{
    char text[AIRBENCH_TEXT_MAX] = "";
    EXPECT_EQ(WriteMACAddress(h, 3, "00E04C000001"), 1);
    EXPECT_EQ(ReadMACAddress(h, 3, text), 1);
    EXPECT_STREQ(text, "00E04C000001\a");  // the byte after the value stays attached
    EXPECT_EQ(WriteMACAddress_New(h, 1, 3, "00E04C000003"), 1);
    EXPECT_EQ(ReadMACAddress_New(h, 1, 3, text), 1);
    EXPECT_STREQ(text, "00E04C000003\a");
    EXPECT_EQ(WriteIPAddr(h, "192.168.1.254"), 1);
    EXPECT_EQ(ReadIPAddr(h, text), 1);
    EXPECT_STREQ(text, "192.168.1.254\a");
    // Interface 2 is reached through the wlan2 part of the line, although the efuse key itself
    // says WLAN0.
    EXPECT_EQ(WriteEfuseMACAddress(h, 2, "00E04C000002"), 1);
    EXPECT_EQ(ReadEfuseMACAddress(h, 2, text), 1);
    EXPECT_STREQ(text, "00E04C000002\a");
    EXPECT_EQ(WriteSSID(h, 0, "lab_ap"), 1);
    EXPECT_EQ(ReadSSID(h, 0, text), 1);
    EXPECT_STREQ(text, "lab_ap\a");
    // Stored directly in the model because WriteSSID refuses a name with a blank. Index 2 reads
    // WLAN0_VAP1_SSID.
    sim.WithModel([](dutsim::Model& m) { return m.flash["WLAN0_VAP1_SSID"] = "two words"; });
    EXPECT_EQ(ReadSSID(h, 2, text), 1);
    // The value ends at the first blank, so neither the second word nor the trailing byte seen in
    // the reads above is taken.
    EXPECT_STREQ(text, "two");
}

// Checks how strictly a reply's key is compared with the one asked for: ReadWlanMACAddress insists
// on one interface number, ReadMACAddress_New accepts other numbers.
TEST_F(IdentityTest, PatternsNameTheirInterface)
{
    char text[AIRBENCH_TEXT_MAX] = "kept";
    sim.WithModel([](dutsim::Model& m) {
        // The address is present in flash, so the 0 expected below comes from matching the reply
        // and not from a missing value.
        m.flash["HW_WLAN2_WLAN_ADDR"] = "00E04C000022";
        m.flash["HW_WLAN7_WLAN_ADDR3"] = "00E04C000073";
        return 0;
    });
    EXPECT_EQ(ReadWlanMACAddress(h, 2, text), 0);  // scanned with the HW_WLAN1 pattern
    EXPECT_STREQ(text, "kept");
    // The numbers of the reply's name are matched and dropped, not compared.
    sim.Reply("flash read", "data:HW_WLAN7_WLAN_ADDR3=00E04C000073\a", 1);
    // Interface 1 was asked for and the scripted reply names WLAN7, yet the address is accepted.
    EXPECT_EQ(ReadMACAddress_New(h, 1, 3, text), 1);
    EXPECT_STREQ(text, "00E04C000073\a");
    // Reset first, so that the next check can tell an untouched buffer from one that was filled.
    strcpy(text, "kept");
    sim.Reply("flash read", "data:HW_WLAN1_WLAN_ADDR3=", 1);  // numbers only: still 1
    EXPECT_EQ(ReadMACAddress_New(h, 1, 3, text), 1);
    // With nothing after the equals sign the buffer keeps its old text although the result is 1. A
    // caller that must tell the two apart has to set the buffer before the call.
    EXPECT_STREQ(text, "kept");
}

// Interfaces 0 and 1 get different values under MIMO_TR_hw_support, so reading the wrong one shows
// up as 1T1R instead of 2T2R or the reverse.
TEST_F(IdentityTest, DriverCapabilities)
{
    sim.WithModel([](dutsim::Model& m) {
        auto& f = m.wlan[1].mibRf;
        f["chipVersion"] = "TNL4643C";
        f["rfe_type"] = "3";
        f["kfree_enable"] = "1";
        f["Antdiv_Type"] = "RX_ANTDIV";
        // The key needs both words, because the query greps for Antdiv and then for switch.
        // Antdiv_Type passes the first grep and is dropped by the second.
        f["Antdiv switch"] = "A2";
        // Index 3 of ReadTX_PWR_LMT selects HT1S; in the rule table above index 6 selects VHT2S.
        f["txpwr_lmt_HT1S"] = "40";
        f["MIMO_TR_hw_support"] = "2T2R";
        m.wlan[0].mibRf["macPhyMode"] = "1";
        m.wlan[0].mibRf["MIMO_TR_hw_support"] = "1T1R";
        m.wlan[2].present = false;
        return 0;
    });
    char text[AIRBENCH_TEXT_MAX] = "";
    int32_t enabled = 0;
    EXPECT_EQ(ReadHW_CHIP(h, 1, text), 1);
    EXPECT_STREQ(text, "TNL4643C\a");
    EXPECT_EQ(ReadRFEType(h, 1, text), 1);
    EXPECT_STREQ(text, "3\a");
    // This read-out delivers a number, so no trailing byte is left to compare as in the text
    // read-outs.
    EXPECT_EQ(ReadEFUSE_KFREE_ENABLE(h, 1, &enabled), 1);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(ReadHW_ANTDIV_TYPE(h, 1, text), 1);
    EXPECT_STREQ(text, "RX_ANTDIV\a");
    EXPECT_EQ(ReadHW_ANTDIV_STATUS(h, 1, text), 1);
    EXPECT_STREQ(text, "A2\a");
    EXPECT_EQ(ReadTX_PWR_LMT(h, 1, 3, text), 1);
    EXPECT_STREQ(text, "40\a");
    EXPECT_EQ(ReadHW_RF_D(h, 1, text), 1);
    EXPECT_STREQ(text, "2T2R\a");
    // ReadHW_RF and ReadHW_RF_MAC take no interface and ask wlan0, hence the values stored for
    // interface 0.
    EXPECT_EQ(ReadHW_RF(h, text), 1);
    EXPECT_STREQ(text, "1T1R\a");
    EXPECT_EQ(ReadHW_RF_MAC(h, text), 1);
    EXPECT_STREQ(text, "1\a");
    // An absent interface leaves no output to read: no stale value.
    EXPECT_EQ(ReadHW_CHIP(h, 2, text), 0);
    // The text is still the one from ReadHW_RF_MAC, which shows that the failed read did not touch
    // the buffer.
    EXPECT_STREQ(text, "1\a");
}

// Values become part of the command line, so they are checked before sending. A refused value
// gives 0 and no datagram leaves.
TEST_F(IdentityTest, AddressesAndNamesOutsideTheirKindAreRefusedUnsent)
{
    EXPECT_EQ(WriteWlanMACAddress(h, 0, "00:11:22:33:44:55;"), 0);
    // Ten hex digits instead of the twelve of a full address; the next call has twelve characters,
    // but G is not a hex digit.
    EXPECT_EQ(WriteWlanMACAddress(h, 0, "0011223344"), 0);
    EXPECT_EQ(WriteMACAddress(h, 0, "00112233445G"), 0);
    EXPECT_EQ(WriteMACAddress_New(h, 0, 0, nullptr), 0);
    EXPECT_EQ(WriteEfuseMACAddress(h, 0, "$(reboot)"), 0);
    EXPECT_EQ(WriteIPAddr(h, "1.2.3.4 && reboot"), 0);
    // Three parts do not make an address, and 256 in the netmask below is one above the largest
    // value of a part.
    EXPECT_EQ(WriteIPAddr(h, "1.2.3"), 0);
    EXPECT_EQ(WriteNetmask(h, "255.255.255.256"), 0);
    EXPECT_EQ(WriteGateway(h, ""), 0);
    // The device may hold a name with a blank, as the "two words" case shows, but it cannot be
    // written through this call.
    EXPECT_EQ(WriteSSID(h, 0, "my ap"), 0);
    EXPECT_EQ(WriteSSID(h, 0, "ap|x"), 0);
    // "flash set " takes 10 characters, so with the 120 of the name the line has at least 130 even
    // before the key is counted.
    EXPECT_EQ(WriteSSID(h, 0, std::string(120, 'a').c_str()), 0);  // line over 127 characters
    // One check covers the whole test: had one of the calls above sent a line, it would be listed
    // here.
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace airbench::testing

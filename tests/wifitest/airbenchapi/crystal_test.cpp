// Crystal, thermal and front-end settings in flash and efuse, live settings,
// driver queries, test-mode version and the logic-analyser capture.
#include "airbench_fixture.h"

namespace airbench::testing {
namespace {

using CrystalTest = AirbenchTest;

TEST_F(CrystalTest, LinesAndResultsForEachDeviceBehaviour)
{
    // The calls stored in the rows write here through references, so these must outlive
    // RunRuleTable. The values are not compared in this test.
    int32_t v = 0, w = 0;
    char t[AIRBENCH_TEXT_MAX];
    std::vector<RuleRow> rows;
    // Pairs the writer and reader of one setting. A null reader means no read row from the loop;
    // ReadXCAP and ReadThermalTSSI take an extra text argument and get their own rows below.
    struct FlashSetting {
        const char* name;
        int32_t (*write)(DUTContext*, int32_t, int32_t);
        int32_t (*read)(DUTContext*, int32_t, int32_t*);
    };
    // 11N_THER_2 stands here twice because two pairs of functions work on the same setting and
    // must send the same lines.
    const FlashSetting settings[] = {
        {"11N_XCAP_2", WriteXCAP2, ReadXCAP2},         {"11N_ANTPWD_C", WriteAntCdiff, ReadAntCdiff},
        {"11N_LOFDMPWDA", WriteLOFDMdiff, ReadLOFDMdiff}, {"11N_LOFDMPWDB", WriteLOFDMdiff_B, ReadLOFDMdiff_B},
        {"11N_THER_2", WriteThermalTSSI2, ReadThermalTSSI2}, {"11N_THER_2", WriteThermal2, ReadThermal2},
        {"11N_THER_3", WriteThermalTSSI3, ReadThermalTSSI3}, {"11N_THER_4", WriteThermalTSSI4, ReadThermalTSSI4},
        {"11N_PA_TYPE", WritePAType, ReadPAType},        {"11N_KFREE_ENABLE", SetKFreeOnOff, nullptr},
        {"11N_THER", WriteThermalTSSI, nullptr},         {"11N_XCAP", WriteXCAP, nullptr},
    };
    for (const auto& s : settings) {
        // The captured reference points into the settings array, not to a loop copy, so it stays
        // valid until the rows run. The value -5 shows that the sign is sent as it is.
        rows.push_back(OkStopRow(std::string("write ") + s.name, [&s](DUTContext* d) { return s.write(d, 1, -5); },
                                 {std::string("flash set HW_WLAN1_") + s.name + " -5"}));
        // A read takes two lines: the request for the setting, then "flash read" to fetch the
        // answer.
        if (s.read != nullptr)
            rows.push_back(QueryRow(std::string("read ") + s.name, [&s, &v](DUTContext* d) { return s.read(d, 2, &v); },
                                    {std::string("flash get HW_WLAN2_") + s.name, "flash read"}));
    }
    // Rows in plain braces have results that no builder covers, in the order echo, bare ok,
    // silence, failed send, then the lines sent on a bare ok. Efuse values go out in hexadecimal
    // with at least two digits: 10 as 0a, 300 as 12c. The mp_phypara rows with interface 2 expect
    // wlan0, unlike flash and efuse rows, which name wlan2. QueryMPVersion for interface 2 sends
    // its request without reading an answer, so even silence gives 1.
    const std::vector<RuleRow> more = {
        QueryRow("ReadXCAP", [&](DUTContext* d) { return ReadXCAP(d, 0, &v, t); },
                 {"flash get HW_WLAN0_11N_XCAP", "flash read"}),
        QueryRow("ReadThermalTSSI", [&](DUTContext* d) { return ReadThermalTSSI(d, 0, &v, t); },
                 {"flash get HW_WLAN0_11N_THER", "flash read"}),
        OkStopRow("WriteFCW_43D_EFUSE_TYPE", [](DUTContext* d) { return WriteFCW_43D_EFUSE_TYPE(d, 0, 1, 2); },
                  {"flash set HW_WLAN0_11N_TRSWPAPE_C9 1", "flash set HW_WLAN0_11N_TRSWPAPE_CC 2"}),
        // Echo: the C9 read converts nothing and ends the export.
        {"ReadFCW_43D_EFUSE_TYPE", [&](DUTContext* d) { return ReadFCW_43D_EFUSE_TYPE(d, 1, &v, &w); },
         {"flash get HW_WLAN1_11N_TRSWPAPE_C9", "flash read"}, 0, 0, 0, 1, 1},
        OkStopRow("WriteXCAP_Efuse", [](DUTContext* d) { return WriteXCAP_Efuse(d, 0, 10); },
                  {"iwpriv wlan0 efuse_set HW_11N_XCAP=0a"}),
        OkStopRow("WriteXCAP_Efuse 300", [](DUTContext* d) { return WriteXCAP_Efuse(d, 1, 300); },
                  {"iwpriv wlan1 efuse_set HW_11N_XCAP=12c"}),
        QueryRow("ReadXCAP_Efuse", [&](DUTContext* d) { return ReadXCAP_Efuse(d, 2, &v); },
                 {"iwpriv wlan2 efuse_get HW_11N_XCAP", "flash read"}),
        OkStopRow("WriteThermalTSSI_Efuse", [](DUTContext* d) { return WriteThermalTSSI_Efuse(d, 0, 7); },
                  {"iwpriv wlan0 efuse_set HW_11N_THER=07"}),
        QueryRow("ReadThermalTSSI_Efuse", [&](DUTContext* d) { return ReadThermalTSSI_Efuse(d, 0, &v); },
                 {"iwpriv wlan0 efuse_get HW_11N_THER", "flash read"}),
        AckRow("WriteWLAN_XCAP_XCAP_Dynaic", [](DUTContext* d) { return WriteWLAN_XCAP_XCAP_Dynaic(d, 1, 20); },
               "iwpriv wlan1 mp_phypara xcap=20"),
        AckRow("WriteWLAN_XCAP_AntCdiff_Dynaic", [](DUTContext* d) { return WriteWLAN_XCAP_AntCdiff_Dynaic(d, 2, 3); },
               "iwpriv wlan0 mp_phypara  antBdiff=3"),
        AckRow("WriteWLAN_XCAP_AntCdiff", [](DUTContext* d) { return WriteWLAN_XCAP_AntCdiff(d, 2, 5, 3); },
               "iwpriv wlan0 mp_phypara xcap=5,antBdiff=3"),
        QueryRow("QueryPAType", [&](DUTContext* d) { return QueryPAType(d, 1, &v); },
                 {"iwpriv wlan1 get_mib pa_type >//tmp//MP.txt", "flash read"}),
        QueryRow("QueryPAType_5370A", [&](DUTContext* d) { return QueryPAType_5370A(d, 0, &v); },
                 {"iwpriv wlan0 get_mib use_intpa5370A >//tmp//MP.txt", "flash read"}),
        QueryRow("QueryRFEType", [&](DUTContext* d) { return QueryRFEType(d, 0, &v); },
                 {"iwpriv wlan0 get_mib rfe_type >//tmp//MP.txt", "flash read"}),
        QueryRow("QueryEfuseUsage", [](DUTContext* d) { return QueryEfuseUsage(d, 2); },
                 {"iwpriv wlan2 get_mib use_efuse >//tmp//MP.txt", "flash read"}),
        QueryRow("QueryFlashWlanNum", [](DUTContext* d) { return QueryFlashWlanNum(d, 1); },
                 {"flash get HW_WLAN1_WLAN_ADDR", "flash read"}),
        // Nothing converts: a second "flash read" with the looser pattern.
        {"QueryMPVersion", [&](DUTContext* d) { return QueryMPVersion(d, 0, &v); },
         {"iwpriv wlan0 mp_version >//tmp//MP.txt", "flash read", "flash read"}, 0, 0, 0, 1, 1},
        {"QueryMPVersion 2", [&](DUTContext* d) { return QueryMPVersion(d, 2, &v); },
         {"iwpriv wlan2 mp_version >//tmp//MP.txt"}, 1, 0, 1, 1, 1},
        {"StartLAmode", [](DUTContext* d) { return StartLAmode(d, 1, 2, 3, 4, 5, 6, 0, 1); },
         {"echo lamode 1 1 2 3 4 5 6 0 > proc/wlan1/cmd"}, 1, 1, 1, 0, 1},
    };
    rows.insert(rows.end(), more.begin(), more.end());
    // Each row runs four times, once for each behaviour, on its own connection rather than on h.
    RunRuleTable(sim, clock, rows);
}

TEST_F(CrystalTest, FlashAndEfuseValuesRoundTrip)
{
    int32_t value = -1;
    EXPECT_EQ(WriteXCAP(h, 1, 37), 1);
    // The text output is optional: null is accepted and the value still arrives.
    EXPECT_EQ(ReadXCAP(h, 1, &value, nullptr), 1);
    EXPECT_EQ(value, 37);
    // Negative values survive the way through the stored text.
    EXPECT_EQ(WriteThermalTSSI4(h, 2, -3), 1);
    EXPECT_EQ(ReadThermalTSSI4(h, 2, &value), 1);
    EXPECT_EQ(value, -3);
    // Sent as 12c and read back as 300, so the value is not cut to one byte.
    EXPECT_EQ(WriteXCAP_Efuse(h, 1, 300), 1);
    EXPECT_EQ(ReadXCAP_Efuse(h, 1, &value), 1);
    EXPECT_EQ(value, 300);
    EXPECT_EQ(WriteThermalTSSI_Efuse(h, 2, 0x2a), 1);
    EXPECT_EQ(ReadThermalTSSI_Efuse(h, 2, &value), 1);
    // 0x2a in decimal: the hexadecimal form exists only on the way to the device.
    EXPECT_EQ(value, 42);
    int32_t c9 = -1, cc = -1;
    // One call writes two settings; the different values show that they are not swapped on
    // reading.
    EXPECT_EQ(WriteFCW_43D_EFUSE_TYPE(h, 1, 4, 5), 1);
    EXPECT_EQ(ReadFCW_43D_EFUSE_TYPE(h, 1, &c9, &cc), 1);
    EXPECT_EQ(std::vector<int32_t>({c9, cc}), std::vector<int32_t>({4, 5}));
}

TEST_F(CrystalTest, FailedReadsAndTheirTextOutputs)
{
    int32_t value = -1;
    char text[AIRBENCH_TEXT_MAX] = "kept";
    // The reply has the right name but no number, so the conversion fails and only the text output
    // can show what came back.
    sim.Reply("flash read", "data:HW_WLAN2_11N_XCAP=abc\a", 1);
    EXPECT_EQ(ReadXCAP(h, 2, &value, text), 0);
    EXPECT_STREQ(text, "data:HW_WLAN2_11N_XCAP=abc\a");
    // Restores the marker, so that an untouched buffer can be told from a rewritten one.
    strcpy(text, "kept");
    sim.Reply("flash read", "data:HW_WLAN1_11N_XCAP=abc\a", 1);
    EXPECT_EQ(ReadXCAP(h, 1, &value, text), 0);
    // The text output depends on the interface: for 2 the raw reply was copied, for 1 the buffer
    // is left alone. Callers cannot rely on it after a failure.
    EXPECT_STREQ(text, "kept");
    sim.Reply("flash read", "data:HW_WLAN0_11N_THER=x\a", 1);
    EXPECT_EQ(ReadThermalTSSI(h, 0, &value, text), 0);
    // This reader puts ">>" before the reply.
    EXPECT_STREQ(text, ">>data:HW_WLAN0_11N_THER=x\a");

    // Readers that serve interface 0 only.
    sim.Reply("flash read", "data:HW_WLAN0_11N_ANTPWD_C=3\a", 1);
    EXPECT_EQ(ReadAntCdiff(h, 0, &value), 1);
    EXPECT_EQ(value, 3);
    sim.Reply("flash read", "data:HW_WLAN1_11N_ANTPWD_C=4\a", 1);
    // The reply is well formed, so the interface alone makes this fail; the earlier value stays.
    EXPECT_EQ(ReadAntCdiff(h, 1, &value), 0);
    EXPECT_EQ(value, 3);

    // Efuse type: a link failure of the C9 read still reads CC; a C9 reply that
    // converts nothing ends the export.
    int32_t c9 = -1, cc = -1;
    // The long reply is used once, for the C9 read. The next "flash read" is answered by the
    // model, which holds only the CC setting.
    sim.Reply("flash read", std::string(5000, 'x'), 1);
    sim.WithModel([](dutsim::Model& m) { return m.flash["HW_WLAN0_11N_TRSWPAPE_CC"] = "6"; });
    // The result is 1 although C9 was never stored: c9 keeps its -1, so success does not prove
    // that both values are new.
    EXPECT_EQ(ReadFCW_43D_EFUSE_TYPE(h, 0, &c9, &cc), 1);
    EXPECT_EQ(std::vector<int32_t>({c9, cc}), std::vector<int32_t>({-1, 6}));
    // Drops the lines of the first call, so that the count below belongs to the second alone.
    Sent();
    EXPECT_EQ(ReadFCW_43D_EFUSE_TYPE(h, 0, &c9, &cc), 0);  // no C9 setting
    // Two lines are the C9 request and its read; a CC request would make it four.
    EXPECT_EQ(Sent().size(), 2U);
}

TEST_F(CrystalTest, DriverQueriesAndVersion)
{
    // Sets different values on the two interfaces, so a query that reads the wrong setting or
    // interface is noticed.
    sim.WithModel([](dutsim::Model& m) {
        m.wlan[1].mib["pa_type"] = "2";
        m.wlan[0].mib["use_intpa5370A"] = "1";
        m.wlan[0].mib["rfe_type"] = "5";
        m.wlan[0].mpVersion = "3";
        return 0;
    });
    int32_t value = -1;
    EXPECT_EQ(QueryPAType(h, 1, &value), 1);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(QueryPAType_5370A(h, 0, &value), 1);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(QueryRFEType(h, 0, &value), 1);
    EXPECT_EQ(value, 5);
    // A line of counters in place of a single number, which the usage query must accept.
    sim.Reply("flash read", "data:wlan0 \tget_mib:1  0  0  0\a", 1);
    EXPECT_EQ(QueryEfuseUsage(h, 0), 1);
    EXPECT_EQ(QueryMPVersion(h, 0, &value), 1);
    EXPECT_EQ(value, 3);
    // Given without a count, so it also answers the second "flash read" that follows when no
    // number converts.
    sim.Reply("flash read", "data:wlan0     mp_version-\a");
    value = -1;
    // The looser pattern accepts a reply without a number: the result is 1 while value keeps its
    // -1.
    EXPECT_EQ(QueryMPVersion(h, 0, &value), 1);
    EXPECT_EQ(value, -1);
    sim.Reply("flash read", "error");
    // Neither pattern fits this text, so both reads fail.
    EXPECT_EQ(QueryMPVersion(h, 0, &value), 0);
}

TEST_F(CrystalTest, LogicAnalyserWaitsUpToEightySeconds)
{
    sim.Silent("*");
    // Each reading moves the time on by one second, so the wait ends without real delay and its
    // length can be counted in readings.
    clock.step = 1;
    // Opening the connection in SetUp may have read the clock already.
    clock.readings = 0;
    // Running out of time is no failure here; the result is the same as for an answer.
    EXPECT_EQ(StartLAmode(h, 1, 2, 3, 4, 5, 6, 0, 1), 1);
    // 82 readings a second apart span 81 seconds, the first value beyond eighty.
    EXPECT_EQ(clock.readings.load(), 82);
}

}  // namespace
}  // namespace airbench::testing

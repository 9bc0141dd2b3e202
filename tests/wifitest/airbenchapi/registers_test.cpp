// Register access, calibrations and the diagnostic read-outs.
#include <cstring>
#include <functional>

#include "airbench_fixture.h"

namespace airbench::testing {
namespace {

using RegistersTest = AirbenchTest;

// Checks register, flash and calibration exports on a simulated device: first the lines and
// results from a table, then the values decoded from replies. A read sends a request line followed
// by "flash read", and it is the reply to "flash read" that gets decoded. Tests either script that
// reply or set the model behind it. Refused input and failed reads must return 0, and the checks
// on value and text show that nothing was stored.
TEST_F(RegistersTest, LinesAndResultsForEachDeviceBehaviour)
{
    // Captured by reference in the rows, so v and t must outlive the RunRuleTable call.
    int32_t v = 0;
    char t[AIRBENCH_TEXT_MAX];
    // Widths become suffixes: 1 is b, 2 is w, 4 is dw, and width 3 is refused without a line. The
    // kind argument of the BBRF calls picks the command in the same way, 1 giving read_rf and 2
    // giving write_syn, with 3 refused. WriteReg and RegisterWrite take a number and send it in
    // hex (255 as ff), while FlashWrite passes its text through unchanged.
    const std::vector<RuleRow> rows = {
        // Their first line's reply is not examined; a link failure ends them.
        {"ReadReg", [&](DUTContext* d) { return ReadReg(d, 1, "0x40", 2, &v); },
         {"iwpriv wlan1 read_reg w,0x40", "flash read"}, 0, 0, 0, 0, 2},
        {"ReadReg width 3", [&](DUTContext* d) { return ReadReg(d, 0, "0x40", 3, &v); }, {}, 0, 0, 0, 0, 0},
        {"WriteReg", [](DUTContext* d) { return WriteReg(d, 1, "0x40", 1, 255); },
         {"iwpriv wlan1 write_reg b,0x40,ff"}, 1, 1, 1, 0, 1},
        {"FlashRead", [&](DUTContext* d) { return FlashRead(d, 1280, 4, t); },
         {"iwpriv wlan0 read_reg dw,1280", "flash read"}, 0, 0, 0, 0, 2},
        AckRow("FlashWrite", [](DUTContext* d) { return FlashWrite(d, 1280, 1, "0x5a"); },
               "iwpriv wlan0 write_reg b,1280,0x5a"),
        {"ReadRegBBRF", [&](DUTContext* d) { return ReadRegBBRF(d, 0, 1, 1, "0x18", t); },
         {"iwpriv wlan0 read_rf 1,0x18", "flash read"}, 0, 0, 0, 0, 2},
        {"ReadRegBBRF kind 3", [&](DUTContext* d) { return ReadRegBBRF(d, 0, 3, 1, "0x18", t); }, {}, 0, 0, 0, 0, 0},
        {"WriteRegBBRF", [](DUTContext* d) { return WriteRegBBRF(d, 2, 2, 1, "0x18", "0x3"); },
         {"iwpriv wlan2 write_syn 1,0x18,0x3"}, 1, 1, 1, 0, 1},
        {"RegisterWrite", [](DUTContext* d) { return RegisterWrite(d, 1, 24, 255); }, {"orf1 0 24 ff 0"}, 0, 1, 0, 0, 1},
        {"RegisterRead", [&](DUTContext* d) { return RegisterRead(d, 0, 24, &v); }, {"irf1 0 24", "flash read"}, 0, 0, 0,
         0, 2},
        {"RegisterRead_38C", [&](DUTContext* d) { return RegisterRead_38C(d, 0, 24, &v); }, {"irf 0 24", "flash read"},
         0, 0, 0, 0, 2},
        {"DoIQK", [](DUTContext* d) { return DoIQK(d, 0); }, {"iwpriv wlan0 mp_iqc"}, 1, 1, 1, 0, 1},
        {"DoLCK", [](DUTContext* d) { return DoLCK(d, 1); }, {"iwpriv wlan1 mp_lcc"}, 1, 1, 1, 0, 1},
        {"ReadRegDE", [&](DUTContext* d) { return ReadRegDE(d, 1, &v, t); },
         {"iwpriv wlan1 read_de clean", "iwpriv wlan1 read_de trigger", "iwpriv wlan1 read_de", "flash read"}, 0, 0, 0,
         0, 4},
        {"GetRegPG", [&](DUTContext* d) { return GetRegPG(d, 2, &v, t); },
         {"iwpriv wlan2 get_reg_pg 0,36,0,36", "flash read"}, 0, 0, 0, 0, 2},
    };
    RunRuleTable(sim, clock, rows);
}

// Writes through one export and reads back through its partner, so both must agree on interface,
// address, width and number format.
TEST_F(RegistersTest, RegistersRoundTripThroughTheDevice)
{
    int32_t value = -1;
    EXPECT_EQ(WriteReg(h, 1, "0x40", 1, 255), 1);
    EXPECT_EQ(ReadReg(h, 1, "0x40", 1, &value), 1);
    // 255 went out as ff, so getting 255 back also proves that the reply was not taken as decimal
    // digits.
    EXPECT_EQ(value, 255);
    char text[AIRBENCH_TEXT_MAX] = "";
    EXPECT_EQ(WriteRegBBRF(h, 0, 1, 1, "0x18", "12345678"), 1);
    EXPECT_EQ(ReadRegBBRF(h, 0, 1, 1, "0x18", text), 1);
    EXPECT_STREQ(text, "12345678");
    EXPECT_EQ(WriteRegBBRF(h, 0, 0, 0, "0x800", "0x5a"), 1);
    EXPECT_EQ(ReadRegBBRF(h, 0, 0, 0, "0x800", text), 1);
    // The "0x5a" written comes back as "5a": the text is rebuilt from the number, without prefix
    // or leading zeros. Callers cannot expect their own spelling back.
    EXPECT_STREQ(text, "5a");
}

// Four decimal fields, highest byte first, make one 32-bit value. GetRegPG and ReadRegDE store it
// as a number, ReadRegBBRF as hex text.
TEST_F(RegistersTest, FourFieldValues)
{
    char text[AIRBENCH_TEXT_MAX] = "";
    int32_t value = 0;
    struct Case {
        const char* reply;
        const char* text;
    };
    // 18, 52, 86, 120 are 0x12, 0x34, 0x56, 0x78 and join to 12345678. Fields are shifted, not
    // clipped to a byte: 256 in the first place lands on bit 32 and vanishes, and -1 there fills
    // the top byte with ff.
    const Case cases[] = {
        {"data:wlan0     read_reg:18  52  86  120", "12345678"},
        {"data:wlan0     read_reg:0  0  1  0", "100"},
        {"data:wlan0     read_reg:255  255  255  255", "ffffffff"},
        {"data:wlan0     read_reg:256  0  0  0", "0"},      // bits beyond 32 are lost
        {"data:wlan0     read_reg:1  2", "1020000"},        // missing fields count 0
        {"data:wlan0     read_reg:-1  0  0  0", "ff000000"},
        {"data:wlan0     read_reg:7x  9  1  2", "7090102"},  // digits up to the first non-digit
    };
    for (const auto& c : cases) {
        sim.Reply("flash read", c.reply, 1);
        EXPECT_EQ(ReadRegBBRF(h, 0, 0, 0, "0x800", text), 1) << c.reply;
        EXPECT_STREQ(text, c.text) << c.reply;
    }
    sim.Reply("flash read", "data:wlan1     get_reg_pg:0  0  1  0", 1);
    EXPECT_EQ(GetRegPG(h, 1, &value, text), 1);
    // The 1 stands in the third field, so it counts 256. Unlike ReadRegBBRF, this export hands
    // back the complete reply as text.
    EXPECT_EQ(value, 256);
    EXPECT_STREQ(text, "data:wlan1     get_reg_pg:0  0  1  0");
    sim.WithModel([](dutsim::Model& m) { return m.wlan[2].de = "0  0  0  9"; });
    EXPECT_EQ(ReadRegDE(h, 2, &value, text), 1);
    EXPECT_EQ(value, 9);
    // A "flash read" that failed on the link (here a reply too long for the
    // buffer) read nothing: 0, and neither value nor text is written.
    const std::string tooLong = "data:wlan0     read_reg:1  2  3  4" + std::string(4500, ' ');
    // The overlong reply begins with four well-formed fields, so decoding its first part would
    // give a visible 0x01020304.
    const std::vector<std::pair<const char*, std::function<int32_t()>>> reads = {
        {"GetRegPG", [&] { return GetRegPG(h, 0, &value, text); }},
        {"ReadRegDE", [&] { return ReadRegDE(h, 0, &value, text); }},
        {"ReadRegBBRF", [&] { return ReadRegBBRF(h, 0, 0, 0, "0x800", text); }},
    };
    for (const auto& [name, read] : reads) {
        // Both markers are set again for each export, so a write by one cannot hide behind the
        // next.
        std::strcpy(text, "kept");
        value = 77;
        sim.Reply("flash read", tooLong, 1);
        EXPECT_EQ(read(), 0) << name;
        EXPECT_STREQ(text, "kept") << name;
        EXPECT_EQ(value, 77) << name;
    }
}

// FlashRead returns the text behind the prefix as it stands, whereas the two irf reads pick one
// field from four.
TEST_F(RegistersTest, FlashReadAndIrfReads)
{
    char text[AIRBENCH_TEXT_MAX] = "kept";
    sim.Reply("flash read", "data:wlan0     read_reg:0x5a", 1);
    EXPECT_EQ(FlashRead(h, 1280, 4, text), 1);
    EXPECT_STREQ(text, "0x5a");
    sim.Reply("flash read", "other", 1);
    EXPECT_EQ(FlashRead(h, 1280, 4, text), 0);
    EXPECT_EQ(FlashWrite(h, 1, 2, "0x5a"), 1);
    sim.Reply("*", "ok", 1);
    // A bare "ok" is not enough for FlashWrite, though RegisterWrite accepts it on the next line.
    EXPECT_EQ(FlashWrite(h, 1, 2, "0x5a"), 0);
    EXPECT_EQ(RegisterWrite(h, 0, 24, 10), 1);  // the device's orf answers "ok"
    EXPECT_EQ(Sent().back(), "orf 0 24 a 0");

    int32_t value = -1;
    sim.WithModel([](dutsim::Model& m) { return m.irfOutput = "wlan0     read_rf:1  2  3  4  \a"; });
    EXPECT_EQ(RegisterRead(h, 0, 24, &value), 1);
    // From the same output RegisterRead takes the third field and RegisterRead_38C the fourth.
    EXPECT_EQ(value, 3);
    EXPECT_EQ(RegisterRead_38C(h, 2, 24, &value), 1);
    EXPECT_EQ(value, 4);
    // Each read sends two lines, so index 2 is the first line of the second read.
    EXPECT_EQ(Sent().at(2), "irf 0 24");
    // The read before left 4 here; resetting makes an unwanted store visible.
    value = -1;
    EXPECT_EQ(RegisterRead(h, 1, 24, &value), 0);  // the reply names wlan0, path 1 wants wlan1
    EXPECT_EQ(value, -1);
    sim.WithModel([](dutsim::Model& m) { return m.irfOutput = "wlan1     read_rf:1  2"; });
    EXPECT_EQ(RegisterRead(h, 1, 24, &value), 0);  // stops before the value's field
    EXPECT_EQ(value, -1);
}

TEST_F(RegistersTest, RegisterTextsOutsideHexAreRefusedUnsent)
{
    int32_t value = 0;
    char text[AIRBENCH_TEXT_MAX];
    EXPECT_EQ(ReadReg(h, 0, "0;reboot", 1, &value), 0);
    // All valid hex digits, but nine of them, one more than 32 bits can hold.
    EXPECT_EQ(WriteReg(h, 0, "0x123456789", 1, 1), 0);
    EXPECT_EQ(FlashWrite(h, 0, 1, "1 2"), 0);
    EXPECT_EQ(ReadRegBBRF(h, 0, 0, 0, "$x", text), 0);
    // The address is fine here, so the refusal must come from checking the value text too.
    EXPECT_EQ(WriteRegBBRF(h, 0, 0, 0, "0x10", "ff;ls"), 0);
    EXPECT_EQ(WriteRegBBRF(h, 0, 0, 0, nullptr, "1"), 0);
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace airbench::testing

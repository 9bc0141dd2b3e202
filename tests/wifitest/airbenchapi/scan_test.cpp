// The scan matcher and the pure reply rules.
#include <gtest/gtest.h>

#include "wifitest/airbenchapi/reply_rules.h"
#include "wifitest/airbenchapi/scan.h"

namespace airbench {
namespace {

// Tests the parsing layer without a device: Scan matches a reply against a scanf-style pattern and
// reports the converted fields, LeadingInt reads a number at the start of a text, and the reply
// rules judge whole replies. Scan's count covers conversions, not literals, so it cannot show
// whether trailing pattern text matched.
TEST(AirbenchScan, ConversionCountsFollowScanfRules)
{
    struct Case {
        const char* reply;
        const char* pattern;
        int count;
    };
    // White space in a pattern matches any amount, including none. "Tx OK:10" ends before the
    // second literal and so counts 1, and %% matches a percent sign without being counted.
    const Case cases[] = {
        {"", "data:%s", 0},                          // ends before the first conversion: 0, not EOF
        {"da", "data:%s", 0},
        {"data:", "data:%s", 0},
        {"data:   ", "data:%s", 0},
        {"data:x\a", "data:%s\a", 1},                // %s keeps the 0x07, the literal then finds the end
        {"data:HW_WLAN0_X=3\a", "data:HW_WLAN0_X=%d\a", 1},
        {"data:HW_WLAN1_X=3\a", "data:HW_WLAN0_X=%d\a", 0},
        {"data:wlan0 \t get_mib:0 0 0 7\a", "data:wlan%d \tget_mib:0  0  0  %d\a", 2},
        {"data:wlan0get_mib:1", "data:wlan%d \tget_mib:%d", 2},   // white space in the pattern matches none
        {"Tx OK:10", "Tx OK:%d, Tx Fail:%d", 1},
        {"Tx OK:x", "Tx OK:%d", 0},
        {"30,31", "%d,%d,%d,%d", 2},
        {"12", "%d ", 1},
        {"data:wlan0     mp_version-\a", "data:wlan0     mp_version%c\a", 1},
        {"data:wlan0     mp_version", "data:wlan0     mp_version%c\a", 0},
        {"100%", "%d%%", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Scan(c.reply, c.pattern).count, c.count) << c.reply << " / " << c.pattern;
}

TEST(AirbenchScan, NumbersAreParsedWithExplicitWidths)
{
    EXPECT_EQ(Scan("-42", "%d").fields[0].number, -42);
    EXPECT_EQ(Scan("+7", "%d").fields[0].number, 7);
    EXPECT_EQ(Scan("99999999999", "%d").fields[0].number, 2147483647);  // saturates
    // Written as a subtraction because 2147483648 does not fit an int.
    EXPECT_EQ(Scan("-99999999999", "%d").fields[0].number, -2147483647 - 1);
    EXPECT_EQ(Scan("4294967295", "%lu").fields[0].unsigned64, 4294967295U);
    // One above the 32-bit maximum saturates, even where unsigned long has 64 bits.
    EXPECT_EQ(Scan("4294967296", "%lu").fields[0].unsigned64, 4294967295U);  // a 32-bit field
    EXPECT_EQ(Scan("18446744073709551615", "%llu").fields[0].unsigned64, 18446744073709551615ULL);
    EXPECT_EQ(Scan("12c", "%x").fields[0].number, 0x12c);
    EXPECT_EQ(Scan("0x1F", "%x").fields[0].number, 0x1f);
    // The 0 is taken as the number although no hex digit follows the x.
    EXPECT_EQ(Scan("0xZ", "%x").fields[0].number, 0);
    // Leading blanks are skipped and do not use up the width of 11.
    EXPECT_EQ(Scan("  abcdefghijklmn", "%11s").fields[0].text, "abcdefghijk");
    EXPECT_EQ(Scan("\tab", "%c").fields[0].text, "\t");  // %c skips nothing
}

TEST(AirbenchScan, LeadingIntReadsLikeAtoiWithoutOverflow)
{
    EXPECT_EQ(LeadingInt("  27 degrees"), 27);
    EXPECT_EQ(LeadingInt("hot"), 0);
    EXPECT_EQ(LeadingInt(""), 0);
    EXPECT_EQ(LeadingInt("-5x"), -5);
    // Too many digits give the largest int32_t.
    EXPECT_EQ(LeadingInt("123456789012345"), 2147483647);
}

TEST(AirbenchReplyRules, OkAndAcknowledgements)
{
    EXPECT_TRUE(IsBareOk("ok"));
    EXPECT_TRUE(IsBareOk("OK"));
    EXPECT_FALSE(IsBareOk("ok "));
    EXPECT_FALSE(IsBareOk("iwpriv wlan0 mp_start OK"));
    EXPECT_TRUE(IsAcknowledgement("iwpriv wlan0 mp_start", "IWPRIV WLAN0 MP_START OK"));
    // Exactly one space may stand between the echoed line and ok; case is ignored.
    EXPECT_FALSE(IsAcknowledgement("iwpriv wlan0 mp_start", "iwpriv wlan0 mp_start  ok"));
    EXPECT_EQ(PowerTrackRule(1, "iwpriv wlanx mp_pwrtrk OK"), 1);
    // The text alone would pass, but a first argument of 0 forces 0.
    EXPECT_EQ(PowerTrackRule(0, "iwpriv wlanx mp_pwrtrk ok"), 0);
}

}  // namespace
}  // namespace airbench

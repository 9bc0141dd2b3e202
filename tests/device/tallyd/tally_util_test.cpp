/*
 * Checks the line reader, the address and path text helpers, the calendar arithmetic and the two
 * command helpers, mostly through tables of input and expected result. The reader gets its input
 * from in-memory streams. The command tests load answers into a RecordingRunner, install it
 * process-wide and afterwards compare what was run, so no real process starts. The runner is a
 * local object, so the null runner has to be set again before the test returns.
 */
#include "device/tallyd/tally_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "tallyd_fixture.h"

namespace {

TEST(TallyUtil, StatGetLineDropsOneLineEndOrAPairOfThem)
{
    // A carriage return counts as a line end at the tail: "abc\r\r" loses both, while the one
    // inside "ab\rc\n" stays as text.
    struct Case {
        const char* text;
        const char* line;
    } cases[] = {
        {"abc\r\n", "abc"}, {"\n", ""}, {"abc", "abc"}, {"abc\n\n", "abc"}, {"abc\r\r", "abc"}, {"ab\rc\n", "ab\rc"},
    };
    for (const Case& c : cases) {
        // The stream is opened for reading, so the cast never leads to a write into a literal. Its
        // size is strlen, which keeps the terminating null out of the data.
        FILE* f = fmemopen(const_cast<char*>(c.text), std::strlen(c.text), "r");
        ASSERT_NE(f, nullptr);
        stat_line l{};
        EXPECT_EQ(stat_get_line(f, &l), 0);
        EXPECT_STREQ(l.line, c.line) << c.text;
        EXPECT_EQ(l.len, static_cast<int>(std::strlen(c.line)));
        fclose(f);
    }
    stat_line l{};
    // A null stream gives 1, where a line that was read gives 0.
    EXPECT_EQ(stat_get_line(nullptr, &l), 1);

    // A line is at most 127 characters: the rest is the next line.
    std::string longText(200, 'x');
    FILE* f = fmemopen(longText.data(), longText.size(), "r");
    stat_get_line(f, &l);
    EXPECT_EQ(l.len, 127);
    fclose(f);
}

TEST(TallyUtil, AddressTexts)
{
    uint8_t mac[6];
    // Parsing takes dashes and lower case; formatting gives colons and upper case. The refused
    // texts have too few groups, a digit that is not hexadecimal, or a group above one byte (100
    // is 256).
    ASSERT_TRUE(tally::macFromText("aa-bb-cc-01-02-ff", mac));
    EXPECT_EQ(tally::macToText(mac), "AA:BB:CC:01:02:FF");
    for (const char* bad : {"", "aa:bb:cc:01:02", "zz:bb:cc:01:02:03", "100:bb:cc:01:02:03"})
        EXPECT_FALSE(tally::macFromText(bad, mac)) << bad;

    uint8_t ip[4];
    // Leading zeros are read as decimal, so "001" comes back as "1".
    ASSERT_TRUE(tally::ipFromText("192.168.001.7", ip));
    EXPECT_EQ(tally::ipToText(ip), "192.168.1.7");
    for (const char* bad : {"", "192.168.1", "256.1.1.1", "a.b.c.d"})
        EXPECT_FALSE(tally::ipFromText(bad, ip)) << bad;

    std::string name;
    EXPECT_TRUE(tally::baseName("/etc/stat/monitor/daily/mon_2024-5", name));
    EXPECT_EQ(name, "mon_2024-5");
    // A base name needs a slash before it and at least one character after it.
    EXPECT_FALSE(tally::baseName("mon_2024-5", name));
    EXPECT_FALSE(tally::baseName("/etc/stat/", name));
    // Commas count as separators but not as blanks, so the second call stops at the comma.
    EXPECT_STREQ(tally::skipSeparators("\t,\r\n,x"), "x");
    EXPECT_STREQ(tally::skipBlanks("\t \r\n,x"), ",x");
}

TEST(TallyUtil, CalendarFollowsTheGregorianRules)
{
    using namespace std::chrono;
    // The range holds both century cases: 1900, 2100, 2200 and 2300 are not leap years, 2000 and
    // 2400 are. The standard library's calendar serves as the reference.
    for (int y = 1896; y <= 2404; ++y) {
        EXPECT_EQ(tally::isLeapYear(y), year{y}.is_leap()) << y;
        for (unsigned m = 1; m <= 12; ++m)
            EXPECT_EQ(static_cast<unsigned>(tally::monthDays(y, static_cast<int>(m))),
                      static_cast<unsigned>(year_month_day_last{year{y}, month_day_last{month{m}}}.day()))
                << y << "-" << m;
    }
    EXPECT_FALSE(tally::isLeapYear(2100));
}

TEST(TallyUtil, MySystemReportsTheExitStatusAndRefusesNothingToRun)
{
    tallytest::RecordingRunner runner;
    device::setCommandRunner(&runner);
    // The key matches the start of "false now", so the extra word does not matter.
    runner.answer("false", {3, "line one\nline two\n"});
    EXPECT_EQ(my_system({"false", "now"}), 3);
    EXPECT_EQ(my_system({}), -1);
    runner.answer("missing", {-1, ""});
    EXPECT_EQ(my_system({"missing"}), -1);
    char buf[8] = "";
    runner.answer("cat", {0, "ccinet0 Link encap"});
    EXPECT_EQ(stat_systemEx({"cat"}, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "ccinet0");  // bounded by the buffer
    // With no room in the buffer the call is refused before anything runs, which is why "x" is
    // absent from the runs compared below.
    EXPECT_EQ(stat_systemEx({"x"}, buf, 0), -1);
    EXPECT_EQ(stat_systemEx({}, buf, sizeof buf), -1);
    EXPECT_TRUE(runner.shellLines().empty());
    EXPECT_EQ(runner.runs(), (std::vector<std::vector<std::string>>{{"false", "now"}, {"missing"}, {"cat"}}));
    device::setCommandRunner(nullptr);
}

// The interface check keeps only the lines with its word, as "| grep" did:
// a long listing before the line asked for does not push it out of the
// buffer, and the status says whether a line was found.
TEST(TallyUtil, LinesAskedForAreKeptBeforeTheBufferBoundsThem)
{
    tallytest::RecordingRunner runner;
    device::setCommandRunner(&runner);
    // Far longer than the 513-byte buffer: if the output were cut before it was filtered, the
    // ccinet0 line would be lost.
    const std::string before(2000, 'b');
    const struct {
        const char* name;
        tallytest::RecordingRunner::Answer answer;
        // 0 when a line was kept, 1 when none was, -1 when the command did not start. The
        // command's own status 2 does not show once a line matched.
        int status;
        const char* kept;
    } cases[] = {
        {"after a long listing", {0, "br-lan Link\n" + before + "\nccinet0   Link encap:UNSPEC\nlo\n"}, 0,
         "ccinet0   Link encap:UNSPEC\n"},
        {"two lines, last without an end", {0, "ccinet0 a\neth0\nccinet1 b"}, 0, "ccinet0 a\nccinet1 b"},
        {"none", {0, "eth0\nlo\n"}, 1, ""},
        {"nothing printed", {1, ""}, 1, ""},
        {"printed, then failed", {2, "ccinet0\n"}, 0, "ccinet0\n"},
        {"not started", {-1, ""}, -1, ""},
    };
    for (const auto& c : cases) {
        runner.answer("ifconfig", c.answer);
        char out[513] = "";
        EXPECT_EQ(stat_systemEx({"ifconfig"}, out, sizeof out, "ccinet"), c.status) << c.name;
        EXPECT_STREQ(out, c.kept) << c.name;
    }
    device::setCommandRunner(nullptr);
}

}  // namespace

// The diagnostics client against a fake master.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>

#include "device/nvm/diag_client.h"
#include "device/platform/devroot.h"
#include "diag_env_fixture.h"

namespace diag_client_test {

using devtest::DiagMessage;
using devtest::DiagReportReader;
using devtest::FakeDiagMaster;
using diagtest::env;
using diagtest::exchange;
using diagtest::untilPing;
using diagtest::withId;

// The first vector is taken by value, so the caller's copy stays as it was and the same command
// can be sent again later in a test.
std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The range is half open: slice(v, 0, 10) gives bytes 0 to 9. Nothing is checked, so callers must
// keep from <= to <= v.size().
std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t from, size_t to)
{
    return std::vector<uint8_t>(v.begin() + from, v.begin() + to);
}

// Arrival order is kept, so one comparison of the result checks which reports came, how many and
// in what order. No reports give an empty list.
std::vector<uint16_t> ids(const std::vector<DiagMessage>& messages)
{
    std::vector<uint16_t> out;
    for (const auto& m : messages)
        out.push_back(m.reportId());
    return out;
}

TEST(DiagClientTest, RegistersItsIdsRetryingEvery100msUntilTheMasterIsThere)
{
    std::vector<uint8_t> expected(44, 0);
    // Writes value low byte first over width bytes: put(20, 2016, 4) stores E0 07 00 00. Bytes no
    // put touches must be zero in the real registration too.
    auto put = [&](size_t at, uint32_t value, size_t width) {
        for (size_t i = 0; i < width; ++i)
            expected[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(0, 44, 2);
    put(4, 9, 1);
    put(5, 0x30, 1);
    put(16, 1, 4);
    put(20, 2016, 4);
    put(24, 2048, 4);
    put(28, 2016, 4);
    put(32, 2101, 4);
    EXPECT_EQ(env().registration().bytes, expected);

    // Three times are the least that give two gaps to compare. The gaps must be exactly 100 ms,
    // with no tolerance.
    std::vector<int64_t> retries = env().retryTimes();
    ASSERT_GE(retries.size(), 3u);
    for (size_t i = 1; i < retries.size(); ++i)
        EXPECT_EQ(retries[i] - retries[i - 1], 100 * device::kNsPerMs) << "retry " << i;
}

// 2043 and 2029 answer with one text report each (2064, 2045).
TEST(DiagClientTest, MessagesAreReassembledAcrossAndWithinDatagrams)
{
    auto a = FakeDiagMaster::command(2043);
    auto b = FakeDiagMaster::command(2029);

    // Two whole messages in one datagram: both, in order.
    EXPECT_EQ(ids(exchange(concat(a, b))), (std::vector<uint16_t>{2064, 2045}));

    // One message (with 20 data bytes) in three datagrams: dispatched once,
    // when the third completes it. (The ping waits behind it.)
    auto longer = FakeDiagMaster::command(2043, std::vector<uint8_t>(20, 0xAA));
    auto& master = env().master();
    ASSERT_TRUE(master.send(slice(longer, 0, 10)));
    ASSERT_TRUE(master.send(slice(longer, 10, 20)));
    // Only 20 bytes are in, so the command is still incomplete. Silence here shows that the client
    // waits for the rest and does not dispatch on a part.
    EXPECT_TRUE(master.drain(std::chrono::milliseconds(200)).empty());
    EXPECT_EQ(ids(exchange(slice(longer, 20, longer.size()))), (std::vector<uint16_t>{2064}));

    // A message and the start of the next: the rest completes the second.
    ASSERT_TRUE(master.send(concat(a, slice(b, 0, 6))));
    // The report is read with next and not with exchange, whose ping would follow the six bytes of
    // b directly and be taken for the rest of it.
    DiagMessage first;
    ASSERT_TRUE(master.next(first));
    EXPECT_EQ(first.reportId(), 2064);
    EXPECT_EQ(ids(exchange(slice(b, 6, b.size()))), (std::vector<uint16_t>{2045}));
}

TEST(DiagClientTest, OnlyCommandsForThisClientInItsRangeRun)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> message;
        std::vector<uint16_t> reports;
    };
    auto notForUs = FakeDiagMaster::command(2043);
    notForUs[4] = 1;  // bit 7 clear
    auto atSwitch = FakeDiagMaster::command(0);
    atSwitch[4] = 0x80;
    atSwitch[5] = 148;  // no callback set: nothing happens
    // 2016 and 2048 are the bounds sent at registration, so 2015 and 2049 each lie one step
    // outside and must stay silent, while 2048 must still run. An empty list means that only the
    // ping was answered.
    const Case cases[] = {
        {"id 2049", FakeDiagMaster::command(2049), {}},
        {"id 2015", FakeDiagMaster::command(2015), {}},
        {"id 2048 reaches the last handler", FakeDiagMaster::command(2048), {2101}},
        {"service byte without bit 7", notForUs, {}},
        {"AT switch", atSwitch, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(exchange(c.message)), c.reports) << c.name;
}

TEST(DiagClientTest, BadLengthsAndStrangersAreDroppedAndTheLinkGoesOn)
{
    auto tooShort = FakeDiagMaster::command(2043);
    tooShort[0] = 8;
    auto tooLong = FakeDiagMaster::command(2043);
    // The length is stored low byte first, 0x1388 being 5000. The client must drop the message at
    // once: if it waited for 5000 bytes, it would swallow the ping and the commands that follow.
    tooLong[0] = 0x88, tooLong[1] = 0x13;  // 5000
    for (const auto& bad : {tooShort, tooLong})
        EXPECT_TRUE(exchange(bad).empty());
    // A command from another socket than the master's is not run.
    ASSERT_TRUE(FakeDiagMaster::sendFromStranger(FakeDiagMaster::command(2043)));
    EXPECT_TRUE(untilPing().empty());

    // An ordinary command must give exactly one report, which shows that no bytes of the bad
    // messages are left in front of it.
    EXPECT_EQ(ids(exchange(FakeDiagMaster::command(2043))), (std::vector<uint16_t>{2064}));
}

// Only the master's own socket may command: no name, an abstract name, a
// path one byte longer or shorter than the master's, or the master's file
// name in another folder is a stranger. A stranger's datagram between two
// halves of the master's command leaves that command whole.
TEST(DiagClientTest, EveryFormOfStrangerIsDroppedAndLeavesTheMastersMessageWhole)
{
    using Name = FakeDiagMaster::StrangerName;
    const std::string master = devroot_path("/tmp/master_cmi_socket");
    // The two paths that differ by one byte catch a comparison that stops at the shorter name.
    // Compared only over the master's length, "master_cmi_socketx" would pass as the master.
    const struct {
        const char* what;
        Name form;
        std::string name;
    } strangers[] = {
        {"unnamed", Name::Unnamed, ""},
        {"abstract, the master's path", Name::Abstract, master},
        {"abstract, the master's name", Name::Abstract, "master_cmi_socket"},
        {"the master's path and one byte", Name::Path, master + "x"},
        {"the master's path but its last byte", Name::Path, master.substr(0, master.size() - 1)},
        {"the master's name in another folder", Name::Path, devroot_path("/master_cmi_socket")},
    };
    const auto command = FakeDiagMaster::command(2043);
    for (const auto& s : strangers) {
        SCOPED_TRACE(s.what);
        ASSERT_TRUE(FakeDiagMaster::sendFromSocketNamed(command, s.form, s.name));
        EXPECT_TRUE(untilPing().empty());

        // The stranger's whole command arrives while six bytes of the master's are pending. Adding
        // its bytes to them, or clearing them, would spoil the second half, and running it would
        // give a second 2064.
        ASSERT_TRUE(env().master().send(slice(command, 0, 6)));
        ASSERT_TRUE(FakeDiagMaster::sendFromSocketNamed(command, s.form, s.name));
        EXPECT_EQ(ids(exchange(slice(command, 6, command.size()))), (std::vector<uint16_t>{2064}));
    }
}

// Trace reports straight from a descriptor (report id 2200 is a test's).
struct EncodeCase {
    const char* name;
    // Written as module id, report id, argument count, then a {kind, count} pair per argument: {0,
    // 2200, 2, {{4, 3}, {7, 2}}} is three 16-bit values followed by two 32-bit ones.
    DiagReportDescriptor descriptor;
    std::vector<DiagArg> args;
    std::vector<uint8_t> expected;
};

// Sends one report through the same steps as a caller in the device code and reads it back. The
// check is an EXPECT because ASSERT cannot be used in a function that returns a value; on failure
// the caller goes on with whatever m holds.
DiagMessage reportOf(const DiagReportDescriptor& d, const std::vector<DiagArg>& args)
{
    // The gate is asked before printing. If it does not answer 1, nothing is sent and the wait for
    // the report below fails.
    if (!diagIsDisabled() && diagReportGateDesc(&d) == 1)
        diagPrintfArgs(&d, args.data(), args.size());
    DiagMessage m;
    EXPECT_TRUE(env().master().nextReport(d.reportId, m));
    return m;
}

std::vector<uint8_t> bytes(std::initializer_list<int> list)
{
    std::vector<uint8_t> v;
    for (int b : list)
        v.push_back(static_cast<uint8_t>(b));
    return v;
}

TEST(DiagClientTest, TraceReportArgumentsAreEncodedByKind)
{
    static const uint8_t many[300] = {1, 2, 3};
    static const uint16_t halves[3] = {0x0102, 0x0304, 0x0506};
    static const uint32_t words[2] = {0x01020304, 0x05060708};
    // In the led arrays the first element counts the elements after it. Each of these three has
    // one more element than its lead says, so reading too far would show up as extra data.
    static const uint8_t ledBytes[] = {3, 'a', 'b', 'c', 'x'};
    static const uint16_t ledHalves[] = {2, 0x1111, 0x2222, 0x3333};
    static const uint32_t ledWords[] = {1, 0xAABBCCDD, 0x99};
    // The lead claims 1000 words but the array has 80. The cut at 256 bytes stops the client after
    // 64 words, the lead and 63 more, so it stays inside the array.
    static const uint32_t ledTooMany[80] = {1000};
    std::vector<uint8_t> cut(256, 0);
    memcpy(cut.data(), many, 3);
    std::vector<uint8_t> ledCut(256, 0);
    ledCut[0] = 0xE8, ledCut[1] = 0x03;  // 1000, then 63 zero words
    // Appends what the next argument should give. It must start right at byte 256, with no padding
    // after the cut array.
    auto withTail = [](std::vector<uint8_t> v, std::initializer_list<int> tail) {
        for (int b : tail)
            v.push_back(static_cast<uint8_t>(b));
        return v;
    };

    // Values go out low byte first and are cut to their width: 0x1234567 gives 67 for kind 0, 67
    // 45 for kind 3 and 67 45 23 01 for kind 6. With the signed kinds 10, 11 and 12 the first case
    // comes to 1+2+4+1+2+4 = 14 bytes.
    const EncodeCase cases[] = {
        {"integers by width",
         {0, 2200, 6, {{0, 1}, {3, 1}, {6, 1}, {10, 1}, {11, 1}, {12, 1}}},
         {0x1234567, 0x1234567, 0x1234567, -1, -2, -3},
         bytes({0x67, 0x67, 0x45, 0x67, 0x45, 0x23, 0x01, 0xFF, 0xFE, 0xFF, 0xFD, 0xFF, 0xFF, 0xFF})},
        {"arrays by count", {0, 2200, 2, {{4, 3}, {7, 2}}}, {halves, words},
         bytes({2, 1, 4, 3, 6, 5, 4, 3, 2, 1, 8, 7, 6, 5})},
        {"a byte array of 300 gives 256, the next follows directly", {0, 2200, 2, {{1, 300}, {0, 1}}},
         {many, 0x5A}, withTail(cut, {0x5A})},
        {"null addresses append nothing", {0, 2200, 3, {{1, 4}, {9, 1}, {0, 1}}}, {nullptr, nullptr, 7},
         bytes({7})},
        {"led forms carry their lead", {0, 2200, 3, {{2, 1}, {5, 1}, {8, 1}}}, {ledBytes, ledHalves, ledWords},
         bytes({3, 'a', 'b', 'c', 2, 0, 0x11, 0x11, 0x22, 0x22, 1, 0, 0, 0, 0xDD, 0xCC, 0xBB, 0xAA})},
        {"a led form is cut at 256 bytes", {0, 2200, 2, {{18, 1}, {0, 1}}}, {ledTooMany, 9}, withTail(ledCut, {9})},
        {"texts with their NUL", {0, 2200, 2, {{9, 1}, {0, 1}}}, {"hi", 1}, bytes({'h', 'i', 0, 1})},
    };
    for (const auto& c : cases) {
        DiagMessage m = reportOf(c.descriptor, c.args);
        EXPECT_EQ(m.kind(), 0x8000) << c.name;
        EXPECT_EQ(m.moduleId(), 0) << c.name;
        EXPECT_EQ(m.length(), 16 + c.expected.size()) << c.name;
        EXPECT_EQ(m.data(), c.expected) << c.name;
    }
    EXPECT_TRUE(untilPing().empty());
}

TEST(DiagClientTest, OddDescriptorsSendTheClientsOwnReports)
{
    // An unknown kind: report 2017 first, and it takes no argument.
    const DiagReportDescriptor badKind = {0, 2200, 2, {{19, 1}, {0, 1}}};
    // Two arguments are declared but one is passed. Kind 19 must not use it up, so 0x42 goes to
    // the second entry and is the report's only byte.
    const DiagArg one[] = {DiagArg(0x42)};
    ASSERT_EQ(diagReportGateDesc(&badKind), 1);
    diagPrintfArgs(&badKind, one, 1);
    auto got = untilPing();
    ASSERT_EQ(ids(got), (std::vector<uint16_t>{2017, 2200}));
    EXPECT_TRUE(got[0].data().empty());
    EXPECT_EQ(got[1].data(), bytes({0x42}));

    // 253 arguments: report 2018, then the report with no data.
    const DiagReportDescriptor noArgs = {0, 2200, 253, {}};
    ASSERT_EQ(diagReportGateDesc(&noArgs), 1);
    diagPrintfArgs(&noArgs, nullptr, 0);
    got = untilPing();
    ASSERT_EQ(ids(got), (std::vector<uint16_t>{2018, 2200}));
    EXPECT_TRUE(got[1].data().empty());

    // A text past the room left: report 2016 (module, report id) instead.
    static const uint8_t block[256] = {};
    // The seven blocks take 7 * 256 = 1792 bytes and the text needs 301 with its NUL. Unlike a
    // long byte array, a text that does not fit is not cut: the whole report is replaced.
    std::string text(300, 'x');
    const DiagReportDescriptor tooLong = {
        7, 2200, 8, {{1, 256}, {1, 256}, {1, 256}, {1, 256}, {1, 256}, {1, 256}, {1, 256}, {9, 1}}};
    const DiagArg args[] = {block, block, block, block, block, block, block, text.c_str()};
    ASSERT_EQ(diagReportGateDesc(&tooLong), 1);
    diagPrintfArgs(&tooLong, args, 8);
    got = untilPing();
    ASSERT_EQ(ids(got), (std::vector<uint16_t>{2016}));
    DiagReportReader reader(got[0].data());
    EXPECT_EQ(reader.u32(), 7u);
    EXPECT_EQ(reader.u32(), 2200u);
    EXPECT_EQ(reader.left(), 0u);

    // Out-of-range ids handed to the dispatcher are answered with 2019.
    diagDispatchCommand(4000, nullptr, 0);
    // The dispatcher was called directly because an id outside the range is dropped without a
    // report when it comes over the socket, as the 2049 case above shows.
    got = untilPing();
    ASSERT_EQ(ids(got), (std::vector<uint16_t>{2019}));
    EXPECT_EQ(DiagReportReader(got[0].data()).u32(), 4000u);
}

TEST(DiagClientTest, TimeStampsComeFromTheUioTimerElseTheClock)
{
    auto stampOf = [] {
        DiagMessage m = reportOf({0, 2200, 0, {}}, {});
        return m.timeStamp();
    };
    EXPECT_EQ(stampOf(), 0x12345678u);
    // The register is mapped shared: a new value shows in the next report.
    int fd = open(env().root().operator/("/dev/uio3").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // These four bytes, at offset 40 of the device file, are the timer value the client puts in
    // its reports.
    uint32_t next = 0x12345700;
    ASSERT_EQ(pwrite(fd, &next, 4, 40), 4);
    close(fd);
    EXPECT_EQ(stampOf(), next);

    // This comes after the timer checks because nothing in the test maps the timer again.
    diagUnmapTimer();
    // Counts 32768 per second since midnight UTC plus the microseconds divided by 32. At
    // 00:00:01.5 that is 32768 + 500000 / 32 = 48393. The last second of a day stays near 2.83
    // billion, so 32 bits are enough.
    auto formula = [] {
        int64_t ns = device::clock().wallNs();
        int64_t sec = (ns / device::kNsPerSec) % 86400;
        return static_cast<uint32_t>(sec * 32768 + (ns % device::kNsPerSec) / 1000 / 32);
    };
    // The clock may move while the report is made, so the stamp is held between two readings and
    // not compared with one.
    uint32_t before = formula();
    uint32_t stamp = stampOf();
    uint32_t after = formula();
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
}

TEST(DiagClientTest, NothingIsSentWhileDisabled)
{
    diagSetDisabled(true);
    ASSERT_TRUE(env().master().send(FakeDiagMaster::command(2043)));
    // The ping would get no answer either while the client is disabled, so the test waits with
    // drain and not with exchange.
    EXPECT_TRUE(env().master().drain().empty());
    diagSetDisabled(false);
    // Exactly one report is expected: the command that came while disabled must not be answered
    // late.
    EXPECT_EQ(ids(exchange(FakeDiagMaster::command(2043))), (std::vector<uint16_t>{2064}));
}

// Atomic because the callback need not run on the test's thread.
std::atomic<int> g_switches{0};

TEST(DiagClientTest, TheSwitchFromAtCommandModeIsAnnouncedAndItsCallbackRunsOnTheMastersWord)
{
    ASSERT_EQ(diagSwitchFromAtCmd([] { ++g_switches; }), 20);
    DiagMessage sent;
    ASSERT_TRUE(env().master().next(sent));
    std::vector<uint8_t> expected(20, 0);
    // The announcement is 20 bytes long, the same number the call returned. Byte 5 holds 0x94, or
    // 148, the value the master sends back below to start the callback.
    expected[0] = 20;
    expected[4] = 9;
    expected[5] = 0x94;
    expected[16] = 1;
    EXPECT_EQ(sent.bytes, expected);

    auto atSwitch = FakeDiagMaster::command(0);
    atSwitch[4] = 0x80;
    atSwitch[5] = 148;
    // The ping is handled after the switch message, so once exchange returns the callback has run
    // and the count can be read without waiting.
    EXPECT_TRUE(exchange(atSwitch).empty());
    EXPECT_EQ(g_switches.load(), 1);
}

TEST(DiagClientTest, ATextReportCarriesTheFormattedTextAsKind4)
{
    // "value 42 of x" has 13 characters, so with the NUL there are 14 data bytes and the call
    // returns the full length of 30.
    EXPECT_EQ(diagReportText(3, "value %d of %s", 42, "x"), 16 + 14);  // the text and its NUL
    DiagMessage m;
    ASSERT_TRUE(env().master().next(m));
    EXPECT_EQ(m.kind(), 0x8004);
    EXPECT_EQ(m.moduleId(), 3);
    EXPECT_EQ(m.length(), 16 + 14);
    std::string text = "value 42 of x";
    std::vector<uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    EXPECT_EQ(m.data(), data);
}

}  // namespace diag_client_test

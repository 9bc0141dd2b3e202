// The command core and the connection: datagrams, time limits, reply sizes,
// senders, late replies, refused lines, the exchange lock and the test log.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "airbench_fixture.h"
#include "support/test_support.h"
#include "wifitest/airbenchapi/link.h"

namespace airbench::testing {
namespace {

using LinkTest = AirbenchTest;

// The recorded line equals the command text with no newline or terminator added. Its 21 characters
// are 6 + 1 + 5 + 1 + 8 for the three words and two blanks.
TEST_F(LinkTest, DatagramIsExactlyTheLineAndOpenSendsNothing)
{
    EXPECT_TRUE(sim.Commands().empty());  // OpenDUT itself sent nothing
    EXPECT_EQ(StartTest(h), 1);
    ASSERT_EQ(Sent(), std::vector<std::string>{"iwpriv wlan0 mp_start"});
    EXPECT_EQ(std::string("iwpriv wlan0 mp_start").size(), 21U);
    UpdTimeout(h, 1);  // no effect on any later command
    UpdTimeout(nullptr, 1);
    EXPECT_EQ(StartTest(h), 1);
}

// With step 1 the clock moves on by one per reading, so the number of readings shows exactly when
// the wait ended. From 5000 the start is read as 5001; an ordinary line gives up at 5011, a
// difference of 10, after 11 readings.
TEST_F(LinkTest, SilentDeviceTimesOutFirstWhenTheClockDifferenceExceedsTheLimit)
{
    struct Case {
        std::string line;
        int64_t difference;  // first difference that ends the wait
    };
    // Only the full word lamode earns the long wait of 81. "echo lamod" falls one letter short and
    // gets the ordinary limit, as does another echo line.
    const Case cases[] = {{"iwpriv wlan0 mp_start", 10},
                          {"echo lamode 1 1 2 3 4 5 6 0 > proc/wlan1/cmd", 81},
                          {"echo lamod", 10},
                          {"echo hello", 10}};
    sim.Silent("*");
    clock.step = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        clock.now = 5000;
        clock.readings = 0;
        std::string reply = "old";
        // At this level a time-out is not a failure: the result is 1 and the old reply is replaced
        // by an empty one. Callers that need an acknowledgement, such as StartTest, turn the empty
        // reply into 0.
        EXPECT_EQ(SendDUTCommand(*h, c.line, reply, 128), 1);
        EXPECT_EQ(reply, "");
        // One reading for the start, then one per wait slice up to the limit.
        EXPECT_EQ(clock.readings.load(), c.difference + 1);
        EXPECT_EQ(clock.now - 5001, c.difference);
    }
}

// The size of 128 includes the terminator. A reply of 127 bytes therefore fits, while one of 128
// gives 0 and leaves its first 127 bytes in the reply.
TEST_F(LinkTest, ReplyOfSizeMinusOneIsTakenAndOfSizeIsAReceiveFailure)
{
    std::string reply;
    sim.Reply("*", std::string(127, 'x'), 1);
    EXPECT_EQ(SendDUTCommand(*h, "iwpriv wlan0 mp_start", reply, 128), 1);
    EXPECT_EQ(reply, std::string(127, 'x'));
    sim.Reply("*", std::string(128, 'y'), 1);
    EXPECT_EQ(SendDUTCommand(*h, "iwpriv wlan0 mp_start", reply, 128), 0);
    EXPECT_EQ(reply, std::string(127, 'y'));  // the received part, terminated
    // The next exchange is not disturbed by the rest of the long datagram.
    EXPECT_EQ(StartTest(h), 1);
}

TEST_F(LinkTest, DatagramFromAnotherAddressIsDroppedWithItsTrace)
{
    sim.Reply("iwpriv wlan0 mp_start", "from the device", 1);
    // The stray text is just what would acknowledge the command, so only the sender's address can
    // tell it from the real reply.
    sim.Stray("*", "iwpriv wlan0 mp_start ok", 1);
    std::string reply;
    EXPECT_EQ(SendDUTCommand(*h, "iwpriv wlan0 mp_start", reply, 128), 1);
    EXPECT_EQ(reply, "from the device");
    const auto traces = Traces();
    EXPECT_NE(std::find(traces.begin(), traces.end(), "Invalid address, drop it!\n"), traces.end());
}

TEST_F(LinkTest, LateReplyNeverAnswersTheNextCommand)
{
    sim.Hold("iwpriv wlan0 mp_start", 1);
    // A step of 100 exceeds the limit at the first reading after the start, so the time-out comes
    // without a real wait.
    clock.step = 100;
    EXPECT_EQ(StartTest(h), 0);  // time-out
    clock.step = 0;
    // The time-out follows the test clock and may come before the simulator has taken in the line.
    // Releasing before that would find no held reply.
    ASSERT_TRUE(sim.WaitForCommands(1));
    sim.ReleaseHeld();           // "iwpriv wlan0 mp_start ok" arrives late
    // Real time for the late datagram to reach the socket, so that it is already waiting when the
    // next command goes out.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(StopTest(h, 0), 1);  // acknowledged by its own reply
}

// Refusal happens before sending: the result is 0 and the reply keeps its old text, unlike a
// time-out, which empties it.
TEST_F(LinkTest, LinesWithControlBytesOrTooLongAreRefusedUnsent)
{
    std::string reply = "kept";
    // "a\x01" and "b" are separate literals because b is a hex digit and would otherwise join the
    // escape. The last string is given its length of 3, or it would end at the zero byte.
    for (const std::string& line : {std::string("iwpriv wlan0 mp_start\n"), std::string("a\x01" "b"),
                                   std::string("x\x7f"), std::string(4483, 'a'), std::string("a\0b", 3)}) {
        EXPECT_EQ(SendDUTCommand(*h, line, reply, 4500), 0);
        EXPECT_EQ(reply, "kept");
    }
    // 4482 characters is the longest line accepted; 4483 was refused above.
    EXPECT_EQ(SendDUTCommand(*h, std::string(4482, 'a'), reply, 4500), 1);
    ASSERT_EQ(Sent(), std::vector<std::string>{std::string(4482, 'a')});
}

TEST_F(LinkTest, SendFailureKeepsTheReplyAndGivesZero)
{
    // A UDP socket may not send to the broadcast address unless SO_BROADCAST is set, which makes
    // this a way to get a send failure.
    DUTContext* broadcast = OpenDUT("255.255.255.255");
    ASSERT_NE(broadcast, nullptr);
    std::string reply = "kept";
    EXPECT_EQ(SendDUTCommand(*broadcast, "iwpriv wlan0 mp_start", reply, 128), 0);
    EXPECT_EQ(reply, "kept");
    // The lines of the close cannot be sent either, yet the close gives 1. Only a bare ok makes it
    // stop, as the close test below shows.
    EXPECT_EQ(CloseDUT(broadcast, 0), 1);
}

TEST_F(LinkTest, OpenRefusesAddressesThatDoNotParse)
{
    for (const char* address : {"", "not an address", "1.2.3.4.5", "256.1.1.1"})
        EXPECT_EQ(OpenDUT(address), nullptr) << address;
    EXPECT_EQ(OpenDUT(nullptr), nullptr);
}

TEST_F(LinkTest, NullHandleGivesZeroAndSendsNothing)
{
    char text[AIRBENCH_TEXT_MAX] = "";
    int32_t value = 0;
    EXPECT_EQ(CloseDUT(nullptr, 0), 0);
    EXPECT_EQ(ReleaseDUT(nullptr), 0);
    EXPECT_EQ(OpenDualIf(nullptr, 0), 0);
    EXPECT_EQ(Set_WLAN_OnOff(nullptr, 0, 1), 0);
    EXPECT_EQ(StartTest(nullptr), 0);
    EXPECT_EQ(SetMode(nullptr, 0, 0), 0);
    EXPECT_EQ(StopTxPacket(nullptr), 0);
    EXPECT_EQ(QueryTHER(nullptr, &value), 0);
    EXPECT_EQ(ReadHW_CHIP(nullptr, 0, text), 0);
    // Index 40, like the 9 for WriteSSID below, is far outside the mapped range: a null handle
    // gives 0 whatever the other arguments are.
    EXPECT_EQ(ReadMACAddress(nullptr, 40, text), 0);
    EXPECT_EQ(WriteMACAddress(nullptr, 40, "001122334455"), 0);
    EXPECT_EQ(WriteSSID(nullptr, 9, "lab"), 0);
    EXPECT_EQ(ReadReg(nullptr, 0, "0x40", 1, &value), 0);
    EXPECT_EQ(StartLAmode(nullptr, 1, 2, 3, 4, 5, 6, 0, 1), 0);
    EXPECT_TRUE(Sent().empty());
}

// CloseDUT takes the interface down and up again before it frees the connection. A bare "OK" to
// the first line ends it with 0, no second line is sent and the handle stays valid. Silence does
// not stop it.
TEST_F(LinkTest, CloseStopsOnBareOkAndFreesAfterSilence)
{
    sim.Reply("ifconfig wlan1 down", "OK", 1);
    EXPECT_EQ(CloseDUT(h, 1), 0);
    EXPECT_EQ(Sent(), std::vector<std::string>{"ifconfig wlan1 down"});
    EXPECT_EQ(StartTest(h), 1);  // still open and usable
    Sent();
    sim.Silent("*");
    clock.step = 100;
    EXPECT_EQ(CloseDUT(h, 1), 1);
    // The connection is freed now, so the handle must not be used again.
    h = nullptr;
    // Both time-outs run on the test clock, so the simulator may still be taking in the lines when
    // CloseDUT returns.
    sim.WaitForCommands(2);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"ifconfig wlan1 down", "ifconfig wlan1 up"}));
}

TEST_F(LinkTest, ReleaseFreesAConnectionWhoseCloseFailedWithoutSending)
{
    sim.Reply("ifconfig wlan0 down", "OK", 1);
    EXPECT_EQ(CloseDUT(h, 0), 0);
    Sent();
    // The leak check of the sanitiser build sees a context that stays.
    EXPECT_EQ(ReleaseDUT(h), 1);
    h = nullptr;
    // ReleaseDUT frees without sending, so it also works where CloseDUT gives up on the device's
    // answer.
    EXPECT_TRUE(Sent().empty());
}

TEST_F(LinkTest, OpenDualIfPausesBetweenDownAndUp)
{
    EXPECT_EQ(OpenDualIf(h, 1), 1);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"ifconfig wlan1 down", "ifconfig wlan1 up", "iwpriv wlan1 mp_start"}));
    EXPECT_EQ(Pauses(), std::vector<int>{300});
    sim.Reply("ifconfig wlan0 down", "ok", 1);
    EXPECT_EQ(OpenDualIf(h, 0), 0);
    EXPECT_EQ(Sent(), std::vector<std::string>{"ifconfig wlan0 down"});
    // Pauses adds up over the test while Sent starts afresh after each call. A single 300 here
    // means that the second OpenDualIf ended at the failed "down" line, before its pause.
    EXPECT_EQ(Pauses(), std::vector<int>{300});  // no second pause
}

TEST_F(LinkTest, WlanOnOffAndOpenWlan)
{
    // The value 2 takes the interface down; 1 brings it up.
    EXPECT_EQ(Set_WLAN_OnOff(h, 0, 2), 1);
    EXPECT_EQ(Set_WLAN_OnOff(h, 1, 1), 1);
    EXPECT_EQ(OpenDut_WLAN(h, 2), 1);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"ifconfig wlan0 down", "ifconfig wlan1 up", "ifconfig wlan2 up"}));
    sim.Reply("*", "Ok");
    // The same bare ok gives -1 here and 0 from OpenDut_WLAN, so callers cannot test the two
    // results alike.
    EXPECT_EQ(Set_WLAN_OnOff(h, 0, 1), -1);
    EXPECT_EQ(OpenDut_WLAN(h, 0), 0);
    sim.Silent("*");
    clock.step = 100;
    // Silence counts as success. The newer Silent rule wins over the standing "Ok" reply, which
    // would have given -1.
    EXPECT_EQ(Set_WLAN_OnOff(h, 0, 1), 1);
}

// Two threads on one connection: a query line is always followed directly by
// its own "flash read", and each thread reads its own interface's chip.
TEST_F(LinkTest, ExportsOnOneConnectionNeverInterleave)
{
    sim.WithModel([](dutsim::Model& m) {
        m.wlan[0].mibRf["chipVersion"] = "CHIP_ZERO";
        m.wlan[1].mibRf["chipVersion"] = "CHIP_ONE";
        return 0;
    });
    std::atomic<int> wrong{0};
    auto worker = [&](int n, const char* expected) {
        for (int i = 0; i < 40; ++i) {
            char chip[AIRBENCH_TEXT_MAX] = "";
            if (ReadHW_CHIP(h, n, chip) != 1 || std::string(chip) != expected)
                ++wrong;
        }
    };
    std::thread a(worker, 0, "CHIP_ZERO\a");
    std::thread b(worker, 1, "CHIP_ONE\a");
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    const auto lines = Sent();
    // Two threads with 40 reads of two lines each make 160. The check must stop the test on
    // failure, because the loop below reads lines[i + 1].
    ASSERT_EQ(lines.size(), 160U);
    for (size_t i = 0; i < lines.size(); i += 2) {
        EXPECT_EQ(lines[i].rfind("cat .//proc//wlan", 0), 0U) << i;
        EXPECT_EQ(lines[i + 1], "flash read") << i;
    }
}

// Returns an empty string unless the folder holds exactly one file, so a second log file fails the
// caller's check too. A missing folder makes directory_iterator throw.
std::string OnlyLogFile(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder + "/Airbench_LOG"))
        names.push_back(e.path().filename().string());
    if (names.size() != 1)
        return {};
    return folder + "/Airbench_LOG/" + names[0];
}

TEST_F(LinkTest, TestLogBlocksAreWrittenExactly)
{
    it::TempDir dir;
    it::ScopedCwd cwd(dir.path());
    // The log folder appears under the current directory, hence the temporary one. The switch is
    // set through h but governs the connection opened next, so it is not a setting of one handle.
    EnableTestLog(h, 1);
    DUTContext* logged = OpenDUT(sim.Address().c_str());
    ASSERT_NE(logged, nullptr);

    const std::string frame35(35, '*');
    const std::string frame40(40, '*');
    auto block = [&](const std::string& what) {
        return frame35 + "\n** Error! MP Command" + what + " ACK failed. **\n" + frame35 + "\n";
    };
    std::string reply;
    // The field logged is the text expected after the command line itself; empty means that the
    // answer passed its check.
    struct Case {
        std::string line, answer, logged;
    };
    // The check depends on the kind of line. Acknowledgements ignore case, "flash read" wants
    // data, mp_ther wants a number other than 0, and the mp_dpk answer is not judged. The "50%d
    // done" answer must appear unchanged, so it may not be used as a format string.
    const Case cases[] = {
        {"iwpriv wlan0 mp_start", "IWPRIV WLAN0 MP_START OK", ""},
        {"iwpriv wlan0 mp_stop", "iwpriv wlan0 mp_stop", block("")},
        {"flash get HW_WLAN0_11N_XCAP", "flash get HW_WLAN0_11N_XCAP ok", block("(cat/flash get)")},
        {"cat /proc/wlan0/mib_rf |grep macPhyMode", "cat /proc/wlan0/mib_rf |grep macPhyMode > /tmp/MP.txt OK", ""},
        {"flash read", "data:x", ""},
        {"flash read", "nodata", block("(flash read)")},
        {"iwpriv wlan1 mp_ther", "27", ""},
        {"iwpriv wlan1 mp_ther", "0", block("(mp_ther)")},
        {"iwpriv wlan1 mp_ther", "hot", block("(mp_ther)")},
        {"iwpriv wlan0 mp_query", "Tx OK:1, Tx Fail:0, Rx OK:0, CRC error:0", ""},
        {"iwpriv wlan0 mp_query", "50%d done", "\n50%d doneiwpriv wlan0 mp_query\n" + block("(mp_query)")},
        {"iwpriv wlan2 mp_dpk RF_DPK_DP_PATH_A_OK", "anything", ""},
    };
    std::string expected;
    for (const auto& c : cases) {
        sim.Reply(c.line, c.answer, 1);
        // A failed check only adds a block to the log; the result stays 1.
        EXPECT_EQ(SendDUTCommand(*logged, c.line, reply, 4500), 1) << c.line;
        expected += c.line + "\n" + c.logged;
    }
    sim.Reply("*", std::string(200, 'z'), 1);
    // 200 bytes do not fit the size of 128, so this is a receive failure with its own wider frame
    // and a result of 0.
    EXPECT_EQ(SendDUTCommand(*logged, "iwpriv wlan0 mp_start", reply, 128), 0);
    expected += "iwpriv wlan0 mp_start\n" + frame40 + "\n** Error! Command ACK Receive failed. **\n" + frame40 + "\n";
    const std::string path = OnlyLogFile(dir.path());
    ASSERT_FALSE(path.empty());
    // test_log_YYYY_MM_DD_HHhMMmSSs.txt
    const std::string name = std::filesystem::path(path).filename().string();
    // The name holds the time of the run, so digits are all turned into 9 and only the layout is
    // compared.
    std::string shape = name;
    for (char& c : shape)
        if (c >= '0' && c <= '9')
            c = '9';
    EXPECT_EQ(shape, "test_log_9999_99_99_99h99m99s.txt");
    EXPECT_EQ(it::ReadText(path), expected);

    // Switched off through h again, this also silences the connection that is already logging. The
    // failing exchange is repeated, since it would have added a block.
    EnableTestLog(h, 0);
    sim.Reply("*", std::string(200, 'z'), 1);
    EXPECT_EQ(SendDUTCommand(*logged, "iwpriv wlan0 mp_start", reply, 128), 0);
    EXPECT_EQ(it::ReadText(path), expected);  // nothing more with the log off
    EXPECT_EQ(CloseDUT(logged, 0), 1);
}

// This needs the log to be off when the test starts, so the setting made by another test must not
// carry over.
TEST_F(LinkTest, LogOffCreatesNoFolder)
{
    it::TempDir dir;
    it::ScopedCwd cwd(dir.path());
    DUTContext* plain = OpenDUT(sim.Address().c_str());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(StartTest(plain), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "Airbench_LOG"));
    EXPECT_EQ(CloseDUT(plain, 0), 1);
}

}  // namespace
}  // namespace airbench::testing

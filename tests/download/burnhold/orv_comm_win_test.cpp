#include "engine_fixture.h"

#include <cerrno>
#include <cstring>

namespace bhtest {
namespace {

using orvtest::Cat;
using orvtest::Frame;
using orvtest::Le32;
using orvtest::R;
using orvtest::Status;
using orvtest::W;

using OrvCommWinTest = SessionRig;

// The ready state as a Windows device reports it: byte 6 = 2, a report.
Bytes Ready()
{
    return orvtest::Message(2, 0, 0x02);
}

// GetVersion data of the default boot ROM: version and processor last
// character first, the date as a number, LEN 16.
Bytes RomVersionData()
{
    return Cat(Cat(Cat({'0', '.', '1', 'V'}, Le32(0x20150805)), {'0', 'U', 'P', 'C'}), Le32(0));
}

Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

TEST_F(OrvCommWinTest, ReplyWithAnotherSequenceIsSentAgainAfterAPause)
{
    sim::SimDeviceConfig config = RomConfig();
    sim::SimFault echo = MakeFault("echo", kOrvGetVersion);
    echo.field = "seq";
    echo.value = 7;
    config.faults = {echo};
    Start(config);

    ASSERT_TRUE(session->GetVersion(reply));
    const Bytes good = Status(0x20, 0, 0, 0, RomVersionData());
    Bytes wrong = good;
    wrong[1] = 7;
    ExpectTrace({W(Frame(0x2B, 0)), R(262, Ready()), W(Frame(0x20, 0)), R(30, wrong), W(Frame(0x20, 0)),
                 R(30, good)});
    const auto trace = bus.Trace();
    EXPECT_EQ(trace[4].timeMs - trace[3].timeMs, 100u);
    EXPECT_NE(Log().find("\r\n\r\nWriteUSB orvlink return status is not consistent with send CMD"
                         "\r\n\tOrvCommand: CMD:0x20,SEQ:0x0,CID:0x0\r\n\tOrvRetStatus: CMD:0x20,SEQ:0x7,CID:0x0"),
              std::string::npos)
        << Log();
}

TEST_F(OrvCommWinTest, TwentyFirstEchoMismatchEndsTheCommand)
{
    sim::SimDeviceConfig config = RomConfig();
    sim::SimFault echo = MakeFault("echo", kOrvGetVersion, 0);
    echo.field = "cid";
    echo.value = 1;
    config.faults = {echo};
    Start(config);

    EXPECT_FALSE(session->GetVersion(reply));
    size_t versionWrites = 0;
    for (const auto& t : bus.Trace())
        versionWrites += t.direction == 'W' && !t.bytes.empty() && t.bytes[0] == kOrvGetVersion;
    EXPECT_EQ(versionWrites, 21u);
    const std::string log = Log();
    EXPECT_EQ(Occurrences(log, "not consistent with send CMD"), 21u);
    EXPECT_NE(log.find("\r\nWriteUSB met xact error exceeded 20 times\r\nWriteUsb failed in GetVersion \r\n"),
              std::string::npos)
        << log;
}

// A raw write the transport keeps refusing ends on its tenth failure; the
// last line depends on what the transport said.
TEST_F(OrvCommWinTest, TenthFailedRawWriteEndsByItsCode)
{
    struct Case {
        int error;
        uint32_t code;
        bool waitingLine;
    };
    for (const Case& c : {Case{ENODEV, 1167, false}, Case{EIO, 31, false}, Case{ETIMEDOUT, 1460, true}}) {
        SCOPED_TRACE(c.code);
        sim::SimDeviceConfig config = LoaderConfig();
        sim::SimFault failing = MakeFault("write_error", -1);
        failing.count = 10;
        failing.error = c.error;
        config.faults = {failing};
        Start(config);
        session->fastDownload = true;
        const Bytes chunk(16, 0xA5);
        const uint64_t before = clock.NowMs();

        EXPECT_FALSE(session->Data(16, chunk.data()));
        ASSERT_EQ(bus.Trace().size(), 10u);
        for (const auto& t : bus.Trace())
            EXPECT_EQ(t.result, -c.error);
        EXPECT_EQ(clock.NowMs() - before, 900u);
        const std::string log = Log();
        const std::string line = "\r\nWriteUSB error code in GetLastError: " + std::to_string(c.code) + "\r\n";
        EXPECT_EQ(Occurrences(log, line), c.waitingLine ? 10u : 11u) << log;
        EXPECT_EQ(Occurrences(log, "Retry to Write USB...\r\n"), 9u);
        EXPECT_EQ(log.find("Waiting for Target to continue") != std::string::npos, c.waitingLine) << log;
        EXPECT_FALSE(session->oldDriver);
    }
}

TEST_F(OrvCommWinTest, RawWriteTheDriverCannotDoMarksTheOldDriverAtOnce)
{
    sim::SimDeviceConfig config = LoaderConfig();
    sim::SimFault failing = MakeFault("write_error", -1);
    failing.error = EOPNOTSUPP;
    config.faults = {failing};
    Start(config);
    session->fastDownload = true;
    session->lastChunkAck = true;
    const Bytes chunk(16, 0x5A);

    EXPECT_FALSE(session->Data(16, chunk.data()));
    EXPECT_TRUE(session->oldDriver);
    EXPECT_EQ(bus.Trace().size(), 1u);
    EXPECT_EQ(Log(), "Write usb filed,ErrCode:0x32.\r\n\r\nWriteUSB error code in GetLastError: 50\r\n");
}

// The customised preamble: the reply's data against the configured block.
TEST_F(OrvCommWinTest, CustomisedPreambleRefusesAnotherBootLoader)
{
    struct Case {
        const char* name;
        Bytes replyData;
        bool hookSet;
        bool hookAccepts;
        bool ok;
        std::vector<std::string> records;
    };
    const std::string shortText = "\nOBM don't support this tool";
    const std::string mismatch = "\nOBM is  mismatch with this tool!!!";
    const Case cases[] = {
        {"equal", {1, 2, 3, 4}, false, false, true, {}},
        {"one byte short", {1, 2, 3}, false, false, false, {"10/0/0 " + shortText}},
        {"one byte different", {1, 2, 3, 5}, false, false, false, {"10/0/0 " + mismatch, "6/12/0 " + mismatch}},
        {"hook refuses", {1, 2, 3, 4}, true, false, false, {"6/0/0 Customized preamble data don't match"}},
        {"hook accepts", {9}, true, true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.reset();
        const size_t seenBefore = records.Count();
        std::string seen;
        hooks.ComparePreambleData = nullptr;
        if (c.hookSet)
            hooks.ComparePreambleData = [&seen, &c](const std::string& data) {
                seen = data;
                return c.hookAccepts;
            };
        sim::SimDeviceConfig config = LoaderConfig();
        config.preambleData = c.replyData;
        Start(config);
        std::vector<uint8_t> block(COrvCommWin::kCustomPreambleSize, 0);
        block[1] = 0xD3, block[2] = 0x02, block[3] = 0x2B;
        const Bytes expected = Le32(4);
        std::copy(expected.begin(), expected.end(), block.begin() + 4);
        for (uint8_t i = 0; i < 4; ++i)
            block[8 + i] = uint8_t(i + 1);
        session->customPreamble = &block;

        EXPECT_EQ(session->SendPreamble(reply, true), c.ok);
        const auto lines = records.Lines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + long(seenBefore), lines.end()), c.records);
        if (c.hookSet) {
            EXPECT_EQ(seen, std::string(c.replyData.begin(), c.replyData.end()));
        }
        ExpectTrace({W(orvtest::Preamble()), R(1030, Cat({0x00, 0xD3, 0x02, 0, 0, uint8_t(c.replyData.size())},
                                                         c.replyData))});
    }
}

// A text message raises the transfer time-out of its own exchange only.
TEST_F(OrvCommWinTest, TextMessagesRaiseOnlyTheirOwnExchangesTimeOut)
{
    sim::SimDeviceConfig config = LoaderConfig();
    config.faults = {MessageAt(1, Text("00005a31"), true), MessageAt(2, Text("..464c434e.."), true),
                     MessageAt(3, Text("ok 00005a31"), true), MakeFault("drop", 0x2B, 4)};
    Start(config);
    sim::SimDeviceConfig otherConfig = LoaderConfig();
    otherConfig.port = "3";
    otherConfig.faults = {MakeFault("drop", 0x2B, 1)};
    sim::SimDevice& other = bus.Plug(otherConfig, false);
    UsbDevNode otherNode;
    std::snprintf(otherNode.path, sizeof(otherNode.path), "%s", other.Path().c_str());
    ASSERT_TRUE(bus.Backend().OpenUsbDevice(otherNode));
    burnhold_engine::Event otherExit;
    COrvCommWin otherSession(backend, clock);
    otherSession.node = &otherNode;
    otherSession.exitEvent = &otherExit;

    ASSERT_TRUE(session->GetOrvMessage(reply));
    EXPECT_EQ(session->transferTimeoutMs, 10000u);
    ASSERT_TRUE(session->GetOrvMessage(reply));
    EXPECT_EQ(session->transferTimeoutMs, 10001u);
    ASSERT_TRUE(session->GetOrvMessage(reply));
    EXPECT_EQ(session->transferTimeoutMs, 300000u);
    EXPECT_EQ(otherSession.transferTimeoutMs, 10000u);

    // The other device's silent reply ends after 10 s, this one's after 300 s.
    uint64_t before = clock.NowMs();
    EXPECT_FALSE(otherSession.GetOrvMessage(reply));
    EXPECT_EQ(clock.NowMs() - before, 10000u);
    before = clock.NowMs();
    EXPECT_FALSE(session->GetOrvMessage(reply));
    EXPECT_EQ(clock.NowMs() - before, 300000u);
    EXPECT_NE(Log().find("read usb timeout.\r\n"), std::string::npos);
    const auto lines = records.Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "10/0/0 ..464c434e..");
}

// Device text is data: never a format, logged and shown as it came.
TEST_F(OrvCommWinTest, DeviceTextIsWrittenAsData)
{
    sim::SimDeviceConfig config = LoaderConfig();
    config.faults = {MessageAt(1, Text("%s%n%x 100%"), true)};
    Start(config);
    ASSERT_TRUE(session->GetOrvMessage(reply));
    EXPECT_EQ(Log(), "%s%n%x 100%");
    EXPECT_EQ(records.Lines(), std::vector<std::string>{"10/0/0 %s%n%x 100%"});
}

Bytes UeFragment(uint8_t count, uint8_t index, uint8_t last, uint8_t first, size_t bytes)
{
    Bytes data = {6, count, index, last};
    for (size_t i = 0; i < bytes; ++i)
        data.push_back(uint8_t(first + i));
    return data;
}

TEST_F(OrvCommWinTest, UeFragmentsFillEightyBytesAndNoMore)
{
    burnhold_engine::UeRecord checked{};
    int calls = 0;
    hooks.VerifyUEInfoFun = [&](const burnhold_engine::UeRecord& record) {
        checked = record;
        ++calls;
        return true;
    };
    sim::SimDeviceConfig config = LoaderConfig();
    config.faults = {MessageAt(1, UeFragment(40, 0, 1, 0, 40)), MessageAt(2, UeFragment(40, 1, 1, 40, 40)),
                     MessageAt(3, UeFragment(40, 1, 1, 200, 40))};
    Start(config);

    ASSERT_TRUE(session->GetOrvMessage(reply));
    EXPECT_EQ(session->ueLength, 40u);
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(session->GetOrvMessage(reply));
    EXPECT_EQ(session->ueLength, 80u);
    ASSERT_EQ(calls, 1);
    for (int i = 0; i < 80; ++i)
        ASSERT_EQ(checked.bytes[i], i) << i;
    // The port name follows as 16-bit characters.
    EXPECT_EQ(checked.bytes[80], '1');
    EXPECT_EQ(checked.bytes[81], 0);
    EXPECT_EQ(checked.bytes[82], '-');
    EXPECT_EQ(checked.bytes[84], '2');
    ASSERT_TRUE(session->GetOrvMessage(reply));
    EXPECT_EQ(session->ueLength, 80u);
    EXPECT_EQ(session->ueRecord[0], 0);
    EXPECT_EQ(session->ueRecord[79], 79);
    const auto lines = records.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("18/0/0 \nUE Information:OEMKeyHash:03020100070605040B0A0908", 0), 0u) << lines[0];
}

// A fragment whose byte count says more than it carries adds what it carries.
TEST_F(OrvCommWinTest, UeFragmentCountBeyondItsDataIsBounded)
{
    sim::SimDeviceConfig config = LoaderConfig();
    config.faults = {MessageAt(1, UeFragment(200, 0, 1, 1, 8)), MessageAt(2, UeFragment(90, 1, 5, 1, 77))};
    Start(config);
    ASSERT_TRUE(session->GetOrvMessage(reply));
    EXPECT_EQ(session->ueLength, 8u);
    // 77 bytes no longer fit the 72 left: the fragment is not stored.
    ASSERT_TRUE(session->GetOrvMessage(reply));
    EXPECT_EQ(session->ueLength, 8u);
    EXPECT_EQ(session->ueRecord[8], 0);
}

TEST_F(OrvCommWinTest, CrcReportOfFortyImagesLogsThirtyTwo)
{
    sim::SimDeviceConfig config = LoaderConfig();
    sim::SimFault count = MakeFault("crc_count", -1);
    count.value = 40;
    config.faults = {count};
    Start(config);

    ASSERT_TRUE(session->GetImageCrc(reply));
    const std::string log = Log();
    EXPECT_NE(log.find("\r\n MCPID: 0x0, ImageNum: 40, "), std::string::npos) << log;
    EXPECT_EQ(Occurrences(log, "\r\n ImageID: 0x"), 32u);
    EXPECT_EQ(device.crcReport[4], 40);
    // The whole 264-byte report reaches the device record (its length byte
    // reads 8): the pairs crcs.txt is written from.
    EXPECT_EQ(reply.Len(), 8);
    EXPECT_EQ(std::memcmp(device.crcReport, reply.raw + kOrvStatusHeaderSize, sizeof(device.crcReport)), 0);
    ASSERT_FALSE(records.Records().empty());
    EXPECT_EQ(records.Lines().back(), "11/0/0 CRCS");
}

TEST_F(OrvCommWinTest, ReportsOfABootRomAreNotAsked)
{
    Start(RomConfig());
    EXPECT_TRUE(session->GetImageCrc(reply));
    EXPECT_TRUE(session->GetBadBlockInfo(reply));
    EXPECT_TRUE(bus.Trace().empty());
}

// An empty reply that still announces messages ends the drain.
TEST_F(OrvCommWinTest, DrainEndsOnAnEmptyReply)
{
    sim::SimDeviceConfig config = LoaderConfig();
    sim::SimFault pending = MakeFault("pending", kOrvSelectImage);
    sim::SimMessage idle;
    idle.idle = true;
    sim::SimMessage ready;
    ready.kind = 0;
    ready.value = 2;
    pending.messages = {idle, ready};
    config.faults = {pending};
    Start(config);
    uint32_t id = 0;
    // The SelectImage reply announces the two messages; the first is empty.
    EXPECT_TRUE(session->SelectImage(id));
    EXPECT_EQ(id, orvtest::Id("TIMH"));
    size_t polls = 0;
    for (const auto& t : bus.Trace())
        polls += t.direction == 'W' && t.bytes[0] == 0x2B;
    EXPECT_EQ(polls, 2u);  // one before the command, one for its announcement
}

// Error messages and NACK error codes reach the program as device errors.
TEST_F(OrvCommWinTest, DeviceErrorsAreReportedWithTheirCodes)
{
    sim::SimDeviceConfig config = LoaderConfig();
    sim::SimFault nack = MakeFault("nack", kOrvGetVersion);
    nack.value = 0x21;
    nack.hasValue = true;
    config.faults = {MessageAt(1, Cat({1, 0}, Le32(0x9B))), MessageAt(2, Cat({1, 0}, Le32(0x7777))), nack};
    Start(config);

    EXPECT_FALSE(session->GetOrvMessage(reply));
    EXPECT_FALSE(session->GetOrvMessage(reply));
    reply.Clear();
    EXPECT_FALSE(session->GetVersion(reply));
    EXPECT_EQ(records.Lines(),
              (std::vector<std::string>{"10/0/0 \nOrvlink Error: UnknownProtocolCmd\n",
                                        "15/21/155 \nOrvlink Error: UnknownProtocolCmd\n",
                                        "10/0/0 \nUser customized ErrorCode: 0x7777\n",
                                        "15/21/30583 User customized ErrorCode:",
                                        "10/0/0 Error: GetVersion returned a errorcode : 0x21!\n",
                                        "15/21/33 Error: GetVersion returned a errorcode : 0x21!\n"}));
    const std::string log = Log();
    EXPECT_NE(log.find("\r\nOrvlink Error: UnknownProtocolCmd : Errorcode is 0x9B\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("GetVersion return NACK \r\n\r\nError: GetVersion returned a errorcode : 0x21!\r\n\r\n"
                       "Error: GetVersion returned a NACK!\r\n"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace bhtest

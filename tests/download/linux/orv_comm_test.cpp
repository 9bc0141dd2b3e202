/*
 * Drives a download session against simulated USB devices and compares the bytes on the bus, the
 * log text and the simulated time with fixed expectations. A test shapes a SimDeviceConfig, often
 * with scripted faults, and hands it to Start, which gives the session that device and begins a
 * new trace; the test then calls session commands and examines what they left behind. The clock
 * keeps running across Start, so a second measurement within one test has to be a difference.
 */
#include "session_fixture.h"

// Faults are written with designated initializers naming only what matters.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace orvtest {
namespace {

// The device's answers as a boot ROM gives them by default.
const Bytes kReady = Message(2, 0);
// Text and date are stored last byte first, so this reads as V1.0, 20150805 and CPU0. Its 16 data
// bytes stop before the DDR and eMMC fields.
const Bytes kRomVersion = Status(0x20, 0, 0, 0, {'0', '.', '1', 'V', 0x05, 0x08, 0x15, 0x20, '0', 'U', 'P', 'C', 0, 0, 0, 0});

// Pins a whole boot ROM download byte for byte. A command added, dropped or moved in the session
// fails here even if the device would have accepted it.
TEST_F(SessionTest, BootRomImageExchangeGoldenTrace)
{
    sim::SimDevice& device = Start(RomConfig());
    // The bytes SendImage(20) has to put on the wire, i * 7 + 1: 1, 8, 15 and so on up to 134.
    // Both the Data frame and the image the device stored are compared with them.
    const Bytes image = [] {
        Bytes b(20);
        for (uint32_t i = 0; i < 20; ++i)
            b[i] = static_cast<uint8_t>(i * 7 + 1);
        return b;
    }();
    ASSERT_TRUE(SendImage(20));
    ASSERT_TRUE(session->Disconnect(reply));

    // R names the size asked for and then the bytes that came, so a reply may be shorter than its
    // read: the version reply is 6 header bytes plus 16 data bytes, 22 in all, for a read of 30.
    ExpectTrace({
        W(Preamble()), R(38, PreambleAck()),
        // GetTargetMessage after the preamble.
        W(Frame(0x2B, 0)), R(262, kReady),
        // GetVersion: the preset pending flag makes one message round first.
        W(Frame(0x2B, 0)), R(262, kReady),
        W(Frame(0x20, 0)), R(30, kRomVersion),
        W(Frame(0x26, 0)), R(10, Status(0x26, 0, 0, 0, Le32(Id("TIMH")))),
        W(Frame(0x27, 0, 0, {0})), R(6, Status(0x27, 0)),
        // DataHeader and Data count the sequence number up.
        W(Frame(0x2A, 1, 0, Le32(20))), R(10, Status(0x2A, 1, 0, 0, Le32(20))),
        W(Frame(0x22, 2, 0, image)), R(6, Status(0x22, 2)),
        // Done: preset and drain, then the command with SEQ 0.
        W(Frame(0x2B, 0)), R(262, kReady),
        W(Frame(0x30, 0)), R(6, Status(0x30, 0)),
        W(Frame(0x31, 0)), R(6, Status(0x31, 0)),
    });
    ASSERT_EQ(device.Images().size(), 1u);
    EXPECT_EQ(device.Images()[0].bytes, image);
    EXPECT_TRUE(device.Errors().empty());
    EXPECT_TRUE(device.Unplugged()) << "a boot ROM without a loader to start leaves the bus";
}

// SEQ is one byte that DataHeader and Data count up before sending. SelectImage sends 0 without
// touching the counter, while VerifyImage sends 0 and also restarts it.
TEST_F(SessionTest, SequenceNumberRules)
{
    Start(RomConfig());
    uint32_t id = 0;
    Bytes one = {0xAB};
    // Announces 300 bytes so that the 257 one-byte Data calls below stay within the announced
    // length while the counter wraps.
    ASSERT_TRUE(session->DataHeader(300, reply, false));  // SEQ 1
    ASSERT_TRUE(session->Data(one.data(), 1));            // SEQ 2
    ASSERT_TRUE(session->SelectImage(id));                // SEQ 0 sent, counter kept
    ASSERT_TRUE(session->Data(one.data(), 1));            // SEQ 3
    for (int i = 0; i < 253; ++i)                         // SEQ 4 .. 256 = 0: wraps
        ASSERT_TRUE(session->Data(one.data(), 1));
    ASSERT_TRUE(session->Data(one.data(), 1));            // SEQ 1
    ASSERT_TRUE(session->VerifyImage(false));              // resets the counter
    ASSERT_TRUE(session->Data(one.data(), 1));            // SEQ 1

    std::vector<int> writtenSeq;
    // Only writes count here, and byte 1 of a command frame is its SEQ.
    for (const sim::SimTransfer& t : bus.Trace())
        if (t.direction == 'W')
            writtenSeq.push_back(t.bytes[1]);
    // One write for each command: 1 DataHeader, 257 Data, 1 SelectImage and 1 VerifyImage. From
    // index 3 to 255 the SEQ equals the index, which is why the wrap to 0 is looked for at index
    // 256.
    ASSERT_EQ(writtenSeq.size(), 260u);
    EXPECT_EQ(writtenSeq[0], 1);
    EXPECT_EQ(writtenSeq[1], 2);
    EXPECT_EQ(writtenSeq[2], 0) << "SelectImage sends 0";
    EXPECT_EQ(writtenSeq[3], 3) << "and leaves the counter alone";
    EXPECT_EQ(writtenSeq[256], 0) << "the counter wraps after 255";
    EXPECT_EQ(writtenSeq[257], 1);
    EXPECT_EQ(writtenSeq[258], 0);
    EXPECT_EQ(writtenSeq[259], 1);
}

TEST_F(SessionTest, EveryBootLoaderCommandGoldenTrace)
{
    sim::SimDeviceConfig config = LoaderConfig();
    // With 24 data bytes the version reply also holds the DDR vendor, the DDR code and the eMMC
    // size; with 16 it would end after the processor name.
    config.versionLength = 24;
    config.ddrVendor = 0x1F;
    config.ddrCode = 8;
    config.emmcGiB = 16;
    config.badBlocksTotal = 20;
    config.blocksTotal = 1000;
    config.badBlockImages = {{Id("FBFD"), 20}};
    config.mcpId = 0x12345678;
    // 0x4006 is 16390, a 6-byte reply header plus the 16384 data bytes of a full upload chunk. The
    // log check at the end expects the decimal form.
    config.bufferSize = 0x4006;
    config.protocolBuild = 0x0102;
    Start(config);

    ASSERT_TRUE(session->GetVersion(reply));
    ASSERT_TRUE(session->GetBadBlockInfo(reply));
    ASSERT_TRUE(session->GetImageCrc(reply));
    OrvProtocolVersion version;
    ASSERT_TRUE(session->GetProtocolVersion(&version));
    EXPECT_EQ(version.major, 1);
    EXPECT_EQ(version.minor, 1);
    EXPECT_EQ(version.build, 0x0102);
    OrvParameters parameters;
    ASSERT_TRUE(session->GetParameters(parameters));
    EXPECT_EQ(parameters.bufferSize, 0x4006u);
    const uint8_t areaWire[16] = {0, 26, 3, 1, 0x00, 0x01, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0};  // 16 bytes at 0x100*512
    ASSERT_TRUE(session->UploadDataHeader(areaWire));
    uint8_t data[16];
    ASSERT_TRUE(session->UploadData(data, 16, reply));
    ASSERT_TRUE(session->Disconnect(reply));

    Bytes upload;
    // The offset field holds 0x100 units of 512 bytes, so the upload starts at 0x20000 and its 16
    // bytes end before 0x20010. The 3 is the same as the third byte of areaWire.
    for (uint32_t a = 0x20000; a < 0x20010; ++a)
        upload.push_back(sim::FlashByte(0, 3, a));
    EXPECT_EQ(Bytes(data, data + 16), upload);

    const Bytes versionData = {'0', '.', '1', 'V', 0x05, 0x08, 0x15, 0x20, '0', 'U', 'P', 'C', 'F', '1', 0, 0,
                               8, 0, 0, 0, 16, 0, 0, 0};
    // The report has a fixed size: two totals, then pairs of image id and bad block count. One
    // pair is used and the rest of the 72 bytes stays zero.
    Bytes badBlocks = Cat(Cat(Le32(20), Le32(1000)), Cat(Le32(Id("FBFD")), Le32(20)));
    badBlocks.resize(72);
    // 4 bytes of id, 4 bytes of pair count and 32 pairs of 8 bytes make 264. The count is 0 here,
    // so the pairs are zero as well.
    Bytes crcs = Cat(Le32(0x12345678), Le32(0));
    crcs.resize(264);
    // The version, bad block and CRC requests are each preceded by a message round, 0x2B. The
    // protocol version, parameter, upload and disconnect requests go out directly, so a round
    // added before one of them breaks this trace.
    ExpectTrace({
        W(Frame(0x2B, 0)), R(262, kReady),
        W(Frame(0x20, 0)), R(30, Status(0x20, 0, 0, 0, versionData)),
        W(Frame(0x2B, 0)), R(262, kReady),
        W(Frame(0x37, 0)), R(78, Status(0x37, 0, 0, 0, badBlocks)),
        W(Frame(0x2B, 0)), R(262, kReady),
        W(Frame(0x38, 0)), R(270, Status(0x38, 0, 0, 0, crcs)),
        W(Frame(0x34, 0)), R(10, Status(0x34, 0, 0, 0, {1, 1, 0x02, 0x01})),
        W(Frame(0x35, 0)), R(22, Status(0x35, 0, 0, 0, Cat(Le32(0x4006), Bytes(12, 0)))),
        W(Frame(0x32, 0, 0, Bytes(areaWire, areaWire + 16))), R(10, Status(0x32, 0)),
        W(Frame(0x33, 0)), R(22, Status(0x33, 0, 0, 0, upload)),
        W(Frame(0x31, 0)), R(6, Status(0x31, 0)),
    });
    // The build number travels as the bytes 02 01, which is 0x0102, and is logged in decimal as
    // 258.
    EXPECT_NE(Log().find("\nProtocolVersion: 1.1.258\n"), std::string::npos) << Log();
    EXPECT_NE(Log().find("\nBuffer Size: 16390\nRsvd1: 0\nRsvd2: 0\nRsvd3: 0\n"), std::string::npos) << Log();
}

// Skipping counts as success, so a caller can ask for both reports without first finding out what
// the device runs.
TEST_F(SessionTest, BootRomSkipsLoaderReportsWithoutTraffic)
{
    Start(RomConfig());
    EXPECT_TRUE(session->GetBadBlockInfo(reply));
    EXPECT_TRUE(session->GetImageCrc(reply));
    EXPECT_TRUE(bus.Trace().empty());
}

TEST_F(SessionTest, FastDownloadSendsRawChunksAndReadsOneAck)
{
    sim::SimDeviceConfig config = LoaderConfig();
    config.chunk = 8;
    sim::SimDevice& device = Start(config);
    // The 8 granted in the DataHeader reply sets the chunk size, not the 16376 passed here.
    ASSERT_TRUE(SendImage(20, 16376, true));
    std::vector<sim::SimTransfer> trace = bus.Trace();
    // ... DataHeader asking for fast download, granted with 8 per chunk ...
    size_t at = 0;
    // Skips the traffic that leads up to DataHeader, so the indexes below do not depend on how
    // many message rounds came first.
    while (at < trace.size() && !(trace[at].direction == 'W' && trace[at].bytes[0] == 0x2A))
        ++at;
    // Guards the indexes up to at + 5, and also requires that something follows the
    // acknowledgement.
    ASSERT_LT(at + 6, trace.size());
    // Flag 4 in the request asks for fast download, and the same flag in the reply grants it.
    // Le32(20) is the image length and Le32(8) the chunk the device will take.
    EXPECT_EQ(trace[at].bytes, Frame(0x2A, 1, 4, Le32(20)));
    EXPECT_EQ(trace[at + 1].bytes, Status(0x2A, 1, 0, 4, Le32(8)));
    // ... then 8 + 8 + 4 raw bytes, and one acknowledgement after the last.
    EXPECT_EQ(trace[at + 2].direction, 'W');
    EXPECT_EQ(trace[at + 2].requested, 8);
    EXPECT_EQ(trace[at + 3].requested, 8);
    EXPECT_EQ(trace[at + 4].requested, 4);
    EXPECT_EQ(trace[at + 5].direction, 'R');
    // Raw chunks have no header and so do not advance SEQ: the single Data acknowledgement still
    // carries the 1 of DataHeader.
    EXPECT_EQ(trace[at + 5].bytes, Status(0x22, 1));
    ASSERT_EQ(device.Images().size(), 1u);
    EXPECT_EQ(device.Images()[0].bytes.size(), 20u);
    EXPECT_TRUE(device.Errors().empty());
}

TEST_F(SessionTest, ReadRetriesAfterAFailedTryAndGivesUpAfterTen)
{
    sim::SimDeviceConfig config = RomConfig();
    config.faults = {sim::SimFault{.type = "read_error", .count = 1, .error = EPROTO}};
    Start(config);
    ASSERT_TRUE(session->SendPreamble(false));
    // Only the read is repeated. The preamble is not written again, because the device has already
    // received it.
    ExpectTrace({W(Preamble()), Rfail(38, EPROTO), R(38, PreambleAck())});
    EXPECT_EQ(clock.NowMs(), 1u);

    bus.ClearTrace();
    const uint64_t before = clock.NowUs();
    bus.Find(bus.Devices()[0]->Path());
    sim::SimDeviceConfig failing = RomConfig();
    failing.faults = {sim::SimFault{.type = "read_error", .count = 10, .error = EPIPE}};
    Start(failing);
    EXPECT_FALSE(session->SendPreamble(false));
    // Ten tries have nine gaps of 1000 us between them; there is no further wait after the last
    // one.
    EXPECT_EQ(clock.NowUs() - before, 9000u) << "ten tries 1 ms apart";
    const std::string log = Log();
    const std::string line = "Error: ReadUSB failed with error Broken pipe.errno = 32\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // Equal first and last positions mean the text occurs once, so ten failed tries do not give
    // ten lines.
    EXPECT_EQ(log.find(line), log.rfind(line)) << "one error line";
}

TEST_F(SessionTest, WriteRetriesUpToTenTimes)
{
    sim::SimDeviceConfig config = RomConfig();
    config.faults = {sim::SimFault{.type = "write_error", .count = 3, .error = EPIPE}};
    Start(config);
    ASSERT_TRUE(session->SendPreamble(false));
    size_t lines = 0;
    // The search restarts one character after a match, not behind it: the text begins and ends
    // with a newline, and neighbouring lines may share one.
    for (size_t at = Log().find("\nError: write failed and return -1\n"); at != std::string::npos;
         at = Log().find("\nError: write failed and return -1\n", at + 1))
        ++lines;
    // Failed writes are logged one by one, unlike failed reads, so three failures before the
    // success leave three lines.
    EXPECT_EQ(lines, 3u);

    sim::SimDeviceConfig failing = RomConfig();
    failing.faults = {sim::SimFault{.type = "write_error", .count = 10, .error = EPIPE}};
    Start(failing);
    EXPECT_FALSE(session->SendPreamble(false));
    EXPECT_EQ(bus.Trace().size(), 10u) << "ten tries and no read";
}

TEST_F(SessionTest, PendingMessagesAreDrainedAndLogged)
{
    sim::SimDeviceConfig config = LoaderConfig();
    // Each message is a kind and a value: kind 0 is a notification, here with code 6, and kind 3
    // reports a flash id, here 0xEC.
    config.faults = {sim::SimFault{.type = "pending", .cmd = 0x26, .messages = {{0, 6}, {3, 0xEC}}}};
    Start(config);
    uint32_t id = 0;
    ASSERT_TRUE(session->SelectImage(id));
    // The id comes from the 0x26 reply, even though three more replies were read before
    // SelectImage returned.
    EXPECT_EQ(id, Id("TIMH"));
    // Flag 1 in the SelectImage reply starts the drain. Two queued messages take three rounds,
    // because the session asks again after the last message and stops at the plain ready answer.
    ExpectTrace({
        W(Frame(0x26, 0)), R(10, Status(0x26, 0, 0, 1, Le32(Id("TIMH")))),
        W(Frame(0x2B, 0)), R(262, Message(0, 6, 3)),
        W(Frame(0x2B, 0)), R(262, Message(3, 0xEC, 2)),
        W(Frame(0x2B, 0)), R(262, kReady),
    });
    const std::string log = Log();
    EXPECT_NE(log.find("\nOrvlink Notification: Erase All flash done 0x6\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\nFlash_NandID: 0xEC\n"), std::string::npos) << log;
}

// A message of kind 1 fails the fetch even when its code has no text of its own, as with 0x7777. A
// notification with an unknown code, 0x42, is logged and the fetch still succeeds.
TEST_F(SessionTest, ErrorMessagesFailTheFetch)
{
    struct Case {
        uint32_t code;
        const char* line;
    } cases[] = {
        {0x9B, "\nOrvlink Error: UnknownProtocolCmd : Errorcode is 0x9B\n"},
        {0x105, "\nOrvlink Error: FUSE_NoBurnRequest : Errorcode is 0x105\n"},
        {0x7777, "\nUser customized ErrorCode: 0x7777\n"},
    };
    for (const Case& c : cases) {
        sim::SimDeviceConfig config = LoaderConfig();
        config.faults = {sim::SimFault{.type = "message", .cmd = 0x2B, .messages = {{1, c.code}}}};
        Start(config);
        reply.Clear();
        EXPECT_FALSE(session->GetOrvMessage(reply));
        EXPECT_NE(Log().find(c.line), std::string::npos) << c.line;
    }
    sim::SimDeviceConfig config = LoaderConfig();
    config.faults = {sim::SimFault{.type = "message", .cmd = 0x2B, .messages = {{0, 0x42}}}};
    Start(config);
    EXPECT_TRUE(session->GetOrvMessage(reply));
    EXPECT_NE(Log().find("\nNotification Code: 0x42\n"), std::string::npos);
}

TEST_F(SessionTest, TargetMessageStates)
{
    // A boot ROM that is busy for three polls is asked until it is ready,
    // 10 ms apart.
    sim::SimDeviceConfig busy = RomConfig();
    busy.busyPolls = 3;
    Start(busy);
    reply.Clear();
    EXPECT_TRUE(session->GetTargetMessage(reply));
    // Three busy answers and one ready answer are four rounds of a write and a read. The wait
    // comes only after a busy answer, which gives 3 * 10 ms.
    EXPECT_EQ(bus.Trace().size(), 8u);
    EXPECT_EQ(clock.NowMs(), 30u);

    // Asking what a device runs gives up on one that stays busy.
    busy.busyPolls = 1000;
    Start(busy);
    // With this set, polling ends after ten requests, 20 transfers, although the device would stay
    // busy for 1000.
    session->SetGiveUpOnSilence(true);
    reply.Clear();
    EXPECT_FALSE(session->GetTargetMessage(reply));
    EXPECT_EQ(bus.Trace().size(), 20u);
    EXPECT_NE(Log().find("\nTarget is not ready after 10 requests\n"), std::string::npos);

    // A request to disconnect fails it.
    sim::SimDeviceConfig leaving = LoaderConfig();
    leaving.disconnectState = true;
    Start(leaving);
    reply.Clear();
    EXPECT_FALSE(session->GetTargetMessage(reply));
    EXPECT_NE(Log().find(" Platform ready status: 5\nTarget requested disconnect!!!\n"), std::string::npos);

    // Before the port kind is set nothing is sent and the reply says NACK,
    // which ends a drain at once.
    Start(RomConfig());
    session->SetPortKind(1);
    // The pending flag is raised by hand so that there is something to drain; the empty trace then
    // shows that no request went out.
    reply.PresetPending();
    EXPECT_TRUE(session->GetOrvMessage(reply));
    EXPECT_EQ(reply.Status(), 1);
    session->HandlePendingMessages(reply);
    EXPECT_TRUE(bus.Trace().empty());
}

TEST_F(SessionTest, LateDoneReplyIsReadWithTheRepeatedDone)
{
    sim::SimDeviceConfig config = RomConfig();
    config.faults = {sim::SimFault{.type = "late_done", .cmd = 0x30}};
    sim::SimDevice& device = Start(config);
    ASSERT_TRUE(SendImage(4));
    const std::vector<sim::SimTransfer> trace = bus.Trace();
    // Keeps the unsigned subtraction in the loop below from wrapping when the trace is shorter
    // than the tail.
    ASSERT_GE(trace.size(), 5u);
    // The repeated Done is followed by two reads, one for the late reply to the first Done and one
    // for its own. A reply left unread would be taken for the answer to the next command.
    const std::vector<Step> tail = {
        W(Frame(0x30, 0)), R(6, Status(0x31, 0)),               // a reply that is not Done's
        W(Frame(0x30, 0)), R(6, Status(0x30, 0)), R(6, Status(0x30, 0)),
    };
    for (size_t i = 0; i < tail.size(); ++i) {
        const sim::SimTransfer& t = trace[trace.size() - tail.size() + i];
        EXPECT_EQ(t.bytes, tail[i].bytes) << i << ": " << Describe(t);
        EXPECT_EQ(t.requested, tail[i].requested) << i;
    }
    EXPECT_TRUE(device.Errors().empty());
}

TEST_F(SessionTest, DoneFailsWhenTheRepeatedReplyIsRefused)
{
    sim::SimDeviceConfig config = RomConfig();
    // With nth 0 the fault is not limited to one reply, so the repeated Done comes back with 0x22
    // as well.
    config.faults = {sim::SimFault{.type = "echo", .cmd = 0x30, .nth = 0, .value = 0x22}};
    Start(config);
    // The repeated Done gets one reply where two are read; the wait for the
    // second ends with the exit flag.
    clock.At(3000, [this] { session->SetExit(1); });
    EXPECT_FALSE(SendImage(4)) << "a Done that never echoes 0x30";
    EXPECT_EQ(clock.NowMs(), 3000u);
}

TEST_F(SessionTest, DisconnectNackIsDrainedAndSentOnceMore)
{
    sim::SimDeviceConfig config = RomConfig();
    config.faults = {sim::SimFault{.type = "nack", .cmd = 0x31, .nth = 0}};
    Start(config);
    reply.Clear();
    EXPECT_TRUE(session->Disconnect(reply)) << "the second reply's status is not checked";
    // No message round lies between the two tries, since the NACK has its pending flag clear. Both
    // replies carry status 1, yet the call succeeds because the second one only has to arrive.
    ExpectTrace({
        W(Frame(0x31, 0)), R(6, Status(0x31, 0, 1)),
        W(Frame(0x31, 0)), R(6, Status(0x31, 0, 1)),
    });

    sim::SimDeviceConfig silent = RomConfig();
    silent.faults = {sim::SimFault{.type = "unplug", .cmd = 0x31}};
    Start(silent);
    // Clear removes the NACK left by the first part, so the status of 1 checked below must come
    // from this failed call.
    reply.Clear();
    EXPECT_FALSE(session->Disconnect(reply));
    EXPECT_EQ(reply.Status(), 1) << "a failed Disconnect leaves a NACK for the caller";
}

TEST_F(SessionTest, ExitFlagStopsAWaitForAReplyThatNeverComes)
{
    sim::SimDeviceConfig config = RomConfig();
    config.faults = {sim::SimFault{.type = "drop", .cmd = 0x20}};
    Start(config);
    // The device swallows GetVersion, and nothing but this flag ends the wait in the test: five
    // tries of 1 s bring the clock to 5000 ms.
    clock.At(5000, [this] { session->SetExit(1); });
    EXPECT_FALSE(session->GetVersion(reply));
    EXPECT_EQ(clock.NowMs(), 5000u) << "per-try time-outs of 1 s until the flag was set";
    EXPECT_NE(Log().find("Thread is to be exit"), std::string::npos);

    // Once set, every transfer fails at once without touching the device.
    bus.ClearTrace();
    EXPECT_FALSE(session->SendPreamble(false));
    EXPECT_FALSE(session->WriteUSBWithNoRsp(reinterpret_cast<const uint8_t*>("x"), 1));
    EXPECT_FALSE(session->Done());
    EXPECT_TRUE(bus.Trace().empty());
}

TEST_F(SessionTest, ClosedPortFailsEveryTransfer)
{
    Start(RomConfig());
    session->CloseUsbPort();
    EXPECT_FALSE(session->SendPreamble(false));
    EXPECT_FALSE(session->ReadUSB(reply, 6));
    EXPECT_FALSE(session->WriteUSBWithNoRsp(reinterpret_cast<const uint8_t*>("x"), 1));
    // The two texts differ only in one or two leading spaces, so each needs its own search.
    EXPECT_NE(Log().find("\n Error: device is not exist!\n"), std::string::npos);
    EXPECT_NE(Log().find("\n  Error: device is not exist!\n"), std::string::npos);
    EXPECT_TRUE(session->CloseUsbPort()) << "closing twice is harmless";
}

TEST_F(SessionTest, DataHeaderKeepsItsGrantWhenMessagesArePending)
{
    sim::SimDeviceConfig config = RomConfig();
    config.faults = {sim::SimFault{.type = "pending", .cmd = 0x2A, .messages = {{0, 3}}}};
    Start(config);
    reply.Clear();
    ASSERT_TRUE(session->DataHeader(100, reply, false));
    EXPECT_EQ(reply.Cmd(), 0x2A);
    // Draining must leave the caller's reply alone. If the message replies were read into it, Cmd
    // would be 0x2B and a message would be decoded as the chunk size.
    EXPECT_EQ(DecodeDataHeaderGrant(reply), 100u);
    // DataHeader, the message and the closing ready answer take one write and one read each.
    EXPECT_EQ(bus.Trace().size(), 6u) << "the message was still fetched";
}

TEST_F(SessionTest, NacksFailTheirCommands)
{
    struct Case {
        int cmd;
        const char* logText;
    } cases[] = {
        {sim::kPreambleCode, "Error: SendPreamble returned a NACK!\n"},
        {0x20, "Error: GetVersion returned a NACK!\n"},
        {0x26, "Error: SelectImage returned a NACK!\n"},
        {0x27, "\nError: VerifyImage returned a NACK!"},
        {0x2A, "Error: DataHeader returned a NACK!\n"},
        {0x37, "Error: GetBadBlockInfo returned a NACK!\n"},
        {0x38, "Error: GetImageCrc returned a NACK!\n"},
    };
    for (const Case& c : cases) {
        // A loader is needed for the last two cases, because a boot ROM is not sent 0x37 or 0x38
        // at all.
        sim::SimDeviceConfig config = LoaderConfig();
        config.faults = {sim::SimFault{.type = "nack", .cmd = c.cmd}};
        Start(config);
        reply.Clear();
        uint32_t id = 0;
        // Starts as true so that a case without a branch in the switch fails the check below
        // instead of passing unnoticed.
        bool ok = true;
        switch (c.cmd) {
        case sim::kPreambleCode: ok = session->SendPreamble(false); break;
        case 0x20: ok = session->GetVersion(reply); break;
        case 0x26: ok = session->SelectImage(id); break;
        case 0x27: ok = session->VerifyImage(false); break;
        case 0x2A: ok = session->DataHeader(4, reply, false); break;
        case 0x37: ok = session->GetBadBlockInfo(reply); break;
        case 0x38: ok = session->GetImageCrc(reply); break;
        }
        EXPECT_FALSE(ok) << c.logText;
        EXPECT_NE(Log().find(c.logText), std::string::npos) << c.logText;
    }
    // SelectImage keeps the id of a refused reply.
    sim::SimDeviceConfig config = LoaderConfig();
    config.faults = {sim::SimFault{.type = "nack", .cmd = 0x26}};
    Start(config);
    uint32_t id = 0;
    EXPECT_FALSE(session->SelectImage(id));
    EXPECT_EQ(id, Id("TIMH"));
    // An image the host does not have fails after the device answered.
    Start(LoaderConfig());
    EXPECT_FALSE(session->VerifyImage(true));
    // The argument goes out as the data byte 1, where the golden trace has 0. The device accepts
    // the command, and the failure is raised on the host.
    EXPECT_EQ(bus.Trace()[0].bytes, Frame(0x27, 0, 0, {1}));
    EXPECT_NE(Log().find("\nError: Image asked for by target does not exist!"), std::string::npos);
}

TEST_F(SessionTest, PreambleReplyChecks)
{
    // Wrong only when all three leading bytes differ; Status 1 is a NACK.
    sim::SimDeviceConfig config = RomConfig();
    config.faults = {sim::SimFault{.type = "echo", .cmd = sim::kPreambleCode, .value = 0x77}};
    Start(config);
    EXPECT_TRUE(session->SendPreamble(false)) << "one differing byte is not a wrong reply";
    // Together with the fault already in the list, these two make all three leading bytes 0x77,
    // the one combination that is rejected.
    config.faults.push_back(sim::SimFault{.type = "echo", .cmd = sim::kPreambleCode, .value = 0x77, .field = "seq"});
    config.faults.push_back(sim::SimFault{.type = "echo", .cmd = sim::kPreambleCode, .value = 0x77, .field = "cid"});
    Start(config);
    EXPECT_FALSE(session->SendPreamble(false));
    EXPECT_NE(Log().find("SendPreamble returned a wrong status\n"), std::string::npos);
}

TEST_F(SessionTest, UploadChecksSizesAndReportsTheRefusalCode)
{
    sim::SimDeviceConfig config = LoaderConfig();
    config.faults = {sim::SimFault{.type = "nack", .cmd = 0x32, .value = 0x105, .hasValue = true},
                     sim::SimFault{.type = "short", .cmd = 0x33, .bytes = 10}};
    Start(config);
    const uint8_t areaWire[16] = {0, 0, 0, 1, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(session->UploadDataHeader(areaWire));
    // The refusal code 0x105 is logged in hex without a prefix.
    EXPECT_NE(Log().find("  Error: UploadDataHeader returned a NACK!\nErrorCode in UploadData Header: 105\n"),
              std::string::npos)
        << Log();

    // A chunk that comes back short would leave zeros in the saved data.
    uint8_t data[64];
    EXPECT_FALSE(session->UploadData(data, 64, reply));
    // The fault cuts the reply to 10 bytes; less the 6-byte header, 4 data bytes are left of the
    // 64 asked for.
    EXPECT_NE(Log().find("Error: UploadData returned 4 of 64 bytes!\n"), std::string::npos) << Log();

    // A chunk larger than a reply can hold, or none at all (a device
    // buffer of 6 bytes or less), is refused before any transfer.
    bus.ClearTrace();
    std::vector<uint8_t> big(16385);
    EXPECT_FALSE(session->UploadData(big.data(), 16385, reply));
    EXPECT_FALSE(session->UploadData(big.data(), 0, reply));
    // 4 - 6 becomes 4294967294 as an unsigned value, so it is refused for being too large, like
    // 16385, which is one byte over the limit.
    EXPECT_FALSE(session->UploadData(big.data(), static_cast<uint32_t>(4 - 6), reply));
    EXPECT_TRUE(bus.Trace().empty());
}

// A reply buffer is cleared only where a read may have filled it: after a
// full-size upload chunk, a 6-byte reply into the same buffer still reads
// as zero everywhere past the bytes that came.
TEST_F(SessionTest, AShortReplyAfterAFullOneReadsAsZeroPastWhatCame)
{
    sim::SimDeviceConfig config = LoaderConfig();
    config.bufferSize = 0x4006;
    Start(config);
    const uint8_t areaWire[16] = {0, 0, 0, 1, 0, 0, 0, 0, 0x00, 0x40, 0, 0, 0, 0, 0, 0};  // 16384 bytes
    ASSERT_TRUE(session->UploadDataHeader(areaWire));
    std::vector<uint8_t> data(16384);
    ASSERT_TRUE(session->UploadData(data.data(), 16384, reply));
    ASSERT_EQ(reply.received, 16390u);
    // Reuses the same reply on purpose: 16384 bytes of flash data now lie behind the 6 bytes that
    // this read fills.
    ASSERT_TRUE(session->Disconnect(reply));
    ASSERT_EQ(reply.received, 6u);
    size_t nonZero = 0;
    for (size_t i = 6; i < sizeof reply.raw; ++i)
        nonZero += reply.raw[i] != 0;
    EXPECT_EQ(nonZero, 0u);

    // Filled by hand past what any read marked, the leading bytes clear too.
    OrvStatus fresh;
    std::memset(fresh.raw, 0xEE, OrvStatus::kAlwaysCleared);
    // No read has recorded a length in this reply, so only the fixed leading part is sure to be
    // cleared.
    fresh.Clear();
    EXPECT_EQ(std::count(fresh.raw, fresh.raw + OrvStatus::kAlwaysCleared, 0), long(OrvStatus::kAlwaysCleared));
}

TEST_F(SessionTest, PacketSizeAndFlags)
{
    Start(RomConfig());
    // Each result is 8 bytes short of a multiple of 64, which leaves room for the command header:
    // 100 gives 128 - 8 = 120, and 64 gives 64 - 8 = 56.
    struct {
        uint32_t in, out;
    } sizes[] = {{100, 120}, {16384, 16376}, {0x4000, 16376}, {64, 56}};
    for (const auto& s : sizes) {
        session->SetPacketSize(s.in);
        EXPECT_EQ(session->GetPacketSize(), s.out) << s.in;
    }
    session->SetPortKind(7);
    // A kind the session does not accept reads back as -1, not as the 7 that was passed.
    EXPECT_EQ(session->GetPortKind(), -1);
    EXPECT_TRUE(session->FastDownload(true, true));
    EXPECT_TRUE(session->FastDownload(false, false));
    EXPECT_FALSE(session->FastDownloadAck(false, true));
}

}  // namespace
}  // namespace orvtest

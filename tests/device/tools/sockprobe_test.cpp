/*
 * Runs the sockprobe program against a fake server on a socket under the test root and compares
 * the frames exchanged byte by byte. The helpers build the expected bytes on their own, from field
 * offsets, so an error in the program's layout cannot cancel out. The server has to exist before
 * the probe starts, because the probe exits with 255 when it cannot connect. Option parsing is
 * also tested directly, without a process.
 */
#include "device/tools/sockprobe.h"

#include <gtest/gtest.h>

#include "device/support/device_test_support.h"
#include "device/support/fake_ims_server.h"
#include "imagetools/base/little_endian.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A message laid out from the table of fields, as the server sees it.
Bytes message(uint32_t source, uint32_t id, uint32_t length, uint32_t handle, uint8_t kind, uint16_t primitive,
              uint32_t requestHandle, const Bytes& data)
{
    // The header takes 28 bytes, and bytes not set below stay zero.
    Bytes m(28, 0);
    le::Put32(m.data(), source);
    le::Put32(m.data() + 4, id);
    // The length field leaves out the first 12 bytes: a message of 31 bytes carries 19.
    le::Put32(m.data() + 8, length - 12);
    le::Put32(m.data() + 12, handle);
    m[16] = kind;
    le::Put16(m.data() + 18, primitive);
    le::Put32(m.data() + 20, requestHandle);
    m.insert(m.end(), data.begin(), data.end());
    // Catches a table row whose length disagrees with its data: 28 + 3 must be 31 for the
    // indication.
    EXPECT_EQ(m.size(), length);
    return m;
}

// A request as the server sends it: its primitive id is the 16-bit field
// at 16.
Bytes request(uint32_t id, uint16_t primitive, uint32_t handle, uint32_t requestHandle)
{
    Bytes m(28, 0);
    le::Put32(m.data(), 0x33);
    le::Put32(m.data() + 4, id);
    // 28 bytes less the first 12, the number the probe logs as msglen=16.
    le::Put32(m.data() + 8, 16);
    le::Put32(m.data() + 12, handle);
    le::Put16(m.data() + 16, primitive);
    le::Put32(m.data() + 20, requestHandle);
    return m;
}

// Handle 47 is the 0x2f in the probe's log line, and the three data bytes are its "size is 3".
const Bytes kIndication = message(10, 5, 31, 47, 7, 183, 0, {2, 1, 4});

class SockprobeTest : public ::testing::Test {
protected:
    // sockprobe binds "tmp/<pid>" in its working folder: run it at the root.
    std::vector<std::string> command(std::vector<std::string> options)
    {
        // env -C changes the folder for the child alone, so the test's own working folder stays as
        // it is.
        std::vector<std::string> argv = {"/usr/bin/env", "-C", m_root.path(), SOCKPROBE_PROGRAM};
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    }

    devtest::DeviceRoot m_root;
};

TEST_F(SockprobeTest, WriteTestSendsTheTestMessageThenTheIndication)
{
    devtest::FakeImsServer server(m_root / "/tmp/ims.socket");
    auto r = devtest::run(command({"-w", "-t", "2"}));
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // Two test messages from "-t 2" and one indication make three frames; they are awaited before
    // the copy is taken.
    ASSERT_TRUE(server.waitForFrames(3));
    auto frames = server.frames();
    ASSERT_EQ(frames.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(frames[i].size(), 500u);
        // The sample: an incoming-message indication of 156 bytes, then zeros.
        EXPECT_EQ(le::Get32(frames[i].data()), 10u);
        // The message says 156 bytes while 500 are sent, so the remaining 344 must be zeros.
        EXPECT_EQ(le::Get32(frames[i].data() + 8), 156u - 12);
        EXPECT_EQ(Bytes(frames[i].begin() + 156, frames[i].end()), Bytes(344, 0));
    }
    EXPECT_EQ(frames[2], kIndication);
    // The first three literals have no commas between them and join into one text, so those lines
    // must follow each other directly. The other two are looked up separately.
    for (const char* line :
         {"writen=500\nwriten=500\n CiPsPrimImsRegInfoInd size is 3 \n"
          "sendImsRegisterIndicateToServer:opSgIndHandle 0x2f, id 7, primId 183, indHandle 0x0\n"
          "shmBufLen=31 writen=31\n",
          "bind socket successfully tmp/", "connect socket successfully "})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    // Its own socket is gone again.
    for (const auto& entry : std::filesystem::directory_iterator(m_root / "/tmp"))
        EXPECT_EQ(entry.path().filename(), "ims.socket");
}

TEST_F(SockprobeTest, ReadTestAnswersRequestsAndSurvivesLongFrames)
{
    devtest::FakeImsServer server(m_root / "/tmp/ims.socket");
    devtest::Process probe(command({"-r"}));
    // A confirmation has the request's primitive plus one (178 gives 179) and echoes both handles,
    // with 2 or 6 data bytes after the header. Id 4100 triggers the fixed indication instead.
    struct {
        Bytes sent;
        Bytes answer;
    } cases[] = {
        {request(4, 178, 0x11, 0x22), message(10, 4, 30, 0x11, 7, 179, 0x22, {0, 0})},
        {request(4, 184, 0x12, 0x23), message(10, 4, 34, 0x12, 7, 185, 0x23, {0, 0, 2, 1, 0, 0})},
        {request(4, 200, 0x13, 0x24), message(10, 4, 34, 0x13, 7, 201, 0x24, Bytes(6, 0))},
        {request(4100, 0, 0, 0), kIndication},
    };
    // Counts the answers so far, so that after each wait the newest frame is the one for the
    // request just sent.
    size_t expected = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(server.send(c.sent));
        ASSERT_TRUE(server.waitForFrames(++expected));
        EXPECT_EQ(server.frames().back(), c.answer);
    }
    // Other messages get no answer; a frame longer than the receive buffer
    // is read whole (its tail dropped), so the next request is understood.
    ASSERT_TRUE(server.send(request(9, 0, 0, 0)));
    // The receive buffer holds 1024 bytes, so 1500 - 1024 = 476 are dropped.
    Bytes longFrame(1500, 0xAB);
    ASSERT_TRUE(server.send(longFrame));
    ASSERT_TRUE(server.send(request(4, 178, 0x31, 0x32)));
    // Three messages went out but only the last earns an answer, so the count rises by one; an
    // answer to either of the others would shift the comparison.
    ASSERT_TRUE(server.waitForFrames(++expected));
    EXPECT_EQ(server.frames().back(), message(10, 4, 30, 0x31, 7, 179, 0x32, {0, 0}));

    // A server that goes away ends the loop.
    server.closeClient();
    // Waiting for the exit first means the output read next includes the closing message.
    EXPECT_EQ(probe.wait(std::chrono::seconds(10)), 255);
    std::string out = probe.out();
    for (const char* line :
         {"receiveMsgFromServer: readLoop for fd", "receive: 28\n",
          "imsStubEventHandler: imsStubEventHandler, srcId=0x33, msgId=0x4, msglen=16\n",
          "sendConfirmToServer:opSgCnfHandle 0x11, primId 179, reqHandle 0x22\nshmBufLen=30 writen=30\n",
          "sendConfirmToServer:opSgCnfHandle 0x12, primId 185, reqHandle 0x23\nshmBufLen=34 writen=34\n",
          "receive: 33000000040000001000000011000000B20000002200000000000000\n", "msgId=0x9, msglen=16\n Recved: Unexpected message\n", "receive: 1500\n",
          "receive: frame of 1500 bytes, the last 476 dropped\n", "connection to the server ended"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    // Each 0xAB byte is dumped as two characters; the line break searched for after 1024 of them
    // proves that the tail was not printed.
    std::string kept;
    for (int i = 0; i < 1024; ++i)
        kept += "AB";
    EXPECT_NE(out.find("receive: " + kept + "\n"), std::string::npos);
}

TEST_F(SockprobeTest, OptionsAndAMissingServer)
{
    // Words without a leading "-" or "/" are skipped, which is why "stray" draws no complaint and
    // "-Zap" after it does. The "-w" case fails because this test starts no server.
    struct {
        std::vector<std::string> options;
        int exitCode;
        std::string output;
    } cases[] = {
        {{"-h"}, 0, "ims socket test.\nUsage: sockprobe [-h] [-r readtest] [-w writetest] [-t times] \nOptions:\n"
                    "    -h\t\t Print this message\n    -r\t\t read test\n\t -w \t write test\n    -t\t\t write times\n"},
        {{"/U"}, 0, "ims socket test.\n"},
        {{"-?"}, 0, "ims socket test.\n"},
        {{"-k"}, 255, "Invalid argument k.\n"},
        {{"stray", "-Zap"}, 255, "Invalid argument Zap.\n"},
        {{"-w"}, 255, "Cannot connect to socket " + m_root.path() + "/tmp/ims.socket: "},
    };
    for (const auto& c : cases) {
        auto r = devtest::run(command(c.options));
        EXPECT_EQ(r.exitCode, c.exitCode) << c.options[0];
        EXPECT_NE(r.out.find(c.output), std::string::npos) << r.out;
    }
}

TEST(SockprobeOptions, ParsedByTheirSecondCharacter)
{
    // Both prefixes and both letter cases are accepted, and "/t" takes the next argument, 7, as
    // its value.
    const char* argv[] = {"sockprobe", "x", "-W", "/t", "7", "-R"};
    auto o = sockprobe::parseOptions(6, argv);
    EXPECT_TRUE(o.write);
    EXPECT_TRUE(o.read);
    EXPECT_EQ(o.times, 7);
    EXPECT_FALSE(o.usage);
    EXPECT_FALSE(o.invalid);
    // No argument follows "-t" here, so there is no value to read and the count is 0.
    const char* last[] = {"sockprobe", "-t"};
    EXPECT_EQ(sockprobe::parseOptions(2, last).times, 0);
}

}  // namespace

// castlink as a process: the bus broker, the fake radio daemon, the fake
// eMBMS driver and TCP clients on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "device/castlink/embms_service.h"
#include "device/platform/devnode.h"
#include "device/support/device_test_support.h"

using devtest::Process;

namespace castlink_process_test {

// The port in the address is left at 0, so the kernel picks a free one and getsockname reads it
// back. The socket is closed before returning, because castlink has to bind that port itself.
int freePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// Owns one connection. A failed connect leaves fd at -1, which SetUp uses to tell whether castlink
// is listening yet.
struct Client {
    int fd = -1;
    explicit Client(int port)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~Client()
    {
        if (fd >= 0)
            close(fd);
    }
    // What arrives until `want` bytes came, the peer closed or 5 s passed.
    std::string receive(size_t want)
    {
        // The 5 s apply to each wait, so data that trickles in can take longer in all. One recv
        // may also bring more than was wanted; the surplus is returned too and makes an exact
        // comparison fail.
        std::string got;
        while (got.size() < want) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0)
                break;
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
    std::string ask(const std::string& command, size_t want)
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // end the whole test program.
        send(fd, command.data(), command.size(), MSG_NOSIGNAL);
        return receive(want);
    }
    bool closedByPeer()
    {
        pollfd p{fd, POLLIN, 0};
        char c;
        // recv gives 0 only at an orderly end of the stream, so both a timeout and an arriving
        // byte count as not closed.
        return poll(&p, 1, 5000) == 1 && recv(fd, &c, 1, 0) == 0;
    }
};

// Members are destroyed in reverse order: castlink stops first, then the radio, the broker and the
// driver. The list and mutex that the driver's handler uses outlive it for the same reason.
struct CastlinkProcess : ::testing::Test {
    devtest::DeviceRoot root;
    std::string sock = root / "/bus.sock";
    std::string rilLog = root / "/ril.log";
    std::vector<std::string> ioctls;
    std::mutex ioctlMutex;
    std::unique_ptr<devtest::FakeNodeDriver> driver;
    std::unique_ptr<Process> broker;
    std::unique_ptr<Process> ril;
    std::unique_ptr<Process> castlink;
    int port = freePort();

    void SetUp() override
    {
        std::filesystem::create_directories(root / "/dev");
        // Answers each request with result 0 and its own payload. An ioctl is noted as
        // "number:payload size", the form the tests search for.
        driver = std::make_unique<devtest::FakeNodeDriver>(
            root / "/dev/embms", [this](uint32_t op, uint32_t arg, const std::vector<uint8_t>& payload) {
                std::lock_guard<std::mutex> lock(ioctlMutex);
                if (op == DEVNODE_OP_IOCTL)
                    ioctls.push_back(std::to_string(arg) + ":" + std::to_string(payload.size()));
                return device::makeNodeReply(0, payload.data(), payload.size());
            });
        broker = std::make_unique<Process>(std::vector<std::string>{MINIBUSD_PROGRAM, "-s", sock});
        // The order matters: the broker's socket must exist before the radio connects, and
        // ril.unsol must be on the bus before castlink starts.
        ASSERT_TRUE(devtest::waitFor([&] { return access(sock.c_str(), F_OK) == 0; }));
        ril = std::make_unique<Process>(std::vector<std::string>{FAKE_RIL_PROGRAM, "-s", sock, "-l", rilLog});
        ASSERT_EQ(devtest::run({MINIBUS_PROGRAM, "-s", sock, "-t", "5", "wait_for", "ril.unsol"}).exitCode, 0);
        castlink = std::make_unique<Process>(
            std::vector<std::string>{CASTLINK_PROGRAM, "-s", sock, "-b", "127.0.0.1:" + std::to_string(port)});
        ASSERT_TRUE(devtest::waitFor([&] { return Client(port).fd >= 0; })) << castlink->err();
        // The probing connections above come and go; let their drops pass.
        ASSERT_TRUE(devtest::waitFor([&] {
            std::lock_guard<std::mutex> lock(ioctlMutex);
            return !ioctls.empty();
        }));
    }
    std::string radioLog() const
    {
        std::ifstream f(rilLog);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    void unsol(const std::string& data)
    {
        // The data goes into the JSON text as it is, so it must not contain quotes or backslashes.
        // A failing ASSERT leaves only this helper, and the test goes on.
        ASSERT_EQ(devtest::run({MINIBUS_PROGRAM, "-s", sock, "call", "ril.unsol", "send",
                                "{\"data\":\"" + data + "\"}"})
                      .exitCode,
                  0);
    }
};

TEST_F(CastlinkProcess, ClientsShareAServiceAndHearTheRadiosEvents)
{
    Client a(port);
    Client b(port);
    EXPECT_EQ(a.ask("AT%MBMSCMD=\"ACTIVATE\",\"00000112345\"", 4), "OK\r\n");
    EXPECT_EQ(b.ask("AT%MBMSCMD=\"ACTIVATE\",\"00000112345\"", 4), "OK\r\n");
    EXPECT_EQ(radioLog(), "522 AT%MBMSCMD=\"ACTIVATE\",\"00000112345\"\r\n");  // once for both
    // This number has ten digits where the accepted one has eleven.
    EXPECT_EQ(a.ask("AT%MBMSCMD=\"ACTIVATE\",\"0000011234\"", 7), "ERROR\r\n");
    {
        std::lock_guard<std::mutex> lock(ioctlMutex);
        EXPECT_NE(std::find(ioctls.begin(), ioctls.end(), std::to_string(castlink::kAddClient) + ":12"),
                  ioctls.end());
    }
    // Events without "%MBMSEV" reach no one; the others reach everyone.
    unsol("plain event");
    // Had the plain event been passed on, it would come first in each client's stream and spoil
    // the 12-character comparison. Its absence is thus proved without waiting for a timeout.
    unsol("%MBMSEV: 1,2");
    EXPECT_EQ(a.receive(12), "%MBMSEV: 1,2");
    EXPECT_EQ(b.receive(12), "%MBMSEV: 1,2");
    // Echo of a long command, whole.
    EXPECT_EQ(a.ask("ATE1", 4), "OK\r\n");
    // 4 + 1996 makes a command of 2000 bytes. The reply is 5 longer: a line feed and the four
    // bytes of "OK\r\n".
    std::string big = "AT+X" + std::string(1996, 'x');
    EXPECT_EQ(a.ask(big, big.size() + 5), big + "\nOK\r\n");
}

TEST_F(CastlinkProcess, ASeventhClientIsClosedAndSigtermEndsTheDaemon)
{
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 6; ++i) {
        // The vector keeps all six connections open, and waiting for each OK makes sure a client
        // is served before the next one connects.
        clients.push_back(std::make_unique<Client>(port));
        EXPECT_EQ(clients.back()->ask("ATE0", 4), "OK\r\n");
    }
    Client seventh(port);
    EXPECT_TRUE(seventh.closedByPeer());
    // The daemon names each client's descriptor: the last ones lie past 15
    // and were served all the same.
    int highest = -1;
    std::string log = castlink->err();
    // 26 is the length of the searched text, so atoi starts right behind its comma. The ++at moves
    // past the match; without it find would return the same place forever.
    for (size_t at = 0; (at = log.find("accept new socket success,", at)) != std::string::npos; ++at)
        highest = std::max(highest, std::atoi(log.c_str() + at + 26));
    EXPECT_GE(highest, 16) << log;
    auto start = std::chrono::steady_clock::now();
    kill(castlink->pid(), SIGTERM);
    EXPECT_EQ(castlink->wait(std::chrono::seconds(5)), 0);
    // The wait allows 5 s so that a slow end is still collected, but the limit is 1 s. Six clients
    // are still connected, so the daemon must not wait for them to leave.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_NE(castlink->err().find("close embms_dev success"), std::string::npos) << castlink->err();
}

}  // namespace castlink_process_test

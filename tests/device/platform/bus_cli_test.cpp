// The bus as processes: minibusd, the echo peer and the command line.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include <gtest/gtest.h>

#include "device/support/device_test_support.h"

using devtest::Process;

namespace bus_cli_test {

struct BusProcesses : ::testing::Test {
    devtest::DeviceRoot root;
    std::string sock = root / "/bus.sock";
    std::unique_ptr<Process> broker;
    std::unique_ptr<Process> echo;

    void SetUp() override
    {
        broker = std::make_unique<Process>(std::vector<std::string>{MINIBUSD_PROGRAM, "-s", sock});
        ASSERT_TRUE(devtest::waitFor([&] { return access(sock.c_str(), F_OK) == 0; }));
        echo = std::make_unique<Process>(std::vector<std::string>{BUS_ECHO_SERVER_PROGRAM, "-s", sock});
        ASSERT_EQ(bus({"-t", "5", "wait_for", "echo"}).exitCode, 0);
    }
    devtest::Result bus(std::vector<std::string> args, const std::string& program = MINIBUS_PROGRAM)
    {
        args.insert(args.begin(), {program, "-s", sock});
        return devtest::run(args);
    }
};

TEST_F(BusProcesses, CallsAndTheirStatus)
{
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string out;
    } cases[] = {
        {{"call", "echo", "ping", "{\"a\":\"b\",\"n\":1}"}, 0, "{\"a\":\"b\",\"n\":1}\n"},
        {{"call", "echo", "one_client"},
         0,
         "{\"clients\":{\"one_client\":{\"mac\":\"00:00:00:00:00:01\"},\"one_client\":{\"mac\":\"00:00:00:00:00:02\"},"
         "\"one_client\":{\"mac\":\"00:00:00:00:00:03\"}}}\n"},
        {{"call", "nosuch", "x"}, 4, ""},
        {{"call", "echo", "nomethod"}, 3, ""},
        {{"call", "echo", "fail"}, 2, ""},
        {{"call", "echo", "ping", "{not json"}, 12, ""},
        {{"-t", "1", "call", "echo", "silent"}, 7, ""},
        {{"list"}, 0, "echo\n"},
        {{"-v", "list", "echo"}, 0, ""},
        {{"send", "custom.event", "{\"x\":1}"}, 0, ""},
    };
    for (const Case& c : cases) {
        auto r = bus(c.args);
        EXPECT_EQ(r.exitCode, c.exit) << c.args.back() << r.err;
        if (!c.out.empty()) {
            EXPECT_EQ(r.out, c.out) << c.args.back();
        }
    }
    auto verbose = bus({"-v", "list", "echo"});
    EXPECT_EQ(verbose.out.rfind("'echo' @", 0), 0u) << verbose.out;
    EXPECT_NE(verbose.out.find("\t\"ping\":{}\n"), std::string::npos);
    // Shell users call it as "ubus".
    auto viaLink = bus({"call", "echo", "ping", "{\"k\":\"v\"}"}, UBUS_LINK);
    EXPECT_EQ(viaLink.exitCode, 0);
    EXPECT_EQ(viaLink.out, "{\"k\":\"v\"}\n");
    struct stat st{};
    ASSERT_EQ(stat(sock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(BusProcesses, AKilledOwnerFailsItsCallerAtOnce)
{
    Process caller({MINIBUS_PROGRAM, "-s", sock, "-t", "30", "call", "echo", "hang"});
    // Once the call has reached the owner, kill the owner outright.
    ASSERT_TRUE(devtest::waitFor([&] { return echo->out() == "hang\n"; }));
    auto killed = std::chrono::steady_clock::now();
    echo->kill9();
    int rc = caller.wait(std::chrono::seconds(20));
    // Within a second on a quiet machine; the bound only has to stay far
    // below the call's own 30 s, which a loaded machine cannot reach.
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(10));
    EXPECT_EQ(rc, 10);
    EXPECT_EQ(bus({"call", "echo", "ping"}).exitCode, 4);
}

TEST_F(BusProcesses, ListenAndSubscribeSeeEventsAndNotifications)
{
    Process listener({MINIBUS_PROGRAM, "-s", sock, "-t", "10", "listen", "custom.*"});
    Process subscriber({MINIBUS_PROGRAM, "-s", sock, "-t", "10", "subscribe", "echo"});
    // Both are registered once the broker has them; retry the sends until seen.
    ASSERT_TRUE(devtest::waitFor(
        [&] {
            bus({"send", "custom.one", "{\"v\":1}"});
            bus({"call", "echo", "notify", "{\"w\":2}"});
            return listener.out().find("{\"custom.one\":{\"v\":1}}") != std::string::npos &&
                   subscriber.out().find("{\"ping\":{\"w\":2}}") != std::string::npos;
        },
        std::chrono::seconds(8)));
    EXPECT_EQ(listener.out().find("other"), std::string::npos);
    listener.stop();
    subscriber.stop();
}

TEST_F(BusProcesses, TheBrokerTakesOnlyASocketNoBrokerAnswersOn)
{
    // A file at the path is not the broker's to delete.
    std::string file = root / "/file";
    root.write("/file", "keep me");
    auto onFile = devtest::run({MINIBUSD_PROGRAM, "-s", file});
    EXPECT_EQ(onFile.exitCode, 1);
    EXPECT_EQ(onFile.err, "minibusd: " + file + " exists and is not a socket\n");
    EXPECT_EQ(root.read("/file"), "keep me");

    // A running broker keeps its socket and its clients.
    auto second = devtest::run({MINIBUSD_PROGRAM, "-s", sock});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.err, "minibusd: a broker is already running on " + sock + "\n");
    EXPECT_EQ(bus({"call", "echo", "ping", "{\"a\":\"b\"}"}).out, "{\"a\":\"b\"}\n");

    // A socket left by a broker that died is taken over.
    std::string stale = root / "/stale.sock";
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, stale.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
    Process taker({MINIBUSD_PROGRAM, "-s", stale});
    EXPECT_TRUE(devtest::waitFor([&] {
        return devtest::run({MINIBUS_PROGRAM, "-s", stale, "list"}).exitCode == 0;
    }));
}

}  // namespace bus_cli_test

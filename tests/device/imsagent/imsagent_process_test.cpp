// imsagent as a process on the bus broker, against the fake IMS daemon
// program; device time runs ten times faster (the 5-s wait is 0.5 s).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "device/support/device_test_support.h"

namespace {

using devtest::Process;

// Two digits make one byte, so "0aff" gives 10 and 255. An odd last digit is dropped, empty text
// gives an empty vector, and text that is not hexadecimal makes std::stoi throw.
std::vector<uint8_t> fromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// One logged request: its number and its inputs.
struct Logged {
    int number = 0;
    std::vector<std::vector<uint8_t>> inputs;
};

// Members are destroyed in reverse order: the agent's object first, then the daemon's and the
// broker's, and the device root after all three.
struct ImsAgentProcess : ::testing::Test {
    devtest::DeviceRoot root;
    std::string sock = root / "/bus.sock";
    std::string voxdLog = root / "/voxd.log";
    std::unique_ptr<Process> broker;
    std::unique_ptr<Process> voxd;
    std::unique_ptr<Process> agent;

    void start(const std::vector<std::string>& voxdOptions, bool withDaemon = true)
    {
        std::filesystem::create_directories(root / "/dev");
        broker = std::make_unique<Process>(std::vector<std::string>{MINIBUSD_PROGRAM, "-s", sock});
        // The socket file shows that the broker is up; the agent is started only after that.
        ASSERT_TRUE(devtest::waitFor([&] { return access(sock.c_str(), F_OK) == 0; }));
        if (withDaemon)
            startDaemon(voxdOptions);
        agent = std::make_unique<Process>(std::vector<std::string>{IMSAGENT_PROGRAM, "-s", sock},
                                          std::map<std::string, std::string>{{"DEVICE_TIME_SCALE", "10"}});
        // Holds the test until the "ims" object is on the bus, so that the first call cannot come
        // too early. This works without the daemon too, since the agent registers its object
        // before it has a connection to the stack.
        ASSERT_EQ(devtest::run({MINIBUS_PROGRAM, "-s", sock, "-t", "5", "wait_for", "ims"}).exitCode, 0)
            << agent->err();
    }
    // Also called by a test itself, to let the daemon appear after the agent.
    void startDaemon(const std::vector<std::string>& voxdOptions)
    {
        std::vector<std::string> argv = {FAKE_VOXD_PROGRAM, root / "/dev/voxd0", voxdLog};
        argv.insert(argv.end(), voxdOptions.begin(), voxdOptions.end());
        voxd = std::make_unique<Process>(argv);
        ASSERT_TRUE(devtest::waitFor([&] { return access((root / "/dev/voxd0").c_str(), F_OK) == 0; }));
    }
    // Returns only what the bus client prints, including its final newline; the exit code is lost,
    // so a test that needs it runs the client directly. Empty args leave the argument out
    // altogether.
    std::string call(const std::string& method, const std::string& args = "")
    {
        std::vector<std::string> argv = {MINIBUS_PROGRAM, "-s", sock, "-t", "30", "call", "ims", method};
        if (!args.empty())
            argv.push_back(args);
        return devtest::run(argv).out;
    }
    // Reads the whole log anew each time, so the list covers everything logged so far. A line is a
    // tag, the request number and one word per input; the hex digits follow the colon, and nothing
    // after it means an empty input. Without a log file the list is empty.
    std::vector<Logged> requests()
    {
        std::vector<Logged> out;
        std::ifstream f(voxdLog);
        std::string line;
        while (std::getline(f, line)) {
            std::istringstream words(line);
            std::string tag, piece;
            Logged l;
            words >> tag >> l.number;
            while (words >> piece)
                l.inputs.push_back(fromHex(piece.substr(piece.find(':') + 1)));
            out.push_back(l);
        }
        return out;
    }
    // Waits for the fake's log to hold `count` requests.
    std::vector<Logged> requestsAtLeast(size_t count)
    {
        // The wait's outcome is ignored, so fewer requests than asked for can come back and the
        // caller checks the count.
        devtest::waitFor([&] { return requests().size() >= count; });
        return requests();
    }
};

TEST_F(ImsAgentProcess, SetAndGetForwardingStatusAndPower)
{
    start({"--state", "9"});
    EXPECT_EQ(call("set_cfu", R"({"status":"1","number":"+4912345678"})"), "{\"response_status\":\"OK\"}\n");
    auto logged = requestsAtLeast(1);
    ASSERT_FALSE(logged.empty());
    const Logged& set = logged.back();
    EXPECT_EQ(set.number, 26);
    ASSERT_EQ(set.inputs.size(), 2u);  // the entry, then its forwarding record
    const auto& record = set.inputs[1];
    ASSERT_EQ(record.size(), 856u);
    int32_t code, enable, one;
    // The record is a plain byte vector, so its words are copied out and not read through a cast
    // pointer.
    std::memcpy(&code, &record[0], 4);
    std::memcpy(&enable, &record[4], 4);
    std::memcpy(&one, &record[824], 4);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(enable, 1);
    // A number with a leading "+" gets type 145. The text at 18 carries the prefix "tel:" and ends
    // with a zero.
    EXPECT_EQ(record[16], 145);
    EXPECT_STREQ(reinterpret_cast<const char*>(&record[18]), "tel:+4912345678");
    EXPECT_EQ(one, 1);

    // Without "+" the type of number is 129.
    EXPECT_EQ(call("set_cfb", R"({"status":"1","number":"0301234"})"), "{\"response_status\":\"OK\"}\n");
    logged = requestsAtLeast(2);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1].inputs[1][16], 129);
    EXPECT_STREQ(reinterpret_cast<const char*>(&logged[1].inputs[1][18]), "tel:0301234");

    // Enabling without a number does nothing and says so.
    EXPECT_EQ(call("set_cfu", R"({"status":"1"})"), "{\"response_status\":\"OK\"}\n");

    // The number comes back without the "tel:" it was sent with, and the set without a number has
    // not changed it.
    EXPECT_EQ(call("get_cfu"), R"({"response_status":"OK","status":"1","number":"+4912345678"})" "\n");
    EXPECT_EQ(call("get_oip"), R"({"response_status":"OK","status":"1"})" "\n");
    EXPECT_EQ(call("ims_status_query"),
              R"({"response_status":"OK","normal_status":"TRUE","emergency_status":"FALSE"})" "\n");
    EXPECT_EQ(call("ims_poweron", R"({"status":"1"})"), "{\"response_status\":\"OK\"}\n");
    EXPECT_EQ(call("ims_poweron", R"({"status":"0"})"), "{\"response_status\":\"OK\"}\n");
    EXPECT_EQ(call("ims_poweron"), "{\"response_status\":\"ERROR\"}\n");
    logged = requests();
    std::vector<int> numbers;
    for (const auto& l : logged)
        numbers.push_back(l.number);
    // Two sets (26), two gets (27), the status query (9) and two power requests (5). The set
    // without a number and the power call without a status reached the daemon with nothing, so
    // they are not in the list.
    EXPECT_EQ(numbers, (std::vector<int>{26, 26, 27, 27, 9, 5, 5}));
    int32_t mode0, mode3;
    std::memcpy(&mode0, logged[5].inputs[0].data(), 4);
    std::memcpy(&mode3, logged[6].inputs[0].data(), 4);
    // The status turns into a mode: "1" sends 0 and "0" sends 3.
    EXPECT_EQ(mode0, 0);
    EXPECT_EQ(mode3, 3);
}

TEST_F(ImsAgentProcess, ATermWithTheStackConnectedEndsTheAgentWithStatusZero)
{
    start({"--state", "9"});
    // A successful query first makes sure that the agent is connected to the stack when it is
    // stopped.
    EXPECT_EQ(call("ims_status_query"),
              R"({"response_status":"OK","normal_status":"TRUE","emergency_status":"FALSE"})" "\n");
    agent->stop(std::chrono::seconds(10));
    EXPECT_EQ(agent->wait(), 0) << agent->err();
    // A sanitizer's report names itself in the error output, so a problem found while the agent
    // shuts down fails the test even when the exit status is 0.
    EXPECT_EQ(agent->err().find("Sanitizer"), std::string::npos) << agent->err();
}

TEST_F(ImsAgentProcess, WithoutTheAwaitedEventGetAndSetAnswerError)
{
    start({"--no-event"});
    EXPECT_EQ(call("get_cw"), "{\"response_status\":\"ERROR\"}\n");
    // A set whose completion never comes fails; it never reports an
    // earlier request's result.
    EXPECT_EQ(call("set_cw", R"({"status":"1"})"), "{\"response_status\":\"ERROR\"}\n");
    // Both requests did reach the daemon, so the errors come from the missing event and not from a
    // failure to send.
    EXPECT_EQ(requestsAtLeast(2).size(), 2u);
}

TEST_F(ImsAgentProcess, ADaemonThatGoesMidRequestGivesErrorAtOnceAndNothingHangs)
{
    start({"--silent"});
    // The call runs as a process of its own, which leaves the test free to kill the daemon while
    // the call is pending.
    Process pending({MINIBUS_PROGRAM, "-s", sock, "-t", "30", "call", "ims", "ims_status_query"});
    // The log entry proves that the request is with the daemon, so the kill falls in the middle of
    // it.
    requestsAtLeast(1);
    voxd->kill9();
    // Exit code 0 with an ERROR body: the agent did reply. This differs from an agent that never
    // had a daemon, where the bus call itself fails.
    EXPECT_EQ(pending.wait(std::chrono::seconds(20)), 0);
    EXPECT_EQ(pending.out(), "{\"response_status\":\"ERROR\"}\n");
    EXPECT_EQ(call("get_cfu"), "{\"response_status\":\"ERROR\"}\n");
    EXPECT_EQ(call("set_cw", R"({"status":"0"})"), "{\"response_status\":\"ERROR\"}\n");
}

TEST_F(ImsAgentProcess, WithoutTheStackAMethodFailsWithAStatusAndTheNextOneConnects)
{
    start({}, false);
    // No daemon: no reply, the bus caller gets a failure status at once.
    auto failed = devtest::run({MINIBUS_PROGRAM, "-s", sock, "-t", "30", "call", "ims", "get_cfu"});
    EXPECT_NE(failed.exitCode, 0);
    EXPECT_EQ(failed.out, "");
    // The daemon comes: the next request connects the stack.
    startDaemon({"--state", "10"});
    // The same agent process answers now, without a restart. State 10 reports both the normal and
    // the emergency status as TRUE, where state 9 gives only the normal one.
    EXPECT_EQ(call("ims_status_query"),
              R"({"response_status":"OK","normal_status":"TRUE","emergency_status":"TRUE"})" "\n");
}

}  // namespace

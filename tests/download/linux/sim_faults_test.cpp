/*
 * Runs image exchanges against simulated devices that misbehave on purpose, and checks the result,
 * the log text and the virtual time spent. The parameterised test turns each table row into a
 * one-device scenario, attaches the fixture's session to it, arms the exit flag on the virtual
 * clock and calls SendImage. Two further tests cover opening a port that fails repeatedly, and the
 * messages with which malformed scenarios are refused.
 */
#include "session_fixture.h"

#include <cerrno>

namespace orvtest {
namespace {

// Every injected fault ends in the session's failure text or in a clean
// result, in virtual time: a fault that would wait for ever is ended by the
// exit flag set from the clock.
struct FaultCase {
    const char* name;
    // Spliced into the scenario unquoted, so it must be a complete JSON list.
    const char* faults;  // the device's "faults" list in scenario form
    // Selects the bootloader persona and also asks SendImage for fast mode.
    bool loader;
    bool succeeds;
    const char* logText;  // expected in the device log ("" for none)
    // An upper bound on the virtual clock after the exchange, not an exact time; 0 means that the
    // clock may not move at all. Rows near 10000 are those that the exit flag ends.
    uint64_t maxMs;
};

// The scenario sets chunk 16 and the image has 40 bytes, so in boot-ROM rows the data is split as
// 16, 16 and 8. A fault on the second Data therefore falls in the middle of the image.
const FaultCase kCases[] = {
    {"NACK of VerifyImage", R"([{"type": "nack", "command": "VerifyImage"}])", false, false,
     "\nError: VerifyImage returned a NACK!", 0},
    {"NACK of the second preamble only", R"([{"type": "nack", "command": "Preamble", "nth": 2}])", false, true, "", 0},
    {"dropped GetVersion reply", R"([{"type": "drop", "command": "GetVersion"}])", false, false,
     "Thread is to be exit", 10000},
    {"delayed DataHeader reply", R"([{"type": "delay", "command": "DataHeader", "ms": 2500}])", false, true, "", 2500},
    // Any non-empty transfer is taken: the id of a cut reply reads as 0.
    {"short SelectImage reply", R"([{"type": "short", "command": "SelectImage", "bytes": 6}])", false, true, "", 0},
    {"zero-length reply", R"([{"type": "short", "command": "GetVersion", "bytes": 0}])", false, false,
     "Thread is to be exit", 10001},
    {"babbling Done reply", R"([{"type": "babble", "command": "Done", "bytes": 4}])", false, false,
     "Error: ReadUSB failed with error Value too large for defined data type.errno = 75\n", 9},
    {"wrong SEQ echo", R"([{"type": "echo", "command": "Data", "field": "seq", "value": 99, "nth": 0}])", false,
     true, "", 0},
    {"wrong CID echo", R"([{"type": "echo", "command": "DataHeader", "field": "cid", "value": 7}])", false, true,
     "", 0},
    {"transient read errors", R"([{"type": "read_error", "count": 3, "errno": "EAGAIN"}])", false, true, "", 3},
    {"transient write errors", R"([{"type": "write_error", "count": 9, "errno": "EPIPE"}])", false, true,
     "\nError: write failed and return -1\n", 12},
    {"writes fail for good", R"([{"type": "write_error", "count": 1000, "errno": "EPIPE"}])", false, false,
     "\nError: write failed and return -1\n", 12},
    {"unplug mid-transfer", R"([{"type": "unplug", "command": "Data", "nth": 2}])", false, false,
     "Error: ReadUSB failed with error No such device.errno = 19\n", 9},
    {"unplug in raw mode", R"([{"type": "unplug", "command": "Data", "nth": 2}])", true, false,
     "Error: Write failed with error: No such device,ErrorCode:19.\n", 21},
    {"grant of zero", R"([{"type": "grant", "value": 0}])", false, false, "Error: DataHeader granted no bytes!\n", 0},
    {"grant of zero in fast mode", R"([{"type": "grant", "value": 0}])", true, false,
     "Error: DataHeader granted no bytes!\n", 0},
    {"huge grant", R"([{"type": "grant", "value": "0xFFFFFFFF"}])", false, true, "", 0},
    {"late Done", R"([{"type": "late_done"}])", false, true, "", 0},
    {"late Done from a loader", R"([{"type": "late_done", "value": "0x2B"}])", true, true, "", 0},
    {"error message while waiting for ready", R"([{"type": "message", "nth": 1, "kind": 1, "value": "0x21"}])", true,
     false, "\nOrvlink Error: ProgramError : Errorcode is 0x21\n", 0},
    // A drain logs what it fetches; the command it runs around goes on. A
    // message that is not the ready state is followed by a 10-ms pause.
    {"error message in a drain", R"([{"type": "message", "nth": 2, "kind": 1, "value": "0x522"}])", true, true,
     "\nOrvlink Error: VRD_IMEINotMatch : Errorcode is 0x522\n", 0},
    {"unexpected erase notification", R"([{"type": "pending", "command": "Done", "messages": [{"kind": 0, "value": 4}]}])",
     true, true, "\nOrvlink Notification: Erase All flash begin 0x4\n", 10},
    {"reset-BBT notification", R"([{"type": "pending", "command": "VerifyImage", "messages": [{"kind": 0, "value": 3}]}])",
     true, true, "\nOrvlink Notification: Reset BBT 0x3\n", 10},
    {"pending messages at a fast DataHeader wait",
     R"([{"type": "pending", "command": "DataHeader", "messages": [{"kind": 0, "value": 6}]}])", true, true,
     "\nOrvlink Notification: Erase All flash done 0x6\n", 10},
    {"refused Done", R"([{"type": "nack", "command": "Done", "nth": 0}])", false, true, "", 0},
};

// GoogleTest builds a new fixture for each row, so clock, bus and log start afresh and the time
// limits do not add up across rows.
class SimFaults : public SessionTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SimFaults, EndCleanlyInVirtualTime)
{
    const FaultCase& c = GetParam();
    // Vendor and product must equal kVendor and kProduct, the one pair that the fixture's
    // constructor enters in the id table.
    const std::string scenario = std::string(R"({"devices": [{"persona": ")") +
                                 (c.loader ? "bootloader" : "bootrom") +
                                 R"(", "vendor": "0x1a2b", "product": "0x3c4d", "images": ["TIMH"], "chunk": 16,
                                     "faults": )" + c.faults + "}]}";
    sim::LoadScenarioText(bus, scenario);
    Attach(*bus.Devices().back());
    // Runs only if virtual time gets this far, so rows that finish sooner never see the flag.
    clock.At(10000, [this] { session->SetExit(1); });
    // The piece size exceeds the whole image, so each chunk goes out in a single Data call.
    const bool ok = SendImage(40, 16376, c.loader);
    EXPECT_EQ(ok, c.succeeds) << Log();
    // A row with an empty text makes no claim about the log; it does not demand an empty one.
    if (*c.logText) {
        EXPECT_NE(Log().find(c.logText), std::string::npos) << Log();
    }
    EXPECT_LE(clock.NowMs(), c.maxMs);
}

INSTANTIATE_TEST_SUITE_P(Faults, SimFaults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             // GoogleTest refuses spaces and punctuation in test names, so just
                             // letters and digits are kept: "late Done" becomes "lateDone". Row
                             // names must still differ after this, as duplicate test names are
                             // refused too.
                             std::string name;
                             // The cast in the loop is needed because isalnum is undefined for
                             // negative char values.
                             for (const char* p = info.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

// The first device refuses three opens and must then be opened; the second refuses ten and must be
// given up. Together they pin the attempts OpenUsbPort makes to at least 4 and at most 10.
TEST_F(SessionTest, OpenRetriesAndGivesUp)
{
    // 6699 and 15437 are 0x1A2B and 0x3C4D in decimal, the fixture's vendor and product.
    sim::LoadScenarioText(bus, R"({"devices": [
        {"vendor": 6699, "product": 15437, "faults": [{"type": "open_error", "count": 3, "errno": "EBUSY"}]},
        {"vendor": 6699, "product": 15437, "faults": [{"type": "open_error", "count": 10}]}]})");
    const std::vector<sim::SimDevice*> devices = bus.Devices();
    for (size_t i = 0; i < 2; ++i) {
        // A session of its own for each device, because Attach expects the open to succeed and
        // would report the second device as a failure.
        COrvComm comm(bus.Backend(), clock);
        UsbDevNode node;
        std::snprintf(node.path, sizeof(node.path), "%s", devices[i]->Path().c_str());
        comm.SetDevNode(node);
        EXPECT_EQ(comm.OpenUsbPort(), i == 0);
        comm.CloseUsbPort();
    }
}

TEST_F(SessionTest, BadScenariosAreRefusedWithTheirPlace)
{
    // Each message names the place of the bad value by key and index, then the reason. For the
    // truncated JSON of the last row just the leading part is compared, which leaves the wording
    // after it free.
    struct {
        const char* text;
        const char* message;
    } cases[] = {
        {R"({"devices": [{"faults": [{"type": "explode"}]}]})", "devices[0].faults[0].type: unknown fault"},
        {R"({"devices": [{"images": ["TIM"]}]})", "devices[0].images[0]: an image id is four characters"},
        {R"({"devices": [{"chunk": "lots"}]})", "devices[0].chunk: not a number"},
        {R"({"devices": [{"persona": "modem"}]})", "devices[0].persona: bootrom or bootloader"},
        {R"({"devices": [)", "scenario: file:"},
    };
    for (const auto& c : cases) {
        try {
            sim::LoadScenarioText(bus, c.text);
            // Reached only when the load did not throw, which means that a bad scenario was
            // accepted.
            ADD_FAILURE() << c.text;
        }
        catch (const std::runtime_error& e) {
            // A substring search, so text around the expected part does not matter.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace orvtest

/*
 * Drives the IMS client calls against a fake daemon and checks both directions: the bytes and
 * vectors a request puts on the connection, and what the caller gets back from answers,
 * notifications, silence and broken frames. The fixture brings up a virtual clock, a device root,
 * the daemon and one registered application, in that order. Requests block, so tests run them on
 * another thread and then look at what the daemon recorded or what the callback collected under a
 * mutex. The tests at the end do without the fixture and cover initialisation counting, a failed
 * registration and the pipe mode setting.
 */
#include "device/imsagent/ims_client.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "device/platform/clock.h"
#include "device/support/device_test_support.h"
#include "device/support/fake_voxd.h"

namespace {

using devtest::FakeVoxd;
using namespace std::chrono_literals;

std::vector<uint8_t> bytes(const void* p, size_t n)
{
    auto* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}

// Four bytes in the host's own byte order; serves both as an expected input and as a piece of a
// hand-made answer.
std::vector<uint8_t> word(int32_t v)
{
    return bytes(&v, 4);
}

// The agent's side of one connection: the platform layer, the SIM's
// requestor and one registered application, against the fake daemon (a
// thread outside virtual time). Requests run on a helper thread while the
// test's thread, taking part, waits for them outside the clock: time
// stands still until the test moves it.
class ImsClient : public ::testing::Test {
protected:
    // The calling thread blocks in get() and cannot move the clock meanwhile, so this suits only
    // requests that end without a timeout. Tests that must act during a request hold the future
    // themselves.
    template <typename F>
    static auto io(F fn)
    {
        return std::async(std::launch::async, fn).get();
    }
    void SetUp() override
    {
        // The clock is installed before this thread joins it and before the client starts, so the
        // client's waits run on virtual time from the beginning.
        device::setClock(&clock);
        dev_clock_thread_enter();
        std::filesystem::create_directories(root / "/dev");
        // The daemon has to be there before IMS_RegisterApp, which fails without one, and its
        // directory has to exist before the daemon.
        voxd = std::make_unique<FakeVoxd>(root / "/dev/voxd0");
        ASSERT_EQ(IMS_Initialize(0), 0);
        ASSERT_EQ(IMS_RegisterApp(0, &app, &ImsClient::onEvent, this), 0);
    }
    void TearDown() override
    {
        // Undoes SetUp backwards: the application leaves while the SIM is still initialised and
        // the daemon still runs, and the clock goes last.
        EXPECT_EQ(IMS_UnregisterApp(&app), 0);
        EXPECT_EQ(IMS_Shutdown(0), 0);
        voxd.reset();
        dev_clock_thread_leave();
        device::setClock(nullptr);
    }
    static int onEvent(IMSAppConn*, void* user, int32_t event, void* data, uint32_t length)
    {
        auto* self = static_cast<ImsClient*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        // With length 0 the data argument may be a plain value and not an address, so it is kept
        // as a number and not read through. Otherwise the bytes are copied, so that the test can
        // look at them after the callback has returned.
        self->events.push_back({event, reinterpret_cast<intptr_t>(data), length,
                                length ? bytes(data, length) : std::vector<uint8_t>{}});
        return 0;
    }
    struct Event {
        int32_t event;
        intptr_t data;
        uint32_t length;
        std::vector<uint8_t> bytes;
    };
    // Returns a copy of the list taken under the lock. The outcome of the wait is not passed on,
    // so the list can be shorter than asked for and callers check its size.
    std::vector<Event> eventsSeen(size_t atLeast)
    {
        devtest::waitFor([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return events.size() >= atLeast;
        });
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    // Points into the application's connection, so it is usable only while the application is
    // registered.
    SysServiceHandle* handle() { return &app.pConn->Handle; }

    device::VirtualClock clock;
    devtest::DeviceRoot root;
    std::unique_ptr<FakeVoxd> voxd;
    IMSApp_t app{};
    std::mutex mutex;
    // Guarded by mutex, as the callback appends while the test's thread reads.
    std::vector<Event> events;
};

TEST_F(ImsClient, FramesAndVectorPayloadsAreLaidOutAsTheDaemonReadsThem)
{
    // A plain request of 5 bytes: length word 13, third word 0 (any size).
    void* response = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(io([&] { return SysService_SendRequest(handle(), 7, "abcde", 5, &response, &length); }), 0);
    auto r = voxd->requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].message, 7);
    EXPECT_EQ(r[0].responseLength, 0u);
    // raw holds the 5 payload bytes; the length word counts 8 more, which makes 13.
    EXPECT_EQ(r[0].raw.size() + 8, 13u);
    // The response buffer belongs to the caller until it is handed back through the same handle.
    SysService_FreeOutBuf(handle(), response);

    // Inputs of 5 and 4 bytes and one output.
    int32_t result = -1;
    SysChunk in[2] = {{const_cast<char*>("ABCDE"), 5}, {const_cast<char*>("wxyz"), 4}};
    SysChunk out[1] = {{&result, 4}};
    ASSERT_EQ(io([&] { return SysService_SendVectorRequest(handle(), 40, in, 2, out, 1); }), 0);
    EXPECT_EQ(result, 0);
    // Three words come first: request number 40, 2 inputs, 1 output. Each input is a length word
    // and its data, and the data starts at a multiple of 4. Length 5 at 12 puts "ABCDE" at 16 to
    // 20; the next length follows at 21 without padding and ends at 25, so "wxyz" starts at 28.
    // The output's length is at 32, total 36.
    std::vector<uint8_t> want(36, 0);
    auto put = [&](size_t at, uint32_t v) { std::memcpy(&want[at], &v, 4); };
    put(0, 40);
    put(4, 2);
    put(8, 1);
    put(12, 5);
    std::memcpy(&want[16], "ABCDE", 5);
    put(21, 4);
    std::memcpy(&want[28], "wxyz", 4);
    put(32, 4);
    r = voxd->requests();
    ASSERT_EQ(r.size(), 2u);
    // Vector requests share the message number -99; the request's own number is the first word of
    // the payload.
    EXPECT_EQ(r[1].message, -99);
    EXPECT_EQ(r[1].raw, want);
}

TEST_F(ImsClient, ANotificationDuringAWaitReachesTheCallbackAndTheWaitGoesOn)
{
    // The daemon records the request but does not answer, which keeps the call waiting until the
    // test sends the answer by hand.
    voxd->fault(FakeVoxd::Fault::Silence);
    uint8_t status[IMS_SERVICE_STATUS_SIZE] = {};
    auto request = std::async(std::launch::async, [&] { return IMS_QueryServiceStatus(&app, status); });
    ASSERT_TRUE(voxd->waitForRequests(1));
    auto info = FakeVoxd::ssInfo(23, 1, 0, false, 0, "", "");
    ASSERT_TRUE(voxd->notify(IMS_MSG_CALL_SS_NOTIFY, info));
    auto seen = eventsSeen(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, IMS_MSG_CALL_SS_NOTIFY);
    EXPECT_EQ(seen[0].bytes, info);
    // The notification was not taken for the answer. The 20 ms are real time; virtual time stands
    // still, so no timeout can end the request here.
    EXPECT_EQ(request.wait_for(20ms), std::future_status::timeout);

    // A completion event carries its result word in place of the data.
    ASSERT_TRUE(voxd->notify(IMS_MSG_REQUEST_COMPLETE, word(-3)));
    seen = eventsSeen(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].data, -3);
    EXPECT_EQ(seen[1].length, 0u);

    // The answer's first chunk is the result word 0, its second this status block; the 9 at index
    // 4 must arrive at the same index in the caller's buffer.
    std::vector<uint8_t> answer(24, 0);
    answer[4] = 9;
    ASSERT_TRUE(voxd->sendRaw(FakeVoxd::frame(-99, 1, FakeVoxd::chunks({word(0), answer}))));
    EXPECT_EQ(request.get(), 0);
    EXPECT_EQ(status[4], 9);
}

TEST_F(ImsClient, AnUnansweredRequestTimesOutAndItsLateAnswerIsDropped)
{
    voxd->fault(FakeVoxd::Fault::Silence);
    uint8_t status[IMS_SERVICE_STATUS_SIZE] = {};
    auto request = std::async(std::launch::async, [&] { return IMS_QueryServiceStatus(&app, status); });
    ASSERT_TRUE(voxd->waitForRequests(1));
    // The limit is 10 s: after 9 s the request still waits, and one second more ends it.
    clock.advance(9 * device::kNsPerSec);
    EXPECT_EQ(request.wait_for(20ms), std::future_status::timeout);
    clock.advance(1 * device::kNsPerSec);
    EXPECT_EQ(request.get(), SYS_ETIMEOUT);

    // The answer comes late: it is matched to the abandoned request and
    // dropped; the next request gets its own.
    std::vector<uint8_t> late(24, 0xAA);
    ASSERT_TRUE(voxd->sendRaw(FakeVoxd::frame(-99, 1, FakeVoxd::chunks({word(0), late}))));
    // Answering resumes only after the late frame is sent, so the old answer lies ahead of the new
    // one on the connection. Its 0xAA filling would show in status if it were taken for the new
    // one.
    voxd->fault(FakeVoxd::Fault::None);
    std::vector<uint8_t> fresh(24, 0);
    fresh[4] = 10;
    voxd->script(9, {0, {fresh}, {}});
    EXPECT_EQ(io([&] { return IMS_QueryServiceStatus(&app, status); }), 0);
    EXPECT_EQ(bytes(status, 24), fresh);
}

TEST_F(ImsClient, ABrokenConnectionEndsTheWaitAndLaterRequestsFailAtOnce)
{
    struct Case {
        const char* name;
        FakeVoxd::Fault fault;
    };
    for (const Case& c : {Case{"mismatched response", FakeVoxd::Fault::Mismatch},
                          Case{"daemon hangs up", FakeVoxd::Fault::Disconnect},
                          Case{"oversized frame", FakeVoxd::Fault::Oversized}}) {
        SCOPED_TRACE(c.name);
        // A fresh connection for each case.
        ASSERT_EQ(IMS_UnregisterApp(&app), 0);
        voxd->closeClient();
        {
            std::lock_guard<std::mutex> lock(mutex);
            events.clear();
        }
        // Registration runs without a fault, and the case's fault is set only once the daemon
        // reports the connection, so that it strikes the query.
        voxd->fault(FakeVoxd::Fault::None);
        ASSERT_EQ(io([&] { return IMS_RegisterApp(0, &app, &ImsClient::onEvent, this); }), 0);
        ASSERT_TRUE(devtest::waitFor([&] { return voxd->connected(); }));
        voxd->fault(c.fault);
        uint8_t status[IMS_SERVICE_STATUS_SIZE] = {};
        // This test never moves the clock, so the error comes from the broken connection and not
        // from the request's timeout.
        EXPECT_EQ(io([&] { return IMS_QueryServiceStatus(&app, status); }), SYS_ECONNRESET);
        auto seen = eventsSeen(1);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen[0].event, IMS_MSG_CONNECTION_STATE);
        EXPECT_EQ(seen[0].bytes, word(1));
        EXPECT_EQ(io([&] { return IMS_QueryServiceStatus(&app, status); }), SYS_ECONNRESET);
    }
}

TEST_F(ImsClient, RequestsSendTheirVectorsAsTheInterfaceLists)
{
    // USSD without a text sends "7" with its zero; no options, an empty vector.
    ASSERT_EQ(io([&] { return IMS_SendUSSD(&app, "*100#", 5, nullptr, nullptr); }), 0);
    // Network query without a name buffer asks for an empty second output.
    int32_t mode = 0;
    ASSERT_EQ(io([&] { return IMS_QueryNetwork(&app, &mode, nullptr); }), 0);
    // Power on: the mode, then an empty vector.
    ASSERT_EQ(io([&] { return IMS_SelectNetwork(&app, 3); }), 0);
    auto r = voxd->requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].number, 34);
    ASSERT_EQ(r[0].inputs.size(), 4u);
    EXPECT_EQ(r[0].inputs[0], bytes("*100#", 5));
    EXPECT_EQ(r[0].inputs[1], word(5));
    EXPECT_EQ(r[0].inputs[2], bytes("7", 2));
    EXPECT_TRUE(r[0].inputs[3].empty());
    // The single output is the 4-byte result word that heads the answer. The network query below
    // adds 4 bytes for the mode and 0 for the missing name.
    EXPECT_EQ(r[0].outputs, (std::vector<uint32_t>{4}));
    EXPECT_EQ(r[1].number, 6);
    EXPECT_EQ(r[1].outputs, (std::vector<uint32_t>{4, 4, 0}));
    EXPECT_EQ(r[2].number, 5);
    ASSERT_EQ(r[2].inputs.size(), 2u);
    EXPECT_EQ(r[2].inputs[0], word(3));
    EXPECT_TRUE(r[2].inputs[1].empty());

    // A result word from the daemon is the request's result.
    voxd->script(4, {-22, {}, {}});
    EXPECT_EQ(io([&] { return IMS_Reset(&app); }), -22);
}

TEST_F(ImsClient, SupplementaryServiceSetSplitsEntriesAndGetCopiesOnlyWhatWasAskedFor)
{
    uint8_t forward[856] = {};
    forward[16] = 145;
    IMS_SSConfig_t set[2] = {};
    set[0].Action = 2;
    set[0].pData = forward;
    set[0].Length = sizeof forward;
    set[1].Action = 19;
    // Length stays 0, so pData is taken as the number 1 and no data block is sent for this entry.
    // That is why two inputs are expected below and not three.
    set[1].pData = reinterpret_cast<void*>(intptr_t{1});  // the value itself
    ASSERT_EQ(io([&] { return IMS_SetSSConfig(&app, set, 2); }), 0);
    auto r = voxd->requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].number, 26);
    ASSERT_EQ(r[0].inputs.size(), 2u);  // the list, then the one data block
    EXPECT_EQ(r[0].inputs[0].size(), 48u);
    EXPECT_EQ(r[0].inputs[1], bytes(forward, sizeof forward));

    // The answer: both entries in the flat layout, the second with 4 bytes.
    voxd->responder([](const FakeVoxd::Request& q, FakeVoxd::Answer& a) {
        if (q.number != 27)
            return false;
        std::vector<uint8_t> block = q.inputs[0];
        uint16_t four = 4;
        // Entries are 24 bytes with the length at 16, so 40 is the second entry's length. The four
        // bytes appended after the 48-byte list are its data.
        std::memcpy(&block[24 + 16], &four, 2);
        std::vector<uint8_t> data = {0xC1, 0xC2, 0xC3, 0xC4};
        block.insert(block.end(), data.begin(), data.end());
        a = {0, {block}, {}};
        return true;
    });
    uint8_t canary[4] = {0x55, 0x55, 0x55, 0x55};
    uint8_t wanted[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    IMS_SSConfig_t get[2] = {};
    get[0].Action = 19;
    get[0].pData = canary;  // length 0: nothing is copied here
    get[1].Action = 23;
    get[1].pData = wanted;
    get[1].Length = sizeof wanted;
    ASSERT_EQ(io([&] { return IMS_GetSSConfig(&app, get, 2); }), 0);
    EXPECT_EQ(bytes(canary, 4), (std::vector<uint8_t>{0x55, 0x55, 0x55, 0x55}));
    // The entry held 4 bytes: the rest of the caller's 8 reads as zero.
    EXPECT_EQ(bytes(wanted, 8), (std::vector<uint8_t>{0xC1, 0xC2, 0xC3, 0xC4, 0, 0, 0, 0}));

    // A block that names more than it holds fails and writes nothing.
    voxd->responder([](const FakeVoxd::Request& q, FakeVoxd::Answer& a) {
        if (q.number != 27)
            return false;
        std::vector<uint8_t> block = q.inputs[0];
        uint16_t many = 400;
        // The second entry now claims 400 bytes, but the block ends right after the list.
        std::memcpy(&block[24 + 16], &many, 2);
        a = {0, {block}, {}};
        return true;
    });
    std::memset(wanted, 0xEE, sizeof wanted);
    EXPECT_EQ(io([&] { return IMS_GetSSConfig(&app, get, 2); }), SYS_EMSGSIZE);
    EXPECT_EQ(wanted[0], 0xEE);
}

TEST(ImsSetUp, SimsAboveZeroAreRefusedAndInitialisationCounts)
{
    EXPECT_EQ(IMS_Initialize(1), SYS_EINVAL);
    EXPECT_EQ(IMS_Shutdown(1), SYS_EINVAL);
    IMSApp_t app{};
    EXPECT_EQ(IMS_RegisterApp(1, &app, nullptr, nullptr), SYS_EINVAL);
    EXPECT_EQ(IMS_GetRequestor(0), nullptr);

    // Two initialisations need two shutdowns: the requestor survives the first and is gone after
    // the second, which also takes the platform layer down.
    ASSERT_EQ(IMS_Initialize(0), 0);
    ASSERT_EQ(IMS_Initialize(0), 0);
    EXPECT_EQ(IMS_Shutdown(0), 0);
    EXPECT_NE(IMS_GetRequestor(0), nullptr);
    EXPECT_EQ(IMS_Shutdown(0), 0);
    EXPECT_EQ(IMS_GetRequestor(0), nullptr);
    EXPECT_FALSE(Sys_IsInit());
}

TEST(ImsSetUp, RegisteringWithoutADaemonFailsAndFreesTheConnection)
{
    devtest::DeviceRoot root;
    ASSERT_EQ(IMS_Initialize(0), 0);
    IMSApp_t app{};
    EXPECT_NE(IMS_RegisterApp(0, &app, nullptr, nullptr), 0);
    // A failed registration leaves no connection behind, so there is nothing to unregister before
    // the shutdown.
    EXPECT_EQ(app.pConn, nullptr);
    EXPECT_EQ(IMS_Shutdown(0), 0);
}

TEST(ImsSetUp, PipeModeComesFromUciOutput)
{
    devtest::DeviceRoot root;
    std::string dir = std::filesystem::path(UCI_PROGRAM).parent_path();
    // The directory of UCI_PROGRAM goes first, so its program is found ahead of one installed on
    // the host. An unset PATH is replaced by an empty string, because a null pointer must not be
    // appended to a std::string.
    std::string path = dir + ":" + (getenv("PATH") ? getenv("PATH") : "");
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(isPipeMode(), 0);  // no entry: 0
    root.write("/etc/config/cmdline", "config 1 'PIPE'\n");
    EXPECT_EQ(isPipeMode(), 1);
}

}  // namespace

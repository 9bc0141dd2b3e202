/*
 * Starts one diagnostics client per test process against a fake master and gives the tests helpers
 * to build command data and collect the client's reports. SetUp lays out the files, clock and log
 * sink first, because the client uses them as soon as its thread starts. The sink notes the time
 * of each registration retry under a mutex, and SetUp polls those times before it lets the master
 * exist. After that a test sends through the master and gathers reports up to the answer to a
 * ping.
 */
#include "diag_env_fixture.h"

#include <string.h>

#include <thread>

#include "device/nvm/diag_client.h"
#include "device/nvm/nvm_file_layer.h"
#include "device/platform/log.h"

namespace diagtest {

DiagEnvironment& env()
{
    // gtest owns the registered environment and deletes it after the run, so nothing here may
    // delete it. The static is initialised once, so later calls do not register a second one.
    static DiagEnvironment* environment =
        static_cast<DiagEnvironment*>(::testing::AddGlobalTestEnvironment(new DiagEnvironment));
    return *environment;
}

namespace {
// Registered before main runs the tests.
[[maybe_unused]] DiagEnvironment& g_registered = env();
}  // namespace

void DiagEnvironment::sink(int, const char*, const char* text, void* priv)
{
    auto* self = static_cast<DiagEnvironment*>(priv);
    // 38 is the full length of the literal, 12 asterisks and 26 characters, so a line that
    // continues after it counts too.
    if (strncmp(text, "************diag register to master 44", 38) == 0) {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_retries.push_back(device::clock().monotonicNs());
    }
}

std::vector<int64_t> DiagEnvironment::retryTimes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_retries;
}

void DiagEnvironment::SetUp()
{
    m_root = std::make_unique<devtest::DeviceRoot>();
    m_root->write("/NVM/.keep", "");
    m_root->write("/dev/kmsg", "");
    m_root->write("/var/log/device-actions", "");
    m_root->write("/tmp/.keep", "");
    m_root->write("/usr/.keep", "");
    // The master's time-stamp timer, found by its name; its register is
    // the 32-bit word at byte 40.
    m_root->write("/sys/class/uio/uio3/name", "timer1_TS\n");
    m_root->write("/sys/class/uio/uio0/name", "other\n");
    std::string timer(44, '\0');
    // Low byte first: a little-endian read of the word gives 0x12345678.
    timer[40] = 0x78, timer[41] = 0x56, timer[42] = 0x34, timer[43] = 0x12;
    m_root->write("/dev/uio3", timer);
    setenv("DEVICE_LOG", (m_root->path() + "/nvm.log").c_str(), 1);
    m_clock = std::make_unique<device::VirtualClock>();
    device::setClock(m_clock.get());
    set_process_tag("nvm");
    ASSERT_EQ(FileSystemInit("/NVM/"), 0);
    device_log_set_sink(&DiagEnvironment::sink, this);

    // The client starts before its master: it retries until the master binds.
    int result = -1;
    std::thread init([&result] { result = diag_client_init(); });
    bool retried = devtest::waitFor([this] { return retryTimes().size() >= 3; });
    m_master = std::make_unique<devtest::FakeDiagMaster>();
    // Joined before the assertions: a failed ASSERT returns at once, and destroying a joinable
    // std::thread ends the process.
    init.join();
    ASSERT_TRUE(retried);
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(m_master->next(m_registration));
}

void DiagEnvironment::TearDown()
{
    // The client lives as long as the process, as in nvm, and its task
    // keeps using the clock: the clock stays, the root goes with the
    // environment.
    device_log_set_sink(nullptr, nullptr);
    FileSystemDeinit();
    static device::VirtualClock* kept = nullptr;
    kept = m_clock.release();
    (void)kept;
}

std::vector<devtest::DiagMessage> untilPing()
{
    std::vector<devtest::DiagMessage> before;
    EXPECT_TRUE(env().master().send(devtest::FakeDiagMaster::command(2036)));
    devtest::DiagMessage m;
    // The ping's own answer is not returned. If next() gives up first, the test fails but still
    // gets what had arrived.
    while (env().master().next(m)) {
        if (m.reportId() == 2057)
            return before;
        before.push_back(std::move(m));
    }
    ADD_FAILURE() << "no answer to the ping";
    return before;
}

std::vector<devtest::DiagMessage> exchange(const std::vector<uint8_t>& datagram)
{
    EXPECT_TRUE(env().master().send(datagram));
    return untilPing();
}

std::vector<devtest::DiagMessage> runCommand(uint32_t id, const std::vector<uint8_t>& data)
{
    return exchange(devtest::FakeDiagMaster::command(id, data));
}

std::vector<devtest::DiagMessage> withId(const std::vector<devtest::DiagMessage>& messages, uint16_t id)
{
    std::vector<devtest::DiagMessage> found;
    for (const auto& m : messages)
        if (m.reportId() == id)
            found.push_back(m);
    return found;
}

std::vector<uint8_t> textField(const std::string& text, size_t field)
{
    std::vector<uint8_t> data(text.begin(), text.end());
    // "ab" in a field of 8 gets six zeros; a text that fills the field has no NUL, and a longer
    // one is cut.
    data.resize(field ? field : text.size() + 1, 0);
    return data;
}

void appendU32(std::vector<uint8_t>& data, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        data.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void appendU16(std::vector<uint8_t>& data, uint16_t value)
{
    data.push_back(static_cast<uint8_t>(value));
    data.push_back(static_cast<uint8_t>(value >> 8));
}

}  // namespace diagtest

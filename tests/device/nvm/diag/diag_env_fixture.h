#pragma once
// One diagnostics client per test process, as in nvm: a device root with
// the NVM folder and the file layer on it, a virtual clock, and the client
// started before its master exists (it registers once the master binds).

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/platform/clock.h"
#include "device/support/device_test_support.h"
#include "device/support/fake_diag_master.h"

namespace diagtest {

class DiagEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

    devtest::DeviceRoot& root() { return *m_root; }
    devtest::FakeDiagMaster& master() { return *m_master; }
    device::VirtualClock& clock() { return *m_clock; }
    // The registration as the master first received it.
    const devtest::DiagMessage& registration() const { return m_registration; }
    // Virtual times of the registration retries before the master bound.
    std::vector<int64_t> retryTimes();

private:
    static void sink(int prio, const char* tag, const char* text, void* priv);
    std::unique_ptr<devtest::DeviceRoot> m_root;
    std::unique_ptr<device::VirtualClock> m_clock;
    std::unique_ptr<devtest::FakeDiagMaster> m_master;
    devtest::DiagMessage m_registration;
    std::mutex m_mutex;
    std::vector<int64_t> m_retries;
};

// The environment of this test program (made on first use).
DiagEnvironment& env();

// Everything the client sent before it answered a ping (command 2036,
// report 2057): the receive task works in order, so that is all it had to
// say about what came before the ping.
std::vector<devtest::DiagMessage> untilPing();
// Sends a datagram from the master, then untilPing().
std::vector<devtest::DiagMessage> exchange(const std::vector<uint8_t>& datagram);
// A command and what it sent.
std::vector<devtest::DiagMessage> runCommand(uint32_t id, const std::vector<uint8_t>& data = {});
// The reports with this id among messages.
std::vector<devtest::DiagMessage> withId(const std::vector<devtest::DiagMessage>& messages, uint16_t id);
// Command data: a text in a field of `field` bytes (0: just the text and its NUL).
std::vector<uint8_t> textField(const std::string& text, size_t field = 0);
void appendU32(std::vector<uint8_t>& data, uint32_t value);
void appendU16(std::vector<uint8_t>& data, uint16_t value);

}  // namespace diagtest

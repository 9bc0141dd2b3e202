#pragma once

#include "download/linux/orv_comm.h"
#include "download/linux/usb_descriptors.h"
#include "sim/sim_bus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace orvtest {

using Bytes = std::vector<uint8_t>;

constexpr int kVendor = 0x1A2B;
constexpr int kProduct = 0x3C4D;

Bytes Le32(uint32_t value);
Bytes Cat(Bytes a, const Bytes& b);
uint32_t Id(const char* text);  // "TIMH" -> 0x54494D48

// Golden bytes built from the frame layouts: a request is CMD, SEQ, CID 0,
// Flags, LEN (32-bit), data; a response CMD, SEQ, CID, Status, Flags, LEN
// (8-bit), data.
Bytes Frame(uint8_t cmd, uint8_t seq, uint8_t flags = 0, const Bytes& data = {});
Bytes Status(uint8_t cmd, uint8_t seq, uint8_t status = 0, uint8_t flags = 0, const Bytes& data = {});
Bytes Preamble();
Bytes PreambleAck();
// A message reply: byte 6 kind or state, byte 7 0, value.
Bytes Message(uint8_t kind, uint32_t value, uint8_t flags = 0);

// One expected transfer: a write of bytes, or a read of `requested` bytes
// that delivered `bytes` (or failed with -errno).
struct Step {
    char direction;
    int requested;
    Bytes bytes;
    int result;
};
Step W(const Bytes& bytes);
Step R(int requested, const Bytes& bytes);
Step Rfail(int requested, int error);
std::string Describe(const sim::SimTransfer& t);
// The bus's trace holds exactly these transfers.
void ExpectTrace(sim::SimBus& bus, const std::vector<Step>& expected);

// Hands a hot-plug source's messages on only once the test lets it: until
// then a detection thread hears nothing, as when it is slow to read them.
class HeldHotplug final : public HotplugSource {
public:
    explicit HeldHotplug(HotplugSource& inner) : m_inner(inner) {}
    void Release() { m_released = true; }
    bool Open() override { return m_inner.Open(); }
    void Close() override { m_inner.Close(); }
    int Receive(uint8_t* buffer, size_t capacity, unsigned timeoutMs) override;

private:
    HotplugSource& m_inner;
    std::atomic<bool> m_released{false};
};

// A session on a simulated device, its log in memory.
class SessionTest : public ::testing::Test {
protected:
    SessionTest();
    ~SessionTest() override;

    sim::SimDeviceConfig RomConfig() const;
    sim::SimDeviceConfig LoaderConfig() const;
    // Plugs the device in, opens the session's port (port kind 0, boot type
    // from the persona) and clears the trace.
    sim::SimDevice& Start(const sim::SimDeviceConfig& config);
    // The same for a device already on the bus (e.g. from a scenario).
    void Attach(const sim::SimDevice& device);
    std::string Log();
    void ExpectTrace(const std::vector<Step>& expected);
    // Runs a boot-ROM style exchange for one image of `size` bytes sent in
    // pieces of at most `piece` bytes; false at the first failed command.
    bool SendImage(uint32_t size, uint32_t piece = 16376, bool fast = false);

    sim::VirtualClock clock;
    sim::SimBus bus{clock};
    std::unique_ptr<COrvComm> session;
    OrvStatus reply;

private:
    char* m_logText = nullptr;
    size_t m_logSize = 0;
    FILE* m_log = nullptr;
};

}  // namespace orvtest

/*
 * Runs library calls against a simulated device with time under the test's control. SetUp installs
 * the hooks before it opens the connection, so even the opening uses them, and TearDown closes
 * before it resets them. RunRuleTable does not use the fixture's connection: it opens one for each
 * pair of row and behaviour, then compares the result and the received lines with the row. The row
 * builders hold the result pattern of each rule in one place.
 */
#include "airbench_fixture.h"

#include "wifitest/airbenchapi/test_hooks.h"

namespace airbench::testing {

void AirbenchTest::SetUp()
{
    // The hooks keep a pointer to this fixture and must be reset before it is destroyed.
    SetClock([this] { return clock.Read(); });
    SetSleep([this](int ms) {
        std::lock_guard lock(m_mutex);
        m_pauses.push_back(ms);
    });
    SetTraceSink([this](std::string_view text) {
        std::lock_guard lock(m_mutex);
        m_traces.emplace_back(text);
    });
    h = OpenDUT(sim.Address().c_str());
    ASSERT_NE(h, nullptr);
}

void AirbenchTest::TearDown()
{
    // TearDown also runs when the assertion in SetUp has failed, and then there is nothing to
    // close.
    if (h != nullptr) {
        // A test may leave a silent device and a stepping clock behind; without both, the closing
        // lines are answered again.
        sim.ClearRules();
        clock.step = 0;
        EXPECT_EQ(CloseDUT(h, 0), 1);
    }
    EnableTestLog(nullptr, 0);
    ResetHooks();
}

std::vector<std::string> AirbenchTest::Traces()
{
    std::lock_guard lock(m_mutex);
    return m_traces;
}

std::vector<int> AirbenchTest::Pauses()
{
    std::lock_guard lock(m_mutex);
    return m_pauses;
}

// Copying and clearing are two steps, so call this between exchanges.
std::vector<std::string> AirbenchTest::Sent()
{
    auto commands = sim.Commands();
    sim.ClearCommands();
    return commands;
}

const char* DeviceName(Device d)
{
    switch (d) {
    case Device::EchoOk:
        return "echo-ok";
    case Device::BareOk:
        return "bare ok";
    case Device::Silent:
        return "silent";
    case Device::SendFails:
        return "send fails";
    }
    return "";
}

RuleRow OkStopRow(std::string name, std::function<int32_t(DUTContext*)> call, std::vector<std::string> lines)
{
    // The numbers are the results for echo, bare ok, silence and failed send, then the lines sent
    // on a bare ok: here only the bare ok fails, after one line.
    return {std::move(name), std::move(call), std::move(lines), 1, 0, 1, 1, 1};
}

RuleRow AckRow(std::string name, std::function<int32_t(DUTContext*)> call, std::string line)
{
    // Only the echo counts as success.
    return {std::move(name), std::move(call), {std::move(line)}, 1, 0, 0, 0, 1};
}

RuleRow QueryRow(std::string name, std::function<int32_t(DUTContext*)> call, std::vector<std::string> lines,
                 bool strict)
{
    // No reply converts, so only the failed send can give 1.
    return {std::move(name), std::move(call), std::move(lines), 0, 0, 0, strict ? 0 : 1, 1};
}

RuleRow ZeroRow(std::string name, std::function<int32_t(DUTContext*)> call, std::string line)
{
    return {std::move(name), std::move(call), {std::move(line)}, 0, 0, 0, 0, 1};
}

void RunRuleTable(dutsim::DutSim& sim, FakeClock& clock, const std::vector<RuleRow>& rows)
{
    // The silent case changes the step, so the caller's value is put back after each call.
    const int64_t savedStep = clock.step;
    for (const auto& row : rows) {
        for (const Device device : {Device::EchoOk, Device::BareOk, Device::Silent, Device::SendFails}) {
            SCOPED_TRACE(row.name + " / " + DeviceName(device));
            sim.ClearRules();
            sim.ClearCommands();
            size_t expectedLines = row.lines.size();
            int32_t expected = row.echoOk;
            if (device == Device::EchoOk) {
                sim.Echo("*");
            } else if (device == Device::BareOk) {
                sim.Reply("*", "ok");
                expected = row.bareOk;
                expectedLines = row.bareOkLines;
            } else if (device == Device::Silent) {
                sim.Silent("*");
                clock.step = 100;  // a silent line times out at the first reading
                expected = row.silent;
                // The default SIZE_MAX is cut to the row's length, which keeps the iterator range
                // below valid.
                expectedLines = std::min(row.silentLines, row.lines.size());
            } else {
                expected = row.sendFails;
                expectedLines = 0;
            }
            // Broadcast without permission: every send fails.
            DUTContext* dut = OpenDUT(device == Device::SendFails ? "255.255.255.255" : sim.Address().c_str());
            ASSERT_NE(dut, nullptr);
            EXPECT_EQ(row.call(dut), expected);
            // Must come before CloseDUT, whose own exchange could otherwise time out at once.
            clock.step = savedStep;
            // A silent export returns before the device has seen its last
            // line: wait until the rule has swallowed every line, so no late
            // answer can reach the next exchange.
            const std::vector<std::string> want(row.lines.begin(),
                                                row.lines.begin() + static_cast<std::ptrdiff_t>(expectedLines));
            if (!want.empty())
                sim.WaitForCommands(want.size());
            sim.ClearRules();
            // An exact comparison: a surplus line fails as well as a missing one.
            EXPECT_EQ(sim.Commands(), want);
            // With the rules cleared the model acknowledges both lines (or the
            // sends fail): CloseDUT frees the context.
            EXPECT_EQ(CloseDUT(dut, 0), 1);
        }
    }
    sim.ClearCommands();
}

}  // namespace airbench::testing

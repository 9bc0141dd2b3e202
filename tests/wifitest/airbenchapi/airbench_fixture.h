// A connection to a fresh simulated device, with the library's clock, sleeps
// and trace replaced by test doubles, and the four device behaviours the
// rule tables run every export against.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sim/dut/dut_sim.h"
#include "wifitest/airbenchapi/airbenchapi.h"

namespace airbench::testing {

// Whole seconds that advance by `step` at every reading. With step 0 (the
// default, for answering devices) it follows the real clock, so a slow
// machine never turns a late answer into a time-out and an unexpected
// silence still ends after the real 9 to 10 seconds.
struct FakeClock {
    std::atomic<int64_t> now{1000};
    std::atomic<int64_t> step{0};
    std::atomic<int64_t> readings{0};
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    int64_t Read()
    {
        ++readings;
        if (step > 0)
            return now += step;
        return now + std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    }
};

class AirbenchTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::vector<std::string> Traces();
    std::vector<int> Pauses();
    // Commands the device received since the last call (and forgets them).
    std::vector<std::string> Sent();

    dutsim::DutSim sim;
    FakeClock clock;
    DUTContext* h = nullptr;

private:
    std::mutex m_mutex;
    std::vector<std::string> m_traces;
    std::vector<int> m_pauses;
};

enum class Device { EchoOk, BareOk, Silent, SendFails };
const char* DeviceName(Device d);

// One export run against the four behaviours: the lines the device receives
// when it echoes (all of them), how many it receives when it answers a bare
// "ok" (an ok-stop sequence ends after the first), and the result of each.
struct RuleRow {
    std::string name;
    std::function<int32_t(DUTContext*)> call;
    std::vector<std::string> lines;
    int32_t echoOk, bareOk, silent, sendFails;
    size_t bareOkLines;
    size_t silentLines = SIZE_MAX;  // all lines unless given
};

// Rows of the named result rules (echo-ok, bare ok, silent, send fails).
RuleRow OkStopRow(std::string name, std::function<int32_t(DUTContext*)> call, std::vector<std::string> lines);
RuleRow AckRow(std::string name, std::function<int32_t(DUTContext*)> call, std::string line);
// Query rule: the echoed "flash read" converts nothing; a send failure gives 1
// (strict: 0).
RuleRow QueryRow(std::string name, std::function<int32_t(DUTContext*)> call, std::vector<std::string> lines,
                 bool strict = false);
// Direct query rule and power-tracking rule: 1 only for the right reply.
RuleRow ZeroRow(std::string name, std::function<int32_t(DUTContext*)> call, std::string line);

// Runs every row against every behaviour on fresh connections to `sim`.
void RunRuleTable(dutsim::DutSim& sim, FakeClock& clock, const std::vector<RuleRow>& rows);

}  // namespace airbench::testing

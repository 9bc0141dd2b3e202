#pragma once
// What tallyd's unit tests share: a device root, virtual time at a chosen
// local date (TZ is UTC), a command runner that records what tallyd runs,
// and a fresh accounting state.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/platform/clock.h"
#include "device/platform/command.h"
#include "device/support/device_test_support.h"

namespace tallytest {

// Records every run; answers from a table by the start of the run's words
// joined by spaces (or of a shell line); anything else gets status 0 and no
// output.
class RecordingRunner : public device::CommandRunner {
public:
    struct Answer {
        int status = 0;
        std::string output;
    };
    int run(const std::vector<std::string>& argv, std::string* output) override;
    int runShell(const std::string& line, std::string* output) override;
    device::TimedRun runUntil(const std::vector<std::string>& argv, int64_t deadlineNs) override;
    device::TimedRun runShellUntil(const std::string& line, int64_t deadlineNs) override;

    void answer(const std::string& key, Answer a);
    std::vector<std::vector<std::string>> runs() const;
    std::vector<std::string> shellLines() const;
    // Runs whose words joined by spaces contain `part`.
    int countRuns(const std::string& part) const;

private:
    Answer lookup(const std::string& key) const;
    mutable std::mutex m_mutex;
    std::map<std::string, Answer> m_answers;
    std::vector<std::vector<std::string>> m_runs;
    std::vector<std::string> m_shell;
};

// Epoch seconds of a UTC date and time.
int64_t epoch(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);

class TallyTest : public ::testing::Test {
protected:
    // Virtual time starting at the given UTC moment.
    void startAt(int64_t epochSeconds);
    void SetUp() override;
    void TearDown() override;
    // Kernel counters of an interface under the root.
    void counters(const std::string& iface, int64_t rx, int64_t tx);
    void config(const std::string& text);
    std::string file(const std::string& devicePath) const;

    devtest::DeviceRoot root;
    RecordingRunner runner;
    std::unique_ptr<device::VirtualClock> clock;
};

}  // namespace tallytest

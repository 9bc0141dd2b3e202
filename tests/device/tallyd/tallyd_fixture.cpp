/*
 * Implements the shared test support: a command runner that answers from a table and records
 * calls, and a fixture that installs it with a virtual clock. Tests put answers, counters and
 * configuration in place, call the code under test, then read back the recorded runs and files. A
 * mutex guards the runner's table and records, so commands may come from several threads. Runner
 * and clock are installed as plain pointers to fixture members and have to be uninstalled before
 * those members go.
 */
#include "tallyd_fixture.h"

#include <stdlib.h>
#include <time.h>

#include <fstream>

#include "device/tallyd/traffic_monitor.h"

namespace tallytest {

// Builds the lookup key: {"false", "now"} becomes "false now". Word boundaries are lost in it, so
// tests that care about them compare runs() instead.
static std::string joined(const std::vector<std::string>& argv)
{
    std::string text;
    for (const auto& word : argv)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

int RecordingRunner::run(const std::vector<std::string>& argv, std::string* output)
{
    // Looked up before the lock is taken, because lookup locks the same non-recursive mutex and
    // would otherwise deadlock.
    Answer a = lookup(joined(argv));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_runs.push_back(argv);
    if (output)
        *output = a.output;
    return a.status;
}

int RecordingRunner::runShell(const std::string& line, std::string* output)
{
    Answer a = lookup(line);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shell.push_back(line);
    if (output)
        *output = a.output;
    return a.status;
}

device::TimedRun RecordingRunner::runUntil(const std::vector<std::string>& argv, int64_t)
{
    device::TimedRun r;
    r.started = true;
    // The exit code goes one byte up, where a wait status keeps it: 3 becomes 768. The deadline is
    // ignored, as the answer is there at once.
    r.status = run(argv, nullptr) << 8;
    return r;
}

device::TimedRun RecordingRunner::runShellUntil(const std::string& line, int64_t)
{
    device::TimedRun r;
    r.started = true;
    r.status = runShell(line, nullptr) << 8;
    return r;
}

void RecordingRunner::answer(const std::string& key, Answer a)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second answer for the same key replaces the first, which lets table tests reuse one
    // command.
    m_answers[key] = std::move(a);
}

RecordingRunner::Answer RecordingRunner::lookup(const std::string& key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The map is sorted, so the first match is the shortest prefix: with both "ubus" and "ubus
    // call cm" set, "ubus" would win.
    for (const auto& [prefix, a] : m_answers)
        if (key.compare(0, prefix.size(), prefix) == 0)
            return a;
    return {};
}

std::vector<std::vector<std::string>> RecordingRunner::runs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_runs;
}

std::vector<std::string> RecordingRunner::shellLines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shell;
}

int RecordingRunner::countRuns(const std::string& part) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const auto& argv : m_runs)
        if (joined(argv).find(part) != std::string::npos)
            ++n;
    return n;
}

int64_t epoch(int year, int month, int day, int hour, int minute, int second)
{
    using namespace std::chrono;
    // Days since 1970 times 86400, plus the time of day: epoch(1970, 1, 2) with the default noon
    // is 86400 + 43200 = 129600. The type is written with its namespace because the parameter
    // hides its name.
    auto d = sys_days{std::chrono::year{year} / month / day};
    return d.time_since_epoch().count() * 86400LL + hour * 3600 + minute * 60 + second;
}

void TallyTest::startAt(int64_t epochSeconds)
{
    // The assignment below destroys the previous clock, so it is uninstalled first; a test may
    // call this repeatedly.
    device::setClock(nullptr);
    clock = std::make_unique<device::VirtualClock>(epochSeconds * device::kNsPerSec);
    device::setClock(clock.get());
}

void TallyTest::SetUp()
{
    // tzset makes the C library take up the new zone, so local dates equal the UTC dates the tests
    // pass.
    setenv("TZ", "UTC", 1);
    tzset();
    startAt(epoch(2024, 5, 10));
    device::setCommandRunner(&runner);
    stat_monitor_reset();
    // The empty file x makes each directory exist before tallyd's code writes there.
    for (const char* dir : {"/etc/stat/monitor/daily/x", "/etc/stat/monitor/idle_daily/x",
                            "/etc/stat/monitor/period_daily/x", "/etc/stat/client/client_manage/x",
                            "/etc/stat/client/client_daily/x", "/etc/config/x"})
        root.write(dir, "");
}

void TallyTest::TearDown()
{
    stat_monitor_reset();
    device::setCommandRunner(nullptr);
    device::setClock(nullptr);
}

void TallyTest::counters(const std::string& iface, int64_t rx, int64_t tx)
{
    root.write("/sys/class/net/" + iface + "/statistics/rx_bytes", std::to_string(rx) + "\n");
    root.write("/sys/class/net/" + iface + "/statistics/tx_bytes", std::to_string(tx) + "\n");
}

void TallyTest::config(const std::string& text)
{
    root.write("/etc/config/statistics", text);
}

std::string TallyTest::file(const std::string& devicePath) const
{
    // A file that does not exist reads as an empty string, which tests use to show that nothing
    // was written.
    std::ifstream in(root / devicePath);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tallytest

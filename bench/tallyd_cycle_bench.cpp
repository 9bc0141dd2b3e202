// bench-lib: device_tallyd
// tallyd's periodic work, per cycle: it reads the kernel's counters and
// does nothing per packet. Counters report what a cycle spawned and wrote.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "device/platform/command.h"
#include "device/tallyd/client_manage.h"
#include "device/tallyd/tally_config.h"
#include "device/tallyd/tallyd_service.h"
#include "device/tallyd/traffic_monitor.h"

namespace {

// A device root of the bench's own, set before anything looks it up.
const std::string& benchRoot()
{
    // The lambda runs once, on the first call, and later calls return the same folder. mkdtemp
    // fills in the X's in place, so the template is a writable array and not a string literal.
    static const std::string root = [] {
        char tmpl[] = "/tmp/tallyd-bench-XXXXXX";
        std::string r = mkdtemp(tmpl);
        setenv("DEVICE_ROOT", r.c_str(), 1);
        setenv("TZ", "UTC", 1);
        return r;
    }();
    return root;
}
// Calling benchRoot() from a namespace-scope initializer sets DEVICE_ROOT and TZ before main
// starts, and so before a benchmark body runs.
const std::string& g_root = benchRoot();

void write(const std::string& devicePath, const std::string& text)
{
    // Joined as strings on purpose: path's operator/ would drop the root when devicePath is
    // absolute, and the text would land in the machine's real /etc or /proc.
    std::filesystem::path p = g_root + devicePath;
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on file when write
    // returns.
    std::ofstream(p) << text;
}

// Counts what tallyd would run; runs nothing.
struct CountingRunner : device::CommandRunner {
    std::atomic<int> spawns{0};
    std::string lastProgram;
    int run(const std::vector<std::string>& argv, std::string* out) override
    {
        ++spawns;
        lastProgram = argv.empty() ? "" : argv[0];
        // A program named exactly "arping" gets a report of one response. Other commands get empty
        // output, and all of them succeed with 0.
        if (out)
            *out = lastProgram == "arping" ? "Sent 3 probe(s)\nReceived 1 response(s)\n" : "";
        return 0;
    }
    int runShell(const std::string&, std::string* out) override
    {
        ++spawns;
        if (out)
            out->clear();
        return 0;
    }
    device::TimedRun runUntil(const std::vector<std::string>&, int64_t) override { return {}; }
    device::TimedRun runShellUntil(const std::string&, int64_t) override { return {}; }
};

// Returns the latest status-change time below dir in nanoseconds, or 0 when dir does not exist.
// For example, 5 s and 20 ns give 5000000020. Creating or removing a file also moves the time of
// the subfolder that holds it.
int64_t newestChange(const std::string& dir)
{
    int64_t newest = 0;
    if (!std::filesystem::exists(dir))
        return 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        // Zeroed first, so an entry that is gone by the time of the stat call counts as 0 and
        // cannot raise the maximum.
        struct stat st {};
        ::stat(e.path().c_str(), &st);
        newest = std::max<int64_t>(newest, st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec);
    }
    return newest;
}

void AccountingCycle(benchmark::State& state)
{
    CountingRunner runner;
    device::setCommandRunner(&runner);
    // 16 slots with two interfaces and six counters apiece make 192 files.
    for (int slot = 0; slot < 16; ++slot)
        for (const std::string& iface : {"ccinet" + std::to_string(slot), "ccinet6" + std::to_string(slot)})
            for (const char* c : {"rx_bytes", "tx_bytes", "rx_errors", "tx_errors", "rx_packets", "tx_packets"})
                write("/sys/class/net/" + iface + "/statistics/" + c, "12345\n");
    write("/etc/config/statistics", "config stat_ctrl\n\toption type 'basic_mon'\n\toption enable '1'\n"
                                    "\toption avl_data '100000000000'\n");
    // Written for its side effect: write creates the daily folder.
    write("/etc/stat/monitor/daily/.keep", "");
    stat_monitor_reset();
    stat_monitor_init(stat_monitor());
    update_iface_status(0, 0, 1);
    // Both baselines are taken after the set-up, so its own files and commands do not count as
    // work of the cycle.
    int spawnsBefore = runner.spawns;
    int64_t changed = newestChange(g_root + "/etc");
    for (auto _ : state)
        tally::accountingCycle();
    // A total over all iterations, unlike the per-cycle figure of RefreshCycle.
    state.counters["spawns"] = runner.spawns - spawnsBefore;
    // The comparison gives 0 or 1: whether something under /etc changed during the loop, not how
    // many files did.
    state.counters["files_written"] = newestChange(g_root + "/etc") != changed;
    // The runner is a local object, so its pointer must be withdrawn before the function returns.
    device::setCommandRunner(nullptr);
}
BENCHMARK(AccountingCycle)->Unit(benchmark::kMicrosecond);

void RefreshCycle(benchmark::State& state)
{
    CountingRunner runner;
    device::setCommandRunner(&runner);
    // The benchmark library may call this function several times while it settles the iteration
    // count, so lists filled by an earlier call are emptied first.
    tally::daemonConfig().wifiIfaces.clear();
    std::string arp = "IP address HW type Flags HW address Mask Device\n";
    int station = 0;
    for (int i = 0; i < 16; ++i) {
        std::string ifname = i == 0 ? "wlan0" : "wlan0-va" + std::to_string(i);
        tally::daemonConfig().wifiIfaces.push_back(ifname);
        std::string text;
        for (int k = 0; k < 4; ++k, ++station) {
            char mac[32];
            snprintf(mac, sizeof mac, "0000000001%02x", station);
            text += std::string("    hwaddr: ") + mac + "\n    sta_in_firmware: yes\n";
            char line[128];
            snprintf(line, sizeof line, "192.168.1.%d 0x1 0x2 00:00:00:00:01:%02x * br-lan\n", 10 + station, station);
            arp += line;
        }
        write("/proc/" + ifname + "/sta_info", text);
    }
    for (int i = 0; i < 32; ++i) {
        char line[128];
        snprintf(line, sizeof line, "192.168.2.%d 0x1 %s 00:00:00:00:02:%02x * br-lan\n", i, i < 4 ? "0x2" : "0x6", i);
        arp += line;
    }
    write("/proc/net/arp", arp);
    write("/tmp/dhcp.leases", "1700000000 00:00:00:00:01:00 192.168.1.10 phone *\n");
    clients().nodes.clear();
    client_scan_reset();
    // The four wired hosts answered before: they are known now.
    tally::refreshCycle();
    int spawnsBefore = runner.spawns;
    int64_t iterations = 0;
    double heldNs = 0;
    // Gathering and merging are called separately so that the time under the clients' mutex can be
    // measured alone. It includes waiting for the lock and releasing it, as the guard's scope ends
    // before the second clock reading.
    for (auto _ : state) {
        client_scan scan = gather_clients();
        auto start = std::chrono::steady_clock::now();
        {
            std::lock_guard<std::mutex> lock(clients().mutex);
            merge_clients(clients(), scan);
        }
        heldNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        ++iterations;
    }
    state.counters["spawns_per_cycle"] = static_cast<double>(runner.spawns - spawnsBefore) / iterations;
    // Nanoseconds to microseconds per cycle: 500000 ns over 100 iterations give 5.
    state.counters["mutex_held_us"] = heldNs / iterations / 1000.0;
    state.counters["clients"] = static_cast<double>(clients().nodes.size());
    device::setCommandRunner(nullptr);
}
BENCHMARK(RefreshCycle)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

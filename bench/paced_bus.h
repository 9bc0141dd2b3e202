#pragma once

// A bus of a set rate per board in front of the simulated one, for the
// engine benchmarks: a write of image data returns when the board's link
// would have moved it, one package after the other. Command frames and the
// polls pass at once.
//
// Paced by deadline: a package starts when the previous one has left the
// link or when the engine hands it over, whichever is later, and ends its
// length's time after that. The bench's own lateness in waking up at a
// deadline is credited to the next package, so the pacing adds no idle time
// of its own: a link stands idle only while the engine has not handed over
// the next package. Each link's busy share over a run is then the bytes it
// moved at its rate over the run's time.
//
// The CPU spent inside the bus's calls (the simulated device, the wait for
// a package's deadline) is counted apart: it is the bus's and the device's,
// not the engine's. On a virtual machine whose every sleep costs a costly
// switch, it is most of what a paced run spends.

#include "download/linux/usb_backend.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

class PacedBus final : public UsbBackend {
public:
    PacedBus(UsbBackend& inner, double bytesPerSecond) : m_inner(inner), m_rate(bytesPerSecond) {}
    int ScanUsbDevices(std::vector<UsbDevNode>& nodes, size_t capacity) override
    {
        return m_inner.ScanUsbDevices(nodes, capacity);
    }
    bool OpenUsbDevice(UsbDevNode& node) override { return m_inner.OpenUsbDevice(node); }
    bool CloseUsbDevice(UsbDevNode& node) override { return m_inner.CloseUsbDevice(node); }
    int UsbBulkRead(UsbDevNode& node, uint8_t* buffer, int length, unsigned timeoutMs) override
    {
        const CpuSpan span(m_busCpuNs);
        return m_inner.UsbBulkRead(node, buffer, length, timeoutMs);
    }
    int UsbBulkWrite(UsbDevNode& node, const uint8_t* buffer, int length, unsigned timeoutMs) override
    {
        const CpuSpan span(m_busCpuNs);
        if (m_rate <= 0 || length < kImageDataFrom)
            return m_inner.UsbBulkWrite(node, buffer, length, timeoutMs);
        const Clock::time_point handed = Clock::now();
        Clock::time_point done;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            Link& link = m_links[node.path];
            const Clock::time_point start = std::max(link.free, handed - link.late);
            done = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(length / m_rate));
            link.free = done;
            if (link.bytes == 0)
                link.first = start;
            link.bytes += uint64_t(length);
        }
        const int n = m_inner.UsbBulkWrite(node, buffer, length, timeoutMs);
        std::this_thread::sleep_until(done);
        const Clock::time_point woke = Clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_links[node.path].late = woke > done ? woke - done : Clock::duration::zero();
        return n;
    }

    // CPU seconds the process spent inside the bus's calls.
    double BusCpuSeconds() const { return double(m_busCpuNs.load()) / 1e9; }
    // Each link's busy share from its first package to its last: the
    // streaming alone, without the start of a board (its question, its
    // first buffers) and its end.
    std::vector<double> StreamingShares()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<double> shares;
        for (const auto& [path, link] : m_links) {
            const double span = std::chrono::duration<double>(link.free - link.first).count();
            if (link.bytes > 0 && span > 0)
                shares.push_back(double(link.bytes) / m_rate / span);
        }
        return shares;
    }

private:
    using Clock = std::chrono::steady_clock;
    // No command frame is this long; every package of image data is.
    static constexpr int kImageDataFrom = 4096;
    // Adds the calling thread's CPU time between its making and its end.
    class CpuSpan {
    public:
        explicit CpuSpan(std::atomic<int64_t>& total) : m_total(total), m_start(ThreadCpuNs()) {}
        ~CpuSpan() { m_total += ThreadCpuNs() - m_start; }

    private:
        static int64_t ThreadCpuNs()
        {
            timespec t{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
        }
        std::atomic<int64_t>& m_total;
        int64_t m_start;
    };
    struct Link {
        Clock::time_point free{};   // when the last package left the link
        Clock::duration late{};     // how late the bench woke at that deadline
        Clock::time_point first{};  // when the first package started
        uint64_t bytes = 0;         // image data moved
    };
    UsbBackend& m_inner;
    double m_rate;
    std::mutex m_mutex;
    std::map<std::string, Link> m_links;
    std::atomic<int64_t> m_busCpuNs{0};
};

// The hot-plug socket of a station whose boards are all plugged in before
// the run: a wait for a message takes its whole time, as a real socket's
// does, instead of the simulated bus's short idle pause that keeps a test's
// virtual time from running away. The detection thread then costs what it
// would on a station, not a poll every 2 ms.
class StationHotplug final : public HotplugSource {
public:
    explicit StationHotplug(HotplugSource& inner) : m_inner(inner) {}
    bool Open() override { return m_inner.Open(); }
    int Receive(uint8_t* buffer, size_t capacity, unsigned timeoutMs) override
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        const int n = m_inner.Receive(buffer, capacity, timeoutMs);
        if (n == 0)
            std::this_thread::sleep_until(until);
        return n;
    }
    void Close() override { m_inner.Close(); }

private:
    HotplugSource& m_inner;
};

// The share of one run's time each link was busy, and the CPU the engine
// spent per board (the process's, less the bus's): the numbers the paced
// cases are judged by.
class BusShares {
public:
    void Start(double bytesPerBoard, double bytesPerSecond, size_t boards, PacedBus& bus)
    {
        m_seconds = bytesPerSecond > 0 ? bytesPerBoard / bytesPerSecond : 0;
        m_boards = boards;
        m_bus = &bus;
        m_busCpuStart = bus.BusCpuSeconds();
        m_start = std::chrono::steady_clock::now();
        m_cpuStart = ProcessCpuSeconds();
    }
    // A board ended now (its first end record).
    void Ended()
    {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_runs.push_back(seconds);
    }
    // After the run: every board's busy share, and the CPU per board as a
    // share of one core over the run's time.
    void Stop()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        const double cpu = ProcessCpuSeconds() - m_cpuStart;
        const double bus = m_bus ? m_bus->BusCpuSeconds() - m_busCpuStart : 0;
        if (wall > 0 && m_boards > 0) {
            m_cpuPerBoard.push_back((cpu - bus) / wall / double(m_boards));
            m_busCpuPerBoard.push_back(bus / wall / double(m_boards));
        }
        for (double run : m_runs)
            if (run > 0)
                m_shares.push_back(m_seconds / run);
        m_runs.clear();
        if (m_bus)
            for (double share : m_bus->StreamingShares())
                m_streaming.push_back(share);
    }
    double MinShare() const { return m_shares.empty() ? 0 : *std::min_element(m_shares.begin(), m_shares.end()); }
    double MeanShare() const { return Mean(m_shares); }
    double MinStreamingShare() const
    {
        return m_streaming.empty() ? 0 : *std::min_element(m_streaming.begin(), m_streaming.end());
    }
    double CpuPerBoard() const { return Mean(m_cpuPerBoard); }
    double BusCpuPerBoard() const { return Mean(m_busCpuPerBoard); }

    // The case's counters. Every case has every counter (0 on links that
    // cost nothing, `paced` false): the CSV report takes its columns from
    // the first case it prints.
    template <class Counters>
    void Report(Counters& counters, bool paced) const
    {
        counters["bus_busy_min"] = paced ? MinShare() : 0;
        counters["bus_busy_mean"] = paced ? MeanShare() : 0;
        counters["bus_streaming_min"] = paced ? MinStreamingShare() : 0;
        counters["cpu_per_board"] = paced ? CpuPerBoard() : 0;
        counters["bus_cpu_per_board"] = paced ? BusCpuPerBoard() : 0;
    }

    static double ProcessCpuSeconds()
    {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    }

private:
    static double Mean(const std::vector<double>& values)
    {
        double sum = 0;
        for (double v : values)
            sum += v;
        return values.empty() ? 0 : sum / double(values.size());
    }

    std::mutex m_mutex;
    double m_seconds = 0;
    size_t m_boards = 0;
    std::chrono::steady_clock::time_point m_start;
    double m_cpuStart = 0;
    PacedBus* m_bus = nullptr;
    double m_busCpuStart = 0;
    std::vector<double> m_runs;
    std::vector<double> m_shares;
    std::vector<double> m_streaming;
    std::vector<double> m_cpuPerBoard;
    std::vector<double> m_busCpuPerBoard;
};

// bench-lib: download_burnhold
// Throughput of Burnhold's whole engine with simulated boot loaders: the
// devices count the bytes they are sent and keep no copy, and the bus
// records no trace. What is measured is the engine: detection, one device
// thread per board, the FBF image read from BinFile.bin by each device's
// reader thread into its two 1 MiB buffers and sent by fast download, the
// burn wait (in virtual time), the device logs and every record delivered to
// the program.
//
// Two kinds of bus. One whose transfers cost nothing: there the engine is
// all that is measured, and a device thread, having nothing else to do,
// always waits for its reader's copy of the next package. One that takes
// its time, like a real link: every board's image data move at a set rate
// (a real sleep), so the reader must fill the next buffer while the other
// one is on the bus, and the device thread's wait for a full buffer is the
// time the bus stood idle for want of data.
//
// Counters: bytes_per_second (wall time, all devices together),
// cpu_ms_per_MB (CPU time of the whole process, every thread, per MiB sent),
// full_wait_us_per_MB (the device threads' time blocked on a buffer the
// reader had not yet filled, all devices together, per MiB sent),
// later_wait_us_per_MB (the part of it after each image's first package:
// the reader falling behind the transfers), first_wait_us (the wait for an
// image's first package, per image, which nothing can hide) and
// blocked_waits (the share of the waits that blocked at all).
// Run on two cores with
//     taskset -c 0,1 build-rel/bench/burnhold_engine_bench
#include "bench/paced_bus.h"
#include "download/burnhold/download_engine_win.h"
#include "download/linux/usb_descriptors.h"
#include "imagetools/base/bin_file_writer.h"
#include "sim/sim_bus.h"
#include "sim/sim_codec.h"

#include <benchmark/benchmark.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using burnhold_engine::CDownloadEngineWin;
using burnhold_engine::DownloadNotification;

using Bytes = std::vector<uint8_t>;

uint32_t Id(const char* text)
{
    return sim::IdFromText(text);
}

Bytes WithId(const char* id, Bytes bytes)
{
    Bytes stored;
    sim::AppendU32(stored, Id(id));
    stored.insert(stored.end(), bytes.begin(), bytes.end());
    return stored;
}

// A program folder with temp/BinFile.bin as the preparation leaves it: the
// boot ROM's TIM and DKB image (small; the devices start in the boot loader
// and never ask for them), the boot loader's TIM and an FBF image of `size`
// bytes behind its id. One per image size, kept for the whole program.
class Board {
public:
    explicit Board(uint32_t size)
        : m_folder(std::filesystem::temp_directory_path() /
                   ("burnhold_bench_" + std::to_string(getpid()) + "_" + std::to_string(size)))
    {
        std::filesystem::create_directories(m_folder / "temp");
        CBinFileWriter writer;
        bool ok = writer.Open("wb", (m_folder / "temp").string());
        const auto put = [&](const char* name, const Bytes& bytes) {
            ok = ok && writer.Write(bytes.data(), 1, bytes.size(), name);
        };
        put("dkb_tim", sim::MakeTim({Id("TIMH"), Id("DKBI")}));
        put("dkb.bin", WithId("DKBI", Bytes(4096, 0x5A)));
        put("fbf_tim", sim::MakeTim({Id("TIMH"), Id("FBFD")}));
        put("fbf.bin", WithId("FBFD", {}));
        Bytes block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = uint8_t(i * 31 + (i >> 12));
        for (uint32_t left = size; left > 0;) {
            const uint32_t n = std::min<uint32_t>(left, uint32_t(block.size()));
            ok = ok && writer.Write(block.data(), 1, n, "fbf.bin");
            left -= n;
        }
        m_ready = ok && writer.WriteIndex();
    }
    ~Board()
    {
        std::error_code error;
        std::filesystem::remove_all(m_folder, error);
    }
    bool Ready() const { return m_ready; }
    std::string Folder() const { return m_folder.string(); }

    static const Board& OfSize(uint32_t size)
    {
        static std::map<uint32_t, std::unique_ptr<Board>> boards;
        auto& board = boards[size];
        if (!board)
            board = std::make_unique<Board>(size);
        return *board;
    }

private:
    std::filesystem::path m_folder;
    bool m_ready = false;
};

// The end of every device, by port: its first kind-8 or kind-6 record.
class Ends {
public:
    explicit Ends(BusShares& shares) : m_shares(shares) {}
    void Add(const DownloadNotification& record)
    {
        if (record.kind != burnhold_engine::kNotifyPassed && record.kind != burnhold_engine::kNotifyAbort)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_kinds.emplace(record.portName, record.kind).second) {
            m_shares.Ended();
            m_changed.notify_all();
        }
    }
    // False when not every device ended within the limit.
    bool WaitFor(size_t devices)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::minutes(5), [&] { return m_kinds.size() >= devices; });
    }
    bool AllPassed()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [port, kind] : m_kinds)
            if (kind != burnhold_engine::kNotifyPassed)
                return false;
        return true;
    }

private:
    BusShares& m_shares;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, int32_t> m_kinds;
};

sim::SimDeviceConfig Loader(int index, uint32_t package)
{
    sim::SimDeviceConfig c;
    c.persona = sim::Persona::BootLoader;
    c.vendor = 0x1A2B;
    c.product = 0x3C4D;
    c.port = std::to_string(10 + index);
    c.version = "3313";
    c.date = 0x08052015;
    c.processor = "PTL2";
    c.reportFlagOnState = true;
    c.versionLength = 16;
    c.fast = true;
    c.chunk = package;
    c.images = {Id("TIMH"), Id("FBFD")};
    c.keepImageBytes = false;
    return c;
}

InstanceParam BoardParam(const Board& board)
{
    InstanceParam param;
    param.PlatformType = 19;
    param.FlashType = 2;
    param.BinFilePath = board.Folder() + "/temp/BinFile.bin";
    param.DkbTimPath = "dkb_tim";
    param.DkbImagePath = "dkb.bin";
    param.FbfSets.push_back(std::make_unique<FbfSet>());
    param.FbfSets.back()->Files = {"fbf_tim", "fbf.bin"};
    return param;
}

// Every image the devices took, of the full size, once per device.
bool EveryBoardBurned(sim::SimBus& bus, int devices, uint32_t size)
{
    std::set<std::string> ports;
    for (sim::SimDevice* device : bus.Devices()) {
        const auto& images = device->Images();
        if (images.size() != 2 || images[1].size != size || !device->Errors().empty())
            return false;
        ports.insert(device->Config().port);
    }
    return ports.size() == size_t(devices);
}

void Burn(benchmark::State& state)
{
    const int devices = int(state.range(0));
    const uint32_t size = uint32_t(state.range(1)) << 20;
    const uint32_t package = uint32_t(state.range(2)) << 10;
    const double busRate = double(state.range(3)) * 1e6;
    SetOrvlinkUsbIdTable({{0x1A2B, 0x3C4D, -1}});
    const Board& board = Board::OfSize(size);
    if (!board.Ready()) {
        state.SkipWithError("BinFile.bin could not be written");
        return;
    }
    // The paced bus sleeps a package's time; the default slack of 50 us
    // would stretch every sleep of a 64 KiB package by most of its length.
    // The engine's threads take the slack of the thread that starts them.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    double cpuSeconds = 0;
    FastDownloadStats waits;
    BusShares shares;
    for (auto _ : state) {
        state.PauseTiming();
        sim::VirtualClock clock;
        sim::SimBus bus{clock};
        bus.KeepTrace(false);
        PacedBus backend(bus.Backend(), busRate);
        for (int i = 0; i < devices; ++i)
            bus.Plug(Loader(i, package), false);
        Ends ends(shares);
        burnhold_engine::EngineEnvironment env;
        env.backend = &backend;
        StationHotplug hotplug(bus.Hotplug());
        env.hotplug = &hotplug;
        env.clock = &clock;
        env.programFolder = board.Folder();
        env.executablePath = "/opt/burnhold/burnhold";
        env.callback = [&ends](void*, int, DownloadNotification* record) { ends.Add(*record); };
        CDownloadEngineWin engine(env);
        const InstanceParam param = BoardParam(board);
        const double cpu0 = BusShares::ProcessCpuSeconds();
        state.ResumeTiming();
        shares.Start(double(size), busRate, size_t(devices), backend);
        if (!engine.InitializeBL(&param)) {
            state.SkipWithError("InitializeBL failed");
            break;
        }
        const bool ended = ends.WaitFor(size_t(devices));
        shares.Stop();
        state.PauseTiming();
        cpuSeconds += BusShares::ProcessCpuSeconds() - cpu0;
        engine.TerminateBL();
        const FastDownloadStats run = engine.FastDownloadWaits();
        waits += run;
        const bool complete = ended && ends.AllPassed() && EveryBoardBurned(bus, devices, size);
        state.ResumeTiming();
        if (!complete) {
            state.SkipWithError(ended ? "a device failed or got a wrong size" : "no end within 5 minutes");
            break;
        }
    }
    const double bytes = double(state.iterations()) * devices * size;
    const double mib = bytes / (1 << 20);
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["cpu_ms_per_MB"] = mib > 0 ? cpuSeconds * 1000 / mib : 0;
    state.counters["full_wait_us_per_MB"] = mib > 0 ? double(waits.blocked.count()) / 1000 / mib : 0;
    state.counters["later_wait_us_per_MB"] =
        mib > 0 ? double((waits.blocked - waits.firstBlocked).count()) / 1000 / mib : 0;
    const double images = double(state.iterations()) * devices;
    state.counters["first_wait_us"] = images > 0 ? double(waits.firstBlocked.count()) / 1000 / images : 0;
    state.counters["blocked_waits"] = waits.fullWaits ? double(waits.blockedWaits) / double(waits.fullWaits) : 0;
    shares.Report(state.counters, busRate > 0);
}

}  // namespace

// Devices, MiB per device, KiB per package (the boot loader's grant: a whole
// 1 MiB buffer, and the 64 KiB of a device that asks for small packages),
// MB/s of each board's bus (0: transfers cost nothing). The paced buses: one
// board on a link of 1000 MB/s, and 32 boards on links of 31 MB/s each,
// together about 1 GB/s; and USB 2.0 as a station has it, 40 MB/s per
// board, for 1 and 32 boards, where each link's busy share and the CPU per
// board are judged (bus_busy_min, bus_busy_mean; bus_streaming_min, the
// same from each link's first package to its last, shows the streaming
// alone; and cpu_per_board: the
// engine's CPU per board, the process's less what it spent inside the bus
// (bus_cpu_per_board: the simulated device and the wait for each package's
// deadline), as a share of one core).
BENCHMARK(Burn)
    ->ArgNames({"devices", "MiB", "package_KiB", "bus_MBps"})
    ->Args({1, 256, 1024, 0})
    ->Args({32, 16, 1024, 0})
    ->Args({1, 256, 64, 0})
    ->Args({32, 16, 64, 0})
    ->Args({1, 256, 1024, 1000})
    ->Args({32, 16, 1024, 31})
    ->Args({1, 256, 64, 1000})
    ->Args({32, 16, 64, 31})
    ->Args({1, 64, 1024, 40})
    ->Args({32, 64, 1024, 40})
    ->Args({1, 64, 64, 40})
    ->Args({32, 64, 64, 40})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();

// bench-lib: orvlink_sim
// Throughput of the download engine with simulated boot loaders whose
// transfers cost nothing: the devices count the bytes they are sent and keep
// no copy, and the bus records no trace. What is measured is the engine:
// images read from BinFile.bin through each device's own view, chunked and
// handed to the bus by every device thread at once, with the progress
// reports that go with them. The paced cases put each board on a link of
// USB 2.0's 40 MB/s (bench/paced_bus.h): there the engine must keep every
// link busy with little CPU.
//
// Counters: bytes_per_second (wall time, all devices together) and
// cpu_ms_per_MB (CPU time of the whole process, every thread, per MiB sent);
// on paced links bus_busy_min and bus_busy_mean (each link's bytes at its
// rate over the run's time), bus_streaming_min (the same from each link's
// first package to its last, without a board's start and end), cpu_per_board (the engine's CPU per board, the
// process's less what it spent inside the bus, as a share of one core) and
// bus_cpu_per_board (that inside the bus: the simulated device and the wait
// for each package's deadline).
// Run on two cores with
//     taskset -c 0,1 build-rel/bench/download_engine_bench
#include "bench/paced_bus.h"
#include "download/linux/download_engine.h"
#include "download/linux/usb_descriptors.h"
#include "sim/sim_bus.h"
#include "sim/sim_codec.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
// Every event re-delivers the state of every device: the end of a device
// is its name's first finished or aborted record.
std::map<std::string, int32_t> g_ends;
BusShares* g_shares = nullptr;

void OnEvent(DownloadNotification* n) {
    if (n->Kind != kNotifyFinished && n->Kind != kNotifyAbort) return;
    std::lock_guard lock(g_mutex);
    if (g_ends.emplace(n->DeviceName, n->Kind).second) {
        if (g_shares) g_shares->Ended();
        g_changed.notify_all();
    }
}

using Bytes = std::vector<uint8_t>;

uint32_t Id(const char* t) { return sim::IdFromText(t); }

// The run's folder with temp/BinFile.bin: the boot ROM's TIM and DKB image
// (small; the devices start in the boot loader and never ask for them) and
// the boot loader's TIM and an FBF image of `size` bytes after its id.
class Container {
public:
    explicit Container(uint32_t size)
        : m_folder(std::filesystem::temp_directory_path() / ("engine_bench_" + std::to_string(getpid()))) {
        std::filesystem::create_directories(m_folder / "temp");
        std::ofstream out(m_folder / "temp" / "BinFile.bin", std::ios::binary);
        uint32_t at = 0;
        struct Span {
            const char* name;
            uint32_t begin, end;
        };
        std::vector<Span> spans;
        auto add = [&](const char* name, const Bytes& bytes) {
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            spans.push_back({name, at, at + uint32_t(bytes.size())});
            at += uint32_t(bytes.size());
        };
        add("dkb_tim", sim::MakeTim({Id("TIMH"), Id("DKBI")}));
        Bytes dkb;
        sim::AppendU32(dkb, Id("DKBI"));
        dkb.resize(4096, 0x5A);
        add("dkb.bin", dkb);
        add("fbf_tim", sim::MakeTim({Id("TIMH"), Id("FBFD")}));
        Bytes id;
        sim::AppendU32(id, Id("FBFD"));
        out.write(reinterpret_cast<const char*>(id.data()), 4);
        Bytes block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 31 + (i >> 12));
        for (uint32_t left = size; left > 0;) {
            const uint32_t n = std::min<uint32_t>(left, uint32_t(block.size()));
            out.write(reinterpret_cast<const char*>(block.data()), n);
            left -= n;
        }
        spans.push_back({"fbf.bin", at, at + 4 + size});
        at += 4 + size;
        Bytes index;
        sim::AppendU32(index, uint32_t(spans.size()));
        for (const Span& s : spans) {
            sim::AppendU32(index, uint32_t(std::strlen(s.name)));
            index.insert(index.end(), s.name, s.name + std::strlen(s.name));
            for (uint32_t w : {s.begin, 0u, 0u, 0u, 0u, s.end}) sim::AppendU32(index, w);
        }
        sim::AppendU32(index, at);
        out.write(reinterpret_cast<const char*>(index.data()), std::streamsize(index.size()));
    }
    ~Container() { std::filesystem::remove_all(m_folder); }
    std::string Folder() const { return m_folder.string(); }

private:
    std::filesystem::path m_folder;
};

void Flash(benchmark::State& state) {
    const int devices = int(state.range(0));
    const uint32_t size = uint32_t(state.range(1)) << 20;
    const uint32_t grant = uint32_t(state.range(2)) << 10;
    const bool fast = state.range(3) != 0;
    const double busRate = double(state.range(4)) * 1e6;
    SetOrvlinkUsbIdTable({{0x1A2B, 0x3C4D, -1}});
    const Container container(size);
    double cpuSeconds = 0;
    BusShares shares;
    g_shares = &shares;
    for (auto _ : state) {
        state.PauseTiming();
        sim::VirtualClock clock;
        sim::SimBus bus{clock};
        bus.KeepTrace(false);
        PacedBus backend(bus.Backend(), busRate);
        for (int i = 0; i < devices; ++i) {
            sim::SimDeviceConfig c;
            c.persona = sim::Persona::BootLoader;
            c.vendor = 0x1A2B;
            c.product = 0x3C4D;
            c.version = "3313";
            c.date = 0x08052015;
            c.processor = "PTL2";
            c.fast = fast;
            c.chunk = grant;
            c.images = {Id("TIMH"), Id("FBFD")};
            c.keepImageBytes = false;
            bus.Plug(c, false);
        }
        InstanceParam param;
        param.FbfSets.push_back(std::make_unique<FbfSet>());
        param.FbfSets.back()->Files = {"fbf_tim", "fbf.bin"};
        param.DkbTimPath = "dkb_tim";
        param.DkbImagePath = "dkb.bin";
        param.PlatformType = 19;
        param.FlashType = 2;
        param.Callback = OnEvent;
        {
            std::lock_guard lock(g_mutex);
            g_ends.clear();
        }
        StationHotplug hotplug(bus.Hotplug());
        CDownloadEngine engine(backend, hotplug, clock);
        engine.SetProgramFolder(container.Folder());
        const double cpu0 = BusShares::ProcessCpuSeconds();
        state.ResumeTiming();
        shares.Start(double(size), busRate, size_t(devices), backend);
        if (!engine.InitializeBL(&param)) {
            state.SkipWithError("InitializeBL failed");
            break;
        }
        bool ended;
        {
            std::unique_lock lock(g_mutex);
            ended = g_changed.wait_for(lock, std::chrono::minutes(5),
                                       [&] { return g_ends.size() >= size_t(devices); });
        }
        shares.Stop();
        state.PauseTiming();
        cpuSeconds += BusShares::ProcessCpuSeconds() - cpu0;
        engine.TerminateBL();
        bool complete = ended;
        for (const auto& [name, kind] : g_ends) complete = complete && kind == kNotifyFinished;
        for (sim::SimDevice* device : bus.Devices())
            complete = complete && device->Images().size() == 2 && device->Images()[1].size == size;
        state.ResumeTiming();
        if (!complete) {
            state.SkipWithError(ended ? "a device failed or got a wrong size" : "no end within 5 minutes");
            break;
        }
    }
    const double bytes = double(state.iterations()) * devices * size;
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["cpu_ms_per_MB"] = bytes > 0 ? cpuSeconds * 1000 / (bytes / 1048576) : 0;
    shares.Report(state.counters, busRate > 0);
    g_shares = nullptr;
}

}  // namespace

// Devices, MiB per device, KiB the device grants per chunk (1 MiB, and the
// 16 KiB of a device that takes small chunks), fast download (raw chunks)
// or framed Data commands of at most 16 KiB with a reply each, and the MB/s
// of each board's link (0: transfers cost nothing). The framed pair moves
// the same MiB per board with 1 and with 32 boards, so that the CPU per MiB
// of the two compare like for like. The paced cases: fast download in
// chunks of 1 MiB and of 64 KiB on USB 2.0 links of 40 MB/s.
BENCHMARK(Flash)
    ->ArgNames({"devices", "MiB", "chunk_KiB", "fast", "bus_MBps"})
    ->Args({1, 256, 1024, 1, 0})
    ->Args({32, 16, 1024, 1, 0})
    ->Args({1, 256, 16, 1, 0})
    ->Args({32, 16, 16, 1, 0})
    ->Args({1, 64, 16, 0, 0})
    ->Args({32, 64, 16, 0, 0})
    ->Args({1, 64, 1024, 1, 40})
    ->Args({32, 64, 1024, 1, 40})
    ->Args({1, 64, 64, 1, 40})
    ->Args({32, 64, 64, 1, 40})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();

// bench-lib: orvlink_sim
// Throughput of the download engine with simulated devices whose transfers
// cost nothing but a copy: images read from BinFile.bin, chunked, framed and
// handed to the bus by every device thread at once.
#include "download/linux/download_engine.h"
#include "download/linux/usb_descriptors.h"
#include "sim/sim_bus.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
int g_finished = 0;
int g_failed = 0;

void OnEvent(DownloadNotification* n) {
    std::lock_guard lock(g_mutex);
    if (n->Kind == 8) ++g_finished;
    if (n->Kind == 6) ++g_failed;
    g_changed.notify_all();
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t Id(const char* t) { return uint32_t(t[0]) << 24 | uint32_t(t[1]) << 16 | uint32_t(t[2]) << 8 | uint32_t(t[3]); }

// BinFile.bin with a TIM listing TIMH and FBFD and an FBF image of `size` bytes.
std::string MakeContainer(uint32_t size) {
    std::vector<uint8_t> tim;
    Put32(tim, 0x30400);
    Put32(tim, Id("TIMH"));
    for (int i = 2; i < 11; ++i) Put32(tim, 0);
    Put32(tim, 2);
    Put32(tim, 0);
    Put32(tim, 0);
    for (const char* id : {"TIMH", "FBFD"}) {
        Put32(tim, Id(id));
        tim.resize(tim.size() + 92, 0);
    }
    std::vector<uint8_t> file = tim;
    Put32(file, Id("FBFD"));
    for (uint32_t i = 0; i < size; ++i) file.push_back(uint8_t(i * 31));
    const uint32_t index = uint32_t(file.size());
    Put32(file, 2);
    const uint32_t spans[2][2] = {{0, uint32_t(tim.size())}, {uint32_t(tim.size()), index}};
    const char* names[2] = {"fbf_tim", "fbf.bin"};
    for (int i = 0; i < 2; ++i) {
        Put32(file, 7);
        file.insert(file.end(), names[i], names[i] + 7);
        for (uint32_t w : {spans[i][0], 0u, 0u, 0u, 0u, spans[i][1]}) Put32(file, w);
    }
    Put32(file, index);
    const std::string folder = std::filesystem::temp_directory_path() / ("engine_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder + "/temp");
    std::ofstream(folder + "/temp/BinFile.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return folder;
}

void Flash(benchmark::State& state) {
    const int devices = int(state.range(0));
    const uint32_t size = uint32_t(state.range(1)) << 20;
    SetOrvlinkUsbIdTable({{0x1A2B, 0x3C4D, -1}});
    const std::string folder = MakeContainer(size);
    double cpuSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sim::VirtualClock clock;
        sim::SimBus bus{clock};
        for (int i = 0; i < devices; ++i) {
            sim::SimDeviceConfig c;
            c.persona = sim::Persona::BootLoader;
            c.vendor = 0x1A2B;
            c.product = 0x3C4D;
            c.version = "3313";
            c.date = 0x08052015;
            c.processor = "PTL2";
            c.fast = true;
            c.chunk = 0x100000;
            c.images = {Id("TIMH"), Id("FBFD")};
            bus.Plug(c, false);
        }
        InstanceParam param;
        param.FbfSets.push_back(std::make_unique<FbfSet>());
        param.FbfSets.back()->Files = {"fbf_tim", "fbf.bin"};
        param.PlatformType = 19;
        param.FlashType = 2;
        param.Callback = OnEvent;
        g_finished = g_failed = 0;
        CDownloadEngine engine(bus.Backend(), bus.Hotplug(), clock);
        engine.SetProgramFolder(folder);
        const std::clock_t cpu0 = std::clock();
        state.ResumeTiming();
        if (!engine.InitializeBL(&param)) state.SkipWithError("InitializeBL failed");
        {
            std::unique_lock lock(g_mutex);
            g_changed.wait(lock, [&] { return g_finished + g_failed >= devices; });
        }
        state.PauseTiming();
        cpuSeconds += double(std::clock() - cpu0) / CLOCKS_PER_SEC;
        engine.TerminateBL();
        if (g_failed) state.SkipWithError("a device failed");
        state.ResumeTiming();
    }
    const double bytes = double(state.iterations()) * devices * size;
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["cpu_ms_per_MB"] = cpuSeconds * 1000 / (bytes / 1048576);
    std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(Flash)->Args({1, 256})->Args({32, 16})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();

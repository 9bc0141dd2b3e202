// bench-lib: download_burnhold
// The fast-download pipe alone: a reader thread fills the two 1 MiB buffers
// from the image while the device thread hands the other buffer to a sender
// that costs nothing, so what is measured is the hand-over itself and the
// reader's copy. With Threads(n), n devices run their pipes at once.
//
// Counters: bytes_per_second (all devices together), cpu_ms_per_MB (CPU time
// of the whole process per MiB sent), full_wait_us (the device thread's time
// blocked on a buffer not yet full, per image) and blocked_waits (the share
// of its waits that blocked at all). With a sender that costs nothing the
// reader is the bottleneck and the device thread always waits; on a paced
// bus the wait shows whether the reader keeps ahead. Run on two cores with
//     taskset -c 0,1 build-rel/bench/fast_download_pipe_bench
#include "download/burnhold/fast_download_pipe.h"
#include "download/linux/binfile_reader.h"
#include "imagetools/base/bin_file_writer.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kImageSize = 64u << 20;

const std::vector<uint8_t>& Image()
{
    static const std::vector<uint8_t> image = [] {
        std::vector<uint8_t> bytes(kImageSize);
        uint32_t x = 0x12345678;
        for (auto& b : bytes) {
            x = x * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(x >> 24);
        }
        return bytes;
    }();
    return image;
}

class MemorySource final : public ImageByteSource {
public:
    bool Read(uint8_t* buffer, uint32_t length) override
    {
        std::memcpy(buffer, Image().data() + m_offset, length);
        m_offset += length;
        return true;
    }

private:
    size_t m_offset = 0;
};

// A Data command that costs nothing: USB is not what is measured.
class NullSender final : public FastDownloadSender {
public:
    bool SendData(const uint8_t* data, uint32_t length, bool) override
    {
        benchmark::DoNotOptimize(data[length - 1]);
        return true;
    }
};

// A bus that takes `bytesPerSecond`: each package is done when the bus
// would have moved it (a real sleep). With the bus as the bottleneck the
// reader must keep the next buffer full, so the device thread's wait for a
// full buffer is the figure to watch.
class PacedSender final : public FastDownloadSender {
public:
    explicit PacedSender(double bytesPerSecond) : m_rate(bytesPerSecond) {}
    bool SendData(const uint8_t* data, uint32_t length, bool) override
    {
        benchmark::DoNotOptimize(data[length - 1]);
        if (m_sent == 0)
            m_start = std::chrono::steady_clock::now();
        m_sent += length;
        std::this_thread::sleep_until(m_start + std::chrono::duration<double>(double(m_sent) / m_rate));
        return true;
    }

private:
    double m_rate;
    uint64_t m_sent = 0;
    std::chrono::steady_clock::time_point m_start;
};

// The image in a BinFile.bin written by the container's writer, behind its
// id, as the preparation leaves it; read back through a view per reader.
class Container {
public:
    Container() : m_folder(std::filesystem::temp_directory_path() / ("pipe_bench_" + std::to_string(getpid())))
    {
        std::filesystem::create_directories(m_folder);
        CBinFileWriter writer;
        writer.Open("wb", m_folder.string());
        writer.Write("FBFD", 1, 4, "fbf.bin");
        writer.Write(Image().data(), 1, Image().size(), "fbf.bin");
        writer.WriteIndex();
        m_reader.LoadIndex((m_folder / "BinFile.bin").string());
    }
    ~Container()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
    const CDownloadBinFileReader& Reader() const { return m_reader; }

private:
    std::filesystem::path m_folder;
    CDownloadBinFileReader m_reader;
};

double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void Run(benchmark::State& state, const ImageSourceOpener& open, FastDownloadSender& sender)
{
    const auto package = static_cast<uint32_t>(state.range(0));
    FastDownloadPipe pipe;
    const FastDownloadHooks hooks;
    const double cpuStart = ProcessCpuSeconds();
    for (auto _ : state) {
        const FastDownloadResult result = pipe.Run(kImageSize, package, "fbf.bin", open, sender, hooks);
        if (!result.ok())
            state.SkipWithError("the image was not sent");
    }
    const double cpu = ProcessCpuSeconds() - cpuStart;
    const double mib = double(state.iterations()) * kImageSize / (1 << 20);
    state.SetBytesProcessed(int64_t(state.iterations()) * kImageSize);
    const FastDownloadStats& stats = pipe.Stats();
    // Process CPU covers every device's threads: shared out per device.
    state.counters["cpu_ms_per_MB"] = benchmark::Counter(cpu * 1000 / mib / state.threads(), benchmark::Counter::kAvgThreads);
    state.counters["full_wait_us"] = benchmark::Counter(
        double(stats.blocked.count()) / 1000 / double(state.iterations()), benchmark::Counter::kAvgThreads);
    state.counters["blocked_waits"] = benchmark::Counter(
        stats.fullWaits ? double(stats.blockedWaits) / double(stats.fullWaits) : 0, benchmark::Counter::kAvgThreads);
}

void BM_PipeFromMemory(benchmark::State& state)
{
    Image();
    NullSender sender;
    Run(state, [] { return std::make_unique<MemorySource>(); }, sender);
}
BENCHMARK(BM_PipeFromMemory)->Arg(0x10000)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipeFromMemory)->Arg(1 << 20)->Threads(4)->Threads(32)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PipeFromBinFile(benchmark::State& state)
{
    static Container container;
    NullSender sender;
    Run(state, [] { return OpenBinFileImage(container.Reader(), "fbf.bin", true); }, sender);
}
BENCHMARK(BM_PipeFromBinFile)->Arg(0x10000)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipeFromBinFile)->Arg(1 << 20)->Threads(32)->UseRealTime()->Unit(benchmark::kMillisecond);

// Arg 1: the modelled bus in MB/s.
void BM_PipeOnPacedBus(benchmark::State& state)
{
    static Container container;
    PacedSender sender(double(state.range(1)) * 1e6);
    Run(state, [] { return OpenBinFileImage(container.Reader(), "fbf.bin", true); }, sender);
}
BENCHMARK(BM_PipeOnPacedBus)->Args({1 << 20, 1000})->Args({0x10000, 1000})->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

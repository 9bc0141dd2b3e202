// bench-lib: imagetools_blf
// Parsing generated BLFs: the absolute time for 2,000 images and 200
// reserved-data packages, and how the time grows with ten times the images
// (the counters "ratio" and "ratio_ok": at most 12 for 10x the images).
// A count in a BLF is capped at 4,096, so the 20,000-image board keeps the
// 2,000-image main list and carries the rest in nine eMMC image lists of
// 2,000 images each. Build with -DCMAKE_BUILD_TYPE=Release for numbers that
// mean anything.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "imagetools/blf/blf_parser.h"

namespace {

std::string Folder()
{
    static const std::string folder = [] {
        const auto path = std::filesystem::temp_directory_path() / "blf_parse_bench";
        std::filesystem::create_directories(path / "images");
        return path.string();
    }();
    return folder;
}

// `images` main images, each with a file of its own, `emmcLists` eMMC lists
// naming the same files (one list per eMMC size, as boards carry them) and
// `packages` reserved-data packages, half classic and half extended.
std::string MakeBlf(int images, int emmcLists, int packages)
{
    for (int n = 1; n <= images; ++n) {
        const std::string image = Folder() + "/images/im" + std::to_string(n) + ".bin";
        if (!std::filesystem::exists(image))
            std::ofstream(image) << "image";
    }
    const std::string path =
        Folder() + "/bench_" + std::to_string(images) + "_" + std::to_string(emmcLists) + ".blf";
    std::ofstream out(path);
    out << "[BLF_Version]\nBlf_Version_Number = V2.2.0\n[TIM_Configuration]\nProcessor_Type = VESTAL\n"
        << "Version = 0x00030400\nNumber_of_Images = " << images << "\n[Flash_Properties]\nFlash_Family = eMMC\n"
        << "Number_of_EMMCTypes = " << emmcLists << "\n[Image_List]\n";
    for (int n = 1; n <= images; ++n) {
        const std::string k = std::to_string(n) + "_Image_";
        out << k << "Enable = 1\n" << k << "Tim_Included = 1\n" << k << "Image_ID = 0x" << std::hex << 0x41000000 + n
            << std::dec << "\n" << k << "ID_Name = IM" << n % 100 << "\n" << k << "Next_Image_ID = 0xFFFFFFFF\n"
            << k << "Path = images/im" << n << ".bin\n" << k << "Flash_Entry_Address = 0x" << std::hex << n * 0x40000 << std::dec
            << "\n" << k << "Load_Address = 0xD1000000\n" << k << "Type = RAW\n" << k << "Erase_Size = 0x40000\n"
            << k << "Image_Size_To_Hash_in_bytes = 0x400\n" << k << "Hash_Algorithm_ID = SHA-256\n" << k
            << "Partition_Number = 1\n";
    }
    if (emmcLists > 0) {
        out << "[EMMC_Images_list_Property]\nImageID_num = " << images << "\n";
        for (int j = 1; j <= emmcLists; ++j) {
            out << j << "_EMMC_Size = " << 4 * j << "GB\n";
            for (int n = 1; n <= images; ++n) {
                const std::string k = std::to_string(j) + "_EmmcType_" + std::to_string(n) + "_Image_";
                out << k << "ID_Name = EM" << n % 100 << "\n" << k << "Path = images/im" << n << ".bin\n" << k
                    << "Flash_Entry_Address = 0x" << std::hex << n * 0x40000 << std::dec << "\n" << k
                    << "Load_Address = 0xD1000000\n" << k << "Erase_Size = 0x40000\n" << k
                    << "Image_Size_To_Hash_in_bytes = 0x400\n";
            }
        }
    }
    out << "[Reserved_Data]\n";
    for (int p = 0; p < packages / 2; ++p)
        out << "GPIOID\nPort = " << p << "\nEnabled = 1\nEnd_GPIOID\n";
    out << "[End_Reserved_Data]\n[Extended_Reserved_Data]\n";
    for (int p = 0; p < packages - packages / 2; ++p)
        out << "Consumer_ID\nCID = C" << p % 1000 << "\nPID = DDR1\nEnd_Consumer_ID\n";
    out << "End_Extended_Reserved_Data\n";
    return path;
}

struct ParseTime {
    double wall = 0;
    double cpu = 0;  // this thread's processor time: what another process's load does not change
};

double ThreadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The parser's progress lines go to /dev/null while it runs; the
// benchmark's report keeps standard output.
ParseTime Parse(const std::string& path)
{
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int sink = ::open("/dev/null", O_WRONLY);
    ::dup2(sink, STDOUT_FILENO);
    ParseTime time;
    bool ok = false;
    {
        CBlfParser parser;
        const double cpuStart = ThreadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        ok = parser.ParseBlfFile(path, false, false, false);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        time.cpu = ThreadCpuSeconds() - cpuStart;
        time.wall = elapsed.count();
    }
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(sink);
    if (!ok)
        std::abort();
    return time;
}

// Main images only, then 2,000 main images with eMMC lists.
void BM_ParseBlf(benchmark::State& state)
{
    const std::string path = MakeBlf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 200);
    for (auto _ : state)
        state.SetIterationTime(Parse(path).wall);
    state.counters["images"] = static_cast<double>(state.range(0) * (1 + state.range(1)));
}
BENCHMARK(BM_ParseBlf)
    ->ArgNames({"images", "emmc_lists"})
    ->Args({400, 0})
    ->Args({2000, 0})
    ->Args({4000, 0})
    ->Args({2000, 9})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// 2,000 images against 20,000, in turns within one run so that both see the
// same machine load. The best run of each size decides, so that a cold first
// run or a burst from another process does not: wall-clock times
// ("small_ms", "large_ms", "ratio") and this thread's processor times
// ("small_cpu_ms", "large_cpu_ms", "cpu_ratio", steadier on a loaded
// machine). Both ratios must stay at most 12, the 2,000 images under 0.5 s.
void BM_ParseGrowth(benchmark::State& state)
{
    const std::string small = MakeBlf(2000, 0, 200);
    const std::string large = MakeBlf(2000, 9, 200);
    ParseTime bestSmall{1e9, 1e9};
    ParseTime bestLarge{1e9, 1e9};
    for (auto _ : state) {
        const ParseTime a = Parse(small);
        const ParseTime b = Parse(large);
        bestSmall = {std::min(bestSmall.wall, a.wall), std::min(bestSmall.cpu, a.cpu)};
        bestLarge = {std::min(bestLarge.wall, b.wall), std::min(bestLarge.cpu, b.cpu)};
        state.SetIterationTime(a.wall + b.wall);
    }
    const double ratio = bestLarge.wall / bestSmall.wall;
    const double cpuRatio = bestLarge.cpu / bestSmall.cpu;
    state.counters["small_ms"] = bestSmall.wall * 1e3;
    state.counters["large_ms"] = bestLarge.wall * 1e3;
    state.counters["ratio"] = ratio;
    state.counters["small_cpu_ms"] = bestSmall.cpu * 1e3;
    state.counters["large_cpu_ms"] = bestLarge.cpu * 1e3;
    state.counters["cpu_ratio"] = cpuRatio;
    state.counters["ok"] = bestSmall.wall < 0.5 && ratio <= 12.0 && cpuRatio <= 12.0 ? 1.0 : 0.0;
}
BENCHMARK(BM_ParseGrowth)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// bench-lib: imagetools_blf
// Parsing generated BLFs: the absolute time for 2,000 images and 200
// reserved-data packages, and how the time grows with ten times the images
// (the counters "ratio" and "ratio_ok": at most 12 for 10x the images).
// The reader caps a BLF at 4,096 images, so the growth is measured from 400
// to 4,000 images.
#include <benchmark/benchmark.h>
#include <fcntl.h>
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
        std::filesystem::create_directories(path);
        std::ofstream(path / "obm.bin") << "image";
        return path.string();
    }();
    return folder;
}

std::string MakeBlf(int images, int packages)
{
    const std::string path = Folder() + "/bench_" + std::to_string(images) + ".blf";
    std::ofstream out(path);
    out << "[BLF_Version]\nBlf_Version_Number = V2.2.0\n[TIM_Configuration]\nProcessor_Type = VESTAL\n"
        << "Version = 0x00030400\nNumber_of_Images = " << images << "\n[Flash_Properties]\nFlash_Family = eMMC\n"
        << "[Image_List]\n";
    for (int n = 1; n <= images; ++n) {
        const std::string k = std::to_string(n) + "_Image_";
        out << k << "Enable = 1\n" << k << "Tim_Included = 1\n" << k << "Image_ID = 0x" << std::hex << 0x41000000 + n
            << std::dec << "\n" << k << "ID_Name = IM" << n % 100 << "\n" << k << "Next_Image_ID = 0xFFFFFFFF\n"
            << k << "Path = obm.bin\n" << k << "Flash_Entry_Address = 0x" << std::hex << n * 0x40000 << std::dec
            << "\n" << k << "Load_Address = 0xD1000000\n" << k << "Type = RAW\n" << k << "Erase_Size = 0x40000\n"
            << k << "Image_Size_To_Hash_in_bytes = 0x400\n" << k << "Hash_Algorithm_ID = SHA-256\n" << k
            << "Partition_Number = 1\n";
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

// The parser's progress lines go to /dev/null while it runs; the
// benchmark's report keeps standard output.
double ParseSeconds(const std::string& path)
{
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int sink = ::open("/dev/null", O_WRONLY);
    ::dup2(sink, STDOUT_FILENO);
    CBlfParser parser;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = parser.ParseBlfFile(path, false, false, false);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(sink);
    if (!ok)
        std::abort();
    return elapsed.count();
}

void BM_ParseBlf(benchmark::State& state)
{
    const std::string path = MakeBlf(static_cast<int>(state.range(0)), 200);
    for (auto _ : state)
        state.SetIterationTime(ParseSeconds(path));
}
BENCHMARK(BM_ParseBlf)->Arg(400)->Arg(2000)->Arg(4000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ParseGrowth(benchmark::State& state)
{
    const std::string small = MakeBlf(400, 200);
    const std::string large = MakeBlf(4000, 200);
    // Best of the runs for each size, so that a cold first run or another
    // process on the machine does not decide the ratio.
    double bestSmall = 1e9;
    double bestLarge = 1e9;
    for (auto _ : state) {
        const double a = ParseSeconds(small);
        const double b = ParseSeconds(large);
        bestSmall = std::min(bestSmall, a);
        bestLarge = std::min(bestLarge, b);
        state.SetIterationTime(a + b);
    }
    const double ratio = bestLarge / bestSmall;
    state.counters["ratio"] = ratio;
    state.counters["ratio_ok"] = ratio <= 12.0 ? 1.0 : 0.0;
}
BENCHMARK(BM_ParseGrowth)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

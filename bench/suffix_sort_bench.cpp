// bench-lib: imagetools_flash
// Suffix sorting of the patch maker's old file, the way the maker does it
// (CSuffixArray::Build on the cores this process may use), on 2, 8 and
// 16 MiB of real binaries: the benchmark suite's synthetic old file (program
// binaries of this machine, concatenated) and the head of libLLVM-14. Pin it
// to two cores (taskset -c 2,3) to see the time a two-core machine takes.
#include "imagetools/flash/bsdiff_core.h"
#include "imagetools/flash/bsdiff_parallel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

void AppendFile(const fs::path& path, size_t size, std::vector<uint8_t>& out)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 16);
    while (out.size() < size && in) {
        in.read(buffer.data(), std::streamsize(std::min(buffer.size(), size - out.size())));
        out.insert(out.end(), buffer.begin(), buffer.begin() + in.gcount());
    }
}

// Regular files over 1 MiB in /usr/bin and /usr/lib/x86_64-linux-gnu in
// byte order of their paths, concatenated (bench/patch_pairs.sh: binaries).
std::vector<uint8_t> Binaries(size_t size)
{
    std::vector<fs::path> files;
    for (const char* dir : {"/usr/bin", "/usr/lib/x86_64-linux-gnu"}) {
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
            std::error_code statError;
            if (entry.is_regular_file(statError) && !entry.is_symlink(statError) &&
                entry.file_size(statError) > (uintmax_t(1) << 20))
                files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    std::vector<uint8_t> out;
    for (const fs::path& file : files) {
        if (out.size() >= size)
            break;
        AppendFile(file, size, out);
    }
    return out;
}

std::vector<uint8_t> Llvm(size_t size)
{
    std::vector<uint8_t> out;
    AppendFile("/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1", size, out);
    return out;
}

// Inputs are read once per kind and size.
const std::vector<uint8_t>& Input(int64_t kind, size_t size)
{
    static std::map<std::pair<int64_t, size_t>, std::vector<uint8_t>> cache;
    auto [at, added] = cache.try_emplace({kind, size});
    if (added)
        at->second = kind == 0 ? Binaries(size) : Llvm(size);
    return at->second;
}

// Arguments: input (0: binaries, 1: libLLVM-14), MiB.
void BM_SuffixSort(benchmark::State& state)
{
    const size_t size = size_t(state.range(1)) << 20;
    const std::vector<uint8_t>& data = Input(state.range(0), size);
    if (data.size() < size) {
        state.SkipWithError("input shorter than asked (libLLVM-14 missing?)");
        return;
    }
    const unsigned cores = std::min(bsdiff::UsableCores(), 8u);
    for (auto _ : state) {
        bsdiff::CSuffixArray index;
        index.Build(data.data(), int64_t(data.size()), cores);
        benchmark::DoNotOptimize(index[1]);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    state.SetLabel(state.range(0) == 0 ? "binaries" : "libLLVM-14");
}
BENCHMARK(BM_SuffixSort)
    ->ArgsProduct({{0, 1}, {2, 8, 16}})
    ->ArgNames({"input", "MiB"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();

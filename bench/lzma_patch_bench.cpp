// bench-lib: imagetools_flash
// The building blocks of patches and .lzma files on 1 MiB of program code:
// suffix sorting, the patch scan (one thread and searching ahead on
// several) and the LZMA buffer encoder.
#include "imagetools/flash/bsdiff_core.h"
#include "imagetools/flash/lzma_file_codec.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Repeats the running executable's own bytes until there are enough, then cuts to exactly size; if
// the executable cannot be read, the result is size zero bytes.
std::vector<uint8_t> ProgramBytes(size_t size)
{
    std::ifstream in("/proc/self/exe", std::ios::binary);
    std::vector<uint8_t> code{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<uint8_t> out;
    // The check for empty code ends the loop when nothing was read; without it out would never
    // grow.
    while (out.size() < size && !code.empty())
        out.insert(out.end(), code.begin(), code.end());
    out.resize(size);
    return out;
}

std::vector<uint8_t> Edited(std::vector<uint8_t> data)
{
    // On 1 MiB this changes 256 bytes, at 977, 5076 and so on up to 1046222. XOR with a nonzero
    // value alters each byte it touches, and the length stays the same.
    for (size_t i = 977; i < data.size(); i += 4099)
        data[i] ^= 0x5A;
    return data;
}

// Drops the scan's output, so the time of BM_Scan holds no patch writing or compression.
struct NullSink : bsdiff::IPatchSink {
    void DiffBytes(const uint8_t*, size_t) override {}
    void ExtraBytes(const uint8_t*, size_t) override {}
    void Record(int64_t, int64_t, int64_t) override {}
};

void BM_SuffixArray(benchmark::State& state)
{
    const std::vector<uint8_t> data = ProgramBytes(1 << 20);
    for (auto _ : state) {
        // Made anew in each pass, so its allocation and release are timed along with the sort.
        bsdiff::CSuffixArray index;
        index.Build(data.data(), int64_t(data.size()));
        benchmark::DoNotOptimize(index[1]);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_SuffixArray)->Unit(benchmark::kMillisecond);

void BM_Scan(benchmark::State& state)
{
    const std::vector<uint8_t> oldData = ProgramBytes(1 << 20);
    const std::vector<uint8_t> newData = Edited(oldData);
    bsdiff::CSuffixArray index;
    // Sorted once before the timed loop, so the passes measure the scan alone.
    index.Build(oldData.data(), int64_t(oldData.size()));
    for (auto _ : state) {
        NullSink sink;
        bsdiff::Scan(oldData.data(), int64_t(oldData.size()), index, newData.data(),
                     int64_t(newData.size()), sink, unsigned(state.range(0)));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(newData.size()));
}
BENCHMARK(BM_Scan)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_LzmaEncodeBuffer(benchmark::State& state)
{
    const std::vector<uint8_t> data = ProgramBytes(1 << 20);
    // Twice the input leaves room for data that grows when encoded.
    std::vector<uint8_t> out(2 * data.size());
    CLzmaBufferEncoder encoder;
    uint8_t props[5];
    for (auto _ : state) {
        size_t written = 0;
        encoder.Encode(data.data(), data.size(), props, out.data(), out.size(), written);
        benchmark::DoNotOptimize(written);
    }
    // The rate counts input bytes, not the compressed ones in written.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_LzmaEncodeBuffer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

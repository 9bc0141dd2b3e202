// bench-lib: imagetools_flash
// The spare-area codes of a NAND rom-copy image: every 2048-byte page gets
// one BCH parity or four Hamming codes, so their speed bounds the writer's
// ECC pass (a 512 MiB device has 262,144 pages).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "imagetools/flash/nand_ecc.h"

namespace {

std::vector<uint8_t> RandomPage(size_t size)
{
    std::mt19937 rng(7);
    std::vector<uint8_t> page(size);
    for (auto& b : page)
        b = static_cast<uint8_t>(rng());
    return page;
}

void BM_NandBchPage(benchmark::State& state)
{
    const std::vector<uint8_t> page = RandomPage(kNandBchDataSize);
    for (auto _ : state)
        benchmark::DoNotOptimize(NandBchEcc(std::span<const uint8_t, kNandBchDataSize>(page.data(), page.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kNandBchDataSize));
}
BENCHMARK(BM_NandBchPage);

void BM_NandHammingSector(benchmark::State& state)
{
    const std::vector<uint8_t> sector = RandomPage(kNandHammingSectorSize);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            NandHammingEcc(std::span<const uint8_t, kNandHammingSectorSize>(sector.data(), sector.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kNandHammingSectorSize));
}
BENCHMARK(BM_NandHammingSector);

}  // namespace

BENCHMARK_MAIN();

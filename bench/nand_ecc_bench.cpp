// bench-lib: imagetools_flash
// The spare-area codes of a NAND rom-copy image: every 2048-byte page gets
// one BCH parity or four Hamming codes, so their speed bounds the writer's
// ECC pass (a 512 MiB device has 262,144 pages). Both run over 8 MiB of
// random bytes, as the writer meets them, so no branch predictor or cache
// learns one sector. Each has a yardstick on the same bytes: for Hamming a
// plain branch-free table code, for BCH reading the bytes once (memory
// speed). bench/nand_ecc_compare.sh runs them side by side and prints the
// ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "imagetools/base/little_endian.h"
#include "imagetools/flash/nand_ecc.h"

namespace {

constexpr size_t kInputSize = 8u << 20;

const std::vector<uint8_t>& Input()
{
    static const std::vector<uint8_t> input = [] {
        std::mt19937_64 rng(7);
        std::vector<uint8_t> bytes(kInputSize);
        for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const uint64_t v = rng();
            for (size_t k = 0; k < 8; ++k)
                bytes[i + k] = static_cast<uint8_t>(v >> (8 * k));
        }
        return bytes;
    }();
    return input;
}

// The Hamming code word by word with byte tables and no data-dependent
// branch: the even bits of each word form the byte of E, the odd ones that
// of O; the column parities come from the XOR of those bytes, the line
// parities from the XOR of the indices of the bytes of odd parity.
std::array<uint8_t, kNandHammingEccSize> HammingTableReference(const uint8_t* sector)
{
    static const auto tables = [] {
        struct {
            uint8_t even[256];
            uint8_t parity[256];
        } t{};
        for (unsigned b = 0; b < 256; ++b)
            for (unsigned k = 0; k < 8; ++k) {
                t.even[b] = static_cast<uint8_t>(t.even[b] | ((b >> (2 * k)) & 1) << k);
                t.parity[b] = static_cast<uint8_t>(t.parity[b] ^ ((b >> k) & 1));
            }
        return t;
    }();
    unsigned columns[2] = {0, 0};
    unsigned lines[2] = {0, 0};
    for (unsigned i = 0; i < 256; ++i) {
        const uint8_t lo = sector[2 * i];
        const uint8_t hi = sector[2 * i + 1];
        const unsigned e = tables.even[lo] | tables.even[hi] << 4;
        const unsigned o = tables.even[lo >> 1] | tables.even[hi >> 1] << 4;
        columns[0] ^= e;
        columns[1] ^= o;
        lines[0] ^= i & (0u - tables.parity[e]);
        lines[1] ^= i & (0u - tables.parity[o]);
    }
    static constexpr uint8_t kColumnMasks[6] = {0x55, 0xAA, 0x33, 0xCC, 0x0F, 0xF0};  // CP0..CP5
    uint64_t packed = 0;
    for (unsigned s = 0; s < 2; ++s) {
        const unsigned all = tables.parity[columns[s]];
        const auto cp = [&](unsigned c) { return uint64_t{tables.parity[columns[s] & kColumnMasks[c]]}; };
        const auto lp = [&](unsigned n) { return uint64_t{((lines[s] >> (n / 2)) & 1) ^ (n % 2 ? 0 : all)}; };
        for (unsigned k = 0; k < 3; ++k) {
            packed |= cp(2 * k) << (2 * k + s);
            packed |= cp(2 * k + 1) << (2 * (k + 11) + s);
        }
        for (unsigned k = 0; k < 8; ++k) {
            packed |= lp(2 * k) << (2 * (k + 3) + s);
            packed |= lp(2 * k + 1) << (2 * (k + 14) + s);
        }
    }
    std::array<uint8_t, kNandHammingEccSize> ecc{};
    for (size_t i = 0; i < ecc.size(); ++i)
        ecc[i] = static_cast<uint8_t>(packed >> (8 * i));
    return ecc;
}

std::array<uint8_t, kNandHammingEccSize> OurHamming(const uint8_t* sector)
{
    return NandHammingEcc(std::span<const uint8_t, kNandHammingSectorSize>(sector, kNandHammingSectorSize));
}

// A yardstick that gave other bytes would measure something else.
void CheckHammingReference()
{
    static const bool same = [] {
        const std::vector<uint8_t>& in = Input();
        for (size_t off = 0; off + kNandHammingSectorSize <= in.size(); off += 64 * kNandHammingSectorSize)
            if (OurHamming(in.data() + off) != HammingTableReference(in.data() + off))
                return false;
        return true;
    }();
    if (!same) {
        std::fprintf(stderr, "the Hamming table reference gives other bytes\n");
        std::abort();
    }
}

template <std::array<uint8_t, kNandHammingEccSize> (*Code)(const uint8_t*)>
void HammingOverInput(benchmark::State& state)
{
    CheckHammingReference();
    const std::vector<uint8_t>& in = Input();
    for (auto _ : state) {
        for (size_t off = 0; off < in.size(); off += kNandHammingSectorSize)
            benchmark::DoNotOptimize(Code(in.data() + off));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_NandHammingRandomSectors(benchmark::State& state)
{
    HammingOverInput<OurHamming>(state);
}
BENCHMARK(BM_NandHammingRandomSectors)->Unit(benchmark::kMillisecond);

void BM_HammingTableReference(benchmark::State& state)
{
    HammingOverInput<HammingTableReference>(state);
}
BENCHMARK(BM_HammingTableReference)->Unit(benchmark::kMillisecond);

size_t WholePages()
{
    return Input().size() / kNandBchDataSize * kNandBchDataSize;
}

void BM_NandBchRandomPages(benchmark::State& state)
{
    const std::vector<uint8_t>& in = Input();
    const size_t size = WholePages();
    for (auto _ : state) {
        for (size_t off = 0; off < size; off += kNandBchDataSize)
            benchmark::DoNotOptimize(
                NandBchEcc(std::span<const uint8_t, kNandBchDataSize>(in.data() + off, kNandBchDataSize)));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_NandBchRandomPages)->Unit(benchmark::kMillisecond);

// Every page read once, 64 bits at a time: what the pass costs at memory
// speed.
void BM_ReadPages(benchmark::State& state)
{
    const std::vector<uint8_t>& in = Input();
    const size_t size = WholePages();
    for (auto _ : state) {
        for (size_t off = 0; off < size; off += kNandBchDataSize)
            benchmark::DoNotOptimize(le::XorWords(in.data() + off, kNandBchDataSize));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ReadPages)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

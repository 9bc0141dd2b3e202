// bench-lib: imagetools_tim
//
// Writing an unsigned TIM whose image records hash large images (SHA-256).
// With TIM_BENCH_IMAGES set to a ':'-separated list of files the TIM hashes
// exactly those (one build per run, as tim_hash_compare.sh uses it);
// otherwise it makes 64 MiB of images in a temp folder.

#include "imagetools/tim/image_builder.h"
#include "imagetools/tim/tim_descriptor.h"

#include <benchmark/benchmark.h>

#include "bench/bench_images.h"

#include <filesystem>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

void BM_BuildUnsignedTim(benchmark::State& state)
{
    const fs::path folder = fs::temp_directory_path() / ("tim_bench_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::vector<std::string> files = BenchImageFiles(folder, "TIM_BENCH_IMAGES");
    uint64_t bytes = 0;
    for (const auto& f : files)
        bytes += fs::file_size(f);

    for (auto _ : state) {
        CTimDescriptor d;
        auto tim = std::make_unique<CImageDescription>();
        tim->SetImageId("TIMH");
        tim->SetImageFilePath((folder / "tim.bin").string());
        tim->SetHashAlgorithmId("SHA-256");
        d.GetImageList().push_back(std::move(tim));
        int n = 0;
        for (const auto& f : files) {
            auto image = std::make_unique<CImageDescription>();
            image->SetImageId("IMG" + std::to_string(n++ % 10));
            image->SetImageFilePath(f);
            image->SetHashAlgorithmId("SHA-256");
            image->SetImageSizeToHash(0xFFFFFFFF);
            image->SetImageEnable(true);
            d.GetImageList().push_back(std::move(image));
        }
        d.GetTimHeader().Version = 0x30400;
        d.GetTimHeader().Identifier = 0x54494D48;
        d.GetTimHeader().NumImages = static_cast<uint32_t>(d.GetImageList().size());
        CImageBuilder builder;
        if (!builder.BuildTim(d, 0, 0, "", false, false, false))
            state.SkipWithError("BuildTim failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    fs::remove_all(folder);
}
BENCHMARK(BM_BuildUnsignedTim)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

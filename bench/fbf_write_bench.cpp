// bench-lib: imagetools_flash
//
// Writing images into FBF files inside BinFile.bin: one FBF file per image,
// built, laid out (with its checksum pass) and dumped as the image
// preparation does. With FBF_BENCH_IMAGES set to a ':'-separated list of
// files the run writes exactly those, into FBF_BENCH_OUT/temp/BinFile.bin
// when that is set (one run, as fbf_write_compare.sh uses it); otherwise it
// makes 64 MiB of images in a temp folder.

#include "imagetools/base/bin_file_writer.h"
#include "imagetools/base/image_description.h"
#include "imagetools/base/tim_lib.h"
#include "imagetools/flash/fbf_file.h"
#include "imagetools/flash/flasher_binary.h"

#include <benchmark/benchmark.h>

#include "bench/bench_images.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

void BM_WriteFbfFiles(benchmark::State& state)
{
    const char* outFolder = std::getenv("FBF_BENCH_OUT");
    const fs::path folder = outFolder ? fs::path(outFolder)
                                      : fs::temp_directory_path() / ("fbf_bench_" + std::to_string(::getpid()));
    fs::create_directories(folder / "temp");
    const std::vector<std::string> files = BenchImageFiles(folder, "FBF_BENCH_IMAGES");
    uint64_t bytes = 0;
    for (const auto& f : files)
        bytes += fs::file_size(f);
    const std::string blf = (folder / "bench.blf").string();
    std::ofstream(blf) << "[BLF_Version]\nBlf_Version_Number = V2.0.0\n"
                          "[TIM_Configuration]\nProcessor_Type = VESTAL\n"
                          "[Flash_Properties]\nFlash_Family = eMMC\nFlash_Block_Size = 0x80000\n";

    for (auto _ : state) {
        CBinFileWriter& writer = GetBinFileWriter();
        writer.Reset();
        if (!writer.Open("wb", (folder / "temp").string())) {
            state.SkipWithError("cannot open BinFile.bin");
            break;
        }
        for (size_t n = 0; n < files.size(); ++n) {
            ImageList images;
            auto image = std::make_unique<CImageDescription>();
            image->SetImageId("IMG" + std::to_string(n % 10));
            image->SetImageIdTag(CTimLib::TagToHex(image->GetImageId()));
            image->SetImageFilePath(files[n]);
            image->SetImageFileType("RAW");
            image->SetTimFlashEntryAddress(CTimLib::ToHex32String(0x1000000u * static_cast<uint32_t>(n + 1)));
            image->SetFlashEntryAddress(CTimLib::ToHex40String(0x1000000u * (n + 1)));
            image->SetImageEnable(true);
            images.push_back(std::move(image));
            CFBF_File fbf(blf, 2, 0, false);
            FlasherBinaryList sources;
            if (!fbf.BuildFlashDevices(sources, images, {}, 0, 0, 0, 0) || fbf.createVirtualFBF(&sources, 0) == 0) {
                state.SkipWithError("FBF layout failed");
                break;
            }
            fbf.DumpToFbfFile((folder / "temp" / ("FBF" + std::to_string(n) + "_h.bin")).string(),
                              "FBF" + std::to_string(n % 10), static_cast<int32_t>(n));
        }
        writer.Close();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    if (!outFolder)
        fs::remove_all(folder);
}
BENCHMARK(BM_WriteFbfFiles)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

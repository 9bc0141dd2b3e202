// bench-lib: imagetools_imgprep
//
// Preparing the temp folder of a download (TIMs, FBF files with their NTIM,
// BinFile.bin) from a BLF whose two large images are a plain one cut into
// pieces and a sparse one cut at chunk boundaries. Two BLFs share the
// images: board.blf is unsigned, so nothing is hashed; signed.blf (made
// when PREP_BENCH_KEYS names a key BLF, whose sections it takes) is
// trusted and has both large images in its TIM, so each is hashed with
// SHA-256. prepare_temp_compare.sh runs it on the images it made with
// PREP_BENCH_MAKE_MIB (writes the board into PREP_BENCH_DIR and exits) and
// then with PREP_BENCH_DIR and PREP_BENCH_BLF (default board.blf) set; run
// alone it makes a 64 MiB unsigned board in a temp folder. PREP_BENCH_KEEP
// names a path that keeps the run's BinFile.bin.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "imagetools/base/program_folder.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/imgprep/image_preparer.h"

namespace {

namespace fs = std::filesystem;

void WriteRandom(FILE* out, uint64_t bytes, std::mt19937_64& rng)
{
    std::vector<uint64_t> block(1 << 17);  // 1 MiB
    while (bytes > 0) {
        for (auto& w : block)
            w = rng();
        const size_t part = static_cast<size_t>(std::min<uint64_t>(bytes, block.size() * 8));
        std::fwrite(block.data(), 1, part, out);
        bytes -= part;
    }
}

void PutLe(FILE* out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        std::fputc(static_cast<int>((value >> (8 * i)) & 0xFF), out);
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The board's BLF: the test board with the sparse system image added as its
// seventh image. Unsigned without keys; with them trusted, the key sections
// in place of the test board's key marker and both large images in the
// TIM, hashed whole with SHA-256. An image in the TIM of a trusted board is
// never cut, so the signed board's FBF size holds all images in one file.
std::string BoardBlf(uint64_t halfMib, const std::string& keys)
{
    std::string blf = ReadText(std::string(IT_SOURCE_DIR) + "/tests/data/imgprep/board_p13.blf");
    auto replace = [&blf](const std::string& from, const std::string& to) {
        const size_t at = blf.find(from);
        if (at != std::string::npos)
            blf.replace(at, from.size(), to);
    };
    if (keys.empty()) {
        replace("Trusted = 1", "Trusted = 0");
    } else {
        replace("@KEYS@", keys);
        char fbfSize[80];
        std::snprintf(fbfSize, sizeof fbfSize, "Flash_Block_Size = 0x80000\nMax_FBF_Split_Size = 0x%llX",
                      static_cast<unsigned long long>(std::min<uint64_t>((2 * halfMib + 64) << 20, 0xFFF00000)));
        replace("Flash_Block_Size = 0x80000", fbfSize);
        replace("6_Image_Tim_Included = 0", "6_Image_Tim_Included = 1");
        replace("6_Image_Partition_Number = 1", "6_Image_Image_Size_To_Hash_in_bytes = 0xFFFFFFFF\n"
                                                "6_Image_Hash_Algorithm_ID = SHA-256\n6_Image_Partition_Number = 1");
    }
    replace("Number_of_Images = 6", "Number_of_Images = 7");
    replace("6_Image_Erase_Size = 0x100000", "6_Image_Erase_Size = 0x0");
    const std::string systemInTim = keys.empty() ? "0\n"
                                                 : "1\n7_Image_Image_Size_To_Hash_in_bytes = 0xFFFFFFFF\n"
                                                   "7_Image_Hash_Algorithm_ID = SHA-256\n";
    const uint64_t systemAddress = (0x1000000 + (halfMib << 20) + 0xFFFFF) / 0x100000 * 0x100000 + 0x100000;
    char address[32];
    std::snprintf(address, sizeof address, "0x%llX", static_cast<unsigned long long>(systemAddress));
    replace("[Reserved_Data]", "7_Image_Enable = 1\n7_Image_Tim_Included = " + systemInTim +
                                   "7_Image_Image_ID = 0x53595354\n7_Image_ID_Name = SYST\n"
                                   "7_Image_Next_Image_ID = 0xFFFFFFFF\n7_Image_Path = boot/system.img\n"
                                   "7_Image_Flash_Entry_Address = " +
                                   address +
                                   "\n7_Image_Load_Address = 0xFFFFFFFF\n7_Image_Type = RAW_SPARSE\n"
                                   "7_Image_Erase_Size = 0x0\n7_Image_Partition_Number = 1\n\n[Reserved_Data]");
    return blf;
}

// The board: the small boot images, a plain rootfs of half the total and a
// sparse system image of raw 1 MiB chunks (half the total) with a don't-care
// chunk after every eighth.
void MakeBoard(const fs::path& folder, uint64_t totalMib)
{
    fs::create_directories(folder / "boot");
    std::mt19937_64 rng(7);
    for (const auto& [name, size] : {std::pair{"obm.bin", 3000}, std::pair{"qsm.bin", 2000},
                                     std::pair{"tz.bin", 1500}, std::pair{"uboot.bin", 5003}}) {
        FILE* out = std::fopen((folder / "boot" / name).c_str(), "wb");
        WriteRandom(out, size, rng);
        std::fclose(out);
    }
    const uint64_t half = totalMib / 2;
    FILE* rootfs = std::fopen((folder / "boot/rootfs.bin").c_str(), "wb");
    WriteRandom(rootfs, half << 20, rng);
    std::fclose(rootfs);

    FILE* sparse = std::fopen((folder / "boot/system.img").c_str(), "wb");
    const uint32_t raw = static_cast<uint32_t>(half);
    const uint32_t dontCare = raw / 8;
    PutLe(sparse, 0xED26FF3A, 4);
    PutLe(sparse, 1, 2);
    PutLe(sparse, 0, 2);
    PutLe(sparse, 32, 2);
    PutLe(sparse, 16, 2);
    PutLe(sparse, 4096, 4);
    PutLe(sparse, (uint64_t(raw) + dontCare) * 256, 4);
    PutLe(sparse, raw + dontCare, 4);
    PutLe(sparse, 0, 4);
    PutLe(sparse, 0, 4);
    for (uint32_t i = 0; i < raw; ++i) {
        PutLe(sparse, 0xCAC1, 2);
        PutLe(sparse, 0, 2);
        PutLe(sparse, 0, 4);
        PutLe(sparse, 256, 4);
        PutLe(sparse, (1 << 20) + 16, 4);
        WriteRandom(sparse, 1 << 20, rng);
        if (i % 8 == 7) {
            PutLe(sparse, 0xCAC3, 2);
            PutLe(sparse, 0, 2);
            PutLe(sparse, 0, 4);
            PutLe(sparse, 256, 4);
            PutLe(sparse, 16, 4);
        }
    }
    std::fclose(sparse);

    std::ofstream(folder / "board.blf") << BoardBlf(half, "");
    if (const char* keys = std::getenv("PREP_BENCH_KEYS"))
        std::ofstream(folder / "signed.blf") << BoardBlf(half, ReadText(keys));
}

void BM_PrepareTempFolder(benchmark::State& state)
{
    const char* given = std::getenv("PREP_BENCH_DIR");
    const fs::path folder = given ? fs::path(given) : fs::temp_directory_path() / ("prep_bench_" + std::to_string(::getpid()));
    if (!given)
        MakeBoard(folder, 64);
    const char* blfName = std::getenv("PREP_BENCH_BLF");
    const std::string blf = blfName ? blfName : "board.blf";
    const fs::path program = folder / "program";
    fs::create_directories(program);
    SetProgramFolderProvider([program] { return program.string(); });
    for (auto _ : state) {
        CImagePreparer engine;
        engine.SetDownloadMode(true);
        try {
            if (!engine.PreTempForDownload((folder / blf).string()))
                state.SkipWithError("preparation failed");
            // On the disk before the run's folders go, as the reference
            // syncs its copies.
            const std::string container = engine.m_TempFolder + "/BinFile.bin";
            const int fd = ::open(container.c_str(), O_RDONLY);
            if (fd < 0 || ::fsync(fd) != 0)
                state.SkipWithError("cannot sync BinFile.bin");
            if (fd >= 0)
                ::close(fd);
            // A second name for the container outlives the run's folders, so
            // two builds' outputs can be compared byte for byte.
            if (const char* keep = std::getenv("PREP_BENCH_KEEP"); keep != nullptr && ::link(container.c_str(), keep) != 0)
                state.SkipWithError("cannot keep BinFile.bin");
        } catch (const CZMRBHDexception& e) {
            state.SkipWithError(e.GetMessage().c_str());
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
        }
    }
    if (!given)
        fs::remove_all(folder);
}
BENCHMARK(BM_PrepareTempFolder)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (const char* mib = std::getenv("PREP_BENCH_MAKE_MIB")) {
        const char* dir = std::getenv("PREP_BENCH_DIR");
        if (dir == nullptr)
            return 2;
        MakeBoard(dir, std::strtoull(mib, nullptr, 10));
        return 0;
    }
    // The preparation's own lines go to standard output; the figures to
    // standard error.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}

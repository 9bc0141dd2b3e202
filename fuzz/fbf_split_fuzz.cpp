// fuzz-lib: imagetools_flash
// Arbitrary bytes as an FBF file: the reader either refuses it or writes
// only whole copies of ranges that lie inside it, and never leaves a
// half-written file behind. The reader prints many lines per input: run
// libFuzzer with -close_fd_mask=1 to keep them out of the way.
#include "imagetools/flash/fbf_file.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_scratch.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzScratch scratch("fbf_split");
    const fs::path input = scratch.folder / "in.fbf";
    FILE* file = std::fopen(input.c_str(), "wb");
    Check(file != nullptr);
    Check(size == 0 || std::fwrite(data, 1, size, file) == size);
    Check(std::fclose(file) == 0);

    CFBF_File::SplitFbfFile(input.string());

    for (const auto& entry : fs::directory_iterator(scratch.folder)) {
        if (entry.path() == input)
            continue;
        const std::string name = entry.path().filename().string();
        Check(name.find(".part-") == std::string::npos);
        Check(name.rfind("in.fbf_0x", 0) == 0);
        Check(entry.file_size() <= size);
        fs::remove(entry.path());
    }
    fs::remove(input);
    return 0;
}

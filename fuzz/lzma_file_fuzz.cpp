// fuzz-lib: imagetools_flash
// Arbitrary bytes as an .lzma image file: decoding either fails or yields
// exactly the stated size, never more than the caller's limit, and never
// leaves a partial output file behind.
#include "imagetools/flash/lzma_file_codec.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_check.h"

namespace {

constexpr uint64_t kLimit = 1 << 20;

struct ScratchFolder {
    std::string path;
    ScratchFolder()
    {
        char name[] = "/tmp/lzma_fuzz_XXXXXX";
        Check(mkdtemp(name) != nullptr);
        path = name;
    }
    ~ScratchFolder()
    {
        unlink((path + "/in").c_str());
        unlink((path + "/out").c_str());
        rmdir(path.c_str());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ScratchFolder folder;
    const std::string in = folder.path + "/in";
    const std::string out = folder.path + "/out";
    FILE* f = std::fopen(in.c_str(), "wb");
    Check(f != nullptr);
    Check(size == 0 || std::fwrite(data, 1, size, f) == size);
    Check(std::fclose(f) == 0);
    unlink(out.c_str());

    const bool ok = LzmaDecompressFile(in, out, kLimit);
    struct stat st;
    const bool exists = stat(out.c_str(), &st) == 0;
    Check(ok == exists);
    if (ok) {
        Check(uint64_t(st.st_size) <= kLimit);
        uint64_t stated = 0;
        for (int i = 0; i < 8; ++i)
            stated |= uint64_t(data[5 + i]) << (8 * i);
        Check(stated == ~uint64_t(0) || stated == uint64_t(st.st_size));
    }
    return 0;
}

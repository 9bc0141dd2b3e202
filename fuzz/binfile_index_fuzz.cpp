// fuzz-lib: imagetools_base
// Arbitrary bytes as a BinFile.bin: the reader either refuses the index or
// every entry it lists can be sought and read without leaving the buffer.
#include "imagetools/base/bin_file_reader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"

namespace {

// One in-memory file per fuzzing process, opened again by path.
struct ScratchFile {
    int fd = memfd_create("binfile_index", 0);
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    ~ScratchFile() { close(fd); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ScratchFile scratch;
    Check(scratch.fd >= 0);
    Check(ftruncate(scratch.fd, 0) == 0);
    Check(pwrite(scratch.fd, data, size, 0) == static_cast<ssize_t>(size));

    CBinFileReader reader;
    std::vector<std::string> names;
    if (!reader.LoadIndex(scratch.path, names)) {
        Check(names.empty());
        return 0;
    }
    std::vector<uint8_t> buffer(4096);
    for (const auto& name : names) {
        Check(reader.Seek(name, 0, SEEK_SET) == 0);
        for (int i = 0; i < 8; ++i)
            Check(reader.Read(buffer.data(), 1, buffer.size(), name) <= buffer.size());
        if (reader.Seek(name, -1, SEEK_END) == 0)
            Check(reader.Read(buffer.data(), 1, 1, name) <= 1);
    }
    return 0;
}

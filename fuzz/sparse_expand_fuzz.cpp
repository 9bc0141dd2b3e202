// fuzz-lib: imagetools_flash
// Arbitrary bytes as a sparse image: expansion either fails or writes
// exactly the raw size its header states, and never writes past it, whatever
// the chunks claim.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_scratch.h"
#include "imagetools/base/little_endian.h"
#include "imagetools/flash/sparse_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzMemoryFile input("sparse_in");
    static FuzzMemoryFile output("sparse_out");
    input.Fill(data, size);
    Check(ftruncate(output.fd, 0) == 0);

    uint64_t rawSize = 0;
    const bool ok = ExpandSparseImageToFd(input.path, output.fd, 0, "raw", rawSize);
    struct stat st {};
    Check(fstat(output.fd, &st) == 0);
    if (size < 32) {
        Check(!ok);
        return 0;
    }
    const uint64_t stated = uint64_t(le::Get32(data + 12)) * le::Get32(data + 16);
    Check(uint64_t(st.st_size) <= stated);
    if (ok)
        Check(rawSize == stated);
    return 0;
}

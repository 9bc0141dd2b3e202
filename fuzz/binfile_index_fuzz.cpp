// fuzz-lib: imagetools_base
// Arbitrary bytes as a BinFile.bin: the reader either refuses the index or
// every entry it lists can be sought and read without leaving the buffer
// or the entry, and reads one after the other never come back to its bytes.
#include "imagetools/base/bin_file_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzMemoryFile scratch("binfile_index");
    scratch.Fill(data, size);

    CBinFileReader reader;
    std::vector<std::string> names;
    if (!reader.LoadIndex(scratch.path, names)) {
        Check(names.empty());
        return 0;
    }
    std::vector<uint8_t> buffer(4096);
    for (const auto& name : names) {
        Check(reader.Seek(name, 0, SEEK_SET) == 0);
        // No read, and no run of reads, gives more than the entry holds.
        size_t total = 0;
        for (int i = 0; i < 8; ++i) {
            const size_t got = reader.Read(buffer.data(), 1, buffer.size(), name);
            Check(got <= std::min<size_t>(buffer.size(), reader.GetEntrySize(name)));
            total += got;
        }
        Check(total <= reader.GetEntrySize(name));
        if (reader.Seek(name, -1, SEEK_END) == 0)
            Check(reader.Read(buffer.data(), 1, 1, name) <= 1);
    }
    return 0;
}

// fuzz-lib: download_linux
// Arbitrary bytes as the BinFile.bin the download engine reads images from:
// the reader either refuses the index, or no sequence of seeks and reads of
// an entry returns more bytes than the entry holds or leaves the buffer.
#include "download/linux/binfile_reader.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzMemoryFile scratch("download_binfile");
    scratch.Fill(data, size);

    CDownloadBinFileReader reader;
    std::vector<std::string> names;
    if (!reader.LoadIndexFrom(scratch.path, names)) {
        Check(names.empty());
        return 0;
    }
    CDownloadBinFileReader view;
    Check(view.OpenView(reader));
    std::vector<uint8_t> buffer(1000);
    for (const auto& name : names) {
        const uint64_t entrySize = view.GetEntrySize(name);
        for (const uint32_t start : {0u, 4u, 999u}) {
            view.Seek(name, start, SEEK_SET);
            uint64_t total = 0;
            for (int i = 0; i < 16; ++i) {
                const size_t got = view.Read(buffer.data(), 1, buffer.size(), name);
                Check(got <= buffer.size());
                total += got;
            }
            Check(total <= entrySize);
        }
        // Items of several bytes: an entry in one piece counts whole items,
        // one in extents counts bytes; neither passes the buffer.
        view.Seek(name, 0, SEEK_SET);
        Check(view.Read(buffer.data(), 8, buffer.size() / 8, name) <= buffer.size());
    }
    return 0;
}

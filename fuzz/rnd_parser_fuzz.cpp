// fuzz-lib: imagetools_toolapi
// Arbitrary bytes as a reliable-data file: the parser extracts or refuses,
// and whatever it writes stays below its output folder as plain folders and
// files; it never crashes, leaks or hangs.
#include "imagetools/toolapi/rnd_parser.h"

#include <filesystem>
#include <list>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& dir = FuzzFolder("rnd_parser_fuzz");
    const std::string out = dir + "/out";
    std::filesystem::remove_all(out);
    WriteFuzzFile(dir + "/rd.bin", data, size);

    std::list<RndEntryInfo> entries;
    ParseRndFile(dir + "/rd.bin", out, entries);
    for (const std::string& name : FuzzTree(dir)) {
        Check(name == "rd.bin" || name == "out" || name.rfind("out/", 0) == 0);
        Check(!std::filesystem::is_symlink(dir + "/" + name));
    }
    uint64_t written = 0;
    for (const RndEntryInfo& entry : entries)
        written += entry.Size;
    Check(written <= size);
    return 0;
}

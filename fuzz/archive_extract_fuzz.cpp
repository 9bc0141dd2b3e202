// fuzz-lib: imagetools_toolapi
// Arbitrary bytes as a download package: extraction either refuses it and
// writes nothing, or leaves only regular files directly in the output
// folder, within the limits. Nothing ever lands beside the folder.
#include "imagetools/toolapi/archive_utils.h"

#include <filesystem>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& dir = FuzzFolder("archive_extract_fuzz");
    const std::string out = dir + "/out";
    std::filesystem::remove_all(out);
    WriteFuzzFile(dir + "/pkg.zip", data, size);

    ArchiveLimits limits;
    limits.maxEntries = 64;
    limits.maxTotalSize = 1 << 20;
    const bool extracted = ExtractFile(dir + "/pkg.zip", out, limits);
    uint64_t total = 0;
    size_t files = 0;
    for (const std::string& name : FuzzTree(dir)) {
        if (name == "pkg.zip" || name == "out")
            continue;
        Check(extracted);
        Check(name.rfind("out/", 0) == 0 && name.find('/', 4) == std::string::npos);
        const std::filesystem::path path = dir + "/" + name;
        Check(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
        total += std::filesystem::file_size(path);
        ++files;
    }
    Check(files <= limits.maxEntries && total <= limits.maxTotalSize);
    return 0;
}

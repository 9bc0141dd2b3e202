// fuzz-lib: imagetools_imgprep
// Arbitrary bytes as a download package's BinFile.bin: the entry loader
// either refuses it and leaves the record and the name list as they were,
// or every set it adds pairs two names of the index, which leave the list.
#include "imagetools/imgprep/download_package_entries.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzMemoryFile scratch("package_entries");
    scratch.Fill(data, size);

    CBinFileReader reader;
    std::vector<std::string> names;
    if (!reader.LoadIndex(scratch.path, names))
        return 0;
    const std::vector<std::string> index = names;
    const std::set<std::string> known(index.begin(), index.end());
    std::unique_ptr<InstanceParam, decltype(&DeleteInstanceParam)> param(AllocInstanceParam(), DeleteInstanceParam);
    param->DkbTimPath = "\x01unset";
    if (!LoadDownloadPackageEntries(reader, *param, names)) {
        Check(names == index && param->FbfSets.empty() && param->DkbTimPath == "\x01unset");
        return 0;
    }
    Check(!param->FbfSets.empty());
    std::set<std::string> taken;
    for (const auto& set : param->FbfSets) {
        Check(set->Files.size() == 2);
        for (const std::string& file : set->Files) {
            Check(known.count(file) == 1);
            Check(taken.insert(file).second);
        }
    }
    for (const std::string* path : {&param->DkbTimPath, &param->DkbImagePath})
        Check(path->empty() || known.count(*path) == 1);
    for (const std::string& name : names)
        Check(known.count(name) == 1 && taken.count(name) == 0);
    return 0;
}

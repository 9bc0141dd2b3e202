// fuzz-lib: imagetools_toolapi
// A download package made of arbitrary cfg.ini text and BinFile.bin bytes
// (the input's first two bytes give the length of the text): the reader
// either refuses it or fills the record with names of the extracted
// container's index, which the engine reads from that container. Nothing is
// ever written outside the program folder.
#include "imagetools/toolapi/download_package.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_folder.h"
#include "imagetools/base/bin_file_reader.h"
#include "imagetools/base/program_folder.h"
#include "imagetools/toolapi/archive_utils.h"

namespace {

std::set<std::string> IndexNames(const std::string& container)
{
    CBinFileReader reader;
    std::vector<std::string> names;
    Check(reader.LoadIndex(container, names));
    return {names.begin(), names.end()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& dir = FuzzFolder("download_package_fuzz");
    const std::string program = dir + "/program";
    static const bool installed = [&] {
        std::filesystem::create_directories(program);
        SetProgramFolderProvider([program] { return program; });
        return true;
    }();
    (void)installed;
    if (size < 2)
        return 0;
    const size_t textSize = std::min<size_t>(size - 2, size_t(data[0]) | size_t(data[1]) << 8);
    const std::string source = dir + "/source";
    std::filesystem::remove_all(source);
    std::filesystem::create_directories(source);
    WriteFuzzFile(source + "/cfg.ini", data + 2, textSize);
    WriteFuzzFile(source + "/BinFile.bin", data + 2 + textSize, size - 2 - textSize);
    const std::string zip = dir + "/pkg.zip";
    std::filesystem::remove(zip);
    if (!CompressFile(source, zip))
        return 0;

    InstanceParam* param = AllocInstanceParam();
    if (PrepareDownloadPackageParam(zip.c_str(), param)) {
        const std::string container = program + "/TmpDownloadPackage/BinFile.bin";
        Check(param->BinFilePath == container);
        const std::set<std::string> index = IndexNames(container);
        for (const auto& set : param->FbfSets)
            for (const std::string& file : set->Files)
                Check(index.count(file) == 1);
        for (const std::string* path : {&param->DkbImagePath, &param->DkbTimPath, &param->ObmImagePath,
                                        &param->QsmImagePath, &param->TzImagePath})
            Check(path->empty() || index.count(*path) == 1);
    }
    DeleteInstanceParam(param);
    for (const std::string& name : FuzzTree(dir))
        Check(name == "program" || name == "source" || name == "pkg.zip" || name.rfind("program/", 0) == 0 ||
              name.rfind("source/", 0) == 0);
    return 0;
}

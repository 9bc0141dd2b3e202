// fuzz-lib: imagetools_blf
// The whole BLF parse over arbitrary bytes. The first input byte decides
// whether the image, patch and key files a BLF may name exist beside it, so
// both the present and the absent paths are exercised. A parse may fail or
// throw the library's exception; it must never crash, leak or hang.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "imagetools/base/program_folder.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/blf/blf_parser.h"

namespace {

const std::string& Folder()
{
    static const std::string folder = [] {
        std::string path = (std::filesystem::temp_directory_path() / ("blf_fuzz_" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(path + "/images");
        SetProgramFolderProvider([path] { return path; });
        std::freopen("/dev/null", "w", stdout);
        return path;
    }();
    return folder;
}

void Write(const std::string& path, const char* data, size_t size)
{
    std::ofstream(path, std::ios::binary).write(data, static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string& dir = Folder();
    const bool present = data[0] & 1;
    for (const char* name : {"obm.bin", "images/uboot.bin", "patch.bin", "tim.bin", "signing.keys"}) {
        const std::string path = dir + "/" + name;
        if (present)
            Write(path, "\x01\x02\x03\x04\x05", 5);
        else
            std::filesystem::remove(path);
    }
    const std::string blf = dir + "/fuzz.blf";
    Write(blf, reinterpret_cast<const char*>(data + 1), size - 1);
    CBlfParser parser;
    try {
        if (data[0] & 2)
            parser.SetSignatureKeyFile(dir + "/signing.keys");
        parser.ParseBlfFile(blf, false, true, true);
    } catch (const CZMRBHDexception&) {
    }
    return 0;
}

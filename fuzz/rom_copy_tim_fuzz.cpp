// fuzz-lib: imagetools_toolapi
// An FBF TIM file of arbitrary bytes read for a rom-copy package's cfg.ini:
// the reader gives one "Image_<i>" line per record it reports, names only
// flat files of the image folder, or refuses the file (a false result or the
// library's exception); it never reads outside the file.
#include "imagetools/toolapi/rom_copy_tim.h"

#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_folder.h"
#include "imagetools/base/zmrbhd_exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& dir = FuzzFolder("rom_copy_tim_fuzz");
    const std::string images = dir + "/images";
    static const bool made = [&] {
        std::filesystem::create_directories(images);
        for (const char* name : {"FBF_h.bin", "UBOT_h.bin", "OBMI_h.bin"})
            WriteFuzzFile(images + "/" + name, reinterpret_cast<const uint8_t*>("x"), 1);
        return true;
    }();
    (void)made;
    const std::string tim = dir + "/FBF_timheader.bin";
    WriteFuzzFile(tim, data, size);
    std::string text;
    try {
        if (!RomCopyTimImageLines(tim, images, text))
            return 0;
    } catch (const CZMRBHDexception&) {
        return 0;
    }
    // "ImageNum=<n>" then n lines, each naming a file without folder parts.
    const size_t first = text.find('\n');
    Check(text.rfind("ImageNum=", 0) == 0 && first != std::string::npos);
    const unsigned long count = std::stoul(text.substr(9, first - 9));
    size_t lines = 0;
    for (size_t at = first + 1; at < text.size(); ++lines) {
        const size_t end = text.find('\n', at);
        Check(end != std::string::npos);
        const std::string line = text.substr(at, end - at);
        const std::string name = line.substr(line.find('=') + 1);
        Check(line.rfind("Image_", 0) == 0 && name.find('/') == std::string::npos && name != "." && name != "..");
        at = end + 1;
    }
    Check(lines == count);
    return 0;
}

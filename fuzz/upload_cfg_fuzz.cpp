// fuzz-lib: imagetools_blf
// Arbitrary text as an upload configuration: the parser appends pieces or
// refuses the file; the list stays bounded and every record carries the
// list's count. It never crashes, leaks or hangs.
#include "imagetools/blf/upload_cfg_parser.h"

#include "imagetools/base/zmrbhd_exception.h"

#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = FuzzFolder("upload_cfg_fuzz") + "/upload.cfg";
    WriteFuzzFile(path, data, size);

    CUploadCfgParser parser;  // a fresh object reads the file anew
    UploadAreaList list;
    uint32_t flashType = 0;
    bool parsed = false;
    try {
        parsed = parser.ParseUploadCfgFile(path, list, flashType);
    } catch (const CZMRBHDexception&) {
    }
    if (!parsed) {
        Check(list.empty());
        return 0;
    }
    Check(!list.empty() && list.size() <= CUploadCfgParser::kMaxPieces);
    for (const auto& record : list) {
        Check(record->PieceCount == static_cast<uint8_t>(list.size()));
        Check(record->ResetTimeDelay <= 255 && record->LengthHighByte == 0);
    }
    return 0;
}

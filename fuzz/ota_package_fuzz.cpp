// fuzz-lib: imagetools_imgprep
// The over-the-air package pipelines on arbitrary image lists and image
// contents: both pipelines either refuse (false or the library's exception)
// or write a "fbf.bin" within the size limit that the FBF reader takes apart
// again, and they never write outside the scratch folder's patch folder and
// program folder.
//
// Input: six bytes of choices, two bytes of the old image's length, the old
// image, then the new image.
//   [0] bit 0 fragment pipeline, bit 1 near search, bit 2 old and new folder
//       the same, bit 3 a second image, bits 4-5 the processor, bit 6 the
//       whole-image pipeline without folders, bit 7 the first image disabled
//   [1] fragment size 4096 << (n & 1), or with bit 7 set 64 << (n & 7)
//       (below the smallest the pipeline takes)
//   [2] image ids: low and high nibble index the id table
//   [3] split size text (low 2 bits) and the package size limit (bit 2)
//   [4] the second image's address offset in 4 KiB steps
//   [5] the second image's erase size in 4 KiB steps
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_folder.h"
#include "fuzz/fuzz_scratch.h"
#include "imagetools/base/program_folder.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/flash/fbf_file.h"
#include "imagetools/imgprep/image_preparer.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kChoices = 6;
constexpr size_t kMaxImage = 12288;

const char* const kIds[] = {"APPI", "ROOT", "KERN", "TIMH", "OBMI", "RBLI", "APPI", "MODM",
                            "SYSI", "FSA1", "ROOT", "RBL1", "DATA", "APPI", "ZIMG", "OSLO"};
const char* const kProcessors[] = {"VESTAMU", "VESTAN", "VESTAT", "VESTAMU"};
const char* const kSplitSizes[] = {"", "0x400", "0x1000", "0"};

std::string IdTag(const std::string& id)
{
    char text[16];
    snprintf(text, sizeof text, "0x%02X%02X%02X%02X", id[0], id[1], id[2], id[3]);
    return text;
}

void AddImage(std::string& text, int n, bool enable, const std::string& id, const std::string& path,
              unsigned long long address, unsigned erase)
{
    char line[1024];
    snprintf(line, sizeof line,
             "%d_Image_Enable = %d\n%d_Image_Tim_Included = 0\n%d_Image_Image_ID = %s\n%d_Image_ID_Name = %s\n"
             "%d_Image_Next_Image_ID = 0xFFFFFFFF\n%d_Image_Path = %s\n%d_Image_Flash_Entry_Address = 0x%llX\n"
             "%d_Image_Load_Address = 0x01000000\n%d_Image_Type = RAW\n%d_Image_Erase_Size = 0x%X\n"
             "%d_Image_Partition_Number = 1\n",
             n, enable ? 1 : 0, n, n, IdTag(id).c_str(), n, id.c_str(), n, n, path.c_str(), n, address, n, n, n,
             erase, n);
    text += line;
}

void Write(const std::string& path, const std::vector<uint8_t>& bytes)
{
    WriteFuzzFile(path, bytes.data(), bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The scratch folder goes at exit, after the engine (made later) has
    // removed its work folders.
    static const FuzzScratch scratch("ota_package_fuzz");
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    const std::string dir = scratch.folder.string();
    const std::string program = dir + "/program";
    static std::unique_ptr<CImagePreparer> engine = [&] {
        fs::create_directories(program);
        SetProgramFolderProvider([program] { return program; });
        return std::make_unique<CImagePreparer>();
    }();
    if (size < kChoices + 2)
        return 0;
    const uint8_t flags = data[0];
    const bool fragments = flags & 1;
    const bool nearSearch = flags & 2;
    const bool sameFolder = flags & 4;
    const bool second = flags & 8;
    const bool noFolders = flags & 0x40;
    const bool firstEnabled = !(flags & 0x80);
    const int fragmentSize = (data[1] & 0x80) ? 64 << (data[1] & 7) : 4096 << (data[1] & 1);
    const size_t oldLength = std::min<size_t>(data[kChoices] | data[kChoices + 1] << 8, size - kChoices - 2);
    const uint8_t* oldBytes = data + kChoices + 2;
    const std::vector<uint8_t> oldImage(oldBytes, oldBytes + std::min(oldLength, kMaxImage));
    const uint8_t* newBytes = oldBytes + oldLength;
    const std::vector<uint8_t> newImage(newBytes, newBytes + std::min<size_t>(data + size - newBytes, kMaxImage));

    // A fresh board, old and new folders and program folder for each input.
    const std::string work = dir + "/work";
    fs::remove_all(work);
    fs::remove_all(program + "/fbf.bin");
    const std::string oldFolder = work + "/old";
    const std::string newFolder = sameFolder ? oldFolder : work + "/new";
    fs::create_directories(oldFolder);
    fs::create_directories(newFolder);
    Write(oldFolder + "/one.bin", oldImage);
    Write(newFolder + "/one.bin", newImage);
    const std::vector<uint8_t> reversed(newImage.rbegin(), newImage.rend());
    Write(oldFolder + "/two.bin", newImage);
    if (!sameFolder)
        Write(newFolder + "/two.bin", reversed);

    std::string text = "[BLF_Version]\nBlf_Version_Number = V2.0.0\n\n[TIM_Configuration]\n";
    text += std::string("Number_of_Images = ") + (second ? "2" : "1") + "\n";
    text += "Trusted = 0\nVersion = 0x00030400\nIssue_Date = 0x20261217\nOEM_UniqueID = 0x0000CAFE\n";
    text += std::string("Processor_Type = ") + kProcessors[(flags >> 4) & 3] + "\nBoot_Flash_Signature = 0x454D4D43\n\n";
    text += "[Flash_Properties]\nFlash_Family = eMMC\nFlash_Block_Size = 0x80000\n";
    text += std::string("OTA_Image_Split_Size = ") + kSplitSizes[data[3] & 3] + "\n";
    if (data[3] & 4)
        text += "Max_OTA_Image_Size = 0x3000\n";
    text += "\n[Flash_Options]\nErase_All_Flash = 0\nReset_BBT = 0\n\n[Image_List]\n";
    AddImage(text, 1, firstEnabled, kIds[data[2] & 15], newFolder + "/one.bin", 0x100000, 0x10000);
    if (second)
        AddImage(text, 2, true, kIds[data[2] >> 4], newFolder + "/two.bin", 0x100000 + (unsigned long long)data[4] * 0x1000,
                 data[5] * 0x1000u);
    const std::string blf = work + "/ota.blf";
    WriteFuzzFile(blf, reinterpret_cast<const uint8_t*>(text.data()), text.size());

    bool ok = false;
    try {
        if (fragments)
            ok = engine->DoPlateforgefileforWebUpgrade(blf, kSplitSizes[data[3] & 3], oldFolder, newFolder,
                                                       fragmentSize, 0, nearSearch);
        else if (noFolders)
            ok = engine->DoPlateforgefileforWebUpgrade(blf, kSplitSizes[data[3] & 3], {}, {});
        else
            ok = engine->DoPlateforgefileforWebUpgrade(blf, kSplitSizes[data[3] & 3], oldFolder, newFolder);
    } catch (const CZMRBHDexception&) {
        ok = false;
    }
    engine->Reset();

    // Patches only in the new folder's patch folder; the package only in the
    // program folder.
    for (const auto& name : FuzzTree(work)) {
        const bool board = name == "ota.blf" || name == "old" || name == "new" || name.rfind("old/", 0) == 0 ||
                           name.rfind("new/", 0) == 0;
        Check(board);
    }
    const std::string package = program + "/fbf.bin";
    if (!ok) {
        fs::remove_all(package);
        return 0;
    }
    Check(fs::is_regular_file(package));
    Check(fs::file_size(package) <= ((data[3] & 4) ? 0x3000u : 0x2000000u));
    // The reader takes every written package apart.
    const std::string split = dir + "/split";
    fs::remove_all(split);
    fs::create_directories(split);
    fs::copy_file(package, split + "/fbf.bin");
    Check(CFBF_File::SplitFbfFile(split + "/fbf.bin") == 0);
    fs::remove_all(split);
    fs::remove_all(package);
    return 0;
}

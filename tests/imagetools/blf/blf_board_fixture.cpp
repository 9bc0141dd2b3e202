/*
 * Sets up board folders on disk, runs the parser and the TIM builder over them and hands the
 * results back as plain values. A test calls CopyBoard first, then Parse on the path it returns,
 * then BuildTimBytes on the same parser, which changes that parser's descriptor. The last two
 * functions work on BLF text alone, for tests that need a variant of a board or a minimal one.
 */
#include "imagetools/blf/blf_board_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/blf/blf_parser.h"
#include "imagetools/tim/image_builder.h"

namespace blftest {

std::string DataPath(const std::string& name)
{
    return std::string(IT_TEST_DATA) + "/blf/" + name;
}

std::string CopyBoard(const it::TempDir& dir, const std::string& blfName)
{
    namespace fs = std::filesystem;
    const std::string target = dir / blfName;
    fs::copy_file(DataPath(blfName), target, fs::copy_options::overwrite_existing);
    // "board_ecdsa521.blf" has the stem "board_ecdsa521", so "board_ecdsa521.keys" is looked for;
    // most boards have no such file, hence the check.
    const std::string stem = fs::path(blfName).stem().string();
    if (fs::exists(DataPath(stem + ".keys")))
        fs::copy_file(DataPath(stem + ".keys"), dir / (stem + ".keys"), fs::copy_options::overwrite_existing);
    fs::create_directories(dir / "images");
    it::WriteFile(dir / "obm.bin", it::RandomBytes(3000, 1));
    it::WriteFile(dir / "images/uboot.bin", it::RandomBytes(5003, 2));
    it::WriteFile(dir / "images/kernel.bin", it::RandomBytes(4096, 3));
    it::WriteFile(dir / "patch.bin", {0x11, 0x22, 0x33, 0x44, 0x55});
    return target;
}

bool Parse(CBlfParser& parser, const std::string& blf, bool readSignature, bool readDtimKey, std::string* out)
{
    // gtest allows one stdout capture at a time, so both the normal and the throwing path must end
    // it before returning.
    testing::internal::CaptureStdout();
    bool ok = false;
    try {
        ok = parser.ParseBlfFile(blf, false, readSignature, readDtimKey);
    } catch (const CZMRBHDexception& e) {
        const std::string printed = testing::internal::GetCapturedStdout();
        // An exception marks the running test as failed and leaves `out` untouched, so tests that
        // expect a throw need another helper.
        ADD_FAILURE() << "parse threw: " << e.GetMessage() << "\n" << printed;
        return false;
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    if (out)
        *out = printed;
    return ok;
}

std::vector<uint8_t> BuildTimBytes(CBlfParser& parser)
{
    CTimDescriptor& tim = parser.GetTimDescriptor();
    // As the image preparation does: a TIM lists only the usable images.
    ImageList& images = tim.GetImageList();
    // The erase works on the descriptor's own list. NumImages must follow it, or the header would
    // announce more records than the list holds.
    std::erase_if(images, [](const auto& image) { return !image->GetImageEnable(); });
    tim.GetTimHeader().NumImages = static_cast<uint32_t>(images.size());
    CImageBuilder builder;
    testing::internal::CaptureStdout();
    const bool ok = builder.BuildTim(tim, static_cast<int>(parser.GetBlfSettings().FlashAddress40Bit),
                                     parser.GetPlatformType(), "", false, tim.IsTrusted(), false);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok) << printed;
    if (!ok || tim.GetImageList().empty())
        return {};
    // The TIM's own entry must come first in the list, since the front image's path is read back
    // as the TIM.
    return it::ReadFile(tim.GetImageList().front()->GetImageFilePath());
}

std::string CutSection(const std::string& text, const std::string& first, const std::string& last, std::string* cut)
{
    // Both markers must occur in the text, and the closing line must end in a newline. With
    // "a\n[X]\nEnd_X\nb\n" the cut runs from 2 to 12 and "a\nb\n" remains. If `first` is on the
    // very first line, rfind gives npos and the + 1 wraps to 0, the start of the text.
    const size_t begin = text.rfind('\n', text.find(first)) + 1;
    const size_t endLine = text.find(last, begin);
    const size_t end = text.find('\n', endLine) + 1;
    if (cut)
        *cut = text.substr(begin, end - begin);
    return text.substr(0, begin) + text.substr(end);
}

}  // namespace blftest

namespace blftest {

// `rest` follows the flash family directly, so keys placed in it before any section header still
// belong to [Flash_Properties].
std::string SmallBlf(const std::string& timLines, const std::string& rest, const std::string& family)
{
    return "[BLF_Version]\nBlf_Version_Number = V3.0.0\n[TIM_Configuration]\n" + timLines +
           "\n[Flash_Properties]\nFlash_Family = " + family + "\n" + rest;
}

}  // namespace blftest

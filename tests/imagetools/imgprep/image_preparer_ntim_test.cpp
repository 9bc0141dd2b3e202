// The NTIM of the FBF files in its general and its skip form: what a failed
// build reports, and the FBF entry of a caller's FBF file.
#include <filesystem>

#include "imagetools/imgprep/imgprep_fixture.h"

namespace fs = std::filesystem;
using imgtest::Capture;
using imgtest::EngineTest;
using imgtest::Le32;
using imgtest::Replace;

namespace image_preparer_ntim_test {

constexpr size_t kFirstImage = 56;  // image records of the TIM header
constexpr size_t kImageRecord = 96;
constexpr size_t kSizeToHash = 20;  // within an image record

TEST_F(EngineTest, AFailedNtimBuildPrintsAndThrowsItsOwnLine)
{
    ProcessBoard(imgtest::BoardText());
    engine->m_VendorDdrImageSets.push_back(std::make_unique<FbfImageSet>());
    engine->m_NtimFbfFileCount = 1;
    // The container has no folder: the NTIM cannot be written.
    container.Reset();
    std::string thrown;
    const std::string out = Capture([&] { engine->CreateNTIMForFBF(); }, &thrown);
    EXPECT_EQ(thrown, "BuildBinFile failed for Ntim of FBF");
    EXPECT_NE(out.find("BuildBinFile failed for Ntim of FBF\n"), std::string::npos) << out;
}

TEST_F(EngineTest, TheSkipFormsFbfEntryHashesTheWholeFbfFile)
{
    // A TIMH that hashes only its first 256 bytes: the FBF file named by the
    // caller is still described whole, as in the general form.
    ProcessBoard(Replace(imgtest::BoardText(), "1_Image_Image_Size_To_Hash_in_bytes = 0xFFFFFFFF",
                         "1_Image_Image_Size_To_Hash_in_bytes = 0x100"));
    const std::string given = boards / "given_fbf.bin";
    it::WriteFile(given, it::RandomBytes(5000, 3));
    engine->StartContainer();
    engine->SetSkipTimGeneration(true);
    engine->m_ScratchPath = given;
    engine->m_VendorDdrImageSets.push_back(std::make_unique<FbfImageSet>());
    std::string thrown;
    const std::string out = Capture([&] { engine->CreateNTIMForFBF(); }, &thrown);
    ASSERT_EQ(thrown, "") << out;

    const auto ntim = Entry(engine->m_TempFolder + "/FBF_timheader.bin");
    ASSERT_GT(ntim.size(), kFirstImage + 2 * kImageRecord);
    EXPECT_EQ(Le32(ntim, 44), 2u);
    const size_t fbfd = kFirstImage + kImageRecord;
    EXPECT_EQ(Le32(ntim, fbfd), 0x46424644u);  // FBFD
    const auto& images = engine->m_FbfTimDescriptor.GetImageList();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(Le32(ntim, fbfd + kSizeToHash), images[1]->GetImageSize());
    EXPECT_GE(images[1]->GetImageSize(), 5000u);
}

}  // namespace image_preparer_ntim_test

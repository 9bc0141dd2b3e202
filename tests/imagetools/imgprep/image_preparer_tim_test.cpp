// TIM generation: main TIM, skip options, output fallback, platform-14 GPP
// handling, vendor-DDR variants and the partition order.
#include <sys/stat.h>

#include <filesystem>

#include "imagetools/erd/erd_base.h"
#include "imagetools/imgprep/imgprep_fixture.h"

namespace fs = std::filesystem;
using imgtest::BoardText;
using imgtest::DataPath;
using imgtest::EngineTest;
using imgtest::Replace;

namespace image_preparer_tim_test {

// The result of GenerateTim itself is dropped, so callers judge a run by its printed text, its
// files and `thrown`. Left null, an exception becomes a test failure inside Capture; passed in, it
// comes back empty when nothing was thrown.
std::string Generate(CImagePreparer& engine, std::string* thrown = nullptr)
{
    return imgtest::Capture([&] { engine.GenerateTim(); }, thrown);
}

TEST_F(EngineTest, GenerateTimBuildsTheMainTimSignedWithTheBlfsKey)
{
    ProcessBoard(BoardText());
    const std::string out = Generate(*engine);
    EXPECT_NE(out.find("\nGenerateTim  Successfully....."), std::string::npos) << out;
    const auto tim = it::ReadFile(boards / "out/tim.bin");
    // Le32 reads without a bounds check, so the size is asserted first. The bound is 256 because a
    // 2048-bit RSA signature takes that many bytes at the end, and a TIM holding nothing else
    // would have no signed part.
    ASSERT_GT(tim.size(), 256u);
    EXPECT_EQ(imgtest::Le32(tim, 44), 4u);  // TIMH, OBMI, QSMI, TZII: the images of type 1
    EXPECT_TRUE(imgtest::OpensslVerifiesTim(
        tim, imgtest::PublicPem(boards.path(), DataPath("test_ds_rsa2048.pem")), boards.path()));
    const ImageList& images = engine->m_Type1Images;
    ASSERT_EQ(images.size(), 4u);
    // Each image names its successor, so the first points at OBMI and the fourth, having none,
    // carries the end mark 0xFFFFFFFF.
    EXPECT_EQ(images[0]->GetNextImageId(), "OBMI");
    EXPECT_EQ(images[3]->GetNextImageIdTag(), "0xFFFFFFFF");
}

TEST_F(EngineTest, SkipOptionsBuildNothing)
{
    ProcessBoard(BoardText());
    // The option is set after ProcessBoard, because that call resets the engine before it reads
    // the board.
    engine->SetSkipTimGeneration(true);
    std::string out = Generate(*engine);
    EXPECT_EQ(out, "\nGenerateTim.....\n");
    // file_size throws for a missing file, so this also shows that processing the board had
    // already left an empty tim.bin on disk and that the skipped run did not fill it.
    EXPECT_EQ(fs::file_size(boards / "out/tim.bin"), 0u);

    // The same engine now takes the option from the BLF. This path announces the skip in its
    // output, whereas the setter above leaves just the GenerateTim heading.
    ProcessBoard(Replace(BoardText(), "Trusted = 1", "Trusted = 1\nSkipTimBuilder = 1"));
    out = Generate(*engine);
    EXPECT_NE(out.find("\nSkip GenerateTim....."), std::string::npos) << out;
    EXPECT_EQ(fs::file_size(boards / "out/tim.bin"), 0u);
}

TEST_F(EngineTest, AnUnwritableTimFolderMovesTheTimIntoTheTempFolder)
{
    it::TempDir root;
    const std::string board = imgtest::WriteBoard(root / "board", BoardText());
    // The empty tim.bin is put in place before the folder is closed. Its size of zero at the end
    // proves that the TIM went elsewhere and the original stayed untouched.
    it::WriteFile(root / "board/out/tim.bin", {});
    fs::create_directories(root / "program");
    chmod((root / "board/out").c_str(), 0555);
    // Root ignores the 0555 mode, so the folder is only unwritable when the engine runs without
    // privileges. The checks are folded into one bool because that is what RunUnprivileged hands
    // back.
    const bool ok = it::RunUnprivileged(root.path(), [&] {
        // The fallback path lies under the program folder, so it is pointed at a folder inside
        // `root` and the expected path is known: program/temp/tim.bin.
        it::ScopedProgramFolder folder(root / "program");
        CBinFileWriter own;
        CImagePreparer unprivileged(&own);
        unprivileged.SetDownloadMode(true);
        std::string thrown;
        const std::string out = imgtest::Capture(
            [&] { unprivileged.ProcessBLF(board, true, true) && unprivileged.GenerateTim(); }, &thrown);
        const std::string fallback = root / "program/temp/tim.bin";
        return thrown.empty() &&
               out.find("Dircetory have not written permission: " + root / "board/out" + ".\n") != std::string::npos &&
               unprivileged.m_Type1TimDescriptor.GetImageList().front()->GetImageFilePath() == fallback &&
               own.Exists(fallback) && fs::file_size(root / "board/out/tim.bin") == 0;
    });
    // Write permission is given back before `root` goes out of scope, since files in a folder
    // without it cannot be deleted by an ordinary user.
    chmod((root / "board/out").c_str(), 0755);
    EXPECT_TRUE(ok);
}

TEST_F(EngineTest, Platform14BuildsTheMainTimWithoutItsGppPackage)
{
    std::string board = Replace(BoardText(), "Processor_Type = VESTAMU", "Processor_Type = VESTAQ_A0");
    // The GPP package is inserted right before the end marker, which makes it the last package
    // parsed. The checks below rely on this when they take `packages.back()`.
    board = Replace(board, "End_Extended_Reserved_Data",
                    "GPP\nGPP_PID = GPP1\nGPPOperations\nGPP_IGNORE_INST_TO = 1\nEnd_GPPOperations\nEnd_GPP\n"
                    "End_Extended_Reserved_Data");
    ProcessBoard(board);
    ASSERT_EQ(engine->m_PlatformType, 14);
    std::string thrown;
    Generate(*engine, &thrown);
    ASSERT_EQ(thrown, "");
    const CTimDescriptor& main = engine->m_Type1TimDescriptor;
    const auto& packages = main.GetExtendedReservedData().Packages;
    ASSERT_FALSE(packages.empty());
    EXPECT_EQ(packages.back()->GetErdType(), static_cast<int>(ErdPackageType::GPPInitialization));
    const auto tim = it::ReadFile(boards / "out/tim.bin");
    ASSERT_GT(tim.size(), 56u);
    // The descriptor still holds the GPP package after the run, but the written header must not
    // count it. If the reserved area were 500 bytes with a GPP package of 20, the word at offset
    // 52 would have to read 480.
    EXPECT_EQ(imgtest::Le32(tim, 52), main.GetTimHeader().SizeOfReserved - packages.back()->GetSize());
}

TEST_F(EngineTest, VendorDdrPairingsGetTheirOwnTims)
{
    // 0x0106 has no vendor package and gives no variant; the repeated pairing
    // keeps the first path.
    ProcessBoard(imgtest::WithVendorDdr(BoardText(), {"0x0104"},
                                        {"3", "0x0104", "4", "0x0106", "8", "0x0104", "4"}, {"0x100000000"}));
    std::string thrown;
    Generate(*engine, &thrown);
    ASSERT_EQ(thrown, "");
    const std::string vendorTim = boards / "out/DDR_SAMSUNG_2.0G4_tim.bin";
    ASSERT_EQ(engine->m_VendorTimFiles.size(), 1u);
    // The key text is the PID with the size appended, so "0x0104" and "4" give "0x01044". The
    // repeated pairing yields the same key, which is why one entry remains.
    EXPECT_EQ((engine->m_VendorTimFiles[{"0x01044", 1}]), vendorTim);
    ASSERT_EQ(engine->m_VendorTimImages.size(), 1u);
    EXPECT_EQ(engine->m_VendorTimImages[0]->McpKey, "0x01044");
    EXPECT_EQ(engine->m_VendorTimImages[0]->Images.front()->GetImageFilePath(), vendorTim);
    const std::string pub = imgtest::PublicPem(boards.path(), DataPath("test_ds_rsa2048.pem"));
    EXPECT_TRUE(imgtest::OpensslVerifiesTim(it::ReadFile(vendorTim), pub, boards.path()));
    EXPECT_TRUE(imgtest::OpensslVerifiesTim(it::ReadFile(boards / "out/tim.bin"), pub, boards.path()));
    // The main TIM's own image keeps its path.
    EXPECT_EQ(engine->m_Type1TimDescriptor.GetImageList().front()->GetImageFilePath(), boards / "out/tim.bin");

    // Vendor packages without a map cannot be built.
    ProcessBoard(imgtest::WithVendorDdr(BoardText(), {"0x0104"}, {}, {}));
    Generate(*engine, &thrown);
    EXPECT_EQ(thrown, "PrepareforVendorTimFiles for TIM failed");
}

TEST_F(EngineTest, TimhFoundInAnEarlierRunDoesNotCountForTheNext)
{
    ProcessBoard(BoardText());
    // No `thrown` is passed here, so an exception in this first run fails the test instead of
    // passing for the expected one below.
    imgtest::Capture([&] { engine->PrepareTimIncludedList(true, false, false); });
    ASSERT_TRUE(engine->m_TimhIncluded);
    // The same engine is used again on purpose: a flag left over from the first run would hide
    // that this board no longer includes its TIMH.
    ProcessBoard(Replace(BoardText(), "1_Image_Tim_Included = 1", "1_Image_Tim_Included = 0"));
    std::string thrown;
    imgtest::Capture([&] { engine->PrepareTimIncludedList(true, false, false); }, &thrown);
    EXPECT_EQ(thrown, "TIMH file is not included but it is enable!\n");
}

TEST(ComparePartitionOrder, OrdersByAddressInsideThePartitionAndByPartitionOutside)
{
    auto image = [](uint32_t partition, const std::string& address) {
        CImageDescription d;
        d.SetPartitionNumber(partition);
        d.SetFlashEntryAddress(address);
        // The path spells out partition and address, so the mismatch message shows which of the
        // two images was reported.
        d.SetImageFilePath("p" + std::to_string(partition) + "_" + address);
        return d;
    };
    const CImagePreparer::ComparePartitionOrder less(1);
    // The second address is 2^32. Cut to 32 bits it would become 0 and sort before 0x1000, so this
    // pair needs a comparison over the full width.
    EXPECT_TRUE(less(image(1, "0x0000001000"), image(1, "0x0100000000")));
    EXPECT_FALSE(less(image(1, "0x0100000000"), image(1, "0x0000001000")));
    // Neither image is in partition 1, so the partition decides: 0 comes before 2 although address
    // 0x9 is above 0x1.
    EXPECT_TRUE(less(image(0, "0x9"), image(2, "0x1")));
    EXPECT_FALSE(less(image(2, "0x1"), image(0, "0x9")));
    const auto a = image(1, "0x1");
    const auto b = image(2, "0x2");
    // With one image inside partition 1 and one outside, the answer is false in both directions,
    // and the message names the outside image whichever side it stands on.
    std::string out = imgtest::Capture([&] { EXPECT_FALSE(less(a, b)); });
    EXPECT_EQ(out, "tim partition number is mismatch for file  \"p2_0x2\" failed!\n");
    out = imgtest::Capture([&] { EXPECT_FALSE(less(b, a)); });
    EXPECT_EQ(out, "tim partition number is mismatch for file  \"p2_0x2\" failed!\n");
}

TEST_F(EngineTest, NandVendorTimsTakeTheBootFlashSignOfTheirNandSignature)
{
    // On NAND the second half of a pairing is a NAND id, not an eMMC size, so this map holds the
    // single pairing (0x0108, 0xDA).
    std::string board = imgtest::WithVendorDdr(BoardText(), {"0x0108"}, {"1", "0x0108", "0xDA"}, {});
    board = Replace(board, "Flash_Family = eMMC", "Flash_Family = NAND\nNand_Signature_Number = 1");
    // This section links the pairing to a signature: id 0xDA is listed under signature 1, whose
    // value is 0x2C, and that value is expected in the vendor TIM's word at offset 40.
    board += "\n[Nand_Images_list_Property]\n1_NandSign_Value = 0x2C\n1_NandSign_NandIdNumber = 1\n"
             "1_NandSign_1_NandId = 0xDA\n1_NandSign_1_NandSize = 256MB\n1_NandSign_1_NandId_ImageNumber = 0\n";
    ProcessBoard(board);
    ASSERT_EQ(engine->m_FlashType, 0);
    std::string thrown;
    Generate(*engine, &thrown);
    ASSERT_EQ(thrown, "");
    const auto vendor = it::ReadFile(boards / "out/DDR_SAMSUNG_128M0xDA_tim.bin");
    ASSERT_GT(vendor.size(), 56u);
    EXPECT_EQ(imgtest::Le32(vendor, 40), 0x2Cu);
    // The main TIM keeps the BLF's own signature word.
    EXPECT_EQ(imgtest::Le32(it::ReadFile(boards / "out/tim.bin"), 40), 0x454D4D43u);

    // A pairing whose NAND id no signature lists cannot be built.
    ProcessBoard(Replace(board, "1_NandSign_1_NandId = 0xDA", "1_NandSign_1_NandId = 0xDC"));
    const std::string out = Generate(*engine, &thrown);
    EXPECT_EQ(thrown, "PrepareforVendorTimFiles for TIM failed");
    EXPECT_NE(out.find("GetNandSignatureFromVendorDdrPid failed."), std::string::npos);
}

TEST_F(EngineTest, ATimInTheContainerKeepsRoomForItsPrefixedFbfImages)
{
    // With the TIM files already made, FBF images are copied with their id
    // in front into the container after the TIM's own entry, while the TIM
    // is still being written.
    ProcessBoard(Replace(BoardText(), "Trusted = 1", "Trusted = 0"));
    CTimDescriptor tim = engine->m_TimDescriptor;
    ImageList& images = tim.GetImageList();
    images.resize(3);
    images[0]->SetImageFilePath(engine->m_TempFolder + "/tim.bin");
    images[1]->SetImageFileType("FBF");
    // The header count has to follow the shortened list, because it is set separately from the
    // list's length.
    tim.GetTimHeader().NumImages = 3;
    bool ok = false;
    const std::string out = imgtest::Capture([&] { ok = engine->BuildTimFile(tim, false, true, false, false); });
    ASSERT_TRUE(ok) << out;
    const auto bytes = Entry(engine->m_TempFolder + "/tim.bin");
    // The header takes 56 bytes and each image record 96, so three records end at 344 and the
    // third starts at 56 + 2 * 96 = 248.
    ASSERT_GT(bytes.size(), 56u + 3 * 96);
    EXPECT_EQ(imgtest::Le32(bytes, 56 + 2 * 96), 0x51534D49u);  // the third record, written after the copy
    EXPECT_TRUE(container.Exists(engine->m_TempFolder + "/obm_h.bin"));
}

}  // namespace image_preparer_tim_test

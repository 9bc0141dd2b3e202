// The DKB list by platform and the DKB TIM.
#include <filesystem>

#include "imagetools/imgprep/imgprep_fixture.h"

namespace fs = std::filesystem;
using imgtest::BoardText;
using imgtest::DataPath;
using imgtest::EngineTest;
using imgtest::Le32;
using imgtest::Replace;

namespace image_preparer_dkb_test {

// Records stand one after another from byte 56, so image i starts at 56 + i * 96, with its own id
// first and the next image's id four bytes later. The fourth record therefore starts at 344.
constexpr size_t kImageRecord = 96;  // image record of a version 0x30400 TIM

// Turns each image into "id>next id" text, so one comparison checks the order, the ids and the
// links together. The tags are compared as text, so the case of the hex digits counts.
std::vector<std::string> Chain(const ImageList& images)
{
    std::vector<std::string> chain;
    for (const auto& image : images)
        chain.push_back(image->GetImageIdTag() + ">" + image->GetNextImageIdTag());
    return chain;
}

// The board with a seventh image appended.
std::string WithImage(const std::string& board, const std::string& lines)
{
    // The count and the new entry have to change together: the count becomes 7, so the keys in
    // `lines` must carry the prefix 7_. They go in just before the reserved data, at the end of
    // the image entries.
    return Replace(Replace(board, "Number_of_Images = 6", "Number_of_Images = 7"), "[Reserved_Data]",
                   lines + "\n[Reserved_Data]");
}

TEST_F(EngineTest, TrustedPlatform13DkbTimChainsTimhDkbQsmAndTrustZone)
{
    ProcessBoard(BoardText());
    std::string thrown;
    const std::string out = imgtest::Capture([&] { engine->GenerateDKBTim(); }, &thrown);
    ASSERT_EQ(thrown, "") << out;
    EXPECT_NE(out.find("Platform is CORVID2.....\n\n"), std::string::npos);
    // Each entry's next id must be the id of the entry after it, and 0xFFFFFFFF closes the list.
    EXPECT_EQ(Chain(engine->m_DkbImages),
              (std::vector<std::string>{"0x54494D48>0x444b4249", "0x444b4249>0x51534D49", "0x51534D49>0x545A4949",
                                        "0x545A4949>0xFFFFFFFF"}));
    const std::string dkbTim = program / "temp/DKB_timheader.bin";
    EXPECT_EQ(engine->m_BlfSettings.DkbTimHeaderPath, dkbTim);
    // This board has no OBM2 image, so the DKB is taken from the OBM and both settings name the
    // same file.
    EXPECT_EQ(engine->m_BlfSettings.DkbBinPath, boards / "boot/obm.bin");
    EXPECT_EQ(engine->m_BlfSettings.ObmImagePath, boards / "boot/obm.bin");
    EXPECT_EQ(engine->m_BlfSettings.EnginePath1, boards / "boot/qsm.bin");
    EXPECT_EQ(engine->m_BlfSettings.EnginePath2, boards / "boot/tz.bin");
    EXPECT_EQ(engine->m_DkbTimPartition, 1);

    // The DKB TIM is an entry of BinFile.bin, signed with the BLF's key.
    EXPECT_FALSE(fs::exists(dkbTim));
    const auto tim = Entry(dkbTim);
    ASSERT_GT(tim.size(), 256u);
    EXPECT_TRUE(imgtest::OpensslVerifiesTim(tim, imgtest::PublicPem(boards.path(), DataPath("test_ds_rsa2048.pem")),
                                            boards.path()));
    EXPECT_EQ(Le32(tim, 40), 0x4E414E1Eu);  // BootFlashSign of the DKB TIM
    EXPECT_EQ(Le32(tim, 44), 4u);
    // The written ids are compared as numbers, so the lower-case tag 0x444b4249 in the list and
    // 0x444B4249 here are the same value.
    const uint32_t ids[] = {0x54494D48, 0x444B4249, 0x51534D49, 0x545A4949};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(Le32(tim, 56 + i * kImageRecord), ids[i]) << i;
    // The next id of the last record, at 56 + 288 + 4 = 348, holds the same end mark as the list
    // in memory.
    EXPECT_EQ(Le32(tim, 56 + 3 * kImageRecord + 4), 0xFFFFFFFFu);
}

TEST_F(EngineTest, UntrustedDkbListsHashNothing)
{
    const struct {
        std::string processor;
        std::string hash;  // hash algorithm id the entries keep
    } cases[] = {{"VESTAMU", "SHA-256"}, {"VESTAS", ""}};
    for (const auto& c : cases) {
        // For the first case the inner change is all that matters, as VESTAMU is replaced by
        // itself; the second also switches the processor.
        ProcessBoard(Replace(Replace(BoardText(), "Trusted = 1", "Trusted = 0"), "VESTAMU", c.processor));
        std::string thrown;
        const std::string out = imgtest::Capture([&] { engine->GenerateDKBTim(); }, &thrown);
        ASSERT_EQ(thrown, "") << out;
        // With Trusted = 0 the header gets the name DKB_ntimheader.bin instead of
        // DKB_timheader.bin.
        EXPECT_EQ(engine->m_BlfSettings.DkbTimHeaderPath, program / "temp/DKB_ntimheader.bin");
        for (const auto& image : engine->m_DkbImages) {
            // A size of 0 is what turns hashing off: the VESTAMU entries still carry SHA-256 as
            // their algorithm.
            EXPECT_EQ(image->GetImageSizeToHash(), 0u) << c.processor;
            EXPECT_EQ(image->GetHashAlgorithmId(), c.hash) << c.processor;
        }
        EXPECT_FALSE(Entry(program / "temp/DKB_ntimheader.bin").empty());
    }
}

TEST_F(EngineTest, Obm2IsTheDkbImageEvenBesideAnObmiOfType1)
{
    ProcessBoard(WithImage(BoardText(), "7_Image_Enable = 1\n7_Image_Tim_Included = 0\n7_Image_Image_ID = 0x4F424D32\n"
                                        "7_Image_ID_Name = OBM2\n7_Image_Path = boot/uboot.bin\n"
                                        "7_Image_Image_Size_To_Hash_in_bytes = 0x100\n"
                                        "7_Image_Hash_Algorithm_ID = SHA-256"));
    std::string thrown;
    imgtest::Capture([&] { engine->GenerateDKBTim(); }, &thrown);
    ASSERT_EQ(thrown, "");
    // Entry 0 is the TIM header, so the DKB image is entry 1.
    const CImageDescription& dkb = *engine->m_DkbImages[1];
    EXPECT_EQ(dkb.GetImageIdTag(), "0x444b4249");
    EXPECT_EQ(dkb.GetImageFilePath(), boards / "boot/uboot.bin");
    // The size to hash is not carried over from the board: the entry there says 0x100, while the
    // DKB entry gets 0xFFFFFFFF.
    EXPECT_EQ(dkb.GetImageSizeToHash(), 0xFFFFFFFFu);
    EXPECT_EQ(engine->m_BlfSettings.DkbBinPath, boards / "boot/uboot.bin");
}

TEST_F(EngineTest, DkbListFailures)
{
    // A missing security-core file on platform 14 names that file.
    ProcessBoard(Replace(BoardText(), "VESTAMU", "VESTAQ_A0"));
    // The file goes away only after the board has been processed, so it is the DKB step that finds
    // it missing.
    fs::remove(boards / "boot/qsm.bin");
    std::string thrown;
    std::string out = imgtest::Capture([&] { engine->GenerateDKBTim(); }, &thrown);
    EXPECT_NE(out.find(boards / "boot/qsm.bin file must be exist to start"), std::string::npos) << out;
    // The exception has the general text for the platform; only the printed output names the
    // missing file, so both are checked.
    EXPECT_EQ(thrown, "ERROR in Prepare MRLW_A0 DKBlist to be download into BootRom! NO OBMI in image list or not "
                      "Appoint FlasherLoadAddress in blf\n");

    // Changing the last byte of the id from 0x49 to 0x58 leaves the image and its file in place,
    // but no image has the OBM's id any more.
    ProcessBoard(Replace(BoardText(), "2_Image_Image_ID = 0x4F424D49", "2_Image_Image_ID = 0x4F424D58"));
    imgtest::Capture([&] { engine->GenerateDKBTim(); }, &thrown);
    EXPECT_EQ(thrown, "OBMImage is NULL in prepareDKB list ");

    // The first image is still listed, but with Tim_Included = 5 it does not count as a TIM.
    ProcessBoard(Replace(BoardText(), "1_Image_Tim_Included = 1", "1_Image_Tim_Included = 5"));
    imgtest::Capture([&] { engine->GenerateDKBTim(); }, &thrown);
    EXPECT_EQ(thrown, "ERROR in Prepare CORVID2 DKBTimHeader to be download into BootRom! NO TIM in image list.\n");
}

TEST_F(EngineTest, Slk2DkbListSendsTheObmAndTheSecurityCore)
{
    ProcessBoard(BoardText());
    imgtest::Capture([&] { EXPECT_TRUE(engine->PrepareDKBlist(2)); });
    // The DKB and OBM entries both link to 0x51534D49, so following the links from the TIM header
    // passes over the OBM, although it is in the list.
    EXPECT_EQ(Chain(engine->m_DkbImages),
              (std::vector<std::string>{"0x54494D48>0x444b4249", "0x444b4249>0x51534D49", "0x4F424D49>0x51534D49",
                                        "0x51534D49>0xFFFFFFFF"}));
    EXPECT_EQ(engine->m_DkbImages[1]->GetImageFilePath(), boards / "boot/obm.bin");

    // Without an image of the security core's id the call still succeeds; the list drops from four
    // entries to three and ends with the OBM.
    ProcessBoard(Replace(BoardText(), "3_Image_Image_ID = 0x51534D49", "3_Image_Image_ID = 0x51534D58"));
    imgtest::Capture([&] { EXPECT_TRUE(engine->PrepareDKBlist(2)); });
    ASSERT_EQ(engine->m_DkbImages.size(), 3u);
    EXPECT_EQ(engine->m_DkbImages.back()->GetImageIdTag(), "0x4F424D49");
}

TEST_F(EngineTest, Platform6DkbTimLeavesTheEscapeSequenceOut)
{
    // The package goes in before the end mark, which makes it part of the board's reserved data.
    ProcessBoard(Replace(Replace(BoardText(), "VESTAMU", "VESTAP"), "[End_Reserved_Data]",
                         "ESCAPE_SEQUENCE\nEnabled = 1\nEnd_ESCAPE_SEQUENCE\n[End_Reserved_Data]"));
    std::string thrown;
    imgtest::Capture([&] { engine->GenerateDKBTim(); }, &thrown);
    ASSERT_EQ(thrown, "");
    // FindReservedPackage takes a non-const reference, hence the cast; a null result means the
    // package is absent.
    auto escape = [](const CTimDescriptor& tim) {
        return CImagePreparer::FindReservedPackage(const_cast<CTimDescriptor&>(tim), "ESCAPE_SEQUENCE") != nullptr;
    };
    EXPECT_TRUE(escape(engine->m_TimDescriptor));
    EXPECT_FALSE(escape(engine->m_DkbTimDescriptor));
    const auto tim = Entry(program / "temp/DKB_timheader.bin");
    ASSERT_GT(tim.size(), 56u);
    // The word at offset 52 of the written TIM must agree with the descriptor, so the package is
    // missing from the size in the file too.
    EXPECT_EQ(Le32(tim, 52), engine->m_DkbTimDescriptor.GetTimHeader().SizeOfReserved);
    // The two reserved areas differ by exactly the 12 bytes of the escape sequence package.
    EXPECT_EQ(engine->m_TimDescriptor.GetTimHeader().SizeOfReserved,
              engine->m_DkbTimDescriptor.GetTimHeader().SizeOfReserved + 12);
}

TEST_F(EngineTest, DkbFromObmIsTheObmWithTheDkbIdInFront)
{
    ProcessBoard(BoardText());
    bool ok = false;
    imgtest::Capture([&] { ok = engine->MakeDkbFromObm(boards / "dkb.bin"); });
    ASSERT_TRUE(ok);
    std::vector<uint8_t> expected = {0x49, 0x42, 0x4B, 0x44};  // 0x444B4249, little-endian
    const auto obm = it::ReadFile(boards / "boot/obm.bin");
    // The OBM follows unchanged, so the DKB file is exactly four bytes longer than the OBM.
    expected.insert(expected.end(), obm.begin(), obm.end());
    EXPECT_EQ(it::ReadFile(boards / "dkb.bin"), expected);

    // With no image of the OBM's id there is nothing to copy, and the call reports that by
    // throwing.
    ProcessBoard(Replace(BoardText(), "2_Image_Image_ID = 0x4F424D49", "2_Image_Image_ID = 0x4F424D58"));
    std::string thrown;
    imgtest::Capture([&] { engine->MakeDkbFromObm(boards / "dkb2.bin"); }, &thrown);
    EXPECT_EQ(thrown, "OBM file don't exist!\n");
}

}  // namespace image_preparer_dkb_test

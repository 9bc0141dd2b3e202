// DTIM entries from the image maps and the DTIM files built from them.
#include <algorithm>
#include <filesystem>

#include "imagetools/erd/ddr_initialization.h"
#include "imagetools/erd/image_maps.h"
#include "imagetools/imgprep/imgprep_fixture.h"

namespace fs = std::filesystem;
using imgtest::BoardText;
using imgtest::DataPath;
using imgtest::EngineTest;
using imgtest::Le32;
using imgtest::Replace;

namespace image_preparer_dtim_test {

// Checks how the image maps in a board's extended reserved data turn into the DTIM entries of
// m_DtimImages, and how those entries turn into signed files under boards/boot. ProcessBoard loads
// board text into the engine; a test then calls FindIMAPPackage to look at the entries, or
// HandleDTIMFiles to get files. Some tests change the parsed packages in between, so such a change
// has to follow ProcessBoard and precede the call under test. The built files are judged by their
// signature and by the counts and sizes at fixed header offsets.
CImageMapInfo& FirstMap(CImagePreparer& engine)
{
    for (auto& package : engine.m_TimDescriptor.GetExtendedReservedData().Packages) {
        if (package->GetErdType() == static_cast<int>(ErdPackageType::ImageMaps))
            return *static_cast<CImageMaps&>(*package).GetMapList().front();
    }
    throw std::runtime_error("no image maps");
}

// Searches the whole image for the four bytes instead of reading a key table, so a hit proves that
// the key id is present, not which entry holds it.
bool HasEnckKey(const std::vector<uint8_t>& tim)
{
    const uint8_t enck[] = {'K', 'C', 'N', 'E'};  // 0x454E434B, little-endian
    return std::search(tim.begin(), tim.end(), std::begin(enck), std::end(enck)) != tim.end();
}

TEST_F(EngineTest, ImageMapsBecomeDtimEntries)
{
    ProcessBoard(BoardText());
    ASSERT_TRUE(engine->FindIMAPPackage());
    // Asserted rather than expected, because the lines below index both entries.
    ASSERT_EQ(engine->m_DtimImages.size(), 2u);
    const CImageDescription& primary = *engine->m_DtimImages[0];
    EXPECT_EQ(primary.GetImageFilePath(), boards / "boot/DTim.Primary");
    EXPECT_EQ(primary.GetImageId(), "TIM1");
    EXPECT_EQ(primary.GetTimIncluded(), 2u);
    EXPECT_EQ(primary.GetImageFileType(), "DTIM");
    EXPECT_EQ(primary.GetFlashEntryAddress(), "0x0000100000");
    // The same place counted in 512-byte blocks: 0x100000 / 512 = 0x800. The byte address above
    // keeps its ten digits.
    EXPECT_EQ(primary.GetFlashEntryBlockAddress(), "0x00000800");
    EXPECT_EQ(primary.GetTimFlashEntryAddress(), "0x00000800");
    EXPECT_EQ(primary.GetLoadAddress(), "0xFFFFFFFF");
    EXPECT_EQ(primary.GetImageSizeToHash(), 0xFFFFFFFFu);
    EXPECT_EQ(primary.GetHashAlgorithmId(), "SHA-256");
    EXPECT_TRUE(primary.GetImageEnable());
    EXPECT_EQ(FirstMap(*engine).GetFieldValues()[CImageMapInfo::kFlashAddressLo], "0x0000100000");
    EXPECT_EQ(engine->m_DtimImages[1]->GetImageFilePath(), boards / "boot/DTim.CP");
    EXPECT_EQ(engine->m_DtimImages[1]->GetTimIncluded(), 4u);
    // A disabled map still yields an entry; it is left to HandleDTIMFiles to pass over it.
    EXPECT_FALSE(engine->m_DtimImages[1]->GetImageEnable());

    // The version decides the address form: V2.2.0 gives ten digits and a TIM address in blocks,
    // V3.0.0 gives eight digits and the byte address in both places. The image type decides file
    // name and TIM number, so type 3 gives DTim.PPsetting with 6 and type 12 gives DTim.CustType3
    // with 12.
    const struct {
        std::string version;
        std::string type;
        std::string name;
        uint32_t timIncluded;
        std::string address;
        std::string timAddress;
    } cases[] = {
        {"V2.2.0", "3", "DTim.PPsetting", 6, "0x0000100000", "0x00000800"},
        {"V3.0.0", "3", "DTim.PPsetting", 6, "0x00100000", "0x00100000"},
        {"V3.0.0", "12", "DTim.CustType3", 12, "0x00100000", "0x00100000"},
    };
    for (const auto& c : cases) {
        // For the first row the inner replacement puts the same version back. The partition is
        // raised to 2 so that the partition check below cannot pass on the board's usual value.
        ProcessBoard(Replace(Replace(BoardText(), "V2.2.0", c.version), "1_Partition = 0x1", "1_Partition = 0x2"));
        // Set on the parsed map, so it must come after ProcessBoard, which loads the board anew
        // for each row, and before FindIMAPPackage reads it.
        FirstMap(*engine).GetFieldValues()[CImageMapInfo::kImageType] = c.type;
        ASSERT_TRUE(engine->FindIMAPPackage());
        const CImageDescription& entry = *engine->m_DtimImages[0];
        EXPECT_EQ(entry.GetImageFilePath(), boards / ("boot/" + c.name));
        EXPECT_EQ(entry.GetTimIncluded(), c.timIncluded);
        EXPECT_EQ(entry.GetPartitionNumber(), 2u);
        EXPECT_EQ(entry.GetFlashEntryAddress(), c.address) << c.version;
        EXPECT_EQ(entry.GetTimFlashEntryAddress(), c.timAddress) << c.version;
    }
}

TEST_F(EngineTest, RefusedImageTypesAndMissingImages)
{
    ProcessBoard(BoardText());
    // Image type 5 stands for no DTIM: the entries before it stay.
    for (auto& package : engine->m_TimDescriptor.GetExtendedReservedData().Packages) {
        if (package->GetErdType() == static_cast<int>(ErdPackageType::ImageMaps))
            static_cast<CImageMaps&>(*package).GetMapList()[1]->GetFieldValues()[CImageMapInfo::kImageType] = "5";
    }
    // Starts as true, so that the false expected below can come only from the call.
    bool ok = true;
    std::string out = imgtest::Capture([&] { ok = engine->FindIMAPPackage(); });
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("Unknow iamgetype:5"), std::string::npos);
    // The first map was turned into an entry before the second one was refused, and the failure
    // does not take it back.
    EXPECT_EQ(engine->m_DtimImages.size(), 1u);

    // Image maps with no image to take the hash algorithm from.
    engine->m_DtimImages.clear();
    // The image maps live in the reserved data and survive this, so the call still finds maps but
    // has no image left for the hash algorithm.
    engine->m_TimDescriptor.DiscardImages();
    std::string thrown;
    imgtest::Capture([&] { engine->FindIMAPPackage(); }, &thrown);
    EXPECT_NE(thrown.find("no image to take the DTIM hash algorithm from"), std::string::npos) << thrown;

    // Without extended reserved data there is nothing to prepare.
    engine->m_DtimImages.clear();
    // With no packages there are no maps either; PreProcessDTIMFiles counts that as success and
    // leaves both the list and the folder without a DTIM.
    engine->m_TimDescriptor.GetExtendedReservedData().Packages.clear();
    imgtest::Capture([&] { EXPECT_TRUE(engine->PreProcessDTIMFiles()); });
    EXPECT_TRUE(engine->m_DtimImages.empty());
    EXPECT_FALSE(fs::exists(boards / "boot/DTim.Primary"));
}

TEST_F(EngineTest, HandleDtimFilesBuildsSignedDtimsWithTheirEnckKey)
{
    ProcessBoard(BoardText());
    bool ok = false;
    // The argument is the flag for building disabled DTIMs too. False leaves the CP one out here,
    // and the second call on the same engine passes true to get it.
    std::string out = imgtest::Capture([&] { ok = engine->HandleDTIMFiles(false); });
    ASSERT_TRUE(ok) << out;
    const std::string dtimPub = imgtest::PublicPem(boards.path(), DataPath("test_dtim_rsa2048.pem"));
    const auto primary = it::ReadFile(boards / "boot/DTim.Primary");
    // Guards the reads at fixed offsets below, which need at least 56 bytes.
    ASSERT_GT(primary.size(), 256u);
    EXPECT_TRUE(imgtest::OpensslVerifiesTim(primary, dtimPub, boards.path()));
    EXPECT_EQ(Le32(primary, 44), 2u);  // the DTIM entry and OSLO
    EXPECT_EQ(Le32(primary, 48), 1u);  // the ENCK key
    EXPECT_TRUE(HasEnckKey(primary));
    // The primary DTIM carries the NERA package: 16 bytes of framing, 8 of
    // package head and its values.
    const CReservedPackageData* nera =
        CImagePreparer::FindReservedPackage(engine->m_TimDescriptor, "NERA_CUMIZED_INFO_TRANSFER_TOAP_ID");
    ASSERT_NE(nera, nullptr);
    EXPECT_EQ(Le32(primary, 52), 16 + nera->GetSize());
    // The disabled CP DTIM waits for the all-flag.
    EXPECT_EQ(fs::file_size(boards / "boot/DTim.Primary"), primary.size());
    EXPECT_FALSE(fs::exists(boards / "boot/DTim.CP"));

    out = imgtest::Capture([&] { ok = engine->HandleDTIMFiles(true); });
    ASSERT_TRUE(ok) << out;
    const auto cp = it::ReadFile(boards / "boot/DTim.CP");
    ASSERT_GT(cp.size(), 256u);
    EXPECT_TRUE(imgtest::OpensslVerifiesTim(cp, dtimPub, boards.path()));
    // Just the DTIM's own entry, against two in the primary one.
    EXPECT_EQ(Le32(cp, 44), 1u);
    EXPECT_EQ(Le32(cp, 52), 0u);  // no reserved data
}

TEST_F(EngineTest, SkipTimBuilderPreparesAndBuildsNoDtimFile)
{
    // The new setting is added as a line of its own directly after Trusted, so it lands in the
    // same section.
    ProcessBoard(Replace(BoardText(), "Trusted = 1", "Trusted = 1\nSkipTimBuilder = 1"));
    bool ok = false;
    // Called with true, so the missing CP file below is due to the skip and not to its disabled
    // state.
    const std::string out = imgtest::Capture([&] { ok = engine->HandleDTIMFiles(true); });
    EXPECT_TRUE(ok);
    EXPECT_NE(out.find("\nSkip Generating DTIM image bin ....\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(boards / "boot/DTim.Primary"));
    EXPECT_FALSE(fs::exists(boards / "boot/DTim.CP"));
}

TEST_F(EngineTest, PpSettingDtimIsBuiltPerDdrVariantWithItsOwnReservedSize)
{
    std::string board = Replace(BoardText(), "1_Image_Type = PRIMARYIMAGE", "1_Image_Type = PPSETINGIMAG");
    // Gives the board's own DDR package PP instructions, so that its DTIM has something to carry
    // in the reserved data.
    board = Replace(board, "WRITE = <0xD4282800, 0x1>",
                    "WRITE = <0xD4282800, 0x1>\nPP_TABLEHEADER = <0x10, 0x14, 0x18>\nPP_WRITE = <1, 2, 3>");
    ProcessBoard(imgtest::WithVendorDdr(board, {"0x0104"}, {"1", "0x0104", "4"}, {"0x100000000"}));
    // The vendor's script has no PP instruction: its variant has no DDR package.
    for (auto& package : engine->m_TimDescriptor.GetExtendedReservedData().Packages) {
        // Only the vendor package is stripped. The board's own one keeps its PP instructions,
        // which is what makes the two files differ.
        if (package->GetErdType() == static_cast<int>(ErdPackageType::VendorDDRInitialization))
            static_cast<CVendorDDRInitialization&>(*package).GetScript().RemovePpInstructions();
    }
    bool ok = false;
    std::string thrown;
    const std::string out = imgtest::Capture([&] { ok = engine->HandleDTIMFiles(false); }, &thrown);
    ASSERT_TRUE(ok) << out << thrown;
    const auto own = it::ReadFile(boards / "boot/DTim.PPsetting");
    const auto vendor = it::ReadFile(boards / "boot/DDR_SAMSUNG_2.0G4_DTim.PPsetting");
    // The reserved size is the four bytes at offset 52, so a file must reach past byte 55 for the
    // reads below.
    ASSERT_GT(own.size(), 56u);
    ASSERT_GT(vendor.size(), 56u);
    // More than the 16 bytes of framing means that at least one package is inside; the vendor file
    // has 0, so it lacks even the framing.
    EXPECT_GT(Le32(own, 52), 16u);
    EXPECT_EQ(Le32(vendor, 52), 0u);
    // The key pairs the text "0x0104" joined with "4", both given to WithVendorDdr above, with 6,
    // the TIM number of DTim.PPsetting.
    EXPECT_EQ((engine->m_VendorTimFiles[{"0x01044", 6}]), boards / "boot/DDR_SAMSUNG_2.0G4_DTim.PPsetting");
    const std::string dtimPub = imgtest::PublicPem(boards.path(), DataPath("test_dtim_rsa2048.pem"));
    EXPECT_TRUE(imgtest::OpensslVerifiesTim(own, dtimPub, boards.path()));
    EXPECT_TRUE(imgtest::OpensslVerifiesTim(vendor, dtimPub, boards.path()));
}

TEST_F(EngineTest, APlatform13BoardGetsItsDkbTimTimAndDtimsInOneRun)
{
    ProcessBoard(BoardText());
    std::string thrown;
    const std::string out = imgtest::Capture(
        [&] {
            // The steps share one engine and one capture: an exception in an early step skips the
            // later ones, and its text ends up in thrown. That is why thrown is asserted to be
            // empty before any file is read.
            engine->CheckTimIncludedImgEnableState();
            engine->GenerateDKBTim();
            engine->GenerateTim();
            EXPECT_TRUE(engine->HandleDTIMFiles(false));
        },
        &thrown);
    ASSERT_EQ(thrown, "") << out;
    const std::string dsPub = imgtest::PublicPem(boards.path(), DataPath("test_ds_rsa2048.pem"));
    const std::string dtimPub = imgtest::PublicPem(boards.path(), DataPath("test_dtim_rsa2048.pem"));
    // The DKB header is read through Entry, the other two as plain files. DKB and TIM verify with
    // one key, the DTIM with its own.
    EXPECT_TRUE(imgtest::OpensslVerifiesTim(Entry(program / "temp/DKB_timheader.bin"), dsPub, boards.path()));
    EXPECT_TRUE(imgtest::OpensslVerifiesTim(it::ReadFile(boards / "out/tim.bin"), dsPub, boards.path()));
    EXPECT_TRUE(imgtest::OpensslVerifiesTim(it::ReadFile(boards / "boot/DTim.Primary"), dtimPub, boards.path()));
    EXPECT_FALSE(fs::exists(boards / "boot/DTim.CP"));
}

}  // namespace image_preparer_dtim_test

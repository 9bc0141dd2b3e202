// BLF intake, the DDR/flash map and image-list checks, and variant names.
#include <filesystem>

#include "imagetools/imgprep/imgprep_fixture.h"

namespace fs = std::filesystem;
using imgtest::BoardText;
using imgtest::EngineTest;
using imgtest::Replace;

// A parsed board has to show up in the engine's own fields, so each check reads a member of the
// engine rather than the parser. The parse itself is an ASSERT with the captured log attached,
// because the later checks mean nothing after a failed parse.
TEST_F(EngineTest, ProcessBlfCopiesTheBoardIntoTheEngine)
{
    std::string out;
    blf = imgtest::WriteBoard(boards.path(), BoardText());
    ASSERT_TRUE(Process(blf, &out)) << out;
    EXPECT_NE(out.find("\nProcessBLF....."), std::string::npos);
    EXPECT_NE(out.find("\nProcessBLF return....."), std::string::npos);
    EXPECT_EQ(engine->m_PlatformType, 13);
    EXPECT_EQ(engine->m_FlashType, 1);
    EXPECT_EQ(engine->m_BlfPath, blf);
    EXPECT_TRUE(engine->m_Trusted);
    EXPECT_TRUE(engine->m_TimEnabled);
    EXPECT_FALSE(engine->m_RecoveryTimEnabled);
    EXPECT_TRUE(engine->m_ResetBbt);
    EXPECT_EQ(engine->m_ProductionMode, 1);
    EXPECT_FALSE(engine->m_MultipleVendorDdr);
    EXPECT_FALSE(engine->m_MultipleEmmcSize);
    EXPECT_EQ(engine->m_TimDescriptor.GetImageCount(), 6);
    EXPECT_NE(engine->m_TimDescriptor.GetDtimKey(), nullptr);
    EXPECT_EQ(engine->m_BlfSettings.FlashAddress40Bit, 1u);
}

// Intake fails in two ways that callers must tell apart: a missing file or a failed conversion of
// an old BLF returns false with a message, while an unknown processor throws.
TEST_F(EngineTest, ProcessBlfFailures)
{
    std::string out;
    EXPECT_FALSE(Process(boards / "missing.blf", &out));
    // The slash binds tighter than the plus, so the full path is formed first and then joined into
    // the message.
    EXPECT_NE(out.find(" file \"" + boards / "missing.blf" + "\" is not exist!\n"), std::string::npos);

    // Only the processor name changes, so the platform lookup is the one step that can fail. The
    // separate file name lets the message check prove which BLF is named.
    const std::string unknown = imgtest::WriteBoard(boards.path(), Replace(BoardText(), "VESTAMU", "VESTAZZ"), "u.blf");
    std::string thrown;
    // The engine is called directly because this failure leaves as an exception; Capture hands
    // back its text in thrown and the printed log as its result.
    out = imgtest::Capture([&] { engine->ProcessBLF(unknown, true, true); }, &thrown);
    EXPECT_EQ(thrown, "GetPlatFormType failed");
    EXPECT_NE(out.find("GetPlatFormType failed in blf " + unknown), std::string::npos);

    // An old-platform BLF whose flash configuration file is missing.
    it::WriteText(boards / "old.blf", "[TIM Configuration]\nProcessor Type = ORMONDx\n");
    EXPECT_FALSE(Process(boards / "old.blf", &out));
    EXPECT_NE(out.find("\nConvertOldBlf2New failed....\n"), std::string::npos);
}

TEST_F(EngineTest, UseAbsBlfParsesTheAbsoluteCopyInAbsBlfTemp)
{
    blf = imgtest::WriteBoard(boards.path(), BoardText());
    const std::string copy = program / "AbsBlfTemp/Abs_board.blf";
    // The copy differs from the board only in ProductionMode. Reading 0 afterwards therefore
    // proves that the copy was parsed, since the board itself gives 1.
    it::WriteText(copy, Replace(it::ReadText(blf), "ProductionMode = 1", "ProductionMode = 0"));
    // The switch has to be set before the BLF is processed, as it decides which of the two files
    // is opened.
    engine->SetUseAbsBlf(true);
    std::string out;
    ASSERT_TRUE(Process(blf, &out)) << out;
    EXPECT_EQ(engine->m_BlfPath, copy);
    EXPECT_EQ(engine->m_ProductionMode, 0);
}

TEST_F(EngineTest, ErasPackageIsAddedOnceAndRemoved)
{
    ProcessBoard(BoardText());
    // This is a reference into the engine, so the later size checks see what the add and remove
    // calls change.
    CTimDescriptor& tim = engine->m_TimDescriptor;
    const size_t packages = tim.GetReservedDataList().size();
    const uint32_t reserved = tim.GetTimHeader().SizeOfReserved;
    engine->AddErasPackage();
    // The second call must find the package already there: the list grows by one and the header by
    // a single package.
    engine->AddErasPackage();
    ASSERT_EQ(tim.GetReservedDataList().size(), packages + 1);
    // Refers to an element of the list, so it may not be read once RemoveErasPackage has run.
    const CReservedPackageData& eras = *tim.GetReservedDataList().back();
    EXPECT_EQ(eras.GetPackageId(), "0x45524153");
    EXPECT_EQ(eras.GetDataList(), std::vector<std::string>{"0x00000000"});
    // The header declares the reserved area the TIM will hold: 12 bytes more.
    EXPECT_EQ(tim.GetTimHeader().SizeOfReserved, reserved + 12);
    engine->RemoveErasPackage();
    EXPECT_EQ(tim.GetReservedDataList().size(), packages);
    EXPECT_EQ(tim.GetTimHeader().SizeOfReserved, reserved);
}

// The map's data list holds a count followed by pairs of DDR PID and eMMC size in GB. The check
// works in both directions: each counted pair must be known to the board, and the board's PIDs and
// sizes must occur in the map. Here "4" matches 0x100000000 and "8" matches 0x200000000.
TEST_F(EngineTest, DdrFlashMapCheck)
{
    ProcessBoard(imgtest::WithVendorDdr(BoardText(), {"0x0104", "0x0108"}, {"2", "0x0104", "4", "0x0108", "8"},
                                        {"0x100000000", "0x200000000"}));
    ASSERT_TRUE(engine->m_MultipleVendorDdr);
    ASSERT_TRUE(engine->m_MultipleEmmcSize);
    // Bound by reference to the package's own list, so assigning a case's values below changes
    // what the check reads without parsing a new board.
    std::vector<std::string>& map =
        CImagePreparer::FindReservedPackage(engine->m_TimDescriptor, "DDR_Flash_Mcp_Map")->GetDataList();
    const struct {
        std::vector<std::string> values;
        // An empty text means the check must pass. A count of 3 with one pair is a config error.
        // With a count of 1, both size 0x200000000 and PID 0x0108 lack an entry, and the expected
        // text shows that the size is reported first.
        std::string thrown;
    } cases[] = {
        {{"2", "0x0104", "4", "0x0108", "8"}, ""},
        {{"2", "0x0104", "4", "0x0108", "8", "9"}, ""},  // a last value without a partner is not used
        {{"3", "0x0104", "4"}, "DDR_Flash_Map reserved data package config error."},
        {{"2", "0x0104", "4", "0x0105", "8"}, "DDR_PID \"0x0105\" don't exist in Vendor_DDR_Initialization."},
        {{"2", "0x0104", "4", "0x0108", "2"},
         "eMMC size \"0x0080000000\" don't exist in Nand_Images_list_Property."},
        {{"2", "0x0104", "4", "0x0108", "4"},
         "eMMC size \"0x200000000\" don't exist in DDR_Flash_Map reserved data package."},
        {{"1", "0x0104", "4"}, "eMMC size \"0x200000000\" don't exist in DDR_Flash_Map reserved data package."},
        {{"2", "0x0104", "4", "0x0104", "8"},
         "Vendor DDR Pid\"0x0108\" don't exist in DDR_Flash_Map reserved data package."},
    };
    for (const auto& c : cases) {
        map = c.values;
        std::string thrown;
        imgtest::Capture([&] { engine->CheckNandImageListProperty(); }, &thrown);
        EXPECT_EQ(thrown, c.thrown) << testing::PrintToString(c.values);
    }

    // NAND boards with several NAND ids or vendor DDRs need the map.
    engine->m_FlashType = 0;
    // With several NAND ids, the vendor DDR package is demanded before the map matters, so this
    // case fails although the map is still in place.
    engine->m_MultipleNandId = true;
    engine->m_MultipleVendorDdr = false;
    std::string thrown;
    imgtest::Capture([&] { engine->CheckNandImageListProperty(); }, &thrown);
    EXPECT_EQ(thrown, "Please config Vendor_DDR_Initialization to support mutliple NandId.");
    // Takes the map out of the descriptor, which the next message depends on. The reference named
    // map must not be used from here on.
    engine->m_TimDescriptor.GetReservedDataList().pop_back();
    engine->m_MultipleNandId = false;
    engine->m_MultipleVendorDdr = true;
    imgtest::Capture([&] { engine->CheckNandImageListProperty(); }, &thrown);
    EXPECT_EQ(thrown, "Nand flash should config DDR_Flash_Map reserved data package to support mutilpe Flash type.");
}

// Names in an eMMC list must also occur in the BLF's main image list. The second board renames the
// image in the eMMC list only, so OBMX has no partner there and the check throws instead of
// returning false.
TEST_F(EngineTest, ImageListsMayNameOnlyImagesOfTheBlf)
{
    const std::string board = imgtest::WithVendorDdr(BoardText(), {}, {}, {"0x100000000"});
    ProcessBoard(board);
    EXPECT_TRUE(engine->CheckFlashImagelistcfg());
    ProcessBoard(Replace(board, "1_EmmcType_1_Image_ID_Name = OBMI", "1_EmmcType_1_Image_ID_Name = OBMX"));
    std::string thrown;
    imgtest::Capture([&] { engine->CheckFlashImagelistcfg(); }, &thrown);
    EXPECT_EQ(thrown, "Image ID OBMX in emmc image list is not found in blf image list configuration.please check "
                      "your blf configuration");
}

// Both conversions rewrite their argument in place and leave it as it was when they return false;
// an empty text counts as success. In a PID the high byte selects the vendor. For flash type 1 the
// low byte counts steps of 512 MB: 0x0104 gives 4 x 512 MB, or 2.0G, and 0xFF03 gives 1.5G.
TEST_F(EngineTest, VariantNames)
{
    const struct {
        int32_t flashType;
        std::string pid;
        std::string name;
        bool ok;
    } ddr[] = {
        {0, "0x0108", "DDR_SAMSUNG_128M", true}, {1, "0x0101", "DDR_SAMSUNG_512M", true},
        {1, "0x0104", "DDR_SAMSUNG_2.0G", true}, {1, "0xFF03", "DDR_Micron_1.5G", true},
        {0, "0x4008", "0x4008", false},         {0, "", "", true},
    };
    for (const auto& c : ddr) {
        engine->m_FlashType = c.flashType;
        std::string text = c.pid;
        // The result is checked inside the lambda, so the printed text stays free for the vendor
        // message check below.
        std::string out = imgtest::Capture([&] { EXPECT_EQ(engine->ConvertDdrPidToName(text), c.ok) << c.pid; });
        EXPECT_EQ(text, c.name);
        if (!c.ok) {
            EXPECT_NE(out.find("DDR Vendor Id 0x40 don't exist.\n"), std::string::npos);
        }
    }
    const struct {
        std::string size;
        std::string name;
        bool ok;
    } emmc[] = {
        {"0x20000000", "Emmc_512MB", true},  {"0x100000000", "Emmc_4.0GB", true}, {"0x60000000", "Emmc_1.5GB", true},
        {"0x10000000", "Emmc_0.0GB", true},  {"0x10001000", "0x10001000", false}, {"", "", true},
    };
    for (const auto& c : emmc) {
        // A copy is needed because the table is const and the call writes the name over its
        // argument.
        std::string text = c.size;
        EXPECT_EQ(engine->GetEmmcSizeName(text), c.ok) << c.size;
        EXPECT_EQ(text, c.name);
    }
}

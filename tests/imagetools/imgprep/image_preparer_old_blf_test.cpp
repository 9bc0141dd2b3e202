// Old-platform BLFs converted into the current format and parsed.
#include <filesystem>

#include "imagetools/erd/reserved_package_data.h"
#include "imagetools/imgprep/blf_info.h"
#include "imagetools/imgprep/imgprep_fixture.h"

namespace fs = std::filesystem;
using imgtest::EngineTest;
using imgtest::Replace;

namespace image_preparer_old_blf_test {

// The flash configuration that the old BLF refers to by path. It has no Max_FBF_Split_Size, so the
// tests can see the default of 0x10000000 appear. Other tests alter it by replacing exact
// substrings such as "FlashFamily = NAND", so those spellings have to stay.
const char* kCfg =
    "[DEV_HEADER_0]\nBlock_Size_0 = 0x20000\nFlashFamily = NAND\nNumber_of_Blocks_0 = 1024\n"
    "Data Area Size = 0x800\nSpare Area Size = 0x40\n[KARST_FLASHER_INPUT_FILE]\nFBF_Sector_Size = 2048\n"
    "[Brisa Flasher Properties]\nSkip Block Number = 4\n";

// Builds an old-format BLF with one TIMH image at <images>/tim.bin, where the folder may be
// absolute or relative. Further variants are made by replacing substrings of this text, so its
// wording is part of what the tests depend on.
std::string OldBlf(const std::string& images)
{
    return "[Brisa Flasher Properties]\nFlash Configuration File Path = cfg/flash.cfg\n"
           "FlasherLoadAddress = 0xD1000000\nFlasher Path = Flasher/flasher.bin\nIMEI File Path = imei.txt\n"
           "[DEV_HEADER_0]\nStart_Address_0 = 0x40000\n"
           "[TIM Configuration]\nNumber of Images = 1\nNumber of Keys = 0\nTrusted = 2\nVersion = 0x00030102\n"
           "Issue Date = 0x20080808\nOEM UniqueID = 0x1234\nProcessor Type = ORMONDx\n"
           "Boot Flash Signature = 0x4E414E44\nErase All Flash = 2\n"
           "[Erase only Area]\nErase Area Num = 1\n1 Erase Flash Start Address = 0x100000\n1 Erase Length = 0x20000\n"
           "1 Erase Area Partition = 0\n"
           "[Reserved Data]\n0x4F505448\n2\n0x55415254\n12\n0x00000001\n0x5465726D\n8\nEnd Reserved Data\n"
           "[Extended Reserved Data]\nUsb Vendor Request\nREQ: a:0x1\nno colon here\nEnd Usb Vendor Request\n"
           "GpioSet\nPIN:0x5\nEnd GpioSet\nResume DDR\nADDR:0x10\nEnd Resume DDR\nEnd Extended Reserved Data\n"
           "[Image List]\n1 Image Enable = 1\n1 Image ID Name = TIMH\n1 Image Image ID = 0x54494D48\n"
           "1 Image Next Image ID = 0xFFFFFFFF\n1 Image Path = " +
           images +
           "/tim.bin\n1 Image Flash Entry Address = 0x0\n1 Image Load Address = 0xD1000000\n1 Image Type = RAW\n"
           "1 Image Erase Size = 0x20000\n1 Image Partition Number = 0\n1 Image Image Size To CRC in bytes = 0\n";
}

// Runs old BLFs through the engine in two ways: the inherited Process converts and parses, while
// Convert stops after the conversion so that the intermediate text can be compared.
class OldBlfTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        fs::create_directories(program / "cfg");
        // The CFG lies under the program folder because a relative configuration path in the BLF
        // is looked up there, not beside the BLF.
        it::WriteText(program / "cfg/flash.cfg", kCfg);
        blf = boards / "old.blf";
    }
    // Converts the old BLF; the converted text in `converted`.
    bool Convert(const std::string& text, std::string* out = nullptr)
    {
        it::WriteText(blf, text);
        // The path of the converted copy has to be set before converting, since the result is read
        // back from m_CvtBlfPath. The platform type is reset so that a value from an earlier
        // conversion cannot carry over.
        engine->MakeCvtBlfPath(blf);
        engine->m_PlatformType = 0;
        bool ok = false;
        const std::string printed = imgtest::Capture([&] { ok = engine->ConvertOldBlf2New(blf); });
        if (out)
            *out = printed;
        converted = fs::exists(engine->m_CvtBlfPath) ? it::ReadText(engine->m_CvtBlfPath) : "<none>";
        return ok;
    }

    // Text left by the latest Convert call, including what was written before a failure.
    std::string converted;
};

TEST_F(OldBlfTest, ConvertedBlfIsParsed)
{
    std::string out;
    // The comma expression writes the BLF first and then yields its path, so the file exists when
    // Process starts.
    ASSERT_TRUE(Process((it::WriteText(blf, OldBlf(boards.path())), blf), &out)) << out;
    EXPECT_EQ(engine->m_PlatformType, 1);
    EXPECT_EQ(engine->m_BlfSettings.Flash_Family, "NAND");
    EXPECT_EQ(engine->m_BlfSettings.Flash_Block_Size, 0x20000u);
    EXPECT_EQ(engine->m_BlfSettings.FBF_Sector_Size, 2048u);
    EXPECT_EQ(engine->m_BlfSettings.FlasherLoadAddress, "0xD1000000");
    EXPECT_EQ(engine->m_BlfSettings.Max_FBF_Split_Size, 0x10000000u) << "missing from the CFG";
    // The flasher path is resolved against the program folder, while the IMEI path stays as the
    // BLF spells it.
    EXPECT_EQ(engine->m_FlasherPath, program / "Flasher/flasher.bin");
    EXPECT_EQ(engine->m_ImeiFilePath, "imei.txt");
    ASSERT_EQ(engine->m_TimDescriptor.GetImageCount(), 1);
    EXPECT_EQ(engine->m_TimDescriptor.GetImage(0)->GetImageId(), "TIMH");
    ASSERT_EQ(engine->m_TimDescriptor.GetReservedDataList().size(), 1u);
    const auto& package = *engine->m_TimDescriptor.GetReservedDataList().front();
    EXPECT_EQ(package.GetPackageName(), "UARTID");
    // The package declares 12 bytes: its tag, its size and one value, three words of 4 bytes. The
    // single value left after the two header words becomes one field named "item".
    ASSERT_EQ(package.GetFieldPairList().size(), 1u);
    EXPECT_EQ(package.GetFieldPairList()[0], (std::pair<std::string, std::string>{"item", "0x00000001"}));
    // The declared count of 2 includes the terminator, so one real package plus the terminator
    // matches and no count message may appear.
    EXPECT_EQ(out.find("Number of Reserved Area Packages"), std::string::npos);
    ASSERT_EQ(engine->m_EraseOnlyAreas.size(), 1u);
    EXPECT_EQ(engine->m_EraseOnlyAreas[0]->Size, "0x20000");
}

// Relative image paths of an old BLF name files beside it, not beside the
// converted copy in the work folder.
TEST_F(OldBlfTest, RelativeImagePathsFollowTheUsersBlf)
{
    fs::create_directories(boards / "img");
    it::WriteText(boards / "img/tim.bin", "tim");
    std::string out;
    ASSERT_TRUE(Process((it::WriteText(blf, OldBlf("img")), blf), &out)) << out;
    ASSERT_EQ(engine->m_TimDescriptor.GetImageCount(), 1);
    EXPECT_EQ(engine->m_TimDescriptor.GetImage(0)->GetImageFilePath(), boards / "img/tim.bin");
    EXPECT_EQ(it::ReadText(boards / "img/tim.bin"), "tim");
    // A folder here would mean that the relative path had been resolved beside the converted copy.
    EXPECT_FALSE(fs::exists(fs::path(engine->m_CvtBlfPath).parent_path() / "img"));
}

TEST_F(OldBlfTest, ConvertedText)
{
    ASSERT_TRUE(Convert(OldBlf(boards.path())));
    // The head merges both inputs: Start_Address_0 comes from the BLF, while the block count, the
    // area sizes and the skip number come from the CFG. Comparing from position 0 pins the order
    // of the lines as well as their values.
    const std::string head =
        "[BLF_Version]\nBlf_Version_Number = V2.0.0\n[UE_Options]\nUE_Boot_Option = 0\n[Flash_Properties]\n"
        "Flash_Block_Size = 0x20000\nFlash_NandID = 0x0\nNumber_of_Blocks_0 = 1024\nStart_Address_0 = 0x40000\n"
        "Max_Upload_Split_Size = 0x0\nMax_FBF_Split_Size = 0x10000000\nFlash_Family = NAND\nSpare_Area_Size = 0x40\n"
        "Data_Area_Size = 0x800\nFBF_Sector_Size = 2048\n[Flash_Options]\nSkip_Blocks_Number = 4\n"
        "Erase_All_Flash = 0\nReset_BBT = 0\n[TIM_Configuration]\nNumber_of_Images = 1\nNumber_of_Keys = 0\n"
        "FlasherLoadAddress = 0xD1000000\nBoot_Flash_Signature = 0x4E414E44\nProcessor_Type = ORMONDx\n";
    EXPECT_EQ(converted.substr(0, head.size()), head);
    // Trusted 2 is written as 0. Extended lines are split at their last colon, so "REQ: a:0x1"
    // becomes "REQ: a = 0x1", and the line without a colon disappears.
    EXPECT_NE(converted.find("\nTrusted = 0\n[EraseOnly_Option]\nTotal_Eraseonly_Areas = 1\n"
                             "1_Eraseonly_Area_Size = 0x20000\n1_Eraseonly_Area_FlashStartAddress = 0x100000\n"
                             "1_Eraseonly_Area_Partition = 0\n1_Eraseonly_Area_Enable = 1\n"
                             "[Reserved_Data]\nUARTID\nitem = 0x00000001\nEnd_UARTID\n[End_Reserved_Data]\n"
                             "[Extended_Reserved_Data]\nUsb_Vendor_Request\nREQ: a = 0x1\nEnd_Usb_Vendor_Request\n"
                             "GpioSet\nPIN = 0x5\nEnd_GpioSet\nResume_DDR\nADDR = 0x10\nEnd_Resume_DDR\n"
                             "End_Extended_Reserved_Data\n[Image_List]\n1_Image_Enable = 1\n1_Image_ID_Name = TIMH\n"),
              std::string::npos)
        << converted;
    // The doubled "Image Image" of the old key shrinks to one, and nothing may follow the last
    // image line.
    EXPECT_TRUE(converted.ends_with("1_Image_Partition_Number = 0\n1_Image_Size_To_CRC_in_bytes = 0\n"));

    // Trusted 1 adds the save-state lines; "eMMC" has no block size or NAND id.
    it::WriteText(program / "cfg/flash.cfg", Replace(kCfg, "FlashFamily = NAND", "FlashFamily = eMMC"));
    std::string text = Replace(OldBlf(boards.path()), "Trusted = 2", "Trusted = 1");
    // The image section itself stays in the input, so its absence from the output shows that the
    // count decides whether it is written.
    text = Replace(text, "Number of Images = 1", "Number of Images = 0");
    ASSERT_TRUE(Convert(text));
    EXPECT_NE(converted.find("QSM_Save_State_Flash_Signature = "), std::string::npos);
    EXPECT_NE(converted.find("\nTrusted = 1\n"), std::string::npos);
    EXPECT_EQ(converted.find("Flash_Block_Size"), std::string::npos);
    EXPECT_EQ(converted.find("Image_List"), std::string::npos) << "no images, no section";
}

TEST_F(OldBlfTest, ConversionFailures)
{
    std::string out;
    // Family names are matched with their case, so "nand" is not NAND and ends up as "Unknown".
    it::WriteText(program / "cfg/flash.cfg", Replace(kCfg, "FlashFamily = NAND", "FlashFamily = nand"));
    EXPECT_FALSE(Convert(OldBlf(boards.path()), &out));
    EXPECT_NE(out.find("ERROR:Unknown flash family:Unknown!\n"), std::string::npos);
    EXPECT_EQ(engine->m_BlfSettings.Flash_Family, "Unknown");

    it::WriteText(program / "cfg/flash.cfg", kCfg);
    // Without the terminator's two words the package list runs into its end line, which fails the
    // conversion.
    const std::string noTerminator = Replace(OldBlf(boards.path()), "0x5465726D\n8\n", "");
    EXPECT_FALSE(Convert(noTerminator, &out));
    EXPECT_NE(out.find("  Error: Terminator ID is incorrect or is missing.\n"), std::string::npos);
    EXPECT_NE(out.find("ParseORMONDx_ReservedData failed..\n"), std::string::npos);
    // The sections ahead of the reserved data are already written when the error is found, so the
    // file stops right after the erase areas.
    EXPECT_TRUE(converted.ends_with("1_Eraseonly_Area_Enable = 1\n")) << converted;

    for (const char* name : {"missing.cfg", "../cfg/flash.cfg"}) {
        EXPECT_FALSE(Convert(Replace(OldBlf(boards.path()), "cfg/flash.cfg", name), &out));
        EXPECT_NE(out.find("file " + program.path() + "/" + name + " is not exist"), std::string::npos) << out;
        EXPECT_EQ(converted, "");
    }
}

// Mismatched sizes and counts are only reported: parsing still succeeds and keeps the packages it
// could read.
TEST_F(OldBlfTest, ReservedWords)
{
    struct Case {
        const char* words;
        size_t packages;
        const char* message;
    };
    // The first case declares 16 bytes but has three words, 12 bytes. The second declares three
    // headers where two are found. The third starts with another word and yields no packages,
    // without an error. The fourth is a package of 8 bytes, just its tag and size, with no values.
    const Case cases[] = {
        {"0x4F505448\n2\n0x55415254\n16\n0x1\n0x5465726D\n8\n", 1, "Package size not consistent"},
        {"0x4F505448\n3\n0x55415254\n12\n0x1\n0x5465726D\n8\n", 1, "Number of Reserved Area Packages 2 does not "
                                                                   "equal the number of headers 3"},
        {"0x12345678\n2\n0x55415254\n12\n0x1\n0x5465726D\n8\n", 0, nullptr},
        {"0x4F505448\n2\n0x45524153\n8\n0x5465726D\n8\n", 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        it::WriteText(blf, std::string("[Reserved Data]\n") + c.words + "End Reserved Data\n");
        // Reset for every case, so the check after the loop sees what the last one set. The erase
        // package therefore has to stay last in the table.
        engine->m_EraseAllFlash = 0;
        bool ok = false;
        const std::string out = imgtest::Capture([&] { ok = engine->ParseOldReservedData(blf); });
        EXPECT_TRUE(ok);
        // The expected counts are per case, so each parse has to replace the list of the one
        // before instead of adding to it.
        EXPECT_EQ(engine->m_OldBlfTimDescriptor.GetReservedDataList().size(), c.packages);
        if (c.message)
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
        else
            EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    }
    EXPECT_EQ(engine->m_EraseAllFlash, 1) << "the ERAS package asks for a full erase";
}

// Flattens the parsed model into text, so that one comparison covers settings, images, reserved
// packages and erase areas, and a mismatch prints readably. A field that is not added here is not
// checked by the round trip.
std::string OldModel(CImagePreparer& engine)
{
    std::string m = engine.m_BlfSettings.Flash_Family + " " + engine.m_BlfSettings.FlasherLoadAddress + "\n";
    for (const auto& image : engine.m_TimDescriptor.GetImageList())
        m += image->GetImageId() + " " + image->GetImageIdTag() + " " + image->GetNextImageIdTag() + " " +
             image->GetImageFilePath() + " " + image->GetTimFlashEntryAddress() + " " + image->GetLoadAddress() +
             " " + image->GetImageFileType() + " " + image->GetEraseSizeText() + "\n";
    for (const auto& package : engine.m_TimDescriptor.GetReservedDataList()) {
        m += package->GetPackageName() + ":";
        for (const auto& [key, value] : package->GetFieldPairList())
            m += key + "=" + value + ",";
        m += "\n";
    }
    for (const auto& area : engine.m_EraseOnlyAreas)
        m += area->FlashStartAddress + " " + area->Size + " " + std::to_string(area->Partition) + "\n";
    return m;
}

TEST_F(OldBlfTest, OldFormatSaveConvertsBackToTheSameModel)
{
    it::WriteText(program / "flash.cfg", kCfg);
    it::WriteText(blf, Replace(OldBlf(boards.path()), "cfg/flash.cfg", "flash.cfg"));
    std::string out;
    ASSERT_TRUE(Process(blf, &out)) << out;
    const std::string before = OldModel(*engine);

    BlfInfo record;
    record.PlatformType = 1;
    *record.TimDescriptor = engine->m_TimDescriptor;
    // The areas are held by unique pointers, so the record gets copies of its own and the engine
    // keeps its list.
    for (const auto& area : engine->m_EraseOnlyAreas)
        record.EraseOnlyAreas.push_back(std::make_unique<EraseOnlyArea>(*area));
    engine->m_BlfInfo = &record;
    ASSERT_TRUE(engine->SaveOldFormatBlf(blf));
    // The engine holds only a plain pointer to the local record, so it is cleared before the next
    // Process and before the record goes away.
    engine->m_BlfInfo = nullptr;

    // Saving wrote over the same path, so this parses the saved text and no longer the original
    // BLF.
    ASSERT_TRUE(Process(blf, &out)) << out << it::ReadText(blf);
    EXPECT_EQ(OldModel(*engine), before);
}

}  // namespace image_preparer_old_blf_test

// The general configuration: visibility by mode and platform, the values
// written back, hidden ones included, and the OTA split check.
#include "burnhold/editors/core/general_cfg_presenter.h"

#include "burnhold/editors/support/editor_fixture.h"

namespace {

using bhctl::BoxIcon;
using bhtest::EditorFixture;

// Checks the general configuration presenter against a filled BlfSettings: Init turns the settings
// into texts and visibility flags, the tests change the texts through Edit(), and OnOk parses them
// back into the same settings. Mode and platform, given to Open, decide the title and which fields
// show. The settings object lives as long as the test, so a presenter opened later in a test
// starts from what an earlier OK wrote.
class GeneralCfgTest : public EditorFixture {
protected:
    GeneralCfgTest()
    {
        settings.Blf_Version_Number = "V3.0.0";
        settings.Flash_Family = "eMMC";
        settings.FBF_Sector_Size = 4096;
        settings.Data_Area_Size = "0x800";
        settings.Spare_Area_Size = "0x40";
        settings.Max_FBF_Split_Size = 0x8000000;
        settings.Flash_NandID = 0x2C;
        settings.Flash_Block_Size = 0x20000;
        settings.FlasherLoadAddress = "0xD1000000";
        settings.Max_OTA_Image_Size = 0x400000;
        settings.OTA_Image_Split_Size = "0x100000";
    }
    GeneralCfgPresenter& Open(int mode, int platform, bool nandLists = false)
    {
        // Replaces and destroys the previous presenter; references to it end here, while settings
        // carries over.
        presenter = std::make_unique<GeneralCfgPresenter>(Services(), mode, platform, nandLists, settings);
        presenter->Init();
        return *presenter;
    }
    BlfSettings settings;
    std::unique_ptr<GeneralCfgPresenter> presenter;
};

TEST_F(GeneralCfgTest, WhatShowsFollowsModeAndPlatform)
{
    struct Case {
        int mode;
        int platform;
        bool nandLists;
        const char* title;
        bool nandId, blockSize, flasherLoad, ota;
    };
    // Modes 0 and 4 both count as NAND and show the id and the block size; nandLists hides just
    // the id. Mode 2 shows the block size alone. Platform 1 adds the flasher load address and
    // platform 15 the OTA fields, whatever the other flags.
    const Case cases[] = {
        {0, 4, false, "NAND General Configurations", true, true, false, false},
        {4, 4, false, "NAND General Configurations", true, true, false, false},
        {0, 4, true, "NAND General Configurations", false, true, false, false},
        {1, 4, false, "EMMC General Configurations", false, false, false, false},
        {2, 4, false, "SPINOR General Configurations", false, true, false, false},
        {3, 4, false, "Unknown Type General Configurations", false, false, false, false},
        {1, 1, false, "EMMC General Configurations", false, false, true, false},
        {1, 15, false, "EMMC General Configurations", false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.platform));
        const auto& s = Open(c.mode, c.platform, c.nandLists).View();
        EXPECT_EQ(s.title, c.title);
        EXPECT_EQ(s.showNandId, c.nandId);
        EXPECT_EQ(s.showBlockSize, c.blockSize);
        EXPECT_EQ(s.showFlasherLoad, c.flasherLoad);
        EXPECT_EQ(s.showOta, c.ota);
    }
    // Mode 1 hides the NAND id and block size, yet their texts are filled in, which is what allows
    // OK to write them back. The sector size is shown in decimal, the other numbers in hex with
    // small letters, so 0x2C becomes "0x2c".
    const auto& s = Open(1, 15).View();
    EXPECT_EQ(s.blfVersion, "V3.0.0");
    EXPECT_EQ(s.sectorSize, "4096");
    EXPECT_EQ(s.maxFbfSplit, "0x8000000");
    EXPECT_EQ(s.nandId, "0x2c");
    EXPECT_EQ(s.blockSize, "0x20000");
    EXPECT_EQ(s.maxOtaSize, "0x400000");
    EXPECT_EQ(s.otaSplitSize, "0x100000");
}

// An eMMC BLF shows neither NAND id nor block size, yet OK writes both.
TEST_F(GeneralCfgTest, OkWritesHiddenValuesBackAndTheNandIdIn16Bits)
{
    GeneralCfgPresenter& p = Open(1, 4);
    p.Edit().flashFamily = "SPI-NAND";
    p.Edit().pageSize = "0x1000";
    p.Edit().blfVersion = "V9";        // read-only: whatever it shows is kept
    p.Edit().flasherLoad = "0x1";      // shown for platform 1 only
    ASSERT_EQ(p.OnOk(), OkAnswer::Accept);
    EXPECT_EQ(settings.Flash_Family, "SPI-NAND");
    EXPECT_EQ(settings.Data_Area_Size, "0x1000");
    // The hidden id and block size make the trip through text and back unchanged.
    EXPECT_EQ(settings.Flash_NandID, 0x2C);
    EXPECT_EQ(settings.Flash_Block_Size, 0x20000u);
    EXPECT_EQ(settings.Max_FBF_Split_Size, 0x8000000u);
    EXPECT_EQ(settings.FBF_Sector_Size, 4096u);
    // Unlike those two, the flasher load address is written back only where it shows: the "0x1"
    // typed for platform 4 is dropped.
    EXPECT_EQ(settings.FlasherLoadAddress, "0xD1000000");

    // This destroys the presenter behind p, so p must not be used below.
    GeneralCfgPresenter& q = Open(0, 1);
    q.Edit().nandId = "0x12345";
    q.Edit().flasherLoad = "0xD2000000";
    ASSERT_EQ(q.OnOk(), OkAnswer::Accept);
    // Only the low 16 bits are kept: 0x12345 & 0xFFFF = 0x2345.
    EXPECT_EQ(settings.Flash_NandID, 0x2345);
    EXPECT_EQ(settings.FlasherLoadAddress, "0xD2000000");
}

TEST_F(GeneralCfgTest, TheOtaSplitSizeIsANumberOrEmpty)
{
    struct Case {
        const char* split;
        bool accepted;
    };
    // The whole text must be a decimal or hex number. "12K" has a letter left over, "0x" has no
    // digits, and "010" is refused here for its leading zero although the maximum size field takes
    // the same text.
    for (const Case c : {Case{"", true}, Case{"0x10", true}, Case{"4096", true}, Case{"12K", false},
                         Case{"0x", false}, Case{"010", false}}) {
        SCOPED_TRACE(c.split);
        GeneralCfgPresenter& p = Open(2, 15);
        p.Edit().maxOtaSize = "010";
        p.Edit().otaSplitSize = c.split;
        if (!c.accepted)
            prompter.ExpectShow("Invalide OTA_Image_Split_Size", BoxIcon::Warning);
        EXPECT_EQ(p.OnOk(), c.accepted ? OkAnswer::Accept : OkAnswer::Stay);
        EXPECT_EQ(settings.Max_OTA_Image_Size, 8u);  // "%i" reads 010 as octal
        if (c.accepted) {
            // The split size is stored as text, exactly as typed, while the maximum size is stored
            // as a number.
            EXPECT_EQ(settings.OTA_Image_Split_Size, c.split);
        }
    }
}

}  // namespace

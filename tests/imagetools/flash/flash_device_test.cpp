/*
 * Checks how the flash set-up turns board text into numbers: skip-block lists, OS, flash and
 * processor names, section fields and the NAND subtype. The parsers are called directly on short
 * strings, without a board. The last two tests instead edit the text of a board's blf and build a
 * CFlashDevice from it, since the section errors and the subtype come out of the constructor.
 * Tables of cases drive most of the tests, so a new rule usually means a new row.
 */
#include "imagetools/flash/flash_device.h"

#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/flash/fbf_file.h"

#include "fbf_board_fixture.h"

#include <gtest/gtest.h>

namespace flash_device_test {

// Blocks come out in the order of the items, not sorted: "1,10-12,4" ends with 4. Within a range
// they ascend, even when it is written backwards as "7 - 5".
TEST(FlashDevice, SkipBlockLists)
{
    struct Case {
        const char* text;
        std::vector<uint32_t> blocks;
    };
    const Case cases[] = {
        {"3,5 - 7", {3, 5, 6, 7}},
        {"7 - 5", {5, 6, 7}},
        {"", {}},
        {"   ", {}},
        {" 12 ", {12}},
        // Read as blocks 5 to 7 with or without blanks around the dash; the
        // dash-after-one-character reading gave 0 to 7 for "5-7", skipping
        // blocks 0 to 4 that the user never named.
        {"5-7", {5, 6, 7}},
        {"5 -7", {5, 6, 7}},
        {"1,10-12,4", {1, 10, 11, 12, 4}},
        // Empty items name no block; they never become block 0.
        {"3,5,", {3, 5}},
        {"3,,5", {3, 5}},
        {",", {}},
        {" , 0 ,", {0}},
        {"0-31", [] {
             // 32 blocks is the longest list accepted; the next test shows 33 being refused.
             std::vector<uint32_t> all;
             for (uint32_t i = 0; i < 32; ++i)
                 all.push_back(i);
             return all;
         }()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CFlashDevice::ParseSkipBlocks(c.text), c.blocks) << c.text;
}

// The limit is on the number of entries, not on the block numbers. "5,0-31" names no block above
// 31, but block 5 counts twice and makes 33. "0-4000000000" would take about 16 GB if it were
// expanded before being counted.
TEST(FlashDevice, SkipBlockListsOverTheHeaderSlotsAreRefused)
{
    for (const char* text : {"0-32", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33",
                             "0-4000000000", "5,0-31"})
        EXPECT_THROW(CFlashDevice::ParseSkipBlocks(text), CZMRBHDexception) << text;
}

TEST(FlashDevice, OsTypeFlashTypeAndProcessorNumber)
{
    // The name is found anywhere in the text, and case matters: "NONE" gives 0, while "none" is
    // unknown and gives 255.
    EXPECT_EQ(CFlashDevice::GetOsType("xxOWRTyy"), 1u);
    EXPECT_EQ(CFlashDevice::GetOsType("ANDROID_P"), 4u);
    EXPECT_EQ(CFlashDevice::GetOsType("none"), 255u);
    EXPECT_EQ(CFlashDevice::GetOsType("NONE"), 0u);

    // For the two known signatures the result equals their last byte, 0x0D = 13 and 0x1C = 28. An
    // unknown one gives 255, not its last byte 0x78.
    EXPECT_EQ(CFlashDevice::GetFlashTypeId("0x4E414E0D"), 13u);
    EXPECT_EQ(CFlashDevice::GetFlashTypeId("0x5350491C"), 28u);
    EXPECT_EQ(CFlashDevice::GetFlashTypeId("0x12345678"), 255u);

    // The four characters from the first digit are read as hex into the low half, 0x1234. The tail
    // "B1" goes into the high half as character codes, 0x42 and 0x31. Without a tail the high half
    // stays 0.
    EXPECT_EQ(CFlashDevice::GetProcessorNumber("Quarn1234_B1"), 0x42311234u);
    EXPECT_EQ(CFlashDevice::GetProcessorNumber("PXA1802"), 0x1802u);
    EXPECT_EQ(CFlashDevice::GetProcessorNumber("VESTAL"), 0u);
    // Fewer than four characters from the first digit: the missing ones
    // count as the digit 0, with no tail.
    EXPECT_EQ(CFlashDevice::GetProcessorNumber("Quarn18"), 0x1800u);
    // The first digit here is the 0 at the very end, so the padded number is 0000.
    EXPECT_EQ(CFlashDevice::GetProcessorNumber("VESTAQ_A0"), 0u);
}

TEST(FlashDevice, ProcessorCodes)
{
    // The test never creates this file; the lookup needs just the object. The last argument turns
    // the compatibility mode on or off.
    const CFBF_File fbf("unused.blf", 2, 0, false);
    const std::pair<const char*, uint32_t> cases[] = {
        {"ORMONDx", 1}, {"ORMONDX", 1},  {"VESTAE", 2},   {"VESTAN", 3},    {"VESTAK", 5},
        {"VESTAP", 6},  {"VESTAL", 8},   {"VESTAMU", 13}, {"VESTAQ_A0", 14}, {"VESTAY", 19},
        {"TALLISS", 15}, {"DORIAN", 15}, {"myQuarnX", 15},
    };
    for (const auto& [text, code] : cases)
        EXPECT_EQ(fbf.GetProcessorCode(text), code) << text;
    // Without the compatibility mode an unknown name throws, and so does a known one in lower
    // case.
    EXPECT_THROW(fbf.GetProcessorCode("VESTAX"), CZMRBHDexception);
    EXPECT_THROW(fbf.GetProcessorCode("vestal"), CZMRBHDexception);
    // The compatibility mode takes any later text as code 6.
    const CFBF_File compat("unused.blf", 2, 0, true);
    EXPECT_EQ(compat.GetProcessorCode("VESTAX"), 6u);
    EXPECT_EQ(compat.GetProcessorCode("VESTAN"), 3u);
}

TEST(FlashDevice, OldFormFlashSectionErrors)
{
    struct Case {
        std::pair<std::string, std::string> edit;
        const char* message;
    };
    // Each edit is a text to find and its replacement; an empty replacement drops the field. The
    // first row adds sections 2 and 3 to the existing 0 and 1, four against a limit of three. In
    // the last row the block size 0xFFFFFFFF counts as missing.
    const Case cases[] = {
        {{"Number_of_Blocks_1 = 64", "Number_of_Blocks_1 = 64\nNumber_of_Blocks_2 = 1\nNumber_of_Blocks_3 = 1"},
         "Flasher support only 3 Flash Sections!"},
        {{"Start_Address_0 = 0x0", ""}, "Missing Start_Address field in flash ini"},
        {{"Number_of_Blocks_0 = 64", ""}, "Missing Number_of_Blocks field in flash ini"},
        {{"Flash_Block_Size = 0x20000", "Flash_Block_Size = 0xFFFFFFFF"}, "Missing Block_Size field in flash ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A fresh board for each case keeps the edits from adding up.
        auto board = fbftest::MakeBoard("ormondx.blf", {{"raw.bin", "0123456789"}, {"yaffs.bin", std::string(2112, 'y')}},
                                        {c.edit}, false);
        try {
            CFlashDevice device(board->blf, 0, 4096, 0, 0, 0, 0, 0, 0, 1);
            FAIL() << "set-up passed";
        } catch (const CZMRBHDexception& e) {
            EXPECT_EQ(e.GetMessage(), c.message);
        }
    }
}

// The rows follow a sum: signature 0x4E414E0D adds 1, a 4096-byte data area adds 2 and ONENAND
// adds 4, so ONENAND with 4096 gives 6. SPI-NOR is 30 on its own. The signature ending in 01 and
// the size 512 add nothing.
TEST(FlashDevice, OldFormNandSubtypes)
{
    struct Case {
        const char* family;
        const char* signature;
        const char* dataSize;
        uint32_t subtype;
    };
    const Case cases[] = {
        {"NAND", "0x4E414E04", "2048", 0},    {"NAND", "0x4E414E0D", "2048", 1}, {"NAND", "0x4E414E04", "4096", 2},
        {"NAND", "0x4E414E0D", "4096", 3},    {"ONENAND", "x", "2048", 4},       {"ONENAND", "x", "4096", 6},
        {"SPI-NOR", "0x4E414E04", "2048", 30}, {"NAND", "0x4E414E01", "2048", 0}, {"NAND", "0x4E414E04", "512", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " " + c.signature + " " + c.dataSize);
        auto board = fbftest::MakeBoard("ormondx.blf", {{"raw.bin", "0123456789"}, {"yaffs.bin", std::string(2112, 'y')}},
                                        {{"Flash_Family = NAND", std::string("Flash_Family = ") + c.family},
                                         {"0x4E414E04", c.signature},
                                         {"Data_Area_Size = 2048", std::string("Data_Area_Size = ") + c.dataSize}},
                                        false);
        CFlashDevice device(board->blf, 0, 4096, 0, 0, 0, 0, 0, 0, 1);
        EXPECT_EQ(device.GetNandSubtype(), c.subtype);
    }
}

}  // namespace flash_device_test

// Section readers: classic reserved data, image lists and key sections.
#include <sys/stat.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/blf/blf_board_fixture.h"
#include "imagetools/blf/blf_parser.h"
#include "imagetools/tim/ecc_key.h"
#include "imagetools/tim/rsa_key.h"
#include "support/test_support.h"

namespace blf_sections_test {

// Result of one parse. A parse can fail in two ways and the tests tell them apart: a false return
// leaves thrown empty, while an exception leaves ok at its initial false and puts the message in
// thrown.
struct Outcome {
    bool ok = false;
    std::string thrown;
};

// Runs ParseBlfFile with stdout captured and the text dropped, so tests that check printed output
// call ParseBlfFile themselves. GoogleTest allows one stdout capture at a time, so this must not
// be called while a capture is open. Only CZMRBHDexception is turned into a result; another
// exception type passes through to the test.
Outcome Parse(CBlfParser& parser, const std::string& path, bool readSignature = false)
{
    Outcome r;
    testing::internal::CaptureStdout();
    try {
        r.ok = parser.ParseBlfFile(path, false, readSignature, false);
    } catch (const CZMRBHDexception& e) {
        r.thrown = e.GetMessage();
    }
    testing::internal::GetCapturedStdout();
    return r;
}

TEST(BlfReservedData, PatchFileIsPaddedInMemoryAndNeverWritten)
{
    it::TempDir dir;
    // Five bytes, so the length is not a multiple of four: the reader has to add three zero bytes
    // to reach 8.
    it::WriteFile(dir / "patch.bin", {1, 2, 3, 4, 5});
    ::chmod((dir / "patch.bin").c_str(), 0444);
    const std::string blf = dir / "b.blf";
    // Patch_Size stands both before and after HTFX_PATH, with the same 0x0. The order matters: the
    // patch length is known only once the path line has been read, so the two lines end up with
    // different values.
    it::WriteText(blf, blftest::SmallBlf("Processor_Type = VESTAL",
                                         "[Reserved_Data]\nHTFX\nPatch_Size = 0x0\nHTFX_PATH = patch.bin\n"
                                         "Patch_Size = 0x0\nEnd_HTFX\n[End_Reserved_Data]\n"));
    CBlfParser parser;
    ASSERT_TRUE(Parse(parser, blf).ok);
    const CTimDescriptor& tim = parser.GetTimDescriptor();
    EXPECT_EQ(tim.GetExtraReservedCount(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(tim.GetExtraReservedBytes(), tim.GetExtraReservedBytes() + 8),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 0, 0}));
    EXPECT_EQ(it::ReadFile(dir / "patch.bin").size(), 5u);
    const auto& pairs = tim.GetReservedDataList().front()->GetFieldPairList();
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].second, "0x0");  // before the patch was read
    // The 0x0 in the text is replaced by the padded length, 8, not by the file's length of 5.
    EXPECT_EQ(pairs[2].second, "0x8");

    // A patch that does not fit the reserved area is refused.
    it::WriteFile(dir / "big.bin", std::vector<uint8_t>(16385, 7));
    it::WriteText(blf, blftest::SmallBlf("Processor_Type = VESTAL",
                                         "[Reserved_Data]\nHTFX\nHTFX_PATH = big.bin\nEnd_HTFX\n[End_Reserved_Data]\n"));
    // The same parser reads the same path again with other content, so the cache is cleared
    // between the two parses.
    parser.ClearBlfCache();
    // A parse that throws nothing leaves an empty string, in which the search finds nothing, so
    // this check also fails when the patch is accepted.
    EXPECT_NE(Parse(parser, blf).thrown.find("HTFX patch too large"), std::string::npos);
}

TEST(BlfReservedData, PackagesSectionsAndEndTags)
{
    it::TempDir dir;
    const std::string blf = dir / "b.blf";
    // The text holds five candidates: uartid in lower case, GPIOID with its end tag, CUST between
    // two sections, NOFC whose end tag comes only after the section has closed, and ERAS behind
    // the last section. GPIOID and NOFC are the two that become packages.
    it::WriteText(blf, blftest::SmallBlf("Processor_Type = VESTAL",
                                         "[Reserved_Data]\nuartid\nGPIOID\nA = 0x1 ;first\n;B = 2\nC = 3\nEnd_GPIOID\n"
                                         "[End_Reserved_Data]\nCUST\nX = 1\nEnd_CUST\n[Reserved_Data]\nNOFC\n"
                                         "N = 1\n[End_Reserved_Data]\nERAS\nEnd_NOFC\n"));
    CBlfParser parser;
    ASSERT_TRUE(Parse(parser, blf).ok);
    const auto& list = parser.GetTimDescriptor().GetReservedDataList();
    ASSERT_EQ(list.size(), 2u);  // lower case and outside a section: ignored
    EXPECT_EQ(list[0]->GetPackageId(), "0x4750494F");
    // The value runs up to the semicolon and keeps the blank before it, hence "0x1 ". The line
    // that starts with a semicolon adds no value, so C follows A directly.
    EXPECT_EQ(list[0]->GetDataList(), (std::vector<std::string>{"0x1 ", "3"}));
    std::string comment;
    EXPECT_TRUE(list[0]->GetFieldComment("A", comment));
    EXPECT_EQ(comment, "first");
    // A package without its end tag takes the section end and later names.
    EXPECT_EQ(list[1]->GetFieldPairList().size(), 1u);
    EXPECT_EQ(list[1]->GetDataList(), (std::vector<std::string>{"1"}));

    testing::internal::CaptureStdout();
    // The 9 differs from the stored 3, so a result of 3 can only come from the text. In the next
    // call no BBCS package exists, and the result equals the fourth argument, 0.
    EXPECT_EQ(parser.GetReservedPackageValue("GPIOID", "C", "End_GPIOID", 9, blf), 3u);
    EXPECT_EQ(parser.GetReservedPackageValue("BBCS", "Enabled", "End_BBCS", 0, blf), 0u);
    testing::internal::GetCapturedStdout();
}

TEST(BlfImageLists, MissingImagesByEnableAndId)
{
    it::TempDir dir;
    // Relative image paths are resolved against the program folder, so it is pointed at the
    // temporary folder: obm.bin becomes dir/obm.bin below.
    it::ScopedProgramFolder program(dir.path());
    it::WriteFile(dir / "obm.bin", {1, 2, 3, 4});
    // One image for each case: a missing TIMH file, a missing file of another id, a missing file
    // with Enable 2, a file that exists, and an empty path. Only image 3 has an Enable line, so
    // the state of the others comes from the reader.
    const std::string images =
        "[Image_List]\n"
        "1_Image_ID_Name = TIMH\n1_Image_Image_ID = 0x54494D48\n1_Image_Path = out/tim.bin\n"
        "2_Image_ID_Name = OBMI\n2_Image_Image_ID = 0x4F424D49\n2_Image_Path = gone.bin\n"
        "3_Image_Enable = 2\n3_Image_ID_Name = OSLO\n3_Image_Path = gone2.bin\n"
        "4_Image_ID_Name = OBMI\n4_Image_Path = obm.bin\n4_Image_Erase_Size = 0x20000\n"
        "5_Image_Path = \n";
    ::mkdir((dir / "out").c_str(), 0755);
    const std::string blf = dir / "b.blf";
    it::WriteText(blf, blftest::SmallBlf("Processor_Type = VESTAL\nNumber_of_Images = 5", images));
    CBlfParser parser;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(parser.ParseBlfFile(blf, false, false, false));
    const std::string out = testing::internal::GetCapturedStdout();
    const auto& list = parser.GetTimDescriptor().GetImageList();
    ASSERT_EQ(list.size(), 5u);
    EXPECT_TRUE(list[0]->GetImageEnable());  // a missing TIM header file is created
    EXPECT_TRUE(it::ReadFile(dir / "out/tim.bin").empty());
    EXPECT_FALSE(list[1]->GetImageEnable());
    EXPECT_NE(out.find("WARINING: file " + dir / "gone.bin" + " is not exist but enable in blf!!!!!!!!!!"),
              std::string::npos);
    EXPECT_FALSE(list[2]->GetImageEnable());
    EXPECT_EQ(out.find("gone2.bin"), std::string::npos);  // Enable 2: no file check, no message
    // Image 4 has the same name, OBMI, as the disabled image 2: the switch-off applies to the one
    // entry, not to the id.
    EXPECT_TRUE(list[3]->GetImageEnable());
    EXPECT_EQ(list[3]->GetImageFilePath(), dir / "obm.bin");
    EXPECT_EQ(list[3]->GetImageEraseSize(), 0x20000u);
    EXPECT_EQ(list[4]->GetImageFilePath(), "");  // an empty path stays empty
}

TEST(BlfImageLists, ProtectedTimOutputIsNeverRemoved)
{
    it::TempDir dir;
    // The folder is writable, so a reader that made the file writable or
    // removed it could do so: it must refuse instead.
    it::WriteFile(dir / "tim.bin", {9});
    ::chmod((dir / "tim.bin").c_str(), 0444);
    it::ScopedProgramFolder program(dir.path());
    testing::internal::CaptureStdout();
    // Root may write to a file whatever its mode bits say, so the call runs without privileges to
    // make 0444 count. Only a thrown CZMRBHDexception yields true.
    EXPECT_TRUE(it::RunUnprivileged(dir.path(), [&] {
        CBlfParser parser;
        try {
            parser.PrepareTimOutputFile(dir / "tim.bin");
        } catch (const CZMRBHDexception&) {
            return true;
        }
        return false;
    }));
    testing::internal::GetCapturedStdout();
    // The byte and the mode are checked separately: a file made writable but not yet written would
    // still pass the first check.
    EXPECT_EQ(it::ReadFile(dir / "tim.bin"), std::vector<uint8_t>{9});
    struct stat st {};
    ASSERT_EQ(::stat((dir / "tim.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

// The per-count cap (4096) and the cap on the images of the nested lists
// together (65536): the first holds for every count, the second lets a
// board carry several large eMMC lists.
TEST(BlfImageLists, NestedListTotalsHaveTheirOwnCap)
{
    it::TempDir dir;
    it::ScopedProgramFolder program(dir.path());
    const std::string blf = dir / "b.blf";
    // ImageID_num applies to every eMMC type, so the total number of images is types times images.
    auto emmc = [](int types, int images) {
        return "Number_of_EMMCTypes = " + std::to_string(types) + "\n[EMMC_Images_list_Property]\nImageID_num = " +
               std::to_string(images) + "\n";
    };
    // The first two rows exceed one count by 1 while their product, 4097, stays far below 65536,
    // so only the per-count cap can refuse them. In the third both counts are allowed, but 17 x
    // 4096 is 69632.
    const struct {
        std::string rest;
        const char* message;
    } refused[] = {
        {emmc(1, 4097), "Too many entries in BLF: ImageID_num is 4097, at most 4096"},
        {emmc(4097, 1), "Too many entries in BLF: Number_of_EMMCTypes is 4097, at most 4096"},
        {emmc(17, 4096), "Too many entries in BLF: the eMMC image lists hold more than 65536 images"},
    };
    for (const auto& c : refused) {
        it::WriteText(blf, blftest::SmallBlf("Processor_Type = VESTAL\nNumber_of_Images = 0", c.rest));
        CBlfParser parser;
        const Outcome r = Parse(parser, blf);
        EXPECT_FALSE(r.ok) << c.rest;
        EXPECT_EQ(r.thrown, c.message);
    }

    // NAND lists add up across ids: 16 x 4096 images are exactly the cap,
    // one image more is refused.
    std::string nand = "Nand_Signature_Number = 1\n[Nand_Images_list_Property]\n1_NandSign_NandIdNumber = 17\n";
    // Ids 1 to 16 declare 4096 images and id 17 declares one: 65536 + 1 = 65537.
    for (int id = 1; id <= 17; ++id)
        nand += "1_NandSign_" + std::to_string(id) + "_NandId_ImageNumber = " + (id < 17 ? "4096" : "1") + "\n";
    it::WriteText(blf, blftest::SmallBlf("Processor_Type = VESTAL\nNumber_of_Images = 0", nand));
    CBlfParser parser;
    Outcome r = Parse(parser, blf);
    EXPECT_EQ(r.thrown, "Too many entries in BLF: the NAND image lists hold more than 65536 images");
    // The parse has thrown, but what was built before that stays in the parser: all 17 ids exist,
    // and id 16, at index 15, has its full 4096 images.
    ASSERT_EQ(parser.GetNandImageLists().size(), 1u);
    EXPECT_EQ(parser.GetNandImageLists()[0]->NandIds.size(), 17u);
    EXPECT_EQ(parser.GetNandImageLists()[0]->NandIds[15]->Images.size(), 4096u);

    // The replaced text is 17 characters long, from the N to the last digit. The count line for id
    // 17 stays in the text but no longer matters, which leaves 16 x 4096 = 65536.
    nand.replace(nand.find("NandIdNumber = 17"), 17, "NandIdNumber = 16");
    it::WriteText(blf, blftest::SmallBlf("Processor_Type = VESTAL\nNumber_of_Images = 0", nand));
    CBlfParser atTheCap;
    r = Parse(atTheCap, blf);
    EXPECT_TRUE(r.ok) << r.thrown;
    EXPECT_EQ(atTheCap.GetNandImageLists()[0]->NandIds.size(), 16u);
}

// A board of 20,000 images: 2,000 in the main list and nine eMMC lists of
// 2,000. The eMMC lists name the same files; every list resolves them alike,
// a backslash path included.
TEST(BlfImageLists, LargeBoardWithNineEmmcListsIsRead)
{
    it::TempDir dir;
    it::ScopedProgramFolder program(dir.path());
    ::mkdir((dir / "img").c_str(), 0755);
    it::WriteFile(dir / "img/a.bin", {1});
    // One ImageID_num serves all nine lists, so each has 2000 images although only the first and
    // the last get a path line.
    std::string lists = "[EMMC_Images_list_Property]\nImageID_num = 2000\n";
    for (int j = 1; j <= 9; ++j) {
        const std::string k = std::to_string(j) + "_EmmcType_";
        // Sizes go up in steps of 4, so list 9 is 36GB. Image 1 uses a slash and image 2000 a
        // backslash for the same file.
        lists += std::to_string(j) + "_EMMC_Size = " + std::to_string(4 * j) + "GB\n" + k +
                 "1_Image_Path = img/a.bin\n" + k + "2000_Image_Path = img\\a.bin\n";
    }
    lists += "9_EmmcType_2000_Image_ID_Name = LAST\n9_EmmcType_2000_Image_Flash_Entry_Address = 0xFFF00000\n";
    it::WriteText(dir / "b.blf", blftest::SmallBlf("Processor_Type = VESTAL\nNumber_of_Images = 2000",
                                                   "Number_of_EMMCTypes = 9\n[Image_List]\n"
                                                   "2000_Image_Path = img/a.bin\n" +
                                                       lists));
    CBlfParser parser;
    const Outcome r = Parse(parser, dir / "b.blf");
    ASSERT_TRUE(r.ok) << r.thrown;
    const auto& main = parser.GetTimDescriptor().GetImageList();
    ASSERT_EQ(main.size(), 2000u);
    EXPECT_TRUE(main[1999]->GetImageEnable());
    EXPECT_EQ(main[1999]->GetImageFilePath(), dir / "img/a.bin");
    const auto& emmc = parser.GetEmmcImageLists();
    ASSERT_EQ(emmc.size(), 9u);
    for (const auto& list : emmc) {
        ASSERT_EQ(list->Images.size(), 2000u);
        EXPECT_EQ(list->Images[0]->GetImageFilePath(), dir / "img/a.bin");
        EXPECT_EQ(list->Images[1999]->GetImageFilePath(), dir / "img/a.bin");
    }
    EXPECT_EQ(emmc[8]->EmmcSize, "36GB");
    EXPECT_EQ(emmc[8]->Images[1999]->GetImageId(), "LAST");
    EXPECT_EQ(emmc[8]->Images[1999]->GetFlashEntryAddress(), "0xFFF00000");
    // Index 1998 is image 1999, which has no path line. It gets the text NOT AVAILABLE, joined to
    // the program folder like a relative path.
    EXPECT_EQ(emmc[8]->Images[1998]->GetImageFilePath(), dir / "NOT AVAILABLE");
}

// Wraps one key in its Begin and End lines. firstLine is passed without a line break, while rest
// has to be empty or end with one, or the End line would be glued to its last line. What stands in
// firstLine matters, because it decides the class of the key.
std::string KeyBlock(int n, const std::string& firstLine, const std::string& rest)
{
    const std::string k = std::to_string(n);
    return "Begin_KEY_" + k + "\n" + firstLine + "\n" + rest + "End_KEY_" + k + "\n";
}

TEST(BlfKeys, KeyClassSizesAndRequiredValues)
{
    const std::string ecdsaBlocks =
        "ECDSA_Public_Key_CompX\n#1 = 0x11\n#2 = 65537\n0x22\nEnd_ECDSA_Public_Key_CompX\n"
        "ECDSA_Public_Key_CompY\n#1 = 0x33\nEnd_ECDSA_Public_Key_CompY\n";
    struct Case {
        const char* name;
        const char* version;
        std::string keys;
        const char* thrown;
    };
    // Values of key 1 that stand before its Begin_KEY line. They name ECDSA_256 in every case, so
    // the two accepted cases differ only in the first line inside the block.
    const std::string values34 =
        "1_KEY_Key_ID = JTAG\n1_KEY_Hash_Algorithm_ID = SHA-256\n1_KEY_Key_Size_in_bits = 256\n"
        "1_KEY_Public_Key_Size_in_bytes = 256\n1_KEY_Encrypt_Algorithm_ID = ECDSA_256\n";
    const Case cases[] = {
        {"ECDSA named first", "0x30400", KeyBlock(1, "1_KEY_Encrypt_Algorithm_ID = ECDSA_256", ecdsaBlocks), ""},
        {"ECDSA named later", "0x30400", KeyBlock(1, "1_KEY_Key_ID = JTAG", ecdsaBlocks), ""},
        {"missing key size", "0x30300", KeyBlock(1, "x", ""),
         "Failed to parse key to get Key_Size_in_bytes in blf file in ParseKeyInfo"},
        {"RSA size not in words", "0x30400", KeyBlock(1, "1_KEY_Encrypt_Algorithm_ID = PKCS1_v1_5_Ippcp", ""),
         "Unsupported key size of key 1 in blf file in ParseKeyInfo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        it::TempDir dir;
        std::string values = values34;
        if (std::string(c.name) == "missing key size")
            values.erase(values.find("1_KEY_Key_Size_in_bits"), 27);
        // The search text runs on into the next line, because = 256 occurs twice and only the size
        // in bits is meant. 520 bits are 16.25 words of 32 bits, so the size is refused.
        if (std::string(c.name) == "RSA size not in words")
            values.replace(values.find("= 256\n1_KEY_Public"), 5, "= 520");
        const std::string blf = dir / "k.blf";
        it::WriteText(blf, blftest::SmallBlf(std::string("Processor_Type = VESTAL\nTrusted = 1\nNumber_of_Keys = 3\n"
                                                         "Version = ") + c.version,
                                             "[Keys_Data]\n" + values + c.keys + "End_Keys_Data\n"));
        CBlfParser parser;
        const Outcome r = Parse(parser, blf);
        EXPECT_EQ(r.thrown, c.thrown);
        if (*c.thrown)
            continue;
        ASSERT_TRUE(r.ok);
        const CTimDescriptor& tim = parser.GetTimDescriptor();
        EXPECT_EQ(tim.GetTimHeader().NumKeys, 3u);  // as written, not as counted
        ASSERT_EQ(tim.GetKeyList().size(), 1u);
        const CKey& key = *tim.GetKeyList()[0];
        // ECDSA_256 is stored as 5 in both accepted cases, also where the key is not a CECCKey:
        // the algorithm value and the class are decided separately.
        EXPECT_EQ(key.GetEncryptAlgorithmIdValue(), 5u);
        EXPECT_EQ(key.GetKeySize(), 256u);
        const auto* ecc = dynamic_cast<const CECCKey*>(&key);
        if (std::string(c.name) == "ECDSA named first") {
            ASSERT_NE(ecc, nullptr);
            EXPECT_EQ(ecc->CompXList(), (WordList{"0x11"}));  // decimal and bare words skipped
            EXPECT_EQ(ecc->CompYList(), (WordList{"0x33"}));
        } else {
            EXPECT_EQ(ecc, nullptr);  // the class of the previous key (RSA before the first)
        }
    }
}

TEST(BlfKeys, SignatureSectionSizesAreBitCounts)
{
    it::TempDir dir;
    const std::string blf = dir / "s.blf";
    const std::string section = "[Digital_Signature_Data]\nDSA_Algorithm = PKCS1_v2_1_Ippcp\nHash_Algorithm_ID = "
                                "SHA-256\nModulus_Size_in_bytes = 128\nRSA_Public_Exponent\n#1 = 0x00010001\n"
                                "End_RSA_Public_Exponent\nEnd_Digital_Signature_Data\n";
    it::WriteText(blf, blftest::SmallBlf("Processor_Type = VESTAL\nTrusted = 1\nVersion = 0x30201",
                                         section + section));
    CBlfParser parser;
    // readSignature is true here, unlike in the other tests, because the signature section is what
    // is examined.
    const Outcome r = Parse(parser, blf, true);
    ASSERT_TRUE(r.ok) << r.thrown;
    const CTimDescriptor& tim = parser.GetTimDescriptor();
    const auto* key = dynamic_cast<const CRSAKey*>(tim.GetDigitalSignature().GetKey());
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->GetKeySize(), 128u);  // a bit count despite its name
    EXPECT_EQ(key->GetEncryptAlgorithmName(), "Velkora_DS");
    EXPECT_EQ(tim.GetDsRecord().DSAlgorithmID(), 4u);
    // 128 bits make 4 words of 32 bits; taken as bytes the same number would give 32.
    EXPECT_EQ(tim.GetDigitalSignature().RsaSignature().size(), 4u);
    EXPECT_EQ(key->PublicExponentList().size(), 2u);  // a section read twice appends
    // Both copies of the exponent sit one after the other in words 11 and 12. Word 13 stays zero,
    // so no third copy was added.
    EXPECT_EQ(tim.GetDsRecord().words[11], 0x10001u);
    EXPECT_EQ(tim.GetDsRecord().words[12], 0x10001u);
    EXPECT_EQ(tim.GetDsRecord().words[13], 0u);
}

// A board in the 40-bit address form (V2.1.0) whose images exercise every
// TIM address rule; the version line and the TIM header's lines are the
// test's.
std::string FortyBitBoard(const std::string& version, const std::string& timLines)
{
    // Seven images are declared: image 1 comes from timLines and the six in the table below follow
    // as 2 to 7.
    std::string text = "[BLF_Version]\nBlf_Version_Number = " + version +
                       "\n[TIM_Configuration]\nProcessor_Type = VESTAL\nNumber_of_Images = 7\n"
                       "[Flash_Properties]\nFlash_Family = eMMC\nNumber_of_EMMCTypes = 1\nNand_Signature_Number = 1\n"
                       "[Image_List]\n" + timLines;
    // KRNL is in partition 3, RFBN in partition 2, and MODM lies at 2 to the power 40 plus 0x400,
    // beyond 32 bits. OBMI has a decimal erase size and MODM a hexadecimal one; an empty one means
    // no line is written.
    const struct {
        const char* id;
        const char* path;
        const char* address;
        const char* partition;
        const char* erase;
    } images[] = {
        {"OBMI", "obm.bin", "0x400000", "1", "131072"},
        {"KRNL", "kernel.bin", "0x1000000", "3", ""},
        {"QSMI", "obm.bin", "0x2000000", "1", ""},
        {"TZII", "obm.bin", "0x3000000", "1", ""},
        {"MODM", "kernel.bin", "0x10000000400", "1", "0x40000"},
        {"RFBN", "kernel.bin", "0x800200", "2", ""},
    };
    int n = 2;
    for (const auto& image : images) {
        const std::string k = std::to_string(n++) + "_Image_";
        char tag[11];
        // Turns the four letters into the id, so OBMI gives 0x4F424D49. With 0x, eight digits and
        // the closing zero that fills the 11 characters of tag exactly.
        std::snprintf(tag, sizeof tag, "0x%02X%02X%02X%02X", image.id[0], image.id[1], image.id[2], image.id[3]);
        text += k + "Enable = 1\n" + k + "Image_ID = " + tag + "\n" + k + "ID_Name = " + image.id + "\n" + k +
                "Path = " + image.path + "\n" + k +
                "Flash_Entry_Address = " + image.address + "\n" + k + "Partition_Number = " + image.partition + "\n";
        if (*image.erase)
            text += k + "Erase_Size = " + image.erase + "\n";
    }
    // The eMMC and NAND lists each get one OBMI image, so the same id can be compared across the
    // three kinds of list. The NAND address is the one MODM has.
    text += "[EMMC_Images_list_Property]\nImageID_num = 1\n1_EmmcType_1_Image_ID_Name = OBMI\n"
            "1_EmmcType_1_Image_Path = obm.bin\n1_EmmcType_1_Image_Flash_Entry_Address = 0x600000\n"
            "[Nand_Images_list_Property]\n1_NandSign_NandIdNumber = 1\n1_NandSign_1_NandId_ImageNumber = 1\n"
            "1_NandSign_1_NandId_1_Image_ID_Name = OBMI\n1_NandSign_1_NandId_1_Image_Path = obm.bin\n"
            "1_NandSign_1_NandId_1_Image_Flash_Entry_Address = 0x10000000400\n"
            "1_NandSign_1_NandId_1_Image_Erase_Size = 0x20000\n";
    return text;
}

// Expected texts worked out by hand from the address rules: the flash address
// as 10 hex digits (40-bit form) or 8 (32-bit form), the block address as the
// byte address / 512 in 8 hex digits, and the TIM address: in the 40-bit form
// the byte address for partition 3 and for TIMH, OBMI, QSMI and TZII, the
// block address for every other image and for every eMMC list image.
TEST(BlfImageLists, FortyBitAddressRulesErasesAndTimFlags)
{
    it::TempDir dir;
    it::ScopedProgramFolder program(dir.path());
    it::WriteText(dir / "obm.bin", "obm");
    it::WriteText(dir / "kernel.bin", "kernel");
    const std::string tim = "1_Image_Enable = 1\n1_Image_Image_ID = 0x54494D48\n1_Image_ID_Name = TIMH\n"
                            "1_Image_Path = tim.bin\n"
                            "1_Image_Flash_Entry_Address = 0x12345600\n1_Image_Erase_Size = 0x20000\n";
    // The same board is read under both versions. MODM shows the difference best: 0x10000000400 /
    // 512 is 0x80000002, while the 32-bit form keeps the low 32 bits, 0x400, whose block is 2.
    // RFBN at 0x800200 is block 0x4001.
    const struct {
        const char* version;
        std::vector<std::vector<std::string>> images;  // id, flash, block, TIM address
        std::string emmcTim;
    } forms[] = {
        {"V2.1.0",
         {{"TIMH", "0x0012345600", "0x00091A2B", "0x0012345600"},
          {"OBMI", "0x0000400000", "0x00002000", "0x0000400000"},
          {"KRNL", "0x0001000000", "0x00008000", "0x0001000000"},
          {"QSMI", "0x0002000000", "0x00010000", "0x0002000000"},
          {"TZII", "0x0003000000", "0x00018000", "0x0003000000"},
          {"MODM", "0x10000000400", "0x80000002", "0x80000002"},
          {"RFBN", "0x0000800200", "0x00004001", "0x00004001"}},
         "0x00003000"},
        {"V3.0.0",
         {{"TIMH", "0x12345600", "0x00091A2B", "0x12345600"},
          {"OBMI", "0x00400000", "0x00002000", "0x00400000"},
          {"KRNL", "0x01000000", "0x00008000", "0x01000000"},
          {"QSMI", "0x02000000", "0x00010000", "0x02000000"},
          {"TZII", "0x03000000", "0x00018000", "0x03000000"},
          {"MODM", "0x00000400", "0x00000002", "0x00000400"},
          {"RFBN", "0x00800200", "0x00004001", "0x00800200"}},
         "0x00600000"},
    };
    for (const auto& form : forms) {
        const std::string blf = dir / "forty.blf";
        it::WriteText(blf, FortyBitBoard(form.version, tim + "1_Image_Tim_Included = 1\n1_Image_Partition_Number = 1\n"));
        CBlfParser parser;
        const Outcome r = Parse(parser, blf);
        ASSERT_TRUE(r.ok) << form.version << " " << r.thrown;
        const auto& list = parser.GetTimDescriptor().GetImageList();
        ASSERT_EQ(list.size(), form.images.size()) << form.version;
        for (size_t i = 0; i < list.size(); ++i) {
            const auto& want = form.images[i];
            EXPECT_EQ(list[i]->GetImageId(), want[0]) << form.version;
            EXPECT_EQ(list[i]->GetFlashEntryAddress(), want[1]) << form.version << " " << want[0];
            EXPECT_EQ(list[i]->GetFlashEntryBlockAddress(), want[2]) << form.version << " " << want[0];
            EXPECT_EQ(list[i]->GetTimFlashEntryAddress(), want[3]) << form.version << " " << want[0];
        }
        // Erase sizes: hexadecimal is read and written back in 8 digits, a
        // decimal text stays as written and counts as no erase size.
        EXPECT_EQ(list[0]->GetEraseSizeText(), "0x00020000");
        EXPECT_EQ(list[0]->GetImageEraseSize(), 0x20000u);
        // 131072 is 0x20000 in decimal, the same size as that of image 1, yet it yields 0 because
        // it is not written in hexadecimal.
        EXPECT_EQ(list[1]->GetEraseSizeText(), "131072");
        EXPECT_EQ(list[1]->GetImageEraseSize(), 0u);
        EXPECT_EQ(list[5]->GetEraseSizeText(), "0x00040000");
        EXPECT_EQ(list[5]->GetImageEraseSize(), 0x40000u);

        // eMMC list images take the block address in the 40-bit form, whatever
        // their id; NAND list images keep a 32-bit flash address.
        ASSERT_EQ(parser.GetEmmcImageLists().size(), 1u);
        ASSERT_EQ(parser.GetEmmcImageLists()[0]->Images.size(), 1u);
        // 0x600000 / 512 is 0x3000. In the 40-bit form an OBMI image of the main list keeps its
        // byte address instead.
        EXPECT_EQ(parser.GetEmmcImageLists()[0]->Images[0]->GetTimFlashEntryAddress(), form.emmcTim);
        ASSERT_EQ(parser.GetNandImageLists().size(), 1u);
        const auto& nand = *parser.GetNandImageLists()[0]->NandIds.at(0)->Images.at(0);
        // The low 32 bits of 0x10000000400 are 0x400, and 0x400 / 512 is 2. Neither depends on the
        // version, so the expected texts are the same for both forms.
        EXPECT_EQ(nand.GetFlashEntryAddress(), "0x00000400");
        EXPECT_EQ(nand.GetFlashEntryBlockAddress(), "0x00000002");
        EXPECT_EQ(nand.GetTimFlashEntryAddress(), "0x00000400");
        EXPECT_EQ(nand.GetEraseSizeText(), "0x00020000");
    }

    // The TIM partition flags of an eMMC board follow the TIMH image's
    // Tim_Included and partition.
    const struct {
        // Tim_Included 1 sets the flag of partition 1 or 3, and 5 sets that of partition 2. The
        // last row pairs 5 with partition 1 and sets none, so the partition number alone is not
        // enough.
        const char* lines;
        bool p1, p2, p3;
    } flags[] = {
        {"1_Image_Tim_Included = 1\n1_Image_Partition_Number = 1\n", true, false, false},
        {"1_Image_Tim_Included = 5\n1_Image_Partition_Number = 2\n", false, true, false},
        {"1_Image_Tim_Included = 1\n1_Image_Partition_Number = 3\n", false, false, true},
        {"1_Image_Tim_Included = 5\n1_Image_Partition_Number = 1\n", false, false, false},
    };
    for (const auto& c : flags) {
        const std::string blf = dir / "flags.blf";
        it::WriteText(blf, FortyBitBoard("V2.1.0", tim + c.lines));
        CBlfParser parser;
        ASSERT_TRUE(Parse(parser, blf).ok) << c.lines;
        EXPECT_EQ(parser.TimFlagPartition1(), c.p1) << c.lines;
        EXPECT_EQ(parser.TimFlagPartition2(), c.p2) << c.lines;
        EXPECT_EQ(parser.TimFlagPartition3(), c.p3) << c.lines;
    }
}

}  // namespace blf_sections_test

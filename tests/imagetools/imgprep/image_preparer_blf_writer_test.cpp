// Writing a BLF record back as BLF text: the model read back equals the one
// written, the text follows the layouts, and a failed save keeps the BLF.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "imagetools/base/log.h"
#include "imagetools/blf/blf_board_fixture.h"
#include "imagetools/erd/extended_reserved_data.h"
#include "imagetools/erd/reserved_package_data.h"
#include "imagetools/imgprep/blf_info.h"
#include "imagetools/imgprep/imgprep_fixture.h"
#include "imagetools/tim/ecc_key.h"
#include "imagetools/tim/rsa_key.h"

namespace fs = std::filesystem;
using imgtest::EngineTest;

namespace image_preparer_blf_writer_test {

// The record as the tool interface fills it from a parsed BLF.
void FillInfo(CBlfParser& parser, BlfInfo& info)
{
    // The platform type is passed separately because the parser keeps it outside its settings. The
    // descriptor is then assigned into the object the record already holds, so the record shares
    // no descriptor with the parser.
    CopyBlfSettings(parser.GetBlfSettings(), parser.GetPlatformType(), info);
    *info.TimDescriptor = parser.GetTimDescriptor();
    CopyBlfLists(parser.GetEraseOnlyAreas(), parser.GetEmmcImageLists(),
                 parser.GetNandImageLists(), info);
}

// Each word gets its own trailing comma, so an empty list and a list with one empty word give
// different texts.
std::string Words(const WordList& list)
{
    std::string text;
    for (const auto& word : list)
        text += word + ",";
    return text;
}

// Makes one comparable text from either kind of key. The common fields come first, and the casts
// then pick the word lists of the actual type; a key of neither type shows only the common line.
std::string KeyModel(const CKey* key)
{
    // An absent key needs a text of its own, so that a DTIM or signature key lost in saving shows
    // up as a difference.
    if (!key)
        return "none\n";
    std::ostringstream m;
    m << key->GetKeyTag() << " " << key->GetHashAlgorithmName() << " " << key->GetEncryptAlgorithmName() << " "
      << key->GetKeySize() << " " << key->GetPublicKeySize() << "\n";
    // The bars keep the lists apart: a word that moved from the modulus to the private key would
    // change the text.
    if (const auto* rsa = dynamic_cast<const CRSAKey*>(key))
        m << Words(rsa->PublicExponentList()) << "|" << Words(rsa->ModulusList()) << "|"
          << Words(rsa->PrivateKeyList()) << "\n";
    if (const auto* ecc = dynamic_cast<const CECCKey*>(key))
        m << Words(ecc->CompXList()) << "|" << Words(ecc->CompYList()) << "|" << Words(ecc->PrivateKeyList()) << "\n";
    return m.str();
}

// Used for the main image list as well as the eMMC and NAND lists, so a field added here is
// compared in all three.
std::string ImageModel(const CImageDescription& image)
{
    std::ostringstream m;
    m << image.GetImageId() << " " << image.GetImageIdTag() << " " << image.GetNextImageIdTag() << " "
      << image.GetImageFilePath() << " " << image.GetFlashEntryAddress() << " " << image.GetTimFlashEntryAddress()
      << " " << image.GetLoadAddress() << " " << image.GetImageFileType() << " " << image.GetEraseSizeText() << " "
      << image.GetPartitionNumber() << " " << image.GetHashAlgorithmId() << " " << image.GetImageSizeToHashText()
      << " " << image.GetImageEnable() << " " << image.GetTimIncluded() << "\n";
    return m.str();
}

// Everything a parse gives that the writer carries, as comparable text.
std::string Model(CBlfParser& parser)
{
    const BlfSettings& s = parser.GetBlfSettings();
    std::ostringstream m;
    m << s.Blf_Version_Number << " " << s.Flash_Family << " " << s.Skip_Blocks_Number << " " << s.Data_Area_Size
      << " " << s.Spare_Area_Size << " " << s.FBF_Sector_Size << " " << s.Max_FBF_Split_Size << " "
      << s.Max_Upload_Split_Size << " " << s.Erase_All_Flash << " " << s.UE_Boot_Option << " " << s.Reset_BBT << " "
      << s.Trusted << " " << s.SkipTimBuilder << " " << s.BbcsEnabled << " " << s.CrcsEnabled << "\n";
    // The flash layer reads the block size whatever the family.
    m << "block size " << s.Flash_Block_Size << "\n";
    // The search is for a part of the name, so SPI-NAND counts too. For other families the NAND id
    // is left out of the comparison.
    if (s.Flash_Family.find("NAND") != std::string::npos)
        m << s.Flash_NandID << "\n";
    // Production mode is compared only for platform types above 6, so a difference on an older
    // type would not be noticed here.
    if (parser.GetPlatformType() > 6)
        m << "production " << s.ProductionMode << "\n";
    const CTimDescriptor& tim = parser.GetTimDescriptor();
    m << tim.GetTimVersion() << " " << tim.GetIssueDate() << " " << tim.GetOemUniqueId() << " "
      << tim.GetProcessorType() << " " << tim.GetBootFlashSignature() << " " << tim.GetFfosType() << "\n";
    for (const auto& image : tim.GetImageList())
        m << ImageModel(*image);
    for (const auto& key : tim.GetKeyList())
        m << KeyModel(key.get());
    // Both keys may be null, which KeyModel turns into "none".
    m << "ds " << KeyModel(tim.GetDigitalSignature().GetKey()) << "dtim " << KeyModel(tim.GetDtimKey());
    // Field pairs and the plain data list are both compared, since a package keeps its values in
    // both and the writer's forms differ in what they need.
    for (const auto& package : tim.GetReservedDataList()) {
        m << package->GetPackageName() << " " << package->GetPackageId() << ":";
        for (const auto& [key, value] : package->GetFieldPairList())
            m << key << "=" << value << ",";
        m << Words(package->GetDataList()) << "\n";
    }
    std::ostringstream extended;
    // The extended data has no field-by-field model here; its own BLF text is compared instead.
    tim.GetExtendedReservedData().WriteBlfText(extended, 1);
    m << extended.str();
    for (const auto& area : parser.GetEraseOnlyAreas())
        m << "erase " << area->FlashStartAddress << " " << area->Size << " " << area->Partition << " "
          << area->Enable << "\n";
    for (const auto& list : parser.GetEmmcImageLists()) {
        m << "emmc " << list->EmmcSize << "\n";
        for (const auto& image : list->Images)
            m << ImageModel(*image);
    }
    // NAND lists nest one level deeper than the eMMC ones: a sign value holds ids, and each id
    // holds its images. Every level prints a line of its own, so an image moved to another id is
    // seen.
    for (const auto& sign : parser.GetNandImageLists()) {
        m << "nand " << sign->NandSignValue << "\n";
        for (const auto& id : sign->NandIds) {
            m << id->NandId << " " << id->NandSize << "\n";
            for (const auto& image : id->Images)
                m << ImageModel(*image);
        }
    }
    return m.str();
}

// Ties a parsed BLF to the engine for a save. The fixture owns the record and the engine holds
// only a plain pointer to it, so the record must live as long as saves are made. Tests that build
// a record by hand skip Load and set m_BlfInfo and the platform type themselves.
class BlfWriterTest : public EngineTest {
protected:
    // Parses the BLF into `parser`, fills the record and points the engine at it.
    void Load(const std::string& path, CBlfParser& parser)
    {
        // A board whose signature keys are in a key file of its own.
        const std::string keys = fs::path(path).replace_extension(".keys").string();
        // The key file has the BLF's name with another extension, as in board.blf and board.keys.
        // It must be given to the parser before Parse runs.
        if (fs::exists(keys))
            parser.SetSignatureKeyFile(keys);
        // A failed ASSERT returns from Load only, not from the test that called it.
        ASSERT_TRUE(blftest::Parse(parser, path));
        // Each load starts from a new record, so lists from an earlier BLF cannot mix with the new
        // ones. The old record is destroyed here, and the engine's pointer to it is replaced at
        // the end of Load.
        info = std::make_unique<BlfInfo>();
        FillInfo(parser, *info);
        // The save uses the engine's own settings and platform type besides the record, so all
        // three must come from the same parse.
        engine->m_BlfSettings = parser.GetBlfSettings();
        engine->m_PlatformType = parser.GetPlatformType();
        engine->m_BlfInfo = info.get();
    }
    // The printed text is captured even when the caller does not ask for it, which keeps the
    // engine's messages out of the test log.
    bool Save(const std::string& path, std::string* out = nullptr)
    {
        bool ok = false;
        const std::string printed = imgtest::Capture([&] { ok = engine->SaveBlf(path); });
        if (out)
            *out = printed;
        return ok;
    }

    // Owns the record that the engine's m_BlfInfo points to after Load.
    std::unique_ptr<BlfInfo> info;
};

TEST_F(BlfWriterTest, EveryFixtureReadsBackAsTheSameModel)
{
    for (const char* name :
         {"board_trusted_rsa2048.blf", "board_ecdsa521.blf", "board_emmc_untrusted.blf", "board_nand.blf"}) {
        SCOPED_TRACE(name);
        // Works on a copy, because the save below overwrites the file it was loaded from.
        const std::string path = blftest::CopyBoard(boards, name);
        CBlfParser original;
        Load(path, original);
        ASSERT_TRUE(Save(path));
        const std::string written = it::ReadText(path);
        CBlfParser reread;
        // Parsed directly and not through Load, so the key file that Load would set is not set
        // here; what the model needs has to come out of the saved BLF.
        ASSERT_TRUE(blftest::Parse(reread, path));
        EXPECT_EQ(Model(reread), Model(original));

        // The text of the model read back is the text it was read from.
        CBlfParser again;
        Load(path, again);
        ASSERT_TRUE(Save(path));
        // Comparing the text as well catches changes that Model does not look at, such as the
        // order of lines.
        EXPECT_EQ(it::ReadText(path), written);
    }
}


// Fills every field the writers print, so the expected texts can be spelled out in full. The one
// flash address serves for both the image and the TIM entry.
std::unique_ptr<CImageDescription> Image(const std::string& id, const std::string& tag, const std::string& path,
                                         const std::string& flash)
{
    auto image = std::make_unique<CImageDescription>();
    image->SetImageId(id);
    image->SetImageIdTag(tag);
    // This tag ends the chain of images. Tests that need a link overwrite it or call
    // LinkNextImageIDs.
    image->SetNextImageIdTag("0xFFFFFFFF");
    image->SetImageFilePath(path);
    image->SetFlashEntryAddress(flash);
    image->SetTimFlashEntryAddress(flash);
    image->SetLoadAddress("0xD1000000");
    image->SetImageFileType("RAW");
    image->SetEraseSizeText("0x20000");
    image->SetHashAlgorithmId("SHA-256");
    image->SetImageSizeToHashText("0xFFFFFFFF");
    image->SetImageEnable(true);
    image->SetTimIncluded(1);
    return image;
}

// An untrusted SPI-NAND record of platform type 7: two images, an
// erase-only area and one eMMC list whose image has a relative path.
void SmallRecord(BlfInfo& info, const std::string& timPath)
{
    info.Blf_Version_Number = "V3.0.0";
    info.UE_Boot_Option = 1;
    info.Flash_Block_Size = 0x20000;
    // Held as a number, so the writer formats it: 0x2C comes out as 0x2c. The sizes given as
    // strings below keep their spelling.
    info.Flash_NandID = 0x2C;
    info.Max_FBF_Split_Size = 0x8000000;
    info.Flash_Family = "SPI-NAND";
    info.Spare_Area_Size = "0x40";
    info.Data_Area_Size = "0x800";
    info.FBF_Sector_Size = 4096;
    info.ProductionMode = 1;
    info.Skip_Blocks_Number = "2";
    info.Erase_All_Flash = 2;
    info.Reset_BBT = true;
    info.SkipTimBuilder = true;
    info.PlatformType = 7;
    CTimDescriptor& tim = *info.TimDescriptor;
    tim.SetBootFlashSignature("0x4E414E44");
    tim.SetProcessorType("VESTAMU");
    tim.SetFfosType("NONE");
    tim.SetOemUniqueId("0x1");
    tim.SetIssueDate("0x20240101");
    tim.SetTimVersion("0x00030400");
    tim.GetImageList().push_back(Image("TIMH", "0x54494D48", timPath, "0x0"));
    // The link to OBMI is set by hand, so the expected text does not depend on LinkNextImageIDs.
    tim.GetImageList().back()->SetNextImageIdTag("0x4F424D49");
    tim.GetImageList().push_back(Image("OBMI", "0x4F424D49", "/boot/obm.bin", "0x20000"));
    // The partition is not set; the layout test expects the default to be written as 0.
    auto area = std::make_unique<EraseOnlyArea>();
    area->FlashStartAddress = "0x200000";
    area->Size = "0x10000";
    area->Enable = 1;
    info.EraseOnlyAreas.push_back(std::move(area));
    auto list = std::make_unique<EmmcImageList>();
    list->EmmcSize = "4GB";
    // A bare file name, so the tests can show where each kind of save places a relative list path.
    list->Images.push_back(Image("OBMI", "0x4F424D49", "a.bin", "0x400000"));
    info.EmmcImageLists.push_back(std::move(list));
}

// Builds the lines expected for image number n, counted from 1. The load address, type, erase size
// and hash values repeat what Image sets, so the two helpers have to change together.
std::string ImageLines(int n, const std::string& tag, const std::string& next, const std::string& path,
                       const std::string& flash, const std::string& id, bool crcLine)
{
    const std::string p = std::to_string(n) + "_Image_";
    return p + "Enable = 1\n" + p + "Tim_Included = 1\n" + p + "Image_ID = " + tag + "\n" + p +
           "Next_Image_ID = " + next + "\n" + p + "Path = " + path + "\n" + p + "Flash_Entry_Address = " + flash +
           "\n" + p + "Load_Address = 0xD1000000\n" + p + "Type = RAW\n" + p + "ID_Name = " + id + "\n" + p +
           "Erase_Size = 0x20000\n" + p + "Partition_Number = 0\n" +
           (crcLine ? p + "Size_To_CRC_in_bytes = 0\n" : std::string()) + p + "Hash_Algorithm_ID = SHA-256\n" + p +
           "Image_Size_To_Hash_in_bytes = 0xFFFFFFFF\n";
}

TEST_F(BlfWriterTest, AbsoluteCopyFollowsTheLayout)
{
    BlfInfo record;
    SmallRecord(record, boards / "tim.bin");
    engine->m_BlfInfo = &record;
    engine->m_PlatformType = 7;
    // The engine's own family is set besides the record's, because it bears on whether the block
    // size and NAND id lines are written. The SaveBlf test that follows leaves it alone and gets
    // neither line.
    engine->m_BlfSettings.Flash_Family = "SPI-NAND";
    ASSERT_TRUE(engine->SaveAbsBlf(boards / "board.blf"));

    // Some lines come from defaults that SmallRecord never sets, such as Max_Upload_Split_Size. In
    // names like 1_EmmcType_1 the first number is the list and the second the image within it. The
    // list path a.bin stays relative in this copy, while the TIM keeps its path because its folder
    // can take files.
    const std::string expected =
        "[BLF_Version]\nBlf_Version_Number = V3.0.0\n[UE_Options]\nUE_Boot_Option = 1\n[Flash_Properties]\n"
        "Flash_Block_Size = 0x20000\nFlash_NandID = 0x2c\nMax_Upload_Split_Size = 0x10000000\n"
        "Max_FBF_Split_Size = 0x8000000\nFlash_Family = SPI-NAND\nSpare_Area_Size = 0x40\nData_Area_Size = 0x800\n"
        "FBF_Sector_Size = 4096\nNumber_of_EMMCTypes = 1\n[Flash_Options]\nProductionMode = 1\n"
        "Skip_Blocks_Number = 2\nErase_All_Flash = 2\nReset_BBT = 1\n[TIM_Configuration]\nNumber_of_Images = 2\n"
        "Number_of_Keys = 0\nBoot_Flash_Signature = 0x4E414E44\nProcessor_Type = VESTAMU\nFFOS_Type = NONE\n"
        "OEM_UniqueID = 0x1\nIssue_Date = 0x20240101\nVersion = 0x00030400\nTrusted = 0\nSkipTimBuilder = 1\n"
        "[EraseOnly_Option]\nTotal_Eraseonly_Areas = 1\n1_Eraseonly_Area_Size = 0x10000\n"
        "1_Eraseonly_Area_FlashStartAddress = 0x200000\n1_Eraseonly_Area_Partition = 0\n"
        "1_Eraseonly_Area_Enable = 1\n[Image_List]\n" +
        ImageLines(1, "0x54494D48", "0x4F424D49", boards / "tim.bin", "0x0", "TIMH", true) +
        ImageLines(2, "0x4F424D49", "0xFFFFFFFF", "/boot/obm.bin", "0x20000", "OBMI", true) +
        "[EMMC_Images_list_Property]\nImageID_num = 1\n1_EMMC_Size = 4GB\n1_ImageID_num = 1\n"
        "1_EmmcType_1_Image_ID_Name = OBMI\n1_EmmcType_1_Image_Path = a.bin\n"
        "1_EmmcType_1_Image_Flash_Entry_Address = 0x400000\n1_EmmcType_1_Image_Load_Address = 0xD1000000\n"
        "1_EmmcType_1_Image_Erase_Size = 0x20000\n1_EmmcType_1_Image_Image_Size_To_Hash_in_bytes = 0xFFFFFFFF\n";
    // The name of the copy is built from the BLF's file name: board.blf becomes Abs_board.blf in
    // the engine's temporary folder.
    const std::string copy = engine->m_AbsBlfTempFolder + "/Abs_board.blf";
    EXPECT_EQ(engine->m_AbsBlfPath, copy);
    EXPECT_EQ(it::ReadText(copy), expected);
    struct stat st {};
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    // The mask drops the file type bits. The copy may be read and written by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Saving the copy also carries these two flags from the record into the engine.
    EXPECT_FALSE(engine->m_Trusted);
    EXPECT_TRUE(engine->m_SkipTimBuilder);

    // A TIM whose folder cannot take files is written where TIM generation
    // puts it.
    record.TimDescriptor->GetImageList().front()->SetImageFilePath("/missing/folder/tim.bin");
    // Saves to the same path again, so the text read below is the replaced copy. Only the file
    // name of the TIM path survives: /missing/folder/tim.bin becomes temp/tim.bin below the
    // engine's program folder.
    ASSERT_TRUE(engine->SaveAbsBlf(boards / "board.blf"));
    EXPECT_NE(it::ReadText(copy).find("1_Image_Path = " + engine->m_ExeFolder + "/temp/tim.bin\n"),
              std::string::npos);
}

TEST_F(BlfWriterTest, BlfPlacesRelativeListPathsBesideTheBlf)
{
    BlfInfo record;
    SmallRecord(record, "/missing/folder/tim.bin");
    auto& images = record.EmmcImageLists.front()->Images;
    // An absolute path and an empty one join the relative a.bin, so each kind of list path is
    // covered; only the relative one may be changed.
    images.push_back(Image("OSLO", "0x4F534C4F", "/abs/uboot.bin", "0x800000"));
    images.push_back(Image("ZIMG", "0x5A494D47", "", "0x900000"));
    engine->m_BlfInfo = &record;
    engine->m_PlatformType = 7;

    struct Case {
        std::string blf;
        std::string relative;
    };
    // With a folder in the BLF path, a.bin is placed in that folder. With a bare BLF name there is
    // no folder to add, so it stays a.bin. The second case also shows that the first save did not
    // store the longer path in the record.
    for (const Case& c : {Case{boards / "board.blf", boards / "a.bin"}, Case{"board.blf", "a.bin"}}) {
        SCOPED_TRACE(c.blf);
        const std::string cwd = fs::current_path();
        // The bare name is resolved against the current folder, so that has to be the boards
        // folder for both cases to write the same file.
        fs::current_path(boards.path());
        const bool saved = Save(c.blf);
        // Restored before the ASSERT, because a failed one would leave the test and keep later
        // tests in the wrong folder.
        fs::current_path(cwd);
        ASSERT_TRUE(saved);
        const std::string text = it::ReadText(boards / "board.blf");
        EXPECT_NE(text.find("1_EmmcType_1_Image_Path = " + c.relative + "\n"), std::string::npos);
        EXPECT_NE(text.find("1_EmmcType_2_Image_Path = /abs/uboot.bin\n"), std::string::npos);
        // An empty path must stay empty; joining it with the BLF's folder would name the folder
        // itself as an image.
        EXPECT_NE(text.find("1_EmmcType_3_Image_Path = \n"), std::string::npos);
        // The image list keeps paths as they are; only the copy adds CRC lines.
        EXPECT_NE(text.find("1_Image_Path = /missing/folder/tim.bin\n"), std::string::npos);
        EXPECT_EQ(text.find("Size_To_CRC_in_bytes"), std::string::npos);
        // The engine last read an eMMC BLF: no block size or NAND id.
        EXPECT_EQ(text.find("Flash_Block_Size"), std::string::npos);
        // One eMMC list in the record is enough to set this flag.
        EXPECT_TRUE(engine->m_MultipleEmmcSize);
    }
}

TEST_F(BlfWriterTest, FailedSaveLeavesTheBlfAsItWas)
{
    BlfInfo record;
    SmallRecord(record, boards / "tim.bin");
    engine->m_BlfInfo = &record;
    const std::string blfPath = boards / "board.blf";
    const std::string original = "[BLF_Version]\nBlf_Version_Number = V1\n";
    it::WriteText(blfPath, original);
    // A mode other than the 0600 of the absolute copy, so the last check can tell a kept mode from
    // a newly chosen one.
    chmod(blfPath.c_str(), 0640);

    // A disk that takes 512 bytes more (room for the message, not for the
    // BLF): the write fails half-way.
    testing::internal::CaptureStdout();
    // The limit is set in a child process, since an ordinary process cannot raise a hard limit
    // again and the rest of the tests would inherit it. Capturing starts before the fork, so the
    // child's output lands in the same capture.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default, going over the file size limit kills the process with this signal. Ignored,
        // the write returns an error instead, which is the path under test.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{512, 512};
        setrlimit(RLIMIT_FSIZE, &limit);
        const bool saved = engine->SaveBlf(blfPath);
        // _exit does not flush stdio buffers, so without this the message could be lost.
        std::fflush(stdout);
        // Leaves without running the exit handlers and destructors the child inherited from the
        // test program. Status 3 means the save reported failure, which is the wanted result; 0
        // means it claimed success.
        _exit(saved ? 0 : 3);
    }
    int status = 0;
    // The child must have ended before its captured output and the files are read.
    waitpid(child, &status, 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    // Tells a normal exit from a death by signal, for which the exit status would mean nothing.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_NE(printed.find("Open file " + blfPath + " Failed when Save BLF file,ErrorCode:"), std::string::npos)
        << printed;
    EXPECT_EQ(it::ReadText(blfPath), original);
    EXPECT_EQ(fs::directory_iterator(boards.path())->path(), blfPath) << "no temporary file is left";

    // A folder that does not exist fails the write test, without a message.
    std::string out;
    EXPECT_FALSE(Save(boards / "missing/board.blf", &out));
    EXPECT_EQ(out, "");

    // A save that works keeps the file's permissions.
    ASSERT_TRUE(Save(blfPath));
    struct stat st {};
    ASSERT_EQ(stat(blfPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_NE(it::ReadText(blfPath), original);
}

TEST_F(BlfWriterTest, ImageListPreparation)
{
    BlfInfo record;
    engine->m_BlfInfo = &record;
    // A reference to the record's own list, which is also the one the engine links through
    // m_BlfInfo.
    ImageList& images = record.TimDescriptor->GetImageList();
    images.push_back(Image("TIMH", "0x54494D48", "t", "0x0"));
    // With a single image there is nothing to link to, so the end tag stays.
    engine->LinkNextImageIDs();
    EXPECT_EQ(images[0]->GetNextImageIdTag(), "0xFFFFFFFF");

    images.push_back(Image("DTIM", "0x4454494D", "d", "0x0"));
    images.back()->SetImageFileType("DTIM");
    images.push_back(Image("OBMI", "0x4F424D49", "o", "0x0"));
    images.push_back(Image("OSLO", "0x4F534C4F", "u", "0x0"));
    // An unusual tag on the last image shows that linking leaves the last one as it is instead of
    // resetting it to 0xFFFFFFFF.
    images.back()->SetNextImageIdTag("0x12345678");
    // Has to run before the linking, or TIMH would point at the DTIM image that is being dropped.
    // Four images become three.
    CImagePreparer::RemoveDtimImages(images);
    ASSERT_EQ(images.size(), 3u);
    engine->LinkNextImageIDs();
    // With DTIM gone, TIMH is followed by OBMI and OBMI by OSLO. Both the tag and the id name of
    // the next image are filled in.
    EXPECT_EQ(images[0]->GetNextImageIdTag(), "0x4F424D49");
    EXPECT_EQ(images[0]->GetNextImageId(), "OBMI");
    EXPECT_EQ(images[1]->GetNextImageIdTag(), "0x4F534C4F");
    EXPECT_EQ(images[2]->GetNextImageIdTag(), "0x12345678");
}

// Collects what a section writer sends to its stream, so one section can be checked without saving
// a whole BLF.
std::string Written(const std::function<void(std::ostream&)>& write)
{
    std::ostringstream out;
    write(out);
    return out.str();
}

TEST_F(BlfWriterTest, KeySectionsFollowTheTimVersion)
{
    CBlfParser parser;
    ASSERT_TRUE(blftest::Parse(parser, blftest::CopyBoard(boards, "board_trusted_rsa2048.blf")));
    engine->m_TimDescriptor = parser.GetTimDescriptor();
    // The lambdas run the writer anew on each call, so they show the descriptor as it is at that
    // moment, after changes to version or keys.
    auto keys = [&] { return Written([&](std::ostream& out) { engine->WriteKeysData(out); }); };
    auto dtim = [&] { return Written([&](std::ostream& out) { engine->WriteDtimKeysData(out); }); };

    // From here the sections are written for version 3.4, which names the encryption algorithm and
    // gives the key size in bits.
    engine->m_TimDescriptor.GetTimHeader().Version = 0x00030400;
    std::string text = keys();
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // beginning of the text.
    EXPECT_EQ(text.rfind("[Keys_Data]\nBegin_KEY_1\n1_KEY_Encrypt_Algorithm_ID = PKCS1_v1_5_Ippcp\n"
                         "1_KEY_Key_ID = JTAG\n1_KEY_Hash_Algorithm_ID = SHA-256\n1_KEY_Key_Size_in_bits = 2048\n"
                         "1_KEY_Public_Key_Size_in_bytes = 2048\nRSA_Public_Exponent\n#1 = 0x00010001\n",
                         0),
              0u);
    EXPECT_NE(text.find("End_KEY_2\nEnd_Keys_Data\n"), std::string::npos);
    EXPECT_EQ(text.find("Private"), std::string::npos) << "no private key among the public keys";
    text = dtim();
    EXPECT_EQ(text.rfind("[DTIM_Keys_Data]\nHash_Algorithm_ID = SHA-256\nDSA_Algorithm = PKCS1_v1_5_Ippcp\n"
                         "Key_Size_in_bits = 2048\nRSA_Public_Exponent\n",
                         0),
              0u);
    // The board's DTIM key has no private key: an empty list writes no block.
    EXPECT_TRUE(text.ends_with("End_RSA_System_Modulus\nEnd_DTIM_Keys_Data\n"));
    // The list is changed through the engine's own key object. The cast gives null for a key that
    // is not RSA, hence the check before use.
    auto* rsa = dynamic_cast<CRSAKey*>(engine->m_TimDescriptor.DtimKey().get());
    ASSERT_NE(rsa, nullptr);
    rsa->PrivateKeyList() = {"0x00000007", "0x00000009"};
    EXPECT_TRUE(dtim().ends_with("End_RSA_System_Modulus\nRSA_Private_Key\n#1 = 0x00000007\n#2 = 0x00000009\n"
                                 "End_RSA_Private_Key\nEnd_DTIM_Keys_Data\n"));

    // The older version has no encryption algorithm line and gives the sizes of listed keys in
    // bytes: 2048 bits / 8 = 256.
    engine->m_TimDescriptor.GetTimHeader().Version = 0x00030201;
    text = keys();
    EXPECT_NE(text.find("1_KEY_Hash_Algorithm_ID = SHA-256\n1_KEY_Modulus_Size_in_bytes = 256\n"
                        "1_KEY_Public_Key_Size_in_bytes = 256\nRSA_Public_Exponent\n"),
              std::string::npos);
    EXPECT_EQ(text.find("Encrypt_Algorithm_ID"), std::string::npos);
    EXPECT_NE(dtim().find("\nModulus_Size_in_bytes = 2048\n"), std::string::npos);

    engine->m_TimDescriptor.GetKeyList().clear();
    engine->m_TimDescriptor.DtimKey().reset();
    // Without keys the first writer still closes its section, while the DTIM writer prints nothing
    // at all.
    EXPECT_EQ(keys(), "End_Keys_Data\n");
    EXPECT_EQ(dtim(), "");
}

// Enters each pair twice, as a plain value and as a named field. The old layout prints the values
// alone and the new one prints name and value, so both need their list filled in the same order.
std::unique_ptr<CReservedPackageData> Package(const std::string& id,
                                              const std::vector<std::pair<std::string, std::string>>& pairs)
{
    auto package = std::make_unique<CReservedPackageData>();
    package->SetPackageId(id);
    for (const auto& [key, value] : pairs) {
        package->AddData(value, "");
        package->AddFieldPair(key, value);
    }
    return package;
}

TEST_F(BlfWriterTest, ReservedDataInItsThreeForms)
{
    CTimDescriptor& tim = engine->m_TimDescriptor;
    auto reserved = [&] { return Written([&](std::ostream& out) { engine->WriteReservedData(out); }); };
    for (int platform : {0, 1, 7}) {
        engine->m_PlatformType = platform;
        EXPECT_EQ(reserved(), "") << "nothing reserved, nothing written, platform " << platform;
    }

    const std::string zero = "0x00000000";
    // In this package the pairs that are zero on both sides are left out of the new form: of five
    // pairs, three are written. A pair with only one zero side stays. The UARTID package keeps its
    // zero pair, so the rule does not hold for packages in general.
    tim.GetReservedDataList().push_back(
        Package("0x4E455241", {{"0x1", "0x2"}, {zero, zero}, {zero, "0x5"}, {zero, zero}, {"0x3", zero}}));
    tim.GetReservedDataList().push_back(Package("0x55415254", {{"Port", "0x4655"}, {zero, zero}}));
    // A field comment is written after the value, parted by a semicolon, as in 0x4655;console.
    tim.GetReservedDataList().back()->SetFieldComment("Port", "console");
    engine->m_PlatformType = 7;
    EXPECT_EQ(reserved(), "[Reserved_Data]\nNERA_CUMIZED_INFO_TRANSFER_TOAP_ID\n0x1 = 0x2\n0x00000000 = 0x5\n"
                          "0x3 = 0x00000000\nEnd_NERA_CUMIZED_INFO_TRANSFER_TOAP_ID\nUARTID\nPort = 0x4655;console\n"
                          "0x00000000 = 0x00000000\nEnd_UARTID\n[End_Reserved_Data]\n");

    engine->m_PlatformType = 1;
    // The count of 3 is the two packages and the terminator. Each size covers the id and size
    // words plus the values: five values give 8 + 5 x 4 = 28, or 0x1C, and two give 16, or 0x10.
    // The old form keeps the zero values that the new form drops.
    EXPECT_EQ(reserved(), "[Reserved Data]\n0x4F505448\n0x00000003\n0x4E455241\n0x0000001C\n0x2\n0x00000000\n0x5\n"
                          "0x00000000\n0x00000000\n0x55415254\n0x00000010\n0x4655\n0x00000000\n0x5465726D\n"
                          "0x00000008\nEnd Reserved Data\n");

    // The converted form reads the old BLF's descriptor, pairs as they are.
    engine->m_PlatformType = 0;
    // Nothing is written although the engine's main descriptor holds two packages, which shows
    // that this platform reads the other descriptor.
    EXPECT_EQ(reserved(), "");
    engine->m_OldBlfTimDescriptor.GetReservedDataList().push_back(Package("0x55415254", {{"item", "0x1"}}));
    EXPECT_EQ(reserved(), "[Reserved_Data]\nUARTID\nitem = 0x1\nEnd_UARTID\n[End_Reserved_Data]\n");

    // Only extra reserved bytes: the old form still has its header and terminator.
    tim.GetReservedDataList().clear();
    const uint8_t extra[4] = {1, 2, 3, 4};
    ASSERT_TRUE(tim.SetExtraReservedBytes(extra, sizeof extra));
    engine->m_PlatformType = 1;
    // The count of 1 is the terminator alone; the four extra bytes cause the section to be written
    // but do not appear in it.
    EXPECT_EQ(reserved(), "[Reserved Data]\n0x4F505448\n0x00000001\n0x5465726D\n0x00000008\nEnd Reserved Data\n");
}

TEST_F(BlfWriterTest, OldFormatFollowsTheLayout)
{
    BlfInfo record;
    record.PlatformType = 1;
    record.Erase_All_Flash = 1;
    CTimDescriptor& tim = *record.TimDescriptor;
    tim.SetBootFlashSignature("0x4E4F5200");
    tim.SetProcessorType("ORMONDx");
    tim.SetOemUniqueId("0x1");
    tim.SetIssueDate("0x20080101");
    tim.SetTimVersion("0x00030102");
    // The three images have a relative, an absolute and an empty path. Only the relative one is
    // placed in the BLF's folder.
    tim.GetImageList().push_back(Image("TIMH", "0x54494D48", "tim.bin", "0x0"));
    tim.GetImageList().push_back(Image("OBMI", "0x4F424D49", "/abs/obm.bin", "0x20000"));
    tim.GetImageList().push_back(Image("OSLO", "0x4F534C4F", "", "0x40000"));
    auto area = std::make_unique<EraseOnlyArea>();
    area->FlashStartAddress = "0x100000";
    area->Size = "0x8000";
    area->Partition = 2;
    record.EraseOnlyAreas.push_back(std::move(area));
    engine->m_BlfInfo = &record;
    // The folders in this path and the next let the test show that the save cuts them off, both in
    // the text and in the engine's members.
    engine->m_FlashConfigFilePath = "/prog/cfg/flash.cfg";
    engine->m_FlasherPath = "/prog/Flasher/flasher.bin";
    engine->m_ImeiFilePath = "imei.txt";
    engine->m_BlfSettings.FlasherLoadAddress = "0xD1000000";

    const std::string blfPath = boards / "old.blf";
    ASSERT_TRUE(engine->SaveOldFormatBlf(blfPath));
    // Builds one image block in the old layout, whose lines run from the CRC size up to Enable.
    // The next tag is the end tag for all three images, because the old format save writes the
    // tags as given and does not link them.
    auto image = [](int n, const std::string& id, const std::string& tag, const std::string& path,
                    const std::string& flash) {
        const std::string p = std::to_string(n) + " Image ";
        return p + "Image Size To CRC in bytes = 0\n" + p + "Partition Number = 0\n" + p + "Erase Size = 0x20000\n" +
               p + "ID Name = " + id + "\n" + p + "Type = RAW\n" + p + "Load Address = 0xD1000000\n" + p +
               "Flash Entry Address = " + flash + "\n" + p + "Path = " + path + "\n" + p +
               "Next Image ID = 0xFFFFFFFF\n" + p + "Image ID = " + tag + "\n" + p + "Enable = 1\n";
    };
    // The image blocks come last to first, 3, 2, 1, but keep their own numbers. The flasher is
    // written as the fixed folder Flasher, a backslash and the file name.
    const std::string expected =
        "[Brisa Flasher Properties]\nFlash Configuration File Path = flash.cfg\nFlasherLoadAddress = 0xD1000000\n"
        "MEP File Path = \nIMEI File Path = imei.txt\nFlasher Path = Flasher\\flasher.bin\n[TIM Configuration]\n"
        "Number of Images = 3\nSize of Reserved in bytes = 0\nErase All Flash = 1\nBoot Flash Signature = 0x4E4F5200\n"
        "Processor Type = ORMONDx\nOEM UniqueID = 0x1\nIssue Date = 0x20080101\nVersion = 0x00030102\nTrusted = 0\n"
        "[Erase only Area]\nErase Area Num = 1\n1 Erase Length = 0x8000\n1 Erase Flash Start Address = 0x100000\n"
        "1 Erase Area Partition = 2\n[Image List]\n" +
        image(3, "OSLO", "0x4F534C4F", "", "0x40000") + image(2, "OBMI", "0x4F424D49", "/abs/obm.bin", "0x20000") +
        image(1, "TIMH", "0x54494D48", boards / "tim.bin", "0x0");
    EXPECT_EQ(it::ReadText(blfPath), expected);
    // The engine's platform type was not set in this test, so the save must have taken it from the
    // record.
    EXPECT_EQ(engine->m_PlatformType, 1);
    EXPECT_EQ(engine->m_FlashConfigFilePath, "flash.cfg");
    EXPECT_EQ(engine->m_FlasherPath, "flasher.bin");

    // Trusted: no CRC lines.
    record.Trusted = true;
    // This second save starts from the paths the first one shortened to bare file names.
    ASSERT_TRUE(engine->SaveOldFormatBlf(blfPath));
    const std::string text = it::ReadText(blfPath);
    EXPECT_EQ(text.find("Image Size To CRC"), std::string::npos);
    EXPECT_NE(text.find("\nTrusted = 1\n"), std::string::npos);
    EXPECT_FALSE(engine->SaveOldFormatBlf(boards / "missing/old.blf"));
}

TEST_F(BlfWriterTest, AnEmmcBoardSavedAndReadBackPreparesTheSameFbf)
{
    // The board gives Flash_Block_Size on eMMC; the flash layer reads it.
    ProcessBoard(imgtest::BoardText());
    const std::string fbf = engine->m_TempFolder + "/FBF_h.bin";
    // Runs one full download preparation from the BLF on disk. The reset comes first, so that the
    // second run cannot reuse anything from the first; the download mode is set after it.
    auto prepare = [&] {
        engine->Reset();
        engine->SetDownloadMode(true);
        std::string thrown;
        const std::string out = imgtest::Capture([&] { engine->PreTempForDownload(blf); }, &thrown);
        EXPECT_EQ(thrown, "") << out;
        return Entry(fbf);
    };
    const auto before = prepare();
    // Without this check two runs that both produced nothing would compare as equal.
    ASSERT_FALSE(before.empty());

    CBlfParser parser;
    Load(blf, parser);
    // Overwrites the BLF that prepare reads, so the second run works from the saved text.
    ASSERT_TRUE(Save(blf));
    // The line must survive although the board is eMMC; if the save dropped it, the flash layer
    // would prepare with another block size.
    EXPECT_NE(it::ReadText(blf).find("Flash_Block_Size = 0x80000\n"), std::string::npos);
    EXPECT_EQ(prepare(), before);
}

}  // namespace image_preparer_blf_writer_test

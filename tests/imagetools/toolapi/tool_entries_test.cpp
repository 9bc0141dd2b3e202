/*
 * Exercises the tool-level entry functions from parameter record to finished files. A typical test
 * points the program folder at a fresh temporary directory, creates a record, calls one entry with
 * standard output captured, and then checks the returned flag, the printed text and what the call
 * left in the record. The preparer behind GetImagePreparer keeps its state between calls, so its
 * mode and temp folder are read after the entry has run. Tests that need board or configuration
 * files write them first and share a fixture with a second directory.
 */
#include "imagetools/toolapi/tool_entries.h"

#include <gtest/gtest.h>

#include <string>

#include "imagetools/base/file_utils.h"
#include "imagetools/imgprep/image_preparer.h"
#include "imagetools/toolapi/download_package.h"
#include "imagetools/imgprep/imgprep_fixture.h"
#include "support/test_support.h"
#include "toolapi_fixture.h"

using toolapi_test::CapturedStdout;

namespace tool_entries_test {

TEST(ToolEntries, NewAndFreeInstanceParam)
{
    InstanceParam* param = NewInstanceParam();
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(param->PlatformType, 4);
    EXPECT_EQ(param->FlashType, 5);
    EXPECT_EQ(param->BadBlockRateLimit, 1000000);
    EXPECT_TRUE(param->FbfSets.empty());
    param->Release();
    param->Release();  // a second release frees nothing
    // Freeing has to succeed on a record whose contents were already released, and a null pointer
    // counts as success too.
    EXPECT_TRUE(FreeInstanceParam(param));
    EXPECT_TRUE(FreeInstanceParam(nullptr));
}

TEST(ToolEntries, SetImagePrepOptionStoresModeAndFlag)
{
    it::TempDir program;
    it::ScopedProgramFolder scoped(program.path());
    EXPECT_TRUE(SetImagePrepOption(0));
    EXPECT_EQ(GetImagePreparer().m_TimIncludedCheckMode, 0);
    // The stored mode could have been 0 before the first call, so the second value is what proves
    // that the argument is really kept.
    EXPECT_TRUE(SetImagePrepOption(5));
    EXPECT_EQ(GetImagePreparer().m_TimIncludedCheckMode, 5);
}

TEST(ToolEntries, OverlongPathIsRefusedWithOneLine)
{
    it::TempDir program;
    it::ScopedProgramFolder scoped(program.path());
    InstanceParam* param = NewInstanceParam();
    // 1024 characters is the shortest length above the 1023 named in the message, so the test sits
    // right on the limit.
    const std::string longPath(1024, 'a');
    // Starts as true so that the false seen below must come from the call and not from the initial
    // value.
    bool ok = true;
    const std::string out = CapturedStdout([&] { ok = PrepareOrvlinkDownload(param, longPath.c_str()); });
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("longer than 1023"), std::string::npos) << out;
    FreeInstanceParam(param);
}

TEST(ToolEntries, LibraryFailureEndsInGuardMessage)
{
    it::TempDir program;
    it::ScopedProgramFolder scoped(program.path());
    InstanceParam* param = NewInstanceParam();
    bool ok = true;
    // The test never creates missing.blf. The failure must come back as a false result plus
    // printed text; an exception leaving the entry would fail the test.
    const std::string out = CapturedStdout([&] { ok = PrepareOrvlinkDownload(param, "missing.blf"); });
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("\nZMRBHD exception:\n"), std::string::npos) << out;
    FreeInstanceParam(param);
}

TEST(ToolEntries, FromPathsRefusesEmptyPathsSilently)
{
    it::TempDir program;
    it::ScopedProgramFolder scoped(program.path());
    InstanceParam* param = NewInstanceParam();
    // Each row blanks a different argument: the second, the third, then the first. A check that
    // forgot one of the three would let its row through.
    const char* cases[][3] = {{"a.blf", "", "f.bin"}, {"a.blf", "fl.bin", ""}, {"", "fl.bin", "f.bin"}};
    for (const auto& c : cases) {
        bool ok = true;
        const std::string out = CapturedStdout([&] { ok = PrepareOrvlinkDownloadFromPaths(param, c[0], c[1], c[2]); });
        EXPECT_FALSE(ok);
        // Empty output is part of the contract here, unlike the overlong path and the missing
        // file, which both print a message.
        EXPECT_EQ(out, "");
    }
    // A null pointer is refused in the same way as an empty text.
    EXPECT_FALSE(PrepareOrvlinkDownloadFromPaths(param, "a.blf", nullptr, "f.bin"));
    // Although all these calls were refused, the preparer must have a temp folder that exists on
    // disk.
    EXPECT_TRUE(IsDirectory(GetImagePreparer().m_TempFolder));
    FreeInstanceParam(param);
}

// Member order matters: scoped is built from program.path(), so program has to be declared before
// it. Destruction runs in reverse, so the program folder setting ends while the directory object
// is still alive. The separate boards directory lets tests keep inputs outside the program folder.
class PreparedBoard : public testing::Test {
protected:
    it::TempDir program;
    it::TempDir boards;
    it::ScopedProgramFolder scoped{program.path()};
};

TEST_F(PreparedBoard, UploadWithBootRomStageSetsUploadBitOnly)
{
    it::WriteText(boards / "up.cfg",
                  "[Upload_Property]\nBlf_Version = V3.0.0\nFlash_Family = eMMC\nPlatForm_Type = 9\n"
                  "Max_Upload_Size = 0x2000000\nUpload_Area_Nums = 1\n[Upload_Areas_List]\n"
                  "1_Area_Type = Flash\n1_Area_SubType = SPI_Nand_Flash\n1_Area_Partition = 0\n"
                  "1_Area_Offset = 0x0\n1_Area_DataSize = 0x5000\n1_Area_UploadWithSpareArea = 0\n"
                  "1_Area_UploadData_SaveFile = a.bin\n");
    InstanceParam* param = NewInstanceParam();
    // One command bit is set beforehand, so the comparison below shows both that the call adds
    // kUpload and that it keeps what was there without adding anything else.
    param->Command = InstanceParam::kUploadKeepParams;
    bool ok = false;
    const std::string out = CapturedStdout([&] { ok = PrepareUpload(param, (boards / "up.cfg").c_str()); });
    EXPECT_TRUE(ok) << out;
    EXPECT_NE(out.find("Complete to  prepare Upload area information"), std::string::npos) << out;
    EXPECT_EQ(param->Command, InstanceParam::kUploadKeepParams | InstanceParam::kUpload);
    // Preparing an upload fills the upload areas and must not leave download sets behind.
    EXPECT_TRUE(param->FbfSets.empty());
    EXPECT_FALSE(param->UploadAreas.empty());
    FreeInstanceParam(param);
}

TEST_F(PreparedBoard, UnreadableUploadConfigurationFails)
{
    InstanceParam* param = NewInstanceParam();
    bool ok = true;
    const std::string out = CapturedStdout([&] { ok = PrepareUpload(param, (boards / "none.cfg").c_str()); });
    EXPECT_FALSE(ok);
    // The configuration parser throws for a file it cannot read.
    EXPECT_NE(out.find("\nZMRBHD exception:\n"), std::string::npos) << out;
    FreeInstanceParam(param);
}

// A relative BLF path means the program folder, not the working folder; the
// prepared record names FBF files of the run's temp folder.
TEST_F(PreparedBoard, RelativeBlfResolvesAgainstProgramFolder)
{
    // The file exists in the program folder while the working folder is set to boards, so
    // resolving against the working folder would not find it.
    imgtest::WriteBoard(program.path(), imgtest::BoardText(), "rel.blf");
    it::ScopedCwd cwd(boards.path());
    InstanceParam* param = NewInstanceParam();
    ASSERT_TRUE(PrepareOrvlinkDownload(param, "rel.blf"));
    // Must be an ASSERT, because front() on an empty container is undefined.
    ASSERT_FALSE(param->FbfSets.empty());
    // rfind with position 0 can match only at the very start, so a result of 0 means that the name
    // begins with the temp folder and a slash.
    for (const std::string& file : param->FbfSets.front()->Files)
        EXPECT_EQ(file.rfind(GetImagePreparer().m_TempFolder + "/", 0), 0u) << file;
    FreeInstanceParam(param);
}

TEST_F(PreparedBoard, GenerateTimFilesWritesBootRomFiles)
{
    const std::string blf = imgtest::WriteBoard(boards.path(), imgtest::BoardText());
    // The marker text shows which outputs the call wrote; an untouched string still reads "unset".
    std::string tim = "unset", dkb = "unset", tzii = "unset";
    ASSERT_TRUE(GenerateTimFiles(blf, tim, dkb, tzii));
    const std::string temp = GetImagePreparer().m_TempFolder;
    EXPECT_EQ(tim, temp + "/TimHeader.bin");
    EXPECT_EQ(dkb, temp + "/DKB.bin");
    const std::vector<uint8_t> dkbBytes = it::ReadFile(dkb);
    // The size is asserted first because begin() + 4 would run past the end of a shorter file.
    ASSERT_GE(dkbBytes.size(), 4u);
    // The id DKBI (0x444B4249) as a little-endian word in front.
    EXPECT_EQ(std::vector<uint8_t>(dkbBytes.begin(), dkbBytes.begin() + 4),
              (std::vector<uint8_t>{0x49, 0x42, 0x4B, 0x44}));
    EXPECT_EQ(tzii, temp + "/TZII.bin");
    const std::vector<uint8_t> tziiBytes = it::ReadFile(tzii);
    ASSERT_GE(tziiBytes.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(tziiBytes.begin(), tziiBytes.begin() + 4),
              (std::vector<uint8_t>{0x49, 0x49, 0x5A, 0x54}));  // TZII, 0x545A4949

    // With the TZII image out of the TIM the third text stays as it was.
    const std::string noTz = imgtest::WriteBoard(
        boards.path(), imgtest::Replace(imgtest::BoardText(), "4_Image_Tim_Included = 1", "4_Image_Tim_Included = 0"),
        "notz.blf");
    // The first run left this file behind. Without the removal, the absence check at the end would
    // fail even if the second run wrote nothing.
    RemoveFile(temp + "/TZII.bin");
    tzii = "unset";
    ASSERT_TRUE(GenerateTimFiles(noTz, tim, dkb, tzii));
    EXPECT_EQ(tzii, "unset");
    EXPECT_FALSE(IsFileExist(temp + "/TZII.bin"));
}

}  // namespace tool_entries_test

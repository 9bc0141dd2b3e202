/*
 * Checks how a BLF board file is read into a BlfInfo record, written back, and used to learn and
 * guard the files a run reads. The fixture writes a board into a temp folder, GetBlfInfo fills a
 * record from it, and SetBlfInfo writes that record to a second file, which is read again for
 * comparison. The last test lists a run's inputs with GetBlfInputFiles and then asks
 * CheckBlfRunOutput about outputs that collide with them.
 */
#include "imagetools/toolapi/blf_info_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "imagetools/base/file_utils.h"
#include "imagetools/imgprep/image_preparer.h"
#include "imagetools/imgprep/imgprep_fixture.h"
#include "support/test_support.h"
#include "toolapi_fixture.h"

namespace blf_info_entries_test {

class BlfInfoEntries : public testing::Test {
protected:
    // Writes the fixture board with two erase-only areas put in front of its image list. The
    // inserted text ends with the [Image_List] heading because the replacement consumes that
    // heading; without it the images would lose their section.
    std::string Board(const std::string& name = "board.blf")
    {
        const std::string areas =
            "\n[EraseOnly_Option]\nTotal_Eraseonly_Areas = 2\n"
            "1_Eraseonly_Area_FlashStartAddress = 0x3000000\n1_Eraseonly_Area_Size = 0x100000\n"
            "1_Eraseonly_Area_Partition = 0\n1_Eraseonly_Area_Enable = 1\n"
            "2_Eraseonly_Area_FlashStartAddress = 0x4000000\n2_Eraseonly_Area_Size = 0x200000\n"
            "2_Eraseonly_Area_Partition = 1\n2_Eraseonly_Area_Enable = 0\n\n[Image_List]";
        return imgtest::WriteBoard(boards.path(), imgtest::Replace(imgtest::BoardText(), "\n[Image_List]", areas),
                                   name);
    }
    it::TempDir program;
    it::TempDir boards;
    // Declared after program, whose path it takes, so it is built once that folder exists and torn
    // down before the folder goes.
    it::ScopedProgramFolder scoped{program.path()};
};

TEST_F(BlfInfoEntries, FreshRecordDefaults)
{
    BlfInfo info;
    EXPECT_EQ(info.Max_FBF_Split_Size, 0x10000000u);
    EXPECT_EQ(info.Max_Upload_Split_Size, 0x10000000u);
    EXPECT_EQ(info.ProductionMode, 0);
    EXPECT_EQ(info.PlatformType, 0);
    EXPECT_TRUE(info.TimDescriptor->GetImageList().empty());
}

TEST_F(BlfInfoEntries, ReadsSettingsAreasAndTimWithDtimEntriesAppended)
{
    const std::string blf = Board();
    BlfInfo info;
    ASSERT_TRUE(GetBlfInfo(blf.c_str(), &info));
    EXPECT_EQ(info.Blf_Version_Number, "V2.2.0");
    EXPECT_EQ(info.Flash_Family, "eMMC");
    EXPECT_EQ(info.Flash_Block_Size, 0x80000u);
    EXPECT_EQ(info.FBF_Sector_Size, 0x1000);
    EXPECT_TRUE(info.Reset_BBT);
    EXPECT_EQ(info.ProductionMode, 1);
    EXPECT_EQ(info.PlatformType, 13);
    ASSERT_EQ(info.EraseOnlyAreas.size(), 2u);
    EXPECT_EQ(info.EraseOnlyAreas[0]->Size, "0x100000");
    EXPECT_EQ(info.EraseOnlyAreas[1]->Partition, 1u);
    const ImageList& images = info.TimDescriptor->GetImageList();
    ASSERT_GT(images.size(), 6u);  // the six BLF images, then the DTIM entries
    EXPECT_EQ(images.front()->GetImageId(), "TIMH");
    // A second call appends.
    ASSERT_TRUE(GetBlfInfo(blf.c_str(), &info));
    // Two areas from the first read plus the same two from the second give four, so a caller that
    // wants the areas of one board alone starts with a fresh record.
    EXPECT_EQ(info.EraseOnlyAreas.size(), 4u);
}

TEST_F(BlfInfoEntries, WritesRecordBackWithoutDtimEntries)
{
    const std::string blf = Board();
    BlfInfo info;
    ASSERT_TRUE(GetBlfInfo(blf.c_str(), &info));
    // This count includes the DTIM entries added on reading. The written file must say 6, the
    // BLF's own images, because reading the copy adds the DTIM entries again; had they been
    // written too, the second count would come out larger.
    const size_t withDtim = info.TimDescriptor->GetImageList().size();
    const std::string copy = boards / "copy.blf";
    ASSERT_TRUE(SetBlfInfo(copy.c_str(), &info));
    const std::string text = it::ReadText(copy);
    EXPECT_NE(text.find("Number_of_Images = 6"), std::string::npos);

    BlfInfo again;
    ASSERT_TRUE(GetBlfInfo(copy.c_str(), &again));
    EXPECT_EQ(again.TimDescriptor->GetImageList().size(), withDtim);
    EXPECT_EQ(again.EraseOnlyAreas.size(), 2u);
    EXPECT_EQ(again.ProductionMode, 1);

    // An empty path writes the BLF the last read named.
    RemoveFile(copy);
    ASSERT_TRUE(SetBlfInfo("", &again));
    // The copy was removed just before, so finding it again proves that this call wrote it.
    EXPECT_TRUE(IsFileExist(copy));
}

TEST_F(BlfInfoEntries, UnreadableBlfFails)
{
    BlfInfo info;
    bool ok = true;
    const std::string out =
        toolapi_test::CapturedStdout([&] { ok = GetBlfInfo((boards / "none.blf").c_str(), &info); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(info.EraseOnlyAreas.empty());
}

// The files a run on the BLF reads are learnt without a line printed and
// without a file made (the TIM and DTIM files a build would write are
// named, not created); the output rule refuses each of them and a key file
// the program names, and lets a new file through.
TEST_F(BlfInfoEntries, InputFilesOfARunForTheOutputRule)
{
    const std::string blf = Board();
    const auto before = it::FilesBelow(boards.path());
    std::vector<std::string> inputs;
    const std::string printed = toolapi_test::CapturedStdout([&] { inputs = GetBlfInputFiles(blf.c_str()); });
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(it::FilesBelow(boards.path()) == before) << "a file was made or changed";
    ASSERT_FALSE(inputs.empty());
    EXPECT_EQ(inputs.front(), blf);
    for (const char* name : {"out/tim.bin", "boot/obm.bin", "boot/qsm.bin", "boot/tz.bin", "boot/uboot.bin",
                             "boot/rootfs.bin", "boot/DTim.Primary", "boot/DTim.CP"})
        EXPECT_NE(std::find(inputs.begin(), inputs.end(), boards / name), inputs.end()) << name;

    const std::string key = boards / "keys.blf";
    it::WriteText(key, "[Digital_Signature_Data]\n");
    // The last output is a folder: it is no input itself, but boot images the run reads lie in it.
    // The key file is refused because the caller names it in the final argument.
    for (const std::string& output : {blf, boards / "boot/DTim.Primary", key, boards / "boot"}) {
        std::string line;
        bool allowed = true;
        line = toolapi_test::CapturedStdout(
            [&] { allowed = CheckBlfRunOutput(blf.c_str(), output, OutputKind::File, {key}); });
        EXPECT_FALSE(allowed) << output;
        EXPECT_EQ(line.rfind("Refusing to write " + output + ": it ", 0), 0u) << line;
    }
    EXPECT_TRUE(CheckBlfRunOutput(blf.c_str(), boards / "pkg.zip", OutputKind::File, {key}));
    // A BLF that cannot be read still counts as an input, so the list holds its path alone.
    EXPECT_EQ(GetBlfInputFiles((boards / "none.blf").c_str()), std::vector<std::string>{boards / "none.blf"});
}

}  // namespace blf_info_entries_test

// Building and showing the image list: the rows of fixture boards against
// row dumps written by hand from the column rules, the DTIM refresh, the
// erase-only rebuild and the services the frame calls.
#include "burnhold/core/image_list_model.h"

#include "burnhold/support/document_fixture.h"
#include "imagetools/erd/image_maps.h"

#include <filesystem>

using bhtest::DocumentFixture;
using bhtest::ListFixture;

namespace {

class ImageListBoardTest : public DocumentFixture {
protected:
    CImageMaps& Maps()
    {
        for (const auto& package : Frame().blfInfo.TimDescriptor->GetExtendedReservedData().Packages)
            if (package->GetErdType() == static_cast<int>(ErdPackageType::ImageMaps))
                return static_cast<CImageMaps&>(*package);
        throw std::runtime_error("no image maps");
    }
    void Refresh()
    {
        Frame().blfInfo.TimDescriptor->GetExtendedReservedData().SetImageMapsChanged(true);
        List().RefreshDtimItems();
    }
    std::vector<std::string> RowLines()
    {
        std::vector<std::string> lines;
        std::istringstream in(Rows());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

// The example board and three fixtures: every column, icon and kind as
// the hand-written row dumps say.
TEST_F(ImageListBoardTest, BoardsShowTheirRows)
{
    struct Case {
        const char* board;
        const char* rows;
        int enabled;
        int images;
    };
    const Case cases[] = {
        {"example", "example_board.rows", 4, 4},
        {"board_nand.blf", "board_nand.rows", 2, 2},
        {"board_emmc_maps.blf", "board_emmc_maps.rows", 4, 7},
        {"board_platform1.blf", "board_platform1.rows", 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        it::TempDir folder;
        const std::string path = bhtest::CopyBoard(folder, c.board);
        OpenPath(path);
        EXPECT_EQ(bhtest::RowDump(List(), folder.path()), it::ReadText(bhtest::DataPath(c.rows)));
        EXPECT_EQ(List().EnabledCount(), c.enabled);
        EXPECT_EQ(List().ImageCount(), c.images);
    }
}

TEST_F(ImageListBoardTest, ServicesTheFrameCalls)
{
    Open("board_emmc_maps.blf");
    EXPECT_EQ(List().FindRowByImageType("RND"), 3);
    EXPECT_EQ(List().FindRowByImageType("ERASONLY"), 7);
    EXPECT_EQ(List().FindRowByImageType("RN"), -1);
    EXPECT_TRUE(List().BlockAddressMode());
    EXPECT_EQ(List().BlfFolder(), dir.path());
    EXPECT_EQ(List().Settings().Flash_Family, "eMMC");
    EXPECT_EQ(List().Settings().Max_FBF_Split_Size, 0x8000000u);
    EXPECT_TRUE(List().CheckDtimTimIncluded()) << "KRNL belongs to the primary DTIM, which has its entry";
    List().SetRowIcon(0, 0);
    EXPECT_EQ(List().Row(0).icon, 0);
    EXPECT_TRUE(List().Row(0).entry->GetImageEnable()) << "only the icon changes";

    // An image of a DTIM no map stands for.
    List().Row(2).entry->SetTimIncluded(3);
    prompter.ExpectShow("Please check your setting about your timinclude property in current blf, it is mismatch "
                        "with DTIM settings",
                        bhctl::BoxIcon::Warning);
    EXPECT_FALSE(List().CheckDtimTimIncluded());
    List().Row(2).entry->SetTimIncluded(5);
    EXPECT_TRUE(List().CheckDtimTimIncluded()) << "5 never needs a DTIM";
}

TEST_F(ImageListBoardTest, DtimRefreshFollowsTheImageMaps)
{
    Open("board_emmc_maps.blf");
    const std::string before = Rows();
    // Without the changed flag nothing happens.
    Maps().GetMapList().pop_back();
    List().RefreshDtimItems();
    EXPECT_EQ(Rows(), before);

    // Fewer maps: the surplus DTIM row goes; images and areas stay.
    Refresh();
    auto lines = RowLines();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[5], "dtim 1 | 0 | 2 | TIMD |  | 0x00_00C0_0000 | 0xFFFF_FFFF | SHA-256 | 0xFFFF_FFFF | DTIM | "
                        "<dir>/DTim.Primary | Ready");
    EXPECT_EQ(lines[6].substr(0, 6), "erase ");
    EXPECT_EQ(List().DtimEntryCount(), 1u);

    // More maps: new rows after the last DTIM row. Type 0x0C is custom
    // type 3 (Tim-included 12); a disabled map shows "Ready" all the same.
    auto map = std::make_unique<CImageMapInfo>();
    auto& v = map->GetFieldValues();
    v[CImageMapInfo::kImageId] = "0x54494D43";
    v[CImageMapInfo::kImageType] = "0x0C";
    v[CImageMapInfo::kFlashAddressLo] = "0x0000E00000";
    v[CImageMapInfo::kPartition] = "0x2";
    v[CImageMapInfo::kEnable] = "0";
    Maps().GetMapList().push_back(std::move(map));
    auto second = std::make_unique<CImageMapInfo>();
    second->GetFieldValues() = v;
    second->GetFieldValues()[CImageMapInfo::kImageId] = "0x54494D52";
    second->GetFieldValues()[CImageMapInfo::kImageType] = "0x1";
    second->GetFieldValues()[CImageMapInfo::kEnable] = "1";
    Maps().GetMapList().push_back(std::move(second));
    Refresh();
    lines = RowLines();
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[6], "dtim 0 | 2 | 12 | TIMC |  | 0x00_00E0_0000 | 0xFFFF_FFFF | SHA-256 | 0xFFFF_FFFF | DTIM | "
                        "<dir>/DTim.CustType3 | Ready");
    EXPECT_EQ(lines[7], "dtim 1 | 2 | 3 | TIMR |  | 0x00_00E0_0000 | 0xFFFF_FFFF | SHA-256 | 0xFFFF_FFFF | DTIM | "
                        "<dir>/DTim.Recovery | Ready");
    EXPECT_EQ(lines[8].substr(0, 6), "erase ");
    EXPECT_EQ(List().DtimEntryCount(), 3u);

    // A type without a DTIM keeps the Tim-included value and names no file.
    Maps().GetMapList()[0]->GetFieldValues()[CImageMapInfo::kImageType] = "0x5";
    Refresh();
    EXPECT_EQ(RowLines()[5], "dtim 1 | 0 | 2 | TIMD |  | 0x00_00C0_0000 | 0xFFFF_FFFF | SHA-256 | 0xFFFF_FFFF | "
                             "DTIM | <dir>/ | Ready");

    // No image maps any more, another package stays: every DTIM row goes
    // all the same (none stands for a map).
    auto& packages = Frame().blfInfo.TimDescriptor->GetExtendedReservedData().Packages;
    packages.clear();
    packages.push_back(CErdBase::CreateBySectionName("Resume_DDR"));
    ASSERT_NE(packages.back(), nullptr);
    Refresh();
    lines = RowLines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(List().DtimEntryCount(), 0u);
    EXPECT_EQ(List().FindRowByImageType("DTIM"), -1);
}

TEST_F(ImageListBoardTest, DtimRowsAreMadeWhenTheListHadNone)
{
    Open("board_nand.blf");
    auto maps = std::make_unique<CImageMaps>();
    auto map = std::make_unique<CImageMapInfo>();
    auto& v = map->GetFieldValues();
    v[CImageMapInfo::kImageId] = "0x54494D44";
    v[CImageMapInfo::kImageType] = "0x2";
    v[CImageMapInfo::kFlashAddressLo] = "0x00C00000";
    v[CImageMapInfo::kPartition] = "0";
    v[CImageMapInfo::kEnable] = "1";
    maps->GetMapList().push_back(std::move(map));
    Frame().blfInfo.TimDescriptor->GetExtendedReservedData().Packages.push_back(std::move(maps));
    Refresh();
    ASSERT_EQ(List().RowCount(), 3);
    EXPECT_EQ(bhtest::RowDump(List(), dir.path()).substr(bhtest::RowDump(List(), dir.path()).rfind("dtim")),
              "dtim 1 | 0 | 4 | TIMD |  | 0x00C0_0000 | 0xFFFF_FFFF | SHA-256 | 0xFFFF_FFFF | DTIM | <dir>/DTim.CP | "
              "Ready\n");
}

TEST_F(ImageListBoardTest, EraseOnlyRowsAreRebuiltAtTheEnd)
{
    Open("board_emmc_maps.blf");
    auto& areas = Frame().blfInfo.EraseOnlyAreas;
    areas.erase(areas.begin());
    areas.front()->Enable = 1;
    auto area = std::make_unique<EraseOnlyArea>();
    area->FlashStartAddress = "0x0005000000";
    area->Size = "0x400000";
    areas.push_back(std::move(area));
    List().RebuildEraseOnlyRows();
    const std::string rows = Rows();
    EXPECT_EQ(rows.substr(rows.find("erase ")),
              "erase 1 | 0 | 0 | ERAS | 0x20000 | 0x02_3456_7890 | 0x0000_0000 |  |  | ERASONLY | NULL | Ready\n"
              "erase 0 | 0 | 0 | ERAS | 0x400000 | 0x00_0500_0000 | 0x0000_0000 |  |  | ERASONLY | NULL | Ready\n");
    EXPECT_EQ(List().Row(List().RowCount() - 1).area, areas.back().get());
}

class ImageListDisplayTest : public ListFixture {};

// The flash address by the BLF version, the "Size to Hash" cell by the
// Tim-included value.
TEST_F(ImageListDisplayTest, ColumnsFollowTheVersionAndTimIncluded)
{
    struct Case {
        const char* version;
        const char* flash;
    };
    const Case cases[] = {
        {"V2.2.0", "0x00_1234_5678"},
        {"V2.1.0", "0x00_1234_5678"},
        {"V2.0.0", "0x0012_3456"},
        {"V3.0.0", "0x0012_3456"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        frame.timDescriptor.DiscardImages();
        AddImage("TIMH", 1, 0, "0x0012345678", true).SetImageSizeToHashText("0x12345678");
        AddImage("IMG0", 0, 0, "0x12345678", false).SetImageSizeToHashText("0x00001000");
        Build(6, c.version);
        EXPECT_EQ(RowFor("TIMH").text[imagelist::kFlashAddress], c.flash);
        EXPECT_EQ(RowFor("TIMH").text[imagelist::kSizeToHash], "0x1234_5678");
        EXPECT_EQ(RowFor("IMG0").text[imagelist::kFlashAddress],
                  std::string(c.flash).size() == 14 ? "0x12345678" : "0x1234_5678");
        EXPECT_EQ(RowFor("IMG0").text[imagelist::kSizeToHash], "");
        EXPECT_EQ(RowFor("IMG0").text[imagelist::kStatus], "Disable");
        EXPECT_EQ(RowFor("IMG0").icon, 0);
        EXPECT_EQ(list->EnabledCount(), 1) << "a disabled image counts nothing";
    }
    // A version naming none of the four keeps the mode as it was.
    frame.blfInfo.Blf_Version_Number = "V9";
    list->LoadImageList(dir / "board.blf");
    EXPECT_FALSE(list->BlockAddressMode());
}

TEST(ImageListColumns, TitlesWidthsAndGroupings)
{
    const auto& columns = imagelist::Columns();
    EXPECT_STREQ(columns[0].title, "State");
    EXPECT_STREQ(columns[10].title, "Img File Path");
    EXPECT_EQ(columns[10].width, 500);
    EXPECT_EQ(columns[4].align, imagelist::Align::Left);
    EXPECT_EQ(columns[5].align, imagelist::Align::Centre);
    EXPECT_EQ(imagelist::GroupRuleA("0x12345678"), "0x1234_5678");
    EXPECT_EQ(imagelist::GroupRuleA("0x0012345678"), "0x0012_3456");
    EXPECT_EQ(imagelist::GroupRuleA("0x1234567"), "0x1234567");
    EXPECT_EQ(imagelist::GroupRuleB("0x0012345678"), "0x00_1234_5678");
    EXPECT_EQ(imagelist::GroupRuleB("0x12345678"), "0x12345678");
}

}  // namespace

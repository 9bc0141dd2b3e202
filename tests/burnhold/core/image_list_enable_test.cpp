// Switching images on and off: the click rules on a row's check box, Check
// All Images, the re-enabling after debug mode, enabling by id and the
// reliable-data row's device mode.
#include "burnhold/core/image_list_model.h"

#include "burnhold/support/document_fixture.h"
#include "imagetools/erd/image_maps.h"

#include <filesystem>

using bhtest::DocumentFixture;
using bhtest::ListFixture;

namespace {

class ClickRulesTest : public ListFixture {
protected:
    // TIMH and OBMI of a TIM, an image of it and one outside it.
    void Board(int platformType, bool obmiExists = true)
    {
        AddImage("TIMH", 1, 0, "0x00000000", true, false);
        AddImage("OBMI", 1, 0, "0x00020000", true, obmiExists);
        AddImage("OSLO", 1, 0, "0x00080000", true);
        AddImage("KRNL", 0, 0, "0x00100000", true);
        Build(platformType);
    }
    std::vector<int> Icons() const
    {
        std::vector<int> icons;
        for (int r = 0; r < list->RowCount(); ++r)
            icons.push_back(list->Row(r).icon);
        return icons;
    }
};

TEST_F(ClickRulesTest, OnlyAnIconPressWhileIdleActs)
{
    Board(7);
    list->SetHit(RowOf("KRNL"), 4);  // the path cell
    EXPECT_TRUE(list->OnLeftButtonDown());
    main.downloadRunning = true;
    EXPECT_TRUE(ClickIcon(RowOf("KRNL")));
    EXPECT_EQ(Icons(), (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(marks, 0);
    main.downloadRunning = false;
    EXPECT_TRUE(ClickIcon(RowOf("KRNL")));
    EXPECT_EQ(Icons(), (std::vector<int>{1, 1, 1, 0}));
    EXPECT_EQ(RowFor("KRNL").text[imagelist::kStatus], "Disable");
    EXPECT_EQ(list->EnabledCount(), 3);
    EXPECT_EQ(marks, 1);
    EXPECT_EQ(changes, 1);
}

// TIMH and the OBM go together; on some platforms only after a question.
TEST_F(ClickRulesTest, TimhAndObmGoTogether)
{
    struct Case {
        int platform;
        bool trusted;
        bool debug;
        bool asks;
        bhctl::BoxAnswer answer;
        std::vector<int> icons;
    };
    const Case cases[] = {
        {1, false, false, false, bhctl::BoxAnswer::Ok, {0, 0, 1, 1}},   // no question on platform 1
        {7, false, false, false, bhctl::BoxAnswer::Ok, {0, 0, 1, 1}},
        {6, false, false, true, bhctl::BoxAnswer::No, {1, 1, 1, 1}},
        {6, false, false, true, bhctl::BoxAnswer::Yes, {0, 0, 1, 1}},
        {3, false, true, false, bhctl::BoxAnswer::Ok, {0, 0, 1, 1}},    // debug mode asks nothing
        {15, false, false, true, bhctl::BoxAnswer::No, {1, 1, 1, 1}},
        {15, true, false, false, bhctl::BoxAnswer::Ok, {0, 0, 1, 1}},   // trusted 15 is not restricted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform);
        frame.timDescriptor.DiscardImages();
        frame.blfInfo.Trusted = c.trusted;
        main.debugMode = c.debug;
        Board(c.platform);
        if (c.asks)
            prompter.ExpectAsk("Do you really want to disable TIMH and OBM?", c.answer, bhctl::BoxIcon::Warning);
        // The OBM clicked: TIMH follows.
        ClickIcon(RowOf("OBMI"));
        EXPECT_EQ(Icons(), c.icons);
    }
}

TEST_F(ClickRulesTest, RestrictedPlatformKeepsImagesOfATimWithoutEraseSize)
{
    AddImage("TIMH", 1, 0, "0x0", true);
    AddImage("OSLO", 1, 0, "0x80000", true).SetEraseSizeText("");
    Build(12);
    prompter.ExpectShow("this item can't be disable because it is included in Tim but not set erase size",
                        bhctl::BoxIcon::Warning);
    EXPECT_FALSE(ClickIcon(RowOf("OSLO")));
    EXPECT_EQ(RowFor("OSLO").icon, 1);
    main.debugMode = true;
    ClickIcon(RowOf("OSLO"));
    EXPECT_EQ(RowFor("OSLO").icon, 0);
}

TEST_F(ClickRulesTest, EnablingNeedsTheFiles)
{
    AddImage("TIMH", 1, 0, "0x0", false, false);
    AddImage("OBMI", 1, 0, "0x20000", false, false);
    AddImage("OSLO", 1, 0, "0x80000", false, false);
    AddImage("KRNL", 1, 0, "0x100000", false, true);
    Build(7);
    // An image whose file is gone stays disabled.
    prompter.ExpectShow(dir / "OSLO.bin is not exist\n", bhctl::BoxIcon::Warning);
    EXPECT_FALSE(ClickIcon(RowOf("OSLO")));
    EXPECT_EQ(RowFor("OSLO").icon, 0);
    // TIMH never checks its own file, but its partner's.
    prompter.ExpectShow(dir / "OBMI.bin is not exist\n", bhctl::BoxIcon::Warning);
    ClickIcon(RowOf("TIMH"));
    EXPECT_EQ(RowFor("TIMH").icon, 0);
    it::WriteText(dir / "OBMI.bin", "OBMI");
    // Enabling an image of a TIM names every missing file of the TIM and
    // goes on.
    prompter.ExpectShow(dir / "OSLO.bin is not exist\n", bhctl::BoxIcon::Warning);
    EXPECT_TRUE(ClickIcon(RowOf("KRNL")));
    EXPECT_EQ(RowFor("KRNL").icon, 1);
    EXPECT_EQ(list->EnabledCount(), 1);
    prompter.ExpectShow(dir / "OSLO.bin is not exist\n", bhctl::BoxIcon::Warning);
    ClickIcon(RowOf("TIMH"));
    EXPECT_EQ(Icons(), (std::vector<int>{1, 1, 0, 1}));
    EXPECT_EQ(list->EnabledCount(), 3);
}

class DtimLinkTest : public DocumentFixture {
protected:
    std::string MapEnable(size_t map)
    {
        for (const auto& package : Frame().blfInfo.TimDescriptor->GetExtendedReservedData().Packages)
            if (package->GetErdType() == static_cast<int>(ErdPackageType::ImageMaps))
                return static_cast<CImageMaps&>(*package).GetMapList()[map]->GetFieldValues()[CImageMapInfo::kEnable];
        return "none";
    }
};

// On platform 7 and above an image of a DTIM takes the DTIM row and the
// Enable field of its map with it.
TEST_F(DtimLinkTest, AnImageOfADtimTakesItsDtimAlong)
{
    Open("board_emmc_maps.blf", true);
    EXPECT_EQ(List().EnabledCount(), 5);
    // KRNL belongs to the primary DTIM, whose entry is TIMD.
    ASSERT_TRUE(ClickIcon(RowOf("KRNL")));
    EXPECT_EQ(List().Row(RowOf("KRNL")).icon, 0);
    EXPECT_EQ(List().Row(RowOf("TIMD")).icon, 0);
    EXPECT_EQ(List().Row(RowOf("TIMD")).text[imagelist::kStatus], "Disable");
    EXPECT_EQ(MapEnable(0), "0");
    // The working descriptor carries the same maps.
    const auto& working = Frame().timDescriptor.GetExtendedReservedData().Packages;
    EXPECT_EQ(static_cast<CImageMaps&>(*working.front()).GetMapList()[0]->GetFieldValues()[CImageMapInfo::kEnable],
              "0");
    EXPECT_EQ(List().EnabledCount(), 3);
    ASSERT_TRUE(ClickIcon(RowOf("KRNL")));
    EXPECT_EQ(List().Row(RowOf("TIMD")).icon, 1);
    EXPECT_EQ(MapEnable(0), "1");
    EXPECT_EQ(List().EnabledCount(), 5);

    // A DTIM row itself: its own map.
    it::WriteText(dir / "DTim.CustType3", "");
    ASSERT_TRUE(ClickIcon(RowOf("TIMC")));
    EXPECT_EQ(MapEnable(1), "1");

    // An image whose DTIM has no map: the change stays, then the message.
    List().Row(RowOf("OSLO")).entry->SetTimIncluded(6);
    prompter.ExpectShow("This DTIM Image can NOT be found in reserved package!", bhctl::BoxIcon::Warning);
    EXPECT_FALSE(ClickIcon(RowOf("OSLO")));
    EXPECT_EQ(List().Row(RowOf("OSLO")).icon, 0);
}

TEST_F(DtimLinkTest, EraseOnlyRowsToggleTheirAreas)
{
    Open("board_emmc_maps.blf");
    doc->SetModifiedFlag(false);
    const int row = List().FindRowByImageType("ERASONLY") + 1;
    EXPECT_FALSE(ClickIcon(row)) << "the press does not go on";
    EXPECT_EQ(List().Row(row).icon, 1);
    EXPECT_EQ(Frame().blfInfo.EraseOnlyAreas[1]->Enable, 1u);
    EXPECT_EQ(List().Row(row).text[imagelist::kStatus], "Ready");
    EXPECT_FALSE(doc->IsModified());
    EXPECT_TRUE(doc->ChangedSinceLoad()) << "the BLF would be written with it";
    ClickIcon(row);
    EXPECT_EQ(Frame().blfInfo.EraseOnlyAreas[1]->Enable, 0u);
}

TEST_F(DtimLinkTest, CheckAllImagesTakesWhatExists)
{
    Open("board_emmc_maps.blf", true);
    std::filesystem::remove(dir / "tim_maps.bin");
    std::filesystem::remove(dir / "DTim.Primary");
    List().CheckAllImages();
    const std::vector<std::pair<std::string, int>> expected = {
        {"TIMH", 0}, {"OBMI", 1}, {"KRNL", 1}, {"RELD", 1}, {"OSLO", 1},
        {"TIMD", 0}, {"TIMC", 0}, {"ERAS", 0}, {"ERAS", 0},
    };
    for (int r = 0; r < List().RowCount(); ++r) {
        EXPECT_EQ(List().Row(r).entry->GetImageId(), expected[static_cast<size_t>(r)].first);
        EXPECT_EQ(List().Row(r).icon, expected[static_cast<size_t>(r)].second) << r;
        EXPECT_EQ(List().Row(r).entry->GetImageEnable(), expected[static_cast<size_t>(r)].second == 1);
    }
    EXPECT_EQ(List().EnabledCount(), 4);
    EXPECT_EQ(Frame().blfInfo.EraseOnlyAreas[0]->Enable, 1u) << "the areas keep their Enable";
}

class EnableServicesTest : public ListFixture {};

TEST_F(EnableServicesTest, DebugModeEndAndEnablingById)
{
    AddImage("TIMH", 1, 0, "0x0", false);
    AddImage("OBMI", 1, 0, "0x20000", true);
    AddImage("KRNL", 0, 0, "0x100000", false);
    AddImage("KRNL", 0, 1, "0x200000", false);
    Build(7);
    list->EnableTimIncludedImages();
    EXPECT_EQ(RowFor("TIMH").icon, 1);
    EXPECT_EQ(RowFor("KRNL").icon, 0);
    EXPECT_EQ(list->EnabledCount(), 2);
    EXPECT_EQ(marks, 1);

    EXPECT_TRUE(list->SetImageEnableById("KRNL", true));
    EXPECT_EQ(list->Row(2).icon, 1);
    EXPECT_EQ(list->Row(3).icon, 1);
    EXPECT_EQ(list->EnabledCount(), 4);
    // Counted for every such row, whatever it was.
    list->SetImageEnableById("KRNL", true);
    EXPECT_EQ(list->EnabledCount(), 6);
    list->SetImageEnableById("KRNL", false);
    EXPECT_EQ(list->Row(3).text[imagelist::kStatus], "Disable");
    EXPECT_EQ(list->EnabledCount(), 4);
}

// The reliable-data row follows the device mode; its entry keeps its flag.
TEST_F(EnableServicesTest, ReliableDataRowFollowsTheDeviceMode)
{
    AddImage("TIMH", 1, 0, "0x0", true);
    AddImage("RELD", 0, 0, "0x100000", true).SetImageFileType("RND");
    Build(7);
    const int row = list->FindRowByImageType("RND");
    list->ApplyStatusMode(false);
    EXPECT_EQ(list->Row(row).text[imagelist::kStatus], "Ready");
    std::filesystem::remove(dir / "RELD.bin");
    list->ApplyStatusMode(false);
    EXPECT_EQ(list->Row(row).text[imagelist::kStatus], "Not exist");
    EXPECT_EQ(list->Row(row).icon, 0);
    EXPECT_TRUE(list->Row(row).entry->GetImageEnable());
    list->ApplyStatusMode(false);
    EXPECT_EQ(list->Row(row).text[imagelist::kStatus], "Disable");
    list->SetRowIcon(row, 1);
    list->ApplyStatusMode(true);
    EXPECT_EQ(list->Row(row).text[imagelist::kStatus], "Disable");
    EXPECT_EQ(list->Row(row).icon, 0);
    EXPECT_EQ(marks, 4);
    EXPECT_EQ(changes, 0) << "only what the list shows changed";
}

}  // namespace

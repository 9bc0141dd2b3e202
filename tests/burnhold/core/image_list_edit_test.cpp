// The image list's editing commands: the context menu, Add, Modify,
// Delete, the moves, the sort by flash address and the property dialogs.
#include "burnhold/core/image_list_model.h"

#include "burnhold/support/document_fixture.h"

using bhtest::DocumentFixture;
using bhtest::ListFixture;

namespace {

class ImageListEditTest : public ListFixture {
protected:
    // The usual three rows: TIMH first, OBMI inside the TIM and OSLO outside it, all enabled and
    // in partition 0. Row numbers in the tests below count from this order.
    void Board()
    {
        AddImage("TIMH", 1, 0, "0x0", true);
        AddImage("OBMI", 1, 0, "0x20000", true);
        AddImage("OSLO", 0, 0, "0x80000", true);
        Build(7);
    }
    // Writes the descriptor's chain as "id>next " for each image, with <None> behind the last. It
    // reads the descriptor and not the rows, so it shows whether an edit linked the neighbours
    // again.
    std::string NextIds() const
    {
        std::string ids;
        for (const auto& image : frame.timDescriptor.GetImageList())
            ids += image->GetImageId() + ">" + image->GetNextImageId() + " ";
        return ids;
    }
};

TEST_F(ImageListEditTest, ContextMenuItems)
{
    Board();
    struct Case {
        int hit;
        bool running;
        ContextMenuState menu;
    };
    // check all, add, modify, delete, up, down, sort
    const Case cases[] = {
        {-1, false, {false, true, false, false, false, false, false}},
        {0, false, {true, true, true, true, false, true, true}},
        {1, false, {true, true, true, true, true, true, true}},
        {2, false, {true, true, true, true, true, false, true}},
        {1, true, {false, false, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        // Names the hit row in a failure message. Row 1 occurs twice, once idle and once running.
        SCOPED_TRACE(c.hit);
        list->SetHit(c.hit, 4);
        main.downloadRunning = c.running;
        const ContextMenuState m = list->ContextMenu();
        EXPECT_EQ(m.checkAll, c.menu.checkAll);
        EXPECT_EQ(m.add, c.menu.add);
        EXPECT_EQ(m.modify, c.menu.modify);
        EXPECT_EQ(m.remove, c.menu.remove);
        EXPECT_EQ(m.moveUp, c.menu.moveUp);
        EXPECT_EQ(m.moveDown, c.menu.moveDown);
        EXPECT_EQ(m.sort, c.menu.sort);
    }
}

TEST_F(ImageListEditTest, AddTakesTheDialogsImage)
{
    Board();
    // Cancel: nothing added, the document marked all the same.
    dialogs.ExpectEditImage([](const std::string&, BlfFrameState&, CImageDescription&, std::string&) {
        return DialogResult::Cancel;
    });
    // Each expected dialog is a callback that plays the user: it edits the image it is given and
    // returns the button pressed. Add then goes on as if a real dialog had closed.
    list->Add();
    EXPECT_EQ(list->RowCount(), 3);
    EXPECT_EQ(marks, 1);
    EXPECT_EQ(changes, 0);

    // A DTIM or erase-only type is dropped without a word.
    for (const char* type : {"DTIM", "ERASONLY"}) {
        dialogs.ExpectEditImage([type](const std::string&, BlfFrameState&, CImageDescription& image, std::string&) {
            image.SetImageFileType(type);
            return DialogResult::Ok;
        });
        list->Add();
    }
    EXPECT_EQ(list->RowCount(), 3);
    // The count is still the one from Cancel, so a dropped type leaves no mark even though the
    // dialog ended with Ok.
    EXPECT_EQ(marks, 1);

    // TIMH goes to the front of the descriptor but to the end of the list.
    dialogs.ExpectEditImage([&](const std::string& title, BlfFrameState& f, CImageDescription& image,
                                std::string& sizeToHash) {
        EXPECT_EQ(title, "Add File Properties");
        EXPECT_EQ(&f, &frame);
        // The tag is the four ASCII letters as a number: 54 49 4D 48 reads TIMH.
        image.SetImageIdTag("0x54494D48");
        image.SetTimIncluded(1);
        image.SetFlashEntryAddress("0x00001000");
        // The block address counts 512-byte units, 0x1000 / 0x200 = 8. Giving both addresses
        // different texts shows below which of them became the Tim address; here it is the byte
        // address.
        image.SetFlashEntryBlockAddress("0x00000008");
        image.SetImageFilePath("/images/tim2.bin");
        sizeToHash = "0x12345678";
        return DialogResult::Ok;
    });
    list->Add();
    ASSERT_EQ(list->RowCount(), 4);
    EXPECT_EQ(list->Row(3).entry->GetImageId(), "TIMH");
    EXPECT_EQ(list->Row(3).icon, 1);
    // Add groups the typed digits for display, unlike Modify, which shows them as they were typed.
    EXPECT_EQ(list->Row(3).text[imagelist::kSizeToHash], "0x1234_5678");
    EXPECT_EQ(list->Row(3).text[imagelist::kStatus], "Ready");
    EXPECT_EQ(list->Row(3).entry->GetTimFlashEntryAddress(), "0x00001000");
    // The descriptor owns the image and the row only points to it. The two orders differ here: the
    // image is first in the descriptor and fourth in the list.
    EXPECT_EQ(frame.timDescriptor.GetImageList().front().get(), list->Row(3).entry);
    // An existing TIMH is neither replaced nor refused. The new one is linked in front of it, so
    // the chain starts with two of them.
    EXPECT_EQ(NextIds(), "TIMH>TIMH TIMH>OBMI OBMI>OSLO OSLO><None> ");
    EXPECT_TRUE(frame.timDescriptor.IsChanged());
    EXPECT_EQ(list->EnabledCount(), 3) << "Add counts nothing";
    EXPECT_EQ(list->ImageCount(), 3);
    EXPECT_EQ(changes, 1);
}

TEST_F(ImageListEditTest, AddInBlockAddressModeTakesTheBlockAddress)
{
    AddImage("TIMH", 1, 0, "0x0000000000", true);
    Build(8, "V2.2.0");
    dialogs.ExpectEditImage([](const std::string&, BlfFrameState&, CImageDescription& image, std::string&) {
        // The letters of OSLO as a number. The byte address 0x100000 is block 0x800 in 512-byte
        // units, so the two checks below can tell them apart: the Tim address takes the block,
        // while the column goes on showing bytes.
        image.SetImageIdTag("0x4F534C4F");
        image.SetFlashEntryAddress("0x0000100000");
        image.SetFlashEntryBlockAddress("0x00000800");
        return DialogResult::Ok;
    });
    list->Add();
    EXPECT_EQ(list->Row(1).entry->GetTimFlashEntryAddress(), "0x00000800");
    EXPECT_EQ(list->Row(1).text[imagelist::kFlashAddress], "0x00_0010_0000");
}

TEST_F(ImageListEditTest, ModifyEditsACopyAndTakesItBackOnOk)
{
    Board();
    dialogs.ExpectEditImage([](const std::string& title, BlfFrameState&, CImageDescription& image,
                               std::string& sizeToHash) {
        EXPECT_EQ(title, "Modify File Properties");
        image.SetLoadAddress("0x12345678");
        image.SetImageEnable(false);
        sizeToHash = "0x12345678";
        return DialogResult::Cancel;
    });
    // The dialog changed its copy before it was cancelled, so the row's image must still hold the
    // old load address. The document is marked all the same, as with Add.
    list->Modify(2);
    EXPECT_EQ(list->Row(2).entry->GetLoadAddress(), "0x00000000");
    EXPECT_EQ(marks, 1);

    dialogs.ExpectEditImage([](const std::string&, BlfFrameState&, CImageDescription& image, std::string& sizeToHash) {
        image.SetLoadAddress("0x12345678");
        image.SetImageEnable(false);
        sizeToHash = "0x12345678";
        return DialogResult::Ok;
    });
    // Kept to show that Ok writes the copy's values into the existing image. Swapping in a new
    // object would leave other holders of this pointer with a dead one.
    CImageDescription* before = list->Row(2).entry;
    list->Modify(2);
    EXPECT_EQ(list->Row(2).entry, before) << "the descriptor's own image is changed";
    EXPECT_EQ(before->GetLoadAddress(), "0x12345678");
    EXPECT_EQ(list->Row(2).text[imagelist::kLoadAddress], "0x1234_5678");
    EXPECT_EQ(list->Row(2).text[imagelist::kSizeToHash], "0x12345678") << "as typed";
    EXPECT_EQ(list->Row(2).text[imagelist::kStatus], "Disable");
    EXPECT_EQ(list->Row(2).icon, 1) << "the icon is not rewritten";

    // No row selected: only the mark.
    list->Modify(-1);
    // One mark each for Cancel, Ok and the call without a row. That last call opens no dialog.
    EXPECT_EQ(marks, 3);
}

TEST_F(ImageListEditTest, DeleteAsksFirst)
{
    Board();
    prompter.ExpectAsk("Do you really want to delete this row?", bhctl::BoxAnswer::No, bhctl::BoxIcon::Warning);
    // Answering No leaves the rows, the descriptor and the mark alone, in contrast to a cancelled
    // Modify.
    list->Delete(1);
    EXPECT_EQ(list->RowCount(), 3);
    EXPECT_EQ(marks, 0);

    prompter.ExpectAsk("Do you really want to delete this row?", bhctl::BoxAnswer::Yes, bhctl::BoxIcon::Warning);
    list->Delete(1);
    // Yes takes the image out of both the rows and the descriptor and links TIMH to OSLO across
    // the gap. Unlike Add, Delete also brings the two counters up to date.
    EXPECT_EQ(RowIds(), (std::vector<std::string>{"TIMH", "OSLO"}));
    EXPECT_EQ(DescriptorIds(), (std::vector<std::string>{"TIMH", "OSLO"}));
    EXPECT_EQ(NextIds(), "TIMH>OSLO OSLO><None> ");
    EXPECT_EQ(list->EnabledCount(), 2);
    EXPECT_EQ(list->ImageCount(), 2);
    EXPECT_EQ(marks, 1);
}

// DTIM and erase-only rows refuse every edit, after Delete's question.
TEST_F(ImageListEditTest, DtimAndEraseOnlyRowsAreNotEditedHere)
{
    AddImage("TIMH", 1, 0, "0x0", true);
    // The file type makes this row a DTIM one, not its id. The erase-only row below has no image
    // in the descriptor: Build makes it from EraseOnlyAreas and puts it behind the images.
    AddImage("TIMD", 2, 0, "0x100000", true).SetImageFileType("DTIM");
    auto area = std::make_unique<EraseOnlyArea>();
    area->FlashStartAddress = "0x00300000";
    frame.blfInfo.EraseOnlyAreas.push_back(std::move(area));
    Build(8);
    // The cases address their rows by number, so the order has to be right before they run.
    ASSERT_EQ(RowIds(), (std::vector<std::string>{"TIMH", "TIMD", "ERAS"}));
    struct Case {
        int row;
        const char* modify;
        const char* remove;
        const char* move;
    };
    const Case cases[] = {
        {1, "DTIM image can't be modified, you can configure it in extended reserved data package",
         "DTIM image can't be deleted, you can configure it in extended reserved data package to delete",
         "DTIM image can't be moved"},
        {2, "ERASONLY image can't be modified, you can configure it in Erase only configurations Dialog",
         "ERASONLY image can't be deleted, you can configure it in erase only dialog to delete ",
         "ERASONLY image can't be moved"},
    };
    for (const Case& c : cases) {
        prompter.ExpectShow(c.modify, bhctl::BoxIcon::Warning);
        list->Modify(c.row);
        // The question comes before the type check, so even Yes ends in the refusal. The
        // expectations are set up in that order.
        prompter.ExpectAsk("Do you really want to delete this row?", bhctl::BoxAnswer::Yes, bhctl::BoxIcon::Warning);
        prompter.ExpectShow(c.remove, bhctl::BoxIcon::Warning);
        list->Delete(c.row);
        prompter.ExpectShow(c.move, bhctl::BoxIcon::Warning);
        list->MoveDown(c.row);
    }
    prompter.ExpectShow("ERASONLY image can't be moved", bhctl::BoxIcon::Warning);
    // MoveUp takes its row from the last hit, while MoveDown is given one. The hit therefore has
    // to be set before each separate MoveUp.
    list->SetHit(2, 4);
    list->MoveUp();
    EXPECT_EQ(RowIds(), (std::vector<std::string>{"TIMH", "TIMD", "ERAS"}));
    EXPECT_EQ(marks, 0);
}

TEST_F(ImageListEditTest, MovesKeepTimhFirst)
{
    AddImage("TIMH", 1, 0, "0x0", true);
    // A size the row does not show at first. It appears in the text only once this row itself is
    // moved, which the last MoveDown below relies on.
    AddImage("OBMI", 1, 0, "0x20000", true).SetImageSizeToHash(0x20000);
    AddImage("OSLO", 0, 0, "0x80000", true);
    Build(7);
    // Row 1 may only move up when it is TIMH.
    list->SetHit(1, 4);
    prompter.ExpectShow("The first image must be TIMH", bhctl::BoxIcon::Warning);
    list->MoveUp();
    // Row 0 has nowhere to go: only the mark.
    list->SetHit(0, 4);
    list->MoveUp();
    // Only the call on row 0 marked the document. The refused move of row 1 before it left no
    // mark.
    EXPECT_EQ(marks, 1);

    list->SetHit(2, 4);
    list->MoveUp();
    EXPECT_EQ(RowIds(), (std::vector<std::string>{"TIMH", "OSLO", "OBMI"}));
    EXPECT_EQ(DescriptorIds(), (std::vector<std::string>{"TIMH", "OSLO", "OBMI"}));
    EXPECT_EQ(NextIds(), "TIMH>OSLO OSLO>OBMI OBMI><None> ");
    // The selection goes along with the moved image, from row 2 to row 1, so repeated moves carry
    // on with the same one.
    EXPECT_EQ(list->HitRow(), 1);

    // A moved row shows its numeric size to hash, even outside a TIM.
    list->MoveDown(1);
    EXPECT_EQ(RowIds(), (std::vector<std::string>{"TIMH", "OBMI", "OSLO"}));
    EXPECT_EQ(list->Row(1).text[imagelist::kSizeToHash], "") << "the row it passed keeps its texts";
    EXPECT_EQ(list->Row(2).text[imagelist::kSizeToHash], "0x0000_0000");
    EXPECT_EQ(list->HitRow(), 2);
    list->MoveDown(1);
    EXPECT_EQ(RowIds(), (std::vector<std::string>{"TIMH", "OSLO", "OBMI"}));
    EXPECT_EQ(list->Row(2).text[imagelist::kSizeToHash], "0x0002_0000");

    prompter.ExpectShow("TIMH image, if any, must be first image in list.", bhctl::BoxIcon::Warning);
    list->MoveDown(0);
    list->MoveDown(-1);  // no selection mark: nothing

    // TIMH added at the end of the list moves up from row 1 to row 0.
    frame.timDescriptor.DiscardImages();
    AddImage("OBMI", 1, 0, "0x20000", true);
    AddImage("TIMH", 1, 0, "0x0", true);
    Build(7);
    // The same row 1 that was refused above may move now, because the image on it is TIMH itself.
    list->SetHit(1, 4);
    list->MoveUp();
    EXPECT_EQ(RowIds(), (std::vector<std::string>{"TIMH", "OBMI"}));
    EXPECT_EQ(DescriptorIds(), (std::vector<std::string>{"TIMH", "OBMI"}));
}

// The sort asks only "a before b?" in the rule's order and keeps equal
// images in their order.
TEST_F(ImageListEditTest, SortByFlashAddress)
{
    struct Image {
        const char* id;
        uint32_t tim;
        uint32_t partition;
        const char* flash;
    };
    struct Case {
        std::vector<Image> images;
        std::vector<std::string> sorted;
    };
    // The expected order starts with TIMH, then the rest of its partition. In the first case P1B0
    // at 0x300000 therefore comes before P0A0 at 0x100000. In the last, a comparison of the low 32
    // bits would see 0x0100000000 as 0 and put EQ01 before LOW0.
    const Case cases[] = {
        // TIMH in partition 1: partition 1 first by address, then partition 0.
        {{{"P0B0", 0, 0, "0x200000"}, {"P1B0", 0, 1, "0x300000"}, {"TIMH", 1, 1, "0x0"}, {"P0A0", 0, 0, "0x100000"},
          {"P1A0", 0, 1, "0x100000"}},
         {"TIMH", "P1A0", "P1B0", "P0A0", "P0B0"}},
        // Tim-included 5 outside the TIMH partition goes before the other partitions.
        {{{"P2A0", 0, 2, "0x100"}, {"P3F5", 5, 3, "0x900"}, {"TIMH", 1, 0, "0x0"}, {"P0A0", 0, 0, "0x100"}},
         {"TIMH", "P0A0", "P3F5", "P2A0"}},
        // Equal addresses keep their order; 64-bit addresses compare whole.
        {{{"EQ01", 0, 0, "0x0100000000"}, {"TIMH", 1, 0, "0x0"}, {"EQ02", 0, 0, "0x0100000000"},
          {"LOW0", 0, 0, "0x00FFFFFFFF"}},
         {"TIMH", "LOW0", "EQ01", "EQ02"}},
    };
    for (const Case& c : cases) {
        frame.timDescriptor.DiscardImages();
        for (const Image& image : c.images)
            AddImage(image.id, image.tim, image.partition, image.flash, true);
        Build(7);
        // Filling the descriptor may have flagged it as changed. Clearing the flag here makes the
        // check below speak for the sort alone.
        frame.timDescriptor.SetChanged(false);
        list->SortByFlashAddress();
        // The descriptor and the rows are sorted together. Neither the change flag nor the
        // document mark is set by it, unlike the moves and Delete.
        EXPECT_EQ(DescriptorIds(), c.sorted);
        EXPECT_EQ(RowIds(), c.sorted);
        EXPECT_FALSE(frame.timDescriptor.IsChanged());
        EXPECT_EQ(marks, 0);
    }

    frame.timDescriptor.DiscardImages();
    // The id alone does not make a TIM header: with Tim-included 0 this TIMH is not accepted, and
    // the sort stops with an error before touching the order.
    AddImage("TIMH", 0, 0, "0x0", true);
    AddImage("OBMI", 1, 0, "0x20000", true);
    Build(7);
    prompter.ExpectShow("TimHeader can't exist!", bhctl::BoxIcon::Error, "error");
    list->SortByFlashAddress();
    EXPECT_EQ(DescriptorIds(), (std::vector<std::string>{"TIMH", "OBMI"}));
}

TEST_F(ImageListEditTest, DoubleClick)
{
    Board();
    // On an icon: the press already switched the row.
    list->SetHit(1, imagelist::kHitOnIcon);
    // Opens no dialog. Acting here as well would come on top of the switch made by the press.
    list->OnDoubleClick(1);
    // Below the rows: Add; on a row: Modify.
    list->SetHit(-1, 0);
    dialogs.ExpectEditImage([](const std::string&, BlfFrameState&, CImageDescription&, std::string&) {
        return DialogResult::Cancel;
    });
    list->OnDoubleClick(-1);
    list->SetHit(2, 4);
    dialogs.ExpectEditImage([](const std::string&, BlfFrameState&, CImageDescription&, std::string&) {
        return DialogResult::Cancel;
    });
    list->OnDoubleClick(2);
    main.downloadRunning = true;
    list->OnDoubleClick(2);
    // The recorded titles tell which command each double click ran. The click during the download
    // and the one on the icon are missing from the list, as they must be.
    EXPECT_EQ(dialogs.opened,
              (std::vector<std::string>{"EditImage Add File Properties", "EditImage Modify File Properties"}));
}

class PropertyCommandsTest : public DocumentFixture {};

TEST_F(PropertyCommandsTest, GeneralConfigurationByFlashFamily)
{
    Open("board_nand.blf");
    BlfInfo& info = Frame().blfInfo;
    info.Max_Upload_Split_Size = 0x4000;
    // The list holds its settings apart from blfInfo. The dialog edits those and Ok copies chosen
    // fields over, so both sides start with the same value here.
    List().Settings().Max_Upload_Split_Size = 0x4000;
    doc->SetModifiedFlag(false);
    dialogs.ExpectGeneralConfig([](int mode, int platform, bool anyNand, BlfSettings& s) {
        EXPECT_EQ(mode, 0);
        EXPECT_EQ(platform, 6);
        EXPECT_TRUE(anyNand);
        s.Flash_Block_Size = 0x40000;
        s.Data_Area_Size = "0x1000";
        s.FBF_Sector_Size = 0x800;
        return DialogResult::Ok;
    });
    List().GeneralConfiguration();
    EXPECT_EQ(info.Flash_Block_Size, 0x40000u);
    EXPECT_EQ(info.Data_Area_Size, "0x1000");
    EXPECT_EQ(info.Max_Upload_Split_Size, 0x4000u) << "the dialog has no field for it";
    // The dialog's value of 0x800 stays in the settings and does not reach the BLF, unlike the
    // block size and the data area size.
    EXPECT_NE(info.FBF_Sector_Size, 0x800) << "not written back";
    EXPECT_TRUE(doc->IsModified());

    // eMMC: five fields only; Cancel marks the document all the same.
    info.Flash_Family = "eMMC";
    List().Settings().Flash_Family = "eMMC";
    dialogs.ExpectGeneralConfig([](int mode, int, bool, BlfSettings& s) {
        EXPECT_EQ(mode, 1);
        s.Flash_Block_Size = 0x80000;
        s.Max_FBF_Split_Size = 0x100000;
        return DialogResult::Ok;
    });
    List().GeneralConfiguration();
    // The block size typed in eMMC mode is not copied, so the 0x40000 from the NAND part is still
    // there. The split size is one of the fields that are.
    EXPECT_EQ(info.Flash_Block_Size, 0x40000u);
    EXPECT_EQ(info.Max_FBF_Split_Size, 0x100000u);
    doc->SetModifiedFlag(false);
    dialogs.ExpectGeneralConfig([](int, int, bool, BlfSettings&) { return DialogResult::Cancel; });
    List().GeneralConfiguration();
    EXPECT_TRUE(doc->IsModified());

    // Another family opens nothing.
    List().Settings().Flash_Family = "UFS";
    List().GeneralConfiguration();
}

TEST_F(PropertyCommandsTest, MultipleConfigurationByFlashFamily)
{
    Open("board_emmc_maps.blf");
    EXPECT_STREQ(doc->UpdateCommand(cmd::kMultipleConfiguration).text, "Multiple eMMC Configuration");
    EXPECT_TRUE(doc->UpdateCommand(cmd::kMultipleConfiguration).enabled);
    // Candidates: partition 0 and Tim-included 0 (RELD; OSLO lies in 2).
    dialogs.ExpectMultiEmmcConfig([&](std::vector<std::unique_ptr<EmmcImageList>>& lists,
                                      const std::vector<std::string>& ids) {
        // The dialog works directly on the document's own lists, so its edits are not held back in
        // a copy until Ok.
        EXPECT_EQ(&lists, &Frame().blfInfo.EmmcImageLists);
        EXPECT_EQ(ids, std::vector<std::string>{"RELD"});
        return DialogResult::Ok;
    });
    doc->RunCommand(cmd::kMultipleConfiguration);

    // This command goes by the family in blfInfo, whereas General Configuration goes by the list's
    // settings. Changing it here is enough to switch both the menu text and the dialog.
    Frame().blfInfo.Flash_Family = "NAND";
    EXPECT_STREQ(doc->UpdateCommand(cmd::kMultipleConfiguration).text, "Multiple Nand Configuration");
    dialogs.ExpectMultiNandConfig([](std::vector<std::unique_ptr<NandImageList>>&, const std::vector<std::string>& ids) {
        // For NAND the partition does not matter, so OSLO is offered too although it lies in
        // partition 2.
        EXPECT_EQ(ids, (std::vector<std::string>{"RELD", "OSLO"}));
        return DialogResult::Cancel;
    });
    doc->RunCommand(cmd::kMultipleConfiguration);

    Frame().blfInfo.Flash_Family = "SPI-NOR";
    // Any other family keeps the command visible under a neutral name but disabled.
    const CommandUi ui = doc->UpdateCommand(cmd::kMultipleConfiguration);
    EXPECT_STREQ(ui.text, "Multiple Flash Configuration");
    EXPECT_FALSE(ui.enabled);
}

TEST_F(PropertyCommandsTest, DialogsMarkTheDocumentOnOk)
{
    Open("board_emmc_maps.blf");
    doc->SetModifiedFlag(false);
    dialogs.ExpectTimHeader([](BlfFrameState&) { return DialogResult::Cancel; });
    dialogs.ExpectSkipBlock([](BlfFrameState&) { return DialogResult::Cancel; });
    doc->RunCommand(cmd::kTimHeaderConfiguration);
    doc->RunCommand(cmd::kSkipBlockConfiguration);
    // Cancel leaves both flags alone for these dialogs, while General Configuration, Add and
    // Modify mark the document even then.
    EXPECT_FALSE(doc->IsModified());
    EXPECT_FALSE(doc->ChangedSinceLoad());

    dialogs.ExpectSkipBlock([](BlfFrameState& f) {
        f.blfInfo.Skip_Blocks_Number = "8";
        return DialogResult::Ok;
    });
    doc->RunCommand(cmd::kSkipBlockConfiguration);
    // Ok sets two separate flags, and both were clear after the cancelled dialogs, so this one Ok
    // has set them.
    EXPECT_TRUE(doc->IsModified());
    EXPECT_TRUE(doc->ChangedSinceLoad());

    // The erase-only dialog rewrote the areas: the rows follow.
    dialogs.ExpectEraseOnly([](BlfFrameState& f) {
        f.blfInfo.EraseOnlyAreas.clear();
        return DialogResult::Ok;
    });
    doc->RunCommand(cmd::kEraseOnlyConfiguration);
    // The dialog only emptied the areas in the BLF data. The command itself has to build the rows
    // again, or the list would keep showing an area that is gone.
    EXPECT_EQ(List().FindRowByImageType("ERASONLY"), -1);
    EXPECT_EQ(List().RowCount(), 7);

    // Every list command waits while a download is prepared or runs.
    main.downloadState = 1;
    // Only downloadState is raised here, not the downloadRunning flag the context menu test uses,
    // so the preparation alone must be enough to disable the commands.
    for (int id : {cmd::kAdd, cmd::kModify, cmd::kDelete, cmd::kMoveUp, cmd::kMoveDown, cmd::kCheckAllImages,
                   cmd::kGeneralConfiguration, cmd::kTimHeaderConfiguration, cmd::kEraseOnlyConfiguration,
                   cmd::kSkipBlockConfiguration, cmd::kMultipleConfiguration})
        EXPECT_FALSE(doc->UpdateCommand(id).enabled) << id;
}

}  // namespace

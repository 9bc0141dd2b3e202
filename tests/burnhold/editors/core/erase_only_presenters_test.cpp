// The erase-only areas: additions pending until OK, edits and deletions at
// once, and the area dialog's checks of the start address.
#include "burnhold/editors/core/erase_only_presenters.h"

#include "burnhold/editors/support/editor_fixture.h"
#include "imagetools/imgprep/blf_info.h"

namespace {

using bhctl::BoxAnswer;
using bhctl::BoxIcon;
using bhtest::EditorFixture;

class EraseOnlyTest : public EditorFixture {
protected:
    // The texts are stored as given, without padding, so a test can tell an untouched area such as
    // 0x3000000 from one written by the dialog.
    void AddArea(const std::string& start, const std::string& size, uint32_t partition)
    {
        auto area = std::make_unique<EraseOnlyArea>();
        area->FlashStartAddress = start;
        area->Size = size;
        area->Partition = partition;
        area->Enable = 1;
        info.EraseOnlyAreas.push_back(std::move(area));
    }
    EraseOnlyPresenter& Open()
    {
        list = std::make_unique<EraseOnlyPresenter>(Services(), info);
        list->Init();
        return *list;
    }
    // The area dialog answers OK with this start address.
    void AnswerArea(const std::string& start)
    {
        // The start address is captured by value: the answer runs later, when the list opens its
        // area dialog, and by then this call has returned.
        children.ExpectEraseArea([start](const BlfInfo&, EraseAreaFields& fields) {
            fields.startAddress = start;
            return DialogResult::Ok;
        });
    }
    // The presenter writes an accepted OK back into the shared fields member, which is where the
    // tests read the result.
    EditEraseOnlyPresenter& OpenArea(const std::string& family, const std::string& version)
    {
        info.Flash_Family = family;
        info.Blf_Version_Number = version;
        area = std::make_unique<EditEraseOnlyPresenter>(Services(), info, fields);
        area->Init();
        return *area;
    }

    BlfInfo info;
    // The same values the list hands to the dialog for a new area.
    EraseAreaFields fields{"0x0000000000", "0x00000000", 0, false};
    std::unique_ptr<EraseOnlyPresenter> list;
    std::unique_ptr<EditEraseOnlyPresenter> area;
};

TEST_F(EraseOnlyTest, AnEmptyListOffersOnlyAdd)
{
    const auto& s = Open().View();
    EXPECT_TRUE(s.rows.empty());
    EXPECT_EQ(s.areaCount, "0");
    EXPECT_FALSE(s.editEnabled);
}

TEST_F(EraseOnlyTest, AdditionsWaitForOkEditsAndDeletionsDoNot)
{
    AddArea("0x3000000", "0x100000", 0);
    EraseOnlyPresenter& p = Open();
    // The first addition is answered by hand in order to check the starting values. Its
    // eight-digit address differs from the ten-digit default, so the row below shows the dialog's
    // text.
    children.ExpectEraseArea([](const BlfInfo&, EraseAreaFields& f) {
        EXPECT_EQ(f.startAddress, "0x0000000000");
        EXPECT_EQ(f.eraseSize, "0x00000000");
        EXPECT_EQ(f.partition, 0u);
        EXPECT_FALSE(f.enable);
        f.startAddress = "0x00000000";
        return DialogResult::Ok;
    });
    p.OnAdd();
    AnswerArea("0x00080000");
    p.OnAdd();
    ASSERT_EQ(p.View().rows.size(), 3u);
    // Rows are numbered from 1, and the additions follow the areas of the BLF.
    EXPECT_EQ(p.View().rows[1], (EraseOnlyPresenter::Row{"2", "0x00000000", "0x00000000", "0"}));
    EXPECT_EQ(p.View().areaCount, "3");
    // Three rows are shown but the BLF still holds one area: both additions are pending.
    EXPECT_EQ(info.EraseOnlyAreas.size(), 1u);

    // An addition deleted again never reaches the BLF; the others do.
    p.Edit().selectedRow = 1;
    // Row 1 is the first addition, so the question is asked for pending areas as well.
    prompter.ExpectAsk("Do you want to Delete this item?", BoxAnswer::Yes, BoxIcon::Error);
    p.OnDelete();
    p.Edit().selectedRow = 0;
    children.ExpectEraseArea([](const BlfInfo&, EraseAreaFields& f) {
        f.eraseSize = "0x00200000";
        f.enable = false;
        return DialogResult::Ok;
    });
    p.OnEdit();
    // Checked before OnOk(), which proves that the edit went straight into the BLF.
    EXPECT_EQ(info.EraseOnlyAreas[0]->Size, "0x00200000");
    EXPECT_EQ(info.EraseOnlyAreas[0]->Enable, 0u);
    ASSERT_EQ(p.OnOk(), OkAnswer::Accept);
    // The edited area and the one addition that was not deleted.
    ASSERT_EQ(info.EraseOnlyAreas.size(), 2u);
    EXPECT_EQ(info.EraseOnlyAreas[1]->FlashStartAddress, "0x00080000");
    EXPECT_EQ(info.EraseOnlyAreas[1]->Enable, 0u);
}

TEST_F(EraseOnlyTest, CancelDropsAdditionsButKeepsEditsAndDeletions)
{
    AddArea("0x3000000", "0x100000", 0);
    AddArea("0x4000000", "0x100000", 1);
    EraseOnlyPresenter& p = Open();
    AnswerArea("0x00080000");
    p.OnAdd();
    // Row 1 is the second area of the BLF; the pending addition sits in row 2.
    p.Edit().selectedRow = 1;
    prompter.ExpectAsk("Do you want to Delete this item?", BoxAnswer::No, BoxIcon::Error);
    p.OnDelete();
    EXPECT_EQ(info.EraseOnlyAreas.size(), 2u);
    prompter.ExpectAsk("Do you want to Delete this item?", BoxAnswer::Yes, BoxIcon::Error);
    p.OnDelete();
    p.Edit().selectedRow = -1;
    p.OnDelete();  // nothing selected: nothing asked
    p.OnCancel();
    // Two areas less the deleted one. The deletion survives Cancel because it was made in the BLF,
    // and the addition is gone because it had not reached it.
    ASSERT_EQ(info.EraseOnlyAreas.size(), 1u);
    EXPECT_EQ(info.EraseOnlyAreas[0]->FlashStartAddress, "0x3000000");
}

TEST_F(EraseOnlyTest, TheAreaDialogChecksTheStartAddress)
{
    struct Case {
        const char* family;
        const char* version;
        const char* start;
        const char* stored;   // null: refused with `message`
        const char* message;
    };
    // 0x40000 is 256K: half of the 512K that eMMC asks for here even without regard to the erase
    // size, but twice 128K and so good for NAND. 0x100080000 is a multiple of 512K that needs more
    // than 32 bits, hence accepted for V2.2.0 and refused for V3.0.0. The width is judged by
    // value, not by digits typed: ten zeros pass for V2.0.0 and are stored as eight.
    const Case cases[] = {
        {"eMMC", "V2.0.0", "0x0000000000", "0x00000000", nullptr},
        {"eMMC", "V2.1.0", "0x0000000000", "0x0000000000", nullptr},
        {"eMMC", "V3.0.0", "0x40000", nullptr,
         "EraseStartAddress is illegal, please set it in 512K bytes aligned value!!! "},
        {"NAND", "V3.0.0", "0x40000", "0x00040000", nullptr},
        {"NAND", "V3.0.0", "0x30000", nullptr,
         "EraseStartAddress is illegal, please set it in 128K bytes aligned value!!! "},
        {"SPI-NAND", "V3.0.0", "0x30000", nullptr,
         "EraseStartAddress is illegal, please set it in 128K bytes aligned value!!! "},
        {"SPI-NOR", "V3.0.0", "0x18000", nullptr,
         "EraseStartAddress is illegal, please set it in 64K bytes aligned value!!! "},
        {"HSI", "V3.0.0", "0x3", "0x00000003", nullptr},
        {"eMMC", "V2.2.0", "0x100080000", "0x0100080000", nullptr},
        {"eMMC", "V3.0.0", "0x100080000", nullptr, "Please set StartAddress in 8 bits for it is V2.0.0"},
        {"eMMC", "V3.0.0", "0x12_00", nullptr, "please reset hex data because it is include _ !! "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " " + c.version + " " + c.start);
        EditEraseOnlyPresenter& p = OpenArea(c.family, c.version);
        p.Edit().startAddress = c.start;
        p.Edit().eraseSize = "0x100000";
        p.Edit().partition = "2";
        p.Edit().enable = true;
        if (c.message)
            prompter.ExpectShow(c.message, BoxIcon::Warning);
        ASSERT_EQ(p.OnOk(), c.stored ? OkAnswer::Accept : OkAnswer::Stay);
        if (c.stored) {
            EXPECT_EQ(fields.startAddress, c.stored);
            // The erase size is padded to eight digits for every version, also where the start
            // address gets ten.
            EXPECT_EQ(fields.eraseSize, "0x00100000");
            EXPECT_EQ(fields.partition, 2u);
            EXPECT_TRUE(fields.enable);
        } else {
            EXPECT_EQ(p.View().startAddress, c.start);  // the typed text stays
        }
        // An accepted case has written into the fields, so they are put back before the next
        // dialog opens on them.
        fields = EraseAreaFields{"0x0000000000", "0x00000000", 0, false};
    }
}

TEST_F(EraseOnlyTest, APartitionMustBeAnUnsignedNumber)
{
    // A sign, a letter, nothing at all, and 4294967296, which is 2^32 and thus one more than a
    // 32-bit unsigned number can hold. The start address stays at its default zero, which is
    // aligned, so the partition is what refuses.
    for (const char* partition : {"-1", "x", "", "4294967296"}) {
        SCOPED_TRACE(partition);
        EditEraseOnlyPresenter& p = OpenArea("eMMC", "V3.0.0");
        p.Edit().partition = partition;
        prompter.ExpectShow("Please enter a positive integer.", BoxIcon::Warning);
        EXPECT_EQ(p.OnOk(), OkAnswer::Stay);
    }
}

}  // namespace

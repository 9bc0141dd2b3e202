// The eMMC configurations: rows, the sizes offered, the refusals at OK
// and Cancel putting back the list or the one configuration.
#include "burnhold/editors/core/emmc_config_presenters.h"

#include "burnhold/editors/support/editor_fixture.h"
#include "support/blf_dump.h"

#include <sstream>

namespace {

using bhctl::BoxAnswer;
using bhctl::BoxIcon;
using bhtest::EditorFixture;

// The presenters edit the lists in place, so the tests check the lists themselves and compare text
// dumps taken before and after. The lists are declared first and thus destroyed after the
// presenters that work on them.
class EmmcConfigTest : public EditorFixture {
protected:
    EmmcConfigTest()
    {
        // These two entries make 4 GB and 8 GB sizes in use, which is why both are missing from
        // the sizes offered to a new configuration below.
        Add("0x0100000000", {"OBMI", "TIMH"});  // 4 GB
        Add("0x0200000000", {"OSLO"});          // 8 GB
    }
    // The returned reference stays valid while further entries are added, because the list holds
    // pointers and the entry itself does not move. It ends when the entry is deleted or the list
    // is cleared.
    EmmcImageList& Add(const std::string& size, const std::vector<std::string>& ids)
    {
        auto entry = std::make_unique<EmmcImageList>();
        entry->EmmcSize = size;
        for (const std::string& id : ids) {
            auto image = std::make_unique<CImageDescription>();
            image->SetImageId(id);
            image->SetImageFilePath("C:\\images\\" + id + ".bin");
            entry->Images.push_back(std::move(image));
        }
        lists.push_back(std::move(entry));
        return *lists.back();
    }
    // A text of the contents, so that a restored list compares equal even if its entries are new
    // objects.
    std::string Dump()
    {
        std::ostringstream out;
        it::blfdump::DumpEmmcLists(out, lists);
        return out.str();
    }
    MutlipleEmmcCfgPresenter& Open()
    {
        list = std::make_unique<MutlipleEmmcCfgPresenter>(Services(), lists, std::vector<std::string>{"OBMI"});
        list->Init();
        return *list;
    }
    // The entry may be one of the lists or stand outside them, as a new configuration does. A
    // second call ends the previous presenter together with any View() reference taken from it.
    EmmcImgListPresenter& OpenConfig(EmmcImageList& entry)
    {
        config = std::make_unique<EmmcImgListPresenter>(Services(), entry, lists, std::vector<std::string>{"OBMI"});
        config->Init();
        return *config;
    }

    EmmcLists lists;
    std::unique_ptr<MutlipleEmmcCfgPresenter> list;
    std::unique_ptr<EmmcImgListPresenter> config;
};

TEST_F(EmmcConfigTest, RowsShowSizeIdsAndFileNames)
{
    Add("0x00C0000000", {"KRNL"});  // 3 GB from a BLF
    const auto& rows = Open().View().rows;
    ASSERT_EQ(rows.size(), 3u);
    // Every id and file name is followed by a semicolon, the last one too, and the folder of the
    // path is dropped.
    EXPECT_EQ(rows[0], (MutlipleEmmcCfgPresenter::Row{"4 GB", "OBMI;TIMH;", "OBMI.bin;TIMH.bin;"}));
    EXPECT_EQ(rows[2][0], "3 GB");
}

TEST_F(EmmcConfigTest, SizesInUseAreNotOfferedButAnEditedConfigurationKeepsItsOwn)
{
    EmmcImageList fresh;
    const auto& added = OpenConfig(fresh).View();
    // The ten sizes are 1, 2, 4, 6, 8, 16, 32, 64, 128 and 256 GB; without 4 and 8 eight remain,
    // and a new configuration starts on the first of them.
    EXPECT_EQ(added.offeredGb, (std::vector<int>{1, 2, 6, 16, 32, 64, 128, 256}));
    EXPECT_EQ(added.sizeIndex, 0);
    EXPECT_EQ(added.title, "Add eMMC Configuration Dialog");

    const auto& edited = OpenConfig(*lists[1]).View();
    // The configuration's own 8 GB comes back at its place in the order, index 3, while 4 GB stays
    // out because the other entry uses it.
    EXPECT_EQ(edited.offeredGb, (std::vector<int>{1, 2, 6, 8, 16, 32, 64, 128, 256}));
    EXPECT_EQ(edited.offeredGb[static_cast<size_t>(edited.sizeIndex)], 8);
    EXPECT_EQ(edited.title, "8 GB eMMC Configuration Dialog");

    // Without images it opens as an add and does not offer its own size.
    EmmcImageList& empty = Add("0x0400000000", {});
    const auto& bare = OpenConfig(empty).View();
    EXPECT_EQ(bare.title, "Add eMMC Configuration Dialog");
    EXPECT_EQ(bare.offeredGb, (std::vector<int>{1, 2, 6, 32, 64, 128, 256}));
}

TEST_F(EmmcConfigTest, OkNeedsImagesAndAChosenSize)
{
    EmmcImageList fresh;
    // Init() has already selected the first offered size, so the missing images are what refuses
    // this OK.
    EmmcImgListPresenter& p = OpenConfig(fresh);
    prompter.ExpectShow("Please add image file list!", BoxIcon::Warning);
    EXPECT_EQ(p.OnOk(), OkAnswer::Stay);

    // A size of the BLF that is none of the ten selects nothing.
    EmmcImageList& odd = Add("0x00C0000000", {"KRNL"});
    EmmcImgListPresenter& q = OpenConfig(odd);
    EXPECT_EQ(q.View().sizeIndex, -1);
    prompter.ExpectShow(EmmcImgListPresenter::kNoSizeChosen, BoxIcon::Warning);
    EXPECT_EQ(q.OnOk(), OkAnswer::Stay);
    EXPECT_EQ(odd.EmmcSize, "0x00C0000000");
    // The index counts the offered sizes 1, 2, 6, 16 and not the full ten, so 3 means 16 GB,
    // written as 16 times 2^30 or 0x0400000000.
    q.Edit().sizeIndex = 3;  // 16 GB: 4 and 8 GB are taken
    ASSERT_EQ(q.OnOk(), OkAnswer::Accept);
    EXPECT_EQ(odd.EmmcSize, "0x0400000000");

    // All ten sizes in use: a new configuration has none to choose.
    lists.clear();
    // The cast comes before the shift because 4 shifted left by 30 no longer fits a 32-bit int.
    for (const int gb : EmmcImgListPresenter::SizesInGb())
        Add(CTimLib::ToHex40String(uint64_t(gb) << 30), {"OBMI"});
    EmmcImageList last;
    // One image gets this configuration past the image check, so that the missing size is what
    // refuses it.
    last.Images.push_back(std::make_unique<CImageDescription>());
    EmmcImgListPresenter& r = OpenConfig(last);
    EXPECT_TRUE(r.View().offeredGb.empty());
    prompter.ExpectShow(EmmcImgListPresenter::kNoSizeChosen, BoxIcon::Warning);
    EXPECT_EQ(r.OnOk(), OkAnswer::Stay);
}

TEST_F(EmmcConfigTest, AddEditDeleteAndCancel)
{
    const std::string before = Dump();
    MutlipleEmmcCfgPresenter& p = Open();
    // The new entry is not yet in the list while its dialog runs, hence two entries here. It is
    // appended after the dialog answers OK.
    children.ExpectEmmcImageConfig([](EmmcImageList& entry, const auto& all, const auto& choices) {
        EXPECT_EQ(all.size(), 2u);
        EXPECT_EQ(choices, (std::vector<std::string>{"OBMI"}));
        entry.EmmcSize = "0x0040000000";
        entry.Images.push_back(std::make_unique<CImageDescription>());
        return DialogResult::Ok;
    });
    p.OnAdd();
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(p.View().rows[2][0], "1 GB");
    p.Edit().selectedRow = 0;
    children.ExpectEmmcImageConfig([](EmmcImageList& entry, const auto&, const auto&) {
        entry.EmmcSize = "0x0400000000";
        return DialogResult::Ok;
    });
    p.OnEdit();
    EXPECT_EQ(p.View().rows[0][0], "16 GB");
    p.Edit().selectedRow = 1;
    prompter.ExpectAsk("Are you sure to delelte 8 GB eMMC config?", BoxAnswer::No, BoxIcon::Warning);
    p.OnDelete();
    EXPECT_EQ(lists.size(), 3u);
    prompter.ExpectAsk("Are you sure to delelte 8 GB eMMC config?", BoxAnswer::Yes, BoxIcon::Warning);
    p.OnDelete();
    EXPECT_EQ(lists.size(), 2u);
    EXPECT_TRUE(p.Modified());
    // By now one entry was added, one resized to 16 GB and one deleted, all in the lists
    // themselves. Cancel has to undo the three together, and the dump shows that it does.
    p.OnCancel();
    EXPECT_EQ(Dump(), before);
}

TEST_F(EmmcConfigTest, CancelOfOneConfigurationPutsItBack)
{
    std::ostringstream before;
    it::blfdump::DumpImages(before, lists[0]->Images);
    EmmcImgListPresenter& p = OpenConfig(*lists[0]);
    p.Edit().selectedRow = 0;
    prompter.ExpectAsk("Are you sure to delelte image \"OBMI\"?", BoxAnswer::Yes, BoxIcon::Warning);
    // TIMH is still left after this deletion, so the OK below is not refused for want of images.
    p.OnDeleteImage();
    p.Edit().sizeIndex = 0;
    ASSERT_EQ(p.OnOk(), OkAnswer::Accept);
    EXPECT_EQ(lists[0]->EmmcSize, "0x0040000000");
    // OK has already written 1 GB into the entry, yet Cancel still brings back the state the
    // dialog was opened with, both images and size.
    p.OnCancel();
    std::ostringstream after;
    it::blfdump::DumpImages(after, lists[0]->Images);
    EXPECT_EQ(after.str(), before.str());
    EXPECT_EQ(lists[0]->EmmcSize, "0x0100000000");
}

}  // namespace

// The NAND configurations: rows, grouping under signatures by value, the
// NAND id duplicate test, moving between signatures, deleting, and Cancel
// putting back the list or the one configuration.
#include "burnhold/editors/core/nand_config_presenters.h"

#include "burnhold/editors/support/editor_fixture.h"
#include "support/blf_dump.h"

#include <sstream>

namespace {

using bhctl::BoxAnswer;
using bhctl::BoxIcon;
using bhtest::EditorFixture;

// The path is derived from the id, so "OBMI" gets "/img/OBMI.bin". The caller owns the result;
// AddId moves it into the Images of an entry.
std::unique_ptr<CImageDescription> Image(const std::string& id)
{
    auto image = std::make_unique<CImageDescription>();
    image->SetImageId(id);
    image->SetImageFilePath("/img/" + id + ".bin");
    return image;
}

class NandConfigTest : public EditorFixture {
protected:
    // Three ids under two signatures. The first two calls share one signature text and land in one
    // list, the third opens a second list. The tests' row numbers and their indices into lists
    // depend on this order.
    NandConfigTest()
    {
        // The lower-case digits matter: the tests answer with "0x4E414E0E", which is the same
        // number but a different text, and so show which of the two the presenter compares.
        AddId("0x4e414e0e", "0x2C", "0x04000000", {"OBMI", "TIMH"});
        AddId("0x4e414e0e", "0x98", "0x08000000", {"OSLO"});
        // 0x03000000 bytes are 48 MB, a size that the configuration dialog does not offer, and the
        // empty image list covers the row without images.
        AddId("0x4E414E04", "0x10", "0x03000000", {});
    }
    // Signatures are matched here by their exact text, unlike in the presenter. The same value
    // written in another case would open a second list, so callers must repeat the text as it was
    // first given.
    void AddId(const std::string& signature, const std::string& id, const std::string& size,
               const std::vector<std::string>& ids)
    {
        NandImageList* entry = nullptr;
        for (auto& existing : lists)
            if (existing->NandSignValue == signature)
                entry = existing.get();
        if (entry == nullptr) {
            lists.push_back(std::make_unique<NandImageList>());
            // The raw pointer is to the object that the unique_ptr owns, so a later growth of the
            // vector does not move it.
            entry = lists.back().get();
            entry->NandSignValue = signature;
        }
        auto added = std::make_unique<NandIdImageList>();
        added->NandId = id;
        added->NandSize = size;
        for (const std::string& image : ids)
            added->Images.push_back(Image(image));
        entry->NandIds.push_back(std::move(added));
    }
    // The lists hold unique_ptrs, which compare by address. The text dump lets a test compare
    // contents before and after instead.
    std::string Dump()
    {
        std::ostringstream out;
        it::blfdump::DumpNandLists(out, lists);
        return out.str();
    }
    // A second call destroys the presenter of the first, so references taken from an earlier call
    // must not be used after it. Init has to run before the view is read.
    MultiNandConfigPresenter& Open()
    {
        list = std::make_unique<MultiNandConfigPresenter>(Services(), lists, std::vector<std::string>{"OBMI", "OSLO"});
        list->Init();
        return *list;
    }
    // The configuration dialog answers OK with this signature and NAND id.
    void AnswerConfig(const std::string& signature, const std::string& id, std::vector<std::string>* inUse = nullptr)
    {
        // The strings are captured by copy because the dialog is answered after AnswerConfig has
        // returned. Of inUse only the pointer is copied, so the caller's vector must live until
        // the presenter has opened the dialog.
        children.ExpectNandImageConfig([=](std::string& sig, NandIdImageList& entry, const auto&, const auto& used) {
            if (inUse)
                *inUse = used;
            // The signature and the entry are references, and writing them is how the dialog hands
            // its result to the presenter.
            sig = signature;
            entry.NandId = id;
            entry.NandSize = "0x01000000";
            return DialogResult::Ok;
        });
    }

    // Declared before the presenter that edits it, so that it is destroyed after it.
    NandLists lists;
    std::unique_ptr<MultiNandConfigPresenter> list;
};

TEST_F(NandConfigTest, RowsShowEveryIdUnderItsSignature)
{
    const auto& rows = Open().View().rows;
    ASSERT_EQ(rows.size(), 3u);
    // The columns are NAND id, signature text, size and image ids. 0x04000000 is 67108864 bytes,
    // shown as 64 MB, and each image id is closed by a semicolon.
    EXPECT_EQ(rows[0], (MultiNandConfigPresenter::Row{"0x2C", "0x4e414e0e", "64 MB", "OBMI;TIMH;"}));
    EXPECT_EQ(rows[1], (MultiNandConfigPresenter::Row{"0x98", "0x4e414e0e", "128 MB", "OSLO;"}));
    EXPECT_EQ(rows[2], (MultiNandConfigPresenter::Row{"0x10", "0x4E414E04", "48 MB", ""}));
}

TEST_F(NandConfigTest, AddFilesTheIdUnderTheSignatureOfTheSameValue)
{
    MultiNandConfigPresenter& p = Open();
    std::vector<std::string> inUse;
    AnswerConfig("0x4E414E0E", "0xEC", &inUse);
    p.OnAdd();
    // The ids in use come from both signatures, so the dialog can find a duplicate outside the
    // signature being edited.
    EXPECT_EQ(inUse, (std::vector<std::string>{"0x2C", "0x98", "0x10"}));
    // Still two lists: the answered signature differs from the stored one only in the case of its
    // digits and is taken as the same.
    ASSERT_EQ(lists.size(), 2u);
    ASSERT_EQ(lists[0]->NandIds.size(), 3u);
    EXPECT_EQ(lists[0]->NandIds[2]->NandId, "0xEC");
    // The new row comes last in the view although its id sits in lists[0], ahead of "0x10" in the
    // second list. Row order and list order therefore differ after an add.
    EXPECT_EQ(p.View().rows.back()[0], "0xEC");
    // The row shows the text the signature already had, not the one the dialog answered.
    EXPECT_EQ(p.View().rows.back()[1], "0x4e414e0e");
    // A signature nobody has yet goes at the end.
    AnswerConfig("0x4E414E13", "0x01");
    p.OnAdd();
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(lists[2]->NandSignValue, "0x4E414E13");
    // A cancelled add adds nothing.
    children.ExpectNandImageConfig([](auto&, auto&, const auto&, const auto&) { return DialogResult::Cancel; });
    p.OnAdd();
    // Three rows from the fixture plus the two accepted adds.
    EXPECT_EQ(p.View().rows.size(), 5u);
    EXPECT_TRUE(p.Modified());
}

// Moving the last id of a signature to another deletes the emptied one.
TEST_F(NandConfigTest, EditMovesAnIdToItsNewSignature)
{
    MultiNandConfigPresenter& p = Open();
    // Row 2 is "0x10", the one id under 0x4E414E04, so moving it away empties that signature.
    p.Edit().selectedRow = 2;
    std::vector<std::string> inUse;
    AnswerConfig("0x4E414E0E", "0x10", &inUse);
    p.OnEdit();
    EXPECT_EQ(inUse, (std::vector<std::string>{"0x2C", "0x98"}));  // its own id left out
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0]->NandIds.size(), 3u);
    // The row keeps its place and takes over the signature text of the list its id moved to.
    EXPECT_EQ(p.View().rows[2][1], "0x4e414e0e");
    // The same signature text: the id stays where it is.
    p.Edit().selectedRow = 0;
    AnswerConfig("0x4e414e0e", "0x2D");
    p.OnEdit();
    EXPECT_EQ(lists[0]->NandIds[0]->NandId, "0x2D");
}

TEST_F(NandConfigTest, DeleteAsksAndRemovesAnEmptiedSignature)
{
    MultiNandConfigPresenter& p = Open();
    p.OnDelete();  // no row: nothing asked
    p.Edit().selectedRow = 2;
    prompter.ExpectAsk("Are you sure to delelte NandID \"0x10\" config?", BoxAnswer::No, BoxIcon::Warning);
    p.OnDelete();
    EXPECT_EQ(lists.size(), 2u);
    prompter.ExpectAsk("Are you sure to delelte NandID \"0x10\" config?", BoxAnswer::Yes, BoxIcon::Warning);
    // The selection is still on row 2 after the No, so this call asks about the same id again.
    p.OnDelete();
    EXPECT_EQ(lists.size(), 1u);
    EXPECT_EQ(p.View().rows.size(), 2u);
}

TEST_F(NandConfigTest, CancelGivesBackTheListAsItWas)
{
    // Taken before Open, so the comparison also covers what opening the presenter does to the
    // lists.
    const std::string before = Dump();
    MultiNandConfigPresenter& p = Open();
    AnswerConfig("0x4E414E13", "0x01");
    p.OnAdd();
    p.Edit().selectedRow = 0;
    prompter.ExpectAsk("Are you sure to delelte NandID \"0x2C\" config?", BoxAnswer::Yes, BoxIcon::Warning);
    p.OnDelete();
    // With "0x2C" gone, row 0 is "0x98", the last id of its signature. The edit moves it to a new
    // signature, so Cancel has an added, a deleted and a moved id to undo.
    p.Edit().selectedRow = 0;
    AnswerConfig("0x4E414E06", "0x77");
    p.OnEdit();
    // Without this check the test would also pass if none of the steps had changed the lists.
    ASSERT_NE(Dump(), before);
    p.OnCancel();
    EXPECT_EQ(Dump(), before);
}

// ---- One configuration --------------------------------------------------------

class NandImgCfgTest : public NandConfigTest {
protected:
    // Signature and entry are passed by reference and written by the dialog, so both must outlive
    // its use. The default id in use is the neighbour of First() under the same signature.
    NandImgCfgPresenter& OpenConfig(NandIdImageList& entry, std::string& signature,
                                    std::vector<std::string> inUse = {"0x98"})
    {
        config = std::make_unique<NandImgCfgPresenter>(Services(), signature, entry,
                                                       std::vector<std::string>{"OBMI", "OSLO"}, inUse);
        config->Init();
        return *config;
    }
    NandIdImageList& First() { return *lists[0]->NandIds[0]; }
    std::unique_ptr<NandImgCfgPresenter> config;
};

TEST_F(NandImgCfgTest, OpensOnTheEntrysSizeAndSignature)
{
    std::string signature = "0x4e414e0e";
    const auto& s = OpenConfig(First(), signature).View();
    EXPECT_EQ(s.title, "Edit Nand Configuration Dialog");
    EXPECT_EQ(s.sizeIndex, 2);       // 64 MB
    EXPECT_EQ(s.signatureIndex, 3);  // NAND X8 BCH
    EXPECT_EQ(s.nandId, "0x2C");
    ASSERT_EQ(s.rows.size(), 2u);
    EXPECT_EQ(s.rows[1][0], "TIMH");

    // An empty signature with a fresh entry makes the dialog an Add dialog, which opens on the
    // first size and the first signature. From here on s must not be read, since its presenter is
    // replaced.
    std::string none;
    NandIdImageList fresh;
    const auto& added = OpenConfig(fresh, none).View();
    EXPECT_EQ(added.title, "Add Nand Configuration Dialog");
    EXPECT_EQ(added.sizeIndex, 0);
    EXPECT_EQ(added.signatureIndex, 0);

    // 48 MB is none of the six: nothing is chosen, OK is refused.
    std::string other = "0x4E414E04";
    NandImgCfgPresenter& p = OpenConfig(*lists[1]->NandIds[0], other);
    EXPECT_EQ(p.View().sizeIndex, -1);
    prompter.ExpectShow(NandImgCfgPresenter::kNoSizeChosen, BoxIcon::Warning);
    EXPECT_EQ(p.OnOk(), OkAnswer::Stay);
    // The refused OK leaves the caller's signature text as it was.
    EXPECT_EQ(other, "0x4E414E04");
}

TEST_F(NandImgCfgTest, TheNandIdIsComparedByValue)
{
    struct Case {
        const char* typed;
        const char* inUse;
        bool duplicate;
    };
    // 0x2C is 2 x 16 + 12 = 44, so it clashes with the decimal text. "054" is read as octal, 5 x 8
    // + 4 = 44. The empty text and "abc" count as equal too.
    const Case cases[] = {
        {"0x2C", "44", true}, {"0x2c", "0x2C", true}, {"0x2D", "0x2C", false}, {"", "abc", true}, {"054", "44", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " / " + c.inUse);
        std::string signature;
        NandIdImageList entry;
        NandImgCfgPresenter& p = OpenConfig(entry, signature, {c.inUse});
        p.Edit().nandId = c.typed;
        // Index 5 is the last of the six sizes and is stored as 0x20000000, 512 MB.
        p.Edit().sizeIndex = 5;
        if (c.duplicate)
            prompter.ExpectShow(std::string("Nand ID \"") + c.inUse + "\" has exist!", BoxIcon::Warning);
        EXPECT_EQ(p.OnOk(), c.duplicate ? OkAnswer::Stay : OkAnswer::Accept);
        // The entry holds the new id and size either way (Cancel restores).
        EXPECT_EQ(entry.NandId, c.typed);
        EXPECT_EQ(entry.NandSize, "0x20000000");
        // The signature is written only once the duplicate test has passed, while id and size are
        // written before it. The accepted case stores the first signature, on which an empty one
        // opens.
        EXPECT_EQ(signature, c.duplicate ? "" : "0x4E414E04");
    }
}

// A signature is an entry of the list, or a number typed in its place;
// anything else chooses none.
TEST_F(NandImgCfgTest, TheSignatureIsChosenOrTypedAsANumber)
{
    struct Case {
        int index;
        const char* typed;
        const char* stored;  // null: refused
    };
    // A typed name is matched without regard to case, and its entry's number is stored. "NAND X8"
    // is just the beginning of a name and is refused, as is an empty text.
    const Case cases[] = {
        {7, "", "0x4E414E13"},
        {-1, "0x4E414E0D", "0x4E414E0D"},
        {-1, "nand x8 bch", "0x4E414E0E"},
        {-1, "NAND X8", nullptr},
        {-1, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        std::string signature = "0x4e414e0e";
        // No ids are in use and First() has a listed size, so the signature alone decides whether
        // OK is accepted.
        NandImgCfgPresenter& p = OpenConfig(First(), signature, {});
        p.Edit().signatureIndex = c.index;
        p.Edit().signatureText = c.typed;
        if (!c.stored)
            prompter.ExpectShow(NandImgCfgPresenter::kNoSignatureChosen, BoxIcon::Warning);
        EXPECT_EQ(p.OnOk(), c.stored ? OkAnswer::Accept : OkAnswer::Stay);
        EXPECT_EQ(signature, c.stored ? c.stored : "0x4e414e0e");
    }
}

TEST_F(NandImgCfgTest, ImagesAreAddedEditedAndDeletedAndCancelPutsThemBack)
{
    std::ostringstream before;
    it::blfdump::DumpImages(before, First().Images);
    std::string signature = "0x4e414e0e";
    NandImgCfgPresenter& p = OpenConfig(First(), signature);
    // The dialog sees the list as it was, with two images. The new image is handed over separately
    // and joins the list on OK.
    children.ExpectFlashImage([](OwnedImageList& images, CImageDescription& image, const auto& choices) {
        EXPECT_EQ(images.size(), 2u);
        EXPECT_EQ(choices, (std::vector<std::string>{"OBMI", "OSLO"}));
        image.SetImageId("OSLO");
        return DialogResult::Ok;
    });
    p.OnAddImage();
    ASSERT_EQ(p.View().rows.size(), 3u);
    EXPECT_EQ(p.View().rows[2][0], "OSLO");
    children.ExpectFlashImage([](OwnedImageList&, CImageDescription&, const auto&) { return DialogResult::Cancel; });
    p.OnAddImage();
    EXPECT_EQ(p.View().rows.size(), 3u);
    p.OnEditImage();  // no row: nothing
    p.Edit().selectedRow = 0;
    children.ExpectFlashImage([](OwnedImageList&, CImageDescription& image, const auto&) {
        image.SetLoadAddress("0x12345678");
        return DialogResult::Ok;
    });
    p.OnEditImage();
    EXPECT_EQ(p.View().rows[0][2], "0x12345678");
    p.Edit().selectedRow = 1;
    // Row 1 is "TIMH"; the image added before it was deleted stays, so two rows remain.
    prompter.ExpectAsk("Are you sure to delelte image \"TIMH\"?", BoxAnswer::Yes, BoxIcon::Warning);
    p.OnDeleteImage();
    EXPECT_EQ(p.View().rows.size(), 2u);
    p.Edit().nandId = "0x77";
    p.OnCancel();
    std::ostringstream after;
    // Cancel has to undo an added image, a changed load address and a deleted image, so the whole
    // dump is compared and not just the count.
    it::blfdump::DumpImages(after, First().Images);
    EXPECT_EQ(after.str(), before.str());
    EXPECT_EQ(First().NandId, "0x2C");
}

}  // namespace

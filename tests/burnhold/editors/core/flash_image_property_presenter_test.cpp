// "Flash Images Property": the ids offered, the addresses written, the
// refusals and what a refusal leaves applied.
#include "burnhold/editors/core/flash_image_property_presenter.h"

#include "burnhold/editors/support/editor_fixture.h"

namespace {

using bhctl::BoxIcon;
using bhtest::EditorFixture;

// Drives the presenter behind the flash image dialog without a window: the tests put values into
// its Edit() state, call OnOk or OnBrowse, then check the View(), the edited CImageDescription and
// the message boxes. The fixture holds the image list and the ids on offer, and Open hands both to
// a new presenter together with the image to edit. An expected box or file answer is queued before
// the call that triggers it. Accepted values land in the image itself, so results are read from
// there.
class FlashImageTest : public EditorFixture {
protected:
    CImageDescription& AddImage(const std::string& id)
    {
        auto image = std::make_unique<CImageDescription>();
        image->SetImageId(id);
        image->SetImageFilePath(dir / (id + ".bin"));
        // OK refuses a path with no file behind it, so the file is really written and an image
        // from here does not fail on its path.
        it::WriteText(dir / (id + ".bin"), id);
        image->SetLoadAddress("0xD1000000");
        image->SetEraseSizeText("0x20000");
        image->SetImageSizeToHashText("0x100");
        images.push_back(std::move(image));
        // The reference is to the heap object, not to the list slot, so it stays valid when later
        // calls grow the list.
        return *images.back();
    }
    FlashImagePropertyPresenter& Open(CImageDescription& image)
    {
        // The assignment destroys the previous presenter, so a reference returned by an earlier
        // Open must not be used after the next one.
        presenter = std::make_unique<FlashImagePropertyPresenter>(Services(), images, image, choices);
        presenter->Init();
        return *presenter;
    }

    OwnedImageList images;
    std::vector<std::string> choices{"OBMI", "TIMH", "OSLO", "KRNL"};
    CImageDescription fresh;
    // Declared last so that it is destroyed first, before the list, the ids and the image it was
    // built from.
    std::unique_ptr<FlashImagePropertyPresenter> presenter;
};

TEST_F(FlashImageTest, OnlyIdsNotInUseAreOfferedAndAnImageKeepsItsOwn)
{
    AddImage("OBMI");
    AddImage("TIMH");
    // The new image is not in the list: OBMI and TIMH are taken, which leaves two ids in the order
    // of choices, the first one preselected.
    const auto& added = Open(fresh).View();
    EXPECT_EQ(added.idEntries, (std::vector<std::string>{"OSLO", "KRNL"}));
    EXPECT_EQ(added.idIndex, 0);
    EXPECT_EQ(added.flashEntry, "0x0000000000");
    EXPECT_EQ(added.loadAddress, "0xFFFFFFFF");
    EXPECT_EQ(added.eraseSize, "");
    EXPECT_EQ(added.hashSize, "");

    // The image's own id is appended after the free ones rather than put back in its old place,
    // hence index 2 for OBMI.
    const auto& edited = Open(*images[0]).View();
    EXPECT_EQ(edited.idEntries, (std::vector<std::string>{"OSLO", "KRNL", "OBMI"}));
    EXPECT_EQ(edited.idIndex, 2);
    EXPECT_EQ(edited.loadAddress, "0xD1000000");
    EXPECT_EQ(edited.eraseSize, "0x20000");
    EXPECT_EQ(edited.hashSize, "0x100");
}

TEST_F(FlashImageTest, OkWritesTheAddressesAndSizes)
{
    struct Case {
        const char* flash;
        const char* block;
    };
    // The block address counts units of 0x200 bytes: 0x40000 / 0x200 = 0x200, and 0x1234500000 /
    // 0x200 = 0x091A2800. An all-ones address of 32 or 40 bits is not divided but gives
    // 0xFFFFFFFF.
    for (const Case c : {Case{"0x40000", "0x00000200"}, Case{"0xFFFFFFFF", "0xFFFFFFFF"},
                         Case{"0xFFFFFFFFFF", "0xFFFFFFFF"}, Case{"0x1234500000", "0x091A2800"}}) {
        SCOPED_TRACE(c.flash);
        CImageDescription image;
        FlashImagePropertyPresenter& p = Open(image);
        auto& s = p.Edit();
        // No image is in the list here, so all four choices are offered in order and index 1
        // selects TIMH, the id expected below.
        s.idIndex = 1;  // KRNL
        s.flashEntry = c.flash;
        s.eraseSize = "0x20000";
        s.hashSize = "0x1_00";
        s.path = dir / "k.bin";
        it::WriteText(s.path, "k");
        ASSERT_EQ(p.OnOk(), OkAnswer::Accept);
        EXPECT_EQ(image.GetImageId(), "TIMH");
        EXPECT_EQ(image.GetFlashEntryAddress(), c.flash);
        EXPECT_EQ(image.GetFlashEntryBlockAddress(), c.block);
        EXPECT_EQ(image.GetTimFlashEntryAddress(), c.block);
        EXPECT_EQ(image.GetLoadAddress(), "0xFFFFFFFF");
        EXPECT_EQ(image.GetImageEraseSize(), 0x20000u);
        EXPECT_EQ(image.GetEraseSizeText(), "0x20000");
        EXPECT_EQ(image.GetImageSizeToHashText(), "0x1_00");  // not a number: read as far as it goes
        EXPECT_EQ(image.GetImageSizeToHash(), 0x1u);
    }
}

TEST_F(FlashImageTest, Refusals)
{
    struct Case {
        const char* what;
        std::function<void(FlashImagePropertyPresenter::State&)> edit;
        std::string message;
    };
    const std::string missing = dir / "missing.bin";
    const Case cases[] = {
        {"no id chosen", [](auto& s) { s.idIndex = -1; }, "Please choose Image ID!"},
        {"no flash address", [](auto& s) { s.flashEntry.clear(); }, "Flash Entry Address can't be empty!"},
        {"no file", [](auto& s) { s.path.clear(); }, "Please choose image file!"},
        {"a file that does not exist", [&](auto& s) { s.path = missing; }, missing + "don't exist!"},
        {"a folder", [&](auto& s) { s.path = dir.path(); }, dir.path() + "don't exist!"},
    };
    // Every case starts from a state that OK would accept, with the first id and a default flash
    // address, and spoils one field, so the message can come from that field alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CImageDescription image;
        FlashImagePropertyPresenter& p = Open(image);
        p.Edit().path = dir / "k.bin";
        it::WriteText(dir / "k.bin", "k");
        c.edit(p.Edit());
        prompter.ExpectShow(c.message, BoxIcon::Warning);
        EXPECT_EQ(p.OnOk(), OkAnswer::Stay);
        // Checked inside the loop so that a box that was not shown is reported under its own case.
        EXPECT_TRUE(prompter.Done());
    }
}

// Every id of the list in use: nothing can be chosen, OK is refused.
TEST_F(FlashImageTest, WithEveryIdInUseANewImageCannotBeNamed)
{
    for (const std::string& id : choices)
        AddImage(id);
    FlashImagePropertyPresenter& p = Open(fresh);
    EXPECT_TRUE(p.View().idEntries.empty());
    EXPECT_EQ(p.View().idIndex, -1);
    prompter.ExpectShow(FlashImagePropertyPresenter::kNoIdChosen, BoxIcon::Warning);
    EXPECT_EQ(p.OnOk(), OkAnswer::Stay);
}

// An image's own id stays on offer even when another image has it too, so the duplicate is caught
// by OK and not by the list. The other fields are valid.
TEST_F(FlashImageTest, AnIdTwiceInTheListIsRefused)
{
    AddImage("OBMI");
    CImageDescription& second = AddImage("OBMI");
    FlashImagePropertyPresenter& p = Open(second);
    prompter.ExpectShow("Image ID \"OBMI\" has exist.", BoxIcon::Warning);
    EXPECT_EQ(p.OnOk(), OkAnswer::Stay);
}

// A chosen file is set at once; a later refusal leaves the steps before it.
TEST_F(FlashImageTest, BrowseSetsThePathAndARefusalLeavesEarlierSteps)
{
    CImageDescription image;
    FlashImagePropertyPresenter& p = Open(image);
    files.Answer(dir / "chosen.bin");
    p.OnBrowse();
    EXPECT_EQ(image.GetImageFilePath(), dir / "chosen.bin");
    // The middle part is the path the file dialog starts from, empty because this image has no
    // file yet.
    EXPECT_EQ(files.requests.back(), "Open||Binary (*.bin);;All Files (*.*)");
    p.Edit().flashEntry = "0x40000";
    // chosen.bin was never written to disk, so the path set by browsing is refused at OK.
    prompter.ExpectShow(dir / "chosen.bin" + std::string("don't exist!"), BoxIcon::Warning);
    EXPECT_EQ(p.OnOk(), OkAnswer::Stay);
    // The id and the flash address are written before the file is checked, so both stay in the
    // image although the dialog remains open.
    EXPECT_EQ(image.GetImageId(), "OBMI");
    EXPECT_EQ(image.GetFlashEntryAddress(), "0x40000");
}

}  // namespace

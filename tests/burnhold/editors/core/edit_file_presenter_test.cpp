// "Image Property": the OK checks in their order, the commit with its
// alignment per flash family and its 32- and 40-bit forms, the trusted
// rules and the TIM-included choice kept as its list value.
#include "burnhold/editors/core/edit_file_presenter.h"

#include "burnhold/editors/support/editor_fixture.h"
#include "imagetools/imgprep/blf_info.h"

namespace {

using bhctl::BoxIcon;
using bhtest::EditorFixture;

// Second box of some refusals: an empty image id, a misaligned flash address and a missing hash
// algorithm first show their own text and then this one. The other refusals tested here show a
// single box, so each expectation has to queue exactly the boxes its case raises.
constexpr const char* kRemind = "Please edit the necessary fields in image box as reminded";

// The presenter works on the image held here, so a test types into Edit(), calls OnOk() and then
// reads the image. The image outlives a reopened dialog: whatever one accepted OK wrote is what
// the next presenter in the same test starts from.
class EditFileTest : public EditorFixture {
protected:
    // Replaces the held presenter, which ends the earlier one. References from a previous call,
    // including those to its View() or Edit() state, must not be used afterwards.
    EditFilePresenter& Open(const std::string& family, const std::string& version, bool trusted)
    {
        info.Flash_Family = family;
        info.Blf_Version_Number = version;
        presenter = std::make_unique<EditFilePresenter>(Services(), info, trusted, "Add File Properties", image);
        presenter->Init();
        return *presenter;
    }
    // A complete new image: id, path and address typed.
    EditFilePresenter& OpenFilled(const std::string& family, const std::string& version = "V3.0.0",
                                  bool trusted = false)
    {
        // The fields are typed after Open() has run Init(), so they replace what Init() took from
        // the image. The address 0x40000 is 256K, a multiple of 512 bytes and of 128K, but only
        // half of 512K: on eMMC it passes without an erase size and needs an exempt id with one.
        EditFilePresenter& p = Open(family, version, trusted);
        p.Edit().imageId = "OSLO";
        p.Edit().path = dir / "oslo.bin";
        p.Edit().flashEntry = "0x00040000";
        return p;
    }

    // Members are destroyed in reverse order, so info and image, declared before the presenter,
    // are still alive when it goes.
    BlfInfo info;
    CImageDescription image;
    std::unique_ptr<EditFilePresenter> presenter;
};

TEST_F(EditFileTest, ANewImageOpensWithTheDefaults)
{
    EditFilePresenter& p = Open("eMMC", "V3.0.0", false);
    const auto& s = p.View();
    EXPECT_EQ(s.title, "Add File Properties");
    EXPECT_EQ(s.imageType, "RAW");  // an empty type shows the first entry
    EXPECT_EQ(s.imageId, "");
    // The untouched address shows ten digits even for V3.0.0, although a commit for that version
    // writes eight.
    EXPECT_EQ(s.flashEntry, "0x0000000000");
    EXPECT_EQ(s.loadAddress, "0x00000000");
    EXPECT_EQ(s.partition, "0");
    EXPECT_EQ(s.hashSize, "");
    EXPECT_EQ(s.timIncluded, 0u);
    EXPECT_FALSE(s.trustedMode);
    EXPECT_FALSE(s.hashEnabled);
    // Seven plain choices, positions 0 to 6, and twenty customised types make 27. From position 7
    // on the value is the position plus 3, so position 26 carries 29.
    EXPECT_EQ(EditFilePresenter::TimIncludedEntries().size(), 27u);
    EXPECT_EQ(EditFilePresenter::TimIncludedEntries()[7].text, "DTIM Customized_Type1");
    EXPECT_EQ(EditFilePresenter::TimIncludedEntries()[26].value, 29u);
}

// The OK checks in the Part's order: each refuses with its text, changes
// the field it names and keeps the dialog open.
TEST_F(EditFileTest, OkChecksRefuseInTheirOrder)
{
    // One case spoils one field of an otherwise complete image. The boxes are listed in the order
    // they appear, and the two After texts show whether the refusal rewrote the erase or hash
    // size.
    struct Case {
        const char* what;
        std::function<void(EditFilePresenter::State&)> edit;
        std::vector<const char*> boxes;
        const char* eraseAfter;
        const char* hashAfter;
    };
    // A bare "0X" is emptied, while "0X20000" and the hash size "0X100" are cut back to "0x", so
    // the user can retype the digits. The prefix is compared with its case: the capital X alone
    // makes these otherwise good numbers fail.
    const Case cases[] = {
        {"erase size of the prefix alone", [](auto& s) { s.eraseSize = "0X"; },
         {"please set value for Image Erase Size, otherwise clear it as empty "}, "", ""},
        {"upper-case prefix is not hexadecimal", [](auto& s) { s.eraseSize = "0X20000"; },
         {"Please input a HexNumber for Image Erase Size"}, "0x", ""},
        {"no path", [](auto& s) { s.path.clear(); }, {"Entry a valid Image File path"}, "", ""},
        {"hash size without a lower-case prefix", [](auto& s) { s.hashSize = "0X100"; },
         {"Please input a HexNumber for Image Hash size"}, "", "0x"},
        {"an underscore", [](auto& s) { s.loadAddress = "0x1234_5678"; },
         {"Please Reset Hex data, it can't include _"}, "", ""},
        {"no image id", [](auto& s) { s.imageId.clear(); }, {"Image ID is empty", kRemind}, "", ""},
        {"a partition that is no number", [](auto& s) { s.partition = "1a"; }, {"Please enter an integer."}, "",
         ""},
    };
    // The passes share one image. The third case expects an empty erase size although the second
    // left "0x" in its dialog, which holds because a refused OK does not write to the image.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditFilePresenter& p = OpenFilled("eMMC");
        c.edit(p.Edit());
        // The boxes are queued before OnOk(), because they are raised during that call.
        for (const char* box : c.boxes)
            prompter.ExpectShow(box, BoxIcon::Warning);
        EXPECT_EQ(p.OnOk(), OkAnswer::Stay);
        EXPECT_EQ(p.View().eraseSize, c.eraseAfter);
        EXPECT_EQ(p.View().hashSize, c.hashAfter);
        EXPECT_TRUE(prompter.Done());
    }
}

TEST_F(EditFileTest, AlignmentFollowsTheFlashFamily)
{
    struct Case {
        const char* family;
        const char* id;
        const char* address;
        const char* erase;
        const char* refusal;  // null: passes
    };
    // Worked values: 0x1000 is 8 times 512 and passes, 0x1100 leaves a rest of 256. With an erase
    // size eMMC needs multiples of 0x80000, so the same 0x1000 is refused. 0x30000 is one and a
    // half times 128K but three times 64K, hence refused for NAND and accepted for SPI-NOR.
    // ONENAND-X is held to 128K, and HSI takes even 0x1.
    const Case cases[] = {
        {"eMMC", "OSLO", "0x1000", "", nullptr},
        {"eMMC", "OSLO", "0x1100", "", "FlashAddress is illegal, please set it in 512 bytes aligned value!!! "},
        {"eMMC", "OSLO", "0x1000", "0x20000",
         "FlashAddress is illegal, please set it in 512K bytes aligned value for you set erase size also!!! "},
        {"eMMC", "OSLO", "0x80000", "0x20000", nullptr},
        {"NAND", "OSLO", "0x20000", "", nullptr},
        {"NAND", "OSLO", "0x30000", "", "FlashAddress is illegal, please set it in 128K bytes aligned value!!! "},
        {"SPI-NAND", "OSLO", "0x10000", "", "FlashAddress is illegal, please set it in 128K bytes aligned value!!! "},
        {"SPI-NOR", "OSLO", "0x18000", "", "FlashAddress is illegal, please set it in 64K bytes aligned value!!! "},
        {"SPI-NOR", "OSLO", "0x30000", "0x10000", nullptr},
        {"ONENAND-X", "OSLO", "0x1", "", "FlashAddress is illegal, please set it in 128K bytes aligned value!!! "},
        {"HSI", "OSLO", "0x1", "", nullptr},
        // Exempt ids and the all-ones "no address" texts.
        {"eMMC", "OBMI", "0x1", "0x20000", nullptr},
        {"NAND", "TIMH", "0x1", "", nullptr},
        {"NAND", "TZII", "0x1", "", nullptr},
        {"NAND", "QSMI", "0x1", "", nullptr},
        {"NAND", "OSLO", "0xffffffff", "", nullptr},
        {"NAND", "OSLO", "0xFFFFFFFFFF", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " " + c.id + " " + c.address + " " + c.erase);
        EditFilePresenter& p = OpenFilled(c.family);
        // Id, address and erase size are set in every pass, because an accepted pass stored its
        // values in the shared image. Without the last assignment the erase size 0x20000 of the
        // fourth case would still be there in the fifth.
        p.Edit().imageId = c.id;
        p.Edit().flashEntry = c.address;
        p.Edit().eraseSize = c.erase;
        if (c.refusal) {
            prompter.ExpectShow(c.refusal, BoxIcon::Warning);
            prompter.ExpectShow(kRemind, BoxIcon::Warning);
        }
        EXPECT_EQ(p.OnOk(), c.refusal ? OkAnswer::Stay : OkAnswer::Accept);
        EXPECT_TRUE(prompter.Done());
    }
}

// 40-bit BLFs keep ten digits; others keep the low 32 bits. The block
// address is the address in 512-byte units, all ones for "no address".
TEST_F(EditFileTest, TheCommitWritesTheAddressInTheBlfsForm)
{
    struct Case {
        const char* version;
        const char* typed;
        const char* stored;
        const char* block;
    };
    // The block address is the stored address divided by 512: 0x1234500000 gives 0x091A2800, and
    // its low 32 bits 0x34500000 give 0x001A2800. V2.1.0 and V2.2.0 take the 40-bit form while
    // V2.0.0 and V3.0.0 do not, so "newer than V2.0.0" is not the rule. All ones is not divided,
    // and its block form has eight digits even where the address has ten.
    const Case cases[] = {
        {"V2.1.0", "0x1234500000", "0x1234500000", "0x091A2800"},
        {"V2.2.0", "0x40000", "0x0000040000", "0x00000200"},
        {"V3.0.0", "0x1234500000", "0x34500000", "0x001A2800"},
        {"V2.0.0", "0x40000", "0x00040000", "0x00000200"},
        {"V3.0.0", "0xFFFFFFFF", "0xFFFFFFFF", "0xFFFFFFFF"},
        {"V2.2.0", "0xFFFFFFFFFF", "0xFFFFFFFFFF", "0xFFFFFFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.typed);
        // HSI has no alignment rule, so nothing but the form of the address decides the result.
        EditFilePresenter& p = OpenFilled("HSI", c.version);
        p.Edit().flashEntry = c.typed;
        ASSERT_EQ(p.OnOk(), OkAnswer::Accept);
        EXPECT_EQ(image.GetFlashEntryAddress(), c.stored);
        EXPECT_EQ(image.GetFlashEntryBlockAddress(), c.block);
        EXPECT_EQ(p.View().flashEntry, c.stored);
    }
}

TEST_F(EditFileTest, TheCommitWritesEveryField)
{
    EditFilePresenter& p = OpenFilled("eMMC", "V3.0.0", true);
    // A reference to the live state, not a copy: the checks through s further down see what the
    // presenter itself writes.
    auto& s = p.Edit();
    s.imageId = "OBMI1";  // cut to four
    s.imageType = "SPARSE";
    s.loadAddress = "0xD1000000";
    s.partition = "2";
    // 0x40000 is no multiple of 512K, so an eMMC image with an erase size would be refused here.
    // The OBMI id is exempt from the alignment check, which lets this commit through.
    s.eraseSize = "0x80000";
    // In a trusted BLF this choice fills in the algorithm and the size 0xFFFFFFFF. The test's own
    // size is typed after it, so that the typed value is the one committed.
    p.OnTimIncludedChosen(1);
    EXPECT_EQ(s.hashAlgorithm, "SHA-256");
    EXPECT_EQ(s.hashSize, "0xFFFFFFFF");
    s.hashSize = "0x800";
    ASSERT_EQ(p.OnOk(), OkAnswer::Accept);
    EXPECT_EQ(image.GetImageId(), "OBMI");
    EXPECT_EQ(image.GetImageIdTag(), "0x4F424D49");
    EXPECT_EQ(image.GetImageFileType(), "SPARSE");
    EXPECT_EQ(image.GetLoadAddress(), "0xD1000000");
    EXPECT_EQ(image.GetPartitionNumber(), 2u);
    EXPECT_EQ(image.GetEraseSizeText(), "0x80000");
    EXPECT_EQ(image.GetImageEraseSize(), 0x80000u);
    EXPECT_EQ(image.GetTimIncluded(), 1u);
    EXPECT_EQ(image.GetHashAlgorithmId(), "SHA-256");
    EXPECT_EQ(image.GetImageSizeToHashText(), "0x800");
    EXPECT_EQ(image.GetImageSizeToHash(), 0x800u);
    EXPECT_EQ(image.GetImageFilePath(), dir / "oslo.bin");
    // The fields show the image again.
    EXPECT_EQ(s.imageId, "OBMI");
    // The dialog shows the size padded to eight digits after the commit, while the image keeps the
    // typed text "0x800" beside the number.
    EXPECT_EQ(s.hashSize, "0x00000800");
}

TEST_F(EditFileTest, AnIdNotInTheListStaysAsTyped)
{
    EditFilePresenter& p = OpenFilled("eMMC");
    // Two lower-case letters are neither padded nor turned to upper case.
    p.Edit().imageId = "ab";
    ASSERT_EQ(p.OnOk(), OkAnswer::Accept);
    EXPECT_EQ(image.GetImageId(), "ab");
}

// In a trusted BLF the TIM-included choice decides the trusted mode; in
// any other BLF the box does.
TEST_F(EditFileTest, TrustedRules)
{
    EditFilePresenter& p = Open("eMMC", "V3.0.0", true);
    EXPECT_FALSE(p.View().trustedMode);  // "Tim Not Included"
    p.OnTimIncludedChosen(2);
    EXPECT_TRUE(p.View().trustedMode);
    EXPECT_TRUE(p.View().hashEnabled);
    EXPECT_EQ(p.View().hashAlgorithm, "SHA-256");
    EXPECT_EQ(p.View().hashSize, "0xFFFFFFFF");
    // A click has no lasting effect here.
    p.Edit().trustedMode = false;
    // The box was cleared just above, as a click would do. The handler sets it again from the
    // TIM-included choice, which is still 2.
    p.OnTrustedModeClicked();
    EXPECT_TRUE(p.View().trustedMode);
    // Position 0 undoes the whole trusted state: the mode, the enabled hash fields and both of
    // their values.
    p.OnTimIncludedChosen(0);
    EXPECT_FALSE(p.View().trustedMode);
    EXPECT_FALSE(p.View().hashEnabled);
    EXPECT_EQ(p.View().hashAlgorithm, "");
    EXPECT_EQ(p.View().hashSize, "");

    // An image with a hash shows its own.
    image.SetHashAlgorithmId("SHA-160");
    // The image is changed before the dialog is opened, since the fields are filled on opening.
    // With its own algorithm and size, the image opens in trusted mode even though the BLF is not
    // trusted.
    image.SetImageSizeToHashText("0x400");
    image.SetImageSizeToHash(0x400);
    image.SetTimIncluded(1);
    EditFilePresenter& q = Open("eMMC", "V3.0.0", false);
    EXPECT_TRUE(q.View().trustedMode);
    EXPECT_EQ(q.View().hashAlgorithm, "SHA-160");
    EXPECT_EQ(q.View().hashSize, "0x400");
    q.Edit().trustedMode = false;
    // Here the cleared box stands, and clearing it empties the hash size as well.
    q.OnTrustedModeClicked();
    EXPECT_FALSE(q.View().hashEnabled);
    EXPECT_EQ(q.View().hashSize, "");
}

TEST_F(EditFileTest, AnEmptyHashSizeIsRefusedOnlyForATimImageOfATrustedBlf)
{
    struct Case {
        bool trusted;
        int position;
        bool refused;
    };
    // The size is demanded when the BLF is trusted and the image is TIM included; the other two
    // cases each drop one of these conditions and pass.
    for (const Case c : {Case{true, 1, true}, Case{true, 0, false}, Case{false, 1, false}}) {
        SCOPED_TRACE(std::to_string(c.trusted) + " " + std::to_string(c.position));
        EditFilePresenter& p = OpenFilled("eMMC", "V3.0.0", c.trusted);
        p.OnTimIncludedChosen(c.position);
        // Cleared after the choice, because choosing a TIM position in a trusted BLF fills the
        // size in.
        p.Edit().hashSize.clear();
        if (c.refused)
            prompter.ExpectShow("Please Set Hash size for Tim included image size", BoxIcon::Warning);
        EXPECT_EQ(p.OnOk(), c.refused ? OkAnswer::Stay : OkAnswer::Accept);
    }
    // A TIM image of a trusted BLF needs its hash algorithm too.
    EditFilePresenter& p = OpenFilled("eMMC", "V3.0.0", true);
    // The choice supplies both the size and the algorithm, and just the algorithm is removed
    // again, so the size check passes and the algorithm check is the one that refuses.
    p.OnTimIncludedChosen(1);
    p.Edit().hashAlgorithm.clear();
    prompter.ExpectShow("Please set Hash Algorithm ID for image in trusted option", BoxIcon::Warning);
    prompter.ExpectShow(kRemind, BoxIcon::Warning);
    EXPECT_EQ(p.OnOk(), OkAnswer::Stay);
}

// The customised DTIM types are kept as their list values (10 to 29) and
// found by value when the dialog opens.
TEST_F(EditFileTest, TheTimIncludedChoiceIsItsListValue)
{
    EditFilePresenter& p = OpenFilled("HSI");
    p.OnTimIncludedChosen(7);
    EXPECT_EQ(p.View().timIncluded, 10u);
    ASSERT_EQ(p.OnOk(), OkAnswer::Accept);
    EXPECT_EQ(image.GetTimIncluded(), 10u);

    image.SetTimIncluded(29);
    EditFilePresenter& q = Open("HSI", "V3.0.0", false);
    EXPECT_EQ(q.View().timIncluded, 29u);
    // The position is searched by value and is not computed from it. Values up to 6 equal their
    // position, 29 is found at 26, and 8 lies in the gap before 10 and gives -1.
    EXPECT_EQ(EditFilePresenter::TimIncludedPosition(29), 26);
    EXPECT_EQ(EditFilePresenter::TimIncludedPosition(6), 6);
    EXPECT_EQ(EditFilePresenter::TimIncludedPosition(8), -1);
}

TEST_F(EditFileTest, BrowseSetsThePathOnTheImageAtOnce)
{
    // OnOk() is not called in this test: the image has the new path as soon as the file is chosen,
    // so leaving the dialog later does not hold it back.
    EditFilePresenter& p = Open("eMMC", "V3.0.0", false);
    files.Answer(dir / "chosen.bin");
    p.OnBrowse();
    EXPECT_EQ(files.requests.back(), "Open||Binary (*.bin);;All Files (*.*)");
    EXPECT_EQ(p.View().path, dir / "chosen.bin");
    EXPECT_EQ(image.GetImageFilePath(), dir / "chosen.bin");
    // An empty answer stands for a file dialog closed without a choice; the earlier path stays.
    files.Answer(std::nullopt);
    p.OnBrowse();
    EXPECT_EQ(p.View().path, dir / "chosen.bin");
}

}  // namespace

// The TIM header presenter on a frame built by hand: defaults shown but
// stored only when edited, the signature and processor lists, the key
// buttons, the signing-key reset, the key-file import, and OK writing the
// working copy into the frame while the frame keeps its image objects.
#include "burnhold/editors/core/tim_header_presenter.h"

#include "burnhold/core/blf_frame_state.h"
#include "burnhold/editors/support/editor_fixture.h"
#include "imagetools/tim/ecc_key.h"
#include "imagetools/tim/rsa_key.h"

namespace {

using bhctl::BoxAnswer;
using bhctl::BoxIcon;
using bhtest::EditorFixture;

// Stands in for the frame's image list view and counts the DTIM row refreshes. The other two hooks
// do nothing, so `refreshes` tells a test whether OK reported a map change.
class CountingView : public ImageListViewHooks {
public:
    void EnableTimIncludedImages() override {}
    void RefreshDtimItems() override { ++refreshes; }
    void ApplyStatusMode(bool) override {}
    int refreshes = 0;
};

// Gives the caller a fresh key whose word lists differ in length (2, 3 and 1) and hold non-zero
// words, so that a reset can be checked list by list. The modulus is a short sample; a real
// 2048-bit one takes 64 words.
std::unique_ptr<CRSAKey> RsaSigningKey()
{
    auto key = std::make_unique<CRSAKey>();
    key->SetEncryptAlgorithmName("PKCS1_v1_5_Ippcp");
    key->SetHashAlgorithmName("SHA-256");
    key->SetKeySize(2048);
    key->PublicExponentList() = {"0x00010001", "0x00000000"};
    key->ModulusList() = {"0x12345678", "0x9ABCDEF0", "0x0F0F0F0F"};
    key->PrivateKeyList() = {"0x11111111"};
    return key;
}

class TimHeaderPresenterTest : public EditorFixture {
protected:
    // Fills the frame before any presenter exists. The issue date and OEM id are left unset on
    // purpose, since the defaults test needs them empty; a test that wants other values changes
    // the frame and then calls Open.
    TimHeaderPresenterTest()
    {
        CTimDescriptor& tim = frame.timDescriptor;
        tim.SetTimVersion("0x00030400");
        tim.GetTimHeader().Version = 0x30400;
        tim.SetBootFlashSignature("0x4E414E0E");
        tim.SetProcessorType("VESTAP");
        // Two image objects, so that the OK test has addresses to compare before and after.
        for (const char* id : {"TIMH", "OBMI"}) {
            auto image = std::make_unique<CImageDescription>();
            image->SetImageIdTag(CTimLib::TagToHex(id));
            tim.GetImageList().push_back(std::move(image));
        }
        // Platform 5 is the one in the key button table below that enables the DTIM keys.
        frame.blfInfo.PlatformType = 5;
        frame.view = &view;
    }
    // Builds a new presenter from the frame as it stands now and destroys the one before. A
    // reference from an earlier call dangles after the next, so each test finishes with `p` before
    // it opens `q`.
    TimHeaderPresenter& Open()
    {
        presenter = std::make_unique<TimHeaderPresenter>(Services(), frame);
        presenter->Init();
        return *presenter;
    }

    BlfFrameState frame;
    CountingView view;
    // Declared after the frame and the view so that it is destroyed before them: members go in
    // reverse order, and the presenter was built on the frame.
    std::unique_ptr<TimHeaderPresenter> presenter;
};

TEST_F(TimHeaderPresenterTest, EmptyFieldsShowDefaultsThatAreStoredOnlyWhenEdited)
{
    auto& p = Open();
    EXPECT_EQ(p.View().version, "0x00030400");
    EXPECT_EQ(p.View().issueDate, "0x08042008");
    EXPECT_EQ(p.View().oemId, "0xFEDCBA98");
    EXPECT_EQ(p.View().signatureIndex, 14);  // x8 NAND BCH
    EXPECT_EQ(p.View().processorIndex, 5);
    // An edit takes two steps, as in the dialog: the text goes into the view through Edit, then
    // the handler stores it in the working copy.
    p.Edit().oemId = "0xCAFE";
    p.OnOemIdEdited();
    EXPECT_EQ(p.OnOk(), OkAnswer::Accept);
    // The default date was on show but its handler never ran, so OK leaves the stored date empty.
    // The OEM id below was edited, and OK writes it both to the frame's descriptor and to the one
    // in blfInfo.
    EXPECT_EQ(frame.timDescriptor.GetIssueDate(), "");
    EXPECT_EQ(frame.timDescriptor.GetOemUniqueId(), "0xCAFE");
    EXPECT_EQ(frame.blfInfo.TimDescriptor->GetOemUniqueId(), "0xCAFE");
}

TEST_F(TimHeaderPresenterTest, SignatureAndProcessorLists)
{
    ASSERT_EQ(TimHeaderPresenter::FlashSignatures().size(), 25u);
    ASSERT_EQ(TimHeaderPresenter::Processors().size(), 17u);
    // A signature no entry has keeps the first selection; the text shows it.
    frame.timDescriptor.SetBootFlashSignature("0x454D4D43");
    frame.timDescriptor.SetProcessorType("vestaq");
    auto& p = Open();
    EXPECT_EQ(p.View().signatureIndex, 8);
    EXPECT_EQ(p.View().signature, "0x454D4D43");
    // The first entry beginning with the text, in any case.
    EXPECT_EQ(p.View().processorIndex, 7);
    p.OnSignatureChosen(0);
    EXPECT_EQ(p.Working().GetBootFlashSignature(), "0x00000000");
    EXPECT_EQ(p.View().signature, "0x00000000");
    // The index is a position in the list, not the signature's low byte: the last entry is 24,
    // while its signature ends in 0x1C, which is 28.
    p.OnSignatureChosen(24);
    EXPECT_EQ(p.Working().GetBootFlashSignature(), "0x5350491C");

    // A processor no entry begins with is shown as it is; typing one
    // stores nothing, choosing one does.
    frame.timDescriptor.SetProcessorType("LUMEN2");
    auto& q = Open();
    EXPECT_EQ(q.View().processorIndex, -1);
    EXPECT_EQ(q.View().processorText, "LUMEN2");
    // Only the view's text changes here and no handler runs, so the working copy keeps LUMEN2
    // although VEST begins several names in the list.
    q.Edit().processorText = "VEST";
    EXPECT_EQ(q.Working().GetProcessorType(), "LUMEN2");
    q.OnProcessorChosen(16);
    EXPECT_EQ(q.Working().GetProcessorType(), "VESTAY");
    EXPECT_EQ(q.View().processorIndex, 16);
}

TEST_F(TimHeaderPresenterTest, KeyButtonsFollowTrustedAndThePlatform)
{
    // In these cases the TIM buttons follow `trusted` alone, and the DTIM buttons follow the
    // platform alone: on for 5, off for 3 and 0, whatever `trusted` says.
    const struct {
        bool trusted;
        int platform;
        bool timKeys, dtimKeys;
    } cases[] = {{false, 5, false, true}, {true, 5, true, true}, {true, 3, true, false}, {false, 0, false, false}};
    for (const auto& c : cases) {
        frame.trusted = c.trusted;
        frame.blfInfo.PlatformType = static_cast<int16_t>(c.platform);
        auto& p = Open();
        EXPECT_EQ(p.View().timKeysEnabled, c.timKeys);
        EXPECT_EQ(p.View().dtimKeysEnabled, c.dtimKeys);
    }
    // The loop leaves the frame untrusted on platform 0, so both groups start disabled. Ticking
    // Trusted must then enable the TIM buttons without a new Init and leave the DTIM ones off.
    auto& p = Open();
    p.Edit().trusted = true;
    p.OnTrustedClicked();
    EXPECT_TRUE(p.View().timKeysEnabled);
    EXPECT_TRUE(p.Working().IsTrusted());
    EXPECT_FALSE(p.View().dtimKeysEnabled);
}

TEST_F(TimHeaderPresenterTest, ResetZeroesTheSigningKeyAfterYes)
{
    frame.timDescriptor.GetDigitalSignature().SetKey(RsaSigningKey());
    auto& p = Open();
    // The answer is queued before the call because the question is asked inside OnResetKey.
    prompter.ExpectAsk(kResetKeyQuestion, BoxAnswer::No, BoxIcon::Warning);
    p.OnResetKey();
    const auto* key = dynamic_cast<const CRSAKey*>(p.Working().GetDigitalSignature().GetKey());
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->ModulusList()[0], "0x12345678");

    prompter.ExpectAsk(kResetKeyQuestion, BoxAnswer::Yes, BoxIcon::Warning);
    p.OnResetKey();
    // Fetched again instead of reusing the pointer from above, so the checks hold even if the
    // reset puts a new key object in place.
    key = dynamic_cast<const CRSAKey*>(p.Working().GetDigitalSignature().GetKey());
    EXPECT_EQ(key->PublicExponentList(), (WordList{"0x00000000", "0x00000000"}));
    // The reset keeps the length of each list and zeroes its words: three modulus words stay
    // three.
    EXPECT_EQ(key->ModulusList(), (WordList(3, "0x00000000")));
    EXPECT_EQ(key->PrivateKeyList(), (WordList{"0x00000000"}));
    EXPECT_TRUE(key->IsChanged());

    // The DTIM group's Reset asks nothing; the frame has nothing until OK.
    frame.timDescriptor.GetDigitalSignature().SetKey(RsaSigningKey());
    auto& q = Open();
    q.OnResetKeyUnasked();
    EXPECT_EQ(dynamic_cast<const CRSAKey*>(q.Working().GetDigitalSignature().GetKey())->ModulusList()[1], "0x00000000");
    // The working copy has its own key object. If it shared the frame's, the reset would have
    // zeroed this word too, before any OK.
    EXPECT_EQ(dynamic_cast<const CRSAKey*>(frame.timDescriptor.GetDigitalSignature().GetKey())->ModulusList()[1],
              "0x9ABCDEF0");
}

TEST_F(TimHeaderPresenterTest, ChildrenWorkOnCopiesTakenOnlyAfterOkWithAChange)
{
    auto& p = Open();
    // Cancel, and OK without a change, leave the working copy alone.
    children.ExpectKeyList([](CTimDescriptor& d) {
        // This edit must be lost. It is checked after the last child has run, so it also shows
        // that the edit did not leak into the copy handed to a later child.
        d.SetOemUniqueId("0x1");
        return DialogResult::Cancel;
    });
    p.OnKeys();
    children.ExpectReservedData([](CTimDescriptor& d) {
        // OK with the changed flag off counts as no change, so the copy is dropped.
        d.SetChanged(false);
        return DialogResult::Ok;
    });
    p.OnReservedData();
    children.ExpectDigitalSignature([](CTimDescriptor& d) {
        // The flag is raised on the signature and not on the descriptor, and that is enough for
        // the copy to be taken. The issue date then shows that other fields come along with the
        // signature.
        d.GetDigitalSignature().SetChanged(true);
        d.SetIssueDate("0x20250101");
        return DialogResult::Ok;
    });
    p.OnDigitalSignature();
    EXPECT_EQ(p.Working().GetOemUniqueId(), "");
    EXPECT_EQ(p.Working().GetIssueDate(), "0x20250101");
    EXPECT_EQ(frame.timDescriptor.GetIssueDate(), "");
}

TEST_F(TimHeaderPresenterTest, AnErasePackageSetsEraseAllOnlyWhenOkTakesIt)
{
    const auto addErase = [this] {
        children.ExpectReservedData([](CTimDescriptor& d) {
            auto package = std::make_unique<CReservedPackageData>();
            package->SetPackageId("0x45525341");  // ERSA
            d.GetReservedDataList().push_back(std::move(package));
            // Without this flag the presenter would see no change and drop the copy, package
            // included.
            d.SetReservedDataChanged(true);
            return DialogResult::Ok;
        });
    };
    auto& p = Open();
    addErase();
    p.OnReservedData();
    EXPECT_EQ(frame.eraseMode, 0);  // nothing reaches the frame before OK
    EXPECT_EQ(p.OnOk(), OkAnswer::Accept);
    EXPECT_EQ(frame.eraseMode, 1);
    EXPECT_EQ(frame.blfInfo.Erase_All_Flash, 1);
    ASSERT_EQ(frame.timDescriptor.GetReservedDataList().size(), 1u);

    // Without such a package the mode stays as it was.
    frame.eraseMode = 2;
    // The OK above put the package into the frame; it has to go, or the new presenter would start
    // with it.
    frame.timDescriptor.GetReservedDataList().clear();
    auto& q = Open();
    children.ExpectReservedData([](CTimDescriptor& d) {
        d.SetReservedDataChanged(true);
        return DialogResult::Ok;
    });
    q.OnReservedData();
    q.OnOk();
    EXPECT_EQ(frame.eraseMode, 2);
}

TEST_F(TimHeaderPresenterTest, OkKeepsTheFramesImageObjectsAndRefreshesDtimRowsOnMapChanges)
{
    // Plain addresses, taken to compare identity and not content: OK must leave these same objects
    // in the frame's list, not equal copies.
    std::vector<const CImageDescription*> images;
    for (const auto& image : frame.timDescriptor.GetImageList())
        images.push_back(image.get());
    frame.timDescriptor.GetDigitalSignature().SetKey(RsaSigningKey());
    frame.trusted = false;
    auto& p = Open();
    p.Edit().trusted = true;
    p.OnTrustedClicked();
    EXPECT_EQ(p.OnOk(), OkAnswer::Accept);
    std::vector<const CImageDescription*> after;
    for (const auto& image : frame.timDescriptor.GetImageList())
        after.push_back(image.get());
    EXPECT_EQ(after, images);
    // The descriptor in blfInfo gets no images; the frame's own descriptor stays the one that
    // holds them.
    EXPECT_TRUE(frame.blfInfo.TimDescriptor->GetImageList().empty());
    EXPECT_TRUE(frame.trusted);
    // The size comes from the 2048-bit signing key set above, now that the frame is trusted.
    EXPECT_EQ(frame.timDescriptor.GetDsRecord().KeySize(), 2048u);
    EXPECT_EQ(view.refreshes, 0);

    auto& q = Open();
    children.ExpectReservedData([](CTimDescriptor& d) {
        // Two flags with two jobs: the reserved data flag gets the copy taken, and the image map
        // flag makes OK refresh the DTIM rows once.
        d.GetExtendedReservedData().SetImageMapsChanged(true);
        d.SetReservedDataChanged(true);
        return DialogResult::Ok;
    });
    q.OnReservedData();
    q.OnOk();
    EXPECT_EQ(view.refreshes, 1);
}

TEST_F(TimHeaderPresenterTest, ImportKeysReadsTheSignatureAndDtimKey)
{
    auto& p = Open();
    prompter.ExpectShow(kChooseKeyFile, BoxIcon::None);
    p.OnImportKeys();

    files.Answer(std::string(IT_TEST_DATA) + "/blf/board_ecdsa521.keys");
    p.OnBrowseKeyFile();
    EXPECT_EQ(p.View().keyFilePath, std::string(IT_TEST_DATA) + "/blf/board_ecdsa521.keys");
    // An RSA key to start with, so that an import which replaces it with the file's ECC key shows
    // in the key's type.
    frame.timDescriptor.DtimKey() = RsaSigningKey();
    auto& q = Open();
    q.Edit().keyFilePath = std::string(IT_TEST_DATA) + "/blf/board_ecdsa521.keys";
    q.OnImportKeys();
    const CKey* signing = q.Working().GetDigitalSignature().GetKey();
    ASSERT_NE(signing, nullptr);
    EXPECT_NE(dynamic_cast<const CECCKey*>(signing), nullptr);
    ASSERT_NE(q.Working().GetDtimKey(), nullptr);
    EXPECT_NE(dynamic_cast<const CECCKey*>(q.Working().GetDtimKey()), nullptr);
    // The frame holds none of it until OK.
    EXPECT_EQ(dynamic_cast<const CECCKey*>(frame.timDescriptor.GetDigitalSignature().GetKey()), nullptr);
    EXPECT_NE(dynamic_cast<const CRSAKey*>(frame.timDescriptor.GetDtimKey()), nullptr);

    // A file without the sections changes nothing; the library says why.
    const std::string empty = dir / "empty.txt";
    it::WriteText(empty, "[Nothing]\n");
    auto& r = Open();
    r.Edit().keyFilePath = empty;
    prompter.ExpectShow("unknown DSAID in ParseDSAInfo", BoxIcon::None);
    r.OnImportKeys();
    // The frame has no signing key here, and a dynamic_cast of null gives null, so this holds as
    // long as the failed import adds no ECC key. The DTIM key must still be the RSA one.
    EXPECT_EQ(dynamic_cast<const CECCKey*>(r.Working().GetDigitalSignature().GetKey()), nullptr);
    EXPECT_NE(dynamic_cast<const CRSAKey*>(r.Working().GetDtimKey()), nullptr);
}

}  // namespace

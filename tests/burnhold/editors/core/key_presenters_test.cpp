// The key list, key, word-grid and digital-signature presenters: the lists
// a TIM version offers, where Insert puts a key and the three-key limit,
// key ids and tags, a key kept in its real class, the word grid's reset
// and cells, and the signature's buttons per algorithm.
#include "burnhold/editors/core/digital_signature_presenter.h"
#include "burnhold/editors/core/key_presenters.h"
#include "burnhold/editors/core/key_word_presenters.h"

#include "burnhold/editors/support/editor_fixture.h"

namespace {

using bhctl::BoxAnswer;
using bhctl::BoxIcon;
using bhtest::EditorFixture;

// Tests the presenters for the key list, a single key, its word grids and the digital signature,
// all working on one CTimDescriptor or on an EditedKey. Each test builds the data, runs Init,
// imitates the user through Edit() and the On... handlers, and compares the view with the stored
// keys. Child dialogs and message boxes are scripted in advance through children and prompter. The
// list presenter changes the descriptor at once, while the signature presenter keeps its own
// signature until OK.
std::unique_ptr<CKey> RsaKey(const std::string& tag)
{
    auto key = std::make_unique<CRSAKey>();
    key->SetKeyIdTag(tag);
    key->SetEncryptAlgorithmName("PKCS1_v1_5_Ippcp");
    key->SetHashAlgorithmName("SHA-256");
    key->SetKeySize(2048);
    key->SetPublicKeySize(2048);
    return key;
}

class KeyPresentersTest : public EditorFixture {
protected:
    // The version decides which hash and encryption algorithms are offered, so tests that pick an
    // algorithm by name set it before they build the presenter.
    void Version(uint32_t version) { tim.GetTimHeader().Version = version; }
    std::vector<std::string> Tags() const
    {
        std::vector<std::string> tags;
        for (const auto& key : tim.GetKeyList())
            tags.push_back(key->GetKeyTag());
        return tags;
    }
    // The key dialog answers OK with a changed key of this tag.
    void AnswerKey(const std::string& tag)
    {
        // The tag is captured by value because the lambda runs later, inside OnInsert, when the
        // string passed to AnswerKey is already gone.
        children.ExpectKey([tag](const CTimDescriptor&, EditedKey& key) {
            KeyOf(key).SetKeyIdTag(tag);
            // Without the changed mark the list presenter would ignore the new key even though the
            // dialog answers OK.
            KeyOf(key).SetChanged(true);
            return DialogResult::Ok;
        });
    }

    CTimDescriptor tim;
};

TEST_F(KeyPresentersTest, TheListsFollowTheTimVersion)
{
    const struct {
        uint32_t version;
        std::vector<std::string> hashes;
        size_t encryptCount;
        // Algorithms are added at the end of the list: 0x30300 brings ECDSA_256, and 0x30400
        // brings ECDSA_521 along with SHA-512, so the last entry and the count together show what
        // a version adds.
        const char* lastEncrypt;
    } cases[] = {
        {0x30201, {"SHA-160", "SHA-256"}, 5, "PKCS1_v2_1_Ippcp"},
        {0x30300, {"SHA-160", "SHA-256"}, 6, "ECDSA_256"},
        {0x30400, {"SHA-160", "SHA-256", "SHA-512"}, 7, "ECDSA_521"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(KeyPresenter::HashEntries(c.version), c.hashes);
        const auto encrypt = KeyPresenter::EncryptEntries(c.version);
        ASSERT_EQ(encrypt.size(), c.encryptCount);
        EXPECT_EQ(encrypt.back(), c.lastEncrypt);
    }
}

TEST_F(KeyPresentersTest, InsertGoesAfterTheMarkAndStopsAtThreeKeys)
{
    // The mark is the index of the key to insert after, and -1 means the end. With two keys, mark
    // 1 is the last key, so it gives the same order as -1.
    const struct {
        int mark;
        std::vector<std::string> after;
    } cases[] = {
        {-1, {"JTAG", "PATC", "NEWK"}},
        {0, {"JTAG", "NEWK", "PATC"}},
        {1, {"JTAG", "PATC", "NEWK"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mark);
        // The list lives in the fixture, so it is rebuilt for each case; otherwise the first
        // insert would leave three keys and block the next.
        tim.GetKeyList().clear();
        tim.GetKeyList().push_back(RsaKey("JTAG"));
        tim.GetKeyList().push_back(RsaKey("PATC"));
        KeysPresenter p(Services(), tim);
        p.Init();
        p.Edit().selectionMark = c.mark;
        AnswerKey("NEWK");
        p.OnInsert();
        EXPECT_EQ(Tags(), c.after);
        EXPECT_EQ(p.View().rows.size(), 3u);
    }
    // A fourth key is refused before the key dialog opens.
    KeysPresenter p(Services(), tim);
    // The list still holds the three keys of the last case, so the limit is already reached.
    p.Init();
    prompter.ExpectShow(kMaximumKeys, BoxIcon::Warning);
    p.OnInsert();
    EXPECT_EQ(Tags().size(), 3u);

    // A key dialog closed with OK on an unchanged key adds nothing.
    tim.GetKeyList().pop_back();
    // The pop_back above left two keys, so the limit does not stop this insert and the dialog is
    // opened.
    children.ExpectKey([](const CTimDescriptor&, EditedKey&) { return DialogResult::Ok; });
    p.OnInsert();
    EXPECT_EQ(Tags().size(), 2u);
}

TEST_F(KeyPresentersTest, MovesAndRemoveKeepTheMarkOnTheKey)
{
    for (const char* tag : {"JTAG", "PATC", "TACK"})
        tim.GetKeyList().push_back(RsaKey(tag));
    KeysPresenter p(Services(), tim);
    p.Init();
    // The moves work on selectionMark and Remove works on selectedRow; they are separate values
    // and a test has to set the one its handler reads.
    p.Edit().selectionMark = 2;
    p.OnMoveUp();
    EXPECT_EQ(Tags(), (std::vector<std::string>{"JTAG", "TACK", "PATC"}));
    // The mark follows TACK from place 2 to place 1, so a further move acts on the same key.
    EXPECT_EQ(p.View().selectionMark, 1);
    p.OnMoveDown();
    // The first call brings TACK back to place 2; the second finds it at the end and leaves both
    // order and mark alone.
    p.OnMoveDown();  // the last place: nothing moves
    EXPECT_EQ(Tags(), (std::vector<std::string>{"JTAG", "PATC", "TACK"}));
    EXPECT_EQ(p.View().selectionMark, 2);
    p.Edit().selectedRow = -1;
    p.OnRemove();  // no row selected: nothing
    EXPECT_EQ(Tags().size(), 3u);
    p.Edit().selectedRow = 0;
    p.OnRemove();
    EXPECT_EQ(Tags(), (std::vector<std::string>{"PATC", "TACK"}));
    // The rows are rebuilt after the removal, so row 0 now shows the key that moved up.
    EXPECT_EQ(p.View().rows[0][0], "PATC");
}

TEST_F(KeyPresentersTest, KeyIdsGiveTheirTagsAndATypedIdFreesTheTag)
{
    Version(0x30400);
    // EditedKey is a variant that holds the key object itself; KeyOf reaches the common CKey part
    // whichever class is inside.
    EditedKey key{std::in_place_type<CRSAKey>};
    KeyPresenter p(Services(), tim, key);
    p.Init();
    const struct {
        int index;
        const char* tag;
        const char* hex;
    } cases[] = {{0, "JTAG", "0x4A544147"}, {1, "AUTH", "0x41555448"}, {3, "TCAK", "0x5443414B"}};  // TACK's id reads TCAK
    // The shown tag is the four characters of the id as ASCII bytes, first character highest: J,
    // T, A, G are 4A, 54, 41, 47, which gives 0x4A544147. For a listed id the tag follows from it,
    // so its field is locked.
    for (const auto& c : cases) {
        p.OnKeyIdChosen(c.index);
        EXPECT_EQ(KeyOf(key).GetKeyTag(), c.tag);
        EXPECT_EQ(p.View().keyTag, c.hex);
        EXPECT_FALSE(p.View().keyTagEnabled);
    }
    p.Edit().keyIdText = "OWN1";
    p.OnKeyIdTyped();
    // OWN1 is not in the list, so no entry is selected and the tag field opens for input.
    EXPECT_EQ(p.View().keyIdIndex, -1);
    EXPECT_TRUE(p.View().keyTagEnabled);
}

// An ECDSA algorithm makes the key an ECDSA object, with zero components of
// its size; back to RSA makes it an RSA key again.
TEST_F(KeyPresentersTest, TheAlgorithmDecidesTheKeyClass)
{
    Version(0x30400);
    EditedKey key{std::in_place_type<CRSAKey>};
    KeyPresenter p(Services(), tim, key);
    p.Init();
    const auto& entries = p.View().encryptEntries;
    // The index is looked up by name because the list depends on the version. A name that is not
    // found would give the size of the list, not -1.
    const auto at = [&](const char* name) {
        return static_cast<int>(std::find(entries.begin(), entries.end(), name) - entries.begin());
    };
    p.OnEncryptChosen(at("ECDSA_521"));
    // Changing the class replaces the object inside the variant, so the key is fetched anew after
    // each choice; a reference from an earlier std::get would be invalid.
    ASSERT_TRUE(std::holds_alternative<CECCKey>(key));
    EXPECT_EQ(KeyOf(key).GetKeySize(), 521u);
    // Components are lists of 32-bit words, rounded up: 521 / 32 is a little over 16, so 17 words
    // are needed.
    EXPECT_EQ(std::get<CECCKey>(key).CompXList().size(), 17u);
    EXPECT_EQ(p.View().sizeEntries, std::vector<std::string>{"521"});
    EXPECT_EQ(p.View().firstComponentText, "ECC Public Key Comp X...");
    p.OnEncryptChosen(at("PKCS1_v1_5_Ippcp"));
    ASSERT_TRUE(std::holds_alternative<CRSAKey>(key));
    EXPECT_EQ(p.View().sizeEntries, (std::vector<std::string>{"1024", "2048"}));
    EXPECT_EQ(p.View().secondComponentText, "RSA Modulus...");
}

TEST_F(KeyPresentersTest, SampleKeyFillsFromTheDataFileAfterAYes)
{
    Version(0x30400);
    EditedKey key{std::in_place_type<CRSAKey>};
    KeyPresenter p(Services(), tim, key);
    p.Init();
    // The answer No comes first, while the key is still untouched, so the check after it shows
    // that nothing is filled in or marked changed without consent.
    prompter.ExpectAsk("Repopulate Key components with Sample Values", BoxAnswer::No, BoxIcon::Warning);
    p.OnSampleKey();
    EXPECT_FALSE(KeyOf(key).IsChanged());
    prompter.ExpectAsk("Repopulate Key components with Sample Values", BoxAnswer::Yes, BoxIcon::Warning);
    p.OnSampleKey();
    const auto& rsa = std::get<CRSAKey>(key);
    // After Yes the key holds the 1024-bit sample, with the size and the hash name to match.
    EXPECT_EQ(rsa.ModulusList(), bhtest::ShippedSamples().rsa1024.modulus);
    EXPECT_EQ(rsa.GetKeySize(), 1024u);
    EXPECT_EQ(rsa.GetHashAlgorithmName(), "SHA-160");
    EXPECT_TRUE(rsa.IsChanged());

    // Without the data file the button says so and changes nothing.
    EditedKey other{std::in_place_type<CRSAKey>};
    EditorServices bare = Services();
    // bare is a copy, so clearing its pointer leaves the fixture's services as they were.
    bare.samples = nullptr;
    KeyPresenter q(bare, tim, other);
    q.Init();
    // The notice takes the place of the Yes/No question, so no answer is queued.
    prompter.ExpectShow("Sample key words are not available: SampleKeyWords.txt", BoxIcon::Warning);
    q.OnSampleKey();
    EXPECT_FALSE(KeyOf(other).IsChanged());
}

// ---- The word grids -----------------------------------------------------------------

TEST_F(KeyPresentersTest, WordGridResetAndCells)
{
    EditedKey key{std::in_place_type<CRSAKey>};
    auto& rsa = std::get<CRSAKey>(key);
    rsa.SetKeySize(1024);
    // 1024 bits are 32 words of 32 bits, which fill 8 grid rows of four.
    rsa.ModulusList() = WordList(32, "0x11111111");
    // "Reset Modulus" zeroes the words it shows and marks the key changed.
    KeyWordsPresenter modulus(KeyWordsPresenter::Kind::RsaModulus, "RSA Modulus", key);
    modulus.Init();
    ASSERT_EQ(modulus.View().rows.size(), 8u);
    // Column 0 holds the number of the row's first word, 7 * 4 = 28, and the four words follow in
    // columns 1 to 4.
    EXPECT_EQ(modulus.View().rows[7], (KeyWordsPresenter::Row{"28", "0x11111111", "0x11111111", "0x11111111",
                                                               "0x11111111"}));
    modulus.OnReset();
    EXPECT_EQ(rsa.ModulusList(), WordList(32, "0x00000000"));
    EXPECT_TRUE(rsa.IsChanged());
    EXPECT_EQ(modulus.View().rows[0][1], "0x00000000");

    // An ended cell edit takes the grid back into the key.
    modulus.Edit().rows[1][2] = "0xCAFEF00D";
    modulus.OnCellEdited();
    // Row 1 starts at word 4 and column 2 is its second word, so the cell maps to 4 + 1 = 5.
    EXPECT_EQ(rsa.ModulusList()[5], "0xCAFEF00D");

    // More words than the key size asks for: each gets a cell and comes
    // back as it was.
    rsa.ModulusList() = WordList(34, "0x22222222");
    KeyWordsPresenter longer(KeyWordsPresenter::Kind::RsaModulus, "RSA Modulus", key);
    longer.Init();
    // 34 words need 9 rows, the last one half filled. OK must return 34 words, neither cut to the
    // 32 of the key size nor padded to the 36 cells.
    ASSERT_EQ(longer.View().rows.size(), 9u);
    EXPECT_EQ(longer.OnOk(), OkAnswer::Accept);
    EXPECT_EQ(rsa.ModulusList(), WordList(34, "0x22222222"));
}

TEST_F(KeyPresentersTest, ThePublicExponentTitleMarksAModifiedGrid)
{
    EditedKey key{std::in_place_type<CRSAKey>};
    std::get<CRSAKey>(key).SetKeySize(1024);
    KeyWordsPresenter p(KeyWordsPresenter::Kind::PublicKeyExponent, "Public Key Exponent", key);
    p.Init();
    EXPECT_EQ(p.View().title, "Public Key Exponent");
    p.Edit().gridModified = true;
    // The exchange runs twice to show that the title is built afresh and gets one star, not one
    // per call.
    p.OnDataExchange();
    p.OnDataExchange();
    EXPECT_EQ(p.View().title, "Public Key Exponent*");
    EXPECT_TRUE(KeyOf(key).IsChanged());
    p.Edit().gridModified = false;
    // Clearing the flag takes the star away again.
    p.OnDataExchange();
    EXPECT_EQ(p.View().title, "Public Key Exponent");
    // Heading 0 belongs to the index column, so heading 4 is the fourth word, at offset 3 from the
    // row's number.
    EXPECT_EQ(KeyWordsPresenter::Columns(KeyWordsPresenter::Kind::RsaModulus)[4], "Modulus Word #+3");
}

// ---- The digital signature -------------------------------------------------------------

TEST_F(KeyPresentersTest, SignatureButtonsAndSizesFollowTheAlgorithm)
{
    DigitalSignaturePresenter p(Services(), tim);
    p.Init();
    // The order goes from ECDSA to RSA and back, so the key class, the sizes and the button text
    // are each switched in both directions on the same presenter.
    const struct {
        const char* algorithm;
        std::vector<std::string> sizes;
        const char* privateText;
        bool ecdsa;
    } cases[] = {
        {"ECDSA_256", {"256"}, "ECDSA Private Key...", true},
        {"PKCS1_v2_1_Ippcp", {"1024", "2048"}, "RSA Private Key...", false},
        {"ECDSA_521", {"521"}, "ECDSA Private Key...", true},
    };
    const auto& entries = DigitalSignaturePresenter::AlgorithmEntries();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.algorithm);
        p.OnAlgorithmChosen(
            static_cast<int>(std::find(entries.begin(), entries.end(), c.algorithm) - entries.begin()));
        EXPECT_EQ(p.View().sizeEntries, c.sizes);
        EXPECT_EQ(p.View().privateText, c.privateText);
        EXPECT_TRUE(p.View().componentsEnabled);
        ASSERT_NE(p.Signature().GetKey(), nullptr);
        // The cast tells the real class of the key: it gives null for a key that is not a CECCKey,
        // so this must agree with the ecdsa column.
        EXPECT_EQ(dynamic_cast<const CECCKey*>(p.Signature().GetKey()) != nullptr, c.ecdsa);
    }
    // The descriptor's signature changes only by OK.
    const CKey* old = tim.GetDigitalSignature().GetKey();
    // ECDSA_521 was the last algorithm chosen, so the descriptor must not have it yet; it may hold
    // no key at all. The old pointer is read only before OK puts the new signature in.
    EXPECT_TRUE(old == nullptr || old->GetEncryptAlgorithmName() != "ECDSA_521");
    EXPECT_EQ(p.OnOk(), OkAnswer::Accept);
    ASSERT_NE(tim.GetDigitalSignature().GetKey(), nullptr);
    EXPECT_EQ(tim.GetDigitalSignature().GetKey()->GetEncryptAlgorithmName(), "ECDSA_521");
}

}  // namespace

/*
 * Manages the key list of a descriptor and edits one key at a time. The list side passes an
 * EditedKey to the key dialog and puts it in the list only after OK and only if the key is marked
 * changed. On the one-key side the key itself holds the truth: a handler writes to it, then
 * Refresh rebuilds the state from it. Refresh first makes the key's class, RSA or ECC, fit its
 * algorithm name, so a reference into the key must not be kept across it.
 */
#include "burnhold/editors/core/key_presenters.h"

#include "burnhold/editors/core/sample_key_words.h"
#include "imagetools/base/text_utils.h"

#include <algorithm>

namespace {

constexpr const char* kEcdsa256 = kEcdsa256Name;
constexpr const char* kEcdsa521 = kEcdsa521Name;
constexpr const char* kZeroWord = "0x00000000";

// The exponent of an RSA key or X of an ECC key. The reference points into the variant and dies
// when a key of the other class is stored there.
WordList& FirstComponent(EditedKey& key)
{
    if (auto* rsa = std::get_if<CRSAKey>(&key))
        return rsa->PublicExponentList();
    return std::get<CECCKey>(key).CompXList();
}

WordList& SecondComponent(EditedKey& key)
{
    if (auto* rsa = std::get_if<CRSAKey>(&key))
        return rsa->ModulusList();
    return std::get<CECCKey>(key).CompYList();
}

WordList Zeros(uint32_t bits)
{
    return WordList(KeyWordCount(bits), kZeroWord);
}

}  // namespace

// ---- The key list -------------------------------------------------------------

KeysPresenter::KeysPresenter(EditorServices services, CTimDescriptor& descriptor)
    : m_services(services), m_descriptor(descriptor)
{
}

void KeysPresenter::Refill()
{
    State& s = m_state;
    s.rows.clear();
    for (const auto& key : m_descriptor.GetKeyList()) {
        s.rows.push_back({key->GetKeyTag(), key->GetKeyIdHex(), key->GetHashAlgorithmName(),
                          std::to_string(key->GetKeySize())});
    }
    // Rows that no longer exist lose their mark: with two keys a mark of 2 becomes -1, while 1
    // stays.
    const int count = static_cast<int>(s.rows.size());
    if (s.selectionMark >= count)
        s.selectionMark = -1;
    if (s.selectedRow >= count)
        s.selectedRow = -1;
}

void KeysPresenter::Changed()
{
    m_descriptor.SetKeysChanged(true);
    m_descriptor.SetTimChanged(true);
}

void KeysPresenter::OnInsert()
{
    KeyList& keys = m_descriptor.GetKeyList();
    // Checked before the dialog opens, so no key is entered that couldn't be kept.
    if (keys.size() >= 3) {
        m_services.prompter.Show(kMaximumKeys, {}, bhctl::BoxIcon::Warning);
        Refill();
        return;
    }
    const int mark = m_state.selectionMark;
    // The new key goes below the marked row, or to the end without a mark. With two keys, mark 0
    // gives position 1 and mark -1 gives 2; the minimum keeps a mark past the end from going
    // beyond the list.
    const size_t at = mark >= 0 ? std::min(keys.size(), static_cast<size_t>(mark) + 1) : keys.size();
    // A new key starts as RSA; choosing an ECDSA algorithm in the dialog swaps its class.
    EditedKey edited{std::in_place_type<CRSAKey>};
    // OK on an untouched key adds nothing.
    if (m_services.children.Key(m_descriptor, edited) == DialogResult::Ok && KeyOf(edited).IsChanged()) {
        keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(at), OwnedKey(edited));
        Changed();
    }
    Refill();
}

void KeysPresenter::OnEdit()
{
    KeyList& keys = m_descriptor.GetKeyList();
    const int row = m_state.selectedRow;
    if (row >= 0 && row < static_cast<int>(keys.size())) {
        // The dialog works on a separate key, and nothing opens if the entry can't be loaded as
        // one. The entry is replaced as a whole because its class may have changed in the dialog.
        std::optional<EditedKey> edited = LoadKey(*keys[static_cast<size_t>(row)]);
        if (edited && m_services.children.Key(m_descriptor, *edited) == DialogResult::Ok &&
            KeyOf(*edited).IsChanged()) {
            keys[static_cast<size_t>(row)] = OwnedKey(*edited);
            Changed();
        }
    }
    Refill();
}

void KeysPresenter::OnMoveUp()
{
    KeyList& keys = m_descriptor.GetKeyList();
    // A reference into the state, so the mark moves along with its key and repeated clicks carry
    // the same key further.
    int& mark = m_state.selectionMark;
    if (mark > 0 && mark < static_cast<int>(keys.size())) {
        std::swap(keys[static_cast<size_t>(mark) - 1], keys[static_cast<size_t>(mark)]);
        --mark;
        Changed();
    }
    Refill();
}

void KeysPresenter::OnMoveDown()
{
    KeyList& keys = m_descriptor.GetKeyList();
    int& mark = m_state.selectionMark;
    // The last row has nothing below it to swap with; the test also fails for an empty list.
    if (mark >= 0 && mark + 1 < static_cast<int>(keys.size())) {
        std::swap(keys[static_cast<size_t>(mark)], keys[static_cast<size_t>(mark) + 1]);
        ++mark;
        Changed();
    }
    Refill();
}

void KeysPresenter::OnRemove()
{
    KeyList& keys = m_descriptor.GetKeyList();
    const int row = m_state.selectedRow;
    if (row >= 0 && row < static_cast<int>(keys.size())) {
        keys.erase(keys.begin() + row);
        // The key below slides into the freed row, so a kept index would silently point at a
        // different key.
        m_state.selectedRow = -1;
        m_state.selectionMark = -1;
        Changed();
    }
    Refill();
}

// ---- One key ----------------------------------------------------------------------

const std::vector<KeyPresenter::KeyIdEntry>& KeyPresenter::KeyIdEntries()
{
    static const std::vector<KeyIdEntry> entries = {
        {"JTAG", "0x4A544147"}, {"AUTH", "0x41555448"}, {"PATC", "0x50415443"}, {"TACK", "0x5443414B"}};
    return entries;
}

std::vector<std::string> KeyPresenter::HashEntries(uint32_t timVersion)
{
    std::vector<std::string> entries = {"SHA-160", "SHA-256"};
    if (timVersion >= 0x30400)
        entries.push_back("SHA-512");
    return entries;
}

std::vector<std::string> KeyPresenter::EncryptEntries(uint32_t timVersion)
{
    // Later versions only append: 0x30300 adds the 256-bit ECDSA entry and 0x30400 the 521-bit one
    // too, so the indexes of earlier entries don't shift.
    std::vector<std::string> entries = {"Velkora_DS", "PKCS1_v1_5_Tessel", "PKCS1_v2_1_Tessel", "PKCS1_v1_5_Ippcp",
                                        "PKCS1_v2_1_Ippcp"};
    if (timVersion >= 0x30300)
        entries.push_back(kEcdsa256);
    if (timVersion >= 0x30400)
        entries.push_back(kEcdsa521);
    return entries;
}

// The version and the number of keys are taken once, at opening.
KeyPresenter::KeyPresenter(EditorServices services, const CTimDescriptor& descriptor, EditedKey& key)
    : m_services(services),
      m_timVersion(descriptor.GetTimHeader().Version),
      m_keyCount(descriptor.GetKeyList().size()),
      m_key(key)
{
}

void KeyPresenter::Init()
{
    // Both lists must be filled before Refresh, which looks up the key's names in them and
    // replaces the indexes set here.
    m_state.hashEntries = HashEntries(m_timVersion);
    m_state.encryptEntries = EncryptEntries(m_timVersion);
    m_state.hashIndex = 0;
    m_state.encryptIndex = 0;
    m_state.keyIdIndex = 0;
    Refresh();
}

void KeyPresenter::MatchKeyClass()
{
    const bool ecdsa = IsEcdsaName(Key().GetEncryptAlgorithmName());
    if (ecdsa == std::holds_alternative<CECCKey>(m_key))
        return;
    // Another class of key: id, names and flags carry over, the public
    // components start as zeros of the new class's size and the private
    // words stay as they were.
    const CComponentKey& old = Key();
    // Copied out before m_key is assigned, because `old` and its word lists live inside m_key and
    // end with that assignment.
    WordList privateKey = std::holds_alternative<CRSAKey>(m_key) ? std::get<CRSAKey>(m_key).PrivateKeyList()
                                                                 : std::get<CECCKey>(m_key).PrivateKeyList();
    if (ecdsa) {
        CECCKey key;
        // Assigning through CKey copies just the shared base part, so the size and the word lists
        // have to be set for the new class afterwards.
        static_cast<CKey&>(key) = static_cast<const CKey&>(old);
        // Key() is still the old key here, and its algorithm name already tells the new size.
        const uint32_t bits = Key().GetEncryptAlgorithmName() == kEcdsa521 ? 521 : 256;
        key.SetKeySize(bits);
        key.CompXList() = Zeros(bits);
        key.CompYList() = Zeros(bits);
        key.PrivateKeyList() = std::move(privateKey);
        m_key = std::move(key);
    } else {
        CRSAKey key;
        static_cast<CKey&>(key) = static_cast<const CKey&>(old);
        // A key that turns into RSA starts at 1024, the first of the two sizes Refresh offers.
        key.SetKeySize(1024);
        key.PublicExponentList() = Zeros(1024);
        key.ModulusList() = Zeros(1024);
        key.PrivateKeyList() = std::move(privateKey);
        m_key = std::move(key);
    }
}

void KeyPresenter::Refresh()
{
    State& s = m_state;
    // Has to come before the reference below is taken, as it may replace the object in m_key.
    MatchKeyClass();
    CComponentKey& key = Key();
    const std::string& tag = key.GetKeyTag();
    // A known tag selects its entry and locks the tag field: "AUTH" gives index 1. Any other tag
    // leaves -1, shows as free text and opens the field.
    s.keyIdIndex = -1;
    const auto& ids = KeyIdEntries();
    for (size_t i = 0; i < ids.size(); ++i)
        if (tag == ids[i].tag)
            s.keyIdIndex = static_cast<int>(i);
    s.keyTagEnabled = s.keyIdIndex < 0;
    if (s.keyIdIndex < 0)
        s.keyIdText = tag;
    else
        s.keyIdText = ids[static_cast<size_t>(s.keyIdIndex)].tag;
    s.hashIndex = IndexOfEntry(s.hashEntries, key.GetHashAlgorithmName());
    // The field called keyTag shows the hex id; the tag itself is in keyIdText.
    s.keyTag = key.GetKeyIdHex();
    s.encryptIndex = IndexOfEntry(s.encryptEntries, key.GetEncryptAlgorithmName());
    s.encryptText = key.GetEncryptAlgorithmName();
    const std::string& name = key.GetEncryptAlgorithmName();
    if (IsEcdsaName(name)) {
        const uint32_t bits = name == kEcdsa521 ? 521 : 256;
        s.sizeEntries = {std::to_string(bits)};
        // An ECDSA key has a single size, set again on each refresh. After a change from 256 to
        // 521 bits the class stays ECC and MatchKeyClass returns early, so this is where the new
        // size arrives.
        key.SetKeySize(bits);
        key.SetPublicKeySize(bits);
        s.firstComponentText = "ECC Public Key Comp X...";
        s.secondComponentText = "ECC Public Key Comp Y...";
    } else {
        s.sizeEntries = {"1024", "2048"};
        s.firstComponentText = "Public Key Exponent...";
        s.secondComponentText = "RSA Modulus...";
    }
    s.sizeIndex = IndexOfEntry(s.sizeEntries, std::to_string(key.GetKeySize()));
}

void KeyPresenter::OnKeyIdChosen(int index)
{
    const auto& ids = KeyIdEntries();
    if (index < 0 || index >= static_cast<int>(ids.size()))
        return;
    const KeyIdEntry& entry = ids[static_cast<size_t>(index)];
    // The tag and the hex text must both be set before OnKeyTagEdited runs: it reads the id from
    // the text, and its Refresh finds the entry by the tag.
    Key().SetKeyIdTag(entry.tag);
    m_state.keyTag = entry.hex;
    Key().SetKeyId(entry.hex);
    // The tag field's own change handler runs on the new text.
    OnKeyTagEdited();
    m_state.keyTagEnabled = false;
}

void KeyPresenter::OnKeyIdTyped()
{
    Key().SetKeyIdTag(m_state.keyIdText);
    // Refresh decides whether the typed text is one of the known tags.
    Refresh();
}

void KeyPresenter::OnKeyTagEdited()
{
    Key().SetKeyId(m_state.keyTag);
    Refresh();
}

void KeyPresenter::OnHashChosen(int index)
{
    if (index < 0 || index >= static_cast<int>(m_state.hashEntries.size()))
        return;
    Key().SetHashAlgorithmName(m_state.hashEntries[static_cast<size_t>(index)]);
    // Without this mark KeysPresenter would drop the edit even after OK.
    Key().SetChanged(true);
    Refresh();
}

void KeyPresenter::OnSizeChosen(int index)
{
    if (index < 0 || index >= static_cast<int>(m_state.sizeEntries.size()))
        return;
    const uint32_t bits = StringToUInt32(m_state.sizeEntries[static_cast<size_t>(index)]);
    Key().SetPublicKeySize(bits);
    Key().SetKeySize(bits);
    Refresh();
}

void KeyPresenter::OnEncryptChosen(int index)
{
    if (index < 0 || index >= static_cast<int>(m_state.encryptEntries.size()))
        return;
    const std::string& entry = m_state.encryptEntries[static_cast<size_t>(index)];
    // Choosing the current algorithm again keeps the words. Another one clears both public
    // components, since their words belong to the former algorithm.
    if (entry != Key().GetEncryptAlgorithmName()) {
        Key().SetEncryptAlgorithmName(entry);
        Key().SetChanged(true);
        // Runs before Refresh, so the key still has its former class and the lists keep their
        // lengths; if the class changes, MatchKeyClass makes new ones.
        for (WordList* list : {&FirstComponent(m_key), &SecondComponent(m_key)})
            std::fill(list->begin(), list->end(), kZeroWord);
    }
    Refresh();
}

void KeyPresenter::EditComponent(PublicComponent component, const char* title)
{
    // The word dialog gets a copy, so Cancel, or OK without a change, leaves the key as it was.
    EditedKey copy = m_key;
    if (m_services.children.PublicKeyWords(component, title, copy) == DialogResult::Ok && KeyOf(copy).IsChanged())
        m_key = std::move(copy);
    Refresh();
}

void KeyPresenter::OnFirstComponent()
{
    EditComponent(PublicComponent::ExponentOrX, "Public Key Exponent");
}

void KeyPresenter::OnSecondComponent()
{
    EditComponent(PublicComponent::ModulusOrY, "RSA Modulus");
}

void KeyPresenter::OnSampleKey()
{
    if (m_keyCount >= 3) {
        m_services.prompter.Show(kMaximumKeys, {}, bhctl::BoxIcon::Warning);
        return;
    }
    // The samples are optional; without them the message names the file they come from.
    if (m_services.samples == nullptr) {
        m_services.prompter.Show(std::string(kNoSampleKeyWords) + SampleKeyWords::kFileName, {},
                                 bhctl::BoxIcon::Warning);
        return;
    }
    if (m_services.prompter.Ask("Repopulate Key components with Sample Values", {}, bhctl::BoxIcon::Warning, false) !=
        bhctl::BoxAnswer::Yes) {
        Refresh();
        return;
    }
    const SampleKeyWords& samples = *m_services.samples;
    CComponentKey& key = Key();
    // Set for RSA and ECDSA alike, whatever hash was chosen before.
    key.SetHashAlgorithmName("SHA-160");
    key.SetChanged(true);
    if (auto* ecc = std::get_if<CECCKey>(&m_key)) {
        // An ECDSA key takes the ECDSA sample of its size.
        const bool big = ecc->GetEncryptAlgorithmName() == kEcdsa521;
        const SampleKeyWords::Ecdsa& sample = big ? samples.ecdsa521 : samples.ecdsa256;
        // The size follows the algorithm name, so the sample's words and the key's size agree.
        ecc->SetKeySize(big ? 521 : 256);
        ecc->CompXList() = sample.x;
        ecc->CompYList() = sample.y;
    } else {
        auto& rsa = std::get<CRSAKey>(m_key);
        // An RSA algorithm already chosen is kept; only a key without one gets this default.
        if (rsa.GetEncryptAlgorithmName().empty())
            rsa.SetEncryptAlgorithmName("Velkora_DS");
        // The RSA sample is a 1024-bit key, so a chosen 2048 goes back to 1024.
        rsa.SetPublicKeySize(1024);
        rsa.SetKeySize(1024);
        WordList exponent = samples.rsa1024.exponent;
        // Brings the exponent to the full word count of the key, filling up with zero words. The
        // count comes from the key's size, which therefore has to be set first.
        exponent.resize(KeyWordCount(rsa.GetKeySize()), kZeroWord);
        rsa.PublicExponentList() = exponent;
        rsa.ModulusList() = samples.rsa1024.modulus;
    }
    Refresh();
}

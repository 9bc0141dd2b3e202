/*
 * Edits a digital signature on a private copy, m_signature, and keeps the view state in step with
 * it. Init has to run first, since it fills the copy from the descriptor and builds the size list
 * that Refresh searches. The user commands then change the copy and let Refresh work out the shown
 * indexes again from the key. Only OnOk writes the copy back, so a dialog closed without it leaves
 * the descriptor as it was. The key's algorithm name decides between the RSA and ECDSA button
 * names, titles and sizes.
 */
#include "burnhold/editors/core/digital_signature_presenter.h"

#include "burnhold/editors/core/sample_key_words.h"

#include <algorithm>

namespace {

constexpr const char* kEcdsa256 = kEcdsa256Name;
constexpr const char* kEcdsa521 = kEcdsa521Name;
constexpr const char* kZeroWord = "0x00000000";

}  // namespace

const std::vector<std::string>& DigitalSignaturePresenter::AlgorithmEntries()
{
    // The position here is the index the view passes to OnAlgorithmChosen, and the text itself is
    // stored as the key's algorithm name, so a changed spelling would no longer match existing
    // keys in Refresh.
    static const std::vector<std::string> entries = {"Velkora_DS",       "PKCS1_v1_5_Tessel", "PKCS1_v2_1_Tessel",
                                                     "PKCS1_v1_5_Ippcp", "PKCS1_v2_1_Ippcp",  kEcdsa256,
                                                     kEcdsa521};
    return entries;
}

const std::vector<std::string>& DigitalSignaturePresenter::HashEntries()
{
    static const std::vector<std::string> entries = {"SHA-160", "SHA-256", "SHA-512"};
    return entries;
}

DigitalSignaturePresenter::DigitalSignaturePresenter(EditorServices services, CTimDescriptor& descriptor)
    : m_services(services), m_descriptor(descriptor)
{
}

// Goes by the algorithm name and not by the key's class. Without a key it is false, so an empty
// signature gets the RSA names and sizes.
bool DigitalSignaturePresenter::Ecdsa() const
{
    const CKey* key = m_signature.GetKey();
    return key != nullptr && IsEcdsaName(key->GetEncryptAlgorithmName());
}

void DigitalSignaturePresenter::NameButtons(bool ecdsa)
{
    m_state.firstText = ecdsa ? "ECDSA Component A..." : "Public Key Exponent...";
    m_state.secondText = ecdsa ? "ECDSA Component B..." : "RSA Modulus...";
    m_state.privateText = ecdsa ? "ECDSA Private Key..." : "RSA Private Key...";
}

void DigitalSignaturePresenter::Init()
{
    m_signature = m_descriptor.GetDigitalSignature();
    // The flag is carried over by hand because assigning a signature keeps the target's own flag,
    // and OnOk later reads it from the copy.
    m_signature.SetChanged(m_descriptor.GetDigitalSignature().IsChanged());
    State& s = m_state;
    s.algorithmIndex = 0;
    s.hashIndex = 0;
    const CKey* key = m_signature.GetKey();
    // Refresh looks the key size up in this list, so the list has to fit the key before Refresh
    // runs. An ECDSA name fixes the curve and leaves a single entry.
    if (Ecdsa())
        s.sizeEntries = {key->GetEncryptAlgorithmName() == kEcdsa521 ? "521" : "256"};
    else
        s.sizeEntries = {"1024", "2048"};
    s.sizeIndex = 0;
    NameButtons(Ecdsa());
    Refresh();
}

void DigitalSignaturePresenter::Refresh()
{
    State& s = m_state;
    const CKey* key = m_signature.GetKey();
    s.componentsEnabled = key != nullptr;
    // Without a key every list shows no selection and the component buttons are disabled.
    if (key == nullptr) {
        s.algorithmIndex = s.hashIndex = s.sizeIndex = -1;
        s.algorithmText.clear();
        return;
    }
    // A name outside the list gives -1, and the view then falls back on algorithmText.
    s.algorithmIndex = IndexOfEntry(AlgorithmEntries(), key->GetEncryptAlgorithmName());
    s.algorithmText = key->GetEncryptAlgorithmName();
    // The size is matched as text: 2048 finds position 1 in {"1024", "2048"}, 521 finds position 0
    // in {"521"}, and an unlisted size gives -1.
    s.sizeIndex = IndexOfEntry(s.sizeEntries, std::to_string(m_signature.GetKeySize()));
    s.hashIndex = IndexOfEntry(HashEntries(), key->GetHashAlgorithmName());
}

void DigitalSignaturePresenter::OnAlgorithmChosen(int index)
{
    if (index < 0 || index >= static_cast<int>(AlgorithmEntries().size()))
        return;
    const std::string& entry = AlgorithmEntries()[static_cast<size_t>(index)];
    // Taken as a copy before SetKey replaces the old key, so that the hash choice survives the
    // change of algorithm.
    const std::string hash = m_signature.GetKey() != nullptr ? m_signature.GetKey()->GetHashAlgorithmName() : "";
    // A new key of the chosen class replaces the old one and its components.
    std::unique_ptr<CKey> key;
    // The starting size is the first entry of the matching size list: 1024 for RSA, or the curve's
    // own 256 or 521.
    uint32_t bits = 1024;
    if (entry == kEcdsa256 || entry == kEcdsa521) {
        key = std::make_unique<CECCKey>();
        bits = entry == kEcdsa256 ? 256 : 521;
        m_state.sizeEntries = {std::to_string(bits)};
    } else {
        key = std::make_unique<CRSAKey>();
        m_state.sizeEntries = {"1024", "2048"};
    }
    key->SetEncryptAlgorithmName(entry);
    key->SetHashAlgorithmName(hash);
    key->SetChanged(true);
    // The local pointer is empty after the move, so the calls below reach the new key through
    // m_signature.
    m_signature.SetKey(std::move(key));
    m_signature.SetKeySize(bits);
    NameButtons(Ecdsa());
    m_state.sizeIndex = 0;
    Refresh();
}

void DigitalSignaturePresenter::OnHashChosen(int index)
{
    CKey* key = m_signature.GetKey();
    if (key != nullptr && index >= 0 && index < static_cast<int>(HashEntries().size())) {
        key->SetHashAlgorithmName(HashEntries()[static_cast<size_t>(index)]);
        key->SetChanged(true);
    }
    // Runs for a rejected index too, which puts the list back on the key's real hash.
    Refresh();
}

void DigitalSignaturePresenter::OnSizeChosen(int index)
{
    if (m_signature.GetKey() != nullptr && index >= 0 && index < static_cast<int>(m_state.sizeEntries.size()))
        m_signature.SetKeySize(static_cast<uint32_t>(std::stoul(m_state.sizeEntries[static_cast<size_t>(index)])));
    Refresh();
}

// The word editor works on a copy that replaces the key only after OK with a change. LoadKey gives
// nothing for a key that is neither RSA nor ECDSA, and then no dialog opens.
void DigitalSignaturePresenter::EditComponent(PublicComponent component, const char* rsaTitle,
                                              const char* ecdsaTitle)
{
    const CKey* key = m_signature.GetKey();
    std::optional<EditedKey> copy = key != nullptr ? LoadKey(*key) : std::nullopt;
    if (copy && m_services.children.PublicKeyWords(component, Ecdsa() ? ecdsaTitle : rsaTitle, *copy) ==
                    DialogResult::Ok &&
        KeyOf(*copy).IsChanged())
        m_signature.SetKey(OwnedKey(*copy));
    Refresh();
}

void DigitalSignaturePresenter::OnFirstComponent()
{
    EditComponent(PublicComponent::ExponentOrX, "Public Key Exponent", "ECDSA Component A");
}

void DigitalSignaturePresenter::OnSecondComponent()
{
    EditComponent(PublicComponent::ModulusOrY, "RSA Modulus", "ECDSA Component B");
}

void DigitalSignaturePresenter::OnPrivateKey()
{
    if (m_signature.GetKey() == nullptr)
        return;
    CDigitalSignature copy(m_signature);
    // Cleared so that the flag afterwards tells only of edits made in the word editor.
    copy.SetChanged(false);
    const char* title = Ecdsa() ? "ECDSA Private Key" : "RSA Private Key";
    if (m_services.children.PrivateKeyWords(title, copy) == DialogResult::Ok && copy.IsChanged()) {
        m_signature = copy;
        // The assignment does not bring the copy's flag along, so the change is marked here for
        // OnOk.
        m_signature.SetChanged(true);
    }
    Refresh();
}

void DigitalSignaturePresenter::OnSample()
{
    if (m_services.samples == nullptr) {
        m_services.prompter.Show(std::string(kNoSampleKeyWords) + SampleKeyWords::kFileName, {},
                                 bhctl::BoxIcon::Warning);
        return;
    }
    if (m_services.prompter.Ask("Replace Digital Signature with Sample Values", {}, bhctl::BoxIcon::Warning,
                                false) != bhctl::BoxAnswer::Yes) {
        Refresh();
        return;
    }
    const SampleKeyWords& samples = *m_services.samples;
    // An empty signature first gets an RSA key, so the RSA branch below has something to fill.
    if (m_signature.GetKey() == nullptr) {
        auto key = std::make_unique<CRSAKey>();
        key->SetEncryptAlgorithmName("Velkora_DS");
        key->SetChanged(true);
        m_signature.SetKey(std::move(key));
    }
    CKey& key = *m_signature.GetKey();
    const std::string name = key.GetEncryptAlgorithmName();
    if (auto* ecc = dynamic_cast<CECCKey*>(&key); ecc != nullptr && IsEcdsaName(name)) {
        const bool big = name == kEcdsa521;
        const SampleKeyWords::Ecdsa& sample = big ? samples.ecdsa521 : samples.ecdsa256;
        m_signature.SetKeySize(big ? 521 : 256);
        ecc->SetHashAlgorithmName("SHA-160");
        ecc->CompXList() = sample.x;
        ecc->CompYList() = sample.y;
        ecc->PrivateKeyList() = sample.privateKey;
        // A signature made with the former key does not belong to the sample key, so its two parts
        // go.
        m_signature.ClearSignatureR();
        m_signature.ClearSignatureS();
    } else if (auto* rsa = dynamic_cast<CRSAKey*>(&key)) {
        m_signature.SetKeySize(1024);
        // The sample replaces the chosen RSA algorithm as well: with PKCS1_v2_1_Ippcp selected,
        // the list ends up on Velkora_DS, position 0.
        rsa->SetEncryptAlgorithmName("Velkora_DS");
        rsa->SetHashAlgorithmName("SHA-160");
        m_state.sizeEntries = {"1024", "2048"};
        m_state.sizeIndex = 0;
        WordList exponent = samples.rsa1024.exponent;
        // A sample exponent shorter than the key's word count is filled up with zero words at its
        // end.
        exponent.resize(KeyWordCount(rsa->GetKeySize()), kZeroWord);
        rsa->PublicExponentList() = exponent;
        rsa->ModulusList() = samples.rsa1024.modulus;
        rsa->PrivateKeyList() = samples.rsa1024.privateKey;
        m_signature.ClearRsaSignature();
    }
    m_signature.SetChanged(true);
    NameButtons(Ecdsa());
    Refresh();
}

OkAnswer DigitalSignaturePresenter::OnOk()
{
    m_descriptor.SetDigitalSignature(m_signature);
    // The copy keeps the target's own changed flag: a change made here has
    // to be told.
    if (m_signature.IsChanged())
        m_descriptor.GetDigitalSignature().SetChanged(true);
    return OkAnswer::Accept;
}

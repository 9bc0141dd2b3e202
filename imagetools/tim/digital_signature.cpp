/*
 * Keeps a signature as lists of words in text form, together with an owned key. The key's
 * algorithm decides whether the RSA list or the R and S pair is used, so the key has to be in
 * place before sizes or words are set. SetFromDsRecord loads key and words from the fixed binary
 * record, and GetDsRecord builds that record again. The text output, in contrast, writes the key's
 * components and not the signature.
 */
#include "imagetools/tim/digital_signature.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "imagetools/tim/ecc_key.h"
#include "imagetools/tim/rsa_key.h"

// A new object starts with an RSA key, so sizes and words can be set at once. The key becomes null
// after Discard or after SetKey with a null pointer.
CDigitalSignature::CDigitalSignature() : m_pKey(std::make_unique<CRSAKey>())
{
    m_pKey->SetEncryptAlgorithmId(kAlgPkcs1v15Ippcp);
}

CDigitalSignature::CDigitalSignature(const CDigitalSignature& other)
    : CTimLib(other),
      m_RsaSignature(other.m_RsaSignature),
      m_SignatureR(other.m_SignatureR),
      m_SignatureS(other.m_SignatureS),
      m_pKey(other.m_pKey ? other.m_pKey->Clone() : nullptr)
{
}

CDigitalSignature& CDigitalSignature::operator=(const CDigitalSignature& other)
{
    if (this != &other) {
        // The old words go with the copy, which discards them.
        CDigitalSignature copy(other);
        // The target keeps its own change flag: the copy is given that flag first, and the swap
        // hands it back. If making the copy throws, the target has not been touched.
        copy.m_bChanged = m_bChanged;
        Swap(copy);
    }
    return *this;
}

void CDigitalSignature::Swap(CDigitalSignature& other) noexcept
{
    std::swap(m_bChanged, other.m_bChanged);
    m_RsaSignature.swap(other.m_RsaSignature);
    m_SignatureR.swap(other.m_SignatureR);
    m_SignatureS.swap(other.m_SignatureS);
    m_pKey.swap(other.m_pKey);
}

CDigitalSignature::~CDigitalSignature()
{
    Discard();
}

void CDigitalSignature::Discard()
{
    // Swapping with an empty temporary releases the list's memory, which clear() would not do.
    WordList().swap(m_RsaSignature);
    WordList().swap(m_SignatureR);
    WordList().swap(m_SignatureS);
    if (m_pKey) {
        m_pKey->DiscardComponents();
        m_pKey.reset();
    }
}

// Replaces the key but leaves the signature lists at their old length and content; SetKeySize fits
// them to the new key.
void CDigitalSignature::SetKey(std::unique_ptr<CKey> key)
{
    if (m_pKey)
        m_pKey->DiscardComponents();
    m_pKey = std::move(key);
}

bool CDigitalSignature::UsesEcdsa() const
{
    return m_pKey && IsEcdsaAlgorithm(m_pKey->GetEncryptAlgorithmIdValue());
}

uint32_t CDigitalSignature::GetKeySize() const
{
    return m_pKey ? m_pKey->GetKeySize() : 0;
}

bool CDigitalSignature::SetKeySize(uint32_t bits)
{
    // Without a key the call succeeds and the size is not kept.
    if (!m_pKey)
        return true;
    if (!m_pKey->SetKeySize(bits))
        return false;
    // The lists are resized after the key has accepted the size, so a refused size leaves them
    // alone. The lists of the other algorithm are not touched.
    const uint32_t n = KeyWordCount(bits);
    if (UsesEcdsa()) {
        ResizeWordList(m_SignatureR, n, m_bChanged);
        ResizeWordList(m_SignatureS, n, m_bChanged);
    } else {
        ResizeWordList(m_RsaSignature, n, m_bChanged);
    }
    return true;
}

bool CDigitalSignature::GetSignature(uint32_t* words, uint32_t count) const
{
    // Success without a key leaves the caller's buffer unwritten.
    if (!m_pKey)
        return true;
    if (!UsesEcdsa())
        return StringListToWords(m_RsaSignature, words, count);
    // count is the length of one half, so the buffer must hold twice as many words. With count 8,
    // R fills words 0 to 7 and S words 8 to 15.
    return StringListToWords(m_SignatureR, words, count) &&
           StringListToWords(m_SignatureS, words + count, count);
}

bool CDigitalSignature::SetSignature(const uint32_t* words, uint32_t count)
{
    // Without a key the words are dropped, and the call still returns true.
    if (!m_pKey)
        return true;
    if (!UsesEcdsa())
        return WordsToStringList(words, m_RsaSignature, count);
    return WordsToStringList(words, m_SignatureR, count) &&
           WordsToStringList(words + count, m_SignatureS, count);
}

DsRecord CDigitalSignature::GetDsRecord() const
{
    if (!m_pKey)
        return DsRecord{};
    // The key fills in its part of the record first, and the signature words are added to it.
    DsRecord record = m_pKey->GetDsRecord();
    const uint32_t n = KeyWordCount(m_pKey->GetKeySize());
    if (UsesEcdsa()) {
        // The record's areas have a fixed size, so the word count is capped to keep a longer key
        // from writing past them.
        const uint32_t count = std::min(n, kEcdsaAreaWords);
        StringListToWords(m_SignatureR, &record.words[DsRecord::kEcdsaRWord], count);
        StringListToWords(m_SignatureS, &record.words[DsRecord::kEcdsaSWord], count);
    } else {
        StringListToWords(m_RsaSignature, &record.words[DsRecord::kRsaSignatureWord],
                          std::min(n, kRsaAreaWords));
    }
    return record;
}

bool CDigitalSignature::SetFromDsRecord(const DsRecord& record)
{
    // The record chooses the key class just when there is no key yet; an existing object is loaded
    // as it is.
    if (!m_pKey) {
        if (IsEcdsaAlgorithm(record.DSAlgorithmID()))
            m_pKey = std::make_unique<CECCKey>();
        else
            m_pKey = std::make_unique<CRSAKey>();
    }
    // A key that cannot take the record's words is a failed load, not a
    // signature without words.
    if (!m_pKey->SetFromDsRecord(record))
        return false;
    // Sizes the lists for the loaded key before the words are stored in them.
    if (!SetKeySize(record.KeySize()))
        return false;
    const uint32_t n = KeyWordCount(m_pKey->GetKeySize());
    if (UsesEcdsa()) {
        const uint32_t count = std::min(n, kEcdsaAreaWords);
        return WordsToStringList(&record.words[DsRecord::kEcdsaRWord], m_SignatureR, count) &&
               WordsToStringList(&record.words[DsRecord::kEcdsaSWord], m_SignatureS, count);
    }
    return WordsToStringList(&record.words[DsRecord::kRsaSignatureWord], m_RsaSignature,
                             std::min(n, kRsaAreaWords));
}

void CDigitalSignature::SetChanged(bool changed)
{
    m_bChanged = changed;
    if (m_pKey)
        m_pKey->SetChanged(changed);
}

bool CDigitalSignature::IsChanged() const
{
    // A change in the key counts as a change of the signature, which is why SetChanged passes its
    // value on to the key as well.
    if (m_pKey && m_pKey->IsChanged())
        return true;
    return m_bChanged;
}

namespace {

void ZeroList(WordList& list)
{
    // The number of words stays the same, so the list still fits the key size.
    for (std::string& text : list)
        text = "0x00000000";
}

void AppendBlock(std::string& text, const char* name, const WordList& list)
{
    // An empty list leaves out the whole block, name and end line included.
    if (list.empty())
        return;
    text += name;
    text += '\n';
    for (size_t i = 0; i < list.size(); ++i) {
        text += '#';
        // Words are numbered from 1, giving lines such as "#1 = 0x00000000".
        text += std::to_string(i + 1);
        text += " = ";
        text += list[i];
        text += '\n';
    }
    text += "End_";
    text += name;
    text += '\n';
}

}  // namespace

void CDigitalSignature::ClearRsaSignature()
{
    ZeroList(m_RsaSignature);
    // The flag is set even if the list was empty or already zero.
    m_bChanged = true;
}

void CDigitalSignature::ClearSignatureR()
{
    ZeroList(m_SignatureR);
    m_bChanged = true;
}

void CDigitalSignature::ClearSignatureS()
{
    ZeroList(m_SignatureS);
    m_bChanged = true;
}

// Without a key both casts give null, and the end line is all that gets written.
void CDigitalSignature::WriteText(std::ostream& out) const
{
    std::string text;
    // The blocks follow the key's class: its lists are what gets written.
    if (const auto* ecc = dynamic_cast<const CECCKey*>(m_pKey.get())) {
        AppendBlock(text, "ECDSA_Private_Key", ecc->PrivateKeyList());
        AppendBlock(text, "ECDSA_Public_Key_CompY", ecc->CompYList());
        AppendBlock(text, "ECDSA_Public_Key_CompX", ecc->CompXList());
    } else if (const auto* rsa = dynamic_cast<const CRSAKey*>(m_pKey.get())) {
        AppendBlock(text, "RSA_Public_Exponent", rsa->PublicExponentList());
        AppendBlock(text, "RSA_System_Modulus", rsa->ModulusList());
        AppendBlock(text, "RSA_Private_Key", rsa->PrivateKeyList());
    }
    text += "End_Digital_Signature_Data\n";
    WriteString(out, text);
    // The text may hold the private key.
    OPENSSL_cleanse(text.data(), text.size());
}

std::string CDigitalSignature::GetRsaSignatureSignificantText() const
{
    // Without a key the text is empty, even if the list still holds words.
    return m_pKey ? RenderSignificantWordText(m_RsaSignature) : std::string();
}

std::string CDigitalSignature::GetSignatureRSignificantText() const
{
    return m_pKey ? RenderSignificantWordText(m_SignatureR) : std::string();
}

std::string CDigitalSignature::GetSignatureSSignificantText() const
{
    return m_pKey ? RenderSignificantWordText(m_SignatureS) : std::string();
}

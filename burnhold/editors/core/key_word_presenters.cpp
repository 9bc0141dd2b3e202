/*
 * Shows one component of a key as text words in a four-column grid and writes the edited cells
 * back into the key's own word list. Component() picks the list from the kind and the key's class;
 * Fill() copies it into the rows and ReadBack() copies the rows into it, so both must agree on the
 * cell layout. Modulus and private-key edits reach the key as each cell edit ends, while public
 * exponent edits wait in the rows until OnOk(). Init() has to run first, since it builds the rows.
 */
#include "burnhold/editors/core/key_word_presenters.h"

#include <algorithm>

namespace {

constexpr const char* kZeroWord = "0x00000000";

void ZeroWords(WordList& list)
{
    for (std::string& word : list)
        word = kZeroWord;
}

}  // namespace

std::array<std::string, 5> KeyWordsPresenter::Columns(Kind kind)
{
    const std::string word = kind == Kind::RsaModulus ? "Modulus Word #" : "Exponent Word #";
    return {"#", word, word + "+1", word + "+2", word + "+3"};
}

KeyWordsPresenter::KeyWordsPresenter(Kind kind, std::string title, EditedKey& key)
    : m_kind(kind), m_baseTitle(std::move(title)), m_key(&key)
{
}

KeyWordsPresenter::KeyWordsPresenter(std::string title, CDigitalSignature& signature)
    : m_kind(Kind::PrivateKeyExponent), m_baseTitle(std::move(title)), m_signature(&signature)
{
}

WordList* KeyWordsPresenter::Component()
{
    // The private key is reached through the signature on each call, so a signature without a key
    // gives null. Fill() and ReadBack() both allow for that.
    if (m_kind == Kind::PrivateKeyExponent) {
        CKey* key = m_signature->GetKey();
        if (auto* rsa = dynamic_cast<CRSAKey*>(key))
            return &rsa->PrivateKeyList();
        if (auto* ecc = dynamic_cast<CECCKey*>(key))
            return &ecc->PrivateKeyList();
        return nullptr;
    }
    const bool first = m_kind == Kind::PublicKeyExponent;
    if (auto* rsa = std::get_if<CRSAKey>(m_key))
        return first ? &rsa->PublicExponentList() : &rsa->ModulusList();
    auto& ecc = std::get<CECCKey>(*m_key);
    return first ? &ecc.CompXList() : &ecc.CompYList();
}

uint32_t KeyWordsPresenter::SizeInBits() const
{
    return m_kind == Kind::PrivateKeyExponent ? m_signature->GetKeySize() : KeyOf(*m_key).GetKeySize();
}

void KeyWordsPresenter::Fill()
{
    const WordList* words = Component();
    const size_t count = words != nullptr ? words->size() : 0;
    // Every word gets a cell, also where the list holds more words than the
    // key size asks for: a word without a cell would be lost on the way back.
    const size_t cells = std::max<size_t>(count, KeyWordCount(SizeInBits()));
    // Rounds up to whole rows: 64 cells make 16 rows and 65 make 17. Assigning fresh rows also
    // blanks the cells left from an earlier fill.
    m_state.rows.assign((cells + 3) / 4, Row{});
    for (size_t r = 0; r < m_state.rows.size(); ++r)
        m_state.rows[r][0] = std::to_string(4 * r);
    // Column 0 holds the row's first word number, so word 6 lands in row 1, column 3.
    for (size_t i = 0; i < count; ++i)
        m_state.rows[i / 4][1 + i % 4] = (*words)[i];
}

void KeyWordsPresenter::ReadBack()
{
    WordList* words = Component();
    if (words == nullptr)
        return;
    // The list keeps its length: text typed in a cell past its last word is not stored.
    for (size_t i = 0; i < words->size(); ++i) {
        if (i / 4 < m_state.rows.size())
            (*words)[i] = m_state.rows[i / 4][1 + i % 4];
    }
}

void KeyWordsPresenter::MarkChanged()
{
    // Both the signature and its key carry a changed flag, and the signature is marked even when
    // it has no key.
    if (m_kind == Kind::PrivateKeyExponent) {
        m_signature->SetChanged(true);
        if (m_signature->GetKey() != nullptr)
            m_signature->GetKey()->SetChanged(true);
    } else {
        KeyOf(*m_key).SetChanged(true);
    }
}

void KeyWordsPresenter::Init()
{
    m_state.sizeText = std::to_string(SizeInBits());
    Fill();
    // A key already changed before the editor opened starts with the grid flagged as modified, so
    // the next data exchange puts the asterisk in the title.
    if (m_kind == Kind::PublicKeyExponent)
        m_state.gridModified = KeyOf(*m_key).IsChanged();
    m_state.title = m_baseTitle;
}

void KeyWordsPresenter::OnDataExchange()
{
    if (m_kind != Kind::PublicKeyExponent)
        return;
    if (m_state.gridModified) {
        KeyOf(*m_key).SetChanged(true);
        m_state.title = m_baseTitle + "*";
    } else {
        m_state.title = m_baseTitle;
    }
}

void KeyWordsPresenter::OnCellEdited()
{
    // The modulus and private-key editors take the grid back as the focus
    // leaves it; every ended cell edit does that here.
    if (m_kind == Kind::PublicKeyExponent) {
        OnDataExchange();
        return;
    }
    ReadBack();
    MarkChanged();
}

void KeyWordsPresenter::OnReset()
{
    switch (m_kind) {
    case Kind::PublicKeyExponent:
        if (auto* rsa = std::get_if<CRSAKey>(m_key)) {
            ZeroWords(rsa->PublicExponentList());
        } else {
            ZeroWords(std::get<CECCKey>(*m_key).CompXList());
            ZeroWords(std::get<CECCKey>(*m_key).CompYList());
        }
        break;
    case Kind::RsaModulus:
        // Zeroes what it shows, like the other reset buttons.
        ZeroWords(*Component());
        break;
    case Kind::PrivateKeyExponent:
        if (m_signature->GetKey() != nullptr)
            m_signature->GetKey()->ClearPrivateKey();
        break;
    }
    MarkChanged();
    // The rows must be refilled after zeroing; otherwise ReadBack() in OnOk() would write the old
    // words over the cleared ones.
    Fill();
}

OkAnswer KeyWordsPresenter::OnOk()
{
    OnDataExchange();
    ReadBack();
    return OkAnswer::Accept;
}

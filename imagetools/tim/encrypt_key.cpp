/*
 * Keeps another key's encrypted public key as word lists and moves it to and from a TIM key
 * record. Both size setters work in the same order: check the size, resize the lists the algorithm
 * uses, then let CKey store the number. Loading a record goes through SetKeySize, so the lists
 * have their length before words are copied in. The block accessors share two helpers that choose
 * between one RSA list and a pair of ECDSA halves.
 */
#include "imagetools/tim/encrypt_key.h"

CEncryptKey::CEncryptKey()
{
    // This flag gates both record directions: without it GetKeyRecord returns the header alone and
    // SetFromKeyRecord loads no blocks.
    m_bEncrypted = true;
}

CEncryptKey::CEncryptKey(const CEncryptKey& other) = default;

CEncryptKey& CEncryptKey::operator=(const CEncryptKey& other)
{
    // Without this check a self-assignment would empty the lists in DiscardComponents and then
    // copy the empty lists.
    if (this != &other) {
        CKey::operator=(other);
        DiscardComponents();
        m_RsaBlock1 = other.m_RsaBlock1;
        m_RsaBlock2 = other.m_RsaBlock2;
        m_EcdsaBlock1First = other.m_EcdsaBlock1First;
        m_EcdsaBlock1Second = other.m_EcdsaBlock1Second;
        m_EcdsaBlock2First = other.m_EcdsaBlock2First;
        m_EcdsaBlock2Second = other.m_EcdsaBlock2Second;
    }
    return *this;
}

CEncryptKey::~CEncryptKey() = default;

bool CEncryptKey::ResizeListsInUse(uint32_t bits)
{
    // For example, 256 bits give 8 words and 521 bits give 17. Lists of the algorithm not in use
    // keep what they hold.
    const uint32_t n = KeyWordCount(bits);
    if (IsEcdsa()) {
        ResizeWordList(m_EcdsaBlock1First, n, m_bChanged);
        ResizeWordList(m_EcdsaBlock1Second, n, m_bChanged);
        ResizeWordList(m_EcdsaBlock2First, n, m_bChanged);
        ResizeWordList(m_EcdsaBlock2Second, n, m_bChanged);
    } else {
        ResizeWordList(m_RsaBlock1, n, m_bChanged);
        ResizeWordList(m_RsaBlock2, n, m_bChanged);
    }
    return true;
}

bool CEncryptKey::SetPublicKeySize(uint32_t bits)
{
    // The limit depends on the algorithm, and the check precedes the resize so that a refused size
    // leaves the lists alone.
    if (!CheckPublicKeySize(bits, IsEcdsa() ? kEcdsaMaxAreaBits : kRsaMaxKeyBits))
        return false;
    ResizeListsInUse(bits);
    return CKey::SetPublicKeySize(bits);
}

bool CEncryptKey::SetKeySize(uint32_t bits)
{
    if (!(IsEcdsa() ? CheckEcdsaKeySize(bits) : CheckRsaKeySize(bits)))
        return false;
    // SetPublicKeySize resizes these same lists, so whichever setter runs last decides their
    // length: 2048 and then 1024 bits leaves 32 words.
    ResizeListsInUse(bits);
    return CKey::SetKeySize(bits);
}

void CEncryptKey::DiscardComponents()
{
    // Swapping with an empty list also releases the storage, which clear() would keep.
    for (WordList* list : {&m_RsaBlock1, &m_RsaBlock2, &m_EcdsaBlock1First, &m_EcdsaBlock1Second,
                           &m_EcdsaBlock2First, &m_EcdsaBlock2Second})
        WordList().swap(*list);
}

bool CEncryptKey::SetFromKeyRecord(const KeyRecord& record)
{
    SetKeyId(ToHex32String(record.KeyID()));
    // Must come before SetKeySize, which picks both the size rule and the lists by the algorithm.
    SetEncryptAlgorithmId(static_cast<int32_t>(record.EncryptAlgorithmID()));
    if (!SetKeySize(record.KeySize()))
        return false;
    SetHashAlgorithmId(record.HashAlgorithmID());
    if (m_bEncrypted) {
        const uint32_t n = ComponentWords(IsEcdsa() ? kEcdsaAreaWords : kRsaAreaWords);
        // RSA block 2 sits at kModulusWord and block 1 at kExponentOrXWord. GetKeyRecord uses the
        // same crossed places, so the two methods have to change together. Loading stops at the
        // first list that fails, and lists before it already hold the new words.
        const bool loaded =
            IsEcdsa()
                ? RecordToList(&record.words[KeyRecord::kExponentOrXWord], m_EcdsaBlock1First, n) &&
                      RecordToList(&record.words[KeyRecord::kEcdsaYWord], m_EcdsaBlock1Second, n) &&
                      RecordToList(&record.words[KeyRecord::kEncryptedHalf3Word], m_EcdsaBlock2First, n) &&
                      RecordToList(&record.words[KeyRecord::kEncryptedHalf4Word], m_EcdsaBlock2Second, n)
                : RecordToList(&record.words[KeyRecord::kModulusWord], m_RsaBlock2, n) &&
                      RecordToList(&record.words[KeyRecord::kExponentOrXWord], m_RsaBlock1, n);
        if (!loaded)
            return false;
    }
    SetEncryptAlgorithmId(static_cast<int32_t>(record.EncryptAlgorithmID()));
    return true;
}

KeyRecord CEncryptKey::GetKeyRecord() const
{
    KeyRecord record;
    FillRecordHeader(record, false);
    if (!m_bEncrypted)
        return record;
    if (IsEcdsa()) {
        const uint32_t n = ComponentWords(kEcdsaAreaWords);
        ListToRecord(m_EcdsaBlock1First, &record.words[KeyRecord::kExponentOrXWord], n);
        ListToRecord(m_EcdsaBlock1Second, &record.words[KeyRecord::kEcdsaYWord], n);
        ListToRecord(m_EcdsaBlock2First, &record.words[KeyRecord::kEncryptedHalf3Word], n);
        ListToRecord(m_EcdsaBlock2Second, &record.words[KeyRecord::kEncryptedHalf4Word], n);
    } else {
        const uint32_t n = ComponentWords(kRsaAreaWords);
        ListToRecord(m_RsaBlock2, &record.words[KeyRecord::kModulusWord], n);
        ListToRecord(m_RsaBlock1, &record.words[KeyRecord::kExponentOrXWord], n);
    }
    // Combined with OR so that the algorithm id in the word is kept; a key that is not encrypted
    // has returned above without the flag.
    record.EncryptAlgorithmID() |= kEncryptedKeyFlag;
    return record;
}

bool CEncryptKey::GetBlock(const WordList& rsa, const WordList& first, const WordList& second,
                           uint32_t* words, uint32_t count) const
{
    if (!IsEcdsa())
        return StringListToWords(rsa, words, count);
    // With a count of 17 the first half fills words 0 to 16 and the second words 17 to 33, so the
    // array needs room for 34.
    return StringListToWords(first, words, count) &&
           StringListToWords(second, words + count, count);
}

bool CEncryptKey::SetBlock(WordList& rsa, WordList& first, WordList& second,
                           const uint32_t* words, uint32_t count)
{
    if (!IsEcdsa())
        return WordsToStringList(words, rsa, count);
    // When the second half fails, the first list has already been replaced.
    return WordsToStringList(words, first, count) &&
           WordsToStringList(words + count, second, count);
}

bool CEncryptKey::GetEncryptedBlock1(uint32_t* words, uint32_t count) const
{
    return GetBlock(m_RsaBlock1, m_EcdsaBlock1First, m_EcdsaBlock1Second, words, count);
}

bool CEncryptKey::GetEncryptedBlock2(uint32_t* words, uint32_t count) const
{
    return GetBlock(m_RsaBlock2, m_EcdsaBlock2First, m_EcdsaBlock2Second, words, count);
}

bool CEncryptKey::SetEncryptedBlock1(const uint32_t* words, uint32_t count)
{
    return SetBlock(m_RsaBlock1, m_EcdsaBlock1First, m_EcdsaBlock1Second, words, count);
}

bool CEncryptKey::SetEncryptedBlock2(const uint32_t* words, uint32_t count)
{
    return SetBlock(m_RsaBlock2, m_EcdsaBlock2First, m_EcdsaBlock2Second, words, count);
}

std::unique_ptr<CKey> CEncryptKey::Clone() const
{
    return std::make_unique<CEncryptKey>(*this);
}

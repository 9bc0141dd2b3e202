#include "imagetools/tim/ecc_key.h"

CECCKey::CECCKey()
{
    m_sEncryptAlgorithm = "ECDSA_256";
    m_uiKeySize = 256;
    m_uiPublicKeySize = 256;
}

CECCKey::CECCKey(const CECCKey& other)
    : CKey(other), m_CompX(other.m_CompX), m_CompY(other.m_CompY), m_PrivateKey(other.m_PrivateKey)
{
}

CECCKey& CECCKey::operator=(const CECCKey& other)
{
    if (this != &other) {
        CKey::operator=(other);
        DiscardComponents();
        AssignList(m_CompX, other.m_CompX);
        AssignList(m_CompY, other.m_CompY);
        AssignList(m_PrivateKey, other.m_PrivateKey);
    }
    return *this;
}

CECCKey::~CECCKey()
{
    DiscardComponents();
}

bool CECCKey::SetPublicKeySize(uint32_t bits)
{
    if (!CheckPublicKeySize(bits, kEcdsaMaxAreaBits))
        return false;
    return CKey::SetPublicKeySize(bits);
}

bool CECCKey::SetKeySize(uint32_t bits)
{
    if (!CheckEcdsaKeySize(bits))
        return false;
    CKey::SetKeySize(bits);
    return SetPublicKeySize(bits);
}

void CECCKey::ClearPrivateKey()
{
    ClearList(m_PrivateKey);
    m_bChanged = true;
}

void CECCKey::ClearCompX()
{
    ClearList(m_CompX);
    m_bChanged = true;
}

void CECCKey::ClearCompY()
{
    ClearList(m_CompY);
    m_bChanged = true;
}

void CECCKey::DiscardComponents()
{
    WipeWordList(m_CompX);
    WipeWordList(m_CompY);
    WipeWordList(m_PrivateKey);
}

bool CECCKey::SetFromKeyRecord(const KeyRecord& record)
{
    SetIdAlgorithmHashFromRecord(record);
    if (!SetKeySize(record.KeySize()))
        return false;
    const uint32_t n = ComponentWords(kEcdsaAreaWords);
    return RecordToList(&record.words[KeyRecord::kExponentOrXWord], m_CompX, n) &&
           RecordToList(&record.words[KeyRecord::kEcdsaYWord], m_CompY, n);
}

KeyRecord CECCKey::GetKeyRecord() const
{
    KeyRecord record;
    FillRecordHeader(record, true);
    const uint32_t n = ComponentWords(kEcdsaAreaWords);
    ListToRecord(m_CompX, &record.words[KeyRecord::kExponentOrXWord], n);
    ListToRecord(m_CompY, &record.words[KeyRecord::kEcdsaYWord], n);
    return record;
}

bool CECCKey::SetFromDsRecord(const DsRecord& record)
{
    SetEncryptAlgorithmId(static_cast<int32_t>(record.DSAlgorithmID()));
    if (!SetKeySize(record.KeySize()))
        return false;
    SetHashAlgorithmId(record.HashAlgorithmID());
    const uint32_t n = ComponentWords(kEcdsaAreaWords);
    return RecordToList(&record.words[DsRecord::kEcdsaXWord], m_CompX, n) &&
           RecordToList(&record.words[DsRecord::kEcdsaYWord], m_CompY, n);
}

DsRecord CECCKey::GetDsRecord() const
{
    DsRecord record;
    FillDsRecordHeader(record);
    const uint32_t n = ComponentWords(kEcdsaAreaWords);
    ListToRecord(m_CompX, &record.words[DsRecord::kEcdsaXWord], n);
    ListToRecord(m_CompY, &record.words[DsRecord::kEcdsaYWord], n);
    return record;
}

bool CECCKey::SetPrivateKey(const uint32_t* words, uint32_t count)
{
    return WordsToStringList(words, m_PrivateKey, count);
}

bool CECCKey::GetPrivateKey(uint32_t* words, uint32_t count) const
{
    return StringListToWords(m_PrivateKey, words, count);
}

bool CECCKey::SetModulusOrCompX(const uint32_t* words, uint32_t count)
{
    return WordsToStringList(words, m_CompX, count);
}

bool CECCKey::GetModulusOrCompX(uint32_t* words, uint32_t count) const
{
    return StringListToWords(m_CompX, words, count);
}

bool CECCKey::SetExponentOrCompY(const uint32_t* words, uint32_t count)
{
    return WordsToStringList(words, m_CompY, count);
}

bool CECCKey::GetExponentOrCompY(uint32_t* words, uint32_t count) const
{
    return StringListToWords(m_CompY, words, count);
}

std::unique_ptr<CKey> CECCKey::Clone() const
{
    return std::make_unique<CECCKey>(*this);
}

#include "imagetools/tim/rsa_key.h"

CRSAKey::CRSAKey()
{
    m_sEncryptAlgorithm = "PKCS1_v1_5_Ippcp";
    m_uiKeySize = 1024;
    m_uiPublicKeySize = 1024;
}

CRSAKey::CRSAKey(const CRSAKey& other)
    : CKey(other),
      m_PublicExponent(other.m_PublicExponent),
      m_Modulus(other.m_Modulus),
      m_PrivateKey(other.m_PrivateKey)
{
}

CRSAKey& CRSAKey::operator=(const CRSAKey& other)
{
    if (this != &other) {
        CKey::operator=(other);
        DiscardComponents();
        AssignList(m_PublicExponent, other.m_PublicExponent);
        AssignList(m_Modulus, other.m_Modulus);
        AssignList(m_PrivateKey, other.m_PrivateKey);
    }
    return *this;
}

CRSAKey::~CRSAKey()
{
    DiscardComponents();
}

bool CRSAKey::SetPublicKeySize(uint32_t bits)
{
    if (!CheckPublicKeySize(bits, kRsaMaxKeyBits))
        return false;
    return CKey::SetPublicKeySize(bits);
}

bool CRSAKey::SetKeySize(uint32_t bits)
{
    if (!CheckRsaKeySize(bits))
        return false;
    CKey::SetKeySize(bits);
    return SetPublicKeySize(bits);
}

void CRSAKey::ClearPrivateKey()
{
    ClearList(m_PrivateKey);
    m_bChanged = true;
}

void CRSAKey::ClearModulus()
{
    ClearList(m_Modulus);
    m_bChanged = true;
}

void CRSAKey::ClearPublicExponent()
{
    ClearList(m_PublicExponent);
    m_bChanged = true;
}

void CRSAKey::DiscardComponents()
{
    WipeWordList(m_PublicExponent);
    WipeWordList(m_Modulus);
    WipeWordList(m_PrivateKey);
}

bool CRSAKey::SetFromKeyRecord(const KeyRecord& record)
{
    SetIdAlgorithmHashFromRecord(record);
    if (!SetKeySize(record.KeySize()))
        return false;
    const uint32_t n = ComponentWords(kRsaAreaWords);
    return RecordToList(&record.words[KeyRecord::kModulusWord], m_Modulus, n) &&
           RecordToList(&record.words[KeyRecord::kExponentOrXWord], m_PublicExponent, n);
}

KeyRecord CRSAKey::GetKeyRecord() const
{
    KeyRecord record;
    FillRecordHeader(record, true);
    const uint32_t n = ComponentWords(kRsaAreaWords);
    ListToRecord(m_Modulus, &record.words[KeyRecord::kModulusWord], n);
    ListToRecord(m_PublicExponent, &record.words[KeyRecord::kExponentOrXWord], n);
    return record;
}

bool CRSAKey::SetFromDsRecord(const DsRecord& record)
{
    SetEncryptAlgorithmId(static_cast<int32_t>(record.DSAlgorithmID()));
    if (!SetKeySize(record.KeySize()))
        return false;
    SetHashAlgorithmId(record.HashAlgorithmID());
    const uint32_t n = ComponentWords(kRsaAreaWords);
    return RecordToList(&record.words[DsRecord::kRsaModulusWord], m_Modulus, n) &&
           RecordToList(&record.words[DsRecord::kRsaExponentWord], m_PublicExponent, n);
}

DsRecord CRSAKey::GetDsRecord() const
{
    DsRecord record;
    FillDsRecordHeader(record);
    const uint32_t n = ComponentWords(kRsaAreaWords);
    ListToRecord(m_Modulus, &record.words[DsRecord::kRsaModulusWord], n);
    ListToRecord(m_PublicExponent, &record.words[DsRecord::kRsaExponentWord], n);
    return record;
}

bool CRSAKey::SetPrivateKey(const uint32_t* words, uint32_t count)
{
    return WordsToStringList(words, m_PrivateKey, count);
}

bool CRSAKey::GetPrivateKey(uint32_t* words, uint32_t count) const
{
    return StringListToWords(m_PrivateKey, words, count);
}

bool CRSAKey::SetModulusOrCompX(const uint32_t* words, uint32_t count)
{
    return WordsToStringList(words, m_Modulus, count);
}

bool CRSAKey::GetModulusOrCompX(uint32_t* words, uint32_t count) const
{
    return StringListToWords(m_Modulus, words, count);
}

bool CRSAKey::SetExponentOrCompY(const uint32_t* words, uint32_t count)
{
    return WordsToStringList(words, m_PublicExponent, count);
}

bool CRSAKey::GetExponentOrCompY(uint32_t* words, uint32_t count) const
{
    return StringListToWords(m_PublicExponent, words, count);
}

std::unique_ptr<CKey> CRSAKey::Clone() const
{
    return std::make_unique<CRSAKey>(*this);
}

#pragma once

#include "imagetools/tim/key.h"

// The RSA key of the TIM model: public exponent, modulus and private
// exponent as word lists. The lists hold as many texts as were appended to
// them; the key size does not size them.
class CRSAKey : public CKey {
public:
    CRSAKey();
    CRSAKey(const CRSAKey& other);
    CRSAKey& operator=(const CRSAKey& other);
    ~CRSAKey() override;

    // Key size: a multiple of 32 bits, at most the 2048-bit record area;
    // public key size: at most that area.
    bool SetPublicKeySize(uint32_t bits) override;
    bool SetKeySize(uint32_t bits) override;
    void ClearPrivateKey() override;
    void DiscardComponents() override;
    bool SetFromKeyRecord(const KeyRecord& record) override;
    KeyRecord GetKeyRecord() const override;
    bool SetFromDsRecord(const DsRecord& record) override;
    DsRecord GetDsRecord() const override;
    bool SetPrivateKey(const uint32_t* words, uint32_t count) override;
    bool GetPrivateKey(uint32_t* words, uint32_t count) const override;
    bool SetModulusOrCompX(const uint32_t* words, uint32_t count) override;
    bool GetModulusOrCompX(uint32_t* words, uint32_t count) const override;
    bool SetExponentOrCompY(const uint32_t* words, uint32_t count) override;
    bool GetExponentOrCompY(uint32_t* words, uint32_t count) const override;
    std::unique_ptr<CKey> Clone() const override;

    void ClearModulus();
    void ClearPublicExponent();

    std::string GetPublicExponentText() const { return RenderWordListText(m_PublicExponent, true); }
    std::string GetPublicExponentSignificantText() const { return RenderSignificantWordText(m_PublicExponent); }
    std::string GetModulusText() const { return RenderWordListText(m_Modulus, true); }
    std::string GetModulusSignificantText() const { return RenderSignificantWordText(m_Modulus); }
    std::string GetPrivateKeyText() const { return RenderWordListText(m_PrivateKey, true); }
    std::string GetPrivateKeySignificantText() const { return RenderSignificantWordText(m_PrivateKey); }

    // The component lists; the BLF reader appends to them.
    WordList& PublicExponentList() { return m_PublicExponent; }
    WordList& ModulusList() { return m_Modulus; }
    WordList& PrivateKeyList() { return m_PrivateKey; }
    const WordList& PublicExponentList() const { return m_PublicExponent; }
    const WordList& ModulusList() const { return m_Modulus; }
    const WordList& PrivateKeyList() const { return m_PrivateKey; }

private:
    WordList m_PublicExponent;
    WordList m_Modulus;
    WordList m_PrivateKey;
};

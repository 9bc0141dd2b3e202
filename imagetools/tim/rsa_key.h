#pragma once

#include "imagetools/tim/key.h"

// The RSA key of the TIM model: public exponent, modulus and private
// exponent as word lists. The lists hold as many texts as were appended to
// them; the key size does not size them.
class CRSAKey : public CComponentKey {
public:
    CRSAKey();
    CRSAKey(const CRSAKey& other);
    CRSAKey& operator=(const CRSAKey& other);
    ~CRSAKey() override;

    // Key size: a multiple of 32 bits, at most the 2048-bit record area;
    // public key size: at most that area.
    bool SetKeySize(uint32_t bits) override;
    std::unique_ptr<CKey> Clone() const override;

    void ClearModulus() { ClearComponent(m_ModulusOrCompX); }
    void ClearPublicExponent() { ClearComponent(m_ExponentOrCompY); }

    std::string GetPublicExponentText() const { return RenderWordListText(m_ExponentOrCompY, true); }
    std::string GetPublicExponentSignificantText() const { return RenderSignificantWordText(m_ExponentOrCompY); }
    std::string GetModulusText() const { return RenderWordListText(m_ModulusOrCompX, true); }
    std::string GetModulusSignificantText() const { return RenderSignificantWordText(m_ModulusOrCompX); }
    std::string GetPrivateKeyText() const { return RenderWordListText(m_PrivateKey, true); }
    std::string GetPrivateKeySignificantText() const { return RenderSignificantWordText(m_PrivateKey); }

    // The component lists; the BLF reader appends to them.
    WordList& PublicExponentList() { return m_ExponentOrCompY; }
    WordList& ModulusList() { return m_ModulusOrCompX; }
    WordList& PrivateKeyList() { return m_PrivateKey; }
    const WordList& PublicExponentList() const { return m_ExponentOrCompY; }
    const WordList& ModulusList() const { return m_ModulusOrCompX; }
    const WordList& PrivateKeyList() const { return m_PrivateKey; }
};

#pragma once

#include "imagetools/tim/key.h"

// The ECDSA key of the TIM model ("ECDSA_256" or "ECDSA_521"): the public
// point X, Y and the private scalar as word lists, in the places where an
// RSA key keeps its modulus and exponent.
class CECCKey : public CComponentKey {
public:
    CECCKey();
    CECCKey(const CECCKey& other);
    CECCKey& operator=(const CECCKey& other);
    ~CECCKey() override;

    // Key size: 256 or 521 bits; public key size: at most the 17-word area.
    bool SetKeySize(uint32_t bits) override;
    std::unique_ptr<CKey> Clone() const override;

    void ClearCompX() { ClearComponent(m_ModulusOrCompX); }
    void ClearCompY() { ClearComponent(m_ExponentOrCompY); }

    std::string GetCompXText() const { return RenderWordListText(m_ModulusOrCompX, true); }
    std::string GetCompXSignificantText() const { return RenderSignificantWordText(m_ModulusOrCompX); }
    std::string GetCompYText() const { return RenderWordListText(m_ExponentOrCompY, true); }
    std::string GetCompYSignificantText() const { return RenderSignificantWordText(m_ExponentOrCompY); }
    std::string GetPrivateKeyText() const { return RenderWordListText(m_PrivateKey, true); }
    std::string GetPrivateKeySignificantText() const { return RenderSignificantWordText(m_PrivateKey); }

    // The component lists; the BLF reader appends to them.
    WordList& CompXList() { return m_ModulusOrCompX; }
    WordList& CompYList() { return m_ExponentOrCompY; }
    WordList& PrivateKeyList() { return m_PrivateKey; }
    const WordList& CompXList() const { return m_ModulusOrCompX; }
    const WordList& CompYList() const { return m_ExponentOrCompY; }
    const WordList& PrivateKeyList() const { return m_PrivateKey; }
};

#pragma once

#include "imagetools/tim/key.h"

// The ECDSA key of the TIM model ("ECDSA_256" or "ECDSA_521"): the public
// point X, Y and the private scalar as word lists, in the places where an
// RSA key keeps its modulus and exponent.
class CECCKey : public CKey {
public:
    CECCKey();
    CECCKey(const CECCKey& other);
    CECCKey& operator=(const CECCKey& other);
    ~CECCKey() override;

    // Key size: 256 or 521 bits; public key size: at most the 17-word area.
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

    void ClearCompX();
    void ClearCompY();

    std::string GetCompXText() const { return RenderWordListText(m_CompX, true); }
    std::string GetCompXSignificantText() const { return RenderSignificantWordText(m_CompX); }
    std::string GetCompYText() const { return RenderWordListText(m_CompY, true); }
    std::string GetCompYSignificantText() const { return RenderSignificantWordText(m_CompY); }
    std::string GetPrivateKeyText() const { return RenderWordListText(m_PrivateKey, true); }
    std::string GetPrivateKeySignificantText() const { return RenderSignificantWordText(m_PrivateKey); }

    // The component lists; the BLF reader appends to them.
    WordList& CompXList() { return m_CompX; }
    WordList& CompYList() { return m_CompY; }
    WordList& PrivateKeyList() { return m_PrivateKey; }
    const WordList& CompXList() const { return m_CompX; }
    const WordList& CompYList() const { return m_CompY; }
    const WordList& PrivateKeyList() const { return m_PrivateKey; }

private:
    WordList m_CompX;
    WordList m_CompY;
    WordList m_PrivateKey;
};

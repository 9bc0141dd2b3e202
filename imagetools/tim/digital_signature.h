#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "imagetools/tim/key.h"

// The digital signature of a TIM: the signing key (an RSA or ECDSA key the
// signature owns) and the signature words, one list for RSA or R and S for
// ECDSA. Which lists are in use follows the key's algorithm.
class CDigitalSignature : public CTimLib {
public:
    // Starts with an RSA key of algorithm "PKCS1_v1_5_Ippcp".
    CDigitalSignature();
    CDigitalSignature(const CDigitalSignature& other);
    // Replaces lists and key; the changed flag is left as it is.
    // Strongly exception-safe: a copy that fails leaves this one as it was.
    CDigitalSignature& operator=(const CDigitalSignature& other);
    void Swap(CDigitalSignature& other) noexcept;
    ~CDigitalSignature() override;

    // 0 without a key.
    virtual uint32_t GetKeySize() const;
    // Sets the key's size and sizes the lists in use to (bits + 31) / 32
    // words. Without a key it does nothing (true); false, and nothing
    // changed, when the key refuses the size.
    virtual bool SetKeySize(uint32_t bits);

    // Frees the lists and the key; the signature is then without a key.
    void Discard();

    // Without a key both report true. ECDSA: R is words 0..count-1 and S
    // words count..2*count-1 of the array.
    bool GetSignature(uint32_t* words, uint32_t count) const;
    bool SetSignature(const uint32_t* words, uint32_t count);

    // The key's record with the signature words in place; all zero without
    // a key.
    DsRecord GetDsRecord() const;
    // Loads key and signature words from a record, creating the key (ECDSA
    // for algorithms 5 and 6, else RSA) when there is none. False when the
    // key, its size or the signature words cannot be loaded.
    bool SetFromDsRecord(const DsRecord& record);

    void SetChanged(bool changed);
    bool IsChanged() const;

    void ClearRsaSignature();
    void ClearSignatureR();
    void ClearSignatureS();

    // The key's components as BLF text blocks, then "End_Digital_Signature_Data".
    // The text holds the private key when the key has one: whoever writes it
    // to a file must create that file readable by its owner only.
    void WriteText(std::ostream& out) const;

    std::string GetRsaSignatureText() const { return RenderWordListText(m_RsaSignature, false); }
    std::string GetSignatureRText() const { return RenderWordListText(m_SignatureR, false); }
    std::string GetSignatureSText() const { return RenderWordListText(m_SignatureS, false); }
    std::string GetRsaSignatureSignificantText() const;
    std::string GetSignatureRSignificantText() const;
    std::string GetSignatureSSignificantText() const;

    CKey* GetKey() { return m_pKey.get(); }
    const CKey* GetKey() const { return m_pKey.get(); }
    // Replaces the signing key (the BLF reader does, by the section's algorithm).
    void SetKey(std::unique_ptr<CKey> key);

    const WordList& RsaSignature() const { return m_RsaSignature; }
    const WordList& SignatureR() const { return m_SignatureR; }
    const WordList& SignatureS() const { return m_SignatureS; }

private:
    bool UsesEcdsa() const;

    bool m_bChanged = false;
    WordList m_RsaSignature;
    WordList m_SignatureR;
    WordList m_SignatureS;
    std::unique_ptr<CKey> m_pKey;
};

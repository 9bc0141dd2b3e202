#pragma once

#include "imagetools/tim/key.h"

// The encrypted public key a TIM carries under the key id "ENCK": another
// key's public key in encrypted form, two blocks of words for an RSA
// algorithm or four half-blocks for an ECDSA one. It has no components of
// its own: every component and signature-record operation fails.
//
// The algorithm decides which lists are in use, so it is set before the
// sizes.
class CEncryptKey : public CKey {
public:
    CEncryptKey();
    CEncryptKey(const CEncryptKey& other);
    CEncryptKey& operator=(const CEncryptKey& other);
    ~CEncryptKey() override;

    // Both resize the lists in use to (bits + 31) / 32 words. Sizes follow
    // the rules of the algorithm's key class (RSA: a multiple of 32 up to
    // 2048 bits; ECDSA: 256 or 521 bits, public size up to the area).
    bool SetPublicKeySize(uint32_t bits) override;
    bool SetKeySize(uint32_t bits) override;
    void ClearPrivateKey() override {}
    void DiscardComponents() override;
    bool SetFromKeyRecord(const KeyRecord& record) override;
    KeyRecord GetKeyRecord() const override;
    bool SetFromDsRecord(const DsRecord&) override { return false; }
    DsRecord GetDsRecord() const override { return DsRecord{}; }
    bool SetPrivateKey(const uint32_t*, uint32_t) override { return false; }
    bool GetPrivateKey(uint32_t*, uint32_t) const override { return false; }
    bool SetModulusOrCompX(const uint32_t*, uint32_t) override { return false; }
    bool GetModulusOrCompX(uint32_t*, uint32_t) const override { return false; }
    bool SetExponentOrCompY(const uint32_t*, uint32_t) override { return false; }
    bool GetExponentOrCompY(uint32_t*, uint32_t) const override { return false; }
    std::unique_ptr<CKey> Clone() const override;

    // An RSA block is `count` words; an ECDSA block is 2 x `count` words,
    // first half first (the second half only when the first succeeded).
    bool GetEncryptedBlock1(uint32_t* words, uint32_t count) const;
    bool GetEncryptedBlock2(uint32_t* words, uint32_t count) const;
    bool SetEncryptedBlock1(const uint32_t* words, uint32_t count);
    bool SetEncryptedBlock2(const uint32_t* words, uint32_t count);

    std::string GetListText(const WordList& list) const { return RenderWordListText(list, false); }
    std::string GetListSignificantText(const WordList& list) const { return RenderSignificantWordText(list); }

    const WordList& RsaBlock1() const { return m_RsaBlock1; }
    const WordList& RsaBlock2() const { return m_RsaBlock2; }
    const WordList& EcdsaBlock1First() const { return m_EcdsaBlock1First; }
    const WordList& EcdsaBlock1Second() const { return m_EcdsaBlock1Second; }
    const WordList& EcdsaBlock2First() const { return m_EcdsaBlock2First; }
    const WordList& EcdsaBlock2Second() const { return m_EcdsaBlock2Second; }

private:
    bool ResizeListsInUse(uint32_t bits);
    bool GetBlock(const WordList& rsa, const WordList& first, const WordList& second,
                  uint32_t* words, uint32_t count) const;
    bool SetBlock(WordList& rsa, WordList& first, WordList& second, const uint32_t* words,
                  uint32_t count);

    WordList m_RsaBlock1;
    WordList m_RsaBlock2;
    WordList m_EcdsaBlock1First;
    WordList m_EcdsaBlock1Second;
    WordList m_EcdsaBlock2First;
    WordList m_EcdsaBlock2Second;
};

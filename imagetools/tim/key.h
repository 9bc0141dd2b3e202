#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imagetools/base/tim_lib.h"

// Encryption (signature) algorithm ids of key records and the signature
// record. 5 and 6 are ECDSA; every other id is signed as RSA.
enum : uint32_t {
    kAlgVelkoraDs = 0,
    kAlgPkcs1v15Tessel = 1,
    kAlgPkcs1v21Tessel = 2,
    kAlgPkcs1v15Ippcp = 3,
    kAlgPkcs1v21Ippcp = 4,
    kAlgEcdsa256 = 5,
    kAlgEcdsa521 = 6,
};
constexpr uint32_t kEncryptedKeyFlag = 0x80000000u;

inline bool IsEcdsaAlgorithm(uint32_t id) { return id == kAlgEcdsa256 || id == kAlgEcdsa521; }

// Words a component of a key of `bits` bits occupies in every transfer.
inline uint32_t KeyWordCount(uint32_t bits) { return static_cast<uint32_t>((uint64_t{bits} + 31) / 32); }

// Widths of the component areas of the records. Every transfer between a
// word list and a record is bounded by these, whatever size a key claims.
constexpr uint32_t kRsaAreaWords = 64;    // 2048 bits: exponent, modulus, RSA signature
constexpr uint32_t kEcdsaAreaWords = 17;  // 544 bits: X, Y, R, S
constexpr uint32_t kRsaMaxKeyBits = kRsaAreaWords * 32;
constexpr uint32_t kEcdsaMaxAreaBits = kEcdsaAreaWords * 32;

// The key entry of a TIM's key section, in the current (596-byte) layout,
// 32-bit words. ToTimBytes converts it to the layout of an older TIM.
struct KeyRecord {
    static constexpr size_t kWordCount = 149;
    static constexpr size_t kByteSize = kWordCount * 4;
    enum : size_t {
        kKeyIdWord = 0,
        kHashAlgorithmIdWord = 1,
        kKeySizeWord = 2,
        kPublicKeySizeWord = 3,
        kEncryptAlgorithmIdWord = 4,
        kExponentOrXWord = 5,   // RSA exponent (area 5-68), ECDSA X (area 5-21)
        kEcdsaYWord = 22,       // ECDSA Y (area 22-38)
        kEncryptedHalf3Word = 39,
        kEncryptedHalf4Word = 56,
        kModulusWord = 69,      // RSA modulus (area 69-132)
        kKeyHashWord = 133,     // 16 words
    };
    static constexpr size_t kKeyHashWords = 16;

    std::array<uint32_t, kWordCount> words{};

    uint32_t& KeyID() { return words[kKeyIdWord]; }
    uint32_t& HashAlgorithmID() { return words[kHashAlgorithmIdWord]; }
    uint32_t& KeySize() { return words[kKeySizeWord]; }
    uint32_t& PublicKeySize() { return words[kPublicKeySizeWord]; }
    uint32_t& EncryptAlgorithmID() { return words[kEncryptAlgorithmIdWord]; }
    uint32_t KeyID() const { return words[kKeyIdWord]; }
    uint32_t HashAlgorithmID() const { return words[kHashAlgorithmIdWord]; }
    uint32_t KeySize() const { return words[kKeySizeWord]; }
    uint32_t PublicKeySize() const { return words[kPublicKeySizeWord]; }
    uint32_t EncryptAlgorithmID() const { return words[kEncryptAlgorithmIdWord]; }
    uint32_t* KeyHash() { return &words[kKeyHashWord]; }
    const uint32_t* KeyHash() const { return &words[kKeyHashWord]; }

    // Size of a key record in a TIM of the given version: 560 bytes below
    // 0x30300, 564 bytes up to 0x303FF, 596 bytes from 0x30400 on.
    static size_t SizeForTimVersion(uint32_t timVersion);

    // The record as the little-endian bytes of a TIM of the given version.
    // The older layouts take only as many component bytes as the sizes
    // words give, never more than an area holds.
    std::vector<uint8_t> ToTimBytes(uint32_t timVersion) const;
};

// The digital-signature record: 203 words, the same word positions in every
// TIM version.
struct DsRecord {
    static constexpr size_t kWordCount = 203;
    static constexpr size_t kByteSize = kWordCount * 4;
    enum : size_t {
        kDsAlgorithmIdWord = 0,
        kHashAlgorithmIdWord = 1,
        kKeySizeWord = 2,
        kReservedWord = 3,       // 8 words, zero
        kRsaExponentWord = 11,   // area 11-74
        kRsaModulusWord = 75,    // area 75-138
        kRsaSignatureWord = 139, // area 139-202
        kEcdsaXWord = 11,        // area 11-27
        kEcdsaYWord = 28,        // area 28-44
        kEcdsaRWord = 45,        // area 45-61
        kEcdsaSWord = 62,        // area 62-78
    };

    std::array<uint32_t, kWordCount> words{};

    uint32_t& DSAlgorithmID() { return words[kDsAlgorithmIdWord]; }
    uint32_t& HashAlgorithmID() { return words[kHashAlgorithmIdWord]; }
    uint32_t& KeySize() { return words[kKeySizeWord]; }
    uint32_t DSAlgorithmID() const { return words[kDsAlgorithmIdWord]; }
    uint32_t HashAlgorithmID() const { return words[kHashAlgorithmIdWord]; }
    uint32_t KeySize() const { return words[kKeySizeWord]; }
};

// Renderings of a word list shared by the key and signature classes.
// Plain: a blank after each text, a line feed after every fourth; with
// `endIncompleteLine` a last incomplete line also gets a line feed.
std::string RenderWordListText(const WordList& list, bool endIncompleteLine);
// Significant: only the texts that the list's significant length covers
// (CTimLib::GetKeyComponentBits), a line feed after every fourth and after
// the last.
std::string RenderSignificantWordText(const WordList& list);

// Wipes the texts of a list that may hold private-key words, then empties it.
void WipeWordList(WordList& list);

// The abstract key of the TIM model: what RSA, ECDSA and encrypted public
// keys share, and the interface through which the TIM writer, the digital
// signature and the BLF reader move keys between their word lists and the
// two binary records.
class CKey : public CTimLib {
public:
    CKey();
    CKey(const CKey& other);
    CKey& operator=(const CKey& other);
    ~CKey() override;

    // Size setters. Sizes come from BLF text, so each class refuses a size
    // whose words would not fit its record areas: it prints one error line,
    // keeps the old size and returns false.
    virtual bool SetPublicKeySize(uint32_t bits);
    virtual bool SetKeySize(uint32_t bits);

    virtual void ClearPrivateKey() = 0;
    virtual void DiscardComponents() = 0;
    virtual bool SetFromKeyRecord(const KeyRecord& record) = 0;
    virtual KeyRecord GetKeyRecord() const = 0;
    virtual bool SetFromDsRecord(const DsRecord& record) = 0;
    virtual DsRecord GetDsRecord() const = 0;
    virtual bool SetPrivateKey(const uint32_t* words, uint32_t count) = 0;
    virtual bool GetPrivateKey(uint32_t* words, uint32_t count) const = 0;
    virtual bool SetModulusOrCompX(const uint32_t* words, uint32_t count) = 0;
    virtual bool GetModulusOrCompX(uint32_t* words, uint32_t count) const = 0;
    virtual bool SetExponentOrCompY(const uint32_t* words, uint32_t count) = 0;
    virtual bool GetExponentOrCompY(uint32_t* words, uint32_t count) const = 0;
    virtual std::unique_ptr<CKey> Clone() const = 0;

    void SetKeyIdTag(const std::string& tag);
    void SetKeyId(const std::string& hexText);
    void SetEncryptAlgorithmId(int32_t id);
    uint32_t GetEncryptAlgorithmIdValue() const;
    void SetHashAlgorithmId(uint32_t id);
    uint32_t GetHashAlgorithmIdValue() const;

    bool IsChanged() const { return m_bChanged; }
    void SetChanged(bool changed) { m_bChanged = changed; }
    bool IsEncrypted() const { return m_bEncrypted; }
    void SetEncrypted(bool encrypted) { m_bEncrypted = encrypted; }

    // The names as an editor picks them from its lists, which name more
    // algorithms than the ids do (the PKCS1 v2.1 forms); neither marks the
    // key changed.
    void SetEncryptAlgorithmName(const std::string& name) { m_sEncryptAlgorithm = name; }
    void SetHashAlgorithmName(const std::string& name) { m_sHashAlgorithm = name; }

    const std::string& GetEncryptAlgorithmName() const { return m_sEncryptAlgorithm; }
    const std::string& GetKeyTag() const { return m_sKeyTag; }
    const std::string& GetKeyIdHex() const { return m_sKeyIdHex; }
    const std::string& GetHashAlgorithmName() const { return m_sHashAlgorithm; }
    uint32_t GetPublicKeySize() const { return m_uiPublicKeySize; }
    uint32_t GetKeySize() const { return m_uiKeySize; }

protected:
    bool IsEcdsa() const { return IsEcdsaAlgorithm(GetEncryptAlgorithmIdValue()); }
    // Words per component for the current key size, never wider than `area`.
    uint32_t ComponentWords(uint32_t area) const;

    // Size rules of the record areas; each prints the error line on refusal.
    static bool CheckRsaKeySize(uint32_t bits);
    static bool CheckEcdsaKeySize(uint32_t bits);
    static bool CheckPublicKeySize(uint32_t bits, uint32_t areaBits);

    // Loads id, algorithm and hash from a key record in the order the RSA and
    // ECDSA classes use; the size comes next, through the class's setter.
    void SetIdAlgorithmHashFromRecord(const KeyRecord& record);
    // Words 0-4 of a key record (bit 31 of the algorithm word as the
    // encrypted flag says when `withEncryptedFlag`).
    void FillRecordHeader(KeyRecord& record, bool withEncryptedFlag) const;
    // Words 0-2 of a signature record.
    void FillDsRecordHeader(DsRecord& record) const;

    // Copies `count` record words (already bounded by its area) into the
    // texts a list holds; false, the list untouched, when it is too short.
    bool RecordToList(const uint32_t* recordWords, WordList& list, uint32_t count);
    // Copies a list into zeroed record words; a list longer than `count`
    // leaves them zero.
    void ListToRecord(const WordList& list, uint32_t* recordWords, uint32_t count) const;

    static void ClearList(WordList& list);
    // For the copy operators of the subclasses: wipe `target`, then copy.
    static void AssignList(WordList& target, const WordList& source);

    bool m_bChanged = false;
    std::string m_sEncryptAlgorithm;
    std::string m_sKeyTag;
    std::string m_sKeyIdHex;
    std::string m_sHashAlgorithm;
    uint32_t m_uiPublicKeySize = 0;
    uint32_t m_uiKeySize = 0;
    bool m_bEncrypted = false;
};

// What the RSA and ECDSA keys share: two public components and the private
// key as word lists, moved to and from the records at the places the key's
// layout names. RSA keeps its modulus and public exponent there, ECDSA the
// point's X and Y.
class CComponentKey : public CKey {
public:
    // Where the two public components sit in the records. Each area is
    // `areaWords` wide: that bounds every transfer and the public key size.
    struct Layout {
        uint32_t areaWords;
        size_t keyRecordModulusOrX;
        size_t keyRecordExponentOrY;
        size_t dsRecordModulusOrX;
        size_t dsRecordExponentOrY;
    };

    ~CComponentKey() override;

    bool SetPublicKeySize(uint32_t bits) override;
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

protected:
    CComponentKey(const Layout& layout, const char* algorithm, uint32_t keyBits);
    // Copies stay within one key class, so the layouts always agree.
    CComponentKey(const CComponentKey& other);
    CComponentKey& operator=(const CComponentKey& other);

    // Sets the key size, then the public key size to match; the caller has
    // checked the key size against its class's rule.
    bool SetKeyAndPublicKeySize(uint32_t bits);
    // Overwrites each text of a component with zero and marks the key changed.
    void ClearComponent(WordList& list);

    WordList m_ModulusOrCompX;
    WordList m_ExponentOrCompY;
    WordList m_PrivateKey;

private:
    Layout m_layout;
};

/*
 * Holds keys as lists of hex word strings and converts them to and from the fixed word records of
 * a TIM. The base class keeps identity, algorithm, hash and sizes; the component class adds the
 * numbers and finds their places in a record through a layout table, so RSA and ECDSA share one
 * path. When a record is read, its key size must be set before the components, because it decides
 * how many words are copied. When a key is written, its record is filled first and then cut to the
 * layout of the TIM version. Component lists are wiped before their memory is released.
 */
#include "imagetools/tim/key.h"

#include <openssl/crypto.h>
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "imagetools/base/log.h"

namespace {

constexpr const char* kSha160 = "SHA-160";
constexpr const char* kSha256 = "SHA-256";
constexpr const char* kSha512 = "SHA-512";

constexpr const char* kNameVelkoraDs = "Velkora_DS";
constexpr const char* kNamePkcs1v15Tessel = "PKCS1_v1_5_Tessel";
constexpr const char* kNamePkcs1v15Ippcp = "PKCS1_v1_5_Ippcp";
constexpr const char* kNameEcdsa256 = "ECDSA_256";
constexpr const char* kNameEcdsa521 = "ECDSA_521";

struct KnownKeyId {
    // The first letter of the tag is the top byte of the word: 'J' is 0x4A, so "JTAG" is
    // 0x4A544147.
    uint32_t word;
    const char* tag;
};
constexpr KnownKeyId kKnownKeyIds[] = {
    {0x4A544147, "JTAG"}, {0x50415443, "PATC"}, {0x5443414B, "TCAK"},
    {0x44534947, "DSIG"}, {0x454E434B, "ENCK"},
};

void PutWord(std::vector<uint8_t>& bytes, size_t word, uint32_t value)
{
    // Stores the low byte first whatever the host's byte order. `bytes` must already be long
    // enough, as nothing is appended.
    for (size_t i = 0; i < 4; ++i)
        bytes[word * 4 + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

// ---- KeyRecord -------------------------------------------------------------

size_t KeyRecord::SizeForTimVersion(uint32_t timVersion)
{
    // 560 bytes are 140 words: four header words, two areas of 64 and a hash of eight. The next
    // layout adds the algorithm word, which makes 141 words or 564 bytes.
    if (timVersion < 0x30300)
        return 560;
    if (timVersion < 0x30400)
        return 564;
    return kByteSize;
}

std::vector<uint8_t> KeyRecord::ToTimBytes(uint32_t timVersion) const
{
    // Lays out the current format first; the older formats are then put together from pieces of
    // it.
    std::vector<uint8_t> current(kByteSize);
    for (size_t i = 0; i < kWordCount; ++i)
        PutWord(current, i, words[i]);
    const size_t size = SizeForTimVersion(timVersion);
    if (size == kByteSize)
        return current;

    std::vector<uint8_t> out(size, 0);
    // Copies the leading bytes of a component area; never more than the area.
    auto copyArea = [&](size_t toWord, size_t fromWord, uint64_t bytes, uint32_t areaWords) {
        // Bounded by the area, since the sizes come from the record and could be larger. What is
        // not copied stays zero in `out`.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, uint64_t{areaWords} * 4));
        std::memcpy(&out[toWord * 4], &current[fromWord * 4], n);
    };
    // Both older layouts have room for 32 bytes of hash, so a longer hash loses its end.
    constexpr size_t kOldKeyHashBytes = 32;

    if (size == 564) {
        for (size_t i = kKeyIdWord; i <= kEncryptAlgorithmIdWord; ++i)
            PutWord(out, i, words[i]);
        const uint32_t alg = EncryptAlgorithmID();
        // Bytes of a component of `bits` bits. 521-bit ECDSA numbers need 66
        // bytes: bits / 8 would drop their top bit.
        auto bytesOf = [](uint32_t bits) { return (uint64_t{bits} + 7) / 8; };
        // Tested first, because the flag is still part of `alg`. The component words of an
        // encrypted key are copied in one piece, without being cut to the key size.
        if (alg & kEncryptedKeyFlag) {
            std::memcpy(&out[kExponentOrXWord * 4], &current[kExponentOrXWord * 4],
                        (kKeyHashWord - kExponentOrXWord) * 4);
        } else if (IsEcdsaAlgorithm(alg)) {
            // The first component is cut by the key size and the second by the public key size, so
            // a public key size that is too small would lose bytes of Y.
            copyArea(kExponentOrXWord, kExponentOrXWord, bytesOf(KeySize()), kEcdsaAreaWords);
            copyArea(kEcdsaYWord, kEcdsaYWord, bytesOf(PublicKeySize()), kEcdsaAreaWords);
        } else {
            copyArea(kModulusWord, kModulusWord, bytesOf(KeySize()), kRsaAreaWords);
            copyArea(kExponentOrXWord, kExponentOrXWord, bytesOf(PublicKeySize()), kRsaAreaWords);
        }
        std::memcpy(&out[kKeyHashWord * 4], &current[kKeyHashWord * 4], kOldKeyHashBytes);
        return out;
    }

    // 560 bytes: no algorithm word, sizes in bytes, RSA components only.
    const uint32_t keyBytes = KeySize() / 8;
    const uint32_t publicBytes = PublicKeySize() / 8;
    PutWord(out, 0, KeyID());
    PutWord(out, 1, HashAlgorithmID());
    PutWord(out, 2, keyBytes);
    PutWord(out, 3, publicBytes);
    // The exponent area starts at word 4, the modulus area 64 words later at 68 and the hash at
    // 132, which ends the record at word 140.
    copyArea(4, kExponentOrXWord, publicBytes, kRsaAreaWords);
    copyArea(68, kModulusWord, keyBytes, kRsaAreaWords);
    std::memcpy(&out[132 * 4], &current[kKeyHashWord * 4], kOldKeyHashBytes);
    return out;
}

// ---- Word list helpers -----------------------------------------------------

std::string RenderWordListText(const WordList& list, bool endIncompleteLine)
{
    std::string text;
    for (size_t i = 0; i < list.size(); ++i) {
        text += list[i];
        // Four words to a line. Six words give one full line and a second one that ends in a
        // space, to which the newline is added only if endIncompleteLine is set.
        text += ((i + 1) % 4 == 0) ? '\n' : ' ';
    }
    if (endIncompleteLine && list.size() % 4 != 0)
        text += '\n';
    return text;
}

std::string RenderSignificantWordText(const WordList& list)
{
    std::string text;
    // Leaves out the zero words above the highest significant bit. A component of 40 bits prints
    // two words: 40 goes down to 8, then to 0, which ends the line and the loop. A component of
    // zero gives empty text.
    uint32_t bits = CTimLib::GetKeyComponentBits(list);
    for (size_t i = 0; i < list.size() && bits > 0; ++i) {
        text += list[i];
        bits = bits > 32 ? bits - 32 : 0;
        text += ((i + 1) % 4 == 0 || bits == 0) ? '\n' : ' ';
    }
    return text;
}

void WipeWordList(WordList& list)
{
    for (std::string& text : list)
        OPENSSL_cleanse(text.data(), text.size());
    // Swapping with an empty list gives the memory back, whereas clear() would keep the capacity.
    // The texts must be wiped before this.
    WordList().swap(list);
}

// ---- CKey ------------------------------------------------------------------

CKey::CKey() : m_sHashAlgorithm(kSha160) {}

CKey::CKey(const CKey& other) = default;

CKey& CKey::operator=(const CKey& other)
{
    // Copies member by member, so a new member has to be added here; the defaulted copy
    // constructor picks it up by itself.
    if (this != &other) {
        m_bChanged = other.m_bChanged;
        m_sEncryptAlgorithm = other.m_sEncryptAlgorithm;
        m_sKeyTag = other.m_sKeyTag;
        m_sKeyIdHex = other.m_sKeyIdHex;
        m_sHashAlgorithm = other.m_sHashAlgorithm;
        m_uiPublicKeySize = other.m_uiPublicKeySize;
        m_uiKeySize = other.m_uiKeySize;
        m_bEncrypted = other.m_bEncrypted;
    }
    return *this;
}

CKey::~CKey() = default;

bool CKey::SetPublicKeySize(uint32_t bits)
{
    // The base class takes any size; CComponentKey checks it against its component area first.
    m_uiPublicKeySize = bits;
    return true;
}

bool CKey::SetKeySize(uint32_t bits)
{
    m_uiKeySize = bits;
    return true;
}

void CKey::SetKeyIdTag(const std::string& tag)
{
    // Padding comes before the conversion, so "AB" is the word 0x41420000.
    std::string padded = tag.substr(0, 4);
    padded.resize(4, '\0');
    m_sKeyTag = ToUpper(padded, true);
    m_sKeyIdHex = TagToHex(m_sKeyTag);
    m_bChanged = true;
}

void CKey::SetKeyId(const std::string& hexText)
{
    m_sKeyIdHex = hexText;
    m_sKeyTag.clear();
    bool known = false;
    for (const KnownKeyId& id : kKnownKeyIds) {
        // Compares text, so an ID is found only when written just as ToHex32String writes it. Any
        // other spelling has its tag worked out by HexToTag.
        if (m_sKeyIdHex == ToHex32String(id.word)) {
            m_sKeyTag = id.tag;
            known = true;
            break;
        }
    }
    if (!known)
        m_sKeyTag = HexToTag(m_sKeyIdHex);
    m_bChanged = true;
}

void CKey::SetEncryptAlgorithmId(int32_t id)
{
    m_bEncrypted = false;
    uint32_t value = static_cast<uint32_t>(id);
    // A negative number has the top bit set, which marks an encrypted key. The mark moves to
    // m_bEncrypted, and the name is chosen from the ID without it.
    if (id < 0) {
        m_bEncrypted = true;
        value &= ~kEncryptedKeyFlag;
    }
    switch (value) {
    case kAlgPkcs1v15Ippcp: m_sEncryptAlgorithm = kNamePkcs1v15Ippcp; break;
    case kAlgEcdsa256: m_sEncryptAlgorithm = kNameEcdsa256; break;
    case kAlgEcdsa521: m_sEncryptAlgorithm = kNameEcdsa521; break;
    case kAlgPkcs1v15Tessel: m_sEncryptAlgorithm = kNamePkcs1v15Tessel; break;
    // Unlisted IDs share this name, so GetEncryptAlgorithmIdValue returns its ID for them and not
    // the number that was passed in.
    default: m_sEncryptAlgorithm = kNameVelkoraDs; break;
    }
}

uint32_t CKey::GetEncryptAlgorithmIdValue() const
{
    // Returns the plain ID without the encrypted flag; FillRecordHeader adds the flag where it is
    // wanted.
    if (m_sEncryptAlgorithm == kNamePkcs1v15Tessel)
        return kAlgPkcs1v15Tessel;
    if (m_sEncryptAlgorithm == kNamePkcs1v15Ippcp)
        return kAlgPkcs1v15Ippcp;
    if (m_sEncryptAlgorithm == kNameEcdsa256)
        return kAlgEcdsa256;
    if (m_sEncryptAlgorithm == kNameEcdsa521)
        return kAlgEcdsa521;
    return kAlgVelkoraDs;
}

void CKey::SetHashAlgorithmId(uint32_t id)
{
    // Accepts a short number, the length in bytes or the length in bits. GetHashAlgorithmIdValue
    // returns the length in bytes, so a record read with 256 is written back with 32.
    switch (id) {
    case 1: case 20: case 160: m_sHashAlgorithm = kSha160; break;
    case 2: case 32: case 256: m_sHashAlgorithm = kSha256; break;
    case 64: case 512: m_sHashAlgorithm = kSha512; break;
    default:
        PrintLog("%s\n", "\nUnrecognized Hash Algorithm Id. Defaulting to SHA-160.");
        m_sHashAlgorithm = kSha160;
        break;
    }
}

uint32_t CKey::GetHashAlgorithmIdValue() const
{
    if (m_sHashAlgorithm == kSha256)
        return 32;
    if (m_sHashAlgorithm == kSha512)
        return 64;
    return 20;
}

uint32_t CKey::ComponentWords(uint32_t area) const
{
    // Capped by the area, so that a large key size cannot carry a copy into the neighbouring field
    // of a record.
    return std::min(KeyWordCount(m_uiKeySize), area);
}

bool CKey::CheckRsaKeySize(uint32_t bits)
{
    if (bits % 32 == 0 && bits <= kRsaMaxKeyBits)
        return true;
    PrintErrorLog("Error: RSA key size of %u bits is not supported: it must be a multiple of 32 "
                  "bits and at most %u bits.\n",
                  bits, kRsaMaxKeyBits);
    return false;
}

bool CKey::CheckEcdsaKeySize(uint32_t bits)
{
    if (bits == 256 || bits == 521)
        return true;
    PrintErrorLog("Error: ECDSA key size of %u bits is not supported: it must be 256 or 521 bits.\n",
                  bits);
    return false;
}

bool CKey::CheckPublicKeySize(uint32_t bits, uint32_t areaBits)
{
    if (bits <= areaBits)
        return true;
    PrintErrorLog("Error: public key size of %u bits does not fit the %u-bit key area.\n", bits,
                  areaBits);
    return false;
}

void CKey::SetIdAlgorithmHashFromRecord(const KeyRecord& record)
{
    // Goes through the tag because SetKeyIdTag sets the tag and the hex text together and so keeps
    // them in step.
    SetKeyIdTag(HexToTag(ToHex32String(record.KeyID())));
    SetEncryptAlgorithmId(static_cast<int32_t>(record.EncryptAlgorithmID()));
    SetHashAlgorithmId(record.HashAlgorithmID());
}

void CKey::FillRecordHeader(KeyRecord& record, bool withEncryptedFlag) const
{
    record.KeyID() = ParseNumber(m_sKeyIdHex);
    record.HashAlgorithmID() = GetHashAlgorithmIdValue();
    record.KeySize() = m_uiKeySize;
    record.PublicKeySize() = m_uiPublicKeySize;
    record.EncryptAlgorithmID() = GetEncryptAlgorithmIdValue();
    // The flag is kept apart from the algorithm name and has to be put back here, or an encrypted
    // key would be written as a plain one.
    if (withEncryptedFlag && m_bEncrypted)
        record.EncryptAlgorithmID() |= kEncryptedKeyFlag;
}

void CKey::FillDsRecordHeader(DsRecord& record) const
{
    // A DS record gets neither a key ID nor the encrypted flag.
    record.DSAlgorithmID() = GetEncryptAlgorithmIdValue();
    record.HashAlgorithmID() = GetHashAlgorithmIdValue();
    record.KeySize() = m_uiKeySize;
}

bool CKey::RecordToList(const uint32_t* recordWords, WordList& list, uint32_t count)
{
    return WordsToStringList(recordWords, list, count);
}

void CKey::ListToRecord(const WordList& list, uint32_t* recordWords, uint32_t count) const
{
    StringListToWords(list, recordWords, count);
}

void CKey::ClearList(WordList& list)
{
    for (std::string& text : list) {
        // Wiped before the assignment, which may write fewer characters than the old text had.
        // Unlike WipeWordList, this keeps the number of words and leaves each at zero.
        OPENSSL_cleanse(text.data(), text.size());
        text = "0x00000000";
    }
}

void CKey::AssignList(WordList& target, const WordList& source)
{
    // `target` and `source` must be different lists: wiping would empty the source too. The
    // assignment operator of CComponentKey makes sure of that with its self-check.
    WipeWordList(target);
    target = source;
}

// ---- CComponentKey ---------------------------------------------------------

CComponentKey::CComponentKey(const Layout& layout, const char* algorithm, uint32_t keyBits) : m_layout(layout)
{
    m_sEncryptAlgorithm = algorithm;
    m_uiKeySize = keyBits;
    // Both sizes start out equal; SetPublicKeySize can change the public one alone.
    m_uiPublicKeySize = keyBits;
}

CComponentKey::CComponentKey(const CComponentKey& other) = default;

CComponentKey& CComponentKey::operator=(const CComponentKey& other)
{
    if (this != &other) {
        CKey::operator=(other);
        // The old numbers, private key included, are wiped before the new ones come in, so no copy
        // of them stays in freed memory.
        DiscardComponents();
        AssignList(m_ModulusOrCompX, other.m_ModulusOrCompX);
        AssignList(m_ExponentOrCompY, other.m_ExponentOrCompY);
        AssignList(m_PrivateKey, other.m_PrivateKey);
    }
    return *this;
}

CComponentKey::~CComponentKey()
{
    // Wipes the lists here, since the string destructors would free their memory without clearing
    // it.
    DiscardComponents();
}

bool CComponentKey::SetPublicKeySize(uint32_t bits)
{
    // The limit is the component area in bits: an area of 64 words allows 2048. A refused size
    // leaves the old one in place.
    if (!CheckPublicKeySize(bits, m_layout.areaWords * 32))
        return false;
    return CKey::SetPublicKeySize(bits);
}

bool CComponentKey::SetKeyAndPublicKeySize(uint32_t bits)
{
    // The qualified call runs the base setter itself, not an override in a derived class.
    CKey::SetKeySize(bits);
    return SetPublicKeySize(bits);
}

void CComponentKey::ClearComponent(WordList& list)
{
    // The words become zero but stay in the list, so its length still fits the key size.
    ClearList(list);
    m_bChanged = true;
}

void CComponentKey::ClearPrivateKey()
{
    ClearComponent(m_PrivateKey);
}

void CComponentKey::DiscardComponents()
{
    WipeWordList(m_ModulusOrCompX);
    WipeWordList(m_ExponentOrCompY);
    WipeWordList(m_PrivateKey);
}

bool CComponentKey::SetFromKeyRecord(const KeyRecord& record)
{
    SetIdAlgorithmHashFromRecord(record);
    // Must come before ComponentWords, which reads the size set here. A refused size ends the load
    // before the components are touched, but the ID, algorithm and hash are already replaced.
    if (!SetKeySize(record.KeySize()))
        return false;
    const uint32_t n = ComponentWords(m_layout.areaWords);
    // A key record holds only public numbers, so m_PrivateKey keeps what it had.
    return RecordToList(&record.words[m_layout.keyRecordModulusOrX], m_ModulusOrCompX, n) &&
           RecordToList(&record.words[m_layout.keyRecordExponentOrY], m_ExponentOrCompY, n);
}

KeyRecord CComponentKey::GetKeyRecord() const
{
    KeyRecord record;
    FillRecordHeader(record, true);
    // Fills only the words the key size calls for: 8 for a 256-bit ECDSA key, 17 for a 521-bit
    // one.
    const uint32_t n = ComponentWords(m_layout.areaWords);
    ListToRecord(m_ModulusOrCompX, &record.words[m_layout.keyRecordModulusOrX], n);
    ListToRecord(m_ExponentOrCompY, &record.words[m_layout.keyRecordExponentOrY], n);
    return record;
}

bool CComponentKey::SetFromDsRecord(const DsRecord& record)
{
    SetEncryptAlgorithmId(static_cast<int32_t>(record.DSAlgorithmID()));
    if (!SetKeySize(record.KeySize()))
        return false;
    SetHashAlgorithmId(record.HashAlgorithmID());
    const uint32_t n = ComponentWords(m_layout.areaWords);
    // The same two lists as for a key record, at the places the layout gives for a DS record. The
    // signature words of the record are not read here.
    return RecordToList(&record.words[m_layout.dsRecordModulusOrX], m_ModulusOrCompX, n) &&
           RecordToList(&record.words[m_layout.dsRecordExponentOrY], m_ExponentOrCompY, n);
}

DsRecord CComponentKey::GetDsRecord() const
{
    DsRecord record;
    FillDsRecordHeader(record);
    const uint32_t n = ComponentWords(m_layout.areaWords);
    ListToRecord(m_ModulusOrCompX, &record.words[m_layout.dsRecordModulusOrX], n);
    ListToRecord(m_ExponentOrCompY, &record.words[m_layout.dsRecordExponentOrY], n);
    return record;
}

bool CComponentKey::SetPrivateKey(const uint32_t* words, uint32_t count)
{
    // The count is the caller's choice and is not compared with the key size; the signing code,
    // for one, reads a whole area back through the getter.
    return WordsToStringList(words, m_PrivateKey, count);
}

bool CComponentKey::GetPrivateKey(uint32_t* words, uint32_t count) const
{
    return StringListToWords(m_PrivateKey, words, count);
}

bool CComponentKey::SetModulusOrCompX(const uint32_t* words, uint32_t count)
{
    return WordsToStringList(words, m_ModulusOrCompX, count);
}

bool CComponentKey::GetModulusOrCompX(uint32_t* words, uint32_t count) const
{
    return StringListToWords(m_ModulusOrCompX, words, count);
}

bool CComponentKey::SetExponentOrCompY(const uint32_t* words, uint32_t count)
{
    return WordsToStringList(words, m_ExponentOrCompY, count);
}

bool CComponentKey::GetExponentOrCompY(uint32_t* words, uint32_t count) const
{
    return StringListToWords(m_ExponentOrCompY, words, count);
}

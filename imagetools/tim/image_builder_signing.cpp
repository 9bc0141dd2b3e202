// The trust steps of the TIM writer: key records with their key hashes, the
// digital-signature block, the signature over the TIM (checked against the
// public key the TIM carries before it is installed), the self-hash of an
// unsigned TIM and the encrypted DTIM public key.

#include "imagetools/tim/image_builder.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include <sys/stat.h>
#include <unistd.h>

#include "imagetools/base/bin_file_writer.h"
#include "imagetools/base/log.h"
#include "imagetools/base/staged_file.h"
#include "imagetools/tim/encrypt_key.h"
#include "imagetools/tim/tim_crypto.h"
#include "imagetools/tim/tim_descriptor.h"
#include "imagetools/tim/tim_format.h"

namespace {

// Flushes after each line, so the text shows at once even when stdout is a pipe and
// block-buffered.
void ConsoleLine(const char* text)
{
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Key words wiped when they go.
struct SecretWords {
    // Starts at zero, so words that a loader does not fill read as zero high words of the number.
    uint32_t w[64] = {};
    // OPENSSL_cleanse, because a plain memset on an object about to die may be dropped by the
    // optimiser.
    ~SecretWords() { OPENSSL_cleanse(w, sizeof w); }
};

// The private key and both public components of a signing key, each read
// into `area` words.
struct SigningComponents {
    SecretWords d;
    SecretWords modulusOrX;
    SecretWords exponentOrY;

    // `area` must not exceed the 64 words of each member. The first component that cannot be read
    // ends the load; those already read are still wiped when the object is destroyed.
    bool Load(const CKey& key, uint32_t area)
    {
        return key.GetPrivateKey(d.w, area) && key.GetModulusOrCompX(modulusOrX.w, area) &&
               key.GetExponentOrCompY(exponentOrY.w, area);
    }
};

// Puts a signature into the signature block: `decoded` little-endian words
// of `bytes`, `count` of them per component. The block's lists follow the
// key size, so they are sized before the words are stored.
bool StoreSignature(CDigitalSignature& ds, const uint8_t* bytes, uint32_t decoded, uint32_t count)
{
    uint32_t words[64] = {};
    // Keeps the copy below inside `words`. For RSA `decoded` equals `count`; for ECDSA it is twice
    // `count`, so a 521-bit signature has 34 words, 17 for R and 17 for S.
    if (decoded > std::size(words))
        return false;
    for (uint32_t i = 0; i < decoded; ++i)
        words[i] = TimFormat::GetLe32(bytes + 4 * i);
    return ds.SetKeySize(ds.GetKeySize()) && ds.SetSignature(words, count);
}

void AppendWords(std::vector<uint8_t>& out, const uint32_t* words, uint32_t count, bool swapBytes)
{
    // The order of the words is kept in both modes; only the bytes inside a word change. With
    // swapBytes, 0x11223344 is appended as 11 22 33 44, without it as 44 33 22 11.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t w = words[i];
        if (swapBytes)
            CTimLib::SwapEndian32(words[i], w);
        TimFormat::AppendLe32(out, w);
    }
}

}  // namespace

// ---- Key records -------------------------------------------------------------

bool CImageBuilder::GenerateKeyHash(const CTimDescriptor& descriptor, KeyRecord& record)
{
    // The hash input depends on the TIM version. Up to 0x303FF it is the bare exponent followed by
    // the modulus; later versions put a four-byte tag first and the modulus before the exponent.
    // Whoever recomputes the hash must build exactly the same bytes.
    const uint32_t version = descriptor.GetTimHeader().Version;
    if (version <= 0x302FF) {
        // Old TIMs hash every key as the algorithm of the signing key.
        const CKey* dsKey = descriptor.GetDigitalSignature().GetKey();
        // Without a signing key the record keeps its own algorithm. The replaced value affects
        // only the hash: KeyRecord::ToTimBytes writes no algorithm word for these versions.
        if (dsKey)
            record.EncryptAlgorithmID() = dsKey->GetEncryptAlgorithmIdValue();
    }
    // The flag is masked off so that an encrypted key takes the branch of its base algorithm.
    const uint32_t algorithm = record.EncryptAlgorithmID() & ~kEncryptedKeyFlag;
    const uint32_t keySize = record.KeySize();
    const bool sha256 = record.HashAlgorithmID() == 32;
    const uint32_t* words = record.words.data();

    std::vector<uint8_t> input;
    if (algorithm == kAlgPkcs1v15Tessel || algorithm == kAlgPkcs1v15Ippcp) {
        const uint32_t n = keySize / 32;
        // Keeps the reads below within one component area of the record.
        if (n > kRsaAreaWords)
            return false;
        const uint32_t* exponent = words + KeyRecord::kExponentOrXWord;
        const uint32_t* modulus = words + KeyRecord::kModulusWord;
        if (version <= 0x303FF) {
            // Only the byte order inside each word differs between the two RSA algorithms here,
            // and only for these older versions.
            const bool swap = algorithm == kAlgPkcs1v15Tessel;
            AppendWords(input, exponent, n, swap);
            AppendWords(input, modulus, n, swap);
        } else {
            // The tag is picked by key size and hash: a 2048-bit key has 2048 / 32 = 64 words, so
            // with hash ID 32 it gets 0xA210 and with another hash 0xA200. Every other RSA size
            // shares the 0xA1 pair.
            TimFormat::AppendLe32(input, n == 64 ? (sha256 ? 0xA210 : 0xA200) : (sha256 ? 0xA110 : 0xA100));
            AppendWords(input, modulus, n, false);
            AppendWords(input, exponent, n, false);
        }
    } else if (IsEcdsaAlgorithm(algorithm)) {
        // KeyWordCount rounds up, since 521 bits do not fill whole words: 521 bits need 17 words,
        // 256 bits need 8.
        const uint32_t n = KeyWordCount(keySize);
        if (n > kEcdsaAreaWords)
            return false;
        // Older versions hash X and Y with no tag in front. 17 words, the 521-bit case, select the
        // 0xB3 pair.
        if (version > 0x303FF)
            TimFormat::AppendLe32(input, n == 17 ? (sha256 ? 0xB311 : 0xB301) : (sha256 ? 0xB111 : 0xB101));
        AppendWords(input, words + KeyRecord::kExponentOrXWord, n, false);
        AppendWords(input, words + KeyRecord::kEcdsaYWord, n, false);
    } else {
        // A key that is neither RSA nor ECDSA cannot be hashed in an older TIM. Newer ones hash
        // four zero bytes instead, so the result does not depend on the key's words.
        if (version <= 0x303FF)
            return false;
        TimFormat::AppendLe32(input, 0);
    }

    uint8_t digest[EVP_MAX_MD_SIZE] = {};
    const std::string hashName = HashIdToName(record.HashAlgorithmID());
    if (!DigestBuffer(input.data(), static_cast<uint32_t>(input.size()), hashName, digest))
        return false;
    const unsigned length = static_cast<unsigned>(EVP_MD_get_size(TimCrypto::DigestForName(hashName)));
    uint32_t* keyHash = record.KeyHash();
    // Cleared in full first, because a short digest does not fill the field: a 20-byte one sets
    // five words and the others must be zero.
    std::fill(keyHash, keyHash + KeyRecord::kKeyHashWords, 0u);
    // Copies whole words and stops at the end of the digest or of the field, whichever comes
    // first, so a digest longer than the field is cut.
    for (unsigned i = 0; i + 4 <= length && i / 4 < KeyRecord::kKeyHashWords; i += 4)
        keyHash[i / 4] = TimFormat::GetLe32(digest + i);
    return true;
}

bool CImageBuilder::ProcessKeyInfo(CTimDescriptor& descriptor)
{
    // A TIM in the container needs no output file. Otherwise the file is opened only if an earlier
    // step has not left it open.
    if (!TimInContainer() && !m_outputFile && !OpenTimForAppend())
        return false;
    const KeyList& keys = descriptor.GetKeyList();
    // The header is what tells a reader how many key records follow, so another count would make
    // it misread everything after them.
    if (descriptor.GetTimHeader().NumKeys != keys.size())
        return false;
    for (const auto& key : keys) {
        // A copy: the hash goes into the bytes written, while the key object in the descriptor
        // stays as it was.
        KeyRecord record = key->GetKeyRecord();
        // A failure part way leaves the records of the earlier keys already written to the TIM.
        if (!GenerateKeyHash(descriptor, record)) {
            PrintErrorLog("Error: Generating the Key Hash has failed!\n");
            return false;
        }
        // The hash must be in the record by now, since this step lays out and cuts the record for
        // the TIM version.
        const std::vector<uint8_t> bytes = record.ToTimBytes(descriptor.GetTimHeader().Version);
        if (!WriteTim(bytes.data(), bytes.size())) {
            PrintErrorLog("Error: %s write error\n", m_timPath.c_str());
            return false;
        }
    }
    return true;
}

// ---- Digital-signature block -------------------------------------------------

bool CImageBuilder::ProcessDsaInfo(CTimDescriptor& descriptor)
{
    // Works on a copy, because the word reversal and the size conversion below are meant for the
    // written bytes only. VerifyTimSignature later needs the descriptor's record in its normal
    // order and with its size in bits.
    DsRecord record = descriptor.GetDsRecord();
    if (!OpenTimForAppend())
        return false;
    const uint32_t version = descriptor.GetTimHeader().Version;
    const uint32_t hashId = record.HashAlgorithmID();
    const uint32_t algorithm = record.DSAlgorithmID();
    if ((hashId != 20 && hashId != 32 && hashId != 64) ||
        (version <= 0x303FF && algorithm != 1 && algorithm != 3 && !IsEcdsaAlgorithm(algorithm)))
        ConsoleLine("CalcHash failed in ProcessDsaInfo.");

    if (algorithm == kAlgPkcs1v15Tessel && version <= 0x303FF) {
        // This algorithm stores numbers most significant word first.
        const uint32_t n = std::min<uint32_t>(record.KeySize() / 32, kRsaAreaWords);
        // Reverses whole words, not the bytes in them, and only the n words the key uses. For a
        // 1024-bit key words 0 to 31 trade places and the unused rest of the area stays at the
        // end.
        std::reverse(&record.words[DsRecord::kRsaExponentWord], &record.words[DsRecord::kRsaExponentWord + n]);
        std::reverse(&record.words[DsRecord::kRsaModulusWord], &record.words[DsRecord::kRsaModulusWord + n]);
    }
    size_t wordCount = 0;
    if (IsEcdsaAlgorithm(algorithm)) {
        // Only the public part is written here. The signature covers the TIM including these
        // words, so it can be made and appended only afterwards, by InstallDigitalSignature.
        wordCount = TimFormat::kEcdsaDsPublicPartSize / 4;
    } else {
        // These versions store the key size in bytes, so 2048 becomes 256. It has to come after
        // the reversal above, which takes its word count from the size in bits.
        if (version <= 0x302FF)
            record.KeySize() = record.KeySize() / 8;
        wordCount = TimFormat::kRsaDsPublicPartSize / 4;
    }
    std::vector<uint8_t> bytes;
    AppendWords(bytes, record.words.data(), static_cast<uint32_t>(wordCount), false);
    if (!WriteTim(bytes.data(), bytes.size())) {
        PrintErrorLog("Error: %s write error\n", m_timPath.c_str());
        return false;
    }
    // Moves the buffered bytes to the file, so that a full disk is reported here and code that
    // reads the TIM back finds the block.
    if (m_outputFile && std::fflush(m_outputFile.get()) != 0) {
        PrintErrorLog("Error: %s write error\n", m_timPath.c_str());
        return false;
    }
    return true;
}

// ---- Signature over the TIM --------------------------------------------------

bool CImageBuilder::SignTim(CTimDescriptor& descriptor, uint32_t sizeToSign, bool ecdsa)
{
    // Signing works on the TIM as already written: it is read back, padded with zeros, signed into
    // m_signature and the descriptor, then verified. All parts that the signature covers must be
    // in place before this is called.
    const uint32_t lengthToSign = GetTimLengthToSign(descriptor);
    uint64_t present = 0;
    if (!TimSize(present) || present > 0xFFFFFFFFull)
        return false;
    uint32_t readSize = static_cast<uint32_t>(present);
    // A size that differs from the computed length and is below the TIM's own size limits the
    // read. With a computed length of 0x400, a sizeToSign of 0x300 and a TIM of 0x500 bytes, only
    // 0x300 bytes are read and signed.
    if (sizeToSign != lengthToSign && sizeToSign < readSize)
        readSize = sizeToSign;
    // Takes the larger of both sizes, rounded up to a multiple of four. A TIM of 0x500 bytes with
    // a sizeToSign of 0x802 gives a buffer of 0x804 bytes.
    const uint64_t bufferSize = (std::max<uint64_t>(readSize, sizeToSign) + 3) & ~uint64_t{3};
    std::vector<uint8_t> buffer;
    try {
        // The zero fill is part of what is signed: bytes past the end of the TIM count as zeros.
        buffer.assign(static_cast<size_t>(bufferSize), 0);
    } catch (const std::bad_alloc&) {
        if (!ecdsa)
            PrintErrorLog("  Error: Memory allocation for TimBuffer failed in EncryptTimImgWithRSA()!\n");
        return false;
    }
    uint32_t got = 0;
    if (!ReadTimFromStart(buffer.data(), readSize, got)) {
        // Saved before any other call can change errno.
        const int err = errno;
        PrintErrorLog("\nfread error:%d,%s\n", err, std::strerror(err));
        return false;
    }
    const std::string hashName = HashIdToName(descriptor.GetDsRecord().HashAlgorithmID());
    const uint32_t length = static_cast<uint32_t>(buffer.size());
    // Either call leaves its result in m_signature, which the check below reads, so signing has to
    // come first.
    if (ecdsa) {
        if (!CalcEcdsaSign(descriptor, buffer.data(), length, hashName)) {
            PrintErrorLog("CalcEcdsaSign error in EncryptTimImgWithECDSA.\n");
            return false;
        }
    } else if (!CalcRsaSign(descriptor, buffer.data(), length, hashName)) {
        PrintErrorLog("CalcRsaSign error in EncryptTimImgWithRSA.\n");
        return false;
    }
    // A private key that is not the one of the public words in the TIM
    // would make a TIM every boot ROM rejects: check before installing it.
    if (!VerifyTimSignature(descriptor, buffer.data(), length, hashName, ecdsa)) {
        PrintErrorLog("Error: the TIM signature does not verify with the public key in the TIM; "
                      "the signing key does not match it\n");
        return false;
    }
    return true;
}

bool CImageBuilder::VerifyTimSignature(const CTimDescriptor& descriptor, const uint8_t* data, uint32_t length,
                                       const std::string& hashName, bool ecdsa) const
{
    // Takes the public words from the DS record rather than from the key object, and the signature
    // from m_signature in the order the signing call left it. For the algorithm that stores words
    // reversed, it must therefore run before ReverseTimSignature.
    const DsRecord& ds = descriptor.GetDsRecord();
    const uint32_t keyBits = ds.KeySize();
    if (ecdsa) {
        const uint32_t words = KeyWordCount(keyBits);
        // Guards the fixed arrays r and s.
        if (words > kEcdsaAreaWords)
            return false;
        uint32_t r[kEcdsaAreaWords] = {}, s[kEcdsaAreaWords] = {};
        for (uint32_t i = 0; i < words; ++i) {
            // S follows directly after the words R uses. For 521 bits R takes bytes 0 to 67 and S
            // starts at byte 4 * 17 = 68.
            r[i] = TimFormat::GetLe32(m_signature + 4 * i);
            s[i] = TimFormat::GetLe32(m_signature + 4 * (words + i));
        }
        return TimCrypto::EcdsaVerify(data, length, r, s, hashName, &ds.words[DsRecord::kEcdsaXWord],
                                      &ds.words[DsRecord::kEcdsaYWord], keyBits);
    }
    const uint32_t keyBytes = keyBits / 8;
    if (keyBytes == 0 || keyBytes > TimCrypto::kMaxRsaKeyBytes)
        return false;
    return TimCrypto::RsaVerify(data, length, m_signature, keyBytes, hashName, &ds.words[DsRecord::kRsaExponentWord],
                                &ds.words[DsRecord::kRsaModulusWord], keyBytes);
}

bool CImageBuilder::EncryptTimImgWithRSA(CTimDescriptor& descriptor, uint32_t sizeToSign)
{
    return SignTim(descriptor, sizeToSign, false);
}

bool CImageBuilder::EncryptTimImgWithECDSA(CTimDescriptor& descriptor, uint32_t sizeToSign)
{
    return SignTim(descriptor, sizeToSign, true);
}

const CKey* CImageBuilder::StartSignature(CDigitalSignature& ds)
{
    // Done before the key is looked up, so a failed attempt leaves zeros and never the previous
    // signature. It also zeroes the tail behind a short RSA signature, which
    // InstallDigitalSignature writes out with the rest. The result is null when the block has no
    // key.
    OPENSSL_cleanse(m_signature, sizeof m_signature);
    return ds.GetKey();
}

bool CImageBuilder::CalcRsaSign(CTimDescriptor& descriptor, const uint8_t* data, uint32_t length,
                                const std::string& hashName)
{
    // Signs any message, not just a TIM: EncryptPublicKeyWithDs uses it for key components. Each
    // call overwrites both m_signature and the signature in this descriptor's block, so a result
    // must be taken before the next call.
    CDigitalSignature& ds = descriptor.GetDigitalSignature();
    const CKey* key = StartSignature(ds);
    if (!key)
        return false;
    const uint32_t keyBytes = key->GetKeySize() / 8;
    if (keyBytes == 0 || keyBytes > TimCrypto::kMaxRsaKeyBytes)
        return false;
    SigningComponents c;
    // Reads the full RSA area whatever the key size. The copies, private exponent included, are
    // wiped on every way out of this method.
    if (!c.Load(*key, kRsaAreaWords))
        return false;
    // Goes in as the capacity of the buffer and is read afterwards as the length of the signature
    // in bytes: 256 bytes become 64 words below.
    uint32_t sigLength = sizeof m_signature;
    if (!RsaSignBuffer(data, length, m_signature, &sigLength, hashName, c.d.w, c.exponentOrY.w, c.modulusOrX.w,
                       keyBytes))
        return false;
    return StoreSignature(ds, m_signature, sigLength / 4, sigLength / 4);
}

bool CImageBuilder::CalcEcdsaSign(CTimDescriptor& descriptor, const uint8_t* data, uint32_t length,
                                  const std::string& hashName)
{
    CDigitalSignature& ds = descriptor.GetDigitalSignature();
    const CKey* key = StartSignature(ds);
    if (!key)
        return false;
    const uint32_t keyBits = key->GetKeySize();
    const uint32_t words = KeyWordCount(keyBits);
    // Refuses a key whose components would not fit the area loaded below.
    if (words > kEcdsaAreaWords)
        return false;
    SigningComponents c;
    if (!c.Load(*key, kEcdsaAreaWords))
        return false;
    uint32_t sigLength = sizeof m_signature;
    // The size is passed in bytes, rounded up: 521 bits give 66, 256 bits give 32. EcdsaSignBuffer
    // turns exactly these two values back into bits. X goes before Y here, whereas the RSA call
    // takes the exponent before the modulus.
    if (!EcdsaSignBuffer(data, length, m_signature, &sigLength, hashName, c.d.w, c.modulusOrX.w, c.exponentOrY.w,
                         (keyBits + 7) / 8))
        return false;
    // R, then S, each `words` words.
    return StoreSignature(ds, m_signature, 2 * words, words);
}

void CImageBuilder::ReverseTimSignature(const CTimDescriptor& descriptor)
{
    const DsRecord& ds = descriptor.GetDsRecord();
    if (ds.DSAlgorithmID() != kAlgPkcs1v15Tessel)
        return;
    // Exchanges word i with word n-1-i and keeps the bytes inside each word. For 2048 bits, bytes
    // 0 to 3 trade places with bytes 252 to 255. A second call would undo the first, so it must
    // run once per signature.
    const uint32_t n = std::min<uint32_t>(ds.KeySize() / 32, kRsaAreaWords);
    for (uint32_t i = 0; i < n / 2; ++i)
        for (uint32_t b = 0; b < 4; ++b)
            std::swap(m_signature[4 * i + b], m_signature[4 * (n - 1 - i) + b]);
}

void CImageBuilder::ReverseDsSignature(DsRecord& record)
{
    if (record.DSAlgorithmID() != kAlgPkcs1v15Tessel)
        return;
    // The same word reversal as ReverseTimSignature, but on the signature words held in a DS
    // record; m_signature is not touched.
    const uint32_t n = std::min<uint32_t>(record.KeySize() / 32, kRsaAreaWords);
    std::reverse(&record.words[DsRecord::kRsaSignatureWord], &record.words[DsRecord::kRsaSignatureWord + n]);
}

bool CImageBuilder::InstallDigitalSignature(CTimDescriptor& descriptor)
{
    // Appends the signature behind what the TIM already holds. Any reversal of m_signature must be
    // done by now, because the bytes are written as they stand.
    if (!OpenTimForAppend())
        return false;
    bool ok;
    if (IsEcdsaAlgorithm(descriptor.GetDsRecord().DSAlgorithmID())) {
        // The record is used because m_signature packs S right behind R, while the TIM needs the
        // record's own layout. Everything from the R words to the end of the record is written.
        const DsRecord ds = descriptor.GetDigitalSignature().GetDsRecord();
        std::vector<uint8_t> bytes;
        AppendWords(bytes, &ds.words[DsRecord::kEcdsaRWord], DsRecord::kWordCount - DsRecord::kEcdsaRWord, false);
        ok = WriteTim(bytes.data(), bytes.size());
    } else {
        // The whole buffer is written, so the field has the same length for each RSA key size,
        // with zeros behind a shorter signature.
        ok = WriteTim(m_signature, sizeof m_signature);
    }
    if (ok && m_outputFile)
        ok = std::fflush(m_outputFile.get()) == 0;
    if (!ok)
        PrintErrorLog("Error: %s write error\n", m_timPath.c_str());
    return ok;
}

// ---- Self-hash of an unsigned TIM --------------------------------------------

bool CImageBuilder::InstallTimHash()
{
    // Reads the complete TIM, zeroes the hash field of its first image record, hashes the result
    // and stores the digest in that field. The size never changes, so the TIM can be written back
    // over itself.
    const bool inContainer = TimInContainer();
    // Logs the given error number and returns false, so that each failing step can return its
    // result directly.
    auto fail = [this](int err) {
        PrintLog("Save %s Blf file Failed,error:  %s with errno: %d\n", m_timPath.c_str(), std::strerror(err), err);
        return false;
    };

    // The TIM is read whole: it is a header of a few KiB, never an image.
    std::vector<uint8_t> tim;
    if (inContainer) {
        if (!m_container.Exists(m_timPath))
            return fail(ENOENT);
        const uint32_t size = m_container.GetEntrySize(m_timPath);
        tim.resize(size);
        if (m_container.Seek(m_timPath, 0, 0) != 0 ||
            (size > 0 && m_container.Read(tim.data(), 1, size, m_timPath) != size))
            return fail(EIO);
    } else {
        UniqueFile in(std::fopen(TimFilePath().c_str(), "rb"));
        if (!in)
            return fail(errno);
        struct stat st {};
        if (fstat(fileno(in.get()), &st) != 0 || st.st_size > 0xFFFFFFFF)
            return fail(errno ? errno : EFBIG);
        tim.resize(static_cast<size_t>(st.st_size));
        // An empty file skips the read and is turned down by the size check below.
        if (!tim.empty() && std::fread(tim.data(), 1, tim.size(), in.get()) != tim.size())
            return fail(EIO);
    }

    // Checked in two steps: the header must be complete before its version can be read, and only
    // the version tells how long the image record behind it is. A record size of 0 is refused as
    // well.
    if (tim.size() < sizeof(TimHeaderRecord))
        return fail(EINVAL);
    const TimHeaderRecord header = TimFormat::ParseHeader(tim.data());
    const uint32_t recordSize = TimFormat::ImageRecordSize(header.Version);
    if (recordSize == 0 || tim.size() < sizeof(TimHeaderRecord) + recordSize)
        return fail(EINVAL);
    uint8_t* recordBytes = tim.data() + sizeof(TimHeaderRecord);
    const ImageInfoRecord record = TimFormat::ParseImageRecord(recordBytes, recordSize);
    const uint32_t hashId = record.HashAlgorithmID;
    // With any other hash ID there is no hash to install, so the TIM is left untouched and this
    // counts as success.
    if (hashId != 20 && hashId != 32 && hashId != 64)
        return true;

    const uint32_t hashBytes = 4 * TimFormat::HashWords(recordSize);
    uint8_t* hashField = recordBytes + TimFormat::kHashOffset;
    // The hashed range can include the field that holds the hash, so the field must count as
    // zeros. Otherwise a second run would hash the old digest and get another value.
    std::fill(hashField, hashField + hashBytes, 0);
    TimCrypto::CDigestStream digest;
    // The record's size may exceed the TIM. With 0x1000 bytes to hash and a TIM of 0xC00, all
    // 0xC00 bytes are hashed and UpdateFill accounts for the other 0x400. A smaller size hashes
    // just the start. The minimum keeps the unsigned difference from wrapping.
    const uint64_t covered = std::min<uint64_t>(record.ImageSizeToHash, tim.size());
    if (!digest.Init(HashIdToName(hashId)) || !digest.Update(tim.data(), static_cast<size_t>(covered)) ||
        !digest.UpdateFill(record.ImageSizeToHash - covered))
        return fail(EINVAL);
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (!digest.Final(out, &length))
        return fail(EINVAL);
    // A digest longer than the field is cut; a shorter one leaves the zeros set above behind it.
    std::copy(out, out + std::min(length, hashBytes), hashField);

    if (inContainer) {
        if (m_container.Seek(m_timPath, 0, 0) != 0 || !m_container.Write(tim.data(), 1, tim.size(), m_timPath))
            return fail(EIO);
        return true;
    }
    if (!m_stagedPath.empty()) {
        // The staged TIM is this build's own file, renamed into place only
        // when the build succeeds: it is rewritten where it is.
        UniqueFile staged(std::fopen(m_stagedPath.c_str(), "rb+"));
        if (!staged)
            return fail(errno);
        // The mode "rb+" does not truncate, but the same number of bytes is written from the
        // start, so no old data is left over. The flush brings a write error out before the file
        // is closed.
        const bool ok = std::fwrite(tim.data(), 1, tim.size(), staged.get()) == tim.size() &&
                        std::fflush(staged.get()) == 0;
        const int err = errno;
        // fclose stands first so that the file is closed even if the write failed. It is called by
        // hand, instead of leaving it to UniqueFile, because its result can be the first sign of a
        // failed write.
        if (!(std::fclose(staged.release()) == 0 && ok))
            return fail(errno ? errno : err);
        return true;
    }
    // Written beside the TIM and renamed over it: a failed write leaves the
    // TIM as it was.
    CStagedFile outFile;
    // Only the owner can read the file while it is incomplete; the final mode opens it to others.
    if (!outFile.Open(m_timPath, 0600))
        return fail(errno);
    outFile.SetFinalMode(0644);
    if (!outFile.Write(tim.data(), tim.size()) || !outFile.Commit()) {
        // Saved before Discard, which may change errno. EIO is used when no error number was set.
        const int err = errno ? errno : EIO;
        outFile.Discard();
        return fail(err);
    }
    return true;
}

// ---- Encrypted DTIM public key -----------------------------------------------

bool CImageBuilder::EncryptPublicKeyWithDs(CTimDescriptor& dtimDescriptor, CTimDescriptor& signingDescriptor,
                                           const CKey& key, CEncryptKey& encrypted)
{
    // A block is an RSA signature over words of `key`, made with the key of signingDescriptor; the
    // hash, algorithm and size come from the DTIM's key. CalcRsaSign overwrites m_signature and
    // the signing descriptor's signature, so a TIM signature still needed must be taken out before
    // this call.
    CDigitalSignature& dtimSignature = dtimDescriptor.GetDigitalSignature();
    const CKey* dsKey = dtimSignature.GetKey();
    if (!dsKey)
        return false;
    const KeyRecord record = key.GetKeyRecord();
    // n counts the words of the key to be protected, w the words of one signature block. Both are
    // limited because they index fixed areas.
    const uint32_t n = KeyWordCount(record.KeySize());
    const uint32_t w = KeyWordCount(dsKey->GetKeySize());
    if (n > kRsaAreaWords || w > kRsaAreaWords)
        return false;

    encrypted.SetKeyIdTag("ENCK");
    encrypted.SetHashAlgorithmId(dsKey->GetHashAlgorithmIdValue());
    encrypted.SetEncryptAlgorithmId(static_cast<int32_t>(dsKey->GetEncryptAlgorithmIdValue()));
    encrypted.SetKeySize(dsKey->GetKeySize());
    encrypted.SetPublicKeySize(dsKey->GetKeySize());

    const uint32_t algorithm = dsKey->GetEncryptAlgorithmIdValue();
    // An ECDSA key gets only the identity and sizes set above: no blocks are stored and
    // SetEncrypted is not called.
    if (IsEcdsaAlgorithm(algorithm))
        return true;

    const uint32_t* exponent = &record.words[KeyRecord::kExponentOrXWord];
    const uint32_t* modulus = &record.words[KeyRecord::kModulusWord];
    // Passes `ok` through, so a caller can report and return in one step. errorLog selects the
    // error log instead of the console for a failure.
    auto report = [](bool ok, bool errorLog) {
        if (ok)
            ConsoleLine("\nSuccessfully encrypted Public Key modulus with DS!");
        else if (errorLog)
            PrintErrorLog("\nError: Failed to encrypt Public Key modulus with DS!\n");
        else
            ConsoleLine("\nError: Failed to encrypt Public Key modulus with DS!");
        return ok;
    };

    if (algorithm == kAlgPkcs1v15Tessel) {
        // The exponent as a big-endian byte string.
        std::vector<uint8_t> message;
        // Starts at the highest word and its highest byte. With n = 64 and an exponent of
        // 0x00010001, the message is 252 zero bytes followed by 00 01 00 01.
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t word = exponent[n - 1 - i];
            for (int b = 3; b >= 0; --b)
                message.push_back(static_cast<uint8_t>(word >> (8 * b)));
        }
        // For this algorithm only the exponent is signed, giving a single block; the branch below
        // signs modulus and exponent separately.
        const bool signedOk = CalcRsaSign(signingDescriptor, message.data(), static_cast<uint32_t>(message.size()),
                                          dsKey->GetHashAlgorithmName());
        if (!report(signedOk, true))
            return false;
        DsRecord reloaded = dtimSignature.GetDsRecord();
        ReverseDsSignature(reloaded);
        dtimSignature.SetFromDsRecord(reloaded);
        // A signing key of another size than the DTIM key leaves no w words
        // to take: the block would stay zero and be marked encrypted.
        uint32_t block[64] = {};
        if (!signingDescriptor.GetDigitalSignature().GetSignature(block, w) || !encrypted.SetEncryptedBlock1(block, w))
            return report(false, true);
        encrypted.SetEncrypted(true);
        return true;
    }

    auto signWords = [&](const uint32_t* words, uint32_t* out) {
        std::vector<uint8_t> message;
        AppendWords(message, words, n, false);
        // The signature is copied out at once, since the next call of this lambda replaces it in
        // the signing descriptor.
        const bool ok = CalcRsaSign(signingDescriptor, message.data(), static_cast<uint32_t>(message.size()),
                                    dsKey->GetHashAlgorithmName()) &&
                        signingDescriptor.GetDigitalSignature().GetSignature(out, w);
        return report(ok, false);
    };
    uint32_t modulusSignature[64] = {};
    uint32_t exponentSignature[64] = {};
    // Both signatures must succeed before either is stored. The modulus goes to block 2 and the
    // exponent to block 1, although the modulus is signed first.
    if (!signWords(modulus, modulusSignature) || !signWords(exponent, exponentSignature))
        return false;
    if (!encrypted.SetEncryptedBlock2(modulusSignature, w) || !encrypted.SetEncryptedBlock1(exponentSignature, w))
        return false;
    // Set last, so that a key is not marked encrypted while one of its blocks is missing.
    encrypted.SetEncrypted(true);
    return true;
}

// ---- Crypto wrappers -----------------------------------------------------------

bool CImageBuilder::RsaSignBuffer(const uint8_t* data, uint32_t length, uint8_t* signature,
                                  uint32_t* signatureLength, const std::string& hashName,
                                  const uint32_t* privateExponent, const uint32_t* publicExponent,
                                  const uint32_t* modulus, uint32_t keyBytes)
{
    return TimCrypto::RsaSign(data, length, signature, signatureLength, hashName, privateExponent, publicExponent,
                              modulus, keyBytes);
}

bool CImageBuilder::EcdsaSignBuffer(const uint8_t* data, uint32_t length, uint8_t* signature,
                                    uint32_t* signatureLength, const std::string& hashName,
                                    const uint32_t* privateKey, const uint32_t* x, const uint32_t* y,
                                    uint32_t keyBytes)
{
    // Converts by table because 66 * 8 would give 528 instead of 521. Any other length becomes 0
    // bits.
    const uint32_t keyBits = keyBytes == 32 ? 256 : keyBytes == 66 ? 521 : 0;
    return TimCrypto::EcdsaSign(data, length, signature, signatureLength, hashName, privateKey, x, y, keyBits);
}

bool CImageBuilder::RsaVerifyBuffer(const uint8_t* digest, uint32_t length, const uint8_t* signature,
                                    uint32_t signatureLength, const uint32_t* /*privateExponent*/,
                                    const uint32_t* publicExponent, const uint32_t* modulus, uint32_t keyBytes)
{
    // Expects a finished digest, unlike RsaVerify, which takes the data and hashes it. The private
    // exponent is not needed to verify and is ignored.
    return TimCrypto::RsaVerifyDigest(digest, length, signature, signatureLength, publicExponent, modulus,
                                      keyBytes);
}

#pragma once

// Binary layout of a TIM file: the 56-byte header, the image records in
// their four sizes, the reserved area framing and the digital-signature
// block. Every word is stored little-endian whatever the host.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TimHeaderRecord {
    uint32_t Version;
    uint32_t Identifier;
    uint32_t Trusted;
    uint32_t IssueDate;
    uint32_t OEMUniqueID;
    uint32_t QsmSaveStateFlashSignature;
    uint32_t QsmSaveStateFlashEntryAddress;
    uint32_t QsmSaveStateBackupEntryAddress;
    uint32_t Reserved0;
    uint32_t Reserved1;
    uint32_t BootFlashSign;
    uint32_t NumImages;
    uint32_t NumKeys;
    uint32_t SizeOfReserved;
};
static_assert(sizeof(TimHeaderRecord) == 56, "TIM header is 14 words");

// One image record with every field any version has; the version decides
// how many of them reach the file (see TimFormat::ImageRecordSize).
struct ImageInfoRecord {
    uint32_t ImageID = 0;
    uint32_t NextImageID = 0;
    uint32_t FlashEntryAddr = 0;
    uint32_t LoadAddr = 0;
    uint32_t ImageSize = 0;
    uint32_t ImageSizeToHash = 0;
    uint32_t HashAlgorithmID = 0;
    uint32_t Hash[16] = {};
    uint32_t PartitionNumber = 0;
    uint32_t Reserved[3] = {};
};

namespace TimFormat {

constexpr uint32_t kTimIdentifier = 0x54494D48;    // "TIMH"
constexpr uint32_t kReservedHeaderId = 0x4F505448; // "OPTH"
constexpr uint32_t kTermPackageId = 0x5465726D;    // "Term"
constexpr uint32_t kPatchPackageId = 0x48544658;   // "HTFX"
constexpr uint32_t kTermPackageSize = 8;
constexpr uint32_t kDsRecordSize = 812;
constexpr uint32_t kDsRecordWords = 203;
constexpr uint32_t kRsaSignatureAreaSize = 256;
constexpr uint32_t kEcdsaSignatureAreaSize = 632;
constexpr uint32_t kRsaDsPublicPartSize = 556;   // words 0-138
constexpr uint32_t kEcdsaDsPublicPartSize = 180; // words 0-44
constexpr uint32_t kEcdsaSignatureWord = 45;     // R, then S at word 62
constexpr uint32_t kRsaSignatureWord = 139;

// Hash algorithm ids of the records: the digest length in bytes.
constexpr uint32_t kHashSha160 = 20;
constexpr uint32_t kHashSha256 = 32;
constexpr uint32_t kHashSha512 = 64;

// Size of one image record for the lengths the rest of the system computes
// (60, 64, 96 or 108 bytes). Versions the writer refuses still get a size.
uint32_t ImageRecordSizeForLength(uint32_t version);
// Size of one key record for the same purpose (560, 564 or 596 bytes).
uint32_t KeyRecordSizeForLength(uint32_t version);

// Size of one image record as the writer writes it; 0 for the versions the
// writer does not produce (below 0x30101 and 0x30401-0x304FF).
uint32_t ImageRecordSize(uint32_t version);
// Words of the Hash field for a record size (8 for 60/64, 16 for 96/108).
uint32_t HashWords(uint32_t recordSize);
// Byte offset of the Hash field inside a record.
constexpr uint32_t kHashOffset = 28;

// "SHA-160" 20, "SHA-256" 32, "SHA-512" 64 (text compared after upper-casing
// by the caller), anything else 0.
uint32_t HashNameToId(const std::string& upperName);
// Signature algorithms 5 and 6 are ECDSA; every other id signs as RSA.
inline bool IsEcdsaAlgorithm(uint32_t id) { return id == 5 || id == 6; }

void PutLe32(uint8_t* out, uint32_t value);
uint32_t GetLe32(const uint8_t* in);
void AppendLe32(std::vector<uint8_t>& out, uint32_t value);

std::vector<uint8_t> SerializeHeader(const TimHeaderRecord& header);
TimHeaderRecord ParseHeader(const uint8_t* bytes);  // 56 bytes
// recordSize must be one of the four record sizes.
std::vector<uint8_t> SerializeImageRecord(const ImageInfoRecord& record, uint32_t recordSize);
ImageInfoRecord ParseImageRecord(const uint8_t* bytes, uint32_t recordSize);

}  // namespace TimFormat

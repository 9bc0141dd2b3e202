/*
 * Translates TIM header and image records between structs and their little-endian file bytes, and
 * tells how large records are for a given TIM version. The record size steers the layout: callers
 * derive it from the version, and the image serializer and parser use it to decide how many hash
 * words and which trailing fields are present. Each serializer and its parser must list the fields
 * in the same order.
 */
#include "imagetools/tim/tim_format.h"

#include "imagetools/base/little_endian.h"

namespace TimFormat {

// The sizes follow from the layout: 7 leading words and 8 hash words make 60 bytes, a partition
// number makes 64, 16 hash words instead of 8 make 96, and the reserved words bring it to 108.
// Every version gets a size here, even one that ImageRecordSize rejects.
uint32_t ImageRecordSizeForLength(uint32_t version)
{
    if (version <= 0x301FF)
        return 60;
    if (version <= 0x303FF)
        return 64;
    if (version == 0x30400)
        return 96;
    return 108;
}

uint32_t KeyRecordSizeForLength(uint32_t version)
{
    if (version <= 0x302FF)
        return 560;
    if (version <= 0x303FF)
        return 564;
    return 596;
}

// Stricter than ImageRecordSizeForLength: 0 means the version has no known image record. Version
// 0x30402 gives 0 here but 108 there, so test for 0 before using the result as a stride.
uint32_t ImageRecordSize(uint32_t version)
{
    if (version < 0x30101)
        return 0;
    if (version > 0x30400 && version <= 0x304FF)
        return 0;
    return ImageRecordSizeForLength(version);
}

// Records of 60 and 64 bytes carry 8 hash words (32 bytes); those of 96 and 108 carry 16 (64
// bytes).
uint32_t HashWords(uint32_t recordSize)
{
    return recordSize >= 96 ? 16 : 8;
}

// The comparison is exact, so the caller must pass upper case; "sha-256" yields 0, like any
// unknown name.
uint32_t HashNameToId(const std::string& upperName)
{
    if (upperName == "SHA-160")
        return kHashSha160;
    if (upperName == "SHA-256")
        return kHashSha256;
    if (upperName == "SHA-512")
        return kHashSha512;
    return 0;
}

void PutLe32(uint8_t* out, uint32_t value)
{
    le::Put32(out, value);
}

uint32_t GetLe32(const uint8_t* in)
{
    return le::Get32(in);
}

void AppendLe32(std::vector<uint8_t>& out, uint32_t value)
{
    le::Append32(out, value);
}

// Writes word by word, so the bytes do not depend on the host's byte order.
std::vector<uint8_t> SerializeHeader(const TimHeaderRecord& h)
{
    std::vector<uint8_t> out;
    out.reserve(sizeof(TimHeaderRecord));
    for (uint32_t w : {h.Version, h.Identifier, h.Trusted, h.IssueDate, h.OEMUniqueID,
                       h.QsmSaveStateFlashSignature, h.QsmSaveStateFlashEntryAddress,
                       h.QsmSaveStateBackupEntryAddress, h.Reserved0, h.Reserved1, h.BootFlashSign,
                       h.NumImages, h.NumKeys, h.SizeOfReserved})
        AppendLe32(out, w);
    return out;
}

// Reads 56 bytes without a length check, so the caller must make sure they are there. Word i comes
// from offset 4 * i; NumImages, at index 11, is read from byte 44.
TimHeaderRecord ParseHeader(const uint8_t* b)
{
    TimHeaderRecord h{};
    uint32_t* fields[] = {&h.Version, &h.Identifier, &h.Trusted, &h.IssueDate, &h.OEMUniqueID,
                          &h.QsmSaveStateFlashSignature, &h.QsmSaveStateFlashEntryAddress,
                          &h.QsmSaveStateBackupEntryAddress, &h.Reserved0, &h.Reserved1,
                          &h.BootFlashSign, &h.NumImages, &h.NumKeys, &h.SizeOfReserved};
    for (size_t i = 0; i < std::size(fields); ++i)
        *fields[i] = GetLe32(b + 4 * i);
    return h;
}

// The output matches recordSize only for 60, 64, 96 or 108. In the two shorter forms, hash words
// past the eighth are not written.
std::vector<uint8_t> SerializeImageRecord(const ImageInfoRecord& r, uint32_t recordSize)
{
    std::vector<uint8_t> out;
    out.reserve(recordSize);
    for (uint32_t w : {r.ImageID, r.NextImageID, r.FlashEntryAddr, r.LoadAddr, r.ImageSize,
                       r.ImageSizeToHash, r.HashAlgorithmID})
        AppendLe32(out, w);
    const uint32_t hashWords = HashWords(recordSize);
    for (uint32_t i = 0; i < hashWords; ++i)
        AppendLe32(out, r.Hash[i]);
    if (recordSize >= 64)
        AppendLe32(out, r.PartitionNumber);
    if (recordSize >= 108)
        for (uint32_t w : r.Reserved)
            AppendLe32(out, w);
    return out;
}

// The caller guarantees recordSize readable bytes. The hash starts at byte 28, so the partition
// number lies at 60 in a 64-byte record but at 92 in the longer ones; the running offset takes
// care of this.
ImageInfoRecord ParseImageRecord(const uint8_t* b, uint32_t recordSize)
{
    ImageInfoRecord r;
    uint32_t* head[] = {&r.ImageID, &r.NextImageID, &r.FlashEntryAddr, &r.LoadAddr,
                        &r.ImageSize, &r.ImageSizeToHash, &r.HashAlgorithmID};
    size_t off = 0;
    for (uint32_t* f : head) {
        *f = GetLe32(b + off);
        off += 4;
    }
    const uint32_t hashWords = HashWords(recordSize);
    for (uint32_t i = 0; i < hashWords; ++i, off += 4)
        r.Hash[i] = GetLe32(b + off);
    if (recordSize >= 64) {
        r.PartitionNumber = GetLe32(b + off);
        off += 4;
    }
    if (recordSize >= 108)
        for (uint32_t& w : r.Reserved) {
            w = GetLe32(b + off);
            off += 4;
        }
    return r;
}

}  // namespace TimFormat

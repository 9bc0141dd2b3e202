#pragma once

#include <cstddef>
#include <cstdint>

// The reliable-data (RD) file: the image of the device's reliable-data
// flash area. All words are 32-bit little-endian.
//
//   header, 20 bytes: magic 0xCAFECAFE, Adler-32 checksum, format word
//                     0x1019, two reserved words 0
//   entries back to back from offset 20, each a 136-byte header
//     (id, length word, 116-byte name with "\" folder separators, words
//     A, B, C) followed by its data; the length word holds the data length
//     with its padding in bits 0-23 and the padding count in bits 24-31
//   the end word 0xDADADADA, then 0xFF up to the size limit (not for web
//   data). A length word of 0xFFFFFFFF (erased flash) also ends the entries.
namespace rnd {

inline constexpr uint32_t kMagic = 0xCAFECAFE;
inline constexpr uint32_t kFormatWord = 0x1019;
inline constexpr uint32_t kEndWord = 0xDADADADA;
inline constexpr uint32_t kErasedWord = 0xFFFFFFFF;
inline constexpr size_t kHeaderSize = 20;
inline constexpr size_t kChecksumOffset = 4;
inline constexpr size_t kChecksumStart = 8;
inline constexpr size_t kEntryHeaderSize = 136;
inline constexpr size_t kNameOffset = 8;
inline constexpr size_t kNameSize = 116;   // what a reader takes as the name
inline constexpr size_t kNameArea = 128;   // what the builder clears and fills
inline constexpr size_t kWordAOffset = 124;
inline constexpr size_t kWordBOffset = 128;
inline constexpr uint32_t kMaxDataLength = 0xFFFFFF;
inline constexpr uint32_t kMaxSizeLimit = 0x20000;

inline constexpr uint32_t kIdImei = 0xCAFE0010;
inline constexpr uint32_t kIdMep = 0xCAFE0015;
inline constexpr uint32_t kIdNvm = 0xCAFE0020;
inline constexpr uint32_t kIdSerialNumber = 0xCAFE0025;
inline constexpr uint32_t kIdApn = 0xCAFE0170;
inline constexpr uint32_t kIdWebData = 0xCAFE1000;

// A MEP record's last 21 bytes start on a 16-byte boundary of the entry data.
inline constexpr uint32_t kMepTailSize = 21;
// The MEP record sizes the device knows: 162 and 166 (the two record
// layouts) and 258, 2036 and 2040.
inline constexpr uint32_t kMepRecordSizes[] = {162, 166, 258, 2036, 2040};
bool IsAllowedMepSize(uint32_t recordSize);
// The entry data length (record, gap before its tail) a record of that size
// is stored as.
uint32_t MepDataLength(uint32_t recordSize);
// The record size whose entry data has that length; 0 when none has. The
// record itself carries no length: its first word is network data.
uint32_t MepRecordSize(uint32_t dataLength);
inline constexpr uint32_t kImeiTerminatedSize = 256;

// Running Adler-32 (RFC 1950) over more bytes; start with 1.
uint32_t Adler32(uint32_t adler, const uint8_t* data, size_t size);

}  // namespace rnd

// The size of a finished RD file without web data, and the bound on the
// source data of a request that carries an IMEI: 0x20000 unless a front end
// lowered it. Values above 0x20000 (the builder's staging buffer) are taken
// as 0x20000.
uint32_t GetRndSizeLimit();
void SetRndSizeLimit(uint32_t limit);

// The number of bytes that pad a length to a multiple of 16 (0 when aligned).
uint32_t GetPadSize16(uint32_t length);

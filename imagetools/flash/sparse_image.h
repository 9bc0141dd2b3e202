#pragma once

#include <cstdint>
#include <string>

// The sparse image form the rom-copy tools read and write. The magic and
// the chunk codes are Android's, but the file header is 32 bytes and every
// chunk header 16 (a reserved word before the chunk size); all numbers are
// little-endian:
//   file header:  u32 magic, u16 major 1, u16 minor 0, u16 file header size
//                 32, u16 chunk header size 16, u32 block size, u32 total
//                 blocks of the raw image, u32 total chunks, u32 checksum
//                 (not checked), u32 reserved;
//   chunk header: u16 type, u16 reserved, u32 reserved, u32 chunk size in
//                 blocks, u32 total size in bytes with the header.
// A raw chunk carries its blocks; a don't-care chunk carries nothing and
// reads as zeros. The raw image is block size x total blocks bytes.
namespace sparse {

constexpr uint32_t kMagic = 0xED26FF3A;
constexpr uint16_t kMajorVersion = 1;
constexpr uint16_t kMinorVersion = 0;
constexpr uint32_t kFileHeaderSize = 32;
constexpr uint32_t kChunkHeaderSize = 16;
constexpr uint16_t kChunkRaw = 0xCAC1;
constexpr uint16_t kChunkDontCare = 0xCAC3;

struct FileHeader {
    uint32_t magic = kMagic;
    uint16_t majorVersion = kMajorVersion;
    uint16_t minorVersion = kMinorVersion;
    uint16_t fileHeaderSize = kFileHeaderSize;
    uint16_t chunkHeaderSize = kChunkHeaderSize;
    uint32_t blockSize = 0;
    uint32_t totalBlocks = 0;
    uint32_t totalChunks = 0;
    uint32_t checksum = 0;
    uint32_t reserved = 0;

    uint64_t RawSize() const { return uint64_t(blockSize) * totalBlocks; }
};

struct ChunkHeader {
    uint16_t type = kChunkRaw;
    uint16_t reserved1 = 0;
    uint32_t reserved2 = 0;
    uint32_t chunkSize = 0;  // in blocks
    uint32_t totalSize = 0;  // bytes, header included
};

void EncodeFileHeader(const FileHeader& header, uint8_t out[kFileHeaderSize]);
FileHeader DecodeFileHeader(const uint8_t in[kFileHeaderSize]);
void EncodeChunkHeader(const ChunkHeader& header, uint8_t out[kChunkHeaderSize]);
ChunkHeader DecodeChunkHeader(const uint8_t in[kChunkHeaderSize]);

// The reason a header is refused, as the expander prints it; null for a
// usable header. Besides magic and versions, the block size must be above 0
// and a multiple of 4, and a header with chunks must have blocks.
const char* CheckFileHeader(const FileHeader& header);

}  // namespace sparse

// Expands the sparse image `sparsePath` into the open descriptor `outFd`,
// its first raw byte at `outOffset` (the descriptor's position is not used
// or moved). Don't-care blocks are left as holes: they read as zeros
// wherever the descriptor's file was not written before, which is where the
// caller places them. Prints the step and, on failure, the one line the
// sparse format error names. The output never grows past the raw size the
// header states, whatever the chunks claim. `rawSize` gets that size.
bool ExpandSparseImageToFd(const std::string& sparsePath, int outFd, uint64_t outOffset,
                           const std::string& rawName, uint64_t& rawSize);

// Reads and checks the file header of a sparse image; prints the failure.
bool ReadSparseFileHeader(const std::string& sparsePath, sparse::FileHeader& header);

// Expands into a new file at `rawPath` (staged: nothing is left under that
// name after a failure).
bool ExpandSparseImage(const std::string& sparsePath, const std::string& rawPath);

// Writes the raw image `sourcePath` as a sparse image at `destinationPath`
// (staged: nothing is left under that name after a failure) with the block
// size given (above 0, a multiple of 4). A length that is not a whole
// number of blocks is taken as padded with zero bytes; the source is only
// read. Maximal runs of all-zero blocks become don't-care chunks, runs of
// other blocks raw chunks, cut only where a chunk's byte count would no
// longer fit its 32-bit field. Holes of the source are skipped without
// being read. Streams through one buffer of 1 MiB; prints the step and, on
// failure, one line.
bool ConvertRawToSparse(const std::string& sourcePath, const std::string& destinationPath, uint32_t blockSize);

#include "imagetools/flash/sparse_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "imagetools/base/fd_copy.h"
#include "imagetools/base/file_utils.h"
#include "imagetools/base/little_endian.h"
#include "imagetools/base/log.h"
#include "imagetools/base/staged_file.h"
#include "imagetools/base/unique_file.h"

namespace sparse {

void EncodeFileHeader(const FileHeader& h, uint8_t out[kFileHeaderSize])
{
    le::Put32(out, h.magic);
    le::Put16(out + 4, h.majorVersion);
    le::Put16(out + 6, h.minorVersion);
    le::Put16(out + 8, h.fileHeaderSize);
    le::Put16(out + 10, h.chunkHeaderSize);
    le::Put32(out + 12, h.blockSize);
    le::Put32(out + 16, h.totalBlocks);
    le::Put32(out + 20, h.totalChunks);
    le::Put32(out + 24, h.checksum);
    le::Put32(out + 28, h.reserved);
}

FileHeader DecodeFileHeader(const uint8_t in[kFileHeaderSize])
{
    FileHeader h;
    h.magic = le::Get32(in);
    h.majorVersion = le::Get16(in + 4);
    h.minorVersion = le::Get16(in + 6);
    h.fileHeaderSize = le::Get16(in + 8);
    h.chunkHeaderSize = le::Get16(in + 10);
    h.blockSize = le::Get32(in + 12);
    h.totalBlocks = le::Get32(in + 16);
    h.totalChunks = le::Get32(in + 20);
    h.checksum = le::Get32(in + 24);
    h.reserved = le::Get32(in + 28);
    return h;
}

void EncodeChunkHeader(const ChunkHeader& h, uint8_t out[kChunkHeaderSize])
{
    le::Put16(out, h.type);
    le::Put16(out + 2, h.reserved1);
    le::Put32(out + 4, h.reserved2);
    le::Put32(out + 8, h.chunkSize);
    le::Put32(out + 12, h.totalSize);
}

ChunkHeader DecodeChunkHeader(const uint8_t in[kChunkHeaderSize])
{
    ChunkHeader h;
    h.type = le::Get16(in);
    h.reserved1 = le::Get16(in + 2);
    h.reserved2 = le::Get32(in + 4);
    h.chunkSize = le::Get32(in + 8);
    h.totalSize = le::Get32(in + 12);
    return h;
}

const char* CheckFileHeader(const FileHeader& h)
{
    if (h.magic != kMagic)
        return "Parse sparse file error:Sparse_BadMagic.\n";
    // Blocks of no size, or chunks with no blocks to fill, describe no
    // image; block sizes that are not whole words no writer makes.
    if (h.majorVersion != kMajorVersion || h.fileHeaderSize != kFileHeaderSize ||
        h.chunkHeaderSize != kChunkHeaderSize || h.blockSize == 0 || h.blockSize % 4 != 0 ||
        (h.totalBlocks == 0 && h.totalChunks != 0))
        return "Parse sparse file error:Sparse_IncompatibleFormat.\n";
    return nullptr;
}

}  // namespace sparse

namespace {

constexpr const char* kWriteError = "Parse sparse file error:Sparse_WriteError.\n";
constexpr const char* kLengthExceeded = "Parse sparse file error:SparseImageLengthLimitExceeded.\n";

UniqueFile OpenSparse(const std::string& path)
{
    if (path.empty()) {
        PrintErrorLog("File name is empty.\n");
        return nullptr;
    }
    UniqueFile file(OpenRegularFile(path, "rb"));
    if (!file)
        PrintErrorLog("Open file failed,file name:%s\n", path.c_str());
    return file;
}

bool ReadHeader(int fd, sparse::FileHeader& header)
{
    uint8_t bytes[sparse::kFileHeaderSize];
    if (!ReadFdAt(fd, bytes, sizeof bytes, 0)) {
        PrintErrorLog("Parse sparse file error:Sparse_BadMagic.\n");
        return false;
    }
    header = sparse::DecodeFileHeader(bytes);
    if (const char* reason = sparse::CheckFileHeader(header)) {
        PrintErrorLog("%s", reason);
        return false;
    }
    return true;
}

}  // namespace

bool ReadSparseFileHeader(const std::string& sparsePath, sparse::FileHeader& header)
{
    const UniqueFile file = OpenSparse(sparsePath);
    return file && ReadHeader(fileno(file.get()), header);
}

bool ExpandSparseImageToFd(const std::string& sparsePath, int outFd, uint64_t outOffset, const std::string& rawName,
                           uint64_t& rawSize)
{
    PrintLog("Transfer sparse image to raw image.\nSparse image:%s\nRaw image:%s\n", sparsePath.c_str(),
             rawName.c_str());
    PrintLog("Please waiting......\n");
    const UniqueFile file = OpenSparse(sparsePath);
    if (!file)
        return false;
    const int inFd = fileno(file.get());
    sparse::FileHeader header;
    if (!ReadHeader(inFd, header))
        return false;

    const uint64_t expected = header.RawSize();
    const uint64_t blockSize = header.blockSize;
    uint64_t inOffset = sparse::kFileHeaderSize;
    uint64_t written = 0;
    for (uint32_t i = 0; i < header.totalChunks; ++i) {
        uint8_t bytes[sparse::kChunkHeaderSize];
        if (!ReadFdAt(inFd, bytes, sizeof bytes, inOffset)) {
            PrintErrorLog("%s", kWriteError);
            return false;
        }
        inOffset += sparse::kChunkHeaderSize;
        const sparse::ChunkHeader chunk = sparse::DecodeChunkHeader(bytes);
        const uint64_t chunkBytes = uint64_t(chunk.chunkSize) * blockSize;
        if (chunk.type == sparse::kChunkRaw) {
            if (chunk.totalSize != sparse::kChunkHeaderSize + chunkBytes) {
                PrintErrorLog("Parse sparse file error:Sparse_BadChunkSize.\n");
                return false;
            }
        } else if (chunk.type == sparse::kChunkDontCare) {
            if (chunk.totalSize != sparse::kChunkHeaderSize) {
                PrintErrorLog("Parse sparse file error:Sparse_BogusDontCareChunk.\n");
                return false;
            }
        } else {
            PrintErrorLog("Parse sparse file error:Sparse_UnknownChunkId.\n");
            return false;
        }
        // The header's raw size bounds what may be written, checked before
        // every chunk: chunk counts must not be able to fill the disk.
        if (chunkBytes > expected - written) {
            PrintErrorLog("%s", kLengthExceeded);
            return false;
        }
        if (chunk.type == sparse::kChunkRaw) {
            const int64_t copied = CopyFdRange(inFd, inOffset, outFd, outOffset + written, chunkBytes);
            if (copied < 0) {
                PrintErrorLog("Write raw image failed:%s\n", rawName.c_str());
                return false;
            }
            if (static_cast<uint64_t>(copied) != chunkBytes) {
                PrintErrorLog("%s", kWriteError);
                return false;
            }
            StartWriteback(outFd, outOffset + written, chunkBytes);
            inOffset += chunkBytes;
        }
        written += chunkBytes;
    }

    struct stat st {};
    if (fstat(inFd, &st) != 0 || static_cast<uint64_t>(st.st_size) != inOffset) {
        PrintErrorLog("%s", kWriteError);
        return false;
    }
    if (written != expected) {
        PrintErrorLog("%s", kLengthExceeded);
        return false;
    }
    rawSize = written;
    return true;
}

bool ExpandSparseImage(const std::string& sparsePath, const std::string& rawPath)
{
    if (rawPath.empty()) {
        PrintErrorLog("File name is empty.\n");
        return false;
    }
    CStagedFile out;
    if (!out.Open(rawPath)) {
        PrintErrorLog("Open file failed,file name:%s\n", rawPath.c_str());
        return false;
    }
    uint64_t rawSize = 0;
    if (!ExpandSparseImageToFd(sparsePath, out.Descriptor(), 0, rawPath, rawSize))
        return false;
    // Trailing don't-care blocks are holes that only the length creates.
    if (ftruncate(out.Descriptor(), static_cast<off_t>(rawSize)) != 0 || !out.Commit()) {
        PrintErrorLog("Write raw image failed:%s\n", rawPath.c_str());
        return false;
    }
    return true;
}

/*
 * Converts between raw images and the sparse form in both directions. Expanding checks the file
 * header, then walks the chunks in file order with one position in the sparse file and one in the
 * raw image: raw chunks are copied, don't-care chunks only move the raw position on. Converting
 * splits the source into runs of zero and other blocks, which SparseChunkWriter turns into chunks;
 * the file header goes out last, because its totals are known only then. The functions that take
 * an output path write to a staged file, and Commit is their last step.
 */
#include "imagetools/flash/sparse_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "imagetools/base/fd_copy.h"
#include "imagetools/base/file_utils.h"
#include "imagetools/base/little_endian.h"
#include "imagetools/base/log.h"
#include "imagetools/base/staged_file.h"
#include "imagetools/base/unique_file.h"

namespace sparse {

// Each field goes to a fixed offset instead of the struct being copied whole, so the bytes depend
// neither on struct padding nor on the machine's byte order. DecodeFileHeader must use the same
// offsets.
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

// Only unpacks: every default of the struct is overwritten with what the file holds, so the result
// means nothing until CheckFileHeader has accepted it.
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

// The type and sizes come back unchecked; ExpandSparseImageToFd tests them against each other
// before it uses them.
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

// The minor version is not looked at. Zero blocks with zero chunks passes, since that is what an
// empty source converts to.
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

// Prints the reason itself when it returns null, so callers just return false.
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

// A file too short for a header is reported as a bad magic. `header` is assigned before it is
// checked, so after a false return it may hold the refused values.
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

    // A product of two 32-bit fields, so it cannot overflow 64 bits.
    const uint64_t expected = header.RawSize();
    const uint64_t blockSize = header.blockSize;
    // Position of the next unread byte of the sparse file. After the loop it must equal the file's
    // size.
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
        // Widened before multiplying: 0x100000 blocks of 4096 bytes are 4 GiB, which would wrap to
        // 0 in 32 bits.
        const uint64_t chunkBytes = uint64_t(chunk.chunkSize) * blockSize;
        if (chunk.type == sparse::kChunkRaw) {
            // Compared in 64 bits, so a chunk whose real size does not fit the 32-bit field cannot
            // match by wrapping. Three blocks of 4096 bytes must state 16 + 12288 = 12304.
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
            // Both offsets are passed explicitly; `written` counts from the image's first byte, so
            // `outOffset` is added for each chunk.
            const int64_t copied = CopyFdRange(inFd, inOffset, outFd, outOffset + written, chunkBytes);
            if (copied < 0) {
                PrintErrorLog("Write raw image failed:%s\n", rawName.c_str());
                return false;
            }
            // A count short of the chunk is reported as an error of the sparse file, a negative
            // one above as an error of the output.
            if (static_cast<uint64_t>(copied) != chunkBytes) {
                PrintErrorLog("%s", kWriteError);
                return false;
            }
            StartWriteback(outFd, outOffset + written, chunkBytes);
            inOffset += chunkBytes;
        }
        // Don't-care chunks advance this too, which is how their range is skipped in the output.
        // Each accepted chunk fitted in the remainder, so `written` stays at or below `expected`
        // and the subtraction above cannot wrap.
        written += chunkBytes;
    }

    struct stat st {};
    // The file must end right after its last chunk; extra bytes behind it are refused.
    if (fstat(inFd, &st) != 0 || static_cast<uint64_t>(st.st_size) != inOffset) {
        PrintErrorLog("%s", kWriteError);
        return false;
    }
    // Too many blocks were stopped in the loop, so this catches too few: a header stating 10
    // blocks with chunks covering 8 fails here, under the same message.
    if (written != expected) {
        PrintErrorLog("%s", kLengthExceeded);
        return false;
    }
    // Set only on success. After a failure the chunks before the bad one may already be in
    // `outFd`, and cleaning up is left to the caller.
    rawSize = written;
    return true;
}

bool ExpandSparseImage(const std::string& sparsePath, const std::string& rawPath)
{
    if (rawPath.empty()) {
        PrintErrorLog("File name is empty.\n");
        return false;
    }
    // Opened before the sparse image is looked at; each early return below leaves without Commit.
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

namespace {

// One buffer of this size streams the source: large enough that a read
// costs little per block, small enough for any machine.
constexpr uint64_t kConvertBuffer = uint64_t(1) << 20;

bool AllZero(const uint8_t* bytes, size_t size)
{
    // Comparing the block with itself shifted by one byte shows that every byte equals the next,
    // so a zero first byte makes them all zero. For 00 00 05 the comparison is 00 00 against 00
    // 05, which fails.
    return size == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, size - 1) == 0);
}

// The chunks of the sparse file as they are written: each header goes out
// first as a placeholder and is written again with its counts when the run
// ends, so the data follows it without being held back.
class SparseChunkWriter {
public:
    // `blockSize` must not be zero, as it divides here. With 4096-byte blocks a raw chunk holds at
    // most 4294967279 / 4096 = 1048575 blocks.
    SparseChunkWriter(int fd, uint32_t blockSize) : m_fd(fd), m_blockSize(blockSize)
    {
        // Raw chunks are cut where their byte count would pass its field.
        m_maxRawBlocks = (uint64_t(UINT32_MAX) - sparse::kChunkHeaderSize) / blockSize;
    }

    // Adds `count` blocks of one kind; raw blocks come with their bytes.
    bool Add(bool zero, const uint8_t* bytes, uint64_t count)
    {
        while (count > 0) {
            // A run stays open across calls, so blocks of one kind from successive windows join in
            // one chunk. It ends when the kind changes or a raw chunk is full; zero runs are not
            // cut, because their byte size is the header alone.
            if (m_open && (m_zero != zero || (!zero && m_blocks == m_maxRawBlocks)) && !EndRun())
                return false;
            if (!m_open && !StartRun(zero))
                return false;
            uint64_t take = count;
            // With room for 5 more blocks and 10 to add, 5 are taken now, and the next pass closes
            // the full chunk and opens another for the rest.
            if (!zero)
                take = std::min(take, m_maxRawBlocks - m_blocks);
            if (!zero) {
                const uint64_t size = take * m_blockSize;
                if (!WriteFdAt(m_fd, bytes, size, m_offset))
                    return false;
                bytes += size;
                m_offset += size;
                m_rawBytes += size;
            }
            // Zero blocks are only counted; no bytes are written for them.
            m_blocks += take;
            m_totalBlocks += take;
            count -= take;
        }
        return true;
    }

    // Must be called after the last Add, or the last chunk keeps its all-zero placeholder header.
    // With no run open there is nothing to do, so an empty source succeeds.
    bool Finish() { return !m_open || EndRun(); }

    uint64_t Offset() const { return m_offset; }
    uint64_t Chunks() const { return m_chunks; }
    uint64_t TotalBlocks() const { return m_totalBlocks; }
    uint64_t RawBytes() const { return m_rawBytes; }

private:
    // Expects the previous run to be closed, since it overwrites the remembered header position.
    // Moving the offset past the header lets the run's data follow at once.
    bool StartRun(bool zero)
    {
        m_open = true;
        m_zero = zero;
        m_blocks = 0;
        m_headerOffset = m_offset;
        m_offset += sparse::kChunkHeaderSize;
        uint8_t placeholder[sparse::kChunkHeaderSize] = {};
        return WriteFdAt(m_fd, placeholder, sizeof placeholder, m_headerOffset);
    }

    bool EndRun()
    {
        sparse::ChunkHeader chunk;
        chunk.type = m_zero ? sparse::kChunkDontCare : sparse::kChunkRaw;
        // Fits because ConvertRawToSparse refuses sources of more than UINT32_MAX blocks, and a
        // run cannot be longer than the image.
        chunk.chunkSize = static_cast<uint32_t>(m_blocks);
        chunk.totalSize = static_cast<uint32_t>(sparse::kChunkHeaderSize + (m_zero ? 0 : m_blocks * m_blockSize));
        uint8_t bytes[sparse::kChunkHeaderSize];
        sparse::EncodeChunkHeader(chunk, bytes);
        m_open = false;
        ++m_chunks;
        return WriteFdAt(m_fd, bytes, sizeof bytes, m_headerOffset);
    }

    int m_fd;
    uint64_t m_blockSize;
    uint64_t m_maxRawBlocks = 0;
    // Starts behind the file header, whose 32 bytes ConvertRawToSparse fills in at the end.
    uint64_t m_offset = sparse::kFileHeaderSize;
    uint64_t m_headerOffset = 0;
    // Blocks in the open run only; m_totalBlocks runs over all chunks.
    uint64_t m_blocks = 0;
    uint64_t m_totalBlocks = 0;
    uint64_t m_chunks = 0;
    uint64_t m_rawBytes = 0;
    bool m_open = false;
    bool m_zero = false;
};

// Where the next byte that may not be zero lies at or after `offset`: the
// file's holes read as zeros and need no reading. `end` when only holes
// follow; `offset` itself when the file system cannot tell.
uint64_t NextData(int fd, uint64_t offset, uint64_t end)
{
    const off_t data = lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
    if (data < 0)
        return errno == ENXIO ? end : offset;
    // The file may have grown since its length was taken; the cap keeps the caller's count of hole
    // blocks within that length.
    return std::min<uint64_t>(static_cast<uint64_t>(data), end);
}

// Feeds every block of the source to the writer.
bool ConvertBlocks(int inFd, uint64_t length, uint32_t blockSize, std::vector<uint8_t>& buffer,
                   SparseChunkWriter& writer)
{
    // Rounded up, so a partial last block counts: 10000 bytes in 4096-byte blocks make 3.
    const uint64_t blocks = (length + blockSize - 1) / blockSize;
    const uint64_t windowBlocks = buffer.size() / blockSize;
    uint64_t block = 0;
    while (block < blocks) {
        const uint64_t at = block * blockSize;
        // Whole blocks inside a hole are zeros without a read.
        const uint64_t data = NextData(inFd, at, length);
        // Rounded down, so a block that is only partly hole gets read. At offset 4096 with data
        // from 20000, 15904 / 4096 gives 3 blocks to skip, and the read starts at 16384, before
        // the data. A partial last block inside a hole also gives 0 here and is read.
        const uint64_t holeBlocks = std::min<uint64_t>((data - at) / blockSize, blocks - block);
        if (holeBlocks > 0) {
            if (!writer.Add(true, nullptr, holeBlocks))
                return false;
            block += holeBlocks;
            continue;
        }
        const uint64_t count = std::min(windowBlocks, blocks - block);
        // Stops at the end of the source: a window of 3 blocks over 10000 bytes reads 10000, and
        // the other 2288 are filled in below.
        const uint64_t wanted = std::min<uint64_t>(count * blockSize, length - at);
        if (!ReadFdAt(inFd, buffer.data(), wanted, at))
            return false;
        // The last block is padded with zeros.
        std::fill(buffer.begin() + static_cast<ptrdiff_t>(wanted),
                  buffer.begin() + static_cast<ptrdiff_t>(count * blockSize), 0);
        // Runs of one kind inside the window go to the writer together.
        uint64_t runStart = 0;
        bool runZero = AllZero(buffer.data(), blockSize);
        // Runs one step past the last block so that the final run is flushed too; the `i < count`
        // tests keep that step from reading beyond the window. Two zero blocks and two others give
        // Add calls at i = 2 and i = 4.
        for (uint64_t i = 1; i <= count; ++i) {
            const bool zero = i < count && AllZero(buffer.data() + i * blockSize, blockSize);
            if (i < count && zero == runZero)
                continue;
            if (!writer.Add(runZero, buffer.data() + runStart * blockSize, i - runStart))
                return false;
            runStart = i;
            runZero = zero;
        }
        block += count;
    }
    return true;
}

}  // namespace

bool ConvertRawToSparse(const std::string& sourcePath, const std::string& destinationPath, uint32_t blockSize)
{
    PrintLog("\nTransfering raw image to sparse image, please waiting...\n");
    struct stat st {};
    if (sourcePath.empty() || ::stat(sourcePath.c_str(), &st) != 0) {
        PrintErrorLog("Get file size failed: %s.\n", sourcePath.c_str());
        return false;
    }
    const UniqueFile in(OpenRegularFile(sourcePath, "rb"));
    if (!in) {
        PrintErrorLog("Open file failed:%s\n", sourcePath.c_str());
        return false;
    }
    const int inFd = fileno(in.get());
    // Taken again from the open descriptor, so the length belongs to the file being read even if
    // the path was replaced meanwhile.
    if (fstat(inFd, &st) != 0) {
        PrintErrorLog("Get file size failed: %s.\n", sourcePath.c_str());
        return false;
    }
    const uint64_t length = static_cast<uint64_t>(st.st_size);
    // The zero test must come first, because the last condition divides by the block size. The
    // upper limit guarantees that the buffer holds at least one block.
    if (blockSize == 0 || blockSize % 4 != 0 || blockSize > kConvertBuffer ||
        (length + blockSize - 1) / blockSize > UINT32_MAX) {
        PrintErrorLog("Convert file length error.\n");
        return false;
    }
    CStagedFile out;
    if (destinationPath.empty() || !out.Open(destinationPath)) {
        PrintErrorLog("Open file failed:%s\n", destinationPath.c_str());
        return false;
    }
    // A work file: it reaches the disk with the next sync of its folder.
    out.DeferSync();
    std::vector<uint8_t> buffer;
    try {
        // Cut to whole blocks, as ConvertBlocks works in block units: 12288-byte blocks give 85 of
        // them, 1044480 bytes.
        buffer.resize(kConvertBuffer / blockSize * blockSize);
    } catch (const std::bad_alloc&) {
        PrintErrorLog("Malloc memory failed.\n");
        return false;
    }
    const int outFd = out.Descriptor();
    SparseChunkWriter writer(outFd, blockSize);
    if (!ConvertBlocks(inFd, length, blockSize, buffer, writer) || !writer.Finish()) {
        PrintErrorLog("Parse sparse file error:Sparse_WriteError.\n");
        return false;
    }
    const uint64_t blocks = (length + blockSize - 1) / blockSize;
    if (writer.TotalBlocks() != blocks || writer.Chunks() > UINT32_MAX) {
        PrintErrorLog("Convert file length error.\n");
        return false;
    }
    // Magic, versions and header sizes come from the struct's defaults.
    sparse::FileHeader header;
    header.blockSize = blockSize;
    header.totalBlocks = static_cast<uint32_t>(blocks);
    header.totalChunks = static_cast<uint32_t>(writer.Chunks());
    uint8_t bytes[sparse::kFileHeaderSize];
    sparse::EncodeFileHeader(header, bytes);
    struct stat written {};
    // The size must add up to the parts written: one raw chunk of 3 blocks of 4096 bytes and one
    // don't-care chunk make 32 + 2 * 16 + 12288 = 12352. Commit stands last in the chain, so it
    // runs only when all before it succeeded.
    if (!WriteFdAt(outFd, bytes, sizeof bytes, 0) || fstat(outFd, &written) != 0 ||
        static_cast<uint64_t>(written.st_size) !=
            sparse::kFileHeaderSize + sparse::kChunkHeaderSize * writer.Chunks() + writer.RawBytes() ||
        !out.Commit()) {
        PrintErrorLog("Parse sparse file error:Sparse_WriteError.\n");
        return false;
    }
    return true;
}

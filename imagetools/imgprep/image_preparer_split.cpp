// Cutting images that do not fit into one FBF file: plain images into byte
// ranges, sparse images at chunk boundaries into sparse images of their own.
// A piece is a range of its image (after a new header for a sparse piece):
// it is written as a file of its own only when asked; otherwise the FBF
// writer copies its bytes from the image.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imagetools/base/bin_file_reader.h"
#include "imagetools/base/fd_copy.h"
#include "imagetools/base/file_utils.h"
#include "imagetools/base/log.h"
#include "imagetools/base/text_utils.h"
#include "imagetools/base/tim_lib.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/blf/blf_parser.h"
#include "imagetools/imgprep/image_preparer.h"

namespace {

constexpr uint32_t kSparseMagic = 0xED26FF3A;
constexpr size_t kSparseHeader = 32;
constexpr size_t kChunkHeader = 16;
constexpr uint16_t kChunkRaw = 0xCAC1;
constexpr uint16_t kChunkDontCare = 0xCAC3;

uint32_t Le32(const uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

void PutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A piece file made for writing; null after the message of the kind of
// piece (the path, the system's error text and number).
binfile::UniqueFile CreatePieceFile(const std::string& piecePath, bool sparse)
{
    binfile::UniqueFile out(fopen(piecePath.c_str(), "wb"));
    if (!out) {
        const int error = errno;
        if (sparse)
            PrintLog("Open file %s failed,error:  %s with errno: %d\n", piecePath.c_str(), strerror(error), error);
        else
            PrintLog("Save %s Blf file Failed,error:  %s with errno: %d\n", piecePath.c_str(), strerror(error), error);
    }
    return out;
}

// The piece's head, then `length` bytes of the image from `offset`, into
// the piece file, which is closed; false when a byte did not reach it.
bool WritePieceFile(binfile::UniqueFile out, const uint8_t* head, size_t headSize, int image, uint64_t offset,
                    uint64_t length)
{
    const int fd = fileno(out.get());
    return WriteFdAt(fd, head, headSize, 0) &&
           CopyFdRange(image, offset, fd, headSize, length) == static_cast<int64_t>(length) &&
           fclose(out.release()) == 0;
}

// An image that is itself a piece has no file to cut; pieces never exceed
// the limit they were cut for, so only a caller's mistake gets here.
bool RefusePieceOfPiece(const CImageDescription& image)
{
    if (image.GetPiece() == nullptr)
        return false;
    PrintErrorLog("Error: %s is a piece of %s and cannot be cut again\n", image.GetImageFilePath().c_str(),
                  image.GetPiece()->source.c_str());
    return true;
}

}  // namespace

std::string CImagePreparer::SplitPieceName(int n, const std::string& source)
{
    const size_t slash = source.rfind('/');
    const std::string file = slash == std::string::npos ? source : source.substr(slash + 1);
    // Two images of one file name in different folders must not share
    // piece files.
    std::string name = std::to_string(n) + "_" + file;
    for (int k = 1;; ++k) {
        auto [it, added] = m_SplitNames.emplace(name, source);
        if (added || it->second == source)
            return m_TempSplitFolder + "/" + name;
        name = std::to_string(n) + "_" + std::to_string(k) + "_" + file;
    }
}

// The flash addresses of a piece at `address`, in the BLF's format.
static void SetPieceAddress(CImageDescription& piece, uint64_t address, uint32_t blfFormat)
{
    char text[32];
    if (blfFormat == 1) {
        piece.SetFlashEntryAddress(CTimLib::ToHex40String(address));
        snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(address >> 9));
        piece.SetFlashEntryBlockAddress(text);
        piece.SetTimFlashEntryAddress(text);
    } else {
        snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(address));
        piece.SetFlashEntryAddress(text);
        piece.SetTimFlashEntryAddress(text);
    }
}

bool CImagePreparer::SplitImagesForFBF(ImageList& list)
{
    PreSplitLargeImages(list, FbfRoom(0) - 4096, false, true);
    return true;
}

bool CImagePreparer::SplitSingleImage(uint64_t limit, ImageList& list, const CImageDescription& image,
                                      bool pieceFiles)
{
    if (limit == 0 || RefusePieceOfPiece(image))
        return false;
    CreateFolder(m_TempSplitFolder);
    const std::string& path = image.GetImageFilePath();
    uint64_t size = GetFileSizeByStat(path);
    if (!image.GetImageEnable())
        return true;
    binfile::UniqueFile in(fopen(path.c_str(), "rb"));
    if (!in) {
        PrintErrorLog("Error: Can't open  %s file!\n", path.c_str());
        return false;
    }
    uint64_t eraseLeft = image.GetImageEraseSize() != 0 ? image.GetImageEraseSize() : size;
    std::string addressText = image.GetFlashEntryAddress();
    uint64_t address = StringToUInt64(addressText);
    const uint32_t format = m_BlfSettings.FlashAddress40Bit;
    const std::string identity = FileIdentity(fileno(in.get()));
    uint64_t offset = 0;
    for (int n = 1; size != 0; ++n) {
        auto piece = std::make_unique<CImageDescription>(image);
        const std::string piecePath = SplitPieceName(n, path);
        binfile::UniqueFile out;
        if (pieceFiles && !(out = CreatePieceFile(piecePath, false)))
            return false;
        piece->SetImageFilePath(piecePath);
        SetPieceAddress(*piece, address, format);
        if (format != 1)
            piece->SetFlashEntryBlockAddress(CBlfParser::GetBlockAddressText(piece->GetFlashEntryAddress()));
        const uint64_t part = std::min(size, limit);
        // The last piece erases what is left of the image's erase size, and
        // never less than itself: an erase size below the file's leaves none.
        const uint64_t erase = part < size ? part : std::max(eraseLeft, part);
        char text[32];
        snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(erase));
        piece->SetImageEraseSize(static_cast<uint32_t>(erase));
        piece->SetEraseSizeText(text);
        if (pieceFiles) {
            if (!WritePieceFile(std::move(out), nullptr, 0, fileno(in.get()), offset, part)) {
                PrintErrorLog("Write split piece %s of %s failed\n", piecePath.c_str(), path.c_str());
                return false;
            }
        } else {
            piece->SetPiece({path, offset, part, {}, identity});
        }
        piece->SetImageSize(static_cast<uint32_t>(part));
        list.push_back(std::move(piece));
        size -= part;
        offset += part;
        eraseLeft = eraseLeft > part ? eraseLeft - part : 0;
        address += part;
    }
    return true;
}

namespace {

// The file header of a sparse image (32-byte file header, 16-byte chunk
// headers) and what the pieces take from it.
struct SparseHeader {
    uint8_t bytes[kSparseHeader] = {};
    uint64_t blockSize = 0;
    uint64_t rawSize = 0;  // the expanded image
    uint32_t chunks = 0;
};

// False after a message for a file that is no sparse image of this form.
bool ReadSparseHeader(FILE* in, const std::string& path, SparseHeader& h)
{
    if (fread(h.bytes, 1, sizeof h.bytes, in) != sizeof h.bytes) {
        PrintErrorLog("Read file failed.%s\n", path.c_str());
        return false;
    }
    const uint16_t fileHeaderSize = static_cast<uint16_t>(h.bytes[8] | (h.bytes[9] << 8));
    const uint16_t chunkHeaderSize = static_cast<uint16_t>(h.bytes[10] | (h.bytes[11] << 8));
    if (Le32(h.bytes) != kSparseMagic || fileHeaderSize != kSparseHeader || chunkHeaderSize != kChunkHeader) {
        PrintErrorLog("Sparse file format error.%s\n", path.c_str());
        return false;
    }
    h.blockSize = Le32(h.bytes + 12);
    h.rawSize = h.blockSize * Le32(h.bytes + 16);
    h.chunks = Le32(h.bytes + 20);
    if (h.chunks != 0 && h.blockSize == 0) {
        PrintErrorLog("Sparse file format error.%s\n", path.c_str());
        return false;
    }
    return true;
}

// The data bytes that follow a chunk header and the bytes the chunk expands
// to; the message of a chunk this splitter refuses, or null.
const char* CheckSparseChunk(const uint8_t* chunk, uint64_t blockSize, uint64_t& expanded, uint64_t& data)
{
    const uint16_t type = static_cast<uint16_t>(chunk[0] | (chunk[1] << 8));
    expanded = uint64_t(Le32(chunk + 8)) * blockSize;
    const uint64_t total = Le32(chunk + 12);
    data = 0;
    if (type == kChunkRaw) {
        if (total != expanded + kChunkHeader)
            return "Sparse Error:Sparse_BadChunkSize.\n";
        data = expanded;
    } else if (type == kChunkDontCare) {
        if (total != kChunkHeader)
            return "Sparse Error:Sparse_BogusDontCareChunk.\n";
    } else {
        return "Sparse Error:Sparse_UnknownChunkId.\n";
    }
    return nullptr;
}

// The pieces of one sparse image, each a sparse image of its own: the
// image's header with the piece's own block and chunk counts, then the
// piece's chunks as they lie in the image, and an erase size of its expanded
// size (the last piece what is left of the image's).
class CSparsePieces {
public:
    CSparsePieces(const CImageDescription& image, const SparseHeader& header, uint32_t format, ImageList& list,
                  int imageFd, bool pieceFiles, std::function<std::string(int)> pieceName)
        : m_image(image), m_header(header), m_format(format), m_list(list), m_imageFd(imageFd),
          m_pieceFiles(pieceFiles), m_identity(FileIdentity(imageFd)), m_pieceName(std::move(pieceName)),
          m_eraseLeft(image.GetImageEraseSize() != 0 ? image.GetImageEraseSize() : header.rawSize)
    {
    }

    // A new piece at `address` whose chunks start at `offset` of the image.
    bool Start(uint64_t address, uint64_t offset)
    {
        m_entry = std::make_unique<CImageDescription>(m_image);
        m_bytes = kSparseHeader;
        m_expanded = 0;
        m_chunks = 0;
        m_start = offset;
        const std::string piecePath = m_pieceName(m_count);
        if (m_pieceFiles &&
            !(m_file = CreatePieceFile(piecePath, true)))
            return false;
        m_entry->SetImageFilePath(piecePath);
        SetPieceAddress(*m_entry, address, m_format);
        ++m_count;
        return true;
    }

    // The next chunk of the image (its header and `data` bytes) joins the
    // piece.
    void Add(uint64_t data, uint64_t expanded)
    {
        m_bytes += kChunkHeader + data;
        m_expanded += expanded;
        ++m_chunks;
    }

    // The piece's header made and the piece written or described; the piece
    // joins the list.
    bool Finish(bool last)
    {
        std::vector<uint8_t> head(m_header.bytes, m_header.bytes + kSparseHeader);
        PutLe32(head.data() + 16, static_cast<uint32_t>(m_expanded / m_header.blockSize));
        PutLe32(head.data() + 20, m_chunks);
        const uint64_t chunkBytes = m_bytes - kSparseHeader;
        if (m_pieceFiles) {
            if (!WritePieceFile(std::move(m_file), head.data(), head.size(), m_imageFd, m_start, chunkBytes))
                return false;
        } else {
            m_entry->SetPiece({m_image.GetImageFilePath(), m_start, chunkBytes, std::move(head), m_identity});
        }
        const uint64_t erase = last ? std::max(m_eraseLeft, m_expanded) : m_expanded;
        m_eraseLeft = m_eraseLeft > m_expanded ? m_eraseLeft - m_expanded : 0;
        char text[32];
        snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(erase));
        m_entry->SetImageEraseSize(static_cast<uint32_t>(erase));
        m_entry->SetEraseSizeText(text);
        m_entry->SetImageSize(static_cast<uint32_t>(m_bytes));
        m_list.push_back(std::move(m_entry));
        return true;
    }

    uint64_t Bytes() const { return m_bytes; }
    uint64_t Expanded() const { return m_expanded; }
    uint32_t Chunks() const { return m_chunks; }

private:
    const CImageDescription& m_image;
    const SparseHeader& m_header;
    uint32_t m_format;
    ImageList& m_list;
    int m_imageFd;
    bool m_pieceFiles;
    std::string m_identity;  // of the image before its chunks were read
    std::function<std::string(int)> m_pieceName;
    uint64_t m_eraseLeft;
    std::unique_ptr<CImageDescription> m_entry;
    binfile::UniqueFile m_file;
    uint64_t m_start = 0;
    uint64_t m_bytes = 0;
    uint64_t m_expanded = 0;
    uint32_t m_chunks = 0;
    int m_count = 0;
};

bool Fail(const char* message)
{
    if (message != nullptr)
        PrintLog("%s", message);
    return false;
}

}  // namespace

bool CImagePreparer::SplitSparseImage(uint64_t limit, ImageList& list, const CImageDescription& image,
                                      bool pieceFiles)
{
    PrintLog("SplitSparseImage......");
    if (RefusePieceOfPiece(image))
        return false;
    CreateFolder(m_TempSplitFolder);
    const std::string& path = image.GetImageFilePath();
    std::string addressText = image.GetFlashEntryAddress();
    uint64_t address = StringToUInt64(addressText);
    binfile::UniqueFile in(fopen(path.c_str(), "rb"));
    if (!in) {
        PrintErrorLog("Error: Can't open  %s file!\n", path.c_str());
        return false;
    }
    SparseHeader header;
    if (!ReadSparseHeader(in.get(), path, header))
        return false;
    if (header.chunks == 0)
        return true;
    const int fd = fileno(in.get());
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return Fail(nullptr);
    const auto fileSize = static_cast<uint64_t>(st.st_size);
    CSparsePieces pieces(image, header, m_BlfSettings.FlashAddress40Bit, list, fd, pieceFiles,
                         [this, &path](int n) { return SplitPieceName(n, path); });
    uint64_t offset = kSparseHeader;
    if (!pieces.Start(address, offset))
        return false;
    for (uint32_t i = 0; i < header.chunks;) {
        uint8_t chunk[kChunkHeader];
        if (!ReadFdAt(fd, chunk, sizeof chunk, offset))
            return Fail(nullptr);
        uint64_t expanded = 0;
        uint64_t data = 0;
        if (const char* refused = CheckSparseChunk(chunk, header.blockSize, expanded, data))
            return Fail(refused);
        if (pieces.Expanded() + expanded > header.rawSize)
            return Fail("Sparse Error:Sparse_ImageLengthLimitExceeded.\n");
        if (pieces.Bytes() + kChunkHeader + data > limit) {
            // The chunk starts the next piece.
            if (pieces.Chunks() == 0) {
                const char* text =
                    "Splite sparse image error: one chunck size of sparese file is larger than FBF size.";
                PrintLog("%s\n\n", text);
                ThrowZmrbhd("%s", text);
            }
            if (!pieces.Finish(false) || !pieces.Start(address, offset))
                return false;
            continue;
        }
        // A chunk whose data the file does not hold cannot be copied.
        if (data > fileSize - offset - kChunkHeader)
            return Fail("Sparse Error: write of a split piece failed.\n");
        pieces.Add(data, expanded);
        address += expanded;
        offset += kChunkHeader + data;
        ++i;
    }
    return pieces.Finish(true);
}

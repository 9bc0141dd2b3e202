// Cutting images that do not fit into one FBF file: plain images into byte
// ranges, sparse images at chunk boundaries into sparse images of their own.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imagetools/base/bin_file_reader.h"
#include "imagetools/base/file_utils.h"
#include "imagetools/base/log.h"
#include "imagetools/base/text_utils.h"
#include "imagetools/base/tim_lib.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/blf/blf_parser.h"
#include "imagetools/imgprep/image_preparer.h"

namespace {

constexpr size_t kCopyChunk = 0x100000;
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

// Copies `size` bytes; false on a short read or write.
bool CopyBytes(FILE* from, FILE* to, uint64_t size, std::vector<uint8_t>& buffer)
{
    while (size > 0) {
        const size_t part = static_cast<size_t>(std::min<uint64_t>(size, buffer.size()));
        if (fread(buffer.data(), 1, part, from) != part || fwrite(buffer.data(), 1, part, to) != part)
            return false;
        size -= part;
    }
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

bool CImagePreparer::SplitSingleImage(uint64_t limit, ImageList& list, const CImageDescription& image)
{
    if (limit == 0)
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
    std::vector<uint8_t> buffer(kCopyChunk);
    for (int n = 1; size != 0; ++n) {
        auto piece = std::make_unique<CImageDescription>(image);
        const std::string piecePath = SplitPieceName(n, path);
        binfile::UniqueFile out(fopen(piecePath.c_str(), "wb"));
        if (!out) {
            const int error = errno;
            PrintLog("Save %s Blf file Failed,error:  %s with errno: %d\n", piecePath.c_str(), strerror(error), error);
            return false;
        }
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
        if (!CopyBytes(in.get(), out.get(), part, buffer) || fflush(out.get()) != 0) {
            PrintErrorLog("Write split piece %s of %s failed\n", piecePath.c_str(), path.c_str());
            return false;
        }
        out.reset();
        piece->SetImageSize(static_cast<uint32_t>(part));
        list.push_back(std::move(piece));
        size -= part;
        eraseLeft = eraseLeft > part ? eraseLeft - part : 0;
        address += part;
    }
    return true;
}

bool CImagePreparer::SplitSparseImage(uint64_t limit, ImageList& list, const CImageDescription& image)
{
    PrintLog("SplitSparseImage......");
    CreateFolder(m_TempSplitFolder);
    const std::string& path = image.GetImageFilePath();
    std::string addressText = image.GetFlashEntryAddress();
    uint64_t address = StringToUInt64(addressText);
    const uint32_t format = m_BlfSettings.FlashAddress40Bit;
    binfile::UniqueFile in(fopen(path.c_str(), "rb"));
    if (!in) {
        PrintErrorLog("Error: Can't open  %s file!\n", path.c_str());
        return false;
    }
    uint8_t header[kSparseHeader];
    if (fread(header, 1, sizeof header, in.get()) != sizeof header) {
        PrintErrorLog("Read file failed.%s\n", path.c_str());
        return false;
    }
    if (Le32(header) != kSparseMagic) {
        PrintErrorLog("Sparse file format error.%s\n", path.c_str());
        return false;
    }
    const uint16_t fileHeaderSize = static_cast<uint16_t>(header[8] | (header[9] << 8));
    const uint16_t chunkHeaderSize = static_cast<uint16_t>(header[10] | (header[11] << 8));
    if (fileHeaderSize != kSparseHeader || chunkHeaderSize != kChunkHeader) {
        PrintErrorLog("Sparse file format error.%s\n", path.c_str());
        return false;
    }
    const uint64_t blockSize = Le32(header + 12);
    const uint64_t rawSize = blockSize * Le32(header + 16);
    const uint32_t totalChunks = Le32(header + 20);
    if (totalChunks == 0)
        return true;
    if (blockSize == 0) {
        PrintErrorLog("Sparse file format error.%s\n", path.c_str());
        return false;
    }
    // Erase extent of the whole image; each piece takes its expanded size,
    // the last one what is left.
    uint64_t eraseLeft = image.GetImageEraseSize() != 0 ? image.GetImageEraseSize() : rawSize;
    std::vector<uint8_t> buffer(kCopyChunk);

    struct Piece {
        std::unique_ptr<CImageDescription> entry;
        binfile::UniqueFile file;
        uint64_t bytes = 0;
        uint64_t expanded = 0;
        uint32_t chunks = 0;
    } piece;
    int n = 0;
    auto startPiece = [&]() -> bool {
        piece = Piece();
        piece.entry = std::make_unique<CImageDescription>(image);
        const std::string piecePath = SplitPieceName(n, path);
        piece.file.reset(fopen(piecePath.c_str(), "wb"));
        if (!piece.file) {
            const int error = errno;
            PrintLog("Open file %s failed,error:  %s with errno: %d\n", piecePath.c_str(), strerror(error), error);
            return false;
        }
        piece.entry->SetImageFilePath(piecePath);
        SetPieceAddress(*piece.entry, address, format);
        uint8_t placeholder[kSparseHeader] = {};
        if (fwrite(placeholder, 1, sizeof placeholder, piece.file.get()) != sizeof placeholder)
            return false;
        piece.bytes = kSparseHeader;
        ++n;
        return true;
    };
    auto finishPiece = [&](bool last) -> bool {
        uint8_t out[kSparseHeader];
        std::memcpy(out, header, sizeof out);
        PutLe32(out + 16, static_cast<uint32_t>(piece.expanded / blockSize));
        PutLe32(out + 20, piece.chunks);
        if (fseek(piece.file.get(), 0, SEEK_SET) != 0 || fwrite(out, 1, sizeof out, piece.file.get()) != sizeof out ||
            fflush(piece.file.get()) != 0)
            return false;
        const uint64_t erase = last ? std::max(eraseLeft, piece.expanded) : piece.expanded;
        eraseLeft = eraseLeft > piece.expanded ? eraseLeft - piece.expanded : 0;
        char text[32];
        snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(erase));
        piece.entry->SetImageEraseSize(static_cast<uint32_t>(erase));
        piece.entry->SetEraseSizeText(text);
        piece.entry->SetImageSize(static_cast<uint32_t>(piece.bytes));
        piece.file.reset();
        list.push_back(std::move(piece.entry));
        return true;
    };
    auto fail = [&](const char* message) {
        if (message != nullptr)
            PrintLog("%s", message);
        return false;
    };

    if (!startPiece())
        return false;
    uint64_t offset = kSparseHeader;
    for (uint32_t i = 0; i < totalChunks;) {
        uint8_t chunk[kChunkHeader];
        if (fseeko(in.get(), static_cast<off_t>(offset), SEEK_SET) != 0 ||
            fread(chunk, 1, sizeof chunk, in.get()) != sizeof chunk)
            return fail(nullptr);
        const uint16_t type = static_cast<uint16_t>(chunk[0] | (chunk[1] << 8));
        const uint64_t expanded = uint64_t(Le32(chunk + 8)) * blockSize;
        const uint64_t total = Le32(chunk + 12);
        uint64_t data = 0;
        if (type == kChunkRaw) {
            if (total != expanded + kChunkHeader)
                return fail("Sparse Error:Sparse_BadChunkSize.\n");
            data = expanded;
        } else if (type == kChunkDontCare) {
            if (total != kChunkHeader)
                return fail("Sparse Error:Sparse_BogusDontCareChunk.\n");
        } else {
            return fail("Sparse Error:Sparse_UnknownChunkId.\n");
        }
        if (piece.expanded + expanded > rawSize)
            return fail("Sparse Error:Sparse_ImageLengthLimitExceeded.\n");
        if (piece.bytes + kChunkHeader + data > limit) {
            if (piece.chunks == 0) {
                const char* text =
                    "Splite sparse image error: one chunck size of sparese file is larger than FBF size.";
                PrintLog("%s\n\n", text);
                ThrowZmrbhd("%s", text);
            }
            if (!finishPiece(false) || !startPiece())
                return false;
            continue;
        }
        if (fwrite(chunk, 1, sizeof chunk, piece.file.get()) != sizeof chunk ||
            !CopyBytes(in.get(), piece.file.get(), data, buffer))
            return fail("Sparse Error: write of a split piece failed.\n");
        piece.bytes += kChunkHeader + data;
        piece.expanded += expanded;
        address += expanded;
        ++piece.chunks;
        offset += kChunkHeader + data;
        ++i;
    }
    return finishPiece(true);
}

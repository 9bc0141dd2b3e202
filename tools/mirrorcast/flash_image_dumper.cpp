/*
 * Lays a list of image files out by flash address: into one file for NAND or SPI-NOR, into one
 * file per partition in a folder for eMMC. Configure sets the flash's properties before Dump,
 * which picks the path by family. Each path sorts by address, checks for overlaps and then writes
 * forward only, keeping the position reached in m_bytesWritten or, for NAND, in NandPageStream,
 * which also adds the ECC. Gaps become 0xFF on NAND and SPI-NOR, and zero holes on eMMC. A
 * CRomImageFile is committed only after its writing has succeeded.
 */
#include "tools/mirrorcast/flash_image_dumper.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <span>

#include "imagetools/base/fd_copy.h"
#include "imagetools/base/file_utils.h"
#include "imagetools/base/image_description.h"
#include "imagetools/base/log.h"
#include "imagetools/base/text_utils.h"
#include "imagetools/base/tim_lib.h"
#include "imagetools/base/unique_file.h"
#include "imagetools/flash/image_convert.h"
#include "imagetools/flash/lzma_file_codec.h"
#include "imagetools/flash/nand_ecc.h"
#include "imagetools/flash/sparse_image.h"

namespace {

constexpr uint32_t kHammingFlashType = 6;  // "NAND_x8_Hamming"
constexpr uint32_t kBchFlashType = 14;     // "x8_NAND_BCH"
// Counted from the start of the spare area. The YAFFS placement for 2048-byte pages ends right
// there (2 + 38 = 40), so on that page size the two do not meet.
constexpr uint32_t kHammingEccOffset = 40;
// The BCH code starts this many bytes before the end of the spare area: at spare byte 32 when the
// area has 64 bytes.
constexpr uint32_t kBchSpareTail = 32;
// The largest spare area CheckNandGeometry accepts when a YAFFS image is to be written.
constexpr uint32_t kYaffsSpareBuffer = 128;
constexpr uint64_t kEmmcEndAddress = 0xFFFFFFFFFFull;  // placed at the end of the user area
constexpr size_t kFillChunk = 1u << 20;
constexpr size_t kStreamBytes = 1u << 20;

constexpr const char* kFileNameEmpty = "File name is empty.\n";
constexpr const char* kOpenFailed = "Open file failed,file name:%s\n";
constexpr const char* kOverlapped = "Images Flash Address Overlapped,please check images layout in blf file.\n";
constexpr const char* kDumpFailed = "Dump images failed.\n";
constexpr const char* kEmmcPartitionPrefix = "eMMCMirrorcast_partition";

struct FlashTypeRow {
    uint32_t code;
    const char* signature;
};
// The codes have gaps (21, 22, 24 and 25 have no row), so a row's position is not its code: code
// 23 sits at index 21. Look rows up by signature, never by index.
constexpr FlashTypeRow kFlashTypeIdTable[] = {
    {0, "0x00000000"},  {1, "0x4E414E01"},  {2, "0x4E414E02"},  {3, "0x58495003"},  {4, "0x4E414E04"},
    {5, "0x58495005"},  {6, "0x4E414E06"},  {7, "0x4D4D4307"},  {8, "0x4D4D4308"},  {9, "0x4D4D4309"},
    {10, "0x5350490A"}, {11, "0x4D4D430B"}, {12, "0x4D4D430C"}, {13, "0x4E414E0D"}, {14, "0x4E414E0E"},
    {15, "0x5849500F"}, {16, "0x4E414E10"}, {17, "0x4E414E11"}, {18, "0x4E414E12"}, {19, "0x4E414E13"},
    {20, "0x53444914"}, {23, "0x53504917"}, {26, "0x5350491A"}, {27, "0x5350491B"}, {28, "0x5350491C"},
};

// Where the spare bytes of a YAFFS2 page record go in the flash's spare area.
constexpr SparePlacement kYaffsSpare2k = {{{{2, 38}}}, 1, 38};
// Eight pairs of offset and length, four bytes in every 16. They take 8 * 4 = 32 bytes, which is
// the budget, and the last pair ends at 114 + 4 = 118, the smallest spare area CheckNandGeometry
// accepts for this page size.
constexpr SparePlacement kYaffsSpare4k = {
    {{{2, 4}, {18, 4}, {34, 4}, {50, 4}, {66, 4}, {82, 4}, {98, 4}, {114, 4}}}, 8, 32};

// Null for any other page size. CheckNandGeometry turns that into a refusal, which is why
// WriteNandYaffsImage can use the result without a test.
const SparePlacement* YaffsPlacement(uint32_t pageSize)
{
    if (pageSize == 2048)
        return &kYaffsSpare2k;
    if (pageSize == 4096)
        return &kYaffsSpare4k;
    return nullptr;
}

// The spare bytes a placement reaches: the end of its last pair.
uint32_t PlacementExtent(const SparePlacement& placement)
{
    uint32_t extent = 0;
    for (uint32_t i = 0; i < placement.count; ++i)
        extent = std::max<uint32_t>(extent, placement.pairs[i][0] + placement.pairs[i][1]);
    return extent;
}

// The types WriteEachImage compresses before writing. Plain "LZMA" is not among them: such a file
// is written as it is.
bool IsLzmaKind(const std::string& type)
{
    return type == "YAFFS_LZMA" || type == "UBIFS_LZMA" || type == "JFFS2_LZMA" || type == "RAW_LZMA";
}

// The description holds the address as text, so it is parsed anew on every call.
uint64_t FlashAddress(const CImageDescription& image)
{
    std::string text = image.GetFlashEntryAddress();
    return StringToUInt64(text);
}

using ImageInput = CFlashImageDumper::ImageInput;

// The length is taken from the open descriptor, so it belongs to the very file that is read
// afterwards.
bool OpenImageInput(const std::string& path, ImageInput& input)
{
    if (path.empty()) {
        PrintErrorLog("%s", kFileNameEmpty);
        return false;
    }
    input.file.reset(OpenRegularFile(path, "rb"));
    struct stat st {};
    if (!input.file || fstat(input.Fd(), &st) != 0) {
        PrintErrorLog(kOpenFailed, path.c_str());
        return false;
    }
    input.length = static_cast<uint64_t>(st.st_size);
    return true;
}

// The bytes copied are the file's own; a file that has shrunk below the
// size the image list records would leave the flash without part of it.
bool CheckRecordedSize(const CImageDescription& image, const ImageInput& input)
{
    // A longer file passes, and the NAND and SPI-NOR writers then copy all of it, not just the
    // recorded size. The eMMC path does not make this check.
    if (input.length >= image.GetImageSize())
        return true;
    PrintErrorLog("Image file %s is shorter than its recorded size 0x%08X\n", image.GetImageFilePath().c_str(),
                  image.GetImageSize());
    return false;
}

// Reads the whole file in pieces of `pieceSize` bytes (the last one may be
// shorter), several pieces per read.
bool ReadInPieces(const ImageInput& input, size_t pieceSize, const std::string& path,
                  const std::function<bool(const uint8_t* piece, size_t size, bool last)>& each)
{
    // The buffer holds a whole number of pieces, so no piece is split between two reads: with
    // 2112-byte pieces it is 496 * 2112 = 1047552 bytes. A piece above 1 MiB still gets a buffer
    // of one. `pieceSize` must not be 0; an empty file succeeds without a call to `each`.
    std::vector<uint8_t> buffer(std::max<size_t>(1, kStreamBytes / pieceSize) * pieceSize);
    uint64_t done = 0;
    while (done < input.length) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), input.length - done));
        if (!ReadFdAt(input.Fd(), buffer.data(), n, done)) {
            PrintErrorLog("Read file failed,file name:%s\n", path.c_str());
            return false;
        }
        for (size_t at = 0; at < n; at += pieceSize) {
            const size_t piece = std::min(pieceSize, n - at);
            // `last` is true when the piece ends exactly at the file's length, also when that
            // piece is full. A false result from the callback stops the reading and is passed on.
            if (!each(buffer.data() + at, piece, done + at + piece == input.length))
                return false;
        }
        done += n;
    }
    return true;
}

void PrintOverlapsPrevious(const CImageDescription& image)
{
    PrintErrorLog("image %s overlaps the previous image\n", image.GetImageId().c_str());
}

}  // namespace

// The text must match exactly, including the case of the hexadecimal digits. 255 is in no row, so
// DumpNand refuses an unknown signature as a type without ECC.
uint32_t FlashTypeCodeOfSignature(const std::string& signature)
{
    for (const FlashTypeRow& row : kFlashTypeIdTable)
        if (signature == row.signature)
            return row.code;
    return 255;
}

// ---- Output file -----------------------------------------------------------

bool CRomImageFile::Open(const std::string& path)
{
    return m_file.Open(path);
}

// Only the write decides the result; what StartWriteback does with the range is not checked.
bool CRomImageFile::WriteAt(const void* data, uint64_t size, uint64_t offset)
{
    if (!WriteFdAt(m_file.Descriptor(), data, size, offset))
        return false;
    StartWriteback(m_file.Descriptor(), offset, size);
    return true;
}

// May copy less than `length`, or return a negative value on failure, so callers compare the
// result with the length they asked for.
int64_t CRomImageFile::CopyAt(int inFd, uint64_t inOffset, uint64_t length, uint64_t offset)
{
    const int64_t copied = CopyFdRange(inFd, inOffset, m_file.Descriptor(), offset, length);
    if (copied > 0)
        StartWriteback(m_file.Descriptor(), offset, static_cast<uint64_t>(copied));
    return copied;
}

// ftruncate also lengthens a file, and the added part reads as zeros. WriteEmmcPartition relies on
// this for its end.
bool CRomImageFile::SetLength(uint64_t length)
{
    return ftruncate(m_file.Descriptor(), static_cast<off_t>(length)) == 0;
}

// ---- NAND page records ------------------------------------------------------

// Gathers the NAND image as whole page records in a buffer and computes each
// record's ECC when the buffer goes out: one pass, no seek per page. Erased
// records (all 0xFF) have one ECC, so long 0xFF fills go out from a ready
// buffer.
class CFlashImageDumper::NandPageStream {
public:
    NandPageStream(CRomImageFile& out, uint32_t pageSize, uint32_t spareSize, uint32_t flashType)
        : m_out(out), m_page(pageSize), m_spare(spareSize), m_record(size_t(pageSize) + spareSize),
          m_flashType(flashType)
    {
        // Whole records only, so that a full buffer always ends on a record boundary: 2048 + 64
        // bytes give 496 records. A record above 1 MiB still gets one. CheckNandGeometry has ruled
        // out a page size of 0, which keeps the divisor from being 0.
        const size_t records = std::max<size_t>(1, kStreamBytes / m_record);
        m_buffer.resize(records * m_record);
        m_erased.assign(m_buffer.size(), 0xFF);
        // The ready buffer gets its ECC once here; AppendFF then writes it as often as needed
        // without computing anything.
        ApplyEcc(m_erased.data(), m_erased.size());
    }

    // The raw offset the next byte will get, counting bytes still in the buffer. StartNandImage
    // measures its gaps from here.
    uint64_t End() const { return m_flushed + m_fill; }
    size_t RecordSize() const { return m_record; }

    bool Append(const uint8_t* data, size_t size)
    {
        while (size > 0) {
            const size_t n = std::min(size, m_buffer.size() - m_fill);
            std::memcpy(m_buffer.data() + m_fill, data, n);
            m_fill += n;
            data += n;
            size -= n;
            if (m_fill == m_buffer.size() && !Flush())
                return false;
        }
        return true;
    }

    bool AppendFF(uint64_t count)
    {
        while (count > 0) {
            // The ready buffer may only go out when nothing is waiting: then m_flushed is on a
            // record boundary and its ECC bytes fall in the right places. Otherwise the fill first
            // tops up m_buffer, and the shortcut applies after the flush.
            if (m_fill == 0 && count >= m_erased.size()) {
                if (!m_out.WriteAt(m_erased.data(), m_erased.size(), m_flushed))
                    return WriteFailed();
                m_flushed += m_erased.size();
                count -= m_erased.size();
                continue;
            }
            const size_t n = static_cast<size_t>(std::min<uint64_t>(count, m_buffer.size() - m_fill));
            std::memset(m_buffer.data() + m_fill, 0xFF, n);
            m_fill += n;
            count -= n;
            if (m_fill == m_buffer.size() && !Flush())
                return false;
        }
        return true;
    }

    // Pads with 0xFF to a whole page record and writes what is left.
    bool Finish()
    {
        // With 2112-byte records and an end at 5000, two records take 4224, 776 bytes lie in the
        // third and 1336 are added. If this fill completes the buffer, AppendFF has already
        // flushed it and the Flush below finds nothing to do.
        const uint64_t partial = End() % m_record;
        if (partial != 0 && !AppendFF(m_record - partial))
            return false;
        return Flush();
    }

private:
    bool Flush()
    {
        // Reached with a full buffer or from Finish after its padding, so the bytes are whole
        // records and none goes out without its ECC. The position moves on only after the write
        // has succeeded.
        ApplyEcc(m_buffer.data(), m_fill);
        if (m_fill != 0 && !m_out.WriteAt(m_buffer.data(), m_fill, m_flushed))
            return WriteFailed();
        m_flushed += m_fill;
        m_fill = 0;
        return true;
    }

    // The ECC of every whole record in the bytes; spare bytes outside the
    // code's place keep their value.
    void ApplyEcc(uint8_t* bytes, size_t size) const
    {
        // A tail shorter than a record would be passed over; Flush and the constructor hand in
        // whole records.
        for (size_t at = 0; at + m_record <= size; at += m_record) {
            uint8_t* record = bytes + at;
            if (m_flashType == kHammingFlashType) {
                // One code per sector, stored one after the other: sector 0's at spare byte 40,
                // sector 1's kNandHammingEccSize further on. CheckNandGeometry has made sure that
                // the last one ends inside the spare area, so the copy cannot run into the next
                // record.
                for (uint32_t k = 0; k < m_page / kNandHammingSectorSize; ++k) {
                    const auto ecc = NandHammingEcc(
                        std::span<const uint8_t, kNandHammingSectorSize>(record + k * kNandHammingSectorSize,
                                                                         kNandHammingSectorSize));
                    std::memcpy(record + m_page + kHammingEccOffset + kNandHammingEccSize * k, ecc.data(),
                                ecc.size());
                }
            } else if (m_flashType == kBchFlashType) {
                // One code per record, over data that starts at the record's first byte. With a
                // 2048-byte page and 64 spare bytes it is stored from byte 2048 + 64 - 32 = 2080.
                const auto ecc = NandBchEcc(std::span<const uint8_t, kNandBchDataSize>(record, kNandBchDataSize));
                std::memcpy(record + m_page + m_spare - kBchSpareTail, ecc.data(), ecc.size());
            }
        }
    }

    bool WriteFailed() const
    {
        PrintErrorLog("Write nand image failed: %s\n", std::strerror(errno));
        return false;
    }

    CRomImageFile& m_out;
    uint32_t m_page;
    uint32_t m_spare;
    size_t m_record;
    uint32_t m_flashType;
    std::vector<uint8_t> m_buffer;
    std::vector<uint8_t> m_erased;
    size_t m_fill = 0;
    uint64_t m_flushed = 0;
};

// ---- Writer ------------------------------------------------------------------

CFlashImageDumper::CFlashImageDumper(const std::vector<CImageDescription*>& images, const std::string& outputPath)
    : m_images(images), m_outputPath(outputPath)
{
}

// Removes the folder for compressed images with all that is left in it. The error_code form is
// used so that a failed removal does not throw from the destructor, and the error is ignored.
CFlashImageDumper::~CFlashImageDumper()
{
    if (!m_tempFolder.empty()) {
        std::error_code error;
        std::filesystem::remove_all(m_tempFolder, error);
    }
}

// Call it before Dump: the family code picks the path there, and page size, spare size and type
// drive the NAND layout. The family names are compared exactly. The eMMC size is not set here, and
// DumpEmmc refuses to run while it is 0.
void CFlashImageDumper::Configure(const std::string& flashFamily, const std::string& bootFlashSignature,
                                  uint32_t pageSize, uint32_t spareSize)
{
    if (flashFamily == "NAND")
        m_flashFamilyCode = kFlashFamilyNand;
    else if (flashFamily == "ONENAND")
        m_flashFamilyCode = kFlashFamilyOneNand;
    else if (flashFamily == "eMMC")
        m_flashFamilyCode = kFlashFamilyEmmc;
    else
        m_flashFamilyCode = kFlashFamilyOther;
    m_flashType = FlashTypeCodeOfSignature(bootFlashSignature);
    m_pageSize = pageSize;
    m_spareSize = spareSize;
    m_flashFamily = flashFamily;
}

bool CFlashImageDumper::Dump()
{
    switch (m_flashFamilyCode) {
    case kFlashFamilyNand: return DumpNand();
    case kFlashFamilyEmmc: return DumpEmmc();
    case kFlashFamilySpiNor: return DumpSpiNor();
    default: PrintErrorLog("Tool don't support flash type:%s\n", m_flashFamily.c_str()); return false;
    }
}

// Turns a data address into an offset in a file where each page is followed by its spare area.
// With pages of 2048 and 64 spare bytes, 0x20000 is page 64, so the offset is 0x20000 + 64 * 64 =
// 0x21000. CheckNandGeometry has already made sure that the page size is not 0 and the sum does
// not overflow.
uint64_t CFlashImageDumper::ToRawOffset(uint64_t address) const
{
    return address + address / m_pageSize * m_spareSize;
}

std::unique_ptr<CRomImageFile> CFlashImageDumper::NewOutput() const
{
    // A set factory replaces the plain output file, for all three flash families.
    return m_outputFactory ? m_outputFactory() : std::make_unique<CRomImageFile>();
}

const std::string& CFlashImageDumper::TempFolder()
{
    // Created on first use, so a run without compression makes no folder. mkdtemp replaces the X's
    // in the pattern itself. On failure the member stays empty, which callers test, and the next
    // call tries again.
    if (m_tempFolder.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/mirrorcast.XXXXXX";
        if (mkdtemp(pattern.data()))
            m_tempFolder = pattern;
        else
            PrintErrorLog("Create temp folder failed: %s\n", std::strerror(errno));
    }
    return m_tempFolder;
}

// The frame around the NAND and SPI-NOR writers: open, let `write` fill the file, then commit.
// `write` prints its own cause of failure and returns false, and the file is then discarded
// instead of committed.
bool CFlashImageDumper::WriteOutputFile(const std::function<bool(CRomImageFile&)>& write)
{
    if (m_outputPath.empty()) {
        PrintErrorLog("%s", kFileNameEmpty);
        PrintErrorLog("%s", kDumpFailed);
        return false;
    }
    const std::unique_ptr<CRomImageFile> out = NewOutput();
    if (!out->Open(m_outputPath)) {
        PrintErrorLog(kOpenFailed, m_outputPath.c_str());
        PrintErrorLog("%s", kDumpFailed);
        return false;
    }
    if (!write(*out)) {
        out->Discard();
        PrintErrorLog("%s", kDumpFailed);
        return false;
    }
    if (!out->Commit()) {
        PrintErrorLog("Write file failed,file name:%s\n", m_outputPath.c_str());
        return false;
    }
    return true;
}

// The writers only move forward, so an image out of order would be refused as overlapping the one
// before. The sort is stable: images at equal addresses keep their order in the list.
void CFlashImageDumper::SortByFlashAddress(std::vector<CImageDescription*>& images)
{
    std::stable_sort(images.begin(), images.end(), [](const CImageDescription* a, const CImageDescription* b) {
        return FlashAddress(*a) < FlashAddress(*b);
    });
}

// Works from the descriptions and, for sparse images without an erase size, the raw size of the
// file. Disabled images count too. The order of the list does not matter, and images on different
// partitions never conflict.
bool CFlashImageDumper::CheckImageLayout(const std::vector<CImageDescription*>& images)
{
    for (const CImageDescription* image : images) {
        if (image->GetImageEraseSize() != 0 && image->GetImageEraseSize() < image->GetImageSize()) {
            PrintErrorLog("Error: ImageFileSize is larger than ImageEraseSize,ImageID: %s\n",
                          image->GetImageId().c_str());
            return false;
        }
    }
    // The space an image takes is its erase size when it has one, else the raw size of a SPARSE
    // file, else the recorded size. It is worked out once, before the pairs are compared, so a
    // sparse file is not queried again for each pair.
    std::map<const CImageDescription*, uint64_t> footprints;
    for (const CImageDescription* image : images) {
        uint64_t size = image->GetImageEraseSize();
        if (size == 0 && image->GetImageFileType() == "SPARSE") {
            if (!CTimLib::GetSparseFileRawSize(image->GetImageFilePath(), size)) {
                PrintErrorLog("GetSparseFileRawSize failed.%s", image->GetImageFilePath().c_str());
                return false;
            }
        } else if (size == 0) {
            size = image->GetImageSize();
        }
        footprints[image] = size;
    }
    // Saturating: an end past the 64-bit space still lies above every start.
    auto end = [&](const CImageDescription* image, bool yaffsRule) {
        const uint64_t size = footprints[image];
        const uint64_t extent = size - (yaffsRule ? size / 32 : 0);
        uint64_t result = 0;
        return __builtin_add_overflow(FlashAddress(*image), extent, &result) ? UINT64_MAX : result;
    };
    // Each pair comes up in both orders, and the YAFFS rule depends on it. Take a YAFFS image at 0
    // of size 0x100000 and a RAW one at 0xF8000. With the YAFFS image as x, its end is reduced by
    // 1/32 to 0xF8000 and passes; with the RAW image as x, the full end 0x100000 is used and the
    // overlap is found. Skipping the second order would let it through.
    for (const CImageDescription* x : images) {
        for (const CImageDescription* y : images) {
            if (x == y || x->GetPartitionNumber() != y->GetPartitionNumber())
                continue;
            // The 1/32 of a YAFFS image that is its spare area counts only
            // between two YAFFS images.
            const bool xYaffs = x->GetImageFileType() == "YAFFS";
            const bool bothYaffs = xYaffs && y->GetImageFileType() == "YAFFS";
            const uint64_t xAddress = FlashAddress(*x);
            const uint64_t yAddress = FlashAddress(*y);
            const bool overlap = xAddress <= yAddress ? end(x, xYaffs) > yAddress : end(y, bothYaffs) > xAddress;
            if (overlap) {
                PrintErrorLog("Error: Images %s and %s overlap in flash\n", x->GetImageId().c_str(),
                              y->GetImageId().c_str());
                return false;
            }
        }
    }
    return true;
}

// Compresses the image's file into the temp folder and makes the description point to the result.
// On any failure the description is left as it was.
bool CFlashImageDumper::CompressImage(CImageDescription& image)
{
    const std::string& folder = TempFolder();
    if (folder.empty())
        return false;
    const std::string source = image.GetImageFilePath();
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole text is the
    // name. The running count in front keeps apart images with the same file name from different
    // folders: "3_system.img.tmp.lzma" and "4_system.img.tmp.lzma".
    std::string name = source.substr(source.find_last_of('/') + 1);
    const std::string temp = folder + "/" + std::to_string(++m_tempCount) + "_" + name + ".tmp.lzma";
    PrintLog("Compress file from %s to %s\n", source.c_str(), temp.c_str());
    if (!LzmaCompressFile(source, temp)) {
        PrintErrorLog("Compress file failed:%s\n", source.c_str());
        return false;
    }
    uint64_t length = 0;
    if (!QueryFileSize(temp, length))
        return false;
    // The description records the size in 32 bits, so a longer result could not be stored without
    // being cut.
    if (length > UINT32_MAX) {
        PrintErrorLog("Compressed image %s is 4 GiB or larger\n", source.c_str());
        return false;
    }
    // Path and size change together: CheckRecordedSize later compares the compressed file with
    // this size, and the uncompressed one would make it look cut short.
    image.SetImageFilePath(temp);
    image.SetImageSize(static_cast<uint32_t>(length));
    return true;
}

// ---- NAND ----------------------------------------------------------------------

bool CFlashImageDumper::CheckNandGeometry() const
{
    // Every check here guards a write the layouts would otherwise place
    // outside the page record or into the next one.
    if (m_pageSize == 0) {
        PrintErrorLog("Page size of NAND flash is 0,please check Data_Area_Size in blf file.\n");
        return false;
    }
    // Needs room for one code per sector after the 40 bytes in front; otherwise ApplyEcc would
    // write past the record.
    if (m_flashType == kHammingFlashType &&
        m_spareSize < kHammingEccOffset + kNandHammingEccSize * (m_pageSize / kNandHammingSectorSize)) {
        PrintErrorLog("Spare area size 0x%X is too small for the Hamming ECC of page size 0x%X.\n", m_spareSize,
                      m_pageSize);
        return false;
    }
    // ApplyEcc computes one BCH code per record, so only one page size fits it.
    if (m_flashType == kBchFlashType && (m_pageSize != 2048 || m_spareSize < 64)) {
        PrintErrorLog("BCH ECC needs page size 0x800 and spare area size 0x40 or more, not 0x%X and 0x%X.\n",
                      m_pageSize, m_spareSize);
        return false;
    }
    for (const CImageDescription* image : m_images) {
        if (!image->GetImageEnable() || image->GetImageFileType() != "YAFFS")
            continue;
        // The spare area must hold the placement's last pair: 40 bytes for 2048-byte pages, 118
        // for 4096. Only enabled YAFFS images are held to this, so the same flash passes when it
        // has none.
        const SparePlacement* placement = YaffsPlacement(m_pageSize);
        if (!placement || m_spareSize > kYaffsSpareBuffer || m_spareSize < PlacementExtent(*placement)) {
            PrintErrorLog("Yaffs2 image %s can't be laid out on page size 0x%X with spare area size 0x%X.\n",
                          image->GetImageId().c_str(), m_pageSize, m_spareSize);
            return false;
        }
    }
    for (const CImageDescription* image : m_images) {
        if (!image->GetImageEnable())
            continue;
        // Spare bytes inserted mid-page would shift the rest of the image.
        const uint64_t address = FlashAddress(*image);
        if (address % m_pageSize != 0) {
            PrintErrorLog("Flash address %s of image %s is not on a page boundary.\n",
                          image->GetFlashEntryAddress().c_str(), image->GetImageId().c_str());
            return false;
        }
        // The same sum as in ToRawOffset, done once with overflow checks so that ToRawOffset needs
        // none. A wrapped offset would come out small and put the image in the wrong place.
        uint64_t spareBytes = 0, offset = 0;
        if (__builtin_mul_overflow(address / m_pageSize, uint64_t(m_spareSize), &spareBytes) ||
            __builtin_add_overflow(address, spareBytes, &offset)) {
            PrintErrorLog("Flash address %s of image %s lies past the NAND image's offsets.\n",
                          image->GetFlashEntryAddress().c_str(), image->GetImageId().c_str());
            return false;
        }
    }
    return true;
}

bool CFlashImageDumper::DumpNand()
{
    // The geometry check comes before any output is opened, as the offsets divide by the page size
    // and YAFFS images need a known placement.
    SortByFlashAddress(m_images);
    if (!CheckImageLayout(m_images)) {
        PrintErrorLog("%s", kOverlapped);
        return false;
    }
    if (!CheckNandGeometry())
        return false;
    // The ECC goes into each page as it is written, so a flash type without
    // one fails before anything is written.
    if (m_flashType != kHammingFlashType && m_flashType != kBchFlashType) {
        PrintErrorLog("Don't calculate flash ECC\n\n");
        PrintErrorLog("Calc ECC failed in Mirrorcast file.\n");
        return false;
    }
    PrintLog("Calculate nand flash ecc.\n");
    return WriteOutputFile([this](CRomImageFile& out) { return WriteNandImages(out); });
}

// One stream serves all the images, as a page left unfinished by one image is completed by the
// fill before the next, or by Finish. Finish runs only when all images were written; without it
// the bytes still in the buffer would be lost.
bool CFlashImageDumper::WriteNandImages(CRomImageFile& out)
{
    NandPageStream stream(out, m_pageSize, m_spareSize, m_flashType);
    return WriteEachImage([&](CImageDescription& image) { return WriteNandRawImage(stream, image); },
                          [&](CImageDescription& image) { return WriteNandYaffsImage(stream, image); }) &&
           stream.Finish();
}

// Hands each enabled image to the writer for its type and stops at the first failure. An empty
// `writeYaffs` means the flash takes no YAFFS images, and they are then refused as an unknown
// type.
bool CFlashImageDumper::WriteEachImage(const ImageWriter& writeRaw, const ImageWriter& writeYaffs)
{
    for (CImageDescription* image : m_images) {
        if (!image->GetImageEnable())
            continue;
        const std::string type = image->GetImageFileType();
        const std::string original = image->GetImageFilePath();
        bool ok;
        if (type == "RAW" || type == "LZMA") {
            ok = writeRaw(*image);
        } else if (type == "YAFFS" && writeYaffs) {
            ok = writeYaffs(*image);
        } else if (IsLzmaKind(type)) {
            ok = CompressImage(*image) && writeRaw(*image);
            // CompressImage changes the path only on success. An unchanged path is still the
            // user's own file and must not be deleted; a changed one is the temp file, which goes
            // whether or not the writing succeeded.
            if (image->GetImageFilePath() != original)
                RemoveFile(image->GetImageFilePath());
        } else {
            PrintErrorLog("Tool don't support file type:%s\n", type.c_str());
            return false;
        }
        if (!ok) {
            PrintErrorLog("Dump Image failed:%s", image->GetImageFilePath().c_str());
            return false;
        }
    }
    return true;
}

// Brings the stream to the image's raw offset by filling the gap with 0xFF, then opens the file.
bool CFlashImageDumper::StartNandImage(NandPageStream& stream, const CImageDescription& image, ImageInput& input)
{
    const uint64_t target = ToRawOffset(FlashAddress(image));
    // The layout check used recorded sizes, but whole files are copied, so a file that has grown
    // can still run into the next image. The test also keeps the subtraction below from wrapping
    // around.
    if (target < stream.End()) {
        PrintOverlapsPrevious(image);
        return false;
    }
    return stream.AppendFF(target - stream.End()) && OpenImageInput(image.GetImageFilePath(), input) &&
           CheckRecordedSize(image, input);
}

bool CFlashImageDumper::WriteNandRawImage(NandPageStream& stream, CImageDescription& image)
{
    PrintLog("Writing RAW file: %s\n", image.GetImageFilePath().c_str());
    ImageInput input;
    if (!StartNandImage(stream, image, input))
        return false;
    // Every page but the last is followed by an erased spare area; the last
    // one is completed by what follows it.
    return ReadInPieces(input, m_pageSize, image.GetImageFilePath(),
                        [&](const uint8_t* piece, size_t size, bool last) {
                            // A 5000-byte file on pages of 2048 + 64 goes out as two full pages,
                            // each with its spare area, and 904 bytes, 5128 in all. With 4096
                            // bytes the second page ends without its spare area, at 4160, and the
                            // next fill adds the missing 64.
                            return stream.Append(piece, size) && (last || stream.AppendFF(m_spareSize));
                        });
}

bool CFlashImageDumper::WriteNandYaffsImage(NandPageStream& stream, CImageDescription& image)
{
    ImageInput input;
    if (!StartNandImage(stream, image, input))
        return false;
    // The file must already consist of page and spare area together, in this flash's sizes. A
    // whole number of records means that each piece below is complete, so `page + m_pageSize` lies
    // inside it.
    const size_t record = stream.RecordSize();
    if (input.length % record != 0) {
        PrintErrorLog("Yaffs2 image size is not multiple of page size and spare area size, please check \n");
        return false;
    }
    // The record's data as it is; its spare bytes placed into an erased
    // spare area.
    const SparePlacement& placement = *YaffsPlacement(m_pageSize);
    std::vector<uint8_t> spare(m_spareSize, 0xFF);
    return ReadInPieces(input, record, image.GetImageFilePath(), [&](const uint8_t* page, size_t, bool) {
        CImageConvert::ScatterSpare(spare.data(), placement, page + m_pageSize, placement.budget);
        return stream.Append(page, m_pageSize) && stream.Append(spare.data(), spare.size());
    });
}

// ---- eMMC ----------------------------------------------------------------------

namespace {

// The number is printed as signed: partition 0xFFFFFFFF becomes "eMMCMirrorcast_partition-1.bin".
std::string PartitionFileName(const std::string& folder, uint32_t partition)
{
    return folder + "/" + kEmmcPartitionPrefix + std::to_string(static_cast<int32_t>(partition)) + ".bin";
}

// The partition files an earlier run left in the folder; nothing else in
// it is ever touched.
std::vector<std::string> OldPartitionFiles(const std::string& folder)
{
    // A folder that cannot be read gives an empty list, not an exception. is_regular_file follows
    // links, so links need their own test to be left out.
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        const std::string_view suffix = ".bin";
        if (name.rfind(kEmmcPartitionPrefix, 0) == 0 && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            entry.is_regular_file(error) && !entry.is_symlink(error))
            files.push_back(entry.path().string());
    }
    return files;
}

}  // namespace

// Here m_outputPath is a folder, not a file as for the other families.
bool CFlashImageDumper::DumpEmmc()
{
    if (m_emmcSize == 0) {
        PrintErrorLog("EMMC flash size is unknown,please check.\n");
        return false;
    }
    if (!CreateFolder(m_outputPath)) {
        PrintErrorLog("Create Folder %s failed.\n", m_outputPath.c_str());
        return false;
    }
    // Taken from all images, so a partition whose images are all disabled still gets a file, of
    // length 0.
    std::set<uint32_t> partitions;
    for (const CImageDescription* image : m_images)
        partitions.insert(image->GetPartitionNumber());

    // Every partition file is staged; the set replaces the old one only
    // when all of it was written.
    std::vector<std::pair<std::string, std::unique_ptr<CRomImageFile>>> staged;
    for (const uint32_t partition : partitions) {
        std::vector<CImageDescription*> list;
        for (CImageDescription* image : m_images)
            if (image->GetPartitionNumber() == partition)
                list.push_back(image);
        const std::string name = PartitionFileName(m_outputPath, partition);
        PrintLog("Mirrorcast Image file name of EMCC flash partition %d is:%s\n", static_cast<int32_t>(partition),
                 name.c_str());
        SortByFlashAddress(list);
        if (!CheckImageLayout(list)) {
            PrintErrorLog("Images Flash Address Overlapped in EMMC flash partition %d,please check images layout "
                          "in blf file.\n",
                          static_cast<int32_t>(partition));
            return false;
        }
        std::unique_ptr<CRomImageFile> out = NewOutput();
        if (!out->Open(name)) {
            PrintErrorLog(kOpenFailed, name.c_str());
            PrintErrorLog("%s", kDumpFailed);
            return false;
        }
        if (!WriteEmmcPartition(list, *out)) {
            PrintErrorLog("%s", kDumpFailed);
            return false;
        }
        staged.emplace_back(name, std::move(out));
    }

    // Committing starts only after the loop above has finished every partition, and old partition
    // files are looked for only after every Commit has succeeded. An error while writing therefore
    // leaves the earlier files where they are.
    std::set<std::string> made;
    for (auto& [name, out] : staged) {
        if (!out->Commit()) {
            PrintErrorLog("Write file failed,file name:%s\n", name.c_str());
            return false;
        }
        made.insert(name);
    }
    for (const std::string& old : OldPartitionFiles(m_outputPath))
        if (!made.count(old))
            RemoveFile(old);
    return true;
}

bool CFlashImageDumper::WriteEmmcPartition(const std::vector<CImageDescription*>& images, CRomImageFile& out)
{
    // Addresses count from the start of each partition's own file, so the position starts over.
    m_bytesWritten = 0;
    for (CImageDescription* image : images) {
        if (!image->GetImageEnable())
            continue;
        if (!WriteRawImageToEmmcFlashMirc(*image, out, image->GetImageFilePath())) {
            PrintErrorLog("Dump Image failed for eMMC flash:%s", image->GetImageFilePath().c_str());
            return false;
        }
    }
    // Zero gaps are holes; the length makes the file end where its last
    // image does.
    if (!out.SetLength(m_bytesWritten)) {
        PrintErrorLog("Write file failed: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

bool CFlashImageDumper::WriteRawImageToEmmcFlashMirc(CImageDescription& image, CRomImageFile& out,
                                                     const std::string& outName)
{
    const bool isSparse = image.GetImageFileType() == "SPARSE";
    uint64_t address = FlashAddress(image);
    uint64_t length = 0;
    ImageInput input;
    if (isSparse) {
        // A sparse image is expanded straight into its place: its length is
        // the raw size its header states.
        sparse::FileHeader header;
        if (!ReadSparseFileHeader(image.GetImageFilePath(), header)) {
            PrintErrorLog("Transfer sparse file to raw file failed.\n");
            return false;
        }
        // The position must move by the expanded size, not by the size of the sparse file, or the
        // next image's overlap test would be wrong.
        length = header.RawSize();
    } else {
        if (!OpenImageInput(image.GetImageFilePath(), input))
            return false;
        length = input.length;
    }
    if (address == kEmmcEndAddress) {
        // Places the image so that it ends with the user area: size 0x1000000 and length 0x4000
        // give address 0xFFC000. The first test keeps the subtraction in the second from wrapping
        // around, and the second makes sure the image starts at or after the end of what is
        // already written.
        if (length > m_emmcSize || m_emmcSize - length < m_bytesWritten) {
            PrintErrorLog("User data area size of EMMC set error,please check.\n");
            return false;
        }
        address = m_emmcSize - length;
    }
    PrintLog("Writing RAW file: %s,Size: %s,FlashAddress:%s\n", image.GetImageFilePath().c_str(),
             CTimLib::ToHex40String(length).c_str(), CTimLib::ToHex40String(address).c_str());
    if (address >= m_emmcSize) {
        PrintErrorLog("EMMC flash size set error: the flash address of image %s is %s\n",
                      image.GetImageFilePath().c_str(), image.GetFlashEntryAddress().c_str());
        return false;
    }
    // The images are sorted, so this happens when the one before turned out longer than the layout
    // check assumed, for example because its file has grown.
    if (address < m_bytesWritten) {
        PrintOverlapsPrevious(image);
        return false;
    }
    // Keeps `m_bytesWritten += length` below from wrapping around, which would make the end look
    // smaller than it is.
    if (length > UINT64_MAX - address) {
        PrintErrorLog("Image %s ends past the flash address space\n", image.GetImageId().c_str());
        return false;
    }
    m_bytesWritten = address;  // the zeros before the image are a hole
    if (isSparse) {
        uint64_t rawSize = 0;
        if (out.Descriptor() < 0 ||
            !ExpandSparseImageToFd(image.GetImageFilePath(), out.Descriptor(), address, outName, rawSize)) {
            PrintErrorLog("Transfer sparse file to raw file failed.\n");
            PrintErrorLog("WriteSparseImageToEmmcFlashMirc failed.\n");
            return false;
        }
    } else {
        const int64_t copied = out.CopyAt(input.Fd(), 0, length, address);
        // A short copy is a failure too: the missing end would otherwise read as zeros.
        if (copied < 0 || static_cast<uint64_t>(copied) != length) {
            PrintErrorLog("Copy file failed,file name:%s\n", image.GetImageFilePath().c_str());
            return false;
        }
    }
    m_bytesWritten += length;
    PrintLog("MirrorcastImageSize:%s\n", CTimLib::ToHex40String(m_bytesWritten).c_str());
    return true;
}

// ---- SPI-NOR -------------------------------------------------------------------

bool CFlashImageDumper::DumpSpiNor()
{
    // No geometry check and no ECC here: flash addresses are used as file offsets unchanged.
    SortByFlashAddress(m_images);
    if (!CheckImageLayout(m_images)) {
        PrintErrorLog("%s", kOverlapped);
        return false;
    }
    return WriteOutputFile([this](CRomImageFile& out) { return WriteSpiNorImages(out); });
}

bool CFlashImageDumper::WriteSpiNorImages(CRomImageFile& out)
{
    m_bytesWritten = 0;
    // With no YAFFS writer, such images are refused; the LZMA kinds are compressed and written
    // like raw ones.
    return WriteEachImage([&](CImageDescription& image) { return WriteSpiNorImage(image, out); }, nullptr);
}

// Writes 0xFF from the current position up to `upto`, at most 1 MiB at a time: from 0x1000 to
// 0x180000 it takes 0x100000 and then 0x7F000 bytes. It does nothing when the position is already
// there. Real bytes are needed, as a hole in the file would read as 0x00.
bool CFlashImageDumper::FillSpiNor(CRomImageFile& out, uint64_t upto)
{
    static const std::vector<uint8_t> erased(kFillChunk, 0xFF);
    while (m_bytesWritten < upto) {
        const uint64_t n = std::min<uint64_t>(erased.size(), upto - m_bytesWritten);
        if (!out.WriteAt(erased.data(), n, m_bytesWritten)) {
            PrintErrorLog("Write file failed: %s\n", std::strerror(errno));
            return false;
        }
        m_bytesWritten += n;
    }
    return true;
}

bool CFlashImageDumper::WriteSpiNorImage(CImageDescription& image, CRomImageFile& out)
{
    const uint64_t address = FlashAddress(image);
    // Must come before the fill: FillSpiNor does nothing for a lower address, and the image would
    // then be written at the wrong place.
    if (address < m_bytesWritten) {
        PrintOverlapsPrevious(image);
        return false;
    }
    if (!FillSpiNor(out, address))
        return false;
    ImageInput input;
    if (!OpenImageInput(image.GetImageFilePath(), input) || !CheckRecordedSize(image, input))
        return false;
    // After the fill m_bytesWritten equals the image's address. Nothing is added after the last
    // image, so the file ends where that image does.
    const int64_t copied = out.CopyAt(input.Fd(), 0, input.length, m_bytesWritten);
    if (copied < 0 || static_cast<uint64_t>(copied) != input.length) {
        PrintErrorLog("Copy file failed,file name:%s\n", image.GetImageFilePath().c_str());
        return false;
    }
    m_bytesWritten += input.length;
    return true;
}

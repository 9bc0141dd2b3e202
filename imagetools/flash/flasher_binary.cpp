/*
 * Carries one image from its file into an FBF, or into a sink of the caller's. The constructor
 * opens and measures the file, AssignSectors fixes where the data will lie, and the data pass
 * streams the bytes, sums them and pads them to whole sectors. These steps must run in that order,
 * because the pass refuses a source that has a file but no sectors. The pass closes the file when
 * it succeeds, so ComputeChecksum has to come before it if it is wanted. Length and checksum are
 * kept in members that several of these methods update.
 */
#include "imagetools/flash/flasher_binary.h"

#include "imagetools/base/little_endian.h"
#include "imagetools/base/bin_file_writer.h"
#include "imagetools/base/log.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/flash/fbf_records.h"
#include "imagetools/flash/image_convert.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr char kEraseOnlyKind[] = "ERASEONLY";
constexpr char kPageSpareKind[] = "YAFFS";
// Checksums read the file through a buffer of this size.
constexpr size_t kChecksumChunk = 0x800000;
// The data pass reads, sums and writes in pieces that stay in the cache.
constexpr size_t kPassChunk = 1 << 20;

}  // namespace

CFlasherBinary::CFlasherBinary(const std::string& path, const std::string& kind, uint32_t nandSubtype,
                               uint32_t formCode, uint32_t imageInTim, uint32_t imageId, uint32_t flashAddress,
                               uint32_t sectorSize, uint32_t firstSector, uint32_t commands, uint32_t /*size*/,
                               uint32_t spareSize, uint32_t dataAreaSize, uint32_t partition, uint32_t eraseSize,
                               uint32_t flashBlockSize, uint32_t patchFlashAddress, const ImagePiece* piece)
    : m_kind(kind),
      m_nandSubtype(nandSubtype),
      m_formCode(formCode),
      m_imageId(imageId),
      m_flashAddress(flashAddress),
      m_patchFlashAddress(patchFlashAddress),
      m_firstSector(firstSector),
      m_commands(commands),
      m_sectorSize(sectorSize),
      m_spareSize(spareSize),
      m_dataAreaSize(dataAreaSize),
      m_flashBlockSize(flashBlockSize),
      m_partition(partition),
      m_imageInTim(imageInTim)
{
    // An erase-only source never opens a file, so its path stays empty and its length 0, and
    // WriteData later returns at once for it.
    if (kind != kEraseOnlyKind) {
        m_path = path;
        if (!m_image.Open(path, piece)) {
            // For a piece, ESTALE is reported as a change of the large image since it was cut,
            // which a plain open error would not tell. Both messages name that large image and not
            // the piece.
            if (piece && errno == ESTALE)
                ThrowZmrbhd("Image file %s changed after it was cut into pieces for its FBF files",
                            piece->source.c_str());
            ThrowZmrbhd("Unable to open file: %s", piece ? piece->source.c_str() : path.c_str());
        }
        m_fileSize = m_image.Size();
        m_fileIdentity = m_image.Identity();
        // Lengths are 32-bit in the FBF and rounded up to 4 bytes.
        if (m_fileSize > 0xFFFFFFFCull)
            ThrowZmrbhd("Image file %s is too large for an FBF file (4 GiB or more)", path.c_str());
        // The limit above is the largest multiple of 4 in 32 bits. A size of 0xFFFFFFFD would be
        // rounded by GetLength to 0x100000000 and stored as 0.
        m_length = static_cast<uint32_t>(m_fileSize);
    }
    // With this command bit the address counts units of 512 bytes and is turned into a byte
    // address here, so 0x800 becomes 0x100000. The patch address is left as given.
    if (m_commands & fbf::kCommandBlockAddress)
        m_flashAddress = static_cast<uint32_t>(uint64_t(m_flashAddress) * 512);
    m_writeMode = kind == kPageSpareKind ? 2 : 0;
    // An erase size of 0 means the length of the file, and a given one is raised to that length
    // when it is smaller.
    m_eraseSize = eraseSize ? std::max(eraseSize, m_length) : m_length;
}

CFlasherBinary::~CFlasherBinary() = default;

// A length of 5 becomes 8 in the current form and stays 5 in the old one. Calling this again
// changes nothing, but the first call alters m_length, which also enters GetDataKey and the sector
// count of the data pass.
uint32_t CFlasherBinary::GetLength()
{
    if (m_formCode != 1)
        m_length = static_cast<uint32_t>((uint64_t(m_length) + 3) & ~uint64_t(3));
    return m_length;
}

// Rounds up, so 1025 bytes in sectors of 512 give (1025 + 511) / 512 = 3. The sector size must not
// be 0, which the callers check first.
uint32_t CFlasherBinary::SectorsOf(uint64_t bytes) const
{
    return static_cast<uint32_t>((bytes + m_sectorSize - 1) / m_sectorSize);
}

uint32_t CFlasherBinary::AssignSectors(uint32_t firstSector)
{
    if (!HasData()) {
        m_firstSector = 0;
        m_lastSector = 0;
        // The caller can continue with the returned value + 1 in either case, so a source without
        // data leaves no gap in the numbering.
        return firstSector - 1;
    }
    if (m_sectorSize == 0)
        ThrowZmrbhd("%s", "FBF sector size is 0");
    // Counted from the length the data pass writes, rounded in the current
    // form, so that the sectors numbered here are the sectors written.
    const uint64_t last = uint64_t(firstSector) + SectorsOf(GetLength()) - 1;
    // The last number stops one short of the 32-bit maximum, so that the next source's first
    // sector still fits.
    if (last > 0xFFFFFFFEull)
        ThrowZmrbhd("Image %s does not fit the FBF sector numbers", m_path.c_str());
    m_firstSector = firstSector;
    m_lastSector = static_cast<uint32_t>(last);
    return m_lastSector;
}

// Bytes asked for beyond the end of the file count as 0xFF. A 5-byte file therefore gives the same
// sum for length 5 as for the rounded length 8: both read 5 bytes and sum two words, the second
// filled up with three 0xFF bytes.
void CFlasherBinary::ComputeChecksum(uint32_t offset, uint32_t length, uint32_t& first, uint32_t& second)
{
    first = 0;
    second = 0;
    m_checksum = 0;
    if (m_kind == kPageSpareKind || !m_image.IsOpen())
        return;
    std::vector<uint8_t> buffer(std::min<size_t>(kChecksumChunk, (size_t(length) + 3) & ~size_t(3)));
    const uint64_t available = m_fileSize > offset ? m_fileSize - offset : 0;
    uint32_t x = 0;
    for (uint64_t done = 0; done < length;) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(length - done, buffer.size()));
        // Refilled for each chunk, since a short read would otherwise leave bytes of the previous
        // chunk in the words that are summed.
        std::fill(buffer.begin(), buffer.end(), 0xFF);
        const size_t expected = static_cast<size_t>(std::min<uint64_t>(chunk, available > done ? available - done : 0));
        if (expected > 0 && !m_image.ReadAt(offset + done, buffer.data(), expected))
            ThrowZmrbhd("Read file %s failed", m_path.c_str());
        x ^= le::XorWords(buffer.data(), (chunk + 3) & ~size_t(3));
        done += chunk;
    }
    second = x;
}

// Makes the same geometry and size tests as CImageConvert::Convert, but ahead of any writing and
// from the size measured at construction. With pages of 2048 + 64 bytes, a file of 4224 bytes
// passes and one of 4096 does not.
bool CFlasherBinary::CheckConvertible(std::string& message) const
{
    if (m_writeMode != 2)
        return true;
    NandGeometry geometry;
    if (!CImageConvert::GetNandGeometry(m_nandSubtype, geometry)) {
        message = "no NAND page and spare geometry is known for this flash (subtype " +
                  std::to_string(m_nandSubtype) + ")";
        return false;
    }
    const uint64_t unit = geometry.pageSize + geometry.spareSize;
    if (m_fileSize == 0 || m_fileSize % unit != 0) {
        message = "Yaffs2 image size is not multiple of page size and oob area size";
        return false;
    }
    return true;
}

// Take the key only after AssignSectors. Before that it would hold other sector numbers, and
// perhaps the unrounded length, than the data are written with.
std::string CFlasherBinary::GetDataKey() const
{
    return m_path + "\n" + std::to_string(m_fileSize) + " " + m_fileIdentity + " " + std::to_string(m_firstSector) +
           "-" + std::to_string(m_lastSector) + " " + std::to_string(m_sectorSize) + " " + m_kind + " " +
           std::to_string(m_nandSubtype) + " " + std::to_string(m_length);
}

int CFlasherBinary::WriteSourceData(uint32_t& sectorCounter, std::vector<uint8_t>& buffer,
                                    const std::string& entryName)
{
    return WriteData(sectorCounter, buffer, entryName, nullptr, {});
}

int CFlasherBinary::WriteSourceDataShared(uint32_t& sectorCounter, std::vector<uint8_t>& buffer,
                                          const std::string& entryName, uint32_t slot, const std::string& key)
{
    return WriteData(sectorCounter, buffer, entryName, &slot, key);
}

// A given sink takes precedence over the container in WriteData, so nothing is written to the
// container on this path.
int CFlasherBinary::WriteSourceDataTo(uint32_t& sectorCounter, std::vector<uint8_t>& buffer,
                                      const std::string& fileName, const FbfByteSink& sink)
{
    return WriteData(sectorCounter, buffer, fileName, nullptr, {}, &sink);
}

int CFlasherBinary::WriteData(uint32_t& sectorCounter, std::vector<uint8_t>& buffer, const std::string& entryName,
                              const uint32_t* slot, const std::string& key, const FbfByteSink* sink)
{
    // A closed file means an erase-only source or one whose data are already written. Nothing is
    // written and the sector counter stays where it is.
    if (!m_image.IsOpen())
        return 1;
    // Data written where the layout gave the source no sectors would shift
    // every later image of the file.
    if (!HasData() || m_firstSector == 0)
        ThrowZmrbhd("Image %s was given no sectors in FBF file %s, its data cannot be written", m_path.c_str(),
                    entryName.c_str());
    CBinFileWriter& writer = m_container ? *m_container : GetBinFileWriter();
    if (m_sectorSize == 0)
        ThrowZmrbhd("%s", "FBF sector size is 0");

    if (m_writeMode == 2) {
        // Page+spare images are converted from a file of their own: their
        // pieces are cut as files.
        FILE* file = m_image.Stream();
        if (file == nullptr)
            ThrowZmrbhd("Write YAFFS image %s into %s failed: a piece without a file", m_path.c_str(),
                        entryName.c_str());
        std::string message;
        CImageConvert convert;
        const FbfByteSink toEntry = [&writer, &entryName](const void* data, size_t size) {
            return writer.Write(data, 1, size, entryName);
        };
        const bool converted =
            convert.Convert(file, m_nandSubtype, m_sectorSize, message, m_checksum, sink ? *sink : toEntry);
        if (!converted)
            ThrowZmrbhd("Write YAFFS image %s into %s failed %s", m_path.c_str(), entryName.c_str(),
                        message.c_str());
        // The conversion puts out as many bytes as it reads and pads them to a whole sector, so
        // the count taken from the file length is also the count written.
        sectorCounter += SectorsOf(m_length);
        m_image.Close();
        return 1;
    }

    // One pass: every piece is summed while it is in the cache and then
    // written, so an image is read once. The checksum is the same XOR of
    // 32-bit words that ComputeChecksum gives; chunks keep word alignment.
    const size_t step = std::min<size_t>(size_t(m_sectorSize) * fbf::kChunkSectors, kPassChunk);
    // The buffer only grows and can be passed on from source to source. The loops below go by
    // step, as it may be larger than that.
    if (buffer.size() < step)
        buffer.resize(step);
    auto put = [&](const uint8_t* data, size_t size) {
        const bool ok = sink   ? (*sink)(data, size)
                        : slot ? writer.WriteSegment(data, 1, size, entryName, *slot, key)
                               : writer.Write(data, 1, size, entryName);
        if (!ok)
            ThrowZmrbhd("Write %s into FBF file %s failed", m_path.c_str(), entryName.c_str());
    };
    const uint64_t dataBytes = std::min<uint64_t>(m_length, m_fileSize);
    // The layout counted sectors for the size measured when the source was
    // built; a file that changed since cannot be written into them.
    if (!m_image.Unchanged())
        ThrowZmrbhd("Image file %s changed while its FBF file was written", m_path.c_str());
    uint32_t checksum = 0;
    // A short word is completed at the end of each call, so only the last piece of an image may
    // have a size that is not a multiple of 4. Otherwise 0xFF bytes would enter the sum in the
    // middle of the data.
    auto sum = [&](const uint8_t* data, size_t n) {
        const size_t whole = n & ~size_t(3);
        checksum ^= le::XorWords(data, whole);
        if (whole < n) {
            // A short last word is completed with 0xFF bytes.
            uint8_t last[4] = {0xFF, 0xFF, 0xFF, 0xFF};
            std::memcpy(last, data + whole, n - whole);
            checksum ^= fbf::GetU32(last);
        }
    };
    for (uint64_t done = 0; done < dataBytes;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(step, dataBytes - done));
        if (!m_image.ReadAt(done, buffer.data(), n))
            ThrowZmrbhd("Read file %s failed", m_path.c_str());
        sum(buffer.data(), n);
        put(buffer.data(), n);
        done += n;
    }
    // The rest of the last sector (and the up to 3 bytes the rounded
    // length passes the file's end by) is 0xFF.
    const uint64_t written = uint64_t(SectorsOf(m_length)) * m_sectorSize;
    std::fill(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(step), 0xFF);
    // For 1025 bytes in sectors of 512, three sectors make 1536 bytes and 511 bytes of fill
    // follow. The fill does not go through sum, so the checksum does not depend on the sector
    // size.
    for (uint64_t left = written - dataBytes; left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, step));
        put(buffer.data(), n);
        left -= n;
    }
    // Set only once all bytes are out, so an exception in this pass leaves the earlier value in
    // place.
    m_checksum = checksum;
    sectorCounter += SectorsOf(m_length);
    m_image.Close();
    return 1;
}

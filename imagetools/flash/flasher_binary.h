#pragma once

#include "imagetools/base/image_piece.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CBinFileWriter;
// Takes the bytes of an FBF file that is written straight to a file of its
// own; false when they did not reach it.
using FbfByteSink = std::function<bool(const void* data, size_t size)>;

// The data source of one FBF image: the image file, its kind, flash address
// and partition. It opens the file when built, numbers the sectors its data
// take in the FBF, computes the checksum and finally writes the data into
// the FBF's BinFile.bin entry. Erase-only sources (kind "ERASEONLY") have no
// file. A piece cut from a larger image is read from that image (`piece`).
class CFlasherBinary {
public:
    static constexpr uint32_t kNoNandSubtype = 8;

    // Throws CZMRBHDexception "Unable to open file: %s" when the file cannot
    // be opened, and refuses a file too large for the FBF's 32-bit lengths.
    CFlasherBinary(const std::string& path, const std::string& kind, uint32_t nandSubtype, uint32_t formCode,
                   uint32_t imageInTim, uint32_t imageId, uint32_t flashAddress, uint32_t sectorSize,
                   uint32_t firstSector, uint32_t commands, uint32_t size, uint32_t spareSize,
                   uint32_t dataAreaSize, uint32_t partition, uint32_t eraseSize, uint32_t flashBlockSize,
                   uint32_t patchFlashAddress, const ImagePiece* piece = nullptr);
    CFlasherBinary(const CFlasherBinary&) = delete;
    CFlasherBinary& operator=(const CFlasherBinary&) = delete;
    virtual ~CFlasherBinary();

    // The length to program: the file size in the old form, else the file
    // size rounded up to a multiple of 4 (the rounded value is kept).
    uint32_t GetLength();
    // Numbers the sectors of the data from `firstSector` on and returns the
    // last one (firstSector - 1 when the source takes none).
    uint32_t AssignSectors(uint32_t firstSector);
    // XOR of the 32-bit little-endian words of `length` bytes from `offset`
    // (a short last word completed with 0xFF) in `second`; `first` is 0.
    // "YAFFS" sources are summed while they are written, so both are 0 here.
    void ComputeChecksum(uint32_t offset, uint32_t length, uint32_t& first, uint32_t& second);
    // The checksum found by the last data pass (0 before it).
    uint32_t GetChecksum() const { return m_checksum; }
    void SetSpareSizeIfUnset(uint32_t size)
    {
        if (m_spareSize == 0)
            m_spareSize = size;
    }
    // For a page+spare ("YAFFS") source: true when its data can be written;
    // otherwise false with the reason in `message`. Other sources: true.
    bool CheckConvertible(std::string& message) const;

    // Write the source's data into the entry, padded with 0xFF to whole
    // sectors, and close the image file; GetChecksum then gives the XOR of
    // the data written (as ComputeChecksum over the length). `buffer` is
    // grown to the 1 MiB the pass works in when it is smaller. Throw
    // CZMRBHDexception when a read or a container write fails, or when the
    // source has a file but was given no sectors, so that no FBF goes out
    // with data missing or shifted. Return 1.
    int WriteSourceData(uint32_t& sectorCounter, std::vector<uint8_t>& buffer, const std::string& entryName);
    // The same through the container's shared range `slot`, claimed under
    // `key` (see GetDataKey).
    int WriteSourceDataShared(uint32_t& sectorCounter, std::vector<uint8_t>& buffer, const std::string& entryName,
                              uint32_t slot, const std::string& key = {});
    // The same into a file of its own through `sink`; `fileName` names it in
    // messages.
    int WriteSourceDataTo(uint32_t& sectorCounter, std::vector<uint8_t>& buffer, const std::string& fileName,
                          const FbfByteSink& sink);
    // What the data written for this source depend on: the file (path, size,
    // device, inode and modification time; of a piece also where in its
    // image it lies), the sectors it was given, the
    // sector size and the conversion. Two sources with equal keys write
    // equal bytes at equal sectors.
    std::string GetDataKey() const;

    const std::string& GetPath() const { return m_path; }
    const std::string& GetKind() const { return m_kind; }
    uint32_t GetNandSubtype() const { return m_nandSubtype; }
    uint32_t GetFormCode() const { return m_formCode; }
    uint32_t GetImageId() const { return m_imageId; }
    uint32_t GetFlashAddress() const { return m_flashAddress; }
    uint32_t GetPatchFlashAddress() const { return m_patchFlashAddress; }
    uint32_t GetFirstSector() const { return m_firstSector; }
    uint32_t GetLastSector() const { return m_lastSector; }
    uint32_t GetCommands() const { return m_commands; }
    uint32_t GetSectorSize() const { return m_sectorSize; }
    void SetSectorSize(uint32_t size) { m_sectorSize = size; }
    uint32_t GetWriteMode() const { return m_writeMode; }
    uint32_t GetSpareSize() const { return m_spareSize; }
    uint32_t GetDataAreaSize() const { return m_dataAreaSize; }
    uint32_t GetFlashBlockSize() const { return m_flashBlockSize; }
    uint32_t GetEraseSize() const { return m_eraseSize; }
    uint32_t GetPartition() const { return m_partition; }
    uint32_t GetImageInTim() const { return m_imageInTim; }
    bool IsAttached() const { return m_attached != 0; }
    void SetAttached() { m_attached = 1; }
    bool HasFile() const { return m_image.IsOpen(); }
    bool HasData() const { return (m_commands & (0x1 | 0x2)) != 0; }
    // The container the data go into (the process-wide one when null).
    void SetContainer(CBinFileWriter* container) { m_container = container; }

private:
    int WriteData(uint32_t& sectorCounter, std::vector<uint8_t>& buffer, const std::string& entryName,
                  const uint32_t* slot, const std::string& key, const FbfByteSink* sink = nullptr);
    uint32_t SectorsOf(uint64_t bytes) const;

    std::string m_path;
    std::string m_kind;
    uint32_t m_nandSubtype = kNoNandSubtype;
    uint32_t m_formCode = 0;
    uint32_t m_imageId = 0;
    uint32_t m_flashAddress = 0;
    uint32_t m_patchFlashAddress = 0xFFFFFFFF;
    uint32_t m_firstSector = 0;
    uint32_t m_lastSector = 0;
    uint32_t m_checksum = 0;
    uint32_t m_length = 0;
    uint64_t m_fileSize = 0;
    std::string m_fileIdentity;  // device, inode and modification time
    CImageReader m_image;
    uint32_t m_commands = 0;
    uint32_t m_sectorSize = 0;
    uint32_t m_writeMode = 0;
    uint32_t m_spareSize = 0;
    uint32_t m_dataAreaSize = 0;
    uint32_t m_flashBlockSize = 0;
    uint32_t m_eraseSize = 0;
    uint32_t m_partition = 0;
    uint32_t m_imageInTim = 0;
    uint32_t m_attached = 0;
    CBinFileWriter* m_container = nullptr;
};

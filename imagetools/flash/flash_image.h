#pragma once

#include <cstdint>
#include <string>

#include "imagetools/flash/fbf_records.h"

class CFlasherBinary;

// The entry of one image in its device's part of the FBF header block. It
// holds the record of both forms; the form code 1 (ORMONDx) selects the old
// 28-byte record, any other code the current 52-byte one.
class CFlashImage {
public:
    // Takes the image fields from the source; `length` is the source's
    // GetLength when its commands carry data.
    CFlashImage(uint32_t formCode, CFlasherBinary* source);
    virtual ~CFlashImage() = default;

    bool IsOldForm() const { return m_formCode == 1; }

    uint32_t GetFirstSector() const;
    void SetFirstSector(uint32_t sector);
    uint32_t GetLength() const;
    void SetLength(uint32_t length);
    uint32_t GetFlashStartAddress() const;
    void SetFlashStartAddress(uint32_t address);
    uint32_t GetCommands() const;
    void SetCommands(uint32_t commands);
    uint32_t GetChecksum() const;
    void SetChecksum(uint32_t checksum);
    void SetFlashBlockSize(uint32_t size) { m_oldImage.Flash_block_size = size; }
    uint32_t GetSourceOffset() const { return m_sourceOffset; }
    void SetSourceOffset(uint32_t offset) { m_sourceOffset = offset; }
    uint32_t GetPartition() const { return m_partition; }
    uint32_t GetEraseSize() const { return m_eraseSize; }
    uint32_t GetImageId() const { return m_imageId; }
    const std::string& GetFileName() const { return m_fileName; }
    const std::string& GetKind() const { return m_kind; }
    CFlasherBinary* GetSource() const { return m_source; }
    const image_struct& GetImageStruct() const { return m_image; }
    const ormondx_image_struct& GetOrmondxImageStruct() const { return m_oldImage; }

    // Prints the entry and stores its record (52 or 28 bytes) at
    // `destination`; returns the record size.
    uint32_t CopyEntry(uint8_t* destination) const;

private:
    image_struct m_image;
    ormondx_image_struct m_oldImage;
    CFlasherBinary* m_source = nullptr;  // owned by the device
    uint32_t m_sourceOffset = 0;
    std::string m_fileName;
    std::string m_kind;
    uint32_t m_eraseSize = 0;
    uint32_t m_partition = 0;
    uint32_t m_imageInTim = 0;
    uint32_t m_imageId = 0;
    uint32_t m_formCode = 0;
};

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imagetools/blf/blf_parser.h"
#include "imagetools/flash/fbf_records.h"

#include "imagetools/flash/flasher_binary.h"

class CFlashImage;

// One flash device of an FBF file: its device header in the current or the
// old (ORMONDx) form, the flash properties read from the BLF, its image
// sources and entries and its erase-only areas. The form code 1 selects the
// old form; it is decided by the builder (CFBF_File).
class CFlashDevice {
public:
    struct FlashSection {
        uint32_t blockSize = 0;
        uint32_t startAddress = 0;
        uint32_t numberOfBlocks = 0;
    };
    static constexpr uint32_t kMaxSections = 3;

    // Reads the flash configuration of the BLF and fills the device header.
    // Throws CZMRBHDexception when the configuration cannot be used (see
    // the set-up functions).
    CFlashDevice(const std::string& blfPath, uint32_t index, uint32_t sectorSize, uint32_t sourceListValue,
                 uint32_t eraseAllFlash, uint32_t resetBbt, uint32_t flashNandId, uint32_t productionMode,
                 uint8_t ueBootOption, uint32_t processorCode);
    CFlashDevice(const CFlashDevice&) = delete;
    CFlashDevice& operator=(const CFlashDevice&) = delete;
    virtual ~CFlashDevice();

    // Destroys the sources attached before and takes every non-null source
    // of the list, which is left empty.
    void AttachSources(std::vector<std::unique_ptr<CFlasherBinary>>& sources);
    void GetSources(std::vector<CFlasherBinary*>& out) const;
    void SetEraseAreas(const std::vector<std::unique_ptr<EraseOnlyArea>>& areas);
    const std::vector<EraseOnlyArea>& GetEraseAreas() const { return m_eraseAreas; }
    uint32_t NumberSectors(uint32_t firstSector);

    uint64_t GetBytesToProgram() const;
    uint64_t GetBytesToVerify() const;
    uint64_t GetBytesToErase() const;
    uint64_t GetTotalLength() const;

    bool IsOldForm() const { return m_processorCode == 1; }
    // Bytes this device takes in the header block: its header and entries.
    uint64_t HeaderBlockSize() const;
    // Prints and stores the device header; returns its size.
    uint32_t CopyDeviceHeader(uint8_t* destination);
    // Prints every entry and stores it behind the device header.
    void CopyImageEntries(uint8_t* destination) const;
    // Where the header was stored in the header block by the last layout.
    void SetHeaderOffset(uint32_t offset) { m_headerOffset = offset; }

    // Writes the data of every attached source into the entry and enters the
    // checksums computed while writing into the header block. Sources are
    // written through the shared range `slot` (under `key`) unless
    // WritesPlain says otherwise or `share` is false. Throws
    // CZMRBHDexception when a source's data would not land on the sectors
    // its entry names. Returns 0. With a `sink` every source's data go to
    // it instead of the entry (`entryName` then names the file in messages).
    int WriteImageData(uint32_t& sectorCounter, std::vector<uint8_t>& buffer, std::vector<uint8_t>& headerBlock,
                       const std::string& entryName, uint32_t slot, bool share = true,
                       const std::string& key = {}, const FbfByteSink* sink = nullptr);
    // True when source i is written with the container's plain write: a
    // first "TIM4" or a last "TIMH" of more than one source.
    bool WritesPlain(size_t i) const;

    // Placement (CFBF_File) works on these.
    std::vector<std::unique_ptr<CFlasherBinary>>& Sources() { return m_sources; }
    std::vector<std::unique_ptr<CFlashImage>>& Images() { return m_images; }
    std::vector<std::unique_ptr<CFlasherBinary>>& EraseOnlySources() { return m_eraseOnlySources; }
    void SetImageCount(uint32_t count);
    uint32_t GetImageCount() const;

    // ---- Checks of the placed entries (flash_device_checks.cpp) -------------
    // A block of the flash protection table.
    struct ProtectionEntry {
        uint32_t block = 0;
        uint32_t protectedFlag = 0;
    };
    // Orders the attached sources by ascending flash address.
    void SortSourcesByAddress();
    // True when the address lies in one of the flash sections.
    bool IsInFlashSection(uint32_t address) const;
    // The first protection-table entry whose block lies in [start, start +
    // length), or null. The device's table is empty.
    const ProtectionEntry* FindProtectionEntry(uint32_t start, uint32_t length) const;
    // Throw CZMRBHDexception when a programmed or verified entry breaches a
    // protected block, or when two such entries of one partition overlap.
    void CheckFlashProtection() const;
    void CheckFbfImageOverlap() const;
    static void CheckFlashProtection(const std::vector<std::unique_ptr<CFlashImage>>& images,
                                     const std::vector<ProtectionEntry>& table);
    static void CheckFbfImageOverlap(const std::vector<std::unique_ptr<CFlashImage>>& images);
    uint32_t GetSpareAreaSize() const { return m_spareAreaSize; }
    uint32_t GetDataAreaSize() const { return m_dataAreaSize; }
    uint32_t GetFlashBlockSize() const { return m_flashBlockSize; }
    const std::string& GetFlashFamily() const { return IsOldForm() ? m_workText : m_flashFamily; }
    uint32_t GetProcessorCode() const { return m_processorCode; }
    uint32_t GetNandSubtype() const { return m_oldHeader.NAND_Subtype; }
    uint32_t GetSectorSize() const { return m_sectorSize; }
    uint32_t GetSourceListValue() const { return m_sourceListValue; }
    const std::vector<FlashSection>& GetSections() const { return m_sections; }
    const std::string& GetBlfPath() const { return m_blfPath; }
    CBlfParser& GetBlfParser() { return m_parser; }
    const DeviceHeader& GetDeviceHeader() const { return m_header; }
    const OrmondxDeviceHeader& GetOrmondxDeviceHeader() const { return m_oldHeader; }
    void SetSourceCount(uint32_t count) { m_sourceCount = count; }
    uint32_t GetSourceCount() const { return m_sourceCount; }

    // The code of the first flash-type text found anywhere in the
    // Boot_Flash_Signature text; 255 when none is.
    static uint32_t GetFlashTypeId(const std::string& bootFlashSignature);
    // The block numbers of a Skip_Blocks_Number text: items separated by
    // ",", each a number or a range "a-b" (blanks around the dash or not),
    // ranges expanded in ascending order; empty items name nothing. Throws CZMRBHDexception when the
    // list holds more numbers than the header's 32 slots.
    static std::vector<uint32_t> ParseSkipBlocks(const std::string& text);
    // Four characters from the first decimal digit as 4-bit digits, the
    // rest folded above bit 16. A text without a digit gives 0; a digit with
    // fewer than four characters from it on is refused (CZMRBHDexception).
    static uint32_t GetProcessorNumber(const std::string& processorType);
    static uint32_t GetOsType(const std::string& ffosType);

private:
    void SetUpDevice();
    void SetUpOrmondxDevice(uint32_t index);

    DeviceHeader m_header;
    OrmondxDeviceHeader m_oldHeader;
    uint32_t m_spareAreaSize = 0;
    uint32_t m_dataAreaSize = 0;
    uint32_t m_flashBlockSize = 0;
    std::string m_blfPath;
    std::string m_workText;
    std::string m_flashFamily;
    std::vector<FlashSection> m_sections;
    std::vector<ProtectionEntry> m_protectionTable;
    std::vector<std::unique_ptr<CFlashImage>> m_images;
    std::vector<std::unique_ptr<CFlasherBinary>> m_sources;
    std::vector<std::unique_ptr<CFlasherBinary>> m_eraseOnlySources;
    uint32_t m_sectorSize = 0;
    uint32_t m_sourceListValue = 0;
    std::vector<EraseOnlyArea> m_eraseAreas;
    uint32_t m_eraseAllFlash = 0;
    uint32_t m_resetBbt = 0;
    uint32_t m_flashNandId = 0;
    uint32_t m_productionMode = 0;
    uint8_t m_ueBootOption = 0;
    uint32_t m_processorCode = 0;
    uint32_t m_sourceCount = 0;
    uint32_t m_headerOffset = 0;
    CBlfParser m_parser;
};

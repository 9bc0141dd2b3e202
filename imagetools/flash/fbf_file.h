#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imagetools/blf/blf_parser.h"
#include "imagetools/flash/fbf_records.h"
#include "imagetools/tim/tim_descriptor.h"

class CBinFileWriter;
class CFlashDevice;
class CFlasherBinary;

using FlasherBinaryList = std::vector<std::unique_ptr<CFlasherBinary>>;

// One FBF (flash burning format) file: a header block of one sector that
// lists the devices and their image entries, then the image data sector by
// sector. Built from the BLF that describes the flash and a TIM image list,
// laid out in memory and dumped as an entry of BinFile.bin. The current form
// (version 11) serves every processor but ORMONDx, which uses the old form
// (version 10).
//
// Use: BuildFlashDevices (or BuildOrmondxFlashDevices) fills a source list,
// createVirtualFBF (createOrmondxVirtualFBF) takes the sources over and lays
// the header block out, DumpToFbfFile writes the entry.
class CFBF_File {
public:
    CFBF_File(const std::string& blfPath, int32_t buildMode, int32_t callerValue, bool compatibility);
    CFBF_File(const CFBF_File&) = delete;
    CFBF_File& operator=(const CFBF_File&) = delete;
    virtual ~CFBF_File();

    // ---- Building and placement ------------------------------------------
    // Build the one flash device of the file and an image source for every
    // image of the list that belongs into the FBF (in reverse list order).
    // False, with a message, when a source cannot be built; the output list
    // is then empty and no device is kept. Exceptions of the flash set-up
    // (CZMRBHDexception) propagate.
    bool BuildFlashDevices(FlasherBinaryList& sources, const ImageList& images,
                           const std::vector<std::unique_ptr<EraseOnlyArea>>& eraseAreas, uint32_t eraseAllFlash,
                           uint32_t resetBbt, uint32_t flashNandId, uint32_t productionMode);
    bool BuildOrmondxFlashDevices(FlasherBinaryList& sources, const ImageList& images,
                                  const std::vector<std::unique_ptr<EraseOnlyArea>>& eraseAreas);
    bool BuildImageSources(CFlashDevice& device, const std::string& blfPath, FlasherBinaryList& sources,
                           const ImageList& images, uint32_t flashBlockSize, const std::string& flashFamily);
    bool BuildOrmondxImageSources(CFlashDevice& device, const std::string& blfPath, FlasherBinaryList& sources,
                                  const ImageList& images, uint32_t flashBlockSize, const std::string& flashFamily);
    int PlaceImages(CFlashDevice& device, uint32_t& sectorCounter);
    int PlaceOrmondxImages(CFlashDevice& device, uint32_t& sectorCounter);
    void AddEraseOnlyImages(CFlashDevice& device, uint32_t start, uint32_t size, uint32_t partition,
                            uint32_t blockSize);
    // The processor code of a Processor_Type text for the current form;
    // throws CZMRBHDexception "unknown platform" for a text not in the table.
    uint32_t GetProcessorCode(const std::string& processorType) const;

    // ---- Layout ------------------------------------------------------------
    // Take the sources over and lay the header block out. Non-zero when the
    // file has anything to do: the Bytes_To_Program total, ORed with 1 when a
    // source has command bit 2 (the current form also for an empty list).
    // 0 when no device is built. Throws CZMRBHDexception when the header
    // block cannot hold every device header and entry, or a total passes
    // 32 bits, and for a second layout of one file (the devices own the
    // sources of the first one; a file is laid out once).
    uint32_t createVirtualFBF(FlasherBinaryList* sources, uint32_t mainCommands);
    uint32_t createOrmondxVirtualFBF(FlasherBinaryList* sources, uint32_t mainCommands);

    // Index 0 copies the header block into the buffer and returns 1; any
    // other index writes every device's image data into the entry and
    // returns 0.
    int GetNextBlock(uint32_t index, std::vector<uint8_t>& buffer, FILE* file);

    // Writes the file into the BinFile.bin entry: the 4-character tag when
    // one is given, the header block, the image data, then the header block
    // again with the checksums found while writing. The image data go
    // through the shared range `slot` when the slot is free or holds exactly
    // these images at these sectors (the FBF files of one run share them);
    // a slot that holds other images leaves this file with its own copy.
    // Throws CZMRBHDexception when the entry exists already or a container
    // write fails.
    void DumpToFbfFile(const std::string& entryName, const std::string& tag, int32_t slot);
    // The BinFile.bin writer DumpToFbfFile writes into: the process-wide
    // one unless the caller keeps a container of its own.
    void SetContainer(CBinFileWriter& container) { m_container = &container; }
    // Writes the same file, without a tag, to `path`: the header block, the
    // image data, then the header block again with the checksums. The file
    // is written beside its target and renamed into place when complete.
    // False after "Open file \"%s\" failed!\n" when it cannot be created or
    // after a message when it could not be written; throws CZMRBHDexception
    // when the file was not laid out, its image data were written already
    // (a file's data are written once), or an image cannot be read.
    bool WriteFbfFile(const std::string& path);

    // ---- Reading -------------------------------------------------------------
    // Takes an FBF file of the current form apart: one "<path>_0x%08x[_%d].bin"
    // file per entry that carries data ("_image<n>" is added to the name of
    // an entry whose address and partition an earlier entry had). The whole
    // header is checked against the file before anything is written: the
    // form (Format_Version 11), the counts and offsets, and the data ranges,
    // which may not overlap and may not add up to more than
    // Bytes_To_Program. 0 when every output was written; -1 after a message
    // for a refused file or a failed copy.
    static int SplitFbfFile(const std::string& path);
    // Copies `length` bytes from byte firstSector x sectorSize of the source
    // into a new target file (written beside it and renamed into place).
    // 1, or 0 after a message.
    static int CopyFileRange(const std::string& source, uint32_t firstSector, uint32_t length, uint32_t sectorSize,
                             const std::string& target);
    static uint32_t GetFileSize(const std::string& path);
    // True, storing `value` as the header's Main_Commands, when the 76-byte
    // header starts with the signature and its terminating zero.
    static bool CheckSignature(uint8_t* header, uint32_t value);

    // ---- State -------------------------------------------------------------
    uint16_t GetSectorSize() const { return m_sectorSize; }
    void SetSectorSize(uint16_t size) { m_sectorSize = size; }
    bool IsBuilt() const { return m_built; }
    const std::vector<uint8_t>& GetHeaderBlock() const { return m_headerBlock; }
    const MasterBlockHeader& GetMasterHeader() const { return m_header; }
    const std::vector<std::unique_ptr<CFlashDevice>>& GetDevices() const { return m_devices; }
    const std::string& GetFlashFamily() const { return m_flashFamily; }
    uint32_t GetFlashBlockSize() const { return m_flashBlockSize; }

private:
    uint32_t LayOut(FlasherBinaryList* sources, uint32_t mainCommands, bool ormondx);
    // What the shared range of this file would hold (empty when no source is
    // written through it) and its size in bytes.
    std::string SharedDataKey(uint64_t& size) const;
    bool BuildSources(CFlashDevice& device, FlasherBinaryList& sources, const ImageList& images,
                      uint32_t flashBlockSize, const std::string& flashFamily, bool ormondx);

    std::string m_blfPath;
    std::string m_entryName;
    bool m_built = false;
    bool m_laidOut = false;  // the header block holds a finished layout
    bool m_sourcesTaken = false;  // a layout attached sources to the devices
    bool m_dataWritten = false;   // the image data pass has run
    bool m_shareData = true;      // the dump writes through the shared range
    std::string m_sharedKey;
    int32_t m_buildMode = 0;
    std::vector<std::unique_ptr<CFlashDevice>> m_devices;
    uint16_t m_sectorSize = fbf::kDefaultSectorSize;
    int32_t m_slot = 0;
    int32_t m_callerValue = 0;
    MasterBlockHeader m_header;
    uint32_t m_flashBlockSize = 0;
    uint32_t m_copiedHeaders = 0;
    std::vector<uint8_t> m_headerBlock;
    bool m_compatibility = false;
    uint32_t m_paddingChunk = 4096;
    std::string m_flashFamily;
    CBlfParser m_parser;
    CBinFileWriter* m_container = nullptr;
};

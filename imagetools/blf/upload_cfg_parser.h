#pragma once

#include "imagetools/blf/blf_parser.h"

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

// One upload piece. The first 16 bytes (WirePart) are sent unchanged as the
// data of the UploadDataHeader command; the rest stays on the host.
struct UploadDataSpec {
    uint8_t Type = 0;         // 0 Flash, 1 DDR, 2 other
    uint8_t SubType = 0;      // flash type number
    uint8_t Partition = 0;
    uint8_t PieceCount = 0;   // records in the upload list (low 8 bits)
    uint32_t Offset = 0;      // bytes, or 512-byte units for some BLF versions
    uint32_t DataSize = 0;    // bytes
    uint8_t UploadWithSpareArea = 0;
    uint8_t ResetUE = 0;
    uint8_t ResetTimeDelay = 0;
    uint8_t LengthHighByte = 0;  // bits 32-39 of an area's length; 0 here
    std::string OutputFile;
    std::string SecondFile;
    uint8_t FirstPiece = 0;   // 1: start the output file anew; 0: append

    static constexpr size_t kWireSize = 16;
    // The 16 wire bytes, little-endian.
    std::array<uint8_t, kWireSize> WirePart() const;
};

// The upload list of a download parameter record: records in order, owned.
using UploadAreaList = std::list<std::unique_ptr<UploadDataSpec>>;

// Reads an upload configuration file (BLF syntax: sections "Upload_Property"
// and "Upload_Areas_List") into upload pieces. An area larger than the
// device's transfer size is cut into several pieces.
class CUploadCfgParser : public CBlfParser {
public:
    // The most areas a file may name, and the most pieces one parse may
    // append: a few lines must not be able to ask for millions of records.
    static constexpr uint32_t kMaxAreas = 4096;
    static constexpr size_t kMaxPieces = 65536;

    CUploadCfgParser() = default;
    ~CUploadCfgParser() override = default;

    // Appends the file's pieces to `uploadAreas` and sets `flashType` from
    // Flash_Family; then every record of the list carries the list's record
    // count. On false nothing is appended. A file that cannot be read or an
    // unknown flash family throws CZMRBHDexception (the BLF reader's errors).
    bool ParseUploadCfgFile(const std::string& path, UploadAreaList& uploadAreas, uint32_t& flashType);

    // "Flash" anywhere gives 0, else "DDR" anywhere 1, anything else 2.
    static uint8_t GetAreaTypeId(const std::string& text);
    // Upper-cases the text in place (letters a-z only) and maps it to its
    // flash type number; 255 for a name that matches no rule.
    static uint8_t GetFlashTypeId(std::string& text);
};

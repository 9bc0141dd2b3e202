#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// Where the spare bytes of a page+spare image go in the spare area written
// to flash: up to eight (offset, length) pairs filled from consecutive image
// spare bytes, stopping once `budget` bytes are placed.
struct SparePlacement {
    std::array<std::array<uint8_t, 2>, 8> pairs{};
    uint32_t count = 0;
    uint32_t budget = 0;
};

struct NandGeometry {
    uint32_t pageSize = 0;
    uint32_t spareSize = 0;
    const SparePlacement* placement = nullptr;  // none: the spare area stays 0xFF
};

// Rewrites a "YAFFS" image (units of page + spare bytes) into the NAND
// page+spare layout of the flash while it is written into an FBF entry of
// BinFile.bin. Keeps no state between conversions.
class CImageConvert {
public:
    explicit CImageConvert(uint32_t paddingChunk = 4096) : m_paddingChunk(paddingChunk ? paddingChunk : 4096) {}
    virtual ~CImageConvert() = default;

    // Writes the converted image and its 0xFF padding up to the sector size
    // into the entry; `checksum` gets the XOR of every 32-bit word of the
    // pages and spare areas written. False with a message and nothing written
    // for a subtype without geometry or a size that is not a whole number of
    // units; false after a failed read or write.
    bool Convert(FILE* image, uint32_t subtype, uint32_t sectorSize, std::string& message, uint32_t& checksum,
                 const std::string& entryName);
    // The same into `sink`, which is false when the bytes did not reach it.
    bool Convert(FILE* image, uint32_t subtype, uint32_t sectorSize, std::string& message, uint32_t& checksum,
                 const std::function<bool(const void* data, size_t size)>& sink);

    static bool GetNandGeometry(uint32_t subtype, NandGeometry& geometry);
    // Copies consecutive source bytes into each pair of the table; returns
    // the bytes copied.
    static uint32_t ScatterSpare(uint8_t* spare, const SparePlacement& table, const uint8_t* source,
                                 uint32_t budget);

private:
    uint32_t m_paddingChunk;
};

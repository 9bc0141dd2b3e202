/*
 * Rewrites an image of NAND pages, each followed by its spare bytes, so that the spare bytes sit
 * where the given flash subtype expects them. The subtype selects page size, spare size and a
 * placement table, and Convert goes through the file one page and spare at a time. Page data pass
 * unchanged, the spare area is rebuilt by ScatterSpare, and the result is summed and handed to a
 * sink in large pieces. Padding to a whole sector follows at the end.
 */
#include "imagetools/flash/image_convert.h"

#include "imagetools/base/little_endian.h"
#include "imagetools/base/bin_file_writer.h"
#include "imagetools/flash/fbf_records.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace {

// Each table holds pairs of offset and length in the spare area, then the number of pairs and the
// byte budget. Offset plus length must stay within the spare size of the geometry using it; the
// last pair of kSpareSplit2k, 62 + 2, just fills 64 bytes. Every table begins at offset 2, so
// bytes 0 and 1 remain 0xFF.
constexpr SparePlacement kSpare38 = {{{{2, 38}}}, 1, 38};
constexpr SparePlacement kSpare30 = {{{{2, 30}}}, 1, 30};
constexpr SparePlacement kSpare62 = {{{{2, 62}}}, 1, 62};
constexpr SparePlacement kSpareSplit2k = {
    {{{2, 3}, {14, 2}, {18, 3}, {30, 2}, {34, 3}, {46, 2}, {50, 3}, {62, 2}}}, 8, 28};
constexpr SparePlacement kSpareSplit4k = {
    {{{2, 4}, {18, 4}, {34, 4}, {50, 4}, {66, 4}, {82, 4}, {98, 4}, {114, 4}}}, 8, 62};

// Converted output is gathered and written in pieces of this size.
constexpr size_t kOutputChunk = 1 << 20;

}  // namespace

// A null placement means that the spare bytes of the file are dropped and an area of 0xFF is
// written instead. For an unknown subtype, which includes kNoNandSubtype, the geometry is left
// untouched.
bool CImageConvert::GetNandGeometry(uint32_t subtype, NandGeometry& geometry)
{
    switch (subtype) {
    case 0: geometry = {2048, 64, &kSpare38}; return true;
    case 1: geometry = {2048, 64, &kSpare30}; return true;
    case 2: geometry = {4096, 128, nullptr}; return true;
    case 3: geometry = {4096, 128, &kSpare62}; return true;
    case 4: geometry = {2048, 64, &kSpareSplit2k}; return true;
    case 5: geometry = {2048, 64, nullptr}; return true;
    case 6: geometry = {4096, 128, &kSpareSplit4k}; return true;
    case 7: geometry = {4096, 128, nullptr}; return true;
    default: return false;
    }
}

// The source bytes are packed without gaps and are dealt out pair by pair. With kSpareSplit2k,
// source bytes 0-2 go to 2-4, bytes 3-4 to 14-15, and so on until the 8 pairs have taken 20 bytes.
// The budget is tested after a pair is copied, so a pair is never cut short.
uint32_t CImageConvert::ScatterSpare(uint8_t* spare, const SparePlacement& table, const uint8_t* source,
                                     uint32_t budget)
{
    uint32_t copied = 0;
    for (uint32_t i = 0; i < table.count && i < table.pairs.size(); ++i) {
        const auto [offset, length] = table.pairs[i];
        std::copy_n(source + copied, length, spare + offset);
        copied += length;
        if (copied >= budget)
            break;
    }
    return copied;
}

bool CImageConvert::Convert(FILE* image, uint32_t subtype, uint32_t sectorSize, std::string& message,
                            uint32_t& checksum, const std::string& entryName)
{
    CBinFileWriter& writer = GetBinFileWriter();
    return Convert(image, subtype, sectorSize, message, checksum,
                   [&](const void* data, size_t size) { return writer.Write(data, 1, size, entryName); });
}

// A message is set only for a wrong file size; the other failures return false without one. The
// sink may already have received part of the output by then.
bool CImageConvert::Convert(FILE* image, uint32_t subtype, uint32_t sectorSize, std::string& message,
                            uint32_t& checksum, const std::function<bool(const void* data, size_t size)>& sink)
{
    NandGeometry geometry;
    if (!image || sectorSize == 0 || !GetNandGeometry(subtype, geometry))
        return false;
    struct stat st {};
    if (fstat(fileno(image), &st) != 0)
        return false;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint32_t unit = geometry.pageSize + geometry.spareSize;
    if (size == 0 || size % unit != 0) {
        message = " Yaffs2 image size is not multiple of page size and oob area size";
        return false;
    }
    // Output and input have the same size, so the padding is known in advance. Three units of 2112
    // bytes make 6336; with sectors of 4096, 2240 bytes lie in the last one and 1856 are added.
    const uint64_t padding = size % sectorSize == 0 ? 0 : sectorSize - size % sectorSize;
    std::rewind(image);

    std::vector<uint8_t> out;
    // Output is flushed as soon as it reaches kOutputChunk, so it exceeds that by less than one
    // unit and the buffer is not reallocated.
    out.reserve(kOutputChunk + unit);
    std::vector<uint8_t> in(unit);
    std::vector<uint8_t> spare(geometry.spareSize);
    checksum = 0;
    for (uint64_t done = 0; done < size; done += unit) {
        if (std::fread(in.data(), 1, unit, image) != unit)
            return false;
        checksum ^= le::XorWords(in.data(), geometry.pageSize);
        out.insert(out.end(), in.begin(), in.begin() + geometry.pageSize);
        std::fill(spare.begin(), spare.end(), 0xFF);
        if (geometry.placement)
            ScatterSpare(spare.data(), *geometry.placement, in.data() + geometry.pageSize,
                         geometry.placement->budget);
        // The sum covers the spare area as written, not as read from the file. The sector padding
        // below is not part of it.
        checksum ^= le::XorWords(spare.data(), spare.size());
        out.insert(out.end(), spare.begin(), spare.end());
        if (out.size() >= kOutputChunk) {
            if (!sink(out.data(), out.size()))
                return false;
            out.clear();
        }
    }
    if (!out.empty() && !sink(out.data(), out.size()))
        return false;
    const std::vector<uint8_t> fill(m_paddingChunk, 0xFF);
    for (uint64_t left = padding; left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, fill.size()));
        if (!sink(fill.data(), n))
            return false;
        left -= n;
    }
    return true;
}

// Optional checks of a device's placed entries and the source order.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/flash/flash_device.h"
#include "imagetools/flash/flash_image.h"
#include "imagetools/flash/flasher_binary.h"

namespace {

// Bits 0x1 and 0x2 are the same two that CFlasherBinary::HasData tests. An image with neither of
// them set is passed over by both checks below.
bool ProgramsOrVerifies(const CFlashImage& image)
{
    return (image.GetCommands() & 0x3) != 0;
}

}  // namespace

// Sources with equal flash addresses keep their earlier relative order.
void CFlashDevice::SortSourcesByAddress()
{
    std::stable_sort(m_sources.begin(), m_sources.end(), [](const auto& a, const auto& b) {
        return a->GetFlashAddress() < b->GetFlashAddress();
    });
}

// A section covers its start but not its end address. The end is taken in 64 bits because a
// section may reach the top of the address space: 0xFFF00000 plus 8 blocks of 0x20000 ends at
// 0x100000000, which in 32 bits would be 0 and match no address.
bool CFlashDevice::IsInFlashSection(uint32_t address) const
{
    return std::any_of(m_sections.begin(), m_sections.end(), [address](const FlashSection& s) {
        const uint64_t end = uint64_t(s.startAddress) + uint64_t(s.numberOfBlocks) * s.blockSize;
        return s.startAddress <= address && address < end;
    });
}

// Gives the first entry whose block lies from start up to, but not including, start + length, and
// null when there is none, as with a length of 0. The pointer leads into m_protectionTable, so it
// must not be kept across a change of that table.
const CFlashDevice::ProtectionEntry* CFlashDevice::FindProtectionEntry(uint32_t start, uint32_t length) const
{
    for (const ProtectionEntry& entry : m_protectionTable) {
        if (entry.block >= start && uint64_t(entry.block) < uint64_t(start) + length)
            return &entry;
    }
    return nullptr;
}

void CFlashDevice::CheckFlashProtection() const
{
    CheckFlashProtection(m_images, m_protectionTable);
}

void CFlashDevice::CheckFbfImageOverlap() const
{
    CheckFbfImageOverlap(m_images);
}

void CFlashDevice::CheckFlashProtection(const std::vector<std::unique_ptr<CFlashImage>>& images,
                                        const std::vector<ProtectionEntry>& table)
{
    for (const auto& image : images) {
        if (!ProgramsOrVerifies(*image))
            continue;
        const uint64_t start = image->GetFlashStartAddress();
        const uint64_t end = start + image->GetLength();
        for (const ProtectionEntry& entry : table) {
            // The entry's block is compared as a flash address. An image of length 0 has an empty
            // range, so no entry matches it.
            if (entry.block < start || entry.block >= end)
                continue;
            if (entry.protectedFlag == 1) {
                const std::string name = image->GetFileName().empty() ? "N/A" : image->GetFileName();
                char text[200];
                snprintf(text, sizeof text,
                         "Image: %s at flash offset: 0x%08x is breaching Flash Protection Table,See "
                         "Flash_Protection_Table.ini for more details on current protected flash blocks)\n",
                         name.c_str(), static_cast<uint32_t>(start));
                // The text goes in as an argument, not as the format, since a file name may
                // contain a percent sign.
                ThrowZmrbhd("%s", text);
            }
            break;
        }
    }
}

void CFlashDevice::CheckFbfImageOverlap(const std::vector<std::unique_ptr<CFlashImage>>& images)
{
    for (size_t i = 0; i < images.size(); ++i) {
        const CFlashImage& a = *images[i];
        if (a.GetKind() == "ERASEONLY" || !ProgramsOrVerifies(a))
            continue;
        // Starts at 0, not i + 1, because the test below misses the case where a encloses b. With
        // a at 0x1000-0x5000 and b at 0x2000-0x3000 it fails, but with the roles swapped 0x2000
        // lies inside the larger range and the overlap is reported.
        for (size_t j = 0; j < images.size(); ++j) {
            const CFlashImage& b = *images[j];
            if (i == j || b.GetKind() == "ERASEONLY" || !ProgramsOrVerifies(b) || a.GetPartition() != b.GetPartition())
                continue;
            const uint64_t aStart = a.GetFlashStartAddress();
            const uint64_t aEnd = aStart + a.GetLength();
            const uint64_t bStart = b.GetFlashStartAddress();
            const uint64_t bEnd = bStart + b.GetLength();
            // Images that only touch are accepted: when aEnd equals bStart, neither half of the
            // condition holds.
            if ((aStart >= bStart && aStart < bEnd) || (aEnd > bStart && aEnd < bEnd))
                ThrowZmrbhd("FBF image#%zu (flash offset=0x%" PRIx64 ") and image#%zu (flash offset=0x%" PRIx64
                            ") overlap in flash address space",
                            i, aStart, j, bStart);
        }
    }
}

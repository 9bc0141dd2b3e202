// Optional checks of a device: sections, source order, protected blocks and
// overlapping entries.
#include <gtest/gtest.h>

#include "fbf_board_fixture.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/flash/flash_device.h"
#include "imagetools/flash/flash_image.h"
#include "imagetools/flash/flasher_binary.h"

namespace flash_device_checks_test {

// Builds a bare entry with just a start, a length and commands, which is all the two static checks
// in this file are given. The breach test's expected text calls such an entry "Not a filename".
std::unique_ptr<CFlashImage> Entry(uint32_t start, uint32_t length, uint32_t commands)
{
    auto image = std::make_unique<CFlashImage>(0, nullptr);
    image->SetFlashStartAddress(start);
    image->SetLength(length);
    image->SetCommands(commands);
    return image;
}

// Turns a check's outcome into text: the message if it threw CZMRBHDexception, an empty string if
// it returned. An exception of another type passes through and fails the test.
std::string Thrown(const std::function<void()>& run)
{
    try {
        run();
    } catch (const CZMRBHDexception& e) {
        return e.GetMessage();
    }
    return "";
}

TEST(FlashDeviceChecks, SectionsAndSourceOrder)
{
    auto board = fbftest::MakeBoard("ormondx.blf", {{"raw.bin", "0123456789"}, {"yaffs.bin", std::string(2112, 'y')}},
                                    {}, false);
    // Each section is 64 blocks of 0x20000 bytes, 0x800000 in all, so the second ends at
    // 0x1000000. The end is exclusive: 0xFFFFFF is inside, 0x1000000 is not.
    CFlashDevice device(board->blf, 0, 4096, 0, 0, 0, 0, 0, 0, 1);
    // Sections [0, 0x800000) and [0x800000, 0x1000000).
    for (const auto& [address, inside] : {std::pair{0x0u, true}, std::pair{0x7FFFFFu, true},
                                          std::pair{0xFFFFFFu, true}, std::pair{0x1000000u, false}})
        EXPECT_EQ(device.IsInFlashSection(address), inside) << std::hex << address;

    std::vector<std::unique_ptr<CFlasherBinary>> sources;
    // The addresses are out of order on purpose, so that sorted output can't come from mere
    // insertion order.
    for (uint32_t address : {0x300000u, 0x100000u, 0x200000u})
        sources.push_back(std::make_unique<CFlasherBinary>(board->dir.path() + "/raw.bin", "RAW", 0, 0, 0, 0, address,
                                                           4096, 0, 3, 10, 0, 0, 0, 0, 0x20000, 0xFFFFFFFF));
    device.AttachSources(sources);
    device.SortSourcesByAddress();
    std::vector<CFlasherBinary*> sorted;
    device.GetSources(sorted);
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0]->GetFlashAddress(), 0x100000u);
    EXPECT_EQ(sorted[1]->GetFlashAddress(), 0x200000u);
    EXPECT_EQ(sorted[2]->GetFlashAddress(), 0x300000u);
    EXPECT_EQ(device.FindProtectionEntry(0, 0xFFFFFFFF), nullptr);  // the device's table is empty
    EXPECT_NO_THROW(device.CheckFlashProtection());
}

TEST(FlashDeviceChecks, ProtectedBlocksBreachedOnlyByProgrammedEntries)
{
    std::vector<std::unique_ptr<CFlashImage>> images;
    images.push_back(Entry(0x1000, 0x1000, 4));  // erase only: not checked
    images.push_back(Entry(0x4000, 0x1000, 1));
    // Neither row may trip the check. 0x1800 is protected but lies in the erase-only entry; 0x4800
    // lies in the programmed entry but its flag is 0.
    const std::vector<CFlashDevice::ProtectionEntry> open = {{0x1800, 1}, {0x4800, 0}};
    EXPECT_EQ(Thrown([&] { CFlashDevice::CheckFlashProtection(images, open); }), "");
    // 0x4FFF is the last byte of the entry, 0x4000 + 0x1000 - 1. The message names the entry's
    // start, not the protected address.
    const std::vector<CFlashDevice::ProtectionEntry> closed = {{0x4FFF, 1}};
    EXPECT_EQ(Thrown([&] { CFlashDevice::CheckFlashProtection(images, closed); }),
              "Image: Not a filename at flash offset: 0x00004000 is breaching Flash Protection Table,See "
              "Flash_Protection_Table.ini for more details on current protected flash blocks)\n");
    // 0x5000 is the first address after the entry, so it is no breach; together with 0x4FFF this
    // pins the end of the range.
    const std::vector<CFlashDevice::ProtectionEntry> past = {{0x5000, 1}};
    EXPECT_EQ(Thrown([&] { CFlashDevice::CheckFlashProtection(images, past); }), "");
}

TEST(FlashDeviceChecks, OverlappingEntries)
{
    // The first two rows differ by one byte: 0x1000 + 0x1000 ends right at b's start, while length
    // 0x1001 also takes address 0x2000. In the fourth, both ends of a lie outside b, so testing
    // a's ends against b is not enough.
    const struct {
        uint32_t aStart, aLength, bStart, bLength, bCommands;
        bool overlap;
    } cases[] = {
        {0x1000, 0x1000, 0x2000, 0x1000, 1, false},  // touching
        {0x1000, 0x1001, 0x2000, 0x1000, 1, true},   // end inside
        {0x2800, 0x100, 0x2000, 0x1000, 2, true},    // start inside
        {0x1000, 0x4000, 0x2000, 0x1000, 1, true},   // b inside a: found from b's side
        {0x1000, 0x2000, 0x2000, 0x1000, 4, false},  // b only erased
    };
    for (const auto& c : cases) {
        std::vector<std::unique_ptr<CFlashImage>> images;
        // The first entry is always programmed with command 1, so just the second one's command
        // varies between rows.
        images.push_back(Entry(c.aStart, c.aLength, 1));
        images.push_back(Entry(c.bStart, c.bLength, c.bCommands));
        const std::string thrown = Thrown([&] { CFlashDevice::CheckFbfImageOverlap(images); });
        EXPECT_EQ(!thrown.empty(), c.overlap) << std::hex << c.aStart << " " << c.bStart << " " << thrown;
        if (c.overlap) {
            EXPECT_NE(thrown.find("overlap in flash address space"), std::string::npos);
        }
    }
}

}  // namespace flash_device_checks_test

// The rom-copy writer's library where its outputs are too large to keep: a
// NAND image past 4 GiB of flash is written into an output that keeps only
// the bytes at the end.
#include "tools/mirrorcast/flash_image_dumper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "imagetools/base/image_description.h"
#include "support/test_support.h"

namespace {

// Keeps the bytes written from `from` on; counts the rest.
class WindowOutput : public CRomImageFile {
public:
    // The window and end counter are references to the test's own variables, so the results
    // outlive this output, which the dumper owns and may destroy.
    WindowOutput(uint64_t from, std::vector<uint8_t>& window, uint64_t& end) : m_from(from), m_window(window), m_end(end)
    {
    }
    bool Open(const std::string&) override { return true; }
    bool WriteAt(const void* data, uint64_t size, uint64_t offset) override
    {
        // Each write has to start exactly where the previous one ended, which rules out gaps,
        // rewinds and images written out of order.
        EXPECT_EQ(offset, m_end) << "the NAND image is written in one forward pass";
        m_end = std::max(m_end, offset + size);
        const auto* bytes = static_cast<const uint8_t*>(data);
        // Keeps only the part of a write at or past m_from. With m_from 100, a write of 20 bytes
        // at 90 gives start 100 and at 0, and copies the 10 bytes from data + 10.
        const uint64_t start = std::max(offset, m_from);
        if (start < offset + size) {
            const uint64_t at = start - m_from;
            m_window.resize(std::max<uint64_t>(m_window.size(), at + (offset + size - start)));
            std::memcpy(m_window.data() + at, bytes + (start - offset), offset + size - start);
        }
        return true;
    }
    bool Commit() override { return true; }
    void Discard() override {}

private:
    uint64_t m_from;
    std::vector<uint8_t>& m_window;
    uint64_t& m_end;
};

CImageDescription Image(const std::string& id, const std::string& path, const std::string& address, uint32_t size)
{
    CImageDescription image;
    image.SetImageId(id);
    image.SetImageFilePath(path);
    image.SetFlashEntryAddress(address);
    image.SetImageFileType("RAW");
    image.SetImageSize(size);
    image.SetImageEnable(true);
    return image;
}

// The last image is 2058 bytes, one page and 10 bytes, so it needs two page records. Its offset in
// the file passes 32 bits, and a value cut to 32 bits anywhere would move it.
TEST(FlashImageDumper, NandImagePastFourGiBLandsAtItsSixtyFourBitOffset)
{
    constexpr uint64_t kPage = 2048, kSpare = 64, kRecord = kPage + kSpare;
    constexpr uint64_t kLast = 0x100001800;  // three pages past 4 GiB
    it::TempDir dir;
    const std::vector<uint8_t> first = it::RandomBytes(5000, 1);
    const std::vector<uint8_t> last = it::RandomBytes(kPage + 10, 2);
    it::WriteFile(dir / "first.bin", first);
    it::WriteFile(dir / "last.bin", last);
    CImageDescription a = Image("OBMI", dir / "first.bin", "0x0000000000", 5000);
    CImageDescription b = Image("KRNL", dir / "last.bin", "0x0100001800", kPage + 10);

    // Flash byte A lies at A + floor(A / page) x spare in the file.
    const uint64_t rawLast = kLast + kLast / kPage * kSpare;
    ASSERT_GT(rawLast, uint64_t(1) << 32);
    std::vector<uint8_t> window;
    uint64_t end = 0;
    // The images are passed in descending address order, yet the output accepts only a forward
    // pass, so the dumper has to order them by address.
    CFlashImageDumper dumper({&b, &a}, dir / "n.bin");
    dumper.Configure("NAND", "0x4E414E0E", kPage, kSpare);
    // Replaces the file on disk, so the gigabytes of filler before the last image are counted and
    // dropped.
    dumper.SetOutputFactory([&] { return std::make_unique<WindowOutput>(rawLast, window, end); });
    ASSERT_TRUE(dumper.Dump());

    EXPECT_EQ(end, rawLast + 2 * kRecord);
    ASSERT_EQ(window.size(), 2 * kRecord);
    EXPECT_EQ(0, std::memcmp(window.data(), last.data(), kPage));
    EXPECT_EQ(0, std::memcmp(window.data() + kRecord, last.data() + kPage, 10));
    // Between the pages an erased spare area, BCH parity at 32..61 aside.
    for (size_t i = 0; i < 32; ++i)
        EXPECT_EQ(window[kPage + i], 0xFF) << i;
    // Bytes 62 and 63 of the spare area lie behind the parity and must stay erased.
    EXPECT_EQ(window[kRecord - 2], 0xFF);
    EXPECT_EQ(window[kRecord - 1], 0xFF);
    // The second page holds 10 bytes of data, and the rest of its data area is padded with 0xFF.
    for (size_t i = kRecord + 10; i < kRecord + kPage; ++i)
        ASSERT_EQ(window[i], 0xFF) << i;
}

// No output factory is set here, so an output that was opened anyway would show up as n.bin.
TEST(FlashImageDumper, FamiliesWithoutARomCopyFormWriteNothing)
{
    it::TempDir dir;
    it::WriteFile(dir / "a.bin", it::RandomBytes(100, 1));
    CImageDescription a = Image("OBMI", dir / "a.bin", "0x0", 100);
    for (const char* family : {"ONENAND", "SPI-NAND"}) {
        CFlashImageDumper dumper({&a}, dir / "n.bin");
        dumper.Configure(family, "0x4E414E0E", 2048, 64);
        EXPECT_FALSE(dumper.Dump()) << family;
        EXPECT_FALSE(std::filesystem::exists(dir / "n.bin"));
    }
}

}  // namespace

// The CP's diagnostics ring dumped to a file.
#include <cstring>

#include "device/flashlib/cp_image.h"
#include "flashlib_fixture.h"
#include "imagetools/base/little_endian.h"

namespace cp_dump_test {

using flashtest::Bytes;
using flashtest::readBytes;
using flashtest::writeBytes;

constexpr uint32_t kRing = 0x10000;
constexpr uint32_t kControl = 0x20000;
constexpr uint32_t kSlot = 2048;

class CpDumpTest : public flashtest::FlashTest {
protected:
    CpDumpTest() { flashtest::makeFile(host("/dev/cpmem"), 0x40000, 0); }
    // Prepares a ring of the given number of slots. The end field holds the address of the last
    // word, hence the minus 4. The mode file and table must be in place before
    // cp_load_table_init() runs.
    void table(uint32_t slots)
    {
        CpLoadTable t = flashtest::signedTable();
        t.diag_ring_start = kRing;
        t.diag_ring_end = kRing + slots * kSlot - 4;
        t.diag_control = kControl;
        writeBytes(host("/tmp/cp_mode"), {'3', 'L', 'W', 'G'});
        flashtest::writeTable(host("/dev/mtdblock8"), 0x340000, t);
        ASSERT_NE(cp_load_table_init(), nullptr);
    }
    void control(uint32_t wptr)
    {
        // The write pointer at 16 is a slot index, not an address. The words at 40 and 44 return
        // in the dump's header at 8 and 12.
        Bytes block(kSlot, 0);
        le::Put32(&block[16], wptr);
        le::Put32(&block[40], 0x4040);
        le::Put32(&block[44], 0x4444);
        writeBytes(host("/dev/cpmem"), block, kControl);
    }
    // One slot: length word, the split mark at 4, a non-zero word at 6, the
    // control word at 8, the data from 12.
    void slot(uint32_t index, uint32_t length, uint16_t split, uint16_t nonZero, uint32_t controlWord,
              const std::string& data)
    {
        Bytes bytes(kSlot, 0);
        le::Put32(&bytes[0], length);
        le::Put16(&bytes[4], split);
        le::Put16(&bytes[6], nonZero);
        le::Put32(&bytes[8], controlWord);
        std::memcpy(&bytes[12], data.data(), data.size());
        writeBytes(host("/dev/cpmem"), bytes, kRing + index * kSlot);
    }
};

TEST_F(CpDumpTest, PacketsAfterTheWritePointerAreDumped)
{
    table(6);
    control(1);  // read from slot 2 round to slot 0
    // Slots 2, 4 and 5 are left out: a split mark on the first slot read, a non-zero control word,
    // and a length beyond the slot's 2048 bytes.
    slot(2, 20, 1, 1, 0, "split tail..");
    slot(3, 20, 0, 1, 0, "first packet");
    slot(4, 20, 0, 1, 9, "control.....");
    slot(5, 3000, 0, 1, 0, "too long");
    // The length counts the 8 bytes between the length word and the data, so 13 means five
    // characters and 20 means twelve.
    slot(0, 8 + 5, 0, 1, 0, "last!");
    slot(1, 20, 0, 1, 0, "not yet read");
    ASSERT_EQ(create_sdlddr("/tmp/sdl.bin"), 0);
    const Bytes out = readBytes(host("/tmp/sdl.bin"));
    // A 28-byte header is followed by the two kept packets, 12 and 5 bytes, with nothing between
    // them.
    ASSERT_EQ(out.size(), 28u + 12 + 5);
    EXPECT_EQ(le::Get32(&out[0]), 1u);
    EXPECT_EQ(le::Get32(&out[4]), 2u);
    EXPECT_EQ(le::Get32(&out[8]), 0x4040u);
    EXPECT_EQ(le::Get32(&out[12]), 0x4444u);
    EXPECT_EQ(std::string(out.begin() + 28, out.end()), "first packetlast!");
}

TEST_F(CpDumpTest, AnEmptyRingOrABadWritePointerDumpsNothing)
{
    // A ring of one slot counts as empty: the call succeeds and reports it on stderr.
    table(1);
    control(0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(create_sdlddr("/tmp/sdl.bin"), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cpdump: diag buffer is empty"), std::string::npos);
    table(4);
    // Four slots are numbered 0 to 3, so index 4 is refused. Neither call leaves a file behind.
    control(4);
    EXPECT_EQ(create_sdlddr("/tmp/sdl.bin"), -1);
    EXPECT_FALSE(std::filesystem::exists(host("/tmp/sdl.bin")));
}

}  // namespace cp_dump_test

// The file server's MNV requests with the MNV feature built in: the item
// bounds of SYNC_DATA, sync runs of MNV data and of CP reliable data, a
// run cut short, and LOAD.
#include "device/flashlib/mnv_requests.h"

#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>

#include "device/flashlib/mnv.h"
#include "device/flashlib/vrd.h"
#include "flashlib_fixture.h"
#include "imagetools/base/little_endian.h"

namespace mnv_requests_test {

namespace fs = std::filesystem;
using flashtest::Bytes;
using flashtest::pattern;
using flashtest::readBytes;
using flashtest::writeBytes;

// These tests drive LoadDefault, SyncStart, SyncData and SyncEnd against a device root made of
// plain files and check what is left in the MNV files, CP memory and the CP partitions. The
// fixture writes the load table that tells the library where reliable data lies in CP memory.
// Items are built by item() and sent between SyncStart and SyncEnd: type 0 changes the main MNV
// file at once, type 1 changes the open CP image in memory. Digests, the backup copy and the
// partitions catch up only in SyncEnd, so the order of the calls matters.
constexpr uint32_t kRdStart = 0x100000;

// A SYNC_DATA item: type, offset, length, data.
Bytes item(uint32_t type, uint32_t offset, const Bytes& data, uint32_t length)
{
    // The length word is given apart from the data so that a test can make it lie, such as 0x201
    // in front of 0x200 bytes.
    Bytes bytes(12);
    le::Put32(&bytes[0], type);
    le::Put32(&bytes[4], offset);
    le::Put32(&bytes[8], length);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// Gives the same size as total and as received, so that a refusal can come only from the item's
// fields or the state of the run.
uint32_t sendItem(const Bytes& bytes)
{
    return SyncData(bytes.data(), static_cast<uint32_t>(bytes.size()), bytes.size());
}

class MnvRequestsTest : public flashtest::FlashTest {
protected:
    MnvRequestsTest()
    {
        flashtest::makeFile(host("/dev/cpmem"), 0x200000, 0);
        CpLoadTable table = flashtest::signedTable();
        table.rd_start = kRdStart;
        // The end is the address of the last word, not one past it: 0x7FFFC + 4 gives the 0x80000
        // bytes (512 KiB) the library asks for.
        table.rd_end = kRdStart + 0x7FFFC;
        writeBytes(host("/tmp/cp_mode"), {'3', 'L', 'W', 'G'});
        // writeTable adds 4 to the image offset, so the table lands at 0x340004.
        flashtest::writeTable(host("/dev/mtdblock8"), 0x340000, table);
    }
    // Ends a run that a failed assertion left open, before the base class forgets the cached
    // images.
    ~MnvRequestsTest() override { SyncEnd(); }
    // The file is empty: its presence alone turns production mode on.
    void production() { root.write("/etc/production_mode", ""); }
    // The file on disk has 512 bytes of filler after each 8192 of data, so it is unpacked before
    // it is compared with plain data.
    Bytes mnvData(const char* path)
    {
        EXPECT_EQ(decrypt_file(path, "/tmp/plain.out", VRD_RAW_MNV), 0);
        return readBytes(host("/tmp/plain.out"));
    }
};

TEST_F(MnvRequestsTest, LoadFillsCpMemoryWithTheDefaultData)
{
    writeBytes(host(MNV_DEFAULT_PATH), pattern(0x60000, 1));
    ASSERT_EQ(mnv_feature_supported(), 1);
    ASSERT_EQ(LoadDefault(), NVM_STATUS_OK);
    const Bytes cp = readBytes(host("/dev/cpmem"));
    // The MNV data follows the first 0x20000 bytes of the region and fills it to the end: 0x20000
    // + 0x60000 = 0x80000.
    EXPECT_EQ(Bytes(cp.begin() + kRdStart + 0x20000, cp.begin() + kRdStart + 0x80000), pattern(0x60000, 1));
    EXPECT_EQ(mnvData(MNV_MAIN_PATH), pattern(0x60000, 1));
    EXPECT_TRUE(digestMatches(MNV_MAIN_PATH));
    EXPECT_TRUE(digestMatches(MNV_BACKUP_PATH));

    // The load table is read from this partition, so without it the request has no place to load
    // to and must fail.
    fs::remove(host("/dev/mtdblock8"));
    EXPECT_EQ(LoadDefault(), NVM_STATUS_FAIL);
    EXPECT_TRUE(log.contains("load table init fail"));
}

TEST_F(MnvRequestsTest, SyncItemsMustLieInsideWhatArrivedAndTheirArea)
{
    production();
    writeBytes(host(MNV_DEFAULT_PATH), pattern(0x60000, 2));
    ASSERT_EQ(LoadDefault(), NVM_STATUS_OK);
    ASSERT_EQ(SyncStart(), NVM_STATUS_OK);
    const Bytes data(0x200, 0x11);
    // 0x1FE00 + 0x200 is exactly 0x20000, the last place where 0x200 bytes still fit.
    const Bytes full = item(1, 0x1FE00, data, 0x200);
    // The sums decide the cases: 0x1FF00 + 0x200 passes 0x20000, 0xFFFFFF00 + 0x200 wraps to 0x100
    // and would look small, 8000 + 512 passes the 8192 of a block, while 7680 + 512 just reaches
    // it.
    const struct {
        const char* name;
        Bytes bytes;
        uint32_t total;
        size_t received;
        uint32_t status;
    } cases[] = {
        {"shorter than an item", Bytes(11), 11, 11, NVM_STATUS_FAIL},
        {"total beyond the bytes received", full, static_cast<uint32_t>(full.size()), full.size() - 1, NVM_STATUS_FAIL},
        {"length beyond the total", item(1, 0, data, 0x201), 12 + 0x200, 12 + 0x200, NVM_STATUS_FAIL},
        {"reliable data past 128 KiB", item(1, 0x1FF00, data, 0x200), 12 + 0x200, 12 + 0x200, NVM_STATUS_FAIL},
        {"offset wrapping 32 bits", item(1, 0xFFFFFF00u, data, 0x200), 12 + 0x200, 12 + 0x200, NVM_STATUS_FAIL},
        {"unknown type", item(2, 0, data, 0x200), 12 + 0x200, 12 + 0x200, NVM_STATUS_FAIL},
        {"MNV data across a block end", item(0, 8000, data, 0x200), 12 + 0x200, 12 + 0x200, NVM_STATUS_FAIL},
        {"MNV data past its end", item(0, 0x60000, data, 0x200), 12 + 0x200, 12 + 0x200, NVM_STATUS_FAIL},
        {"reliable data up to 128 KiB", full, static_cast<uint32_t>(full.size()), full.size(), NVM_STATUS_OK},
        {"MNV data in one block", item(0, 7680, data, 0x200), 12 + 0x200, 12 + 0x200, NVM_STATUS_OK},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SyncData(c.bytes.data(), c.total, c.received), c.status) << c.name;
    EXPECT_TRUE(log.contains("too short item total len: 11"));
    // 130816 is 0x1FF00, the offset of the fourth case.
    EXPECT_TRUE(log.contains("VRD partition will overflow offest:130816, length:512:"));
    EXPECT_TRUE(log.contains("invalid item type detected: 2"));
}

TEST_F(MnvRequestsTest, ASyncRunUpdatesTheMainFileItsDigestAndTheBackup)
{
    writeBytes(host(MNV_DEFAULT_PATH), pattern(0x60000, 3));
    ASSERT_EQ(LoadDefault(), NVM_STATUS_OK);
    ASSERT_EQ(SyncStart(), NVM_STATUS_OK);
    EXPECT_EQ(vrd_cp_context()->initialized, 0);  // not in production: no CP image
    const Bytes first = pattern(100, 4);
    const Bytes last = pattern(0x100, 5);
    // Bytes 10 to 109 of block 3, which leaves data on both sides that must survive.
    ASSERT_EQ(sendItem(item(0, 8192 * 3 + 10, first, 100)), NVM_STATUS_OK);
    // Ends at 0x60000, the very end of the MNV data.
    ASSERT_EQ(sendItem(item(0, 0x5FF00, last, 0x100)), NVM_STATUS_OK);
    ASSERT_EQ(SyncEnd(), NVM_STATUS_OK);
    Bytes expected = pattern(0x60000, 3);
    std::memcpy(expected.data() + 8192 * 3 + 10, first.data(), first.size());
    std::memcpy(expected.data() + 0x5FF00, last.data(), last.size());
    EXPECT_EQ(mnvData(MNV_MAIN_PATH), expected);
    EXPECT_EQ(readBytes(host(MNV_BACKUP_PATH)), readBytes(host(MNV_MAIN_PATH)));
    EXPECT_TRUE(digestMatches(MNV_MAIN_PATH));
    EXPECT_TRUE(digestMatches(MNV_BACKUP_PATH));
    // Reliable data is refused outside production.
    ASSERT_EQ(SyncStart(), NVM_STATUS_OK);
    // The item itself is well formed; only the missing production mode makes it fail, and the run
    // can still be ended normally.
    EXPECT_EQ(sendItem(item(1, 0, first, 100)), NVM_STATUS_FAIL);
    EXPECT_TRUE(log.contains("VRD Op is not allowed in non-production mode"));
    EXPECT_EQ(SyncEnd(), NVM_STATUS_OK);
}

TEST_F(MnvRequestsTest, ARunCutShortIsRecoveredFromTheBackup)
{
    writeBytes(host(MNV_DEFAULT_PATH), pattern(0x60000, 6));
    ASSERT_EQ(LoadDefault(), NVM_STATUS_OK);
    ASSERT_EQ(SyncStart(), NVM_STATUS_OK);
    // The write reaches the main file now, while its digest still describes the data before it.
    ASSERT_EQ(sendItem(item(0, 0, pattern(64, 7), 64)), NVM_STATUS_OK);
    // No SYNC_END: the main file no longer matches its digest.
    EXPECT_EQ(verify_mnv_file(MNV_MAIN_PATH), 0);
    CpLoadTable table = flashtest::signedTable();
    table.rd_start = kRdStart;
    table.rd_end = kRdStart + 0x7FFFC;
    // With 0 as the second argument the main file is tried first. It fails its digest, so the
    // backup, untouched since LoadDefault, replaces it.
    ASSERT_EQ(cp_load_mnv_data(&table, 0), 0);
    EXPECT_EQ(mnvData(MNV_MAIN_PATH), pattern(0x60000, 6));
    EXPECT_TRUE(digestMatches(MNV_MAIN_PATH));
    // The next run starts with nothing updated.
    ASSERT_EQ(SyncStart(), NVM_STATUS_OK);
    ASSERT_EQ(SyncEnd(), NVM_STATUS_OK);
    EXPECT_EQ(mnvData(MNV_MAIN_PATH), pattern(0x60000, 6));
}

TEST_F(MnvRequestsTest, ReliableDataReachesTheCpAreaAtTheEndOfTheRun)
{
    writeBytes(host("/tmp/entry"), pattern(64, 8));
    ASSERT_EQ(CPVRDInit(), 0);
    // Puts one 64 byte entry on flash and closes the area, so that SyncStart has to open it
    // itself.
    ASSERT_EQ(CPVRDFileAdd("cp.nvm", 0xCAFE0020, 0, 0, "/tmp/entry"), 0);
    ASSERT_EQ(CPVRDDeinit(), 0);

    // Only a regular file of this user's marks an IMEI operation.
    writeBytes(host("/tmp/elsewhere"), {});
    ASSERT_EQ(symlink(host("/tmp/elsewhere").c_str(), host("/tmp/imei_in_operate").c_str()), 0);
    ASSERT_EQ(SyncStart(), NVM_STATUS_OK);
    EXPECT_EQ(CPVRDGetData(), nullptr);
    // 20 bytes of image header and 136 of entry header come before the first entry's data, so this
    // aims at its first byte.
    EXPECT_EQ(sendItem(item(1, 20 + 136, pattern(16, 9), 16)), NVM_STATUS_FAIL);
    ASSERT_EQ(SyncEnd(), NVM_STATUS_OK);
    fs::remove(host("/tmp/imei_in_operate"));
    writeBytes(host("/tmp/imei_in_operate"), {});

    ASSERT_EQ(SyncStart(), NVM_STATUS_OK);
    ASSERT_NE(CPVRDGetData(), nullptr);
    ASSERT_EQ(sendItem(item(1, 20 + 136, pattern(16, 9), 16)), NVM_STATUS_OK);
    EXPECT_EQ(readBytes(host("/dev/mtdblock1"))[20 + 136], pattern(64, 8)[0]);  // not before the end
    ASSERT_EQ(SyncEnd(), NVM_STATUS_OK);
    EXPECT_EQ(CPVRDGetData(), nullptr);
    for (const char* partition : {"/dev/mtdblock1", "/dev/mtdblock3"}) {
        SCOPED_TRACE(partition);
        const Bytes image = readBytes(host(partition));
        EXPECT_EQ(Bytes(image.begin() + 20 + 136, image.begin() + 20 + 136 + 16), pattern(16, 9));
        // The end entry starts at 220, after the 64 data bytes; the checksum covers bytes 8 to
        // 219.
        const uint32_t end = 20 + 136 + 64;
        // The item overwrote raw image bytes, so the old checksum would no longer hold: SyncEnd
        // has to compute it again before it writes.
        EXPECT_EQ(le::Get32(&image[4]), static_cast<uint32_t>(adler32(adler32(0, nullptr, 0), image.data() + 8, end - 8)));
    }
    // Without an open image there is nothing to write to.
    EXPECT_EQ(sendItem(item(1, 0, pattern(4, 1), 4)), NVM_STATUS_FAIL);
    EXPECT_TRUE(log.contains("vrd not opened for sync"));
}

}  // namespace mnv_requests_test

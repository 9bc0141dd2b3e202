// The file server's MNV requests on the flash library: CP reliable data that
// does not read back from flash as written fails SYNC_END, and the backup
// keeps what it held.
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "device/flashlib/flashlib_fixture.h"
#include "device/flashlib/vrd.h"
#include "device/nvm/nvm_file_layer.h"
#include "device/nvm/nvm_file_server.h"
#include "device/nvm/nvm_wire.h"

namespace {

using flashtest::pattern;
using flashtest::readBytes;
using flashtest::writeBytes;
using nvmtest::Bytes;
using nvmtest::get32;
using nvmtest::put32;

// Sends requests as the CP with main flash, backup and CP memory replaced by files under the
// test's root.
class FileServerMnvTest : public flashtest::FlashTest {
protected:
    FileServerMnvTest()
    {
        flashtest::makeFile(host("/dev/cpmem"), 0x200000, 0);
        CpLoadTable table = flashtest::signedTable();
        table.rd_start = 0x100000;
        // The region ends at 0x17FFFC, within the 0x200000 bytes of the memory file made above.
        table.rd_end = 0x100000 + 0x7FFFC;
        writeBytes(host("/tmp/cp_mode"), {'3', 'L', 'W', 'G'});
        flashtest::writeTable(host("/dev/mtdblock8"), 0x340000, table);
        EXPECT_EQ(FileSystemInit("/NVM/"), 0);
    }
    ~FileServerMnvTest() override
    {
        // Sent even when an ASSERT ended the test in mid-sync. The base class is destroyed after
        // this body, so its files are still there.
        serve(nvmtest::opRequest(NVM_OP_CODE_SYNC_END));
        FileSystemDeinit();
    }
    uint32_t serve(const Bytes& request)
    {
        Bytes reply(NVM_MAX_REPLY, 0);
        int n = HandleReqBufferAndResponse(NVM_SOURCE_CP, request.data(), request.size(), reply.data());
        EXPECT_EQ(n, 8);
        // A reply here is the op code and then the status. Only the request's first byte is
        // compared, which is enough for op codes below 256.
        EXPECT_EQ(get32(reply, 0), request[0]);
        return get32(reply, 4);
    }
    // SYNC_DATA: +4 total length, +8 item (type, offset, length, data).
    static Bytes syncData(uint32_t type, uint32_t offset, const Bytes& data)
    {
        Bytes b = nvmtest::opRequest(NVM_OP_CODE_SYNC_DATA);
        // The total counts the item's 12-byte header and its data: 16 data bytes give 28.
        put32(b, 4, static_cast<uint32_t>(12 + data.size()));
        put32(b, 8, type);
        put32(b, 12, offset);
        put32(b, 16, static_cast<uint32_t>(data.size()));
        b.insert(b.end(), data.begin(), data.end());
        return b;
    }
};

TEST_F(FileServerMnvTest, ReliableDataThatDoesNotReadBackFailsTheSyncEnd)
{
    writeBytes(host("/tmp/entry"), pattern(64, 8));
    ASSERT_EQ(CPVRDInit(), 0);
    ASSERT_EQ(CPVRDFileAdd("cp.nvm", 0xCAFE0020, 0, 0, "/tmp/entry"), 0);
    ASSERT_EQ(CPVRDDeinit(), 0);
    writeBytes(host("/tmp/imei_in_operate"), {});
    // Taken before the sync starts, so the last comparison covers all that the failed sync could
    // have done to the backup.
    const Bytes backupBefore = readBytes(host("/dev/mtdblock3"));

    ASSERT_EQ(serve(nvmtest::opRequest(NVM_OP_CODE_SYNC_START)), NVM_STATUS_OK);
    ASSERT_EQ(serve(syncData(1, 20 + 136, pattern(16, 9))), NVM_STATUS_OK);
    // Main flash now takes writes and gives back other bytes.
    std::filesystem::remove(host("/dev/mtdblock1"));
    // symlink() fails on an existing name, so the old file had to go first. /dev/zero accepts each
    // write and drops it, and reads return zeros, so the write itself reports no error and only
    // the read-back can reveal the loss.
    ASSERT_EQ(symlink("/dev/zero", host("/dev/mtdblock1").c_str()), 0);
    EXPECT_EQ(serve(nvmtest::opRequest(NVM_OP_CODE_SYNC_END)), NVM_STATUS_FAIL);
    EXPECT_TRUE(log.contains("verify /dev/mtdblock1 failed"));
    EXPECT_EQ(readBytes(host("/dev/mtdblock3")), backupBefore);
}

}  // namespace

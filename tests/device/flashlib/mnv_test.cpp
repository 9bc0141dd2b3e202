// MNV files: digests against md5sum, the block layout, pack and unpack,
// block writes, and the load into CP memory with its recovery from the
// backup and the default data.
#include "device/flashlib/mnv.h"

#include <cstring>
#include <filesystem>

#include "device/flashlib/vrd.h"
#include "flashlib_fixture.h"

namespace mnv_test {

namespace fs = std::filesystem;
using flashtest::Bytes;
using flashtest::pattern;
using flashtest::readBytes;
using flashtest::writeBytes;

// These tests check the MNV file functions from the bottom up: digests, block layout, packing,
// single block writes and, last, the load into CP memory. Plain data is 0x60000 bytes and a packed
// file 0x66000, and packed() builds the expected file without the library's help. The load tests
// put main, backup and default files in place, call cp_load_mnv_data with a table from mnvTable(),
// and compare both the CP memory file and the files on disk. Offsets passed to the block functions
// count plain data, not places in the packed file.
constexpr uint32_t kRdStart = 0x100000;
// 0x120000; the 0x60000 bytes from here end at 0x180000, where the 512 KiB region ends.
constexpr uint32_t kMnvInCp = kRdStart + 0x20000;

// The block layout, written from its description: block i holds data
// bytes i * 8192 .. i * 8192 + 8191 in its first 8192 bytes, then 512
// bytes of filler.
Bytes packed(const Bytes& plain)
{
    // 48 blocks of 8704 bytes make 0x66000. Starting from 0xFF gives the filler and also whatever
    // a short input leaves open.
    Bytes file(0x66000, 0xFF);
    for (size_t i = 0; i < 48; ++i) {
        const size_t from = i * 8192;
        if (from >= plain.size())
            break;
        // The last block may be partly filled: for 100 bytes of input only block 0 is copied to,
        // with n = 100.
        const size_t n = std::min<size_t>(8192, plain.size() - from);
        std::memcpy(file.data() + i * 8704, plain.data() + from, n);
    }
    return file;
}

class MnvTest : public flashtest::FlashTest {
protected:
    // CP memory starts as zeros, so both loaded data and the 0xFF of a missing source can be told
    // from memory that was left alone.
    MnvTest() { flashtest::makeFile(host("/dev/cpmem"), 0x200000, 0); }
    Bytes cpMnv() const
    {
        const Bytes all = readBytes(host("/dev/cpmem"));
        return Bytes(all.begin() + kMnvInCp, all.begin() + kMnvInCp + 0x60000);
    }
    CpLoadTable mnvTable() const
    {
        CpLoadTable table = flashtest::signedTable();
        table.rd_start = kRdStart;
        // rd_end names the last word, so the size is rd_end - rd_start + 4 = 0x80000.
        table.rd_end = kRdStart + 0x7FFFC;
        return table;
    }
};

TEST_F(MnvTest, CompanionDigestsAreTheMd5OfTheFile)
{
    writeBytes(host("/NVM/f.bin"), pattern(12345, 1));
    EXPECT_EQ(verify_mnv_file("/NVM/f.bin"), 0);  // no companion yet
    ASSERT_EQ(gen_md5_file("/NVM/f.bin"), 0);
    EXPECT_TRUE(digestMatches("/NVM/f.bin"));
    EXPECT_EQ(verify_mnv_file("/NVM/f.bin"), 1);
    // Changes one byte in place and leaves the companion as it was, so the two no longer agree.
    writeBytes(host("/NVM/f.bin"), {0}, 100);
    EXPECT_EQ(verify_mnv_file("/NVM/f.bin"), 0);
    EXPECT_TRUE(log.contains("md5 check not match"));
    uint8_t digest[16];
    EXPECT_EQ(get_md5("/NVM/none.bin", digest), -1);
    EXPECT_EQ(gen_md5_file("/NVM/none.bin"), -1);
    // A failed digest must not leave a companion file behind.
    EXPECT_FALSE(fs::exists(host("/NVM/none.bin.md5")));
    // An empty file has the empty digest.
    writeBytes(host("/NVM/empty.bin"), {});
    ASSERT_EQ(get_md5("/NVM/empty.bin", digest), 0);
    EXPECT_EQ(flashtest::hexOf(digest, 16), flashtest::md5sum(host("/NVM/empty.bin")));
}

TEST_F(MnvTest, BlockLayoutAndSlices)
{
    ASSERT_EQ(make_default_mnv_file(MNV_MAIN_PATH), 0);
    EXPECT_EQ(readBytes(host(MNV_MAIN_PATH)), Bytes(0x66000, 0xFF));
    // The result is offset / 8192 * 8704: the place inside the block is dropped. 8191 is still in
    // block 0, 0x10000 is block 8 at 69632, and 0x5FFFF is block 47 at 409088.
    const struct {
        uint32_t offset;
        uint32_t flash;
    } offsets[] = {{0, 0}, {8191, 0}, {8192, 8704}, {0x10000, 8 * 8704}, {0x5FFFF, 47 * 8704}};
    for (const auto& o : offsets)
        EXPECT_EQ(get_mnv_flash_offset(o.offset), o.flash) << o.offset;

    const Bytes slice = pattern(8192, 2);
    // A slice is a whole block; a shorter length is refused before anything is written, as the
    // file comparison below confirms.
    EXPECT_EQ(write_mnv_slice(slice.data(), 8192 * 5, 4096, MNV_MAIN_PATH), -1);
    EXPECT_TRUE(log.contains("error len(4096), should be (8192)"));
    // The extra 17 is rounded away: the slice lands at the start of block 5, file offset 5 * 8704
    // = 43520.
    ASSERT_EQ(write_mnv_slice(slice.data(), 8192 * 5 + 17, 8192, MNV_MAIN_PATH), 8192);
    Bytes plain(0x60000, 0xFF);
    std::memcpy(plain.data() + 8192 * 5, slice.data(), 8192);
    EXPECT_EQ(readBytes(host(MNV_MAIN_PATH)), packed(plain));
    Bytes back(8192);
    ASSERT_EQ(read_mnv_block(back.data(), 8192 * 5, 8192, MNV_MAIN_PATH), 8192);
    EXPECT_EQ(back, slice);
    // 0x60000 would be block 48, one past the last.
    EXPECT_EQ(write_mnv_slice(slice.data(), 0x60000, 8192, MNV_MAIN_PATH), -1);
}

TEST_F(MnvTest, PackingA100ByteFileFillsTheRestWithFF)
{
    const Bytes plain = pattern(100, 3);
    writeBytes(host("/tmp/plain.bin"), plain);
    // For this type packing only lays the data out in blocks, so the 100 bytes come out unchanged
    // at the start of the file.
    ASSERT_EQ(encrypt_file("/tmp/plain.bin", "/tmp/mnv.bin", VRD_RAW_MNV), 0);
    const Bytes file = readBytes(host("/tmp/mnv.bin"));
    ASSERT_EQ(file.size(), 0x66000u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 100), plain);
    // This range holds the rest of block 0, the 47 empty blocks and all the filler.
    EXPECT_EQ(Bytes(file.begin() + 100, file.end()), Bytes(0x66000 - 100, 0xFF));
}

TEST_F(MnvTest, PackAndUnpackRoundTrip)
{
    const Bytes plain = pattern(0x60000, 4);
    writeBytes(host("/tmp/plain.bin"), plain);
    ASSERT_EQ(encrypt_file("/tmp/plain.bin", MNV_MAIN_PATH, VRD_RAW_MNV), 0);
    EXPECT_EQ(readBytes(host(MNV_MAIN_PATH)), packed(plain));
    ASSERT_EQ(decrypt_file(MNV_MAIN_PATH, "/tmp/back.bin", VRD_RAW_MNV), 0);
    EXPECT_EQ(readBytes(host("/tmp/back.bin")), plain);

    // A short MNV file unpacks to nothing: the old destination stays.
    writeBytes(host("/tmp/short.bin"), pattern(0x30000, 5));
    EXPECT_EQ(decrypt_file("/tmp/short.bin", "/tmp/back.bin", VRD_RAW_MNV), -1);
    EXPECT_EQ(readBytes(host("/tmp/back.bin")), plain);
    EXPECT_EQ(encrypt_file("/tmp/none.bin", "/tmp/x.bin", VRD_RAW_MNV), -1);
    EXPECT_FALSE(fs::exists(host("/tmp/x.bin")));
    // The source exists here, so it is the type that is refused.
    EXPECT_EQ(encrypt_file("/tmp/plain.bin", "/tmp/x.bin", 4), -1);
    EXPECT_TRUE(log.contains("not support type(type:4)"));
}

TEST_F(MnvTest, MepDataHasItsOwnPlaceBesideTheMnvOtaArea)
{
    const Bytes mnvOta = pattern(0x66000, 6);
    flashtest::makeFile(host("/dev/mtdblock5"), 0x100000, 0xFF);
    // Fills the MNV OTA area, the first 0x66000 bytes, so that a MEP write straying into it would
    // show.
    writeBytes(host("/dev/mtdblock5"), mnvOta);
    const Bytes mep = pattern(166, 7);
    writeBytes(host("/tmp/mep.bin"), mep);
    ASSERT_EQ(encrypt_file("/tmp/mep.bin", "/dev/mtdblock5", VRD_RAW_MEP_OTA), 0);
    const Bytes part = readBytes(host("/dev/mtdblock5"));
    // The place is taken from the library's own context; the test only demands that it lies past
    // the MNV OTA area.
    const uint32_t at = vrd_raw_context(VRD_RAW_MEP_OTA)->offset;
    ASSERT_GE(at, 0x66000u);
    // The destination is a shared partition, so it must be written in place and not cut to the
    // size of the new data.
    ASSERT_EQ(part.size(), 0x100000u);
    EXPECT_EQ(Bytes(part.begin(), part.begin() + 0x66000), mnvOta);
    // MEP data is stored in one piece of 0x8000 bytes, without filler between blocks: 166 bytes of
    // data, then 0xFF.
    Bytes stored(0x8000, 0xFF);
    std::memcpy(stored.data(), mep.data(), mep.size());
    EXPECT_EQ(Bytes(part.begin() + at, part.begin() + at + 0x8000), stored);
    ASSERT_EQ(decrypt_file("/dev/mtdblock5", "/tmp/mep.out", VRD_RAW_MEP_OTA), 0);
    // The original length is not kept, so unpacking gives back all 0x8000 bytes and not the 166
    // that went in.
    EXPECT_EQ(readBytes(host("/tmp/mep.out")), stored);

    // The MNV OTA area packs at its own place.
    const Bytes plain = pattern(0x60000, 8);
    writeBytes(host("/tmp/ota.bin"), plain);
    ASSERT_EQ(encrypt_file("/tmp/ota.bin", "/dev/mtdblock5", VRD_RAW_MNV_OTA), 0);
    const Bytes after = readBytes(host("/dev/mtdblock5"));
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 0x66000), packed(plain));
    EXPECT_EQ(Bytes(after.begin() + at, after.begin() + at + 0x8000), stored);
}

TEST_F(MnvTest, BlockWritesStayInsideTheirBlock)
{
    ASSERT_EQ(make_default_mnv_file(MNV_MAIN_PATH), 0);
    const Bytes data = pattern(100, 9);
    // 8092 + 100 = 8192, so this write ends exactly at the end of block 2; one byte further on it
    // would run into the filler.
    EXPECT_EQ(write_mnv_block(VRD_RAW_MNV, 8192 * 2 + 8092, data.data(), 100), 100);
    EXPECT_EQ(write_mnv_block(VRD_RAW_MNV, 8192 * 2 + 8093, data.data(), 100), -1);  // crosses the block end
    EXPECT_EQ(write_mnv_block(VRD_RAW_MNV, 0x60000, data.data(), 1), -1);
    EXPECT_EQ(write_mnv_block(VRD_RAW_MNV, 0xFFFFFF00u, data.data(), 100), -1);
    Bytes plain(0x60000, 0xFF);
    std::memcpy(plain.data() + 8192 * 2 + 8092, data.data(), 100);
    // Only the accepted write shows; the refused ones left the file alone.
    EXPECT_EQ(readBytes(host(MNV_MAIN_PATH)), packed(plain));
    fs::remove(host(MNV_MAIN_PATH));
    // A block write changes an existing file and does not make a missing one.
    EXPECT_EQ(write_mnv_block(VRD_RAW_MNV, 0, data.data(), 100), -1);
}

TEST_F(MnvTest, RawReadsAreStrictOrFillWithFF)
{
    Bytes buffer(0x60000, 0);
    // Half the plain size, too short to be a whole MNV file.
    writeBytes(host(MNV_MAIN_PATH), pattern(0x30000, 10));
    // The last argument chooses the strict read: 1 fails on a short file, 0 hands out 0xFF
    // instead.
    EXPECT_EQ(read_mnv_raw(buffer.data(), 0x60000, VRD_RAW_MNV, 1), -1);
    EXPECT_EQ(read_mnv_raw(buffer.data(), 0x60000, VRD_RAW_MNV, 0), 0x60000);
    // The whole buffer is filled, including the part the short file could have supplied.
    EXPECT_EQ(buffer, Bytes(0x60000, 0xFF));
    // The size must be exactly 0x60000, in the lenient read too.
    EXPECT_EQ(read_mnv_raw(buffer.data(), 0x5FFFF, VRD_RAW_MNV, 0), -1);
}

// Every combination of main file, backup and default data: what reaches CP
// memory and what is left on disk, with md5sum as the judge of digests.
TEST_F(MnvTest, LoadRecoversFromTheBackupAndTheDefault)
{
    enum State { Valid, Corrupt, Missing };
    // Three different patterns, so the bytes found in CP memory tell which source was used.
    const Bytes a = pattern(0x60000, 11);
    const Bytes b = pattern(0x60000, 12);
    const Bytes d = pattern(0x60000, 13);
    const CpLoadTable table = mnvTable();
    // Removes the file and its companion first, so that no state carries over from the combination
    // before. The ASSERT_EQ inside leaves only this lambda, not the test.
    auto place = [&](const char* path, State state, const Bytes& plain) {
        fs::remove(host(path));
        fs::remove(host(std::string(path) + ".md5"));
        if (state == Missing)
            return;
        writeBytes(host(path), packed(plain));
        ASSERT_EQ(gen_md5_file(path), 0);
        // The digest was made from the good data, so changing byte 3 of block 1 afterwards breaks
        // the match.
        if (state == Corrupt)
            writeBytes(host(path), {0x5A}, 8704 + 3);
    };
    const char* names[] = {"valid", "corrupt", "missing"};
    for (State main : {Valid, Corrupt, Missing}) {
        for (State backup : {Valid, Corrupt, Missing}) {
            for (bool withDefault : {true, false}) {
                SCOPED_TRACE(std::string("main ") + names[main] + ", backup " + names[backup] +
                             (withDefault ? ", default" : ", no default"));
                place(MNV_MAIN_PATH, main, a);
                place(MNV_BACKUP_PATH, backup, b);
                fs::remove(host(MNV_DEFAULT_PATH));
                if (withDefault)
                    writeBytes(host(MNV_DEFAULT_PATH), d);
                // The order of choice: main, then backup, then the default data, and 0xFF when
                // there is none of them.
                const Bytes loaded = main == Valid ? a : backup == Valid ? b : withDefault ? d : Bytes(0x60000, 0xFF);
                // The backup is left alone when both verify.
                const Bytes backupAfter = main == Valid && backup == Valid ? b : loaded;

                ASSERT_EQ(cp_load_mnv_data(&table, 0), 0);
                EXPECT_EQ(cpMnv(), loaded);
                EXPECT_EQ(readBytes(host(MNV_MAIN_PATH)), packed(loaded));
                EXPECT_EQ(readBytes(host(MNV_BACKUP_PATH)), packed(backupAfter));
                EXPECT_TRUE(digestMatches(MNV_MAIN_PATH));
                EXPECT_TRUE(digestMatches(MNV_BACKUP_PATH));
            }
        }
    }
    EXPECT_TRUE(log.contains("MNV data load success!"));
}

TEST_F(MnvTest, LoadingTheDefaultReplacesEvenAValidMainFile)
{
    const CpLoadTable table = mnvTable();
    writeBytes(host(MNV_MAIN_PATH), packed(pattern(0x60000, 14)));
    ASSERT_EQ(gen_md5_file(MNV_MAIN_PATH), 0);
    writeBytes(host(MNV_DEFAULT_PATH), pattern(0x60000, 15));
    // 1 as the second argument asks for the default data and skips the check of the main file.
    ASSERT_EQ(cp_load_mnv_data(&table, 1), 0);
    EXPECT_EQ(cpMnv(), pattern(0x60000, 15));
    EXPECT_EQ(readBytes(host(MNV_MAIN_PATH)), packed(pattern(0x60000, 15)));
    EXPECT_TRUE(digestMatches(MNV_MAIN_PATH));

    // A short default file is no default: 0xFF.
    writeBytes(host(MNV_DEFAULT_PATH), pattern(0x100, 16));
    // writeBytes keeps what lies past its bytes, so the earlier 0x60000 byte file has to be cut by
    // hand.
    fs::resize_file(host(MNV_DEFAULT_PATH), 0x100);
    ASSERT_EQ(cp_load_mnv_data(&table, 1), 0);
    EXPECT_EQ(cpMnv(), Bytes(0x60000, 0xFF));
}

TEST_F(MnvTest, TheReliableDataRegionMustBe512KiB)
{
    CpLoadTable table = mnvTable();
    // One word less makes 0x7FFFC bytes, the 524284 in the log line.
    table.rd_end -= 4;
    EXPECT_EQ(cp_load_mnv_data(&table, 0), -1);
    EXPECT_TRUE(log.contains("invalid loadtable RFS size(524284), should be (524288)"));
    // The support flag follows the same size rule: it is cleared for this table and set again for
    // the right one below.
    cp_set_mnv_support(&table);
    EXPECT_EQ(cp_get_mnv_support(), 0);
    table = mnvTable();
    cp_set_mnv_support(&table);
    EXPECT_EQ(cp_get_mnv_support(), 1);
    // CP memory that the driver file does not hold is not touched.
    fs::resize_file(host("/dev/cpmem"), kMnvInCp + 0x1000);
    EXPECT_EQ(cp_load_mnv_data(&table, 0), -1);
    EXPECT_TRUE(log.contains("mmap fail"));
}

TEST_F(MnvTest, OtaAreasAreLoadedIntoCpMemory)
{
    CpLoadTable table = flashtest::signedTable();
    table.mnv_ota_start = 0x10000;
    // The end is again the address of the last word, which makes this area 0x1000 bytes long.
    table.mnv_ota_end = 0x10000 + 0x1000 - 4;
    table.mep_ota_start = 0x30000;
    table.mep_ota_end = 0x30000 + 0x8000 - 4;
    const auto memory = [&](uint32_t at, size_t size) {
        const Bytes all = readBytes(host("/dev/cpmem"));
        return Bytes(all.begin() + at, all.begin() + at + static_cast<long>(size));
    };
    // Without the partition the MEP area is filled with 0xFF.
    EXPECT_EQ(cp_load_mep_ota(&table), 0);
    EXPECT_EQ(memory(0x30000, 0x8000), Bytes(0x8000, 0xFF));
    EXPECT_TRUE(log.contains("use default"));
    // Unlike the MEP load, this one has no default to fall back on and fails without the
    // partition.
    EXPECT_EQ(cp_load_mnv_ota(&table), -1);

    flashtest::makeFile(host("/dev/mtdblock5"), 0x100000, 0);
    writeBytes(host("/dev/mtdblock5"), pattern(0x1000, 17));
    writeBytes(host("/dev/mtdblock5"), pattern(0x8000, 18), vrd_raw_context(VRD_RAW_MEP_OTA)->offset);
    // The table's size sets how much is copied from the start of the partition: 0x1000 bytes here.
    ASSERT_EQ(cp_load_mnv_ota(&table), 0);
    EXPECT_EQ(memory(0x10000, 0x1000), pattern(0x1000, 17));
    ASSERT_EQ(cp_load_mep_ota(&table), 0);
    EXPECT_EQ(memory(0x30000, 0x8000), pattern(0x8000, 18));
}

}  // namespace mnv_test

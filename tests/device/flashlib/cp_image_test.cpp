// The CP image helpers: the load table and the CP mode behind it, copies
// into CP memory (a plain file standing in for "/dev/cpmem"), the layout
// handed to the driver, the boot-flag partition and the properties.
#include "device/flashlib/cp_image.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "device/flashlib/vrd.h"
#include "device/platform/keyshelf.h"
#include "device/platform/devnode.h"
#include "flashlib_fixture.h"
#include "imagetools/base/little_endian.h"

namespace cp_image_test {

namespace fs = std::filesystem;
using flashtest::Bytes;
using flashtest::pattern;
using flashtest::readBytes;
using flashtest::writeBytes;

constexpr uint64_t kKeelOffset = 0x340000;  // partition 2's keel image and table
constexpr uint64_t kMsaOffset = 0x40000;
constexpr uint64_t kCpMemSize = 0x400000;

class CpImageTest : public flashtest::FlashTest {
protected:
    CpImageTest()
    {
        // CP memory starts as zeros in every test, so whatever a test finds there was put there by
        // the test or the code it calls.
        flashtest::makeFile(host("/dev/cpmem"), kCpMemSize, 0);
        root.write("/etc/config/.keep", "");
    }
    // Writes exactly four characters without a terminator, so the tag must have at least four.
    void mode(const char* tag) { writeBytes(host("/tmp/cp_mode"), Bytes(tag, tag + 4)); }
    // Reads the file afresh on every call, so it sees what a load has just written. The range must
    // lie inside the file, since the slice is not checked.
    Bytes memory(uint64_t address, size_t size) const
    {
        const Bytes all = readBytes(host("/dev/cpmem"));
        return Bytes(all.begin() + static_cast<long>(address), all.begin() + static_cast<long>(address + size));
    }
    // A 3LWG device whose keel image holds this table.
    const CpLoadTable* loadTable(const CpLoadTable& table)
    {
        mode("3LWG");
        flashtest::writeTable(host("/dev/mtdblock8"), kKeelOffset, table);
        return cp_load_table_init();
    }
};

TEST_F(CpImageTest, ALoadTableWithoutItsSignatureIsRefused)
{
    CpLoadTable table = flashtest::signedTable();
    table.msa_start = 0x1234;
    // Only the last of the 15 signature characters is wrong, which shows that the whole signature
    // is compared.
    std::memcpy(table.sign, "LOAD_TABLE_SIGX", 15);
    EXPECT_EQ(loadTable(table), nullptr);
    EXPECT_TRUE(log.contains("signature error"));
    // A refused table must not become the current one; after the good load below, the current
    // table is the very pointer that was returned.
    EXPECT_EQ(cp_current_load_table(), nullptr);

    std::memcpy(table.sign, "LOAD_TABLE_SIGN", 15);
    const CpLoadTable* read = loadTable(table);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->msa_start, 0x1234u);
    EXPECT_EQ(cp_current_load_table(), read);
    EXPECT_EQ(cp_current_partition(), CP_PARTITION_LWG);
}

TEST_F(CpImageTest, TheModeComesFromTheModeFileTheCommandLineOrTheTables)
{
    CpLoadTable td = flashtest::signedTable();
    std::memcpy(td.cp_type, "_DT_", 4);
    CpLoadTable wb = flashtest::signedTable();
    std::memcpy(wb.cp_type, "_BW_", 4);

    // Both partitions typed: 5-mode with WB, partition 2.
    flashtest::writeTable(host("/dev/zero"), 0, td);
    // The TD table sits at the start of "/dev/zero" and the WB table in the keel image. Having
    // both gives 5LWG, while the TD table alone gives 3LTG.
    flashtest::writeTable(host("/dev/mtdblock8"), kKeelOffset, wb);
    EXPECT_EQ(cp_read_cp_mode(), cp_tag("5LWG"));
    EXPECT_EQ(cp_get_cp_partition(), CP_PARTITION_LWG);
    EXPECT_TRUE(log.contains("[5Mode]Load LWG image"));

    // Only TD.
    fs::remove(host("/dev/mtdblock8"));
    EXPECT_EQ(cp_read_cp_mode(), cp_tag("3LTG"));
    EXPECT_EQ(cp_get_cp_partition(), CP_PARTITION_LTG);

    // The kernel command line's FAST word comes before the tables.
    root.write("/proc/cmdline", "console=ttyS0 FAST=47574c35 quiet\n");
    // FAST is the tag as a hexadecimal little-endian word: 0x35, 0x4c, 0x57, 0x47 spell "5LWG".
    // The tables alone would still give 3LTG here, so the command line has won.
    EXPECT_EQ(cp_read_cp_mode(), cp_tag("5LWG"));

    // The mode file comes first, but only as a regular file, not a link.
    writeBytes(host("/tmp/real_mode"), Bytes{'3', 'L', 'T', 'G'});
    // The link leads to a file saying 3LTG, so the unchanged 5LWG shows that the link was passed
    // over.
    ASSERT_EQ(symlink(host("/tmp/real_mode").c_str(), host("/tmp/cp_mode").c_str()), 0);
    EXPECT_EQ(cp_read_cp_mode(), cp_tag("5LWG"));
    // The link has to go first, since writing through it would change real_mode and leave cp_mode
    // a link.
    fs::remove(host("/tmp/cp_mode"));
    mode("3LTG");
    EXPECT_EQ(cp_read_cp_mode(), cp_tag("3LTG"));

    // Nothing known: 3-mode LWG on partition 2.
    fs::remove(host("/tmp/cp_mode"));
    fs::remove(host("/proc/cmdline"));
    fs::remove(host("/dev/zero"));
    // Reading reports an unknown mode as 0. The default is applied by cp_get_cp_partition(), after
    // which cp_current_mode() holds 3LWG.
    EXPECT_EQ(cp_read_cp_mode(), 0u);
    EXPECT_EQ(cp_get_cp_partition(), CP_PARTITION_LWG);
    EXPECT_EQ(cp_current_mode(), cp_tag("3LWG"));
    EXPECT_TRUE(log.contains("Use default CP type: 3Mode LWG"));
}

TEST_F(CpImageTest, NocploadOnTheCommandLineMeansNoLoading)
{
    // The presence of the word decides, not its value: nocpload=0x0 also turns loading off.
    // Without the word, or without a command line file, loading is required and the value reads 0.
    const struct {
        const char* cmdline;
        int required;
        uint32_t value;
    } cases[] = {
        {"console=ttyS0,115200 nocpload=0x1 rootwait", 0, 1},
        {"nocpload=0x0", 0, 0},
        {"console=ttyS0 rootwait", 1, 0},
        {nullptr, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmdline ? c.cmdline : "(no command line)");
        if (c.cmdline)
            root.write("/proc/cmdline", c.cmdline);
        else
            fs::remove(host("/proc/cmdline"));
        EXPECT_EQ(cp_load_req(), c.required);
        EXPECT_EQ(cp_nocpload_value(), c.value);
    }
    EXPECT_TRUE(log.contains("Failed reading Kernel CMD line"));
}

TEST_F(CpImageTest, ImagesAreCopiedIntoCpMemory)
{
    CpLoadTable table = flashtest::signedTable();
    // The start is one word past the load address and the end is the address of the last word:
    // 0x1FFC + 4 - 0x1000 gives 0x1000 bytes. The MSA and RF ranges have no such leading word, so
    // RF is 0x53FC + 4 - 0x5000 = 0x400 bytes.
    table.keel_start = 0x1004;
    table.keel_end = 0x1FFC;  // 0x1000 bytes from 0x1000 with the word before
    table.msa_start = 0x3000;
    table.msa_end = 0x3FFC;
    table.rf_start = 0x5000;
    table.rf_end = 0x53FC;
    const Bytes keel = pattern(0x1000, 1);
    writeBytes(host("/dev/mtdblock8"), keel, kKeelOffset);
    const Bytes msa = pattern(0x1000, 2);
    writeBytes(host("/dev/mtdblock8"), msa, kMsaOffset);
    const Bytes rf = pattern(0x400, 3);
    writeBytes(host("/dev/mtdblock8"), rf, 0);
    // Loaded after the keel pattern is written, because the table replaces the pattern from byte 4
    // on; the other order would destroy the signature.
    const CpLoadTable* read = loadTable(table);
    ASSERT_NE(read, nullptr);
    Bytes expected = keel;
    std::memcpy(expected.data() + 4, read, sizeof *read);  // the table sits in the keel image

    // The CP's own word at offset 16 of the keel image survives a reload
    // unless a clean copy is asked for.
    writeBytes(host("/dev/cpmem"), Bytes{0xAB, 0xCD, 0xEF, 0x01}, 0x1000 + 20);
    // The kept word lies 16 bytes after keel_start, which is byte 20 counted from the load address
    // 0x1000. The second argument 0 preserves it and 1 overwrites it with the image's own word.
    ASSERT_EQ(cp_load_keel_image(read, 0), 0);
    Bytes kept = expected;
    std::memcpy(kept.data() + 20, "\xAB\xCD\xEF\x01", 4);
    EXPECT_EQ(memory(0x1000, 0x1000), kept);
    ASSERT_EQ(cp_load_keel_image(read, 1), 0);
    EXPECT_EQ(memory(0x1000, 0x1000), expected);

    ASSERT_EQ(cp_load_msa_image(read), 0);
    EXPECT_EQ(memory(0x3000, 0x1000), msa);
    ASSERT_EQ(cp_load_rf_image(read), 0);
    EXPECT_EQ(memory(0x5000, 0x400), rf);
    EXPECT_NE(root.read("/dev/kmsg").find("rf load address: 0x00005000"), std::string::npos);
}

TEST_F(CpImageTest, AnRfPatternOtherThan0Or1IsRefused)
{
    CpLoadTable table = flashtest::signedTable();
    table.rf_start = 0x5000;
    table.rf_end = 0x53FC;
    const CpLoadTable* read = loadTable(table);
    ASSERT_NE(read, nullptr);
    // The general property asks for pattern 2, above the highest one, 1. It stays set below, so
    // the later success shows that the property ending in .lwg takes precedence in this mode.
    ASSERT_EQ(property_set("ro.boot.rfpattern", "2"), 0);
    EXPECT_EQ(cp_load_rf_image(read), -1);
    EXPECT_TRUE(log.contains("wrong rf prop: 2, the max RF in partition is : 1"));
    ASSERT_EQ(property_set("ro.boot.rfpattern.lwg", "1"), 0);
    EXPECT_EQ(cp_load_rf_image(read), 0);

    // Both RF addresses are zero in this table, which counts as a platform without an RF image.
    CpLoadTable noRf = flashtest::signedTable();
    EXPECT_EQ(cp_load_raw_rf_image(&noRf), -1);
    EXPECT_TRUE(log.contains("do not have RF image on this platform"));
}

TEST_F(CpImageTest, CpMemoryOutsideTheDriverFileIsNotMapped)
{
    EXPECT_EQ(cp_mmap(kCpMemSize - 16, 32), nullptr);
    // The sum of address and size wraps round to 11, so a plain comparison of the end with the
    // file size would let it through.
    EXPECT_EQ(cp_mmap(UINT64_MAX - 4, 16), nullptr);
    // A range that ends exactly at the end of the file is still accepted.
    void* inside = cp_mmap(kCpMemSize - 16, 16);
    ASSERT_NE(inside, nullptr);
    cp_munmap(inside, 16);
    fs::remove(host("/dev/cpmem"));
    EXPECT_EQ(cp_mmap(0, 16), nullptr);
    EXPECT_EQ(cp_load_to_memory(0, 16, "/dev/mtdblock2", 0), -1);
}

TEST_F(CpImageTest, TheLayoutRecordTakesTheTableWords)
{
    CpLoadTable table = flashtest::signedTable();
    table.keel_start = 0x1004;
    table.keel_end = 0x1FFC;
    table.rd_load_start = 0x8000;
    table.rd_load_end = 0x27FFC;
    table.w120 = 0x100;
    table.w124 = 0x1FC;
    table.w172 = 0x172;
    table.diag_control = 0x176;
    table.diag_ring_start = 0x9000;
    table.diag_ring_end = 0x8000;  // wrapped: no size
    std::memcpy(table.small_code_sign, "DCLS", 4);
    std::vector<uint8_t> record;
    // The plain file is removed so that the fake driver can take over its path.
    fs::remove(host("/dev/cpmem"));
    devtest::FakeNodeDriver node(host("/dev/cpmem"), [&](uint32_t op, uint32_t arg, const std::vector<uint8_t>& payload) {
        // Only the release request is kept for checking. The payload is sent back with result 0,
        // which cp_release() reports as success.
        if (op == 3 && arg == CP_CPMEM_RELEASE)
            record = payload;
        return device::makeNodeReply(0, payload.data(), payload.size());
    });
    ASSERT_EQ(cp_release(&table, 7), 0);
    // This must stop the test on a wrong size, because the loop below reads 21 words of 4 bytes
    // without checking.
    ASSERT_EQ(record.size(), 84u);
    // Sizes are end - start + 4: 0x27FFC - 0x8000 + 4 = 0x20000, and 0x1FC - 0x100 + 4 = 0x100.
    // The keel size is 0x1FFC - 0x1004 + 4 = 0xFFC although its address is given as 0x1000. A
    // range left at zero therefore has size 4, and the wrapped ring also ends up with 4.
    const uint32_t expected[21] = {0x1000, 0xFFC, 0x8000, 0x20000, 0x172, 0, 4, 0, 4, 0, 0x100,
                                   0x100, 0, 4, 0x176, 0, 0x9000, 4, 0, 7, 1};
    for (size_t i = 0; i < 21; ++i)
        EXPECT_EQ(le::Get32(record.data() + i * 4), expected[i]) << "word " << i;
}

TEST_F(CpImageTest, FastModeGoesToTheFlagPartitionAndTheModeFile)
{
    EXPECT_EQ(GetFlagPartition(), nullptr);
    EXPECT_TRUE(log.contains("Open MTD failed!"));
    // The partition is found by its name, quarn_flag, and the number in front of it, mtd6, gives
    // the block device.
    root.write("/proc/mtd", "dev:    size   erasesize  name\nmtd5: 00100000 00020000 \"mnv_ota\"\n"
                            "mtd6: 00040000 00020000 \"quarn_flag\"\n");
    ASSERT_NE(GetFlagPartition(), nullptr);
    EXPECT_STREQ(GetFlagPartition(), "/dev/mtdblock6");
    // Filling with 0xFF lets bytes 99 and 108 show that only the eight bytes from 100 to 107 were
    // changed: FAST and then the mode.
    Bytes flags(0x40000, 0xFF);
    writeBytes(host("/dev/mtdblock6"), flags);
    ASSERT_EQ(cp_set_fast_mode(cp_tag("5LTG")), 0);
    const Bytes written = readBytes(host("/dev/mtdblock6"));
    EXPECT_EQ(Bytes(written.begin() + 100, written.begin() + 104), (Bytes{'F', 'A', 'S', 'T'}));
    EXPECT_EQ(le::Get32(written.data() + 104), cp_tag("5LTG"));
    EXPECT_EQ(written[99], 0xFF);
    EXPECT_EQ(written[108], 0xFF);
    EXPECT_EQ(readBytes(host("/tmp/cp_mode")), (Bytes{'5', 'L', 'T', 'G'}));
    EXPECT_EQ(cp_read_cp_mode(), cp_tag("5LTG"));
}

TEST_F(CpImageTest, BootFlagsAreStoredAtTheirPlaces)
{
    CpLoadTable table = flashtest::signedTable();
    table.keel_start = 0x1004;
    table.keel_end = 0x1FFC;
    ASSERT_NE(loadTable(table), nullptr);
    Bytes record(CP_FLAG_RECORD_SIZE, 0);
    // Spaces before a name or a value are accepted, and values are hexadecimal even without a
    // prefix, so abc is 0xABC. The unknown name BOGUS does not make the call fail.
    EXPECT_EQ(cp_parse_boot_flags("EEHP=1,CPSR= 0x2, PID=abc,BOGUS=5,PROD=1,NOCP=7,VID=zz", record.data()), 0);
    const struct {
        size_t at;
        const char* tag;
        uint32_t value;
    } slots[] = {{60, "EEHP", 1}, {68, "CPSR", 2}, {116, "PID", 0xABC}, {184, "NOCP", 7}};
    for (const auto& s : slots) {
        EXPECT_EQ(le::Get32(record.data() + s.at), cp_tag(s.tag)) << s.tag;
        EXPECT_EQ(le::Get32(record.data() + s.at + 4), s.value) << s.tag;
    }
    EXPECT_EQ(le::Get32(record.data() + 124), 0u);  // "zz" is no value
    EXPECT_EQ(cp_parse_boot_flags("OBMDL=1", record.data()), 1);
    // OBMDL goes to CP memory, into the word just before keel_start: 0x1004 - 4 = 0x1000. That is
    // why a table had to be loaded first. The value 0 clears the same word.
    EXPECT_EQ(memory(0x1000, 4), (Bytes{'O', 'B', 'M', 'D'}));
    EXPECT_NE(root.read("/dev/kmsg").find("CP image address 0x1000, value 0x444d424f"), std::string::npos);
    EXPECT_EQ(cp_parse_boot_flags("OBMDL=0", record.data()), 0);
    EXPECT_EQ(memory(0x1000, 4), Bytes(4, 0));
    EXPECT_EQ(cp_image_poke(2045, 1), -1);
}

TEST_F(CpImageTest, ReliableDataReachesCpMemoryWithoutTheApOnlyEntries)
{
    writeBytes(host("/tmp/a"), {1, 2, 3, 4});
    ASSERT_EQ(VRDInit(), 0);
    ASSERT_EQ(VRDFileAdd("IMEI.bin", VRD_TYPE_IMEI, 0, 0, "/tmp/a"), 0);
    ASSERT_EQ(VRDFileAdd("nvm", 0xCAFE0020, 0, 0, "/tmp/a"), 0);
    ASSERT_EQ(VRDFileAdd("x", 0xAAAA0035, 0, 0, "/tmp/a"), 0);
    // The entries are added between VRDInit() and VRDDeinit(), so the area is closed before the
    // load starts.
    ASSERT_EQ(VRDDeinit(), 0);
    CpLoadTable table = flashtest::signedTable();
    table.rd_load_start = 0x100000;
    table.rd_load_end = 0x11FFFC;
    ASSERT_EQ(cp_load_ap_reliable_data(&table), 0);
    const Bytes loaded = memory(0x100000, VRD_IMAGE_SIZE);
    EXPECT_EQ(le::Get32(loaded.data() + 20), VRD_TYPE_IMEI);
    // The first entry begins at byte 20 and the next 140 bytes later. Finding the end mark there
    // shows that neither of the other two entries was copied.
    EXPECT_EQ(le::Get32(loaded.data() + 20 + 140), VRD_END_TYPE);
    EXPECT_EQ(VRDGetData(), nullptr);  // the area is closed again

    ASSERT_EQ(cp_load_cp_reliable_data(&table), 0);
    // No CP entries were added, so the end mark comes first; it replaces the IMEI entry that the
    // AP load left at this address.
    EXPECT_EQ(le::Get32(memory(0x100000, 24).data() + 20), VRD_END_TYPE);
    EXPECT_EQ(CPVRDGetData(), nullptr);
}

TEST_F(CpImageTest, BasebandPropertiesFollowTheTable)
{
    const struct {
        const char* type;
        const char* mode;
        int result;
        const char* baseband;
        const char* lte;
    } cases[] = {
        {"_DT_", "_LS_", 0, "TD", "csfb"},
        {"_DT_", "....", 0, "TD", "duallink"},
        {"_BW_", "....", 0, "UMTS", "csfb"},
        {"_BW_", "_LD_", 0, "UMTS", "duallink"},
        {"????", "....", -1, "UNKNOWN", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + c.mode);
        // Without this the last case could read the value of the case before it: an unknown type
        // sets the baseband to UNKNOWN but leaves the LTE mode unset.
        property_del("sys.lte.mode");
        CpLoadTable table = flashtest::signedTable();
        std::memcpy(table.cp_type, c.type, 4);
        // With no known mode the CP type decides: TD falls back to duallink and WB to csfb.
        std::memcpy(table.lte_mode, c.mode, 4);
        EXPECT_EQ(cp_set_baseband_props(&table), c.result);
        char value[PROPERTY_VALUE_MAX];
        property_get("sys.baseband", value, "");
        EXPECT_STREQ(value, c.baseband);
        property_get("sys.lte.mode", value, "");
        EXPECT_STREQ(value, c.lte);
    }
}

TEST_F(CpImageTest, MemoryLogAndCpAttribute)
{
    CpLoadTable table = flashtest::signedTable();
    table.memlog_begin = 0x2000;
    // This end is exclusive, unlike the image ranges: 0x2100 - 0x2000 is the whole 0x100 bytes.
    table.memlog_end = 0x2100;
    ASSERT_NE(loadTable(table), nullptr);
    // This local hides the fixture's log capture for the rest of the test.
    const Bytes log = pattern(0x100, 4);
    writeBytes(host("/dev/cpmem"), log, 0x2000);
    // No table is passed, so the range comes from the one loaded above.
    ASSERT_EQ(MemLogBegin("/tmp/memlog"), 0);
    EXPECT_EQ(readBytes(host("/tmp/memlog")), log);

    root.write("/sys/devices/system/cpu/cpu0/cp", "0");
    ASSERT_EQ(write_cp_attr(1), 0);
    EXPECT_EQ(root.read("/sys/devices/system/cpu/cpu0/cp"), "1");
}

}  // namespace cp_image_test

/*
 * Exercises the hl_ helper functions against device paths placed under a DeviceRoot, comparing
 * return values, filled buffers, stored properties, written files and logged lines. HelmTest owns
 * that root and a Lines collector fed by the log sink, and property() reads back what a call
 * stored. Checks that depend on empty library caches go through inFreshProcess, which runs them in
 * a child and hands back just an exit status and the failure text. FlashFlagTest adds a recording
 * busybox and a partition table. Tests that wait install a virtual clock and must take it out
 * again before it goes out of scope.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <mutex>

#include "device/helm/helm.h"
#include "device/platform/clock.h"
#include "device/platform/keyshelf.h"
#include "device/platform/log.h"
#include "device/support/device_test_support.h"

namespace {

// Lines the library gave the log service.
struct Lines {
    // Guards text, which the sink appends to and all() copies.
    std::mutex mutex;
    std::string text;
    // Static so that it fits a plain callback pointer; the collector comes back in through priv.
    // One '\n' is added per line, so a line that itself ends in "\n\r" is found in the text as
    // "\n\r\n", the ending many checks look for.
    static void sink(int, const char*, const char* line, void* priv)
    {
        auto* self = static_cast<Lines*>(priv);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->text += line;
        self->text += '\n';
    }
    // Gives a copy taken under the lock, so a search through it is not disturbed by lines that
    // arrive later.
    std::string all()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return text;
    }
};

// Base of nearly all the tests here. The test framework builds a new fixture per test, so the
// collected lines start empty each time, while state inside the library carries over from test to
// test in the same process.
class HelmTest : public ::testing::Test {
protected:
    HelmTest()
    {
        // The root's own / operator joins the two texts, so a device path keeps its leading slash.
        std::filesystem::create_directories(m_root / "/etc/config");
        device_log_set_sink(&Lines::sink, &m_lines);
    }
    // The destructor body runs before the members are destroyed, so the sink is gone before
    // m_lines is.
    ~HelmTest() override { device_log_set_sink(nullptr, nullptr); }

    // Reads a property as text, up to 127 characters. The "<unset>" default lets a check tell a
    // property that was never stored from one holding zeros.
    std::string property(const char* key)
    {
        char value[128];
        property_get_n(key, value, sizeof value, "<unset>");
        return value;
    }

    // The library's caches live as long as the process: checks that need
    // them empty run in a child of their own. Failures are written to its
    // standard error, which the test shows.
    struct Checks {
        std::string failures;
        // Collects a failure instead of using a test macro, because a macro's failure recorded in
        // the child would not reach the parent's result.
        void expect(bool ok, const std::string& what)
        {
            if (!ok)
                failures += what + "\n";
        }
    };
    // Runs the body in a death-test child and passes when it exits with 0; the empty pattern
    // accepts whatever was written to standard error. Changes to memory, m_lines included, stay in
    // the child. Stored properties outlive it, which the second IMEI run relies on.
    void inFreshProcess(const std::function<void(Checks&)>& body)
    {
        EXPECT_EXIT(
            {
                Checks checks;
                body(checks);
                fputs(checks.failures.c_str(), stderr);
                _exit(checks.failures.empty() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }

    devtest::DeviceRoot m_root;
    Lines m_lines;
};

// The step happens at the first call in a process and later calls repeat that result. That is why
// each expected step needs a child of its own.
TEST_F(HelmTest, BootSequenceAdvancesOncePerProcess)
{
    inFreshProcess([&](Checks& c) {
        c.expect(hl_get_boot_sequence() == 1, "fresh device gives 1");
        c.expect(property("persist.hl.bootseq") == "0001", "stored 0001");
        c.expect(hl_get_boot_sequence() == 1, "second call in the process gives 1 again");
        c.expect(property("persist.hl.bootseq") == "0001", "stored once");
    });
    // Set in the parent so that the next child starts from it: 9999 + 1 = 10000, which wraps to 0
    // and is stored as four digits.
    property_set("persist.hl.bootseq", "9999");
    inFreshProcess([&](Checks& c) {
        c.expect(hl_get_boot_sequence() == 0 && property("persist.hl.bootseq") == "0000", "wraps at 10000");
    });
}

// Unlike the boot sequence, this counter steps at every call, so the cases can share one process.
// A missing property counts as 0000: the caller gets 0000 and 0001 is stored.
TEST_F(HelmTest, MessageSequenceReturnsTheValueBeforeTheStep)
{
    struct {
        const char* stored;
        const char* returned;
        const char* next;
    } cases[] = {{nullptr, "0000", "0001"}, {"9999", "9999", "0000"}, {"0041", "0041", "0042"}};
    for (const auto& k : cases) {
        // Clears what the previous case left, so the null case really starts with nothing stored.
        property_del("persist.hl.mseq");
        if (k.stored)
            property_set("persist.hl.mseq", k.stored);
        // Four digits and the terminator.
        char buf[5];
        ASSERT_EQ(hl_get_mseq(buf), buf);
        EXPECT_STREQ(buf, k.returned);
        EXPECT_EQ(property("persist.hl.mseq"), k.next);
    }
}

TEST_F(HelmTest, TypedPropertiesRoundTrip)
{
    EXPECT_EQ(hl_set_property("t.int", -42), 0);
    EXPECT_EQ(hl_get_property("t.int"), -42);
    EXPECT_EQ(hl_set_long_property("t.long", 1234567890L), 0);
    EXPECT_EQ(hl_get_long_property("t.long"), 1234567890L);
    // The largest 64-bit unsigned value, 2^64 - 1. Formatting or parsing it as signed would give
    // -1 or a clipped number, so the stored text is checked as well as the value read back.
    EXPECT_EQ(hl_set_ulong_long_property("t.ull", 18446744073709551615ULL), 0);
    EXPECT_EQ(property("t.ull"), "18446744073709551615");
    EXPECT_EQ(hl_get_ulong_long_property("t.ull"), 18446744073709551615ULL);
    // An absent property reads as 0, so the return value alone can't tell it from a stored 0.
    EXPECT_EQ(hl_get_property("t.absent"), 0);
}

TEST_F(HelmTest, AnImeiOnceStoredIsNeverOverwrittenAndIsLoggedMasked)
{
    inFreshProcess([&](Checks& c) {
        char buf[16];
        // Null reports that there is no IMEI, yet the buffer is still filled with fifteen zeros,
        // so both results are checked.
        c.expect(hl_get_imei(buf) == nullptr, "no IMEI yet: null");
        c.expect(strcmp(buf, "000000000000000") == 0, "no IMEI yet: the zeros");
        c.expect(m_lines.all().find("INFO] IMEI not found\n\r\n") != std::string::npos, "not found logged");
        // Nineteen digits go in and the first fifteen are kept: 3569870123456789999 becomes
        // 356987012345678. The masked log line shows the last four of the kept digits, 5678.
        const char* got = hl_update_imei("3569870123456789999");
        c.expect(got && strcmp(got, "356987012345678") == 0, "cut at 15");
        c.expect(property("persist.hl.imei") == "356987012345678", "stored");
        c.expect(m_lines.all().find("IMEI: updated ***********5678\n\r\n") != std::string::npos,
                 "update logged with the last four digits only");
        got = hl_update_imei("111111111111111");
        c.expect(got && strcmp(got, "356987012345678") == 0, "existing IMEI returned");
        c.expect(property("persist.hl.imei") == "356987012345678", "existing IMEI kept");
        c.expect(m_lines.all().find("IMEI: exists ***********5678") != std::string::npos, "exists logged");
        // Searches everything logged so far in this child, so both the update and the refused
        // second update are covered.
        c.expect(m_lines.all().find("356987012345678") == std::string::npos, "the whole IMEI never logged");
        c.expect(hl_get_imei(buf) == buf && strcmp(buf, "356987012345678") == 0, "read back");
    });
    // A later process finds it stored and keeps it too.
    inFreshProcess([&](Checks& c) {
        const char* got = hl_update_imei("222222222222222");
        c.expect(got && strcmp(got, "356987012345678") == 0, "kept across processes");
    });
}

// The build number is what follows "bld", at most four characters: bld12345 gives 1234 and bld7
// gives 7 without padding. A version text with no such part gives 0000, and no version file gives
// null.
TEST_F(HelmTest, VersionTextsFromTheVersionFile)
{
    struct {
        const char* file;  // null: no version file
        const char* bld;   // null: no build number
    } cases[] = {{"MOD_1.2_bld12345_X\n", "1234"}, {"MOD_1.2_bld7", "7"}, {"MOD_1.2", "0000"}, {nullptr, nullptr}};
    for (const auto& k : cases) {
        if (k.file)
            m_root.write("/etc/mversion", k.file);
        else
            unlink((m_root / "/etc/mversion").c_str());
        // The file is put in place before the child starts, because each case has to be read with
        // empty caches.
        inFreshProcess([&](Checks& c) {
            char bld[5];
            // Filled with 'x' so that a missing terminator makes the comparison fail instead of
            // passing on a zero that happened to be there.
            memset(bld, 'x', sizeof bld);
            char* got = hl_get_bld_vers(bld);
            if (!k.bld) {
                c.expect(got == nullptr, "no version text: null");
                return;
            }
            c.expect(got == bld && strcmp(bld, k.bld) == 0, std::string("build number ") + k.bld);
            char vers[128];
            // strcspn gives the length up to the line end, or the whole length when there is none,
            // so one check serves files with and without a final newline.
            c.expect(hl_get_vers(vers) && strncmp(vers, k.file, strcspn(k.file, "\n")) == 0 &&
                         strlen(vers) == strcspn(k.file, "\n"),
                     "version text without its line end");
        });
    }
}

// The version splits at underscores into MOD, A, cp0, cpONE and cp2, numbered from 0. With the
// current cp at 1 the field is 1 + 2 = 3, cpONE; with 3 it would be field 5, past the last one, so
// the result is null.
TEST_F(HelmTest, CpVersionFromTheVersionFieldsOrNothing)
{
    m_root.write("/etc/mversion", "MOD_A_cp0_cpONE_cp2\n");
    inFreshProcess([&](Checks& c) {
        hl_set_property("persist.sys.current.cp", 1);
        char* got = hl_extract_cp_from_full_vers();
        c.expect(got && strcmp(got, "cpONE") == 0, "field n + 2");
        c.expect(property("persist.hl.cp_ver") == "cpONE", "stored");
        c.expect(m_lines.all().find("CP_VER: updated cpONE\n\r\n") != std::string::npos, "logged");
    });
    // Removes what the first child stored; otherwise the check that nothing is stored would find
    // cpONE.
    property_del("persist.hl.cp_ver");
    inFreshProcess([&](Checks& c) {
        hl_set_property("persist.sys.current.cp", 3);
        c.expect(hl_extract_cp_from_full_vers() == nullptr, "too few fields: null");
        c.expect(property("persist.hl.cp_ver") == "<unset>", "nothing stored");
        char buf[16];
        c.expect(hl_get_cp_ver(buf) == nullptr && strcmp(buf, "000000") == 0, "still none");
    });
}

// The fixed parts take 15 + 1 + 4 + 1 + 4 + 1 = 26 characters, which leaves four for the closing
// number in a text of 30.
TEST_F(HelmTest, UniqueIdJoinsImeiBuildSequenceAndANumber)
{
    m_root.write("/etc/mversion", "MOD_bld0042\n");
    property_set("persist.hl.imei", "356987012345678");
    property_set("persist.hl.mseq", "0007");
    inFreshProcess([&](Checks& c) {
        char buf[64];
        // The fill makes writes past the terminator visible: buf[30] must be the zero and buf[31]
        // must still be 'x'.
        memset(buf, 'x', sizeof buf);
        c.expect(hl_get_uniqid(buf) == buf, "returns the buffer");
        std::string id = buf;
        c.expect(id.size() == 30 && id.rfind("356987012345678_0042_0007_", 0) == 0, "form: " + id);
        c.expect(buf[30] == '\0' && buf[31] == 'x', "at most 30 characters");
    });
}

// A buffer of 8 holds 7 characters and the terminator. With the last argument 1, "abc" is padded
// with '0' to "abc0000"; without it the text keeps its length. "abcdefgh" is cut to "abcdefg".
TEST_F(HelmTest, FileTextsAreTrimmedPaddedAndWrittenWhole)
{
    m_root.write("/f1", "abc\n");
    m_root.write("/f2", "abcdefgh");
    char buf[8];
    EXPECT_STREQ(hl_file2str("/f1", buf, sizeof buf, 0), "abc");
    EXPECT_STREQ(hl_file2str("/f1", buf, sizeof buf, 1), "abc0000");
    EXPECT_STREQ(hl_file2str("/f2", buf, sizeof buf, 0), "abcdefg");
    EXPECT_EQ(hl_file2str("/absent", buf, sizeof buf, 1), nullptr);
    // With padding asked for, the buffer is filled even though the file could not be opened, so
    // null is the sign of failure, not an empty buffer.
    EXPECT_STREQ(buf, "0000000");
    EXPECT_NE(m_lines.all().find("ERROR] failed open /absent No such file or directory\n\r\n"), std::string::npos);

    const char text[] = "12";
    // Size 6 means five characters and a terminator: "12" is written as "12000" followed by a zero
    // byte.
    EXPECT_EQ(hl_str2file("/out", text, 6), text);
    EXPECT_STREQ(text, "12");  // the caller's text is not padded
    // The explicit length keeps the zero byte in the expected text; built from the literal alone,
    // it would stop after five characters.
    EXPECT_EQ(m_root.read("/out"), std::string("12000\0", 6));
    // A finished write leaves no temporary file beside its target.
    EXPECT_FALSE(std::filesystem::exists(m_root / "/out.tmp"));
    EXPECT_EQ(hl_str2file("/no/such/folder/out", text, 6), nullptr);
}

TEST_F(HelmTest, StringHelpers)
{
    struct {
        const char* in;
        const char* out;
    } chomps[] = {{"  a b \t\n", "a b"}, {"   ", ""}, {"", ""}, {"x", "x"}, {"\tx", "x"}};
    for (const auto& k : chomps) {
        // The text is trimmed in place, so each literal is copied into a writable string first.
        std::string s = k.in;
        EXPECT_STREQ(hl_chomp(s.data()), k.out) << "'" << k.in << "'";
    }
    EXPECT_EQ(hl_chomp(nullptr), nullptr);
    char pad[8] = "ab";
    // The size counts the terminator, so the result is always size - 1 characters long: "ab" grows
    // to "ab000" for 6, and "abcdefg" is cut to "abc" for 4.
    EXPECT_EQ(hl_pad_string('0', pad, 6), 5);
    EXPECT_STREQ(pad, "ab000");
    char cut[8] = "abcdefg";
    EXPECT_EQ(hl_pad_string('-', cut, 4), 3);
    EXPECT_STREQ(cut, "abc");
}

TEST_F(HelmTest, PathsMountsAndPartitions)
{
    EXPECT_EQ(hl_check_path("/nowhere", 1, 0), 0);
    EXPECT_EQ(hl_dir_update("/made"), 1);
    EXPECT_TRUE(std::filesystem::is_directory(m_root / "/made"));
    EXPECT_EQ(hl_check_path("/made", 1, 1), 1);
    // Just the last level is created: a missing parent gives 0.
    EXPECT_EQ(hl_dir_update("/no/such/made"), 0);

    // Without a mount table the caller hears of it; the process goes on.
    EXPECT_EQ(hl_mounted_update("/data", nullptr), 0);
    EXPECT_NE(m_lines.all().find("ERROR] Failed open /proc/mounts"), std::string::npos);
    m_root.write("/proc/mounts", "rootfs / rootfs rw 0 0\n/dev/ubi0 /data ubifs rw 0 0\n");
    m_root.write("/data/file", "x");
    // From here the table exists, and 0 means that the mount point is null or not listed.
    EXPECT_EQ(hl_mounted_update(nullptr, nullptr), 0);
    EXPECT_EQ(hl_mounted_update("/cache", nullptr), 0);
    EXPECT_EQ(hl_mounted_update("/data", nullptr), 1);
    // The second path is a directory wanted on the mounted file system. It is created when
    // missing, accepted when already there, and refused when a plain file holds the name.
    EXPECT_EQ(hl_mounted_update("/data", "/data/logs"), 1);
    EXPECT_TRUE(std::filesystem::is_directory(m_root / "/data/logs"));
    EXPECT_EQ(hl_mounted_update("/data", "/data/logs"), 1);
    EXPECT_EQ(hl_mounted_update("/data", "/data/file"), 0);
    EXPECT_NE(m_lines.all().find("ERROR] Gen failure /data/file is not directory.\n\r\n"), std::string::npos);

    EXPECT_EQ(hl_get_mtd_block_num("misc"), -1);  // no table
    m_root.write("/proc/mtd", "dev:    size   erasesize  name\nmtd0: 00100000 00020000 \"boot\"\n"
                              "mtd5: 00040000 00020000 \"misc\"\nmtd6: 00040000 00020000 \"misc2\"\n");
    // The name has to match in full: "misc" must not pick up misc2, and neither a prefix nor an
    // empty name may match. The result is the number after "mtd", not the row's position in the
    // table.
    EXPECT_EQ(hl_get_mtd_block_num("misc"), 5);
    EXPECT_EQ(hl_get_mtd_block_num("misc2"), 6);
    EXPECT_EQ(hl_get_mtd_block_num("mis"), -1);
    EXPECT_EQ(hl_get_mtd_block_num(""), -1);
}

TEST_F(HelmTest, DirectorySizesCountAllocatedBlocks)
{
    m_root.write("/d/a", std::string(5000, 'a'));
    m_root.write("/d/sub/b", std::string(100, 'b'));
    // The link points back to /d. It counts with its own blocks and is not followed; following it
    // would count the tree again.
    symlink("..", (m_root / "/d/sub/loop").c_str());
    // lstat measures a link itself, and st_blocks counts units of 512 bytes whatever the file
    // system's block size. The expected sum thus follows allocated space: 5000 bytes in 4096-byte
    // blocks would count as 8192.
    auto blocks = [&](const std::string& p) {
        struct stat st{};
        lstat((m_root / p).c_str(), &st);
        return static_cast<unsigned long long>(st.st_blocks) * 512;
    };
    unsigned long long want =
        blocks("/d") + blocks("/d/a") + blocks("/d/sub") + blocks("/d/sub/b") + blocks("/d/sub/loop");
    EXPECT_EQ(hl_get_dir_size("/d"), want);
    EXPECT_EQ(hl_get_dir_size("/none"), 0u);
    // Names may be separated by a comma, a space or a line end, and a missing file adds nothing to
    // the sum. The list is passed as a writable buffer.
    std::string list = "/d/a, /d/sub/b\n/none";
    EXPECT_EQ(hl_get_files_size(list.data()), blocks("/d/a") + blocks("/d/sub/b"));
}

// Just an exit status of 0 gives 0. Another status, death by a signal and a null command all give
// -1, so the log text is what tells them apart.
TEST_F(HelmTest, SystemReportsHowTheCommandEnded)
{
    EXPECT_EQ(hl_system(5, "exit 0"), 0);
    EXPECT_EQ(hl_system(5, "exit 3"), -1);
    EXPECT_NE(m_lines.all().find("cmdend: terminated by exit(3) (self exited) : 1 seconds\n\r\n"), std::string::npos);
    // $$ is the shell's own process number, so the shell itself dies by the signal instead of
    // reporting a child's status.
    EXPECT_EQ(hl_system(5, "kill -9 $$"), -1);
    EXPECT_NE(m_lines.all().find("terminated by signal 9 (self exited)"), std::string::npos);
    EXPECT_EQ(hl_system(5, nullptr), -1);
    EXPECT_NE(m_lines.all().find("Got empty cmd line\n\r\n"), std::string::npos);
    EXPECT_EQ(hl_system_retry(3, 5, "exit 1"), -1);
    std::string lines = m_lines.all();
    size_t runs = 0;
    // Counts the start lines, one for each attempt. Moving on by one after a match keeps find from
    // returning the same place again.
    for (size_t at = 0; (at = lines.find("cmdstart (timo 5 sec): ==exit 1==", at)) != std::string::npos; ++at)
        ++runs;
    EXPECT_EQ(runs, 3u);
    // The retry ends at the first success.
    std::string marker = m_root / "/runs";
    EXPECT_EQ(hl_system_retry(3, 5, ("echo x >> " + marker).c_str()), 0);
    EXPECT_EQ(m_root.read("/runs"), "x\n");
}

// The command would sleep five seconds against a time-out of one. Device time must pass at least 1
// s but less than 5 s, and the real clock must stay under 4 s, which shows that the sleep was not
// waited out.
TEST_F(HelmTest, ACommandPastItsTimeoutIsKilledInVirtualTime)
{
    device::VirtualClock clock;
    device::setClock(&clock);
    int64_t start = clock.monotonicNs();
    auto realStart = std::chrono::steady_clock::now();
    EXPECT_EQ(hl_system(1, "sleep 5"), -1);
    int64_t took = clock.monotonicNs() - start;
    // Taken out before the checks and before the local clock is destroyed, since the library would
    // otherwise keep a pointer to it.
    device::setClock(nullptr);
    EXPECT_GE(took, device::kNsPerSec);
    EXPECT_LT(took, 5 * device::kNsPerSec);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(4));
    EXPECT_NE(m_lines.all().find("(forced_kill)"), std::string::npos) << m_lines.all();
    // Time-outs outside 1..1800 become 1800.
    EXPECT_EQ(hl_system(0, "exit 0"), 0);
    EXPECT_EQ(hl_system(1801, "exit 0"), 0);
    std::string lines = m_lines.all();
    EXPECT_NE(lines.find("cmdstart (timo 1800 sec): ==exit 0=="), std::string::npos);
    EXPECT_EQ(lines.find("timo 0 sec"), std::string::npos);
    EXPECT_EQ(lines.find("timo 1801 sec"), std::string::npos);
}

// Both argument values return to the caller and leave one "reboot" line each in the record file.
TEST_F(HelmTest, RebootIsOnlyRecordedUnderADeviceRoot)
{
    EXPECT_EQ(hl_reboot_service(1), 0);
    EXPECT_EQ(hl_reboot_service(0), 0);  // vdc is not there: the reboot still comes
    EXPECT_EQ(m_root.read("/var/log/device-actions"), "reboot\nreboot\n");
}

// Fixture for the flag tests: commands meant for the flash reach a script instead, and misc is
// partition 3.
class FlashFlagTest : public HelmTest {
protected:
    FlashFlagTest()
    {
        // busybox under the root records what it was asked to do.
        m_root.write("/bin/busybox", "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/../busybox.log\"\n"
                                     "[ -f \"$(dirname \"$0\")/../fail-$1\" ] && exit 1\nexit 0\n");
        // The script can't be started without the execute bits.
        chmod((m_root / "/bin/busybox").c_str(), 0755);
        std::filesystem::create_directories(m_root / "/tmp");
        m_root.write("/proc/mtd", "mtd0: 00100000 00020000 \"boot\"\nmtd3: 00040000 00020000 \"misc\"\n");
    }
    // Builds the expected 16 bytes: marker, value, zero and extra, as four words in the machine's
    // byte order. On a little-endian machine 0x41544F46 lies in memory as 46 4F 54 41, which reads
    // "FOTA".
    std::string flagBytes(uint32_t value, uint32_t extra)
    {
        uint32_t words[4] = {0x41544F46u, value, 0, extra};
        // The length is given because the words contain zero bytes, which would otherwise end the
        // text early.
        return std::string(reinterpret_cast<const char*>(words), sizeof words);
    }
};

TEST_F(FlashFlagTest, TheFlagFileIsMadeAnewAndCopiedToMisc)
{
    // Whatever stands under the fixed name is replaced, never followed.
    m_root.write("/victim", "keep");
    symlink((m_root / "/victim").c_str(), (m_root / "/tmp/FOTA_FLAG.bin").c_str());
    EXPECT_EQ(hl_flash_flag_write(7), 0);
    EXPECT_EQ(m_root.read("/victim"), "keep");
    // The first four bytes are compared with the literal text and not with the word, which pins
    // the byte order in the file.
    EXPECT_EQ(m_root.read("/tmp/FOTA_FLAG.bin"), std::string("FOTA") + flagBytes(7, 0).substr(4));
    struct stat st{};
    // lstat looks at the name itself, so a link still standing there would fail the regular-file
    // check.
    ASSERT_EQ(lstat((m_root / "/tmp/FOTA_FLAG.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string file = m_root / "/tmp/FOTA_FLAG.bin";
    // The order matters: the partition is erased through /dev/mtd3 first, and then the file is
    // copied through /dev/mtdblock3.
    EXPECT_EQ(m_root.read("/busybox.log"), "flash_eraseall " + (m_root / "/dev/mtd3") + "\ndd if=" + file + " of=" +
                                               (m_root / "/dev/mtdblock3") +
                                               " bs=1024 count=1 seek=0 conv=fsync\n");

    char a[] = "9", b[] = "77";
    char* params[] = {a, b};
    // Two parameters are required, so a count of 1 gives -1. With both, the first becomes the
    // second word of the flag and the second becomes the fourth word, also seen in the library's
    // info array.
    EXPECT_EQ(hl_nand(1, params), -1);
    EXPECT_EQ(hl_nand(2, params), 0);
    EXPECT_EQ(m_root.read("/tmp/FOTA_FLAG.bin"), flagBytes(9, 77));
    EXPECT_EQ(info[3], 77u);
}

// The obstacles pile up and none is removed. The last call has no misc partition and no /tmp
// either, and its -2 shows that the failure to make the file is reported ahead of the missing
// partition.
TEST_F(FlashFlagTest, FailuresGiveTheirResults)
{
    m_root.write("/fail-dd", "");
    EXPECT_EQ(hl_flash_flag_write(1), -1);  // the copy failed
    m_root.write("/fail-flash_eraseall", "");
    EXPECT_EQ(hl_flash_flag_write(1), -1);
    m_root.write("/proc/mtd", "mtd0: 00100000 00020000 \"boot\"\n");
    EXPECT_EQ(hl_flash_flag_write(1), -1);  // no misc partition
    std::filesystem::remove_all(m_root / "/tmp");
    EXPECT_EQ(hl_flash_flag_write(1), -2);  // no file
}

TEST_F(HelmTest, FifoMessagesHoldAtMostSizeMinusTwoCharacters)
{
    std::string path = "/fifo";
    hl_fifo fifo{path.c_str(), -1, -1};
    // With the mask cleared, the mode seen below is the one the library asked for. The old mask is
    // restored before the assertion, which could leave the test early.
    mode_t saved = umask(0);
    int made = hl_create_fifo(&fifo);
    umask(saved);
    ASSERT_EQ(made, 0);
    struct stat st{};
    ASSERT_EQ(stat((m_root / path).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u) << std::oct << st.st_mode;

    // Three messages of 7, 8 and 3 bytes, 18 in all, with the terminator left out. '\n' and '\r'
    // both end a message.
    EXPECT_EQ(hl_write_fifo(&fifo, "abcdef\nabcdefg\nok\r", 18), 18);
    // Eight bytes take a message of at most six characters: "abcdef" fits, while "abcdefg" is
    // refused with null and an empty buffer.
    char buf[8];
    timeval timeout{1, 0};
    EXPECT_STREQ(hl_read_fifo(&fifo, buf, sizeof buf, &timeout), "abcdef");
    EXPECT_EQ(hl_read_fifo(&fifo, buf, sizeof buf, &timeout), nullptr);
    EXPECT_STREQ(buf, "");
    EXPECT_NE(m_lines.all().find("ERROR] Message to big 'abcdefg'\n\r\n"), std::string::npos);
    // The refused message's line end is still in the pipe.
    EXPECT_STREQ(hl_read_fifo(&fifo, buf, sizeof buf, &timeout), "");
    EXPECT_STREQ(hl_read_fifo(&fifo, buf, sizeof buf, &timeout), "ok");

    // Nothing comes: null once the time-out has passed, in device time.
    device::VirtualClock clock;
    device::setClock(&clock);
    int64_t start = clock.monotonicNs();
    // 3 s and 500000 microseconds make 3500 ms. The check can ask for exact equality because the
    // time is virtual.
    timeval wait{3, 500000};
    EXPECT_EQ(hl_read_fifo(&fifo, buf, sizeof buf, &wait), nullptr);
    EXPECT_EQ(clock.monotonicNs() - start, 3500 * device::kNsPerMs);
    device::setClock(nullptr);
    close(fifo.rfd);
    close(fifo.wfd);

    // Something else under the name is no pipe.
    m_root.write("/plain", "x");
    hl_fifo plain{"/plain", -1, -1};
    EXPECT_EQ(hl_create_fifo(&plain), -1);
    EXPECT_NE(m_lines.all().find("ERROR] /plain is not fifo\n\r\n"), std::string::npos);
}

// A message passes when its level is at or above the set one: level 3 is dropped at the initial 4
// and let through once the level is 2.
TEST_F(HelmTest, LevelAndOutputs)
{
    EXPECT_EQ(hl_get_log_level(), 4);
    m_root.write("/dev/console", "");
    hl_log(HL_LOG_CONSOLE, 4, "t", "to the console %d\n", 1);
    hl_log(HL_LOG_SERVICE, 3, "t", "below the level\n");
    EXPECT_EQ(hl_set_log_level(2), 2);
    hl_log(HL_LOG_SERVICE, 3, "t", "now above %s\n", "%s");
    // The level is held by the library and not by the fixture, so it is put back for tests that
    // run later in this process.
    hl_set_log_level(4);
    EXPECT_EQ(m_root.read("/dev/console"), "to the console 1\n");
    EXPECT_EQ(m_lines.all().find("below the level"), std::string::npos);
    EXPECT_NE(m_lines.all().find("now above %s"), std::string::npos);  // passed on as text, not as a format
}

// Loads the built library by path and looks names up through its handle. dlsym also searches the
// libraries it depends on, so the names in the second list must not be visible through those
// either.
TEST(HelmLibrary, ExportsOnlyTheHelperInterface)
{
    void* lib = dlopen(HELM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* name : {"hl_system", "hl_read_fifo", "hl_get_uniqid", "hl_max_log", "hll_log_plock", "info"})
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    for (const char* name : {"property_get_n", "devroot_path_buf", "dev_reboot", "__android_log_printf"})
        EXPECT_EQ(dlsym(lib, name), nullptr) << name;
    // Calls one function through the handle, which shows that the loaded library works as well as
    // exports the name. The pointer must not be used after dlclose.
    auto chomp = reinterpret_cast<char* (*)(char*)>(dlsym(lib, "hl_chomp"));
    ASSERT_NE(chomp, nullptr);
    char text[] = "  x  ";
    EXPECT_STREQ(chomp(text), "x");
    dlclose(lib);
}

}  // namespace

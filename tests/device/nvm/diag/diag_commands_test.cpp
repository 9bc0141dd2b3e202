// nvm's diagnostics commands, sent by a fake master, on a real NVM folder.
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <time.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "device/nvm/audio_gain.h"
#include "device/nvm/diag_client.h"
#include "device/nvm/diag_statistics.h"
#include "diag_env_fixture.h"

namespace diag_commands_test {

using devtest::DiagMessage;
using devtest::DiagReportReader;
using diagtest::appendU16;
using diagtest::appendU32;
using diagtest::env;
using diagtest::runCommand;
using diagtest::textField;
using diagtest::untilPing;
using diagtest::withId;

// The client's tests define the same function; the namespaces keep the two apart when both are
// linked into one program.
std::vector<uint16_t> ids(const std::vector<DiagMessage>& messages)
{
    std::vector<uint16_t> out;
    for (const auto& m : messages)
        out.push_back(m.reportId());
    return out;
}

// The one report a command sent, or an empty message.
DiagMessage only(const std::vector<DiagMessage>& messages)
{
    // A wrong count is recorded but does not stop the test. With no message an empty one is
    // returned, since front() on an empty vector is undefined; with several, the first is used.
    EXPECT_EQ(messages.size(), 1u);
    return messages.empty() ? DiagMessage{} : messages.front();
}

std::string nvmPath(const std::string& name)
{
    // This is the path on the test machine, for checks made behind the client's back. The commands
    // themselves take "/NVM/..." or a name relative to that folder. An empty name gives the folder
    // itself.
    return env().root() / ("/NVM/" + name);
}

bool exists(const std::string& path)
{
    struct stat st;
    // lstat does not follow links, so a dangling link counts as existing too.
    return lstat(path.c_str(), &st) == 0;
}

// Runs first in this program (the client's tests send none of 2016, 2024
// or 2032): the first 2032 of the process sends the root record, later
// ones and listings do not; 2016 always does.
TEST(DiagCommandsTest, TheRootRecordGoesOutOncePerProcess)
{
    // The record is a fixed 256 bytes: the slash and zeros up to the end.
    std::vector<uint8_t> root(256, 0);
    root[0] = '/';
    auto first = runCommand(2032);
    ASSERT_EQ(ids(first), (std::vector<uint16_t>{2050, 2051, 2020}));
    EXPECT_EQ(first[2].data(), root);
    EXPECT_EQ(ids(runCommand(2032)), (std::vector<uint16_t>{2050, 2051}));
    // The listing needs a file that matches, so that it sends real entries and the missing 2020
    // means something.
    env().root().write("/NVM/one.nvm", "1");
    EXPECT_TRUE(withId(runCommand(2024, textField("/NVM/*.nvm")), 2020).empty());
    auto again = runCommand(2016);
    ASSERT_EQ(ids(again), (std::vector<uint16_t>{2020}));
    EXPECT_EQ(again[0].data(), root);
    std::filesystem::remove(nvmPath("one.nvm"));
}

struct ListedEntry {
    std::string name;
    uint32_t time, date, size, attribute;
};

std::vector<ListedEntry> parseEntries(const std::string& text)
{
    // Each entry is five fields that all end in '@', as in "a.nvm@90964@964583@7@511@". An entry
    // that breaks off is left out and the ones before it are returned, so a cut shows up as a
    // wrong count. A field that is not a number makes stoul throw.
    std::vector<ListedEntry> entries;
    size_t pos = 0;
    while (pos < text.size()) {
        std::string fields[5];
        for (auto& field : fields) {
            size_t at = text.find('@', pos);
            if (at == std::string::npos)
                return entries;
            field = text.substr(pos, at - pos);
            pos = at + 1;
        }
        entries.push_back({fields[0], static_cast<uint32_t>(std::stoul(fields[1])),
                           static_cast<uint32_t>(std::stoul(fields[2])), static_cast<uint32_t>(std::stoul(fields[3])),
                           static_cast<uint32_t>(std::stoul(fields[4]))});
    }
    return entries;
}

TEST(DiagCommandsTest, AListingOfSixtyFilesComesInFullRecordsNoneLostOrRepeated)
{
    std::map<std::string, size_t> made;
    // The step of 3661 seconds is one hour, one minute and one second, so all three parts of the
    // time change from one file to the next and a mixed-up field is noticed.
    const time_t base = 1700000000;  // 2023-11-14 22:13:20 UTC
    for (int i = 0; i < 60; ++i) {
        char name[64];
        // With names this long an entry takes more than 50 bytes. Sixty of them need over 3000
        // bytes, which cannot fit in fewer than three texts of 1024.
        snprintf(name, sizeof name, "calibration_table_%02d_of_the_radio.nvm", i);
        env().root().write(std::string("/NVM/list/") + name, std::string(i * 7, 'x'));
        // The times are set after the write, which would otherwise replace them with the current
        // time.
        timeval times[2] = {{base + i * 3661, 0}, {base + i * 3661, 0}};
        ASSERT_EQ(utimes(nvmPath(std::string("list/") + name).c_str(), times), 0);
        made[name] = i;
    }
    env().root().write("/NVM/list/other.txt", "not listed");

    // Other reports of the command are filtered out here; only the listing records are checked.
    auto records = withId(runCommand(2024, textField("/NVM/list/*.nvm")), 2036);
    ASSERT_GE(records.size(), 3u);
    std::set<std::string> seen;
    for (size_t r = 0; r < records.size(); ++r) {
        std::vector<uint8_t> data = records[r].data();
        // A record is 1024 bytes of text, a 16-bit entry count with the low byte first, a flag for
        // the last record and a zero byte: 1024 + 2 + 1 + 1 = 1028.
        ASSERT_EQ(data.size(), 1028u);
        const char* text = reinterpret_cast<const char*>(data.data());
        // The text is read as a C string next, so it must have its NUL inside the 1024 bytes, or
        // the parser would run on into the count.
        ASSERT_TRUE(memchr(text, 0, 1024));
        auto entries = parseEntries(text);
        EXPECT_EQ(data[1024] | data[1025] << 8, entries.size());
        EXPECT_EQ(data[1026], r + 1 == records.size() ? 1 : 0) << "record " << r;
        EXPECT_EQ(data[1027], 0);
        for (const auto& e : entries) {
            ASSERT_TRUE(made.count(e.name)) << e.name;
            // insert returns false in second for a name already seen, in this record or an earlier
            // one. Together with the total of 60 at the end this proves that none is repeated or
            // lost.
            EXPECT_TRUE(seen.insert(e.name).second) << "repeated " << e.name;
            size_t i = made[e.name];
            time_t when = base + static_cast<time_t>(i) * 3661;
            tm t;
            gmtime_r(&when, &t);
            // Time and date are packed in bit fields, in UTC. File 0, at 22:13:20 on 14 November
            // 2023, gives 22 * 4096 + 13 * 64 + 20 = 90964 and 14 * 65536 + 11 * 4096 + 2023 =
            // 964583.
            EXPECT_EQ(e.time, static_cast<uint32_t>(t.tm_hour << 12 | t.tm_min << 6 | t.tm_sec)) << e.name;
            EXPECT_EQ(e.date, static_cast<uint32_t>(t.tm_mday << 16 | (t.tm_mon + 1) << 12 | (t.tm_year + 1900)))
                << e.name;
            EXPECT_EQ(e.size, i * 7);
            EXPECT_EQ(e.attribute, 0x1FFu);
        }
    }
    EXPECT_EQ(seen.size(), 60u);

    // A pattern with no match: the text report with the pattern.
    auto none = only(runCommand(2024, textField("/NVM/list/*.bin")));
    EXPECT_EQ(none.reportId(), 2035);
    EXPECT_EQ(DiagReportReader(none.data()).text(), "/NVM/list/*.bin");
}

// Opens a file through command 2018 and returns its handle. The request is the name in a 256-byte
// field followed by the mode text; the answer is the handle in four bytes and the name as it was
// sent, again in 256 bytes.
uint32_t openFile(const std::string& name, const std::string& mode)
{
    std::vector<uint8_t> request = textField(name, 256);
    auto modeText = textField(mode);
    request.insert(request.end(), modeText.begin(), modeText.end());
    DiagMessage m = only(runCommand(2018, request));
    EXPECT_EQ(m.reportId(), 2022);
    std::vector<uint8_t> data = m.data();
    EXPECT_EQ(data.size(), 260u);
    // The name is read from byte 4 on, so an answer of another size must stop here. The failure is
    // already recorded, and 0 goes back in place of a handle.
    if (data.size() != 260)
        return 0;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data() + 4)), name);
    return DiagReportReader(data).u32();
}

// Close, read, write and seek requests all begin with the handle in four bytes; callers append
// what else the command needs.
std::vector<uint8_t> handleRequest(uint32_t handle)
{
    std::vector<uint8_t> request;
    appendU32(request, handle);
    return request;
}

TEST(DiagCommandsTest, AFileIsWrittenAndReadBackInPackets)
{
    std::string content;
    // The letters repeat every 26 bytes, so data that is shifted or partly missing does not
    // compare equal.
    for (int i = 0; i < 1000; ++i)
        content.push_back(static_cast<char>('a' + i % 26));

    uint32_t handle = openFile("packets.nvm", "wb");
    std::vector<uint8_t> write = handleRequest(handle);
    // A write request is the handle, a 16-bit count and then that many bytes, here 4 + 2 + 1000.
    appendU16(write, static_cast<uint16_t>(content.size()));
    write.insert(write.end(), content.begin(), content.end());
    DiagMessage written = only(runCommand(2021, write));
    EXPECT_EQ(written.reportId(), 2030);
    EXPECT_EQ(DiagReportReader(written.data()).u16(), 1000u);
    DiagMessage closed = only(runCommand(2019, handleRequest(handle)));
    EXPECT_EQ(closed.reportId(), 2024);
    EXPECT_EQ(DiagReportReader(closed.data()).u32(), handle);
    // The file is looked at only after the close, because that is when the written data takes its
    // place in the folder.
    EXPECT_EQ(env().root().read("/NVM/packets.nvm"), content);

    // The file was opened by its bare name before and by its full path now; both must lead to the
    // same file.
    handle = openFile("/NVM/packets.nvm", "rb");
    // 1025 bytes is one too many: only the text, nothing is read.
    std::vector<uint8_t> read = handleRequest(handle);
    appendU16(read, 1025);
    DiagMessage tooMany = only(runCommand(2020, read));
    EXPECT_EQ(tooMany.reportId(), 2026);
    DiagReportReader args(tooMany.data());
    EXPECT_EQ(args.u16(), 1025u);
    EXPECT_EQ(args.u16(), 1024u);
    // 1024 asked, 1000 there: a short read in the 1030-byte record.
    read = handleRequest(handle);
    // The refused read must not have moved the position: this one still gets the content from its
    // first byte.
    appendU16(read, 1024);
    DiagMessage record = only(runCommand(2020, read));
    EXPECT_EQ(record.reportId(), 2027);
    std::vector<uint8_t> data = record.data();
    // The record has a fixed size: three 16-bit values, which are the result, the short mark and
    // the byte count, then 1024 bytes of data. The 24 bytes the file could not fill must be zero.
    ASSERT_EQ(data.size(), 1030u);
    DiagReportReader head(data);
    EXPECT_EQ(head.u16(), 34u);
    EXPECT_EQ(head.u16(), 1u);
    EXPECT_EQ(head.u16(), 1000u);
    EXPECT_EQ(std::string(data.begin() + 6, data.begin() + 1006), content);
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + 1006, data.end()), std::vector<uint8_t>(24, 0));
    // A full packet: result 0, not short.
    std::vector<uint8_t> seek = handleRequest(handle);
    // The last read left the position at the end of the file, so without going back to the start
    // the next one would find nothing.
    appendU32(seek, 0);
    appendU32(seek, 0);
    EXPECT_EQ(ids(runCommand(2028, seek)), (std::vector<uint16_t>{2043}));
    read = handleRequest(handle);
    // The file has exactly 1000 bytes. A read that gets all it asked for is not short, even though
    // it ends at the end of the file.
    appendU16(read, 1000);
    data = only(runCommand(2020, read)).data();
    ASSERT_EQ(data.size(), 1030u);
    EXPECT_EQ(data[0] | data[1] << 8, 0);
    EXPECT_EQ(data[2] | data[3] << 8, 0);
    EXPECT_EQ(ids(runCommand(2019, handleRequest(handle))), (std::vector<uint16_t>{2024}));
}

TEST(DiagCommandsTest, AFailedCommitIsReportedAsACloseError)
{
    // A folder in the way of the rename: the written data cannot replace it.
    std::filesystem::create_directory(nvmPath("blocked.nvm"));
    uint32_t handle = openFile("blocked.nvm", "wb");
    std::vector<uint8_t> write = handleRequest(handle);
    appendU16(write, 4);
    for (char c : std::string("data"))
        write.push_back(static_cast<uint8_t>(c));
    // Opening and writing succeed although the folder is in the way; the conflict appears only at
    // the close, so a master must check that answer too.
    EXPECT_EQ(ids(runCommand(2021, write)), (std::vector<uint16_t>{2030}));
    DiagMessage closed = only(runCommand(2019, handleRequest(handle)));
    EXPECT_EQ(closed.reportId(), 2025);
    EXPECT_EQ(DiagReportReader(closed.data()).u32(), handle);
    EXPECT_TRUE(std::filesystem::is_directory(nvmPath("blocked.nvm")));
}

TEST(DiagCommandsTest, BadRequestsGetTheCommandsErrorReport)
{
    // This file lies one level above the NVM folder, where "../outside.nvm" leads. Opening it with
    // "wb" would empty it, so its unchanged text at the end shows that the name was refused before
    // anything was opened.
    env().root().write("/outside.nvm", "keep");
    std::vector<uint8_t> unterminated(300, 'a');  // no NUL inside the name field
    std::vector<uint8_t> escape = textField("../outside.nvm", 256);
    auto wb = textField("wb");
    escape.insert(escape.end(), wb.begin(), wb.end());
    std::vector<uint8_t> noMode = textField("x.nvm", 256);  // the mode text is missing
    // The count says 100 bytes but one follows. The count must be checked against what really
    // arrived, or the write would take bytes from behind the message.
    std::vector<uint8_t> writePastData = handleRequest(0);
    appendU16(writePastData, 100);
    writePastData.push_back('x');
    std::vector<uint8_t> seekBad = handleRequest(12345);
    appendU32(seekBad, 0);
    appendU32(seekBad, 0);
    std::vector<uint8_t> renameMissing = textField("missing.nvm", 256);
    auto to = textField("new.nvm");
    renameMissing.insert(renameMissing.end(), to.begin(), to.end());

    struct Case {
        const char* name;
        uint32_t command;
        std::vector<uint8_t> request;
        uint16_t report;
    };
    // Each request must give one report and no more, with the error id of its own command. The
    // ten-byte remove request also ends before its name does, so the search for the NUL has to
    // stop at the end of the data.
    const Case cases[] = {
        {"open: unterminated name", 2018, unterminated, 2023},
        {"open: a name out of the folder", 2018, escape, 2023},
        {"open: no mode", 2018, noMode, 2023},
        {"open: nothing", 2018, {}, 2023},
        {"close: unknown handle", 2019, handleRequest(12345), 2025},
        {"read: unknown handle", 2020, handleRequest(12345), 2028},
        {"write: packet past the data", 2021, writePastData, 2031},
        {"remove: missing", 2023, textField("missing.nvm"), 2034},
        {"remove: unterminated", 2023, std::vector<uint8_t>(10, 'a'), 2034},
        {"rename: missing", 2025, renameMissing, 2038},
        {"status: missing", 2026, textField("missing.nvm"), 2040},
        {"seek: unknown handle", 2028, seekBad, 2044},
        {"rmdir: missing", 2034, textField("nofolder"), 2055},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(runCommand(c.command, c.request)), (std::vector<uint16_t>{c.report})) << c.name;
    EXPECT_EQ(env().root().read("/outside.nvm"), "keep");
    // The open without a mode must fail before it creates the file.
    EXPECT_FALSE(exists(nvmPath("x.nvm")));
}

TEST(DiagCommandsTest, FoldersModesAndStatus)
{
    // The number follows the full 256-byte name field, however short the name is. The chmod
    // request below is built the same way.
    std::vector<uint8_t> mkdir = textField("sub", 256);
    appendU32(mkdir, 0755);
    DiagMessage made = only(runCommand(2033, mkdir));
    EXPECT_EQ(made.reportId(), 2052);
    EXPECT_EQ(DiagReportReader(made.data()).text(), "sub");
    struct stat st;
    ASSERT_EQ(stat(nvmPath("sub").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    env().root().write("/NVM/sub/f.nvm", "f");
    DiagMessage folder = only(runCommand(2026, textField("sub")));
    EXPECT_EQ(folder.reportId(), 2039);
    // A folder's status is a file's 511 (0x1FF) with the bit 0x200 added, which gives 1023.
    EXPECT_EQ(DiagReportReader(folder.data()).u16(), 1023u);
    DiagMessage file = only(runCommand(2026, textField("/NVM/sub/f.nvm")));
    EXPECT_EQ(DiagReportReader(file.data()).u16(), 511u);

    std::vector<uint8_t> chmod = textField("sub/f.nvm", 256);
    appendU32(chmod, 0600);
    EXPECT_EQ(ids(runCommand(2027, chmod)), (std::vector<uint16_t>{2041}));
    ASSERT_EQ(stat(nvmPath("sub/f.nvm").c_str(), &st), 0);
    // st_mode also holds the file type, so only the permission bits are compared.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::vector<uint8_t> rename = textField("sub/f.nvm", 256);
    // The new name starts at byte 256 and needs no padding, because nothing follows it.
    auto to = textField("sub/g.nvm");
    rename.insert(rename.end(), to.begin(), to.end());
    DiagMessage renamed = only(runCommand(2025, rename));
    EXPECT_EQ(renamed.reportId(), 2037);
    EXPECT_EQ(DiagReportReader(renamed.data()).text(), "sub/g.nvm");
    // The order matters: a folder can be removed only when it is empty, and the renamed file is
    // the last thing in this one.
    EXPECT_EQ(ids(runCommand(2023, textField("sub/g.nvm"))), (std::vector<uint16_t>{2033}));
    EXPECT_EQ(ids(runCommand(2034, textField("sub"))), (std::vector<uint16_t>{2054}));
    EXPECT_FALSE(exists(nvmPath("sub")));
}

TEST(DiagCommandsTest, FixedAnswersAndSizes)
{
    struct Case {
        uint32_t command;
        uint16_t report;
        std::vector<uint8_t> data;
    };
    std::vector<uint8_t> volume(61, 0);
    volume[0] = 1;
    volume[1] = '/';
    // Numbers have their low byte first: 2017 answers 1024, the same number as the read limit
    // tested above, and 2029 answers 256.
    const Case cases[] = {
        {2017, 2021, {0x00, 0x04, 0, 0}},
        {2022, 2032, {}},
        {2029, 2045, {0x00, 0x01}},
        {2035, 2056, volume},
        {2036, 2057, {}},
        {2043, 2064, {}},
        {2046, 2097, {'/', 'N', 'V', 'M', '/', 0}},
    };
    for (const auto& c : cases) {
        // 2036 is the fixture's ping: its own answer ends the collection.
        auto got = c.command == 2036 ? std::vector<DiagMessage>{} : runCommand(c.command);
        if (c.command == 2036) {
            // The answer is read directly from the master, since the usual collection would take
            // it as its end and not return it.
            ASSERT_TRUE(env().master().send(devtest::FakeDiagMaster::command(2036)));
            DiagMessage m;
            ASSERT_TRUE(env().master().next(m));
            got.push_back(m);
        }
        DiagMessage m = only(got);
        EXPECT_EQ(m.reportId(), c.report) << c.command;
        EXPECT_EQ(m.data(), c.data) << c.command;
    }

    struct statvfs fs;
    ASSERT_EQ(statvfs(nvmPath("").c_str(), &fs), 0);
    DiagMessage total = only(runCommand(2030));
    EXPECT_EQ(total.reportId(), 2046);
    ASSERT_EQ(total.data().size(), 8u);
    uint64_t bytes = 0;
    memcpy(&bytes, total.data().data(), 8);
    // f_blocks counts units of f_frsize. It is widened to 64 bits first, so that the product
    // cannot overflow where the fields are 32 bits wide.
    EXPECT_EQ(bytes, uint64_t{fs.f_blocks} * fs.f_frsize);
    DiagMessage free = only(runCommand(2031));
    EXPECT_EQ(free.reportId(), 2048);
    // Only the size of the answer is checked, as the free space can change between the command and
    // a reading of our own.
    EXPECT_EQ(free.data().size(), 4u);
}

TEST(DiagCommandsTest, StatisticsArePrintedThenStartAgainFromZero)
{
    // Clears what may have been counted earlier in this process, so that only the calls below are
    // seen.
    NvmServerStatisticsReset();
    // One read-only open, two write-only, one read-write, one read, three writes and one search
    // give 1, 2, 1, 1, 3, 1, in the order the report lists them.
    const NvmStatCounter counted[] = {kNvmStatOpenRO, kNvmStatOpenWO, kNvmStatOpenWO, kNvmStatOpenRW,
                                      kNvmStatRead,   kNvmStatWrite,  kNvmStatWrite,  kNvmStatWrite,
                                      kNvmStatFindFirst};
    for (NvmStatCounter c : counted)
        NvmServerStatisticsCount(c);
    auto counters = [](const DiagMessage& m) {
        DiagReportReader r(m.data());
        std::vector<uint32_t> values;
        for (int i = 0; i < 6; ++i)
            values.push_back(r.u32());
        EXPECT_EQ(r.left(), 0u);
        return values;
    };
    const std::vector<uint32_t> expected = {1, 2, 1, 1, 3, 1};
    // 2037 only prints, so 2038 still sees the same numbers. 2038 prints them and then clears
    // them, which the third command shows.
    EXPECT_EQ(counters(only(runCommand(2037))), expected);
    EXPECT_EQ(counters(only(runCommand(2038))), expected);
    EXPECT_EQ(counters(only(runCommand(2037))), std::vector<uint32_t>(6, 0));
}

// Builds the eight bytes of a clock request: second, minute, hour, day, month, a zero and the full
// year with its low byte first. 2024-02-29 12:34:56 becomes 38 22 0C 1D 02 00 E8 07.
std::vector<uint8_t> clockRequest(int sec, int min, int hour, int day, int month, int year)
{
    std::vector<uint8_t> request = {static_cast<uint8_t>(sec), static_cast<uint8_t>(min), static_cast<uint8_t>(hour),
                                    static_cast<uint8_t>(day), static_cast<uint8_t>(month), 0};
    appendU16(request, static_cast<uint16_t>(year));
    return request;
}

TEST(DiagCommandsTest, TheClockIsSetThroughTheRtcAndReadBack)
{
    // The log of device actions is emptied so that it can be compared as a whole with what this
    // one command did.
    env().root().write("/var/log/device-actions", "");
    // 2024-02-29 12:34:56 UTC
    EXPECT_EQ(ids(runCommand(2039, clockRequest(56, 34, 12, 29, 2, 2024))), (std::vector<uint16_t>{2060}));
    // The RTC is set before the system time, and both get the same second.
    EXPECT_EQ(env().root().read("/var/log/device-actions"), "set_rtc /dev/rtc0 1709210096\nset_time 1709210096\n");

    env().root().write("/var/log/device-actions", "");
    const std::vector<uint8_t> invalid[] = {
        clockRequest(0, 0, 0, 29, 2, 2023),  // not a leap year
        clockRequest(0, 0, 0, 1, 13, 2024), clockRequest(60, 0, 0, 1, 1, 2024),
        clockRequest(0, 0, 24, 1, 1, 2024), clockRequest(0, 0, 0, 0, 1, 2024),
        clockRequest(0, 0, 0, 1, 1, 1969),  {1, 2, 3},
    };
    for (const auto& request : invalid)
        EXPECT_EQ(ids(runCommand(2039, request)), (std::vector<uint16_t>{2059}));
    // An invalid date must be refused before either clock is touched, so the log stays empty.
    EXPECT_EQ(env().root().read("/var/log/device-actions"), "");

    int64_t before = device::clock().wallNs() / device::kNsPerSec;
    auto got = runCommand(2040);
    ASSERT_EQ(ids(got), (std::vector<uint16_t>{2061, 2062}));
    // The expected record is built from the second read before the command. If the clock has moved
    // on since, the comparison means nothing and the test stops with that message.
    ASSERT_EQ(device::clock().wallNs() / device::kNsPerSec, before) << "time moved while reading";
    time_t now = static_cast<time_t>(before);
    tm t;
    gmtime_r(&now, &t);
    // The answer has the layout of the request, so tm's month, counted from 0, and year, counted
    // from 1900, are both converted.
    std::vector<uint8_t> record = {static_cast<uint8_t>(t.tm_sec),  static_cast<uint8_t>(t.tm_min),
                                   static_cast<uint8_t>(t.tm_hour), static_cast<uint8_t>(t.tm_mday),
                                   static_cast<uint8_t>(t.tm_mon + 1), 0};
    appendU16(record, static_cast<uint16_t>(t.tm_year + 1900));
    EXPECT_EQ(got[0].data(), record);
    char text[64];
    strftime(text, sizeof text, "The RTC Value is %Y/%m/%d, %H:%M:%S", &t);
    EXPECT_EQ(DiagReportReader(got[1].data()).text(), text);
}

TEST(DiagCommandsTest, ResetRestartsTheDeviceAndReportsATimeoutAfter10000Seconds)
{
    env().root().write("/var/log/device-actions", "");
    // The wait is measured on the device's clock, the one the limit of 10000 seconds has to hold
    // on.
    int64_t start = device::clock().monotonicNs();
    auto got = runCommand(2044);
    // Here the reboot is only written to the log and the program goes on, so the wait runs out and
    // 2067 follows 2065.
    EXPECT_EQ(ids(got), (std::vector<uint16_t>{2065, 2067}));
    EXPECT_GE(device::clock().monotonicNs() - start, 10000 * device::kNsPerSec);
    EXPECT_EQ(env().root().read("/var/log/device-actions"), "reboot\n");
}

TEST(DiagCommandsTest, AFilteredReportIsNotSentButTheCommandActs)
{
    // Two switches are needed: the bit marks report 2052 and the second call turns filtering on.
    diagFilterReport(2052, true);
    diagSetReportFilter(true);
    std::vector<uint8_t> mkdir = textField("filtered", 256);
    appendU32(mkdir, 0755);
    EXPECT_TRUE(runCommand(2033, mkdir).empty());
    EXPECT_TRUE(exists(nvmPath("filtered")));
    // The bit counts only while the filter is on.
    diagSetReportFilter(false);
    // The folder is removed so that creating it can succeed again. The bit for 2052 is still set
    // then, so the report that arrives shows that it is ignored while the filter is off.
    EXPECT_EQ(ids(runCommand(2034, textField("filtered"))), (std::vector<uint16_t>{2054}));
    EXPECT_EQ(ids(runCommand(2033, mkdir)), (std::vector<uint16_t>{2052}));
    // The bit belongs to the process and not to this test; left set, it would hide 2052 as soon as
    // the filter was turned on again.
    diagFilterReport(2052, false);
    runCommand(2034, textField("filtered"));
}

TEST(DiagCommandsTest, WithoutACodecTheGainFileIsLeftAloneAndNoServerRuns)
{
    // The order counts: 2045 sends 2068 first, while 2047 sends it last.
    EXPECT_EQ(ids(runCommand(2045)), (std::vector<uint16_t>{2068, 2082}));
    EXPECT_EQ(ids(runCommand(2047)), (std::vector<uint16_t>{2098, 2068}));
    DiagMessage size = only(runCommand(2048));
    DiagReportReader args(size.data());
    EXPECT_EQ(args.u16(), 0u);
    EXPECT_EQ(args.u16(), 420u);
    EXPECT_EQ(ACMReloadFDI(), -1);
    // The thread function is called on the test's own thread. It must return at once without a
    // codec; if it began to serve, the test would hang here.
    EXPECT_EQ(NVM_Calibration_Socket_Server_Thread(nullptr), nullptr);
    // The files are looked for after all the calls above, so none of them may have created one.
    EXPECT_FALSE(exists(nvmPath("audio_gain_ap.nvm")));
    EXPECT_FALSE(exists(env().root() / "/usr/nvm_calibration_ACM"));
    // Collects and drops any reports the two direct calls sent, so that a later test does not take
    // them for its own.
    untilPing();
}

}  // namespace diag_commands_test

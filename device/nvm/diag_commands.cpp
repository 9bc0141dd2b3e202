// nvm's diagnostics commands (ids 2016 to 2048) and their reports.
#include "device/nvm/diag_commands.h"

#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "device/flashlib/flash_log.h"
#include "device/nvm/audio_gain.h"
#include "device/nvm/diag_client.h"
#include "device/nvm/diag_reports.h"
#include "device/nvm/nvm_file_layer.h"
#include "device/nvm/diag_statistics.h"
#include "device/platform/clock.h"
#include "device/platform/device_actions.h"
#include "device/platform/log.h"

using namespace diag_reports;

namespace {

// Carries out the diagnostics commands 2016 to 2048: file and directory access, sizes, statistics,
// clock, reset and audio gain. A handler gets the raw command bytes, reads its fields through
// Request, calls the file layer or a device function and answers with diagReport (a descriptor and
// arguments) or diagRecord (a fixed-size block). The handle that the open command reports is what
// later read, write, seek and close commands must send back. Two things here outlive a command:
// the flag that the root record was sent, and cmdRead's buffer. The table at the end ties handlers
// to ids by position alone.
constexpr size_t kNameField = 256;
// Sizes ReadRecord::data, bounds the count in cmdRead and is the answer of cmdLargestPacket. If it
// changes, kReadRecordSize must follow (three 2-byte fields + 1024 = 1030), or the static_assert
// below ReadRecord stops the build.
constexpr uint16_t kMaxReadPacket = 1024;
constexpr int kLongestNameLength = 256;
constexpr size_t kReadRecordSize = 1030;
constexpr size_t kListText = 1024;

// Set once the root record went out (2016, and first of 2024 and 2032).
std::atomic<bool> g_rootReported{false};

// The command data, as far as it goes; fields past its end read as 0.
class Request {
public:
    // Null data is given length 0, so the field readers and text() never touch the pointer. The
    // bytes are not copied: they must outlive the Request and every pointer taken from it.
    Request(const uint8_t* data, size_t length) : m_data(data), m_length(data ? length : 0) {}
    uint32_t u32(size_t offset) const { return static_cast<uint32_t>(word(offset, 4)); }
    uint16_t u16(size_t offset) const { return static_cast<uint16_t>(word(offset, 2)); }
    uint8_t u8(size_t offset) const { return static_cast<uint8_t>(word(offset, 1)); }
    // The text at offset when it ends inside its field and inside the
    // received bytes; else null (a name cut short could name another file).
    const char* text(size_t offset, size_t field = SIZE_MAX) const
    {
        // This test must come before the subtraction below, which would wrap around for an offset
        // past the end.
        if (offset >= m_length)
            return nullptr;
        // Without a field size only the received length limits the search. An empty but terminated
        // text is valid and gives a pointer to its zero byte, not null.
        size_t limit = std::min(field, m_length - offset);
        const char* start = reinterpret_cast<const char*>(m_data + offset);
        return memchr(start, '\0', limit) ? start : nullptr;
    }
    // Unchecked, unlike the other readers: the caller first has to compare the offset with the
    // length, as shown() and cmdWrite do.
    const uint8_t* bytes(size_t offset) const { return m_data + offset; }
    size_t length() const { return m_length; }

private:
    // Puts the value together byte by byte, lowest first, so the offset needs no alignment. With
    // only the bytes 34 12 (hex) received, u32(0) gives 0x1234, and so does u16(0).
    uint64_t word(size_t offset, size_t width) const
    {
        uint64_t value = 0;
        for (size_t i = 0; i < width && offset + i < m_length; ++i)
            value |= uint64_t{m_data[offset + i]} << (8 * i);
        return value;
    }
    const uint8_t* m_data;
    size_t m_length;
};

// A name as a report shows it, cut at its field.
std::string shown(const Request& r, size_t offset, size_t field)
{
    if (offset >= r.length())
        return std::string();
    const char* start = reinterpret_cast<const char*>(r.bytes(offset));
    return std::string(start, strnlen(start, std::min(field - 1, r.length() - offset)));
}

bool ok(uint32_t status)
{
    return status == NVM_STATUS_OK;
}

void reportRoot()
{
    // The whole 256-byte field is sent, a slash and 255 zero bytes, not just the text.
    char root[kNameField] = "/";
    diagRecord(kRootRecord, root, sizeof root);
    g_rootReported = true;
}

void reportRootOnce()
{
    if (!g_rootReported)
        reportRoot();
}

// ---- the commands, by id ------------------------------------------------

void cmdRoot(const uint8_t*, size_t)
{
    reportRoot();
}

void cmdLargestPacket(const uint8_t*, size_t)
{
    diagReport(kLargestPacket, uint32_t{kMaxReadPacket});
}

void cmdOpen(const uint8_t* data, size_t length)
{
    Request r(data, length);
    const char* name = r.text(0, kNameField);
    const char* mode = r.text(kNameField);
    uint32_t handle = 0;
    // The order matters: NVM_Fopen runs only once both texts are known to be terminated.
    if (!name || !mode || !ok(NVM_Fopen(name, mode, &handle))) {
        // The temporary string lives until the end of this full expression, so its c_str() stays
        // valid throughout the diagReport call. Keeping the pointer in a variable first would
        // leave it dangling.
        diagReport(kOpenError, shown(r, 0, kNameField).c_str());
        return;
    }
    FLASH_LOG(DEVICE_LOG_PROGRESS, "%s reports %d, %s\n", "_Fopen", static_cast<int>(handle), name);
    struct {
        uint32_t handle;
        char name[kNameField];
    } record = {};
    static_assert(sizeof record == 260);
    record.handle = handle;
    // Nothing is cut here: text() accepted the name only with its terminator inside 256 bytes, so
    // it has at most 255 characters. The zeroed record supplies the terminator and clears the rest
    // of the field.
    strncpy(record.name, name, sizeof record.name - 1);
    diagRecord(kOpenRecord, &record, sizeof record);
}

void cmdClose(const uint8_t* data, size_t length)
{
    Request r(data, length);
    uint32_t handle = r.u32(0);
    if (ok(NVM_Fclose(handle)))
        diagReport(kClosed, handle);
    else
        diagReport(kCloseError, handle);
}

// The read record: u16 result, u16 short flag, u16 bytes read, the data.
struct ReadRecord {
    uint16_t result;
    uint16_t shortRead;
    uint16_t bytesRead;
    uint8_t data[kMaxReadPacket];
};
static_assert(sizeof(ReadRecord) == kReadRecordSize);

void cmdRead(const uint8_t* data, size_t length)
{
    Request r(data, length);
    uint32_t handle = r.u32(0);
    uint16_t count = r.u16(4);
    // The count comes from the message and becomes the number of bytes read into data, so it has
    // to be checked before the read.
    if (count > kMaxReadPacket) {
        diagReport(kReadTooLong, count, kMaxReadPacket);
        return;
    }
    // Kept from one read to the next, as the PC tool reads a file in a run
    // of packets; only this thread uses it.
    static std::unique_ptr<ReadRecord> record;
    // Allocated at the first read. The nothrow form gives null instead of an exception, so a lack
    // of memory is answered with a report and the next read tries again.
    if (!record)
        record.reset(new (std::nothrow) ReadRecord);
    if (!record) {
        diagReport(kReadNoMemory);
        return;
    }
    // The record is sent at its full 1030 bytes however few were read; without clearing, the tail
    // would carry data of an earlier read.
    memset(record.get(), 0, sizeof *record);
    uint32_t got = 0;
    if (!ok(NVM_Fread(handle, 1, count, record->data, &got)) || got > count) {
        diagReport(kReadError, handle);
        return;
    }
    // A short read is still answered with the record, not with kReadError. If 1024 bytes are asked
    // for and 100 arrive, result is 34, shortRead is 1 and bytesRead is 100; a complete read has
    // 0, 0 and 1024.
    record->result = got == count ? 0 : 34;
    record->shortRead = got == count ? 0 : 1;
    record->bytesRead = static_cast<uint16_t>(got);
    diagRecord(kReadRecord, record.get(), sizeof *record);
}

void cmdWrite(const uint8_t* data, size_t length)
{
    Request r(data, length);
    uint32_t handle = r.u32(0);
    uint16_t size = r.u16(4);
    uint32_t written = 0;
    // The packet must lie inside what arrived.
    bool inside = length >= 6 && size <= length - 6;
    // The data starts at byte 6, behind the handle (4 bytes) and the size (2). A 10-byte message
    // may hold a size of up to 4; a size of 5 is refused before anything is written. A partial
    // write counts as an error too, although some bytes may already be in the file.
    if (inside && ok(NVM_Fwrite(handle, r.bytes(6), 1, size, &written)) && written == size)
        diagReport(kWritten, size);
    else
        diagReport(kWriteError, handle);
}

// Formats nothing: the report is the whole effect of the command.
void cmdFormat(const uint8_t*, size_t)
{
    diagReport(kNoFormat);
}

void cmdRemove(const uint8_t* data, size_t length)
{
    // The Request is a temporary, but path points into data and not into the Request, so it stays
    // valid after this line.
    const char* path = Request(data, length).text(0);
    if (path && ok(NVM_Fremove(path)))
        diagReport(kRemoved);
    else
        diagReport(kRemoveError);
}

// One listing record: the entries' text, their count and the last flag.
struct ListRecord {
    char text[kListText];
    uint16_t count;
    uint8_t last;
    uint8_t reserved;
};
static_assert(sizeof(ListRecord) == 1028);
static_assert(offsetof(ListRecord, count) == 1024 && offsetof(ListRecord, last) == 1026);

// Packs as many entries as fit into one record, sends it when the next entry would not fit, and
// goes on with an empty one. Only the final record has last set to 1, which tells the receiver
// that the listing is complete.
void cmdList(const uint8_t* data, size_t length)
{
    Request r(data, length);
    reportRootOnce();
    const char* pattern = r.text(0);
    NvmFindInfo info = {};
    uint32_t attribute = 0;
    int32_t search = -1;
    // From here on the search is open; the path that returns early never opened one, so the single
    // NVM_FindClose at the end is enough.
    if (!pattern || !ok(NVM_FindFirst(pattern, &info, &attribute, &search))) {
        diagReport(kNoMatch, shown(r, 0, kListText).c_str());
        return;
    }
    ListRecord record = {};
    size_t used = 0;
    for (;;) {
        char entry[kListText];
        int n = snprintf(entry, sizeof entry, "%s@%d@%d@%u@%u@", info.name, static_cast<int>(info.time),
                         static_cast<int>(info.date), info.size, attribute);
        // snprintf returns the length the text would have had, which can exceed the buffer; the
        // limit of 1023 is what is really stored. A negative result becomes 0.
        size_t entryLength = n > 0 ? std::min(static_cast<size_t>(n), sizeof entry - 1) : 0;
        // The 1 is for the terminator. With 1000 bytes used, an entry of 30 needs 1031, so the
        // record goes out and the entry starts the next one. An entry of at most 1023 characters
        // always fits an empty record.
        if (used + entryLength + 1 > kListText && record.count > 0) {
            diagRecord(kListRecord, &record, sizeof record);
            record = {};
            used = 0;
        }
        // The terminator is copied along but not counted in used, so the next entry overwrites it
        // and the text stays one string.
        memcpy(record.text + used, entry, entryLength + 1);
        used += entryLength;
        ++record.count;
        // Any status other than OK ends the listing, not only the end of the matches.
        if (!ok(NVM_FindNext(search, &info, &attribute)))
            break;
    }
    record.last = 1;
    diagRecord(kListRecord, &record, sizeof record);
    NVM_FindClose(search);
}

void cmdRename(const uint8_t* data, size_t length)
{
    Request r(data, length);
    const char* from = r.text(0, kNameField);
    const char* to = r.text(kNameField);
    if (from && to && ok(NVM_Frename(from, to)))
        diagReport(kRenamed, to);
    else
        diagReport(kRenameError);
}

void cmdStatus(const uint8_t* data, size_t length)
{
    const char* path = Request(data, length).text(0);
    uint32_t attribute = 0;
    if (path && ok(NVM_Fstatus(path, &attribute)))
        diagReport(kStatus, attribute);
    else
        diagReport(kStatusError);
}

void cmdChmod(const uint8_t* data, size_t length)
{
    Request r(data, length);
    const char* path = r.text(0, kNameField);
    // Read before the path is checked, because the error report shows the mode as well. It sits
    // behind the full 256-byte name field, however short the name is.
    uint32_t mode = r.u32(kNameField);
    if (path && ok(NVM_Fchmod(path, mode)))
        diagReport(kModeChanged, path);
    else
        diagReport(kModeError, shown(r, 0, kNameField).c_str(), mode);
}

void cmdSeek(const uint8_t* data, size_t length)
{
    Request r(data, length);
    uint32_t handle = r.u32(0);
    uint32_t offset = r.u32(4);
    uint32_t origin = r.u32(8);
    // The offset travels as 32 unsigned bits and is used as signed: 0xFFFFFFFC seeks by -4. The
    // report returns the bits as received.
    if (ok(NVM_Fseek(handle, static_cast<int32_t>(offset), origin)))
        diagReport(kSeeked, handle, offset, origin);
    else
        diagReport(kSeekError, handle);
}

void cmdLongestName(const uint8_t*, size_t)
{
    diagReport(kLongestName, kLongestNameLength);
}

void cmdTotalSize(const uint8_t*, size_t)
{
    uint64_t total = 0;
    // Sent as all 8 bytes, whereas the free space has a record of only 4.
    if (ok(NVM_TotalSize(&total)))
        diagRecord(kSizeRecord, &total, sizeof total);
    else
        diagReport(kSizeError);
}

void cmdFreeSpace(const uint8_t*, size_t)
{
    uint64_t free = 0;
    if (!ok(NVM_FreeSpace(&free))) {
        diagReport(kFreeError);
        return;
    }
    // The record has 32 bits: more than 4 GiB free shows as the most it holds.
    uint32_t shownFree = static_cast<uint32_t>(std::min<uint64_t>(free, UINT32_MAX));
    diagRecord(kFreeRecord, &shownFree, sizeof shownFree);
}

void cmdVersion(const uint8_t*, size_t)
{
    diagReport(kFdiName);
    diagReport(kFdiUpgrade);
    reportRootOnce();
}

void cmdMkdir(const uint8_t* data, size_t length)
{
    Request r(data, length);
    const char* path = r.text(0, kNameField);
    if (path && ok(NVM_Mkdir(path, r.u32(kNameField))))
        diagReport(kMadeDir, path);
    else
        diagReport(kMkdirError, shown(r, 0, kNameField).c_str());
}

void cmdRmdir(const uint8_t* data, size_t length)
{
    Request r(data, length);
    const char* path = r.text(0);
    if (path && ok(NVM_Rmdir(path)))
        diagReport(kRemovedDir, path);
    else
        diagReport(kRmdirError, shown(r, 0, kNameField).c_str());
}

void cmdVolumes(const uint8_t*, size_t)
{
    // A fixed answer that looks nothing up: two bytes are set and the other 59 stay zero.
    uint8_t record[61] = {};
    record[0] = 1;
    record[1] = '/';
    diagRecord(kVolumeRecord, record, sizeof record);
}

void cmdExtendedMode(const uint8_t*, size_t)
{
    diagReport(kExtendedMode);
}

void reportStatistics()
{
    NvmServerStatistics s = NvmServerStatisticsGet();
    diagReport(kStatistics, s.openRO, s.openWO, s.openRW, s.read, s.write, s.findFirst);
}

void cmdStatistics(const uint8_t*, size_t)
{
    reportStatistics();
}

void cmdStatisticsReset(const uint8_t*, size_t)
{
    // Reported before the reset, so that the counts about to be cleared are still seen.
    reportStatistics();
    NvmServerStatisticsReset();
}

// What the RTC driver takes: a real calendar time from 1970 on.
bool validRtcTime(const tm& t)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Hours, minutes and seconds have no lower limit here because cmdSetClock fills them from
    // unsigned bytes. The month does need one: a month byte of 0 arrives as -1 and would index
    // outside days below.
    if (t.tm_year < 70 || t.tm_mon < 0 || t.tm_mon > 11 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 59)
        return false;
    int year = t.tm_year + 1900;
    // The full Gregorian rule: 29 February is accepted for 2024 and 2000 but refused for 2100.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int monthDays = days[t.tm_mon] + (t.tm_mon == 1 && leap ? 1 : 0);
    return t.tm_mday >= 1 && t.tm_mday <= monthDays;
}

void cmdSetClock(const uint8_t* data, size_t length)
{
    Request r(data, length);
    tm t = {};
    t.tm_sec = r.u8(0);
    t.tm_min = r.u8(1);
    t.tm_hour = r.u8(2);
    t.tm_mday = r.u8(3);
    // The message counts months from 1 and gives the full year, while tm counts from 0 and from
    // 1900. Month 2 with year bytes E8 07 (hex, 2024) becomes tm_mon 1 and tm_year 124. Byte 5 is
    // not used.
    t.tm_mon = r.u8(4) - 1;
    t.tm_year = r.u16(6) - 1900;
    if (length < 8 || !validRtcTime(t)) {
        FLASH_LOGE("%s: Error to write rtc", "write_rtc");
        diagReport(kRtcSetFailed);
        return;
    }
    // timegm takes the fields as UTC, whatever the local time zone. It also fills in the weekday,
    // which asctime_r prints next, so it has to run first.
    int64_t seconds = timegm(&t);
    char when[32] = {};
    asctime_r(&t, when);
    // The format has no newline because the text from asctime_r already ends in one.
    FLASH_LOGD("%s:UTC time: %s", "write_rtc", when);
    // The hardware clock is set first; if that fails, the system time is left as it was.
    if (dev_set_rtc("/dev/rtc0", seconds) != 0) {
        FLASH_LOGE("%s: Error to write rtc", "write_rtc");
        diagReport(kRtcSetFailed);
        return;
    }
    if (seconds < 0 || dev_set_wall_time(seconds) != 0) {
        FLASH_LOGE("settimeofday() failed");
        return;
    }
    diagReport(kRtcSet);
}

void cmdReadClock(const uint8_t*, size_t)
{
    // The time comes from the system's wall clock, not from the RTC device, even though the text
    // report below speaks of the RTC value.
    time_t now = static_cast<time_t>(device::clock().wallNs() / device::kNsPerSec);
    tm t = {};
    gmtime_r(&now, &t);
    // The same layout as cmdSetClock expects: second, minute, hour, day, month from 1, a zero
    // byte, then the year in two bytes, low byte first.
    uint8_t record[8] = {static_cast<uint8_t>(t.tm_sec), static_cast<uint8_t>(t.tm_min),
                         static_cast<uint8_t>(t.tm_hour), static_cast<uint8_t>(t.tm_mday),
                         static_cast<uint8_t>(t.tm_mon + 1), 0};
    uint16_t year = static_cast<uint16_t>(t.tm_year + 1900);
    memcpy(record + 6, &year, sizeof year);
    diagRecord(kClockRecord, record, sizeof record);
    char text[64] = {};
    strftime(text, sizeof text, "The RTC Value is %Y/%m/%d, %H:%M:%S", &t);
    diagReport(kClockText, text);
}

// The processor-fault test is not built: a fault on purpose in a factory
// tool is not worth the risk; the assert test (2042) covers the fatal path.
void cmdFaultTest(const uint8_t*, size_t)
{
    FLASH_LOGW("fatal-error test by a processor fault is not built");
}

void cmdAssertTest(const uint8_t*, size_t)
{
    eeh_panic("source/NVMDiag", 1024, "EeHandlerTestAssert", "FALSE");
}

void cmdOsName(const uint8_t*, size_t)
{
    diagReport(kOsName);
}

void cmdReset(const uint8_t*, size_t)
{
    // Has to go out before the reboot is asked for, since afterwards there may be no process left
    // to send it.
    diagReport(kResetting);
    if (dev_reboot() != 0)
        diagReport(kResetFailed);
    device::clock().sleepNs(10000 * device::kNsPerSec);
    diagReport(kResetTimeout);
}

void cmdCreateGainFile(const uint8_t*, size_t)
{
    ACMCreateAudioGainNvm();
}

void cmdNvmRoot(const uint8_t*, size_t)
{
    diagReport(kNvmRoot, "/NVM/");
}

void cmdReloadGain(const uint8_t*, size_t)
{
    ACMReloadFDI();
}

void cmdGainSize(const uint8_t*, size_t)
{
    ACMGetSize();
}

}  // namespace

// The position is the id minus 2016: 2024 is entry 8 (cmdList), 2042 is entry 26 (cmdAssertTest)
// and 2048 is entry 32, the last. Inserting or removing a line shifts every later id, so a command
// that is dropped needs a handler in its place, as cmdFaultTest shows.
const DiagCommandHandler g_diagCommandTable[kDiagCommandCount] = {
    cmdRoot,          cmdLargestPacket,  cmdOpen,       cmdClose,          cmdRead,         cmdWrite,
    cmdFormat,        cmdRemove,         cmdList,       cmdRename,         cmdStatus,       cmdChmod,
    cmdSeek,          cmdLongestName,    cmdTotalSize,  cmdFreeSpace,      cmdVersion,      cmdMkdir,
    cmdRmdir,         cmdVolumes,        cmdExtendedMode, cmdStatistics,   cmdStatisticsReset, cmdSetClock,
    cmdReadClock,     cmdFaultTest,      cmdAssertTest, cmdOsName,         cmdReset,        cmdCreateGainFile,
    cmdNvmRoot,       cmdReloadGain,     cmdGainSize,
};

// Kept as text here; diagDatabaseId gives it as a number.
const char g_diagDatabaseId[] = "0x2ed13a5c";

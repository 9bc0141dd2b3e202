/*
 * Holds the helpers the daemon's other code is built on: running programs, reading and parsing
 * short texts, calendar and clock values, and access to UCI packages. Both command runners collect
 * a program's whole output first and then log it or append it to the caller's buffer. Paths given
 * to firstLine, loadFile and createIfMissing are mapped through devroot_path before they are
 * opened. The UCI wrappers change a loaded package in memory and leave saving or committing to the
 * caller.
 */
#include "device/tallyd/tally_util.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "device/platform/clock.h"
#include "device/platform/command.h"
#include "device/platform/devroot.h"

namespace {

// Logs one entry per line, newline included, and splits longer lines: with a piece of 1023, a line
// of 2500 bytes becomes entries of 1023, 1023 and 454 bytes.
void logOutput(const std::string& out, size_t piece)
{
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        size_t len = (end == std::string::npos ? out.size() : end + 1) - at;
        if (len > piece)
            len = piece;
        std::string line = out.substr(at, len);
        __android_log_print(DEVICE_LOG_PROGRESS, TRAFFIC_TAG, "%s", line.c_str());
        at += len;
    }
}

}  // namespace

int my_system(const std::vector<std::string>& argv)
{
    if (argv.empty()) {
        __android_log_print(DEVICE_LOG_ERROR, TRAFFIC_TAG, "my_system cmd is NULL!\n");
        return -1;
    }
    std::string out;
    int status = device::commandRunner().run(argv, &out);
    if (status < 0) {
        __android_log_print(DEVICE_LOG_ERROR, TRAFFIC_TAG, "popen error: %s/n", strerror(errno));
        return -1;
    }
    logOutput(out, 1023);
    if (status != 0)
        __android_log_print(DEVICE_LOG_ERROR, TRAFFIC_TAG, "popen res is :%d\n", status);
    // A non-zero exit status is logged but still returned as it is, so callers can tell it from
    // the -1 of a program that did not start.
    return status;
}

// The buffer must hold a terminated string on entry, because output is added after what is already
// there. When -1 is returned the buffer is unchanged.
int stat_systemEx(const std::vector<std::string>& argv, char* buffer, int length, const char* linesWith)
{
    if (argv.empty() || !buffer || length <= 0) {
        TLOG_ERR("invalid inpout param\n");
        return -1;
    }
    std::string out;
    int status = device::commandRunner().run(argv, &out);
    if (status < 0) {
        TLOG_ERR("popen error: %s\n", strerror(errno));
        return -1;
    }
    if (linesWith) {
        // Only the lines asked for take room in the buffer, whatever the
        // program printed before them.
        std::string kept;
        for (size_t at = 0; at < out.size();) {
            size_t end = out.find('\n', at);
            end = end == std::string::npos ? out.size() : end + 1;
            if (out.substr(at, end - at).find(linesWith) != std::string::npos)
                kept.append(out, at, end - at);
            at = end;
        }
        out = std::move(kept);
        // The program's own exit status is replaced here, so with a filter the caller learns only
        // whether a line matched.
        status = out.empty() ? 1 : 0;
    }
    // One byte is kept for the terminator. With length 16 and "abc" in the buffer, room is 15 and
    // used is 3, so 20 bytes of output are cut to 12 and the terminator lands at index 15.
    size_t room = static_cast<size_t>(length) - 1;
    size_t used = std::strlen(buffer) < room ? std::strlen(buffer) : room;
    if (used + out.size() > room) {
        TLOG_ERR("buf_len(%d) is too short!!!!\n", length);
        out.resize(room - used);
    }
    std::memcpy(buffer + used, out.data(), out.size());
    buffer[used + out.size()] = '\0';
    return status;
}

// End of file also returns 0, with len 0, so a caller can't tell it from a blank line by the
// result. The rest of a line longer than 127 characters stays in the stream for the next call.
int stat_get_line(FILE* stream, stat_line* line)
{
    if (!stream) {
        __android_log_print(DEVICE_LOG_ERROR, TRAFFIC_TAG, "this file is not opened");
        return 1;
    }
    line->line[0] = '\0';
    if (!fgets(line->line, sizeof line->line, stream))
        line->line[0] = '\0';
    size_t len = std::strlen(line->line);
    // At most two end characters are removed, which covers CR LF: "abc\r\n" has length 5 and
    // becomes 3.
    auto isEnd = [](char c) { return c == '\r' || c == '\n'; };
    if (len >= 2 && isEnd(line->line[len - 1]) && isEnd(line->line[len - 2]))
        len -= 2;
    else if (len >= 1 && isEnd(line->line[len - 1]))
        len -= 1;
    line->line[len] = '\0';
    line->len = static_cast<int>(len);
    return 0;
}

namespace tally {

bool firstLine(const std::string& devicePath, std::string& line)
{
    FILE* f = fopen(devroot_path(devicePath).c_str(), "re");
    if (!f)
        return false;
    stat_line l{};
    stat_get_line(f, &l);
    fclose(f);
    // A blank first line counts as empty too, and the caller's string is left as it was.
    if (l.len == 0)
        return false;
    line.assign(l.line, static_cast<size_t>(l.len));
    return true;
}

bool baseName(const std::string& path, std::string& name)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size())
        return false;
    name = path.substr(slash + 1);
    return true;
}

namespace {
// Reads up to `count` numbers, each ended by any one character; false when
// a number is missing or out of its range.
bool readNumbers(const char* text, int base, int count, long max, uint8_t* out)
{
    if (!text)
        return false;
    const char* p = text;
    for (int i = 0; i < count; ++i) {
        // strtol would skip leading blanks and accept a sign, so the first character has to be a
        // digit of the base.
        if (!std::isxdigit(static_cast<unsigned char>(*p)) ||
            (base == 10 && !std::isdigit(static_cast<unsigned char>(*p))))
            return false;
        char* end = nullptr;
        long v = std::strtol(p, &end, base);
        if (end == p || v < 0 || v > max || end - p > 3)
            return false;
        out[i] = static_cast<uint8_t>(v);
        p = end;
        // The separator is skipped only between numbers, and a text that ends early is caught
        // before stepping past its terminator. Whatever follows the last number is not looked at.
        if (i + 1 < count) {
            if (!*p)
                return false;
            ++p;
        }
    }
    return true;
}
}  // namespace

bool macFromText(const char* text, uint8_t mac[6])
{
    return readNumbers(text, 16, 6, 0xff, mac);
}

std::string macToText(const uint8_t mac[6])
{
    // Six pairs of digits and five colons make 17 characters, plus the terminator.
    char buf[18];
    snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return buf;
}

bool ipFromText(const char* text, uint8_t ip[4])
{
    return readNumbers(text, 10, 4, 255, ip);
}

std::string ipToText(const uint8_t ip[4])
{
    char buf[16];
    snprintf(buf, sizeof buf, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
    return buf;
}

const char* skipSeparators(const char* p)
{
    while (*p == '\t' || *p == '\n' || *p == '\r' || *p == ',')
        ++p;
    return p;
}

const char* skipBlanks(const char* p)
{
    while (*p == '\t' || *p == '\n' || *p == '\r' || *p == ' ')
        ++p;
    return p;
}

bool isLeapYear(int year)
{
    // 2024 and 2000 are leap years, 1900 is not; a year of 0 or less never is.
    return year > 0 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0);
}

bool isMonth31(int month)
{
    return month == 1 || month == 3 || month == 5 || month == 7 || month == 8 || month == 10 || month == 12;
}

// The month is 1-based and not checked: a value outside 1 to 12 gives 30.
int monthDays(int year, int month)
{
    if (month == 2)
        return isLeapYear(year) ? 29 : 28;
    return isMonth31(month) ? 31 : 30;
}

time_t now()
{
    return static_cast<time_t>(device::clock().wallNs() / device::kNsPerSec);
}

struct tm localNow()
{
    time_t t = now();
    struct tm tm {};
    localtime_r(&t, &tm);
    return tm;
}

uint32_t uptime()
{
    return static_cast<uint32_t>(device::clock().boottimeNs() / device::kNsPerSec);
}

const char* option(uci_context* ctx, uci_section* s, const char* name)
{
    return s ? uci_lookup_option_string(ctx, s, name) : nullptr;
}

int64_t optionNumber(uci_context* ctx, uci_section* s, const char* name)
{
    const char* v = option(ctx, s, name);
    // Takes the leading number of the text, so "12abc" gives 12, and a text without one gives 0
    // just like a missing option.
    return v ? std::strtoll(v, nullptr, 10) : 0;
}

bool setOption(uci_context* ctx, uci_section* s, const char* name, const std::string& value)
{
    uci_ptr ptr{};
    ptr.p = s->package;
    ptr.s = s;
    ptr.section = s->e.name;
    ptr.option = name;
    ptr.value = value.c_str();
    return uci_set(ctx, &ptr) == UCI_OK;
}

void deleteOption(uci_context* ctx, uci_section* s, const char* name)
{
    // Looking the option up first makes deleting a missing one a quiet no-op.
    if (!uci_lookup_option(ctx, s, name))
        return;
    uci_ptr ptr{};
    ptr.p = s->package;
    ptr.s = s;
    ptr.section = s->e.name;
    ptr.option = name;
    uci_delete(ctx, &ptr);
}

uci_section* firstSection(uci_package* p, const char* type)
{
    uci_element* e;
    uci_foreach_element(&p->sections, e)
    {
        uci_section* s = uci_to_section(e);
        if (std::strcmp(s->type, type) == 0)
            return s;
    }
    return nullptr;
}

// The walk reads the next link after fn returns, so fn may change options but must not delete the
// section it was given.
void forEachStatCtrl(uci_context* ctx, uci_package* p, const std::function<void(uci_section*, const char*)>& fn)
{
    uci_element* e;
    uci_foreach_element(&p->sections, e)
    {
        uci_section* s = uci_to_section(e);
        if (std::strcmp(s->type, "stat_ctrl") != 0)
            continue;
        const char* type = option(ctx, s, "type");
        if (!type) {
            __android_log_print(DEVICE_LOG_ERROR, TRAFFIC_TAG, "%s: can't get stat_ctrl type", "stat_ctrl");
            continue;
        }
        fn(s, type);
    }
}

uci_package* loadFile(uci_context* ctx, const std::string& devicePath)
{
    std::string name;
    if (!baseName(devicePath, name)) {
        TLOG_ERR("fata error, can't get filename");
        return nullptr;
    }
    // A package already loaded in this context is returned as it stands, with changes not yet
    // saved. The lookup goes by file name alone, so two paths ending in the same name would share
    // one package within a context.
    if (uci_package* p = uci_lookup_package(ctx, name.c_str()))
        return p;
    uci_package* p = nullptr;
    if (uci_load(ctx, devroot_path(devicePath).c_str(), &p) != UCI_OK || !p) {
        TLOG_ERR("can't get package:%s", devicePath.c_str());
        return nullptr;
    }
    return p;
}

bool createIfMissing(const std::string& devicePath)
{
    std::string path = devroot_path(devicePath);
    if (access(path.c_str(), F_OK) == 0)
        return true;
    // Without O_TRUNC, a file that appears after the check above is opened and keeps its content.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        TLOG_ERR("errorno:%d,creat file error", errno);
        return false;
    }
    close(fd);
    return true;
}

}  // namespace tally

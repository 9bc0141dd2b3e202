#pragma once
/* tallyd's daemon-wide utilities: logging, running commands, lines of
 * files, MAC and IPv4 texts, the calendar helpers and small wrappers over
 * the configuration store. */

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include "device/platform/log.h"
#include "device/platform/uci.h"

#define TRAFFIC_TAG "TRAFFIC"
#define TLOG(fmt, ...) __android_log_print(DEVICE_LOG_PROGRESS, TRAFFIC_TAG, "%s: " fmt, __func__, ##__VA_ARGS__)
#define TLOG_ERR(fmt, ...) __android_log_print(DEVICE_LOG_ERROR, TRAFFIC_TAG, "%s: " fmt, __func__, ##__VA_ARGS__)

/* One line as stat_get_line reads it. */
struct stat_line {
    char line[128];
    int len;
};

/* Runs a program from its argument vector (never a shell), logging its
 * output; its exit status, or -1 when there is nothing to run or it could
 * not be started. */
int my_system(const std::vector<std::string> &argv);
/* The same, appending up to length - 1 bytes of output in all to buffer.
 * With `linesWith`, only the output lines that contain it are kept and the
 * status is 0 when one was, else 1 (what a "| grep" after it gave). */
int stat_systemEx(const std::vector<std::string> &argv, char *buffer, int length,
                  const char *linesWith = nullptr);
/* Reads one line of at most 127 characters; 0, or 1 for a null stream. */
int stat_get_line(FILE *stream, stat_line *line);

namespace tally {

// The first line of a device file (under the device root) as stat_get_line
// reads it; false for a missing or empty file.
bool firstLine(const std::string& devicePath, std::string& line);
// The text after the last "/"; false when there is no "/" or it ends the path.
bool baseName(const std::string& path, std::string& name);
// "AA:BB:CC:DD:EE:FF" (any one separator after each number) to bytes.
bool macFromText(const char* text, uint8_t mac[6]);
std::string macToText(const uint8_t mac[6]);
bool ipFromText(const char* text, uint8_t ip[4]);
std::string ipToText(const uint8_t ip[4]);
const char* skipSeparators(const char* p);  // tab, LF, CR and ","
const char* skipBlanks(const char* p);      // tab, LF, CR and space
// Gregorian leap year (the century rule holds: 2100 is no leap year).
bool isLeapYear(int year);
bool isMonth31(int month);  // 1-based
int monthDays(int year, int month);

// The device clock's wall time, and its local broken-down form.
time_t now();
struct tm localNow();
// Seconds since boot on the device clock.
uint32_t uptime();

// A configuration context freed with the object.
class UciContext {
public:
    UciContext() : m_ctx(uci_alloc_context()) {}
    ~UciContext()
    {
        if (m_ctx)
            uci_free_context(m_ctx);
    }
    UciContext(const UciContext&) = delete;
    UciContext& operator=(const UciContext&) = delete;
    uci_context* get() const { return m_ctx; }
    explicit operator bool() const { return m_ctx != nullptr; }

private:
    uci_context* m_ctx;
};

// The option's text, or null when it is missing or a list.
const char* option(uci_context* ctx, uci_section* s, const char* name);
// The option as a number (0 when missing).
int64_t optionNumber(uci_context* ctx, uci_section* s, const char* name);
bool setOption(uci_context* ctx, uci_section* s, const char* name, const std::string& value);
void deleteOption(uci_context* ctx, uci_section* s, const char* name);
uci_section* firstSection(uci_package* p, const char* type);
// Calls fn(section, its "type") for every "stat_ctrl" section of the
// settings package that has a "type", in file order.
void forEachStatCtrl(uci_context* ctx, uci_package* p, const std::function<void(uci_section*, const char*)>& fn);
// Loads a device file by its path (under the device root); the package is
// named after the file. Null, logged with the Part's texts, on failure.
uci_package* loadFile(uci_context* ctx, const std::string& devicePath);
// Creates a missing device file empty with mode 0600; false on failure.
bool createIfMissing(const std::string& devicePath);

}  // namespace tally

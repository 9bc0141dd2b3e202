/*
 * Reads a text file of accepted USB ids and makes its rows the table that the device checks
 * consult. The first bad line ends the read, and InstallOrvlinkUsbIdFile then prints the error and
 * leaves the table in force as it was. A missing file or one without rows is a success that
 * installs an empty table.
 */
#include "download/linux/usb_id_file.h"

#include "imagetools/base/file_utils.h"
#include "imagetools/base/unique_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

bool ReadOrvlinkUsbIdFile(const std::string& path, std::vector<OrvlinkUsbId>& rows, std::string& error, bool& found) {
    rows.clear();
    // Only a regular file: a FIFO or a device under the name would hold the
    // program before its first line.
    UniqueFile file(OpenRegularFile(path, "rb"));
    // Only ENOENT counts as missing. A file that exists but cannot be opened, for example for lack
    // of permission, is found and ends in an error.
    found = file != nullptr || errno != ENOENT;
    if (!found) return true;
    if (!file) {
        error = fmt::format("{}: {}", path, errno == EINVAL ? "not a regular file" : std::strerror(errno));
        return false;
    }
    constexpr size_t kMaxBytes = 1 << 20;
    // One byte more than the limit is asked for, so that a file that is too large shows in the
    // size read.
    std::string text(kMaxBytes + 1, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file.get()));
    if (std::ferror(file.get()) || text.size() > kMaxBytes) {
        error = fmt::format("{}: {}", path, std::ferror(file.get()) ? "cannot be read" : "too large");
        return false;
    }
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.size() > 256) {
            error = fmt::format("{}:{}: line too long", path, number);
            return false;
        }
        line = line.substr(0, line.find('#'));
        long values[3];
        int count = 0;
        const char* p = line.c_str();
        for (;;) {
            while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
            if (*p == '\0') break;
            if (count == 3) {
                // 4 marks a bad line, whether for a fourth number or for text that is no number in
                // range; the test after the loop reports both.
                count = 4;
                break;
            }
            char* end = nullptr;
            errno = 0;
            // Base 0 follows the C forms, so a leading zero means octal: 0123 is 83, and 08 is
            // refused because the conversion stops at the 8.
            long value = std::strtol(p, &end, 0);
            if (end == p || errno != 0 || value < -1 || value > 0xFFFF ||
                (*end != '\0' && *end != ' ' && *end != '\t' && *end != '\r')) {
                count = 4;
                break;
            }
            values[count++] = value;
            p = end;
        }
        if (count == 0) continue;
        // The loop lets -1 through in every column, but only the interface may keep it.
        if (count != 3 || values[0] <= 0 || values[1] < 0) {
            error = fmt::format("{}:{}: expected \"vendor product interface\"", path, number);
            return false;
        }
        if (rows.size() == kMaxOrvlinkUsbIdRows) {
            error = fmt::format("{}: more than {} rows", path, kMaxOrvlinkUsbIdRows);
            return false;
        }
        rows.push_back({static_cast<int32_t>(values[0]), static_cast<int32_t>(values[1]),
                        static_cast<int32_t>(values[2])});
    }
    return true;
}

bool InstallOrvlinkUsbIdFile(const std::string& path, std::string& notice) {
    std::vector<OrvlinkUsbId> rows;
    std::string error;
    bool found = false;
    if (!ReadOrvlinkUsbIdFile(path, rows, error, found)) {
        std::printf("%s\n", error.c_str());
        std::fflush(stdout);
        return false;
    }
    notice.clear();
    if (!found || rows.empty()) notice = "No USB ids in " + path + ": no device will be accepted.";
    SetOrvlinkUsbIdTable(rows);
    return true;
}

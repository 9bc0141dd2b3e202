/*
 * Gives C callers helpers for logging, integer properties, sequence numbers, device identities,
 * text files and file system queries. Most paths go through devicePath before they are opened,
 * while results and log lines keep to the caller's spelling where they can. Version, build and
 * identity texts are fetched on first use and then served from globals, with a flag beside each
 * that tells a cached value from an unread one. hl_get_uniqid sits on top: it joins the IMEI, the
 * build number, the message sequence and a random number. The log mutex covers the process name
 * and the shared log outputs; a second mutex covers the making of an id.
 */
#include "device/helm/helm.h"

#include <ctype.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "device/helm/helm_internal.h"
#include "device/platform/devroot.h"
#include "device/platform/keyshelf.h"
#include "device/platform/log.h"

static_assert(sizeof(info) == 16, "the flag record is four words");

extern "C" {
int hl_max_log = 4;
pthread_mutex_t hll_log_plock = PTHREAD_MUTEX_INITIALIZER;
uint32_t info[4] = {0, 0, 0, 0};
}

namespace {

using helm::kRetries;
constexpr int kPropMax = 260;

char g_name[64];
bool g_nameKnown = false;
int g_kmsg = -1;
FILE* g_console = nullptr;

// Nothing here clears a known flag once it is set, so a cached text is served until the process
// ends, even if its file or property changes meanwhile.
char g_vers[128];
bool g_versKnown = false;
char g_bld[5];
bool g_bldKnown = false;
char g_imei[16];
bool g_imeiKnown = false;
char g_cpVer[16];
bool g_cpVerKnown = false;
int g_bootSeq = 0;
bool g_seeded = false;
std::mutex g_uniqidMutex;

// These placeholders double as the "not set" marks: a property that holds exactly this text is
// treated like one that is missing.
const char kNoImei[] = "000000000000000";
const char kNoCpVer[] = "000000";

std::string devicePath(const char* path)
{
    return devroot_path(path);
}

// Retries only an open that a signal interrupted, at most kRetries times. Other errors return at
// once with errno intact, which the callers put in their log lines.
int openRetry(const char* path, int flags, mode_t mode = 0)
{
    int fd = -1;
    for (int i = 0; i < kRetries; ++i) {
        fd = open(path, flags | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EINTR)
            break;
    }
    return fd;
}

// The IMEI in the log shows its last four digits only.
std::string masked(const char* imei)
{
    std::string s(imei);
    // Adding to i instead of subtracting from size() keeps the unsigned arithmetic from wrapping
    // on texts under four characters. Of 15 digits the first 11 become stars.
    for (size_t i = 0; i + 4 < s.size(); ++i)
        s[i] = '*';
    return s;
}

}  // namespace

extern "C" {

int hl_set_log_level(int level)
{
    hl_max_log = level;
    return level;
}

int hl_get_log_level(void)
{
    return hl_max_log;
}

// Returns static storage that the caller must not free. If the name cannot be read, the flag stays
// false, so the caller gets "HL_LOG" and the next call tries again.
const char* hl_get_local_tag(void)
{
    pthread_mutex_lock(&hll_log_plock);
    if (!g_nameKnown) {
        if (FILE* f = fopen("/proc/self/status", "re")) {
            char line[256];
            if (fgets(line, sizeof line, f) && sscanf(line, "Name: %63s", g_name) == 1)
                g_nameKnown = true;
            fclose(f);
        }
    }
    pthread_mutex_unlock(&hll_log_plock);
    return g_nameKnown ? g_name : "HL_LOG";
}

void hl_log(int mask, int prio, const char* tag, const char* fmt, ...)
{
    // Messages below the threshold are dropped: with hl_max_log at 4, priority 3 is discarded and
    // 4 goes out.
    if (hl_max_log > prio || !fmt)
        return;
    // This must come before the lock further down, because hl_get_local_tag takes the same
    // non-recursive mutex and would deadlock under it.
    if (!tag)
        tag = hl_get_local_tag();
    (void)tag;
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (mask & HL_LOG_SERVICE)
        __android_log_printf(1, prio, "%s", text);
    if (!(mask & (HL_LOG_KMSG | HL_LOG_CONSOLE | HL_LOG_STDERR)))
        return;
    pthread_mutex_lock(&hll_log_plock);
    size_t len = strlen(text);
    if (mask & HL_LOG_KMSG) {
        // Opened on first use and kept for later lines. After a failed open the descriptor stays
        // negative, so the next kernel log line tries again.
        if (g_kmsg < 0)
            g_kmsg = open(devicePath("/dev/kmsg").c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
        if (g_kmsg >= 0 && write(g_kmsg, text, len) < 0) {
            // The kernel log refused the line; nothing else to tell it to.
        }
    }
    if (mask & HL_LOG_CONSOLE) {
        if (!g_console)
            g_console = fopen(devicePath("/dev/console").c_str(), "we");
        if (g_console) {
            fputs(text, g_console);
            fflush(g_console);
        }
    }
    if (mask & HL_LOG_STDERR)
        fputs(text, stderr);
    pthread_mutex_unlock(&hll_log_plock);
}

int hl_set_property(const char* key, int value)
{
    char text[32];
    snprintf(text, sizeof text, "%d", value);
    return property_set(key, text);
}

int hl_set_long_property(const char* key, long value)
{
    char text[32];
    snprintf(text, sizeof text, "%ld", value);
    return property_set(key, text);
}

int hl_set_ulong_long_property(const char* key, unsigned long long value)
{
    char text[32];
    snprintf(text, sizeof text, "%llu", value);
    return property_set(key, text);
}

// A missing property reads as 0, and so does text that does not start with a number. Base 10 is
// fixed so that zero-padded counters such as "0042" give 42 and are not taken as octal.
int hl_get_property(const char* key)
{
    char text[kPropMax];
    property_get_n(key, text, sizeof text, "0");
    return static_cast<int>(strtol(text, nullptr, 10));
}

long hl_get_long_property(const char* key)
{
    char text[kPropMax];
    property_get_n(key, text, sizeof text, "0");
    return strtol(text, nullptr, 10);
}

unsigned long long hl_get_ulong_long_property(const char* key)
{
    char text[kPropMax];
    property_get_n(key, text, sizeof text, "0");
    return strtoull(text, nullptr, 10);
}

int hl_get_boot_sequence(void)
{
    // A nonzero value is the number this process has already taken, so it is returned without
    // touching the property.
    if (g_bootSeq != 0)
        return g_bootSeq;
    // The new number is the stored one plus one, kept to four digits: "0041" gives 42, which is
    // stored as "0042". A remainder keeps its sign in C++, so a stored -5 gives -4, and adding
    // 10000 turns that into 9996.
    int next = static_cast<int>((hl_get_long_property("persist.hl.bootseq") + 1) % 10000);
    if (next < 0)
        next += 10000;
    g_bootSeq = next;
    char text[8];
    snprintf(text, sizeof text, "%04d", next);
    property_set("persist.hl.bootseq", text);
    return next;
}

// Hands out the stored number and saves its successor, the reverse of the boot sequence: with
// "0007" stored the caller gets "0007" and "0008" is saved; after "9999" comes "0000". The buffer
// needs five bytes.
char* hl_get_mseq(char* buf)
{
    if (!buf)
        return nullptr;
    char text[kPropMax];
    property_get_n("persist.hl.mseq", text, sizeof text, "0000");
    // The caller's buffer holds a sequence number: four digits.
    snprintf(buf, 5, "%.4s", text);
    long next = (strtol(text, nullptr, 10) + 1) % 10000;
    if (next < 0)
        next += 10000;
    char stored[8];
    snprintf(stored, sizeof stored, "%04ld", next);
    property_set("persist.hl.mseq", stored);
    return buf;
}

char* hl_get_vers(char* buf)
{
    if (!buf)
        return nullptr;
    if (!g_versKnown) {
        if (!hl_file2str("/etc/mversion", g_vers, sizeof g_vers, 0))
            return nullptr;
        g_versKnown = true;
    }
    // The whole cache is copied whatever the text's length, so the caller's buffer must hold 128
    // bytes.
    memcpy(buf, g_vers, sizeof g_vers);
    return buf;
}

char* hl_get_bld_vers(char* buf)
{
    if (!buf)
        return nullptr;
    if (!g_bldKnown) {
        char vers[128];
        if (!hl_get_vers(vers))
            return nullptr;
        // The build number is what follows "_bld", cut to four characters: "x_bld1234_y" gives
        // "1234". Without the marker "0000" is used, and cached like a real number.
        const char* bld = strstr(vers, "_bld");
        // At most four characters, so the text is always terminated.
        snprintf(g_bld, sizeof g_bld, "%.4s", bld ? bld + 4 : "0000");
        g_bldKnown = true;
    }
    memcpy(buf, g_bld, sizeof g_bld);
    return buf;
}

}  // extern "C"

namespace {

// Reads an identity into a buffer of at least 16 bytes. An unset identity returns null, with the
// placeholder left in the buffer, and is not cached, so a value stored later is still found.
char* storedIdentity(const char* key, const char* none, char* cache, bool& known, char* buf, const char* what)
{
    if (!buf)
        return nullptr;
    if (known) {
        memcpy(buf, cache, 16);
        return buf;
    }
    property_get_n(key, buf, 16, none);
    if (strcmp(buf, none) == 0) {
        HL_INFO("%s not found", what);
        return nullptr;
    }
    memcpy(cache, buf, 16);
    known = true;
    return buf;
}

// Stores an identity only while none is set: an existing value wins and the new text is ignored.
// Either way the result points into the cache, which the caller must not free; it may differ from
// the text passed in.
char* updateIdentity(const char* key, const char* none, char* cache, bool& known, const char* text, const char* what,
                     bool secret)
{
    if (!text)
        return nullptr;
    char stored[16];
    property_get_n(key, stored, sizeof stored, none);
    if (strcmp(stored, none) != 0) {
        if (!known) {
            memcpy(cache, stored, sizeof stored);
            known = true;
        }
        HL_INFO("%s: exists %s", what, secret ? masked(cache).c_str() : cache);
        return cache;
    }
    // The cache holds 16 bytes, so longer text is cut to 15 characters, and the property receives
    // the same cut text.
    snprintf(cache, 16, "%.15s", text);
    property_set(key, cache);
    known = true;
    HL_INFO("%s: updated %s", what, secret ? masked(cache).c_str() : cache);
    return cache;
}

}  // namespace

extern "C" {

char* hl_get_imei(char* buf)
{
    return storedIdentity("persist.hl.imei", kNoImei, g_imei, g_imeiKnown, buf, "IMEI");
}

char* hl_get_cp_ver(char* buf)
{
    return storedIdentity("persist.hl.cp_ver", kNoCpVer, g_cpVer, g_cpVerKnown, buf, "CP_VER");
}

char* hl_update_imei(const char* imei)
{
    return updateIdentity("persist.hl.imei", kNoImei, g_imei, g_imeiKnown, imei, "IMEI", true);
}

char* hl_update_cp_ver(const char* cp_ver)
{
    return updateIdentity("persist.hl.cp_ver", kNoCpVer, g_cpVer, g_cpVerKnown, cp_ver, "CP_VER", false);
}

char* hl_extract_cp_from_full_vers(void)
{
    long n = hl_get_long_property("persist.sys.current.cp");
    char vers[128];
    if (n < 0 || !hl_get_vers(vers))
        return nullptr;
    long index = 0;
    const char* field = vers;
    // Steps over n + 2 underscores to reach the wanted field. For "A_B_C_D" a property value of 0
    // selects "C" and 1 selects "D".
    while (index < n + 2) {
        field = strchr(field, '_');
        if (!field)
            return nullptr;  // too few fields: nothing is stored
        ++field;
        ++index;
    }
    char cp[16];
    // The field ends at the next underscore or the end of the text. If a CP version is already
    // stored, the update below returns that one instead of this field.
    snprintf(cp, sizeof cp, "%.*s", static_cast<int>(strcspn(field, "_") < 15 ? strcspn(field, "_") : 15), field);
    return hl_update_cp_ver(cp);
}

// Builds IMEI, build, sequence and random number joined by underscores, such as
// "000000000000000_0000_0007_1234". That is 15 + 4 + 4 + 4 characters and three separators, 30 in
// all, so the buffer needs 31 bytes. Every call uses up one message sequence number.
char* hl_get_uniqid(char* buf)
{
    if (!buf)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_uniqidMutex);
    if (!g_seeded) {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        srand(static_cast<unsigned>(tv.tv_usec));
        g_seeded = true;
    }
    char imei[16];
    if (!hl_get_imei(imei))
        snprintf(imei, sizeof imei, "%s", kNoImei);
    char bld[5];
    if (!hl_get_bld_vers(bld))
        snprintf(bld, sizeof bld, "0000");
    char mseq[5];
    hl_get_mseq(mseq);
    std::string id = std::string(imei) + "_" + bld + "_" + mseq + "_";
    char number[8];
    snprintf(number, sizeof number, "%04d", rand() % 10000);
    id += number;
    // At most 30 characters.
    snprintf(buf, 31, "%.30s", id.c_str());
    return buf;
}

// Reads at most size bytes and returns the buffer, or null on failure. With pad set, the buffer is
// filled up with '0' to size - 1 characters even when null is returned.
char* hl_file2str(const char* path, char* buf, int size, int pad)
{
    if (!path || !buf || size <= 0)
        return nullptr;
    buf[0] = '\0';
    std::string where = devicePath(path);
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO.
    int fd = openRetry(where.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        HL_ERROR("failed open %s %s", path, strerror(errno));
        if (pad)
            hl_pad_string('0', buf, size);
        return nullptr;
    }
    long got = 0;
    int interrupted = 0;
    while (got < size) {
        ssize_t n = read(fd, buf + got, static_cast<size_t>(size - got));
        if (n > 0) {
            got += n;
            continue;
        }
        if (n == 0)
            break;
        // The count covers the whole read and is not reset when data arrives.
        if (errno == EINTR && ++interrupted < kRetries)
            continue;
        // Saved first, since close may change errno before it is logged.
        int err = errno;
        close(fd);
        buf[0] = '\0';
        HL_ERROR("failed read %s %s rlen %lx", path, strerror(err), static_cast<unsigned long>(got));
        if (pad)
            hl_pad_string('0', buf, size);
        return nullptr;
    }
    close(fd);
    // A full buffer gives up its last byte to the terminator. Otherwise one trailing control
    // character, typically the newline, is dropped: the four bytes "abc\n" become "abc". Only one
    // is removed, so "abc\r\n" keeps its carriage return.
    if (got == size)
        buf[size - 1] = '\0';
    else if (got > 0 && static_cast<unsigned char>(buf[got - 1]) < ' ')
        buf[got - 1] = '\0';
    else
        buf[got] = '\0';
    if (pad)
        hl_pad_string('0', buf, size);
    return buf;
}

// Replaces a file with exactly length bytes and returns the caller's text pointer as the sign of
// success. A length of 0 leaves an empty file.
char* hl_str2file(const char* path, const char* text, int length)
{
    if (!path || !text || length < 0)
        return nullptr;
    // Padded in a copy of our own: the caller's text may be shorter than
    // the length.
    std::string padded(static_cast<size_t>(length) + 1, '\0');
    // The last of the length bytes is a terminator that is written too: "12" with length 6 puts
    // "12000" and a zero byte in the file. Longer text is cut to length - 1 characters.
    if (length > 0) {
        snprintf(padded.data(), padded.size(), "%s", text);
        hl_pad_string('0', padded.data(), length);
    }
    std::string target = devicePath(path);
    // Lies in the target's directory so that the rename stays within one file system and swaps the
    // file in one step; a failure before it leaves the old file untouched.
    std::string temp = target + ".tmp";
    int fd = openRetry(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0660);
    if (fd < 0) {
        HL_ERROR("failed open %s %s", temp.c_str(), strerror(errno));
        return nullptr;
    }
    long done = 0;
    int interrupted = 0;
    while (done < length) {
        ssize_t n = write(fd, padded.data() + done, static_cast<size_t>(length - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR && ++interrupted < kRetries)
            continue;
        int err = n < 0 ? errno : EIO;
        close(fd);
        unlink(temp.c_str());
        HL_ERROR("failed write to %s %s", temp.c_str(), strerror(err));
        return nullptr;
    }
    // Close can report a delayed write error, so its result is checked before the old file is
    // replaced.
    if (close(fd) != 0) {
        int err = errno;
        unlink(temp.c_str());
        HL_ERROR("failed write to %s %s", temp.c_str(), strerror(err));
        return nullptr;
    }
    if (rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        unlink(temp.c_str());
        HL_ERROR("failed rename '%s %s' - %s", temp.c_str(), target.c_str(), strerror(err));
        return nullptr;
    }
    sync();
    return const_cast<char*>(text);
}

}  // extern "C"

namespace {

unsigned long long dirSize(const std::string& path, int depth)
{
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0)
        return 0;
    // Counts allocated space in units of 512 bytes, not file length, so a sparse file adds only
    // what it occupies: 8 blocks make 4096 bytes.
    unsigned long long total = static_cast<unsigned long long>(st.st_blocks) * 512;
    // Links are counted, not followed, so a loop of links cannot recurse.
    if (!S_ISDIR(st.st_mode) || depth > 256)
        return total;
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return total;
    while (dirent* e = readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        total += dirSize(path + "/" + e->d_name, depth + 1);
    }
    closedir(dir);
    return total;
}

}  // namespace

extern "C" {

unsigned long long hl_get_dir_size(const char* path)
{
    if (!path)
        return 0;
    return dirSize(devicePath(path), 0);
}

// The list must be writable, because strtok_r puts terminators over the separators. A path listed
// twice is counted twice.
unsigned long long hl_get_files_size(char* list)
{
    if (!list)
        return 0;
    unsigned long long total = 0;
    char* save = nullptr;
    for (char* item = strtok_r(list, " ,\r\n", &save); item; item = strtok_r(nullptr, " ,\r\n", &save))
        total += hl_get_dir_size(item);
    return total;
}

int hl_check_path(const char* path, int read, int write)
{
    if (!path)
        return 0;
    // With neither flag set the mode is 0 and only existence is tested.
    int mode = (read ? R_OK : 0) | (write ? W_OK : 0);
    if (access(devicePath(path).c_str(), mode ? mode : F_OK) == 0)
        return 1;
    HL_ERROR("Can't access %s. %s", path, strerror(errno));
    return 0;
}

int hl_dir_update(const char* path)
{
    if (!path)
        return 0;
    // Only the last component is created, so the parent directory must already exist.
    std::string where = devicePath(path);
    if (access(where.c_str(), F_OK) == 0 || mkdir(where.c_str(), 0777) == 0)
        return 1;
    HL_ERROR("Failed to mkdir %s. %s", path, strerror(errno));
    return 0;
}

int hl_mounted_update(const char* mount_point, const char* dir)
{
    if (!mount_point) {
        HL_ERROR("no param supplied");
        return 0;
    }
    const char* mounts = "/proc/mounts";
    FILE* f = fopen(devicePath(mounts).c_str(), "re");
    if (!f) {
        // The caller decides what a missing mount table means; the library
        // never ends its process.
        HL_ERROR("Failed open %s %s ", mounts, strerror(errno));
        return 0;
    }
    char line[385];
    bool mounted = false;
    while (fgets(line, sizeof line, f)) {
        char device[129];
        char point[129];
        // The widths leave room for the terminators in the 129-byte arrays. The second field must
        // equal the mount point exactly, so "/data" does not match an entry for "/data/app".
        if (sscanf(line, "%128s %128s", device, point) == 2 && strcmp(point, mount_point) == 0) {
            mounted = true;
            break;
        }
    }
    fclose(f);
    if (!mounted)
        return 0;
    if (!dir)
        return 1;
    std::string where = devicePath(dir);
    struct stat st{};
    // stat follows links, so a link to a directory is accepted as one.
    if (stat(where.c_str(), &st) != 0) {
        if (mkdir(where.c_str(), 0777) == 0)
            return 1;
        HL_ERROR("Failed to mkdir %s. %s", dir, strerror(errno));
        return 0;
    }
    if (S_ISDIR(st.st_mode))
        return 1;
    HL_ERROR("Gen failure %s is not directory.", dir);
    return 0;
}

int hl_get_mtd_block_num(const char* name)
{
    if (!name || !*name)
        return -1;
    int fd = openRetry(devicePath("/proc/mtd").c_str(), O_RDONLY);
    if (fd < 0)
        return -1;
    char text[2048];
    ssize_t got = 0;
    for (;;) {
        ssize_t n = read(fd, text + got, sizeof text - 1 - static_cast<size_t>(got));
        if (n > 0) {
            got += n;
            if (got == static_cast<ssize_t>(sizeof text - 1))
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    close(fd);
    text[got] = '\0';
    char* save = nullptr;
    for (char* line = strtok_r(text, "\n", &save); line; line = strtok_r(nullptr, "\n", &save)) {
        int num = -1;
        unsigned size = 0;
        unsigned erase = 0;
        char part[64];
        // A line such as mtd5: 00040000 00020000 "boot" returns 5 for the name "boot". The heading
        // line does not fit the pattern and is passed over; the sizes are parsed only to reach the
        // name.
        if (sscanf(line, "mtd%d: %x %x \"%63[^\"]", &num, &size, &erase, part) == 4 && strcmp(part, name) == 0)
            return num;
    }
    return -1;
}

char* hl_chomp(char* text)
{
    if (!text)
        return nullptr;
    // The end is trimmed first, so the move below copies only what remains: " ab \n" shrinks to "
    // ab", then three bytes, terminator included, move down by one.
    size_t len = strlen(text);
    while (len > 0 && isspace(static_cast<unsigned char>(text[len - 1])))
        text[--len] = '\0';
    size_t start = 0;
    while (start < len && isspace(static_cast<unsigned char>(text[start])))
        ++start;
    if (start > 0)
        memmove(text, text + start, len - start + 1);
    return text;
}

// Fills on the right up to width - 1 characters and returns that count; width includes the
// terminator, and the buffer must be that large. "12" with '0' and width 6 becomes "12000" and
// returns 5.
int hl_pad_string(char pad, char* text, int width)
{
    if (!text || width <= 0)
        return text ? static_cast<int>(strlen(text)) : 0;
    // Terminating first cuts longer text and bounds strlen, so the length subtracted below can
    // never exceed width - 1.
    text[width - 1] = '\0';
    size_t len = strlen(text);
    memset(text + len, pad, static_cast<size_t>(width - 1) - len);
    return width - 1;
}

}  // extern "C"

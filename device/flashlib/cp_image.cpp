/*
 * Prepares the CP's memory through "/dev/cpmem": it picks an image partition, copies images and
 * reliable data to the addresses in that partition's load table, and hands the driver a layout
 * record. Work starts with cp_load_table_init, which settles mode, partition and image sources in
 * one shared CpState and keeps the table there; the keel, MSA and RF loaders fail until the
 * sources are set. Copies into CP memory go through cp_mmap and cp_munmap around the flash_io
 * functions or a memcpy. Boot flags take another path, as a record read from the flag partition,
 * patched and written back.
 */
#include "device/flashlib/cp_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/flashlib/flash_io.h"
#include "device/flashlib/flash_log.h"
#include "device/flashlib/msocket_control.h"
#include "device/flashlib/vrd.h"
#include "device/platform/devnode.h"
#include "device/platform/devroot.h"
#include "device/platform/keyshelf.h"
#include "imagetools/base/little_endian.h"

namespace {

constexpr const char* kCpMem = "/dev/cpmem";
constexpr const char* kCpModeFile = "/tmp/cp_mode";
constexpr const char* kSign = "LOAD_TABLE_SIGN";
// One word precedes the load table in the image, so loading the image at keel_start - 4 puts the
// table at keel_start.
constexpr uint32_t kTableOffset = 4;
constexpr uint64_t kRdCopyMax = 0x20000;

// An image's file and the byte offset where it begins; an empty path means the partition has no
// such image.
struct ImageSource {
    const char* path;
    uint32_t offset;
};

// Where each partition's images lie.
constexpr ImageSource kSources[2][4] = {
    {{"/dev/zero", 0}, {"/dev/zero", 0}, {"/dev/zero", 0}, {"", 0}},
    {{"/dev/mtdblock8", 0x340000}, {"/dev/mtdblock8", 0x40000}, {"/dev/mtdblock8", 0}, {"", 0}},
};

// Process-wide state without a lock. sources points into kSources and needs no release, while
// table owns its memory, so a pointer handed out for it dies with the next cp_load_table_init.
struct CpState {
    uint32_t mode = 0;
    int partition = 0;
    const ImageSource* sources = nullptr;
    std::unique_ptr<CpLoadTable> table;
    uint32_t nocpload = 0;
};

CpState& state()
{
    static CpState s;
    return s;
}

bool tagIs(const char tag[4], const char* text)
{
    return std::memcmp(tag, text, 4) == 0;
}

bool isLtg(uint32_t mode)
{
    return mode == cp_tag("3LTG") || mode == cp_tag("5LTG");
}

bool isLwg(uint32_t mode)
{
    return mode == cp_tag("3LWG") || mode == cp_tag("5LWG");
}

// end - start + 4, or 0 for a pair that makes no region.
uint64_t regionSize(uint32_t start, uint32_t end)
{
    // The end word names the region's last 4-byte word: 0x1000 and 0x1FFC give 0x1000 bytes.
    // Working in 64 bits lets an end below the start turn negative instead of wrapping.
    const int64_t size = int64_t(end) - int64_t(start) + 4;
    return size > 0 ? static_cast<uint64_t>(size) : 0;
}

// The byte size of a CP memory region given by two table words as the
// layout record keeps it (a wrapped pair gives 0).
uint32_t layoutSize(uint32_t start, uint32_t end)
{
    // Start 0 with end 0xFFFFFFFF makes 0x100000003 bytes; the cap keeps that from being cut to 3
    // in 32 bits.
    return static_cast<uint32_t>(std::min<uint64_t>(regionSize(start, end), UINT32_MAX));
}

bool readTable(const char* path, uint64_t offset, CpLoadTable* table)
{
    // read_file reports success even when the file ends early. Clearing first makes the missing
    // bytes 0, so a file that ends before the signature fails the test below.
    std::memset(table, 0, sizeof *table);
    if (read_file(path, table, offset + kTableOffset, sizeof *table) != 0)
        return false;
    if (std::memcmp(table->sign, kSign, std::strlen(kSign)) != 0) {
        FLASH_LOGE("%s: signature error\n", "cp_get_load_table_header");
        return false;
    }
    return true;
}

// "FAST=<hex>" among the kernel command line's words; 0 when absent.
uint32_t fastModeFromCmdline()
{
    char cmdline[1024];
    if (get_kernel_cmdline(cmdline, sizeof cmdline) < 0)
        return 0;
    // A match counts only at the start of the line or after a space, so "XFAST=3" is passed over
    // and the search goes on. "FAST=1f" gives 31.
    for (const char* at = cmdline; (at = std::strstr(at, "FAST=")) != nullptr; at += 5) {
        if (at != cmdline && at[-1] != ' ')
            continue;
        unsigned value = 0;
        if (std::sscanf(at, "FAST=%x", &value) == 1)
            return value;
    }
    return 0;
}

int loadRegion(const char* who, const char* label, uint64_t address, uint64_t size, const ImageSource& source)
{
    FLASH_LOGI("%s: %s load address: 0x%08lx, size: 0x%08lx\n", who, label, static_cast<unsigned long>(address),
               static_cast<unsigned long>(size));
    FLASH_LOGI("%s: %s image path %s, offset: 0x%x\n", who, label, source.path, source.offset);
    return cp_load_to_memory(address, size, source.path, source.offset);
}

// Copies a reliable-data image (at most 128 KiB) to the table's
// reliable-data load region.
int copyReliableData(const char* who, const CpLoadTable* table, const uint8_t* image, size_t imageSize)
{
    // The smallest of the three decides: a region of 0x10000 bytes takes only the first 0x10000 of
    // a larger image.
    const uint64_t region = regionSize(table->rd_load_start, table->rd_load_end);
    const uint64_t size = std::min<uint64_t>({region, kRdCopyMax, imageSize});
    FLASH_LOGE("%s: reliable data load address: 0x%08lx, size: 0x%08lx\n", who,
               static_cast<unsigned long>(table->rd_load_start), static_cast<unsigned long>(size));
    if (size == 0)
        return -1;
    void* memory = cp_mmap(table->rd_load_start, size);
    if (!memory)
        return -1;
    std::memcpy(memory, image, size);
    cp_munmap(memory, size);
    return 0;
}

// A key that cp_parse_boot_flags accepts. A stored flag takes eight bytes, its tag at slot and its
// value in the next word, and must end within CP_FLAG_RECORD_SIZE: NOCP at 184 fills the record's
// last bytes, 184 to 191.
struct BootFlag {
    const char* name;
    int slot;  // byte offset of the tag in the record; -1 when not stored
};

constexpr BootFlag kBootFlags[] = {
    {"PROD", -1}, {"EEHP", 60},  {"CPSR", 68},   {"HAWK", 76}, {"VOXD", 84},
    {"PIPE", 92}, {"FAST", 100}, {"APMF", 108},  {"PID", 116}, {"VID", 124},
    {"OBMDL", -1}, {"RDUP", 148}, {"NOCP", 184}, {"SDLG", 156}, {"RFBS", 164},
};

std::string trim(const std::string& text)
{
    size_t begin = text.find_first_not_of(" \t\n");
    size_t end = text.find_last_not_of(" \t\n");
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

}  // namespace

extern "C" {

// The first character goes to the lowest byte: "3LWG" becomes 0x47574C33. A shorter text such as
// "PID" leaves the upper bytes 0.
uint32_t cp_tag(const char* text)
{
    uint8_t bytes[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < 4 && text[i]; ++i)
        bytes[i] = static_cast<uint8_t>(text[i]);
    return le::Get32(bytes);
}

void* cp_mmap(uint64_t address, size_t size)
{
    const std::string full = devroot_path(kCpMem);
    int fd = open(full.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        FLASH_LOGE("%s: open %s error %d(%s)\n", __func__, kCpMem, errno, strerror(errno));
        return nullptr;
    }
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    // mmap needs a page-aligned offset. With 4 KiB pages, address 0x12345678 maps from 0x12345000
    // and the caller gets a pointer 0x678 bytes into the mapping.
    const uint64_t base = address & ~(page - 1);
    const uint64_t length = address - base + size;
    // A plain file standing in for the driver must hold the whole range:
    // touching a page past its end would end the process.
    struct stat st {};
    if (size == 0 || address + size < address || fstat(fd, &st) != 0 ||
        (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) < address + size)) {
        FLASH_LOGE("%s: mmap %s error %d(%s)\n", __func__, kCpMem, ENXIO, strerror(ENXIO));
        close(fd);
        return nullptr;
    }
    void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(base));
    // close may change errno, so mmap's value is kept first. The mapping outlives the descriptor.
    const int err = errno;
    close(fd);
    if (mapped == MAP_FAILED) {
        FLASH_LOGE("%s: mmap %s error %d(%s)\n", __func__, kCpMem, err, strerror(err));
        return nullptr;
    }
    return static_cast<uint8_t*>(mapped) + (address - base);
}

// Rounding the pointer down finds the first page that cp_mmap mapped, and the distance plus size
// gives its length, so size must be the one passed to cp_mmap.
void cp_munmap(void* pointer, size_t size)
{
    if (!pointer)
        return;
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t at = reinterpret_cast<uintptr_t>(pointer);
    const uintptr_t base = at & ~(page - 1);
    munmap(reinterpret_cast<void*>(base), at - base + size);
}

// A file with fewer than size bytes after offset still gives 0 and leaves the rest of the region
// as it was.
int cp_load_to_memory(uint64_t address, size_t size, const char* path, uint64_t offset)
{
    void* memory = cp_mmap(address, size);
    if (!memory)
        return -1;
    int rc = read_file(path, memory, offset, size);
    cp_munmap(memory, size);
    return rc;
}

int cp_save_memory(uint64_t address, size_t size, const char* path)
{
    void* memory = cp_mmap(address, size);
    if (!memory)
        return -1;
    int rc = write_file(path, memory, 0, size);
    cp_munmap(memory, size);
    return rc;
}

// Reads the keel table of both partitions and skips one without a valid signature. "_DT_" alone
// gives 3LTG, "_BW_" alone 3LWG and both together 5LWG; with neither the result is 0.
uint32_t cp_type_generate(void)
{
    bool td = false;
    bool wb = false;
    for (const auto& partition : kSources) {
        CpLoadTable table;
        if (!readTable(partition[CP_IMAGE_KEEL].path, partition[CP_IMAGE_KEEL].offset, &table))
            continue;
        td = td || tagIs(table.cp_type, "_DT_");
        wb = wb || tagIs(table.cp_type, "_BW_");
    }
    if (td && wb)
        return cp_tag("5LWG");
    if (td)
        return cp_tag("3LTG");
    if (wb)
        return cp_tag("3LWG");
    return 0;
}

// A mode of 0 counts as no answer, so a flag file of four zero bytes falls through to the command
// line. The result is stored even when unknown; cp_get_cp_partition must follow to settle it.
uint32_t cp_read_cp_mode(void)
{
    uint8_t bytes[4];
    uint32_t mode = 0;
    if (flashlib::readTrustedFlagFile(kCpModeFile, bytes, sizeof bytes))
        mode = le::Get32(bytes);
    if (mode == 0)
        mode = fastModeFromCmdline();
    if (mode == 0)
        mode = cp_type_generate();
    state().mode = mode;
    return mode;
}

int cp_get_cp_partition(void)
{
    CpState& s = state();
    static const struct {
        const char* tag;
        const char* line;
    } kModes[] = {
        {"3LTG", "[3Mode]Load LTG image\n"},
        {"5LTG", "[5Mode]Load LTG image\n"},
        {"3LWG", "[3Mode]Load LWG image\n"},
        {"5LWG", "[5Mode]Load LWG image\n"},
    };
    bool known = false;
    for (const auto& m : kModes) {
        if (s.mode == cp_tag(m.tag)) {
            FLASH_LOGI("%s", m.line);
            known = true;
        }
    }
    if (!known) {
        FLASH_LOGI("Use default CP type: 3Mode LWG\n");
        // The default goes into the shared state because cp_load_rf_image picks its property by
        // the stored mode and fails for an unknown one.
        s.mode = cp_tag("3LWG");
    }
    s.partition = isLtg(s.mode) ? CP_PARTITION_LTG : CP_PARTITION_LWG;
    FLASH_LOGI("%s: loading partition:%d cp\n", __func__, s.partition);
    return s.partition;
}

uint32_t cp_current_mode(void)
{
    return state().mode;
}

int cp_current_partition(void)
{
    return state().partition;
}

// Reads the image anew on each call, unlike cp_current_load_table. A failed read or signature
// still overwrites the caller's table.
int cp_get_load_table_header(CpLoadTable* table)
{
    const CpState& s = state();
    if (!s.sources || !table)
        return -1;
    return readTable(s.sources[CP_IMAGE_KEEL].path, s.sources[CP_IMAGE_KEEL].offset, table) ? 0 : -1;
}

// The order matters: the partition follows from the mode, the sources from the partition, and the
// header read uses the sources. If a later step fails, the earlier ones have already changed the
// shared state while the table stays null.
const CpLoadTable* cp_load_table_init(void)
{
    CpState& s = state();
    // A table read for another mode or partition is no longer current.
    s.table.reset();
    cp_read_cp_mode();
    const int partition = cp_get_cp_partition();
    if (partition != CP_PARTITION_LTG && partition != CP_PARTITION_LWG) {
        FLASH_LOGE("Fatal error! Wrong cp partition %d\n", partition);
        return nullptr;
    }
    // Partitions count from 1 and rows from 0, so CP_PARTITION_LWG, 2, takes the second row.
    s.sources = kSources[partition - 1];
    std::unique_ptr<CpLoadTable> table(new (std::nothrow) CpLoadTable);
    if (!table) {
        FLASH_LOGE("%s: no enough memory\n", __func__);
        return nullptr;
    }
    if (cp_get_load_table_header(table.get()) != 0) {
        FLASH_LOGE("%s: read load table header error\n", __func__);
        return nullptr;
    }
    s.table = std::move(table);
    return s.table.get();
}

const CpLoadTable* cp_current_load_table(void)
{
    return state().table.get();
}

// Loading begins 4 bytes below keel_start, so the length grows by 4: start 0x1000 and end 0x1FFC
// load 0x1004 bytes at 0xFFC. A start below 4 would wrap and is refused. The load overwrites a
// word that cp_image_poke put at offset 0, so such a poke belongs after it.
int cp_load_keel_image(const CpLoadTable* table, int flag)
{
    const CpState& s = state();
    const uint64_t size = regionSize(table->keel_start, table->keel_end);
    if (!s.sources || size == 0 || table->keel_start < 4)
        return -1;
    const uint64_t address = table->keel_start - 4;
    const uint64_t length = size + 4;
    const ImageSource& source = s.sources[CP_IMAGE_KEEL];
    FLASH_LOGI("%s: keel load address: 0x%08lx, size: 0x%08lx\n", __func__, static_cast<unsigned long>(address),
               static_cast<unsigned long>(length));
    FLASH_LOGI("%s: keel image path %s, offset: 0x%x\n", __func__, source.path, source.offset);
    uint8_t* memory = static_cast<uint8_t*>(cp_mmap(address, length));
    if (!memory)
        return -1;
    // The word at offset 16 of the keel image is the CP's own and survives
    // a reload unless the caller asks for a clean copy.
    constexpr size_t kKeptWord = 4 + 16;
    uint8_t kept[4] = {};
    // A region under 24 bytes doesn't reach the end of the kept word.
    const bool keep = flag == 0 && length >= kKeptWord + 4;
    if (keep)
        std::memcpy(kept, memory + kKeptWord, 4);
    int rc = read_file(source.path, memory, source.offset, length);
    // Restored even after a failed read, which may already have overwritten the word.
    if (keep)
        std::memcpy(memory + kKeptWord, kept, 4);
    cp_munmap(memory, length);
    return rc;
}

int cp_load_msa_image(const CpLoadTable* table)
{
    const CpState& s = state();
    const uint64_t size = regionSize(table->msa_start, table->msa_end);
    if (!s.sources || size == 0)
        return -1;
    return loadRegion(__func__, "msa", table->msa_start, size, s.sources[CP_IMAGE_MSA]);
}

int cp_load_raw_rf_image(const CpLoadTable* table)
{
    const CpState& s = state();
    const uint64_t size = regionSize(table->rf_start, table->rf_end);
    // rf_start needs its own test: a pair of two zeros makes a region of 4 bytes, not 0, and would
    // otherwise pass.
    if (!s.sources || !s.sources[CP_IMAGE_RF].path[0] || table->rf_start == 0 || size == 0) {
        FLASH_LOGE("%s: do not have RF image on this platform\n", __func__);
        return -1;
    }
    const ImageSource& source = s.sources[CP_IMAGE_RF];
    flashlib::kernelLog("%s: rf load address: 0x%08lx, size: 0x%08lx\n", __func__,
                        static_cast<unsigned long>(table->rf_start), static_cast<unsigned long>(size));
    flashlib::kernelLog("%s: rf image path %s, offset: 0x%x\n", __func__, source.path, source.offset);
    return loadRegion(__func__, "rf", table->rf_start, size, source);
}

// The pattern only decides whether loading goes ahead; 0 and 1 lead to the same raw image. The
// mode must be settled first, as it names the property to read.
int cp_load_rf_image(const CpLoadTable* table)
{
    const uint32_t mode = state().mode;
    FLASH_LOGI("%s: RF image is raw format!\n", __func__);
    const char* key = isLtg(mode) ? "ro.boot.rfpattern.ltg" : isLwg(mode) ? "ro.boot.rfpattern.lwg" : nullptr;
    if (!key) {
        FLASH_LOGE("%s: Fatal error! wrong cp type\n", __func__);
        return -1;
    }
    char value[PROPERTY_VALUE_MAX] = "";
    if (property_get_n(key, value, sizeof value, "") <= 0)
        property_get_n("ro.boot.rfpattern", value, sizeof value, "0");
    char* end = nullptr;
    const long pattern = std::strtol(value, &end, 0);
    constexpr long kMaxPattern = 1;
    // The end pointer catches an empty value and trailing text such as "1a"; a number too big for
    // long comes back as its limit and fails the range test.
    if (end == value || *end != '\0' || pattern < 0 || pattern > kMaxPattern) {
        FLASH_LOGE("%s: wrong rf prop: %d, the max RF in partition is : %d\n", __func__,
                   static_cast<int>(std::clamp<long>(pattern, INT32_MIN, INT32_MAX)), static_cast<int>(kMaxPattern));
        return -1;
    }
    return cp_load_raw_rf_image(table);
}

// Items are removed from a private copy, so the data held by VRD keeps them. If the removal fails,
// nothing reaches the CP.
int cp_load_ap_reliable_data(const CpLoadTable* table)
{
    if (VRDInit() != 0)
        return -1;
    std::vector<uint8_t> copy(VRDGetData(), VRDGetData() + VRD_IMAGE_SIZE);
    // What stays on the application side is not the CP's to see.
    static const uint32_t kRemoved[] = {0xCAFE0020, 0xCAFE0025, 0xCAFE0030, 0xAAAA0035};
    // The 4 is the number of entries in kRemoved and must change with it.
    int rc = VRDDataFileRemove(copy.data(), kRemoved, 4);
    if (rc == 0)
        rc = copyReliableData(__func__, table, copy.data(), copy.size());
    VRDDeinit();
    return rc == 0 ? 0 : -1;
}

int cp_load_cp_reliable_data(const CpLoadTable* table)
{
    if (CPVRDInit() != 0)
        return -1;
    int rc = copyReliableData(__func__, table, CPVRDGetData(), VRD_IMAGE_SIZE);
    CPVRDDeinit();
    return rc;
}

int cp_load_req(void)
{
    CpState& s = state();
    s.nocpload = 0;
    char cmdline[1024];
    if (get_kernel_cmdline(cmdline, sizeof cmdline) < 0) {
        FLASH_LOGE("%s: Failed reading Kernel CMD line, assuming comm image loading is required\n", __func__);
        return 1;
    }
    const char* at = std::strstr(cmdline, "nocpload=");
    if (!at)
        return 1;
    FLASH_LOGI("%s: CP image loading is not required, releasing comm from reset\n", __func__);
    unsigned value = 0;
    // "nocpload=0x10" stores 16. A value without 0x leaves 0 stored, yet the load is still
    // skipped, as the word's presence decides.
    if (std::sscanf(at, "nocpload=0x%x", &value) == 1)
        s.nocpload = value;
    return 0;
}

uint32_t cp_nocpload_value(void)
{
    return state().nocpload;
}

int write_cp_attr(int value)
{
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%d", value);
    int fd = open(devroot_path("/sys/devices/system/cpu/cpu0/cp").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        FLASH_LOGE("%s: open %s error %d(%s)\n", __func__, "/sys/devices/system/cpu/cpu0/cp", errno, strerror(errno));
        return -1;
    }
    int rc = append_data_to_file(fd, text, static_cast<size_t>(n));
    close(fd);
    return rc;
}

// A known lte_mode tag wins; otherwise the mode follows the CP type, and if that is unknown too,
// sys.lte.mode is left alone. sys.baseband is set even when the result is -1.
int cp_set_baseband_props(const CpLoadTable* table)
{
    const bool td = tagIs(table->cp_type, "_DT_");
    const bool wb = tagIs(table->cp_type, "_BW_");
    property_set("sys.baseband", td ? "TD" : wb ? "UMTS" : "UNKNOWN");
    const char* lte = tagIs(table->lte_mode, "_LD_") ? "duallink"
                      : tagIs(table->lte_mode, "_LS_") ? "csfb"
                      : td ? "duallink"
                      : wb ? "csfb"
                           : nullptr;
    if (lte)
        property_set("sys.lte.mode", lte);
    return td || wb ? 0 : -1;
}

// A field wN takes the table word at byte N, and sizeN is the region from that word to the next:
// size120 comes from w120 and w124.
void cp_fill_layout(const CpLoadTable* t, uint32_t argument, CpLayoutRecord* r)
{
    std::memset(r, 0, sizeof *r);
    r->keel_load_address = t->keel_start - 4;
    r->keel_size = layoutSize(t->keel_start, t->keel_end);
    r->rd_load_address = t->rd_load_start;
    r->rd_size = layoutSize(t->rd_load_start, t->rd_load_end);
    r->w172 = t->w172;
    r->w136 = t->w136;
    r->size136 = layoutSize(t->w136, t->w140);
    r->w144 = t->w144;
    r->size144 = layoutSize(t->w144, t->w148);
    r->w168 = t->w168;
    r->w120 = t->w120;
    r->size120 = layoutSize(t->w120, t->w124);
    r->w128 = t->w128;
    r->size128 = layoutSize(t->w128, t->w132);
    r->w176 = t->diag_control;
    r->w160 = t->w160;
    r->w152 = t->diag_ring_start;
    r->size160 = layoutSize(t->w160, t->w164);
    r->size152 = layoutSize(t->diag_ring_start, t->diag_ring_end);
    r->argument = argument;
    r->small_code = tagIs(t->small_code_sign, "DCLS") ? 1 : 0;
    FLASH_LOGI("smallCodeSign: 0x%0x\n", le::Get32(reinterpret_cast<const uint8_t*>(t->small_code_sign)));
}

int cp_release(const CpLoadTable* table, uint32_t argument)
{
    CpLayoutRecord record;
    cp_fill_layout(table, argument, &record);
    int fd = devnode_open(kCpMem, O_RDWR | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        FLASH_LOGE("%s: open %s error %d(%s)\n", __func__, kCpMem, errno, strerror(errno));
        return -1;
    }
    int rc = devnode_ioctl(fd, CP_CPMEM_RELEASE, &record, sizeof record);
    devnode_close(fd);
    return rc < 0 ? -1 : 0;
}

int cp_set_channel_mode(void)
{
    return MsocketControl(CP_MSOCKET_CHANNEL_MODE, cp_tag("G+G4"));
}

const char* GetFlagPartition(void)
{
    // Looked up once per device root.
    static std::mutex mutex;
    static std::string root;
    static std::string cached;
    std::lock_guard<std::mutex> lock(mutex);
    // Only a successful lookup is cached, so a failed one is tried again. The returned pointer
    // refers to the static string, which a lookup under another root replaces.
    if (!cached.empty() && root == devroot())
        return cached.c_str();
    std::FILE* mtd = std::fopen(devroot_path("/proc/mtd").c_str(), "re");
    if (!mtd) {
        FLASH_LOGE("Open MTD failed!");
        return nullptr;
    }
    char line[256];
    std::string found;
    while (found.empty() && std::fgets(line, sizeof line, mtd)) {
        unsigned number = 0;
        // The quotes are part of the match, so a longer name doesn't fit. The line mtd5: 00100000
        // 00020000 "quarn_flag" gives "/dev/mtdblock5".
        if (std::strstr(line, "\"quarn_flag\"") && std::sscanf(line, "mtd%u:", &number) == 1)
            found = "/dev/mtdblock" + std::to_string(number);
    }
    std::fclose(mtd);
    if (found.empty())
        return nullptr;
    root = devroot();
    cached = found;
    return cached.c_str();
}

// Changes only the slots of the keys it finds, so record must already hold CP_FLAG_RECORD_SIZE
// bytes. "FAST=10" puts the tag at byte 100 and 0x10 at 104. A pair with no '=', an unknown key or
// a value that isn't hex is skipped and the rest still count.
int cp_parse_boot_flags(const char* text, uint8_t* record)
{
    int result = 0;
    std::string rest = text ? text : "";
    size_t start = 0;
    while (start <= rest.size()) {
        size_t comma = rest.find(',', start);
        const std::string pair = rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // One past the end stops the loop. A trailing comma leaves start equal to the size, giving
        // one more empty pair that is skipped.
        start = comma == std::string::npos ? rest.size() + 1 : comma + 1;
        const size_t eq = pair.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = trim(pair.substr(0, eq));
        const std::string value = trim(pair.substr(eq + 1));
        char* end = nullptr;
        const unsigned long number = std::strtoul(value.c_str(), &end, 16);
        if (value.empty() || *end != '\0')
            continue;
        const uint32_t word = static_cast<uint32_t>(number);
        for (const BootFlag& flag : kBootFlags) {
            if (key != flag.name)
                continue;
            if (key == "OBMDL") {
                // OBMDL has no place in the record: its tag, or 0, goes to the first word of the
                // keel load area, which needs a current load table. A failed poke doesn't change
                // the result.
                cp_image_poke(0, word != 0 ? cp_tag("OBMD") : 0);
                result = word != 0 ? 1 : result;
            } else if (flag.slot >= 0) {
                le::Put32(record + flag.slot, cp_tag(flag.name));
                le::Put32(record + flag.slot + 4, word);
            }
        }
    }
    return result;
}

// The whole record is read, patched and written back so that the other flags survive. The
// partition comes first: if that write fails, the mode file keeps its old value. The mode in
// CpState changes only with the next cp_read_cp_mode.
int cp_set_fast_mode(uint32_t mode)
{
    const char* partition = GetFlagPartition();
    if (!partition)
        return -1;
    const std::string path = partition;
    uint8_t record[CP_FLAG_RECORD_SIZE];
    if (readFromMTD(path.c_str(), 0, record, sizeof record) != 0)
        return -1;
    char text[32];
    std::snprintf(text, sizeof text, "FAST=%x", mode);
    cp_parse_boot_flags(text, record);
    if (writetomtd(path.c_str(), 0, record, sizeof record) != 0)
        return -1;
    uint8_t bytes[4];
    le::Put32(bytes, mode);
    return flashlib::replaceFile(kCpModeFile, bytes, sizeof bytes, 0644) == 0 ? 0 : -1;
}

// memlog_end lies just past the log, so no 4 is added here: 0x1000 and 0x2000 save 0x1000 bytes.
int MemLogBegin(const char* path)
{
    const CpLoadTable* table = cp_current_load_table();
    if (!table || table->memlog_end <= table->memlog_begin)
        return -1;
    return cp_save_memory(table->memlog_begin, table->memlog_end - table->memlog_begin, path);
}

// Offsets count from keel_start - 4, so offset 4 is the table's first word. The highest offset
// accepted is 2044; the 64-bit sum keeps one near UINT32_MAX from wrapping into range.
int cp_image_poke(uint32_t offset, uint32_t value)
{
    constexpr size_t kArea = 2048;
    const CpLoadTable* table = cp_current_load_table();
    if (!table || table->keel_start < 4 || uint64_t(offset) + 4 > kArea)
        return -1;
    const uint64_t address = table->keel_start - 4;
    uint8_t* memory = static_cast<uint8_t*>(cp_mmap(address, kArea));
    if (!memory)
        return -1;
    le::Put32(memory + offset, value);
    cp_munmap(memory, kArea);
    flashlib::kernelLog("CP image address 0x%x, value 0x%x\n", static_cast<unsigned>(address + offset), value);
    return 0;
}

}  // extern "C"

/*
 * Keeps named files inside fixed-size flash images and gives block access to raw areas, with one
 * context per area. An image is a header, then entries up to an end entry; opening brings it into
 * the context's buffer, changes are made there, and it is written whole, main partition first,
 * then backup. Opening takes a lock that is held until closing. The exported functions pick a
 * context and pass it to shared helpers, which find entries through one bounds-checked walk. Raw
 * areas have no entries and no backup; their blocks move directly between a buffer and a path.
 */
#include "device/flashlib/vrd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "device/flashlib/flash_io.h"
#include "device/flashlib/flash_log.h"
#include "device/platform/clock.h"
#include "device/platform/devroot.h"
#include "imagetools/base/little_endian.h"

#ifndef FLASHLIB_MNV_OTA_OFFSET
// Both offsets lie on the same partition, /dev/mtdblock5, and the areas must not overlap: 48
// blocks of 8704 bytes from offset 0 end at 0x66000, below 0x80000. A build can set other values,
// and vrd_raw_set_offset changes them at run time.
#define FLASHLIB_MNV_OTA_OFFSET 0
#endif
#ifndef FLASHLIB_MEP_OTA_OFFSET
#define FLASHLIB_MEP_OTA_OFFSET 0x80000
#endif

namespace {

constexpr uint32_t kEntriesStart = sizeof(RndHeader);
constexpr uint32_t kEntryHeaderSize = sizeof(RndEntryHeader);
// The size word packs two values: bits 0-23 hold the stored length, bits 24-25 tell how many of
// those bytes are padding.
constexpr uint32_t kLengthMask = 0xFFFFFF;
constexpr const char* kImei2 = "IMEI2.bin";
constexpr const char* kMep2 = "MEP2.bin";

// snprintf cuts a text that is too long and still terminates it, so the context's fixed arrays
// hold proper C strings; a null source becomes the empty string.
void copyText(char* dst, size_t size, const char* src)
{
    std::snprintf(dst, size, "%s", src ? src : "");
}

// Fills the context in place, because it contains a mutex and cannot be copied. The image size
// also serves as the largest file length; the reads and writes further down are sized by it, not
// by the partition size.
void setUp(VrdContext& ctx, const char* name, uint32_t imageSize, uint32_t partitionSize, int checkEnd,
           const char* lockFile, const char* partition, const char* backup, uint32_t offset)
{
    ctx.name = name;
    ctx.valid_buffer_stamp_const = VRD_STAMP;
    ctx.vrd_max_file_len_const = imageSize;
    ctx.vrd_image_total_size_const = imageSize;
    ctx.vrd_partition_size_const = partitionSize;
    ctx.check_end = checkEnd;
    // -1 means that no lock file is open; VRDUnlock closes only a descriptor of 0 or more.
    ctx.mutex_fd = -1;
    copyText(ctx.tmp_mutexfile, sizeof ctx.tmp_mutexfile, lockFile);
    copyText(ctx.vrd_partition, sizeof ctx.vrd_partition, partition);
    ctx.offset = offset;
    ctx.initialized = 0;
    ctx.next_update_count = 0;
    ctx.next_update_block = 0;
    copyText(ctx.vrd_backup_partition, sizeof ctx.vrd_backup_partition, backup);
    ctx.cache_initialized = 0;
}

// The AP and CP areas have check_end set, so their checksum stops at the end entry; the raw types
// have it clear. Each area has its own lock file, so holding one does not block the others.
struct Contexts {
    VrdContext ap;
    VrdContext cp;
    VrdContext raw[VRD_RAW_TYPES];
    Contexts()
    {
        setUp(ap, "<AP VRD>", VRD_IMAGE_SIZE, VRD_PARTITION_SIZE, 1, "VRD_mutex.bin", "/dev/mtdblock2",
              "/dev/mtdblock4", 0);
        setUp(cp, "<CP VRD>", VRD_IMAGE_SIZE, VRD_PARTITION_SIZE, 1, "VRD_cp_mutex.bin", "/dev/mtdblock1",
              "/dev/mtdblock3", 0);
        // Raw types have an empty backup path, which makes openArea refuse them with
        // VRD_ERR_NO_PARTITION; RAWVRDInit opens them instead. For the MNV types one image is the
        // 8192 data bytes of a block that takes 8704 bytes in the file.
        setUp(raw[VRD_RAW_MNV], "<MNV data binary>", 8192, 8704, 0, "VRD_raw_mnv_mutex.bin", "/NVM/mnv_data.bin",
              "", 0);
        setUp(raw[VRD_RAW_MNV_DEFAULT], "<MNV DEFAULT>", 8192, 8704, 0, "VRD_raw_mnv_def_mutex.bin",
              "/NVM/mnv_data_default.bin", "", 0);
        setUp(raw[VRD_RAW_MNV_OTA], "<MNV OTA>", 8192, 8704, 0, "VRD_raw_mnv_ota_mutex.bin", "/dev/mtdblock5", "",
              FLASHLIB_MNV_OTA_OFFSET);
        setUp(raw[VRD_RAW_MEP_OTA], "<MEP OTA>", 0x8000, 0x80000, 0, "VRD_raw_mep_ota_mutex.bin",
              "/dev/mtdblock5", "", FLASHLIB_MEP_OTA_OFFSET);
    }
};

// Built on the first call, which C++ makes thread-safe, and not moved afterwards, so the context
// pointers handed out below stay valid while the program runs.
Contexts& contexts()
{
    static Contexts all;
    return all;
}

uint32_t imageSize(const VrdContext* ctx)
{
    return ctx->vrd_image_total_size_const;
}

uint32_t get32(const uint8_t* image, uint32_t at)
{
    return le::Get32(image + at);
}

void put32(uint8_t* image, uint32_t at, uint32_t value)
{
    le::Put32(image + at, value);
}

// ---- entries ----------------------------------------------------------

struct EntryView {
    // Offset of the entry's header from the start of the image. A view goes stale once this entry,
    // or one in front of it, is cut.
    uint32_t pos;
    uint32_t type;
    uint32_t stored;   // size word's length: data with its padding
    uint32_t padding;
    uint32_t total() const { return kEntryHeaderSize + stored; }
    // Cannot wrap below zero, since walkEntries rejects an entry whose padding exceeds its stored
    // length.
    uint32_t dataLength() const { return stored - padding; }
};

// The entry name as stored, cut at its 116 bytes when it has no end there.
std::string entryName(const uint8_t* image, uint32_t pos)
{
    const char* name = reinterpret_cast<const char*>(image + pos + offsetof(RndEntryHeader, name));
    return std::string(name, strnlen(name, sizeof(RndEntryHeader::name)));
}

// Walks the entries from offset 20. Every entry is checked against the
// image before it is used: a header or data that would run past the image
// ends the walk as if the image ended there. visit() returns true to stop.
// Returns the end entry's offset, or -1 when the walk found no end entry
// (also when visit stopped it).
template <typename Visit>
int64_t walkEntries(const uint8_t* image, uint32_t size, Visit visit)
{
    uint64_t pos = kEntriesStart;
    // pos has 64 bits so that adding an entry's length cannot wrap. Each step moves on by at least
    // a header, so the walk ends even on damaged data.
    while (pos + 4 <= size) {
        const uint32_t at = static_cast<uint32_t>(pos);
        const uint32_t type = get32(image, at);
        // Tested before the full header is required, because an end entry may be its type word
        // alone, as appendEntry writes it, with less than a header's room left behind it.
        if (type == VRD_END_TYPE)
            return at;
        if (pos + kEntryHeaderSize > size)
            return -1;
        const uint32_t sizeWord = get32(image, at + 4);
        // A size word of 0x0200000C means 12 stored bytes with 2 of padding: dataLength() gives
        // 10, and the next entry starts 12 bytes after this header.
        EntryView entry{at, type, sizeWord & kLengthMask, (sizeWord >> 24) & 3};
        if (entry.padding > entry.stored || pos + entry.total() > size)
            return -1;
        if (visit(entry))
            return -1;
        pos += entry.total();
    }
    return -1;
}

// The visitor does not stop the walk, so -1 here means that no end entry can be reached.
// fileUpdate and VRDDataFileRemove refuse such an image, while VRDImageChecksum sums it whole.
int64_t findEnd(const uint8_t* image, uint32_t size)
{
    return walkEntries(image, size, [](const EntryView&) { return false; });
}

// The fields read here lie inside the image, because walkEntries has checked the whole header
// before it calls the visitor.
void logEntry(const uint8_t* image, const EntryView& e)
{
    FLASH_LOGD("Found VRD file entry:\n");
    FLASH_LOGD("====================\n");
    FLASH_LOGD("entry_size=0x%x\n", e.stored);
    FLASH_LOGD("entry_type=0x%x\n", e.type);
    FLASH_LOGD("fileName=%s\n", entryName(image, e.pos).c_str());
    FLASH_LOGD("timestamp=0x%x\n", get32(image, e.pos + offsetof(RndEntryHeader, timestamp)));
    FLASH_LOGD("header_checksum=0x%x\n", get32(image, e.pos + offsetof(RndEntryHeader, header_checksum)));
    FLASH_LOGD("version=0x%x\n\n", get32(image, e.pos + offsetof(RndEntryHeader, version)));
}

// The second IMEI and the second MEP record are entries of the same type
// told apart by their names: asking for that name finds only it, any other
// name finds the first entry of the type not so named.
bool nameMatches(uint32_t type, const char* wanted, const std::string& stored)
{
    // A null name accepts the first entry of the type, whatever it is called.
    if (!wanted)
        return true;
    const char* second = type == VRD_TYPE_IMEI ? kImei2 : type == VRD_TYPE_MEP ? kMep2 : nullptr;
    // With stored IMEI entries A.bin and IMEI2.bin, asking for B.bin finds A.bin, and only
    // IMEI2.bin finds the second. Types other than these two need equal names.
    if (second)
        return std::strcmp(wanted, second) == 0 ? stored == second : stored != second;
    return stored == wanted;
}

// The offset of the entry (type, name), or -1.
int64_t findEntry(const uint8_t* image, uint32_t size, uint32_t type, const char* name, EntryView* found)
{
    FLASH_LOGD("Trying to find file_type=0x%x inside VRD image\n", type);
    int64_t at = -1;
    // The walk's result is dropped, as it is -1 both for a match and for a damaged image; the
    // variable at alone tells whether the entry was found. Entries behind a damaged one are not
    // seen.
    walkEntries(image, size, [&](const EntryView& e) {
        logEntry(image, e);
        if (e.type == type && nameMatches(type, name, entryName(image, e.pos))) {
            at = e.pos;
            if (found)
                *found = e;
            return true;
        }
        return false;
    });
    return at;
}

uint32_t headerChecksum(const uint8_t* entry)
{
    // Covers 33 words, 132 bytes, from the entry's start, so the other header fields must be
    // filled in first. A type t followed by zeros gives t + 33: t + 1 after the first word, then
    // one more for each of the 32 zero words.
    uint32_t c = 0;
    for (uint32_t i = 0; i < 33; ++i)
        c = (c ^ get32(entry, i * 4)) + 1;
    return c;
}

// Adler-32 of the image bytes [8, stop); the sums are reduced every 4000
// bytes, well before they could pass 32 bits.
uint32_t adler32Of(const uint8_t* data, uint32_t length)
{
    constexpr uint32_t kMod = 65521;
    uint32_t a = 1;
    uint32_t b = 0;
    for (uint32_t done = 0; done < length;) {
        // After a reduction a and b are below 65521, so 4000 bytes of 255 bring b to about 2.3
        // billion at most, under the 4.29 billion that 32 bits hold.
        const uint32_t n = std::min<uint32_t>(4000, length - done);
        for (uint32_t i = 0; i < n; ++i) {
            a += data[done + i];
            b += a;
        }
        a %= kMod;
        b %= kMod;
        done += n;
    }
    return (b << 16) | a;
}

// Removes the entry at e by moving everything behind it down; the freed
// tail of the image is cleared. Returns the new end offset.
uint32_t cutEntry(uint8_t* image, uint32_t size, const EntryView& e, uint32_t end)
{
    // The move takes the end entry along. Cutting an entry at 20 with 168 bytes in total moves the
    // bytes at 188 to 20, and an end offset of 188 becomes 20.
    const uint32_t from = e.pos + e.total();
    std::memmove(image + e.pos, image + from, size - from);
    std::memset(image + size - e.total(), 0, e.total());
    return end - e.total();
}

// ---- lock ---------------------------------------------------------------

void gateTake(VrdGate& gate)
{
    // held is a flag under the mutex rather than the mutex itself, so a thread other than the
    // opener may close an area; a std::mutex must be unlocked by its owner. The wait has no time
    // limit, and a thread that already holds the gate must not ask for it again.
    std::unique_lock<std::mutex> lock(gate.mutex);
    device::clock().waitUntil(lock, gate.cv, device::kNoDeadline, [&] { return !gate.held; });
    gate.held = true;
}

void gateRelease(VrdGate& gate)
{
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.held = false;
    }
    // Waking one waiter is enough, since only one can take the gate. Notifying after the mutex is
    // free spares that waiter a further wait for it.
    gate.cv.notify_one();
}

// ---- images -------------------------------------------------------------

enum class ImageState { Valid, BadStamp, BadChecksum };

ImageState checkImage(const VrdContext* ctx, const uint8_t* image)
{
    const uint32_t stamp = get32(image, offsetof(RndHeader, stamp));
    const uint32_t stored = get32(image, offsetof(RndHeader, checksum));
    FLASH_LOGD("VRD header\n");
    FLASH_LOGD("validBufferStamp=0x%x\n", stamp);
    FLASH_LOGD("bufCheckSum=0x%x\n", stored);
    FLASH_LOGD("version=0x%x\n", get32(image, offsetof(RndHeader, version)));
    // The stamp is tested first because loadImage treats the two failures differently: without it
    // the partition counts as blank, with a wrong checksum as holding a damaged image.
    if (stamp != ctx->valid_buffer_stamp_const)
        return ImageState::BadStamp;
    FLASH_LOGD("VRD: Calculating checksum\n");
    const uint32_t computed = VRDImageChecksum(ctx, image);
    FLASH_LOGD("VRD: Done. Calculated checksum=0x%x\n", computed);
    if (computed != stored) {
        FLASH_LOGE("VRD ERROR: Calculated checksum does not match image checksum\n");
        FLASH_LOGE("Calculated checksum=0x%x\n", computed);
        FLASH_LOGE("Image checksum=0x%x\n", stored);
        return ImageState::BadChecksum;
    }
    return ImageState::Valid;
}

void makeEmptyImage(const VrdContext* ctx, uint8_t* image)
{
    FLASH_LOGW("Error: VRD read from flash has an invalid header\n");
    FLASH_LOGW("Creating a new VRD header...\n");
    std::memset(image, 0, imageSize(ctx));
    put32(image, offsetof(RndHeader, stamp), ctx->valid_buffer_stamp_const);
    // Stays 0 in memory; rawBlockWrite computes the checksum before anything reaches flash. Until
    // such a write the new image exists only in the buffer.
    put32(image, offsetof(RndHeader, checksum), 0);
    put32(image, offsetof(RndHeader, version), VRD_HEADER_VERSION);
    put32(image, offsetof(RndHeader, end_offset), 0);
    put32(image, offsetof(RndHeader, update_count), 1);
    // The end entry makes the empty image walkable: findEnd returns 20, which is where appendEntry
    // puts the first file.
    if (ctx->check_end) {
        FLASH_LOGW("Creating a new VRD end file...\n");
        uint8_t* end = image + kEntriesStart;
        put32(end, 0, VRD_END_TYPE);
        put32(end, offsetof(RndEntryHeader, header_checksum), headerChecksum(end));
    }
    FLASH_LOGW("Done.\n");
}

// Reads and checks the main image, falling back to the backup. The main
// partition holding a blank or damaged image must not cost the entries the
// backup still holds: the next write repairs main from the image taken.
int loadImage(VrdContext* ctx, uint8_t* image)
{
    const uint32_t size = imageSize(ctx);
    int rc = vrd_flash_read(ctx->vrd_partition, ctx->offset, image, size);
    if (rc != 0) {
        FLASH_LOGW("%s: read from flash error %d\n", ctx->name, rc);
        return rc;
    }
    const ImageState mainState = checkImage(ctx, image);
    if (mainState == ImageState::Valid) {
        FLASH_LOGD("%s: VRD read from flash successfully\n", ctx->name);
        return 0;
    }
    // The start value makes a backup that is not configured or cannot be read count as blank, so
    // it does not stop the creation of an empty image below.
    ImageState backupState = ImageState::BadStamp;
    if (ctx->vrd_backup_partition[0]) {
        std::vector<uint8_t> backup(size);
        if (vrd_flash_read(ctx->vrd_backup_partition, ctx->offset, backup.data(), size) == 0) {
            backupState = checkImage(ctx, backup.data());
            if (backupState == ImageState::Valid) {
                FLASH_LOGW("%s: main image invalid, VRD read from backup partition %s\n", ctx->name,
                           ctx->vrd_backup_partition);
                std::memcpy(image, backup.data(), size);
                return 0;
            }
        }
    }
    // A bad checksum in either copy points to entries that may still matter, so the load fails
    // rather than hiding them behind an empty image. An empty one is made only when neither copy
    // that could be read carries the stamp.
    if (mainState == ImageState::BadChecksum || backupState == ImageState::BadChecksum) {
        FLASH_LOGE("%s: parse VRD header failed %d\n", ctx->name, VRD_ERR_CHECKSUM);
        return VRD_ERR_CHECKSUM;
    }
    makeEmptyImage(ctx, image);
    return 0;
}

// Checksum, then main and backup. mainWritten tells whether the main
// partition took the image.
int rawBlockWrite(VrdContext* ctx, bool* mainWritten)
{
    static const char* const kWho = "VRDRawBlockBackupWrite";
    *mainWritten = false;
    uint8_t* image = ctx->buffer.get();
    // Storing the checksum does not disturb its own input, as the sum starts at the version field
    // behind it.
    put32(image, offsetof(RndHeader, checksum), VRDImageChecksum(ctx, image));
    int rc = vrd_flash_write(ctx->vrd_partition, ctx->offset, image, imageSize(ctx));
    // When main fails, the backup is not touched and still holds what it held before.
    if (rc != 0) {
        FLASH_LOGW("%s write to flash failed %d\n", kWho, rc);
        return rc;
    }
    *mainWritten = true;
    FLASH_LOGD("%s write to flash success, begin to verify\n", kWho);
    rc = vrd_flash_write(ctx->vrd_backup_partition, ctx->offset, image, imageSize(ctx));
    if (rc != 0)
        FLASH_LOGW("%s write to backup partition failed %d\n", kWho, rc);
    else
        FLASH_LOGD("%s write to backup partition success, begin to verify\n", kWho);
    FLASH_LOGD("%s return value %d\n", kWho, rc);
    // A backup failure is returned as well, but with mainWritten true, which tells fileUpdate to
    // keep the new image in memory because main already holds it.
    return rc;
}

int openArea(VrdContext* ctx)
{
    if (ctx->initialized) {
        FLASH_LOGW("%s: VRD already initialized\n", ctx->name);
        return VRD_ERR_ALREADY_OPEN;
    }
    // On success the lock stays held until closeArea, so each failure path below has to give it
    // back itself.
    int rc = VRDLock(ctx);
    if (rc != 0)
        return rc;
    // The buffer outlives closeArea, so a later open takes the lock but does not read flash again;
    // VRDCacheDrop forces a fresh read.
    if (ctx->cache_initialized) {
        FLASH_LOGD("%s: cache already initialized, just return\n", ctx->name);
        ctx->initialized = 1;
        return 0;
    }
    if (!ctx->vrd_partition[0] || !ctx->vrd_backup_partition[0]) {
        VRDUnlock(ctx);
        return VRD_ERR_NO_PARTITION;
    }
    std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[imageSize(ctx)]);
    if (!image) {
        VRDUnlock(ctx);
        return VRD_ERR_NO_MEMORY;
    }
    rc = loadImage(ctx, image.get());
    if (rc != 0) {
        VRDUnlock(ctx);
        return rc;
    }
    // The context takes the buffer only after a good load. On the failure paths above the local
    // pointer frees it, and the context stays closed and without a cache.
    ctx->buffer = std::move(image);
    ctx->initialized = 1;
    ctx->cache_initialized = 1;
    return 0;
}

int closeArea(VrdContext* ctx)
{
    if (!ctx->initialized)
        return VRD_ERR_NOT_OPEN;
    // Cleared before the lock is given up: a waiting thread sets the flag to 1 once it has the
    // lock, and clearing it later would close the area under that thread. The buffer stays as the
    // cache.
    ctx->initialized = 0;
    VRDUnlock(ctx);
    return 0;
}

int fileRead(VrdContext* ctx, const char* name, uint32_t type, uint32_t* version, uint32_t* timestamp,
             const char* outPath)
{
    if (!ctx->initialized)
        return VRD_ERR_NOT_OPEN;
    const uint8_t* image = ctx->buffer.get();
    EntryView e{};
    if (findEntry(image, imageSize(ctx), type, name, &e) < 0) {
        FLASH_LOGW("%s: file %s not exist\n", "VRDFileRead", name ? name : "");
        return VRD_ERR_NOT_EXIST;
    }
    // Both outputs are optional and are filled before the file is written, so they can be set even
    // when the call fails later. With a null outPath the call is only a lookup.
    if (version)
        *version = get32(image, e.pos + offsetof(RndEntryHeader, version));
    if (timestamp)
        *timestamp = get32(image, e.pos + offsetof(RndEntryHeader, timestamp));
    if (!outPath)
        return 0;
    // dataLength() leaves the padding out, so the file gets the length its source had when it was
    // stored. A path that cannot be opened returns the same code as a missing entry.
    const int written = flashlib::replaceFile(outPath, image + e.pos + kEntryHeaderSize, e.dataLength(), 0644);
    if (written == flashlib::kReplaceOpenFailed) {
        FLASH_LOGE("%s: cannot open file %s for write %d(%s)\n", "VRDFileRead", outPath, errno, strerror(errno));
        return VRD_ERR_NOT_EXIST;
    }
    if (written != 0) {
        FLASH_LOGE("%s: write to file %s error %d(%s)\n", "VRDFileRead", outPath, errno, strerror(errno));
        return VRD_ERR_WRITE_FILE;
    }
    return 0;
}

int fileExist(VrdContext* ctx, const char* name, uint32_t type)
{
    if (!ctx->initialized)
        return VRD_ERR_NOT_OPEN;
    // 0 means the entry is there, so the result must not be read as a truth value.
    if (findEntry(ctx->buffer.get(), imageSize(ctx), type, name, nullptr) < 0) {
        FLASH_LOGD("%s: file %s not exist\n", "VRDFileExist", name ? name : "");
        return VRD_ERR_NOT_EXIST;
    }
    return 0;
}

// The source file's length, checked against what the image could hold
// before anything is read.
int measureSource(const char* source, uint64_t* length)
{
    const std::string full = devroot_path(source);
    std::FILE* file = std::fopen(full.c_str(), "rb");
    if (!file) {
        FLASH_LOGE("%s: file %s not exist %d(%s)\n", "VRDFileUpdate", source, errno, strerror(errno));
        return VRD_ERR_NOT_EXIST;
    }
    int rc = 0;
    if (std::fseek(file, 0, SEEK_END) != 0) {
        FLASH_LOGE("%s: file %s fseek error %d(%s)\n", "VRDFileUpdate", source, errno, strerror(errno));
        rc = VRD_ERR_SEEK;
    } else {
        long at = std::ftell(file);
        if (at < 0) {
            FLASH_LOGE("%s: file %s ftell error %d(%s)\n", "VRDFileUpdate", source, errno, strerror(errno));
            rc = VRD_ERR_SEEK;
        } else {
            *length = static_cast<uint64_t>(at);
        }
    }
    std::fclose(file);
    return rc;
}

int readSource(const char* source, uint8_t* into, uint64_t length)
{
    // Opens the source anew after measureSource has closed it. If it has shrunk since, the read
    // comes up short and fails; if it has grown, only the measured length is stored.
    std::FILE* file = std::fopen(devroot_path(source).c_str(), "rb");
    size_t got = file ? std::fread(into, 1, length, file) : 0;
    // Saved before fclose can change it.
    const int err = errno;
    if (file)
        std::fclose(file);
    if (got != length) {
        FLASH_LOGE("%s: file %s fread error %d(%s)\n", "VRDFileUpdate", source, err, strerror(err));
        return VRD_ERR_READ_SOURCE;
    }
    return 0;
}

// Adds the new entry where the end entry stands. 0, or the error with the
// image possibly half-changed (the caller restores it).
int appendEntry(VrdContext* ctx, uint8_t* image, uint32_t end, bool replaced, const char* name, uint32_t type,
                uint32_t version, uint32_t timestamp, const char* source)
{
    FLASH_LOGD("%s: write new data to file %s\n", "VRDFileUpdate", name);
    uint64_t length = 0;
    int rc = measureSource(source, &length);
    if (rc != 0)
        return rc;
    if (std::strlen(name) > VRD_NAME_MAX) {
        FLASH_LOGE("%s: file name %s too long\n", "VRDFileUpdate", name);
        return VRD_ERR_NAME_TOO_LONG;
    }
    // Rounds up to whole words: 5 bytes become 8 with 3 of padding, which makes the size word
    // 0x03000008, while 8 bytes stay 8 with none.
    const uint64_t padded = (length + 3) & ~uint64_t(3);
    const uint64_t newEnd = uint64_t(end) + kEntryHeaderSize + padded;
    FLASH_LOGD("%s: new total vrd image size is: %d\n", "VRDFileUpdate", static_cast<int>(std::min<uint64_t>(newEnd, INT32_MAX)));
    // A newEnd equal to the image size leaves no room for the end entry's type word, so that
    // already counts as full. The test comes before the writes below, which rely on it.
    if (newEnd >= imageSize(ctx)) {
        FLASH_LOGE("%s: no space in VRD partition\n", "VRDFileUpdate");
        return VRD_ERR_NO_SPACE;
    }
    put32(image, offsetof(RndHeader, end_offset), static_cast<uint32_t>(newEnd));
    // A replacement was already counted in fileUpdate when the old entry was cut, so an update
    // raises the count by one either way.
    if (!replaced)
        put32(image, offsetof(RndHeader, update_count), get32(image, offsetof(RndHeader, update_count)) + 1);
    uint8_t* entry = image + end;
    // Overwrites the old end entry and any bytes left behind it, which also makes the padding
    // zero.
    std::memset(entry, 0, kEntryHeaderSize + padded);
    put32(entry, offsetof(RndEntryHeader, type), type);
    put32(entry, offsetof(RndEntryHeader, size),
          static_cast<uint32_t>(padded) | (static_cast<uint32_t>(padded - length) << 24));
    std::memcpy(entry + offsetof(RndEntryHeader, name), name, std::strlen(name));
    put32(entry, offsetof(RndEntryHeader, version), version);
    put32(entry, offsetof(RndEntryHeader, timestamp), timestamp);
    put32(entry, offsetof(RndEntryHeader, header_checksum), headerChecksum(entry));
    rc = readSource(source, entry + kEntryHeaderSize, length);
    if (rc != 0)
        return rc;
    // Written once the data is in place, and only as a type word; walkEntries needs no more of an
    // end entry.
    put32(image, static_cast<uint32_t>(newEnd), VRD_END_TYPE);
    return 0;
}

int fileUpdate(VrdContext* ctx, const char* name, uint32_t type, uint32_t version, uint32_t timestamp,
               const char* source)
{
    if (!ctx->initialized)
        return VRD_ERR_NOT_OPEN;
    uint8_t* image = ctx->buffer.get();
    const uint32_t size = imageSize(ctx);
    int64_t end = findEnd(image, size);
    // The end entry marks where a new file goes, so without one nothing is changed.
    if (end < 0) {
        FLASH_LOGE("%s: invalid end of file\n", "VRDFileUpdate");
        return VRD_ERR_NO_END;
    }
    // A failed update puts the whole image back as it was, so the image in
    // memory never holds half an update.
    std::vector<uint8_t> snapshot;
    try {
        snapshot.assign(image, image + size);
    } catch (const std::bad_alloc&) {
        FLASH_LOGE("%s: there's not enough memory for %s backup during remove/update\n", "VRDFileUpdate", name ? name : "");
        return VRD_ERR_NO_MEMORY;
    }
    bool replaced = false;
    EntryView e{};
    // The match follows nameMatches, so an IMEI or MEP entry can be replaced by one with a
    // different name, and a null name takes the first entry of the type. The old entry is cut
    // first so that its room counts for the new one.
    if (findEntry(image, size, type, name, &e) >= 0) {
        FLASH_LOGD("%s: file %s already exist, remove it first\n", "VRDFileUpdate", name ? name : "");
        end = cutEntry(image, size, e, static_cast<uint32_t>(end));
        put32(image, offsetof(RndHeader, end_offset), static_cast<uint32_t>(end));
        put32(image, offsetof(RndHeader, update_count), get32(image, offsetof(RndHeader, update_count)) + 1);
        replaced = true;
    }
    int rc = 0;
    // A null source makes this a removal: the cut above is then the whole change.
    if (source)
        rc = appendEntry(ctx, image, static_cast<uint32_t>(end), replaced, name ? name : "", type, version,
                         timestamp, source);
    bool mainWritten = false;
    if (rc == 0)
        rc = rawBlockWrite(ctx, &mainWritten);
    // Memory goes back only if main did not take the new image. Once it did, restoring would make
    // memory and main differ, so a failed backup write returns its error and keeps the change.
    if (rc != 0 && !mainWritten) {
        FLASH_LOGW("%s: enter into recovery\n", "VRDFileUpdate");
        std::memcpy(image, snapshot.data(), size);
    }
    return rc;
}

int fileAdd(VrdContext* ctx, const char* name, uint32_t type, uint32_t version, uint32_t timestamp,
            const char* source)
{
    if (!ctx->initialized)
        return VRD_ERR_NOT_OPEN;
    // The loose name match applies here too: while an IMEI entry not called IMEI2.bin exists, any
    // other IMEI name but IMEI2.bin is refused as already present.
    if (findEntry(ctx->buffer.get(), imageSize(ctx), type, name, nullptr) >= 0) {
        FLASH_LOGW("%s: file %s already exist\n", "VRDFileAdd", name ? name : "");
        return VRD_ERR_EXIST;
    }
    return fileUpdate(ctx, name, type, version, timestamp, source);
}

int fileRemove(VrdContext* ctx, const char* name, uint32_t type)
{
    if (!ctx->initialized)
        return VRD_ERR_NOT_OPEN;
    // Checked first because fileUpdate without a source does not report a missing entry; it would
    // write the unchanged image back and could return 0.
    if (findEntry(ctx->buffer.get(), imageSize(ctx), type, name, nullptr) < 0) {
        FLASH_LOGW("%s: file %s not exist\n", "VRDFileRemove", name ? name : "");
        return VRD_ERR_NOT_EXIST;
    }
    return fileUpdate(ctx, name, type, 0, 0, nullptr);
}

int walker(VrdContext* ctx, void* arg, VrdWalkerCallback callback, bool verbose)
{
    if (!ctx->initialized)
        return VRD_ERR_NOT_OPEN;
    if (verbose)
        FLASH_LOGD("%s: enter WARNMSG\n", "VRDFileWalker");
    const uint8_t* image = ctx->buffer.get();
    // The name lives only during the callback and the data pointer leads into the context's
    // buffer, so a callback must copy what it wants to keep. Its return value is ignored and
    // cannot stop the walk.
    const int64_t end = walkEntries(image, imageSize(ctx), [&](const EntryView& e) {
        if (verbose)
            FLASH_LOGD("%s: start call cb walker\n", "VRDFileWalker");
        const std::string name = entryName(image, e.pos);
        if (callback)
            (void)callback(arg, name.c_str(), e.type, image + e.pos + kEntryHeaderSize, e.dataLength());
        if (verbose)
            FLASH_LOGD("%s: encd call cb walker\n", "VRDFileWalker");
        return false;
    });
    // This last call, with a null name and VRD_END_TYPE, comes only when the walk reached the end
    // entry. For a damaged image it is left out, though the function returns 0 either way.
    if (end >= 0 && callback)
        (void)callback(arg, nullptr, VRD_END_TYPE, nullptr, 0);
    if (verbose)
        FLASH_LOGD("%s: exit\n", "VRDFileWalker");
    return 0;
}

int imageDump(VrdContext* ctx, int partition, const char* outPath)
{
    // 0 picks main and 1 the backup. The dump reads the partition, not the buffer, so it works on
    // a closed area and does not show changes that are still only in memory.
    if (partition == 0)
        return RawVRDPathDump(ctx, ctx->vrd_partition, outPath);
    if (partition == 1)
        return RawVRDPathDump(ctx, ctx->vrd_backup_partition, outPath);
    FLASH_LOGE("%s: incorrect partition number %d\n", "_VRDImageDump", partition);
    return VRD_ERR_PARTITION_NUMBER;
}

// ---- raw types ------------------------------------------------------------

using flashlib::RawLocation;

}  // namespace

extern "C" {

VrdContext* vrd_ap_context(void)
{
    return &contexts().ap;
}

VrdContext* vrd_cp_context(void)
{
    return &contexts().cp;
}

VrdContext* vrd_raw_context(int type)
{
    // A type outside the array gives null, which callers have to handle.
    return type >= 0 && type < VRD_RAW_TYPES ? &contexts().raw[type] : nullptr;
}

void vrd_raw_set_offset(int type, uint32_t offset)
{
    // Moves the start of the type's area on its own partition. vrdRawLocation adds it only there,
    // so blocks addressed through another path are not affected.
    if (VrdContext* ctx = vrd_raw_context(type))
        ctx->offset = offset;
}

int VRDLock(VrdContext* ctx)
{
    // The gate comes first, for the threads of this process, then flock, for other processes. With
    // the gate held, mutex_fd has a single owner.
    gateTake(ctx->vrd_mutex);
    const std::string path = flashlib::lockFilePath(ctx->tmp_mutexfile);
    int fd = path.empty() ? -1
                          : open(devroot_path(path).c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // O_NOFOLLOW refuses a link as the last part of the path, and fstat works on the open
    // descriptor, so the file tested here is the very one that gets locked.
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
        // Set after close, which may change errno itself, so that the message below shows this
        // reason.
        errno = EINVAL;
    }
    int rc = fd < 0 ? -1 : 0;
    // A signal can interrupt the wait with EINTR, and the loop then tries again; another error
    // ends it through rc.
    while (rc == 0 && flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            rc = -1;
    }
    if (rc != 0) {
        FLASH_LOGE("%s: cannot lock %s %d(%s)\n", ctx->name, path.c_str(), errno, strerror(errno));
        if (fd >= 0)
            close(fd);
        // Without this release a failed lock would leave the gate held, and later opens in this
        // process would wait for ever.
        gateRelease(ctx->vrd_mutex);
        return VRD_ERR_FLASH_OPEN;
    }
    ctx->mutex_fd = fd;
    return 0;
}

void VRDUnlock(VrdContext* ctx)
{
    // The descriptor is closed and reset before the gate opens, because the next holder stores its
    // own in the same field.
    if (ctx->mutex_fd >= 0) {
        flock(ctx->mutex_fd, LOCK_UN);
        close(ctx->mutex_fd);
        ctx->mutex_fd = -1;
    }
    gateRelease(ctx->vrd_mutex);
    // A short pause lets a waiting process take the lock before this one
    // takes it again.
    device::clock().sleepNs(device::kNsPerMs);
}

int VRDLockFileCreate(VrdContext* ctx)
{
    const std::string path = flashlib::lockFilePath(ctx->tmp_mutexfile);
    if (path.empty())
        return -1;
    // O_EXCL makes an existing file fail with EEXIST, which counts as success below: the file only
    // has to be there.
    int fd = open(devroot_path(path).c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        close(fd);
        return 0;
    }
    return errno == EEXIST ? 0 : -1;
}

int VRDLockFileRemove(VrdContext* ctx)
{
    const std::string path = flashlib::lockFilePath(ctx->tmp_mutexfile);
    if (path.empty())
        return -1;
    // A file that is already gone counts as removed.
    return unlink(devroot_path(path).c_str()) == 0 || errno == ENOENT ? 0 : -1;
}

void VRDContextDump(const VrdContext* ctx)
{
    FLASH_LOGD("\n");
    FLASH_LOGD("---VRD context dump:%s\n", ctx->name);
    FLASH_LOGD("\tvalid_buffer_stamp_const:%x\n", ctx->valid_buffer_stamp_const);
    FLASH_LOGD("\tvrd_max_file_len_const:%d\n", static_cast<int>(ctx->vrd_max_file_len_const));
    FLASH_LOGD("\tvrd_image_total_size_const:%d\n", static_cast<int>(ctx->vrd_image_total_size_const));
    FLASH_LOGD("\tvrd_partition_size_const:%d\n", static_cast<int>(ctx->vrd_partition_size_const));
    FLASH_LOGD("\tcheck_end:%d\n", ctx->check_end);
    FLASH_LOGD("\tbuffer:%p\n", static_cast<const void*>(ctx->buffer.get()));
    FLASH_LOGD("\tmutex_fd:%x\n", static_cast<unsigned>(ctx->mutex_fd));
    FLASH_LOGD("\tvrd_mutex:%x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(&ctx->vrd_mutex)));
    FLASH_LOGD("\ttmp_mutexfile:%s\n", ctx->tmp_mutexfile);
    FLASH_LOGD("\tvrd_partition:%s\n", ctx->vrd_partition);
    FLASH_LOGD("\toffset:%d\n", static_cast<int>(ctx->offset));
    FLASH_LOGD("\tinitialized:%d\n", ctx->initialized.load());
    FLASH_LOGD("\tnext_update_count:%d\n", ctx->next_update_count);
    FLASH_LOGD("\tnext_update_block:%d\n", ctx->next_update_block);
    FLASH_LOGD("\tvrd_backup_partition:%s\n", ctx->vrd_backup_partition);
    FLASH_LOGD("\tcache_initialized:%d\n", ctx->cache_initialized.load());
    FLASH_LOGD("\n");
}

int VRDCacheDrop(VrdContext* ctx)
{
    // Refused while the area is open, since its user may hold a pointer into the buffer.
    if (ctx->initialized)
        return VRD_ERR_ALREADY_OPEN;
    // The gate alone is enough, without the lock file, as only this process's memory changes and
    // flash is not touched.
    gateTake(ctx->vrd_mutex);
    ctx->buffer.reset();
    ctx->cache_initialized = 0;
    gateRelease(ctx->vrd_mutex);
    return 0;
}

int _VRDInit(VrdContext* ctx)
{
    return openArea(ctx);
}

int VRDInit(void)
{
    VRDContextDump(vrd_ap_context());
    return openArea(vrd_ap_context());
}

int CPVRDInit(void)
{
    return openArea(vrd_cp_context());
}

int VRDDeinit(void)
{
    return closeArea(vrd_ap_context());
}

int CPVRDDeinit(void)
{
    return closeArea(vrd_cp_context());
}

uint8_t* VRDGetData(void)
{
    VrdContext* ctx = vrd_ap_context();
    // The pointer is good while the area is open; after closing, VRDCacheDrop may free the buffer.
    // Changes made through it stay in memory until the image is written.
    return ctx->initialized ? ctx->buffer.get() : nullptr;
}

uint8_t* CPVRDGetData(void)
{
    VrdContext* ctx = vrd_cp_context();
    return ctx->initialized ? ctx->buffer.get() : nullptr;
}

uint32_t VRDImageChecksum(const VrdContext* ctx, const uint8_t* image)
{
    const uint32_t size = imageSize(ctx);
    const uint32_t start = offsetof(RndHeader, version);
    uint32_t stop = size;
    // Bytes from the end entry on are left out, so leftovers behind it do not matter. An image
    // without an end entry is summed to its full size, as is one whose context has check_end
    // clear.
    if (ctx->check_end) {
        const int64_t end = findEnd(image, size);
        // Compared as signed 64-bit values, so findEnd's -1 fails the test and stop keeps the
        // image size.
        if (end >= start)
            stop = static_cast<uint32_t>(end);
    }
    return adler32Of(image + start, stop - start);
}

int VRDRawBlockWrite(VrdContext* ctx)
{
    // Tests the buffer, not the open flag, so the cached image of a closed area passes as well.
    // CPVRDUpdate asks for an open area first and thus writes while the lock is held.
    if (!ctx->buffer)
        return VRD_ERR_NOT_OPEN;
    bool mainWritten = false;
    return rawBlockWrite(ctx, &mainWritten);
}

int CPVRDUpdate(void)
{
    VrdContext* ctx = vrd_cp_context();
    if (!ctx->initialized)
        return VRD_ERR_NOT_OPEN;
    return VRDRawBlockWrite(ctx);
}

int VRDFileRead(const char* name, uint32_t type, uint32_t* version, uint32_t* timestamp, const char* out_path)
{
    return fileRead(vrd_ap_context(), name, type, version, timestamp, out_path);
}

int VRDFileExist(const char* name, uint32_t type)
{
    return fileExist(vrd_ap_context(), name, type);
}

int VRDFileAdd(const char* name, uint32_t type, uint32_t version, uint32_t timestamp, const char* source)
{
    return fileAdd(vrd_ap_context(), name, type, version, timestamp, source);
}

int VRDFileUpdate(const char* name, uint32_t type, uint32_t version, uint32_t timestamp, const char* source)
{
    return fileUpdate(vrd_ap_context(), name, type, version, timestamp, source);
}

int VRDFileRemove(const char* name, uint32_t type)
{
    return fileRemove(vrd_ap_context(), name, type);
}

int VRDFileWalker(void* arg, VrdWalkerCallback callback)
{
    return walker(vrd_ap_context(), arg, callback, true);
}

int CPVRDFileRead(const char* name, uint32_t type, uint32_t* version, uint32_t* timestamp, const char* out_path)
{
    return fileRead(vrd_cp_context(), name, type, version, timestamp, out_path);
}

int CPVRDFileExist(const char* name, uint32_t type)
{
    return fileExist(vrd_cp_context(), name, type);
}

int CPVRDFileAdd(const char* name, uint32_t type, uint32_t version, uint32_t timestamp, const char* source)
{
    return fileAdd(vrd_cp_context(), name, type, version, timestamp, source);
}

int CPVRDFileUpdate(const char* name, uint32_t type, uint32_t version, uint32_t timestamp, const char* source)
{
    return fileUpdate(vrd_cp_context(), name, type, version, timestamp, source);
}

int CPVRDFileRemove(const char* name, uint32_t type)
{
    return fileRemove(vrd_cp_context(), name, type);
}

int CPVRDFileWalker(void* arg, VrdWalkerCallback callback)
{
    return walker(vrd_cp_context(), arg, callback, false);
}

int VRDDataFileRemove(uint8_t* image, const uint32_t* types, int count)
{
    // Works on the caller's image, which must have VRD_IMAGE_SIZE bytes; no lock is taken and
    // flash is not written. A null list is accepted when count is 0 or less.
    if (!image || (count > 0 && !types))
        return VRD_ERR_NOT_EXIST;
    // Needed only for its checksum rules. The CP context has the same size and check_end, which is
    // why CPVRDDataFileRemove can share this function.
    const VrdContext* ctx = vrd_ap_context();
    const uint32_t size = VRD_IMAGE_SIZE;
    int64_t end = findEnd(image, size);
    if (end < 0) {
        FLASH_LOGE("%s: invalid end of file\n", __func__);
        return VRD_ERR_NO_END;
    }
    const uint32_t* listEnd = types + std::max(count, 0);
    auto listed = [&](uint32_t type) { return std::find(types, listEnd, type) != listEnd; };
    // Each removal moves the rest down; the walk starts again from the
    // entry that took the removed one's place.
    for (bool removed = true; removed;) {
        removed = false;
        walkEntries(image, size, [&](const EntryView& e) {
            if (!listed(e.type))
                return false;
            // The walk has to stop right after a cut: it has already read this entry's length and
            // would step to an offset that need not start an entry any more.
            end = cutEntry(image, size, e, static_cast<uint32_t>(end));
            removed = true;
            return true;
        });
    }
    put32(image, offsetof(RndHeader, end_offset), static_cast<uint32_t>(end));
    // Comes last because the sum covers the end offset just stored.
    put32(image, offsetof(RndHeader, checksum), VRDImageChecksum(ctx, image));
    return 0;
}

int CPVRDDataFileRemove(uint8_t* image, const uint32_t* types, int count)
{
    return VRDDataFileRemove(image, types, count);
}

int _VRDImageDump(int partition, const char* out_path)
{
    return imageDump(vrd_ap_context(), partition, out_path);
}

int CPVRDImageDump(int partition, const char* out_path)
{
    return imageDump(vrd_cp_context(), partition, out_path);
}

int RawVRDPathDump(const VrdContext* ctx, const char* partition, const char* out_path)
{
    int rc = 0;
    if (!out_path || !*out_path) {
        FLASH_LOGE("%s: empty file name\n", __func__);
        rc = VRD_ERR_SEEK;
    } else {
        // The partition is an argument, so main, backup and raw areas share this function; the
        // context supplies only the offset and the size. No lock is taken. A failed read returns
        // the same code as an empty file name.
        std::vector<uint8_t> image(imageSize(ctx));
        int read = vrd_flash_read(partition, ctx->offset, image.data(), image.size());
        if (read != 0) {
            FLASH_LOGE("%s: dump read error %d\n", __func__, read);
            rc = VRD_ERR_SEEK;
        } else {
            const int written = flashlib::replaceFile(out_path, image.data(), image.size(), 0600);
            if (written == flashlib::kReplaceOpenFailed) {
                FLASH_LOGE("%s: cannot open file %s for write %d(%s)\n", __func__, out_path, errno, strerror(errno));
                rc = VRD_ERR_NOT_EXIST;
            } else if (written != 0) {
                FLASH_LOGE("%s: write to file %s error %d(%s)\n", __func__, out_path, errno, strerror(errno));
                rc = VRD_ERR_WRITE_FILE;
            }
        }
    }
    FLASH_LOGD("%s return value %d\n", __func__, rc);
    return rc;
}

int RawVRDMepOtaDump(int type, const char* out_path)
{
    // Other types are refused. The dump has 0x8000 bytes, taken from 0x80000 of /dev/mtdblock5
    // unless that offset was changed.
    if (type != VRD_RAW_MEP_OTA)
        return VRD_ERR_SEEK;
    const VrdContext* ctx = vrd_raw_context(type);
    return RawVRDPathDump(ctx, ctx->vrd_partition, out_path);
}

int RAWVRDInit(int type, uint32_t offset, const char* path)
{
    VrdContext* ctx = vrd_raw_context(type);
    if (!ctx)
        return VRD_ERR_NO_PARTITION;
    // Going through an area block by block from 0 thus logs the context once, not for each block.
    if (offset == 0)
        VRDContextDump(ctx);
    if (ctx->initialized) {
        FLASH_LOGW("%s: VRD already initialized\n", ctx->name);
        return VRD_ERR_ALREADY_OPEN;
    }
    // Held until RAWVRDDeinit. In between, the holder must use the unlocked block functions for
    // this type, as RAWVRDReadBlock and RAWVRDWriteBlock would wait for the same lock.
    int rc = VRDLock(ctx);
    if (rc != 0)
        return rc;
    if (!ctx->vrd_partition[0]) {
        VRDUnlock(ctx);
        return VRD_ERR_NO_PARTITION;
    }
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[imageSize(ctx)]);
    if (!block) {
        VRDUnlock(ctx);
        return VRD_ERR_NO_MEMORY;
    }
    const RawLocation at = flashlib::vrdRawLocation(ctx, path, offset);
    rc = vrd_flash_read(at.path, at.offset, block.get(), imageSize(ctx));
    if (rc != 0) {
        FLASH_LOGW("%s: read from Secure flash error %d\n", ctx->name, rc);
        VRDUnlock(ctx);
        return rc;
    }
    // Unlike openArea this leaves cache_initialized alone, so each raw open reads its block from
    // flash.
    ctx->buffer = std::move(block);
    ctx->initialized = 1;
    return 0;
}

uint8_t* RAWVRDGetData(int type)
{
    VrdContext* ctx = vrd_raw_context(type);
    return ctx && ctx->initialized ? ctx->buffer.get() : nullptr;
}

int RAWVRDSetData(int type, uint32_t offset, const char* path)
{
    VrdContext* ctx = vrd_raw_context(type);
    if (!ctx || !ctx->initialized)
        return VRD_ERR_NOT_OPEN;
    // Path and offset are given anew and need not be those of RAWVRDInit, so a block can be read
    // in one place and written to another. The whole image size is written, and the area stays
    // open.
    const RawLocation at = flashlib::vrdRawLocation(ctx, path, offset);
    return vrd_flash_write(at.path, at.offset, ctx->buffer.get(), imageSize(ctx));
}

int RAWVRDDeinit(int type)
{
    VrdContext* ctx = vrd_raw_context(type);
    if (!ctx || !ctx->initialized)
        return VRD_ERR_NOT_OPEN;
    // Flag and buffer are cleared while the lock is still held, because the next opener sets both.
    ctx->initialized = 0;
    ctx->buffer.reset();
    VRDUnlock(ctx);
    return 0;
}

int RAWVRDReadBlockUnlocked(int type, uint32_t offset, void* buffer, size_t length, const char* path)
{
    VrdContext* ctx = vrd_raw_context(type);
    if (!ctx || !ctx->vrd_partition[0])
        return VRD_ERR_NO_PARTITION;
    // Limits one transfer to the type's image size: 8192 bytes for the MNV types, 0x8000 for MEP
    // OTA. The caller holds the lock and picks the offset.
    if (length > imageSize(ctx))
        return VRD_ERR_SEEK;
    const RawLocation at = flashlib::vrdRawLocation(ctx, path, offset);
    return vrd_flash_read(at.path, at.offset, buffer, length);
}

int RAWVRDReadBlock(int type, uint32_t offset, void* buffer, size_t length, const char* path)
{
    VrdContext* ctx = vrd_raw_context(type);
    // Tested before locking, since VRDLock needs an existing context.
    if (!ctx || !ctx->vrd_partition[0])
        return VRD_ERR_NO_PARTITION;
    int rc = VRDLock(ctx);
    if (rc != 0)
        return rc;
    rc = RAWVRDReadBlockUnlocked(type, offset, buffer, length, path);
    VRDUnlock(ctx);
    return rc;
}

int RAWVRDWriteBlockUnlocked(int type, uint32_t offset, const void* data, size_t length, const char* path)
{
    VrdContext* ctx = vrd_raw_context(type);
    if (!ctx || !ctx->vrd_partition[0])
        return VRD_ERR_NO_PARTITION;
    if (length > imageSize(ctx))
        return VRD_ERR_SEEK;
    const RawLocation at = flashlib::vrdRawLocation(ctx, path, offset);
    return vrd_flash_write(at.path, at.offset, data, length);
}

int RAWVRDWriteBlock(int type, uint32_t offset, const void* data, size_t length, const char* path)
{
    VrdContext* ctx = vrd_raw_context(type);
    if (!ctx || !ctx->vrd_partition[0])
        return VRD_ERR_NO_PARTITION;
    int rc = VRDLock(ctx);
    if (rc != 0)
        return rc;
    rc = RAWVRDWriteBlockUnlocked(type, offset, data, length, path);
    // Released whether or not the write worked; rc still carries the write's own result.
    VRDUnlock(ctx);
    return rc;
}

}  // extern "C"

namespace flashlib {

RawLocation vrdRawLocation(const VrdContext* ctx, const char* path, uint32_t offset)
{
    // The area's base offset counts only on the type's own partition, also when its path is passed
    // explicitly. With the default base, MEP OTA offset 0x100 without a path means 0x80100 on
    // /dev/mtdblock5; with another path it means 0x100 in that file.
    if (!path || !*path || std::strcmp(path, ctx->vrd_partition) == 0)
        return {ctx->vrd_partition, uint64_t(ctx->offset) + offset};
    return {path, offset};
}

}  // namespace flashlib

/*
 * Moves MNV and MEP data between flash or plain files, where MNV sits in blocks of data followed
 * by filler, and CP memory or plain buffers, where it is one unbroken run. A load trusts the main
 * file only if its MD5 companion matches, then turns to the backup, and last to default data from
 * which both files are rebuilt. Whenever a data file is rewritten by a load, its digest is made
 * afterwards, so a stop in between shows up as a mismatch at the next load. Loops over all blocks
 * take the type's lock once and use the unlocked block calls inside it. The one piece of state
 * kept here is an atomic flag telling whether the CP's load table has room for MNV.
 */
#include "device/flashlib/mnv.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/flashlib/flash_io.h"
#include "device/flashlib/flash_log.h"
#include "device/flashlib/vrd.h"
#include "device/platform/devroot.h"

namespace {

constexpr size_t kDigest = 16;
// The load table must describe exactly this many bytes for MNV to be used; cp_load_mnv_data and
// cp_set_mnv_support both test against it, so they must keep agreeing.
constexpr uint32_t kMnvRegionSize = 0x80000;
// Distance of the MNV data from the start of that region: with rd_start 0x40000000 the data is
// mapped at 0x40020000.
constexpr uint32_t kMnvCpOffset = 0x20000;

// Stays 0 until cp_set_mnv_support has seen a load table, so asking earlier gives "not supported".
// Atomic, so setter and getter may run on different threads without a lock.
std::atomic<int> g_cpSupportsMnv{0};

// Deleter that lets a unique_ptr own the digest context, so the early returns in get_md5 release
// it too.
struct DigestCtx {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Naming rule shared by gen_md5_file and verify_mnv_file: "a.bin" has its digest in "a.bin.md5".
// Changing it makes existing digests unfindable, and files with them fail verification.
std::string md5Path(const char* path)
{
    return std::string(path) + ".md5";
}

std::string hex(const uint8_t* bytes, size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        // High half first, so byte 0x3a becomes "3a" and 0x05 keeps its leading zero as "05".
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

// A fresh MNV file image: 48 blocks of 0xFF.
std::vector<uint8_t> freshMnvImage()
{
    return std::vector<uint8_t>(MNV_FILE_SIZE, 0xFF);
}

bool blockInRange(uint32_t offset, uint64_t length)
{
    // The length is 64 bits wide so the sum cannot wrap: in-block position 1 with length
    // 0xFFFFFFFF gives 0x100000000 and is refused, where 32 bits would give 0 and pass. A length
    // of 0 is accepted, and data may end exactly at the block's data end.
    return offset < MNV_DATA_SIZE && offset % MNV_BLOCK_DATA + length <= MNV_BLOCK_DATA;
}

// Writes a whole packed image to the type's destination: in place on a
// device or at an offset inside a partition, else as a replaced file.
int storeWhole(int type, const char* destination, const std::vector<uint8_t>& bytes)
{
    const VrdContext* ctx = vrd_raw_context(type);
    const flashlib::RawLocation at = flashlib::vrdRawLocation(ctx, destination, 0);
    // A nonzero offset means the image is only one part of something larger; replacing the whole
    // file there would drop its other contents, so it is written in place. Only a plain file
    // starting at 0 gets the rename, which keeps the old file if the write fails.
    if (at.offset != 0 || flashlib::isDevicePath(at.path))
        return vrd_flash_write(at.path, at.offset, bytes.data(), bytes.size()) == 0 ? 0 : -1;
    return flashlib::replaceFile(at.path, bytes.data(), bytes.size(), 0644) == 0 ? 0 : -1;
}

// Reads a plain source file: at most `limit` bytes into `into`; -1 when it
// cannot be opened or read.
ssize_t readPlain(const char* who, const char* source, uint8_t* into, size_t limit)
{
    int fd = open(devroot_path(source).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        FLASH_LOGE("%s: open %s error %d(%s)\n", who, source, errno, strerror(errno));
        return -1;
    }
    size_t got = 0;
    // A read may return less than asked, so it repeats until the limit or the end of the file.
    // Bytes past the limit are ignored, and after a short file the rest of the buffer keeps what
    // the caller put there.
    while (got < limit) {
        ssize_t n = read(fd, into + got, limit - got);
        // A signal interrupted the read before any data came; trying again loses nothing.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            FLASH_LOGE("%s: read %s error %d(%s)\n", who, source, errno, strerror(errno));
            close(fd);
            return -1;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    return static_cast<ssize_t>(got);
}

int packMnv(const char* source, const char* destination, int type)
{
    // Filled with 0xFF beforehand so that a source shorter than the MNV data is padded rather than
    // refused.
    std::vector<uint8_t> plain(MNV_DATA_SIZE, 0xFF);
    if (readPlain("encrypt_file", source, plain.data(), plain.size()) < 0)
        return -1;
    // Starting from an all-0xFF image gives the filler behind each block's data its value, since
    // the loop copies only the data parts.
    std::vector<uint8_t> packed = freshMnvImage();
    // Spreads the unbroken source over the blocks: block 2 is read at 2 * MNV_BLOCK_DATA and
    // placed at 2 * MNV_BLOCK_SIZE. unpackMnv does the reverse with the same two strides.
    for (uint32_t i = 0; i < MNV_BLOCKS; ++i)
        std::memcpy(packed.data() + size_t(i) * MNV_BLOCK_SIZE, plain.data() + size_t(i) * MNV_BLOCK_DATA,
                    MNV_BLOCK_DATA);
    VrdContext* ctx = vrd_raw_context(type);
    // Taken only once the image is complete, so the lock covers the store alone and not the
    // reading of the source.
    if (VRDLock(ctx) != 0)
        return -1;
    int rc = storeWhole(type, destination, packed);
    VRDUnlock(ctx);
    if (rc != 0)
        FLASH_LOGE("%s: write MNV data failed: errno(%d)\n", "encrypt_file", errno);
    return rc;
}

int unpackMnv(const char* source, const char* destination, int type)
{
    std::vector<uint8_t> plain(MNV_DATA_SIZE);
    VrdContext* ctx = vrd_raw_context(type);
    if (VRDLock(ctx) != 0)
        return -1;
    int rc = 0;
    // The lock is held across all blocks so that the result is one consistent state, which is why
    // the unlocked read is used. The first failing block ends the loop.
    for (uint32_t i = 0; i < MNV_BLOCKS && rc == 0; ++i)
        rc = RAWVRDReadBlockUnlocked(type, i * MNV_BLOCK_SIZE, plain.data() + size_t(i) * MNV_BLOCK_DATA,
                                     MNV_BLOCK_DATA, source);
    VRDUnlock(ctx);
    if (rc != 0) {
        FLASH_LOGE("%s: read MNV data failed: errno(%d)\n", "decrypt_file", errno);
        return -1;
    }
    // Reached only when every block was read, so a failed unpack leaves an existing destination
    // untouched.
    return flashlib::replaceFile(destination, plain.data(), plain.size(), 0644) == 0 ? 0 : -1;
}

int packMep(const char* source, const char* destination)
{
    // MEP data is a single block of fixed size; a shorter source is padded with 0xFF and a longer
    // one is cut at MNV_MEP_OTA_SIZE.
    std::vector<uint8_t> plain(MNV_MEP_OTA_SIZE, 0xFF);
    if (readPlain("encrypt_file", source, plain.data(), plain.size()) < 0)
        return -1;
    return RAWVRDWriteBlock(VRD_RAW_MEP_OTA, 0, plain.data(), plain.size(), destination) == 0 ? 0 : -1;
}

int unpackMep(const char* source, const char* destination)
{
    std::vector<uint8_t> plain(MNV_MEP_OTA_SIZE);
    if (RAWVRDReadBlock(VRD_RAW_MEP_OTA, 0, plain.data(), plain.size(), source) != 0)
        return -1;
    return flashlib::replaceFile(destination, plain.data(), plain.size(), 0644) == 0 ? 0 : -1;
}

// Packs or unpacks by type: MNV data (types 0-2) or MEP data (type 3).
int convert(const char* who, const char* source, const char* destination, int type,
            int (*mnv)(const char*, const char*, int), int (*mep)(const char*, const char*))
{
    FLASH_LOGD("%s, flash type:%d\n", who, type);
    // Both paths are required here, although the block calls elsewhere take a null path to mean
    // the type's own location.
    if (!source || !destination)
        return -1;
    switch (type) {
    case VRD_RAW_MNV:
    case VRD_RAW_MNV_DEFAULT:
    case VRD_RAW_MNV_OTA:
        return mnv(source, destination, type);
    case VRD_RAW_MEP_OTA:
        return mep(source, destination);
    default:
        FLASH_LOGE("%s: not support type(type:%d)\n", who, type);
        return -1;
    }
}

// Steps 4 and 5 of the load: the main file, else the backup copied over
// it. 0 when CP memory holds MNV data from a verified file; 1 when both
// failed and the default must be used; another value ends the load.
int loadFromFiles(uint8_t* memory)
{
    static const char* const kWho = "cp_load_mnv_data";
    if (verify_mnv_file(MNV_MAIN_PATH)) {
        FLASH_LOGI("%s: load mnv_data.bin ...\n", kWho);
        // Strict mode matters: without it a failed read would be reported as success with 0xFF in
        // CP memory, and the backup would never be tried.
        if (read_mnv_raw(memory, MNV_DATA_SIZE, VRD_RAW_MNV, 1) >= 0) {
            FLASH_LOGI("%s: load mnv_data.bin success!!\n", kWho);
            // The good main file is used to repair a bad or missing backup. CP memory is already
            // filled, so a failure here is only logged.
            if (!verify_mnv_file(MNV_BACKUP_PATH)) {
                FLASH_LOGW("%s: try to recover mnv_data.backup.bin from original file!!\n", kWho);
                if (flashlib::copyDeviceFile(MNV_MAIN_PATH, MNV_BACKUP_PATH) != 0)
                    FLASH_LOGW("%s recovery mnv backup file fail, but ignore\n", kWho);
                else if (gen_md5_file(MNV_BACKUP_PATH) != 0)
                    FLASH_LOGW("%s: generate mnv_data.backup.bin.md5 file fail, but ignore\n", kWho);
            }
            return 0;
        }
        FLASH_LOGE("%s: load mnv_data.bin fail \n", kWho);
    }
    if (!verify_mnv_file(MNV_BACKUP_PATH))
        return 1;
    FLASH_LOGW("%s: recovery mnv_data.bin from backup...\n", kWho);
    int rc = flashlib::copyDeviceFile(MNV_BACKUP_PATH, MNV_MAIN_PATH);
    if (rc != 0) {
        FLASH_LOGE("%s update mnv backup file fail\n", kWho);
        // The result is forced negative because the caller takes 1 as a request for default data,
        // which would overwrite both files. A failed copy must end the load instead.
        return rc < 0 ? rc : -1;
    }
    // The companion still describes the former main file, so without a new digest the restored
    // file would fail verification at the next load.
    rc = gen_md5_file(MNV_MAIN_PATH);
    if (rc != 0) {
        FLASH_LOGE("%s: generate mnv_data.bin.md5 file fail\n", kWho);
        return rc < 0 ? rc : -1;
    }
    FLASH_LOGI("%s: load mnv data bin ..\n", kWho);
    if (read_mnv_raw(memory, MNV_DATA_SIZE, VRD_RAW_MNV, 1) >= 0) {
        FLASH_LOGI("%s: recovery mnv_data.bin from backup and load success!!\n", kWho);
        return 0;
    }
    FLASH_LOGE("%s: load copy mnv_data.bin fail \n", kWho);
    // Part of CP memory may have been filled by the failed read; loadDefault writes the whole
    // range again.
    return 1;
}

// Steps 6 to 8: the default data (or 0xFF) into CP memory, then fresh main
// and backup files with their digests made from it.
int loadDefault(uint8_t* memory)
{
    static const char* const kWho = "cp_load_mnv_data";
    FLASH_LOGI("%s: load mnv default data ..\n", kWho);
    // The default data is stored unbroken, not in blocks, so it goes into CP memory with one read
    // and no unpacking.
    if (vrd_flash_read(MNV_DEFAULT_PATH, 0, memory, MNV_DATA_SIZE) != 0) {
        FLASH_LOGW("%s: load default path fail \n", kWho);
        FLASH_LOGW("%s: memset def_mnv_data \n", kWho);
        // Covers the full size, since the failed read may have left some bytes behind.
        std::memset(memory, 0xFF, MNV_DATA_SIZE);
    }
    FLASH_LOGI("%s: generate mnv data bin ..\n", kWho);
    // A missing main file is first created at full size, giving the block writes below a file to
    // land in. An existing one is kept and has its block data overwritten.
    if (!is_file_exsited(MNV_MAIN_PATH) && make_default_mnv_file(MNV_MAIN_PATH) != 0) {
        FLASH_LOGE("%s: make default file fail \n", kWho);
        FLASH_LOGE("%s: write mnv_data.bin fail \n", kWho);
        return -1;
    }
    VrdContext* ctx = vrd_raw_context(VRD_RAW_MNV);
    int rc = VRDLock(ctx);
    if (rc == 0) {
        // CP memory is the source here, so the saved file ends up with the same data the CP was
        // given, whether that was the default file or 0xFF.
        for (uint32_t i = 0; i < MNV_BLOCKS && rc == 0; ++i)
            rc = RAWVRDWriteBlockUnlocked(VRD_RAW_MNV, i * MNV_BLOCK_SIZE, memory + size_t(i) * MNV_BLOCK_DATA,
                                          MNV_BLOCK_DATA, nullptr);
        VRDUnlock(ctx);
    }
    if (rc != 0) {
        FLASH_LOGE("%s: update MNV data failed: errno(%d)\n", kWho, errno);
        FLASH_LOGE("%s: write mnv_data.bin fail \n", kWho);
        return -1;
    }
    rc = gen_md5_file(MNV_MAIN_PATH);
    // A main file without a digest would not verify later, so this ends the load as failed even
    // though CP memory is filled. Backup problems below are merely logged, as the backup is
    // rebuilt from a good main file at a later load.
    if (rc != 0)
        return rc;
    if (flashlib::copyDeviceFile(MNV_MAIN_PATH, MNV_BACKUP_PATH) != 0)
        FLASH_LOGW("%s update mnv backup file fail, but ignore\n", kWho);
    else if (gen_md5_file(MNV_BACKUP_PATH) != 0)
        FLASH_LOGW("%s: generate mnv_data_backup.bin.md5 file fail, but ignore\n", kWho);
    FLASH_LOGI("%s: load mnv default data success!!\n", kWho);
    return 0;
}

}  // namespace

extern "C" {

int is_file_exsited(const char* path)
{
    struct stat st {};
    // Any failure of stat counts as missing, not just an absent file, and so does a null path.
    // Links are followed, and a folder counts as existing.
    const bool exists = path && stat(devroot_path(path).c_str(), &st) == 0;
    FLASH_LOGD("%s: path:%s %s", __func__, path ? path : "", exists ? "exsited" : "not exsited");
    return exists ? 1 : 0;
}

// Replaces whatever is under the path with an image of blocks holding only 0xFF. No digest is
// made, so the caller must run gen_md5_file once the contents are final.
int make_default_mnv_file(const char* path)
{
    const std::vector<uint8_t> image = freshMnvImage();
    const int rc = flashlib::replaceFile(path, image.data(), image.size(), 0644);
    if (rc == flashlib::kReplaceOpenFailed) {
        FLASH_LOGE("%s: open %s error %d(%s)\n", __func__, path, errno, strerror(errno));
        return -1;
    }
    if (rc != 0) {
        FLASH_LOGE("%s: write one block fail ret:%d\n", __func__, -1);
        return -1;
    }
    FLASH_LOGI("%s: success make a default file(path:%s, size:%d)\n", __func__, path, static_cast<int>(MNV_FILE_SIZE));
    return 0;
}

// Hashes the file as stored, filler included, in pieces of 4096 bytes, so memory use does not grow
// with the file. An empty file is valid input and gives the MD5 of no data. The digest is filled
// in only at the end, so read failures leave the caller's array as it was.
int get_md5(const char* path, uint8_t digest[16])
{
    int fd = open(devroot_path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        FLASH_LOGE("%s could not open %s, %s\n", __func__, path, strerror(errno));
        return -1;
    }
    std::unique_ptr<EVP_MD_CTX, DigestCtx> ctx(EVP_MD_CTX_new());
    // The nothrow form returns null instead of throwing, which keeps exceptions from leaving a
    // function with C linkage and lets the check below handle it.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[4096]);
    if (!ctx || !buffer || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
        FLASH_LOGE("%s couldn't malloc read buffer\n", __func__);
        close(fd);
        return -1;
    }
    for (;;) {
        ssize_t n = read(fd, buffer.get(), 4096);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            FLASH_LOGE("%s could not read %s, %s\n", __func__, path, strerror(errno));
            close(fd);
            return -1;
        }
        if (n == 0)
            break;
        EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<size_t>(n));
    }
    close(fd);
    unsigned length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length != kDigest)
        return -1;
    FLASH_LOGD("%s:%s\n", (std::string(path) + " md5").c_str(), hex(digest, kDigest).c_str());
    return 0;
}

// Stores the 16 raw digest bytes, not hex text, which is the form verify_mnv_file compares. Call
// it after the last change to the data file; any later write makes the pair disagree.
int gen_md5_file(const char* path)
{
    uint8_t digest[kDigest];
    if (get_md5(path, digest) != 0) {
        FLASH_LOGE("%s: calc md5 fail \n", __func__);
        return -1;
    }
    if (flashlib::replaceFile(md5Path(path), digest, sizeof digest, 0644) != 0) {
        FLASH_LOGE("%s: write mnv_data.bin.md5 fail \n", __func__);
        return -1;
    }
    return 0;
}

// Returns 1 for a match and 0 for everything else, including missing files and read errors, so
// callers treat each of these as a reason to use another source. The result is the reverse of the
// 0-for-success used by most functions here.
int verify_mnv_file(const char* path)
{
    const std::string companion = md5Path(path);
    if (!is_file_exsited(path) || !is_file_exsited(companion.c_str())) {
        FLASH_LOGW("%s: %s is not exsited, verify fail \n", __func__, path);
        return 0;
    }
    uint8_t digest[kDigest];
    if (get_md5(path, digest) != 0) {
        FLASH_LOGW("%s: path:%s gen md5 fail \n", __func__, path);
        return 0;
    }
    uint8_t stored[kDigest];
    // Asks for exactly 16 bytes, so a companion cut short is an error and is not compared with
    // leftover stack contents.
    if (vrd_flash_read(companion.c_str(), 0, stored, sizeof stored) != 0) {
        FLASH_LOGW("%s: path:%s can't be read \n", __func__, path);
        return 0;
    }
    if (std::memcmp(digest, stored, kDigest) != 0) {
        FLASH_LOGW("%s: md5 check not match \n", __func__);
        return 0;
    }
    FLASH_LOGD("%s: %s md5 verify pass\n", __func__, path);
    return 1;
}

// Gives the flash offset of the start of the block holding a data offset; the position inside the
// block is dropped. For example 2 * MNV_BLOCK_DATA + 5 becomes 2 * MNV_BLOCK_SIZE, and the 5 must
// be added by the caller. There is no range check, so callers compare with MNV_DATA_SIZE first.
uint32_t get_mnv_flash_offset(uint32_t offset)
{
    const uint32_t block = offset / MNV_BLOCK_DATA;
    const uint32_t flash = block * MNV_BLOCK_SIZE;
    FLASH_LOGD("%s: block_index:%d, buf_offset:%d, flash_offset:%d\n", __func__, static_cast<int>(block),
               static_cast<int>(offset % MNV_BLOCK_DATA), static_cast<int>(flash));
    return flash;
}

// Changes part of a block by loading all of it, patching the copy and storing it again, so the
// bytes around the new data survive. Returns the length written, which is 0 for an empty write, or
// -1.
int write_mnv_block(int type, uint32_t offset, const void* data, uint32_t length)
{
    // The CP names offset and length: the data must land inside one block
    // of the MNV data, or it would spill into the filler or past the file.
    if (!data || !blockInRange(offset, length)) {
        FLASH_LOGE("%s: data outside its block (offset:%u, length:%u)\n", __func__, offset, length);
        return -1;
    }
    const uint32_t blockOffset = get_mnv_flash_offset(offset);
    FLASH_LOGD("%s: block_offset:%d\n", __func__, static_cast<int>(blockOffset));
    if (RAWVRDInit(type, blockOffset, nullptr) != 0) {
        FLASH_LOGE("%s: RAWVRDInit fail(type:%d)\n", __func__, type);
        return -1;
    }
    uint8_t* block = RAWVRDGetData(type);
    if (!block) {
        FLASH_LOGE("%s: RAWVRDGetData fail(type:%d) \n", __func__, type);
        // Once RAWVRDInit has succeeded, each way out has to pass through RAWVRDDeinit.
        RAWVRDDeinit(type);
        return -1;
    }
    // Adds back the position that get_mnv_flash_offset dropped; the range check at the top keeps
    // this copy inside the block's data part.
    std::memcpy(block + offset % MNV_BLOCK_DATA, data, length);
    const int rc = RAWVRDSetData(type, blockOffset, nullptr);
    if (rc != 0)
        FLASH_LOGE("%s: RAWVRDSetData fail(type:%d)\n", __func__, type);
    RAWVRDDeinit(type);
    return rc == 0 ? static_cast<int>(length) : -1;
}

// Takes a full block's data, so nothing old needs loading first as in write_mnv_block. An offset
// inside a block is rounded down to that block's start.
int write_mnv_slice(const void* data, uint32_t offset, uint32_t length, const char* path)
{
    if (length != MNV_BLOCK_DATA) {
        FLASH_LOGE("%s: error len(%d), should be (%d)\n", __func__, static_cast<int>(length),
                   static_cast<int>(MNV_BLOCK_DATA));
        return -1;
    }
    // The offset is tested first, so an offset past the data never reaches the block write.
    if (offset >= MNV_DATA_SIZE ||
        RAWVRDWriteBlock(VRD_RAW_MNV, get_mnv_flash_offset(offset), data, length, path) != 0) {
        FLASH_LOGE("%s: write MNV data failed: errno(%d)\n", __func__, errno);
        return -1;
    }
    return static_cast<int>(length);
}

// Counterpart of write_mnv_slice with the same rules: exactly one block's data, and the offset
// rounded down to the block's start.
int read_mnv_block(void* buffer, uint32_t offset, uint32_t length, const char* path)
{
    if (length != MNV_BLOCK_DATA) {
        FLASH_LOGE("%s: error len(%d), should be (%d)\n", __func__, static_cast<int>(length),
                   static_cast<int>(MNV_BLOCK_DATA));
        return -1;
    }
    if (offset >= MNV_DATA_SIZE ||
        RAWVRDReadBlock(VRD_RAW_MNV, get_mnv_flash_offset(offset), buffer, length, path) != 0) {
        FLASH_LOGE("%s: read MNV data failed: errno(%d)\n", __func__, errno);
        return -1;
    }
    FLASH_LOGD("%s, len:%d", __func__, static_cast<int>(length));
    return static_cast<int>(length);
}

// Gathers the data parts of all blocks into one unbroken buffer, leaving out the filler. With
// strict set, a failed block read gives -1; otherwise the buffer becomes 0xFF and the return value
// looks like success. Bad arguments and a failed lock give -1 in both modes.
int read_mnv_raw(void* buffer, uint32_t length, int type, int strict)
{
    VrdContext* ctx = vrd_raw_context(type);
    if (!buffer || !ctx || length < MNV_DATA_SIZE)
        return -1;
    if (VRDLock(ctx) != 0)
        return -1;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    int rc = 0;
    for (uint32_t i = 0; i < MNV_BLOCKS && rc == 0; ++i)
        rc = RAWVRDReadBlockUnlocked(type, i * MNV_BLOCK_SIZE, out + size_t(i) * MNV_BLOCK_DATA, MNV_BLOCK_DATA,
                                     nullptr);
    VRDUnlock(ctx);
    // The full length is returned even when the buffer is larger than the data; the bytes past
    // MNV_DATA_SIZE are then left unchanged.
    if (rc == 0)
        return static_cast<int>(length);
    FLASH_LOGE("%s: read MNV data failed: errno(%d)\n", __func__, errno);
    if (strict)
        return -1;
    // Wipes the blocks read before the failure too, so the caller never gets a mix of real and
    // default data.
    std::memset(out, 0xFF, length);
    return static_cast<int>(length);
}

int encrypt_file(const char* source, const char* destination, int type)
{
    return convert(__func__, source, destination, type, packMnv, packMep);
}

int decrypt_file(const char* source, const char* destination, int type)
{
    return convert(__func__, source, destination, type, unpackMnv, unpackMep);
}

int cp_load_mnv_data(const CpLoadTable* table, int use_default)
{
    // rd_end is the address of the last 4-byte word, hence the 4 added: 0x40000000 to 0x4007FFFC
    // is 0x80000 bytes. The sum is made in 64 bits so an end near the top of the 32-bit range does
    // not wrap.
    const uint64_t region = uint64_t(table->rd_end) + 4 - table->rd_start;
    if (uint64_t(table->rd_end) + 4 < table->rd_start || region != kMnvRegionSize) {
        FLASH_LOGE("%s: invalid loadtable RFS size(%d), should be (%d)", __func__,
                   static_cast<int>(int64_t(table->rd_end) + 4 - int64_t(table->rd_start)),
                   static_cast<int>(kMnvRegionSize));
        return -1;
    }
    const uint64_t address = uint64_t(table->rd_start) + kMnvCpOffset;
    FLASH_LOGW("%s: MNV data load address: 0x%08lx, size: 0x%08lx\n", __func__, static_cast<unsigned long>(address),
               static_cast<unsigned long>(MNV_DATA_SIZE));
    uint8_t* memory = static_cast<uint8_t*>(cp_mmap(address, MNV_DATA_SIZE));
    if (!memory) {
        FLASH_LOGE("%s: mmap fail\n", __func__);
        return -1;
    }
    // Asking for the default skips the saved files altogether, and loadDefault then overwrites
    // main and backup, so a nonzero use_default also resets the stored data.
    int rc = use_default ? 1 : loadFromFiles(memory);
    if (rc == 1)
        rc = loadDefault(memory);
    if (rc == 0)
        FLASH_LOGI("%s: MNV data load success!\n", __func__);
    // Reached by success and failure alike, so the mapping does not outlive the call.
    cp_munmap(memory, MNV_DATA_SIZE);
    return rc;
}

int cp_load_mnv_ota(const CpLoadTable* table)
{
    // Signed arithmetic lets a reversed range come out negative and be refused: end equal to start
    // means 4 bytes, end 4 below start means 0 and fails.
    const int64_t size = int64_t(table->mnv_ota_end) + 4 - int64_t(table->mnv_ota_start);
    FLASH_LOGI("%s: MNV OTA load address: 0x%08lx, size: 0x%08lx\n", __func__,
               static_cast<unsigned long>(table->mnv_ota_start), static_cast<unsigned long>(std::max<int64_t>(size, 0)));
    VrdContext* ctx = vrd_raw_context(VRD_RAW_MNV_OTA);
    int rc = size > 0 ? VRDLock(ctx) : -1;
    if (rc == 0) {
        // The range is loaded straight from the partition at the context's offset, with no block
        // unpacking here, and under the lock so that the image does not change midway.
        rc = cp_load_to_memory(table->mnv_ota_start, static_cast<size_t>(size), ctx->vrd_partition, ctx->offset);
        VRDUnlock(ctx);
    }
    if (rc != 0) {
        FLASH_LOGE("%s: read_file fail\n", __func__);
        return -1;
    }
    FLASH_LOGI("%s: MNV OTA load success!\n", __func__);
    return 0;
}

int cp_load_mep_ota(const CpLoadTable* table)
{
    const int64_t region = int64_t(table->mep_ota_end) + 4 - int64_t(table->mep_ota_start);
    // Limited to one MEP block, so the copy runs past neither the block nor the CP's region. A
    // larger region keeps its remaining bytes untouched, and a reversed one becomes 0.
    const size_t size = static_cast<size_t>(std::clamp<int64_t>(region, 0, MNV_MEP_OTA_SIZE));
    FLASH_LOGI("%s: MEP OTA load address: 0x%08lx, size: 0x%08lx\n", __func__,
               static_cast<unsigned long>(table->mep_ota_start), static_cast<unsigned long>(size));
    if (size == 0)
        return -1;
    uint8_t* memory = static_cast<uint8_t*>(cp_mmap(table->mep_ota_start, size));
    if (!memory)
        return -1;
    // Unreadable MEP data is not an error for the caller: the region is filled with 0xFF and 0 is
    // returned. Only an empty region or a failed mapping gives -1.
    if (RAWVRDInit(VRD_RAW_MEP_OTA, 0, nullptr) != 0) {
        FLASH_LOGW("%s: RAWVRDInit fail(type:%d), use default\n", __func__, VRD_RAW_MEP_OTA);
        std::memset(memory, 0xFF, size);
    } else {
        const uint8_t* block = RAWVRDGetData(VRD_RAW_MEP_OTA);
        if (!block) {
            FLASH_LOGW("%s: RAWVRDGetData fail(type:%d), use default \n", __func__, VRD_RAW_MEP_OTA);
            std::memset(memory, 0xFF, size);
        } else {
            std::memcpy(memory, block, size);
        }
        RAWVRDDeinit(VRD_RAW_MEP_OTA);
    }
    cp_munmap(memory, size);
    FLASH_LOGI("%s: MEP OTA load success!\n", __func__);
    return 0;
}

void cp_set_mnv_support(const CpLoadTable* table)
{
    // The same size rule as in cp_load_mnv_data, written from the start: 0x40000000 + 0x7FFFC must
    // equal rd_end, 0x4007FFFC. Any other size, larger ones included, means no support.
    const bool supported = uint64_t(table->rd_start) + (kMnvRegionSize - 4) == table->rd_end;
    g_cpSupportsMnv = supported ? 1 : 0;
    if (supported)
        FLASH_LOGW("%s: CP support mnv\n", __func__);
    else
        FLASH_LOGW("%s: CP not support mnv\n", __func__);
}

int cp_get_mnv_support(void)
{
    const int flag = g_cpSupportsMnv;
    FLASH_LOGD("%s: 0x%x\n", __func__, static_cast<unsigned>(flag));
    return flag;
}

}  // extern "C"

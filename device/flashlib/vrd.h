#pragma once
/* The reliable-data areas on flash and the raw storage types.
 *
 * The device keeps its reliable data (IMEI, personalisation record, NVM and
 * custom entries) as a 128 KiB image in the reliable-data file format on two
 * partitions, a main and a backup; there is one such area for the
 * application processor (AP) and one for the communication processor (CP).
 * The same context machinery, used raw, reads and writes single blocks of
 * the MNV files and the OTA areas.
 *
 * Every call serialises on the context's lock: a mutex between the threads
 * of one process and an exclusive lock on a lock file between processes
 * (nvm and sealtool). An area holds its lock from a successful open until
 * its close; its image stays in memory from one open to the next. All paths
 * are device paths. */

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

/* Result codes. */
enum {
    VRD_OK = 0,
    VRD_ERR_SEEK = 1,          /* seek or tell error, short dump, empty dump path */
    VRD_ERR_NOT_EXIST = 2,     /* entry or file does not exist, dump file cannot be opened */
    VRD_ERR_EXIST = 3,         /* entry already exists */
    VRD_ERR_WRITE_FILE = 4,    /* write to file error */
    VRD_ERR_READ_SOURCE = 5,   /* read of the source file failed */
    VRD_ERR_NOT_OPEN = 6,      /* area not open */
    VRD_ERR_CHECKSUM = 10,     /* checksum mismatch (main and backup) */
    VRD_ERR_NO_MEMORY = 11,
    VRD_ERR_ALREADY_OPEN = 12,
    VRD_ERR_NAME_TOO_LONG = 13,
    VRD_ERR_NO_SPACE = 14,
    VRD_ERR_NO_END = 15,       /* no end entry */
    VRD_ERR_NO_PARTITION = 16,
    VRD_ERR_FLASH_OPEN = 19,   /* also: the lock cannot be taken */
    VRD_ERR_FLASH_WRITE = 20,
    VRD_ERR_FLASH_READ = 21,
    VRD_ERR_PARTITION_NUMBER = 22,
};

#define VRD_STAMP 0xCAFECAFEu
#define VRD_IMAGE_SIZE 0x20000u
#define VRD_PARTITION_SIZE 0x40000u
#define VRD_HEADER_VERSION 0x1020u
#define VRD_END_TYPE 0xDADADADAu
#define VRD_TYPE_IMEI 0xCAFE0010u
#define VRD_TYPE_MEP 0xCAFE0015u
#define VRD_NAME_MAX 115

/* The image header. */
struct RndHeader {
    uint32_t stamp;
    uint32_t checksum;     /* Adler-32 from byte 8 up to the end entry */
    uint32_t version;
    uint32_t end_offset;   /* offset of the end entry */
    uint32_t update_count; /* raised on every add, update and remove */
};
static_assert(sizeof(RndHeader) == 20);

/* One entry's header; its data follows. */
struct RndEntryHeader {
    uint32_t type;
    uint32_t size;  /* bits 0-23 data length rounded up to 4, bits 24-25 the padding */
    char name[116];
    uint32_t version;
    uint32_t timestamp;
    uint32_t header_checksum;  /* over the first 33 words */
};
static_assert(sizeof(RndEntryHeader) == 136);
static_assert(offsetof(RndEntryHeader, name) == 8);
static_assert(offsetof(RndEntryHeader, version) == 124);
static_assert(offsetof(RndEntryHeader, timestamp) == 128);
static_assert(offsetof(RndEntryHeader, header_checksum) == 132);

/* Raw storage types. */
enum {
    VRD_RAW_MNV = 0,         /* "/NVM/mnv_data.bin" */
    VRD_RAW_MNV_DEFAULT = 1, /* "/NVM/mnv_data_default.bin" */
    VRD_RAW_MNV_OTA = 2,     /* MNV OTA area of "/dev/mtdblock5" */
    VRD_RAW_MEP_OTA = 3,     /* MEP OTA area of "/dev/mtdblock5" */
    VRD_RAW_TYPES = 4,
};

/* The process mutex of a context. Unlike a plain mutex it may be released
 * by another thread than the one that took it: an area opened on one
 * request may be closed on a later one. */
struct VrdGate {
    std::mutex mutex;
    std::condition_variable cv;
    bool held = false;
};

/* One reliable-data area or raw storage type. */
struct VrdContext {
    const char *name;
    uint32_t valid_buffer_stamp_const;
    uint32_t vrd_max_file_len_const;
    uint32_t vrd_image_total_size_const;
    uint32_t vrd_partition_size_const;
    int check_end;
    std::unique_ptr<uint8_t[]> buffer;
    int mutex_fd;
    VrdGate vrd_mutex;
    char tmp_mutexfile[64]; /* the lock file's name in the lock folder */
    char vrd_partition[4096];
    uint32_t offset;
    std::atomic<int> initialized;
    int next_update_count;
    int next_update_block;
    char vrd_backup_partition[4096];
    std::atomic<int> cache_initialized;
};

typedef int (*VrdWalkerCallback)(void *arg, const char *name, uint32_t type, const uint8_t *data,
                                 uint32_t length);

extern "C" {

/* The contexts. */
VrdContext *vrd_ap_context(void);
VrdContext *vrd_cp_context(void);
VrdContext *vrd_raw_context(int type); /* null for an unknown type */

/* Where the OTA types lie in their partition (defaults from the build). */
void vrd_raw_set_offset(int type, uint32_t offset);

/* The context's lock; 0, or 19 when the lock file cannot be used. */
int VRDLock(VrdContext *ctx);
void VRDUnlock(VrdContext *ctx);
/* Creates the lock file (exclusive, owner-only, never through a link; an
 * existing lock file is kept) / removes it. 0 or -1. */
int VRDLockFileCreate(VrdContext *ctx);
int VRDLockFileRemove(VrdContext *ctx);
void VRDContextDump(const VrdContext *ctx);
/* Forgets a closed area's cached image (the next open reads flash);
 * 12 while the area is open. */
int VRDCacheDrop(VrdContext *ctx);

/* Opens an area: reads and checks its image. A main image with a wrong
 * stamp or checksum gives way to a valid backup; two blank partitions give
 * an empty image; a checksum mismatch that no valid image replaces gives 10. */
int _VRDInit(VrdContext *ctx);
int VRDInit(void);
int CPVRDInit(void);
int VRDDeinit(void);
int CPVRDDeinit(void);
/* The image while the area is open, else null. */
uint8_t *VRDGetData(void);
uint8_t *CPVRDGetData(void);

/* The Adler-32 of an image as the header keeps it. */
uint32_t VRDImageChecksum(const VrdContext *ctx, const uint8_t *image);
/* Stores the checksum and writes the image to the main and then the backup
 * partition; each write is read back. */
int VRDRawBlockWrite(VrdContext *ctx);
/* The CP image written to flash (the area must be open). */
int CPVRDUpdate(void);

int VRDFileRead(const char *name, uint32_t type, uint32_t *version, uint32_t *timestamp, const char *out_path);
int VRDFileExist(const char *name, uint32_t type);
int VRDFileAdd(const char *name, uint32_t type, uint32_t version, uint32_t timestamp, const char *source);
int VRDFileUpdate(const char *name, uint32_t type, uint32_t version, uint32_t timestamp, const char *source);
int VRDFileRemove(const char *name, uint32_t type);
int VRDFileWalker(void *arg, VrdWalkerCallback callback);
int CPVRDFileRead(const char *name, uint32_t type, uint32_t *version, uint32_t *timestamp, const char *out_path);
int CPVRDFileExist(const char *name, uint32_t type);
int CPVRDFileAdd(const char *name, uint32_t type, uint32_t version, uint32_t timestamp, const char *source);
int CPVRDFileUpdate(const char *name, uint32_t type, uint32_t version, uint32_t timestamp, const char *source);
int CPVRDFileRemove(const char *name, uint32_t type);
int CPVRDFileWalker(void *arg, VrdWalkerCallback callback);

/* Removes every entry whose type is listed from a caller's copy of an image
 * (VRD_IMAGE_SIZE bytes) and refreshes its end offset and checksum. */
int VRDDataFileRemove(uint8_t *image, const uint32_t *types, int count);
int CPVRDDataFileRemove(uint8_t *image, const uint32_t *types, int count);

/* Writes the image of a partition (0 main, 1 backup) to a file. */
int _VRDImageDump(int partition, const char *out_path);
int CPVRDImageDump(int partition, const char *out_path);
int RawVRDPathDump(const VrdContext *ctx, const char *partition, const char *out_path);
/* The MEP OTA block to a file; only for type 3. */
int RawVRDMepOtaDump(int type, const char *out_path);

/* Raw types. Offsets are relative to the type's place in its own
 * partition; a caller may name another path for one access, at the offset
 * given. Init takes the type's lock and reads one block; it is kept until
 * Deinit. */
int RAWVRDInit(int type, uint32_t offset, const char *path);
uint8_t *RAWVRDGetData(int type);
int RAWVRDSetData(int type, uint32_t offset, const char *path);
int RAWVRDDeinit(int type);
/* One block's worth (at most the block size) under the type's lock, and
 * an unlocked read for a caller that holds the lock already. */
int RAWVRDReadBlock(int type, uint32_t offset, void *buffer, size_t length, const char *path);
int RAWVRDWriteBlock(int type, uint32_t offset, const void *data, size_t length, const char *path);
int RAWVRDReadBlockUnlocked(int type, uint32_t offset, void *buffer, size_t length, const char *path);
int RAWVRDWriteBlockUnlocked(int type, uint32_t offset, const void *data, size_t length, const char *path);

}  /* extern "C" */

namespace flashlib {

// Where a raw access of the type lands: the type's own partition is
// addressed from the type's place in it, any other path from its start.
struct RawLocation {
    const char* path;
    uint64_t offset;
};
RawLocation vrdRawLocation(const VrdContext* ctx, const char* path, uint32_t offset);

}  // namespace flashlib

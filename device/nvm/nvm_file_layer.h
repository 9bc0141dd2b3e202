#pragma once
/* The NVM file layer: one set of file operations on the NVM folder, with
 * numeric handles, for the CP's file server, the diagnostics commands and
 * the audio-gain code.
 *
 * Every file opened for writing is written as a temporary copy (name +
 * ".tmp") that replaces the file only when its handle is closed, after the
 * file and the folder are synced; a file opened for reading is used
 * directly. A watchdog writes a kernel-log line every 4 seconds while one
 * operation hangs (up to five lines).
 *
 * Names are relative to the NVM folder or absolute under it ("/NVM/a.nvm");
 * anything that would lead out of it (a "..", another absolute folder, a
 * symbolic link) is refused. All results are status words
 * (NVM_STATUS_OK, NVM_STATUS_FAIL, NVM_STATUS_CLOSE_FAIL). */

#include <stddef.h>
#include <stdint.h>

#include "device/flashlib/nvm_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Who asks: the CP's file server, or the diagnostics side (diagnostics
 * commands and the audio-gain code). */
#define NVM_SOURCE_CP 1
#define NVM_SOURCE_DIAG 3

/* Attribute words of a search match. */
#define NVM_ATTR_FOLDER 0x3FFu
#define NVM_ATTR_FILE 0x1FFu

/* One search match. time = hour << 12 | minute << 6 | second;
 * date = day << 16 | month (1-12) << 12 | year; both from the modification
 * time in UTC. */
struct NvmFindInfo {
    char name[68];  /* at most 66 characters kept */
    uint32_t time;
    uint32_t date;
    uint32_t size;
    uint8_t reserved[12];
};
#ifdef __cplusplus
static_assert(sizeof(NvmFindInfo) == 92, "NvmFindInfo is 92 bytes");
static_assert(offsetof(NvmFindInfo, time) == 68 && offsetof(NvmFindInfo, date) == 72 &&
                  offsetof(NvmFindInfo, size) == 76, "NvmFindInfo layout");
#endif

/* Sets up the layer on its folder (a device path such as "/NVM/"): the
 * list lock, the folder (also made the working folder), removal of stale
 * temporaries, the watchdog and its kernel-log descriptor. 0, or -1 when
 * the folder cannot be opened. May be called again (tests). */
int FileSystemInit(const char *root);
/* Stops the watchdog's thread and closes every entry and the folder; for
 * tests, which start the layer again on another root or clock. */
void FileSystemDeinit(void);

uint32_t FileOpen(int source, const char *path, const char *mode, uint32_t *handle);
uint32_t FileClose(int source, uint32_t handle);
/* Link down: closes every entry the CP opened (files without commit, so
 * their pending writes are discarded, and searches). Entries of the
 * diagnostics side stay open. */
void FileCloseAll(void);

/* The CP may work only on entries it opened itself; the diagnostics side
 * on any entry. */
uint32_t FileRead(int source, uint32_t handle, uint32_t size, uint32_t count, void *buffer, uint32_t *itemsRead);
uint32_t FileWrite(int source, uint32_t handle, const void *data, uint32_t size, uint32_t count,
                   uint32_t *itemsWritten);
/* origin: 0 start, 1 current, 2 end */
uint32_t FileSeek(int source, uint32_t handle, int32_t offset, uint32_t origin);
uint32_t FileFlush(int source, uint32_t handle);

/* searchHandle: -1 on failure. */
uint32_t FileFindFirst(int source, const char *pattern, struct NvmFindInfo *info, uint32_t *attribute,
                       int32_t *searchHandle);
uint32_t FileFindNext(int source, int32_t searchHandle, struct NvmFindInfo *info, uint32_t *attribute);
uint32_t FileFindClose(int source, int32_t searchHandle);

uint32_t FileRemove(const char *path);
uint32_t FileRename(const char *oldPath, const char *newPath);
uint32_t FileGetAttributes(const char *path, uint32_t *attribute);
uint32_t FileGetSize(const char *path, uint32_t *size);
uint32_t FileChangeMode(const char *path, uint32_t mode);
/* Free bytes of the volume holding the folder (available blocks x
 * block size); 0 on failure. */
uint32_t FileFreeSpace(uint64_t *freeBytes);
/* Total bytes of that volume (blocks x block size); 0 on failure. */
uint32_t FileSystemSize(uint64_t *totalBytes);
uint32_t DirCreate(const char *path, uint32_t mode);
uint32_t DirRemove(const char *path);

/* The diagnostics side's calls: source NVM_SOURCE_DIAG, the one list. */
uint32_t NVM_Fopen(const char *path, const char *mode, uint32_t *handle);
uint32_t NVM_Fclose(uint32_t handle);
uint32_t NVM_Fread(uint32_t handle, uint32_t size, uint32_t count, void *buffer, uint32_t *itemsRead);
uint32_t NVM_Fwrite(uint32_t handle, const void *data, uint32_t size, uint32_t count, uint32_t *itemsWritten);
uint32_t NVM_Fseek(uint32_t handle, int32_t offset, uint32_t origin);
uint32_t NVM_FindFirst(const char *pattern, struct NvmFindInfo *info, uint32_t *attribute, int32_t *searchHandle);
uint32_t NVM_FindNext(int32_t searchHandle, struct NvmFindInfo *info, uint32_t *attribute);
uint32_t NVM_FindClose(int32_t searchHandle);
uint32_t NVM_Fremove(const char *path);
uint32_t NVM_Frename(const char *oldPath, const char *newPath);
uint32_t NVM_Fstatus(const char *path, uint32_t *attribute);
uint32_t NVM_Fchmod(const char *path, uint32_t mode);
uint32_t NVM_TotalSize(uint64_t *totalBytes);
uint32_t NVM_FreeSpace(uint64_t *freeBytes);
uint32_t NVM_Mkdir(const char *path, uint32_t mode);
uint32_t NVM_Rmdir(const char *path);

/* What the layer spent, for tests and measurements: whole-file copies made
 * for a write open, the read pieces of those copies, fsync calls (files
 * and the folder), and operations started under the watchdog. */
struct NvmFileLayerCounters {
    uint64_t copies;
    uint64_t copyPieces;
    uint64_t fsyncs;
    uint64_t watched;
};
struct NvmFileLayerCounters FileLayerCounters(void);
/* Open entries in the list (files and searches), and those a close-all is
 * still letting go. */
size_t FileLayerOpenCount(void);

#ifdef __cplusplus
}
#endif

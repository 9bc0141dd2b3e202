#pragma once
/* MNV data: the 384 KiB block of the CP's configuration that the
 * application processor keeps in "/NVM/", loads into CP memory before the
 * CP starts and updates when the CP sends changes.
 *
 * An MNV file holds 48 blocks of 8704 bytes; block i carries MNV data bytes
 * i * 8192 to i * 8192 + 8191 in its first 8192 bytes, its last 512 bytes
 * are filler (0xFF when created). A main or backup file has a ".md5"
 * companion holding the raw MD5 digest of its bytes: a main file without a
 * matching companion is never loaded. All paths are device paths. */

#include <stddef.h>
#include <stdint.h>

#include "device/flashlib/cp_image.h"

#define MNV_MAIN_PATH "/NVM/mnv_data.bin"
#define MNV_BACKUP_PATH "/NVM/mnv_data.backup.bin"
#define MNV_DEFAULT_PATH "/NVM/mnv_data_default.bin"
#define MNV_BLOCK_DATA 8192u
#define MNV_BLOCK_SIZE 8704u
#define MNV_BLOCKS 48u
#define MNV_DATA_SIZE 0x60000u
#define MNV_FILE_SIZE 0x66000u
#define MNV_MEP_OTA_SIZE 0x8000u

extern "C" {

/* 1 when the path exists, else 0. */
int is_file_exsited(const char *path);
/* Creates or replaces the file (0644) as 48 blocks of 0xFF; 0 or -1. */
int make_default_mnv_file(const char *path);
/* MD5 of the file's bytes; 0 or -1. */
int get_md5(const char *path, uint8_t digest[16]);
/* Writes path + ".md5"; 0 or -1. */
int gen_md5_file(const char *path);
/* 1 when path and its companion exist and the digest matches, else 0. */
int verify_mnv_file(const char *path);
/* The file offset of the block holding MNV data offset `offset`. */
uint32_t get_mnv_flash_offset(uint32_t offset);
/* Read-modify-write of one block of raw type `type`: the data goes to MNV
 * data offset `offset` and must stay inside its block (and inside the
 * 0x60000 bytes of MNV data). Returns length or -1. */
int write_mnv_block(int type, uint32_t offset, const void *data, uint32_t length);
/* One whole block's data (length 8192) into the file path; length or -1. */
int write_mnv_slice(const void *data, uint32_t offset, uint32_t length, const char *path);
/* One whole block's data (length 8192) from the file path; length or -1. */
int read_mnv_block(void *buffer, uint32_t offset, uint32_t length, const char *path);
/* The 48 data parts of the type's file into buffer (length at least
 * 0x60000) under the type's lock. A failing block gives -1 when strict,
 * else a buffer of 0xFF and the length. */
int read_mnv_raw(void *buffer, uint32_t length, int type, int strict);
/* Pack: types 0-2 store a plain source as a fresh MNV file; type 3 stores
 * 0x8000 bytes of the source in the MEP OTA area of the destination. */
int encrypt_file(const char *source, const char *destination, int type);
/* Unpack: the reverse; the destination is replaced. */
int decrypt_file(const char *source, const char *destination, int type);

/* Loads MNV data into CP memory: the main file, else the backup, else the
 * default data (else 0xFF), repairing the files it found damaged. 0 or -1
 * (or the failing step's error). */
int cp_load_mnv_data(const CpLoadTable *table, int use_default);
int cp_load_mnv_ota(const CpLoadTable *table);
int cp_load_mep_ota(const CpLoadTable *table);
void cp_set_mnv_support(const CpLoadTable *table);
int cp_get_mnv_support(void);

}  /* extern "C" */

#pragma once
/* The helpers that prepare the communication processor's (CP) memory
 * before the CP runs: the CP image's load table, the CP mode and image
 * partition, copies of the CP images, the reliable data and the MNV data
 * into CP memory through "/dev/cpmem", the memory layout handed to the
 * driver, the boot-flag partition and the CP's diagnostics ring. They take
 * no lock of their own (the reliable-data copies take the area locks): one
 * caller at a time. */

#include <stddef.h>
#include <stdint.h>

/* The load table: 508 bytes at the image offset + 4 of the CP image
 * partition; 32-bit words, a region's size is end - start + 4. */
struct CpLoadTable {
    uint32_t reserved0[28];
    uint32_t msa_start;        /* 112 */
    uint32_t msa_end;          /* 116 */
    uint32_t w120, w124, w128, w132, w136, w140, w144, w148;
    uint32_t diag_ring_start;  /* 152 */
    uint32_t diag_ring_end;    /* 156 */
    uint32_t w160, w164, w168, w172;
    uint32_t diag_control;     /* 176: the ring's control block */
    uint32_t memlog_begin;     /* 180 */
    uint32_t memlog_end;       /* 184 */
    char cp_type[4];           /* 188: "_DT_" TD, "_BW_" WB */
    uint32_t rf_start;         /* 192 */
    uint32_t rf_end;           /* 196 */
    char lte_mode[4];          /* 200: "_LD_" dual link, "_LS_" CSFB */
    uint32_t rd_start;         /* 204: reliable-data region */
    uint32_t rd_end;           /* 208 */
    uint32_t mep_ota_start;    /* 212 */
    uint32_t mep_ota_end;      /* 216 */
    uint32_t mnv_ota_start;    /* 220 */
    uint32_t mnv_ota_end;      /* 224 */
    uint32_t reserved1[53];
    char small_code_sign[4];   /* 440 */
    uint32_t keel_start;       /* 444 */
    uint32_t keel_end;         /* 448 */
    char sign[16];             /* 452: "LOAD_TABLE_SIGN" */
    uint32_t reserved2[5];
    uint32_t rd_load_start;    /* 488 */
    uint32_t rd_load_end;      /* 492 */
    uint32_t reserved3[3];
};
static_assert(sizeof(CpLoadTable) == 508);
static_assert(offsetof(CpLoadTable, msa_start) == 112);
static_assert(offsetof(CpLoadTable, w120) == 120);
static_assert(offsetof(CpLoadTable, diag_ring_start) == 152);
static_assert(offsetof(CpLoadTable, w160) == 160);
static_assert(offsetof(CpLoadTable, diag_control) == 176);
static_assert(offsetof(CpLoadTable, cp_type) == 188);
static_assert(offsetof(CpLoadTable, rf_start) == 192);
static_assert(offsetof(CpLoadTable, lte_mode) == 200);
static_assert(offsetof(CpLoadTable, rd_start) == 204);
static_assert(offsetof(CpLoadTable, mep_ota_start) == 212);
static_assert(offsetof(CpLoadTable, mnv_ota_start) == 220);
static_assert(offsetof(CpLoadTable, small_code_sign) == 440);
static_assert(offsetof(CpLoadTable, keel_start) == 444);
static_assert(offsetof(CpLoadTable, sign) == 452);
static_assert(offsetof(CpLoadTable, rd_load_start) == 488);

/* The layout record handed to "/dev/cpmem" when the CP is released. */
struct CpLayoutRecord {
    uint32_t keel_load_address;
    uint32_t keel_size;
    uint32_t rd_load_address;
    uint32_t rd_size;
    uint32_t w172;
    uint32_t w136;
    uint32_t size136;
    uint32_t w144;
    uint32_t size144;
    uint32_t w168;
    uint32_t w120;
    uint32_t size120;
    uint32_t w128;
    uint32_t size128;
    uint32_t w176;
    uint32_t w160;
    uint32_t w152;
    uint32_t size160;
    uint32_t size152;
    uint32_t argument;
    uint32_t small_code;
};
static_assert(sizeof(CpLayoutRecord) == 84);
static_assert(offsetof(CpLayoutRecord, argument) == 76);

/* The boot-flag record at offset 0 of the flag partition. */
#define CP_FLAG_RECORD_SIZE 192

/* CP image partitions and the images in them. */
enum { CP_PARTITION_LTG = 1, CP_PARTITION_LWG = 2 };
enum { CP_IMAGE_KEEL = 0, CP_IMAGE_MSA = 1, CP_IMAGE_RF = 2, CP_IMAGE_SPARE = 3 };

#define CP_CPMEM_RELEASE 0x40045A01u
#define CP_MSOCKET_CHANNEL_MODE 0x4004D106u

extern "C" {

/* A four-character tag as the word the CP keeps it in ("3LWG"). */
uint32_t cp_tag(const char *text);

/* Maps [address, address + size) of CP memory; a pointer to address, or
 * null. Release it with cp_munmap. */
void *cp_mmap(uint64_t address, size_t size);
void cp_munmap(void *pointer, size_t size);
/* Copies length bytes of a file at offset into CP memory / CP memory into a
 * file (at offset 0). 0 or -1. */
int cp_load_to_memory(uint64_t address, size_t size, const char *path, uint64_t offset);
int cp_save_memory(uint64_t address, size_t size, const char *path);

/* The CP mode: "/tmp/cp_mode", else the kernel command line's "FAST=",
 * else generated from the load tables of both partitions. */
uint32_t cp_read_cp_mode(void);
uint32_t cp_type_generate(void);
/* The partition for the mode last read (an unknown mode becomes 3LWG). */
int cp_get_cp_partition(void);
/* The mode and partition in use, 0 before cp_load_table_init. */
uint32_t cp_current_mode(void);
int cp_current_partition(void);

/* Reads the load table of the current partition into table; 0 or -1. */
int cp_get_load_table_header(CpLoadTable *table);
/* Reads the mode, picks the partition and reads its load table. The table
 * stays the library's until the next call; null on failure. */
const CpLoadTable *cp_load_table_init(void);
/* The table of the last successful cp_load_table_init, or null. */
const CpLoadTable *cp_current_load_table(void);

int cp_load_keel_image(const CpLoadTable *table, int flag);
int cp_load_msa_image(const CpLoadTable *table);
int cp_load_rf_image(const CpLoadTable *table);
int cp_load_raw_rf_image(const CpLoadTable *table);
int cp_load_ap_reliable_data(const CpLoadTable *table);
int cp_load_cp_reliable_data(const CpLoadTable *table);

/* 1 when the CP image must be loaded, 0 when the kernel command line says
 * "nocpload=". */
int cp_load_req(void);
/* The value of "nocpload=" last read (0 when none). */
uint32_t cp_nocpload_value(void);
int write_cp_attr(int value);
/* "sys.baseband" and "sys.lte.mode" from the table; -1 for an unknown CP type. */
int cp_set_baseband_props(const CpLoadTable *table);
/* Fills the layout record from the table. */
void cp_fill_layout(const CpLoadTable *table, uint32_t argument, CpLayoutRecord *record);
/* Hands the layout to "/dev/cpmem"; 0 or -1. */
int cp_release(const CpLoadTable *table, uint32_t argument);
/* Sends the channel mode "G+G4" to the CP channel driver. */
int cp_set_channel_mode(void);

/* "/dev/mtdblock<N>" of the "quarn_flag" line of "/proc/mtd", or null. */
const char *GetFlagPartition(void);
/* Parses "KEY=hex,KEY=hex" into the flag record; 1 when OBMDL asked for
 * the boot model (the CP image is poked), else 0. */
int cp_parse_boot_flags(const char *text, uint8_t *record);
/* Stores the fast mode in the flag partition and in "/tmp/cp_mode". */
int cp_set_fast_mode(uint32_t mode);
int MemLogBegin(const char *path);
/* Writes value at offset of the keel image's load area (2048 bytes). */
int cp_image_poke(uint32_t offset, uint32_t value);
/* Dumps the CP's diagnostics ring to path; 0 or -1. */
int create_sdlddr(const char *path);

}  /* extern "C" */

#pragma once
/* The NVM file server's MNV requests: LOAD, SYNC_START, SYNC_DATA and
 * SYNC_END. Each answers a status word (NVM_STATUS_OK or NVM_STATUS_FAIL);
 * with the MNV feature switched off at build time every one answers
 * NVM_STATUS_FAIL. A sync run is SYNC_START, any number of SYNC_DATA,
 * SYNC_END: the MNV file changes block by block, its digest and backup are
 * refreshed at SYNC_END, and CP reliable data written during the run
 * reaches flash at SYNC_END (in production mode, or while a root-owned
 * "/tmp/imei_in_operate" exists).
 *
 * The requests come one at a time from the CP link's receive thread. Link
 * this through device_flashlib_mnv (the product setting) or
 * device_flashlib_mnv_on (always on). */

#include <stddef.h>
#include <stdint.h>

#include "device/flashlib/nvm_status.h"

/* The sync item that SYNC_DATA carries; its data follows. */
struct MnvSyncItem {
    uint32_t type;   /* 0 MNV data, 1 reliable data */
    uint32_t offset;
    uint32_t length;
};
static_assert(sizeof(MnvSyncItem) == 12);

#define MNV_SYNC_MNV_DATA 0u
#define MNV_SYNC_RELIABLE_DATA 1u

extern "C" {

/* 1 when nvm was built to serve MNV. */
int mnv_feature_supported(void);
uint32_t LoadDefault(void);
uint32_t SyncStart(void);
/* item: the request's bytes from the item on (request offset 8);
 * total_length: the item's total length as the request states it (request
 * offset 4); received: how many bytes of the request lie from item on. */
uint32_t SyncData(const uint8_t *item, uint32_t total_length, size_t received);
uint32_t SyncEnd(void);

}  /* extern "C" */

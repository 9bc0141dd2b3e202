/*
 * Answers the CP's requests to load MNV data and to sync changes back. One SyncState, guarded by
 * its mutex, carries a run from request to request: SyncStart clears the flags and, where allowed,
 * opens the CP reliable-data image; SyncData writes MNV items straight to the main file but
 * reliable data only into that image in memory; SyncEnd writes the image to flash and renews the
 * MNV digest and backup. The image's lock stays held in between, so a run that opened it needs its
 * end request.
 */
#include "device/flashlib/mnv_requests.h"

#include <unistd.h>

#include <cstring>
#include <mutex>

#include "device/flashlib/cp_image.h"
#include "device/flashlib/flash_io.h"
#include "device/flashlib/flash_log.h"
#include "device/flashlib/mnv.h"
#include "device/flashlib/vrd.h"
#include "imagetools/base/little_endian.h"

#ifndef NVM_MNV_FEATURE
#error "NVM_MNV_FEATURE must be 0 or 1"
#endif

namespace {

// Bounds the end of a reliable-data write. Nothing else limits the copy in SyncData, so it must
// not exceed the size of the CP image.
constexpr uint64_t kVrdSyncLimit = 0x20000;
constexpr const char* kImeiInOperate = "/tmp/imei_in_operate";

struct SyncState {
    std::mutex mutex;
    bool mnvUpdated = false;
    bool vrdUpdated = false;
    // True while a run holds the CP area open, and with it the area's lock; finishImage is the
    // only place that clears it.
    bool imageOpen = false;
};

SyncState& syncState()
{
    static SyncState s;
    return s;
}

// Reliable data may be written from the CP only in production or while an
// outside tool marks an IMEI operation; that mark counts only as a
// regular file of root's (or this process's own user), never a link.
bool vrdSyncAllowed()
{
    // Asked again at each stage of a run, since the mark may appear or go in between.
    return InProduction_Mode() != 0 || flashlib::trustedFlagFile(kImeiInOperate);
}

bool featureOn(const char* who)
{
    if (NVM_MNV_FEATURE)
        return true;
    FLASH_LOGE("%s: mnv feature not supported\n", who);
    return false;
}

// Writes an updated CP image and closes it; false when the write failed.
bool finishImage(SyncState& s, bool write)
{
    bool ok = true;
    if (write) {
        const int rc = CPVRDUpdate();
        if (rc != 0) {
            FLASH_LOGE("%s: update VRD flash failed: errno(%d)\n", "SyncEnd", rc);
            ok = false;
        } else {
            FLASH_LOGI("%s VRD update success\n", "SyncEnd");
        }
    }
    // Closes after a failed write too, because closing is what releases the area's lock.
    CPVRDDeinit();
    s.imageOpen = false;
    return ok;
}

}  // namespace

extern "C" {

int mnv_feature_supported(void)
{
    return NVM_MNV_FEATURE ? 1 : 0;
}

uint32_t LoadDefault(void)
{
    if (!featureOn(__func__))
        return NVM_STATUS_FAIL;
    FLASH_LOGI("%s: load default\n", __func__);
    const CpLoadTable* table = cp_load_table_init();
    if (!table) {
        FLASH_LOGE("%s, load table init fail\n", __func__);
        return NVM_STATUS_FAIL;
    }
    if (cp_load_mnv_data(table, 1) != 0) {
        FLASH_LOGE("%s, load default MNV data bin fail\n", __func__);
        return NVM_STATUS_FAIL;
    }
    return NVM_STATUS_OK;
}

uint32_t SyncStart(void)
{
    if (!featureOn(__func__))
        return NVM_STATUS_FAIL;
    SyncState& s = syncState();
    std::lock_guard<std::mutex> lock(s.mutex);
    FLASH_LOGI("%s: sync start\n", __func__);
    s.mnvUpdated = false;
    s.vrdUpdated = false;
    // The run goes on without the image when reliable data is not allowed: MNV items still work
    // and SyncData refuses the others. An image left open by an earlier start is kept, as opening
    // it again would fail.
    if (!vrdSyncAllowed() || s.imageOpen)
        return NVM_STATUS_OK;
    VrdContext* ctx = vrd_cp_context();
    VRDContextDump(ctx);
    // The result can be ignored because VRDLock, called by CPVRDInit, creates the file itself if
    // it is absent.
    VRDLockFileCreate(ctx);
    if (CPVRDInit() != 0) {
        FLASH_LOGE("%s: CPVRDInit fail\n", __func__);
        return NVM_STATUS_FAIL;
    }
    s.imageOpen = true;
    if (!CPVRDGetData()) {
        FLASH_LOGE("%s: CPVRDGetData fail\n", __func__);
        finishImage(s, false);
        return NVM_STATUS_FAIL;
    }
    return NVM_STATUS_OK;
}

uint32_t SyncData(const uint8_t* item, uint32_t total_length, size_t received)
{
    if (!featureOn(__func__))
        return NVM_STATUS_FAIL;
    // A shorter item has no complete header, so its fields must not be read.
    if (total_length < sizeof(MnvSyncItem)) {
        FLASH_LOGE("%s: too short item total len: %d\n", __func__, static_cast<int>(total_length));
        return NVM_STATUS_FAIL;
    }
    // The item must lie in what arrived, and its data inside the item.
    if (!item || total_length > received) {
        FLASH_LOGE("%s: item total len %u beyond the %zu bytes received\n", __func__, total_length, received);
        return NVM_STATUS_FAIL;
    }
    const uint32_t type = le::Get32(item + offsetof(MnvSyncItem, type));
    const uint32_t offset = le::Get32(item + offsetof(MnvSyncItem, offset));
    const uint32_t length = le::Get32(item + offsetof(MnvSyncItem, length));
    FLASH_LOGD("%s: sync data item dump: (type:%d, offset%d, length:%d)\n", __func__, static_cast<int>(type),
               static_cast<int>(offset), static_cast<int>(length));
    // Added in 64 bits: a length of 0xFFFFFFF8 plus the 12 header bytes would wrap to 4 in 32 bits
    // and pass.
    if (sizeof(MnvSyncItem) + uint64_t(length) > total_length) {
        FLASH_LOGE("%s: item length %u beyond its total len %u\n", __func__, length, total_length);
        return NVM_STATUS_FAIL;
    }
    const uint8_t* data = item + sizeof(MnvSyncItem);
    SyncState& s = syncState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (type == MNV_SYNC_MNV_DATA) {
        // Success is the full length; anything else counts as a failure and leaves mnvUpdated as
        // it was.
        if (write_mnv_block(VRD_RAW_MNV, offset, data, length) != static_cast<int>(length)) {
            FLASH_LOGE("%s: write mnv_data.bin fail \n", __func__);
            return NVM_STATUS_FAIL;
        }
        s.mnvUpdated = true;
        return NVM_STATUS_OK;
    }
    if (type == MNV_SYNC_RELIABLE_DATA) {
        if (!vrdSyncAllowed()) {
            FLASH_LOGE("%s: VRD Op is not allowed in non-production mode:\n", __func__);
            return NVM_STATUS_FAIL;
        }
        // Offset 0x1FFF0 with length 0x10 ends at 0x20000 and just passes; length 0x11 is refused.
        if (uint64_t(offset) + length > kVrdSyncLimit) {
            FLASH_LOGE("%s: VRD partition will overflow offest:%d, length:%d:\n", __func__, static_cast<int>(offset),
                       static_cast<int>(length));
            return NVM_STATUS_FAIL;
        }
        uint8_t* image = s.imageOpen ? CPVRDGetData() : nullptr;
        if (!image) {
            FLASH_LOGE("%s: vrd not opened for sync\n", __func__);
            return NVM_STATUS_FAIL;
        }
        std::memcpy(image + offset, data, length);
        s.vrdUpdated = true;
        return NVM_STATUS_OK;
    }
    FLASH_LOGE("%s: invalid item type detected: %d\n", __func__, static_cast<int>(type));
    return NVM_STATUS_FAIL;
}

uint32_t SyncEnd(void)
{
    if (!featureOn(__func__))
        return NVM_STATUS_FAIL;
    SyncState& s = syncState();
    std::lock_guard<std::mutex> lock(s.mutex);
    FLASH_LOGI("%s: sync end, m_mnvUpdateFlag:%d, m_vrdUpdateFlag:%d\n", __func__, s.mnvUpdated ? 1 : 0,
               s.vrdUpdated ? 1 : 0);
    // An image opened at SYNC_START is closed here whatever changed since,
    // so the CP area's lock is never left held.
    if (s.imageOpen && !finishImage(s, s.vrdUpdated && vrdSyncAllowed()))
        return NVM_STATUS_FAIL;
    // The flag is cleared only after all three steps, so if one fails, another SYNC_END in the
    // same run repeats them. The backup's digest comes after the copy because it covers the copied
    // bytes.
    if (s.mnvUpdated) {
        if (gen_md5_file(MNV_MAIN_PATH) != 0) {
            FLASH_LOGE("%s gen mnv md5 file fail\n", __func__);
            return NVM_STATUS_FAIL;
        }
        if (flashlib::copyDeviceFile(MNV_MAIN_PATH, MNV_BACKUP_PATH) != 0) {
            FLASH_LOGE("%s update mnv backup file fail\n", __func__);
            return NVM_STATUS_FAIL;
        }
        if (gen_md5_file(MNV_BACKUP_PATH) != 0) {
            FLASH_LOGE("%s gen mnv backup md5 file fail\n", __func__);
            return NVM_STATUS_FAIL;
        }
        FLASH_LOGI("%s MNV_file_md5/backup_file/backup_file_md5 update success\n", __func__);
        s.mnvUpdated = false;
    }
    ::sync();
    return NVM_STATUS_OK;
}

}  // extern "C"

#pragma once
/* The NVM file server: decodes one CP file request (the payload of a
 * procedure-3 message), runs it on the file layer or the MNV services and
 * builds the reply that goes back as procedure 4.
 *
 * Requests and replies are little-endian; byte 0 of a request is the op
 * code, the first word of a reply repeats it. A request the server cannot
 * serve (unknown op code, a read or write over 1004 bytes, fields outside
 * the bytes received, a name without its end) is answered with the op code
 * and NVM_STATUS_FAIL, so the CP never waits on a missing reply. */

#include <stddef.h>
#include <stdint.h>

#include "device/flashlib/nvm_status.h"

#ifdef __cplusplus
extern "C" {
#endif

enum NvmOpCode {
    NVM_OP_CODE_FILE_OPEN = 1,
    NVM_OP_CODE_FILE_CLOSE = 2,
    NVM_OP_CODE_FILE_SEEK = 3,
    NVM_OP_CODE_FILE_FIND_FIRST = 4,
    NVM_OP_CODE_FILE_FIND_NEXT = 5,
    NVM_OP_CODE_FILE_WRITE = 6,
    NVM_OP_CODE_FILE_READ = 7,
    NVM_OP_CODE_FILE_REMOVE = 8,
    NVM_OP_CODE_RTC_READ = 9,
    NVM_OP_CODE_LOAD = 10,
    NVM_OP_CODE_SYNC_START = 11,
    NVM_OP_CODE_SYNC_DATA = 12,
    NVM_OP_CODE_SYNC_END = 13,
};

/* The most data one READ or WRITE carries. */
#define NVM_MAX_PACKET 1004u
/* The longest reply (READ). */
#define NVM_MAX_REPLY 1020u

/* The fixed parts of the requests (byte 0 the op code, bytes 1-3 padding)
 * and the replies, as they lie in the message. */
struct NvmRequestHead {
    uint8_t op;
    uint8_t pad[3];
};
struct NvmOpenRequest { /* the mode text follows at +70 */
    struct NvmRequestHead head;
    char name[66];
};
struct NvmHandleRequest { /* CLOSE */
    struct NvmRequestHead head;
    uint32_t handle;
};
struct NvmSeekRequest {
    struct NvmRequestHead head;
    uint32_t handle;
    int32_t offset;
    uint32_t origin; /* 0 start, 1 current, 2 end */
};
struct NvmWriteRequest { /* the data follows at +16 */
    struct NvmRequestHead head;
    uint32_t handle;
    uint32_t count;
    uint32_t size; /* used as a signed 16-bit value */
};
struct NvmReadRequest {
    struct NvmRequestHead head;
    uint32_t size; /* used as a signed 16-bit value */
    uint32_t handle;
    uint32_t count;
};
struct NvmFindNextRequest { /* the handle where the find reply carries it */
    struct NvmRequestHead head;
    uint8_t pad[84];
    int32_t searchHandle;
};
struct NvmSyncDataRequest { /* the sync item follows at +8 */
    struct NvmRequestHead head;
    uint32_t totalLength;
};

struct NvmStatusReply { /* CLOSE, SEEK, REMOVE, LOAD, SYNC_* and refusals */
    uint32_t op;
    uint32_t status;
};
struct NvmCountReply { /* OPEN (handle) and WRITE (items written) */
    uint32_t op;
    uint32_t status;
    uint32_t value;
};
struct NvmFindReply {
    uint32_t op;
    char name[68];
    uint32_t time;
    uint32_t date;
    uint32_t size;
    uint32_t zero1;
    int32_t searchHandle; /* -1 when none */
    uint32_t zero2;
    uint32_t status;
};
struct NvmReadReply {
    uint32_t op;
    uint32_t byteCount;
    uint32_t status;
    uint32_t itemsRead;
    uint8_t data[NVM_MAX_PACKET];
};
struct NvmRtcReply {
    uint32_t op;
    uint32_t status;
    uint8_t second;
    uint8_t minute;
    uint8_t hour;
    uint8_t day;
    uint8_t month; /* 0-11 */
    uint8_t zero;
    uint16_t yearsSince1900;
};

#ifdef __cplusplus
static_assert(sizeof(NvmRequestHead) == 4 && sizeof(NvmOpenRequest) == 70 && offsetof(NvmOpenRequest, name) == 4);
static_assert(sizeof(NvmHandleRequest) == 8 && sizeof(NvmSeekRequest) == 16 && offsetof(NvmSeekRequest, origin) == 12);
static_assert(sizeof(NvmWriteRequest) == 16 && offsetof(NvmWriteRequest, count) == 8 && offsetof(NvmWriteRequest, size) == 12);
static_assert(sizeof(NvmReadRequest) == 16 && offsetof(NvmReadRequest, size) == 4 && offsetof(NvmReadRequest, handle) == 8);
static_assert(sizeof(NvmFindNextRequest) == 92 && offsetof(NvmFindNextRequest, searchHandle) == 88);
static_assert(sizeof(NvmSyncDataRequest) == 8);
static_assert(sizeof(NvmStatusReply) == 8 && sizeof(NvmCountReply) == 12);
static_assert(sizeof(NvmFindReply) == 100 && offsetof(NvmFindReply, time) == 72 && offsetof(NvmFindReply, size) == 80 &&
              offsetof(NvmFindReply, searchHandle) == 88 && offsetof(NvmFindReply, status) == 96);
static_assert(sizeof(NvmReadReply) == NVM_MAX_REPLY && offsetof(NvmReadReply, data) == 16);
static_assert(sizeof(NvmRtcReply) == 16 && offsetof(NvmRtcReply, second) == 8 && offsetof(NvmRtcReply, yearsSince1900) == 14);
#endif

/* Serves one request of `requestLength` bytes into `reply` (room for
 * NVM_MAX_REPLY bytes); returns the reply's length. source is 1 for the CP. */
int HandleReqBufferAndResponse(int source, const uint8_t *request, size_t requestLength, uint8_t *reply);

/* Forgets the CP's open search (start-up and link-down close it). */
void NvmServerResetSearch(void);

#ifdef __cplusplus
}
#endif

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

/* Serves one request of `requestLength` bytes into `reply` (room for
 * NVM_MAX_REPLY bytes); returns the reply's length. source is 1 for the CP. */
int HandleReqBufferAndResponse(int source, const uint8_t *request, size_t requestLength, uint8_t *reply);

/* Forgets the CP's open search (start-up and link-down close it). */
void NvmServerResetSearch(void);

#ifdef __cplusplus
}
#endif

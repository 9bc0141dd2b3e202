#pragma once
/* The status words of the NVM file server's replies. */

#define NVM_STATUS_OK 0x10000u
#define NVM_STATUS_FAIL 0x10002u
#define NVM_STATUS_CLOSE_FAIL 0x10019u

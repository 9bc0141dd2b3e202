/*
 * Declares a small class hierarchy in plain C: a base record holds size, position and a table of
 * function pointers, and each variant has that record at its very start, directly or through the
 * vector buffer. One set of SysBuffer calls can therefore take any variant through a base pointer.
 * Segment and parse buffers point to a parent instead of to data, so buffers can be stacked. Smart
 * blocks stand apart, sharing nothing with the base record.
 */
#pragma once
/* Buffers: one abstract kind with five variants (byte, vector, vector-2,
 * segment, parse) that hand out their unread or unwritten part as chunks
 * for scatter/gather calls; copy helpers; reference-counted smart blocks. */
#include <pthread.h>
#include <stdint.h>

#include "device/imsagent/sys/sysapi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SysBuf SysBuf;

/* GetVector results. */
enum { SYS_BUF_END = 0, SYS_BUF_CHAINED = 1, SYS_BUF_MORE = 2 };

typedef struct SysBufOps {
    int (*GetVector)(SysBuf *buf, SysChunk *chunks, int *pChunkCount);
    /* The amount is signed while sizes and positions are unsigned, so one call can express at most
       2147483647 bytes forward. */
    int32_t (*SeekPosition)(SysBuf *buf, int relative, int32_t amount);
    void (*SetIoResult)(SysBuf *buf, int result);
    void (*SetCapacity)(SysBuf *buf, uint32_t size);
} SysBufOps;

struct SysBuf {
    void *ListNode;
    uint32_t BufSize;
    uint32_t Chaining;
    uint32_t CurrPosition;
    void *UserData;
    int32_t IoResult;
    uint32_t Reserved;
    const SysBufOps *pOps;
};

typedef struct SysByteBuffer {
    SysBuf SysBuf;
    uint8_t *pData;
} SysByteBuffer;

/* In a chunk list, length 0 with a non-null address is a nested SysBuf. */
typedef struct SysVectorBuffer {
    SysBuf SysBuf;
    uint32_t ChunkCount;
    SysChunk *ChunkList;
    uint32_t CurrChunk;
    uint32_t CurrPosInChunk;
} SysVectorBuffer;

typedef struct SysVector2Buffer {
    SysVectorBuffer Vector;
    /* The chunk array lives inside the buffer, which is why Init and Set take no list or count. */
    SysChunk Chunks[2];
} SysVector2Buffer;

typedef struct SysSegBuffer {
    SysBuf SysBuf;
    /* Held by pointer, so the parent has to outlive the segment. In C++ the member above hides the
       type of the same name; the struct keyword still reaches the type. */
    struct SysBuf *pParent;
    uint32_t SegPos;
} SysSegBuffer;

/* Returns nothing, so a refill that fails can only show it through the parent or the context. */
typedef void (*SysParseRefill)(SysBuf *parent, void *context);

typedef struct SysParseBuffer {
    SysBuf SysBuf;
    struct SysBuf *pParent;
    SysParseRefill Refill;
    void *Context;
} SysParseBuffer;

SysByteBuffer *SysByteBuffer_Init(SysByteBuffer *buf, void *data, uint32_t size, uint32_t chaining);
void SysByteBuffer_Set(SysByteBuffer *buf, void *data, uint32_t size, uint32_t chaining);
SysVectorBuffer *SysVectorBuffer_Init(SysVectorBuffer *buf, SysChunk *chunks, uint32_t count, uint32_t chaining);
void SysVectorBuffer_Set(SysVectorBuffer *buf, SysChunk *chunks, uint32_t count, uint32_t chaining);
SysVector2Buffer *SysVector2Buffer_Init(SysVector2Buffer *buf, uint32_t chaining);
void SysVector2Buffer_Set(SysVector2Buffer *buf, uint32_t chaining);
SysSegBuffer *SysSegBuffer_Init(SysSegBuffer *seg, SysBuf *parent, uint32_t segPos, uint32_t length,
                                uint32_t chaining);
SysParseBuffer *SysParseBuffer_Init(SysParseBuffer *parse, SysBuf *parent, SysParseRefill refill);
SysParseBuffer *SysParseBuffer_InitEx(SysParseBuffer *parse, SysBuf *parent, SysParseRefill refill, void *context);

int SysBuffer_GetVector(SysBuf *buf, SysChunk *chunks, int *pChunkCount, int *pLast);
int32_t SysBuffer_SeekPosition(SysBuf *buf, int relative, int32_t amount);
void SysBuffer_SetIoResult(SysBuf *buf, int result);
void SysBuffer_SetCapacity(SysBuf *buf, uint32_t size);
void *SysBuffer_SetUserData(SysBuf *buf, void *data);
int SysBuffer_IsFull(SysBuf *buf);
SysRet SysBuffer_CopyToMem(void *dst, uint32_t *pLength, SysBuf *buf);
SysRet SysBuffer_CopyFromMem(SysBuf *buf, const void *src, uint32_t *pLength);
SysRet SysBuffer_Bufcpy(SysBuf *dst, SysBuf *src, int *pMore);

typedef struct SysSmartReleaseTable {
    void (*Release)(void *block);
} SysSmartReleaseTable;

/* Placed in front of the user's memory. */
typedef struct SysSmartBuf {
    /* An initialized mutex must not be copied or moved, which pins the whole block to its address. */
    pthread_mutex_t Mutex;
    int32_t RefCount;
    const SysSmartReleaseTable *pRelease;
} SysSmartBuf;

SysRet Sys_SmartBuf_Initialize(SysSmartBuf *block, const SysSmartReleaseTable *releaseTable);
void *Sys_SmartBuf_MallocImpl(uint32_t size, uint32_t headerSize);
/* Takes the header's address, not that of the user's memory behind it; the same holds for
   FreeImpl. */
void Sys_SmartBuf_IncrRefImpl(SysSmartBuf *block);
void Sys_SmartBuf_FreeImpl(SysSmartBuf *block);

#ifdef __cplusplus
}
#endif

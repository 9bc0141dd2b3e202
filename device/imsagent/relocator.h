#pragma once
/* Relocation of IMS structures that hold pointers: a type function names a
 * structure's pointer and string fields once; the same function then drives
 * splitting into vectors, copying into one flat block, and fixing the
 * pointers of a received block or of received vectors. Received data is
 * outside input: every position and size is checked against its block. */
#include <stdint.h>

#include "device/imsagent/sys/sysapi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RelocCtx RelocCtx;

/* set != 0: the field takes *value; otherwise *value receives the field. */
typedef void (*RelocAccessor)(void *field, int set, void **value);
typedef int (*RelocTypeFunc)(RelocCtx *ctx, void *structure, uint32_t size);
typedef void (*RelocPtrVisitor)(RelocCtx *ctx, void *field, uint32_t blockSize, uint32_t alignment,
                                RelocAccessor accessor, int optional);
typedef void (*RelocStrVisitor)(RelocCtx *ctx, void *field, int optional);

struct RelocCtx {
    RelocPtrVisitor PtrVisitor;
    RelocStrVisitor StrVisitor;
    void *Root;
    SysChunk *Vectors;
    uint8_t *Flat;
    uint32_t Capacity;
    uint64_t Position;
    int32_t Status;
};

void relocator_InitCtx(RelocCtx *ctx, RelocPtrVisitor pointerVisitor, RelocStrVisitor stringVisitor);
void relocator_SetOrGetVoidPtr(void *field, int set, void **value);
void relocator_SetOrGetCharPtr(void *field, int set, void **value);
void relocator_SetOrGetSysParamPtr(void *field, int set, void **value);
int relocator_RelocPtr(RelocCtx *ctx, void *field, uint32_t blockSize, uint32_t alignment, RelocAccessor accessor,
                       RelocTypeFunc nested);
int relocator_RelocOptPtr(RelocCtx *ctx, void *field, uint32_t blockSize, uint32_t alignment,
                          RelocAccessor accessor, RelocTypeFunc nested);
int relocator_RelocStr(RelocCtx *ctx, void *field);
int relocator_RelocOptStr(RelocCtx *ctx, void *field);

/* Returns the number of vectors (all of them, also past the capacity). */
int Relocator_Vectorize(void *root, uint32_t size, SysChunk *vectors, uint32_t capacity, uint32_t *pCount,
                        RelocTypeFunc typeFunc);
/* 0 when the layout fitted the capacity, -27 when not (*pLength says how much it needs). */
int Relocator_Copy(void *root, uint32_t size, void *flat, uint32_t capacity, uint32_t *pLength,
                   RelocTypeFunc typeFunc);
/* size: the root's size. A received block is outside input, so its length
 * comes too: 0, or -27 when the root, a block or a string would pass its
 * end (every pointer of the block is then null). */
int Relocator_FixPtr(void *flat, uint32_t size, uint32_t blockLength, RelocTypeFunc typeFunc);
/* size: the root's size. 0, or -27 when a vector is shorter than its block. */
int Relocator_FixPtrFromVector(SysChunk *vectors, uint32_t size, uint32_t count, uint32_t *pUsed,
                               RelocTypeFunc typeFunc);

/* Entries of every IMS list. */
#define IMS_LIST_ENTRY_SIZE 24
#define IMS_CALL_INFO_SIZE 1736
#define IMS_USSD_OPT_SIZE 12

int ims_RelocMediaParamsList(RelocCtx *ctx, void *structure, uint32_t size);
int ims_RelocMediaConfigList(RelocCtx *ctx, void *structure, uint32_t size);
int ims_RelocCallConfigList(RelocCtx *ctx, void *structure, uint32_t size);
int ims_RelocSSConfigList(RelocCtx *ctx, void *structure, uint32_t size);
int ims_RelocCallInfo(RelocCtx *ctx, void *structure, uint32_t size);
int ims_RelocUSSDOptParam(RelocCtx *ctx, void *structure, uint32_t size);
int ims_RelocSSInfo(RelocCtx *ctx, void *structure, uint32_t size);

#ifdef __cplusplus
}
#endif

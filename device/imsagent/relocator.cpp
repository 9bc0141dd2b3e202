/*
 * Walks a structure's pointer and string fields through a pair of visitor functions, so that one
 * type function serves four jobs: listing the pieces as vectors, packing them into one block, and
 * repairing the pointers of a received block or vector list. An entry point fills a RelocCtx with
 * the visitors for its job, handles the root, then runs the type function, which calls back into
 * relocator_RelocPtr and its siblings. Position is the shared cursor: bytes for flat blocks,
 * entries for vectors. Reading works because fields are visited in the order in which they were
 * written.
 */
#include "device/imsagent/relocator.h"

#include <string.h>

namespace {

void *getValue(void *field, RelocAccessor accessor)
{
    void *value = nullptr;
    accessor(field, 0, &value);
    return value;
}

void setValue(void *field, RelocAccessor accessor, void *value)
{
    accessor(field, 1, &value);
}

uint64_t alignUp(uint64_t position, uint32_t alignment)
{
    // Division lets the alignment be something other than a power of two: 13 with alignment 8
    // gives 20 / 8 * 8 = 16. Alignment 0 leaves here, before it could divide.
    if (alignment <= 1)
        return position;
    return (position + alignment - 1) / alignment * alignment;
}

/* ---- splitting ---- */
void addVector(RelocCtx *ctx, void *address, size_t length)
{
    // Position advances even when the array is full or absent, which is how the caller learns the
    // count needed. A null address still takes an entry, of length 0, so the reader stays in step
    // with the fields.
    if (ctx->Vectors && ctx->Position < ctx->Capacity) {
        ctx->Vectors[ctx->Position].pAddr = address;
        ctx->Vectors[ctx->Position].Length = address ? length : 0;
    }
    ++ctx->Position;
}

void vectorizePtr(RelocCtx *ctx, void *field, uint32_t blockSize, uint32_t, RelocAccessor accessor, int)
{
    addVector(ctx, getValue(field, accessor), blockSize);
}

void vectorizeStr(RelocCtx *ctx, void *field, int)
{
    char *text = *static_cast<char **>(field);
    // The terminator is part of the length because fixStrFromVector looks for it inside the
    // vector.
    addVector(ctx, text, text ? strlen(text) + 1 : 0);
}

/* ---- flat copy ---- */
void putBytes(RelocCtx *ctx, const void *source, uint64_t length)
{
    // A piece is stored whole or not at all, but Position moves either way and ends as the size
    // needed. Once it has passed Capacity, no later piece is stored. A null source gives zeroed
    // bytes.
    if (ctx->Position + length <= ctx->Capacity) {
        if (source)
            memcpy(ctx->Flat + ctx->Position, source, length);
        else
            memset(ctx->Flat + ctx->Position, 0, length);
    }
    ctx->Position += length;
}

// An optional field starts with one byte, 1 or 0, which takePresence reads back; an absent field
// takes up nothing more.
bool putPresence(RelocCtx *ctx, const void *value)
{
    uint8_t present = value ? 1 : 0;
    putBytes(ctx, &present, 1);
    return present != 0;
}

void copyPtr(RelocCtx *ctx, void *field, uint32_t blockSize, uint32_t alignment, RelocAccessor accessor, int optional)
{
    void *value = getValue(field, accessor);
    if (optional && !putPresence(ctx, value))
        return;
    // The presence byte comes before the padding, and fixPtr keeps that order. What gets aligned
    // is the offset within Flat, so the block itself must start at a suitably aligned address.
    ctx->Position = alignUp(ctx->Position, alignment);
    putBytes(ctx, value, blockSize);
}

// A null string that is not optional is written as a lone terminator, so it comes back as an empty
// string and not as null.
void copyStr(RelocCtx *ctx, void *field, int optional)
{
    char *text = *static_cast<char **>(field);
    if (optional && !putPresence(ctx, text))
        return;
    if (text)
        putBytes(ctx, text, strlen(text) + 1);
    else
        putBytes(ctx, "", 1);
}

/* ---- fixing a flat block ---- */
void fixFail(RelocCtx *ctx)
{
    ctx->Status = SYS_EMSGSIZE;
}

// False means either an absent field or a block that has run out; Status tells the two apart.
bool takePresence(RelocCtx *ctx)
{
    if (ctx->Position >= ctx->Capacity) {
        fixFail(ctx);
        return false;
    }
    return ctx->Flat[ctx->Position++] != 0;
}

void fixPtr(RelocCtx *ctx, void *field, uint32_t blockSize, uint32_t alignment, RelocAccessor accessor, int optional)
{
    // Status is tested first, so after one failure no more of the block is read and the fields
    // visited later become null.
    if (ctx->Status != 0 || (optional && !takePresence(ctx)) || ctx->Status != 0) {
        setValue(field, accessor, nullptr);
        return;
    }
    uint64_t at = alignUp(ctx->Position, alignment);
    // The sum is 64-bit, so a blockSize near UINT32_MAX cannot wrap round and pass the test.
    if (at + blockSize > ctx->Capacity) {
        fixFail(ctx);
        setValue(field, accessor, nullptr);
        return;
    }
    setValue(field, accessor, ctx->Flat + at);
    ctx->Position = at + blockSize;
}

void fixStr(RelocCtx *ctx, void *field, int optional)
{
    auto **slot = static_cast<char **>(field);
    if (ctx->Status != 0 || (optional && !takePresence(ctx)) || ctx->Status != 0) {
        *slot = nullptr;
        return;
    }
    // Position starts within Capacity and moves only after a bounds check, so this cannot
    // underflow. If strnlen returns left, the rest of the block has no terminator; that also
    // covers left being 0.
    uint64_t left = ctx->Capacity - ctx->Position;
    char *text = reinterpret_cast<char *>(ctx->Flat + ctx->Position);
    size_t length = strnlen(text, left);
    if (length == left) {
        fixFail(ctx);
        *slot = nullptr;
        return;
    }
    *slot = text;
    ctx->Position += length + 1;
}

/* ---- fixing from vectors ---- */
SysChunk *nextVector(RelocCtx *ctx)
{
    if (ctx->Position >= ctx->Capacity)
        return nullptr;
    return &ctx->Vectors[ctx->Position++];
}

void fixPtrFromVector(RelocCtx *ctx, void *field, uint32_t blockSize, uint32_t, RelocAccessor accessor, int)
{
    SysChunk *v = ctx->Status == 0 ? nextVector(ctx) : nullptr;
    // A longer vector is accepted, but a shorter one would let the nested walk read past its end.
    // An empty vector, or having none left, gives a null pointer without changing Status.
    if (v && v->pAddr && v->Length < blockSize) {
        fixFail(ctx);
        v = nullptr;
    }
    setValue(field, accessor, v && v->Length ? v->pAddr : nullptr);
}

void fixStrFromVector(RelocCtx *ctx, void *field, int)
{
    SysChunk *v = ctx->Status == 0 ? nextVector(ctx) : nullptr;
    // The scan stops at Length, so equality means no terminator was found: "ab" in 3 bytes gives 2
    // and passes, in 2 bytes it gives 2 and fails.
    if (v && v->pAddr && strnlen(static_cast<char *>(v->pAddr), v->Length) == v->Length) {
        fixFail(ctx);
        v = nullptr;
    }
    *static_cast<char **>(field) = v && v->Length ? static_cast<char *>(v->pAddr) : nullptr;
}

/* Sizes read from a structure may be from outside: never let them wrap. */
uint32_t listBytes(uint64_t count)
{
    // A count of 178956971 makes 4294967304 bytes, which would wrap to 8 in 32 bits; it becomes
    // UINT32_MAX instead.
    uint64_t bytes = count * IMS_LIST_ENTRY_SIZE;
    return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

uint32_t word32(const void *structure, size_t offset)
{
    uint32_t v;
    // Copying the bytes avoids an unaligned read, as the offset comes from a wire layout and not
    // from a C type.
    memcpy(&v, static_cast<const uint8_t *>(structure) + offset, sizeof v);
    return v;
}

/* Entries whose data pointer at 8 has its length at 16. */
int relocDataList(RelocCtx *ctx, void *structure, uint32_t size)
{
    auto *entries = static_cast<uint8_t *>(structure);
    // A trailing part of an entry is ignored: a size of 60 visits the entries at 0 and 24.
    for (uint32_t i = 0; i + IMS_LIST_ENTRY_SIZE <= size; i += IMS_LIST_ENTRY_SIZE) {
        uint32_t length = word32(entries + i, 16);
        // An empty entry adds no block. The length travels with the entry, so writer and reader
        // skip the same ones.
        if (length == 0)
            continue;
        relocator_RelocPtr(ctx, entries + i + 8, length, 4, relocator_SetOrGetSysParamPtr, nullptr);
    }
    return 0;
}

}  // namespace

extern "C" {

void relocator_InitCtx(RelocCtx *ctx, RelocPtrVisitor pointerVisitor, RelocStrVisitor stringVisitor)
{
    memset(ctx, 0, sizeof *ctx);
    ctx->PtrVisitor = pointerVisitor;
    ctx->StrVisitor = stringVisitor;
}

void relocator_SetOrGetVoidPtr(void *field, int set, void **value)
{
    if (set)
        memcpy(field, value, sizeof(void *));
    else
        memcpy(value, field, sizeof(void *));
}

void relocator_SetOrGetCharPtr(void *field, int set, void **value)
{
    relocator_SetOrGetVoidPtr(field, set, value);
}

void relocator_SetOrGetSysParamPtr(void *field, int set, void **value)
{
    relocator_SetOrGetVoidPtr(field, set, value);
}

int relocator_RelocPtr(RelocCtx *ctx, void *field, uint32_t blockSize, uint32_t alignment, RelocAccessor accessor,
                       RelocTypeFunc nested)
{
    // The visitor must run before the field is read again. When fixing, it has just put the new
    // address there, so nested walks the received data; after a failure the field is null and the
    // descent ends.
    ctx->PtrVisitor(ctx, field, blockSize, alignment, accessor, 0);
    void *value = getValue(field, accessor);
    if (nested && value)
        return nested(ctx, value, blockSize);
    return 0;
}

int relocator_RelocOptPtr(RelocCtx *ctx, void *field, uint32_t blockSize, uint32_t alignment,
                          RelocAccessor accessor, RelocTypeFunc nested)
{
    ctx->PtrVisitor(ctx, field, blockSize, alignment, accessor, 1);
    void *value = getValue(field, accessor);
    if (nested && value)
        return nested(ctx, value, blockSize);
    return 0;
}

int relocator_RelocStr(RelocCtx *ctx, void *field)
{
    ctx->StrVisitor(ctx, field, 0);
    return 0;
}

int relocator_RelocOptStr(RelocCtx *ctx, void *field)
{
    ctx->StrVisitor(ctx, field, 1);
    return 0;
}

int Relocator_Vectorize(void *root, uint32_t size, SysChunk *vectors, uint32_t capacity, uint32_t *pCount,
                        RelocTypeFunc typeFunc)
{
    RelocCtx ctx;
    relocator_InitCtx(&ctx, vectorizePtr, vectorizeStr);
    ctx.Root = root;
    ctx.Vectors = vectors;
    ctx.Capacity = capacity;
    // The root takes vector 0, where Relocator_FixPtrFromVector expects it. The vectors point into
    // the caller's memory, which must outlive them.
    addVector(&ctx, root, size);
    if (root && typeFunc)
        typeFunc(&ctx, root, size);
    if (pCount)
        *pCount = static_cast<uint32_t>(ctx.Position);
    return static_cast<int>(ctx.Position);
}

// As an example, take a 24-byte root, the optional string "ab" and a 10-byte block aligned to 8.
// The presence byte is at 24, the text at 25 to 27, the block at 32, and the total is 42.
int Relocator_Copy(void *root, uint32_t size, void *flat, uint32_t capacity, uint32_t *pLength,
                   RelocTypeFunc typeFunc)
{
    RelocCtx ctx;
    relocator_InitCtx(&ctx, copyPtr, copyStr);
    ctx.Root = root;
    ctx.Flat = static_cast<uint8_t *>(flat);
    ctx.Capacity = capacity;
    putBytes(&ctx, root, size);
    if (root && typeFunc)
        typeFunc(&ctx, root, size);
    uint64_t total = ctx.Position;
    if (pLength)
        *pLength = total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
    if (total > capacity)
        return SYS_EMSGSIZE;
    // The copied structures still hold the source's addresses; this second walk turns them to
    // their places in flat.
    return Relocator_FixPtr(flat, size, static_cast<uint32_t>(total), typeFunc);
}

int Relocator_FixPtr(void *flat, uint32_t size, uint32_t blockLength, RelocTypeFunc typeFunc)
{
    if (!flat || size > blockLength)
        return SYS_EMSGSIZE;
    RelocCtx ctx;
    relocator_InitCtx(&ctx, fixPtr, fixStr);
    ctx.Root = flat;
    ctx.Flat = static_cast<uint8_t *>(flat);
    ctx.Capacity = blockLength;
    // The root has been checked against the block's length, so the first field's data is looked
    // for right behind it.
    ctx.Position = size;
    if (typeFunc)
        typeFunc(&ctx, flat, size);
    return ctx.Status;
}

int Relocator_FixPtrFromVector(SysChunk *vectors, uint32_t size, uint32_t count, uint32_t *pUsed,
                               RelocTypeFunc typeFunc)
{
    if (pUsed)
        *pUsed = 0;
    if (count == 0 || !vectors[0].pAddr || vectors[0].Length < size)
        return SYS_EMSGSIZE;
    RelocCtx ctx;
    relocator_InitCtx(&ctx, fixPtrFromVector, fixStrFromVector);
    ctx.Root = vectors[0].pAddr;
    ctx.Vectors = vectors;
    ctx.Capacity = count;
    // Vector 0 is the root and already used, so *pUsed counts it too.
    ctx.Position = 1;
    if (typeFunc)
        typeFunc(&ctx, vectors[0].pAddr, size);
    if (pUsed)
        *pUsed = static_cast<uint32_t>(ctx.Position);
    return ctx.Status;
}

int ims_RelocMediaConfigList(RelocCtx *ctx, void *structure, uint32_t size)
{
    return relocDataList(ctx, structure, size);
}

int ims_RelocCallConfigList(RelocCtx *ctx, void *structure, uint32_t size)
{
    return relocDataList(ctx, structure, size);
}

int ims_RelocSSConfigList(RelocCtx *ctx, void *structure, uint32_t size)
{
    return relocDataList(ctx, structure, size);
}

int ims_RelocMediaParamsList(RelocCtx *ctx, void *structure, uint32_t size)
{
    auto *entries = static_cast<uint8_t *>(structure);
    // Each entry has its count at 0 and its pointer at 16. A count of 0 is still visited, as an
    // empty block, unlike in relocDataList.
    for (uint32_t i = 0; i + IMS_LIST_ENTRY_SIZE <= size; i += IMS_LIST_ENTRY_SIZE)
        relocator_RelocPtr(ctx, entries + i + 16, listBytes(word32(entries + i, 0)), 8, relocator_SetOrGetVoidPtr,
                           ims_RelocMediaConfigList);
    return 0;
}

int ims_RelocCallInfo(RelocCtx *ctx, void *structure, uint32_t size)
{
    // A structure too short to hold the count at 1664 and the pointer at 1688 is left alone.
    if (size < IMS_CALL_INFO_SIZE)
        return 0;
    auto *info = static_cast<uint8_t *>(structure);
    return relocator_RelocPtr(ctx, info + 1688, listBytes(word32(info, 1664)), 8, relocator_SetOrGetVoidPtr,
                              ims_RelocMediaParamsList);
}

// The string pointer is the structure's first field, so the structure's address serves as the
// field's address.
int ims_RelocUSSDOptParam(RelocCtx *ctx, void *structure, uint32_t)
{
    if (structure)
        relocator_RelocOptStr(ctx, structure);
    return 0;
}

// Follows no pointers, so the root's own bytes are the whole transfer.
int ims_RelocSSInfo(RelocCtx *, void *, uint32_t)
{
    return 0;
}

}  // extern "C"

/*
 * Gives byte arrays, chunk lists, windows and refillable sources one cursor interface, through a
 * table of four functions in each header. GetVector lends pointers to the bytes at the current
 * position without moving it, so a user must seek by what it used before asking again; the copy
 * loops and the dump at the end all work this way. Windows and parse buffers hold no bytes and
 * move their parent's position, so views of one parent share that state. The handlers cast a
 * header to its full type, which needs the header to be the first member.
 */
#include "device/imsagent/sys/sysbuf.h"

#include <string.h>

#include "device/imsagent/sys/sysdump.h"

namespace {

const char kPrefix[] = "";
const uint8_t kZeros[128] = {};

void badArg(const char *func, const char *what)
{
    SysDebug_Print(5, "%s[SYSBUF] %s: %s", kPrefix, func, what);
}

// Out-of-range moves are cut, not refused: at position 6 of 10, a relative 7 lands on 10 and an
// absolute -3 lands on 0. The sum is 64 bits wide, so it cannot overflow.
uint32_t clampPosition(const SysBuf *buf, int relative, int32_t amount)
{
    int64_t target = relative ? static_cast<int64_t>(buf->CurrPosition) + amount : amount;
    if (target < 0)
        target = 0;
    if (target > buf->BufSize)
        target = buf->BufSize;
    return static_cast<uint32_t>(target);
}

// A length of zero with an address marks a pointer to another buffer, so an empty memory chunk
// must have a null address.
bool isNested(const SysChunk &chunk)
{
    return chunk.Length == 0 && chunk.pAddr != nullptr;
}

// A nested buffer counts with its full size, not with what is left after its position.
uint64_t chunkSize(const SysChunk &chunk)
{
    return isNested(chunk) ? static_cast<SysBuf *>(chunk.pAddr)->BufSize : chunk.Length;
}

// Wipes the position, the I/O result and the user data too, so a buffer that is initialised again
// starts from nothing.
void clearHeader(SysBuf *buf, const SysBufOps *ops, uint32_t size, uint32_t chaining)
{
    memset(buf, 0, sizeof *buf);
    buf->pOps = ops;
    buf->BufSize = size;
    buf->Chaining = chaining;
}

/* ---- byte buffer ---- */

int byteGetVector(SysBuf *buf, SysChunk *chunks, int *pChunkCount)
{
    if (*pChunkCount < 1) {
        SysDebug_Print(5, "%s[SYSBUF] %s: Invalid ARG pChunkCount value[%d]", kPrefix, "SysByteBuffer_GetVector",
                       *pChunkCount);
        return 0;
    }
    if (buf->CurrPosition > buf->BufSize) {
        SysDebug_Print(5, "%s[SYSBUF] %s: CurrPosition[%d], BufSize[%d] check fail", kPrefix,
                       "SysByteBuffer_GetVector", buf->CurrPosition, buf->BufSize);
        *pChunkCount = 0;
        return 0;
    }
    auto *bytes = reinterpret_cast<SysByteBuffer *>(buf);
    chunks[0].pAddr = bytes->pData + buf->CurrPosition;
    // The single chunk is everything from the position to the end. At the end its length is zero
    // and the count becomes 0.
    chunks[0].Length = buf->BufSize - buf->CurrPosition;
    *pChunkCount = chunks[0].Length ? 1 : 0;
    return static_cast<int>(buf->Chaining);
}

int32_t byteSeek(SysBuf *buf, int relative, int32_t amount)
{
    uint32_t target = clampPosition(buf, relative, amount);
    // The distance really moved, after clamping and with its sign; going from 6 to a clamped 10
    // returns 4.
    int32_t moved = static_cast<int32_t>(static_cast<int64_t>(target) - buf->CurrPosition);
    buf->CurrPosition = target;
    return moved;
}

void storeResult(SysBuf *buf, int result)
{
    buf->IoResult = result;
}

// Refuses to cut below the position, which keeps the position within the size. A larger size is
// taken as given, so pData must really have that many bytes.
void byteSetCapacity(SysBuf *buf, uint32_t size)
{
    if (size < buf->CurrPosition) {
        SysDebug_Print(5, "%s[SYSBUF] %s: CurrPosition[%d], Size[%d] check Invalid ", kPrefix,
                       "SysByteBuffer_SetCapacity", buf->CurrPosition, size);
        return;
    }
    buf->BufSize = size;
}

const SysBufOps kByteOps = {byteGetVector, byteSeek, storeResult, byteSetCapacity};

/* ---- vector buffer ---- */

int vectorGetVector(SysBuf *buf, SysChunk *chunks, int *pChunkCount)
{
    auto *vec = reinterpret_cast<SysVectorBuffer *>(buf);
    int room = *pChunkCount;
    if (room < 1) {
        SysDebug_Print(5, "%s[SYSBUF] %s: Invalid ARG pChunkCount value[%d]", kPrefix, "SysVectorBuffer_GetVector",
                       room);
        return 0;
    }
    *pChunkCount = 0;
    if (vec->CurrChunk > vec->ChunkCount) {
        SysDebug_Print(5, "%s[SYSBUF] %s: CurrChunk[%d], ChunkCount[%d] check fail", kPrefix,
                       "SysVectorBuffer_GetVector", vec->CurrChunk, vec->ChunkCount);
        return 0;
    }
    int out = 0;
    uint32_t i = vec->CurrChunk;
    // Stops when the chunks end or the caller's array is full; the return value below tells the
    // two apart.
    for (; i < vec->ChunkCount && out < room; ++i) {
        SysChunk &chunk = vec->ChunkList[i];
        if (isNested(chunk)) {
            auto *nested = static_cast<SysBuf *>(chunk.pAddr);
            // The nested buffer writes straight into the unused part of the caller's array and
            // reports back how many entries it filled.
            int n = room - out;
            int r = nested->pOps->GetVector(nested, chunks + out, &n);
            out += n;
            // The nested buffer has more to give, so later chunks must wait or bytes would come
            // out of order.
            if (r == SYS_BUF_MORE) {
                *pChunkCount = out;
                return SYS_BUF_MORE;
            }
            continue;
        }
        // Only the chunk under the cursor starts part-way. Nested buffers need no offset, since
        // vectorPlace has already moved their own positions.
        size_t offset = i == vec->CurrChunk ? vec->CurrPosInChunk : 0;
        if (chunk.Length > offset) {
            chunks[out].pAddr = static_cast<uint8_t *>(chunk.pAddr) + offset;
            chunks[out].Length = chunk.Length - offset;
            ++out;
        }
    }
    *pChunkCount = out;
    return i < vec->ChunkCount ? SYS_BUF_MORE : static_cast<int>(buf->Chaining);
}

/* Puts the chunk cursor at an absolute position (already within the size). */
void vectorPlace(SysVectorBuffer *vec, uint32_t position)
{
    uint64_t left = position;
    // Starts from the end state, which stands if no chunk contains the position.
    vec->CurrChunk = vec->ChunkCount;
    vec->CurrPosInChunk = 0;
    bool placed = false;
    for (uint32_t i = 0; i < vec->ChunkCount; ++i) {
        SysChunk &chunk = vec->ChunkList[i];
        uint64_t size = chunkSize(chunk);
        // Nested buffers before the cursor are put at their end, the one under it at the offset,
        // and later ones at their start. vectorGetVector relies on this.
        uint64_t inChunk = placed ? 0 : (left < size ? left : size);
        if (isNested(chunk)) {
            auto *nested = static_cast<SysBuf *>(chunk.pAddr);
            nested->pOps->SeekPosition(nested, 0, static_cast<int32_t>(inChunk));
        }
        // With chunks of 4 and 6 bytes, position 5 gives chunk 1, offset 1, and position 4 gives
        // chunk 1, offset 0. Position 10 fits neither and leaves the cursor past the last chunk.
        // Empty chunks are passed over.
        if (!placed && left < size) {
            vec->CurrChunk = i;
            vec->CurrPosInChunk = static_cast<uint32_t>(left);
            placed = true;
        }
        if (!placed)
            left -= size;
    }
    vec->SysBuf.CurrPosition = position;
}

int32_t vectorSeek(SysBuf *buf, int relative, int32_t amount)
{
    uint32_t target = clampPosition(buf, relative, amount);
    int32_t moved = static_cast<int32_t>(static_cast<int64_t>(target) - buf->CurrPosition);
    vectorPlace(reinterpret_cast<SysVectorBuffer *>(buf), target);
    return moved;
}

// The result is also handed to the nested buffer under the cursor, since that is where the
// transfer was taking place.
void vectorSetIoResult(SysBuf *buf, int result)
{
    auto *vec = reinterpret_cast<SysVectorBuffer *>(buf);
    buf->IoResult = result;
    if (vec->CurrChunk < vec->ChunkCount && isNested(vec->ChunkList[vec->CurrChunk])) {
        auto *nested = static_cast<SysBuf *>(vec->ChunkList[vec->CurrChunk].pAddr);
        nested->pOps->SetIoResult(nested, result);
    }
}

// Shortens the list to the given size. Chunks of 4, 6 and 5 bytes cut to 7 become 4 and 3. It
// cannot grow a vector: a size above the sum of the chunks leaves that sum as the size.
void vectorSetCapacity(SysBuf *buf, uint32_t size)
{
    auto *vec = reinterpret_cast<SysVectorBuffer *>(buf);
    if (size < buf->CurrPosition) {
        SysDebug_Print(5, "%s[SYSBUF] %s: CurrPosition[%d], Size[%d] check Invalid ", kPrefix,
                       "SysVectorBuffer_SetCapacity", buf->CurrPosition, size);
        return;
    }
    uint64_t left = size;
    uint64_t total = 0;
    uint32_t used = 0;
    for (uint32_t i = 0; i < vec->ChunkCount && left > 0; ++i) {
        SysChunk &chunk = vec->ChunkList[i];
        uint64_t have = chunkSize(chunk);
        uint64_t keep = have < left ? have : left;
        if (isNested(chunk)) {
            auto *nested = static_cast<SysBuf *>(chunk.pAddr);
            if (keep != nested->BufSize)
                nested->pOps->SetCapacity(nested, static_cast<uint32_t>(keep));
        } else {
            // This writes into the caller's own chunk array, which the vector uses in place.
            chunk.Length = keep;
        }
        left -= keep;
        total += keep;
        used = i + 1;
    }
    // Chunks past the size leave the list: an emptied memory chunk would
    // read as a nested buffer.
    vec->ChunkCount = used;
    buf->BufSize = static_cast<uint32_t>(total);
    // The cursor may now lie at the new end or in a shortened chunk, so it is worked out again.
    vectorPlace(vec, buf->CurrPosition);
}

const SysBufOps kVectorOps = {vectorGetVector, vectorSeek, vectorSetIoResult, vectorSetCapacity};

/* ---- segment buffer ---- */

int segGetVector(SysBuf *buf, SysChunk *chunks, int *pChunkCount)
{
    auto *seg = reinterpret_cast<SysSegBuffer *>(buf);
    SysBuf *parent = seg->pParent;
    int room = *pChunkCount;
    *pChunkCount = 0;
    if (room < 1) {
        SysDebug_Print(5, "%s[SYSBUF] %s: Invalid ARG pChunkCount value[%d]", kPrefix, "SysSegBuffer_GetVector",
                       room);
        return 0;
    }
    // Both amounts are 64 bits wide, so a window position added to the segment's start cannot
    // wrap.
    uint64_t windowLeft = buf->BufSize - buf->CurrPosition;
    uint64_t parentPos = static_cast<uint64_t>(seg->SegPos) + buf->CurrPosition;
    uint64_t given = 0;
    if (windowLeft > 0 && parentPos < parent->BufSize) {
        // Another view may have moved the parent since the last call, so it is put back in step
        // before its chunks are taken.
        if (parent->CurrPosition != parentPos)
            parent->pOps->SeekPosition(parent, 0, static_cast<int32_t>(parentPos));
        int n = room;
        parent->pOps->GetVector(parent, chunks, &n);
        int out = 0;
        // The parent knows nothing of the window and may give more than it holds. The chunk that
        // crosses the window's end is shortened and any later ones are dropped.
        for (int i = 0; i < n && given < windowLeft; ++i) {
            if (chunks[i].Length > windowLeft - given)
                chunks[i].Length = static_cast<size_t>(windowLeft - given);
            given += chunks[i].Length;
            ++out;
        }
        *pChunkCount = out;
    } else if (windowLeft > 0 && !parent->Chaining) {
        // The window reaches past the parent's end: zero bytes fill the gap.
        chunks[0].pAddr = const_cast<uint8_t *>(kZeros);
        // At most 128 zero bytes are lent at a time: a gap of 300 is read as 128, 128 and 44, with
        // a seek between.
        chunks[0].Length = windowLeft < sizeof kZeros ? static_cast<size_t>(windowLeft) : sizeof kZeros;
        given = chunks[0].Length;
        *pChunkCount = 1;
    }
    // What is asked for next depends on the window, not on the parent: the parent's own return
    // value is ignored above.
    return given < windowLeft ? SYS_BUF_MORE : static_cast<int>(buf->Chaining);
}

int32_t segSeek(SysBuf *buf, int relative, int32_t amount)
{
    auto *seg = reinterpret_cast<SysSegBuffer *>(buf);
    int32_t moved = byteSeek(buf, relative, amount);
    uint64_t parentPos = static_cast<uint64_t>(seg->SegPos) + buf->CurrPosition;
    // The parent follows the window. A position in the zero-filled part has no counterpart in the
    // parent, which then stays where it was.
    if (parentPos <= seg->pParent->BufSize)
        seg->pParent->pOps->SeekPosition(seg->pParent, 0, static_cast<int32_t>(parentPos));
    return moved;
}

void segSetIoResult(SysBuf *buf, int result)
{
    buf->IoResult = result;
    SysBuf *parent = reinterpret_cast<SysSegBuffer *>(buf)->pParent;
    parent->pOps->SetIoResult(parent, result);
}

void segSetCapacity(SysBuf *buf, uint32_t size)
{
    auto *seg = reinterpret_cast<SysSegBuffer *>(buf);
    if (size < buf->CurrPosition) {
        SysDebug_Print(5, "%s[SYSBUF] %s: CurrPosition[%d], Size[%d] Check fail", kPrefix, "SysSegBuffer_SetCapacity",
                       buf->CurrPosition, size);
        return;
    }
    // A chaining parent never gets zero fill, so the window must end inside it: start 80 and size
    // 50 in a parent of 100 give 20.
    if (seg->pParent->Chaining && static_cast<uint64_t>(seg->SegPos) + size > seg->pParent->BufSize)
        size = seg->pParent->BufSize - seg->SegPos;
    buf->BufSize = size;
}

const SysBufOps kSegOps = {segGetVector, segSeek, segSetIoResult, segSetCapacity};

/* ---- parse buffer ---- */

void parseCopyBack(SysParseBuffer *parse)
{
    // Position and size are copies of the parent's. They must be refreshed after each change made
    // through this buffer, since generic code reads them straight from the header.
    parse->SysBuf.CurrPosition = parse->pParent->CurrPosition;
    parse->SysBuf.BufSize = parse->pParent->BufSize;
}

int parseGetVector(SysBuf *buf, SysChunk *chunks, int *pChunkCount)
{
    auto *parse = reinterpret_cast<SysParseBuffer *>(buf);
    SysBuf *parent = parse->pParent;
    int room = *pChunkCount;
    parent->pOps->GetVector(parent, chunks, pChunkCount);
    // While the parent has bytes the answer is always that more may follow; the true end shows
    // only on a call that finds nothing.
    if (*pChunkCount > 0)
        return SYS_BUF_MORE;
    if (!parse->Refill)
        return static_cast<int>(buf->Chaining);
    uint32_t before = parent->BufSize;
    parse->Refill(parent, parse->Context);
    // Growth of the parent is the only sign of success. A refill that adds nothing is dropped and
    // not called again, and the buffer ends where the parent ends.
    if (parent->BufSize <= before) {
        parse->Refill = nullptr;
        return static_cast<int>(buf->Chaining);
    }
    buf->BufSize = parent->BufSize;
    *pChunkCount = room;
    // The first call set the count to zero, so the room was restored before asking again.
    parent->pOps->GetVector(parent, chunks, pChunkCount);
    SYS_CONTRACT(*pChunkCount > 0, "!(*pChunkCount > 0)");
    return SYS_BUF_MORE;
}

int32_t parseSeek(SysBuf *buf, int relative, int32_t amount)
{
    auto *parse = reinterpret_cast<SysParseBuffer *>(buf);
    int32_t moved = parse->pParent->pOps->SeekPosition(parse->pParent, relative, amount);
    parseCopyBack(parse);
    return moved;
}

void parseSetIoResult(SysBuf *buf, int result)
{
    auto *parse = reinterpret_cast<SysParseBuffer *>(buf);
    buf->IoResult = result;
    parse->pParent->pOps->SetIoResult(parse->pParent, result);
}

// The parent may refuse the size, so its actual values are copied back instead of the requested
// one.
void parseSetCapacity(SysBuf *buf, uint32_t size)
{
    auto *parse = reinterpret_cast<SysParseBuffer *>(buf);
    parse->pParent->pOps->SetCapacity(parse->pParent, size);
    parseCopyBack(parse);
}

const SysBufOps kParseOps = {parseGetVector, parseSeek, parseSetIoResult, parseSetCapacity};

/* Moves bytes between memory and the buffer at its position, chunk by
 * chunk while the buffer has more; the bytes moved. */
uint32_t transfer(SysBuf *buf, uint8_t *mem, uint32_t length, bool intoBuffer)
{
    uint32_t done = 0;
    // Each round borrows up to eight chunks, copies what fits and then seeks by the bytes used. A
    // length of zero touches nothing.
    while (done < length) {
        SysChunk chunks[8];
        int n = 8;
        int r = buf->pOps->GetVector(buf, chunks, &n);
        uint32_t round = 0;
        for (int i = 0; i < n && done + round < length; ++i) {
            uint32_t left = length - done - round;
            uint32_t take = static_cast<uint32_t>(chunks[i].Length < left ? chunks[i].Length : left);
            if (intoBuffer)
                memcpy(chunks[i].pAddr, mem + done + round, take);
            else
                memcpy(mem + done + round, chunks[i].pAddr, take);
            round += take;
        }
        // A buffer may say that more follows and still lend no bytes; without this stop the loop
        // would spin forever.
        if (round == 0)
            break;
        buf->pOps->SeekPosition(buf, 1, static_cast<int32_t>(round));
        done += round;
        if (r != SYS_BUF_MORE)
            break;
    }
    return done;
}

uint32_t writeInto(SysBuf *buf, const uint8_t *src, uint32_t length)
{
    // The cast is harmless to the source: with true as the last argument, transfer only reads from
    // mem.
    return transfer(buf, const_cast<uint8_t *>(src), length, true);
}

}  // namespace

extern "C" {

/* ---- initialisers ---- */

SysByteBuffer *SysByteBuffer_Init(SysByteBuffer *buf, void *data, uint32_t size, uint32_t chaining)
{
    if (!buf) {
        badArg("SysByteBuffer_Init", "Invalid ARG pByteBuf");
        return nullptr;
    }
    // A null address is accepted for an empty buffer only.
    if (!data && size > 0) {
        badArg("SysByteBuffer_Init", "Invalid ARG pBytes");
        return nullptr;
    }
    if (chaining > 1) {
        badArg("SysByteBuffer_Init", "Invalid ARG Chaining");
        return nullptr;
    }
    clearHeader(&buf->SysBuf, &kByteOps, size, chaining);
    buf->pData = static_cast<uint8_t *>(data);
    return buf;
}

// Swaps the memory and keeps the position if it still fits: position 6 stays in 10 bytes but
// returns to 0 in 4. The I/O result and user data are kept.
void SysByteBuffer_Set(SysByteBuffer *buf, void *data, uint32_t size, uint32_t chaining)
{
    buf->pData = static_cast<uint8_t *>(data);
    buf->SysBuf.Chaining = chaining;
    buf->SysBuf.BufSize = size;
    if (buf->SysBuf.CurrPosition > size)
        buf->SysBuf.CurrPosition = 0;
}

SysVectorBuffer *SysVectorBuffer_Init(SysVectorBuffer *buf, SysChunk *chunks, uint32_t count, uint32_t chaining)
{
    if (!buf) {
        badArg("SysVectorBuffer_Init", "Invalid ARG pVectorBuf");
        return nullptr;
    }
    if (count == 0) {
        badArg("SysVectorBuffer_Init", "Invalid ARG ChunkCount");
        return nullptr;
    }
    if (!chunks) {
        badArg("SysVectorBuffer_Init", "Invalid ARG ChunkList");
        return nullptr;
    }
    if (chaining > 1) {
        badArg("SysVectorBuffer_Init", "Invalid ARG Chaining");
        return nullptr;
    }
    clearHeader(&buf->SysBuf, &kVectorOps, 0, chaining);
    buf->CurrChunk = 0;
    buf->CurrPosInChunk = 0;
    // The size is still zero here; Set adds up the chunks and places the cursor.
    SysVectorBuffer_Set(buf, chunks, count, chaining);
    return buf;
}

// Keeps the pointer to the chunk array, so the array must live as long as the vector. The total is
// taken now: if a nested buffer changes size later, this must be called again.
void SysVectorBuffer_Set(SysVectorBuffer *buf, SysChunk *chunks, uint32_t count, uint32_t chaining)
{
    buf->SysBuf.Chaining = chaining;
    buf->ChunkList = chunks;
    buf->ChunkCount = count;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i)
        total += chunkSize(chunks[i]);
    buf->SysBuf.BufSize = static_cast<uint32_t>(total);
    // Unlike the byte buffer, a position beyond the new total is not reset but stops the process,
    // since vectorPlace needs one within the size.
    SYS_CONTRACT(buf->SysBuf.CurrPosition <= buf->SysBuf.BufSize, "pVectorBuf->SysBuf.CurrPosition");
    vectorPlace(buf, buf->SysBuf.CurrPosition);
}

// The two chunks must be filled in before this call, because their sizes are added up at once and
// nested buffers among them are moved.
SysVector2Buffer *SysVector2Buffer_Init(SysVector2Buffer *buf, uint32_t chaining)
{
    if (!buf) {
        badArg("SysVector2Buffer_Init", "Invalid ARG pVectorBuf");
        return nullptr;
    }
    return SysVectorBuffer_Init(&buf->Vector, buf->Chunks, 2, chaining) ? buf : nullptr;
}

void SysVector2Buffer_Set(SysVector2Buffer *buf, uint32_t chaining)
{
    SysVectorBuffer_Set(&buf->Vector, buf->Chunks, 2, chaining);
}

SysSegBuffer *SysSegBuffer_Init(SysSegBuffer *seg, SysBuf *parent, uint32_t segPos, uint32_t length,
                                uint32_t chaining)
{
    if (!seg || !parent) {
        badArg("SysSegBuffer_Init", "Invalid ARG pBuffer");
        return nullptr;
    }
    if (segPos > parent->BufSize) {
        SysDebug_Print(5, "%s[SYSBUF] %s: Invalid ARG SegPos[%d], Larger than Capacity[%d]", kPrefix,
                       "SysSegBuffer_Init", segPos, parent->BufSize);
        return nullptr;
    }
    if (chaining > 1) {
        badArg("SysSegBuffer_Init", "Invalid ARG Chaining");
        return nullptr;
    }
    // A window may run past the end of a parent that does not chain, and the excess reads as
    // zeros. With a chaining parent it is cut instead.
    if (parent->Chaining && static_cast<uint64_t>(segPos) + length > parent->BufSize)
        length = parent->BufSize - segPos;
    clearHeader(&seg->SysBuf, &kSegOps, length, chaining);
    seg->pParent = parent;
    seg->SegPos = segPos;
    return seg;
}

SysParseBuffer *SysParseBuffer_InitEx(SysParseBuffer *parse, SysBuf *parent, SysParseRefill refill, void *context)
{
    if (!context) {
        badArg("SysParseBuffer_InitEx", "Invalid ARG ctx");
        return nullptr;
    }
    if (!SysParseBuffer_Init(parse, parent, refill))
        return nullptr;
    // Set last, because the plain initialiser clears the context.
    parse->Context = context;
    return parse;
}

SysParseBuffer *SysParseBuffer_Init(SysParseBuffer *parse, SysBuf *parent, SysParseRefill refill)
{
    if (!parse || !parent) {
        badArg("SysParseBuffer_Init", "Invalid ARG pBuffer");
        return nullptr;
    }
    // Starts as a mirror of the parent, at the parent's current position and not at zero. The
    // parent must outlive it.
    clearHeader(&parse->SysBuf, &kParseOps, parent->BufSize, parent->Chaining);
    parse->SysBuf.CurrPosition = parent->CurrPosition;
    parse->pParent = parent;
    parse->Refill = refill;
    parse->Context = nullptr;
    return parse;
}

/* ---- generic operations ---- */

int SysBuffer_GetVector(SysBuf *buf, SysChunk *chunks, int *pChunkCount, int *pLast)
{
    if (!buf) {
        badArg("SysBuffer_GetVector", "Invalid ARG pBuffer");
        return 0;
    }
    if (!pChunkCount) {
        badArg("SysBuffer_GetVector", "Invalid ARG pChunkCount");
        return 0;
    }
    if (!chunks) {
        badArg("SysBuffer_GetVector", "Invalid ARG pChunk");
        return 0;
    }
    int r = buf->pOps->GetVector(buf, chunks, pChunkCount);
    if (pLast)
        *pLast = r == 0 ? 1 : 0;
    // Past the argument checks, zero means that no bytes are available now although the end has
    // not been reached.
    return r == 0 || *pChunkCount > 0 ? 1 : 0;
}

int32_t SysBuffer_SeekPosition(SysBuf *buf, int relative, int32_t amount)
{
    if (!buf) {
        badArg("SysBuffer_SeekPosition", "ARG pBuffer Invalid");
        return 0;
    }
    return buf->pOps->SeekPosition(buf, relative, amount);
}

void SysBuffer_SetIoResult(SysBuf *buf, int result)
{
    if (buf)
        buf->pOps->SetIoResult(buf, result);
}

void SysBuffer_SetCapacity(SysBuf *buf, uint32_t size)
{
    // An unchanged size skips the handler, which for a vector would walk all the chunks.
    if (buf && size != buf->BufSize)
        buf->pOps->SetCapacity(buf, size);
}

// Returns the earlier pointer so that the caller can put it back or release it; the buffer itself
// only stores it.
void *SysBuffer_SetUserData(SysBuf *buf, void *data)
{
    void *previous = buf->UserData;
    buf->UserData = data;
    return previous;
}

int SysBuffer_IsFull(SysBuf *buf)
{
    if (!buf || buf->CurrPosition < buf->BufSize || !buf->Chaining)
        return 0;
    if (buf->pOps == &kParseOps && reinterpret_cast<SysParseBuffer *>(buf)->Refill) {
        // A refill may grow the parent first.
        SysChunk chunks[1];
        int n = 1;
        buf->pOps->GetVector(buf, chunks, &n);
    }
    // Checked again because the refill may just have made room. Only a chaining buffer can be
    // full; for others this is 0 even at the end.
    return buf->CurrPosition >= buf->BufSize && buf->Chaining ? 1 : 0;
}

// The length goes in as the room at dst and comes out as the bytes copied, which is less if the
// buffer ends first.
SysRet SysBuffer_CopyToMem(void *dst, uint32_t *pLength, SysBuf *buf)
{
    *pLength = transfer(buf, static_cast<uint8_t *>(dst), *pLength, false);
    return SYS_RET_OK;
}

SysRet SysBuffer_CopyFromMem(SysBuf *buf, const void *src, uint32_t *pLength)
{
    uint32_t done = writeInto(buf, static_cast<const uint8_t *>(src), *pLength);
    // When a buffer that does not chain runs out of room, the bytes that fit are already written,
    // the length is left as it was, and the overflow shows in IoResult, not in the return value.
    if (done < *pLength && !buf->Chaining) {
        buf->pOps->SetIoResult(buf, SYS_EMSGSIZE);
        return SYS_RET_OK;
    }
    *pLength = done;
    return SYS_RET_OK;
}

// Copies one source chunk at a time until the source ends or the destination is full. The flag
// behind pMore tells which: it is 0 only when the source reported its end and all its bytes were
// taken.
SysRet SysBuffer_Bufcpy(SysBuf *dst, SysBuf *src, int *pMore)
{
    int more = 1;
    for (;;) {
        SysChunk chunk;
        int n = 1;
        int r = src->pOps->GetVector(src, &chunk, &n);
        if (n == 0) {
            more = r == SYS_BUF_END ? 0 : 1;
            break;
        }
        uint32_t length = static_cast<uint32_t>(chunk.Length);
        uint32_t done = writeInto(dst, static_cast<const uint8_t *>(chunk.pAddr), length);
        // The source moves only by what the destination accepted. With 10 bytes offered and room
        // for 6, it stays at the seventh, and a later call with another destination can go on from
        // there.
        src->pOps->SeekPosition(src, 1, static_cast<int32_t>(done));
        if (done < length) {
            more = 1;
            break;
        }
        if (r != SYS_BUF_MORE) {
            more = r == SYS_BUF_END ? 0 : 1;
            break;
        }
    }
    if (pMore)
        *pMore = more;
    return SYS_RET_OK;
}

/* ---- smart blocks ---- */

namespace {
void my_Sys_SmartMalloc_Free(void *block)
{
    Sys_Free_CC(block, "my_Sys_SmartMalloc_Free", __LINE__);
}
const SysSmartReleaseTable kSmartMallocRelease = {my_Sys_SmartMalloc_Free};
}  // namespace

// The creator holds the first reference. The release table decides how the memory is given back,
// so a block from another source can bring its own.
SysRet Sys_SmartBuf_Initialize(SysSmartBuf *block, const SysSmartReleaseTable *releaseTable)
{
    block->RefCount = 1;
    block->pRelease = releaseTable;
    return pthread_mutex_init(&block->Mutex, nullptr) == 0 ? SYS_RET_OK : SYS_EFAIL;
}

// Allocates size bytes in all, header included, and returns the address behind the header. The
// reference calls take the address of the header, so a caller must step back by the same
// headerSize. The payload is not cleared.
void *Sys_SmartBuf_MallocImpl(uint32_t size, uint32_t headerSize)
{
    SYS_CONTRACT(headerSize >= sizeof(SysSmartBuf) && size >= headerSize,
                 "!(HeaderSize >= sizeof(SysSmartBuf) && Size >= HeaderSize)");
    auto *block = static_cast<SysSmartBuf *>(Sys_Malloc_CC(size, "Sys_SmartBuf_MallocImpl", __LINE__));
    if (!block)
        return nullptr;
    if (Sys_SmartBuf_Initialize(block, &kSmartMallocRelease) != SYS_RET_OK) {
        Sys_Free_CC(block, "Sys_SmartBuf_MallocImpl", __LINE__);
        return nullptr;
    }
    return reinterpret_cast<uint8_t *>(block) + headerSize;
}

void Sys_SmartBuf_IncrRefImpl(SysSmartBuf *block)
{
    pthread_mutex_lock(&block->Mutex);
    ++block->RefCount;
    pthread_mutex_unlock(&block->Mutex);
}

void Sys_SmartBuf_FreeImpl(SysSmartBuf *block)
{
    pthread_mutex_lock(&block->Mutex);
    // The count is read while the mutex is held, so exactly one caller sees it reach zero.
    int left = --block->RefCount;
    pthread_mutex_unlock(&block->Mutex);
    if (left <= 0) {
        // The mutex lies inside the block and must be unlocked before it is destroyed, and
        // destroyed before the memory goes.
        pthread_mutex_destroy(&block->Mutex);
        block->pRelease->Release(block);
    }
}

/* ---- the buffer dump ---- */

void SysDebug_DumpBuffer_Print(uint32_t flags, SysBuf *buffer, const char *format, ...)
{
    if (!buffer)
        return;
    // Without an ending chosen by the caller, a full chaining buffer is marked as continuing and
    // any other as finished. This check may run a refill, so it comes before the position and size
    // are read.
    if ((flags & 0x300) == 0)
        flags |= SysBuffer_IsFull(buffer) ? 0x300 : 0x200;
    if ((flags & 0xC00) == 0 && buffer->IoResult == SYS_EMSGSIZE)
        flags |= 0xC00;
    uint32_t saved = buffer->CurrPosition;
    // With 0x40 the dump shows what lies ahead of the position, otherwise what lies before it. At
    // position 6 of 10 that is the last 4 bytes or the first 6.
    uint32_t start = (flags & 0x40) ? saved : 0;
    uint32_t end = (flags & 0x40) ? buffer->BufSize : saved;
    uint32_t total = end > start ? end - start : 0;
    // The window is made before the debug mutex is taken: its checks log.
    SysSegBuffer seg;
    bool walkable = SysSegBuffer_Init(&seg, buffer, start, total, 0) != nullptr;
    va_list args;
    va_start(args, format);
    SysDump dump;
    if (SysDumpBegin(&dump, flags, total, format, &args)) {
        if (walkable) {
            for (;;) {
                SysChunk chunks[8];
                int n = 8;
                int r = seg.SysBuf.pOps->GetVector(&seg.SysBuf, chunks, &n);
                size_t round = 0;
                for (int i = 0; i < n; ++i) {
                    // Only the last chunk of the final round is flagged as last.
                    SysDumpChunk(&dump, static_cast<const uint8_t *>(chunks[i].pAddr), chunks[i].Length,
                                 r != SYS_BUF_MORE && i == n - 1);
                    round += chunks[i].Length;
                }
                if (n == 0 || round == 0 || r != SYS_BUF_MORE)
                    break;
                seg.SysBuf.pOps->SeekPosition(&seg.SysBuf, 1, static_cast<int32_t>(round));
            }
        }
        SysDumpEnd(&dump, buffer->IoResult);
        // Reading through the window moved the buffer itself, so its position is put back and the
        // dump leaves no trace for later reads.
        buffer->pOps->SeekPosition(buffer, 0, static_cast<int32_t>(saved));
    }
    va_end(args);
}

}  // extern "C"

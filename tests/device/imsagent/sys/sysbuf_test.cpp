/*
 * Checks the buffer family behind the common SysBuf interface: plain bytes, chunk lists with
 * nested buffers, segments of a parent, parse buffers that refill, and reference-counted blocks. A
 * reader asks for chunks from the current position, uses them, and then moves the position itself
 * with SysBuffer_SeekPosition. The Chaining flag given at initialization decides what the end of a
 * buffer means: with 1 the data goes on elsewhere, with 0 the message ends there. The tests use
 * small counted patterns, so a byte's value tells where it came from.
 */
#include "device/imsagent/sys/sysbuf.h"

#include <gtest/gtest.h>
#include <sys/uio.h>
#include <unistd.h>

#include <numeric>

#include "sys_test_support.h"

namespace sysbuf_test {

std::vector<uint8_t> iota(size_t n, uint8_t first = 0)
{
    std::vector<uint8_t> v(n);
    // Values count up from first and wrap after 255, so at most 256 bytes in a row are distinct.
    std::iota(v.begin(), v.end(), first);
    return v;
}

// Everything the buffer hands out from its position, read as the kernel
// would read it through writev.
std::vector<uint8_t> drainThroughWritev(SysBuf* buf)
{
    std::vector<uint8_t> all;
    for (;;) {
        SysChunk chunks[8];
        int n = 8;
        int last = 0;
        if (!SysBuffer_GetVector(buf, chunks, &n, &last) || n == 0)
            break;
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        // The cast works only while SysChunk has the layout of iovec, address first and then
        // length. All is written before any is read, so one round must fit into the pipe or writev
        // would block.
        ssize_t wrote = writev(fds[1], reinterpret_cast<iovec*>(chunks), n);
        std::vector<uint8_t> got(static_cast<size_t>(wrote));
        EXPECT_EQ(read(fds[0], got.data(), got.size()), wrote);
        close(fds[0]);
        close(fds[1]);
        all.insert(all.end(), got.begin(), got.end());
        // GetVector does not advance the buffer; without this step the next round would hand out
        // the same bytes again.
        SysBuffer_SeekPosition(buf, 1, static_cast<int32_t>(wrote));
        if (last)
            break;
    }
    return all;
}

TEST(SysBuffer, ByteBufferFullnessSeekAndRefusals)
{
    uint8_t data[8] = {};
    SysByteBuffer b;
    ASSERT_NE(SysByteBuffer_Init(&b, data, 8, 1), nullptr);
    uint32_t len = 8;
    // The temporary vector lives until the end of this statement, long enough for the copy. The
    // length is both input and output: bytes offered, then bytes taken.
    SysBuffer_CopyFromMem(&b.SysBuf, iota(8).data(), &len);
    EXPECT_EQ(len, 8u);
    EXPECT_EQ(SysBuffer_IsFull(&b.SysBuf), 1);
    // The same position 8 of 8 counts as full with chaining and as not full without it.
    ASSERT_NE(SysByteBuffer_Init(&b, data, 8, 0), nullptr);
    SysBuffer_SeekPosition(&b.SysBuf, 0, 8);
    EXPECT_EQ(SysBuffer_IsFull(&b.SysBuf), 0);

    SysBuffer_SeekPosition(&b.SysBuf, 0, 3);
    // The return value is the distance really moved, not the one asked for. From 3, a step of -10
    // stops at 0 and gives -3; from 0, a step of 20 stops at 8 and gives 8.
    EXPECT_EQ(SysBuffer_SeekPosition(&b.SysBuf, 1, -10), -3);
    EXPECT_EQ(b.SysBuf.CurrPosition, 0u);
    EXPECT_EQ(SysBuffer_SeekPosition(&b.SysBuf, 1, 20), 8);

    systest::LogCatcher log;
    EXPECT_EQ(SysByteBuffer_Init(&b, nullptr, 4, 0), nullptr);
    EXPECT_EQ(SysByteBuffer_Init(&b, data, 8, 2), nullptr);
    EXPECT_TRUE(log.has("[SYSBUF] SysByteBuffer_Init: Invalid ARG pBytes"));
    EXPECT_TRUE(log.has("[SYSBUF] SysByteBuffer_Init: Invalid ARG Chaining"));
    SysByteBuffer_Init(&b, data, 8, 0);
    SysBuffer_SeekPosition(&b.SysBuf, 0, 5);
    // A capacity below the current position is refused, and BufSize stays at 8.
    SysBuffer_SetCapacity(&b.SysBuf, 4);
    EXPECT_EQ(b.SysBuf.BufSize, 8u);
    EXPECT_TRUE(log.has("[SYSBUF] SysByteBuffer_SetCapacity: CurrPosition[5], Size[4] check Invalid "));
}

TEST(SysBuffer, CopyFromMemIntoAShortBufferEndingTheMessage)
{
    uint8_t data[8] = {};
    SysByteBuffer b;
    SysByteBuffer_Init(&b, data, 8, 0);
    auto src = iota(10, 1);
    uint32_t len = 10;
    EXPECT_EQ(SysBuffer_CopyFromMem(&b.SysBuf, src.data(), &len), 0);
    // Without chaining all ten bytes count as taken although only eight are stored. The loss shows
    // in IoResult alone, as the return value is still 0.
    EXPECT_EQ(len, 10u);
    EXPECT_EQ(b.SysBuf.IoResult, SYS_EMSGSIZE);
    EXPECT_EQ(std::vector<uint8_t>(data, data + 8), std::vector<uint8_t>(src.begin(), src.begin() + 8));

    SysByteBuffer_Init(&b, data, 8, 1);  // chaining: the rest goes on elsewhere
    len = 10;
    SysBuffer_CopyFromMem(&b.SysBuf, src.data(), &len);
    // With chaining the length says eight, so the caller knows that two bytes are left for the
    // next buffer.
    EXPECT_EQ(len, 8u);
    EXPECT_EQ(b.SysBuf.IoResult, 0);
}

TEST(SysBuffer, VectorBufferChunksFollowThePositionAndNestedBuffers)
{
    auto first = iota(4), second = iota(6, 4);
    SysChunk list[2] = {{first.data(), 4}, {second.data(), 6}};
    SysVectorBuffer v;
    ASSERT_NE(SysVectorBuffer_Init(&v, list, 2, 1), nullptr);
    EXPECT_EQ(v.SysBuf.BufSize, 10u);
    SysBuffer_SeekPosition(&v.SysBuf, 0, 5);
    SysChunk out[4];
    // On input n is the room in out, on output the number of chunks filled in, so it must be set
    // again before each call.
    int n = 4;
    EXPECT_EQ(v.SysBuf.pOps->GetVector(&v.SysBuf, out, &n), 1);
    ASSERT_EQ(n, 1);
    // Position 5 lies one byte past the four of the first chunk, so the result starts at second +
    // 1 and has five bytes left.
    EXPECT_EQ(out[0].pAddr, second.data() + 1);
    EXPECT_EQ(out[0].Length, 5u);

    // A nested byte buffer between two memory chunks reads as one stream.
    auto inner = iota(5, 100);
    SysByteBuffer nested;
    SysByteBuffer_Init(&nested, inner.data(), 5, 1);
    auto tail = iota(3, 200);
    // Length 0 marks an entry whose address is a nested buffer rather than memory. Its own size
    // counts towards the total: 4 + 5 + 3 = 12.
    SysChunk mixed[3] = {{first.data(), 4}, {&nested, 0}, {tail.data(), 3}};
    SysVectorBuffer m;
    ASSERT_NE(SysVectorBuffer_Init(&m, mixed, 3, 0), nullptr);
    EXPECT_EQ(m.SysBuf.BufSize, 12u);
    SysBuffer_SeekPosition(&m.SysBuf, 0, 2);
    std::vector<uint8_t> expect{2, 3, 100, 101, 102, 103, 104, 200, 201, 202};
    EXPECT_EQ(drainThroughWritev(&m.SysBuf), expect);
    EXPECT_EQ(m.SysBuf.CurrPosition, 12u);

    // Position 6 is four bytes of the first chunk plus two of the nested buffer, so the seek moves
    // the nested position too. Capacity 7 likewise cuts the nested buffer to 7 - 4 = 3, which
    // leaves just its third byte, 102, to read.
    SysBuffer_SeekPosition(&m.SysBuf, 0, 6);
    EXPECT_EQ(nested.SysBuf.CurrPosition, 2u);
    SysBuffer_SetCapacity(&m.SysBuf, 7);
    EXPECT_EQ(m.SysBuf.BufSize, 7u);
    EXPECT_EQ(nested.SysBuf.BufSize, 3u);
    EXPECT_EQ(drainThroughWritev(&m.SysBuf), (std::vector<uint8_t>{102}));
}

TEST(SysBuffer, SegmentPastANonChainingParentFillsWithZeros)
{
    auto data = iota(256);
    SysByteBuffer parent;
    SysByteBuffer_Init(&parent, data.data(), 256, 0);
    SysSegBuffer seg;
    ASSERT_NE(SysSegBuffer_Init(&seg, &parent.SysBuf, 100, 300, 0), nullptr);
    std::vector<size_t> pieces;
    std::vector<uint8_t> all;
    // The limit of five rounds keeps the test from looping forever should GetVector keep reporting
    // more.
    for (int round = 0; round < 5; ++round) {
        SysChunk chunks[4];
        int n = 4;
        int r = seg.SysBuf.pOps->GetVector(&seg.SysBuf, chunks, &n);
        size_t got = 0;
        for (int i = 0; i < n; ++i) {
            auto* p = static_cast<uint8_t*>(chunks[i].pAddr);
            all.insert(all.end(), p, p + chunks[i].Length);
            got += chunks[i].Length;
        }
        pieces.push_back(got);
        SysBuffer_SeekPosition(&seg.SysBuf, 1, static_cast<int32_t>(got));
        if (r != SYS_BUF_MORE)
            break;
    }
    // The parent has 256 - 100 = 156 bytes for the segment. The other 144 of the 300 are zeros,
    // handed out as 128 and then 16.
    EXPECT_EQ(pieces, (std::vector<size_t>{156, 128, 16}));
    ASSERT_EQ(all.size(), 300u);
    EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.begin() + 156), std::vector<uint8_t>(data.begin() + 100, data.end()));
    EXPECT_EQ(std::count(all.begin() + 156, all.end(), 0), 144);

    systest::LogCatcher log;
    EXPECT_EQ(SysSegBuffer_Init(&seg, &parent.SysBuf, 257, 1, 0), nullptr);
    EXPECT_TRUE(log.has("[SYSBUF] SysSegBuffer_Init: Invalid ARG SegPos[257], Larger than Capacity[256]"));
    parent.SysBuf.Chaining = 1;
    ASSERT_NE(SysSegBuffer_Init(&seg, &parent.SysBuf, 200, 300, 0), nullptr);
    // A chaining parent gets no zero fill: the segment is cut to what the parent holds, 256 - 200
    // = 56.
    EXPECT_EQ(seg.SysBuf.BufSize, 56u);
}

struct Growing {
    // The full 64 bytes exist from the start, so refill can extend the data in place and the
    // address held by buf stays valid.
    std::vector<uint8_t> storage = std::vector<uint8_t>(64);
    SysByteBuffer buf{};
    int refills = 0;
};

void refill(SysBuf* parent, void* context)
{
    auto* g = static_cast<Growing*>(context);
    // Only the first call adds data, 50 to 53 right behind the first four bytes. Later calls leave
    // BufSize alone, which the parse buffer takes as the end.
    if (++g->refills == 1) {
        for (int i = 0; i < 4; ++i)
            g->storage[4 + i] = static_cast<uint8_t>(50 + i);
        parent->BufSize += 4;
    }
}

TEST(SysBuffer, ParseBufferRefillsItsParentOnce)
{
    Growing g;
    for (int i = 0; i < 4; ++i)
        g.storage[i] = static_cast<uint8_t>(i);
    SysByteBuffer_Init(&g.buf, g.storage.data(), 4, 1);
    SysParseBuffer parse;
    ASSERT_NE(SysParseBuffer_InitEx(&parse, &g.buf.SysBuf, refill, &g), nullptr);
    EXPECT_EQ(drainThroughWritev(&parse.SysBuf), (std::vector<uint8_t>{0, 1, 2, 3, 50, 51, 52, 53}));
    EXPECT_EQ(g.refills, 2);  // the second refill grew nothing: no more asking
    EXPECT_EQ(parse.Refill, nullptr);
    EXPECT_EQ(parse.SysBuf.BufSize, 8u);
    EXPECT_EQ(SysBuffer_IsFull(&parse.SysBuf), 1);
    // A refill function with a null context is refused.
    EXPECT_EQ(SysParseBuffer_InitEx(&parse, &g.buf.SysBuf, refill, nullptr), nullptr);
}

TEST(SysBuffer, BufcpyAndCopyToMemAcrossBuffers)
{
    auto a = iota(5), b = iota(7, 10);
    SysChunk list[2] = {{a.data(), 5}, {b.data(), 7}};
    SysVectorBuffer src;
    SysVectorBuffer_Init(&src, list, 2, 0);
    uint8_t small[8] = {}, rest[8] = {};
    SysByteBuffer d1, d2;
    SysByteBuffer_Init(&d1, small, 8, 1);
    SysByteBuffer_Init(&d2, rest, 8, 0);
    // Starts at a value that is neither result, so a call that failed to set it would show.
    int more = -1;
    SysBuffer_Bufcpy(&d1.SysBuf, &src.SysBuf, &more);
    // Eight of the twelve source bytes fit into d1, so more is 1 and the source stops at 8; d2
    // then takes the last four.
    EXPECT_EQ(more, 1);
    EXPECT_EQ(src.SysBuf.CurrPosition, 8u);
    SysBuffer_Bufcpy(&d2.SysBuf, &src.SysBuf, &more);
    EXPECT_EQ(more, 0);
    EXPECT_EQ(d2.SysBuf.CurrPosition, 4u);

    SysBuffer_SeekPosition(&src.SysBuf, 0, 3);
    uint8_t out[20] = {};
    uint32_t len = 20;
    SysBuffer_CopyToMem(out, &len, &src.SysBuf);
    EXPECT_EQ(len, 9u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 9), (std::vector<uint8_t>{3, 4, 10, 11, 12, 13, 14, 15, 16}));
}

int g_released = 0;
void countRelease(void* block)
{
    ++g_released;
    Sys_Free(block);
}

TEST(SysBuffer, SmartBlockIsReleasedOnTheLastFree)
{
    // Static, so the table outlives the block that was initialized with it.
    static const SysSmartReleaseTable table = {countRelease};
    auto* block = static_cast<SysSmartBuf*>(Sys_Malloc(sizeof(SysSmartBuf) + 16));
    ASSERT_EQ(Sys_SmartBuf_Initialize(block, &table), 0);
    // Initialization already counts one reference, so two more make three: the first two frees
    // only count down and the third calls countRelease.
    Sys_SmartBuf_IncrRefImpl(block);
    Sys_SmartBuf_IncrRefImpl(block);
    Sys_SmartBuf_FreeImpl(block);
    Sys_SmartBuf_FreeImpl(block);
    EXPECT_EQ(g_released, 0);
    Sys_SmartBuf_FreeImpl(block);
    EXPECT_EQ(g_released, 1);

    int32_t before = Sys_ims_memory_used();
    void* user = Sys_SmartBuf_MallocImpl(sizeof(SysSmartBuf) + 32, sizeof(SysSmartBuf));
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(Sys_ims_memory_used(), before + static_cast<int32_t>(sizeof(SysSmartBuf) + 32));
    // The caller gets the address just past the header, so the header size is subtracted to reach
    // the block. The recorder counts header and payload together.
    Sys_SmartBuf_FreeImpl(reinterpret_cast<SysSmartBuf*>(static_cast<uint8_t*>(user) - sizeof(SysSmartBuf)));
    EXPECT_EQ(Sys_ims_memory_used(), before);
}

TEST(SysBuffer, BufferDumpShowsTheFilledPartAndItsEnd)
{
    int saved = g_sysDebug_LogLevel;
    g_sysDebug_LogLevel = 0;
    auto data = iota(10);
    SysByteBuffer b;
    SysByteBuffer_Init(&b, data.data(), 10, 0);
    SysBuffer_SeekPosition(&b.SysBuf, 0, 9);
    SysDebugLogBuf own = {0, nullptr, 0};
    SysDebug_DumpBuffer_Print(0x10000 | 0x80, &b.SysBuf, "B", &own);
    // The dump covers the nine bytes before the position and ends with the mark for a message that
    // is complete.
    EXPECT_EQ(std::string(own.pText, own.Length), "B\n 00 01 02 03 04 05 06 07\n 08 <EOF>");
    EXPECT_EQ(b.SysBuf.CurrPosition, 9u);
    SysDebug_LogBuf_Cleanup(&own, 0);
    b.SysBuf.IoResult = SYS_EMSGSIZE;
    SysDebug_DumpBuffer_Print(0x10000 | 0x40 | 0x8, &b.SysBuf, "B", &own);
    // With 0x40 the dump starts at the position instead, so only the tenth byte appears; the
    // SYS_EMSGSIZE result turns the end mark into ++.
    EXPECT_EQ(std::string(own.pText, own.Length), "\n 09 ++");
    SysDebug_LogBuf_Cleanup(&own, 0);
    b.SysBuf.IoResult = SYS_ECONNRESET;
    SysDebug_DumpBuffer_Print(0x10000 | 0x8, &b.SysBuf, "B", &own);
    EXPECT_EQ(std::string(own.pText, own.Length), "\n 00 01 02 03 04 05 06 07\n 08 ERR: -21");
    SysDebug_LogBuf_Cleanup(&own, 1);
    g_sysDebug_LogLevel = saved;
}

}  // namespace sysbuf_test

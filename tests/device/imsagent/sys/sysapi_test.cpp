/*
 * Exercises the sys layer through its calls: log splitting and byte dumps, counted startup,
 * bounded strings, errno mapping, the recorded heap, and the socket and proxy index tables. Much
 * of the state is process-wide, such as the log threshold, the memory total and the tables, so
 * tests put back what they change or compare with a value read at the start. Bodies that need an
 * untouched recorder, or that must stop the process, run in a child process. A LogCatcher on the
 * stack collects the log lines to check.
 */
#include "device/imsagent/sys/sysapi.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sys_test_support.h"

namespace sysapi_test {

using systest::LogCatcher;

TEST(SysDebugLog, LongLinesReachTheLogInPiecesCutAfterNewlines)
{
    LogCatcher log;
    std::string plain(2500, 'a');
    SysDebug_Print(5, "%s%s", "", plain.c_str());
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), 1000u);
    EXPECT_EQ(lines[1].size(), 1000u);
    EXPECT_EQ(lines[2].size(), 500u);
    EXPECT_EQ(lines[0] + lines[1] + lines[2], plain);

    log.clear();
    std::string withNewline = plain;
    // The newline ends the first piece and stays in it: indexes 0 to 600 make 601 characters. The
    // other 1899 hold no newline, so they split by size alone into 1000 and 899.
    withNewline[600] = '\n';
    SysDebug_Print(5, "%s%s", "", withNewline.c_str());
    lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], withNewline.substr(0, 601));
    EXPECT_EQ(lines[1].size(), 1000u);
    EXPECT_EQ(lines[2].size(), 899u);
}

TEST(SysDebugLog, LevelsSelectTheDevicePriority)
{
    LogCatcher log;
    // The mapping is not monotonic: level 2 gives priority 6, level 3 gives 7, level 4 gives 4,
    // and levels 5 and 6 both give 3.
    for (int level : {2, 3, 4, 5, 6})
        SysDebug_Print(level, "%sline", "");
    EXPECT_EQ(log.priorities(), (std::vector<int>{6, 7, 4, 3, 3}));
}

TEST(SysDebugLog, DumpOfTenBytesMatchesTheLayoutAtThresholdZero)
{
    LogCatcher log;
    const unsigned char data[10] = {0x00, 0x01, 0x02, 0xab, 0x04, 0x05, 0x06, 0x07, 0xfe, 0x09};
    // The threshold is a global, so it is saved here and restored before the checks that could end
    // the test early.
    int saved = g_sysDebug_LogLevel;
    // The requestors' dumps are level 2: off at the default threshold.
    SysDebug_DumpBytes_Print(0xC0002, data, 10, "Req %s:", "x");
    EXPECT_TRUE(log.lines().empty());
    g_sysDebug_LogLevel = 0;
    SysDebug_DumpBytes_Print(0xC0002, data, 10, "Req %s:", "x");
    g_sysDebug_LogLevel = saved;
    ASSERT_EQ(log.lines().size(), 1u);
    // Rows hold eight bytes, so the ninth and tenth start a second row; the header counts all ten.
    EXPECT_EQ(log.lines()[0], "Req x: (10 bytes)\n 00 01 02 ab 04 05 06 07\n fe 09");
}

TEST(SysDebugLog, VectorDumpMarksChunksAndContinuousModeCountsAcross)
{
    int saved = g_sysDebug_LogLevel;
    g_sysDebug_LogLevel = 0;
    unsigned char a[3] = {1, 2, 3};
    unsigned char b[2] = {4, 5};
    SysChunk chunks[2] = {{a, 3}, {b, 2}};
    SysDebugLogBuf own = {0, nullptr, 0};
    SysDebug_DumpVector_Print(0x10000 | 0x80, chunks, 2, "V", &own);
    // Here the count 2 means two chunks. Each chunk starts its own row, and the arrow marks that
    // another chunk follows.
    EXPECT_EQ(std::string(own.pText, own.Length), "V\n 01 02 03 -->\n 04 05");
    // Cleanup with 0 empties the text, so the next dump does not append to this one; the later
    // call with 1 also brings Capacity down to 0.
    SysDebug_LogBuf_Cleanup(&own, 0);
    // A negative count is a total of bytes, not of chunks: -4 takes three bytes from a and one
    // from b. With these flags the row runs on across the chunk border, with no title and no
    // arrow.
    SysDebug_DumpVector_Print(0x10000 | 0x20 | 0x8, chunks, -4, "V", &own);
    EXPECT_EQ(std::string(own.pText, own.Length), "\n 01 02 03 04");
    SysDebug_LogBuf_Cleanup(&own, 1);
    EXPECT_EQ(own.Capacity, 0u);
    g_sysDebug_LogLevel = saved;
}

// Startup is counted: two calls of Sys_Init need two of Sys_Shutdown before Sys_IsInit turns 0,
// and a third shutdown reports SYS_EALREADY.
TEST(SysStartup, InitAndShutdownCount)
{
    EXPECT_EQ(Sys_IsInit(), 0);
    EXPECT_EQ(Sys_Init(), 0);
    EXPECT_EQ(Sys_Init(), 0);
    EXPECT_EQ(Sys_IsInit(), 1);
    EXPECT_EQ(Sys_Shutdown(), 0);
    EXPECT_EQ(Sys_IsInit(), 1);
    EXPECT_EQ(Sys_Shutdown(), 0);
    EXPECT_EQ(Sys_IsInit(), 0);
    EXPECT_EQ(Sys_Shutdown(), SYS_EALREADY);
}

TEST(SysStrings, CopyAndConcatenation)
{
    struct Case {
        const char* what;
        std::string before;
        const char* src;
        size_t n;
        size_t size;
        bool cat;
        int ret;
        std::string after;
    };
    // Size counts the terminator, so size 4 leaves room for three characters. A cut copy still
    // stores what fits but returns SYS_EINVAL, also when n rather than the buffer was the limit.
    // Seven characters fill size 8 with their terminator, so the last row can add nothing.
    const Case cases[] = {
        {"copy cut by size", "", "abcdef", 4, 4, false, SYS_EINVAL, "abc"},
        {"copy fits", "", "abc", 4, 4, false, SYS_RET_OK, "abc"},
        {"copy cut by n", "", "abc", 2, 4, false, SYS_EINVAL, "ab"},
        {"cat fits", "ab", "cd", 0, 8, true, SYS_RET_OK, "abcd"},
        {"cat into a full buffer", "abcdefg", "x", 0, 8, true, SYS_EINVAL, "abcdefg"},
    };
    for (const auto& c : cases) {
        char dst[16] = {};
        std::memcpy(dst, c.before.c_str(), c.before.size());
        // The row picks the function: cat selects Sys_StringCat, equal n and size select
        // Sys_StringCpy, and different values select Sys_StringnCpy.
        int ret = c.cat ? Sys_StringCat(dst, c.src, c.size)
                        : (c.n == c.size ? Sys_StringCpy(dst, c.src, c.size) : Sys_StringnCpy(dst, c.src, c.n, c.size));
        EXPECT_EQ(ret, c.ret) << c.what;
        EXPECT_EQ(std::string(dst), c.after) << c.what;
    }
    LogCatcher log;
    char six[16] = "abcdef";
    // The text already in the buffer is longer than the stated size; the log line gives the size 4
    // and then the length 6.
    EXPECT_EQ(Sys_StringCat(six, "x", 4), SYS_EINVAL);
    EXPECT_TRUE(log.has("Sys_StringCat no enough buffer 4 6"));
    EXPECT_EQ(Sys_StringCpy(nullptr, "a", 4), SYS_EINVAL);
    char one[4];
    EXPECT_EQ(Sys_StringCpy(one, "a", 0), SYS_EINVAL);
    EXPECT_EQ(Sys_StringIsEmpty(nullptr), 1);
    EXPECT_EQ(Sys_StringIsEmpty(""), 1);
    EXPECT_EQ(Sys_StringCaseCmp("AbC", "abc"), 0);
}

TEST(SysStrings, RecordedCopies)
{
    int32_t before = Sys_ims_memory_used();
    char* copy = nullptr;
    // Limit 6 includes the terminator, so five characters are kept. The result is SYS_EINVAL, yet
    // copy holds a block that must be freed.
    EXPECT_EQ(Sys_StringMallocCpy_CC(&copy, "hello world", 6, __func__, __LINE__), SYS_EINVAL);
    EXPECT_STREQ(copy, "hello");
    EXPECT_EQ(Sys_StringMallocCpy_CC(&copy, "hi", 6, __func__, __LINE__), SYS_RET_OK);
    EXPECT_STREQ(copy, "hi");
    // Only the three bytes of "hi" with its terminator count, so the second call has given up the
    // block from the first. The pointer passed in must therefore be null or a recorded block.
    EXPECT_EQ(Sys_ims_memory_used(), before + 3);
    Sys_Free(copy);
    char* dup = Sys_StringDup("dup");
    EXPECT_STREQ(dup, "dup");
    Sys_Free(dup);
    EXPECT_EQ(Sys_ims_memory_used(), before);
}

TEST(SysStringsDeathTest, CaseCompareOfNullStops)
{
    // The message is matched as a regular expression; the backslashes make the brackets and stars
    // of the printed condition literal.
    EXPECT_DEATH(Sys_StringCaseCmp(nullptr, "a"), "!\\(Str1 != \\(\\(void \\*\\)0\\) && Str2 != \\(\\(void \\*\\)0\\)\\)");
}

TEST(SysUtil, ErrnoMap)
{
    // Several errno values share one code, for example EADDRINUSE and EADDRNOTAVAIL both give -16.
    // Values without an entry, such as 200 and -1, fall back to SYS_EFAIL.
    const std::pair<int, int> cases[] = {
        {0, 0},           {200, SYS_EFAIL},        {ENOMEM, SYS_EFAIL},     {EMSGSIZE, SYS_EMSGSIZE},
        {EIO, SYS_EIO},   {EINVAL, SYS_EINVAL},    {EAGAIN, SYS_EWOULDBLOCK}, {EINTR, SYS_EINTR},
        {ENETDOWN, -15},  {EADDRINUSE, -16},       {EADDRNOTAVAIL, -16},    {EACCES, -17},
        {EFAULT, -17},    {ENOTSOCK, -18},         {EINPROGRESS, -19},      {ENOTCONN, -20},
        {ECONNRESET, -21}, {EALREADY, -22},        {EISCONN, -23},          {ECONNREFUSED, -25},
        {116, SYS_EFAIL}, {-1, SYS_EFAIL},
    };
    for (auto [err, code] : cases)
        EXPECT_EQ(SysUtil_MapErrCode(err), code) << err;
    // Plain numbers pin the values themselves, so renumbering a constant fails here even if the
    // table above still agrees with it. On Linux 12 is ENOMEM and 90 is EMSGSIZE.
    EXPECT_EQ(SysUtil_MapErrCode(200), -4);
    EXPECT_EQ(SysUtil_MapErrCode(12), -4);
    EXPECT_EQ(SysUtil_MapErrCode(90), -27);
}

TEST(SysUtil, BlockingModeAndSystem)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(SysUtil_SetBlockingMode(fds[0], 0), 0);
    EXPECT_TRUE(fcntl(fds[0], F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(SysUtil_SetBlockingMode(fds[0], 1), 0);
    EXPECT_FALSE(fcntl(fds[0], F_GETFL) & O_NONBLOCK);
    close(fds[0]);
    close(fds[1]);
    // The descriptor is closed by now, so its flags cannot be read or set and the call fails.
    EXPECT_EQ(SysUtil_SetBlockingMode(fds[0], 1), SYS_EFAIL);

    char out[8];
    EXPECT_EQ(Sys_System("echo hello-world", out, sizeof out), 0);
    // Eight bytes hold seven characters and the terminator; cutting the output does not turn the
    // result into an error.
    EXPECT_STREQ(out, "hello-w");
    EXPECT_EQ(Sys_System("exit 3", out, sizeof out), -1);
    // Exit code 4 is retried; after five attempts its raw status comes back.
    EXPECT_EQ(Sys_System("exit 4", out, sizeof out), 1024);
    std::string huge(3000, 'x');
    EXPECT_EQ(Sys_System(huge.c_str(), out, sizeof out), -1);
}

TEST(SysRecorder, PoolGrowsBy2000ThenBy500)
{
    // In a fresh process: the pool is process-wide and must start empty.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first block and 1999 more fill the initial 2000 entries without growth, and block 2001
    // brings the step of 500. Results are gathered in flags and returned as the exit code, because
    // a failed expectation inside the child would not fail the parent's test.
    EXPECT_EXIT(
        {
            LogCatcher log;
            void* first = Sys_Malloc(16);
            bool grew = log.has("Memory_recorder: allocate_more_memory_block, num 2000, size " +
                                std::to_string(2000 * 48));
            bool listed = log.has("Memory_recorder: memmory_block_add init  memory_list");
            std::vector<void*> blocks{first};
            for (int i = 1; i < 2000; ++i)
                blocks.push_back(Sys_Malloc(1));
            bool noMore = !log.contains("allocate_more_memory_block, num 500");
            blocks.push_back(Sys_Malloc(1));
            bool more = log.contains("allocate_more_memory_block, num 500");
            for (void* b : blocks)
                Sys_Free(b);
            _exit(grew && listed && noMore && more && Sys_ims_memory_used() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SysRecorder, TotalsFollowAllocationReallocationAndFree)
{
    LogCatcher log;
    int32_t before = Sys_ims_memory_used();
    void* p = Sys_Malloc(100);
    EXPECT_EQ(Sys_ims_memory_used(), before + 100);
    // gtest turns a TEST body into a method called TestBody, so this shows that the log names the
    // calling function.
    EXPECT_TRUE(log.contains("func TestBody"));
    p = Sys_Realloc(p, 70000);  // beyond 16 bits: the total stays exact
    EXPECT_EQ(Sys_ims_memory_used(), before + 70000);
    p = Sys_Realloc(p, 50);
    EXPECT_EQ(Sys_ims_memory_used(), before + 50);
    Sys_Free(p);
    EXPECT_EQ(Sys_ims_memory_used(), before);
    void* q = Sys_Malloc(8);
    // Size 0 acts as a free: the result is null and the total drops back, so q must not be used or
    // freed again.
    EXPECT_EQ(Sys_Realloc(q, 0), nullptr);
    EXPECT_EQ(Sys_ims_memory_used(), before);

    // A block the recorder never saw is reported and left alone.
    log.clear();
    void* plain = malloc(8);
    Sys_Free(plain);
    EXPECT_TRUE(log.contains("memmory_block_delete, error! cannot free ptr"));
    EXPECT_TRUE(log.contains("Memory_recorder: TestBody, "));
    std::memset(plain, 0, 8);  // still ours (ASan would stop a use after free)
    free(plain);
}

TEST(SysRecorder, ListingAndRelease)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in a child because release_ims_memory drops every recorded block, not just a and b.
    // Their sizes add up to 10 + 20 = 30, and the line for the later block comes just before the
    // last line.
    EXPECT_EXIT(
        {
            LogCatcher log;
            void* a = Sys_Malloc(10);
            void* b = Sys_Malloc(20);
            (void)a;
            (void)b;
            logging_memory_using();
            bool header = log.has("Memory_recorder: logging_memory_using block used:(2/2000), total_memory:30");
            bool newestFirst = log.lines().size() >= 2 &&
                               log.lines()[log.lines().size() - 2].find("size:20") != std::string::npos;
            log.clear();
            logging_memory_using();  // nothing changed: nothing listed
            bool quiet = log.lines().empty();
            release_ims_memory();
            _exit(header && newestFirst && quiet && Sys_ims_memory_used() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SysRegistries, SocketsAndProxyIndexes)
{
    int fd = ims_socket_create(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    int other = socket(AF_UNIX, SOCK_STREAM, 0);
    // A socket that ims_socket_create did not register is refused and stays open, which the fcntl
    // call confirms; it needs a plain close.
    EXPECT_EQ(ims_socket_close(other), -1);
    EXPECT_NE(fcntl(other, F_GETFD), -1);
    close(other);
    EXPECT_EQ(ims_socket_close(fd), 0);
    // The first close also removed the entry, so the same number is now unknown and gives -1.
    EXPECT_EQ(ims_socket_close(fd), -1);

    insertRequestPrxyIdx(5, 0);
    insertRequestPrxyIdx(6, 1);
    insertRequestPrxyIdx(7, 0);
    removeRequestPrxyIdx(5);
    EXPECT_EQ(prxyIdx_num, 2);
    // Removal moves the last entry into the gap: 5, 6, 7 becomes 7, 6 and the freed slot is
    // cleared. Order is not kept, so an index is not valid after a removal.
    EXPECT_EQ(prxyIdx_array[0][0], 7);
    EXPECT_EQ(prxyIdx_array[1][0], 6);
    EXPECT_EQ(prxyIdx_array[2][0], 0);
    // The table is process-wide, so it is emptied for the tests that follow.
    removeRequestPrxyIdx(7);
    removeRequestPrxyIdx(6);
}

TEST(SysRegistriesDeathTest, LimitsStopTheProcess)
{
    // Ten entries fit and the eleventh insert trips the check. The inserts happen in the child, so
    // the parent's table stays as it was.
    EXPECT_DEATH(
        {
            for (int i = 0; i < 11; ++i)
                insertRequestPrxyIdx(i, 0);
        },
        "!\\(prxyIdx_num < 10\\)");
    // An index that was never inserted is not ignored: the search runs off the end of the table
    // and stops the process.
    EXPECT_DEATH(removeRequestPrxyIdx(99), "!\\(i < prxyIdx_num\\)");
    EXPECT_DEATH(
        {
            for (int i = 0; i < 21; ++i)
                ims_socket_insert(100 + i);
        },
        "!\\(current_socket_num < 20\\)");
}

}  // namespace sysapi_test

// The file server on requests built from their layout: limits, refusals,
// searches, reads at the end, failed commits, the clock, the statistics
// and what a 100 KB write costs.
#include "device/nvm/nvm_file_server.h"

#include <time.h>

#include <filesystem>
#include <set>

#include "device/nvm/diag_statistics.h"
#include "device/nvm/nvm_fixture.h"
#include "device/nvm/nvm_wire.h"

namespace {

using namespace nvmtest;

// Calls the request handler directly as the CP and checks replies byte by byte. The search and the
// statistics live outside the fixture, so SetUp resets both; otherwise counts and an open search
// would carry over from the test before.
class FileServerTest : public NvmRootTest {
protected:
    void SetUp() override
    {
        NvmRootTest::SetUp();
        initLayer();
        NvmServerResetSearch();
        NvmServerStatisticsReset();
    }
    Bytes serve(const Bytes& request)
    {
        // Filled with 0xEE so that a field the server leaves unwritten does not read as zero. The
        // reply is then cut to the length the server returned, which lets tests check sizes too.
        Bytes reply(NVM_MAX_REPLY, 0xEE);
        int n = HandleReqBufferAndResponse(NVM_SOURCE_CP, request.data(), request.size(), reply.data());
        EXPECT_GT(n, 0);
        reply.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return reply;
    }
    uint32_t openFile(const std::string& name, const std::string& mode)
    {
        Bytes r = serve(openRequest(name, mode));
        EXPECT_EQ(r.size(), 12u);
        EXPECT_EQ(get32(r, 4), NVM_STATUS_OK) << name << " " << mode;
        return get32(r, 8);
    }
};

TEST_F(FileServerTest, ReadAndWriteLimits)
{
    const Bytes data(1004, 0x5A);
    uint32_t h = openFile("/NVM/a.nvm", "wb");
    // A request may carry count x size bytes up to 1004. The wrapping cases have products that are
    // 0 in 32 bits: 0x10000 x 0x10000 is 2^32, and 0x40000000 x 0x10004 is a multiple of it, even
    // with the size cut to 16 bits (4). A check on a wrapped product would let them through.
    // 0xFFFF is -1 as a signed 16-bit number, which a signed comparison would take as small.
    struct Case {
        const char* what;
        uint32_t count, size;
        size_t dataBytes;
        bool served;
    } cases[] = {
        {"1004 bytes", 1004, 1, 1004, true},
        {"1004 as 4 x 251", 4, 251, 1004, true},
        {"1005 bytes", 1005, 1, 1005, false},
        {"product wrapping 32 bits", 0x10000, 0x10000, 1004, false},
        {"size 0x10001 is 1 as 16 bits, count wraps", 0x40000000, 0x10004, 1004, false},
        {"negative size", 1, 0xFFFF, 1004, false},
        {"no items", 0, 1, 0, false},
        {"data past the request", 1004, 1, 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes w = serve(writeRequest(h, c.count, c.size, Bytes(c.dataBytes, 0x5A)));
        EXPECT_EQ(get32(w, 0), static_cast<uint32_t>(NVM_OP_CODE_FILE_WRITE));
        if (c.served) {
            ASSERT_EQ(w.size(), 12u);
            EXPECT_EQ(get32(w, 4), NVM_STATUS_OK);
            // Items, not bytes: the 4 x 251 case answers 4.
            EXPECT_EQ(get32(w, 8), c.count);
        } else {
            EXPECT_EQ(w.size(), 8u);
            EXPECT_EQ(get32(w, 4), NVM_STATUS_FAIL);
        }
    }
    EXPECT_EQ(get32(serve(closeRequest(h)), 4), NVM_STATUS_OK);
    // The two served cases wrote 1004 bytes each; the refused ones added nothing.
    EXPECT_EQ(root.read("/NVM/a.nvm"), std::string(2008, 0x5A));

    h = openFile("a.nvm", "rb");
    for (const Case& c : cases) {
        // Leaves out the last two cases, which have no data or too little in the request and so
        // only make sense for a write. The 1005 case is kept by its count.
        if (c.dataBytes != 1004 && c.count != 1005)
            continue;
        SCOPED_TRACE(c.what);
        // The read request takes size before count, the reverse of the write request.
        Bytes r = serve(readRequest(h, c.size, c.count));
        EXPECT_EQ(get32(r, 0), static_cast<uint32_t>(NVM_OP_CODE_FILE_READ));
        if (c.served) {
            // A 16-byte header and 1004 bytes of data. The two served reads use up all 2008 bytes,
            // so the next read starts at the end of the file.
            ASSERT_EQ(r.size(), 1020u);
            EXPECT_EQ(get32(r, 4), 1004u);  // byte count before the status
            EXPECT_EQ(get32(r, 8), NVM_STATUS_OK);
            EXPECT_EQ(get32(r, 12), c.count);
            EXPECT_EQ(Bytes(r.begin() + 16, r.end()), data);
        } else {
            EXPECT_EQ(r.size(), 8u);
            EXPECT_EQ(get32(r, 4), NVM_STATUS_FAIL);
        }
    }
    // At the end: no bytes, no items, OK.
    Bytes end = serve(readRequest(h, 1, 10));
    EXPECT_EQ(get32(end, 4), 0u);
    EXPECT_EQ(get32(end, 8), NVM_STATUS_OK);
    EXPECT_EQ(get32(end, 12), 0u);
    // Origin 2 is the end of the file: -4 lands on byte 2004 of 2008, so a read of 10 gets 4.
    EXPECT_EQ(get32(serve(seekRequest(h, -4, 2)), 4), NVM_STATUS_OK);
    Bytes tail = serve(readRequest(h, 1, 10));
    EXPECT_EQ(get32(tail, 4), 4u);  // what was read, not what was asked
    EXPECT_EQ(get32(tail, 12), 4u);
    EXPECT_EQ(get32(serve(closeRequest(h)), 4), NVM_STATUS_OK);
}

TEST_F(FileServerTest, RequestsThatCannotBeServedGetTheirOpCodeAndFail)
{
    // No NUL comes before the mode text, so the zero that ends the mode must not be taken for the
    // end of the name.
    Bytes unterminated = opRequest(1);
    unterminated.resize(70, 'n');
    unterminated.insert(unterminated.end(), {'w', 'b', 0});
    Bytes modeCut = openRequest("x.nvm", "wb");
    modeCut.pop_back();
    struct Case {
        const char* what;
        Bytes request;
        uint32_t op;
    } cases[] = {
        {"op 0", opRequest(0), 0},
        {"op 14", opRequest(14), 14},
        {"op 255", opRequest(255), 255},
        {"name without its end", unterminated, 1},
        {"mode without its end", modeCut, 1},
        {"close without a handle", Bytes{2, 0, 0}, 2},
        {"find-next without a handle", opRequest(5), 5},
        {"remove of a name that leaves the folder", textRequest(8, "/NVM/../etc"), 8},
        {"open of a name that leaves the folder", openRequest("../x.nvm", "wb"), 1},
        {"sync data without an item", opRequest(12), 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes r = serve(c.request);
        EXPECT_EQ(get32(r, 0), c.op);
        EXPECT_EQ(get32(r, 4), NVM_STATUS_FAIL);
    }
    // Had the name been accepted, the "wb" open would have made its temporary beside the folder.
    EXPECT_FALSE(std::filesystem::exists(root / "/x.nvm.tmp"));
    EXPECT_EQ(FileLayerOpenCount(), 0u);
}

TEST_F(FileServerTest, OneSearchAtATime)
{
    root.write("/NVM/a.nvm", "1");
    root.write("/NVM/b.nvm", "22");
    Bytes none = serve(textRequest(4, "/NVM/*.none"));
    // A search reply has 100 bytes whether or not it finds a match: name at 4, size at 80, search
    // handle at 88 and status last, at 96. With no match the name is empty and the handle is -1.
    ASSERT_EQ(none.size(), 100u);
    EXPECT_EQ(get32(none, 96), NVM_STATUS_FAIL);
    EXPECT_EQ(static_cast<int32_t>(get32(none, 88)), -1);
    EXPECT_EQ(none[4], 0);

    Bytes first = serve(textRequest(4, "/NVM/*.nvm"));
    EXPECT_EQ(get32(first, 96), NVM_STATUS_OK);
    int32_t h1 = static_cast<int32_t>(get32(first, 88));
    EXPECT_GE(h1, 0);
    EXPECT_EQ(FileLayerOpenCount(), 1u);
    // A second search closes the first.
    Bytes again = serve(textRequest(4, "/NVM/*.nvm"));
    int32_t h2 = static_cast<int32_t>(get32(again, 88));
    EXPECT_EQ(FileLayerOpenCount(), 1u);
    // Collected in a set because a folder may list its files in either order.
    std::set<std::string> names{reinterpret_cast<const char*>(&again[4])};
    Bytes next = serve(findNextRequest(h2));
    EXPECT_EQ(get32(next, 0), static_cast<uint32_t>(NVM_OP_CODE_FILE_FIND_NEXT));
    EXPECT_EQ(get32(next, 96), NVM_STATUS_OK);
    EXPECT_EQ(static_cast<int32_t>(get32(next, 88)), h2);
    names.insert(reinterpret_cast<const char*>(&next[4]));
    EXPECT_EQ(names, (std::set<std::string>{"a.nvm", "b.nvm"}));
    // The files hold 1 and 2 bytes, so the size shows that it belongs to the name beside it.
    EXPECT_EQ(get32(next, 80), std::string(reinterpret_cast<const char*>(&next[4])) == "a.nvm" ? 1u : 2u);
    // Both matches have been given out, so a third step fails.
    EXPECT_EQ(get32(serve(findNextRequest(h2)), 96), NVM_STATUS_FAIL);
    EXPECT_EQ(get32(serve(findNextRequest(h1 + 100)), 96), NVM_STATUS_FAIL);
}

TEST_F(FileServerTest, CloseResults)
{
    EXPECT_EQ(get32(serve(closeRequest(4242)), 4), NVM_STATUS_FAIL);
    std::filesystem::create_directory(nvm("dir.nvm"));
    // The open succeeds because it only makes the temporary. The folder of that name blocks the
    // rename at close, which is reported as CLOSE_FAIL, unlike the plain FAIL for an unknown
    // handle.
    uint32_t h = openFile("dir.nvm", "wb");
    Bytes c = serve(closeRequest(h));
    EXPECT_EQ(c.size(), 8u);
    EXPECT_EQ(get32(c, 4), NVM_STATUS_CLOSE_FAIL);
    EXPECT_EQ(get32(serve(textRequest(8, "/NVM/none")), 4), NVM_STATUS_FAIL);
}

TEST_F(FileServerTest, StatisticsCountTheCpsOpensReadsWritesAndSearches)
{
    root.write("/NVM/s.nvm", "abc");
    // Each file is closed before the next open, so the truncating modes have committed an empty
    // file by the time "r+" needs one to exist.
    for (const char* mode : {"rb", "r", "wb", "w", "r+", "wb+", "a"}) {
        uint32_t h = openFile("s.nvm", mode);
        serve(closeRequest(h));
    }
    uint32_t h = openFile("s.nvm", "rb");
    serve(readRequest(h, 1, 2));
    serve(readRequest(h, 1, 2000));  // refused, still counted
    serve(closeRequest(h));
    serve(textRequest(4, "/NVM/*"));
    NvmServerStatistics s = NvmServerStatisticsGet();
    // By the mode's first two characters: "+" second is read-write, else
    // "w" first write-only, else read-only ("a" too).
    EXPECT_EQ(s.openRO, 4u);  // rb, r, a and the read open
    // In "wb+" the plus is the third character, so it is not looked at.
    EXPECT_EQ(s.openWO, 3u);  // wb, w, wb+
    EXPECT_EQ(s.openRW, 1u);  // r+
    EXPECT_EQ(s.read, 2u);
    // Opening for writing does not count as a write; no write request was sent.
    EXPECT_EQ(s.write, 0u);
    EXPECT_EQ(s.findFirst, 1u);
}

TEST_F(FileServerTest, ClockReadingIsTheLocalTimeInBytes)
{
    // The clock starts at 2024-02-29 23:59:58 UTC. The expected values go through localtime_r, so
    // the test holds in any time zone.
    vclock = std::make_unique<device::VirtualClock>(1709251198LL * device::kNsPerSec);
    initLayer();
    Bytes r = serve(opRequest(9));
    ASSERT_EQ(r.size(), 16u);
    EXPECT_EQ(get32(r, 4), NVM_STATUS_OK);
    time_t now = 1709251198;
    struct tm tm {};
    ASSERT_NE(localtime_r(&now, &tm), nullptr);
    EXPECT_EQ(r[8], tm.tm_sec);
    EXPECT_EQ(r[9], tm.tm_min);
    EXPECT_EQ(r[10], tm.tm_hour);
    EXPECT_EQ(r[11], tm.tm_mday);
    // Months count from 0, so February is 1.
    EXPECT_EQ(r[12], tm.tm_mon);
    EXPECT_EQ(r[13], 0);
    // The year counts from 1900 in two bytes, low first: 2024 is 124, giving 124 and 0.
    EXPECT_EQ(r[14] | r[15] << 8, tm.tm_year);
}

// A 100 KB file written by the CP in 1004-byte pieces: through "wb" no
// copy and two fsyncs; through "r+" one copy, read in 64 KiB pieces.
TEST_F(FileServerTest, AHundredKilobyteWriteCostsNoCopyThroughWbAndOneThroughRPlus)
{
    const size_t total = 100 * 1024;
    Bytes content(total);
    // The second term shifts the pattern from piece to piece: piece k starts with 117 * k mod 256,
    // which differs for all 102 pieces, so a lost, repeated or misplaced piece shows up in the
    // comparison.
    for (size_t i = 0; i < total; ++i)
        content[i] = static_cast<uint8_t>(i * 7 + i / 1004);
    // "wb" must come first: it creates the file that "r+" needs and copies.
    for (const char* mode : {"wb", "r+"}) {
        SCOPED_TRACE(mode);
        NvmFileLayerCounters before = FileLayerCounters();
        uint32_t h = openFile("big.nvm", mode);
        for (size_t at = 0; at < total; at += 1004) {
            // 102400 bytes make 101 full pieces and a last one of 996.
            size_t n = std::min<size_t>(1004, total - at);
            Bytes w = serve(writeRequest(h, static_cast<uint32_t>(n), 1,
                                         Bytes(content.begin() + static_cast<long>(at),
                                               content.begin() + static_cast<long>(at + n))));
            ASSERT_EQ(get32(w, 4), NVM_STATUS_OK);
        }
        ASSERT_EQ(get32(serve(closeRequest(h)), 4), NVM_STATUS_OK);
        NvmFileLayerCounters after = FileLayerCounters();
        const bool rplus = std::string(mode) == "r+";
        EXPECT_EQ(after.copies - before.copies, rplus ? 1u : 0u);
        // The copy reads 65536 bytes and then the remaining 36864.
        EXPECT_EQ(after.copyPieces - before.copyPieces, rplus ? 2u : 0u);
        // The count is the same in both modes and does not grow with the 102 writes, as the syncs
        // belong to the commit at close.
        EXPECT_EQ(after.fsyncs - before.fsyncs, 2u);
        std::string back = root.read("/NVM/big.nvm");
        ASSERT_EQ(back.size(), total);
        EXPECT_TRUE(std::equal(content.begin(), content.end(), reinterpret_cast<const uint8_t*>(back.data())));
    }
}

}  // namespace

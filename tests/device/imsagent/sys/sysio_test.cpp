/*
 * Drives a receive and a send context by hand and checks the completion messages their owner gets.
 * FakeLink plays the object that owns the contexts: start registers a module on a new thread and
 * ties both contexts to one event record, arrive copies bytes into the working receive buffer, and
 * handler stores Reports under a mutex. The fixture's tests make their context calls through
 * onOwner, which waits for them, and then poll waitFor until enough reports are in. start has to
 * come first, and stop before the system is shut down.
 */
#include "device/imsagent/sys/sysio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "device/platform/clock.h"

namespace sysio_test {

using namespace std::chrono_literals;

// One completion message as the owner module saw it.
struct Report {
    int32_t id;
    void* param;
    // Stays 0 for messages without a buffer; an error report has its code in param.
    int32_t bufferResult;
    uintptr_t tag;
    std::string bytes;
    bool operator==(const Report&) const = default;
};

// A lower layer written for the test: an object with a receive and a send
// context whose "descriptor" is whatever the test hands it, driven on the
// owner's thread as a real object is.
struct FakeLink {
    SysObjBase base{};
    SysIoEvtInfo info{};
    SysIo recv{}, send{};
    SysModuleInfo owner{};
    std::mutex mutex;
    std::vector<Report> reports;

    static intptr_t handler(SysMessage* m, void* user)
    {
        auto* self = static_cast<FakeLink*>(user);
        // Message 1 is a job from onOwner, called in place on this thread.
        if (m->MsgId == 1) {
            (*static_cast<std::function<void()>*>(m->Param))();
            return 0;
        }
        if (m->MsgId <= SYS_MSG_IO_RESET_DONE && m->MsgId >= SYS_MSG_IO_RECV_DONE) {
            Report r{m->MsgId, m->Param, 0, m->Tag, {}};
            if (m->MsgId == SYS_MSG_IO_RECV_DONE || m->MsgId == SYS_MSG_IO_SEND_DONE) {
                auto* b = static_cast<SysByteBuffer*>(m->Param);
                r.bufferResult = b->SysBuf.IoResult;
                r.bytes.assign(reinterpret_cast<char*>(b->pData), b->SysBuf.CurrPosition);
            }
            std::lock_guard<std::mutex> lock(self->mutex);
            self->reports.push_back(r);
        }
        return 0;
    }
    void start()
    {
        SysModuleDesc desc = {5, "link owner", 0, 30};
        SysThreadSel sel = {};
        sel.ThreadId = SYS_THREAD_NEW;
        ASSERT_EQ(SysModule_Register(&desc, &sel, handler, this, &owner, nullptr, 0), 0);
        SysUtil_InitObject(&base, SYS_OBJ_FDOBJECT, SYS_EVT_READ);
        base.pOwner = &owner;  // no descriptor: nothing to wait on
        SysIo_InitContext(&recv);
        SysIo_InitContext(&send);
        // The third argument comes back as the tag of each completion, so the tests expect the
        // address of the link there.
        SysIo_InitEvtInfo(&info, &base, this, nullptr);
        // The last argument sets the direction: 0 makes this context report receive completions, 1
        // makes the next one report send completions.
        SysIo_EnableEvents(&recv, &info, 0);
        SysIo_EnableEvents(&send, &info, 1);
    }
    void stop() { SysModule_Unregister(&owner, nullptr, 0); }
    // Runs on the owner's thread, as every I/O context call must.
    void onOwner(std::function<void()> fn)
    {
        SysModule_SendMessageImpl(&owner, 1, &fn, sizeof fn, nullptr, 0);
    }
    // Bytes arriving from the far end: as much as fits goes into the
    // working buffer; endOfMessage closes it.
    void arrive(const std::string& data, bool endOfMessage)
    {
        onOwner([&] {
            SysChunk chunks[4];
            int n = 4;
            SysBuf* buf = nullptr;
            uint32_t total = 0;
            // Needs a buffer queued beforehand. A failed ASSERT leaves only this lambda, not the
            // test.
            ASSERT_EQ(SysIo_GetIoVector(&recv, &buf, chunks, &n, &total), 1);
            size_t done = 0;
            for (int i = 0; i < n && done < data.size(); ++i) {
                size_t take = std::min(chunks[i].Length, data.size() - done);
                std::memcpy(chunks[i].pAddr, data.data() + done, take);
                done += take;
            }
            // Bytes that don't fit are dropped, not kept for the next buffer. Ten bytes into eight
            // give done = 8 and SYS_EMSGSIZE, and the nonzero result closes the buffer even when
            // endOfMessage is false.
            int result = done < data.size() ? SYS_EMSGSIZE : SYS_RET_OK;
            SysIo_SetIoResult(&recv, result, static_cast<uint32_t>(done), endOfMessage || result != 0);
        });
    }
    std::vector<Report> waitFor(size_t count)
    {
        // Measured in real time, since the virtual clock stands still here. On timeout it returns
        // what has come so far, so callers check the size before they index.
        auto end = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (reports.size() >= count || std::chrono::steady_clock::now() > end)
                    return reports;
            }
            // Sleeps with the lock released, so that handler can add reports meanwhile.
            std::this_thread::sleep_for(200us);
        }
    }
};

// The descriptor points into the object's own array, so a Buf must stay where it was made.
struct Buf {
    uint8_t data[8] = {};
    SysByteBuffer b{};
    explicit Buf(uint32_t chaining = 0) { SysByteBuffer_Init(&b, data, sizeof data, chaining); }
    // Lets a test write &buf where a SysBuf pointer is wanted; it no longer gives the address of
    // the Buf itself.
    SysBuf* operator&() { return &b.SysBuf; }
};

class SysIoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device::setClock(&clock);
        // The test's thread takes part: time moves only by its hand.
        dev_clock_thread_enter();
        ASSERT_EQ(Sys_Init(), 0);
        link.start();
    }
    void TearDown() override
    {
        // The module has to be gone before Sys_Shutdown, and the clock is removed last.
        link.stop();
        EXPECT_EQ(Sys_Shutdown(), 0);
        dev_clock_thread_leave();
        device::setClock(nullptr);
    }
    device::VirtualClock clock;
    FakeLink link;
};

TEST_F(SysIoTest, DataCompletingTheFirstOfTwoReceiveBuffersReportsOnlyIt)
{
    Buf first, second;
    link.onOwner([&] {
        SysIo_AddBuffer(&link.recv, &first);
        SysIo_AddBuffer(&link.recv, &second);
    });
    link.arrive("hello", true);
    auto reports = link.waitFor(1);
    // Gives a wrong second completion time to turn up before the list is read again.
    std::this_thread::sleep_for(10ms);
    reports = link.waitFor(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (Report{SYS_MSG_IO_RECV_DONE, &first, 0, reinterpret_cast<uintptr_t>(&link), "hello"}));
    SysBuf* working = nullptr;
    // Read on the owner's thread, where the context is changed.
    link.onOwner([&] { working = link.recv.WorkingBuf; });
    EXPECT_EQ(working, &second);
    EXPECT_NE(second.b.SysBuf.ListNode, nullptr);

    // A longer message fills the buffer and says it was a part.
    link.arrive("0123456789", false);
    reports = link.waitFor(2);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], (Report{SYS_MSG_IO_RECV_DONE, &second, SYS_EMSGSIZE, reinterpret_cast<uintptr_t>(&link),
                                  "01234567"}));
}

// The error message comes first and once, then the queued buffers in order, each with the error
// itself and not SYS_ECANCELLED. A buffer added later adds a fourth report but no second error
// message.
TEST_F(SysIoTest, ErrorStateIsReportedOnceThenFailsEveryBuffer)
{
    Buf first, second, later;
    link.onOwner([&] {
        SysIo_AddBuffer(&link.recv, &first);
        SysIo_AddBuffer(&link.recv, &second);
        SysIo_SetErrorState(&link.recv, SYS_ECONNRESET);
    });
    auto reports = link.waitFor(3);
    uintptr_t tag = reinterpret_cast<uintptr_t>(&link);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], (Report{SYS_MSG_IO_ERROR, reinterpret_cast<void*>(intptr_t{SYS_ECONNRESET}), 0, tag, ""}));
    EXPECT_EQ(reports[1], (Report{SYS_MSG_IO_RECV_DONE, &first, SYS_ECONNRESET, tag, ""}));
    EXPECT_EQ(reports[2], (Report{SYS_MSG_IO_RECV_DONE, &second, SYS_ECONNRESET, tag, ""}));

    // Until a reset, a new buffer fails at once; the reset is reported.
    link.onOwner([&] { SysIo_AddBuffer(&link.recv, &later); });
    reports = link.waitFor(4);
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[3], (Report{SYS_MSG_IO_RECV_DONE, &later, SYS_ECONNRESET, tag, ""}));
    link.onOwner([&] {
        // Begins the reset; the next call ends it, which posts SYS_MSG_IO_RESET_DONE and brings
        // the pending count back to 0.
        SysIo_ResetIo(&link.recv);
        SysIo_SetResetComplete(&link.recv);
    });
    reports = link.waitFor(5);
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_EQ(reports[4].id, SYS_MSG_IO_RESET_DONE);
    link.onOwner([&] {
        EXPECT_EQ(link.recv.ErrorState, 0);
        EXPECT_EQ(link.info.ResetPendCnt, 0);
    });
}

TEST_F(SysIoTest, CancelGivesCancelledOnlyToBuffersWithoutAnotherError)
{
    Buf partial, failed, idle;
    link.onOwner([&] {
        SysIo_AddBuffer(&link.recv, &partial);
        SysIo_AddBuffer(&link.recv, &failed);
        SysIo_AddBuffer(&link.recv, &idle);
        // A piece of a longer message, not yet its end.
        SysChunk chunks[2];
        int n = 2;
        SysIo_GetIoVector(&link.recv, nullptr, chunks, &n, nullptr);
        std::memcpy(chunks[0].pAddr, "ab", 2);
        // Two bytes are in and the end flag is 0, so partial stays queued with SYS_EMSGSIZE. The
        // cancel replaces that result, but leaves the SYS_EIO set on failed.
        SysIo_SetIoResult(&link.recv, SYS_EMSGSIZE, 2, 0);
        SysBuffer_SetIoResult(&failed, SYS_EIO);
        SysIo_CancelIo(&link.recv);
    });
    auto reports = link.waitFor(3);
    uintptr_t tag = reinterpret_cast<uintptr_t>(&link);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], (Report{SYS_MSG_IO_RECV_DONE, &partial, SYS_ECANCELLED, tag, "ab"}));
    EXPECT_EQ(reports[1], (Report{SYS_MSG_IO_RECV_DONE, &failed, SYS_EIO, tag, ""}));
    EXPECT_EQ(reports[2], (Report{SYS_MSG_IO_RECV_DONE, &idle, SYS_ECANCELLED, tag, ""}));
}

TEST_F(SysIoTest, SendBuffersDrainAndComeBackAsSendCompletions)
{
    Buf out;
    std::memcpy(out.data, "ping", 4);
    // Cuts the eight-byte buffer down to the four bytes to be sent.
    SysBuffer_SetCapacity(&out, 4);
    std::string wire;
    link.onOwner([&] {
        SysIo_AddBuffer(&link.send, &out);
        SysChunk chunks[2];
        int n = 2;
        uint32_t total = 0;
        ASSERT_EQ(SysIo_GetIoVector(&link.send, nullptr, chunks, &n, &total), 1);
        EXPECT_EQ(link.send.bLastPiece, 1);
        // The far end takes three bytes, then would block.
        wire.append(static_cast<char*>(chunks[0].pAddr), 3);
        SysIo_SetIoResult(&link.send, SYS_RET_OK, 3, 0);
        // Leaves the buffer queued with its position at 3, so the next request offers the
        // remaining byte.
        SysIo_SetIoResult(&link.send, SYS_EWOULDBLOCK, 0, 0);
        EXPECT_EQ(link.send.bWouldBlock, 1);
        n = 2;
        ASSERT_EQ(SysIo_GetIoVector(&link.send, nullptr, chunks, &n, &total), 1);
        // Written afresh, not added to: 4 - 3 = 1, though total wasn't cleared after the first
        // call.
        EXPECT_EQ(total, 1u);
        wire.append(static_cast<char*>(chunks[0].pAddr), 1);
        // The last-piece flag is passed as the end flag, which completes the buffer.
        SysIo_SetIoResult(&link.send, SYS_RET_OK, 1, link.send.bLastPiece);
    });
    auto reports = link.waitFor(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (Report{SYS_MSG_IO_SEND_DONE, &out, 0, reinterpret_cast<uintptr_t>(&link), "ping"}));
    EXPECT_EQ(wire, "ping");
}

// Uses a bare context with no owner: the check on ListNode comes into play in AddBuffer itself.
TEST(SysIoDeathTest, QueueingAQueuedBufferStops)
{
    SysIo io;
    SysIo_InitContext(&io);
    Buf b;
    SysIo_AddBuffer(&io, &b);
    EXPECT_DEATH(SysIo_AddBuffer(&io, &b), "!\\(pBuffer->ListNode == \\(\\(void \\*\\)0\\)\\)");
}

}  // namespace sysio_test

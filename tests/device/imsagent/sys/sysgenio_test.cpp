/*
 * Checks the generic I/O object and the loopback pair through the completion messages that reach
 * their owner modules. Owner runs a module on its own thread, carries out test steps there and
 * records completions as Reports; Lower plays the layer below the generic object and logs the
 * calls made on it; Buf holds the bytes that travel. Typically a test queues buffers in a step on
 * the owner's thread, runs an empty step so that completions posted meanwhile get handled, then
 * compares reports. I/O objects have to be deleted while their buffers and the owner's thread
 * still exist.
 */
#include "device/imsagent/sys/sysgenio.h"

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/platform/clock.h"

namespace sysgenio_test {

constexpr int32_t kRun = 1;
// Posted by Lower::cancel. It has to lie outside the completion range, or Owner::handler would
// record it instead of passing it to onOther.
constexpr int32_t kLowerLetGo = 77;

// One completion message as the owner module saw it.
struct Report {
    int32_t id;
    // The buffer for a receive or send completion; for SYS_MSG_IO_ERROR the error code itself,
    // cast to a pointer.
    void* param;
    // Taken from the buffer, so it stays 0 for messages that carry no buffer, an error report
    // included.
    int32_t result;
    uintptr_t tag;
    std::string bytes;
    bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Report& r)
{
    return os << "{" << r.id << " " << r.param << " result " << r.result << " tag " << r.tag << " '" << r.bytes
              << "'}";
}

// Owns both the bytes and the descriptor that points at them. A copy's descriptor would still
// point at the first object's bytes, which is why tests that keep many of these hold them by
// unique_ptr.
struct Buf {
    SysByteBuffer b{};
    std::vector<uint8_t> data;
    Buf(std::string text, uint32_t chaining) : data(text.begin(), text.end())
    {
        data.push_back(0);  // never a null pointer, even for no bytes
        // The extra byte is left out of the length: "ping" occupies five bytes of storage but
        // offers four.
        SysByteBuffer_Init(&b, data.data(), static_cast<uint32_t>(text.size()), chaining);
    }
    static std::unique_ptr<Buf> room(size_t size, uint32_t chaining)
    {
        return std::make_unique<Buf>(std::string(size, '\0'), chaining);
    }
    SysBuf* sys() { return &b.SysBuf; }
};

// Copies what matters out of the message while it is being handled. The bytes run from the start
// of the buffer to its current position, so a 4-byte buffer filled from "0123456789" gives "0123",
// and a send that moved nothing gives an empty string.
Report seen(SysMessage* m)
{
    Report r{m->MsgId, m->Param, 0, m->Tag, {}};
    if (m->MsgId == SYS_MSG_IO_RECV_DONE || m->MsgId == SYS_MSG_IO_SEND_DONE) {
        // Param points at the SysBuf inside the SysByteBuffer; the cast relies on that being its
        // first member.
        auto* b = static_cast<SysByteBuffer*>(m->Param);
        r.result = b->SysBuf.IoResult;
        r.bytes.assign(reinterpret_cast<char*>(b->pData), b->SysBuf.CurrPosition);
    }
    return r;
}

// A module on a thread of its own that records the completions it gets.
class Owner {
public:
    // A constructor can't return a failure, so the outcome goes to m_ok for the test to check. The
    // members have their initial values before the body runs, so the new thread may enter handler
    // at once.
    explicit Owner(int32_t id)
    {
        SysModuleDesc desc = {id, "io owner", 0, 30};
        SysThreadSel sel = {};
        sel.ThreadId = SYS_THREAD_NEW;
        m_ok = SysModule_Register(&desc, &sel, handler, this, &m_module, nullptr, 0) == SYS_RET_OK;
    }
    ~Owner()
    {
        if (m_ok)
            SysModule_Unregister(&m_module, nullptr, 0);
    }
    bool ok() const { return m_ok; }
    SysModuleInfo* module() { return &m_module; }
    // Runs fn on the owner's thread and waits for it. Completions posted
    // before it at the same priority have been handled when it returns.
    void run(std::function<void()> fn) { SysModule_SendMessageImpl(&m_module, kRun, &fn, sizeof fn, nullptr, 0); }
    // Runs fn on the owner's thread without waiting.
    void post(std::function<void()> fn)
    {
        // A list keeps its elements in place as it grows, so the pointer in a message already
        // posted stays good. Jobs are kept until the Owner is destroyed, after its module has been
        // unregistered.
        m_jobs.push_back(std::move(fn));
        SysModule_PostMessage(&m_module, kRun, &m_jobs.back(), 0, nullptr);
    }
    // Hands out a copy made under the lock, so the test thread can compare it while the owner's
    // thread goes on recording.
    std::vector<Report> reports()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }
    // Called on the owner's thread without the lock, so set it before any message that could reach
    // it is posted.
    std::function<void(SysMessage*)> onOther;

private:
    // Runs on the module's thread. A job is called straight from Param, whether it came by run or
    // by post; completions are recorded in the order they arrive, which the tests compare.
    static intptr_t handler(SysMessage* m, void* user)
    {
        auto* self = static_cast<Owner*>(user);
        if (m->MsgId == kRun) {
            (*static_cast<std::function<void()>*>(m->Param))();
        } else if (m->MsgId >= SYS_MSG_IO_RECV_DONE && m->MsgId <= SYS_MSG_IO_RESET_DONE) {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_reports.push_back(seen(m));
        } else if (self->onOther) {
            self->onOther(m);
        }
        return 0;
    }
    bool m_ok = false;
    SysModuleInfo m_module{};
    std::list<std::function<void()>> m_jobs;
    std::mutex m_mutex;
    std::vector<Report> m_reports;
};

// A lower layer written for the test: it records what the generic object
// asks of it and takes buffers into its hands when told to.
struct Lower {
    SysGenericIo io{};  // first: the operations find the rest from it
    // May stay null, which tells the generic object that it has no owner to report to.
    SysModuleInfo* module = nullptr;
    // getOwner gives this out, and the expected reports look for it in the tag of each completion.
    uintptr_t tag = 0x7a6;
    bool takeBuffers = false;  // StartIo moves the current buffer into its hands
    std::vector<std::pair<uint32_t, SysBuf*>> started, done;
    // Masks of the cancel and reset calls in call order, and the flags as they stood during each
    // cancel.
    std::vector<uint32_t> cancels, resets, flagsInCancel;
    Owner* waitOn = nullptr;  // set: Cancel asks the owner to let go later

    static Lower* of(SysGenericIo* io) { return reinterpret_cast<Lower*>(io); }
    // Reads the module anew at each call, so a test can set it after the object was created and
    // has buffers queued.
    static void getOwner(SysGenericIo* io, uintptr_t* pTag, SysModuleInfo** pModule, int32_t* pPriority)
    {
        *pTag = of(io)->tag;
        *pModule = of(io)->module;
        *pPriority = 0;
    }
    // Leaves the I/O pending in every case: a buffer started here finishes when the test sets a
    // result, cancels it or deletes the object. With takeBuffers, moving on from the buffer makes
    // that direction busy.
    static SysRet startIo(SysGenericIo* io, uint32_t mask, SysBuf* buffer)
    {
        of(io)->started.emplace_back(mask, buffer);
        if (of(io)->takeBuffers)
            SysGenericIo_GetBuf(io, mask, SYS_GENIO_MOVE_ON);
        return SYS_EPENDING;
    }
    static void cancel(SysGenericIo* io, uint32_t mask)
    {
        Lower* self = of(io);
        self->cancels.push_back(mask);
        // Read here because SYS_GENIO_IN_CANCEL describes the cancel that is still running.
        self->flagsInCancel.push_back(SysGenericIo_GetFlags(io, mask));
        // The result isn't set here but when the owner handles this message, which makes the lower
        // layer let go late.
        if (self->waitOn)
            SysModule_PostMessage(self->waitOn->module(), kLowerLetGo, io, 0, nullptr);
    }
    static void reset(SysGenericIo* io, uint32_t mask) { of(io)->resets.push_back(mask); }
    static void bufferDone(SysGenericIo* io, uint32_t mask, SysBuf* buffer)
    {
        of(io)->done.emplace_back(mask, buffer);
    }
    // Picks out the one message that shows the lower layer is ready to let go; others give 0.
    static int letGoArrived(SysMessage* view, void*) { return view->MsgId == kLowerLetGo ? 1 : 0; }

    // There is no matching destructor: each test calls SysGenericIo_Delete itself, on the thread
    // that drives the object.
    explicit Lower(bool withWait)
    {
        // The two tables differ in the last entry alone, which gives Cancel a message to wait for.
        // They are static because the object keeps working through its table after this
        // constructor returns.
        static const SysGenericIoOps plain = {getOwner, startIo, nullptr, cancel, reset, bufferDone, nullptr, nullptr};
        static const SysGenericIoOps waiting = {getOwner, startIo, nullptr,    cancel,
                                                reset,    bufferDone, nullptr, letGoArrived};
        SysGenericIo_Create(&io, withWait ? &waiting : &plain, 0);
    }
};

class SysGenericIoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock is in place before Sys_Init and the owners' threads start, and is taken away
        // after they have ended.
        device::setClock(&clock);
        dev_clock_thread_enter();
        ASSERT_EQ(Sys_Init(), 0);
        a = std::make_unique<Owner>(11);
        b = std::make_unique<Owner>(12);
        ASSERT_TRUE(a->ok() && b->ok());
    }
    void TearDown() override
    {
        // The modules go before Sys_Shutdown, in the reverse of the order in SetUp. A pointer left
        // null by a failed SetUp is fine to reset.
        a.reset();
        b.reset();
        EXPECT_EQ(Sys_Shutdown(), 0);
        dev_clock_thread_leave();
        device::setClock(nullptr);
    }
    device::VirtualClock clock;
    std::unique_ptr<Owner> a, b;
};

// The loopback tests pass the address of a local int as context and expect it back as the tag. The
// address is what counts; the int's value isn't read.
uintptr_t tagOf(const void* p)
{
    return reinterpret_cast<uintptr_t>(p);
}

const SysIoIntf& loop()
{
    return *SysLoopbackIo_GetIoInterface();
}

// Sends ten bytes to a side that offers room for four and later for eight. The first buffer gets
// "0123", the second the remaining 10 - 4 = 6 bytes, "456789", and the send completes only then.
// The outcome must be the same whether the send or the receive came first, and firstResult depends
// on the chaining flag alone.
TEST_F(SysGenericIoTest, LoopbackLeavesWhatDidNotFitForTheNextReceiveBuffer)
{
    struct Case {
        uint32_t firstChaining;
        bool receiveFirst;
        int32_t firstResult;
    };
    // A chaining buffer is full and done; one that ends the message says
    // the message went on.
    const Case cases[] = {{1, false, SYS_RET_OK}, {1, true, SYS_RET_OK}, {0, false, SYS_EMSGSIZE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "chaining " << c.firstChaining << " receive first " << c.receiveFirst);
        // Fresh owners for each case, so that their report lists start empty.
        Owner ownerA(21), ownerB(22);
        SysLoopbackIo sideA, sideB;
        int ctxA = 0, ctxB = 0;
        // Each side is given the other's address, here before sideB has been created.
        ASSERT_EQ(SysLoopbackIo_Create(&sideA, &sideB, ownerA.module(), 0, &ctxA), 0);
        ASSERT_EQ(SysLoopbackIo_Create(&sideB, &sideA, ownerB.module(), 0, &ctxB), 0);
        Buf out("0123456789", 0);
        auto first = Buf::room(4, c.firstChaining);
        auto next = Buf::room(8, 0);
        // run waits for the step, so capturing locals by reference is sound in these lambdas.
        auto send = [&] { ownerA.run([&] { EXPECT_EQ(loop().Send(&sideA, out.sys()), SYS_EPENDING); }); };
        auto recvFirst = [&] { ownerB.run([&] { EXPECT_EQ(loop().Recv(&sideB, first->sys()), SYS_EPENDING); }); };
        if (c.receiveFirst) {
            recvFirst();
            send();
        } else {
            send();
            recvFirst();
        }
        // Both threads are drained before any report is read, so the empty list expected of ownerA
        // below isn't just the result of looking too early.
        ownerA.run([] {});
        ownerB.run([] {});
        EXPECT_EQ(ownerB.reports(), (std::vector<Report>{{SYS_MSG_IO_RECV_DONE, first->sys(), c.firstResult,
                                                           tagOf(&ctxB), "0123"}}));
        // Six bytes of the send are still to go, so it must not have completed.
        EXPECT_TRUE(ownerA.reports().empty());

        // Six bytes fit in eight and the message ends with them, so this buffer completes with 0
        // although it isn't full.
        ownerB.run([&] { loop().Recv(&sideB, next->sys()); });
        ownerA.run([] {});
        ownerB.run([] {});
        ASSERT_EQ(ownerB.reports().size(), 2u);
        EXPECT_EQ(ownerB.reports()[1], (Report{SYS_MSG_IO_RECV_DONE, next->sys(), 0, tagOf(&ctxB), "456789"}));
        EXPECT_EQ(ownerA.reports(),
                  (std::vector<Report>{{SYS_MSG_IO_SEND_DONE, out.sys(), 0, tagOf(&ctxA), "0123456789"}}));

        ownerA.run([&] { SysLoopbackIo_Delete(&sideA); });
        ownerB.run([&] { SysLoopbackIo_Delete(&sideB); });
    }
}

TEST_F(SysGenericIoTest, LoopbackSideWhosePeerIsGoneFailsItsBuffers)
{
    SysLoopbackIo sideA, sideB;
    int ctxA = 0, ctxB = 0;
    ASSERT_EQ(SysLoopbackIo_Create(&sideA, &sideB, a->module(), 0, &ctxA), 0);
    ASSERT_EQ(SysLoopbackIo_Create(&sideB, &sideA, b->module(), 0, &ctxB), 0);
    // run returns after the delete is done, so the peer is certainly gone when the send is queued.
    b->run([&] { SysLoopbackIo_Delete(&sideB); });
    Buf out("x", 0);
    a->run([&] { loop().Send(&sideA, out.sys()); });
    a->run([] {});
    // The position didn't move, hence no bytes in the report.
    EXPECT_EQ(a->reports(), (std::vector<Report>{{SYS_MSG_IO_SEND_DONE, out.sys(), SYS_ENOTCONN, tagOf(&ctxA), ""}}));
    a->run([&] { SysLoopbackIo_Delete(&sideA); });
}

TEST_F(SysGenericIoTest, RegisterSendsLaterCompletionsToTheNewOwner)
{
    SysLoopbackIo sideA, sideB;
    int ctxA = 0, ctxB = 0;
    ASSERT_EQ(SysLoopbackIo_Create(&sideA, &sideB, a->module(), 0, &ctxA), 0);
    ASSERT_EQ(SysLoopbackIo_Create(&sideB, &sideA, b->module(), 0, &ctxB), 0);
    auto in = Buf::room(4, 0);
    // The change is made on the old owner's thread. From here on side B is used from A's thread
    // alone, its deletion included.
    b->run([&] { loop().Register(&sideB, a->module()); });
    // Side B now belongs to A's module and is driven on its thread.
    a->run([&] { loop().Recv(&sideB, in->sys()); });
    Buf out("ping", 0);
    a->run([&] { loop().Send(&sideA, out.sys()); });
    a->run([] {});
    b->run([] {});
    EXPECT_TRUE(b->reports().empty());
    // Changing the owner leaves the tag alone: the receive completion still carries ctxB, though
    // it now arrives at A's module.
    EXPECT_EQ(a->reports(), (std::vector<Report>{{SYS_MSG_IO_RECV_DONE, in->sys(), 0, tagOf(&ctxB), "ping"},
                                                 {SYS_MSG_IO_SEND_DONE, out.sys(), 0, tagOf(&ctxA), "ping"}}));
    a->run([&] {
        SysLoopbackIo_Delete(&sideA);
        SysLoopbackIo_Delete(&sideB);
    });
}

// The state is set with the receive mask, yet a later send fails too. The mask selects the
// direction whose queued buffers are cancelled: pending gets SYS_ECANCELLED, while buffers queued
// afterwards get the error itself.
TEST_F(SysGenericIoTest, AnErrorStateCompletesEveryNewBufferAtOnce)
{
    for (int report : {1, 0}) {
        SCOPED_TRACE(testing::Message() << "report " << report);
        Owner owner(31);
        Lower lower(false);
        lower.module = owner.module();
        auto pending = Buf::room(8, 0), in = Buf::room(8, 0), after = Buf::room(8, 0);
        Buf out("abc", 0);
        owner.run([&] {
            SysGenericIo_Recv(&lower.io, pending->sys());
            SysGenericIo_SetIoState(&lower.io, SYS_IO_DIR_RECV, SYS_ECONNRESET, report);
            SysGenericIo_Recv(&lower.io, in->sys());
            SysGenericIo_Send(&lower.io, out.sys());
        });
        owner.run([] {});
        std::vector<Report> expected;
        // The report flag adds one message ahead of the buffers and changes nothing else about
        // them.
        if (report)
            expected.push_back({SYS_MSG_IO_ERROR, reinterpret_cast<void*>(intptr_t{SYS_ECONNRESET}), 0, lower.tag, ""});
        expected.push_back({SYS_MSG_IO_RECV_DONE, pending->sys(), SYS_ECANCELLED, lower.tag, ""});
        expected.push_back({SYS_MSG_IO_RECV_DONE, in->sys(), SYS_ECONNRESET, lower.tag, ""});
        expected.push_back({SYS_MSG_IO_SEND_DONE, out.sys(), SYS_ECONNRESET, lower.tag, ""});
        EXPECT_EQ(owner.reports(), expected);
        // Only the buffer queued before the error reached the lower layer.
        EXPECT_EQ(lower.started, (std::vector<std::pair<uint32_t, SysBuf*>>{{SYS_IO_DIR_RECV, pending->sys()}}));

        // Status 0 lifts it: the next buffer goes to the lower layer.
        owner.run([&] {
            // A mask of 0 names no direction, so no queued buffer is cancelled by this call.
            SysGenericIo_SetIoState(&lower.io, 0, SYS_RET_OK, 0);
            SysGenericIo_Recv(&lower.io, after->sys());
        });
        owner.run([] {});
        // No new completion: the buffer after was started and is still pending.
        EXPECT_EQ(owner.reports().size(), expected.size());
        ASSERT_EQ(lower.started.size(), 2u);
        EXPECT_EQ(lower.started[1].second, after->sys());
        // The buffer after is still queued here, so the delete has to come before it goes out of
        // scope.
        owner.run([&] { SysGenericIo_Delete(&lower.io); });
    }
}

// Completions pile up while there is no owner. Once one is set, the next Send brings them all out:
// the error, then the receive buffer although it was queued after sendFirst, then the sends in
// their queued order.
TEST_F(SysGenericIoTest, TheOwnerHearsTheErrorFirstThenReceiveThenSendBuffers)
{
    Lower lower(false);  // no owner yet: nothing can be reported, nothing is lost
    Buf sendFirst("s1", 0), sendLater("s2", 0);
    auto in = Buf::room(4, 0);
    a->run([&] {
        SysGenericIo_SetIoState(&lower.io, 0, SYS_EINVAL, 0);
        SysGenericIo_Send(&lower.io, sendFirst.sys());
        SysGenericIo_Recv(&lower.io, in->sys());
        // Changes the status for later buffers only. The two that have already failed keep
        // SYS_EINVAL, as the expected reports show, and sendLater gets SYS_EALREADY.
        SysGenericIo_SetIoState(&lower.io, 0, SYS_EALREADY, 1);
        lower.module = a->module();
        SysGenericIo_Send(&lower.io, sendLater.sys());
    });
    a->run([] {});
    EXPECT_EQ(a->reports(),
              (std::vector<Report>{{SYS_MSG_IO_ERROR, reinterpret_cast<void*>(intptr_t{SYS_EALREADY}), 0, lower.tag,
                                    ""},
                                   {SYS_MSG_IO_RECV_DONE, in->sys(), SYS_EINVAL, lower.tag, ""},
                                   {SYS_MSG_IO_SEND_DONE, sendFirst.sys(), SYS_EINVAL, lower.tag, ""},
                                   {SYS_MSG_IO_SEND_DONE, sendLater.sys(), SYS_EALREADY, lower.tag, ""}}));
    a->run([&] { SysGenericIo_Delete(&lower.io); });
}

// With nothing held, Cancel returns 0 and both buffers complete. With the first buffer held it
// returns 1, and the second, though cancelled, can't be reported ahead of the first, so no report
// is seen until the lower layer lets go. In the waiting case the posted kLowerLetGo brings that
// about without the test's help.
TEST_F(SysGenericIoTest, CancelCompletesQueuedBuffersAndWaitsForTheOnesTheLowerLayerHolds)
{
    struct Case {
        bool lowerHolds;
        bool withWait;
        int expectedReturn;
        size_t reportsRightAfter;  // before the lower layer lets go
    };
    const Case cases[] = {{false, false, 0, 2}, {true, false, 1, 0}, {true, true, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "holds " << c.lowerHolds << " wait " << c.withWait);
        Owner owner(41);
        Lower lower(c.withWait);
        lower.module = owner.module();
        // Plays the lower layer letting go: it completes the held receive on the owner's thread.
        owner.onOther = [&](SysMessage* m) {
            if (m->MsgId == kLowerLetGo)
                SysGenericIo_SetIoResult(static_cast<SysGenericIo*>(m->Param), SYS_IO_DIR_RECV, SYS_ECANCELLED);
        };
        if (c.withWait)
            lower.waitOn = &owner;
        auto first = Buf::room(8, 0), second = Buf::room(8, 0);
        // Neither of the expected values, so a step that didn't run would show.
        int returned = -1;
        owner.run([&] {
            // Switched on for the first Recv alone, so the lower layer holds one buffer while the
            // second just waits in the queue.
            lower.takeBuffers = c.lowerHolds;
            SysGenericIo_Recv(&lower.io, first->sys());
            lower.takeBuffers = false;
            SysGenericIo_Recv(&lower.io, second->sys());
            EXPECT_EQ(SysGenericIo_GetFlags(&lower.io, SYS_IO_DIR_RECV), c.lowerHolds ? uint32_t{SYS_GENIO_BUSY} : 0u);
            returned = SysGenericIo_Cancel(&lower.io, SYS_IO_DIR_RECV);
        });
        owner.run([] {});
        EXPECT_EQ(returned, c.expectedReturn);
        EXPECT_EQ(owner.reports().size(), c.reportsRightAfter);
        if (c.lowerHolds) {
            EXPECT_EQ(lower.cancels, std::vector<uint32_t>{SYS_IO_DIR_RECV});
            // Busy and inside a cancel.
            EXPECT_EQ(lower.flagsInCancel, std::vector<uint32_t>{SYS_GENIO_BUSY | SYS_GENIO_IN_CANCEL});
        } else {
            EXPECT_TRUE(lower.cancels.empty());
        }
        // Nobody posts kLowerLetGo in this case, so the test lets go by hand.
        if (c.lowerHolds && !c.withWait)
            owner.run([&] { SysGenericIo_SetIoResult(&lower.io, SYS_IO_DIR_RECV, SYS_ECANCELLED); });
        owner.run([] {});
        // In the order they were queued, whichever finished first.
        EXPECT_EQ(owner.reports(),
                  (std::vector<Report>{{SYS_MSG_IO_RECV_DONE, first->sys(), SYS_ECANCELLED, lower.tag, ""},
                                       {SYS_MSG_IO_RECV_DONE, second->sys(), SYS_ECANCELLED, lower.tag, ""}}));
        // The queue is empty again, yet SYS_GENIO_NO_BUF isn't set. In the chunk test below that
        // flag follows a request that found no buffer.
        owner.run([&] { EXPECT_EQ(SysGenericIo_GetFlags(&lower.io, SYS_IO_DIR_RECV), 0u); });
        owner.run([&] { SysGenericIo_Delete(&lower.io); });
    }
}

// Each step receives into one buffer and finishes it by hand. What counts is whether the stream
// was last left inside a cut message: three bytes then a cancel need a reset, a cancel at position
// 0 doesn't. A later buffer that ends a message or a part of one clears the need; a full chaining
// buffer doesn't, since the message goes on after it.
TEST_F(SysGenericIoTest, AResetReachesTheLowerLayerOnlyAfterACutMessage)
{
    struct Step {
        uint32_t size;
        uint32_t chaining;
        int32_t position;
        int result;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // The masks the lower layer should have been given, in call order.
        std::vector<uint32_t> resets;
    };
    const Case cases[] = {
        {"cancelled inside a message", {{8, 0, 3, SYS_ECANCELLED}}, {SYS_IO_DIR_RECV}},
        {"cancelled before any byte", {{8, 0, 0, SYS_ECANCELLED}}, {}},
        {"a later message ended", {{8, 0, 3, SYS_ECANCELLED}, {8, 0, 2, SYS_RET_OK}}, {}},
        {"a later part of a message ended", {{8, 0, 3, SYS_ECANCELLED}, {8, 0, 8, SYS_EMSGSIZE}}, {}},
        {"a full chaining buffer goes on", {{8, 0, 3, SYS_ECANCELLED}, {8, 1, 8, SYS_RET_OK}}, {SYS_IO_DIR_RECV}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lower lower(false);
        lower.module = a->module();
        lower.takeBuffers = true;
        // Declared outside the step because the completions posted in it are handled after it
        // returns and still read these buffers.
        std::vector<std::unique_ptr<Buf>> bufs;
        a->run([&] {
            for (const Step& s : c.steps) {
                bufs.push_back(Buf::room(s.size, s.chaining));
                SysGenericIo_Recv(&lower.io, bufs.back()->sys());
                // Stands for bytes having arrived: the position is moved and the data is left as
                // zeros.
                SysBuffer_SeekPosition(bufs.back()->sys(), 0, s.position);
                SysGenericIo_SetIoResult(&lower.io, SYS_IO_DIR_RECV, s.result);
            }
            // Both directions are asked for, but nothing was sent, so at most the receive mask
            // reaches the lower layer.
            SysGenericIo_Reset(&lower.io, SYS_IO_DIR_RECV | SYS_IO_DIR_SEND);
            EXPECT_EQ(lower.resets, c.resets);
            // Once told, the lower layer is not told again.
            SysGenericIo_Reset(&lower.io, SYS_IO_DIR_RECV);
            EXPECT_EQ(lower.resets, c.resets);
        });
        a->run([&] { SysGenericIo_Delete(&lower.io); });
    }
}

TEST_F(SysGenericIoTest, TheLowerLayerTakesChunksSkippingBuffersWithNoRoomLeft)
{
    Lower lower(false);
    lower.module = a->module();
    auto used = Buf::room(4, 1), open = Buf::room(8, 0), last = Buf::room(8, 1);
    SysBuffer_SeekPosition(used->sys(), 0, 4);  // a chaining buffer already full
    SysBuffer_SeekPosition(last->sys(), 0, 8);
    a->run([&] {
        SysChunk chunks[4];
        // Goes in as the number of chunks there is room for and comes out as the number filled, so
        // it is set again before each call.
        int count = 4;
        uint32_t total = 5;  // added to, not replaced
        EXPECT_EQ(SysGenericIo_GetVector(&lower.io, SYS_IO_DIR_RECV, chunks, &count, nullptr, &total, 0), nullptr);
        EXPECT_EQ(SysGenericIo_GetFlags(&lower.io, SYS_IO_DIR_RECV), uint32_t{SYS_GENIO_NO_BUF});
        for (Buf* b : {used.get(), open.get(), last.get()})
            SysGenericIo_Recv(&lower.io, b->sys());
        count = 4;
        // The full buffer used is passed over and completed, and open is handed out with its eight
        // free bytes, so total becomes 5 + 8 = 13. Moving on leaves open with the lower layer,
        // hence the busy flag afterwards.
        SysBuf* got = SysGenericIo_GetVector(&lower.io, SYS_IO_DIR_RECV, chunks, &count, nullptr, &total,
                                             SYS_GENIO_MOVE_ON);
        EXPECT_EQ(got, open->sys());
        ASSERT_EQ(count, 1);
        EXPECT_EQ(chunks[0].pAddr, open->data.data());
        EXPECT_EQ(total, 13u);
        EXPECT_EQ(SysGenericIo_GetFlags(&lower.io, SYS_IO_DIR_RECV), uint32_t{SYS_GENIO_BUSY});
        // Asked whether it is the last piece, a buffer with nothing to give
        // still comes back.
        count = 4;
        int isLast = -1;
        EXPECT_EQ(SysGenericIo_GetVector(&lower.io, SYS_IO_DIR_RECV, chunks, &count, &isLast, nullptr, 0),
                  last->sys());
        EXPECT_EQ(count, 0);
        EXPECT_EQ(isLast, 0);
    });
    a->run([] {});
    // Only used has completed. Its four bytes are the zeros it was created with, since only its
    // position was moved.
    EXPECT_EQ(a->reports(),
              (std::vector<Report>{{SYS_MSG_IO_RECV_DONE, used->sys(), 0, lower.tag, std::string(4, '\0')}}));
    a->run([&] { SysGenericIo_Delete(&lower.io); });
}

TEST_F(SysGenericIoTest, DeleteHandsEveryQueuedBufferToBufferDoneOnceAndReleasesItsBlocks)
{
    // Static because the release function in the table captures nothing and must still reach the
    // counter.
    static int released = 0;
    static const SysSmartReleaseTable table = {[](void*) { ++released; }};
    // Without an owner the cancelled send buffer stays queued, unreported.
    for (bool withOwner : {true, false}) {
        SCOPED_TRACE(testing::Message() << "owner " << withOwner);
        Lower lower(false);
        lower.module = withOwner ? a->module() : nullptr;
        auto held = Buf::room(8, 0), queued = Buf::room(8, 0);
        Buf out("abc", 0);
        released = 0;
        SysSmartBuf block1{}, block2{};
        ASSERT_EQ(Sys_SmartBuf_Initialize(&block1, &table), 0);
        ASSERT_EQ(Sys_SmartBuf_Initialize(&block2, &table), 0);
        // A list of one entry. Together with block1, which is attached directly, it makes the two
        // releases expected below.
        SysGenericIoSmartLink link = {nullptr, &block2};
        a->run([&] {
            lower.takeBuffers = true;
            SysGenericIo_Recv(&lower.io, held->sys());
            lower.takeBuffers = false;
            SysGenericIo_Recv(&lower.io, queued->sys());
            SysGenericIo_Send(&lower.io, out.sys());
            lower.io.pSmartBlock = &block1;
            lower.io.pSmartList = &link;
            SysGenericIo_Delete(&lower.io);
        });
        a->run([] {});
        // Send comes before receive, whatever order they were queued in, and a buffer the lower
        // layer still holds is handed back as well.
        std::vector<std::pair<uint32_t, SysBuf*>> expected = {
            {SYS_IO_DIR_SEND, out.sys()}, {SYS_IO_DIR_RECV, held->sys()}, {SYS_IO_DIR_RECV, queued->sys()}};
        EXPECT_EQ(lower.done, expected);
        // The owner's completions of this object were withdrawn with it.
        EXPECT_TRUE(a->reports().empty());
        EXPECT_EQ(released, 2);
        // A cleared ListNode means the buffer may be queued again; the death test at the end shows
        // what happens when it is still set.
        for (SysBuf* b : {held->sys(), queued->sys(), out.sys()})
            EXPECT_EQ(b->ListNode, nullptr);
    }
}

// Both sides send 300 messages while receiving the other's. Message boundaries don't matter here:
// the received pieces are joined and must equal all that the peer sent.
TEST_F(SysGenericIoTest, LoopbackSidesOnTwoThreadsKeepEveryByteInOrder)
{
    constexpr int kMessages = 300;
    // On the heap: a mutex at a stack address an earlier test's lock used
    // looks like that lock to ThreadSanitizer.
    auto pair = std::make_unique<SysLoopbackIo[]>(2);
    SysLoopbackIo& sideA = pair[0];
    SysLoopbackIo& sideB = pair[1];
    int ctxA = 0, ctxB = 0;
    ASSERT_EQ(SysLoopbackIo_Create(&sideA, &sideB, a->module(), 0, &ctxA), 0);
    ASSERT_EQ(SysLoopbackIo_Create(&sideB, &sideA, b->module(), 0, &ctxB), 0);
    struct Side {
        SysLoopbackIo* io;
        Owner* owner;
        std::string sent;
        std::vector<std::unique_ptr<Buf>> out, in;
    };
    Side sides[2] = {{&sideA, a.get(), {}, {}, {}}, {&sideB, b.get(), {}, {}, {}}};
    for (int s = 0; s < 2; ++s) {
        for (int i = 0; i < kMessages; ++i) {
            // A letter for the side, a number of varying length and a semicolon, such as "a0;" for
            // i = 0 and "a2944;" for i = 13 (13 * 7919 = 102947, less 100003). That is at most
            // eight bytes, so two 5-byte receive buffers are enough for any message.
            std::string text = std::string(1, static_cast<char>('a' + s)) + std::to_string(i * 7919 % 100003) + ";";
            sides[s].sent += text;
            sides[s].out.push_back(std::make_unique<Buf>(text, 0));
        }
        for (int i = 0; i < 2 * kMessages; ++i)
            sides[s].in.push_back(Buf::room(5, 1));
    }
    // Both threads send and take in at once, interleaved.
    for (Side& side : sides) {
        // Posted rather than run, since waiting for the first side would keep the two threads from
        // working at once.
        side.owner->post([&side] {
            for (int i = 0; i < kMessages; ++i) {
                loop().Send(side.io, side.out[i]->sys());
                loop().Recv(side.io, side.in[2 * i]->sys());
                loop().Recv(side.io, side.in[2 * i + 1]->sys());
            }
        });
    }
    // One round ends each side's own job, but the second side may by then have posted completions
    // to the first, which was drained earlier. The second round collects those.
    for (int round = 0; round < 2; ++round)
        for (Side& side : sides)
            side.owner->run([] {});
    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        std::string received;
        int sendsDone = 0;
        for (const Report& r : sides[s].owner->reports()) {
            if (r.id == SYS_MSG_IO_RECV_DONE) {
                EXPECT_EQ(r.result, 0);
                received += r.bytes;
            } else if (r.id == SYS_MSG_IO_SEND_DONE) {
                EXPECT_EQ(r.result, 0);
                ++sendsDone;
            }
        }
        EXPECT_EQ(sendsDone, kMessages);
        EXPECT_EQ(received, sides[1 - s].sent);
    }
    // A message such as "a0;" needs one of its two buffers, so some receive buffers are still
    // queued. They are cancelled before the sides are deleted.
    a->run([&] { loop().Cancel(&sideA, SYS_IO_DIR_RECV | SYS_IO_DIR_SEND); });
    b->run([&] { loop().Cancel(&sideB, SYS_IO_DIR_RECV | SYS_IO_DIR_SEND); });
    a->run([&] { SysLoopbackIo_Delete(&sideA); });
    b->run([&] { SysLoopbackIo_Delete(&sideB); });
}

// The first Send sets ListNode and the second finds it set. EXPECT_DEATH runs its statement in a
// child process, so this process goes on; the pattern is the failed check's text with NULL already
// expanded.
TEST(SysGenericIoDeathTest, QueueingAQueuedBufferStops)
{
    Lower lower(false);
    Buf out("x", 0);
    SysGenericIo_Send(&lower.io, out.sys());
    EXPECT_DEATH(SysGenericIo_Send(&lower.io, out.sys()), "!\\(pBuffer->ListNode == \\(\\(void \\*\\)0\\)\\)");
}

}  // namespace sysgenio_test

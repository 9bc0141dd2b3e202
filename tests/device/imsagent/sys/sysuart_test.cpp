#include "device/imsagent/sys/sysuart.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/imsagent/sys/sys_owner_support.h"

namespace sysuart_test {

using systest::Buf;
constexpr int64_t kMs = 1000000;

// The terminal calls the UART makes, recorded on their way to the C library.
struct TermLog {
    std::mutex mutex;
    std::vector<termios> sets;
    std::vector<int> flushes;
};
TermLog g_termLog;

int recordGet(int fd, termios* t)
{
    return tcgetattr(fd, t);
}
int recordSet(int fd, int when, const termios* t)
{
    {
        std::lock_guard<std::mutex> lock(g_termLog.mutex);
        g_termLog.sets.push_back(*t);
    }
    return tcsetattr(fd, when, t);
}
int recordFlush(int fd, int queues)
{
    {
        std::lock_guard<std::mutex> lock(g_termLog.mutex);
        g_termLog.flushes.push_back(queues);
    }
    return tcflush(fd, queues);
}
const SysUartTermOps kRecordingOps = {recordGet, recordSet, recordFlush};

std::vector<termios> recordedSets()
{
    std::lock_guard<std::mutex> lock(g_termLog.mutex);
    return g_termLog.sets;
}
std::vector<int> recordedFlushes()
{
    std::lock_guard<std::mutex> lock(g_termLog.mutex);
    return g_termLog.flushes;
}
void clearRecorded()
{
    std::lock_guard<std::mutex> lock(g_termLog.mutex);
    g_termLog.sets.clear();
    g_termLog.flushes.clear();
}

// A pseudo-terminal: the UART opens the slave by name; the test plays the
// far end on the master.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string name;
    Pty()
    {
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        char path[256] = {};
        EXPECT_EQ(ttyname_r(slave, path, sizeof path), 0);
        name = path;
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty()
    {
        closeMaster();
        close(slave);
    }
    void closeMaster()
    {
        if (master >= 0)
            close(master);
        master = -1;
    }
    void send(const std::string& text) { ASSERT_EQ(write(master, text.data(), text.size()), ssize_t(text.size())); }
    std::string received()
    {
        char got[256];
        ssize_t n = read(master, got, sizeof got);
        return n > 0 ? std::string(got, size_t(n)) : std::string();
    }
    // What the line sent, once count bytes have come (real time, bounded).
    std::string receivedAtLeast(size_t count)
    {
        std::string far;
        for (int i = 0; i < 10000 && far.size() < count; ++i) {
            far += received();
            if (far.size() < count)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return far;
    }
    int pendingInput()
    {
        int n = 0;
        ioctl(slave, FIONREAD, &n);
        return n;
    }
    // Input crosses the terminal layer on a kernel worker: wait (real time,
    // bounded) until the slave holds it.
    bool waitInput(int bytes)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pendingInput() < bytes && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        return pendingInput() >= bytes;
    }
};

SysUartParams lineParams(int32_t dataBits = 8, int32_t parity = 0, int32_t stopBits = 1, int32_t flow = 0)
{
    return SysUartParams{B115200, dataBits, parity, stopBits, flow};
}

std::string pointerText(const void* p)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

class SysUartTest : public systest::IoObjectTest {
protected:
    void SetUp() override
    {
        IoObjectTest::SetUp();
        clearRecorded();
        SysUart_SetTermOps(&kRecordingOps);
    }
    void TearDown() override
    {
        SysUart_SetTermOps(nullptr);
        IoObjectTest::TearDown();
    }
    // Opens the pty's slave as a UART registered with the owner.
    void openRegistered(Pty& pty, SysUart& u, SysUartEofParams eof)
    {
        SysUartParams p = lineParams();
        owner.run([&] {
            ASSERT_EQ(SysUart_Open(pty.name.c_str(), &p, &owner.module, nullptr, &u), 0);
            ASSERT_EQ(SysUart_SetEofParams(&u, &eof), 0);
        });
    }
    void closeOnOwner(SysUart& u)
    {
        owner.run([&] { EXPECT_EQ(SysUart_Close(&u), 0); });
    }
};

TEST_F(SysUartTest, OpeningSetsTheLineFromItsParametersInRawMode)
{
    struct Case {
        int32_t dataBits, parity, stopBits, flow;
        tcflag_t size, parityBits;
        bool twoStops, rtsCts;
    };
    const Case cases[] = {
        {7, 2, 2, 1, CS7, PARENB | PARODD, true, true},
        {8, 1, 1, 0, CS8, PARENB, false, false},
        {6, 0, 1, 0, CS5, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataBits * 1000 + c.parity * 100 + c.stopBits * 10 + c.flow);
        clearRecorded();
        Pty pty;
        SysUart u{};
        SysUartParams p = lineParams(c.dataBits, c.parity, c.stopBits, c.flow);
        p.Baud = B9600;
        ASSERT_EQ(SysUart_Open(pty.name.c_str(), &p, nullptr, nullptr, &u), 0);

        // What the line was asked for (a pseudo-terminal keeps 8 data bits
        // and no parity whatever it is asked).
        auto sets = recordedSets();
        ASSERT_FALSE(sets.empty());
        EXPECT_EQ(sets[0].c_cflag & CSIZE, c.size);
        EXPECT_EQ(sets[0].c_cflag & (PARENB | PARODD), c.parityBits);

        // What the terminal holds now.
        termios t{};
        ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.parity == 2);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStops);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtsCts);
        EXPECT_EQ(t.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_cc[VMIN], 1);
        EXPECT_EQ(t.c_cc[VTIME], 0);
        EXPECT_EQ(cfgetispeed(&t), speed_t(B9600));
        EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
        // Unregistered: the line blocks.
        EXPECT_EQ(fcntl(u.ObjBase.Fd, F_GETFL) & O_NONBLOCK, 0);
        EXPECT_EQ(u.ObjBase.Type, SYS_OBJ_UART);
        EXPECT_EQ(SysUart_Close(&u), 0);
        EXPECT_EQ(u.ObjBase.Fd, -1);
    }
}

TEST_F(SysUartTest, OpenAndAttachFailuresAreLoggedAndLeaveNoDescriptor)
{
    SysUartParams p = lineParams();
    SysUart u{};
    EXPECT_EQ(SysUart_Open("/nonexistent-dir/tty", &p, nullptr, nullptr, &u), SYS_EFAIL);
    EXPECT_TRUE(log.has("Sys.Uart: Opening /nonexistent-dir/tty failed: -4 2"));

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(SysUart_Attach(fds[0], &p, nullptr, nullptr, &u), SYS_EFAIL);
    EXPECT_TRUE(log.has("Sys.Uart: Attach " + std::to_string(fds[0]) + " failed for " + pointerText(&u) + ": -4 " +
                        std::to_string(ENOTTY)));
    EXPECT_EQ(u.ObjBase.Fd, -1);
    close(fds[0]);
    close(fds[1]);

    // Not a terminal: the attach fails and the opened descriptor is closed.
    EXPECT_EQ(SysUart_Open("/dev/null", &p, nullptr, nullptr, &u), SYS_EFAIL);
    EXPECT_TRUE(log.has("Sys.Uart: Opening /dev/null failed: -4 0"));
    EXPECT_EQ(u.ObjBase.Fd, -1);

    // A line that refuses its settings is still used, and says so.
    static const SysUartTermOps refusing = {tcgetattr,
                                            [](int, int, const termios*) {
                                                errno = EIO;
                                                return -1;
                                            },
                                            tcflush};
    SysUart_SetTermOps(&refusing);
    Pty pty;
    EXPECT_EQ(SysUart_Open(pty.name.c_str(), &p, nullptr, nullptr, &u), 0);
    EXPECT_TRUE(log.has("Sys.Uart: Setting params for " + pointerText(&u) + " failed: 5. Ignoring this error..."));
    EXPECT_TRUE(log.has("Sys.Uart: Setting Timeout fail -3 5"));
    EXPECT_EQ(SysUart_Close(&u), 0);
}

TEST_F(SysUartTest, ARegisteredLineEndsAMessageFiftyMillisecondsAfterItsLastByte)
{
    Pty pty;
    SysUart u{};
    openRegistered(pty, u, {50, 0});
    EXPECT_EQ(fcntl(u.ObjBase.Fd, F_GETFL) & O_NONBLOCK, O_NONBLOCK);
    Buf in(64);
    owner.run([&] { EXPECT_EQ(SysUart_Recv(&u, &in), SYS_EPENDING); });

    auto holds = [&](uint32_t bytes) {
        return owner.waitUntil([&] { return in.b.SysBuf.CurrPosition == bytes && SysTimer_IsRunning(&u.RecvTimer); });
    };
    pty.send("ab");
    ASSERT_TRUE(holds(2));
    clock.advance(30 * kMs);
    pty.send("cd");
    ASSERT_TRUE(holds(4));
    // A buffer queued behind the open message does not move its end.
    clock.advance(20 * kMs);
    Buf next(64);
    owner.run([&] { EXPECT_EQ(SysUart_Recv(&u, &next), SYS_EPENDING); });
    // 49 ms after the last byte the message is still open.
    clock.advance(29 * kMs);
    owner.settle();
    EXPECT_TRUE(owner.of(SYS_MSG_IO_RECV_DONE).empty());
    clock.advance(1 * kMs);
    auto done = owner.waitFor(SYS_MSG_IO_RECV_DONE, 1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].bytes, "abcd");
    EXPECT_EQ(done[0].bufferResult, 0);
    EXPECT_EQ(done[0].tag, reinterpret_cast<uintptr_t>(&u));
    closeOnOwner(u);
}

TEST_F(SysUartTest, TheReceiveTimeDecidesWhereAMessageEnds)
{
    struct Case {
        int32_t recvTime;
        size_t bufferSize;
        std::vector<std::string> writes;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        // No pause: a read shorter than the room ends the message.
        {0, 16, {"hello"}, {"hello"}},
        // Without limit: only a full buffer ends it.
        {-1, 4, {"abcdef", "gh"}, {"abcd", "efgh"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recvTime);
        owner.clear();
        Pty pty;
        SysUart u{};
        openRegistered(pty, u, {c.recvTime, 0});
        // The first write is whole in the line before the buffers come, so
        // no read can see only a part of it.
        pty.send(c.writes[0]);
        ASSERT_TRUE(pty.waitInput(int(c.writes[0].size())));
        Buf first(c.bufferSize), second(c.bufferSize);
        owner.run([&] {
            SysUart_Recv(&u, &first);
            SysUart_Recv(&u, &second);
        });
        owner.waitFor(SYS_MSG_IO_RECV_DONE, 1);
        for (size_t i = 1; i < c.writes.size(); ++i) {
            pty.send(c.writes[i]);
            owner.waitFor(SYS_MSG_IO_RECV_DONE, i + 1);
        }
        owner.settle();
        auto done = owner.of(SYS_MSG_IO_RECV_DONE);
        ASSERT_EQ(done.size(), c.messages.size());
        for (size_t i = 0; i < done.size(); ++i) {
            EXPECT_EQ(done[i].bytes, c.messages[i]);
            EXPECT_EQ(done[i].bufferResult, 0);
        }
        owner.run([&] { SysUart_CancelIo(&u, SYS_IO_DIR_RECV); });
        closeOnOwner(u);
    }
}

TEST_F(SysUartTest, BytesPastAFullBufferAreDroppedAndTheBufferReportsMinus27)
{
    Pty pty;
    SysUart u{};
    openRegistered(pty, u, {50, 0});
    Buf small(4);
    owner.run([&] { SysUart_Recv(&u, &small); });
    pty.send("abcdefgh");
    // The four bytes that do not fit go to the 16-byte scratch read.
    ASSERT_TRUE(owner.waitUntil([&] {
        return small.b.SysBuf.IoResult == SYS_EMSGSIZE && SysTimer_IsRunning(&u.RecvTimer) && pty.pendingInput() == 0;
    }));
    clock.advance(50 * kMs);
    auto done = owner.waitFor(SYS_MSG_IO_RECV_DONE, 1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].bytes, "abcd");
    EXPECT_EQ(done[0].bufferResult, SYS_EMSGSIZE);

    // The next message starts clean.
    Buf next(8);
    owner.run([&] { SysUart_Recv(&u, &next); });
    pty.send("xy");
    ASSERT_TRUE(owner.waitUntil([&] { return next.b.SysBuf.CurrPosition == 2 && SysTimer_IsRunning(&u.RecvTimer); }));
    clock.advance(50 * kMs);
    done = owner.waitFor(SYS_MSG_IO_RECV_DONE, 2);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[1].bytes, "xy");
    EXPECT_EQ(done[1].bufferResult, 0);
    closeOnOwner(u);
}

TEST_F(SysUartTest, TheSendTimerGivesUpOnABufferTheLineDoesNotTake)
{
    Pty pty;
    SysUart u{};
    openRegistered(pty, u, {0, 50});
    ASSERT_EQ(tcflow(pty.slave, TCOOFF), 0);  // the line takes nothing
    Buf out(std::string("hello"));
    owner.run([&] { EXPECT_EQ(SysUart_Send(&u, &out), SYS_EPENDING); });
    owner.run([&] {
        EXPECT_TRUE(SysTimer_IsRunning(&u.SendTimer));
        EXPECT_TRUE(u.SendIo.bStopped);
    });
    clock.advance(49 * kMs);
    owner.settle();
    EXPECT_TRUE(owner.of(SYS_MSG_IO_SEND_DONE).empty());
    clock.advance(1 * kMs);
    auto done = owner.waitFor(SYS_MSG_IO_SEND_DONE, 1);
    ASSERT_EQ(done.size(), 1u);
    // Nothing of it left: it does not come back as complete.
    EXPECT_EQ(done[0].bufferResult, SYS_ETIMEOUT);
    EXPECT_EQ(done[0].bytes, "");

    ASSERT_EQ(tcflow(pty.slave, TCOON), 0);
    Buf ok(std::string("ok"));
    owner.run([&] { SysUart_Send(&u, &ok); });
    done = owner.waitFor(SYS_MSG_IO_SEND_DONE, 2);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[1].bufferResult, 0);
    EXPECT_EQ(done[1].bytes, "ok");
    EXPECT_EQ(pty.receivedAtLeast(2), "ok");
    closeOnOwner(u);
}

TEST_F(SysUartTest, AnErrorOrHangUpFailsEveryReceiveBufferUntilReset)
{
    Pty pty;
    SysUart u{};
    openRegistered(pty, u, {0, 0});
    Buf waiting(8);
    owner.run([&] { SysUart_Recv(&u, &waiting); });
    // The loop reports a hang-up of the line.
    owner.run([&] {
        SysWaitResult ready{&u.ObjBase, SYS_EVT_HUP, 0};
        EXPECT_EQ(SysUart_SendMessage(&ready), 0);
    });
    auto errors = owner.waitFor(SYS_MSG_IO_ERROR, 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].param, SYS_EIO);
    auto done = owner.waitFor(SYS_MSG_IO_RECV_DONE, 1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].bufferResult, SYS_EIO);

    // A buffer queued now fails at once, data or not.
    pty.send("zz");
    ASSERT_TRUE(pty.waitInput(2));
    Buf refused(8);
    owner.run([&] { SysUart_Recv(&u, &refused); });
    done = owner.waitFor(SYS_MSG_IO_RECV_DONE, 2);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[1].bufferResult, SYS_EIO);

    owner.run([&] { EXPECT_EQ(SysUart_Reset(&u, SYS_IO_DIR_RECV), 0); });
    EXPECT_EQ(owner.waitFor(SYS_MSG_IO_RESET_DONE, 1).size(), 1u);
    pty.send("ok");
    ASSERT_TRUE(pty.waitInput(2));
    Buf after(8);
    owner.run([&] { SysUart_Recv(&u, &after); });
    done = owner.waitFor(SYS_MSG_IO_RECV_DONE, 3);
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[2].bufferResult, 0);
    EXPECT_EQ(done[2].bytes, "ok");

    // A real hang-up: the far end goes.
    Buf last(8);
    owner.run([&] { SysUart_Recv(&u, &last); });
    pty.closeMaster();
    errors = owner.waitFor(SYS_MSG_IO_ERROR, 2);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1].param, SYS_EIO);
    done = owner.waitFor(SYS_MSG_IO_RECV_DONE, 4);
    ASSERT_EQ(done.size(), 4u);
    EXPECT_EQ(done[3].bufferResult, SYS_EIO);
    closeOnOwner(u);
}

TEST_F(SysUartTest, CancelAndResetStopTheirDirectionsAndFlushTheTerminal)
{
    struct Case {
        uint32_t mask;
        bool reset;
        int32_t sendTime;
        int flushed;
    };
    const Case cases[] = {
        {SYS_IO_DIR_RECV, false, 0, TCIFLUSH},    {SYS_IO_DIR_SEND, false, 0, TCOFLUSH},
        {SYS_IO_DIR_RECV | SYS_IO_DIR_SEND, false, 0, TCIOFLUSH}, {SYS_IO_DIR_RECV, true, 0, TCIFLUSH},
        {SYS_IO_DIR_SEND, true, 0, TCOFLUSH},     {SYS_IO_DIR_RECV | SYS_IO_DIR_SEND, true, 0, TCIOFLUSH},
        // A send stopped for its timer is released; the timer stops.
        {SYS_IO_DIR_SEND, false, 50, TCOFLUSH},   {SYS_IO_DIR_RECV | SYS_IO_DIR_SEND, true, 50, TCIOFLUSH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mask) + (c.reset ? " reset" : " cancel") + " send time " +
                     std::to_string(c.sendTime));
        Pty pty;
        SysUart u{};
        openRegistered(pty, u, {0, c.sendTime});
        auto stop = [&] {
            owner.run([&] {
                EXPECT_EQ(c.reset ? SysUart_Reset(&u, c.mask) : SysUart_CancelIo(&u, c.mask), 0);
            });
        };

        // Input the line holds: kept only when the receive side is left alone.
        pty.send("zz");
        ASSERT_TRUE(pty.waitInput(2));
        clearRecorded();
        stop();
        ASSERT_EQ(recordedFlushes().size(), 1u);
        EXPECT_EQ(recordedFlushes()[0], c.flushed);
        EXPECT_EQ(pty.pendingInput(), (c.mask & SYS_IO_DIR_RECV) ? 0 : 2);
        tcflush(pty.slave, TCIFLUSH);
        owner.settle();
        owner.clear();

        // Buffers in flight in both directions.
        ASSERT_EQ(tcflow(pty.slave, TCOOFF), 0);
        Buf out(std::string("out")), in(8);
        owner.run([&] {
            EXPECT_EQ(SysUart_Send(&u, &out), SYS_EPENDING);
            EXPECT_EQ(SysUart_Recv(&u, &in), SYS_EPENDING);
        });
        stop();
        owner.settle();
        auto recvDone = owner.of(SYS_MSG_IO_RECV_DONE);
        auto sendDone = owner.of(SYS_MSG_IO_SEND_DONE);
        ASSERT_EQ(recvDone.size(), (c.mask & SYS_IO_DIR_RECV) ? 1u : 0u);
        ASSERT_EQ(sendDone.size(), (c.mask & SYS_IO_DIR_SEND) ? 1u : 0u);
        for (const auto& d : recvDone)
            EXPECT_EQ(d.bufferResult, SYS_ECANCELLED);
        for (const auto& d : sendDone)
            EXPECT_EQ(d.bufferResult, SYS_ECANCELLED);
        // A reset completes at once.
        EXPECT_EQ(owner.of(SYS_MSG_IO_RESET_DONE).size(), c.reset ? 1u : 0u);
        if (c.sendTime) {
            owner.run([&] { EXPECT_FALSE(SysTimer_IsRunning(&u.SendTimer)); });
            clock.advance(100 * kMs);
            owner.settle();
            EXPECT_EQ(owner.of(SYS_MSG_IO_SEND_DONE).size(), 1u);
        }
        ASSERT_EQ(tcflow(pty.slave, TCOON), 0);
        owner.run([&] { SysUart_CancelIo(&u, SYS_IO_DIR_RECV | SYS_IO_DIR_SEND); });
        owner.settle();
        closeOnOwner(u);
        owner.clear();
    }
}

TEST_F(SysUartTest, DetachRemovesTheOwnersQueuedMessagesForTheLine)
{
    Pty pty;
    SysUart u{};
    openRegistered(pty, u, {0, 0});
    pty.send("hi");
    ASSERT_TRUE(pty.waitInput(2));
    Buf in(8);
    owner.run([&] {
        // The read completes at once; its -64 waits in the owner's queue.
        EXPECT_EQ(SysUart_Recv(&u, &in), SYS_EPENDING);
        EXPECT_EQ(in.text(), "hi");
        EXPECT_EQ(SysUart_Detach(&u), 0);
    });
    owner.settle();
    EXPECT_TRUE(owner.of(SYS_MSG_IO_RECV_DONE).empty());
    EXPECT_EQ(u.ObjBase.pOwner, nullptr);
    EXPECT_EQ(SysUart_Close(&u), 0);
}

TEST_F(SysUartTest, AnUnregisteredLineLetsTheTerminalEndAMessage)
{
    // The terminal waits (VMIN/VTIME) and the read decides the end; the
    // kernel's inter-byte timer only delays the read, it never changes what
    // it returns.
    struct Case {
        int32_t recvTime;
        size_t bufferSize;
        std::string input;
        std::vector<std::pair<int, int>> minTime;  // VMIN, VTIME as set, in order
        std::string text;
        int32_t result;
    };
    const Case cases[] = {
        // At a message start the first byte, then whatever is there.
        {0, 16, "hello", {{1, 0}, {0, 0}}, "hello", 0},
        // A long receive time: the inter-byte pause (tenths) ends it.
        {250, 16, "hello", {{255, 2}}, "hello", 0},
        // A full buffer: inside the message only the pause ends it, and the
        // bytes that did not fit are dropped.
        {250, 4, "abcdef", {{255, 2}, {0, 2}}, "abcd", SYS_EMSGSIZE},
        // Without limit: a full buffer ends it.
        {-1, 4, "abcd", {{255, 0}}, "abcd", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.recvTime) + " " + c.input);
        Pty pty;
        SysUart u{};
        SysUartParams p = lineParams();
        ASSERT_EQ(SysUart_Open(pty.name.c_str(), &p, nullptr, nullptr, &u), 0);
        SysUartEofParams eof{c.recvTime, 0};
        ASSERT_EQ(SysUart_SetEofParams(&u, &eof), 0);
        pty.send(c.input);
        ASSERT_TRUE(pty.waitInput(int(c.input.size())));
        clearRecorded();
        Buf in(c.bufferSize);
        EXPECT_EQ(SysUart_Recv(&u, &in), c.result);
        EXPECT_EQ(in.text(), c.text);
        std::vector<std::pair<int, int>> minTime;
        for (const termios& t : recordedSets())
            minTime.emplace_back(t.c_cc[VMIN], t.c_cc[VTIME]);
        EXPECT_EQ(minTime, c.minTime);
        EXPECT_EQ(SysUart_Close(&u), 0);
    }
}

TEST_F(SysUartTest, AnUnregisteredLineReadsAndWritesAtOnceThroughItsInterface)
{
    Pty pty;
    SysUart u{};
    SysUartParams p = lineParams();
    ASSERT_EQ(SysUart_Open(pty.name.c_str(), &p, nullptr, nullptr, &u), 0);
    const SysIoIntf* io = SysUart_GetIoInterface();
    pty.send("hello");
    ASSERT_TRUE(pty.waitInput(5));
    Buf in(16);
    EXPECT_EQ(io->Recv(&u, &in), 0);
    EXPECT_EQ(in.text(), "hello");
    Buf out(std::string("abc"));
    EXPECT_EQ(io->Send(&u, &out), 0);
    EXPECT_EQ(pty.receivedAtLeast(3), "abc");

    // Registering through the interface makes the line non-blocking; an
    // owner of none makes it blocking again.
    EXPECT_EQ(io->Register(&u, &owner.module), 0);
    EXPECT_EQ(fcntl(u.ObjBase.Fd, F_GETFL) & O_NONBLOCK, O_NONBLOCK);
    EXPECT_EQ(io->Register(&u, nullptr), 0);
    EXPECT_EQ(fcntl(u.ObjBase.Fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(u.ObjBase.pOwner, nullptr);
    EXPECT_EQ(SysUart_Close(&u), 0);
}

}  // namespace sysuart_test

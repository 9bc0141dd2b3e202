/*
 * Drives the uloop event loop through timers, pipe descriptors and SIGTERM. The tests follow one
 * path: build a LoopScope, register timers or descriptors that live on the stack, block in
 * uloop_run, then check what the callbacks left behind. Callbacks are plain functions without
 * captures, so they report through static state such as g_trace, which a test must reset before it
 * runs the loop.
 */
#include "device/platform/uloop.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/platform/clock.h"

namespace uloop_test {

// The clock is installed before uloop_init, so the loop starts out on virtual time. Teardown runs
// in reverse: the loop ends while the clock is still set, and the clock is detached before the
// member itself is destroyed.
struct LoopScope {
    device::VirtualClock clock;
    LoopScope()
    {
        device::setClock(&clock);
        uloop_init();
    }
    ~LoopScope()
    {
        uloop_done();
        device::setClock(nullptr);
    }
};

std::vector<std::string> g_trace;

void endLoop(uloop_timeout*)
{
    g_trace.push_back("end");
    uloop_end();
}

TEST(Uloop, LongTimeoutsRunInVirtualTimeAndInOrder)
{
    // The best of up to fifty runs: a loaded machine may hold any few up.
    auto fastest = std::chrono::steady_clock::duration::max();
    for (int attempt = 0; attempt < 50 && fastest >= std::chrono::milliseconds(10); ++attempt) {
        LoopScope scope;
        g_trace.clear();
        uloop_timeout flush{}, early{}, cancelled{};
        flush.cb = endLoop;
        early.cb = [](uloop_timeout*) { g_trace.push_back("early"); };
        cancelled.cb = [](uloop_timeout*) { g_trace.push_back("cancelled"); };
        // Armed out of expiry order (7200 s, 10 ms, 30 s), so the trace "early", "end" can come
        // from the deadlines but not from the order of the calls.
        uloop_timeout_set(&flush, 7200 * 1000);
        uloop_timeout_set(&cancelled, 10);
        uloop_timeout_set(&early, 30 * 1000);
        // An exact match relies on virtual time standing still between arming and asking.
        EXPECT_EQ(uloop_timeout_remaining(&early), 30 * 1000);
        uloop_timeout_cancel(&cancelled);
        EXPECT_EQ(uloop_timeout_remaining(&cancelled), -1);
        int64_t t0 = scope.clock.monotonicNs();
        auto start = std::chrono::steady_clock::now();
        uloop_run();
        fastest = std::min(fastest, std::chrono::steady_clock::now() - start);
        EXPECT_EQ(g_trace, (std::vector<std::string>{"early", "end"}));
        EXPECT_GE(scope.clock.monotonicNs() - t0, 7200 * device::kNsPerSec);
    }
    EXPECT_LT(fastest, std::chrono::milliseconds(10));
}

struct Reader {
    uloop_fd fd{};
    int calls = 0;
    std::string got;
};
Reader* g_reader;
// Takes a single byte per call and leaves the rest in the pipe. With "abc" waiting, a
// level-triggered watch must call again for "b" and "c", while an edge-triggered one stays at "a".
void readOne(uloop_fd* u, unsigned int events)
{
    if (!(events & ULOOP_READ))
        return;
    char c;
    if (read(u->fd, &c, 1) == 1)
        g_reader->got += c;
    ++g_reader->calls;
}

TEST(Uloop, LevelAndEdgeTriggeredReads)
{
    for (bool edge : {false, true}) {
        LoopScope scope;
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        Reader reader;
        g_reader = &reader;
        reader.fd.fd = p[0];
        reader.fd.cb = readOne;
        ASSERT_EQ(uloop_fd_add(&reader.fd, ULOOP_READ | (edge ? ULOOP_EDGE_TRIGGER : 0)), 0);
        EXPECT_TRUE(fcntl(p[0], F_GETFL) & O_NONBLOCK);
        // Written after the descriptor is registered, so the edge arises while it is being
        // watched.
        ASSERT_EQ(write(p[1], "abc", 3), 3);
        uloop_timeout stop{};
        stop.cb = endLoop;
        // readOne does not end the loop, so this timer is what makes uloop_run return in both
        // modes.
        uloop_timeout_set(&stop, 1000);
        uloop_run();
        // Level: called until drained; edge: once for the one write.
        EXPECT_EQ(reader.got, edge ? "a" : "abc") << edge;
        uloop_fd_delete(&reader.fd);
        close(p[0]);
        close(p[1]);
    }
}

TEST(Uloop, BlockingFlagAndWriteReadiness)
{
    LoopScope scope;
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    uloop_fd w{};
    w.fd = p[1];
    static int writable;
    writable = 0;
    w.cb = [](uloop_fd* u, unsigned int events) {
        if (events & ULOOP_WRITE)
            ++writable;
        // An empty pipe is writable at once and stays so; removing the watch in the first call
        // keeps the count at 1.
        uloop_fd_delete(u);
        uloop_end();
    };
    ASSERT_EQ(uloop_fd_add(&w, ULOOP_WRITE | ULOOP_BLOCKING), 0);
    EXPECT_FALSE(fcntl(p[1], F_GETFL) & O_NONBLOCK);
    uloop_run();
    EXPECT_EQ(writable, 1);
    close(p[0]);
    close(p[1]);
}

volatile sig_atomic_t g_handled = 0;

TEST(Uloop, TermEndsTheLoopOnlyAtItsDefaultAction)
{
    for (bool ownHandler : {false, true}) {
        LoopScope scope;
        g_trace.clear();
        g_handled = 0;
        struct sigaction own{}, old{};
        own.sa_handler = [](int) { g_handled = 1; };
        if (ownHandler)
            sigaction(SIGTERM, &own, &old);
        uloop_timeout raise{}, stop{};
        raise.cb = [](uloop_timeout*) { kill(getpid(), SIGTERM); };
        stop.cb = endLoop;
        uloop_timeout_set(&raise, 10);
        // With the default action the signal at 10 ms ends the loop first and the trace stays
        // empty. With an own handler the loop carries on to 5000 ms and records "end".
        uloop_timeout_set(&stop, 5000);
        uloop_run();
        if (ownHandler) {
            sigaction(SIGTERM, &old, nullptr);
            EXPECT_EQ(g_handled, 1);
            EXPECT_EQ(g_trace, (std::vector<std::string>{"end"}));
        } else {
            EXPECT_EQ(g_trace, std::vector<std::string>{});
            EXPECT_EQ(g_handled, 0);
            EXPECT_TRUE(uloop_cancelled);
        }
        // After the default-action pass this timer is still pending, and it must leave the loop
        // before its stack storage goes away.
        uloop_timeout_cancel(&stop);
        struct sigaction now{};
        sigaction(SIGTERM, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL);
    }
}

}  // namespace uloop_test

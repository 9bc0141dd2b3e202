/*
 * Sends one command line to the device as a datagram and waits for the matching reply, with a test
 * log and a trace channel alongside. SendDUTCommand refuses unfit lines, then holds the
 * connection's lock while it drains old datagrams, sends, and polls until a reply from the peer
 * arrives or the time limit passes. Clock, pause and trace go through replaceable hooks shared by
 * the whole library. The log switch and log path are global as well; ChooseTestLogFile has to run
 * before AppendTestLog can write anything.
 */
#include "wifitest/airbenchapi/link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "wifitest/airbenchapi/reply_rules.h"
#include "wifitest/airbenchapi/test_hooks.h"

namespace airbench {
namespace {

// An empty hook selects the real clock, sleep or trace output. No lock guards the hooks, so they
// are to be changed while no command is running.
struct Hooks {
    SecondsClock clock;
    SleepMs sleep;
    TraceSink trace;
};

Hooks& TheHooks()
{
    static Hooks hooks;
    return hooks;
}

// The steady clock keeps a change of the wall clock from stretching or cutting a time-out. Only
// differences between two results have a meaning.
int64_t NowSeconds()
{
    if (TheHooks().clock)
        return TheHooks().clock();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::atomic<int32_t> g_testLogOn{0};
std::mutex g_testLogMutex;
std::string g_testLogPath;  // "Airbench_LOG/test_log_....txt"; empty until chosen

// Datagrams that arrived after their command's wait ended (a late reply)
// would otherwise be taken as the reply of this command.
void DrainLateReplies(int sock)
{
    char scrap[512];
    for (;;) {
        // MSG_DONTWAIT makes recv fail once the queue is empty, which ends the loop. A datagram
        // longer than the scrap buffer is still removed whole.
        const ssize_t got = recv(sock, scrap, sizeof scrap, MSG_DONTWAIT | MSG_TRUNC);
        if (got < 0)
            return;
        Trace("Drop late reply\n");
    }
}

// The cast keeps bytes from 0x80 up from comparing as negative where char is signed. Line feeds
// are refused too, so a command stays one line.
bool Printable(std::string_view line)
{
    for (const char c : line)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            return false;
    return true;
}

}  // namespace

void SetClock(SecondsClock clock)
{
    TheHooks().clock = std::move(clock);
}

void SetSleep(SleepMs sleep)
{
    TheHooks().sleep = std::move(sleep);
}

void SetTraceSink(TraceSink sink)
{
    TheHooks().trace = std::move(sink);
}

void ResetHooks()
{
    TheHooks() = Hooks{};
}

void Trace(std::string_view text)
{
    if (TheHooks().trace) {
        TheHooks().trace(text);
        return;
    }
    // The environment is read once, at the first trace without a sink; later changes to the
    // variable have no effect.
    static const bool enabled = std::getenv("AIRBENCHAPI_TRACE") != nullptr;
    if (enabled)
        std::fwrite(text.data(), 1, text.size(), stderr);
}

void PauseMs(int ms)
{
    if (TheHooks().sleep)
        TheHooks().sleep(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool TestLogOn()
{
    return g_testLogOn.load() != 0;
}

void SetTestLogSwitch(int32_t on)
{
    g_testLogOn.store(on);
}

void ChooseTestLogFile()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char timeStr[128];
    std::strftime(timeStr, sizeof timeStr, "test_log_%Y_%m_%d_%Hh%Mm%Ss.txt", &local);
    {
        std::lock_guard lock(g_testLogMutex);
        g_testLogPath = std::string("Airbench_LOG/") + timeStr;
    }
    // mkdir also fails when the directory already exists. The path is set by then, so appending
    // still works in that case.
    if (mkdir("Airbench_LOG", 0755) == 0)
        Trace("Open DIR Airbench_LOG successfully\n");
    else
        Trace("Fail to open DIR Airbench_LOG\n");
}

void AppendTestLog(std::string_view text)
{
    std::string path;
    {
        // The path is copied under the mutex so that the file work below runs without holding it.
        std::lock_guard lock(g_testLogMutex);
        path = g_testLogPath;
    }
    const int fd = path.empty() ? -1 : open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        Trace("Fail to open file\n");
        return;
    }
    size_t done = 0;
    // write may take part of the text, so the loop continues from where it stopped; an interrupted
    // call is repeated, another failure drops the rest.
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}

int32_t SendDUTCommand(DUTContext& ctx, std::string_view command, std::string& reply, size_t replySize)
{
    // The device runs the line in its shell: only printable characters, and
    // no more than the core's buffer holds.
    if (command.size() > kMaxCommandLine || !Printable(command) || replySize < 2) {
        Trace("Command line refused\n");
        return 0;
    }
    const int64_t limit = command.substr(0, 11) == "echo lamode" ? 80 : 9;
    Trace("\n" + std::string(command) + "\n");
    if (TestLogOn())
        AppendTestLog(std::string(command) + "\n");

    // The mutex is recursive because WithDut already holds it on this thread. Draining must come
    // before sending, or it could discard this command's own reply.
    std::lock_guard lock(ctx.lock);
    DrainLateReplies(ctx.sock);
    if (sendto(ctx.sock, command.data(), command.size(), 0, reinterpret_cast<const sockaddr*>(&ctx.peer),
               sizeof ctx.peer) != static_cast<ssize_t>(command.size()))
        return 0;
    const int64_t start = NowSeconds();
    std::vector<char> buffer(replySize, 0);
    for (;;) {
        // Whole seconds must exceed the limit, so 9 ends the wait after more than 9 and at most
        // about 10 seconds. Testing before each poll keeps a stream of foreign datagrams from
        // extending it.
        if (NowSeconds() - start > limit) {
            reply.clear();
            return 1;
        }
        pollfd pfd{ctx.sock, POLLIN, 0};
        const int ready = poll(&pfd, 1, 5);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return 0;
        if (ready == 0)
            continue;

        sockaddr_in from{};
        // One byte is held back: a size of 4500 accepts 4499 bytes, and a longer datagram sets
        // MSG_TRUNC.
        iovec iov{buffer.data(), replySize - 1};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        const ssize_t got = recvmsg(ctx.sock, &msg, 0);
        // The sender is matched by IPv4 address alone, so the device may answer from a different
        // port.
        if (got >= 0 && (msg.msg_namelen < sizeof from || from.sin_family != AF_INET ||
                         from.sin_addr.s_addr != ctx.peer.sin_addr.s_addr)) {
            Trace("Invalid address, drop it!\n");
            continue;
        }
        if (got < 0 || (msg.msg_flags & MSG_TRUNC) != 0) {
            const size_t kept = got > 0 ? static_cast<size_t>(got) : 0;
            reply.assign(buffer.data(), kept);
            reply.resize(reply.find('\0') == std::string::npos ? reply.size() : reply.find('\0'));
            if (TestLogOn())
                AppendTestLog(kReceiveFailedBlock);
            return 0;
        }
        // The reply is a zero-terminated text: it ends at its first zero byte.
        reply.assign(buffer.data(), static_cast<size_t>(got));
        // Cutting here matters to the exact comparisons made later: "ok" followed by a zero byte
        // and leftovers must still equal "ok".
        reply.resize(reply.find('\0') == std::string::npos ? reply.size() : reply.find('\0'));
        Trace(reply);
        if (!TestLogOn())
            return 1;
        const std::string entry = AckFailureEntry(command, reply);
        if (!entry.empty())
            AppendTestLog(entry);
        return 1;
    }
}

}  // namespace airbench

/*
 * Keeps one sorted list of time-outs and one epoll set in g_loop, and uloop_run alternates between
 * them: due time-outs run first, the wait then lasts until the next deadline, and the events of
 * that wait go to their callbacks. An eventfd in the same epoll set breaks the wait when uloop_end
 * or a signal sets uloop_cancelled. Callbacks may add, delete and re-arm entries while the loop
 * works through them. g_loop has no lock, so calls that change watches or time-outs belong on the
 * loop's thread; uloop_end touches just the flag and the atomic g_wakeFd.
 */
#include "device/platform/uloop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "device/platform/clock.h"

volatile bool uloop_cancelled = false;

namespace {

constexpr int kMaxEvents = 32;

struct Loop {
    int epfd = -1;
    int wake = -1;
    std::thread::id owner;
    uloop_timeout* timeouts = nullptr;  // sorted by deadline
    epoll_event events[kMaxEvents];
    int eventCount = 0;
    // Position of the event being dispatched; uloop_fd_delete starts from it to find events still
    // waiting in the round.
    int eventIndex = 0;
    std::atomic<bool> ending{false};
};

Loop g_loop;
// Copy of g_loop.wake that a signal handler or another thread can read atomically. It is -1 while
// no loop exists, and wakeLoop then does nothing.
std::atomic<int> g_wakeFd{-1};

void wakeLoop()
{
    int fd = g_wakeFd.load();
    if (fd >= 0) {
        uint64_t one = 1;
        (void)!write(fd, &one, sizeof one);
    }
}

void onSignal(int)
{
    uloop_cancelled = true;
    // write(2) is safe in a handler; it wakes a loop blocked in epoll_wait
    // even when the signal landed on another thread.
    wakeLoop();
}

int64_t nextDeadline()
{
    return g_loop.timeouts ? g_loop.timeouts->deadline_ns : device::kNoDeadline;
}

void runTimeouts()
{
    // The clock is read once per pass, so a time-out that a callback arms for a later moment waits
    // for the next pass and the descriptors get their turn.
    int64_t now = device::clock().monotonicNs();
    while (g_loop.timeouts && g_loop.timeouts->deadline_ns <= now && !uloop_cancelled) {
        uloop_timeout* t = g_loop.timeouts;
        // Unlinked and marked idle before its callback runs, so the callback may arm it again or
        // free it; t is not touched afterwards.
        g_loop.timeouts = t->next;
        t->next = nullptr;
        t->pending = false;
        if (t->cb)
            t->cb(t);
    }
}

void dispatchEvents()
{
    for (g_loop.eventIndex = 0; g_loop.eventIndex < g_loop.eventCount; ++g_loop.eventIndex) {
        epoll_event& ev = g_loop.events[g_loop.eventIndex];
        // A null pointer marks the wake eventfd or an event that uloop_fd_delete has emptied. The
        // emptied one carries no event bits, so it does not cause a read.
        if (!ev.data.ptr) {
            if (ev.events & EPOLLIN) {
                // Reading resets the eventfd's counter. The watch is level-triggered, so an unread
                // counter would make each later wait return at once.
                uint64_t drop;
                (void)!read(g_loop.wake, &drop, sizeof drop);
            }
            continue;
        }
        auto* u = static_cast<uloop_fd*>(ev.data.ptr);
        unsigned int events = 0;
        // A hang-up counts as readable, so the callback reads and meets the end of the stream. A
        // bare EPOLLERR reaches the callback with events 0 and error set.
        if (ev.events & (EPOLLIN | EPOLLHUP))
            events |= ULOOP_READ;
        if (ev.events & EPOLLOUT)
            events |= ULOOP_WRITE;
        if (ev.events & EPOLLERR)
            u->error = true;
        if (ev.events & (EPOLLHUP | EPOLLRDHUP))
            u->eof = true;
        if (u->cb)
            u->cb(u, events);
        if (uloop_cancelled)
            break;
    }
    g_loop.eventCount = 0;
}

}  // namespace

extern "C" {

int uloop_init(void)
{
    if (g_loop.epfd >= 0)
        return 0;
    g_loop.epfd = epoll_create1(EPOLL_CLOEXEC);
    g_loop.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (g_loop.epfd < 0 || g_loop.wake < 0) {
        // Closes whichever of the two descriptors did open and puts both back to -1, so a later
        // call can try again.
        uloop_done();
        return -1;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    epoll_ctl(g_loop.epfd, EPOLL_CTL_ADD, g_loop.wake, &ev);
    g_wakeFd.store(g_loop.wake);
    g_loop.owner = std::this_thread::get_id();
    uloop_cancelled = false;
    return 0;
}

void uloop_done(void)
{
    g_wakeFd.store(-1);
    if (g_loop.epfd >= 0)
        close(g_loop.epfd);
    if (g_loop.wake >= 0)
        close(g_loop.wake);
    g_loop.epfd = g_loop.wake = -1;
    while (g_loop.timeouts) {
        uloop_timeout* t = g_loop.timeouts;
        g_loop.timeouts = t->next;
        t->next = nullptr;
        t->pending = false;
    }
    g_loop.owner = std::thread::id();
}

bool uloop_is_loop_thread(void)
{
    // A default-constructed id belongs to no running thread and stands for "no loop".
    return g_loop.owner == std::thread::id() || g_loop.owner == std::this_thread::get_id();
}

void uloop_end(void)
{
    uloop_cancelled = true;
    wakeLoop();
}

int uloop_run(void)
{
    if (g_loop.epfd < 0 && uloop_init() != 0)
        return -1;
    // Only signals the program left alone end the loop; a program with its
    // own handlers keeps them.
    struct sigaction oldInt{}, oldTerm{}, ours{};
    ours.sa_handler = onSignal;
    sigemptyset(&ours.sa_mask);
    sigaction(SIGINT, nullptr, &oldInt);
    sigaction(SIGTERM, nullptr, &oldTerm);
    bool takeInt = oldInt.sa_handler == SIG_DFL;
    bool takeTerm = oldTerm.sa_handler == SIG_DFL;
    if (takeInt)
        sigaction(SIGINT, &ours, nullptr);
    if (takeTerm)
        sigaction(SIGTERM, &ours, nullptr);

    // Cleared here so that a loop that was ended earlier can run again.
    uloop_cancelled = false;
    {
        // The loop's thread is the program's: virtual time waits for it
        // while it handles anything.
        device::ClockThread participant;
        device::DescriptorWait wait;
        while (!uloop_cancelled) {
            runTimeouts();
            if (uloop_cancelled)
                break;
            wait.setDeadline(nextDeadline());
            int n = wait.epollWait(g_loop.epfd, g_loop.events, kMaxEvents);
            if (n < 0)
                break;
            if (n == 0)
                continue;  // a time-out is due
            g_loop.eventCount = n;
            dispatchEvents();
        }
    }

    if (takeInt)
        sigaction(SIGINT, &oldInt, nullptr);
    if (takeTerm)
        sigaction(SIGTERM, &oldTerm, nullptr);
    return 0;
}

int uloop_fd_add(uloop_fd* sock, unsigned int flags)
{
    if (!sock || sock->fd < 0 || (g_loop.epfd < 0 && uloop_init() != 0))
        return -1;
    if (!(flags & ULOOP_BLOCKING)) {
        int fl = fcntl(sock->fd, F_GETFL);
        if (fl >= 0)
            fcntl(sock->fd, F_SETFL, fl | O_NONBLOCK);
    }
    epoll_event ev{};
    ev.data.ptr = sock;
    if (flags & ULOOP_READ)
        ev.events |= EPOLLIN | EPOLLRDHUP;
    if (flags & ULOOP_WRITE)
        ev.events |= EPOLLOUT;
    if (flags & ULOOP_EDGE_TRIGGER)
        ev.events |= EPOLLET;
    // epoll refuses to add a descriptor it already holds and to modify one it lacks, so registered
    // picks the operation. Calling this again for a watched descriptor replaces its flags.
    int op = sock->registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (epoll_ctl(g_loop.epfd, op, sock->fd, &ev) != 0)
        return -1;
    sock->registered = true;
    sock->eof = false;
    sock->error = false;
    sock->flags = static_cast<uint8_t>(flags);
    return 0;
}

int uloop_fd_delete(uloop_fd* sock)
{
    if (!sock)
        return -1;
    // An event for it still waiting in this round must not reach it.
    for (int i = g_loop.eventIndex + 1; i < g_loop.eventCount; ++i) {
        if (g_loop.events[i].data.ptr == sock)
            g_loop.events[i].data.ptr = nullptr, g_loop.events[i].events = 0;
    }
    if (!sock->registered)
        return 0;
    sock->registered = false;
    sock->flags = 0;
    if (g_loop.epfd >= 0)
        epoll_ctl(g_loop.epfd, EPOLL_CTL_DEL, sock->fd, nullptr);
    return 0;
}

int uloop_timeout_cancel(uloop_timeout* t)
{
    if (!t || !t->pending)
        return -1;
    for (uloop_timeout** p = &g_loop.timeouts; *p; p = &(*p)->next) {
        if (*p == t) {
            *p = t->next;
            break;
        }
    }
    t->next = nullptr;
    t->pending = false;
    return 0;
}

int uloop_timeout_set(uloop_timeout* t, int msecs)
{
    if (!t)
        return -1;
    // A pending entry leaves the list first, since linking it a second time would break the chain.
    if (t->pending)
        uloop_timeout_cancel(t);
    if (msecs < 0)
        msecs = 0;
    t->deadline_ns = device::clock().monotonicNs() + static_cast<int64_t>(msecs) * device::kNsPerMs;
    uloop_timeout** p = &g_loop.timeouts;
    // Equal deadlines are passed over too, so time-outs due together run in the order they were
    // armed: with 10, 20 and 20 in the list, a new 20 goes last.
    while (*p && (*p)->deadline_ns <= t->deadline_ns)
        p = &(*p)->next;
    t->next = *p;
    *p = t;
    t->pending = true;
    return 0;
}

int uloop_timeout_remaining(uloop_timeout* t)
{
    if (!t || !t->pending)
        return -1;
    int64_t left = t->deadline_ns - device::clock().monotonicNs();
    if (left <= 0)
        return 0;
    // Rounded down: 2.7 ms left gives 2, and less than one gives 0 although the time-out is still
    // pending.
    return static_cast<int>(left / device::kNsPerMs);
}

}  // extern "C"

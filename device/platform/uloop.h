#pragma once
/* The event loop of a device program: descriptor watches and time-outs on
 * epoll, one loop per process, run by one thread. Every wait goes through
 * the device clock. SIGINT and SIGTERM end uloop_run only when the program
 * left them at their default action. */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ULOOP_READ (1 << 0)
#define ULOOP_WRITE (1 << 1)
#define ULOOP_EDGE_TRIGGER (1 << 2)
/* Leave the descriptor blocking (it is made non-blocking otherwise). */
#define ULOOP_BLOCKING (1 << 3)

struct uloop_fd;
typedef void (*uloop_fd_handler)(struct uloop_fd *u, unsigned int events);

struct uloop_fd {
    uloop_fd_handler cb;
    int fd;
    bool eof;
    bool error;
    bool registered;
    uint8_t flags;
};

struct uloop_timeout;
typedef void (*uloop_timeout_handler)(struct uloop_timeout *t);

struct uloop_timeout {
    uloop_timeout_handler cb;
    bool pending;
    int64_t deadline_ns; /* on the device clock */
    struct uloop_timeout *next;
};

extern volatile bool uloop_cancelled;

int uloop_init(void);
/* Runs until uloop_end (any thread may call it) or a default-action signal. */
int uloop_run(void);
void uloop_end(void);
void uloop_done(void);

int uloop_fd_add(struct uloop_fd *sock, unsigned int flags);
int uloop_fd_delete(struct uloop_fd *sock);

/* (Re)arms a time-out msecs from now. */
int uloop_timeout_set(struct uloop_timeout *timeout, int msecs);
int uloop_timeout_cancel(struct uloop_timeout *timeout);
/* Milliseconds left, -1 when not pending. */
int uloop_timeout_remaining(struct uloop_timeout *timeout);

/* True on the thread that called uloop_init (or when no loop exists). */
bool uloop_is_loop_thread(void);

#ifdef __cplusplus
}
#endif

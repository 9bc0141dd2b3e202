#pragma once
/* tallyd's process: start-up, the three worker threads, the notify
 * channel from the client refresh thread to the event loop, and the bus
 * subscriptions and events. */

#include <stdint.h>

struct ubus_context;
struct ubus_object;

namespace tally {

constexpr int64_t kAccountingPeriodSec = 10;
constexpr int64_t kFlushPeriodSec = 7200;
constexpr int64_t kRefreshPeriodSec = 2;
constexpr int64_t kRefreshDelaySec = 30;

// The bus connection the methods and events use (loop thread only).
ubus_context* busContext();
void setBusContext(ubus_context* ctx);

// The rate references shared by the accounting thread and the bus report,
// under the monitor's mutex.
void updateRates(bool renewReferences);
// The warning flag of the last accounting cycle.
int warningFlag();

// One cycle of each worker (the threads run them on the device clock).
void accountingCycle();
void flushCycle();
// One refresh cycle with its notification; returns the cycle's total.
int refreshCycle();

// The worker threads; stopWorkers ends and joins them (tests, shutdown).
void startRefreshThread();
void startAccountingThreads();
void stopWorkers();

// The notify channel (a socket pair) and its handler on the event loop;
// the notification goes out one second after the wake-up.
int traffic_create_internal_socket(void);
void traffic_close_internal_socket(void);

// Registers the subscriber and the three event handlers.
void registerBusEvents(ubus_context* ctx);
int listen_to_cm(void);

// Back to a fresh process (tests).
void serviceReset();

}  // namespace tally

int stat_server_main(int argc, char** argv);

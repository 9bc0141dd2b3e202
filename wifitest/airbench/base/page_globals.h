// The General page's page-wide values that the sheet, the calibration pages
// and the worker threads read. Workers read them while the user-interface
// thread writes them, so each is atomic.
#pragma once

#include <array>
#include <atomic>

#include "wifitest/airbenchapi/airbenchapi.h"

// The open connection; null means "not connected".
extern std::atomic<DUTContext*> g_hDUT;
// 1 while a test started with Start runs.
extern std::atomic<int> g_bTesting;
// Per device index 0..2: its WLAN interface number n ("wlan" + n).
extern std::array<std::atomic<int>, 3> g_wlanIf;
extern std::atomic<int> g_wlanCount;
// Per device index: the channel the Channel handler last tuned.
extern std::array<std::atomic<int>, 3> g_devChannel;
// 1 on the router boards (9, 24, 25, 28, 29).
extern std::atomic<int> g_bSoc74x;
// The workers run while this is 0.
extern std::atomic<int> g_bStopThreads;
extern std::atomic<int> g_testSel;

/*
 * Defines the shared atomics in their idle state: no connection, no test running, workers told to
 * stop.
 */
#include "wifitest/airbench/base/page_globals.h"

std::atomic<DUTContext*> g_hDUT{nullptr};
std::atomic<int> g_bTesting{0};
std::array<std::atomic<int>, 3> g_wlanIf{};
std::atomic<int> g_wlanCount{0};
std::array<std::atomic<int>, 3> g_devChannel{};
std::atomic<int> g_bSoc74x{0};
std::atomic<int> g_bStopThreads{1};
std::atomic<int> g_testSel{0};

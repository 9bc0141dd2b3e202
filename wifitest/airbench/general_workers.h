// The General page's two worker threads of this file: the register monitor
// and the counter of the packets the radio's own generator (PMAC) sent. No
// widgets: each talks to the page through airbench::WorkerPage, pauses on
// the page clock (uiclock) and reads the shared settings from atomics, so
// both run against the simulated device with a plain sink in place of the
// page.
#pragma once

#include "wifitest/airbench/base/page_worker.h"

namespace general {

// While "Enable Monitor" (1354) is ticked: reads the register whose offset
// edit 1396 holds (kind m_monType, path m_monPath of the application, the
// device index m_curDev as interface number) and shows it in edit 1397 as 8
// hexadecimal digits, every 50 ms. A failed read leaves the edit as it was.
int ThrdReadReg(airbench::WorkerPage& page, airbench::WorkerThread& self);

// While g_bStopThreads is 0: reads the PMAC packet count of the current
// device and shows it in decimal in its "Tx Count" edit (1014 for device 0,
// 1029 otherwise), every 50 ms; ends once the count reaches a nonzero
// g_pmacPacketCount. A failed read leaves the edit as it was.
int ThrdPMacTxCount(airbench::WorkerPage& page, airbench::WorkerThread& self);

// While g_bStopThreads is 0 and the test mode is "Packets TX": every 50 ms
// shows the transmitted-packet count of the testing devices (1014, 1029,
// 1045) and stops a device's transmission once its count reaches a nonzero
// g_pmacPacketCount; then gives "&Start" and the test controls back.
int ThrdPacketTx(airbench::WorkerPage& page, airbench::WorkerThread& self);

}  // namespace general

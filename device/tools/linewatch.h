#pragma once
// linewatch: called by the system when a watched telephony process has
// crashed; reports the crash through the device log service, or, for
// "pppmodem", starts the modem data service when a USB modem function is
// present.

namespace linewatch {

using CrashNotify = int (*)(const char* processName, int kind);

// The whole program; `notify` is the log service's crash report.
int run(int argc, const char* const argv[], CrashNotify notify);

}  // namespace linewatch

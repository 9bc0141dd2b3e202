#pragma once

// Burnhold's crash report. A fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT) or an exception nothing caught writes, from the failing thread
// and with async-signal-safe calls only, a report beside the program:
// "Burnhold<version>_Minidump.dmp" with the signal, the fault address, the
// backtrace and the process's memory map (no memory contents, so no secret
// the process held leaves with it). The signal then takes its default
// course. The next start tells the user where the report is.

#include <optional>
#include <string>

namespace crashreport {

// "Burnhold" + version + "_Minidump.dmp"; "Burnhold_Minidump.dmp" without.
std::string ReportFileName(const std::string& version);

// "The dump file path: <path>\nPlease Send the dump file ..."
std::string ReportMessage(const std::string& reportPath);

// Installs the handlers for reports in `folder`. False when the folder
// path is too long to be kept or the handlers cannot be set.
bool Install(const std::string& folder, const std::string& version);

// The report a crashed earlier run left in `folder`, once: the note of it
// is removed.
std::optional<std::string> TakePendingReport(const std::string& folder);

}  // namespace crashreport

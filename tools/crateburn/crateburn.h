#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "imagetools/imgprep/instance_param.h"

// The library and engine entries Crateburn calls, as function objects so
// that tests can put a fake engine in. Default() holds the real ones.
struct CrateburnApi {
    std::function<InstanceParam*()> NewInstanceParam;
    std::function<bool(InstanceParam*)> FreeInstanceParam;
    std::function<bool(const char* packagePath, InstanceParam* param)> PrepareDownloadPackageParam;
    std::function<bool(InstanceParam* param)> InitializeBL;
    std::function<bool()> TerminateBL;
    // Installs the station's accepted USB ids; false ends the run (it says
    // why). A notice it gives is the last start-up line. Empty: the ids in
    // use stay (the demo's simulator brings its own).
    std::function<bool(std::string& notice)> LoadUsbIds;

    static CrateburnApi Default();
};

// Crateburn: downloads a zipped download package to one board, printing
// the engine's events, until it has burnt the package or aborted. The
// accepted USB ids are read from "orvlink_usb_ids.txt" beside the program,
// as bhdl_linux reads them. Like bhdl_linux it serves one board per run:
// with several boards attached the first is served and the others are
// never touched (a board cut off mid-burn may not boot).
//
//   Crateburn -D <download package>
class CCrateburn {
public:
    explicit CCrateburn(CrateburnApi api = CrateburnApi::Default()) : m_api(std::move(api)) {}

    // The whole run; the exit status (0 after a burn success, 1 after an
    // abort or any failure).
    int Run(int argc, const char* const* argv);

    bool ParseCommandLine(int argc, const char* const* argv);

    // The engine's callback: prints the event and, for the first abort or
    // burn success, latches the result and wakes the waiting run.
    static void OnPackageDownloadNotify(DownloadNotification* record);

private:
    static void PrintUsage();

    CrateburnApi m_api;
    std::string m_packagePath;
};

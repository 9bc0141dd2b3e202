/*
 * Runs one download of a package and turns the engine's events into console lines and an exit
 * status. Run loads the USB ids, prepares the package parameters, puts OnPackageDownloadNotify
 * into them, starts the engine and then sleeps on g_state. The callback prints each event it gets,
 * and an abort or a finish goes through Finish, which stores the result and wakes Run. The engine
 * is started only after the parameters are complete, and it is terminated before they are freed.
 */
#include "tools/crateburn/crateburn.h"

#include <cstdio>
#include <memory>

#include "download/linux/download_engine.h"
#include "download/linux/usb_id_file.h"
#include "imagetools/base/program_folder.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/base/log.h"
#include "imagetools/toolapi/download_package.h"
#include "imagetools/toolapi/tool_entries.h"
#include "tools/common/console.h"

namespace {

constexpr const char* kVersion = "4.9.1.3";
constexpr const char* kDate = "2021-9-7";

// The engine calls back through a plain function, so the run's wait state
// is process-wide. The first finishing event is latched: devices stopped
// later by TerminateBL must not change the result.
struct RunState {
    // Guards finished and result; wake is waited on with this same mutex.
    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false;
    int result = 0;
};
RunState g_state;

// Result 0 means burnt and 1 means aborted. Once finished is set, later calls return without
// touching the result, so a finish followed by an abort still gives 0.
void Finish(int result)
{
    {
        const std::lock_guard<std::mutex> lock(g_state.mutex);
        if (g_state.finished)
            return;
        g_state.result = result;
        g_state.finished = true;
    }
    // Notified after the lock is released, so the woken run does not at once block on the mutex.
    g_state.wake.notify_all();
}

// The record's texts are fixed arrays filled by the engine; read them only
// up to their own size.
std::string Text(const char* field, size_t size)
{
    // A field with no terminator gives exactly size characters, so the scan never reads past the
    // array.
    size_t n = 0;
    while (n < size && field[n] != '\0')
        ++n;
    return std::string(field, n);
}

}  // namespace

CrateburnApi CrateburnApi::Default()
{
    CrateburnApi api;
    api.NewInstanceParam = [] { return ::NewInstanceParam(); };
    api.FreeInstanceParam = [](InstanceParam* p) { return ::FreeInstanceParam(p); };
    api.PrepareDownloadPackageParam = [](const char* package, InstanceParam* p) {
        return ::PrepareDownloadPackageParam(package, p);
    };
    api.InitializeBL = [](InstanceParam* p) { return ::InitializeBL(p); };
    api.TerminateBL = [] { return ::TerminateBL(); };
    // An exception from the id file is printed and becomes false here, so Run sees one kind of
    // failure.
    api.LoadUsbIds = [](std::string& notice) {
        try {
            return InstallOrvlinkUsbIdFile(GetExeDirectory() + "/" + kOrvlinkUsbIdFileName, notice);
        } catch (const CZMRBHDexception& e) {
            std::printf("%s\n", e.GetMessage().c_str());
            return false;
        }
    };
    return api;
}

void CCrateburn::PrintUsage()
{
    std::printf("Invalid parameters\n");
    std::printf("usage to do download: ./Crateburn -D DownloadPackage\n\n");
}

bool CCrateburn::ParseCommandLine(int argc, const char* const* argv)
{
    // D is the letter that takes a value; no letter stands alone. If D is repeated, the last value
    // stays.
    return console::ScanOptions(argc, argv, "D", "", [this](char, const char* value) {
        m_packagePath = value;
        return true;
    });
}

void CCrateburn::OnPackageDownloadNotify(DownloadNotification* record)
{
    const std::string name = Text(record->DeviceName, sizeof record->DeviceName);
    const char* device = name.c_str();
    const int percent = record->Percentage;
    // One console line, bounded: a long device name or message is cut.
    char line[1024] = {};
    // A kind without a case leaves the line empty, so only the blank lines around it are printed.
    switch (record->Kind) {
    case kNotifyAdded: std::snprintf(line, sizeof line, "|%s:Add an device               |", device); break;
    case kNotifyPercentage:
        std::snprintf(line, sizeof line, "|%s:Download percentage is:%d  |", device, percent);
        break;
    case kNotifyAbort: std::snprintf(line, sizeof line, "|%s:Abort in download          |", device); break;
    case kNotifyFinished:
        std::snprintf(line, sizeof line, "|%s:Burn Successfully                |", device);
        break;
    case kNotifyMessage:
        // The temporary string lives until the end of the whole snprintf statement, so its c_str()
        // stays valid for the call.
        std::snprintf(line, sizeof line, "|%s     |", Text(record->Message, sizeof record->Message).c_str());
        break;
    case kNotifyBurning:
        std::snprintf(line, sizeof line, "|%s:Burning Flash percentage is:%d  |", device, percent);
        break;
    case kNotifyUploading:
        std::snprintf(line, sizeof line, "|%s:Uploading percentage is:%d      |", device, percent);
        break;
    case kNotifyErasing:
        std::snprintf(line, sizeof line, "|%s:Erasing all flash percentage is:%d      |", device, percent);
        break;
    default: break;
    }
    std::printf("\n\n\n\n\n\n\n\n\n\n\n\n%s\n\n\n\n\n\n\n\n\n\n\n", line);
    std::fflush(stdout);
    // Only these two kinds end the wait in Run; progress and message events just print.
    if (record->Kind == kNotifyAbort)
        Finish(1);
    else if (record->Kind == kNotifyFinished)
        Finish(0);
}

int CCrateburn::Run(int argc, const char* const* argv)
{
    {
        // The state outlives a CCrateburn object, so a second run in the same process would
        // otherwise see the first one's result and not wait.
        const std::lock_guard<std::mutex> lock(g_state.mutex);
        g_state.finished = false;
        g_state.result = 0;
    }
    console::PrintBanner("\nCrateburn Version: %s\n", kVersion, "Crateburn Date: %s\n\n", kDate);
    const auto free = [this](InstanceParam* p) { m_api.FreeInstanceParam(p); };
    // Frees the parameters on each return path. The deleter goes through m_api, so a fake engine
    // also gets its own record back.
    std::unique_ptr<InstanceParam, decltype(free)> param(m_api.NewInstanceParam(), free);
    // The option and its value make two arguments: a bare "-D" gives argc 2, and 1 < 2 prints the
    // usage.
    if (argc - 1 < 2) {
        PrintUsage();
        return 1;
    }
    if (!ParseCommandLine(argc, argv))
        return 1;
    std::string notice;
    if (m_api.LoadUsbIds && !m_api.LoadUsbIds(notice))
        return 1;
    std::fflush(stdout);
    if (!m_api.PrepareDownloadPackageParam(m_packagePath.c_str(), param.get())) {
        PrintErrorLog("Failed to prepare temp folder file for orvlink download\n");
        return 1;
    }
    PrintLog("Complete to prepare pInstanceParam for download package\n\n");
    // Set before InitializeBL, because the engine may report events as soon as it starts.
    param->Callback = OnPackageDownloadNotify;
    // One board per run: boards past the first are never started.
    param->SingleDevice = 1;
    if (!m_api.InitializeBL(param.get())) {
        // The engine never started: there is no download to report.
        PrintErrorLog("InitializeBL failed , please check failed root cause....\n");
        m_api.TerminateBL();
        return 1;
    }
    if (!notice.empty()) {
        std::printf("%s\n", notice.c_str());
        std::fflush(stdout);
    }
    int result = 1;
    {
        std::unique_lock<std::mutex> lock(g_state.mutex);
        // The predicate covers an event that arrived before this wait began, as well as spurious
        // wake-ups.
        g_state.wake.wait(lock, [] { return g_state.finished; });
        result = g_state.result;
    }
    // The lock is already released here, so a callback that arrives during termination can still
    // enter Finish; the result was copied out before.
    m_api.TerminateBL();
    return result;
}

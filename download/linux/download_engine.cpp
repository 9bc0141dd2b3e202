#include "download/linux/download_engine.h"
#include "download/linux/engine_common.h"

#include "download/linux/netlink_hotplug.h"
#include "download/linux/usbfs_backend.h"

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cstring>
#include <vector>
#include <unistd.h>

using namespace engine_detail;

CDownloadEngine::CDownloadEngine(UsbBackend& backend, HotplugSource& hotplug, Clock& clock)
    : m_backend(backend), m_hotplug(hotplug), m_clock(clock) {}

CDownloadEngine::~CDownloadEngine() { TerminateBL(); }

// ---- Notifications ----------------------------------------------------------

// A report is the update of the device's status and the delivery of every
// status, made here under one hold of each lock: a device thread reports
// once per piece it sends.
void CDownloadEngine::Report(DeviceContext& device) {
    std::lock_guard delivery(m_deliveryMutex);
    NotificationCallback callback = nullptr;
    {
        std::lock_guard lock(m_callbackMutex);
        RecordStatus(device);
        callback = TakeSnapshot();
    }
    DeviceContext::Reported& r = device.reported;
    r.valid = true;
    r.kind = device.kind;
    r.percentage = device.percentage;
    if (r.message != device.message) r.message = device.message;
    r.badBlocks = device.badBlocks;
    r.crcs = device.crcs;
    Deliver(callback);
}

bool CDownloadEngine::ProgressFolds(const DeviceContext& device, bool boundary) {
    const DeviceContext::Reported& r = device.reported;
    return !boundary && r.valid && device.kind == kNotifyPercentage && r.kind == device.kind &&
           r.percentage == device.percentage && r.message == device.message &&
           std::memcmp(&r.badBlocks, &device.badBlocks, sizeof r.badBlocks) == 0 &&
           std::memcmp(&r.crcs, &device.crcs, sizeof r.crcs) == 0;
}

void CDownloadEngine::ReportProgress(DeviceContext& device, bool boundary) {
    if (!ProgressFolds(device, boundary)) Report(device);
}

namespace {

// Revisions of the status lists, from one counter for all engines of the
// process, so that a notifier's copy never takes another list for its own.
uint64_t NextStatusListRevision() {
    static std::atomic<uint64_t> counter{0};
    return ++counter;
}

void CopyText(char* to, size_t capacity, const std::string& text) {
    const size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(to, text.data(), n);
    std::memset(to + n, 0, capacity - n);
}

}  // namespace

void CDownloadEngine::UpdateDeviceStatus(DeviceContext& device) {
    // Recorded but not handed out: the next report must hand it out.
    device.reported.valid = false;
    std::lock_guard lock(m_callbackMutex);
    RecordStatus(device);
}

void CDownloadEngine::RecordStatus(DeviceContext& device) {
    // While no status was added or removed, the first status whose name
    // holds the device's is the one found last time.
    DeviceStatus* status = device.statusListRevision == m_statusListRevision ? device.status : nullptr;
    for (auto it = m_statuses.begin(); !status && it != m_statuses.end(); ++it) {
        if ((*it)->name.find(device.name) != std::string::npos) status = it->get();
    }
    if (!status) {
        auto added = std::make_unique<DeviceStatus>();
        added->name = device.name;
        std::memset(&added->record, 0, sizeof added->record);
        CopyText(added->record.DeviceName, sizeof added->record.DeviceName, added->name);
        status = added.get();
        m_statuses.push_back(std::move(added));
        m_statusListRevision = NextStatusListRevision();
    }
    device.status = status;
    device.statusListRevision = m_statusListRevision;
    // Most reports change the percentage alone; the texts and reports are
    // compared before they are copied into the record.
    if (status->revision == 0 || status->message != device.message ||
        std::memcmp(&status->badBlocks, &device.badBlocks, sizeof device.badBlocks) != 0 ||
        std::memcmp(&status->crcs, &device.crcs, sizeof device.crcs) != 0) {
        status->message = device.message;
        status->badBlocks = device.badBlocks;
        status->crcs = device.crcs;
        CopyText(status->record.Message, sizeof status->record.Message, status->message);
        status->record.BadBlocks = status->badBlocks;
        status->record.Crcs = status->crcs;
        ++status->revision;
    }
    status->kind = device.kind;
    status->percentage = device.percentage;
    status->record.Kind = status->kind;
    status->record.Percentage = status->percentage;
}

void CDownloadEngine::RemoveDeviceStatus(DeviceContext& device) {
    device.reported.valid = false;
    std::lock_guard lock(m_callbackMutex);
    for (auto it = m_statuses.begin(); it != m_statuses.end(); ++it) {
        if ((*it)->name.find(device.name) != std::string::npos) {
            m_statuses.erase(it);
            m_statusListRevision = NextStatusListRevision();
            return;
        }
    }
}

void StatusSnapshot::Refresh(uint64_t revision, const std::list<std::unique_ptr<DeviceStatus>>& statuses) {
    if (revision != listRevision) {
        entries.clear();
        entries.reserve(statuses.size());
        for (const auto& status : statuses) entries.push_back({status->revision, status->record});
        listRevision = revision;
        return;
    }
    auto entry = entries.begin();
    for (const auto& status : statuses) {
        if (entry->revision != status->revision) {
            entry->revision = status->revision;
            entry->record = status->record;
        } else {
            entry->record.Kind = status->kind;
            entry->record.Percentage = status->percentage;
        }
        ++entry;
    }
}

void CDownloadEngine::NotifyAllDevices() {
    // The records are copied under the status list's lock and handed to the
    // callback outside it, so that other devices can record their reports
    // meanwhile; deliveries themselves follow one another.
    std::lock_guard delivery(m_deliveryMutex);
    NotificationCallback callback = nullptr;
    {
        std::lock_guard lock(m_callbackMutex);
        callback = TakeSnapshot();
    }
    Deliver(callback);
}

NotificationCallback CDownloadEngine::TakeSnapshot() {
    NotificationCallback callback = m_param ? m_param->Callback : nullptr;
    if (callback) m_snapshot.Refresh(m_statusListRevision, m_statuses);
    return callback;
}

void CDownloadEngine::Deliver(NotificationCallback callback) {
    if (!callback) return;
    for (const StatusSnapshot::Entry& entry : m_snapshot.entries) {
        // The callback gets a record of its own: what it writes into it
        // never reaches the next delivery.
        DownloadNotification record = entry.record;
        callback(&record);
    }
}

// ---- Start and stop ---------------------------------------------------------

bool CDownloadEngine::InitializeBL(InstanceParam* param) {
    if (!param) return false;
    if (m_initialised) {
        // A second run would start a second detection thread over the
        // first one's devices.
        std::printf("InitializeBL: the engine is running already; call TerminateBL first\n");
        return false;
    }
    {
        std::lock_guard lock(m_deviceListMutex);
        for (int& running : m_running) running = 0;
    }
    {
        // A run after an earlier TerminateBL starts afresh.
        std::lock_guard lock(m_quitMutex);
        m_quit = false;
        m_stopAccepting = false;
    }
    ClearImageLists();
    if (m_programFolder.empty()) {
        char exe[1025] = {};
        const ssize_t n = readlink("/proc/self/exe", exe, 1024);
        std::string path(exe, n > 0 ? size_t(n) : 0);
        m_programFolder = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
    }
    std::printf("BHD Path is %s \n", m_programFolder.c_str());
    std::printf("Begin to initialize OrvlinkDownload parameter\n");
    {
        std::lock_guard lock(m_callbackMutex);
        m_statuses.clear();
        m_statusListRevision = NextStatusListRevision();
    }
    m_param = param;
    m_pageSize = param->FlashPageSize;
    m_platformType = param->PlatformType;
    m_flashType = param->FlashType;
    m_burnRate = m_flashType == 0 ? 1000 : m_flashType == 1 ? 8000 : 90;
    m_eraseAll = (param->Command & InstanceParam::kEraseAll) != 0;
    m_uploadMode = (param->Command & InstanceParam::kUpload) != 0;
    m_resetBbt = (param->Command & InstanceParam::kResetBbt) != 0;
    m_eraseOnly = (param->Command & InstanceParam::kEraseAllOnly) != 0;
    m_singleDevice = param->SingleDevice == 1;
    m_badBlockReport = param->BadBlockReport == 1;
    m_crcReport = param->CrcReport == 1;
    m_badBlockRateLimit = param->BadBlockRateLimit;

    if (m_uploadMode) {
        if (!prepareDumpFlashParam(param)) {
            std::printf("prepareDumpFlashParam failed.\n");
            return false;
        }
    } else {
        const std::string container =
            param->BinFilePath.empty() ? m_programFolder + "/temp/BinFile.bin" : param->BinFilePath;
        m_reader.LoadIndex(container);
        if (!PrepareDownloadImage(param)) {
            std::printf("Prepared download image failed.");
            return false;
        }
        std::printf("\nParse DKB Tim image.\n");
        m_reader.RewindAll();
        if (!downloadImageList(m_bootRomLists)) {
            std::printf("Parse DKB Tim failed.\n");
            return false;
        }
        std::printf("\nParse FBF Tim image.\n");
        if (!downloadImageList(m_fbfImageSets)) {
            std::printf("Parse FBF Tim failed.\n");
            return false;
        }
    }
    std::printf("\nComplete to Initilize parameter\n");
    m_initialised = true;
    std::fflush(stdout);
    try {
        m_detectThread = std::thread([this] { DetectDeviceThread(); });
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "\nThread creation failed\n: %s\n", e.what());
        return false;
    }
    std::printf("\nBegin to detect orvlink device....\n");
    std::fflush(stdout);
    return true;
}

bool CDownloadEngine::TerminateBL() {
    if (!m_initialised) return true;
    std::printf("\nTerminateBL.....\n");
    {
        std::lock_guard lock(m_quitMutex);
        m_quit = true;
        m_stopAccepting = true;
    }
    // Every device is told to stop first: its transfers then end within one
    // slice, whatever it is waiting for.
    StopAllDevices();
    // The detection thread sees quit within one receive time-out; it does
    // no device I/O of its own. A device it added meanwhile is stopped too.
    if (m_detectThread.joinable()) m_detectThread.join();
    StopAllDevices();
    const bool allEnded = WaitForDeviceThreads();
    std::printf("\nplease wait .....\n");
    std::list<std::thread> threads;
    {
        std::lock_guard lock(m_deviceListMutex);
        threads.swap(m_deviceThreads);
    }
    for (std::thread& thread : threads) {
        if (allEnded)
            thread.join();
        else
            thread.detach();
    }
    m_reader.Close();
    m_initialised = false;
    return true;
}

void CDownloadEngine::StopAllDevices() {
    std::lock_guard lock(m_deviceListMutex);
    for (const auto& device : m_devices) {
        device->exit = 1;
        device->session->SetExit(1);
    }
}

int CDownloadEngine::RunningLocked() const {
    int running = 0;
    for (int count : m_running) running += count;
    return running;
}

// Waits, on the engine's clock, for the device threads to end after their
// exit flags were set. A thread that does not end within the limit is
// named and left behind rather than holding the program for good.
bool CDownloadEngine::WaitForDeviceThreads() {
    constexpr uint64_t kLimitMs = 30000;
    constexpr uint64_t kPollMs = 10;
    const uint64_t start = m_clock.NowMs();
    std::unique_lock lock(m_deviceListMutex);
    while (RunningLocked() > 0) {
        if (m_clock.NowMs() - start >= kLimitMs) {
            std::printf("\nTerminateBL: %d device thread(s) did not stop within %llu s:", RunningLocked(),
                        static_cast<unsigned long long>(kLimitMs / 1000));
            for (const auto& device : m_devices) std::printf(" %s", device->name.c_str());
            std::printf("\n");
            return false;
        }
        // The limit is measured on the engine's clock, which the device
        // threads' own waits move on; the short real wait only lets this
        // thread look again.
        m_threadEnded.wait_for(lock, std::chrono::milliseconds(kPollMs));
    }
    return true;
}

int CDownloadEngine::RunningThreads() {
    std::lock_guard lock(m_deviceListMutex);
    return RunningLocked();
}

// ---- Entry points -----------------------------------------------------------

namespace {

CDownloadEngine& GlobalEngine() {
    static UsbfsBackend backend;
    static NetlinkHotplugSource hotplug;
    static CDownloadEngine engine(backend, hotplug, SystemClock());
    return engine;
}

}  // namespace

bool InitializeBL(InstanceParam* param) { return GlobalEngine().InitializeBL(param); }
bool TerminateBL() { return GlobalEngine().TerminateBL(); }
bool CheckBL(void*, void*, void*, void*) { return GlobalEngine().CheckBL(); }

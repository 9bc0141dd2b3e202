#pragma once

#include "download/linux/adaptive_mutex.h"
#include "download/linux/binfile_reader.h"
#include "download/linux/boot_rom_versions.h"
#include "download/linux/clock.h"
#include "download/linux/orv_comm.h"
#include "download/linux/orv_protocol.h"
#include "download/linux/usb_backend.h"
#include "imagetools/base/staged_file.h"
#include "imagetools/imgprep/instance_param.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// What the engine tells the program about a device.
enum NotificationKind : int32_t {
    kNotifyAdded = 4,
    kNotifyPercentage = 5,
    kNotifyAbort = 6,
    kNotifyFinished = 8,
    kNotifyMessage = 10,
    kNotifyBurning = 11,
    kNotifyUploading = 12,
    kNotifyErasing = 14,
    kNotifyDeviceError = 15,
};

struct DownloadNotification {
    int32_t DeviceNumber;
    int32_t DeviceType;
    int32_t Percentage;
    char Message[1024];
    char DeviceName[260];
    BadBlockReport BadBlocks;
    ImageCrcReport Crcs;
    int32_t Kind;
};

struct ImageEntry {
    uint32_t id = 0;
    std::string name;
};

struct ImageSet {
    std::vector<ImageEntry> entries;
    std::string ddrId;
    std::string emmcSize;
};

struct DeviceStatus;

struct DeviceContext {
    std::string name;
    // Listed by the scan at the start of the run.
    bool fromScan = false;
    std::string logPath;
    std::string message;
    BadBlockReport badBlocks{};
    ImageCrcReport crcs{};
    FILE* log = nullptr;
    int32_t uploadIndex = 0;
    int32_t percentage = 0;
    int32_t bootType = 0;
    std::unique_ptr<COrvComm> session;
    const ImageSet* imageSet = nullptr;
    std::atomic<int32_t> exit{0};
    int32_t kind = 0;
    // The device's own view of the container.
    CDownloadBinFileReader reader;
    // The status the last report found for this device, valid while the
    // status list keeps the revision it had then (engine's callback lock).
    DeviceStatus* status = nullptr;
    uint64_t statusListRevision = 0;
    // The record this device's last report handed out, kept by the thread
    // that reports for the device, so that a transfer's progress report
    // that would hand out the same record again is known without a lock.
    struct Reported {
        bool valid = false;
        int32_t kind = 0;
        int32_t percentage = 0;
        std::string message;
        BadBlockReport badBlocks{};
        ImageCrcReport crcs{};
    } reported;
};

struct DeviceStatus {
    std::string name;
    std::string message;
    BadBlockReport badBlocks{};
    ImageCrcReport crcs{};
    int32_t kind = 0;
    int32_t percentage = 0;
    // The record this status delivers, kept filled as the status changes,
    // and a count of the changes to anything in it but the kind and the
    // percentage, by which a notifier's copy knows what it must copy again.
    DownloadNotification record{};
    uint64_t revision = 0;
};

// The records of the status list as the last delivery handed them out.
// Each event delivers every device's record, so a copy is taken per event;
// between two events most devices changed only their kind and percentage,
// which is all that is copied for them.
struct StatusSnapshot {
    uint64_t listRevision = 0;
    struct Entry {
        uint64_t revision;
        DownloadNotification record;
    };
    std::vector<Entry> entries;

    void Refresh(uint64_t revision, const std::list<std::unique_ptr<DeviceStatus>>& statuses);
};

// The Linux download engine: finds Orvlink devices, gives each a thread and
// a log, downloads the prepared images (or reads flash areas back) and
// reports every event to the program's callback.
class CDownloadEngine {
public:
    CDownloadEngine(UsbBackend& backend, HotplugSource& hotplug, Clock& clock);
    ~CDownloadEngine();
    CDownloadEngine(const CDownloadEngine&) = delete;
    CDownloadEngine& operator=(const CDownloadEngine&) = delete;

    bool InitializeBL(InstanceParam* param);
    bool TerminateBL();
    bool CheckBL() { return true; }

    // Where per-device logs and failure logs go; the folder of the running
    // program unless set before InitializeBL.
    void SetProgramFolder(const std::string& folder) { m_programFolder = folder; }
    const std::string& ProgramFolder() const { return m_programFolder; }

    // Image lists (also used by the tests).
    bool PrepareDownloadImage(InstanceParam* param);
    bool downloadImageList(std::list<std::unique_ptr<ImageSet>>& list);
    static int CheckBootRomVersion(int platformType, const char* date, const char* version, const char* processor);
    int SelectImageSetByDdr(uint32_t vendor, uint32_t sizeCode, const ImageSet** chosen);
    int SelectImageSet(uint32_t vendor, uint32_t sizeCode, uint32_t emmcGiB, const ImageSet** chosen);
    static int FindImageFile(uint32_t id, std::string& output, const ImageSet& set);
    void ClearImageLists();
    const std::list<std::unique_ptr<ImageSet>>& FbfImageSets() const { return m_fbfImageSets; }
    const ImageSet* BootRomImageSet() const { return m_bootRomImageSet; }
    CDownloadBinFileReader& Reader() { return m_reader; }

    // Notifications.
    void Report(DeviceContext& device);
    // The report made after each piece of an image's transfer (kind 5).
    // One that would hand out the device's record exactly as its last
    // report did is folded into that report: it tells the program nothing
    // new, and with many boards each one would hand out every board's
    // record again. The first and the last piece of an image (`boundary`)
    // are always reported, as is every change of percentage or text.
    void ReportProgress(DeviceContext& device, bool boundary);
    static bool ProgressFolds(const DeviceContext& device, bool boundary);
    void UpdateDeviceStatus(DeviceContext& device);
    void RemoveDeviceStatus(DeviceContext& device);
    void NotifyAllDevices();

    // Detection and device threads.
    void AddDevice(const UsbDevNode& node, bool fromScan = false);
    // Whether the scan's device on this node was let go unopened (once).
    bool TakeScanOpenFailure(const std::string& path);
    void RemoveDevicePath(const char* path);
    int RunningThreads();

private:
    friend class DownloadSession;
    // Notifications: the first two with m_callbackMutex held, the delivery
    // with m_deliveryMutex held.
    void RecordStatus(DeviceContext& device);
    NotificationCallback TakeSnapshot();
    void Deliver(NotificationCallback callback);
    void DetectDeviceThread();
    bool StartDeviceThread(DeviceContext* device);
    void FailedStart(DeviceContext* device);
    void DeviceAdded(DeviceContext* device);
    bool AskBootType(DeviceContext& device);
    bool GetDeviceBootType(DeviceContext& device);
    void SetDeviceType(DeviceContext& device, int bootType);
    void FreeDevice(DeviceContext* device);
    void DeviceThread(DeviceContext* device, int threadKind);
    bool RunSession(DeviceContext& device, int threadKind);
    void KeepFailureLog(DeviceContext& device);
    std::string FailureLogName();
    void StopAllDevices();
    int RunningLocked() const;
    bool WaitForDeviceThreads();
    bool prepareDumpFlashParam(InstanceParam* param);
    bool UploadProcedure(DeviceContext& device);
    bool StartUpload(DeviceContext& device);
    bool AskUploadParameters(DeviceContext& device, OrvParameters& parameters);
    void ShowUploadArea(DeviceContext& device, const UploadDataSpec& area);
    bool OpenUploadFile(DeviceContext& device, const UploadDataSpec& area, CStagedFile& out, std::string& outPath);
    bool UploadAreaData(DeviceContext& device, const UploadDataSpec& area, const OrvParameters& parameters,
                        CStagedFile& out);
    bool OrvlinkDownload(DeviceContext& device);

    UsbBackend& m_backend;
    HotplugSource& m_hotplug;
    Clock& m_clock;
    CDownloadBinFileReader m_reader;

    std::string m_programFolder;
    uint32_t m_pageSize = 0;
    uint32_t m_burnRate = 0;
    bool m_initialised = false;
    bool m_quit = false;
    int32_t m_ddrCount = 0;
    int32_t m_emmcCount = 0;
    int32_t m_badBlockRateLimit = 1000000;
    const ImageSet* m_bootRomImageSet = nullptr;
    std::list<std::unique_ptr<ImageSet>> m_bootRomLists;
    std::list<std::unique_ptr<ImageSet>> m_fbfImageSets;
    bool m_uploadMode = false;
    bool m_eraseAll = false;
    bool m_eraseOnly = false;
    bool m_resetBbt = false;
    std::atomic<bool> m_stopAccepting{false};
    bool m_singleDevice = false;
    bool m_badBlockReport = false;
    bool m_crcReport = false;
    int32_t m_platformType = 0;
    int32_t m_flashType = 0;
    std::list<std::unique_ptr<DeviceContext>> m_devices;
    // Nodes of devices from the scan that were let go without ever being
    // opened (under m_deviceListMutex).
    std::set<std::string> m_scanOpenFailed;
    std::list<std::unique_ptr<DeviceStatus>> m_statuses;
    InstanceParam* m_param = nullptr;
    std::list<UploadDataSpec> m_uploadAreas;
    int m_running[4] = {0, 0, 0, 0};
    int m_uploadCounter = 0;
    std::thread m_detectThread;
    std::list<std::thread> m_deviceThreads;
    std::mutex m_deviceListMutex;
    std::condition_variable m_threadEnded;
    std::mutex m_quitMutex;
    // The status list, held only to change it or to copy it.
    AdaptiveMutex m_callbackMutex;
    // Held for a whole delivery, so that the callback runs on one thread at
    // a time and each delivery shows the states as they were when it began.
    // Taken before m_callbackMutex, never while holding it.
    AdaptiveMutex m_deliveryMutex;
    StatusSnapshot m_snapshot;  // guarded by m_deliveryMutex
    // Changes whenever a status is added or removed; unique in the process.
    uint64_t m_statusListRevision = 0;
};

// The program's entry points, acting on the one engine of the process
// (usbfs devices, kernel hot-plug messages, the system clock).
bool InitializeBL(InstanceParam* param);
bool TerminateBL();
bool CheckBL(void*, void*, void*, void*);

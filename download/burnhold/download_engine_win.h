#pragma once

#include "download/burnhold/event.h"
#include "download/burnhold/fast_download_pipe.h"
#include "download/burnhold/host_ports.h"
#include "download/burnhold/orv_comm_win.h"
#include "download/linux/binfile_reader.h"
#include "download/linux/clock.h"
#include "download/linux/usb_backend.h"
#include "imagetools/imgprep/instance_param.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace burnhold_engine {

// Kinds of the records the engine delivers.
enum WinNotificationKind : int32_t {
    kNotifyInitialization = 1,
    kNotifyConnected = 4,
    kNotifyDownloading = 5,
    kNotifyAbort = 6,
    kNotifyPassed = 8,
    kNotifyMessage = 10,
    kNotifyBurning = 11,
    kNotifyUploading = 12,
    kNotifyWaitUpload = 13,
    kNotifyErasing = 14,
    kNotifyDeviceError = 15,
    kNotifyFuseInfo = 16,
    kNotifyFuseError = 17,
    kNotifyUeInfo = 18,
};

// Result codes of a record.
enum WinResultCode : int32_t {
    kResultNotOpened = 3,
    kResultAbnormalEnd = 12,
    kResultStepFailed = 14,
    kResultDeviceError = 21,
    kResultOther = 255,
};

// Device types.
enum : int32_t { kDeviceUnknown = 0, kDeviceBootRom = 1, kDeviceBootLoader = 2 };

// One record as the program receives it; the receiver copies it whole
// before its callback returns.
struct DownloadNotification {
    int32_t deviceNumber;
    int32_t deviceType;
    int32_t value;
    char message[1024];
    char portName[260];
    uint8_t badBlockReport[72];
    uint8_t crcReport[264];
    int32_t kind;
    int32_t result;
    int64_t startTime;
    uint8_t reserved[4];
};

// (callbackUser, 0, record).
using WinNotificationCallback = std::function<void(void* user, int zero, DownloadNotification* record)>;

struct ImageEntry {
    uint32_t id = 0;
    std::string name;  // a BinFile.bin entry name or a path on disk
};

struct ImageSet {
    std::vector<ImageEntry> entries;
    std::string ddrId;
    std::string emmcSize;
};

class CDownloadEngineWin;

// 0 unknown device, 1 boot ROM, 2 boot loader: the row of the platform type
// must begin the device's date, processor and version texts for a boot
// loader.
int GetBootTypeFromVersion(int32_t platformType, const std::string& date, const std::string& version,
                           const std::string& processor);

// One device being served. Born in detection, owned by the engine's device
// list, freed by FreeDevice.
struct DeviceContextWin {
    bool threadRunning = false;
    std::string instanceId;     // the USB serial number
    std::string interfacePath;  // the device node
    std::string portName;       // the kernel's port path
    std::string logName;        // port name + ".log"
    uint8_t badBlockReport[72] = {};
    uint8_t crcReport[264] = {};
    FILE* log = nullptr;
    int32_t bootRomNumber = 0;
    int32_t bootLoaderNumber = 0;
    // Set by the device's own thread when it is asked what it runs; read
    // by the detection thread's removal lines.
    std::atomic<int32_t> deviceType{kDeviceUnknown};
    UsbDevNode node;  // node.fd is the device handle, -1 when closed
    Event exitEvent{true};
    int64_t startTime = 0;
    std::unique_ptr<COrvCommWin> session;
    CDownloadEngineWin* engine = nullptr;
    // Fast download's two 1 MiB buffers and the six events its reader
    // thread hands them over with.
    std::unique_ptr<FastDownloadPipe> fastPipe;
    Event doneEvent{true};
    int32_t transport = 1;
    // The FBF image set chosen for this device by boot-type detection; the
    // device's own, so the next device's detection cannot change it.
    const ImageSet* selectedImageSet = nullptr;
};

// What the engine needs of the machine; tests give simulated ones.
struct EngineEnvironment {
    UsbBackend* backend = nullptr;
    HotplugSource* hotplug = nullptr;
    Clock* clock = nullptr;
    std::string programFolder;   // where BHD.log and the port logs go
    std::string executablePath;  // for the port log header
    std::string version;         // "Burnhold Version"; empty: no line
    std::string osReleasePath = "/etc/os-release";
    UserNotifier* notifier = nullptr;
    std::function<void(const std::string&)> debugOutput;
    HostHooks hooks;
    WinNotificationCallback callback;
    // How long the detection thread waits for a hot-plug message before it
    // looks at its stop flag again.
    unsigned hotplugPollMs = 200;
};

class CDownloadEngineWin {
public:
    // The thread that serves a typed device: it must end with
    // EndDeviceThread. Empty: the thread cannot be started.
    using DeviceThread = std::function<void(CDownloadEngineWin&, DeviceContextWin&)>;
    struct DeviceThreads {
        DeviceThread bootRom, bootLoader, bootLoaderUpload, bootRomJtagEnable;
    };

    explicit CDownloadEngineWin(EngineEnvironment environment);
    ~CDownloadEngineWin();
    CDownloadEngineWin(const CDownloadEngineWin&) = delete;
    CDownloadEngineWin& operator=(const CDownloadEngineWin&) = delete;

    bool InitializeBL(const InstanceParam* param);
    bool TerminateBL();

    void Notify(DeviceContextWin* device, int32_t kind, const std::string& text, int32_t percentage = 0);
    void NotifyResult(DeviceContextWin* device, int32_t kind, const std::string& text, int32_t result);
    void NotifyDeviceError(DeviceContextWin* device, const std::string& text, int32_t value);
    void FreeDevice(DeviceContextWin* device);
    bool SetAndWaitForThreadExit();
    void Reset();
    void DebugOutput(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void MessageBox(const std::string& text, const std::string& title = "");

    // Detection.
    void StartDeviceDetection();
    // False when the device is not served.
    bool AddDevice(const UsbDevNode& node, bool enumerating);
    void RemoveDevice(const UsbDevNode& node);
    // The device's names from its node: port, interface path, serial.
    void DescribeDevice(DeviceContextWin& device);
    // Creates the port log and writes the device's names into it; false
    // when it cannot be created.
    bool OpenDeviceLog(DeviceContextWin& device);
    // Opens the device and starts its thread, which makes the device's log,
    // buffers and session, asks the device what it runs (a device that does
    // not answer never holds detection) and then serves it. False when the
    // device cannot be opened or its thread not started; it is then let go.
    bool StartDeviceThread(DeviceContextWin& device, bool enumerating);
    // On the device's thread: its log, buffers and session; false when the
    // device was let go.
    bool PrepareDevice(DeviceContextWin& device, bool ask, bool enumerating);
    // Closes the device's node (ReleaseDeviceHandles); CloseWinUsbDevice
    // also says so in the device log.
    void CloseDevice(DeviceContextWin& device);
    void CloseWinUsbDevice(DeviceContextWin& device);
    // The end every device thread takes: closes the device and its log
    // (renamed after a failure), sets exitEvent and doneEvent, pauses 500 ms
    // and frees the record.
    void EndDeviceThread(DeviceContextWin& device, bool failed, const std::string& closingLines);
    // A device that could not be started: a failed one's log is kept under
    // its failure name, and the record is freed.
    void LetDeviceGo(DeviceContextWin& device, bool failed);

    // The download of one device: every image of the list, the burn wait
    // of a boot loader's images, the CRC report and the Disconnect.
    bool OrvlinkDownload(DeviceContextWin& device, const ImageSet* list);
    // Sends one image of the list (the device names which); the JTAG
    // re-enable sends its images through it too.
    bool DownloadImage(DeviceContextWin& device, size_t index, const ImageSet& list, uint64_t total,
                       uint64_t& sent);
    // The bytes the list's images send, for the download percentage.
    uint64_t ImageListSize(const ImageSet& list) const;
    void ReportBurnStart(DeviceContextWin& device);
    bool CheckFuseOperation(DeviceContextWin& device, bool fuseDone);
    // 1 burned, 0 failed (the next images still go), -1 the download ends.
    int BurnWait(DeviceContextWin& device, size_t index, const ImageEntry& image);

    // Boot type and target messages.
    bool GetDeviceBootType(DeviceContextWin& device);
    void SetDeviceType(int32_t type, DeviceContextWin& device);
    bool ReportTargetMessage(DeviceContextWin& device, const OrvStatus& reply, uint32_t& value);
    int SelectImageSet(DeviceContextWin& device, int32_t vendor, int32_t second, int32_t emmcGiB);
    int SelectImageSetByDdr(DeviceContextWin& device, int32_t vendor, int32_t second);
    bool ChooseImageSet(DeviceContextWin& device, const OrvVersionInfo& info);
    bool ChoiceNeeded(DeviceContextWin& device, int32_t vendor, int& answer);

    // Image lists.
    bool prepareDumpFlashParam(const InstanceParam& param);
    bool PrepareEnabledJtagImages(const InstanceParam& param);
    bool PrepareDownloadImage(const InstanceParam& param);
    bool downloadImageList(std::vector<std::unique_ptr<ImageSet>>& lists);
    bool FileExists(const std::string& name) const;

    // The port log header.
    void WriteSystemInfoHeader(FILE* log);
    void RenameFailedDeviceLog(DeviceContextWin& device);

    Clock& GetClock() { return *m_env.clock; }
    UsbBackend& Backend() { return *m_env.backend; }
    const HostHooks& Hooks() const { return m_env.hooks; }
    const std::string& EngineLogPath() const { return m_engineLogPath; }
    // Devices listed now (for tests and the status views).
    size_t DeviceCount();
    // The device threads' waits for a full fast-download buffer, summed
    // over every device freed since the run began (for the benchmark).
    FastDownloadStats FastDownloadWaits();

    DeviceThreads threads;

    // Run state.
    std::atomic<bool> stopped{false};
    std::atomic<bool> noMoreDevices{false};
    const ImageSet* bootRomImageList = nullptr;
    ImageSet jtagImageList;
    std::vector<std::unique_ptr<ImageSet>> bootRomLists;
    std::vector<std::unique_ptr<ImageSet>> fbfImageSets;
    std::vector<std::unique_ptr<ImageSet>> spareLists;
    std::string programFolder;
    std::string jtagKeyFile;
    int32_t pageSize = 0;
    int32_t burnRate = 0;
    int32_t badBlockRateLimit = 0;
    bool running = false;
    int32_t multiDdrCount = 0;
    int32_t multiEmmcCount = 0;
    FILE* engineLog = nullptr;
    void* callbackUser = nullptr;
    bool uploadMode = false;
    bool uploadWithBootRom = false;
    bool jtagMode = false;
    bool customPreambleMode = false;
    bool eraseAll = false;
    bool eraseOnly = false;
    bool resetBbt = false;
    bool singleDevice = false;
    bool badBlockReport = false;
    bool crcReport = false;
    int32_t platformType = 255;
    int32_t flashType = 10;
    int32_t productionMode = 0;
    std::vector<uint8_t> customPreamble;  // empty: none
    std::unique_ptr<UploadAreaList> uploadAreas;
    CDownloadBinFileReader binFile;
    std::atomic<int32_t> BootRomDeviceCount{0};
    std::atomic<int32_t> BootLoaderDeviceCount{0};

private:
    // One image on its way to the device.
    struct ImageTransfer {
        std::string name;
        std::unique_ptr<ImageByteSource> source;  // after the id, when stored
        uint64_t size = 0;                        // the bytes to send
        uint64_t sent = 0, total = 0;             // of the list, for the percentage
        bool pausing = false;                     // a boot ROM of platform type 14
    };
    // Steps of DownloadImage. StepFailed reports a failed step (kind 10
    // with its result and a device-log line) and gives false.
    bool StepFailed(DeviceContextWin& device, const std::string& text, int32_t result, const std::string& line);
    bool ReopenImageExchange(DeviceContextWin& device, OrvStatus& area);
    // True when the device reports more bad blocks than the limit allows.
    bool BadBlocksOutOfRange(DeviceContextWin& device, OrvStatus& area);
    // The image's bytes: packages through the reader thread's buffers, or
    // chunks each behind its own DataHeader.
    bool SendPackages(DeviceContextWin& device, ImageTransfer& image, const OrvStatus& area);
    bool SendChunks(DeviceContextWin& device, ImageTransfer& image, OrvStatus& area);

    void DeliverRecord(DeviceContextWin* device, DownloadNotification& record);
    // The device's own thread: the boot-type question (unless the device
    // was typed at its start), then the thread that serves it.
    void ServeDevice(DeviceContextWin& device, bool ask, bool enumerating);
    // Which thread serves a typed device; empty when none does (the reason
    // is reported).
    DeviceThread ThreadForType(DeviceContextWin& device, bool& failed);
    void LogAddedDevice(DeviceContextWin& device, bool enumerating);
    void DetectDeviceThread();
    // The node paths of the devices present that the scan served.
    std::set<std::string> EnumExistingDevices();
    void JoinThreads();
    bool PrepareImages(const InstanceParam& param);

    EngineEnvironment m_env;
    std::string m_engineLogPath;
    std::mutex m_deviceListLock;
    std::list<DeviceContextWin*> m_devices;
    // Under m_deviceListLock: a device's pipe goes with its record.
    FastDownloadStats m_fastDownloadWaits;
    std::mutex m_callbackLock;
    // A removal message writes to a device log that its thread may be
    // closing at that moment.
    std::mutex m_deviceLogLock;
    std::thread m_detectThread;
    std::atomic<bool> m_detectStop{false};
    // Set once the start-up scan has started a thread for every board
    // present.
    Event m_scanDone{true};
    std::mutex m_threadsLock;
    std::vector<std::thread> m_threads;
    std::shared_ptr<void> m_callbackUserHold;

    // ---- Upload and JTAG re-enable sessions ----
public:
    // Thread entries of the two sessions (DeviceThread bodies).
    static void BootLoaderUploadThread(CDownloadEngineWin& engine, DeviceContextWin& device);
    static void BootRomJtagEnableThread(CDownloadEngineWin& engine, DeviceContextWin& device);
    // Every upload area read back into its file.
    bool UploadProcedure(DeviceContextWin& device);
    // The JTAG images sent, then the key exchange that re-enables JTAG.
    bool ReEnableJTAG(DeviceContextWin& device);

private:
    struct UploadOutput;
    bool UploadAreaReady(DeviceContextWin& device, OrvParameters& parameters);
    void ShowUploadArea(DeviceContextWin& device, const UploadDataSpec& area);
    bool UploadArea(DeviceContextWin& device, const UploadDataSpec& area, uint32_t chunkLimit, UploadOutput& out);
    bool SendJtagKey(DeviceContextWin& device);
    void ReportOldDriver(DeviceContextWin& device);
    void CloseSessionLog(DeviceContextWin& device, bool failed, const std::string& closingLines);
};

}  // namespace burnhold_engine

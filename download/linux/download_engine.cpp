#include "download/linux/download_engine.h"

#include "download/linux/netlink_hotplug.h"
#include "download/linux/usb_descriptors.h"
#include "download/linux/usbfs_backend.h"
#include "imagetools/base/text_utils.h"
#include "imagetools/base/tim_definitions.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace {

constexpr uint32_t kTimh = 0x54494D48;
constexpr uint32_t kDkbi = 0x444B4249;
constexpr uint32_t kObmi = 0x4F424D49;
constexpr uint32_t kQsmi = 0x51534D49;
constexpr uint32_t kTzii = 0x545A4949;
constexpr uint32_t kPart = 0x50415254;
constexpr uint32_t kFbfd = 0x46424644;
constexpr size_t kTimHeaderSize = 56;
constexpr size_t kScanCapacity = 64;
enum { kThreadBootRom = 0, kThreadBootLoader = 1, kThreadUpload = 2 };

constexpr BootRomVersionEntry kVersionTable[] = {
    {19, "08052015", "PTL2", "3313"}, {18, "25032015", "CRV4", "3313"}, {17, "11052014", "CRV3", "3313"},
    {16, "09172014", "PTL1", "3313"}, {15, "06012014", "BFY3", "3311"}, {14, "02142014", "MRLW", "3307"},
    {13, "02122014", "CRV2", "3308"}, {12, "09022013", "BFY2", "3307"}, {10, "04162013", "MRLW", "3307"},
    {11, "01152013", "CRVD", "3307"}, {9, "01152013", "CRVD", "3307"},  {8, "07022012", "HOLS", "3304"},
    {7, "08182011", "QUIL", "3301"},  {4, "08182011", "QUIL", "3301"},  {5, "03082012", "SLK3", "3302"},
    {1, "06242009", "BRTD", "3211"},  {2, "12052009", "SLK2", "3215"},  {3, "06172011", "TRNO", "3301"},
    {22, "06012014", "BFY3", "3311"}, {23, "06012014", "BFY3", "3311"}, {24, "06012014", "BFY3", "3311"},
    {254, "06012014", "BFY3", "3311"},
};

void LogTo(FILE* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogTo(FILE* log, const char* format, ...) {
    if (!log) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(log, format, args);
    va_end(args);
}

void Flush(FILE* log) {
    if (log) std::fflush(log);
}

uint32_t Percent(uint64_t part, uint64_t whole) { return whole == 0 ? 100 : uint32_t(part * 100 / whole); }

// Bytes of one TIM image-info record by TIM version; 0 for an unknown one.
size_t ImageInfoSize(uint32_t version) {
    if (version >= 0x30101 && version <= 0x301FF) return 60;
    if (version >= 0x30200 && version <= 0x303FF) return 64;
    if (version == 0x30400) return 96;
    if (version == 0x30500) return 108;
    return 0;
}

uint32_t Le32(const uint8_t* p) { return OrvGetLe32(p); }

}  // namespace

CDownloadEngine::CDownloadEngine(UsbBackend& backend, HotplugSource& hotplug, Clock& clock)
    : m_backend(backend), m_hotplug(hotplug), m_clock(clock) {}

CDownloadEngine::~CDownloadEngine() { TerminateBL(); }

// ---- Notifications ----------------------------------------------------------

void CDownloadEngine::Report(DeviceContext& device) {
    UpdateDeviceStatus(device);
    NotifyAllDevices();
}

void CDownloadEngine::UpdateDeviceStatus(DeviceContext& device) {
    std::lock_guard lock(m_callbackMutex);
    for (auto& status : m_statuses) {
        if (status->name.find(device.name) != std::string::npos) {
            status->message = device.message;
            status->badBlocks = device.badBlocks;
            status->crcs = device.crcs;
            status->kind = device.kind;
            status->percentage = device.percentage;
            return;
        }
    }
    auto status = std::make_unique<DeviceStatus>();
    status->name = device.name;
    status->message = device.message;
    status->badBlocks = device.badBlocks;
    status->crcs = device.crcs;
    status->kind = device.kind;
    status->percentage = device.percentage;
    m_statuses.push_back(std::move(status));
}

void CDownloadEngine::RemoveDeviceStatus(DeviceContext& device) {
    std::lock_guard lock(m_callbackMutex);
    for (auto it = m_statuses.begin(); it != m_statuses.end(); ++it) {
        if ((*it)->name.find(device.name) != std::string::npos) {
            m_statuses.erase(it);
            return;
        }
    }
}

void CDownloadEngine::NotifyAllDevices() {
    std::lock_guard lock(m_callbackMutex);
    NotificationCallback callback = m_param ? m_param->Callback : nullptr;
    // Every event re-delivers every device's state, so this runs once per
    // device per chunk sent by any device: plain copies, no formatting.
    auto copyText = [](char* to, size_t capacity, const std::string& text) {
        const size_t n = std::min(text.size(), capacity - 1);
        std::memcpy(to, text.data(), n);
        to[n] = 0;
    };
    for (auto& status : m_statuses) {
        DownloadNotification record;
        std::memset(&record, 0, sizeof record);
        record.Percentage = status->percentage;
        copyText(record.Message, sizeof record.Message, status->message);
        copyText(record.DeviceName, sizeof record.DeviceName, status->name);
        record.BadBlocks = status->badBlocks;
        record.Crcs = status->crcs;
        record.Kind = status->kind;
        if (callback) callback(&record);
    }
}

// ---- Start and stop ---------------------------------------------------------

bool CDownloadEngine::InitializeBL(InstanceParam* param) {
    if (!param) return false;
    m_running[0] = m_running[1] = m_running[2] = 0;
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
    // The detection thread sees quit within one receive time-out; after it
    // has gone no device can be added any more.
    if (m_detectThread.joinable()) m_detectThread.join();
    {
        std::lock_guard lock(m_deviceListMutex);
        for (const auto& device : m_devices) {
            device->exit = 1;
            device->session->SetExit(1);
        }
    }
    // Every transfer gives up within one read try once the exit flags are
    // set, so the device threads end on their own.
    {
        std::unique_lock lock(m_deviceListMutex);
        m_threadEnded.wait(lock, [this] { return m_running[0] + m_running[1] + m_running[2] == 0; });
    }
    std::printf("\nplease wait .....\n");
    m_reader.Close();
    m_initialised = false;
    return true;
}

int CDownloadEngine::RunningThreads() {
    std::lock_guard lock(m_deviceListMutex);
    return m_running[0] + m_running[1] + m_running[2];
}

// ---- Image lists --------------------------------------------------------------

bool CDownloadEngine::PrepareDownloadImage(InstanceParam* param) {
    if (param->FbfSets.empty()) return false;
    bool first = true;
    for (const auto& fbf : param->FbfSets) {
        m_ddrCount = fbf->VendorDdrCount;
        m_emmcCount = fbf->EmmcSizeCount;
        auto set = std::make_unique<ImageSet>();
        for (const std::string& name : fbf->Files) {
            if (!m_reader.Exists(name)) {
                std::printf("File %s can't exist\n", name.c_str());
                return false;
            }
            set->entries.push_back({0, name});
        }
        set->ddrId = fbf->DdrPid;
        set->emmcSize = fbf->EmmcSize;
        m_fbfImageSets.push_back(std::move(set));
        if (!first) continue;
        first = false;
        auto rom = std::make_unique<ImageSet>();
        rom->ddrId = fbf->DdrPid;
        rom->emmcSize = fbf->EmmcSize;
        struct BootImage {
            uint32_t id;
            const std::string& path;
            bool wanted;
            const char* missing;
            bool required;
        };
        const int p = m_platformType;
        const BootImage images[] = {
            {kTimh, param->DkbTimPath, true, "DKB Tim header file", true},
            {kDkbi, param->DkbImagePath, true, "DKB Bin file", true},
            {kObmi, param->ObmImagePath, p == 2, "OBM Bin file", true},
            {kQsmi, param->QsmImagePath, p == 2 || p == 5 || p == 10 || p == 13 || p == 14 || p == 17 || p == 18,
             "QSM Bin file", false},
            {kTzii, param->TzImagePath, p == 10 || p == 13 || p == 14 || p == 16 || p == 17 || p == 18 || p == 19,
             "TZI Bin file", true},
        };
        for (const BootImage& image : images) {
            if (!image.wanted || image.path.empty()) continue;
            if (!m_reader.Exists(image.path)) {
                std::printf("%s %s is not exist ", image.missing, image.path.c_str());
                if (image.required) return false;
            }
            rom->entries.push_back({image.id, image.path});
        }
        m_bootRomLists.push_back(std::move(rom));
    }
    m_bootRomImageSet = m_bootRomLists.front().get();
    std::printf("Prepared download image\n");
    return true;
}

bool CDownloadEngine::downloadImageList(std::list<std::unique_ptr<ImageSet>>& list) {
    for (auto& set : list) {
        ImageEntry* tim = nullptr;
        for (ImageEntry& entry : set->entries) {
            m_reader.Open("rb");
            uint8_t word[4] = {};
            m_reader.Seek(entry.name, 4, SEEK_SET);
            m_reader.Read(word, 1, 4, entry.name);
            const uint32_t value = Le32(word);
            std::printf("TIMH=0x%x dwTimId=0x%x le32toh(dwTimId)=0x%x\n", kTimh, value, value);
            if (value == kTimh) {
                if (tim) {
                    std::printf("Find two Tim image in downloadImageList\n");
                    return false;
                }
                tim = &entry;
                entry.id = kTimh;
            }
        }
        if (!tim) {
            std::printf("\nA Tim image file was not supplied! Exiting program.\n");
            return false;
        }
        if (!m_reader.Exists(tim->name)) {
            std::printf("\n_tfopen failed to open Tim file: %s.\n", tim->name.c_str());
            return false;
        }
        const uint32_t timSize = m_reader.GetEntrySize(tim->name);
        uint8_t header[kTimHeaderSize] = {};
        m_reader.Seek(tim->name, 0, SEEK_SET);
        if (timSize < kTimHeaderSize || m_reader.Read(header, 1, kTimHeaderSize, tim->name) != kTimHeaderSize) {
            std::printf("\n_tfopen failed to open Tim file: %s.\n", tim->name.c_str());
            return false;
        }
        const uint32_t version = Le32(header);
        const uint32_t count = Le32(header + 44);  // NumImages
        std::printf("Number of Images listed in TIM: %d\n", int(count));
        if (count != set->entries.size()) {
            std::printf("Number of Images listed in TIM is %u, but %zu image files are supplied.\n", count,
                        set->entries.size());
            return false;
        }
        const size_t recordSize = ImageInfoSize(version);
        if (recordSize == 0) {
            std::printf("\nTim Version is unknown:0X%X\n", version);
            return false;
        }
        // The records must lie inside the TIM entry.
        if (count == 0 || kTimHeaderSize + uint64_t(count) * recordSize > timSize) {
            std::printf("Number of Images listed in TIM: %d does not fit the TIM file %s\n", int(count),
                        tim->name.c_str());
            return false;
        }
        std::vector<uint32_t> listed;
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t id[4] = {};
            m_reader.Seek(tim->name, uint32_t(kTimHeaderSize + i * recordSize), SEEK_SET);
            m_reader.Read(id, 1, 4, tim->name);
            listed.push_back(Le32(id));
        }
        for (ImageEntry& entry : set->entries) {
            if (&entry == tim) continue;
            uint8_t id[4] = {};
            m_reader.Seek(entry.name, 0, SEEK_SET);
            m_reader.Read(id, 1, 4, entry.name);
            entry.id = Le32(id);
            if (std::find(listed.begin(), listed.end(), entry.id) == listed.end()) {
                std::printf("Tim don't contain ImageId 0X%X, imageFile:%s", entry.id, entry.name.c_str());
                return false;
            }
        }
        for (uint32_t id : listed) {
            if (std::none_of(set->entries.begin(), set->entries.end(), [id](const ImageEntry& e) { return e.id == id; })) {
                std::printf("Tim contains imageId 0X%X, but the image file don't exist.", id);
                return false;
            }
        }
    }
    return true;
}

int CDownloadEngine::CheckBootRomVersion(int platformType, const char* date, const char* version,
                                         const char* processor) {
    for (const BootRomVersionEntry& row : kVersionTable) {
        if (row.platformType != platformType) continue;
        if (!std::strstr(date, row.date) || !std::strstr(processor, row.processor) ||
            !std::strstr(version, row.version))
            return 1;
        return 2;
    }
    return 0;
}

int CDownloadEngine::SelectImageSetByDdr(uint32_t vendor, uint32_t sizeCode, const ImageSet** chosen) {
    if (m_fbfImageSets.size() == 1) {
        *chosen = m_fbfImageSets.front().get();
        return 0;
    }
    if (!TimDefinitions::FindDdrVendor(vendor)) return 1;
    const uint32_t key = vendor << 8 | sizeCode;
    for (const auto& set : m_fbfImageSets) {
        if (StringToUInt32(set->ddrId) == key) {
            *chosen = set.get();
            return 0;
        }
    }
    return 1;
}

int CDownloadEngine::SelectImageSet(uint32_t vendor, uint32_t sizeCode, uint32_t emmcGiB, const ImageSet** chosen) {
    if (m_fbfImageSets.size() == 1) {
        *chosen = m_fbfImageSets.front().get();
        return 0;
    }
    if (!TimDefinitions::FindDdrVendor(vendor)) return 1;
    const uint32_t key = vendor << 8 | sizeCode;
    const int d = m_ddrCount, e = m_emmcCount;
    const bool byDdr = d > 0;
    const bool byEmmc = e > 1;
    if (!(d > 0 && e >= 1) && !(d == 0 && e > 1)) return 3;
    for (const auto& set : m_fbfImageSets) {
        std::string size = set->emmcSize;
        const bool ddrOk = !byDdr || StringToUInt32(set->ddrId) == key;
        const bool emmcOk = !byEmmc || (StringToUInt64(size) >> 30) == emmcGiB;
        if (ddrOk && emmcOk) {
            *chosen = set.get();
            return 0;
        }
    }
    return 1;
}

int CDownloadEngine::FindImageFile(uint32_t id, std::string& output, const ImageSet& set) {
    for (const ImageEntry& entry : set.entries) {
        if (entry.id == id) {
            output = entry.name;
            return 0;
        }
    }
    return 1;
}

void CDownloadEngine::ClearImageLists() {
    m_bootRomLists.clear();
    m_fbfImageSets.clear();
    m_bootRomImageSet = nullptr;
}

// ---- Detection --------------------------------------------------------------

void CDownloadEngine::DetectDeviceThread() {
    m_hotplug.Open();
    std::vector<UsbDevNode> nodes;
    m_backend.ScanUsbDevices(nodes, kScanCapacity);
    if (nodes.empty()) {
        std::printf("Please plug your USB device\n");
        std::fflush(stdout);
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
        // An upload in single-device mode takes the first device only: a
        // second one would write the same output files.
        if (m_uploadMode && m_stopAccepting) break;
        AddDevice(nodes[i]);
        std::printf("Open existing USB device number %d\n", int(i));
        std::fflush(stdout);
    }
    uint8_t buffer[4096];
    for (;;) {
        {
            std::lock_guard lock(m_quitMutex);
            if (m_quit) break;
        }
        std::memset(buffer, 0, sizeof buffer);
        // A bounded wait, so that quit is seen without a hot-plug message.
        const int n = m_hotplug.Receive(buffer, sizeof buffer - 1, 100);
        if (n <= 0) continue;
        UsbDevNode node;
        int action = -1;
        if (!GetUeventDevice(&node, reinterpret_cast<const char*>(buffer), n, &action)) continue;
        if (action == kUeventAdd) {
            if (!m_stopAccepting) AddDevice(node);
        } else if (action == kUeventRemove) {
            std::printf("remove DevName:%s\n", node.path);
            RemoveDevicePath(node.path);
        }
    }
    std::printf("\nQuit from detect device.....\n");
    m_hotplug.Close();
}

void CDownloadEngine::RemoveDevicePath(const char* path) {
    std::lock_guard lock(m_deviceListMutex);
    for (const auto& device : m_devices) {
        if (std::strstr(device->session->DevNode().path, path)) {
            device->exit = 1;
            device->session->SetExit(1);
            return;
        }
    }
}

void CDownloadEngine::AddDevice(const UsbDevNode& node) {
    {
        // One context per device node: a composite device or a device both
        // scanned and announced is served once.
        std::lock_guard lock(m_deviceListMutex);
        for (const auto& device : m_devices)
            if (device->name == node.path) return;
    }
    auto owned = std::make_unique<DeviceContext>();
    DeviceContext* device = owned.get();
    device->session = std::make_unique<COrvComm>(m_backend, m_clock);
    std::printf("add DevName:%s\n", node.path);
    device->session->SetDevNode(node);
    device->name = node.path;
    std::string flat = device->name;
    std::replace(flat.begin(), flat.end(), '/', '_');
    device->logPath = m_programFolder + "/orv" + flat + ".log";
    std::printf("LogFileName  is:%s\n", device->logPath.c_str());
    {
        // The list owns the context; its thread frees it through FreeDevice.
        std::lock_guard lock(m_deviceListMutex);
        m_devices.push_back(std::move(owned));
    }
    if (StartDeviceThread(device)) {
        // The thread owns the context now; the record reported here is a
        // copy made under the device list lock.
        std::printf("Open device successfully\n");
        std::fflush(stdout);
    } else {
        device->kind = kNotifyAbort;
        Report(*device);
        std::printf("Open device failed\n");
        std::fflush(stdout);
        std::lock_guard lock(m_deviceListMutex);
        FreeDevice(device);
    }
}

bool CDownloadEngine::StartDeviceThread(DeviceContext* device) {
    device->log = std::fopen(device->logPath.c_str(), "w");
    if (!device->log) std::printf("Create log file failed\n");
    device->session->SetLog(device->log);
    device->session->SetPlatformType(m_platformType);
    int kind;
    if (m_uploadMode) {
        device->bootType = 2;
        device->session->SetBootType(2);
        device->uploadIndex = m_uploadCounter++;
        kind = kThreadUpload;
        // One device at a time writes the output files.
        if (m_singleDevice) m_stopAccepting = true;
    } else {
        if (!GetDeviceBootType(*device)) {
            std::printf("Get type of device failed\n");
            LogTo(device->log, "\nGet type of device failed\n");
            if (device->log) std::fclose(device->log);
            device->log = nullptr;
            device->session->SetLog(nullptr);
            return false;
        }
        std::printf("Get type of device successfully\n");
        LogTo(device->log, "\nGet type of device successfully\n");
        Flush(device->log);
        kind = device->bootType == 1 ? kThreadBootRom : kThreadBootLoader;
        if (kind == kThreadBootLoader) std::printf("Thread creation BootLoaderTypeThread\n");
    }
    // The added event goes out before the thread can report anything.
    device->kind = kNotifyAdded;
    Report(*device);
    {
        std::lock_guard lock(m_deviceListMutex);
        ++m_running[kind];
    }
    try {
        std::thread([this, device, kind] { DeviceThread(device, kind); }).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "Thread creation failed\n: %s\n", e.what());
        std::lock_guard lock(m_deviceListMutex);
        --m_running[kind];
        m_threadEnded.notify_all();
        if (device->log) std::fclose(device->log);
        device->log = nullptr;
        device->session->SetLog(nullptr);
        return false;
    }
    return true;
}

bool CDownloadEngine::GetDeviceBootType(DeviceContext& device) {
    COrvComm& session = *device.session;
    FILE* log = device.log;
    std::printf("Getting type of Device.....\n");
    LogTo(log, "\nGetting type of Device\n");
    device.bootType = 0;
    if (!session.OpenUsbPort()) {
        LogTo(log, "\n Open Usb Port in GetDeviceBootType failed\n");
        return false;
    }
    session.SetPortKind(0);
    if (m_platformType == 9) m_clock.SleepMs(1000);
    if (!session.SendPreamble(false)) {
        std::printf("\nSendPreamble failed in GetDeviceBootType\n");
        return false;
    }
    OrvStatus reply;
    LogTo(log, "\n GetTargetMessage after sendpreamble\n");
    reply.PresetPending();
    if (!session.GetTargetMessage(reply)) {
        LogTo(log, "\n GetTargetMessage after sendpreamble failed\n");
        return false;
    }
    LogTo(log, "\nGetting Version...\n");
    Flush(log);
    reply.Clear();
    if (!session.GetVersion(reply)) {
        std::printf("\nGetting Version failed\n");
        return false;
    }
    if (reply.Status() != 0) {
        session.SetBootType(0);
        device.bootType = 0;
        std::printf("Can't get response from Target when getting type of device\n");
        LogTo(log, "\nUnknown Device\n");
        Flush(log);
        return false;
    }
    const OrvVersionInfo info = DecodeGetVersion(reply);
    LogTo(log, "\nVersion: %s", info.version);
    LogTo(log, "\nDate: %08X", info.dateValue);
    LogTo(log, "\nProcessor: %s", info.processor);
    Flush(log);
    const int answer = CheckBootRomVersion(m_platformType, info.date, info.version, info.processor);
    if (answer == 0) {
        device.kind = kNotifyDeviceError;
        device.message = "Unkown Device";
        Report(device);
        LogTo(log, "\nUnkown Device\n");
        Flush(log);
        return false;
    }
    SetDeviceType(device, answer);
    if (answer == 2) {
        const bool ddrCheck = m_flashType == 1 || m_flashType == 0 || m_flashType == 4;
        if (ddrCheck && m_ddrCount > 0 && !info.ddrReported) {
            LogTo(log, "Current OBM don't suppport multiple DDR feature, please update OBM.\n");
            return false;
        }
        int selection = 0;
        const ImageSet* chosen = nullptr;
        if (m_flashType == 1) {
            if (m_emmcCount > 1 && !info.emmcReported) {
                LogTo(log, "Current OBM don't suppport multiple eMMC feature, please update OBM.\n");
                return false;
            }
            selection = SelectImageSet(info.ddrVendorId, info.ddrSizeCode, info.emmcSizeGiB, &chosen);
        } else if (m_flashType == 0 || m_flashType == 4) {
            selection = SelectImageSetByDdr(info.ddrVendorId, info.ddrSizeCode, &chosen);
        } else {
            chosen = m_fbfImageSets.empty() ? nullptr : m_fbfImageSets.front().get();
        }
        if (selection == 1) {
            LogTo(log, "DDRType is not found , OBM read vendor DDR Pid 0x%x, can't find it in blf configure \n",
                  info.ddrVendorId * 256 + info.ddrSizeCode);
            return false;
        }
        if (selection == 3 || !chosen) {
            LogTo(log, "InitialBL have issue\n");
            return false;
        }
        device.imageSet = chosen;
    }
    Flush(log);
    return true;
}

void CDownloadEngine::SetDeviceType(DeviceContext& device, int bootType) {
    device.session->SetBootType(bootType);
    device.bootType = bootType;
    device.message = bootType == 2 ? "Open an BootLoader Device" : "Open an BootRom Device";
    LogTo(device.log, "\n%s\n", device.message.c_str());
    Flush(device.log);
    device.kind = kNotifyMessage;
    Report(device);
}

void CDownloadEngine::FreeDevice(DeviceContext* device) {
    auto it = std::find_if(m_devices.begin(), m_devices.end(), [device](const auto& d) { return d.get() == device; });
    if (it == m_devices.end()) return;
    device->session->CloseUsbPort();
    m_devices.erase(it);
}

std::string CDownloadEngine::FailureLogName() {
    const std::time_t now = m_clock.WallTime();
    std::tm local{};
    localtime_r(&now, &local);
    return fmt::format("{}/{}_{}_{}_{}_{}_{}_failed_orv.log", m_programFolder, local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

void CDownloadEngine::DeviceThread(DeviceContext* device, int threadKind) {
    FILE*& log = device->log;
    bool ok = false;
    if (threadKind == kThreadUpload) {
        std::printf("Enter BootLoaderIOThread\n");
        LogTo(log, "\nEnter BootLoader Thread\n");
        Flush(log);
        ok = UploadProcedure(*device);
        device->kind = ok ? kNotifyFinished : kNotifyAbort;
        Report(*device);
        LogTo(log, ok ? "\nBootLoader Upload Thread Completed!\n" : "\nAbnormal Termination in BootUpload\n");
    } else if (threadKind == kThreadBootRom) {
        LogTo(log, "\nEnter BootRomIOThread\n");
        LogTo(log, "\nEnter BootRom Thread\n");
        Flush(log);
        ok = OrvlinkDownload(*device);
        if (ok) {
            LogTo(log, "\nDownLoad Images to BootRom Completed\n");
        } else {
            device->kind = kNotifyAbort;
            Report(*device);
            LogTo(log, "\nAbnormal Termination in BootRom\n");
            std::printf("Download failed in BootRom thread\n");
        }
        LogTo(log, "\nExit BootRom Thread\n");
    } else {
        std::printf("Enter into BootLoaderIOThread\n");
        LogTo(log, "\nEnter into BootLoader Thread\n");
        Flush(log);
        if (m_singleDevice) m_stopAccepting = true;
        ok = OrvlinkDownload(*device);
        device->kind = ok ? kNotifyFinished : kNotifyAbort;
        Report(*device);
        if (!ok) LogTo(log, "\nAbnormal Termination in BootLoader\n");
        LogTo(log, "\nBootLoader Thread Completed!\n");
    }
    Flush(log);
    if (log) std::fclose(log);
    log = nullptr;
    device->session->SetLog(nullptr);
    if (!ok && threadKind != kThreadUpload) {
        // Failure logs of two devices failing in the same second keep apart.
        const std::string base = FailureLogName();
        std::printf("failelog name is %s\n", base.c_str());
        if (access(device->logPath.c_str(), F_OK) == 0) {
            std::string target = base;
            for (int n = 2; renameat2(AT_FDCWD, device->logPath.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0 &&
                            errno == EEXIST && n < 1000;
                 ++n)
                target = base.substr(0, base.size() - 4) + "_" + std::to_string(n) + ".log";
            std::printf("rename is %s\n", device->logPath.c_str());
        }
    }
    if (threadKind != kThreadUpload) RemoveDeviceStatus(*device);
    std::lock_guard lock(m_deviceListMutex);
    --m_running[threadKind];
    FreeDevice(device);
    m_threadEnded.notify_all();
}

// ---- Download session -------------------------------------------------------

namespace {

void Status(CDownloadEngine& engine, DeviceContext& device, const std::string& text, const char* tail) {
    device.message = text;
    device.kind = kNotifyMessage;
    engine.Report(device);
    LogTo(device.log, "%s%s", text.c_str(), tail);
}

}  // namespace

class DownloadSession {
public:
    DownloadSession(CDownloadEngine& engine, DeviceContext& device)
        : e(engine), d(device), s(*device.session), log(device.log) {}

    int ReportTargetMessage(const OrvStatus& reply, uint32_t& value) {
        value = Le32(reply.raw + 8);
        const uint8_t type = reply.raw[6];
        if (type == 0) {
            if (const char* text = LookupOrvNotification(value))
                LogTo(log, "\nOrvlink Notification: %s ,Notification code is :0x%X\n", text, value);
            else
                LogTo(log, "\nNotification Code: 0x%X\n", value);
            Flush(log);
            if (value == 4 && !e.m_eraseAll) {
                LogTo(log, "\n Do unexpected erase all flash in OBM\n");
                Flush(log);
                return 0;
            }
            if (value == 3 && !e.m_resetBbt) {
                LogTo(log, "\n Do unexpected ResetBBT in OBM\n");
                Flush(log);
                return 0;
            }
            return 1;
        }
        if (type == 1) {
            const char* name = LookupOrvErrorCode(value);
            LogTo(log, "\nOrvlink Error: %s 0x%X\n", name ? name : "unknown error code", value);
            Flush(log);
            return 0;
        }
        return 1;
    }

    // A refused message request only ends the wait; a vanished device or an
    // error message fails the session.
    static bool FatalMessageFailure(const OrvStatus& reply) {
        return reply.received == 0 || (reply.Len() != 0 && reply.raw[6] == 1);
    }

    enum class Burn { Next, Failed };

    // Both burn waits end a successful burn the same way.
    Burn BurnSucceeded() {
        d.kind = kNotifyBurning;
        d.percentage = 100;
        e.Report(d);
        LogTo(log, "\nBurnning flash Successfully\n");
        Flush(log);
        return Burn::Next;
    }

    Burn BurnWait(const std::string& file, uint32_t imageSize, bool secondImage) {
        LogTo(log, "\nBegin Buring image %s,size %d\n", file.c_str(), int(imageSize));
        uint32_t value = 0;
        uint64_t burned = 4096, estimate = 0;
        double erasing = 0;
        bool eraseDone = false, eraseOnlyDone = false;
        OrvStatus reply;
        auto abort = [&] {
            d.kind = kNotifyAbort;
            e.Report(d);
            return Burn::Failed;
        };
        auto disconnect = [&] {
            LogTo(log, "\nPlatformDisconnect\n");
            Flush(log);
            Status(e, d, "PlatformDisconnect", "");
            return Burn::Failed;
        };
        for (;;) {
            // Waiting phase.
            bool busy = false;
            while (!busy) {
                if (d.exit || s.GetExit()) return abort();
                reply.Clear();
                if (!s.GetOrvMessage(reply)) {
                    LogTo(log, "\nGetOrvMessage failed before burning flash\n");
                    Flush(log);
                    return FatalMessageFailure(reply) ? Burn::Failed : Burn::Next;
                }
                value = Le32(reply.raw + 8);
                if (reply.Len() != 0 && reply.raw[6] == 1) return Burn::Failed;
                if (value == 1) busy = true;
                else if (value == 5) return disconnect();
                else if (value == 2) return BurnSucceeded();
                else if (reply.Status() != 0) return Burn::Next;
            }
            // Burning phase.
            Status(e, d, "Begin Burning flash...", "");
            Flush(log);
            d.kind = kNotifyBurning;
            bool backToWait = false;
            for (uint64_t polls = 0; !backToWait; polls += 1000) {
                if (d.exit || s.GetExit()) return abort();
                reply.Clear();
                if (!s.GetOrvMessage(reply)) {
                    LogTo(log, "\nGetOrvMessage failed\n");
                    Flush(log);
                    return Burn::Failed;
                }
                if (reply.Len() != 0) {
                    if (ReportTargetMessage(reply, value) == 0) return Burn::Failed;
                    if (reply.raw[6] == 2) {
                        burned += value;
                        if (burned % 4096) burned += 4096 - burned % 4096;
                        estimate = burned;
                        d.percentage = int32_t(Percent(burned, imageSize));
                        e.Report(d);
                        value = 0;
                    }
                    if (value == 6) eraseDone = true;
                    if (value == 8) eraseOnlyDone = true;
                }
                if (polls >= 10001000) {
                    LogTo(log, "\nBurning flash timeout\n");
                    Flush(log);
                    if (value == 5) return disconnect();
                    if (value == 2) return BurnSucceeded();
                    if (reply.Status() != 0) return Burn::Next;
                    backToWait = true;
                    continue;
                }
                e.m_clock.SleepMs(1000);
                if (e.m_eraseAll && !eraseDone && secondImage) {
                    erasing += EraseStep();
                    d.percentage = int32_t(erasing);
                    d.kind = kNotifyErasing;
                } else if (e.m_eraseOnly && !eraseOnlyDone && secondImage) {
                    erasing += EraseStep();
                    d.percentage = int32_t(erasing);
                    d.kind = kNotifyErasing;
                } else {
                    d.percentage = int32_t(Percent(estimate, imageSize));
                    estimate += uint64_t(e.m_burnRate) * 1000;
                    d.kind = kNotifyBurning;
                }
                e.Report(d);
                if (value == 5) return disconnect();
                if (value == 2) return BurnSucceeded();
            }
        }
    }

    // Platform type 1 signals the burn by the message type byte.
    Burn BurnWaitByType(const std::string& file, uint32_t imageSize) {
        LogTo(log, "\nBegin Buring image %s,size %d\n", file.c_str(), int(imageSize));
        LogTo(log, "\n ORMONDx burning flash.... \n");
        Flush(log);
        uint64_t counter = 0;
        OrvStatus reply;
        auto abort = [&] {
            d.kind = kNotifyAbort;
            e.Report(d);
            return Burn::Failed;
        };
        auto error = [&](uint8_t type) {
            LogTo(log, "\nAbort becasue of MESSAGE ERRORCODE \n");
            LogTo(log, " ERROR CODE: %X\n", type);
            Flush(log);
            return Burn::Failed;
        };
        auto aborted = [&] {
            LogTo(log, "\nAbort in Burnning flash\n");
            Flush(log);
            d.message = "Abort in Burnning flash";
            d.kind = kNotifyMessage;
            e.Report(d);
            return Burn::Failed;
        };
        for (;;) {
            bool burning = false;
            while (!burning) {
                if (reply.Status() != 0) return Burn::Next;
                if (d.exit || s.GetExit()) return abort();
                reply.Clear();
                if (!s.GetOrvMessage(reply)) return FatalMessageFailure(reply) ? Burn::Failed : Burn::Next;
                const uint8_t t = reply.raw[6];
                if (t > 100) return error(t);
                if (t == 7) burning = true;
                else if (t == 12) return aborted();
                else if (t == 8) return BurnSucceeded();
            }
            Status(e, d, "Begin Burning flash...", "");
            Flush(log);
            d.kind = kNotifyBurning;
            bool backToWait = false;
            for (uint64_t polls = 0; !backToWait; polls += 1000) {
                reply.Clear();
                s.GetOrvMessage(reply);
                const uint8_t t = reply.raw[6];
                if (t > 100) return error(t);
                if (t == 12) return aborted();
                if (d.exit || s.GetExit()) return abort();
                if (polls >= 10001000) {
                    LogTo(log, "\nBurning flash timeout\n");
                    Flush(log);
                    if (t == 8) return BurnSucceeded();
                    backToWait = true;
                    continue;
                }
                e.m_clock.SleepMs(1000);
                d.percentage = int32_t(Percent(counter, imageSize));
                counter += uint64_t(e.m_burnRate) * 1000;
                d.kind = kNotifyBurning;
                e.Report(d);
                if (t == 8) return BurnSucceeded();
            }
        }
    }

    double EraseStep() const {
        switch (e.m_flashType) {
        case 2: return 1.3;
        case 1:
        case 4: return 96;
        default: return 49;
        }
    }

    bool DownloadImage(size_t index, const ImageSet& set, uint64_t total, uint64_t& done, std::string& file) {
        if (d.exit || s.GetExit()) {
            d.kind = kNotifyAbort;
            e.Report(d);
            return false;
        }
        Status(e, d, "Begin DownloadImage...........", "\n");
        OrvStatus reply;
        reply.PresetPending();
        file.clear();
        if (index > 0) {
            LogTo(log, "\nSending Preamble...\n");
            if (!s.SendPreamble(false)) {
                Status(e, d, "SendPreamble can not get ACK...", "\n");
                return false;
            }
            reply.Clear();
            s.GetTargetMessage(reply);
            LogTo(log, "\nGetting Version...\n");
            reply.Clear();
            if (!s.GetVersion(reply)) {
                Status(e, d, "GetVersion failed...", "\n");
                return false;
            }
            Flush(log);
        }
        uint32_t id = 0;
        if (!s.SelectImage(id)) {
            Status(e, d, "SelectImage failed...", "\n");
            return false;
        }
        const bool found = CDownloadEngine::FindImageFile(id, file, set) == 0;
        if (!s.VerifyImage(!found)) {
            Status(e, d, "Verify image failed...", "\n");
            return false;
        }
        Status(e, d, fmt::format("download file name is {}", file), "\n");
        CDownloadBinFileReader& reader = d.reader;
        if (!found || !reader.Exists(file)) {
            Status(e, d, fmt::format("\nError: Can't open  {} file!\n", file), "\n");
            return false;
        }
        uint32_t size = reader.GetEntrySize(file);
        const bool whole = id == kPart || id == kTimh;
        if (!whole) size = size >= 4 ? size - 4 : 0;
        reader.Seek(file, whole ? 0 : 4, SEEK_SET);
        if (id == kFbfd && e.m_badBlockReport && !e.m_eraseOnly) {
            Status(e, d, "Getting Bad Blocks......", "\n");
            reply.Clear();
            if (s.GetBadBlockInfo(reply)) {
                d.badBlocks = DecodeBadBlockReport(reply);
                d.message = "BadBlkNum";
                d.kind = kNotifyPercentage;
                e.Report(d);
                const uint32_t first = d.badBlocks.images[0].imageId;
                const char idText[5] = {char(first >> 24), char(first >> 16), char(first >> 8), char(first), 0};
                LogTo(log, "\nTotalBadBlocks: %d, Total Blocks: %d", int(d.badBlocks.totalBadBlocks),
                      int(d.badBlocks.totalBlocks));
                LogTo(log, "\nImage ID: %s, bad Blocks: %d\n", idText, int(d.badBlocks.images[0].badBlocks));
                LogTo(log, "GetBadBlockInfo OK!\n");
                Flush(log);
                const uint64_t limit = uint64_t(double(d.badBlocks.totalBlocks) * e.m_badBlockRateLimit / 10000.0);
                if (d.badBlocks.totalBadBlocks > limit) {
                    Status(e, d, "BadBlockRate is  out of range!", "\n");
                    return false;
                }
            } else {
                d.message = "BBCError";
                d.kind = kNotifyPercentage;
                e.Report(d);
                LogTo(log, "Error:  GetBadBlockInfo failed!\n");
                Flush(log);
            }
        }
        d.kind = kNotifyPercentage;
        const int p = e.m_platformType;
        const bool wish = d.bootType == 2 || p == 13 || p == 14 || p == 16 || p == 17 || p == 18;
        s.FastDownload(true, wish);
        reply.Clear();
        if (!s.DataHeader(size, reply, wish)) {
            LogTo(log, "\nData header CMD failed\n");
            return false;
        }
        uint32_t chunkSize = DecodeDataHeaderGrant(reply);
        const bool romPause = d.bootType == 1 && p == 14;
        if (romPause) e.m_clock.SleepMs(100);
        LogTo(log, "\nReturn flag in Dataheader CMD: %d,FDSwitch is %d,BufferSize is 0x%X\n", reply.Flags(), 1,
              chunkSize);
        Flush(log);
        const bool fast = (reply.Flags() & 4) != 0;
        s.FastDownload(true, fast);
        LogTo(log, fast ? "\n*******NOTE:: Fast Download is NOW activated!\n" : "\nFast Download is not activated\n");
        Flush(log);
        uint32_t remaining = size;
        std::vector<uint8_t> chunk;
        bool firstChunk = true;
        while (remaining > 0) {
            if (!fast && !firstChunk) {
                reply.Clear();
                if (!s.DataHeader(remaining, reply, false)) {
                    LogTo(log, "Error: OrvComm.DataHeader failed to receive an ACK!\n");
                    return false;
                }
                chunkSize = DecodeDataHeaderGrant(reply);
                if (romPause) e.m_clock.SleepMs(100);
            }
            firstChunk = false;
            // A grant of nothing would never end.
            if (chunkSize == 0) {
                LogTo(log, "\nData header CMD failed\n");
                return false;
            }
            const uint32_t n = std::min(chunkSize, remaining);
            remaining -= n;
            if (fast && remaining == 0) {
                LogTo(log, "Last Data\n");
                s.FastDownloadAck(true, true);
            }
            chunk.resize(n);
            if (reader.Read(chunk.data(), 1, n, file) != n) {
                LogTo(log, "Error:Read file failed!\n");
                return false;
            }
            if (fast || s.GetPacketSize() >= n) {
                if (!s.Data(chunk.data(), n)) {
                    LogTo(log, "\nData command failed\n");
                    return false;
                }
                d.percentage = int32_t(Percent(done + size - remaining, total));
                e.Report(d);
            } else {
                const uint32_t packet = s.GetPacketSize();
                for (uint32_t off = 0; off < n; off += packet) {
                    const uint32_t piece = std::min(packet, n - off);
                    if (!s.Data(chunk.data() + off, piece)) return false;
                    d.percentage = int32_t(Percent(done + size - remaining - (n - off - piece), total));
                    e.Report(d);
                }
            }
        }
        LogTo(log, "Download data finished\n");
        Flush(log);
        const bool taken = s.Done();
        if (fast) s.FastDownloadAck(true, false);
        // A device that refused the image must not be reported as flashed.
        if (!taken) {
            LogTo(log, "\nDone CMD failed\n");
            return false;
        }
        done += size;
        Status(e, d, fmt::format("Completed DownLoad file: {}", file), "\n");
        Flush(log);
        return true;
    }

    bool Run() {
        std::printf("Enter into OrvlinkDownLoad\n");
        if (d.exit || s.GetExit()) {
            LogTo(log, "Thread is to be exit");
            Flush(log);
            return false;
        }
        Status(e, d, "Enter into OrvlinkDownLoad....", "");
        s.FastDownload(true, true);
        LogTo(log, "Enter OrvlinkDownload\n");
        Flush(log);
        if (e.m_eraseAll) LogTo(log, "Erase all flag FBF file\n");
        if (e.m_resetBbt) LogTo(log, "Reset flag in FBF file\n");
        if (e.m_badBlockReport) LogTo(log, "Flash bad block report is enabled in FBF file\n");
        if (e.m_crcReport) LogTo(log, "Image Crc report is enabled in FBF file\n");
        const ImageSet* set = d.bootType == 1 ? e.m_bootRomImageSet : d.bootType == 2 ? d.imageSet : nullptr;
        if (!set) return false;
        if (!d.reader.OpenView(e.m_reader)) {
            LogTo(log, "\nError: Can't open  %s file!\n", e.m_reader.Path().c_str());
            return false;
        }
        d.reader.RewindAll();
        uint64_t total = 0, done = 0;
        for (const ImageEntry& entry : set->entries) {
            const uint32_t size = d.reader.GetEntrySize(entry.name);
            total += entry.id == kTimh ? size : (size >= 4 ? size - 4 : 0);
        }
        s.SetPacketSize(0x4000);
        LogTo(log, "\nBegin OpenUsbPort\n");
        s.SetPortKind(0);
        Status(e, d, "Start Image Downloading...", "");
        LogTo(log, "\nOriginal Preamble Mode\n");
        Flush(log);
        for (size_t i = 0; i < set->entries.size(); ++i) {
            if (d.exit || s.GetExit()) return false;
            if (s.DevNode().fd == 0) {
                LogTo(log, "\nIOThead is not exist\n");
                return false;
            }
            std::string file;
            const uint64_t before = done;
            if (!DownloadImage(i, *set, total, done, file)) {
                LogTo(log, "\nRetry to DownloadImage: %s\n", file.c_str());
                return false;
            }
            if (d.bootType == 2 && i > 0) {
                const uint32_t size = uint32_t(done - before);
                const Burn result = e.m_platformType == 1 ? BurnWaitByType(file, size) : BurnWait(file, size, i == 1);
                if (result == Burn::Failed) return false;
            }
        }
        OrvStatus reply;
        reply.Clear();
        reply.raw[3] = 1;
        if (e.m_crcReport && !e.m_eraseOnly) {
            LogTo(log, "\nGetting ImageCrc...\n");
            Flush(log);
            if (s.GetImageCrc(reply)) {
                d.crcs = DecodeImageCrcReport(reply);
                d.message = "CRCS";
                d.kind = kNotifyBurning;
                e.Report(d);
                LogTo(log, "\n MCPID: 0x%x, ImageNum: %d, ", d.crcs.MCPID, int(d.crcs.ImageNum));
                const uint32_t count = ImageCrcPairCount(d.crcs);
                for (uint32_t k = 0; k < count; ++k)
                    LogTo(log, "\n ImageID: 0x%x, CrcData: 0x%08X", d.crcs.images[k].imageId, d.crcs.images[k].crc);
            } else {
                d.message = "CRCERROR";
                d.kind = kNotifyBurning;
                e.Report(d);
                LogTo(log, "Error:  GetImageCrc failed!\n");
                Flush(log);
            }
        }
        LogTo(log, "\nBegin to disconnect\n");
        reply.Clear();
        reply.raw[3] = 1;
        const bool disconnected = s.Disconnect(reply);
        if (d.bootType == 1 && e.m_platformType == 14) e.m_clock.SleepMs(100);
        LogTo(log, "\nFinish to disconnect\n");
        Flush(log);
        // A device that left before the end has not confirmed its burning.
        if (!disconnected && reply.received == 0) return false;
        d.message = "Finish to disconnect";
        d.kind = kNotifyMessage;
        e.Report(d);
        return true;
    }

private:
    CDownloadEngine& e;
    DeviceContext& d;
    COrvComm& s;
    FILE* log;
};

bool CDownloadEngine::OrvlinkDownload(DeviceContext& device) { return DownloadSession(*this, device).Run(); }

// ---- Upload session ---------------------------------------------------------

bool CDownloadEngine::prepareDumpFlashParam(InstanceParam* param) {
    std::printf("Prepare UpLoadDataSpecList for dump flash\n");
    if (param->UploadAreas.empty()) {
        std::printf(" Upload area list is NULL");
        return false;
    }
    m_uploadAreas.clear();
    for (const auto& area : param->UploadAreas) m_uploadAreas.push_back(*area);
    return true;
}

bool CDownloadEngine::UploadProcedure(DeviceContext& device) {
    COrvComm& s = *device.session;
    FILE* log = device.log;
    if (device.exit || s.GetExit()) {
        std::printf("Thread is to be exit");
        return false;
    }
    Status(*this, device, "Enter into UploadDataFromTarget.....", "");
    s.FastDownload(true, true);
    LogTo(log, "Enter Upload Data\n");
    s.SetPacketSize(0x4000);
    LogTo(log, "\nBegin OpenUsbPort\n");
    Flush(log);
    if (!s.OpenUsbPort()) {
        Status(*this, device, "Can not open USB.....", "");
        return false;
    }
    s.SetPortKind(0);
    device.message = "Waiting for Uploading data...";
    device.kind = kNotifyMessage;
    Report(device);
    std::printf("\nOriginal Preamble Mode\n");
    size_t areaIndex = 0;
    for (const UploadDataSpec& area : m_uploadAreas) {
        ++areaIndex;
        OrvProtocolVersion version;
        for (;;) {
            if (!s.SendPreamble(false)) return false;
            if (!s.GetProtocolVersion(&version)) {
                LogTo(log, "GetProtocolVersion failed.....\n");
                std::printf("GetProtocolVersion failed.....\n");
                return false;
            }
            if (version.major != 0 && version.minor != 0 && int16_t(version.build) >= 0) break;
            if (device.exit || s.GetExit()) return false;
        }
        OrvParameters parameters;
        if (!s.GetParameters(parameters)) {
            LogTo(log, "GetParameters failed.....\n");
            std::printf("GetParameters failed.....\n");
            return false;
        }
        const uint32_t shownOffset = m_flashType == 1 ? area.Offset * 512 : area.Offset;
        std::printf("\n\nUploading:\nType: %d\nSubType: %d\nPartition: %d\nOffset: %d\nDataSize: %d\n"
                    "Upload Save file name is: %s\nResetUE: %d\nResetTimeDelay: %d\n\n\n",
                    area.Type, area.SubType, area.Partition, int(shownOffset), int(area.DataSize),
                    area.OutputFile.c_str(), area.ResetUE, area.ResetTimeDelay);
        LogTo(log, "Uploading:\nType: %d\nSubType: %d\nPartition: %d\nOffset: %d\nDataSize: %d\nResetUE: %d\n"
                   "ResetTimeDelay: %d\n",
              area.Type, area.SubType, area.Partition, int(shownOffset), int(area.DataSize), area.ResetUE,
              area.ResetTimeDelay);
        Flush(log);
        LogTo(log, "Output File: %s\n", area.OutputFile.c_str());
        FILE* out = std::fopen(area.OutputFile.c_str(), area.FirstPiece ? "wb" : "ab");
        if (!out) {
            LogTo(log, "Can't open file: %s\n", area.OutputFile.c_str());
            return false;
        }
        LogTo(log, "Comparison File: %s\n", area.SecondFile.c_str());
        const uint32_t from = area.Offset * 512;
        LogTo(log, "Begin to upload data from 0x%x to 0x%x to file %s", from, from + area.DataSize,
              area.OutputFile.c_str());
        const auto wire = area.WirePart();
        if (!s.UploadDataHeader(wire.data())) {
            LogTo(log, "UploadDataheader Failed!\n");
            std::printf("UploadDataheader Failed!\n");
            std::fclose(out);
            return false;
        }
        uint64_t toUpload = area.DataSize;
        if (m_pageSize != 0 && area.UploadWithSpareArea == 1)
            toUpload += uint64_t(area.DataSize / m_pageSize) * (m_pageSize / 32);
        LogTo(log, "\n All Bytes to upload is %d\n", int(toUpload));
        std::printf(area.UploadWithSpareArea == 1 ? "\nUploading data with Spare Area from 0x%x to 0x%x to file %s\n"
                                                  : "\nUploading data from 0x%x to 0x%x to file %s\n",
                    from, from + area.DataSize, area.OutputFile.c_str());
        // A buffer with no room past its header could never move a byte.
        if (parameters.bufferSize <= 6) {
            LogTo(log, "\nTarget buffer size %u leaves no room for data\n", parameters.bufferSize);
            std::fclose(out);
            return false;
        }
        std::vector<uint8_t> chunk;
        uint64_t remaining = toUpload, uploaded = 0;
        while (remaining > 0) {
            const uint32_t n = uint32_t(std::min<uint64_t>(remaining, parameters.bufferSize - 6));
            chunk.assign(n, 0);
            OrvStatus reply;
            if (!s.UploadData(chunk.data(), n, reply)) {
                std::printf("Error: Upload Failed!\n");
                if (reply.Len() != 0) {
                    LogTo(log, "\nAbort in upload data because of MESSAGE ERRORCODE \n");
                    std::printf(" ERROR CODE: %X\n", Le32(reply.raw + 6));
                }
                std::fclose(out);
                return false;
            }
            if (std::fwrite(chunk.data(), 1, n, out) != n) {
                LogTo(log, "Can't write file: %s\n", area.OutputFile.c_str());
                std::fclose(out);
                return false;
            }
            uploaded += n;
            std::printf("Uploading file percentage is:%d\r", int(Percent(uploaded, toUpload)));
            remaining -= n;
        }
        std::printf("Finish to upload data to file %s\n", area.OutputFile.c_str());
        LogTo(log, "Finish saving upload data file %s!\n", area.OutputFile.c_str());
        Flush(log);
        if (std::fclose(out) != 0) return false;
        // A refused Done is as much a failed Done: the target did not
        // finish this area.
        const bool done = s.Done() && !s.DoneRefused();
        if (!done) {
            std::printf("Done CMD failed in Upload\n");
            // Areas left unread are a failed upload.
            if (areaIndex < m_uploadAreas.size()) return false;
            break;
        }
    }
    LogTo(log, "Upload procedure finished\n");
    Flush(log);
    std::printf("Upload procedure finished\n");
    OrvStatus reply;
    reply.raw[3] = 1;
    s.Disconnect(reply);
    return true;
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

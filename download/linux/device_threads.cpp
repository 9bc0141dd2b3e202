#include "download/linux/download_engine.h"
#include "download/linux/engine_common.h"
#include "download/linux/usb_descriptors.h"
#include "imagetools/base/file_utils.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

using namespace engine_detail;

// ---- Detection --------------------------------------------------------------

void CDownloadEngine::DetectDeviceThread() {
    {
        std::lock_guard lock(m_deviceListMutex);
        m_scanOpenFailed.clear();
    }
    m_hotplug.Open();
    // A device plugged as the run starts is listed by the scan while its
    // arrival message waits to be read; the thread serving it may be done
    // with it, and the device no longer listed, before the message is read.
    // Such a message announces nothing new: the device is not served again,
    // unless its thread could not open it (its node may not have been ready
    // yet). Its removal ends that, so a device that comes back on the same
    // node is served.
    std::set<std::string> scanned;
    std::vector<UsbDevNode> nodes;
    m_backend.ScanUsbDevices(nodes, kScanCapacity);
    if (nodes.empty()) {
        std::printf("Please plug your USB device\n");
        std::fflush(stdout);
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (m_stopAccepting) break;
        // Single-device mode takes the first board present and leaves the
        // others untouched: starting them all and stopping the rest at the
        // first success would cut boards off mid-burn, and uploads would
        // write the same output files. A composite board gives several
        // nodes of one path.
        if (m_singleDevice && std::strcmp(nodes[i].path, nodes[0].path) != 0) continue;
        AddDevice(nodes[i], true);
        scanned.insert(nodes[i].path);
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
            if (scanned.erase(node.path) > 0 && !TakeScanOpenFailure(node.path)) continue;
            if (!m_stopAccepting) AddDevice(node);
        } else if (action == kUeventRemove) {
            std::printf("remove DevName:%s\n", node.path);
            scanned.erase(node.path);
            RemoveDevicePath(node.path);
        }
    }
    std::printf("\nQuit from detect device.....\n");
    m_hotplug.Close();
}

void CDownloadEngine::RemoveDevicePath(const char* path) {
    std::lock_guard lock(m_deviceListMutex);
    m_scanOpenFailed.erase(path);
    for (const auto& device : m_devices) {
        if (std::strstr(device->name.c_str(), path)) {
            device->exit = 1;
            device->session->SetExit(1);
            return;
        }
    }
}

bool CDownloadEngine::TakeScanOpenFailure(const std::string& path) {
    std::lock_guard lock(m_deviceListMutex);
    return m_scanOpenFailed.erase(path) > 0;
}

void CDownloadEngine::AddDevice(const UsbDevNode& node, bool fromScan) {
    {
        // One context per device node: a composite device or a device both
        // scanned and announced is served once.
        std::lock_guard lock(m_deviceListMutex);
        for (const auto& device : m_devices)
            if (device->name == node.path) return;
    }
    auto owned = std::make_unique<DeviceContext>();
    DeviceContext* device = owned.get();
    device->fromScan = fromScan;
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
    if (!StartDeviceThread(device)) {
        FailedStart(device);
        std::lock_guard lock(m_deviceListMutex);
        FreeDevice(device);
    }
}

// The device could not be started: reported, its log closed. The caller
// frees it.
void CDownloadEngine::FailedStart(DeviceContext* device) {
    if (device->log) std::fclose(device->log);
    device->log = nullptr;
    device->session->SetLog(nullptr);
    device->kind = kNotifyAbort;
    Report(*device);
    std::printf("Open device failed\n");
    std::fflush(stdout);
}

void CDownloadEngine::DeviceAdded(DeviceContext* device) {
    device->kind = kNotifyAdded;
    Report(*device);
    std::printf("Open device successfully\n");
    std::fflush(stdout);
}

bool CDownloadEngine::StartDeviceThread(DeviceContext* device) {
    // Never through a link planted under the log's name.
    device->log = CreateRegularFile(device->logPath);
    if (!device->log) std::printf("Create log file failed\n");
    device->session->SetLog(device->log);
    device->session->SetPlatformType(m_platformType);
    int kind = kThreadQuestion;
    if (m_uploadMode) {
        device->bootType = 2;
        device->session->SetBootType(2);
        device->uploadIndex = m_uploadCounter++;
        kind = kThreadUpload;
        // One device at a time writes the output files.
        if (m_singleDevice) m_stopAccepting = true;
    }
    std::lock_guard lock(m_deviceListMutex);
    try {
        m_deviceThreads.emplace_back([this, device, kind] { DeviceThread(device, kind); });
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "Thread creation failed\n: %s\n", e.what());
        return false;
    }
    ++m_running[kind];
    return true;
}

// The boot-type question runs on the device's own thread, so that a device
// that is slow or silent to answer never holds the detection of others.
// It gives up on a silent device after the usual tries; TerminateBL and an
// unplug end it at once through the exit flags.
bool CDownloadEngine::AskBootType(DeviceContext& device) {
    device.session->SetGiveUpOnSilence(true);
    const bool known = GetDeviceBootType(device);
    device.session->SetGiveUpOnSilence(false);
    if (!known) {
        std::printf("Get type of device failed\n");
        LogTo(device.log, "\nGet type of device failed\n");
        Flush(device.log);
        return false;
    }
    std::printf("Get type of device successfully\n");
    LogTo(device.log, "\nGet type of device successfully\n");
    Flush(device.log);
    if (device.bootType == 2) std::printf("Thread creation BootLoaderTypeThread\n");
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
    if (device->fromScan && !device->session->WasOpened()) m_scanOpenFailed.insert(device->name);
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
    if (threadKind == kThreadQuestion) {
        const bool known = AskBootType(*device);
        const int next = known ? (device->bootType == 1 ? kThreadBootRom : kThreadBootLoader) : kThreadQuestion;
        if (!known) FailedStart(device);
        std::lock_guard lock(m_deviceListMutex);
        --m_running[threadKind];
        if (!known) {
            FreeDevice(device);
            m_threadEnded.notify_all();
            return;
        }
        ++m_running[next];
        threadKind = next;
    }
    // The added event goes out before the session reports anything.
    DeviceAdded(device);
    const bool ok = RunSession(*device, threadKind);
    FILE*& log = device->log;
    Flush(log);
    if (log) std::fclose(log);
    log = nullptr;
    device->session->SetLog(nullptr);
    if (!ok && threadKind != kThreadUpload) KeepFailureLog(*device);
    if (threadKind != kThreadUpload) RemoveDeviceStatus(*device);
    std::lock_guard lock(m_deviceListMutex);
    --m_running[threadKind];
    FreeDevice(device);
    m_threadEnded.notify_all();
}

bool CDownloadEngine::RunSession(DeviceContext& device, int threadKind) {
    FILE* log = device.log;
    bool ok = false;
    if (threadKind == kThreadUpload) {
        std::printf("Enter BootLoaderIOThread\n");
        LogTo(log, "\nEnter BootLoader Thread\n");
        Flush(log);
        ok = UploadProcedure(device);
        device.kind = ok ? kNotifyFinished : kNotifyAbort;
        Report(device);
        LogTo(log, ok ? "\nBootLoader Upload Thread Completed!\n" : "\nAbnormal Termination in BootUpload\n");
    } else if (threadKind == kThreadBootRom) {
        LogTo(log, "\nEnter BootRomIOThread\n");
        LogTo(log, "\nEnter BootRom Thread\n");
        Flush(log);
        ok = OrvlinkDownload(device);
        if (ok) {
            LogTo(log, "\nDownLoad Images to BootRom Completed\n");
        } else {
            device.kind = kNotifyAbort;
            Report(device);
            LogTo(log, "\nAbnormal Termination in BootRom\n");
            std::printf("Download failed in BootRom thread\n");
        }
        LogTo(log, "\nExit BootRom Thread\n");
    } else {
        std::printf("Enter into BootLoaderIOThread\n");
        LogTo(log, "\nEnter into BootLoader Thread\n");
        Flush(log);
        if (m_singleDevice) m_stopAccepting = true;
        ok = OrvlinkDownload(device);
        device.kind = ok ? kNotifyFinished : kNotifyAbort;
        Report(device);
        if (!ok) LogTo(log, "\nAbnormal Termination in BootLoader\n");
        LogTo(log, "\nBootLoader Thread Completed!\n");
    }
    return ok;
}

// The log of a failed session is kept under the date and time of the
// failure; failure logs of two devices failing in the same second keep
// apart.
void CDownloadEngine::KeepFailureLog(DeviceContext& device) {
    const std::string base = FailureLogName();
    std::printf("failelog name is %s\n", base.c_str());
    if (access(device.logPath.c_str(), F_OK) != 0) return;
    std::string target = base;
    int renamed;
    for (int n = 2;; ++n) {
        renamed = renameat2(AT_FDCWD, device.logPath.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (renamed == 0 || errno != EEXIST || n >= 1000) break;
        target = base.substr(0, base.size() - 4) + "_" + std::to_string(n) + ".log";
    }
    if (renamed != 0) {
        std::printf("Keeping the failure log %s failed: %s\n", device.logPath.c_str(), std::strerror(errno));
        return;
    }
    std::printf("rename is %s\n", device.logPath.c_str());
}

#include "download/burnhold/download_engine_win.h"
#include "download/burnhold/engine_logs.h"
#include "download/linux/usb_descriptors.h"
#include "imagetools/base/file_utils.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

namespace burnhold_engine {

namespace {

constexpr size_t kScanCapacity = 64;
constexpr size_t kUeventCapacity = 8192;

}  // namespace

void CDownloadEngineWin::StartDeviceDetection()
{
    m_detectStop = false;
    m_scanDone.Reset();
    m_detectThread = std::thread([this] { DetectDeviceThread(); });
}

void CDownloadEngineWin::DetectDeviceThread()
{
    HotplugSource* hotplug = m_env.hotplug;
    // Opened before the scan, so a device arriving during the scan is
    // announced rather than missed.
    const bool listening = hotplug && hotplug->Open();
    // A device plugged as the run starts is listed by the scan while its
    // arrival message waits to be read; the thread serving it may be done
    // with it before the message is read, and the device is no longer
    // listed then. Such a message announces nothing new: the device is not
    // opened and served again. Its removal ends that, so a device that
    // comes back on the same node is served.
    std::set<std::string> scanned;
    if (!stopped && !noMoreDevices)
        scanned = EnumExistingDevices();
    m_scanDone.Set();
    std::vector<uint8_t> buffer(kUeventCapacity);
    while (listening && !m_detectStop) {
        const int n = hotplug->Receive(buffer.data(), buffer.size() - 1, m_env.hotplugPollMs);
        if (n <= 0 || m_detectStop || stopped)
            continue;
        UsbDevNode node;
        int action = kUeventOther;
        if (!GetUeventDevice(&node, reinterpret_cast<const char*>(buffer.data()), n, &action))
            continue;
        if (action == kUeventAdd && !noMoreDevices) {
            if (scanned.erase(node.path) == 0)
                AddDevice(node, false);
        }
        else if (action == kUeventRemove) {
            scanned.erase(node.path);
            RemoveDevice(node);
        }
    }
    if (listening)
        hotplug->Close();
}

std::set<std::string> CDownloadEngineWin::EnumExistingDevices()
{
    std::set<std::string> served;
    std::vector<UsbDevNode> nodes;
    m_env.backend->ScanUsbDevices(nodes, kScanCapacity);
    // A composite device lists one node per interface: one device each. A
    // device that cannot be served does not keep the others present from
    // being served.
    std::set<std::string> seen;
    for (const UsbDevNode& node : nodes) {
        // In single-device mode the first device given a boot-loader
        // thread ends the scan as it ends arrivals.
        if (m_detectStop || noMoreDevices)
            break;
        if (!seen.insert(node.path).second)
            continue;
        // A device the scan could not open is tried again when its arrival
        // message comes (its node may not have been ready yet).
        if (AddDevice(node, true))
            served.insert(node.path);
    }
    return served;
}

bool CDownloadEngineWin::AddDevice(const UsbDevNode& node, bool enumerating)
{
    auto* device = new DeviceContextWin();
    device->node = node;
    device->node.fd = -1;
    device->transport = 1;
    device->engine = this;
    {
        std::lock_guard<std::mutex> lock(m_deviceListLock);
        // A device found by the scan may also be announced by an arrival
        // message queued while the scan ran: it is served once.
        for (DeviceContextWin* listed : m_devices) {
            if (listed->interfacePath == node.path && !listed->exitEvent.IsSet()) {
                delete device;
                return true;
            }
        }
        m_devices.push_back(device);
        if (m_detectStop)
            device->exitEvent.Set();
    }
    // Only what names the device is done here; its log, buffers and
    // session are made on its own thread, so that a slow file system or a
    // busy allocator holds that device alone and every board present at the
    // start begins at once.
    DescribeDevice(*device);
    // A device left without a thread stays listed until the run ends; no
    // thread will ever be done with it, so TerminateBL must not wait.
    if (device->portName.empty()) {
        device->doneEvent.Set();
        LogText(engineLog, "Please install update driver manually, then reset device to download!");
        return false;
    }
    return StartDeviceThread(*device, enumerating);
}

void CDownloadEngineWin::RemoveDevice(const UsbDevNode& node)
{
    std::lock_guard<std::mutex> lock(m_deviceListLock);
    for (DeviceContextWin* device : m_devices) {
        if (device->interfacePath != node.path)
            continue;
        std::lock_guard<std::mutex> logLock(m_deviceLogLock);
        LogF(engineLog, "\nRemove an device no care:%s\n", FormatLogTime(*m_env.clock).c_str());
        LogF(engineLog, "Device type is:%d\n", device->deviceType.load());
        LogF(engineLog, "Device Name is:%s\n", device->portName.c_str());
        LogF(engineLog, "Device USB handle:%x\n\n", unsigned(device->node.fd));
        FlushLog(engineLog);
        if (device->log) {
            LogF(device->log, "\nRemove device %s\nDevice USB handle:%x WinUSB:%x\n", device->portName.c_str(),
                 unsigned(device->node.fd), unsigned(device->node.fd));
            FlushLog(device->log);
        }
        return;
    }
}

void CDownloadEngineWin::DescribeDevice(DeviceContextWin& device)
{
    // The kernel's port path names the physical port; a device that comes
    // back on the same port (boot ROM, then boot loader) gets the same name.
    device.portName = device.node.port;
    if (device.portName.empty())
        return;
    device.interfacePath = device.node.path;
    device.instanceId = device.node.serial;
    device.logName = PortFileName(device.portName) + ".log";
}

bool CDownloadEngineWin::OpenDeviceLog(DeviceContextWin& device)
{
    // Never through a link planted under the log's name, and a FIFO there
    // does not hold the device.
    FILE* log = CreateRegularFile(PortLogPath(programFolder, device.portName));
    {
        // A removal line may be written to the log from detection.
        std::lock_guard<std::mutex> lock(m_deviceLogLock);
        device.log = log;
    }
    if (!log) {
        LogText(engineLog, "\nCreate log file failed\n");
        return false;
    }
    LogF(log, "\nUSB InstanceID:%s\n", device.instanceId.c_str());
    LogF(log, "USB Device type:%d\n", device.transport);
    LogF(log, "\nUSB Physical address:%s\n", device.portName.c_str());
    LogF(log, "\nUSB device path:%s\n", device.interfacePath.c_str());
    return true;
}

bool CDownloadEngineWin::StartDeviceThread(DeviceContextWin& device, bool enumerating)
{
    const std::string found = Format("Found an new device : device orvlink type is %d!\n", device.transport);
    if (singleDevice)
        Notify(&device, kNotifyMessage, found);
    if (!m_env.backend->OpenUsbDevice(device.node)) {
        const int error = errno;
        const std::string text = Format("Open device failed:%s,ErrCode:%d", device.interfacePath.c_str(), error);
        LogText(engineLog, text);
        // The failure log is kept under the failed name, as for any failure.
        OpenDeviceLog(device);
        NotifyResult(&device, kNotifyMessage, text, kResultNotOpened);
        NotifyResult(&device, kNotifyAbort, text, kResultNotOpened);
        LetDeviceGo(device, true);
        return false;
    }
    // An upload without the boot-ROM stage needs no question: the device is
    // a boot loader waiting to be read.
    const bool ask = !(uploadMode && !uploadWithBootRom);
    if (!ask) {
        device.deviceType = kDeviceBootLoader;
        // One device per run in single-device mode: set here, before the
        // thread runs, so a device the scan lists next is not served too
        // (its upload would write the same output files).
        if (singleDevice && threads.bootLoaderUpload)
            noMoreDevices = true;
    }
    device.threadRunning = true;
    try {
        std::lock_guard<std::mutex> lock(m_threadsLock);
        m_threads.emplace_back([this, &device, ask, enumerating] { ServeDevice(device, ask, enumerating); });
    }
    catch (const std::system_error&) {
        device.threadRunning = false;
        OpenDeviceLog(device);
        LetDeviceGo(device, false);
        return false;
    }
    return true;
}

bool CDownloadEngineWin::PrepareDevice(DeviceContextWin& device, bool ask, bool enumerating)
{
    if (!OpenDeviceLog(device)) {
        if (enumerating)
            MessageBox("EnumExisting Devices failed", "Error!");
        else
            LogText(engineLog, "\nGetDeviceDescription failed\n");
        LetDeviceGo(device, false);
        return false;
    }
    LogF(device.log, "\nUSB hDeviceHandle:%x hWinUsbHandle=%x\n", unsigned(device.node.fd),
         unsigned(device.node.fd));
    device.fastPipe = std::make_unique<FastDownloadPipe>();
    if (!device.fastPipe->Allocated()) {
        const char* text = "Malloc memory failed for PDEVICE";
        LogText(device.log, text);
        NotifyResult(&device, kNotifyMessage, text, kResultOther);
        NotifyResult(&device, kNotifyAbort, text, kResultOther);
        LetDeviceGo(device, true);
        return false;
    }
    device.session = std::make_unique<COrvCommWin>(*m_env.backend, *m_env.clock);
    COrvCommWin& session = *device.session;
    session.device = &device;
    session.node = &device.node;
    session.exitEvent = &device.exitEvent;
    session.log = device.log;
    WriteSystemInfoHeader(device.log);
    if (!ask) {
        session.bootType = kDeviceBootLoader;
        Notify(&device, kNotifyConnected, "Enter Upload");
    }
    return true;
}

void CDownloadEngineWin::ServeDevice(DeviceContextWin& device, bool ask, bool enumerating)
{
    // The boards present at the start begin together once the scan has
    // started every one of them: a board already at work would otherwise
    // take the processor from the scan, and the last boards listed would
    // start late by the work of all the others.
    if (enumerating && !singleDevice)
        m_scanDone.Wait();
    if (!PrepareDevice(device, ask, enumerating))
        return;
    DeviceThread body = threads.bootLoaderUpload;
    if (ask) {
        // The question runs here, on the device's own thread: a device that
        // is silent, never ready or chattering holds no other device, and
        // gives up after the exchange's own time-outs or when the run stops.
        if (device.session)
            device.session->giveUpWhenNotReady = true;
        const bool typed = GetDeviceBootType(device);
        if (device.session)
            device.session->giveUpWhenNotReady = false;
        if (!typed) {
            NotifyResult(&device, kNotifyMessage, "Get type of device failed ", kResultNotOpened);
            NotifyResult(&device, kNotifyAbort, "Get type of device failed ", kResultNotOpened);
            LogText(device.log, "\nGet type of device failed\n");
            EndDeviceThread(device, true, "");
            return;
        }
        Notify(&device, kNotifyConnected, "Get type of device successfully ");
        Notify(&device, kNotifyMessage, "Get type of device successfully ");
        LogText(device.log, "\nGet type of device successfully\n");
        LogAddedDevice(device, enumerating);
        bool failed = false;
        body = ThreadForType(device, failed);
        if (!body) {
            EndDeviceThread(device, failed, "");
            return;
        }
    }
    else {
        LogAddedDevice(device, enumerating);
        if (!body) {
            EndDeviceThread(device, false, "");
            return;
        }
    }
    // The number is the device's before its thread reports anything.
    if (device.deviceType == kDeviceBootLoader) {
        device.bootLoaderNumber = ++BootLoaderDeviceCount;
        DebugOutput("Boot Loader Device %d - is arrived\n", device.bootLoaderNumber);
    }
    else {
        DebugOutput("Boot Rom Device %d - is arrived\n", BootRomDeviceCount.load());
        device.bootRomNumber = ++BootRomDeviceCount;
    }
    device.startTime = m_env.clock->WallTime();
    body(*this, device);
}

CDownloadEngineWin::DeviceThread CDownloadEngineWin::ThreadForType(DeviceContextWin& device, bool& failed)
{
    if (device.deviceType == kDeviceBootRom)
        return jtagMode ? threads.bootRomJtagEnable : threads.bootRom;
    if (jtagMode) {
        Notify(&device, kNotifyMessage, "OBM don't support Jtag Reenable ");
        NotifyResult(&device, kNotifyAbort, "Abnormal Termination to do JTAG Reenable", kResultAbnormalEnd);
        failed = true;
        return {};
    }
    if (!threads.bootLoader)
        return {};
    // One boot loader per run in single-device mode: of devices asked at
    // the same time, the first typed is served and the others are let go
    // untouched.
    if (singleDevice && noMoreDevices.exchange(true)) {
        LogText(device.log, "\nA device is served already in single-device mode\n");
        return {};
    }
    return threads.bootLoader;
}

void CDownloadEngineWin::LogAddedDevice(DeviceContextWin& device, bool enumerating)
{
    const unsigned fd = unsigned(device.node.fd);
    LogF(engineLog, "\nAdd an device:%s\n", FormatLogTime(*m_env.clock).c_str());
    LogF(engineLog, "Device type is:%d\n", device.deviceType.load());
    LogF(engineLog, "Device Name is:%s\n", device.portName.c_str());
    if (enumerating)
        LogF(engineLog, "Device USB handle:%x WinUSB=%x\n\n", fd, fd);
    else
        LogF(engineLog, "Device USB handle:%x\n\n", fd);
    FlushLog(engineLog);
}

}  // namespace burnhold_engine

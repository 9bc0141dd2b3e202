/*
 * Runs a burn session from its settings to its shutdown and carries the reports of the device
 * threads to the caller's callback. InitializeBL resets the state, prepares the images and then
 * starts detection, whose devices are served on threads of their own. EndDeviceThread and
 * LetDeviceGo set a device's doneEvent and free it; TerminateBL stops detection, waits for the
 * devices and joins the threads before it releases what they used. The device list, the devices'
 * handles and logs, the thread list and the callback are guarded by separate locks.
 */
#include "download/burnhold/download_engine_win.h"

#include "download/burnhold/device_threads.h"
#include "download/burnhold/engine_logs.h"
#include "imagetools/base/definition_tables.h"
#include "imagetools/base/file_utils.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace burnhold_engine {

namespace {

// How long a finished device stays listed after its doneEvent is set, unless
// SetAndWaitForThreadExit frees it sooner.
constexpr uint64_t kThreadEndPauseMs = 500;

void CopyText(char* to, size_t capacity, const std::string& text)
{
    // One byte is kept for the terminator, so a 16-byte field takes 15 bytes of text. The capacity
    // must not be 0, as the subtraction would wrap.
    const size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

}  // namespace

CDownloadEngineWin::CDownloadEngineWin(EngineEnvironment environment) : m_env(std::move(environment))
{
    // The clock is used without a null check from here on, so a missing one is replaced at once.
    if (!m_env.clock)
        m_env.clock = &SystemClock();
    // Every kind of device the program can ask for is served: the boot ROM
    // and boot loader of a download, an upload, a JTAG re-enable.
    threads.bootRom = BootRom;
    threads.bootLoader = BootLoader;
    threads.bootLoaderUpload = BootLoaderUploadThread;
    threads.bootRomJtagEnable = BootRomJtagEnableThread;
}

CDownloadEngineWin::~CDownloadEngineWin()
{
    // The detection and device threads use this object, so a run still going has to end before the
    // members are destroyed.
    TerminateBL();
}

// ---- records -------------------------------------------------------------------

void CDownloadEngineWin::DeliverRecord(DeviceContextWin* device, DownloadNotification& record)
{
    // Held during the callback, so records arrive one at a time and TerminateBL cannot set stopped
    // in the middle of one. The callback must not itself cause a record on the same thread: the
    // mutex is not recursive.
    std::lock_guard<std::mutex> lock(m_callbackLock);
    // Nothing after the run has stopped; in multi-device mode the program
    // sees a device only once it runs the boot loader, unless it fails
    // before: a board that failed must show on its port.
    if (stopped)
        return;
    // A record without a device counts as one from before the boot loader, so with several devices
    // only its abort gets through.
    if (!singleDevice && (!device || device->deviceType != kDeviceBootLoader) && record.kind != kNotifyAbort)
        return;
    if (m_env.callback)
        m_env.callback(callbackUser, 0, &record);
}

static DownloadNotification MakeRecord(DeviceContextWin* device, int32_t kind, const std::string& text)
{
    // Zeroed first, so whatever a caller does not set, such as value or result, reads as 0.
    DownloadNotification record{};
    record.kind = kind;
    CopyText(record.message, sizeof(record.message), text);
    if (device) {
        record.deviceType = device->deviceType;
        // A device whose type is not known yet reports its boot ROM number.
        record.deviceNumber =
            device->deviceType == kDeviceBootLoader ? device->bootLoaderNumber : device->bootRomNumber;
        CopyText(record.portName, sizeof(record.portName), device->portName);
        record.startTime = device->startTime;
    }
    return record;
}

void CDownloadEngineWin::Notify(DeviceContextWin* device, int32_t kind, const std::string& text, int32_t percentage)
{
    DownloadNotification record = MakeRecord(device, kind, text);
    // Capped at the top only: 120 becomes 100, while a negative number passes unchanged.
    record.value = std::min(percentage, 100);
    if (device && device->deviceType == kDeviceBootLoader) {
        std::memcpy(record.badBlockReport, device->badBlockReport, sizeof(record.badBlockReport));
        std::memcpy(record.crcReport, device->crcReport, sizeof(record.crcReport));
    }
    DeliverRecord(device, record);
}

void CDownloadEngineWin::NotifyResult(DeviceContextWin* device, int32_t kind, const std::string& text,
                                      int32_t result)
{
    DownloadNotification record = MakeRecord(device, kind, text);
    record.result = result;
    DeliverRecord(device, record);
}

void CDownloadEngineWin::NotifyDeviceError(DeviceContextWin* device, const std::string& text, int32_t value)
{
    DownloadNotification record = MakeRecord(device, kNotifyDeviceError, text);
    // Unlike the percentage in Notify, this value is passed on without a cap.
    record.value = value;
    record.result = kResultDeviceError;
    DeliverRecord(device, record);
}

void CDownloadEngineWin::DebugOutput(const char* format, ...)
{
    // Tested before formatting, so a run without a debug sink does not pay for building the text.
    if (!m_env.debugOutput)
        return;
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    if (text.size() > 259)
        text.resize(259);
    m_env.debugOutput(text);
}

void CDownloadEngineWin::MessageBox(const std::string& text, const std::string& title)
{
    if (m_env.notifier)
        m_env.notifier->ShowMessage(text, title);
}

// ---- devices -------------------------------------------------------------------

size_t CDownloadEngineWin::DeviceCount()
{
    std::lock_guard<std::mutex> lock(m_deviceListLock);
    return m_devices.size();
}

void CDownloadEngineWin::CloseDevice(DeviceContextWin& device)
{
    // The close works on a copy and outside the log lock, so a slow close does not hold up a
    // removal message. Storing -1 afterwards makes a second call harmless, which Destroy relies on
    // for devices closed earlier.
    UsbDevNode node = device.node;
    if (node.fd >= 0)
        m_env.backend->CloseUsbDevice(node);
    node.fd = -1;
    // A removal message logs the handle from the detection thread while the
    // device's own thread may be closing it.
    std::lock_guard<std::mutex> lock(m_deviceLogLock);
    device.node = node;
}

FastDownloadStats CDownloadEngineWin::FastDownloadWaits()
{
    // The total covers freed devices only; one still listed is added when FreeDevice or
    // SetAndWaitForThreadExit removes it.
    std::lock_guard<std::mutex> lock(m_deviceListLock);
    return m_fastDownloadWaits;
}

static void AddWaits(FastDownloadStats& total, const DeviceContextWin& device)
{
    if (device.fastPipe)
        total += device.fastPipe->Stats();
}

// Called with m_deviceListLock held, and CloseDevice takes m_deviceLogLock inside it. RemoveDevice
// uses the same order, so code holding the log lock must not ask for the list lock.
static void Destroy(CDownloadEngineWin& engine, DeviceContextWin* device)
{
    if (device->session)
        device->session->device = nullptr;
    // A device whose thread never ran still holds its node and log.
    engine.CloseDevice(*device);
    if (device->log)
        std::fclose(device->log);
    delete device;
}

void CDownloadEngineWin::FreeDevice(DeviceContextWin* device)
{
    std::lock_guard<std::mutex> lock(m_deviceListLock);
    // Only the pointer's value is compared. SetAndWaitForThreadExit may have deleted the device
    // already, and then it is not in the list and must not be dereferenced.
    auto it = std::find(m_devices.begin(), m_devices.end(), device);
    if (it == m_devices.end())
        return;
    // This waits with the list locked, so a caller sets doneEvent first, as EndDeviceThread and
    // LetDeviceGo do; otherwise it would wait for itself.
    device->doneEvent.Wait();
    m_devices.erase(it);
    AddWaits(m_fastDownloadWaits, *device);
    Destroy(*this, device);
}

bool CDownloadEngineWin::SetAndWaitForThreadExit()
{
    // Held until the list is empty, so a device thread that reaches FreeDevice meanwhile blocks
    // there, then finds its device gone and returns. Between its exit event and its doneEvent, a
    // device thread must therefore not need this lock.
    std::lock_guard<std::mutex> lock(m_deviceListLock);
    for (DeviceContextWin* device : m_devices) {
        LogText(engineLog, "\nSetAndWaitForThreadExit SetEvent(pDev->hExit) \n");
        device->exitEvent.Set();
        device->doneEvent.Wait();
        // The statistics live in the device's pipe, so they are added up before Destroy deletes
        // it.
        AddWaits(m_fastDownloadWaits, *device);
        Destroy(*this, device);
    }
    m_devices.clear();
    return true;
}

void CDownloadEngineWin::CloseWinUsbDevice(DeviceContextWin& device)
{
    // Logged before the close, which replaces the handle by -1.
    if (device.log)
        LogF(device.log, "\nClose hDeviceHandle:%x WinUSB:%x", unsigned(device.node.fd), unsigned(device.node.fd));
    CloseDevice(device);
}

// Ends a device from its own thread: handle, log, session link, events, and freeing last. The
// handle goes first because its closing line still needs the open log.
void CDownloadEngineWin::EndDeviceThread(DeviceContextWin& device, bool failed, const std::string& closingLines)
{
    CloseWinUsbDevice(device);
    CloseSessionLog(device, failed, closingLines + "End Time:" + FormatLogTime(*m_env.clock));
    if (device.session)
        device.session->device = nullptr;
    device.threadRunning = false;
    device.exitEvent.Set();
    // From here on SetAndWaitForThreadExit may delete the device at any moment, so the lines below
    // use its address and nothing inside it.
    device.doneEvent.Set();
    m_env.clock->SleepMs(kThreadEndPauseMs);
    FreeDevice(&device);
}

// The short ending for a device that gets no further than opening or preparation: no closing lines
// and no pause. It may run on the detection thread, and the caller must not use the device
// afterwards.
void CDownloadEngineWin::LetDeviceGo(DeviceContextWin& device, bool failed)
{
    if (device.session)
        device.session->device = nullptr;
    device.threadRunning = false;
    CloseDevice(device);
    CloseSessionLog(device, failed, "");
    device.doneEvent.Set();
    FreeDevice(&device);
}

void CDownloadEngineWin::RenameFailedDeviceLog(DeviceContextWin& device)
{
    RenameFailedLog(programFolder, device.portName, *m_env.clock);
}

void CDownloadEngineWin::WriteSystemInfoHeader(FILE* log)
{
    LogF(log, "Log Time:%s\n\n", FormatLogTime(*m_env.clock).c_str());
    LogF(log, "Burnhold Path:%s\n", m_env.executablePath.c_str());
    if (!m_env.version.empty())
        LogF(log, "Burnhold Version:%s\n\n", m_env.version.c_str());
    std::string name, architecture;
    GetOsNameAndArchitecture(m_env.osReleasePath, name, architecture);
    LogF(log, "OS Name:%s\n", name.c_str());
    LogF(log, "CPU Architecture:%s\n", architecture.c_str());
    // A negative platform type would become a huge index in the cast, so it gives an empty name
    // instead.
    const std::string platform = platformType >= 0 ? PlatformTypeName(size_t(platformType)) : std::string();
    LogF(log, "Platform type:%s\n", platform.c_str());
    FlushLog(log);
}

// ---- run -------------------------------------------------------------------------

void CDownloadEngineWin::Reset()
{
    // Needs a state without running threads. The device list is cleared further down without
    // deleting its entries, so TerminateBL must have freed them.
    bootRomLists.clear();
    fbfImageSets.clear();
    spareLists.clear();
    programFolder.clear();
    jtagKeyFile.clear();
    bootRomImageList = nullptr;
    jtagImageList = ImageSet{};
    pageSize = 0;
    burnRate = 0;
    multiDdrCount = 0;
    multiEmmcCount = 0;
    engineLog = nullptr;
    callbackUser = nullptr;
    m_callbackUserHold.reset();
    running = false;
    uploadMode = jtagMode = customPreambleMode = eraseAll = eraseOnly = resetBbt = false;
    singleDevice = false;
    BootRomDeviceCount = 0;
    BootLoaderDeviceCount = 0;
    stopped = false;
    noMoreDevices = false;
    platformType = 255;
    // Matches none of the types named in BurnRate, so it would fall to the default rate.
    flashType = 10;
    customPreamble.clear();
    uploadAreas.reset();
    std::lock_guard<std::mutex> lock(m_deviceListLock);
    m_devices.clear();
    m_fastDownloadWaits = FastDownloadStats{};
}

// Types 0 and 4 are NAND and SPI-NAND, type 1 is eMMC. Erasing matters only for the remaining
// types, SPI-NOR among them: 50 instead of 80.
static int32_t BurnRate(int32_t flashType, bool erasing)
{
    switch (flashType) {
    case 0:
    case 4:
        return 1000;
    case 1:
        return 8000;
    default:
        return erasing ? 50 : 80;
    }
}

bool CDownloadEngineWin::InitializeBL(const InstanceParam* param)
{
    // A run still going is ended first: its threads must not outlive the
    // state the new run resets.
    if (running)
        TerminateBL();
    Reset();
    m_detectStop = false;
    programFolder = m_env.programFolder;
    m_engineLogPath = programFolder + "/BHD.log";
    // Never through a link planted under its name; a FIFO there is refused
    // rather than waited on.
    engineLog = CreateRegularFile(m_engineLogPath);
    if (!engineLog) {
        MessageBox("Create BHD.log file failed");
        return false;
    }
    LogText(engineLog, "Begin to initialize OrvlinkDownload parameter\n");
    FlushLog(engineLog);
    // Tested only after the log exists, so a call without parameters still leaves a log of the
    // attempt.
    if (!param)
        return false;

    pageSize = int32_t(param->FlashPageSize);
    platformType = param->PlatformType;
    flashType = param->FlashType;
    productionMode = param->ProductionMode;
    // The held copy keeps the caller's object alive for as long as callbackUser, a plain pointer
    // into it, is handed to the callback.
    m_callbackUserHold = param->CallbackUser;
    callbackUser = m_callbackUserHold.get();
    // Each bit is a separate switch. 0x42 sets uploadMode and uploadWithBootRom, an upload that
    // first downloads to the boot ROM; 0x02 alone goes straight to the upload.
    const uint32_t command = param->Command;
    eraseAll = (command & 0x01) != 0;
    uploadMode = (command & 0x02) != 0;
    resetBbt = (command & 0x04) != 0;
    customPreambleMode = (command & 0x08) != 0;
    eraseOnly = (command & 0x10) != 0;
    jtagMode = (command & 0x20) != 0;
    // BootRom clears this during an upload run, so each run has to take it from the command again.
    uploadWithBootRom = (command & 0x40) != 0;
    singleDevice = param->SingleDevice == 1;
    badBlockReport = param->BadBlockReport == 1;
    crcReport = param->CrcReport == 1;
    badBlockRateLimit = param->BadBlockRateLimit;
    burnRate = BurnRate(flashType, eraseAll || eraseOnly);

    // Done before detection starts, because a device thread may read the image lists as soon as it
    // runs. A failure here leaves no thread behind.
    if (!PrepareImages(*param))
        return false;
    // Kept before detection starts: the first device may be asked for its
    // type at once, with this block.
    if (!param->CustomPreamble.empty()) {
        customPreamble = param->CustomPreamble;
        // A shorter block is filled with zeros and a longer one is cut, so the session gets
        // exactly its fixed size.
        customPreamble.resize(COrvCommWin::kCustomPreambleSize, 0);
    }
    StartDeviceDetection();
    running = true;
    LogText(engineLog, "InitializeBL OrvlinkDownload parameter succeed!\n");
    FlushLog(engineLog);
    return true;
}

bool CDownloadEngineWin::PrepareImages(const InstanceParam& param)
{
    if (uploadMode && !prepareDumpFlashParam(param)) {
        LogText(engineLog, "prepareDumpFlashParam failed.\n");
        return false;
    }
    // A JTAG run needs its own images only and returns before the download lists are built.
    if (jtagMode) {
        if (!PrepareEnabledJtagImages(param)) {
            LogText(engineLog, "Prepare enabledJtag images failed.\n");
            return false;
        }
        return true;
    }
    if (uploadMode && !uploadWithBootRom)
        return true;
    const std::string binFilePath =
        param.BinFilePath.empty() ? programFolder + "/temp/BinFile.bin" : param.BinFilePath;
    binFile.LoadIndex(binFilePath);
    if (!PrepareDownloadImage(param)) {
        LogText(engineLog, "Prepared download image failed.");
        return false;
    }
    LogText(engineLog, "\nParse DKB Tim image.\n");
    // The boot ROM's lists are parsed before the FBF sets, and a failure in either one stops the
    // run before a device is touched.
    if (!downloadImageList(bootRomLists)) {
        MessageBox("Parse DKB Tim failed");
        LogText(engineLog, "Parse DKB Tim failed.\n");
        return false;
    }
    LogText(engineLog, "\nParse FBF Tim image.\n");
    if (!downloadImageList(fbfImageSets)) {
        MessageBox("Parse FBF Tim failed");
        LogText(engineLog, "Parse FBF Tim failed.\n");
        return false;
    }
    return true;
}

void CDownloadEngineWin::JoinThreads()
{
    // Threads of devices long finished stay in m_threads until they are joined here. They are
    // swapped out under the lock and joined without it, so a slow thread does not hold the lock.
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_threadsLock);
        threads.swap(m_threads);
    }
    for (std::thread& thread : threads)
        if (thread.joinable())
            thread.join();
}

bool CDownloadEngineWin::TerminateBL()
{
    if (singleDevice)
        noMoreDevices = true;
    if (!running)
        return true;
    // Detection may be asking a device what it runs: that exchange ends with
    // the device's exit event, and the thread is joined before anything it
    // uses is freed.
    {
        std::lock_guard<std::mutex> lock(m_deviceListLock);
        // Set under the list lock that AddDevice also takes: a device is either listed already and
        // gets its exit event below, or is added later and sees the flag.
        m_detectStop = true;
        for (DeviceContextWin* device : m_devices)
            device->exitEvent.Set();
    }
    if (m_detectThread.joinable())
        m_detectThread.join();
    SetAndWaitForThreadExit();
    // A thread may still be in its end pause after its device was freed, so it is joined before
    // the lists and the log go.
    JoinThreads();
    uploadAreas.reset();
    bootRomLists.clear();
    fbfImageSets.clear();
    spareLists.clear();
    bootRomImageList = nullptr;
    binFile.Close();
    customPreamble.clear();
    {
        std::lock_guard<std::mutex> lock(m_callbackLock);
        // Set only after the devices have ended, so their last records still reach the callback.
        // Taking the lock waits for a callback in progress.
        stopped = true;
    }
    if (engineLog) {
        // Detection and the device threads write to this log, so it closes only after all of them
        // are joined.
        std::fclose(engineLog);
        engineLog = nullptr;
    }
    return true;
}

}  // namespace burnhold_engine

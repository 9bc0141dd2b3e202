/*
 * Gives engine tests a simulated USB bus, a virtual clock and a temporary program folder, and
 * records what the engine shows and reports. EngineTest hands pointers to these members to an
 * engine that is made only on first use, so a test sets up hooks beforehand. SessionRig goes one
 * level lower and drives a single session on one plugged device, writing its log to memory; its
 * Start comes before any look at the log or session. The recorders lock a mutex and return copies,
 * so a test may read while records still arrive. Free helpers build device configurations, faults
 * and image tables.
 */
#include "engine_fixture.h"

#include "download/linux/usb_descriptors.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace bhtest {

void RecordingNotifier::ShowMessage(const std::string& text, const std::string& title)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_texts.push_back(title.empty() ? text : title + ": " + text);
}

std::vector<std::string> RecordingNotifier::Texts()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_texts;
}

void RecordLog::Add(const DownloadNotification& record)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records.push_back(record);
}

std::vector<DownloadNotification> RecordLog::Records()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records;
}

size_t RecordLog::Count()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records.size();
}

std::vector<std::string> RecordLog::Lines()
{
    std::vector<std::string> lines;
    // Records() takes the lock itself and m_mutex is not recursive, so locking here as well would
    // deadlock. Kind 1, result 0, value 5 and message "x" give "1/0/5 x".
    for (const DownloadNotification& r : Records())
        lines.push_back(std::to_string(r.kind) + "/" + std::to_string(r.result) + "/" + std::to_string(r.value) +
                        " " + r.message);
    return lines;
}

void SilenceableBackend::Silence(const std::string& path, int perReadMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_silent[path] = perReadMs;
}

int SilenceableBackend::ScanUsbDevices(std::vector<UsbDevNode>& nodes, size_t capacity)
{
    return m_inner.ScanUsbDevices(nodes, capacity);
}

bool SilenceableBackend::OpenUsbDevice(UsbDevNode& node)
{
    return m_inner.OpenUsbDevice(node);
}

bool SilenceableBackend::CloseUsbDevice(UsbDevNode& node)
{
    return m_inner.CloseUsbDevice(node);
}

int SilenceableBackend::UsbBulkRead(UsbDevNode& node, uint8_t* buffer, int length, unsigned timeoutMs)
{
    // -1 stands for a path that was not silenced; a pause of 0 still silences it. The lock covers
    // only the lookup, so a sleeping read holds up neither other devices nor Silence().
    int pauseMs = -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_silent.find(node.path);
        if (it != m_silent.end())
            pauseMs = it->second;
    }
    if (pauseMs < 0)
        return m_inner.UsbBulkRead(node, buffer, length, timeoutMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    // Set after the sleep, which could itself change errno.
    errno = ETIMEDOUT;
    return -1;
}

int SilenceableBackend::UsbBulkWrite(UsbDevNode& node, const uint8_t* buffer, int length, unsigned timeoutMs)
{
    return m_inner.UsbBulkWrite(node, buffer, length, timeoutMs);
}

int64_t LocalWallMs(int year, int month, int day, int hour, int minute, int second, int ms)
{
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // A negative value lets mktime work out daylight saving for that date; 0 would put summer
    // times off by an hour where it applies.
    t.tm_isdst = -1;
    return int64_t(std::mktime(&t)) * 1000 + ms;
}

EngineTest::EngineTest()
{
    SetOrvlinkUsbIdTable({{orvtest::kVendor, orvtest::kProduct, -1}});
}

EngineTest::~EngineTest()
{
    // The engine holds pointers to the bus, clock and notifier, and its callback writes to
    // `records`, so it must go while these members are alive.
    engine.reset();
}

burnhold_engine::EngineEnvironment EngineTest::Environment()
{
    burnhold_engine::EngineEnvironment env;
    env.backend = &backend;
    env.hotplug = &bus.Hotplug();
    env.clock = &clock;
    env.programFolder = folder.path();
    env.executablePath = "/opt/burnhold/burnhold";
    env.version = "4.9.1.3";
    env.notifier = &notifier;
    env.hooks = hooks;
    env.callback = [this](void*, int, DownloadNotification* record) { records.Add(*record); };
    return env;
}

CDownloadEngineWin& EngineTest::Engine()
{
    // The environment is read only at this moment: a change to `hooks` after the first call does
    // not reach the engine.
    if (!engine)
        engine = std::make_unique<CDownloadEngineWin>(Environment());
    return *engine;
}

std::string EngineTest::EngineLog()
{
    // Text still in the stream's buffer would be missing from the file read below.
    if (engine && engine->engineLog)
        std::fflush(engine->engineLog);
    return it::ReadText(folder / "BHD.log");
}

std::string EngineTest::FailedLog(const std::string& port)
{
    std::string text;
    size_t count = 0;
    const std::string suffix = "_" + port + "_failed.log";
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        const std::string name = entry.path().filename().string();
        // The length check keeps the subtraction from wrapping and demands something before the
        // suffix. For port P, "2024-03-07-14_05_09_045_P_failed.log" matches on "_P_failed.log".
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), std::string::npos, suffix) == 0) {
            text = it::ReadText(entry.path().string());
            ++count;
        }
    }
    // A wrong count fails the test but does not end it: the caller then gets an empty text for no
    // match, or the last file visited.
    EXPECT_EQ(count, 1u) << port;
    return text;
}

SessionRig::~SessionRig()
{
    if (device.log)
        std::fclose(device.log);
    device.log = nullptr;
    device.session.reset();
    // open_memstream allocates this buffer and leaves it to the caller. It may be freed only after
    // fclose, which still writes to it.
    std::free(m_logText);
}

sim::SimDevice& SessionRig::Start(const sim::SimDeviceConfig& config)
{
    // A test may start several exchanges one after the other.
    device.session.reset();
    if (device.log)
        std::fclose(device.log);
    std::free(m_logText);
    m_logText = nullptr;
    // Closed before the node is overwritten, or the open descriptor would be lost.
    if (device.node.fd >= 0)
        bus.Backend().CloseUsbDevice(device.node);
    device.node = UsbDevNode();
    sim::SimDevice& simDevice = bus.Plug(config, false);
    CDownloadEngineWin& e = Engine();
    e.singleDevice = true;
    device.log = open_memstream(&m_logText, &m_logSize);
    std::snprintf(device.node.path, sizeof(device.node.path), "%s", simDevice.Path().c_str());
    EXPECT_TRUE(bus.Backend().OpenUsbDevice(device.node));
    device.engine = &e;
    device.portName = "1-2";
    device.deviceType = config.persona == sim::Persona::BootRom ? 1 : 2;
    // The session talks through `backend`, not the bus directly, so Silence() on the device's path
    // also stops its reads.
    device.session = std::make_unique<COrvCommWin>(backend, clock);
    // A plain pointer into device.session, which owns the object; the next Start() replaces it, so
    // tests must not keep an old copy.
    session = device.session.get();
    session->node = &device.node;
    session->log = device.log;
    session->exitEvent = &device.exitEvent;
    session->device = &device;
    session->bootType = device.deviceType.load();
    bus.ClearTrace();
    return simDevice;
}

std::string SessionRig::Log()
{
    // The buffer pointer and size are up to date only after a flush, and a later write may move
    // the buffer, hence the returned copy.
    std::fflush(device.log);
    return std::string(m_logText, m_logSize);
}

void SessionRig::ExpectTrace(const std::vector<orvtest::Step>& expected)
{
    orvtest::ExpectTrace(bus, expected);
}

sim::SimDeviceConfig RomConfig()
{
    sim::SimDeviceConfig c;
    c.persona = sim::Persona::BootRom;
    c.vendor = orvtest::kVendor;
    c.product = orvtest::kProduct;
    c.images = {orvtest::Id("TIMH"), orvtest::Id("OBMI")};
    c.reportFlagOnState = true;
    return c;
}

sim::SimDeviceConfig LoaderConfig()
{
    sim::SimDeviceConfig c = RomConfig();
    c.persona = sim::Persona::BootLoader;
    c.versionLength = 20;
    c.fast = true;
    return c;
}

}  // namespace bhtest

namespace bhtest {

sim::SimFault MakeFault(const char* type, int cmd, int nth)
{
    sim::SimFault f;
    f.type = type;
    f.cmd = cmd;
    f.nth = nth;
    return f;
}

sim::SimFault MessageAt(int nth, const Bytes& data, bool text)
{
    sim::SimFault f = MakeFault("message", 0x2B, nth);
    f.data = data;
    f.text = text;
    return f;
}

Bytes Tim(const std::vector<uint32_t>& ids, uint32_t version, size_t recordSize)
{
    // With the default record size, two ids give 56 + 2 * 60 = 176 bytes and the second id sits at
    // 116. A record needs at least 4 bytes to hold its id.
    Bytes tim(56, 0);
    const Bytes v = orvtest::Le32(version), magic = orvtest::Le32(orvtest::Id("TIMH")),
                n = orvtest::Le32(uint32_t(ids.size()));
    std::copy(v.begin(), v.end(), tim.begin());
    std::copy(magic.begin(), magic.end(), tim.begin() + 4);
    std::copy(n.begin(), n.end(), tim.begin() + 44);
    for (uint32_t id : ids) {
        Bytes record(recordSize, 0);
        const Bytes w = orvtest::Le32(id);
        std::copy(w.begin(), w.end(), record.begin());
        tim = orvtest::Cat(tim, record);
    }
    return tim;
}

bool WaitFor(const std::function<bool()>& done)
{
    // Not a measure: the engine's time is virtual, and a loaded machine
    // (sanitizers, tests side by side) may take long in real time. The bound
    // only ends a test whose run would never finish.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The condition is tested before the deadline, so one already met returns without sleeping. It
    // runs repeatedly on the calling thread.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Matches do not overlap: "aa" occurs twice in "aaaa". The needle must not be empty, since the
// search would then never advance.
size_t Occurrences(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size()))
        ++count;
    return count;
}

}  // namespace bhtest

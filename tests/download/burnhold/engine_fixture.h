#pragma once

#include "download/burnhold/download_engine_win.h"
#include "download/linux/session_fixture.h"
#include "sim/sim_bus.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <map>
#include <string>
#include <vector>

namespace bhtest {

using burnhold_engine::CDownloadEngineWin;
using burnhold_engine::COrvCommWin;
using burnhold_engine::DeviceContextWin;
using burnhold_engine::DownloadNotification;
using orvtest::Bytes;

// The message boxes an engine showed.
class RecordingNotifier final : public burnhold_engine::UserNotifier {
public:
    void ShowMessage(const std::string& text, const std::string& title) override;
    std::vector<std::string> Texts();

private:
    std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

// A copy of every record the engine delivered.
class RecordLog {
public:
    void Add(const DownloadNotification& record);
    std::vector<DownloadNotification> Records();
    size_t Count();
    // "kind/result/value message" lines, for readable comparisons.
    std::vector<std::string> Lines();

private:
    std::mutex m_mutex;
    std::vector<DownloadNotification> m_records;
};

// Forwards to the simulated bus; reads of the paths in `silent` see nothing
// and take a few real milliseconds each, without moving virtual time: a
// device that never answers, for as long as the test wants.
class SilenceableBackend final : public UsbBackend {
public:
    explicit SilenceableBackend(UsbBackend& inner) : m_inner(inner) {}
    // Reads of the path fail after `perRead` of real time.
    void Silence(const std::string& path, int perReadMs = 3);
    int ScanUsbDevices(std::vector<UsbDevNode>& nodes, size_t capacity) override;
    bool OpenUsbDevice(UsbDevNode& node) override;
    bool CloseUsbDevice(UsbDevNode& node) override;
    int UsbBulkRead(UsbDevNode& node, uint8_t* buffer, int length, unsigned timeoutMs) override;
    int UsbBulkWrite(UsbDevNode& node, const uint8_t* buffer, int length, unsigned timeoutMs) override;

private:
    UsbBackend& m_inner;
    std::mutex m_mutex;
    std::map<std::string, int> m_silent;
};

// A clock that moves with the simulated one but tells a fixed calendar time.
class FrozenWallClock final : public Clock {
public:
    FrozenWallClock(Clock& inner, int64_t wallMs) : m_inner(inner), m_wallMs(wallMs) {}
    uint64_t NowMs() override { return m_inner.NowMs(); }
    std::time_t WallTime() override { return std::time_t(m_wallMs / 1000); }
    int64_t WallTimeMs() override { return m_wallMs; }
    void SleepUs(uint64_t microseconds) override { m_inner.SleepUs(microseconds); }

private:
    Clock& m_inner;
    int64_t m_wallMs;
};

// Local calendar time in milliseconds.
int64_t LocalWallMs(int year, int month, int day, int hour, int minute, int second, int ms);

// An engine on a simulated bus, its logs in a temporary program folder.
class EngineTest : public ::testing::Test {
protected:
    EngineTest();
    ~EngineTest() override;

    burnhold_engine::EngineEnvironment Environment();
    // The engine, made on first use with Environment().
    CDownloadEngineWin& Engine();
    std::string EngineLog();
    // The failure log of a port: there is one, whatever its time.
    std::string FailedLog(const std::string& port);

    sim::VirtualClock clock;
    sim::SimBus bus{clock};
    SilenceableBackend backend{bus.Backend()};
    it::TempDir folder;
    RecordingNotifier notifier;
    RecordLog records;
    burnhold_engine::HostHooks hooks;
    std::unique_ptr<CDownloadEngineWin> engine;
};

// One exchange on one simulated device, with a device record of an engine
// so that its notifications are delivered (single-device mode: all of them).
class SessionRig : public EngineTest {
protected:
    ~SessionRig() override;
    // Plugs the device in, opens it and makes the exchange (boot type from
    // the persona); the trace starts empty.
    sim::SimDevice& Start(const sim::SimDeviceConfig& config);
    std::string Log();
    void ExpectTrace(const std::vector<orvtest::Step>& expected);

    DeviceContextWin device;
    COrvCommWin* session = nullptr;
    OrvStatus reply;

private:
    char* m_logText = nullptr;
    size_t m_logSize = 0;
};

sim::SimDeviceConfig RomConfig();
sim::SimDeviceConfig LoaderConfig();

}  // namespace bhtest

namespace bhtest {

sim::SimFault MakeFault(const char* type, int cmd, int nth = 1);
// A GetOrvMessage poll answered with `data` from byte 6 on.
sim::SimFault MessageAt(int nth, const Bytes& data, bool text = false);
// How often `needle` occurs in `text`.
size_t Occurrences(const std::string& text, const std::string& needle);
// A TIM as its layout has it: version, 'TIMH', ..., the image count at 44,
// then one record per image whose first word is the image id.
Bytes Tim(const std::vector<uint32_t>& ids, uint32_t version = 0x30101, size_t recordSize = 60);
// Waits until `done` holds; false only for a run that never gets there
// (a real-time bound of minutes, never a measure of the engine's time).
bool WaitFor(const std::function<bool()>& done);

}  // namespace bhtest

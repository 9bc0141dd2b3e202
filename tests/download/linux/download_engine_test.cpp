#include "download/linux/download_engine.h"
#include "download/linux/usb_descriptors.h"
#include "sim/board_times.h"
#include "sim/sim_bus.h"
#include "sim/sim_codec.h"
#include "session_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace download_engine_test {

using orvtest::Bytes;
using orvtest::Id;
namespace fs = std::filesystem;

// What the program's callback saw, per device.
struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, std::vector<int>> kinds;  // distinct consecutive kinds
    std::map<std::string, std::string> lastMessage;
    std::map<std::string, std::set<int>> burning;  // percentages reported with kind 11
    std::map<std::string, std::vector<int>> burningInOrder;
    // With `times` set: each device's own time and its bytes' time on the
    // bus at its first end record (sim::BoardTimes).
    sim::BoardTimes* times = nullptr;
    std::map<std::string, uint64_t> ownUs, transferUs;

    void Clear() {
        std::lock_guard lock(mutex);
        times = nullptr;
        ownUs.clear();
        transferUs.clear();
        kinds.clear();
        lastMessage.clear();
        burning.clear();
        burningInOrder.clear();
    }
    int Last(const std::string& device) {
        std::lock_guard lock(mutex);
        const auto it = kinds.find(device);
        return it == kinds.end() || it->second.empty() ? 0 : it->second.back();
    }
    int Count(int kind) {
        int n = 0;
        for (auto& [name, list] : kinds)
            for (int k : list) n += k == kind;
        return n;
    }
};
Events g_events;

void Record(DownloadNotification* n) {
    std::lock_guard lock(g_events.mutex);
    auto& list = g_events.kinds[n->DeviceName];
    if (list.empty() || list.back() != n->Kind) list.push_back(n->Kind);
    g_events.lastMessage[n->DeviceName] = n->Message;
    if (g_events.times && (n->Kind == kNotifyFinished || n->Kind == kNotifyAbort) &&
        g_events.ownUs.emplace(n->DeviceName, g_events.times->OwnUs(n->DeviceName)).second)
        g_events.transferUs[n->DeviceName] = g_events.times->TransferUs(g_events.times->Bytes(n->DeviceName));
    if (n->Kind == kNotifyBurning) {
        g_events.burning[n->DeviceName].insert(n->Percentage);
        auto& order = g_events.burningInOrder[n->DeviceName];
        if (order.empty() || order.back() != n->Percentage) order.push_back(n->Percentage);
    }
    g_events.changed.notify_all();
}

// An image file as the preparation stores it: its id, then its bytes.
Bytes Image(uint32_t id, size_t size, uint8_t seed) {
    Bytes image;
    sim::AppendU32(image, id);
    for (size_t i = 0; i < size; ++i) image.push_back(uint8_t(seed + i * 7 + (i >> 9)));
    return image;
}

void WriteContainer(const std::string& path, const std::vector<std::pair<std::string, Bytes>>& entries) {
    Bytes file;
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    for (const auto& [name, bytes] : entries) {
        spans.push_back({uint32_t(file.size()), uint32_t(file.size() + bytes.size())});
        file.insert(file.end(), bytes.begin(), bytes.end());
    }
    const uint32_t indexOffset = uint32_t(file.size());
    sim::AppendU32(file, uint32_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        sim::AppendU32(file, uint32_t(entries[i].first.size()));
        file.insert(file.end(), entries[i].first.begin(), entries[i].first.end());
        for (uint32_t w : {spans[i].first, 0u, 0u, 0u, 0u, spans[i].second}) sim::AppendU32(file, w);
    }
    sim::AppendU32(file, indexOffset);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

// One engine on its own bus and clock, for a table of cases.
struct Rig {
    sim::VirtualClock clock;
    sim::SimBus bus{clock};
    CDownloadEngine engine{bus.Backend(), bus.Hotplug(), clock};
};

// USB full speed, about 1 MB/s: a device's bytes take most of its time.
constexpr double kBusBytesPerSecond = 1e6;

// An engine whose devices' bytes take their time on the bus and whose
// devices' own times are kept apart (sim::BoardTimes).
struct TimedRig {
    sim::VirtualClock clock;
    sim::SimBus bus{clock};
    sim::BoardTimes times{clock, bus.Backend(), bus.Hotplug(), kBusBytesPerSecond};
    CDownloadEngine engine{times.Backend(), times.Hotplug(), clock};
};

// A flash area to read back.
struct Area {
    uint8_t partition;
    uint32_t offset;  // 512-byte units
    uint32_t size;
    std::string file;
    bool spare = false;
};

class DownloadEngineTest : public ::testing::Test {
protected:
    DownloadEngineTest() {
        SetOrvlinkUsbIdTable({{orvtest::kVendor, orvtest::kProduct, -1}});
        folder = fs::path(::testing::TempDir()) /
                 ("engine_" + std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder / "temp");
        entries = {{"dkb_tim", sim::MakeTim({Id("TIMH"), Id("DKBI")})},
                   {"dkb.bin", Image(Id("DKBI"), 40000, 1)},
                   {"fbf_tim", sim::MakeTim({Id("TIMH"), Id("FBFD")})},
                   {"fbf.bin", Image(Id("FBFD"), 100000, 9)}};
        WriteContainer(folder / "temp" / "BinFile.bin", entries);
        param.FbfSets.push_back(std::make_unique<FbfSet>());
        param.FbfSets.back()->Files = {"fbf_tim", "fbf.bin"};
        param.DkbTimPath = "dkb_tim";
        param.DkbImagePath = "dkb.bin";
        param.PlatformType = 19;
        param.FlashType = 2;
        param.Callback = Record;
        g_events.Clear();
        engine.SetProgramFolder(folder.string());
    }
    ~DownloadEngineTest() override {
        engine.TerminateBL();
        fs::remove_all(folder);
    }

    Bytes Entry(const std::string& name, bool whole) {
        for (auto& [n, bytes] : entries)
            if (n == name) return whole ? bytes : Bytes(bytes.begin() + 4, bytes.end());
        return {};
    }

    sim::SimDeviceConfig Loader() {
        sim::SimDeviceConfig c;
        c.persona = sim::Persona::BootLoader;
        c.vendor = orvtest::kVendor;
        c.product = orvtest::kProduct;
        c.version = "3313";
        c.date = 0x08052015;
        c.processor = "PTL2";
        c.fast = true;
        c.images = {Id("TIMH"), Id("FBFD")};
        return c;
    }
    sim::SimDeviceConfig Rom() {
        sim::SimDeviceConfig c;
        c.persona = sim::Persona::BootRom;
        c.vendor = orvtest::kVendor;
        c.product = orvtest::kProduct;
        c.images = {Id("TIMH"), Id("DKBI")};
        c.then = std::make_shared<sim::SimDeviceConfig>(Loader());
        c.reenumerateMs = 1500;
        return c;
    }

    // Waits (real time, bounded) until `done` devices finished or aborted.
    bool WaitForEnds(int done) {
        std::unique_lock lock(g_events.mutex);
        return g_events.changed.wait_for(lock, std::chrono::seconds(60), [&] {
            int ends = 0;
            for (auto& [name, list] : g_events.kinds) ends += !list.empty() && (list.back() == 8 || list.back() == 6);
            return ends >= done;
        });
    }

    // The fixture's download settings, for an engine of its own.
    InstanceParam DownloadParam() {
        InstanceParam p;
        p.FbfSets.push_back(std::make_unique<FbfSet>(*param.FbfSets.front()));
        p.DkbTimPath = param.DkbTimPath;
        p.DkbImagePath = param.DkbImagePath;
        p.PlatformType = param.PlatformType;
        p.FlashType = param.FlashType;
        p.Callback = Record;
        return p;
    }

    InstanceParam UploadParam(const std::vector<Area>& areas) {
        InstanceParam p;
        p.Command = InstanceParam::kUpload;
        p.FlashPageSize = 2048;
        p.PlatformType = param.PlatformType;
        p.FlashType = param.FlashType;
        p.Callback = Record;
        for (const Area& a : areas) {
            auto area = std::make_unique<UploadDataSpec>();
            area->Partition = a.partition;
            area->Offset = a.offset;
            area->DataSize = a.size;
            area->UploadWithSpareArea = a.spare ? 1 : 0;
            area->OutputFile = (folder / a.file).string();
            area->FirstPiece = 1;
            p.UploadAreas.push_back(std::move(area));
        }
        return p;
    }

    // Serves the devices plugged into the rig until `ends` of them ended.
    void Serve(Rig& rig, InstanceParam& p, int ends) {
        g_events.Clear();
        rig.engine.SetProgramFolder(folder.string());
        ASSERT_TRUE(rig.engine.InitializeBL(&p));
        const bool ended = WaitForEnds(ends);
        rig.engine.TerminateBL();
        ASSERT_TRUE(ended);
    }

    // Whether the file holds exactly what the device streams for the area.
    bool HoldsArea(const UploadDataSpec& area) {
        const auto wire = area.WirePart();
        const Bytes expected = sim::UploadStream(wire.data(), 2048, 512);
        const std::string got = ReadFile(area.OutputFile);
        return got.size() == expected.size() &&
               std::equal(expected.begin(), expected.end(), got.begin(), [](uint8_t a, char b) { return a == uint8_t(b); });
    }

    std::string LogOf(const std::string& device) {
        std::string flat = device;
        std::replace(flat.begin(), flat.end(), '/', '_');
        return ReadFile(folder / ("orv" + flat + ".log"));
    }

    std::string ReadFile(const fs::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path folder;
    std::vector<std::pair<std::string, Bytes>> entries;
    InstanceParam param;
    sim::VirtualClock clock;
    sim::SimBus bus{clock};
    CDownloadEngine engine{bus.Backend(), bus.Hotplug(), clock};
};

// Every record the callback got, byte for byte, one list per delivery; a
// delivery is the records one report hands out (the test reports from one
// thread at a time, or counts the devices).
struct Deliveries {
    std::mutex mutex;
    std::vector<DownloadNotification> records;
    bool scribble = false;  // the callback writes over each record it got
};
Deliveries g_deliveries;

void KeepRecord(DownloadNotification* n) {
    std::lock_guard lock(g_deliveries.mutex);
    g_deliveries.records.push_back(*n);
    if (g_deliveries.scribble) std::memset(n, 0xA5, sizeof *n);
}

// The record a status must give: zero-filled, then the fields of the table
// of the notification record.
DownloadNotification Expected(const DeviceContext& c) {
    DownloadNotification r;
    std::memset(&r, 0, sizeof r);
    r.Percentage = c.percentage;
    std::strncpy(r.Message, c.message.c_str(), sizeof r.Message - 1);
    std::strncpy(r.DeviceName, c.name.c_str(), sizeof r.DeviceName - 1);
    r.BadBlocks = c.badBlocks;
    r.Crcs = c.crcs;
    r.Kind = c.kind;
    return r;
}

bool SameBytes(const DownloadNotification& a, const DownloadNotification& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Reports of devices that come, change and go: each report delivers every
// known device's record in the order they first reported, each record as
// the status holds it, whatever the callback did to the records before.
TEST_F(DownloadEngineTest, EachReportDeliversEveryDevicesRecordAsItsStatusHoldsIt) {
    param.Callback = KeepRecord;
    ASSERT_TRUE(engine.InitializeBL(&param));
    DeviceContext a, b;
    a.name = "/dev/bus/usb/001/002";
    b.name = std::string(300, 'b');  // cut to 259 characters in the record
    auto deliver = [&](DeviceContext& who, std::vector<const DeviceContext*> expected, const char* step) {
        {
            std::lock_guard lock(g_deliveries.mutex);
            g_deliveries.records.clear();
        }
        engine.Report(who);
        std::lock_guard lock(g_deliveries.mutex);
        ASSERT_EQ(g_deliveries.records.size(), expected.size()) << step;
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_TRUE(SameBytes(g_deliveries.records[i], Expected(*expected[i]))) << step << ", record " << i;
    };
    a.kind = kNotifyMessage;
    a.message = std::string(1500, 'm');  // cut to 1023 characters
    deliver(a, {&a}, "first report");
    b.kind = kNotifyPercentage;
    b.percentage = 3;
    deliver(b, {&a, &b}, "second device");
    a.message = "short";  // the longer text's bytes must not show past it
    a.kind = kNotifyPercentage;
    a.percentage = 7;
    deliver(a, {&a, &b}, "shorter message");
    g_deliveries.scribble = true;
    b.percentage = 9;
    deliver(b, {&a, &b}, "percentage only");
    a.badBlocks.totalBadBlocks = 4;
    a.badBlocks.images[7].imageId = 0x46424644;
    a.crcs.images[31].crc = 0xDEADBEEF;
    a.kind = kNotifyBurning;
    deliver(a, {&a, &b}, "reports");
    g_deliveries.scribble = false;
    engine.RemoveDeviceStatus(a);
    b.kind = kNotifyFinished;
    deliver(b, {&b}, "after the first device left");
    engine.UpdateDeviceStatus(a);  // back, now after b
    deliver(b, {&b, &a}, "device back");
    param.Callback = nullptr;
    a.percentage = 50;
    engine.Report(a);  // recorded, nothing called
    param.Callback = KeepRecord;
    deliver(b, {&b, &a}, "report recorded without a callback");
}

// Progress reports of a transfer: one that would hand out the device's
// record exactly as its last report did is folded; every other report
// (first or last piece of an image, a new percentage, text or report, any
// other kind, a record recorded or removed since) delivers every device's
// record as the status holds it.
TEST_F(DownloadEngineTest, ProgressReportsThatChangeNothingAreFolded) {
    param.Callback = KeepRecord;
    ASSERT_TRUE(engine.InitializeBL(&param));
    DeviceContext a, b;
    a.name = "/dev/bus/usb/001/002";
    b.name = "/dev/bus/usb/001/003";
    enum Call { kReport, kProgress, kBoundary, kAfterUpdate, kAfterRemove, kOther };
    struct Step {
        const char* what;
        Call call;
        int32_t kind;
        int32_t percentage;
        const char* message;
        uint32_t badBlocks;
        uint32_t crc;
        std::vector<const DeviceContext*> delivered;  // empty: folded
    } steps[] = {
        {"status text", kReport, kNotifyMessage, 0, "Begin", 0, 0, {&a}},
        {"first progress, kind changed", kProgress, kNotifyPercentage, 0, "Begin", 0, 0, {&a}},
        {"same percentage", kProgress, kNotifyPercentage, 0, "Begin", 0, 0, {}},
        {"same again", kProgress, kNotifyPercentage, 0, "Begin", 0, 0, {}},
        {"same, last piece of the image", kBoundary, kNotifyPercentage, 0, "Begin", 0, 0, {&a}},
        {"new percentage", kProgress, kNotifyPercentage, 1, "Begin", 0, 0, {&a}},
        {"new text", kProgress, kNotifyPercentage, 1, "BadBlkNum", 0, 0, {&a}},
        {"unchanged", kProgress, kNotifyPercentage, 1, "BadBlkNum", 0, 0, {}},
        {"bad-block report changed", kProgress, kNotifyPercentage, 1, "BadBlkNum", 3, 0, {&a}},
        {"CRC report changed", kProgress, kNotifyPercentage, 1, "BadBlkNum", 3, 7, {&a}},
        {"burning, kind changed", kProgress, kNotifyBurning, 1, "BadBlkNum", 3, 7, {&a}},
        {"burning repeated: not a transfer report", kProgress, kNotifyBurning, 1, "BadBlkNum", 3, 7, {&a}},
        {"transfer again", kProgress, kNotifyPercentage, 1, "BadBlkNum", 3, 7, {&a}},
        {"recorded but not delivered since", kAfterUpdate, kNotifyPercentage, 1, "BadBlkNum", 3, 7, {&a}},
        {"another device reports", kOther, kNotifyPercentage, 1, "BadBlkNum", 3, 7, {&a, &b}},
        {"unchanged after the other device's report", kProgress, kNotifyPercentage, 1, "BadBlkNum", 3, 7, {}},
        {"record removed since", kAfterRemove, kNotifyPercentage, 1, "BadBlkNum", 3, 7, {&b, &a}},
        {"percentage back to a lower one", kProgress, kNotifyPercentage, 0, "BadBlkNum", 3, 7, {&b, &a}},
    };
    for (const Step& step : steps) {
        {
            std::lock_guard lock(g_deliveries.mutex);
            g_deliveries.records.clear();
        }
        a.kind = step.kind;
        a.percentage = step.percentage;
        a.message = step.message;
        a.badBlocks.totalBadBlocks = step.badBlocks;
        a.crcs.images[0].crc = step.crc;
        switch (step.call) {
            case kReport: engine.Report(a); break;
            case kProgress: engine.ReportProgress(a, false); break;
            case kBoundary: engine.ReportProgress(a, true); break;
            case kAfterUpdate:
                engine.UpdateDeviceStatus(a);
                engine.ReportProgress(a, false);
                break;
            case kAfterRemove:
                engine.RemoveDeviceStatus(a);
                engine.ReportProgress(a, false);
                break;
            case kOther:
                b.kind = kNotifyPercentage;
                engine.ReportProgress(b, false);
                break;
        }
        std::lock_guard lock(g_deliveries.mutex);
        ASSERT_EQ(g_deliveries.records.size(), step.delivered.size()) << step.what;
        for (size_t i = 0; i < step.delivered.size(); ++i)
            EXPECT_TRUE(SameBytes(g_deliveries.records[i], Expected(*step.delivered[i]))) << step.what << ", record " << i;
    }
}

// Devices reporting at once: the callback runs on one thread at a time, a
// delivery hands out every device once, and no device's percentage goes
// back from one delivery to the next.
TEST_F(DownloadEngineTest, ConcurrentReportsDeliverWholeOrderedStates) {
    constexpr int kDevices = 8;
    constexpr int kReports = 300;
    static std::atomic<int> inCallback{0};
    static std::atomic<bool> overlapped{false};
    static std::mutex seenMutex;
    static std::map<std::string, int> lastSeen;
    static std::atomic<bool> wentBack{false};
    static std::atomic<long> records{0};
    param.Callback = [](DownloadNotification* n) {
        if (inCallback.fetch_add(1) != 0) overlapped = true;
        {
            std::lock_guard lock(seenMutex);
            int& last = lastSeen[n->DeviceName];
            if (n->Percentage < last) wentBack = true;
            last = n->Percentage;
        }
        ++records;
        inCallback.fetch_sub(1);
    };
    ASSERT_TRUE(engine.InitializeBL(&param));
    std::vector<DeviceContext> devices(kDevices);
    for (int i = 0; i < kDevices; ++i) {
        devices[size_t(i)].name = "/dev/bus/usb/001/0" + std::to_string(10 + i);
        devices[size_t(i)].kind = kNotifyPercentage;
        engine.Report(devices[size_t(i)]);  // all known before the race
    }
    records = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < kDevices; ++i)
        threads.emplace_back([&, i] {
            for (int k = 1; k <= kReports; ++k) {
                devices[size_t(i)].percentage = k;
                engine.Report(devices[size_t(i)]);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(wentBack);
    EXPECT_EQ(records, long(kDevices) * kDevices * kReports);
    std::lock_guard lock(seenMutex);
    for (const DeviceContext& d : devices) EXPECT_EQ(lastSeen[d.name], kReports) << d.name;
}

TEST_F(DownloadEngineTest, TwoDevicesFromBootRomToBurnedFlash) {
    bus.Plug(Rom(), false);
    bus.Plug(Rom(), false);
    ASSERT_TRUE(engine.InitializeBL(&param));
    ASSERT_TRUE(WaitForEnds(2));
    engine.TerminateBL();

    int roms = 0, loaders = 0;
    for (sim::SimDevice* device : bus.Devices()) {
        EXPECT_TRUE(device->Errors().empty()) << device->Path();
        const auto& images = device->Images();
        if (device->Config().persona == sim::Persona::BootRom) {
            ++roms;
            ASSERT_EQ(images.size(), 2u) << device->Path();
            EXPECT_EQ(images[0].bytes, Entry("dkb_tim", true));
            EXPECT_EQ(images[1].bytes, Entry("dkb.bin", false));
        } else {
            ++loaders;
            ASSERT_EQ(images.size(), 2u) << device->Path();
            EXPECT_EQ(images[0].bytes, Entry("fbf_tim", true));
            EXPECT_EQ(images[1].bytes, Entry("fbf.bin", false));
            std::string flat = device->Path();
            std::replace(flat.begin(), flat.end(), '/', '_');
            const std::string log = ReadFile(folder / ("orv" + flat + ".log"));
            EXPECT_NE(log.find("Open an BootLoader Device"), std::string::npos);
            EXPECT_NE(log.find("BootLoader Thread Completed!"), std::string::npos);
        }
    }
    EXPECT_EQ(roms, 2);
    EXPECT_EQ(loaders, 2);
    std::lock_guard lock(g_events.mutex);
    int finished = 0;
    for (auto& [name, kinds] : g_events.kinds) {
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 6), 0) << name;
        finished += kinds.back() == 8;
    }
    EXPECT_EQ(finished, 2);
}

// Runs two boot loaders, the first with the given faults; the first must end
// with kind 6 and the second with kind 8.
struct FaultCase {
    const char* what;
    std::vector<sim::SimFault> faults;
    bool framedData = false;  // no fast download: every chunk is a Data command
    bool silent = false;      // the device stops answering: only a stop ends it
};

sim::SimFault Fault(const char* type, int cmd, int nth = 1) {
    sim::SimFault f;
    f.type = type;
    f.cmd = cmd;
    f.nth = nth;
    return f;
}

TEST_F(DownloadEngineTest, UnplugMidwayFailsThatDeviceAloneWithAFailureLog) {
    sim::SimDeviceConfig broken = Loader();
    broken.faults = {Fault("unplug", kOrvData, 3)};
    const std::string brokenPath = bus.Plug(broken, false).Path();
    const std::string goodPath = bus.Plug(Loader(), false).Path();
    ASSERT_TRUE(engine.InitializeBL(&param));
    ASSERT_TRUE(WaitForEnds(2));
    engine.TerminateBL();
    {
        std::lock_guard lock(g_events.mutex);
        EXPECT_EQ(g_events.kinds[brokenPath].back(), 6);
        EXPECT_EQ(g_events.kinds[goodPath].back(), 8);
    }
    // The virtual clock's wall time is 2 January 2021, 09:05:03 UTC.
    std::tm local{};
    const std::time_t wall = clock.WallTime();
    localtime_r(&wall, &local);
    std::vector<std::string> failureLogs;
    for (auto& file : fs::directory_iterator(folder))
        if (file.path().filename().string().find("_failed_orv.log") != std::string::npos)
            failureLogs.push_back(file.path().filename().string());
    ASSERT_EQ(failureLogs.size(), 1u);
    EXPECT_EQ(failureLogs[0].rfind(std::to_string(local.tm_year + 1900) + "_" + std::to_string(local.tm_mon + 1) + "_", 0), 0u);
    EXPECT_NE(ReadFile(folder / failureLogs[0]).find("Abnormal Termination in BootLoader"), std::string::npos);
    std::string flatBroken = brokenPath, flatGood = goodPath;
    std::replace(flatBroken.begin(), flatBroken.end(), '/', '_');
    std::replace(flatGood.begin(), flatGood.end(), '/', '_');
    EXPECT_FALSE(fs::exists(folder / ("orv" + flatBroken + ".log")));
    EXPECT_TRUE(fs::exists(folder / ("orv" + flatGood + ".log")));
}

TEST_F(DownloadEngineTest, EveryFaultFailsItsDeviceAlone) {
    auto message = [](uint8_t kind, uint32_t value) {
        sim::SimFault f = Fault("message", -1, 8);  // poll 7 finds the device busy
        f.messages = {{kind, value, false}};
        return f;
    };
    auto withValue = [](sim::SimFault f, uint32_t value) {
        f.value = value;
        f.hasValue = true;
        return f;
    };
    auto withCount = [](sim::SimFault f, int count, int error) {
        f.count = count;
        f.error = error;
        return f;
    };
    const FaultCase cases[] = {
        {"refused Data", {Fault("nack", kOrvData, 0)}, true},
        {"refused Done", {Fault("nack", kOrvDone, 0)}},
        {"refused last chunk in fast download", {Fault("nack", kOrvData, 0)}},
        {"refused SelectImage", {Fault("nack", kOrvSelectImage)}},
        {"DataHeader grants nothing", {withValue(Fault("grant", kOrvDataHeader), 0)}},
        {"silent SelectImage", {Fault("drop", kOrvSelectImage, 0)}, false, true},
        {"short DataHeader reply", {[] { auto f = Fault("short", kOrvDataHeader, 0); f.bytes = 3; return f; }()}},
        {"error message while burning", {message(1, 0x10)}},
        {"unexpected erase-all", {message(0, 4)}},
        {"unexpected reset of the bad-block table", {message(0, 3)}},
        {"device gone during the burn", {Fault("unplug", kOrvGetMessage, 8)}},
        {"reads fail", {withCount(Fault("read_error", -1), 1000, EIO)}},
        {"writes fail", {withCount(Fault("write_error", -1), 1000, EPIPE)}},
        {"refused GetVersion", {Fault("nack", kOrvGetVersion, 0)}},
        {"device leaves at Disconnect", {Fault("unplug", kOrvDisconnect)}},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        sim::SimDeviceConfig broken = Loader();
        broken.faults = c.faults;
        broken.fast = !c.framedData;
        const std::string brokenPath = rig.bus.Plug(broken, false).Path();
        const std::string goodPath = rig.bus.Plug(Loader(), false).Path();
        InstanceParam caseParam = DownloadParam();
        // A silent device holds its session until the engine stops it.
        ASSERT_NO_FATAL_FAILURE(Serve(rig, caseParam, c.silent ? 1 : 2));
        std::lock_guard lock(g_events.mutex);
        EXPECT_EQ(g_events.kinds[brokenPath].back(), 6);
        EXPECT_EQ(std::count(g_events.kinds[brokenPath].begin(), g_events.kinds[brokenPath].end(), 8), 0);
        EXPECT_EQ(g_events.kinds[goodPath].back(), 8);
        if (::testing::Test::HasFailure()) {
            std::printf("%s\n", LogOf(brokenPath).c_str());
            return;
        }
    }
}

TEST_F(DownloadEngineTest, ThirtyTwoDevicesAtOnce) {
    constexpr int kDevices = 32;
    for (int i = 0; i < kDevices; ++i) bus.Plug(Rom(), false);
    ASSERT_TRUE(engine.InitializeBL(&param));
    ASSERT_TRUE(WaitForEnds(kDevices));
    engine.TerminateBL();
    EXPECT_EQ(engine.RunningThreads(), 0);
    int loaders = 0;
    for (sim::SimDevice* device : bus.Devices()) {
        EXPECT_TRUE(device->Errors().empty()) << device->Path();
        const auto& images = device->Images();
        // Served once: exactly one download per device.
        ASSERT_EQ(images.size(), 2u) << device->Path();
        if (device->Config().persona == sim::Persona::BootLoader) {
            ++loaders;
            EXPECT_EQ(images[1].bytes, Entry("fbf.bin", false)) << device->Path();
            EXPECT_EQ(device->CommandCount(kOrvSelectImage), 2) << device->Path();
        }
    }
    EXPECT_EQ(loaders, kDevices);
    std::lock_guard lock(g_events.mutex);
    EXPECT_EQ(g_events.Count(6), 0);
    int finished = 0;
    for (auto& [name, kinds] : g_events.kinds) finished += kinds.back() == 8;
    EXPECT_EQ(finished, kDevices);
}

TEST_F(DownloadEngineTest, UploadOfTwoAreasWithSpareBytes) {
    InstanceParam p = UploadParam({{1, 0x10, 0x5000, "first.bin", true}, {2, 0x400, 0x2000, "second.bin", true}});
    const std::string path = bus.Plug(Loader(), false).Path();
    ASSERT_TRUE(engine.InitializeBL(&p));
    ASSERT_TRUE(WaitForEnds(1));
    engine.TerminateBL();
    EXPECT_EQ(g_events.Last(path), 8);
    for (const auto& uploadArea : p.UploadAreas) {
        // Every full page brings its 64 spare bytes.
        EXPECT_EQ(fs::file_size(uploadArea->OutputFile), uploadArea->DataSize + uploadArea->DataSize / 2048 * 64);
        EXPECT_TRUE(HoldsArea(*uploadArea)) << uploadArea->OutputFile;
    }
}

// An area is renamed into place only when its last piece has come: an
// upload cut off midway leaves the file that was there, and no stray
// temporary file.
TEST_F(DownloadEngineTest, ACutOffUploadLeavesTheOldFile) {
    InstanceParam p = UploadParam({{1, 0x10, 0x10000, "kept.bin"}});
    std::ofstream(p.UploadAreas.front()->OutputFile) << "finished";
    sim::SimDeviceConfig device = Loader();
    device.faults = {Fault("unplug", kOrvUploadData, 3)};
    const std::string path = bus.Plug(device, false).Path();
    ASSERT_TRUE(engine.InitializeBL(&p));
    ASSERT_TRUE(WaitForEnds(1));
    engine.TerminateBL();
    EXPECT_EQ(g_events.Last(path), 6);
    EXPECT_EQ(ReadFile(p.UploadAreas.front()->OutputFile), "finished");
    for (auto& file : fs::directory_iterator(folder))
        EXPECT_EQ(file.path().filename().string().find(".tmp."), std::string::npos) << file.path();
}

// A piece without the new-file flag follows the one before in the same
// file; a relative name lies in the program folder.
TEST_F(DownloadEngineTest, PiecesOfOneFileAndRelativeNames) {
    InstanceParam p = UploadParam({{1, 0x10, 0x800, "joined.bin"}, {1, 0x20, 0x600, "joined.bin"}});
    for (auto& area : p.UploadAreas) area->OutputFile = "joined.bin";
    p.UploadAreas.back()->FirstPiece = 0;
    const std::string path = bus.Plug(Loader(), false).Path();
    ASSERT_TRUE(engine.InitializeBL(&p));
    ASSERT_TRUE(WaitForEnds(1));
    engine.TerminateBL();
    EXPECT_EQ(g_events.Last(path), 8);
    Bytes expected;
    for (auto& area : p.UploadAreas) {
        const auto wire = area->WirePart();
        const Bytes stream = sim::UploadStream(wire.data(), 2048, 512);
        expected.insert(expected.end(), stream.begin(), stream.end());
    }
    const std::string got = ReadFile(folder / "joined.bin");
    EXPECT_EQ(Bytes(got.begin(), got.end()), expected);
}

TEST_F(DownloadEngineTest, UploadWithoutAreasDoesNotStart) {
    param.Command = InstanceParam::kUpload;
    EXPECT_FALSE(engine.InitializeBL(&param));
    EXPECT_EQ(engine.RunningThreads(), 0);
}

TEST_F(DownloadEngineTest, ADeviceScannedAndAnnouncedIsServedOnce) {
    sim::SimDeviceConfig composite = Loader();
    composite.interfaces = 2;
    // Present at the scan, and its arrival messages are still queued.
    sim::SimDevice& device = bus.Plug(composite, true);
    ASSERT_TRUE(engine.InitializeBL(&param));
    ASSERT_TRUE(WaitForEnds(1));
    engine.TerminateBL();
    EXPECT_EQ(device.CommandCount(kOrvSelectImage), 2);
    std::lock_guard lock(g_events.mutex);
    EXPECT_EQ(g_events.Count(6), 0);
    EXPECT_EQ(g_events.kinds[device.Path()].back(), 8);
}

// A device plugged as the run starts is listed by the scan while its
// arrival messages wait to be read. Read only after its thread was done
// with it, they announce nothing new: it is not served again. A device
// arriving after it, and one that comes back on the same node after its
// removal, are served.
TEST_F(DownloadEngineTest, ArrivalOfADeviceTheScanServedIsNotServedAgain) {
    sim::VirtualClock ownClock;
    sim::SimBus ownBus{ownClock};
    orvtest::HeldHotplug held(ownBus.Hotplug());
    CDownloadEngine own{ownBus.Backend(), held, ownClock};
    own.SetProgramFolder(folder.string());
    sim::SimDevice& first = ownBus.Plug(Loader(), true);
    ASSERT_TRUE(own.InitializeBL(&param));
    ASSERT_TRUE(WaitForEnds(1));
    // Its messages come before the next device's: once that one is served,
    // they have been read.
    sim::SimDeviceConfig nextConfig = Loader();
    nextConfig.port = "5";
    sim::SimDevice& next = ownBus.Plug(nextConfig, true);
    held.Release();
    ASSERT_TRUE(WaitForEnds(2));
    EXPECT_EQ(first.CommandCount(kOrvSelectImage), 2);
    EXPECT_EQ(next.CommandCount(kOrvSelectImage), 2);
    // Pulled out and plugged in again on the same node: a new arrival.
    const std::string path = first.Path();
    ownBus.Unplug(path);
    sim::SimDeviceConfig again = Loader();
    again.address = std::stoi(path.substr(path.rfind('/') + 1));
    sim::SimDevice& back = ownBus.Plug(again, true);
    ASSERT_EQ(back.Path(), path);
    {
        // Records are kept by node: the node's second pass.
        std::unique_lock lock(g_events.mutex);
        EXPECT_TRUE(g_events.changed.wait_for(lock, std::chrono::seconds(60), [&] {
            const auto& kinds = g_events.kinds[path];
            return std::count(kinds.begin(), kinds.end(), 8) == 2;
        }));
    }
    own.TerminateBL();
    EXPECT_EQ(back.CommandCount(kOrvSelectImage), 2);
    EXPECT_EQ(first.CommandCount(kOrvSelectImage), 2);
    std::lock_guard lock(g_events.mutex);
    EXPECT_EQ(g_events.Count(6), 0);
}

TEST_F(DownloadEngineTest, TimChecksRefuseBadLists) {
    Bytes badVersion = sim::MakeTim({Id("TIMH"), Id("FBFD")});
    badVersion[0] = 0x00;  // 0x30100
    badVersion[1] = 0x01;
    Bytes tooMany = sim::MakeTim({Id("TIMH"), Id("FBFD")});
    tooMany.resize(56 + 96);  // lists two records, holds one
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, Bytes>> fbf;
    };
    const Case cases[] = {
        {"two TIMs", {{"t1", sim::MakeTim({Id("TIMH"), Id("FBFD")})}, {"t2", sim::MakeTim({Id("TIMH"), Id("FBFD")})}}},
        {"no TIM", {{"f", Image(Id("FBFD"), 10, 0)}}},
        {"unknown version", {{"t", badVersion}, {"f", Image(Id("FBFD"), 10, 0)}}},
        {"records past the TIM", {{"t", tooMany}, {"f", Image(Id("FBFD"), 10, 0)}}},
        {"count differs", {{"t", sim::MakeTim({Id("TIMH"), Id("FBFD"), Id("SYSA")})}, {"f", Image(Id("FBFD"), 10, 0)}}},
        {"id not listed", {{"t", sim::MakeTim({Id("TIMH"), Id("FBFD")})}, {"f", Image(Id("SYSA"), 10, 0)}}},
        {"zero images", {{"t", sim::MakeTim({})}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto all = entries;
        all.insert(all.end(), c.fbf.begin(), c.fbf.end());
        WriteContainer(folder / "temp" / "BinFile.bin", all);
        InstanceParam p;
        p.FbfSets.push_back(std::make_unique<FbfSet>());
        for (auto& [name, bytes] : c.fbf) p.FbfSets.back()->Files.push_back(name);
        p.DkbTimPath = "dkb_tim";
        p.DkbImagePath = "dkb.bin";
        p.PlatformType = 19;
        p.FlashType = 2;
        sim::VirtualClock caseClock;
        sim::SimBus caseBus{caseClock};
        CDownloadEngine caseEngine{caseBus.Backend(), caseBus.Hotplug(), caseClock};
        caseEngine.SetProgramFolder(folder.string());
        EXPECT_FALSE(caseEngine.InitializeBL(&p));
    }
}

TEST(DownloadEngineVersions, BootRomVersionTable) {
    EXPECT_EQ(CDownloadEngine::CheckBootRomVersion(6, "08052015", "3313", "PTL2"), 0);
    EXPECT_EQ(CDownloadEngine::CheckBootRomVersion(19, "08052015", "3313", "PTL2"), 2);
    EXPECT_EQ(CDownloadEngine::CheckBootRomVersion(19, "08052015", "V1.0", "PTL2"), 1);
    EXPECT_EQ(CDownloadEngine::CheckBootRomVersion(11, "01152013", "3307", "CRVD"), 2);
    EXPECT_EQ(CDownloadEngine::CheckBootRomVersion(254, "06012014", "3311", "BFY3"), 2);
}

TEST_F(DownloadEngineTest, PlatformOneBurnFollowsTheMessageType) {
    param.PlatformType = 1;
    auto device = [&](std::vector<sim::SimMessage> script) {
        sim::SimDeviceConfig c = Loader();
        c.version = "3211";
        c.date = 0x06242009;
        c.processor = "BRTD";
        c.burnScripts[Id("FBFD")] = std::move(script);
        return bus.Plug(c, false).Path();
    };
    const std::string burned = device({{7, 0, false}, {0, 0, true}, {8, 0, false}});
    const std::string aborted = device({{7, 0, false}, {12, 0, false}});
    ASSERT_TRUE(engine.InitializeBL(&param));
    ASSERT_TRUE(WaitForEnds(2));
    engine.TerminateBL();
    std::lock_guard lock(g_events.mutex);
    EXPECT_EQ(g_events.kinds[burned].back(), 8);
    EXPECT_EQ(g_events.kinds[aborted].back(), 6);
}

TEST_F(DownloadEngineTest, RefusedDoneFailsAnUploadWithAreasLeft) {
    struct Case {
        int refusedDone;  // which Done the device refuses
        int kind;
        int filesWritten;
    };
    // Refused after the last area, nothing is left unread.
    for (const Case c : {Case{1, 6, 1}, Case{2, 6, 2}, Case{3, 8, 3}}) {
        SCOPED_TRACE(c.refusedDone);
        const std::vector<Area> areas = {
            {1, 0x10, 0x800, "a.bin"}, {1, 0x20, 0x800, "b.bin"}, {2, 0x30, 0x800, "c.bin"}};
        for (const Area& a : areas) fs::remove(folder / a.file);
        Rig rig;
        sim::SimDeviceConfig device = Loader();
        device.faults = {Fault("nack", kOrvDone, c.refusedDone)};
        const std::string path = rig.bus.Plug(device, false).Path();
        InstanceParam p = UploadParam(areas);
        ASSERT_NO_FATAL_FAILURE(Serve(rig, p, 1));
        EXPECT_EQ(g_events.Last(path), c.kind);
        int written = 0;
        for (const auto& area : p.UploadAreas) written += fs::exists(area->OutputFile);
        EXPECT_EQ(written, c.filesWritten);
        EXPECT_TRUE(HoldsArea(*p.UploadAreas.front()));
    }
}

TEST_F(DownloadEngineTest, UploadInSingleDeviceModeServesTheFirstDeviceOnly) {
    InstanceParam p = UploadParam({{1, 0x10, 0x4000, "only.bin"}});
    p.SingleDevice = 1;
    sim::SimDevice& first = bus.Plug(Loader(), false);
    sim::SimDevice& secondAtStart = bus.Plug(Loader(), false);
    sim::SimDevice& pluggedLater = bus.Plug(Loader(), true, 1);
    ASSERT_TRUE(engine.InitializeBL(&p));
    ASSERT_TRUE(WaitForEnds(1));
    engine.TerminateBL();
    EXPECT_EQ(g_events.Last(first.Path()), 8);
    EXPECT_EQ(first.CommandCount(kOrvUploadDataHeader), 1);
    for (sim::SimDevice* other : {&secondAtStart, &pluggedLater}) {
        EXPECT_EQ(other->CommandCount(kOrvUploadDataHeader), 0) << other->Path();
        EXPECT_EQ(g_events.Last(other->Path()), 0) << "never added: " << other->Path();
    }
    // Its add message (the first of four) was taken, and ignored.
    EXPECT_LT(bus.PendingUevents(), 4u);
    EXPECT_TRUE(HoldsArea(*p.UploadAreas.front()));
}

// Single-device download mode with three boards present: the first is
// served, the others are not touched (none is cut off mid-burn).
TEST_F(DownloadEngineTest, DownloadInSingleDeviceModeServesTheFirstDeviceOnly) {
    param.SingleDevice = 1;
    sim::SimDevice& first = bus.Plug(Loader(), false);
    std::vector<sim::SimDevice*> others = {&bus.Plug(Loader(), false), &bus.Plug(Loader(), false)};
    ASSERT_TRUE(engine.InitializeBL(&param));
    ASSERT_TRUE(WaitForEnds(1));
    engine.TerminateBL();
    EXPECT_EQ(g_events.Last(first.Path()), 8);
    for (sim::SimDevice* other : others) {
        EXPECT_EQ(other->CommandCount(kOrvGetVersion), 0) << other->Path();
        EXPECT_EQ(g_events.Last(other->Path()), 0) << "never added: " << other->Path();
    }
}

TEST_F(DownloadEngineTest, UploadBufferOfSixBytesOrLessIsRefused) {
    for (const uint32_t buffer : {0u, 5u, 6u, 7u}) {
        SCOPED_TRACE(buffer);
        Rig rig;
        sim::SimDeviceConfig device = Loader();
        device.bufferSize = buffer;
        const std::string path = rig.bus.Plug(device, false).Path();
        InstanceParam p = UploadParam({{1, 0x10, 64, "small.bin"}});
        ASSERT_NO_FATAL_FAILURE(Serve(rig, p, 1));
        if (buffer <= 6) {
            EXPECT_EQ(g_events.Last(path), 6);
            EXPECT_EQ(rig.bus.Devices()[0]->CommandCount(kOrvUploadData), 0);
        } else {
            // One byte per chunk still reads the whole area.
            EXPECT_EQ(g_events.Last(path), 8);
            EXPECT_EQ(rig.bus.Devices()[0]->CommandCount(kOrvUploadData), 64);
            EXPECT_TRUE(HoldsArea(*p.UploadAreas.front()));
        }
    }
}

TEST_F(DownloadEngineTest, ADeviceLogIsNotWrittenThroughALink) {
    const std::string path = bus.Plug(Loader(), false).Path();
    std::string flat = path;
    std::replace(flat.begin(), flat.end(), '/', '_');
    std::ofstream(folder / "victim.txt") << "keep";
    fs::create_symlink(folder / "victim.txt", folder / ("orv" + flat + ".log"));
    ASSERT_TRUE(engine.InitializeBL(&param));
    ASSERT_TRUE(WaitForEnds(1));
    engine.TerminateBL();
    EXPECT_EQ(g_events.Last(path), 8);
    EXPECT_EQ(ReadFile(folder / "victim.txt"), "keep");
}

TEST_F(DownloadEngineTest, FailureLogsOfOneSecondKeepApart) {
    // Both devices fail within the first virtual second, whose failure log
    // exists already.
    std::tm local{};
    const std::time_t wall = clock.WallTime();
    localtime_r(&wall, &local);
    const std::string base = std::to_string(local.tm_year + 1900) + "_" + std::to_string(local.tm_mon + 1) + "_" +
                             std::to_string(local.tm_mday) + "_" + std::to_string(local.tm_hour) + "_" +
                             std::to_string(local.tm_min) + "_" + std::to_string(local.tm_sec) + "_failed_orv";
    std::ofstream(folder / (base + ".log")) << "kept";
    for (int i = 0; i < 2; ++i) {
        sim::SimDeviceConfig broken = Loader();
        broken.faults = {Fault("unplug", kOrvData, 1)};
        bus.Plug(broken, false);
    }
    ASSERT_TRUE(engine.InitializeBL(&param));
    ASSERT_TRUE(WaitForEnds(2));
    engine.TerminateBL();
    EXPECT_EQ(ReadFile(folder / (base + ".log")), "kept");
    for (const char* suffix : {"_2.log", "_3.log"})
        EXPECT_NE(ReadFile(folder / (base + suffix)).find("Abnormal Termination in BootLoader"), std::string::npos)
            << suffix;
}

TEST_F(DownloadEngineTest, AZeroByteImageBurnsAtOneHundredPercent) {
    // An image that holds only its id: nothing to send, and its burn
    // percentages divide by a size of 0.
    entries.push_back({"fbf0_tim", sim::MakeTim({Id("TIMH"), Id("SYSA")})});
    entries.push_back({"empty.bin", Image(Id("SYSA"), 0, 0)});
    WriteContainer(folder / "temp" / "BinFile.bin", entries);
    param.FbfSets.front()->Files = {"fbf0_tim", "empty.bin"};
    sim::SimDeviceConfig device = Loader();
    device.images = {Id("TIMH"), Id("SYSA")};
    sim::SimDevice& loader = bus.Plug(device, false);
    ASSERT_TRUE(engine.InitializeBL(&param));
    ASSERT_TRUE(WaitForEnds(1));
    engine.TerminateBL();
    EXPECT_EQ(g_events.Last(loader.Path()), 8);
    ASSERT_EQ(loader.Images().size(), 2u);
    EXPECT_EQ(loader.Images()[1].size, 0u);
    std::lock_guard lock(g_events.mutex);
    EXPECT_EQ(g_events.burning[loader.Path()], std::set<int>{100});
}

// The estimate grows by the burn rate every second whatever the device says,
// past the image's size on a slow burn, and a progress report of the
// device may fall behind it: what the program is shown never passes 100
// and never goes back.
TEST_F(DownloadEngineTest, BurningPercentagesNeverPassOneHundredNorGoBack) {
    sim::SimDeviceConfig device = Loader();
    sim::SimMessage idle{0, 0, true};
    device.burnScripts[Id("FBFD")] = {{0, 1}, idle, idle, idle, idle, {2, 4096}, idle, {0, 2}};
    sim::SimDevice& loader = bus.Plug(device, false);
    ASSERT_TRUE(engine.InitializeBL(&param));
    ASSERT_TRUE(WaitForEnds(1));
    engine.TerminateBL();
    EXPECT_EQ(g_events.Last(loader.Path()), 8);
    std::lock_guard lock(g_events.mutex);
    const std::vector<int>& shown = g_events.burningInOrder[loader.Path()];
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown.back(), 100);
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_LE(shown[i], 100) << i;
        if (i > 0) {
            EXPECT_GE(shown[i], shown[i - 1]) << i;
        }
    }
}

// The data writes of each image, in bytes, as the trace shows them: after
// a DataHeader that opens an image, framed Data commands (their data
// length) or, in fast download, raw writes until the image's size is met.
std::vector<std::vector<uint32_t>> DataWrites(const std::vector<sim::SimTransfer>& trace, bool fast) {
    std::vector<std::vector<uint32_t>> images;
    uint64_t left = 0;
    for (const sim::SimTransfer& t : trace) {
        if (t.direction != 'W' || t.result < 0) continue;
        const bool frame = t.bytes.size() >= 8 && sim::ReadU32(t.bytes.data() + 4) + 8 == t.bytes.size();
        if (left > 0 && fast) {
            images.back().push_back(uint32_t(t.bytes.size()));
            left -= std::min<uint64_t>(left, t.bytes.size());
        } else if (frame && t.bytes[0] == kOrvDataHeader && left == 0) {
            left = sim::ReadU32(t.bytes.data() + 8);
            images.emplace_back();
        } else if (frame && t.bytes[0] == kOrvData && left > 0) {
            images.back().push_back(uint32_t(t.bytes.size() - 8));
            left -= std::min<uint64_t>(left, t.bytes.size() - 8);
        }
    }
    return images;
}

// The writes an image of `size` bytes takes: chunks of the grant, each cut
// into pieces of at most the packet size (framed) and never more than
// 1 MiB.
std::vector<uint32_t> ExpectedWrites(uint32_t size, uint32_t grant, bool fast) {
    const uint32_t packet = fast ? (1u << 20) : 16376;
    std::vector<uint32_t> writes;
    for (uint32_t left = size; left > 0;) {
        const uint32_t chunk = std::min(grant, left);
        left -= chunk;
        for (uint32_t off = 0; off < chunk; off += 1u << 20) {
            const uint32_t part = std::min(chunk - off, 1u << 20);
            for (uint32_t at = 0; at < part; at += packet) writes.push_back(std::min(packet, part - at));
        }
    }
    return writes;
}

// Images are read from the container in blocks larger than a chunk: what
// goes on the wire is still cut by the grant and the packet size alone,
// and every byte arrives in order, whether a piece spans two blocks or is
// larger than one. A grant of more than 1 MiB (here one beyond the whole
// image) goes out in pieces of at most 1 MiB, in fast and framed mode.
TEST_F(DownloadEngineTest, ImagesReadInBlocksGoOutInTheGrantedPieces) {
    const uint32_t size = 1363251;  // 1.3 MiB and some: no block or chunk ends with the image
    entries.back().second = Image(Id("FBFD"), size, 9);
    WriteContainer(folder / "temp" / "BinFile.bin", entries);
    const uint32_t timSize = uint32_t(Entry("fbf_tim", true).size());
    struct Case {
        bool fast;
        uint32_t grant;
    } cases[] = {{false, 0x4000},  {false, 40000},   {false, 0xFFFFFFFF},
                 {true, 0x4000},   {true, 0x180000}, {true, 0xFFFFFFFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fast " << c.fast << ", grant " << c.grant);
        Rig rig;
        sim::SimDeviceConfig device = Loader();
        device.fast = c.fast;
        device.chunk = c.grant;
        if (c.grant == 0xFFFFFFFF) {
            sim::SimFault grant = Fault("grant", kOrvDataHeader, 0);
            grant.value = c.grant;
            grant.hasValue = true;
            device.faults = {grant};
        }
        sim::SimDevice& loader = rig.bus.Plug(device, false);
        InstanceParam p = DownloadParam();
        ASSERT_NO_FATAL_FAILURE(Serve(rig, p, 1));
        EXPECT_EQ(g_events.Last(loader.Path()), 8);
        ASSERT_EQ(loader.Images().size(), 2u);
        EXPECT_EQ(loader.Images()[1].bytes, Entry("fbf.bin", false));
        const std::vector<std::vector<uint32_t>> expected = {ExpectedWrites(timSize, c.grant, c.fast),
                                                             ExpectedWrites(size, c.grant, c.fast)};
        EXPECT_EQ(DataWrites(rig.bus.Trace(), c.fast), expected);
    }
}

// What a program sees of a transfer: per image, the percentage after each
// piece as the bytes sent make it, the first and the last piece always, and
// in between each piece whose percentage differs from the one before.
TEST_F(DownloadEngineTest, TransferReportsEveryNewPercentageAndEachImagesEnds) {
    static std::vector<int32_t> seen;
    seen.clear();
    param.Callback = [](DownloadNotification* n) {
        if (n->Kind == kNotifyPercentage) seen.push_back(n->Percentage);
        Record(n);
    };
    const uint32_t size = (4 << 20) + 12345;  // 257 pieces of 16 KiB for 100 percentages
    entries.back().second = Image(Id("FBFD"), size, 9);
    WriteContainer(folder / "temp" / "BinFile.bin", entries);
    const uint64_t timSize = Entry("fbf_tim", true).size();
    const uint64_t total = timSize + size;
    std::vector<int32_t> expected;
    uint64_t sent = 0;
    for (const uint64_t image : {timSize, uint64_t(size)}) {
        const uint64_t start = sent;
        int32_t previous = -1;
        for (uint64_t off = 0; off < image;) {
            const uint64_t piece = std::min<uint64_t>(0x4000, image - off);
            off += piece;
            const auto percentage = int32_t((start + off) * 100 / total);
            if (off == piece || off == image || percentage != previous) expected.push_back(percentage);
            previous = percentage;
        }
        sent += image;
    }
    sim::SimDeviceConfig device = Loader();
    device.fast = false;
    device.chunk = 0x4000;
    sim::SimDevice& loader = bus.Plug(device, false);
    ASSERT_TRUE(engine.InitializeBL(&param));
    ASSERT_TRUE(WaitForEnds(1));
    engine.TerminateBL();
    EXPECT_EQ(g_events.Last(loader.Path()), kNotifyFinished);
    EXPECT_EQ(seen, expected);
    EXPECT_LT(expected.size(), size_t(size / 0x4000 / 2));  // most pieces were folded
}

// Polls answered with nothing yet before the burn begins are 10 ms apart,
// not a core spent on polling.
TEST_F(DownloadEngineTest, PollsWithNothingYetPause) {
    sim::SimDeviceConfig device = Loader();
    std::vector<sim::SimMessage> script(300, sim::SimMessage{0, 0, true});
    script.push_back({0, 1, false});
    script.push_back({0, 2, false});
    device.burnScripts[Id("FBFD")] = script;
    const std::string path = bus.Plug(device, false).Path();
    ASSERT_TRUE(engine.InitializeBL(&param));
    ASSERT_TRUE(WaitForEnds(1));
    engine.TerminateBL();
    EXPECT_EQ(g_events.Last(path), 8);
    EXPECT_GE(clock.NowMs(), 3000u);
}

// A second start while running is refused with a line (it used to end the
// process); after TerminateBL a new run starts afresh and serves a device.
TEST_F(DownloadEngineTest, ASecondInitializeBLIsRefusedUntilTerminated) {
    ASSERT_TRUE(engine.InitializeBL(&param));
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(engine.InitializeBL(&param));
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("TerminateBL first"), std::string::npos);
    engine.TerminateBL();
    const std::string path = bus.Plug(Loader(), true).Path();
    ASSERT_TRUE(engine.InitializeBL(&param));
    ASSERT_TRUE(WaitForEnds(1));
    engine.TerminateBL();
    EXPECT_EQ(g_events.Last(path), 8);
}

TEST_F(DownloadEngineTest, BadBlockLimit) {
    struct Case {
        uint32_t blocks, bad;
        int32_t limit;  // bad blocks allowed, in 1/10000 of the blocks
        int kind;
    };
    const Case cases[] = {
        {8192, 2048, 2500, 8},
        {8192, 2049, 2500, 6},
        // 4295 * 1000000 does not fit 32 bits.
        {4295, 4295, 1000000, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bad);
        Rig rig;
        sim::SimDeviceConfig device = Loader();
        device.blocksTotal = c.blocks;
        device.badBlocksTotal = c.bad;
        device.badBlockImages = {{Id("FBFD"), c.bad}};
        const std::string path = rig.bus.Plug(device, false).Path();
        InstanceParam p = DownloadParam();
        p.BadBlockReport = 1;
        p.BadBlockRateLimit = c.limit;
        ASSERT_NO_FATAL_FAILURE(Serve(rig, p, 1));
        EXPECT_EQ(g_events.Last(path), c.kind);
    }
}

TEST_F(DownloadEngineTest, CrcReportCountIsCappedAt32) {
    sim::SimDeviceConfig device = Loader();
    sim::SimFault count = Fault("crc_count", -1);
    count.value = 1000;
    device.faults = {count};
    const std::string path = bus.Plug(device, false).Path();
    param.CrcReport = 1;
    ASSERT_TRUE(engine.InitializeBL(&param));
    ASSERT_TRUE(WaitForEnds(1));
    engine.TerminateBL();
    EXPECT_EQ(g_events.Last(path), 8);
    const std::string log = LogOf(path);
    size_t pairs = 0;
    for (size_t at = log.find("CrcData:"); at != std::string::npos; at = log.find("CrcData:", at + 1)) ++pairs;
    EXPECT_EQ(pairs, 32u);
}

// A hostile device beside a good one: the good one is served to the end, the
// hostile one alone fails, and TerminateBL returns within 2 s.
struct HostileCase {
    const char* what;
    std::function<void(sim::SimDeviceConfig&)> make;
    bool upload = false;
    bool realTime = false;
};

sim::SimFault Every(const char* type, int cmd) {
    sim::SimFault f;
    f.type = type;
    f.cmd = cmd;
    f.nth = 0;
    return f;
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

TEST_F(DownloadEngineTest, HostileDevicesFailAloneAndTerminateReturnsInTime) {
    // What a good device spends beside its bytes on the virtual clock, its
    // protocol's steps: the burn wait, which pauses 2 s between its polls
    // while the flash burns (the simulated device burns within the first
    // pause, the real-time rows' script for 10 s of device time; an upload
    // has none), and a margin of 50 ms for the exchanges of the other
    // steps, which take no time of their own on the simulated bus. Far
    // below what a hostile device could hold it for: a silent question (its
    // tries of 1 s slices), a write never taken, a "not ready" device
    // polled for ever.
    constexpr uint64_t kBurnWaitUs = 2000000;
    constexpr uint64_t kScriptedBurnUs = 10000000;
    constexpr uint64_t kStepsMarginUs = 50000;
    const HostileCase cases[] = {
        {"silent from the preamble", [](auto& c) { c.faults = {Every("drop", sim::kPreambleCode)}; }},
        {"silent from the preamble, real time", [](auto& c) { c.faults = {Every("drop", sim::kPreambleCode)}; },
         false, true},
        {"not ready to every message request", [](auto& c) { c.busyPolls = 1000000; }},
        {"a write that never returns", [](auto& c) { c.faults = {Fault("stall", kOrvData, 2)}; }},
        {"babbling", [](auto& c) { c.faults = {[] { auto f = Every("babble", kOrvSelectImage); f.bytes = 8; return f; }()}; }},
        // Every message a notification, never busy, ready or a disconnect;
        // in real time, so that a core spent on it shows.
        {"chattering messages", [](auto& c) { c.faults = {[] { auto f = Every("message", kOrvGetMessage); f.messages = {{0, 6}}; return f; }()}; },
         false, true},
        {"stalling mid-image", [](auto& c) { c.fast = false; c.faults = {Fault("drop", kOrvData, 3)}; }},
        {"unplugged mid-upload", [](auto& c) { c.faults = {Fault("unplug", kOrvUploadData, 2)}; }, true},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        TimedRig rig;
        // The rig's times are forgotten before the rig goes.
        struct ForgetTimes {
            ~ForgetTimes() {
                std::lock_guard lock(g_events.mutex);
                g_events.times = nullptr;
            }
        } forget;
        rig.clock.SetPaced(c.realTime);
        sim::SimDeviceConfig hostile = Loader();
        c.make(hostile);
        const std::string hostilePath = rig.bus.Plug(hostile, false).Path();
        sim::SimDeviceConfig good = Loader();
        if (c.realTime) {
            // A burn of 10 s of device time: long enough that the engine's
            // own work is small beside a core spent for as long.
            sim::SimMessage idle{0, 0, true};
            good.burnScripts[Id("FBFD")] = {{0, 1}, idle, idle, idle, idle, idle, idle, idle, idle, {2, 100000}, {0, 2}};
        }
        const std::string goodPath = rig.bus.Plug(good, false).Path();
        InstanceParam p = c.upload ? UploadParam({{1, 0x10, 0x10000, "area.bin"}}) : DownloadParam();
        g_events.Clear();
        {
            std::lock_guard lock(g_events.mutex);
            g_events.times = &rig.times;
        }
        rig.engine.SetProgramFolder(folder.string());
        const double cpuStart = ProcessCpuSeconds();
        const uint64_t deviceStart = rig.clock.NowMs();
        ASSERT_TRUE(rig.engine.InitializeBL(&p));
        {
            std::unique_lock lock(g_events.mutex);
            ASSERT_TRUE(g_events.changed.wait_for(lock, std::chrono::seconds(60), [&] {
                const auto& kinds = g_events.kinds[goodPath];
                return !kinds.empty() && (kinds.back() == 8 || kinds.back() == 6);
            }));
        }
        if (c.realTime) {
            // A spinning poll would spend a whole core for as long as the
            // devices took.
            const double cpu = ProcessCpuSeconds() - cpuStart;
            const double deviceMinutes = double(rig.clock.NowMs() - deviceStart) / 60000;
            EXPECT_LT(cpu, deviceMinutes) << cpu << " s of CPU in " << deviceMinutes << " min of device time";
        }
        // The stop is measured in paced time: a device thread's waits take
        // their time and move the clock once, so a test thread the machine
        // holds back does not see waits the engine never made.
        rig.clock.SetPaced(true);
        const uint64_t virtualStart = rig.clock.NowMs();
        const auto realStart = std::chrono::steady_clock::now();
        rig.engine.TerminateBL();
        // At most the slice a silent device was in when told to stop, and
        // the one it had begun before.
        EXPECT_LE(rig.clock.NowMs() - virtualStart, 2000u);
        // Only against a stop that waits outside the clock; a loaded machine
        // may take longer than the clock says.
        EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(30));
        EXPECT_EQ(rig.engine.RunningThreads(), 0);
        std::lock_guard lock(g_events.mutex);
        EXPECT_EQ(g_events.kinds[goodPath].back(), 8);
        // The good device ended within the time of its own bytes and its
        // protocol's pauses (and its scripted burn): the hostile one held
        // it at no step.
        ASSERT_EQ(g_events.ownUs.count(goodPath), 1u);
        EXPECT_GT(g_events.transferUs[goodPath], 0u);
        const uint64_t burn = c.upload ? 0 : c.realTime ? kScriptedBurnUs : kBurnWaitUs;
        EXPECT_LE(g_events.ownUs[goodPath], g_events.transferUs[goodPath] + burn + kStepsMarginUs)
            << g_events.ownUs[goodPath] << " us of its own, its bytes " << g_events.transferUs[goodPath] << " us";
        EXPECT_EQ(g_events.kinds[hostilePath].back(), 6);
        EXPECT_EQ(std::count(g_events.kinds[hostilePath].begin(), g_events.kinds[hostilePath].end(), 8), 0);
        if (c.upload) {
            EXPECT_TRUE(HoldsArea(*p.UploadAreas.front())) << "the finished device's area stays whole";
        }
    }
}

}  // namespace download_engine_test

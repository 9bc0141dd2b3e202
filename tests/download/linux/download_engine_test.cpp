#include "download/linux/download_engine.h"
#include "download/linux/usb_descriptors.h"
#include "sim/sim_bus.h"
#include "session_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using orvtest::Bytes;
using orvtest::Id;
namespace fs = std::filesystem;

// What the program's callback saw, per device.
struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, std::vector<int>> kinds;  // distinct consecutive kinds
    std::map<std::string, std::string> lastMessage;

    void Clear() {
        std::lock_guard lock(mutex);
        kinds.clear();
        lastMessage.clear();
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
    g_events.changed.notify_all();
}

void Put32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// A TIM of version 0x30400 listing the given image ids.
Bytes Tim(const std::vector<uint32_t>& ids) {
    Bytes tim;
    Put32(tim, 0x30400);
    Put32(tim, Id("TIMH"));
    for (int i = 2; i < 11; ++i) Put32(tim, 0);
    Put32(tim, uint32_t(ids.size()));
    Put32(tim, 0);
    Put32(tim, 0);
    for (uint32_t id : ids) {
        Put32(tim, id);
        tim.resize(tim.size() + 92, 0);
    }
    return tim;
}

// An image file as the preparation stores it: its id, then its bytes.
Bytes Image(uint32_t id, size_t size, uint8_t seed) {
    Bytes image;
    Put32(image, id);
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
    Put32(file, uint32_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        Put32(file, uint32_t(entries[i].first.size()));
        file.insert(file.end(), entries[i].first.begin(), entries[i].first.end());
        for (uint32_t w : {spans[i].first, 0u, 0u, 0u, 0u, spans[i].second}) Put32(file, w);
    }
    Put32(file, indexOffset);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

class DownloadEngineTest : public ::testing::Test {
protected:
    DownloadEngineTest() {
        SetOrvlinkUsbIdTable({{orvtest::kVendor, orvtest::kProduct, -1}});
        folder = fs::path(::testing::TempDir()) /
                 ("engine_" + std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder / "temp");
        entries = {{"dkb_tim", Tim({Id("TIMH"), Id("DKBI")})},
                   {"dkb.bin", Image(Id("DKBI"), 40000, 1)},
                   {"fbf_tim", Tim({Id("TIMH"), Id("FBFD")})},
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
        g_events.Clear();
        sim::VirtualClock caseClock;
        sim::SimBus caseBus{caseClock};
        CDownloadEngine caseEngine{caseBus.Backend(), caseBus.Hotplug(), caseClock};
        caseEngine.SetProgramFolder(folder.string());
        sim::SimDeviceConfig broken = Loader();
        broken.faults = c.faults;
        broken.fast = !c.framedData;
        const std::string brokenPath = caseBus.Plug(broken, false).Path();
        const std::string goodPath = caseBus.Plug(Loader(), false).Path();
        InstanceParam caseParam;
        caseParam.FbfSets.push_back(std::make_unique<FbfSet>(*param.FbfSets.front()));
        caseParam.DkbTimPath = param.DkbTimPath;
        caseParam.DkbImagePath = param.DkbImagePath;
        caseParam.PlatformType = param.PlatformType;
        caseParam.FlashType = param.FlashType;
        caseParam.Callback = Record;
        ASSERT_TRUE(caseEngine.InitializeBL(&caseParam));
        // A silent device holds its session until the engine stops it.
        const bool ended = WaitForEnds(c.silent ? 1 : 2);
        caseEngine.TerminateBL();
        ASSERT_TRUE(ended);
        std::lock_guard lock(g_events.mutex);
        EXPECT_EQ(g_events.kinds[brokenPath].back(), 6);
        EXPECT_EQ(std::count(g_events.kinds[brokenPath].begin(), g_events.kinds[brokenPath].end(), 8), 0);
        EXPECT_EQ(g_events.kinds[goodPath].back(), 8);
        if (::testing::Test::HasFailure()) {
            std::string flat = brokenPath;
            std::replace(flat.begin(), flat.end(), '/', '_');
            std::printf("%s\n", ReadFile(folder / ("orv" + flat + ".log")).c_str());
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
    param.Command = InstanceParam::kUpload;
    param.FlashPageSize = 2048;
    auto area = [&](uint8_t partition, uint32_t offset, uint32_t size, const char* file) {
        auto uploadArea = std::make_unique<UploadDataSpec>();
        uploadArea->Partition = partition;
        uploadArea->Offset = offset;
        uploadArea->DataSize = size;
        uploadArea->UploadWithSpareArea = 1;
        uploadArea->OutputFile = (folder / file).string();
        uploadArea->FirstPiece = 1;
        param.UploadAreas.push_back(std::move(uploadArea));
    };
    area(1, 0x10, 0x5000, "first.bin");
    area(2, 0x400, 0x2000, "second.bin");
    const std::string path = bus.Plug(Loader(), false).Path();
    ASSERT_TRUE(engine.InitializeBL(&param));
    ASSERT_TRUE(WaitForEnds(1));
    engine.TerminateBL();
    {
        std::lock_guard lock(g_events.mutex);
        EXPECT_EQ(g_events.kinds[path].back(), 8);
    }
    for (const auto& uploadArea : param.UploadAreas) {
        const auto wire = uploadArea->WirePart();
        const Bytes expected = sim::UploadStream(wire.data(), 2048, 512);
        // Every full page brings its 64 spare bytes.
        EXPECT_EQ(expected.size(), uploadArea->DataSize + uploadArea->DataSize / 2048 * 64);
        const std::string got = ReadFile(uploadArea->OutputFile);
        EXPECT_TRUE(got.size() == expected.size() && std::equal(expected.begin(), expected.end(), got.begin(),
                                                                [](uint8_t a, char b) { return a == uint8_t(b); }))
            << uploadArea->OutputFile;
    }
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

TEST_F(DownloadEngineTest, TimChecksRefuseBadLists) {
    Bytes badVersion = Tim({Id("TIMH"), Id("FBFD")});
    badVersion[0] = 0x00;  // 0x30100
    badVersion[1] = 0x01;
    Bytes tooMany = Tim({Id("TIMH"), Id("FBFD")});
    tooMany.resize(56 + 96);  // lists two records, holds one
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, Bytes>> fbf;
    };
    const Case cases[] = {
        {"two TIMs", {{"t1", Tim({Id("TIMH"), Id("FBFD")})}, {"t2", Tim({Id("TIMH"), Id("FBFD")})}}},
        {"no TIM", {{"f", Image(Id("FBFD"), 10, 0)}}},
        {"unknown version", {{"t", badVersion}, {"f", Image(Id("FBFD"), 10, 0)}}},
        {"records past the TIM", {{"t", tooMany}, {"f", Image(Id("FBFD"), 10, 0)}}},
        {"count differs", {{"t", Tim({Id("TIMH"), Id("FBFD"), Id("SYSA")})}, {"f", Image(Id("FBFD"), 10, 0)}}},
        {"id not listed", {{"t", Tim({Id("TIMH"), Id("FBFD")})}, {"f", Image(Id("SYSA"), 10, 0)}}},
        {"zero images", {{"t", Tim({})}}},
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

}  // namespace

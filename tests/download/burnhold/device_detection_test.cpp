#include "engine_fixture.h"

#include "download/burnhold/engine_logs.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace bhtest {
namespace {

using burnhold_engine::LogText;
using orvtest::Cat;
using orvtest::Id;
using orvtest::Le32;
using Steady = std::chrono::steady_clock;

class DeviceDetectionTest : public EngineTest {
protected:
    // A board of platform 19 on SPI-NOR flash: a boot-ROM list (TIM, DKB)
    // and one FBF set (its TIM alone).
    InstanceParam Board(bool singleDevice)
    {
        InstanceParam param;
        param.PlatformType = 19;
        param.FlashType = 2;
        param.SingleDevice = singleDevice ? 1 : 0;
        param.DkbTimPath = folder / "dkb_tim.bin";
        it::WriteFile(param.DkbTimPath, Tim({Id("TIMH"), Id("DKBI")}));
        param.DkbImagePath = folder / "dkb.bin";
        it::WriteFile(param.DkbImagePath, Cat(Le32(Id("DKBI")), {1, 2, 3}));
        auto set = std::make_unique<FbfSet>();
        set->Files = {folder / "ntim.bin"};
        it::WriteFile(set->Files.front(), Tim({Id("TIMH")}));
        param.FbfSets.push_back(std::move(set));
        return param;
    }
    static sim::SimDeviceConfig RomThenLoader()
    {
        sim::SimDeviceConfig rom = RomConfig();
        sim::SimDeviceConfig loader = LoaderConfig();
        loader.version = "3313";
        loader.date = 0x08052015;
        loader.processor = "PTL2";
        loader.versionLength = 16;
        rom.then = std::make_shared<sim::SimDeviceConfig>(loader);
        return rom;
    }
    std::vector<std::string> Files()
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            if (entry.path().extension() == ".log")
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Boot ROM: a line, Disconnect (the device comes back as its boot
    // loader), a good end. Boot loader: a line and the given end.
    void RunRomThenLoader(bool loaderFails)
    {
        Engine().threads.bootRom = [](CDownloadEngineWin& e, DeviceContextWin& d) {
            LogText(d.log, "ROM STAGE\n");
            OrvStatus reply;
            EXPECT_TRUE(d.session->Disconnect(reply));
            e.EndDeviceThread(d, false, "\nExit BootRom Thread\n");
        };
        Engine().threads.bootLoader = [loaderFails](CDownloadEngineWin& e, DeviceContextWin& d) {
            LogText(d.log, "LOADER STAGE\n");
            e.Notify(&d, 10, "LOADER STAGE");
            e.EndDeviceThread(d, loaderFails, "\nBootLoader Thread Completed!\n");
        };
        bus.Plug(RomThenLoader(), false);
        const InstanceParam param = Board(false);
        ASSERT_TRUE(Engine().InitializeBL(&param)) << EngineLog();
        ASSERT_TRUE(WaitFor([&] { return Engine().BootLoaderDeviceCount == 1 && Engine().DeviceCount() == 0; }))
            << EngineLog();
        EXPECT_TRUE(Engine().TerminateBL());
    }
};

TEST_F(DeviceDetectionTest, PortLogFollowsTheDeviceAcrossItsReturnAndIsRenamedAfterAFailure)
{
    const int64_t failureMs = LocalWallMs(2024, 3, 7, 14, 5, 9, 45);
    FrozenWallClock frozen(clock, failureMs);
    burnhold_engine::EngineEnvironment env = Environment();
    env.clock = &frozen;
    engine = std::make_unique<CDownloadEngineWin>(env);

    RunRomThenLoader(true);
    EXPECT_EQ(Files(), (std::vector<std::string>{"2024-03-07-14_05_09_045_1-2_failed.log", "BHD.log"}));
    const std::string log = it::ReadText(folder / "2024-03-07-14_05_09_045_1-2_failed.log");
    EXPECT_EQ(log.find("ROM STAGE"), std::string::npos);
    EXPECT_NE(log.find("LOADER STAGE\r\n"), std::string::npos);
    EXPECT_EQ(log.rfind("\r\nUSB InstanceID:\r\nUSB Device type:1\r\n\r\nUSB Physical address:1-2\r\n", 0), 0u)
        << log;
    EXPECT_NE(log.find("Log Time:2024-3-7 14:5:9\r\n\r\nBurnhold Path:/opt/burnhold/burnhold\r\n"
                       "Burnhold Version:4.9.1.3\r\n\r\nOS Name:"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\r\nCPU Architecture:x64\r\nPlatform type:"), std::string::npos);
    EXPECT_NE(log.find("\r\nBootLoader Thread Completed!\r\nEnd Time:2024-3-7 14:5:9"), std::string::npos);

    // Both stages were added to the run log; only the boot loader's records
    // reach the program in multi-device mode, numbered from 1.
    const std::string run = EngineLog();
    EXPECT_EQ(Occurrences(run, "\r\nAdd an device:2024-3-7 14:5:9\r\n"), 2u) << run;
    EXPECT_NE(run.find("Device type is:1\r\nDevice Name is:1-2\r\nDevice USB handle:"), std::string::npos);
    EXPECT_NE(run.find("Device type is:2\r\nDevice Name is:1-2\r\nDevice USB handle:"), std::string::npos);
    const auto r = records.Records();
    ASSERT_FALSE(r.empty());
    for (const DownloadNotification& n : r) {
        EXPECT_EQ(n.deviceType, 2);
        EXPECT_STREQ(n.portName, "1-2");
    }
    // Its thread's records carry its number.
    EXPECT_STREQ(r.back().message, "LOADER STAGE");
    EXPECT_EQ(r.back().deviceNumber, 1);
    EXPECT_EQ(Engine().BootRomDeviceCount, 1);
}

TEST_F(DeviceDetectionTest, SuccessfulBootLoaderLeavesItsPortLog)
{
    RunRomThenLoader(false);
    EXPECT_EQ(Files(), (std::vector<std::string>{"1-2.log", "BHD.log"}));
    const std::string log = it::ReadText(folder / "1-2.log");
    EXPECT_EQ(log.find("ROM STAGE"), std::string::npos);
    EXPECT_NE(log.find("LOADER STAGE"), std::string::npos);
}

// A device present at the scan and announced by an arrival message queued
// meanwhile is served once; a removal message only goes to the run log.
TEST_F(DeviceDetectionTest, DeviceSeenTwiceIsServedOnceAndRemovalIsOnlyLogged)
{
    std::atomic<int> served{0};
    burnhold_engine::Event release;
    Engine().threads.bootRom = [&](CDownloadEngineWin& e, DeviceContextWin& d) {
        ++served;
        release.Wait();
        e.EndDeviceThread(d, false, "");
    };
    sim::SimDevice& rom = bus.Plug(RomConfig(), false);
    for (auto& uevent : bus.ArrivalUevents(rom))
        bus.QueueUevent(uevent);
    for (auto& uevent : bus.RemovalUevents(rom))
        bus.QueueUevent(uevent);
    const InstanceParam param = Board(true);
    ASSERT_TRUE(Engine().InitializeBL(&param));
    ASSERT_TRUE(WaitFor([&] { return bus.PendingUevents() == 0; }));
    ASSERT_TRUE(WaitFor([&] { return EngineLog().find("Remove an device") != std::string::npos; })) << EngineLog();
    ASSERT_TRUE(WaitFor([&] { return served == 1; }));
    EXPECT_EQ(Engine().DeviceCount(), 1u);
    release.Set();
    EXPECT_TRUE(Engine().TerminateBL());
    EXPECT_NE(EngineLog().find("\r\nRemove an device no care:"), std::string::npos);
}

// A board plugged as the run starts is listed by the first scan while its
// arrival message waits to be read. Read only after the board was served
// and let go, that message announces nothing new: the board is not opened
// and served again. A board arriving after it, and a board that comes back
// on the same node after its removal, are served.
TEST_F(DeviceDetectionTest, ArrivalMessageOfABoardTheScanServedIsNotServedAgain)
{
    for (const bool single : {false, true}) {
        SCOPED_TRACE(single ? "single-device mode" : "multi-device mode");
        sim::SimBus ownBus{clock};
        orvtest::HeldHotplug held(ownBus.Hotplug());
        burnhold_engine::EngineEnvironment env = Environment();
        env.backend = &ownBus.Backend();
        env.hotplug = &held;
        env.hotplugPollMs = 10;
        engine = std::make_unique<CDownloadEngineWin>(env);
        std::mutex servedLock;
        std::map<std::string, int> served;  // by port
        const auto count = [&](const std::string& port) {
            std::lock_guard<std::mutex> lock(servedLock);
            return served[port];
        };
        Engine().threads.bootRom = [&](CDownloadEngineWin& e, DeviceContextWin& d) {
            {
                std::lock_guard<std::mutex> lock(servedLock);
                ++served[d.portName];
            }
            e.EndDeviceThread(d, false, "");
        };
        sim::SimDevice& rom = ownBus.Plug(RomConfig(), true);
        const InstanceParam param = Board(single);
        ASSERT_TRUE(Engine().InitializeBL(&param));
        ASSERT_TRUE(WaitFor([&] { return count("1-2") == 1 && Engine().DeviceCount() == 0; })) << EngineLog();
        // A second board's messages come after the first one's: once it is
        // served, the first board's message has been read.
        sim::SimDeviceConfig next = RomConfig();
        next.port = "5";
        ownBus.Plug(next, true);
        held.Release();
        ASSERT_TRUE(WaitFor([&] { return count("1-5") == 1 && Engine().DeviceCount() == 0; })) << EngineLog();
        EXPECT_EQ(count("1-2"), 1);
        if (!single) {
            const std::string path = rom.Path();
            ownBus.Unplug(path);
            sim::SimDeviceConfig again = RomConfig();
            again.address = std::stoi(path.substr(path.rfind('/') + 1));
            ASSERT_EQ(ownBus.Plug(again, true).Path(), path);
            ASSERT_TRUE(WaitFor([&] { return count("1-2") == 2 && Engine().DeviceCount() == 0; })) << EngineLog();
        }
        EXPECT_TRUE(Engine().TerminateBL());
        const std::string run = EngineLog();
        EXPECT_EQ(Occurrences(run, "Open device failed"), 0u) << run;
        EXPECT_EQ(Occurrences(run, "\r\nAdd an device:"), single ? 2u : 3u) << run;
        engine.reset();
    }
}

// A board whose node the scan could not open yet (its access not yet
// granted) is served when its arrival message comes.
TEST_F(DeviceDetectionTest, BoardTheScanCouldNotOpenIsServedOnItsArrivalMessage)
{
    std::atomic<int> served{0};
    Engine().threads.bootRom = [&](CDownloadEngineWin& e, DeviceContextWin& d) {
        ++served;
        e.EndDeviceThread(d, false, "");
    };
    sim::SimDeviceConfig config = RomConfig();
    sim::SimFault refused;
    refused.type = "open_error";
    refused.error = EACCES;
    config.faults = {refused};
    bus.Plug(config, true);
    const InstanceParam param = Board(false);
    ASSERT_TRUE(Engine().InitializeBL(&param));
    ASSERT_TRUE(WaitFor([&] { return served == 1 && Engine().DeviceCount() == 0; })) << EngineLog();
    EXPECT_TRUE(Engine().TerminateBL());
    EXPECT_EQ(Occurrences(EngineLog(), "Open device failed"), 1u) << EngineLog();
}

// A device that cannot be typed is let go; the next one present is served.
TEST_F(DeviceDetectionTest, DeviceThatFailsDoesNotHoldUpTheOthers)
{
    std::atomic<int> served{0};
    Engine().threads.bootRom = [&](CDownloadEngineWin& e, DeviceContextWin& d) {
        ++served;
        e.EndDeviceThread(d, false, "");
    };
    sim::SimDeviceConfig mute = RomConfig();
    mute.versionLength = 11;
    bus.Plug(mute, false);
    sim::SimDeviceConfig good = RomConfig();
    good.port = "3";
    bus.Plug(good, false);
    const InstanceParam param = Board(true);
    ASSERT_TRUE(Engine().InitializeBL(&param));
    ASSERT_TRUE(WaitFor([&] { return served == 1 && Engine().DeviceCount() == 0; }));
    EXPECT_TRUE(Engine().TerminateBL());
    // The board that failed keeps its log under the failure name.
    EXPECT_NE(FailedLog("1-2").find("\r\nGet type of device failed\r\n"), std::string::npos);
    EXPECT_NE(it::ReadText(folder / "1-3.log").find("\r\nClose hDeviceHandle:"), std::string::npos);
    const auto lines = records.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "6/3/0 Get type of device failed "), lines.end());
    EXPECT_EQ(Engine().BootRomDeviceCount, 1);
}

// A link planted under a port log's name is never followed and a FIFO
// there never holds detection: the device is not served ("Create log file
// failed" in the run log), the other boards are, and the run still stops.
TEST_F(DeviceDetectionTest, PortLogThroughALinkOrAFifoIsRefused)
{
    it::TempDir elsewhere;
    it::WriteText(elsewhere / "target", "precious");
    std::filesystem::create_symlink(elsewhere / "target", folder / "1-2.log");
    ASSERT_EQ(::mkfifo((folder / "1-3.log").c_str(), 0600), 0);
    std::atomic<int> served{0};
    Engine().threads.bootRom = [&](CDownloadEngineWin& e, DeviceContextWin& d) {
        ++served;
        e.EndDeviceThread(d, false, "");
    };
    for (const char* port : {"2", "3", "4"}) {
        sim::SimDeviceConfig config = RomConfig();
        config.port = port;
        bus.Plug(config, false);
    }
    const InstanceParam param = Board(false);
    ASSERT_TRUE(Engine().InitializeBL(&param));
    ASSERT_TRUE(WaitFor([&] { return served == 1; })) << EngineLog();
    EXPECT_TRUE(Engine().TerminateBL());
    EXPECT_EQ(Occurrences(EngineLog(), "\r\nCreate log file failed\r\n"), 2u) << EngineLog();
    EXPECT_EQ(it::ReadText(elsewhere / "target"), "precious");
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "1-2.log"));
    EXPECT_NE(it::ReadText(folder / "1-4.log").find("\r\nUSB Physical address:1-4\r\n"), std::string::npos);
}

// A device whose thread cannot start takes no number and is let go.
TEST_F(DeviceDetectionTest, DeviceWithoutThreadTakesNoNumber)
{
    Engine().threads.bootRom = nullptr;
    bus.Plug(RomConfig(), false);
    const InstanceParam param = Board(true);
    ASSERT_TRUE(Engine().InitializeBL(&param));
    // The log line comes before the thread lets the device go.
    ASSERT_TRUE(WaitFor([&] {
        return EngineLog().find("Add an device") != std::string::npos && Engine().DeviceCount() == 0;
    }));
    EXPECT_EQ(Engine().BootRomDeviceCount, 0);
    EXPECT_TRUE(Engine().TerminateBL());
    for (const DownloadNotification& r : records.Records())
        EXPECT_EQ(r.deviceNumber, 0);
}

// Stopping the run while four devices wait in transfers and a fifth is
// being asked what it runs: every thread ends and is joined within 2 s, and
// nothing reaches the program afterwards.
TEST_F(DeviceDetectionTest, TerminateEndsBlockedThreadsAndDetectionQuickly)
{
    std::atomic<int> started{0}, ended{0};
    std::atomic<bool> terminated{false}, lateRecord{false};
    burnhold_engine::EngineEnvironment env = Environment();
    env.callback = [&](void*, int, DownloadNotification* record) {
        if (terminated)
            lateRecord = true;
        records.Add(*record);
    };
    engine = std::make_unique<CDownloadEngineWin>(env);
    Engine().threads.bootRom = [&](CDownloadEngineWin& e, DeviceContextWin& d) {
        backend.Silence(d.interfacePath);
        d.session->transferTimeoutMs = 300000;
        ++started;
        while (!d.exitEvent.IsSet()) {
            e.Notify(&d, 10, "waiting");
            OrvStatus reply;
            d.session->GetOrvMessage(reply);
        }
        e.EndDeviceThread(d, false, "");
        ++ended;
    };
    for (const char* port : {"2", "3", "4", "5", "6"}) {
        sim::SimDeviceConfig config = RomConfig();
        config.port = port;
        bus.Plug(config, false);
    }
    // The fifth device takes its time to answer anything.
    const std::string fifth = bus.Devices().back()->Path();
    backend.Silence(fifth, 100);
    const InstanceParam param = Board(true);
    ASSERT_TRUE(Engine().InitializeBL(&param));
    ASSERT_TRUE(WaitFor([&] { return started == 4; }));
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& t : bus.Trace())
            if (t.path == fifth)
                return true;
        return false;
    }));

    const auto begin = Steady::now();
    EXPECT_TRUE(Engine().TerminateBL());
    terminated = true;
    const auto took = Steady::now() - begin;
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_EQ(ended.load(), 4);
    EXPECT_EQ(Engine().DeviceCount(), 0u);
    EXPECT_EQ(Engine().BootRomDeviceCount, 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(lateRecord.load());
    const std::string fifthLog = FailedLog("1-6");
    EXPECT_NE(fifthLog.find("Read usb failed, ErrCode:0x3e3.\r\n"), std::string::npos) << fifthLog;
}

}  // namespace
}  // namespace bhtest

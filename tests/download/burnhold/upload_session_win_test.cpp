#include "engine_fixture.h"

#include "sim/sim_device.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace bhtest {
namespace {

using burnhold_engine::kNotifyDeviceError;
using orvtest::Cat;
using burnhold_engine::kNotifyUploading;
using burnhold_engine::kNotifyWaitUpload;

constexpr uint32_t kPage = 2048;
constexpr uint32_t kOffsetUnit = 512;

// A boot loader reading back its flash: pages of 2048 bytes, offsets in
// 512-byte units on the wire.
sim::SimDeviceConfig UploadDevice()
{
    sim::SimDeviceConfig c = LoaderConfig();
    c.pageSize = kPage;
    c.offsetUnit = kOffsetUnit;
    return c;
}

std::unique_ptr<UploadDataSpec> Area(const std::string& file, uint32_t offset, uint32_t size, bool first,
                                     bool spare = false)
{
    auto area = std::make_unique<UploadDataSpec>();
    area->Partition = 3;
    area->Offset = offset;
    area->DataSize = size;
    area->UploadWithSpareArea = spare ? 1 : 0;
    area->OutputFile = file;
    area->FirstPiece = first ? 1 : 0;
    return area;
}

// What the simulated flash holds for an area, as the device streams it.
Bytes Flash(const UploadDataSpec& area)
{
    const auto wire = area.WirePart();
    return sim::UploadStream(wire.data(), kPage, kOffsetUnit);
}

class UploadSessionTest : public SessionRig {
protected:
    // The areas become the engine's list; returns the session's result.
    bool Upload(std::vector<std::unique_ptr<UploadDataSpec>> areas)
    {
        CDownloadEngineWin& e = Engine();
        e.pageSize = kPage;
        e.flashType = 0;
        e.uploadAreas = std::make_unique<UploadAreaList>();
        for (auto& area : areas)
            e.uploadAreas->push_back(std::move(area));
        return e.UploadProcedure(device);
    }
    const UploadDataSpec& AreaAt(size_t i) { return *std::next(Engine().uploadAreas->begin(), long(i))->get(); }
    std::string Out(const char* name) { return folder / name; }
};

TEST_F(UploadSessionTest, AreasAreReadIntoTheirFilesAsTheFlashHoldsThem)
{
    sim::SimDevice& dev = Start(UploadDevice());
    it::WriteFile(Out("kept.bin"), {'k', 'e', 'p', 't'});
    std::vector<std::unique_ptr<UploadDataSpec>> areas;
    areas.push_back(Area(Out("empty.bin"), 0, 0, true));
    areas.push_back(Area(Out("spare.bin"), 8, 4096, true, true));
    // One area cut into two pieces: the second is appended; 40000 bytes take
    // three chunks of at most 16384.
    areas.push_back(Area(Out("split.bin"), 64, 40000, true));
    areas.push_back(Area(Out("split.bin"), 64 + 40000 / kOffsetUnit, 5000, false));
    // A following piece without its first appends to what the file holds.
    areas.push_back(Area(Out("kept.bin"), 200, 100, false));
    ASSERT_TRUE(Upload(std::move(areas))) << Log();

    EXPECT_TRUE(it::ReadFile(Out("empty.bin")).empty());
    const Bytes spare = it::ReadFile(Out("spare.bin"));
    EXPECT_EQ(spare.size(), 4224u);
    EXPECT_TRUE(spare == Flash(AreaAt(1)));
    EXPECT_TRUE(it::ReadFile(Out("split.bin")) == Cat(Flash(AreaAt(2)), Flash(AreaAt(3))));
    EXPECT_TRUE(it::ReadFile(Out("kept.bin")) == Cat({'k', 'e', 'p', 't'}, Flash(AreaAt(4))));
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();

    // The empty area is asked for but never read: 1 + 3 + 1 + 1 chunks.
    EXPECT_EQ(dev.CommandCount(0x32), 5);
    EXPECT_EQ(dev.CommandCount(0x33), 6);
    EXPECT_EQ(dev.CommandCount(0x30), 5);
    EXPECT_EQ(dev.CommandCount(0x31), 1);
    EXPECT_TRUE(dev.Errors().empty()) << dev.Errors().front();

    const auto r = records.Records();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.front().kind, kNotifyWaitUpload);
    EXPECT_STREQ(r.front().message, "Waiting for Uploading data...");
    std::vector<int32_t> split;
    for (const auto& n : r)
        if (n.kind == kNotifyUploading)
            split.push_back(n.value);
    // spare (1 chunk), split first piece (3 chunks), second piece, kept.
    EXPECT_EQ(split, (std::vector<int32_t>{100, 40, 81, 100, 100, 100}));
    EXPECT_STREQ(r.back().message, "Finish disconnect ");

    const std::string log = Log();
    EXPECT_NE(log.find("\r\n*****************Uploading****************\r\nFlash SubType: "), std::string::npos);
    EXPECT_NE(log.find("Flash Partition: 3\r\nFlash Offset Addr: 0x0000000008\r\nDump DataSize: 0x0000001000\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\r\n All Bytes to upload is 4224\r\n"), std::string::npos);
    EXPECT_NE(log.find("\r\nUploading data with Spare Area from 0x8 to 0x1008 to file " + Out("spare.bin")),
              std::string::npos);
}

TEST_F(UploadSessionTest, EmmcAddressesAreShownInBytes)
{
    Start(UploadDevice());
    std::vector<std::unique_ptr<UploadDataSpec>> areas;
    areas.push_back(Area(Out("boot.bin"), 0x10, 0x200, true));
    CDownloadEngineWin& e = Engine();
    e.pageSize = kPage;
    e.flashType = 1;
    e.uploadAreas = std::make_unique<UploadAreaList>();
    e.uploadAreas->push_back(std::move(areas.front()));
    e.uploadAreas->front()->SubType = 30;
    ASSERT_TRUE(e.UploadProcedure(device));
    const std::string log = Log();
    EXPECT_NE(log.find("Flash SubType: Default_Flash_Probe\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Flash Offset Addr: 0x0000002000\r\n"), std::string::npos);
    EXPECT_NE(log.find("Begin to upload data from 0x0000002000 to 0x0000002200 to file "), std::string::npos);
    // The wire keeps the sector count.
    EXPECT_TRUE(it::ReadFile(Out("boot.bin")) == Flash(*e.uploadAreas->front()));
}

TEST_F(UploadSessionTest, FailedChunkLeavesNoOutputAndReportsTheDeviceError)
{
    sim::SimDeviceConfig config = UploadDevice();
    sim::SimFault nack = MakeFault("nack", 0x33, 3);
    nack.value = 0x21;
    nack.hasValue = true;
    config.faults = {nack};
    sim::SimDevice& dev = Start(config);
    it::WriteFile(Out("old.bin"), {'o', 'l', 'd'});
    std::vector<std::unique_ptr<UploadDataSpec>> areas;
    areas.push_back(Area(Out("whole.bin"), 0, 100, true));
    // The second piece of this file fails: neither piece is left behind, and
    // the file it would have replaced keeps its bytes.
    areas.push_back(Area(Out("old.bin"), 0, 100, true));
    areas.push_back(Area(Out("old.bin"), 1, 100, false));
    areas.push_back(Area(Out("never.bin"), 0, 100, true));
    EXPECT_FALSE(Upload(std::move(areas)));

    EXPECT_EQ(it::ReadFile(Out("whole.bin")).size(), 100u);
    EXPECT_TRUE(it::ReadFile(Out("old.bin")) == Bytes({'o', 'l', 'd'}));
    EXPECT_FALSE(std::filesystem::exists(Out("never.bin")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2);
    EXPECT_EQ(dev.CommandCount(0x31), 0);

    const std::string log = Log();
    EXPECT_NE(log.find("  Error: Upload Failed!\r\n\r\nAbort in upload data because of MESSAGE ERRORCODE \r\n"
                       " ERROR CODE: 21\r\n"),
              std::string::npos)
        << log;
    bool reported = false;
    for (const auto& n : records.Records())
        reported |= n.kind == kNotifyDeviceError && n.value == 0x21 && std::string(n.message) == "Upload data Error";
    EXPECT_TRUE(reported);
}

TEST_F(UploadSessionTest, BootLoaderNotReadyIsAskedAgainAfterAPauseAndGivenUpAfterFiftyTries)
{
    struct Case {
        const char* name;
        uint8_t major, minor;
        uint16_t build;
        const char* fault;  // a NACK of the nth GetParameters
        int nackNth;
        bool ok;
        int preambles;
    };
    const Case cases[] = {
        {"ready", 1, 1, 0, nullptr, 0, true, 1},
        {"parameters refused once", 1, 1, 0, "nack", 1, true, 2},
        {"version 0.1", 0, 1, 0, nullptr, 0, false, 50},
        {"version 1.0", 1, 0, 0, nullptr, 0, false, 50},
        {"build 0x8000", 1, 1, 0x8000, nullptr, 0, false, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimDeviceConfig config = UploadDevice();
        config.protocolMajor = c.major;
        config.protocolMinor = c.minor;
        config.protocolBuild = c.build;
        if (c.fault)
            config.faults = {MakeFault(c.fault, 0x35, c.nackNth)};
        sim::SimDevice& dev = Start(config);
        std::vector<std::unique_ptr<UploadDataSpec>> areas;
        areas.push_back(Area(Out("a.bin"), 0, 10, true));
        const uint64_t before = clock.NowMs();
        EXPECT_EQ(Upload(std::move(areas)), c.ok);
        EXPECT_EQ(dev.CommandCount(sim::kPreambleCode), c.preambles);
        // 200 ms between tries, none after the last.
        EXPECT_GE(clock.NowMs() - before, uint64_t(c.preambles - 1) * 200);
        EXPECT_LT(clock.NowMs() - before, uint64_t(c.preambles - 1) * 200 + 1000);
        EXPECT_EQ(std::filesystem::exists(Out("a.bin")), c.ok);
        std::filesystem::remove(Out("a.bin"));
    }
}

TEST_F(UploadSessionTest, BufferSizeMustLeaveRoomForDataAndFitTheBuffer)
{
    struct Case {
        uint32_t bufferSize;
        bool ok;
        int chunks;
    };
    for (const Case& c : {Case{6, false, 0}, Case{7, true, 10}, Case{16390, true, 1}, Case{16391, false, 0}}) {
        SCOPED_TRACE(c.bufferSize);
        sim::SimDeviceConfig config = UploadDevice();
        config.bufferSize = c.bufferSize;
        sim::SimDevice& dev = Start(config);
        std::vector<std::unique_ptr<UploadDataSpec>> areas;
        areas.push_back(Area(Out("b.bin"), 0, 10, true));
        EXPECT_EQ(Upload(std::move(areas)), c.ok);
        EXPECT_EQ(dev.CommandCount(0x33), c.chunks);
        if (c.ok) {
            EXPECT_TRUE(it::ReadFile(Out("b.bin")) == Flash(AreaAt(0)));
        }
        std::filesystem::remove(Out("b.bin"));
    }
}

}  // namespace
}  // namespace bhtest

namespace bhtest {
namespace {

// The engine as the program builds it serves upload devices: no test
// fills its thread slots.
class UploadThreadTest : public EngineTest {
protected:
    // One upload area read in single-device mode; returns once the run has
    // served its one device and freed it.
    void RunSingleDeviceUpload(InstanceParam& param)
    {
        param.FlashType = 0;
        param.FlashPageSize = kPage;
        param.SingleDevice = 1;
        param.Command = InstanceParam::kUpload;
        param.UploadAreas.push_back(Area(folder / "dump.bin", 16, 3000, true, true));
        ASSERT_TRUE(Engine().InitializeBL(&param)) << EngineLog();
        ASSERT_TRUE(WaitFor([&] { return Engine().DeviceCount() == 0 && Engine().BootLoaderDeviceCount == 1; }))
            << EngineLog();
    }
};

TEST_F(UploadThreadTest, SingleDeviceUploadServesOneDeviceAndFreesIt)
{
    sim::SimDeviceConfig first = UploadDevice();
    first.port = "3";
    bus.Plug(first, false);
    InstanceParam param;
    ASSERT_NO_FATAL_FAILURE(RunSingleDeviceUpload(param));
    EXPECT_TRUE(it::ReadFile(folder / "dump.bin") == Flash(*param.UploadAreas.front()));
    bool passed = false;
    for (const auto& r : records.Records())
        passed |= r.kind == burnhold_engine::kNotifyPassed && std::string(r.message) == "BootLoader Upload Successfully";
    EXPECT_TRUE(passed);
    EXPECT_NE(it::ReadText(folder / "1-3.log").find("\r\nBootLoader Upload Thread Completed!\r\n"),
              std::string::npos);

    // A second device would write the same files: it is not served.
    sim::SimDeviceConfig second = UploadDevice();
    second.port = "4";
    sim::SimDevice& late = bus.Plug(second, true);
    ASSERT_TRUE(WaitFor([&] { return bus.PendingUevents() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(Engine().TerminateBL());
    EXPECT_EQ(late.CommandCount(sim::kPreambleCode), 0);
    EXPECT_EQ(Engine().BootLoaderDeviceCount, 1);
    EXPECT_EQ(Occurrences(EngineLog(), "Add an device"), 1u);
}

TEST_F(UploadThreadTest, SingleDeviceUploadServesOneOfTwoDevicesPresentAtStart)
{
    // Both boards are plugged in before the run starts: the scan must not
    // give the second one an upload thread writing the same output files.
    sim::SimDeviceConfig first = UploadDevice();
    first.port = "3";
    sim::SimDevice& one = bus.Plug(first, false);
    sim::SimDeviceConfig second = UploadDevice();
    second.port = "4";
    sim::SimDevice& two = bus.Plug(second, false);
    InstanceParam param;
    ASSERT_NO_FATAL_FAILURE(RunSingleDeviceUpload(param));
    EXPECT_TRUE(Engine().TerminateBL());
    EXPECT_EQ(one.CommandCount(sim::kPreambleCode) + two.CommandCount(sim::kPreambleCode), 1);
    EXPECT_EQ(Engine().BootLoaderDeviceCount, 1);
    EXPECT_EQ(Occurrences(EngineLog(), "Add an device"), 1u);
    EXPECT_TRUE(it::ReadFile(folder / "dump.bin") == Flash(*param.UploadAreas.front()));
}

// A relative output name lies in the program folder, wherever the program
// was started from.
TEST_F(UploadThreadTest, RelativeOutputNamesLieInTheProgramFolder)
{
    sim::SimDeviceConfig device = UploadDevice();
    device.port = "3";
    bus.Plug(device, false);
    it::TempDir elsewhere;
    const std::filesystem::path started = std::filesystem::current_path();
    std::filesystem::current_path(elsewhere.path());
    InstanceParam param;
    param.FlashType = 0;
    param.FlashPageSize = kPage;
    param.SingleDevice = 1;
    param.Command = InstanceParam::kUpload;
    param.UploadAreas.push_back(Area("dump.bin", 16, 3000, true));
    const bool initialized = Engine().InitializeBL(&param);
    const bool served =
        initialized && WaitFor([&] { return Engine().DeviceCount() == 0 && Engine().BootLoaderDeviceCount == 1; });
    EXPECT_TRUE(Engine().TerminateBL());
    std::filesystem::current_path(started);
    ASSERT_TRUE(served) << EngineLog();
    EXPECT_TRUE(it::ReadFile(folder / "dump.bin") == Flash(*param.UploadAreas.front()));
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "dump.bin"));
}

}  // namespace
}  // namespace bhtest

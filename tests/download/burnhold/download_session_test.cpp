#include "engine_fixture.h"

#include "imagetools/base/bin_file_writer.h"
#include "sim/board_times.h"

#include <atomic>
#include <filesystem>
#include <chrono>
#include <memory>
#include <mutex>
#include <map>
#include <set>
#include <thread>
#include <zlib.h>

namespace bhtest {
namespace {

using orvtest::Cat;
using orvtest::Id;
using orvtest::Le32;

// A board in BinFile.bin as the image preparation leaves it: the boot-ROM
// images (TIM, DKB) and one FBF set (its TIM and one FBF image), each image
// but the TIMs stored behind its id.
class DownloadSessionTest : public EngineTest {
protected:
    DownloadSessionTest() { WriteBinFile(3 * 1024 * 1024 + 77); }

    // With `idOnly`, the FBF set has a third image stored as its id alone.
    void WriteBinFile(size_t fbfSize, bool idOnly = false)
    {
        dkb = it::RandomBytes(40000, 1);
        fbf = it::RandomBytes(fbfSize, 2);
        CBinFileWriter writer;
        EXPECT_TRUE(writer.Open("wb", folder.path()));
        const auto put = [&](const std::string& name, const Bytes& bytes) {
            EXPECT_TRUE(writer.Write(bytes.data(), 1, bytes.size(), name));
        };
        put("/work/temp/dkb_tim.bin", Tim({Id("TIMH"), Id("DKBI")}));
        put("/work/temp/dkb.bin", Cat(Le32(Id("DKBI")), dkb));
        put("/work/temp/ntim.bin", idOnly ? Tim({Id("TIMH"), Id("FBFD"), Id("EMPT")}) : Tim({Id("TIMH"), Id("FBFD")}));
        put("/work/temp/system.fbf", Cat(Le32(Id("FBFD")), fbf));
        if (idOnly)
            put("/work/temp/empty.bin", Le32(Id("EMPT")));
        EXPECT_TRUE(writer.WriteIndex());
    }

    InstanceParam Board()
    {
        InstanceParam param;
        param.PlatformType = 19;
        param.FlashType = 2;
        param.BinFilePath = folder / "BinFile.bin";
        param.DkbTimPath = "/work/temp/dkb_tim.bin";
        param.DkbImagePath = "/work/temp/dkb.bin";
        auto set = std::make_unique<FbfSet>();
        set->Files = {"/work/temp/ntim.bin", "/work/temp/system.fbf"};
        param.FbfSets.push_back(std::move(set));
        return param;
    }

    static sim::SimDeviceConfig Loader()
    {
        sim::SimDeviceConfig loader = LoaderConfig();
        loader.version = "3313";
        loader.date = 0x08052015;
        loader.processor = "PTL2";
        loader.versionLength = 16;
        loader.images = {Id("TIMH"), Id("FBFD")};
        return loader;
    }

    static sim::SimDeviceConfig RomThen(const sim::SimDeviceConfig& loader)
    {
        sim::SimDeviceConfig rom = RomConfig();
        rom.images = {Id("TIMH"), Id("DKBI")};
        rom.then = std::make_shared<sim::SimDeviceConfig>(loader);
        return rom;
    }

    // Runs the board on the devices plugged in until `finished` records of
    // kind 6 or 8 came, then stops the run.
    void Run(const InstanceParam& param, size_t finished = 1)
    {
        const size_t before = records.Count();
        ASSERT_TRUE(Engine().InitializeBL(&param)) << EngineLog();
        const bool ended = WaitFor([&] {
            size_t n = 0;
            const auto all = records.Records();
            for (size_t i = before; i < all.size(); ++i)
                n += all[i].kind == 6 || all[i].kind == 8;
            return n >= finished && Engine().DeviceCount() == 0;
        });
        EXPECT_TRUE(Engine().TerminateBL());
        ASSERT_TRUE(ended) << EngineLog();
    }

    std::vector<std::string> Finals()
    {
        std::vector<std::string> lines;
        for (const std::string& line : records.Lines())
            if (line.rfind("6/", 0) == 0 || line.rfind("8/", 0) == 0)
                lines.push_back(line);
        return lines;
    }

    Bytes dkb, fbf;
};

TEST_F(DownloadSessionTest, BoardBurnsThroughBootRomAndBootLoader)
{
    bus.Plug(RomThen(Loader()), false);
    Run(Board());
    EXPECT_EQ(Finals(), std::vector<std::string>{"8/0/100 BootLoader DownLoad Successfully"});
    const auto devices = bus.Devices();
    ASSERT_EQ(devices.size(), 2u);
    ASSERT_EQ(devices[0]->Images().size(), 2u);
    EXPECT_EQ(devices[0]->Images()[1].bytes, dkb);
    ASSERT_EQ(devices[1]->Images().size(), 2u);
    EXPECT_EQ(devices[1]->Images()[1].id, Id("FBFD"));
    EXPECT_EQ(devices[1]->Images()[1].bytes, fbf);
    EXPECT_TRUE(devices[0]->Errors().empty());
    EXPECT_TRUE(devices[1]->Errors().empty());
    const std::string log = it::ReadText(folder / "1-2.log");
    EXPECT_NE(log.find("\r\n*******NOTE:: Fast Download is NOW activated!\r\n"), std::string::npos);
    EXPECT_NE(log.find("\r\nBurnning flash Successfully\r\n"), std::string::npos);
    EXPECT_NE(log.find("\r\nBootLoader Thread Completed!\r\nEnd Time:"), std::string::npos);
    // Progress never passes 100.
    for (const DownloadNotification& r : records.Records())
        EXPECT_LE(r.value, 100);
}

// With the CRC report asked for, the record of the board's report carries
// every image's checksum as the board computed it (zlib's CRC-32 of what it
// took): the pairs crcs.txt is written from, past the report's first 8 bytes.
TEST_F(DownloadSessionTest, CrcReportRecordCarriesEveryImagesChecksum)
{
    bus.Plug(Loader(), false);
    InstanceParam param = Board();
    param.CrcReport = 1;
    Run(param);
    const auto devices = bus.Devices();
    ASSERT_EQ(devices.size(), 1u);
    const auto& images = devices[0]->Images();
    ASSERT_EQ(images.size(), 2u);
    const auto le32 = [](const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); };
    bool seen = false;
    for (const DownloadNotification& r : records.Records()) {
        if (std::string(r.message) != "CRCS")
            continue;
        seen = true;
        EXPECT_EQ(le32(r.crcReport + 4), 2u);
        for (size_t i = 0; i < images.size(); ++i) {
            const auto& bytes = images[i].bytes;
            EXPECT_EQ(le32(r.crcReport + 8 + 8 * i), images[i].id);
            EXPECT_EQ(le32(r.crcReport + 12 + 8 * i), uint32_t(crc32(0L, bytes.data(), uInt(bytes.size())))) << i;
        }
    }
    EXPECT_TRUE(seen) << EngineLog();
}

// 2048 bad blocks of 8192 are within a limit of 2500/10000; 2049 are not.
TEST_F(DownloadSessionTest, BadBlockLimitIsTakenInWholeBlocks)
{
    sim::SimDeviceConfig within = Loader();
    within.badBlocksTotal = 2048;
    within.blocksTotal = 8192;
    bus.Plug(within, false);
    sim::SimDeviceConfig beyond = within;
    beyond.port = "3";
    beyond.badBlocksTotal = 2049;
    bus.Plug(beyond, false);
    InstanceParam param = Board();
    param.BadBlockReport = 1;
    param.BadBlockRateLimit = 2500;
    Run(param, 2);
    std::vector<std::string> finals;
    for (const DownloadNotification& r : records.Records())
        if (r.kind == 6 || r.kind == 8)
            finals.push_back(std::string(r.portName) + " " + r.message);
    std::sort(finals.begin(), finals.end());
    EXPECT_EQ(finals, (std::vector<std::string>{"1-2 BootLoader DownLoad Successfully", "1-3 Image DownLoad Failed..."}));
    EXPECT_NE(it::ReadText(folder / "1-2.log").find("\r\nTotalBadBlocks: 2048, Total Blocks: 8192"),
              std::string::npos);
}

// The limit's product is not cut to 32 bits: 4295 blocks at 1000000/10000
// allow every block, and 600 bad ones pass.
TEST_F(DownloadSessionTest, BadBlockLimitProductDoesNotWrap)
{
    sim::SimDeviceConfig loader = Loader();
    loader.badBlocksTotal = 600;
    loader.blocksTotal = 4295;
    bus.Plug(loader, false);
    InstanceParam param = Board();
    param.BadBlockReport = 1;
    param.BadBlockRateLimit = 1000000;
    Run(param);
    EXPECT_EQ(Finals(), std::vector<std::string>{"8/0/100 BootLoader DownLoad Successfully"});
}

// An image stored as its id alone has nothing to send: its DataHeader
// announces 0 bytes, the boot loader grants nothing, and the image is
// done at once, with or without fast download, and burns as 100 %.
TEST_F(DownloadSessionTest, ImageThatIsOnlyItsIdIsTakenWithNothingSent)
{
    WriteBinFile(64 * 1024 + 77, true);
    for (const bool fast : {true, false}) {
        sim::SimDeviceConfig loader = Loader();
        loader.port = fast ? "2" : "3";
        loader.fast = fast;
        loader.images = {Id("TIMH"), Id("FBFD"), Id("EMPT")};
        bus.Plug(loader, false);
    }
    InstanceParam param = Board();
    param.FbfSets.front()->Files.push_back("/work/temp/empty.bin");
    Run(param, 2);
    EXPECT_EQ(Finals(), (std::vector<std::string>{"8/0/100 BootLoader DownLoad Successfully",
                                                  "8/0/100 BootLoader DownLoad Successfully"}));
    for (const sim::SimDevice* device : bus.Devices()) {
        ASSERT_EQ(device->Images().size(), 3u) << device->Path();
        EXPECT_EQ(device->Images()[1].bytes, fbf);
        EXPECT_EQ(device->Images()[2].id, Id("EMPT"));
        EXPECT_EQ(device->Images()[2].size, 0u);
        EXPECT_TRUE(device->Errors().empty()) << device->Errors().front();
    }
}

sim::SimFault Grant(int nth, uint32_t value)
{
    sim::SimFault f = MakeFault("grant", kOrvDataHeader, nth);
    f.value = value;
    f.hasValue = true;
    return f;
}

// What the boot loader asks for must fit what the host can send: a grant of
// nothing, or more than a normal chunk's buffer, ends the image.
TEST_F(DownloadSessionTest, GrantsThatCannotBeServedEndTheImage)
{
    sim::SimDeviceConfig nothing = Loader();
    nothing.faults = {Grant(2, 0)};
    bus.Plug(nothing, false);
    sim::SimDeviceConfig tooMuch = Loader();
    tooMuch.port = "3";
    tooMuch.fast = false;
    tooMuch.faults = {Grant(2, 20000)};
    bus.Plug(tooMuch, false);
    Run(Board(), 2);
    EXPECT_EQ(Finals(), (std::vector<std::string>{"6/12/0 Image DownLoad Failed...", "6/12/0 Image DownLoad Failed..."}));
    for (const char* port : {"1-2", "1-3"})
        EXPECT_NE(FailedLog(port).find("\r\nData header CMD failed\r\n"), std::string::npos) << port;
}

// A boot loader that refuses an image at its Done has not taken it.
TEST_F(DownloadSessionTest, RefusedDoneFailsTheDownload)
{
    sim::SimDeviceConfig loader = Loader();
    loader.faults = {MakeFault("nack", kOrvDone, 2)};
    bus.Plug(loader, false);
    Run(Board());
    const auto lines = records.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "10/255/0 Done CMD failed"), lines.end());
    EXPECT_EQ(Finals(), std::vector<std::string>{"6/12/0 Image DownLoad Failed..."});
}

// The fourth empty reply before the boot loader says it is busy ends the
// burn wait with a failure; the session still closes the exchange.
TEST_F(DownloadSessionTest, FourthEmptyReplyOfTheBurnWaitFails)
{
    sim::SimDeviceConfig loader = Loader();
    sim::SimMessage idle;
    idle.idle = true;
    loader.burnScripts[Id("FBFD")] = {idle, idle, idle, idle, idle};
    bus.Plug(loader, false);
    Run(Board());
    EXPECT_EQ(Finals(), std::vector<std::string>{"6/12/0 Image DownLoad Failed..."});
    // Four polls; the round after the fourth empty reply ends the wait.
    const std::string log = FailedLog("1-2");
    EXPECT_EQ(Occurrences(log, "\r\nBurning GetOrvMessage....\r\n"), 4u);
    EXPECT_NE(log.find("\r\nBurning nRetryCount=4....\r\n"), std::string::npos);
    size_t disconnects = 0;
    for (const auto& t : bus.Trace())
        disconnects += t.direction == 'W' && t.bytes == orvtest::Frame(kOrvDisconnect, 0);
    EXPECT_EQ(disconnects, 1u);
}

// Erasing all flash: the display grows by the flash type's step each second
// of the busy wait and stops at 99 until the burn report says it is done.
TEST_F(DownloadSessionTest, EraseDisplayStepsByFlashTypeAndStopsAt99)
{
    struct Case {
        int32_t flashType;
        uint32_t eraseSize;
        std::vector<int32_t> shown;
    };
    const Case cases[] = {
        {4, 0, {0, 96, 99, 99, 99}},
        {2, 32u << 20, {0, 0, 1, 1, 2}},
        {2, 16u << 20, {0, 1, 2, 3, 5}},
        {0, 0, {0, 49, 98, 99, 99}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.flashType << " " << c.eraseSize);
        engine.reset();
        const size_t before = records.Count();
        sim::SimDeviceConfig loader = Loader();
        loader.port = std::to_string(10 + before);
        sim::SimMessage idle;
        idle.idle = true;
        loader.burnScripts[Id("FBFD")] = {{0, 1, false}, {4, c.eraseSize, false}, {0, 4, false}, idle, idle,
                                          {0, 6, false},   {0, 2, false}};
        bus.Plug(loader, false);
        InstanceParam param = Board();
        param.FlashType = c.flashType;
        param.Command = InstanceParam::kEraseAll;
        Run(param);
        const auto all = records.Records();
        std::vector<int32_t> shown;
        for (size_t i = before; i < all.size(); ++i)
            if (all[i].kind == 14)
                shown.push_back(all[i].value);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(records.Lines().back(), "8/0/100 BootLoader DownLoad Successfully");
    }
}

// What the device says while it burns, and what the user is shown for it.
// Each row burns the board's FBF image on a boot loader of its own and
// follows its records (in order, others may come between) and its port log.
struct BurnRow {
    const char* name;
    int32_t platform;
    int32_t productionMode;
    std::vector<sim::SimMessage> script;
    bool passes;
    std::vector<std::string> records;
    std::vector<std::string> logLines;
};

sim::SimMessage Note(uint32_t code)
{
    return {0, code};
}

sim::SimMessage Code(uint8_t code)
{
    return {code, 0};
}

// Busy, then `seconds` polls with nothing to say.
std::vector<sim::SimMessage> BusyFor(size_t seconds)
{
    std::vector<sim::SimMessage> script(seconds + 1, sim::SimMessage(0, 0, true));
    script[0] = Note(1);
    return script;
}

// A fuse record as a boot loader in production mode reports it: kind 5,
// the OEM key hash at 10, the device UID at 42, BR mode at 50, the MMC
// serial number at 54, the chip id at 58 and the revision at 60 (offsets in
// the reply).
sim::SimMessage FuseRecord()
{
    Bytes data(56, 0);
    data[0] = 5;
    const auto put = [&](size_t at, uint32_t word) {
        const Bytes w = Le32(word);
        std::copy(w.begin(), w.end(), data.begin() + long(at - 6));
    };
    for (uint32_t i = 0; i < 8; ++i)
        put(10 + 4 * i, 0xA0B0C0D0 + i);
    put(42, 0x12345678);
    put(46, 0x9ABCDEF0);
    put(50, 3);
    put(54, 0xCAFE0001);
    put(58, 0x1802);  // chip id 0x1802, revision 0
    data[60 - 6] = 0xA1;
    return sim::SimMessage(data);
}

TEST_F(DownloadSessionTest, BurnReportsOfTheDeviceDecideTheBoard)
{
    const uint32_t fbfSize = uint32_t(fbf.size());
    const sim::SimMessage busy = Note(1), ready = Note(2), progress{2, fbfSize};
    const std::string fuseText =
        "16/0/0 \nFuse Information:ChipId:0x1802,RevisionID:0xA1,BRMode:3,MMCSerialNumber:0xCAFE0001,"
        "DeviceUID:123456789ABCDEF0,OEMKeyHash:A0B0C0D0A0B0C0D1A0B0C0D2A0B0C0D3A0B0C0D4A0B0C0D5A0B0C0D6"
        "A0B0C0D7\n";
    const std::string mode3 = "16/0/0 User set production mode option to burn and read fuse Info with burning flash";
    const std::string mode3Log = "Burn and Read fuse with burning flash flag is set in FBF file\r\n";
    const BurnRow rows[] = {
        {"production mode 3, the fuses burned", 19, 3,
         {busy, Note(9), FuseRecord(), Note(10), progress, ready},
         true,
         {mode3, "10/0/0 Platform Fuse Operation Start", fuseText, "10/0/0 Platform Fuse Operation Done",
          "11/0/100 Burning Flash", "10/0/0 Burning flash Successfully ", "8/0/100 BootLoader DownLoad Successfully"},
         {mode3Log, "\r\nBurnning flash Successfully\r\n"}},
        {"production mode 3, the fuse operation never done", 19, 3,
         {busy, Note(9), FuseRecord(), progress, ready},
         false,
         {mode3, "10/0/0 Platform Fuse Operation Start", fuseText,
          "17/0/0 User set fuse operation but OBM operate fuse failed...",
          "17/255/0 User set fuse operation but OBM operate fuse failed...",
          "10/255/0 ValidateFuseOperation fail 1316", "6/12/0 Image DownLoad Failed..."},
         {mode3Log, "User set fuse operation but OBM operate fuse failed\r\n"}},
        {"an erase nobody asked for, while busy", 19, 0,
         {busy, Note(4), ready},
         false,
         {"10/0/0 Erase All flash begin", "15/21/0 Do unexpected erase all flash in OBM ",
          "10/0/0 Do unexpected erase all flash in OBM ", "10/255/0 ValidateOrvlinkMSGReport fail 1182",
          "6/12/0 Image DownLoad Failed..."},
         {"\r\n Do unexpected erase all flash in OBM\r\n"}},
        {"an erase nobody asked for, before busy", 19, 0,
         {Note(4), busy, ready},
         false,
         {"15/21/0 Do unexpected erase all flash in OBM ", "10/255/0 ValidateOrvlinkMSGReport Fail",
          "6/12/0 Image DownLoad Failed..."},
         {"\r\n Do unexpected erase all flash in OBM\r\n"}},
        {"busy for longer than 300000 ms", 19, 0,
         BusyFor(302),
         false,
         {"10/255/0 Burning flash timeout", "6/12/0 Image DownLoad Failed..."},
         {"\r\nBurning flash timeout\r\n"}},
        // Platform type 1 reports its state in the kind byte: 7 burning, 8
        // done; the estimate grows by 2000000 bytes every 2 s.
        {"platform 1 burns", 1, 0,
         {Code(7), Code(7), Code(7), Code(8)},
         true,
         {"11/0/0 Burning Flash", "11/0/0 Burning Flash", "11/0/63 Burning Flash", "11/0/100 Burning Flash",
          "11/0/100 Burning Flash", "10/0/0 Burning flash Successfully ", "8/0/100 BootLoader DownLoad Successfully"},
         {"\r\nBurning flash Successfully\r\n"}},
        {"platform 1 leaves its burn loop on 12 and is done later", 1, 0,
         {Code(7), Code(12), Code(8)},
         true,
         {"10/0/0 Burning flash Successfully ", "8/0/100 BootLoader DownLoad Successfully"},
         {"\r\nBurning flash Successfully\r\n"}},
        {"platform 1 error code", 1, 0,
         {Code(0xA5)},
         false,
         {"10/255/0 Abort because of MESSAGE ERRORCODE  ERROR CODE: A5\n", "6/12/0 Image DownLoad Failed..."},
         {"\r\nAbort because of MESSAGE ERRORCODE \r\n ERROR CODE: A5\r\n"}},
        {"platform 1 error code while burning", 1, 0,
         {Code(7), Code(7), Code(0xE9)},
         false,
         {"11/0/0 Burning Flash", "10/255/0 Abort because of MESSAGE ERRORCODE  ERROR CODE: E9\n",
          "6/12/0 Image DownLoad Failed..."},
         {"\r\nAbort becasue of MESSAGE ERRORCODE \r\n ERROR CODE: E9\r\n"}},
        {"platform 1 asks for a disconnect", 1, 0,
         {Code(5)},
         false,
         {"10/0/0 Abort in Burning flash,PlatformDisconnect ", "10/255/0 Abort in Burning flash,PlatformDisconnect ",
          "6/12/0 Image DownLoad Failed..."},
         {"\r\nPlatformDisconnect,Abort in Burning flash\r\n"}},
    };
    int port = 20;
    for (const BurnRow& row : rows) {
        SCOPED_TRACE(row.name);
        engine.reset();
        const size_t before = records.Count();
        sim::SimDeviceConfig loader = Loader();
        if (row.platform == 1) {
            loader.version = "3211";
            loader.date = 0x06242009;
            loader.processor = "BRTD";
        }
        loader.port = std::to_string(++port);
        loader.burnScripts[Id("FBFD")] = row.script;
        bus.Plug(loader, false);
        InstanceParam param = Board();
        param.PlatformType = row.platform;
        param.ProductionMode = row.productionMode;
        Run(param);
        std::vector<std::string> lines = records.Lines();
        lines.erase(lines.begin(), lines.begin() + long(before));
        size_t at = 0;
        for (const std::string& expected : row.records) {
            const auto found = std::find(lines.begin() + long(at), lines.end(), expected);
            ASSERT_NE(found, lines.end()) << "missing, or out of order: " << expected;
            at = size_t(found - lines.begin()) + 1;
        }
        EXPECT_EQ(Finals().back(), row.records.back());
        const bool burnedOk =
            std::find(lines.begin(), lines.end(), "10/0/0 Burning flash Successfully ") != lines.end();
        EXPECT_EQ(burnedOk, row.passes);
        const std::string portName = "1-" + loader.port;
        const std::string log = row.passes ? it::ReadText(folder / (portName + ".log")) : FailedLog(portName);
        for (const std::string& line : row.logLines)
            EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}
// A platform-1 board pulled out as its burn report starts has not burned:
// the failed message read fails the board instead of ending the wait as
// if it had passed.
TEST_F(DownloadSessionTest, PlatformOneBoardPulledOutWhileBurningFails)
{
    sim::SimDeviceConfig loader = Loader();
    loader.version = "3211";
    loader.date = 0x06242009;
    loader.processor = "BRTD";
    loader.burnScripts[Id("FBFD")] = {{7, 0}, {7, 0}, {8, 0}};
    // The ninth message poll: the eight before it are the ready and pending
    // polls of the type question and the two images.
    loader.faults = {MakeFault("unplug", kOrvGetMessage, 9)};
    bus.Plug(loader, false);
    InstanceParam param = Board();
    param.PlatformType = 1;
    Run(param);
    EXPECT_EQ(Finals(), std::vector<std::string>{"6/12/0 Image DownLoad Failed..."});
    const auto lines = records.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "10/255/0 GetOrvMessage failed before burning flash"),
              lines.end());
    EXPECT_NE(FailedLog("1-2").find("\r\nGetOrvMessage failed before burning flash\r\n"), std::string::npos);
}
// A platform-1 board that says it burns and then never says more holds its
// station no longer than the 300 s a burn may take; as with every expired
// burn wait, what the board was given stands.
TEST_F(DownloadSessionTest, PlatformOneBurnLoopEndsWithTheBurnWait)
{
    sim::SimDeviceConfig loader = Loader();
    loader.version = "3211";
    loader.date = 0x06242009;
    loader.processor = "BRTD";
    // After the script the board answers every poll with its ready state.
    loader.burnScripts[Id("FBFD")] = {{7, 0}, {7, 0}};
    bus.Plug(loader, false);
    InstanceParam param = Board();
    param.PlatformType = 1;
    const uint64_t start = clock.NowMs();
    Run(param);
    EXPECT_EQ(Finals(), std::vector<std::string>{"8/0/100 BootLoader DownLoad Successfully"});
    const auto lines = records.Lines();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "10/0/0 Burning flash Successfully "), lines.end());
    const uint64_t waited = clock.NowMs() - start;
    EXPECT_GE(waited, 300000u);
    EXPECT_LT(waited, 305000u);
}

namespace fastpipe {

// The board's image bytes as each simulated flash took them, by port: the
// boot ROM's DKB, then the boot loader's FBF image, each exactly once.
void ExpectBoardBurnedOnce(const std::vector<sim::SimDevice*>& devices, const Bytes& dkb, const Bytes& fbf,
                           size_t boards)
{
    std::map<std::string, int> roms, loaders;
    for (const sim::SimDevice* device : devices) {
        const bool rom = device->Config().persona == sim::Persona::BootRom;
        ASSERT_EQ(device->Images().size(), 2u) << device->Path();
        EXPECT_EQ(device->Images()[1].bytes, rom ? dkb : fbf) << device->Path();
        EXPECT_TRUE(device->Errors().empty()) << device->Path();
        ++(rom ? roms : loaders)[device->Config().port];
    }
    EXPECT_EQ(roms.size(), boards);
    EXPECT_EQ(loaders.size(), boards);
    for (const auto& [port, count] : roms)
        EXPECT_EQ(count, 1) << port;
    for (const auto& [port, count] : loaders)
        EXPECT_EQ(count, 1) << port;
}

}  // namespace fastpipe

// Two boards come up as boot ROMs, return as boot loaders and take their FBF
// image through the reader thread's buffers: one in packages of 64 KiB, one
// in whole 1 MiB buffers with a short last package.
TEST_F(DownloadSessionTest, TwoBootRomsBurnWithFastDownloadInPackagesOf64KiBAnd1MiB)
{
    sim::SimDeviceConfig small = Loader();
    small.chunk = 0x10000;
    bus.Plug(RomThen(small), false);
    sim::SimDeviceConfig whole = Loader();
    whole.chunk = 1u << 20;
    whole.port = "3";
    sim::SimDeviceConfig rom = RomThen(whole);
    rom.port = "3";
    bus.Plug(rom, false);
    Run(Board(), 2);
    EXPECT_EQ(Finals(), (std::vector<std::string>{"8/0/100 BootLoader DownLoad Successfully",
                                                  "8/0/100 BootLoader DownLoad Successfully"}));
    fastpipe::ExpectBoardBurnedOnce(bus.Devices(), dkb, fbf, 2);
    for (const char* port : {"1-2", "1-3"}) {
        const std::string log = it::ReadText(folder / (std::string(port) + ".log"));
        EXPECT_NE(log.find("\r\n*******NOTE:: Fast Download is NOW activated!\r\n"), std::string::npos) << port;
        EXPECT_NE(log.find("\r\nReadDownloadFileThread return....\r\n"), std::string::npos) << port;
        EXPECT_NE(log.find("Last Data\r\n"), std::string::npos) << port;
    }
    EXPECT_NE(it::ReadText(folder / "1-2.log").find("Fast download PackageSize: 0x10000\r\n"), std::string::npos);
    EXPECT_NE(it::ReadText(folder / "1-3.log").find("Fast download PackageSize: 0x100000\r\n"), std::string::npos);
    // The run keeps the waits of every freed board's pipe: each boot loader
    // takes its TIM in one package, then 3 MiB + 77 bytes in 49 packages of
    // 64 KiB or in 4 of 1 MiB; each package is waited for once.
    const FastDownloadStats waits = Engine().FastDownloadWaits();
    EXPECT_EQ(waits.packages, (1u + 49u) + (1u + 4u));
    EXPECT_EQ(waits.fullWaits, waits.packages);
    EXPECT_LE(waits.blockedWaits, waits.fullWaits);
    EXPECT_LE(waits.firstBlocked, waits.blocked);
}

// A board pulled out while its flash burns fails alone: the other board
// passes and keeps its plain log.
TEST_F(DownloadSessionTest, UnplugMidBurnFailsThatDeviceAlone)
{
    bus.Plug(Loader(), false);
    sim::SimDeviceConfig pulled = Loader();
    pulled.port = "3";
    pulled.faults = {MakeFault("unplug", kOrvGetMessage, 9)};
    bus.Plug(pulled, false);
    Run(Board(), 2);
    std::vector<std::string> finals;
    for (const DownloadNotification& r : records.Records())
        if (r.kind == 6 || r.kind == 8)
            finals.push_back(std::string(r.portName) + " " + std::to_string(r.kind));
    std::sort(finals.begin(), finals.end());
    EXPECT_EQ(finals, (std::vector<std::string>{"1-2 8", "1-3 6"}));
    const std::string failedLog = FailedLog("1-3");
    EXPECT_NE(failedLog.find("\r\nEnter Burning flash....\r\n"), std::string::npos);
    EXPECT_NE(failedLog.find("\r\nAbnormal Termination in BootLoader\r\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(folder / "1-2.log"));
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename().string().find("_1-2_failed"), std::string::npos);
}

// A board pulled out while its image goes in packages: the failing Data
// command ends the reader thread, and the board fails alone.
TEST_F(DownloadSessionTest, UnplugMidFastDownloadEndsTheReaderThread)
{
    sim::SimDeviceConfig pulled = Loader();
    pulled.chunk = 0x10000;
    // The third package of the FBF image (the TIM went in one).
    pulled.faults = {MakeFault("unplug", kOrvData, 4)};
    bus.Plug(pulled, false);
    Run(Board());
    EXPECT_EQ(Finals(), std::vector<std::string>{"6/12/0 Image DownLoad Failed..."});
    const auto lines = records.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "10/255/0 Data CMD failed 2770"), lines.end());
    const std::string log = FailedLog("1-2");
    EXPECT_NE(log.find("\r\nData CMD failed\r\n"), std::string::npos);
    EXPECT_NE(log.find("\r\nReadDownloadFileThread return....\r\n"), std::string::npos);
    const auto devices = bus.Devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]->Images().size(), 1u);
}

// A full rack: 32 boards in one run, each served once, none lost.
TEST_F(DownloadSessionTest, ThirtyTwoBoardsInOneRunAllPassOnceEach)
{
    constexpr int kBoards = 32;
    // Small images: the test is about serving every board once, not speed.
    WriteBinFile(64 * 1024 + 77);
    for (int i = 0; i < kBoards; ++i) {
        sim::SimDeviceConfig loader = Loader();
        loader.port = std::to_string(10 + i);
        loader.chunk = 0x10000;
        sim::SimDeviceConfig rom = RomThen(loader);
        rom.port = loader.port;
        bus.Plug(rom, false);
    }
    Run(Board(), kBoards);
    std::set<std::string> passedPorts;
    std::set<int32_t> numbers;
    size_t passed = 0, failed = 0;
    for (const DownloadNotification& r : records.Records()) {
        if (r.kind == 8) {
            ++passed;
            passedPorts.insert(r.portName);
            numbers.insert(r.deviceNumber);
        }
        failed += r.kind == 6;
    }
    EXPECT_EQ(passed, size_t(kBoards));
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(passedPorts.size(), size_t(kBoards));
    EXPECT_EQ(numbers.size(), size_t(kBoards));
    fastpipe::ExpectBoardBurnedOnce(bus.Devices(), dkb, fbf, kBoards);
}

// Records, in one order, when each board was opened and when the engine
// first wrote to it. An open takes 20 ms of real time, so that a board
// started before the others are opened has the time to begin; the order
// alone is judged, never the time.
class StartOrder final : public UsbBackend {
public:
    explicit StartOrder(UsbBackend& inner) : m_inner(inner) {}
    int ScanUsbDevices(std::vector<UsbDevNode>& nodes, size_t capacity) override
    {
        return m_inner.ScanUsbDevices(nodes, capacity);
    }
    bool OpenUsbDevice(UsbDevNode& node) override
    {
        Note(std::string("open ") + node.path);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return m_inner.OpenUsbDevice(node);
    }
    bool CloseUsbDevice(UsbDevNode& node) override { return m_inner.CloseUsbDevice(node); }
    int UsbBulkRead(UsbDevNode& node, uint8_t* buffer, int length, unsigned timeoutMs) override
    {
        return m_inner.UsbBulkRead(node, buffer, length, timeoutMs);
    }
    int UsbBulkWrite(UsbDevNode& node, const uint8_t* buffer, int length, unsigned timeoutMs) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_written.insert(node.path).second)
                m_order.push_back(std::string("write ") + node.path);
        }
        return m_inner.UsbBulkWrite(node, buffer, length, timeoutMs);
    }
    std::vector<std::string> Order()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_order;
    }

private:
    void Note(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_order.push_back(line);
    }
    UsbBackend& m_inner;
    std::mutex m_mutex;
    std::set<std::string> m_written;
    std::vector<std::string> m_order;
};

// The boards present at the start begin together: none is asked anything
// before the scan has opened every one, so a board at work never takes the
// processor from the scan of the boards after it.
TEST_F(DownloadSessionTest, BoardsPresentAtTheStartBeginAfterTheScanOpenedThemAll)
{
    constexpr int kBoards = 8;
    WriteBinFile(4096 + 77);
    for (int i = 0; i < kBoards; ++i) {
        sim::SimDeviceConfig loader = Loader();
        loader.port = std::to_string(10 + i);
        bus.Plug(loader, false);
    }
    StartOrder order(backend);
    burnhold_engine::EngineEnvironment env = Environment();
    env.backend = &order;
    engine = std::make_unique<CDownloadEngineWin>(env);
    Run(Board(), kBoards);
    engine.reset();
    const std::vector<std::string> lines = order.Order();
    ASSERT_EQ(lines.size(), size_t(2 * kBoards));
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind(i < kBoards ? "open " : "write ", 0), 0u) << i << ": " << lines[i];
}

// ---- hostile boards ----------------------------------------------------------

struct HostileRow {
    const char* what;
    std::function<void(sim::SimDeviceConfig&)> make;
    // The board's reads see nothing, 200 ms of real time each, and its
    // question is checked to hold no other board.
    bool silent = false;
    bool upload = false;
};

void PrintTo(const HostileRow& row, std::ostream* out)
{
    *out << row.what;
}

sim::SimFault Every(const char* type, int cmd)
{
    return MakeFault(type, cmd, 0);
}

class HostileBoardTest : public DownloadSessionTest {
protected:
    // The engine goes before the bus it was given.
    ~HostileBoardTest() override { engine.reset(); }

    // Ports 2 (hostile) and 3 (good) present at the start, port 4 (good)
    // arriving 3 s later.
    struct Outcome {
        std::map<std::string, std::vector<int32_t>> kinds;  // ends (6, 8) and kind 4 by port
        std::vector<std::string> order;                      // "port kind" of those records
        uint64_t stopMs = 0;                                 // TerminateBL on the paced clock
        // Of each board that passed, at its first kind 8: its own time
        // (sim::BoardTimes) and the time its bytes took on the bus.
        std::map<std::string, uint64_t> ownUs;
        std::map<std::string, uint64_t> transferUs;
    };

    // USB full speed, about 1 MB/s: a board's bytes take most of its time.
    static constexpr double kBusBytesPerSecond = 1e6;
    // What a good board spends beside its bytes, on the virtual clock, its
    // protocol's steps: the burn wait, which pauses 2 s between its polls
    // while the flash burns (the simulated board burns within the first
    // pause; an upload has none), and a margin of 50 ms for the exchanges
    // of the other steps, which take no time of their own on the simulated
    // bus. Far below what a hostile board could hold it for: a silent
    // question (10 s), a write never taken (1 s slices), a "not ready"
    // board (its tries of 10 ms).
    static constexpr uint64_t kBurnWaitUs = 2000000;
    static constexpr uint64_t kStepsMarginUs = 50000;

    InstanceParam UploadBoard()
    {
        InstanceParam param;
        param.PlatformType = 19;
        param.FlashType = 0;
        param.FlashPageSize = 2048;
        param.Command = InstanceParam::kUpload;
        auto area = std::make_unique<UploadDataSpec>();
        area->Partition = 3;
        area->Offset = 16;
        area->DataSize = 0x10000;
        area->OutputFile = folder / "area.bin";
        area->FirstPiece = 1;
        param.UploadAreas.push_back(std::move(area));
        return param;
    }

    // The engine on a bus of kBusBytesPerSecond whose boards' own times are
    // kept apart.
    void MakeTimedEngine()
    {
        times = std::make_unique<sim::BoardTimes>(clock, backend, bus.Hotplug(), kBusBytesPerSecond);
        burnhold_engine::EngineEnvironment env = Environment();
        env.backend = &times->Backend();
        env.hotplug = &times->Hotplug();
        env.callback = [this](void*, int, DownloadNotification* record) {
            if (record->kind == 8) {
                std::lock_guard<std::mutex> lock(endsMutex);
                const std::string port = record->portName;
                const std::string& path = paths[port];
                if (ownUs.emplace(port, times->OwnUs(path)).second)
                    transferUs[port] = times->TransferUs(times->Bytes(path));
            }
            records.Add(*record);
        };
        engine = std::make_unique<CDownloadEngineWin>(env);
    }

    Outcome Serve(const InstanceParam& param, size_t goodBoards)
    {
        for (sim::SimDevice* device : bus.Devices())
            paths[std::to_string(device->Config().bus) + "-" + device->Config().port] = device->Path();
        if (!engine)
            MakeTimedEngine();
        Outcome out;
        const size_t before = records.Count();
        EXPECT_TRUE(Engine().InitializeBL(&param)) << EngineLog();
        // Only against a board that never ends; the engine's own time is
        // virtual.
        // The good boards have passed and their threads are done: what
        // TerminateBL waits for is the hostile board alone.
        EXPECT_TRUE(WaitFor([&] {
            size_t passed = 0;
            const auto all = records.Records();
            for (size_t i = before; i < all.size(); ++i)
                passed += all[i].kind == 8;
            return passed >= goodBoards && Engine().DeviceCount() <= 1;
        })) << EngineLog();
        // The stop is measured in paced time: a device's waits take their
        // time, so a test thread held back by a loaded machine does not see
        // waits the engine never made.
        clock.SetPaced(true);
        const uint64_t start = clock.NowMs();
        const auto realStart = std::chrono::steady_clock::now();
        EXPECT_TRUE(Engine().TerminateBL());
        out.stopMs = clock.NowMs() - start;
        clock.SetPaced(false);
        // Only against a stop that waits outside the clock.
        EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(30));
        const auto all = records.Records();
        for (size_t i = before; i < all.size(); ++i) {
            const DownloadNotification& r = all[i];
            if (r.kind != 4 && r.kind != 6 && r.kind != 8)
                continue;
            out.kinds[r.portName].push_back(r.kind);
            out.order.push_back(std::string(r.portName) + " " + std::to_string(r.kind));
        }
        std::lock_guard<std::mutex> lock(endsMutex);
        out.ownUs = ownUs;
        out.transferUs = transferUs;
        return out;
    }

    // The board ended within the time of its own bytes and its protocol's
    // pauses: no other board held it.
    static void ExpectOwnTime(const Outcome& out, const std::string& port, uint64_t burnWaitUs = kBurnWaitUs)
    {
        ASSERT_EQ(out.ownUs.count(port), 1u) << port;
        const uint64_t transfer = out.transferUs.at(port);
        EXPECT_GT(transfer, 0u) << port;
        EXPECT_LE(out.ownUs.at(port), transfer + burnWaitUs + kStepsMarginUs)
            << port << ": " << out.ownUs.at(port) << " us of its own, its bytes " << transfer << " us";
    }

    std::unique_ptr<sim::BoardTimes> times;
    std::mutex endsMutex;
    std::map<std::string, std::string> paths;  // port name -> node path
    std::map<std::string, uint64_t> ownUs;
    std::map<std::string, uint64_t> transferUs;
};

const HostileRow kHostileRows[] = {
    {"SilentFromThePreamble", [](auto&) {}, true},
    {"NotReadyToEveryMessageRequest", [](auto& c) { c.busyPolls = 1000000; }},
    {"AWriteNeverTaken", [](auto& c) { c.faults = {MakeFault("stall", kOrvData, 2)}; }},
    {"Babbling", [](auto& c) {
         sim::SimFault f = Every("babble", kOrvSelectImage);
         f.bytes = 8;
         c.faults = {f};
     }},
    // Every message a notification, never busy, ready or a disconnect.
    {"ChatteringMessages", [](auto& c) {
         sim::SimFault f = Every("message", kOrvGetMessage);
         f.messages = {{0, 6}};
         c.faults = {f};
     }},
    {"StallingMidImage", [](auto& c) {
         c.fast = false;
         c.faults = {MakeFault("drop", kOrvData, 3)};
     }},
    {"UnpluggedMidFastDownload", [](auto& c) {
         c.chunk = 0x10000;
         c.faults = {MakeFault("unplug", kOrvData, 4)};
     }},
    {"UnpluggedMidUpload", [](auto& c) { c.faults = {MakeFault("unplug", kOrvUploadData, 2)}; }, false, true},
};

class HostileRowTest : public HostileBoardTest, public ::testing::WithParamInterface<HostileRow> {};

// A hostile board beside two good ones, one present at the start and one
// arriving 3 s later: the good ones are served to the end whatever the
// hostile one does, which fails alone with a record and a failure log, and
// TerminateBL returns within 2 s.
TEST_P(HostileRowTest, FailsAloneBesideGoodOnes)
{
    const HostileRow& row = GetParam();
    WriteBinFile(256 * 1024 + 77);
    sim::SimDeviceConfig hostile = Loader();
    row.make(hostile);
    const std::string hostilePath = bus.Plug(hostile, false).Path();
    if (row.silent)
        backend.Silence(hostilePath, 200);
    sim::SimDeviceConfig present = Loader();
    present.port = "3";
    bus.Plug(present, false);
    sim::SimDeviceConfig arriving = Loader();
    arriving.port = "4";
    bus.Plug(arriving, true, 3000);

    const Outcome out = Serve(row.upload ? UploadBoard() : Board(), 2);
    EXPECT_LE(out.stopMs, 2000u);
    for (const char* port : {"1-3", "1-4"}) {
        ASSERT_FALSE(out.kinds.count(port) == 0) << port;
        EXPECT_EQ(out.kinds.at(port).back(), 8) << port;
        ExpectOwnTime(out, port, row.upload ? 0 : kBurnWaitUs);
        EXPECT_TRUE(std::filesystem::exists(folder / (std::string(port) + ".log"))) << port;
    }
    ASSERT_FALSE(out.kinds.count("1-2") == 0);
    const auto& hostileKinds = out.kinds.at("1-2");
    EXPECT_EQ(hostileKinds.back(), 6);
    EXPECT_EQ(std::count(hostileKinds.begin(), hostileKinds.end(), 8), 0);
    EXPECT_NE(FailedLog("1-2"), "");
    if (row.silent) {
        // Both good boards were typed while the silent one was still being
        // asked.
        const auto at = [&](const std::string& line) {
            return std::find(out.order.begin(), out.order.end(), line) - out.order.begin();
        };
        EXPECT_LT(at("1-3 4"), at("1-2 6"));
        EXPECT_LT(at("1-4 4"), at("1-2 6"));
    }
    if (row.upload) {
        const auto wire = UploadBoard().UploadAreas.front()->WirePart();
        EXPECT_TRUE(it::ReadFile(folder / "area.bin") == sim::UploadStream(wire.data(), 2048, 512));
    }
    EXPECT_EQ(Engine().DeviceCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileRowTest, ::testing::ValuesIn(kHostileRows),
                         [](const auto& info) { return std::string(info.param.what); });

// A full rack with one silent board: the other 31 pass.
TEST_F(HostileBoardTest, ThirtyOneOfThirtyTwoBoardsPassBesideASilentOne)
{
    constexpr int kBoards = 32;
    WriteBinFile(64 * 1024 + 77);
    std::string silentPath;
    for (int i = 0; i < kBoards; ++i) {
        sim::SimDeviceConfig loader = Loader();
        loader.port = std::to_string(10 + i);
        loader.chunk = 0x10000;
        const std::string path = bus.Plug(loader, false).Path();
        if (i == 0)
            silentPath = path;
    }
    backend.Silence(silentPath, 200);
    const Outcome out = Serve(Board(), kBoards - 1);
    EXPECT_LE(out.stopMs, 2000u);
    size_t passed = 0;
    for (const auto& [port, kinds] : out.kinds)
        passed += kinds.back() == 8;
    EXPECT_EQ(passed, size_t(kBoards - 1));
    for (const auto& [port, kinds] : out.kinds)
        if (port != "1-10")
            ExpectOwnTime(out, port);
    ASSERT_FALSE(out.kinds.count("1-10") == 0);
    EXPECT_EQ(out.kinds.at("1-10").back(), 6);
    EXPECT_NE(FailedLog("1-10"), "");
}

}  // namespace
}  // namespace bhtest

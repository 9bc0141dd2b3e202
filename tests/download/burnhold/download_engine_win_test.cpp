/*
 * Checks the engine without plugging in a board: which records it passes to the program, how a run
 * starts, logs and stops, and how image files become checked lists. Tests share one fixture
 * engine; after engine.reset() the next Engine() call works on a new one, while the notifier's
 * recorded texts carry on. Some tests go through InitializeBL and TerminateBL, others call a
 * single step and first set by hand the state a run would have set, such as the platform or the
 * open log. A download turns paths into lists of entries, checking that the files are there, and
 * the TIM check then reads the files and matches their ids.
 */
#include "engine_fixture.h"

#include "imagetools/base/bin_file_writer.h"

#include <cstring>
#include <filesystem>

#include <sys/stat.h>

namespace bhtest {
namespace {

using burnhold_engine::ImageSet;
using orvtest::Cat;
using orvtest::Id;
using orvtest::Le32;

using DownloadEngineWinTest = EngineTest;

// Delivery by mode and device type; nothing once stopped. In multi-device
// mode a board that fails before it runs its boot loader still shows: its
// abort record is delivered.
TEST_F(DownloadEngineWinTest, RecordsReachTheProgramByModeAndDeviceType)
{
    struct Case {
        bool singleDevice;
        int32_t type;
        bool stopped;
        size_t delivered;
    };
    // In multi-device mode types 0 and 1 get one of the three calls through and type 2 gets all
    // three. The last row shows that stopped outweighs the rest: type 2, whose records pass even
    // in multi-device mode, then delivers nothing.
    const Case cases[] = {
        {false, 0, false, 1}, {false, 1, false, 1}, {false, 2, false, 3},
        {true, 0, false, 3},  {true, 1, false, 3},  {true, 2, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.singleDevice << " type " << c.type << " stopped " << c.stopped);
        CDownloadEngineWin& e = Engine();
        e.singleDevice = c.singleDevice;
        e.stopped = c.stopped;
        DeviceContextWin device;
        device.deviceType = c.type;
        // The engine and the record list last through all rows, so a row counts just what its own
        // three calls add.
        const size_t before = records.Count();
        e.Notify(&device, 10, "text");
        e.NotifyResult(&device, 6, "text", 12);
        e.NotifyDeviceError(&device, "text", 7);
        EXPECT_EQ(records.Count() - before, c.delivered);
    }
}

TEST_F(DownloadEngineWinTest, RecordsCarryNumberValueResultAndReports)
{
    CDownloadEngineWin& e = Engine();
    DeviceContextWin loader;
    loader.deviceType = 2;
    loader.bootLoaderNumber = 3;
    // Both numbers are set and differ, so the 3 expected below proves that a type 2 device reports
    // bootLoaderNumber and not bootRomNumber.
    loader.bootRomNumber = 9;
    loader.portName = "1-2.3";
    loader.startTime = 1700000000;
    loader.badBlockReport[0] = 20;
    loader.crcReport[4] = 1;
    // 150 is above the top of the range, and the record must carry 100 instead.
    e.Notify(&loader, 5, "Programming", 150);
    e.NotifyResult(&loader, 6, "Abnormal", 12);
    e.NotifyDeviceError(&loader, "error", 0x9B);

    const auto r = records.Records();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].deviceNumber, 3);
    EXPECT_EQ(r[0].value, 100);
    EXPECT_EQ(r[0].result, 0);
    EXPECT_STREQ(r[0].portName, "1-2.3");
    EXPECT_EQ(r[0].startTime, 1700000000);
    EXPECT_EQ(r[0].badBlockReport[0], 20);
    EXPECT_EQ(r[0].crcReport[4], 1);
    EXPECT_EQ(r[1].kind, 6);
    EXPECT_EQ(r[1].result, 12);
    EXPECT_EQ(r[1].value, 0);
    // The device still holds 20 here, so the zero shows that a result record leaves the reports
    // out while a progress record copies them.
    EXPECT_EQ(r[1].badBlockReport[0], 0);
    // The call sets kind 15 and result 21 itself and puts the caller's code in value. 0x9B is 155,
    // so the limit of 100 seen on progress values does not apply to it.
    EXPECT_EQ(r[2].kind, 15);
    EXPECT_EQ(r[2].result, 21);
    EXPECT_EQ(r[2].value, 0x9B);

    // A boot ROM's record carries its boot-ROM number and no reports.
    e.singleDevice = true;
    DeviceContextWin rom;
    rom.deviceType = 1;
    rom.bootRomNumber = 4;
    rom.badBlockReport[0] = 20;
    // Delivered only because singleDevice was set above. In multi-device mode a boot ROM's
    // progress is held back, and back() would then still be the loader's last record.
    e.Notify(&rom, 10, "rom");
    EXPECT_EQ(records.Records().back().deviceNumber, 4);
    EXPECT_EQ(records.Records().back().badBlockReport[0], 0);
}

// Makes small parameters that InitializeBL accepts: an upload run needs no image files on disk,
// and the one default area gets past the check for an empty list. The given command bits are added
// to kUpload.
InstanceParam UploadParam(int32_t flashType, uint32_t command)
{
    InstanceParam param;
    param.FlashType = flashType;
    param.Command = InstanceParam::kUpload | command;
    param.UploadAreas.push_back(std::make_unique<UploadDataSpec>());
    return param;
}

TEST_F(DownloadEngineWinTest, BurnRateFollowsFlashTypeAndErase)
{
    struct Case {
        int32_t flashType;
        uint32_t command;
        int32_t rate;
    };
    // An erase, or bit 0x10, matters for flash type 2 alone among these rows, lowering its rate
    // from 80 to 50. Type 1 keeps 8000 with or without kEraseAll.
    const Case cases[] = {{0, 0, 1000},    {4, 0, 1000},  {1, 0, 8000}, {2, InstanceParam::kEraseAll, 50},
                          {2, 0x10, 50},   {2, 0, 80},    {5, 0, 80},   {1, InstanceParam::kEraseAll, 8000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flashType);
        const InstanceParam param = UploadParam(c.flashType, c.command);
        ASSERT_TRUE(Engine().InitializeBL(&param));
        EXPECT_EQ(Engine().burnRate, c.rate);
        // One engine serves all rows, so each start is paired with a stop before the next
        // InitializeBL picks a new rate.
        EXPECT_TRUE(Engine().TerminateBL());
    }
}

TEST_F(DownloadEngineWinTest, InitializeAndTerminateWriteTheRunLog)
{
    const InstanceParam param = UploadParam(0, 0);
    ASSERT_TRUE(Engine().InitializeBL(&param));
    EXPECT_TRUE(Engine().running);
    EXPECT_TRUE(Engine().TerminateBL());
    // A second stop goes through the teardown again on empty state.
    EXPECT_TRUE(Engine().TerminateBL());
    EXPECT_TRUE(Engine().stopped);
    // The whole text is compared, so this also checks that neither stop adds a line: the log ends
    // with the success line of the start.
    EXPECT_EQ(EngineLog(),
              "Begin to initialize OrvlinkDownload parameter\r\nPrepare UpLoadDataSpecList for dump flash\r\n"
              "InitializeBL OrvlinkDownload parameter succeed!\r\n");
}

TEST_F(DownloadEngineWinTest, RunLogThatCannotBeMadeRefusesTheRun)
{
    // A directory of that name cannot be opened for writing, whatever rights the test runs with,
    // so creating the log has to fail.
    std::filesystem::create_directory(folder / "BHD.log");
    const InstanceParam param = UploadParam(0, 0);
    EXPECT_FALSE(Engine().InitializeBL(&param));
    EXPECT_EQ(notifier.Texts(), std::vector<std::string>{"Create BHD.log file failed"});
}

// A link planted under BHD.log is never followed and a FIFO there never
// holds the start: the run is refused as for a log that cannot be made, and
// the link's target stays as it was.
TEST_F(DownloadEngineWinTest, RunLogThroughALinkOrAFifoIsRefused)
{
    it::TempDir elsewhere;
    it::WriteText(elsewhere / "target", "precious");
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link");
        // Clears what the previous pass planted, since mkfifo and create_symlink both fail on a
        // name that exists. Removing a link takes the link and not its target, and finding nothing
        // to remove is no error.
        std::filesystem::remove(folder / "BHD.log");
        // A plain blocking open of a FIFO for writing waits for a reader, and none ever comes
        // here, so such an open would hang the test rather than fail it.
        if (fifo)
            ASSERT_EQ(::mkfifo((folder / "BHD.log").c_str(), 0600), 0);
        else
            std::filesystem::create_symlink(elsewhere / "target", folder / "BHD.log");
        const InstanceParam param = UploadParam(0, 0);
        EXPECT_FALSE(Engine().InitializeBL(&param));
        EXPECT_EQ(notifier.Texts().back(), "Create BHD.log file failed");
        // Stopping has to succeed after a refused start too; the next pass then tries the same
        // engine again.
        EXPECT_TRUE(Engine().TerminateBL());
    }
    EXPECT_EQ(it::ReadText(elsewhere / "target"), "precious");
}

TEST_F(DownloadEngineWinTest, UploadWithoutAreasIsRefused)
{
    InstanceParam param = UploadParam(0, 0);
    param.UploadAreas.clear();
    EXPECT_FALSE(Engine().InitializeBL(&param));
    EXPECT_EQ(notifier.Texts(), std::vector<std::string>{" Upload area list is NULL"});
    // The box text is logged without a line end, so the failure line follows directly on it.
    EXPECT_NE(EngineLog().find(" Upload area list is NULL"
                               "prepareDumpFlashParam failed.\r\n"),
              std::string::npos)
        << EngineLog();
}

// ---- image lists -----------------------------------------------------------

// A file of the given bytes in the test folder; returns its path.
std::string Put(const it::TempDir& dir, const std::string& name, const Bytes& bytes)
{
    it::WriteFile(dir / name, bytes);
    return dir / name;
}

// Keeps the order of the entries, so a comparison with an expected vector checks the sequence as
// well as the members.
std::vector<uint32_t> Ids(const ImageSet& set)
{
    std::vector<uint32_t> ids;
    for (const auto& entry : set.entries)
        ids.push_back(entry.id);
    return ids;
}

class ImageListTest : public EngineTest {
protected:
    // Offers every kind of boot-ROM image plus one FBF set, so what lands in a list is the
    // engine's choice and not a lack of files. The one-byte contents are enough for preparation,
    // which checks presence, but would not pass the TIM check.
    InstanceParam DownloadParam(int32_t platform)
    {
        InstanceParam param;
        param.PlatformType = platform;
        param.DkbTimPath = Put(folder, "dkb_tim.bin", {1});
        param.DkbImagePath = Put(folder, "dkb.bin", {2});
        param.ObmImagePath = Put(folder, "obm.bin", {3});
        param.QsmImagePath = Put(folder, "qsm.bin", {4});
        param.TzImagePath = Put(folder, "tzi.bin", {5});
        auto set = std::make_unique<FbfSet>();
        set->Files = {Put(folder, "ntim.bin", {6}), Put(folder, "fbf.bin", {7})};
        set->DdrPid = "0x1f08";
        set->EmmcSize = "0x400000000";
        set->VendorDdrCount = 2;
        set->EmmcSizeCount = 3;
        param.FbfSets.push_back(std::move(set));
        return param;
    }
    bool Prepare(const InstanceParam& param)
    {
        CDownloadEngineWin& e = Engine();
        // InitializeBL is not run here, so the engine's own platform has to be set before the
        // call.
        e.platformType = param.PlatformType;
        return e.PrepareDownloadImage(param);
    }
};

TEST_F(ImageListTest, BootRomListDependsOnThePlatform)
{
    struct Case {
        int32_t platform;
        std::vector<uint32_t> ids;
    };
    // The TIM and DKBI lead every list. Platform 2 adds OBMI and QSMI, 10 adds QSMI and TZII, 19
    // adds TZII, and 9 adds nothing although all the files are there.
    const Case cases[] = {
        {2, {Id("TIMH"), Id("DKBI"), Id("OBMI"), Id("QSMI")}},
        {10, {Id("TIMH"), Id("DKBI"), Id("QSMI"), Id("TZII")}},
        {9, {Id("TIMH"), Id("DKBI")}},
        {19, {Id("TIMH"), Id("DKBI"), Id("TZII")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform);
        engine.reset();
        ASSERT_TRUE(Prepare(DownloadParam(c.platform)));
        ASSERT_EQ(Engine().bootRomLists.size(), 1u);
        EXPECT_EQ(Ids(*Engine().bootRomImageList), c.ids);
    }
}

TEST_F(ImageListTest, EveryFbfSetBecomesAnImageSet)
{
    InstanceParam param = DownloadParam(9);
    for (int i = 0; i < 2; ++i) {
        auto set = std::make_unique<FbfSet>();
        set->Files = {Put(folder, "ntim" + std::to_string(i), {6})};
        set->DdrPid = std::to_string(i);
        // Differs from the 2 of the first set, so the multiDdrCount of 2 expected below shows that
        // later sets do not change it.
        set->VendorDdrCount = 7;
        param.FbfSets.push_back(std::move(set));
    }
    ASSERT_TRUE(Prepare(param));
    const CDownloadEngineWin& e = Engine();
    ASSERT_EQ(e.fbfImageSets.size(), 3u);
    EXPECT_EQ(e.bootRomLists.size(), 1u);
    EXPECT_EQ(e.multiDdrCount, 2);
    EXPECT_EQ(e.multiEmmcCount, 3);
    EXPECT_EQ(e.fbfImageSets[0]->entries.size(), 2u);
    EXPECT_EQ(e.fbfImageSets[0]->ddrId, "0x1f08");
    EXPECT_EQ(e.fbfImageSets[0]->emmcSize, "0x400000000");
    // The single boot-ROM list takes its DDR id from the first FBF set. The sets keep their given
    // order, so index 2 is the one made with i equal to 1.
    EXPECT_EQ(e.bootRomLists[0]->ddrId, "0x1f08");
    EXPECT_EQ(e.fbfImageSets[2]->ddrId, "1");
}

TEST_F(ImageListTest, MissingFilesRefuseTheRunExceptTheSecurityCoreImage)
{
    InstanceParam param = DownloadParam(2);
    // This absence is reported but does not stop the preparation, and the entry stays at the end
    // of the list with its path.
    param.QsmImagePath = folder / "absent_qsm.bin";
    ASSERT_TRUE(Prepare(param));
    EXPECT_EQ(notifier.Texts(), std::vector<std::string>{"QSM Bin file " + param.QsmImagePath + " is not exist "});
    EXPECT_EQ(Engine().bootRomImageList->entries.back().name, param.QsmImagePath);

    struct Case {
        // A pointer to member lets one loop break a different path on each pass while the other
        // files stay present.
        std::string InstanceParam::*path;
        const char* text;
    };
    for (const Case& c : {Case{&InstanceParam::DkbTimPath, "DKB Tim header file %s is not exist "},
                          Case{&InstanceParam::DkbImagePath, "DKB Bin file %s is not exist "},
                          Case{&InstanceParam::ObmImagePath, "OBM Bin file %s is not exist "}}) {
        engine.reset();
        RecordingNotifier fresh;
        InstanceParam broken = DownloadParam(2);
        broken.*c.path = folder / "gone.bin";
        // Resetting the engine does not empty the notifier, so the count is taken first to prove
        // that a refusal shows exactly one box.
        const size_t before = notifier.Texts().size();
        EXPECT_FALSE(Prepare(broken));
        std::string text = c.text;
        text.replace(text.find("%s"), 2, folder / "gone.bin");
        ASSERT_EQ(notifier.Texts().size(), before + 1);
        EXPECT_EQ(notifier.Texts().back(), text);
    }
    engine.reset();
    InstanceParam broken = DownloadParam(9);
    // Added after two files that exist, so a set is refused even if just its last file is missing.
    broken.FbfSets.front()->Files.push_back(folder / "gone.fbf");
    EXPECT_FALSE(Prepare(broken));
    EXPECT_EQ(notifier.Texts().back(), "File " + folder / "gone.fbf" + " can't exist\n");
}

TEST_F(ImageListTest, SetsMadeOfContainerEntriesNeedNoFiles)
{
    CBinFileWriter writer;
    ASSERT_TRUE(writer.Open("wb", folder.path()));
    ASSERT_TRUE(writer.Write("\x01", 1, 1, "/tmp/ntim.bin"));
    ASSERT_TRUE(writer.Write("\x02", 1, 1, "/tmp/system.fbf"));
    // The index has to be written before LoadIndex can read it; the engine then knows both entries
    // by the names given above.
    ASSERT_TRUE(writer.WriteIndex());
    CDownloadEngineWin& e = Engine();
    ASSERT_TRUE(e.binFile.LoadIndex(folder / "BinFile.bin"));
    // No boot-ROM paths are set, and that is accepted as well. The names in the set match
    // container entries, which stand in for files on disk.
    InstanceParam param;
    param.PlatformType = 9;
    auto set = std::make_unique<FbfSet>();
    set->Files = {"/tmp/ntim.bin", "/tmp/system.fbf"};
    param.FbfSets.push_back(std::move(set));
    EXPECT_TRUE(Prepare(param));
    EXPECT_TRUE(notifier.Texts().empty());
}

TEST_F(ImageListTest, JtagImagesComeInTheirOrder)
{
    InstanceParam param = DownloadParam(10);
    param.JtagKeyFilePath = Put(folder, "jtag.key", {8});
    ASSERT_TRUE(Engine().PrepareEnabledJtagImages(param));
    EXPECT_EQ(Ids(Engine().jtagImageList), (std::vector<uint32_t>{Id("TIMH"), Id("OBMI"), Id("TZII")}));
    // The DKB image file is listed under the id OBMI here; ObmImagePath is not the one used,
    // though it is set.
    EXPECT_EQ(Engine().jtagImageList.entries[1].name, param.DkbImagePath);
    EXPECT_EQ(Engine().jtagKeyFile, param.JtagKeyFilePath);

    param.TzImagePath.clear();
    // The TZ image is optional. The second call gives two entries, not five, so it replaces the
    // earlier list instead of adding to it.
    ASSERT_TRUE(Engine().PrepareEnabledJtagImages(param));
    EXPECT_EQ(Ids(Engine().jtagImageList), (std::vector<uint32_t>{Id("TIMH"), Id("OBMI")}));

    param.JtagKeyFilePath.clear();
    EXPECT_FALSE(Engine().PrepareEnabledJtagImages(param));
    param.DkbTimPath.clear();
    // The key path is still empty, so both are missing now. The message is about the TIM header,
    // which shows that it is checked before the key.
    EXPECT_FALSE(Engine().PrepareEnabledJtagImages(param));
    EXPECT_EQ(notifier.Texts(), (std::vector<std::string>{"Miss JtagKeyFile in re-enabled jtag.",
                                                           "Miss Timheader image in re-enabled jtag."}));
}

// ---- the TIM check -----------------------------------------------------------

// An image entry: its id in front of the data.
Bytes Image(const char* id)
{
    // The TIM check takes an image's id from these first bytes, so the file name plays no part. In
    // the log lines expected below, DKBI appears as 0X444B4249, its four characters read from the
    // high byte down.
    return Cat(Le32(Id(id)), {0xAA, 0xBB, 0xCC, 0xDD, 0xEE});
}

TEST_F(DownloadEngineWinTest, TimCheckRefusesListsThatDoNotMatchTheirTim)
{
    const std::vector<uint32_t> timObm = {Id("TIMH"), Id("OBMI")};
    const std::string obm = Put(folder, "obm", Image("OBMI"));
    const std::string dkb = Put(folder, "dkb", Image("DKBI"));
    // The TIM still claims two images, but with its last 8 bytes gone the second 60-byte record no
    // longer fits.
    Bytes cut = Tim(timObm, 0x30101, 60);
    // erase, not resize: g++ 12 takes a shrinking resize for a growing one
    // once this body is inlined with its neighbours and warns.
    cut.erase(cut.end() - 8, cut.end());
    struct Case {
        const char* name;
        Bytes tim;
        std::vector<std::string> others;
        bool ok;
        std::string line;
    };
    // The TIM counts itself: two listed images mean the TIM plus one other file. The row without a
    // DKBI file passes obm twice to make three files for three records, which gets it past the
    // count check to the id check. The cut TIM gives the count message although two files match
    // its two images.
    const Case cases[] = {
        {"matching", Tim(timObm, 0x30101, 60), {obm}, true, ""},
        {"64-byte records", Tim(timObm, 0x30200, 64), {obm}, true, ""},
        {"96-byte records", Tim(timObm, 0x30400, 96), {obm}, true, ""},
        {"108-byte records", Tim(timObm, 0x30500, 108), {obm}, true, ""},
        {"unknown version", Tim(timObm, 0x30100, 60), {obm}, false, "\r\nTim Version is unknown:0X30100\r\n"},
        {"count differs", Tim(timObm, 0x30101, 60), {obm, dkb}, false,
         "Number of Images listed in TIM is 2, but provide image number is\r\n"},
        {"image not in the TIM", Tim(timObm, 0x30101, 60), {dkb}, false,
         "Tim don't contain ImageId 0X444B4249, imageFile:" + dkb},
        {"TIM image without file", Tim({Id("TIMH"), Id("OBMI"), Id("DKBI")}, 0x30101, 60), {obm, obm}, false,
         "Tim contains imageId 0X444B4249, but the image file don't exist."},
        {"records past the TIM", cut, {obm}, false, "Number of Images listed in TIM is 2, but provide image number is\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.reset();
        CDownloadEngineWin& e = Engine();
        // Opened by hand because InitializeBL is not run. Mode wb empties the file, so a row finds
        // only its own lines.
        e.engineLog = std::fopen((folder / "BHD.log").c_str(), "wb");
        std::vector<std::unique_ptr<ImageSet>> lists;
        lists.push_back(std::make_unique<ImageSet>());
        // Ids start as 0 and are filled in by the check from the file contents, as the TIMH
        // expected after a success shows.
        lists[0]->entries.push_back({0, Put(folder, "tim", c.tim)});
        for (const std::string& other : c.others)
            lists[0]->entries.push_back({0, other});
        EXPECT_EQ(e.downloadImageList(lists), c.ok);
        std::fclose(e.engineLog);
        // Closing flushes the text so that it can be read back, and the null keeps the engine from
        // holding a closed stream when it is reset.
        e.engineLog = nullptr;
        if (!c.ok)
            EXPECT_NE(it::ReadText(folder / "BHD.log").find(c.line), std::string::npos)
                << it::ReadText(folder / "BHD.log");
        else
            EXPECT_EQ(lists[0]->entries[0].id, Id("TIMH"));
    }
}

TEST_F(DownloadEngineWinTest, TimCheckNeedsExactlyOneTim)
{
    CDownloadEngineWin& e = Engine();
    e.engineLog = std::fopen((folder / "BHD.log").c_str(), "wb");
    std::vector<std::unique_ptr<ImageSet>> lists;
    lists.push_back(std::make_unique<ImageSet>());
    lists[0]->entries.push_back({0, Put(folder, "obm", Image("OBMI"))});
    EXPECT_FALSE(e.downloadImageList(lists));
    const std::string tim = Put(folder, "tim", Tim({Id("TIMH"), Id("OBMI")}, 0x30101, 60));
    // The same file twice is enough to be refused: TIMs are counted by entry, not by distinct
    // path.
    lists[0]->entries = {{0, tim}, {0, tim}};
    EXPECT_FALSE(e.downloadImageList(lists));
    std::fclose(e.engineLog);
    e.engineLog = nullptr;
    // Both calls wrote to one open log, so the exact text shows one line for each refusal, in call
    // order.
    EXPECT_EQ(it::ReadText(folder / "BHD.log"),
              "\r\nA Tim image file was not supplied! Exiting program.\r\nFind two Tim image in downloadImageList\r\n");
}

TEST_F(DownloadEngineWinTest, DownloadWhoseBootRomTimFailsShowsItsBox)
{
    InstanceParam param;
    param.PlatformType = 9;
    param.DkbTimPath = Put(folder, "dkb_tim", Tim({Id("TIMH"), Id("DKBI")}, 0x30101, 60));
    // The file exists but carries the id OBMI where the TIM lists DKBI, so preparation by path
    // succeeds and only the later parse fails.
    param.DkbImagePath = Put(folder, "dkb", Image("OBMI"));
    auto set = std::make_unique<FbfSet>();
    // This TIM lists only itself, so the set is complete with a single file and the DKB mismatch
    // is the one thing wrong.
    set->Files = {Put(folder, "ntim", Tim({Id("TIMH")}, 0x30101, 60))};
    param.FbfSets.push_back(std::move(set));
    EXPECT_FALSE(Engine().InitializeBL(&param));
    EXPECT_EQ(notifier.Texts(), std::vector<std::string>{"Parse DKB Tim failed"});
    // The preparation line comes before the parse line, which proves that the run got past the
    // file checks before it was refused.
    EXPECT_NE(EngineLog().find("Prepared download image\r\n\r\nParse DKB Tim image.\r\n"), std::string::npos);
    EXPECT_NE(EngineLog().find("Parse DKB Tim failed.\r\n"), std::string::npos);
}

}  // namespace
}  // namespace bhtest

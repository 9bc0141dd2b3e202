// Starting a run from the BLF frame: the upload pieces, the questions
// before a run, the preparation through the tool interface and what the
// engine is handed.
#include "burnhold/core/download_start.h"

#include "burnhold/core/blf_document_state.h"
#include "burnhold/support/document_fixture.h"
#include "imagetools/imgprep/instance_param.h"
#include "imagetools/toolapi/tool_entries.h"

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

using namespace downloadstart;

// Keeps what the engine was handed.
class CapturingEngine : public DownloadEngine {
public:
    // Copies what the checks need out of param while the call lasts, the upload pieces by value,
    // so a test can read them after StartDownload has returned and whatever becomes of param. The
    // piece list is cleared first because one engine serves several starts in a test, while the
    // start counter keeps growing.
    bool InitializeBL(const InstanceParam* param) override
    {
        ++starts;
        command = param->Command;
        singleDevice = param->SingleDevice;
        pageSize = param->FlashPageSize;
        flashType = param->FlashType;
        platformType = param->PlatformType;
        fbfSets = param->FbfSets.size();
        user = param->CallbackUser.get();
        jtagKeyFile = param->JtagKeyFilePath;
        dkbTim = param->DkbTimPath;
        pieces.clear();
        for (const auto& piece : param->UploadAreas)
            pieces.push_back(*piece);
        return result;
    }
    bool TerminateBL() override { return true; }

    // The answer the next start gets. Setting it to false plays an engine that refuses, which
    // StartDownload has to report as 0.
    bool result = true;
    int starts = 0;
    uint32_t command = 0;
    // The -1 defaults mark fields no start has written yet, since 0 is a real value for them: a
    // run for multiple devices hands over singleDevice 0.
    int32_t singleDevice = -1;
    uint32_t pageSize = 0;
    int32_t flashType = -1;
    int32_t platformType = -1;
    size_t fbfSets = 0;
    void* user = nullptr;
    std::string jtagKeyFile, dkbTim;
    std::vector<UploadDataSpec> pieces;
};

// Builds one area as the upload list would hold it. The high argument extends the 32-bit size
// upwards, so size 0 with high 1 means 0x100000000 bytes, not an empty area.
std::unique_ptr<UploadDataSpec> Area(uint32_t offset, uint32_t size, uint8_t high = 0)
{
    auto area = std::make_unique<UploadDataSpec>();
    area->Offset = offset;
    area->DataSize = size;
    area->LengthHighByte = high;
    area->OutputFile = "flash.bin";
    return area;
}

struct Piece {
    uint32_t offset, size;
    uint8_t first;
};

// Cuts a single area and reduces each piece to the fields that differ between pieces. What has to
// be the same on all of them is checked here on the way. It expects the split to succeed, so a
// refused piece size has to be tested by calling SplitUploadAreas directly.
std::vector<Piece> Split(uint32_t pieceSize, bool in512, std::unique_ptr<UploadDataSpec> area)
{
    std::vector<std::unique_ptr<UploadDataSpec>> areas;
    areas.push_back(std::move(area));
    UploadAreaList out;
    EXPECT_TRUE(SplitUploadAreas(areas, pieceSize, in512, out));
    std::vector<Piece> pieces;
    for (const auto& piece : out) {
        EXPECT_EQ(piece->PieceCount, uint8_t(out.size()));
        EXPECT_EQ(piece->LengthHighByte, 0);
        EXPECT_EQ(piece->OutputFile, "flash.bin");
        pieces.push_back({piece->Offset, piece->DataSize, piece->FirstPiece});
    }
    return pieces;
}

// Lets EXPECT_EQ compare whole vectors of pieces. It has to stay in the same namespace as Piece,
// because the comparison inside std::vector finds it only by argument-dependent lookup.
bool operator==(const Piece& a, const Piece& b)
{
    return a.offset == b.offset && a.size == b.size && a.first == b.first;
}

TEST(UploadPiecesTest, PieceSizeByPlatform)
{
    // The room taken off depends on the platform: 0x2000000 - 0x1D00000 leaves 0x300000 for 6 and
    // 15, while 0x4000000 - 0x2200000 gives 0x1E00000 for 9.
    EXPECT_EQ(UploadPieceSize(0x2000000, 6), 0x1D00000u);
    EXPECT_EQ(UploadPieceSize(0x2000000, 15), 0x1D00000u);
    EXPECT_EQ(UploadPieceSize(0x4000000, 9), 0x2200000u);
    // Below the room the loader needs it wraps, and is rounded down.
    EXPECT_EQ(UploadPieceSize(0x100000, 9), 0xFE300000u);
    // The subtraction is done in 32 bits: 0x100123 - 0x1E00000 wraps to 0xFE300123, and the
    // rounding drops the 0x123.
    EXPECT_EQ(UploadPieceSize(0x100123, 9), 0xFE300000u);
    // Just above the room for platform 9 only 0x1FF bytes are left, which round down to 0. That is
    // the value SplitUploadAreas must refuse.
    EXPECT_EQ(UploadPieceSize(0x1E001FF, 9), 0u);
}

TEST(UploadPiecesTest, AreasAreCutIntoPieces)
{
    // Two full pieces cover 0x3A00000 of the 0x5000000 bytes, so the last one gets 0x1600000. In
    // 512-byte units a piece moves the offset by 0x1D00000 / 0x200 = 0xE800, hence 0x100, 0xE900,
    // 0x1D100, while the sizes stay in bytes.
    const uint32_t p = 0x1D00000;
    EXPECT_EQ(Split(p, false, Area(0, 0x5000000)),
              (std::vector<Piece>{{0, p, 1}, {0x1D00000, p, 0}, {0x3A00000, 0x1600000, 0}}));
    // Offsets in 512-byte units: the area starts at byte 0x20000.
    EXPECT_EQ(Split(p, true, Area(0x100, 0x5000000)),
              (std::vector<Piece>{{0x100, p, 1}, {0xE900, p, 0}, {0x1D100, 0x1600000, 0}}));
    // An area of exactly one piece size gives one piece and no empty one behind it. Its offset
    // need not be aligned.
    EXPECT_EQ(Split(p, false, Area(0x1234, p)), (std::vector<Piece>{{0x1234, p, 1}}));
    // A wrapped piece size splits nothing of a realistic size.
    EXPECT_EQ(Split(0xFE300000, false, Area(0, 0x5000000)), (std::vector<Piece>{{0, 0x5000000, 1}}));
    // Byte 15 holds the length's high bits: 4 GiB in 142 pieces, none of
    // them carrying the high byte on.
    const auto big = Split(p, false, Area(0, 0, 1));
    ASSERT_EQ(big.size(), 142u);
    // Summed in 64 bits, because the expected total of 0x100000000 would wrap to 0 in a uint32_t.
    uint64_t total = 0;
    for (const Piece& piece : big)
        total += piece.size;
    EXPECT_EQ(total, uint64_t(1) << 32);
    EXPECT_EQ(big.back().offset, uint32_t(141) * p);
}

TEST(UploadPiecesTest, PieceSizeZeroIsRefused)
{
    std::vector<std::unique_ptr<UploadDataSpec>> areas;
    areas.push_back(Area(0, 0x1000));
    UploadAreaList out;
    // With a piece size of 0 the cut could never advance through the area, so the call reports
    // failure and hands out no pieces.
    EXPECT_FALSE(SplitUploadAreas(areas, 0, false, out));
    EXPECT_TRUE(out.empty());
}

TEST(UploadPiecesTest, FlashFamilyAndPageSize)
{
    struct Row {
        const char* family;
        int32_t type;
        const char* dataArea;
        uint32_t page;
    };
    for (const Row& row : {Row{"SPI-NAND", 4, "0x800", 2048}, Row{"NAND", 0, "2048", 2048}, Row{"eMMC", 1, "512", 0},
                           Row{"SPI-NOR", 2, "0x800", 0}, Row{"x8_NAND_BCH", 0, "0x1000", 4096},
                           Row{"FLASH", -1, "", 0}}) {
        // SPI-NAND has a type of its own, while x8_NAND_BCH shares type 0 with plain NAND. A
        // family that is not known gives -1.
        EXPECT_EQ(UploadFlashFamilyType(row.family), row.type) << row.family;
        BlfInfo info;
        info.Flash_Family = row.family;
        info.Data_Area_Size = row.dataArea;
        // The page size is the data area size, read as hexadecimal with 0x and as decimal without,
        // so "0x800" and "2048" agree. It counts for the NAND families only: SPI-NOR gives 0 in
        // spite of its "0x800".
        EXPECT_EQ(PageSizeOf(info), row.page) << row.family;
    }
}

class StartDownloadTest : public bhtest::DocumentFixture {
protected:
    void SetUp() override
    {
        bhtest::UseProgramFolder();
        Open("example");
        // The example board burns its fuses too; these runs burn flash only.
        Frame().productionMode = 0;
    }
    // Runs the start with the fixture's prompter and engine. The result is 1 when the engine took
    // the run and 0 when a question, a check or the engine stopped it. The multiple flag reaches
    // the engine inverted, as SingleDevice.
    int Start(bool multiple = false)
    {
        return StartDownload(*doc, StartServices{prompter, engine, multiple, false, user, GetDownloadTempFolder()});
    }

    CapturingEngine engine;
    int token = 0;
    // The aliasing constructor with an empty owner makes a pointer that refers to token but never
    // deletes it. It serves only to recognise the same address in the engine.
    std::shared_ptr<void> user{std::shared_ptr<void>(), &token};
};

TEST_F(StartDownloadTest, ADownloadWithoutAutoSaveLeavesTheBlfAsItWas)
{
    const std::string before = it::ReadText(blf);
    // The time stamp is kept besides the text, since rewriting the file with the same content
    // would leave the text equal.
    const auto stamp = fs::last_write_time(blf);
    EXPECT_EQ(Start(true), 1);
    EXPECT_EQ(engine.starts, 1);
    EXPECT_EQ(engine.command & (InstanceParam::kUpload | InstanceParam::kJtagReenable), 0u);
    EXPECT_EQ(engine.singleDevice, 0);
    EXPECT_EQ(engine.pageSize, 0u);
    EXPECT_EQ(engine.fbfSets, 1u);
    EXPECT_EQ(engine.user, &token);
    EXPECT_EQ(it::ReadText(blf), before);
    EXPECT_EQ(fs::last_write_time(blf), stamp);
    EXPECT_FALSE(fs::exists(fs::path(GetDownloadTempFolder()) / kTempBlfName));
    // The engine refusing is a start that failed.
    engine.result = false;
    EXPECT_EQ(Start(), 0);
    EXPECT_EQ(engine.singleDevice, 1);
}

TEST_F(StartDownloadTest, ProductionModesAskFirst)
{
    struct Row {
        int32_t mode;
        const char* question;
        bhctl::BoxAnswer answer;
        int result;
    };
    const char* flashAndFuse =
        "Do you really want to Enter into Production mode? BHD will burn flash and burn fuse in this mode!";
    const char* fuseOnly =
        "Do you really want to Enter into Production mode? BHD will burn fuse but don't burn flash in this mode!";
    // A row without a question expects no box at all. Modes 1 and 3 share one text and 4 and 6 the
    // other, and answering No ends the run before the engine is reached.
    for (const Row& row : {Row{1, flashAndFuse, bhctl::BoxAnswer::No, 0}, Row{3, flashAndFuse, bhctl::BoxAnswer::No, 0},
                           Row{4, fuseOnly, bhctl::BoxAnswer::No, 0}, Row{6, fuseOnly, bhctl::BoxAnswer::Yes, 1},
                           Row{2, nullptr, bhctl::BoxAnswer::Yes, 1}, Row{5, nullptr, bhctl::BoxAnswer::Yes, 1}}) {
        Frame().productionMode = row.mode;
        if (row.question != nullptr)
            prompter.ExpectAsk(row.question, row.answer, bhctl::BoxIcon::Warning);
        const int before = engine.starts;
        EXPECT_EQ(Start(), row.result) << row.mode;
        // The engine counts over all rows, so the difference is compared. The result of 0 or 1 is
        // also the number of starts the row may cause.
        EXPECT_EQ(engine.starts - before, row.result) << row.mode;
        EXPECT_EQ(Frame().blfInfo.ProductionMode, row.result == 1 ? row.mode : Frame().blfInfo.ProductionMode);
    }
}

TEST_F(StartDownloadTest, PartialDownloadWithEraseAllIsRefused)
{
    // One disabled image is enough to make the download partial, and erase mode 1 is the erase-all
    // option it collides with.
    ASSERT_TRUE(List().SetImageEnableById("OSLO", false));
    Frame().eraseMode = 1;
    prompter.ExpectShow("Partial download isn't paralleled with EraseAll option!", bhctl::BoxIcon::None);
    EXPECT_EQ(Start(), 0);
    EXPECT_EQ(engine.starts, 0);
}

TEST_F(StartDownloadTest, ReliableDataImagesAreAskedAbout)
{
    auto rbli = std::make_unique<CImageDescription>();
    rbli->SetImageIdTag(CTimLib::TagToHex("RBLI"));
    rbli->SetImageEnable(true);
    Frame().timDescriptor.AddImage(std::move(rbli));
    const char* erase = "Do you really want to ERASE VRD data(RF Calibration/IMEI) with Erase all option? if "
                        "not,please disable RBLI or RBLR image and remove erase all option!!! ";
    const char* rewrite = "Do you really want to Rewrite VRD data(RF Calibration/IMEI)with RBLI or RBLR iamges are "
                          "enable option? if not,BHD will disable  RBLI or RBLR automtically for you and enter into "
                          "download!!! ";
    // The two questions treat No differently. With erase all it stops the run, while without it
    // the run goes on and the image is left out.
    Frame().eraseMode = 1;
    prompter.ExpectAsk(erase, bhctl::BoxAnswer::No, bhctl::BoxIcon::Warning);
    EXPECT_EQ(Start(), 0);
    Frame().eraseMode = 0;
    prompter.ExpectAsk(rewrite, bhctl::BoxAnswer::No, bhctl::BoxIcon::Warning);
    EXPECT_EQ(Start(), 1);
    // Declining disabled the image for the run.
    for (const auto& image : Frame().blfInfo.TimDescriptor->GetImageList()) {
        if (image->GetImageId() == "RBLI") {
            EXPECT_FALSE(image->GetImageEnable());
        }
    }
}

TEST_F(StartDownloadTest, AutoSaveWritesTheBlfAndChecksThePpSetting)
{
    Open("board_emmc_maps.blf");
    // Opening another document brings its own frame state, so the production mode cleared in SetUp
    // has to be cleared again, or its question could come first.
    Frame().productionMode = 0;
    Frame().blfInfo.PlatformType = 13;
    Frame().autoSaveBlf = true;
    prompter.ExpectAsk("Your Blf configuration is not match this version BHD,you'd better to ask BHD/OBM owner to "
                       "have a support for that . otherwise if you start, Device maybe can't boot since PPSetting "
                       "location issue, do you want to continue to download? ",
                       bhctl::BoxAnswer::No, bhctl::BoxIcon::Warning);
    EXPECT_EQ(Start(), 0);
    EXPECT_EQ(engine.starts, 0);
    // Without Auto Save nothing is asked (whatever the preparation gives).
    Frame().autoSaveBlf = false;
    Start();
}

TEST_F(StartDownloadTest, UploadHandsThePiecesToTheEngine)
{
    Frame().upload = true;
    // The board's own platform is kept for the second half of the test. Platform 6 is set in
    // between to get pieces of 0x2000000 - 0x300000 = 0x1D00000 bytes.
    const int16_t platform = Frame().blfInfo.PlatformType;
    Frame().blfInfo.Max_Upload_Split_Size = 0x2000000;
    Frame().blfInfo.PlatformType = 6;
    Frame().uploadAreas.push_back(Area(0x100, 0x5000000));
    Frame().uploadAreas.push_back(Area(0x0, 0x1000));
    EXPECT_EQ(Start(), 1);
    EXPECT_EQ(engine.command, uint32_t(InstanceParam::kUpload));
    EXPECT_EQ(engine.flashType, 1);
    EXPECT_EQ(engine.platformType, 6);
    EXPECT_EQ(engine.fbfSets, 0u);
    // The first area gives three pieces and the small one a single piece. FirstPiece starts again
    // with each area, but PieceCount is the total over both areas.
    ASSERT_EQ(engine.pieces.size(), 4u);
    EXPECT_EQ(engine.pieces[2].Offset, 0x1D100u);
    EXPECT_EQ(engine.pieces[3].FirstPiece, 1);
    for (const UploadDataSpec& piece : engine.pieces)
        EXPECT_EQ(piece.PieceCount, 4);
    // With a boot-ROM stage the download images are prepared too.
    Frame().blfInfo.PlatformType = platform;
    Frame().uploadWithBootRom = true;
    EXPECT_EQ(Start(), 1);
    EXPECT_EQ(engine.command, uint32_t(InstanceParam::kUpload | InstanceParam::kUploadKeepParams));
    EXPECT_EQ(engine.fbfSets, 1u);
    // A piece size of 0 is refused before anything starts.
    Frame().blfInfo.Max_Upload_Split_Size = 0x1E00100;
    prompter.ExpectShow(kPieceSizeZero, bhctl::BoxIcon::None);
    EXPECT_EQ(Start(), 0);
    EXPECT_EQ(engine.starts, 2);
}

TEST_F(StartDownloadTest, JtagNeedsItsKeyFileAfterTheBlfWasWritten)
{
    Frame().jtag = true;
    // A changed value that shows whether the file on disk was written. It is read back after the
    // refused start, which proves that the BLF is saved before the key file is checked.
    Frame().blfInfo.Max_Upload_Split_Size = 0x1234000;
    prompter.ExpectShow("Miss JtagKeyFile in re-enabled jtag.", bhctl::BoxIcon::None);
    EXPECT_EQ(Start(), 0);
    BlfInfo written;
    ASSERT_TRUE(GetBlfInfo(blf.c_str(), &written));
    EXPECT_EQ(written.Max_Upload_Split_Size, 0x1234000u);
    Frame().jtagKeyFilePath = "/keys/jtag.key";
    EXPECT_EQ(Start(), 1);
    EXPECT_EQ(engine.command, uint32_t(InstanceParam::kJtagReenable));
    EXPECT_EQ(engine.jtagKeyFile, "/keys/jtag.key");
    EXPECT_FALSE(engine.dkbTim.empty());
    EXPECT_EQ(engine.fbfSets, 0u);
}

}  // namespace

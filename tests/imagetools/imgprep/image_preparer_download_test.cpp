// The temp folder of a download end to end: BinFile.bin with its index, the
// FBF files and their NTIM, and the download parameter record.
#include <algorithm>
#include <filesystem>

#include "imagetools/base/bin_file_reader.h"
#include "imagetools/base/bin_file_writer.h"
#include "imagetools/flash/fbf_file.h"
#include "imagetools/imgprep/imgprep_fixture.h"
#include "imagetools/imgprep/instance_param.h"

namespace fs = std::filesystem;
using imgtest::BoardText;
using imgtest::Capture;
using imgtest::Replace;

namespace image_preparer_download_test {

// The engine on the process-wide container, which the FBF writer also uses.
class DownloadTest : public testing::Test {
protected:
    void SetUp() override
    {
        engine = std::make_unique<CImagePreparer>();
        param.reset(AllocInstanceParam());
        engine->SetInstanceParam(param.get());
    }
    void TearDown() override { engine.reset(); }

    // Prepares the temp folder from the board; the printed lines, or the
    // exception's text in `thrown`.
    std::string Prepare(const std::string& text, std::string* thrown)
    {
        blf = imgtest::WriteBoard(boards.path(), text);
        engine->Reset();
        engine->SetDownloadMode(true);
        engine->SetInstanceParam(param.get());
        return Capture([&] { engine->PreTempForDownload(blf); }, thrown);
    }

    std::vector<std::string> Index()
    {
        CBinFileReader reader;
        std::vector<std::string> names;
        EXPECT_TRUE(reader.LoadIndex(engine->m_TempFolder + "/BinFile.bin", names));
        return names;
    }

    std::vector<uint8_t> ReadEntry(const std::string& name)
    {
        return imgtest::SharedContainerEntry(name);
    }

    it::TempDir program;
    it::TempDir boards;
    it::ScopedProgramFolder scoped{program.path()};
    std::unique_ptr<CImagePreparer> engine;
    std::unique_ptr<InstanceParam, decltype(&DeleteInstanceParam)> param{nullptr, &DeleteInstanceParam};
    std::string blf;
};

TEST_F(DownloadTest, Platform13TempFolderHoldsBootImagesTimsAndOneFbfWithItsNtim)
{
    std::string thrown;
    const std::string out = Prepare(BoardText(), &thrown);
    ASSERT_EQ(thrown, "") << out;
    const std::string temp = engine->m_TempFolder + "/";

    // Messages in the order of the steps.
    size_t at = 0;
    for (const char* line : {"\nPreTempForDownload....", "preparing image data.....", "Platform is CORVID2",
                             "Complete to prepare image data.....", "Successfully to generate FBF bin file",
                             "Complete to create NTIM for FBF....",
                             "Successfully to prepare temp folder file for orvlink download"}) {
        const size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << out;
        at = found;
    }

    // The last four bytes of the container are its index offset, and the
    // index lists the DKB TIM, the main TIM, the NTIM, the FBF file and the
    // boot images with their id in front.
    const auto container = it::ReadFile(temp + "BinFile.bin");
    ASSERT_GT(container.size(), 4u);
    EXPECT_LT(imgtest::Le32(container, container.size() - 4), container.size());
    auto names = Index();
    std::sort(names.begin(), names.end());
    for (const char* name : {"DKB_timheader.bin", "FBF_timheader.bin", "FBF_h.bin", "qsm_h.bin", "tz_h.bin"})
        EXPECT_TRUE(std::count(names.begin(), names.end(), temp + name) == 1) << name;
    // The index read back gives every entry the bytes it was written with.
    for (const std::string& name : names) {
        CBinFileReader reader;
        std::vector<std::string> unused;
        ASSERT_TRUE(reader.LoadIndex(temp + "BinFile.bin", unused));
        const auto written = ReadEntry(name);
        std::vector<uint8_t> bytes(written.size());
        EXPECT_EQ(reader.Read(bytes.data(), 1, bytes.size(), name), written.size()) << name;
        EXPECT_EQ(bytes, written) << name;
    }

    // One image set: the NTIM, then the one FBF file named DFBF.
    ASSERT_EQ(engine->m_VendorDdrImageSets.size(), 1u);
    const FbfImageSet& set = *engine->m_VendorDdrImageSets.front();
    ASSERT_EQ(set.Files.size(), 2u);
    EXPECT_EQ(set.Files[0].Path, temp + "FBF_timheader.bin");
    EXPECT_EQ(set.Files[0].Name, "TIMH");
    EXPECT_EQ(set.Files[1].Path, temp + "FBF_h.bin");
    EXPECT_EQ(set.Files[1].Name, "DFBF");

    // The NTIM is signed with the board's key and lists TIMH and FBFD.
    const auto ntim = ReadEntry(temp + "FBF_timheader.bin");
    ASSERT_GT(ntim.size(), 256u);
    EXPECT_TRUE(imgtest::OpensslVerifiesTim(
        ntim, imgtest::PublicPem(boards.path(), imgtest::DataPath("test_ds_rsa2048.pem")), boards.path()));
    EXPECT_EQ(imgtest::Le32(ntim, 44), 2u);         // NumImages
    EXPECT_EQ(imgtest::Le32(ntim, 56), 0x54494D48u);  // TIMH
    EXPECT_EQ(imgtest::Le32(ntim, 60), 0x46424644u);  // next: FBFD
    EXPECT_EQ(imgtest::Le32(ntim, 56 + 96), 0x46424644u);

    // The FBF file, written out of the container with its tag taken off,
    // splits back into the images it was made of, byte for byte.
    const auto entry = ReadEntry(temp + "FBF_h.bin");
    ASSERT_GT(entry.size(), 4u);
    EXPECT_EQ(std::string(entry.begin(), entry.begin() + 4), "DFBF");
    const std::string fbf = boards.path() + "/fbf/FBF.bin";
    fs::create_directories(boards.path() + "/fbf");
    it::WriteFile(fbf, std::vector<uint8_t>(entry.begin() + 4, entry.end()));
    const auto images = imgtest::SplitFbfImages(fbf);
    const std::string b = boards.path() + "/boot/";
    // eMMC addresses count 512-byte blocks.
    const std::map<uint32_t, std::string> expected = {{0x2000, b + "obm.bin"}, {0x2800, b + "qsm.bin"},
                                                      {0x3000, b + "tz.bin"},  {0x4000, b + "uboot.bin"},
                                                      {0x8000, b + "rootfs.bin"}};
    for (const auto& [address, path] : expected) {
        ASSERT_TRUE(images.count(address)) << std::hex << address;
        // The FBF keeps whole words: a last short word is filled up.
        auto got = images.at(address);
        const auto want = it::ReadFile(path);
        EXPECT_EQ(got.size(), (want.size() + 3) / 4 * 4) << path;
        got.resize(want.size());
        EXPECT_EQ(got, want) << path;
    }
    ASSERT_TRUE(images.count(0));  // the main TIM at flash address 0
    const std::string timPath = engine->m_TimDescriptor.GetImageList().front()->GetImageFilePath();
    EXPECT_EQ(images.at(0), fs::exists(timPath) ? it::ReadFile(timPath) : ReadEntry(timPath));

    // The download parameters.
    ASSERT_TRUE(engine->Initilizeparameter());
    ASSERT_EQ(param->FbfSets.size(), 1u);
    const FbfSet& fbfSet = *param->FbfSets.front();
    EXPECT_EQ(std::vector<std::string>(fbfSet.Files.begin(), fbfSet.Files.end()),
              (std::vector<std::string>{temp + "FBF_timheader.bin", temp + "FBF_h.bin"}));
    EXPECT_EQ(fbfSet.DdrPid, "");
    EXPECT_EQ(fbfSet.VendorDdrCount, 0);
    EXPECT_EQ(fbfSet.EmmcSizeCount, 1);
    EXPECT_EQ(param->PlatformType, 13);
    EXPECT_EQ(param->FlashType, 1);
    EXPECT_EQ(param->Command, InstanceParam::kResetBbt);  // Reset_BBT 1, Erase_All_Flash 0
    EXPECT_EQ(param->ProductionMode, 1);
    EXPECT_EQ(param->DkbTimPath, temp + "DKB_timheader.bin");
    EXPECT_EQ(param->DkbImagePath, temp + "Dkb.bin");
    EXPECT_EQ(param->QsmImagePath, temp + "qsm_h.bin");
    EXPECT_EQ(param->TzImagePath, temp + "tz_h.bin");

    // Filling the record leaves the board's settings as they were: a second
    // fill names the same boot images.
    const std::string obm = param->ObmImagePath;
    const BlfSettings settings = engine->m_BlfSettings;
    ASSERT_TRUE(engine->Initilizeparameter());
    for (const auto& [got, want] : {std::pair{param->ObmImagePath, obm}, {param->QsmImagePath, temp + "qsm_h.bin"},
                                    {param->TzImagePath, temp + "tz_h.bin"}, {param->DkbImagePath, temp + "Dkb.bin"}})
        EXPECT_EQ(got, want);
    EXPECT_EQ(engine->m_BlfSettings.ObmImagePath, settings.ObmImagePath);
    EXPECT_EQ(engine->m_BlfSettings.EnginePath1, boards.path() + "/boot/qsm.bin");
    EXPECT_EQ(engine->m_BlfSettings.EnginePath2, boards.path() + "/boot/tz.bin");
}

TEST_F(DownloadTest, CommandBitsFollowTheEraseAndResetSettings)
{
    const struct {
        const char* erase;
        const char* reset;
        uint32_t command;
    } cases[] = {{"1", "0", InstanceParam::kEraseAll}, {"1", "1", InstanceParam::kEraseAll | InstanceParam::kResetBbt}};
    for (const auto& c : cases) {
        std::string text = Replace(BoardText(), "Erase_All_Flash = 0", std::string("Erase_All_Flash = ") + c.erase);
        text = Replace(text, "Reset_BBT = 1", std::string("Reset_BBT = ") + c.reset);
        std::string thrown;
        const std::string out = Prepare(text, &thrown);
        ASSERT_EQ(thrown, "") << out;
        param->Command = 0x40;  // earlier bits are replaced
        ASSERT_TRUE(engine->Initilizeparameter());
        EXPECT_EQ(param->Command, c.command) << c.erase << c.reset;
    }
}

TEST(InstanceParamTest, NewRecordDefaultsAndRelease)
{
    InstanceParam* param = AllocInstanceParam();
    EXPECT_EQ(param->PlatformType, 4);
    EXPECT_EQ(param->FlashType, 5);
    EXPECT_EQ(param->BadBlockRateLimit, 1000000);
    EXPECT_EQ(param->Command, 0u);
    param->FbfSets.push_back(std::make_unique<FbfSet>());
    param->UploadAreas.push_back(std::make_unique<UploadDataSpec>());
    param->DkbImagePath = "x";
    param->Release();
    param->Release();
    EXPECT_TRUE(param->FbfSets.empty());
    EXPECT_TRUE(param->UploadAreas.empty());
    EXPECT_EQ(param->DkbImagePath, "");
    EXPECT_TRUE(DeleteInstanceParam(param));
    EXPECT_TRUE(DeleteInstanceParam(nullptr));
}

TEST_F(DownloadTest, PreforUploadReadsTheAreasAndKeepsOrEmptiesTheSets)
{
    const std::string cfg = boards.path() + "/upload.cfg";
    it::WriteText(cfg,
                  "[Upload_Property]\nBlf_Version = V3.0.0\nFlash_Family = SPI-NAND\nPlatForm_Type = 9\n"
                  "Max_Upload_Size = 0x2000000\nUpload_Area_Nums = 1\n[Upload_Areas_List]\n1_Area_Type = Flash\n"
                  "1_Area_SubType = SPI_Nand_Flash\n1_Area_Partition = 0\n1_Area_Offset = 0x0\n"
                  "1_Area_DataSize = 0x1000\n1_Area_UploadWithSpareArea = 0\n1_Area_UploadData_SaveFile = dump.bin\n");
    const struct {
        uint32_t command;
        size_t sets;  // FBF sets left
        uint32_t after;
    } cases[] = {
        {InstanceParam::kUploadKeepParams, 1, InstanceParam::kUploadKeepParams | InstanceParam::kUpload},
        {0, 0, InstanceParam::kUpload},
    };
    for (const auto& c : cases) {
        engine->Reset();
        param->Release();
        param->FlashType = 1;
        param->Command = c.command;
        param->FbfSets.push_back(std::make_unique<FbfSet>());
        bool ok = false;
        const std::string out = Capture([&] { ok = engine->PreforUpload(cfg); });
        ASSERT_TRUE(ok) << out;
        EXPECT_NE(out.find("\nPreforUpload....\n"), std::string::npos);
        EXPECT_EQ(param->FlashType, 4);  // SPI-NAND from the file
        EXPECT_EQ(param->UploadAreas.size(), 1u);
        EXPECT_EQ(param->FbfSets.size(), c.sets);
        EXPECT_EQ(param->Command, c.after);
    }
    // A file without areas fills nothing.
    const std::string none = boards.path() + "/none.cfg";
    it::WriteText(none, "[Upload_Property]\nBlf_Version = V3.0.0\nUpload_Area_Nums = 0\n");
    engine->Reset();
    param->Release();
    bool ok = true;
    const std::string out = Capture([&] { ok = engine->PreforUpload(none); });
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("Parse UploadCfg file Failed\n"), std::string::npos);
    EXPECT_TRUE(param->UploadAreas.empty());
}

// A run's bytes depend on that run alone: an unsigned board prepared after
// a signed run of it (which left its larger, signed DTIM files beside the
// images) gives the container the same board prepared in a fresh copy does.
TEST_F(DownloadTest, UnsignedRunAfterASignedOneGivesTheFreshRunsBytes)
{
    const std::string unsigned_ = Replace(BoardText(), "Trusted = 1", "Trusted = 0");
    const auto prepare = [this](const std::string& text) {
        std::string thrown;
        const std::string out = Prepare(text, &thrown);
        EXPECT_EQ(thrown, "") << out;
        return it::ReadFile(engine->m_TempFolder + "/BinFile.bin");
    };
    const std::vector<uint8_t> fresh = prepare(unsigned_);
    ASSERT_FALSE(fresh.empty());

    fs::remove_all(boards.path());
    fs::create_directories(boards.path());
    prepare(BoardText());
    const uint64_t signedDtim = fs::file_size(boards / "boot/DTim.Primary");
    const std::vector<uint8_t> again = prepare(unsigned_);
    EXPECT_LT(fs::file_size(boards / "boot/DTim.Primary"), signedDtim) << "the unsigned DTIM is written anew";
    EXPECT_TRUE(again == fresh) << "the container depends on what an earlier run left";
}

}  // namespace image_preparer_download_test

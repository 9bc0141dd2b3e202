// FBF image sets of the DDR and eMMC variants: the fixed set, one set per
// eMMC size and per vendor DDR, the paired sets and their NTIMs on eMMC, and
// the DDR/flash pairing sets on NAND; every FBF file taken apart again.
#include <cstdlib>
#include <filesystem>

#include "imagetools/base/bin_file_writer.h"
#include "imagetools/imgprep/imgprep_fixture.h"
#include "imagetools/imgprep/instance_param.h"

namespace fs = std::filesystem;
using imgtest::BoardText;
using imgtest::Capture;
using imgtest::Le32;
using imgtest::Replace;
using imgtest::EmmcSizesBoard;
using imgtest::NandMcpBoard;

namespace image_preparer_fbf_variants_test {

constexpr size_t kFirstImage = 56;  // image entries of the TIM header
constexpr size_t kImageEntry = 96;

using Images = std::map<uint32_t, std::vector<uint8_t>>;

// One expected NTIM entry: its image id and the id it names next.
struct NtimEntry {
    const char* id;
    const char* next;
};

uint32_t IdWord(const char* id)
{
    if (std::string(id) == "-")
        return 0xFFFFFFFF;
    return uint32_t(uint8_t(id[0])) << 24 | uint32_t(uint8_t(id[1])) << 16 | uint32_t(uint8_t(id[2])) << 8 |
           uint8_t(id[3]);
}

class FbfVariantsTest : public testing::Test {
protected:
    void SetUp() override
    {
        engine = std::make_unique<CImagePreparer>();
        param.reset(AllocInstanceParam());
    }
    void TearDown() override { engine.reset(); }

    // Writes the board and the extra image files, prepares the temp folder.
    std::string Prepare(const std::string& text, std::string* thrown,
                        const std::map<std::string, std::vector<uint8_t>>& files = {})
    {
        blf = imgtest::WriteBoard(boards.path(), text);
        for (const auto& [name, bytes] : files)
            it::WriteFile(boards.path() + "/" + name, bytes);
        engine->Reset();
        engine->SetDownloadMode(true);
        engine->SetInstanceParam(param.get());
        return Capture([&] { engine->PreTempForDownload(blf); }, thrown);
    }

    std::string Temp() const { return engine->m_TempFolder + "/"; }
    std::vector<uint8_t> Board(const std::string& name) const { return it::ReadFile(boards.path() + "/" + name); }
    std::vector<uint8_t> Entry(const std::string& name) const { return imgtest::SharedContainerEntry(name); }

    // The FBF file holds exactly these images (each kept in whole words).
    void ExpectFbf(const std::string& entry, const std::string& tag, const Images& want)
    {
        std::string got;
        const Images images = imgtest::SplitContainerFbf(entry, boards.path() + "/split", got);
        EXPECT_EQ(got, tag) << entry;
        std::vector<uint32_t> addresses;
        std::vector<uint32_t> wanted;
        for (const auto& [address, bytes] : images)
            addresses.push_back(address);
        for (const auto& [address, bytes] : want)
            wanted.push_back(address);
        EXPECT_EQ(addresses, wanted) << entry;
        for (const auto& [address, bytes] : want) {
            if (images.count(address) == 0)
                continue;
            auto image = images.at(address);
            EXPECT_EQ(image.size(), (bytes.size() + 3) / 4 * 4) << entry << std::hex << " at 0x" << address;
            image.resize(bytes.size());
            EXPECT_TRUE(image == bytes) << entry << std::hex << " at 0x" << address;
        }
    }

    // The NTIM entry of the container lists exactly these entries.
    void ExpectNtim(const std::string& name, const std::vector<NtimEntry>& want)
    {
        const auto ntim = Entry(name);
        ASSERT_GT(ntim.size(), kFirstImage + kImageEntry * want.size()) << name;
        EXPECT_EQ(Le32(ntim, 44), want.size()) << name;  // NumImages
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(Le32(ntim, kFirstImage + kImageEntry * i), IdWord(want[i].id)) << name << " entry " << i;
            EXPECT_EQ(Le32(ntim, kFirstImage + kImageEntry * i + 4), IdWord(want[i].next)) << name << " entry " << i;
        }
    }

    static std::vector<FbfFilePair> Files(std::initializer_list<std::pair<std::string, std::string>> files)
    {
        std::vector<FbfFilePair> out;
        for (const auto& [path, name] : files)
            out.push_back({path, name});
        return out;
    }

    static void ExpectFiles(const FbfImageSet& set, const std::vector<FbfFilePair>& want)
    {
        ASSERT_EQ(set.Files.size(), want.size()) << set.DdrPid << set.EmmcSize;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(set.Files[i].Path, want[i].Path) << i;
            EXPECT_EQ(set.Files[i].Name, want[i].Name) << i;
        }
    }

    // Every image record of the TIM at address 0 of the FBF names an image
    // the FBF carries, with that image's SHA-256 (by openssl) over its size
    // to hash, which is the image's own size.
    void ExpectTimDescribesFbf(const Images& fbf)
    {
        ASSERT_EQ(fbf.count(0), 1u);
        const std::vector<uint8_t>& tim = fbf.at(0);
        ASSERT_GT(tim.size(), kFirstImage);
        const uint32_t count = Le32(tim, 44);
        ASSERT_GE(tim.size(), kFirstImage + kImageEntry * count);
        for (uint32_t i = 0; i < count; ++i) {
            const size_t at = kFirstImage + kImageEntry * i;
            if (Le32(tim, at) == IdWord("TIMH"))
                continue;
            const uint32_t address = Le32(tim, at + 8);
            const auto image = fbf.find(address / 512);
            ASSERT_NE(image, fbf.end()) << std::hex << Le32(tim, at) << " at 0x" << address;
            const uint32_t sizeToHash = Le32(tim, at + 20);
            EXPECT_LE(sizeToHash, image->second.size()) << std::hex << Le32(tim, at);
            EXPECT_GE(sizeToHash + 3, image->second.size()) << std::hex << Le32(tim, at);  // kept in whole words
            const std::string file = boards.path() + "/hashed.bin";
            it::WriteFile(file, std::vector<uint8_t>(image->second.begin(),
                                                     image->second.begin() + std::min<size_t>(sizeToHash, image->second.size())));
            const it::RunResult digest = it::Run({"openssl", "dgst", "-sha256", "-binary", file});
            ASSERT_EQ(digest.exitCode, 0) << digest.err;
            EXPECT_EQ(std::string(tim.begin() + at + 28, tim.begin() + at + 60), digest.out) << std::hex << Le32(tim, at);
        }
    }

    // The main TIM as the FBF writer read it.
    std::vector<uint8_t> File(const std::string& path) const
    {
        return fs::exists(path) ? it::ReadFile(path) : Entry(path);
    }

    // The enabled DTIM files at their flash addresses (512-byte blocks), the
    // PP-setting ones left out when `fixedOnly`.
    void AddDtimFiles(Images& images, bool fixedOnly) const
    {
        for (const auto& dtim : engine->m_DtimImages)
            if (dtim->GetImageEnable() && !(fixedOnly && dtim->GetTimIncluded() == 6))
                images[CTimLib::ParseNumber(dtim->GetFlashEntryAddress()) / 512] = File(dtim->GetImageFilePath());
    }

    it::TempDir program;
    it::TempDir boards;
    it::ScopedProgramFolder scoped{program.path()};
    std::unique_ptr<CImagePreparer> engine;
    std::unique_ptr<InstanceParam, decltype(&DeleteInstanceParam)> param{nullptr, &DeleteInstanceParam};
    std::string blf;
};


TEST_F(FbfVariantsTest, EmmcSizesShareTheFixedFileAndEachGetsItsOwnNtim)
{
    const auto obm8 = it::RandomBytes(2500, 21);
    std::string thrown;
    const std::string out = Prepare(EmmcSizesBoard(), &thrown, {{"boot/obm8.bin", obm8}});
    ASSERT_EQ(thrown, "") << out;
    const std::string t = Temp();

    // The fixed images (all but the OBM, which the eMMC lists name) make
    // FBF number 0 without the commands; each eMMC size numbers its file
    // from 1 and carries the commands.
    ASSERT_NE(engine->m_StaticImageSet, nullptr);
    EXPECT_EQ(engine->m_StaticImageSet->Kind, 3u);
    ExpectFiles(*engine->m_StaticImageSet, Files({{t + "FBF_h.bin", "DFBF"}}));
    ASSERT_EQ(engine->m_EmmcSizeImageSets.size(), 2u);
    const auto& four = *engine->m_EmmcSizeImageSets[0];
    const auto& eight = *engine->m_EmmcSizeImageSets[1];
    EXPECT_EQ(four.Kind, 2u);
    EXPECT_EQ(four.EmmcSize, "0x100000000");
    EXPECT_EQ(eight.EmmcSize, "0x200000000");
    EXPECT_EQ(engine->m_NtimFbfFileCount, 2);
    // The NTIM first, the set's own file, then the fixed file.
    ExpectFiles(four, Files({{t + "Emmc_4.0GB_FBF_timheader.bin", "TIMH"},
                             {t + "Emmc_4.0GB_FBF1_h.bin", "1FBF"},
                             {t + "FBF_h.bin", "DFBF"}}));
    ExpectFiles(eight, Files({{t + "Emmc_8.0GB_FBF_timheader.bin", "TIMH"},
                              {t + "Emmc_8.0GB_FBF1_h.bin", "1FBF"},
                              {t + "FBF_h.bin", "DFBF"}}));
    // The NTIM lists the files from the last to the first.
    for (const char* ntim : {"Emmc_4.0GB_FBF_timheader.bin", "Emmc_8.0GB_FBF_timheader.bin"})
        ExpectNtim(t + ntim, {{"TIMH", "FBFD"}, {"FBFD", "FBF1"}, {"FBF1", "-"}});
    EXPECT_TRUE(imgtest::OpensslVerifiesTim(
        Entry(t + "Emmc_8.0GB_FBF_timheader.bin"),
        imgtest::PublicPem(boards.path(), imgtest::DataPath("test_ds_rsa2048.pem")), boards.path()));

    // Every file splits back into its images (eMMC addresses in 512-byte
    // blocks); the fixed file holds the DTIM entries too.
    Images fixed = {{0x0, File(engine->m_TimDescriptor.GetImageList().front()->GetImageFilePath())},
                    {0x2800, Board("boot/qsm.bin")},
                    {0x3000, Board("boot/tz.bin")},
                    {0x4000, Board("boot/uboot.bin")},
                    {0x8000, Board("boot/rootfs.bin")}};
    AddDtimFiles(fixed, false);
    ExpectFbf(t + "FBF_h.bin", "DFBF", fixed);
    ExpectFbf(t + "Emmc_4.0GB_FBF1_h.bin", "1FBF", {{0x2000, Board("boot/obm.bin")}});
    ExpectFbf(t + "Emmc_8.0GB_FBF1_h.bin", "1FBF", {{0x2000, obm8}});

    ASSERT_TRUE(engine->Initilizeparameter());
    ASSERT_EQ(param->FbfSets.size(), 2u);
    const FbfSet& last = *param->FbfSets.back();
    EXPECT_EQ(std::vector<std::string>(last.Files.begin(), last.Files.end()),
              (std::vector<std::string>{t + "Emmc_8.0GB_FBF_timheader.bin", t + "Emmc_8.0GB_FBF1_h.bin",
                                        t + "FBF_h.bin"}));
    EXPECT_EQ(last.EmmcSize, "0x200000000");
    EXPECT_EQ(last.DdrPid, "");
    EXPECT_EQ(last.EmmcSizeCount, 2);
    EXPECT_EQ(last.VendorDdrCount, 0);
}

TEST_F(FbfVariantsTest, VendorDdrsAndEmmcSizesArePairedByTheMap)
{
    const auto obm8 = it::RandomBytes(2500, 22);
    const std::string board = Replace(imgtest::WithVendorDdr(BoardText(), {"0x0104", "0x0108"},
                                                             {"2", "0x0104", "4", "0x0108", "8"},
                                                             {"0x100000000", "0x200000000"}),
                                      "2_EmmcType_1_Image_Path = boot/obm.bin",
                                      "2_EmmcType_1_Image_Path = boot/obm8.bin");
    std::string thrown;
    const std::string out = Prepare(board, &thrown, {{"boot/obm8.bin", obm8}});
    ASSERT_EQ(thrown, "") << out;
    const std::string t = Temp();

    // Fixed images: FBF 0 with the commands; eMMC sizes: FBF 1 each; vendor
    // DDRs: FBF 2 each, named after the DDR.
    ExpectFiles(*engine->m_StaticImageSet, Files({{t + "FBF_h.bin", "DFBF"}}));
    ASSERT_EQ(engine->m_EmmcSizeImageSets.size(), 2u);
    ExpectFiles(*engine->m_EmmcSizeImageSets[0], Files({{t + "Emmc_4.0GB_FBF1_h.bin", "1FBF"}}));
    ExpectFiles(*engine->m_EmmcSizeImageSets[1], Files({{t + "Emmc_8.0GB_FBF1_h.bin", "1FBF"}}));
    ASSERT_EQ(engine->m_VendorDdrImageSets.size(), 2u);
    EXPECT_EQ(engine->m_VendorDdrImageSets[0]->DdrPid, "0x0104");
    EXPECT_EQ(engine->m_VendorDdrImageSets[0]->Kind, 1u);
    ExpectFiles(*engine->m_VendorDdrImageSets[0], Files({{t + "DDR_SAMSUNG_2.0G_FBF2_h.bin", "2FBF"}}));
    ExpectFiles(*engine->m_VendorDdrImageSets[1], Files({{t + "DDR_SAMSUNG_4.0G_FBF2_h.bin", "2FBF"}}));

    // The pairs of the map: {DDR PID, size in bytes}; the fixed file, the
    // DDR's files, the eMMC size's files; the NTIM from the last to the first.
    ASSERT_EQ(engine->m_ActiveImageSets, &engine->m_OtherImageSets);
    ASSERT_EQ(engine->m_OtherImageSets.size(), 2u);
    const FbfImageSet& first = *engine->m_OtherImageSets[0];
    EXPECT_EQ(first.DdrPid, "0x0104");
    EXPECT_EQ(first.EmmcSize, "0x0100000000");
    ExpectFiles(first, Files({{t + "DDR_SAMSUNG_2.0G_Emmc_4.0GB_FBF_timheader.bin", "TIMH"},
                              {t + "FBF_h.bin", "DFBF"},
                              {t + "DDR_SAMSUNG_2.0G_FBF2_h.bin", "2FBF"},
                              {t + "Emmc_4.0GB_FBF1_h.bin", "1FBF"}}));
    EXPECT_EQ(engine->m_OtherImageSets[1]->EmmcSize, "0x0200000000");
    ExpectFiles(*engine->m_OtherImageSets[1], Files({{t + "DDR_SAMSUNG_4.0G_Emmc_8.0GB_FBF_timheader.bin", "TIMH"},
                                                     {t + "FBF_h.bin", "DFBF"},
                                                     {t + "DDR_SAMSUNG_4.0G_FBF2_h.bin", "2FBF"},
                                                     {t + "Emmc_8.0GB_FBF1_h.bin", "1FBF"}}));
    for (const char* ntim :
         {"DDR_SAMSUNG_2.0G_Emmc_4.0GB_FBF_timheader.bin", "DDR_SAMSUNG_4.0G_Emmc_8.0GB_FBF_timheader.bin"})
        ExpectNtim(t + ntim, {{"TIMH", "FBF1"}, {"FBF1", "FBF2"}, {"FBF2", "FBFD"}, {"FBFD", "-"}});

    // A vendor's file holds its own TIM (made for the pairing with the map's
    // eMMC size) and the TIM's boot images; the fixed file the rest.
    const Images boot = {{0x2000, Board("boot/obm.bin")}, {0x2800, Board("boot/qsm.bin")}, {0x3000, Board("boot/tz.bin")}};
    Images vendor4 = boot;
    vendor4[0] = File(boards.path() + "/out/DDR_SAMSUNG_2.0G4_tim.bin");
    ExpectFbf(t + "DDR_SAMSUNG_2.0G_FBF2_h.bin", "2FBF", vendor4);
    Images vendor8 = boot;
    vendor8[0] = File(boards.path() + "/out/DDR_SAMSUNG_4.0G8_tim.bin");
    ExpectFbf(t + "DDR_SAMSUNG_4.0G_FBF2_h.bin", "2FBF", vendor8);
    Images fixed = {{0x4000, Board("boot/uboot.bin")}, {0x8000, Board("boot/rootfs.bin")}};
    AddDtimFiles(fixed, true);
    ExpectFbf(t + "FBF_h.bin", "DFBF", fixed);
    ExpectFbf(t + "Emmc_8.0GB_FBF1_h.bin", "1FBF", {{0x2000, obm8}});

    ASSERT_TRUE(engine->Initilizeparameter());
    ASSERT_EQ(param->FbfSets.size(), 2u);
    for (const auto& set : param->FbfSets) {
        EXPECT_EQ(set->VendorDdrCount, 2);
        EXPECT_EQ(set->EmmcSizeCount, 2);
        EXPECT_EQ(set->Files.size(), 4u);
    }
    EXPECT_EQ(param->FbfSets.front()->DdrPid, "0x0104");
    EXPECT_EQ(param->FbfSets.front()->EmmcSize, "0x0100000000");
}


TEST_F(FbfVariantsTest, NandPairingsGetASetEachWithTheirTimAndNandImages)
{
    const auto obm0 = it::RandomBytes(3100, 30);
    const auto obm1 = it::RandomBytes(3200, 31);
    std::string thrown;
    const std::string out =
        Prepare(NandMcpBoard({"0x0104", "0x0108"}, {"2", "0x0104", "0xDA", "0x0108", "0xDC"}, {"0xDA", "0xDC"}),
                &thrown, {{"boot/obm_0.bin", obm0}, {"boot/obm_1.bin", obm1}});
    ASSERT_EQ(thrown, "") << out;
    const std::string t = Temp();
    ASSERT_EQ(engine->m_FlashType, 0);

    // One set per pairing, named by the DDR PID and "0xFFFF"; one FBF file
    // each, and the NTIM of the set in front.
    ASSERT_EQ(engine->m_ActiveImageSets, &engine->m_VendorDdrImageSets);
    ASSERT_EQ(engine->m_VendorDdrImageSets.size(), 2u);
    const char* pids[] = {"0x0104", "0x0108"};
    for (size_t i = 0; i < 2; ++i) {
        const FbfImageSet& set = *engine->m_VendorDdrImageSets[i];
        const std::string name = std::string(pids[i]) + "0xFFFF";
        EXPECT_EQ(set.DdrPid, pids[i]);
        EXPECT_EQ(set.EmmcSize, "0xFFFF");
        EXPECT_EQ(set.Kind, 0u);
        ExpectFiles(set, Files({{t + name + "_FBF_timheader.bin", "TIMH"}, {t + name + "_FBF_h.bin", "DFBF"}}));
        ExpectNtim(t + name + "_FBF_timheader.bin", {{"TIMH", "FBFD"}, {"FBFD", "-"}});
    }
    EXPECT_EQ(engine->FbfFlashNandId(), 0xFFFFu);
    EXPECT_NE(engine->m_BlfSettings.Flash_NandID, 0xFFFFu);  // the board's own stays

    // Each file holds its pairing's TIM and its NAND id's OBM (addresses of
    // a V2.2 BLF in 512-byte blocks).
    const std::vector<std::string> tims = {"out/DDR_SAMSUNG_64M0xDA_tim.bin", "out/DDR_SAMSUNG_128M0xDC_tim.bin"};
    const std::vector<std::vector<uint8_t>> obms = {obm0, obm1};
    for (size_t i = 0; i < 2; ++i) {
        Images want = {{0x0, File(boards.path() + "/" + tims[i])},
                       {0x2000, obms[i]},
                       {0x2800, Board("boot/qsm.bin")},
                       {0x3000, Board("boot/tz.bin")},
                       {0x4000, Board("boot/uboot.bin")},
                       {0x8000, Board("boot/rootfs.bin")}};
        AddDtimFiles(want, false);
        ExpectFbf(t + pids[i] + "0xFFFF_FBF_h.bin", "DFBF", want);
        std::string tag;
        ExpectTimDescribesFbf(imgtest::SplitContainerFbf(t + pids[i] + "0xFFFF_FBF_h.bin", boards.path() + "/split", tag));
    }

    ASSERT_TRUE(engine->Initilizeparameter());
    ASSERT_EQ(param->FbfSets.size(), 2u);
    const FbfSet& first = *param->FbfSets.front();
    EXPECT_EQ(first.DdrPid, "0x0104");
    EXPECT_EQ(first.EmmcSize, "0xFFFF");
    EXPECT_EQ(first.VendorDdrCount, 2);
    EXPECT_EQ(first.EmmcSizeCount, 1);
    EXPECT_EQ(std::vector<std::string>(first.Files.begin(), first.Files.end()),
              (std::vector<std::string>{t + "0x01040xFFFF_FBF_timheader.bin", t + "0x01040xFFFF_FBF_h.bin"}));
}

TEST_F(FbfVariantsTest, ASecondPairingOfOneDdrIsSkippedAndNandIdsCompareAsNumbers)
{
    // The list writes the NAND id 0xDA as 218.
    const auto obm0 = it::RandomBytes(3100, 32);
    std::string thrown;
    const std::string out = Prepare(NandMcpBoard({"0x0104"}, {"2", "0x0104", "0xDA", "0x0104", "0xDC"}, {"218", "0xDC"}),
                                    &thrown, {{"boot/obm_0.bin", obm0}, {"boot/obm_1.bin", it::RandomBytes(10, 33)}});
    ASSERT_EQ(thrown, "") << out;
    const std::string t = Temp();
    ASSERT_EQ(engine->m_VendorDdrImageSets.size(), 1u);
    ExpectFiles(*engine->m_VendorDdrImageSets[0], Files({{t + "0x01040xFFFF_FBF_timheader.bin", "TIMH"},
                                                         {t + "0x01040xFFFF_FBF_h.bin", "DFBF"}}));
    std::string tag;
    const Images images = imgtest::SplitContainerFbf(t + "0x01040xFFFF_FBF_h.bin", boards.path() + "/split", tag);
    ASSERT_EQ(images.count(0x2000), 1u);
    auto obm = images.at(0x2000);
    obm.resize(obm0.size());
    EXPECT_TRUE(obm == obm0);
    EXPECT_EQ(images.at(0), File(boards.path() + "/out/DDR_SAMSUNG_64M0xDA_tim.bin"));
}

TEST_F(FbfVariantsTest, AnOutputFolderOutsideTheWorkAreaIsRefusedBeforeAnythingIsDeleted)
{
    std::string thrown;
    const std::string out = Prepare(Replace(BoardText(), "Trusted = 1", "Trusted = 0"), &thrown);
    ASSERT_EQ(thrown, "") << out;
    const std::string home = program.path() + "/home";
    const std::string outside = boards.path() + "/fbf";
    for (const std::string& folder : {home, outside}) {
        fs::create_directories(folder);
        it::WriteFile(folder + "/keep.bin", {1, 2, 3});
    }
    const char* savedHome = std::getenv("HOME");
    const std::string saved = savedHome ? savedHome : "";
    setenv("HOME", home.c_str(), 1);
    for (const std::string& folder : {std::string("/"), home, outside, program.path(), program.path() + "/../x"}) {
        Capture([&] { engine->CreateFBFBin(folder); }, &thrown);
        EXPECT_EQ(thrown, "Refusing to empty the FBF output folder \"" + folder +
                              "\": it is not a folder of the work area.");
    }
    if (savedHome)
        setenv("HOME", saved.c_str(), 1);
    else
        unsetenv("HOME");
    EXPECT_TRUE(fs::exists(home + "/keep.bin"));
    EXPECT_TRUE(fs::exists(outside + "/keep.bin"));

    // A folder of the work area is emptied and takes the FBF files (numbered
    // from 0, as in a run of its own).
    engine->m_NextFbfNumber = 0;
    const std::string folder = program.path() + "/fbf";
    fs::create_directories(folder);
    it::WriteFile(folder + "/stale.bin", {4});
    CBinFileWriter& writer = GetBinFileWriter();
    ASSERT_TRUE(writer.Open("rb+"));
    bool ok = false;
    const std::string made = Capture([&] { ok = engine->CreateFBFBin(folder); });
    writer.Close();
    EXPECT_TRUE(ok) << made;
    EXPECT_FALSE(fs::exists(folder + "/stale.bin"));
    EXPECT_TRUE(writer.Exists(folder + "/FBF_h.bin")) << made;
}

TEST_F(FbfVariantsTest, NandObmWithinABlockOfTheTimFollowsTheTimInItsFile)
{
    // TIM at 0 with room for 0x2000 bytes; the OBM either 0x2000 after it
    // (closer than one 0x80000 block: appended) or exactly one block after.
    std::string board = Replace(BoardText(), "Flash_Family = eMMC", "Flash_Family = NAND");
    board = Replace(board, "1_Image_Erase_Size = 0x20000", "1_Image_Erase_Size = 0x2000");
    const struct {
        const char* address;
        bool appended;
        bool timInContainer;
    } cases[] = {{"0x2000", true, false}, {"0x80000", false, false}, {"0x2000", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + (c.timInContainer ? " container" : ""));
        std::string text = Replace(board, "2_Image_Flash_Entry_Address = 0x400000",
                                   std::string("2_Image_Flash_Entry_Address = ") + c.address);
        if (c.timInContainer)
            text = Replace(text, "1_Image_Path = out/tim.bin", "1_Image_Path = " + engine->m_TempFolder + "/tim.bin");
        std::string thrown;
        const std::string out = Prepare(text, &thrown);
        ASSERT_EQ(thrown, "") << out;
        const auto obm = Board("boot/obm.bin");
        std::string tag;
        const Images images = imgtest::SplitContainerFbf(Temp() + "FBF_h.bin", boards.path() + "/split" + c.address +
                                                                                   std::to_string(c.timInContainer),
                                                         tag);
        ASSERT_EQ(images.count(0), 1u);
        const auto& tim = images.at(0);
        const uint32_t block = static_cast<uint32_t>(std::stoul(c.address, nullptr, 16) / 512);
        EXPECT_EQ(images.count(block), c.appended ? 0u : 1u);
        if (c.appended) {
            // The TIM, 0xFF up to the OBM's offset, then the OBM.
            ASSERT_GE(tim.size(), 0x2000 + obm.size());
            EXPECT_TRUE(std::equal(obm.begin(), obm.end(), tim.begin() + 0x2000));
            EXPECT_TRUE(std::all_of(tim.begin() + 0x1F00, tim.begin() + 0x2000, [](uint8_t b) { return b == 0xFF; }));
            EXPECT_EQ(Le32(tim, 0), 0x00030400u);  // the TIM header first
        } else {
            EXPECT_LT(tim.size(), 0x2000u);
        }
    }
}

TEST_F(FbfVariantsTest, EmmcSetFilesFromTheEleventhOnAreNamedWithLetters)
{
    // Untrusted, 12 KiB files: each holds one 8 KiB piece of the 8 GB size's
    // OBM, which is cut into ten pieces.
    std::string board = Replace(EmmcSizesBoard(), "Trusted = 1", "Trusted = 0");
    board = Replace(board, "Flash_Block_Size = 0x80000", "Flash_Block_Size = 0x80000\nMax_FBF_Split_Size = 0x3000");
    const auto obm8 = it::RandomBytes(10 * 8192, 40);
    std::string thrown;
    const std::string out = Prepare(board, &thrown, {{"boot/obm8.bin", obm8}});
    ASSERT_EQ(thrown, "") << out;
    const std::string t = Temp();

    // The eMMC sets number their files on from the fixed set's.
    const int32_t start = static_cast<int32_t>(engine->m_StaticImageSet->Files.size());
    ASSERT_GE(start, 1);
    const FbfImageSet& eight = *engine->m_EmmcSizeImageSets.at(1);
    ASSERT_EQ(eight.Files.size(), 1u + 10 + start);  // NTIM, ten pieces, the fixed files
    std::vector<uint8_t> rebuilt;
    std::vector<std::string> ids;
    for (int32_t k = 0; k < 10; ++k) {
        const int32_t n = start + k;
        const std::string number = n < 10 ? std::to_string(n) : std::string(1, char('a' + n - 10));
        const FbfFilePair& file = eight.Files[1 + k];
        EXPECT_EQ(file.Path, t + "Emmc_8.0GB_FBF" + number + "_h.bin");
        EXPECT_EQ(file.Name, number + "FBF");
        ids.push_back("FBF" + number);
        std::string tag;
        const Images images = imgtest::SplitContainerFbf(file.Path, boards.path() + "/split", tag);
        EXPECT_EQ(tag, number + "FBF");
        ASSERT_EQ(images.size(), 1u) << file.Path;
        EXPECT_EQ(images.begin()->first, 0x2000u + 16 * k);  // 8 KiB further each
        rebuilt.insert(rebuilt.end(), images.begin()->second.begin(), images.begin()->second.end());
    }
    EXPECT_TRUE(rebuilt == obm8);
    EXPECT_GE(start + 9, 10);
    // The NTIM names the ten pieces, the last one first, after the fixed files.
    const auto ntim = Entry(t + "Emmc_8.0GB_FBF_Ntimheader.bin");
    ASSERT_GT(ntim.size(), kFirstImage + kImageEntry * eight.Files.size());
    EXPECT_EQ(Le32(ntim, 44), eight.Files.size());
    for (size_t k = 0; k < ids.size(); ++k) {
        const size_t entry = eight.Files.size() - 1 - k;
        EXPECT_EQ(Le32(ntim, kFirstImage + kImageEntry * entry), IdWord(ids[k].c_str())) << ids[k];
    }
}

TEST_F(FbfVariantsTest, Platform19SetsEachTakeTheNextGppPackageOutOfTheNtim)
{
    // Two GPP packages, both named in the consumer id, and three eMMC sizes.
    std::string board = imgtest::WithVendorDdr(BoardText(), {}, {}, {"0x100000000", "0x200000000", "0x400000000"});
    board = Replace(board, "Processor_Type = VESTAMU", "Processor_Type = VESTAY");
    std::string gpp;
    for (const char* pid : {"GPPA", "GPPB"})
        gpp += std::string("GPP\nGPP_PID = ") + pid +
               "\nGPPOperations\nGPP_IGNORE_INST_TO = 1\nEnd_GPPOperations\nEnd_GPP\n";
    board = Replace(board, "PID = DDR1\nEnd_Consumer_ID", "PID = DDR1\nPID = GPPA\nPID = GPPB\nEnd_Consumer_ID");
    board = Replace(board, "End_Extended_Reserved_Data", gpp + "End_Extended_Reserved_Data");
    std::string thrown;
    const std::string out = Prepare(board, &thrown);
    ASSERT_EQ(thrown, "") << out;
    ASSERT_EQ(engine->m_PlatformType, 19);

    // A PID is stored as its four characters in either byte order.
    auto names = [](const std::vector<uint8_t>& tim, const std::string& pid) {
        const std::string text(tim.begin(), tim.end());
        return text.find(pid) != std::string::npos || text.find(std::string(pid.rbegin(), pid.rend())) != std::string::npos;
    };
    const auto tim = File(boards.path() + "/out/tim.bin");
    ASSERT_GT(tim.size(), 56u);
    ASSERT_TRUE(names(tim, "GPPA") && names(tim, "GPPB")) << "the main TIM keeps both";
    ASSERT_EQ(engine->m_EmmcSizeImageSets.size(), 3u);
    std::vector<uint32_t> reserved = {Le32(tim, 52)};
    const std::string pub = imgtest::PublicPem(boards.path(), imgtest::DataPath("test_ds_rsa2048.pem"));
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const FbfImageSet& set = *engine->m_EmmcSizeImageSets[k];
        ASSERT_FALSE(set.Files.empty());
        ASSERT_EQ(set.Files[0].Name, "TIMH");
        const auto ntim = Entry(set.Files[0].Path);
        ASSERT_GT(ntim.size(), 56u);
        EXPECT_FALSE(names(ntim, "GPPA"));
        EXPECT_EQ(names(ntim, "GPPB"), k == 0);
        EXPECT_TRUE(imgtest::OpensslVerifiesTim(ntim, pub, boards.path()));
        reserved.push_back(Le32(ntim, 52));
    }
    // Each package is as large as the other, and takes its consumer-id PID
    // (4 bytes) with it; the third set has none left to lose.
    EXPECT_GT(reserved[0] - reserved[1], 4u);
    EXPECT_EQ(reserved[0] - reserved[1], reserved[1] - reserved[2]);
    EXPECT_EQ(reserved[2], reserved[3]);
}

TEST_F(FbfVariantsTest, EmmcSetsWithSkipTimBuilderGetTheirHeaderEntryButNoNtimFile)
{
    // The TIMs come ready made when the BLF skips the TIM builder.
    const auto tim = it::RandomBytes(1000, 50);
    std::string thrown;
    const std::string out =
        Prepare(Replace(EmmcSizesBoard(), "Trusted = 1", "Trusted = 1\nSkipTimBuilder = 1"), &thrown,
                {{"boot/obm8.bin", it::RandomBytes(2500, 51)}, {"out/tim.bin", tim}, {"boot/DTim.Primary", it::RandomBytes(900, 52)}});
    ASSERT_EQ(thrown, "") << out;
    ASSERT_TRUE(engine->m_SkipTimBuilder);
    EXPECT_EQ(Board("out/tim.bin"), tim);
    const std::string t = Temp();
    ASSERT_EQ(engine->m_EmmcSizeImageSets.size(), 2u);
    const char* ntims[] = {"Emmc_4.0GB_FBF_timheader.bin", "Emmc_8.0GB_FBF_timheader.bin"};
    for (size_t k = 0; k < 2; ++k) {
        const FbfImageSet& set = *engine->m_EmmcSizeImageSets[k];
        ASSERT_FALSE(set.Files.empty());
        EXPECT_EQ(set.Files[0].Path, t + ntims[k]);
        EXPECT_EQ(set.Files[0].Name, "TIMH");
        EXPECT_TRUE(Entry(t + ntims[k]).empty()) << ntims[k];
        EXPECT_FALSE(fs::exists(t + ntims[k]));
    }
}

}  // namespace image_preparer_fbf_variants_test

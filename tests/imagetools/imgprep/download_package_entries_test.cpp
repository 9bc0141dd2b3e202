// The entry loader of a download package's BinFile.bin: names sorted into
// FBF sets and DKB paths, flash options read from the first FBF file's
// device header, and containers of other shapes refused.
#include "imagetools/imgprep/download_package_entries.h"

#include <algorithm>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "imagetools/base/bin_file_writer.h"
#include "imagetools/imgprep/imgprep_fixture.h"

namespace download_package_entries_test {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = uint8_t(value >> (8 * i));
}

struct DeviceFields {
    uint32_t eraseAll = 0;
    uint32_t resetBbt = 0;
    uint32_t nandId = 0;
    uint8_t platform = 0;
    uint8_t bbcs = 0;
    uint8_t crcs = 0;
};

// An FBF entry laid out by hand: the 4-byte image id, the 76-byte master
// block header whose word at 60 gives the first device header's offset,
// then (at that offset) a 244-byte device header with the fields set.
Bytes FbfEntry(const DeviceFields& f, uint32_t deviceOffset = 76, size_t size = 4 + 76 + 244)
{
    Bytes bytes(std::max<size_t>(size, 4 + 76), 0);
    bytes[0] = 'D', bytes[1] = 'F', bytes[2] = 'B', bytes[3] = 'F';
    Put32(bytes, 4 + 60, deviceOffset);
    const size_t d = 4 + size_t(deviceOffset);
    if (d + 244 <= bytes.size()) {
        Put32(bytes, d + 68, f.eraseAll);
        Put32(bytes, d + 72, f.resetBbt);
        Put32(bytes, d + 76, f.nandId);
        bytes[d + 229] = f.platform;
        bytes[d + 230] = f.bbcs;
        bytes[d + 231] = f.crcs;
    }
    bytes.resize(size);
    return bytes;
}

class PackageEntries : public testing::Test {
protected:
    // Writes a container of the named entries; `fbf` holds the bytes of
    // every name that contains "FBF" and not "header"; other entries hold
    // a few bytes.
    void Write(const std::vector<std::string>& entries, const Bytes& fbf)
    {
        CBinFileWriter writer;
        ASSERT_TRUE(writer.Open("wb", dir.path()));
        for (const std::string& name : entries) {
            const bool isFbf = name.find("FBF") != std::string::npos && name.find("header") == std::string::npos;
            const Bytes bytes = isFbf ? fbf : Bytes{'T', 'I', 'M', 'H'};
            ASSERT_TRUE(writer.Write(bytes.data(), 1, bytes.size(), name));
        }
        ASSERT_TRUE(writer.WriteIndex());
        writer.Close();
    }

    // Loads the container; the printed lines in `out`.
    bool Load(std::vector<std::string>& names, std::string* out = nullptr)
    {
        names.clear();
        EXPECT_TRUE(reader.LoadIndex(dir / "BinFile.bin", names));
        bool ok = false;
        const std::string printed =
            imgtest::Capture([&] { ok = LoadDownloadPackageEntries(reader, *param, names); });
        if (out)
            *out = printed;
        return ok;
    }

    std::vector<std::vector<std::string>> Sets() const
    {
        std::vector<std::vector<std::string>> sets;
        for (const auto& set : param->FbfSets) {
            sets.push_back({set->DdrPid, set->EmmcSize});
            sets.back().insert(sets.back().end(), set->Files.begin(), set->Files.end());
            EXPECT_EQ(set->VendorDdrCount, 1);
            EXPECT_EQ(set->EmmcSizeCount, 1);
        }
        return sets;
    }

    it::TempDir dir;
    CBinFileReader reader;
    std::unique_ptr<InstanceParam, decltype(&DeleteInstanceParam)> param{AllocInstanceParam(), &DeleteInstanceParam};
};

TEST_F(PackageEntries, SortsNamesIntoSetsAndDkbPaths)
{
    const Bytes fbf = FbfEntry({});
    const struct Case {
        const char* what;
        std::vector<std::string> entries;
        std::vector<std::vector<std::string>> sets;  // DdrPid, EmmcSize, header, FBF files
        std::string dkbTim, dkbImage;
        std::vector<std::string> left;
    } cases[] = {
        {"single set with DKB files and boot images",
         {"/m/temp/qsm_h.bin", "/m/temp/FBF_timheader.bin", "/m/temp/DKB_timheader.bin", "/m/temp/Dkb.bin",
          "/m/temp/FBF_h.bin"},
         {{"Reserve", "Reserve", "/m/temp/FBF_timheader.bin", "/m/temp/FBF_h.bin"}},
         "/m/temp/DKB_timheader.bin",
         "/m/temp/Dkb.bin",
         {"/m/temp/qsm_h.bin"}},
        {"no DKB files: empty paths",
         {"/m/FBF_h.bin", "/m/FBF_Ntimheader.bin"},
         {{"Reserve", "Reserve", "/m/FBF_Ntimheader.bin", "/m/FBF_h.bin"}},
         "",
         "",
         {}},
        {"a set key of its own",
         {"/m/t/DDR1_FBF_timheader.bin", "/m/t/DDR1_FBF_h.bin", "/m/t/tz_h.bin"},
         {{"Reserve", "Reserve", "/m/t/DDR1_FBF_timheader.bin", "/m/t/DDR1_FBF_h.bin"}},
         "",
         "",
         {"/m/t/tz_h.bin"}},
        {"numbered FBF files of one set",
         {"/m/t/FBF1_h.bin", "/m/t/FBF0_h.bin", "/m/t/FBF_Ntimheader.bin", "/m/t/qsm_h.bin", "/m/t/FBF2_h.bin"},
         {{"Reserve", "Reserve", "/m/t/FBF_Ntimheader.bin", "/m/t/FBF0_h.bin", "/m/t/FBF1_h.bin", "/m/t/FBF2_h.bin"}},
         "",
         "",
         {"/m/t/qsm_h.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(c.entries, fbf);
        param.reset(AllocInstanceParam());
        param->DkbTimPath = "old";
        std::vector<std::string> names;
        std::string out;
        ASSERT_TRUE(Load(names, &out));
        EXPECT_EQ(Sets(), c.sets);
        EXPECT_EQ(param->DkbTimPath, c.dkbTim);
        EXPECT_EQ(param->DkbImagePath, c.dkbImage);
        EXPECT_EQ(names, c.left);
        std::string lines;
        for (const auto& set : c.sets)
            lines += "FBF head:" + set[2] + " FBF:" + set.back() + "\n";
        EXPECT_EQ(out, lines);
    }
}

TEST_F(PackageEntries, ReadsFlashOptionsFromTheFirstFbfFile)
{
    const struct Case {
        DeviceFields fields;
        uint32_t deviceOffset;
        uint32_t commandBefore;
        int32_t flashTypeBefore;
        int32_t platform, badBlock, crc;
        uint32_t command;
        int32_t flashType;
    } cases[] = {
        // Erase-all sets bit 0, bit 2 stays as it was, FlashType unchanged.
        {{1, 0, 0, 2, 1, 0}, 76, 0, 5, 2, 1, 0, 0x1, 5},
        {{1, 0, 0, 2, 1, 0}, 76, 0x4, 5, 2, 1, 0, 0x5, 5},
        // Reset BBT sets bit 2; a NAND id makes the flash NAND; the device
        // header may lie further in.
        {{0, 7, 0x2C, 13, 0, 1}, 400, 0x40, 1, 13, 0, 1, 0x44, 0},
    };
    for (const Case& c : cases) {
        Write({"/m/FBF_h.bin", "/m/FBF_timheader.bin"}, FbfEntry(c.fields, c.deviceOffset, 4 + c.deviceOffset + 244));
        param.reset(AllocInstanceParam());
        param->Command = c.commandBefore;
        param->FlashType = c.flashTypeBefore;
        std::vector<std::string> names;
        ASSERT_TRUE(Load(names));
        EXPECT_EQ(param->PlatformType, c.platform);
        EXPECT_EQ(param->BadBlockReport, c.badBlock);
        EXPECT_EQ(param->CrcReport, c.crc);
        EXPECT_EQ(param->Command, c.command);
        EXPECT_EQ(param->FlashType, c.flashType);
    }
}

// Containers the package maker never writes, and without a set table any
// but the one set of an NTIM and its FBF files, are refused with one line;
// the record and the list stay as they were.
TEST_F(PackageEntries, RefusesContainersOfOtherShapes)
{
    const Bytes good = FbfEntry({1, 1, 1, 9, 1, 1});
    const struct Case {
        const char* what;
        std::vector<std::string> entries;
        Bytes fbf;
    } cases[] = {
        {"only DKB files", {"/m/DKB_timheader.bin", "/m/Dkb.bin"}, good},
        {"one name left", {"/m/DKB_timheader.bin", "/m/FBF_h.bin"}, good},
        {"odd variant names", {"/m/0x00010x0002h", "/m/0x00010x0002header", "/m/0x00030x0004"}, good},
        {"later pair without 0x", {"/m/0x00010x0002h", "/m/0x00010x0002header", "/m/a", "/m/b"}, good},
        {"DDR id shorter than six", {"/m/FBF0x01", "/m/FBF0x01header"}, good},
        {"FBF shorter than its master header", {"/m/FBF_h.bin", "/m/FBF_timheader.bin"}, Bytes(40, 0)},
        {"device header past the end", {"/m/FBF_h.bin", "/m/FBF_timheader.bin"}, FbfEntry({}, 76, 4 + 76 + 243)},
        {"device offset far outside", {"/m/FBF_h.bin", "/m/FBF_timheader.bin"}, FbfEntry({}, 0xFFFFFFF0u, 80)},
        // Without the set table of cfg.ini, sets that only a table tells
        // apart: any guess would give devices a wrong or partial set.
        {"names of no set", {"/m/FBF_a", "/m/FBF_b_header"}, good},
        {"two variant sets",
         {"/m/t/0x00010x0002_FBF_timheader.bin", "/m/t/0x00010x0002_FBF_h.bin", "/m/t/0x00030x0004_FBF_timheader.bin",
          "/m/t/0x00030x0004_FBF_h.bin"},
         good},
        {"vendor DDR sets on eMMC",
         {"/m/t/DDR_SAMSUNG_FBF_timheader.bin", "/m/t/DDR_SAMSUNG_FBF_h.bin", "/m/t/DDR_MICRON_FBF_timheader.bin",
          "/m/t/DDR_MICRON_FBF_h.bin"},
         good},
        {"one eMMC size and the fixed images' file",
         {"/m/t/Emmc_4.0GB_FBF_timheader.bin", "/m/t/Emmc_4.0GB_FBF1_h.bin", "/m/t/FBF_h.bin"},
         good},
        {"a numbered file missing", {"/m/t/FBF_timheader.bin", "/m/t/FBF0_h.bin", "/m/t/FBF2_h.bin"}, good},
        {"numbered files and one without a number",
         {"/m/t/FBF_timheader.bin", "/m/t/FBF_h.bin", "/m/t/FBF0_h.bin", "/m/t/FBF1_h.bin"},
         good},
        {"no FBF file", {"/m/t/FBF_timheader.bin", "/m/t/qsm_h.bin"}, good},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(c.entries, c.fbf);
        param.reset(AllocInstanceParam());
        param->DkbTimPath = "kept";
        const int32_t platform = param->PlatformType;
        std::vector<std::string> names;
        std::string out;
        EXPECT_FALSE(Load(names, &out));
        EXPECT_TRUE(param->FbfSets.empty());
        EXPECT_EQ(param->DkbTimPath, "kept");
        EXPECT_EQ(param->PlatformType, platform);
        EXPECT_EQ(names.size(), c.entries.size());
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_NE(out.find("Error: download package BinFile.bin"), std::string::npos) << out;
    }
}

// The set table of cfg.ini: its sets are taken as listed, a file shared by
// several sets (the fixed images' file) in each; a table that names what the
// preparation never makes as a set file, or a file the container lacks or
// holds twice, refuses the package with one line.
TEST_F(PackageEntries, SetTableOfTheConfiguration)
{
    const Bytes good = FbfEntry({0, 0, 0, 13, 1, 0});
    Write({"/m/t/A_FBF_timheader.bin", "/m/t/A_FBF1_h.bin", "/m/t/FBF_h.bin", "/m/t/B_FBF_timheader.bin",
           "/m/t/B_FBF1_h.bin", "/m/t/qsm_h.bin", "/m/t/DKB_timheader.bin"},
          good);
    PackageSetTable table;
    table.VendorDdrCount = 0;
    table.EmmcSizeCount = 2;
    table.Sets = {{"", "0x100000000", {"A_FBF_timheader.bin", "A_FBF1_h.bin", "FBF_h.bin"}},
                  {"", "0x200000000", {"B_FBF_timheader.bin", "B_FBF1_h.bin", "FBF_h.bin"}}};
    std::vector<std::string> names;
    ASSERT_TRUE(reader.LoadIndex(dir / "BinFile.bin", names));
    bool ok = false;
    imgtest::Capture([&] { ok = LoadDownloadPackageEntries(reader, *param, names, table); });
    ASSERT_TRUE(ok);
    ASSERT_EQ(param->FbfSets.size(), 2u);
    EXPECT_EQ(param->FbfSets.back()->Files,
              (std::list<std::string>{"/m/t/B_FBF_timheader.bin", "/m/t/B_FBF1_h.bin", "/m/t/FBF_h.bin"}));
    EXPECT_EQ(param->FbfSets.back()->EmmcSize, "0x200000000");
    EXPECT_EQ(param->FbfSets.back()->EmmcSizeCount, 2);
    EXPECT_EQ(param->FbfSets.back()->VendorDdrCount, 0);
    EXPECT_EQ(param->DkbTimPath, "/m/t/DKB_timheader.bin");
    EXPECT_EQ(param->PlatformType, 13);
    EXPECT_EQ(names, std::vector<std::string>{"/m/t/qsm_h.bin"});

    Write({"/m/t/FBF_timheader.bin", "/m/t/FBF_h.bin", "/m/u/FBF_h.bin", "/m/t/qsm_h.bin"}, good);
    const struct {
        const char* what;
        std::vector<std::string> files;
    } hostile[] = {
        {"no files", {}},
        {"an FBF file first", {"FBF_h.bin", "FBF_timheader.bin"}},
        {"a boot image as FBF file", {"FBF_timheader.bin", "qsm_h.bin"}},
        {"a folder in the name", {"FBF_timheader.bin", "../t/FBF_h.bin"}},
        {"a file the container lacks", {"FBF_timheader.bin", "FBF0_h.bin"}},
        {"a file held twice", {"FBF_timheader.bin", "FBF_h.bin"}},
    };
    for (const auto& c : hostile) {
        SCOPED_TRACE(c.what);
        param.reset(AllocInstanceParam());
        PackageSetTable bad;
        bad.Sets = {{"", "", c.files}};
        ASSERT_TRUE(reader.LoadIndex(dir / "BinFile.bin", names));
        const std::vector<std::string> before = names;
        std::string out = imgtest::Capture([&] { ok = LoadDownloadPackageEntries(reader, *param, names, bad); });
        EXPECT_FALSE(ok);
        EXPECT_TRUE(param->FbfSets.empty());
        EXPECT_EQ(names, before);
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
}

// The container a download preparation leaves, loaded through the loader,
// gives the FBF sets and DKB paths that the preparation itself hands over:
// one FBF file, or numbered ones when the images do not fit one.
TEST_F(PackageEntries, PreparedTempFolderLoadsIntoTheSameSets)
{
    std::string smallRoom = imgtest::Replace(imgtest::BoardText(), "Trusted = 1", "Trusted = 0");
    smallRoom = imgtest::Replace(smallRoom, "Flash_Block_Size = 0x80000",
                                 "Flash_Block_Size = 0x80000\nMax_FBF_Split_Size = 0x3000");
    smallRoom = imgtest::Replace(smallRoom, "6_Image_Erase_Size = 0x100000", "6_Image_Erase_Size = 0x0");
    const struct {
        const char* what;
        std::string board;
        size_t files;
    } cases[] = {{"one FBF file", imgtest::BoardText(), 2}, {"numbered FBF files", smallRoom, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        it::TempDir program;
        it::TempDir boards;
        it::ScopedProgramFolder scoped{program.path()};
        auto engine = std::make_unique<CImagePreparer>();
        std::unique_ptr<InstanceParam, decltype(&DeleteInstanceParam)> prepared{AllocInstanceParam(),
                                                                               &DeleteInstanceParam};
        const std::string blf = imgtest::WriteBoard(boards.path(), c.board);
        it::WriteFile(boards.path() + "/boot/rootfs.bin", it::RandomBytes(10000, 9));
        engine->SetDownloadMode(true);
        engine->SetInstanceParam(prepared.get());
        std::string thrown;
        const std::string out = imgtest::Capture([&] { engine->PreTempForDownload(blf); }, &thrown);
        ASSERT_EQ(thrown, "") << out;
        ASSERT_TRUE(engine->Initilizeparameter());
        ASSERT_EQ(prepared->FbfSets.size(), 1u);
        EXPECT_GE(prepared->FbfSets.front()->Files.size(), c.files);

        std::vector<std::string> names;
        ASSERT_TRUE(reader.LoadIndex(engine->m_TempFolder + "/BinFile.bin", names));
        param.reset(AllocInstanceParam());
        ASSERT_TRUE(LoadDownloadPackageEntries(reader, *param, names));
        ASSERT_EQ(param->FbfSets.size(), 1u);
        const FbfSet& set = *param->FbfSets.front();
        EXPECT_EQ(set.Files, prepared->FbfSets.front()->Files);
        EXPECT_EQ(set.DdrPid, "Reserve");
        EXPECT_EQ(set.EmmcSize, "Reserve");
        EXPECT_EQ(param->DkbTimPath, prepared->DkbTimPath);
        EXPECT_EQ(param->DkbImagePath, prepared->DkbImagePath);
        EXPECT_EQ(param->PlatformType, prepared->PlatformType);
        EXPECT_EQ(param->BadBlockReport, prepared->BadBlockReport);
        EXPECT_EQ(param->CrcReport, prepared->CrcReport);
        EXPECT_EQ(param->Command, prepared->Command);
        engine->SetInstanceParam(nullptr);
    }
}

}  // namespace download_package_entries_test

/*
 * Checks the making of two kinds of zip package and the loading of one of them. For the download
 * package a fixture board is prepared, BuildDownloadPackage zips the result, and
 * PrepareDownloadPackageParam loads the zip into a second record, which is compared with the
 * prepared one down to the container's bytes. For the rom-copy package,
 * CratewrightWithAllExistImages packs two TIM files, a folder of images and the board's boot
 * images. Several checks look into the temp and work folders of GetImagePreparer, so they must
 * follow the run that fills those folders.
 */
#include "imagetools/toolapi/download_package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "imagetools/base/bin_file_reader.h"
#include "imagetools/base/file_utils.h"
#include "imagetools/toolapi/archive_utils.h"
#include "imagetools/imgprep/image_preparer.h"
#include "imagetools/imgprep/imgprep_fixture.h"
#include "imagetools/toolapi/tool_entries.h"
#include "support/test_support.h"
#include "toolapi_fixture.h"

using toolapi_test::CapturedStdout;

namespace download_package_test {

// The entry names of an archive that `unzip -t` accepts, as `zipinfo -1`
// lists them.
std::set<std::string> TestedZipNames(const std::string& zip)
{
    // unzip -t reads every entry and checks its CRC, so a damaged archive fails here before its
    // names are compared.
    const it::RunResult test = it::Run({"unzip", "-t", zip});
    EXPECT_EQ(test.exitCode, 0) << test.out << test.err;
    const it::RunResult list = it::Run({"zipinfo", "-1", zip});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    // A set drops the archive's entry order, which the tests do not fix; it also folds a name
    // listed twice into one.
    std::set<std::string> listed;
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);)
        listed.insert(line);
    return listed;
}

// The package with the image-set lines ("FbfSetNum" and every "<set>_"
// line) taken out of its cfg.ini, as a package of an older maker has it.
std::string WithoutSetLines(const std::string& zip, const std::string& folder)
{
    // The archive is unpacked into the given folder, its cfg.ini is rewritten there, and the
    // folder is zipped again. The other entries pass through unchanged.
    EXPECT_TRUE(ExtractFile(zip, folder));
    std::istringstream in(it::ReadText(folder + "/cfg.ini"));
    std::string text;
    // A line goes if it starts with "FbfSetNum" or with a digit, so "0_DDRVendorName" and the
    // other numbered keys vanish while "DDRVendorTypeNum" stays. The cast keeps isdigit within its
    // allowed range when char is signed.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("FbfSetNum", 0) != 0 && !(line.size() > 1 && std::isdigit(static_cast<unsigned char>(line[0]))))
            text += line + "\n";
    it::WriteText(folder + "/cfg.ini", text);
    // The new archive lies beside the folder, not in it, so it cannot become one of its own
    // entries.
    const std::string bare = folder + ".zip";
    EXPECT_TRUE(CompressFile(folder, bare));
    return bare;
}

// Gives each test its own program folder and board folder. The scoped program folder is declared
// last because it takes the path of the first, and so it is undone before that folder is removed.
class DownloadPackage : public testing::Test {
protected:
    it::TempDir program;
    it::TempDir boards;
    it::ScopedProgramFolder scoped{program.path()};
};

// The package of the fixture board: unzip accepts it and lists the prepared
// temp folder's files and cfg.ini; configparser reads the exact keys; the
// package loads back into the parameters the preparation made.
TEST_F(DownloadPackage, MadeFromBlfTestsAndLoadsBack)
{
    const std::string blf = imgtest::WriteBoard(boards.path(), imgtest::BoardText());
    InstanceParam* prepared = NewInstanceParam();
    ASSERT_TRUE(PrepareOrvlinkDownload(prepared, blf.c_str()));
    // The names are collected from the preparation alone, before a package is built; cfg.ini,
    // which the package adds, is put into the expected set separately.
    std::set<std::string> tempFiles;
    for (const auto& name : toolapi_test::Tree(GetImagePreparer().m_TempFolder))
        tempFiles.insert(name);

    const std::string zip = boards / "pkg.zip";
    ASSERT_TRUE(BuildDownloadPackage(blf.c_str(), zip.c_str()));
    // The folder of this name under the work folder must not outlive the build.
    EXPECT_FALSE(IsDirectory(GetImagePreparer().m_WorkFolder + "/DownloadPackage"));

    const std::set<std::string> listed = TestedZipNames(zip);
    std::set<std::string> expected = tempFiles;
    expected.insert("cfg.ini");
    EXPECT_EQ(listed, expected);

    // Independent reader of the configuration text.
    it::Run({"unzip", "-o", "-j", "-d", boards / "x", zip});
    // configparser lowercases keys by default; setting optionxform to str keeps them as written,
    // so the lookups also check their case. The script prints the keys in file order on one line
    // and the chosen values on the next.
    const std::string script =
        "import configparser,sys\n"
        "c=configparser.ConfigParser()\n"
        "c.optionxform=str\n"
        "c.read(sys.argv[1])\n"
        "s=c['DownloadPackageCfg']\n"
        "print(' '.join(s.keys()))\n"
        "print(s['CfgVersion'],s['FbfSetNum'],s['PlatFormType'],s['FlashFamilyType'],s['FlashPageSize'],"
        "s['Command'],s['ProductionMode'])\n";
    const it::RunResult py = it::Run({"python3", "-c", script, boards / "x/cfg.ini"});
    ASSERT_EQ(py.exitCode, 0) << py.err;
    // Built from the prepared record and not from fixed numbers, so the check follows the fixture
    // board. The values stand in the order in which the script prints them.
    const std::string expectedValues = "V1.3 " + std::to_string(prepared->FbfSets.size()) + " " +
                                       std::to_string(prepared->PlatformType) + " " +
                                       std::to_string(prepared->FlashType) + " " +
                                       std::to_string(prepared->FlashPageSize) + " " +
                                       std::to_string(prepared->Command) + " " +
                                       std::to_string(prepared->ProductionMode) + "\n";
    EXPECT_NE(py.out.find(expectedValues), std::string::npos) << py.out;
    // rfind with position 0 matches only at the start of the output, so this fixes both the names
    // and the order of the leading keys; later keys are left open.
    EXPECT_EQ(py.out.rfind("CfgVersion FbfSetNum DDRVendorTypeNum FlashTypeNum 0_DDRVendorName 0_DDRVendorID "
                           "0_FlashInfo 0_DDRVendorID_EMMC_ImageNum 0_DDRVendorID_EMMC_Image_0",
                           0),
              0u)
        << py.out;

    InstanceParam* loaded = NewInstanceParam();
    ASSERT_TRUE(PrepareDownloadPackageParam(zip.c_str(), loaded));
    EXPECT_EQ(loaded->PlatformType, prepared->PlatformType);
    EXPECT_EQ(loaded->FlashType, prepared->FlashType);
    EXPECT_EQ(loaded->FlashPageSize, prepared->FlashPageSize);
    EXPECT_EQ(loaded->Command, prepared->Command);
    EXPECT_EQ(loaded->ProductionMode, prepared->ProductionMode);
    // This has to stop the test on a mismatch: the loop below moves an iterator through the
    // prepared sets in step with the loaded ones and would run past the end if there were more
    // loaded sets.
    ASSERT_EQ(loaded->FbfSets.size(), prepared->FbfSets.size());
    // The sets name the container's entries as its index has them; the
    // engine reads them from the extracted BinFile.bin.
    EXPECT_EQ(loaded->BinFilePath, GetImagePreparer().m_WorkFolder + "/TmpDownloadPackage/BinFile.bin");
    CBinFileReader reader;
    std::vector<std::string> index;
    // The index is loaded first because the entry sizes asked for below come from it.
    ASSERT_TRUE(reader.LoadIndex(loaded->BinFilePath, index));
    auto want = prepared->FbfSets.begin();
    for (const auto& set : loaded->FbfSets) {
        EXPECT_EQ(set->DdrPid, "Reserve");
        EXPECT_EQ(set->EmmcSize, "Reserve");
        EXPECT_EQ(set->Files, (*want)->Files);
        for (const std::string& name : set->Files)
            EXPECT_GT(reader.GetEntrySize(name), 0u) << name;
        ++want;
    }
    // The four boot image paths are compared as names and then looked up in the container: equal
    // texts alone would not show that the package carries the bytes.
    for (const auto& [got, expected] : {std::pair{loaded->DkbImagePath, prepared->DkbImagePath},
                                        std::pair{loaded->DkbTimPath, prepared->DkbTimPath},
                                        std::pair{loaded->QsmImagePath, prepared->QsmImagePath},
                                        std::pair{loaded->TzImagePath, prepared->TzImagePath}}) {
        EXPECT_EQ(got, expected);
        EXPECT_GT(reader.GetEntrySize(got), 0u) << got;
    }
    EXPECT_EQ(loaded->BadBlockReport, prepared->BadBlockReport);
    EXPECT_EQ(loaded->CrcReport, prepared->CrcReport);
    FreeInstanceParam(prepared);
    FreeInstanceParam(loaded);
}

// Every entry of a container with its bytes.
std::map<std::string, std::vector<uint8_t>> ContainerFiles(const std::string& binFile,
                                                           const std::list<std::string>& names)
{
    // Loads the index for the entry sizes, opens the container, and then seeks to the start of
    // each named entry and reads it whole. The failures here are non-fatal expectations, so the
    // caller still gets a map, which then differs from the expected one.
    CBinFileReader reader;
    std::vector<std::string> index;
    EXPECT_TRUE(reader.LoadIndex(binFile, index));
    EXPECT_TRUE(reader.Open("rb"));
    std::map<std::string, std::vector<uint8_t>> files;
    for (const std::string& name : names) {
        std::vector<uint8_t> bytes(reader.GetEntrySize(name));
        reader.Seek(name, 0, SEEK_SET);
        // The buffer is cut to the number of bytes really read. A short read therefore shows up as
        // a different length and not as trailing zeros.
        bytes.resize(reader.Read(bytes.data(), 1, bytes.size(), name));
        files[name] = bytes;
    }
    reader.Close();
    return files;
}

// Every variant board the preparation serves goes into a package and loads
// back as the sets the preparation made: the same sets in the same order,
// the same DDR and eMMC texts and counts, the same files with the same
// bytes. A set tied to no DDR loads as "Reserve".
TEST_F(DownloadPackage, VariantPackagesLoadTheSetsThePreparationMade)
{
    // A NAND board with one pairing but a split size of 0x1E08000, well below the 0x10000000 a
    // fresh BlfInfo starts with. Its single image set must then consist of more than two files,
    // which is checked below, so this case covers a set whose file list is long.
    std::string severalFiles = imgtest::NandMcpBoard({"0x0104"}, {"1", "0x0104", "0xDA"}, {"0xDA"});
    severalFiles = imgtest::Replace(severalFiles, "Flash_Block_Size = 0x80000",
                                    "Flash_Block_Size = 0x80000\nMax_FBF_Split_Size = 0x1E08000");
    severalFiles = imgtest::Replace(severalFiles, "6_Image_Erase_Size = 0x100000", "6_Image_Erase_Size = 0x0");
    // Each case gives a board text and the number of image sets its preparation must yield. The
    // map lists passed to the board helpers start with a pair count: {"2", "0x0104", "4",
    // "0x0108", "8"} holds the pairs 0x0104 with 4 and 0x0108 with 8. The single-set cases matter
    // twice, as they are also the ones that must load without set lines.
    const struct {
        const char* what;
        std::string board;
        size_t sets;
    } cases[] = {
        {"one set", imgtest::BoardText(), 1},
        {"eMMC sizes", imgtest::EmmcSizesBoard(), 2},
        {"vendor DDRs on eMMC",
         imgtest::WithVendorDdr(imgtest::BoardText(), {"0x0104", "0x0108"}, {"2", "0x0104", "4", "0x0108", "4"},
                                {"0x100000000"}),
         2},
        {"vendor DDRs and eMMC sizes paired by the map",
         imgtest::WithVendorDdr(imgtest::BoardText(), {"0x0104", "0x0108"}, {"2", "0x0104", "4", "0x0108", "8"},
                                {"0x100000000", "0x200000000"}),
         2},
        {"NAND pairings", imgtest::NandMcpBoard({"0x0104", "0x0108"}, {"2", "0x0104", "0xDA", "0x0108", "0xDC"},
                                                {"0xDA", "0xDC"}),
         2},
        {"NAND pairing with several FBF files", severalFiles, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a folder named after it, so images written for one board cannot reach the
        // next.
        const std::string folder = boards / c.what;
        const std::string blf = imgtest::WriteBoard(folder, c.board);
        for (const char* extra : {"/boot/obm8.bin", "/boot/obm_0.bin", "/boot/obm_1.bin"})
            it::WriteFile(folder + extra, it::RandomBytes(2500, 40));
        it::WriteFile(folder + "/boot/rootfs.bin", it::RandomBytes(40000, 41));
        // Held by a smart pointer with FreeInstanceParam as its deleter, because the fatal
        // assertions in this loop return early and the record must be released then too.
        std::unique_ptr<InstanceParam, decltype(&FreeInstanceParam)> prepared(NewInstanceParam(), &FreeInstanceParam);
        std::string out = CapturedStdout([&] { EXPECT_TRUE(PrepareOrvlinkDownload(prepared.get(), blf.c_str())); });
        ASSERT_EQ(prepared->FbfSets.size(), c.sets) << out;
        // The file names of all sets are joined into one list so that the prepared and the loaded
        // container can be read with the same names and compared as whole maps.
        std::list<std::string> files;
        for (const auto& set : prepared->FbfSets)
            files.insert(files.end(), set->Files.begin(), set->Files.end());
        // Read before the package is built, so the comparison does not depend on what the later
        // runs do to the prepared container.
        const auto preparedBytes = ContainerFiles(prepared->BinFilePath, files);
        if (std::string(c.what) == "NAND pairing with several FBF files") {
            EXPECT_GT(prepared->FbfSets.front()->Files.size(), 2u);
        }

        const std::string zip = boards / (std::string(c.what) + ".zip");
        out = CapturedStdout([&] { EXPECT_TRUE(BuildDownloadPackage(blf.c_str(), zip.c_str())); });
        std::unique_ptr<InstanceParam, decltype(&FreeInstanceParam)> loaded(NewInstanceParam(), &FreeInstanceParam);
        out = CapturedStdout([&] { EXPECT_TRUE(PrepareDownloadPackageParam(zip.c_str(), loaded.get())); });
        ASSERT_EQ(loaded->FbfSets.size(), prepared->FbfSets.size()) << out;
        auto want = prepared->FbfSets.begin();
        for (const auto& set : loaded->FbfSets) {
            // Takes the current prepared set and steps on in one expression. The equal sizes
            // asserted above keep the iterator in range.
            const FbfSet& w = **want++;
            // Only a set with both texts empty becomes "Reserve", and its two counts then load as
            // 1. If just one text is empty, as for a set chosen by eMMC size alone, the texts and
            // counts must come back exactly as prepared.
            const bool reserve = w.DdrPid.empty() && w.EmmcSize.empty();
            EXPECT_EQ(set->DdrPid, reserve ? "Reserve" : w.DdrPid);
            EXPECT_EQ(set->EmmcSize, reserve ? "Reserve" : w.EmmcSize);
            EXPECT_EQ(set->VendorDdrCount, reserve ? 1 : w.VendorDdrCount);
            EXPECT_EQ(set->EmmcSizeCount, reserve ? 1 : w.EmmcSizeCount);
            EXPECT_EQ(set->Files, w.Files);
        }
        // Compared with EXPECT_TRUE on == so that a failure does not print whole images into the
        // log.
        EXPECT_TRUE(ContainerFiles(loaded->BinFilePath, files) == preparedBytes);
        EXPECT_EQ(loaded->BadBlockReport, prepared->BadBlockReport);
        EXPECT_EQ(loaded->CrcReport, prepared->CrcReport);

        // Without the set lines of cfg.ini only a board of one image set
        // loads (the same set); a variant board is refused with one line.
        const std::string bare = WithoutSetLines(zip, boards / (std::string(c.what) + "-bare"));
        std::unique_ptr<InstanceParam, decltype(&FreeInstanceParam)> guessed(NewInstanceParam(), &FreeInstanceParam);
        bool ok = false;
        out = CapturedStdout([&] { ok = PrepareDownloadPackageParam(bare.c_str(), guessed.get()); });
        // With the set lines gone, the loader has only the container to go by. One set can be
        // rebuilt from it, even one of several files, but with two sets the files cannot be
        // assigned, so the load must fail and leave the record without sets.
        if (c.sets == 1) {
            ASSERT_TRUE(ok) << out;
            ASSERT_EQ(guessed->FbfSets.size(), 1u);
            EXPECT_EQ(guessed->FbfSets.front()->Files, prepared->FbfSets.front()->Files);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(guessed->FbfSets.empty());
            EXPECT_NE(out.find("Error: download package BinFile.bin holds several FBF image sets and its cfg.ini "
                               "lists none: "),
                      std::string::npos)
                << out;
        }
    }
}

TEST_F(DownloadPackage, ReaderRefusals)
{
    InstanceParam* param = NewInstanceParam();
    it::WriteText(boards / "notzip.bin", "x");
    it::WriteText(boards / "old.zip", "");
    // Each path fails at a different stage: the first does not exist, the second is refused for
    // its format, and the empty .zip gets as far as extraction. The messages are matched letter
    // for letter as printed, so their spelling is part of the check.
    struct Case {
        const char* path;
        const char* message;
    } cases[] = {
        {"/nonexistent/pkg.zip", "don't exist,please check."},
        {"notzip.bin", "File format error"},
        {"old.zip", "Extrace error from"},
    };
    for (const Case& c : cases) {
        // A path that starts with a slash is used as it stands; the others are taken from the
        // board folder.
        const std::string path = c.path[0] == '/' ? std::string(c.path) : boards / c.path;
        bool ok = true;
        const std::string out = CapturedStdout([&] { ok = PrepareDownloadPackageParam(path.c_str(), param); });
        EXPECT_FALSE(ok) << c.path;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    // A null path is refused as well, without a check on what is printed.
    EXPECT_FALSE(PrepareDownloadPackageParam(nullptr, param));
    FreeInstanceParam(param);
}

TEST_F(DownloadPackage, MakerRefusesBlfOfOtherVersion)
{
    // The board differs from the fixture only in its version line, so nothing else can be the
    // cause of the refusal. No package file may be left behind.
    const std::string blf = imgtest::WriteBoard(
        boards.path(), imgtest::Replace(imgtest::BoardText(), "Blf_Version_Number = V2.2.0", "Blf_Version_Number = V2.1.0"));
    bool ok = true;
    const std::string out =
        CapturedStdout([&] { ok = BuildDownloadPackage(blf.c_str(), (boards / "p.zip").c_str()); });
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("Tool version is not matched with blf version.\n"), std::string::npos);
    EXPECT_FALSE(IsFileExist(boards / "p.zip"));
    EXPECT_FALSE(BuildDownloadPackage(nullptr, "p.zip"));
}


// A TIM header of the given version whose image records carry the ids;
// `count` is the header's image count (the ids' number unless given).
std::vector<uint8_t> TimWithIds(uint32_t version, uint32_t recordSize, const std::vector<uint32_t>& ids,
                                int count = -1)
{
    // The layout is a 56-byte header followed by records of recordSize bytes, each starting with
    // its id. Two ids with 64-byte records give 56 + 2 * 64 = 184 bytes, with the ids at offsets
    // 56 and 120. Everything not set below stays zero.
    std::vector<uint8_t> bytes(56 + ids.size() * recordSize, 0);
    // Stores a word with its low byte first: 0x30300 becomes 00 03 03 00. The caller must leave
    // four bytes after the offset.
    auto put = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = uint8_t(value >> (8 * i));
    };
    put(0, version);
    // A count given by the caller can differ from the records present, which lets a test build a
    // header that promises more than the file holds.
    put(44, count < 0 ? uint32_t(ids.size()) : uint32_t(count));
    for (size_t i = 0; i < ids.size(); ++i)
        put(56 + i * recordSize, ids[i]);
    return bytes;
}

// Each constant spells its name in ASCII, read from the high byte down; in the file the low byte
// comes first, so the letters appear reversed.
constexpr uint32_t kTimh = 0x54494D48, kFbfd = 0x46424644, kUbot = 0x55424F54;

// Adds to the package fixture a valid set of rom-copy inputs: a DKB TIM, an FBF TIM with three
// records, and an image folder holding a file for the second and the third record. Each test
// starts from these files and changes just the one it is about.
class RomCopyPackage : public DownloadPackage {
protected:
    void SetUp() override
    {
        // Only the FBF TIM is laid out as a header with records. The DKB TIM and the images are
        // short texts that can be recognised again in the package.
        it::WriteText(boards / "DKB_timheader.bin", "dkb tim");
        std::filesystem::create_directories(boards / "images");
        it::WriteText(boards / "images/FBF_h.bin", "fbf");
        it::WriteText(boards / "images/UBOT_h.bin", "uboot");
        WriteFbfTim(TimWithIds(0x30300, 64, {kTimh, kFbfd, kUbot}));
    }
    void WriteFbfTim(const std::vector<uint8_t>& bytes) { it::WriteFile(boards / "FBF_timheader.bin", bytes); }
    // Runs the packer on the fixture's files, hands back its result and puts the printed text into
    // out. Without an images argument the fixture's image folder is used; an argument is taken as
    // a full path. The package goes to the zip member, so a test can redirect it beforehand.
    bool Make(const std::string& blf, std::string& out, const char* images = nullptr)
    {
        bool ok = false;
        const std::string folder = images ? std::string(images) : boards / "images";
        out = CapturedStdout([&] {
            // The temporary strings behind these c_str() pointers live until the whole statement
            // ends, so they outlast the call.
            ok = CratewrightWithAllExistImages(blf.c_str(), (boards / "DKB_timheader.bin").c_str(),
                                               (boards / "FBF_timheader.bin").c_str(), folder.c_str(),
                                               zip.c_str());
        });
        return ok;
    }
    // unzip -p sends just the entry's bytes to standard output, which allows exact comparison with
    // the source file.
    std::string Unzipped(const std::string& name) { return it::Run({"unzip", "-p", zip, name}).out; }

    std::string zip = boards / "romcopy.zip";
};

// The rom-copy package of the fixture board: the two TIM files, the image
// folder's files and the temp folder's cfg.ini and id-prefixed boot images,
// flat; cfg.ini lists the FBF TIM's records, the boot images of the main
// TIM and the flash settings of the BLF.
TEST_F(RomCopyPackage, HoldsTheTimsImagesBootImagesAndItsConfiguration)
{
    const std::string board = imgtest::BoardText();
    // Two settings of the BLF decide the expected Command: Erase_All_Flash 0 with Reset_BBT 1
    // gives 4, and Erase_All_Flash 2 with Reset_BBT 0 gives 16. The rest of the configuration must
    // be the same in both rounds.
    const struct {
        const char* eraseAll;
        const char* resetBbt;
        const char* command;
    } cases[] = {{"0", "1", "4"}, {"2", "0", "16"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        std::string text = imgtest::Replace(board, "Erase_All_Flash = 0", std::string("Erase_All_Flash = ") + c.eraseAll);
        text = imgtest::Replace(text, "Reset_BBT = 1", std::string("Reset_BBT = ") + c.resetBbt);
        const std::string blf = imgtest::WriteBoard(boards.path(), text);
        std::string out;
        ASSERT_TRUE(Make(blf, out)) << out;

        const std::set<std::string> listed = TestedZipNames(zip);
        std::set<std::string> expected = {"DKB_timheader.bin", "FBF_timheader.bin", "FBF_h.bin", "UBOT_h.bin"};
        // The temp folder is listed after the run, because that run fills it. The loop below then
        // makes sure the files that matter are really there; otherwise an empty temp folder would
        // make the comparison pass too easily.
        for (const auto& name : toolapi_test::Tree(GetImagePreparer().m_TempFolder))
            expected.insert(name);
        for (const char* name : {"cfg.ini", "QSM_h.bin", "Dkb.bin", "TZII_h.bin"})
            EXPECT_TRUE(expected.count(name)) << name;
        EXPECT_EQ(listed, expected);

        // The whole text is compared, including the blanks around "=" that only some lines have.
        // The three records TIMH, FBFD and UBOT become ImageNum=3 and, in this order, the FBF TIM
        // itself, FBF_h.bin and UBOT_h.bin.
        EXPECT_EQ(Unzipped("cfg.ini"), std::string("[DownloadPackageCfg]\n"
                                                   "ImageNum=3\n"
                                                   "Image_0=FBF_timheader.bin\n"
                                                   "Image_1=FBF_h.bin\n"
                                                   "Image_2=UBOT_h.bin\n"
                                                   "DKBTim=DKB_timheader.bin\n"
                                                   "DKBbin = Dkb.bin\n"
                                                   "QSMFile = QSM_h.bin\n"
                                                   "TZIIFile = TZII_h.bin\n"
                                                   "PlatFormType=13\n"
                                                   "FlashFamilyType=1\n"
                                                   "FlashPageSize=NOT AVAILABLE\n"
                                                   "ProductionMode=1\n"
                                                   "Command=") +
                                           c.command + "\n");
        // Independent reader of the configuration text.
        it::Run({"unzip", "-o", "-j", "-d", boards / "x", zip, "cfg.ini"});
        // The parser trims the blanks around "=", so DKBbin must read as "Dkb.bin" although its
        // line is spaced differently from that of ImageNum.
        const it::RunResult py = it::Run(
            {"python3", "-c",
             "import configparser,sys\nc=configparser.RawConfigParser()\nc.optionxform=str\nc.read(sys.argv[1])\n"
             "s=c['DownloadPackageCfg']\nprint(' '.join(s.keys()))\nprint(s['ImageNum'],s['DKBbin'],s['Command'])\n",
             boards / "x/cfg.ini"});
        ASSERT_EQ(py.exitCode, 0) << py.err;
        EXPECT_EQ(py.out, std::string("ImageNum Image_0 Image_1 Image_2 DKBTim DKBbin QSMFile TZIIFile PlatFormType "
                                      "FlashFamilyType FlashPageSize ProductionMode Command\n3 Dkb.bin ") +
                              c.command + "\n");

        // Boot images carry their id word (little-endian) in front.
        const std::string boot = boards / "boot/";
        EXPECT_EQ(Unzipped("QSM_h.bin"), "IMSQ" + it::ReadText(boot + "qsm.bin"));
        EXPECT_EQ(Unzipped("Dkb.bin"), "IBKD" + it::ReadText(boot + "obm.bin"));
        EXPECT_EQ(Unzipped("TZII_h.bin"), "IIZT" + it::ReadText(boot + "tz.bin"));
        // An image from the folder is packed as it is, with no id word in front.
        EXPECT_EQ(Unzipped("UBOT_h.bin"), "uboot");
    }
}

TEST_F(RomCopyPackage, RefusesMissingInputsAndTimFilesItCannotUse)
{
    const std::string blf = imgtest::WriteBoard(boards.path(), imgtest::BoardText());
    const std::string cfg = GetImagePreparer().m_TempFolder + "/cfg.ini";
    // Each case changes the FBF TIM or the image folder and names a part of the expected message.
    // In the 0x30500 case the header claims 100 records of 108 bytes, which would need 56 + 100 *
    // 108 = 10856 bytes, while the file has 272. The 40-byte file ends before the count word at
    // offset 44.
    const struct Case {
        const char* what;
        std::vector<uint8_t> tim;
        const char* images;
        std::string message;
    } cases[] = {
        {"no image folder", TimWithIds(0x30300, 64, {kTimh}), "/nonexistent/images",
         "file /nonexistent/images is not exist!!!"},
        {"unknown TIM version", TimWithIds(0x30600, 64, {kTimh, kFbfd}), nullptr, "Don't support TimHeaderVer:0x30600"},
        {"image missing from the folder", TimWithIds(0x30400, 96, {kTimh, 0x4F424D49}), nullptr,
         "/images/OBMI_h.bin is not exist!!!"},
        {"more records than the file holds", TimWithIds(0x30500, 108, {kTimh, kFbfd}, 100), nullptr,
         "shorter than its 100 image records"},
        {"id that is no name", TimWithIds(0x30101, 60, {kTimh, 0x2E2E2F78}), nullptr, "cannot name a file"},
        {"header cut short", std::vector<uint8_t>(40, 0), nullptr, "shorter than its header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFbfTim(c.tim);
        // Clears the target before each case so that the check for a missing package speaks of
        // this run alone.
        RemoveFile(zip);
        std::string out;
        EXPECT_FALSE(Make(blf, out, c.images));
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_FALSE(IsFileExist(zip));
    }
    // An unknown version leaves cfg.ini empty.
    WriteFbfTim(TimWithIds(0x30600, 64, {kTimh}));
    std::string out;
    EXPECT_FALSE(Make(blf, out));
    EXPECT_EQ(it::ReadText(cfg), "");

    // One null argument among the five is enough for the refusal. The short names stand for paths
    // that do not have to exist.
    out = CapturedStdout([&] { EXPECT_FALSE(CratewrightWithAllExistImages(blf.c_str(), nullptr, "a", "b", "c")); });
    EXPECT_NE(out.find("All parameters are must be set ,any NULL parameter is invlid input!!!"), std::string::npos)
        << out;
}

// A package is written over whatever has its name: never over the BLF, an
// image or a TIM it is made from, nor into the image folder it packs. Each
// is refused with one line and every input stays as it was.
TEST_F(RomCopyPackage, PackagesNeverReplaceTheirInputs)
{
    const std::string blf = imgtest::WriteBoard(boards.path(), imgtest::BoardText());
    const std::string obm = boards / "boot/obm.bin";
    // Kept in memory before the attempts, so that the later comparison shows a changed input even
    // if the call reported a refusal.
    const auto blfBytes = it::ReadFile(blf);
    const auto obmBytes = it::ReadFile(obm);
    for (const std::string& target : {blf, obm}) {
        bool ok = true;
        const std::string out = CapturedStdout([&] { ok = BuildDownloadPackage(blf.c_str(), target.c_str()); });
        EXPECT_FALSE(ok) << target;
        EXPECT_NE(out.find("Refusing to write " + target + ": it is the input "), std::string::npos) << out;
    }
    EXPECT_EQ(it::ReadFile(blf), blfBytes);
    EXPECT_EQ(it::ReadFile(obm), obmBytes);

    const auto dkbTim = it::ReadFile(boards / "DKB_timheader.bin");
    const auto fbfTim = it::ReadFile(boards / "FBF_timheader.bin");
    // The first three targets are inputs themselves; the last is a new file inside the folder
    // being packed. The expected message stops after "it " because the reason that follows differs
    // between these cases.
    for (const std::string& target : {boards / "DKB_timheader.bin", boards / "FBF_timheader.bin", blf,
                                      boards / "images/pkg.zip"}) {
        // Make writes to the zip member, so setting it here turns the input into the output.
        zip = target;
        std::string out;
        EXPECT_FALSE(Make(blf, out)) << target;
        EXPECT_NE(out.find("Refusing to write " + target + ": it "), std::string::npos) << out;
    }
    EXPECT_EQ(it::ReadFile(boards / "DKB_timheader.bin"), dkbTim);
    EXPECT_EQ(it::ReadFile(boards / "FBF_timheader.bin"), fbfTim);
    EXPECT_EQ(it::ReadFile(blf), blfBytes);
    EXPECT_FALSE(IsFileExist(boards / "images/pkg.zip"));
}

// A FIFO as the FBF TIM is refused at once, never waited on; a cfg.ini
// larger than a package made here could hold is refused before any lookup
// reads it.
TEST_F(RomCopyPackage, FifoTimsAndHugeConfigurationsAreRefused)
{
    const std::string blf = imgtest::WriteBoard(boards.path(), imgtest::BoardText());
    // mkfifo fails if the path is taken, so the regular TIM made by SetUp has to go first.
    std::filesystem::remove(boards / "FBF_timheader.bin");
    ASSERT_EQ(::mkfifo((boards / "FBF_timheader.bin").c_str(), 0600), 0);
    std::string out;
    // Nothing ever writes to the FIFO, so a plain blocking open for reading would hang the test
    // here instead of failing it.
    EXPECT_FALSE(Make(blf, out));
    EXPECT_NE(out.find("FBF_timheader.bin failed!!!"), std::string::npos) << out;

    std::filesystem::create_directories(boards / "pkg");
    // The filler is 2 << 20 = 2097152 semicolons, twice the limit of 1048576 bytes. A line
    // starting with a semicolon is a comment in INI text, so size is the only thing wrong with
    // this configuration.
    it::WriteText(boards / "pkg/cfg.ini", "[DownloadPackageCfg]\nCfgVersion = V1.3\n" + std::string(2 << 20, ';'));
    it::WriteText(boards / "pkg/BinFile.bin", "x");
    const std::string package = boards / "big.zip";
    ASSERT_TRUE(CompressFile(boards / "pkg", package));
    InstanceParam* param = NewInstanceParam();
    bool ok = true;
    out = CapturedStdout([&] { ok = PrepareDownloadPackageParam(package.c_str(), param); });
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("is larger than 1048576 bytes"), std::string::npos) << out;
    FreeInstanceParam(param);
}

}  // namespace download_package_test

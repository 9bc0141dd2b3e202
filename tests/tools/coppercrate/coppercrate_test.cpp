// Coppercrate as a real process on the example eMMC board and on a NAND
// board written here: the package is tested with 7zz and unzip, listed with
// zipinfo, its cfg.ini read by python3's configparser, its FBF file split
// back into the images with the FBF reader and the sparse partition 0
// expanded by the python3 model of the sparse form. The library parts (the
// image lists, the NTIM of the FBF files) are called directly.
#include "tools/coppercrate/coppercrate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "imagetools/base/tim_lib.h"
#include "imagetools/flash/fbf_file.h"
#include "imagetools/imgprep/instance_param.h"
#include "imagetools/toolapi/blf_info_entries.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// A small board of two images chained by id: TIMH names OBMI as the next one, and OBMI ends the
// chain with 0xFFFFFFFF. The image paths are relative, and the tests put obm.bin in the same
// folder as the BLF, so the two must be written together.
constexpr const char* kNandBoard = R"([BLF_Version]
Blf_Version_Number = V2.2.0

[TIM_Configuration]
Number_of_Images = 2
Trusted = 0
Version = 0x00030400
Issue_Date = 0x20240301
OEM_UniqueID = 0x12345678
Processor_Type = VESTAP
Boot_Flash_Signature = 0x4E414E0E

[Flash_Properties]
Flash_Family = SPI-NAND
Data_Area_Size = 0x800
Spare_Area_Size = 0x40

[Image_List]
1_Image_Enable = 1
1_Image_Tim_Included = 1
1_Image_Image_ID = 0x54494D48
1_Image_ID_Name = TIMH
1_Image_Next_Image_ID = 0x4F424D49
1_Image_Path = tim.bin
1_Image_Flash_Entry_Address = 0x0
1_Image_Load_Address = 0xFFFFFFFF
1_Image_Type = RAW
1_Image_Image_Size_To_Hash_in_bytes = 0xFFFFFFFF
1_Image_Hash_Algorithm_ID = SHA-256
1_Image_Partition_Number = 0
2_Image_Enable = 1
2_Image_Tim_Included = 1
2_Image_Image_ID = 0x4F424D49
2_Image_ID_Name = OBMI
2_Image_Next_Image_ID = 0xFFFFFFFF
2_Image_Path = obm.bin
2_Image_Flash_Entry_Address = 0x20000
2_Image_Load_Address = 0xFFFFFFFF
2_Image_Type = RAW
2_Image_Image_Size_To_Hash_in_bytes = 0xFFFFFFFF
2_Image_Hash_Algorithm_ID = SHA-256
2_Image_Partition_Number = 0
)";

// Blocks of 4096 bytes: 'r' random, 'z' zero, then `tail` random bytes.
std::vector<uint8_t> Blocks(const std::string& kinds, size_t tail, uint32_t seed)
{
    std::vector<uint8_t> bytes;
    for (char kind : kinds) {
        // The seed moves on only for random blocks, so no two of them share a seed, and the tail
        // takes the next one. "rzr" with tail 10 and seed 1 uses seeds 1 and 2 for the blocks and
        // 3 for the tail, 12298 bytes in all.
        const std::vector<uint8_t> block = kind == 'r' ? it::RandomBytes(4096, seed++) : std::vector<uint8_t>(4096);
        bytes.insert(bytes.end(), block.begin(), block.end());
    }
    const std::vector<uint8_t> last = it::RandomBytes(tail, seed);
    bytes.insert(bytes.end(), last.begin(), last.end());
    return bytes;
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    // The top byte is widened to unsigned before the shift, since as an int a value of 0x80 or
    // more would run into the sign bit. The bytes 3A FF 26 ED give 0xED26FF3A. The caller must
    // make sure that four bytes exist at the offset.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// Runs the program as a child process and judges it by its output and the files it leaves. Inputs,
// packages and work folders all lie below dir, and TMPDIR points to dir/tmp, which SetUp must
// create before a run; so leftover work folders show up as a tmp folder that is not empty.
class CoppercrateRun : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(dir / "tmp"); }

    // The program with its work folders under the test's own TMPDIR, and
    // the PATH given (mv is all the library starts besides the archiver).
    it::RunResult Coppercrate(const std::vector<std::string>& args, const std::string& path = "/usr/bin:/bin")
    {
        // Going through env changes both variables for the child only. The test's own PATH still
        // finds 7zz and unzip, while a case can hide or replace the archiver the program sees by
        // passing another path.
        std::vector<std::string> argv = {"env", "TMPDIR=" + dir / "tmp", "PATH=" + path, COPPERCRATE_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return it::Run(argv);
    }

    std::string Unzipped(const std::string& package, const std::string& name)
    {
        // With -p unzip writes the bare bytes of the member to standard output. The exit code is
        // not looked at here, so a caller that needs the member must check the length or the
        // content of what it gets.
        return it::Run({"unzip", "-p", package, name}).out;
    }

    // The package's FBF files, each without its id word (which must be
    // "DFBF" or "<n>FBF"), split by the FBF reader: the images by content.
    std::vector<std::vector<uint8_t>> SplitImages(const std::string& package, const std::vector<std::string>& names)
    {
        std::vector<std::vector<uint8_t>> images;
        for (const std::string& name : names) {
            // Keeps the data files and passes over everything else in the package: "FBF_h.bin"
            // goes on, while "FBF_timheader.bin", "Dkb.bin" and "cfg.ini" are skipped. This lets a
            // caller hand in the full list of names.
            if (name.rfind("FBF", 0) != 0 || name.find("timheader") != std::string::npos ||
                name.find("Ntimheader") != std::string::npos)
                continue;
            // Each FBF file is split in a folder of its own, because the images appear beside the
            // file and the loop below takes everything there except fbf.bin. In a shared folder
            // the images of an earlier file would be collected again.
            const std::string folder = dir / ("split_" + name);
            fs::create_directories(folder);
            const std::string text = Unzipped(package, name);
            EXPECT_GE(text.size(), 4u);
            EXPECT_EQ(text.substr(1, 3), "FBF") << name;
            // The reader is given the file from its fifth byte on, without the id word. The check
            // above starts at character 1, so the first character may be "D" or a digit.
            it::WriteText(folder + "/fbf.bin", text.substr(4));
            EXPECT_EQ(CFBF_File::SplitFbfFile(folder + "/fbf.bin"), 0) << name;
            // A directory iterator has no fixed order, so the position of an image in the result
            // means nothing. Callers with several images have to search by content.
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.path().filename() != "fbf.bin")
                    images.push_back(it::ReadFile(entry.path()));
        }
        return images;
    }

    // cfg.ini read by configparser: "ImageNum" and the Image_<i> names.
    std::vector<std::string> ConfigImages(const std::string& package)
    {
        it::WriteText(dir / "cfg.ini", Unzipped(package, "cfg.ini"));
        // Setting optionxform to str keeps the case of the keys, which configparser would
        // otherwise lower, so "ImageNum" and "DKBTim" must be spelled exactly so. The result is
        // the count, then that many names, then the DKBTim value: four lines for a count of 2. A
        // missing key ends python with an error, which the exit code check reports.
        const it::RunResult py = it::Run(
            {"python3", "-c",
             "import configparser,sys\nc=configparser.RawConfigParser()\nc.optionxform=str\nc.read(sys.argv[1])\n"
             "s=c['DownloadPackageCfg']\nn=int(s['ImageNum'])\nprint(n)\n"
             "for i in range(n): print(s['Image_%d' % i])\nprint(s['DKBTim'])\n",
             dir / "cfg.ini"});
        EXPECT_EQ(py.exitCode, 0) << py.err;
        std::vector<std::string> lines;
        size_t start = 0;
        // Each line ends at its newline and text after the last one is dropped. Nothing is lost,
        // since print closes every line with a newline.
        for (size_t end; (end = py.out.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(py.out.substr(start, end - start));
        return lines;
    }

    void ExpectPackageIsAZip(const std::string& package)
    {
        // Two separate programs must accept the archive, 7zz by its success text and unzip by its
        // exit status. The content is tested, not the name, which matters because a zip package
        // may be called .rar.
        const it::RunResult t = it::Run({"7zz", "t", package});
        EXPECT_NE(t.out.find("Everything is Ok"), std::string::npos) << t.out;
        EXPECT_EQ(it::Run({"unzip", "-t", package}).exitCode, 0);
    }

    void ExpectNoWorkFolderLeft() { EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "work folders are removed"; }

    it::TempDir dir;
};

TEST_F(CoppercrateRun, EmmcPackageHoldsTheBootFilesTheHeaderAndThePartitions)
{
    ASSERT_TRUE(it::RequireProgram("7zz"));
    ASSERT_TRUE(it::RequireProgram("unzip"));
    ASSERT_TRUE(it::RequireProgram("zipinfo"));
    // The run writes the BLF back, so it works on a copy and the example board stays as it was.
    fs::copy(std::string(IT_EXAMPLES) + "/board_trusted", dir / "board", fs::copy_options::recursive);
    // The zero blocks between random ones give the sparse form something to leave out. The tail of
    // 1234 bytes makes the size no multiple of 4096, so the padding of the last block is tested
    // too.
    const std::vector<uint8_t> p0 = Blocks("rrrrrrrrzzzzzzzzzzzzzzzzrrr", 1234, 1);
    const std::vector<uint8_t> p1 = it::RandomBytes(5000, 2), p2 = it::RandomBytes(3000, 3);
    it::WriteFile(dir / "p0.bin", p0);
    it::WriteFile(dir / "p1.bin", p1);
    it::WriteFile(dir / "p2.bin", p2);
    const auto boardBefore = it::FilesBelow(dir / "board/images");

    const it::RunResult r = Coppercrate(
        {"-b", dir / "board/board.blf", "-m", dir / "p0.bin", "-n", dir / "p1.bin", "-k", dir / "p2.bin", "-o", dir / "pkg"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Release Date:2021-9-7\nRelease Version:4.9.1.3\n"), std::string::npos);
    // The -o value ended in "pkg" without an extension, and the program added ".rar". The NAND
    // test covers the other case, a name that already has a dot.
    const std::string package = dir / "pkg.rar";
    ExpectPackageIsAZip(package);

    const it::RunResult list = it::Run({"zipinfo", "-1", package});
    const std::set<std::string> names = [&] {
        std::set<std::string> set;
        size_t start = 0;
        for (size_t end; (end = list.out.find('\n', start)) != std::string::npos; start = end + 1)
            set.insert(list.out.substr(start, end - start));
        return set;
    }();
    for (const char* name : {"DKB_timheader.bin", "Dkb.bin", "FBF_timheader.bin", "FBF_h.bin", "cfg.ini"})
        EXPECT_TRUE(names.count(name)) << name << " in\n" << list.out;
    for (const std::string& name : names)
        EXPECT_EQ(name.find('/'), std::string::npos) << "flat names: " << name;

    // cfg.ini names the header and its FBF files; the header lists them.
    const std::vector<std::string> cfg = ConfigImages(package);
    ASSERT_GE(cfg.size(), 3u);
    const std::string header = Unzipped(package, "FBF_timheader.bin");
    // The first 56 bytes of a TIM header are its fixed part, with the image entries after them.
    // The size is checked first because Le32 reads at byte 44 without a bounds check of its own.
    ASSERT_GE(header.size(), 56u);
    const std::vector<uint8_t> headerBytes(header.begin(), header.end());
    // The word at byte 44 is the number of images in the header. Both it and ImageNum count the
    // header itself, so a header with one FBF file gives 2.
    EXPECT_EQ(std::to_string(Le32(headerBytes, 44)), cfg[0]);
    EXPECT_EQ(cfg[1], "FBF_timheader.bin");
    // The loop covers just the FBF files: cfg[0] is the count, cfg[1] the header and the last line
    // the DKB header, which is checked on its own below.
    for (size_t i = 2; i + 1 < cfg.size(); ++i)
        EXPECT_TRUE(names.count(cfg[i])) << cfg[i];
    EXPECT_EQ(cfg.back(), "DKB_timheader.bin");
    // The boot TIM header of the normal preparation: a TIM of the board's
    // version.
    const std::string dkb = Unzipped(package, "DKB_timheader.bin");
    ASSERT_GE(dkb.size(), 56u);
    EXPECT_EQ(Le32(std::vector<uint8_t>(dkb.begin(), dkb.end()), 0), 0x00030400u);

    // The FBF files split back into partition 1, partition 2 and the sparse
    // partition 0, which expands to partition 0 padded to 4096.
    std::vector<std::vector<uint8_t>> images = SplitImages(package, std::vector<std::string>(names.begin(), names.end()));
    ASSERT_EQ(images.size(), 3u);
    EXPECT_NE(std::find(images.begin(), images.end(), p1), images.end());
    EXPECT_NE(std::find(images.begin(), images.end(), p2), images.end());
    // The sparse image is known by its first word, the magic number of the Android sparse format.
    // The size test comes first so that Le32 does not read past the end of a short image.
    const auto sparse = std::find_if(images.begin(), images.end(),
                                     [](const auto& bytes) { return bytes.size() >= 32 && Le32(bytes, 0) == 0xED26FF3A; });
    ASSERT_NE(sparse, images.end());
    it::WriteFile(dir / "p0.simg", *sparse);
    const it::RunResult expanded = it::Run({"python3", ROM_ORACLE_PATH, "expand", dir / "p0.simg", dir / "p0.raw"});
    ASSERT_EQ(expanded.exitCode, 0) << expanded.err;
    std::vector<uint8_t> padded = p0;
    // Rounds the size up to whole blocks, as the sparse form describes only whole blocks: the last
    // 1234 bytes are followed by 2862 zeros. The expanded file must match this and not the bare
    // input.
    padded.resize((p0.size() + 4095) / 4096 * 4096, 0);
    EXPECT_EQ(it::ReadFile(dir / "p0.raw"), padded);

    ExpectNoWorkFolderLeft();
    // The run moves files about with mv, so the inputs and the board's images folder are compared
    // with their state from before it. A file moved where it should have been copied would be
    // caught here.
    EXPECT_EQ(it::ReadFile(dir / "p0.bin"), p0);
    EXPECT_EQ(it::ReadFile(dir / "p1.bin"), p1);
    EXPECT_EQ(it::ReadFile(dir / "p2.bin"), p2);
    EXPECT_EQ(it::FilesBelow(dir / "board/images"), boardBefore);
    // The BLF, written back from its record, still reads.
    BlfInfo info;
    EXPECT_TRUE(GetBlfInfo((dir / "board/board.blf").c_str(), &info));
}

TEST_F(CoppercrateRun, NandPackageCarriesTheRomCopyFile)
{
    ASSERT_TRUE(it::RequireProgram("7zz"));
    ASSERT_TRUE(it::RequireProgram("unzip"));
    it::WriteText(dir / "board.blf", kNandBoard);
    it::WriteFile(dir / "obm.bin", it::RandomBytes(3000, 4));
    const std::vector<uint8_t> rom = it::RandomBytes(200000, 5);
    it::WriteFile(dir / "rom.bin", rom);
    // A path with a "." is kept as it is.
    const it::RunResult r = Coppercrate({"-b", dir / "board.blf", "-m", dir / "rom.bin", "-o", dir / "nand.pkg.zip"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string package = dir / "nand.pkg.zip";
    ExpectPackageIsAZip(package);
    const std::vector<std::string> cfg = ConfigImages(package);
    // Four lines are the count, two image names and the DKBTim value. The names differ from those
    // of the eMMC package: FBF_Ntimheader.bin and DKB_ntimheader.bin.
    ASSERT_EQ(cfg.size(), 4u);
    EXPECT_EQ(cfg[0], "2");
    EXPECT_EQ(cfg[1], "FBF_Ntimheader.bin");
    EXPECT_EQ(cfg[2], "FBF_h.bin");
    EXPECT_EQ(cfg[3], "DKB_ntimheader.bin");
    const std::vector<std::vector<uint8_t>> images = SplitImages(package, {"FBF_h.bin"});
    ASSERT_EQ(images.size(), 1u);
    // The image may be longer than the ROM file, so only its beginning is compared. This size
    // check has to stand before std::equal, which reads rom.size() bytes from the image without
    // knowing where it ends.
    ASSERT_GE(images[0].size(), rom.size());
    EXPECT_TRUE(std::equal(rom.begin(), rom.end(), images[0].begin()));
    ExpectNoWorkFolderLeft();
    EXPECT_EQ(it::ReadFile(dir / "rom.bin"), rom);
}

// The option checks, in the order of the flow; each failure ends with exit
// status 1, its line and (for the command-line lines) the usage.
TEST_F(CoppercrateRun, OptionsAreCheckedInOrder)
{
    const std::string usage =
        "Usage for NAND flash: Coppercrate -b BlfFileName -m MirrorcastFileName -o ZipDownloadPackageName\n"
        "Usage for eMMC flash: Coppercrate -b BlfFileName -m eMMCPartition0 -n eMMCPartition1 -k eMMCPartition2 -o "
        "ZipDownloadPackageName\n"
        "Coppercrate generate a zip download package from blf release package and Mirrorcast Files.\n";
    fs::copy(std::string(IT_EXAMPLES) + "/board_trusted", dir / "board", fs::copy_options::recursive);
    const std::string emmc = dir / "board/board.blf";
    // 256 characters is the shortest value over the limit of 255.
    const std::string longValue(256, 'a');
    // Five arguments give the general line although -o lacks its value; with seven, a bare last
    // letter gets the line that names it. The missing-option cases carry six arguments, so the
    // count does not stop them. The unknown-letter case also lacks -m, yet the letter is reported,
    // so letters are judged before missing options.
    const struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {"five arguments", {"-b", "x.blf", "-m", "p0", "-o"}, "Invalid parameters\n"},
        {"no -b", {"-m", "p0", "-o", "p", "-n", "p1"}, "Error: Command Line Error,Miss <-b>.\n"},
        {"no -o", {"-b", emmc, "-m", "p0", "-n", "p1"}, "Error: Command Line Error,Miss <-o>.\n"},
        {"no -m", {"-b", emmc, "-o", "p", "-n", "p1"}, "Error: Command Line Error,Miss <-m>.\n"},
        {"eMMC without -n", {"-b", emmc, "-m", "p0", "-o", "p"}, "Error: Command Line Error,Miss <-n>.\n"},
        {"unknown letter", {"-b", emmc, "-x", "p0", "-o", "p"},
         "\n  Error: Command line option -x is invalid!\nError: Command Line Error.\n"},
        {"letter last", {"-b", emmc, "-m", "p0", "-o", "p", "-n"},
         "\n  Error: Command line option -n is invalid!\nError: Command Line Error.\n"},
        {"value over 255 characters", {"-b", emmc, "-m", longValue, "-o", "p"}, "Error: Command Line Error.\n"},
    };
    // All options an eMMC board needs are present here, so the run gets as far as looking for the
    // files. The BLF serves as the -n value only because it exists, which leaves the -m file as
    // the one that is missing. No usage follows this line, hence the search instead of a full
    // comparison.
    const it::RunResult missing = Coppercrate({"-b", emmc, "-m", dir / "nothere.bin", "-n", emmc, "-o", dir / "p"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.out.find("file " + dir / "nothere.bin" + " is not exist!!!"), std::string::npos) << missing.out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const it::RunResult r = Coppercrate(c.args);
        EXPECT_EQ(r.exitCode, 1);
        // The whole output is compared, so an additional message, or a second error after the
        // first, would fail the case.
        EXPECT_EQ(r.out, "Release Date:2021-9-7\nRelease Version:4.9.1.3\n" + c.line + usage);
    }
    ExpectNoWorkFolderLeft();
}

// The package may be none of the run's inputs: refused before anything is
// made, the input kept byte for byte.
TEST_F(CoppercrateRun, PackageNeverReplacesAnInput)
{
    fs::copy(std::string(IT_EXAMPLES) + "/board_trusted", dir / "board", fs::copy_options::recursive);
    const std::vector<uint8_t> p0 = it::RandomBytes(4096, 6);
    it::WriteFile(dir / "p0.bin", p0);
    it::WriteFile(dir / "p1.bin", it::RandomBytes(100, 7));
    // One target is named on the command line, the other belongs to the board and is not an option
    // value. Both names have a dot, so no extension is added and the package path is exactly that
    // of the input.
    for (const std::string& target : {dir / "p0.bin", dir / "board/obm.bin"}) {
        const auto before = it::ReadFile(target);
        const it::RunResult r = Coppercrate(
            {"-b", dir / "board/board.blf", "-m", dir / "p0.bin", "-n", dir / "p1.bin", "-o", target});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.out.find("Refusing to write " + target), std::string::npos) << r.out;
        EXPECT_EQ(it::ReadFile(target), before);
    }
    ExpectNoWorkFolderLeft();
}

// Without an archiver, or with one that does not report success, the run
// fails with the archiver's line, no package is made and the work folder
// stays for inspection, named on the last line.
TEST_F(CoppercrateRun, ArchiverFailuresLeaveNoPackageAndKeepTheWorkFiles)
{
    it::WriteText(dir / "board.blf", kNandBoard);
    it::WriteFile(dir / "obm.bin", it::RandomBytes(3000, 4));
    it::WriteFile(dir / "rom.bin", it::RandomBytes(5000, 5));
    fs::create_directories(dir / "none");
    // The given PATH replaces the usual one completely, so each folder needs its own link to mv.
    // Without it the run could fail for want of mv before it ever came to the archiver.
    fs::create_symlink("/bin/mv", dir / "none/mv");
    fs::create_directories(dir / "quiet");
    fs::create_symlink("/bin/mv", dir / "quiet/mv");
    // The script exits with 0 but never prints "Everything is Ok", so it shows that the exit
    // status alone is not taken as success. It needs nothing from PATH: the shell is given by its
    // full path and echo is built in.
    it::WriteText(dir / "quiet/7zz", "#!/bin/sh\necho 'Files read from disk: 0'\nexit 0\n");
    fs::permissions(dir / "quiet/7zz", fs::perms::owner_all);
    const struct Case {
        const char* what;
        std::string path;
        std::string err;
    } cases[] = {
        {"no archiver", dir / "none", "there is no 7z.exe , please check\n"},
        {"exit 0 without the text", dir / "quiet", "7z file is damaged, or wrong network type!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const it::RunResult r =
            Coppercrate({"-b", dir / "board.blf", "-m", dir / "rom.bin", "-o", dir / "p.zip"}, c.path);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("CratewrightWithAllExistImages failed.\n"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(dir / "p.zip"));
        const size_t kept = r.out.find("Work files kept in " + dir / "tmp/coppercrate.");
        ASSERT_NE(kept, std::string::npos) << r.out;
        // The text "Work files kept in " is 19 characters long, so the folder name begins 19 after
        // the match and runs to the end of the line. It has to be read from the output because its
        // ending is not known beforehand.
        const std::string folder = r.out.substr(kept + 19, r.out.find('\n', kept) - kept - 19);
        EXPECT_TRUE(fs::exists(folder + "/tmpBlf.blf"));
        // The folder is open to its owner only, mode 0700, with no rights for group or others.
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        // Removes what the program kept on purpose, so that the next case starts with an empty tmp
        // folder.
        fs::remove_all(folder);
    }
}

// ---- The library parts -----------------------------------------------------------

class CoppercrateParts : public ::testing::Test {
protected:
    // Both files the BLF names are made before it is read, tim.bin as an empty one. The read is
    // asserted because a fatal failure in SetUp keeps the test body from running, and the bodies
    // use info.TimDescriptor without a check.
    void SetUp() override
    {
        it::WriteText(dir / "board.blf", kNandBoard);
        it::WriteFile(dir / "obm.bin", it::RandomBytes(3000, 4));
        it::WriteFile(dir / "tim.bin", {});
        ASSERT_TRUE(GetBlfInfo((dir / "board.blf").c_str(), &info));
    }
    it::TempDir dir;
    // Built from dir.path(), so it must be declared after dir: members are constructed in the
    // order of declaration and destroyed in reverse, which also ends this one while the folder
    // still exists.
    const it::ScopedProgramFolder program{dir.path()};
    BlfInfo info;
};

// The NTIM lists its own entry and the FBF files in order: one file is
// FBFD (the NTIM naming it by tag 0x46424644), eleven are FBF0..FBF9 and
// FBFa, each naming the next and the last none; no file fails.
TEST_F(CoppercrateParts, NtimListsTheFbfFilesTheFbfStepWrote)
{
    const struct Case {
        std::vector<std::string> files;
        std::vector<std::string> ids;
    } cases[] = {
        {{"FBF_h.bin"}, {"TIMH", "FBFD"}},
        {{"FBF0_h.bin", "FBF1_h.bin", "FBF2_h.bin", "FBF3_h.bin", "FBF4_h.bin", "FBF5_h.bin", "FBF6_h.bin",
          "FBF7_h.bin", "FBF8_h.bin", "FBF9_h.bin", "FBFa_h.bin"},
         {"TIMH", "FBF0", "FBF1", "FBF2", "FBF3", "FBF4", "FBF5", "FBF6", "FBF7", "FBF8", "FBF9", "FBFa"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files.size());
        const std::string folder = dir / ("fbf" + std::to_string(c.files.size()));
        fs::create_directories(folder);
        // Each file gets a length of its own, 100 + i bytes after the four-byte id word, so that a
        // size found in the NTIM tells which file it was taken from.
        for (size_t i = 0; i < c.files.size(); ++i)
            it::WriteText(folder + "/" + c.files[i], "0FBF" + std::string(100 + i, char('a' + i)));
        EXPECT_EQ(CCoppercrate::CountFbfFiles(folder), int(c.files.size()));
        // Each case works on its own copy, so the descriptor read from the BLF stays the same for
        // the next one. The TIMH image is copied out as well and does not depend on what the call
        // does to the list.
        CTimDescriptor tim(*info.TimDescriptor);
        const CImageDescription timh(*tim.GetImage(0));
        // The header goes beside the folder, as in "fbf1_hdr.bin", and not into it, so the folder
        // holds nothing but FBF files.
        const std::string header = folder + "_hdr.bin";
        ASSERT_TRUE(CCoppercrate::CreateNtimForFbf(tim, folder, header, false, "V2.2.0", info.PlatformType, timh,
                                                   dir.path()));
        const std::vector<uint8_t> bytes = it::ReadFile(header);
        ASSERT_GE(bytes.size(), 56u);
        const uint32_t version = Le32(bytes, 0);
        // The length of an image entry depends on the TIM version, so it is taken from the version
        // the header itself carries. Entry i then starts at 56 + i * recordSize, with its id at
        // offset 0, the next id at 4 and the size at 16.
        const uint32_t recordSize = TimRecordSize(version);
        ASSERT_EQ(Le32(bytes, 44), c.ids.size());
        for (size_t i = 0; i < c.ids.size(); ++i) {
            const size_t at = 56 + i * recordSize;
            EXPECT_EQ(Le32(bytes, at), CTimLib::ParseNumber(CTimLib::TagToHex(c.ids[i]))) << i;
            const uint32_t next = Le32(bytes, at + 4);
            if (i + 1 < c.ids.size())
                EXPECT_EQ(next, CTimLib::ParseNumber(CTimLib::TagToHex(c.ids[i + 1]))) << i;
            else
                EXPECT_EQ(next, 0xFFFFFFFFu);
            // Each FBF entry describes its file after the id word.
            if (i > 0) {
                // Entry 0 is the TIMH, so entry i belongs to file i - 1: FBF2 is entry 3 with 102
                // bytes, and FBFa is entry 11 with 110. A size four larger would mean that the id
                // word was counted.
                EXPECT_EQ(Le32(bytes, at + 16), 100u + (i - 1)) << "size of " << c.ids[i];
            }
        }
    }
    // An empty folder must give false and a message, and no header file may be left that lists
    // only itself.
    fs::create_directories(dir / "empty");
    CTimDescriptor tim(*info.TimDescriptor);
    const CImageDescription timh(*tim.GetImage(0));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CCoppercrate::CreateNtimForFbf(tim, dir / "empty", dir / "h.bin", false, "V2.2.0", 6, timh, dir.path()));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("no FBF file"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "h.bin"));
}

TEST_F(CoppercrateParts, ImageListsOfTheTemporaryBlf)
{
    CoppercrateSettings settings;
    settings.RomCopyFile = "/r/p0.bin";
    settings.Partition1 = "/r/p1.bin";
    settings.Partition2 = "/r/p2.bin";
    // Each list below is built in a copy of this descriptor, so the board's own entries remain at
    // hand for comparing what was taken over from them.
    CTimDescriptor board(*info.TimDescriptor);

    CTimDescriptor emmc(board);
    // The order is not that of the partition numbers: partition 1 comes first as BOOT, made from
    // the TIMH image and the only one with Tim_Included 1, then partition 0 as DATA, then
    // partition 2.
    ASSERT_TRUE(CCoppercrate::BuildEmmcList(emmc, settings, "/w/p0.simg"));
    ASSERT_EQ(emmc.GetImageCount(), 3);
    // The count in the TIM header is kept apart from the list, so both must follow when images are
    // replaced.
    EXPECT_EQ(emmc.GetTimHeader().NumImages, 3u);
    const CImageDescription& boot = *emmc.GetImage(0);
    EXPECT_EQ(boot.GetImageId(), "BOOT");
    EXPECT_EQ(boot.GetImageFilePath(), "/r/p1.bin");
    EXPECT_EQ(boot.GetNextImageId(), "DATA");
    EXPECT_EQ(boot.GetPartitionNumber(), 1u);
    EXPECT_EQ(boot.GetTimIncluded(), 1u);
    const CImageDescription& data = *emmc.GetImage(1);
    EXPECT_EQ(data.GetImageId(), "DATA");
    EXPECT_EQ(data.GetImageFilePath(), "/w/p0.simg");
    EXPECT_EQ(data.GetImageFileType(), "SPARSE");
    // Addresses are compared as text, so the case of the digits and the leading zeros count:
    // "0xffffffff" here, but "0xFFFFFFFF" for the end tag of the NAND list.
    EXPECT_EQ(data.GetLoadAddress(), "0xffffffff");
    EXPECT_EQ(data.GetFlashEntryAddress(), "0x00000000");
    EXPECT_EQ(data.GetTimIncluded(), 0u);
    EXPECT_EQ(data.GetPartitionNumber(), 0u);
    const CImageDescription& second = *emmc.GetImage(2);
    EXPECT_EQ(second.GetImageFilePath(), "/r/p2.bin");
    EXPECT_EQ(second.GetImageFileType(), "RAW");
    EXPECT_EQ(second.GetPartitionNumber(), 2u);

    // Without the sparse file partition 0 goes in as it is, with the OBM
    // image's file type; without -k there are two entries.
    settings.Partition2.clear();
    CTimDescriptor raw(board);
    ASSERT_TRUE(CCoppercrate::BuildEmmcList(raw, settings, ""));
    ASSERT_EQ(raw.GetImageCount(), 2);
    EXPECT_EQ(raw.GetImage(1)->GetImageFilePath(), "/r/p0.bin");
    EXPECT_EQ(raw.GetImage(1)->GetImageFileType(), board.GetImage(1)->GetImageFileType());

    // The NAND list shrinks to one BOOT entry that points to the ROM file and ends the chain
    // itself. It keeps the flash address of the board's TIMH image, from which it is copied.
    CTimDescriptor nand(board);
    ASSERT_TRUE(CCoppercrate::BuildNandList(nand, "/r/rom.bin"));
    ASSERT_EQ(nand.GetImageCount(), 1);
    EXPECT_EQ(nand.GetTimHeader().NumImages, 1u);
    EXPECT_EQ(nand.GetImage(0)->GetImageId(), "BOOT");
    EXPECT_EQ(nand.GetImage(0)->GetImageFilePath(), "/r/rom.bin");
    EXPECT_EQ(nand.GetImage(0)->GetNextImageIdTag(), "0xFFFFFFFF");
    EXPECT_EQ(nand.GetImage(0)->GetFlashEntryAddress(), board.GetImage(0)->GetFlashEntryAddress());

    // A TIM without a TIMH image of Tim_Included 1 has nothing to copy.
    CTimDescriptor none(board);
    // Only the flag changes and the image is still called TIMH, so this shows that the id alone is
    // not enough for either builder.
    none.GetImage(0)->SetTimIncluded(0);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CCoppercrate::BuildNandList(none, "/r/rom.bin"));
    EXPECT_FALSE(CCoppercrate::BuildEmmcList(none, settings, ""));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("no TIMH image of Tim_Included 1"), std::string::npos);
}

}  // namespace
